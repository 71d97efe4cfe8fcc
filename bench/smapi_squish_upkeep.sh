#!/usr/bin/env bash
# Not run by CI. `link`, `purge` and `pack` of a Squish area checked with Husky's own tools as the
# readers: COUNT echomail messages (every third a reply to the one before, CP866 text) tossed by
# trelvane into a Squish area, then
#  1. `trelvane link`, and hpt's `link` of a copy of the same base: smapi (bench/smapi/smapi_squish.c
#     `links`) must read the same replyto and replies from both;
#  2. `trelvane purge` to the newest KEEP, then `trelvane pack`: smapi lists every message
#     (`list`: names, dates, kludges, lines) and its links the same before and after the pack, the
#     .sql lastread file is unchanged, and the pack left no free frame.
#
# hpt and smapi are used from HUSKY_PREFIX (bin/hpt, lib/libsmapi.a, include/), built from their
# public source as bench/squish_interop.sh says.
# Usage: HUSKY_PREFIX=... bench/smapi_squish_upkeep.sh [BUILD_DIR] [COUNT] [KEEP]
#        (defaults: build, 3000, 1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/husky.sh"
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-3000}
keep=${3:-1000}
prefix=${HUSKY_PREFIX:?HUSKY_PREFIX names the folder of hpt and smapi}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-smapi-squish.XXXXXX")
trap '[ -n "${KEEP_FILES:-}" ] || rm -rf "$work"' EXIT
cc -O2 -I"$prefix/include" -I"$prefix/include/smapi" -I"$prefix/include/huskylib" \
  "$root/bench/smapi/smapi_squish.c" "$prefix/lib/libsmapi.a" "$prefix/lib/libhusky.a" \
  -o "$work/smapi_squish"
eval "$(sed -n '/^make_packet() {/,/^}/p' "$root/bench/squish_interop.sh")"

t="$work/node"
mkdir -p "$t"/{inbound,base,outbound}
cat > "$t/trelvane.cfg" <<CFG
Address 2:5020/9999
LogFile $t/trelvane.log
Log.Raw $t/raw.log
StateDir $t/state
Inbound $t/inbound
Outbound $t/outbound
Purge.Max $keep
Link 2:5020/1
  Password secret
End
Area TEST.ECHO
  Type Squish
  Path $t/base/test.echo
  Links 2:5020/1
End
CFG
for ((first = 1; first <= count; first += 500)); do
  n=$((count - first + 1)); [ "$n" -gt 500 ] && n=500
  make_packet "$t/inbound/p$first.pkt" "$first" "$n" TEST.ECHO
done
"$build/bin/trelvane" -q -c "$t/trelvane.cfg" import
sq() { "$work/smapi_squish" "$@"; }
status=0

echo "== 1. link: trelvane's and hpt's links of the same base, read by smapi"
h="$work/hpt"
hpt_node "$h"
echo "EchoArea TEST.ECHO $h/msg/test.echo -b Squish" >> "$h/fido.cfg"
cp "$t/base/test.echo".sq? "$h/msg/"
"$build/bin/trelvane" -q -c "$t/trelvane.cfg" link
(cd "$h" && "$prefix/bin/hpt" -c "$h/fido.cfg" link TEST.ECHO > /dev/null)
sq links "$t/base/test.echo" > "$work/tv.links"
sq links "$h/msg/test.echo" > "$work/hpt.links"
linked=$(grep -c 'replyto [1-9]' "$work/tv.links" || true)
if cmp -s "$work/tv.links" "$work/hpt.links"; then
  echo "smapi reads the same links from both: $(wc -l < "$work/tv.links") messages, $linked replies"
else
  echo "FAIL: the links differ"; diff "$work/hpt.links" "$work/tv.links" | head -20; status=1
fi
[ "$linked" -gt 0 ] || { echo "FAIL: nothing linked"; status=1; }

echo "== 2. purge to the newest $keep, then pack"
printf '\x05\x00\x00\x00\x40\x0b\x00\x00' > "$t/base/test.echo.sql"
cp "$t/base/test.echo.sql" "$work/lastread"
"$build/bin/trelvane" -q -c "$t/trelvane.cfg" purge
sq list "$t/base/test.echo" > "$work/purged.list"
sq links "$t/base/test.echo" > "$work/purged.links"
size_purged=$(stat -c %s "$t/base/test.echo.sqd")
"$build/bin/trelvane" -q -c "$t/trelvane.cfg" pack
sq list "$t/base/test.echo" > "$work/packed.list"
sq links "$t/base/test.echo" > "$work/packed.links"
n=$(grep -c '^umsgid' "$work/packed.list" || true)
[ "$n" = "$keep" ] || { echo "FAIL: smapi lists $n after the pack, want $keep"; status=1; }
cmp -s "$work/purged.list" "$work/packed.list" &&
  echo "smapi lists the same $n messages before and after the pack" ||
  { echo "FAIL: the listings differ"; diff "$work/purged.list" "$work/packed.list" | head; status=1; }
cmp -s "$work/purged.links" "$work/packed.links" && echo "and the same links" ||
  { echo "FAIL: the links differ after the pack"; status=1; }
cmp -s "$work/lastread" "$t/base/test.echo.sql" && echo "lastread kept" || status=1
free=$(od -An -tu4 -j112 -N4 "$t/base/test.echo.sqd" | tr -d ' ')
echo ".sqd: $size_purged bytes after purge, $(stat -c %s "$t/base/test.echo.sqd") after pack; free frame $free"
[ "$free" = 0 ] || status=1
grep -a 'TEST.ECHO' "$t/trelvane.log" | grep -a -i 'pack\|link' | tail -3 || true
exit $status
