// Vector operations. On the stack-slot path a vector value is the address
// of its 16 bytes. On the planned path a vector may instead live in an XMM
// register of its own (xmm6-xmm15) or in a shared 16-byte slot of the frame.
// An operation computes in its destination's register D, or in xmm4 when
// the destination has none (the result is then stored into its 16 bytes);
// operand A comes from its own register or is loaded into D or xmm4, B from
// its own register or xmm5; xmm0 to xmm3 are scratch. SSE2 only, except the
// AES and carry-less multiplication operations. Lane indexes chosen at run
// time are bounded as in the virtual machine: `set` of a lane past the end
// changes nothing, `get` gives 0.
#include "x64.h"

static void sse(CodegenResult *cb, u32 op, u32 reg, u32 rm) { emit_sse_rr(cb, 0x66, op, reg, rm, 0); }
static void movdqa(CodegenResult *cb, u32 d, u32 s) {
    if (d != s) sse(cb, 0x6F, d, s);
}
static void pshufd(CodegenResult *cb, u32 d, u32 s, u32 imm) {
    sse(cb, 0x70, d, s);
    emit8(cb, imm);
}
// 71 words, 72 dwords, 73 qwords; digit 6 left, 2 logical right, 4 arithmetic, 3 bytes right.
static void pshift(CodegenResult *cb, u32 op, u32 digit, u32 x, u32 imm) {
    emit8(cb, 0x66);
    if (x >= 8) emit8(cb, 0x41);
    emit8(cb, 0x0F), emit8(cb, op);
    emit_modrm(cb, 3, digit, x);
    emit8(cb, imm);
}
static void pi_map(CodegenResult *cb, u32 b2, u32 b3, u32 reg, u32 rm, i32 imm) {
    emit8(cb, 0x66);
    if (reg >= 8 || rm >= 8) emit8(cb, 0x40 | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0));
    emit8(cb, 0x0F), emit8(cb, b2), emit8(cb, b3);
    emit_modrm(cb, 3, reg, rm);
    if (imm >= 0) emit8(cb, static_cast<u32>(imm));
}
// movdqu xmm, [a] (6F) and movdqu [a], xmm (7F).
static void sse_rm(CodegenResult *cb, u32 op, u32 x, const X64Address *a) {
    const u8 bytes[2] = {0x0F, static_cast<u8>(op)};
    emit8(cb, 0xF3);
    xm(cb, false, false, false, bytes, 2, x, a);
}

static u32 lane_size(u32 lane) { return codegen_lane_bytes(lane); }

static u32 by_size(u32 s, u32 b, u32 w, u32 d, u32 q) { return s == 1 ? b : s == 2 ? w : s == 4 ? d : q; }

// xmm3 = the sign bit of every lane of size s.
static void sign_bits(CodegenResult *cb, u32 s) {
    sse(cb, 0x76, 3, 3);
    if (s == 1) pshift(cb, 0x71, 6, 3, 7), sse(cb, 0x63, 3, 3);
    else if (s == 2) pshift(cb, 0x71, 6, 3, 15);
    else pshift(cb, 0x72, 6, 3, 31);
}

// d = min or max of s1 and s2 lane by lane (d may be 0: the result stays in xmm0).
static void x_vec_minmax(CodegenResult *cb, bool max, u32 s, bool sig, u32 d, u32 s1, u32 s2) {
    if ((s == 1 && !sig) || (s == 2 && sig)) {
        movdqa(cb, 0, s1);
        sse(cb, s == 1 ? (max ? 0xDE : 0xDA) : (max ? 0xEE : 0xEA), 0, s2);
    } else if (s == 1 || s == 2) {
        sign_bits(cb, s);
        movdqa(cb, 0, s1), movdqa(cb, 1, s2);
        sse(cb, 0xEF, 0, 3), sse(cb, 0xEF, 1, 3);
        sse(cb, s == 2 ? (max ? 0xEE : 0xEA) : (max ? 0xDE : 0xDA), 0, 1);
        sse(cb, 0xEF, 0, 3);
    } else {
        movdqa(cb, 0, s1), movdqa(cb, 1, s2);
        if (!sig) sign_bits(cb, 4), sse(cb, 0xEF, 0, 3), sse(cb, 0xEF, 1, 3);
        sse(cb, 0x66, 0, 1);  // mask of s1 > s2
        movdqa(cb, 2, s1);
        sse(cb, 0xEF, 2, s2);
        sse(cb, 0xDB, 2, 0);
        movdqa(cb, 0, max ? s2 : s1);
        sse(cb, 0xEF, 0, 2);
    }
    if (d) movdqa(cb, d, 0);
}

