// x86-64 encoders: each writes exactly the bytes of one instruction form into
// the code buffer; the value-home helpers move TAC values between their stack
// slots and machine registers.
#include <cstdio>
#include <cstdlib>

#include "../chunk.h"
#include "x64.h"

// Growth by doubling. When the buffer cannot grow (the heap ran out, or it
// would pass 4 GiB) the result is marked out of memory and writing starts
// over at its start (or, without room for n, the bytes are dropped): the
// buffer is never written past its end, every field a patch names stays
// inside it, and the generation fails as out of memory.
__attribute__((noinline)) static bool cb_grow(CodegenResult *cb, u32 n) {
    // The doubling runs in 64 bits, so it cannot wrap: with code_len 4090, n 8 and cap 4096, 4098
    // does not fit and cap becomes 8192. A cap past 32 bits takes the failure branch without a
    // realloc.
    u64 cap = cb->code_cap ? cb->code_cap : 4096;
    while (cap < cb->code_len + static_cast<u64>(n)) cap *= 2;
    u8 *p = cap <= 0xFFFFFFFFull ? static_cast<u8 *>(codegen_realloc(cb->code, cap)) : nullptr;
    if (!p) {
        cb->oom = 1;
        // True still promises room for n bytes, because code_len restarts at 0 and n is at most
        // code_cap.
        if (!cb->code || n > cb->code_cap) return false;
        cb->code_len = 0;
        return true;
    }
    cb->code = p;
    cb->code_cap = static_cast<u32>(cap);
    return true;
}

// The sum is taken in 64 bits so that a code_len near 4 GiB cannot wrap and look as if it fits. A
// call may move cb->code or reset code_len, so callers must read both after it, not before.
static inline bool cb_reserve(CodegenResult *cb, u32 n) {
    return cb->code_len + static_cast<u64>(n) <= cb->code_cap || cb_grow(cb, n);
}

void emit8_grow(CodegenResult *cb, u32 byte) {
    if (!cb_reserve(cb, 1)) return;
    cb->code[cb->code_len++] = static_cast<u8>(byte);
}

void emit32_grow(CodegenResult *cb, u32 v) {
    if (!cb_reserve(cb, 4)) return;
    for (int i = 0; i < 4; i++) cb->code[cb->code_len++] = static_cast<u8>(v >> (8 * i));
}

// Low half first, so the two little-endian halves form one little-endian 64-bit field.
void emit64(CodegenResult *cb, u64 v) {
    emit32(cb, static_cast<u32>(v));
    emit32(cb, static_cast<u32>(v >> 32));
}

void emit_bytes(CodegenResult *cb, const u8 *p, u32 n) {
    // The short path asks for four free bytes whatever n is; with fewer left, even n = 1 goes
    // through the reserve below and yields the same bytes.
    if (n <= 4 && static_cast<u64>(cb->code_len) + 4 <= cb->code_cap) {
        u8 *q = cb->code + cb->code_len;
        for (u32 i = 0; i < n; i++) q[i] = p[i];
        cb->code_len += n;
        return;
    }
    if (!cb_reserve(cb, n)) return;
    memcpy(cb->code + cb->code_len, p, n);
    cb->code_len += n;
}

// Overwrites in place, low byte first, and leaves code_len alone; `at` must be the offset of a
// four-byte field already emitted.
void patch32(CodegenResult *cb, u32 at, u32 v) {
    for (int i = 0; i < 4; i++) cb->code[at + i] = static_cast<u8>(v >> (8 * i));
}

// The processor counts a relative jump from the end of its field, hence the 4. Field 10 and target
// 100 give 86; target 0 gives -14, which the unsigned wrap encodes as 0xFFFFFFF2. The field must
// be the last part of its instruction.
void patch_rel32(CodegenResult *cb, u32 field, u32 target) { patch32(cb, field, target - field - 4); }

// REX.W with the fourth bit of each register number: 4 extends the ModRM reg field, 1 the rm
// field. For reg 9 and rm 3 the byte is 0x4C.
void emit_rex_w(CodegenResult *cb, u32 reg, u32 rm) { emit8(cb, 0x48 | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0)); }

// Only the low three bits of each register fit here, so registers 8 to 15 also need their bit in a
// REX prefix emitted earlier. Mod 3, reg 9, rm 3 gives 0xCB.
void emit_modrm(CodegenResult *cb, u32 mod, u32 reg, u32 rm) { emit8(cb, mod * 64 + (reg & 7) * 8 + (rm & 7)); }

