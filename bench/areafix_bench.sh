#!/usr/bin/env bash
# AreaFix on a large hub: a node with AREAS echo areas (configuration generated) gets one request
# from a link with LINES `+AREA` lines and a %LIST. Measured through the real program: the time
# from the start of `trelvane import` to the reply written (the newest reply packet in
# LocalInbound), and the whole run, against the same node's import of an empty inbound (the
# baseline: loading the configuration, starting the plug-ins), runs in turn, ROUNDS times each;
# medians. The target is an answer in under a second.
# Usage: bench/areafix_bench.sh [BUILD_DIR] [AREAS] [LINES] [ROUNDS]
#        (defaults: build, 10000, 1000, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
areas=${2:-10000}
lines=${3:-1000}
rounds=${4:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/tv-areafix-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

python3 - "$build/bin/trelvane" "$work" "$areas" "$lines" "$rounds" <<'PY'
import os, shutil, statistics, struct, subprocess, sys, time
program, work, areas, lines, rounds = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
tag = lambda i: 'HUB.AREA.%05d' % i
cfg = os.path.join(work, 'trelvane.cfg')
with open(cfg, 'w') as f:
    f.write(f'''Address 2:5020/9999
LogFile {work}/trelvane.log
Log.Raw {work}/raw.log
StateDir {work}/state
Inbound {work}/inbound
LocalInbound {work}/local
Folian.Repack.Directory {work}/repack/folian
Hatcher.Repack.Directory {work}/repack/hatcher
Link 2:5020/1
End
Link 2:5020/2
  Areafix.Password Secret
End
Area NETMAIL
  Type Msg
  Path {work}/netmail
  Netmail Yes
End
''')
    for i in range(areas):
        f.write(f'Area {tag(i)}\n  Type Jam\n  Path {work}/jam/{tag(i).lower()}\n'
                '  Links 2:5020/1\nEnd\n')

def request(serial):
    h = struct.pack('<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s', 2, 9999, 2026, 12, 14, 6, 0, 0, 0, 2,
                    5020, 5020, 0xFE, 1, b'\0' * 8, 2, 2, 0, 0x0100, 0, 0, 1, 2, 2, 0, 0,
                    b'\0\0\0\0')
    text = [b'\x01INTL 2:5020/9999 2:5020/2', b'\x01MSGID: 2:5020/2 %08x' % serial]
    step = max(1, areas // lines)
    text += [b'+' + tag(i * step % areas).encode() for i in range(lines)]
    text += [b'%LIST', b'--- bench']
    msg = struct.pack('<HHHHHHH', 2, 2, 9999, 5020, 5020, 0, 0) + b'14 Dec 26  06:00:00\0'
    msg += b'AreaFix\0Link Sysop\0secret\0' + b'\r'.join(text) + b'\r\0'
    return h + msg + b'\0\0'

def clean():
    for sub in ('inbound', 'local', 'netmail', 'state'):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    os.makedirs(os.path.join(work, 'inbound'))

def run():
    start = time.time()
    r = subprocess.run([program, '-q', '-c', cfg, 'import'], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    end = time.time()
    if r.returncode != 0:
        sys.exit('import failed: ' + r.stdout.decode(errors='replace'))
    return start, end

empty, answer, whole, parts = [], [], [], 0
for serial in range(rounds):
    clean()
    start, end = run()
    empty.append(end - start)
    clean()
    with open(os.path.join(work, 'inbound', 'request.pkt'), 'wb') as f:
        f.write(request(serial))
    start, end = run()
    replies = [os.path.join(work, 'local', n) for n in os.listdir(os.path.join(work, 'local'))]
    if not replies:
        sys.exit('the request was not answered')
    parts = len(replies)
    written = max(os.stat(p).st_mtime_ns for p in replies) / 1e9
    answer.append(written - start)
    whole.append(end - start)
    log = open(os.path.join(work, 'raw.log'), encoding='cp866').read()
    if 'areafix.request\t2:5020/2.0\t%d' % (lines + 1) not in log:
        sys.exit('the request was not handled whole')
ms = lambda v: '%.0f ms' % (statistics.median(v) * 1000)
span = lambda v: '%.0f-%.0f ms' % (min(v) * 1000, max(v) * 1000)
print(f'== AreaFix: {lines} + lines and %LIST on {areas} areas, {rounds} rounds (medians)')
print(f'empty inbound (baseline): {ms(empty)} ({span(empty)})')
print(f'request: reply written after {ms(answer)} ({span(answer)}), whole import {ms(whole)} '
      f'({span(whole)}), reply in {parts} packet(s)')
print('the robot over the baseline: %.0f ms' % ((statistics.median(answer) -
                                                statistics.median(empty)) * 1000))
PY