// Byte lanes have no shifts: xmm r shifted by the count in xmm2 as 16-bit
// lanes, with the bits that crossed a byte masked off (a count of 8 or more
// leaves 0). The mask: 0x00FF words shifted by the count, cut to their low
// byte, copied to the high byte.
static void x_vec_shift8(CodegenResult *cb, bool left, u32 r) {
    sse(cb, 0x75, 0, 0);
    pshift(cb, 0x71, 2, 0, 8);
    movdqa(cb, 1, 0);
    sse(cb, left ? 0xF1 : 0xD1, 1, 2);
    sse(cb, 0xDB, 1, 0);
    movdqa(cb, 3, 1);
    pshift(cb, 0x71, 6, 3, 8);
    sse(cb, 0xEB, 1, 3);
    sse(cb, left ? 0xF1 : 0xD1, r, 2);
    sse(cb, 0xDB, r, 1);
}

// Arithmetic byte shift of xmm r: the bytes sign-extended to words,
// shifted, packed back with signed saturation (which the shifted values
// never exceed).
static void x_vec_sra8(CodegenResult *cb, u32 r) {
    movdqa(cb, 0, r);
    sse(cb, 0x60, 0, r);
    pshift(cb, 0x71, 4, 0, 8);
    movdqa(cb, 1, r);
    sse(cb, 0x68, 1, r);
    pshift(cb, 0x71, 4, 1, 8);
    sse(cb, 0xE1, 0, 2);
    sse(cb, 0xE1, 1, 2);
    sse(cb, 0x63, 0, 1);
    movdqa(cb, r, 0);
}

// Arithmetic 64-bit shift of xmm r: the logical shift with the vacated bits
// filled from each lane's sign.
static void x_vec_sra64(CodegenResult *cb, u32 r) {
    movdqa(cb, 0, r);
    pshift(cb, 0x72, 4, 0, 31);
    pshufd(cb, 0, 0, 0xF5);
    sse(cb, 0x76, 1, 1);
    sse(cb, 0xD3, 1, 2);
    sse(cb, 0xDF, 1, 0);
    sse(cb, 0xD3, r, 2);
    sse(cb, 0xEB, r, 1);
}

// 64-bit lane compare of A (xmm r) and B (xmm b) into xmm r.
static void vec_cmp64(CodegenResult *cb, bool less, bool uns, u32 r, u32 b) {
    u32 cc = less ? (uns ? CC_B : CC_L) : (uns ? CC_A : CC_G);
    auto lane = [&](u32 xa, u32 xb, u32 out) {
        emit_mov_gpr_xmm(cb, RAX, xa, false);
        emit_mov_gpr_xmm(cb, RCX, xb, false);
        emit_alu_rr(cb, 0x39, RAX, RCX);
        emit_setcc(cb, cc);
        emit_movzx_rax_al(cb);
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xD8);  // neg rax
        emit_mov_xmm_gpr(cb, out, RAX, false);
    };
    lane(r, b, 0);
    pshufd(cb, 1, r, 0xEE);
    pshufd(cb, 2, b, 0xEE);
    lane(1, 2, 3);
    sse(cb, 0x6C, 0, 3);
    movdqa(cb, r, 0);
}

// Lane value in rax extended by the lane type.
static void extend_lane(CodegenResult *cb, u32 lane) {
    switch (lane) {
    case RK_I8: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xBE), emit8(cb, 0xC0); break;
    case RK_I16: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xBF), emit8(cb, 0xC0); break;
    case RK_I32: emit8(cb, 0x48), emit8(cb, 0x63), emit8(cb, 0xC0); break;
    case RK_U8: case RK_BOOL: emit8(cb, 0x0F), emit8(cb, 0xB6), emit8(cb, 0xC0); break;
    case RK_U16: emit8(cb, 0x0F), emit8(cb, 0xB7), emit8(cb, 0xC0); break;
    case RK_U32: emit8(cb, 0x89), emit8(cb, 0xC0); break;
    default: break;
    }
}

// The 16 bytes of vector v in memory: its vector slot, or the address v
// holds (its register, else `gpr` loaded with it).
static X64Address vec_storage(X64Context *ctx, u32 v, u32 gpr) {
    u32 k = x_vec_slot(ctx, v);
    if (k != 255) return X64Address{RBP, -1, 1, ctx->vec_slot_base - 16 * static_cast<i32>(k)};
    u32 h = x_home(ctx, v);
    if (h == 255 || (ctx->saved_now_mask >> h & 1)) ld(ctx, gpr, v), h = gpr;
    return X64Address{h, -1, 1, 0};
}

// The 16 bytes whose lanes a lane access of vector v reads or writes: its
// storage, or for a vector in an XMM register the scratch slot it is
// stored to first.
static X64Address lane_base(X64Context *ctx, u32 v, u32 gpr) {
    u32 home = x_vec_xmm(ctx, v);
    if (home == 255) return vec_storage(ctx, v, gpr);
    emit_movdqu_rbp(ctx->code, true, home, ctx->vec_scratch_offset);
    return X64Address{RBP, -1, 1, ctx->vec_scratch_offset};
}

