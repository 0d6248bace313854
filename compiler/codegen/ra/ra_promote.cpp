// Loop promotion: a value the scan left in memory gets a register for the
// position range of a loop where it is used heavily, paid for by a load
// before the loop and, when it is written there and lives on, a store after.
// A register may be taken from a value that lives through the loop without
// being used in it; when none is free for the whole loop, the register may
// be held for the loop minus some of its inner loops.
#include "ra_int.h"
#include "../../tac/opt_sort.h"

#include <string.h>

#define RA_SPLIT_CHILD_MAX 32u
#define RA_SPLIT_CALL_MAX 8u

struct PrLoop {
    u32 a;         // lowest block index
    u32 f, g;      // position range [f, g)
    u32 head;
    u32 index;     // in the loop list
};

struct PrState {
    RaState *st;
    PrLoop *loops;          // in the loop list's order
    u32 *by_range;          // loop indices by (start, end descending, index)
    u32 *live;              // live list of the current loop, pool order
    u32 live_count;
    u32 *bucket;            // per register: live-list entries that may hold it
    u32 bucket_cap;
    u32 *bucket_count;      // 32 counts; each bucket has room for the live list
    u32 *cand;
    u64 *cand_w;
    u32 *kids;
    u32 kid_count;
    u64 *starts;            // (segment start, flat segment index) pairs by start
    u32 start_count;
    u32 *owner;             // per flat segment: its pool index
    u32 *cover_off, *cover; // per loop (begin, end): pool intervals with a segment covering its first position
    u32 *stamp;             // per pool index: the last loop that listed it
    u32 *in_bucket;         // per live-list entry: the registers whose bucket holds it
};

static void count(const RaState *st, u64 n) {
    if (st->work) st->work->promote_steps += n;
}

static bool record(RaState *st, u32 value, u32 start, u32 end, i32 reg, u32 lf, u32 lg) {
    if (!ra_tmp_grow((void **)&st->prom, &st->prom_cap, st->prom_count + 1, 32, sizeof(RaPromotion))) return false;
    u32 n = st->prom_sorted_n[value];
    if (!ra_tmp_grow((void **)&st->prom_sorted[value], &st->prom_sorted_cap[value], n + 1, 4, sizeof(u32))) return false;
    u32 k = st->prom_count++;
    st->prom[k] = {value, start, end, reg, lf, lg};
    u32 *sorted = st->prom_sorted[value], at = n;
    while (at > 0 && st->prom[sorted[at - 1]].start > start) at--;
    memmove(sorted + at + 1, sorted + at, sizeof(u32) * (n - at));
    count(st, n - at + 1);
    sorted[at] = k;
    st->prom_sorted_n[value] = n + 1;
    if (reg >= 0 && ra_ref_def_in(st, value, lf, lg - 1)) st->prom_dirty[value] = 1;
    return true;
}

