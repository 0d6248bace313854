// Vector operations. A vector value is the 16 bytes an alloca of 16 gave:
// on the optimising path it may live in v20-v31 (vreg_vq), otherwise the
// value is the address of its bytes. Operand A comes from its home or is
// loaded into v16, B from its home or into v17; the result is built in the
// destination's home, or in v16 and stored at the address the destination
// holds; v18 and v19 are scratch. Besides the operands' homes only x0-x2,
// x9 and x17 are touched and nothing is called, so the planned path keeps
// any value in any register across a vector operation. Each operation gives
// the lanes the virtual machine gives: shift counts at or beyond the lane
// width clear the lane (or fill it with its sign), the AES rounds are the
// x86 ones, and lane indexes chosen at run time are bounded (`set` past the
// end changes nothing, `get` gives 0). What has no A64 vector form for
// 8-byte lanes (multiply, minimum, maximum, average, high half) goes lane
// by lane through the general registers.
#include "a64.h"

static u32 log2_of(u32 s) { return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3; }

// Value v's vector home, 255 none.
static u32 vq_of(const A64GenContext *ctx, u32 v) {
    return ctx->vreg_vq && ctx->homes_on && v < ctx->vreg_count ? ctx->vreg_vq[v] : 255;
}

static u32 vq_opnd(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG ? vq_of(ctx, static_cast<u32>(o.value)) : 255;
}

// A general register holding operand o: its home, else `scratch` after a
// load (an immediate is made there).
static u32 gpr(A64GenContext *ctx, const TacOperand &o, u32 scratch) {
    if (o.kind == TAC_OPND_REG && ctx->homes_on && static_cast<u64>(o.value) < ctx->vreg_count) {
        u32 v = static_cast<u32>(o.value);
        if (!ctx->vreg_is_const[v] && a_fp_home(ctx, v) == 255 && ctx->vreg_reg[v] != 255) return ctx->vreg_reg[v];
    }
    ld_opnd(ctx, scratch, o);
    return scratch;
}

static u32 gpr_v(A64GenContext *ctx, u32 v, u32 scratch) {
    return gpr(ctx, TacOperand{static_cast<i64>(v), TAC_OPND_REG}, scratch);
}

// Where a scalar result is made: the destination's general home, else x0.
static u32 dst_gpr(const A64GenContext *ctx, u32 v) {
    if (!ctx->homes_on || v >= ctx->vreg_count || ctx->vreg_is_const[v] || a_fp_home(ctx, v) != 255) return 0;
    return ctx->vreg_reg[v] != 255 ? ctx->vreg_reg[v] : 0;
}

static void finish(A64GenContext *ctx, u32 v, u32 d) {
    if (d == 0 || dst_gpr(ctx, v) != d) st(ctx, v, d);
}

// The operand's value when known while compiling: an immediate, or on the
// optimising path a constant register.
static bool known(const A64GenContext *ctx, const TacOperand &o, u64 *k) {
    if (o.kind == TAC_OPND_IMM) return *k = static_cast<u64>(o.value), true;
    if (o.kind == TAC_OPND_REG && ctx->homes_on && static_cast<u64>(o.value) < ctx->vreg_count &&
        ctx->vreg_is_const[o.value])
        return *k = static_cast<u64>(ctx->vreg_const[o.value]), true;
    return false;
}

u32 a_vec_in(A64GenContext *ctx, const TacOperand &o, u32 q) {
    if (o.kind != TAC_OPND_REG) {
        a64_movi0(ctx->code, q);
        return q;
    }
    u32 h = vq_opnd(ctx, o);
    if (h != 255) return h;
    emit32(ctx->code, 0x3dc00000 | gpr(ctx, o, 0) << 5 | q);  // ldr q, [x]
    return q;
}

bool a_vec_alloca(A64GenContext *ctx, const TacInstr *in, bool no_zero) {
    u32 h = in->dst < ctx->fn->reg_count ? vq_of(ctx, in->dst) : 255;
    if (h == 255) return false;
    if (!no_zero) a64_movi0(ctx->code, h);
    return true;
}

