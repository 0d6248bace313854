#!/usr/bin/env bash
# File dialogs answered without a person: a watcher thread of the probe
# cancels the dialog or types into its file name box and accepts. Cancel gives
# -4 and nothing to take; open, open several, folder and save give their paths
# (save with the first filter's default extension).
# dialog_cli.sh PROBE TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 tmp=$2
[ -n "${DISPLAY:-}" ] || skip_check dialog "no X server (DISPLAY unset)"
dir="$tmp/dialog"
rm -rf "$dir"; mkdir -p "$dir"
echo a >"$dir/a.txt"; echo b >"$dir/b.txt"
win=$(printf 'Z:%s' "$dir" | tr / '\\')
fail=0
check() { # KIND FOLDER FILTERS ANSWER WANT
  local got
  got=$(timeout 60 wine "$probe" dialog "$1" "$2" "$3" "$4" 2>/dev/null | tr -d '\r')
  if [ "$got" != "$5" ]; then
    echo "dialog: FAIL: kind $1 answer '$4': got '$got', want '$5'"; fail=1
  else
    echo "dialog: kind $1 answer '$4': ok"
  fi
}
check 0 "$win" 'Text|*.txt//All|*.*' cancel "result -4
after 0"
check 0 "$win" 'Text|*.txt//All|*.*' "$win\\a.txt" "result 0
path $win\\a.txt
after 0"
check 1 "$win" 'Text|*.txt' '"a.txt" "b.txt"' "result 0
path $win\\a.txt
path $win\\b.txt
after 0"
check 2 "$win" '' "$win" "result 0
path $win
after 0"
check 3 "$win" 'Images|*.png;*.jpg//All|*.*' new "result 0
path $win\\new.png
after 0"
[ $fail -eq 0 ] && echo "dialog: ok"
exit $fail
