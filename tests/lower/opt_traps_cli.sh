#!/bin/bash
# Unwrap checks: under profile t1 an unwrap of null (optional or pointer)
# or of an error ends the run with the trap line at the unwrap's
# FILE:LINE:COL and exit 101, in the plain and the checked loop and with the
# optimiser on; under t0 the lowered text has no trap for them at all.
# Also: a tagged-union variant without payload has its payload words zeroed.
# bash opt_traps_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
. "$2/judge.sh"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# name | the body of main (from line 6 of the program) | the trap's words and position
cases=(
"opt_null|    let v: ?i64 = none();
    return v! as i32;|unwrap of null at FILE:7:12"
"opt_string|    let s: ?string = null;
    let t = s!;
    return t.len as i32;|unwrap of null at FILE:7:13"
"ptr_null|    let p: ?*i64 = null;
    let q = p!;
    return *q as i32;|unwrap of null at FILE:7:13"
"error|    let r = fails();
    return r! as i32;|unwrap of error at FILE:7:12"
"call_error|    return fails()! as i32;|unwrap of error at FILE:6:12"
"store_null|    var v: ?i64 = null;
    v! = 3;
    return 0;|unwrap of null at FILE:7:5"
"compound_null|    var v: ?i64 = none();
    v! += 3;
    return 0;|unwrap of null at FILE:7:5"
"store_error|    var r = fails();
    r! = 3;
    return 0;|unwrap of error at FILE:7:5"
"ptr_store_null|    var x: i64 = 1;
    var p: ?*i64 = null;
    p! = &x;
    return 0;|unwrap of null at FILE:8:5"
)

for k in "${cases[@]}"; do
    name=${k%%|*}
    rest=${k#*|}
    body=${rest%|*}
    want=${rest##*|}
    for profile in t1 t0; do
        src="$tmp/$name-$profile.zirk"
        printf '@profile(%s);\nenum E { Bad }\nfn none() -> ?i64 { return null; }\nfn fails() -> i64 or E { return E.Bad; }\npub fn main() -> i32 {\n%s\n}\n' \
            "$profile" "$body" >"$src"
        if [ "$profile" = t1 ]; then
            line="trap: ${want/FILE/$src}"
            for mode in "" --checked --opt; do
                "$dev" run "$src" $mode >"$tmp/out" 2>"$tmp/err"
                rc=$?
                [ "$rc" = 101 ] || fail "$name $mode: exit $rc, not 101 ($(head -3 "$tmp/err"))"
                grep -qxF "$line" "$tmp/err" || fail "$name $mode: no line '$line' in: $(head -3 "$tmp/err")"
            done
        else
            "$dev" lower "$src" --dump >"$tmp/tac" 2>"$tmp/err" || { fail "$name t0: lower failed: $(head -3 "$tmp/err")"; continue; }
            ! grep -q 'unwrap of' "$tmp/tac" || fail "$name t0: the lowered text checks the unwrap"
        fi
    done
done

# A variant without payload zeroes every payload word of its slot (the
# machine's own zeroing of stack slots is not relied on), so equal values
# have equal bytes.
printf 'tagged T { A { x: i64; y: i64; } B; }\nfn b() -> T { return T.B; }\n' >"$tmp/zero.zirk"
"$dev" lower "$tmp/zero.zirk" --dump >"$tmp/zero.tac" 2>"$tmp/err" || fail "zero: lower failed: $(head -3 "$tmp/err")"
# b's body is the function that writes its result into the caller's slot.
body=$(awk '/^fn b\$ret /,/ ret /' "$tmp/zero.tac")
zero=$(printf '%s\n' "$body" | sed -n 's/.*%\(r[0-9]*\) = const_int  0 .*/\1/p' | head -1)
for off in 8 16; do
    [ -n "$zero" ] && printf '%s\n' "$body" | grep -q "store_field %r[0-9]*, %$zero, off=$off " ||
        fail "zero: payload word at $off is not zeroed: $body"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "opt_traps: ok"
