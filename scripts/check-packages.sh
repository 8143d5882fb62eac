#!/bin/sh
# Checks the packages that scripts/package.sh made: the contents of the zip,
# the tarball and the .deb; the exes in the zip pass the image test; then
# installs the .deb, runs the sample job with the installed program, and
# removes it again. All of it runs in the tests' sandbox, with /usr, /etc and
# /var overlays whose writes go to its scratch tmpfs: the package lands in a
# throwaway copy of the machine, never in its own /usr or hive. Needs root
# (dpkg installs as root).
# Usage: scripts/check-packages.sh
set -eu
cd "$(dirname "$0")/.."
if [ "${VELMORA_PACKAGE_ROOT:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "=== packages: could not run: installing the .deb, even into a throwaway root, needs root"
    exit 125
  fi
  mkdir -p build/sample build/package-root
  before=$(ls -d /usr/bin/velmora-maint /var/lib/velmora 2>/dev/null || true)
  status=0
  VELMORA_PACKAGE_ROOT=1 sh tests/sandbox.sh --scratch-size 2048 build/package-root sh "$0" || status=$?
  # The machine itself is as it was. (Another process that installs or
  # removes the package on the machine meanwhile shows here too, and, as it
  # changes the overlays' lower layers under them, may fail the install.)
  after=$(ls -d /usr/bin/velmora-maint /var/lib/velmora 2>/dev/null || true)
  if [ "$before" != "$after" ]; then
    echo "=== packages: FAILED: the machine's own files changed while the check ran:" \
      "before: ${before:-none}; after: ${after:-none}"
    exit 1
  fi
  exit "$status"
fi
unset VELMORA_PACKAGE_ROOT
# The throwaway root: each folder dpkg and apt write to, an overlay on the
# machine's own, its upper layer in the scratch tmpfs. An overlay shows the
# folder's own file system only, not what is mounted below it: a checkout
# below one of them (/var/tmp, /usr/local/src) would lose its read-only
# mount and the scratch tmpfs in it, where the upper layers and the sample
# run's sandbox live. So the checkout, with every mount in it, is held at a
# place in the sandbox's /tmp and put back at its path on the overlay.
layers=$(pwd)/build/package-root
checkout=$(pwd -P)
held=""
case $checkout/ in
  /usr/* | /etc/* | /var/*)
    held=$(mktemp -d /tmp/velmora-checkout.XXXXXX)
    mount --rbind "$checkout" "$held" ||
      { echo "=== packages: could not run: cannot hold $checkout"; exit 125; }
    ;;
esac
for dir in usr etc var; do
  mkdir -p "$layers/$dir/upper" "$layers/$dir/work"
  mount -t overlay -o "lowerdir=/$dir,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" \
    velmora-package-root "/$dir" ||
    { echo "=== packages: could not run: cannot mount an overlay on /$dir"; exit 125; }
done
if [ -n "$held" ]; then
  mount --rbind "$held" "$checkout" && cd "$checkout" ||
    { echo "=== packages: could not run: cannot put $checkout back on the overlay"; exit 125; }
fi
check=packages
. scripts/checks.sh
packages_made
temporary_work
hive=/var/lib/velmora/registry

echo "--- windows zip"
zip=$out/velmora-maint-$version-windows.zip
top=velmora-maint-$version-windows
same_list "$zip" "$top/velmora-maint.exe
$top/x64/velmora-maint.exe
$top/README.md
$top/NOTICE.txt
$top/licenses/mingw-w64-runtime.txt
$top/licenses/gcc-runtime.txt
$top/licenses/GPL-3.txt
$top/SHA256SUMS" "$(python3 -m zipfile -l "$zip" | sed 1d | awk '{ print $1 }' | grep -v '/$')"
(cd "$work" && python3 -m zipfile -e "$OLDPWD/$zip" .)
(cd "$work/$top" && sha256sum --quiet -c SHA256SUMS) || fail "$zip: SHA256SUMS does not match"
cmp -s README.md "$work/$top/README.md" || fail "$zip: README.md is not the project's"
for notice in "licenses/mingw-w64-runtime.txt:mingw-w64-libraries/winpthreads" \
  "licenses/mingw-w64-runtime.txt:License: ZPL-2.1" "licenses/gcc-runtime.txt:GCC RUNTIME LIBRARY EXCEPTION" \
  "licenses/GPL-3.txt:GNU GENERAL PUBLIC LICENSE" "NOTICE.txt:winpthreads"; do
  grep -qF "${notice#*:}" "$work/$top/${notice%%:*}" || fail "$zip: ${notice%%:*} does not name ${notice#*:}"
done
i686-w64-mingw32-objdump -f "$work/$top/velmora-maint.exe" | grep -q 'file format pei-i386' ||
  fail "$zip: velmora-maint.exe is not the 32-bit exe"
x86_64-w64-mingw32-objdump -f "$work/$top/x64/velmora-maint.exe" | grep -q 'file format pei-x86-64' ||
  fail "$zip: x64/velmora-maint.exe is not the 64-bit exe"
for pair in i686:velmora-maint.exe x86_64:x64/velmora-maint.exe; do
  tools=${pair%%:*}-w64-mingw32
  sh tests/check_image.sh "$tools-objdump" "$tools-windres" "$work/$top/${pair#*:}" "$version" 0 393216 \
    >/dev/null || fail "$zip: ${pair#*:} fails the image test"
done

echo "--- linux tarball"
tarball=$out/velmora-maint-$version-linux-x86_64.tar.gz
top=velmora-maint-$version-linux-x86_64
same_list "$tarball" "$top/bin/velmora-maint
$top/share/man/man1/velmora-maint.1.gz
$top/share/doc/velmora-maint/README.md
$top/share/doc/velmora-maint/copyright
$top/share/doc/velmora-maint/changelog.gz" "$(tar tzf "$tarball" | grep -v '/$')"
tar xzf "$tarball" -C "$work"
"$work/$top/bin/velmora-maint" -G || fail "$tarball: the program does not run"
readelf -S "$work/$top/bin/velmora-maint" | grep -q '\.symtab' && fail "$tarball: the program is not stripped"
zcat "$work/$top/share/man/man1/velmora-maint.1.gz" | grep -q "velmora-maint $version" ||
  fail "$tarball: the man page does not carry version $version"

echo "--- debian package"
deb=$out/velmora-maint_${version}_amd64.deb
same_list "$deb" "./usr/bin/velmora-maint
./usr/share/man/man1/velmora-maint.1.gz
./usr/share/doc/velmora-maint/README.md
./usr/share/doc/velmora-maint/copyright
./usr/share/doc/velmora-maint/changelog.gz" "$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$')"
[ "$(dpkg-deb -f "$deb" Package Version Architecture)" = "Package: velmora-maint
Version: $version
Architecture: amd64" ] || fail "$deb: control fields $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"

had_hive=no
[ -e /var/lib/velmora ] && had_hive=yes
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -q -y "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get $*"; }
}
apt install "$(pwd)/$deb"
[ "$(command -v velmora-maint)" = /usr/bin/velmora-maint ] || fail "installed: velmora-maint is not on PATH"
[ "$(man -w velmora-maint 2>/dev/null)" = /usr/share/man/man1/velmora-maint.1.gz ] ||
  fail "installed: man velmora-maint finds no page"
page=$(MANWIDTH=80 man velmora-maint 2>/dev/null)
for section in SWITCHES OUTPUT "EXIT STATUS" FILES; do
  echo "$page" | grep -q "^$section" || fail "installed: the man page has no $section section"
done
for folder in /var/lib/velmora $hive; do
  [ "$(stat -c '%a %U %G' "$folder" 2>/dev/null)" = "755 root root" ] ||
    fail "installed: $folder is not a folder of root's, 755: $(stat -c '%a %U %G' "$folder" 2>&1)"
done

# The sample job, run by the installed program.
sample=$(VELMORA_MAINT=/usr/bin/velmora-maint scripts/sample-run.sh)
echo "$sample" | grep -qx -- '--- exit status: 0' || fail "sample job: exit status not 0"
echo "$sample" | grep -qx "Could not remove file $(pwd)/build/sample/Velmora/data/readonly.txt:Access is denied.(5)" ||
  fail "sample job: no report for the read-only file"
same_list "sample job: what is left" "Velmora
Velmora/data
Velmora/data/players
Velmora/data/players/maps
Velmora/data/players/maps/Velmora
Velmora/data/players/maps/Velmora/saved
Velmora/data/players/maps/Velmora/saved/map1.sav
Velmora/data/readonly.txt" "$(echo "$sample" | sed -n '/^--- left in/,$p' | sed 1d)"

# The installed program's own hive: a run with -g and no record creates the
# record's key there. Only on a machine whose hive this check made: with a
# record in it, that run would clean up a real installation.
key=$hive/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora
if [ $had_hive = no ]; then
  (cd "$work" && env -u VELMORA_REGISTRY velmora-maint -g)
  [ -d "$key" ] || fail "installed: a run with -g made no key under $hive"
fi

apt purge velmora-maint
[ -e /usr/bin/velmora-maint ] && fail "removed: /usr/bin/velmora-maint is still there"
[ -e /usr/share/man/man1/velmora-maint.1.gz ] && fail "removed: the man page is still there"
[ -d $hive ] || fail "removed: the hive root went with the package"
if [ $had_hive = no ]; then
  [ -d "$key" ] || fail "removed: the key in the hive went with the package"
  rm -rf /var/lib/velmora
  # The hive's mode is the administrator's once it is made: a reinstall keeps
  # 700; a purge takes the root away when no record is in it.
  apt install "$(pwd)/$deb"
  chmod 700 /var/lib/velmora $hive
  apt install --reinstall "$(pwd)/$deb"
  for folder in /var/lib/velmora $hive; do
    [ "$(stat -c '%a' "$folder" 2>&1)" = 700 ] ||
      fail "reinstalled: $folder is not 700 as the administrator left it: $(stat -c '%a' "$folder" 2>&1)"
  done
  apt purge velmora-maint
  [ ! -e /var/lib/velmora ] || fail "purged: the empty hive root /var/lib/velmora is still there"
fi

# A game package that calls the helper from its maintainer scripts
# (examples/debian), in this same throwaway root.
sh scripts/check-game-package.sh "$deb" || fail "the game package check failed"

finish "zip, tar.gz and .deb as expected; .deb installed into a throwaway root, sample job run, removed; the hive's mode kept on reinstall, its empty root purged"
