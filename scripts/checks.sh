# What the checks of the packages and of the sample game's installers have
# in common; sourced by scripts/check-*.sh from the checkout's top folder.
# A check sets check (its name), step (what it is at, for its failure lines)
# and work (a folder of its own for the listings it compares); bad is 1 once
# anything failed.
#
# fail TEXT                    prints the failure, marks the check failed
# finish TEXT                  the check's last line, "=== CHECK: TEXT" or
#                              "=== CHECK: FAILED: the first failure", and
#                              its status
# at_exit COMMAND              run however the check ends
# same_list NAME EXPECTED FOUND
#                              fails unless the two lists (one name a line,
#                              blank lines and order ignored) are the same
# temporary_work               work is a new folder, removed on exit
# packages_made                version and out of what scripts/package.sh made
# tree, contents VERSION, play the sample game in instdir: its listing, its
#                              release files at VERSION, a player's files made
# windows_build ARCH           build and helper of that Windows build
# wine_prefix FOLDER           Wine's variables, its prefix in FOLDER
# start_wine DISPLAY           makes the prefix wine_prefix named, once
#                              (DISPLAY: null-display or default-display),
#                              starts its server
# reg_value KEY VALUE VIEW, key_exists KEY VIEW
#                              a value under HKLM in the prefix, or the key
# no_strays PATTERN            fails if a file so named lies in the prefix's
#                              drive C: outside instdir
# shellcheck shell=sh disable=SC2016,SC2034,SC2154

: "${check:=${0##*/}}"
bad=0
# The failures, one a line, are kept in a file: a failure inside a subshell
# (a step run under limits of its own, a loop in a pipeline) fails the check
# too, and is named when it is the first.
failures_file=$(mktemp)
fail() {
  echo "FAILED: ${step:+$step: }$1"
  printf '%s\n' "$(printf '%s' "${step:+$step: }$1" | tr '\n' '|')" >>"$failures_file"
  bad=1
}
# A check (named by check) ends through finish, whose line the test command
# takes for its reason, or exits with a line of its own before it sources
# this file. One that set -e stops at a command of its own, whose output it
# may hide, still ends with such a line, naming the step it was at.
ended=0
# One a line: a command may end in a comment or in "&".
cleanups=:
at_exit() {  # command
  cleanups="$1
$cleanups"
}
checks_exit() {  # status
  if [ -n "$signalled" ]; then
    echo "=== $check: FAILED: ${step:+$step: }stopped by SIG$signalled"
  elif [ "$1" -ne 0 ] && [ "$ended" -eq 0 ]; then
    echo "=== $check: FAILED: ${step:+$step: }a command of the check failed (status $1)"
  fi
  # Every cleanup runs: under set -e one that fails would end the shell
  # here, skipping the rest and taking its status for the check's.
  set +e
  eval "$cleanups"
  rm -f "$failures_file"
}
trap 'checks_exit $?' EXIT
# dash runs no EXIT trap when a signal ends it: a check stopped by one (a
# timeout, an interrupt) exits through its trap with the signal's status.
signalled=""
trap 'signalled=HUP; exit 129' HUP
trap 'signalled=INT; exit 130' INT
trap 'signalled=TERM; exit 143' TERM
finish() {  # what passed
  ended=1
  failures=$(grep -c . "$failures_file" || true)
  first_failure=$(sed -n 1p "$failures_file")
  [ "$failures" -eq 0 ] || bad=1
  if [ "$bad" -eq 0 ]; then
    echo "=== $check: $1"
  elif [ "$failures" -eq 0 ]; then
    echo "=== $check: FAILED: ${step:+$step: }a part of the check failed, named above"
  elif [ "$failures" -eq 1 ]; then
    echo "=== $check: FAILED: $first_failure"
  else
    echo "=== $check: FAILED: $first_failure (the first of $failures)"
  fi
  exit "$bad"
}
same_list() {
  printf '%s\n' "$2" | sed '/^$/d' | sort > "$work/expected"
  printf '%s\n' "$3" | sed '/^$/d' | sort > "$work/actual"
  diff "$work/expected" "$work/actual" > "$work/diff" ||
    fail "$1 differs (< expected, > found): $(grep '^[<>]' "$work/diff" | tr '\n' '|')"
}
temporary_work() {
  work=$(mktemp -d)
  at_exit 'rm -rf "$work"'
}

packages_made() {
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/linux/CMakeCache.txt)
  out=build/packages
}

