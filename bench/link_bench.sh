#!/usr/bin/env bash
# `link` of NEW (default 1000) messages that arrived in a JAM area of COUNT (default 1000000),
# side by side with linking the whole area (the first run, `link --full`, what hpt's linker does
# on every run) and, when Husky's hptlink is at $HPTLINK (default /work/peers/husky/bin/hptlink),
# with hptlink over the same base, whole (-s) and new only (-s -n). Memory: the peak of the
# incremental run over a tenth of the area against the whole one. TYPE=Squish makes the area a
# Squish base.
# Usage: [TYPE=Squish] bench/link_bench.sh [BUILD_DIR] [COUNT] [NEW]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-1000000}
new=${3:-1000}
type=${TYPE:-Jam}
case "$type" in Jam) add=add-jam ;; Squish) add=add-squish ;; *) echo "TYPE: Jam or Squish" >&2; exit 2 ;; esac
bin="$build/bin/trelvane"
maker="$build/bin/link_bench"
hptlink=${HPTLINK:-/work/peers/husky/bin/hptlink}
work=$(mktemp -d /tmp/tv-link-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }
ratio() { printf %.2f "$(echo "$1 / $2" | bc -l)"; }

{
  echo "LogFile $work/trelvane.log"
  echo "Log.Raw $work/raw.log"
  echo "StateDir $work/state"
  echo "Language $build/lib/english.lng"
  echo "Address 2:5020/9999"
  echo "Area BENCH.LINK"
  echo "  Type $type"
  echo "  Path $work/base/link"
  echo "End"
} > "$work/trelvane.cfg"

# run_link NAME ARGS...: one timed run; seconds in $work/NAME.s, peak memory (KB) in NAME.rss.
run_link() {
  local name=$1
  shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/$name.rss" "$bin" -q -c "$work/trelvane.cfg" link "$@"
  t1=$(now)
  secs "$t0" "$t1" > "$work/$name.s"
}

# One area of `size` messages linked whole, then `new` more linked alone.
area() {
  local size=$1 tag=$2
  rm -rf "$work/base" "$work/state"
  mkdir -p "$work/base"
  "$maker" "$add" "$work/base/link" 1 "$size"
  sync
  run_link "full.$tag" --full
  "$maker" "$add" "$work/base/link" $((size + 1)) "$new"
  sync
  cat "$work"/base/link.* > /dev/null
  run_link "new.$tag"
  grep -P '^link\.area\t' "$work/raw.log" | tail -1 > "$work/area.$tag"
}

area $((count / 10)) small
area "$count" large
full=$(cat "$work/full.large.s")
inc=$(cat "$work/new.large.s")
echo "area of $count messages ($(du -sh "$work/base" | cut -f1)): whole area linked in $(printf %.2f "$full") s"
echo "$new new messages linked in $(printf %.3f "$inc") s ($(ratio "$inc" "$full") x the whole area); $(cut -f2- "$work/area.large" | tr '\t' ' ') (messages, replies set, waiting, loops)"
echo "peak memory of the incremental run: $(cat "$work/new.small.rss") KB over $((count / 10)) messages, $(cat "$work/new.large.rss") KB over $count ($(ratio "$(cat "$work/new.large.rss")" "$(cat "$work/new.small.rss")") x)"

if [ -x "$hptlink" ]; then
  mkdir -p "$work/hpt/in" "$work/hpt/out"
  {
    echo "Address 2:5020/9999"
    echo "Sysop bench"
    echo "Inbound $work/hpt/in"
    echo "ProtInbound $work/hpt/in"
    echo "Outbound $work/hpt/out"
    echo "LogFileDir $work/hpt"
    echo "EchoArea BENCH.LINK $work/base/link -b $type"
  } > "$work/hpt/fido.cfg"
  t0=$(now)
  if "$hptlink" -c "$work/hpt/fido.cfg" -s BENCH.LINK > "$work/hpt/whole.out" 2>&1; then
    t1=$(now)
    echo "hptlink -s (the whole area): $(printf %.2f "$(secs "$t0" "$t1")") s"
    "$maker" "$add" "$work/base/link" $((count + new + 1)) "$new"
    t0=$(now)
    "$hptlink" -c "$work/hpt/fido.cfg" -s -n BENCH.LINK > "$work/hpt/new.out" 2>&1
    t1=$(now)
    echo "hptlink -s -n ($new new): $(printf %.2f "$(secs "$t0" "$t1")") s"
  else
    echo "hptlink did not run: $(tail -2 "$work/hpt/whole.out")"
  fi
fi
