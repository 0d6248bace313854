// Expressions: types and register kinds of expressions, the expression
// driver (literals, names, operators, casts, field access, indexing, struct
// literals, interpolated strings) and calls with their arguments; pending
// temporaries that a statement drops at its end.
#include <cstring>

#include "lower_ctx.h"
#include "front/coroutines.h"
#include "tac/cabi.h"
#include "tac/tac_emit.h"


static AstTypeRef *new_tref(LowerContext *c, u32 kind) {
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    if (t) {
        memset(t, 0, sizeof *t);
        t->kind = kind;
    }
    return t;
}

static AstTypeRef *named_tref(LowerContext *c, const char *name, u32 len) {
    AstTypeRef *t = new_tref(c, TREF_NAMED);
    if (t) {
        t->name = name;
        t->name_len = len;
    }
    return t;
}

// The declaration a call names, or null (function pointers, imports).
static AstFn *call_decl(LowerContext *c, AstExpr *e, i32 *out_fn) {
    *out_fn = -1;
    AstExpr *callee = e->callee;
    if (!callee) return nullptr;
    if (AstFn *twin = lwr_part_redirect(c, e, out_fn)) return twin;
    if (AstFn *d = zirk_ast_resolved_method(callee)) {
        *out_fn = lwr_fn_of_decl(c, d);
        return *out_fn >= 0 ? d : nullptr;
    }
    if (AstExpr *q = lwr_import_name(c, callee)) callee = q;
    if (callee->kind != EXPR_IDENT) return nullptr;
    if (lwr_find_local(c, callee->name, callee->name_len) >= 0) return nullptr;
    i32 f = lwr_find_fn(c, callee->name, callee->name_len);
    *out_fn = f;
    return f >= 0 && static_cast<u32>(f) < c->ast_fn_count ? c->ast_fns[f] : nullptr;
}

i32 lwr_find_call_fn(LowerContext *c, AstExpr *call) {
    i32 f;
    return call_decl(c, call, &f) ? f : -1;
}

static i32 struct_of_type(LowerContext *c, AstTypeRef *t, bool through_ptr) {
    t = lwr_resolve_alias(c, t);
    if (t && through_ptr && t->kind == TREF_POINTER) t = lwr_resolve_alias(c, t->elem);
    if (!t || t->kind != TREF_NAMED) return -1;
    return lwr_find_struct(c, t->name, t->name_len);
}

// An enum accessor call: `E.name(v)`, `E.desc(v)`, `E.from_value(n)`, or
// `v.name()` and `v.desc()` on an enum value. It calls the enum's generated
// `<Enum>__name`, `__desc` or `__from_value` (for an imported enum, the
// stub of the one its module makes). `fn` is -1 for `desc` of an enum
// without descriptions, which has no such function: its text is empty.
struct EnumAccess {
    i32 fn;
    AstFn *decl;
    AstExpr *arg;
};

static bool enum_access(LowerContext *c, AstExpr *call, EnumAccess *out);

// An identifier naming an enum type (not shadowed by a local or global).
static i32 enum_named(LowerContext *c, AstExpr *e) {
    if (AstExpr *q = lwr_import_name(c, e)) e = q;
    if (!e || e->kind != EXPR_IDENT) return -1;
    if (lwr_find_local(c, e->name, e->name_len) >= 0 || lwr_find_global(c, e->name, e->name_len) >= 0) return -1;
    return lwr_find_enum(c, e->name, e->name_len);
}

// `L |> f` and `L |> f(args)` as the call f(L, args), built in the arena;
// null for any other right side or when memory runs out.
static AstExpr *pipe_call(LowerContext *c, AstExpr *e) {
    AstExpr *r = e->rhs;
    if (!r || !e->lhs) return nullptr;
    bool ident = r->kind == EXPR_IDENT;
    if (!ident && !(r->kind == EXPR_CALL && r->callee && r->callee->kind == EXPR_IDENT && !r->arg_names)) return nullptr;
    u32 n = ident ? 0 : r->arg_count;
    if (n + 1 > TAC_MAX_ARGS) return nullptr;
    AstExpr *call = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    AstExpr **args = static_cast<AstExpr **>(zirk_arena_alloc(c->arena, sizeof(AstExpr *) * (n + 1), 8));
    if (!call || !args) return nullptr;
    memset(call, 0, sizeof *call);
    call->kind = EXPR_CALL;
    call->loc = e->loc;
    call->callee = ident ? r : r->callee;
    args[0] = e->lhs;
    for (u32 i = 0; i < n; i++) args[i + 1] = r->args[i];
    call->args = args;
    call->arg_count = n + 1;
    return call;
}

static bool is_literal_num(AstExpr *e);

// The byte width of an integer type, 0 for any other type.
static u32 int_width(LowerContext *c, AstTypeRef *t) {
    if (!t) return 0;
    u32 k = lwr_resolve_rtype(c, t);
    return k >= RK_I8 && k <= RK_U64 ? zirk_type_size(k) : 0;
}

AstTypeRef *lwr_expr_type(LowerContext *c, AstExpr *e) {
    if (!e) return nullptr;
    c->work++;
    if (e->kind == EXPR_PIPE && !e->is_fan) {
        AstExpr *call = pipe_call(c, e);
        return call ? lwr_expr_type(c, call) : nullptr;
    }
    if (e->kind == EXPR_BUILTIN) return lwr_builtin_type(c, e);
    switch (e->kind) {
    case EXPR_INT: return lwr_prim_ref(c, TOK_I64);
    case EXPR_FLOAT: return lwr_prim_ref(c, TOK_F64);
    case EXPR_BOOL: return lwr_prim_ref(c, TOK_BOOL);
    case EXPR_STRING:
    case EXPR_INTERP: return lwr_prim_ref(c, TOK_STRING);
    case EXPR_COLOR: return lwr_prim_ref(c, TOK_COLOR);
    case EXPR_IDENT: {
        i32 l = lwr_find_local(c, e->name, e->name_len);
        if (l >= 0) return c->locals[l].type;
        if (AstTypeRef *mt = c->cur_comp ? lwr_comp_expr_type(c, e) : nullptr) return mt;
        i32 g = lwr_find_global(c, e->name, e->name_len);
        if (g >= 0) return c->globals[g].type;
        AstConst *k = lwr_find_const(c, e->name, e->name_len);
        if (k) return k->type ? k->type : (k->value && k->value != e ? lwr_expr_type(c, k->value) : nullptr);
        return nullptr;
    }
    case EXPR_BINARY:
        if ((e->op_resolution == 2 || e->op_resolution == 3) && e->op_fn) {
            if (e->op == TOK_EQ || e->op == TOK_NE || e->op == TOK_LT || e->op == TOK_GT || e->op == TOK_LE || e->op == TOK_GE)
                return lwr_prim_ref(c, TOK_BOOL);
            return e->op_fn->result;
        }
        switch (e->op) {
        case TOK_EQ: case TOK_NE: case TOK_LT: case TOK_GT: case TOK_LE: case TOK_GE: case TOK_AND_AND: case TOK_OR_OR:
            return lwr_prim_ref(c, TOK_BOOL);
        case TOK_SHL: case TOK_SHR: return lwr_expr_type(c, e->lhs);
        default: {
            if (e->lhs && (e->lhs->kind == EXPR_INT || e->lhs->kind == EXPR_FLOAT) && e->rhs && e->rhs->kind != EXPR_INT &&
                e->rhs->kind != EXPR_FLOAT)
                return lwr_expr_type(c, e->rhs);
            if (e->lhs && e->lhs->kind == EXPR_INT && e->rhs && e->rhs->kind == EXPR_FLOAT) return lwr_prim_ref(c, TOK_F64);
            AstTypeRef *lt = lwr_expr_type(c, e->lhs);
            if (!is_literal_num(e->rhs)) {
                // Two integers meet in the wider, the left on equal widths.
                AstTypeRef *rt = lwr_expr_type(c, e->rhs);
                u32 lw = int_width(c, lt), rw = int_width(c, rt);
                if (lw && rw > lw) return rt;
            }
            return lt;
        }
        }
    case EXPR_UNARY:
        if (e->op == TOK_BANG) return lwr_prim_ref(c, TOK_BOOL);
        if (e->op == TOK_MINUS && e->neg_resolution == 2 && e->neg_fn) return e->neg_fn->result;
        if (e->op == TOK_AMP) {
            AstTypeRef *p = new_tref(c, TREF_POINTER);
            if (p) p->elem = lwr_expr_type(c, e->operand);
            return p;
        }
        if (e->op == TOK_STAR) {
            AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e->operand));
            return t && t->kind == TREF_POINTER ? t->elem : nullptr;
        }
        return lwr_expr_type(c, e->operand);
    case EXPR_CALL: {
        i32 f;
        AstFn *d = call_decl(c, e, &f);
        if (d) return d->result;
        EnumAccess ea;
        if (f < 0 && enum_access(c, e, &ea)) return ea.decl->result;
        if (c->comp_count && e->callee && (e->callee->kind == EXPR_FIELD || c->cur_comp)) {
            if (AstTypeRef *ct = lwr_comp_expr_type(c, e)) return ct;
        }
        AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e->callee));
        return t && t->kind == TREF_FN ? t->result : nullptr;
    }
    case EXPR_FIELD: {
        if (AstExpr *q = lwr_import_name(c, e)) return lwr_expr_type(c, q);
        if (AstTypeRef *mt = c->comp_count ? lwr_comp_expr_type(c, e) : nullptr) return mt;
        i32 en = enum_named(c, e->base);
        if (en >= 0) return named_tref(c, c->enums[en].name, c->enums[en].name_len);
        i32 tg = lwr_tagged_named(c, e->base);
        if (tg >= 0) return named_tref(c, c->tagged[tg].name, c->tagged[tg].name_len);
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
        if (bt && bt->kind == TREF_POINTER) bt = lwr_resolve_alias(c, bt->elem);
        if (!bt) return nullptr;
        if (lwr_name_eq(e->name, e->name_len, "len", 3) &&
            (bt->kind == TREF_SLICE || bt->kind == TREF_ARRAY || (bt->kind == TREF_PRIMITIVE && bt->prim == TOK_STRING)))
            return lwr_prim_ref(c, TOK_I64);
        i32 s = struct_of_type(c, bt, false);
        i32 fi = lwr_struct_field_index(c, s, e->name, e->name_len);
        if (fi >= 0) return c->structs[s].fields[fi].type;
        i32 sw = lwr_swizzle_result(c, s, e->name, e->name_len);
        if (sw >= 0) return named_tref(c, c->structs[sw].name, c->structs[sw].name_len);
        return lwr_narrowed_field_type(c, e->base, e->name, e->name_len);
    }
    case EXPR_INDEX: {
        // The base's type, found once for the vector cases and the rest.
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
        if (AstTypeRef *vt = lwr_vec_index_type(c, e, bt)) return vt;
        if (lwr_is_slice_expr(e)) return lwr_slice_expr_type(c, e);
        if (bt && bt->kind == TREF_POINTER) {
            AstTypeRef *in = lwr_resolve_alias(c, bt->elem);
            if (in && in->kind == TREF_ARRAY) return in->elem;
            return bt->elem;
        }
        if (bt && (bt->kind == TREF_ARRAY || bt->kind == TREF_SLICE)) return bt->elem;
        if (bt && bt->kind == TREF_PRIMITIVE && bt->prim == TOK_STRING) return lwr_prim_ref(c, TOK_U8);
        return nullptr;
    }
    case EXPR_AS: return e->type;
    case EXPR_IS: return lwr_prim_ref(c, TOK_BOOL);
    case EXPR_UNWRAP: return lwr_unwrap_type(c, e);
    case EXPR_OR_RETURN:
    case EXPR_OR_BLOCK: return e->or_value_type;
    case EXPR_STRUCT_LIT: {
        const char *qn;
        u32 ql;
        if (AstTypeRef *ct = c->comp_count ? lwr_comp_expr_type(c, e) : nullptr) return ct;
        if (lwr_import_lit_name(c, e, &qn, &ql)) return named_tref(c, qn, ql);
        return named_tref(c, e->name, e->name_len);
    }
    case EXPR_IF: return lwr_expr_type(c, e->then);
    default: return nullptr;
    }
}

u32 lwr_expr_rkind(LowerContext *c, AstExpr *e) {
    if (e && e->kind == EXPR_NULL) return RK_PTR;
    ValueKind v = lwr_expr_vkind(c, e);
    return v.kind ? v.kind : (lwr_expr_type(c, e) ? RK_VOID : RK_I64);
}

ValueKind lwr_expr_vkind(LowerContext *c, AstExpr *e) {
    if (e && e->kind == EXPR_IDENT) {
        // A local's type had its kind found when the local was made.
        i32 l = lwr_find_local(c, e->name, e->name_len);
        if (l >= 0 && c->locals[l].type) {
            c->work++;
            return c->locals[l].type_vk;
        }
    }
    AstTypeRef *t = lwr_expr_type(c, e);
    if (!t) {
        ValueKind v = lwr_vkind_none();
        v.kind = RK_I64;
        return v;
    }
    return lwr_vkind_of_type(c, t);
}

// ---- temporaries

