// The planned selector: a block's entries emitted along its plan, with the
// operands read from their homes. Integer arithmetic works on the homes in
// place, a fused compare feeds its branch's jump directly, memory accesses
// address through the base's register, and jumps to the block laid out next
// are left out. Everything else goes to the stack-slot selector, whose ld and
// st read and write the same homes; the plan has put the values such an
// instruction touches in registers its code never writes.
#include <cstdint>

#include "../../tac/tac_util.h"
#include "x64.h"

static bool is_float_kind(u32 k) { return k == RK_F32 || k == RK_F64; }

static bool needs_norm(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

static u32 opnd_kind(const X64Context *ctx, TacOperand o) {
    return o.kind == TAC_OPND_REG ? x_reg_kind(ctx, static_cast<u32>(o.value)) : RK_I64;
}

static u32 opnd_home(const X64Context *ctx, TacOperand o) {
    return o.kind == TAC_OPND_REG ? x_home(ctx, static_cast<u32>(o.value)) : 255;
}

static void ld_opnd(X64Context *ctx, u32 reg, TacOperand o) {
    if (o.kind == TAC_OPND_REG) ld(ctx, reg, static_cast<u32>(o.value));
    else emit_mov_imm(ctx->code, reg, static_cast<u64>(o.kind == TAC_OPND_IMM ? o.value : 0));
}

// The register an operand is in: its home, else `scratch` after loading it.
static u32 opnd_in(X64Context *ctx, TacOperand o, u32 scratch) {
    u32 h = opnd_home(ctx, o);
    if (h != 255) return h;
    ld_opnd(ctx, scratch, o);
    return scratch;
}

// The address of operand o's stack slot when that is where o lives (a
// register with no register, XMM or constant home), so that an instruction
// may read it straight from memory.
static bool xa_slot(const X64Context *ctx, TacOperand o, X64Address *a) {
    if (o.kind != TAC_OPND_REG || o.value < 0 || !ctx->homes_on) return false;
    u32 v = static_cast<u32>(o.value);
    i64 c;
    if (v >= ctx->value_count || x_const(ctx, v, &c) || x_home(ctx, v) != 255 || x_xmm(ctx, v) != 255 ||
        x_vec_xmm(ctx, v) != 255)
        return false;
    *a = X64Address{RBP, -1, 1, var_slot(ctx, v)};
    return true;
}

// The operand's value when it is known at compile time: an immediate or a
// constant register.
static bool opnd_const(const X64Context *ctx, TacOperand o, i64 *c) {
    if (o.kind == TAC_OPND_IMM) {
        *c = o.value;
        return true;
    }
    return o.kind == TAC_OPND_REG && x_const(ctx, static_cast<u32>(o.value), c);
}

// Whether operand o already holds its value extended by its own kind (the
// plan's value_extended), so extending it again changes nothing.
static bool opnd_extended(const X64Context *ctx, TacOperand o) {
    i64 c;
    if (opnd_const(ctx, o, &c)) return x_norm_const(c, opnd_kind(ctx, o)) == c;
    return o.kind == TAC_OPND_REG && ctx->homes_on && ctx->value_extended && static_cast<u64>(o.value) < ctx->value_count &&
           ctx->value_extended[o.value];
}

// Whether every read of value v needs only its low 32 bits.
static bool low32(const X64Context *ctx, u32 v) {
    return ctx->homes_on && ctx->value_low32 && v < ctx->value_count && ctx->value_low32[v];
}

// Extends register r, holding operand o, by o's kind unless it already is.
static void norm_opnd(X64Context *ctx, u32 r, TacOperand o) {
    if (!opnd_extended(ctx, o)) emit_normalize_int_reg(ctx->code, r, opnd_kind(ctx, o));
}

static bool fits32(i64 c) { return c >= INT32_MIN && c <= INT32_MAX; }

static bool fits8(i64 c) { return c >= -128 && c <= 127; }

i64 x_norm_const(i64 c, u32 k) {
    switch (k) {
    case RK_I8: return static_cast<i8>(c);
    case RK_I16: return static_cast<i16>(c);
    case RK_I32: return static_cast<i32>(c);
    case RK_U8: return static_cast<u8>(c);
    case RK_U16: return static_cast<u16>(c);
    case RK_U32: return static_cast<u32>(c);
    default: return c;
    }
}

// op r64, imm: 83 /digit ib or 81 /digit id.
static void alu_imm(CodegenResult *cb, u32 digit, u32 reg, i64 c) {
    static const u8 k_83 = 0x83, k_81 = 0x81;
    xr(cb, true, fits8(c) ? &k_83 : &k_81, 1, digit, reg);
    if (fits8(c)) emit8(cb, static_cast<u32>(c) & 0xFF);
    else emit32(cb, static_cast<u32>(c));
}

static void goto_block(X64Context *ctx, u32 target, u32 next) {
    target = x_thread(ctx->plan, target);
    if (target != next) x_jmp_block(ctx, target);
}

// The moves of an edge where it leaves its block, unless its target
// performs them at its own start.
static void source_moves(X64Context *ctx, const CodegenPlan *plan, u32 edge) {
    if (x_edge_moves_at_source(plan, edge)) x_edge_moves(ctx, plan, edge);
}

// An unconditional transfer along an edge: its moves, then the jump.
static void goto_edge(X64Context *ctx, u32 edge, u32 target, u32 next) {
    source_moves(ctx, ctx->plan, edge);
    goto_block(ctx, target, next);
}

// Whether block t, a loop header laid out below its latch, is short and
// plain enough to be emitted once more in place of a jump to it: at most
// eight entries the planned selector takes whole before a branch it takes.
static bool header_copies(const X64Context *ctx, const CodegenPlan *plan, u32 t) {
    if (ctx->fn->constant_time || !plan->rotated || t >= plan->block_count || !plan->rotated[t] ||
        x_start_edge(plan, t) != TAC_NONE)
        return false;
    u32 before = 0;
    for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++) {
        const PlanInstr *e = &plan->instrs[k];
        if (e->dead) continue;
        if (e->instr.op == TAC_BRANCH) return e->fast || e->fused_compare;
        if (!e->fast || e->address_folded || e->emitted_elsewhere || ++before > 8) return false;
    }
    return false;
}

// A jump along edge `edge` to block `target`: the edge's moves, then the
// jump, or a copy of a rotated loop header in its place, so that entering
// the loop tests its condition here and falls into the body.
static void x_goto(X64Context *ctx, u32 edge, u32 target, u32 next) {
    const CodegenPlan *plan = ctx->plan;
    source_moves(ctx, plan, edge);
    u32 t = x_thread(plan, target);
    if (t == next) return;
    if (!header_copies(ctx, plan, t)) {
        x_jmp_block(ctx, t);
        return;
    }
    u32 from = ctx->current_block;
    ctx->current_block = t;
    if (plan->split_count) x_enter_block(ctx, plan, t);
    x_emit_block(ctx, plan, t, next);
    ctx->current_block = from;
    if (plan->split_count) x_enter_block(ctx, plan, from);
}

void x_enter_block(X64Context *ctx, const CodegenPlan *plan, u32 b) {
    const u8 *h = plan->split_home + static_cast<size_t>(b) * plan->split_count;
    for (u32 k = 0; k < plan->split_count; k++) ctx->value_gpr[plan->split_values[k]] = h[k];
}

