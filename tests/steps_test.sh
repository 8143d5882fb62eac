#!/bin/sh
# The test command's outcomes (scripts/steps.sh), each from a planted cause:
# a step that passes, a failing test in a CTest run, a tool missing before a
# step, a command missing during one, and a sandbox refused inside a CTest
# run, which must read as "could not run", never as a failure or a finding.
# The summary file must carry the same words.
# Usage: tests/steps_test.sh WORK   (WORK: a folder of the build tree)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
failures=0
# What the planted checks make with mktemp stays in this folder.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"

# A CTest project of two tests: one passes, the other runs planted.sh, the
# shell script given (folders may hold blanks).
ctest_project() {  # folder script
  mkdir -p "$1/src"
  printf '%s\n' "$2" >"$1/src/planted.sh"
  cat >"$1/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(planted NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME planted COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/planted.sh)
EOF
  cmake -S "$1/src" -B "$1/build" >/dev/null
}
ctest_project "$work/failing" "echo a fault; exit 1"

# A refused namespace, as the sandbox meets it: unshare fails.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/bin/unshare"
chmod +x "$work/bin/unshare"
ctest_project "$work/refused" "PATH='$work/bin':/usr/bin:/bin exec sh '$top/tests/sandbox.sh' '$work/scratch' true"

# The installer and package checks (scripts/checks.sh): one that set -e stops
# at a command whose output it hides, one that fails twice, and the search
# for copies of the helper left in a prefix, whose find may meet a name that
# a Windows process deleted as it ended (no copy), a folder it cannot read
# (a search not made) or a copy (found by the real find); and one that
# cannot list at all: a prefix with no drive C: (whose find's only error
# reads as a name gone), or a find killed before it said anything; and a
# search told of no install folder, which would leave all of drive C: out.
cat >"$work/stopped.sh" <<EOF
set -eu
check="a stopped check"
. "$top/scripts/checks.sh"
step="its second step"
false >/dev/null 2>&1
finish "went on"
EOF
cat >"$work/failing.sh" <<EOF
set -eu
check="a failing check"
. "$top/scripts/checks.sh"
step="its first step"
fail "one"
step="its second step"
fail "two"
finish "passed"
EOF
# A failure inside a subshell (as a step run under limits of its own), which
# the check learns only by the subshell's status, one in a pipeline's loop,
# which it does not learn at all, and a check whose cleanups
# include one that fails and one that ends in a comment: the others still
# run, the check still passes.
cat >"$work/subshell.sh" <<EOF
set -eu
check="a failure in a subshell"
. "$top/scripts/checks.sh"
step="its limited step"
(fail "inside"; exit \$bad) || bad=1
finish "passed"
EOF
cat >"$work/piped.sh" <<EOF
set -eu
check="a failure in a pipeline"
. "$top/scripts/checks.sh"
echo line | while read -r _; do fail "in a loop"; done
finish "passed"
EOF
cat >"$work/cleanups.sh" <<EOF
set -eu
check="a failing cleanup"
. "$top/scripts/checks.sh"
: >"$work/cleaned"
at_exit 'rm "$work/cleaned"'
at_exit 'false'
at_exit ': the server is gone # by now'
finish "cleaned"
EOF
# A check stopped by a signal, as a timeout or an interrupt stops one run
# outside the sandbox: it says so, and its cleanup runs.
cat >"$work/signalled.sh" <<EOF
set -eu
check="a signalled check"
. "$top/scripts/checks.sh"
: >"$work/signalled"
at_exit 'rm "$work/signalled"'
step="its long step"
kill -TERM \$\$
finish "went on"
EOF
# A check run before its Windows build was made: it says which build.
mkdir -p "$work/unbuilt"
cat >"$work/unbuilt.sh" <<EOF
set -eu
check="an unbuilt check"
. "$top/scripts/checks.sh"
cd "$work/unbuilt"
windows_build x64
finish "went on"
EOF
# The prefix a check makes, with a Wine whose wineboot ends well but leaves
# no registry or Windows folder (unmade: not marked made); one that an
# earlier check's stop left with a registry but no mark, which the planted
# Wine makes whole (cut: made again from nothing, then marked); and a check
# that starts Wine without having named its own prefix while the
# environment names a user's (foreign: never made again, so never removed).
mkdir -p "$work/wine" "$work/users prefix" "$work/cut/wineprefix"
# shellcheck disable=SC2016  # expanded by the planted wine
printf '#!/bin/sh\nmkdir -p "$WINEPREFIX/drive_c"\ncase $WINEPREFIX in */cut/*)\n  mkdir -p "$WINEPREFIX/drive_c/windows"\n  echo made >"$WINEPREFIX/system.reg"; echo made >"$WINEPREFIX/user.reg" ;;\nesac\n' >"$work/wine/wine"
printf '#!/bin/sh\n' >"$work/wine/wineserver"
chmod +x "$work/wine/wine" "$work/wine/wineserver"
: >"$work/users prefix/system.reg"
: >"$work/cut/wineprefix/system.reg"
: >"$work/cut/wineprefix/left-by-the-stop"
cat >"$work/prefixes.sh" <<EOF
set -eu
check="a prefix (\$1)"
. "$top/scripts/checks.sh"
temporary_work
wine=$work/wine/wine wineserver=$work/wine/wineserver
case \$1 in
  unmade) wine_prefix "$work/unmade" ;;
  cut) wine_prefix "$work/cut" ;;
  foreign) export WINEPREFIX="$work/users prefix" ;;
