#!/usr/bin/env bash
# The installed tree works on its own: `cmake --install` into a temporary prefix, then the example
# node's job (examples/run.sh) from a copy of the installed examples with the installed program,
# found on PATH; then the prefix is moved and the job runs again. Checks the layout, the RUNPATH,
# that the plug-ins and the language file are found without a configuration key, and that the
# kernel's plug-in trust checks still hold in the installed tree.
# Usage: scripts/install_test.sh [BUILD_DIR]   (a built tree; default build/)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
plugins=(vivu folian hatcher postor routex)

# A umask that would leave group-writable folders: the install must not (the kernel refuses
# plug-ins below such a folder).
(umask 002 && cmake --install "$build" --prefix "$work/first/usr" >/dev/null)

check_layout() {  # check_layout PREFIX
  local p=$1 f
  for f in bin/trelvane lib/trelvane/libtrelvane-kernel.so share/trelvane/english.lng \
    share/doc/trelvane/examples/trelvane.cfg share/doc/trelvane/examples/run.sh \
    share/doc/trelvane/examples/binkd.conf share/doc/trelvane/examples/conf/areas.cfg \
    share/man/man1/trelvane.1.gz share/man/man5/trelvane.cfg.5.gz; do
    [ -f "$p/$f" ] || fail "missing $p/$f"
  done
  for f in "${plugins[@]}"; do
    [ -f "$p/lib/trelvane/plugins/$f.so" ] || fail "missing plug-in $f.so"
  done
  # Results of a run of the examples in the source tree are not installed.
  [ ! -e "$p/share/doc/trelvane/examples/base" ] || fail "examples/base was installed"
  local bad
  bad=$(find "$p" -type d -perm /022 -print)
  [ -z "$bad" ] || fail "folders writable by group or others: $bad"
  local runpath
  runpath=$(readelf -d "$p/bin/trelvane" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/trelvane' ] || fail "RUNPATH of bin/trelvane is '$runpath'"
  if readelf -d "$p/bin/trelvane" "$p"/lib/trelvane/*.so "$p"/lib/trelvane/plugins/*.so |
    grep -F "$build" >/dev/null; then
    fail "an installed file still names the build folder $build"
  fi
}

# run_job PREFIX NAME: the example job from a fresh copy of PREFIX's examples, with PREFIX's
# program taken from PATH and a raw log added to the copy's configuration.
run_job() {
  local p=$1 node="$work/$2"
  cp -r "$p/share/doc/trelvane/examples" "$node"
  echo "Log.Raw raw.log" >> "$node/trelvane.cfg"
  if ! (cd / && env -u LD_LIBRARY_PATH PATH="$p/bin:$PATH" bash "$node/run.sh" \
    >"$node/run.out" 2>&1); then
    fail "run.sh from $node failed:"
    tail -20 "$node/run.out" >&2
    return
  fi
  local raw="$node/raw.log" f
  for f in "${plugins[@]}"; do
    grep -qP "^kernel\\.plugin\\.loaded\\t[^\\t]*\\t[^\\t]*\\t[^\\t]*\\t\\Q$p/lib/trelvane/plugins/$f.so\\E$" \
      "$raw" || fail "$2: $f.so not loaded from $p/lib/trelvane/plugins"
  done
  ! grep -P "^kernel\\.(plugin\\.refused|language\\.missing)\\t" "$raw" ||
    fail "$2: a plug-in refused or the language file missing"
  # The language file was read: the log has its texts, not identifiers with their arguments.
  ! grep -q '^[-+*!] .* ? ' "$node/trelvane.log" || fail "$2: log lines without a text"
  for f in base/fido.dev.jhr files/NODE.FILES/FILES.BBS files/NODE.FILES/files.zip routex/fido.txt; do
    [ -s "$node/$f" ] || fail "$2: the job left no $f"
  done
  ls "$node"/outbound/files/*.tic >/dev/null 2>&1 || fail "$2: no .tic hatched into outbound/files/"
}

check_layout "$work/first/usr"
run_job "$work/first/usr" node1

# A moved prefix keeps working: everything is found relative to the program.
mv "$work/first/usr" "$work/moved"
check_layout "$work/moved"
run_job "$work/moved" node2
grep -qF "$work/first" "$work/node2/raw.log" && fail "the moved tree still used the old prefix"

# Without -c and $TRELVANE_CONFIG, an installed program reads PREFIX/etc/trelvane/trelvane.cfg
# (/etc/trelvane/trelvane.cfg for the prefix /usr), wherever it is started.
mkdir -p "$work/moved/etc/trelvane"
printf 'Address 2:5020/4242\nStateDir %s/default-state\n' "$work" \
  > "$work/moved/etc/trelvane/trelvane.cfg"
out=$(cd "$work" && env -u TRELVANE_CONFIG "$work/moved/bin/trelvane" config Address 2>&1) ||
  fail "the installed program without -c: $out"
[ "$out" = 2:5020/4242 ] || fail "the installed program without -c read something else: $out"

# The trust checks hold for the installed tree: a plug-in folder others may write is refused.
chmod g+w "$work/moved/lib/trelvane/plugins"
cfg="$work/node2/trelvane.cfg"
: > "$work/node2/raw.log"
"$work/moved/bin/trelvane" -q -c "$cfg" plugins >/dev/null || true
grep -qP "^kernel\\.plugin\\.refused\\t\\Q$work/moved/lib/trelvane/plugins/vivu.so\\E\\t" \
  "$work/node2/raw.log" || fail "a group-writable plug-in folder was not refused"
chmod g-w "$work/moved/lib/trelvane/plugins"

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures failure(s)" >&2
  exit 1
fi
echo "install test: passed (prefix installed, moved, example job run from both)"