void x_edge_moves(X64Context *ctx, const CodegenPlan *plan, u32 edge) {
    if (!x_edge_has_moves(plan, edge)) return;
    CodegenResult *cb = ctx->code;
    u32 lo = plan->edge_moves_start[edge], hi = plan->edge_moves_start[edge + 1];
    // Stores first: a register loaded below may be one stored here.
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] != 255 && plan->move_dst[m] == 255)
            emit_store_slot(cb, plan->move_src[m], var_slot(ctx, plan->move_value[m]));
    u8 dst[16] = {}, src[16] = {};
    u32 n = 0;
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] != 255 && plan->move_dst[m] != 255 && n < 16) dst[n] = plan->move_dst[m], src[n++] = plan->move_src[m];
    x_parallel_move(cb, dst, src, n);
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] == 255 && plan->move_dst[m] != 255)
            emit_load_slot(cb, plan->move_dst[m], var_slot(ctx, plan->move_value[m]));
}

// The home changes before entry k: stores, then the register moves as one
// parallel move, then loads, as on an edge; every value of a group takes
// its new home, the group's data moves once.
static void x_steps(X64Context *ctx, const CodegenPlan *plan, u32 k) {
    u32 lo = plan->step_start[k], hi = plan->step_start[k + 1];
    if (lo == hi) return;
    CodegenResult *cb = ctx->code;
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] != 255 && plan->step_dst[s] == 255)
            emit_store_slot(cb, plan->step_src[s], var_slot(ctx, plan->step_value[s]));
    u8 dst[16] = {}, src[16] = {};
    u32 n = 0;
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] != 255 && plan->step_dst[s] != 255 && n < 16)
            dst[n] = plan->step_dst[s], src[n++] = plan->step_src[s];
    x_parallel_move(cb, dst, src, n);
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] == 255 && plan->step_dst[s] != 255)
            emit_load_slot(cb, plan->step_dst[s], var_slot(ctx, plan->step_value[s]));
    for (u32 s = lo; s < hi; s++) ctx->value_gpr[plan->step_value[s]] = plan->step_dst[s];
}

// A commutative operation whose destination register d already holds B
// takes A instead (the copy in *swapped): nothing then needs a scratch.
static const TacInstr *b_first(const X64Context *ctx, const TacInstr *in, u32 d, TacInstr *swapped) {
    if (d == 255 || d != opnd_home(ctx, tac_b(in)) || in->op == TAC_SUB || opnd_home(ctx, tac_a(in)) == d) return in;
    *swapped = *in;
    tac_set_a(swapped, tac_b(in));
    tac_set_b(swapped, tac_a(in));
    return swapped;
}

// add, sub, mul, and, or, xor on integers: into the destination's register
// when it has one that B does not occupy, else through rax. into_rax: the
// result is left in rax alone (the function returns it next).
static void x_alu(X64Context *ctx, const TacInstr *in, bool into_rax) {
    CodegenResult *cb = ctx->code;
    u32 d = into_rax ? RAX : x_home(ctx, in->dst);
    TacInstr swapped;
    in = b_first(ctx, in, d, &swapped);
    u32 hb = opnd_home(ctx, tac_b(in));
    i64 c = 0;
    bool kc = opnd_const(ctx, tac_b(in), &c) && fits32(c);
    // Three operands: lea f, [ra + B] when A has a register of its own.
    u32 ra = opnd_home(ctx, tac_a(in));
    if (d != 255 && ra != 255 && ra != d && (in->op == TAC_ADD || (in->op == TAC_SUB && kc && c != INT32_MIN))) {
        static const u8 k_lea = 0x8D;
        X64Address a = {ra, -1, 1, 0};
        if (kc) a.disp = static_cast<i32>(in->op == TAC_SUB ? -c : c);
        else a.index = static_cast<i32>(opnd_in(ctx, tac_b(in), RCX));
        xm(cb, false, true, false, &k_lea, 1, d, &a);
        return;
    }
    u32 g = d != 255 && d != hb ? d : RAX;
    ld_opnd(ctx, g, tac_a(in));
    if (kc) {
        if (in->op == TAC_MUL && c == 1) {
            // A times 1 is A.
        } else if (in->op == TAC_MUL && c > 1 && (c & (c - 1)) == 0) {
            u32 k = 0;
            while ((1ll << k) != c) k++;
            emit_shift_imm(cb, g, true, k);
        } else if (in->op == TAC_MUL) {
            static const u8 k_6b = 0x6B, k_69 = 0x69;
            xr(cb, true, fits8(c) ? &k_6b : &k_69, 1, g, g);
            if (fits8(c)) emit8(cb, static_cast<u32>(c) & 0xFF);
            else emit32(cb, static_cast<u32>(c));
        } else {
            u32 digit = in->op == TAC_ADD ? 0 : in->op == TAC_OR ? 1 : in->op == TAC_AND ? 4 : in->op == TAC_SUB ? 5 : 6;
            alu_imm(cb, digit, g, c);
        }
        if (g == RAX && !into_rax) st(ctx, in->dst, RAX);
        return;
    }
    static const u8 k_imul[2] = {0x0F, 0xAF};
    X64Address m;
    if (xa_slot(ctx, tac_b(in), &m)) {  // op g, [B's slot]
        u8 op = in->op == TAC_ADD ? 0x03 : in->op == TAC_SUB ? 0x2B : in->op == TAC_AND ? 0x23 : in->op == TAC_OR ? 0x0B : 0x33;
        if (in->op == TAC_MUL) xm(cb, false, true, false, k_imul, 2, g, &m);
        else xm(cb, false, true, false, &op, 1, g, &m);
        if (g == RAX && !into_rax) st(ctx, in->dst, RAX);
        return;
    }
    u32 sb = opnd_in(ctx, tac_b(in), RCX);
    switch (in->op) {
    case TAC_ADD: emit_alu_rr(cb, 0x01, g, sb); break;
    case TAC_SUB: emit_alu_rr(cb, 0x29, g, sb); break;
    case TAC_MUL: xr(cb, true, k_imul, 2, g, sb); break;
    case TAC_AND: emit_alu_rr(cb, 0x21, g, sb); break;
    case TAC_OR: emit_alu_rr(cb, 0x09, g, sb); break;
    default: emit_alu_rr(cb, 0x31, g, sb); break;
    }
    if (g == RAX && !into_rax) st(ctx, in->dst, RAX);
}

// add, sub, mul, and, or, xor into an i32 whose reads need only its low
// half: the 32-bit forms (no REX.W), with lea for three operands. The
// upper half is left as the instructions leave it.
static bool x_alu32(X64Context *ctx, const TacInstr *in) {
    if (!low32(ctx, in->dst) || x_reg_kind(ctx, in->dst) != RK_I32) return false;
    CodegenResult *cb = ctx->code;
    u32 d = x_home(ctx, in->dst);
    TacInstr swapped;
    in = b_first(ctx, in, d, &swapped);
    u32 hb = opnd_home(ctx, tac_b(in));
    i64 c64 = 0;
    bool kc = opnd_const(ctx, tac_b(in), &c64);
    i32 c = static_cast<i32>(static_cast<u32>(c64));
    u32 ra = opnd_home(ctx, tac_a(in));
    if (d != 255 && ra != 255 && ra != d && (in->op == TAC_ADD || (in->op == TAC_SUB && kc))) {
        static const u8 k_lea = 0x8D;
        X64Address a = {ra, -1, 1, 0};
        if (kc) a.disp = in->op == TAC_SUB ? static_cast<i32>(0u - static_cast<u32>(c)) : c;
        else a.index = static_cast<i32>(opnd_in(ctx, tac_b(in), RCX));
        xm(cb, false, false, false, &k_lea, 1, d, &a);
        return true;
    }
    u32 g = d != 255 && d != hb ? d : RAX;
    ld_opnd(ctx, g, tac_a(in));
    static const u8 k_imul[2] = {0x0F, 0xAF};
    if (kc && in->op == TAC_MUL) {
        if (c != 1) {
            static const u8 k_6b = 0x6B, k_69 = 0x69;
            xr(cb, false, fits8(c) ? &k_6b : &k_69, 1, g, g);
            if (fits8(c)) emit8(cb, static_cast<u32>(c) & 0xFF);
            else emit32(cb, static_cast<u32>(c));
        }
    } else if (kc) {
        static const u8 k_83 = 0x83, k_81 = 0x81;
        u32 digit = in->op == TAC_ADD ? 0 : in->op == TAC_OR ? 1 : in->op == TAC_AND ? 4 : in->op == TAC_SUB ? 5 : 6;
        xr(cb, false, fits8(c) ? &k_83 : &k_81, 1, digit, g);
        if (fits8(c)) emit8(cb, static_cast<u32>(c) & 0xFF);
        else emit32(cb, static_cast<u32>(c));
    } else if (X64Address m; xa_slot(ctx, tac_b(in), &m)) {
        u8 op = in->op == TAC_ADD ? 0x03 : in->op == TAC_SUB ? 0x2B : in->op == TAC_AND ? 0x23 : in->op == TAC_OR ? 0x0B : 0x33;
        if (in->op == TAC_MUL) xm(cb, false, false, false, k_imul, 2, g, &m);
        else xm(cb, false, false, false, &op, 1, g, &m);
    } else {
        u32 sb = opnd_in(ctx, tac_b(in), RCX);
        u8 op = in->op == TAC_ADD ? 0x01 : in->op == TAC_SUB ? 0x29 : in->op == TAC_AND ? 0x21 : in->op == TAC_OR ? 0x09 : 0x31;
        if (in->op == TAC_MUL) xr(cb, false, k_imul, 2, g, sb);
        else xr(cb, false, &op, 1, sb, g);
    }
    if (g != d) st(ctx, in->dst, g);
    return true;
}

