// Vector operation interpreter: every TacVecOp on 16-byte vectors in portable
// scalar code, for the virtual machine's `vec` and `vec_get` instructions.
//
// A vector is 16 bytes, little-endian, split into lanes by its TacLaneType
// (an RtypeKind: 1-byte lanes for i8/u8, 2 for i16/u16, 4 for i32/u32, 8 for
// i64/u64 and for any kind without a smaller size). Signed kinds are i8..i64.
// Both entry points are pure apart from the AES tables, which are built once
// on first use under C++'s thread-safe static initialisation, so
// machines on several threads may call them at once. Nothing allocates.
#pragma once

#include "tac.h"

// Computes `op` over lanes of `lane` kind and writes 16 bytes to `dst`.
// `a` and `b` are the operand vectors (unused ones may hold anything); `s1`
// carries the splat value, shift count, value of a set or the AES key
// generation round constant; `s2` the lane index of a set. For set the
// current contents of `dst` are the input. `dst` may alias `a` or `b`.
// Unknown operation values copy `a`.
void tac_vec_exec(u32 op, u32 lane, u8 *dst, const u8 *a, const u8 *b, u64 s1, u64 s2);

// Scalar result of get (lane `scalar`, 0 when out of range), any, min_lanes
// and max_lanes; every other value, all included, answers all. Lanes come
// back sign-extended for signed kinds and zero-extended otherwise.
u64 tac_vec_get_exec(u32 op, u32 lane, const u8 *src, u64 scalar);

// Mixes the four 4-byte columns of an AES state in place with MixColumns or,
// when `inverse` is set, InvMixColumns.
void aes_mix_columns(u8 state[16], bool inverse);
