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

# The stage constants' type comes from the standard library's gpu module
# (the check loads every module it imports, bare names from stdlib/).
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

# Every kind of stage with the standard library's GPU types where the
# checks read them: a pixel stage's gpu.Vec4 (and a struct of a gpu.Vec4 and
# a gpu.UVec4), a task stage's gpu.UVec3, a mesh stage's triangles. The
# descriptions name them "gpu." and their name, from the gpu module.
cat >"$work/kinds.zirk" <<'SRC'
import gpu from "gpu";
pub fn main() -> i32 { return 0; }
#shader
struct Vert { x: f32, y: f32 }
struct Out { position: gpu.Vec4, shade: f32 }
struct Two { a: gpu.Vec4, b: gpu.UVec4 }
struct Params { scale: f32 }
struct Visible { n: u32 }
struct MeshV { p: gpu.Vec4 }
vertex fn vs(v: Vert, u: uniform Params) -> Out {
    return Out { position: gpu.Vec4 { x: v.x * u.scale, y: v.y, z: 0.0, w: 1.0 }, shade: 1.0 };
}
pixel fn ps(i: Out) -> gpu.Vec4 { return gpu.Vec4 { x: i.shade, y: 0.0, z: 0.0, w: 1.0 }; }
pixel fn ps2(i: Out) -> Two {
    return Two { a: gpu.Vec4 { x: 1.0, y: 0.0, z: 0.0, w: 1.0 }, b: gpu.UVec4 { x: 1, y: 2, z: 3, w: 4 } };
}
task(32) fn ts(p: payload *Visible) -> gpu.UVec3 { return gpu.UVec3 { x: 1, y: 1, z: 1 }; }
mesh(32) fn ms(p: payload *Visible, v: vertices *[64]MeshV, t: primitives *[126]gpu.UVec3) { }
SRC
"$dev" check "$work/kinds.zirk" --plain --stage-json "$work/json3" >"$work/out" 2>"$work/err" ||
    fail "kinds: exit $?: $(cat "$work/err")"
python3 - "$work/json3" <<'PY' || failed=1
import json, os, sys
d = sys.argv[1]
want = {"vs": ("vertex", "Out"), "ps": ("pixel", "gpu.Vec4"), "ps2": ("pixel", "Two"),
        "ts": ("task", "gpu.UVec3"), "ms": ("mesh", "void")}
bad = 0
if sorted(os.listdir(d)) != sorted(n + ".json" for n in want):
    print("FAIL: kinds: files %r" % sorted(os.listdir(d))); sys.exit(1)
for n, (stage, ret) in want.items():
    doc = json.load(open(os.path.join(d, n + ".json")))
    if doc["stage"] != stage or doc["ret"] != ret:
        print("FAIL: kinds: %s is %s -> %s" % (n, doc["stage"], doc["ret"])); bad = 1
    for t in doc["types"]:
        if t["name"].startswith("gpu.") and t.get("origin") != t["name"]:
            print("FAIL: kinds: %s: %s has origin %r" % (n, t["name"], t.get("origin"))); bad = 1
ps2 = {t["name"]: t for t in json.load(open(os.path.join(d, "ps2.json")))["types"]}
v4 = ps2.get("gpu.Vec4")
if not v4 or [(f["name"], f["type"], f["offset"]) for f in v4["fields"]] != [
        ("x", "f32", 0), ("y", "f32", 4), ("z", "f32", 8), ("w", "f32", 12)] or v4["size"] != 16:
    print("FAIL: kinds: gpu.Vec4 described as %r" % v4); bad = 1
if "gpu.UVec4" not in ps2:
    print("FAIL: kinds: no gpu.UVec4 in ps2's types"); bad = 1
sys.exit(bad)
PY
# The shader emitter runs on the vertex and pixel stages of such a program
# with the real gpu module; glslangValidator judges the GLSL where it is.
head -13 "$work/kinds.zirk" >"$work/draw.zirk"
"$dev" lower "$work/draw.zirk" --shaders "$work/glsl" >/dev/null 2>"$work/err" ||
    fail "draw: does not compile with its shaders: $(cat "$work/err")"
grep -q 'gl_Position = ' "$work/glsl/vs.glsl" 2>/dev/null || fail "draw: vs.glsl writes no gl_Position"
grep -q 'out vec4 ' "$work/glsl/ps.glsl" 2>/dev/null || fail "draw: ps.glsl has no vec4 output"
if command -v glslangValidator >/dev/null 2>&1; then
    cp "$work/glsl/vs.glsl" "$work/glsl/vs.vert" && cp "$work/glsl/ps.glsl" "$work/glsl/ps.frag" &&
        glslangValidator -l "$work/glsl/vs.vert" "$work/glsl/ps.frag" >"$work/judge" 2>&1 ||
        fail "draw: glslangValidator refuses the stages: $(cat "$work/judge")"
fi

# The same stages with the wrong types are refused: a pixel stage's f32, a
# task stage's gpu.Vec4, a mesh stage's triangles of gpu.Vec4.
cat >"$work/wrong.zirk" <<'SRC'
import gpu from "gpu";
#shader
struct Out { position: gpu.Vec4 }
struct Visible { n: u32 }
struct MeshV { p: gpu.Vec4 }
pixel fn ps(i: Out) -> f32 { return 1.0; }
task(32) fn ts(p: payload *Visible) -> gpu.Vec4 { return gpu.Vec4 { x: 1.0, y: 1.0, z: 1.0, w: 1.0 }; }
mesh(32) fn ms(p: payload *Visible, v: vertices *[64]MeshV, t: primitives *[126]gpu.Vec4) { }
SRC
"$dev" check "$work/wrong.zirk" --plain >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "wrong: exit not 1"
for want in "wrong.zirk:6:.*pixel fn ps: a pixel stage returns its colour, a gpu.Vec4 (not f32;" \
    "wrong.zirk:7:.*task fn ts: a task stage returns the mesh workgroups it launches, a gpu.UVec3 (the same in every invocation), not gpu.Vec4" \
    "wrong.zirk:8:.*'t': a mesh stage's triangles are a pointer to an array of gpu.UVec3"; do
    grep -q "$want" "$work/err" || fail "wrong: no '$want': $(cat "$work/err")"
done
# Without the import a stage has no type for its constant.
printf 'pub fn main() -> i32 { return 0; }\n#shader\ncompute(1) fn cs() { }\n' >"$work/noimport.zirk"
"$dev" check "$work/noimport.zirk" --plain >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "noimport: exit not 1"
grep -q 'a shader is a gpu.Shader in the program: the module needs import gpu from "gpu";' "$work/err" ||
    fail "noimport: $(cat "$work/err")"

# A module with an error gets no description at all.
printf 'import gpu from "gpu";\n#shader\ncompute(1) fn bad(x: u32) -> i32 { return 1; }\n' >"$work/bad.zirk"
rm -rf "$work/json2"
"$dev" check "$work/bad.zirk" --plain --stage-json "$work/json2" >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "bad: exit not 1"
grep -q "compute fn bad: a compute stage returns nothing" "$work/err" || fail "bad: no compute message: $(cat "$work/err")"
[ -z "$(ls "$work/json2" 2>/dev/null)" ] || fail "bad: descriptions written"
exit $failed
