// Vector operations: a vector value is the address of its 16 bytes. Operand
// A is loaded into v16, B into v17, the result is built in v16 (v18 and v19
// are scratch) and stored at the address the destination holds. Each
// operation gives the lanes the virtual machine gives: shift counts at or
// beyond the lane width clear the lane (or fill it with its sign), the AES
// rounds are the x86 ones, and lane indexes chosen at run time are bounded
// (`set` past the end changes nothing, `get` gives 0). Multiplying 8-byte
// lanes and their minimum and maximum, which have no A64 vector form, go
// through the general registers.
#include "a64.h"

static u32 lane_size(u32 lane) { return codegen_lane_bytes(lane); }

static u32 log2_of(u32 s) { return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3; }


// v<q> = the 16 bytes operand o points at; zero when o is no register.
static void load_vec(A64GenContext *ctx, const TacOperand &o, u32 q) {
    if (o.kind != TAC_OPND_REG) {
        a64_movi0(ctx->code, q);
        return;
    }
    ld(ctx, 0, static_cast<u32>(o.value));
    emit32(ctx->code, 0x3dc00000 | q);  // ldr q, [x0]
}

// x0 extended by the lane type.
static void extend_lane(A64Code *c, u32 lane) {
    if (lane == RK_BOOL) lane = RK_U8;
    if (lane != RK_I64 && lane != RK_U64) a64_normalize(c, 0, lane);
}

// Lane 0 of v<n> into x0 (zero-extended), for lane size s.
static void umov0(A64Code *c, u32 n, u32 s) {
    static const u32 k_imm5[4] = {1, 2, 4, 8};
    emit32(c, (s == 8 ? 0x4e003c00u : 0x0e003c00u) | k_imm5[log2_of(s)] << 16 | n << 5);
}

// x0 = the address of lane `index` of the vector at x2 when the index is in
// range; jumps past the access (stored into *skip, or none) when it is not.
static bool lane_address(A64GenContext *ctx, const TacOperand &index, u32 s, u32 *skip) {
    A64Code *c = ctx->code;
    u32 n = 16 / s;
    *skip = TAC_NONE;
    if (index.kind == TAC_OPND_IMM) {
        if (index.value < 0 || static_cast<u64>(index.value) >= n) return false;
        emit_addsub_imm(c, false, 0, 2, static_cast<u32>(index.value * s));
        return true;
    }
    ld_opnd(ctx, 1, index);
    emit32(c, 0xf100001f | 1u << 5 | n << 10);  // cmp x1, #n
    *skip = c->len;
    emit32(c, 0x54000000 | A64_HS);
    emit32(c, 0x8b010040 | log2_of(s) << 10);  // add x0, x2, x1, lsl #log2(s)
    return true;
}

static void emit_vec_get(A64GenContext *ctx, const TacInstr *in, u32 op, u32 lane, u32 s, bool sig) {
    A64Code *c = ctx->code;
    u32 sz = log2_of(s);
    if (op == TAC_VOP_GET) {
        static const u32 k_load[4] = {0x39400000, 0x79400000, 0xb9400000, 0xf9400000};
        ld_opnd(ctx, 2, in->a);
        u32 skip;
        bool any = lane_address(ctx, in->b, s, &skip);
        if (any) emit32(c, k_load[sz]);  // ldr[bh] w0 / x0, [x0]
        if (skip != TAC_NONE) {
            u32 over = emit_b(c, 0);
            a_land(c, skip);
            emit_mov_imm(c, 0, 0);
            a_land(c, over);
        } else if (!any) {
            emit_mov_imm(c, 0, 0);
        }
        extend_lane(c, lane);
        st(ctx, in->dst, 0);
        return;
    }
    load_vec(ctx, in->a, 16);
    if (op == TAC_VOP_ANY) {
        emit32(c, 0x6e30aa12);  // umaxv b18, v16.16b
        umov0(c, 18, 1);
        emit32(c, 0xeb1f001f);  // cmp x0, xzr
        emit_cset(c, 0, A64_NE);
    } else if (op == TAC_VOP_ALL) {
        emit32(c, 0x4e209a12 | sz << 22);  // cmeq v18.T, v16.T, #0
        emit32(c, 0x6e30aa52);            // umaxv b18, v18.16b
        umov0(c, 18, 1);
        emit32(c, 0xeb1f001f);
        emit_cset(c, 0, A64_EQ);
    } else if (op == TAC_VOP_MIN_LANES || op == TAC_VOP_MAX_LANES) {
        bool max = op == TAC_VOP_MAX_LANES;
        if (s == 8) {
            emit32(c, 0x4e083e00);  // umov x0, v16.d[0]
            emit32(c, 0x4e183e01);  // umov x1, v16.d[1]
            emit_cmp_reg(c, 0, 1);
            u32 cond = max ? (sig ? A64_GT : A64_HI) : (sig ? A64_LT : A64_LO);
            emit_csel(c, 0, 0, 1, cond);
        } else {
            emit32(c, (max ? 0x4e30aa00u : 0x4e31aa00u) | (sig ? 0 : 1u << 29) | sz << 22 | 18);  // [su]{min,max}v
            umov0(c, 18, s);
            extend_lane(c, lane);
        }
    } else {
        a_refuse(ctx, "a vector lane query has no arm64 form");
        return;
    }
    st(ctx, in->dst, 0);
}

