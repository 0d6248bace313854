#!/bin/bash
# zirk-dev run FILE.zirk --hot: the file is edited while the program runs; the
# program takes an edited body, refuses a removed function with one line and
# goes on, and ends once an edit tells it to, with its loop state kept; the
# same for a function returning a struct. Then
# the same with a component: a method's body, an added var (the instance is
# re-laid with its count kept), an added prop (refused), and the way out;
# a var that moves what the running main reads (refused); then a coroutine
# frame a component holds, carried or restarted.
# bash hot_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
if probe_is_emulated "$dev"; then skip_check hot_cli "the program binds the Linux C library"; fi
command -v timeout >/dev/null || skip_check hot_cli "no timeout"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tests="$2"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# until CMD...: until CMD succeeds or the program has ended. The bound (two
# minutes, however slow each look) only guards against a hang, and says so.
until_ok() {
    local end=$((SECONDS + 120))
    while ! "$@"; do
        kill -0 "$pid" 2>/dev/null || return 1
        if [ "$SECONDS" -ge "$end" ]; then
            echo "note: waited 120 s for: $*"
            return 1
        fi
        sleep 0.1
    done
}
# wait_for FILE TEXT: until FILE holds TEXT.
wait_for() { until_ok grep -sqF "$2" "$1"; }
has_lines() { [ "$(grep -sc . "$1")" -ge "$2" ]; }
# start FIXTURE: a copy of it in $f, running with hot reload, has started.
start() {
    f="$dir/$1"
    cp "$tests/vm/fixtures/$1" "$f"
    # The last program's output must not pass for this one's start: an edit
    # made before this program took its file's stamp would never reload.
    rm -f "$dir/out" "$dir/err"
    # The timeout is a hang guard only: every step waits for what it needs.
    timeout 300 "$dev" run "$f" --hot >"$dir/out" 2>"$dir/err" &
    pid=$!
    wait_for "$dir/out" started || fail "$1 did not start"
}
# finish WANT STEP: the program ends with 0, its stderr is WANT, and its
# count went on from what it had: the program reports the count K the first
# reload found after A steps of 1, and B steps of STEP after it, so the count
# is K + B * STEP exactly (a count lost or reset on a reload is not), however
# many steps either side took.
finish() {
    wait "$pid"
    local rc=$?
    [ "$rc" = 124 ] && fail "$f: still running after 300 s"
    [ "$rc" = 0 ] || fail "$f: exit $rc: $(cat "$dir/out" "$dir/err")"
    [ "$(cat "$dir/err")" = "$1" ] || fail "$f: stderr: $(cat "$dir/err")"
    local out n k a b
    out=$(cat "$dir/out")
    read -r n k a b <<<"$(sed -n '2s/^finished with \([0-9]*\): \([0-9]*\) in \([0-9]*\) steps, then \([0-9]*\) steps$/\1 \2 \3 \4/p' "$dir/out")"
    if [ -z "${b:-}" ] || [ "$(sed -n 1p "$dir/out")" != started ] || [ "$(grep -c . "$dir/out")" != 2 ]; then
        fail "$f: stdout: $out"
        return
    fi
    [ "$k" = "$a" ] && [ "$a" -ge 1 ] && [ "$b" -ge 1 ] && [ "$n" = $((k + b * $2)) ] || fail "$f: $out"
}

# Every edit changes the file's size, so it is seen whatever the clock's grain.
start hot.zirk
sed -i 's/return 1;/return 100;/' "$f"
wait_for "$dir/err" "hot: reloaded fn step" || fail "no reload of step"
sed -i 's/^fn helper() -> i64 {$/fn helper_() -> i64 {/' "$f"
wait_for "$dir/err" "was removed" || fail "no refusal"
sed -i 's/fn helper_() -> i64 {/fn helper() -> i64 {/; s/return false;/return true;/' "$f"
finish $'hot: reloaded fn step\nhot: fn helper was removed: restart to apply\nhot: reloaded fn done' 100

