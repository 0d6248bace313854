// Recursion detection (Tarjan's components over direct calls, iteratively)
// and the inliner: up to three passes over a heap working copy of one
// function, splicing small direct callees in place of their calls; the result
// is built in the arena only when something was inlined.
#include "opt_inline.h"
#include "opt_mem.h"
#include "opt_rotate.h"

#include <cstdlib>
#include <cstring>

#include "opt_work.h"

// ---- recursion detection

static bool direct_callee(const TacInstr *in, u32 fn_count, u32 *out) {
    if (in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM || in->a.value < 0 || in->a.value >= fn_count) return false;
    *out = static_cast<u32>(in->a.value);
    return true;
}

// The call graph's walks over a range of functions: the first counts each
// one's direct calls (into off[f + 1]) and marks those that call
// themselves, the second lists them from off[f] on. Each function's
// entries are its own, so ranges may be walked at once.
struct CallGraph {
    const TacModule *m;
    u8 *flags;
    u32 *off;
    u32 *edges;
};

static void count_calls(void *user, u32 first, u32 end) {
    CallGraph *g = static_cast<CallGraph *>(user);
    u32 n = g->m->fn_count;
    for (u32 f = first; f < end; f++) {
        const TacFn *fn = &g->m->fns[f];
        u32 calls = 0;
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 i = 0; i < fn->blocks[b].instr_count; i++) {
                u32 c;
                if (!direct_callee(&fn->blocks[b].instrs[i], n, &c)) continue;
                calls++;
                if (c == f) g->flags[f] = 1;
            }
        g->off[f + 1] = calls;
    }
}

static void list_calls(void *user, u32 first, u32 end) {
    CallGraph *g = static_cast<CallGraph *>(user);
    u32 n = g->m->fn_count;
    for (u32 f = first; f < end; f++) {
        const TacFn *fn = &g->m->fns[f];
        u32 k = g->off[f];
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 i = 0; i < fn->blocks[b].instr_count; i++) {
                u32 c;
                if (direct_callee(&fn->blocks[b].instrs[i], n, &c)) g->edges[k++] = c;
            }
    }
}

static void walk_all(const TacModule *m, void (*fn)(void *user, u32 first, u32 end), void *user) { fn(user, 0, m->fn_count); }

u8 *tac_recursive_fns(ZirkArena *arena, const TacModule *m) { return tac_recursive_fns_spread(arena, m, walk_all); }

u8 *tac_recursive_fns_spread(ZirkArena *arena, const TacModule *m,
                             void (*scan)(const TacModule *m, void (*fn)(void *user, u32 first, u32 end), void *user)) {
    if (!arena || !m) return nullptr;
    u32 n = m->fn_count;
    u8 *flags = static_cast<u8 *>(zirk_arena_alloc(arena, n + 1, 1));
    if (!flags) return nullptr;
    memset(flags, 0, n + 1);
    // Edges as a prefix-sum table.
    u32 *off = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u32 *edges = nullptr;
    CallGraph graph = {m, flags, off, nullptr};
    u64 total = 0;
    if (off) {
        off[0] = 0;
        scan(m, count_calls, &graph);
        for (u32 f = 0; f < n; f++) total += off[f + 1], off[f + 1] = static_cast<u32>(total);
        edges = total <= 0xFFFFFFFEu ? static_cast<u32 *>(opt_malloc((total + 1) * sizeof(u32))) : nullptr;
        graph.edges = edges;
        if (edges) scan(m, list_calls, &graph);
    }
    i32 *index = static_cast<i32 *>(opt_malloc((n + 1) * sizeof(i32)));
    u32 *low = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u8 *on = static_cast<u8 *>(opt_calloc(n + 1, 1));
    u32 *stack = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u32 *call_fn = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u32 *call_edge = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    bool ok = off && edges && index && low && on && stack && call_fn && call_edge;
    // Without the graph every function counts as recursive: nothing is
    // inlined, which is always sound.
    if (!ok) memset(flags, 1, n);
    if (ok) {
        for (u32 f = 0; f < n; f++) index[f] = -1;
        i32 next = 0;
        u32 sp = 0;
        for (u32 root = 0; root < n; root++) {
            if (index[root] >= 0) continue;
            u32 depth = 0;
            call_fn[depth] = root;
            call_edge[depth] = off[root];
            index[root] = next;
            low[root] = static_cast<u32>(next++);
            stack[sp++] = root;
            on[root] = 1;
            depth = 1;
            while (depth) {
                u32 v = call_fn[depth - 1];
                if (call_edge[depth - 1] < off[v + 1]) {
                    u32 w = edges[call_edge[depth - 1]++];
                    if (index[w] < 0) {
                        index[w] = next;
                        low[w] = static_cast<u32>(next++);
                        stack[sp++] = w;
                        on[w] = 1;
                        call_fn[depth] = w;
                        call_edge[depth] = off[w];
                        depth++;
                    } else if (on[w] && static_cast<u32>(index[w]) < low[v]) {
                        low[v] = static_cast<u32>(index[w]);
                    }
                    continue;
                }
                // v is done: pop its component when it is a root.
                if (low[v] == static_cast<u32>(index[v])) {
                    u32 size = 0, first = sp;
                    do {
                        first--;
                        size++;
                    } while (stack[first] != v);
                    for (u32 k = first; k < sp; k++) {
                        on[stack[k]] = 0;
                        if (size >= 2) flags[stack[k]] = 1;
                    }
                    sp = first;
                }
                depth--;
                if (depth) {
                    u32 u = call_fn[depth - 1];
                    if (low[v] < low[u]) low[u] = low[v];
                }
            }
        }
    }
    opt_free(off), opt_free(edges), opt_free(index), opt_free(low), opt_free(on), opt_free(stack), opt_free(call_fn), opt_free(call_edge);
    return flags;
}

// ---- the callee's facts

static u32 fn_successors(const TacFn *f, u32 b, u32 out[2]) {
    const TacBlock *bl = &f->blocks[b];
    for (u32 i = 0; i < bl->instr_count; i++) {
        const TacInstr *in = &bl->instrs[i];
        if (in->op == TAC_RET) return 0;
        u32 n = 0;
        if (in->op == TAC_JUMP) {
            if (in->a.value >= 0 && in->a.value < f->block_count) out[n++] = static_cast<u32>(in->a.value);
            return n;
        }
        if (in->op == TAC_BRANCH) {
            if (in->b.value >= 0 && in->b.value < f->block_count) out[n++] = static_cast<u32>(in->b.value);
            if (in->extra < f->block_count && in->extra != in->b.value) out[n++] = in->extra;
            return n;
        }
    }
    if (b + 1 < f->block_count) {
        out[0] = b + 1;
        return 1;
    }
    return 0;
}

