#!/usr/bin/env bash
# Installs the Debian packages that are missing and builds everything in
# build/. ./test.sh and ./run.sh both start with it.
#
#   ./setup.sh          one line of progress while it builds, nothing when
#                       all is up to date, the build's own output when it fails
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '5,6s/^# \{0,1\}//p' "$0"; }
for arg in "$@"; do
  case $arg in
    -h | --help) ;;
    *) echo "setup.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done
if (($#)); then usage; exit 0; fi

packages=(cmake g++ clang libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libtelnet-dev libvterm-dev libsdl2-dev libpng-dev zlib1g-dev
          console-setup-linux console-data tmux inetutils-telnet)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The build's output goes to a log, and what it is doing to one line: the
# first build takes minutes, one that is up to date says nothing, and a
# failed one shows its log.
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
progress() {
  local fresh=$1 shown=0 line percent=0 started=$SECONDS
  show() {
    if [[ -t 1 ]]; then
      printf '\r\033[Kbuilding in build/ ... %s%%' "$percent"
    elif ((!shown)); then
      echo "building in build/ ..."
    fi
    shown=1
  }
  ((fresh)) && show
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$build_log"
    if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking|Generating) ]]; then
      percent=${BASH_REMATCH[1]}
      show
    fi
  done
  if ((shown)) && [[ -t 1 ]]; then
    printf '\r\033[Kbuilt in build/ in %d s\n' $((SECONDS - started))
  fi
}
fresh=0
[[ -f build/CMakeCache.txt ]] || fresh=1
set +e
{ cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$(nproc)"; } 2>&1 | progress "$fresh"
status=${PIPESTATUS[0]}
set -e
if ((status)); then
  [[ -t 1 ]] && echo
  cat "$build_log" >&2
  echo "setup.sh: the build failed (status $status)" >&2
  exit "$status"
fi
