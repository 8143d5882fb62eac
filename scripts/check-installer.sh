#!/bin/sh
# Builds the sample game's installer and updates (examples/nsis/) around the
# helper of one Windows build and runs them under Wine, in a prefix of their
# own in that build's tree: the install, the game played, an update that
# succeeds, updates to 3.0 that fail in each way an update can (a back-up that
# cannot be made, a release file in use, one whose writing fails midway after
# four were replaced, a helper that does not run, a roll-back that fails, an
# update killed midway, each followed by the next update, a record the helper
# takes no folder from beside back-ups of an older version, a second update
# started while one runs, names in other case and a read-only back-up), an
# uninstall while the record names another folder, and the uninstall, run from
# outside the install folder; last, an update that fills the disk of an
# install folder on a small file system of its own. After each step it checks
# the install record, the uninstall entry, the install folder (every release
# file of one version, the saves kept), the files beside it, and that no copy
# of the helper is left outside it. It runs that cycle twice: silently (/S),
# then with the update and uninstall steps showing their progress window (on
# Wine's null display driver), closing it by themselves and saving its
# details: a run with /S has no details list, and the second cycle checks the
# helper's lines and the updates' verdicts as the installer logged them.
# Usage: scripts/check-installer.sh x86|x64 [folder of the NSIS scripts]
#   The folder defaults to examples/nsis; another one (an earlier version of
#   the examples) is checked the same way.
set -eu
cd "$(dirname "$0")/.."
arch=$1
nsis=${2:-examples/nsis}
case $arch in
  x86) target=x86-unicode programs='Program Files (x86)' cc=i686-w64-mingw32-gcc ;;
  x64) target=amd64-unicode programs='Program Files' cc=x86_64-w64-mingw32-gcc ;;
  *) echo "usage: $0 x86|x64"; exit 2 ;;
esac
check="installer windows-$arch"
. scripts/checks.sh
windows_build "$arch"
work=$build/installer
wine_prefix "$work"
folder="C:\\$programs\\Velmora"
instdir=$WINEPREFIX/drive_c/$programs/Velmora
# The installers' logs, on drive C: so that their names hold no blank: a
# /LOG= name with a blank in it gives an installer no log under Wine.
logs=$WINEPREFIX/drive_c/logs
record='Software\Morlek\Velmora'
entry='Software\Microsoft\Windows\CurrentVersion\Uninstall\{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}'

# The helper's lines in a log: those between a run's first and last line,
# each report's system text cut out (Wine's texts are not Windows').
helper_lines() {  # log switches
  tr -d '\r' < "$1" | sed -n "/^velmora-maint $2\$/,/^velmora-maint $2: done/p" | sed '1d;$d' |
    sed 's/:[^:]*(\([0-9]*\))$/:(\1)/'
}
ran_helper() {  # log switches
  tr -d '\r' < "$1" | grep -qx "velmora-maint $2: done (0)" || fail "the log shows no finished run of $2"
}
run() {  # expected-status exe args...
  expected=$1
  shift
  status=0
  # Bounded: a run that waits for a click would otherwise hang CI.
  timeout 120 "$wine" "$@" </dev/null >"$work/wine.out" 2>&1 || status=$?
  [ "$expected" = any ] || [ "$status" -eq "$expected" ] || { fail "exit status $status, not $expected"; cat "$work/wine.out"; }
}

# Installers need the user and program folders, and a window without X.
start_wine null-display
at_exit 'chattr -i "$instdir/Tandor.inf" 2>/dev/null || true; "$wineserver" -k 2>/dev/null || true'
# What an earlier run may have left.
rm -rf "$instdir" "$work/out" "$logs" "$work/run" "$WINEPREFIX/drive_c/$programs/Velmora Tools" \
  "$WINEPREFIX/drive_c/$programs/Velmora.txt"
"$wine" reg delete "HKLM\\$record" /reg:32 /f >/dev/null 2>&1 || true
"$wine" reg delete "HKLM\\$entry" /reg:32 /f >/dev/null 2>&1 || true
mkdir -p "$work/out" "$logs" "$work/run" "$work/payload-3.0"
for file in $release; do
  echo "sample $file, release 3.0" > "$work/payload-3.0/$file"
