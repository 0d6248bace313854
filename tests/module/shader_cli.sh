#!/usr/bin/env bash
# The shader emitter end to end: programs with `#shader` stages are
# compiled whole (`zirk-dev lower --shaders DIR`), which runs the standard
# library's gpu_shader module in the virtual machine on each stage, and the
# GLSL it wrote for every stage is judged by glslangValidator. A stage the
# emitter cannot translate is an error at the construct's own position.
# The folder tests/module/shaders holds the programs; their `gpu` import is
# the standard library's module.
# Usage: bash shader_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
dir=$2/module/shaders
. "$2/judge.sh"
command -v glslangValidator >/dev/null 2>&1 || skip_check shader_cli "glslangValidator is not installed (glslang-tools)"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Each program and its stages, with the stage kind glslangValidator takes.
for case in "scale:cs/comp" "structs:fill/comp" "draw:vs/vert ps/frag vs2/vert"; do
    prog=${case%%:*}
    stages=${case#*:}
    "$dev" lower "$dir/$prog.zirk" --shaders "$tmp/$prog" >/dev/null 2>"$tmp/err" ||
        { fail "$prog: does not compile: $(cat "$tmp/err")"; continue; }
    for sk in $stages; do
        s=${sk%/*}
        f=$tmp/$prog/$s.glsl
        [ -s "$f" ] || { fail "$prog: no GLSL for stage $s"; continue; }
        glslangValidator -S "${sk#*/}" "$f" >"$tmp/judge" 2>&1 || fail "$prog/$s: glslangValidator refuses it: $(cat "$tmp/judge")"
        grep -q '^#version 450$' "$f" || fail "$prog/$s: no #version line"
    done
done
# The vertex stage's outputs and the pixel stage's inputs link.
cp "$tmp/draw/vs.glsl" "$tmp/draw/vs.vert" && cp "$tmp/draw/ps.glsl" "$tmp/draw/ps.frag" &&
    glslangValidator -l "$tmp/draw/vs.vert" "$tmp/draw/ps.frag" >"$tmp/judge" 2>&1 ||
    fail "draw: the stages do not link: $(cat "$tmp/judge")"
grep -q 'gl_Position = ' "$tmp/draw/vs.glsl" || fail "draw: the vertex stage does not write gl_Position"
grep -q 'layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;' "$tmp/structs/fill.glsl" ||
    fail "structs: the workgroup size is not the stage's"
grep -q 'readonly buffer' "$tmp/structs/fill.glsl" || fail "structs: a []const slice is not a readonly buffer"

# Refusals: a defer, a vertex stage without a position and a workgroup-
# shared variable, each at its own line and column; the stage that
# translates is not the failure.
if "$dev" lower "$dir/refused.zirk" --shaders "$tmp/refused" >/dev/null 2>"$tmp/err"; then
    fail "refused: compiled"
fi
grep -q 'refused.zirk:8:5: error: the shader emitter does not translate defer yet' "$tmp/err" ||
    fail "refused: the defer: $(cat "$tmp/err")"
grep -q 'refused.zirk:10:8: error: a vertex stage returns a struct with a `position: gpu.Vec4` field' "$tmp/err" ||
    fail "refused: the vertex stage without a position: $(cat "$tmp/err")"
grep -q 'refused.zirk:12:5: error: the shader emitter does not translate workgroup-shared variables yet' "$tmp/err" ||
    fail "refused: the shared variable: $(cat "$tmp/err")"
[ "$(grep -c error: "$tmp/err")" = 3 ] || fail "refused: not three errors: $(cat "$tmp/err")"

[ "$fails" = 0 ] || exit 1
echo "shader_cli: ok"
