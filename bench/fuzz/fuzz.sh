#!/usr/bin/env bash
# The long fuzz run, for before a release: every libFuzzer target for a
# while on all cores, each with a corpus kept from run to run, then one line
# per target with its executions, coverage and findings. The suite's smoke
# runs (ten seconds a target) stay as they are; this is the run whose
# figures go in the release note.
#
#   bench/fuzz/fuzz.sh [SECONDS_PER_TARGET] [TARGET_NAME_PART]
#
# SECONDS_PER_TARGET defaults to 300. The build is build-fuzz/ (clang,
# optimised, AddressSanitizer and UndefinedBehaviorSanitizer, every library
# instrumented); the corpus is kept in build-fuzz/corpus/TARGET (or under
# VPC_FUZZ_CORPUS), and what a target finds is left in
# build-fuzz/findings/TARGET. Exits non-zero when anything was found.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-300}
only=${2:-}
build=build-fuzz
corpus_root=${VPC_FUZZ_CORPUS:-$build/corpus}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVPC_SANITIZE=ON -DVPC_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null 2>&1

mapfile -t targets < <(find "$build" -type f -perm -u+x -name '*_fuzz' | grep -- "$only" | sort)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $build" >&2
  exit 1
fi

printf '%-28s %14s %8s %8s %8s %9s\n' target executions cov ft corpus findings
found_any=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$corpus_root/$name"
  findings="$build/findings/$name"
  log="$build/findings/$name.log"
  mkdir -p "$corpus" "$findings"
  # Fork mode: one worker a core, going on past a finding so the count is
  # the run's, not its first.
  (cd "$findings" && "$OLDPWD/$target" "$OLDPWD/$corpus" -fork="$jobs" -max_total_time="$seconds" \
      -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$OLDPWD/$findings/" >"$OLDPWD/$log" 2>&1) || true
  # The fork driver's last status line: "#EXECS: cov: C ft: F corp: N exec/s E
  # oom/timeout/crash: O/T/C time: ...".
  status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
  corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$status")
  artifacts=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
                -o -name 'oom-*' \) | wc -l)
  printf '%-28s %14s %8s %8s %8s %9s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$artifacts"
  ((artifacts == 0)) || found_any=1
done
exit "$found_any"
