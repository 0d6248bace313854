// Working state of one ra_allocate run, shared by its passes: liveness and
// loops (ra_live.cpp), coalescing (ra_coalesce.cpp), the scan and results
// (ra_scan.cpp) and loop promotion (ra_promote.cpp). Nothing here outlives
// the run; every array is in the thread's scratch region (ra_scratch.cpp),
// emptied when the next run on the thread starts.
#pragma once

#include "ra.h"

#include <stdlib.h>

struct RaSegment {
    u32 start, end;  // inclusive positions
    u32 next;        // following segment of the same interval, RA_NONE
};

struct RaInterval {
    u32 value;
    u32 start, end;
    u32 head, cursor;
    u64 weight;
    u64 priority;
    u32 call_pos;        // 2c for the first ordinary call inside, RA_NONE
    u8 needs_preserved;
    u8 crosses_call;
    u8 crosses_rare;
    u64 rare_cost;
    u32 hint;
    u32 first_def;
    i32 reg;
};

struct RaPromotion {
    u32 value;
    u32 start, end;       // [start, end)
    i32 reg;              // -1: displaced to memory
    u32 loop_start, loop_end;
};

struct RaState {
    const RaProblem *p;
    RaWork *work;
    u32 words;            // 64-bit words per live set

    // Liveness (block_count * words each).
    u64 *gen, *kill, *live_in, *live_out;
    u32 *pred_off, *pred;
    u32 *rpo_num, *rpo, *idom;
    u32 rpo_count;
    u32 *dom_pre, *dom_post;  // dominator-tree numbering for constant-time queries
    u32 *depth;
    u8 has_rare_data;
    u8 *rare_flag;
    u32 *inner_size;
    u32 *instr_block;
    u32 loop_count, loop_cap;
    u32 *loop_lo, *loop_hi, *loop_head;

    // Call tables: instr_count + 1 entries.
    u32 *next_call, *next_rare;
    u64 *rare_cost;
    u8 any_rare;

    // Segments and per-value intervals.
    RaSegment *seg;
    u32 seg_count, seg_cap;
    RaInterval *iv;        // vreg_count
    u32 *parent;           // coalescing groups, root is the representative

    // References recorded while building, then grouped by representative.
    u32 rec_count;
    u32 *rec_vreg, *rec_pos;
    u64 *rec_w;
    u8 *rec_def;
    u32 *ref_off;          // vreg_count + 1
    u32 *ref_pos;
    u64 *ref_w;
    u8 *ref_def;
    u64 *ref_sum;          // ref_sum[k] = sum of ref_w[0 .. k-1]
    u32 *ref_defs;         // ref_defs[k] = number of defs among references 0 .. k-1

    // Pool and heap of the scan.
    RaInterval *pool;
    u32 pool_count, pool_cap;
    u32 *heap;
    u32 heap_count, heap_cap;
    u32 *pool_of;          // value -> pool index, RA_NONE

    // Loop promotion records.
    RaPromotion *prom;
    u32 prom_count, prom_cap;
    // Per value: its records sorted by start (they never overlap, so their
    // ends are sorted too), and whether a register record's loop writes it.
    u32 **prom_sorted;
    u32 *prom_sorted_n, *prom_sorted_cap;
    u8 *prom_dirty;
    // Each pool interval's segments side by side, for binary searches.
    u32 *flat_off, *flat_s, *flat_e;
};

// Grows *arr (of elem bytes each) so that it holds at least need entries,
// doubling from first; false when memory runs out (the array is kept). The
// array is on the process heap (a result's array).
bool ra_grow(void **arr, u32 *cap, u32 need, u32 first, size_t elem);

// Scratch memory of the current run on this thread, 16-byte aligned; null
// when memory runs out. Nothing is freed one by one: ra_tmp_reset empties
// the region at the start of each run.
void ra_tmp_reset();
void *ra_tmp(size_t bytes);
void *ra_tmp_zero(size_t bytes);
// ra_grow for a scratch array: the newest array grows in place, any other
// moves to a larger copy. Inline for the common answer (room already there).
bool ra_tmp_grow_slow(void **arr, u32 *cap, u32 need, u32 first, size_t elem);
inline bool ra_tmp_grow(void **arr, u32 *cap, u32 need, u32 first, size_t elem) {
    if (need <= *cap && *arr) return true;
    return ra_tmp_grow_slow(arr, cap, need, first, elem);
}

inline bool ra_bit(const u64 *set, u32 v) { return (set[v >> 6] >> (v & 63)) & 1; }
inline u32 ra_root(const RaState *st, u32 v) {
    while (st->parent[v] != v) v = st->parent[v];
    return v;
}
// Block weight 8^min(d, 5) for a nesting depth d.
u64 ra_depth_weight(u32 depth);
bool ra_dominates(const RaState *st, u32 a, u32 b);
// First and last position of a block (an empty block uses its first as last).
u32 ra_block_first(const RaProblem *p, u32 b);
u32 ra_block_last(const RaProblem *p, u32 b);

// Liveness, predecessors, dominators and natural loops.
bool ra_live(RaState *st);
// Next call, next rare call and rare-call cost per instruction.
bool ra_call_tables(RaState *st);
// Joins copy destinations to their source's group and rebuilds segment lists.
bool ra_coalesce(RaState *st);
// Appends a segment; RA_NONE when memory runs out.
u32 ra_seg_new(RaState *st, u32 start, u32 end, u32 next);
// Sum of the weights of representative r's references at positions in [lo, hi].
u64 ra_ref_weight(const RaState *st, u32 r, u32 lo, u32 hi);
// Whether representative r has a def reference at a position in [lo, hi].
bool ra_ref_def_in(const RaState *st, u32 r, u32 lo, u32 hi);
bool ra_ref_any_in(const RaState *st, u32 r, u32 lo, u32 hi);

// Loop promotion of memory-resident pool intervals.
bool ra_promote(RaState *st);
bool ra_holds_meeting(const RaState *st, const RaInterval *x, i32 reg, const RaInterval *y, u32 low, u32 high);
bool ra_clean_exit(const RaState *st, u32 value, u32 pos);
