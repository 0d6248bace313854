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