// The entry after k in block b is a return of the integer register k
// writes, from an ordinary function: k may compute into rax directly.
static bool returns_next(const X64Context *ctx, const CodegenPlan *plan, u32 b, u32 k) {
    const TacFn *f = ctx->fn;
    if ((f->c_entry && f->cabi_sig) || f->ret_kind == RK_F32 || f->ret_kind == RK_F64 || f->ret_kind == RK_OPTIONAL ||
        f->ret_kind == RK_FALLIBLE)
        return false;
    u32 j = k + 1;
    while (j < plan->block_start[b + 1] && plan->instrs[j].dead) j++;
    if (j >= plan->block_start[b + 1]) return false;
    // Home changes in between may use rax for a cycle of moves.
    if (plan->step_start && plan->step_start[k + 1] != plan->step_start[j + 1]) return false;
    const PlanInstr *r = &plan->instrs[j];
    return !r->emitted_elsewhere && r->instr.op == TAC_RET && r->instr.a_kind == TAC_OPND_REG &&
           r->instr.a.value == static_cast<i64>(plan->instrs[k].instr.dst);
}

// Loads and stores through a pointer or a field: the address is the base's
// register plus the displacement.
// The memory operand of an entry: A's register plus disp, or the folded sum
// of two registers (a constant one becomes the displacement).
X64Address x_addr(X64Context *ctx, const PlanInstr *e, i32 disp) {
    if (!e->address_folded) return X64Address{opnd_in(ctx, tac_a(&e->instr), RAX), -1, 1, disp};
    TacOperand x = {e->addr_base, TAC_OPND_REG}, y = {e->addr_index, TAC_OPND_REG};
    u32 s = e->addr_scale ? e->addr_scale : 1;
    i64 c, d = static_cast<i64>(disp) + e->addr_disp;
    if (x_const(ctx, e->addr_index, &c) && fits32(c) && fits32(d + c * s))
        return X64Address{opnd_in(ctx, x, RAX), -1, 1, static_cast<i32>(d + c * s)};
    if (s == 1 && x_const(ctx, e->addr_base, &c) && fits32(c) && fits32(d + c))
        return X64Address{opnd_in(ctx, y, RAX), -1, 1, static_cast<i32>(d + c)};
    u32 base = opnd_in(ctx, x, RAX);
    if (!fits32(d)) {
        // A displacement that does not fit goes into the base.
        if (base != RAX) emit_mov_reg_reg(ctx->code, RAX, base), base = RAX;
        emit_mov_imm(ctx->code, RCX, static_cast<u64>(d));
        emit_alu_rr(ctx->code, 0x01, RAX, RCX);
        d = 0;
    }
    return X64Address{base, static_cast<i32>(opnd_in(ctx, y, RDX)), s, static_cast<i32>(d)};
}

static void x_load(X64Context *ctx, const PlanInstr *e, u32 w, bool sign, i32 disp, u32 norm) {
    const TacInstr *in = &e->instr;
    X64Address a = x_addr(ctx, e, disp);
    u32 d = x_home(ctx, in->dst), xd = x_xmm(ctx, in->dst);
    static const u8 k_movsd_ld[2] = {0x0F, 0x10};
    if (xd != 255 && w == 8 && !norm) {
        emit8(ctx->code, 0xF2);  // movsd xmm, [a]
        xm(ctx->code, false, false, false, k_movsd_ld, 2, xd, &a);
        return;
    }
    u32 r = d != 255 ? d : RAX;
    static const u8 k_s8[2] = {0x0F, 0xBE}, k_z8[2] = {0x0F, 0xB6}, k_s16[2] = {0x0F, 0xBF}, k_z16[2] = {0x0F, 0xB7};
    static const u8 k_sx32 = 0x63, k_mov = 0x8B;
    CodegenResult *cb = ctx->code;
    switch (w) {
    case 1: xm(cb, false, sign, false, sign ? k_s8 : k_z8, 2, r, &a); break;
    case 2: xm(cb, false, sign, false, sign ? k_s16 : k_z16, 2, r, &a); break;
    case 4: xm(cb, false, sign, false, sign ? &k_sx32 : &k_mov, 1, r, &a); break;
    default: xm(cb, false, true, false, &k_mov, 1, r, &a); break;
    }
    if (norm) emit_normalize_int_reg(cb, r, norm);
    if (r == RAX) st(ctx, in->dst, RAX);
}

static void x_store(X64Context *ctx, const PlanInstr *e, u32 w, i32 disp) {
    const TacInstr *in = &e->instr;
    X64Address a = x_addr(ctx, e, disp);
    CodegenResult *cb = ctx->code;
    i64 c;
    if (opnd_const(ctx, tac_b(in), &c) && (w < 8 || fits32(c))) {
        static const u8 k_c6 = 0xC6, k_c7 = 0xC7;
        xm(cb, w == 2, w == 8, false, w == 1 ? &k_c6 : &k_c7, 1, 0, &a);
        if (w == 1) emit8(cb, static_cast<u32>(c) & 0xFF);
        else if (w == 2) emit8(cb, static_cast<u32>(c) & 0xFF), emit8(cb, (static_cast<u32>(c) >> 8) & 0xFF);
        else emit32(cb, static_cast<u32>(c));
        return;
    }
    u32 xs = in->b_kind == TAC_OPND_REG ? x_xmm(ctx, static_cast<u32>(in->b.value)) : 255;
    if (xs != 255 && w == 8) {
        static const u8 k_movsd_st[2] = {0x0F, 0x11};
        emit8(cb, 0xF2);  // movsd [a], xmm
        xm(cb, false, false, false, k_movsd_st, 2, xs, &a);
        return;
    }
    u32 s = opnd_in(ctx, tac_b(in), RCX);
    static const u8 k_mov = 0x89, k_mov8 = 0x88;
    switch (w) {
    case 1: xm(cb, false, false, true, &k_mov8, 1, s, &a); break;
    case 2: xm(cb, true, false, false, &k_mov, 1, s, &a); break;
    case 4: xm(cb, false, false, false, &k_mov, 1, s, &a); break;
    default: xm(cb, false, true, false, &k_mov, 1, s, &a); break;
    }
}

