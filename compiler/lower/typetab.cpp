// What the type tables hold beyond the layouts: each struct's operator
// table (its `op_add` .. `op_gte` methods by slot), its swizzle table (the
// struct a 2-, 3- or 4-letter swizzle yields), and the layout of a type
// written as an expression, the argument of `@sizeof` and `@alignof`.
#include <cstring>

#include "lower_ctx.h"


// Method names by operator slot; slot 7 (inequality) is never named: each
// `op_eq` entry adds a derived one there.
static const char *const k_op_names[LWR_OP_SLOTS] = {"op_add", "op_sub", "op_mul", "op_div", "op_mod", "op_neg",
                                                     "op_eq",  nullptr,  "op_lt",  "op_lte", "op_gt",  "op_gte"};

i32 lwr_token_to_op_slot(u32 tok) {
    switch (tok) {
    case TOK_PLUS: return 0;
    case TOK_MINUS: return 1;
    case TOK_STAR: return 2;
    case TOK_SLASH: return 3;
    case TOK_PERCENT: return 4;
    case TOK_EQ: return 6;
    case TOK_NE: return 7;
    case TOK_LT: return 8;
    case TOK_LE: return 9;
    case TOK_GT: return 10;
    case TOK_GE: return 11;
    default: return -1;
    }
}

static i32 struct_named(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t || t->kind != TREF_NAMED) return -1;
    return lwr_find_struct(c, t->name, t->name_len);
}

static void op_add_entry(LwrOpSlot *slot, LwrOpEntry e) {
    if (slot->count < 4) slot->entries[slot->count++] = e;  // a slot holds four overloads
}

static void add_operator(LowerContext *c, i32 s, AstFn *d, u32 slot_no) {
    StructLayout *S = &c->structs[s];
    if (!S->ops) {
        S->ops = static_cast<LwrOpSlot *>(zirk_arena_alloc(c->arena, sizeof(LwrOpSlot) * LWR_OP_SLOTS, 8));
        if (!S->ops) return;
        memset(S->ops, 0, sizeof(LwrOpSlot) * LWR_OP_SLOTS);
    }
    LwrOpEntry e;
    e.fn = lwr_fn_of_decl(c, d);
    e.operand_rtype = 0;
    e.operand_struct = -1;
    e.result_struct = struct_named(c, d->result);
    if (slot_no != 5) {
        AstTypeRef *pt = d->param_count >= 2 ? d->params[1].type : nullptr;
        if (pt) {
            e.operand_rtype = static_cast<i32>(lwr_resolve_rtype(c, pt));
            e.operand_struct = struct_named(c, pt);
        } else {
            e.operand_rtype = RK_STRUCT;
            e.operand_struct = s;
        }
    }
    op_add_entry(&S->ops[slot_no], e);
    if (slot_no == 6) {
        e.fn = -2;
        op_add_entry(&S->ops[7], e);
    }
}

// A method named as an operator goes into its struct's table.
static void note_operator(LowerContext *c, AstFn *d) {
    if (!d->receiver) return;
    i32 s = lwr_find_struct(c, d->receiver, d->receiver_len);
    if (s < 0) return;
    for (u32 k = 0; k < LWR_OP_SLOTS; k++)
        if (k_op_names[k] && lwr_name_eq(d->name, d->name_len, k_op_names[k], static_cast<u32>(strlen(k_op_names[k]))))
            add_operator(c, s, d, k);
}

void lwr_fill_op_tables(LowerContext *c) {
    if (c->all_fns) {
        for (u32 k = 0; k < c->all_fn_count; k++) note_operator(c, c->all_fns[k]);
    } else {
        for (AstFn *d = c->ast->fns; d; d = d->next) note_operator(c, d);
    }
    for (u32 i = 0; i < c->struct_count; i++) {
        StructLayout *S = &c->structs[i];
        const AstStruct *decl = S->is_union ? nullptr : static_cast<const AstStruct *>(S->decl);
        if (!decl || !decl->swizzle_count || S->swizzles) continue;
        u32 n = decl->swizzle_count < 4 ? decl->swizzle_count : 4;
        S->swizzles = static_cast<LwrSwizzle *>(zirk_arena_alloc(c->arena, sizeof(LwrSwizzle) * n, alignof(LwrSwizzle)));
        if (!S->swizzles) continue;  // the arena reports running out
        for (u32 k = 0; k < n; k++) {
            const AstSwizzle *w = &decl->swizzles[k];
            S->swizzles[S->swizzle_count].pattern_len = w->pattern_len;
            S->swizzles[S->swizzle_count].result = lwr_find_struct(c, w->result, w->result_len);
            S->swizzle_count++;
        }
    }
}

