# Files dragged by a second process onto a fenx100 window arrive there with
# their paths (UTF-8, each followed by a NUL) and the drop point, and the
# window's next wait reports the drop phase.
name=drop
. "$(dirname "$0")/fenx_common.sh"
start_probe drop
read -r _ x y <<<"$(line ready)"
[ -n "$y" ] || { echo "$name: FAIL: no target: $(tr -d '\r' <"$work/out")"; exit 1; }
drag=$(wine "$probe" "$dll" drag "Z:$work" "$x" "$y" 'C:\docs\one.txt' 'Z:\tmp\tw'"$(printf '\303\251')"'.png' 2>&1 | tr -d '\r')
check "drag" "$drag" "effect 1"
check "dropped" "$(line drop)" "drop 275 100 75 C:\\docs\\one.txt|Z:\\tmp\\twé.png|"
check "event" "$(line event)" "event 3"
stop_probe
[ $fail = 0 ] && echo "drop: ok"
exit $fail