// Index into the value's sorted records of the first one ending after pos.
static u32 rec_from(const RaState *st, u32 value, u32 pos) {
    const u32 *sorted = st->prom_sorted[value];
    u32 lo = 0, hi = st->prom_sorted_n[value];
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        count(st, 1);
        if (st->prom[sorted[mid]].end <= pos) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

static bool has_record_in(const RaState *st, u32 value, u32 f, u32 g) {
    u32 k = rec_from(st, value, f);
    return k < st->prom_sorted_n[value] && st->prom[st->prom_sorted[value][k]].start < g;
}

// First of pool interval pi's flat segments that ends at or after pos.
static u32 seg_from(const RaState *st, u32 pi, u32 pos) {
    u32 lo = st->flat_off[pi], hi = st->flat_off[pi + 1];
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        count(st, 1);
        if (st->flat_e[mid] < pos) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Whether X's and Y's segments overlap within positions [a, b).
static bool overlap_in(const RaState *st, const RaInterval *x, const RaInterval *y, u32 a, u32 b) {
    u32 px = st->pool_of[x->value], py = st->pool_of[y->value];
    u32 i = seg_from(st, px, a), j = seg_from(st, py, a), ei = st->flat_off[px + 1], ej = st->flat_off[py + 1];
    while (i < ei && j < ej) {
        count(st, 1);
        if (st->flat_s[i] >= b || st->flat_s[j] >= b) break;
        u32 lo = st->flat_s[i] > st->flat_s[j] ? st->flat_s[i] : st->flat_s[j];
        if (a > lo) lo = a;
        u32 hi = st->flat_e[i] < st->flat_e[j] ? st->flat_e[i] : st->flat_e[j];
        if (b - 1 < hi) hi = b - 1;
        if (lo <= hi) return true;
        if (st->flat_e[i] < st->flat_e[j]) i++;
        else j++;
    }
    return false;
}

// X's records split [low, high): before each X holds its base register,
// inside it the record's register.
bool ra_holds_meeting(const RaState *st, const RaInterval *x, i32 reg, const RaInterval *y, u32 low, u32 high) {
    u32 cur = low, n = st->prom_sorted_n[x->value];
    for (u32 k = rec_from(st, x->value, low); k < n && cur < high; k++) {
        const RaPromotion *q = &st->prom[st->prom_sorted[x->value][k]];
        if (q->start >= high) break;
        if (q->start > cur && x->reg == reg && overlap_in(st, x, y, cur, q->start)) return true;
        u32 a = q->start > cur ? q->start : cur, b = q->end < high ? q->end : high;
        if (q->reg == reg && a < b && overlap_in(st, x, y, a, b)) return true;
        cur = q->end;
    }
    return cur < high && x->reg == reg && overlap_in(st, x, y, cur, high);
}

// A promoted value leaving its register needs no store when its memory copy
// is current. The value may have come into this range straight from another
// of its register ranges (no move between two ranges of one register), so a
// def inside the loop of any of its register records makes the copy stale.
bool ra_clean_exit(const RaState *st, u32 value, u32 pos) {
    if (!st->prom_sorted) return false;
    u32 k = rec_from(st, value, pos);
    if (k >= st->prom_sorted_n[value]) return false;
    const RaPromotion *q = &st->prom[st->prom_sorted[value][k]];
    if (q->reg < 0 || q->start > pos) return false;
    return !st->prom_dirty[value];
}

// Ordinary calls and the cost of rare calls inside Z's segments clipped to
// positions [lo, hi], with the bounds the scan uses for whole intervals.
static void calls_in(const RaState *st, const RaInterval *z, u32 lo, u32 hi, bool *call, u64 *rare) {
    u32 ic = st->p->instr_count, pi = st->pool_of[z->value];
    *call = false;
    *rare = 0;
    for (u32 s = seg_from(st, pi, lo); s < st->flat_off[pi + 1] && st->flat_s[s] <= hi; s++) {
        u32 a = st->flat_s[s] > lo ? st->flat_s[s] : lo, b = st->flat_e[s] < hi ? st->flat_e[s] : hi;
        count(st, 1);
        if (a > b) continue;
        u32 i0 = (a + 1) / 2, i1 = b / 2;
        if (i1 > ic - 1) i1 = ic - 1;
        if (i0 > i1 || i0 >= ic) continue;
        if (st->next_call[i0] <= i1) *call = true;
        for (u32 k = st->next_rare[i0]; k <= i1; k = st->next_rare[k + 1]) *rare += st->rare_cost[k];
    }
}

static bool meets(const RaState *st, const RaInterval *z, u32 lo, u32 hi) {
    u32 pi = st->pool_of[z->value], s = seg_from(st, pi, lo);
    return s < st->flat_off[pi + 1] && st->flat_s[s] <= hi;
}

static bool live_after(const RaInterval *z, u32 g) { return z->end >= g; }

// Whether some live-list interval other than z holds reg meeting z in [a, b).
static bool held_by_other(PrState *ps, u32 reg, u32 zi, u32 a, u32 b) {
    RaState *st = ps->st;
    const u32 *bk = ps->bucket + (size_t)reg * ps->live_count;
    for (u32 k = 0; k < ps->bucket_count[reg]; k++) {
        u32 xi = ps->live[bk[k]];
        if (xi != zi && ra_holds_meeting(st, &st->pool[xi], (i32)reg, &st->pool[zi], a, b)) return true;
    }
    return false;
}

static void bucket_add(PrState *ps, u32 reg, u32 entry) {
    if ((ps->in_bucket[entry] >> reg) & 1) return;
    ps->in_bucket[entry] |= 1u << reg;
    ps->bucket[(size_t)reg * ps->live_count + ps->bucket_count[reg]++] = entry;
}

// The live list of loop l: pool intervals with a segment meeting [f, g),
// in pool order, and per register the entries that hold it somewhere in it.
// Such a segment either covers f (listed beforehand for every loop by one
// sweep, see cover_lists) or starts inside the range.
static bool build_live(PrState *ps, u32 l, u32 f, u32 g, u32 stamp) {
    RaState *st = ps->st;
    u32 n = 0;
    for (u32 k = ps->cover_off[2 * l]; k < ps->cover_off[2 * l + 1]; k++) {
        u32 pi = ps->cover[k];
        count(st, 1);
        if (ps->stamp[pi] == stamp) continue;
        ps->stamp[pi] = stamp;
        ps->live[n++] = pi;
    }
    u32 lo = 0, hi = ps->start_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (ps->starts[2 * mid] < f) lo = mid + 1;
        else hi = mid;
    }
    for (u32 k = lo; k < ps->start_count && ps->starts[2 * k] < g; k++) {
        u32 pi = ps->owner[ps->starts[2 * k + 1]];
        count(st, 1);
        if (ps->stamp[pi] == stamp) continue;
        ps->stamp[pi] = stamp;
        ps->live[n++] = pi;
    }
    opt_sort_u32(ps->live, n);
    ps->live_count = n;
    if (32ull * (n ? n : 1) > 0xffffffffull ||
        !ra_tmp_grow((void **)&ps->bucket, &ps->bucket_cap, 32 * (n ? n : 1), 32, sizeof(u32)))
        return false;
    for (u32 r = 0; r < 32; r++) ps->bucket_count[r] = 0;
    for (u32 e = 0; e < n; e++) ps->in_bucket[e] = 0;
    for (u32 e = 0; e < n; e++) {
        const RaInterval *x = &st->pool[ps->live[e]];
        if (x->reg >= 0) bucket_add(ps, (u32)x->reg, e);
        for (u32 k = rec_from(st, x->value, f); k < st->prom_sorted_n[x->value]; k++) {
            const RaPromotion *q = &st->prom[st->prom_sorted[x->value][k]];
            if (q->start >= g) break;
            if (q->reg >= 0) bucket_add(ps, (u32)q->reg, e);
        }
    }
    return true;
}

// Children of loop L: the largest loop ranges strictly inside L's, by start.
static void find_children(PrState *ps, const PrLoop *l) {
    RaState *st = ps->st;
    u32 n = st->loop_count, lo = 0, hi = n;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (ps->loops[ps->by_range[mid]].f < l->f) lo = mid + 1;
        else hi = mid;
    }
    ps->kid_count = 0;
    u32 reach = 0;  // largest end of the inside ranges before the current run
    bool any = false;
    for (u32 k = lo; k < n;) {
        const PrLoop *m = &ps->loops[ps->by_range[k]];
        if (m->f >= l->g) break;
        // A run of equal ranges is decided together.
        u32 e = k;
        while (e < n && ps->loops[ps->by_range[e]].f == m->f && ps->loops[ps->by_range[e]].g == m->g) e++;
        count(st, e - k);
        bool inside = m->g <= l->g && !(m->f == l->f && m->g == l->g);
        if (inside) {
            if (!any || reach < m->g)
                for (u32 j = k; j < e; j++)
                    if (ps->by_range[j] != l->index) ps->kids[ps->kid_count++] = ps->by_range[j];
            if (!any || m->g > reach) reach = m->g;
            any = true;
        }
        k = e;
    }
}

