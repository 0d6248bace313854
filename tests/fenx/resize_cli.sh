# A resize whose new buffer cannot be allocated (the probe runs with a 4 GB
# address-space limit and is told of a 65535 x 65535 client area, 17 GB of
# pixels): the window keeps its old buffer and size, the paint callback is
# not called and no resized event comes; the next resize works again.
name=resize
. "$(dirname "$0")/fenx_common.sh"
got=$(ulimit -v 4000000 && wine "$probe" "$dll" resize-fail "Z:$work" 2>&1 | tr -d '\r')
check "huge resize" "$(grep '^huge' <<<"$got")" "huge 1 1 0 0"
check "next resize" "$(grep '^small' <<<"$got")" "small 120 90 1"
[ $fail = 0 ] && echo "resize: ok"
exit $fail
