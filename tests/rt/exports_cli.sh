# The export table of zirkrt100.dll, read by objdump: exactly the functions
# zirkrt.h declares, all named __zirkrt_*, and imports from system libraries
# only.
name=exports
. "$(dirname "$0")/rt_common.sh"
objdump=x86_64-w64-mingw32-objdump
command -v $objdump >/dev/null || skip_check exports "$objdump is not installed"
table=$($objdump -p "$2")
got=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]+\[ *[0-9]+\]/ {print $NF}' | sort)
want=$(grep -o '__zirkrt_[a-z_0-9]*' "$here/../../runtime/rt/win64/zirkrt.h" | sort -u)
check "exported names" "$got" "$want"
check "names outside __zirkrt_" "$(printf '%s\n' "$got" | grep -v '^__zirkrt_' || true)" ""
imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $imports; do
    case $dll in
        ADVAPI32.DLL|BCRYPT.DLL|CRYPT32.DLL|IPHLPAPI.DLL|KERNEL32.DLL|MSVCRT.DLL|WS2_32.DLL) ;;
        *) check "imported library" "$dll" "a system library" ;;
    esac
done
[ $fail = 0 ] && echo "exports: ok ($(printf '%s\n' "$got" | wc -l) exports; imports $imports)"
exit $fail
