// opt_rotate_loops.
#include "opt_rotate.h"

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
        if (t == l->n || t + 1 != l->n || l->v[t].op != TAC_JUMP || l->v[t].a.kind != TAC_OPND_IMM) continue;
        // Jumps back in the block order: a loop's way round to its test.
        i64 h = l->v[t].a.value;
        if (h < 0 || h >= static_cast<i64>(b)) continue;
        const OptList *hl = &w->blocks[h];
        u32 ht = opt_term(hl);
        if (ht == hl->n || ht + 1 != hl->n || ht + 1 > OPT_ROTATE_MAX || hl->v[ht].op != TAC_BRANCH) continue;
        bool ok = true;
        for (u32 i = 0; i < ht && ok; i++) ok = copyable(hl->v[i].op);
        if (!ok) continue;
        TacInstr copy[OPT_ROTATE_MAX];
        for (u32 i = 0; i <= ht; i++) copy[i] = hl->v[i];
        l->n = t;
        for (u32 i = 0; i <= ht && !w->failed; i++)
            if (!iv_push(l, &copy[i])) w->failed = true;
        changed = true;
    }
    return changed;
}
