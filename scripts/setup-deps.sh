#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config python3 zip unzip
      libdeflate-dev zlib1g-dev libbz2-dev liblzma-dev libssl-dev libsqlite3-dev sqlite3
      libboost-dev libzstd-dev zstd libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev clang-format qt6-base-dev libgl-dev)
# The window's texts hold full-width punctuation ("，" "：" "？") and CJK captions: where no
# installed font has them (with DejaVu alone they show as empty boxes), one that does is added.
if ! command -v fc-list >/dev/null || [ -z "$(fc-list ':charset=ff0c ff1a ff1f 53c2 6570' 2>/dev/null)" ]; then
  pkgs+=(fontconfig fonts-wqy-microhei)
fi
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
