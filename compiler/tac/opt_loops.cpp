// Loop discovery over the dominator tree and preheader placement.
#include "opt_loops.h"
#include "opt_sort.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

void opt_loops_free(OptLoops *l) {
    if (l->loops)
        for (u32 k = 0; k < l->count; k++) opt_free(l->loops[k].body), kv_free(&l->loops[k].list);
    opt_free(l->loops);
    opt_free(l->inner);
    memset(l, 0, sizeof *l);
}

// Makes loop l's set hold the word of block b; false when memory ran out.
static bool cover(OptLoop *l, u32 b) {
    u32 w = b / 64;
    if (l->nw && w >= l->lo && w - l->lo < l->nw) return true;
    u32 lo = l->nw && l->lo < w ? l->lo : w;
    u32 hi = l->nw && l->lo + l->nw - 1 > w ? l->lo + l->nw - 1 : w;
    u64 *p = static_cast<u64 *>(opt_calloc(hi - lo + 1, sizeof(u64)));
    if (!p) return false;
    if (l->nw) memcpy(p + (l->lo - lo), l->body, l->nw * sizeof(u64));
    opt_free(l->body);
    l->body = p, l->lo = lo, l->nw = hi - lo + 1;
    return true;
}

// Adds block b to loop l's set and list; false when memory ran out.
static bool add_block(OptLoop *l, u32 b) {
    if (!cover(l, b) || !kv_push(&l->list, b)) return false;
    l->body[b / 64 - l->lo] |= 1ull << (b % 64);
    l->size++;
    return true;
}

bool opt_loops_find(const OptWork *w, const OptCfg *cfg, OptLoops *out) {
    memset(out, 0, sizeof *out);
    u32 n = w->block_count;
    out->bits = 2 * n + 2;
    out->input_blocks = n;
    out->inner = static_cast<i32 *>(opt_malloc(out->bits * sizeof(i32)));
    i32 *loop_of_header = static_cast<i32 *>(opt_malloc((n + 1) * sizeof(i32)));
    u32 *stack = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    // While the bodies are found, membership is a per-block stamp of the
    // loop being grown (its number + 1); growing another loop again first
    // stamps its blocks anew. The sets are made from the lists afterwards.
    u32 *stamp = static_cast<u32 *>(opt_calloc(n + 1, sizeof(u32)));
    u32 stamped = 0;  // the loop whose blocks carry the stamps, + 1
    auto grow = [&](OptLoop *l, u32 b) {
        if (!kv_push(&l->list, b)) return false;
        stamp[b] = stamped;
        l->size++;
        return true;
    };
    u32 cap = 0;
    bool ok = out->inner && loop_of_header && stack && stamp;
    for (u32 b = 0; ok && b < n; b++) loop_of_header[b] = -1;
    for (u32 i = 0; ok && i < cfg->rpo_count; i++) {
        u32 b = cfg->rpo[i];
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; j < k && ok; j++) {
            u32 h = s[j];
            if (!opt_dominates(cfg, h, b)) continue;
            if (loop_of_header[h] < 0) {
                if (out->count == cap) {
                    cap = cap ? cap * 2 : 8;
                    OptLoop *p = static_cast<OptLoop *>(opt_realloc(out->loops, cap * sizeof(OptLoop)));
                    if (!p) {
                        ok = false;
                        break;
                    }
                    out->loops = p;
                }
                OptLoop *l = &out->loops[out->count];
                memset(l, 0, sizeof *l);
                l->header = h;
                l->parent = -1;
                loop_of_header[h] = static_cast<i32>(out->count++);
                stamped = out->count;
                if (!grow(l, h)) {
                    ok = false;
                    break;
                }
            }
            OptLoop *l = &out->loops[loop_of_header[h]];
            u32 id = static_cast<u32>(loop_of_header[h]) + 1;
            if (stamped != id) {
                stamped = id;
                for (u32 i = 0; i < l->size; i++) stamp[l->list.v[i]] = id;
            }
            // B and everything reaching it backwards without passing the set.
            u32 sp = 0;
            if (stamp[b] != id) {
                if (!grow(l, b)) ok = false;
                stack[sp++] = b;
            }
            while (sp && ok) {
                u32 x = stack[--sp];
                for (u32 p = cfg->pred_off[x]; p < cfg->pred_off[x + 1]; p++) {
                    u32 q = cfg->preds[p];
                    if (stamp[q] == id) continue;
                    if (!grow(l, q)) ok = false;
                    stack[sp++] = q;
                }
            }
        }
    }
    opt_free(loop_of_header);
    opt_free(stack);
    opt_free(stamp);
    // Each set spans its body's lowest to highest block.
    for (u32 k = 0; k < out->count && ok; k++) {
        OptLoop *l = &out->loops[k];
        u32 lo = TAC_NONE, hi = 0;
        for (u32 i = 0; i < l->size; i++) {
            u32 b = l->list.v[i];
            lo = b < lo ? b : lo, hi = b > hi ? b : hi;
        }
        if (!l->size || !cover(l, lo) || !cover(l, hi)) {
            ok = false;
            break;
        }
        for (u32 i = 0; i < l->size; i++) l->body[l->list.v[i] / 64 - l->lo] |= 1ull << (l->list.v[i] % 64);
    }
    if (!ok) {
        opt_loops_free(out);
        return false;
    }
    // Stably by size: by (size, order of discovery).
    if (out->count > 1) {
        u64 *key = static_cast<u64 *>(opt_malloc(out->count * sizeof(u64)));
        OptLoop *sorted = static_cast<OptLoop *>(opt_malloc(out->count * sizeof(OptLoop)));
        if (!key || !sorted) {
            opt_free(key), opt_free(sorted);
            opt_loops_free(out);
            return false;
        }
        for (u32 k = 0; k < out->count; k++) key[k] = static_cast<u64>(out->loops[k].size) << 32 | k;
        opt_sort_u64(key, out->count);
        for (u32 k = 0; k < out->count; k++) sorted[k] = out->loops[static_cast<u32>(key[k])];
        opt_free(out->loops);
        opt_free(key);
        out->loops = sorted;
    }
    // Smallest first, so the first loop to reach a block is its innermost,
    // and the first loop after j to reach j's header is j's parent (natural
    // loops of distinct headers are nested or disjoint).
    for (u32 b = 0; b < out->bits; b++) out->inner[b] = -1;
    for (u32 k = 0; k < out->count; k++) {
        OptLoop *l = &out->loops[k];
        opt_sort_u32(l->list.v, l->size);
        for (u32 i = 0; i < l->size; i++) {
            u32 b = opt_body_block(w, l, i);
            i32 j = out->inner[b];
            if (j < 0) out->inner[b] = static_cast<i32>(k);
            else if (out->loops[j].header == b && out->loops[j].parent < 0) out->loops[j].parent = static_cast<i32>(k);
        }
    }
    return true;
}

