#!/usr/bin/env bash
# Makes the example node's message bases the way a node gets them: the uplink 2:5020/1 sends
# packets (made here with `trelvane post`, as the uplink's tosser would write them, with kludges,
# SEEN-BY and PATH lines), and `trelvane import` tosses them into the JAM and *.MSG bases of
# conf/areas.cfg. Run it once before examples/run.sh; it starts from empty bases every time.
# Usage: examples/make_bases.sh [path/to/trelvane]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The program: the one named, else the one built beside these examples in the source tree, else
# the installed one (a copy of /usr/share/doc/trelvane/examples runs with /usr/bin/trelvane).
bin="${1:-$here/../build/bin/trelvane}"
if [ $# -eq 0 ] && [ ! -x "$bin" ]; then
  bin=$(command -v trelvane) || { echo "$0: no trelvane: give its path" >&2; exit 66; }
fi
case $bin in /*) ;; */*) bin="$PWD/$bin" ;; esac  # the script works in its own folder
cd "$here"
rm -rf base state/scan.positions routex inbound
mkdir -p base routex inbound

soh=$'\x01'
post() {  # post MESSAGE-TEXT: one message into a packet of inbound/, through the post command
  printf '%s' "$1" | "$bin" -q -c "$here/trelvane.cfg" post -
}

header="Format: Packet
Name: ????????.pkt
PathName: inbound
pkt.From: 2:5020/1
pkt.To: 2:5020/9999
pkt.Password: secret"

# echo TAG FROM-ADDRESS FROM-NAME TO-NAME SUBJECT PATH-START BODY: one echomail message
echo_msg() {
  post "$header
Area.Type: Echomail
Area.Tag: $1
Msg.From: $2,$3
Msg.To: 2:5020/9999,$4
Msg.Subj: $5

${soh}CHRS: CP866 2
${soh}TZUTC: 0300
$7

--- GoldED+/LNX 1.1.5
 * Origin: ${3}'s station (${2})
SEEN-BY: 450/1024 463/68 5020/1 113 715 1042 4441 9999
SEEN-BY: 5030/1081 5083/444
${soh}PATH: $6 5020/1
"
}

echo_msg FIDO.DEV 2:5030/1081 "Boris Ivanov" All "Release 2.1 of the toolkit" "5030/1081" \
"Hello, All!

Version 2.1 is out: faster packing and a fixed crash on empty areas.
Changes are in the file echo as usual."

echo_msg FIDO.DEV 2:463/68 "Money Maker" All "MAKE MONEY fast from home" "463/68 450/1024" \
"Earn thousands a week without leaving your chair! Write today."

echo_msg FIDO.DEV 2:5083/444 "List Robot" All "Weekly digest" "5083/444" \
"This week's digest of the area.
To unsubscribe send UNSUBSCRIBE to the robot."

echo_msg FIDO.DEV 2:5020/113 "Anna Smirnova" Sysop "Moderation question" "5020/113" \
"Hello, Sysop!

May I post the nodelist diff here every week, or is that off topic?"

echo_msg FIDO.DEV 2:5030/1081 "Boris Ivanov" All "COMPILER CRASH!!!" "5030/1081" \
"It crashes again on the same file. Does anyone see this too?"

echo_msg SU.GENERAL 2:5020/715 "Pavel Sidorov" All "$(printf '\x8f\xe0\xa8\xa2\xa5\xe2')" "5020/715" \
"$(printf '\x8f\xe0\xa8\xa2\xa5\xe2, \xa2\xe1\xa5\xac! \x8a\xa0\xaa \xa4\xa5\xab\xa0?')"

echo_msg SU.GENERAL 2:463/68 "Lucky Player" All "Online casino bonus" "463/68 450/1024" \
"Free spins for everyone who registers today."

echo_msg SU.LINUX 2:5020/4441 "Dmitry Volkov" All "Kernel 6.1 on an old laptop" "5020/4441" \
"Works fine after switching the wireless driver; suspend still fails."

echo_msg SU.LINUX 2:5020/1042 "Olga Kuznetsova" "Example Sysop" "Thanks for the link" "5020/1042" \
"The feed works again since yesterday. Thank you!"

echo_msg NO.SUCH.AREA 2:5020/1042 "Olga Kuznetsova" All "Wrong area" "5020/1042" \
"This area is not carried by the node: the message ends up in BAD.MAIL."

# Netmail: to the sysop (kept in netmail.txt by NETMAIL.ARCHIVE) and to the area robot (turned
# into echomail of NETMAIL.ECHO by NETMAIL.TO.ECHO).
post "$header
Area.Type: Netmail
Msg.From: 2:5020/1.7,Anna Smirnova
Msg.To: 2:5020/9999,SysOp
Msg.Subj: Link test

Hi!

This is a test of the netmail route to your node. Please answer when it arrives.

Anna
"
post "$header
Area.Type: Netmail
Msg.From: 2:5020/1.7,Anna Smirnova
Msg.To: 2:5020/9999,AreaFix.Echo
Msg.Subj: Announcement for the echo

Please publish this announcement in NETMAIL.ECHO.
"

"$bin" -q -c "$here/trelvane.cfg" import
echo "bases made in $here/base:"
ls -R base | head -40
