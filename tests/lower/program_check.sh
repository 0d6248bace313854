# check_program NAME SOURCE WANT_RC: runs SOURCE in the plain loop, the
# checked loop and with --opt against $tmp/NAME.want and WANT_RC, with no
# live allocation left, then through the TAC text (read back, it writes the
# same text and runs as the source does). Uses $dev, $tmp and fail.
check_program() {
    local name=$1 src=$2 want_rc=$3 mode rc
    for mode in "" --checked --opt; do
        "$dev" run "$src" $mode --count-allocs >"$tmp/$name.got" 2>"$tmp/$name.err"
        rc=$?
        [ "$rc" = "$want_rc" ] || fail "$name $mode: exit $rc, the C twin's $want_rc ($(head -3 "$tmp/$name.err"))"
        cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name $mode: output differs: $(diff "$tmp/$name.want" "$tmp/$name.got" | head -5)"
        grep -qx "live allocations: 0" "$tmp/$name.err" || fail "$name $mode: $(grep 'live allocations' "$tmp/$name.err" || echo 'no allocation count')"
    done
    "$dev" lower "$src" --dump >"$tmp/$name.tac" || { fail "$name: lower failed"; return; }
    "$dev" tac "$tmp/$name.tac" >"$tmp/$name.again.tac" || { fail "$name: the TAC text does not read back"; return; }
    cmp -s "$tmp/$name.tac" "$tmp/$name.again.tac" || fail "$name: the TAC text changes when read back"
    "$dev" run "$tmp/$name.tac" >"$tmp/$name.got" 2>/dev/null
    rc=$?
    [ "$rc" = "$want_rc" ] || fail "$name (.tac): exit $rc, the C twin's $want_rc"
    cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name (.tac): output differs"
}
