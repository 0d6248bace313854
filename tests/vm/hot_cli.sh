#!/bin/bash
# zirk-dev run FILE.zirk --hot: the file is edited while the program runs; the
# program takes an edited body, refuses a removed function with one line and
# goes on, and ends once an edit tells it to, with its loop state kept.
# bash hot_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
if probe_is_emulated "$dev"; then skip_check hot_cli "the program binds the Linux C library"; fi
command -v timeout >/dev/null || skip_check hot_cli "no timeout"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$2/vm/fixtures/hot.zirk" "$dir/hot.zirk"
f="$dir/hot.zirk"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

timeout 120 "$dev" run "$f" --hot >"$dir/out" 2>"$dir/err" &
pid=$!
# wait_for FILE TEXT: until FILE holds TEXT or the program has ended.
wait_for() {
    local n=0
    while ! grep -qF "$2" "$1"; do
        kill -0 "$pid" 2>/dev/null || return 1
        n=$((n + 1))
        [ $n -lt 600 ] || return 1
        sleep 0.1
    done
}
# Every edit changes the file's size, so it is seen whatever the clock's grain.
wait_for "$dir/out" started || fail "the program did not start"
sed -i 's/return 1;/return 100;/' "$f"
wait_for "$dir/err" "hot: reloaded fn step" || fail "no reload of step"
sed -i 's/^fn helper() -> i64 {$/fn helper_() -> i64 {/' "$f"
wait_for "$dir/err" "was removed" || fail "no refusal"
sed -i 's/fn helper_() -> i64 {/fn helper() -> i64 {/; s/return false;/return true;/' "$f"
wait "$pid"
rc=$?
[ "$rc" = 0 ] || fail "exit $rc: $(cat "$dir/out" "$dir/err")"
want=$'hot: reloaded fn step\nhot: fn helper was removed: restart to apply\nhot: reloaded fn done'
[ "$(cat "$dir/err")" = "$want" ] || fail "stderr: $(cat "$dir/err")"
# The loop's count went on from what it had: one or more 1s, then 100s.
out=$(cat "$dir/out")
case "$out" in
started$'\n'"finished with "*) n=${out##* }; [ $((n % 100)) -ne 0 ] && [ "$n" -gt 100 ] || fail "count $n" ;;
*) fail "stdout: $out" ;;
esac
if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "hot_cli: ok"