static u32 width_of(u32 w) { return w == 1 || w == 2 || w == 4 ? w : 8; }

// A value copied between homes (a local's load or store).
static void x_move(X64Context *ctx, u32 d, TacOperand s) {
    if (d == TAC_NONE) return;
    u32 hd = x_home(ctx, d), hs = opnd_home(ctx, s);
    u32 xd = x_xmm(ctx, d), xs = s.kind == TAC_OPND_REG ? x_xmm(ctx, static_cast<u32>(s.value)) : 255;
    if (xd != 255 && xs != 255) {
        if (xd != xs) emit_movapd_xx(ctx->code, xd, xs);
    } else if (hd != 255) ld_opnd(ctx, hd, s);
    else if (hs != 255) st(ctx, d, hs);
    else ld_opnd(ctx, RAX, s), st(ctx, d, RAX);
}

// A float operand in an XMM register: its home, else `scratch` loaded with
// its bits.
static u32 fopnd_in(X64Context *ctx, TacOperand o, u32 scratch) {
    u32 x = o.kind == TAC_OPND_REG ? x_xmm(ctx, static_cast<u32>(o.value)) : 255;
    if (x != 255) return x;
    ld_opnd(ctx, RAX, o);
    emit_mov_xmm_gpr(ctx->code, scratch, RAX, false);
    return scratch;
}

// The result of a float operation computed in xmm `r` into the
// destination's home.
static void fresult(X64Context *ctx, u32 dst, u32 r) {
    u32 xd = x_xmm(ctx, dst);
    if (xd == r) return;
    if (xd != 255) {
        emit_movapd_xx(ctx->code, xd, r);
        return;
    }
    emit_mov_gpr_xmm(ctx->code, RAX, r, false);
    st(ctx, dst, RAX);
}

static bool f32_reg(const X64Context *ctx, TacOperand o) {
    return o.kind == TAC_OPND_REG && x_reg_kind(ctx, static_cast<u32>(o.value)) == RK_F32;
}

// An f32 operand in an XMM register: its home, else `scratch` loaded with
// its low 32 bits.
static u32 f32_in(X64Context *ctx, TacOperand o, u32 scratch) {
    u32 x = x_xmm(ctx, static_cast<u32>(o.value));
    if (x != 255) return x;
    ld_opnd(ctx, RAX, o);
    emit_mov_xmm_gpr(ctx->code, scratch, RAX, true);
    return scratch;
}

// f32 add, sub, mul, div and sqrt on XMM registers. A home may hold bits
// above the low 32 (a value loaded or computed as an integer keeps them, as
// the machine's register does), while an f32 result is zero above its low 32
// and the scalar operations keep the bits above from their first operand: the
// result is built on a cleared register unless the first operand came in
// through movd. A result without a home leaves through movd. False: the
// operands are not all f32 registers, or the square root is an f64 one.
static bool x_f32(X64Context *ctx, const TacInstr *in) {
    bool sqrt = in->op == TAC_FSQRT;
    if (sqrt && in->extra != 4) return false;
    if (!f32_reg(ctx, tac_a(in)) || (!sqrt && !f32_reg(ctx, tac_b(in)))) return false;
    CodegenResult *cb = ctx->code;
    u32 op = sqrt ? 0x51 : in->op == TAC_ADD ? 0x58 : in->op == TAC_SUB ? 0x5C : in->op == TAC_MUL ? 0x59 : 0x5E;
    u32 a = f32_in(ctx, tac_a(in), 0), b = sqrt ? a : f32_in(ctx, tac_b(in), 1), xd = x_xmm(ctx, in->dst);
    bool clean = a == 0;
    u32 r = xd != 255 && xd != b && (xd != a || clean) ? xd : 0;
    if (sqrt) {
        if (r != a) emit_sse_rr(cb, 0, 0x57, r, r, 0);  // xorps
        emit_sse_rr(cb, 0xF3, 0x51, r, a, 0);
    } else {
        if (r != a && clean) emit_movapd_xx(cb, r, a);
        else if (r != a) {
            emit_sse_rr(cb, 0, 0x57, r, r, 0);     // xorps
            emit_sse_rr(cb, 0xF3, 0x10, r, a, 0);  // movss
        }
        emit_sse_rr(cb, 0xF3, op, r, b, 0);
    }
    if (xd == r) return true;
    if (xd != 255) {
        emit_movapd_xx(cb, xd, r);
        return true;
    }
    emit_mov_gpr_xmm(cb, RAX, r, true);
    st(ctx, in->dst, RAX);
    return true;
}

// f64 add, sub, mul, div and sqrt on XMM registers: the operation the
// stack-slot code does in xmm0, on the homes themselves. False: the
// operands are not all f64 registers.
static bool x_float(X64Context *ctx, const TacInstr *in) {
    u32 kd = in->dst != TAC_NONE ? x_reg_kind(ctx, in->dst) : RK_VOID;
    if (kd == RK_F32) return x_f32(ctx, in);
    if (kd != RK_F64 || in->a_kind != TAC_OPND_REG || x_reg_kind(ctx, static_cast<u32>(in->a.value)) != RK_F64) return false;
    CodegenResult *cb = ctx->code;
    if (in->op == TAC_FSQRT) {
        if (in->extra == 4) return false;
        u32 a = fopnd_in(ctx, tac_a(in), 0), xd = x_xmm(ctx, in->dst), r = xd != 255 ? xd : 0;
        emit_sse_rr(cb, 0xF2, 0x51, r, a, 0);
        fresult(ctx, in->dst, r);
        return true;
    }
    if (in->b_kind != TAC_OPND_REG || x_reg_kind(ctx, static_cast<u32>(in->b.value)) != RK_F64) return false;
    u32 op = in->op == TAC_ADD ? 0x58 : in->op == TAC_SUB ? 0x5C : in->op == TAC_MUL ? 0x59 : 0x5E;
    bool comm = in->op == TAC_ADD || in->op == TAC_MUL;
    u32 a = fopnd_in(ctx, tac_a(in), 0), b = fopnd_in(ctx, tac_b(in), 1), xd = x_xmm(ctx, in->dst);
    if (xd != 255 && xd == b && comm) {
        emit_sse_rr(cb, 0xF2, op, xd, a, 0);
        return true;
    }
    u32 r = xd != 255 && xd != b ? xd : 0;
    if (r != a) emit_movapd_xx(cb, r, a);
    emit_sse_rr(cb, 0xF2, op, r, b, 0);
    fresult(ctx, in->dst, r);
    return true;
}

// A fused float compare: ucomis of the operands (B against A for less),
// which leaves every condition false when either is a NaN.
static u32 x_fcmp(X64Context *ctx, const TacInstr *c) {
    bool f32 = x_reg_kind(ctx, static_cast<u32>(c->a.value)) == RK_F32;
    bool swap = c->op == TAC_CMP_LT || c->op == TAC_CMP_LE;
    u32 x = fopnd_in(ctx, swap ? tac_b(c) : tac_a(c), 0), y = fopnd_in(ctx, swap ? tac_a(c) : tac_b(c), 1);
    emit_sse_rr(ctx->code, f32 ? 0 : 0x66, 0x2E, x, y, 0);
    return c->op == TAC_CMP_LT || c->op == TAC_CMP_GT ? CC_A : CC_AE;
}

static u32 cmp_cc(u32 op, bool u) {
    switch (op) {
    case TAC_CMP_EQ: return CC_E;
    case TAC_CMP_NE: return CC_NE;
    case TAC_CMP_LT: return u ? CC_B : CC_L;
    case TAC_CMP_LE: return u ? CC_BE : CC_LE;
    case TAC_CMP_GT: return u ? CC_A : CC_G;
    default: return u ? CC_AE : CC_GE;
    }
}

