#!/usr/bin/env bash
# `export` of COUNT local echomail messages (an editor's, Local and not Sent, about 1 KB each) from
# one JAM base (BASE=msg: one *.MSG folder) to two links, timed to its exit; with a second build,
# the two side by side (alternating, ROUNDS each) and the ratio of the medians.
# Usage: [BASE=jam|msg] bench/export_bench.sh BUILD [COUNT] [ROUNDS] [OTHER_BUILD]
#   (defaults: jam, 7000, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
count=${2:-7000}
rounds=${3:-3}
other=${4:+$(cd "$4" && pwd)}
kind=${BASE:-jam}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-export-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

make_base() {  # make_base BASE COUNT: a JAM base of COUNT Local, unsent echomail messages
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
base, count = sys.argv[1], int(sys.argv[2])
def crc(s):
    c = 0xFFFFFFFF
    for b in s.lower().encode('cp866'):
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
    return c
def sub(i, data):
    d = data.encode('cp866')
    return struct.pack('<HHI', i, 0, len(d)) + d
jhr = bytearray(struct.pack('<IIIIII', 0x004D414A, 1700000000, count, count, 0xFFFFFFFF, 1))
jhr += bytes(1024 - len(jhr))
jdt = bytearray(); jdx = bytearray(); all_crc = crc('All')
for n in range(1, count + 1):
    text = ''.join('Line %d of message %d, written by an editor of this node.\r' % (k, n)
                   for k in range(18)) + '--- editor\r * Origin: bench (2:5020/9999)\r'
    t = text.encode('cp866')
    msgid = '2:5020/9999 %08x' % n
    subs = (sub(0, '2:5020/9999') + sub(2, 'Sysop') + sub(3, 'All') + sub(4, msgid) +
            sub(6, 'Message %d' % n))
    h = struct.pack('<IHHIIIIIIIIIIIIIIIII', 0x004D414A, 1, 0, len(subs), 0, crc(msgid),
                    0xFFFFFFFF, 0, 0, 0, 1700000000, 0, 1700000000, n, 0x01000001, 0, len(jdt),
                    len(t), 0xFFFFFFFF, 0)
    jdx += struct.pack('<II', all_crc, len(jhr))
    jhr += h + subs
    jdt += t
for ext, data in (('jhr', jhr), ('jdt', jdt), ('jdx', jdx), ('jlr', b'')):
    open(base + '.' + ext, 'wb').write(data)
PY
}

make_msg_base() {  # make_msg_base FOLDER COUNT: COUNT Local, unsent echomail messages as N.msg
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
def field(text, size):
    b = text.encode('cp866')[:size - 1]
    return b + bytes(size - len(b))
for n in range(1, count + 1):
    text = ('\x01MSGID: 2:5020/9999 %08x\r' % n + ''.join(
        'Line %d of message %d, written by an editor of this node.\r' % (k, n) for k in range(18)) +
        '--- editor\r * Origin: bench (2:5020/9999)\r')
    head = (field('Sysop', 36) + field('All', 36) + field('Message %d' % n, 72) +
            field('14 Dec 26  03:00:00', 20) +
            struct.pack('<13H', 0, 0, 9999, 0, 5020, 0, 2, 2, 0, 0, 0, 0x0100, 0))
    open(os.path.join(folder, '%d.msg' % n), 'wb').write(head + text.encode('cp866') + b'\0')
PY
}

node() {  # node DIR BUILD
  cat > "$1/trelvane.cfg" <<CFG
StateDir $1/state
LogFile $1/trelvane.log
Language $2/lib/english.lng
Address 2:5020/9999
Link 2:5020/1
End
Link 2:5020/2
End
Area BENCH.ECHO
  Type $([ "$kind" = msg ] && echo Msg || echo Jam)
  Path $1/echo
  Links 2:5020/1 2:5020/2
End
CFG
}

mkdir -p "$work/base"
if [ "$kind" = msg ]; then make_msg_base "$work/base/echo" "$count"; else make_base "$work/base/echo" "$count"; fi
run() {  # run BUILD: wall seconds of one export from a fresh copy of the base
  local dir="$work/run"
  rm -rf "$dir" && mkdir -p "$dir" && cp -r "$work/base"/echo* "$dir/"
  node "$dir" "$1"
  sync
  /usr/bin/time -f '%e' -o "$work/t" "$1/bin/trelvane" -q -c "$dir/trelvane.cfg" export > /dev/null
  cat "$work/t"
}
declare -a a b
for ((r = 0; r < rounds; r++)); do
  a+=("$(run "$build")")
  [ -n "$other" ] && b+=("$(run "$other")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "export of $count $kind messages, $build: $(median "${a[@]}") s (runs: ${a[*]})"
if [ -n "$other" ]; then
  echo "export of $count $kind messages, $other: $(median "${b[@]}") s (runs: ${b[*]})"
  awk -v x="$(median "${a[@]}")" -v y="$(median "${b[@]}")" \
    'BEGIN { printf "ratio %s / %s: %.2f\n", "first", "second", x / y }'
fi
