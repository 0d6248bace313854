// Inside the x86-64 plan: the work records and small helpers its files
// share, and the functions one file gives the others. plan.cpp builds the
// plan, plan_alloc.cpp makes the allocation problems and takes their
// results, width.cpp works out the values' widths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../chunk.h"
#include "../ra/ra.h"
#include "x64.h"

// The general pool, by pool index; the first five survive calls.
static const u8 X_REGS[11] = {RBX, R12, R13, R14, R15, RSI, RDI, R8, R9, R10, R11};
static const u8 k_preserved[11] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};

static inline bool is_terminator(u32 op) { return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH; }

static inline bool is_compare(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }

static inline bool kind_is_float(u32 k) { return k == RK_F32 || k == RK_F64; }

static inline bool opnd_float(const X64Context *ctx, TacOperand o) {
    return o.kind == TAC_OPND_REG && kind_is_float(x_reg_kind(ctx, static_cast<u32>(o.value)));
}

// A float compare a branch can test itself: an ordered less or greater of
// two registers of one float kind (equality needs the parity flag too).
static inline bool float_fuses(const X64Context *ctx, const TacInstr *c) {
    if (c->op != TAC_CMP_LT && c->op != TAC_CMP_LE && c->op != TAC_CMP_GT && c->op != TAC_CMP_GE) return false;
    if (c->a_kind != TAC_OPND_REG || c->b_kind != TAC_OPND_REG) return false;
    u32 ka = x_reg_kind(ctx, static_cast<u32>(c->a.value)), kb = x_reg_kind(ctx, static_cast<u32>(c->b.value));
    return kind_is_float(ka) && ka == kb;
}

// Instructions whose stack-slot code touches only the scratch registers
// (rax, rcx, rdx, xmm0-xmm5) and writes its destination last, or reads
// every operand before it touches any other register.
static inline bool scratch_only(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
    case TAC_FN_ADDR: case TAC_ARG: case TAC_JUMP: case TAC_BRANCH: case TAC_LOAD: case TAC_STORE: case TAC_ALLOCA:
    case TAC_LOCAL_ADDR: case TAC_LOAD_FIELD: case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR:
    case TAC_CAST: case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_TRAP:
    case TAC_LOAD_VOLATILE: case TAC_STORE_VOLATILE: case TAC_FSQRT: case TAC_MULHI: case TAC_ADDC:
    case TAC_ATOMIC_LOAD: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
    case TAC_ASM: case TAC_CPU_FEATURES: case TAC_YIELD:
    // A return reads its value before it restores the preserved registers.
    case TAC_RET:
        return true;
    default:
        return false;
    }
}

// Instructions that call out of the function (the stack-slot selector's
// calls of the run-time routines included): they clobber every register
// of the pool that is not preserved across calls.
static inline bool clobbers_pool(u32 op) {
    switch (op) {
    case TAC_CALL: case TAC_CALL_IND: case TAC_HEAP_ALLOC: case TAC_STRING_COPY: case TAC_STRING_DROP:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_STRING_EQ: case TAC_INT_TO_STR: case TAC_TRAP:
    case TAC_HEAP_FREE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES:
        return true;
    default:
        return false;
    }
}

// Growable list of value numbers, in the thread's frame region (given back
// when the plan is made).
struct VList {
    u32 *v;
    u32 n, cap;
};

static inline bool vl_push(VList *l, u32 x) {
    if (l->n == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 256;
        u32 *p = static_cast<u32 *>(opt_frame(sizeof(u32) * cap));
        if (!p) return false;
        if (l->n) memcpy(p, l->v, sizeof(u32) * l->n);
        l->v = p;
        l->cap = cap;
    }
    l->v[l->n++] = x;
    return true;
}

struct PlanWork {
    u32 R, L, nv;
    u32 *defs, *uses, *pairs;
    u8 *vflags;
    u8 *promotable;
    VList use, def;
    u32 *use_start, *def_start;
    u8 *iflags;
    u32 *copy_src;
    u32 *succ;
    u32 *term;  // per block: the plan index of its first terminator, TAC_NONE none
    u8 *vcand;  // (address folding) the vector candidates, null none (frame region)
    u8 *noreturn;  // per block: it calls the trap routine, which never returns
    void *block;   // the one allocation defs … noreturn (vcand and the lists aside) lie in
};

static inline void work_free(PlanWork *w) {
    free(w->block);
    w->block = nullptr;
}

template <typename T> static inline void drop(T *&p) {
    free(p);
    p = nullptr;
}


static inline bool narrow_kind(u32 k) { return k == RK_I8 || k == RK_I16 || k == RK_I32 || k == RK_U8 || k == RK_U16 || k == RK_U32; }
static inline bool int_kind(u32 k) { return k >= RK_I8 && k <= RK_U64; }

// The general pool's problem in layout order: positions follow the blocks
// as they are emitted, so that live ranges follow the code. Each array is
// the plan-index one permuted by plan->order; succ names blocks by their
// layout positions.
struct LayoutLists {
    u32 *pos;  // per block: its layout position
    u32 *block_start, *succ, *use_start, *use_v, *def_start, *def_v, *copy_src;
    u8 *iflags;
};

// The registers entry e reads (plan.cpp).
u32 x_reads_of(const X64Context *ctx, const PlanInstr *e, u32 out[4]);

// Allocation problems and results (plan_alloc.cpp).
bool x_take_ranges(X64Context *ctx, CodegenPlan *plan, const PlanWork *w, const RaResult *res, const u32 *block_start);
void x_vec_candidates(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, u8 *cand);
bool x_vec_pool(X64Context *ctx, CodegenPlan *plan, PlanWork *w);
bool x_float_pool(X64Context *ctx, CodegenPlan *plan, PlanWork *w);
bool x_layout_lists(const CodegenPlan *plan, const PlanWork *w, LayoutLists *l);
void x_layout_free(LayoutLists *l);
bool x_steps_placeable(const CodegenPlan *plan);
bool x_homes_from_layout(CodegenPlan *plan, const LayoutLists *l);
void x_take_rare_masks(X64Context *ctx, CodegenPlan *plan, const RaResult *res, const LayoutLists *l);

// Value widths (width.cpp).
bool x_value_low32(X64Context *ctx, const CodegenPlan *plan, const PlanWork *w);
bool x_value_extended(X64Context *ctx, const CodegenPlan *plan, const PlanWork *w);
