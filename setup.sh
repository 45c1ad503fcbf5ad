#!/usr/bin/env bash
# Installs the Debian packages that are missing and builds everything in
# build/. ./test.sh and ./run.sh both start with it.
#
#   ./setup.sh    installs the Debian packages that are missing (with
#                 apt-get, so as root) and builds everything in build/: one
#                 line of progress while it builds, nothing when all is up to
#                 date, the build's own output when it fails
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '5,8s/^# \{0,1\}//p' "$0"; }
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
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
          console-setup-linux console-data tmux inetutils-telnet
          openssh-server openssh-client
          xvfb xauth libx11-dev libxtst-dev
          help2man dpkg-dev file systemd
          build-essential debhelper lintian haproxy
          emscripten chromium chromium-driver websockify)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt's own hundreds of lines only when it fails.
  log=$(mktemp)
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup.sh: installing the packages failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

# One line of progress while it builds; see cmake/quiet-build.sh.
. cmake/quiet-build.sh
build() { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$(nproc)"; }
fresh=0
[[ -f build/CMakeCache.txt ]] || fresh=1
status=0
quiet_build "$fresh" build build || status=$?
if ((status)); then
  echo "setup.sh: the build failed (status $status)" >&2
  exit "$status"
fi
