// opt_compact_regs: liveness over the blocks, an interference list per
// register and a greedy numbering in the order registers first appear.
#include "opt_regs.h"
#include "opt_fn.h"
#include "opt_inline.h"
#include "opt_mem.h"
#include "opt_work.h"

#include <cstring>

namespace {

// What a register may share its number with.
enum : u8 {
    CLS_OWN = 0,     // nothing
    CLS_PASSED = 1,  // read only right after its one definition
    CLS_PLAIN = 2,
    CLS_VALUE = 3,   // written only by one constant or address: shares with the same value
};

struct RegFacts {
    u32 defs;
    u32 first;   // instruction index (over the whole function) of its first appearance
    u8 cls;
    u8 konst;    // every definition is a constant or an address, the same one
    const TacInstr *value;  // its first definition
    u8 far_use;  // some read is not right after a definition of it
    u8 own;      // the result of a call that is no scalar
};

struct Edges {
    u32 *v;
    u32 n, cap;
};

bool edge_push(Edges *e, u32 x) {
    if (e->n == e->cap) {
        u32 cap = e->cap ? e->cap * 2 : 8;
        u32 *v = static_cast<u32 *>(opt_malloc(cap * sizeof(u32)));
        if (!v) return false;
        if (e->n) memcpy(v, e->v, e->n * sizeof(u32));
        opt_free(e->v);
        e->v = v;
        e->cap = cap;
    }
    e->v[e->n++] = x;
    return true;
}

u32 term_of(const TacBlock *b) {
    for (u32 i = 0; i < b->instr_count; i++)
        if (opt_is_term(b->instrs[i].op)) return i;
    return b->instr_count;
}

u32 succs_of(const TacFn *f, u32 b, u32 out[2]) {
    const TacBlock *bl = &f->blocks[b];
    u32 t = term_of(bl);
    return opt_term_succs(t == bl->instr_count ? nullptr : &bl->instrs[t], b, f->block_count, out);
}

bool is_konst_op(u32 op) {
    return op == TAC_CONST_INT || op == TAC_CONST_STR || op == TAC_GLOBAL_ADDR || op == TAC_FN_ADDR ||
           op == TAC_LOCAL_ADDR;
}

// Whether two constant or address instructions give the same value.
bool same_value(const TacInstr *x, const TacInstr *y) {
    return x->op == y->op && x->a_kind == y->a_kind && x->a.value == y->a.value && x->b_kind == y->b_kind &&
           x->b.value == y->b.value && x->extra == y->extra && x->extra_reg == y->extra_reg;
}

bool shareable_kind(u32 k) { return k == 0 || opt_scalar_kind(k); }

u32 kind_of(const TacFn *f, u32 r) { return f->reg_kinds && r < f->reg_kind_cap ? f->reg_kinds[r] : 0; }
// The kind for comparing: no kind reads as i64.
u32 kind_as(const TacFn *f, u32 r) {
    u32 k = kind_of(f, r);
    return k ? k : RK_I64;
}

// Whether the function may resume after a caught trap (a call of
// __zt_trap_end) or holds code the walk cannot read.
bool resumes(const TacModule *m, const TacFn *f) {
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            if (in->op == TAC_ASM) return true;
            if (in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM) continue;
            if (in->a.value < 0 || static_cast<u64>(in->a.value) >= m->fn_count) return true;
            const TacFn *c = &m->fns[in->a.value];
            if (c->name_len == 13 && c->name && memcmp(c->name, "__zt_trap_end", 13) == 0) return true;
        }
    return false;
}

inline void set_bit(u64 *s, u32 r) { s[r >> 6] |= 1ull << (r & 63); }
inline void clr_bit(u64 *s, u32 r) { s[r >> 6] &= ~(1ull << (r & 63)); }
inline bool has_bit(const u64 *s, u32 r) { return (s[r >> 6] >> (r & 63)) & 1; }

}  // namespace

