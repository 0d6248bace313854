// The value widths of a plan, two fixpoints over its live instructions. A
// narrow value is what the machine holds: all 64 bits of what made it (an
// add of two i8 values may leave 137); each reader that needs the narrow
// value extends it by its own kind.
// - vreg_is32[v]: every reader of v takes only its low 32 bits (a compare
//   or a right shift, which extend it by its narrow kind, a store of at
//   most 4 bytes, a cast to a narrow kind, arithmetic whose result is
//   itself read that way), so v may be made in the 32-bit form;
// - vreg_norm[v]: v always holds its value extended for its narrow kind (a
//   load by its width, a compare, a cast to a narrow kind, a right shift
//   of a narrow value, a copy of such a value), so its readers need not
//   extend it.
// A flag starts set where it may hold and is cleared by every instruction
// that breaks it; a cleared flag is never set again.
#include <cstdlib>
#include <cstring>

#include "../chunk.h"
#include "a64.h"

static bool narrow(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }
static bool signed_kind(u32 k) { return k >= RK_I8 && k <= RK_I32; }
static u32 kind_size(u32 k) { return k == RK_I8 || k == RK_U8 ? 1 : k == RK_I16 || k == RK_U16 ? 2 : k == RK_I32 || k == RK_U32 ? 4 : 8; }
static bool float_kind(u32 k) { return k == RK_F32 || k == RK_F64; }

i64 a_norm_const(i64 v, u32 k) {
    switch (k) {
    case RK_BOOL: case RK_U8: return static_cast<u8>(v);
    case RK_I8: return static_cast<i8>(v);
    case RK_I16: return static_cast<i16>(v);
    case RK_I32: return static_cast<i32>(v);
    case RK_U16: return static_cast<u16>(v);
    case RK_U32: return static_cast<u32>(v);
    default: return v;
    }
}

// A value extended for narrow kind r is also extended for narrow kind t.
static bool fits(u32 r, u32 t) {
    u32 sr = kind_size(r), st = kind_size(t);
    if (signed_kind(r)) return signed_kind(t) && sr <= st;
    return sr < st || (!signed_kind(t) && sr == st);
}

bool a_norm_implies(u32 r, u32 t) {
    if (!narrow(t)) return true;
    if (!narrow(r)) return false;
    return fits(r, t);
}

bool a_cmp32_of(u32 ka, bool a_known, u32 kb, bool b_known, i64 b_value) {
    if ((ka != RK_I32 && ka != RK_U32) || a_known) return false;
    if (!b_known) return kb == ka;
    i64 v = a_norm_const(b_value, kb);
    return ka == RK_I32 ? v == static_cast<i32>(v) : (static_cast<u64>(v) >> 32) == 0;
}

bool a_op32(const A64GenContext *ctx, u32 v) {
    return ctx->vreg_is32 && v < ctx->vreg_count && ctx->vreg_is32[v] && narrow(a_kind(ctx, v));
}

bool a_is_norm(const A64GenContext *ctx, u32 v) {
    return ctx->vreg_norm && v < ctx->vreg_count && ctx->vreg_norm[v] && narrow(a_kind(ctx, v));
}

static bool is_const(const A64GenContext *ctx, const TacOperand &o, i64 *k) {
    if (o.kind == TAC_OPND_IMM) return *k = o.value, true;
    if (o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < ctx->vreg_count && ctx->vreg_is_const[o.value])
        return *k = ctx->vreg_const[o.value], true;
    return false;
}

static u32 opnd_kind(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG ? a_kind(ctx, static_cast<u32>(o.value)) : RK_I64;
}

bool a_operand_extends(const A64GenContext *ctx, const TacOperand &o, u32 t) {
    i64 k;
    if (is_const(ctx, o, &k)) return a_norm_const(k, t) == k;
    if (o.kind != TAC_OPND_REG || !ctx->vreg_norm || static_cast<u64>(o.value) >= ctx->vreg_count) return false;
    u32 v = static_cast<u32>(o.value);
    if (!ctx->vreg_norm[v]) return false;
    if (!narrow(t)) return true;
    u32 r = a_kind(ctx, v);
    return narrow(r) && fits(r, t);
}

// The kind a cast extends its source by (0: none, both kinds are wide).
static u32 cast_extends_by(u32 f, u32 t) { return narrow(t) ? t : narrow(f) ? f : 0; }

bool a_cast_is_copy(const A64GenContext *ctx, const TacInstr *in) {
    u32 f = in->extra & 0xFF, t = (in->extra >> 8) & 0xFF;
    if (in->a_kind != TAC_OPND_REG || f < RK_I8 || f > RK_U64 || t < RK_I8 || t > RK_U64) return false;
    u32 k = cast_extends_by(f, t);
    return !k || a_operand_extends(ctx, tac_a(in), k);
}

