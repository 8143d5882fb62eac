#!/bin/sh
# Checks the example maintainer scripts of a game package (examples/debian)
# with dpkg itself: builds a tiny game package, velmora-game, in two versions
# that depend on velmora-maint, and installs it with the given velmora-maint
# .deb, upgrades it (the saves stay), removes it (the cleanup ran: the saves
# and the record are gone), purges it after velmora-maint is gone (nothing
# fails), removes it once more with the helper already forced away (the
# removal still succeeds, and leaves the saves), and has it replaced by a
# package that conflicts with it (the saves stay for that one).
#
# Runs only inside the throwaway root of scripts/check-packages.sh, which
# calls it (dpkg and apt write there, never to the machine's own /usr, /etc
# and /var); /opt, where the game goes, gets a tmpfs of its own here.
# Usage: scripts/check-game-package.sh velmora-maint.deb
set -eu
cd "$(dirname "$0")/.."
# Only where dpkg writes to check-packages.sh's overlays.
for dir in /usr /etc /var; do
  grep -q "^velmora-package-root $dir overlay " /proc/mounts ||
    { echo "=== game package: could not run: $dir is the machine's own: run it from scripts/check-packages.sh"; exit 125; }
done
maint_deb=$(realpath "$1")
mount -t tmpfs velmora-opt /opt || { echo "=== game package: could not run: no tmpfs on /opt"; exit 125; }
check="game package"
. scripts/checks.sh
temporary_work
instdir=/opt/velmora
record=/var/lib/velmora/registry/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora/installed_to

run() {  # log command...
  log=$1
  shift
  DEBIAN_FRONTEND=noninteractive "$@" >"$work/$log" 2>&1 || { cat "$work/$log"; fail "$*"; }
}
apt() {
  apt-get -o DPkg::Lock::Timeout=900 -q -y "$@"
}
state() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || echo not-installed
}

# The game package: the release files of a version, the game's data and
# module, and the three example scripts.
build_game() {  # version payload [package [control lines]]
  name=${3:-velmora-game}
  root=$work/$name-$1
  mkdir -p "$root/DEBIAN" "$root$instdir/data/proto" "$root$instdir/modules/velmora"
  for file in $release; do
    cp "examples/nsis/$2/$file" "$root$instdir/"
  done
  cp examples/nsis/game/data/proto/units.dat "$root$instdir/data/proto/"
  cp examples/nsis/game/modules/velmora/core.mod "$root$instdir/modules/velmora/"
  cat > "$root/DEBIAN/control" <<EOF
Package: $name
Version: $1
Architecture: all
Maintainer: Morlek <games@morlek.example>
Depends: velmora-maint
${4:+$4
}Description: sample game whose removal runs velmora-maint's cleanup
 Checks the example maintainer scripts.
EOF
  cp examples/debian/postinst examples/debian/prerm examples/debian/postrm "$root/DEBIAN/"
  dpkg-deb --root-owner-group --build "$root" "$work/${name}_$1_all.deb" >/dev/null ||
    fail "dpkg-deb: $name $1"
}
step="game package: build"
build_game 1.0 game
build_game 2.0 update
# The game under a new package name, which takes the old one's place.
build_game 3.0 update velmora "Conflicts: velmora-game
Replaces: velmora-game
Provides: velmora-game"
[ $bad -eq 0 ] || finish ""

installed=$game_files
played="$played
Velmora.cfg
data/players"
play_with_settings() {
  play
  echo settings > "$instdir/Velmora.cfg"
}

step="game package: install 1.0"
run install.log apt install "$maint_deb" "$work/velmora-game_1.0_all.deb"
[ "$(state velmora-game)" = installed ] || fail "velmora-game is $(state velmora-game)"
[ "$(printf 'REG_SZ\n%s\0' $instdir/ | od -c)" = "$(od -c < $record 2>/dev/null)" ] ||
  fail "the record is not REG_SZ $instdir/ with its NUL"
[ "$(stat -c '%a %U' $record 2>/dev/null)" = "644 root" ] || fail "the record is not root's, 0644"
same_list "the install folder" "$installed" "$(tree)"
contents 1.0
play_with_settings

step="game package: upgrade to 2.0"
run upgrade.log apt install "$work/velmora-game_2.0_all.deb"
contents 2.0
same_list "the install folder" "$installed
$played" "$(tree)"
[ "$(cat $instdir/data/players/hero.sav 2>/dev/null)" = save ] || fail "the save is gone"
[ -f $record ] || fail "the record is gone"
grep -q '^Deleting File: ' "$work/upgrade.log" && fail "the upgrade ran the cleanup"

step="game package: remove"
run remove.log apt remove velmora-game
[ "$(state velmora-game)" = config-files ] || fail "velmora-game is $(state velmora-game)"
# All but the map in its folder named Velmora, which the helper never enters.
same_list "what is left" "$kept_map" "$(tree)"
[ -e $record ] && fail "the record is still there"
# The helper's lines are in dpkg's output, the ones the kept map causes
# among them.
tr -d "\r" < "$work/remove.log" | grep -qx "Deleting File: hero.sav" || fail "the log has no line for hero.sav"
grep -q "^Could not remove directory $instdir/data/players:" "$work/remove.log" ||
  fail "the log has no line for the folder that keeps the map"

step="game package: purge, velmora-maint already purged"
run purge-maint.log apt purge velmora-maint
command -v velmora-maint >/dev/null && fail "velmora-maint is still there"
run purge.log dpkg --purge velmora-game
[ "$(state velmora-game)" = not-installed ] || fail "velmora-game is $(state velmora-game)"
rm -rf $instdir

step="game package: remove, the helper forced away first"
run reinstall.log apt install "$maint_deb" "$work/velmora-game_2.0_all.deb"
play_with_settings
run force.log dpkg --remove --force-depends velmora-maint
run remove-alone.log dpkg --remove velmora-game
[ "$(state velmora-game)" = config-files ] || fail "velmora-game is $(state velmora-game)"
[ "$(cat $instdir/data/players/hero.sav 2>/dev/null)" = save ] || fail "the save is gone"
grep -q 'velmora-maint is not installed' "$work/remove-alone.log" || fail "the removal does not say the saves are left"
run purge-alone.log dpkg --purge velmora-game
rm -rf $instdir

step="game package: replaced by a package that conflicts with it"
# dpkg runs the old package's prerm with "remove in-favour velmora 3.0":
# a removal, yet the game stays, under its new name. (Through dpkg: apt
# removes a conflicting package first, as a plain removal that no script
# can tell from the player's own; see the prerm.)
run reinstall-2.log apt install "$maint_deb" "$work/velmora-game_2.0_all.deb"
play_with_settings
run replace.log dpkg -i "$work/velmora_3.0_all.deb"
grep -q 'in favour of velmora' "$work/replace.log" || fail "dpkg did not remove velmora-game in favour of velmora"
[ "$(state velmora)" = installed ] || fail "velmora is $(state velmora)"
[ "$(state velmora-game)" = installed ] && fail "velmora-game is still installed"
same_list "the install folder" "$installed
$played" "$(tree)"
[ "$(cat $instdir/data/players/hero.sav 2>/dev/null)" = save ] || fail "the save is gone"
[ -f $record ] || fail "the record is gone"
grep -q '^Deleting File: ' "$work/replace.log" && fail "the replacement ran the cleanup"
run purge-replaced.log dpkg --purge velmora velmora-game
rm -rf $instdir

umount /opt
finish "installed, upgraded (saves kept), removed (cleanup ran), purged without velmora-maint, removed without it, replaced by a conflicting package (saves kept)"
