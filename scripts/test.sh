#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh "$@"
build_dir=${BUILD_DIR:-build}
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
# The Debian package is installed into this very machine and purged again: only as root with
# dpkg (deb_test.sh says so and skips otherwise).
code=0
bash scripts/deb_test.sh "$build_dir" || code=$?
[ "$code" -eq 0 ] || [ "$code" -eq 77 ] || exit "$code"