// Liveness and interference; false on failure (no memory). `edges` gets one
// list per register.
static bool interfere(const TacFn *f, u32 rc, Edges *edges, u64 *live_entry) {
    const u32 bc = f->block_count, words = (rc + 63) / 64;
    u64 cells = static_cast<u64>(bc) * words;
    u64 *in_s = static_cast<u64 *>(opt_calloc(cells * 2 + words + 1, sizeof(u64)));
    u64 *matrix = static_cast<u64 *>(opt_calloc(static_cast<u64>(rc) * words + 1, sizeof(u64)));
    if (!in_s || !matrix) {
        opt_free(in_s);
        opt_free(matrix);
        return false;
    }
    u64 *out_s = in_s + cells, *cur = out_s + cells;
    // Backward liveness to a fixed point, the blocks in reverse order.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 bb = bc; bb-- > 0;) {
            u32 s[2];
            u32 ns = succs_of(f, bb, s);
            u64 *o = out_s + static_cast<u64>(bb) * words;
            for (u32 k = 0; k < ns; k++) {
                const u64 *si = in_s + static_cast<u64>(s[k]) * words;
                for (u32 w = 0; w < words; w++) o[w] |= si[w];
            }
            memcpy(cur, o, words * sizeof(u64));
            const TacBlock *bl = &f->blocks[bb];
            u32 t = term_of(bl), end = t < bl->instr_count ? t + 1 : bl->instr_count;
            for (u32 i = end; i-- > 0;) {
                const TacInstr *in = &bl->instrs[i];
                u32 d = opt_def(in, rc);
                if (d != TAC_NONE) clr_bit(cur, d);
                u32 u[4];
                u32 nu = opt_uses(in, u);
                for (u32 k = 0; k < nu; k++)
                    if (u[k] < rc) set_bit(cur, u[k]);
            }
            u64 *iw = in_s + static_cast<u64>(bb) * words;
            for (u32 w = 0; w < words; w++)
                if (iw[w] != cur[w]) iw[w] = cur[w], changed = true;
        }
    }
    if (bc) memcpy(live_entry, in_s, words * sizeof(u64));
    // Interference: a definition against everything live after it.
    bool ok = true;
    for (u32 bb = 0; bb < bc && ok; bb++) {
        memcpy(cur, out_s + static_cast<u64>(bb) * words, words * sizeof(u64));
        const TacBlock *bl = &f->blocks[bb];
        u32 t = term_of(bl), end = t < bl->instr_count ? t + 1 : bl->instr_count;
        for (u32 i = end; i-- > 0 && ok;) {
            const TacInstr *in = &bl->instrs[i];
            u32 d = opt_def(in, rc);
            if (d != TAC_NONE) {
                clr_bit(cur, d);
                u64 *row = matrix + static_cast<u64>(d) * words;
                for (u32 w = 0; w < words && ok; w++) {
                    u64 bits = cur[w] & ~row[w];
                    while (bits && ok) {
                        u32 l = w * 64 + static_cast<u32>(__builtin_ctzll(bits));
                        bits &= bits - 1;
                        set_bit(row, l);
                        set_bit(matrix + static_cast<u64>(l) * words, d);
                        ok = edge_push(&edges[d], l) && edge_push(&edges[l], d);
                    }
                }
            }
            u32 u[4];
            u32 nu = opt_uses(in, u);
            for (u32 k = 0; k < nu; k++)
                if (u[k] < rc) set_bit(cur, u[k]);
        }
    }
    opt_free(in_s);
    opt_free(matrix);
    return ok;
}

