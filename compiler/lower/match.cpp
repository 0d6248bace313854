// Tagged-union values (variant literals, variants without payload, `is`)
// and match statements over enums, tagged unions, integers and strings.
//
// A tagged-union value is a slot of its layout's size: the variant index in
// the first word, the variant's fields after it. Every byte the variant does
// not use is zero, so two equal values have equal bytes (they compare and
// hash equal).
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"



i32 lwr_tagged_variant(LowerContext *c, i32 t, const char *name, u32 len) {
    if (t < 0 || static_cast<u32>(t) >= c->tagged_count) return -1;
    TaggedLayout *T = &c->tagged[t];
    for (u32 v = 0; v < T->variant_count; v++)
        if (lwr_name_eq(T->variants[v].name, T->variants[v].name_len, name, len)) return static_cast<i32>(v);
    return -1;
}

static i32 variant_field(LowerContext *c, i32 t, i32 v, const char *name, u32 len) {
    if (v < 0) return -1;
    TaggedVariantInfo *V = &c->tagged[t].variants[v];
    for (u32 f = 0; f < V->field_count; f++)
        if (lwr_name_eq(V->fields[f].name, V->fields[f].name_len, name, len)) return static_cast<i32>(f);
    return -1;
}

// An identifier naming a tagged-union type (not shadowed by a local or global).
i32 lwr_tagged_named(LowerContext *c, AstExpr *e) {
    if (AstExpr *q = lwr_import_name(c, e)) e = q;
    if (!e || e->kind != EXPR_IDENT) return -1;
    if (lwr_find_local(c, e->name, e->name_len) >= 0 || lwr_find_global(c, e->name, e->name_len) >= 0) return -1;
    return lwr_find_tagged_type(c, e->name, e->name_len);
}

// A zeroed slot of tagged union `t` holding variant `v`'s index.
static u32 variant_slot(LowerContext *c, i32 t, i32 v, SrcLoc at) {
    u32 size = lwr_tagged_byte_size(c, t);
    u32 slot = lwr_alloca(c, size, at);
    lwr_zero_bytes(c, slot, size, at);
    if (v > 0) lwr_store_field(c, slot, 0, 8, lwr_const(c, v, RK_I64, at), at);
    tac_fn_set_reg_type(lwr_fn(c), slot, RK_STRUCT);
    return slot;
}

// `T.V` of a variant without payload (`e` a field access on the type name).
u32 lwr_lower_payloadless_variant(LowerContext *c, i32 t, AstExpr *e) {
    return variant_slot(c, t, lwr_tagged_variant(c, t, e->name, e->name_len), e->loc);
}

// `T.V { f: x, ... }`: the first entry names the variant, the rest its fields.
u32 lwr_lower_tagged_lit(LowerContext *c, i32 t, AstExpr *e) {
    SrcLoc at = e->loc;
    i32 v = -1;
    for (u32 i = 0; i < e->field_count && v < 0; i++)
        if (!e->fields[i].value) v = lwr_tagged_variant(c, t, e->fields[i].name, e->fields[i].name_len);
    u32 slot = variant_slot(c, t, v, at);
    TaggedLayout *T = &c->tagged[t];
    for (u32 i = 0; i < e->field_count && v >= 0; i++) {
        AstLitField *lf = &e->fields[i];
        if (!lf->value) continue;
        i32 f = variant_field(c, t, v, lf->name, lf->name_len);
        if (f < 0 || !T->offsets || !T->offsets[v]) {
            lwr_error(c, at, "internal error: variant '%.*s' has no field '%.*s'", static_cast<int>(T->variants[v].name_len),
                      T->variants[v].name, static_cast<int>(lf->name_len), lf->name);
            continue;
        }
        AstTypeRef *ft = T->variants[v].fields[f].type;
        ValueKind fv = lwr_tagged_field_vkind(c, t, v, f);
        bool owned = lwr_is_owned_temp(c, lf->value);
        u32 val = lwr_lower_expr_as(c, lf->value, fv.kind, ft);
        u32 fa = lwr_emit_ptr_add(c, slot, T->offsets[v][f], at);
        lwr_store_value(c, fa, val, fv, at);
        if (lwr_vkind_managed(c, fv) && !(owned && lwr_temp_claim(c, val))) lwr_emit_copy_in_place(c, fa, fv, at);
    }
    if (T->managed) {
        ValueKind tv = lwr_vkind_none();
        tv.kind = RK_STRUCT;
        tv.tagged_index = t;
        lwr_temp_add(c, slot, tv);
    }
    return slot;
}

// Splits "T.V" at its last dot.
static bool split_variant(const char *name, u32 len, u32 *dot) {
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') {
            *dot = i;
            return true;
        }
    return false;
}

