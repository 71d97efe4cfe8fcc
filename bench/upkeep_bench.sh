#!/usr/bin/env bash
# The nightly upkeep side by side with copying the base: one JAM area of COUNT (default 1000000)
# echomail messages of about BYTES (default 1024) bytes of man-page text in code page 866,
# `trelvane purge` keeping the newest KEEP (default 100000) by Purge.Max, then `trelvane pack`;
# against `cp` of the same base's files and `sync`. Then the peak memory of both at a tenth of the
# size, to show that it does not grow with the base.
# Usage: bench/upkeep_bench.sh [BUILD_DIR] [COUNT] [KEEP] [BYTES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-1000000}
keep=${3:-100000}
bytes=${4:-1024}
type=${TYPE:-Jam}
case "$type" in Jam) make=make-jam ;; Squish) make=make-squish ;; *) echo "TYPE: Jam or Squish" >&2; exit 2 ;; esac
bin="$build/bin/trelvane"
maker="$build/bin/scan_bench"
work=$(mktemp -d /tmp/tv-upkeep-bench.XXXXXX)
trap '[ -n "${KEEP_FILES:-}" ] || rm -rf "$work"' EXIT

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }

# Text that compresses like mail: man pages as a reader sees them, recoded to CP866.
for page in bash ls cp tar find grep sed; do
  MANWIDTH=72 man "$page" 2>/dev/null || true
done | iconv -f utf-8 -t cp866//TRANSLIT 2>/dev/null | sed 's/[[:space:]]*$//' > "$work/text.866"
[ -s "$work/text.866" ] || { echo "no man pages to take text from" >&2; exit 1; }

{
  echo "LogFile $work/trelvane.log"
  echo "StateDir $work/state"
  echo "Language $build/lib/english.lng"
  echo "Address 2:5020/9999"
  echo "Purge.Max $keep"
  echo "Area BENCH.ECHO"
  echo "  Type $type"
  echo "  Path $work/base/echo"
  echo "End"
} > "$work/trelvane.cfg"

make_base() {  # make_base COUNT
  rm -rf "$work/base" "$work/copy" "$work/state"
  mkdir -p "$work/base" "$work/copy"
  "$maker" "$make" "$work/base/echo" "$1" "$bytes" "$work/text.866" > /dev/null
  sync
}

# upkeep RSS_FILE: purge, then pack; the peak memory of the larger of the two into RSS_FILE.
# The time of the pack alone goes into RSS_FILE.secs.
upkeep() {
  /usr/bin/time -f '%M' -o "$1.purge" "$bin" -q -c "$work/trelvane.cfg" purge
  sync
  local p0 p1
  p0=$(now)
  /usr/bin/time -f '%M' -o "$1.pack" "$bin" -q -c "$work/trelvane.cfg" pack
  p1=$(now)
  secs "$p0" "$p1" > "$1.secs"
  sort -n "$1.purge" "$1.pack" | tail -1 > "$1"
}

small=$((count / 10))
make_base "$small"
upkeep "$work/rss.small"

t0=$(now)
make_base "$count"
t1=$(now)
echo "made $count messages in $(printf %.1f "$(secs "$t0" "$t1")") s ($(du -sh "$work/base" | cut -f1))"
cat "$work"/base/echo.* > /dev/null  # both start from a warm cache
t0=$(now); cp "$work"/base/echo.* "$work/copy/"; sync; t1=$(now)
cp_s=$(secs "$t0" "$t1")
rm -rf "$work/copy"
sync

t0=$(now); upkeep "$work/rss.large"; sync; t1=$(now)
upkeep_s=$(secs "$t0" "$t1")
printf 'purge+pack: %d -> %d messages in %.2f s\n' "$count" "$keep" "$upkeep_s"
printf 'cp+sync:    %.2f s for the same files; upkeep/cp = %.2f x\n' "$cp_s" \
  "$(echo "$upkeep_s / $cp_s" | bc -l)"
printf 'pack alone: %.2f s; pack/cp = %.2f x\n' "$(cat "$work/rss.large.secs")" \
  "$(echo "$(cat "$work/rss.large.secs") / $cp_s" | bc -l)"
printf 'memory:     peak %s KB at %d messages, %s KB at %d\n' "$(cat "$work/rss.small")" "$small" \
  "$(cat "$work/rss.large")" "$count"
echo "after:      $(du -sh "$work/base" | cut -f1)"
grep -a 'BENCH.ECHO' "$work/trelvane.log" | tail -2 || true