esac
start_wine null-display
finish "went on"
EOF
mkdir -p "$work/finds/vanished" "$work/finds/refused" "$work/finds/killed"
printf '#!/bin/sh\necho "find: %s: No such file or directory" >&2\nexit 1\n' "'x/nsA1.tmp'" >"$work/finds/vanished/find"
printf '#!/bin/sh\necho "find: %s: Permission denied" >&2\nexit 1\n' "'x/users'" >"$work/finds/refused/find"
# shellcheck disable=SC2016  # the planted find's own process
printf '#!/bin/sh\nkill -KILL $$\n' >"$work/finds/killed/find"
chmod +x "$work/finds/vanished/find" "$work/finds/refused/find" "$work/finds/killed/find"
cat >"$work/strays.sh" <<EOF
set -eu
check="a search (\$1)"
. "$top/scripts/checks.sh"
temporary_work
WINEPREFIX=$work/prefix-\$1
instdir=\$WINEPREFIX/drive_c/Game
if [ "\$1" != undriven ]; then
  mkdir -p "\$instdir" "\$WINEPREFIX/drive_c/users/Temp"
  : >"\$instdir/velmora-maint.exe"
fi
case \$1 in stray | unplaced) : >"\$WINEPREFIX/drive_c/users/Temp/VELMORA-MAINT.EXE" ;; esac
[ "\$1" != unplaced ] || instdir=""
[ ! -d "$work/finds/\$1" ] || PATH="$work/finds/\$1:\$PATH"
no_strays velmora-maint.exe
finish "no copy"
EOF

. "$top/scripts/steps.sh"
steps_begin "$work/summary.md"
step "a stopped check" "" sh "$work/stopped.sh"
step "a failing check" "" sh "$work/failing.sh"
step "a failure in a subshell" "" sh "$work/subshell.sh"
step "a failure in a pipeline" "" sh "$work/piped.sh"
step "a failing cleanup" "" sh "$work/cleanups.sh"
step "an unbuilt check" "" sh "$work/unbuilt.sh"
step "a signalled check" "" sh "$work/signalled.sh"
for prefix in unmade cut foreign; do
  step "a prefix ($prefix)" "" sh "$work/prefixes.sh" "$prefix"
done
for search in clean vanished refused stray undriven killed unplaced; do
  step "a search ($search)" "" sh "$work/strays.sh" "$search"
done
step "a passing step" "" sh -c 'echo noise; echo "=== all well"; echo more noise'
step "a failing test" "" ctest_run --test-dir "$work/failing/build" --output-on-failure
step "a missing tool" "sh velmora-no-such-tool=velmora-tools" true
step "a missing command" "" velmora-no-such-command
step "a refused sandbox" "" ctest_run --test-dir "$work/refused/build" --output-on-failure
if steps_end >"$work/printed"; then
  echo "FAILED: the steps passed with failures and three that could not run among them"
  failures=$((failures + 1))