// `x is T.V`: the tag word compared with the variant's index.
u32 lwr_lower_is(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    AstTypeRef *ty = e->type;
    u32 dot;
    i32 t = -1, v = -1;
    AstTypeRef *kt = lwr_resolve_alias(c, ty);
    if (kt && kt->kind == TREF_POINTER) kt = lwr_resolve_alias(c, kt->elem);
    if (kt && kt->kind == TREF_COMPONENT) return lwr_lower_constraint_is(c, e->expr, kt, at);
    if (ty && ty->kind == TREF_NAMED && split_variant(ty->name, ty->name_len, &dot)) {
        t = lwr_find_tagged_type(c, ty->name, dot);
        v = lwr_tagged_variant(c, t, ty->name + dot + 1, ty->name_len - dot - 1);
    }
    if (v < 0) {
        lwr_error(c, at, "internal error: this 'is' test is not lowered yet (only tagged-union variants are)");
        return lwr_const(c, 0, RK_BOOL, at);
    }
    u32 x = lwr_lower_expr(c, e->expr);
    u32 tag = lwr_load_field(c, x, 0, 8, RK_I64, at);
    u32 k = lwr_const(c, v, RK_I64, at);
    u32 r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, r, tac_reg(tag), tac_reg(k), 0, at);
    return r;
}

// ---- narrowing

// `x is T` as an if or while condition, x a bare name: x is known to be T
// in the body the condition guards. More than the table holds are not kept.
void lwr_push_is_narrowing(LowerContext *c, const AstExpr *cond) {
    if (!cond || cond->kind != EXPR_IS || !cond->expr || cond->expr->kind != EXPR_IDENT) return;
    if (c->narrowing_count >= LWR_MAX_NARROWINGS) return;
    AstTypeRef *t = lwr_resolve_alias(c, cond->type);
    if (t && t->kind == TREF_POINTER) t = lwr_resolve_alias(c, t->elem);  // a constraint is written `*component[...]`
    if (!t) return;
    LwrNarrowing n = {cond->expr->name, cond->expr->name_len, nullptr, -1, -1};
    u32 dot;
    if (t->kind == TREF_COMPONENT) {
        n.target = t;
    } else if (t->kind == TREF_NAMED && split_variant(t->name, t->name_len, &dot) && dot > 0) {
        n.tagged = lwr_find_tagged_type(c, t->name, dot);
        n.variant = lwr_tagged_variant(c, n.tagged, t->name + dot + 1, t->name_len - dot - 1);
        if (n.variant < 0) return;
    } else {
        return;
    }
    c->narrowings[c->narrowing_count++] = n;
}

const LwrNarrowing *lwr_find_narrowing(LowerContext *c, const char *name, u32 len) {
    for (u32 i = c->narrowing_count; i-- > 0;)
        if (lwr_name_eq(c->narrowings[i].name, c->narrowings[i].name_len, name, len)) return &c->narrowings[i];
    return nullptr;
}

// The address of field `name` of the variant the name `base` is narrowed
// to (base a tagged-union value or a pointer to one); TAC_NONE when base is
// not so narrowed or the variant has no such field.
static const LwrNarrowing *narrowed_field(LowerContext *c, AstExpr *base, const char *name, u32 len, AstTypeRef **bt, i32 *f) {
    if (!base || base->kind != EXPR_IDENT) return nullptr;
    const LwrNarrowing *n = lwr_find_narrowing(c, base->name, base->name_len);
    if (!n || n->variant < 0) return nullptr;
    *bt = lwr_resolve_alias(c, lwr_expr_type(c, base));
    AstTypeRef *vt = *bt && (*bt)->kind == TREF_POINTER ? lwr_resolve_alias(c, (*bt)->elem) : *bt;
    TaggedLayout *T = &c->tagged[n->tagged];
    if (!vt || vt->kind != TREF_NAMED || !lwr_name_eq(vt->name, vt->name_len, T->name, T->name_len)) return nullptr;
    *f = variant_field(c, n->tagged, n->variant, name, len);
    return *f >= 0 && T->offsets && T->offsets[n->variant] ? n : nullptr;
}

// The type of that field; null when base is not so narrowed.
AstTypeRef *lwr_narrowed_field_type(LowerContext *c, AstExpr *base, const char *name, u32 len) {
    AstTypeRef *bt;
    i32 f;
    const LwrNarrowing *k = base && base->kind == EXPR_IDENT ? lwr_find_narrowing(c, base->name, base->name_len) : nullptr;
    if (k && k->target && lwr_constraint_member(c, k->target, name, len, &bt, &f)) return bt;
    const LwrNarrowing *n = narrowed_field(c, base, name, len, &bt, &f);
    return n ? c->tagged[n->tagged].variants[n->variant].fields[f].type : nullptr;
}

