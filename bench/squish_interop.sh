#!/usr/bin/env bash
# Not run by CI. Squish bases both ways with Husky's hpt and smapi:
#  1. The same packets (echomail with MSGID/REPLY/PID/TZUTC, CP866 text, SEEN-BY/PATH; netmail
#     with INTL/TOPT/Via) are tossed by hpt into its Squish areas and by trelvane into its own.
#     smapi's reader (bench/smapi/smapi_squish.c `list`) lists both: every message, attribute,
#     name, subject, address (but echomail's destination), date, kludge and line must be the same.
#  2. hpt tosses more packets into the bases trelvane wrote (and trelvane into hpt's); both are
#     listed again and `hpt link` reads trelvane's base. The .sql lastread file written beside
#     trelvane's base before is unchanged.
#  3. hpt posts a local message into its area; trelvane (configured on hpt's base) scans and
#     exports it: the packet for the link carries it, and it is marked Sent in hpt's base.
#
# hpt, smapi and fidoconfig are used from HUSKY_PREFIX (bin/hpt, lib/libsmapi.a, include/); without
# it they are built from their public source (huskybse, huskylib, smapi, fidoconf, areafix, hpt)
# in a scratch folder outside the repository, as shared/peers.md says.
# Usage: bench/squish_interop.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-squish-interop.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

source "$root/bench/husky.sh"
prefix=$(husky_prefix "$work" huskylib smapi fidoconf areafix hpt)
hpt="$prefix/bin/hpt"
cc -O2 -I"$prefix/include" -I"$prefix/include/smapi" -I"$prefix/include/huskylib" \
  "$root/bench/smapi/smapi_squish.c" "$prefix/lib/libsmapi.a" "$prefix/lib/libhusky.a" \
  -o "$work/smapi_squish"

# make_packet FILE FIRST COUNT AREA: a type 2+ packet 2:5020/1 -> 2:5020/9999, password secret;
# AREA NETMAIL makes netmail to our point 2:5020/9999.3.
make_packet() {
  python3 - "$@" <<'PY'
import struct, sys
out, first, count, area = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode()
b = bytearray(struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 1, 9999, 2026, 11, 13, 20, 0, 0, 0, 2,
                          5020, 5020, 0xFE, 1, b'secret\0\0', 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0,
                          0, b'\0\0\0\0'))
words = 'Съешь же ещё этих мягких французских булок, да выпей чаю.'.encode('cp866')
net = area == b'NETMAIL'
for i in range(first, first + count):
    body = b'\x01INTL 2:5020/9999 2:5020/1\r\x01TOPT 3\r' if net else b'AREA:' + area + b'\r'
    body += b'\x01MSGID: 2:5020/1 %08x\r' % (0x1000 + i)
    if i % 3 == 1:
        body += b'\x01REPLY: 2:5020/1 %08x\r' % (0x1000 + i - 1)
    body += b'\x01PID: mkpkt 1\r\x01TZUTC: 0300\r'
    body += b'Hello, message %d.\r' % i + (words + b'\r') * (1 + i % 4)
    body += b'--- mkpkt\r * Origin: test (2:5020/1)\r'
    body += (b'\x01Via 2:5020/1 @20261213.200000 mkpkt\r' if net
             else b'SEEN-BY: 5020/1 9999\r\x01PATH: 5020/1\r')
    b += struct.pack('<HHHHHHH', 2, 1, 9999, 5020, 5020, 1 if net else 0, 0)
    b += b'%02d Dec 26  20:%02d:%02d\0' % (1 + i % 28, i % 60, (7 * i) % 60)
    b += b'All\0' + ('Пётр Writer %d' % i).encode('cp866') + b'\0' + (b'Subject %d\0' % i)
    b += body + b'\0'
b += b'\0\0'
open(out, 'wb').write(b)
PY
}

# The hpt node: 2:5020/9999, its uplink 2:5020/1.
h="$work/hpt"
hpt_node "$h"
cat >> "$h/fido.cfg" <<CFG
Sysop Test Sysop
EchoTossLog $h/echotoss.log
Link Uplink
Aka 2:5020/1
ourAka 2:5020/9999
Password secret
pktPwd secret
EchoArea TEST.ECHO $h/msg/test.echo -b Squish -a 2:5020/9999 2:5020/1
EchoArea TV.ECHO $work/node/base/test.echo -b Squish -a 2:5020/9999 2:5020/1
CFG