// A vector operand into xmm x (an immediate operand is sixteen zero bytes),
// its address in `gpr` where it has no home.
static void load_vec(X64Context *ctx, const TacOperand &o, u32 x, u32 gpr = RAX) {
    if (o.kind != TAC_OPND_REG) {
        sse(ctx->code, 0xEF, x, x);
        return;
    }
    u32 home = x_vec_xmm(ctx, static_cast<u32>(o.value));
    if (home != 255) {
        movdqa(ctx->code, x, home);
        return;
    }
    X64Address at = vec_storage(ctx, static_cast<u32>(o.value), gpr);
    sse_rm(ctx->code, 0x6F, x, &at);
}

// The register a vector operand is in: its own, else `scratch` loaded.
static u32 vec_in(X64Context *ctx, const TacOperand &o, u32 scratch, u32 gpr = RAX) {
    u32 home = o.kind == TAC_OPND_REG ? x_vec_xmm(ctx, static_cast<u32>(o.value)) : 255;
    if (home != 255) return home;
    load_vec(ctx, o, scratch, gpr);
    return scratch;
}

// Stores xmm x into vector v: its own XMM register, or its 16 bytes.
static void store_vec(X64Context *ctx, u32 v, u32 x) {
    u32 home = x_vec_xmm(ctx, v);
    if (home != 255) {
        movdqa(ctx->code, home, x);
        return;
    }
    X64Address at = vec_storage(ctx, v, RAX);
    sse_rm(ctx->code, 0x7F, x, &at);
}

// The opcode of an operation that is one instruction on two vectors
// (0: none).
static u32 one_instr_op(u32 op, u32 s, bool sig) {
    switch (op) {
    case TAC_VOP_ADD: return by_size(s, 0xFC, 0xFD, 0xFE, 0xD4);
    case TAC_VOP_SUB: return by_size(s, 0xF8, 0xF9, 0xFA, 0xFB);
    case TAC_VOP_MUL: return s == 2 ? 0xD5 : 0;
    case TAC_VOP_AND: return 0xDB;
    case TAC_VOP_OR: return 0xEB;
    case TAC_VOP_XOR: return 0xEF;
    case TAC_VOP_EQ: return s == 8 ? 0 : by_size(s, 0x74, 0x75, 0x76, 0x76);
    case TAC_VOP_ZIP_LO: return by_size(s, 0x60, 0x61, 0x62, 0x6C);
    case TAC_VOP_ZIP_HI: return by_size(s, 0x68, 0x69, 0x6A, 0x6D);
    case TAC_VOP_NARROW: return sig ? (s == 2 ? 0x63 : 0x6B) : 0;
    case TAC_VOP_NARROW_US: return s == 2 ? 0x67 : 0;
    case TAC_VOP_AVG: return s == 1 ? 0xE0 : 0xE3;
    case TAC_VOP_ADD_SAT: return sig ? (s == 1 ? 0xEC : 0xED) : (s == 1 ? 0xDC : 0xDD);
    case TAC_VOP_SUB_SAT: return sig ? (s == 1 ? 0xE8 : 0xE9) : (s == 1 ? 0xD8 : 0xD9);
    case TAC_VOP_MUL_HI: return sig ? 0xE5 : 0xE4;
    case TAC_VOP_MADD: return 0xF5;
    default: return 0;
    }
}

// Operations whose result does not depend on the order of A and B.
static bool commutes(u32 op) {
    switch (op) {
    case TAC_VOP_ADD: case TAC_VOP_MUL: case TAC_VOP_AND: case TAC_VOP_OR: case TAC_VOP_XOR: case TAC_VOP_EQ:
    case TAC_VOP_MIN: case TAC_VOP_MAX: case TAC_VOP_AVG: case TAC_VOP_ADD_SAT: case TAC_VOP_MUL_HI: case TAC_VOP_MADD:
        return true;
    default:
        return false;
    }
}

// Operations whose A the instruction may read straight from memory into D.
bool x_vec_mem_source(u32 op) {
    switch (op) {
    case TAC_VOP_ADD: case TAC_VOP_SUB: case TAC_VOP_MUL: case TAC_VOP_AND: case TAC_VOP_OR: case TAC_VOP_XOR:
    case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: case TAC_VOP_MIN: case TAC_VOP_MAX: case TAC_VOP_AVG:
        return true;
    default:
        return false;
    }
}

