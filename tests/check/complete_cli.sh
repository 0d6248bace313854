#!/usr/bin/env bash
# zirk-dev complete FILE LINE COL: "what: N", then one escaped line per
# candidate, KIND, NAME, LABEL, INSERT and DETAIL separated by tabs.
# Usage: bash complete_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

cat >"$work/m.zirk" <<'SRC'
tagged Shape { Dot Box { w: i32, h: i32 } Ring }
fn f(s: Shape, t: string) -> i32 {
    let n = t.;
    match (s) {
        Shape.Dot => { }
        _ => { }
    }
    return 0;
}
SRC
"$dev" complete "$work/m.zirk" 3 15 >"$work/out" 2>"$work/err" || fail "member: exit $?: $(cat "$work/err")"
printf 'what: 1\n9\tlen\t\t\tlen: i64\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "member list: $(cat "$work/out")"

# The match place (the member place is made whole first).
sed -i 's/let n = t\.;/let n = t.len;/; s/^        _ => { }/         => { }/' "$work/m.zirk"
"$dev" complete "$work/m.zirk" 6 9 >"$work/out" 2>"$work/err" || fail "match: exit $?"
head -1 "$work/out" | grep -qx 'what: 7' || fail "match what: $(cat "$work/out")"
printf '10\tBox\tShape.Box\tShape.Box { w; h }\tShape.Box { w: i32; h: i32; }\n' >"$work/want_box"
grep -qxF -f "$work/want_box" "$work/out" || fail "no Box line: $(cat "$work/out")"
awk -F'\t' 'NR > 1 && NF != 5 { bad = 1 } END { exit bad }' "$work/out" || fail "a line without five fields"

# `fire |` inside a component lists its events.
cat >"$work/fire.zirk" <<'SRC'
component Knob {
    event changed(v: i32);
    event moved();
    fn poke() {
        fire ();
    }
}
SRC
"$dev" complete "$work/fire.zirk" 5 14 >"$work/out" 2>"$work/err" || fail "fire: exit $?: $(cat "$work/err")"
printf 'what: 6\n14\tchanged\t\t\tevent changed(v: i32)\n14\tmoved\t\t\tevent moved()\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "fire list: $(cat "$work/out")"

# A name narrowed to a component constraint offers its dispatches; a
# component's own dispatches follow its methods.
cat >"$work/disp.zirk" <<'SRC'
type Painter = *component[@dispatch fn paint(scale: i32) -> i32;];
fn f(c: *component) -> i32 {
    if (c is Painter) {
        return c.;
    }
    return 0;
}
SRC
cat >"$work/disp2.zirk" <<'SRC'
component Knob {
    prop v: i32 = 1;
    @dispatch fn paint(scale: i32) -> i32;
    fn poke() {
        let q = self.;
    }
}
SRC
"$dev" complete "$work/disp.zirk" 4 18 >"$work/out" 2>"$work/err" || fail "dispatch: exit $?: $(cat "$work/err")"
printf 'what: 1\n8\tpaint\t\t\tfn paint(self, scale: i32) -> i32\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "constraint dispatch list: $(cat "$work/out")"
"$dev" complete "$work/disp2.zirk" 5 22 >"$work/out" 2>"$work/err" || fail "component dispatch: exit $?: $(cat "$work/err")"
printf 'what: 1\n13\tv\t\t\tprop v: i32\n8\tpoke\t\t\tfn Knob.poke()\n8\tpaint\t\t\tfn paint(self, scale: i32) -> i32\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "component dispatch list: $(cat "$work/out")"

