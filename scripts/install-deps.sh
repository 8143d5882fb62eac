#!/bin/sh
# Installs the Debian packages that the build and the tests need, when any is
# missing. Usage: scripts/install-deps.sh [linux]
#   linux: only what the Linux build needs (for the sample run).
set -eu

packages="cmake ninja-build g++ libgtest-dev"
if [ "${1:-}" != linux ]; then
  packages="$packages googletest clang-format clang-tidy clang libclang-rt-14-dev
    python3 strace time util-linux ntfs-3g
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine64"
fi

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing"
  echo "install them as root with:"
  echo "  apt-get update && apt-get install -y$missing"
  exit 1
fi
echo "installing:$missing"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