bool x_vec_second(u32 op) {
    switch (op) {
    case TAC_VOP_ADD: case TAC_VOP_SUB: case TAC_VOP_MUL: case TAC_VOP_AND: case TAC_VOP_OR: case TAC_VOP_XOR:
    case TAC_VOP_EQ: case TAC_VOP_LT: case TAC_VOP_GT: case TAC_VOP_NARROW: case TAC_VOP_NARROW_US:
    case TAC_VOP_MIN: case TAC_VOP_MAX: case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST: case TAC_VOP_AES_DEC:
    case TAC_VOP_AES_DEC_LAST: case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI: case TAC_VOP_AVG: case TAC_VOP_ADD_SAT:
    case TAC_VOP_SUB_SAT: case TAC_VOP_MUL_HI: case TAC_VOP_MADD: case TAC_VOP_ZIP_LO: case TAC_VOP_ZIP_HI:
    case TAC_VOP_EVEN: case TAC_VOP_ODD:
        return true;
    default:
        return false;
    }
}

static void emit_vec_get(X64Context *ctx, const TacInstr *in, u32 op, u32 lane, u32 s, bool sig) {
    CodegenResult *cb = ctx->code;
    u32 home = in->a_kind == TAC_OPND_REG ? x_vec_xmm(ctx, static_cast<u32>(in->a.value)) : 255;
    i64 at = in->b.value;
    if (op == TAC_VOP_GET && home != 255 &&
        (in->b_kind == TAC_OPND_IMM || x_const(ctx, static_cast<u32>(in->b.value), &at))) {
        // Lane 0 straight from the register; another lane through the
        // scratch slot; past the end: 0.
        if (at == 0) {
            emit_mov_gpr_xmm(cb, RAX, home, s != 8);
            // The extension below keeps only the lane's bits; other lane
            // kinds keep those of a load of the lane.
            bool kept = lane == RK_I8 || lane == RK_I16 || lane == RK_U8 || lane == RK_U16 || lane == RK_BOOL;
            if (s < 4 && !kept) emit8(cb, 0x0F), emit8(cb, s == 1 ? 0xB6 : 0xB7), emit8(cb, 0xC0);
        } else if (at > 0 && static_cast<u64>(at) < 16 / s) {
            emit_movdqu_rbp(cb, true, home, ctx->vec_scratch_offset);
            emit_load_pow2(cb, RAX, RBP, ctx->vec_scratch_offset + static_cast<i32>(at) * static_cast<i32>(s), s);
        } else {
            emit_alu_rr(cb, 0x31, RAX, RAX);
        }
        extend_lane(cb, lane);
        st(ctx, in->dst, RAX);
        return;
    }
    if (op == TAC_VOP_GET) {
        u32 n = 16 / s;
        X64Address at = lane_base(ctx, static_cast<u32>(in->a.value), RDX);
        emit_alu_rr(cb, 0x31, RAX, RAX);
        if (in->b_kind == TAC_OPND_IMM) {
            if (in->b.value >= 0 && static_cast<u64>(in->b.value) < n)
                emit_load_pow2(cb, RAX, at.base, at.disp + static_cast<i32>(in->b.value * s), s);
        } else {
            if (at.base != RDX || at.disp) {
                static const u8 k_lea = 0x8D;
                xm(cb, false, true, false, &k_lea, 1, RDX, &at);
            }
            ld(ctx, RCX, static_cast<u32>(in->b.value));
            emit8(cb, 0x48), emit8(cb, 0x83), emit8(cb, 0xF9), emit8(cb, n);  // cmp rcx,n
            u32 skip = x_jcc32(cb, CC_AE);
            // lea rdx,[rdx+rcx*s]
            emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, 0x14);
            emit8(cb, (s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3) << 6 | (RCX << 3) | RDX);
            emit_load_pow2(cb, RAX, RDX, 0, s);
            patch_rel32(cb, skip, cb->code_len);
        }
        extend_lane(cb, lane);
        st(ctx, in->dst, RAX);
        return;
    }
    bool fold_lanes = (op == TAC_VOP_MIN_LANES || op == TAC_VOP_MAX_LANES) && s != 8;
    load_vec(ctx, tac_a(in), fold_lanes ? 5 : 0);
    if (op == TAC_VOP_ANY) {
        sse(cb, 0xEF, 1, 1);
        sse(cb, 0x74, 0, 1);
        sse(cb, 0xD7, RAX, 0);
        emit8(cb, 0x3D), emit32(cb, 0xFFFF);
        emit_setcc(cb, CC_NE);
        emit_movzx_rax_al(cb);
    } else if (op == TAC_VOP_ALL) {
        sse(cb, 0xEF, 1, 1);
        if (s == 8) sse(cb, 0x76, 0, 1), pshufd(cb, 1, 0, 0xB1), sse(cb, 0xDB, 0, 1);
        else sse(cb, by_size(s, 0x74, 0x75, 0x76, 0x76), 0, 1);
        sse(cb, 0xD7, RAX, 0);
        emit8(cb, 0x85), emit8(cb, 0xC0);
        emit_setcc(cb, CC_E);
        emit_movzx_rax_al(cb);
    } else if (s == 8) {  // min_lanes, max_lanes of two 64-bit lanes: cmov between them
        emit_mov_gpr_xmm(cb, RAX, 0, false);
        pshufd(cb, 1, 0, 0xEE);
        emit_mov_gpr_xmm(cb, RCX, 1, false);
        emit_alu_rr(cb, 0x39, RAX, RCX);
        u32 cc = op == TAC_VOP_MAX_LANES ? (sig ? CC_L : CC_B) : (sig ? CC_G : CC_A);
        emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x40 + cc), emit8(cb, 0xC1);  // cmovcc rax,rcx
    } else {  // min_lanes, max_lanes: folded in xmm5
        for (u32 t = 8; t >= s && t >= 1; t /= 2) {
            movdqa(cb, 4, 5);
            pshift(cb, 0x73, 3, 4, t);
            x_vec_minmax(cb, op == TAC_VOP_MAX_LANES, s, sig, 5, 5, 4);
            if (t == 1) break;
        }
        if (s == 8) emit_mov_gpr_xmm(cb, RAX, 5, false);
        else emit_mov_gpr_xmm(cb, RAX, 5, true);
        extend_lane(cb, lane);
    }
    st(ctx, in->dst, RAX);
}

