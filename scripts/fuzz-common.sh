# Pieces shared by the fuzz scripts (sourced, not run): building the libFuzzer targets, the list
# of targets, and running targets side by side over their seeds and regressions.
# Expects the working folder to be the repository root and $root to name it.

# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz with <jobs> compile jobs.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZPK_FUZZ=ON -DZPK_BUILD_TESTS=OFF -DZPK_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$1" --target fuzz_all
}

# Fills the array `targets` with the names given, or with every target when none is given.
fuzz_targets() {
  targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/targets/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
  fi
}

# Options of one target beyond the common ones. The zstd decoder of the diff plug-in reserves
# its window, up to the size a frame declares (below 2 GiB), together with its 128 KiB input
# buffer in one allocation when it reads the frame header: the targets that run it may allocate
# that much at once, and not a byte more. (libFuzzer takes the last value of a repeated option.)
fuzz_target_options() {
  case "$1" in
    zstd_merger|diff_apply) echo "-malloc_limit_mb=2049" ;;
  esac
}
export -f fuzz_target_options

# A folder for the targets' work files: in memory when the machine has /dev/shm (the settings
# and diff targets write and sync files for every input), else under $TMPDIR or /tmp.
fuzz_make_tmpdir() {
  local base=${TMPDIR:-/tmp}
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
  mktemp -d "$base/zpk-fuzz-work.XXXXXX"
}

# Leak checking stays on; UBSan findings are fatal (the targets are built with
# -fno-sanitize-recover=undefined).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# fuzz_run_one <target> <work base> <seconds> [libFuzzer option ...]
# Runs one target for the given time. New inputs go to <work base>/<target>/corpus (the first
# folder); the committed seeds are only read, and the regressions are replayed first as part of
# the corpus. Crashing inputs land in <work base>/<target>/artifacts, the output in .../log.
fuzz_run_one() {
  local t=$1 work="$2/$1" seconds=$3 start
  shift 3
  mkdir -p "$work/corpus" "$work/artifacts"
  start=$(date +%s)
  if "$root/build-fuzz/fuzz/fuzz_$t" "$work/corpus" "$root/fuzz/corpus/$t" \
      $( [ -d "$root/fuzz/regressions/$t" ] && echo "$root/fuzz/regressions/$t" ) \
      -max_total_time="$seconds" "$@" $(fuzz_target_options "$t") -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1; then
    echo "ok      $t  $(( $(date +%s) - start ))s  $(grep -E '^#[0-9]+.*DONE' "$work/log" | tail -1)"
  else
    echo "FAILED  $t  (log: $work/log)"
    grep -E 'ERROR|SUMMARY|broken promise|Test unit written' "$work/log" | head -5 | sed 's/^/        /'
    return 1
  fi
}
export -f fuzz_run_one

# fuzz_run_all <parallel> <work base> <seconds> [libFuzzer option ...]
# Runs every target of the array `targets`, at most <parallel> at once; fails when any fails.
fuzz_run_all() {
  local parallel=$1
  shift
  export root
  printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'fuzz_run_one "$@"' _ {} "$@"
}
