#!/usr/bin/env bash
# Builds the project and runs the main job on a sample directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "Build finished; the command-line programs land with the following issues."
