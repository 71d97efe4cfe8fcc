#!/usr/bin/env bash
# Not run by CI. `import` of COUNT echomail messages into a JAM area while a writer built on Husky's
# smapi (bench/smapi/smapi_writer.c: one area session per message, MsgLock, MsgWriteMsg) appends
# local messages to the same area; afterwards the base is checked: the header file walks from end
# to end, every index record points to a header of its number, ActiveMsgs counts the live
# messages, and every tossed and every smapi message is there exactly once.
#
# smapi is built from its public source (huskylib, smapi, huskybse) in a scratch folder outside
# the repository, as shared/peers.md says; HUSKY_SRC names a folder that already holds clones of
# the three, HUSKY_PREFIX one where they are already installed.
# Usage: bench/smapi_shared.sh [BUILD_DIR] [COUNT] [PAUSE_US]   (defaults: build, 20000, 0)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-20000}
pause=${3:-0}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-smapi-shared.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

source "$root/bench/husky.sh"
prefix=$(husky_prefix "$work" huskylib smapi)
cc -O2 -I"$prefix/include" -I"$prefix/include/smapi" -I"$prefix/include/huskylib" \
  "$root/bench/smapi/smapi_writer.c" "$prefix/lib/libsmapi.a" "$prefix/lib/libhusky.a" \
  -o "$work/smapi_writer"

eval "$(sed -n '/^make_packets() {/,/^}/p; /^node_config() {/,/^}/p' "$root/bench/import_bench.sh")"
make_packets "$work/packets" "$count"
dir="$work/node"
mkdir -p "$dir/inbound" "$dir/base"
node_config "$dir"
cp "$work/packets"/* "$dir/inbound/"
"$work/smapi_writer" "$dir/base/bench.echo" "$pause" Smapi "$dir/stop" > "$dir/writer.out" &
writer=$!
sleep 0.3  # the writer has made the area
start=$(date +%s.%N)
code=0
"$build/bin/trelvane" -q -c "$dir/trelvane.cfg" import || code=$?
end=$(date +%s.%N)
touch "$dir/stop"
wait "$writer"
echo "import exit $code in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s; smapi wrote $(cat "$dir/writer.out") messages meanwhile"

python3 - "$dir/base/bench.echo" "$count" "$(cat "$dir/writer.out")" <<'PY'
import struct, sys, collections
base, tossed, written = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
jhr = open(base + '.jhr', 'rb').read()
jdx = open(base + '.jdx', 'rb').read()
problems = []
at, headers = 1024, 0
while at < len(jhr):
    if at + 76 > len(jhr) or jhr[at:at + 4] != b'JAM\0':
        problems.append('the walk finds no header at %d of %d' % (at, len(jhr)))
        break
    at += 76 + struct.unpack_from('<I', jhr, at + 8)[0]
    headers += 1
basenum, active = struct.unpack_from('<I', jhr, 20)[0], struct.unpack_from('<I', jhr, 12)[0]
subjects = collections.Counter()
live = 0
for i in range(len(jdx) // 8):
    off = struct.unpack_from('<I', jdx, i * 8 + 4)[0]
    if off == 0xFFFFFFFF:
        continue
    if off + 76 > len(jhr) or jhr[off:off + 4] != b'JAM\0':
        problems.append('index record %d points to no header (%d)' % (i, off))
        continue
    number, attr = struct.unpack_from('<II', jhr, off + 48)
    if attr & 0x80000000:
        continue
    if number != basenum + i:
        problems.append('header at %d is number %d, indexed as %d' % (off, number, basenum + i))
    live += 1
    sublen = struct.unpack_from('<I', jhr, off + 8)[0]
    p, end = off + 76, off + 76 + sublen
    while p + 8 <= end:
        lo, _, n = struct.unpack_from('<HHI', jhr, p)
        if lo == 6:
            subjects[jhr[p + 8:p + 8 + n].decode('cp866')] += 1
        p += 8 + n
if active != live:
    problems.append('ActiveMsgs %d, live messages %d' % (active, live))
for prefix, n in (('Message ', tossed), ('Smapi ', written)):
    for k in range(n):
        c = subjects.get('%s%d' % (prefix, k), 0)
        if c != 1:
            problems.append('%s%d is there %d times' % (prefix, k, c))
print('headers %d, live %d, problems %d' % (headers, live, len(problems)))
for p in problems[:20]:
    print('  ' + p)
sys.exit(1 if problems else 0)
PY
