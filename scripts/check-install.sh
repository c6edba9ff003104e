#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and runs the installed nzpk on a small tree:
# create, list, verify, extract, and the extracted tree must equal the original.
# usage: check-install.sh BUILD_DIR
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/zpk-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
nzpk=$prefix/bin/nzpk
[[ -x $nzpk ]] || { echo "check-install: $nzpk was not installed" >&2; exit 1; }

# A few shapes: nested folders, an empty file, a space in a name, data that compresses and
# data that spans more than one sector.
src=$work/src
mkdir -p "$src/a/b" "$src/with space"
printf 'hello\n' >"$src/top.txt"
: >"$src/a/empty.bin"
seq 1 20000 >"$src/a/b/numbers.txt"
head -c 40000 /dev/urandom >"$src/with space/random.bin"

# Runs nzpk, keeping its standard output in $out; both outputs are shown only when it fails.
run() {
    if ! out=$("$nzpk" "$@" 2>"$work/stderr"); then
        echo "check-install: nzpk $* failed:" >&2
        printf '%s\n' "$out" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}
pkg=$work/tree.zpk
run create "$src" "$pkg"
run list "$pkg"
# "list" prints "name<TAB>size" per file, with "\" between folder names.
listed=$(cut -f 1 <<<"$out" | sed 's:\\:/:g' | sort)
expected=$(cd "$src" && find . -type f | sed 's|^\./||' | sort)
if [[ $listed != "$expected" ]]; then
    echo "check-install: list named other files than the tree holds:" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listed") >&2 || true
    exit 1
fi
run verify "$pkg"
run extract "$pkg" "$work/out"
diff -r "$src" "$work/out"
echo "check-install: installed nzpk passed (create, list, verify, extract)"
