#!/usr/bin/env bash
# Tossing and forwarding side by side with hpt (Husky) on the same packets: COUNT echomail messages
# of about 2 KB of text that compresses like mail (Debian's fortunes-ru recoded to CP866, else man
# pages), from one link into 3 areas, in packets of 1,000:
#   zip    each area has 3 more links, Packer ZIP (hpt: `Pack zip /usr/bin/zip -j -q $a $f`)
#   hub    each area has 10 more links, Packer ZIP
#   plain  each area has 3 more links, plain packets
# The runs alternate (trelvane, hpt, trelvane, ...), ROUNDS of each; printed are the medians and
# ranges of the wall time (hpt to its exit, and to its exit plus `sync`, since it never syncs), the
# ratio, trelvane's peak resident memory, the fsync/fdatasync/syncfs calls of one more run of each
# under `strace -c -f`, and for plain packets the floor: `cp` of the bytes the run wrote (outbound
# and bases) plus `sync`. With LOAD=1 the plain runs are done once more beside a
# `dd ... oflag=dsync` loop writing to the disk.
# SCENARIOS="zip plain" runs only those; TRACE_HPT=1 also counts hpt's syncs (it makes none);
# OLD=BUILD_DIR runs that build of trelvane in the same alternation (new, old, hpt, ...), for the
# ratio of the change.
# Usage: bench/hpt_forward_bench.sh [BUILD_DIR] [COUNT] [ROUNDS] [HPT]
#   (defaults: build, 100000, 3, /work/peers/husky/bin/hpt; without hpt only trelvane is timed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100000}
rounds=${3:-3}
hpt=${4:-/work/peers/husky/bin/hpt}
[ -x "$hpt" ] || hpt=""
old=${OLD:+$(cd "$OLD" && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-hpt-bench.XXXXXX")
loader=""
trap '[ -z "$loader" ] || kill "$loader" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The text: fortunes in Russian recoded to CP866 when installed, else man pages.
corpus="$work/corpus.txt"
if [ -d /usr/share/games/fortunes/ru ]; then
  find /usr/share/games/fortunes/ru -type f ! -name '*.dat' -exec cat {} + | grep -v '^%$' |
    iconv -c -f UTF-8 -t CP866 > "$corpus" || true
  src="fortunes-ru in CP866"
fi
if [ ! -s "$corpus" ]; then
  find /usr/share/man/man1 -name '*.gz' | head -400 | xargs zcat 2>/dev/null |
    tr -cd '\11\12\40-\176' > "$corpus"
  src="man pages"
fi

python3 - "$work/packets" "$count" "$corpus" <<'PY'
import os, struct, sys
folder, count, corpus = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = [l[:76] for l in open(corpus, 'rb').read().replace(b'\r', b'').split(b'\n') if l.strip()]
os.makedirs(folder, exist_ok=True)
h = struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2,
                5020, 5020, 0xFE, 1, b'secret\0\0', 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0, 0,
                b'\0\0\0\0')
at = 0
for p in range(0, count, 1000):
    out = bytearray(h)
    for i in range(p, min(count, p + 1000)):
        area = b'BENCH.' + b'ABC'[i % 3:i % 3 + 1]
        body = b'AREA:' + area + b'\r\x01MSGID: 2:5020/1 %08x\r' % i
        size = 0
        while size < 1900:
            l = lines[at % len(lines)]
            at += 1
            body += l + b'\r'
            size += len(l) + 1
        body += b'--- bench\r * Origin: bench (2:5020/1)\rSEEN-BY: 5020/1 9999\r\x01PATH: 5020/1\r'
        out += struct.pack('<HHHHHHH', 2, 1, 9999, 5020, 5020, 0, 0)
        out += b'13 Dec 26  20:00:00\0'
        out += b'All\0' + b'Bench Writer\0' + (b'Message %d\0' % i) + body + b'\0'
    out += b'\0\0'
    with open(os.path.join(folder, 'b%07d.pkt' % (p // 1000)), 'wb') as f:
        f.write(out)
PY

links_of() {  # links_of AREA PER_AREA: the link numbers of an area
  local base
  case $1 in A) base=100 ;; B) base=200 ;; C) base=300 ;; esac
  for n in $(seq 1 "$2"); do printf '%s ' $((base + n)); done
}

trelvane_config() {  # trelvane_config DIR PER_AREA ZIP(0|1)
  {
    cat <<CFG
Address 2:5020/9999
LogFile $1/trelvane.log
StateDir $1/state
Inbound $1/inbound
Outbound $1/outbound
Folian.Repack.Directory $1/work/folian
Hatcher.Repack.Directory $1/work/hatcher
Include $root/examples/conf/archivers.cfg
Link 2:5020/1
  Password secret
End
CFG
    for a in A B C; do
      for n in $(links_of $a "$2"); do
        printf 'Link 2:5020/%s\n' "$n"
        [ "$3" = 0 ] || printf '  Packer ZIP\n'
        printf 'End\n'
      done
      printf 'Area BENCH.%s\n  Type Jam\n  Path %s/base/bench.%s\n  Links 2:5020/1' "$a" "$1" "$a"
      for n in $(links_of $a "$2"); do printf ' 2:5020/%s' "$n"; done
      printf '\nEnd\n'
    done
  } > "$1/trelvane.cfg"
}

hpt_config() {  # hpt_config DIR PER_AREA ZIP(0|1)
  mkdir -p "$1"/{tmpin,tmpout,log,dupes,insecure}
  {
    cat <<CFG
address 2:5020/9999
sysop Bench
inbound $1/insecure
protinbound $1/inbound
outbound $1/outbound
tempinbound $1/tmpin
tempoutbound $1/tmpout
logfiledir $1/log
dupehistorydir $1/dupes
msgbasedir $1/base
dupebasetype HashDupesWMsgId
pack zip /usr/bin/zip -j -q \$a \$f
unpack "/usr/bin/unzip -j -Loqq \$a \$f -d \$p" 0 504b0304
link 2:5020/1
aka 2:5020/1
ouraka 2:5020/9999
password secret
CFG
    for a in A B C; do
      for n in $(links_of $a "$2"); do
        printf 'link 2:5020/%s\naka 2:5020/%s\nouraka 2:5020/9999\n' "$n" "$n"
        [ "$3" = 0 ] || printf 'packer zip\n'
      done
    done
    printf 'netmailarea NETMAIL %s/base/netmail -b jam\n' "$1"
    printf 'badarea BAD %s/base/bad -b jam\ndupearea DUPE %s/base/dupe -b jam\n' "$1" "$1"
    for a in A B C; do
      printf 'echoarea BENCH.%s %s/base/bench.%s -b jam -dupecheck del 2:5020/1' "$a" "$1" "$a"
      for n in $(links_of $a "$2"); do printf ' 2:5020/%s' "$n"; done
      printf '\n'
    done
  } > "$1/hpt.cfg"
}

# run WHO SCENARIO -> "wall wall_with_sync" (and the run folder stays as $work/last)
run() {
  local per=3 zip=1
  case $2 in hub) per=10 ;; plain) zip=0 ;; esac
  rm -rf "$work/last"
  local dir="$work/last"
  mkdir -p "$dir/base" "$dir/outbound"
  cp -r "$work/packets" "$dir/inbound"
  sync
  local t0 t1 t2
  if [ "$1" = trelvane ] || [ "$1" = old ]; then
    local bin="$build/bin/trelvane"
    [ "$1" = trelvane ] || bin="$old/bin/trelvane"
    trelvane_config "$dir" "$per" "$zip"
    t0=$(date +%s.%N)
    if [ -n "${STRACE:-}" ]; then
      $STRACE "$bin" -q -c "$dir/trelvane.cfg" import > "$dir/out" 2>&1 ||
        { cat "$dir/out"; exit 1; }
    else
      /usr/bin/time -f %M -o "$work/rss.$1" "$bin" -q -c "$dir/trelvane.cfg" import > "$dir/out" \
        2>&1 || { cat "$dir/out"; exit 1; }
    fi
  else
    hpt_config "$dir" "$per" "$zip"
    t0=$(date +%s.%N)
    FIDOCONFIG="$dir/hpt.cfg" ${STRACE:-} "$hpt" -c "$dir/hpt.cfg" toss > "$dir/out" 2>&1 ||
      { cat "$dir/out"; exit 1; }
  fi
  t1=$(date +%s.%N)
  sync
  t2=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc) $(echo "$t2 - $t0" | bc)"
}

