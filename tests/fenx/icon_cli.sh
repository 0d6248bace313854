# Window icons as the X server has them: the probe sets a 16x16 red and a
# 32x32 green image through the four arguments of the call, and the
# window's _NET_WM_ICON (xprop, as numbers) holds both images with their
# pixels.
name=icon
. "$(dirname "$0")/fenx_common.sh"
need xprop python3

start_probe icon
l=$(line "icon ")
[ -n "$l" ] || check "report" "$(tr -d "\r" <"$work/out")" "an icon line"
read -r _ r xid <<<"$l"
check "result" "$r" "0"
# The window manager property appears once Wine has passed the icons on.
got=
for i in $(seq 100); do
    got=$(xprop -id "$xid" -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON 2>/dev/null)
    grep -q '_NET_WM_ICON(CARDINAL) = ' <<<"$got" && break
    sleep 0.1
done
check "images" "$(python3 - "$got" <<'PY'
import sys
text = sys.argv[1]
v = [int(x) for x in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []
images, i = [], 0
while i + 2 <= len(v):
    w, h = v[i], v[i + 1]
    px = v[i + 2:i + 2 + w * h]
    i += 2 + w * h
    kinds = sorted(set("%08x" % p for p in px))
    images.append("%dx%d %s" % (w, h, ",".join(kinds) if len(kinds) <= 4 else "%d colours" % len(kinds)))
print("; ".join(sorted(images)))
PY
)" "16x16 ffff0000; 32x32 ff00ff00"
go 1
stop_probe
[ $fail = 0 ] && echo "icon: ok"
exit $fail
