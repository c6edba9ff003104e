#!/usr/bin/env bash
# Packager's chain commands beside their peers (not part of the test command):
#   - `Packager patchdir` against `nzpk create_patch_from_dir`, each over a base it packed itself
#     from the same tree, at the default thread count and with ZPK_THREADS=1 (target 1.2x);
#   - `Packager mergelist` of base and patch against `Packager new` of the changed tree
#     (target 1.0x);
#   - `Packager diff` of the base and the changed tree's package plus `Packager mergediff` back,
#     against `zstd --patch-from` (level 19 is not used: -9, the plug-in's level) over the changed
#     files alone, encoded and decoded, one tool run per file (target 2x).
#
#   bash bench/chain_compare.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) must hold packager/app/Packager with its plug-in and nzpk/nzpk
# (configured and built if missing). WORK_DIR defaults to a fresh mktemp -d directory, removed
# at the end unless KEEP=1.
#
# Corpus (bench/corpus.sh): a copy of /usr/include without symbolic links, the later name of
# each case-only pair left out. The changed tree is a copy with 5% of the files touched: four in
# five of them edited (a line appended), one in five added beside a file. Warm run, then the
# fastest of three (bench/timing.sh).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=${1:-$ROOT/build}
if [[ ! -x $B/nzpk/nzpk || ! -x $B/packager/app/Packager || ! -f $B/packager/app/plugins/jojodiff.so ]]
then
  cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$B" --target nzpk Packager jojodiff >/dev/null
fi
NZPK=$(realpath "$B/nzpk/nzpk") PKG=$(realpath "$B/packager/app/Packager")
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT
for t in zstd /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is required" >&2; exit 1; }
done

source "$ROOT/bench/corpus.sh"
source "$ROOT/bench/timing.sh"
# Both trees are folders named "tree", so that every package names its files "tree\...".
C=$W/old/tree N=$W/new/tree O=$W/out R=$W/run
rm -rf "$O" "$R" "$W/new" "$W/pairs"; mkdir -p "$O" "$R" "$W/new" "$W/old" "$W/pairs"
corpus_include "$C"
cp -a "$C" "$N"
python3 - "$C" "$N" "$W/pairs" <<'PY'
import os, random, sys
old, new, pairs = sys.argv[1:4]
files = sorted(os.path.relpath(os.path.join(d, n), old)
               for d, _, names in os.walk(old) for n in names)
