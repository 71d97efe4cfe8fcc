#!/usr/bin/env bash
# The man pages render without a warning (groff -ww, as man -l would run it), and they keep up
# with the program: every command of the command table is in trelvane(1), every key of the
# kernel's key table and every key a plug-in reads in trelvane.cfg(5). Exit 77 (skipped) without
# groff.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v groff >/dev/null; then
  echo "groff is not installed (apt-get install groff-base): man pages not checked"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for page in "$src/man/trelvane.1" "$src/man/trelvane.cfg.5" "$src/man/trelvane-convert.1"; do
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  if command -v man >/dev/null; then
    out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man -l $(basename "$page"): $out"
  fi
done

# A command is `.B name` or `.BR name ...` under COMMANDS; a key `.BR Key " (default)"`.
commands=$(sed -n 's/^ *{"\([a-z]*\)", Cmd.*/\1/p' "$src/kernel/commands/command_table.cpp")
[ -n "$commands" ] || fail "no commands read from command_table.cpp"
for c in $commands; do
  grep -qE "^\.(B|BR|BI) $c( |$)" "$src/man/trelvane.1" || fail "command $c not in trelvane(1)"
done
keys=$(sed -n 's/^ *{"\([A-Za-z.]*\)", "[^"]*", \(true\|false\),.*/\1/p' "$src/kernel/config_keys.cpp")
[ -n "$keys" ] || fail "no keys read from config_keys.cpp"
for k in $keys; do
  grep -qF ".BR $k \"" "$src/man/trelvane.cfg.5" || fail "key $k not in trelvane.cfg(5)"
done

# The keys of Area, Link, Archiver and Block blocks (the tables of config_schema.cpp).
block_keys=$(sed -n 's/^ *{"\([A-Za-z.]*\)", ValueType::[A-Za-z]*, ".*/\1/p' \
  "$src/kernel/config_schema.cpp" | sort -u)
[ "$(echo "$block_keys" | wc -l)" -gt 15 ] || fail "too few block keys read: $block_keys"
for k in $block_keys; do
  grep -qE "^\.(B|BR) $k( |\$)" "$src/man/trelvane.cfg.5" || fail "block key $k not in trelvane.cfg(5)"
done

# The plug-ins' keys: folian's and hatcher's from the kernel's table of the keys it hands them
# (file_info_block.cpp) and their work folders' defaults (config_keys.cpp); vivu's, routex's and
# postor's from the names their sources read. Each must stand whole in a .BR line of the page.
plugin_keys=$( {
  grep -ohE '"(Folian|Hatcher)\.(FileInfo\.|Fileecho)[A-Za-z_.]*"' "$src/kernel/file_info_block.cpp"
  grep -ohE '"(Folian|Hatcher)\.Repack\.Directory"' "$src/kernel/config_keys.cpp"
  grep -ohE '"(Vivu|Routex|Postor)\.[A-Za-z_.]+"' "$src"/vivu/*.cpp "$src"/routex/*.cpp \
    "$src"/postor/*.cpp
} | tr -d '"' | grep -v '\.$' | sort -u)
[ "$(echo "$plugin_keys" | wc -l)" -gt 40 ] || fail "too few plug-in keys read: $plugin_keys"
for k in $plugin_keys; do
  grep -qP "^\.BR .*(?<![\w.])\Q$k\E(?![\w.])" "$src/man/trelvane.cfg.5" ||
    fail "plug-in key $k not in trelvane.cfg(5)"
done

[ "$failures" -eq 0 ] || { echo "man pages: $failures failure(s)" >&2; exit 1; }
echo "man pages: render cleanly; $(echo $commands | wc -w) commands, $(echo $keys | wc -w) kernel" \
  "keys and $(echo $plugin_keys | wc -w) plug-in keys documented"
