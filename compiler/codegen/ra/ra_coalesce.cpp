// Copy coalescing: the destination of a copy joins its source's group when
// no def of the group falls inside the destination's live range, so the
// group gets one interval and one location.
#include "ra_int.h"

// Merges a value defined by one copy into the group of the copied value. ra_coalesce indexes the
// defs by value, collects candidates in def order and decides each merge against the segment lists
// as liveness left them; rebuild then gives the root of each grown group one merged list.
// Membership is kept twice, as st->parent for finding the root and as a chain from the root for
// walking members. Failure means memory ran out.
#define RA_GROUP_MAX 64u

struct CoState {
    // The defs of value v occupy entries def_off[v] to def_off[v + 1] - 1 of the other two arrays.
    u32 *def_off, *def_pos, *def_instr;
    // From the merging loop on, tail and size, like len and weight, are meaningful at a group's
    // root.
    u32 *tail, *size, *next;
    u64 *len, *weight;
    u32 *cand;
    u32 *scratch_s, *scratch_e;
    u32 scratch_cap;
};

static u64 seg_length(const RaState *st, u32 head) {
    u64 n = 0;
    // Both ends are inclusive, so a segment from 4 to 7 counts 4 positions.
    for (u32 s = head; s != RA_NONE; s = st->seg[s].next) n += (u64)st->seg[s].end - st->seg[s].start + 1;
    return n;
}

static bool inside_segments(const RaState *st, u32 head, u32 q) {
    // Stopping at the first later start relies on the list being sorted by start.
    for (u32 s = head; s != RA_NONE && st->seg[s].start <= q; s = st->seg[s].next)
        if (q <= st->seg[s].end) return true;
    return false;
}

// Gathers the group's segments sorted by start, merges touching ones and
// gives the root the merged list.
static bool rebuild(RaState *st, CoState *c, u32 r) {
    u32 n = 0;
    for (u32 m = r; m != RA_NONE; m = c->next[m])
        for (u32 s = st->iv[m].head; s != RA_NONE; s = st->seg[s].next) {
            if (n == c->scratch_cap) {
                u32 cap = c->scratch_cap, cap2 = cap;
                // The two arrays grow separately but share one capacity, which is updated after
                // both have succeeded.
                if (!ra_tmp_grow((void **)&c->scratch_s, &cap, n + 1, 64, sizeof(u32)) ||
                    !ra_tmp_grow((void **)&c->scratch_e, &cap2, cap, 64, sizeof(u32)))
                    return false;
                c->scratch_cap = cap;
            }
            u32 k = n++;
            while (k > 0 && c->scratch_s[k - 1] > st->seg[s].start) {
                c->scratch_s[k] = c->scratch_s[k - 1];
                c->scratch_e[k] = c->scratch_e[k - 1];
                k--;
            }
            c->scratch_s[k] = st->seg[s].start;
            c->scratch_e[k] = st->seg[s].end;
        }
    // Merge in place, then link the merged segments from the last one back.
    u32 m = 0;
    for (u32 k = 1; k < n; k++) {
        // Ends are inclusive, so 2..5 and 6..9 touch and become 2..9, while 2..5 and 7..9 stay
        // apart.
        if (c->scratch_s[k] > c->scratch_e[m] + 1) {
            m++;
            c->scratch_s[m] = c->scratch_s[k];
            c->scratch_e[m] = c->scratch_e[k];
        } else if (c->scratch_e[k] > c->scratch_e[m]) {
            c->scratch_e[m] = c->scratch_e[k];
        }
    }
    u32 head = RA_NONE;
    // Building from the back means each new segment already knows its successor. With n = 0 the
    // loop is skipped and the list stays empty.
    for (u32 k = n ? m + 1 : 0; k-- > 0;) {
        head = ra_seg_new(st, c->scratch_s[k], c->scratch_e[k], head);
        if (head == RA_NONE) return false;
    }
    st->iv[r].head = head;
    st->iv[r].weight = c->weight[r];
    return true;
}

