# Sockets of zirkrt100 against Linux peers on the loopback addresses only:
# a Python echo server (stream and datagram, IPv4 and IPv6) for the library's
# client, and socat as the client of the library's echo server.
name=net
. "$(dirname "$0")/rt_common.sh"
command -v python3 >/dev/null || skip_check net "python3 is not installed"
command -v socat >/dev/null || skip_check net "socat is not installed"
mkdir -p "$tmp"
serve_py() {  # serve_py FAMILY HOST KIND PORTFILE: one echo, then exit
    python3 - "$@" <<'PY' &
import socket, sys
family, host, kind, portfile = sys.argv[1:]
fam = socket.AF_INET if family == "4" else socket.AF_INET6
s = socket.socket(fam, socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM)
s.bind((host, 0))
s.settimeout(60)
if kind == "tcp":
    s.listen(1)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1]))
import os; os.rename(portfile + ".tmp", portfile)
if kind == "tcp":
    c, _ = s.accept()
    data = b""
    while True:
        b = c.recv(4096)
        if not b:
            break
        data += b
    c.sendall(data[::-1])
    c.close()
else:
    data, peer = s.recvfrom(4096)
    s.sendto(data[::-1], peer)
PY
}
# wait_port FILE: the port a server wrote once it listens. A Wine program can
# take seconds to start on a busy machine: the minute is a hang guard only.
wait_port() {
    for _ in $(seq 600); do [ -s "$1" ] && { cat "$1"; return; }; sleep 0.1; done
    echo "$name: no port in $1 after 60 s" >&2
    echo 0
}
for case in "4 127.0.0.1 1" "6 ::1 2"; do
    set -- $case
    for kind in tcp udp; do
        pf=$tmp/net_cli.$$.$1.$kind
        rm -f "$pf"
        serve_py "$1" "$2" "$kind" "$pf"
        port=$(wait_port "$pf")
        if [ $kind = tcp ]; then cmd=echo; else cmd=udp; fi
        check "$kind IPv$1 through the library" "$(run_probe $cmd "$3" "$port" "zirk-$kind-$1")" "$(python3 -c "import sys; print(sys.argv[1][::-1])" "zirk-$kind-$1")"
        wait
        rm -f "$pf"
    done
done
# The library serves, socat is the client.
for case in "1 TCP4:127.0.0.1" "2 TCP6:[::1]"; do
    set -- $case
    pf=$tmp/net_cli.$$.serve.$1
    rm -f "$pf"
    wine "$probe" "$dll" serve "$1" "Z:$pf" > "$pf.out" &
    port=$(wait_port "$pf" | tr -d '\r')
    got=$(printf 'from socat %s' "$1" | socat -t 5 - "$2:$port")
    wait
    check "socat to the library ($1)" "$got" "from socat $1"
    check "server finished ($1)" "$(tr -d '\r' < "$pf.out")" "served"
    rm -f "$pf" "$pf.out"
done
[ $fail = 0 ] && echo "net: ok"
exit $fail
