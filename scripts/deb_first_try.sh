#!/usr/bin/env bash
# The installed package on the first try, as a sysop sets it up next to binkd: the installed node
# is the point 2:5020/1.1 of the uplink 2:5020/1, whose node runs from a copy of the installed
# configuration in WORK. Both are configured only by editing that configuration as it says; each
# has its own binkd, run as the user ftn of binkd's package (put into the group trelvane as the
# README says) on 127.0.0.1, bounded and stopped by its pid. The point runs the command lines of
# the installed systemd unit as the unit's user with its umask; the uplink's commands are run by
# root, which works as the owner of its StateDir (ftn). A netmail and a ZIP bundle of echomail go
# each way, a file hatched on the point reaches the uplink's file area (its .tic and file listed
# from the point's state folder, which binkd must read and remove), `check` is clean on both, and
# a second round moves nothing new.
# Usage: scripts/deb_first_try.sh WORK   (from deb_test.sh: root, the package installed)
# Exit 77 when binkd or its user ftn is missing.
set -euo pipefail
work=$1
binkd=/usr/sbin/binkd
mailer=ftn
if [ ! -x "$binkd" ] || ! getent passwd "$mailer" >/dev/null; then
  echo "first-try test skipped: binkd's package (binkd, user $mailer) is not installed"
  exit 77
fi
failures=0
fail() { echo "FAIL (first try): $*" >&2; failures=$((failures + 1)); }
cfg=/etc/trelvane/trelvane.cfg
spool=/var/spool/ftn
up=$work/uplink
raw_point=/var/log/trelvane/raw.log
raw_up=$up/log/raw.log
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
trap stop_server EXIT
chmod 0755 "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The uplink's configuration: the installed one with the uplink's folders.
mkdir -p "$up"/{spool/{inbound,insecure,local,outbound,jam,msg},state,log}
sed -e "s|/var/spool/ftn|$up/spool|g; s|/var/lib/trelvane|$up/state|; s|/var/log/trelvane|$up/log|" \
  -e "s|^#Address .*|Address           2:5020/1|" "$cfg" > "$up/trelvane.cfg"

# The point: the installed configuration edited in place, as it asks.
sed -i -e "s|^#Address .*|Address           2:5020/1.1|" \
  -e "s|^LogFile .*|&\nLog.Raw           $raw_point|" "$cfg"
echo "Log.Raw           $raw_up" >> "$up/trelvane.cfg"
cat >> "$cfg" <<'EOF'

Link 2:5020/1
  Password        pw1
  Packer          ZIP
  Tic.Password    tp1
End
Route 2:5020/1 *

Area FIDO.TEST
  Type            Jam
  Path            /var/spool/ftn/jam/fido.test
  Links           2:5020/1
End
EOF
cat >> "$up/trelvane.cfg" <<EOF

Link 2:5020/1.1
  Password        pw1
  Packer          ZIP
  Tic.Password    tp1
End
Route direct 2:5020/1.*

Area FIDO.TEST
  Type            Jam
  Path            $up/spool/jam/fido.test
  Links           2:5020/1.1
End
EOF

# A file echo from the point to the uplink.
fileecho() {  # fileecho ADDRESS LOCAL FILES LINK
  cat <<EOF

Area NODE.FILES
  FileEcho        Yes
  Links           $4
  Folian.FileInfo.DirFilename $3
  Hatcher.Fileecho.Tic.Name   tv??????.tic
  Hatcher.Fileecho.Tic.Dir    $2
  Hatcher.Fileecho.Inbound    $2
  Hatcher.Fileecho.Tic.Lines  "Area @fileecho"
  Hatcher.Fileecho.Tic.Lines  "File @filename"
  Hatcher.Fileecho.Tic.Lines  "Desc @subject"
  Hatcher.Fileecho.Tic.Lines  "Crc @crc"
  Hatcher.Fileecho.Tic.Lines  "Size @size"
  Hatcher.Fileecho.Tic.Lines  "Origin $1"
  Hatcher.Fileecho.Tic.Lines  "From $1"
End
EOF
}
fileecho 2:5020/1.1 "$spool/local" "$spool/jam/node.files" 2:5020/1 >> "$cfg"
fileecho 2:5020/1 "$up/spool/local" "$up/spool/files" 2:5020/1.1 >> "$up/trelvane.cfg"

