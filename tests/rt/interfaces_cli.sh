# Network interfaces of zirkrt100 against what the Linux side reports of the
# same machine (ip): each interface's index, name, up and loopback flags, and
# its unicast addresses with their prefix lengths.
name=interfaces
. "$(dirname "$0")/rt_common.sh"
command -v ip >/dev/null || skip_check interfaces "ip is not installed"
command -v python3 >/dev/null || skip_check interfaces "python3 is not installed"
got=$(run_probe interfaces)
links=$(ip -o link show)
addrs=$(ip -o addr show)
result=$(python3 - "$got" "$links" "$addrs" <<'PY'
import ipaddress, re, sys
got, links, addrs = sys.argv[1:]
lib, cur = {}, None
for line in got.splitlines():
    m = re.match(r"if (\d+) flags (\d+) name (\S*) addrs (\d+)$", line)
    if m:
        cur = m.group(3)
        lib[cur] = [int(m.group(1)), int(m.group(2)), set()]
        continue
    m = re.match(r"\s+prefix (\d+) (\S+) 0$", line)
    if not m or cur is None:
        print("unreadable: " + line); sys.exit(0)
    lib[cur][2].add((ipaddress.ip_address(m.group(2)), int(m.group(1))))
want = {}
for line in links.splitlines():
    m = re.match(r"(\d+): ([^:@]+)[^:]*: <([^>]*)>", line)
    if m:
        flags = m.group(3).split(",")
        want[m.group(2)] = [int(m.group(1)), (1 if "LOWER_UP" in flags else 0) | (2 if "LOOPBACK" in flags else 0), set()]
for line in addrs.splitlines():
    f = line.split()
    if len(f) > 3 and f[2] in ("inet", "inet6") and f[1] in want:
        a, p = f[3].split("/")
        want[f[1]][2].add((ipaddress.ip_address(a), int(p)))
bad = []
for n in sorted(set(lib) | set(want)):
    if lib.get(n) != want.get(n):
        bad.append("%s: library %s, ip %s" % (n, lib.get(n), want.get(n)))
print("; ".join(bad) if bad else "same %d" % len(want))
PY
)
case $result in
    same\ *) ;;
    *) check "interfaces" "$result" "the same as ip reports" ;;
esac
[ $fail = 0 ] && echo "interfaces: ok ($result)"
exit $fail