// The next call at or after instruction i (ordinary or rare), RA_NONE.
static u32 next_any_call(const RaState *st, u32 i) {
    u32 a = st->next_call[i], b = st->next_rare[i];
    return a < b ? a : b;
}

// The block of instruction i (the last block starting at or before it).
static u32 block_of(const RaProblem *p, u32 i) {
    u32 lo = 0, hi = p->block_count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (p->block_start[mid] <= i) lo = mid;
        else hi = mid;
    }
    return lo;
}

// Whether Z lives across instruction c: one of its segments holds both
// c's read and its write position.
static bool lives_across(const RaState *st, const RaInterval *z, u32 c) {
    u32 pi = st->pool_of[z->value], s = seg_from(st, pi, 2 * c + 1);
    return s < st->flat_off[pi + 1] && st->flat_s[s] <= 2 * c;
}

// A register not preserved across calls for the loop's stretches between
// the calls that the value lives across: it leaves the register just
// before each such call (stored) and comes back right after it (loaded),
// so its home changes inside the call's block. Taken when no other
// interval holds the register in any stretch and the stores and loads at
// the calls, weighted by their blocks, cost well under what the register
// saves.
static bool split_at_calls(PrState *ps, const PrLoop *l, u32 ci, u64 w, u64 base) {
    RaState *st = ps->st;
    const RaProblem *p = st->p;
    u32 f = l->f, g = l->g, zi = ps->live[ci];
    RaInterval *z = &st->pool[zi];
    u32 calls[RA_SPLIT_CALL_MAX], nc = 0;
    u64 cost = base;
    for (u32 c = next_any_call(st, f / 2); c != RA_NONE && 2 * c < g; c = next_any_call(st, c + 1)) {
        count(st, 1);
        if (!lives_across(st, z, c)) continue;
        if (nc == RA_SPLIT_CALL_MAX) return true;
        calls[nc++] = c;
        cost += 2 * ra_depth_weight(st->depth[block_of(p, c)]);
    }
    if (nc == 0 || 3 * cost > 2 * w) return true;
    for (u32 r = 0; r < p->reg_count; r++) {
        if (p->reg_preserved[r]) continue;
        bool free_all = true;
        u32 cursor = f;
        for (u32 k = 0; k <= nc && free_all; k++) {
            u32 end = k < nc ? 2 * calls[k] : g;
            if (cursor < end && held_by_other(ps, r, zi, cursor, end)) free_all = false;
            if (k < nc) cursor = 2 * calls[k] + 2;
        }
        if (!free_all) continue;
        cursor = f;
        for (u32 k = 0; k <= nc; k++) {
            u32 end = k < nc ? 2 * calls[k] : g;
            if (cursor < end && !record(st, z->value, cursor, end, (i32)r, f, g)) return false;
            if (k < nc) cursor = 2 * calls[k] + 2;
        }
        bucket_add(ps, r, ci);
        return true;
    }
    return true;
}