static bool counts_as_outside(const OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, u32 b) {
    if (b < loops->bits && opt_in_loop(&loops->loops[k], b)) return false;
    return b >= cfg->block_count || cfg->rpo_num[b] >= 0;
    (void)w;
}

// Whether b is a block outside loop k that goes to h now.
static bool enters(const OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, u32 b, u32 h) {
    if (b >= w->block_count || !counts_as_outside(w, cfg, loops, k, b)) return false;
    u32 s[2];
    u32 n = opt_succs(w, b, s);
    for (u32 j = 0; j < n; j++)
        if (s[j] == h) return true;
    return false;
}

// Only the header's predecessors when the graph was built can enter it: the
// blocks added since are preheaders that go to their own loop's header, and
// only the placement for this loop redirects edges into its header.
u32 opt_loop_entry(const OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k) {
    u32 h = loops->loops[k].header, found = TAC_NONE, count = 0;
    if (h >= cfg->block_count) return TAC_NONE;
    for (u32 p = cfg->pred_off[h]; p < cfg->pred_off[h + 1]; p++) {
        u32 b = cfg->preds[p];
        if (!enters(w, cfg, loops, k, b, h)) continue;
        found = b;
        count++;
    }
    return count == 1 ? found : TAC_NONE;
}

bool opt_place_hoisted(OptWork *w, const OptCfg *cfg, OptLoops *loops, u32 k, const OptList *hoisted) {
    if (!hoisted->n) return true;
    u32 h = loops->loops[k].header;
    u32 entry = opt_loop_entry(w, cfg, loops, k);
    if (entry != TAC_NONE) {
        u32 s[2];
        u32 n = opt_succs(w, entry, s);
        if (n == 1 && s[0] == h) {
            u32 t = opt_term(&w->blocks[entry]);
            if (!iv_insert(&w->blocks[entry], t, hoisted->v, hoisted->n)) return false;
            return true;
        }
    }
    if (w->block_count + 1 >= loops->bits || w->block_count >= 2 * loops->input_blocks) return false;
    // Which blocks enter the header, before the new block exists.
    u32 old = w->block_count;
    u32 nb = opt_new_block(w);
    if (nb == TAC_NONE) return false;
    if (!iv_insert(&w->blocks[nb], 0, hoisted->v, hoisted->n)) return false;
    TacInstr j = opt_instr(TAC_JUMP, TAC_NONE, hoisted->v[0].pos);
    tac_set_a(&j, {static_cast<i64>(h), TAC_OPND_IMM});
    if (!iv_push(&w->blocks[nb], &j)) return false;
    for (u32 p = h < cfg->block_count ? cfg->pred_off[h] : 0; h < cfg->block_count && p < cfg->pred_off[h + 1]; p++) {
        u32 b = cfg->preds[p];
        if (b >= old || !counts_as_outside(w, cfg, loops, k, b)) continue;
        OptList *l = &w->blocks[b];
        u32 t = opt_term(l);
        if (t == l->n) {
            if (b + 1 == h) {
                TacInstr jj = opt_instr(TAC_JUMP, TAC_NONE, hoisted->v[0].pos);
                tac_set_a(&jj, {static_cast<i64>(nb), TAC_OPND_IMM});
                if (!iv_push(l, &jj)) return false;
            }
            continue;
        }
        TacInstr *in = &l->v[t];
        if (in->op == TAC_JUMP && in->a.value == h) in->a.value = nb;
        if (in->op == TAC_BRANCH) {
            if (in->b.value == h) in->b.value = nb;
            if (in->extra == h) in->extra = nb;
        }
    }
    // The loops that hold h, other than k, are those that hold loop k.
    for (i32 o = loops->loops[k].parent; o >= 0; o = loops->loops[o].parent)
        if (!add_block(&loops->loops[o], nb)) return false;
    loops->inner[nb] = -1;
    return true;
}