done
# Tandor.inf of 3.0 is 4 MiB, more than the file-size limit of one step.
head -c 4194304 /dev/zero | tr '\0' '#' >> "$work/payload-3.0/Tandor.inf"
echo "sample Tandor.inf, release 3.0" >> "$work/payload-3.0/Tandor.inf"
# A helper that does not start: not an exe at all.
echo "not an exe" > "$work/not-a-helper.exe"
# A file beside the install folder and one in its parent: never touched.
beside="$WINEPREFIX/drive_c/$programs/Velmora Tools"
parent_file="$WINEPREFIX/drive_c/$programs/Velmora.txt"
mkdir -p "$beside"
echo keep > "$beside/keep.txt"
echo keep > "$parent_file"

step=build
build_installer() {  # helper makensis-argument...
  with=$1
  shift
  makensis -V2 -DHELPER="$with" -DTARGET=$target "$@" >"$work/makensis.out" 2>&1 ||
    { cat "$work/makensis.out"; fail "makensis $*"; }
}
build_installer "$helper" -DOUTFILE="$work/out/velmora-setup.exe" "$nsis/velmora-setup.nsi"
build_installer "$helper" -DOUTFILE="$work/out/velmora-update-2.0.exe" "$nsis/velmora-update.nsi"
build_installer "$helper" -DOUTFILE="$work/out/velmora-update-3.0.exe" -DVERSION=3.0 \
  -DPAYLOAD="$work/payload-3.0" "$nsis/velmora-update.nsi"
build_installer "$work/not-a-helper.exe" -DOUTFILE="$work/out/velmora-update-3.0-nohelper.exe" -DVERSION=3.0 \
  -DPAYLOAD="$work/payload-3.0" "$nsis/velmora-update.nsi"
$cc -O2 -Wall -Werror -o "$work/failing-restore.exe" tests/installer/failing_restore.c || fail "$cc failing_restore.c"
build_installer "$work/failing-restore.exe" -DOUTFILE="$work/out/velmora-update-3.0-failing-restore.exe" \
  -DVERSION=3.0 -DPAYLOAD="$work/payload-3.0" "$nsis/velmora-update.nsi"
$cc -O2 -Wall -Werror -o "$work/slow-backup.exe" tests/installer/slow_backup.c || fail "$cc slow_backup.c"
build_installer "$work/slow-backup.exe" -DOUTFILE="$work/out/velmora-update-3.0-slow-backup.exe" \
  -DVERSION=3.0 -DPAYLOAD="$work/payload-3.0" "$nsis/velmora-update.nsi"
[ $bad -eq 0 ] || finish ""

# The installer also writes the settings, the players' folder and the
# uninstaller, and keeps the helper in the install folder.
installed="$game_files
Velmora.cfg
data/players
uninstall.exe
velmora-maint.exe"
backups="Velmora.old
Zorvent.old
Quibra.old
TandorUp.old
Tandor.old"

installed_v1=$installed

# The steps' options: silent (/S), or with the details list saved to a log.
options() {  # step name
  if [ $mode = silent ]; then echo /S; else printf '/LOG=C:\\logs\\%s.log\n' "$1"; fi
}
logged() {
  [ $mode = logged ]
}

