# Sourced by the fenx100 command-line checks: arguments PROBE DLL TMP, Wine
# and the X server set up, and helpers that drive the probe step by step.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../judge.sh"
probe=$1
dll=Z:$2
tmp=$3
export WINEDEBUG=-all
# Arguments, typed text and file names beyond ASCII pass as UTF-8 whatever
# the caller's locale.
export LC_ALL=C.UTF-8
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-zirk}
command -v wine >/dev/null || skip_check "$name" "wine is not installed"
[ -n "${no_display:-}" ] || [ -n "${DISPLAY:-}" ] || skip_check "$name" "no DISPLAY (start scripts/services)"
. "$here/wine_start.sh"
need() {  # need TOOL...: skip when a judge is missing
    local t
    for t in "$@"; do command -v "$t" >/dev/null || skip_check "$name" "$t is not installed"; done
}
fail=0
check() {  # check WHAT GOT WANT
    if [ "$2" != "$3" ]; then
        echo "$name: FAIL: $1: got [$2] want [$3]"
        fail=1
    fi
}
work=$(mktemp -d "$tmp/$name.XXXXXX")
probe_pid=
finish() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
# start_probe MODE ARGS...: runs the probe in the background, its output in $work/out.
start_probe() {
    local mode=$1
    shift
    wine "$probe" "$dll" "$mode" "Z:$work" "$@" >"$work/out" 2>&1 &
    probe_pid=$!
}
# line PREFIX [SECONDS]: waits for the probe's first line starting with PREFIX and prints it.
line() {
    local i
    for i in $(seq $((${2:-20} * 10))); do
        if grep -q "^$1" "$work/out" 2>/dev/null; then
            grep "^$1" "$work/out" | head -1 | tr -d '\r'
            return 0
        fi
        kill -0 "$probe_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep "^$1" "$work/out" | head -1 | tr -d '\r'
}
go() { touch "$work/go$1"; }
# stop_probe: waits for the probe to end (at most 20 s).
stop_probe() {
    local i
    for i in $(seq 200); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$probe_pid" 2>/dev/null
    probe_pid=
}
