#!/usr/bin/env bash
# A node converted from a fidoconfig against hpt run with that fidoconfig: one rich fidoconfig
# (links with defaults, passwords, packers, flavours, groups; Jam, *.MSG and passthrough areas, a
# read-only link, a mask of links, netmail, bad and dupe areas, a local area, a file echo, routes,
# two zones), the same packets into both, then which area got which messages (by MSGID) and which
# copies each link got (echomail by area and MSGID, netmail by MSGID, with the flavour of the file
# they wait in) are compared. Bundles are unpacked for the comparison. Prints the differences
# and exits 1 when there are any.
# hpt comes from $HPT or the PATH; build it from its public source as ../shared/peers.md says.
# Usage: bench/convert_side_by_side.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
hpt=${HPT:-$(command -v hpt || true)}
[ -x "$hpt" ] || { echo "hpt not found: set HPT=/path/to/hpt (see ../shared/peers.md)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-convert-side.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The fidoconfig: [base] is the node's folder, given through the environment, so that one file
# serves both nodes.
cat > "$work/fidoconfig" <<'CFG'
name Side By Side
sysop Ivan Durak
location Moscow
address 2:5020/999
address 21:1/999
inbound [base]/insecure
protInbound [base]/inbound
localInbound [base]/local
outbound [base]/outbound
tempInbound [base]/tmp
tempOutbound [base]/tmpout
logFileDir [base]/log
dupeHistoryDir [base]/dupes
dupeBaseType HashDupesWMsgId
msgBaseDir [base]/msgb
pack zip zip -9 -j -q $a $f
unpack "unzip -j -Loqq $a $f -d $p" 0 504b0304
include [base]/../links
netmailArea NETMAIL [base]/msgb/netmail -b Msg
badArea BAD [base]/msgb/bad -b Jam
dupeArea DUPES [base]/msgb/dupes -b Jam
echoAreaDefaults -b Jam -dupeCheck del -dupeHistory 14
echoArea SU.GENERAL [base]/msgb/su.general -g A 2:5020/1 2:5020/2 2:5020/3
echoArea SU.READONLY [base]/msgb/su.readonly 2:5020/1 2:5020/2 -r 2:5020/3
echoArea SU.HUB passthrough -mandatory 2:5020/1 2:5020/2 2:5020/3
echoArea SU.MSG [base]/msgb/su.msg -b Msg 2:5020/1 2:5020/3
echoArea SU.ALL [base]/msgb/su.all *:*/*
echoArea OTHER.ZONE [base]/msgb/other.zone 2:5020/1 21:1/100
localArea LOCAL.NOTES [base]/msgb/notes -b Jam
fileArea NODE.FILES [base]/files/node 2:5020/1 2:5020/2
if [OS]==UNIX
route crash 2:5020/1 1:* 3:*
else
route hold 2:5020/3 *
endif
route normal noroute 2:5020/2
CFG
cat > "$work/links" <<'CFG'
linkDefaults begin
packer zip
echoMailFlavour normal
linkDefaults end
link Uplink
aka 2:5020/1
ourAka 2:5020/999
password up
areafixPwd upfix
filefixPwd upfix
ticPwd uptic
forwardRequests on
link Downlink
aka 2:5020/2
pktPwd down
packer none
netMailFlavour crash
accessGrp A,B
linkGrp A
link Point
aka 2:5020/3
password three
echoMailFlavour hold
link Gate
aka 21:1/100
password gate
link Paused
aka 2:5020/4
password four
pause
CFG

# Packets: echomail from the uplink (areas of every kind, an unknown tag, a duplicate), from the
# read-only link into its area, from the gate in zone 21; netmail to us and in transit.
make_packets() {  # make_packets FOLDER
  python3 - "$1" <<'PY'
import os, struct, sys
folder = sys.argv[1]
def header(orig, dest, pw):
    oz, onet, onode = orig
    dz, dnet, dnode = dest
    return struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', onode, dnode, 2026, 11, 14, 20, 0, 0,
                       0, 2, onet, dnet, 0xFE, 1, pw.ljust(8, b'\0'), oz, dz, 0, 0x0100, 0, 0,
                       1, oz, dz, 0, 0, b'\0\0\0\0')
text = 'Съешь же ещё этих мягких французских булок, да выпей чаю.'.encode('cp866')
def echo(area, msgid, orig, seenby, path, dest=(2, 5020, 999)):
    onet, onode = orig[1], orig[2]
    body = b'AREA:' + area + b'\r\x01MSGID: ' + msgid + b'\r' + text + b'\r'
    body += b'--- side\r * Origin: side (%d:%d/%d)\r' % orig
    body += b'SEEN-BY: ' + seenby + b'\r\x01PATH: ' + path + b'\r'
    return (struct.pack('<HHHHHHH', 2, onode, dest[2], onet, dest[1], 0, 0) +
            b'14 Dec 26  20:00:00\0' + b'All\0Side Writer\0Subject\0' + body + b'\0')
def net(to_addr, msgid, orig):
    tz, tnet, tnode = to_addr
    body = b'\x01INTL %d:%d/%d %d:%d/%d\r\x01MSGID: ' % (tz, tnet, tnode, *orig) + msgid + b'\r'
    body += text + b'\r--- side\r'
    return (struct.pack('<HHHHHHH', 2, orig[2], tnode, orig[1], tnet, 0x0001, 0) +
            b'14 Dec 26  20:00:00\0' + b'Sysop\0Side Writer\0Netmail\0' + body + b'\0')
def write(name, orig, pw, msgs, dest=(2, 5020, 999)):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(header(orig, dest, pw) + b''.join(msgs) + b'\0\0')
up = (2, 5020, 1)
sb = b'5020/1 999'
path = b'5020/1'
msgs = []
for i, area in enumerate([b'SU.GENERAL', b'SU.READONLY', b'SU.HUB', b'SU.MSG', b'SU.ALL',
                          b'OTHER.ZONE', b'NO.SUCH.AREA', b'SU.GENERAL']):
    msgs.append(echo(area, b'2:5020/1 %08x' % (0x100 + i), up, sb, path))
msgs.append(echo(b'SU.GENERAL', b'2:5020/1 00000100', up, sb, path))  # a duplicate
msgs.append(echo(b'SU.GENERAL', b'2:5020/1 00000200', up, b'5020/1 3 999', path))  # 3 in SEEN-BY
msgs.append(net((2, 5020, 999), b'2:5020/1 00000300', up))   # to us
msgs.append(net((2, 5020, 2), b'2:5020/1 00000301', up))     # to a link: routed direct
msgs.append(net((1, 234, 5), b'2:5020/1 00000302', up))      # routed via the uplink: loops back
write('0000up01.pkt', up, b'up', msgs)
down = (2, 5020, 2)
write('0000dn01.pkt', down, b'down', [
    echo(b'SU.READONLY', b'2:5020/2 00000400', down, b'5020/2 999', b'5020/2'),
    echo(b'SU.GENERAL', b'2:5020/2 00000401', down, b'5020/2 999', b'5020/2'),
    echo(b'SU.HUB', b'2:5020/2 00000402', down, b'5020/2 999', b'5020/2'),
    net((2, 5020, 3), b'2:5020/2 00000403', down),            # to our point-like node
])
gate = (21, 1, 100)
write('0000gt01.pkt', gate, b'gate', [
    echo(b'OTHER.ZONE', b'21:1/100 00000500', gate, b'1/100 999', b'1/100', (21, 1, 999)),
    echo(b'SU.ALL', b'21:1/100 00000501', gate, b'1/100 999', b'1/100', (21, 1, 999)),
], dest=(21, 1, 999))
PY
}

node() {  # node DIR: the folders both programs need
  mkdir -p "$1"/{insecure,inbound,local,outbound,tmp,tmpout,log,dupes,msgb,files/node}
  make_packets "$1/inbound"
}

node "$work/hpt"
node "$work/tv"

# hpt: toss, then pack (hpt routes netmail in transit at pack).
(cd "$work/hpt" && base="$work/hpt" "$hpt" -c "$work/fidoconfig" toss >"$work/hpt.out" 2>&1 &&
  base="$work/hpt" "$hpt" -c "$work/fidoconfig" pack >>"$work/hpt.out" 2>&1) ||
  { echo "hpt failed:"; cat "$work/hpt.out"; exit 1; }

# trelvane: the converted configuration, then one import.
set +e
(cd "$work/tv" && base="$work/tv" "$build/bin/trelvane" convert "$work/fidoconfig" \
  >"$work/tv/trelvane.cfg" 2>"$work/convert.err")
convert_rc=$?
set -e
echo "convert: exit $convert_rc"
sed 's/^/  /' "$work/convert.err"
"$build/bin/trelvane" -q -c "$work/tv/trelvane.cfg" check >"$work/check.out" 2>&1 ||
  { echo "check refused the converted configuration:"; cat "$work/check.out"; }
"$build/bin/trelvane" -q -c "$work/tv/trelvane.cfg" import || true

python3 - "$work/hpt" "$work/tv" <<'PY'
import glob, io, os, re, struct, sys, zipfile
def msgs_of_packet(data):
    out = []
    if len(data) < 58:
        return out
    pos = 58
    while pos + 14 <= len(data):
        if struct.unpack_from('<H', data, pos)[0] != 2:
            break
        pos += 14
        fields = []
        for limit in (20, 36, 36, 72, None):
            end = data.index(b'\0', pos)
            fields.append(data[pos:end])
            pos = end + 1
        body = fields[4]
        area = 'NETMAIL'
        if body.startswith(b'AREA:'):
            area = body[5:body.index(b'\r')].decode('latin1').upper()
        m = re.search(rb'\x01MSGID: ([^\r]*)', body)
        out.append((area, m.group(1).decode('latin1') if m else '?'))
    return out
def link_of(path, outbound):
    rel = os.path.relpath(path, os.path.dirname(outbound))
    top, name = rel.split('/')[0], os.path.basename(path)
    zone = int(top.split('.')[1], 16) if '.' in top else 2
    m = re.match(r'([0-9a-f]{4})([0-9a-f]{4})', name, re.I)
    addr = '%d:%d/%d' % (zone, int(m.group(1), 16), int(m.group(2), 16)) if m else name
    pnt = re.search(r'/([0-9a-f]{8})\.pnt/', path, re.I)
    if pnt:
        addr = '%d:%d/%d.%d' % (zone, int(pnt.group(1)[:4], 16), int(pnt.group(1)[4:], 16),
                                int(name[:8], 16))
    return addr
def outbound(node):
    ob = os.path.join(node, 'outbound')
    got = {}
    for path in sorted(glob.glob(ob + '*/**/*', recursive=True)):
        if os.path.isdir(path):
            continue
        ext = path.rsplit('.', 1)[-1].lower()
        files = []
        if len(ext) == 3 and ext[1:] == 'ut':
            files = [path]
        elif len(ext) == 3 and ext[1:] == 'lo':
            for line in open(path, 'rb').read().decode('latin1').splitlines():
                line = line.strip()
                if line[:1] in '^#~-!@':
                    line = line[1:]
                if line:
                    files.append(line)
        else:
            continue
        link = link_of(path, ob)
        for f in files:
            if not os.path.exists(f):
                got.setdefault(link, set()).add(('missing', os.path.basename(f), ext[0]))
                continue
            data = open(f, 'rb').read()
            packets = []
            if data[:4] == b'PK\x03\x04':
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    packets = [z.read(n) for n in z.namelist()]
            else:
                packets = [data]
            for p in packets:
                for area, msgid in msgs_of_packet(p):
                    got.setdefault(link, set()).add((area, msgid, ext[0]))
    return got
def jam_msgids(base):
    ids = []
    try:
        data = open(base + '.jhr', 'rb').read()
    except OSError:
        return ids
    pos = 1024
    while pos + 76 <= len(data):
        if data[pos:pos + 4] != b'JAM\0':
            break
        sublen = struct.unpack_from('<I', data, pos + 8)[0]
        attr = struct.unpack_from('<I', data, pos + 52)[0]
        sp, end = pos + 76, pos + 76 + sublen
        msgid = '?'
        while sp + 8 <= end:
            lo, _, dl = struct.unpack_from('<HHI', data, sp)
            if lo == 4:
                msgid = data[sp + 8:sp + 8 + dl].decode('latin1')
            sp += 8 + dl
        if msgid == '?':  # a MSGID kept in the text (a message of the bad area)
            offset, length = struct.unpack_from('<II', data, pos + 60)
            with open(base + '.jdt', 'rb') as jdt:
                jdt.seek(offset)
                m = re.search(rb'\x01MSGID: ([^\r\0]*)', jdt.read(length))
                msgid = m.group(1).decode('latin1') if m else '?'
        if not attr & 0x80000000:  # deleted
            ids.append(msgid)
        pos = end
    return ids
def msg_msgids(folder):
    ids = []
    for f in sorted(glob.glob(os.path.join(folder, '*.msg'))):
        data = open(f, 'rb').read()[190:]
        m = re.search(rb'\x01MSGID: ([^\r\0]*)', data)
        ids.append(m.group(1).decode('latin1') if m else '?')
    return ids
def bases(node):
    got = {}
    msgb = os.path.join(node, 'msgb')
    for jhr in glob.glob(msgb + '/*.jhr'):
        got[os.path.basename(jhr)[:-4].upper()] = sorted(jam_msgids(jhr[:-4]))
    for d in glob.glob(msgb + '/*/'):
        got[os.path.basename(d.rstrip('/')).upper()] = sorted(msg_msgids(d))
    return {k: v for k, v in got.items() if v}
# Differences by design, each with its reason: printed, not counted.
KNOWN = {
    ('NETMAIL', '2:5020/1 00000302'): 'netmail whose route leads back to the link it came from '
        'stays in our netmail area (import.netmail.loop.back); hpt sends it back',
    ('NETMAIL', '2:5020/2 00000403'): 'netmail to a link that no route names goes to the link '
        'itself here; hpt leaves it in the netmail area',
    ('2:5020/1', '2:5020/1 00000302'): 'the same loop, seen from the uplink',
    ('2:5020/3', '2:5020/2 00000403'): 'the same netmail to a link without a route',
    ('2:5020/2', '2:5020/1 00000301'): 'the flavour of a route that differs from the link\'s '
        'netMailFlavour: convert reports it (convert.route.flavour)',
}
diffs = known = 0
def differ(where, item, side):
    global diffs, known
    reason = KNOWN.get((where, item[1] if len(item) > 1 else '')) or KNOWN.get((where, '*'))
    print('      only %-9s %s%s' % (side + ':', ' '.join(item),
                                    '   [known: %s]' % reason if reason else ''))
    if reason:
        known += 1
    else:
        diffs += 1
h, t = sys.argv[1], sys.argv[2]
hb, tb = bases(h), bases(t)
print('areas (messages by MSGID):')
for area in sorted(set(hb) | set(tb)):
    a, b = set(hb.get(area, [])), set(tb.get(area, []))
    print('  %-14s %s: %d' % (area, 'same' if a == b else 'differs', len(a)))
    for x in sorted(a - b):
        differ(area, (area, x), 'hpt')
    for x in sorted(b - a):
        differ(area, (area, x), 'trelvane')
ho, to = outbound(h), outbound(t)
print('copies for the links (area, MSGID, flavour letter of the file they wait in):')
for link in sorted(set(ho) | set(to)):
    a, b = ho.get(link, set()), to.get(link, set())
    print('  %-14s %s: %d' % (link, 'same' if a == b else 'differs', len(a)))
    for x in sorted(a - b):
        differ(link, x, 'hpt')
    for x in sorted(b - a):
        differ(link, x, 'trelvane')
print('%d difference(s), %d known' % (diffs, known))
sys.exit(1 if diffs else 0)
PY