# The sample game (examples/nsis): its release files, the files it ships
# beside them, and what a player adds (a log, a save, and a map in a folder
# named Velmora, which the helper never enters).
release="Velmora.exe Zorvent.exe Quibra.txt TandorUp.cfg Tandor.inf"
game_files="Quibra.txt
Tandor.inf
TandorUp.cfg
Velmora.exe
Zorvent.exe
data
data/proto
data/proto/units.dat
modules
modules/velmora
modules/velmora/core.mod"
played="debug.txt
data/players/hero.sav
data/players/maps
data/players/maps/Velmora
data/players/maps/Velmora/saved
data/players/maps/Velmora/saved/map1.sav"
# What the cleanup leaves of a played game: the map and the folders above it.
kept_map="data
data/players
data/players/maps
data/players/maps/Velmora
data/players/maps/Velmora/saved
data/players/maps/Velmora/saved/map1.sav"
tree() {
  [ -d "$instdir" ] && (cd "$instdir" && find . -mindepth 1 | sed 's|^\./||' | sort)
  return 0
}
contents() {  # version
  for file in $release; do
    grep -q "release $1\$" "$instdir/$file" 2>/dev/null || fail "$file does not hold release $1"
  done
}
play() {
  mkdir -p "$instdir/data/players/maps/Velmora/saved"
  echo log > "$instdir/debug.txt"
  echo save > "$instdir/data/players/hero.sav"
  echo map > "$instdir/data/players/maps/Velmora/saved/map1.sav"
}

windows_build() {  # x86|x64
  build=$(pwd)/build/windows-$1
  helper=$build/velmora-maint.exe
  [ -f "$helper" ] || { fail "no $helper: build the windows-$1 preset first"; finish ""; }
}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
wine_prefix() {  # folder
  export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  own_prefix=$WINEPREFIX
}
# The prefix is made once and kept; null-display gives it the null display
# driver, for an installer's window without X. It counts as made once its
# mark is there, written after its server has saved it: a prefix whose
# making was cut short (a timeout, a check stopped) is made again, never
# taken for a whole one.
start_wine() {  # null-display|default-display
  # The prefix is removed when it is not whole: only one this check named,
  # never one that WINEPREFIX names from outside (a user's own).
  if [ "${own_prefix:-}" != "$WINEPREFIX" ]; then
    fail "$WINEPREFIX is no prefix of a check's own: start_wine wants one named by wine_prefix"
    finish ""
  fi
  mkdir -p "$work"
  if [ ! -f "$WINEPREFIX/.velmora-made" ]; then
    rm -rf "$WINEPREFIX"
    status=0
    timeout 300 "$wine" wineboot -i </dev/null >"$work/wineboot.out" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && [ "$1" = null-display ]; then
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$work/wineboot.out" 2>&1 || status=$?
    fi
    [ "$status" -ne 0 ] || "$wineserver" -w || status=$?
    if [ "$status" -ne 0 ]; then
      cat "$work/wineboot.out"
      fail "the Wine prefix in $WINEPREFIX was not made (status $status)"
      finish ""
    fi
    # A wineboot that ends well has still made nothing if its server could
    # not save the registry (a full disk) or the Windows folder is missing.
    missing=""
    [ -s "$WINEPREFIX/system.reg" ] || missing="$missing system.reg"
    [ -s "$WINEPREFIX/user.reg" ] || missing="$missing user.reg"
    [ -d "$WINEPREFIX/drive_c/windows" ] || missing="$missing drive_c/windows"
    if [ -n "$missing" ]; then
      cat "$work/wineboot.out"
      fail "the Wine prefix in $WINEPREFIX was not made: no$missing"
      finish ""
    fi
    : >"$WINEPREFIX/.velmora-made"
  fi
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
}
reg_value() {  # key value view
  "$wine" reg query "HKLM\\$1" /v "$2" /reg:"$3" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $2    REG_[A-Z]*    //p"
}
key_exists() {  # key view
  "$wine" reg query "HKLM\\$1" /reg:"$2" >/dev/null 2>&1
}
# What a Windows process deletes when it ends (its temporary files, closed
# by Wine's server after the process is gone) may vanish while find lists
# drive C: a name gone is no copy left. Any other error fails the check: a
# listing that could not be made proves nothing. Nor does a drive C: that
# is not there (find's error for it reads the same as a name gone), or a
# find that ended other than with its status for errors it named (1).
no_strays() {  # name-pattern
  unsearched="drive C: could not be searched for copies of the helper"
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    fail "$unsearched: no folder $WINEPREFIX/drive_c"
    return 0
  fi
  # An install folder left empty would leave every path out of the search.
  case $instdir in
    "$WINEPREFIX"/drive_c/?*) ;;
    *)
      fail "copies of the helper cannot be told from its own: the install folder \"$instdir\" is not in $WINEPREFIX/drive_c"
      return 0
      ;;
  esac
  status=0
  found=$(LC_ALL=C find "$WINEPREFIX/drive_c" -iname "$1" ! -path "$instdir/*" 2>"$work/find.err") || status=$?
  errors=$(grep -v ': No such file or directory$' "$work/find.err" || true)
  if [ "$status" -gt 1 ] || { [ "$status" -eq 1 ] && [ ! -s "$work/find.err" ]; }; then
    fail "$unsearched: find ended with status $status${errors:+: $errors}"
  elif [ "$status" -ne 0 ] && [ -n "$errors" ]; then
    fail "$unsearched: $errors"
  fi
  [ -z "$found" ] || fail "copies of the helper left outside the install folder: $found"
}
