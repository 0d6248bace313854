# Every root certificate the library returns is one whole DER certificate
# that openssl x509 -inform DER parses.
name=roots
. "$(dirname "$0")/rt_common.sh"
command -v openssl >/dev/null || skip_check roots "openssl is not installed"
command -v python3 >/dev/null || skip_check roots "python3 is not installed"
mkdir -p "$tmp"
all=$tmp/roots_cli.$$.der
total=$(run_probe roots "Z:$all")
[ -s "$all" ] || { echo "roots: FAIL: no certificates ($total)"; exit 1; }
check "bytes written" "$(stat -c %s "$all")" "$total"
# Split the concatenation by each certificate's own DER header.
parts=$tmp/roots_cli.$$.d
mkdir -p "$parts"
count=$(python3 - "$all" "$parts" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = n = 0
while at < len(data):
    if data[at] != 0x30:
        print("bad"); sys.exit(0)
    l = data[at + 1]
    if l < 0x80:
        size, head = l, 2
    else:
        k = l & 0x7F
        size, head = int.from_bytes(data[at + 2:at + 2 + k], "big"), 2 + k
    open("%s/%04d.der" % (sys.argv[2], n), "wb").write(data[at:at + head + size])
    at += head + size
    n += 1
print(n if at == len(data) else "bad")
PY
)
case $count in ''|bad|0) echo "roots: FAIL: the bytes are not whole certificates ($count)"; exit 1 ;; esac
bad=0
for f in "$parts"/*.der; do
    openssl x509 -inform DER -in "$f" -noout 2>/dev/null || { bad=$((bad + 1)); echo "roots: does not parse: $f"; }
done
check "certificates that do not parse (of $count)" "$bad" "0"
rm -rf "$all" "$parts"
[ $fail = 0 ] && echo "roots: ok ($count certificates)"
exit $fail
