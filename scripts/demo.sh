#!/usr/bin/env bash
# Builds the project and runs the main job on a sample directory. nzpk: pack it, list it,
# verify it, dump its header, extract it and compare the result with the source. Packager, the
# package manager: pack it, change the tree, make a patch of the change, merge base and patch
# into one package, verify that, extract it and compare the result with the changed tree.
# Every step is printed; the first that fails ends the demo with its exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
nzpk_bin="$PWD/build/nzpk/nzpk"
# nzpk ends with its lookup-statistics line on standard error, without a line end; close
# that line so the next output starts on its own.
nzpk() { local rc=0; "$nzpk_bin" "$@" || rc=$?; echo >&2; return $rc; }
packager_bin="$PWD/build/packager/app/Packager"
# Packager keeps its Packager.ini in the working folder: run it in the demo's own folder. Its
# progress lines end in a carriage return, so close them too.
packager() { local rc=0; (cd "$work" && "$packager_bin" "$@") || rc=$?; echo >&2; return $rc; }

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
nzpk verify "$work/sample.zpk"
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

echo "== Packager new: pack the sample as the base package"
packager new base.zpk sample
echo "== change the tree (a copy under v2/): edit, add, delete and rename a file in letter case"
mkdir "$work/v2"
cp -a "$src" "$work/v2/sample"
changed="$work/v2/sample"
seq 50001 50100 >>"$changed/docs/numbers.txt"
printf 'A file added after the base was packed.\n' >"$changed/docs/added.txt"
rm "$changed/readme.txt"
mv "$changed/data/random.bin" "$changed/data/RANDOM.bin"
echo "== Packager patch -del: a patch holding the change, deletions included"
# Both trees are named sample, so the names in the patch match those of the base.
packager patch -del base.zpk v2/sample patch.zpk
echo "== Packager mergelist: base and patch into one package"
packager mergelist "base.zpk patch.zpk" merged.zpk
echo "== Packager verify"
packager verify merged.zpk
echo "== Packager get"
mkdir "$work/got"
packager get merged.zpk '*' got
# Packager leaves empty files out, and packages store no empty folders. diff compares names
# exactly, so the renamed file must come back in its new spelling.
if diff -r -x 'empty dir' -x 'empty.bin' "$changed" "$work/got/sample"; then
  echo "Base + patch gives exactly the changed tree."
else
  echo "Base + patch differs from the changed tree." >&2
  exit 1
fi
