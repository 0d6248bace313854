// The widths of the x86-64 plan's values: which values hold only their low
// 32 bits' worth, and which are kept extended by their narrow kind, so that
// the selector can skip the extensions a read would otherwise need.
#include "plan_int.h"

static u32 kind_size(u32 k) { return k == RK_I8 || k == RK_U8 ? 1 : k == RK_I16 || k == RK_U16 ? 2 : k == RK_I32 || k == RK_U32 ? 4 : 8; }

static bool kind_signed(u32 k) { return k >= RK_I8 && k <= RK_I64; }

bool x_norm_implies(u32 from, u32 to) {
    if (!narrow_kind(to)) return true;
    if (!narrow_kind(from)) return false;
    if (kind_signed(from)) return kind_signed(to) && kind_size(from) <= kind_size(to);
    return kind_size(from) < kind_size(to) || (kind_size(from) == kind_size(to) && !kind_signed(to));
}

// Whether operand o, read as kind t, is already in t's canonical form.
static bool operand_extends(const X64Context *ctx, const TacOperand &o, u32 t) {
    if (o.kind == TAC_OPND_IMM) return x_norm_const(o.value, t) == o.value;
    if (o.kind != TAC_OPND_REG || o.value < 0 || static_cast<u64>(o.value) >= ctx->value_count) return false;
    u32 u = static_cast<u32>(o.value);
    if (u < ctx->reg_count && ctx->value_is_const[u] == 1) return x_norm_const(ctx->value_const[u], t) == ctx->value_const[u];
    return ctx->value_extended[u] && x_norm_implies(x_reg_kind(ctx, u), t);
}

// Whether the value v the entry defines is canonical for its kind after it.
// Sums, products and left shifts keep the bits the machine computes, so
// only what extends by construction counts: constants that are canonical,
// bit operations of canonical operands, right shifts of a kind that fits,
// compares, loads that extend, casts to the kind, copies of canonical
// values and results extended after a narrowing cast.
static bool def_extends(const X64Context *ctx, const PlanInstr *e, u32 v) {
    const TacInstr *in = &e->instr;
    u32 t = x_reg_kind(ctx, v);
    if (e->narrowed) return true;
    if (ctx->value_low32[v]) return false;  // computed in 32 bits, its upper half left as it comes
    switch (in->op) {
    case TAC_CONST_INT: return x_norm_const(in->a.value, t) == in->a.value;
    case TAC_AND:
        if (!kind_signed(t)) return operand_extends(ctx, tac_a(in), t) || operand_extends(ctx, tac_b(in), t);
        return operand_extends(ctx, tac_a(in), t) && operand_extends(ctx, tac_b(in), t);
    case TAC_OR: case TAC_XOR: return operand_extends(ctx, tac_a(in), t) && operand_extends(ctx, tac_b(in), t);
    case TAC_SHR:
        return in->a_kind == TAC_OPND_REG && x_norm_implies(x_reg_kind(ctx, static_cast<u32>(in->a.value)), t);
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: return true;
    case TAC_LOAD: return operand_extends(ctx, TacOperand{static_cast<i64>(ctx->reg_count) + in->a.value, TAC_OPND_REG}, t);
    case TAC_STORE: return operand_extends(ctx, tac_b(in), t);
    case TAC_LOAD_FIELD: {
        u32 w = in->extra & 0xFF;
        if (w != 1 && w != 2 && w != 4) return false;
        bool sg = (in->extra & TAC_LOAD_FIELD_SIGNED) != 0;
        u32 k = w == 1 ? (sg ? RK_I8 : RK_U8) : w == 2 ? (sg ? RK_I16 : RK_U16) : (sg ? RK_I32 : RK_U32);
        return x_norm_implies(k, t);
    }
    case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE: {
        u32 w = in->extra, norm = 0;
        if (w != 1 && w != 2 && w != 4) return false;
        bool sg = x_ptr_load_sign(t, w, &norm);
        if (norm) return true;
        u32 k = w == 1 ? (sg ? RK_I8 : RK_U8) : w == 2 ? (sg ? RK_I16 : RK_U16) : (sg ? RK_I32 : RK_U32);
        return x_norm_implies(k, t);
    }
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        if (from < RK_I8 || from > RK_U64 || to < RK_I8 || to > RK_U64) return false;
        if (narrow_kind(to)) return x_norm_implies(to, t);
        if (narrow_kind(from)) return x_norm_implies(from, t);
        return operand_extends(ctx, tac_a(in), t);
    }
    default: return false;
    }
}