# The release files hold release $1, each (a copy of a file of the payload,
# or the 3.0 ones this script makes).
contents() {
  for file in $release; do
    grep -q "release $1\$" "$instdir/$file" 2>/dev/null || fail "$file does not hold release $1"
  done
}
# What the player made is all there, as made.
saves_kept() {
  [ "$(cat "$instdir/data/players/hero.sav" 2>/dev/null)" = save ] || fail "hero.sav is gone or changed"
  [ "$(cat "$instdir/data/players/maps/Velmora/saved/map1.sav" 2>/dev/null)" = map ] || fail "map1.sav is gone or changed"
}
# Nothing outside the install folder is touched, and no copy of the helper is
# left outside it (each installer runs and removes its own).
outside_untouched() {
  [ "$(cat "$beside/keep.txt" 2>/dev/null)" = keep ] || fail "a file beside the install folder changed"
  [ "$(cat "$parent_file" 2>/dev/null)" = keep ] || fail "a file in the install folder's parent changed"
  no_strays velmora-maint.exe
}
# A failed update: the status, the version in the uninstall entry, every
# release file at 2.0, the saves and the files outside as they were.
still_2_0() {  # status exe option
  run "$1" "$2" "$3"
  [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
  contents 2.0
  saves_kept
  outside_untouched
}
# After an update that could not roll back: five whole copies of 2.0, and
# the value that says an update did not finish.
whole_backups_of_2_0() {
  for file in $release; do
    cmp -s "$nsis/update/$file" "$instdir/${file%.*}.old" || fail "${file%.*}.old is not a whole copy of 2.0's $file"
  done
  [ "$(reg_value "$record" update_unfinished 32)" = 2.0 ] || fail "no update_unfinished 2.0 beside the record"
}
# The 2.0 update run next puts 2.0 back from them first, then updates.
next_update_puts_back() {
  run 0 "$work/out/velmora-update-2.0.exe" /S
  contents 2.0
  [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
  key_value_gone=$(reg_value "$record" update_unfinished 32)
  [ -z "$key_value_gone" ] || fail "update_unfinished is still there"
  installed=$(printf '%s\n' "$installed" | grep -v '\.old$')
  installed="$installed
$backups"
  same_list "the install folder" "$installed" "$(tree)"
  for file in $release; do
    cmp -s "$nsis/update/$file" "$instdir/${file%.*}.old" || fail "${file%.*}.old is not a whole copy of 2.0's $file"
  done
  saves_kept
  outside_untouched
}
# The record rewritten, as a second install or a damaged one leaves it.
record_names() {  # type folder
  "$wine" reg add "HKLM\\$record" /v installed_to /t "$1" /d "$2" /reg:32 /f >"$work/reg.out" 2>&1 ||
    { cat "$work/reg.out"; fail "the record could not be rewritten"; }
}
not_run() {  # log switches
  tr -d '\r' < "$1" | grep -q "^velmora-maint $2" && fail "the log shows a run of $2"
  return 0
}
said() {  # log line
  tr -d '\r' < "$1" | grep -qxF "$2" || fail "the log does not say: $2"
}

# One cycle: install, play, update to 2.0, three failed updates to 3.0 (a
# back-up that cannot be made, a release file that cannot be written, one
# that fails while it is written), an update whose helper does not run, and
# the uninstall.
cycle() {
  mode=$1
  installed=$installed_v1
  rm -rf "$instdir"

  step="$mode install"
  run 0 "$work/out/velmora-setup.exe" /S
  [ "$(reg_value "$record" installed_to 32)" = "$folder\\" ] ||
    fail "record is '$(reg_value "$record" installed_to 32)', not '$folder\\'"
  key_exists "$record" 64 && fail "the record is in the 64-bit view"
  [ "$(reg_value "$entry" DisplayName 32)" = Velmora ] || fail "no DisplayName in the uninstall entry"
  [ "$(reg_value "$entry" UninstallString 32)" = "\"$folder\\uninstall.exe\"" ] ||
    fail "UninstallString is '$(reg_value "$entry" UninstallString 32)'"
  same_list "the install folder" "$installed" "$(tree)"
  contents 1.0
  outside_untouched

  play
  installed="$installed
$played"

  step="$mode update to 2.0"
  log=$logs/update-2.0.log
  run 0 "$work/out/velmora-update-2.0.exe" "$(options update-2.0)"
  if logged; then
    ran_helper "$log" "-g -rename"
    same_list "the helper's lines" "" "$(helper_lines "$log" "-g -rename")"
    not_run "$log" "-g -revert"
    said "$log" "Updated to 2.0."
  fi
  [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
  [ "$(reg_value "$record" installed_to 32)" = "$folder\\" ] || fail "the record changed"
  installed="$installed
$backups"
  same_list "the install folder" "$installed" "$(tree)"
  contents 2.0
  saves_kept
  outside_untouched
  for file in $release; do
    cmp -s "$nsis/game/$file" "$instdir/${file%.*}.old" || fail "${file%.*}.old is not a whole copy of 1.0's $file"
  done

  step="$mode failed update to 3.0, a back-up that cannot be replaced and a release file in use"
  # Both obstacles at once: an update that goes on after a back-up that is
  # not whole, and rolls back, puts the stale Velmora.old (1.0) back beside
  # four files of 2.0.
  if chattr +i "$instdir/Tandor.inf" 2>/dev/null; then
    chmod a-w "$instdir/Velmora.old"
    still_2_0 2 "$work/out/velmora-update-3.0.exe" "$(options update-3.0-both)"
    chattr -i "$instdir/Tandor.inf"
    chmod u+w "$instdir/Velmora.old"
    same_list "the install folder" "$installed" "$(tree)"
  else
    echo "skipped: $step: this file system cannot make a file immutable (chattr +i)"
  fi

  step="$mode failed update to 3.0, a back-up of 1.0 that cannot be replaced"
  # A folder at Velmora.old's name: the back-up's copy cannot be put in its
  # place. Rolling back to the .old files would give 1.0 (or nothing) beside
  # files of 2.0. The update removes the earlier update's back-ups first,
  # and stops at the first one it cannot remove, before the back-up.
  rm "$instdir/Velmora.old"
  mkdir "$instdir/Velmora.old"
  echo planted > "$instdir/Velmora.old/planted.txt"
  log=$logs/update-3.0-backup.log
  still_2_0 2 "$work/out/velmora-update-3.0.exe" "$(options update-3.0-backup)"
  [ "$(cat "$instdir/Velmora.old/planted.txt" 2>/dev/null)" = planted ] || fail "the folder at Velmora.old changed"
  same_list "the install folder" "$installed
Velmora.old/planted.txt" "$(tree)"
  rm -r "$instdir/Velmora.old"
  installed=$(printf '%s\n' "$installed" | grep -vx 'Velmora\.old')
  if logged; then
    not_run "$log" "-g -rename"
    not_run "$log" "-g -revert"
    said "$log" "$folder\\Velmora.old, left by an earlier update, cannot be removed."
    said "$log" "The update to 3.0 was not made; the game is as it was."
  fi

  step="$mode failed update to 3.0, a release file that cannot be written"
  # As one in use: not even root may write an immutable file. Found before
  # anything is replaced; the back-up is never made.
  if chattr +i "$instdir/Tandor.inf" 2>/dev/null; then
    log=$logs/update-3.0-inuse.log
    still_2_0 2 "$work/out/velmora-update-3.0.exe" "$(options update-3.0-inuse)"
    chattr -i "$instdir/Tandor.inf"
    same_list "the install folder" "$installed" "$(tree)"
    if logged; then
      not_run "$log" "-g -rename"
      not_run "$log" "-g -revert"
      said "$log" "Tandor.inf cannot be written (is the game running?)."
    fi
  else
    echo "skipped: $step: this file system cannot make a file immutable (chattr +i)"
  fi

  step="$mode failed update to 3.0, a release file that fails while written"
  # A file-size limit that the 3.0 Tandor.inf exceeds, as a disk that fills
  # up: the whole back-up is made, four files are replaced, the fifth is cut
  # short, NSIS aborts the section, and .onInstFailed rolls back. Silent
  # only: a window run shows NSIS's own message box about the write and
  # waits for a click.
  if ! logged; then
    # dash counts 512-byte blocks: 2 MiB, half the 3.0 Tandor.inf, and more
    # than the installer's own files in its plug-ins folder.
    (trap '' XFSZ; ulimit -f 4096; run 2 "$work/out/velmora-update-3.0.exe" /S; exit $bad) || bad=1
    [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
    contents 2.0
    saves_kept
    outside_untouched
    # Put back: the restore deletes each .old after its copy back.
    installed=$(printf '%s\n' "$installed" | grep -v '\.old$')
    same_list "the install folder" "$installed" "$(tree)"
  fi

  step="$mode failed update to 3.0, a helper that does not run"
  log=$logs/update-3.0-nohelper.log
  still_2_0 2 "$work/out/velmora-update-3.0-nohelper.exe" "$(options update-3.0-nohelper)"
  if logged; then
    not_run "$log" "-g -revert"
    tr -d '\r' < "$log" | grep -q '^velmora-maint -g -rename: done (0)$' && fail "the log shows the helper ran"
    said "$log" "The update to 3.0 was not made; the game is as it was."
  fi
  # The earlier updates' back-ups are removed before the helper is run.
  installed=$(printf '%s\n' "$installed" | grep -v '\.old$')
  same_list "the install folder" "$installed" "$(tree)"

  step="$mode failed update to 3.0, a roll-back that fails"
  # A write cut short as above, with a stand-in helper whose restore fails
  # every row: the one outcome that may leave files of two versions. The
  # update must say so (status 4), keep every .old whole and leave the
  # value that makes the next update put them back first.
  if ! logged; then
    (trap '' XFSZ; ulimit -f 4096; run 4 "$work/out/velmora-update-3.0-failing-restore.exe" /S; exit $bad) || bad=1
    [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
    whole_backups_of_2_0
    saves_kept
    outside_untouched
    next_update_puts_back
  fi

  step="$mode update to 3.0 killed while it replaces files"
  # The same limit, its signal not ignored: the update dies as Tandor.inf is
  # written, four files replaced, and cannot roll back (Wine gives no status
  # of its own for that). The next update must put 2.0 back before its own
  # back-up.
  if ! logged; then
    (ulimit -f 4096; run any "$work/out/velmora-update-3.0.exe" /S; exit $bad) || bad=1
    grep -q 'release 3.0$' "$instdir/Velmora.exe" || fail "the killed update had not begun to replace files"
    whole_backups_of_2_0
    next_update_puts_back
  fi

  step="$mode failed update to 3.0, a record the helper does not take, and back-ups of 1.0"
  # The record rewritten with the expandable type: the update reads the
  # folder from it, the helper takes no folder from it (silently) and makes
  # no back-up. The .old files of 1.0 that an earlier update left must not
  # pass for this run's back-up. With the write cut short as above, a roll
  # back from them would leave 3.0 files beside missing ones.
  for file in $release; do
    cp "$nsis/game/$file" "$instdir/${file%.*}.old"
  done
  record_names REG_EXPAND_SZ "$folder\\"
  log=$logs/update-3.0-expand.log
  if logged; then
    still_2_0 2 "$work/out/velmora-update-3.0.exe" "$(options update-3.0-expand)"
    ran_helper "$log" "-g -rename"
    same_list "the helper's lines" "" "$(helper_lines "$log" "-g -rename")"
    not_run "$log" "-g -revert"
    said "$log" "The back-up of the release files is not whole (see the lines above); nothing was replaced."
  else
    (trap '' XFSZ; ulimit -f 4096; still_2_0 2 "$work/out/velmora-update-3.0.exe" /S; exit $bad) || bad=1
  fi
  record_names REG_SZ "$folder\\"
  installed=$(printf '%s\n' "$installed" | grep -v '\.old$')
  same_list "the install folder" "$installed" "$(tree)"

  step="$mode update to 3.0 started while another one runs"
  # The first one (a stand-in helper that waits in its back-up) holds the
  # release files: the second changes nothing and says so; the first then
  # finishes, every release file at 3.0.
  rm -f "$logs/slow-backup.started" "$logs/slow-backup.gate"
  timeout 120 "$wine" "$work/out/velmora-update-3.0-slow-backup.exe" /S </dev/null >"$work/first.out" 2>&1 &
  first=$!
  waited=0
  while [ ! -e "$logs/slow-backup.started" ] && [ $waited -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -e "$logs/slow-backup.started" ] || fail "the first update did not reach its back-up"
  # Not still_2_0: the first one's helper copy is in its plug-ins folder.
  run 2 "$work/out/velmora-update-3.0.exe" /S
  [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
  contents 2.0
  touch "$logs/slow-backup.gate"
  status=0
  wait $first || status=$?
  [ $status -eq 0 ] || fail "the first update ended with $status, not 0"
  contents 3.0
  [ "$(reg_value "$entry" DisplayVersion 32)" = 3.0 ] || fail "DisplayVersion is not 3.0"
  saves_kept
  outside_untouched
  # Back to 2.0 for the uninstall's expectations: 2.0's update over 3.0.
  run 0 "$work/out/velmora-update-2.0.exe" /S
  contents 2.0
  installed="$installed
$backups"
  same_list "the install folder" "$installed" "$(tree)"

  step="$mode failed update to 3.0, names in other case"
  # A release file and a back-up of an earlier update in other case (as an
  # older installer or an archive tool may leave them), that back-up marked
  # read-only: Windows names are one file in any case. The write cut short
  # as above: rolled back, every release file at 2.0 under one name, no
  # .old left.
  if ! logged; then
    mv "$instdir/Velmora.exe" "$instdir/VELMORA.EXE"
    mv "$instdir/Zorvent.old" "$instdir/zorvent.OLD"
    chmod a-w "$instdir/zorvent.OLD"
    (trap '' XFSZ; ulimit -f 4096; run 2 "$work/out/velmora-update-3.0.exe" /S; exit $bad) || bad=1
    for file in $release; do
      found=$(cd "$instdir" && find . -maxdepth 1 -iname "$file")
      [ "$(printf '%s\n' "$found" | sed '/^$/d' | wc -l)" -eq 1 ] || fail "not one $file: $found"
      grep -q 'release 2.0$' "$instdir/$found" 2>/dev/null || fail "$file does not hold release 2.0"
    done
    leftover=$(cd "$instdir" && find . -maxdepth 1 -iname '*.old')
    [ -z "$leftover" ] || fail "not put back: $leftover"
    [ ! -e "$instdir/VELMORA.EXE" ] || mv "$instdir/VELMORA.EXE" "$instdir/Velmora.exe"
    installed=$(printf '%s\n' "$installed" | grep -v '\.old$')
    same_list "the install folder" "$installed" "$(tree)"
    saves_kept
    outside_untouched
  fi

  step="$mode uninstall while the record names another folder"
  # The game installed a second time, beside: the record names that folder.
  # This uninstaller must not have the helper remove it, nor take its
  # record and uninstall entry.
  other="C:\\$programs\\Velmora Tools\\"
  record_names REG_SZ "$other"
  cp "$instdir/uninstall.exe" "$work/run/uninstall.exe"
  cd "$work/run"
  run 0 cmd /c "uninstall.exe $(options uninstall-other) _?=$folder"
  cd "$OLDPWD"
  [ "$(reg_value "$record" installed_to 32)" = "$other" ] || fail "the record changed"
  key_exists "$entry" 32 || fail "the uninstall entry is gone"
  same_list "the install folder" "$installed" "$(tree)"
  saves_kept
  outside_untouched
  logged && said "$logs/uninstall-other.log" "The install record names ${other%\\}, not $folder: nothing was removed."
  record_names REG_SZ "$folder\\"

  step="$mode uninstall"
  log=$logs/uninstall.log
  cp "$instdir/uninstall.exe" "$work/run/uninstall.exe"
  # Through cmd, which passes the command line as written: NSIS wants _?=
  # last and unquoted, and Wine would quote an argument that holds blanks.
  cd "$work/run"
  run 0 cmd /c "uninstall.exe $(options uninstall) _?=$folder"
  cd "$OLDPWD"
  key_exists "$record" 32 && fail "the record is still there"
  key_exists "$entry" 32 && fail "the uninstall entry is still there"
  same_list "what is left" "$kept_map" "$(tree)"
  [ -e "$instdir/data/players/hero.sav" ] && fail "the save is still there"
  outside_untouched
  if logged; then
    ran_helper "$log" "-g -save -mod -proto -root"
    ran_helper "$log" "-delreg"
    same_list "the lines of -delreg" "" "$(helper_lines "$log" "-delreg")"
    # A progress line for each file; the folders that hold the kept map
    # reported from each step that purges them, with the path as built.
    deleted=$(printf '%s\n' "$installed" | grep -v -e '/' -e '^data$' -e '^modules$' \
      -e '^Velmora.cfg$' -e '^debug.txt$' | sed 's/^/Deleting File: /')
    kept="Could not remove directory $folder\\data\\players\\maps:(145)
Could not remove directory $folder\\data\\players:(145)"
    same_list "the helper's lines" "Deleting File: units.dat
Deleting File: hero.sav
Deleting File: core.mod
$deleted
$kept
$kept
Could not remove directory $folder\\data:(145)
$(printf "%s\n" "$kept" | sed 's/Velmora\\data/Velmora\\\\data/')
Could not remove directory $folder\\\\data:(145)
Could not remove directory $folder\\:(145)" "$(helper_lines "$log" "-g -save -mod -proto -root")"
  fi
}

# Silent first, as installers are mostly run; then the runs whose details
# show the helper's lines.
cycle silent
cycle logged

step="failed update to 3.0 on a disk that fills up"
# The install folder on a small file system of its own, a Velmora.exe of
# 256 KiB in 2.0 and 3.0, and the room left before the update less than
# that: the 3.0 Tandor.inf fills the disk, and putting Velmora.exe back
# needs room for its 2.0 copy beside the 3.0 one, more than the cut
# Tandor.inf gives back. Silent only, as for the write cut short above.
for version in 2.0 3.0; do
  big=$work/payload-$version-big
  rm -rf "$big"
  if [ $version = 2.0 ]; then cp -r "$nsis/update" "$big"; else cp -r "$work/payload-3.0" "$big"; fi
  head -c 262144 /dev/zero | tr '\0' '#' > "$big/Velmora.exe"
  echo "sample Velmora.exe, release $version" >> "$big/Velmora.exe"
  build_installer "$helper" -DOUTFILE="$work/out/velmora-update-$version-big.exe" -DVERSION=$version \
    -DPAYLOAD="$big" "$nsis/velmora-update.nsi"
done
rm -rf "$instdir"
mkdir -p "$instdir"
if mount -t tmpfs -o size=16m velmora-full "$instdir" 2>/dev/null; then
  run 0 "$work/out/velmora-setup.exe" /S
  run 0 "$work/out/velmora-update-2.0-big.exe" /S
  contents 2.0
  # Room for the back-up of 2.0 (its Velmora.old the most of it) and 64 KiB.
  avail=$(df -B1 --output=avail "$instdir" | tail -n 1)
  head -c $((avail - 262144 - 20480 - 65536)) /dev/zero > "$instdir/ballast.bin"
  run 2 "$work/out/velmora-update-3.0-big.exe" /S
  [ "$(reg_value "$entry" DisplayVersion 32)" = 2.0 ] || fail "DisplayVersion is not 2.0"
  contents 2.0
  cmp -s "$work/payload-2.0-big/Velmora.exe" "$instdir/Velmora.exe" || fail "Velmora.exe is not 2.0's"
  leftover=$(cd "$instdir" && ls -- *.old 2>/dev/null || true)
  [ -z "$leftover" ] || fail "not put back: $leftover"
  outside_untouched

  step="update to 3.0 killed while it replaces files, then a full disk"
  # Killed as above while it writes Tandor.inf (3 MiB of room, a limit of
  # 2 MiB), then the disk fills up: the next update must put 2.0 back
  # before anything else, with no room beyond what the 3.0 files hold.
  rm -f "$instdir/ballast.bin"
  avail=$(df -B1 --output=avail "$instdir" | tail -n 1)
  head -c $((avail - 3145728)) /dev/zero > "$instdir/ballast.bin"
  (ulimit -f 4096; run any "$work/out/velmora-update-3.0-big.exe" /S; exit $bad) || bad=1
  grep -q 'release 3.0$' "$instdir/Velmora.exe" || fail "the killed update had not begun to replace files"
  avail=$(df -B1 --output=avail "$instdir" | tail -n 1)
  head -c "$avail" /dev/zero >> "$instdir/ballast.bin" 2>/dev/null || true
  run 0 "$work/out/velmora-update-2.0-big.exe" /S
  contents 2.0
  cmp -s "$work/payload-2.0-big/Velmora.exe" "$instdir/Velmora.exe" || fail "Velmora.exe is not 2.0's"
  [ -z "$(reg_value "$record" update_unfinished 32)" ] || fail "update_unfinished is still there"
  outside_untouched
  rm -f "$instdir/ballast.bin"
  "$wine" reg delete "HKLM\\$record" /v update_unfinished /reg:32 /f >/dev/null 2>&1 || true
  umount "$instdir"
else
  echo "skipped: $step: cannot mount a tmpfs at the install folder"
fi

finish "install, update, failed updates of each kind (every release file back at 2.0, or status 4 and whole back-ups when the roll-back fails), uninstall as expected, silent and logged"
