#!/usr/bin/env bash
# The end of a build's process: a build with helper threads (a program past
# the size that gets them), good or failed, leaves no process behind once
# it has ended, keeps no output pipe of its caller's open past its end, and
# builds the same bytes under valgrind (when installed), which runs no
# process that shares memory without being a thread.
# Usage: bash build_exit_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

python3 "$tests/../bench/gen_build.py" "$tmp/gen" 1500 >/dev/null 2>&1 || fail "gen_build.py failed"
prog=$tmp/gen/build.zirk
cp "$prog" "$tmp/bad.zirk"
printf '\nfn tail_error() -> i64 { let label: string = 1; return 0; }\n' >>"$tmp/bad.zirk"

# left NAME: waits until no process runs with NAME (a path only this check
# uses) in its command line; false if one still does after a minute.
left() {
    python3 - "$1" <<'PY'
import os, sys, time
name = sys.argv[1].encode()
for _ in range(1200):
    found = False
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found = name in f.read()
        except OSError:
            continue
        if found:
            break
    if not found:
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
PY
}

for n in 1 2 3; do
    "$dev" build "$prog" --target linux --opt 0 -o "$tmp/good$n.exe" 2>"$tmp/err" || fail "build $n: $(cat "$tmp/err")"
    left "$tmp/good$n.exe" || fail "build $n: a process of the build is still there"
    "$dev" build "$tmp/bad.zirk" --target linux --opt 0 -o "$tmp/bad$n.exe" 2>/dev/null
    rc=$?
    [ $rc = 1 ] || fail "failed build $n: exit $rc"
    left "$tmp/bad$n.exe" || fail "failed build $n: a process of the build is still there"
done
cmp -s "$tmp/good1.exe" "$tmp/good3.exe" || fail "two builds of one program differ"

# Both output streams into one pipe: its reader sees the end once the build
# has ended (a process that kept it open for ever would keep it waiting
# until the check's time runs out).
timeout 120 bash -c '"$1" build "$2" --target linux --opt 1 -o "$3" 2>&1 | cat >/dev/null' \
    piped "$dev" "$prog" "$tmp/piped.exe"
rc=$?
[ $rc = 0 ] || fail "build into a pipe: exit $rc"
left "$tmp/piped.exe" || fail "build into a pipe: a process of the build is still there"

if command -v valgrind >/dev/null 2>&1; then
    valgrind --tool=none --error-exitcode=99 "$dev" build "$prog" --target linux --opt 0 -o "$tmp/vg.exe" \
        >/dev/null 2>"$tmp/vg_err" || fail "under valgrind: $(tail -5 "$tmp/vg_err")"
    cmp -s "$tmp/good1.exe" "$tmp/vg.exe" || fail "under valgrind: other bytes"
fi

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "build exit: ok"
