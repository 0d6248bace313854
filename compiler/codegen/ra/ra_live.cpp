// Liveness, predecessors, dominators, natural loops and call tables of the
// register allocator.
#include "ra_int.h"

#include <string.h>

// Above this many blocks the loop analysis is skipped: every block has
// weight 1 and no call is rare.
#define RA_LOOP_BLOCK_LIMIT 20000u

static bool succ_ok(const RaProblem *p, u32 s) { return s < p->block_count; }

// Shifting by 3 per level gives 8^d: depth 2 weighs 64, and depth 5 or more weighs 32768.
u64 ra_depth_weight(u32 depth) {
    u32 d = depth < 5 ? depth : 5;
    return (u64)1 << (3 * d);
}

u32 ra_block_first(const RaProblem *p, u32 b) { return 2 * p->block_start[b]; }

u32 ra_block_last(const RaProblem *p, u32 b) {
    // Instructions 3 to 5 span positions 6 to 11. An empty block at instruction 3 answers 6, since
    // the general formula would give 5, before its first position.
    if (p->block_start[b + 1] == p->block_start[b]) return 2 * p->block_start[b];
    return 2 * p->block_start[b + 1] - 1;
}

// a dominates b (both reachable): b's dominator-tree numbering lies inside a's.
bool ra_dominates(const RaState *st, u32 a, u32 b) {
    // Equality counts, so a block dominates itself. Unreachable blocks have no numbers and must
    // not be asked about.
    return st->dom_pre[a] <= st->dom_pre[b] && st->dom_post[b] <= st->dom_post[a];
}

static void gen_kill(RaState *st) {
    const RaProblem *p = st->p;
    for (u32 b = 0; b < p->block_count; b++) {
        u64 *gen = st->gen + (size_t)b * st->words, *kill = st->kill + (size_t)b * st->words;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            // Reads are handled before writes, so an instruction that reads and writes v puts v in
            // gen unless an earlier one in the block wrote it.
            for (u32 k = p->use_start[i]; k < p->use_start[i + 1]; k++) {
                u32 v = p->use_vreg[k];
                if (v < p->vreg_count && !ra_bit(kill, v)) gen[v >> 6] |= (u64)1 << (v & 63);
            }
            for (u32 k = p->def_start[i]; k < p->def_start[i + 1]; k++) {
                u32 v = p->def_vreg[k];
                if (v < p->vreg_count) kill[v >> 6] |= (u64)1 << (v & 63);
            }
        }
    }
}

// Repeats whole passes until no live_in set changes. Going through blocks from the last to the
// first suits backward flow, since later blocks' results are often ready in the same pass.
static void sweep_liveness(RaState *st) {
    const RaProblem *p = st->p;
    u32 w = st->words;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = p->block_count; b-- > 0;) {
            u64 *out = st->live_out + (size_t)b * w, *in = st->live_in + (size_t)b * w;
            const u64 *gen = st->gen + (size_t)b * w, *kill = st->kill + (size_t)b * w;
            for (u32 k = 0; k < 2; k++) {
                u32 s = p->succ[2 * b + k];
                if (!succ_ok(p, s)) continue;
                const u64 *sin = st->live_in + (size_t)s * w;
                // Bits are added and none cleared between passes; the sets can only grow, which
                // guarantees an end.
                for (u32 j = 0; j < w; j++) out[j] |= sin[j];
            }
            for (u32 j = 0; j < w; j++) {
                u64 nv = gen[j] | (out[j] & ~kill[j]);
                if (nv != in[j]) changed = true;
                in[j] = nv;
            }
        }
    }
}

static void build_preds(RaState *st) {
    const RaProblem *p = st->p;
    u32 n = p->block_count;
    // Counts go one slot up for the running sum. A block whose two successor slots name the same
    // target appears twice in that target's list.
    for (u32 b = 0; b < n; b++)
        for (u32 k = 0; k < 2; k++)
            if (succ_ok(p, p->succ[2 * b + k])) st->pred_off[p->succ[2 * b + k] + 1]++;
    for (u32 b = 0; b < n; b++) st->pred_off[b + 1] += st->pred_off[b];
    u32 *fill = st->idom;  // borrowed as the fill cursor; reset before dominators
    for (u32 b = 0; b < n; b++) fill[b] = st->pred_off[b];
    for (u32 b = 0; b < n; b++)
        for (u32 k = 0; k < 2; k++) {
            u32 s = p->succ[2 * b + k];
            if (succ_ok(p, s)) st->pred[fill[s]++] = b;
        }
}