// Depth-first search with three colours from block 0; an allocation failure
// counts as a loop.
static bool has_loop(const TacFn *f) {
    u32 n = f->block_count;
    if (!n) return false;
    u8 *colour = static_cast<u8 *>(opt_calloc(n, 1));
    u32 *stack = static_cast<u32 *>(opt_malloc(n * sizeof(u32)));
    u8 *step = static_cast<u8 *>(opt_calloc(n, 1));
    bool loop = !colour || !stack || !step;
    u32 sp = 0;
    if (!loop) {
        stack[sp++] = 0;
        colour[0] = 1;
    }
    while (sp && !loop) {
        u32 b = stack[sp - 1];
        u32 s[2];
        u32 k = fn_successors(f, b, s);
        if (step[b] < k) {
            u32 t = s[step[b]++];
            if (colour[t] == 1) loop = true;
            else if (colour[t] == 0) {
                colour[t] = 1;
                stack[sp++] = t;
            }
            continue;
        }
        colour[b] = 2;
        sp--;
    }
    opt_free(colour), opt_free(stack), opt_free(step);
    return loop;
}

static bool is_trap_fn(const TacModule *m, u32 c) {
    const TacFn *f = &m->fns[c];
    return f->name_len == 11 && f->name && memcmp(f->name, "__zirk_trap", 11) == 0;
}

static bool inline_ret_kind(u32 k) { return k <= 12 || k == 14 || k == 15 || k == 17; }

u32 tac_instr_storage(const TacModule *m, const TacInstr *in) {
    auto struct_result = [](const TacCabiSig *s) { return s && s->result.kind == RK_STRUCT ? s->result.size : 0u; };
    u32 n = 0;
    switch (in->op) {
    case TAC_CALL:
        n = in->dst == TAC_NONE ? 0 : 24;
        if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count) {
            const TacFn *c = &m->fns[in->a.value];
            u32 s = struct_result(c->cabi_sig);
            if (s > n) n = s;
            if (n < 24 && c->block_count == 0) n = 24;
        }
        break;
    case TAC_CALL_IND:
        n = in->dst == TAC_NONE ? 0 : 24;
        if (in->b_kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count) {
            u32 s = struct_result(m->cabi_sigs[in->b.value - 1]);
            if (s > n) n = s;
            if (n < 24) n = 24;
        }
        break;
    case TAC_ALLOCA: n = static_cast<u32>(in->a.value); break;
    case TAC_STRING_COPY: case TAC_STRING_CONCAT: n = 24; break;
    case TAC_INT_TO_STR: n = (in->extra & TAC_INT_TO_STR_INLINE) ? static_cast<u32>(TAC_INT_TO_STR_STORAGE) : 24u; break;
    default: break;
    }
    return n;
}

static u64 storage_of(const TacModule *m, const TacInstr *in) { return (static_cast<u64>(tac_instr_storage(m, in)) + 15) & ~15ull; }

struct Callee {
    i32 cost;  // -2 unknown, -1 never
    u8 leaf;
    u32 instrs;
    u32 fresh;     // instructions that give its registers and locals a fresh frame's zeros
    u64 storage;   // frame storage its copied instructions need
};

// Marks everything the callee reads anywhere: the fallback of fresh_reads.
static void all_reads(const TacFn *g, u8 *reg, u8 *loc) {
    for (u32 b = 0; b < g->block_count; b++)
        for (u32 i = 0; i < g->blocks[b].instr_count; i++) {
            const TacInstr *in = &g->blocks[b].instrs[i];
            u32 u[4];
            u32 nu = opt_uses(in, u);
            for (u32 k = 0; k < nu; k++)
                if (u[k] >= g->param_count && u[k] < g->reg_count) reg[u[k]] = 1;
            if ((in->op == TAC_LOAD || in->op == TAC_LOCAL_ADDR) && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                in->a.value < g->local_count)
                loc[in->a.value] = 1;
        }
}

// Marks the callee's registers (beyond its parameters) and locals that some
// path from its entry may read before writing them: an inlined body that
// runs more than once must find those zero at each start, as a fresh frame
// has them. A forward "written on every path" pass over the callee's blocks
// (up to each one's terminator); a local whose address is taken counts as
// read. Too large or out of memory: every read is marked.
static void fresh_reads(const TacFn *g, u8 *reg, u8 *loc) {
    u32 n = g->reg_count, l = g->local_count, k = g->block_count;
    u64 words = (static_cast<u64>(n) + l + 63) / 64;
    u64 *in = words * k <= (1u << 20) ? static_cast<u64 *>(opt_calloc(words * k + words, 8)) : nullptr;
    u8 *reached = static_cast<u8 *>(opt_calloc(k + 1, 1));
    if (!in || !reached || !k) {
        opt_free(in), opt_free(reached);
        all_reads(g, reg, loc);
        return;
    }
    u64 *cur = in + words * k;
    auto has = [&](u32 bit) { return (cur[bit / 64] >> (bit % 64)) & 1; };
    auto set = [&](u32 bit) { cur[bit / 64] |= 1ull << (bit % 64); };
    // One block's walk from its entry state; with `mark`, reads of what is
    // not written yet are recorded.
    auto walk = [&](u32 b, bool mark) {
        memcpy(cur, in + words * b, words * 8);
        const TacBlock *bl = &g->blocks[b];
        for (u32 i = 0; i < bl->instr_count; i++) {
            const TacInstr *ins = &bl->instrs[i];
            u32 u[4];
            u32 nu = opt_uses(ins, u);
            for (u32 z = 0; z < nu; z++)
                if (u[z] >= g->param_count && u[z] < n && !has(u[z]) && mark) reg[u[z]] = 1;
            bool local = ins->a_kind == TAC_OPND_IMM && ins->a.value >= 0 && ins->a.value < l;
            if (local && ins->op == TAC_LOCAL_ADDR && mark) loc[ins->a.value] = 1;
            if (local && ins->op == TAC_LOAD && !has(n + static_cast<u32>(ins->a.value)) && mark) loc[ins->a.value] = 1;
            if (local && ins->op == TAC_STORE) set(n + static_cast<u32>(ins->a.value));
            if (opt_defines(ins->op) && ins->dst < n) set(ins->dst);
            if (opt_is_term(ins->op)) break;
        }
    };
    for (u32 p = 0; p < g->param_count && p < n; p++) in[p / 64] |= 1ull << (p % 64);
    reached[0] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 0; b < k; b++) {
            if (!reached[b]) continue;
            walk(b, false);
            u32 sx[2];
            u32 ns = fn_successors(g, b, sx);
            for (u32 j = 0; j < ns; j++) {
                u64 *t = in + words * sx[j];
                if (!reached[sx[j]]) {
                    reached[sx[j]] = 1;
                    memcpy(t, cur, words * 8);
                    changed = true;
                    continue;
                }
                for (u64 w = 0; w < words; w++)
                    if (t[w] & ~cur[w]) t[w] &= cur[w], changed = true;
            }
        }
    }
    for (u32 b = 0; b < k; b++)
        if (reached[b]) walk(b, true);
    opt_free(in), opt_free(reached);
}