// d = s1 op s2 for a two-operand instruction, whatever the aliasing.
static void x_two_op(CodegenResult *cb, u32 op, u32 d, u32 s1, u32 s2) {
    if (d == s1 || d != s2) {
        movdqa(cb, d, s1);
        sse(cb, op, d, s2);
    } else {
        movdqa(cb, 0, s1);
        sse(cb, op, 0, d);
        movdqa(cb, d, 0);
    }
}

// Shift of the lanes of xmm a into xmm d by the count B: by an immediate
// when B is a known constant and the lanes have an immediate form, else by
// the count in xmm2.
static void emit_vec_shift(X64Context *ctx, const TacInstr *in, u32 op, u32 s, bool sig, u32 d, u32 a) {
    CodegenResult *cb = ctx->code;
    bool sra = op == TAC_VOP_SHR && sig;
    i64 n = in->b.value;
    bool known = in->b_kind == TAC_OPND_IMM || (in->b_kind == TAC_OPND_REG && x_const(ctx, static_cast<u32>(in->b.value), &n));
    if (known && s >= 2 && !(s == 8 && sra)) {
        u64 c = static_cast<u64>(n), bits = 8 * s;
        if (!sra && c >= bits) {
            sse(cb, 0xEF, d, d);
            return;
        }
        movdqa(cb, d, a);
        if (c >= bits) c = bits - 1;
        if (c) pshift(cb, s == 2 ? 0x71 : s == 4 ? 0x72 : 0x73, op == TAC_VOP_SHL ? 6 : sra ? 4 : 2, d, static_cast<u32>(c));
        return;
    }
    if (in->b_kind == TAC_OPND_REG) ld(ctx, RCX, static_cast<u32>(in->b.value));
    else emit_mov_imm(cb, RCX, static_cast<u64>(in->b.value));
    emit_mov_xmm_gpr(cb, 2, RCX, false);
    movdqa(cb, d, a);
    if (s == 1 && sra) x_vec_sra8(cb, d);
    else if (s == 1) x_vec_shift8(cb, op == TAC_VOP_SHL, d);
    else if (s == 8 && sra) x_vec_sra64(cb, d);
    else if (op == TAC_VOP_SHL) sse(cb, by_size(s, 0xF1, 0xF1, 0xF2, 0xF3), d, 2);
    else if (sig) sse(cb, s == 2 ? 0xE1 : 0xE2, d, 2);
    else sse(cb, by_size(s, 0xD1, 0xD1, 0xD2, 0xD3), d, 2);
}

