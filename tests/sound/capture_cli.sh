#!/usr/bin/env bash
# Input: a tone played through an output stream onto the null sink is captured
# from the default capture device (that sink's monitor) through an input
# stream, and the captured frames carry the tone's frequency and level.
# capture_cli.sh PROBE DLL TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 dll=$2 tmp=$3
[ -n "${PULSE_SERVER:-}" ] || skip_check capture "no audio server (PULSE_SERVER unset)"
rec="$tmp/capture.raw"
rm -f "$rec"
out=$(wine "$probe" "Z:$dll" capture 660 2.0 "Z:$rec" | tr -d '\r')
echo "capture: $out"
case "$out" in "captured 96000 "*) ;; *) echo "capture: FAIL: $out"; exit 1 ;; esac
# The probe plays a sine of amplitude 0.5 at full volume.
python3 "$here/sound_judge.py" "$rec" 1 660 16383.5 || { echo "capture: FAIL: recording differs"; exit 1; }
echo "capture: ok"
