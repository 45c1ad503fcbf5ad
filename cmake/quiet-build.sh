# quiet_build FRESH TREE COMMAND...: runs a build command with its output
# kept in a log and what it is doing in one line on standard output, naming
# the build tree TREE: the percentage (rewritten in place on a terminal,
# said once elsewhere) while it builds something, nothing at all when all
# is up to date, and on a failure the log on standard error and the
# command's status. FRESH 1 shows the line from the start, for a first
# build whose configuring says no percentage. Sourced by setup.sh and
# test.sh.
quiet_build() {
  local fresh=$1 tree=$2 log status
  shift 2
  log=$(mktemp)
  set +e
  "$@" 2>&1 | _quiet_build_progress "$fresh" "$tree" "$log"
  status=${PIPESTATUS[0]}
  set -e
  if ((status)); then
    [[ -t 1 ]] && echo
    cat "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

_quiet_build_progress() {
  local fresh=$1 tree=$2 log=$3 shown=0 line percent=0 started=$SECONDS
  show() {
    if [[ -t 1 ]]; then
      printf '\r\033[Kbuilding in %s/ ... %s%%' "$tree" "$percent"
    elif ((!shown)); then
      echo "building in $tree/ ..."
    fi
    shown=1
  }
  ((fresh)) && show
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    # Make's lines for work done; "Built target" alone is an up-to-date one.
    if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking|Generating) ]]; then
      percent=${BASH_REMATCH[1]}
      show
    fi
  done
  if ((shown)) && [[ -t 1 ]]; then
    printf '\r\033[Kbuilt in %s/ in %d s\n' "$tree" $((SECONDS - started))
  fi
}