TacFn *opt_compact_regs(ZirkArena *arena, const TacModule *m, TacFn *f, bool shared) {
    if (!f || !arena || !m || f->block_count == 0 || f->asm_code) return f;
    const u32 rc = f->reg_count, pc = f->param_count;
    if (rc < pc || (rc <= pc + 1 && f->local_count <= pc + 1)) return f;
    RegFacts *facts = static_cast<RegFacts *>(opt_calloc(rc, sizeof(RegFacts)));
    u32 *map = static_cast<u32 *>(opt_malloc(rc * sizeof(u32)));
    // The registers past the parameters in the order they first appear
    // (those first seen in one instruction by number); never-seen ones get
    // no number.
    u32 *order = static_cast<u32 *>(opt_malloc((rc + 1) * sizeof(u32)));
    if (!facts || !map || !order) {
        opt_free(facts);
        opt_free(map);
        opt_free(order);
        return f;
    }
    for (u32 r = 0; r < rc; r++) facts[r].first = TAC_NONE, facts[r].konst = 1;
    // One walk: first appearances, definition counts and the forms of reads.
    u32 at = 0, seen = 0;
    auto appears = [&](u32 x) {
        if (facts[x].first != TAC_NONE) return;
        facts[x].first = at;
        if (x >= pc) order[seen++] = x;
    };
    bool bad = false;
    for (u32 b = 0; b < f->block_count && !bad; b++) {
        const TacBlock *bl = &f->blocks[b];
        for (u32 i = 0; i < bl->instr_count && !bad; i++, at++) {
            const TacInstr *in = &bl->instrs[i];
            const u32 from = seen;
            u32 u[4];
            u32 nu = opt_uses(in, u);
            u32 prev = TAC_NONE;
            if (i > 0) prev = opt_def(&bl->instrs[i - 1], rc);
            for (u32 k = 0; k < nu; k++) {
                if (u[k] >= rc) {
                    bad = true;
                    break;
                }
                appears(u[k]);
                if (prev != u[k]) facts[u[k]].far_use = 1;
            }
            // The machine reads B of these as a register whatever its kind.
            if (in->op == TAC_VEC && in->b_kind != TAC_OPND_REG &&
                (tac_vec_extra_op(in->extra) == TAC_VOP_SET || tac_vec_extra_op(in->extra) == TAC_VOP_SHL ||
                 tac_vec_extra_op(in->extra) == TAC_VOP_SHR)) {
                bad = true;
                break;
            }
            // A destination field the machine checks against the frame on
            // any instruction: it gets a number even where nothing writes it.
            if (!opt_defines(in->op) && in->dst != TAC_NONE) {
                if (in->dst >= rc) {
                    bad = true;
                    break;
                }
                appears(in->dst);
            }
            if (opt_defines(in->op) && in->dst != TAC_NONE) {
                u32 d = in->dst;
                if (d >= rc) {
                    bad = true;
                    break;
                }
                appears(d);
                facts[d].defs++;
                if (!is_konst_op(in->op)) facts[d].konst = 0;
                else if (!facts[d].value) facts[d].value = in;
                else if (!same_value(facts[d].value, in)) facts[d].konst = 0;
                // A call's result that is no scalar may be delivered through
                // what the register held before.
                if ((in->op == TAC_CALL || in->op == TAC_CALL_IND) && !shareable_kind(kind_of(f, d)))
                    facts[d].own = 1;
            }
            for (u32 k = from + 1; k < seen; k++)
                for (u32 j = k; j > from && order[j - 1] > order[j]; j--) {
                    u32 t = order[j];
                    order[j] = order[j - 1];
                    order[j - 1] = t;
                }
        }
    }
    const u32 words = (rc + 63) / 64;
    u64 *live_entry = static_cast<u64 *>(opt_calloc(words, sizeof(u64)));
    Edges *edges = static_cast<Edges *>(opt_calloc(rc, sizeof(Edges)));
    bool share = shared && !bad && live_entry && edges && rc <= OPT_REGS_SHARE_MAX && !resumes(m, f) &&
                 static_cast<u64>(f->block_count) * words <= (1u << 22);
    if (share && !interfere(f, rc, edges, live_entry)) share = false;
    TacFn *r = f;
    if (!bad && live_entry && edges) {
        for (u32 x = 0; x < rc; x++) {
            RegFacts *q = &facts[x];
            if (x < pc || q->own || !q->defs || !shareable_kind(kind_of(f, x)) || has_bit(live_entry, x)) q->cls = CLS_OWN;
            else if (q->konst) q->cls = CLS_VALUE;
            else q->cls = q->defs == 1 && !q->far_use ? CLS_PASSED : CLS_PLAIN;
        }
        u32 *owner = static_cast<u32 *>(opt_malloc((rc + 1) * sizeof(u32)));  // per number: its first register
        u32 *stamp = static_cast<u32 *>(opt_calloc(rc + 1, sizeof(u32)));
        u32 n = 0;
        if (owner && stamp) {
            for (u32 x = 0; x < rc; x++) map[x] = TAC_NONE;
            for (u32 x = 0; x < pc; x++) map[x] = x, owner[x] = x;
            n = pc;
            for (u32 k = 0; k < seen; k++) {
                u32 x = order[k];
                const RegFacts *q = &facts[x];
                u32 pick = TAC_NONE;
                // The same value in every register of a number: sharing
                // needs no look at where each is live, and a frame may
                // still keep the number's value between calls.
                if (share && q->cls == CLS_VALUE) {
                    for (u32 c = pc; c < n && pick == TAC_NONE; c++) {
                        u32 o = owner[c];
                        if (facts[o].cls == CLS_VALUE && kind_as(f, o) == kind_as(f, x) &&
                            same_value(facts[o].value, q->value))
                            pick = c;
                    }
                } else if (share && q->cls != CLS_OWN) {
                    for (u32 e = 0; e < edges[x].n; e++) {
                        u32 y = edges[x].v[e];
                        if (map[y] != TAC_NONE) stamp[map[y]] = x + 1;
                    }
                    for (u32 c = pc; c < n && pick == TAC_NONE; c++) {
                        u32 o = owner[c];
                        if (stamp[c] != x + 1 && facts[o].cls == q->cls && kind_as(f, o) == kind_as(f, x)) pick = c;
                    }
                }
                if (pick == TAC_NONE) owner[n] = x, pick = n++;
                map[x] = pick;
            }
        } else {
            n = TAC_NONE;
        }
        // Locals: those no instruction names are dropped and the rest
        // numbered densely, the parameters' own first; not where an address
        // is taken (a local's neighbours may be reached through it).
        const u32 lc = f->local_count, lp = pc < lc ? pc : lc;
        u32 *lmap = static_cast<u32 *>(opt_malloc((lc + 1) * sizeof(u32)));
        u32 ln = lc;
        if (lmap) {
            bool addr = false;
            for (u32 x = 0; x < lc; x++) lmap[x] = x < lp ? x : TAC_NONE;
            for (u32 b = 0; b < f->block_count && !addr; b++)
                for (u32 i = 0; i < f->blocks[b].instr_count && !addr; i++) {
                    const TacInstr *in = &f->blocks[b].instrs[i];
                    if (in->op == TAC_LOCAL_ADDR) addr = true;
                    else if ((in->op == TAC_LOAD || in->op == TAC_STORE) && in->a.value >= lp && in->a.value < lc)
                        lmap[in->a.value] = 0;  // named (numbered below)
                }
            ln = lp;
            for (u32 x = lp; x < lc; x++) lmap[x] = addr || lmap[x] != TAC_NONE ? ln++ : TAC_NONE;
        }
        // Only worth a new function when a count shrinks.
        if (n != TAC_NONE && lmap && (n < rc || ln < lc)) {
            TacFn *c = static_cast<TacFn *>(zirk_arena_alloc(arena, sizeof(TacFn), alignof(TacFn)));
            TacBlock *bl = static_cast<TacBlock *>(zirk_arena_alloc(arena, f->block_count * sizeof(TacBlock), alignof(TacBlock)));
            u32 nk = n ? n : 1;
            u8 *rk = static_cast<u8 *>(zirk_arena_alloc(arena, nk, 1));
            bool ok = c && bl && rk;
            for (u32 b = 0; b < f->block_count && ok; b++) {
                const TacBlock *src = &f->blocks[b];
                u32 cap = src->instr_count ? src->instr_count : 1;
                TacInstr *v = static_cast<TacInstr *>(zirk_arena_alloc(arena, cap * sizeof(TacInstr), alignof(TacInstr)));
                if (!v) {
                    ok = false;
                    break;
                }
                for (u32 i = 0; i < src->instr_count; i++) {
                    TacInstr in = src->instrs[i];
                    if (in.a_kind == TAC_OPND_REG) in.a.value = map[in.a.value];
                    if (in.b_kind == TAC_OPND_REG) in.b.value = map[in.b.value];
                    u32 op = in.op;
                    if (in.dst != TAC_NONE) in.dst = map[in.dst];
                    if (op == TAC_ADDC || op == TAC_ATOMIC_CAS) in.extra_reg = map[in.extra_reg];
                    if ((op == TAC_LOAD || op == TAC_STORE || op == TAC_LOCAL_ADDR) && in.a.value >= 0 && in.a.value < lc)
                        in.a.value = lmap[in.a.value];
                    v[i] = in;
                }
                bl[b].instrs = v;
                bl[b].instr_count = src->instr_count;
                bl[b].instr_cap = cap;
                bl[b].arena = src->arena ? arena : nullptr;
            }
            if (ok) {
                memset(rk, 0, nk);
                for (u32 x = 0; x < rc; x++)
                    if (map[x] != TAC_NONE) rk[map[x]] = static_cast<u8>(kind_of(f, x));
                *c = *f;
                c->blocks = bl;
                c->block_cap = f->block_count;
                c->arena = arena;
                c->reg_kinds = rk;
                c->reg_kind_cap = nk;
                c->reg_count = n;
                if (ln < lc) {
                    u8 *lk = static_cast<u8 *>(zirk_arena_alloc(arena, ln ? ln : 1, 1));
                    if (lk) {
                        memset(lk, 0, ln ? ln : 1);
                        for (u32 x = 0; x < lc; x++)
                            if (lmap[x] != TAC_NONE && f->local_kinds && x < f->local_kind_cap) lk[lmap[x]] = f->local_kinds[x];
                        c->local_kinds = lk;
                        c->local_kind_cap = ln ? ln : 1;
                        c->local_count = ln;
                    } else {
                        ok = false;
                    }
                }
                if (ok) r = c;
            }
        }
        opt_free(lmap);
        opt_free(owner);
        opt_free(stamp);
    }
    for (u32 x = 0; live_entry && edges && x < rc; x++) opt_free(edges[x].v);
    opt_free(edges);
    opt_free(live_entry);
    opt_free(facts);
    opt_free(map);
    opt_free(order);
    return r;
}

