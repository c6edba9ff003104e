#!/usr/bin/env bash
# Packager's pack, extract and verify commands beside nzpk at the same thread count (not part of
# the test command): `Packager new` against `nzpk create` and `zip -r -6`, `Packager get p.zpk
# '*' out` against `nzpk extract` and `unzip`, `Packager verify` against `nzpk verify` and
# md5sum of the package file. Each Packager and nzpk row runs with the default thread count
# (every core) and with ZPK_THREADS=1; the peers are single-threaded and run once. Prints
# Packager's time over nzpk's and over the peer's, and the peak memory of Packager's new.
# Target: each Packager/nzpk ratio at most 1.2 (the table marks a miss with "MISS").
#
#   bash bench/packager_commands.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) must hold packager/app/Packager and nzpk/nzpk (configured and built
# if missing). WORK_DIR defaults to a fresh mktemp -d directory, removed at the end unless
# KEEP=1. LIBS=N adds the first N shared libraries of /usr/lib/x86_64-linux-gnu to the corpus
# (default 300; 0 for /usr/include alone).
#
# Corpus (bench/corpus.sh): a cp -a copy of /usr/include and the shared libraries, symbolic
# links removed and the later file of each pair of names that differ only in ASCII case removed
# (names in a package are case-blind), so every tool packs the same files. Every command runs
# once to warm the cache, then three timed runs with /usr/bin/time; the fastest counts (wall
# seconds), and its peak resident memory is kept. Packager runs in its own folder, where it
# keeps Packager.ini and its logs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=${1:-$ROOT/build}
if [[ ! -x $B/nzpk/nzpk || ! -x $B/packager/app/Packager ]]; then
  cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$B" --target nzpk Packager >/dev/null
fi
NZPK=$(realpath "$B/nzpk/nzpk") PKG=$(realpath "$B/packager/app/Packager")
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT
for t in zip unzip md5sum /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is required" >&2; exit 1; }
done

source "$ROOT/bench/corpus.sh"
C=$W/corpus O=$W/out R=$W/run
rm -rf "$O" "$R"; mkdir -p "$O" "$R"
corpus_include "$C" "${LIBS:-300}"
echo "corpus: $(corpus_size "$C") ($CORPUS_DROPPED case twins removed), $(nproc) cores"

source "$ROOT/bench/timing.sh"
QO=$(q "$O") QC=$(q "$C") QN=$(q "$NZPK") QP=$(q "$PKG") QR=$(q "$R")

echo "timing (warm run + fastest of three) ..."
unset ZPK_THREADS
measure zip "rm -f $QO/z.zip" "cd $QC && zip -r -q -6 $QO/z.zip ."
measure unzip "rm -rf $QO/xz && mkdir $QO/xz" "unzip -q $QO/z.zip -d $QO/xz"
for threads in default 1; do
  if [[ $threads == 1 ]]; then export ZPK_THREADS=1; else unset ZPK_THREADS; fi
  t=$threads
  measure "new_$t" "rm -f $QO/p.zpk" "cd $QR && $QP new $QO/p.zpk $QC"
  measure "create_$t" "rm -f $QO/n.zpk" "$QN create $QC $QO/n.zpk"
  measure "get_$t" "rm -rf $QO/xp && mkdir $QO/xp" "cd $QR && $QP get $QO/p.zpk '*' $QO/xp"
  measure "extract_$t" "rm -rf $QO/xn && mkdir $QO/xn" "$QN extract $QO/n.zpk $QO/xn"
  measure "verify_$t" ":" "cd $QR && $QP verify $QO/p.zpk"
  measure "nverify_$t" ":" "$QN verify $QO/n.zpk"
done
unset ZPK_THREADS
measure md5 ":" "md5sum $QO/p.zpk"

# A quick check that get gave the corpus back (the always-on "_ZERO_" skip leaves out empty files).
got=$(find "$O/xp" -type f | wc -l) want=$(find "$C" -type f ! -empty | wc -l)
echo "get wrote $got files; the corpus holds $want non-empty files"

echo
printf '%-7s %-8s %10s %8s %7s %6s   %-14s %8s %8s\n' job threads "Packager s" "nzpk s" \
  "P/nzpk" target peer "peer s" "P/peer"
row() {  # JOB THREADS P_KEY N_KEY PEER_LABEL PEER_KEY
  local r; r=$(ratio "${SEC[$3]}" "${SEC[$4]}")
  printf '%-7s %-8s %10s %8s %7s %6s   %-14s %8s %8s\n' "$1" "$2" "${SEC[$3]}" "${SEC[$4]}" \
    "$r" "$(verdict "$r")" "$5" "${SEC[$6]}" "$(ratio "${SEC[$3]}" "${SEC[$6]}")"
}
for t in default 1; do
  row new "$t" "new_$t" "create_$t" "zip -r -6" zip
  row get "$t" "get_$t" "extract_$t" "unzip" unzip
  row verify "$t" "verify_$t" "nverify_$t" "md5sum of pkg" md5
done
echo
for t in default 1; do
  echo "peak memory, threads $t: Packager new ${RSS[new_$t]} KB (nzpk create ${RSS[create_$t]} KB)," \
    "get ${RSS[get_$t]} KB, verify ${RSS[verify_$t]} KB"
done
echo "package sizes: Packager $(du -k --apparent-size "$O/p.zpk" | cut -f1) KB," \
  "nzpk $(du -k --apparent-size "$O/n.zpk" | cut -f1) KB, zip $(du -k --apparent-size "$O/z.zip" | cut -f1) KB"