// The bytes of vector value v at an address in x<base>: its own address,
// or for a vector in a register the spill slot, which then holds it.
static u32 vec_bytes(A64GenContext *ctx, u32 v, u32 h) {
    if (h == 255) return gpr_v(ctx, v, 2);
    a_frame_addr(ctx, 2, ctx->vec_spill);
    emit32(ctx->code, 0x3d800040 | h);  // str q<h>, [x2]
    return 2;
}

// Lane 0 of v<n> into x<d> (zero-extended), for lane size s.
static void umov0(A64Code *c, u32 d, u32 n, u32 s) {
    static const u32 k_imm5[4] = {1, 2, 4, 8};
    emit32(c, (s == 8 ? 0x4e003c00u : 0x0e003c00u) | k_imm5[log2_of(s)] << 16 | n << 5 | d);
}

// imm5 of lane i of size s (smov, umov, ins, dup).
static u32 imm5_of(u32 i, u32 s) { return (i << (log2_of(s) + 1) | s) << 16; }

// One access of lane `index` of the bytes at x<base> with data register
// t: `word` is the unsigned-offset load or store; a run-time index uses the
// register-offset form and is bounded first, *skip then being the branch
// taken when it is out of range (TAC_NONE for a known index). False when a
// known index is out of range: nothing is emitted.
static bool lane_access(A64GenContext *ctx, const TacOperand &index, u32 s, u32 base, u32 word, u32 t, u32 *skip) {
    A64Code *c = ctx->code;
    u32 n = 16 / s;
    u64 k;
    *skip = TAC_NONE;
    if (known(ctx, index, &k)) {
        if (k >= n) return false;
        emit32(c, word | static_cast<u32>(k) << 10 | base << 5 | t);
        return true;
    }
    u32 x = gpr(ctx, index, 1);
    emit32(c, 0xf100001f | x << 5 | n << 10);  // cmp x, #n
    *skip = c->len;
    emit32(c, 0x54000000 | A64_HS);
    emit32(c, (word & 0xF8C00000) | 0x206800 | x << 16 | (s > 1 ? 1u << 12 : 0) | base << 5 | t);  // [xbase, x, lsl #log2(s)]
    return true;
}

static void emit_vec_get(A64GenContext *ctx, const TacInstr *in, u32 op, u32 s, bool sig) {
    A64Code *c = ctx->code;
    u32 sz = log2_of(s), d = dst_gpr(ctx, in->dst);
    if (op == TAC_VOP_GET) {
        u32 h = vq_opnd(ctx, tac_a(in));
        u64 k;
        if (h != 255 && known(ctx, tac_b(in), &k)) {
            // smov sign-extends a signed lane, umov zero-extends.
            if (k >= 16 / s) emit_mov_imm(c, d, 0);
            else emit32(c, (sig && s < 8 ? 0x4e002c00u : s == 8 ? 0x4e003c00u : 0x0e003c00u) |
                               imm5_of(static_cast<u32>(k), s) | h << 5 | d);
            return finish(ctx, in->dst, d);
        }
        // The load extends the lane by its kind: ldrsb/ldrsh/ldrsw for
        // signed lanes, ldrb/ldrh/ldr w for the others.
        static const u32 k_load[4] = {0x39400000, 0x79400000, 0xb9400000, 0xf9400000};
        static const u32 k_loads[4] = {0x39800000, 0x79800000, 0xb9800000, 0xf9400000};
        u32 base = h != 255 ? vec_bytes(ctx, static_cast<u32>(in->a.value), h) : gpr(ctx, tac_a(in), 2);
        u32 skip;
        bool any = lane_access(ctx, tac_b(in), s, base, (sig ? k_loads : k_load)[sz], d, &skip);
        if (skip != TAC_NONE) {
            u32 over = emit_b(c, 0);
            a_land(c, skip);
            emit_mov_imm(c, d, 0);
            a_land(c, over);
        } else if (!any) {
            emit_mov_imm(c, d, 0);
        }
        return finish(ctx, in->dst, d);
    }
    u32 n = a_vec_in(ctx, tac_a(in), 16);
    if (op == TAC_VOP_ANY) {
        emit32(c, 0x6e30a812 | n << 5);  // umaxv b18, v<n>.16b
        umov0(c, 0, 18, 1);
        emit32(c, 0xeb1f001f);  // cmp x0, xzr
        emit_cset(c, d, A64_NE);
    } else if (op == TAC_VOP_ALL) {
        emit32(c, 0x4e209812 | sz << 22 | n << 5);  // cmeq v18.T, v<n>.T, #0
        emit32(c, 0x6e30aa52);                     // umaxv b18, v18.16b
        umov0(c, 0, 18, 1);
        emit32(c, 0xeb1f001f);
        emit_cset(c, d, A64_EQ);
    } else if (op == TAC_VOP_MIN_LANES || op == TAC_VOP_MAX_LANES) {
        bool max = op == TAC_VOP_MAX_LANES;
        if (s == 8) {
            emit32(c, 0x4e083c00 | n << 5);      // umov x0, v<n>.d[0]
            emit32(c, 0x4e183c01 | n << 5);      // umov x1, v<n>.d[1]
            emit_cmp_reg(c, 0, 1);
            u32 cond = max ? (sig ? A64_GT : A64_HI) : (sig ? A64_LT : A64_LO);
            emit_csel(c, d, 0, 1, cond);
        } else {
            emit32(c, (max ? 0x4e30a800u : 0x4e31a800u) | (sig ? 0 : 1u << 29) | sz << 22 | n << 5 | 18);  // [su]{min,max}v
            if (sig) emit32(c, 0x4e002c00 | imm5_of(0, s) | 18u << 5 | d);  // smov x<d>, v18.T[0]
            else umov0(c, d, 18, s);
        }
    } else {
        a_refuse(ctx, "a vector lane query has no arm64 form");
        return;
    }
    finish(ctx, in->dst, d);
}

