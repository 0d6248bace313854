// remove_dead: deletes unread results of instructions without side effects.
#include "opt_dead.h"
#include "opt_sort.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

bool opt_dead_candidate(const TacInstr *in) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_FN_ADDR: case TAC_LOAD: case TAC_GLOBAL_ADDR:
        return true;
    case TAC_CAST:
        return in->a_kind == TAC_OPND_REG;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
        return in->a_kind == TAC_OPND_REG && (in->b_kind == TAC_OPND_REG || in->b_kind == TAC_OPND_IMM);
    default:
        return false;
    }
}

// Deleting until nothing more can go, with a work list of registers whose
// last use went: each instruction is looked at a bounded number of times, so
// a dead chain through many blocks (in any block order) costs linear time, and
// the result is the one repeated rounds would reach.
bool remove_dead(OptWork *w, const OptList *extra) {
    u32 n = w->reg_count;
    u32 *uses = opt_use_counts(w, extra);
    if (!uses) return false;
    // Every chain starts at a deletable instruction whose register (past the
    // parameters) nothing reads: without one, nothing goes.
    bool start = false;
    for (u32 b = 0; b < w->block_count && !start; b++)
        for (u32 i = 0; i < w->blocks[b].n && !start; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            u32 d = opt_def(in, n);
            w->steps++;
            start = d != TAC_NONE && d >= w->f->param_count && uses[d] == 0 && opt_dead_candidate(in);
        }
    if (!start) {
        opt_free(uses);
        return false;
    }
    u32 *first = static_cast<u32 *>(opt_calloc(w->block_count + 1, sizeof(u32)));  // global number of each block's first instruction
    if (!uses || !first) {
        opt_free(uses), opt_free(first);
        return false;
    }
    u32 total = 0;
    for (u32 b = 0; b < w->block_count; b++) first[b] = total, total += w->blocks[b].n;
    // Definitions per register by prefix sums: global instruction numbers.
    u32 *def_off = static_cast<u32 *>(opt_calloc(n + 2, sizeof(u32)));
    u32 *def_at = static_cast<u32 *>(opt_malloc((total + 1) * sizeof(u32)));
    u32 *def_blk = static_cast<u32 *>(opt_malloc((total + 1) * sizeof(u32)));
    u8 *dead = static_cast<u8 *>(opt_calloc(total + 1, 1));
    u32 *work = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    bool any = false;
    if (!def_off || !def_at || !def_blk || !dead || !work) goto out;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            u32 d = opt_def(&w->blocks[b].v[i], n);
            if (d != TAC_NONE) def_off[d + 1]++;
            w->steps++;
        }
    for (u32 r = 0; r < n; r++) def_off[r + 1] += def_off[r];
    {
        u32 *fill = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
        if (!fill) goto out;
        memcpy(fill, def_off, n * sizeof(u32));
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                u32 d = opt_def(&w->blocks[b].v[i], n);
                if (d == TAC_NONE) continue;
                def_at[fill[d]] = first[b] + i;
                def_blk[fill[d]++] = b;
            }
        opt_free(fill);
    }
    {
        // Every register without a use starts on the list; a register enters
        // it again only when its count drops to zero, which happens once.
        u32 top = 0;
        for (u32 r = w->f->param_count; r < n; r++)
            if (uses[r] == 0 && def_off[r] < def_off[r + 1]) work[top++] = r;
        while (top) {
            u32 r = work[--top];
            for (u32 k = def_off[r]; k < def_off[r + 1]; k++) {
                w->steps++;
                u32 g = def_at[k], b = def_blk[k];
                const TacInstr *in = &w->blocks[b].v[g - first[b]];
                if (dead[g] || !opt_dead_candidate(in)) continue;
                dead[g] = 1;
                any = true;
                u32 u[4];
                u32 c = opt_uses(in, u);
                for (u32 j = 0; j < c; j++)
                    if (u[j] < n && uses[u[j]] && --uses[u[j]] == 0 && u[j] >= w->f->param_count) work[top++] = u[j];
            }
        }
    }
    if (any)
        for (u32 b = 0; b < w->block_count; b++) {
            OptList *l = &w->blocks[b];
            u32 o = 0;
            for (u32 i = 0; i < l->n; i++)
                if (!dead[first[b] + i]) l->v[o++] = l->v[i];
            l->n = o;
        }