# A function returning a struct is reloaded, and named, as any other.
start hot_struct.zirk
sed -i 's/n: 1,/n: 100,/' "$f"
wait_for "$dir/err" "hot: reloaded fn gain" || fail "no reload of gain: $(cat "$dir/err")"
sed -i 's/return false;/return true;/' "$f"
finish $'hot: reloaded fn gain\nhot: reloaded fn done' 100

start hot_comp.zirk
sed -i 's/count += 1;/count += 1000;/' "$f"
wait_for "$dir/err" "hot: reloaded Counter" || fail "no reload of Counter"
sed -i 's/^    var count: i64 = 0;$/    var count: i64 = 0;\n    var extra: i64 = 5;/' "$f"
until_ok has_lines "$dir/err" 2 || fail "no reload for the added var"
sed -i 's/^    var extra: i64 = 5;$/    var extra: i64 = 5;\n    prop p: i64 = 1;/' "$f"
wait_for "$dir/err" "restart to apply" || fail "no refusal of the prop"
sed -i '/prop p: i64 = 1;/d; s/return false;/return true;/' "$f"
finish $'hot: reloaded Counter\nhot: reloaded Counter\nhot: Counter\'s props, events, slots or dispatch signatures changed: restart to apply\nhot: reloaded Counter' 1000
# A var added in front of count moves it: the running main, which reads
# c.count itself, would keep its old code and read the old place, so the
# reload is refused until the var is gone again.
start hot_comp.zirk
sed -i 's/count += 1;/count += 1000;/' "$f"
wait_for "$dir/err" "hot: reloaded Counter" || fail "no reload of Counter"
sed -i 's/^    var count: i64 = 0;$/    var before: i64 = 9;\n    var count: i64 = 0;/' "$f"
wait_for "$dir/err" "restart to apply" || fail "no refusal of the moved count"
sed -i '/var before: i64 = 9;/d; s/return false;/return true;/' "$f"
finish $'hot: reloaded Counter\nhot: fn main is running with code compiled against a component\'s old vars: restart to apply\nhot: reloaded Counter' 1000
# A coroutine frame held by a component: carried to its labelled point when
# the coroutine gains another point, restarted when a value it keeps changes
# type. Its counter (the first figure) keeps up with the loop (the second)
# only when carried; what it counts in its instance (the third) always.
co_finish() {
    wait "$pid"
    local rc=$? out a b c
    [ "$rc" = 124 ] && fail "$f: still running after 300 s"
    [ "$rc" = 0 ] || fail "$f: exit $rc: $(cat "$dir/out" "$dir/err")"
    [ "$(cat "$dir/err")" = "$1" ] || fail "$f: stderr: $(cat "$dir/err")"
    out=$(sed -n 2p "$dir/out")
    read -r a b c <<<"$(echo "$out" | sed -n 's/^finished with \([0-9]*\) of \([0-9]*\) seen \([0-9]*\)$/\1 \2 \3/p')"
    [ -n "${c:-}" ] || { fail "$f: stdout: $(cat "$dir/out")"; return; }
    [ "$c" = "$b" ] || fail "$f: $out"
    if [ "$2" = carried ]; then [ "$a" = "$b" ] || fail "$f: $out"; else [ "$a" -lt "$b" ] || fail "$f: $out"; fi
}
start hot_co.zirk
sed -i 's/^            last = i as i64;$/            last = i as i64;\n            if (i < 0) { yield; }/' "$f"
wait_for "$dir/err" "hot: reloaded Clock" || fail "no reload of Clock"
sed -i 's/return false;/return true;/' "$f"
co_finish $'hot: Clock.t continues at tick\nhot: reloaded Clock\nhot: reloaded Clock' carried

start hot_co.zirk
sed -i 's/var i: i64 = 0;/var i: i32 = 0;/; s/i += step;/i += step as i32;/' "$f"
wait_for "$dir/err" "hot: reloaded Clock" || fail "no reload of Clock"
sed -i 's/return false;/return true;/' "$f"
co_finish $'hot: Clock.t restarts (its coroutine changed)\nhot: reloaded Clock\nhot: reloaded Clock' restarted

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "hot_cli: ok"