// The values entry e reads, with the entry that reads them (*user): a
// fused branch reads its compare's operands, a load also its local's value,
// an arg its operand.
static u32 value_reads(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, const PlanInstr *e, u32 r[6],
                       const PlanInstr **user) {
    u32 nr = 0;
    *user = e;
    if (e->fused_compare) {
        *user = &plan->instrs[e->compare_index];
        const TacInstr *c = &(*user)->instr;
        if (c->a_kind == TAC_OPND_REG) r[nr++] = static_cast<u32>(c->a.value);
        if (c->b_kind == TAC_OPND_REG) r[nr++] = static_cast<u32>(c->b.value);
        return nr;
    }
    nr = x_reads_of(ctx, e, r);
    if (e->instr.op == TAC_LOAD) r[nr++] = w->R + static_cast<u32>(e->instr.a.value);
    if (e->instr.op == TAC_ARG && e->instr.a_kind == TAC_OPND_REG) r[nr++] = static_cast<u32>(e->instr.a.value);
    return nr;
}

// Whether this read of v by entry e needs only v's low 32 bits: the reads
// that extend v by its (32-bit) kind first, shift counts, narrow stores, and
// arithmetic or copies into values that themselves need only their low 32
// bits (or that a narrowing cast extends).
static bool use_low32(const X64Context *ctx, const PlanWork *w, const PlanInstr *e, u32 v) {
    const TacInstr *in = &e->instr;
    const u8 *low = ctx->value_low32;
    auto into_low = [&](u32 d) { return e->narrowed || (d < w->nv && low[d]); };
    bool is_a = in->a_kind == TAC_OPND_REG && static_cast<u32>(in->a.value) == v;
    bool is_b = in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == v;
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: return into_low(in->dst);
    case TAC_SHL: return !is_a || into_low(in->dst);
    case TAC_SHR: case TAC_DIV: case TAC_MOD: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE:
    case TAC_CMP_GT: case TAC_CMP_GE:
        return true;
    case TAC_CAST: {  // an integer turned into a float is converted from all 64 bits
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        return int_kind(from) && int_kind(to) && (narrow_kind(to) || narrow_kind(from));
    }
    case TAC_STORE: return low[w->R + static_cast<u32>(in->a.value)];
    case TAC_LOAD: return into_low(in->dst);
    case TAC_STORE_FIELD: {
        u32 wd = in->extra >= 0x10000000u ? in->extra >> 28 : 8;
        return !is_a && is_b && !e->address_folded && wd >= 1 && wd <= 4;
    }
    case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
        if (e->address_folded && (e->addr_base == v || e->addr_index == v)) return false;
        return !is_a && is_b && in->extra >= 1 && in->extra <= 4;
    default: return false;
    }
}

// value_low32: the i32 values (registers past the parameters with no known
// constant, promotable locals) whose every read needs only the low 32 bits,
// so 32-bit instructions may compute them. Sweeps clear values with a read
// that needs more until one clears none; past 64 sweeps none counts.
bool x_value_low32(X64Context *ctx, const CodegenPlan *plan, const PlanWork *w) {
    u32 nv = w->nv, R = w->R;
    ctx->value_low32 = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    if (!ctx->value_low32) return false;
    u8 *low = ctx->value_low32;
    for (u32 v = ctx->fn->param_count; v < nv; v++)
        low[v] = x_reg_kind(ctx, v) == RK_I32 && (v < R ? ctx->value_is_const[v] != 1 : w->promotable[v - R] != 0);
    for (u32 k = 0; k < plan->instr_count; k++) {
        const TacInstr *in = &plan->instrs[k].instr;
        if ((in->op == TAC_CALL || in->op == TAC_CALL_IND) && in->dst < nv) low[in->dst] = 0;
    }
    // The sweeps only clear values: with none to clear there is nothing to do.
    bool changed = false;
    for (u32 v = 0; v < nv && !changed; v++) changed = low[v] != 0;
    for (u32 sweep = 0; changed && sweep < 64; sweep++) {
        changed = false;
        for (u32 k = 0; k < plan->instr_count; k++) {
            const PlanInstr *e = &plan->instrs[k];
            if (e->dead) continue;
            u32 r[6];
            const PlanInstr *user;
            u32 nr = value_reads(ctx, plan, w, e, r, &user);
            bool arg = e->instr.op == TAC_ARG;
            for (u32 q = 0; q < nr; q++) {
                u32 v = r[q];
                if (v >= nv || !low[v]) continue;
                if (arg || !use_low32(ctx, w, user, v)) low[v] = 0, changed = true;
            }
        }
    }
    if (changed) memset(low, 0, nv + 1);
    return true;
}

