#!/usr/bin/env bash
# Installs what is missing, builds what the example runs (the program, the kernel and the
# plug-ins; the tests and benchmarks are scripts/test.sh's), and runs the example node's job
# (examples/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
TV_BUILD_TARGETS=trelvane bash scripts/build.sh
exec bash examples/run.sh
