#!/usr/bin/env bash
# `trelvane convert` of a hub's fidoconfig: AREAS echo areas (a quarter passthrough, each with
# three of 50 links, a group and a description), the links with their passwords and packers,
# routes, packers; timed (best of RUNS), side by side with fidoconfig's own tparser reading the
# same file when $TPARSER (or tparser on the PATH) is there, and with our `config` loading the
# result.
# Usage: bench/convert_bench.sh [BUILD_DIR] [AREAS] [RUNS]   (defaults: build, 5000, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
areas=${2:-5000}
runs=${3:-5}
tparser=${TPARSER:-$(command -v tparser || true)}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-convert-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work"/{inbound,outbound,msgb}

python3 - "$work" "$areas" <<'PY'
import sys
work, areas = sys.argv[1], int(sys.argv[2])
out = [f'address 2:5020/999', f'sysop Bench Sysop', f'protInbound {work}/inbound',
       f'outbound {work}/outbound', f'msgBaseDir {work}/msgb',
       'pack zip zip -9 -j -q $a $f', 'unpack "unzip -j -Loqq $a $f -d $p" 0 504b0304',
       'linkDefaults begin', 'packer zip', 'echoMailFlavour normal', 'linkDefaults end']
for n in range(1, 51):
    out += [f'link Link {n}', f'aka 2:5020/{n}', f'password pw{n}', f'areafixPwd fix{n}',
            f'accessGrp A,B']
out += ['route crash 2:5020/1 *', 'netmailArea NETMAIL %s/msgb/netmail -b Msg' % work,
        'badArea BAD %s/msgb/bad -b Jam' % work, 'echoAreaDefaults -b Jam -dupeCheck del']
for i in range(areas):
    links = ' '.join(f'2:5020/{(i + k) % 50 + 1}' for k in range(3))
    where = 'passthrough' if i % 4 == 0 else f'{work}/msgb/area.{i:05d}'
    out.append(f'echoArea AREA.{i:05d} {where} -g {"AB"[i % 2]} -d "Area number {i}" {links} -r')
open(f'{work}/fidoconfig', 'w').write('\n'.join(out) + '\n')
PY

best() {  # best COMMAND...: the fastest of $runs runs, in ms
  local b=999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    ((ms < b)) && b=$ms
  done
  echo "$b"
}

"$build/bin/trelvane" convert "$work/fidoconfig" >"$work/trelvane.cfg" 2>"$work/convert.err" ||
  { echo "convert exit $?:"; cat "$work/convert.err"; }
conv=$(best "$build/bin/trelvane" convert "$work/fidoconfig")
load=$(best "$build/bin/trelvane" -c "$work/trelvane.cfg" config Address)
echo "fidoconfig of $areas areas, $(wc -l <"$work/fidoconfig") lines, $(du -k "$work/fidoconfig" | cut -f1) KB"
echo "convert: $conv ms (best of $runs)"
echo "config loading the result: $load ms"
if [ -x "$tparser" ]; then
  tp=$(best "$tparser" "$work/fidoconfig")
  echo "tparser (fidoconfig's own reader) on the same file: $tp ms"
  python3 -c "print('convert / tparser: %.2f x' % ($conv / max($tp, 1)))"
fi
