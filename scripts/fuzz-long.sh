#!/usr/bin/env bash
# Longer fuzzing by hand: builds the libFuzzer targets in build-fuzz and runs them (all, or
# the ones named) for the given time, at most <parallel> at once, one process per target.
# The grown corpus of each target is kept in build-fuzz/fuzz-long/<target>/corpus, so a later
# run goes on where this one stopped; crashing inputs land in
# build-fuzz/fuzz-long/<target>/artifacts. A crash becomes a regression input: fix it, then copy
# the input to fuzz/regressions/<target>/ under a name that says what it was.
#
#   scripts/fuzz-long.sh [seconds, default 3600] [parallel, default 4] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-3600}
parallel=${2:-4}
shift $(( $# > 2 ? 2 : $# ))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZPK_FUZZ=ON -DZPK_BUILD_TESTS=OFF -DZPK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$parallel" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/targets/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

base="$root/build-fuzz/fuzz-long"
export ZPK_FUZZ_TMPDIR
ZPK_FUZZ_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/zpk-fuzz-long.XXXXXX")
trap 'rm -rf "$ZPK_FUZZ_TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {
  local t=$1
  local work="$base/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  local start
  start=$(date +%s)
  if "$root/build-fuzz/fuzz/fuzz_$t" "$work/corpus" "$root/fuzz/corpus/$t" \
      $( [ -d "$root/fuzz/regressions/$t" ] && echo "$root/fuzz/regressions/$t" ) \
      -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1; then
    echo "ok      $t  $(( $(date +%s) - start ))s  $(grep -E '^#[0-9]+.*DONE' "$work/log" | tail -1)"
  else
    echo "FAILED  $t  (log: $work/log)"
    grep -E 'ERROR|SUMMARY|broken promise|Test unit written' "$work/log" | head -5 | sed 's/^/        /'
    return 1
  fi
}
export -f run_one
export root base seconds

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
