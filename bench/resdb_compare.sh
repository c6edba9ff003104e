#!/usr/bin/env bash
# The Velk 1.x compatible group and gpack commands beside their nearest peers (not part of the
# test command), side by side in one run on a copy of /usr/include:
#   - `Packager group` (scan, group, write the resource database) against the sqlite3 shell
#     importing the same path and size rows (find -printf, then .import) into the same schema;
#   - `Packager gpack` of that database (one package per group, chained) against
#     `Packager new` of the same tree (one package).
# Targets: group at most 2x the shell's import, gpack at most 1.25x new (a miss shows "MISS").
#
#   bash bench/resdb_compare.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build) must hold packager/app/Packager (configured and built if missing).
# WORK_DIR defaults to a fresh mktemp -d directory, removed at the end unless KEEP=1.
# GROUPINGS lists group's -maxfile and -maxsize pairs to run (default "1000,64m 100000,64m":
# groups bound by file count, about 25 packages; groups bound by size, about 4 packages).
#
# Corpus (bench/corpus.sh): a cp -a copy of /usr/include, symbolic links removed and the later
# file of each pair of names that differ only in case removed, so both sides pack the same
# files. Every command runs once to warm the cache, then three timed runs; the fastest counts.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=${1:-$ROOT/build}
if [[ ! -x $B/packager/app/Packager ]]; then
  cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$B" --target Packager >/dev/null
fi
PKG=$(realpath "$B/packager/app/Packager")
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT
for t in sqlite3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is required" >&2; exit 1; }
done
GROUPINGS=${GROUPINGS:-"1000,64m 100000,64m"}

source "$ROOT/bench/corpus.sh"
C=$W/corpus O=$W/out R=$W/run
rm -rf "$O" "$R"; mkdir -p "$O" "$R"
corpus_include "$C" 0
echo "corpus: $(corpus_size "$C") ($CORPUS_DROPPED case twins removed), $(nproc) cores"

# The shell's side: the schema group writes (UTF-16 text, as group's database keeps it), the
# rows found by find imported into a staging table and copied into resources with '\'
# separators, as group stores them.
cat >"$O/import.sql" <<EOF
pragma encoding='UTF-16le';
create table groups (id integer primary key, groupsize float, description varchar);
create table resources (id integer primary key, path varchar, size integer, is_dir integer, md5 varchar, groupid integer, priority integer NOT NULL DEFAULT 0);
create temp table found (path varchar, size integer);
.mode ascii
.import $O/rows.txt found
insert into resources (path, size, is_dir, groupid) select replace(path, '/', '\\'), size, -1, 0 from found;
insert into groups (id, groupsize) select 0, sum(size) from found;
EOF

source "$ROOT/bench/timing.sh"
declare -A GROUPS_OF PACKAGES_OF KB_OF RSS_OF
QO=$(q "$O") QC=$(q "$C") QP=$(q "$PKG") QR=$(q "$R")

echo "timing (warm run + fastest of three) ..."
measure import "rm -f $QO/shell.db $QO/rows.txt" \
  "find $QC -type f -printf '%P\\037%s\\036' >$QO/rows.txt && sqlite3 $QO/shell.db <$QO/import.sql"
measure new "rm -f $QO/p.zpk" "cd $QR && $QP new $QO/p.zpk $QC"
for g in $GROUPINGS; do
  maxfile=${g%,*} maxsize=${g#*,}
  measure "group_$g" "rm -f $QO/res.db" \
    "cd $QR && $QP group -maxfile=$maxfile -maxsize=$maxsize $QC $QO/res.db"
  measure "gpack_$g" "rm -rf $QO/pk && mkdir $QO/pk" "cd $QR && $QP gpack $QO/res.db $QC $QO/pk"
  GROUPS_OF[$g]=$(sqlite3 "$O/res.db" "select count(*) from groups where id >= 0;")
  PACKAGES_OF[$g]=$(find "$O/pk" -name '*.zpk' | wc -l)
  KB_OF[$g]=$(du -ck --apparent-size "$O"/pk/*.zpk | tail -n 1 | cut -f1)
  RSS_OF[$g]=${RSS[gpack_$g]}
done
echo "resources rows: group $(sqlite3 "$O/res.db" "select count(*) from resources;")," \
  "shell import $(sqlite3 "$O/shell.db" "select count(*) from resources;")"

echo
printf '%-6s %-12s %10s   %-14s %8s %7s %7s %6s\n' job grouping "Packager s" peer "peer s" \
  ratio target verdict
row() {  # JOB GROUPING KEY PEER_LABEL PEER_KEY MAX
  local r; r=$(ratio "${SEC[$3]}" "${SEC[$5]}")
  printf '%-6s %-12s %10s   %-14s %8s %7s %7s %6s\n' "$1" "$2" "${SEC[$3]}" "$4" "${SEC[$5]}" \
    "$r" "$6" "$(verdict "$r" "$6")"
}
for g in $GROUPINGS; do
  row group "$g" "group_$g" "sqlite3 import" import 2
  row gpack "$g" "gpack_$g" "Packager new" new 1.25
done
echo
for g in $GROUPINGS; do
  echo "grouping $g: ${GROUPS_OF[$g]} groups, ${PACKAGES_OF[$g]} packages, ${KB_OF[$g]} KB;" \
    "peak memory group ${RSS[group_$g]} KB, gpack ${RSS_OF[$g]} KB"
done
echo "Packager new: $(du -k --apparent-size "$O/p.zpk" | cut -f1) KB, peak memory ${RSS[new]} KB"
