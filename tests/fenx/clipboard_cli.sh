# The clipboard against the X server's, read and written by xclip: text the
# library sets (UTF-8 beyond ASCII, a character outside the basic plane
# included) reads back unchanged, text xclip sets reaches the library, and
# PNG bytes go both ways through the registered "PNG" format (image/png).
name=clipboard
. "$(dirname "$0")/fenx_common.sh"
need xclip convert
xclip_pid=
trap 'finish; [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null' EXIT
# x_holds TYPE FILE: waits until the X server's clipboard hands out the file's
# bytes for TYPE (up to 60 s under load); fails if it never does.
x_holds() {
    local end=$((SECONDS + 60))
    until xclip -o -selection clipboard -t "$1" 2>/dev/null | cmp -s - "$2"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.05
    done
}
# offer TYPE FILE: xclip owns the clipboard with the file's bytes until ended;
# returns once it does, so the probe never meets the previous owner's bytes.
offer() {
    [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null
    xclip -quiet -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1 &
    xclip_pid=$!
    x_holds "$1" "$2" || check "xclip owns the clipboard ($1)" "not within 60 s" "owned"
}

# answer PREFIX TYPE FILE: the probe's line for its read of xclip's offer, in
# $got. Wine learns of a new X owner by an event it can miss under load, so
# the offer is made again every 3 s until the probe has answered (up to 90 s).
answer() {
    local end=$((SECONDS + 90)) next=$((SECONDS + 3))
    until grep -q "^$1" "$work/out" 2>/dev/null; do
        kill -0 "$probe_pid" 2>/dev/null || break
        [ $SECONDS -lt $end ] || break
        if [ $SECONDS -ge $next ]; then offer "$2" "$3"; next=$((SECONDS + 3)); fi
        sleep 0.05
    done
    got=$(line "$1" 1)
}

start_probe clip
check "set" "$(line set 90)" "set 1"
printf 'h\303\251llo \344\270\255\346\226\207 \360\237\231\202' >"$work/set.txt"
x_holds UTF8_STRING "$work/set.txt" ||
    check "text read by xclip" "$(xclip -o -selection clipboard)" "$(cat "$work/set.txt")"
printf 'from X \303\274ber \344\270\255' >"$work/x.txt"
offer UTF8_STRING "$work/x.txt"
go 1
answer text UTF8_STRING "$work/x.txt"
check "text length" "$got" "text $(stat -c %s "$work/x.txt")"
cmp -s "$work/x.txt" "$work/got.txt" || check "text from xclip" "$(cat "$work/got.txt")" "$(cat "$work/x.txt")"
convert -size 7x5 xc:'#336699' "$work/x.png"
offer image/png "$work/x.png"
go 2
answer image image/png "$work/x.png"
check "image length" "$got" "image $(stat -c %s "$work/x.png")"
cmp -s "$work/x.png" "$work/got.png" || check "image from xclip" "differs" "the same bytes"
kill "$xclip_pid" 2>/dev/null
xclip_pid=
convert -size 3x2 xc:'#CC8844' "$work/put.png"
go 3
check "put" "$(line put)" "put 1"
x_holds image/png "$work/put.png" || xclip -o -selection clipboard -t image/png >"$work/read.png"
[ ! -f "$work/read.png" ] || check "image read by xclip" "$(stat -c %s "$work/read.png") bytes" "$(stat -c %s "$work/put.png") bytes, the same"
check "targets offered" "$(xclip -o -selection clipboard -t TARGETS | grep -c '^image/png$')" "1"
go 4
stop_probe
[ $fail = 0 ] && echo "clipboard: ok"
exit $fail
