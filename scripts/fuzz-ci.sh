#!/usr/bin/env bash
# Fuzz step of CI: builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each one over its seed corpus for a short while, all targets side by side. Any crash,
# sanitizer report, timeout (an input slower than the per-input limit) or memory blow-up fails
# the step; the input that did it is kept in the run's artifact folder (printed at the end).
#
#   scripts/fuzz-ci.sh [seconds per target, default 30] [parallel targets, default 8]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
parallel=${2:-8}

bash scripts/setup-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZPK_FUZZ=ON -DZPK_BUILD_TESTS=OFF -DZPK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zpk-fuzz-ci.XXXXXX")
export ZPK_FUZZ_TMPDIR="$run_dir/tmp"
mkdir -p "$ZPK_FUZZ_TMPDIR"
# Leak checking stays on; UBSan findings are fatal (the targets are built with
# -fno-sanitize-recover=undefined).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

targets=()
for src in fuzz/targets/*.cpp; do targets+=("$(basename "$src" .cpp)"); done

run_one() {
  local t=$1
  local work="$run_dir/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  # New inputs go to the scratch corpus (first folder); the committed seeds are only read.
  # The regressions are replayed first as part of the corpus.
  if "$root/build-fuzz/fuzz/fuzz_$t" "$work/corpus" "$root/fuzz/corpus/$t" \
      $( [ -d "$root/fuzz/regressions/$t" ] && echo "$root/fuzz/regressions/$t" ) \
      -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1; then
    echo "ok      $t  $(grep -E '^#[0-9]+.*DONE' "$work/log" | tail -1)"
  else
    echo "FAILED  $t  (log: $work/log)"
    grep -E 'ERROR|SUMMARY|broken promise|Test unit written' "$work/log" | head -5 | sed 's/^/        /'
    return 1
  fi
}
export -f run_one
export root run_dir seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}' || status=1
if [ "$status" -eq 0 ]; then
  rm -rf "$run_dir"
  echo "== fuzz: all ${#targets[@]} targets ran ${seconds}s without a fault"
else
  rm -rf "$ZPK_FUZZ_TMPDIR"
  echo "== fuzz: FAILED; logs and crashing inputs in $run_dir"
fi
exit "$status"
