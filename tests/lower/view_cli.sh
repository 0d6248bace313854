#!/bin/bash
# Components' views through `zirk-dev lower --views` (read with python3's
# json): the cell tree of a fixture with conditionals, slot fills and a keyed
# list equals the expected one; bindings carry the read masks, opaque flags
# and paths of their props; the conditions' var masks, the numbering of the
# generated functions and the dependency table follow the view; `$adopt`
# exists only for a component that places a slot. Lists: a duplicate key
# traps with its text and exit 101; wrong keys and keyless lists of stateful
# items are reported. An imported component's view is freed by its dropper.
# bash view_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/view"
. "$2/judge.sh"
command -v python3 >/dev/null || skip_check view "python3 is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

"$dev" lower "$dir/tree.zirk" --views >"$tmp/tree.json" 2>"$tmp/err" || fail "tree: lower failed: $(head -2 "$tmp/err")"
"$dev" lower "$dir/tree.zirk" --dump >"$tmp/tree.tac" 2>/dev/null || fail "tree: dump failed"
python3 - "$tmp/tree.json" "$tmp/tree.tac" <<'PY' || fail "tree: the JSON differs from the expected view"
import json, sys
d = json.load(open(sys.argv[1]))
fns = set(l.split()[1].strip('"') for l in open(sys.argv[2]) if l.startswith("fn "))
views = {v["component"]: v for v in d["views"]}
bad = []
def want(what, got, exp):
    if got != exp:
        bad.append("%s: got %r, want %r" % (what, got, exp))

def inst(comp, props, body=(), slots=None):
    return {"tag": 0, "kind": "instance", "component": comp, "props": list(props), "body": list(body), "slots": slots or {}}

label = lambda *p: inst("Label", p)
main = views["Main"]
want("Main cells", main["cells"], [
    label("n"),
    {"tag": 1, "kind": "cond", "number": 0, "eval": "Main$eval_cond_0", "build": "Main$build_cond_0", "mask": 6,
     "then": [label("n")], "else": [label("n")]},
    inst("Card", ["title"], slots={"body": [label("n")]}),
    {"tag": 2, "kind": "list", "number": 0, "eval": "Main$eval_list_0", "var": "x", "item": [label("key", "n")]},
    inst("Card", [], slots={"body": [
        {"tag": 1, "kind": "cond", "number": 1, "eval": "Main$eval_cond_1", "build": "Main$build_cond_1", "mask": 4,
         "then": [label("n")], "else": []}]}),
])
want("Card cells", views["Card"]["cells"], [label("n"), {"tag": 3, "kind": "slot", "slot": "body", "offset": 40}])
b63 = 1 << 63
want("bindings", [(b["fn"], b["prop"], b["mask"], b["opaque"], b["cell"],
                   [(s["cell"], s["kind"], s["branch"], s["slot_offset"]) for s in b["path"]]) for b in main["bindings"]], [
    ("Main$update_prop_0", "n", 1, False, 0, [(1, 2, 1, 0)]),       # a + 1 in the then branch
    ("Main$update_prop_1", "n", b63, False, 0, [(1, 2, 0, 0)]),     # a prop: bit 63
    ("Main$update_prop_2", "title", 2, True, 2, []),                # twice(b): bit 1 and opaque
    ("Main$update_prop_3", "n", 0, True, 0, [(2, 1, 0, 40)]),       # a module global: opaque only
    ("Main$update_prop_4", "n", 1, False, 0, [(4, 1, 0, 40), (0, 2, 1, 0)]),
])
want("conds", main["conds"], [{"fn": "Main$eval_cond_0", "mask": 6}, {"fn": "Main$eval_cond_1", "mask": 4}])
u = ["Main$update_prop_%d" % i for i in range(5)]
want("deps", main["deps"], [4,
    2, u[0], u[4],                      # a
    2, u[2], "Main$eval_cond_0",        # b
    2, "Main$eval_cond_0", "Main$eval_cond_1",  # on
    0,                                  # items
    1, u[1],                            # bit 63
    5] + u)
want("Card deps", views["Card"]["deps"], [0, 1, "Card$update_prop_0", 1, "Card$update_prop_0"])
want("Label has no view record", "Label" in views, False)
want("adopt", ("Card$adopt" in fns, "Main$adopt" in fns), (True, False))
want("no update for a literal prop", "Main$update_prop_5" in fns, False)
desc = {x["name"]: x for x in d["descriptors"]}
want("descriptor init_view", desc["Main"]["fns"].get("$init_view"), "Main$init_view")
want("view hash", desc["Main"]["view_hash"] != desc["Card"]["view_hash"], True)
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY

for mode in "" --checked --opt; do
    "$dev" run "$dir/tree.zirk" $mode --count-allocs >/dev/null 2>"$tmp/err" || fail "tree $mode: $(head -2 "$tmp/err")"
    grep -qx "live allocations: 0" "$tmp/err" || fail "tree $mode: an allocation is left"
    # A trapped program leaves the machine's blocks unreleased: not a leak
    # of the compiler, so a sanitizer build does not count them here.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$dev" run "$dir/dup.zirk" $mode >/dev/null 2>"$tmp/err"
    rc=$?
    [ "$rc" = 101 ] || fail "dup $mode: exit $rc, want 101"
    grep -q "trap: duplicate key in view 'for' loop at .*dup.zirk:4:42" "$tmp/err" || fail "dup $mode: $(head -2 "$tmp/err")"
    # A list element that is an array held inline keeps its length: an index
    # past it traps where it is written.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$dev" run "$dir/bounds.zirk" $mode >/dev/null 2>"$tmp/err"
    rc=$?
    [ "$rc" = 101 ] || fail "bounds $mode: exit $rc, want 101"
    grep -q "trap: index out of bounds at .*bounds.zirk:5:42" "$tmp/err" || fail "bounds $mode: $(head -2 "$tmp/err")"
done

# An imported component's view, built by its own module, is freed by the
# module that drops it.
for mode in "" --checked --opt; do
    "$dev" run "$dir/imported/main.zirk" $mode --count-allocs >/dev/null 2>"$tmp/err" || fail "imported $mode: $(head -2 "$tmp/err")"
    grep -qx "live allocations: 0" "$tmp/err" || fail "imported $mode: an allocation is left: $(head -2 "$tmp/err")"
done

"$dev" lower "$dir/keys.zirk" >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" = 1 ] || fail "keys: exit $rc, want 1"
for want in "keys.zirk:8:39: error: 'key:' must be an i64, u64, string or enum value" \
    "keys.zirk:9:28: warning: view 'for' without 'key:' over a component with state: the state follows the position, not the item, when the list reorders" \
    "keys.zirk:10:40: warning: 'key:' does not depend on the loop variable: every item gets the same key"; do
    grep -qF "$want" "$tmp/err" || fail "keys: no \"$want\": $(head -3 "$tmp/err")"
done

# Numbering and limits: the third conditional in pre-order is number 2 even
# when the first two sit in a list body and a slot fill; a var of index 70
# read by a condition sets bit 63; a prop 32 body steps deep is bound, one
# 33 steps deep is stored once and gets no binding.
python3 - "$tmp/deep.zirk" <<'PY'
import sys
vars_ = "".join("    var v%d: i64 = %d;\n" % (i, i) for i in range(71))
def nest(depth, inner):
    return "Box { " * depth + inner + " }" * depth
src = ("@profile(t1);\ncomponent Label { prop n: i64 = 0; }\ncomponent Box { slot body; view { body; } }\n"
       "component Main {\n" + vars_ + "    var items: [2]i64 = [1, 2];\n    view {\n"
       "        for (x in items) { Box { key: x; if (v0 > 0) { Label { n: 0; } } } }\n"
       "        Box { slot body { if (v1 > 0) { Label { n: 1; } } }; }\n"
       "        if (v70 > 0) { Label { n: 2; } }\n"
       "        " + nest(32, "Label { n: v2; }") + "\n"
       "        " + nest(33, "Label { n: v3; }") + "\n"
       "    }\n}\n"
       "pub fn main() -> i32 { let m = Main { }; @drop(m); return 0; }\n")
open(sys.argv[1], "w").write(src)
PY
"$dev" lower "$tmp/deep.zirk" --views >"$tmp/deep.json" 2>"$tmp/err" || fail "deep: lower failed: $(head -2 "$tmp/err")"
python3 - "$tmp/deep.json" <<'PY' || fail "deep: numbering or limits differ"
import json, sys
d = json.load(open(sys.argv[1]))
main = [v for v in d["views"] if v["component"] == "Main"][0]
bad = []
cells = main["cells"]
if cells[2].get("number") != 2 or cells[2].get("mask") != 1 << 63:
    bad.append("the top-level conditional: %r" % {k: cells[2].get(k) for k in ("number", "mask")})
inner = cells[1]["slots"]["body"][0]
if inner.get("number") != 1 or inner.get("eval") != "Main$eval_cond_1":
    bad.append("the conditional in the slot fill: %r" % inner.get("number"))
if cells[0]["item"][0]["body"][0].get("eval") != "Main$eval_cond_0":
    bad.append("the conditional in the list body is not number 0")
if main["conds"] != [{"fn": "Main$eval_cond_1", "mask": 2}, {"fn": "Main$eval_cond_2", "mask": 1 << 63}]:
    bad.append("conds %r" % main["conds"])
depths = sorted(len(b["path"]) for b in main["bindings"])
if depths != [32]:
    bad.append("binding path lengths %r, want [32]" % depths)
if main["deps"][0] != 72:
    bad.append("deps starts with %r, want 72 vars" % main["deps"][0])
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
for mode in "" --opt; do
    "$dev" run "$tmp/deep.zirk" $mode --count-allocs >/dev/null 2>"$tmp/err" || fail "deep $mode: $(head -2 "$tmp/err")"
    grep -qx "live allocations: 0" "$tmp/err" || fail "deep $mode: an allocation is left"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "view: ok"
