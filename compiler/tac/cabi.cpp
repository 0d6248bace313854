// C calling-convention planner. One pass over the arguments per convention,
// keeping the register counters and the stack offset the convention's rules
// advance; see cabi.h for the records.
#include "cabi.h"

#include <cstring>

// Byte size of a scalar kind; 0 for kinds that are no C scalar.
static u32 scalar_kind_size(u32 kind) {
    static const u8 sizes[13] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8};
    return kind < 13 ? sizes[kind] : 0;
}

static bool is_float_kind(u32 kind) { return kind == RK_F32 || kind == RK_F64; }

static u64 round_up(u64 v, u64 align) { return (v + align - 1) / align * align; }

CabiKind zirk_cabi_of(TargetId target) {
    switch (target) {
    case ZIRK_TARGET_WIN64:
    case ZIRK_TARGET_UEFI:
        return CABI_WIN64;
    case ZIRK_TARGET_MACOS_ARM64:
        return CABI_APPLE_ARM64;
    case ZIRK_TARGET_LINUX_ARM64:
        return CABI_AAPCS64;
    default:  // linux, macos, vexo
        return CABI_SYSV;
    }
}

u32 zirk_cabi_promote(u32 kind) {
    switch (kind) {
    case RK_BOOL:
    case RK_I8:
    case RK_I16:
        return RK_I32;
    case RK_U8:
    case RK_U16:
        return RK_U32;
    case RK_F32:
        return RK_F64;
    default:
        return kind;
    }
}

void zirk_cabi_extra_kinds(const TacFn *caller, const TacCabiSig *sig, const u32 *arg_regs,
                           u32 arg_count, u32 *out) {
    if (!sig || !arg_regs || !out) return;
    for (u32 i = sig->param_count; i < arg_count; i++) {
        u32 reg = arg_regs[i];
        u32 kind;
        if (!caller || !caller->reg_kinds || reg >= caller->reg_kind_cap) {
            kind = RK_I64;
        } else {
            kind = caller->reg_kinds[reg];
            if (kind < RK_BOOL || kind > RK_F64) kind = RK_PTR;
        }
        out[i - sig->param_count] = kind;
    }
}

void sysv_classify(const CabiType *t, u32 classes[2], u32 sizes[2]) {
    classes[0] = classes[1] = SYSV_NONE;
    sizes[0] = sizes[1] = 0;
    if (!t || t->size == 0) return;
    if (t->size > 16) {
        classes[0] = classes[1] = SYSV_MEMORY;
        return;
    }
    u32 used[2] = {0, 0};
    u32 count = t->fields ? t->field_count : 0;
    for (u32 i = 0; i < count; i++) {
        const CabiField &f = t->fields[i];
        u32 width = scalar_kind_size(f.kind);
        if (width == 0) width = 8;
        if (f.offset % width != 0 || f.offset > 15) {
            // Unaligned members (packed structs) leave the value in memory.
            classes[0] = classes[1] = SYSV_MEMORY;
            sizes[0] = sizes[1] = 0;
            return;
        }
        u32 eb = f.offset / 8;
        if (classes[eb] != SYSV_INTEGER)
            classes[eb] = is_float_kind(f.kind) ? SYSV_SSE : SYSV_INTEGER;
        u32 end = f.offset % 8 + width;
        if (used[eb] < end) used[eb] = end;
    }
    for (u32 eb = 0; eb < 2; eb++) {
        if (classes[eb] == SYSV_INTEGER) {
            u32 rest = t->size > eb * 8 ? t->size - eb * 8 : 0;
            sizes[eb] = rest < 8 ? rest : 8;
        } else if (classes[eb] == SYSV_SSE) {
            sizes[eb] = used[eb] <= 4 ? 4 : 8;
        }
    }
}

