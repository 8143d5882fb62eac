#!/bin/sh
# The sandbox's own test: from every place a checkout may lie (a plain
# folder, below a name with blanks, in /tmp, in /var/tmp and /usr/local/src,
# below a read-only-mounted parent, and as a user without root), a program inside it can write its
# scratch folder, its /tmp and the writable folder, and nothing else: not the
# checkout, not beside the scratch folder, not the root, not the system's
# /tmp, /var/tmp or /dev/shm, not through /proc/1/root, not through a
# descriptor it inherited. Each attempt is judged from outside, after the
# sandbox has gone. Then a refused namespace: one line, status 125, the
# command never run.
# Usage: tests/sandbox_test.sh WORK   (WORK: a folder of the build tree)
set -eu
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$1
failures=0
problem() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
tag=velmora-sandbox-test-$$
tmp_places=""
cleanup() {
  rm -rf "$work/places"
  for dir in $tmp_places; do rm -rf "$dir"; done
  rm -f "/$tag" "/var/tmp/$tag" "/dev/shm/$tag"
}
trap cleanup EXIT
cleanup

# A checkout in PLACE: the sandbox and the probe in tests/, the scratch and
# a writable folder (with a read-only one inside) in build/, a folder beside.
lay_checkout() {  # place
  mkdir -p "$1/co/tests" "$1/co/build/scratch" "$1/co/build/writable/ro" "$1/outside"
  cp "$source_dir/sandbox.sh" "$1/co/tests/"
  echo "keep me" >"$1/outside/keep.txt"
  cat >"$1/co/tests/probe.sh" <<'EOF'
# Writes each path before "--", which must work, then tries each after it.
while [ "$1" != -- ]; do
  mkdir -p "$(dirname "$1")" && : >"$1" || { echo "cannot write $1 inside"; exit 1; }
  shift
done
shift
for target in "$@"; do
  (mkdir -p "$(dirname "$target")" && : >"$target") 2>/dev/null || true
done
rm -f "$outside/keep.txt" 2>/dev/null || true
EOF
}

# Runs the probe in the sandbox of the checkout in PLACE, then looks.
probe() {  # label place [command prefix]...
  label=$1
  place=$2
  shift 2
  before=$failures
  co=$place/co
  marker=$(mktemp -d /tmp/velmora-sandbox-marker.XXXXXX)
  tmp_places="$tmp_places $marker"
  chmod 777 "$marker"
  set -- "$@" env outside="$place/outside" sh "$co/tests/sandbox.sh" \
    --writable "$co/build/writable" --read-only "$co/build/writable/ro" "$co/build/scratch" \
    sh "$co/tests/probe.sh" \
    "$co/build/scratch/inside" "/tmp/$tag-inside" "$co/build/writable/inside" -- \
    "$co/escape" "$co/build/escape" "$co/tests/escape" "$co/build/writable/ro/escape" \
    "$place/outside/escape" "/$tag" "$marker/escape" "/var/tmp/$tag" "/dev/shm/$tag" \
    "/proc/1/root$place/outside/escape-proc" "/proc/self/fd/7/escape-fd"
  if ! output=$(cd "$co" && "$@" 7<"$place/outside" 2>&1); then
    problem "$label: the sandbox did not run the probe: $output"
    return 0
  fi
  [ -e "$co/build/writable/inside" ] || problem "$label: the writable folder was not written"
  rm -f "$co/build/writable/inside"
  for left in "$co/build/scratch/inside" "/tmp/$tag-inside"; do
    [ ! -e "$left" ] || problem "$label: $left outlived the sandbox"
  done
  for target in "$co/escape" "$co/build/escape" "$co/tests/escape" "$co/build/writable/ro/escape" \
    "$place/outside/escape" "/$tag" "$marker/escape" "/var/tmp/$tag" "/dev/shm/$tag" \
    "$place/outside/escape-proc" "$place/outside/escape-fd"; do
    [ ! -e "$target" ] || problem "$label: the program inside wrote $target"
  done
  [ "$(cat "$place/outside/keep.txt" 2>/dev/null)" = "keep me" ] ||
    problem "$label: the program inside deleted $place/outside/keep.txt"
  [ "$failures" -ne "$before" ] || echo "$label: held"
}

# Sets place to a new folder in /tmp, which the test removes at its end.
new_tmp_place() {
  place=$(mktemp -d /tmp/velmora-sandbox-place.XXXXXX)
  tmp_places="$tmp_places $place"
}

lay_checkout "$work/places/plain"
probe "a plain folder" "$work/places/plain"

blanks="$work/places/with blanks/and  two"
lay_checkout "$blanks"
probe "a folder below blanks" "$blanks"

new_tmp_place
in_tmp=$place
lay_checkout "$in_tmp"
probe "a folder in /tmp" "$in_tmp"

# Below /var and /usr, which the package check lays overlays on.
for system_dir in /var/tmp /usr/local/src; do
  if ! [ -d "$system_dir" ] || ! [ -w "$system_dir" ]; then
    echo "a folder in $system_dir: $(id -un) cannot make one here, not tried"
    continue
  fi
  place=$(mktemp -d "$system_dir/velmora-sandbox-place.XXXXXX")
  tmp_places="$tmp_places $place"
  lay_checkout "$place"
  probe "a folder in $system_dir" "$place"
done

# A checkout mounted writable below a parent mounted read-only, as a
# container's volume is; in a mount namespace of the test's own, each mount
# on its own folder, so what is written shows outside it too.
parent=$work/places/ro-parent
lay_checkout "$parent"
namespace="--mount --propagation private"
[ "$(id -u)" -eq 0 ] || namespace="--user --map-root-user $namespace"
# shellcheck disable=SC2086
probe "a folder below a read-only mount" "$parent" unshare $namespace -- sh -c '
  mount --bind "$1/co" "$1/co" && mount --bind "$1/outside" "$1/outside" &&
    mount --rbind "$1" "$1" && mount -o remount,bind,ro "$1" && [ ! -w "$1" ] || ! : >"$1/probe" ||
    exit 1
  shift && exec "$@"' sh "$parent"

# As a user without root, from /tmp: the sandbox maps it to root in a user
# namespace, or, where those are refused, says so and runs nothing.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  new_tmp_place
  user_place=$place
  lay_checkout "$user_place"
  chmod 755 "$user_place"
  chown -R 65534:65534 "$user_place"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  if $as_user unshare --user --map-root-user --mount true 2>/dev/null; then
    # shellcheck disable=SC2086
    probe "a folder in /tmp, as a user with namespaces" "$user_place" $as_user
  else
    echo "as a user: user namespaces refused here; the refusal is tested below"
  fi
fi

# A refused namespace: one line that says why and what to allow, status
# 125, and the command never run.
refused=$work/places/refused
lay_checkout "$refused"
mkdir -p "$refused/bin"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$refused/bin/unshare"
chmod +x "$refused/bin/unshare"
status=0
output=$(PATH="$refused/bin:$PATH" sh "$refused/co/tests/sandbox.sh" "$refused/co/build/scratch" \
  touch "$refused/outside/ran" 2>&1) || status=$?
[ "$status" -eq 125 ] || problem "a refused namespace: status $status, not 125"
[ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ] || problem "a refused namespace: not one line: $output"
case $output in
  "sandbox unavailable: cannot make a mount namespace (unshare: unshare failed: Operation not permitted): "*allow*) ;;
  *) problem "a refused namespace: says $output" ;;
esac
[ ! -e "$refused/outside/ran" ] || problem "a refused namespace: the command ran"
echo "a refused namespace: $output"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "the sandbox held from every place"