// The operation of `in` (neither copy, splat nor set) into xmm d: the
// destination's own register when d_own, else xmm4. Operand A comes from
// its own register, or from its 16 bytes (at amem when not null) straight
// into d when the instruction allows it, else into xmm4; B from its own
// register or xmm5.
static void emit_vec_regs(X64Context *ctx, const TacInstr *in, u32 op, u32 s, bool sig, u32 d, bool d_own,
                          const X64Address *amem) {
    CodegenResult *cb = ctx->code;
    // An operand B that is no register is sixteen zero bytes, as in the
    // virtual machine.
    u32 b = x_vec_second(op) ? vec_in(ctx, tac_b(in), 5, RCX) : 255;
    u32 a = amem || in->a_kind != TAC_OPND_REG ? 255 : x_vec_xmm(ctx, static_cast<u32>(in->a.value));
    if (a == 255) {
        a = d_own && b != d && x_vec_mem_source(op) ? d : 4;
        if (amem) sse_rm(cb, 0x6F, a, amem);
        else load_vec(ctx, tac_a(in), a);
    }
    if (op == TAC_VOP_SHL || op == TAC_VOP_SHR) {
        emit_vec_shift(ctx, in, op, s, sig, d, a);
        return;
    }
    if (b != 255 && commutes(op) && b == d && a != d) {
        u32 t = a;
        a = b, b = t;
    }
    u32 one = one_instr_op(op, s, sig);
    if (one && b != 255) {
        x_two_op(cb, one, d, a, b);
        return;
    }
    switch (op) {
    case TAC_VOP_MIN: case TAC_VOP_MAX: x_vec_minmax(cb, op == TAC_VOP_MAX, s, sig, d, a, b); return;
    case TAC_VOP_NOT:
        sse(cb, 0x76, 2, 2);
        movdqa(cb, d, a);
        sse(cb, 0xEF, d, 2);
        return;
    case TAC_VOP_NEG:
        sse(cb, 0xEF, 2, 2);
        sse(cb, by_size(s, 0xF8, 0xF9, 0xFA, 0xFB), 2, a);
        movdqa(cb, d, 2);
        return;
    case TAC_VOP_AES_IMC: pi_map(cb, 0x38, 0xDB, d, a, -1); return;
    case TAC_VOP_AES_KEYGEN:
        pi_map(cb, 0x3A, 0xDF, d, a, in->b_kind == TAC_OPND_IMM ? static_cast<i32>(in->b.value & 0xFF) : 0);
        return;
    case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST: case TAC_VOP_AES_DEC: case TAC_VOP_AES_DEC_LAST:
    case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI: {
        u32 r = b == d && a != d ? 0 : d;
        movdqa(cb, r, a);
        if (op == TAC_VOP_CLMUL_LO || op == TAC_VOP_CLMUL_HI) pi_map(cb, 0x3A, 0x44, r, b, op == TAC_VOP_CLMUL_LO ? 0x00 : 0x11);
        else pi_map(cb, 0x38, 0xDC + (op - TAC_VOP_AES_ENC), r, b, -1);
        movdqa(cb, d, r);
        return;
    }
    default: break;
    }
    // The emulated operations write d before their last read of B.
    if (b == d) movdqa(cb, 5, b), b = 5;
    movdqa(cb, d, a);
    switch (op) {
    case TAC_VOP_MUL:
        if (s == 1) {
            // Even bytes from the 16-bit products, odd ones from the
            // products of the high bytes.
            movdqa(cb, 0, d);
            sse(cb, 0xD5, 0, b);
            sse(cb, 0x75, 1, 1);
            pshift(cb, 0x71, 2, 1, 8);
            sse(cb, 0xDB, 0, 1);
            movdqa(cb, 2, d);
            pshift(cb, 0x71, 2, 2, 8);
            movdqa(cb, 3, b);
            pshift(cb, 0x71, 2, 3, 8);
            sse(cb, 0xD5, 2, 3);
            pshift(cb, 0x71, 6, 2, 8);
            movdqa(cb, d, 0);
            sse(cb, 0xEB, d, 2);
        } else if (s == 8) {
            // lo(a) * lo(b) + ((hi(a) * lo(b) + lo(a) * hi(b)) << 32).
            movdqa(cb, 0, d);
            sse(cb, 0xF4, 0, b);
            movdqa(cb, 1, d);
            pshift(cb, 0x73, 2, 1, 32);
            sse(cb, 0xF4, 1, b);
            movdqa(cb, 2, b);
            pshift(cb, 0x73, 2, 2, 32);
            sse(cb, 0xF4, 2, d);
            sse(cb, 0xD4, 1, 2);
            pshift(cb, 0x73, 6, 1, 32);
            sse(cb, 0xD4, 0, 1);
            movdqa(cb, d, 0);
        } else {
            movdqa(cb, 2, d);
            sse(cb, 0xF4, d, b);
            pshift(cb, 0x73, 2, 2, 32);
            movdqa(cb, 3, b);
            pshift(cb, 0x73, 2, 3, 32);
            sse(cb, 0xF4, 2, 3);
            pshufd(cb, d, d, 8);
            pshufd(cb, 2, 2, 8);
            sse(cb, 0x62, d, 2);
        }
        break;
    case TAC_VOP_EQ:  // 64-bit lanes: all-ones where both halves are equal
        sse(cb, 0x76, d, b), pshufd(cb, 2, d, 0xB1), sse(cb, 0xDB, d, 2);
        break;
    case TAC_VOP_LT: case TAC_VOP_GT: {
        bool lt = op == TAC_VOP_LT;
        if (s == 8) {
            vec_cmp64(cb, lt, !sig, d, b);
            break;
        }
        u32 first = lt ? b : d, second = lt ? d : b;
        movdqa(cb, 2, first);
        if (!sig) {
            sign_bits(cb, s);
            sse(cb, 0xEF, 2, 3);
            sse(cb, 0xEF, 3, second);
            second = 3;
        }
        sse(cb, by_size(s, 0x64, 0x65, 0x66, 0x66), 2, second);
        movdqa(cb, d, 2);
        break;
    }
    case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: {
        bool hi = op == TAC_VOP_WIDEN_HI;
        u32 u = hi ? by_size(s, 0x68, 0x69, 0x6A, 0x6D) : by_size(s, 0x60, 0x61, 0x62, 0x6C);
        if (!sig) {
            sse(cb, 0xEF, 2, 2);
            sse(cb, u, d, 2);
        } else if (s <= 2) {
            sse(cb, u, d, d);
            pshift(cb, s == 1 ? 0x71 : 0x72, 4, d, s == 1 ? 8 : 16);
        } else {
            movdqa(cb, 2, d);
            pshift(cb, 0x72, 4, 2, 31);
            sse(cb, u, d, 2);
        }
        break;
    }
    case TAC_VOP_NARROW:  // unsigned lanes
        if (s == 2) {
            sse(cb, 0x76, 3, 3), pshift(cb, 0x71, 2, 3, 8);
            for (u32 k = 0; k < 2; k++) {
                u32 x = k ? b : d, r = k ? 2 : 1;
                movdqa(cb, 0, x), sse(cb, 0xD9, 0, 3), movdqa(cb, r, x), sse(cb, 0xF9, r, 0);
            }
            sse(cb, 0x67, 1, 2);
            movdqa(cb, d, 1);
        } else {
            sign_bits(cb, 4);
            sse(cb, 0x76, 1, 1), pshift(cb, 0x72, 2, 1, 16), sse(cb, 0xEB, 1, 3);
            for (u32 k = 0; k < 2; k++) {
                u32 x = k ? b : d, r = k ? 2 : 0;
                movdqa(cb, r, x), sse(cb, 0xEF, r, 3), sse(cb, 0x66, r, 1), sse(cb, 0xEB, r, x);
                pshift(cb, 0x72, 6, r, 16), pshift(cb, 0x72, 4, r, 16);
            }
            sse(cb, 0x6B, 0, 2);
            movdqa(cb, d, 0);
        }
        break;
    case TAC_VOP_NARROW_US:  // 32-bit lanes
        sse(cb, 0x76, 3, 3), pshift(cb, 0x72, 6, 3, 31), pshift(cb, 0x72, 2, 3, 16);
        movdqa(cb, 0, d), movdqa(cb, 2, d), pshift(cb, 0x72, 4, 2, 31), sse(cb, 0xDF, 2, 0), sse(cb, 0xFA, 2, 3);
        movdqa(cb, 0, 2);
        movdqa(cb, 1, b), movdqa(cb, 2, b), pshift(cb, 0x72, 4, 2, 31), sse(cb, 0xDF, 2, 1), sse(cb, 0xFA, 2, 3);
        sse(cb, 0x6B, 0, 2);
        sse(cb, 0x76, 3, 3), pshift(cb, 0x71, 6, 3, 15);
        sse(cb, 0xEF, 0, 3);
        movdqa(cb, d, 0);
        break;
    case TAC_VOP_EVEN: case TAC_VOP_ODD: {
        bool odd = op == TAC_VOP_ODD;
        movdqa(cb, 0, d), movdqa(cb, 1, b);
        if (s == 1) {
            if (odd) {
                pshift(cb, 0x71, 2, 0, 8), pshift(cb, 0x71, 2, 1, 8);
            } else {
                sse(cb, 0x76, 2, 2), pshift(cb, 0x71, 2, 2, 8);
                sse(cb, 0xDB, 0, 2), sse(cb, 0xDB, 1, 2);
            }
            sse(cb, 0x67, 0, 1);
        } else if (s == 2) {
            if (!odd) pshift(cb, 0x72, 6, 0, 16), pshift(cb, 0x72, 6, 1, 16);
            pshift(cb, 0x72, 4, 0, 16), pshift(cb, 0x72, 4, 1, 16);
            sse(cb, 0x6B, 0, 1);
        } else if (s == 4) {
            pshufd(cb, 0, 0, odd ? 0x0D : 0x08), pshufd(cb, 1, 1, odd ? 0x0D : 0x08);
            sse(cb, 0x6C, 0, 1);
        } else {
            sse(cb, odd ? 0x6D : 0x6C, 0, 1);
        }
        movdqa(cb, d, 0);
        break;
    }
    default: break;  // operations a vec does not carry: A itself
    }
}

