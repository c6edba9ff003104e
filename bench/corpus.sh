# Corpus building shared by the bench scripts; sourced, not run.
#
#   corpus_prune DIR [strict]  removes symbolic links and other specials below DIR, then of the
#                              names that differ only in ASCII case keeps the first in byte order
#                              (names in a package are case-blind) and removes the later ones;
#                              with "strict" it also removes names a package cannot hold (control
#                              characters, a "P" right after the last "~"). Sets CORPUS_DROPPED
#                              to the number of files removed.
#   corpus_include DIR [LIBS]  DIR becomes a cp -a copy of /usr/include plus (in DIR/lib) the
#                              first LIBS shared libraries of /usr/lib/x86_64-linux-gnu in byte
#                              order (default 0), pruned as above.
#   corpus_one_large DIR [MB]  DIR holds one file, libs.bin: the shared libraries of
#                              /usr/lib/x86_64-linux-gnu in byte order, concatenated and cut to
#                              MB MiB (default 936; fewer when they hold less).
#   corpus_size DIR            prints "N files, M MB".

corpus_prune() {
  local c=$1 strict=${2:-} f low LC_ALL=C bad="~P[^~]*\$"
  find "$c" ! -type f ! -type d -delete
  local -A seen=()
  CORPUS_DROPPED=0
  while IFS= read -r -d '' f; do
    low=${f,,}
    if [[ -n ${seen[$low]+x} || ( -n $strict && ( $f == *[[:cntrl:]]* || $f =~ $bad ) ) ]]; then
      rm -f -- "$c/$f"; CORPUS_DROPPED=$((CORPUS_DROPPED + 1))
    else seen[$low]=1; fi
  done < <(cd "$c" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)
}

corpus_include() {
  local c=$1 libs=${2:-0}
  rm -rf "$c"; cp -a /usr/include "$c"
  if ((libs > 0)); then
    mkdir -p "$c/lib"
    find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' | LC_ALL=C sort |
      head -n "$libs" | xargs -r cp -t "$c/lib"
  fi
  corpus_prune "$c"
}

corpus_one_large() {
  local c=$1 mb=${2:-936}
  rm -rf "$c"; mkdir -p "$c"
  # head ends the pipe early, so the commands before it may die of a broken pipe: only head's
  # status counts.
  (set +o pipefail
   find /usr/lib/x86_64-linux-gnu -type f -name '*.so*' -print0 | LC_ALL=C sort -z |
     xargs -0 cat 2>/dev/null | head -c "$((mb << 20))" > "$c/libs.bin")
}

corpus_size() {
  echo "$(find "$1" -type f | wc -l) files, $(du -sm --apparent-size "$1" | cut -f1) MB"
}