static bool promote_candidate(PrState *ps, const PrLoop *l, u32 ci, u64 w, u64 unit, u64 inner) {
    RaState *st = ps->st;
    const RaProblem *p = st->p;
    u32 f = l->f, g = l->g;
    RaInterval *z = &st->pool[ps->live[ci]];
    u32 zi = ps->live[ci];
    bool after = live_after(z, g), written = ra_ref_def_in(st, z->value, f, g - 1);
    u64 base = after && written ? unit * 2 : unit;
    if (w < 2 * base) return true;
    bool call_inside;
    u64 rare_inside;
    calls_in(st, z, f, g - 1, &call_inside, &rare_inside);

    // A value that may only live in preserved registers keeps to them in
    // its loops too.
    bool only_preserved = z->needs_preserved && !p->caller_saved_ok;
    i32 chosen = -1;
    bool displace = false;
    u64 best_total = 0;
    for (u32 r = 0; r < p->reg_count; r++) {
        if (!p->reg_preserved[r] && (only_preserved || call_inside || w < 2 * (base + rare_inside))) continue;
        const u32 *bk = ps->bucket + (size_t)r * ps->live_count;
        bool any = false, unusable = false;
        u64 total = 0;
        for (u32 k = 0; k < ps->bucket_count[r] && !unusable; k++) {
            u32 xi = ps->live[bk[k]];
            const RaInterval *x = &st->pool[xi];
            count(st, 1);
            if (xi == zi || !ra_holds_meeting(st, x, (i32)r, z, f, g)) continue;
            any = true;
            if (x->reg != (i32)r || ra_ref_any_in(st, x->value, f, g - 1) || has_record_in(st, x->value, f, g))
                unusable = true;
            else
                total += live_after(x, g) ? unit * 2 : unit;
        }
        if (unusable) continue;
        if (!any) {
            chosen = (i32)r;
            displace = false;
            break;
        }
        if (2 * (base + total) <= w && (chosen < 0 || total < best_total)) {
            chosen = (i32)r;
            displace = true;
            best_total = total;
        }
    }
    if (chosen >= 0) {
        if (displace) {
            // Decide every displaced interval before any record changes what holds the register.
            u32 *bk = ps->bucket + (size_t)chosen * ps->live_count;
            u32 nd = 0;
            u32 *gone = ps->cand + ps->live_count;  // spare half of the candidate array
            for (u32 k = 0; k < ps->bucket_count[chosen]; k++) {
                u32 xi = ps->live[bk[k]];
                if (xi != zi && ra_holds_meeting(st, &st->pool[xi], chosen, z, f, g)) gone[nd++] = xi;
            }
            for (u32 k = 0; k < nd; k++)
                if (!record(st, st->pool[gone[k]].value, f, g, -1, f, g)) return false;
        }
        bucket_add(ps, (u32)chosen, ci);
        return record(st, z->value, f, g, chosen, f, g);
    }

    find_children(ps, l);
    u32 h = ps->kid_count;
    if (h == 0 || h > RA_SPLIT_CHILD_MAX) return only_preserved || split_at_calls(ps, l, ci, w, base);
    i32 win = -1;
    u64 win_gain = 0, win_mask = 0;
    for (u32 r = 0; r < p->reg_count; r++) {
        bool clobbered = !p->reg_preserved[r], rejected = false;
        if (clobbered && only_preserved) continue;
        u32 cursor = f;
        for (u32 k = 0; k <= h && !rejected; k++) {
            u32 gap_end = k < h ? ps->loops[ps->kids[k]].f : g;
            if (cursor < gap_end) {
                bool c;
                u64 rc;
                if (clobbered) {
                    calls_in(st, z, cursor, gap_end - 1, &c, &rc);
                    if (c || rc) rejected = true;
                }
                if (!rejected && held_by_other(ps, r, zi, cursor, gap_end)) rejected = true;
            }
            if (k < h && ps->loops[ps->kids[k]].g > cursor) cursor = ps->loops[ps->kids[k]].g;
        }
        if (rejected) continue;
        u64 cost = base, lost = 0, mask = 0;
        for (u32 k = 0; k < h; k++) {
            u32 o = ps->loops[ps->kids[k]].f, e = ps->loops[ps->kids[k]].g;
            bool troubled = false;
            if (clobbered) {
                bool c;
                u64 rc;
                calls_in(st, z, o, e - 1, &c, &rc);
                troubled = c || rc;
            }
            if (!troubled) troubled = held_by_other(ps, r, zi, o, e);
            if (troubled && meets(st, z, o, e - 1)) {
                cost += written ? inner * 2 : inner;
                lost += ra_ref_weight(st, z->value, o, e - 1);
                mask |= (u64)1 << (k < 31 ? k : 31);
            }
        }
        if (lost >= w || 3 * cost > 2 * (w - lost)) continue;
        u64 gain = w - lost - cost;
        if (win < 0 || gain > win_gain) {
            win = (i32)r;
            win_gain = gain;
            win_mask = mask;
        }
    }
    if (win < 0) return only_preserved || split_at_calls(ps, l, ci, w, base);
    u32 cursor = f;
    for (u32 k = 0; k < h; k++) {
        if (!((win_mask >> k) & 1)) continue;
        u32 o = ps->loops[ps->kids[k]].f, e = ps->loops[ps->kids[k]].g;
        if (cursor < o && !record(st, z->value, cursor, o, win, f, g)) return false;
        if (e > cursor) cursor = e;
    }
    if (cursor < g && !record(st, z->value, cursor, g, win, f, g)) return false;
    bucket_add(ps, (u32)win, ci);
    return true;
}