// Members of a homogeneous floating-point aggregate, 0 when the struct is
// none. Every member is the same float kind at a multiple of its size, and
// together they cover each of the 1 to 4 slots of the struct exactly; members
// may overlap (a union of such members is still one aggregate).
static u32 hfa_members(const CabiType *t, u32 *member_size) {
    if (t->kind != RK_STRUCT || !t->fields || t->field_count == 0) return 0;
    u32 kind = t->fields[0].kind;
    if (!is_float_kind(kind)) return 0;
    u32 ms = kind == RK_F32 ? 4 : 8;
    if (t->size == 0 || t->size % ms != 0 || t->size / ms > 4) return 0;
    u32 n = t->size / ms;
    bool seen[4] = {false, false, false, false};
    for (u32 i = 0; i < t->field_count; i++) {
        const CabiField &f = t->fields[i];
        if (f.kind != kind || f.offset % ms != 0 || f.offset / ms >= n) return 0;
        seen[f.offset / ms] = true;
    }
    for (u32 k = 0; k < n; k++)
        if (!seen[k]) return 0;
    *member_size = ms;
    return n;
}

// The working state of one plan: the counters each convention advances.
// Offsets are kept wide so that absurd struct sizes cannot wrap around.
struct CabiState {
    CabiPlan *plan;
    u32 int_n, vec_n;
    u64 stack, copy;
};

static CabiPiece reg_piece(u8 loc, u32 reg, u32 size, u32 value_offset) {
    CabiPiece p = {};
    p.loc = loc;
    p.reg = (u8)reg;
    p.size = size;
    p.value_offset = value_offset;
    return p;
}

static CabiPiece stack_piece(u64 offset, u32 size) {
    CabiPiece p = {};
    p.loc = CABI_IN_STACK;
    p.size = size;
    p.stack_offset = (u32)offset;  // range-checked when the plan is finished
    return p;
}

static void add_piece(CabiArgPlan *a, CabiPiece p) { a->pieces[a->piece_count++] = p; }

// Bytes a scalar of this type occupies in a register.
static u32 scalar_reg_size(const CabiType *t) {
    u32 s = scalar_kind_size(t->kind);
    return s ? s : 8;
}

static u8 scalar_loc(const CabiType *t) { return is_float_kind(t->kind) ? CABI_IN_VEC : CABI_IN_INT; }

// Reserves a copy of a struct passed by address.
static void take_copy(CabiState *st, CabiArgPlan *a, const CabiType *t) {
    a->cls = CABI_ARG_COPY;
    a->copy_offset = (u32)st->copy;
    st->copy += round_up(t->size ? t->size : 1, 16);
}

// Win64: one piece per argument at its position; positions 0-3 are registers
// (the class picks rcx.. or xmm..), later ones 8-byte stack slots above the
// 32-byte shadow space.
static void plan_win64(CabiState *st, const CabiType *const *types, u32 fixed) {
    CabiPlan *plan = st->plan;
    CabiResultPlan *r = &plan->result;
    u32 pos = 0;
    if (r->cls == CABI_RES_STRUCT) {
        u32 s = r->size;
        if (s == 1 || s == 2 || s == 4 || s == 8) {
            r->pieces[r->piece_count++] = reg_piece(CABI_IN_INT, 0, s, 0);
        } else {
            r->cls = CABI_RES_MEMORY;
            plan->hidden_ptr_reg = 0;
            pos = 1;
        }
    }
    for (u32 i = 0; i < plan->arg_count; i++, pos++) {
        const CabiType *t = types[i];
        CabiArgPlan *a = &plan->args[i];
        u8 loc = CABI_IN_INT;
        u32 size = 8;
        if (t->kind == RK_STRUCT) {
            u32 s = t->size;
            if (s == 1 || s == 2 || s == 4 || s == 8) {
                a->cls = CABI_ARG_STRUCT;
                size = s;
            } else {
                take_copy(st, a, t);
            }
        } else {
            loc = scalar_loc(t);
        }
        CabiPiece p = pos < 4 ? reg_piece(loc, pos, size, 0) : stack_piece((u64)pos * 8, size);
        if (pos < 4 && loc == CABI_IN_VEC && i >= fixed) p.dup = 1;
        add_piece(a, p);
    }
    plan->int_regs_used = plan->vec_regs_used = pos < 4 ? pos : 4;
    st->stack = pos <= 4 ? 32 : (u64)pos * 8;
}