syncs() {  # syncs WHO SCENARIO: fsync+fdatasync+syncfs calls of one run under strace
  STRACE="strace -f -c -o $work/strace" run "$1" "$2" > /dev/null
  awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { n += $4 } END { print n + 0 }' \
    "$work/strace"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

floor() {  # the bytes a plain run wrote (outbound and bases), copied and synced: seconds
  local bytes
  bytes=$(du -sb "$work/last/outbound" "$work/last/base" | awk '{ n += $1 } END { print n }')
  rm -rf "$work/copy"
  sync
  local t0 t1
  t0=$(date +%s.%N)
  mkdir -p "$work/copy" && cp -r "$work/last/outbound" "$work/last/base" "$work/copy/" && sync
  t1=$(date +%s.%N)
  rm -rf "$work/copy"
  echo "$(echo "$t1 - $t0" | bc) $bytes"
}

scenario() {  # scenario NAME
  : > "$work/t.trelvane"
  : > "$work/t.hpt"
  : > "$work/t.hptsync"
  : > "$work/t.floor"
  : > "$work/t.old"
  : > "$work/t.rss"
  for _ in $(seq 1 "$rounds"); do
    run trelvane "$1" | cut -d' ' -f1 >> "$work/t.trelvane"
    cat "$work/rss.trelvane" >> "$work/t.rss"
    [ "$1" != plain ] || floor | cut -d' ' -f1 >> "$work/t.floor"
    [ -z "$old" ] || run old "$1" | cut -d' ' -f1 >> "$work/t.old"
    if [ -n "$hpt" ]; then
      read -r a b < <(run hpt "$1")
      echo "$a" >> "$work/t.hpt"
      echo "$b" >> "$work/t.hptsync"
    fi
  done
  local tv
  tv=$(median < "$work/t.trelvane")
  printf '%-6s trelvane %.2f s (%s), peak %s KB, syncs %s' "$1" "$tv" \
    "$(range < "$work/t.trelvane")" "$(sort -n "$work/t.rss" | tail -1)" "$(syncs trelvane "$1")"
  if [ -n "$hpt" ]; then
    local h hs
    h=$(median < "$work/t.hpt")
    hs=$(median < "$work/t.hptsync")
    # hpt never syncs; tracing it costs a run of minutes, so only with TRACE_HPT=1.
    local hsync="none traced"
    [ -z "${TRACE_HPT:-}" ] || hsync=$(syncs hpt "$1")
    printf ' | hpt %.2f s (%s), +sync %.2f s, syncs %s | hpt/trelvane %.1f, +sync %.1f' "$h" \
      "$(range < "$work/t.hpt")" "$hs" "$hsync" "$(echo "$h / $tv" | bc -l)" \
      "$(echo "$hs / $tv" | bc -l)"
  fi
  if [ -n "$old" ]; then
    local o
    o=$(median < "$work/t.old")
    printf ' | old build %.2f s (%s), old/new %.2f' "$o" "$(range < "$work/t.old")" \
      "$(echo "$o / $tv" | bc -l)"
  fi
  if [ "$1" = plain ]; then
    local f
    f=$(median < "$work/t.floor")
    printf ' | cp+sync %.2f s, trelvane/floor %.2f' "$f" "$(echo "$tv / $f" | bc -l)"
  fi
  printf ' | load %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "== $count messages of about 2 KB ($src), 3 areas, $rounds runs each, alternating"
for s in ${SCENARIOS:-zip hub plain}; do scenario "$s"; done
if [ -n "${LOAD:-}" ]; then
  ( while true; do dd if=/dev/zero of="$work/load" bs=64k count=256 oflag=dsync 2> /dev/null; done ) &
  loader=$!
  echo "== beside a dd oflag=dsync loop"
  scenario plain
  kill "$loader"
  loader=""
fi
