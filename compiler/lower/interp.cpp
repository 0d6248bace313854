// Interpolation of values the expression driver leaves to this file: floats
// (through the conversion module's formatters), byte slices, and values whose
// format the type checker did not record, which are sorted here by their type.
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// A borrowed string descriptor (capacity 0) over `len` bytes at `ptr`.
static u32 borrowed_desc(LowerContext *c, u32 ptr, u32 len, SrcLoc at) {
    u32 d = lwr_alloca(c, 24, at);
    tac_fn_set_reg_type(lwr_fn(c), d, RK_STRING);
    lwr_store_field(c, d, 0, 8, ptr, at);
    lwr_store_field(c, d, 8, 8, len, at);
    lwr_store_field(c, d, 16, 8, lwr_const(c, 0, RK_I64, at), at);
    return d;
}

static bool is_comparison(const AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_UNARY) return e->op == TOK_BANG;
    if (e->kind != EXPR_BINARY) return false;
    switch (e->op) {
    case TOK_LT: case TOK_GT: case TOK_LE: case TOK_GE: case TOK_EQ: case TOK_NE: case TOK_AND_AND: case TOK_OR_OR:
        return true;
    default:
        return false;
    }
}

u32 lwr_interp_format(LowerContext *c, AstExpr *p, u32 fmt) {
    if (fmt >= 1 && fmt <= 8) return fmt;
    if (!p) return 3;
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, p));
    if (t && t->kind == TREF_NAMED && lwr_find_enum(c, t->name, t->name_len) >= 0) return 6;
    if (is_comparison(p)) return 5;
    switch (lwr_expr_rkind(c, p)) {
    case RK_STRING: return 1;
    case RK_SLICE: return 2;
    case RK_BOOL: return 5;
    case RK_F32: return 7;
    case RK_F64: return 8;
    case RK_U64: return 4;
    default: return 3;
    }
}

// The text of a float register of type `kind` (f32 or f64) through
// zirk-conv.fmt_f32/fmt_f64: a 32-byte buffer on the stack, viewed and
// handed to the formatter, which returns the length it wrote.
static u32 float_text(LowerContext *c, u32 v, bool f32, SrcLoc at) {
    const char *name = f32 ? "zirk-conv.fmt_f32" : "zirk-conv.fmt_f64";
    i32 fn = lwr_find_fn(c, name, static_cast<u32>(strlen(name)));
    if (fn < 0) {
        lwr_error(c, at, "interpolating a float: conv.fmt_f64/fmt_f32 not found");
        u32 z = lwr_const(c, 0, RK_PTR, at);
        return borrowed_desc(c, z, lwr_const(c, 0, RK_I64, at), at);
    }
    u32 buf = lwr_alloca(c, 32, at);
    u32 cap = lwr_const(c, 32, RK_I64, at);
    u32 view = lwr_alloca(c, 16, at);
    tac_fn_set_reg_type(lwr_fn(c), view, RK_SLICE);
    lwr_store_field(c, view, 0, 8, buf, at);
    lwr_store_field(c, view, 8, 8, cap, at);
    u32 prec = lwr_const(c, -1, RK_I64, at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(view), tac_imm(0), 0, at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(v), tac_imm(1), 0, at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(prec), tac_imm(2), 0, at);
    u32 len = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_CALL, len, tac_imm(fn), k_tac_none, 3, at);
    return borrowed_desc(c, buf, len, at);
}

u32 lwr_interp_value(LowerContext *c, AstExpr *p, u32 fmt) {
    SrcLoc at = p ? p->loc : SrcLoc{};
    u32 k = lwr_expr_rkind(c, p);
    u32 v = lwr_lower_expr(c, p);
    if (fmt == 2) {
        u32 ptr = lwr_load_field(c, v, 0, 8, RK_PTR, at);
        u32 len = lwr_load_field(c, v, 8, 8, RK_I64, at);
        return borrowed_desc(c, ptr, len, at);
    }
    u32 want = fmt == 7 ? RK_F32 : RK_F64;
    if (k != want) {
        if (k == RK_F32 || k == RK_F64) {
            v = lwr_emit_cast(c, v, k, want, at);
        } else {
            // Not a float register: its bits are read as the wanted float.
            u32 slot = lwr_alloca(c, 8, at);
            lwr_store_field(c, slot, 0, 8, v, at);
            v = lwr_load_field(c, slot, 0, 8, want, at);
        }
    }
    return float_text(c, v, want == RK_F32, at);
}

u32 lwr_interp_hint(LowerContext *c, AstExpr *e, u32 from) {
    u32 hint = 0;
    for (u32 i = from; i < e->part_count && hint < 4096; i++) {
        AstExpr *p = e->parts[i];
        if (i % 2 == 0) {
            hint += p && p->kind == EXPR_STRING ? p->len : 0;
            continue;
        }
        switch (lwr_interp_format(c, p, e->interp_formats ? e->interp_formats[i] : 0)) {
        case 3: case 4: hint += 20; break;
        case 7: case 8: hint += 25; break;
        case 5: hint += 5; break;
        default: hint += 16; break;
        }
    }
    return hint;
}