// v16 = the lane-wise product of v16 and v17 in 8-byte lanes.
static void mul64(A64Code *c) {
    for (u32 k = 0; k < 2; k++) {
        emit32(c, 0x4e083e00 | k << 20);  // umov x0, v16.d[k]
        emit32(c, 0x4e083e21 | k << 20);  // umov x1, v17.d[k]
        emit_mul_reg(c);
        emit32(c, 0x4e081c10 | k << 20);  // ins v16.d[k], x0
    }
}

void a_emit_vec(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    u32 op = tac_vec_extra_op(in->extra), lane = tac_vec_extra_lane(in->extra);
    u32 s = lane_size(lane), sz = log2_of(s);
    bool sig = lane >= RK_I8 && lane <= RK_I64;
    if (in->op == TAC_VEC_GET) return emit_vec_get(ctx, in, op, lane, s, sig);
    if (in->dst == TAC_NONE) return;
    if (op == TAC_VOP_SET) {
        static const u32 k_store[4] = {0x39000003, 0x79000003, 0xb9000003, 0xf9000003};  // str x3 forms at [x0]
        ld(ctx, 2, in->dst);
        u32 skip;
        if (lane_address(ctx, in->a, s, &skip)) {
            ld_opnd(ctx, 3, in->b);
            emit32(c, k_store[sz]);
        }
        if (skip != TAC_NONE) a_land(c, skip);
        return;
    }
    if (op == TAC_VOP_SPLAT) {
        ld_opnd(ctx, 1, in->a);
        a64_dup(c, 16, s);
    } else {
        load_vec(ctx, in->a, 16);
        bool shift = op == TAC_VOP_SHL || op == TAC_VOP_SHR;
        if (!shift) load_vec(ctx, in->b, 17);
        u32 un = sig ? 0 : 1u << 29;  // the unsigned form of a signed/unsigned pair
        switch (op) {
        case TAC_VOP_ADD: a64_v3(c, 0x4e208400, sz, 16, 16, 17); break;
        case TAC_VOP_SUB: a64_v3(c, 0x6e208400, sz, 16, 16, 17); break;
        case TAC_VOP_MUL:
            if (s == 8) mul64(c);
            else a64_v3(c, 0x4e209c00, sz, 16, 16, 17);
            break;
        case TAC_VOP_AND: a64_v3(c, 0x4e201c00, 0, 16, 16, 17); break;
        case TAC_VOP_OR: a64_v3(c, 0x4ea01c00, 0, 16, 16, 17); break;
        case TAC_VOP_XOR: a64_v3(c, 0x6e201c00, 0, 16, 16, 17); break;
        case TAC_VOP_NOT: a64_v2(c, 0x6e205800, 0, 16, 16); break;
        case TAC_VOP_NEG: a64_v2(c, 0x6e20b800, sz, 16, 16); break;
        case TAC_VOP_SHL: case TAC_VOP_SHR: {
            // The count, clamped to the lane width, negated for a right shift.
            u32 bits = 8 * s;
            ld_opnd(ctx, 1, in->b);
            emit_mov_imm(c, 2, bits);
            emit_cmp_reg(c, 1, 2);
            emit_csel(c, 1, 1, 2, A64_LO);
            if (op == TAC_VOP_SHR) emit_neg(c, 1, 1);
            a64_dup(c, 18, s);
            bool arith = op == TAC_VOP_SHR && sig;
            a64_v3(c, arith ? 0x4e204400 : 0x6e204400, sz, 16, 16, 18);  // sshl / ushl
            break;
        }
        case TAC_VOP_EQ: a64_v3(c, 0x6e208c00, sz, 16, 16, 17); break;
        case TAC_VOP_LT: a64_v3(c, sig ? 0x4e203400 : 0x6e203400, sz, 16, 17, 16); break;
        case TAC_VOP_GT: a64_v3(c, sig ? 0x4e203400 : 0x6e203400, sz, 16, 16, 17); break;
        case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: {
            if (s == 8) break;
            static const u32 k_immh[3] = {0x80000, 0x100000, 0x200000};
            u32 hi = op == TAC_VOP_WIDEN_HI ? 1u << 30 : 0;
            emit32(c, 0x0f00a400 | un | hi | k_immh[sz] | 16u << 5 | 16);  // [su]shll{2} v16, v16, #0
            break;
        }
        case TAC_VOP_NARROW: case TAC_VOP_NARROW_US: {
            if (s == 1) break;
            bool us = op == TAC_VOP_NARROW_US;
            u32 lo = us ? 0x2e212800 : sig ? 0x0e214800 : 0x2e214800;
            a64_v2(c, lo, sz - 1, 19, 16);
            a64_v2(c, lo | 1u << 30, sz - 1, 19, 17);
            a64_vmov(c, 16, 19);
            break;
        }
        case TAC_VOP_MIN: a64_v3(c, 0x4e206c00 | un, sz, 16, 16, 17); break;
        case TAC_VOP_MAX: a64_v3(c, 0x4e206400 | un, sz, 16, 16, 17); break;
        case TAC_VOP_AVG: a64_v3(c, 0x6e201400, sz, 16, 16, 17); break;
        case TAC_VOP_ADD_SAT: a64_v3(c, 0x4e200c00 | un, sz, 16, 16, 17); break;
        case TAC_VOP_SUB_SAT: a64_v3(c, 0x4e202c00 | un, sz, 16, 16, 17); break;
        case TAC_VOP_MUL_HI:
            if (s == 8) break;
            a64_v3(c, 0x0e20c000 | un, sz, 18, 16, 17);  // [su]mull v18, v16, v17
            a64_v3(c, 0x4e20c000 | un, sz, 19, 16, 17);  // [su]mull2 v19, v16, v17
            a64_v3(c, 0x4e005800, sz, 16, 18, 19);      // uzp2: the high halves
            break;
        case TAC_VOP_MADD:
            a64_v3(c, 0x0e20c000, 1, 18, 16, 17);  // smull v18.4s, v16.4h, v17.4h
            a64_v3(c, 0x4e20c000, 1, 19, 16, 17);  // smull2 v19.4s, v16.8h, v17.8h
            a64_v3(c, 0x4e20bc00, 2, 16, 18, 19);  // addp v16.4s, v18.4s, v19.4s
            break;
        case TAC_VOP_ZIP_LO: a64_v3(c, 0x4e003800, sz, 16, 16, 17); break;
        case TAC_VOP_ZIP_HI: a64_v3(c, 0x4e007800, sz, 16, 16, 17); break;
        case TAC_VOP_EVEN: a64_v3(c, 0x4e001800, sz, 16, 16, 17); break;
        case TAC_VOP_ODD: a64_v3(c, 0x4e005800, sz, 16, 16, 17); break;
        case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI:
            emit32(c, (op == TAC_VOP_CLMUL_HI ? 0x4ee0e013u : 0x0ee0e013u) | 17u << 16 | 16u << 5);  // pmull{2} v19.1q
            a64_vmov(c, 16, 19);
            break;
        case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST: case TAC_VOP_AES_DEC: case TAC_VOP_AES_DEC_LAST: {
            // The x86 round: the A64 round applies its key first, so it runs
            // with a zero key and the round key is added after.
            bool dec = op == TAC_VOP_AES_DEC || op == TAC_VOP_AES_DEC_LAST;
            a64_movi0(c, 18);
            a64_vmov(c, 19, 16);
            emit32(c, dec ? 0x4e285a53 : 0x4e284a53);  // aesd / aese v19, v18
            if (op == TAC_VOP_AES_ENC) emit32(c, 0x4e286a73);  // aesmc v19.16b, v19.16b
            if (op == TAC_VOP_AES_DEC) emit32(c, 0x4e287a73);  // aesimc v19.16b, v19.16b
            a64_v3(c, 0x6e201c00, 0, 16, 19, 17);             // eor v16, v19, v17
            break;
        }
        case TAC_VOP_AES_IMC: emit32(c, 0x4e287800 | 16u << 5 | 16); break;
        case TAC_VOP_AES_KEYGEN: {
            u64 rcon = in->b.kind == TAC_OPND_IMM ? static_cast<u64>(in->b.value) & 0xFF : 0;
            a64_movi0(c, 18);
            a64_vmov(c, 19, 16);
            emit32(c, 0x4e284a53);  // aese v19.16b, v18.16b: SubBytes of ShiftRows
            // Undo ShiftRows and pick SubWord(X1), RotWord(SubWord(X1)), SubWord(X3), RotWord(SubWord(X3)).
            emit_mov_imm(c, 1, 0x040b0e010b0e0104ull);
            emit_mov_imm(c, 2, 0x0c0306090306090cull);
            emit32(c, 0x9e670032);  // fmov d18, x1
            emit32(c, 0x4e181c52);  // ins v18.d[1], x2
            emit32(c, 0x4e120273);  // tbl v19.16b, {v19.16b}, v18.16b
            emit_mov_imm(c, 1, rcon << 32);
            a64_dup(c, 18, 8);
            a64_v3(c, 0x6e201c00, 0, 16, 19, 18);  // eor v16, v19, v18
            break;
        }
        default: break;  // copy: A itself
        }
    }
    ld(ctx, 0, in->dst);
    emit32(c, 0x3d800000 | 16);  // str q16, [x0]
}