// With `self_copy` (c is the function being built, to be spliced into its
// own calls once) its calls of itself are taken as ordinary calls.
static void callee_facts(const TacModule *m, u32 c, u32 self, int mode, const u8 *rec, Callee *out,
                         bool self_copy = false) {
    const TacFn *g = &m->fns[c];
    out->cost = -1;
    out->leaf = 0;
    out->instrs = 0;
    out->fresh = 0;
    out->storage = 0;
    if ((!self_copy && ((rec && rec[c]) || c == self)) || g->block_count == 0 || g->cabi_sig || g->c_entry || g->link_marker ||
        g->asm_code)
        return;
    if (g->name_len >= 2 && g->name && g->name[0] == '_' && g->name[1] == '_') return;
    if (!inline_ret_kind(g->ret_kind)) return;
    u64 alloca_bytes = 0;
    bool other_calls = false;
    i64 cost = 0;
    for (u32 b = 0; b < g->block_count; b++) {
        const TacBlock *bl = &g->blocks[b];
        out->instrs += bl->instr_count;
        bool ended = false;
        for (u32 i = 0; i < bl->instr_count; i++) {
            const TacInstr *in = &bl->instrs[i];
            u32 t;
            bool direct = direct_callee(in, m->fn_count, &t);
            if (direct && (t == c || t == self) && !self_copy) return;
            if (in->op == TAC_ALLOCA) alloca_bytes += static_cast<u64>(in->a.value < 0 ? 0 : in->a.value) + 15;
            out->storage += storage_of(m, in);
            if (in->op == TAC_CALL_IND || (in->op == TAC_CALL && !(direct && is_trap_fn(m, t)))) other_calls = true;
            if (ended) continue;
            switch (in->op) {
            case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ARG: case TAC_JUMP: case TAC_LOAD: case TAC_STORE:
                break;
            case TAC_CALL:
                cost += direct && is_trap_fn(m, t) ? 0 : 4;
                break;
            case TAC_CALL_IND:
                cost += 4;
                break;
            default:
                cost += 1;
                break;
            }
            if (opt_is_term(in->op)) ended = true;
        }
    }
    if (alloca_bytes > 256) return;
    bool loop = has_loop(g);
    if (mode != TAC_INLINE_ARM64 && loop) return;
    u8 *reg = static_cast<u8 *>(opt_calloc(g->reg_count + 1, 1));
    u8 *loc = static_cast<u8 *>(opt_calloc(g->local_count + 1, 1));
    if (!reg || !loc) {
        opt_free(reg), opt_free(loc);
        return;
    }
    fresh_reads(g, reg, loc);
    for (u32 x = 0; x < g->reg_count; x++) out->fresh += reg[x];
    for (u32 x = 0; x < g->local_count; x++) out->fresh += loc[x];
    if (out->fresh) out->fresh++;  // the zero register the locals are given
    opt_free(reg), opt_free(loc);
    out->leaf = !other_calls && !loop;
    out->cost = cost > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(cost);
}

// A leaf the machine's plain run splices: a few instructions, nothing to
// zero, no frame storage of its own (read in place, it adds nothing to the
// caller's frame but its registers).
static bool tiny_leaf(const Callee &ce) {
    return ce.cost >= 0 && ce.leaf && ce.instrs <= TAC_INLINE_PLAIN_TINY && !ce.fresh && !ce.storage;
}

// ---- the working copy

static u32 total_instrs(const OptWork *w) {
    u32 t = 0;
    for (u32 b = 0; b < w->block_count; b++) t += w->blocks[b].n;
    return t;
}

// Whether block b of the working copy can reach itself.
static bool in_cycle(const OptWork *w, u32 b, bool *failed) {
    u32 n = w->block_count;
    u8 *seen = static_cast<u8 *>(opt_calloc(n, 1));
    u32 *stack = static_cast<u32 *>(opt_malloc(n * sizeof(u32)));
    if (!seen || !stack) {
        opt_free(seen), opt_free(stack);
        *failed = true;
        return true;
    }
    u32 sp = 0;
    u32 s[2];
    u32 k = opt_succs(w, b, s);
    for (u32 j = 0; j < k; j++)
        if (!seen[s[j]]) seen[s[j]] = 1, stack[sp++] = s[j];
    bool found = false;
    while (sp && !found) {
        u32 x = stack[--sp];
        if (x == b) found = true;
        k = opt_succs(w, x, s);
        for (u32 j = 0; j < k; j++)
            if (!seen[s[j]]) seen[s[j]] = 1, stack[sp++] = s[j];
    }
    opt_free(seen), opt_free(stack);
    return found;
}

// Positions of the `arg` for each parameter 0..p-1 between the previous call
// and position `at` (the nearest counts); false when one is missing.
static bool find_args(const OptList *l, u32 at, u32 p, u32 *pos) {
    for (u32 j = 0; j < p; j++) pos[j] = TAC_NONE;
    for (u32 i = at; i-- > 0;) {
        const TacInstr *in = &l->v[i];
        if (in->op == TAC_CALL || in->op == TAC_CALL_IND) break;
        if (in->op != TAC_ARG || in->a_kind != TAC_OPND_REG || in->b_kind != TAC_OPND_IMM) continue;
        if (in->b.value >= 0 && in->b.value < p && pos[in->b.value] == TAC_NONE) pos[in->b.value] = i;
    }
    for (u32 j = 0; j < p; j++)
        if (pos[j] == TAC_NONE) return false;
    return true;
}

static bool emit(OptWork *w, u32 b, TacInstr in) {
    if (!iv_push(&w->blocks[b], &in)) {
        w->failed = true;
        return false;
    }
    return true;
}

