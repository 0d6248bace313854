// Inside the ARM64 plan: the work records and small helpers its files
// share, and the functions one file gives the others. plan.cpp builds the
// plan, plan_alloc.cpp makes the allocation problems and takes their
// results.
#pragma once

#include <cstdlib>
#include <cstring>

#include "../chunk.h"
#include "../ra/ra.h"
#include "a64.h"

static const u8 k_preserved[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

static inline bool is_terminator(u32 op) { return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH; }
static inline bool is_compare(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }
static inline bool kind_is_float(u32 k) { return k == RK_F32 || k == RK_F64; }

static inline bool opnd_float(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG && kind_is_float(a_kind(ctx, static_cast<u32>(o.value)));
}

static inline bool defines_dst(u32 op) { return codegen_defines_dst(op); }

static inline bool reads_dest(const A64GenContext *ctx, const TacInstr *in) { return codegen_reads_dest(ctx->module, in); }

static inline u32 reads_of(const A64GenContext *ctx, const TacInstr *in, u32 out[4]) {
    return codegen_reads_of(ctx->module, in, out);
}

struct VList {
    u32 *v;
    u32 n, cap;
};

static inline bool vl_push(VList *l, u32 x) {
    if (l->n == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 256;
        u32 *p = static_cast<u32 *>(realloc(l->v, sizeof(u32) * cap));
        if (!p) return false;
        l->v = p;
        l->cap = cap;
    }
    l->v[l->n++] = x;
    return true;
}

struct PlanWork {
    u32 R, L, nv;
    u32 *defs, *uses, *count;
    u8 *vflags, *promotable, *iflags;
    VList use, def;
    u32 *use_start, *def_start, *copy_src, *succ, *pref;
    u8 *ifc_store;  // per instruction: a store of an arm that may be if-converted
    void *block;    // the one allocation the arrays above (the lists aside) lie in
};

static inline void work_free(PlanWork *w) {
    free(w->use.v), free(w->def.v), free(w->block);
}

template <typename T> static inline void drop(T *&p) {
    free(p);
    p = nullptr;
}


// Analyses of the plan that the allocation half uses too (plan.cpp).
const A64PlanIns *a_last_live(const A64Plan *plan, u32 b);
u32 a_branch_reads(const A64Plan *plan, const A64PlanIns *br, u32 *out);
void a_select_blocks(const A64Plan *plan, u32 b, const u32 *succ, u32 *t, u32 *e, u32 *join);
bool a_v_home(const A64GenContext *ctx, u32 v);
void a_mark_low32(const A64GenContext *ctx, A64Plan *plan, const PlanWork *w);
u64 *a_live_in_sets(const A64Plan *plan, const PlanWork *w, u64 *words_out);

// Allocation problems and results (plan_alloc.cpp).
bool a_take_ranges(A64GenContext *ctx, A64Plan *plan, const PlanWork *w, const RaResult *res);
void a_check_small_arms(const A64GenContext *ctx, A64Plan *plan, const PlanWork *w);
void a_check_selects(const A64GenContext *ctx, A64Plan *plan);
void a_take_rare_masks(A64GenContext *ctx, A64Plan *plan, const RaResult *res);
void a_mark_unread(A64GenContext *ctx, const A64Plan *plan, const PlanWork *w);
RaProblem a_lists_problem(const A64Plan *plan, const PlanWork *w);
bool a_float_homes(A64GenContext *ctx, A64Plan *plan, PlanWork *w);
bool a_vec_homes(A64GenContext *ctx, A64Plan *plan, PlanWork *w);
void a_assign_slots(A64GenContext *ctx, const A64Plan *plan, const PlanWork *w);
bool a_build_lists(const A64GenContext *ctx, A64Plan *plan, PlanWork *w);
