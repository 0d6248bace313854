# The export table of fenx100.dll, read by objdump: exactly the functions
# fenx.h declares, and imports from system libraries only.
name=exports
no_display=1
. "$(dirname "$0")/fenx_common.sh"
need x86_64-w64-mingw32-objdump
table=$(x86_64-w64-mingw32-objdump -p "$2")
got=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]+\[ *[0-9]+\]/ {print $NF}' | sort)
want=$(grep -o 'FENX_API [^(]*(' "$here/../../runtime/fenx/fenx.h" | grep -o '__fenx_[a-z_0-9]*' | sort -u)
check "exported names" "$got" "$want"
imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $imports; do
    case $dll in
        KERNEL32.DLL|USER32.DLL|GDI32.DLL|DWMAPI.DLL|SHCORE.DLL|SHELL32.DLL|OLE32.DLL|MSVCRT.DLL) ;;
        *) check "imported library" "$dll" "a system library" ;;
    esac
done
[ $fail = 0 ] && echo "exports: ok ($(printf '%s\n' "$got" | wc -l) exports; imports $imports)"
exit $fail
