// remove_dead: deletes unread results of instructions without side effects.
#include "opt_dead.h"

#include <cstdlib>
#include <cstring>

static bool pure_dead_candidate(const TacInstr *in) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_FN_ADDR: case TAC_LOAD: case TAC_GLOBAL_ADDR:
        return true;
    case TAC_CAST:
        return in->a.kind == TAC_OPND_REG;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
        return in->a.kind == TAC_OPND_REG && (in->b.kind == TAC_OPND_REG || in->b.kind == TAC_OPND_IMM);
    default:
        return false;
    }
}

// Each round walks every block backwards and lowers the use counts of what it
// deletes, so a chain of dead instructions in one block goes in one round.
bool remove_dead(OptWork *w, const OptList *extra) {
    bool any = false;
    u32 *uses = opt_use_counts(w, extra);
    if (!uses) return false;
    for (bool round = true; round;) {
        round = false;
        for (u32 b = w->block_count; b-- > 0;) {
            OptList *l = &w->blocks[b];
            u32 kept = 0;
            for (u32 i = l->n; i-- > 0;) {
                const TacInstr *in = &l->v[i];
                u32 d = opt_def(in, w->reg_count);
                bool dead = d != TAC_NONE && d >= w->f->param_count && uses[d] == 0 && pure_dead_candidate(in);
                if (!dead) {
                    l->v[l->n - 1 - kept++] = *in;  // kept ones gather at the end, in order
                    continue;
                }
                u32 r[4];
                u32 k = opt_uses(in, r);
                for (u32 j = 0; j < k; j++)
                    if (r[j] < w->reg_count && uses[r[j]]) uses[r[j]]--;
                round = any = true;
            }
            memmove(l->v, l->v + (l->n - kept), kept * sizeof(TacInstr));
            l->n = kept;
        }
    }
    free(uses);
    return any;
}
