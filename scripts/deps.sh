#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and run dependencies this Debian machine lacks.
set -euo pipefail
packages=(g++ cmake ninja-build make libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip arj p7zip-full sharutils)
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
