# The clipboard against the X server's, read and written by xclip: text the
# library sets (UTF-8 beyond ASCII, a character outside the basic plane
# included) reads back unchanged, text xclip sets reaches the library, and
# PNG bytes go both ways through the registered "PNG" format (image/png).
name=clipboard
. "$(dirname "$0")/fenx_common.sh"
need xclip convert
xclip_pid=
trap 'finish; [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null' EXIT
# offer TYPE FILE: xclip owns the clipboard with the file's bytes until ended.
offer() {
    [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null
    xclip -quiet -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1 &
    xclip_pid=$!
    sleep 0.5
}

start_probe clip
check "set" "$(line set)" "set 1"
check "text read by xclip" "$(xclip -o -selection clipboard)" "$(printf 'h\303\251llo \344\270\255\346\226\207 \360\237\231\202')"
printf 'from X \303\274ber \344\270\255' >"$work/x.txt"
offer UTF8_STRING "$work/x.txt"
go 1
check "text length" "$(line text)" "text $(stat -c %s "$work/x.txt")"
cmp -s "$work/x.txt" "$work/got.txt" || check "text from xclip" "$(cat "$work/got.txt")" "$(cat "$work/x.txt")"
convert -size 7x5 xc:'#336699' "$work/x.png"
offer image/png "$work/x.png"
go 2
check "image length" "$(line image)" "image $(stat -c %s "$work/x.png")"
cmp -s "$work/x.png" "$work/got.png" || check "image from xclip" "differs" "the same bytes"
kill "$xclip_pid" 2>/dev/null
xclip_pid=
convert -size 3x2 xc:'#CC8844' "$work/put.png"
go 3
check "put" "$(line put)" "put 1"
xclip -o -selection clipboard -t image/png >"$work/read.png"
cmp -s "$work/put.png" "$work/read.png" || check "image read by xclip" "$(stat -c %s "$work/read.png") bytes" "$(stat -c %s "$work/put.png") bytes, the same"
check "targets offered" "$(xclip -o -selection clipboard -t TARGETS | grep -c '^image/png$')" "1"
go 4
stop_probe
[ $fail = 0 ] && echo "clipboard: ok"
exit $fail