u32 lwr_narrowed_field_addr(LowerContext *c, AstExpr *base, const char *name, u32 len, ValueKind *out_vk) {
    AstTypeRef *bt;
    i32 f;
    // A constraint field, through the slot the `is` test found filled.
    const LwrNarrowing *k = base && base->kind == EXPR_IDENT ? lwr_find_narrowing(c, base->name, base->name_len) : nullptr;
    if (k && k->target && lwr_constraint_member(c, k->target, name, len, &bt, &f)) {
        *out_vk = lwr_comp_decl_kind(c, bt);
        if (f >= 0) return lwr_emit_constraint_field_addr(c, lwr_lower_expr_as(c, base, RK_PTR, nullptr), static_cast<u32>(f), base->loc);
        // No declared type holds this field, so no component fills its slot
        // and the test that narrowed the name never holds.
        lwr_emit_trap(c, "a constraint field that no component has", base->loc);
        return lwr_const(c, 0, RK_PTR, base->loc);
    }
    const LwrNarrowing *n = narrowed_field(c, base, name, len, &bt, &f);
    if (!n) return TAC_NONE;
    TaggedLayout *T = &c->tagged[n->tagged];
    bool through_ptr = bt->kind == TREF_POINTER;
    ValueKind bv;
    u32 x = through_ptr ? lwr_lower_expr_as(c, base, RK_PTR, bt) : lwr_place_addr(c, base, &bv);
    *out_vk = lwr_tagged_field_vkind(c, n->tagged, n->variant, f);
    return lwr_emit_ptr_add(c, x, T->offsets[n->variant][f], base->loc);
}

// ---- match

static bool wildcard(const AstMatchArm *a) {
    bool n = lwr_name_eq(a->name, a->name_len, "_", 1), v = lwr_name_eq(a->variant, a->variant_len, "_", 1);
    return (n && (v || a->variant_len == 0)) || (v && a->name_len == 0);
}

static i32 enum_value(LowerContext *c, i32 en, const AstPattern *p, i64 *out) {
    if (en < 0) return -1;
    EnumLayout *E = &c->enums[en];
    const char *vn = p->variant_len ? p->variant : p->name;
    u32 vl = p->variant_len ? p->variant_len : p->name_len;
    for (u32 i = 0; i < E->variant_count; i++)
        if (lwr_name_eq(E->variants[i].name, E->variants[i].name_len, vn, vl)) {
            *out = E->variants[i].value;
            return 0;
        }
    return -1;
}

// Binds the fields an arm names to locals viewing the scrutinee at `d`.
static void bind_fields(LowerContext *c, const AstMatchArm *a, i32 t, i32 v, u32 d, SrcLoc at) {
    TaggedLayout *T = &c->tagged[t];
    for (u32 b = 0; b < a->binding_count; b++) {
        const AstBinding *B = &a->bindings[b];
        i32 f = variant_field(c, t, v, B->name, B->name_len);
        u32 off = 8 + 8 * b;
        ValueKind fv = lwr_vkind_none();
        AstTypeRef *ft = nullptr;
        if (f >= 0 && T->offsets && T->offsets[v]) {
            off = T->offsets[v][f];
            fv = lwr_tagged_field_vkind(c, t, v, f);
            ft = T->variants[v].fields[f].type;
        }
        u32 fa = lwr_emit_ptr_add(c, d, off, B->loc);
        u32 val = lwr_vkind_by_address(fv) ? fa : lwr_load_value(c, fa, fv.kind ? fv : lwr_vkind_of_type(c, lwr_prim_ref(c, TOK_I64)), B->loc);
        i32 l = lwr_add_local(c, B->alias, B->alias_len, ft, false);
        if (l < 0) continue;
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[l].tac_local), tac_reg(val), 0, at);
    }
}

