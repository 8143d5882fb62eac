#!/bin/sh
# Makes the second Windows runtime the tests run under: a minimal Debian 13
# root with its Wine (10.0), both halves, and every locale (Wine takes a
# process's code page from its locale, and the code-page tests start the
# program in several), beside Debian 12's Wine 8 on the machine. The sandbox runs a suite with this root's /usr and /etc in place
# of the machine's (tests/sandbox.sh --root), so nothing of it is installed
# on the machine itself. Made once, into a new folder that is renamed into
# place only when complete (about five minutes and 2.5 GB).
# Usage: scripts/wine-root.sh [--print]   --print: only print the root's path
# VELMORA_WINE_ROOT names another place for it.
set -eu
root=${VELMORA_WINE_ROOT:-/var/cache/velmora-tests/wine-trixie}
if [ "${1:-}" = --print ]; then
  echo "$root"
  exit 0
fi
# A root made before the code-page tests lacks the locales: add them in place
# rather than make the whole root again.
add_locales() {
  unshare --mount --propagation private -- sh -c '
    set -e
    mount -t proc proc "$1/proc"
    mount --bind /dev "$1/dev"
    chroot "$1" apt-get -q update
    DEBIAN_FRONTEND=noninteractive chroot "$1" apt-get install -y -q --no-install-recommends locales-all
    chroot "$1" apt-get clean' sh "$1"
}
if [ -x "$root/usr/lib/wine/wineserver" ]; then
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' locales-all 2>/dev/null |
    grep -q 'install ok installed' && exit 0
  [ "$(id -u)" -eq 0 ] || exit 0
  echo "adding every locale to the Wine 10 root in $root"
  add_locales "$root" >"$(dirname -- "$root")/wine-root.log" 2>&1 ||
    echo "could not add the locales to the Wine 10 root: the code-page tests skip under it"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "no Wine 10 root at $root: make it as root with scripts/wine-root.sh"
  exit 0
fi
mirror=http://deb.debian.org/debian
new=$root.new
rm -rf -- "$new"
mkdir -p -- "$(dirname -- "$root")"
echo "making the Wine 10 root in $root (Debian 13, about five minutes)"
log=$(dirname -- "$root")/wine-root.log
if ! {
  debootstrap --variant=minbase trixie "$new" "$mirror" &&
    # Inside a mount namespace of its own, so the /proc and /dev that the
    # packages' scripts want vanish with it.
    unshare --mount --propagation private -- sh -c '
      set -e
      mount -t proc proc "$1/proc"
      mount --bind /dev "$1/dev"
      chroot "$1" dpkg --add-architecture i386
      chroot "$1" apt-get -q update
      DEBIAN_FRONTEND=noninteractive chroot "$1" apt-get install -y -q --no-install-recommends \
        wine wine64 wine32:i386 locales-all
      chroot "$1" apt-get clean' sh "$new"
} >"$log" 2>&1; then
  tail -20 "$log"
  echo "could not make the Wine 10 root (log: $log)"
  exit 1
fi
mv -- "$new" "$root"
echo "Wine 10 root made: $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' wine 2>/dev/null || echo '?')"
