#!/usr/bin/env bash
# Not run by CI. Squish bases, side by side (3 runs each, the best of each kept):
#  1. `trelvane import` of COUNT echomail messages of about 2 KB (packets of 1,000, the text of
#     import_bench.sh) into a Squish area, against `hpt toss` of the same packets into a Squish
#     area (hpt from HUSKY_PREFIX, see bench/squish_interop.sh; skipped without it).
#  2. `trelvane scan` of the same COUNT messages in a Squish area against in a JAM area.
# Usage: bench/squish_bench.sh [BUILD_DIR] [COUNT]   (defaults: build, 20000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-squish-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
hpt=${HUSKY_PREFIX:+$HUSKY_PREFIX/bin/hpt}

eval "$(sed -n '/^make_packets() {/,/^}/p; /^node_config() {/,/^}/p' "$root/bench/import_bench.sh")"
make_packets "$work/packets" "$count"

now() { date +%s.%N; }
best() { sort -g | head -n 1; }

# tv_node DIR TYPE: a node whose BENCH.ECHO is a base of TYPE.
tv_node() {
  rm -rf "$1"
  mkdir -p "$1/inbound" "$1/base"
  node_config "$1"
  sed -i "s/^  Type Jam$/  Type $2/" "$1/trelvane.cfg"
}

tv_import() {  # tv_import TYPE -> seconds
  local dir="$work/tv-$1"
  tv_node "$dir" "$1"
  cp "$work/packets"/*.pkt "$dir/inbound/"
  sync
  local t0 t1
  t0=$(now)
  "$build/bin/trelvane" -q -c "$dir/trelvane.cfg" import > /dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc
}

hpt_toss() {  # -> seconds
  local h="$work/hpt"
  rm -rf "$h"
  mkdir -p "$h"/{in,pin,lin,out,tin,tout,log,dupe,msg}
  cat > "$h/fido.cfg" <<CFG
MsgBaseDir $h/msg
Address 2:5020/9999
Inbound $h/in
ProtInbound $h/pin
LocalInbound $h/lin
Outbound $h/out
TempInbound $h/tin
TempOutbound $h/tout
LogFileDir $h/log
DupeHistoryDir $h/dupe
NetmailArea NETMAIL $h/msg/netmail -b Squish
BadArea BAD $h/msg/bad -b Squish
DupeArea DUPES $h/msg/dupes -b Squish
Link Uplink
Aka 2:5020/1
ourAka 2:5020/9999
Password secret
EchoArea BENCH.ECHO $h/msg/bench.echo -b Squish -a 2:5020/9999 2:5020/1
CFG
  cp "$work/packets"/*.pkt "$h/pin/"
  sync
  local t0 t1
  t0=$(now)
  (cd "$h" && "$hpt" -c "$h/fido.cfg" toss > /dev/null)
  t1=$(now)
  echo "$t1 - $t0" | bc
}

tv_scan() {  # tv_scan TYPE -> seconds (the base of the last tv_import of TYPE)
  local dir="$work/tv-$1"
  rm -rf "$dir/state/scan.positions"
  local t0 t1
  t0=$(now)
  "$build/bin/trelvane" -q -c "$dir/trelvane.cfg" scan > /dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc
}

echo "== toss of $count messages into Squish (best of 3)"
tv=$(for i in 1 2 3; do tv_import Squish; done | best)
n=$(awk -F'\t' '$1 == "import.packet.done" { n += $3 } END { print n + 0 }' "$work/tv-Squish/raw.log")
[ "$n" = "$count" ] || { echo "trelvane tossed $n of $count" >&2; exit 1; }
printf 'trelvane import: %.3f s (%.0f messages/s)\n' "$tv" "$(echo "$count / $tv" | bc -l)"
if [ -n "$hpt" ] && [ -x "$hpt" ]; then
  ht=$(for i in 1 2 3; do hpt_toss; done | best)
  printf 'hpt toss: %.3f s (%.0f messages/s); hpt / trelvane = %.2f\n' "$ht" \
    "$(echo "$count / $ht" | bc -l)" "$(echo "$ht / $tv" | bc -l)"
else
  echo "hpt toss: skipped (HUSKY_PREFIX/bin/hpt not found)"
fi

echo "== scan of $count messages, Squish against JAM (best of 3)"
tv_import Jam > /dev/null
js=$(for i in 1 2 3; do tv_scan Jam; done | best)
ss=$(for i in 1 2 3; do tv_scan Squish; done | best)
printf 'scan JAM %.3f s, scan Squish %.3f s; Squish / JAM = %.2f\n' "$js" "$ss" \
  "$(echo "$ss / $js" | bc -l)"
