// remove_dead: deletes unread results of instructions without side effects.
#include "opt_dead.h"

#include <cstdlib>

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

bool remove_dead(OptWork *w, const OptList *extra) {
    bool any = false;
    for (;;) {
        u32 *uses = opt_use_counts(w, extra);
        if (!uses) return any;
        bool round = false;
        for (u32 b = 0; b < w->block_count; b++) {
            OptList *l = &w->blocks[b];
            u32 out = 0;
            for (u32 i = 0; i < l->n; i++) {
                const TacInstr *in = &l->v[i];
                u32 d = opt_def(in, w->reg_count);
                bool dead = d != TAC_NONE && d >= w->f->param_count && uses[d] == 0 && pure_dead_candidate(in);
                if (dead) {
                    round = true;
                    continue;
                }
                l->v[out++] = l->v[i];
            }
            l->n = out;
        }
        free(uses);
        if (!round) return any;
        any = true;
    }
}