// System V AMD64: eightbyte classification; scalars take the next register
// of their class, structs all their registers or none (then wholly stack).
static void plan_sysv(CabiState *st, const CabiType *const *types) {
    CabiPlan *plan = st->plan;
    CabiResultPlan *r = &plan->result;
    if (r->cls == CABI_RES_STRUCT) {
        u32 cls[2], sz[2];
        sysv_classify(types[CABI_MAX_ARGS], cls, sz);
        if (cls[0] == SYSV_MEMORY) {
            r->cls = CABI_RES_MEMORY;
            plan->hidden_ptr_reg = 0;
            st->int_n = 1;
        } else {
            u32 ni = 0, nv = 0;
            for (u32 eb = 0; eb < 2; eb++) {
                if (cls[eb] == SYSV_INTEGER)
                    r->pieces[r->piece_count++] = reg_piece(CABI_IN_INT, ni++, sz[eb], eb * 8);
                else if (cls[eb] == SYSV_SSE)
                    r->pieces[r->piece_count++] = reg_piece(CABI_IN_VEC, nv++, sz[eb], eb * 8);
            }
        }
    }
    for (u32 i = 0; i < plan->arg_count; i++) {
        const CabiType *t = types[i];
        CabiArgPlan *a = &plan->args[i];
        if (t->kind != RK_STRUCT) {
            if (is_float_kind(t->kind) && st->vec_n < 8) {
                add_piece(a, reg_piece(CABI_IN_VEC, st->vec_n++, 8, 0));
            } else if (!is_float_kind(t->kind) && st->int_n < 6) {
                add_piece(a, reg_piece(CABI_IN_INT, st->int_n++, 8, 0));
            } else {
                add_piece(a, stack_piece(st->stack, 8));
                st->stack += 8;
            }
            continue;
        }
        a->cls = CABI_ARG_STRUCT;
        u32 cls[2], sz[2];
        sysv_classify(t, cls, sz);
        u32 need_int = (cls[0] == SYSV_INTEGER) + (cls[1] == SYSV_INTEGER);
        u32 need_vec = (cls[0] == SYSV_SSE) + (cls[1] == SYSV_SSE);
        if (cls[0] != SYSV_MEMORY && st->int_n + need_int <= 6 && st->vec_n + need_vec <= 8) {
            for (u32 eb = 0; eb < 2; eb++) {
                if (cls[eb] == SYSV_INTEGER)
                    add_piece(a, reg_piece(CABI_IN_INT, st->int_n++, sz[eb], eb * 8));
                else if (cls[eb] == SYSV_SSE)
                    add_piece(a, reg_piece(CABI_IN_VEC, st->vec_n++, sz[eb], eb * 8));
            }
        } else {
            u64 off = round_up(st->stack, t->align > 8 ? 16 : 8);
            add_piece(a, stack_piece(off, t->size));
            st->stack = off + round_up(t->size, 8);
        }
    }
    plan->int_regs_used = st->int_n;
    plan->vec_regs_used = st->vec_n;
}

// The natural alignment of a struct, which AAPCS64 places it by: that of its
// widest member, whatever alignment the struct itself declares.
static u32 natural_align(const CabiType *t) {
    if (t->kind != RK_STRUCT || !t->fields || !t->field_count) return t->align;
    u32 a = 1;
    for (u32 i = 0; i < t->field_count; i++) {
        u32 s = scalar_kind_size(t->fields[i].kind);
        if (s > a) a = s;
    }
    return a;
}

// A struct passed whole on the AArch64 stack.
static void arm64_stack_struct(CabiState *st, CabiArgPlan *a, const CabiType *t, bool apple) {
    a->cls = CABI_ARG_STRUCT;
    u32 align = apple ? t->align : natural_align(t);
    u64 off = round_up(st->stack, align >= 16 ? 16 : 8);
    add_piece(a, stack_piece(off, t->size));
    st->stack = off + round_up(t->size, 8);
}

