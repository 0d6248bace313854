#!/usr/bin/env bash
# Device loss and absence: a stream whose sink is unloaded while it plays
# either moves to the new default device or reports the lost device (-4),
# and never hangs; with no audio server at all, opening gives -1 (no device).
# lost_cli.sh PROBE DLL TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 dll=$2 tmp=$3
command -v pactl >/dev/null || skip_check lost "pactl is missing"
[ -n "${PULSE_SERVER:-}" ] || skip_check lost "no audio server (PULSE_SERVER unset)"
sink=${ZIRK_SINK:-zirk_sink}
fail=0

out=$(PULSE_SERVER=unix:$tmp/no-such-server timeout 60 wine "$probe" "Z:$dll" tone 440 1 0.1 2>/dev/null | tr -d '\r')
echo "no server: $out"
[ "$out" = "open -1" ] || { echo "lost: FAIL: with no server, open gave '$out'"; fail=1; }

log="$tmp/lost.log"
timeout 60 wine "$probe" "Z:$dll" lost 3 >"$log" &
pid=$!
for _ in $(seq 100); do grep -q started "$log" 2>/dev/null && break; sleep 0.1; done
sleep 0.5
module=$(pactl list short modules | awk -v s="sink_name=$sink" '$2 == "module-null-sink" && index($0, s " ") { print $1; exit }')
pactl unload-module "$module"
wait "$pid"; rc=$?
# The sink comes back for the checks that follow.
pactl load-module module-null-sink sink_name="$sink" rate=48000 norewinds=1 >/dev/null
pactl set-default-sink "$sink"
pactl set-default-source "$sink.monitor"
tr -d '\r' <"$log" | sed 's/^/lost: /'
[ $rc -eq 0 ] || { echo "lost: FAIL: the probe ended with $rc (124: it hung)"; fail=1; }
if grep -vqE '^(started|write 0|write -4|played [0-9]+)$' <(tr -d '\r' <"$log"); then
  echo "lost: FAIL: a write gave another result"; fail=1
fi
[ $fail -eq 0 ] && echo "lost: ok"
exit $fail
