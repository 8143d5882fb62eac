#!/bin/sh
# Runs clang-tidy (bugprone, clang-analyzer) on the system's code as the linux
# preset builds it. Fails on any finding.
set -eu
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
files=$(git ls-files 'src/*.cpp' | grep -v '^src/platform/windows/' | grep -v 'entry_windows.cpp')
out=$(clang-tidy -p build/linux --quiet \
  --checks='-*,bugprone-*,clang-analyzer-*,-bugprone-easily-swappable-parameters' \
  $files 2>/dev/null || true)
count=$(printf '%s\n' "$out" | grep -c 'warning:' || true)
printf '%s\n' "$out" | grep -A3 'warning:' || true
echo "=== clang-tidy: $count findings in $(echo $files | wc -w) files"
[ "$count" -eq 0 ]
