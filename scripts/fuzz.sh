#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time from a copy of its seed corpus, in the tests' sandbox: the purge target
# deletes trees, and only its own /tmp and the work folder are writable there.
# Prints one line a target: its executions, a FINDING (a crash or sanitizer
# report, its log shown above), or why it could not run (no sandbox: the
# fuzzer never ran, so nothing was found). Exits 0 when every target ran
# without a finding, 125 when one could not run and none found anything,
# else 1.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target]...
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -eq 0 ] || shift
[ $# -gt 0 ] || set -- tail hive purge
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz
work=$(mktemp -d "$(pwd)/build/fuzz/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
summary=""
for target in "$@"; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/$target/* "$work/$target/"
  log="$work/$target.log"
  result=0
  (cd "$work" && sh "$OLDPWD/tests/sandbox.sh" --writable "$work" "$work/scratch" \
    "$OLDPWD/build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" >"$log" 2>&1) || result=$?
  unavailable=$(grep -m1 '^sandbox unavailable: ' "$log" || true)
  if [ "$result" -eq 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    line="fuzz_$target: $runs executions in ${seconds} s, no finding"
  elif [ "$result" -eq 125 ] && [ -n "$unavailable" ]; then
    line="fuzz_$target: could not run: $unavailable"
    [ "$status" -eq 1 ] || status=125
  else
    tail -40 "$log"
    # The input that found it outlives the work folder.
    artifact=$(ls "$work/$target-"* 2>/dev/null | head -1 || true)
    if [ -n "$artifact" ]; then
      cp "$artifact" build/fuzz/
      artifact=build/fuzz/$(basename "$artifact")
    fi
    line="fuzz_$target: FINDING (status $result${artifact:+, input saved as $artifact}; log above)"
    status=1
  fi
  summary="$summary
  $line"
  echo "=== $line"
done
[ $# -eq 1 ] || echo "=== fuzz$summary"
exit $status
