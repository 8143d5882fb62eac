#!/bin/sh
# Runs one command in a throwaway sandbox: a mount namespace of its own in
# which every file system is read-only, except a fresh tmpfs on the scratch
# folder, an empty tmpfs on /tmp and the folders named with --writable. A
# faulty purge can then delete nothing beyond the scratch folder, and what it
# leaves there vanishes with the namespace. A sentinel in the scratch
# folder's top, beside the tests' own folders, tells whether the command
# reached out of them.
#
# /tmp is empty because GoogleTest's death tests write there, and because a
# Wine client must find no server from outside the sandbox (a Wine server
# deletes files on its clients' behalf), so it starts its own inside. A
# checkout, writable folder or root that lies in the system's /tmp is put
# back at its own path inside the new one (read-only unless writable), from
# a descriptor held on the system's /tmp; that descriptor is closed before
# the command runs, so nothing else of the system's /tmp can be reached.
#
# A runaway descent holds a descriptor per level: a limit of 1024 of them
# bounds its depth, and with it its memory, until the timeout ends it.
#
# Usage: sandbox.sh [OPTION]... SCRATCH COMMAND [ARGUMENT]...
#   --writable DIR       stays writable (the Wine prefix, a fuzzer's corpus)
#   --read-only DIR      is made read-only again inside a writable folder
#   --address-space MIB  limits each process's address space (not for
#                        AddressSanitizer builds, whose shadow memory is huge)
#   --scratch-size MIB   the scratch tmpfs's size (default 512)
#   --root DIR           runs the command with DIR's /usr and /etc in place of
#                        the system's (the second Wine, scripts/wine-root.sh)
#
# As root the namespace is a plain mount and process namespace, so mounts
# and setpriv work as outside it; otherwise a user namespace maps the caller
# to root.
# Without a namespace the command does not run: a destructive test never
# runs unconfined. Whenever the sandbox cannot be had, it prints one line
# "sandbox unavailable: ..." saying why and exits with status 125 (a test
# that fails in it is told by any other status, and the sentinel's loss by
# a line "sandbox: ...").
set -eu

fail() {
  echo "sandbox unavailable: $*" >&2
  exit 125
}

if [ "${VELMORA_SANDBOX_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || fail "no unshare: install util-linux"
  if [ "$(id -u)" -eq 0 ]; then
    namespace="--mount --propagation private"
  else
    namespace="--user --map-root-user --mount --propagation private"
  fi
  # A process namespace too, with its own /proc: no process outside can be
  # seen, nor a mount namespace reached through its /proc/PID/root; and when
  # the sandbox ends, whatever it started ends with it.
  namespace="$namespace --pid --fork --kill-child --mount-proc"
  # A namespace refused is told apart from a command that fails in one.
  # shellcheck disable=SC2086
  if ! why=$(unshare $namespace -- true 2>&1); then
    why="cannot make a mount namespace ($(echo "$why" | head -1))"
    if [ "$(id -u)" -eq 0 ]; then
      fail "$why: root here may not; in a container, allow it CAP_SYS_ADMIN and the" \
        "unshare and mount calls (docker run --privileged)"
    fi
    fail "$why: run as root, or allow unprivileged user namespaces" \
      "(sysctl kernel.unprivileged_userns_clone=1; on Ubuntu also" \
      "kernel.apparmor_restrict_unprivileged_userns=0)"
  fi
  # unshare ignores SIGTERM and SIGINT while it waits, and the namespace's
  # first process ignores what it has no handler for: a timeout's signal
  # ends the sandbox here, killing unshare, whose end kills everything in
  # the namespace (--kill-child). The command keeps this standard input.
  exec 3<&0
  # shellcheck disable=SC2086
  VELMORA_SANDBOX_INSIDE=1 unshare $namespace -- /bin/sh "$0" "$@" 0<&3 3<&- &
  exec 3<&-
  sandbox=$!
  trap 'kill -KILL "$sandbox" 2>/dev/null; exit 143' TERM INT HUP
  status=0
  wait "$sandbox" || status=$?
  exit "$status"
fi
unset VELMORA_SANDBOX_INSIDE

# Folders are kept one a line: a name may hold blanks, never a line feed.
writable=""
readonly_dirs=""
address_space=""
scratch_size=512
root=""
while [ $# -gt 0 ]; do
  case "$1" in
    --writable | --read-only | --address-space | --scratch-size | --root)
      [ $# -ge 2 ] || fail "$1 wants a value" ;;
    *) break ;;
  esac
  case "$1" in
    --writable) writable="$writable$2
" ;;
    --read-only) readonly_dirs="$readonly_dirs$2
" ;;
    --address-space) address_space=$2 ;;
    --scratch-size) scratch_size=$2 ;;
    --root) root=$2 ;;
  esac
  shift 2
done
[ $# -ge 2 ] || { echo "usage: sandbox.sh [option]... SCRATCH COMMAND [ARGUMENT]..." >&2; exit 2; }
scratch=$1
shift

# Each folder by its absolute path with no link in it: mount points and the
# system's /tmp are found by their text.
absolute() {
  (cd -- "$1" 2>/dev/null && pwd -P) || fail "no folder $1"
}
absolute_lines() {
  while IFS= read -r dir; do
    [ -z "$dir" ] || absolute "$dir"
  done <<EOF
$1
EOF
}
mkdir -p -- "$scratch" 2>/dev/null || [ -d "$scratch" ] || fail "cannot make the scratch folder $scratch"
scratch=$(absolute "$scratch") || exit 125
checkout=$(absolute "$(dirname -- "$0")/..") || exit 125
writable=$(absolute_lines "$writable") || exit 125
readonly_dirs=$(absolute_lines "$readonly_dirs") || exit 125
case "$scratch" in / | /tmp) fail "the scratch folder cannot be $scratch" ;; esac
if [ -n "$root" ]; then
  root=$(absolute "$root") || exit 125
  [ -x "$root/usr/lib/wine/wineserver" ] || fail "$root holds no Wine: make it with scripts/wine-root.sh"
  for dir in /bin /lib /sbin; do
    [ -L "$dir" ] || fail "--root needs a system whose $dir is a link into /usr"
  done