static void mul_body(A64Code *c, u32) { emit_mul_reg(c); }

// High half of the 64-bit product, as the machine takes it: bits 16 up.
static void mul_hi_body(A64Code *c, u32 sig) {
    emit_mul_reg(c);
    emit32(c, sig ? 0x9350fc00 : 0xd350fc00);  // asr / lsr x0, x0, #16
}

// Rounding average without overflow: (x >> 1) + (y >> 1) + ((x | y) & 1).
static void avg_body(A64Code *c, u32) {
    emit32(c, 0xaa010009);  // orr x9, x0, x1
    emit32(c, 0x92400129);  // and x9, x9, #1
    emit32(c, 0xd341fc00);  // lsr x0, x0, #1
    emit32(c, 0x8b410400);  // add x0, x0, x1, lsr #1
    emit32(c, 0x8b090000);  // add x0, x0, x9
}

// Lower and upper 8-byte lane of the result: lane 0 computed into x2 and
// lane 1 into x0, then both put into v<r>.
static void per_lane64(A64Code *c, u32 r, u32 n, u32 m, void (*body)(A64Code *, u32), u32 arg) {
    emit32(c, 0x4e083c00 | n << 5);  // umov x0, v<n>.d[0]
    emit32(c, 0x4e083c01 | m << 5);  // umov x1, v<m>.d[0]
    body(c, arg);
    emit32(c, 0xaa0003e2);           // mov x2, x0
    emit32(c, 0x4e183c00 | n << 5);  // umov x0, v<n>.d[1]
    emit32(c, 0x4e183c01 | m << 5);  // umov x1, v<m>.d[1]
    body(c, arg);
    emit32(c, 0x4e081c40 | r);  // ins v<r>.d[0], x2
    emit32(c, 0x4e181c00 | r);  // ins v<r>.d[1], x0
}

// Shift by a count known while compiling: the immediate forms.
static void shift_k(A64Code *c, bool left, bool sig, u32 s, u32 r, u32 n, u64 k) {
    u32 bits = 8 * s;
    if (left && k >= bits) return a64_movi0(c, r);
    u32 t = static_cast<u32>(k < bits ? k : bits);
    if (t == 0) return a64_vmov(c, r, n);
    if (left) emit32(c, 0x4f005400 | (bits + t) << 16 | n << 5 | r);  // shl
    else emit32(c, 0x4f000400 | (sig ? 0 : 1u << 29) | (2 * bits - t) << 16 | n << 5 | r);  // sshr / ushr
}

