#!/usr/bin/env bash
# Makes sample packets for the example node with `trelvane post`: mail from the uplink 2:5020/1
# to this node 2:5020/9999, as the uplink's tosser would send it, written into examples/inbound
# for `trelvane import`. Usage: examples/make_packets.sh [path/to/trelvane]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The program: the one named, else the one built beside these examples in the source tree, else
# the installed one (a copy of /usr/share/doc/trelvane/examples runs with /usr/bin/trelvane).
bin="${1:-$here/../build/bin/trelvane}"
if [ $# -eq 0 ] && [ ! -x "$bin" ]; then
  bin=$(command -v trelvane) || { echo "$0: no trelvane: give its path" >&2; exit 66; }
fi
case $bin in /*) ;; */*) bin="$PWD/$bin" ;; esac  # the script works in its own folder
echo_tag="${ECHO_TAG:-FIDO.DEV}"
password="${PKT_PASSWORD:-secret}"
cd "$here"
mkdir -p inbound

post() {  # post MESSAGE-TEXT: one message through the post command, from standard input
  printf '%s' "$1" | "$bin" -q -c "$here/trelvane.cfg" post -
}

common="Format: Packet
Name: ????????.pkt
PathName: inbound
pkt.From: 2:5020/1
pkt.To: 2:5020/9999
pkt.Password: $password"

# Echomail: an announcement and a reply, in code page 866 where the text is Russian.
post "$common
Area.Type: Echomail
Area.Tag: $echo_tag
Msg.From: 2:5020/1,Ivan Petrov
Msg.To: 2:5020/9999,All
Msg.Subj: New nodelist segment

Hello, All!

The segment for net 5020 has been rebuilt; please update your nodelists.
$(printf '\x8f\xe0\xa8\xa2\xa5\xe2 \xa2\xe1\xa5\xac!')

--- trelvane
 * Origin: Moscow hub (@originaddr)
"

post "$common
Area.Type: Echomail
Area.Tag: $echo_tag
Msg.From: 2:5020/1.7,Anna Smirnova
Msg.To: 2:5020/1,Ivan Petrov
Msg.Subj: Re: New nodelist segment

 IP> The segment for net 5020 has been rebuilt.

Thanks, Ivan. Received and compiled here without errors.

--- trelvane
 * Origin: Point of the Moscow hub (@originaddr)
"

# Netmail from a point of the uplink to this node's sysop (INTL, FMPT kludges).
post "$common
Area.Type: Netmail
Msg.From: 2:5020/1.7,Anna Smirnova
Msg.To: 2:5020/9999,SysOp
Msg.Subj: Link test

Hi!

This is a test of the netmail route to your node. Please answer when it arrives.

Anna
"
ls -l inbound/*.pkt
