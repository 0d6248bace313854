// Vector operations on the stack-slot path: a vector value is the address of
// its 16 bytes. Operand A is loaded into xmm4, B into xmm5, the result is
// built in xmm4 (xmm0 to xmm3 are scratch) and stored at the address the
// destination holds. On the planned path a vector may live in an XMM
// register of its own (xmm6-xmm15): it is then read and written there.
// SSE2 only, except the AES and carry-less multiplication
// operations. Lane indexes chosen at run time are bounded as in the virtual
// machine: `set` of a lane past the end changes nothing, `get` gives 0.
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
    emit8(cb, 0x66), emit8(cb, 0x0F), emit8(cb, op);
    emit_modrm(cb, 3, digit, x);
    emit8(cb, imm);
}
static void pi_map(CodegenResult *cb, u32 b2, u32 b3, u32 reg, u32 rm, i32 imm) {
    emit8(cb, 0x66), emit8(cb, 0x0F), emit8(cb, b2), emit8(cb, b3);
    emit_modrm(cb, 3, reg, rm);
    if (imm >= 0) emit8(cb, static_cast<u32>(imm));
}
// movdqu xmm,[rax] / movdqu [rax],xmm
static void load_at_rax(CodegenResult *cb, u32 x) {
    emit8(cb, 0xF3);
    if (x >= 8) emit8(cb, 0x44);
    emit8(cb, 0x0F), emit8(cb, 0x6F), emit8(cb, (x & 7) << 3);
}
static void store_at_rax(CodegenResult *cb, u32 x) {
    emit8(cb, 0xF3);
    if (x >= 8) emit8(cb, 0x44);
    emit8(cb, 0x0F), emit8(cb, 0x7F), emit8(cb, (x & 7) << 3);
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

// Byte lanes have no shifts: xmm4 shifted by the count in xmm2 as 16-bit
// lanes, with the bits that crossed a byte masked off (a count of 8 or more
// leaves 0). The mask: 0x00FF words shifted by the count, cut to their low
// byte, copied to the high byte.
static void x_vec_shift8(CodegenResult *cb, bool left) {
    sse(cb, 0x75, 0, 0);
    pshift(cb, 0x71, 2, 0, 8);
    movdqa(cb, 1, 0);
    sse(cb, left ? 0xF1 : 0xD1, 1, 2);
    sse(cb, 0xDB, 1, 0);
    movdqa(cb, 3, 1);
    pshift(cb, 0x71, 6, 3, 8);
    sse(cb, 0xEB, 1, 3);
    sse(cb, left ? 0xF1 : 0xD1, 4, 2);
    sse(cb, 0xDB, 4, 1);
}

// Arithmetic byte shift: the bytes sign-extended to words, shifted, packed
// back with signed saturation (which the shifted values never exceed).
static void x_vec_sra8(CodegenResult *cb) {
    movdqa(cb, 0, 4);
    sse(cb, 0x60, 0, 4);
    pshift(cb, 0x71, 4, 0, 8);
    movdqa(cb, 1, 4);
    sse(cb, 0x68, 1, 4);
    pshift(cb, 0x71, 4, 1, 8);
    sse(cb, 0xE1, 0, 2);
    sse(cb, 0xE1, 1, 2);
    sse(cb, 0x63, 0, 1);
    movdqa(cb, 4, 0);
}

// Arithmetic 64-bit shift: the logical shift with the vacated bits filled
// from each lane's sign.
static void x_vec_sra64(CodegenResult *cb) {
    movdqa(cb, 0, 4);
    pshift(cb, 0x72, 4, 0, 31);
    pshufd(cb, 0, 0, 0xF5);
    sse(cb, 0x76, 1, 1);
    sse(cb, 0xD3, 1, 2);
    sse(cb, 0xDF, 1, 0);
    sse(cb, 0xD3, 4, 2);
    sse(cb, 0xEB, 4, 1);
}

// 64-bit lane compare of A (xmm4) and B (xmm5) into xmm4.
static void vec_cmp64(CodegenResult *cb, bool less, bool uns) {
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
    lane(4, 5, 0);
    pshufd(cb, 1, 4, 0xEE);
    pshufd(cb, 2, 5, 0xEE);
    lane(1, 2, 3);
    sse(cb, 0x6C, 0, 3);
    movdqa(cb, 4, 0);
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

static void load_vec(X64Context *ctx, const TacOperand &o, u32 x) {
    if (o.kind != TAC_OPND_REG) {
        sse(ctx->code, 0xEF, x, x);
        return;
    }
    u32 home = x_vec_xmm(ctx, static_cast<u32>(o.value));
    if (home != 255) {
        if (home != x) movdqa(ctx->code, x, home);
        return;
    }
    ld(ctx, RAX, static_cast<u32>(o.value));
    load_at_rax(ctx->code, x);
}

// Stores xmm x into vector v: its own XMM register, or its 16 bytes.
static void store_vec(X64Context *ctx, u32 v, u32 x) {
    u32 home = x_vec_xmm(ctx, v);
    if (home != 255) {
        movdqa(ctx->code, home, x);
        return;
    }
    ld(ctx, RAX, v);
    store_at_rax(ctx->code, x);
}

// The opcode of an operation that is one instruction on two vectors
// (0: none).
static u32 one_instr_op(u32 op, u32 s) {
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
    default: return 0;
    }
}

static void emit_vec_get(X64Context *ctx, const TacInstr *in, u32 op, u32 lane, u32 s, bool sig) {
    CodegenResult *cb = ctx->code;
    u32 home = in->a.kind == TAC_OPND_REG ? x_vec_xmm(ctx, static_cast<u32>(in->a.value)) : 255;
    i64 at = in->b.value;
    if (op == TAC_VOP_GET && home != 255 &&
        (in->b.kind == TAC_OPND_IMM || x_const(ctx, static_cast<u32>(in->b.value), &at))) {
        // The lane shifted down to the bottom of xmm0; past the end: 0.
        emit_alu_rr(cb, 0x31, RAX, RAX);
        if (at >= 0 && static_cast<u64>(at) < 16 / s) {
            movdqa(cb, 0, home);
            if (at) pshift(cb, 0x73, 3, 0, static_cast<u32>(at) * s);
            emit_mov_gpr_xmm(cb, RAX, 0, false);
            // Only the lane's bytes, zero-extended as a load of them is.
            if (s == 4) emit8(cb, 0x89), emit8(cb, 0xC0);
            else if (s < 4) emit8(cb, 0x0F), emit8(cb, s == 1 ? 0xB6 : 0xB7), emit8(cb, 0xC0);
        }
        extend_lane(cb, lane);
        st(ctx, in->dst, RAX);
        return;
    }
    if (op == TAC_VOP_GET) {
        u32 n = 16 / s;
        ld(ctx, RDX, static_cast<u32>(in->a.value));
        emit_alu_rr(cb, 0x31, RAX, RAX);
        if (in->b.kind == TAC_OPND_IMM) {
            if (in->b.value >= 0 && static_cast<u64>(in->b.value) < n)
                emit_load_pow2(cb, RAX, RDX, static_cast<i32>(in->b.value * s), s);
        } else {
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
    load_vec(ctx, in->a, 0);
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
    } else {  // min_lanes, max_lanes
        movdqa(cb, 5, 0);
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
    if (op == TAC_VOP_SET) {
        u32 n = 16 / s;
        ld(ctx, RDX, in->dst);
        if (in->a.kind == TAC_OPND_IMM) {
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < n) {
                ld(ctx, RCX, static_cast<u32>(in->b.value));
                emit_store_pow2(cb, RDX, static_cast<i32>(in->a.value * s), RCX, s);
            }
            return;
        }
        ld(ctx, RAX, static_cast<u32>(in->a.value));
        emit8(cb, 0x48), emit8(cb, 0x83), emit8(cb, 0xF8), emit8(cb, n);  // cmp rax,n
        u32 skip = x_jcc32(cb, CC_AE);
        emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, 0x14);  // lea rdx,[rdx+rax*s]
        emit8(cb, (s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3) << 6 | (RAX << 3) | RDX);
        ld(ctx, RCX, static_cast<u32>(in->b.value));
        emit_store_pow2(cb, RDX, 0, RCX, s);
        patch_rel32(cb, skip, cb->code_len);
        return;
    }
    // One instruction on vectors in XMM registers works in the
    // destination's register where that does not overwrite operand B first.
    u32 one = one_instr_op(op, s);
    u32 ah = in->a.kind == TAC_OPND_REG ? x_vec_xmm(ctx, static_cast<u32>(in->a.value)) : 255;
    u32 dh = x_vec_xmm(ctx, in->dst);
    if (op == TAC_VOP_COPY) {  // straight between a register and memory
        u32 w = dh != 255 ? dh : ah != 255 ? ah : 4;
        load_vec(ctx, in->a, w);
        if (w != dh) store_vec(ctx, in->dst, w);
        return;
    }
    if (one && in->b.kind == TAC_OPND_REG) {
        u32 bh = x_vec_xmm(ctx, static_cast<u32>(in->b.value));
        u32 w = dh != 255 && (bh != dh || ah == dh) ? dh : 4;
        if (bh == 255) load_vec(ctx, in->b, 5);
        load_vec(ctx, in->a, w);
        sse(cb, one, w, bh != 255 ? bh : 5);
        if (w != dh) store_vec(ctx, in->dst, w);
        return;
    }
    if (op == TAC_VOP_SPLAT) {
        if (in->a.kind == TAC_OPND_REG) ld(ctx, RCX, static_cast<u32>(in->a.value));
        else emit_mov_imm(cb, RCX, static_cast<u64>(in->a.value));
        if (s == 8) {
            emit_mov_xmm_gpr(cb, 0, RCX, false);
            sse(cb, 0x6C, 0, 0);
            movdqa(cb, 4, 0);
        } else {
            emit_mov_xmm_gpr(cb, 0, RCX, true);
            if (s == 1) sse(cb, 0x60, 0, 0);
            if (s <= 2) sse(cb, 0x61, 0, 0);
            pshufd(cb, 4, 0, 0);
        }
    } else {
        load_vec(ctx, in->a, 4);
        bool shift = op == TAC_VOP_SHL || op == TAC_VOP_SHR;
        if (shift) {
            if (in->b.kind == TAC_OPND_REG) ld(ctx, RCX, static_cast<u32>(in->b.value));
            else emit_mov_imm(cb, RCX, static_cast<u64>(in->b.value));
            emit_mov_xmm_gpr(cb, 2, RCX, false);
        } else if (in->b.kind == TAC_OPND_REG) {
            load_vec(ctx, in->b, 5);
        }
        switch (op) {
        case TAC_VOP_MUL:
            if (s == 2) {
                sse(cb, 0xD5, 4, 5);
            } else if (s == 1) {
                // Even bytes from the 16-bit products, odd ones from the
                // products of the high bytes.
                movdqa(cb, 0, 4);
                sse(cb, 0xD5, 0, 5);
                sse(cb, 0x75, 1, 1);
                pshift(cb, 0x71, 2, 1, 8);
                sse(cb, 0xDB, 0, 1);
                movdqa(cb, 2, 4);
                pshift(cb, 0x71, 2, 2, 8);
                movdqa(cb, 3, 5);
                pshift(cb, 0x71, 2, 3, 8);
                sse(cb, 0xD5, 2, 3);
                pshift(cb, 0x71, 6, 2, 8);
                movdqa(cb, 4, 0);
                sse(cb, 0xEB, 4, 2);
            } else if (s == 8) {
                // lo(a) * lo(b) + ((hi(a) * lo(b) + lo(a) * hi(b)) << 32).
                movdqa(cb, 0, 4);
                sse(cb, 0xF4, 0, 5);
                movdqa(cb, 1, 4);
                pshift(cb, 0x73, 2, 1, 32);
                sse(cb, 0xF4, 1, 5);
                movdqa(cb, 2, 5);
                pshift(cb, 0x73, 2, 2, 32);
                sse(cb, 0xF4, 2, 4);
                sse(cb, 0xD4, 1, 2);
                pshift(cb, 0x73, 6, 1, 32);
                sse(cb, 0xD4, 0, 1);
                movdqa(cb, 4, 0);
            } else {
                movdqa(cb, 2, 4);
                sse(cb, 0xF4, 4, 5);
                pshift(cb, 0x73, 2, 2, 32);
                movdqa(cb, 3, 5);
                pshift(cb, 0x73, 2, 3, 32);
                sse(cb, 0xF4, 2, 3);
                pshufd(cb, 4, 4, 8);
                pshufd(cb, 2, 2, 8);
                sse(cb, 0x62, 4, 2);
            }
            break;
        case TAC_VOP_NOT: sse(cb, 0x76, 2, 2), sse(cb, 0xEF, 4, 2); break;
        case TAC_VOP_NEG:
            sse(cb, 0xEF, 2, 2);
            sse(cb, by_size(s, 0xF8, 0xF9, 0xFA, 0xFB), 2, 4);
            movdqa(cb, 4, 2);
            break;
        case TAC_VOP_SHL: case TAC_VOP_SHR:
            if (s == 1 && op == TAC_VOP_SHR && sig) x_vec_sra8(cb);
            else if (s == 1) x_vec_shift8(cb, op == TAC_VOP_SHL);
            else if (s == 8 && op == TAC_VOP_SHR && sig) x_vec_sra64(cb);
            else if (op == TAC_VOP_SHL) sse(cb, by_size(s, 0xF1, 0xF1, 0xF2, 0xF3), 4, 2);
            else if (sig) sse(cb, s == 2 ? 0xE1 : 0xE2, 4, 2);
            else sse(cb, by_size(s, 0xD1, 0xD1, 0xD2, 0xD3), 4, 2);
            break;
        case TAC_VOP_EQ:
            if (s == 8) sse(cb, 0x76, 4, 5), pshufd(cb, 2, 4, 0xB1), sse(cb, 0xDB, 4, 2);
            else sse(cb, by_size(s, 0x74, 0x75, 0x76, 0x76), 4, 5);
            break;
        case TAC_VOP_LT: case TAC_VOP_GT: {
            bool lt = op == TAC_VOP_LT;
            if (s == 8) {
                vec_cmp64(cb, lt, !sig);
                break;
            }
            u32 first = lt ? 5 : 4, second = lt ? 4 : 5;
            movdqa(cb, 2, first);
            if (!sig) {
                sign_bits(cb, s);
                sse(cb, 0xEF, 2, 3);
                sse(cb, 0xEF, 3, second);
                second = 3;
            }
            sse(cb, by_size(s, 0x64, 0x65, 0x66, 0x66), 2, second);
            movdqa(cb, 4, 2);
            break;
        }
        case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: {
            bool hi = op == TAC_VOP_WIDEN_HI;
            u32 u = hi ? by_size(s, 0x68, 0x69, 0x6A, 0x6D) : by_size(s, 0x60, 0x61, 0x62, 0x6C);
            if (!sig) {
                sse(cb, 0xEF, 2, 2);
                sse(cb, u, 4, 2);
            } else if (s <= 2) {
                sse(cb, u, 4, 4);
                pshift(cb, s == 1 ? 0x71 : 0x72, 4, 4, s == 1 ? 8 : 16);
            } else {
                movdqa(cb, 2, 4);
                pshift(cb, 0x72, 4, 2, 31);
                sse(cb, u, 4, 2);
            }
            break;
        }
        case TAC_VOP_NARROW:
            if (sig) {
                sse(cb, s == 2 ? 0x63 : 0x6B, 4, 5);
            } else if (s == 2) {
                sse(cb, 0x76, 3, 3), pshift(cb, 0x71, 2, 3, 8);
                for (u32 k = 0; k < 2; k++) {
                    u32 x = k ? 5 : 4, r = k ? 2 : 1;
                    movdqa(cb, 0, x), sse(cb, 0xD9, 0, 3), movdqa(cb, r, x), sse(cb, 0xF9, r, 0);
                }
                sse(cb, 0x67, 1, 2);
                movdqa(cb, 4, 1);
            } else {
                sign_bits(cb, 4);
                sse(cb, 0x76, 1, 1), pshift(cb, 0x72, 2, 1, 16), sse(cb, 0xEB, 1, 3);
                for (u32 k = 0; k < 2; k++) {
                    u32 x = k ? 5 : 4, r = k ? 2 : 0;
                    movdqa(cb, r, x), sse(cb, 0xEF, r, 3), sse(cb, 0x66, r, 1), sse(cb, 0xEB, r, x);
                    pshift(cb, 0x72, 6, r, 16), pshift(cb, 0x72, 4, r, 16);
                }
                sse(cb, 0x6B, 0, 2);
                movdqa(cb, 4, 0);
            }
            break;
        case TAC_VOP_NARROW_US:
            if (s == 2) {
                sse(cb, 0x67, 4, 5);
            } else {
                sse(cb, 0x76, 3, 3), pshift(cb, 0x72, 6, 3, 31), pshift(cb, 0x72, 2, 3, 16);
                movdqa(cb, 0, 4), movdqa(cb, 2, 4), pshift(cb, 0x72, 4, 2, 31), sse(cb, 0xDF, 2, 0), sse(cb, 0xFA, 2, 3);
                movdqa(cb, 0, 2);
                movdqa(cb, 1, 5), movdqa(cb, 2, 5), pshift(cb, 0x72, 4, 2, 31), sse(cb, 0xDF, 2, 1), sse(cb, 0xFA, 2, 3);
                sse(cb, 0x6B, 0, 2);
                sse(cb, 0x76, 3, 3), pshift(cb, 0x71, 6, 3, 15);
                sse(cb, 0xEF, 0, 3);
                movdqa(cb, 4, 0);
            }
            break;
        case TAC_VOP_MIN: case TAC_VOP_MAX: x_vec_minmax(cb, op == TAC_VOP_MAX, s, sig, 4, 4, 5); break;
        case TAC_VOP_AES_ENC: pi_map(cb, 0x38, 0xDC, 4, 5, -1); break;
        case TAC_VOP_AES_ENC_LAST: pi_map(cb, 0x38, 0xDD, 4, 5, -1); break;
        case TAC_VOP_AES_DEC: pi_map(cb, 0x38, 0xDE, 4, 5, -1); break;
        case TAC_VOP_AES_DEC_LAST: pi_map(cb, 0x38, 0xDF, 4, 5, -1); break;
        case TAC_VOP_AES_IMC: pi_map(cb, 0x38, 0xDB, 4, 4, -1); break;
        case TAC_VOP_AES_KEYGEN:
            pi_map(cb, 0x3A, 0xDF, 4, 4, in->b.kind == TAC_OPND_IMM ? static_cast<i32>(in->b.value & 0xFF) : 0);
            break;
        case TAC_VOP_CLMUL_LO: pi_map(cb, 0x3A, 0x44, 4, 5, 0x00); break;
        case TAC_VOP_CLMUL_HI: pi_map(cb, 0x3A, 0x44, 4, 5, 0x11); break;
        case TAC_VOP_AVG: sse(cb, s == 1 ? 0xE0 : 0xE3, 4, 5); break;
        case TAC_VOP_ADD_SAT: sse(cb, sig ? (s == 1 ? 0xEC : 0xED) : (s == 1 ? 0xDC : 0xDD), 4, 5); break;
        case TAC_VOP_SUB_SAT: sse(cb, sig ? (s == 1 ? 0xE8 : 0xE9) : (s == 1 ? 0xD8 : 0xD9), 4, 5); break;
        case TAC_VOP_MUL_HI: sse(cb, sig ? 0xE5 : 0xE4, 4, 5); break;
        case TAC_VOP_MADD: sse(cb, 0xF5, 4, 5); break;
        case TAC_VOP_EVEN: case TAC_VOP_ODD: {
            bool odd = op == TAC_VOP_ODD;
            movdqa(cb, 0, 4), movdqa(cb, 1, 5);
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
            movdqa(cb, 4, 0);
            break;
        }
        default:  // one instruction; copy and unknown operations: A itself
            if (one) sse(cb, one, 4, 5);
            break;
        }
    }
    store_vec(ctx, in->dst, 4);
}