// Copies every pool interval's segments into side-by-side arrays and lists
// all segment starts in order.
static bool flatten(PrState *ps) {
    RaState *st = ps->st;
    u32 pc = st->pool_count;
    u64 total = 0;
    st->flat_off = (u32 *)ra_tmp(sizeof(u32) * ((size_t)pc + 1));
    ps->stamp = (u32 *)ra_tmp(sizeof(u32) * (pc ? pc : 1));
    if (!st->flat_off || !ps->stamp) return false;
    for (u32 k = 0; k < pc; k++) {
        st->flat_off[k] = (u32)total;
        ps->stamp[k] = RA_NONE;
        for (u32 s = st->pool[k].head; s != RA_NONE; s = st->seg[s].next) total++;
    }
    st->flat_off[pc] = (u32)total;
    st->flat_s = (u32 *)ra_tmp(sizeof(u32) * (size_t)(total ? total : 1));
    st->flat_e = (u32 *)ra_tmp(sizeof(u32) * (size_t)(total ? total : 1));
    ps->starts = (u64 *)ra_tmp(sizeof(u64) * 2 * (size_t)(total ? total : 1));
    ps->owner = (u32 *)ra_tmp(sizeof(u32) * (size_t)(total ? total : 1));
    if (!st->flat_s || !st->flat_e || !ps->starts || !ps->owner) return false;
    for (u32 k = 0; k < pc; k++) {
        u32 at = st->flat_off[k];
        for (u32 s = st->pool[k].head; s != RA_NONE; s = st->seg[s].next, at++) {
            st->flat_s[at] = st->seg[s].start;
            st->flat_e[at] = st->seg[s].end;
            ps->starts[2 * at] = st->seg[s].start;
            ps->starts[2 * at + 1] = at;
            ps->owner[at] = k;
        }
    }
    ps->start_count = (u32)total;
    // Starts are positions below 2 * instr_count + 2: unless the segments are
    // few beside the positions, they are placed by counting, in segment order
    // among equal starts, the order of a sort by (start, index).
    u64 span = 2 * (u64)st->p->instr_count + 2;
    if (total * 8 < span || span > 0xffffffffull) {
        opt_sort_pairs(ps->starts, (u32)total);
        return true;
    }
    u32 *slot = (u32 *)ra_tmp_zero(sizeof(u32) * (size_t)(span + 1));
    if (!slot) return false;
    for (u32 at = 0; at < total; at++) {
        if (st->flat_s[at] >= span) {  // not a position of the function: sorted instead
            opt_sort_pairs(ps->starts, (u32)total);
            return true;
        }
        slot[st->flat_s[at] + 1]++;
    }
    for (u64 q = 0; q < span; q++) slot[q + 1] += slot[q];
    for (u32 at = 0; at < total; at++) {
        u32 j = slot[st->flat_s[at]]++;
        ps->starts[2 * (size_t)j] = st->flat_s[at];
        ps->starts[2 * (size_t)j + 1] = at;
    }
    return true;
}

