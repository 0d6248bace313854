// The allocator's driver: live intervals and references, the linear scan
// over a heap of intervals, and the result (locations, edge moves and
// rare-call save masks).
#include "ra_int.h"

#include <stdio.h>
#include <string.h>

// One live-set array may take at most this many bytes.
#define RA_SET_LIMIT 16777216ull

// Doubles the capacity from its current value, or from first when it is 0, until need fits; with
// capacity 64 and need 65 the array gets 128 entries. The doubling starts from first, so first
// must not be 0. On failure both *arr and *cap keep their old values, and the old block still
// belongs to the caller.
bool ra_grow(void **arr, u32 *cap, u32 need, u32 first, size_t elem) {
    if (need <= *cap && *arr) return true;
    u64 nc = *cap ? *cap : first;
    while (nc < need) nc *= 2;
    // Capacities are stored in 32 bits. The doubling runs in 64 bits, so it cannot wrap before
    // this test.
    if (nc > 0xffffffffull) return false;
    void *q = opt_realloc(*arr, (size_t)nc * elem);
    if (!q) return false;
    *arr = q;
    *cap = (u32)nc;
    return true;
}

// Segments live in one growing array and are linked by index, with RA_NONE both as the end of a
// list and as the failure answer. Growth can replace st->seg, so a RaSegment pointer must not be
// kept across this call; an index stays valid. The count test keeps RA_NONE from being handed out
// as a real index.
u32 ra_seg_new(RaState *st, u32 start, u32 end, u32 next) {
    if (st->seg_count == RA_NONE - 1) return RA_NONE;
    if (!ra_tmp_grow((void **)&st->seg, &st->seg_cap, st->seg_count + 1, 256, sizeof(RaSegment))) return RA_NONE;
    st->seg[st->seg_count] = {start, end, next};
    return st->seg_count++;
}

// Clears every pointer after freeing it, so that the same result can be released again or
// refilled. used_regs keeps its value here; all_in_memory zeroes the whole struct afterwards.
void ra_result_free(RaResult *r) {
    opt_free(r->reg);
    opt_free(r->rep);
    opt_free(r->range_start);
    opt_free(r->range_pos);
    opt_free(r->range_reg);
    opt_free(r->edge_move_start);
    opt_free(r->move_vreg);
    opt_free(r->move_from);
    opt_free(r->move_to);
    opt_free(r->call_save);
    opt_free(r->call_restore);
    r->reg = nullptr;
    r->rep = nullptr;
    r->range_start = r->range_pos = nullptr;
    r->range_reg = nullptr;
    r->edge_move_start = r->move_vreg = nullptr;
    r->move_from = r->move_to = nullptr;
    r->call_save = r->call_restore = nullptr;
}

// Finds the last range of v that starts at or before pos. With ranges starting at 0, 10 and 20,
// position 9 gives the first, 10 the second and 25 the third. When two ranges share a start the
// later one wins, which build_ranges relies on for a promotion that begins at 0 or where another
// one ends.
i32 ra_reg_at(const RaResult *r, u32 v, u32 pos) {
    if (!r->range_start) return r->reg[v];
    u32 lo = r->range_start[v], hi = r->range_start[v + 1];
    // lo stays on a range that starts at or before pos: the first range of a value starts at 0, so
    // the search needs no "not found" answer.
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (pos < r->range_pos[mid]) hi = mid;
        else lo = mid;
    }
    return r->range_reg[lo];
}

// The location at the block's last position stands for the whole block. A value outside the
// problem answers -1, the same as a value in memory; without ranges, or for a block out of range,
// the value's overall register is the answer.
i32 ra_reg_in_block(const RaProblem *p, const RaResult *r, u32 v, u32 b) {
    if (!r->reg || v >= p->vreg_count) return -1;
    if (!r->range_start || b >= p->block_count) return r->reg[v];
    return ra_reg_at(r, v, ra_block_last(p, b));
}

// Every value in memory: the answer of every failure after reg exists.
static bool all_in_memory(const RaProblem *p, RaResult *r) {
    // Partly built arrays are dropped first. The zeroed struct leaves range_start null, and
    // ra_reg_at then answers straight from reg. The result is false only if even the small reg
    // array cannot be allocated; otherwise the caller has a complete, if slow, answer.
    ra_result_free(r);
    memset(r, 0, sizeof *r);
    u32 n = p->vreg_count ? p->vreg_count : 1;
    r->reg = (i32 *)opt_malloc(sizeof(i32) * n);
    if (!r->reg) return false;
    for (u32 v = 0; v < n; v++) r->reg[v] = -1;
    return true;
}

// A problem whose index arrays do not describe instructions and blocks in
// order cannot be walked safely: every value then stays in memory.
static bool problem_sound(const RaProblem *p) {
    if (!p->block_start || !p->succ || !p->use_start || !p->def_start || !p->instr_flags) return false;
    // Register sets are kept in 32-bit masks, and linear_scan has 32 slots in its per-register
    // arrays.
    if (p->reg_count > 32 || (p->reg_count && !p->reg_preserved)) return false;
    // Positions are 2 * i and 2 * i + 1 and edges are 2 * b + k, all in 32 bits. With at most
    // 0x7ffffffe instructions the highest position is 0xfffffffd.
    if (p->instr_count >= 0x7fffffffu || p->block_count >= 0x7fffffffu) return false;
    // The blocks must cover the instructions from 0 to instr_count, without gaps and in rising
    // order. Value numbers inside the lists are not checked here; the walks skip those at or above
    // vreg_count.
    if (p->block_start[0] != 0 || p->block_start[p->block_count] != p->instr_count) return false;
    for (u32 b = 0; b < p->block_count; b++)
        if (p->block_start[b] > p->block_start[b + 1]) return false;
    for (u32 i = 0; i < p->instr_count; i++)
        if (p->use_start[i] > p->use_start[i + 1] || p->def_start[i] > p->def_start[i + 1]) return false;
    if ((p->use_start[p->instr_count] && !p->use_vreg) || (p->def_start[p->instr_count] && !p->def_vreg))
        return false;
    return true;
}

// Appends without a capacity check: ra_allocate_counted sizes the record arrays from the last
// entries of use_start and def_start, which bound the number of references.
static bool record_ref(RaState *st, u32 v, u32 pos, u64 w, u8 def) {
    u32 k = st->rec_count++;
    st->rec_vreg[k] = v;
    st->rec_pos[k] = pos;
    st->rec_w[k] = w;
    st->rec_def[k] = def;
    return true;
}

