// Constant folding over the syntax tree alone.
//
// `fold` evaluates an expression into a FoldValue; named constants are looked
// up in the module's `consts` list and checked against their declared type.
// Two flags follow a whole top-level fold: `narrow` (a sized type other than
// i64 and f64 entered it) and `wide_float` (a float constant not declared f32
// entered it). They decide whether a result may stand as a literal of a
// constant's declared type, and `narrow` refuses integer comparisons, whose
// result would depend on the sized type's own arithmetic.
#include "fold.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

enum FoldKind : u32 {
    FOLD_INT = 0,
    FOLD_FLOAT = 1,
    FOLD_BOOL = 2,
    FOLD_STRING = 3,
};

struct FoldValue {
    u32 kind;  // FoldKind
    i64 int_value;
    double float_value;
    u8 bool_value;
    const char *bytes;   // FOLD_STRING; NUL-terminated only when the folder built it
    u32 len;
    u8 from_byte_slice;  // came from a constant declared as a slice of u8, not string
};

struct ConstFold {
    ZirkArena *arena;   // null: every fold that must build a string fails
    AstModule *module;  // whose consts names resolve against
    u8 narrow;
    u8 wide_float;
};

// Deeper operand chains, constant references and aggregate nesting are
// refused; this also ends cycles among constants.
const u32 k_max_depth = 64;

}  // namespace

static FoldValue int_value(i64 v) {
    FoldValue r = {};
    r.kind = FOLD_INT;
    r.int_value = v;
    return r;
}

static FoldValue float_value(double v) {
    FoldValue r = {};
    r.kind = FOLD_FLOAT;
    r.float_value = v;
    return r;
}

static FoldValue bool_value(bool v) {
    FoldValue r = {};
    r.kind = FOLD_BOOL;
    r.bool_value = v ? 1 : 0;
    return r;
}

static FoldValue string_value(const char *bytes, u32 len) {
    FoldValue r = {};
    r.kind = FOLD_STRING;
    r.bytes = bytes;
    r.len = len;
    return r;
}

