// Literals that build a value in a slot of their own: if-expressions, whose
// branches each put an owned value into one slot (a branch's temporaries are
// dropped inside the branch, since the other path never made them).
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// Lowers one branch into the slot: a managed value that is not a fresh
// temporary of the branch is copied, so the result owns what it holds.
static void branch_into(LowerContext *c, AstExpr *x, u32 slot, u32 k, AstTypeRef *type, ValueKind vk, bool managed,
                        SrcLoc at) {
    u32 mark = c->temp_count;
    bool owned = lwr_is_owned_temp(c, x);
    u32 v = lwr_lower_expr_as(c, x, k, type);
    if (managed && !(owned && lwr_temp_claim(c, v))) {
        u32 size = lwr_vkind_size(c, vk);
        u32 copy = lwr_alloca(c, size, at);
        tac_fn_set_reg_type(lwr_fn(c), copy, k);
        lwr_copy_bytes(c, copy, v, size, at);
        lwr_emit_copy_in_place(c, copy, vk, at);
        v = copy;
    }
    lwr_temp_emit_drops(c, mark, at);
    c->temp_count = mark;
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(slot), tac_reg(v), 0, at);
}

u32 lwr_lower_if_expr(LowerContext *c, AstExpr *e, u32 want) {
    ValueKind vk = lwr_expr_vkind(c, e);
    bool managed = lwr_vkind_managed(c, vk);
    u32 k = managed ? vk.kind : (want ? want : vk.kind);
    bool wide = lwr_vkind_is_wide(vk);
    AstTypeRef *type = lwr_expr_type(c, e);
    u32 slot = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), slot, wide ? RK_PTR : k);
    u32 cond = lwr_lower_cond(c, e->cond);
    u32 yes = lwr_new_block(c), no = lwr_new_block(c), done = lwr_new_block(c);
    lwr_branch(c, cond, yes, no, e->loc);
    lwr_set_block(c, yes);
    branch_into(c, e->then, slot, k, type, vk, managed, e->loc);
    lwr_jump(c, done, e->loc);
    lwr_set_block(c, no);
    branch_into(c, e->else_, slot, k, type, vk, managed, e->loc);
    lwr_jump(c, done, e->loc);
    lwr_set_block(c, done);
    u32 r = lwr_reg(c, k);
    lwr_emit(c, TAC_LOAD, r, tac_imm(slot), k_tac_none, 0, e->loc);
    if (managed) lwr_temp_add(c, r, vk);
    return r;
}

