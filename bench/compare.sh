#!/usr/bin/env bash
# Side-by-side timing of nzpk against standard Debian archivers (not part of the test command).
#
#   bash bench/compare.sh [NZPK_BINARY] [WORK_DIR]
#
# NZPK_BINARY defaults to build/nzpk/nzpk (configured and built if missing). WORK_DIR defaults
# to a fresh mktemp -d directory, removed at the end unless KEEP=1.
#
# Corpus: copies of /usr/include, /usr/share/doc, /usr/share/icons (if present) and up to 120
# shared libraries from /usr/lib/x86_64-linux-gnu, regular files only. Of names that differ
# only in ASCII case the first in byte order is kept (names in a package are case-blind), and
# names a package cannot hold (control characters, a "P" right after the last "~") are
# dropped, so every tool packs the same files. A second corpus holds 100,000 one-line files,
# a third one large file (936 MiB of shared libraries concatenated, bench/corpus.sh).
#
# Timing: dropping the page cache needs privileges we do not assume, so every command runs
# once to warm the cache and the second run is timed with /usr/bin/time (wall seconds, user
# and kernel CPU seconds, peak RSS). Outputs are removed before each run, outside the timing.
# A measured command that exits non-zero shows as an ERROR line in the table; the script
# carries on. "verify" runs with every core and again with ZPK_THREADS=8, so that the kernel
# time of the two can be compared.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NZPK=${1:-$ROOT/build/nzpk/nzpk}
if [[ $# -lt 1 && ! -x $NZPK ]]; then
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$ROOT/build" --target nzpk
fi
[[ -x $NZPK ]] || { echo "nzpk binary not found: $NZPK" >&2; exit 1; }
NZPK=$(realpath "$NZPK")
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT

# ---- peer tools -------------------------------------------------------------------------
install_missing() {
  local need=() t
  for t in zip:zip unzip:unzip mksquashfs:squashfs-tools unsquashfs:squashfs-tools \
           pigz:pigz 7z:p7zip-full /usr/bin/time:time; do
    command -v "${t%%:*}" >/dev/null || [[ " ${need[*]} " == *" ${t#*:} "* ]] || need+=("${t#*:}")
  done
  ((${#need[@]})) || return 0
  local sudo=""; [[ $(id -u) == 0 ]] || sudo="sudo -n"
  echo "installing: ${need[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null 2>&1 ||
    { $sudo apt-get update -q >/dev/null 2>&1 &&
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null 2>&1; } ||
    echo "could not install some of: ${need[*]} (their rows are skipped)"
}
install_missing
have() { command -v "$1" >/dev/null; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is required" >&2; exit 1; }

# ---- corpora ------------------------------------------------------------------------------
source "$ROOT/bench/corpus.sh"
build_corpus() {  # $1 = target dir
  local c=$1; mkdir -p "$c/lib"
  cp -a /usr/include "$c/include"; cp -a /usr/share/doc "$c/doc"
  [[ -d /usr/share/icons ]] && cp -a /usr/share/icons "$c/icons"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' | LC_ALL=C sort | head -n 120 |
    xargs -r cp -t "$c/lib"
  corpus_prune "$c" strict
  echo "corpus: dropped $CORPUS_DROPPED case twins / unpackable names"
}
C=$W/corpus S=$W/small L=$W/large O=$W/out
rm -rf "$C" "$S" "$L" "$O"; mkdir -p "$O"
build_corpus "$C"
echo "big corpus:   $(corpus_size "$C")"
for d in $(seq -w 1 100); do
  mkdir -p "$S/d$d"; for i in $(seq 1 1000); do echo "line $d $i" > "$S/d$d/f$i.txt"; done
done
echo "small corpus: $(corpus_size "$S")"
corpus_one_large "$L"
echo "one large file: $(corpus_size "$L")"

# ---- measuring ----------------------------------------------------------------------------
declare -A SEC RSS USR SYS
measure() {  # KEY PREP CMD: warm run, then timed run; SEC[KEY] = seconds or "ERROR rc=N"
  local key=$1 prep=$2 cmd=$3 rc=0 run
  for run in warm timed; do
    bash -c "$prep"; rc=0
    /usr/bin/time -f "%e %M %U %S" -o "$W/time.txt" bash -c "$cmd" >/dev/null 2>"$W/$key.err" ||
      rc=$?
  done
  if ((rc)); then SEC[$key]="ERROR rc=$rc"; RSS[$key]=- USR[$key]=- SYS[$key]=-
    echo "  $key failed: $(head -c 300 "$W/$key.err" | tr '\n' ' ')" >&2
  else read -r SEC[$key] RSS[$key] USR[$key] SYS[$key] < <(tail -n 1 "$W/time.txt"); fi
}
ratio() {  # A B: A/B when both are numbers
  [[ $1 =~ ^[0-9.]+$ && $2 =~ ^[0-9.]+$ ]] && awk -v a="$1" -v b="$2" \
    'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }' || echo "-"
}
ROWS=()
row() {  # JOB NZPK_KEY PEER_LABEL PEER_KEY|"" [SKIP_REASON]
  local n=${SEC[$2]:-not run} p=${4:+${SEC[$4]:-not run}}
  [[ -n ${5:-} ]] && p="skipped (${5})"
  ROWS+=("$(printf '%-20s %8s %7s %7s   %-28s %14s %8s' "$1" "$n" "${USR[$2]:--}" \
    "${SYS[$2]:--}" "$3" "$p" "$(ratio "$n" "$p")")")
}
q() { printf '%q' "$1"; }
P=$(nproc) QN=$(q "$NZPK") QO=$(q "$O") QC=$(q "$C") QS=$(q "$S") QL=$(q "$L")
echo "timing (warm run + timed run each) ..."

measure n_create "rm -f $QO/big.zpk" "$QN create $QC $QO/big.zpk"
if have zip; then measure zip "rm -f $QO/big.zip" "cd $QC && zip -r -q -6 $QO/big.zip ."; fi
if have mksquashfs; then measure sqfs "rm -f $QO/big.sqfs" \
  "mksquashfs $QC $QO/big.sqfs -comp gzip -noappend -quiet -processors $P"; fi
if have pigz; then measure tgz "rm -f $QO/big.tar.gz" \
  "set -o pipefail; tar -cf - -C $QC . | pigz -6 -p $P > $QO/big.tar.gz"; fi

measure n_extract "rm -rf $QO/xn && mkdir $QO/xn" "$QN extract $QO/big.zpk $QO/xn"
if have unzip && [[ -f $O/big.zip ]]; then
  measure unzip "rm -rf $QO/xz && mkdir $QO/xz" "unzip -q $QO/big.zip -d $QO/xz"; fi
if have unsquashfs && [[ -f $O/big.sqfs ]]; then
  measure unsqfs "rm -rf $QO/xs" "unsquashfs -q -d $QO/xs $QO/big.sqfs"; fi
if have 7z && [[ -f $O/big.zip ]]; then
  measure 7z "rm -rf $QO/x7 && mkdir $QO/x7" "7z x -y -bd -o$QO/x7 $QO/big.zip"; fi

measure n_list ":" "$QN list $QO/big.zpk"
if have unzip && [[ -f $O/big.zip ]]; then measure unzip_t ":" "unzip -tq $QO/big.zip"; fi
measure n_verify ":" "$QN verify $QO/big.zpk"
measure n_verify8 ":" "ZPK_THREADS=8 $QN verify $QO/big.zpk"
measure md5 ":" "md5sum $QO/big.zpk"

measure n_large "rm -f $QO/large.zpk" "$QN create $QL $QO/large.zpk"
if have mksquashfs; then measure sqfs_large "rm -f $QO/large.sqfs" \
  "mksquashfs $QL $QO/large.sqfs -comp gzip -noappend -quiet -processors $P"; fi
if have pigz; then measure tgz_large "rm -f $QO/large.tar.gz" \
  "set -o pipefail; tar -cf - -C $QL . | pigz -6 -p $P > $QO/large.tar.gz"; fi

measure n_small "rm -f $QO/small.zpk" "$QN create $QS $QO/small.zpk"
if have zip; then measure zip_small "rm -f $QO/small.zip" "cd $QS && zip -r -q $QO/small.zip ."; fi

# ---- table --------------------------------------------------------------------------------
peer() {  # JOB NZPK_KEY LABEL KEY TOOL
  if have "$5"; then row "$1" "$2" "$3" "$4"; else row "$1" "$2" "$3" "" "$5 not available"; fi
}
peer "pack" n_create "zip -r -q -6" zip zip
peer "pack" n_create "mksquashfs gzip ($P cores)" sqfs mksquashfs
peer "pack" n_create "tar | pigz -6 ($P cores)" tgz pigz
peer "extract" n_extract "unzip -q" unzip unzip
peer "extract" n_extract "unsquashfs -q -d" unsqfs unsquashfs
peer "extract" n_extract "7z x (the zip)" 7z 7z
peer "read+check all" n_list "unzip -tq" unzip_t unzip
peer "verify" n_verify "md5sum of package" md5 md5sum
peer "verify (8 threads)" n_verify8 "md5sum of package" md5 md5sum
peer "pack 1 large file" n_large "mksquashfs gzip ($P cores)" sqfs_large mksquashfs
peer "pack 1 large file" n_large "tar | pigz -6 ($P cores)" tgz_large pigz
peer "pack 100k small" n_small "zip -r -q" zip_small zip

kb() { [[ -f $1 ]] && echo $(( ($(stat -c %s "$1") + 1023) / 1024 )) || echo -; }
du_k() { [[ -e $1 ]] && du -k "$1" | cut -f1 || echo -; }
sizes() {  # PACKAGE FILES...: apparent size and disk use of each, and the package's vs each
  local z=$1 f; shift
  printf '  %-12s %12s %12s %16s %16s\n' file "KB apparent" "KB on disk" "pkg/this size" "pkg/this disk"
  for f in "$z" "$@"; do
    printf '  %-12s %12s %12s %16s %16s\n' "$(basename "$f")" "$(kb "$f")" "$(du_k "$f")" \
      "$(ratio "$(kb "$z")" "$(kb "$f")")" "$(ratio "$(du_k "$z")" "$(du_k "$f")")"
  done
}
echo
printf '%-20s %8s %7s %7s   %-28s %14s %8s\n' job "nzpk s" user sys peer "peer s" nzpk/peer
printf '%s\n' "${ROWS[@]}"
echo
echo "nzpk peak memory: create big ${RSS[n_create]} KB, create small ${RSS[n_small]} KB," \
  "extract ${RSS[n_extract]} KB, list ${RSS[n_list]} KB, verify ${RSS[n_verify]} KB," \
  "one large file ${RSS[n_large]} KB"
echo
echo "big corpus ($(corpus_size "$C")):"
sizes "$O/big.zpk" "$O/big.zip" "$O/big.sqfs" "$O/big.tar.gz"
echo "small corpus ($(corpus_size "$S"), $(du -sk "$S" | cut -f1) KB on disk as loose files):"
sizes "$O/small.zpk" "$O/small.zip"
echo "one large file ($(corpus_size "$L")):"
sizes "$O/large.zpk" "$O/large.sqfs" "$O/large.tar.gz"
