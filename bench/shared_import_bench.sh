#!/usr/bin/env bash
# `import` of COUNT echomail messages into a JAM area alone, and again while an editor (the test
# tool jam_editor, locking and appending as other JAM software does) writes into the same area:
# wall seconds of each (alternating, ROUNDS each), the ratio of the medians, and how many messages
# the editor wrote meanwhile.
# Usage: bench/shared_import_bench.sh [BUILD_DIR] [COUNT] [ROUNDS] [MODE]
#        (defaults: build, 20000, 3, fast; MODE as jam_editor takes it: fast, paced, session)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-20000}
rounds=${3:-3}
mode=${4:-fast}
editor="$build/lib/test-tools/jam_editor"
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-shared-import.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

eval "$(sed -n '/^make_packets() {/,/^}/p; /^node_config() {/,/^}/p' "$root/bench/import_bench.sh")"
make_packets "$work/packets" "$count"

run() {  # run alone|shared: "wall written"
  local dir="$work/run" written=0
  rm -rf "$dir" && mkdir -p "$dir/inbound" "$dir/base"
  node_config "$dir"
  cp "$work/packets"/* "$dir/inbound/"
  python3 - "$dir/base/bench.echo" <<'PY'
import struct, sys, os
b = sys.argv[1]
if not os.path.exists(b + '.jhr'):
    h = struct.pack('<IIIIII', 0x004D414A, 1700000000, 0, 0, 0xFFFFFFFF, 1)
    open(b + '.jhr', 'wb').write(h + bytes(1024 - len(h)))
    for e in ('jdt', 'jdx', 'jlr'):
        open(b + '.' + e, 'wb').close()
PY
  sync
  local pid=""
  if [ "$1" = shared ]; then
    "$editor" "$dir/base/bench.echo" "$mode" 300 Ed "$dir/stop" > "$dir/editor.out" &
    pid=$!
  fi
  /usr/bin/time -f '%e' -o "$work/t" "$build/bin/trelvane" -q -c "$dir/trelvane.cfg" import
  if [ -n "$pid" ]; then
    touch "$dir/stop"
    wait "$pid"
    written=$(cat "$dir/editor.out")
  fi
  echo "$(cat "$work/t") $written"
}
declare -a alone shared
for ((r = 0; r < rounds; r++)); do
  alone+=("$(run alone | cut -d' ' -f1)")
  s=$(run shared)
  shared+=("${s%% *}")
  echo "round $r: alone ${alone[-1]} s, with the editor ${s%% *} s (the editor wrote ${s##* })"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v a="$(median "${alone[@]}")" -v s="$(median "${shared[@]}")" -v n="$count" -v m="$mode" \
  'BEGIN { printf "import of %d messages: alone %.2f s, with a %s editor %.2f s, ratio %.2f\n", n, a, m, s, s / a }'