// The first module constant of exactly that name.
static AstConst *named_const(const AstModule *m, const char *name, u32 len) {
    if (!m) return nullptr;
    for (AstConst *c = m->consts; c; c = c->next)
        if (zirk_same_bytes(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

static bool is_prim(const AstTypeRef *t, u32 prim) {
    return t && t->kind == TREF_PRIMITIVE && t->prim == prim;
}

static bool is_byte_slice(const AstTypeRef *t) {
    return t && t->kind == TREF_SLICE && is_prim(t->elem, TOK_U8);
}

// Width of the sized integer types below 64 bits; 0 for any other word.
static u32 small_int_bits(u32 prim, bool *is_signed) {
    switch (prim) {
    case TOK_I8: *is_signed = true; return 8;
    case TOK_I16: *is_signed = true; return 16;
    case TOK_I32: *is_signed = true; return 32;
    case TOK_U8: *is_signed = false; return 8;
    case TOK_U16: *is_signed = false; return 16;
    case TOK_U32: *is_signed = false; return 32;
    default: *is_signed = false; return 0;
    }
}

// The low `bits` bits of v, sign- or zero-extended.
static i64 low_bits(i64 v, u32 bits, bool is_signed) {
    u64 mask = (1ull << bits) - 1;
    u64 low = static_cast<u64>(v) & mask;
    if (is_signed && ((low >> (bits - 1)) & 1)) low |= ~mask;
    return static_cast<i64>(low);
}

static bool fold(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out);

// Folds a named constant's value one level deeper, then lets its declared
// type decide whether the value stands and which flags it raises.
static bool fold_const(ConstFold *ctx, const AstConst *c, u32 depth, FoldValue *out) {
    if (!c->value) return false;
    FoldValue v;
    if (!fold(ctx, c->value, depth + 1, &v)) return false;
    const AstTypeRef *t = c->type;
    if (v.kind == FOLD_FLOAT) {
        if (is_prim(t, TOK_F32)) {
            ctx->narrow = 1;
            *out = v;
            return true;
        }
        ctx->wide_float = 1;
        if (t && !is_prim(t, TOK_F64)) return false;
        *out = v;
        return true;
    }
    if (!t) {
        *out = v;
        return true;
    }
    if (t->kind == TREF_PRIMITIVE) {
        bool is_signed;
        u32 bits = small_int_bits(t->prim, &is_signed);
        if (v.kind == FOLD_INT) {
            if (bits) {
                if (low_bits(v.int_value, bits, is_signed) != v.int_value) return false;
                ctx->narrow = 1;
            } else if (t->prim == TOK_U64) {
                if (v.int_value < 0) return false;
                ctx->narrow = 1;
            } else if (t->prim != TOK_I64) {
                return false;
            }
            *out = v;
            return true;
        }
        if (v.kind == FOLD_BOOL && t->prim == TOK_BOOL) {
            *out = v;
            return true;
        }
        if (v.kind == FOLD_STRING && t->prim == TOK_STRING) {
            v.from_byte_slice = 0;
            *out = v;
            return true;
        }
        return false;
    }
    if (v.kind == FOLD_STRING && is_byte_slice(t)) {
        v.from_byte_slice = 1;
        *out = v;
        return true;
    }
    return false;
}

// A new arena string holding a then b and a NUL byte.
static bool cat(ConstFold *ctx, const char *a, u32 alen, const char *b, u32 blen, FoldValue *out) {
    if (!ctx->arena) return false;
    u64 n = static_cast<u64>(alen) + blen;
    if (n > UINT32_MAX) return false;  // lengths are u32
    char *p = static_cast<char *>(zirk_arena_alloc(ctx->arena, n + 1, 1));
    if (!p) return false;
    if (alen) memcpy(p, a, alen);
    if (blen) memcpy(p + alen, b, blen);
    p[n] = 0;
    *out = string_value(p, static_cast<u32>(n));
    return true;
}

// `alias.NAME` first names a constant spelled with the dot (import stubs are
// named so); otherwise `.len` of a string is its byte length.
static bool fold_field(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    const AstExpr *base = e->base;
    if (base && base->kind == EXPR_IDENT &&
        static_cast<u64>(base->name_len) + 1 + e->name_len < 256) {
        char joined[256];
        u32 n = 0;
        if (base->name_len) memcpy(joined, base->name, base->name_len);
        n += base->name_len;
        joined[n++] = '.';
        if (e->name_len) memcpy(joined + n, e->name, e->name_len);
        n += e->name_len;
        const AstConst *c = named_const(ctx->module, joined, n);
        if (c) return fold_const(ctx, c, depth, out);
    }
    if (!zirk_same_bytes(e->name, e->name_len, "len", 3)) return false;
    FoldValue b;
    if (!fold(ctx, base, depth + 1, &b) || b.kind != FOLD_STRING) return false;
    *out = int_value(b.len);
    return true;
}

static bool fold_unary(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    FoldValue v;
    if (!fold(ctx, e->operand, depth + 1, &v)) return false;
    if (e->op == TOK_MINUS && v.kind == FOLD_INT) {
        *out = int_value(static_cast<i64>(0 - static_cast<u64>(v.int_value)));
        return true;
    }
    if (e->op == TOK_MINUS && v.kind == FOLD_FLOAT) {
        *out = float_value(-v.float_value);
        return true;
    }
    if (e->op == TOK_TILDE && v.kind == FOLD_INT) {
        *out = int_value(~v.int_value);
        return true;
    }
    if (e->op == TOK_BANG && v.kind == FOLD_BOOL) {
        *out = bool_value(!v.bool_value);
        return true;
    }
    return false;
}

static bool fold_int_binary(ConstFold *ctx, u32 op, i64 l, i64 r, FoldValue *out) {
    u64 a = static_cast<u64>(l), b = static_cast<u64>(r);
    switch (op) {
    case TOK_PLUS: *out = int_value(static_cast<i64>(a + b)); return true;
    case TOK_MINUS: *out = int_value(static_cast<i64>(a - b)); return true;
    case TOK_STAR: *out = int_value(static_cast<i64>(a * b)); return true;
    case TOK_SLASH:
    case TOK_PERCENT:
        // The machine faults on both; C++ truncates toward zero like the language.
        if (r == 0 || (l == INT64_MIN && r == -1)) return false;
        *out = int_value(op == TOK_SLASH ? l / r : l % r);
        return true;
    case TOK_AMP: *out = int_value(l & r); return true;
    case TOK_PIPE: *out = int_value(l | r); return true;
    case TOK_CARET: *out = int_value(l ^ r); return true;
    case TOK_SHL:
        if (b > 63) return false;
        *out = int_value(static_cast<i64>(a << b));
        return true;
    case TOK_SHR:
        if (b > 63 || l < 0) return false;
        *out = int_value(static_cast<i64>(a >> b));
        return true;
    default: break;
    }
    if (ctx->narrow) return false;
    switch (op) {
    case TOK_LT: *out = bool_value(l < r); return true;
    case TOK_GT: *out = bool_value(l > r); return true;
    case TOK_LE: *out = bool_value(l <= r); return true;
    case TOK_GE: *out = bool_value(l >= r); return true;
    case TOK_EQ: *out = bool_value(l == r); return true;
    case TOK_NE: *out = bool_value(l != r); return true;
    default: return false;
    }
}

static bool fold_float_binary(u32 op, double l, double r, FoldValue *out) {
    switch (op) {
    case TOK_PLUS: *out = float_value(l + r); return true;
    case TOK_MINUS: *out = float_value(l - r); return true;
    case TOK_STAR: *out = float_value(l * r); return true;
    case TOK_SLASH: *out = float_value(l / r); return true;
    case TOK_PERCENT: *out = float_value(fmod(l, r)); return true;
    case TOK_LT: *out = bool_value(l < r); return true;
    case TOK_GT: *out = bool_value(l > r); return true;
    case TOK_LE: *out = bool_value(l <= r); return true;
    case TOK_GE: *out = bool_value(l >= r); return true;
    case TOK_EQ: *out = bool_value(l == r); return true;
    case TOK_NE: *out = bool_value(l != r); return true;
    default: return false;
    }
}

static bool fold_binary(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    FoldValue l, r;
    if (!fold(ctx, e->lhs, depth + 1, &l) || !fold(ctx, e->rhs, depth + 1, &r)) return false;
    if (l.kind != r.kind) return false;
    switch (l.kind) {
    case FOLD_INT: return fold_int_binary(ctx, e->op, l.int_value, r.int_value, out);
    case FOLD_FLOAT: return fold_float_binary(e->op, l.float_value, r.float_value, out);
    case FOLD_BOOL:
        // Both sides are already folded: nothing is short-circuited.
        switch (e->op) {
        case TOK_EQ: *out = bool_value(l.bool_value == r.bool_value); return true;
        case TOK_NE: *out = bool_value(l.bool_value != r.bool_value); return true;
        case TOK_AND_AND: *out = bool_value(l.bool_value && r.bool_value); return true;
        case TOK_OR_OR: *out = bool_value(l.bool_value || r.bool_value); return true;
        default: return false;
        }
    case FOLD_STRING:
        if (e->op != TOK_PLUS || (l.from_byte_slice && r.from_byte_slice)) return false;
        return cat(ctx, l.bytes, l.len, r.bytes, r.len, out);
    default: return false;
    }
}

// The operand of a cast to f64 counts as unsigned when it is itself a u64
// cast or names a constant declared u64.
static bool is_u64_expr(const ConstFold *ctx, const AstExpr *e) {
    if (e->kind == EXPR_AS) return is_prim(e->type, TOK_U64);
    if (e->kind == EXPR_IDENT) {
        const AstConst *c = named_const(ctx->module, e->name, e->name_len);
        return c && is_prim(c->type, TOK_U64);
    }
    return false;
}

static bool fold_as(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    FoldValue v;
    if (!fold(ctx, e->expr, depth + 1, &v)) return false;
    const AstTypeRef *t = e->type;
    if (!t || t->kind != TREF_PRIMITIVE) return false;
    bool is_signed;
    u32 bits = small_int_bits(t->prim, &is_signed);
    if (bits) {
        if (v.kind != FOLD_INT) return false;
        ctx->narrow = 1;
        *out = int_value(low_bits(v.int_value, bits, is_signed));
        return true;
    }
    switch (t->prim) {
    case TOK_I64:
    case TOK_U64:
        if (v.kind != FOLD_INT) return false;
        if (t->prim == TOK_U64) ctx->narrow = 1;
        *out = v;
        return true;
    case TOK_F64:
        if (v.kind == FOLD_FLOAT) {
            *out = v;
            return true;
        }
        if (v.kind != FOLD_INT) return false;
        if (is_u64_expr(ctx, e->expr))
            *out = float_value(static_cast<double>(static_cast<u64>(v.int_value)));
        else
            *out = float_value(static_cast<double>(v.int_value));
        return true;
    default: return false;
    }
}

// Appends every part in order; integers in decimal, bools as words. A float
// part refuses: its text would depend on the run-time formatter.
static bool fold_interp(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    if (e->part_count == 0) {
        *out = string_value("", 0);
        return true;
    }
    if (!ctx->arena || !e->parts) return false;
    FoldValue acc = string_value("", 0);
    for (u32 i = 0; i < e->part_count; i++) {
        FoldValue p;
        if (!fold(ctx, e->parts[i], depth + 1, &p)) return false;
        char num[32];
        const char *piece;
        u32 piece_len;
        if (p.kind == FOLD_INT) {
            int n = snprintf(num, sizeof num, "%lld", static_cast<long long>(p.int_value));
            piece = num;
            piece_len = static_cast<u32>(n);
        } else if (p.kind == FOLD_BOOL) {
            piece = p.bool_value ? "true" : "false";
            piece_len = p.bool_value ? 4 : 5;
        } else if (p.kind == FOLD_STRING) {
            piece = p.bytes;
            piece_len = p.len;
        } else {
            return false;
        }
        if (!cat(ctx, acc.bytes, acc.len, piece, piece_len, &acc)) return false;
    }
    *out = acc;
    return true;
}

static bool fold(ConstFold *ctx, const AstExpr *e, u32 depth, FoldValue *out) {
    if (!e || depth > k_max_depth) return false;
    switch (e->kind) {
    case EXPR_INT: *out = int_value(e->int_value); return true;
    case EXPR_FLOAT: *out = float_value(e->float_value); return true;
    case EXPR_BOOL: *out = bool_value(e->bool_value != 0); return true;
    case EXPR_STRING: *out = string_value(e->bytes, e->len); return true;
    case EXPR_IDENT: {
        const AstConst *c = named_const(ctx->module, e->name, e->name_len);
        return c && fold_const(ctx, c, depth, out);
    }
    case EXPR_FIELD: return fold_field(ctx, e, depth, out);
    case EXPR_UNARY: return fold_unary(ctx, e, depth, out);
    case EXPR_BINARY: return fold_binary(ctx, e, depth, out);
    case EXPR_AS: return fold_as(ctx, e, depth, out);
    case EXPR_INTERP: return fold_interp(ctx, e, depth, out);
    default: return false;
    }
}

// A new literal node at `loc` holding the folded value; null when the arena
// cannot supply it.
static AstExpr *literal_node(ZirkArena *arena, const FoldValue *v, SrcLoc loc) {
    AstExpr *n = zirk_arena_new<AstExpr>(arena);
    if (!n) return nullptr;
    n->loc = loc;
    switch (v->kind) {
    case FOLD_INT:
        n->kind = EXPR_INT;
        n->int_value = v->int_value;
        break;
    case FOLD_FLOAT:
        n->kind = EXPR_FLOAT;
        n->float_value = v->float_value;
        break;
    case FOLD_BOOL:
        n->kind = EXPR_BOOL;
        n->bool_value = v->bool_value;
        break;
    default:
        n->kind = EXPR_STRING;
        n->bytes = v->bytes;
        n->len = v->len;
        break;
    }
    return n;
}

// Whether a folded value may stand as the literal of a constant declared
// with type t (null: no declared type).
static bool fits_declared(const ConstFold *ctx, const AstTypeRef *t, const FoldValue *v) {
    if (!t) {
        switch (v->kind) {
        case FOLD_INT:
        case FOLD_FLOAT: return !ctx->narrow;
        case FOLD_BOOL: return true;
        default: return !v->from_byte_slice;
        }
    }
    if (is_byte_slice(t)) return v->kind == FOLD_STRING;
    if (t->kind != TREF_PRIMITIVE) return false;
    bool is_signed;
    u32 bits = small_int_bits(t->prim, &is_signed);
    if (bits) return v->kind == FOLD_INT && low_bits(v->int_value, bits, is_signed) == v->int_value;
    switch (t->prim) {
    case TOK_I64: return v->kind == FOLD_INT;
    case TOK_U64: return v->kind == FOLD_INT && v->int_value >= 0;
    case TOK_F32: return v->kind == FOLD_FLOAT && !ctx->narrow && !ctx->wide_float;
    case TOK_F64: return v->kind == FOLD_FLOAT;
    case TOK_BOOL: return v->kind == FOLD_BOOL;
    case TOK_STRING: return v->kind == FOLD_STRING && !v->from_byte_slice;
    default: return false;
    }
}

// Folds the string-building expressions inside struct and array literals.
// The nodes passed in are never written: a changed aggregate is a new node
// over a new array, so trees shared with other declarations stay intact.
static AstExpr *fold_nested(ConstFold *ctx, AstExpr *e, u32 depth) {
    if (!e || depth > k_max_depth) return e;
    if ((e->kind == EXPR_BINARY && e->op == TOK_PLUS) || e->kind == EXPR_INTERP) {
        ctx->narrow = 0;
        FoldValue v;
        if (!fold(ctx, e, 0, &v) || v.kind != FOLD_STRING) return e;
        AstExpr *s = literal_node(ctx->arena, &v, e->loc);
        return s ? s : e;
    }
    if (e->kind == EXPR_STRUCT_LIT && e->fields) {
        AstLitField *copy = nullptr;
        for (u32 i = 0; i < e->field_count; i++) {
            AstExpr *old = e->fields[i].value;
            AstExpr *nv = fold_nested(ctx, old, depth + 1);
            if (nv == old) continue;
            if (!copy) {
                copy = zirk_arena_array<AstLitField>(ctx->arena, e->field_count);
                if (!copy) return e;
                memcpy(copy, e->fields, sizeof(AstLitField) * e->field_count);
            }
            copy[i].value = nv;
        }
        if (!copy) return e;
        AstExpr *n = zirk_arena_new<AstExpr>(ctx->arena);
        if (!n) return e;
        *n = *e;
        n->fields = copy;
        return n;
    }
    if (e->kind == EXPR_ARRAY_LIT && e->elems) {
        AstExpr **copy = nullptr;
        for (u32 i = 0; i < e->elem_count; i++) {
            AstExpr *old = e->elems[i];
            AstExpr *nv = fold_nested(ctx, old, depth + 1);
            if (nv == old) continue;
            if (!copy) {
                copy = zirk_arena_array<AstExpr *>(ctx->arena, e->elem_count);
                if (!copy) return e;
                memcpy(copy, e->elems, sizeof(AstExpr *) * e->elem_count);
            }
            copy[i] = nv;
        }
        if (!copy) return e;
        AstExpr *n = zirk_arena_new<AstExpr>(ctx->arena);
        if (!n) return e;
        *n = *e;
        n->elems = copy;
        return n;
    }
    return e;
}

void zirk_fold_consts(ZirkArena *arena, AstModule *module) {
    if (!module) return;
    ConstFold ctx = {arena, module, 0, 0};
    for (AstConst *c = module->consts; c; c = c->next) {
        AstExpr *v = c->value;
        if (!v) continue;
        if (v->kind == EXPR_INT || v->kind == EXPR_FLOAT || v->kind == EXPR_STRING ||
            v->kind == EXPR_BOOL)
            continue;
        if (v->kind == EXPR_STRUCT_LIT || v->kind == EXPR_ARRAY_LIT) {
            c->value = fold_nested(&ctx, v, 0);
            continue;
        }
        ctx.narrow = 0;
        ctx.wide_float = 0;
        FoldValue r;
        if (!fold(&ctx, v, 0, &r) || !fits_declared(&ctx, c->type, &r)) continue;
        AstExpr *lit = literal_node(arena, &r, v->loc);
        if (!lit) return;  // arena exhausted: the rest keep their values
        c->value = lit;
    }
}

int zirk_const_int_value(AstModule *module, AstExpr *expr, i64 *out) {
    if (!module) return 0;
    ConstFold ctx = {nullptr, module, 0, 0};
    FoldValue r;
    if (!fold(&ctx, expr, 0, &r) || r.kind != FOLD_INT) return 0;
    if (out) *out = r.int_value;
    return 1;
}

AstExpr *zirk_const_fold_string(ZirkArena *arena, AstModule *module, AstExpr *expr) {
    if (!module || !expr) return nullptr;
    if (expr->kind != EXPR_INTERP && !(expr->kind == EXPR_BINARY && expr->op == TOK_PLUS))
        return nullptr;
    ConstFold ctx = {arena, module, 0, 0};
    FoldValue r;
    if (!fold(&ctx, expr, 0, &r) || r.kind != FOLD_STRING) return nullptr;
    return literal_node(arena, &r, expr->loc);
}

// An EXPR_FLOAT, or a chain of unary minus over one (the sign flips once per
// minus). Iterative, so a long chain costs no stack.
static bool float_lit_value(const AstExpr *e, double *out) {
    bool negate = false;
    while (e && e->kind == EXPR_UNARY && e->op == TOK_MINUS) {
        negate = !negate;
        e = e->operand;
    }
    if (!e || e->kind != EXPR_FLOAT) return false;
    *out = negate ? -e->float_value : e->float_value;
    return true;
}

// An EXPR_INT, or exactly one unary minus over one, as a signed number.
static bool int_lit_as_float(const AstExpr *e, double *out) {
    if (!e) return false;
    if (e->kind == EXPR_INT) {
        *out = static_cast<double>(e->int_value);
        return true;
    }
    if (e->kind == EXPR_UNARY && e->op == TOK_MINUS && e->operand &&
        e->operand->kind == EXPR_INT) {
        *out = static_cast<double>(static_cast<i64>(0 - static_cast<u64>(e->operand->int_value)));
        return true;
    }
    return false;
}

// Operands are folded in place before their node. The parser calls this on
// every binary node it builds, so operands are already folded and a left-deep
// chain such as `a + b + c + ...` would otherwise be walked whole at every
// node: past k_max_depth levels the operands are taken as they stand, which
// keeps the stack and the time bounded without changing what a parsed tree
// folds to.
static bool fold_float_at(AstExpr *e, u32 depth) {
    if (!e) return false;
    double a, b;
    if (e->kind == EXPR_UNARY && e->op == TOK_MINUS) {
        if (depth < k_max_depth) fold_float_at(e->operand, depth + 1);
        return float_lit_value(e, &a);
    }
    if (e->kind != EXPR_BINARY) return e->kind == EXPR_FLOAT;
    u32 op = e->op;
    if (op != TOK_PLUS && op != TOK_MINUS && op != TOK_STAR && op != TOK_SLASH) return false;
    if (depth < k_max_depth) {
        fold_float_at(e->lhs, depth + 1);
        fold_float_at(e->rhs, depth + 1);
    }
    if (float_lit_value(e->lhs, &a)) {
        if (!float_lit_value(e->rhs, &b) && !int_lit_as_float(e->rhs, &b)) return false;
    } else {
        // Two integer operands are never folded here.
        if (!float_lit_value(e->rhs, &b) || !int_lit_as_float(e->lhs, &a)) return false;
    }
    double r;
    switch (op) {
    case TOK_PLUS: r = a + b; break;
    case TOK_MINUS: r = a - b; break;
    case TOK_STAR: r = a * b; break;
    default: r = a / b; break;  // IEEE: division by zero gives an infinity or a NaN
    }
    SrcLoc loc = e->loc;
    memset(e, 0, sizeof *e);
    e->kind = EXPR_FLOAT;
    e->loc = loc;
    e->float_value = r;
    return true;
}

bool zirk_fold_float_literal(AstExpr *expr) { return fold_float_at(expr, 0); }

bool zirk_fold_float_node(AstExpr *expr) { return fold_float_at(expr, k_max_depth); }
