#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example node's job (examples/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
exec bash examples/run.sh