fi

expect() {  # step outcome reason-pattern
  line=$(grep -F -- "  $1: " "$work/printed" || true)
  case $line in
    "  $1: $2: "$3) ;;
    *) echo "FAILED: $1: expected \"$2: $3\", printed \"$line\""; failures=$((failures + 1)) ;;
  esac
  grep -qF -- "| $1 | $2 |" "$work/summary.md" ||
    { echo "FAILED: $1: the summary file lacks \"$2\""; failures=$((failures + 1)); }
}
expect "a passing step" passed "all well"
expect "a failing test" failed "50% tests passed, 1 tests failed out of 2 (status 1)"
expect "a missing tool" "could not run" "no velmora-no-such-tool: install velmora-tools"
expect "a missing command" "could not run" "*velmora-no-such-command*not found"
expect "a refused sandbox" "could not run" "sandbox unavailable: cannot make a mount namespace*"
expect "a stopped check" failed "FAILED: its second step: a command of the check failed (status 1) (status 1)"
expect "a failing check" failed "FAILED: its first step: one (the first of 2) (status 1)"
expect "a failure in a subshell" failed "FAILED: its limited step: inside (status 1)"
expect "a failure in a pipeline" failed "FAILED: in a loop (status 1)"
expect "a failing cleanup" passed "cleaned"
[ ! -e "$work/cleaned" ] || { echo "FAILED: a cleanup after a failing or commented one did not run"; failures=$((failures + 1)); }
expect "an unbuilt check" failed "FAILED: no */unbuilt/build/windows-x64/velmora-maint.exe: build the windows-x64 preset first (status 1)"
expect "a prefix (unmade)" failed "FAILED: the Wine prefix in */unmade/wineprefix was not made: no system.reg user.reg drive_c/windows (status 1)"
[ ! -e "$work/unmade/wineprefix/.velmora-made" ] || { echo "FAILED: a prefix without its registry was marked made"; failures=$((failures + 1)); }
expect "a signalled check" failed "FAILED: its long step: stopped by SIGTERM (status 143)"
[ ! -e "$work/signalled" ] || { echo "FAILED: a signalled check was not cleaned up"; failures=$((failures + 1)); }
expect "a prefix (cut)" passed "went on"
if [ ! -f "$work/cut/wineprefix/.velmora-made" ] || [ -e "$work/cut/wineprefix/left-by-the-stop" ]; then
  echo "FAILED: a prefix whose making was cut short was not made again"
  failures=$((failures + 1))
fi
expect "a prefix (foreign)" failed "FAILED: */users prefix is no prefix of a check's own: start_wine wants one named by wine_prefix (status 1)"
[ -e "$work/users prefix/system.reg" ] || { echo "FAILED: a prefix not named by wine_prefix was removed"; failures=$((failures + 1)); }
expect "a search (clean)" passed "no copy"
expect "a search (vanished)" passed "no copy"
expect "a search (refused)" failed "FAILED: drive C: could not be searched for copies of the helper: find: 'x/users': Permission denied (status 1)"
expect "a search (stray)" failed "FAILED: copies of the helper left outside the install folder: */drive_c/users/Temp/VELMORA-MAINT.EXE (status 1)"
expect "a search (undriven)" failed "FAILED: drive C: could not be searched for copies of the helper: no folder */prefix-undriven/drive_c (status 1)"
expect "a search (unplaced)" failed "FAILED: copies of the helper cannot be told from its own: the install folder \"\" is not in */prefix-unplaced/drive_c (status 1)"
expect "a search (killed)" failed "FAILED: drive C: could not be searched for copies of the helper: find ended with status 137 (status 1)"
tail -1 "$work/printed" | grep -qx '=== FAILED' || { echo "FAILED: the verdict is not FAILED"; failures=$((failures + 1)); }

sed -n '/^=== summary/,$p' "$work/printed"
[ "$failures" -eq 0 ] || exit 1
