#!/usr/bin/env bash
# Checks formatting and include cycles, then builds everything twice (normal, and with
# AddressSanitizer + UBSan) and runs all tests in both. A third build (clang, library and
# programs only) checks the lock annotations with the thread-safety analysis.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)
echo "== checks"
bash scripts/check-format.sh
python3 scripts/check-include-cycles.py --strict archive platform nzpk packager console
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZPK_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== thread-safety analysis (clang build)"
CC=clang CXX=clang++ cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZPK_BUILD_TESTS=OFF -DZPK_BUILD_BENCH=OFF -DZPK_THREAD_SAFETY_ANALYSIS=ON >/dev/null
cmake --build build-tsa -j "$jobs"
echo "== parallel paths under ThreadSanitizer"
bash scripts/tsan-parallel.sh build-tsan-run
echo "== tests (normal build)"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
echo "== tests (sanitizer build)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900