# binkd: its user in the group trelvane (a new login picks it up), its own files in WORK.
adduser --quiet "$mailer" trelvane
for side in point uplink; do mkdir -p "$work/binkd-$side"; done
binkd_cfg() {  # binkd_cfg SIDE ADDRESS SPOOL EXTRA
  cat > "$work/binkd-$1/binkd.cfg" <<EOF
domain fidonet $3/outbound 2
address $2@fidonet
sysname $1
sysop sysop
location test
nodeinfo 115200,TCP,BINKP
inbound $3/inbound
inbound-nonsecure $3/insecure
log $work/binkd-$1/binkd.log
loglevel 6
conlog 0
pid-file $work/binkd-$1/binkd.pid
$4
EOF
}
binkd_cfg point 2:5020/1.1 "$spool" "node 2:5020/1@fidonet 127.0.0.1:$port pw1"
binkd_cfg uplink 2:5020/1 "$up/spool" "bindaddr 127.0.0.1
iport $port
node 2:5020/1.1@fidonet - pw1"
chown -R "$mailer:$mailer" "$up" "$work"/binkd-*
as_mailer() { setpriv --reuid="$mailer" --regid="$mailer" --init-groups -- "$@"; }

# One session: the uplink's binkd serves, the point's polls it; 30 s at most.
session() {
  (cd / && exec setpriv --reuid="$mailer" --regid="$mailer" --init-groups -- \
    timeout 60 "$binkd" -s -q "$work/binkd-uplink/binkd.cfg" 2>/dev/null) &
  server=$!
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  (cd / && as_mailer timeout 30 "$binkd" -p -q -P 2:5020/1 "$work/binkd-point/binkd.cfg") ||
    fail "the point's binkd session failed: $(tail -5 "$work/binkd-point/binkd.log")"
  stop_server
}

