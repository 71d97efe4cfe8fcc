#!/usr/bin/env bash
# Not run by CI. `purge` and `pack` checked with Husky's smapi as the reader (as hpt and GoldED
# read JAM): a JAM area of COUNT messages, purged to its newest KEEP and packed; smapi lists every
# message (number, subject, text length, a sum of the text) before, after the purge and after the
# pack. After the purge it must list exactly the newest KEEP of before, after the pack exactly the
# same lines again: same numbers, same subjects, same texts.
#
# smapi is built from its public source as bench/smapi_shared.sh builds it (HUSKY_PREFIX: a folder
# where huskylib and smapi are installed already).
# Usage: bench/smapi_pack_check.sh [BUILD_DIR] [COUNT] [KEEP]   (defaults: build, 20000, 5000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-20000}
keep=${3:-5000}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-smapi-pack.XXXXXX")
trap '[ -n "${KEEP_FILES:-}" ] || rm -rf "$work"' EXIT

source "$root/bench/husky.sh"
prefix=$(husky_prefix "$work" huskylib smapi)
cc -O2 -I"$prefix/include" -I"$prefix/include/smapi" -I"$prefix/include/huskylib" \
  "$root/bench/smapi/smapi_reader.c" "$prefix/lib/libsmapi.a" "$prefix/lib/libhusky.a" \
  -o "$work/smapi_reader"

mkdir -p "$work/base"
{
  echo "LogFile $work/trelvane.log"
  echo "StateDir $work/state"
  echo "Language $build/lib/english.lng"
  echo "Address 2:5020/9999"
  echo "Purge.Max $keep"
  echo "Area BENCH.ECHO"
  echo "  Type Jam"
  echo "  Path $work/base/echo"
  echo "End"
} > "$work/trelvane.cfg"
for page in bash ls; do MANWIDTH=72 man "$page" 2>/dev/null || true; done |
  iconv -f utf-8 -t cp866//TRANSLIT 2>/dev/null > "$work/text.866"
"$build/bin/scan_bench" make-jam "$work/base/echo" "$count" 1024 "$work/text.866" > /dev/null

fail=0
"$work/smapi_reader" "$work/base/echo" > "$work/before.txt"
[ "$(wc -l < "$work/before.txt")" -eq "$count" ] || { echo "FAIL: smapi lists $(wc -l < "$work/before.txt") of $count"; fail=1; }
"$build/bin/trelvane" -q -c "$work/trelvane.cfg" purge
"$work/smapi_reader" "$work/base/echo" > "$work/purged.txt"
tail -n "$keep" "$work/before.txt" | cmp -s - "$work/purged.txt" ||
  { echo "FAIL: after purge smapi does not list the newest $keep as before"; fail=1; }
"$build/bin/trelvane" -q -c "$work/trelvane.cfg" pack
"$work/smapi_reader" "$work/base/echo" > "$work/packed.txt"
cmp -s "$work/purged.txt" "$work/packed.txt" ||
  { echo "FAIL: after pack smapi lists other messages than after purge"; fail=1; }
echo "smapi lists $(wc -l < "$work/before.txt") messages before, $(wc -l < "$work/purged.txt") after purge, $(wc -l < "$work/packed.txt") after pack; first after pack: $(head -1 "$work/packed.txt" | cut -f1,2)"
grep -a 'BENCH.ECHO' "$work/trelvane.log" | tail -2 || true
exit "$fail"
