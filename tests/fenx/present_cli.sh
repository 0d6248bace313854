# A window presents a pattern from its pixel buffer; the X server's screen,
# cropped to the client area, equals it pixel for pixel, also after a resize
# and in full-screen mode. Where the window is and how big the X server says
# it is (xwininfo of the window's X id) agrees with what the library reports,
# and the screen list with the root window.
name=present
. "$(dirname "$0")/fenx_common.sh"
need xwd xwininfo xrandr convert compare python3

# want W H: the pattern the probe draws, as a PPM file.
want() {
    python3 - "$1" "$2" "$work/want.ppm" <<'PY'
import sys
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
b = bytearray(b'P6 %d %d 255\n' % (w, h))
for y in range(h):
    b += bytes(v for x in range(w) for v in ((x ^ y) & 255, y & 255, x & 255))
open(out, 'wb').write(b)
PY
}

# judge STEP: the client area on the X screen against the pattern, and the X
# window's place and size against the probe's report.
judge() {
    local l x y w h xid info
    l=$(line "step $1 ")
    [ -n "$l" ] || { check "step $1" "$(cat "$work/out" | tr -d '\r')" "a report"; return; }
    read -r _ _ x y w h xid _ <<<"$l"
    info=$(xwininfo -id "$xid")
    check "step $1 X position" "$(awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}' <<<"$info")" "$x $y"
    check "step $1 X size" "$(awk '/^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print w, h}' <<<"$info")" "$w $h"
    want "$w" "$h"
    xwd -root -silent | convert xwd:- -crop "${w}x${h}+$x+$y" +repage "$work/got.png"
    check "step $1 pixels differing" "$(compare -metric AE "$work/want.ppm" "$work/got.png" null: 2>&1)" "0"
}

start_probe present
judge 1
check "first size" "$(line 'step 1 ' | cut -d' ' -f5,6)" "320 240"
go 1
judge 2
check "resized" "$(line 'step 2 ' | cut -d' ' -f5,6)" "400 300"
root=$(xwininfo -root | awk '/^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print w, h}')
read -r rw rh <<<"$root"
go 2
check "screens" "$(line screens)" "screens 1 0 0 $rw $rh 96 1"
check "display" "$(line display)" "display 0 0 0 $rw $rh 1000"
check "RandR size" "$(xrandr --current | sed -n 's/.*current \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')" "$rw $rh"
rate=$(xrandr --current | awk '/\*/ {for (i = 2; i <= NF; i++) if ($i ~ /\*/) {gsub(/[*+]/, "", $i); print $i; exit}}')
check "refresh" "$(line refresh)" "refresh $(python3 -c "print(round(float('$rate') * 1000))")"
check "mode 1" "$(line 'mode 1')" "mode 1"
judge 3
check "full screen" "$(line 'step 3 ' | cut -d' ' -f3-6)" "0 0 $rw $rh"
go 3
check "mode 0" "$(line 'mode 0')" "mode 0"
judge 4
check "windowed again" "$(line 'step 4 ' | cut -d' ' -f3-)" "$(line 'step 2 ' | cut -d' ' -f3-)"
go 4
stop_probe
[ $fail = 0 ] && echo "present: ok"
exit $fail
