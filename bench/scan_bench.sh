#!/usr/bin/env bash
# Scan speed side by side with `cat`: COUNT (default 100000) echomail messages of 2 KB in one JAM
# base, scanned through vivu (50 rule blocks: one kills 1 %, one rewrites the subject of 1 %, the
# others match nothing) and routex (paths collected, trees drawn). Then a rescan with nothing new.
# Usage: bench/scan_bench.sh [BUILD_DIR] [COUNT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-100000}
bin="$build/bin/trelvane"
maker="$build/bin/scan_bench"
work=$(mktemp -d /tmp/tv-scan-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }

scan_config() {  # scan_config FOLDER BUILD: the node (compare_builds.sh reads it from here)
  {
    echo "LogFile $1/trelvane.log"
    echo "StateDir $1/state"
    echo "Language $2/lib/english.lng"
    echo "Address 2:5020/9999"
    echo "Plugin VIVU"
    echo "Plugin ROUTEX"
    echo "Vivu.Enabled Yes"
    echo "routex.Collect Yes"
    echo "routex.Make Yes"
    echo "routex.Groups BENCH.*"
    echo "Area BENCH.ECHO"
    echo "  Type Jam"
    echo "  Path $1/base/echo"
    echo "  Routex.Database $1/bench.db"
    echo "  Routex.Root 5020/9999"
    echo "  Routex.Output $1/tree.txt"
    for i in $(seq 1 48); do echo "  Vivu.Extended RULE$i"; done
    echo "  Vivu.Extended SPAM"
    echo "  Vivu.Extended LOUD"
    echo "End"
    for i in $(seq 1 48); do
      echo "Block RULE$i"
      echo "  Subjects *never seen $i*"
      echo "  FromName Nobody$i"
      echo "  Actions KILL"
      echo "End"
    done
    echo "Block SPAM"
    echo "  Subjects Make money*"
    echo "  Actions KILL"
    echo "End"
    echo "Block LOUD"
    echo "  Subjects *!!!*"
    echo "  Actions \"SETSUBJ [calm] @subject\""
    echo "End"
  } > "$1/trelvane.cfg"
}
scan_config "$work" "$build"

# make_base COUNT: a fresh base of COUNT messages, on the disk as a node's bases are.
make_base() {
  rm -rf "$work/base" "$work/state" "$work/bench.db" "$work/tree.txt" "$work/trelvane.log"
  mkdir -p "$work/base"
  "$maker" make-jam "$work/base/echo" "$1" 2048 > /dev/null
  sync
}

# A tenth of the messages first: the peak memory of both scans shows whether it grows.
make_base $((count / 10))
/usr/bin/time -f '%M' -o "$work/rss.small" "$bin" -q -c "$work/trelvane.cfg" scan

t0=$(now)
make_base "$count"
t1=$(now)
echo "made $count messages in $(printf %.2f "$(secs "$t0" "$t1")") s ($(du -sh "$work/base" | cut -f1))"
files=("$work"/base/echo.*)
cat "${files[@]}" > /dev/null   # warm the cache like the scan finds it
t0=$(now); cat "${files[@]}" > /dev/null; t1=$(now)
cat_s=$(secs "$t0" "$t1")

t0=$(now); /usr/bin/time -f '%M' -o "$work/rss.large" "$bin" -q -c "$work/trelvane.cfg" scan; t1=$(now)
scan_s=$(secs "$t0" "$t1")
t0=$(now); "$bin" -q -c "$work/trelvane.cfg" scan; t1=$(now)
rescan_s=$(secs "$t0" "$t1")

rate=$(echo "$count / $scan_s" | bc)
ratio=$(echo "$scan_s / $cat_s" | bc -l)
printf 'scan:   %d messages in %.3f s = %d messages/s\n' "$count" "$scan_s" "$rate"
printf 'cat:    %.3f s for the same files; scan/cat = %.1f\n' "$cat_s" "$ratio"
printf 'rescan: %.1f ms with nothing new\n' "$(echo "$rescan_s * 1000" | bc -l)"
printf 'memory: peak %s KB scanning %d messages, %s KB scanning %d\n' \
  "$(cat "$work/rss.small")" $((count / 10)) "$(cat "$work/rss.large")" "$count"
grep -a 'BENCH.ECHO' "$work/trelvane.log" | tail -2 || true
