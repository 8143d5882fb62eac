#!/bin/sh
# Builds the sample game's Windows Installer package (examples/wix/velmora.wxs)
# around the 64-bit helper with Debian's wixl, twice (1.0 and 2.0, one
# UpgradeCode), checks the cleanup's rows with msiinfo, and runs the packages
# under Wine's msiexec in a prefix of its own: install 1.0, the game played,
# a major upgrade to 2.0 (the saves stay), the uninstall (the saves go, the
# record goes, nothing beside the install folder is touched).
#
# wixl (msitools 0.101) knows no exe custom action from the Binary table
# (type 2): it asserts "Source != NULL" and writes no row for it. This script
# writes that one row with msibuild, as WiX 3's light and WiX 4's wix build
# write it from the same element: type 3138 = 2 (exe from the Binary table)
# + 64 (return ignored) + 1024 (deferred) + 2048 (not impersonated).
#
# What Wine's msiexec cannot show, and is read from Microsoft's documentation
# only: a rolled-back uninstall (Wine's msiexec keeps no rollback script), and
# the 32-bit component's registry view being Windows' own redirection (the
# check reads the record with reg /reg:32, where Wine keeps the 32-bit view).
# Usage: scripts/check-wix.sh
set -eu
cd "$(dirname "$0")/.."
check=wix
. scripts/checks.sh
windows_build x64
work=$build/wix
wine_prefix "$work"
folder='C:\Program Files\Velmora'
instdir="$WINEPREFIX/drive_c/Program Files/Velmora"
record='Software\Morlek\Velmora'
condition='REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'

outside_untouched() {
  [ "$(cat "$beside/keep.txt" 2>/dev/null)" = keep ] || fail "a file beside the install folder changed"
  no_strays 'velmora-maint*'
}
msiexec() {  # expected-status argument...
  expected=$1
  shift
  status=0
  timeout 300 "$wine" msiexec "$@" </dev/null >"$work/msiexec.out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || { fail "msiexec $*: exit status $status, not $expected"; cat "$work/msiexec.out"; }
}

start_wine default-display
at_exit '"$wineserver" -k 2>/dev/null || true'
# What an earlier run may have left: a product still installed is removed
# through msiexec (its registration lives in Wine's registry).
for msi in "$WINEPREFIX"/drive_c/velmora-*.msi; do
  [ -f "$msi" ] && timeout 300 "$wine" msiexec /x "$msi" /qn </dev/null >/dev/null 2>&1 || true
done
rm -rf "$instdir" "$WINEPREFIX"/drive_c/velmora-*.msi "$WINEPREFIX/drive_c/Program Files/Velmora Tools"
"$wine" reg delete "HKLM\\$record" /reg:32 /f >/dev/null 2>&1 || true
beside="$WINEPREFIX/drive_c/Program Files/Velmora Tools"
mkdir -p "$beside"
echo keep > "$beside/keep.txt"

