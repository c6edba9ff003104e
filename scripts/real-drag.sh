#!/usr/bin/env bash
# Drives a real drag of package rows under a virtual X server: two files and a folder are
# dragged from Packager's list onto a second window of the window tests' program, which asks for
# text/uri-list as a file manager does; the files that arrive must equal the package's content.
# Then, in one run of the window, a file dragged from another program is dropped on the list
# (the file list answered OK, the file packed), and rows dragged out of the same window
# afterwards must still arrive. The other program is scripts/gtk-drag-source.py when the
# system's Python has GTK (python3-gi, gir1.2-gtk-3.0), else a Qt window of the tests; openbox
# manages the windows when it is installed.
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
source_program=()
if /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null; then
    source_program=("ZPK_REAL_DRAG_SOURCE_PROGRAM=/usr/bin/python3 $root/scripts/gtk-drag-source.py")
fi
if command -v openbox >/dev/null; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm=$!
    trap 'kill "$wm" "$xvfb" 2>/dev/null || true' EXIT
    sleep 1
fi
drop_then_drag=ok
env DISPLAY=$display QT_QPA_PLATFORM=xcb ZPK_TEST_REAL_DISPLAY=1 "${source_program[@]}" \
    "$build/packager/ui/packager_ui_tests" --gtest_filter=DragDropTest.RealDropInThenDragOut ||
    drop_then_drag=failed
echo "real-drag: drop in, then drag out of the same window: $drop_then_drag"
((largest > 0)) && [[ $drop_then_drag == ok ]]