// Apple places a floating-point aggregate on the stack at its natural
// alignment and takes exactly its size, as it packs named scalars.
static void apple_stack_hfa(CabiState *st, CabiArgPlan *a, const CabiType *t, u32 member_size) {
    a->cls = CABI_ARG_STRUCT;
    u32 align = t->align > member_size ? t->align : member_size;
    u64 off = round_up(st->stack, align < 16 ? align : 16);
    add_piece(a, stack_piece(off, t->size));
    st->stack = off + t->size;
}

// An 8-byte AArch64 stack slot for a scalar or an address.
static void arm64_stack_slot(CabiState *st, CabiArgPlan *a) {
    u64 off = round_up(st->stack, 8);
    add_piece(a, stack_piece(off, 8));
    st->stack = off + 8;
}

// AAPCS64 and Apple's variant: x0-x7 and v0-v7 by class; a struct that does
// not fit closes its register class for the rest of the call.
static void plan_arm64(CabiState *st, const CabiType *const *types, u32 fixed, bool apple) {
    CabiPlan *plan = st->plan;
    CabiResultPlan *r = &plan->result;
    if (r->cls == CABI_RES_STRUCT) {
        const CabiType *res = types[CABI_MAX_ARGS];
        u32 ms = 0;
        u32 n = res ? hfa_members(res, &ms) : 0;
        if (n) {
            for (u32 k = 0; k < n; k++) r->pieces[r->piece_count++] = reg_piece(CABI_IN_VEC, k, ms, k * ms);
        } else if (r->size <= 16) {
            for (u32 off = 0, k = 0; off < r->size; off += 8, k++) {
                u32 rest = r->size - off;
                r->pieces[r->piece_count++] = reg_piece(CABI_IN_INT, k, rest < 8 ? rest : 8, off);
            }
        } else {
            r->cls = CABI_RES_MEMORY;
            plan->indirect_result_reg = 1;
        }
    }
    for (u32 i = 0; i < plan->arg_count; i++) {
        const CabiType *t = types[i];
        CabiArgPlan *a = &plan->args[i];
        bool named = i < fixed || !plan->variadic;
        bool is_struct = t->kind == RK_STRUCT;
        if (apple && !named) {
            // Apple passes every variadic argument on the stack.
            if (!is_struct) {
                arm64_stack_slot(st, a);
            } else if (t->size <= 16) {
                arm64_stack_struct(st, a, t, apple);
            } else {
                take_copy(st, a, t);
                arm64_stack_slot(st, a);
            }
            continue;
        }
        if (!is_struct) {
            bool fl = is_float_kind(t->kind);
            if (fl && st->vec_n < 8) {
                add_piece(a, reg_piece(CABI_IN_VEC, st->vec_n++, scalar_reg_size(t), 0));
            } else if (!fl && st->int_n < 8) {
                add_piece(a, reg_piece(CABI_IN_INT, st->int_n++, 8, 0));
            } else if (apple) {
                // Apple packs named stack arguments at their natural size.
                u32 s = scalar_reg_size(t);
                u64 off = round_up(st->stack, s);
                add_piece(a, stack_piece(off, s));
                st->stack = off + s;
            } else {
                arm64_stack_slot(st, a);
            }
            continue;
        }
        u32 ms = 0;
        u32 n = hfa_members(t, &ms);
        if (n) {
            if (st->vec_n + n <= 8) {
                a->cls = CABI_ARG_STRUCT;
                for (u32 k = 0; k < n; k++) add_piece(a, reg_piece(CABI_IN_VEC, st->vec_n++, ms, k * ms));
            } else {
                st->vec_n = 8;
                if (apple)
                    apple_stack_hfa(st, a, t, ms);
                else
                    arm64_stack_struct(st, a, t, apple);
            }
        } else if (t->size <= 16) {
            // AAPCS64 starts a struct of natural alignment 16 at an even
            // register; Apple does not.
            if (!apple && natural_align(t) >= 16) st->int_n = (st->int_n + 1) & ~1u;
            u32 pieces = (t->size + 7) / 8;
            if (st->int_n + pieces <= 8) {
                a->cls = CABI_ARG_STRUCT;
                for (u32 off = 0; off < t->size; off += 8) {
                    u32 rest = t->size - off;
                    add_piece(a, reg_piece(CABI_IN_INT, st->int_n++, rest < 8 ? rest : 8, off));
                }
            } else {
                st->int_n = 8;
                arm64_stack_struct(st, a, t, apple);
            }
        } else {
            take_copy(st, a, t);
            if (st->int_n < 8)
                add_piece(a, reg_piece(CABI_IN_INT, st->int_n++, 8, 0));
            else
                arm64_stack_slot(st, a);
        }
    }
    plan->int_regs_used = st->int_n;
    plan->vec_regs_used = st->vec_n;
}