// A compare of an i32 (or u32) A that is not held extended, with another
// i32 (u32) or a constant within A's 32-bit range: the 32-bit compare of
// the low halves, which extending both by their kinds would give too
// (signed for i32, unsigned for u32). False: another form is needed.
static bool x_cmp32(X64Context *ctx, const TacInstr *c, bool *uns) {
    CodegenResult *cb = ctx->code;
    u32 ka = opnd_kind(ctx, tac_a(c)), kb = opnd_kind(ctx, tac_b(c));
    if (ka != RK_I32 && ka != RK_U32) return false;
    i64 k;
    bool kc = opnd_const(ctx, tac_b(c), &k);
    if (kc) k = x_norm_const(k, kb);
    if (opnd_extended(ctx, tac_a(c)) && (kc || opnd_extended(ctx, tac_b(c)))) return false;  // the 64-bit form needs nothing
    if (kc ? (ka == RK_I32 ? kb == RK_U64 || !fits32(k) : k < 0 || k > 0xFFFFFFFFll) : kb != ka) return false;
    u32 ra = opnd_in(ctx, tac_a(c), RAX);
    if (kc) {
        static const u8 k_83 = 0x83, k_81 = 0x81;  // cmp r32, imm
        i32 v = static_cast<i32>(static_cast<u32>(k));
        xr(cb, false, fits8(v) ? &k_83 : &k_81, 1, 7, ra);
        if (fits8(v)) emit8(cb, static_cast<u32>(v) & 0xFF);
        else emit32(cb, static_cast<u32>(v));
    } else if (X64Address m; xa_slot(ctx, tac_b(c), &m)) {
        static const u8 k_3b = 0x3B;  // cmp r32, [B's slot]
        xm(cb, false, false, false, &k_3b, 1, ra, &m);
    } else {
        static const u8 k_39 = 0x39;  // cmp r32, r32
        xr(cb, false, &k_39, 1, opnd_in(ctx, tac_b(c), RCX), ra);
    }
    *uns = ka == RK_U32;
    return true;
}

// The condition of a fused compare: its operands normalised by their kinds
// as the stack-slot compare does, compared, and the jump's condition code.
static u32 x_cmp(X64Context *ctx, const TacInstr *c) {
    CodegenResult *cb = ctx->code;
    bool u32_form;
    if (x_cmp32(ctx, c, &u32_form)) return cmp_cc(c->op, u32_form);
    u32 ka = opnd_kind(ctx, tac_a(c)), kb = opnd_kind(ctx, tac_b(c));
    u32 ra = opnd_home(ctx, tac_a(c)), rb = opnd_home(ctx, tac_b(c));
    if (ra == 255 || (needs_norm(ka) && !opnd_extended(ctx, tac_a(c)))) {
        ld_opnd(ctx, RAX, tac_a(c));
        norm_opnd(ctx, RAX, tac_a(c));
        ra = RAX;
    }
    i64 k;
    if (opnd_const(ctx, tac_b(c), &k) && fits32(x_norm_const(k, kb))) {
        alu_imm(cb, 7, ra, x_norm_const(k, kb));
    } else if (X64Address m; rb == 255 && (!needs_norm(kb) || opnd_extended(ctx, tac_b(c))) && xa_slot(ctx, tac_b(c), &m)) {
        static const u8 k_3b = 0x3B;  // cmp A, [B's slot]
        xm(cb, false, true, false, &k_3b, 1, ra, &m);
    } else {
        if (rb == 255 || (needs_norm(kb) && !opnd_extended(ctx, tac_b(c)))) {
            ld_opnd(ctx, RCX, tac_b(c));
            norm_opnd(ctx, RCX, tac_b(c));
            rb = RCX;
        }
        emit_alu_rr(cb, 0x39, ra, rb);
    }
    bool u = (c->a_kind == TAC_OPND_REG && ka == RK_U64) || (c->b_kind == TAC_OPND_REG && kb == RK_U64);
    return cmp_cc(c->op, u);
}

// The flags of a branch's condition, and the condition code that holds
// when it is true.
// The stores of an if-converted block as conditional moves on cc (or its
// inverse for mode 2), between the compare and the jump: mov, mov of an
// immediate and cmov leave the flags as they are.
static void x_emit_cmovs(X64Context *ctx, const CodegenPlan *plan, const PlanInstr *br, u32 cc) {
    CodegenResult *cb = ctx->code;
    const u8 op[2] = {0x0F, static_cast<u8>(0x40 + (br->cmov_mode == 1 ? cc : cc ^ 1))};
    u32 t = br->cmov_block;
    for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++) {
        const PlanInstr *e = &plan->instrs[k];
        if (!e->emitted_elsewhere) continue;
        u32 d = ctx->reg_count + static_cast<u32>(e->instr.a.value), src = static_cast<u32>(e->instr.b.value);
        u32 h = x_home(ctx, d);
        if (h == 255) {
            ld(ctx, RAX, d);
            h = RAX;
        }
        i64 c;
        u32 hs = x_home(ctx, src);
        if (x_const(ctx, src, &c)) {
            emit_mov_imm(cb, RCX, static_cast<u64>(c));
            xr(cb, true, op, 2, h, RCX);
        } else if (hs != 255) {
            xr(cb, true, op, 2, h, hs);
        } else {
            X64Address a = {RBP, -1, 1, var_slot(ctx, src)};
            xm(cb, false, true, false, op, 2, h, &a);
        }
        if (h == RAX) st(ctx, d, RAX);
    }
}

static u32 branch_cond(X64Context *ctx, const CodegenPlan *plan, const PlanInstr *e) {
    u32 cc = CC_NE;
    if (e->fused_compare) {
        const TacInstr *c = &plan->instrs[e->compare_index].instr;
        cc = is_float_kind(opnd_kind(ctx, tac_a(c))) || is_float_kind(opnd_kind(ctx, tac_b(c))) ? x_fcmp(ctx, c) : x_cmp(ctx, c);
    } else if (X64Address m; xa_slot(ctx, tac_a(&e->instr), &m)) {
        static const u8 k_83 = 0x83;  // cmp qword [slot], 0
        xm(ctx->code, false, true, false, &k_83, 1, 7, &m);
        emit8(ctx->code, 0);
    } else {
        u32 r = opnd_in(ctx, tac_a(&e->instr), RAX);
        emit_alu_rr(ctx->code, 0x85, r, r);
    }
    if (e->cmov_mode) x_emit_cmovs(ctx, plan, e, cc);
    return cc;
}

