#!/usr/bin/env bash
# The Debian package: built by CPack from a built tree, its contents checked with dpkg-deb, then
# installed with dpkg, run from /usr/bin, tried as a sysop first sets it up next to binkd
# (deb_first_try.sh), and purged, leaving the machine as it was. It installs
# into the running system, so it runs only as root with dpkg, and never when trelvane is already
# installed; otherwise it says why and skips (exit 77).
# Usage: scripts/deb_test.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
  echo "deb test skipped: it needs root, dpkg and cpack"
  exit 77
fi
if dpkg -s trelvane >/dev/null 2>&1; then
  echo "deb test skipped: a trelvane package is installed on this machine; not touching it"
  exit 77
fi
for dep in zip unzip adduser; do
  if ! dpkg -s "$dep" >/dev/null 2>&1; then
    echo "deb test skipped: the package's dependency $dep is not installed"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-deb.XXXXXX")
installed=no
had_user=no
getent passwd trelvane >/dev/null && had_user=yes
had_member=no
id -nG ftn 2>/dev/null | grep -qw trelvane && had_member=yes
cleanup() {
  [ "$installed" = yes ] && dpkg --purge trelvane >/dev/null 2>&1 || true
  # The purge keeps the package's user; the test removes it when it made it.
  if [ "$had_user" = no ]; then
    deluser --quiet --system trelvane >/dev/null 2>&1 || true
    delgroup --quiet --system trelvane >/dev/null 2>&1 || true
  elif [ "$had_member" = no ] && id -nG ftn 2>/dev/null | grep -qw trelvane; then
    gpasswd -d ftn trelvane >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What the machine looks like before, to compare after the purge.
snapshot() {
  { getent passwd trelvane || true; getent group trelvane || true
    for d in /etc/trelvane /etc/logrotate.d/trelvane /var/lib/trelvane /var/log/trelvane \
      /var/spool/ftn /usr/lib/trelvane /usr/bin/trelvane; do
      if [ -e "$d" ]; then find "$d" -printf '%p %m %u\n' | sort; fi
    done; } 2>/dev/null
}
before=$(snapshot)

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.out" 2>&1) ||
  { cat "$work/cpack.out" >&2; exit 1; }
deb=$(ls "$work"/trelvane_*.deb)

# Contents and control data.
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/trelvane ./usr/lib/trelvane/libtrelvane-kernel.so \
  ./usr/lib/trelvane/plugins/vivu.so ./usr/lib/trelvane/plugins/folian.so \
  ./usr/lib/trelvane/plugins/hatcher.so ./usr/lib/trelvane/plugins/postor.so \
  ./usr/lib/trelvane/plugins/routex.so ./usr/share/trelvane/english.lng \
  ./usr/share/man/man1/trelvane.1.gz ./usr/share/man/man5/trelvane.cfg.5.gz \
  ./usr/share/doc/trelvane/examples/run.sh ./etc/trelvane/trelvane.cfg \
  ./etc/logrotate.d/trelvane ./usr/lib/systemd/system/trelvane-import.path \
  ./usr/lib/systemd/system/trelvane-import.service \
  ./usr/lib/systemd/system/trelvane-export.timer \
  ./usr/lib/systemd/system/trelvane-export.service \
  ./usr/lib/systemd/system/trelvane-upkeep.timer \
  ./usr/lib/systemd/system/trelvane-upkeep.service ./usr/share/doc/trelvane/copyright \
  ./usr/share/doc/trelvane/changelog.gz; do
  grep -qE " $f$" <<<"$contents" || fail "$f is not in the package"
done
grep -E '^d' <<<"$contents" | grep -vE '^drwxr-xr-x root/root ' && fail "folders not 0755 root"
grep -E '^-' <<<"$contents" | grep -vE '^-rw[-x]r-[-x]r-[-x] root/root ' && fail "files not root's"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trelvane ] || fail "package name $(field Package)"
grep -q 'zip' <<<"$(field Depends)" && grep -q 'unzip' <<<"$(field Depends)" ||
  fail "Depends lacks zip or unzip: $(field Depends)"
for s in arj p7zip-full sharutils; do
  grep -q "$s" <<<"$(field Suggests)" || fail "Suggests lacks $s"
done
if command -v dpkg-parsechangelog >/dev/null; then
  v=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -S Version)
  [ "$v" = "$(field Version)" ] || fail "the changelog's version $v is not the package's"
fi
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/trelvane/trelvane.cfg "$work/control/conffiles" || fail "the configuration is no conffile"

