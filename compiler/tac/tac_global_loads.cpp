// Loads of module variables made again (see tac_global_loads.h).
//
// Two steps. First what every function may write: the variables it stores
// and those its callees may write, as one bit per variable (the variables
// from 63 on share the top bit), and whether it reaches code out of view;
// callers take their callees' sets through a worklist, so a set grows at
// most 65 times. Then each function in view is walked along its runs (a
// block entered only from one block carries on from that block's end) with
// a small table of the variables whose value a register holds: a load or a
// store makes an entry, a store into the variable or a call that may write
// it forgets it, a write of the register forgets it. A load the table knows
// becomes the known register where every read of its own register comes
// after it along the run, which makes the known register hold the same
// value at each of them (both are written once; nothing on the way in can
// write them again).
#include "tac_global_loads.h"

#include <cstdlib>
#include <cstring>

#include "opt_work.h"

namespace {

enum : u32 {
    GL_KEEP = 8,    // variables a walk's table holds
    GL_CHAIN = 64,  // blocks climbed to tell that a read comes after a load
};

inline u64 var_bit(u32 g) { return 1ull << (g < 63 ? g : 63); }

struct Known {
    u32 g, reg;
};

// A load to drop: where it is, its register, the register it reads instead.
struct Drop {
    u32 block, index, dst, reg;
    bool ok;
};

struct Edge {
    u32 from, to;
};

struct Scratch {
    // Module-wide.
    u8 *followed;  // per variable: no address taken, one word of its own
    u64 *writes;   // per function
    u8 *wild;      // per function: reaches code out of view
    u8 *tries;     // per function: loads and stores of variables that could make a drop
    // Per function, grown as needed: by register defs, cand, def_block,
    // def_at; by block term, preds, parent, order, stack, end_n; the ends'
    // tables; the drops.
    u32 *rbuf, *bbuf;
    u32 rcap, bcap;
    u32 *defs, *cand, *def_block, *def_at;
    u32 *term, *preds, *parent, *order, *stack, *end_n;
    Known *ends;
    u32 ecap;
    Drop *drops;
    u32 drop_n, drop_cap;
};

// A function a call runs without leaving the module's view.
bool in_view(const TacModule *m, i64 fn) {
    if (fn < 0 || static_cast<u64>(fn) >= m->fn_count) return false;
    const TacFn *f = &m->fns[fn];
    return f->block_count && f->blocks && !f->asm_code && !f->lib_import;
}

template <typename T> bool grow(T **p, u32 *cap, u64 need) {
    if (need <= *cap) return true;
    u64 n = need < 2ull * *cap ? 2ull * *cap : need;
    if (n > 0xFFFFFFFFull / sizeof(T)) return false;
    T *q = static_cast<T *>(realloc(*p, n * sizeof(T)));
    if (!q) return false;
    *p = q;
    *cap = static_cast<u32>(n);
    return true;
}

bool push_edge(Edge **e, u32 *n, u32 *cap, u32 from, u32 to) {
    if (*n == *cap && !grow(e, cap, *n + 1ull)) return false;
    (*e)[(*n)++] = Edge{from, to};
    return true;
}

// The variables each function may write, and which reach code out of view;
// false when memory ran out or an address is taken in a way not followed.
bool module_writes(const TacModule *m, Scratch *s, TacGlobalLoadCounts *counts) {
    const u32 nf = m->fn_count, ng = m->global_count;
    for (u32 g = 0; g < ng; g++) s->followed[g] = !m->globals[g].stub && m->globals[g].storage_size == 0;
    Edge *edges = nullptr;
    u32 en = 0, ecap = 0;
    bool fine = true;
    for (u32 fi = 0; fi < nf && fine; fi++) {
        const TacFn *f = &m->fns[fi];
        s->writes[fi] = 0;
        s->wild[fi] = !in_view(m, fi);
        // A call may run the body another record holds for this one.
        const u32 alias[3] = {f->ret_form, f->part_twin, f->twin_source};
        for (u32 k = 0; k < 3 && fine; k++) {
            if (!alias[k]) continue;
            if (in_view(m, alias[k] - 1ll)) fine = push_edge(&edges, &en, &ecap, fi, alias[k] - 1);
            else s->wild[fi] = 1;
        }
        u32 loads = 0, stores = 0;
        for (u32 bi = 0; bi < f->block_count && f->blocks && fine; bi++) {
            const TacBlock *b = &f->blocks[bi];
            if (counts) counts->steps += b->instr_count;
            for (u32 i = 0; i < b->instr_count && fine; i++) {
                const TacInstr *in = &b->instrs[i];
                switch (in->op) {
                case TAC_GLOBAL_ADDR:
                    if (in->a_kind != TAC_OPND_IMM || in->a.value < 0) fine = false;
                    else if (static_cast<u64>(in->a.value) < ng) s->followed[in->a.value] = 0;
                    break;
                case TAC_LOAD_GLOBAL:
                    loads++;
                    break;
                case TAC_STORE_GLOBAL:
                    stores++;
                    if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < ng)
                        s->writes[fi] |= var_bit(static_cast<u32>(in->a.value));
                    else s->wild[fi] = 1;
                    break;
                case TAC_CALL:
                    if (in->a_kind == TAC_OPND_IMM && in_view(m, in->a.value))
                        fine = push_edge(&edges, &en, &ecap, fi, static_cast<u32>(in->a.value));
                    else s->wild[fi] = 1;
                    break;
                case TAC_CALL_IND: case TAC_ASM: case TAC_YIELD:
                    s->wild[fi] = 1;
                    break;
                default:
                    break;
                }
            }
        }
        // A drop takes a load after another load or a store.
        s->tries[fi] = loads && loads + stores >= 2;
    }
    // Callers by callee, then the sets spread from callees to callers.
    u32 *first = fine ? static_cast<u32 *>(calloc(nf + 1ull, sizeof(u32))) : nullptr;
    u32 *callers = fine ? static_cast<u32 *>(malloc((en ? en : 1) * sizeof(u32))) : nullptr;
    u32 *work = fine ? static_cast<u32 *>(malloc((nf ? nf : 1) * sizeof(u32))) : nullptr;
    u8 *queued = fine ? static_cast<u8 *>(calloc(nf ? nf : 1, 1)) : nullptr;
    fine = fine && first && callers && work && queued;
    if (fine) {
        for (u32 e = 0; e < en; e++) first[edges[e].to + 1]++;
        for (u32 k = 0; k < nf; k++) first[k + 1] += first[k];
        u32 *at = work;  // the fill's cursors, before the worklist needs the room
        for (u32 k = 0; k < nf; k++) at[k] = first[k];
        for (u32 e = 0; e < en; e++) callers[at[edges[e].to]++] = edges[e].from;
        u32 wn = 0;
        for (u32 k = 0; k < nf; k++)
            if (s->writes[k] || s->wild[k]) work[wn++] = k, queued[k] = 1;
        while (wn) {
            u32 c = work[--wn];
            queued[c] = 0;
            for (u32 e = first[c]; e < first[c + 1]; e++) {
                u32 f = callers[e];
                if (counts) counts->steps++;
                u64 w = s->writes[f] | s->writes[c];
                u8 wild = s->wild[f] | s->wild[c];
                if (w == s->writes[f] && wild == s->wild[f]) continue;
                s->writes[f] = w;
                s->wild[f] = wild;
                if (!queued[f]) work[wn++] = f, queued[f] = 1;
            }
        }
    }
    free(edges);
    free(first);
    free(callers);
    free(work);
    free(queued);
    return fine;
}

