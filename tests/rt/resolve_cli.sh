# Name resolution of localhost against getent ahosts (the same resolver
# configuration): the same set of addresses.
name=resolve
. "$(dirname "$0")/rt_common.sh"
command -v getent >/dev/null || skip_check resolve "getent is not installed"
want=$(getent ahosts localhost | awk '{print $1}' | sort -u | tr '\n' ' ')
got=$(run_probe resolve localhost | awk '{print $1}' | sort -u | tr '\n' ' ')
check "localhost" "$got" "$want"
check "ports" "$(run_probe resolve localhost | awk '{print $2}' | sort -u)" "80"
[ $fail = 0 ] && echo "resolve: ok"
exit $fail
