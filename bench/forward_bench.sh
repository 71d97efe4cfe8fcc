#!/usr/bin/env bash
# Tossing and forwarding: COUNT echomail messages of about 2 KB from one link (packets of 1,000),
# spread over 3 areas that each have 3 more links, so that every message is stored once and
# written 3 times for the links (3 x COUNT copies). Then the same packets into areas without other
# links (nothing forwarded); the forwarding once more with the links' mail packed into ZIP bundles
# (`Packer ZIP`, the real zip); and, when OLD_BUILD is given, the bundling run and the import of
# that build on the same packets and configuration, in the same run, for the ratios. Peak memory
# at COUNT and COUNT/10.
# Usage: bench/forward_bench.sh [BUILD_DIR] [COUNT] [OLD_BUILD]   (defaults: build, 100000, none)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100000}
old=${3:-}
[ -z "$old" ] || old=$(cd "$old" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-forward-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

make_packets() {  # make_packets FOLDER COUNT
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
h = struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2,
                5020, 5020, 0xFE, 1, b'secret\0\0', 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0, 0,
                b'\0\0\0\0')
line = ('Съешь же ещё этих мягких французских булок, да выпей чаю. ' * 2).encode('cp866')[:70]
per_packet = 1000
for p in range(0, count, per_packet):
    out = bytearray(h)
    for i in range(p, min(count, p + per_packet)):
        area = b'BENCH.' + b'ABC'[i % 3:i % 3 + 1]
        body = b'AREA:' + area + b'\r\x01MSGID: 2:5020/1 %08x\r' % i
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

node_config() {  # node_config FOLDER FORWARD(0|1|2: forwarded and bundled with zip)
  {
    cat <<CFG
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
CFG
    if [ "$2" = 2 ]; then
      printf 'Archiver ZIP\n  Extension zip\n  Add ,zip -j -q %%archive %%filename\nEnd\n'
    fi
    for n in 11 12 13 21 22 23 31 32 33; do
      printf 'Link 2:5020/%s\n' "$n"
      [ "$2" != 2 ] || printf '  Packer ZIP\n'
      printf 'End\n'
    done
    for a in A B C; do
      printf 'Area BENCH.%s\n  Type Jam\n  Path %s/base/bench.%s\n  Links 2:5020/1\n' "$a" "$1" "$a"
      if [ "$2" != 0 ]; then
        case $a in A) l="11 12 13" ;; B) l="21 22 23" ;; C) l="31 32 33" ;; esac
        printf '  Links'; for n in $l; do printf ' 2:5020/%s' "$n"; done; printf '\n'
      fi
      printf 'End\n'
    done
  } > "$1/trelvane.cfg"
}

run() {  # run BINDIR COUNT FORWARD -> "seconds peak_kb copies cpu_seconds"
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  mkdir -p "$dir/base"
  cp -r "$work/packets-$2" "$dir/inbound"
  node_config "$dir" "$3"
  # What the run before left dirty (a forwarding run writes three times the packets) would
  # otherwise be written out during this one's syncs.
  sync
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$dir/rss" "$1/trelvane" -q -c "$dir/trelvane.cfg" import \
    > "$dir/out" 2>&1 || { cat "$dir/out"; tail -n 5 "$dir/trelvane.log"; exit 1; }
  t1=$(date +%s.%N)
  local tossed copies
  tossed=$(awk -F'\t' '$1 == "import.packet.done" { n += $3 } END { print n + 0 }' "$dir/raw.log")
  [ "$tossed" = "$2" ] || { echo "only $tossed of $2 messages tossed" >&2; exit 1; }
  # The copies wait in the outbound: packets listed in flow files, or inside ZIP bundles.
  copies=$(python3 - "$dir/outbound" "$dir/state/outgoing" <<'PY'
import os, re, struct, sys, zipfile
def count(b):
    n, pos = 0, 58
    while struct.unpack_from('<H', b, pos)[0] == 2:
        pos += 14 + 20
        for _ in range(4):
            pos = b.index(b'\0', pos) + 1
        n += 1
    return n
n = 0
for top in sys.argv[1:]:
    for root, _, files in os.walk(top):
        for f in files:
            path = os.path.join(root, f)
            if f.endswith('.pkt'):
                n += count(open(path, 'rb').read())
            elif re.search(r'\.(su|mo|tu|we|th|fr|sa)[0-9a-z]$', f) and os.path.getsize(path):
                with zipfile.ZipFile(path) as z:
                    for name in z.namelist():
                        n += count(z.read(name))
print(n)
PY
)
  local rss user sys
  read -r rss user sys < "$dir/rss"
  echo "$(echo "$t1 - $t0" | bc) $rss $copies $(echo "$user + $sys" | bc)"
  rm -rf "$dir"
}

small=$((count / 10))
make_packets "$work/packets-$small" "$small"
make_packets "$work/packets-$count" "$count"
echo "== $count messages into 3 areas, each with 3 links besides the sender"
read -r fs rs cs _ < <(run "$build/bin" "$small" 1)
read -r f r c fc < <(run "$build/bin" "$count" 1)
printf 'forwarding: %.3f s (CPU %.2f s), %.0f messages/s, %s copies written, peak %s KB (%s at %s: ratio %.2f)\n' \
  "$f" "$fc" "$(echo "$count / $f" | bc -l)" "$c" "$r" "$rs" "$small" "$(echo "$r / $rs" | bc -l)"
[ "$c" = $((count * 3)) ] || { echo "expected $((count * 3)) copies, got $c" >&2; exit 1; }
read -r z rz cz zc < <(run "$build/bin" "$count" 2)
printf 'forwarding and bundling with zip: %.3f s (CPU %.2f s of trelvane), %.0f messages/s, %s copies in bundles, peak %s KB\n' \
  "$z" "$zc" "$(echo "$count / $z" | bc -l)" "$cz" "$rz"
[ "$cz" = $((count * 3)) ] || { echo "expected $((count * 3)) copies in bundles, got $cz" >&2; exit 1; }
if [ -n "$old" ]; then
  read -r oz roz _ ozc < <(run "$old/bin" "$count" 2)
  printf 'old build, forwarding and bundling with zip: %.3f s (CPU %.2f s), %.0f messages/s; this / old = %.2f\n' \
    "$oz" "$ozc" "$(echo "$count / $oz" | bc -l)" "$(echo "$z / $oz" | bc -l)"
fi
read -r n rn _ nc < <(run "$build/bin" "$count" 0)
printf 'no forwarding: %.3f s (CPU %.2f s), %.0f messages/s, peak %s KB\n' "$n" "$nc" \
  "$(echo "$count / $n" | bc -l)" "$rn"
if [ -n "$old" ]; then
  read -r o ro _ oc < <(run "$old/bin" "$count" 0)
  printf 'old build, no forwarding: %.3f s (CPU %.2f s), %.0f messages/s, peak %s KB; this / old = %.2f\n' \
    "$o" "$oc" "$(echo "$count / $o" | bc -l)" "$ro" "$(echo "$n / $o" | bc -l)"
fi