// Zeroes, at the end of block b, what the callee reads of its registers
// (renumbered from R) and locals (from L), as a fresh frame has them.
static bool zero_frame(OptWork *w, const TacFn *g, u32 b, u32 R, u32 L, SourcePos pos) {
    u8 *reg = static_cast<u8 *>(opt_calloc(g->reg_count + 1, 1));
    u8 *loc = static_cast<u8 *>(opt_calloc(g->local_count + 1, 1));
    bool ok = reg && loc;
    if (ok) fresh_reads(g, reg, loc);
    for (u32 x = 0; x < g->reg_count && ok; x++) {
        if (!reg[x]) continue;
        TacInstr c = opt_instr(TAC_CONST_INT, R + x, pos);
        tac_set_a(&c, {0, TAC_OPND_IMM});
        ok = emit(w, b, c);
    }
    u32 z = TAC_NONE;
    for (u32 x = 0; x < g->local_count && ok; x++) {
        if (!loc[x]) continue;
        if (z == TAC_NONE) {
            z = opt_new_reg(w, RK_I64);
            TacInstr c = opt_instr(TAC_CONST_INT, z, pos);
            tac_set_a(&c, {0, TAC_OPND_IMM});
            ok = z != TAC_NONE && emit(w, b, c);
        }
        TacInstr st = opt_instr(TAC_STORE, TAC_NONE, pos);
        tac_set_a(&st, {static_cast<i64>(L + x), TAC_OPND_IMM});
        tac_set_b(&st, {z, TAC_OPND_REG});
        if (ok) ok = emit(w, b, st);
    }
    if (!reg || !loc) w->failed = true;
    opt_free(reg), opt_free(loc);
    return ok;
}

static bool word_kind(u32 k) { return k == 0 || k == RK_I64 || k == RK_U64 || k == RK_PTR; }

static u32 callee_reg_kind(const TacFn *g, u32 x) {
    return g->reg_kinds && x < g->reg_kind_cap && g->reg_kinds[x] ? static_cast<u32>(g->reg_kinds[x]) : RK_I64;
}

// Whether every write of callee register r is a comparison or the constant 0
// or 1: its value is a bool's own, which the result's local would keep as it is.
static bool bool_result_reg(const TacFn *g, u32 r) {
    if (r < g->param_count || r >= g->reg_count) return false;
    for (u32 cb = 0; cb < g->block_count; cb++)
        for (u32 x = 0; x < g->blocks[cb].instr_count; x++) {
            const TacInstr *in = &g->blocks[cb].instrs[x];
            if (opt_def(in, g->reg_count) != r) continue;
            if (in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE) continue;
            if (in->op == TAC_CONST_INT && in->a_kind == TAC_OPND_IMM && (in->a.value == 0 || in->a.value == 1)) continue;
            return false;
        }
    return true;
}

// Whether the call at position i of block b (its arguments at argpos) can be
// spliced with the callee's parameters read straight from the argument
// registers and its results written straight to the call's destination (see
// inline_call): the callee never writes a parameter, each argument register
// keeps its value from its `arg` to the call and has the parameter's kind,
// and every result is a word of the destination's kind (or a bool's own value for a bool).
static bool direct_splice_ok(const OptWork *w, const TacFn *g, u32 b, u32 i, const u32 *argpos) {
    u32 p = g->param_count;
    const OptList *bl = &w->blocks[b];
    for (u32 j = 0; j < p; j++) {
        u32 a = static_cast<u32>(bl->v[argpos[j]].a.value);
        if (a >= w->reg_count || (opt_reg_kind(w, a) ? opt_reg_kind(w, a) : RK_I64) != callee_reg_kind(g, j)) return false;
        for (u32 q = argpos[j] + 1; q < i; q++)
            if (opt_def(&bl->v[q], w->reg_count) == a) return false;
    }
    u32 d = bl->v[i].dst;
    // A bool result whose every value is a comparison's or 0 or 1 is copied as a word is.
    bool bools = d != TAC_NONE && opt_reg_kind(w, d) == RK_BOOL && g->ret_kind == RK_BOOL;
    if (d != TAC_NONE && !bools && (!word_kind(opt_reg_kind(w, d)) || !word_kind(g->ret_kind))) return false;
    for (u32 cb = 0; cb < g->block_count; cb++)
        for (u32 x = 0; x < g->blocks[cb].instr_count; x++) {
            const TacInstr *in = &g->blocks[cb].instrs[x];
            if (opt_def(in, g->reg_count) < p) return false;
            if (in->op != TAC_RET || d == TAC_NONE || in->a_kind != TAC_OPND_REG) continue;
            if (in->a.value < 0 || in->a.value >= g->reg_count) return false;
            u32 rk = callee_reg_kind(g, static_cast<u32>(in->a.value));
            if (bools ? (!word_kind(rk) && rk != RK_BOOL) || !bool_result_reg(g, static_cast<u32>(in->a.value)) : !word_kind(rk))
                return false;
        }
    return true;
}

