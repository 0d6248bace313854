// Float remainder expansion: native code has no float remainder, so a `mod`
// of f32 or f64 registers is rewritten into float arithmetic, comparisons and
// branches that compute the truncated remainder exactly, with the sign of
// the dividend (as C's fmod and fmodf).
#pragma once

#include "tac.h"

// Expands every float `mod` of every function; null is ignored.
void tac_expand_float_mod(TacModule *m);

// Expands the `mod` at instruction `instr` of block `block`, computing in
// `kind` (RK_F32 or RK_F64); the instructions behind it move to a new join
// block.
void expand_float_mod(TacFn *f, u32 block, u32 instr, u32 kind);

// Builders: each appends one instruction to block `block` (with `pos`) and
// returns its new register.
u32 fmod_const(TacFn *f, u32 block, u32 kind, double value, SourcePos pos);
u32 fmod_cmp(TacFn *f, u32 block, u32 op, u32 a, u32 b, SourcePos pos);
u32 fmod_op(TacFn *f, u32 block, u32 kind, u32 op, u32 a, u32 b, SourcePos pos);
u32 fmod_load(TacFn *f, u32 block, u32 kind, u32 local, SourcePos pos);