// Adds [s, e] to value v: widens the head segment when it starts at or
// below the threshold t, else puts a new segment in front.
static bool add_range(RaState *st, u32 v, u32 s, u32 e, u32 t) {
    // This works because blocks and instructions are visited backwards, so the head is the
    // earliest segment known so far. For a block with first 10 and last 19, a live-out value is
    // added with t = 20: a head starting at 20 is widened to start at 10, while one starting at 24
    // stays apart and leaves a hole.
    RaInterval *iv = &st->iv[v];
    if (iv->head == RA_NONE || st->seg[iv->head].start > t) {
        u32 k = ra_seg_new(st, s, e, iv->head);
        if (k == RA_NONE) return false;
        iv->head = k;
        return true;
    }
    RaSegment *g = &st->seg[iv->head];
    if (s < g->start) g->start = s;
    if (e > g->end) g->end = e;
    return true;
}

// Walks each block backwards from its live-out set. A value live at the end first gets the whole
// block, a use extends it from the block's start to the use, and a definition cuts the start back
// to the point of writing. References are recorded on the way, so their positions never rise,
// which group_refs depends on.
static bool build_intervals(RaState *st) {
    const RaProblem *p = st->p;
    u32 vc = p->vreg_count, w = st->words;
    u64 *live = (u64 *)ra_tmp(sizeof(u64) * w);
    if (!live) return false;
    bool ok = true;
    for (u32 b = p->block_count; b-- > 0 && ok;) {
        u64 wt = ra_depth_weight(st->depth[b]);
        u32 first = ra_block_first(p, b), last = ra_block_last(p, b);
        // The set is copied because the walk below changes it; live_out itself must survive.
        memcpy(live, st->live_out + (size_t)b * w, sizeof(u64) * w);
        for (u32 j = 0; j < w && ok; j++)
            for (u64 bits = live[j]; bits && ok; bits &= bits - 1)
                ok = add_range(st, j * 64 + (u32)__builtin_ctzll(bits), first, last, last + 1);
        for (u32 i = p->block_start[b + 1]; i-- > p->block_start[b] && ok;) {
            // Instruction i reads at 2 * i and normally writes at 2 * i + 1, so for instruction 5
            // an operand ending at 10 and a result starting at 11 can share a register. An early
            // definition is placed at 10 and therefore overlaps the operands.
            u32 d = (p->instr_flags[i] & RA_INSTR_EARLY_DEF) ? 2 * i : 2 * i + 1;
            // Definitions come before uses because the walk runs backwards: a value that the
            // instruction both reads and writes must end up live above it.
            for (u32 k = p->def_start[i]; k < p->def_start[i + 1] && ok; k++) {
                u32 v = p->def_vreg[k];
                if (v >= vc) continue;
                // A set bit means that the head segment was opened by a later use or by the
                // live-out set and reaches back to the block's start, so only its start has to
                // move. A value that nobody reads afterwards still gets the single position d,
                // since the write needs a place to land.
                if (ra_bit(live, v)) st->seg[st->iv[v].head].start = d;
                else ok = add_range(st, v, d, d, d + 1);
                live[v >> 6] &= ~((u64)1 << (v & 63));
                st->iv[v].weight += wt;
                record_ref(st, v, d, wt, 1);
                RaInterval *iv = &st->iv[v];
                // The hint comes from the definition with the lowest position. A copy's source
                // takes precedence over the shared hint in alt_hint.
                if (iv->first_def == RA_NONE || iv->first_def > d) {
                    iv->first_def = d;
                    if (p->copy_src && p->copy_src[i] != RA_NONE) iv->hint = p->copy_src[i];
                    else if (p->alt_hint) iv->hint = p->alt_hint[i];
                    else iv->hint = RA_NONE;
                }
            }
            for (u32 k = p->use_start[i]; k < p->use_start[i + 1] && ok; k++) {
                u32 u = p->use_vreg[k];
                if (u >= vc) continue;
                // The range is opened back to the block's first position; a definition met later
                // in this walk shortens it. If the value is live into the block, that start stands
                // and can join the segment of the block before.
                ok = add_range(st, u, first, 2 * i, 2 * i + 1);
                live[u >> 6] |= (u64)1 << (u & 63);
                st->iv[u].weight += wt;
                record_ref(st, u, 2 * i, wt, 0);
            }
        }
    }
    return ok;
}

// References grouped by representative in ascending position order, with
// running sums of their weights.
static bool group_refs(RaState *st) {
    // A counting sort by representative, which is why it must run after ra_coalesce has settled
    // the groups. Counts go one slot up in ref_off, so that after the running sum ref_off[r] and
    // ref_off[r + 1] bound the group of r.
    u32 vc = st->p->vreg_count, n = st->rec_count;
    st->ref_off = (u32 *)ra_tmp_zero(((size_t)vc + 1) * sizeof(u32));
    st->ref_pos = (u32 *)ra_tmp(sizeof(u32) * (n ? n : 1));
    st->ref_w = (u64 *)ra_tmp(sizeof(u64) * (n ? n : 1));
    st->ref_def = (u8 *)ra_tmp(n ? n : 1);
    st->ref_sum = (u64 *)ra_tmp(sizeof(u64) * ((size_t)n + 1));
    st->ref_defs = (u32 *)ra_tmp(sizeof(u32) * ((size_t)n + 1));
    u32 *fill = (u32 *)ra_tmp(sizeof(u32) * vc);
    if (!st->ref_off || !st->ref_pos || !st->ref_w || !st->ref_def || !st->ref_sum || !st->ref_defs || !fill) {
        return false;
    }
    for (u32 k = 0; k < n; k++) st->ref_off[ra_root(st, st->rec_vreg[k]) + 1]++;
    for (u32 v = 0; v < vc; v++) st->ref_off[v + 1] += st->ref_off[v];
    for (u32 v = 0; v < vc; v++) fill[v] = st->ref_off[v];
    for (u32 k = n; k-- > 0;) {
        u32 r = ra_root(st, st->rec_vreg[k]), j = fill[r]++;
        st->ref_pos[j] = st->rec_pos[k];
        st->ref_w[j] = st->rec_w[k];
        st->ref_def[j] = st->rec_def[k];
    }
    // build_intervals records the blocks last to first and each block's
    // instructions last to first, so the records' positions never rise:
    // taken in reverse, every group is already in ascending order.
#ifndef NDEBUG
    for (u32 v = 0; v < vc; v++)
        for (u32 a = st->ref_off[v] + 1; a < st->ref_off[v + 1]; a++)
            if (st->ref_pos[a - 1] > st->ref_pos[a]) {
                fprintf(stderr, "register allocator: the references of value %u are out of order\n", v);
                abort();
            }
#endif
    // The sums run across all groups and have one entry more than the references, so the total of
    // any span is one subtraction. Weights 1, 8, 8 give sums 0, 1, 9, 17, and entries [1, 3) weigh
    // 17 - 1 = 16.
    st->ref_sum[0] = 0;
    st->ref_defs[0] = 0;
    for (u32 k = 0; k < n; k++) {
        st->ref_sum[k + 1] = st->ref_sum[k] + st->ref_w[k];
        st->ref_defs[k + 1] = st->ref_defs[k] + st->ref_def[k];
    }
    return true;
}