// Store access sizes (0 meaning 8 bytes).
static u32 field_store_size(const TacInstr *in) {
    return in->extra > TAC_STORE_FIELD_OFFSET_MASK ? in->extra >> 28 : 8;
}
static u32 ptr_size(const TacInstr *in) { return in->extra ? in->extra : 8; }

// The count of a shift is known where the plan is made: the selector then
// emits it itself.
static bool shift_known(const A64GenContext *ctx, const TacInstr *in) {
    i64 k;
    return is_const(ctx, tac_b(in), &k);
}

static bool low32(const A64GenContext *ctx, u32 v) { return v < ctx->vreg_count && ctx->vreg_is32[v]; }

// Instruction p takes only the low 32 bits of v.
static bool reads_low32(const A64GenContext *ctx, const A64PlanIns *p, u32 v) {
    const TacInstr *in = &p->in;
    u32 R = ctx->fn->reg_count, kv = a_kind(ctx, v);
    bool is_a = in->a_kind == TAC_OPND_REG && static_cast<u32>(in->a.value) == v;
    bool is_b = in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == v;
    i64 k;
    // A bit test reads its bit; a compare extends each operand by its kind.
    if (p->bit_test) return v == p->bit_reg && p->bit_index < 32;
    if (p->fused) return narrow(kv);
    if (p->pair) return false;
    if (p->addr_fold)
        return in->op == TAC_STORE_PTR && is_b && v != p->addr_base && v != p->addr_index && ptr_size(in) <= 4;
    if (p->op_fold == 1 && v == p->fold_a && p->fold_kind != 0) return false;
    if (p->op_fold == 3) return v == p->fold_a && p->fold_amount + p->bf_width <= 32;
    if (!p->fast) return false;
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        return !float_kind(opnd_kind(ctx, tac_a(in))) && !float_kind(opnd_kind(ctx, tac_b(in))) && low32(ctx, in->dst);
    case TAC_SHL:
        return is_a && !is_b && is_const(ctx, tac_b(in), &k) && low32(ctx, in->dst);
    case TAC_SHR:
        return is_a && !is_b && is_const(ctx, tac_b(in), &k) && narrow(kv);
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return !float_kind(opnd_kind(ctx, tac_a(in))) && !float_kind(opnd_kind(ctx, tac_b(in))) && narrow(kv);
    case TAC_STORE_FIELD:
        return is_b && !is_a && field_store_size(in) >= 1 && field_store_size(in) <= 4;
    case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
        return is_b && !is_a && ptr_size(in) <= 4;
    case TAC_CAST: {
        u32 f = in->extra & 0xFF, t = (in->extra >> 8) & 0xFF;
        return f >= RK_I8 && f <= RK_U64 && t >= RK_I8 && t <= RK_U64 && cast_extends_by(f, t) != 0;
    }
    case TAC_LOAD:
        return v == R + static_cast<u32>(in->a.value) && low32(ctx, in->dst);
    case TAC_STORE:
        return is_b && low32(ctx, R + static_cast<u32>(in->a.value));
    default:
        return false;
    }
}

