#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and run dependencies this Debian machine lacks.
# Usage: scripts/deps.sh [ci]   - "ci" adds what .ci/run needs besides: clang with libFuzzer (the
# fuzz targets) and clang-format.
set -euo pipefail
packages=(g++ cmake ninja-build make libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev zlib1g-dev
  zip unzip arj p7zip-full sharutils binkd groff-base man-db strace)
if [ "${1:-}" = ci ]; then
  packages+=(clang libclang-rt-dev clang-format)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