bool ra_coalesce(RaState *st) {
    const RaProblem *p = st->p;
    u32 vc = p->vreg_count, ic = p->instr_count;
    CoState c = {};
    c.def_off = (u32 *)ra_tmp_zero(((size_t)vc + 1) * sizeof(u32));
    c.tail = (u32 *)ra_tmp(sizeof(u32) * vc);
    c.size = (u32 *)ra_tmp(sizeof(u32) * vc);
    c.next = (u32 *)ra_tmp(sizeof(u32) * vc);
    c.len = (u64 *)ra_tmp(sizeof(u64) * vc);
    c.weight = (u64 *)ra_tmp(sizeof(u64) * vc);
    c.cand = (u32 *)ra_tmp(sizeof(u32) * vc);
    if (!c.def_off || !c.tail || !c.size || !c.next || !c.len || !c.weight || !c.cand) {
        return false;
    }
    for (u32 i = 0; i < ic; i++)
        for (u32 k = p->def_start[i]; k < p->def_start[i + 1]; k++)
            if (p->def_vreg[k] < vc) c.def_off[p->def_vreg[k] + 1]++;
    // Counts were stored one slot up, so the running sum yields starts: 2, 0 and 1 defs give
    // offsets 0, 2, 2, 3.
    for (u32 v = 0; v < vc; v++) c.def_off[v + 1] += c.def_off[v];
    u32 ndefs = c.def_off[vc];
    c.def_pos = (u32 *)ra_tmp(sizeof(u32) * (ndefs ? ndefs : 1));
    c.def_instr = (u32 *)ra_tmp(sizeof(u32) * (ndefs ? ndefs : 1));
    if (!c.def_pos || !c.def_instr) {
        return false;
    }
    for (u32 v = 0; v < vc; v++) c.tail[v] = c.def_off[v];  // fill cursor for now
    for (u32 i = 0; i < ic; i++) {
        u32 d = (p->instr_flags[i] & RA_INSTR_EARLY_DEF) ? 2 * i : 2 * i + 1;
        for (u32 k = p->def_start[i]; k < p->def_start[i + 1]; k++) {
            u32 v = p->def_vreg[k];
            if (v >= vc) continue;
            c.def_pos[c.tail[v]] = d;
            c.def_instr[c.tail[v]++] = i;
        }
    }

    u32 ncand = 0;
    for (u32 v = 0; v < vc; v++) {
        // With a second def, the value would not hold the copied value throughout its life, so one
        // def is required.
        if (c.def_off[v + 1] - c.def_off[v] != 1 || st->iv[v].head == RA_NONE) continue;
        // copy_src is read without a null test; the caller must run this pass only when the table
        // exists.
        u32 s = p->copy_src[c.def_instr[c.def_off[v]]];
        if (s >= vc || s == v || st->iv[s].head == RA_NONE) continue;
        u8 fv = p->vreg_flags ? p->vreg_flags[v] : 0, fs = p->vreg_flags ? p->vreg_flags[s] : 0;
        if (fv & (RA_VREG_IGNORE | RA_VREG_NEEDS_PRESERVED | RA_VREG_MEMORY)) continue;
        if (fs & (RA_VREG_IGNORE | RA_VREG_MEMORY)) continue;
        u32 k = ncand++;
        u32 pos = c.def_pos[c.def_off[v]];
        // Insertion by def position lets chains collapse: for b = a, then c = b, b has joined a
        // before c looks up its root.
        while (k > 0 && c.def_pos[c.def_off[c.cand[k - 1]]] > pos) {
            c.cand[k] = c.cand[k - 1];
            k--;
        }
        c.cand[k] = v;
    }
    for (u32 v = 0; v < vc; v++) {
        c.tail[v] = v;
        c.size[v] = 1;
        c.next[v] = RA_NONE;
        c.len[v] = seg_length(st, st->iv[v].head);
        c.weight[v] = st->iv[v].weight;
    }

    bool merged = false;
    for (u32 k = 0; k < ncand; k++) {
        u32 v = c.cand[k];
        // A value that others have joined stays a root. As a result parent links are one step
        // deep.
        if (st->parent[v] != v || c.size[v] != 1) continue;
        u32 vdef = c.def_pos[c.def_off[v]];
        u32 r = ra_root(st, p->copy_src[c.def_instr[c.def_off[v]]]);
        if (r == v || c.size[r] >= RA_GROUP_MAX) continue;
        // Keeps a busy, longer value out of a sparsely used group, comparing weight per position
        // by cross-multiplying. With v at length 9 and weight 100, and r at length 99 and weight
        // 100, 100 * 100 exceeds 4 * 10 * 100, so they stay apart.
        if (c.len[v] > 4 && (double)(c.len[r] + 1) * (double)c.weight[v] >
                                4.0 * (double)(c.len[v] + 1) * (double)c.weight[r])
            continue;
        bool conflict = false;
        for (u32 m = r; m != RA_NONE && !conflict; m = c.next[m])
            for (u32 d = c.def_off[m]; d < c.def_off[m + 1] && !conflict; d++)
                if (c.def_pos[d] != vdef && inside_segments(st, st->iv[v].head, c.def_pos[d])) conflict = true;
        if (conflict) continue;
        st->parent[v] = r;
        c.next[c.tail[r]] = v;
        c.tail[r] = v;
        c.size[r]++;
        // Overlapping positions are counted twice here, so a group's length is an upper estimate.
        c.len[r] += c.len[v];
        c.weight[r] += c.weight[v];
        merged = true;
    }
    if (merged)
        for (u32 r = 0; r < vc; r++)
            if (st->parent[r] == r && c.size[r] > 1 && !rebuild(st, &c, r)) {
                return false;
            }
    return true;
}
