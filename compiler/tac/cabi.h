// C calling-convention planner: where each argument and the result of one C
// call go (registers, stack slots, copies passed by address) under Win64,
// System V AMD64, AAPCS64 and Apple's AArch64 rules.
//
// A plan is computed from a TacCabiSig and the kinds of any variadic extra
// arguments. The code generators' C call sequences and C entry wrappers and
// the virtual machine's foreign calls and callbacks read it; the planner
// itself emits nothing and allocates nothing.
#pragma once

#include "../front/target.h"
#include "tac.h"

enum CabiKind : u32 {
    CABI_WIN64 = 0,
    CABI_SYSV = 1,
    CABI_AAPCS64 = 2,
    CABI_APPLE_ARM64 = 3,
};

enum : u32 {
    CABI_MAX_ARGS = 64,
    CABI_MAX_PIECES = 4,
};

// Where a piece lives.
enum : u8 {
    CABI_IN_INT = 0,    // integer register
    CABI_IN_VEC = 1,    // floating-point/vector register
    CABI_IN_STACK = 2,  // outgoing argument area
};

// Argument classes.
enum : u8 {
    CABI_ARG_SCALAR = 0,
    CABI_ARG_STRUCT = 1,  // by value, in its pieces (registers or stack)
    CABI_ARG_COPY = 2,    // copied into the copy area; its address is passed
};

// Result classes.
enum : u8 {
    CABI_RES_NONE = 0,
    CABI_RES_SCALAR = 1,
    CABI_RES_STRUCT = 2,  // in registers
    CABI_RES_MEMORY = 3,  // through a hidden pointer to the caller's buffer
};

// System V eightbyte classes.
enum : u32 {
    SYSV_NONE = 0,
    SYSV_INTEGER = 1,
    SYSV_SSE = 2,
    SYSV_MEMORY = 3,
};

// One register or stack slot holding part of a value. `reg` is a position in
// the convention's sequence of that class:
//   Win64     int args rcx rdx r8 r9 (positions shared with the vector class),
//             vec args xmm0-xmm3; results rax / xmm0
//   System V  int args rdi rsi rdx rcx r8 r9, vec args xmm0-xmm7;
//             results rax rdx / xmm0 xmm1
//   AArch64   int args x0-x7, vec args v0-v7; results x0 x1 / v0-v3
struct CabiPiece {
    u8 loc;        // CABI_IN_*
    u8 reg;        // position in the register sequence
    u8 dup;        // Win64 variadic float: also in the integer register `reg`
    u32 size;      // bytes taken from the value (at most 8 in a register)
    u32 value_offset;
    u32 stack_offset;  // CABI_IN_STACK: from the bottom of the argument area
};

struct CabiArgPlan {
    u8 cls;  // CABI_ARG_*
    u8 piece_count;
    CabiPiece pieces[CABI_MAX_PIECES];
    u32 kind;  // RtypeKind after promotion
    u32 size;
    u32 copy_offset;  // CABI_ARG_COPY: where the copy lies in the copy area
};

struct CabiResultPlan {
    u8 cls;  // CABI_RES_*
    u8 piece_count;
    CabiPiece pieces[CABI_MAX_PIECES];
    u32 kind;
    u32 size;
};

struct CabiPlan {
    u32 conv;  // CabiKind
    CabiResultPlan result;
    u32 arg_count;
    CabiArgPlan args[CABI_MAX_ARGS];
    u32 stack_bytes;  // outgoing argument area, multiple of 16 (Win64: >= 32)
    u32 copy_bytes;   // copy area directly above the argument area, multiple of 16
    u32 int_regs_used;
    u32 vec_regs_used;  // System V: also what a variadic callee expects in AL
    i32 hidden_ptr_reg;  // integer position of the result pointer, -1 when none
    u8 indirect_result_reg;  // AArch64: the result pointer goes in x8
    u8 variadic;
};

// Convention of a compile target: win64 and uefi Win64; linux and macos
// System V; macos-arm64 Apple; linux-arm64 AAPCS64; anything else (vexo)
// System V.
CabiKind zirk_cabi_of(TargetId target);

// C's default argument promotion of a variadic argument: bool, i8, i16 to
// i32; u8, u16 to u32; f32 to f64; other kinds unchanged.
u32 zirk_cabi_promote(u32 kind);

// The kinds of a call's extra (variadic) arguments from the caller's register
// types: out[i - fixed] for each argument i from the signature's fixed count
// to `arg_count`. Kinds 1..11 are kept, others become pointer; a register
// without a recorded type (no type array, or beyond it) counts as i64.
void zirk_cabi_extra_kinds(const TacFn *caller, const TacCabiSig *sig, const u32 *arg_regs,
                           u32 arg_count, u32 *out);

// System V classification of a value into two eightbytes (SYSV_* classes and
// the bytes each carries).
void sysv_classify(const CabiType *t, u32 classes[2], u32 sizes[2]);

// Plans one call of `arg_count` arguments: the signature's fixed parameters,
// then extras of `extra_kinds` (i64 each when null). False, with the plan
// cleared except its convention, when arg_count exceeds 64 or there is no
// signature.
bool zirk_cabi_plan_call(CabiKind conv, const TacCabiSig *sig, const u32 *extra_kinds,
                         u32 arg_count, CabiPlan *out);
