#!/usr/bin/env bash
# Runs the example node's job with the freshly built program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../build/bin/trelvane"
cd "$here"
"$bin" -c "$here/trelvane.cfg" plugins