// Operations whose operand B is a second vector.
static bool b_is_vector(u32 op) {
    switch (op) {
    case TAC_VOP_ADD: case TAC_VOP_SUB: case TAC_VOP_MUL: case TAC_VOP_AND: case TAC_VOP_OR: case TAC_VOP_XOR:
    case TAC_VOP_EQ: case TAC_VOP_LT: case TAC_VOP_GT: case TAC_VOP_NARROW: case TAC_VOP_NARROW_US:
    case TAC_VOP_MIN: case TAC_VOP_MAX: case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST: case TAC_VOP_AES_DEC:
    case TAC_VOP_AES_DEC_LAST: case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI: case TAC_VOP_AVG:
    case TAC_VOP_ADD_SAT: case TAC_VOP_SUB_SAT: case TAC_VOP_MUL_HI: case TAC_VOP_MADD: case TAC_VOP_ZIP_LO:
    case TAC_VOP_ZIP_HI: case TAC_VOP_EVEN: case TAC_VOP_ODD:
        return true;
    default:
        return false;
    }
}

bool a_vec_b_is_vector(u32 op) { return b_is_vector(op); }

static void emit_set(A64GenContext *ctx, const TacInstr *in, u32 s) {
    static const u32 k_store[4] = {0x39000000, 0x79000000, 0xb9000000, 0xf9000000};
    A64Code *c = ctx->code;
    u32 h = vq_of(ctx, in->dst);
    u64 k;
    if (h != 255 && known(ctx, tac_a(in), &k)) {
        if (k >= 16 / s) return;
        u32 x = gpr(ctx, tac_b(in), 1);
        emit32(c, 0x4e001c00 | imm5_of(static_cast<u32>(k), s) | x << 5 | h);  // ins v<h>.T[k], x
        return;
    }
    // The value first: the index may be in x1 and the base in x2.
    u32 x = gpr(ctx, tac_b(in), 9), base = vec_bytes(ctx, in->dst, h), skip;
    lane_access(ctx, tac_a(in), s, base, k_store[log2_of(s)], x, &skip);
    if (skip != TAC_NONE) a_land(c, skip);
    if (h != 255) emit32(c, 0x3dc00040 | h);  // ldr q<h>, [x2]: the spill slot back
}