void emit_vec(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 op = tac_vec_extra_op(in->extra), lane = tac_vec_extra_lane(in->extra);
    u32 s = lane_size(lane);
    bool sig = lane >= RK_I8 && lane <= RK_I64;
    if (in->op == TAC_VEC_GET) {
        emit_vec_get(ctx, in, op, lane, s, sig);
        return;
    }
    if (in->dst == TAC_NONE) return;
    if (op == TAC_VOP_SET) {  // lane A of dst becomes B
        u32 n = 16 / s, home = x_vec_xmm(ctx, in->dst);
        X64Address at = lane_base(ctx, in->dst, RDX);
        if (in->a_kind == TAC_OPND_IMM) {
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < n) {
                ld(ctx, RCX, static_cast<u32>(in->b.value));
                emit_store_pow2(cb, at.base, at.disp + static_cast<i32>(in->a.value * s), RCX, s);
            }
        } else {
            ld(ctx, RAX, static_cast<u32>(in->a.value));
            emit8(cb, 0x48), emit8(cb, 0x83), emit8(cb, 0xF8), emit8(cb, n);  // cmp rax,n
            u32 skip = x_jcc32(cb, CC_AE);
            X64Address lane = {at.base, RAX, s, at.disp};
            static const u8 k_lea = 0x8D;
            xm(cb, false, true, false, &k_lea, 1, RDX, &lane);  // lea rdx,[base+rax*s]
            ld(ctx, RCX, static_cast<u32>(in->b.value));
            emit_store_pow2(cb, RDX, 0, RCX, s);
            patch_rel32(cb, skip, cb->code_len);
        }
        if (home != 255) emit_movdqu_rbp(cb, false, home, ctx->vec_scratch_offset);
        return;
    }
    if (op == TAC_VOP_COPY) {  // straight between a register and memory
        u32 dh = x_vec_xmm(ctx, in->dst);
        u32 w = dh != 255 ? dh : vec_in(ctx, tac_a(in), 4);
        if (dh != 255) load_vec(ctx, tac_a(in), dh);
        else store_vec(ctx, in->dst, w);
        return;
    }
    u32 dh = x_vec_xmm(ctx, in->dst);
    u32 d = dh != 255 ? dh : 4;
    if (op == TAC_VOP_SPLAT) {
        if (in->a_kind == TAC_OPND_REG) ld(ctx, RCX, static_cast<u32>(in->a.value));
        else emit_mov_imm(cb, RCX, static_cast<u64>(in->a.value));
        if (s == 8) {
            emit_mov_xmm_gpr(cb, 0, RCX, false);
            sse(cb, 0x6C, 0, 0);
            movdqa(cb, d, 0);
        } else {
            emit_mov_xmm_gpr(cb, 0, RCX, true);
            if (s == 1) sse(cb, 0x60, 0, 0);
            if (s <= 2) sse(cb, 0x61, 0, 0);
            pshufd(cb, d, 0, 0);
        }
        if (dh == 255) store_vec(ctx, in->dst, d);
        return;
    }
    emit_vec_regs(ctx, in, op, s, sig, d, dh != 255, nullptr);
    if (dh == 255) store_vec(ctx, in->dst, d);
}