// Pushes are 64-bit without REX.W; the prefix only reaches r8 to r15, so r12 is 41 54.
void emit_push(CodegenResult *cb, u32 reg) {
    if (reg >= 8) emit8(cb, 0x41);
    emit8(cb, 0x50 + (reg & 7));
}

void emit_pop(CodegenResult *cb, u32 reg) {
    if (reg >= 8) emit8(cb, 0x41);
    emit8(cb, 0x58 + (reg & 7));
}

// `ext` is a whole ModRM byte, 0xEC for sub and 0xC4 for add. The short form stops at 127 because
// its immediate is sign-extended: 128 would act as -128. An n of 40 with sub gives 48 83 EC 28.
static void rsp_imm(CodegenResult *cb, u32 ext, u32 n) {
    emit8(cb, 0x48);
    if (n < 128) {
        emit8(cb, 0x83), emit8(cb, ext), emit8(cb, n);
    } else {
        emit8(cb, 0x81), emit8(cb, ext), emit32(cb, n);
    }
}

void emit_sub_rsp_imm32(CodegenResult *cb, u32 n) { rsp_imm(cb, 0xEC, n); }

void emit_add_rsp_imm32(CodegenResult *cb, u32 n) { rsp_imm(cb, 0xC4, n); }

// The ModRM byte (with SIB for an rsp or r12 base) and the displacement of
// [base+disp]: none when disp is 0 (never for an rbp or r13 base), disp8
// when it fits, else disp32.
// The ModRM byte of [base+disp] (and its SIB and displacement) at p: the
// bytes written, at most 6.
static u32 put_modrm_disp(u8 *p, u32 reg, u32 base, i32 disp) {
    // With mod 0, an rm of 5 means rip-relative (or no base), so rbp and r13 take a zero disp8
    // instead. [rbp-8] uses mod 1 with byte F8, and [rbp+200] needs mod 2.
    u32 mod = disp == 0 && (base & 7) != 5 ? 0 : disp >= -128 && disp <= 127 ? 1 : 2, n = 1;
    p[0] = static_cast<u8>(mod * 64 + (reg & 7) * 8 + (base & 7));
    // An rm of 4 announces a SIB byte, so rsp and r12 can only be a base through one; 0x24 says
    // base 4 and no index.
    if ((base & 7) == 4) p[n++] = 0x24;
    u32 d = static_cast<u32>(disp);
    if (mod == 1) p[n++] = static_cast<u8>(d);
    else if (mod == 2)
        p[n] = static_cast<u8>(d), p[n + 1] = static_cast<u8>(d >> 8), p[n + 2] = static_cast<u8>(d >> 16),
        p[n + 3] = static_cast<u8>(d >> 24), n += 4;
    return n;
}

static void modrm_disp(CodegenResult *cb, u32 reg, u32 base, i32 disp) {
    // Six bytes is the longest form (ModRM, SIB, disp32), so put_modrm_disp can write without
    // checks. The path below emits the same bytes through the checked emitters, and a change to
    // one must be made in both.
    if (static_cast<u64>(cb->code_len) + 6 <= cb->code_cap) {
        cb->code_len += put_modrm_disp(cb->code + cb->code_len, reg, base, disp);
        return;
    }
    u32 mod = disp == 0 && (base & 7) != 5 ? 0 : disp >= -128 && disp <= 127 ? 1 : 2;
    emit_modrm(cb, mod, reg, base);
    if ((base & 7) == 4) emit8(cb, 0x24);
    if (mod == 1) emit8(cb, static_cast<u32>(disp) & 0xFF);
    else if (mod == 2) emit32(cb, static_cast<u32>(disp));
}

// Opcode 0x89 has its destination in rm, which is why src comes first in the REX and ModRM calls.
// Moving r9 to rbx gives 4C 89 CB.
void emit_mov_reg_reg(CodegenResult *cb, u32 dst, u32 src) {
    emit_rex_w(cb, src, dst);
    emit8(cb, 0x89);
    emit_modrm(cb, 3, src, dst);
}

// The opcode must be one of the "r/m, reg" forms, such as 0x01 for add; a "reg, r/m" opcode would
// swap the operands.
void emit_alu_rr(CodegenResult *cb, u32 opcode, u32 dst, u32 src) {
    emit_rex_w(cb, src, dst);
    emit8(cb, opcode);
    emit_modrm(cb, 3, src, dst);
}