void lwr_temp_add(LowerContext *c, u32 reg, ValueKind vk) {
    if (c->temp_count + 1 > c->temp_cap) {
        u32 n = c->temp_cap ? c->temp_cap * 2 : 16;
        LowerTemp *p = static_cast<LowerTemp *>(zirk_arena_alloc(c->arena, sizeof(LowerTemp) * n, 8));
        if (!p) return;
        if (c->temps) memcpy(p, c->temps, sizeof(LowerTemp) * c->temp_count);
        c->temps = p;
        c->temp_cap = n;
    }
    c->temps[c->temp_count++] = LowerTemp{reg, vk, 0, nullptr};
}

bool lwr_temp_claim(LowerContext *c, u32 reg) {
    for (u32 i = c->temp_count; i-- > c->temp_base;)
        if (c->temps[i].reg == reg && !c->temps[i].claimed) {
            c->temps[i].claimed = 1;
            return true;
        }
    return false;
}

void lwr_temp_emit_drops(LowerContext *c, u32 base, SrcLoc at) {
    for (u32 i = c->temp_count; i-- > base;)
        if (c->temps[i].claimed) continue;
        else if (c->temps[i].fallible) lwr_emit_drop_fallible(c, c->temps[i].reg, c->temps[i].fallible, at);
        else lwr_emit_drop_value(c, c->temps[i].reg, c->temps[i].vk, at);
}

// True when lowering `e` makes a value of its own that nothing else owns.
bool lwr_is_owned_temp(LowerContext *c, AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INTERP: return true;
    case EXPR_CALL:
    case EXPR_PIPE: return lwr_vkind_managed(c, lwr_expr_vkind(c, e));
    case EXPR_BINARY:
        if ((e->op_resolution == 2 || e->op_resolution == 3) && e->op_fn) return lwr_vkind_managed(c, lwr_expr_vkind(c, e));
        return e->op == TOK_PLUS && lwr_expr_rkind(c, e) == RK_STRING;
    case EXPR_STRUCT_LIT: return true;
    case EXPR_ARRAY_LIT: return true;
    case EXPR_OR_BLOCK: return lwr_or_block_owns(c, e);
    // The old value @replace takes out of its place is the caller's alone.
    case EXPR_BUILTIN: return lwr_name_eq(e->name, e->name_len, "replace", 7);
    default: return false;
    }
}

// ---- literals and names

static u32 placeholder(LowerContext *c, SrcLoc at) { return lwr_const(c, 0, RK_I64, at); }

// An integer constant of a kind, wrapped to its width as it is made.
static u32 int_const(LowerContext *c, i64 v, u32 k, SrcLoc at) {
    switch (k) {
    case RK_I8: v = static_cast<i8>(v); break;
    case RK_I16: v = static_cast<i16>(v); break;
    case RK_I32: v = static_cast<i32>(v); break;
    case RK_U8: v = static_cast<u8>(v); break;
    case RK_U16: v = static_cast<u16>(v); break;
    case RK_U32: v = static_cast<u32>(v); break;
    case RK_BOOL: v = v != 0; break;
    default: break;
    }
    return lwr_const(c, v, k, at);
}

static u32 const_float(LowerContext *c, double d, u32 kind, SrcLoc at) {
    if (kind == RK_F32) {
        float f = static_cast<float>(d);
        u32 b;
        memcpy(&b, &f, 4);
        return lwr_const(c, b, RK_F32, at);
    }
    i64 b;
    memcpy(&b, &d, 8);
    return lwr_const(c, b, RK_F64, at);
}

static u32 string_desc(LowerContext *c, const char *bytes, u32 len, SrcLoc at) {
    u32 s = lwr_add_string(c, bytes ? bytes : "", bytes ? len : 0);
    u32 p = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_CONST_STR, p, tac_imm(s == TAC_NONE ? 0 : s), k_tac_none, 0, at);
    u32 d = lwr_alloca(c, 24, at);
    lwr_store_field(c, d, 0, 8, p, at);
    u32 n = lwr_const(c, len, RK_I64, at);
    lwr_store_field(c, d, 8, 8, n, at);
    tac_fn_set_reg_type(lwr_fn(c), d, RK_STRING);
    return d;
}

static u32 lower(LowerContext *c, AstExpr *e, u32 want);

static u32 convert(LowerContext *c, u32 reg, u32 from, u32 to, SrcLoc at) {
    if (!to || from == to) return reg;
    bool fnum = lwr_is_numeric_rtype(from) || from == RK_BOOL, tnum = lwr_is_numeric_rtype(to);
    if (fnum && tnum) {
        if (from == RK_BOOL) from = RK_U8;
        // Integer widening and narrowing, float conversions.
        return lwr_emit_cast(c, reg, from, to, at);
    }
    if (to == RK_PTR && from == RK_STRING) return lwr_load_field(c, reg, 0, 8, RK_PTR, at);
    return reg;
}

static u32 local_value(LowerContext *c, i32 l, SrcLoc at) {
    LowerLocal *L = &c->locals[l];
    u32 k = L->is_wide ? RK_PTR : (L->rtype ? L->rtype : RK_I64);
    u32 r = lwr_reg(c, L->is_wide && L->rtype == RK_STRING ? RK_STRING : k);
    lwr_emit(c, TAC_LOAD, r, tac_imm(L->tac_local), k_tac_none, 0, at);
    if (!L->is_wide) r = lwr_normalize(c, r, k, at);
    return r;
}

static u32 global_value(LowerContext *c, i32 g, SrcLoc at) {
    LowerGlobal *G = &c->globals[g];
    if (G->is_wide) {
        u32 r = lwr_reg(c, G->rtype == RK_STRING ? RK_STRING : RK_PTR);
        lwr_emit(c, TAC_GLOBAL_ADDR, r, tac_imm(G->tac_global), k_tac_none, 0, at);
        c->fn_global_addr = 1;
        return r;
    }
    u32 r = lwr_reg(c, G->rtype ? G->rtype : RK_I64);
    lwr_emit(c, TAC_LOAD_GLOBAL, r, tac_imm(G->tac_global), k_tac_none, 0, at);
    return lwr_normalize(c, r, G->rtype, at);
}

static u32 lower_ident(LowerContext *c, AstExpr *e, u32 want) {
    i32 l = lwr_find_local(c, e->name, e->name_len);
    if (l >= 0) return local_value(c, l, e->loc);
    if (c->cur_comp && c->self_local >= 0) {
        if (e->name_len == 4 && memcmp(e->name, "self", 4) == 0) return local_value(c, c->self_local, e->loc);
        ValueKind mk;
        u32 ma;
        if (lwr_comp_place_addr(c, e, &ma, &mk)) return lwr_load_value(c, ma, mk, e->loc);
    }
    i32 g = lwr_find_global(c, e->name, e->name_len);
    if (g >= 0) return global_value(c, g, e->loc);
    AstConst *k = lwr_find_const(c, e->name, e->name_len);
    if (k && k->value && (k->value->kind == EXPR_ARRAY_LIT || k->value->kind == EXPR_STRUCT_LIT)) {
        u32 r = lwr_const_use(c, e);
        if (r != TAC_NONE) return r;
    }
    if (k && k->value && c->const_depth < 64) {
        c->const_depth++;
        u32 kw = k->type ? lwr_resolve_rtype(c, k->type) : want;
        // Lowered as its declared type, so a `?T` constant's value is wrapped
        // into an optional as a variable's initial value is.
        u32 r = k->type ? lwr_lower_expr_as(c, k->value, kw, k->type) : lower(c, k->value, kw);
        c->const_depth--;
        return r;
    }
    i32 f = lwr_find_fn(c, e->name, e->name_len);
    if (f >= 0) {
        u32 r = lwr_reg(c, RK_FN);
        lwr_emit(c, TAC_FN_ADDR, r, tac_imm(lwr_fn_value_target(c, f)), k_tac_none, 0, e->loc);
        return r;
    }
    lwr_error(c, e->loc, "internal error: the name '%.*s' has no local, global, constant or function to lower to",
              static_cast<int>(e->name_len), e->name);
    return placeholder(c, e->loc);
}

// ---- places

static u32 addr_add(LowerContext *c, u32 base, u32 off, SrcLoc at) {
    if (off == 0) return base;
    u32 o = lwr_const(c, off, RK_I64, at);
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, r, tac_reg(base), tac_reg(o), 0, at);
    return r;
}

// b.f, where f is no field of b's struct but a swizzle of it: a value, no place.
static bool is_swizzle(LowerContext *c, AstExpr *e) {
    i32 s = struct_of_type(c, lwr_expr_type(c, e->base), true);
    return s >= 0 && lwr_struct_field_index(c, s, e->name, e->name_len) < 0 && lwr_swizzle_result(c, s, e->name, e->name_len) >= 0;
}

// The register of an array's constant length n for the check of index
// expression e, made before the index is lowered as the check reads it.
// Whether the index needs the check is known already (it asks of the index
// its source and the loops around it), into *needs: a length no check
// reads is not made, only its register numbered, so the registers after it
// are the same either way.
static u32 index_length(LowerContext *c, AstExpr *e, i64 n, i32 *needs) {
    *needs = lwr_index_needs_check(c, e) ? 1 : 0;
    if (*needs) return lwr_const(c, n, RK_U64, e->loc);
    return lwr_reg(c, RK_U64);
}

// The address a struct-valued base expression lives at, and its struct index.
static u32 struct_base_addr(LowerContext *c, AstExpr *base, i32 *out_s) {
    AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, base));
    if (bt && bt->kind == TREF_POINTER) {
        *out_s = struct_of_type(c, bt->elem, false);
        c->fn_field_addr = 1;
        return lower(c, base, RK_PTR);
    }
    *out_s = struct_of_type(c, bt, false);
    ValueKind vk;
    if (base->kind == EXPR_INDEX) {
        // An element of a global's array: the last pass folds its fields'
        // addresses into the loads and stores (fold_field_addresses). Other
        // arrays' elements do not turn that pass on: a local array's field
        // addresses are mostly made once ahead of its loop, and walking each
        // such function for them costs more than it saves.
        u8 had_global = c->fn_global_addr;
        c->fn_global_addr = 0;
        u32 r = lwr_place_addr(c, base, &vk);
        if (c->fn_global_addr) c->fn_field_addr = 1;
        c->fn_global_addr |= had_global;
        return r;
    }
    if (base->kind == EXPR_IDENT || (base->kind == EXPR_FIELD && !is_swizzle(c, base)) ||
        (base->kind == EXPR_UNARY && base->op == TOK_STAR))
        return lwr_place_addr(c, base, &vk);
    return lower(c, base, 0);  // a struct value: its register is its address
}

u32 lwr_place_addr(LowerContext *c, AstExpr *e, ValueKind *out_vk) {
    // A field or an element gives its own kind on the way; the expression's
    // is found for the others and for what turns out to be no place.
    bool own_kind = (e->kind == EXPR_FIELD || e->kind == EXPR_INDEX) && !c->comp_count;
    if (!own_kind) *out_vk = lwr_expr_vkind(c, e);
    u32 comp_addr;
    if (c->comp_count && lwr_comp_place_addr(c, e, &comp_addr, out_vk)) return comp_addr;
    switch (e->kind) {
    case EXPR_IDENT: {
        i32 l = lwr_find_local(c, e->name, e->name_len);
        if (l >= 0) {
            LowerLocal *L = &c->locals[l];
            u32 r = lwr_reg(c, RK_PTR);
            lwr_emit(c, L->is_wide ? TAC_LOAD : TAC_LOCAL_ADDR, r, tac_imm(L->tac_local), k_tac_none, 0, e->loc);
            return r;
        }
        i32 g = lwr_find_global(c, e->name, e->name_len);
        if (g >= 0) {
            u32 r = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_GLOBAL_ADDR, r, tac_imm(c->globals[g].tac_global), k_tac_none, 0, e->loc);
            c->fn_global_addr = 1;
            return r;
        }
        u32 k = lwr_const_use_addr(c, e);
        if (k != TAC_NONE) return k;
        break;
    }
    case EXPR_FIELD: {
        if (AstExpr *q = lwr_import_name(c, e)) return lwr_place_addr(c, q, out_vk);
        u32 nf = lwr_narrowed_field_addr(c, e->base, e->name, e->name_len, out_vk);
        if (nf != TAC_NONE) return nf;
        i32 s;
        u32 base = struct_base_addr(c, e->base, &s);
        i32 f = lwr_struct_field_index(c, s, e->name, e->name_len);
        if (f < 0) break;
        *out_vk = lwr_struct_field_vkind(c, s, f);
        return addr_add(c, base, lwr_sl_offsets(&c->structs[s])[f], e->loc);
    }
    case EXPR_INDEX: {
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
        ValueKind bv;
        u32 base, count = TAC_NONE;
        ValueKind ev;
        i32 needs = -1;  // whether the index is checked, where index_length found it
        if (bt && bt->kind == TREF_POINTER) {
            base = lower(c, e->base, RK_PTR);
            AstTypeRef *in = lwr_resolve_alias(c, bt->elem);
            if (in && in->kind == TREF_ARRAY) {
                ValueKind av = lwr_vkind_of_type(c, in);
                ev = lwr_vkind_of_type(c, in->elem);
                if (av.elem_count > 0) count = index_length(c, e, lwr_array_type_count(c, in), &needs);
            } else {
                ev = lwr_vkind_of_type(c, bt->elem);
            }
        } else if (bt && bt->kind == TREF_ARRAY) {
            if (e->base->kind == EXPR_IDENT || e->base->kind == EXPR_FIELD || e->base->kind == EXPR_INDEX)
                base = lwr_place_addr(c, e->base, &bv);
            else
                base = lower(c, e->base, 0);
            ev = lwr_vkind_of_type(c, bt->elem);
            count = index_length(c, e, lwr_array_type_count(c, bt), &needs);
        } else if (bt && bt->kind == TREF_SLICE) {
            u32 view = lower(c, e->base, 0);
            base = lwr_load_field(c, view, 0, 8, RK_PTR, e->loc);
            count = lwr_load_field(c, view, 8, 8, RK_U64, e->loc);
            ev = lwr_vkind_of_type(c, bt->elem);
        } else if (bt && bt->kind == TREF_PRIMITIVE && bt->prim == TOK_STRING) {
            u32 s = lower(c, e->base, 0);
            base = lwr_load_field(c, s, 0, 8, RK_PTR, e->loc);
            count = lwr_load_field(c, s, 8, 8, RK_U64, e->loc);
            ev = lwr_vkind_none();
            ev.kind = RK_U8;
        } else {
            break;
        }
        if (e->index && e->index->kind == EXPR_BINARY && (e->index->op == TOK_DOTDOT || e->index->op == TOK_DOTDOT_EQ)) break;
        u32 i = lower(c, e->index, RK_I64);
        i = convert(c, i, lwr_expr_rkind(c, e->index), RK_I64, e->loc);
        if (count != TAC_NONE && (needs >= 0 ? needs : lwr_index_needs_check(c, e))) lwr_check_bounds(c, i, count, e->loc);
        u32 es = lwr_vkind_size(c, ev);
        u32 sz = lwr_const(c, es, RK_I64, e->loc);
        u32 off = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_MUL, off, tac_reg(i), tac_reg(sz), 0, e->loc);
        u32 r = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, r, tac_reg(base), tac_reg(off), 0, e->loc);
        *out_vk = ev;
        return r;
    }
    case EXPR_UNARY:
        if (e->op == TOK_STAR) return lower(c, e->operand, RK_PTR);
        break;
    case EXPR_UNWRAP: {
        u32 a = lwr_unwrap_place_addr(c, e, out_vk);
        if (a != TAC_NONE) return a;
        break;
    }
    default: break;
    }
    if (own_kind) *out_vk = lwr_expr_vkind(c, e);
    lwr_error(c, e->loc, "internal error: this expression is no place that lowering can take the address of");
    return placeholder(c, e->loc);
}

