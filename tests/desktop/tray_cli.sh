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
# The probe ends after the menu item's event; its 60 s are a hang guard.
timeout 90 wine "$probe" tray 60 >"$log" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q added "$log" && break; sleep 0.1; done
tray_id() { xwininfo -root -tree | awk '/"Wine System Tray"/ { print $1; exit }'; }
map_state() { xwininfo -id "$1" | awk '/Map State/ { print $3 }'; }
fail=0
# Wine maps its tray window after the add returns: wait for that state.
id=
for _ in $(seq 200); do
  id=$(tray_id)
  [ -n "$id" ] && [ "$(map_state "$id")" = IsViewable ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$id" ] || [ "$(map_state "$id")" != IsViewable ]; then
  echo "tray: FAIL: the system tray window is not mapped after the add"; fail=1
else
  x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  h=$(xwininfo -id "$id" | awk '/Height:/ { print $2 }')
  xdotool mousemove $((x + 8)) $((y + h / 2)) click 1
  # The click's selection has reached the program before the menu is asked for.
  for _ in $(seq 100); do grep -q '^event 1' "$log" && break; sleep 0.1; done
  # The keys go to the menu once its window is up: a window shown after the
  # right click.
  before=$(xdotool search --onlyvisible --maxdepth 1 --name '' | sort)
  xdotool mousemove $((x + 8)) $((y + h / 2)) click 3
  for _ in $(seq 100); do
    [ -n "$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --maxdepth 1 --name '' | sort))" ] && break
    sleep 0.1
  done
  xdotool key Down Down Return
fi
wait "$pid"
tr -d '\r' <"$log" | sed 's/^/tray: /'
events=$(tr -d '\r' <"$log" | grep '^event' | tr '\n' ',')
[ "$events" = "event 1 0,event 2 2," ] || { echo "tray: FAIL: events were '$events'"; fail=1; }
grep -q removed "$log" || fail=1
# The tray's own process unmaps its window after the remove: wait for that.
if [ -n "$id" ]; then
  for _ in $(seq 200); do [ "$(map_state "$id" 2>/dev/null)" = IsViewable ] || break; sleep 0.1; done
fi
if [ -n "$id" ] && [ "$(map_state "$id" 2>/dev/null)" = IsViewable ]; then
  echo "tray: FAIL: the tray window stays mapped after the remove"; fail=1
fi
[ $fail -eq 0 ] && echo "tray: ok"
exit $fail
