#!/usr/bin/env bash
# The example node's daily job, from mail arriving to files hatched, with the freshly built program:
#   1. the uplink's packets arrive and are tossed (make_bases.sh: `post` writes them, `import` tosses)
#   2. a file sent as UUE arrives in FIDO.UUE and FIDO.UUE.HATCH
#   3. `scan`: every new message through vivu's rules and routex's trees; UUE files decoded into
#      the file area and the file echo
#   4. `tree`: the path trees drawn
#   5. `place` and `hatch`: a file put into a file area and hatched into a file echo by hand
#   6. the node as a hub: its point writes to SU.GENERAL, `import` tosses the message and passes it
#      on to the uplink; the uplink's mail went to the point the same way; `outbound` shows what
#      waits in the mailer's outbound for each link
# Every run starts the node afresh. Usage: examples/run.sh [path/to/trelvane]
# (run.sh works in its own folder: copy the examples somewhere writable first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The program: the one named, else the one built beside these examples in the source tree, else
# the installed one (a copy of /usr/share/doc/trelvane/examples runs with /usr/bin/trelvane).
bin="${1:-$here/../build/bin/trelvane}"
if [ $# -eq 0 ] && [ ! -x "$bin" ]; then
  bin=$(command -v trelvane) || { echo "$0: no trelvane: give its path" >&2; exit 66; }
fi
case $bin in /*) ;; */*) bin="$PWD/$bin" ;; esac  # the script works in its own folder
cfg="$here/trelvane.cfg"
cd "$here"
rm -rf base state routex inbound local files outbound work spam.txt netmail.txt trelvane.log
mkdir -p work/folian.repack work/hatcher.repack

run() {  # run ARGS...: one step, shown before it runs
  echo
  echo "== trelvane $*"
  "$bin" -c "$cfg" "$@"
}

# 1. Mail from the uplink.
bash "$here/make_bases.sh" "$bin" >/dev/null

# 2. A file carried in mail: uuencoded into one message of each decoding area.
printf 'Nodelist segment for net 5020, week 50.\r\n2:5020/9999 example node\r\n' > work/segment.txt
uue=$(cd work && uuencode segment.txt segment.txt)
for tag in FIDO.UUE FIDO.UUE.HATCH; do
  printf '%s' "Format: Packet
Name: ????????.pkt
PathName: inbound
pkt.From: 2:5020/1
pkt.To: 2:5020/9999
pkt.Password: secret
Area.Type: Echomail
Area.Tag: $tag
Msg.From: 2:5020/1,Ivan Petrov
Msg.To: 2:5020/9999,All
Msg.Subj: Nodelist segment for net 5020

$uue

--- trelvane
 * Origin: Moscow hub (2:5020/1)
" | "$bin" -q -c "$cfg" post -
done
run import

# 3 to 5.
run scan
run tree
run place "$here/conf/files.cfg" NODE.FILES Configuration of the example node
run hatch work/segment.txt NODE.NEWS Nodelist segment, week 50

# 6. Mail from our point, passed on to the uplink.
printf '%s' "Format: Packet
Name: ????????.pkt
PathName: inbound
pkt.From: 2:5020/9999.1
pkt.To: 2:5020/9999
pkt.Password: point
Area.Type: Echomail
Area.Tag: SU.GENERAL
Msg.From: 2:5020/9999.1,Olga Point
Msg.To: 2:5020/9999,All
Msg.Subj: Hello from the point

The point of the example node says hello.

--- trelvane
 * Origin: Olga's point (2:5020/9999.1)
" | "$bin" -q -c "$cfg" post -
run import
run outbound

cat <<TEXT

Results of the example node (all under $here):
  trelvane.log          the log of every step
  base/                 the message bases (JAM: *.jhr *.jdt *.jdx *.jlr; *.MSG: base/netmail, base/su.linux)
  routex/               the path trees: *.db databases and *.txt drawings (code page 866:
                        iconv -f cp866 routex/fido.txt)
  spam.txt netmail.txt  messages that vivu's SAVE actions wrote (conf/vivu.cfg)
  files/                the file areas: the files, FILES.BBS, .inf files, lists, DIRS.TXT
  outbound/             the mailer's outbound: ARCmail bundles and flow files for the uplink
                        (139c0001.*) and the point (139c270f.pnt/00000001.*)
  outbound/files/       the file echo: .tic files and the hatched files
  state/                scan positions, duplicates, MSGID serials, waiting UUE parts
TEXT
