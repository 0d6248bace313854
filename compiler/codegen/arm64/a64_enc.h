// A64 instruction encoders: the only way the ARM64 generator appends code.
// Each encoder puts register numbers and immediates into the fields of one
// A64 form (or a short fixed sequence) and appends the 32-bit words
// little-endian to an A64Code buffer.
//
// Registers are 0..31; in general-register fields 31 is xzr/wzr or sp as the
// form defines, in SIMD&FP fields v0..v31. Condition codes are the four-bit
// A64 codes. The only scratch registers the encoders use themselves are x17
// (out-of-range immediates and offsets) and x14 (a64_load_bytes).
//
// Bad operands never become wrong bits: an encoder that gets a register above
// 31, a condition, size or count outside its form, a displacement that does
// not fit, or an operand that collides with its own scratch register appends
// the permanently undefined word 0 (udf #0) in place of each word it would
// have written, marks the buffer failed and keeps the first reason. A buffer
// that cannot grow is marked failed the same way and appends nothing more. The
// generator checks `failed` once per function and fails the build with the
// reason.
#pragma once

#include "../../check/rtype.h"
#include "../../front/base.h"

struct A64Code {
    u8 *bytes;           // heap; grown by doubling
    u32 len;             // bytes written
    u32 cap;             // bytes allocated
    u8 failed;           // an encoder refused an operand or the buffer could not grow
    const char *reason;  // first failure, a constant text
};

// Condition codes.
enum : u32 {
    A64_EQ = 0, A64_NE = 1, A64_HS = 2, A64_LO = 3, A64_MI = 4, A64_PL = 5,
    A64_VS = 6, A64_VC = 7, A64_HI = 8, A64_LS = 9, A64_GE = 10, A64_LT = 11,
    A64_GT = 12, A64_LE = 13, A64_AL = 14, A64_NV = 15,
};

// Allocates `cap` bytes (the generator starts with 4096); false when out of memory.
bool a64_code_init(A64Code *c, u32 cap);
// Frees the bytes and clears the record; a zeroed record is accepted.
void a64_code_free(A64Code *c);
// Marks the buffer failed; the first reason is kept.
void a64_fail(A64Code *c, const char *reason);
// The reason of a buffer that could not grow.
extern const char a64_oom_reason[];

// Raw words.
void emit32(A64Code *c, u32 word);
// Appends n bytes (whole words) written elsewhere, as emit32 of each would.
void a64_append(A64Code *c, const u8 *bytes, u32 n);

// Fixed registers.
void emit_fadd_s(A64Code *c);  // fadd s0, s0, s1
void emit_fsub_s(A64Code *c);
void emit_fmul_s(A64Code *c);
void emit_fdiv_s(A64Code *c);
void emit_fadd(A64Code *c);  // fadd d0, d0, d1
void emit_fsub(A64Code *c);
void emit_fmul(A64Code *c);
void emit_fdiv(A64Code *c);
void emit_mul_reg(A64Code *c);   // mul x0, x0, x1
void emit_udiv_reg(A64Code *c);  // udiv x2, x0, x1
void emit_sdiv_reg(A64Code *c);  // sdiv x2, x0, x1
void emit_and_reg(A64Code *c);   // and x0, x0, x1
void emit_orr_reg(A64Code *c);
void emit_eor_reg(A64Code *c);
void emit_lsl_reg(A64Code *c);  // lslv x0, x0, x1
void emit_lsr_reg(A64Code *c);
void emit_asr_reg(A64Code *c);
void emit_ldrsb_imm(A64Code *c);  // ldrsb x0, [x0]
void emit_ldrsh_imm(A64Code *c);
void emit_ldrsw_imm(A64Code *c);
void emit_fcvtzs_x_s(A64Code *c);  // fcvtzs x0, s0
void emit_fcvtzs_x_d(A64Code *c);
void emit_scvtf_s_x(A64Code *c);  // scvtf s0, x0
void emit_scvtf_d_x(A64Code *c);
void emit_blr(A64Code *c);  // blr x16
void emit_clrex(A64Code *c);

// Exclusive and ordered accesses through x9; `x64` picks the 64-bit form.
void emit_ldar(A64Code *c, bool x64);   // ldar w0|x0, [x9]
void emit_stlr(A64Code *c, bool x64);   // stlr w1|x1, [x9]
void emit_ldaxr(A64Code *c, bool x64);  // ldaxr w0|x0, [x9]
void emit_stlxr(A64Code *c, bool x64);  // stlxr w16, w2|x2, [x9]
void emit_add_w(A64Code *c, bool x64);  // add w2|x2, w0|x0, w1|x1
void emit_cmp_w(A64Code *c, bool x64);  // cmp w0|x0, w1|x1

// Register operands.
void emit_mov_reg(A64Code *c, u32 d, u32 m);  // 31 is sp: then add xd, xm, #0
void emit_mov32(A64Code *c, u32 d, u32 m);    // clears bits 32-63 of d
void emit_add_reg(A64Code *c, u32 d, u32 n, u32 m);
void emit_sub_reg(A64Code *c, u32 d, u32 n, u32 m);
void emit_cmp_reg(A64Code *c, u32 n, u32 m);
void emit_neg(A64Code *c, u32 d, u32 m);
void emit_csel(A64Code *c, u32 d, u32 n, u32 m, u32 cond);
void emit_cset(A64Code *c, u32 d, u32 cond);  // cond below A64_AL
void emit_fmov_w_s(A64Code *c, u32 d, u32 n);
void emit_fmov_x_d(A64Code *c, u32 d, u32 n);
void emit_fmov_s_w(A64Code *c, u32 d, u32 n);
void emit_fmov_d_x(A64Code *c, u32 d, u32 n);
void emit_fcvt_s_d(A64Code *c, u32 d, u32 n);
void emit_fcvt_d_s(A64Code *c, u32 d, u32 n);
void emit_sxtb(A64Code *c, u32 d, u32 n);  // sxtb xd, wn
void emit_sxth(A64Code *c, u32 d, u32 n);
void emit_sxtw(A64Code *c, u32 d, u32 n);
void emit_uxtb(A64Code *c, u32 d, u32 n);  // uxtb wd, wn
void emit_uxth(A64Code *c, u32 d, u32 n);