// A branch: to the then-block when the condition holds, else to the
// else-block, falling through to whichever is laid out next. Moves on its
// edges are emitted inline on the side that falls through or jumps last,
// out of line on the side the conditional jump takes.
static void x_branch(X64Context *ctx, const CodegenPlan *plan, const PlanInstr *e, u32 next) {
    const TacInstr *in = &e->instr;
    u32 c = ctx->current_block;
    u32 then_t = static_cast<u32>(in->b.value), else_t = in->extra;
    // Edge 2c leads to the then-block, 2c + 1 to a different else-block.
    u32 else_e = else_t == then_t ? 2 * c : 2 * c + 1;
    if (!e->fused_compare && in->a_kind != TAC_OPND_REG) {
        if (in->a.value) goto_edge(ctx, 2 * c, then_t, next);
        else goto_edge(ctx, else_e, else_t, next);
        return;
    }
    if (x_edge_moves_at_source(plan, 2 * c) || x_edge_moves_at_source(plan, else_e)) {
        u32 cc = branch_cond(ctx, plan, e);
        if (then_t == else_t) {
            goto_edge(ctx, 2 * c, then_t, next);
        } else if (x_thread(plan, then_t) == next && !x_edge_moves_at_source(plan, else_e)) {
            add_fixup(ctx, FIXUP_BLOCK, x_jcc32(ctx->code, cc ^ 1), x_thread(plan, else_t));
            goto_edge(ctx, 2 * c, then_t, next);
        } else {
            // The then-edge jumps (to its moves out of line when it has
            // some); the else-edge's moves follow inline.
            add_fixup(ctx, FIXUP_BLOCK, x_jcc32(ctx->code, cc), x_edge_label(plan, 2 * c, then_t));
            goto_edge(ctx, else_e, else_t, next);
        }
        return;
    }
    u32 then_b = x_thread(plan, then_t), else_b = x_thread(plan, else_t);
    u32 cc = branch_cond(ctx, plan, e);
    if (then_b == else_b) {
        goto_block(ctx, then_b, next);
    } else if (else_b == next) {
        add_fixup(ctx, FIXUP_BLOCK, x_jcc32(ctx->code, cc), then_b);
    } else {
        add_fixup(ctx, FIXUP_BLOCK, x_jcc32(ctx->code, cc ^ 1), else_b);
        goto_block(ctx, then_b, next);
    }
}

// A compare's 0/1 into its destination.
static void x_setcc(X64Context *ctx, const TacInstr *in) {
    u32 cc = x_cmp(ctx, in);
    emit_setcc(ctx->code, cc);
    emit_movzx_rax_al(ctx->code);
    st(ctx, in->dst, RAX);
}

// A shift's operand A in register g, extended by its kind for shr; the
// ModRM digit: shl, shr for unsigned kinds, else sar.
static u32 shift_start(X64Context *ctx, const TacInstr *in, u32 g) {
    u32 k = opnd_kind(ctx, tac_a(in));
    ld_opnd(ctx, g, tac_a(in));
    if (in->op != TAC_SHR) return 4;
    norm_opnd(ctx, g, tac_a(in));
    return k == RK_U8 || k == RK_U16 || k == RK_U32 || k == RK_U64 ? 5 : 7;
}

// A shift by a constant count: shl, or shr of A extended by its kind
// (logical for unsigned kinds), in the destination's register.
static bool x_shift(X64Context *ctx, const TacInstr *in) {
    i64 c;
    if (!opnd_const(ctx, tac_b(in), &c)) return false;
    u32 d = x_home(ctx, in->dst), g = d != 255 ? d : RAX;
    u32 digit = shift_start(ctx, in, g);
    static const u8 k_c1 = 0xC1;
    xr(ctx->code, true, &k_c1, 1, digit, g);
    emit8(ctx->code, static_cast<u32>(c) & 63);
    if (g == RAX) st(ctx, in->dst, RAX);
    return true;
}

// Division and remainder by a constant, with the operands extended by their
// kinds and unsigned when either is u64, as the stack-slot division does: a
// power of two by shifts, another divisor by a multiplication with its
// magic number. False: the divisor takes neither form.
static bool x_div_const(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    i64 c;
    if (!opnd_const(ctx, tac_b(in), &c)) return false;
    u32 ka = opnd_kind(ctx, tac_a(in)), kb = opnd_kind(ctx, tac_b(in));
    bool u = (in->a_kind == TAC_OPND_REG && ka == RK_U64) || (in->b_kind == TAC_OPND_REG && kb == RK_U64);
    bool mod = in->op == TAC_MOD;
    u64 d = static_cast<u64>(x_norm_const(c, kb));
    if (static_cast<i64>(d) > 0 && (d & (d - 1)) == 0) {
        u32 k = 0;
        while ((1ull << k) != d) k++;
        ld_opnd(ctx, RAX, tac_a(in));
        norm_opnd(ctx, RAX, tac_a(in));
        u32 res = RAX;
        if (k == 0) {
            if (mod) emit8(cb, 0x31), emit8(cb, 0xC0);  // xor eax,eax
        } else if (u) {
            if (mod && k <= 31) {
                emit8(cb, 0x48), emit8(cb, 0x25), emit32(cb, static_cast<u32>(d - 1));  // and rax,imm32
            } else if (mod) {
                emit_mov_imm(cb, RCX, d - 1);
                emit_alu_rr(cb, 0x21, RAX, RCX);
            } else {
                emit_shift_imm(cb, RAX, false, k);  // shr rax,k
            }
        } else {
            // The quotient rounded toward zero: add 2^k - 1 to a negative
            // dividend before the arithmetic shift.
            const u8 seq[] = {0x48, 0x89, 0xC1,                                   // mov rcx,rax
                              0x48, 0xC1, 0xF9, 0x3F,                             // sar rcx,63
                              0x48, 0xC1, 0xE9, static_cast<u8>(64 - k),          // shr rcx,64-k
                              0x48, 0x01, 0xC1,                                   // add rcx,rax
                              0x48, 0xC1, 0xF9, static_cast<u8>(k)};              // sar rcx,k
            emit_bytes(cb, seq, sizeof seq);
            if (mod) {
                const u8 rem[] = {0x48, 0xC1, 0xE1, static_cast<u8>(k),  // shl rcx,k
                                  0x48, 0x29, 0xC8};                     // sub rax,rcx
                emit_bytes(cb, rem, sizeof rem);
            } else {
                res = RCX;
            }
        }
        st(ctx, in->dst, res);
        return true;
    }
    u64 magic;
    u32 shift;
    u8 add;
    if (!tac_div_magic(d, u, &magic, &shift, &add)) return false;
    ld_opnd(ctx, RCX, tac_a(in));
    norm_opnd(ctx, RCX, tac_a(in));
    emit_mov_imm(cb, RAX, magic);
    emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, u ? 0xE1 : 0xE9);  // mul rcx / imul rcx: rdx the high half
    if (u) {
        if (add) {
            const u8 fix[] = {0x48, 0x89, 0xC8, 0x48, 0x29, 0xD0, 0x48, 0xD1, 0xE8, 0x48, 0x01, 0xD0};
            emit_bytes(cb, fix, sizeof fix);  // mov rax,rcx; sub rax,rdx; shr rax,1; add rax,rdx
        } else {
            emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0xD0);  // mov rax,rdx
        }
        if (shift) emit_shift_imm(cb, RAX, false, shift);
    } else {
        if (add) emit8(cb, 0x48), emit8(cb, 0x01), emit8(cb, 0xCA);  // add rdx,rcx
        if (shift) emit8(cb, 0x48), emit8(cb, 0xC1), emit8(cb, 0xFA), emit8(cb, shift);  // sar rdx,s
        const u8 fix[] = {0x48, 0x89, 0xD0, 0x48, 0xC1, 0xE8, 0x3F, 0x48, 0x01, 0xD0};
        emit_bytes(cb, fix, sizeof fix);  // mov rax,rdx; shr rax,63; add rax,rdx
    }
    if (!mod) {
        st(ctx, in->dst, RAX);
        return true;
    }
    emit_mov_imm(cb, RDX, d);
    emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xAF), emit8(cb, 0xC2);  // imul rax,rdx
    emit_alu_rr(cb, 0x29, RCX, RAX);                                      // sub rcx,rax
    st(ctx, in->dst, RCX);
    return true;
}

// A division that fits a 32-bit idiv: both operands of i8, i16, i32, u8 or
// u16 (extended by their kinds they lie within i32), outside constant-time
// code. The zero divisor traps as on the stack-slot path; -1 negates
// (INT32_MIN / -1 is 2^31, as the 64-bit division gives); the quotient or
// remainder is sign-extended to the 64 bits that division would leave.
static bool x_div32_ok(const X64Context *ctx, const TacInstr *in) {
    if ((in->op != TAC_DIV && in->op != TAC_MOD) || in->a_kind != TAC_OPND_REG || in->b_kind != TAC_OPND_REG ||
        ctx->fn->constant_time)
        return false;
    const u32 kinds[2] = {opnd_kind(ctx, tac_a(in)), opnd_kind(ctx, tac_b(in))};
    for (u32 k : kinds)
        if (k != RK_I8 && k != RK_I16 && k != RK_I32 && k != RK_U8 && k != RK_U16) return false;
    return true;
}

