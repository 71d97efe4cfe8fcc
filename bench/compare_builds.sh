#!/usr/bin/env bash
# Import and scan of the same data by two builds, side by side in one run: the way to tell whether a
# change made a command slower, on a machine whose speed drifts from minute to minute. The runs
# alternate (A B A B ...) and each is measured in CPU seconds (user + system) and wall seconds;
# the medians and the ratio B/A are printed.
#   import: COUNT echomail messages of about 2 KB from a link, in packets of 1,000, into one JAM base
#   scan:   COUNT new messages of 2 KB in one JAM base, vivu with 50 rule blocks, routex collecting
# Usage: bench/compare_builds.sh BUILD_A BUILD_B [COUNT] [ROUNDS]   (defaults: 100000, 3)
# BUILD_B needs bin/scan_bench (it makes the scan's base); BUILD_A only bin/trelvane and plug-ins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
count=${3:-100000}
rounds=${4:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-compare.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The import bench's packets and node, and the scan bench's node, reused as they are.
eval "$(sed -n '/^make_packets() {/,/^}/p; /^node_config() {/,/^}/p' "$root/bench/import_bench.sh")"
eval "$(sed -n '/^scan_config() {/,/^}/p' "$root/bench/scan_bench.sh")"
make_packets "$work/packets" "$count"

mkdir -p "$work/scanbase"
"$b/bin/scan_bench" make-jam "$work/scanbase/echo" "$count" 2048 > /dev/null

timed() {  # timed OUT COMMAND...: "wall cpu" of the command into OUT
  /usr/bin/time -f '%e %U %S' -o "$1.t" "${@:2}" > "$1.out" 2>&1 ||
    { cat "$1.out"; exit 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$1.t" > "$1"
}

run_import() {  # run_import BUILD OUT
  local dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir/base"
  cp -r "$work/packets" "$dir/inbound"
  node_config "$dir"
  sync
  timed "$2" "$1/bin/trelvane" -q -c "$dir/trelvane.cfg" import
}

run_scan() {  # run_scan BUILD OUT
  local dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$work/scanbase" "$dir/base"
  scan_config "$dir" "$1"
  sync
  cat "$dir"/base/echo.* > /dev/null
  timed "$2" "$1/bin/trelvane" -q -c "$dir/trelvane.cfg" scan
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for cmd in import scan; do
  : > "$work/$cmd.a"
  : > "$work/$cmd.b"
  for _ in $(seq 1 "$rounds"); do
    "run_$cmd" "$a" "$work/one" && cat "$work/one" >> "$work/$cmd.a"
    "run_$cmd" "$b" "$work/one" && cat "$work/one" >> "$work/$cmd.b"
  done
  wa=$(cut -d' ' -f1 "$work/$cmd.a" | median)
  wb=$(cut -d' ' -f1 "$work/$cmd.b" | median)
  ca=$(cut -d' ' -f2 "$work/$cmd.a" | median)
  cb=$(cut -d' ' -f2 "$work/$cmd.b" | median)
  printf '%-6s %d messages, medians of %d: A wall %.2f s cpu %.2f s | B wall %.2f s cpu %.2f s | B/A wall %.2f cpu %.2f\n' \
    "$cmd" "$count" "$rounds" "$wa" "$ca" "$wb" "$cb" "$(echo "$wb / $wa" | bc -l)" \
    "$(echo "$cb / $ca" | bc -l)"
  echo "  runs A (wall cpu): $(tr '\n' ',' < "$work/$cmd.a")  B: $(tr '\n' ',' < "$work/$cmd.b")"
done
