#!/usr/bin/env bash
# Tray icons seen from the X server: adding an icon maps Wine's system tray
# window, a click on the icon arrives as a selection, a menu item chosen with
# the keyboard arrives as (2, its index) with the separator counted, and
# removing the icon unmaps the tray again.
# tray_cli.sh PROBE TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 tmp=$2
for tool in xwininfo xdotool; do command -v $tool >/dev/null || skip_check tray "$tool is missing"; done
[ -n "${DISPLAY:-}" ] || skip_check tray "no X server (DISPLAY unset)"
log="$tmp/tray.log"
: >"$log"
timeout 60 wine "$probe" tray 8 >"$log" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q added "$log" && break; sleep 0.1; done
tray_id() { xwininfo -root -tree | awk '/"Wine System Tray"/ { print $1; exit }'; }
map_state() { xwininfo -id "$1" | awk '/Map State/ { print $3 }'; }
fail=0
sleep 0.5
id=$(tray_id)
if [ -z "$id" ] || [ "$(map_state "$id")" != IsViewable ]; then
  echo "tray: FAIL: the system tray window is not mapped after the add"; fail=1
else
  x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  h=$(xwininfo -id "$id" | awk '/Height:/ { print $2 }')
  xdotool mousemove $((x + 8)) $((y + h / 2)) click 1
  sleep 0.5
  xdotool mousemove $((x + 8)) $((y + h / 2)) click 3
  sleep 0.7
  xdotool key Down Down Return
fi
wait "$pid"
tr -d '\r' <"$log" | sed 's/^/tray: /'
events=$(tr -d '\r' <"$log" | grep '^event' | tr '\n' ',')
[ "$events" = "event 1 0,event 2 2," ] || { echo "tray: FAIL: events were '$events'"; fail=1; }
grep -q removed "$log" || fail=1
if [ -n "$id" ] && [ "$(map_state "$id" 2>/dev/null)" = IsViewable ]; then
  echo "tray: FAIL: the tray window stays mapped after the remove"; fail=1
fi
[ $fail -eq 0 ] && echo "tray: ok"
exit $fail
