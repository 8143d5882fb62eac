#!/bin/sh
# Makes the packages from release builds of the program alone, under OUT
# (default build/packages/):
#   velmora-maint-<version>-windows.zip         the 32-bit exe, x64/ the 64-bit exe,
#                                               README.md, NOTICE.txt and licenses/
#                                               (the runtimes linked into the exes),
#                                               SHA256SUMS
#   velmora-maint-<version>-linux-x86_64.tar.gz bin/, share/man/, share/doc/ (README.md,
#                                               copyright, changelog.gz)
#   velmora-maint_<version>_amd64.deb           the same under /usr; the hive root made
#                                               by its postinst
# The trees are TREES/linux, TREES/windows-x86 and TREES/windows-x64 (default
# build/package/), configured without the tests, so that only what packaging
# needs is installed (scripts/install-deps.sh packages): no test toolchain,
# no Wine. Every file is the same bytes from every build of one commit:
# SOURCE_DATE_EPOCH is the commit's time unless it is set.
# With VELMORA_SIGN_KEY and VELMORA_SIGN_CERT set, the exes are signed
# (scripts/sign.sh) before SHA256SUMS is written.
# Usage: scripts/package.sh [TREES [OUT]]
set -eu
cd "$(dirname "$0")/.."
trees=${1:-build/package}
out=${2:-build/packages}
scripts/install-deps.sh packages
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "=== no commit to take the packages' time from: set SOURCE_DATE_EPOCH"; exit 1; }
fi
export SOURCE_DATE_EPOCH

for preset in linux windows-x86 windows-x64; do
  cmake --preset "$preset" -B "$trees/$preset" -DVELMORA_TESTS=OFF >/dev/null
  cmake --build "$trees/$preset" --target velmora-maint >/dev/null
done
cmake --build "$trees/linux" --target velmora_man_page velmora_changelog >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$trees/linux/CMakeCache.txt")
rm -rf "$out"
mkdir -p "$out"

# Linux: CPack, from the linux tree (its install rules).
cpack -G "TGZ;DEB" --config "$trees/linux/CPackConfig.cmake" -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"

# Windows: the zip.
scripts/windows-zip.sh "$trees/windows-x86/velmora-maint.exe" "$trees/windows-x64/velmora-maint.exe" \
  "$version" "$out"

ls -l "$out"
