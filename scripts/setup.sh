#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when
# it is missing. Safe to run again; does nothing when all is there.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  python3 librsvg2-bin hyperfine util-linux dpkg-dev file strace bash-completion pkgconf
  libsndfile1-dev python3-numpy python3-mido sox emscripten chromium python3-fuse fuse3 clang-format clang-tidy)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them, or run this script as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