// Splices callee g in place of the call at position i of block b; returns the
// continuation block, or TAC_NONE after an allocation failure.
// When `fresh` (the call can run again in the same frame), the callee's
// registers and locals that it reads are zeroed at each entry of the body.
// When `direct` (direct_splice_ok holds), the arguments are not staged: the
// body reads the argument registers in place of its parameters, each return
// writes the call's destination (the instruction that made the value writes
// it, when the return is that value's only reader) and jumps on.
static u32 inline_call(OptWork *w, const TacFn *g, u32 b, u32 i, const u32 *argpos, bool fresh, bool direct = false) {
    u32 R = w->reg_count, L = w->local_count, B = w->block_count;
    u32 r = g->reg_count, l = g->local_count, p = g->param_count, k = g->block_count, t = g->ret_kind;
    TacInstr call = w->blocks[b].v[i];
    u32 d = call.dst != TAC_NONE && call.dst < R ? call.dst : TAC_NONE;
    for (u32 x = 0; x < r; x++)
        if (opt_new_reg(w, callee_reg_kind(g, x)) == TAC_NONE) return TAC_NONE;
    for (u32 x = 0; x < l; x++) {
        u32 kind = g->local_kinds && x < g->local_kind_cap ? g->local_kinds[x] : 0;
        if (opt_new_local(w, kind) == TAC_NONE) return TAC_NONE;
    }
    for (u32 j = 0; j < p && !direct; j++)
        if (opt_new_local(w, opt_reg_kind(w, R + j)) == TAC_NONE) return TAC_NONE;
    u32 res = direct ? TAC_NONE : opt_new_local(w, t ? t : RK_I64);
    if (!direct && res == TAC_NONE) return TAC_NONE;
    // Direct: the argument register of each parameter.
    u32 sub[TAC_MAX_ARGS];
    for (u32 j = 0; j < p && direct; j++) sub[j] = static_cast<u32>(w->blocks[b].v[argpos[j]].a.value);
    auto map = [&](i64 v) -> i64 { return direct && v >= 0 && v < p ? static_cast<i64>(sub[v]) : v + R; };
    for (u32 x = 0; x <= k; x++)
        if (opt_new_block(w) == TAC_NONE) return TAC_NONE;
    u32 cont = B + k;
    // Split the block at the call. The continuation takes over the block's
    // storage from the call on (the call's slot holds the result's load when
    // there is one) and the block gets a copy of what precedes the call: the
    // next call is found in the continuation, so a block of many calls costs
    // the instructions between them, where copying the rest of the block at
    // every call cost the rest of the block each time.
    OptList *bl = &w->blocks[b];
    OptList *cl = &w->blocks[cont];
    bool load_res = !direct && d != TAC_NONE;
    bool term = bl->n > i + 1 && opt_is_term(bl->v[bl->n - 1].op);
    u32 head_cap = 8;
    while (head_cap < i + 8) head_cap *= 2;
    TacInstr *head = static_cast<TacInstr *>(opt_malloc(head_cap * sizeof(TacInstr)));
    if (!head) {
        w->failed = true;
        return TAC_NONE;
    }
    u32 head_n = 0;
    for (u32 x = 0; x < i; x++) {
        // Direct: the `arg`s go, the body reads their registers.
        bool arg = false;
        for (u32 j = 0; j < p && !arg && direct; j++) arg = argpos[j] == x;
        if (!arg) head[head_n++] = bl->v[x];
    }
    u32 from = load_res ? i : i + 1;
    iv_free(cl);
    cl->v = bl->v + from;
    cl->n = bl->n - from;
    cl->cap = bl->cap - from;
    cl->off = bl->off + from;
    cl->shared = bl->shared;
    if (load_res) {
        TacInstr ld = opt_instr(TAC_LOAD, d, call.pos);
        tac_set_a(&ld, {static_cast<i64>(res), TAC_OPND_IMM});
        cl->v[0] = ld;
    }
    bl->v = head;
    bl->n = head_n;
    bl->cap = head_cap;
    bl->off = 0;
    bl->shared = 0;
    for (u32 j = 0; j < p && !direct; j++) {
        TacInstr *a = &bl->v[argpos[j]];
        TacOperand val = tac_a(a);
        a->op = TAC_STORE;
        a->dst = TAC_NONE;
        tac_set_a(a, {static_cast<i64>(L + l + j), TAC_OPND_IMM});
        tac_set_b(a, val);
        a->extra = 0;
    }
    bool ok = true;
    for (u32 j = 0; j < p && ok && !direct; j++) {
        TacInstr ld = opt_instr(TAC_LOAD, R + j, call.pos);
        tac_set_a(&ld, {static_cast<i64>(L + l + j), TAC_OPND_IMM});
        ok = emit(w, b, ld);
    }
    auto zero_result = [&](u32 blk, SourcePos pos) {
        u32 z = opt_new_reg(w, RK_I64);
        if (z == TAC_NONE) return false;
        TacInstr c = opt_instr(TAC_CONST_INT, z, pos);
        tac_set_a(&c, {0, TAC_OPND_IMM});
        TacInstr s = opt_instr(TAC_STORE, TAC_NONE, pos);
        tac_set_a(&s, {static_cast<i64>(res), TAC_OPND_IMM});
        tac_set_b(&s, {z, TAC_OPND_REG});
        return emit(w, blk, c) && emit(w, blk, s);
    };
    if (ok && fresh) ok = zero_frame(w, g, b, R, L, call.pos);
    // Direct: d = 0 where the callee returns no value.
    auto zero_dst = [&](u32 blk, SourcePos pos) {
        TacInstr c = opt_instr(TAC_CONST_INT, d, pos);
        tac_set_a(&c, {0, TAC_OPND_IMM});
        return emit(w, blk, c);
    };
    if (ok && !direct && d != TAC_NONE && t == RK_VOID) ok = zero_result(b, call.pos);
    TacInstr j0 = opt_instr(TAC_JUMP, TAC_NONE, call.pos);
    tac_set_a(&j0, {static_cast<i64>(B), TAC_OPND_IMM});
    if (ok) ok = emit(w, b, j0);
    for (u32 cb = 0; cb < k && ok; cb++) {
        const TacBlock *src = &g->blocks[cb];
        u32 nb = B + cb;
        bool ended = false;
        for (u32 x = 0; x < src->instr_count && ok && !ended; x++) {
            TacInstr in = src->instrs[x];
            if (opt_defines(in.op) && in.dst != TAC_NONE) in.dst += R;
            if ((in.op == TAC_VEC || in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES) && in.dst != TAC_NONE)
                in.dst = static_cast<u32>(map(in.dst));
            // A value made right before its return has that return as its
            // only reader: the instruction making it writes the destination.
            bool ret_only = in.op == TAC_RET && in.a_kind == TAC_OPND_REG && in.a.value >= p && in.a.value < r && direct;
            if (in.a_kind == TAC_OPND_REG) in.a.value = map(in.a.value);
            if (in.b_kind == TAC_OPND_REG) in.b.value = map(in.b.value);
            if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) in.extra_reg = static_cast<u32>(map(in.extra_reg));
            if ((in.op == TAC_LOAD || in.op == TAC_STORE || in.op == TAC_LOCAL_ADDR) && in.a_kind == TAC_OPND_IMM)
                in.a.value += L;
            if (in.op == TAC_JUMP) in.a.value += B;
            if (in.op == TAC_BRANCH) {
                in.b.value += B;
                in.extra += B;
            }
            if (in.op == TAC_RET) {
                OptList *nl = &w->blocks[nb];
                TacInstr *last = nl->n ? &nl->v[nl->n - 1] : nullptr;
                if (d == TAC_NONE) {
                } else if (!direct && in.a_kind == TAC_OPND_REG) {
                    TacInstr s = opt_instr(TAC_STORE, TAC_NONE, in.pos);
                    tac_set_a(&s, {static_cast<i64>(res), TAC_OPND_IMM});
                    tac_set_b(&s, tac_a(&in));
                    ok = emit(w, nb, s);
                } else if (!direct) {
                    ok = zero_result(nb, in.pos);  // a bare `ret` gives 0
                } else if (in.a_kind != TAC_OPND_REG) {
                    ok = zero_dst(nb, in.pos);
                } else if (ret_only && last && opt_defines(last->op) && last->dst == static_cast<u32>(in.a.value)) {
                    last->dst = d;
                } else {
                    TacInstr cp = opt_instr(TAC_OR, d, in.pos);  // a copy: v | v
                    tac_set_a(&cp, tac_a(&in));
                    tac_set_b(&cp, tac_a(&in));
                    ok = emit(w, nb, cp);
                }
                TacInstr j = opt_instr(TAC_JUMP, TAC_NONE, in.pos);
                tac_set_a(&j, {static_cast<i64>(cont), TAC_OPND_IMM});
                in = j;
            }
            if (ok) ok = emit(w, nb, in);
            ended = opt_is_term(in.op);
        }
        if (ok && !ended) {
            SourcePos pos = src->instr_count ? src->instrs[src->instr_count - 1].pos : call.pos;
            u32 to = cb + 1 < k ? nb + 1 : cont;
            if (to == cont && d != TAC_NONE) ok = direct ? zero_dst(nb, pos) : zero_result(nb, pos);
            TacInstr j = opt_instr(TAC_JUMP, TAC_NONE, pos);
            tac_set_a(&j, {static_cast<i64>(to), TAC_OPND_IMM});
            if (ok) ok = emit(w, nb, j);
        }
    }
    if (ok && !term) {
        TacInstr e = opt_instr(b + 1 < B ? TAC_JUMP : TAC_RET, TAC_NONE, call.pos);
        if (b + 1 < B) tac_set_a(&e, {static_cast<i64>(b + 1), TAC_OPND_IMM});
        ok = emit(w, cont, e);
    }
    return ok ? cont : TAC_NONE;
}