void emit_mov_reg_imm64(CodegenResult *cb, u32 reg, u64 v) {
    emit8(cb, 0x48 | (reg >= 8 ? 1 : 0));
    emit8(cb, 0xB8 + (reg & 7));
    emit64(cb, v);
}

void emit_mov_imm(CodegenResult *cb, u32 reg, u64 v) {
    // Writing a 32-bit register clears its upper half, so every value below 2^32 fits this form of
    // five or six bytes. None of the three forms changes the flags.
    if (v < 0x100000000ull) {
        if (reg >= 8) emit8(cb, 0x41);
        emit8(cb, 0xB8 + (reg & 7));
        emit32(cb, static_cast<u32>(v));
    } else if (v >= 0xFFFFFFFF80000000ull) {
        // This form sign-extends its imm32, which covers -2^31 to -1: for rax, -1 becomes 48 C7 C0
        // FF FF FF FF, seven bytes instead of ten.
        emit8(cb, 0x48 | (reg >= 8 ? 1 : 0));
        emit8(cb, 0xC7);
        emit_modrm(cb, 3, 0, reg);
        emit32(cb, static_cast<u32>(v));
    } else {
        emit_mov_reg_imm64(cb, reg, v);
    }
}

// Leaves out a REX that would carry no bits, so it does not suit byte operands in registers 4 to
// 7, which need even a bare 0x40.
static void rex_opt(CodegenResult *cb, u32 w, u32 reg, u32 rm) {
    u32 rex = 0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0);
    if (rex != 0x40) emit8(cb, rex);
}

void emit_mov_xmm_gpr(CodegenResult *cb, u32 xmm, u32 gpr, bool is_f32) {
    // 0x66 has to precede the REX prefix, since a REX counts only directly before the opcode.
    // REX.W turns the 32-bit movd into the 64-bit movq.
    emit8(cb, 0x66);
    rex_opt(cb, !is_f32, xmm, gpr);
    emit8(cb, 0x0F), emit8(cb, 0x6E);
    emit_modrm(cb, 3, xmm, gpr);
}

// The xmm register stays in the reg field although it is the source here; opcode 7E reverses the
// direction, not the operand fields.
void emit_mov_gpr_xmm(CodegenResult *cb, u32 gpr, u32 xmm, bool is_f32) {
    emit8(cb, 0x66);
    rex_opt(cb, !is_f32, xmm, gpr);
    emit8(cb, 0x0F), emit8(cb, 0x7E);
    emit_modrm(cb, 3, xmm, gpr);
}

void emit_movapd_xx(CodegenResult *cb, u32 dst, u32 src) {
    emit8(cb, 0x66);
    rex_opt(cb, 0, dst, src);
    emit8(cb, 0x0F), emit8(cb, 0x28);
    emit_modrm(cb, 3, dst, src);
}

// A prefix of 0 means none. F2 with opcode 58 encodes addsd, for instance.
void emit_sse_rr(CodegenResult *cb, u32 prefix, u32 opcode, u32 reg, u32 rm, u32 w) {
    if (prefix) emit8(cb, prefix);
    rex_opt(cb, w, reg, rm);
    emit8(cb, 0x0F), emit8(cb, opcode);
    emit_modrm(cb, 3, reg, rm);
}

// Extends the low part of reg over all 64 bits: a low byte of 0xFF becomes -1 as RK_I8 and 255 as
// RK_U8. The unsigned forms write a 32-bit register, which clears the upper half. For registers
// from 8 up, both REX.R and REX.B are set because reg fills both fields. Any other kind emits
// nothing, RK_BOOL included, so normalize_kind in frame.cpp maps that to RK_U8 first.
void emit_normalize_int_reg(CodegenResult *cb, u32 reg, u32 kind) {
    bool hi = reg >= 8;
    switch (kind) {
    case RK_I8: emit8(cb, hi ? 0x4D : 0x48), emit8(cb, 0x0F), emit8(cb, 0xBE); break;
    case RK_I16: emit8(cb, hi ? 0x4D : 0x48), emit8(cb, 0x0F), emit8(cb, 0xBF); break;
    case RK_I32: emit8(cb, hi ? 0x4D : 0x48), emit8(cb, 0x63); break;
    case RK_U8: emit8(cb, hi ? 0x45 : 0x40), emit8(cb, 0x0F), emit8(cb, 0xB6); break;
    case RK_U16: emit8(cb, hi ? 0x45 : 0x40), emit8(cb, 0x0F), emit8(cb, 0xB7); break;
    case RK_U32: emit8(cb, hi ? 0x45 : 0x40), emit8(cb, 0x89); break;
    default: return;
    }
    emit_modrm(cb, 3, reg, reg);
}

