#!/usr/bin/env bash
# The window cleared to red and presented: xwd reads the window's pixels off
# the X server. Arguments: the suite's program and a scratch folder.
set -u
prog=$1
dir=$2
command -v xwd >/dev/null || { echo "xwd missing (x11-apps)"; exit 77; }
command -v convert >/dev/null || { echo "convert missing (imagemagick)"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY (scripts/services start)"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir"
GPU_TEST_XWD_DIR=$dir ${ZIRK_EMULATOR:-} "$prog" --gtest_filter=Gpu.WindowClearedToRed >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -f "$dir/xid" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if [ ! -f "$dir/xid" ]; then
  wait $pid; cat "$dir/out"; echo "the program never presented"; exit 1
fi
xid=$(tr -d '\r\n' <"$dir/xid")
pixels=$(xwd -id "$xid" -silent | convert xwd:- -crop 256x256+0+0 +repage -unique-colors txt:- 2>&1)
touch "$dir/done"
wait $pid
rc=$?
tr -d '\r' <"$dir/out" | grep -E '^\[ +(OK|FAILED|SKIPPED) ' || true
[ $rc -eq 0 ] || { cat "$dir/out"; exit 1; }
echo "$pixels"
colours=$(echo "$pixels" | grep -c '^[0-9]')
if [ "$colours" -ne 1 ] || ! echo "$pixels" | grep -qiE '#FF0000'; then
  echo "the window does not show red alone"; exit 1
fi
echo "xwd: the window is red"
