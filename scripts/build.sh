#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $BUILD_DIR) with the given cmake options.
# This is the developers' and CI build: warnings are errors (TV_WERROR). $TV_BUILD_TARGETS, when
# set, names the targets to build (blank-separated) instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_WERROR=ON "$@" >/dev/null
targets=()
for t in ${TV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