static bool x_div32(X64Context *ctx, const TacInstr *in) {
    if (!x_div32_ok(ctx, in)) return false;
    CodegenResult *cb = ctx->code;
    bool mod = in->op == TAC_MOD;
    ld_opnd(ctx, RAX, tac_a(in));
    ld_opnd(ctx, RCX, tac_b(in));
    norm_opnd(ctx, RAX, tac_a(in));
    norm_opnd(ctx, RCX, tac_b(in));
    i64 c;
    if (!opnd_const(ctx, tac_b(in), &c) || x_norm_const(c, opnd_kind(ctx, tac_b(in))) == 0) {
        emit8(cb, 0x85), emit8(cb, 0xC9);  // test ecx,ecx
        u32 nonzero = x_jcc32(cb, CC_NE);
        x_emit_trap(ctx, "division by zero", &in->pos);
        patch_rel32(cb, nonzero, cb->code_len);
    }
    emit8(cb, 0x83), emit8(cb, 0xF9), emit8(cb, 0xFF);  // cmp ecx,-1
    emit8(cb, 0x75), emit8(cb, mod ? 4 : 8);            // jne idiv
    if (mod) {
        emit8(cb, 0x31), emit8(cb, 0xD2);  // xor edx,edx
    } else {
        static const u8 k_neg[] = {0x48, 0x63, 0xC0, 0x48, 0xF7, 0xD8};  // movsxd rax,eax; neg rax
        emit_bytes(cb, k_neg, sizeof k_neg);
    }
    emit8(cb, 0xEB), emit8(cb, 6);  // jmp past the idiv
    static const u8 k_idiv[] = {0x99, 0xF7, 0xF9};  // cdq; idiv ecx
    emit_bytes(cb, k_idiv, sizeof k_idiv);
    static const u8 k_sx_rax[] = {0x48, 0x63, 0xC0}, k_sx_rdx[] = {0x48, 0x63, 0xD2};
    emit_bytes(cb, mod ? k_sx_rdx : k_sx_rax, 3);
    st(ctx, in->dst, mod ? RDX : RAX);
    return true;
}

// An integer cast between homes: loaded straight into the destination's
// register and extended by the narrow target kind, else by a narrow
// source kind (a widening cast extends from the source), else copied.
static bool x_cast(X64Context *ctx, const TacInstr *in) {
    u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
    if (in->a_kind != TAC_OPND_REG || from < RK_I8 || from > RK_U64 || to < RK_I8 || to > RK_U64) return false;
    u32 k = needs_norm(to) ? to : needs_norm(from) ? from : 0;
    // Into an i32 whose reads need only the low half, the bits as they are.
    if (to == RK_I32 && (from == RK_I32 || from == RK_U32 || from == RK_I64 || from == RK_U64) && low32(ctx, in->dst)) k = 0;
    if (!k) {
        x_move(ctx, in->dst, tac_a(in));
        return true;
    }
    if (opnd_extended(ctx, tac_a(in)) && x_norm_implies(opnd_kind(ctx, tac_a(in)), k)) {
        x_move(ctx, in->dst, tac_a(in));  // already within the kind
        return true;
    }
    u32 d = x_home(ctx, in->dst), g = d != 255 ? d : RAX;
    ld_opnd(ctx, g, tac_a(in));
    emit_normalize_int_reg(ctx->code, g, k);
    if (g == RAX) st(ctx, in->dst, RAX);
    return true;
}

// A result computed straight into the destination of the narrowing cast
// that followed it: extended by the destination's kind, as the cast did.
static void x_narrowed(X64Context *ctx, u32 dst) {
    u32 h = x_home(ctx, dst), k = x_reg_kind(ctx, dst);
    if (h != 255) {
        emit_normalize_int_reg(ctx->code, h, k);
        return;
    }
    ld(ctx, RAX, dst);
    emit_normalize_int_reg(ctx->code, RAX, k);
    st(ctx, dst, RAX);
}

static bool int_operands(const X64Context *ctx, const TacInstr *in) {
    return !is_float_kind(opnd_kind(ctx, tac_a(in))) && !is_float_kind(opnd_kind(ctx, tac_b(in)));
}

u32 x_addc_end(const CodegenPlan *plan, u32 b, u32 e) {
    const TacInstr *in = &plan->instrs[e].instr;
    u32 n = e + 1;
    while (n < plan->block_start[b + 1] && plan->instrs[n].dead) n++;
    if (n >= plan->block_start[b + 1] || plan->instrs[n].emitted_elsewhere) return e;
    const TacInstr *c = &plan->instrs[n].instr;
    if (in->op != TAC_ADDC || c->op != TAC_ADDC || (in->extra & TAC_ADDC_CARRY_OUT) || !(c->extra & TAC_ADDC_CARRY_OUT) ||
        (in->extra & TAC_ADDC_SUB) != (c->extra & TAC_ADDC_SUB) || in->a_kind != TAC_OPND_REG ||
        in->b_kind != TAC_OPND_REG || c->a_kind != TAC_OPND_REG || c->b_kind != TAC_OPND_REG ||
        in->a.value != c->a.value || in->b.value != c->b.value || in->extra_reg != c->extra_reg)
        return e;
    // The carry half reads the operands after the sum half has written its
    // destination: one instruction for both only when the sum overwrites
    // none of them.
    u32 d = in->dst;
    if (d != TAC_NONE && (d == static_cast<u32>(in->a.value) || d == static_cast<u32>(in->b.value) || d == in->extra_reg))
        return e;
    return n;
}

// The carry-flag list: values whose 0/1 is also in CF right now. Plain
// moves keep CF; a const_int, load or store rewrites the list by what it
// writes and copies, anything else empties it.
struct CarryList {
    u32 n;
    u32 v[8];
};

static void cf_drop(CarryList *cf, u32 v) {
    for (u32 i = 0; i < cf->n;)
        if (cf->v[i] == v) cf->v[i] = cf->v[--cf->n];
        else i++;
}

static bool cf_has(const CarryList *cf, u32 v) {
    for (u32 i = 0; i < cf->n; i++)
        if (cf->v[i] == v) return true;
    return false;
}

static void cf_update(CarryList *cf, const X64Context *ctx, const TacInstr *in) {
    u32 w = TAC_NONE, copied = TAC_NONE;
    if (in->op == TAC_CONST_INT) {
        w = in->dst;
    } else if (in->op == TAC_LOAD) {
        w = in->dst;
        copied = ctx->reg_count + static_cast<u32>(in->a.value);
    } else if (in->op == TAC_STORE) {
        w = ctx->reg_count + static_cast<u32>(in->a.value);
        if (in->b_kind == TAC_OPND_REG) copied = static_cast<u32>(in->b.value);
    } else {
        cf->n = 0;
        return;
    }
    bool keep = copied != TAC_NONE && cf_has(cf, copied);
    cf_drop(cf, w);
    if (keep && w != TAC_NONE && cf->n < 8) cf->v[cf->n++] = w;
}

