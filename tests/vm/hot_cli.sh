#!/bin/bash
# zirk-dev run FILE.zirk --hot: the file is edited while the program runs; the
# program takes an edited body, refuses a removed function with one line and
# goes on, and ends once an edit tells it to, with its loop state kept. Then
# the same with a component: a method's body, an added var (the instance is
# re-laid with its count kept), an added prop (refused), and the way out.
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

cp "$2/vm/fixtures/hot_comp.zirk" "$dir/hot_comp.zirk"
f="$dir/hot_comp.zirk"
timeout 120 "$dev" run "$f" --hot >"$dir/out" 2>"$dir/err" &
pid=$!
wait_for "$dir/out" started || fail "the component program did not start"
sed -i 's/count += 1;/count += 1000;/' "$f"
wait_for "$dir/err" "hot: reloaded Counter" || fail "no reload of Counter"
sed -i 's/^    var count: i64 = 0;$/    var count: i64 = 0;\n    var extra: i64 = 5;/' "$f"
wait_for_lines() {
    local n=0
    while [ "$(grep -c . "$1")" -lt "$2" ]; do
        kill -0 "$pid" 2>/dev/null || return 1
        n=$((n + 1))
        [ $n -lt 600 ] || return 1
        sleep 0.1
    done
}
wait_for_lines "$dir/err" 2 || fail "no reload for the added var"
sed -i 's/^    var extra: i64 = 5;$/    var extra: i64 = 5;\n    prop p: i64 = 1;/' "$f"
wait_for "$dir/err" "restart to apply" || fail "no refusal of the prop"
sed -i '/prop p: i64 = 1;/d; s/return false;/return true;/' "$f"
wait "$pid"
rc=$?
[ "$rc" = 0 ] || fail "exit $rc: $(cat "$dir/out" "$dir/err")"
want=$'hot: reloaded Counter\nhot: reloaded Counter\nhot: Counter\'s props, events, slots or dispatch signatures changed: restart to apply\nhot: reloaded Counter'
[ "$(cat "$dir/err")" = "$want" ] || fail "component stderr: $(cat "$dir/err")"
# Fewer than 1000 steps of 1 before the first edit, then steps of 1000: a
# count reset by the re-lay would leave a multiple of 1000.
out=$(cat "$dir/out")
case "$out" in
started$'\n'"finished with "*) n=${out##* }; [ $((n % 1000)) -ne 0 ] && [ "$n" -gt 1000 ] || fail "component count $n" ;;
*) fail "component stdout: $out" ;;
esac
if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "hot_cli: ok"
