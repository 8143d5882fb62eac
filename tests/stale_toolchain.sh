#!/bin/sh
# A build tree made before an upgrade of the toolchain is rebuilt by the next
# build: a tree built, then the C library's start file Scrt1.o changed as an
# upgrade of libc6-dev changes it (other content, and the package's own file
# time, older than the tree's), then the same tree built again gives the
# program that a fresh tree gives, and not the one from before. The upgrade
# is a changed copy bind-mounted over the machine's file in a mount
# namespace of the test's own; run it in the sandbox (tests/sandbox.sh),
# whose scratch folder SCRATCH holds the trees.
# Usage: tests/stale_toolchain.sh SCRATCH
set -eu
cd "$(dirname "$0")/.."
scratch=$1
if [ "${VELMORA_STALE_INSIDE:-}" != 1 ]; then
  VELMORA_STALE_INSIDE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
bad=0
fail() {
  echo "FAILED: $1"
  bad=1
}
build() {  # tree
  cmake --preset linux -B "$1" -DVELMORA_TESTS=OFF >/dev/null &&
    cmake --build "$1" --target velmora-maint >/dev/null
}

build "$scratch/old" || { echo "=== stale toolchain: the first tree did not build"; exit 1; }
cp "$scratch/old/velmora-maint" "$scratch/before"

start=$(realpath "$(c++ -print-file-name=Scrt1.o)")
echo "upgraded" >"$scratch/note"
objcopy --add-section .velmora-upgrade="$scratch/note" "$start" "$scratch/Scrt1.o"
touch -d 2020-01-01 "$scratch/Scrt1.o"
mount --bind "$scratch/Scrt1.o" "$start" ||
  { echo "=== stale toolchain: could not run: cannot mount a changed $start"; exit 125; }

build "$scratch/old" || fail "the tree did not build again after the upgrade"
build "$scratch/new" || fail "a fresh tree did not build after the upgrade"
cmp -s "$scratch/before" "$scratch/new/velmora-maint" &&
  fail "the upgrade of $start changed nothing in the program: the case shows nothing"
cmp -s "$scratch/old/velmora-maint" "$scratch/new/velmora-maint" ||
  fail "the tree built before the upgrade kept its old program: it differs from a fresh tree's"
if [ $bad -eq 0 ]; then
  echo "=== stale toolchain: a tree built before a changed $start (older time) relinked, as a fresh tree builds it"
else
  echo "=== stale toolchain: FAILED"
fi
exit $bad