// True when `e` names storage whose address lwr_place_addr takes.
static bool is_place(LowerContext *c, AstExpr *e) {
    switch (e->kind) {
    case EXPR_IDENT:
    case EXPR_UNWRAP: return true;
    case EXPR_FIELD: return !is_swizzle(c, e);
    case EXPR_INDEX: return !(e->index && e->index->kind == EXPR_BINARY && (e->index->op == TOK_DOTDOT || e->index->op == TOK_DOTDOT_EQ));
    case EXPR_UNARY: return e->op == TOK_STAR;
    default: return false;
    }
}

// The receiver of a method taking `*self`: a place's address, or, for a
// value that is no place (a call's or an operator's result, a literal), the
// address of a slot of its own holding it. A managed value in that slot is
// the statement's to drop: an owned temporary hands its drop over, any other
// value is copied so that the method cannot change what it was read from.
static u32 receiver_addr(LowerContext *c, AstExpr *r) {
    ValueKind vk;
    if (is_place(c, r)) return lwr_place_addr(c, r, &vk);
    vk = lwr_expr_vkind(c, r);
    bool by_addr = lwr_vkind_by_address(vk);
    u32 v = lower(c, r, by_addr ? 0 : vk.kind);
    u32 size = lwr_vkind_size(c, vk);
    u32 slot = lwr_alloca(c, size ? size : 8, r->loc);
    if (by_addr) lwr_copy_bytes(c, slot, v, size, r->loc);
    else lwr_store_value(c, slot, v, vk, r->loc);
    if (lwr_vkind_managed(c, vk)) {
        if (!lwr_temp_claim(c, v)) lwr_emit_copy_in_place(c, slot, vk, r->loc);
        lwr_temp_add(c, slot, vk);
    }
    return slot;
}

// ---- operators

static u32 binary_tac_op(u32 tok) {
    switch (tok) {
    case TOK_PLUS: return TAC_ADD;
    case TOK_MINUS: return TAC_SUB;
    case TOK_STAR: return TAC_MUL;
    case TOK_SLASH: return TAC_DIV;
    case TOK_PERCENT: return TAC_MOD;
    case TOK_AMP: return TAC_AND;
    case TOK_PIPE: return TAC_OR;
    case TOK_CARET: return TAC_XOR;
    case TOK_SHL: return TAC_SHL;
    case TOK_SHR: return TAC_SHR;
    case TOK_EQ: return TAC_CMP_EQ;
    case TOK_NE: return TAC_CMP_NE;
    case TOK_LT: return TAC_CMP_LT;
    case TOK_LE: return TAC_CMP_LE;
    case TOK_GT: return TAC_CMP_GT;
    case TOK_GE: return TAC_CMP_GE;
    default: return TAC_NONE;
    }
}

static bool is_literal_num(AstExpr *e) {
    return e && (e->kind == EXPR_INT || e->kind == EXPR_FLOAT ||
                 (e->kind == EXPR_UNARY && e->op == TOK_MINUS && e->operand && (e->operand->kind == EXPR_INT || e->operand->kind == EXPR_FLOAT)));
}

// The register kinds of a binary operation's operands, each found once when
// first asked: lowering an operand leaves its kind as it was, and a query
// walks the operand's whole subtree.
struct OperandKinds {
    AstExpr *e;
    u32 l, r;
    bool have_l, have_r;
};

static u32 lhs_kind(LowerContext *c, OperandKinds *ok) {
    if (!ok->have_l) ok->l = lwr_expr_rkind(c, ok->e->lhs), ok->have_l = true;
    return ok->l;
}

static u32 rhs_kind(LowerContext *c, OperandKinds *ok) {
    if (!ok->have_r) ok->r = lwr_expr_rkind(c, ok->e->rhs), ok->have_r = true;
    return ok->r;
}

// The kind both operands of a binary operation are brought to.
static u32 operand_kind(LowerContext *c, OperandKinds *ok, u32 want) {
    AstExpr *l = ok->e->lhs, *r = ok->e->rhs;
    bool ll = is_literal_num(l), rl = is_literal_num(r);
    if (ll && rl) {
        bool fl = l->kind == EXPR_FLOAT || r->kind == EXPR_FLOAT;
        if (want && lwr_is_numeric_rtype(want) && (!fl || lwr_is_float_rtype(want))) return want;
        return fl ? RK_F64 : RK_I64;
    }
    if (ll) return rhs_kind(c, ok);
    u32 k = lhs_kind(c, ok);
    if (!rl && k >= RK_I8 && k <= RK_U64) {
        // Integers of two widths compute (and compare) in the wider.
        u32 rk = rhs_kind(c, ok);
        if (rk >= RK_I8 && rk <= RK_U64 && zirk_type_size(rk) > zirk_type_size(k)) return rk;
    }
    if (k == RK_PTR && r && r->kind != EXPR_NULL && !rl) {
        u32 rk = rhs_kind(c, ok);
        if (rk != RK_PTR && lwr_is_numeric_rtype(rk)) return k;
    }
    return k;
}

static u32 lower_op_call(LowerContext *c, AstFn *d, AstExpr *first, AstExpr *second, SrcLoc at);

static u32 lower_logical(LowerContext *c, AstExpr *e) { return lwr_lower_logical(c, e); }

// a < b (and <=, >, >=) on strings: byte-wise, as unsigned bytes, over
// the shorter length; a proper prefix orders first. The loop leaves the
// difference of the first unequal bytes, or of the lengths, in a slot that
// is then compared with 0.
static u32 string_order(LowerContext *c, u32 op, u32 a, u32 b, SrcLoc at) {
    u32 pa = lwr_load_field(c, a, 0, 8, RK_PTR, at), la = lwr_load_field(c, a, 8, 8, RK_I64, at);
    u32 pb = lwr_load_field(c, b, 0, 8, RK_PTR, at), lb = lwr_load_field(c, b, 8, 8, RK_I64, at);
    TacFn *f = lwr_fn(c);
    u32 diff = tac_fn_add_local(f), at_i = tac_fn_add_local(f), n = tac_fn_add_local(f);
    tac_fn_set_local_type(f, diff, RK_I64);
    tac_fn_set_local_type(f, at_i, RK_I64);
    tac_fn_set_local_type(f, n, RK_I64);
    u32 zero = lwr_const(c, 0, RK_I64, at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(at_i), tac_reg(zero), 0, at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(n), tac_reg(la), 0, at);
    u32 shorter = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_LT, shorter, tac_reg(lb), tac_reg(la), 0, at);
    u32 take_b = lwr_new_block(c), head = lwr_new_block(c), body = lwr_new_block(c), differ = lwr_new_block(c);
    u32 step = lwr_new_block(c), tail = lwr_new_block(c), done = lwr_new_block(c);
    lwr_branch(c, shorter, take_b, head, at);
    lwr_set_block(c, take_b);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(n), tac_reg(lb), 0, at);
    lwr_jump(c, head, at);
    lwr_set_block(c, head);
    u32 i = lwr_reg(c, RK_I64), m = lwr_reg(c, RK_I64), more = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_LOAD, i, tac_imm(at_i), k_tac_none, 0, at);
    lwr_emit(c, TAC_LOAD, m, tac_imm(n), k_tac_none, 0, at);
    lwr_emit(c, TAC_CMP_LT, more, tac_reg(i), tac_reg(m), 0, at);
    lwr_branch(c, more, body, tail, at);
    lwr_set_block(c, body);
    u32 xa = lwr_reg(c, RK_PTR), xb = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, xa, tac_reg(pa), tac_reg(i), 0, at);
    lwr_emit(c, TAC_ADD, xb, tac_reg(pb), tac_reg(i), 0, at);
    u32 ca = lwr_emit_cast(c, lwr_load_field(c, xa, 0, 1, RK_U8, at), RK_U8, RK_I64, at);
    u32 cb = lwr_emit_cast(c, lwr_load_field(c, xb, 0, 1, RK_U8, at), RK_U8, RK_I64, at);
    u32 d = lwr_reg(c, RK_I64), ne = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_SUB, d, tac_reg(ca), tac_reg(cb), 0, at);
    lwr_emit(c, TAC_CMP_NE, ne, tac_reg(d), tac_reg(zero), 0, at);
    lwr_branch(c, ne, differ, step, at);
    lwr_set_block(c, differ);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(diff), tac_reg(d), 0, at);
    lwr_jump(c, done, at);
    lwr_set_block(c, step);
    u32 one = lwr_const(c, 1, RK_I64, at), i1 = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_ADD, i1, tac_reg(i), tac_reg(one), 0, at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(at_i), tac_reg(i1), 0, at);
    lwr_jump(c, head, at);
    lwr_set_block(c, tail);
    u32 dl = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_SUB, dl, tac_reg(la), tac_reg(lb), 0, at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(diff), tac_reg(dl), 0, at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
    u32 got = lwr_reg(c, RK_I64), r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_LOAD, got, tac_imm(diff), k_tac_none, 0, at);
    lwr_emit(c, op, r, tac_reg(got), tac_reg(zero), 0, at);
    return r;
}

// A string over the bytes of the view in register `view`, owning nothing.
static u32 borrowed_string(LowerContext *c, u32 view, SrcLoc at) {
    u32 d = lwr_alloca(c, 24, at);
    tac_fn_set_reg_type(lwr_fn(c), d, RK_STRING);
    lwr_copy_bytes(c, d, view, 16, at);
    lwr_store_field(c, d, 16, 8, lwr_const(c, 0, RK_I64, at), at);
    return d;
}

// A string operand; a byte view becomes a string over its bytes.
static u32 string_operand(LowerContext *c, AstExpr *e) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    u32 v = lower(c, e, RK_STRING);
    return t && t->kind == TREF_SLICE ? borrowed_string(c, v, e->loc) : v;
}