// The registers and locals instruction p reads, as the selector reads them.
static u32 plan_reads(const A64GenContext *ctx, const A64Plan *plan, const A64PlanIns *p, u32 out[8]) {
    const TacInstr *in = &p->in;
    u32 n = 0;
    if (p->bit_test) {
        out[n++] = p->bit_reg;
        return n;
    }
    if (p->fused) {
        const TacInstr *c = &plan->ins[p->with].in;
        if (c->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(c->a.value);
        if (c->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(c->b.value);
        return n;
    }
    if (p->op_fold) {
        if (in->a_kind == TAC_OPND_REG && p->op_fold != 3) out[n++] = static_cast<u32>(in->a.value);
        out[n++] = p->fold_a;
        if (p->fold_b != TAC_NONE) out[n++] = p->fold_b;
    } else if (p->addr_fold) {
        out[n++] = p->addr_base;
        out[n++] = p->addr_index;
        if (in->op == TAC_STORE_PTR && in->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->b.value);
        // A vector copy reads the vector (or its address) on its other side.
        if (in->op == TAC_VEC)
            out[n++] = !p->addr_in_dst ? in->dst : p->src_addr_fold ? p->src_addr_base : static_cast<u32>(in->a.value);
    } else {
        u32 r[4];
        u32 nr = codegen_reads_of(ctx->module, in, r);
        for (u32 q = 0; q < nr; q++) out[n++] = r[q];
    }
    if (p->pair == 2) {
        const TacInstr *q = &plan->ins[p->with].in;
        if (q->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(q->b.value);
    }
    if (p->pair == 3) out[n++] = static_cast<u32>(plan->ins[p->with].in.a.value);
    if (in->op == TAC_LOAD) out[n++] = ctx->fn->reg_count + static_cast<u32>(in->a.value);
    // An argument is read by its call, whole.
    if (in->op == TAC_ARG && in->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->a.value);
    return n;
}

// The definition by p of d (of narrow kind t) leaves it extended for t.
static bool defines_extended(const A64GenContext *ctx, const A64PlanIns *p, u32 t) {
    const TacInstr *in = &p->in;
    if (p->pair) return false;
    if (p->cast_u32) return a_norm_implies(RK_U32, t);  // the 32-bit form clears the upper half
    switch (in->op) {
    case TAC_CONST_INT:
        return a_norm_const(in->a.value, t) == in->a.value;
    case TAC_SHR: {
        // The source extended by its kind, shifted: still in its kind's range.
        u32 ka = opnd_kind(ctx, tac_a(in));
        return shift_known(ctx, in) && narrow(ka) && a_norm_implies(ka, t);
    }
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return !float_kind(opnd_kind(ctx, tac_a(in))) && !float_kind(opnd_kind(ctx, tac_b(in)));
    case TAC_LOAD:
        return a_operand_extends(ctx, TacOperand{static_cast<i64>(ctx->fn->reg_count + in->a.value), TAC_OPND_REG}, t);
    case TAC_STORE:
        return a_operand_extends(ctx, tac_b(in), t);
    case TAC_LOAD_FIELD: {
        // The selector takes only offsets it can reach; the width decides
        // the extension (8 bytes: none).
        u32 w = in->extra & 0xFF;
        if (w != 1 && w != 2 && w != 4) return false;
        if (in->b.value < -0x40000000ll || in->b.value > 0x40000000ll) return false;
        bool sign = (in->extra & TAC_LOAD_FIELD_SIGNED) != 0;
        u32 loaded = w == 1 ? (sign ? RK_I8 : RK_U8) : w == 2 ? (sign ? RK_I16 : RK_U16) : (sign ? RK_I32 : RK_U32);
        return a_norm_implies(loaded, t);
    }
    case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE:
        // A narrow destination of a 1-, 2- or 4-byte load is extended for
        // its own kind; 8 bytes are taken as they are.
        return (in->extra == 1 || in->extra == 2 || in->extra == 4) && a_kind(ctx, in->dst) == t;
    case TAC_CAST: {
        u32 f = in->extra & 0xFF, k = (in->extra >> 8) & 0xFF;
        if (f < RK_I8 || f > RK_U64 || k < RK_I8 || k > RK_U64) return false;
        u32 by = cast_extends_by(f, k);
        return by ? a_norm_implies(by, t) : a_operand_extends(ctx, tac_a(in), t);
    }
    default:
        return false;
    }
}

static bool clear(u8 *flags, u32 v, u32 nv) {
    if (v >= nv || !flags[v]) return false;
    flags[v] = 0;
    return true;
}

bool a_plan_widths(A64GenContext *ctx, const A64Plan *plan, const u8 *local_ok) {
    const TacFn *f = ctx->fn;
    u32 nv = ctx->vreg_count, R = f->reg_count;
    ctx->vreg_is32 = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    ctx->vreg_norm = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    if (!ctx->vreg_is32 || !ctx->vreg_norm) return false;
    for (u32 v = 0; v < nv; v++) {
        u32 kv = a_kind(ctx, v);
        bool home_ok = v < R ? !ctx->vreg_is_const[v] : local_ok[v - R];
        ctx->vreg_is32[v] = narrow(kv) && home_ok;
        // Parameters arrive as their callers left them; locals that stay in
        // memory may be written through their address. A value read before
        // any write starts as zero.
        if (!narrow(kv)) ctx->vreg_norm[v] = 1;
        else if (v < R && ctx->vreg_is_const[v]) ctx->vreg_norm[v] = a_norm_const(ctx->vreg_const[v], kv) == ctx->vreg_const[v];
        else ctx->vreg_norm[v] = v >= f->param_count && home_ok;
    }
    // The readers: a cleared flag makes another pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < plan->count; k++) {
            const A64PlanIns *p = &plan->ins[k];
            if (p->dead) continue;
            u32 r[8];
            u32 nr = plan_reads(ctx, plan, p, r);
            for (u32 q = 0; q < nr; q++)
                if (r[q] < nv && ctx->vreg_is32[r[q]] && !reads_low32(ctx, p, r[q]))
                    changed |= clear(ctx->vreg_is32, r[q], nv);
        }
    }
    // The definitions. Reads of destinations (a call's two-word result)
    // are pointers, never narrow.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < plan->count; k++) {
            const A64PlanIns *p = &plan->ins[k];
            if (p->dead) continue;
            const TacInstr *in = &p->in;
            // A load pair writes the destination of the access it took over too.
            if (p->pair == 1) changed |= clear(ctx->vreg_norm, plan->ins[p->with].in.dst, nv);
            u32 d = in->op == TAC_STORE ? R + static_cast<u32>(in->a.value)
                    : codegen_defines_dst(in->op) ? in->dst : TAC_NONE;
            if (d >= nv || !ctx->vreg_norm[d] || !narrow(a_kind(ctx, d))) continue;
            if (!defines_extended(ctx, p, a_kind(ctx, d))) changed |= clear(ctx->vreg_norm, d, nv);
        }
    }
    return true;
}

