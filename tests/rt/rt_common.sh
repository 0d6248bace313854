# Sourced by the zirkrt100 command-line checks: arguments PROBE DLL TMP, Wine
# set up, and a helper that runs the probe.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../judge.sh"
probe=$1
dll=Z:$2
tmp=$3
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-zirk}
command -v wine >/dev/null || skip_check "$name" "wine is not installed"
# A Wine start that fails before the program runs (the shared wineserver
# restarting) is retried once.
run_probe() {
    local out
    out=$(wine "$probe" "$dll" "$@")
    [ -z "$out" ] && out=$(wine "$probe" "$dll" "$@")
    printf '%s\n' "$out" | tr -d '\r'
}
fail=0
check() {  # check WHAT GOT WANT
    if [ "$2" != "$3" ]; then
        echo "$name: FAIL: $1: got [$2] want [$3]"
        fail=1
    fi
}
