#!/bin/sh
# Makes the packages from the release builds, under build/packages/:
#   velmora-maint-<version>-windows.zip         the 32-bit exe, x64/ the 64-bit exe,
#                                               README.md, SHA256SUMS
#   velmora-maint-<version>-linux-x86_64.tar.gz bin/, share/man/, share/doc/ (README.md,
#                                               copyright, changelog.gz)
#   velmora-maint_<version>_amd64.deb           the same under /usr, and lintian's
#                                               overrides; the hive root made by its
#                                               postinst
# Builds the program in the linux, windows-x86 and windows-x64 trees (only the
# program and what the packages need; the tests are not run).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in linux windows-x86 windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target velmora-maint >/dev/null
done
cmake --build --preset linux --target velmora_man_page velmora_changelog >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
out=build/packages
rm -rf "$out"
mkdir -p "$out"

# Linux: CPack, from the linux tree (its install rules).
cpack --preset linux >/dev/null
rm -rf "$out/_CPack_Packages"

# Windows: the zip, the same bytes from every build of one commit.
scripts/windows-zip.sh build/windows-x86/velmora-maint.exe build/windows-x64/velmora-maint.exe "$version" "$out"

ls -l "$out"
