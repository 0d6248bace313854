# Sourced by the checks that record the null sink's monitor with parec. The
# monitor sends silence while nothing plays, so the recorder's state shows in
# its file: bytes once it is connected, and silence after the sound once all
# that was played has reached it. Each wait has a bound only as a hang guard.

# rec_started FILE PID: until parec has written its first bytes.
rec_started() {
  local end=$((SECONDS + 30))
  until [ -s "$1" ]; do
    kill -0 "$2" 2>/dev/null || { echo "recorder: FAIL: parec ended before it recorded"; return 1; }
    [ "$SECONDS" -lt "$end" ] || { echo "recorder: FAIL: parec recorded nothing in 30 s"; return 1; }
    sleep 0.05
  done
}

# rec_settled FILE: until the recording (s16le mono) holds sound followed by a
# tenth of a second of silence, which the monitor sends only after the sound.
rec_settled() {
  python3 - "$1" <<'PY'
import array, os, sys, time
path = sys.argv[1]
end = time.monotonic() + 30
while True:
    d = array.array("h")
    with open(path, "rb") as f:
        b = f.read()
    d.frombytes(b[: len(b) // 2 * 2])
    last = next((i for i in range(len(d) - 1, -1, -1) if d[i]), -1)
    if last >= 0 and len(d) - 1 - last >= 4800:
        sys.exit(0)
    if time.monotonic() > end:
        print(f"recorder: FAIL: no silence after the sound in 30 s ({len(d)} samples, last sound at {last})")
        sys.exit(1)
    time.sleep(0.05)
PY
}
