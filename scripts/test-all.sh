#!/bin/sh
# Builds every preset and runs its tests: natively, under AddressSanitizer and
# UBSan, the Windows 64-bit build under Wine, and the Windows 32-bit build
# checked without running. Prints one line per preset at the end.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

summary=""
status=0
for preset in linux linux-asan windows-x64 windows-x86; do
  echo "=== $preset"
  if cmake --workflow --preset "$preset"; then
    summary="$summary
  $preset: passed"
  else
    summary="$summary
  $preset: FAILED"
    status=1
  fi
done

echo "=== format"
unformatted=$(clang-format --dry-run $(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp') 2>&1 | grep -c warning || true)
if [ "$unformatted" -eq 0 ]; then
  summary="$summary
  clang-format: clean"
else
  summary="$summary
  clang-format: $unformatted findings"
  status=1
fi

echo "=== summary$summary"
exit $status
