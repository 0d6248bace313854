#!/usr/bin/env bash
# desktop100 and sound100 export exactly their functions, by name, and import
# only system libraries (objdump's view of the export and import tables).
# exports_cli.sh PROBE TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
root="$(dirname "$1")/../.."
objdump=x86_64-w64-mingw32-objdump
command -v $objdump >/dev/null || skip_check exports "$objdump is missing"
fail=0
check() { # DLL PREFIX COUNT IMPORTS
  local names imports
  names=$($objdump -p "$1" | awk '/\[ *[0-9]+\] [_a-z]/ { print $NF }' | sort)
  if [ "$(grep -c . <<<"$names")" != "$3" ] || grep -qv "^$2" <<<"$names"; then
    echo "exports: FAIL: $(basename "$1") exports"; echo "$names"; fail=1
  fi
  imports=$($objdump -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort | tr '\n' ' ')
  [ "$imports" = "$4" ] || { echo "exports: FAIL: $(basename "$1") imports $imports"; fail=1; }
}
check "$root/runtime/desktop/desktop100.dll" __shell_ 36 "advapi32.dll combase.dll gdi32.dll kernel32.dll msvcrt.dll ncrypt.dll ole32.dll shell32.dll user32.dll "
check "$root/runtime/sound/sound100.dll" __audio_ 25 "kernel32.dll msvcrt.dll ole32.dll "
[ $fail -eq 0 ] && echo "exports: ok"
exit $fail