step=build
build_msi() {  # version payload
  out="$WINEPREFIX/drive_c/velmora-$1.msi"
  # wixl finds sources by relative names only.
  (cd examples/wix && wixl -a x64 -D Version="$1.0" -D Payload="$2" -D Helper=../../build/windows-x64/velmora-maint.exe \
    -o "$out" velmora.wxs) >"$work/wixl.out" 2>&1 || { cat "$work/wixl.out"; fail "wixl $1"; return 0; }
  # The row wixl leaves out (see above); any other complaint of wixl's fails.
  grep -v -e '^$' -e "assertion 'Source != NULL' failed" "$work/wixl.out" | grep . &&
    fail "wixl $1 said more than the known assertion"
  msibuild "$out" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`)
    VALUES ('VelmoraCleanup', 3138, 'VelmoraMaint', '-g -save -mod -proto -root')" ||
    fail "msibuild $1: the cleanup's row"
}
build_msi 1.0 ../nsis/game
build_msi 2.0 ../nsis/update
[ $bad -eq 0 ] || finish ""

step="the package's rows"
msi="$WINEPREFIX/drive_c/velmora-1.0.msi"
[ "$(msiinfo export "$msi" CustomAction | tr -d '\r' | grep '^VelmoraCleanup	')" = \
  "VelmoraCleanup	3138	VelmoraMaint	-g -save -mod -proto -root	" ] ||
  fail "the cleanup's row: $(msiinfo export "$msi" CustomAction | grep '^VelmoraCleanup')"
sequence=$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r')
at() {
  printf '%s\n' "$sequence" | awk -F '\t' -v a="$1" '$1 == a { print $3 }'
}
[ "$(printf '%s\n' "$sequence" | awk -F '\t' '$1 == "VelmoraCleanup" { print $2 }')" = "$condition" ] ||
  fail "the cleanup's condition is not $condition"
# After RemoveFiles, before the record goes, inside the script.
[ "$(at RemoveFiles)" -lt "$(at VelmoraCleanup)" ] && [ "$(at VelmoraCleanup)" -lt "$(at RemoveRegistryValues)" ] &&
  [ "$(at RemoveRegistryValues)" -lt "$(at WriteRegistryValues)" ] &&
  [ "$(at InstallInitialize)" -lt "$(at VelmoraCleanup)" ] && [ "$(at VelmoraCleanup)" -lt "$(at InstallFinalize)" ] ||
  fail "the order: RemoveFiles $(at RemoveFiles), the cleanup $(at VelmoraCleanup), RemoveRegistryValues $(at RemoveRegistryValues)"
[ "$(at InstallValidate)" -lt "$(at RemoveExistingProducts)" ] &&
  [ "$(at RemoveExistingProducts)" -lt "$(at InstallInitialize)" ] ||
  fail "RemoveExistingProducts is not between InstallValidate and InstallInitialize"
# The record's component is 32-bit (no 256, msidbComponentAttributes64bit),
# the game's 64-bit; the package says x64.
components=$(msiinfo export "$msi" Component | tr -d '\r')
[ $(( $(printf '%s\n' "$components" | awk -F '\t' '$1 == "Record" { print $4 }') & 256 )) -eq 0 ] ||
  fail "the record's component is 64-bit"
[ $(( $(printf '%s\n' "$components" | awk -F '\t' '$1 == "Release" { print $4 }') & 256 )) -eq 256 ] ||
  fail "the game's component is not 64-bit"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "the package is not an x64 one"

step="install 1.0"
msiexec 0 /i 'C:\velmora-1.0.msi' /qn /l*v 'C:\install.log'
[ "$(reg_value "$record" installed_to 32)" = "$folder\\" ] ||
  fail "record is '$(reg_value "$record" installed_to 32)', not '$folder\\'"
key_exists "$record" 64 && fail "the record is in the 64-bit view"
same_list "the install folder" "$(printf '%s\n' $release)" "$(tree)"
contents 1.0
outside_untouched

# The game is played: settings, a log, saves, a map in a folder the helper
# keeps.
play
mkdir -p "$instdir/modules/velmora"
echo settings > "$instdir/Velmora.cfg"
echo mod > "$instdir/modules/velmora/core.mod"
played="$played
Velmora.cfg
data
data/players
modules
modules/velmora
modules/velmora/core.mod"

# A major upgrade, as Windows Installer runs it: RemoveExistingProducts
# removes the old product with UPGRADINGPRODUCTCODE set to the new one's
# code (and REMOVE=ALL), then the new one is installed. Wine's msiexec runs
# that removal without UPGRADINGPRODUCTCODE (its msi.dll starts
# "msiexec /qn /i %s REMOVE=%s"), so its own major upgrade would run the
# cleanup of a real uninstall; the two runs are made here as Windows makes
# them.
step="major upgrade to 2.0: 1.0 removed as RemoveExistingProducts removes it"
code=$(msiinfo export "$WINEPREFIX/drive_c/velmora-2.0.msi" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }')
msiexec 0 /x 'C:\velmora-1.0.msi' /qn REMOVE=ALL "UPGRADINGPRODUCTCODE=$code" /l*v 'C:\upgrade-remove.log'
[ "$(cat "$instdir/data/players/hero.sav" 2>/dev/null)" = save ] || fail "the save is gone"
same_list "the install folder" "$played" "$(tree)"
outside_untouched

step="major upgrade to 2.0: 2.0 installed"
msiexec 0 /i 'C:\velmora-2.0.msi' /qn /l*v 'C:\upgrade-install.log'
contents 2.0
same_list "the install folder" "$(printf '%s\n' $release)
$played" "$(tree)"
[ "$(reg_value "$record" installed_to 32)" = "$folder\\" ] || fail "the record is not there"
outside_untouched

step="uninstall"
msiexec 0 /x 'C:\velmora-2.0.msi' /qn /l*v 'C:\uninstall.log'
key_exists "$record" 32 && fail "the record is still there"
# All but the map in its folder named Velmora, which the helper never enters.
same_list "what is left" "$kept_map" "$(tree)"
outside_untouched
# No product of that name is registered any more.
$wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -q 'DisplayName    REG_SZ    Velmora$' && fail "a Velmora product is still registered"

finish "the package's rows as written; installed, upgraded (saves kept), uninstalled (saves gone) under Wine's msiexec"
