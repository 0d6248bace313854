#!/usr/bin/env bash
# Registry values read back by `wine reg query` with their type; URLs reach
# the handler (a fake xdg-open first on PATH that logs its arguments) as one
# argument, unchanged; the single-instance pipe between processes: an owner
# receives a sender's text, a second owner gets 2, a sender with no owner -2.
# shell_cli.sh PROBE TMPDIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 tmp=$2
fail=0
run() { timeout 60 wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
expect() { # NAME GOT WANT
  if [ "$2" != "$3" ]; then echo "shell: FAIL: $1: got '$2', want '$3'"; fail=1; else echo "shell: $1: ok"; fi
}

# Registry.
expect "reg set" "$(run reg-set 'Software\ZirkShellCheck' colour 'bleu vert')" 0
expect "reg set default" "$(run reg-set 'Software\ZirkShellCheck' '' 'dflt')" 0
q=$(wine reg query 'HKCU\Software\ZirkShellCheck' 2>/dev/null | tr -d '\r')
echo "$q" | sed 's/^/shell: reg: /'
echo "$q" | grep -qE '^\s+colour\s+REG_SZ\s+bleu vert$' || { echo "shell: FAIL: colour not read back"; fail=1; }
echo "$q" | grep -qE '^\s+\(Default\)\s+REG_SZ\s+dflt$' || { echo "shell: FAIL: default not read back"; fail=1; }
wine reg delete 'HKCU\Software\ZirkShellCheck' /f >/dev/null 2>&1

# URLs, through a handler that logs each argument on its own line; the log
# appears whole (moved into place), so the wait for it never reads half.
bin="$tmp/fakebin"
mkdir -p "$bin"
cat >"$bin/xdg-open" <<'SH'
#!/bin/sh
printf 'argc %s\n' "$#" >"$ZIRK_URL_LOG.part"
for a in "$@"; do printf 'arg %s\n' "$a" >>"$ZIRK_URL_LOG.part"; done
mv "$ZIRK_URL_LOG.part" "$ZIRK_URL_LOG"
SH
chmod +x "$bin/xdg-open"
export ZIRK_URL_LOG="$tmp/url.log"
# A raw quote would end the handler's quoted argument: it arrives encoded,
# with spaces and control bytes, and the URL stays one argument.
while IFS='|' read -r url want; do
  : >"$ZIRK_URL_LOG"
  got=$(PATH="$bin:$PATH" run url "$url")
  expect "url result" "$got" 0
  for _ in $(seq 600); do [ -s "$ZIRK_URL_LOG" ] && break; sleep 0.1; done
  expect "url handler saw $url" "$(cat "$ZIRK_URL_LOG")" "argc 1
arg $want"
done <<'URLS'
https://example.org/a?b=1|https://example.org/a?b=1
https://example.org/a%20b%22c%00d?x=1&y=2|https://example.org/a%20b%22c%00d?x=1&y=2
https://example.org/a b"c%00d|https://example.org/a%20b%22c%00d
https://example.org/a" --x "b|https://example.org/a%22%20--x%20%22b
URLS

# The single-instance pipe.
name="zirk-shell-check-$$"
expect "send without owner" "$(run pipe-send "$name" hi)" -2
log="$tmp/pipe.log"
# The owner ends after the two messages (its minute is a hang guard), so
# however slow the Wine starts below are, it is there for them.
timeout 90 wine "$probe" pipe-own "$name" 2 60 >"$log" 2>/dev/null &
owner=$!
for _ in $(seq 600); do grep -q claimed "$log" && break; sleep 0.1; done
expect "second owner" "$(run pipe-own "$name" 0 0)" "claimed 2"
expect "send" "$(run pipe-send "$name" 'open file.txt')" 0
expect "send again" "$(run pipe-send "$name" 'second')" 0
wait "$owner"
expect "owner received" "$(tr -d '\r' <"$log")" "claimed 1
message open file.txt
message second"
[ $fail -eq 0 ] && echo "shell: ok"
exit $fail