static u32 kind_bits(u32 k) { return narrow_kind(k) ? 8 * kind_size(k) : 64; }

// Whether the arithmetic reads an operand as a float: the machine looks up
// the kind of the register an operand's value names, an immediate's too.
static bool read_as_float(const X64Context *ctx, const TacOperand &o) {
    return o.value >= 0 && static_cast<u64>(o.value) < ctx->fn->reg_count && kind_is_float(x_reg_kind(ctx, static_cast<u32>(o.value)));
}

// How many low bits of v this read by entry e needs (8, 16, 32 or 64),
// given how many of its destination's bits are needed: the low bits of a
// sum, product, bit operation or left shift come from the same low bits of
// its operands; compares, divisions and right shifts extend an operand by
// its own kind; shift counts are taken modulo 64; a store of w bytes keeps
// the low w bytes; a cast to a narrow kind keeps that kind's bits. Anything
// else (arguments, returns, addresses, conversions to floats) needs all 64.
static u32 read_bits(const X64Context *ctx, const PlanWork *w, const PlanInstr *e, u32 v, const u8 *need) {
    const TacInstr *in = &e->instr;
    bool is_a = in->a_kind == TAC_OPND_REG && static_cast<u32>(in->a.value) == v;
    bool is_b = in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == v;
    if (e->address_folded && (e->addr_base == v || e->addr_index == v)) return 64;
    u32 dst = in->dst < w->nv ? need[in->dst] : 64;
    if (e->narrowed && in->dst < w->nv) dst = dst < kind_bits(x_reg_kind(ctx, in->dst)) ? dst : kind_bits(x_reg_kind(ctx, in->dst));
    u32 own = kind_bits(x_reg_kind(ctx, v));
    bool fl = read_as_float(ctx, tac_a(in)) || read_as_float(ctx, tac_b(in));
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: return fl ? 64 : dst;
    case TAC_AND: case TAC_OR: case TAC_XOR: return dst;
    case TAC_SHL: return is_a ? (is_b && dst < 8 ? 8 : dst) : 8;
    case TAC_SHR: return is_a ? own : 8;
    case TAC_DIV: case TAC_MOD: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE:
        return fl ? 64 : own;
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        if (!int_kind(from) || !int_kind(to)) return 64;
        return narrow_kind(to) ? kind_bits(to) : narrow_kind(from) ? kind_bits(from) : dst;
    }
    case TAC_STORE: return need[w->R + static_cast<u32>(in->a.value)];
    case TAC_LOAD: return dst;
    case TAC_STORE_FIELD: {
        u32 wd = in->extra >> TAC_STORE_FIELD_WIDTH_SHIFT;
        return !is_a && is_b && (wd == 1 || wd == 2 || wd == 4) ? 8 * wd : 64;
    }
    case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
        return !is_a && is_b && (in->extra == 1 || in->extra == 2 || in->extra == 4) ? 8 * in->extra : 64;
    default: return 64;
    }
}