// For every loop, the pool intervals with a segment that starts before the
// loop's first position f and reaches it: one sweep over the loops by f,
// keeping the segments begun so far and dropping those that ended.
static bool cover_lists(PrState *ps) {
    RaState *st = ps->st;
    u32 n = st->loop_count, total = ps->start_count, at = 0, na = 0, cap = 0;
    u32 *act = (u32 *)ra_tmp(sizeof(u32) * (size_t)(total ? total : 1));
    ps->cover_off = (u32 *)ra_tmp_zero((2 * (size_t)n + 1) * sizeof(u32));
    if (!act || !ps->cover_off) {
        return false;
    }
    u32 count_all = 0;
    for (u32 k = 0; k < n; k++) {
        u32 l = ps->by_range[k], f = ps->loops[l].f;
        while (at < total && ps->starts[2 * at] < f) act[na++] = (u32)ps->starts[2 * at++ + 1];
        u32 m = 0;
        for (u32 j = 0; j < na; j++)
            if (st->flat_e[act[j]] >= f) act[m++] = act[j];
        na = m;
        count(st, na + 1);
        if (!ra_tmp_grow((void **)&ps->cover, &cap, count_all + na + 1, 64, sizeof(u32))) {
            return false;
        }
        ps->cover_off[2 * l] = count_all;
        for (u32 j = 0; j < na; j++) ps->cover[count_all++] = ps->owner[act[j]];
        ps->cover_off[2 * l + 1] = count_all;
    }
    return true;
}

