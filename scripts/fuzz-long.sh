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
source scripts/fuzz-common.sh

fuzz_build "$parallel"
fuzz_targets "$@"

export ZPK_FUZZ_TMPDIR
ZPK_FUZZ_TMPDIR=$(fuzz_make_tmpdir)
trap 'rm -rf "$ZPK_FUZZ_TMPDIR"' EXIT

fuzz_run_all "$parallel" "$root/build-fuzz/fuzz-long" "$seconds" -timeout=1