// The struct the swizzle `name` of struct s builds: s itself when it names
// as many fields as s has, else the one listed for its length; -1 when name
// is no swizzle of s (every letter must be the name of one of s's fields).
i32 lwr_swizzle_result(LowerContext *c, i32 s, const char *name, u32 len) {
    if (s < 0 || len < 2 || len > 4) return -1;
    StructLayout *S = &c->structs[s];
    if (!S->swizzle_count) return -1;
    for (u32 k = 0; k < len; k++)
        if (lwr_swizzle_source(S, name[k]) < 0) return -1;
    if (len == S->field_count) return s;
    for (u32 i = 0; i < S->swizzle_count; i++)
        if (S->swizzles[i].pattern_len == len) return S->swizzles[i].result;
    return -1;
}

i32 lwr_swizzle_source(const StructLayout *S, char letter) {
    for (u32 i = 0; i < S->field_count; i++)
        if (S->fields[i].name_len == 1 && S->fields[i].name[0] == letter) return static_cast<i32>(i);
    return -1;
}

bool module_has_operators(LowerContext *c) {
    if (c->ops_memo) return c->ops_memo == 2;
    for (u32 i = 0; i < c->struct_count; i++) {
        const LwrOpSlot *ops = c->structs[i].ops;
        if (!ops) continue;
        for (u32 k = 0; k < LWR_OP_SLOTS; k++)
            if (ops[k].count) return true;
    }
    return false;
}

static const char *const k_prim_names[] = {"i8",  "i16", "i32", "i64",  "u8",     "u16",   "u32",
                                           "u64", "f32", "f64", "bool", "string", "color", "void"};
static const u32 k_prim_toks[] = {TOK_I8,  TOK_I16, TOK_I32, TOK_I64,  TOK_U8,     TOK_U16,   TOK_U32,
                                  TOK_U64, TOK_F32, TOK_F64, TOK_BOOL, TOK_STRING, TOK_COLOR, TOK_VOID};

bool lwr_type_expr_layout(LowerContext *c, AstExpr *e, u32 *size, u32 *align) {
    if (!e) return false;
    if (e->kind == EXPR_UNARY) {
        if (e->op == TOK_STAR) return *size = 8, *align = 8, true;
        if (e->op == TOK_LBRACKET) return *size = 16, *align = 8, true;
        if (e->op == TOK_QUESTION) {
            bool ptr = e->operand && e->operand->kind == EXPR_UNARY && e->operand->op == TOK_STAR;
            *size = ptr ? 8 : 16;
            *align = 8;
            return true;
        }
        return false;
    }
    AstTypeRef t;
    memset(&t, 0, sizeof t);
    char joined[256];
    if (e->kind == EXPR_IDENT) {
        // A local, global or constant of that name is a value, not a type.
        if (lwr_find_local(c, e->name, e->name_len) >= 0 || lwr_find_global(c, e->name, e->name_len) >= 0 ||
            lwr_find_const(c, e->name, e->name_len))
            return false;
        for (u32 i = 0; i < sizeof k_prim_names / sizeof k_prim_names[0]; i++)
            if (lwr_name_eq(e->name, e->name_len, k_prim_names[i], static_cast<u32>(strlen(k_prim_names[i])))) {
                if (k_prim_toks[i] == TOK_COLOR) return *size = 8, *align = 8, true;
                return lwr_type_layout(c, lwr_prim_ref(c, k_prim_toks[i]), size, align);
            }
        t.kind = TREF_NAMED;
        t.name = e->name;
        t.name_len = e->name_len;
        return lwr_type_layout(c, &t, size, align);
    }
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        u32 n = e->base->name_len + 1 + e->name_len;
        if (n > 255) return false;
        memcpy(joined, e->base->name, e->base->name_len);
        joined[e->base->name_len] = '.';
        memcpy(joined + e->base->name_len + 1, e->name, e->name_len);
        t.kind = TREF_NAMED;
        t.name = joined;
        t.name_len = n;
        return lwr_type_layout(c, &t, size, align);
    }
    return false;
}
