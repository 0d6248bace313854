// The function optimiser's working state, shared by its passes: one growable
// instruction list per block, the register and local kinds (the function's
// followed by those the passes create), definition counts, address-taken
// locals, and the instruction classes every pass uses alike.
//
// Working memory is owned by one run of the driver and taken with the
// heap-like calls of opt_mem.h; only the result of the run lives in the
// caller's arena.
#pragma once

#include "tac.h"

// A growable instruction list: capacity 8 at first, then doubling.
struct OptList {
    TacInstr *v;
    u32 n;
    u32 cap;  // room from v on
    u32 off;  // v lies this many entries into its allocation (a list split off another's end)
    u32 shared;  // the allocation is the working state's copy of every block (freed with the state)
};

// A growable u32 list: capacity 16 at first, then doubling.
struct OptU32s {
    u32 *v;
    u32 n;
    u32 cap;
};

bool iv_push(OptList *l, const TacInstr *ins);
// Inserts copies of the count instructions at ins[0..count) before position pos.
bool iv_insert(OptList *l, u32 pos, const TacInstr *ins, u32 count);
void iv_erase(OptList *l, u32 pos);
void iv_free(OptList *l);
// kv_push past the list's room (grows it); inline below for the common case.
bool kv_push_grow(OptU32s *l, u32 v);
inline bool kv_push(OptU32s *l, u32 v) {
    if (l->n >= l->cap) return kv_push_grow(l, v);
    l->v[l->n++] = v;
    return true;
}
void kv_free(OptU32s *l);

// A set of registers or locals for one loop's pass: a zeroed table kept for
// the whole run and the list of the entries set, so that emptying it costs
// what was put in, not the function's size.
struct OptMarks {
    u8 *on;  // n entries (capacity cap)
    u32 n;
    u32 cap;
    OptU32s set;
};
// Empties the set and makes room for entries below n; false on allocation failure.
bool opt_marks_reset(OptMarks *m, u32 n);
// Puts i (below n) in the set; false on allocation failure (i stays out).
bool opt_mark(OptMarks *m, u32 i);
inline bool opt_marked(const OptMarks *m, u32 i) { return i < m->n && m->on[i]; }
void opt_marks_free(OptMarks *m);

struct OptWork {
    const TacFn *f;  // the function entering the stage (never written)
    OptList *blocks;
    u32 block_count;
    u32 block_cap;
    u32 reg_count;  // including registers created by passes
    u32 local_count;
    u32 *reg_kinds;  // reg_count entries (capacity reg_kind_cap)
    u32 reg_kind_cap;
    u32 *local_kinds;
    u32 local_kind_cap;
    u32 input_regs;    // register count of the function entering the stage
    u32 input_locals;  // local count of the function entering the stage
    u32 *defs;         // per register, recounted by opt_count (defs_n entries)
    u32 defs_n;
    u8 *addr_taken;    // per local (addr_n entries)
    u32 addr_n;
    u32 local_stores;  // `store`s naming a local, counted by opt_count
    TacInstr *first_copy;  // one allocation holding every block's instructions at the start
    u8 *agg_load;      // per register below agg_n: the destination of a `load`
    u32 agg_n;         // of a parameter's struct, string or slice local
    bool failed;       // an allocation failed: the stage's result is not used
    u64 steps;         // work done by remove_dead (instructions looked at), for tests
    u64 count_steps;   // instructions looked at by the definition counts, for tests
    // Blocks the loop passes looked at (loop discovery and each loop's walks
    // of its body), for tests; counted from passes that only read the state.
    mutable u64 loop_steps;
    u64 def_steps;     // instructions looked at to find where registers are defined, for tests
    mutable u64 scan_steps;  // instructions looked at by scans of the whole function inside the loop steps, for tests
    // Kept current by the loop steps' driver across its loops (null outside
    // them): per register its reads in the blocks and its definitions there
    // that dead-code removal may delete; per local the `load`s naming it.
    u32 *uses;
    u32 *pure_defs;
    u32 uses_n;  // registers the two hold
    u32 *loads;
    u32 loads_n;
    // Scratch sets of the per-loop passes, one pass at a time.
    OptMarks loop_regs;
    OptMarks loop_locals;
};

// Copies the function's blocks and kinds into `w`; false on allocation failure
// (w is then freed). Counts definitions and address-taken locals.
bool opt_work_init(OptWork *w, const TacFn *f);
void opt_work_free(OptWork *w);
// Marks the aggregate loads of the current blocks (a `load` of a local below
// the parameter count whose kind is struct, string or slice); false on
// allocation failure.
bool opt_mark_aggregate_loads(OptWork *w);
// Recounts definitions (over every register below reg_count) and address-taken locals.
bool opt_count(OptWork *w);
// A new register / local of the kind; TAC_NONE on allocation failure.
u32 opt_new_reg(OptWork *w, u32 kind);
u32 opt_new_local(OptWork *w, u32 kind);
// A new empty block at the end; TAC_NONE on failure.
u32 opt_new_block(OptWork *w);
// Builds the result function in the arena from the working state: a copy of
// w->f's record with new blocks (id = index, capacity = count, at least one
// slot) and, when they grew, new kind arrays. Null on allocation failure.
TacFn *opt_work_commit(OptWork *w, ZirkArena *arena);

