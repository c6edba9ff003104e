#!/usr/bin/env bash
# Drives a real drag of package rows under a virtual X server: two files and a folder are
# dragged from Packager's list onto a second window of the window tests' program, which asks for
# text/uri-list as a file manager does; the files that arrive must equal the package's content.
# Not part of the test command: it installs Debian's xvfb and xdotool itself (needs root/apt).
# usage: scripts/real-drag.sh [BUILD_DIR] [SIZES_MB...]   (default: build; 64)
# Each size is the second dragged file's size; the largest one that arrived is reported.
# With REAL_DRAG_EXTERNAL=1 the target window belongs to a second process, which reads the files
# through the X selection and so must get them before its wait for the data ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
[[ $build == /* ]] || build=$root/$build
shift || true
sizes=("$@")
((${#sizes[@]} > 0)) || sizes=(64)

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb xdotool
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target packager_ui_tests

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1

largest=0
for mb in "${sizes[@]}"; do
    external=()
    [[ ${REAL_DRAG_EXTERNAL:-} == 1 ]] && external=(ZPK_REAL_DRAG_EXTERNAL=1)
    if env DISPLAY=$display QT_QPA_PLATFORM=xcb ZPK_TEST_REAL_DISPLAY=1 ZPK_REAL_DRAG_MB=$mb \
        "${external[@]}" \
        "$build/packager/ui/packager_ui_tests" --gtest_filter=DragDropTest.RealDragOntoAnotherWindow; then
        largest=$mb
    else
        echo "real-drag: the drag with a $mb MiB file did not arrive intact" >&2
    fi
done
echo "real-drag: largest drag that arrived intact: a $largest MiB file with a small file and a folder"
((largest > 0))