bool zirk_cabi_plan_call(CabiKind conv, const TacCabiSig *sig, const u32 *extra_kinds,
                         u32 arg_count, CabiPlan *out) {
    memset(out, 0, sizeof *out);
    out->conv = conv;
    out->hidden_ptr_reg = -1;
    if (!sig || arg_count > CABI_MAX_ARGS) return false;

    // The type of every argument; extras are promoted scalars. Slot
    // CABI_MAX_ARGS holds the result, whose members some conventions read.
    CabiType extras[CABI_MAX_ARGS];
    const CabiType *types[CABI_MAX_ARGS + 1];
    u32 fixed = sig->param_count;
    for (u32 i = 0; i < arg_count; i++) {
        u32 kind = RK_I64;  // also a fixed parameter of a signature without its array
        if (i < fixed) {
            if (sig->params) {
                types[i] = &sig->params[i];
                continue;
            }
        } else if (extra_kinds) {
            kind = zirk_cabi_promote(extra_kinds[i - fixed]);
        }
        // Extras are scalars: a kind that is no C scalar is passed as a pointer.
        if (scalar_kind_size(kind) == 0) kind = RK_PTR;
        CabiType *e = &extras[i];
        memset(e, 0, sizeof *e);
        e->kind = kind;
        e->size = e->align = scalar_kind_size(kind);
        types[i] = e;
    }
    types[CABI_MAX_ARGS] = sig->result.kind == RK_STRUCT ? &sig->result : nullptr;

    out->arg_count = arg_count;
    out->variadic = sig->variadic;
    CabiResultPlan *r = &out->result;
    r->kind = sig->result.kind;
    r->size = sig->result.size;
    if (sig->result.kind == RK_STRUCT) {
        r->cls = CABI_RES_STRUCT;  // each convention settles registers or memory
    } else if (sig->result.kind != RK_VOID) {
        r->cls = CABI_RES_SCALAR;
        r->piece_count = 1;
        r->pieces[0] = reg_piece(scalar_loc(&sig->result), 0, scalar_reg_size(&sig->result), 0);
    }
    for (u32 i = 0; i < arg_count; i++) {
        out->args[i].kind = types[i]->kind;
        out->args[i].size = types[i]->size;
    }

    CabiState st = {out, 0, 0, 0, 0};
    switch (conv) {
    case CABI_WIN64:
        plan_win64(&st, types, fixed);
        break;
    case CABI_AAPCS64:
        plan_arm64(&st, types, fixed, false);
        break;
    case CABI_APPLE_ARM64:
        plan_arm64(&st, types, fixed, true);
        break;
    default:
        plan_sysv(&st, types);
        break;
    }

    // Offsets are u32 in the plan: a call whose areas would not fit is refused
    // rather than planned with wrapped offsets.
    u64 stack = round_up(st.stack, 16), copy = round_up(st.copy, 16);
    if (stack > 0x7FFFFFFF || copy > 0x7FFFFFFF) {
        memset(out, 0, sizeof *out);
        out->conv = conv;
        out->hidden_ptr_reg = -1;
        return false;
    }
    out->stack_bytes = (u32)stack;
    out->copy_bytes = (u32)copy;
    return true;
}
