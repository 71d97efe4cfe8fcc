#!/usr/bin/env bash
# Checks that the tracked C++ files are formatted as .clang-format says (clang-format --dry-run
# --Werror); with "fix", formats them in place instead.   Usage: scripts/format.sh [fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