// The ModRM reg field selects the operation: 4 is shl and 5 is the logical shr, which fills with
// zeros. The flags are changed.
void emit_shift_imm(CodegenResult *cb, u32 reg, bool left, u32 count) {
    emit8(cb, 0x48 | (reg >= 8 ? 1 : 0));
    emit8(cb, 0xC1);
    emit_modrm(cb, 3, left ? 4 : 5, reg);
    emit8(cb, count);
}

void emit_slot_op_grow(CodegenResult *cb, u32 opcode, u32 reg, i32 disp) {
    emit8(cb, reg >= 8 ? 0x4C : 0x48), emit8(cb, opcode);
    modrm_disp(cb, reg, RBP, disp);
}

// movdqu accepts any alignment, so disp need not lead to a 16-byte boundary.
void emit_movdqu_rbp(CodegenResult *cb, bool store, u32 xmm, i32 disp) {
    emit8(cb, 0xF3);
    if (xmm >= 8) emit8(cb, 0x44);
    emit8(cb, 0x0F), emit8(cb, store ? 0x7F : 0x6F);
    modrm_disp(cb, xmm, RBP, disp);
}

// `op` holds the opcode bytes without prefixes, and `reg` is the register operand for loads and
// stores alike. Both paths must give the same bytes in the order 66, REX, opcode, address.
void emit_mem_op(CodegenResult *cb, u32 w, bool prefix66, const u8 *op, u32 opn, u32 reg, u32 base, i32 disp) {
    // Written as a whole while the buffer has room: at most 1 + 1 + 4 + 6 bytes.
    if (opn <= 4 && static_cast<u64>(cb->code_len) + 12 <= cb->code_cap) {
        u8 *p = cb->code + cb->code_len;
        u32 n = 0;
        if (prefix66) p[n++] = 0x66;
        p[n++] = static_cast<u8>(0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (base >= 8 ? 1 : 0));
        for (u32 i = 0; i < opn; i++) p[n++] = op[i];
        n += put_modrm_disp(p + n, reg, base, disp);
        cb->code_len += n;
        return;
    }
    if (prefix66) emit8(cb, 0x66);
    // A byte register numbered 4 to 7 (spl..dil) needs a REX prefix; with
    // none the number names ah..bh.
    emit8(cb, 0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (base >= 8 ? 1 : 0));
    emit_bytes(cb, op, opn);
    modrm_disp(cb, reg, base, disp);
}

// Any size other than 8, 4 or 2 stores one byte.
void emit_store_pow2(CodegenResult *cb, u32 base, i32 disp, u32 src, u32 size) {
    static const u8 mov = 0x89, mov8 = 0x88;
    if (size == 8) emit_mem_op(cb, 1, false, &mov, 1, src, base, disp);
    else if (size == 4) emit_mem_op(cb, 0, false, &mov, 1, src, base, disp);
    else if (size == 2) emit_mem_op(cb, 0, true, &mov, 1, src, base, disp);
    else emit_mem_op(cb, 0, false, &mov8, 1, src, base, disp);
}

// Every size leaves the upper bits of dst zero: a 4-byte mov clears them and movzx extends.
// emit_load_bytes relies on this when it ORs pieces together.
void emit_load_pow2(CodegenResult *cb, u32 dst, u32 base, i32 disp, u32 size) {
    static const u8 mov = 0x8B, movzx16[2] = {0x0F, 0xB7}, movzx8[2] = {0x0F, 0xB6};
    if (size == 8) emit_mem_op(cb, 1, false, &mov, 1, dst, base, disp);
    else if (size == 4) emit_mem_op(cb, 0, false, &mov, 1, dst, base, disp);
    else if (size == 2) emit_mem_op(cb, 0, false, movzx16, 2, dst, base, disp);
    else emit_mem_op(cb, 0, false, movzx8, 2, dst, base, disp);
}

static u32 piece_of(u32 n) { return n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1; }