// ---- the machine's optimisation of one function

u64 opt_frame_bytes(const TacModule *m, const TacFn *f) {
    u64 storage = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) storage += tac_instr_storage(m, &f->blocks[b].instrs[i]);
    u64 regs = f->reg_count > f->param_count ? f->reg_count : f->param_count;
    if (!regs) regs = 1;
    return storage + 8 * regs + 8ull * (f->local_count ? f->local_count : 1) + OPT_FRAME_HEAD;
}

TacFn *tac_opt_fn_vm_module(ZirkArena *arena, TacModule *m, u32 fn, const u8 *recursive) {
    TacFn *in = tac_inline_fn(arena, m, fn, TAC_INLINE_VM, recursive);
    if (!in) return nullptr;
    TacFn *o = tac_opt_fn_vm(arena, in);
    if (!o) return nullptr;
    // Dense numbers alone by default: shared numbers cost the machine some
    // of its fused forms (a register written twice in a block is no longer
    // handed from one record to the next). Only a copy that names more
    // registers or locals than the module's function (the inliner's and the
    // passes' new ones) is renumbered: one within those counts keeps its
    // numbers and runs in frames of the plain run's sizes, so that it differs
    // from the plain run by the passes' rewrites alone (a function they leave
    // as it is runs as the module's own record, with no copy made).
    const TacFn *own = &m->fns[fn];
    TacFn *dense = o->reg_count > own->reg_count || o->local_count > own->local_count
                       ? opt_compact_regs(arena, m, o, false)
                       : o;
    if (!recursive || !recursive[fn]) return dense;
    // A function on a cycle of calls gets its cheap leaves spliced, its
    // registers shared, only where that frame stays within
    // OPT_SPLICE_GROWTH_NUM/DEN of the shared frame without them and no
    // bigger than the frame before compaction: a recursion then runs as
    // deep as it did without either.
    TacFn *s = tac_inline_leaves_vm(arena, m, fn, in, recursive);
    if (s == in) return dense;
    TacFn *so = tac_opt_fn_vm(arena, s);
    if (!so) return dense;
    so = opt_compact_regs(arena, m, so, true);
    const u64 base = opt_frame_bytes(m, opt_compact_regs(arena, m, o, true)), grown = opt_frame_bytes(m, so);
    if (grown * OPT_SPLICE_GROWTH_DEN > base * OPT_SPLICE_GROWTH_NUM || grown > opt_frame_bytes(m, o)) return dense;
    return so;
}