// Addresses and branches; each returns the byte offset of its instruction.
u32 emit_adrp(A64Code *c, u32 d);                // adrp xd, 0: the writer fills the page
void emit_add_pageoff(A64Code *c, u32 d, u32 n);  // add xd, xn, #0: the writer fills the offset
u32 emit_bl(A64Code *c);                         // bl 0
u32 emit_b(A64Code *c, i32 disp);                // b disp (bytes from this instruction)
u32 emit_cbz(A64Code *c, u32 t);                 // cbz xt, 0
u32 emit_cbnz(A64Code *c, u32 t);                // cbnz xt, 0
// Sets the displacement of the branch written at `at` to reach `target`
// (both byte offsets in the buffer): b/bl, tbz/tbnz, or b.cond/cbz/cbnz.
// False, with the word unchanged, when the displacement does not fit the
// branch, is not a multiple of 4, or `at` is not a written word.
bool a64_patch_branch(A64Code *c, u32 at, u32 target);

// Byte load or store with post-increment by 1: `word` is 0x39400000 (ldrb)
// or 0x39000000 (strb).
void a64_ls_post(A64Code *c, u32 word, u32 t, u32 n);

// SIMD.
void a64_dup(A64Code *c, u32 d, u32 lane_bytes);  // dup vd.T, w1|x1; lanes of 1, 2, 4 or 8
void a64_movi0(A64Code *c, u32 d);               // movi vd.2d, #0
void a64_vmov(A64Code *c, u32 d, u32 n);         // mov vd.16b, vn.16b; nothing when d = n
void a64_v3(A64Code *c, u32 word, u32 size, u32 d, u32 n, u32 m);
void a64_v2(A64Code *c, u32 word, u32 size, u32 d, u32 n);

// Composites.
// Any 64-bit constant into xd, in the fewest instructions these rules find.
void emit_mov_imm(A64Code *c, u32 d, u64 v);
// add|sub xd, xn, #v (31 is sp for d and n); beyond one instruction through x17.
void emit_addsub_imm(A64Code *c, bool sub, u32 d, u32 n, u32 v);
// A load or store of `size` bytes (1, 2, 4, 8 or 16) at [xn + off]; `word` is
// the unsigned-offset form of the access. Beyond imm12 and imm9 through x17.
void emit_ls(A64Code *c, u32 word, u32 size, u32 t, u32 n, i32 off);
// An 8-byte slot load or store (word: the ldr or str x form) at [x29 + off],
// the words emit_ls writes, in place while the buffer has room and off is
// one of a frame slot's (x17 and other offsets go through emit_ls).
inline void emit_slot_ls(A64Code *c, u32 word, u32 t, i32 off) {
    if (!c->bytes || static_cast<u64>(c->len) + 8 > c->cap || t > 31 || t == 17 || off < -65536 || off > 255)
        return emit_ls(c, word, 8, t, 29, off);
    u32 w0, w1 = 0, unscaled = word & ~(1u << 24);
    if (off >= 0 && off % 8 == 0) w0 = word | static_cast<u32>(off / 8) << 10 | 29u << 5 | t;
    else if (off >= -256) w0 = unscaled | (static_cast<u32>(off) & 0x1ff) << 12 | 29u << 5 | t;
    else w0 = 0x92800000 | (static_cast<u32>(~off) & 0xffff) << 5 | 17, w1 = unscaled | 0x316800 | 29u << 5 | t;
    u8 *p = c->bytes + c->len;
    p[0] = static_cast<u8>(w0), p[1] = static_cast<u8>(w0 >> 8), p[2] = static_cast<u8>(w0 >> 16), p[3] = static_cast<u8>(w0 >> 24);
    if (w1) p[4] = static_cast<u8>(w1), p[5] = static_cast<u8>(w1 >> 8), p[6] = static_cast<u8>(w1 >> 16), p[7] = static_cast<u8>(w1 >> 24);
    c->len += w1 ? 8 : 4;
}
// The logical-immediate fields (N, immr, imms in their instruction positions)
// of v as a 64-bit (or, without x64, 32-bit) pattern; false when v has none.
bool a64_bitmask(u64 v, bool x64, u32 *field);
// Stores the low `count` (1-8) bytes of src at [base + off]; src is consumed.
void a64_store_bytes(A64Code *c, u32 base, i32 off, u32 src, u32 count);
// Loads `count` (1-8) bytes at [base + off] zero-extended into dst.
void a64_load_bytes(A64Code *c, u32 dst, u32 base, i32 off, u32 count);
// Brings r to the canonical 64-bit form of the narrow kind, in place.
void a64_normalize(A64Code *c, u32 r, u32 kind);
// Copies s to d with the extension of the kind.
void a64_extend(A64Code *c, u32 d, u32 s, u32 kind);

// The word at a byte offset of the buffer (tests and patching).
inline u32 a64_word_at(const A64Code *c, u32 at) {
    return (u32)c->bytes[at] | (u32)c->bytes[at + 1] << 8 | (u32)c->bytes[at + 2] << 16 |
           (u32)c->bytes[at + 3] << 24;
}
