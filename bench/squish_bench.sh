#!/usr/bin/env bash
# Not run by CI. Squish bases, side by side (3 runs each, the best of each kept):
#  1. `trelvane import` of COUNT echomail messages of about 2 KB (packets of 1,000, text of the
#     Russian man pages in CP866) into a Squish area, against `hpt toss` of the same packets into a Squish
#     area (hpt from HUSKY_PREFIX, see bench/squish_interop.sh; skipped without it).
#  2. `trelvane scan` of the same COUNT messages in a Squish area against in a JAM area.
# Usage: bench/squish_bench.sh [BUILD_DIR] [COUNT]   (defaults: build, 20000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/husky.sh"
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-squish-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
hpt=${HUSKY_PREFIX:+$HUSKY_PREFIX/bin/hpt}

eval "$(sed -n '/^node_config() {/,/^}/p' "$root/bench/import_bench.sh")"

# COUNT messages of about 2 KB in packets of 1,000 (the header of import_bench.sh), their text the
# lines of the Russian man pages recoded to CP866, so that it reads and compresses like mail.
make_packets() {  # make_packets FOLDER COUNT
  python3 - "$1" "$2" <<'PY'
import glob, gzip, os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
text = []
for f in sorted(glob.glob('/usr/share/man/ru/man1/*.gz') + glob.glob('/usr/share/man/man1/b*.gz')):
    for line in gzip.open(f).read().decode('utf-8', 'replace').splitlines():
        line = line.strip()
        if line and not line.startswith('.') and not line.startswith("'"):
            text.append(line.encode('cp866', 'replace')[:78])
if len(text) < 100:
    text = [b'There is no man page text on this machine to make mail of.'] * 100
def header():
    return struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2,
                       5020, 5020, 0xFE, 1, b'secret\0\0', 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0, 0,
                       b'\0\0\0\0')
at = 0
for p in range(0, count, 1000):
    out = bytearray(header())
    for i in range(p, min(count, p + 1000)):
        body = b'AREA:BENCH.ECHO\r\x01MSGID: 2:5020/1 %08x\r' % i
        size = 0
        while size < 1900:
            body += text[at % len(text)] + b'\r'
            size += len(text[at % len(text)]) + 1
            at += 1
        body += b'--- bench\r * Origin: bench (2:5020/1)\rSEEN-BY: 5020/1 9999\r\x01PATH: 5020/1\r'
        out += struct.pack('<HHHHHHH', 2, 1, 9999, 5020, 5020, 0, 0)
        out += b'13 Dec 26  20:00:00\0'
        out += b'All\0' + b'Bench Writer\0' + (b'Message %d\0' % i) + body + b'\0'
    out += b'\0\0'
    with open(os.path.join(folder, 'b%07d.pkt' % (p // 1000)), 'wb') as f:
        f.write(out)
PY
}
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
  hpt_node "$h"
  cat >> "$h/fido.cfg" <<CFG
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
