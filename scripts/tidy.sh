#!/bin/sh
# Runs clang-tidy (bugprone, clang-analyzer) on the system's code: the POSIX
# files as the linux preset builds them, the Windows files as the
# windows-x64 preset does (clang told the MinGW-w64 target and headers).
# Fails on any finding.
set -eu
cd "$(dirname "$0")/.."
checks='-*,bugprone-*,clang-analyzer-*,-bugprone-easily-swappable-parameters'
cmake --preset linux >/dev/null
posix=$(find src -name '*.cpp' | sort | grep -v '^src/platform/windows/' | grep -v 'entry_windows.cpp')
out=$(clang-tidy -p build/linux --quiet --checks="$checks" $posix 2>/dev/null || true)
windows=$(find src/platform/windows src/run/entry_windows.cpp -name '*.cpp' | sort)
cmake --preset windows-x64 >/dev/null
gcc=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix | head -1)
out="$out
$(clang-tidy -p build/windows-x64 --quiet --checks="$checks" \
  --extra-arg=--target=x86_64-w64-mingw32 \
  --extra-arg=-isystem"$gcc/include/c++" \
  --extra-arg=-isystem"$gcc/include/c++/x86_64-w64-mingw32" \
  --extra-arg=-isystem/usr/x86_64-w64-mingw32/include \
  $windows 2>/dev/null || true)"
count=$(printf '%s\n' "$out" | grep -c -E 'warning:|error:' || true)
printf '%s\n' "$out" | grep -A3 -E 'warning:|error:' || true
echo "=== clang-tidy: $count findings in $(echo $posix $windows | wc -w) files"
[ "$count" -eq 0 ]