static u32 lower_binary(LowerContext *c, AstExpr *e, u32 want) {
    if (e->op == TOK_AND_AND || e->op == TOK_OR_OR) return lower_logical(c, e);
    u32 nc;
    if (lwr_lower_null_compare(c, e, &nc)) return nc;
    if ((e->op_resolution == 2 || e->op_resolution == 3) && e->op_fn) {
        bool swap = e->op_resolution == 3;
        u32 r = lower_op_call(c, e->op_fn, swap ? e->rhs : e->lhs, swap ? e->lhs : e->rhs, e->loc);
        if (e->op == TOK_NE) {
            // Inequality is the negation of the op_eq overload.
            u32 z = lwr_const(c, 0, RK_BOOL, e->loc), n = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_CMP_EQ, n, tac_reg(r), tac_reg(z), 0, e->loc);
            return n;
        }
        return r;
    }
    u32 op = binary_tac_op(e->op);
    if (op == TAC_NONE) {
        const char *t = zirk_token_text(e->op);
        lwr_error(c, e->loc, "internal error: operator '%s' is not lowered yet", t ? t : "?");
        return placeholder(c, e->loc);
    }
    bool cmp = op >= TAC_CMP_EQ && op <= TAC_CMP_GE;
    OperandKinds ok{e, 0, 0, false, false};
    u32 k = operand_kind(c, &ok, cmp ? 0 : want);
    if (op == TAC_SHL || op == TAC_SHR) {
        k = is_literal_num(e->lhs) && want ? want : lhs_kind(c, &ok);
        if (is_literal_num(e->lhs) && !lwr_is_numeric_rtype(k)) k = RK_I64;
    }
    if (k == RK_SLICE && rhs_kind(c, &ok) == RK_STRING) k = RK_STRING;  // a view joined with a string
    if (k == RK_STRING) {
        u32 a = string_operand(c, e->lhs), b = string_operand(c, e->rhs);
        if (op == TAC_ADD) {
            u32 r = lwr_reg(c, RK_STRING);
            lwr_emit(c, TAC_STRING_CONCAT, r, tac_reg(a), tac_reg(b), 0, e->loc);
            ValueKind sv = lwr_vkind_none();
            sv.kind = RK_STRING;
            lwr_temp_add(c, r, sv);
            return r;
        }
        if (op == TAC_CMP_EQ || op == TAC_CMP_NE) {
            u32 r = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_STRING_EQ, r, tac_reg(a), tac_reg(b), 0, e->loc);
            if (op == TAC_CMP_NE) {
                u32 z = lwr_const(c, 0, RK_BOOL, e->loc);
                u32 n = lwr_reg(c, RK_BOOL);
                lwr_emit(c, TAC_CMP_EQ, n, tac_reg(r), tac_reg(z), 0, e->loc);
                r = n;
            }
            return r;
        }
        if (op == TAC_CMP_LT || op == TAC_CMP_LE || op == TAC_CMP_GT || op == TAC_CMP_GE) return string_order(c, op, a, b, e->loc);
        lwr_error(c, e->loc, "internal error: this string operator is not lowered yet");
        return placeholder(c, e->loc);
    }
    if (!(lwr_is_numeric_rtype(k) || k == RK_BOOL || k == RK_PTR || k == RK_FN || k == RK_COLOR || k == RK_I64)) {
        lwr_error(c, e->loc, "internal error: operands of this kind are not lowered yet");
        return placeholder(c, e->loc);
    }
    u32 a = convert(c, lower(c, e->lhs, k), lhs_kind(c, &ok), is_literal_num(e->lhs) ? 0 : k, e->loc);
    u32 rk = (op == TAC_SHL || op == TAC_SHR) ? (is_literal_num(e->rhs) ? RK_I64 : rhs_kind(c, &ok)) : k;
    if (k == RK_PTR && (op == TAC_ADD || op == TAC_SUB)) rk = RK_I64;
    u32 b = lower(c, e->rhs, rk);
    if (!is_literal_num(e->rhs)) b = convert(c, b, rhs_kind(c, &ok), rk, e->loc);
    if (k == RK_PTR && (op == TAC_ADD || op == TAC_SUB) && rhs_kind(c, &ok) != RK_PTR) {
        // Pointer arithmetic counts in elements.
        AstTypeRef *pt = lwr_resolve_alias(c, lwr_expr_type(c, e->lhs));
        u32 es = pt && pt->kind == TREF_POINTER ? lwr_vkind_size(c, lwr_vkind_of_type(c, pt->elem)) : 1;
        if (es > 1) {
            u32 s = lwr_const(c, es, RK_I64, e->loc);
            u32 m = lwr_reg(c, RK_I64);
            lwr_emit(c, TAC_MUL, m, tac_reg(b), tac_reg(s), 0, e->loc);
            b = m;
        }
    }
    if ((op == TAC_DIV || op == TAC_MOD) && !lwr_is_float_rtype(k)) {
        AstExpr *dv = e->rhs;
        bool lit = dv && dv->kind == EXPR_INT;
        if (lit && lwr_constant_time(c) && dv->int_value > 0 && (dv->int_value & (dv->int_value - 1)) == 0)
            return lwr_div_pow2(c, op, a, k, static_cast<u64>(dv->int_value), e->loc);
        if (!(lit && dv->int_value != 0)) lwr_check_divisor(c, b, e->loc);
    }
    if (cmp) lwr_assert_cmp_record(c, e, a, b);
    u32 r = lwr_reg(c, cmp ? RK_BOOL : k);
    lwr_emit(c, op, r, tac_reg(a), tac_reg(b), 0, e->loc);
    if (!cmp) r = lwr_normalize(c, r, k, e->loc);
    return r;
}

static u32 lower_unary(LowerContext *c, AstExpr *e, u32 want) {
    switch (e->op) {
    case TOK_MINUS: {
        if (e->operand && e->operand->kind == EXPR_INT) {
            u32 k = want && lwr_is_numeric_rtype(want) ? want : RK_I64;
            if (lwr_is_float_rtype(k)) return const_float(c, -static_cast<double>(e->operand->int_value), k, e->loc);
            return int_const(c, static_cast<i64>(0ull - static_cast<u64>(e->operand->int_value)), k, e->loc);
        }
        if (e->operand && e->operand->kind == EXPR_FLOAT)
            return const_float(c, -e->operand->float_value, want == RK_F32 ? RK_F32 : RK_F64, e->loc);
        if (e->neg_resolution == 2 && e->neg_fn) return lower_op_call(c, e->neg_fn, e->operand, nullptr, e->loc);
        u32 k = lwr_expr_rkind(c, e->operand);
        u32 v = lower(c, e->operand, k);
        if (lwr_is_float_rtype(k)) {
            u32 m = lwr_const(c, k == RK_F32 ? 0x80000000ll : static_cast<i64>(0x8000000000000000ull), RK_I64, e->loc);
            u32 r = lwr_reg(c, k);
            lwr_emit(c, TAC_XOR, r, tac_reg(v), tac_reg(m), 0, e->loc);
            return r;
        }
        u32 z = lwr_const(c, 0, k, e->loc);
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_SUB, r, tac_reg(z), tac_reg(v), 0, e->loc);
        return lwr_normalize(c, r, k, e->loc);
    }
    case TOK_BANG: {
        u32 v = lwr_lower_cond(c, e->operand);
        u32 z = lwr_const(c, 0, RK_BOOL, e->loc);
        u32 r = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, r, tac_reg(v), tac_reg(z), 0, e->loc);
        return r;
    }
    case TOK_TILDE: {
        u32 k = is_literal_num(e->operand) && want ? want : lwr_expr_rkind(c, e->operand);
        u32 v = lower(c, e->operand, k);
        u32 m = lwr_const(c, -1, RK_I64, e->loc);
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_XOR, r, tac_reg(v), tac_reg(m), 0, e->loc);
        return lwr_normalize(c, r, k, e->loc);
    }
    case TOK_AMP: {
        ValueKind vk;
        return lwr_place_addr(c, e->operand, &vk);
    }
    case TOK_STAR: {
        u32 p = lower(c, e->operand, RK_PTR);
        ValueKind vk = lwr_expr_vkind(c, e);
        return lwr_load_value(c, p, vk, e->loc);
    }
    case TOK_LBRACKET:
    case TOK_QUESTION:
        // The checker gives prefix `[]` and `?` on a value the operand's own
        // type: the value is the operand's.
        return lower(c, e->operand, want);
    default:
        {
            const char *t = zirk_token_text(e->op);
            lwr_error(c, e->loc, "internal error: unary operator '%s' is not lowered yet", t ? t : "?");
        }
        return placeholder(c, e->loc);
    }
}

static u32 view_of(LowerContext *c, AstExpr *e, AstTypeRef *from);

static bool is_string_type(const AstTypeRef *t) { return t && t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING; }

// A narrow local or global of kind k read for a cast to 64 bits: the cast
// extends from k's own width whatever the bits above it hold, so the value
// is not wrapped first. TAC_NONE for any other expression.
static u32 narrow_name_unwrapped(LowerContext *c, AstExpr *e, u32 k) {
    if (e->kind != EXPR_IDENT || lwr_is_volatile_read(e)) return TAC_NONE;
    i32 l = lwr_find_local(c, e->name, e->name_len);
    if (l >= 0) {
        const LowerLocal *L = &c->locals[l];
        if (L->is_wide || L->rtype != k) return TAC_NONE;
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_LOAD, r, tac_imm(L->tac_local), k_tac_none, 0, e->loc);
        return r;
    }
    if (c->cur_comp && c->self_local >= 0) return TAC_NONE;
    i32 g = lwr_find_global(c, e->name, e->name_len);
    if (g < 0 || c->globals[g].is_wide || c->globals[g].rtype != k) return TAC_NONE;
    u32 r = lwr_reg(c, k);
    lwr_emit(c, TAC_LOAD_GLOBAL, r, tac_imm(c->globals[g].tac_global), k_tac_none, 0, e->loc);
    return r;
}

// An optional number cast to an optional of another number: a new optional
// with the same tag whose value is converted as the value alone would be
// (a null one's value word converts too, and is never read). TAC_NONE for
// other optionals, whose value keeps its bits.
__attribute__((noinline)) static u32 optional_number_as(LowerContext *c, AstExpr *e, AstTypeRef *ft, AstTypeRef *tt) {
    ValueKind fv = lwr_vkind_payload(lwr_vkind_of_type(c, ft));
    ValueKind tv = lwr_vkind_payload(lwr_vkind_of_type(c, tt));
    bool fnum = lwr_is_numeric_rtype(fv.kind) || fv.kind == RK_BOOL;
    if (!fnum || !lwr_is_numeric_rtype(tv.kind) || fv.kind == tv.kind) return TAC_NONE;
    u32 size = lwr_vkind_size(c, lwr_vkind_of_type(c, tt));
    u32 src = lower(c, e->expr, 0);
    u32 slot = lwr_alloca(c, size ? size : 16, e->loc);
    lwr_zero_bytes(c, slot, size ? size : 16, e->loc);
    lwr_store_field(c, slot, 0, 8, lwr_load_field(c, src, 0, 8, RK_I64, e->loc), e->loc);
    u32 v = lwr_load_value(c, lwr_emit_ptr_add(c, src, 8, e->loc), fv, e->loc);
    v = lwr_normalize(c, convert(c, v, fv.kind, tv.kind, e->loc), tv.kind, e->loc);
    lwr_store_value(c, lwr_emit_ptr_add(c, slot, 8, e->loc), v, tv, e->loc);
    tac_fn_set_reg_type(lwr_fn(c), slot, RK_OPTIONAL);
    return slot;
}

// A struct, tagged union or array: a value held in memory whose storage a
// cast reads as another value.
static bool held_value_type(LowerContext *c, AstTypeRef *t) {
    if (!t) return false;
    if (t->kind == TREF_ARRAY) return true;
    return t->kind == TREF_NAMED &&
           (lwr_find_struct(c, t->name, t->name_len) >= 0 || lwr_find_tagged_type(c, t->name, t->name_len) >= 0);
}

// A cast reads the target from the operand's storage (a value held in
// memory, an optional's payload): a target larger than that storage would
// read past it. Reported; true then. An address is left alone: what it names
// may be the first record of a larger one, whose size the type does not say.
__attribute__((noinline)) static bool cast_reads_past(LowerContext *c, AstExpr *e, AstTypeRef *tt, AstTypeRef *ft) {
    AstTypeRef *to = tt, *from = ft;
    if (to->kind == TREF_OPTIONAL) {
        to = lwr_resolve_alias(c, to->elem);
        if (from->kind == TREF_OPTIONAL) from = lwr_resolve_alias(c, from->elem);
    }
    if (from && from->kind == TREF_OPTIONAL) {
        AstTypeRef *el = lwr_resolve_alias(c, from->elem);
        if (el && el->kind == TREF_POINTER) return false;
    }
    if (from && from->kind == TREF_POINTER) return false;
    bool view = to && (to->kind == TREF_SLICE || is_string_type(to));
    if (!to || !(view || held_value_type(c, to)) || !held_value_type(c, from)) return false;
    if (view && ft->kind == TREF_ARRAY) return false;  // a view of the array's elements
    u32 ts, fs, al;
    if (!lwr_type_layout(c, to, &ts, &al) || !lwr_type_layout(c, from, &fs, &al) || ts <= fs) return false;
    const char *sn = zirk_type_ref_source(c->arena, lwr_expr_type(c, e->expr));
    const char *tn = zirk_type_ref_source(c->arena, e->type);
    const char *rn = zirk_type_ref_source(c->arena, to);
    const char *fn = zirk_type_ref_source(c->arena, from);
    lwr_error(c, e->loc,
              "cannot cast '%s' as '%s': the cast reads the %u bytes of a '%s' from the storage of a '%s', which "
              "holds %u; cast to a type of at most that size",
              sn ? sn : "?", tn ? tn : "?", ts, rn ? rn : "?", fn ? fn : "?", fs);
    return true;
}

