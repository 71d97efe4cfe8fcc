#!/usr/bin/env bash
# The package's systemd units pass `systemd-analyze verify` (with the program they start taken from
# the build, since /usr/bin/trelvane need not exist here), and they watch and name the folders and
# the configuration file of the package's default configuration.
# Usage: scripts/units_test.sh [BUILD_DIR]. Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
units="$src/packaging/systemd"
cfg="$src/packaging/debian/trelvane.cfg"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What the units rely on, whether or not systemd is here.
inbound=$(sed -n 's/^Inbound[[:space:]]\+//p' "$cfg")
grep -qxF "PathChanged=$inbound" "$units/trelvane-import.path" ||
  fail "trelvane-import.path does not watch the default Inbound $inbound"
for s in trelvane-import.service trelvane-export.service trelvane-upkeep.service; do
  grep -q '^ExecStart=-\?/usr/bin/trelvane -q -c /etc/trelvane/trelvane.cfg ' "$units/$s" ||
    fail "$s does not run /usr/bin/trelvane with /etc/trelvane/trelvane.cfg"
  grep -qx 'User=trelvane' "$units/$s" || fail "$s does not run as the user trelvane"
done
grep -q 'ExecStart=.* import$' "$units/trelvane-import.service" || fail "import unit runs no import"
for c in import scan export; do
  grep -q "ExecStart=.* $c\$" "$units/trelvane-export.service" || fail "export unit runs no $c"
done
# Purge before pack, so that the pack gives back the room of what the purge removed.
[ "$(sed -n 's/^ExecStart=.* \(purge\|pack\|link\)$/\1/p' "$units/trelvane-upkeep.service" | tr '\n' ' ')" = \
  "purge pack link " ] || fail "upkeep unit does not run purge, then pack, then link"

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: units not verified by systemd"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
for f in "$units"/trelvane-*; do
  sed "s|/usr/bin/trelvane|$build/bin/trelvane|" "$f" > "$work/$(basename "$f")"
done
if ! out=$(cd "$work" && systemd-analyze verify --man=no ./trelvane-*.path ./trelvane-*.timer \
  ./trelvane-*.service 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi
[ "$failures" -eq 0 ] || { echo "units: $failures failure(s)" >&2; exit 1; }
echo "units: verified by systemd-analyze"