// Whether block bi comes after block from along a run (from itself
// excluded): climbing the blocks each entered only from one block reaches it.
bool after_along_run(const Scratch *s, u32 from, u32 bi) {
    for (u32 d = 0; d < GL_CHAIN && bi != 0 && s->preds[bi] == 1; d++) {
        bi = s->parent[bi];
        if (bi == from) return true;
    }
    return false;
}

void forget_reg(Known *t, u32 *n, u32 r) {
    u32 k = 0;
    for (u32 j = 0; j < *n; j++)
        if (t[j].reg != r) t[k++] = t[j];
    *n = k;
}

void forget_vars(Known *t, u32 *n, u64 bits) {
    u32 k = 0;
    for (u32 j = 0; j < *n; j++)
        if (!(var_bit(t[j].g) & bits)) t[k++] = t[j];
    *n = k;
}

void know(Known *t, u32 *n, u32 g, u32 reg) {
    if (*n == GL_KEEP) {
        memmove(t, t + 1, sizeof(Known) * (GL_KEEP - 1));
        --*n;
    }
    t[(*n)++] = Known{g, reg};
}

u32 reg_kind(const TacFn *f, u32 r) {
    u32 k = r < f->reg_kind_cap && f->reg_kinds ? f->reg_kinds[r] : 0;
    return k ? k : RK_I64;
}

// A whole word: what a store writes is what a load of it gives back.
bool word_kind(u32 k) { return k == RK_I64 || k == RK_U64 || k == RK_PTR; }

