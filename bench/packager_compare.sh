#!/usr/bin/env bash
# Packager's package services beside nzpk at the same thread count (not part of the test
# command): Pack of a tree against nzpk create and zip -r -6, Extract of "*" against nzpk
# extract and unzip, VerifyPackage against nzpk verify and md5sum of the package file. Each row
# runs with the default thread count (every core) and with ZPK_THREADS=1.
#
#   bash bench/packager_compare.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) must hold nzpk and bench/packager_ops (configured and built if
# missing). WORK_DIR defaults to a fresh mktemp -d directory, removed at the end unless KEEP=1.
#
# Corpus: a cp -a copy of /usr/include with the later file of each pair of names that differ
# only in ASCII case removed (names in a package are case-blind) and its symbolic links removed,
# so every tool packs the same files. Every command runs once to warm the cache, then three
# timed runs; the fastest counts (wall seconds), as short runs vary with the file system.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=${1:-$ROOT/build}
if [[ ! -x $B/nzpk/nzpk || ! -x $B/bench/packager_ops ]]; then
  cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$B" --target nzpk packager_ops >/dev/null
fi
NZPK=$(realpath "$B/nzpk/nzpk") OPS=$(realpath "$B/bench/packager_ops")
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT
for t in zip unzip md5sum /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is required" >&2; exit 1; }
done

source "$ROOT/bench/corpus.sh"
C=$W/include O=$W/out
rm -rf "$C" "$O"; mkdir -p "$O"
corpus_include "$C"
echo "corpus: $(corpus_size "$C") ($CORPUS_DROPPED case twins removed)"

# The new package is made for the tree's entries (files, folders, 2 more), as Packager's create
# wizard makes it from the count it took before the pack.
ENTRIES=$(( $(find "$C" | wc -l) + 2 ))

declare -A SEC
measure() {  # KEY PREP CMD: a warm run, then three timed runs; SEC[KEY] = the fastest or ERROR
  local key=$1 prep=$2 cmd=$3 rc=0 run best=""
  for run in warm 1 2 3; do
    bash -c "$prep"; rc=0
    /usr/bin/time -f "%e" -o "$W/time.txt" bash -c "$cmd" >/dev/null 2>"$W/$key.err" || rc=$?
    ((rc)) && break
    [[ $run == warm ]] && continue
    best=$(awk -v a="$(tail -n 1 "$W/time.txt")" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  if ((rc)); then SEC[$key]="ERROR($rc)"; else SEC[$key]=$best; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
q() { printf '%q' "$1"; }
QO=$(q "$O") QC=$(q "$C") QN=$(q "$NZPK") QP=$(q "$OPS")

ROWS=()
for threads in default 1; do
  if [[ $threads == 1 ]]; then export ZPK_THREADS=1; else unset ZPK_THREADS; fi
  t=$threads
  measure "pack_$t" "rm -f $QO/p.zpk" "$QP pack $QO/p.zpk $QC $ENTRIES"
  measure "create_$t" "rm -f $QO/n.zpk" "$QN create $QC $QO/n.zpk"
  measure "extract_$t" "rm -rf $QO/xp && mkdir $QO/xp" "$QP extract $QO/p.zpk $QO/xp"
  measure "nextract_$t" "rm -rf $QO/xn && mkdir $QO/xn" "$QN extract $QO/n.zpk $QO/xn"
  measure "verify_$t" ":" "$QP verify $QO/p.zpk"
  measure "nverify_$t" ":" "$QN verify $QO/n.zpk"
  ROWS+=("$(printf '%-8s %-8s %10s %10s %8s' pack "$t" "${SEC[pack_$t]}" "${SEC[create_$t]}" \
    "$(ratio "${SEC[pack_$t]}" "${SEC[create_$t]}")")")
  ROWS+=("$(printf '%-8s %-8s %10s %10s %8s' extract "$t" "${SEC[extract_$t]}" \
    "${SEC[nextract_$t]}" "$(ratio "${SEC[extract_$t]}" "${SEC[nextract_$t]}")")")
  ROWS+=("$(printf '%-8s %-8s %10s %10s %8s' verify "$t" "${SEC[verify_$t]}" \
    "${SEC[nverify_$t]}" "$(ratio "${SEC[verify_$t]}" "${SEC[nverify_$t]}")")")
done
unset ZPK_THREADS
measure zip "rm -f $QO/z.zip" "cd $QC && zip -r -q -6 $QO/z.zip ."
measure unzip "rm -rf $QO/xz && mkdir $QO/xz" "unzip -q $QO/z.zip -d $QO/xz"
measure md5 ":" "md5sum $QO/p.zpk"

echo
printf '%-8s %-8s %10s %10s %8s\n' job threads "services s" "nzpk s" ratio
printf '%s\n' "${ROWS[@]}"
echo
echo "peers: zip -r -6 ${SEC[zip]} s, unzip ${SEC[unzip]} s, md5sum of the package ${SEC[md5]} s"