// Builds an n-byte value, n from 1 to 8, without reading past its end. For n = 7 it loads 4 bytes,
// then ORs in 2 shifted by 32 and 1 shifted by 48. When n is not a power of two r10 is
// overwritten, and base must be neither dst nor r10, since later pieces still read through it.
void emit_load_bytes(CodegenResult *cb, u32 dst, u32 base, i32 disp, u32 n) {
    u32 g = piece_of(n);
    emit_load_pow2(cb, dst, base, disp, g);
    while (g < n) {
        u32 h = piece_of(n - g);
        emit_load_pow2(cb, R10, base, disp + static_cast<i32>(g), h);
        emit_shift_imm(cb, R10, true, 8 * g);
        // or dst, r10: 0x4C carries REX.W and the high bit of r10 in the reg field.
        emit8(cb, 0x4C | (dst >= 8 ? 1 : 0)), emit8(cb, 0x09);
        emit_modrm(cb, 3, R10, dst);
        g += h;
    }
}

void emit_lea(CodegenResult *cb, u32 reg, u32 base, i32 disp) {
    static const u8 lea = 0x8D;
    emit_mem_op(cb, 1, false, &lea, 1, reg, base, disp);
}

void emit_load64(CodegenResult *cb, u32 reg, u32 base, i32 disp) { emit_load_pow2(cb, reg, base, disp, 8); }

void emit_store64(CodegenResult *cb, u32 base, i32 disp, u32 reg) { emit_store_pow2(cb, base, disp, reg, 8); }

// Stores the low bytes of reg piece by piece, shifting the rest down between pieces: for n = 7, 4
// bytes, shr 32, 2 bytes, shr 16, 1 byte. More than one piece therefore destroys reg, which must
// not be the base then; a single piece leaves it intact.
void emit_store_bytes(CodegenResult *cb, u32 base, i32 disp, u32 reg, u32 n) {
    u32 done = 0;
    while (done < n) {
        u32 s = piece_of(n - done);
        emit_store_pow2(cb, base, disp + static_cast<i32>(done), reg, s);
        done += s;
        if (done < n) emit_shift_imm(cb, reg, false, 8 * s);
    }
}

// Goes through rax, and r10 for odd tails, so neither may hold an address here. An n of 13 is
// copied as 8 bytes and then 5 (4 and 1); an n of 0 emits nothing.
void emit_copy_bytes(CodegenResult *cb, u32 dst, i32 dst_off, u32 src, i32 src_off, u32 n) {
    for (u32 done = 0; done < n; done += 8) {
        u32 k = n - done < 8 ? n - done : 8;
        emit_load_bytes(cb, RAX, src, src_off + static_cast<i32>(done), k);
        emit_store_bytes(cb, dst, dst_off + static_cast<i32>(done), RAX, k);
    }
}

void emit_movd_xmmN_eax(CodegenResult *cb, u32 n) { emit_mov_xmm_gpr(cb, n, RAX, true); }
void emit_movq_xmmN_rax(CodegenResult *cb, u32 n) { emit_mov_xmm_gpr(cb, n, RAX, false); }
void emit_movd_eax_xmmN(CodegenResult *cb, u32 n) { emit_mov_gpr_xmm(cb, RAX, n, true); }
void emit_movq_rax_xmmN(CodegenResult *cb, u32 n) { emit_mov_gpr_xmm(cb, RAX, n, false); }
void emit_cqo(CodegenResult *cb) { emit8(cb, 0x48), emit8(cb, 0x99); }
// The condition code is the low part of the opcode. Only al is written, so the rest of rax keeps
// its old bits until something like emit_movzx_rax_al clears them.
void emit_setcc(CodegenResult *cb, u32 cc) { emit8(cb, 0x0F), emit8(cb, 0x90 + cc), emit8(cb, 0xC0); }
void emit_movzx_rax_al(CodegenResult *cb) { emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xB6), emit8(cb, 0xC0); }
void emit_test_rax_rax(CodegenResult *cb) { emit8(cb, 0x48), emit8(cb, 0x85), emit8(cb, 0xC0); }

u32 emit_call_rel32(CodegenResult *cb) {
    emit8(cb, 0xE8);
    // The offset of the field rather than of the opcode, as patch_rel32 and the fixups expect. The
    // zero only holds the place.
    u32 at = cb->code_len;
    emit32(cb, 0);
    return at;
}

u32 emit_jmp_rel32(CodegenResult *cb) {
    emit8(cb, 0xE9);
    u32 at = cb->code_len;
    emit32(cb, 0);
    return at;
}

u32 x_jcc32(CodegenResult *cb, u32 cc) {
    emit8(cb, 0x0F), emit8(cb, 0x80 + cc);
    u32 at = cb->code_len;
    emit32(cb, 0);
    return at;
}