// The position of the first direct call at or after i in block b, before its
// terminator (its callee in *c); TAC_NONE when there is none.
static u32 next_call(const OptWork *w, const TacModule *m, u32 b, u32 i, u32 *c) {
    for (; i < w->blocks[b].n; i++) {
        const TacInstr *in = &w->blocks[b].v[i];
        if (opt_is_term(in->op)) break;
        if (direct_callee(in, m->fn_count, c)) return i;
    }
    return TAC_NONE;
}

// The machine's form of a small function that calls itself: a copy of its
// own body in place of each of its calls of itself, once (the copies' calls
// stay calls), so a run makes about half the calls, each doing the work of
// the function and of its callees. Positions are the copied instructions'
// own, so a trap in a copy shows the line it shows in a call.
static TacFn *unroll_self(ZirkArena *arena, TacModule *m, u32 fn) {
    TacFn *f = &m->fns[fn];
    if (f->constant_time) return f;
    Callee ce;
    callee_facts(m, fn, fn, TAC_INLINE_VM, nullptr, &ce, true);
    if (ce.cost < 0 || ce.cost > static_cast<i32>(TAC_INLINE_MAX_COST_SELF)) return f;
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    OptU32s list = {nullptr, 0, 0};
    u32 *argpos = static_cast<u32 *>(opt_malloc(TAC_MAX_ARGS * sizeof(u32)));
    bool inlined = false;
    u32 total = total_instrs(&w);
    u64 budget = 4ull * total + 256;
    if (budget > TAC_INLINE_BUDGET_CAP) budget = TAC_INLINE_BUDGET_CAP;
    u64 storage = 0;
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) storage += storage_of(m, &w.blocks[b].v[i]);
    if (!argpos) w.failed = true;
    // Only the function's own blocks and the continuations cut from them are
    // looked at: the copies' calls are the next level's.
    for (u32 b = 0; b < w.block_count && !w.failed; b++)
        if (!kv_push(&list, b)) w.failed = true;
    for (u32 li = 0; li < list.n && !w.failed; li++) {
        u32 b = list.v[li], c;
        for (u32 i = next_call(&w, m, b, 0, &c); i != TAC_NONE && !w.failed; i = next_call(&w, m, b, i + 1, &c)) {
            const TacInstr *in = &w.blocks[b].v[i];
            if (c != fn || in->extra != f->param_count) continue;
            if (in->dst != TAC_NONE && f->ret_kind != RK_VOID) {
                u32 k = in->dst < w.reg_count ? opt_reg_kind(&w, in->dst) : 0;
                if (in->dst >= w.reg_count || (k ? k : RK_I64) != f->ret_kind) continue;
            }
            bool cycle = in_cycle(&w, b, &w.failed);
            if (w.failed) break;
            u64 grow = static_cast<u64>(ce.instrs) + 4ull * f->block_count + (cycle ? ce.fresh : 0);
            if (grow + total > budget || storage + ce.storage > TAC_FRAME_STORAGE_LIMIT) continue;
            if (!find_args(&w.blocks[b], i, f->param_count, argpos) || !direct_splice_ok(&w, f, b, i, argpos)) continue;
            u32 cont = inline_call(&w, f, b, i, argpos, cycle, true);
            if (cont == TAC_NONE || !kv_push(&list, cont)) {
                w.failed = true;
                break;
            }
            total = total_instrs(&w);
            storage += ce.storage;
            inlined = true;
            break;  // the rest of the block is in the continuation
        }
    }
    // A frame of the result stands for two levels of the recursion: it may
    // take no more stack than two frames of the function did (registers,
    // locals and frame storage, as the machine counts them), so a recursion
    // runs out of stack no sooner than before.
    u64 before = 0, after = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) before += storage_of(m, &f->blocks[b].instrs[i]);
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) after += storage_of(m, &w.blocks[b].v[i]);
    before += 8ull * f->reg_count + 8ull * (f->local_count ? f->local_count : 1) + 72;
    after += 8ull * w.reg_count + 8ull * (w.local_count ? w.local_count : 1) + 72;
    TacFn *r = f;
    if (inlined && !w.failed && after <= 2 * before) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) r = c;
    }
    opt_free(argpos);
    kv_free(&list);
    opt_work_free(&w);
    return r;
}

// The facts of the callees one caller has met, by callee: a table the size
// of the calls rather than of the module, kept at most half full. key[s] is
// the callee's index + 1 (0: empty).
struct CalleeMap {
    u32 *key;
    Callee *facts;
    u32 cap, count;
};

// Doubles the table (the first call makes it); false when memory runs out.
static bool callee_map_grow(CalleeMap *cm) {
    u32 cap = cm->cap ? 2 * cm->cap : 16;
    u32 *key = static_cast<u32 *>(opt_calloc(cap, sizeof(u32)));
    Callee *facts = static_cast<Callee *>(opt_malloc(cap * sizeof(Callee)));
    if (!key || !facts || cap < cm->cap) {
        opt_free(key), opt_free(facts);
        return false;
    }
    for (u32 s = 0; s < cm->cap; s++) {
        if (!cm->key[s]) continue;
        u32 t = (cm->key[s] * 2654435761u) & (cap - 1);
        while (key[t]) t = (t + 1) & (cap - 1);
        key[t] = cm->key[s];
        facts[t] = cm->facts[s];
    }
    opt_free(cm->key), opt_free(cm->facts);
    cm->key = key, cm->facts = facts, cm->cap = cap;
    return true;
}

