#!/usr/bin/env bash
# zirk-dev check --stage-json DIR: one JSON file per GPU stage, valid JSON
# (Python's json), and every struct's "size", "align" and field "offset"
# equal to what gcc gives for the equivalent C structs (sizeof, _Alignof,
# offsetof; packed structs with __attribute__((packed))).
# Usage: bash stage_json_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
. "$2/judge.sh"
command -v gcc >/dev/null 2>&1 || skip_check stage_json_cli "gcc is not installed"
command -v python3 >/dev/null 2>&1 || skip_check stage_json_cli "python3 is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The stage constants' type: the shader interface of the gpu module, here a
# stand-in beside the program (the check loads every module it imports).
printf 'pub struct Shader { glsl: string, msl: string, layout: string, spirv: string }\n' >"$work/gpu.zirk"
cat >"$work/stages.zirk" <<'SRC'
import gpu from "gpu";
#shader
enum Small : u8 { A, B }
enum Wide : i32 { X }
struct Scalars { a: bool, b: i8, c: u8, d: i16, e: u16, f: i32, g: u32, h: f32, i: i64, j: u64, k: f64 }
struct Mixed { a: u8, b: f64, c: u16, d: Small, e: Wide, f: *u32 }
@packed struct Pk { a: u8, b: f32, c: u16, d: f64 }
struct Inner { x: u8, y: [3]u16 }
struct Outer { a: u8, inner: Inner, arr: [2]Inner, p: Pk, tail: u8 }
@packed struct PkNest { a: u8, o: Outer, b: u32 }
struct Params { s: Scalars, m: Mixed, n: PkNest }
compute(8) fn first(u: uniform Params, out: *Outer) { }
compute(4, 2, 1) fn second(m: *Mixed, k: *Pk) {
    let v = m.c + 1;
}
SRC
"$dev" check "$work/stages.zirk" --plain --stage-json "$work/json" >"$work/out" 2>"$work/err" ||
    fail "check: exit $?: $(cat "$work/err")"
[ -f "$work/json/first.json" ] || fail "no first.json"
[ -f "$work/json/second.json" ] || fail "no second.json"
[ "$(ls "$work/json" | wc -l)" -eq 2 ] || fail "not one file per stage: $(ls "$work/json")"

python3 - "$work" <<'PY' || failed=1
import json, os, subprocess, sys
work = sys.argv[1]
packed = {"Pk", "PkNest"}
scalar = {"bool": "_Bool", "i8": "int8_t", "u8": "uint8_t", "i16": "int16_t", "u16": "uint16_t",
          "i32": "int32_t", "u32": "uint32_t", "f32": "float", "i64": "int64_t", "u64": "uint64_t",
          "f64": "double"}
types = {}
for f in sorted(os.listdir(os.path.join(work, "json"))):
    with open(os.path.join(work, "json", f)) as fh:
        doc = json.load(fh)   # every file is valid JSON
    for key in ("name", "stage", "workgroup", "params", "ret", "body", "helpers", "types"):
        if key not in doc:
            print("FAIL: %s has no %r" % (f, key)); sys.exit(1)
    if len(doc["workgroup"]) != 3:
        print("FAIL: %s: workgroup %r" % (f, doc["workgroup"])); sys.exit(1)
    for t in doc["types"]:
        types[t["name"]] = t

def decl(tname, field):
    dims = ""
    while tname.startswith("["):
        n, tname = tname[1:].split("]", 1)
        dims += "[%s]" % n
    if tname.startswith("*"):
        c = "void *"
    elif tname in scalar:
        c = scalar[tname] + " "
    else:
        c = "struct %s " % tname
    return "%s%s%s;" % (c, field, dims)

order, seen = [], set()
def visit(n):
    if n in seen: return
    seen.add(n)
    for fl in types[n]["fields"]:
        base = fl["type"].split("]")[-1]
        if base in types: visit(base)
    order.append(n)
for n in sorted(types): visit(n)

src = ["#include <stdio.h>", "#include <stddef.h>", "#include <stdint.h>"]
for n in order:
    body = " ".join(decl(fl["type"], fl["name"]) for fl in types[n]["fields"])
    attr = " __attribute__((packed))" if n in packed else ""
    src.append("struct %s { %s }%s;" % (n, body, attr))
src.append("int main(void) {")
for n in order:
    src.append('printf("%s %%zu %%zu\\n", sizeof(struct %s), _Alignof(struct %s));' % (n, n, n))
    for fl in types[n]["fields"]:
        src.append('printf("%s.%s %%zu\\n", offsetof(struct %s, %s));' % (n, fl["name"], n, fl["name"]))
src.append("return 0; }")
with open(os.path.join(work, "layout.c"), "w") as fh:
    fh.write("\n".join(src) + "\n")
exe = os.path.join(work, "layout")
subprocess.run(["gcc", "-std=c11", "-o", exe, os.path.join(work, "layout.c")], check=True)
got = {}
for line in subprocess.run([exe], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    got[parts[0]] = [int(x) for x in parts[1:]]
bad = 0
for n in order:
    t = types[n]
    if got[n] != [t["size"], t["align"]]:
        print("FAIL: %s: size/align %d/%d, gcc %r" % (n, t["size"], t["align"], got[n])); bad = 1
    for fl in t["fields"]:
        if got["%s.%s" % (n, fl["name"])] != [fl["offset"]]:
            print("FAIL: %s.%s: offset %d, gcc %r" % (n, fl["name"], fl["offset"], got["%s.%s" % (n, fl["name"])])); bad = 1
need = {"Scalars", "Mixed", "Pk", "Inner", "Outer", "PkNest", "Params"}
if not need <= set(types):
    print("FAIL: types missing: %r" % (need - set(types))); bad = 1
sys.exit(bad)
PY

# A module with an error gets no description at all.
printf 'import gpu from "gpu";\n#shader\ncompute(1) fn bad(x: u32) -> i32 { return 1; }\n' >"$work/bad.zirk"
rm -rf "$work/json2"
"$dev" check "$work/bad.zirk" --plain --stage-json "$work/json2" >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "bad: exit not 1"
grep -q "compute fn bad: a compute stage returns nothing" "$work/err" || fail "bad: no compute message: $(cat "$work/err")"
[ -z "$(ls "$work/json2" 2>/dev/null)" ] || fail "bad: descriptions written"
exit $failed
