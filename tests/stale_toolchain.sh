#!/bin/sh
# A build tree made before an upgrade of the toolchain is rebuilt by the next
# build: a tree built, then the C library's start file Scrt1.o, or one of
# its headers, changed as an upgrade of libc6-dev changes it (other content,
# and the package's own file time, older than the tree's), then the same
# tree built again gives the program that a fresh tree gives, and not the
# one from before. The upgrade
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

# Each upgrade: a file of the toolchain and how its new content differs, in
# a way that reaches the program: a section of its own in the C library's
# start file; a top-level section in a C library header that our code
# includes.
upgrade() {  # case file
  case $1 in
    start-file) objcopy --add-section .velmora-upgrade="$scratch/note" "$2" "$scratch/changed" ;;
    header)
      cp "$2" "$scratch/changed"
      printf '%s\n' '__asm__(".pushsection .velmora-upgrade,\"\",@progbits\n.ascii \"upgraded\"\n.popsection");' \
        >>"$scratch/changed"
      ;;
  esac
}
echo "upgraded" >"$scratch/note"
passed=""
for case in start-file:"$(realpath "$(c++ -print-file-name=Scrt1.o)")" header:/usr/include/fcntl.h; do
  file=${case#*:}
  rm -rf "$scratch/old" "$scratch/new"
  build "$scratch/old" || { echo "=== stale toolchain: the first tree did not build"; exit 1; }
  cp "$scratch/old/velmora-maint" "$scratch/before"
  upgrade "${case%%:*}" "$file"
  touch -d 2020-01-01 "$scratch/changed"
  mount --bind "$scratch/changed" "$file" ||
    { echo "=== stale toolchain: could not run: cannot mount a changed $file"; exit 125; }
  if ! build "$scratch/old"; then
    fail "$file: the tree did not build again after the upgrade"
  elif ! build "$scratch/new"; then
    fail "$file: a fresh tree did not build after the upgrade"
  elif cmp -s "$scratch/before" "$scratch/new/velmora-maint"; then
    fail "$file: its upgrade changed nothing in the program: the case shows nothing"
  elif ! cmp -s "$scratch/old/velmora-maint" "$scratch/new/velmora-maint"; then
    fail "$file: the tree built before its upgrade kept its old program: it differs from a fresh tree's"
  else
    passed="$passed $file"
  fi
  umount "$file"
done
if [ $bad -eq 0 ]; then
  echo "=== stale toolchain: a tree built before a change (older time) of each of$passed rebuilt, as a fresh tree builds it"
else
  echo "=== stale toolchain: FAILED"
fi
exit $bad