void x_vec_planned(X64Context *ctx, const PlanInstr *e) {
    const TacInstr *in = &e->instr;
    if (!e->address_folded) {
        emit_vec(ctx, in);
        return;
    }
    CodegenResult *cb = ctx->code;
    u32 op = tac_vec_extra_op(in->extra), lane = tac_vec_extra_lane(in->extra);
    u32 s = lane_size(lane);
    bool sig = lane >= RK_I8 && lane <= RK_I64;
    // The address lives in rax, rdx (and rcx) where its registers have no
    // homes: the operands read after it use rcx.
    X64Address at = x_addr(ctx, e, 0);
    u32 dh = in->dst != TAC_NONE ? x_vec_xmm(ctx, in->dst) : 255;
    if (op != TAC_VOP_COPY) {
        u32 d = dh != 255 ? dh : 4;
        emit_vec_regs(ctx, in, op, s, sig, d, dh != 255, &at);
        if (dh == 255) store_vec(ctx, in->dst, d);
        return;
    }
    if (!e->vec_store) {  // a load into the destination
        u32 d = dh != 255 ? dh : 4;
        sse_rm(cb, 0x6F, d, &at);
        if (dh == 255) store_vec(ctx, in->dst, d);
        return;
    }
    u32 src = in->a_kind == TAC_OPND_REG ? x_vec_xmm(ctx, static_cast<u32>(in->a.value)) : 255;
    if (src == 255 && e->vec_source_folded) {
        u32 h = x_home(ctx, e->source_base);
        if (h == 255) ld(ctx, RCX, e->source_base), h = RCX;
        X64Address from = {h, -1, 1, e->source_disp};
        sse_rm(cb, 0x6F, 4, &from);
        src = 4;
    } else if (src == 255) {
        load_vec(ctx, tac_a(in), 4, RCX);
        src = 4;
    }
    sse_rm(cb, 0x7F, src, &at);
}
