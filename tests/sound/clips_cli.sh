#!/usr/bin/env bash
# Clips on the voice pool: two overlapping clips of constant level, recorded
# from the sink's monitor, give each level alone and, where they overlap,
# their sum (within one sample step): the engine mixes the voices.
# clips_cli.sh PROBE DLL TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
. "$here/recorder.sh"
probe=$1 dll=$2 tmp=$3
command -v parec >/dev/null || skip_check clips "parec is missing"
[ -n "${PULSE_SERVER:-}" ] || skip_check clips "no audio server (PULSE_SERVER unset)"
rec="$tmp/clips.raw"
parec --device="${ZIRK_SINK:-zirk_sink}.monitor" --format=s16le --channels=1 --rate=48000 --latency-msec=20 >"$rec" &
rec_pid=$!
rec_started "$rec" "$rec_pid" || { kill "$rec_pid"; exit 1; }
out=$(wine "$probe" "Z:$dll" clips | tr -d '\r')
settled=0
rec_settled "$rec" || settled=1
kill "$rec_pid"; wait "$rec_pid" 2>/dev/null
[ $settled = 0 ] || exit 1
echo "clips: $out"
[ "$out" = "play 0 0" ] || { echo "clips: FAIL: $out"; exit 1; }
python3 - "$rec" <<'PY' || { echo "clips: FAIL"; exit 1; }
import array, sys
d = array.array("h"); d.frombytes(open(sys.argv[1], "rb").read())
def near(v): return sum(1 for x in d if abs(x - v) <= 1)
# Clip A (1000) plays 0.6 s, clip B (4000 at volume 0.5 = 2000) starts 0.2 s
# later: about 0.2 s of 1000, 0.4 s of 3000 and 0.2 s of 2000.
counts = {v: near(v) for v in (1000, 2000, 3000)}
peak = max(d)
print("samples near 1000/2000/3000:", counts, "peak", peak)
ok = counts[1000] > 2400 and counts[2000] > 2400 and counts[3000] > 9600 and peak <= 3001
sys.exit(0 if ok else 1)
PY
# The voice pool's rules in a process of their own: the voices live until
# the process ends, and Wine's audio driver can fault while it takes them
# down, so only what the probe printed is judged.
out=$(timeout 60 wine "$probe" "Z:$dll" pool 2>/dev/null | tr -d '\r')
want="load 0 0 0
plays 0 0 0 0 0 0 0 0 0 0
other rate 0
stop 0 0
play then free 0 0
empty 0 0
free 0"
[ "$out" = "$want" ] || { echo "clips: FAIL: the pool gave"; echo "$out"; exit 1; }
echo "clips: ok"