// Copy forwarding: a cast that changes no bit (a_cast_is_copy) whose value
// one later instruction of its block reads, as an operand of arithmetic or
// of a field or pointer access, is read there from its source, which no
// instruction between them writes; the cast dies.
static bool writes(const A64Plan *plan, const A64PlanIns *p, u32 v, u32 R) {
    const TacInstr *in = &p->in;
    if (in->op == TAC_STORE) return R + static_cast<u32>(in->a.value) == v;
    if (codegen_defines_dst(in->op) && in->dst == v) return true;
    return p->pair == 1 && plan->ins[p->with].in.dst == v;
}

static bool forward_into(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL:
    case TAC_LOAD_FIELD: case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR:
        return true;
    default:
        return false;
    }
}

u32 a_forward_copies(A64GenContext *ctx, A64Plan *plan, const u32 *def_count, const u32 *use_count) {
    u32 R = ctx->fn->reg_count, done = 0;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *s = &plan->ins[k];
            const TacInstr *in = &s->in;
            if (s->dead || s->pair || in->op != TAC_CAST || !a_cast_is_copy(ctx, in)) continue;
            u32 d = in->dst, src = static_cast<u32>(in->a.value);
            if (d >= R || src >= R || def_count[d] != 1 || use_count[d] != 1 || ctx->vreg_is_const[src]) continue;
            if (codegen_reads_dest(ctx->module, in)) continue;
            // The one reader, later in the block.
            u32 c = TAC_NONE;
            for (u32 j = k + 1; j < plan->block_start[b + 1] && c == TAC_NONE; j++) {
                const A64PlanIns *q = &plan->ins[j];
                if (q->dead) continue;
                u32 r[8];
                u32 nr = plan_reads(ctx, plan, q, r);
                for (u32 i = 0; i < nr; i++)
                    if (r[i] == d) c = j;
                if (c == TAC_NONE && writes(plan, q, src, R)) break;
            }
            if (c == TAC_NONE) continue;
            A64PlanIns *e = &plan->ins[c];
            if (e->fused || e->pair || !e->fast || !forward_into(e->in.op)) continue;
            if (e->in.op == TAC_SHL && e->in.b_kind == TAC_OPND_REG && static_cast<u32>(e->in.b.value) == d) continue;
            if (float_kind(opnd_kind(ctx, tac_a(&e->in))) || float_kind(opnd_kind(ctx, tac_b(&e->in)))) continue;
            // A right-shift fold's source is read with its kind's shift: it keeps the cast.
            if (e->op_fold == 1 && e->fold_kind != 0 && e->fold_a == d) continue;
            bool replaced = false;
            if (e->in.a_kind == TAC_OPND_REG && static_cast<u32>(e->in.a.value) == d) e->in.a.value = src, replaced = true;
            if (e->in.b_kind == TAC_OPND_REG && static_cast<u32>(e->in.b.value) == d) e->in.b.value = src, replaced = true;
            if (e->addr_fold) {
                if (e->addr_base == d) e->addr_base = src, replaced = true;
                if (e->addr_index == d) e->addr_index = src, replaced = true;
            }
            if (e->op_fold == 2 || e->op_fold == 3 || (e->op_fold == 1 && e->fold_kind == 0)) {
                if (e->fold_a == d) e->fold_a = src, replaced = true;
                if (e->fold_b == d) e->fold_b = src, replaced = true;
            }
            if (!replaced) continue;
            s->dead = 1;
            done++;
        }
    return done;
}