// Depth-first postorder from block 0 with an explicit stack; rpo gets the
// reverse postorder and rpo_num each reachable block's index in it.
static bool dfs_order(RaState *st) {
    const RaProblem *p = st->p;
    u32 n = p->block_count;
    // Blocks are marked when pushed, so each enters the stack at most once and n entries suffice.
    u32 *stack = (u32 *)ra_tmp(sizeof(u32) * n);
    u8 *tried = (u8 *)ra_tmp_zero(n);
    if (!stack || !tried) {
        return false;
    }
    u32 top = 0, post = 0;
    stack[top++] = 0;
    st->rpo_num[0] = 0;  // visited mark; renumbered below
    while (top) {
        u32 t = stack[top - 1];
        // Both successor slots have been tried, so everything first reached through t is already
        // in the order; this is what makes it a postorder.
        if (tried[t] == 2) {
            top--;
            st->rpo[post++] = t;
            continue;
        }
        u32 s = p->succ[2 * t + tried[t]++];
        if (succ_ok(p, s) && st->rpo_num[s] == RA_NONE) {
            st->rpo_num[s] = 0;
            stack[top++] = s;
        }
    }
    for (u32 i = 0; i < post / 2; i++) {
        u32 x = st->rpo[i];
        st->rpo[i] = st->rpo[post - 1 - i];
        st->rpo[post - 1 - i] = x;
    }
    // Unreachable blocks keep RA_NONE, which later passes use to skip them.
    for (u32 i = 0; i < post; i++) st->rpo_num[st->rpo[i]] = i;
    st->rpo_count = post;
    return true;
}

// Refines immediate dominators in reverse postorder until a pass changes none. Needs the
// predecessor lists and the numbering from dfs_order.
static void dominators(RaState *st) {
    u32 n = st->p->block_count;
    for (u32 b = 0; b < n; b++) st->idom[b] = RA_NONE;
    // The entry is its own dominator, so upward walks end there.
    st->idom[0] = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 1; k < st->rpo_count; k++) {
            u32 b = st->rpo[k], nw = RA_NONE;
            for (u32 j = st->pred_off[b]; j < st->pred_off[b + 1]; j++) {
                u32 q = st->pred[j];
                // Skips predecessors with no answer yet, and unreachable ones, which never get
                // one.
                if (st->idom[q] == RA_NONE) continue;
                if (nw == RA_NONE) {
                    nw = q;
                    continue;
                }
                u32 a = q;
                // The block with the larger number climbs until both meet. In a diamond where 0
                // branches to 1 and 2 and both go to 3, starting from 1 and 2 ends at 0, which
                // becomes idom of 3.
                while (a != nw) {
                    while (st->rpo_num[a] > st->rpo_num[nw]) a = st->idom[a];
                    while (st->rpo_num[nw] > st->rpo_num[a]) nw = st->idom[nw];
                    if (st->work) st->work->loop_steps++;
                }
            }
            if (nw != RA_NONE && nw != st->idom[b]) {
                st->idom[b] = nw;
                changed = true;
            }
        }
    }
}

// Numbers the dominator tree in preorder and postorder, so that a dominance
// query costs two comparisons instead of a walk up the tree.
static bool number_dom_tree(RaState *st) {
    u32 n = st->p->block_count;
    u32 *child_off = (u32 *)ra_tmp_zero(((size_t)n + 1) * sizeof(u32));
    u32 *child = (u32 *)ra_tmp(sizeof(u32) * (n ? n : 1));
    u32 *stack = (u32 *)ra_tmp(sizeof(u32) * (n ? n : 1));
    u32 *next = (u32 *)ra_tmp(sizeof(u32) * (n ? n : 1));
    if (!child_off || !child || !stack || !next) {
        return false;
    }
    // Starting at 1 leaves out the entry, whose idom is itself and would make it its own child.
    for (u32 b = 1; b < n; b++)
        if (st->rpo_num[b] != RA_NONE) child_off[st->idom[b] + 1]++;
    for (u32 b = 0; b < n; b++) child_off[b + 1] += child_off[b];
    for (u32 b = 0; b < n; b++) next[b] = child_off[b];
    for (u32 b = 1; b < n; b++)
        if (st->rpo_num[b] != RA_NONE) child[next[st->idom[b]]++] = b;
    // The array served as fill cursor; it is reset to walk each block's children.
    for (u32 b = 0; b < n; b++) next[b] = child_off[b];
    // One clock serves both numberings. For 0 with the single child 1, the pairs are 0,3 and 1,2,
    // and the child's lies inside the parent's.
    u32 top = 0, clock = 0;
    stack[top++] = 0;
    st->dom_pre[0] = clock++;
    while (top) {
        u32 t = stack[top - 1];
        if (next[t] == child_off[t + 1]) {
            st->dom_post[t] = clock++;
            top--;
            continue;
        }
        u32 c = child[next[t]++];
        st->dom_pre[c] = clock++;
        stack[top++] = c;
    }
    return true;
}