// Conversions between views, strings, arrays and optionals; TAC_NONE when
// `e` is none of them.
static u32 lower_as_view(LowerContext *c, AstExpr *e) {
    AstTypeRef *tt = lwr_resolve_alias(c, e->type);
    AstTypeRef *ft = lwr_resolve_alias(c, lwr_expr_type(c, e->expr));
    if (!tt || !ft) return TAC_NONE;
    if ((tt->kind == TREF_NAMED || tt->kind == TREF_ARRAY || tt->kind == TREF_OPTIONAL || tt->kind == TREF_SLICE ||
         is_string_type(tt)) &&
        cast_reads_past(c, e, tt, ft))
        return placeholder(c, e->loc);
    if (tt->kind == TREF_SLICE && (ft->kind == TREF_ARRAY || is_string_type(ft))) return view_of(c, e->expr, ft);
    if (tt->kind == TREF_SLICE && ft->kind == TREF_SLICE) return lower(c, e->expr, 0);  // the same view
    if (is_string_type(tt) && ft->kind == TREF_SLICE) return borrowed_string(c, lower(c, e->expr, 0), e->loc);
    if (tt->kind == TREF_POINTER && (is_string_type(ft) || ft->kind == TREF_SLICE))  // the first byte's address
        return lwr_load_field(c, lower(c, e->expr, 0), 0, 8, RK_PTR, e->loc);
    if (tt->kind == TREF_OPTIONAL && ft->kind != TREF_OPTIONAL) {
        u32 to = lwr_resolve_rtype(c, e->type);
        ValueKind tv = lwr_vkind_of_type(c, e->type);
        return lwr_lower_expr_as(c, e->expr, tv.kind ? tv.kind : to, e->type);
    }
    if (tt->kind == TREF_OPTIONAL && ft->kind == TREF_OPTIONAL) return optional_number_as(c, e, ft, tt);
    return TAC_NONE;
}

// The casts that take the operand's word as the target's: an integer or an
// address is the address of the value held there, an array gives its first
// element's address, a bool is the address 0 or 1, a color is its 32-bit
// word, and an address or a function is true when it is not null.
// TAC_NONE for any other pair. Kept out of line: the common casts never
// reach it.
__attribute__((noinline)) static u32 lower_as_word(LowerContext *c, u32 v, u32 from, u32 to, SrcLoc at) {
    auto held = [](u32 k) { return k == RK_STRUCT || k == RK_SLICE || k == RK_STRING || k == RK_ARRAY; };
    bool int_from = lwr_is_numeric_rtype(from) && !lwr_is_float_rtype(from);
    if (held(to) && (int_from || from == RK_PTR || held(from))) {
        // A narrow integer is widened by its kind, as it is for a pointer.
        if (lwr_is_narrow_int(from)) return convert(c, v, from, lwr_is_unsigned_rtype(from) ? RK_U64 : RK_I64, at);
        return v;
    }
    if (from == RK_ARRAY && to == RK_PTR) return v;
    bool addr_from = from == RK_PTR || from == RK_FN;
    if (from == RK_BOOL && (to == RK_PTR || to == RK_FN)) return convert(c, v, RK_BOOL, RK_U64, at);
    if (addr_from && to == RK_COLOR) return convert(c, v, RK_U64, RK_U32, at);
    if (from == RK_COLOR && (to == RK_PTR || to == RK_FN)) return convert(c, v, RK_U32, RK_U64, at);
    if ((addr_from || from == RK_COLOR) && to == RK_BOOL) {
        if (from == RK_COLOR) v = convert(c, v, RK_U32, RK_U64, at);
        u32 z = lwr_const(c, 0, RK_I64, at);
        u32 r = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_NE, r, tac_reg(v), tac_reg(z), 0, at);
        return r;
    }
    return TAC_NONE;
}

static u32 lower_as(LowerContext *c, AstExpr *e) {
    u32 vr = lower_as_view(c, e);
    if (vr != TAC_NONE) return vr;
    u32 to = lwr_resolve_rtype(c, e->type);
    ValueKind tv = lwr_vkind_of_type(c, e->type);
    if (tv.kind && tv.kind != to) to = tv.kind;
    u32 from = is_literal_num(e->expr) ? to : lwr_expr_rkind(c, e->expr);
    u32 v = TAC_NONE;
    if (lwr_is_narrow_int(from) && (to == RK_I64 || to == RK_U64)) v = narrow_name_unwrapped(c, e->expr, from);
    if (v == TAC_NONE) v = lower(c, e->expr, from);
    if (from == to) return lwr_normalize(c, v, to, e->loc);
    // A color is its 32-bit RGBA word.
    if (from == RK_COLOR && lwr_is_numeric_rtype(to)) return lwr_normalize(c, convert(c, v, RK_U32, to, e->loc), to, e->loc);
    if (to == RK_COLOR && (lwr_is_numeric_rtype(from) || from == RK_BOOL)) return convert(c, v, from, RK_U32, e->loc);
    if (lwr_is_float_rtype(from) && lwr_is_numeric_rtype(to) && !lwr_is_float_rtype(to))
        return lwr_normalize(c, convert(c, v, from, to, e->loc), to, e->loc);  // the cast does not narrow
    if ((lwr_is_numeric_rtype(from) || from == RK_BOOL) && lwr_is_numeric_rtype(to)) return convert(c, v, from, to, e->loc);
    if ((from == RK_PTR || from == RK_FN) && lwr_is_numeric_rtype(to)) return lwr_normalize(c, v, to, e->loc);
    if (lwr_is_numeric_rtype(from) && (to == RK_PTR || to == RK_FN)) return v;
    if (from == RK_PTR && to == RK_PTR) return v;
    if (to == RK_BOOL && lwr_is_numeric_rtype(from)) {
        u32 z = lwr_const(c, 0, from, e->loc);
        u32 r = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_NE, r, tac_reg(v), tac_reg(z), 0, e->loc);
        return r;
    }
    vr = lower_as_word(c, v, from, to, e->loc);
    if (vr != TAC_NONE) return vr;
    lwr_error(c, e->loc, "internal error: this conversion with 'as' is not lowered yet");
    return placeholder(c, e->loc);
}

// A swizzle b.xzy of struct s: a new struct sw whose fields, in order, are
// copies of the fields of b the letters name.
static u32 lower_swizzle(LowerContext *c, AstExpr *e, i32 s, i32 sw) {
    i32 bs;
    u32 base = struct_base_addr(c, e->base, &bs);
    StructLayout *S = &c->structs[s], *R = &c->structs[sw];
    u32 r = lwr_alloca(c, R->size ? R->size : 8, e->loc);
    tac_fn_set_reg_type(lwr_fn(c), r, RK_STRUCT);
    for (u32 k = 0; k < e->name_len && k < R->field_count; k++) {
        i32 f = lwr_swizzle_source(S, e->name[k]);
        ValueKind fv = lwr_struct_field_vkind(c, s, f);
        u32 v = lwr_load_value(c, addr_add(c, base, lwr_sl_offsets(S)[f], e->loc), fv, e->loc);
        lwr_store_value(c, addr_add(c, r, lwr_sl_offsets(R)[k], e->loc), v, lwr_struct_field_vkind(c, sw, static_cast<i32>(k)), e->loc);
    }
    return r;
}

static u32 lower_field(LowerContext *c, AstExpr *e) {
    if (AstExpr *q = lwr_import_name(c, e)) return lower(c, q, 0);
    i32 tg = lwr_tagged_named(c, e->base);
    if (tg >= 0) return lwr_lower_payloadless_variant(c, tg, e);
    if (e->base && e->base->kind == EXPR_STRING && e->base->source == AST_STRING_LITERAL && lwr_name_eq(e->name, e->name_len, "len", 3))
        return lwr_const(c, e->base->len, RK_I64, e->loc);  // a literal's length is known
    i32 en = enum_named(c, e->base);
    if (en >= 0) {
        EnumLayout *E = &c->enums[en];
        for (u32 i = 0; i < E->variant_count; i++)
            if (lwr_name_eq(E->variants[i].name, E->variants[i].name_len, e->name, e->name_len))
                return lwr_const(c, E->variants[i].value, E->backing, e->loc);
        lwr_error(c, e->loc, "internal error: enum '%.*s' has no variant '%.*s'", static_cast<int>(E->name_len), E->name,
                  static_cast<int>(e->name_len), e->name);
        return placeholder(c, e->loc);
    }
    AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
    AstTypeRef *inner = bt && bt->kind == TREF_POINTER ? lwr_resolve_alias(c, bt->elem) : bt;
    if (inner && lwr_name_eq(e->name, e->name_len, "len", 3)) {
        if (inner->kind == TREF_ARRAY) return lwr_const(c, lwr_array_type_count(c, inner), RK_I64, e->loc);
        if (inner->kind == TREF_SLICE || (inner->kind == TREF_PRIMITIVE && inner->prim == TOK_STRING)) {
            u32 v = lower(c, e->base, 0);
            return lwr_load_field(c, v, 8, 8, RK_I64, e->loc);
        }
    }
    i32 s = struct_of_type(c, inner, false);
    i32 sw = lwr_struct_field_index(c, s, e->name, e->name_len) < 0 ? lwr_swizzle_result(c, s, e->name, e->name_len) : -1;
    if (sw >= 0) return lower_swizzle(c, e, s, sw);
    ValueKind vk;
    u32 addr = lwr_place_addr(c, e, &vk);
    return lwr_load_value(c, addr, vk, e->loc);
}

// The plain struct a struct literal builds, -1 for a tagged union, a
// component or an unknown name.
static i32 lit_struct(LowerContext *c, AstExpr *e) {
    const char *qn;
    u32 ql;
    return lwr_import_lit_name(c, e, &qn, &ql) ? lwr_find_struct(c, qn, ql) : lwr_find_struct(c, e->name, e->name_len);
}

// Fills the fields of struct literal `e` of struct `s` into the zeroed
// storage at `addr`. A field given by a literal of its own struct is built
// straight into the field, so a literal nests without a copy per level.
// `root` is the outermost literal: a field given by a local moves the
// local's value when the literal is a declaration's initial value.
static void struct_lit_into(LowerContext *c, AstExpr *e, i32 s, u32 addr, AstExpr *root) {
    StructLayout *L = &c->structs[s];
    for (u32 i = 0; i < e->field_count; i++) {
        AstLitField *lf = &e->fields[i];
        if (!lf->value) continue;
        i32 f = lwr_struct_field_index(c, s, lf->name, lf->name_len);
        if (f < 0) {
            lwr_error(c, e->loc, "internal error: struct '%.*s' has no field '%.*s'", static_cast<int>(L->name_len), L->name,
                      static_cast<int>(lf->name_len), lf->name);
            continue;
        }
        ValueKind fv = lwr_struct_field_vkind(c, s, f);
        u32 fa = addr_add(c, addr, lwr_sl_offsets(L)[f], e->loc);
        if (lf->value->kind == EXPR_STRUCT_LIT && fv.kind == RK_STRUCT && lit_struct(c, lf->value) == fv.struct_index &&
            fv.struct_index >= 0) {
            struct_lit_into(c, lf->value, fv.struct_index, fa, root);
            continue;
        }
        if (lwr_optional_into(c, lf->value, L->fields[f].type, fa)) continue;
        bool owned = lwr_is_owned_temp(c, lf->value);
        bool moved = lwr_local_moves_as(c, lf->value, fv) && lwr_try_move_local(c, root, lf->value);
        u32 v = lwr_lower_expr_as(c, lf->value, fv.kind, L->fields[f].type);
        lwr_store_value(c, fa, v, fv, e->loc);
        if (lwr_vkind_managed(c, fv)) {
            if (moved || (owned && lwr_temp_claim(c, v))) continue;
            lwr_emit_copy_in_place(c, fa, fv, e->loc);
        }
    }
    // Fields given by default values the checker folded.
    for (u32 f = 0; f < L->field_count; f++) {
        bool given = false;
        for (u32 i = 0; i < e->field_count && !given; i++)
            if (e->fields[i].value && lwr_name_eq(e->fields[i].name, e->fields[i].name_len, L->fields[f].name, L->fields[f].name_len)) given = true;
        if (given) continue;
        const AstStruct *sd = static_cast<const AstStruct *>(L->decl);
        if (L->is_union || !sd || f >= sd->field_count) continue;
        AstExpr *dv = sd->fields[f].folded_default ? sd->fields[f].folded_default : sd->fields[f].default_;
        if (!dv) continue;
        ValueKind fv = lwr_struct_field_vkind(c, s, static_cast<i32>(f));
        u32 v = lwr_lower_expr_as(c, dv, fv.kind, L->fields[f].type);
        u32 fa = addr_add(c, addr, lwr_sl_offsets(L)[f], e->loc);
        lwr_store_value(c, fa, v, fv, e->loc);
        if (lwr_vkind_managed(c, fv)) lwr_emit_copy_in_place(c, fa, fv, e->loc);
    }
}

bool lwr_lit_into(LowerContext *c, AstExpr *e, u32 addr, ValueKind vk) {
    if (!e || e->kind != EXPR_STRUCT_LIT || vk.kind != RK_STRUCT || vk.struct_index < 0) return false;
    i32 s = lit_struct(c, e);
    if (s != vk.struct_index) return false;
    c->work++;
    struct_lit_into(c, e, s, addr, e);
    return true;
}