# Installed and run.
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; exit 1; }
installed=yes
getent passwd trelvane >/dev/null || fail "no user trelvane"
for d in /var/spool/ftn/inbound /var/spool/ftn/outbound /var/lib/trelvane /var/log/trelvane; do
  [ "$(stat -c %U "$d" 2>/dev/null)" = trelvane ] || fail "$d missing or not trelvane's"
done
[ "$(/usr/bin/trelvane version)" = "trelvane $(field Version)" ] ||
  fail "trelvane version: $(/usr/bin/trelvane version)"
# As the package's user, with the package's configuration: every plug-in loads from
# /usr/lib/trelvane/plugins, the log goes to /var/log/trelvane.
runas() { setpriv --reuid=trelvane --regid=trelvane --init-groups -- "$@"; }
out=$(cd / && runas /usr/bin/trelvane -c /etc/trelvane/trelvane.cfg plugins 2>&1) ||
  fail "trelvane plugins failed: $out"
for p in VIVU FOLIAN HATCHER POSTOR ROUTEX; do
  grep -q "$p" <<<"$out" || fail "plug-in $p not loaded: $out"
done
grep -q 'refused\|language' /var/log/trelvane/trelvane.log && fail "the log shows a problem"
[ -s /var/log/trelvane/trelvane.log ] || fail "nothing logged in /var/log/trelvane/trelvane.log"
# The default configuration's folders are the user's to write: an import of the empty inbound
# takes the run lock in /var/lib/trelvane and ends well.
out=$(cd / && runas /usr/bin/trelvane -q -c /etc/trelvane/trelvane.cfg import 2>&1) ||
  fail "trelvane import with the default configuration failed: $out"
if /usr/bin/trelvane help | grep -qE '^ +check'; then
  code=0
  (cd / && runas /usr/bin/trelvane -c /etc/trelvane/trelvane.cfg check) >"$work/check.out" 2>&1 ||
    code=$?
  # The default configuration leaves Address to the sysop: a report (78) is expected then.
  [ "$code" -eq 0 ] || [ "$code" -eq 78 ] || fail "trelvane check exited $code"
fi
# Without -c the installed program reads /etc/trelvane/trelvane.cfg, wherever it starts.
/usr/bin/trelvane help | grep -qF /etc/trelvane/trelvane.cfg ||
  fail "trelvane help names no /etc/trelvane/trelvane.cfg"
out=$(cd / && runas env -u TRELVANE_CONFIG /usr/bin/trelvane config StateDir 2>&1) ||
  fail "trelvane config without -c: $out"
[ "$out" = /var/lib/trelvane ] || fail "trelvane config without -c: $out"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify --man=no /usr/lib/systemd/system/trelvane-*.{path,timer,service} 2>&1) &&
    [ -z "$out" ] || fail "installed units: $out"
fi

# The first try: two binkd's, a point and its uplink, mail and bundles both ways.
code=0
bash "$src/scripts/deb_first_try.sh" "$work" || code=$?
[ "$code" -eq 0 ] || [ "$code" -eq 77 ] || fail "the first-try test failed"

# Purged: nothing left but mail that still waits in a spool folder.
echo kept > /var/spool/ftn/jam/waiting.jdt
dpkg --purge trelvane >"$work/purge.out" 2>&1 || { cat "$work/purge.out" >&2; fail "purge failed"; }
installed=no
# The user stays, with whatever it still owns.
getent passwd trelvane >/dev/null || fail "the purge removed the user trelvane"
if [ "$had_user" = no ]; then
  deluser --quiet --system trelvane >/dev/null 2>&1 || fail "deluser trelvane"
  delgroup --quiet --system trelvane >/dev/null 2>&1 || true
fi
if [ "$(cat /var/spool/ftn/jam/waiting.jdt 2>/dev/null)" != kept ]; then
  fail "the purge threw away a file in the spool"
fi
rm -f /var/spool/ftn/jam/waiting.jdt
# The folders the purge kept for that file, unless they were there before.
for d in /var/spool/ftn/jam /var/spool/ftn; do
  grep -q "^$d " <<<"$before" || rmdir "$d" 2>/dev/null || true
done
after=$(snapshot)
[ "$before" = "$after" ] || fail "the machine differs after the purge:
$(diff <(echo "$before") <(echo "$after") || true)"

[ "$failures" -eq 0 ] || { echo "deb test: $failures failure(s)" >&2; exit 1; }
echo "deb test: passed ($(basename "$deb"))"