// An add-with-carry entry and, when the next one is its carry half, both
// as one adc (sbb): the carry-in from CF when the list holds it, a known 0
// or 1 as add or stc, else neg of its value (CF set when it is not 0).
// Returns the last entry emitted.
static u32 x_addc_pair(X64Context *ctx, const CodegenPlan *plan, u32 b, u32 k, CarryList *cf) {
    CodegenResult *cb = ctx->code;
    const PlanInstr *e = &plan->instrs[k];
    const TacInstr *in = &e->instr;
    u32 p = x_addc_end(plan, b, k);
    bool sub = (in->extra & TAC_ADDC_SUB) != 0;
    bool in_cf = cf_has(cf, in->extra_reg);
    i64 c = 0;
    bool known = !in_cf && x_const(ctx, in->extra_reg, &c);
    ld_opnd(ctx, RAX, tac_a(in));
    ld_opnd(ctx, RCX, tac_b(in));
    if (!in_cf && !known) {
        ld(ctx, RDX, in->extra_reg);
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xDA);  // neg rdx
    } else if (known && c != 0) {
        emit8(cb, 0xF9);  // stc
    }
    u8 op = known && c == 0 ? (sub ? 0x2B : 0x03) : (sub ? 0x1B : 0x13);
    emit8(cb, 0x48), emit8(cb, op), emit8(cb, 0xC1);  // adc/sbb/add/sub rax, rcx
    const PlanInstr *carry = nullptr;
    if (in->extra & TAC_ADDC_CARRY_OUT) {
        carry = e;
    } else {
        st(ctx, in->dst, RAX);
        if (p != k) carry = &plan->instrs[p];
    }
    cf->n = 0;
    if (carry) {
        if (!carry->carry_in_flags) {
            emit_setcc(cb, CC_B);
            emit_movzx_rax_al(cb);
            st(ctx, carry->instr.dst, RAX);
        }
        if (carry->instr.dst != TAC_NONE) cf->v[cf->n++] = carry->instr.dst;
    }
    return p;
}

// A shift by a count in a register: A into the destination's register
// (rax when the count lives there), the count into cl; the processor masks
// it to 6 bits as the machine does.
static bool x_shift_cl(X64Context *ctx, const TacInstr *in) {
    if (in->a_kind != TAC_OPND_REG || in->b_kind != TAC_OPND_REG || !int_operands(ctx, in)) return false;
    u32 d = x_home(ctx, in->dst), hb = opnd_home(ctx, tac_b(in));
    u32 g = d != 255 && !(hb == d && in->b.value != in->a.value) ? d : RAX;
    u32 digit = shift_start(ctx, in, g);
    ld_opnd(ctx, RCX, tac_b(in));
    static const u8 k_d3 = 0xD3;
    xr(ctx->code, true, &k_d3, 1, digit, g);
    if (g != d) st(ctx, in->dst, g);
    return true;
}

// An instruction the stack-slot selector emits: the registers of the
// values living at it that it may clobber go to their save slots first,
// its operands are read from there while it is emitted, and the values
// that live on come back after it.
static void x_fallback(X64Context *ctx, const PlanInstr *e) {
    ctx->no_zero_init = e->no_zero_init;
    for (u32 r = 0; r < 16; r++)
        if (e->save_mask & (1u << r)) emit_store_slot(ctx->code, r, x_save_slot(ctx, r));
    ctx->saved_now_mask = e->save_mask;
    emit_instr(ctx, &e->instr);
    ctx->saved_now_mask = 0;
    for (u32 r = 0; r < 16; r++)
        if (e->reload_mask & (1u << r)) emit_load_slot(ctx->code, r, x_save_slot(ctx, r));
    ctx->no_zero_init = 0;
}

void x_emit_block(X64Context *ctx, const CodegenPlan *plan, u32 b, u32 next) {
    const PlanInstr *last = nullptr;
    bool in_rax = false;  // the last entry left the returned value in rax
    CarryList cf = {};
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const PlanInstr *e = &plan->instrs[k];
        if (plan->step_start) x_steps(ctx, plan, k);
        if (e->dead) continue;
        last = e;
        if (e->emitted_elsewhere) continue;
        const TacInstr *in = &e->instr;
        if (e->save_mask || e->reload_mask) {
            x_fallback(ctx, e);
            continue;
        }
        if (in_rax) {  // returns_next has checked this is the return
            emit_restore_callee_saved(ctx);
            emit_epilogue(ctx);
            continue;
        }
        if (in->op == TAC_ADDC) {
            k = x_addc_pair(ctx, plan, b, k, &cf);
            last = &plan->instrs[k];
            continue;
        }
        if (cf.n) cf_update(&cf, ctx, in);
        switch (in->op) {
        case TAC_JUMP:
            x_goto(ctx, 2 * b, static_cast<u32>(in->a.value), next);
            break;
        case TAC_BRANCH:
            x_branch(ctx, plan, e, next);
            break;
        case TAC_CONST_INT: {
            u32 d = x_home(ctx, in->dst);
            if (d != 255) {
                emit_mov_imm(ctx->code, d, static_cast<u64>(in->a.value));
            } else {
                emit_mov_imm(ctx->code, RAX, static_cast<u64>(in->a.value));
                st(ctx, in->dst, RAX);
            }
            break;
        }
        case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
            if (int_operands(ctx, in)) {
                in_rax = !e->narrowed && returns_next(ctx, plan, b, k);
                if (in_rax || !x_alu32(ctx, in)) x_alu(ctx, in, in_rax);
            }
            else if (in->op > TAC_MUL || !x_float(ctx, in)) emit_instr(ctx, in);
            break;
        case TAC_FSQRT:
            if (!x_float(ctx, in)) emit_instr(ctx, in);
            break;
        case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
            if (int_operands(ctx, in)) x_setcc(ctx, in);
            else emit_instr(ctx, in);
            break;
        case TAC_DIV: case TAC_MOD:
            if (!int_operands(ctx, in)) {
                if (in->op == TAC_MOD || !x_float(ctx, in)) emit_instr(ctx, in);
            } else if (!x_div_const(ctx, in) && !x_div32(ctx, in)) emit_instr(ctx, in);
            break;
        case TAC_SHL: case TAC_SHR:
            if (!x_shift(ctx, in) && !x_shift_cl(ctx, in)) emit_instr(ctx, in);
            break;
        case TAC_CAST:
            if (!x_cast(ctx, in)) emit_instr(ctx, in);
            break;
        case TAC_LOAD:
            x_move(ctx, in->dst, TacOperand{static_cast<i64>(ctx->reg_count) + in->a.value, TAC_OPND_REG});
            break;
        case TAC_STORE:
            x_move(ctx, ctx->reg_count + static_cast<u32>(in->a.value), tac_b(in));
            break;
        case TAC_LOAD_FIELD:
            x_load(ctx, e, width_of(in->extra & 0xFF), (in->extra & TAC_LOAD_FIELD_SIGNED) != 0,
                   static_cast<i32>(static_cast<u32>(in->b.value)), 0);
            break;
        case TAC_STORE_FIELD:
            x_store(ctx, e, in->extra >= 0x10000000u ? width_of(in->extra >> 28) : 8,
                    static_cast<i32>(in->extra & TAC_STORE_FIELD_OFFSET_MASK));
            break;
        case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE: {
            u32 w = width_of(in->extra), norm = 0;
            bool sign = x_ptr_load_sign(x_reg_kind(ctx, in->dst), w, &norm);
            x_load(ctx, e, w, sign, 0, norm);
            break;
        }
        case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
            x_store(ctx, e, width_of(in->extra), 0);
            break;
        case TAC_VEC:
            x_vec_planned(ctx, e);
            break;
        default:
            x_fallback(ctx, e);
            break;
        }
        if (e->narrowed) x_narrowed(ctx, in->dst);
    }
    bool ends = last && (last->instr.op == TAC_RET || last->instr.op == TAC_JUMP || last->instr.op == TAC_BRANCH);
    if (!ends && b + 1 < plan->block_count) x_goto(ctx, 2 * b, b + 1, next);
}
