#!/usr/bin/env bash
# The one command that sets up, builds and tests everything.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ clang libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libtelnet-dev libvterm-dev libsdl2-dev libpng-dev zlib1g-dev
          console-setup-linux console-data tmux)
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

jobs=$(nproc)

# The main build: every test, end-to-end ones included.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang so that the libFuzzer targets come along for a smoke run.
CC=clang CXX=clang++ cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug \
  -DVPC_SANITIZE=ON -DVPC_FUZZ=ON >/dev/null
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -L unit --timeout 300
echo "all tests passed"