// The cast to an integer kind that is the next live instruction of block b
// after k and the only reader of k's destination d (defined there alone),
// into a register of the cast's own kind; null when there is none. Taking
// it (take_cast) moves its destination to k and kills it.
static A64PlanIns *sole_cast(const A64GenContext *ctx, A64Plan *plan, u32 b, u32 k, const u32 *def_count,
                             const u32 *use_count) {
    u32 R = ctx->fn->reg_count, d = plan->ins[k].in.dst, j = k + 1;
    if (d >= R || ctx->vreg_is_const[d] || def_count[d] != 1 || use_count[d] != 1) return nullptr;
    if (codegen_reads_dest(ctx->module, &plan->ins[k].in)) return nullptr;
    while (j < plan->block_start[b + 1] && plan->ins[j].dead) j++;
    if (j == plan->block_start[b + 1]) return nullptr;
    A64PlanIns *c = &plan->ins[j];
    const TacInstr *ci = &c->in;
    u32 from = ci->extra & 0xFF, to = (ci->extra >> 8) & 0xFF;
    if (c->pair || ci->op != TAC_CAST || ci->a_kind != TAC_OPND_REG || static_cast<u32>(ci->a.value) != d) return nullptr;
    if (from < RK_I8 || from > RK_U64 || to < RK_I8 || to > RK_U64 || ci->dst >= R || a_kind(ctx, ci->dst) != to)
        return nullptr;
    return codegen_reads_dest(ctx->module, ci) ? nullptr : c;
}

static void take_cast(A64PlanIns *e, A64PlanIns *c, u32 *def_count, u32 *use_count) {
    u32 d = e->in.dst;
    e->in.dst = c->in.dst;
    c->dead = 1;
    def_count[d]--, use_count[d]--;
}

static u32 cast_to(const A64PlanIns *c) { return (c->in.extra >> 8) & 0xFF; }

// Extending loads: a 1-, 2- or 4-byte load read only by the cast right
// after it to a narrow kind of that size writes the cast's destination
// itself, and the load's own extension (ldrsb/ldrh/ldrsw...) is the cast's.
// The load's value must still hold the loaded bytes (a pointer load into a
// narrow kind smaller than the access extends them away); a field load
// takes the cast's signedness.
u32 a_fold_extending_loads(A64GenContext *ctx, A64Plan *plan, u32 *def_count, u32 *use_count) {
    u32 R = ctx->fn->reg_count, done = 0;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            TacInstr *in = &e->in;
            if (e->dead || (in->op != TAC_LOAD_PTR && in->op != TAC_LOAD_FIELD) || in->dst >= R) continue;
            u32 size = in->op == TAC_LOAD_PTR ? in->extra : in->extra & 0xFF, kd = a_kind(ctx, in->dst);
            if ((size != 1 && size != 2 && size != 4) || kd < RK_I8 || kd > RK_U64) continue;
            if (in->op == TAC_LOAD_PTR && narrow(kd) && kind_size(kd) < size) continue;
            A64PlanIns *c = sole_cast(ctx, plan, b, k, def_count, use_count);
            if (!c || !narrow(cast_to(c)) || kind_size(cast_to(c)) != size) continue;
            if (in->op == TAC_LOAD_FIELD)
                in->extra = (in->extra & ~static_cast<u32>(TAC_LOAD_FIELD_SIGNED)) |
                            (signed_kind(cast_to(c)) ? static_cast<u32>(TAC_LOAD_FIELD_SIGNED) : 0u);
            take_cast(e, c, def_count, use_count);
            done++;
        }
    return done;
}

// The cast after arithmetic that only it reads, to u32: the 32-bit form of
// add, sub, mul, and, or, xor makes the low half of the result from the low
// halves of the operands and clears the upper half, which is the cast. A
// narrow value keeps all 64 bits, so no other narrowing is folded: the
// cast's extension is what its readers see.
u32 a_fold_u32_casts(A64GenContext *ctx, A64Plan *plan, u32 *def_count, u32 *use_count) {
    u32 done = 0;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            const TacInstr *in = &e->in;
            u32 op = in->op;
            bool arith = op == TAC_ADD || op == TAC_SUB || op == TAC_MUL || op == TAC_AND || op == TAC_OR || op == TAC_XOR;
            if (e->dead || e->pair || e->op_fold || !arith) continue;
            if (float_kind(opnd_kind(ctx, tac_a(in))) || float_kind(opnd_kind(ctx, tac_b(in)))) continue;
            A64PlanIns *c = sole_cast(ctx, plan, b, k, def_count, use_count);
            if (!c || cast_to(c) != RK_U32) continue;
            take_cast(e, c, def_count, use_count);
            e->cast_u32 = 1;
            done++;
        }
    return done;
}
