# quiet_tests TREE LOG COMMAND...: runs a ctest command with its whole
# output kept in LOG and, on standard output, what a person wants of it:
# while it runs, how many tests of how many have ended (one line rewritten
# in place on a terminal, nothing elsewhere); then one line with the count
# and the time. When tests fail, each failed test's own output in full, the
# list ctest closes with, and where LOG is; the command's status is
# returned. ctest's lines are the ones --output-on-failure prints: a
# status line per test ("12/679 Test  #40: Name ....***Failed  0.20 sec"),
# a failed test's output after its status line, and the closing summary.
# Sourced by test.sh.
quiet_tests() {
  local tree=$1 log=$2 status started=$SECONDS
  shift 2
  set +e
  "$@" >"$log" 2>&1 &
  local runner=$!
  if [[ -t 1 ]]; then
    # The count, read off the log as it grows.
    local done_count total
    while kill -0 "$runner" 2>/dev/null; do
      read -r done_count total < <(sed -nE 's#^ *([0-9]+)/([0-9]+) Test +\#.*#\1 \2#p' "$log" | tail -n 1)
      [[ -n ${total:-} ]] && printf '\r\033[Ktesting in %s/ ... %s of %s' "$tree" "$done_count" "$total"
      sleep 1
    done
    printf '\r\033[K'
  fi
  wait "$runner"
  status=$?
  set -e
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  if ((status == 0)); then
    echo "${summary:-tests passed} in $tree/, in $((SECONDS - started)) s"
    return 0
  fi
  # Each failed test from its status line to the next test's, then the
  # summary and the list of failures.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#/ { showing = ($0 !~ /Passed/) }
    /^[0-9]+% tests passed/ { showing = 1 }
    showing { print }
  ' "$log" >&2
  echo "${summary:-the tests did not run} in $tree/; the whole output is in $log" >&2
  return "$status"
}
