#!/bin/sh
# Builds every preset and runs its tests: natively, under AddressSanitizer and
# UBSan, and both Windows builds under two Wines (the system's, and Debian
# 13's in the root that scripts/wine-root.sh makes; the 32-bit build through
# each one's wine32); then the sample game's NSIS installer around each
# Windows build and its Windows Installer package around the 64-bit one,
# under Wine, the packages (made, checked, the .deb installed
# into a throwaway root and removed; the shipped files judged by lintian,
# hardening-check, two builds in fresh trees, signing and a stale
# toolchain), the format check, clang-tidy, the fuzzers for a bounded time,
# and the benchmarks once on small trees. All that runs the program runs in
# the sandbox (tests/sandbox.sh).
#
# Each step passes, fails (a fault in the program or its tests) or could not
# run (a missing tool or package, no sandbox), with its reason on one line
# (scripts/steps.sh). Prints the summary and writes it to build/summary.md;
# fails unless every step passed. Where no sandbox can be had, it says why
# and runs nothing else.
# Usage: scripts/test-all.sh [fuzz seconds per target, default 60]
set -u
cd "$(dirname "$0")/.."
. scripts/steps.sh
fuzz_seconds=${1:-60}
mkdir -p build
steps_begin build/summary.md

deps() {
  if scripts/install-deps.sh; then
    echo "=== the packages are installed"
    return 0
  fi
  echo "=== missing packages: install them as root with scripts/install-deps.sh"
  return 125
}

sandbox_check() {
  sh tests/sandbox.sh build/sandbox-check true || return 125
  echo "=== $(id -un) can make the tests' sandbox"
}

preset_tests() {  # preset [ctest argument]...
  cmake --preset "$1" && cmake --build --preset "$1" || { echo "=== did not build"; return 1; }
  ctest_run --preset "$@"
}

wine10_tests() {  # preset
  [ -x "$wine10_root/usr/lib/wine/wineserver" ] || {
    echo "=== no Wine 10 root at $wine10_root: make it as root with scripts/wine-root.sh"
    return 125
  }
  ctest_run --preset "$1" -L wine10
}

# The rows of the fault table and the fault tests beside it, as each build's
# scenario suite lists them (in the sandbox, as all that runs a test).
list_tests() {  # build filter
  program=$(pwd)/build/$1/tests/velmora_scenario_tests
  case $1 in
    windows-*)
      sh tests/sandbox.sh --writable "build/$1/wineprefix" "build/$1/scratch" \
        env WINEPREFIX="$(pwd)/build/$1/wineprefix" WINEDEBUG=-all /usr/lib/wine/wine64 "$program.exe" \
        --gtest_list_tests --gtest_filter="$2" ;;
    *) sh tests/sandbox.sh "build/$1/scratch" "$program" --gtest_list_tests --gtest_filter="$2" ;;
  esac 2>/dev/null | grep -c '^  '
}
fault_table() {
  figures=""
  for build in linux windows-x64 windows-x86; do
    rows=$(list_tests "$build" 'Table/Faults.*')
    tests=$(list_tests "$build" 'FaultFixture.*')
    [ "$rows" -gt 0 ] && [ "$tests" -gt 0 ] || { echo "=== $build lists no fault table"; return 1; }
    figures="$figures, $build $rows and $tests"
  done
  echo "=== rows in the fault table and fault tests beside it:${figures#,}"
}

installer() {  # arch
  mkdir -p "build/windows-$1/installer"
  sh tests/sandbox.sh --writable "build/windows-$1/installer" "build/windows-$1/scratch" \
    scripts/check-installer.sh "$1"
}

wix() {
  mkdir -p build/windows-x64/wix
  sh tests/sandbox.sh --writable build/windows-x64/wix build/windows-x64/scratch scripts/check-wix.sh
}

packages() {
  scripts/package.sh || { echo "=== the packages were not made"; return 1; }
  scripts/check-packages.sh
}

format_check() {
  findings=$(find src tests -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run 2>&1 | grep -c warning)
  [ "$findings" -eq 0 ] && echo "=== clean" && return 0
  echo "=== $findings findings"
  return 1
}

wine_version() {  # dpkg admin folder
  dpkg-query --admindir="$1" -W -f='${Version}' wine64 2>/dev/null | sed 's/~.*//'
}

step "packages installed" "" deps
step "sandbox" "" sandbox_check
if [ "$steps_bad" -ne 0 ]; then
  steps_end
  exit 1
fi
wine10_root=$(scripts/wine-root.sh --print)
wine8="Wine $(wine_version /var/lib/dpkg) (Debian 12)"
wine10="Wine $(wine_version "$wine10_root/var/lib/dpkg") (Debian 13)"
[ "$wine10" != "Wine  (Debian 13)" ] || wine10="Wine 10 (Debian 13)"

step linux "" preset_tests linux
step linux-asan "" preset_tests linux-asan
for preset in windows-x64 windows-x86; do
  step "$preset, $wine8" "/usr/lib/wine/wine64=wine64" preset_tests "$preset" -LE wine10
  step "$preset, $wine10" "" wine10_tests "$preset"
done
step "fault table" "" fault_table
for arch in x86 x64; do
  step "installer windows-$arch" "makensis=nsis" installer "$arch"
done
step "installer WiX (windows-x64)" "wixl msibuild=msitools msiinfo=msitools" wix
step packages "dpkg-deb=dpkg" packages
step "shipped files" "lintian hardening-check=devscripts osslsigncode" scripts/check-shipped-files.sh
step clang-format "clang-format" format_check
step clang-tidy "clang-tidy" scripts/tidy.sh
for target in tail hive purge; do
  step "fuzz_$target" "clang++=clang" scripts/fuzz.sh "$fuzz_seconds" "$target"
done
step "benchmark smoke run" "strace /usr/bin/time=time" bench/bench.py --smoke
step "durable copies (strace)" "strace" bench/copies.py --trace

steps_end