static u32 lower_struct_lit(LowerContext *c, AstExpr *e) {
    i32 s = lit_struct(c, e);
    i32 tg = s < 0 ? lwr_find_tagged_type(c, e->name, e->name_len) : -1;
    if (tg >= 0) return lwr_lower_tagged_lit(c, tg, e);
    u32 inst;
    if (s < 0 && lwr_lower_comp_literal(c, e, &inst)) return inst;
    if (s < 0) {
        lwr_error(c, e->loc, "internal error: struct literal of '%.*s', which lowering does not know", static_cast<int>(e->name_len),
                  e->name);
        return placeholder(c, e->loc);
    }
    StructLayout *L = &c->structs[s];
    u32 addr = lwr_alloca(c, L->size, e->loc);
    tac_fn_set_reg_type(lwr_fn(c), addr, RK_STRUCT);
    struct_lit_into(c, e, s, addr, e);
    ValueKind sv = lwr_vkind_none();
    sv.kind = RK_STRUCT;
    sv.struct_index = s;
    if (L->managed) lwr_temp_add(c, addr, sv);
    return addr;
}

// The text function of the enum type of `e`: `<Enum>__desc` when the enum
// has descriptions, else `<Enum>__name`; -1 when there is neither.
static i32 enum_name_fn(LowerContext *c, AstExpr *e) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    if (!t || t->kind != TREF_NAMED || t->name_len >= 250) return -1;
    i32 en = lwr_find_enum(c, t->name, t->name_len);
    if (en < 0 || c->enums[en].name_len >= 250) return -1;
    char buf[260];
    memcpy(buf, c->enums[en].name, c->enums[en].name_len);
    memcpy(buf + c->enums[en].name_len, "__desc", 6);
    i32 f = lwr_find_fn(c, buf, c->enums[en].name_len + 6);
    if (f >= 0) return f;
    memcpy(buf + c->enums[en].name_len, "__name", 6);
    return lwr_find_fn(c, buf, c->enums[en].name_len + 6);
}

static u32 lower_interp(LowerContext *c, AstExpr *e) {
    ValueKind sv = lwr_vkind_none();
    sv.kind = RK_STRING;
    u32 acc = TAC_NONE;
    bool acc_owned = false;
    // A lone piece is the whole string: its text must outlive this frame.
    u32 pieces = 0;
    for (u32 i = 0; i < e->part_count; i++) {
        AstExpr *p = e->parts[i];
        if (i % 2 || (p && p->kind == EXPR_STRING && p->len != 0)) pieces++;
    }
    for (u32 i = 0; i < e->part_count; i++) {
        AstExpr *p = e->parts[i];
        u32 piece, fmt = i % 2 ? (e->interp_formats ? e->interp_formats[i] : 0) : 1;
        if (i % 2) fmt = lwr_interp_format(c, p, fmt);
        if (i % 2 == 0) {
            if (!p || p->kind != EXPR_STRING || p->len == 0) continue;
            piece = lower(c, p, RK_STRING);
        } else if (fmt == 1) {
            piece = lower(c, p, RK_STRING);
        } else if (fmt == 2 || fmt == 7 || fmt == 8) {
            piece = lwr_interp_value(c, p, fmt);
        } else if (fmt == 6 && enum_name_fn(c, p) >= 0) {
            // An enum value as its variant's name, through the generated `<Enum>__name`.
            u32 k = lwr_expr_rkind(c, p);
            u32 v = convert(c, lower(c, p, k), k, RK_I64, p->loc);
            lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(v), tac_imm(0), 0, p->loc);
            u32 view = lwr_reg(c, RK_SLICE);
            lwr_emit(c, TAC_CALL, view, tac_imm(enum_name_fn(c, p)), k_tac_none, 1, p->loc);
            u32 ptr = lwr_load_field(c, view, 0, 8, RK_PTR, p->loc);
            u32 len = lwr_load_field(c, view, 8, 8, RK_I64, p->loc);
            piece = lwr_alloca(c, 24, p->loc);
            tac_fn_set_reg_type(lwr_fn(c), piece, RK_STRING);
            lwr_store_field(c, piece, 0, 8, ptr, p->loc);
            lwr_store_field(c, piece, 8, 8, len, p->loc);
        } else if (fmt == 3 || fmt == 4 || fmt == 6) {
            u32 k = lwr_expr_rkind(c, p);
            u32 v = lower(c, p, k);
            v = convert(c, v, k, fmt == 4 ? RK_U64 : RK_I64, p->loc);
            piece = lwr_reg(c, RK_STRING);
            // Joined with other pieces, the text stays in the instruction's
            // own storage: it is copied into the result at once, so nothing
            // is allocated for it. Alone it is the result, on the heap (a
            // copy of a string without capacity would keep pointing into
            // this frame).
            u32 how = (pieces > 1 ? static_cast<u32>(TAC_INT_TO_STR_INLINE) : 0u) | (fmt == 4 ? static_cast<u32>(TAC_INT_TO_STR_UNSIGNED) : 0u);
            lwr_emit(c, TAC_INT_TO_STR, piece, tac_reg(v), k_tac_none, how, p->loc);
            if (pieces == 1) acc_owned = true;
        } else if (fmt == 5) {
            u32 v = lwr_lower_cond(c, p);
            u32 slot = tac_fn_add_local(lwr_fn(c));
            tac_fn_set_local_type(lwr_fn(c), slot, RK_PTR);
            u32 yes = lwr_new_block(c), no = lwr_new_block(c), done = lwr_new_block(c);
            lwr_branch(c, v, yes, no, p->loc);
            lwr_set_block(c, yes);
            u32 t = string_desc(c, "true", 4, p->loc);
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(slot), tac_reg(t), 0, p->loc);
            lwr_jump(c, done, p->loc);
            lwr_set_block(c, no);
            u32 f = string_desc(c, "false", 5, p->loc);
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(slot), tac_reg(f), 0, p->loc);
            lwr_jump(c, done, p->loc);
            lwr_set_block(c, done);
            piece = lwr_reg(c, RK_STRING);
            lwr_emit(c, TAC_LOAD, piece, tac_imm(slot), k_tac_none, 0, p->loc);
        } else {
            lwr_error(c, p ? p->loc : e->loc, "internal error: interpolation of this kind of value is not lowered yet");
            continue;
        }
        if (acc == TAC_NONE) {
            acc = piece;  // borrowed until the next piece joins it
        } else if (!acc_owned) {
            // The first join makes the string of the interpolation's own,
            // sized for the pieces still to come.
            u32 r = lwr_reg(c, RK_STRING);
            lwr_emit(c, TAC_STRING_CONCAT, r, tac_reg(acc), tac_reg(piece), lwr_interp_hint(c, e, i + 1), e->loc);
            acc = r;
            acc_owned = true;
        } else {
            u32 r = lwr_reg(c, RK_STRING);
            lwr_emit(c, TAC_STRING_APPEND, r, tac_reg(acc), tac_reg(piece), 0, e->loc);
            acc = r;
        }
    }
    if (acc == TAC_NONE) return string_desc(c, "", 0, e->loc);
    if (!acc_owned) {
        // A single piece: a copy of its own.
        u32 r = lwr_reg(c, RK_STRING);
        lwr_emit(c, TAC_STRING_COPY, r, tac_reg(acc), k_tac_none, 0, e->loc);
        acc = r;
    }
    lwr_temp_add(c, acc, sv);
    return acc;
}


// An array literal as a fixed array of `type` (or of the element type the
// checker recorded): a zeroed slot with each element stored in place.
static u32 lower_array_lit(LowerContext *c, AstExpr *e, AstTypeRef *type) {
    AstTypeRef *at = lwr_resolve_alias(c, type);
    AstTypeRef *et = at && at->kind == TREF_ARRAY ? at->elem : e->elem_type;
    u32 n = at && at->kind == TREF_ARRAY ? lwr_array_type_count(c, at) : e->elem_count;
    if (!et || n < e->elem_count || (at && at->kind != TREF_ARRAY)) {
        lwr_error(c, e->loc, "internal error: an array literal lowers only as a fixed array yet");
        return placeholder(c, e->loc);
    }
    ValueKind ev = lwr_vkind_of_type(c, et);
    u32 es = lwr_vkind_size(c, ev);
    u64 total = static_cast<u64>(n) * es;
    if (total > 0x7FFFFFFFull) {
        lwr_error(c, e->loc, "internal limit: an array literal of %llu bytes is larger than lowering places on the stack",
                  static_cast<unsigned long long>(total));
        return placeholder(c, e->loc);
    }
    u32 addr = lwr_alloca(c, static_cast<u32>(total), e->loc);
    tac_fn_set_reg_type(lwr_fn(c), addr, RK_ARRAY);
    bool managed = lwr_vkind_managed(c, ev);
    for (u32 i = 0; i < e->elem_count; i++) {
        AstExpr *x = e->elems[i];
        bool owned = lwr_is_owned_temp(c, x);
        u32 v = lwr_lower_expr_as(c, x, ev.kind, et);
        u32 ea = addr_add(c, addr, i * es, x->loc);
        lwr_store_value(c, ea, v, ev, x->loc);
        if (managed && !(owned && lwr_temp_claim(c, v))) lwr_emit_copy_in_place(c, ea, ev, x->loc);
    }
    if (managed) {
        ValueKind av = lwr_vkind_of_type(c, at && at->kind == TREF_ARRAY ? at : nullptr);
        if (av.kind == RK_ARRAY) lwr_temp_add(c, addr, av);
    }
    return addr;
}

// ---- calls

// Passes the arguments, calls and receives the result by its kind: a wide
// result is copied out of the callee's finished frame at once, a managed one
// becomes a pending temporary.
static bool should_inline(LowerContext *c, i32 fi, AstFn *d) {
    if (fi < 0 || static_cast<u32>(fi) >= c->ast_fn_count || !c->module->fns[fi].is_inline) return false;
    return d->body && !d->is_extern && c->inline_depth <= 3 && fi != c->inline_fn;
}

// The callee's body lowered in place: its parameters become locals holding
// the argument registers, a return stores into the result local and jumps
// to the exit block, and the caller's state is restored afterwards.
static u32 inline_call(LowerContext *c, i32 fi, AstFn *d, const u32 *regs, u32 argc, SrcLoc at) {
    TacFn *tf = lwr_fn(c);
    if (c->module->fns[fi].constant_time) tf->constant_time = 1;
    struct Saved {
        u32 local_count, loop_depth, cleanup_count, scope_depth, inline_exit_block, inline_cleanup_base, inline_depth, local_floor;
        i32 inline_result_local, inline_fn;
        AstTypeRef *ret_type;
        AstFn *cur_fn;
    } sv = {c->local_count, c->loop_depth, c->cleanup_count, c->scope_depth, c->inline_exit_block, c->inline_cleanup_base,
            c->inline_depth, c->local_floor, c->inline_result_local, c->inline_fn, c->ret_type, c->cur_fn};
    ValueKind rv = lwr_vkind_of_type(c, d->result);
    u32 rk = d->result ? (rv.kind ? rv.kind : lwr_resolve_rtype(c, d->result)) : 0;
    bool held_by_address = lwr_vkind_is_wide(rv) || rk == RK_STRUCT || rk == RK_ARRAY || rk == RK_SLICE || rk == RK_STRING;
    u32 result = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), result, held_by_address ? static_cast<u32>(RK_PTR) : (rk ? rk : static_cast<u32>(RK_I64)));
    u32 exit = lwr_new_block(c);
    c->local_floor = c->local_count;
    for (u32 i = 0; i < argc && i < d->param_count; i++) {
        if (lwr_vec_param(c, &d->params[i], regs[i], at)) continue;
        i32 l = lwr_add_local(c, d->params[i].name, d->params[i].name_len, d->params[i].type, true);
        if (l >= 0) lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[l].tac_local), tac_reg(regs[i]), 0, at);
    }
    c->ret_type = d->result;
    c->cur_fn = d;
    c->inline_fn = fi;
    c->inline_result_local = static_cast<i32>(result);
    c->inline_exit_block = exit;
    c->inline_depth++;
    c->inline_cleanup_base = c->cleanup_count;
    c->loop_depth = 0;
    lwr_lower_block_stmts(c, d->body->stmts);
    if (!lwr_block_ended(c) && !lwr_return_void_success(c, at)) {
        lwr_emit_cleanups_to(c, c->inline_cleanup_base, -1, false, at);
        lwr_jump(c, exit, at);
    }
    lwr_set_block(c, exit);
    for (u32 i = sv.local_count; i < c->local_count; i++) c->locals[i].name = nullptr;
    c->local_count = sv.local_count;
    c->loop_depth = sv.loop_depth;
    c->cleanup_count = sv.cleanup_count;
    c->scope_depth = sv.scope_depth;
    c->inline_exit_block = sv.inline_exit_block;
    c->inline_cleanup_base = sv.inline_cleanup_base;
    c->inline_depth = sv.inline_depth;
    c->local_floor = sv.local_floor;
    c->inline_result_local = sv.inline_result_local;
    c->inline_fn = sv.inline_fn;
    c->ret_type = sv.ret_type;
    c->cur_fn = sv.cur_fn;
    if (!rk) return placeholder(c, at);
    u32 r = lwr_reg(c, held_by_address && rk != RK_STRING ? static_cast<u32>(RK_PTR) : rk);
    if (rk == RK_STRUCT || rk == RK_ARRAY || rk == RK_SLICE) tac_fn_set_reg_type(lwr_fn(c), r, rk);
    lwr_emit(c, TAC_LOAD, r, tac_imm(result), k_tac_none, 0, at);
    return r;
}

