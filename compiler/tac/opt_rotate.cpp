// opt_rotate_loops and opt_merge_jumps.
#include "opt_rotate.h"
#include "opt_mem.h"

#include <cstdlib>

// What a copied block may compute: nothing that traps, calls or has frame
// storage of its own.
static bool copyable(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE: case TAC_LOAD:
        return true;
    default:
        return false;
    }
}

bool opt_rotate_loops(OptWork *w) {
    bool changed = false;
    for (u32 b = 0; b < w->block_count && !w->failed; b++) {
        OptList *l = &w->blocks[b];
        u32 t = opt_term(l);
        if (t == l->n || t + 1 != l->n || l->v[t].op != TAC_JUMP || l->v[t].a_kind != TAC_OPND_IMM) continue;
        // Jumps back in the block order (a loop's way round to its test),
        // and jumps forward to a block that only branches (where an inlined
        // call's returns meet to test its result).
        i64 h = l->v[t].a.value;
        if (h < 0 || h >= static_cast<i64>(w->block_count) || h == static_cast<i64>(b)) continue;
        const OptList *hl = &w->blocks[h];
        u32 ht = opt_term(hl);
        if (ht == hl->n || ht + 1 != hl->n || ht + 1 > OPT_ROTATE_MAX || hl->v[ht].op != TAC_BRANCH) continue;
        if (h > static_cast<i64>(b) && ht != 0) continue;
        bool ok = true;
        for (u32 i = 0; i < ht && ok; i++) ok = copyable(hl->v[i].op);
        if (!ok) continue;
        TacInstr copy[OPT_ROTATE_MAX];
        for (u32 i = 0; i <= ht; i++) copy[i] = hl->v[i];
        // A branch alone on a register the constant right before the jump
        // wrote goes where that constant sends it.
        const TacInstr *before = t ? &l->v[t - 1] : nullptr;
        const TacInstr &br = copy[ht];
        if (ht == 0 && br.a_kind == TAC_OPND_REG && before && before->op == TAC_CONST_INT &&
            before->a_kind == TAC_OPND_IMM && before->dst != TAC_NONE && static_cast<i64>(before->dst) == br.a.value) {
            TacInstr j = l->v[t];
            tac_set_a(&j, {before->a.value ? br.b.value : static_cast<i64>(br.extra), TAC_OPND_IMM});
            copy[0] = j;
        }
        l->n = t;
        for (u32 i = 0; i <= ht && !w->failed; i++)
            if (!iv_push(l, &copy[i])) w->failed = true;
        changed = true;
    }
    return changed;
}

static bool has_storage(u32 op) {
    return op == TAC_CALL || op == TAC_CALL_IND || op == TAC_ALLOCA || op == TAC_STRING_COPY ||
           op == TAC_STRING_CONCAT || op == TAC_INT_TO_STR;
}

bool opt_merge_jumps(OptWork *w) {
    u32 n = w->block_count;
    // Edges into each block, from every block (unreachable ones too). A
    // merge moves the merged block's edges to the jumping block, so the
    // counts stay right for the chain that follows.
    u32 *preds = static_cast<u32 *>(opt_calloc(n + 1, sizeof(u32)));
    if (!preds) {
        w->failed = true;
        return false;
    }
    for (u32 b = 0; b < n; b++) {
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; j < k; j++) preds[s[j]]++;
    }
    bool changed = false;
    for (u32 b = 0; b < n && !w->failed; b++) {
        for (;;) {
            OptList *l = &w->blocks[b];
            u32 t = opt_term(l);
            if (t == l->n || t + 1 != l->n || l->v[t].op != TAC_JUMP || l->v[t].a_kind != TAC_OPND_IMM) break;
            i64 x = l->v[t].a.value;
            if (x <= 0 || x >= static_cast<i64>(n) || x == static_cast<i64>(b) || preds[x] != 1) break;
            const OptList *xl = &w->blocks[x];
            u32 xt = opt_term(xl);
            if (xt == xl->n) break;  // it falls through: its next block is its own
            bool ok = true;
            for (u32 i = 0; i <= xt && ok; i++) ok = !has_storage(xl->v[i].op);
            if (!ok) break;
            l->n = t;
            for (u32 i = 0; i <= xt && !w->failed; i++)
                if (!iv_push(l, &xl->v[i])) w->failed = true;
            preds[x] = 0;
            changed = true;
            if (w->failed) break;
        }
    }
    opt_free(preds);
    return changed;
}

