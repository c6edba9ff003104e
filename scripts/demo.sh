#!/usr/bin/env bash
# Builds the project and runs the main job: pack a sample directory, list it, verify it,
# dump its header, extract it and compare the result with the source.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
nzpk_bin="$PWD/build/nzpk/nzpk"
# nzpk ends with its lookup-statistics line on standard error, without a line end; close
# that line so the next output starts on its own.
nzpk() { local rc=0; "$nzpk_bin" "$@" || rc=$?; echo >&2; return $rc; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/sample"
mkdir -p "$src/docs/notes" "$src/data" "$src/empty dir"
printf 'Hello from ZPK\n' >"$src/readme.txt"
seq 1 50000 >"$src/docs/numbers.txt"
printf 'caf\xc3\xa9\n' >"$src/docs/notes/"$'caf\xc3\xa9 menu.txt'
head -c 300000 /dev/urandom >"$src/data/random.bin"
: >"$src/data/empty.bin"

echo "== nzpk create"
nzpk create "$src" "$work/sample.zpk"
echo "== nzpk list"
nzpk list "$work/sample.zpk"
echo "== nzpk verify"
nzpk verify "$work/sample.zpk" || echo "(verify reported a problem, exit $?)"
echo "== nzpk head"
nzpk head "$work/sample.zpk" | head -n 16
echo "== nzpk extract"
nzpk extract "$work/sample.zpk" "$work/out"
# Empty folders are not stored in a package, so compare files only.
if diff -r -x 'empty dir' "$src" "$work/out"; then
  echo "Extracted tree equals the source."
else
  echo "Extracted tree differs from the source." >&2
  exit 1
fi