static bool add_loop(RaState *st, u32 lo, u32 hi, u32 head) {
    if (st->loop_count == st->loop_cap) {
        // Each array gets its own copy of the capacity, and loop_cap changes only after all three
        // have grown, so it never exceeds the room in any of them.
        u32 cap = st->loop_cap, c2 = cap, c3 = cap;
        if (!ra_tmp_grow((void **)&st->loop_lo, &cap, cap + 1, 16, sizeof(u32)) ||
            !ra_tmp_grow((void **)&st->loop_hi, &c2, cap, 16, sizeof(u32)) ||
            !ra_tmp_grow((void **)&st->loop_head, &c3, cap, 16, sizeof(u32)))
            return false;
        st->loop_cap = cap;
    }
    // lo and hi are the lowest and highest block numbers in the body, both inclusive. Blocks
    // between them need not belong to the loop.
    st->loop_lo[st->loop_count] = lo;
    st->loop_hi[st->loop_count] = hi;
    st->loop_head[st->loop_count] = head;
    st->loop_count++;
    return true;
}

// Natural loops: every header's latches (predecessors it dominates) and the
// body flooded backwards from them. Marks carry the header's stamp, so no
// per-header clearing of a block-sized array is needed.
static bool find_loops(RaState *st) {
    const RaProblem *p = st->p;
    u32 n = p->block_count;
    u32 *mark = (u32 *)ra_tmp(sizeof(u32) * n);
    u32 *body = (u32 *)ra_tmp(sizeof(u32) * n);
    // Each block has at most two outgoing edges, so a header can have at most 2n latch entries,
    // duplicates included.
    u32 *latch = (u32 *)ra_tmp(sizeof(u32) * (2 * (size_t)n + 1));
    if (!mark || !body || !latch) {
        return false;
    }
    for (u32 b = 0; b < n; b++) mark[b] = RA_NONE;
    bool ok = true;
    for (u32 h = 0; h < n && ok; h++) {
        if (st->rpo_num[h] == RA_NONE) continue;
        u32 count = 0, latches = 0;
        // Marking the header first stops the backward flood there; otherwise it would run on into
        // the code before the loop.
        mark[h] = h;
        body[count++] = h;
        u32 work_top = count;  // the worklist is the tail of body past scanned
        for (u32 j = st->pred_off[h]; j < st->pred_off[h + 1]; j++) {
            u32 q = st->pred[j];
            if (st->rpo_num[q] == RA_NONE || !ra_dominates(st, h, q)) continue;
            latch[latches++] = q;
            // For a block that loops to itself, q is the already marked header: it counts as a
            // latch but is not added to the body again.
            if (mark[q] != h) {
                mark[q] = h;
                body[count++] = q;
            }
        }
        if (st->work) st->work->loop_steps += st->pred_off[h + 1] - st->pred_off[h];
        if (!latches) continue;
        for (u32 scan = work_top; scan < count; scan++) {
            u32 x = body[scan];
            for (u32 j = st->pred_off[x]; j < st->pred_off[x + 1]; j++) {
                u32 q = st->pred[j];
                if (st->rpo_num[q] == RA_NONE || mark[q] == h) continue;
                mark[q] = h;
                body[count++] = q;
            }
            if (st->work) st->work->loop_steps += 1 + st->pred_off[x + 1] - st->pred_off[x];
        }
        u32 lo = h, hi = h;
        for (u32 k = 0; k < count; k++) {
            u32 x = body[k];
            // Loops sharing a header are treated as one, so depth rises once per header. A block
            // in an inner and an outer loop ends at 2.
            st->depth[x]++;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        if (st->has_rare_data) {
            for (u32 k = 0; k < count; k++) {
                u32 x = body[k];
                // The smallest loop around a block decides its rare flag, whatever order the
                // headers are visited in; on equal sizes the first one stays.
                if (st->inner_size[x] <= count) continue;
                st->inner_size[x] = count;
                u8 rare = 0;
                // A block that fails to dominate some latch can be bypassed in an iteration. If
                // header 1 branches to 2 or 3 and 2 leads to latch 3, block 2 is rare and 3 is
                // not. Blocks outside loops keep the zero they started with.
                for (u32 l = 0; l < latches && !rare; l++)
                    if (!ra_dominates(st, x, latch[l])) rare = 1;
                st->rare_flag[x] = rare;
                if (st->work) st->work->loop_steps += latches;
            }
        }
        if (st->work) st->work->loop_steps += count;
        if (p->loop_promotion) ok = add_loop(st, lo, hi, h);
    }
    return ok;
}

// Runs in a fixed order: gen and kill sets feed the liveness sweep, predecessors feed the
// dominators, and their tree numbering feeds loop detection. The false answer means memory ran
// out.
bool ra_live(RaState *st) {
    const RaProblem *p = st->p;
    u32 n = p->block_count, ic = p->instr_count;
    size_t set_words = (size_t)st->words * (n ? n : 1);
    st->gen = (u64 *)ra_tmp_zero(set_words * sizeof(u64));
    st->kill = (u64 *)ra_tmp_zero(set_words * sizeof(u64));
    st->live_in = (u64 *)ra_tmp_zero(set_words * sizeof(u64));
    st->live_out = (u64 *)ra_tmp_zero(set_words * sizeof(u64));
    st->depth = (u32 *)ra_tmp_zero((n ? n : 1) * sizeof(u32));
    if (!st->gen || !st->kill || !st->live_in || !st->live_out || !st->depth) return false;
    for (u32 i = 0; i < ic; i++)
        if ((p->instr_flags[i] & (RA_INSTR_CALL | RA_INSTR_RARE_CALL)) == (RA_INSTR_CALL | RA_INSTR_RARE_CALL))
            st->has_rare_data = 1;
    if (st->has_rare_data) {
        st->rare_flag = (u8 *)ra_tmp_zero((n ? n : 1));
        st->inner_size = (u32 *)ra_tmp(sizeof(u32) * (n ? n : 1));
        st->instr_block = (u32 *)ra_tmp(sizeof(u32) * (ic ? ic : 1));
        if (!st->rare_flag || !st->inner_size || !st->instr_block) return false;
        for (u32 b = 0; b < n; b++) {
            // The largest u32 makes the first loop found around a block count as smaller.
            st->inner_size[b] = RA_NONE;
            for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) st->instr_block[i] = b;
        }
    }
    gen_kill(st);
    if (n == 0) return true;
    sweep_liveness(st);
    st->pred_off = (u32 *)ra_tmp_zero(((size_t)n + 1) * sizeof(u32));
    st->pred = (u32 *)ra_tmp(sizeof(u32) * (2 * (size_t)n + 1));
    st->rpo_num = (u32 *)ra_tmp(sizeof(u32) * n);
    st->rpo = (u32 *)ra_tmp(sizeof(u32) * n);
    st->idom = (u32 *)ra_tmp(sizeof(u32) * n);
    if (!st->pred_off || !st->pred || !st->rpo_num || !st->rpo || !st->idom) return false;
    // Must come before dominators, because it uses idom as its cursor.
    build_preds(st);
    // Liveness and predecessors are complete here, but the dominator numbering is not allocated,
    // so ra_dominates cannot be used after this exit.
    if (n > RA_LOOP_BLOCK_LIMIT) return true;
    for (u32 b = 0; b < n; b++) st->rpo_num[b] = RA_NONE;
    if (!dfs_order(st)) return false;
    dominators(st);
    st->dom_pre = (u32 *)ra_tmp(sizeof(u32) * n);
    st->dom_post = (u32 *)ra_tmp(sizeof(u32) * n);
    if (!st->dom_pre || !st->dom_post || !number_dom_tree(st)) return false;
    return find_loops(st);
}

