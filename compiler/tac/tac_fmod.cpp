// Float remainder expansion (see tac_fmod.h). The remainder of the
// magnitudes is found by subtracting Y * 2^k for falling k, each subtraction
// exact since it happens only when D <= R < 2D; the sign of the dividend is
// applied at the end.
#include "tac_fmod.h"

#include <cstring>
#include <initializer_list>

#include "tac_emit.h"


// The block is named by index and looked up on each append, so callers hold no pointer into
// f->blocks while new blocks are being created.
static void emit(TacFn *f, u32 block, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SourcePos pos) {
    tac_emit(&f->blocks[block], op, dst, a, b, extra, pos);
}

// Bit pattern of `v` in the width of `kind`, for the integer constant that fills a float register.
// For f32 the value is narrowed first and its 32 bits are zero-extended: 0.5 gives 0x3F000000, and
// as f64 0x3FE0000000000000.
static i64 float_bits(u32 kind, double v) {
    if (kind == RK_F32) {
        float x = static_cast<float>(v);
        u32 b;
        memcpy(&b, &x, 4);
        return static_cast<i64>(b);
    }
    i64 b;
    memcpy(&b, &v, 8);
    return b;
}

u32 fmod_const(TacFn *f, u32 block, u32 kind, double value, SourcePos pos) {
    u32 r = tac_new_reg(f, kind);
    emit(f, block, TAC_CONST_INT, r, tac_imm(float_bits(kind, value)), k_tac_none, 0, pos);
    return r;
}

u32 fmod_cmp(TacFn *f, u32 block, u32 op, u32 a, u32 b, SourcePos pos) {
    u32 r = tac_new_reg(f, RK_BOOL);
    emit(f, block, op, r, tac_reg(a), tac_reg(b), 0, pos);
    return r;
}

u32 fmod_op(TacFn *f, u32 block, u32 kind, u32 op, u32 a, u32 b, SourcePos pos) {
    u32 r = tac_new_reg(f, kind);
    emit(f, block, op, r, tac_reg(a), tac_reg(b), 0, pos);
    return r;
}

u32 fmod_load(TacFn *f, u32 block, u32 kind, u32 local, SourcePos pos) {
    u32 r = tac_new_reg(f, kind);
    emit(f, block, TAC_LOAD, r, tac_imm(local), k_tac_none, 0, pos);
    return r;
}

// Kind of register r; a number beyond the registers is looked up among the
// locals, one beyond both counts as i64.
static u32 kind_of(const TacFn *f, u32 r) {
    if (r < f->reg_count) return f->reg_kinds && r < f->reg_kind_cap ? f->reg_kinds[r] : 0;
    if (r < f->local_count) return f->local_kinds && r < f->local_kind_cap ? f->local_kinds[r] : 0;
    return RK_I64;
}

// Both operands must be registers, since only a register has a recorded kind to look up; one float
// side is enough.
static bool is_float_mod(const TacFn *f, const TacInstr &in) {
    if (in.op != TAC_MOD || in.a_kind != TAC_OPND_REG || in.b_kind != TAC_OPND_REG) return false;
    u32 ka = kind_of(f, static_cast<u32>(in.a.value)), kb = kind_of(f, static_cast<u32>(in.b.value));
    return ka == RK_F32 || ka == RK_F64 || kb == RK_F32 || kb == RK_F64;
}

// Indexes into the table of new blocks, BLOCKS being their number. NX to PY take the magnitudes,
// FX to RX settle the special operands, GROW and DBL scale the divisor up, SUB, TAKE and HALF
// subtract on the way down, and DONE to POS give the sign.
enum { J, NX, PX, AY, NY, PY, FX, FY, IY, NAN_, RX, GROW, DBL, SUB, TAKE, HALF, DONE, ZERO, SIGN, NEG, POS, BLOCKS };

