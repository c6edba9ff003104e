#!/usr/bin/env bash
# Source coverage that the fuzz corpora reach: builds the targets with coverage mapping in
# build-fuzz-cov, runs each target once over its seeds, regressions and the corpus grown by
# scripts/fuzz-long.sh (build-fuzz/fuzz-long/<target>/corpus), and prints the line and branch
# coverage of the library files each target is about.
#
#   scripts/fuzz-coverage.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZPK_FUZZ=ON -DZPK_FUZZ_COVERAGE=ON -DZPK_BUILD_TESTS=OFF -DZPK_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz-cov -j 4 --target fuzz_all >/dev/null

source scripts/fuzz-common.sh
fuzz_targets "$@"

# The library files each target is about (the rest of the library is reached on the way).
files_of() {
  case $1 in
    package) echo "open_archive header_reader package_header het_bet_tables sector_reader sector_tables file_handle file_search listfile pieces extract_file dir_tree file_lookup file_entry" ;;
    codec) echo "sector_codec" ;;
    het_bet) echo "het_bet_tables" ;;
    header) echo "header_reader package_header" ;;
    tagged_container) echo "tagged_container res_stream" ;;
    backup) echo "backup_converter tagged_container" ;;
    custom_resource) echo "cus_stream" ;;
    zip_member) echo "zip_stream" ;;
    stream_path) echo "stream_path" ;;
    # The package manager's readers, by their paths from the repository's root.
    diff_apply) echo "packager/services/diff/apply_diff_package.cpp packager/services/diff/mask_list.cpp packager/services/diff/diff_streams.cpp packager/services/diff/entry_rewrite.cpp packager/services/diff/diff_entry_name.cpp plugins/diff_zstd/zstd_merger.cpp" ;;
    zstd_merger) echo "plugins/diff_zstd/zstd_merger.cpp plugins/diff_zstd/zstd_differ.cpp plugins/diff_zstd/side_reader.cpp" ;;
    settings) echo "packager/services/ini_file.cpp" ;;
    list_files) echo "packager/app/pack_list.cpp packager/app/list_files.cpp packager/app/priv_list.cpp packager/app/base_list.cpp packager/app/canonical_path.cpp packager/services/list_items.cpp" ;;
    command_line) echo "packager/app/cmd_line_parser.cpp packager/app/cmd_tables.cpp packager/app/canonical_path.cpp" ;;
    diff_config) echo "packager/services/diff/diff_loader_config.cpp packager/services/ini_file.cpp" ;;
  esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/zpk-fuzz-cov.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZPK_FUZZ_TMPDIR="$work"
for t in "${targets[@]}"; do
  dirs=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  [ -d "$root/build-fuzz/fuzz-long/$t/corpus" ] && dirs+=("$root/build-fuzz/fuzz-long/$t/corpus")
  LLVM_PROFILE_FILE="$work/$t.profraw" "$root/build-fuzz-cov/fuzz/fuzz_$t" -runs=0 \
    -timeout=10 "${dirs[@]}" >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$work/$t.profraw" -o "$work/$t.profdata"
  sources=()
  for f in $(files_of "$t"); do
    case $f in
      */*) sources+=("$root/$f") ;;
      *) sources+=("$root/archive/$f.cpp") ;;
    esac
  done
  echo "== $t"
  llvm-cov report "$root/build-fuzz-cov/fuzz/fuzz_$t" -instr-profile="$work/$t.profdata" \
    "${sources[@]}" | awk 'NR == 1 || /^-/ {next} {print}' |
    awk '{n = $1; sub(".*/", "", n); printf "  %-28s regions %-8s lines %-8s branches %s\n", n, $4, $10, $13}'
done
