// Keyed view lists: `$eval_list_N` of every list node of a component's view.
#include <stdio.h>
#include <string.h>

#include "lower_ctx.h"
#include "../tac/tac_emit.h"

void lwr_gen_eval_list_walk(LowerContext *c, const ComponentLayout *L, const AstViewNode *n, u32 *counter) {
    (void)c; (void)L; (void)n; (void)counter;
}

void lwr_emit_list_keys_free(LowerContext *c, u32 cell, SrcLoc at) {
    (void)c; (void)cell; (void)at;
}
