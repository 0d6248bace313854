#!/usr/bin/env bash
# Notifications against the test's stand-in platform (Wine has no toast
# classes): the stand-in is registered as the three activatable classes,
# records what the library asks, and plays the user (activate or dismiss).
# The toast documents are well-formed XML (xmllint) whose texts and launch
# arguments decode back exactly; events, withdrawals and activations through
# the registered activator come out as the library promises. Without the
# platform, init gives -1.
# notify_cli.sh PROBE TMPDIR STANDIN_DLL
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../judge.sh"
probe=$1 tmp=$2 standin=$3
command -v xmllint >/dev/null || skip_check notify "xmllint is missing"
classes="Windows.UI.Notifications.ToastNotificationManager Windows.UI.Notifications.ToastNotification Windows.Data.Xml.Dom.XmlDocument"
root='HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId'
register() {
  local dll c
  dll="Z:$(printf '%s' "$standin" | tr / '\\')"
  for c in $classes; do wine reg add "$root\\$c" /v DllPath /t REG_SZ /d "$dll" /f >/dev/null 2>&1; done
}
unregister() { local c; for c in $classes; do wine reg delete "$root\\$c" /f >/dev/null 2>&1; done; }
trap unregister EXIT
fail=0
export ZIRK_TOAST_LOG="$tmp/toast.log"

unregister
out=$(timeout 60 wine "$probe" notify 2>/dev/null | tr -d '\r' | sed -n '2,4p')
[ "$out" = "init -1
init again -1
show -1 id 0" ] || { echo "notify: FAIL: without the platform: $out"; fail=1; }

register
for events in activate dismiss; do
  rm -f "$ZIRK_TOAST_LOG"
  out=$(ZIRK_TOAST_EVENTS=$events timeout 60 wine "$probe" notify 2>/dev/null | tr -d '\r')
  pid=$(sed -n 's/^pid //p' <<<"$out")
  kind=1; [ $events = dismiss ] && kind=2
  want="pid $pid
init 0
init again 0
show 0 id 1
show 0 id 2
event $kind 1 x\"y
event $kind 2 zirk
signalled 0
withdraw 0
withdraw unknown 0
withdraw tag 0
activator 0
activator again 0
class object ok
event 1 7 open=3
event 1 0 other
signalled 0
show 0 id 3"
  if [ "$out" != "$want" ]; then
    echo "notify: FAIL ($events): got"; echo "$out"; fail=1
  else
    echo "notify: $events: ok"
  fi
done
# The documents: well-formed, and their texts and launch strings decode back.
grep '^LoadXml ' "$ZIRK_TOAST_LOG" | sed 's/^LoadXml //' >"$tmp/toasts.txt"
n=0
while IFS= read -r doc; do
  n=$((n + 1))
  printf '%s' "$doc" >"$tmp/toast$n.xml"
  xmllint --noout "$tmp/toast$n.xml" || { echo "notify: FAIL: toast $n is not well-formed"; fail=1; }
done <"$tmp/toasts.txt"
python3 - "$tmp/toast1.xml" "$pid" <<'PY' || { echo "notify: FAIL: the first toast's content"; fail=1; }
import sys, xml.etree.ElementTree as ET
t = ET.parse(sys.argv[1]).getroot()
pid = sys.argv[2]
texts = [e.text for e in t.iter("text")]
images = [e.attrib for e in t.iter("image")]
audio = [e.attrib for e in t.iter("audio")]
ok = (t.attrib["launch"] == f'n1;p{pid};x"y' and texts == ["a & b <c>", "it's"]
      and images == [{"placement": "appLogoOverride", "hint-crop": "circle", "src": "file:///C:\\logo.png"},
                     {"src": "file:///C:\\img.png"}]
      and audio == [{"silent": "true"}])
print("first toast:", t.attrib["launch"], texts, images, audio)
sys.exit(0 if ok else 1)
PY
# Toasts shown after the activator was registered get no Activated handler.
tail -n 6 "$ZIRK_TOAST_LOG" | grep -q add_Activated && { echo "notify: FAIL: a toast after the activator subscribed Activated"; fail=1; }
grep -qx 'RemoveGroupedTagWithId n1 x"y zirk.test.app' "$ZIRK_TOAST_LOG" || { echo "notify: FAIL: withdraw"; fail=1; }
grep -qx 'RemoveGroupWithId x"y zirk.test.app' "$ZIRK_TOAST_LOG" || { echo "notify: FAIL: withdraw tag"; fail=1; }
# Notifications turned off for the application: show is refused.
out=$(ZIRK_TOAST_SETTING=1 timeout 60 wine "$probe" notify 2>/dev/null | tr -d '\r' | sed -n '4p')
[ "$out" = "show -3 id 0" ] || { echo "notify: FAIL: turned off: $out"; fail=1; }
[ $fail -eq 0 ] && echo "notify: ok"
exit $fail