# View trees: an attribute named by the marker offers the instance's props and
# events not yet set, the slots, the components and the import aliases; a bare
# child name offers all but the props; an event handler offers the methods and
# functions that fit the event.
cat >"$work/view.zirk" <<'SRC'
component Label {
    prop text: i32 = 0;
    prop size: i32 = 1;
    event click(n: i32);
}
fn on_any(n: i32) { }
fn other(n: bool) { }
fn gives(n: i32) -> i32 { return n; }
component Panel {
    slot body;
    fn hit(n: i32) { }
    view {
        Label { text: 1; click: hit; }
    }
}
SRC
"$dev" check "$work/view.zirk" >/dev/null 2>"$work/err" || fail "view fixture: $(cat "$work/err")"
sed 's/text: 1; click: hit;/text: 1; : 2;/' "$work/view.zirk" >"$work/v1.zirk"
"$dev" complete "$work/v1.zirk" 13 26 >"$work/out" 2>"$work/err" || fail "view attr: exit $?: $(cat "$work/err")"
{
    printf 'what: 6\n13\tsize\t\t\tprop size: i32\n14\tclick\t\t\tevent click(n: i32)\n15\tbody\t\t\tslot body\n'
    printf '11\tLabel\t\t\tcomponent Label {\\n    prop text: i32;\\n    prop size: i32;\\n    event click(n: i32);\\n}\n'
    printf '11\tPanel\t\t\tcomponent Panel {\\n    slot body;\\n}\n'
} >"$work/want"
cmp -s "$work/out" "$work/want" || fail "view attr list: $(cat "$work/out")"
sed 's/        Label { text: 1; click: hit; }/        ;/' "$work/view.zirk" >"$work/v2.zirk"
"$dev" complete "$work/v2.zirk" 13 9 >"$work/out" 2>"$work/err" || fail "view child: exit $?: $(cat "$work/err")"
printf 'what: 6\n15\tbody\t\t\tslot body\n' >"$work/want2"
tail -n 2 "$work/want" >>"$work/want2"
cmp -s "$work/out" "$work/want2" || fail "view child list: $(cat "$work/out")"
sed 's/click: hit;/click: ;/' "$work/view.zirk" >"$work/v3.zirk"
"$dev" complete "$work/v3.zirk" 13 33 >"$work/out" 2>"$work/err" || fail "handler: exit $?: $(cat "$work/err")"
printf 'what: 6\n8\thit\t\t\tfn Panel.hit(n: i32)\n7\ton_any\t\t\tfn on_any(n: i32)\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "handler list: $(cat "$work/out")"

# Style rules: a rule's target offers the components; a property offers the
# target's props the rule does not set yet (no fn or event props), then the
# components.
cat >"$work/style.zirk" <<'SRC'
component Label {
    prop text: i32 = 0;
    prop size: i32 = 1;
    prop on: fn(i32) = null;
    event click(n: i32);
}
#style
Label { size: 2; }
SRC
"$dev" check "$work/style.zirk" >/dev/null 2>"$work/err" || fail "style fixture: $(cat "$work/err")"
label='11\tLabel\t\t\tcomponent Label {\\n    prop text: i32;\\n    prop size: i32;\\n    prop on: fn(i32);\\n    event click(n: i32);\\n}\n'
sed 's/^Label { size: 2; }/ { size: 2; }/' "$work/style.zirk" >"$work/s1.zirk"
"$dev" complete "$work/s1.zirk" 8 1 >"$work/out" 2>"$work/err" || fail "style target: exit $?: $(cat "$work/err")"
printf "what: 6\n$label" >"$work/want"
cmp -s "$work/out" "$work/want" || fail "style target list: $(cat "$work/out")"
sed 's/^Label { size: 2; }/Label { size: 2; : 3; }/' "$work/style.zirk" >"$work/s2.zirk"
"$dev" complete "$work/s2.zirk" 8 17 >"$work/out" 2>"$work/err" || fail "style prop: exit $?: $(cat "$work/err")"
printf "what: 6\n13\ttext\t\t\tprop text: i32\n$label" >"$work/want"
cmp -s "$work/out" "$work/want" || fail "style prop list: $(cat "$work/out")"

# A place where nothing applies, and bad places.
"$dev" complete "$work/m.zirk" 1 1 >"$work/out" 2>&1 || fail "nothing: exit $?"
head -1 "$work/out" | grep -qx 'what: 0' || fail "nothing: $(cat "$work/out")"
"$dev" complete "$work/m.zirk" 99 1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "line past the end: exit not 2"
"$dev" complete "$work/m.zirk" 1 500 >/dev/null 2>&1
[ $? -eq 2 ] || fail "column past the end: exit not 2"
"$dev" complete "$work/m.zirk" x 1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "usage: exit not 2"
exit $failed