void x_jmp_back(CodegenResult *cb, u32 target) {
    emit8(cb, 0xE9);
    // The distance runs from the end of the field about to be written: with code_len 200 after the
    // opcode and target 100, it is 100 - 204 = -104.
    emit32(cb, target - (cb->code_len + 4));
}

// Value homes.

bool var_is_f32(const X64Context *ctx, u32 v) { return v != TAC_NONE && x_reg_kind(ctx, v) == RK_F32; }

// An operand outside the function's registers and locals (only a malformed
// module has one) fails the build; the code goes on at slot 0 meanwhile.
static u32 checked_slot(X64Context *ctx, u32 v) {
    // The sum is widened so that two large counts cannot wrap and let a bad operand through.
    if (static_cast<u64>(v) < static_cast<u64>(ctx->reg_count) + ctx->fn->local_count) return v;
    x_refuse(ctx, "an operand names a register or local the function does not have");
    return 0;
}

// 255 stands for no register, which is also the answer while homes are off or for a v outside the
// table.
u32 x_vec_xmm(const X64Context *ctx, u32 v) {
    return ctx->homes_on && ctx->vec_xmm && v < ctx->value_count ? ctx->vec_xmm[v] : 255;
}

u32 x_vec_slot(const X64Context *ctx, u32 v) {
    return ctx->homes_on && ctx->vec_slot && v < ctx->value_count ? ctx->vec_slot[v] : 255;
}

void x_ld_slow(X64Context *ctx, u32 reg, u32 v) {
    // The kept register counts only while nothing has been emitted since kept_end was set; any
    // further byte moves code_len past it.
    if (!ctx->plan && ctx->code->code_len == ctx->kept_end && v == ctx->kept_value) {
        if (reg != ctx->kept_reg) emit_mov_reg_reg(ctx->code, reg, ctx->kept_reg);
        return;
    }
    i64 c;
    // The stack-slot path: no homes, only known constants and slots.
    if (!ctx->plan && !ctx->homes_on) {
        if (x_known(ctx, v, &c)) {
            // xor is shorter than a mov but overwrites the flags, so it is used only before the
            // current instruction has emitted anything.
            if (c == 0 && ctx->code->code_len == ctx->instr_start) {
                static const u8 k_xor = 0x31;
                xr(ctx->code, false, &k_xor, 1, reg, reg);
            } else {
                emit_mov_imm(ctx->code, reg, static_cast<u64>(c));
            }
            return;
        }
        // Only loads that really read the slot are counted; a read answered by a constant or by
        // the kept register returned earlier.
        if (v == ctx->watch_value) ctx->watch_reads++;
        emit_load_slot(ctx->code, reg, var_slot(ctx, checked_slot(ctx, v)));
        return;
    }
    if (x_const(ctx, v, &c) || x_known(ctx, v, &c)) {
        // At an instruction's start no flags are live: xor for a zero.
        if (c == 0 && !ctx->plan && ctx->code->code_len == ctx->instr_start) {
            static const u8 k_xor = 0x31;
            xr(ctx->code, false, &k_xor, 1, reg, reg);
        } else {
            emit_mov_imm(ctx->code, reg, static_cast<u64>(c));
        }
        return;
    }
    u32 h = x_home(ctx, v);
    // While bit h is set, the value is read from its save slot, whatever the register itself holds
    // by then.
    if (h != 255 && (ctx->saved_now_mask >> h & 1)) {
        emit_load_slot(ctx->code, reg, x_save_slot(ctx, h));
        return;
    }
    if (h != 255) {
        if (h != reg) emit_mov_reg_reg(ctx->code, reg, h);
        return;
    }
    u32 x = x_xmm(ctx, v);
    if (x != 255) {
        // All 64 bits are moved whatever the value's kind, so a narrower float arrives with the
        // upper bits of its register.
        emit_mov_gpr_xmm(ctx->code, reg, x, false);
        return;
    }
    if (v == ctx->watch_value) ctx->watch_reads++;
    emit_load_slot(ctx->code, reg, var_slot(ctx, checked_slot(ctx, v)));
}

