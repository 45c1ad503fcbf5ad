#!/usr/bin/env bash
# The one command that sets up, builds and tests everything.
#
#   ./test.sh    ./setup.sh, every test, then the unit tests again under
#                AddressSanitizer and UndefinedBehaviorSanitizer (with a
#                short run of each fuzz target); a line a stage and each
#                suite's count, every failure in full with where its log
#                is, and non-zero on any failure
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '4,8s/^# \{0,1\}//p' "$0"; }
for arg in "$@"; do
  case $arg in
    -h | --help) ;;
    *) echo "test.sh: unknown argument '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done
if (($#)); then usage; exit 0; fi

# The packages and the main build, as ./run.sh has them.
./setup.sh
jobs=$(nproc)

# Every test, end-to-end ones included: a line of progress and the count,
# each failure in full; see cmake/quiet-test.sh.
. cmake/quiet-test.sh
quiet_tests build build/test-output.log ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang so that the libFuzzer targets come along for a smoke run.
# Shown as setup.sh shows its build; see cmake/quiet-build.sh.
. cmake/quiet-build.sh
sanitized() {
  CC=clang CXX=clang++ cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug \
    -DVPC_SANITIZE=ON -DVPC_FUZZ=ON && cmake --build build-san -j "$jobs"
}
fresh=0
[[ -f build-san/CMakeCache.txt ]] || fresh=1
status=0
quiet_build "$fresh" build-san sanitized || status=$?
if ((status)); then
  echo "test.sh: the sanitizer build failed (status $status)" >&2
  exit "$status"
fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  quiet_tests build-san build-san/test-output.log \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -L unit --timeout 300
echo "all tests passed"