bool ra_promote(RaState *st) {
    const RaProblem *p = st->p;
    u32 n = st->loop_count, vc = p->vreg_count, pc = st->pool_count;
    PrState ps = {};
    ps.st = st;
    ps.loops = (PrLoop *)ra_tmp(sizeof(PrLoop) * n);
    ps.by_range = (u32 *)ra_tmp(sizeof(u32) * n);
    ps.live = (u32 *)ra_tmp(sizeof(u32) * (pc ? pc : 1));
    ps.bucket_count = (u32 *)ra_tmp_zero(32 * sizeof(u32));
    ps.cand = (u32 *)ra_tmp(sizeof(u32) * 2 * (pc ? pc : 1));
    ps.cand_w = (u64 *)ra_tmp(sizeof(u64) * 2 * (pc ? pc : 1));
    ps.kids = (u32 *)ra_tmp(sizeof(u32) * n);
    ps.in_bucket = (u32 *)ra_tmp(sizeof(u32) * (pc ? pc : 1));
    st->prom_sorted = (u32 **)ra_tmp_zero(vc * sizeof(u32 *));
    st->prom_sorted_n = (u32 *)ra_tmp_zero(vc * sizeof(u32));
    st->prom_sorted_cap = (u32 *)ra_tmp_zero(vc * sizeof(u32));
    st->prom_dirty = (u8 *)ra_tmp_zero(vc);
    u32 *order = (u32 *)ra_tmp(sizeof(u32) * n);
    u32 *size_off = (u32 *)ra_tmp_zero(((size_t)p->block_count + 1) * sizeof(u32));
    if (!ps.loops || !ps.by_range || !ps.live || !ps.bucket_count || !ps.cand || !ps.cand_w ||
        !ps.kids || !ps.in_bucket || !st->prom_sorted || !st->prom_sorted_n ||
        !st->prom_sorted_cap || !st->prom_dirty || !order || !size_off) {
        return false;
    }
    for (u32 k = 0; k < n; k++) {
        u32 a = st->loop_lo[k], z = st->loop_hi[k];
        ps.loops[k].a = a;
        ps.loops[k].f = 2 * p->block_start[a];
        ps.loops[k].g = z + 1 < p->block_count ? 2 * p->block_start[z + 1] : 2 * p->instr_count;
        ps.loops[k].head = st->loop_head[k];
        ps.loops[k].index = k;
        ps.by_range[k] = k;
    }
    // Inner loops first: a stable counting sort by size (highest - lowest index).
    for (u32 k = 0; k < n; k++) size_off[st->loop_hi[k] - st->loop_lo[k] + 1]++;
    for (u32 s = 0; s < p->block_count; s++) size_off[s + 1] += size_off[s];
    for (u32 k = 0; k < n; k++) order[size_off[st->loop_hi[k] - st->loop_lo[k]]++] = k;
    // Ranges by start, then end descending, then loop order, for the children.
    u64 *keys = (u64 *)ra_tmp(sizeof(u64) * 2 * ((size_t)n + 1));
    if (!keys) {
        return false;
    }
    for (u32 k = 0; k < n; k++) {
        keys[2 * k] = (u64)ps.loops[k].f << 32 | (u32)~ps.loops[k].g;
        keys[2 * k + 1] = k;
    }
    opt_sort_pairs(keys, n);
    for (u32 k = 0; k < n; k++) ps.by_range[k] = (u32)keys[2 * k + 1];
    if (!flatten(&ps) || !cover_lists(&ps)) {
        return false;
    }

    bool ok = true;
    for (u32 oi = 0; oi < n && ok; oi++) {
        const PrLoop *l = &ps.loops[order[oi]];
        u32 f = l->f, g = l->g;
        if (f == 0 || f >= g) continue;
        u32 d = st->depth[l->head];
        if (d < 1) d = 1;
        if (d > 6) d = 6;
        u64 unit = (u64)1 << (3 * (d - 1)), inner = (u64)1 << (3 * d);
        if (!build_live(&ps, order[oi], f, g, oi)) {
            ok = false;
            break;
        }
        u32 nc = 0;
        for (u32 e = 0; e < ps.live_count; e++) {
            const RaInterval *x = &st->pool[ps.live[e]];
            count(st, 1);
            if (x->reg >= 0 || has_record_in(st, x->value, f, g)) continue;
            u64 w = ra_ref_weight(st, x->value, f, g - 1);
            if (!w) continue;
            ps.cand_w[2 * nc] = ~w;  // heaviest first, pool order among equals
            ps.cand_w[2 * nc + 1] = e;
            nc++;
        }
        opt_sort_pairs(ps.cand_w, nc);
        for (u32 k = 0; k < nc; k++) ps.cand[k] = (u32)ps.cand_w[2 * k + 1];
        for (u32 k = 0; k < nc && ok; k++) ok = promote_candidate(&ps, l, ps.cand[k], ~ps.cand_w[2 * k], unit, inner);
    }
    return ok;
}
