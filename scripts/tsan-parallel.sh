#!/usr/bin/env bash
# Runs the parallel paths of nzpk (create, list, extract, verify, create_patch_from_dir) under
# ThreadSanitizer on a small tree, then the library's tests of its job pool and the package
# services' tests of records, events and worker tasks that cross threads; any data race fails
# the run.
#   scripts/tsan-parallel.sh [build dir, default build-tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZPK_BUILD_TESTS=ON \
  -DZPK_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --target nzpk services_tests archive_tests -j "$(nproc)" >/dev/null
nzpk=$build/nzpk/nzpk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
for i in $(seq 1 60); do
  mkdir -p "$work/tree/d$((i % 5))"
  head -c $((i * 3001)) /dev/urandom > "$work/tree/d$((i % 5))/r$i.bin"
  seq 1 $((i * 400)) > "$work/tree/d$((i % 5))/t$i.txt"
done
# Above what a packing worker reads whole (read, compressed and digested in windows ahead of
# the writer), in a tree and alone.
head -c $((9 << 20)) /dev/urandom > "$work/tree/large.bin"
seq 1 1200000 >> "$work/tree/large.bin"
export ZPK_THREADS=8 TSAN_OPTIONS="halt_on_error=1 exitcode=66"
run() { "$nzpk" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; echo "tsan-parallel: $1 failed"; exit 1; }; }
run create "$work/tree" "$work/p.zpk"
run create "$work/tree" "$work/l.zpk" use_lzma
mkdir -p "$work/one" && cp "$work/tree/large.bin" "$work/one/"
run create "$work/one" "$work/one.zpk"
run list "$work/p.zpk"
run verify "$work/p.zpk"
run extract "$work/p.zpk" "$work/out"
echo changed >> "$work/tree/d1/t1.txt"
run create_patch_from_dir -base "$work/p.zpk" -new "$work/tree" -patch "$work/patch.zpk"
"$build/archive/archive_tests" --gtest_brief=1 \
  --gtest_filter='Threads/ParallelForTest.*:Threads/LargeFileAheadTest.*:ExtractTest.ManyFilesBelowADirectoryReportEachOutcomeInOrder' \
  >"$work/err" 2>&1 || { cat "$work/err"; echo "tsan-parallel: library job tests failed"; exit 1; }
"$build/packager/services/services_tests" --gtest_brief=1 \
  --gtest_filter='MemoryMgr.*:EventSink.*:LoggerTest.ThreadsWriteWholeRecords:PackageTasksTest.*:CountCancel.*:PackageOpsTest.APackIsTheSameWhateverTheThreadCountAndExtractsBack' \
  >"$work/err" 2>&1 ||
  { cat "$work/err"; echo "tsan-parallel: services tests failed"; exit 1; }
echo "tsan-parallel: create (a tree and one large file), list, verify, extract, patch, the job pool, the services' pool and events and their worker tasks ran clean under ThreadSanitizer"