bool opt_drop_dead_consts(OptWork *w) {
    const u32 n = w->block_count;
    u8 *seen = static_cast<u8 *>(opt_calloc(n + 1, 1));
    u32 *stack = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u8 *read = static_cast<u8 *>(opt_calloc(w->reg_count + 1, 1));
    if (!seen || !stack || !read) {
        opt_free(seen), opt_free(stack), opt_free(read);
        w->failed = true;
        return false;
    }
    u32 sp = 0;
    if (n) {
        seen[0] = 1;
        stack[sp++] = 0;
    }
    while (sp) {
        u32 s[2];
        const u32 b = stack[--sp], k = opt_succs(w, b, s);
        for (u32 j = 0; j < k; j++)
            if (s[j] < n && !seen[s[j]]) {
                seen[s[j]] = 1;
                stack[sp++] = s[j];
            }
    }
    for (u32 b = 0; b < n; b++)
        for (u32 i = 0; seen[b] && i < w->blocks[b].n; i++) {
            u32 u[4];
            const u32 k = opt_uses(&w->blocks[b].v[i], u);
            for (u32 j = 0; j < k; j++)
                if (u[j] < w->reg_count) read[u[j]] = 1;
        }
    bool changed = false;
    for (u32 b = 0; b < n; b++) {
        OptList *l = &w->blocks[b];
        u32 o = 0;
        for (u32 i = 0; i < l->n; i++) {
            const TacInstr *in = &l->v[i];
            if (seen[b] && in->op == TAC_CONST_INT && in->dst < w->reg_count && !read[in->dst]) {
                changed = true;
                continue;
            }
            l->v[o++] = l->v[i];
        }
        l->n = o;
    }
    opt_free(seen), opt_free(stack), opt_free(read);
    return changed;
}

// The block a transfer to b ends in: past blocks that only jump, at most
// as many steps as there are blocks (a cycle of them stays where it is).
static u32 final_target(const OptWork *w, u32 b) {
    u32 t = b;
    for (u32 steps = 0; steps < w->block_count; steps++) {
        if (t >= w->block_count) return b;
        const OptList *l = &w->blocks[t];
        if (l->n == 0 || opt_term(l) != 0 || l->v[0].op != TAC_JUMP || l->v[0].a_kind != TAC_OPND_IMM) return t;
        const i64 x = l->v[0].a.value;
        if (x < 0 || x >= static_cast<i64>(w->block_count) || x == static_cast<i64>(t)) return t;
        t = static_cast<u32>(x);
    }
    return b;
}

bool opt_thread_jumps(OptWork *w) {
    bool changed = false;
    for (u32 b = 0; b < w->block_count; b++) {
        OptList *l = &w->blocks[b];
        const u32 at = opt_term(l);
        if (at == l->n) continue;
        TacInstr *t = &l->v[at];
        if (t->op == TAC_JUMP && t->a_kind == TAC_OPND_IMM && t->a.value >= 0 &&
            t->a.value < static_cast<i64>(w->block_count)) {
            const u32 to = final_target(w, static_cast<u32>(t->a.value));
            if (to != t->a.value && to != b) {
                t->a.value = to;
                changed = true;
            }
        } else if (t->op == TAC_BRANCH) {
            if (t->b.value >= 0 && t->b.value < static_cast<i64>(w->block_count)) {
                const u32 to = final_target(w, static_cast<u32>(t->b.value));
                if (to != t->b.value) t->b.value = to, changed = true;
            }
            if (t->extra < w->block_count) {
                const u32 to = final_target(w, t->extra);
                if (to != t->extra) t->extra = to, changed = true;
            }
        }
    }
    return changed;
}
