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
source scripts/fuzz-common.sh

bash scripts/setup-deps.sh
fuzz_build "$(nproc)"
fuzz_targets

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zpk-fuzz-ci.XXXXXX")
export ZPK_FUZZ_TMPDIR
ZPK_FUZZ_TMPDIR=$(fuzz_make_tmpdir)

status=0
fuzz_run_all "$parallel" "$run_dir" "$seconds" -timeout=2 -malloc_limit_mb=2048 || status=1
rm -rf "$ZPK_FUZZ_TMPDIR"
if [ "$status" -eq 0 ]; then
  rm -rf "$run_dir"
  echo "== fuzz: all ${#targets[@]} targets ran ${seconds}s without a fault"
else
  echo "== fuzz: FAILED; logs and crashing inputs in $run_dir"
fi
exit "$status"
