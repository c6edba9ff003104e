#!/usr/bin/env bash
# Checks that every tracked .h/.cpp file is formatted as .clang-format says (clang-format 14).
# Lists the files that are not and exits 1; fix them with `clang-format -i FILE...`.
set -euo pipefail
cd "$(dirname "$0")/.."

export ZPK_CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$ZPK_CLANG_FORMAT" >/dev/null; then
    echo "check-format: $ZPK_CLANG_FORMAT not found" >&2
    exit 2
fi

# Tracked sources only. Build trees are ignored by git; they are excluded here too in case one
# was ever added. Files deleted in the work tree but still in the index are skipped.
files=()
while IFS= read -r -d '' f; do
    [[ -f $f ]] && files+=("$f")
done < <(git ls-files -z -- '*.h' '*.cpp' ':(exclude)build*/**' ':(exclude)**/build*/**')
if ((${#files[@]} == 0)); then
    echo "check-format: no files to check" >&2
    exit 2
fi

# One short line per failing file ("bad FILE", or "err FILE: MESSAGE" when clang-format failed
# for another reason), written at once so lines of parallel batches never mix in the pipe.
check_batch() {
    local f out
    for f; do
        if out=$("$ZPK_CLANG_FORMAT" --dry-run -Werror --ferror-limit=1 "$f" 2>&1 >/dev/null); then
            continue
        fi
        case $out in
            *"code should be clang-formatted"*) printf 'bad %s\n' "$f" ;;
            *) printf 'err %s: %s\n' "$f" "$(head -n 1 <<<"$out")" ;;
        esac
    done
}
export -f check_batch

results=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 8 -P "$(nproc)" bash -c 'check_batch "$@"' check_batch | sort)
if [[ -n $results ]]; then
    echo "check-format: not formatted (clang-format -i FILE to fix):"
    sed -n -e 's/^bad /  /p' -e 's/^err /  error: /p' <<<"$results"
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