out:
    opt_free(uses), opt_free(first), opt_free(def_off), opt_free(def_at), opt_free(def_blk), opt_free(dead), opt_free(work);
    return any;
}

static void count_reads(OptWork *w, const OptList *l, bool in) {
    for (u32 i = 0; l && i < l->n; i++) {
        u32 u[4];
        u32 c = opt_uses(&l->v[i], u);
        for (u32 j = 0; j < c; j++)
            if (u[j] < w->uses_n) w->uses[u[j]] += in ? 1 : static_cast<u32>(-1);
    }
}

// The last removal left no unread register with a deletable definition, and
// only the seeds' reads or deletable definitions changed since: the chains
// start from the seeds that are unread now and end where repeated rounds
// over the whole function would.
int remove_dead_from(OptWork *w, const OptList *extra, const OptU32s *seeds, OptDefMap *dm) {
    u32 n = w->reg_count, params = w->f->param_count;
    if (w->uses_n < n || w->defs_n < n || dm->n < n || !w->pure_defs) return -1;
    count_reads(w, extra, true);
    OptU32s work = {nullptr, 0, 0};
    u64 *gone = nullptr;  // block << 32 | position of every deleted instruction
    u32 gone_n = 0, gone_cap = 0;
    int result = 0;
    bool ok = true;
    auto want = [&](u32 r) { return r >= params && r < n && !w->uses[r] && w->pure_defs[r]; };
    if (seeds) {
        for (u32 i = 0; i < seeds->n && ok; i++)
            if (want(seeds->v[i])) ok = kv_push(&work, seeds->v[i]);
    } else {
        for (u32 r = params; r < n && ok; r++)
            if (want(r)) ok = kv_push(&work, r);
    }
    while (ok && work.n) {
        u32 r = work.v[--work.n];
        w->steps++;
        if (!want(r)) continue;  // already deleted, or a seed twice
        const TacInstr *in = opt_defmap_only(w, dm, r);
        if (!in || !opt_dead_candidate(in)) {
            ok = false;
            break;
        }
        if (gone_n == gone_cap) {
            u32 c = gone_cap ? gone_cap * 2 : 64;
            u64 *g = static_cast<u64 *>(opt_realloc(gone, c * sizeof(u64)));
            if (!g) {
                ok = false;
                break;
            }
            gone = g, gone_cap = c;
        }
        gone[gone_n++] = static_cast<u64>(dm->block[r]) << 32 | dm->pos[r];
        w->defs[r]--;
        w->pure_defs[r]--;
        if (in->op == TAC_LOAD && in->a.value >= 0 && in->a.value < w->loads_n) w->loads[in->a.value]--;
        dm->block[r] = dm->pos[r] = TAC_NONE;
        u32 u[4];
        u32 c = opt_uses(in, u);
        for (u32 j = 0; j < c && ok; j++)
            if (u[j] < n && w->uses[u[j]] && --w->uses[u[j]] == 0 && u[j] >= params) ok = kv_push(&work, u[j]);
    }
    count_reads(w, extra, false);
    if (ok && gone_n) {
        // Deleted in block order; each block's definitions read again at their new places.
        opt_sort_u64(gone, gone_n);
        for (u32 g = 0; g < gone_n;) {
            u32 b = static_cast<u32>(gone[g] >> 32);
            OptList *l = &w->blocks[b];
            u32 o = 0;
            for (u32 i = 0; i < l->n; i++) {
                w->steps++;
                if (g < gone_n && gone[g] == (static_cast<u64>(b) << 32 | i)) {
                    g++;
                    continue;
                }
                l->v[o++] = l->v[i];
            }
            l->n = o;
            opt_defmap_read(w, dm, b);
        }
        result = 1;
    }
    kv_free(&work);
    opt_free(gone);
    return ok ? result : -1;
}