// The narrow parameters that may be extended by their kinds on entry:
// callers pass a parameter's 64 bits as they are, so only one whose every
// read (followed through what it flows into) needs no more than its own
// kind's low bits can be extended unseen. need[v] grows in whole sweeps
// from 0 to the most bits any read of v needs; past 64 sweeps no parameter
// counts. An unread parameter is left as it came.
static bool narrow_params(X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, u8 *out) {
    u32 nv = w->nv, P = ctx->fn->param_count < nv ? ctx->fn->param_count : nv;
    memset(out, 0, P);
    // Only a narrow parameter can be extended: without one, no sweep is needed.
    bool any = false;
    for (u32 v = 0; v < P && !any; v++) any = narrow_kind(x_reg_kind(ctx, v));
    if (!any) return true;
    u8 *need = static_cast<u8 *>(opt_frame_zero(nv + 1));
    if (!need) return false;
    bool changed = true;
    for (u32 sweep = 0; changed && sweep < 64; sweep++) {
        changed = false;
        for (u32 k = 0; k < plan->instr_count; k++) {
            const PlanInstr *e = &plan->instrs[k];
            if (e->dead) continue;
            u32 r[6];
            const PlanInstr *user;
            u32 nr = value_reads(ctx, plan, w, e, r, &user);
            for (u32 q = 0; q < nr; q++) {
                u32 v = r[q];
                if (v >= nv || need[v] == 64) continue;
                u32 b = e->instr.op == TAC_ARG ? 64 : read_bits(ctx, w, user, v, need);
                if (b > need[v]) need[v] = static_cast<u8>(b), changed = true;
            }
        }
    }
    for (u32 v = 0; v < P && !changed; v++) {
        u32 kd = x_reg_kind(ctx, v);
        out[v] = narrow_kind(kd) && ctx->value_is_const[v] != 1 && need[v] != 0 && need[v] <= kind_bits(kd);
    }
    return true;
}

// value_extended: per value, its home always holds it canonical for its
// kind, so a read that extends it may skip the extension. Every narrow
// register and promotable local starts so (one not yet written reads
// zero) but parameters (callers pass the bits as they are) other than the
// narrow ones the entry extends; each sweep
// clears a value one of its definitions does not extend, until a sweep
// clears none. Past 64 sweeps no narrow value counts.
bool x_value_extended(X64Context *ctx, const CodegenPlan *plan, const PlanWork *w) {
    u32 nv = w->nv;
    ctx->value_extended = static_cast<u8 *>(codegen_malloc(nv + 1));
    if (!ctx->value_extended) return false;
    for (u32 v = 0; v < nv; v++) {
        u32 k = x_reg_kind(ctx, v);
        ctx->value_extended[v] = !narrow_kind(k) || (v >= ctx->fn->param_count && (v < w->R || w->promotable[v - w->R]));
    }
    // A narrow parameter whose every read needs only its kind's bits is
    // extended once on entry: no reader can tell, as the bits above them
    // that the caller passed are never seen. The others stay as passed.
    u8 *ext = static_cast<u8 *>(opt_frame(ctx->fn->param_count + 1));
    if (!ext || !narrow_params(ctx, plan, w, ext)) return false;
    for (u32 v = 0; v < ctx->fn->param_count && v < nv; v++)
        if (ext[v]) ctx->value_extended[v] = 1;
    // The sweeps only clear narrow values: without one, nothing changes.
    bool changed = false;
    for (u32 v = 0; v < nv && !changed; v++) changed = narrow_kind(x_reg_kind(ctx, v));
    for (u32 sweep = 0; changed && sweep < 64; sweep++) {
        changed = false;
        for (u32 k = 0; k < plan->instr_count; k++) {
            const PlanInstr *e = &plan->instrs[k];
            const TacInstr *in = &e->instr;
            if (e->dead) continue;
            u32 v = in->op == TAC_STORE ? w->R + static_cast<u32>(in->a.value)
                    : codegen_defines_dst(in->op) ? in->dst : TAC_NONE;
            if (v >= nv || !ctx->value_extended[v] || !narrow_kind(x_reg_kind(ctx, v))) continue;
            if (v < w->R && ctx->value_is_const[v] == 1) continue;  // its definition is gone; reads see the constant
            if (!def_extends(ctx, e, v)) ctx->value_extended[v] = 0, changed = true;
        }
    }
    if (changed)
        for (u32 v = 0; v < nv; v++)
            if (narrow_kind(x_reg_kind(ctx, v))) ctx->value_extended[v] = 0;
    return true;
}

