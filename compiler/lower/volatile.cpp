// Volatile places: memory reached through a `*volatile T` is read and
// written exactly once per access, with the access's natural width, never
// cached or merged. The checker marks such accesses; a marked read is one
// `load_volatile`, a marked assignment one `store_volatile`, and the
// place's address is computed here so ordinary place lowering (which may
// load whole structs) never touches it. An enum moves with the width of
// its backing type.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

static bool is_volatile_place(const AstExpr *e) { return lwr_is_volatile_read(e); }

static u32 access_width(u32 k) {
    switch (k) {
    case RK_BOOL: case RK_I8: case RK_U8: return 1;
    case RK_I16: case RK_U16: return 2;
    case RK_I32: case RK_U32: case RK_F32: return 4;
    default: return 8;
    }
}

// The kind a place moves: the checker's code, an enum by its backing type.
static u32 place_kind(LowerContext *c, AstExpr *e) {
    u32 k = e->scalar_code;
    if (k == RK_ENUM) k = lwr_enum_backing_rtype(c, lwr_expr_type(c, e));
    return k ? k : RK_I64;
}

static u32 elem_stride(LowerContext *c, AstExpr *e, SrcLoc at) {
    u32 k = e->elem_code, size;
    switch (k) {
    case 0: size = 0; break;
    case RK_BOOL: case RK_I8: case RK_U8: size = 1; break;
    case RK_I16: case RK_U16: size = 2; break;
    case RK_I32: case RK_U32: case RK_F32: size = 4; break;
    case RK_STRING: size = 24; break;
    case RK_SLICE: case RK_OPTIONAL: case RK_FALLIBLE: case RK_VECTOR: size = 16; break;
    case RK_STRUCT: {
        const AstVolatileAccess *v = zirk_ast_access_vol(e);
        i32 s = v && v->elem_struct ? lwr_find_struct(c, v->elem_struct, v->elem_struct_len) : -1;
        if (s < 0) {
            lwr_error(c, at, "internal error: the struct of a volatile element has no layout");
            return 8;
        }
        size = c->structs[s].size;
        break;
    }
    default: size = 8; break;
    }
    return size * (e->elem_count ? e->elem_count : 1);
}

static u32 base_addr(LowerContext *c, AstExpr *e) {
    if (e->volatile_ == 3) return lwr_volatile_addr(c, e->base);
    return lwr_lower_expr_as(c, e->base, RK_PTR, nullptr);
}

u32 lwr_volatile_addr(LowerContext *c, AstExpr *e) {
    if (e && e == c->vol_place) return c->vol_place_addr;
    SrcLoc at = e ? e->loc : SrcLoc{};
    if (e && e->kind == EXPR_UNARY && e->op == TOK_STAR) return lwr_lower_expr_as(c, e->operand, RK_PTR, nullptr);
    if (e && e->kind == EXPR_FIELD) {
        u32 b = base_addr(c, e);
        const AstVolatileAccess *v = zirk_ast_access_vol(e);
        i32 s = v && v->elem_struct ? lwr_find_struct(c, v->elem_struct, v->elem_struct_len) : -1;
        i32 f = s >= 0 ? lwr_struct_field_index(c, s, e->name, e->name_len) : -1;
        if (f < 0) {
            lwr_error(c, at, "internal error: a volatile field has no offset");
            return b;
        }
        u32 off = lwr_sl_offsets(&c->structs[s])[f];
        if (!off) return b;
        u32 k = lwr_const(c, off, RK_I64, at);
        u32 r = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, r, tac_reg(b), tac_reg(k), 0, at);
        return r;
    }
    if (e && e->kind == EXPR_INDEX) {
        u32 b = base_addr(c, e);
        u32 i = lwr_lower_expr_as(c, e->index, RK_I64, nullptr);
        u32 n = e->vol ? e->vol->inner_count : 0;
        bool literal_in = e->index && e->index->kind == EXPR_INT && e->index->int_value >= 0 && static_cast<u64>(e->index->int_value) < n;
        if (n && lwr_bounds_checked(c) && !literal_in) lwr_check_bounds(c, i, lwr_const(c, n, RK_U64, at), at);
        u32 k = lwr_const(c, elem_stride(c, e, at), RK_I64, at);
        u32 off = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_MUL, off, tac_reg(k), tac_reg(i), 0, at);
        u32 r = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, r, tac_reg(b), tac_reg(off), 0, at);
        return r;
    }
    lwr_error(c, at, "internal error: not a volatile place");
    return lwr_lower_expr(c, e);
}

u32 lwr_volatile_read(LowerContext *c, AstExpr *e) {
    u32 a = lwr_volatile_addr(c, e);
    u32 k = is_volatile_place(e) ? place_kind(c, e) : 0;
    u32 r = lwr_reg(c, k ? k : RK_I64);
    lwr_emit(c, TAC_LOAD_VOLATILE, r, tac_reg(a), k_tac_none, k ? access_width(k) : 8, e->loc);
    return r;
}

// The value to store, converted to the place's kind (an integer stored to
// a float place is converted to it; a function stored to a C function
// pointer place is its C entry).
static u32 vol_value(LowerContext *c, AstExpr *v, u32 kind, AstTypeRef *decl) { return lwr_lower_expr_as(c, v, kind, decl); }

bool lwr_volatile_assign(LowerContext *c, AstStmt *s) {
    AstExpr *t = s->target;
    if (!is_volatile_place(t) || !s->value) return false;
    SrcLoc at = s->loc;
    u32 k = place_kind(c, t), w = access_width(k);
    if (s->op == TOK_ASSIGN) {
        u32 v = vol_value(c, s->value, k, lwr_expr_type(c, t));
        u32 a = lwr_volatile_addr(c, t);
        lwr_emit(c, TAC_STORE_VOLATILE, TAC_NONE, tac_reg(a), tac_reg(v), w, at);
        return true;
    }
    u32 op = zirk_token_compound_base(s->op);
    if (!op) return false;
    AstExpr bin;
    memset(&bin, 0, sizeof bin);
    bin.kind = EXPR_BINARY;
    bin.op = op;
    bin.loc = at;
    bin.lhs = t;
    bin.rhs = s->value;
    bin.op_resolution = 1;
    u32 a = lwr_volatile_addr(c, t);
    AstExpr *saved = c->vol_place;
    u32 saved_addr = c->vol_place_addr;
    c->vol_place = t;
    c->vol_place_addr = a;
    u32 v = vol_value(c, &bin, k, nullptr);
    c->vol_place = saved;
    c->vol_place_addr = saved_addr;
    lwr_emit(c, TAC_STORE_VOLATILE, TAC_NONE, tac_reg(a), tac_reg(v), w, at);
    return true;
}
