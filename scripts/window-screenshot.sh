#!/usr/bin/env bash
# Builds Packager's window face, packs a copy of some of /usr/share/doc with `Packager new` and
# grabs, offscreen, the main window over that package at 1600 x 900 into docs/packager-window.png
# and the table viewer over it (its item column fitted) into docs/packager-table-viewer.png.
# usage: scripts/window-screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target Packager packager_window_screenshot

work=$(mktemp -d "${TMPDIR:-/tmp}/zpk-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Regular, non-empty files of a few documentation folders that are on every Debian machine
# with the build tools.
mkdir -p "$work/doc"
copied=0
for folder in apt bash coreutils git gzip tar; do
    [[ -d /usr/share/doc/$folder ]] || continue
    (cd /usr/share/doc && find "$folder" -type f -size +0 -print0 |
        xargs -0 -r cp --parents -t "$work/doc")
    copied=$((copied + 1))
done
((copied > 0)) || { echo "window-screenshot: no documentation folder to pack" >&2; exit 1; }

# Both programs write Packager.ini into their working folder: the scratch folder.
(cd "$work" && "$build/packager/app/Packager" new doc.zpk doc >/dev/null)
mkdir -p "$root/docs"
(cd "$work" && QT_QPA_PLATFORM=offscreen \
    "$build/packager/ui/packager_window_screenshot" doc.zpk \
    "$root/docs/packager-window.png" "$root/docs/packager-table-viewer.png" 'doc\bash')
echo "wrote docs/packager-window.png and docs/packager-table-viewer.png"
