#!/usr/bin/env bash
# A triangle presented by the OpenGL back end, read off the X server by xwd:
# the screen must show exactly the frame the back end read back. Arguments:
# the suite's program and a scratch folder.
set -u
prog=$1
dir=$2
command -v xwd >/dev/null || { echo "xwd missing (x11-apps)"; exit 77; }
command -v convert >/dev/null || { echo "convert missing (imagemagick)"; exit 77; }
command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY (scripts/services start)"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir"
GL_TEST_XWD_DIR=$dir ${ZIRK_EMULATOR:-} "$prog" --gtest_filter=Gl.PresentedWindowOnTheScreen >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -f "$dir/xid" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if [ ! -f "$dir/xid" ]; then
  wait $pid; cat "$dir/out"; echo "the program never presented"; exit 1
fi
xid=$(tr -d '\r\n' <"$dir/xid")
xwd -id "$xid" -silent | convert xwd:- -crop 256x256+0+0 +repage rgb:"$dir/screen.rgb"
touch "$dir/done"
wait $pid
rc=$?
tr -d '\r' <"$dir/out" | grep -E '^\[ +(OK|FAILED|SKIPPED) ' || true
[ $rc -eq 0 ] || { cat "$dir/out"; exit 1; }
python3 - "$dir/frame.bgra" "$dir/screen.rgb" <<'PY'
import sys
frame = open(sys.argv[1], 'rb').read()
screen = open(sys.argv[2], 'rb').read()
if len(frame) != 256 * 256 * 4 or len(screen) != 256 * 256 * 3:
    sys.exit("sizes: frame %d, screen %d bytes" % (len(frame), len(screen)))
bad = [i for i in range(256 * 256)
       if (frame[4 * i + 2], frame[4 * i + 1], frame[4 * i]) != tuple(screen[3 * i:3 * i + 3])]
if bad:
    i = bad[0]
    sys.exit("%d pixels differ; first at %d,%d: frame %s, screen %s" % (
        len(bad), i % 256, i // 256, tuple(frame[4 * i:4 * i + 3]), tuple(screen[3 * i:3 * i + 3])))
reds = sum(1 for i in range(256 * 256) if screen[3 * i] == 255 and screen[3 * i + 2] == 0)
print("xwd: the screen shows the frame read back (%d red pixels)" % reds)
PY