# The point's node as systemd runs it: the unit's command lines, as its User, with its UMask.
unit_run() {  # unit_run UNIT
  local unit=/usr/lib/systemd/system/$1 user mask line code
  user=$(sed -n 's/^User=//p' "$unit")
  mask=$(sed -n 's/^UMask=//p' "$unit")
  [ "$mask" = 0002 ] || fail "$1: UMask is '$mask', not 0002"
  while IFS= read -r line; do
    code=0
    # shellcheck disable=SC2086  # the unit's command line, split as systemd splits it
    (cd / && umask "$mask" && setpriv --reuid="$user" --regid="$user" --init-groups -- ${line#-}) ||
      code=$?
    [ "$code" -eq 0 ] || fail "$1: '${line#-}' exited $code"
  done < <(sed -n 's/^ExecStart=//p' "$unit")
}

post() {  # post CONFIG_ARGS... -- FROM TO AREA SUBJECT LOCAL: one message by root's `post`
  local args=() from to area subject local head
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  from=$1 to=$2 area=$3 subject=$4 local=$5
  head="Format: Packet
Name: ????????.pkt
PathName: $local
pkt.From: $from
pkt.To: $from
Msg.From: $from,Sysop of $from
Msg.Subj: $subject
"
  if [ "$area" = NETMAIL ]; then
    head+="Area.Type: Netmail
Msg.To: $to,Sysop of $to
"
  else
    head+="Area.Type: Echomail
Area.Tag: $area
Msg.To: $to,All
"
  fi
  printf '%s\n%s\n\n--- trelvane\n * Origin: first try (%s)\n' "$head" "Text of $subject." "$from" |
    (cd / && /usr/bin/trelvane -q "${args[@]}" post -) || fail "post '$subject' from $from failed"
}

# `check` by root, before the units ever ran, and without -c on the point: clean on both.
for c in "" "-c $up/trelvane.cfg"; do
  # shellcheck disable=SC2086
  out=$(cd / && /usr/bin/trelvane $c check 2>&1) || fail "check $c: $out"
done

# Round one: mail written on both sides and tossed into the outbounds.
post -- 2:5020/1.1 2:5020/1 FIDO.TEST "Echo from the point" "$spool/local"
post -- 2:5020/1.1 2:5020/1 NETMAIL "Netmail from the point" "$spool/local"
post -c "$up/trelvane.cfg" -- 2:5020/1 2:5020/1.1 FIDO.TEST "Echo from the uplink" "$up/spool/local"
post -c "$up/trelvane.cfg" -- 2:5020/1 2:5020/1.1 NETMAIL "Netmail from the uplink" \
  "$up/spool/local"
printf 'A release of the point\n' > "$work/release.txt"
chmod 0644 "$work/release.txt"
(cd / && /usr/bin/trelvane -q hatch "$work/release.txt" NODE.FILES The release) ||
  fail "the point's hatch failed"
unit_run trelvane-export.service
(cd / && /usr/bin/trelvane -q -c "$up/trelvane.cfg" import) || fail "the uplink's import failed"
ls /var/lib/trelvane/ticout/2.5020.1.0/* >/dev/null 2>&1 || fail "no file echo job for the uplink"
ls "$spool"/outbound/139c0001.flo >/dev/null 2>&1 || fail "no flow file for the uplink"
ls "$up"/spool/outbound/139c0001.pnt/*.?lo >/dev/null 2>&1 || fail "no flow file for the point"
# What the units left for binkd: group trelvane, group-readable files and group-writable folders.
odd=$(find "$spool"/outbound "$spool"/inbound /var/lib/trelvane/ticout \( -type f \! -perm -g+r -o -type d \! -perm -g+w \
  -o \! -group trelvane \) -printf '%p %M %g\n')
[ -z "$odd" ] || fail "binkd's group cannot use: $odd"

session
# binkd read and removed what trelvane had put into both outbounds (a bundle listed with # is
# truncated, and its empty file keeps the day's name taken).
left=$(find "$spool"/outbound "$up"/spool/outbound /var/lib/trelvane/ticout/2.5020.1.0 -type f \! -name '*.bsy' -size +0 -printf '%p\n')
[ -z "$left" ] || fail "left in the outbounds after the session: $left"
bundles() { find "$1" -maxdepth 1 -type f -iregex '.*\.\(su\|mo\|tu\|we\|th\|fr\|sa\)[0-9a-z]'; }
[ -n "$(bundles "$spool"/inbound)" ] || fail "no bundle reached the point"
[ -n "$(bundles "$up"/spool/inbound)" ] || fail "no bundle reached the uplink"

unit_run trelvane-import.service
(cd / && /usr/bin/trelvane -q -c "$up/trelvane.cfg" import) || fail "the uplink's import failed"
for r in "$raw_point" "$raw_up"; do
  grep -qP '^import\.bundle\.unpacked\t' "$r" || fail "$r: no bundle unpacked"
  ! grep -P '^(import\.bundle\.(unknown|bad)|config\.archiver)' "$r" || fail "$r: a bundle refused"
done
has() {  # has FILE... TEXT: the text is in one of the files
  local text=${*: -1}
  grep -qaF "$text" "${@:1:$#-1}" 2>/dev/null
}
has "$spool"/jam/fido.test.jdt "Text of Echo from the uplink." ||
  fail "the uplink's echomail is not in the point's FIDO.TEST"
has "$spool"/msg/netmail/* "Text of Netmail from the uplink." ||
  fail "the uplink's netmail is not in the point's NETMAIL"
has "$up"/spool/jam/fido.test.jdt "Text of Echo from the point." ||
  fail "the point's echomail is not in the uplink's FIDO.TEST"
has "$up"/spool/msg/netmail/* "Text of Netmail from the point." ||
  fail "the point's netmail is not in the uplink's NETMAIL"
has "$up"/spool/files/release.txt "A release of the point" ||
  fail "the point's file is not in the uplink's file area"
grep -qP '^tic\.done\t' "$raw_up" || fail "the uplink placed no file of a .tic"
ls "$spool"/inbound/*.bad "$up"/spool/inbound/*.bad 2>/dev/null && fail "files set aside"

# Round two: nothing new moves, nothing is tossed again.
bases() { find "$spool"/jam "$spool"/msg "$up"/spool/jam "$up"/spool/msg -type f -exec md5sum {} + |
  sort; }
before=$(bases)
lines_point=$(wc -l < "$raw_point")
lines_up=$(wc -l < "$raw_up")
unit_run trelvane-export.service
(cd / && /usr/bin/trelvane -q -c "$up/trelvane.cfg" import) || fail "the uplink's import failed"
session
unit_run trelvane-import.service
(cd / && /usr/bin/trelvane -q -c "$up/trelvane.cfg" import) || fail "the uplink's import failed"
[ "$(bases)" = "$before" ] || fail "the second round changed the bases"
tail -n +"$((lines_point + 1))" "$raw_point" | grep -P '^(import\.bundle\.unpacked|outbound\.packed)\t' &&
  fail "the point moved mail in the second round"
tail -n +"$((lines_up + 1))" "$raw_up" | grep -P '^(import\.bundle\.unpacked|outbound\.packed)\t' &&
  fail "the uplink moved mail in the second round"
for c in "" "-c $up/trelvane.cfg"; do
  # shellcheck disable=SC2086
  out=$(cd / && /usr/bin/trelvane $c check 2>&1) || fail "check $c after the rounds: $out"
done
# Nothing of the node became root's.
owned=$(find /var/lib/trelvane /var/log/trelvane "$spool"/{inbound,insecure,local,outbound,jam,msg} \
  -user root \! -name .folders-made-by-package -printf '%p\n')
[ -z "$owned" ] || fail "root's files in the node: $owned"

# The package's spool folders emptied again, so that the purge finds them as the package left them.
for d in inbound insecure local outbound jam msg; do find "$spool/$d" -mindepth 1 -delete; done
[ "$failures" -eq 0 ] || { echo "first-try test: $failures failure(s)" >&2; exit 1; }
echo "first-try test: passed (mail and bundles both ways, a file echo, over two binkd's; a quiet second round)"