// First reference of r at or after pos.
static u32 ref_lower(const RaState *st, u32 r, u32 pos) {
    // Searches only the group of r; if no reference is late enough the answer is ref_off[r + 1],
    // one past the group.
    u32 lo = st->ref_off[r], hi = st->ref_off[r + 1];
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (st->ref_pos[mid] < pos) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The references of r at positions in [lo, hi] are entries [*a, *b).
static void ref_span(const RaState *st, u32 r, u32 lo, u32 hi, u32 *a, u32 *b) {
    *a = ref_lower(st, r, lo);
    *b = hi == RA_NONE ? st->ref_off[r + 1] : ref_lower(st, r, hi + 1);
    if (*b < *a) *b = *a;
}

// Sums the weights of the references of r from lo to hi, both ends included, with two binary
// searches and one subtraction. r must be a representative, since the other members of a group
// have empty spans.
u64 ra_ref_weight(const RaState *st, u32 r, u32 lo, u32 hi) {
    if (lo > hi) return 0;
    u32 a, b;
    ref_span(st, r, lo, hi, &a, &b);
    return st->ref_sum[b] - st->ref_sum[a];
}

// ref_defs counts definitions up to each entry, so two different counts mean that at least one
// definition lies between them.
bool ra_ref_def_in(const RaState *st, u32 r, u32 lo, u32 hi) {
    if (lo > hi) return false;
    u32 a, b;
    ref_span(st, r, lo, hi, &a, &b);
    return st->ref_defs[b] != st->ref_defs[a];
}

// One search is enough: if the first reference at or after lo lies beyond hi, no other can be
// inside.
bool ra_ref_any_in(const RaState *st, u32 r, u32 lo, u32 hi) {
    if (lo > hi) return false;
    u32 k = ref_lower(st, r, lo);
    return k < st->ref_off[r + 1] && st->ref_pos[k] <= hi;
}

// Derives everything the scan compares from the segment list and the grouped references. It needs
// the tables of ra_call_tables and a non-empty list, and has to run again if the segments change.
static void interval_update(RaState *st, RaInterval *iv) {
    const RaProblem *p = st->p;
    u32 ic = p->instr_count;
    iv->start = st->seg[iv->head].start;
    iv->cursor = iv->head;
    iv->call_pos = RA_NONE;
    iv->crosses_rare = 0;
    iv->rare_cost = 0;
    u64 len = 0;
    for (u32 s = iv->head; s != RA_NONE; s = st->seg[s].next) {
        const RaSegment *g = &st->seg[s];
        // The list is in ascending order, so the value left after the loop is the end of the last
        // segment.
        iv->end = g->end;
        len += (u64)g->end - g->start + 1;
        // These are the instructions whose reading position 2 * i lies inside the segment. For
        // [11, 20] they are 6 to 10: instruction 5, which writes the value at 11, is not counted,
        // but instruction 10, which reads it at 20, is. A dead result at [11, 11] gives 6 and 5,
        // an empty span.
        u32 i0 = (g->start + 1) / 2, i1 = g->end / 2;
        if (i1 > ic - 1) i1 = ic - 1;
        if (i0 > i1 || i0 >= ic) continue;
        if (iv->call_pos == RA_NONE && st->next_call[i0] <= i1) iv->call_pos = 2 * st->next_call[i0];
        // After the last instruction this reads next_rare[instr_count], so the table needs that
        // extra entry, and it must lie above i1 to stop the loop.
        for (u32 k = st->next_rare[i0]; k <= i1; k = st->next_rare[k + 1]) {
            iv->rare_cost += st->rare_cost[k];
            iv->crosses_rare = 1;
        }
    }
    iv->weight = ra_ref_weight(st, iv->value, iv->start, iv->end);
    // Weight per instruction covered, scaled by 256 to keep some fraction. Weight 10 over length
    // 18 gives 2560 / 10 = 256, and over length 6 gives 2560 / 4 = 640, so a short, busy interval
    // beats a long one with the same weight.
    iv->priority = iv->weight * 256 / (len / 2 + 1);
    iv->crosses_call = iv->call_pos != RA_NONE || (iv->needs_preserved && !p->caller_saved_ok);
}

// The value number breaks the last tie. Each value has at most one pool entry, so the order is
// total and the outcome does not depend on the heap's layout.
static bool heap_before(const RaInterval *a, const RaInterval *b) {
    if (a->start != b->start) return a->start < b->start;
    if (a->end != b->end) return a->end < b->end;
    return a->value < b->value;
}

// Sifts a hole upwards and stores the index once at the end. The pool entry must be filled in
// before the push, because the comparison reads it.
static bool heap_push(RaState *st, u32 idx) {
    if (!ra_tmp_grow((void **)&st->heap, &st->heap_cap, st->heap_count + 1, 64, sizeof(u32))) return false;
    u32 k = st->heap_count++;
    while (k > 0) {
        u32 up = (k - 1) / 2;
        if (!heap_before(&st->pool[idx], &st->pool[st->heap[up]])) break;
        st->heap[k] = st->heap[up];
        k = up;
    }
    st->heap[k] = idx;
    return true;
}

static u32 heap_pop(RaState *st) {
    // The heap must not be empty. The last entry is lifted out and sinks from the root, with the
    // earlier child moving up at each step.
    u32 top = st->heap[0], last = st->heap[--st->heap_count], n = st->heap_count, k = 0;
    if (!n) return top;
    for (;;) {
        u32 l = 2 * k + 1, r = l + 1, c = k;
        const RaInterval *at = &st->pool[last];
        if (l >= n) break;
        c = l;
        if (r < n && heap_before(&st->pool[st->heap[r]], &st->pool[st->heap[l]])) c = r;
        if (!heap_before(&st->pool[st->heap[c]], at)) break;
        st->heap[k] = st->heap[c];
        k = c;
    }
    st->heap[k] = last;
    return top;
}

// Walks both ascending lists together and returns the first position they share. x starts at its
// cursor, since its earlier segments are already behind the scan. For x with [4, 8] and [20, 25]
// and y with [10, 22], the first segment is passed over and the answer is 20. RA_NONE means that
// they can share a register.
static u32 first_meet(const RaState *st, const RaInterval *x, const RaInterval *y) {
    u32 a = x->cursor, b = y->head;
    while (a != RA_NONE && b != RA_NONE) {
        const RaSegment *sa = &st->seg[a], *sb = &st->seg[b];
        if (sa->end < sb->start) a = sa->next;
        else if (sb->end >= sa->start) return sa->start > sb->start ? sa->start : sb->start;
        else b = sb->next;
    }
    return RA_NONE;
}

// Moves the interval's cursor past segments that ended before p; answers 0
// when none is left, 1 when the cursor segment covers p, 2 when it lies ahead.
static int advance(RaState *st, RaInterval *iv, u32 p) {
    while (iv->cursor != RA_NONE && st->seg[iv->cursor].end < p) iv->cursor = st->seg[iv->cursor].next;
    if (iv->cursor == RA_NONE) return 0;
    return st->seg[iv->cursor].start <= p ? 1 : 2;
}

enum { CLASS_PRESERVED, CLASS_CLOBBERED, CLASS_ANY };

static bool in_class(const RaProblem *p, u32 r, int cls) {
    if (cls == CLASS_ANY) return true;
    return (p->reg_preserved[r] != 0) == (cls == CLASS_PRESERVED);
}

// Accepts only a register free for the whole interval; one that is free for just a part is not
// used, as the scan does not split intervals.
static i32 free_pass(const RaProblem *p, const u32 *free_until, u32 end, int cls, u32 reserve) {
    // Groups: class without reserve, (any) preserved without reserve, class,
    // (any) preserved. In class any the class groups take clobbered only.
    for (int g = 0; g < 4; g++) {
        if ((g == 1 || g == 3) && cls != CLASS_ANY) continue;
        int want = cls == CLASS_ANY ? (g == 1 || g == 3 ? CLASS_PRESERVED : CLASS_CLOBBERED) : cls;
        bool avoid = g < 2;
        for (u32 r = 0; r < p->reg_count; r++) {
            if (!in_class(p, r, want) || (avoid && (reserve >> r) & 1)) continue;
            // free_until is the first position already taken, so the comparison is strict: for an
            // interval ending at 20, a limit of 20 is refused and 21 accepted.
            if (free_until[r] > end) return (i32)r;
        }
    }
    return -1;
}

// Active intervals cover the current position; inactive ones are in a hole there but still hold
// their register for later. The next_ arrays are the targets for rebuilding both lists, and are
// swapped in at each step.
struct ScanLists {
    u32 *active, *inactive, *next_active, *next_inactive;
    u32 na, ni;
};

// Takes the register whose holders cost least, the lowest number on a tie, and only if that cost
// is below the newcomer's priority. With costs 300, 120 and 500, priority 200 takes register 1,
// while priority 120 gets nothing. Losers give up their register over their whole interval and are
// not queued again. A refusal leaves the lists untouched, so the next pass can still use them.
static i32 evict_pass(RaState *st, ScanLists *l, RaInterval *cur, const u64 *cost, int cls) {
    const RaProblem *p = st->p;
    i32 best = -1;
    for (u32 r = 0; r < p->reg_count; r++)
        if (in_class(p, r, cls) && (best < 0 || cost[r] < cost[best])) best = (i32)r;
    if (best < 0 || cost[best] >= cur->priority) return -1;
    u32 n = 0;
    for (u32 k = 0; k < l->na; k++) {
        RaInterval *a = &st->pool[l->active[k]];
        // An active holder covers the position where cur starts, so it conflicts without a further
        // test. Inactive holders below lose the register only if they really meet cur; the others
        // go on sharing it.
        if (a->reg == best) a->reg = -1;
        else l->active[n++] = l->active[k];
    }
    l->na = n;
    n = 0;
    for (u32 k = 0; k < l->ni; k++) {
        RaInterval *a = &st->pool[l->inactive[k]];
        if (a->reg == best && first_meet(st, a, cur) != RA_NONE) a->reg = -1;
        else l->inactive[n++] = l->inactive[k];
    }
    l->ni = n;
    return best;
}

// Takes intervals in order of their start and gives each one register for its whole length, or
// none. The order matters: cursors only move forwards, so an interval starting earlier than one
// already handled would be compared against segments already skipped.
static bool linear_scan(RaState *st, u32 reserve) {
    const RaProblem *p = st->p;
    ScanLists l = {};
    // An interval is in at most one of the two lists, so pool_count entries are enough for each
    // array; the extra one avoids an empty allocation.
    size_t n = (size_t)st->pool_count + 1;
    l.active = (u32 *)ra_tmp(sizeof(u32) * n);
    l.inactive = (u32 *)ra_tmp(sizeof(u32) * n);
    l.next_active = (u32 *)ra_tmp(sizeof(u32) * n);
    l.next_inactive = (u32 *)ra_tmp(sizeof(u32) * n);
    if (!l.active || !l.inactive || !l.next_active || !l.next_inactive) {
        return false;
    }
    u32 free_until[32];
    u64 cost[32];
    while (st->heap_count) {
        u32 ci = heap_pop(st);
        RaInterval *cur = &st->pool[ci];
        u32 pos = cur->start;
        u32 na = 0, ni = 0;
        // Active intervals come first, because those that have entered a hole are appended to the
        // inactive list and pass through the second loop as well. Asking advance again at the same
        // position gives the same answer. Finished intervals are put in neither list, which frees
        // their register.
        for (u32 k = 0; k < l.na; k++) {
            int s = advance(st, &st->pool[l.active[k]], pos);
            if (s == 1) l.next_active[na++] = l.active[k];
            else if (s == 2) l.inactive[l.ni++] = l.active[k];
        }
        for (u32 k = 0; k < l.ni; k++) {
            int s = advance(st, &st->pool[l.inactive[k]], pos);
            if (s == 1) l.next_active[na++] = l.inactive[k];
            else if (s == 2) l.next_inactive[ni++] = l.inactive[k];
        }
        u32 *t = l.active;
        l.active = l.next_active;
        l.next_active = t;
        t = l.inactive;
        l.inactive = l.next_inactive;
        l.next_inactive = t;
        l.na = na;
        l.ni = ni;

        // Preserved registers start without a limit. A clobbered one is free only up to the first
        // ordinary call inside cur, or not at all if the value demands a preserved register. Rare
        // calls set no limit here; they are weighed through caller_ok.
        for (u32 r = 0; r < p->reg_count; r++) {
            free_until[r] = RA_NONE;
            cost[r] = 0;
            if (p->reg_preserved[r]) continue;
            if (cur->needs_preserved && !p->caller_saved_ok) free_until[r] = pos;
            else if (cur->call_pos != RA_NONE) free_until[r] = cur->call_pos;
        }
        for (u32 k = 0; k < l.na; k++) {
            const RaInterval *a = &st->pool[l.active[k]];
            if (a->reg < 0) continue;
            free_until[a->reg] = pos;
            cost[a->reg] += a->priority;
        }
        // A register held across a hole is free until the holder returns. If the two never meet,
        // the holder neither limits the register nor adds to the cost of taking it.
        for (u32 k = 0; k < l.ni; k++) {
            const RaInterval *a = &st->pool[l.inactive[k]];
            if (a->reg < 0) continue;
            u32 m = first_meet(st, a, cur);
            if (m == RA_NONE) continue;
            if (m < free_until[a->reg]) free_until[a->reg] = m;
            cost[a->reg] += a->priority;
        }
        // Crossing rare calls in a clobbered register has to pay for itself: with rare_cost 20,
        // weight 41 qualifies and weight 40 does not. An ordinary call rules it out altogether.
        bool caller_ok = !cur->crosses_call && (!cur->crosses_rare || cur->weight > 2 * cur->rare_cost);
        // The test for hints and preferred registers is stricter than the passes below: an
        // interval that crosses a rare call gets no clobbered register by this route, even when
        // caller_ok holds.
        auto usable = [&](i32 r) {
            return free_until[r] > cur->end && (p->reg_preserved[r] || (caller_ok && !cur->crosses_rare));
        };
        i32 chosen = -1;
        // pool_of is filled as intervals are handled, so a hint helps only if its value's group
        // was scanned earlier and still holds its register. The range test also rejects RA_NONE.
        if (cur->hint < p->vreg_count) {
            u32 h = ra_root(st, cur->hint);
            u32 hi = st->pool_of[h];
            if (hi != RA_NONE && st->pool[hi].reg >= 0 && usable(st->pool[hi].reg)) chosen = st->pool[hi].reg;
        }
        if (chosen < 0 && p->pref_reg) {
            i32 r = (i32)p->pref_reg[cur->value];
            if (r >= 0 && (u32)r < p->reg_count && usable(r)) chosen = r;
        }
        if (chosen < 0) {
            int passes[4][2];  // (class, evict)
            int np = 0;
            // Across rare calls, pushing a cheaper interval out of a preserved register is tried
            // before any clobbered one, because the latter needs saving around those calls.
            // Elsewhere a free register of the permitted class is tried first and eviction second.
            if (cur->crosses_rare) {
                passes[np][0] = CLASS_PRESERVED, passes[np++][1] = 0;
                passes[np][0] = CLASS_PRESERVED, passes[np++][1] = 1;
                if (caller_ok) {
                    passes[np][0] = CLASS_CLOBBERED, passes[np++][1] = 0;
                    passes[np][0] = CLASS_CLOBBERED, passes[np++][1] = 1;
                }
            } else {
                int cls = caller_ok ? CLASS_ANY : CLASS_PRESERVED;
                passes[np][0] = cls, passes[np++][1] = 0;
                passes[np][0] = cls, passes[np++][1] = 1;
            }
            for (int k = 0; k < np && chosen < 0; k++)
                chosen = passes[k][1] ? evict_pass(st, &l, cur, cost, passes[k][0])
                                      : free_pass(p, free_until, cur->end, passes[k][0], reserve);
        }
        cur->reg = chosen;
        if (chosen >= 0) l.active[l.na++] = ci;
        // Recorded for an interval left in memory too, since later steps find a value's location
        // through this entry.
        st->pool_of[cur->value] = ci;
    }
    return true;
}

static bool value_allocatable(const RaProblem *p, u32 v) {
    return !p->vreg_flags || !(p->vreg_flags[v] & (RA_VREG_IGNORE | RA_VREG_MEMORY));
}

static bool build_ranges(RaState *st, RaResult *res) {
    const RaProblem *p = st->p;
    u32 vc = p->vreg_count;
    if (!st->prom_count) {
        // Without promotions every value has its one range, from position 0.
        res->range_start = (u32 *)opt_malloc(sizeof(u32) * ((size_t)vc + 1));
        res->range_pos = (u32 *)opt_malloc(sizeof(u32) * (size_t)vc);
        res->range_reg = (i32 *)opt_malloc(sizeof(i32) * (size_t)vc);
        if (!res->range_start || !res->range_pos || !res->range_reg) return false;
        for (u32 v = 0; v < vc; v++) {
            res->range_start[v] = v;
            res->range_pos[v] = 0;
            res->range_reg[v] = res->reg[v];
        }
        res->range_start[vc] = vc;
        return true;
    }
    // Records bucketed by value, keeping record order.
    u32 *off = (u32 *)ra_tmp_zero(((size_t)vc + 1) * sizeof(u32));
    u32 *by = (u32 *)ra_tmp(sizeof(u32) * (st->prom_count ? st->prom_count : 1));
    res->range_start = (u32 *)opt_malloc(sizeof(u32) * ((size_t)vc + 1));
    if (!off || !by || !res->range_start) {
        return false;
    }
    for (u32 k = 0; k < st->prom_count; k++) off[st->prom[k].value + 1]++;
    for (u32 v = 0; v < vc; v++) off[v + 1] += off[v];
    u32 *fill = res->range_start;  // borrowed, rewritten below
    for (u32 v = 0; v < vc; v++) fill[v] = off[v];
    for (u32 k = 0; k < st->prom_count; k++) by[fill[st->prom[k].value]++] = k;
    u64 total = 0;
    for (u32 v = 0; v < vc; v++) {
        u32 r = res->rep[v];
        res->range_start[v] = (u32)total;
        // Each promotion adds two ranges, one where the register begins and one where the value
        // goes back to its overall location.
        total += 1 + 2 * (u64)(off[r + 1] - off[r]);
    }
    res->range_start[vc] = (u32)total;
    res->range_pos = (u32 *)opt_malloc(sizeof(u32) * (size_t)total);
    res->range_reg = (i32 *)opt_malloc(sizeof(i32) * (size_t)total);
    if (total > 0x7fffffffu || !res->range_pos || !res->range_reg) {
        return false;
    }
    for (u32 v = 0; v < vc; v++) {
        u32 r = res->rep[v], at = res->range_start[v], n = 1;
        u32 *pos = res->range_pos + at;
        i32 *reg = res->range_reg + at;
        pos[0] = 0;
        reg[0] = res->reg[v];
        for (u32 k = off[r]; k < off[r + 1]; k++) {
            const RaPromotion *q = &st->prom[by[k]];
            u32 j = 0;
            while (j < n && pos[j] <= q->start) j++;
            // Moves the tail up by two, from the top down so that nothing is overwritten. A value
            // in memory with a promotion to register 3 from 10 to 20 goes from starts {0} to {0,
            // 10, 20} with registers {-1, 3, -1}; position 20 itself is already outside.
            for (u32 m = n; m-- > j;) {
                pos[m + 2] = pos[m];
                reg[m + 2] = reg[m];
            }
            pos[j] = q->start;
            reg[j] = q->reg;
            pos[j + 1] = q->end;
            reg[j + 1] = res->reg[v];
            n += 2;
            if (q->reg >= 0) res->used_regs |= 1u << q->reg;
        }
    }
    return true;
}

// For each edge, compares where a live-in value sits at the end of the predecessor with where it
// sits at the start of the successor, and lists the differences. Edge 2 * b + k owns the entries
// from edge_move_start[edge] up to the next start. It reads the ranges, so build_ranges must have
// run.
static bool build_moves(RaState *st, RaResult *res) {
    const RaProblem *p = st->p;
    u32 nb = p->block_count, vc = p->vreg_count, w = st->words;
    res->edge_move_start = (u32 *)opt_malloc(sizeof(u32) * (2 * (size_t)nb + 1));
    u32 *seen = (u32 *)ra_tmp(sizeof(u32) * vc);
    if (!res->edge_move_start || !seen) {
        return false;
    }
    u32 count = 0, cap = 0;
    // Without promotions every value keeps one location throughout: no edge
    // moves anything.
    if (!st->prom_count) {
        for (u32 e = 0; e <= 2 * nb; e++) res->edge_move_start[e] = 0;
        return true;
    }
    for (u32 v = 0; v < vc; v++) seen[v] = RA_NONE;
    for (u32 b = 0; b < nb; b++)
        for (u32 k = 0; k < 2; k++) {
            u32 edge = 2 * b + k;
            res->edge_move_start[edge] = count;
            u32 s = p->succ[edge];
            // An absent successor, or a second one equal to the first, gets an empty list; in the
            // latter case the moves stand under edge 2 * b.
            if (s >= nb || (k == 1 && s == p->succ[2 * b])) continue;
            u32 last = ra_block_last(p, b), first = ra_block_first(p, s);
            const u64 *in = st->live_in + (size_t)s * w;
            for (u32 j = 0; j < w; j++)
                for (u64 bits = in[j]; bits; bits &= bits - 1) {
                    u32 v = j * 64 + (u32)__builtin_ctzll(bits);
                    if (!value_allocatable(p, v)) continue;
                    u32 r = res->rep[v];
                    // One range: the same location at both ends.
                    if (res->range_start[r + 1] - res->range_start[r] == 1) continue;
                    i32 from = ra_reg_at(res, r, last), to = ra_reg_at(res, r, first);
                    // Several members of a group can be live into the same block, but they share
                    // one location, so seen lets each representative move once per edge.
                    if (from == to || seen[r] == edge) continue;
                    if (from >= 0 && to < 0 && ra_clean_exit(st, r, last)) continue;
                    if (count == cap) {
                        // The three arrays share one capacity. The first growth decides it and the
                        // others ask for exactly that, such as 64 each from empty; cap changes
                        // only after all three have succeeded.
                        u32 c1 = cap, c2 = cap, c3 = cap;
                        if (!ra_grow((void **)&res->move_vreg, &c1, count + 1, 64, sizeof(u32)) ||
                            !ra_grow((void **)&res->move_from, &c2, c1, 64, sizeof(i32)) ||
                            !ra_grow((void **)&res->move_to, &c3, c1, 64, sizeof(i32))) {
                            return false;
                        }
                        cap = c1;
                    }
                    seen[r] = edge;
                    res->move_vreg[count] = r;
                    res->move_from[count] = from;
                    res->move_to[count] = to;
                    count++;
                }
        }
    res->edge_move_start[2 * nb] = count;
    return true;
}

// Marks, for each rare call, the clobbered registers whose values must be kept over it. The
// location is looked up at the call itself, so promoted stretches count as well. The masks stay
// unallocated when the problem has no rare call.
static bool build_call_masks(RaState *st, RaResult *res) {
    const RaProblem *p = st->p;
    u32 ic = p->instr_count;
    res->call_save = (u32 *)opt_calloc(ic, sizeof(u32));
    res->call_restore = (u32 *)opt_calloc(ic, sizeof(u32));
    if (!res->call_save || !res->call_restore) return false;
    for (u32 pi = 0; pi < st->pool_count; pi++) {
        const RaInterval *iv = &st->pool[pi];
        u32 v = iv->value;
        for (u32 s = iv->head; s != RA_NONE; s = st->seg[s].next) {
            const RaSegment *g = &st->seg[s];
            u32 i0 = (g->start + 1) / 2, i1 = g->end / 2;
            if (i0 >= ic) continue;
            for (u32 c = st->next_rare[i0]; c <= i1 && c < ic; c = st->next_rare[c + 1]) {
                i32 r = ra_reg_at(res, v, 2 * c);
                if (r < 0 || p->reg_preserved[r]) continue;
                bool writes = false, reads = false;
                for (u32 k = p->def_start[c]; k < p->def_start[c + 1]; k++)
                    if (p->def_vreg[k] < p->vreg_count && res->rep[p->def_vreg[k]] == v) writes = true;
                for (u32 k = p->use_start[c]; k < p->use_start[c + 1]; k++)
                    if (p->use_vreg[k] < p->vreg_count && res->rep[p->use_vreg[k]] == v) reads = true;
                // A value that the call only writes has no old contents worth keeping.
                if (writes && !reads) continue;
                res->call_save[c] |= 1u << r;
                // Restoring is needed only if the value still lives after the call. For call 7, a
                // value last read at 14 is saved but not restored, while one whose segment covers
                // 15 gets both bits.
                for (u32 t = iv->head; t != RA_NONE; t = st->seg[t].next)
                    if (st->seg[t].start <= 2 * c + 1 && 2 * c + 1 <= st->seg[t].end) res->call_restore[c] |= 1u << r;
            }
        }
    }
    return true;
}

bool ra_allocate(const RaProblem *p, RaResult *res) { return ra_allocate_counted(p, res, nullptr); }

// A problem most of whose values are flagged RA_VREG_IGNORE (a pool for the
// few values of one class) is solved over the other values alone, renumbered
// in order: an ignored value takes part in no choice (it has no register,
// joins no group, and a hint naming it has no effect), and the order keeps
// every tie broken as before. Only without loop promotion, preferred
// registers or sharing hints. False: it does not apply, or memory ran out
// before the run (the caller then solves the whole problem); otherwise *ok
// is the run's answer.
static bool allocate_kept(const RaProblem *p, RaResult *res, RaWork *work, bool *ok) {
    if (!p->vreg_flags || p->loop_promotion || p->pref_reg || p->alt_hint) return false;
    u32 vc = p->vreg_count, ic = p->instr_count, kept = 0;
    for (u32 v = 0; v < vc; v++) kept += !(p->vreg_flags[v] & RA_VREG_IGNORE);
    // This also ends the recursion: the smaller problem has no ignored values, so there kept
    // equals vreg_count and the run takes the ordinary path.
    if (kept == 0 || (u64)kept * 2 > vc) return false;
    u32 nu = p->use_start[ic], nd = p->def_start[ic];
    // These come from the heap and not from the scratch storage, because the inner run calls
    // ra_tmp_reset while they are still in use.
    u32 *to = (u32 *)opt_malloc(sizeof(u32) * vc);
    u32 *back = (u32 *)opt_malloc(sizeof(u32) * (kept + 1));
    u8 *flags = (u8 *)opt_malloc(kept + 1);
    u32 *uv = (u32 *)opt_malloc(sizeof(u32) * (nu + 1));
    u32 *dv = (u32 *)opt_malloc(sizeof(u32) * (nd + 1));
    u32 *us = (u32 *)opt_malloc(sizeof(u32) * ((size_t)ic + 1));
    u32 *ds = (u32 *)opt_malloc(sizeof(u32) * ((size_t)ic + 1));
    u32 *cs = p->copy_src ? (u32 *)opt_malloc(sizeof(u32) * (ic + 1)) : nullptr;
    if (!to || !back || !flags || !uv || !dv || !us || !ds || (p->copy_src && !cs)) {
        opt_free(to), opt_free(back), opt_free(flags), opt_free(uv), opt_free(dv), opt_free(us), opt_free(ds), opt_free(cs);
        return false;
    }
    u32 n = 0;
    for (u32 v = 0; v < vc; v++) {
        // to maps old numbers to new and back maps new to old. With values 0 to 4 and only 1 and 4
        // kept, to[1] is 0, to[4] is 1 and back is {1, 4}.
        to[v] = RA_NONE;
        if (p->vreg_flags[v] & RA_VREG_IGNORE) continue;
        to[v] = n;
        back[n] = v;
        flags[n++] = p->vreg_flags[v];
    }
    // The lists keep only the kept values' references, each instruction's
    // in their order: every walk skips the others anyway.
    u32 mu = 0, md = 0;
    for (u32 i = 0; i < ic; i++) {
        us[i] = mu, ds[i] = md;
        for (u32 k = p->use_start[i]; k < p->use_start[i + 1]; k++) {
            u32 v = p->use_vreg[k];
            if (v < vc && to[v] != RA_NONE) uv[mu++] = to[v];
        }
        for (u32 k = p->def_start[i]; k < p->def_start[i + 1]; k++) {
            u32 v = p->def_vreg[k];
            if (v < vc && to[v] != RA_NONE) dv[md++] = to[v];
        }
    }
    us[ic] = mu, ds[ic] = md;
    // A copy from an ignored value loses its source, so it can give neither a hint nor a merge.
    for (u32 i = 0; cs && i < ic; i++) cs[i] = p->copy_src[i] < vc ? to[p->copy_src[i]] : RA_NONE;
    // Block, instruction and register arrays are shared with the caller's problem; only what
    // mentions value numbers is replaced.
    RaProblem q = *p;
    q.vreg_count = kept;
    q.use_start = us;
    q.use_vreg = uv;
    q.def_start = ds;
    q.def_vreg = dv;
    q.copy_src = cs;
    q.vreg_flags = flags;
    RaResult in;
    *ok = ra_allocate_counted(&q, &in, work);
    opt_free(uv), opt_free(dv), opt_free(us), opt_free(ds), opt_free(cs), opt_free(flags);
    // The caller has already filled res->reg with -1 and zeroed the rest, so that is a finished
    // answer.
    if (!*ok) {  // its locations could not be made: every value stays in memory
        opt_free(to), opt_free(back);
        *ok = true;
        return true;
    }
    // Back to the caller's numbering: an ignored value stays in memory, on
    // its own, over one range.
    res->used_regs = in.used_regs;
    // Ownership of these arrays passes to res, and the pointers in the inner result are cleared so
    // that freeing it leaves them alone. move_vreg would need renumbering, but build_moves does
    // not run without loop promotion, so there are no entries.
    res->edge_move_start = in.edge_move_start;
    res->move_vreg = in.move_vreg;
    res->move_from = in.move_from;
    res->move_to = in.move_to;
    res->call_save = in.call_save;
    res->call_restore = in.call_restore;
    in.edge_move_start = in.move_vreg = nullptr;
    in.move_from = in.move_to = nullptr;
    in.call_save = in.call_restore = nullptr;
    // The inner run may itself have fallen back to memory, which leaves rep and range_start null;
    // the whole problem then gets the same answer.
    bool whole = in.rep && in.range_start;
    u64 total = 0;
    for (u32 v = 0; whole && v < vc; v++)
        total += to[v] == RA_NONE ? 1 : in.range_start[to[v] + 1] - in.range_start[to[v]];
    if (whole) {
        res->rep = (u32 *)opt_malloc(sizeof(u32) * vc);
        res->range_start = (u32 *)opt_malloc(sizeof(u32) * ((size_t)vc + 1));
        res->range_pos = (u32 *)opt_malloc(sizeof(u32) * (size_t)(total ? total : 1));
        res->range_reg = (i32 *)opt_malloc(sizeof(i32) * (size_t)(total ? total : 1));
    }
    if (!whole || !res->rep || !res->range_start || !res->range_pos || !res->range_reg) {
        ra_result_free(&in);
        opt_free(to), opt_free(back);
        *ok = all_in_memory(p, res);
        return true;
    }
    u32 at = 0;
    for (u32 v = 0; v < vc; v++) {
        u32 k = to[v];
        res->range_start[v] = at;
        if (k == RA_NONE) {
            res->reg[v] = -1;
            res->rep[v] = v;
            res->range_pos[at] = 0;
            res->range_reg[at++] = -1;
            continue;
        }
        res->reg[v] = in.reg[k];
        // Representatives are renumbered like the values, so rep again holds the caller's numbers.
        res->rep[v] = back[in.rep[k]];
        for (u32 j = in.range_start[k]; j < in.range_start[k + 1]; j++, at++) {
            res->range_pos[at] = in.range_pos[j];
            res->range_reg[at] = in.range_reg[j];
        }
    }
    res->range_start[vc] = at;
    ra_result_free(&in);
    opt_free(to), opt_free(back);
    return true;
}

// Runs the steps in a fixed order, each using what the earlier ones left in st. Once reg exists, a
// step that fails ends in all_in_memory, so true means a usable result and not that registers were
// found.
bool ra_allocate_counted(const RaProblem *p, RaResult *res, RaWork *work) {
    memset(res, 0, sizeof *res);
    u32 vc = p->vreg_count;
    res->reg = (i32 *)opt_malloc(sizeof(i32) * (vc ? vc : 1));
    if (!res->reg) return false;
    if (vc == 0) return true;
    for (u32 v = 0; v < vc; v++) res->reg[v] = -1;
    if (p->instr_count == 0 || p->reg_count == 0 || !problem_sound(p)) return true;
    u64 words = ((u64)vc + 63) / 64;
    // Each block needs one bit per value. With 64000 values a set takes 8000 bytes, so 2097 blocks
    // still fit the limit and 2098 do not.
    if (words * 8 * (p->block_count ? p->block_count : 1) > RA_SET_LIMIT) return true;
    bool kept_ok;
    // Has to come before ra_tmp_reset and the setup of st, as the inner run uses the same scratch
    // storage.
    if (allocate_kept(p, res, work, &kept_ok)) return kept_ok;

    ra_tmp_reset();
    RaState st = {};
    st.p = p;
    st.work = work;
    st.words = (u32)words;
    // Collects the registers that some value prefers; free_pass hands them out only when no other
    // suitable one is free.
    u32 reserve = 0;
    if (p->pref_reg)
        for (u32 v = 0; v < vc; v++)
            if (p->pref_reg[v] <= 31 && !(p->vreg_flags && (p->vreg_flags[v] & RA_VREG_IGNORE)))
                reserve |= 1u << p->pref_reg[v];
    if (!ra_live(&st)) return all_in_memory(p, res);

    st.iv = (RaInterval *)ra_tmp(sizeof(RaInterval) * vc);
    st.parent = (u32 *)ra_tmp(sizeof(u32) * vc);
    u64 nrec = (u64)p->use_start[p->instr_count] + p->def_start[p->instr_count];
    if (nrec == 0) nrec = 1;
    if (nrec > 0xffffffffull) return all_in_memory(p, res);
    st.rec_vreg = (u32 *)ra_tmp(sizeof(u32) * nrec);
    st.rec_pos = (u32 *)ra_tmp(sizeof(u32) * nrec);
    st.rec_w = (u64 *)ra_tmp(sizeof(u64) * nrec);
    st.rec_def = (u8 *)ra_tmp(nrec);
    if (!st.iv || !st.parent || !st.rec_vreg || !st.rec_pos || !st.rec_w || !st.rec_def) return all_in_memory(p, res);
    for (u32 v = 0; v < vc; v++) {
        RaInterval *iv = &st.iv[v];
        memset(iv, 0, sizeof *iv);
        iv->value = v;
        iv->start = iv->end = iv->head = iv->cursor = iv->hint = iv->first_def = RA_NONE;
        iv->call_pos = RA_NONE;
        iv->reg = -1;
        st.parent[v] = v;
    }
    // Coalescing merges finished intervals, grouping needs the final representatives, and
    // interval_update needs both the grouped weights and the call tables, so these calls cannot
    // change places.
    if (!build_intervals(&st)) return all_in_memory(p, res);
    if (p->copy_src && !ra_coalesce(&st)) return all_in_memory(p, res);
    if (!group_refs(&st) || !ra_call_tables(&st)) return all_in_memory(p, res);

    st.pool_of = (u32 *)ra_tmp(sizeof(u32) * vc);
    if (!st.pool_of) return all_in_memory(p, res);
    for (u32 v = 0; v < vc; v++) {
        st.pool_of[v] = RA_NONE;
        RaInterval *iv = &st.iv[v];
        // Only a representative with at least one segment is queued; the other members take their
        // location from it at the end.
        if (st.parent[v] != v || iv->head == RA_NONE || !value_allocatable(p, v)) continue;
        iv->needs_preserved = p->vreg_flags && (p->vreg_flags[v] & RA_VREG_NEEDS_PRESERVED);
        iv->reg = -1;
        interval_update(&st, iv);
        if (!ra_tmp_grow((void **)&st.pool, &st.pool_cap, st.pool_count + 1, 64, sizeof(RaInterval)))
            return all_in_memory(p, res);
        // The scan works on this copy, and the entry in st.iv no longer follows it. The heap holds
        // indices because the pool can be replaced as it grows.
        st.pool[st.pool_count] = *iv;
        if (!heap_push(&st, st.pool_count++)) return all_in_memory(p, res);
    }
    if (!linear_scan(&st, reserve)) return all_in_memory(p, res);
    // Promotion gives registers in loops to values the scan left in memory:
    // with none left there, it has nothing to do.
    bool spilled = false;
    for (u32 k = 0; k < st.pool_count && !spilled; k++) spilled = st.pool[k].reg < 0;
    if (p->loop_promotion && st.loop_count && spilled && !ra_promote(&st)) return all_in_memory(p, res);

    res->rep = (u32 *)opt_malloc(sizeof(u32) * vc);
    if (!res->rep) return all_in_memory(p, res);
    for (u32 v = 0; v < vc; v++) {
        // reg and rep must be complete before build_ranges, which copies from both, and the ranges
        // before the moves and call masks, which look locations up through ra_reg_at.
        u32 r = ra_root(&st, v);
        res->rep[v] = r;
        res->reg[v] = st.pool_of[r] != RA_NONE ? st.pool[st.pool_of[r]].reg : -1;
        if (res->reg[v] >= 0) res->used_regs |= 1u << res->reg[v];
    }
    if (!build_ranges(&st, res)) return all_in_memory(p, res);
    if (p->loop_promotion && !build_moves(&st, res)) return all_in_memory(p, res);
    if (st.any_rare && !build_call_masks(&st, res)) return all_in_memory(p, res);
    return true;
}