// A call of function fi; body is the function holding fi's body that
// writes its result into a slot of the caller, or -1.
static u32 finish_call_to(LowerContext *c, i32 fi, i32 body, AstFn *d, const u32 *regs, u32 argc, SrcLoc at) {
    if (should_inline(c, fi, d)) {
        u32 r = inline_call(c, fi, d, regs, argc, at);
        ValueKind rv = lwr_vkind_of_type(c, d->result);
        u32 rk = d->result ? (rv.kind ? rv.kind : lwr_resolve_rtype(c, d->result)) : 0;
        if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) r = lwr_take_call_result(c, r, d->result, at);
        if (rk == RK_STRUCT || rk == RK_ARRAY || rk == RK_SLICE || rk == RK_STRING) {
            // As after a call: the value gets a slot of the caller's own.
            u32 size = lwr_vkind_size(c, rv);
            u32 copy = lwr_alloca(c, size, at);
            tac_fn_set_reg_type(lwr_fn(c), copy, rk);
            lwr_copy_bytes(c, copy, r, size, at);
            r = copy;
        }
        if (rk && lwr_vkind_managed(c, rv)) lwr_temp_add(c, r, rv);
        return rk ? lwr_normalize(c, r, rk, at) : r;
    }
    ValueKind rv = lwr_vkind_of_type(c, d->result);
    u32 rk = d->result ? (rv.kind ? rv.kind : lwr_resolve_rtype(c, d->result)) : 0;
    if (body >= 0 && argc == c->module->fns[fi].param_count) {
        // The callee writes its result into a slot of this frame.
        u32 slot = lwr_alloca(c, lwr_vkind_size(c, rv), at);
        tac_fn_set_reg_type(lwr_fn(c), slot, rk);
        for (u32 i = 0; i < argc; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i), 0, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(slot), tac_imm(argc), 0, at);
        lwr_emit(c, TAC_CALL, lwr_reg(c, rk), tac_imm(static_cast<u32>(body)), k_tac_none, argc + 1, at);
        if (lwr_vkind_managed(c, rv)) lwr_temp_add(c, slot, rv);
        return lwr_normalize(c, slot, rk, at);
    }
    for (u32 i = 0; i < argc; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i), 0, at);
    u32 r = rk ? lwr_reg(c, rk) : TAC_NONE;
    if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) lwr_call_result_slot(c, r, at);
    lwr_emit(c, TAC_CALL, r, tac_imm(fi), k_tac_none, argc, at);
    if (r == TAC_NONE) return placeholder(c, at);
    if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) r = lwr_take_call_result(c, r, d->result, at);
    r = lwr_own_call_result(c, r, rk, rv, at);
    if (lwr_vkind_managed(c, rv)) lwr_temp_add(c, r, rv);
    return lwr_normalize(c, r, rk, at);
}

// A struct, array, slice or string result is copied into a slot of the
// caller's own at once: the address the callee handed back is in its
// finished frame, which the caller's next call reuses.
u32 lwr_own_call_result(LowerContext *c, u32 r, u32 rk, ValueKind rv, SrcLoc at) {
    if (rk != RK_STRUCT && rk != RK_ARRAY && rk != RK_SLICE && rk != RK_STRING) return r;
    u32 size = lwr_vkind_size(c, rv);
    u32 copy = lwr_alloca(c, size, at);
    tac_fn_set_reg_type(lwr_fn(c), copy, rk);
    lwr_copy_bytes(c, copy, r, size, at);
    return copy;
}

// A call through a function value or a vtable slot of a string, slice,
// struct or array result passes a slot of this frame as one more argument
// (argument argc), which the callee fills before it returns (the forms
// lwr_fn_value_target gives); the address it hands back, that slot, is
// copied from as before.
bool lwr_call_ind_dest(LowerContext *c, AstTypeRef *result, u32 argc, SrcLoc at) {
    u32 size;
    if (argc + 1 > TAC_MAX_ARGS || !lwr_result_by_address(c, result, &size)) return false;
    u32 slot = lwr_alloca(c, size, at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(slot), tac_imm(argc), 0, at);
    return true;
}

// Operand b of a call through a value of result kind rk: -1 marks an
// optional or `T or E` result, which the code generators receive as a pair
// in two registers and store into the 16-byte slot dst points at.
TacOperand lwr_call_ind_pair_mark(u32 rk) {
    return rk == RK_OPTIONAL || rk == RK_FALLIBLE ? tac_imm(-1) : k_tac_none;
}

// A call of declared function fi: a function of this module or an import
// stub, either of which may take the caller's result slot.
static u32 finish_call(LowerContext *c, i32 fi, AstFn *d, const u32 *regs, u32 argc, SrcLoc at) {
    i32 body = lwr_ret_body(c, fi);
    if (body < 0) body = lwr_import_ret_form(c, fi);
    return finish_call_to(c, fi, body, d, regs, argc, at);
}

u32 lwr_finish_call(LowerContext *c, i32 fi, AstFn *d, const u32 *regs, u32 argc, SrcLoc at) {
    return finish_call(c, fi, d, regs, argc, at);
}

u32 lwr_finish_call_to(LowerContext *c, i32 fi, i32 body, AstFn *d, const u32 *regs, u32 argc, SrcLoc at) {
    return finish_call_to(c, fi, body, d, regs, argc, at);
}

static i32 param_slot(AstFn *d, u32 first, const char *name, u32 len) {
    for (u32 i = first; i < d->param_count; i++)
        if (lwr_name_eq(d->params[i].name, d->params[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

static bool enum_access(LowerContext *c, AstExpr *call, EnumAccess *out) {
    AstExpr *callee = call->callee;
    if (!callee || callee->kind != EXPR_FIELD || !callee->base) return false;
    static const char *const k_suffix[3] = {"__name", "__desc", "__from_value"};
    u32 which;
    if (lwr_name_eq(callee->name, callee->name_len, "name", 4)) which = 0;
    else if (lwr_name_eq(callee->name, callee->name_len, "desc", 4)) which = 1;
    else if (lwr_name_eq(callee->name, callee->name_len, "from_value", 10)) which = 2;
    else return false;
    i32 en = enum_named(c, callee->base);
    if (en >= 0) {
        if (call->arg_count != 1) return false;
        out->arg = call->args[0];
    } else {
        if (which == 2 || call->arg_count != 0) return false;
        AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, callee->base));
        if (!t || t->kind != TREF_NAMED) return false;
        en = lwr_find_enum(c, t->name, t->name_len);
        if (en < 0) return false;
        out->arg = callee->base;
    }
    const EnumLayout *E = &c->enums[en];
    if (E->name_len >= 240) return false;
    char buf[260];
    u32 sl = static_cast<u32>(strlen(k_suffix[which]));
    memcpy(buf, E->name, E->name_len);
    memcpy(buf + E->name_len, k_suffix[which], sl);
    out->fn = lwr_find_fn(c, buf, E->name_len + sl);
    if (out->fn < 0 && which != 1) return false;
    if (out->fn >= 0 && static_cast<u32>(out->fn) < c->ast_fn_count && c->ast_fns[out->fn]) {
        out->decl = c->ast_fns[out->fn];
        return true;
    }
    // A declaration made up for the call, in this lowering's own arena: the
    // enum's record is shared by the jobs that lower functions side by side.
    AstFn *d = static_cast<AstFn *>(zirk_arena_zalloc(c->arena, sizeof(AstFn), alignof(AstFn)));
    AstTypeRef *r;
    if (which == 2) {
        r = new_tref(c, TREF_OPTIONAL);
        if (r) r->elem = named_tref(c, E->name, E->name_len);
    } else {
        r = new_tref(c, TREF_SLICE);
        if (r) r->is_const = 1, r->elem = lwr_prim_ref(c, TOK_U8);
    }
    if (!d || !r || !r->elem) return false;
    d->name = E->name;
    d->name_len = E->name_len;
    d->result = r;
    out->decl = d;
    return true;
}

static u32 lower_enum_access(LowerContext *c, AstExpr *e, const EnumAccess *a) {
    SrcLoc at = e->loc;
    if (a->fn < 0) {
        // No variant has a description: an empty view.
        u32 slot = lwr_alloca(c, 16, at);
        tac_fn_set_reg_type(lwr_fn(c), slot, RK_SLICE);
        u32 z = lwr_const(c, 0, RK_I64, at);
        lwr_store_field(c, slot, 0, 8, z, at);
        lwr_store_field(c, slot, 8, 8, z, at);
        return slot;
    }
    u32 k = lwr_expr_rkind(c, a->arg);
    u32 v = convert(c, lower(c, a->arg, k), k, RK_I64, a->arg->loc);
    return finish_call(c, a->fn, a->decl, &v, 1, at);
}

static u32 lower_call(LowerContext *c, AstExpr *e) {
    if (lwr_is_assert_cmp_call(e)) return lwr_lower_assert_cmp(c, e);
    u32 comp_call;
    if (lwr_lower_comp_call(c, e, &comp_call)) return comp_call;
    i32 fi;
    AstFn *d = call_decl(c, e, &fi);
    u32 regs[TAC_MAX_ARGS];
    u32 argc = 0;
    SrcLoc at = e->loc;
    if (!d) {
        // A call through a function value.
        AstTypeRef *ft = lwr_resolve_alias(c, lwr_expr_type(c, e->callee));
        EnumAccess ea;
        if (fi < 0 && enum_access(c, e, &ea)) return lower_enum_access(c, e, &ea);
        if (!ft || ft->kind != TREF_FN || fi >= 0) {
            lwr_error(c, at, "internal error: this call's callee is not lowered yet");
            return placeholder(c, at);
        }
        u32 sig_index = 0;
        if (ft->is_extern) {
            // A C function pointer: called by its C signature.
            TacCabiSig *sig = lwr_cabi_fnptr_sig(c, ft);
            u32 si = sig ? tac_module_add_cabi_sig(c->module, sig) : TAC_NONE;
            if (si == TAC_NONE) {
                lwr_error(c, at, "internal error: this C function pointer's type has no C signature");
                return placeholder(c, at);
            }
            sig_index = si + 1;
        }
        if (e->arg_count > TAC_MAX_ARGS) {
            lwr_error(c, at, "a call passes at most %u arguments", static_cast<unsigned>(TAC_MAX_ARGS));
            return placeholder(c, at);
        }
        u32 fp = lower(c, e->callee, RK_FN);
        lwr_check_fn_ptr(c, fp, at);
        for (u32 i = 0; i < e->arg_count; i++) {
            AstTypeRef *pt = i < ft->param_count ? ft->params[i] : nullptr;
            regs[argc++] = lwr_lower_expr_as(c, e->args[i], pt ? lwr_resolve_rtype(c, pt) : 0, pt);
        }
        for (u32 i = 0; i < argc; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i), 0, at);
        u32 rk = lwr_resolve_rtype(c, ft->result);
        u32 r = rk ? lwr_reg(c, rk) : TAC_NONE;
        if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) lwr_call_result_slot(c, r, at);
        if (!sig_index && lwr_call_ind_dest(c, ft->result, argc, at)) argc++;
        // b: the C signature's index + 1, or -1 for a Zirk optional or
        // `T or E` pair result, which the callee stores through dst.
        TacOperand mark = sig_index ? tac_imm(sig_index) : lwr_call_ind_pair_mark(rk);
        lwr_emit(c, TAC_CALL_IND, r, tac_reg(fp), mark, argc, at);
        if (r != TAC_NONE && (rk == RK_OPTIONAL || rk == RK_FALLIBLE)) {
            r = lwr_take_call_result(c, r, ft->result, at);
            ValueKind rv = lwr_vkind_of_type(c, ft->result);
            if (lwr_vkind_managed(c, rv)) lwr_temp_add(c, r, rv);
            return r;
        }
        if (r == TAC_NONE) return placeholder(c, at);
        ValueKind rv = lwr_vkind_of_type(c, ft->result);
        if (lwr_vkind_is_wide(rv)) r = lwr_own_call_result(c, r, rk, rv, at);
        // A managed result is the statement's temporary, as from a direct call.
        if (lwr_vkind_managed(c, rv)) lwr_temp_add(c, r, rv);
        return lwr_normalize(c, r, rk, at);
    }
    u32 first = 0;
    AstExpr *receiver = nullptr;
    if (d->receiver && e->callee->kind == EXPR_FIELD) {
        receiver = e->callee->base;
        first = 1;
    }
    lwr_check_keeps_args(c, e, d, static_cast<u8>(first));
    u32 np = d->param_count;
    u32 total = np > e->arg_count + first ? np : e->arg_count + first;
    if (total > TAC_MAX_ARGS) {
        lwr_error(c, at, "a call passes at most %u arguments", static_cast<unsigned>(TAC_MAX_ARGS));
        return placeholder(c, at);
    }
    AstExpr *slots[TAC_MAX_ARGS];
    memset(slots, 0, sizeof slots);
    u32 extra = 0;
    AstExpr *extras[TAC_MAX_ARGS];
    u32 pos = first;
    for (u32 i = 0; i < e->arg_count; i++) {
        const char *an = e->arg_names ? e->arg_names[i].name : nullptr;
        if (an) {
            i32 s = param_slot(d, first, an, e->arg_names[i].len);
            if (s < 0) {
                lwr_error(c, e->args[i]->loc, "internal error: no parameter '%.*s' to pass this argument to",
                          static_cast<int>(e->arg_names[i].len), an);
                continue;
            }
            slots[s] = e->args[i];
        } else if (pos < np) {
            slots[pos++] = e->args[i];
        } else {
            extras[extra++] = e->args[i];
        }
    }
    AstTypeRef *recv_type = receiver ? lwr_resolve_alias(c, lwr_expr_type(c, receiver)) : nullptr;
    bool recv_by_value = receiver && !d->self_ptr && !(recv_type && recv_type->kind == TREF_POINTER);
    bool copies = lwr_call_copies_globals(c, d, e, recv_by_value ? receiver : nullptr);
    if (receiver) {
        AstTypeRef *rt = recv_type;
        u32 rcopy = copies && recv_by_value ? lwr_global_arg_copy(c, receiver, lwr_expr_rkind(c, receiver), rt) : TAC_NONE;
        if (rcopy != TAC_NONE) {
            regs[argc++] = rcopy;
        } else if (d->self_ptr && !(rt && rt->kind == TREF_POINTER)) {
            regs[argc++] = receiver_addr(c, receiver);
        } else {
            regs[argc++] = lower(c, receiver, 0);
        }
    }
    for (u32 i = first; i < np; i++) {
        AstExpr *a = slots[i];
        bool is_default = !a;
        if (!a) a = d->params[i].default_;
        if (!a) {
            lwr_error(c, at, "internal error: no value for parameter '%.*s' of '%.*s'", static_cast<int>(d->params[i].name_len),
                      d->params[i].name, static_cast<int>(d->name_len), d->name);
            regs[argc++] = placeholder(c, at);
            continue;
        }
        AstTypeRef *pt = d->params[i].type;
        u32 want = lwr_resolve_rtype(c, pt);
        ValueKind pv = lwr_vkind_of_type(c, pt);
        if (pv.kind && pv.kind != want) want = pv.kind;
        // A default value names what the callee sees, never the caller's locals.
        u32 saved = c->hide_locals;
        if (is_default) c->hide_locals = 1;
        u32 copy = copies && !is_default ? lwr_global_arg_copy(c, a, want, pt) : TAC_NONE;
        regs[argc++] = copy != TAC_NONE ? copy : lwr_lower_expr_as(c, a, want, pt);
        c->hide_locals = saved;
    }
    for (u32 i = 0; i < extra; i++) {
        // C variadic arguments: a string literal as its bytes, the rest with
        // C's default promotions.
        AstExpr *x = extras[i];
        if (x->kind == EXPR_STRING) {
            regs[argc++] = lower(c, x, RK_PTR);
            continue;
        }
        u32 k = lwr_expr_rkind(c, x);
        if (is_literal_num(x)) k = x->kind == EXPR_FLOAT || (x->kind == EXPR_UNARY && x->operand->kind == EXPR_FLOAT) ? RK_F64 : RK_I64;
        u32 v = lower(c, x, k);
        if (k == RK_STRING) v = lwr_load_field(c, v, 0, 8, RK_PTR, x->loc);
        u32 pk = zirk_cabi_promote(k ? k : static_cast<u32>(RK_I64));
        if (pk != k && k != RK_STRING) v = lwr_emit_cast(c, v, k == RK_BOOL ? static_cast<u32>(RK_U8) : k, pk, x->loc);
        regs[argc++] = v;
    }
    return finish_call(c, fi, d, regs, argc, at);
}