// Fills the tables in one backward walk. ra_live must have run, since it supplies the rare flags,
// block depths and the instruction-to-block map.
bool ra_call_tables(RaState *st) {
    const RaProblem *p = st->p;
    u32 ic = p->instr_count;
    st->next_call = (u32 *)ra_tmp(sizeof(u32) * ((size_t)ic + 1));
    st->next_rare = (u32 *)ra_tmp(sizeof(u32) * ((size_t)ic + 1));
    st->rare_cost = (u64 *)ra_tmp_zero(((size_t)ic + 1) * sizeof(u64));
    if (!st->next_call || !st->next_rare || !st->rare_cost) return false;
    // The extra entry past the last instruction ends the chain, so i + 1 is valid for every i.
    st->next_call[ic] = RA_NONE;
    st->next_rare[ic] = RA_NONE;
    for (u32 i = ic; i-- > 0;) {
        u8 f = p->instr_flags[i];
        bool call = (f & RA_INSTR_CALL) != 0;
        // The caller's flag alone is not enough: a call marked rare in a block not found rare
        // counts as an ordinary one.
        bool rare = call && (f & RA_INSTR_RARE_CALL) && st->has_rare_data && st->rare_flag[st->instr_block[i]];
        // With ordinary calls at 3 and 7, entries 0 to 3 hold 3, entries 4 to 7 hold 7, and later
        // ones hold RA_NONE. An entry at a call names that call itself.
        st->next_call[i] = call && !rare ? i : st->next_call[i + 1];
        if (rare) {
            // The cost follows the block's loop depth, so a rare call two loops deep costs 64;
            // other instructions keep 0.
            st->rare_cost[i] = ra_depth_weight(st->depth[st->instr_block[i]]);
            st->next_rare[i] = i;
            st->any_rare = 1;
        } else {
            st->next_rare[i] = st->next_rare[i + 1];
        }
    }
    return true;
}
