#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time from a copy of its seed corpus, in the tests' sandbox: the purge target
# deletes trees, and only its own /tmp and the work folder are writable there.
# Fails on any crash or sanitizer report.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz
work=$(mktemp -d "$(pwd)/build/fuzz/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
summary=""
for target in tail hive purge; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/$target/* "$work/$target/"
  log="$work/$target.log"
  if (cd "$work" && sh "$OLDPWD/tests/sandbox.sh" --writable "$work" "$work/scratch" \
        "$OLDPWD/build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" >"$log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    summary="$summary
  fuzz_$target: $runs executions in ${seconds} s, no finding"
  else
    tail -40 "$log"
    summary="$summary
  fuzz_$target: FINDING (see above)"
    status=1
  fi
done
echo "=== fuzz$summary"
exit $status
