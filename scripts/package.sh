#!/bin/sh
# Makes the packages from the release builds, under build/packages/:
#   velmora-maint-<version>-windows.zip         the 32-bit exe, x64/ the 64-bit exe,
#                                               README.md, SHA256SUMS
#   velmora-maint-<version>-linux-x86_64.tar.gz bin/, share/man/, share/doc/
#   velmora-maint_<version>_amd64.deb           the same under /usr; the hive root
#                                               made by its postinst
# Builds the program in the linux, windows-x86 and windows-x64 trees (only the
# program and what the packages need; the tests are not run).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in linux windows-x86 windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target velmora-maint >/dev/null
done
cmake --build --preset linux --target velmora_man_page >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
out=build/packages
rm -rf "$out"
mkdir -p "$out"

# Linux: CPack, from the linux tree (its install rules).
cpack --preset linux >/dev/null
rm -rf "$out/_CPack_Packages"

# Windows: the 32-bit exe at the top, as 32-bit installers ship it.
name=velmora-maint-$version-windows
stage=$(mktemp -d)
mkdir -p "$stage/$name/x64"
cp build/windows-x86/velmora-maint.exe "$stage/$name/velmora-maint.exe"
cp build/windows-x64/velmora-maint.exe "$stage/$name/x64/velmora-maint.exe"
cp README.md "$stage/$name/README.md"
(cd "$stage/$name" && sha256sum velmora-maint.exe x64/velmora-maint.exe README.md > SHA256SUMS)
(cd "$stage" && cmake -E tar cf "$OLDPWD/$out/$name.zip" --format=zip "$name")
rm -rf "$stage"

ls -l "$out"