rng = random.Random(21)
touched = rng.sample(files, len(files) // 20)
with open(os.path.join(pairs, "list.txt"), "w") as listing:
    for i, rel in enumerate(touched):
        if i % 5 == 4:
            with open(os.path.join(new, rel + ".added"), "wb") as f:
                f.write(b"/* added %d */\n" % i * 40)
            continue
        with open(os.path.join(new, rel), "ab") as f:
            f.write(b"\n/* edited by the newer version %d */\n" % i)
        listing.write("%s\t%s\t%d\n" % (os.path.join(old, rel), os.path.join(new, rel), i))
print("%d files, %d touched" % (len(files), len(touched)))
PY
echo "corpus: $(corpus_size "$C") ($CORPUS_DROPPED case twins removed), $(nproc) cores"

QO=$(q "$O") QC=$(q "$C") QN=$(q "$N") QNZ=$(q "$NZPK") QP=$(q "$PKG") QR=$(q "$R")
(cd "$R" && "$PKG" new "$O/base.zpk" "$C" >/dev/null && "$PKG" new "$O/full.zpk" "$N" >/dev/null)
"$NZPK" create "$C" "$O/nbase.zpk" >/dev/null

echo "timing (warm run + fastest of three) ..."
for threads in default 1; do
  if [[ $threads == 1 ]]; then export ZPK_THREADS=1; else unset ZPK_THREADS; fi
  measure "patchdir_$threads" "rm -f $QO/p.zpk" "cd $QR && $QP patchdir $QO/base.zpk $QN $QO/p.zpk"
  measure "nzpkpatch_$threads" "rm -f $QO/np.zpk" \
    "$QNZ create_patch_from_dir -base $QO/nbase.zpk -new $QN -patch $QO/np.zpk"
done
unset ZPK_THREADS
measure mergelist "rm -f $QO/m.zpk" "cd $QR && $QP mergelist '$O/base.zpk $O/p.zpk' $QO/m.zpk"
measure new "rm -f $QO/n.zpk" "cd $QR && $QP new $QO/n.zpk $QN"
measure diff "rm -f $QO/d.zpk" "cd $QR && $QP diff $QO/base.zpk $QO/full.zpk $QO/d.zpk"
measure mergediff "rm -f $QO/r.zpk" "cd $QR && $QP mergediff $QO/base.zpk $QO/d.zpk $QO/r.zpk"
QL=$(q "$W/pairs/list.txt") QD=$(q "$W/pairs")
measure zstd_encode "rm -f $QD/*.zst" \
  "while IFS=\$'\t' read -r a b i; do zstd -q -f --single-thread -9 --patch-from=\"\$a\" \"\$b\" -o $QD/\$i.zst; done < $QL"
measure zstd_decode "rm -f $QD/*.out" \
  "while IFS=\$'\t' read -r a b i; do zstd -q -d -f --patch-from=\"\$a\" $QD/\$i.zst -o $QD/\$i.out; done < $QL"

# The outputs hold what they should.
patch_files=$(cd "$R" && "$PKG" getentrycount "$O/p.zpk" 2>/dev/null | grep -o '[0-9]\+' | head -1 || true)
echo "patch entries (Packager): ${patch_files:-?}; nzpk patch $(du -k --apparent-size "$O/np.zpk" | cut -f1) KB," \
  "Packager patch $(du -k --apparent-size "$O/p.zpk" | cut -f1) KB"
# The applied diff holds the new and changed files; arrange fills the rest from the base.
(cd "$R" && "$PKG" arrange "$O/base.zpk" "$O/r.zpk" >/dev/null && "$PKG" verify "$O/r.zpk" >/dev/null) &&
  echo "mergediff result, arranged from the base, verifies" ||
  echo "mergediff result, arranged from the base, FAILS verification"
echo "diff package $(du -k --apparent-size "$O/d.zpk" | cut -f1) KB, zstd patches" \
  "$(cat "$W"/pairs/*.zst | wc -c | awk '{ printf "%d", $1 / 1024 }') KB"

echo
printf '%-22s %-8s %9s   %-28s %9s %7s %6s\n' job threads "Packager" peer "peer s" ratio target
row() {  # LABEL THREADS P_SEC PEER_LABEL PEER_SEC MAX
  local r; r=$(ratio "$3" "$5")
  printf '%-22s %-8s %9s   %-28s %9s %7s %6s\n' "$1" "$2" "$3" "$4" "$5" "$r" "$(verdict "$r" "$6")"
}
for t in default 1; do
  row patchdir "$t" "${SEC[patchdir_$t]}" "nzpk create_patch_from_dir" "${SEC[nzpkpatch_$t]}" 1.2
done
row mergelist default "${SEC[mergelist]}" "Packager new (changed tree)" "${SEC[new]}" 1.0
dm=$(awk -v a="${SEC[diff]}" -v b="${SEC[mergediff]}" 'BEGIN { printf "%.2f", a + b }')
zs=$(awk -v a="${SEC[zstd_encode]}" -v b="${SEC[zstd_decode]}" 'BEGIN { printf "%.2f", a + b }')
row "diff + mergediff" default "$dm" "zstd --patch-from (enc+dec)" "$zs" 2.0
echo "  (diff ${SEC[diff]} s, mergediff ${SEC[mergediff]} s; zstd encode ${SEC[zstd_encode]} s, decode ${SEC[zstd_decode]} s)"