void lwr_lower_match(LowerContext *c, AstStmt *s) {
    if (!s->subject || s->arm_count == 0) return;
    SrcLoc at = s->loc;
    AstTypeRef *st = lwr_resolve_alias(c, lwr_expr_type(c, s->subject));
    u32 mode = s->match_mode;
    i32 en = -1, tg = -1;
    if (mode == 0 && st && st->kind == TREF_NAMED) {
        en = lwr_find_enum(c, st->name, st->name_len);
        if (en < 0) tg = lwr_find_tagged_type(c, st->name, st->name_len);
    }
    if (mode == 0 && en < 0 && tg < 0) {
        // The type from the first arm's patterns.
        for (u32 i = 0; i < s->arm_count && en < 0 && tg < 0; i++) {
            const AstMatchArm *a = &s->arms[i];
            if (wildcard(a)) continue;
            en = lwr_find_enum(c, a->name, a->name_len);
            if (en < 0) tg = lwr_find_tagged_type(c, a->name, a->name_len);
        }
    }
    u32 d = lwr_lower_expr(c, s->subject);
    // An owned scrutinee lives in a hidden local until the match ends, so
    // that every way out of an arm drops it.
    u32 cmark = c->cleanup_count;
    if (lwr_temp_claim(c, d)) {
        i32 h = lwr_add_local(c, nullptr, 0, lwr_expr_type(c, s->subject), false);
        if (h >= 0) {
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[h].tac_local), tac_reg(d), 0, at);
            lwr_push_cleanup(c, LWR_CLEAN_DROP, h, nullptr);
        }
    }
    u32 k = d, ck = RK_I64;
    if (mode == 1) {
        ck = lwr_expr_rkind(c, s->subject);
    } else if (mode == 2) {
        if (st && st->kind == TREF_SLICE) {
            // A string descriptor over the view's bytes, owning nothing.
            k = lwr_alloca(c, 24, at);
            lwr_copy_bytes(c, k, d, 16, at);
            lwr_store_field(c, k, 16, 8, lwr_const(c, 0, RK_I64, at), at);
            tac_fn_set_reg_type(lwr_fn(c), k, RK_STRING);
        }
    } else if (tg >= 0) {
        k = lwr_load_field(c, d, 0, 8, RK_I64, at);
    } else if (en >= 0) {
        ck = c->enums[en].backing;
    } else {
        lwr_error(c, at, "internal error: a match over a value of this type is not lowered yet");
        return;
    }
    u32 join = lwr_new_block(c);
    u32 *blocks = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * s->arm_count, 4));
    if (!blocks) return;
    for (u32 i = 0; i < s->arm_count; i++) blocks[i] = lwr_new_block(c);
    u32 fallback = join;
    for (u32 i = 0; i < s->arm_count; i++) {
        const AstMatchArm *a = &s->arms[i];
        if (wildcard(a)) {
            if (fallback == join) fallback = blocks[i];
            continue;
        }
        for (u32 p = 0; p < a->pattern_count; p++) {
            const AstPattern *pt = &a->patterns[p];
            u32 r = lwr_reg(c, RK_BOOL);
            if (mode == 2) {
                u32 pv = lwr_lower_expr_as(c, pt->expr, RK_STRING, lwr_prim_ref(c, TOK_STRING));
                lwr_emit(c, TAC_STRING_EQ, r, tac_reg(k), tac_reg(pv), 0, pt->loc);
            } else {
                i64 cv = 0;
                if (mode == 1) cv = pt->value;
                else if (tg >= 0) {
                    i32 t = lwr_find_tagged_type(c, pt->name, pt->name_len);
                    i32 v = lwr_tagged_variant(c, t < 0 ? tg : t, pt->variant_len ? pt->variant : pt->name,
                                               pt->variant_len ? pt->variant_len : pt->name_len);
                    cv = v < 0 ? 0 : v;
                } else if (enum_value(c, en, pt, &cv) < 0) {
                    cv = pt->value;
                }
                u32 kc = lwr_const(c, cv, ck ? ck : RK_I64, pt->loc);
                lwr_emit(c, TAC_CMP_EQ, r, tac_reg(k), tac_reg(kc), 0, pt->loc);
            }
            u32 next = lwr_new_block(c);
            lwr_branch(c, r, blocks[i], next, pt->loc);
            lwr_set_block(c, next);
        }
    }
    lwr_jump(c, fallback, at);
    for (u32 i = 0; i < s->arm_count; i++) {
        const AstMatchArm *a = &s->arms[i];
        lwr_set_block(c, blocks[i]);
        u32 lmark = c->local_count;
        c->scope_depth++;
        if (tg >= 0 && !wildcard(a) && a->pattern_count < 2 && a->binding_count > 0) {
            i32 t = lwr_find_tagged_type(c, a->name, a->name_len);
            if (t < 0) t = tg;
            i32 v = lwr_tagged_variant(c, t, a->variant_len ? a->variant : a->name, a->variant_len ? a->variant_len : a->name_len);
            if (v >= 0) bind_fields(c, a, t, v, d, at);
        }
        if (a->body) lwr_lower_stmt(c, a->body);
        c->scope_depth--;
        for (u32 l = lmark; l < c->local_count; l++) c->locals[l].name = nullptr;
        c->local_count = lmark;
        if (!lwr_block_ended(c)) lwr_jump(c, join, at);
    }
    lwr_set_block(c, join);
    if (!lwr_block_ended(c)) lwr_emit_cleanups_to(c, cmark, -1, false, at);
    c->cleanup_count = cmark;
}