// An operator method called with its operands (swapped for an overload of
// the right operand's struct).
static u32 lower_op_call(LowerContext *c, AstFn *d, AstExpr *first, AstExpr *second, SrcLoc at) {
    i32 fi = lwr_fn_of_decl(c, d);
    if (fi < 0 || d->param_count < (second ? 2u : 1u)) {
        lwr_error(c, at, "internal error: the operator method of this expression has no function to call");
        return placeholder(c, at);
    }
    u32 regs[2];
    AstExpr *ops[2] = {first, second};
    u32 n = second ? 2 : 1;
    for (u32 i = 0; i < n; i++) {
        AstTypeRef *pt = d->params[i].type;
        AstTypeRef *rt = lwr_resolve_alias(c, lwr_expr_type(c, ops[i]));
        if (i == 0 && d->self_ptr && !(rt && rt->kind == TREF_POINTER)) {
            regs[i] = receiver_addr(c, ops[i]);
        } else {
            ValueKind pv = lwr_vkind_of_type(c, pt);
            regs[i] = lwr_lower_expr_as(c, ops[i], pv.kind ? pv.kind : lwr_resolve_rtype(c, pt), pt);
        }
    }
    return finish_call(c, fi, d, regs, n, at);
}

// ---- the driver

static u32 lower(LowerContext *c, AstExpr *e, u32 want) {
    if (!e) return lwr_const(c, 0, RK_I64, SrcLoc{});
    c->work++;
    if (lwr_is_volatile_read(e)) return lwr_volatile_read(c, e);
    // A name is a vector only once a vector local was made.
    if ((e->kind == EXPR_IDENT && c->vec_locals) || e->kind == EXPR_BINARY || e->kind == EXPR_UNARY || e->kind == EXPR_INDEX ||
        e->kind == EXPR_AS || e->kind == EXPR_BUILTIN) {
        u32 vr;
        if (lwr_vec_lower_expr(c, e, &vr)) return vr;
    }
    if (e->kind == EXPR_FIELD || e->kind == EXPR_INDEX) {
        u32 pr;
        if (lwr_lower_part_read(c, e, &pr)) return pr;
    }
    switch (e->kind) {
    case EXPR_INT: {
        u32 k = want && (lwr_is_numeric_rtype(want) || want == RK_BOOL || want == RK_PTR) ? want : RK_I64;
        if (lwr_is_float_rtype(k)) return const_float(c, static_cast<double>(e->int_value), k, e->loc);
        return int_const(c, e->int_value, k, e->loc);
    }
    case EXPR_FLOAT: return const_float(c, e->float_value, want == RK_F32 ? RK_F32 : RK_F64, e->loc);
    case EXPR_BOOL: return lwr_const(c, e->bool_value ? 1 : 0, RK_BOOL, e->loc);
    case EXPR_NULL: return lwr_const(c, 0, RK_PTR, e->loc);
    case EXPR_COLOR: return lwr_const(c, static_cast<i64>(e->color), RK_COLOR, e->loc);
    case EXPR_STRING:
        // `@target` and `@program` are literals of the names this compile has.
        if (want == RK_PTR) {
            // A literal handed to a C pointer parameter: its NUL-terminated bytes.
            u32 s = lwr_add_string(c, e->bytes ? e->bytes : "", e->bytes ? e->len : 0);
            u32 p = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_CONST_STR, p, tac_imm(s == TAC_NONE ? 0 : s), k_tac_none, 0, e->loc);
            return p;
        }
        return string_desc(c, e->bytes, e->len, e->loc);
    case EXPR_IDENT: return lower_ident(c, e, want);
    case EXPR_BINARY: return lower_binary(c, e, want);
    case EXPR_UNARY: return lower_unary(c, e, want);
    case EXPR_CALL: return lower_call(c, e);
    case EXPR_METHOD_CALL: {
        u32 r;
        if (lwr_lower_comp_call(c, e, &r)) return r;
        break;
    }
    case EXPR_FIELD: return lower_field(c, e);
    case EXPR_INDEX: {
        u32 settled = lwr_lower_index_special(c, e);
        if (settled != TAC_NONE) return settled;
        ValueKind vk;
        u32 a = lwr_place_addr(c, e, &vk);
        return lwr_load_value(c, a, vk, e->loc);
    }
    case EXPR_AS: return lower_as(c, e);
    case EXPR_IS: return lwr_lower_is(c, e);
    case EXPR_UNWRAP: return lwr_lower_unwrap(c, e);
    case EXPR_OR_RETURN: return lwr_lower_or_return(c, e);
    case EXPR_OR_BLOCK: return lwr_lower_or_block(c, e);
    case EXPR_STRUCT_LIT: return lower_struct_lit(c, e);
    case EXPR_INTERP: return lower_interp(c, e);
    case EXPR_IF: return lwr_lower_if_expr(c, e, want);
    case EXPR_BUILTIN: return lwr_lower_builtin(c, e);
    case EXPR_PIPE: {
        AstExpr *call = e->is_fan ? nullptr : pipe_call(c, e);
        if (call) return lower_call(c, call);
        lwr_error(c, e->loc, "internal error: this pipe's right side is not lowered yet");
        return placeholder(c, e->loc);
    }
    default: break;
    }
    if (lwr_is_task_slices(e)) return lwr_lower_task_slices(c, e);
    lwr_error(c, e->loc, "internal error: this kind of expression (%u) is not lowered yet", static_cast<unsigned>(e->kind));
    return placeholder(c, e->loc);
}

u32 lwr_lower_expr(LowerContext *c, AstExpr *e) { return lower(c, e, 0); }

// A view {pointer, count} over a fixed array or the bytes of a string, for
// a destination that wants a slice.
static u32 view_of(LowerContext *c, AstExpr *e, AstTypeRef *from) {
    u32 ptr, count;
    if (from->kind == TREF_ARRAY) {
        ValueKind vk;
        bool place = e->kind == EXPR_IDENT || e->kind == EXPR_FIELD || e->kind == EXPR_INDEX;
        ptr = place ? lwr_place_addr(c, e, &vk) : lower(c, e, 0);
        count = lwr_const(c, lwr_array_type_count(c, from), RK_I64, e->loc);
    } else {
        u32 str = lower(c, e, RK_STRING);
        ptr = lwr_load_field(c, str, 0, 8, RK_PTR, e->loc);
        count = lwr_load_field(c, str, 8, 8, RK_I64, e->loc);
    }
    u32 v = lwr_alloca(c, 16, e->loc);
    tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
    lwr_store_field(c, v, 0, 8, ptr, e->loc);
    lwr_store_field(c, v, 8, 8, count, e->loc);
    return v;
}

u32 lwr_lower_expr_as(LowerContext *c, AstExpr *e, u32 want, AstTypeRef *want_type) {
    u32 wrapped;
    if (lwr_coerce_optional(c, e, want_type, &wrapped)) return wrapped;
    AstTypeRef *wt0 = lwr_resolve_alias(c, want_type);
    if (e && wt0 && wt0->kind == TREF_FN && wt0->is_extern && e->kind == EXPR_IDENT && lwr_find_local(c, e->name, e->name_len) < 0 &&
        lwr_find_global(c, e->name, e->name_len) < 0) {
        // A Zirk function where a C function pointer is wanted: its C entry.
        i32 target = lwr_c_entry(c, lwr_find_fn(c, e->name, e->name_len), e->loc);
        if (target >= 0) {
            u32 r = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_FN_ADDR, r, tac_imm(target), k_tac_none, 0, e->loc);
            return r;
        }
        return placeholder(c, e->loc);
    }
    if (e && e->kind == EXPR_ARRAY_LIT) {
        AstTypeRef *wt = lwr_resolve_alias(c, want_type);
        if (wt && wt->kind == TREF_SLICE && e->elem_count == 0) {
            u32 v = lwr_alloca(c, 16, e->loc);  // the empty view
            tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
            return v;
        }
        if (wt && wt->kind == TREF_SLICE) {
            u32 blob = lwr_const_array_view(c, e, wt);
            if (blob != TAC_NONE) return blob;
            // Elements known only at run time: a view of a stack array.
            if (lwr_vkind_managed(c, lwr_vkind_of_type(c, wt->elem))) {
                lwr_error(c, e->loc, "an array literal of managed values can't be viewed as a slice: bind it to a named array first");
                return placeholder(c, e->loc);
            }
            // An element viewing a temporary freed at the end of the statement.
            if (AstExpr *t = lwr_lit_viewed_temp(c, e, 0)) {
                if (c->diag && lwr_lit_report_once(c, t))
                    lwr_error(c, t->loc, "a temporary in an array literal would be freed while the view uses it; bind it to a name first");
                return placeholder(c, e->loc);
            }
            if (!e->elem_type) e->elem_type = wt->elem;
            u32 arr = lower_array_lit(c, e, nullptr);
            u32 v = lwr_alloca(c, 16, e->loc);
            tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
            lwr_store_field(c, v, 0, 8, arr, e->loc);
            lwr_store_field(c, v, 8, 8, lwr_const(c, e->elem_count, RK_I64, e->loc), e->loc);
            return v;
        }
        return lower_array_lit(c, e, want_type);
    }
    if (e && want == RK_SLICE) {
        AstTypeRef *from = lwr_resolve_alias(c, lwr_expr_type(c, e));
        if (from && (from->kind == TREF_ARRAY || (from->kind == TREF_PRIMITIVE && from->prim == TOK_STRING)))
            return view_of(c, e, from);
    }
    u32 r = lower(c, e, want);
    if (!e || !want) return r;
    if (is_literal_num(e) || e->kind == EXPR_NULL) return r;
    if (e->kind == EXPR_STRING && want == RK_PTR) return r;
    return convert(c, r, lwr_expr_rkind(c, e), want, e->loc);
}

u32 lwr_lower_cond(LowerContext *c, AstExpr *e) {
    u32 k = lwr_expr_rkind(c, e);
    u32 v = lower(c, e, RK_BOOL);
    if (k == RK_BOOL) return v;
    u32 z = lwr_const(c, 0, k, e ? e->loc : SrcLoc{});
    u32 r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_NE, r, tac_reg(v), tac_reg(z), 0, e ? e->loc : SrcLoc{});
    return r;
}