// The loads of f the walk finds known, into s->drops; false when memory ran out.
bool find_drops(const TacModule *m, const TacFn *f, Scratch *s, TacGlobalLoadCounts *counts) {
    const u32 nb = f->block_count, nr = f->reg_count, ng = m->global_count;
    if (!grow(&s->rbuf, &s->rcap, 4ull * nr + 4) || !grow(&s->bbuf, &s->bcap, 6ull * nb + 6) ||
        !grow(&s->ends, &s->ecap, (nb + 1ull) * GL_KEEP))
        return false;
    s->defs = s->rbuf;
    s->cand = s->defs + nr + 1;
    s->def_block = s->cand + nr + 1;
    s->def_at = s->def_block + nr + 1;
    s->term = s->bbuf;
    s->preds = s->term + nb + 1;
    s->parent = s->preds + nb + 1;
    s->order = s->parent + nb + 1;
    s->stack = s->order + nb + 1;
    s->end_n = s->stack + nb + 1;
    memset(s->defs, 0, 4ull * nr);
    for (u32 r = 0; r < nr; r++) s->cand[r] = TAC_NONE;
    for (u32 bi = 0; bi < nb; bi++) s->preds[bi] = 0, s->end_n[bi] = 0;
    for (u32 bi = 0; bi < nb; bi++) {
        const TacBlock *b = &f->blocks[bi];
        u32 t = 0;
        while (t < b->instr_count && !opt_is_term(b->instrs[t].op)) t++;
        s->term[bi] = t;
        for (u32 i = 0; i < t; i++) {
            u32 d = opt_def(&b->instrs[i], nr);
            if (d == TAC_NONE) continue;
            s->defs[d]++;
            s->def_block[d] = bi;
            s->def_at[d] = i;
        }
        if (counts) counts->steps += b->instr_count;
        u32 out[2];
        u32 k = opt_term_succs(t < b->instr_count ? &b->instrs[t] : nullptr, bi, nb, out);
        for (u32 j = 0; j < k; j++) s->preds[out[j]]++, s->parent[out[j]] = bi;
    }
    // The runs' blocks in an order that has each after the block it is
    // entered from.
    u32 count = 0;
    for (u32 root = 0; root < nb; root++) {
        if (root > 0 && s->preds[root] == 1) continue;
        u32 depth = 0;
        s->stack[depth++] = root;
        while (depth && count < nb) {
            u32 bi = s->stack[--depth];
            s->order[count++] = bi;
            const TacBlock *b = &f->blocks[bi];
            u32 out[2];
            u32 k = opt_term_succs(s->term[bi] < b->instr_count ? &b->instrs[s->term[bi]] : nullptr, bi, nb, out);
            for (u32 j = 0; j < k; j++)
                if (out[j] > 0 && out[j] != bi && s->preds[out[j]] == 1 && depth < nb) s->stack[depth++] = out[j];
        }
    }
    // A register that holds one value from its write on: written once, or a
    // parameter never written.
    auto stable = [&](u32 r) { return r < nr && (r < f->param_count ? s->defs[r] == 0 : s->defs[r] == 1); };
    // A stable register whose write has run at instruction i of block bi
    // (a local's register may be read before its one write, as 0).
    auto written = [&](u32 r, u32 bi, u32 i) {
        return r < f->param_count || (s->def_block[r] == bi ? s->def_at[r] < i : after_along_run(s, s->def_block[r], bi));
    };
    Known t[GL_KEEP];
    s->drop_n = 0;
    for (u32 o = 0; o < count; o++) {
        const u32 bi = s->order[o];
        const TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        if (bi > 0 && s->preds[bi] == 1) {
            n = s->end_n[s->parent[bi]];
            memcpy(t, s->ends + static_cast<u64>(s->parent[bi]) * GL_KEEP, sizeof(Known) * n);
        }
        for (u32 i = 0; i < s->term[bi]; i++) {
            const TacInstr *in = &b->instrs[i];
            if (in->op == TAC_LOAD_GLOBAL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                static_cast<u64>(in->a.value) < ng && s->followed[in->a.value] && in->dst >= f->param_count &&
                stable(in->dst)) {
                const u32 g = static_cast<u32>(in->a.value);
                u32 found = TAC_NONE;
                for (u32 j = 0; j < n && found == TAC_NONE; j++)
                    if (t[j].g == g && reg_kind(f, t[j].reg) == reg_kind(f, in->dst)) found = t[j].reg;
                if (found != TAC_NONE) {
                    if (s->drop_n == s->drop_cap && !grow(&s->drops, &s->drop_cap, s->drop_n + 1ull)) return false;
                    s->drops[s->drop_n++] = Drop{bi, i, in->dst, found, true};
                    s->cand[in->dst] = found;
                } else {
                    know(t, &n, g, in->dst);
                }
                continue;
            }
            u32 d = opt_def(in, nr);
            if (d != TAC_NONE) forget_reg(t, &n, d);
            if (in->op == TAC_STORE_GLOBAL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                static_cast<u64>(in->a.value) < ng) {
                const u32 g = static_cast<u32>(in->a.value);
                forget_vars(t, &n, var_bit(g));
                // A stored register that a load dropped before holds what the
                // register that load reads holds.
                u32 v = in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr ? static_cast<u32>(in->b.value) : TAC_NONE;
                if (v != TAC_NONE && s->cand[v] != TAC_NONE) v = s->cand[v];
                if (s->followed[g] && v != TAC_NONE && stable(v) && written(v, bi, i) && word_kind(reg_kind(f, v))) know(t, &n, g, v);
            } else if (in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                       static_cast<u64>(in->a.value) < m->fn_count) {
                forget_vars(t, &n, s->wild[in->a.value] ? ~0ull : s->writes[in->a.value]);
            } else if (in->op == TAC_CALL || in->op == TAC_CALL_IND || in->op == TAC_ASM || in->op == TAC_YIELD) {
                n = 0;
            }
        }
        s->end_n[bi] = n;
        memcpy(s->ends + static_cast<u64>(bi) * GL_KEEP, t, sizeof(Known) * n);
    }
    return true;
}

