#!/bin/sh
# Installs the Debian packages that the build, the tests and the packages
# need, when any is missing, and the second Windows runtime: Debian 13's Wine
# in a root of its own (scripts/wine-root.sh), beside Debian 12's on the
# machine. Usage: scripts/install-deps.sh [linux | packages]
#   linux:    only what the Linux build needs (for the sample run);
#   packages: only what making the packages needs (scripts/package.sh): the
#             compilers, CPack's helpers and Python for the zip; no Wine.
# With everything installed it only asks dpkg, so it costs a fraction of a
# second.
set -eu
cd "$(dirname "$0")/.."

packages="cmake ninja-build g++ libgtest-dev"
foreign=""
if [ "${1:-}" = packages ]; then
  packages="cmake ninja-build g++ g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64 dpkg-dev file python3"
elif [ "${1:-}" != linux ]; then
  packages="$packages googletest clang-format clang-tidy clang libclang-rt-14-dev
    python3 strace time util-linux ntfs-3g acl
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine64
    wine32:i386 wine32-preloader:i386 nsis wixl msitools dpkg-dev man-db e2fsprogs lintian devscripts
    debootstrap fuse3 libfuse3-dev pkg-config locales-all
    osslsigncode openssl xfsprogs btrfs-progs"
  # The 32-bit Windows build runs under Wine's 32-bit half, which Debian
  # ships for the i386 architecture only.
  foreign=i386
fi

add_arch=""
if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  add_arch=$foreign
fi
missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $package"
  fi
done
# The second runtime, made once the packages are there (debootstrap is one).
wine_root() {
  [ -n "${1:-}" ] || scripts/wine-root.sh
}
[ -z "$missing" ] && [ -z "$add_arch" ] && { wine_root "$@"; exit 0; }

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing"
  echo "install them as root with:"
  [ -n "$add_arch" ] && echo "  dpkg --add-architecture $add_arch"
  echo "  apt-get update && apt-get install -y$missing"
  exit 1
fi
if [ -n "$add_arch" ]; then
  echo "adding the $add_arch architecture"
  dpkg --add-architecture "$add_arch"
fi
echo "installing:$missing"
apt-get -o DPkg::Lock::Timeout=900 update -q
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
  --no-install-recommends $missing
wine_root "$@"
