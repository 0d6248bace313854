// Literals that build a value in a slot of their own: if-expressions, whose
// branches each put an owned value into one slot (a branch's temporaries are
// dropped inside the branch, since the other path never made them), and
// tagged-union variant literals.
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

// A variant literal `U.V { f: x, ... }` (the front end records V as a first
// entry without a value): a slot of the union's size with the variant index
// at offset 0 and the given fields at the variant's offsets. The slot starts
// zeroed (every alloca does), so fields not given and the words of larger
// variants read as 0 and equal values compare equal.
u32 lwr_lower_tagged_lit(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    i32 u = lwr_find_tagged_type(c, e->name, e->name_len);
    if (u < 0 || e->field_count == 0 || e->fields[0].value) return TAC_NONE;
    const TaggedLayout *T = &c->tagged[u];
    i32 v = -1;
    for (u32 i = 0; i < T->variant_count && v < 0; i++)
        if (T->variants[i].name_len == e->fields[0].name_len && memcmp(T->variants[i].name, e->fields[0].name, e->fields[0].name_len) == 0)
            v = static_cast<i32>(i);
    u32 slot = lwr_alloca(c, lwr_tagged_byte_size(c, u), at);
    tac_fn_set_reg_type(lwr_fn(c), slot, RK_STRUCT);
    lwr_store_field(c, slot, 0, 8, lwr_const(c, v < 0 ? 0 : v, RK_I64, at), at);  // the tag before any field
    if (v < 0) {
        lwr_error(c, at, "internal error: '%.*s' has no variant '%.*s'", static_cast<int>(T->name_len), T->name,
                  static_cast<int>(e->fields[0].name_len), e->fields[0].name);
        return slot;
    }
    const TaggedVariantInfo *V = &T->variants[v];
    for (u32 k = 1; k < e->field_count; k++) {
        AstLitField *lf = &e->fields[k];
        if (!lf->value) continue;
        i32 fi = -1;
        for (u32 j = 0; j < V->field_count && fi < 0; j++)
            if (V->fields[j].name_len == lf->name_len && memcmp(V->fields[j].name, lf->name, lf->name_len) == 0) fi = static_cast<i32>(j);
        if (fi < 0 || !T->offsets || !T->offsets[v]) {
            lwr_error(c, at, "internal error: variant '%.*s' has no field '%.*s'", static_cast<int>(V->name_len), V->name,
                      static_cast<int>(lf->name_len), lf->name);
            continue;
        }
        ValueKind fv = lwr_tagged_field_vkind(c, u, v, fi);
        if (fv.kind == RK_OPTIONAL || fv.kind == RK_FALLIBLE) {
            lwr_error(c, lf->value->loc, "internal error: optional fields of variant literals are not lowered yet");
            continue;
        }
        bool owned = lwr_is_owned_temp(c, lf->value);
        u32 val = lwr_lower_expr_as(c, lf->value, fv.kind, V->fields[fi].type);
        u32 off = T->offsets[v][fi];
        u32 fa = slot;
        if (off) {
            u32 o = lwr_const(c, off, RK_I64, at);
            fa = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_ADD, fa, tac_reg(slot), tac_reg(o), 0, at);
        }
        lwr_store_value(c, fa, val, fv, at);
        if (lwr_vkind_managed(c, fv) && !(owned && lwr_temp_claim(c, val))) lwr_emit_copy_in_place(c, fa, fv, at);
    }
    if (T->managed) {
        ValueKind tv = lwr_vkind_none();
        tv.kind = RK_STRUCT;
        tv.struct_index = -1;
        tv.tagged_index = u;
        lwr_temp_add(c, slot, tv);
    }
    return slot;
}