# The trelvane node: the same addresses; TEST.ECHO in its own base.
t="$work/node"
mkdir -p "$t"/{inbound,base,outbound}
node_config() {  # node_config FILE ECHO_BASE
  cat > "$1" <<CFG
Address 2:5020/9999
LogFile $t/trelvane.log
Log.Raw $t/raw.log
StateDir $t/state
Inbound $t/inbound
Outbound $t/outbound
Folian.Repack.Directory $t/work/folian
Hatcher.Repack.Directory $t/work/hatcher
Link 2:5020/1
  Password secret
End
Area NETMAIL
  Type Squish
  Path $t/base/netmail
  Netmail Yes
End
Area TEST.ECHO
  Type Squish
  Path $2
  Links 2:5020/1
End
CFG
}
node_config "$t/trelvane.cfg" "$t/base/test.echo"
list() { "$work/smapi_squish" list "$1"; }

echo "== 1. the same packets tossed by hpt and by trelvane, listed by smapi"
make_packet "$work/1.pkt" 1 20 TEST.ECHO
make_packet "$work/2.pkt" 40 3 NETMAIL
cp "$work/1.pkt" "$work/2.pkt" "$h/pin/"
cp "$work/1.pkt" "$work/2.pkt" "$t/inbound/"
(cd "$h" && "$hpt" -c "$h/fido.cfg" toss > /dev/null)
"$build/bin/trelvane" -q -c "$t/trelvane.cfg" import
status=0
# Echomail has no destination in trelvane's messages (the XMSG's is 0:0/0.0); hpt writes the
# packed message's. That one field is left out of the echomail listings.
for a in test.echo netmail; do
  cut_dest='s/ dest .*//'
  [ "$a" = netmail ] && cut_dest=''
  list "$h/msg/$a" | sed "$cut_dest" > "$work/hpt.$a.txt"
  list "$t/base/$a" | sed "$cut_dest" > "$work/tv.$a.txt"
  if diff -u "$work/hpt.$a.txt" "$work/tv.$a.txt" > "$work/diff.$a"; then
    echo "$a: $(grep -c '^umsgid' "$work/tv.$a.txt") messages, the same from both"
  else
    echo "$a: the listings differ:"; head -n 40 "$work/diff.$a"; status=1
  fi
done

echo "== 2. each tosses into the other's base; lastread kept"
printf '\x03\x00\x00\x00\x07\x00\x00\x00' > "$t/base/test.echo.sql"
cp "$t/base/test.echo.sql" "$work/lastread"
make_packet "$work/3.pkt" 60 5 TV.ECHO
cp "$work/3.pkt" "$h/pin/"
(cd "$h" && "$hpt" -c "$h/fido.cfg" toss > /dev/null)
node_config "$work/on-hpt.cfg" "$h/msg/test.echo"
make_packet "$work/4.pkt" 80 5 TEST.ECHO
cp "$work/4.pkt" "$t/inbound/"
"$build/bin/trelvane" -q -c "$work/on-hpt.cfg" import
n_tv=$(list "$t/base/test.echo" | grep -c '^umsgid')
n_hpt=$(list "$h/msg/test.echo" | grep -c '^umsgid')
echo "trelvane's base after hpt's toss: $n_tv messages (want 25); hpt's after trelvane's: $n_hpt (want 25)"
[ "$n_tv" = 25 ] && [ "$n_hpt" = 25 ] || status=1
list "$t/base/test.echo" | grep -q 'Hello, message 64\.' || { echo "hpt's message 64 missing"; status=1; }
list "$h/msg/test.echo" | grep -q 'Hello, message 84\.' || { echo "trelvane's message 84 missing"; status=1; }
cmp "$work/lastread" "$t/base/test.echo.sql" && echo "lastread kept" || status=1
(cd "$h" && "$hpt" -c "$h/fido.cfg" link TV.ECHO > /dev/null) && echo "hpt link read trelvane's base"
grep -E 'Could not|error|Error' "$h/log/hpt.log" && status=1

echo "== 3. hpt posts, trelvane scans and exports from hpt's base"
printf 'A local message posted by hpt.\r' > "$work/post.txt"
(cd "$h" && "$hpt" -c "$h/fido.cfg" post -nf "Test Sysop" -s "Posted by hpt" -e TEST.ECHO -f loc \
  -z "hpt" "$work/post.txt" > /dev/null)
"$build/bin/trelvane" -q -c "$work/on-hpt.cfg" scan
"$build/bin/trelvane" -q -c "$work/on-hpt.cfg" export
if grep -rl --binary-files=text 'A local message posted by hpt' "$t/outbound" > /dev/null 2>&1 ||
   find "$t/outbound" -type f -print0 | xargs -0 -r unzip -p 2>/dev/null |
     grep -q --binary-files=text 'A local message posted by hpt'; then
  echo "the posted message went out to 2:5020/1"
else
  echo "the posted message is in no packet for the link"; status=1
fi
list "$h/msg/test.echo" | grep -B8 'A local message posted by hpt' | grep -q 'attr 00000108' &&
  echo "marked Sent in hpt's base" || { echo "not marked Sent"; status=1; }
exit $status
