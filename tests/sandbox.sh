#!/bin/sh
# Runs one test command in a throwaway sandbox: a mount namespace of its own
# in which every file system is read-only, except a fresh tmpfs on the
# scratch folder and the folders named with --writable. A faulty purge can
# then delete nothing beyond the scratch folder, and what it leaves there
# vanishes with the namespace. A sentinel in the scratch folder's top, beside
# the tests' own folders, tells whether the command reached out of them.
#
# /tmp is an empty tmpfs of its own too: GoogleTest's death tests write
# there, and a Wine client finds no server from outside the sandbox (a Wine
# server deletes files on its clients' behalf), so it starts its own inside.
#
# A runaway descent holds a descriptor per level: a limit of 1024 of them
# bounds its depth, and with it its memory, until the test's timeout ends it.
#
# Usage: sandbox.sh [OPTION]... SCRATCH COMMAND [ARGUMENT]...
#   --writable DIR       stays writable (the Wine prefix)
#   --read-only DIR      is made read-only again inside a writable folder
#   --address-space MIB  limits each process's address space (not for
#                        AddressSanitizer builds, whose shadow memory is huge)
#
# As root the namespace is a plain mount namespace, so mounts and setpriv
# work as outside it; otherwise a user namespace maps the caller to root.
# Without a namespace the command does not run: a destructive test never
# runs unconfined.
set -eu

if [ "${VELMORA_SANDBOX_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    VELMORA_SANDBOX_INSIDE=1 exec unshare --mount --propagation private -- /bin/sh "$0" "$@"
  fi
  VELMORA_SANDBOX_INSIDE=1 exec unshare --user --map-root-user --mount --propagation private \
    -- /bin/sh "$0" "$@"
fi
unset VELMORA_SANDBOX_INSIDE

writable=""
readonly_dirs=""
address_space=""
while [ $# -gt 0 ]; do
  case "$1" in
    --writable) writable="$writable
$2"; shift 2 ;;
    --read-only) readonly_dirs="$readonly_dirs
$2"; shift 2 ;;
    --address-space) address_space=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: sandbox.sh [options] SCRATCH COMMAND..." >&2; exit 2; }
scratch=$1
shift

fail() {
  echo "sandbox: $*" >&2
  exit 125
}

# The sandbox's own /tmp would hide a folder that lies in the system's.
printf '%s\n' "$scratch" "$writable" | while read -r dir; do
  case "$dir" in /tmp | /tmp/*) fail "$dir lies in /tmp, which the sandbox replaces" ;; esac
done
mkdir -p -- "$scratch" 2>/dev/null || [ -d "$scratch" ] || fail "no scratch folder $scratch"

# Every writable mount of the namespace turns read-only. The mount points in
# mountinfo escape blanks, tabs and backslashes as octal; one that cannot be
# read back so fails its remount, and the sandbox with it.
sed -n 's/^[^ ]* [^ ]* [^ ]* [^ ]* \([^ ]*\) \([^ ]*\).*/\2 \1/p' /proc/self/mountinfo |
  while read -r options point; do
    case ",$options," in *,rw,*) ;; *) continue ;; esac
    point=$(printf '%s' "$point" | sed 's/\\040/ /g; s/\\011/	/g; s/\\134/\\/g')
    mount -o remount,bind,ro -- "$point" 2>/dev/null || fail "cannot make $point read-only"
  done

mount -t tmpfs -o size=64m,mode=1777 velmora-tmp /tmp || fail "cannot mount /tmp"
echo "$writable" | while read -r dir; do
  [ -n "$dir" ] || continue
  [ -d "$dir" ] || fail "no folder $dir"
  mount --bind -- "$dir" "$dir" && mount -o remount,bind,rw -- "$dir" ||
    fail "cannot make $dir writable"
done
echo "$readonly_dirs" | while read -r dir; do
  [ -n "$dir" ] || continue
  [ -d "$dir" ] || continue
  mount --bind -- "$dir" "$dir" && mount -o remount,bind,ro -- "$dir" ||
    fail "cannot make $dir read-only"
done

# Last, as the writable folders may hold it.
mount -t tmpfs -o size=512m,nr_inodes=200000,mode=0755 velmora-scratch "$scratch" ||
  fail "cannot mount the scratch folder"

# The sandbox must hold: no file can be made beside the scratch folder (unless
# that is a writable folder) nor in the root.
parent=$(dirname -- "$scratch")
for dir in / "$parent"; do
  if [ "$dir" = "$parent" ] && echo "$writable" | grep -qxF -- "$parent"; then
    continue
  fi
  probe=$dir/.velmora-sandbox-probe
  if (: >"$probe") 2>/dev/null; then
    rm -f -- "$probe"
    fail "$dir is still writable"
  fi
done

ulimit -n 1024
[ -z "$address_space" ] || ulimit -v $((address_space * 1024))

mkdir "$scratch/.sentinel"
echo "keep me" >"$scratch/.sentinel/keep.txt"
status=0
"$@" || status=$?
if [ "$(cat "$scratch/.sentinel/keep.txt" 2>/dev/null)" != "keep me" ]; then
  echo "sandbox: the sentinel beside the tests' folders was removed" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
