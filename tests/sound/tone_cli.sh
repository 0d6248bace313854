#!/usr/bin/env bash
# A tone written through an output stream, recorded from the null sink's
# monitor by parec, has the frequency and the level it was played at, and the
# frames counted as played after draining equal the frames written.
# tone_cli.sh PROBE DLL TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
. "$here/recorder.sh"
probe=$1 dll=$2 tmp=$3
command -v parec >/dev/null || skip_check tone "parec is missing"
[ -n "${PULSE_SERVER:-}" ] || skip_check tone "no audio server (PULSE_SERVER unset)"
sink=${ZIRK_SINK:-zirk_sink}
fail=0
for case in "440 1.0" "1000 0.5"; do
  read -r freq vol <<<"$case"
  rec="$tmp/tone_$freq.raw"
  parec --device="$sink.monitor" --format=s16le --channels=1 --rate=48000 --latency-msec=20 >"$rec" &
  rec_pid=$!
  rec_started "$rec" "$rec_pid" || fail=1
  out=$(wine "$probe" "Z:$dll" tone "$freq" "$vol" 1.5 | tr -d '\r')
  rec_settled "$rec" || fail=1
  kill "$rec_pid"; wait "$rec_pid" 2>/dev/null
  echo "tone $freq Hz at volume $vol: $out"
  # 1.5 s at 48 kHz, every frame written and played.
  if [ "$out" != "written 72000 played 72000 drain 0" ]; then
    echo "tone: FAIL: written and played frames differ"; fail=1
  fi
  # The probe plays a sine of amplitude 0.5; the volume scales it.
  amp=$(python3 -c "print(0.5 * $vol * 32767)")
  python3 "$here/sound_judge.py" "$rec" 1 "$freq" "$amp" || { echo "tone: FAIL: recording differs"; fail=1; }
done
[ $fail -eq 0 ] && echo "tone: ok"
exit $fail