// Keeps the drops whose register every read comes after, then drops them.
u64 apply_drops(TacFn *f, Scratch *s, TacGlobalLoadCounts *counts) {
    const u32 nr = f->reg_count;
    for (u32 r = 0; r < nr; r++) s->cand[r] = TAC_NONE;
    for (u32 k = 0; k < s->drop_n; k++) s->cand[s->drops[k].dst] = k;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacBlock *b = &f->blocks[bi];
        if (counts) counts->steps += b->instr_count;
        for (u32 i = 0; i < b->instr_count; i++) {
            u32 use[4];
            u32 un = opt_uses(&b->instrs[i], use);
            for (u32 j = 0; j < un; j++) {
                if (use[j] >= nr || s->cand[use[j]] == TAC_NONE) continue;
                Drop *dr = &s->drops[s->cand[use[j]]];
                if (bi == dr->block ? i <= dr->index : !after_along_run(s, dr->block, bi)) dr->ok = false;
            }
        }
    }
    for (u32 r = 0; r < nr; r++) s->cand[r] = TAC_NONE;
    u64 n = 0;
    for (u32 k = 0; k < s->drop_n; k++) {
        Drop *dr = &s->drops[k];
        if (!dr->ok) continue;
        s->cand[dr->dst] = dr->reg;
        f->blocks[dr->block].instrs[dr->index].op = TAC_OP_COUNT;  // marked; removed below
        n++;
    }
    if (!n) return 0;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 w = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            TacInstr *in = &b->instrs[i];
            if (in->op == TAC_OP_COUNT) continue;
            opt_subst(in, s->cand, nr);
            if (w != i) b->instrs[w] = *in;
            w++;
        }
        b->instr_count = w;
    }
    return n;
}

}  // namespace

void tac_share_global_loads(TacModule *m, TacGlobalLoadCounts *counts) {
    if (!m || !m->fn_count || !m->global_count) return;
    Scratch s;
    memset(&s, 0, sizeof s);
    s.followed = static_cast<u8 *>(malloc(m->global_count));
    s.writes = static_cast<u64 *>(malloc(8ull * m->fn_count));
    s.wild = static_cast<u8 *>(malloc(m->fn_count));
    s.tries = static_cast<u8 *>(malloc(m->fn_count));
    if (s.followed && s.writes && s.wild && s.tries && module_writes(m, &s, counts)) {
        bool any = false;
        for (u32 g = 0; g < m->global_count && !any; g++) any = s.followed[g];
        for (u32 fi = 0; any && fi < m->fn_count; fi++) {
            TacFn *f = &m->fns[fi];
            if (s.wild[fi] || !s.tries[fi]) continue;
            if (!find_drops(m, f, &s, counts)) break;
            if (!s.drop_n) continue;
            u64 n = apply_drops(f, &s, counts);
            if (counts) counts->dropped += n;
        }
    }
    free(s.followed);
    free(s.writes);
    free(s.wild);
    free(s.tries);
    free(s.rbuf);
    free(s.bbuf);
    free(s.ends);
    free(s.drops);
}