// Callee c's facts, worked out the first time it is met; null when memory
// runs out.
static const Callee *callee_find(CalleeMap *cm, const TacModule *m, u32 c, u32 fn, int mode, const u8 *recursive) {
    u32 k = c + 1, s = (k * 2654435761u) & (cm->cap - 1);
    for (; cm->key[s]; s = (s + 1) & (cm->cap - 1))
        if (cm->key[s] == k) return &cm->facts[s];
    if (2 * (cm->count + 1) > cm->cap) {
        if (!callee_map_grow(cm)) return nullptr;
        for (s = (k * 2654435761u) & (cm->cap - 1); cm->key[s]; s = (s + 1) & (cm->cap - 1)) {}
    }
    cm->key[s] = k;
    cm->count++;
    callee_facts(m, c, fn, mode, recursive, &cm->facts[s]);
    return &cm->facts[s];
}

// Which calls splice_calls takes: those the mode's costs allow, cheap
// leaves wherever the call is, or tiny leaves read in place alone.
enum SpliceKind { SPLICE_COSTED, SPLICE_LEAVES, SPLICE_TINY };

// The splices into `f` (function fn's body, perhaps a copy of it), of the
// calls `kind` takes.
static TacFn *splice_calls(ZirkArena *arena, TacModule *m, u32 fn, TacFn *f, int mode, const u8 *recursive,
                           SpliceKind kind) {
    // Only a call that passes its callee's parameters to a callee cheap
    // enough may be spliced: without one nothing is inlined, and no working
    // copy is made. (The facts found stay in the cache for the splices.)
    CalleeMap cache = {};
    if (!callee_map_grow(&cache)) return f;
    bool any_callee = false;
    for (u32 b = 0; b < f->block_count && !any_callee; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            u32 c;
            if (!direct_callee(in, m->fn_count, &c) || !m->fns[c].block_count) continue;
            const Callee *ce = callee_find(&cache, m, c, fn, mode, recursive);
            if (ce && (ce->cost < 0 || in->extra != m->fns[c].param_count || ce->cost > static_cast<i32>(TAC_INLINE_MAX_COST)))
                continue;
            any_callee = true;
            break;
        }
    OptWork w;
    if (!any_callee || !opt_work_init(&w, f)) {
        opt_free(cache.key), opt_free(cache.facts);
        return f;
    }
    OptU32s list = {nullptr, 0, 0};
    u32 *argpos = static_cast<u32 *>(opt_malloc(TAC_MAX_ARGS * sizeof(u32)));
    i8 *cyc = nullptr;  // per block: -1 unknown, 0 or 1
    u32 cyc_cap = 0;
    bool inlined = false, ct = false;
    u64 budget = 4ull * total_instrs(&w) + 256;
    if (budget > TAC_INLINE_BUDGET_CAP) budget = TAC_INLINE_BUDGET_CAP;
    u32 total = total_instrs(&w);
    u64 storage = 0;
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) storage += storage_of(m, &w.blocks[b].v[i]);
    if (!argpos) w.failed = true;
    for (int pass = 0; pass < 3 && !w.failed; pass++) {
        bool pass_inlined = false;
        list.n = 0;
        for (u32 b = 0; b < w.block_count && !w.failed; b++)
            if (!kv_push(&list, b)) w.failed = true;
        if (cyc_cap < w.block_count * 2 + 16) {
            cyc_cap = w.block_count * 2 + 16;
            i8 *c = static_cast<i8 *>(opt_realloc(cyc, cyc_cap));
            if (!c) {
                w.failed = true;
                break;
            }
            cyc = c;
        }
        memset(cyc, -1, cyc_cap);
        for (u32 li = 0; li < list.n && !w.failed; li++) {
            u32 b = list.v[li], c;
            for (u32 i = next_call(&w, m, b, 0, &c); i != TAC_NONE && !w.failed; i = next_call(&w, m, b, i + 1, &c)) {
                const TacInstr *in = &w.blocks[b].v[i];
                const Callee *found = callee_find(&cache, m, c, fn, mode, recursive);
                if (!found) {
                    w.failed = true;
                    break;
                }
                const Callee &ce = *found;
                const TacFn *g = &m->fns[c];
                if (ce.cost < 0 || in->extra != g->param_count || ce.cost > static_cast<i32>(TAC_INLINE_MAX_COST))
                    continue;
                if (in->dst != TAC_NONE && g->ret_kind != RK_VOID) {
                    u32 k = in->dst < w.reg_count ? opt_reg_kind(&w, in->dst) : 0;
                    if (in->dst >= w.reg_count || (k ? k : RK_I64) != g->ret_kind) continue;
                }
                if (b >= cyc_cap) continue;
                if (cyc[b] < 0) {
                    bool failed = false;
                    cyc[b] = in_cycle(&w, b, &failed) ? 1 : 0;
                    if (failed) w.failed = true;
                }
                // Outside loops only a cheap leaf is spliced, in every mode
                // (in the machine's a call and its return cost about as many
                // records as such a body).
                // A function on a cycle of calls runs as often as a loop's
                // body: a leaf is spliced at the cost a loop allows.
                if (kind == SPLICE_TINY) {
                    if (!tiny_leaf(ce) || g->constant_time || f->constant_time) continue;
                } else if (kind == SPLICE_LEAVES) {
                    if (!ce.leaf || g->constant_time || f->constant_time) continue;
                } else if (!cyc[b]) {
                    if (ce.cost > static_cast<i32>(TAC_INLINE_MAX_COST_FLAT) && !(mode == TAC_INLINE_VM && tiny_leaf(ce)))
                        continue;
                    if (!ce.leaf || g->constant_time || f->constant_time) continue;
                }
                u64 grow = static_cast<u64>(ce.instrs) + 4ull * g->block_count + (cyc[b] ? ce.fresh : 0);
                if (grow + total > budget) continue;
                // The machine runs a loop's records from its data cache: 512
                // records of 64 bytes fill 32 KiB, so past that only a callee
                // of a few instructions, about the size of its call, is spliced.
                if (mode == TAC_INLINE_VM && ce.instrs > TAC_INLINE_VM_TINY && grow + total > TAC_INLINE_VM_LOOP_LIMIT)
                    continue;
                // The splice must not take the frame past what it may hold.
                if (storage + ce.storage > TAC_FRAME_STORAGE_LIMIT) continue;
                if (!find_args(&w.blocks[b], i, g->param_count, argpos)) continue;
                // The machine's mode reads the arguments in place and writes
                // the result straight where it can: no local stages them, so
                // no store and load run for each argument and each result.
                bool direct = mode == TAC_INLINE_VM && direct_splice_ok(&w, g, b, i, argpos);
                // A tiny leaf past the flat cost goes in read in place alone.
                if (!direct && (kind == SPLICE_TINY || (!cyc[b] && ce.cost > static_cast<i32>(TAC_INLINE_MAX_COST_FLAT))))
                    continue;
                i8 was = cyc[b];
                u32 old_n = w.blocks[b].n, old_blocks = w.block_count;
                u32 cont = inline_call(&w, g, b, i, argpos, cyc[b] == 1, direct);
                if (cont == TAC_NONE) {
                    w.failed = true;
                    break;
                }
                if (cont >= cyc_cap) {
                    u32 nc = cont * 2 + 16;
                    i8 *cc = static_cast<i8 *>(opt_realloc(cyc, nc));
                    if (!cc) {
                        w.failed = true;
                        break;
                    }
                    memset(cc + cyc_cap, -1, nc - cyc_cap);
                    cyc = cc;
                    cyc_cap = nc;
                }
                cyc[cont] = was;  // the continuation lies on the same cycles
                if (!kv_push(&list, cont)) w.failed = true;
                // Only block b and the new blocks changed.
                total = total - old_n + w.blocks[b].n;
                for (u32 x = old_blocks; x < w.block_count; x++) total += w.blocks[x].n;
                storage += ce.storage;
                ct |= g->constant_time != 0;
                inlined = pass_inlined = true;
                break;  // the rest of the block is in the continuation
            }
        }
        if (!pass_inlined) break;
    }
    // A tiny body is entered by a jump from its call alone: it and what
    // follows it run on in the caller's block where they can, its returns
    // of constants to a test go where the test sends them, and the result
    // nothing reads then is not written.
    if (inlined && !w.failed && kind == SPLICE_TINY) {
        opt_rotate_loops(&w);
        opt_merge_jumps(&w);
        opt_drop_dead_consts(&w);
        opt_thread_jumps(&w);
    }
    TacFn *r = f;
    if (inlined && !w.failed) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) {
            if (ct) c->constant_time = 1;
            r = c;
        }
    }
    opt_free(cache.key), opt_free(cache.facts), opt_free(argpos), opt_free(cyc);
    kv_free(&list);
    opt_work_free(&w);
    return r;
}