u32 opt_reg_kind(const OptWork *w, u32 r);  // 0 beyond the table
// Definitions of r at the last count; 0 for registers made since.
inline u32 opt_defs(const OptWork *w, u32 r) { return r < w->defs_n ? w->defs[r] : 0; }
u32 opt_local_kind(const OptWork *w, u32 l);

// Instruction classes (inline: every pass asks them of every instruction).
// The opcode writes its destination field.
inline bool opt_defines(u32 op) {
    switch (op) {
    case TAC_ARG: case TAC_RET: case TAC_JUMP: case TAC_BRANCH: case TAC_STORE: case TAC_STORE_FIELD:
    case TAC_STORE_PTR: case TAC_STORE_GLOBAL: case TAC_STRING_DROP: case TAC_TRAP: case TAC_HEAP_FREE:
    case TAC_VEC: case TAC_STORE_VOLATILE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_ATOMIC_STORE:
        return false;
    default:
        return true;
    }
}
// The register an instruction defines, or TAC_NONE.
inline u32 opt_def(const TacInstr *ins, u32 reg_count) {
    if (!opt_defines(ins->op) || ins->dst == TAC_NONE || ins->dst >= reg_count) return TAC_NONE;
    return ins->dst;
}
// Register uses: operand A and B when registers, the destination field of vec,
// move_bytes and fill_bytes, the extra register of addc and atomic_cas.
inline u32 opt_uses(const TacInstr *ins, u32 out[4]) {
    u32 n = 0;
    if (ins->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(ins->a.value);
    if (ins->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(ins->b.value);
    u32 op = ins->op;
    if ((op == TAC_VEC || op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES) && ins->dst != TAC_NONE) out[n++] = ins->dst;
    if (op == TAC_ADDC || op == TAC_ATOMIC_CAS) out[n++] = ins->extra_reg;
    return n;
}
// Replaces every register use through map (TAC_NONE = keep), for registers below n.
void opt_subst(TacInstr *ins, const u32 *map, u32 n);
inline bool opt_is_term(u32 op) { return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH; }
// Index of the block's terminator, or l->n when it has none.
inline u32 opt_term(const OptList *l) {
    for (u32 i = 0; i < l->n; i++)
        if (opt_is_term(l->v[i].op)) return i;
    return l->n;
}
// Successors of block b (0 to 2, the first taken first); block_count bounds them.
u32 opt_succs(const OptWork *w, u32 b, u32 out[2]);
// The same for block b of bc blocks ending in `term` (null: it has none
// and falls into the next).
u32 opt_term_succs(const TacInstr *term, u32 b, u32 bc, u32 out[2]);

bool opt_scalar_kind(u32 k);  // 1-12, 14, 15, 17
bool opt_int_kind(u32 k);     // 2-9
bool opt_unsigned_kind(u32 k);  // 6-9

// Control-flow facts of the working blocks: reverse post-order, predecessors,
// immediate dominators.
struct OptCfg {
    u32 *rpo;       // reachable blocks in reverse post-order
    u32 rpo_count;
    i32 *rpo_num;   // per block; -1 when unreachable
    u32 *pred_off;  // block_count + 1 offsets into preds
    u32 *preds;
    i32 *idom;      // per block; -1 when unreachable
    u32 *pre;       // per block: entry and exit numbers of a walk of the
    u32 *post;      // dominator tree, so that dominance is a constant-time test
    u32 block_count;
    u64 steps;      // work of the dominator passes (predecessors and tree steps walked), for tests
    u32 *block;     // the one allocation the arrays lie in
};
bool opt_cfg_build(const OptWork *w, OptCfg *c);
void opt_cfg_free(OptCfg *c);
// Whether block a dominates block b (both reachable).
bool opt_dominates(const OptCfg *c, u32 a, u32 b);
// Per register below w->reg_count, 1 when it has one definition and a
// reachable use may run before it: that use reads the zero a fresh frame
// gives, so the definition must neither move nor stand for another register.
// Definition counts must be current and `c` built on the current blocks; a
// heap array the caller frees, null on failure.
u8 *opt_early_reads(const OptWork *w, const OptCfg *c);

TacInstr opt_instr(u32 op, u32 dst, SourcePos pos);

// Where each register's definition is in the blocks (block, position; the
// last one for a register defined more than once), TAC_NONE for none. The
// loop steps' driver keeps it across loops, reading again only the blocks a
// loop's steps may have written.
struct OptDefMap {
    u32 *block;
    u32 *pos;
    u32 n;  // registers it holds
};
// Every register below w->reg_count from every block; false on allocation failure.
bool opt_defmap_build(OptWork *w, OptDefMap *m);
// Room for every register below w->reg_count, the new ones with no definition.
bool opt_defmap_grow(OptWork *w, OptDefMap *m);
// Notes the definitions of block b.
void opt_defmap_read(OptWork *w, OptDefMap *m, u32 b);
void opt_defmap_free(OptDefMap *m);
// The instruction that defines r when r has one definition in the blocks and
// the map shows it (checked against the block), else null.
TacInstr *opt_defmap_only(OptWork *w, const OptDefMap *m, u32 r);

// Uses of every register below w->reg_count over all blocks (and the extra
// list when given); a heap array the caller frees, null on failure.
u32 *opt_use_counts(const OptWork *w, const OptList *extra);
// The last instruction before position `before` of block b that defines r, or
// TAC_NONE.
u32 opt_last_def(const OptWork *w, u32 b, u32 before, u32 r);
