# The steps of the test command and their outcomes; sourced by
# scripts/test-all.sh. Each step ends in one of three outcomes, each with a
# one-line reason:
#   passed        it ran and found nothing wrong;
#   failed        a fault in the program or its tests;
#   could not run a missing tool or package, or no sandbox to be had.
# A step's command says which by its exit status: 0 passed, 125 could not
# run (the sandbox's own status when it cannot be had; 127, a command not
# found, counts the same), anything else failed. Its reason is the last line
# it prints that starts with "=== ", else a line that names the tool or the
# sandbox missing, else its last line.
#
# steps_begin FILE     starts a summary, to be written to FILE (markdown)
# step NAME TOOLS COMMAND [ARGUMENT]...
#                      runs COMMAND unless a tool of TOOLS (one word each,
#                      "tool=package" to name the package) is missing; shows
#                      its output and records its outcome
# ctest_run ARGUMENT...
#                      a step's command: runs ctest, its reason the count of
#                      tests passed and skipped; could not run when a test
#                      found no sandbox
# steps_end            prints the summary, writes the file; its status is 1
#                      when any step failed or could not run

steps_begin() {
  steps_file=$1
  steps_lines=""
  steps_bad=0
  steps_log=$(mktemp)
  steps_start=$(date +%s)
}

steps_record() {  # name outcome reason seconds
  steps_lines="$steps_lines$1	$2	$3	$4
"
  case $2 in passed) ;; *) steps_bad=1 ;; esac
  echo "=== $1: $2: $3"
}

step() {
  name=$1
  tools=$2
  shift 2
  for tool in $tools; do
    command -v "${tool%%=*}" >/dev/null 2>&1 && continue
    case $tool in
      *=*) steps_record "$name" "could not run" "no ${tool%%=*}: install ${tool#*=}" 0 ;;
      *) steps_record "$name" "could not run" "no $tool: install it" 0 ;;
    esac
    return 0
  done
  echo "=== $name"
  start=$(date +%s)
  status=0
  # The output goes to the terminal as it comes and to the log for the reason.
  { "$@" 2>&1 && echo 0 >"$steps_log.status" || echo $? >"$steps_log.status"; } | tee "$steps_log"
  status=$(cat "$steps_log.status")
  seconds=$(($(date +%s) - start))
  reason=$(grep '^=== ' "$steps_log" | tail -1 | sed 's/^=== //')
  reason=${reason#"$name: "}  # a script that names itself
  missing=$(grep -E '^sandbox unavailable: |: not found$|: command not found$' "$steps_log" | tail -1)
  case $status in
    0) steps_record "$name" passed "${reason:-completed}" "$seconds" ;;
    125 | 127) steps_record "$name" "could not run" "${missing:-${reason:-status $status}}" "$seconds" ;;
    *)
      if [ -n "$missing" ] && [ -z "$reason" ]; then
        steps_record "$name" "could not run" "$missing" "$seconds"
      else
        [ -n "$reason" ] || reason=$(grep . "$steps_log" | tail -1)
        steps_record "$name" failed "${reason:-status $status} (status $status)" "$seconds"
      fi
      ;;
  esac
}

# The summary line of one ctest run; the skipped cases from ctest's own list
# natively, from GoogleTest's lines under Wine.
ctest_run() {  # ctest argument...
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log"
  result=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  cases=$(sed -n 's/^[0-9]*: \[==========\] \([0-9]*\) tests from .* ran.*/\1/p' "$log" | awk '{ s += $1 } END { if (NR) print s }')
  cases_skipped=$(sed -n 's/^[0-9]*: \[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | awk '{ s += $1 } END { if (NR) print s }')
  [ -n "$cases" ] && result="$result ($cases test cases inside them, ${cases_skipped:-0} skipped)"
  [ "$skipped" -gt 0 ] && result="$result, $skipped skipped"
  unavailable=$(grep -m1 '^\([0-9]*: \)\{0,1\}sandbox unavailable: ' "$log" | sed 's/^[0-9]*: //')
  rm -f "$log"
  if [ -n "$unavailable" ]; then
    echo "=== $unavailable"
    return 125
  fi
  echo "=== ${result:-no test ran}"
  case $result in 100%*) return 0 ;; esac
  return 1
}

steps_end() {
  rm -f "$steps_log" "$steps_log.status"
  verdict=passed
  [ "$steps_bad" -eq 0 ] || verdict=FAILED
  {
    echo "# Test summary"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')$(
      [ -z "$(git status --porcelain 2>/dev/null)" ] || echo ' with changes'), $(uname -m), $(nproc) CPUs," \
      "kernel $(uname -r): $verdict in $((($(date +%s) - steps_start + 30) / 60)) minutes"
    echo
    echo "| step | outcome | seconds | reason |"
    echo "|---|---|---|---|"
    printf '%s' "$steps_lines" | while IFS='	' read -r name outcome reason seconds; do
      echo "| $name | $outcome | $seconds | $(printf '%s' "$reason" | sed 's/|/\\|/g') |"
    done
  } >"$steps_file"
  echo "=== summary (also in $steps_file)"
  printf '%s' "$steps_lines" | while IFS='	' read -r name outcome reason seconds; do
    echo "  $name: $outcome: $reason"
  done
  echo "=== $verdict"
  return "$steps_bad"
}
