# Input sent by xdotool to the X server reaches a fenx100 window as the
# library's events, in order: keys with modifiers (Alt combinations as
# ordinary keys), typed text beyond ASCII, clicks at their client position,
# wheel notches in the mouse state's sums, motion, and the context menu from
# a right click and from the keyboard; in relative mode the motion comes from
# raw input and the cursor goes back where it was afterwards.
name=input
. "$(dirname "$0")/fenx_common.sh"
need xdotool python3

# One session of input and its judgement. Characters outside the keymap
# (the é) reach Wine through a key that xdotool maps for the moment; on a
# loaded machine Wine now and then reads that key before the new mapping and
# drops it, so a failed session is tried again (three sessions at most).
attempt() {
    start_probe input
    ready=$(line ready)
    read -r _ xid focused <<<"$ready"
    [ -n "$xid" ] || { echo "$name: FAIL: no window: $(tr -d '\r' <"$work/out")"; exit 1; }
    # A new window takes the focus. When other Wine programs start at the
    # same moment the first session can lose it to them; a later session
    # gives it the focus through the X server and judges the input alone.
    if [ "$try" = 1 ] || [ "$focused" = 1 ]; then
        check "focused" "$focused" "1"
    else
        xdotool windowfocus --sync "$xid" 2>/dev/null
        sleep 0.3
    fi
    xdotool mousemove --window "$xid" 10 20
    sleep 0.3
    xdotool key ctrl+shift+a
    xdotool type 'hé'
    # Wine now and then drops the key of a character outside its keyboard
    # layout (no key event, or a press with no character); the é is typed
    # again until its character arrives, a dozen times at most.
    for _ in $(seq 12); do
        [ -n "$(line 'char 233' 1)" ] && break
        xdotool type 'é'
    done
    xdotool click 1
    xdotool click 4
    xdotool click 5
    xdotool key alt+x
    xdotool key F10
    xdotool mousemove --window "$xid" 30 40 click 3
    xdotool key shift+F10
    before=$(xdotool getmouselocation | cut -d' ' -f1,2)
    xdotool key r
    line "relative on" >/dev/null
    sleep 0.3
    xdotool mousemove_relative 10 5
    sleep 0.2
    xdotool mousemove_relative -- 7 -3
    sleep 0.3
    xdotool key t
    line delta >/dev/null
    check "cursor put back" "$(xdotool getmouselocation | cut -d' ' -f1,2)" "$before"
    xdotool key Escape
    line end >/dev/null
    stop_probe

    # The wanted lines must appear in this order (other lines may come between).
    python3 - "$work/out" <<'PY' || fail=1
import sys
got = [l.strip() for l in open(sys.argv[1], encoding='utf-8', errors='replace')]
want = """move 10 20
key down 17 C
key down 16 CS
key down 65 CS
char 1
char 104
char 233
button 513 10 20
button 514 10 20
wheel 522 120
mouse 10 20 0 0 0 0 -120
wheel 522 -120
mouse 10 20 0 0 0 0 120
key down 88 A
key down 121 -
key up 121 -
move 30 40
button 516 30 40
menu 0 2621470
key down 121 S
menu 1 0
relative on
delta 17 2
key up 27 -
end""".splitlines()
at = 0
for w in want:
    while at < len(got) and got[at] != w:
        at += 1
    if at == len(got):
        print("input: FAIL: missing or out of order: [%s]\nevents:\n%s" % (w, "\n".join(got)))
        sys.exit(1)
    at += 1
bad = [l for l in got if l.startswith("syskey")]
if bad:
    print("input: FAIL: system keys reached the program: %s" % bad)
    sys.exit(1)
PY
}
# The é gets a key of its own for the whole check when the keymap has a
# free keycode, so that xdotool need not map one for the moment (each such
# mapping makes every Wine program read the keymap again, and Wine often
# reads the key before the new mapping or after it is undone); Wine takes a
# moment to see the new mapping. The lowest free keycode is taken: Wine
# gives no virtual key to the high ones. The keycode is freed at the end.
# (The mapping holds only on a server that keeps its state between clients,
# as the one of scripts/services does.)
spare=""
if command -v xmodmap >/dev/null; then
    spare=$(xmodmap -pke 2>/dev/null | awk '$1 == "keycode" && NF == 3 { print $2; exit }')
    [ -n "$spare" ] && xmodmap -e "keycode $spare = eacute Eacute" 2>/dev/null || spare=""
    [ -n "$spare" ] && sleep 1
fi
for try in 1 2 3; do
    fail=0
    attempt
    [ $fail = 0 ] && break
    [ $try -lt 3 ] && echo "input: trying the session again" && sleep 5
done
[ -n "$spare" ] && xmodmap -e "keycode $spare =" 2>/dev/null
[ $fail = 0 ] && echo "input: ok"
exit $fail