void x_st_slow(X64Context *ctx, u32 v, u32 reg) {
    if (v == TAC_NONE) return;
    // With homes off the store goes to the slot even if a plan gives v a register. codegen_fn_body
    // homes the parameters in that state, then loads the live ones into their registers and only
    // then sets homes_on.
    if (ctx->homes_on) {
        u32 h = x_home(ctx, v);
        if (h != 255) {
            if (h != reg) emit_mov_reg_reg(ctx->code, h, reg);
            return;
        }
        u32 x = x_xmm(ctx, v);
        if (x != 255) {
            emit_mov_xmm_gpr(ctx->code, x, reg, false);
            return;
        }
    }
    // Records where this store starts and ends, and which value and register it used. last_st_end
    // must be taken after the store, and x_forget cancels the record.
    ctx->last_st_start = ctx->code->code_len;
    emit_store_slot(ctx->code, reg, var_slot(ctx, checked_slot(ctx, v)));
    ctx->last_st_value = v;
    ctx->last_st_reg = static_cast<u8>(reg);
    ctx->last_st_end = ctx->code->code_len;
}

bool x_store_const_slot(X64Context *ctx, u32 v, i64 c) {
    // False means nothing was emitted and the caller has to store the value another way. The range
    // check is needed because the instruction sign-extends a 32-bit immediate to 64 bits.
    if (v == TAC_NONE || x_home(ctx, v) != 255 || x_xmm(ctx, v) != 255 || c < INT32_MIN || c > INT32_MAX) return false;
    CodegenResult *cb = ctx->code;
    emit8(cb, 0x48), emit8(cb, 0xC7);  // mov qword [rbp+disp], imm32 (sign-extended)
    // Register 0 here is the opcode extension that C7 requires, not rax. The immediate has to
    // follow the displacement.
    modrm_disp(cb, 0, RBP, var_slot(ctx, checked_slot(ctx, v)));
    emit32(cb, static_cast<u32>(c));
    return true;
}

bool x_slot_of_slow(X64Context *ctx, u32 v, i32 *disp) {
    // Succeeds only where the value really lives in its slot: a plan or active homes may keep it
    // in a register, and a known constant may have no slot of its own.
    if (ctx->plan || ctx->homes_on || x_known(ctx, v, nullptr)) return false;
    // Counted as a read, because the caller gets the address and can read the slot without going
    // through a load.
    if (v == ctx->watch_value) ctx->watch_reads++;
    *disp = var_slot(ctx, checked_slot(ctx, v));
    return true;
}

void x_forget(X64Context *ctx) {
    // Puts the marks at an offset that stops them from matching code_len. codegen_fn_body calls
    // this at each block on the stack-slot path, since a jump may arrive there with other register
    // contents and flags.
    ctx->last_st_end = ctx->kept_end = ctx->cmp_end = UINT32_MAX;
}

// There is no way to force a bare REX here, unlike in xm, so byte operations on registers 4 to 7
// would name ah to bh.
void xr(CodegenResult *cb, bool w, const u8 *op, u32 n, u32 reg, u32 rm) {
    u32 rex = 0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0);
    if (rex != 0x40) emit8(cb, rex);
    emit_bytes(cb, op, n);
    emit_modrm(cb, 3, reg, rm);
}

void xm(CodegenResult *cb, bool p66, bool w, bool force, const u8 *op, u32 n, u32 reg, const X64Address *a) {
    bool idx = a->index >= 0;
    // Index 4 without REX.X means no index, so rsp cannot be one, while r12 can because its REX.X
    // bit is set.
    u32 ix = idx ? static_cast<u32>(a->index) : 4;
    if (p66) emit8(cb, 0x66);
    u32 rex = 0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (idx && ix >= 8 ? 2 : 0) | (a->base >= 8 ? 1 : 0);
    if (rex != 0x40 || force) emit8(cb, rex);
    emit_bytes(cb, op, n);
    u32 mod = a->disp == 0 && (a->base & 7) != 5 ? 0 : a->disp >= -128 && a->disp <= 127 ? 1 : 2;
    // For a 64-bit load (8B) of rdx from [rax+rcx*8+16], the bytes are 48 8B 54 C8 10: ModRM 54
    // asks for a SIB, and C8 holds scale 8, index rcx and base rax.
    if (idx || (a->base & 7) == 4) {
        u32 ss = a->scale == 8 ? 3 : a->scale == 4 ? 2 : a->scale == 2 ? 1 : 0;
        emit_modrm(cb, mod, reg, 4);
        emit8(cb, ss * 64 + (ix & 7) * 8 + (a->base & 7));
    } else {
        emit_modrm(cb, mod, reg, a->base);
    }
    if (mod == 1) emit8(cb, static_cast<u32>(a->disp) & 0xFF);
    else if (mod == 2) emit32(cb, static_cast<u32>(a->disp));
}