TacFn *tac_inline_fn(ZirkArena *arena, TacModule *m, u32 fn, int mode, const u8 *recursive) {
    if (!m || fn >= m->fn_count) return nullptr;
    TacFn *f = &m->fns[fn];
    if (!arena || f->block_count == 0 || f->block_count > TAC_INLINE_MAX_BLOCKS || f->asm_code) return f;
    if (recursive && recursive[fn]) return mode == TAC_INLINE_VM ? unroll_self(arena, m, fn) : f;
    return splice_calls(arena, m, fn, f, mode, recursive, SPLICE_COSTED);
}

TacFn *tac_inline_leaves_vm(ZirkArena *arena, TacModule *m, u32 fn, TacFn *body, const u8 *recursive) {
    if (!m || fn >= m->fn_count || !body) return body;
    if (!arena || body->block_count == 0 || body->block_count > TAC_INLINE_MAX_BLOCKS || body->asm_code) return body;
    return splice_calls(arena, m, fn, body, TAC_INLINE_VM, recursive, SPLICE_LEAVES);
}

TacFn *tac_inline_tiny_vm(ZirkArena *arena, TacModule *m, u32 fn, const u8 *recursive) {
    if (!m || fn >= m->fn_count) return nullptr;
    TacFn *f = &m->fns[fn];
    if (!recursive || recursive[fn]) return f;
    if (!arena || f->block_count == 0 || f->block_count > TAC_INLINE_MAX_BLOCKS || f->asm_code) return f;
    return splice_calls(arena, m, fn, f, TAC_INLINE_VM, recursive, SPLICE_TINY);
}

// ---- rare blocks

bool tac_rare_blocks(const TacFn *f, u8 *rare) {
    u32 n = f->block_count;
    if (!n) return true;
    memset(rare, 0, n);
    u32 *off = static_cast<u32 *>(opt_calloc(n + 2, sizeof(u32)));
    u32 *preds = nullptr, *fill = nullptr;
    u64 total = 0;
    if (!off) return false;
    for (u32 b = 0; b < n; b++) {
        u32 s[2];
        u32 k = fn_successors(f, b, s);
        for (u32 j = 0; j < k; j++) off[s[j] + 1]++, total++;
    }
    for (u32 b = 0; b < n; b++) off[b + 1] += off[b];
    preds = static_cast<u32 *>(opt_malloc((total + 1) * sizeof(u32)));
    fill = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    if (!preds || !fill) {
        opt_free(off), opt_free(preds), opt_free(fill);
        return false;
    }
    memcpy(fill, off, n * sizeof(u32));
    for (u32 b = 0; b < n; b++) {
        u32 s[2];
        u32 k = fn_successors(f, b, s);
        for (u32 j = 0; j < k; j++) preds[fill[s[j]]++] = b;
    }
    // Seeds: the unlikely side of an equality test, entered only there.
    for (u32 b = 0; b < n; b++) {
        const TacBlock *bl = &f->blocks[b];
        u32 t = 0;
        while (t < bl->instr_count && !opt_is_term(bl->instrs[t].op)) t++;
        if (t == bl->instr_count || bl->instrs[t].op != TAC_BRANCH) continue;
        const TacInstr &br = bl->instrs[t];
        if (br.a_kind != TAC_OPND_REG || br.extra >= n || br.extra == br.b.value) continue;
        u32 cand = TAC_NONE;
        for (u32 i = t; i-- > 0;) {
            const TacInstr &d = bl->instrs[i];
            if (!opt_defines(d.op) || d.dst != br.a.value) continue;
            if (d.op == TAC_CMP_EQ && br.b.value >= 0 && br.b.value < n) cand = static_cast<u32>(br.b.value);
            else if (d.op == TAC_CMP_NE) cand = br.extra;
            break;
        }
        if (cand != TAC_NONE && off[cand + 1] - off[cand] == 1) rare[cand] = 1;
    }
    // Spread until nothing changes: every predecessor rare makes a block rare.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 1; b < n; b++) {
            if (rare[b] || off[b + 1] == off[b]) continue;
            bool all = true;
            for (u32 p = off[b]; p < off[b + 1] && all; p++) all = rare[preds[p]] != 0;
            if (all) {
                rare[b] = 1;
                changed = true;
            }
        }
    }
    opt_free(off), opt_free(preds), opt_free(fill);
    return true;
}