// R and Y hold the magnitudes, D the scaled divisor and Q the result; they are locals because
// loops and merging paths store to them from several places. For 7 mod 2, D grows from 2 to 4 (8
// would pass 7), R falls to 3, D halves to 2, R falls to 1, D halves to 1, which is below Y, and
// the result is 1. For -7 the same steps end in -1.
void expand_float_mod(TacFn *f, u32 block, u32 instr, u32 K) {
    if (!f || block >= f->block_count || instr >= f->blocks[block].instr_count) return;
    const TacInstr mod = f->blocks[block].instrs[instr];
    SourcePos p = mod.pos;
    u32 x = static_cast<u32>(mod.a.value), y = static_cast<u32>(mod.b.value), z = mod.dst;
    u32 R = tac_fn_add_local(f), Y = tac_fn_add_local(f), D = tac_fn_add_local(f), Q = tac_fn_add_local(f);
    for (u32 l : {R, Y, D, Q}) tac_fn_set_local_type(f, l, K);
    u32 b[BLOCKS];
    for (u32 i = 0; i < BLOCKS; i++) {
        TacBlock *nb = tac_block_create(f);
        if (!nb->arena) return;  // exhaustion: the arena's flag tells the caller
        b[i] = tac_block_index(f, nb);
    }
    // J: the result, then everything that followed the mod.
    emit(f, b[J], TAC_LOAD, z, tac_imm(Q), k_tac_none, 0, p);
    TacBlock *src = &f->blocks[block];
    for (u32 i = instr + 1; i < src->instr_count; i++) {
        TacInstr moved = f->blocks[block].instrs[i];
        tac_block_emit(&f->blocks[b[J]], &moved);
    }
    // Cuts off the mod and the tail that J now holds, so that the code appended from here on ends
    // in its own branch. This must follow the copy loop, which reads up to the old count.
    f->blocks[block].instr_count = instr;

    auto br = [&](u32 from, u32 cond, u32 then_b, u32 else_b) {
        emit(f, from, TAC_BRANCH, TAC_NONE, tac_reg(cond), tac_imm(then_b), else_b, p);
    };
    auto jump = [&](u32 from, u32 to) { emit(f, from, TAC_JUMP, TAC_NONE, tac_imm(to), k_tac_none, 0, p); };
    auto store = [&](u32 at, u32 local, u32 value) { emit(f, at, TAC_STORE, TAC_NONE, tac_imm(local), tac_reg(value), 0, p); };
    auto load = [&](u32 at, u32 local) { return fmod_load(f, at, K, local, p); };

    // The three constants go into the entry block, which every path to the new blocks passes, so
    // all of them can read these registers.
    u32 c0 = fmod_const(f, block, K, 0.0, p);
    u32 ch = fmod_const(f, block, K, 0.5, p);
    u32 ci = fmod_const(f, block, K, __builtin_inf(), p);
    br(block, fmod_cmp(f, block, TAC_CMP_LT, x, c0, p), b[NX], b[PX]);

    store(b[NX], R, fmod_op(f, b[NX], K, TAC_SUB, c0, x, p));
    jump(b[NX], b[AY]);
    store(b[PX], R, x);
    jump(b[PX], b[AY]);

    br(b[AY], fmod_cmp(f, b[AY], TAC_CMP_LT, y, c0, p), b[NY], b[PY]);
    store(b[NY], Y, fmod_op(f, b[NY], K, TAC_SUB, c0, y, p));
    jump(b[NY], b[FX]);
    store(b[PY], Y, y);
    jump(b[PY], b[FX]);

    // Phrased so that NaN fails the test: an infinite or NaN dividend goes to NAN_. The next test
    // does the same for a zero or NaN divisor.
    br(b[FX], fmod_cmp(f, b[FX], TAC_CMP_LT, load(b[FX], R), ci, p), b[FY], b[NAN_]);
    br(b[FY], fmod_cmp(f, b[FY], TAC_CMP_GT, load(b[FY], Y), c0, p), b[IY], b[NAN_]);

    u32 v = load(b[IY], Y);
    store(b[IY], D, v);
    // With an infinite divisor a finite x is its own remainder. It must not reach the loops: half
    // of infinity is still infinity, so HALF would go back to SUB forever.
    br(b[IY], fmod_cmp(f, b[IY], TAC_CMP_LT, v, ci, p), b[GROW], b[RX]);

    store(b[NAN_], Q, fmod_op(f, b[NAN_], K, TAC_DIV, c0, c0, p));
    jump(b[NAN_], b[J]);
    store(b[RX], Q, x);
    jump(b[RX], b[J]);

    u32 d = load(b[GROW], D);
    u32 d2 = fmod_op(f, b[GROW], K, TAC_ADD, d, d, p);
    u32 r_grow = load(b[GROW], R);
    // If the doubling overflows, d2 is infinite and not <= the finite R, so growth still ends.
    // Leaving for SUB means R < 2D, which is why one subtraction for each size of D is enough.
    br(b[GROW], fmod_cmp(f, b[GROW], TAC_CMP_LE, d2, r_grow, p), b[DBL], b[SUB]);
    store(b[DBL], D, d2);
    jump(b[DBL], b[GROW]);

    u32 r_sub = load(b[SUB], R);
    u32 d_sub = load(b[SUB], D);
    br(b[SUB], fmod_cmp(f, b[SUB], TAC_CMP_GE, r_sub, d_sub, p), b[TAKE], b[HALF]);
    u32 r_take = load(b[TAKE], R);
    u32 d_take = load(b[TAKE], D);
    store(b[TAKE], R, fmod_op(f, b[TAKE], K, TAC_SUB, r_take, d_take, p));
    jump(b[TAKE], b[HALF]);

    u32 d_half = load(b[HALF], D);
    u32 h = fmod_op(f, b[HALF], K, TAC_MUL, d_half, ch, p);
    store(b[HALF], D, h);
    u32 y_half = load(b[HALF], Y);
    // Halving retraces the doublings, so D comes back to Y itself, is tried once there, and the
    // next half is below Y. For the smallest subnormal Y the half rounds to zero, which also ends
    // the loop.
    br(b[HALF], fmod_cmp(f, b[HALF], TAC_CMP_GE, h, y_half, p), b[SUB], b[DONE]);

    br(b[DONE], fmod_cmp(f, b[DONE], TAC_CMP_GT, load(b[DONE], R), c0, p), b[SIGN], b[ZERO]);
    // x is finite here, so x * 0 is a zero with the sign of the dividend: -6 mod 3 gives -0.0.
    store(b[ZERO], Q, fmod_op(f, b[ZERO], K, TAC_MUL, x, c0, p));
    jump(b[ZERO], b[J]);
    br(b[SIGN], fmod_cmp(f, b[SIGN], TAC_CMP_LT, x, c0, p), b[NEG], b[POS]);
    u32 r_neg = load(b[NEG], R);
    store(b[NEG], Q, fmod_op(f, b[NEG], K, TAC_SUB, c0, r_neg, p));
    jump(b[NEG], b[J]);
    store(b[POS], Q, load(b[POS], R));
    jump(b[POS], b[J]);
}

void tac_expand_float_mod(TacModule *m) {
    if (!m) return;
    for (u32 fi = 0; fi < m->fn_count; fi++) {
        TacFn *f = &m->fns[fi];
        for (u32 bi = 0; bi < f->block_count; bi++) {
            // An expansion leaves this block ending before the mod, hence the break. The tail sits
            // in a join block at a higher index, and block_count is read again each round, so a
            // further mod in the tail is met there.
            for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
                const TacInstr &in = f->blocks[bi].instrs[i];
                if (!is_float_mod(f, in)) continue;
                u32 k = kind_of(f, static_cast<u32>(in.a.value)) == RK_F32 ? RK_F32 : RK_F64;
                u32 before = f->block_count;
                expand_float_mod(f, bi, i, k);
                if (f->block_count == before) return;  // exhaustion: nothing more can be added
                break;
            }
        }
    }
}