void a_emit_vec(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    u32 op = tac_vec_extra_op(in->extra), lane = tac_vec_extra_lane(in->extra);
    u32 s = codegen_lane_bytes(lane), sz = log2_of(s);
    bool sig = lane >= RK_I8 && lane <= RK_I64;
    if (in->op == TAC_VEC_GET) return emit_vec_get(ctx, in, op, s, sig);
    if (in->dst == TAC_NONE) return;
    if (op == TAC_VOP_SET) return emit_set(ctx, in, s);
    u32 hd = vq_of(ctx, in->dst), r = hd != 255 ? hd : 16, out = r;
    u32 un = sig ? 0 : 1u << 29;  // the unsigned form of a signed/unsigned pair
    if (op == TAC_VOP_SPLAT) {
        u32 x = gpr(ctx, tac_a(in), 1);
        emit32(c, 0x4e000c00 | imm5_of(0, s) | x << 5 | r);  // dup v<r>.T, x
    } else if (op == TAC_VOP_COPY || !(op >= TAC_VOP_ADD && op <= TAC_VOP_ODD)) {
        // A copy into a home loads straight into it, one out of a home
        // stores straight from it; an unknown operation gives operand A.
        u32 n = a_vec_in(ctx, tac_a(in), r);
        if (hd != 255) a64_vmov(c, r, n);
        else out = n;
    } else {
        u32 n = a_vec_in(ctx, tac_a(in), 16), m = b_is_vector(op) ? a_vec_in(ctx, tac_b(in), 17) : 17;
        switch (op) {
        case TAC_VOP_ADD: a64_v3(c, 0x4e208400, sz, r, n, m); break;
        case TAC_VOP_SUB: a64_v3(c, 0x6e208400, sz, r, n, m); break;
        case TAC_VOP_MUL:
            if (s == 8) per_lane64(c, r, n, m, mul_body, 0);
            else a64_v3(c, 0x4e209c00, sz, r, n, m);
            break;
        case TAC_VOP_AND: a64_v3(c, 0x4e201c00, 0, r, n, m); break;
        case TAC_VOP_OR: a64_v3(c, 0x4ea01c00, 0, r, n, m); break;
        case TAC_VOP_XOR: a64_v3(c, 0x6e201c00, 0, r, n, m); break;
        case TAC_VOP_NOT: a64_v2(c, 0x6e205800, 0, r, n); break;
        case TAC_VOP_NEG: a64_v2(c, 0x6e20b800, sz, r, n); break;
        case TAC_VOP_SHL: case TAC_VOP_SHR: {
            u64 k;
            bool left = op == TAC_VOP_SHL;
            if (ctx->homes_on && known(ctx, tac_b(in), &k)) {
                shift_k(c, left, sig, s, r, n, k);
                break;
            }
            // The count, clamped to the lane width, negated for a right shift.
            u32 x = gpr(ctx, tac_b(in), 1);
            emit_mov_imm(c, 2, 8 * s);
            emit_cmp_reg(c, x, 2);
            emit_csel(c, 1, x, 2, A64_LO);
            if (!left) emit_neg(c, 1, 1);
            a64_dup(c, 18, s);
            a64_v3(c, !left && sig ? 0x4e204400 : 0x6e204400, sz, r, n, 18);  // sshl / ushl
            break;
        }
        case TAC_VOP_EQ: a64_v3(c, 0x6e208c00, sz, r, n, m); break;
        case TAC_VOP_LT: a64_v3(c, sig ? 0x4e203400 : 0x6e203400, sz, r, m, n); break;
        case TAC_VOP_GT: a64_v3(c, sig ? 0x4e203400 : 0x6e203400, sz, r, n, m); break;
        case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: {
            if (s == 8) {
                a64_movi0(c, r);  // no lane twice as wide as 8 bytes
                break;
            }
            static const u32 k_immh[3] = {0x80000, 0x100000, 0x200000};
            u32 hi = op == TAC_VOP_WIDEN_HI ? 1u << 30 : 0;
            emit32(c, 0x0f00a400 | un | hi | k_immh[sz] | n << 5 | r);  // [su]shll{2} v<r>, v<n>, #0
            break;
        }
        case TAC_VOP_NARROW: case TAC_VOP_NARROW_US: {
            if (s == 1) {
                a64_movi0(c, r);  // no lane narrower than a byte
                break;
            }
            // The low half from A, then the high half from B: built in v19
            // when the result's register is B's.
            bool us = op == TAC_VOP_NARROW_US;
            u32 lo = us ? 0x2e212800 : sig ? 0x0e214800 : 0x2e214800, t = r == m ? 19 : r;
            a64_v2(c, lo, sz - 1, t, n);
            a64_v2(c, lo | 1u << 30, sz - 1, t, m);
            a64_vmov(c, r, t);
            break;
        }
        case TAC_VOP_MIN: case TAC_VOP_MAX:
            if (s == 8) {
                // No 8-byte minimum: a mask of the lanes where A wins, then a select.
                bool max = op == TAC_VOP_MAX;
                a64_v3(c, sig ? 0x4e203400 : 0x6e203400, 3, 18, max ? n : m, max ? m : n);  // cmgt / cmhi
                a64_v3(c, 0x6e601c00, 0, 18, n, m);                                         // bsl v18, n, m
                a64_vmov(c, r, 18);
            } else {
                a64_v3(c, (op == TAC_VOP_MIN ? 0x4e206c00 : 0x4e206400) | un, sz, r, n, m);
            }
            break;
        case TAC_VOP_AVG:
            if (s == 8) per_lane64(c, r, n, m, avg_body, 0);
            else a64_v3(c, 0x6e201400, sz, r, n, m);
            break;
        case TAC_VOP_ADD_SAT: a64_v3(c, 0x4e200c00 | un, sz, r, n, m); break;
        case TAC_VOP_SUB_SAT: a64_v3(c, 0x4e202c00 | un, sz, r, n, m); break;
        case TAC_VOP_MUL_HI:
            if (s == 8) {
                per_lane64(c, r, n, m, mul_hi_body, sig);
                break;
            }
            a64_v3(c, 0x0e20c000 | un, sz, 18, n, m);  // [su]mull v18, n, m
            a64_v3(c, 0x4e20c000 | un, sz, 19, n, m);  // [su]mull2 v19, n, m
            a64_v3(c, 0x4e005800, sz, r, 18, 19);      // uzp2: the high halves
            break;
        case TAC_VOP_MADD:
            a64_v3(c, 0x0e20c000, 1, 18, n, m);  // smull v18.4s, n.4h, m.4h
            a64_v3(c, 0x4e20c000, 1, 19, n, m);  // smull2 v19.4s, n.8h, m.8h
            a64_v3(c, 0x4e20bc00, 2, r, 18, 19); // addp v<r>.4s, v18.4s, v19.4s
            break;
        case TAC_VOP_ZIP_LO: a64_v3(c, 0x4e003800, sz, r, n, m); break;
        case TAC_VOP_ZIP_HI: a64_v3(c, 0x4e007800, sz, r, n, m); break;
        case TAC_VOP_EVEN: a64_v3(c, 0x4e001800, sz, r, n, m); break;
        case TAC_VOP_ODD: a64_v3(c, 0x4e005800, sz, r, n, m); break;
        case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI:
            emit32(c, (op == TAC_VOP_CLMUL_HI ? 0x4ee0e013u : 0x0ee0e013u) | m << 16 | n << 5);  // pmull{2} v19.1q
            a64_vmov(c, r, 19);
            break;
        case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST: case TAC_VOP_AES_DEC: case TAC_VOP_AES_DEC_LAST: {
            // The x86 round: the A64 round applies its key first, so it runs
            // with a zero key and the round key is added after.
            bool dec = op == TAC_VOP_AES_DEC || op == TAC_VOP_AES_DEC_LAST;
            a64_movi0(c, 18);
            a64_vmov(c, 19, n);
            emit32(c, dec ? 0x4e285a53 : 0x4e284a53);  // aesd / aese v19, v18
            if (op == TAC_VOP_AES_ENC) emit32(c, 0x4e286a73);  // aesmc v19.16b, v19.16b
            if (op == TAC_VOP_AES_DEC) emit32(c, 0x4e287a73);  // aesimc v19.16b, v19.16b
            a64_v3(c, 0x6e201c00, 0, r, 19, m);               // eor v<r>, v19, v<m>
            break;
        }
        case TAC_VOP_AES_IMC: emit32(c, 0x4e287800 | n << 5 | r); break;
        case TAC_VOP_AES_KEYGEN: {
            u64 rcon = in->b_kind == TAC_OPND_IMM ? static_cast<u64>(in->b.value) & 0xFF : 0;
            a64_movi0(c, 18);
            a64_vmov(c, 19, n);
            emit32(c, 0x4e284a53);  // aese v19.16b, v18.16b: SubBytes of ShiftRows
            // Undo ShiftRows and pick SubWord(X1), RotWord(SubWord(X1)), SubWord(X3), RotWord(SubWord(X3)).
            emit_mov_imm(c, 1, 0x040b0e010b0e0104ull);
            emit_mov_imm(c, 2, 0x0c0306090306090cull);
            emit32(c, 0x9e670032);  // fmov d18, x1
            emit32(c, 0x4e181c52);  // ins v18.d[1], x2
            emit32(c, 0x4e120273);  // tbl v19.16b, {v19.16b}, v18.16b
            emit_mov_imm(c, 1, rcon << 32);
            a64_dup(c, 18, 8);
            a64_v3(c, 0x6e201c00, 0, r, 19, 18);  // eor v<r>, v19, v18
            break;
        }
        default: a64_vmov(c, r, n); break;
        }
    }
    if (hd == 255) emit32(c, 0x3d800000 | gpr_v(ctx, in->dst, 0) << 5 | out);  // str q, [x]
}
