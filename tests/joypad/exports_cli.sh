# The export table of joypad100.dll, read by objdump: exactly the functions
# joypad.h declares; XInput is not imported but loaded by name.
name=exports
. "$(dirname "$0")/../judge.sh"
command -v x86_64-w64-mingw32-objdump >/dev/null || skip_check $name "x86_64-w64-mingw32-objdump is not installed"
table=$(x86_64-w64-mingw32-objdump -p "$1")
got=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]+\[ *[0-9]+\]/ {print $NF}' | sort)
want=$(grep -o 'JOYPAD_API [^(]*(' "$(dirname "$0")/../../runtime/joypad/joypad.h" | grep -o '__gamepad_[a-z_0-9]*' | sort -u)
fail=0
[ "$got" = "$want" ] || { echo "$name: FAIL: exported names: got [$got] want [$want]"; fail=1; }
imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $imports; do
    case $dll in
        KERNEL32.DLL|MSVCRT.DLL) ;;
        *) echo "$name: FAIL: imported library $dll"; fail=1 ;;
    esac
done
[ $fail = 0 ] && echo "exports: ok ($(printf '%s\n' "$got" | wc -l) exports; imports $imports)"
exit $fail