fi

here=$(pwd -P)

# The system's /tmp, held open, so that what lies in it can be put back once
# the new /tmp hides it.
exec 3</tmp

# Every writable mount of the namespace turns read-only. The mount points in
# mountinfo escape blanks, tabs, line feeds and backslashes as octal; one
# that cannot be read back so fails its remount, and the sandbox with it.
while read -r options point; do
  case ",$options," in *,rw,*) ;; *) continue ;; esac
  point=$(printf '%s' "$point" | sed 's/\\040/ /g; s/\\011/	/g; s/\\134/\\/g')
  mount -o remount,bind,ro -- "$point" 2>/dev/null || fail "cannot make $point read-only"
done <<EOF
$(sed -n 's/^[^ ]* [^ ]* [^ ]* [^ ]* \([^ ]*\) \([^ ]*\).*/\2 \1/p' /proc/self/mountinfo)
EOF

mount -t tmpfs -o size=64m,mode=1777 velmora-tmp /tmp || fail "cannot mount a tmpfs on /tmp"

# A folder of the system's /tmp comes back at its own path, read-only, from
# the descriptor held (its path text names the new /tmp's now). One inside
# a folder already back is there with it.
restore() {
  case "$1" in /tmp/*) ;; *) return 0 ;; esac
  [ ! -d "$1" ] || return 0
  mkdir -p -- "$1" 2>/dev/null &&
    mount --no-canonicalize --bind -- "/proc/self/fd/3/${1#/tmp/}" "$1" 2>/dev/null &&
    mount -o remount,bind,ro -- "$1" 2>/dev/null || fail "cannot put $1 back in the sandbox's /tmp"
}
restore "$checkout"
[ -z "$root" ] || restore "$root"
while IFS= read -r dir; do
  [ -z "$dir" ] || restore "$dir"
done <<EOF
$writable
EOF

while IFS= read -r dir; do
  [ -n "$dir" ] || continue
  mount --bind -- "$dir" "$dir" 2>/dev/null && mount -o remount,bind,rw -- "$dir" 2>/dev/null ||
    fail "cannot make $dir writable"
done <<EOF
$writable
EOF
while IFS= read -r dir; do
  [ -n "$dir" ] && [ -d "$dir" ] || continue
  mount --bind -- "$dir" "$dir" 2>/dev/null && mount -o remount,bind,ro -- "$dir" 2>/dev/null ||
    fail "cannot make $dir read-only"
done <<EOF
$readonly_dirs
EOF

# Last of the folders, as the writable folders may hold it; in the sandbox's
# /tmp, its folder is made there.
mkdir -p -- "$scratch" 2>/dev/null || true
mount -t tmpfs -o "size=${scratch_size}m,nr_inodes=400000,mode=0755" velmora-scratch "$scratch" 2>/dev/null ||
  fail "cannot mount a tmpfs on the scratch folder $scratch"

# The sandbox must hold: no file can be made in the root, in the checkout,
# beside the scratch folder (unless that is a writable folder or lies in the
# sandbox's own /tmp) nor in the system's /tmp.
parent=$(dirname -- "$scratch")
for dir in / "$checkout" "$parent" /proc/self/fd/3; do
  if [ "$dir" = "$parent" ]; then
    [ "$(findmnt -n -o TARGET -T "$parent")" != /tmp ] || continue
    if printf '%s\n' "$writable" | grep -qxF -- "$parent"; then continue; fi
  fi
  probe=$dir/.velmora-sandbox-probe
  if (: >"$probe") 2>/dev/null; then
    rm -f -- "$probe"
    fail "$dir is still writable"
  fi
done
exec 3<&-
# The working folder by its path again: the one held may be the system's /tmp's.
cd -- "$here" 2>/dev/null || fail "the working folder $here is not in the sandbox"

# The second system goes in last: the mounts above used the system's tools.
if [ -n "$root" ]; then
  for dir in usr etc; do
    mount --bind -- "$root/$dir" "/$dir" 2>/dev/null && mount -o remount,bind,ro -- "/$dir" 2>/dev/null ||
      fail "cannot put $root/$dir in place of /$dir"
  done
fi

ulimit -n 1024
[ -z "$address_space" ] || ulimit -v $((address_space * 1024))

mkdir "$scratch/.sentinel"
echo "keep me" >"$scratch/.sentinel/keep.txt"
# The command inherits no descriptor but the three standard ones: one held
# on a folder outside would reach that folder's own, writable mount.
status=0
perl -MPOSIX -e 'POSIX::close($_) for 3 .. 1023;
  exec { $ARGV[0] } @ARGV or do { print STDERR "sandbox: cannot run $ARGV[0]: $!\n"; exit 127 }' -- "$@" ||
  status=$?
if [ "$(cat "$scratch/.sentinel/keep.txt" 2>/dev/null)" != "keep me" ]; then
  echo "sandbox: the sentinel beside the tests' folders was removed" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
