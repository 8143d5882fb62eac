#!/bin/sh
# Builds every preset and runs its tests: natively, under AddressSanitizer and
# UBSan, and both Windows builds under Wine (the 32-bit one through Debian's
# wine32); then the sample game's NSIS installer around each Windows build
# under Wine, the packages (made, checked, the .deb installed and removed),
# the format check, clang-tidy, the fuzzers for
# a bounded time, and the benchmark once on small trees. Prints a summary.
# Usage: scripts/test-all.sh [fuzz seconds per target, default 60]
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
fuzz_seconds=${1:-60}

summary=""
status=0
note() {
  summary="$summary
  $1"
}

for preset in linux linux-asan windows-x64 windows-x86; do
  echo "=== $preset"
  log=$(mktemp)
  if cmake --workflow --preset "$preset" 2>&1 | tee "$log"; then :; fi
  result=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  # Skipped cases: ctest's own list natively, GoogleTest's lines under Wine.
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  wine_cases=$(sed -n 's/^[0-9]*: \[==========\] \([0-9]*\) tests from .* ran.*/\1/p' "$log" | awk '{ s += $1 } END { if (NR) print s }')
  wine_skipped=$(sed -n 's/^[0-9]*: \[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | awk '{ s += $1 } END { if (NR) print s }')
  [ -n "$wine_cases" ] && result="$result ($wine_cases test cases inside them, ${wine_skipped:-0} skipped)"
  [ "$skipped" -gt 0 ] && result="$result, $skipped skipped"
  if grep -q '100% tests passed' "$log"; then
    note "$preset: $result"
  else
    note "$preset: FAILED ${result:-(did not build)}"
    status=1
  fi
  rm -f "$log"
done
for build in linux windows-x64 windows-x86; do
  program=build/$build/tests/velmora_scenario_tests
  lister=""
  case $build in
    windows-*)
      program="$program.exe"
      lister="env WINEPREFIX=$(pwd)/build/$build/wineprefix WINEDEBUG=-all /usr/lib/wine/wine64"
      ;;
  esac
  if [ -f "$program" ]; then
    rows=$($lister "$program" --gtest_list_tests --gtest_filter='Table/Faults.*' 2>/dev/null | grep -c '^  ')
    tests=$($lister "$program" --gtest_list_tests --gtest_filter='FaultFixture.*' 2>/dev/null | grep -c '^  ')
    note "$build: $rows rows in the fault table, $tests fault tests beside it"
  fi
  case $build in
    windows-*) WINEPREFIX=$(pwd)/build/$build/wineprefix /usr/lib/wine/wineserver -k 2>/dev/null || true ;;
  esac
done

echo "=== installer"
for arch in x86 x64; do
  if installer=$(scripts/check-installer.sh $arch 2>&1); then :; else status=1; fi
  echo "$installer"
  note "$(echo "$installer" | tail -1 | sed 's/^=== //')"
done

echo "=== packages"
if scripts/package.sh && packages=$(scripts/check-packages.sh 2>&1); then :; else status=1; fi
echo "${packages:-}"
note "$(echo "${packages:-=== packages: FAILED (not made)}" | tail -1 | sed 's/^=== //')"

echo "=== shipped files"
if shipped=$(scripts/check-shipped-files.sh 2>&1); then :; else status=1; fi
echo "$shipped"
note "$(echo "$shipped" | tail -1 | sed 's/^=== //')"

echo "=== format"
findings=$(find src tests -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run 2>&1 | grep -c warning || true)
if [ "$findings" -eq 0 ]; then note "clang-format: clean"; else note "clang-format: $findings findings"; status=1; fi

echo "=== clang-tidy"
if tidy=$(scripts/tidy.sh 2>&1); then :; else status=1; fi
echo "$tidy"
note "$(echo "$tidy" | tail -1 | sed 's/^=== //')"

echo "=== fuzz"
if fuzz=$(scripts/fuzz.sh "$fuzz_seconds" 2>&1); then :; else status=1; fi
echo "$fuzz"
for line in $(echo "$fuzz" | sed -n '/^=== fuzz/,$p' | sed '1d' | sed 's/^  //' | tr ' ' '~'); do
  note "$(echo "$line" | tr '~' ' ')"
done

echo "=== benchmark smoke run"
if bench/bench.py --smoke; then note "benchmark smoke run: completed"; else note "benchmark smoke run: FAILED"; status=1; fi

echo "=== durable copies (strace)"
if bench/copies.py --trace; then note "copies: fsync before each rename and each back-up deletion"; else note "copies: fsync order BROKEN"; status=1; fi

echo "=== summary$summary"
exit $status
