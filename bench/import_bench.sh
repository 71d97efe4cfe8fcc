#!/usr/bin/env bash
# Import and decode, side by side with the plain tools:
#  1. `trelvane import` of COUNT echomail messages of about 2 KB (in packets of 1,000 messages)
#     into a JAM base, against `cp` of the same packet bytes; peak memory at COUNT and COUNT/10
#     (flat memory: the two peaks are about equal).
#  2. `uudecode` (sharutils) of a 10 MB file as UUE text, against decode_bench (the kernel's
#     decoder on the same text, built from bench/decode_bench.cpp).
# Usage: bench/import_bench.sh [BUILD_DIR] [COUNT]    (defaults: build, 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-import-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

make_packets() {  # make_packets FOLDER COUNT
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
def header():
    h = struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2,
                    5020, 5020, 0xFE, 1, b'secret\0\0', 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0, 0,
                    b'\0\0\0\0')
    assert len(h) == 58
    return h
line = ('Съешь же ещё этих мягких французских булок, да выпей чаю. ' * 2).encode('cp866')[:70]
per_packet = 1000
for p in range(0, count, per_packet):
    out = bytearray(header())
    for i in range(p, min(count, p + per_packet)):
        body = b'AREA:BENCH.ECHO\r\x01MSGID: 2:5020/1 %08x\r' % i
        body += (line + b'\r') * 28
        body += b'--- bench\r * Origin: bench (2:5020/1)\rSEEN-BY: 5020/1 9999\r\x01PATH: 5020/1\r'
        out += struct.pack('<HHHHHHH', 2, 1, 9999, 5020, 5020, 0, 0)
        out += b'13 Dec 26  20:00:00\0'
        out += b'All\0' + b'Bench Writer\0' + (b'Message %d\0' % i) + body + b'\0'
    out += b'\0\0'
    with open(os.path.join(folder, 'b%07d.pkt' % (p // per_packet)), 'wb') as f:
        f.write(out)
PY
}

node_config() {  # node_config FOLDER
  cat > "$1/trelvane.cfg" <<CFG
Address 2:5020/9999
LogFile $1/trelvane.log
Log.Raw $1/raw.log
StateDir $1/state
Inbound $1/inbound
Folian.Repack.Directory $1/work/folian
Hatcher.Repack.Directory $1/work/hatcher
Link 2:5020/1
  Password secret
End
Area BENCH.ECHO
  Type Jam
  Path $1/base/bench.echo
  Links 2:5020/1
End
CFG
}

run_import() {  # run_import COUNT -> "seconds peak_kb"
  local dir="$work/import-$1"
  mkdir -p "$dir"
  make_packets "$dir/inbound" "$1"
  node_config "$dir"
  mkdir -p "$dir/base"
  local bytes
  bytes=$(du -cb "$dir"/inbound/*.pkt | tail -n 1 | cut -f1)
  mkdir -p "$dir/copy"
  local t0 t1 t2
  t0=$(date +%s.%N)
  cp "$dir"/inbound/*.pkt "$dir/copy/"
  sync -f "$dir/copy" 2>/dev/null || true
  t1=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$dir/rss" "$build/bin/trelvane" -q -c "$dir/trelvane.cfg" import \
    > "$dir/out" 2>&1 || { cat "$dir/out"; tail -n 5 "$dir/trelvane.log"; exit 1; }
  t2=$(date +%s.%N)
  local tossed
  tossed=$(awk -F'\t' '$1 == "import.packet.done" { n += $3 } END { print n + 0 }' "$dir/raw.log")
  [ "$tossed" = "$1" ] || { echo "only $tossed of $1 messages tossed" >&2; exit 1; }
  echo "$1 $bytes $(echo "$t1 - $t0" | bc) $(echo "$t2 - $t1" | bc) $(cat "$dir/rss")"
  rm -rf "$dir"
}

echo "== import (messages, packet bytes, cp seconds, import seconds, import peak RSS KB)"
small=$((count / 10))
read -r n1 b1 cp1 im1 rss1 < <(run_import "$small")
read -r n2 b2 cp2 im2 rss2 < <(run_import "$count")
printf '%s messages, %s bytes: cp %.3f s, import %.3f s, peak %s KB\n' "$n1" "$b1" "$cp1" "$im1" "$rss1"
printf '%s messages, %s bytes: cp %.3f s, import %.3f s, peak %s KB\n' "$n2" "$b2" "$cp2" "$im2" "$rss2"
printf 'import rate %.0f messages/s; import / cp = %.2f; peak RSS ratio %s/%s = %.2f\n' \
  "$(echo "$n2 / $im2" | bc -l)" "$(echo "$im2 / $cp2" | bc -l)" "$count" "$small" \
  "$(echo "$rss2 / $rss1" | bc -l)"

echo "== decode of a 10 MB file as UUE"
head -c 10485760 /dev/urandom > "$work/file.bin"
uuencode file.bin < "$work/file.bin" > "$work/file.uue"
t0=$(date +%s.%N)
(cd "$work" && uudecode -o "$work/out.bin" "$work/file.uue")
t1=$(date +%s.%N)
cmp "$work/file.bin" "$work/out.bin"
printf 'uudecode: %.3f s\n' "$(echo "$t1 - $t0" | bc)"
if [ -x "$build/bin/decode_bench" ]; then
  TV_UUE_FILE="$work/file.uue" "$build/bin/decode_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
fi