// Performs the moves as if all happened at once, whatever their order in the lists. For a repeated
// destination the first entry wins, and at most 16 distinct ones are kept. rax is the scratch
// register for cycles, so it must not be part of one.
void x_parallel_move(CodegenResult *cb, const u8 *dst, const u8 *src, u32 n) {
    u8 d[16], s[16];
    u32 k = 0;
    for (u32 i = 0; i < n && k < 16; i++) {
        bool seen = false;
        for (u32 j = 0; j < k; j++) seen = seen || d[j] == dst[i];
        if (!seen) d[k] = dst[i], s[k] = src[i], k++;
    }
    while (k) {
        u32 pick = k;
        for (u32 i = 0; i < k && pick == k; i++) {
            bool read = false;
            // A destination that another pending move still reads has to wait. The move's own
            // source does not count, so a register moved to itself is picked and dropped without
            // code.
            for (u32 j = 0; j < k; j++) read = read || (j != i && s[j] == d[i]);
            if (!read) pick = i;
        }
        if (pick < k) {
            if (d[pick] != s[pick]) emit_mov_reg_reg(cb, d[pick], s[pick]);
            k--;
            // The last entry fills the gap; order does not matter, as each round searches all that
            // remain.
            d[pick] = d[k], s[pick] = s[k];
            continue;
        }
        // Only cycles remain: park the first source in rax.
        u8 r = s[0];
        // Once its readers use rax, register r is free to be written, so the next round finds a
        // move. Swapping rcx and rdx becomes mov rax,rdx; mov rdx,rcx; mov rcx,rax.
        emit_mov_reg_reg(cb, RAX, r);
        for (u32 j = 0; j < k; j++)
            if (s[j] == r) s[j] = RAX;
    }
}

// The fixup list's growth, out of the common path.
__attribute__((noinline)) static bool grow_fixups(X64Context *ctx) {
    if (codegen_fixups_double(&ctx->fixups, &ctx->fixup_capacity)) return true;
    x_refuse_oom(ctx);
    return false;
}

void add_fixup(X64Context *ctx, u32 kind, u32 offset, u32 target) {
    // If the list cannot grow, the fixup is dropped and its field stays zero; grow_fixups has
    // already marked the build as failed.
    if (ctx->fixup_count == ctx->fixup_capacity && !grow_fixups(ctx)) return;
    ctx->fixups[ctx->fixup_count++] = CodegenFixup{kind, offset, target};
}

void x_jmp_block(X64Context *ctx, u32 block) {
    u32 at = emit_jmp_rel32(ctx->code);
    // The target may not be placed yet. codegen_fn_body patches the FIXUP_BLOCK entries once all
    // blocks have offsets, and keeps the other kinds in the list.
    add_fixup(ctx, FIXUP_BLOCK, at, block);
}

void x_home_params(X64Context *ctx, const i32 *regs, u32 n) {
    // Slots first: the register moves that follow may overwrite an argument
    // register, so every store reads its register before any of them.
    const CodegenPlan *plan = ctx->plan;
    for (u32 i = 0; i < n; i++) {
        // A negative entry means the parameter is not handled in this call; home_params uses it to
        // home one integer register at a time.
        if (regs[i] < 0) continue;
        // A parameter live at entry with a register of its own is only queued here;
        // codegen_fn_body runs the queue through x_parallel_move later. When the 16 entries are
        // used up, it goes to its slot instead and is loaded from there.
        if (plan && i < ctx->value_count && ctx->value_gpr[i] != 255 && plan->entry_live[i] && ctx->param_moves < 16) {
            ctx->param_dst[ctx->param_moves] = ctx->value_gpr[i];
            ctx->param_src[ctx->param_moves++] = static_cast<u8>(regs[i]);
            continue;
        }
        st(ctx, i, static_cast<u32>(regs[i]));
    }
}

void x_refuse_oom(X64Context *ctx) {
    // Only the first refusal is kept as the message, but oom is set even after an earlier failure
    // of another kind.
    if (!ctx->failed) ctx->refusal = codegen_oom_refusal;
    ctx->failed = 1;
    ctx->oom = 1;
}

// Emission does not stop here: callers go on, and codegen_fn_body returns false at its end because
// failed is set.
void x_refuse(X64Context *ctx, const char *what) {
    if (!ctx->failed) codegen_report_refusal(ctx->fn, ctx->refusal_arena, &ctx->refusal, what);
    ctx->failed = 1;
}
