// Operators and places: overloads on structs, vector operands, non-numeric
// and float/integer mixes, read-only and volatile places, null reports,
// undefined names; and the lookups of variants and module members.
#include <cstdio>

#include "checker.h"
#include "facts.h"

namespace tc {

// Null means the operator cannot be overloaded, which the callers test. `!=` has no method of its
// own: op_eq serves both.
static const char *op_fn_name(u32 op) {
    switch (op) {
    case TOK_PLUS: return "op_add";
    case TOK_MINUS: return "op_sub";
    case TOK_STAR: return "op_mul";
    case TOK_SLASH: return "op_div";
    case TOK_PERCENT: return "op_mod";
    case TOK_LT: return "op_lt";
    case TOK_GT: return "op_gt";
    case TOK_EQ: case TOK_NE: return "op_eq";
    case TOK_LE: return "op_lte";
    case TOK_GE: return "op_gte";
    default: return nullptr;
    }
}

// Accepts a qualified name by its last segment: for `V.op_add` the scan stops at 2 and compares
// `op_add`.
static bool fn_named(AstFn *f, const char *want) {
    u32 wl = (u32)strlen(want);
    if (same_name(f->name, f->name_len, want, wl)) return true;
    u32 i = f->name_len;
    while (i > 0 && f->name[i - 1] != '.') i--;
    return same_name(f->name + i, f->name_len - i, want, wl);
}

static const char *tok_text(u32 op) {
    switch (op) {
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_SHL: return "<<";
    case TOK_SHR: return ">>";
    case TOK_LT: return "<";
    case TOK_GT: return ">";
    case TOK_EQ: return "==";
    case TOK_NE: return "!=";
    case TOK_LE: return "<=";
    case TOK_GE: return ">=";
    default: return "?";
    }
}

// Looks for a method of the struct whose second parameter has the kind of other. Struct parameters
// must also be the same struct; for the remaining kinds the kind alone decides, so a pointer
// parameter takes any pointer. The first match wins.
static AstFn *find_operator_exact(CheckState *s, u32 sidx, u32 op, Rtype other) {
    const char *want = op_fn_name(op);
    if (!want || sidx >= s->struct_count) return nullptr;
    TcStruct *st = &s->structs[sidx];
    for (AstFn *f : module_fns(s)) {
        if (!f->receiver || !same_name(f->receiver, f->receiver_len, st->name, st->name_len)) continue;
        if (!fn_named(f, want) || f->param_count < 2) continue;
        Rtype pt;
        // The parameter type is resolved between probe_begin and probe_end. The pair has to be
        // closed before any of the `continue` lines below, or the saved state would not be put
        // back.
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref(&pt, s, f->params[1].type);
        probe_end(s, &save);
        if (pt.kind != other.kind) continue;
        if (pt.kind == RK_STRUCT && pt.index != other.index) continue;
        return f;
    }
    return nullptr;
}

// The operand's own type goes first; a literal is then allowed to adapt to an overload.
AstFn *find_operator(CheckState *s, u32 sidx, u32 op, Rtype other, AstExpr *other_e) {
    AstFn *f = find_operator_exact(s, sidx, op, other);
    if (f) return f;
    // A float literal typed f64 may still use an overload taking f32. A variable of type f64 may
    // not.
    if (other.kind == RK_F64 && is_float_literal(other_e)) return find_operator_exact(s, sidx, op, rt(RK_F32));
    if (tc_is_plain_int_literal(other_e)) {
        // The order is the preference: if the literal's own type has no overload and the struct
        // offers both u32 and u8, u32 is taken.
        static const u32 kinds[] = {RK_I32, RK_U32, RK_I16, RK_U16, RK_I8, RK_U8, RK_U64};
        for (u32 k : kinds) {
            f = find_operator_exact(s, sidx, op, rt(k));
            if (f) return f;
        }
    }
    return nullptr;
}

// A comparison gives bool whatever the method declares. Other operators give the declared result,
// or fallback when there is none or it does not resolve.
Rtype *operator_result(Rtype *out, CheckState *s, AstFn *ov, u32 op, Rtype fallback) {
    if (op == TOK_LT || op == TOK_GT || op == TOK_EQ || op == TOK_NE || op == TOK_LE || op == TOK_GE) {
        *out = rt(RK_BOOL);
        return out;
    }
    ProbeSave save;
    probe_begin(s, &save);
    resolve_type_ref(out, s, ov->result);
    probe_end(s, &save);
    if (out->kind == RK_ERROR || !ov->result) *out = fallback;
    return out;
}

// Works out the result of an operator with a vector operand. An operand that is already RK_ERROR
// gives RK_ERROR without a message, so one mistake is not reported twice.
Rtype *check_vec_binary(Rtype *out, CheckState *s, AstExpr *e, Rtype l, Rtype r) {
    if (l.kind == RK_ERROR || r.kind == RK_ERROR) {
        *out = rt(RK_ERROR);
        return out;
    }
    *out = rt(RK_ERROR);
    switch (e->op) {
    case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_AMP: case TOK_PIPE: case TOK_CARET:
        // The lane kind stands for the whole vector type, so equal lane kinds mean the same type.
        // The result is that type.
        if (l.kind == RK_VECTOR && r.kind == RK_VECTOR && l.lane_kind == r.lane_kind) {
            u32 lk = l.lane_kind;
            // Addition, subtraction and the bit operators take every lane kind; multiplication is
            // limited to the 16- and 32-bit lanes, f32 included.
            if (e->op == TOK_STAR && !(lk == RK_I16 || lk == RK_I32 || lk == RK_U16 || lk == RK_U32 || lk == RK_F32)) {
                tc_errorf(s, e->loc, "'%s' has no '*' (16- and 32-bit lanes do)", rtype_name(s, l));
                return out;
            }
            *out = l;
            return out;
        }
        tc_errorf(s, e->loc,
                  "both operands of a vector operator are the same vector type, got '%s' and '%s' (a scalar lane "
                  "value: @splat(T, x))",
                  rtype_name(s, l), rtype_name(s, r));
        return out;
    case TOK_LT: case TOK_GT: case TOK_EQ: case TOK_NE: case TOK_LE: case TOK_GE:
        tc_errorf(s, e->loc, "vectors compare lane by lane: @eq(a, b), @lt(a, b), @gt(a, b) give a mask");
        return out;
    case TOK_SHL: case TOK_SHR:
        // A shift takes one scalar count for all lanes, so the right side is an integer and the
        // result has the type of the left.
        if (l.kind == RK_VECTOR && is_int_kind(r.kind)) {
            if (l.lane_kind == RK_U8 || l.lane_kind == RK_I8) {
                tc_errorf(s, e->loc, "'%s' has no shifts (16-, 32- and 64-bit lanes do)", rtype_name(s, l));
                return out;
            }
            // Only the right shift is refused for i64 lanes; `<<` passes.
            if (e->op == TOK_SHR && l.lane_kind == RK_I64) {
                tc_errorf(s, e->loc, "'i64x2' has no '>>' (shift a u64x2)");
                return out;
            }
            *out = l;
            return out;
        }
        tc_errorf(s, e->loc, "a vector shift is `v << n` / `v >> n`: a vector shifted by an integer scalar");
        return out;
    default:
        // Either side may be the vector, and the message names the one that is.
        tc_errorf(s, e->loc, "this operator is not defined on '%s'", rtype_name(s, l.kind == RK_VECTOR ? l : r));
        return out;
    }
}

// Says nothing when both sides are numbers or already in error, so it can be called without
// testing first.
void report_non_numeric(CheckState *s, AstExpr *e, Rtype l, Rtype r) {
    bool ln = is_num_kind(l.kind) || l.kind == RK_ERROR;
    bool rn = is_num_kind(r.kind) || r.kind == RK_ERROR;
    if (ln && rn) return;
    const char *want = op_fn_name(e->op);
    // With a struct on both sides the left one is asked for its methods, as it is the one whose
    // overload would apply.
    const Rtype *st = l.kind == RK_STRUCT ? &l : (r.kind == RK_STRUCT ? &r : nullptr);
    if (st && want && st->index < s->struct_count) {
        TcStruct *ts = &s->structs[st->index];
        // If the struct has the operator but for another operand, the message says what it takes,
        // for example that op_mul takes f32 and was given bool. This helps more than the general
        // message at the end, which would suggest that structs have no operators.
        for (AstFn *f : module_fns(s)) {
            if (!f->receiver || !same_name(f->receiver, f->receiver_len, ts->name, ts->name_len)) continue;
            if (!fn_named(f, want) || f->param_count < 2) continue;
            Rtype pt;
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref(&pt, s, f->params[1].type);
            probe_end(s, &save);
            Rtype other = st == &l ? r : l;
            tc_errorf(s, e->loc, "%s %s %s: %.*s.%s takes %s, given %s", rtype_name(s, l), tok_text(e->op),
                      rtype_name(s, r), (int)ts->name_len, ts->name, want, rtype_name(s, pt), rtype_name(s, other));
            return;
        }
    }
    tc_errorf(s, e->loc, "'%s' needs numbers: '%s' and '%s'", tok_text(e->op), rtype_name(s, l), rtype_name(s, r));
}

// True means the mix was reported. It leaves two floats, two integers and non-numbers to others.
bool tc_float_int_mix(CheckState *s, SrcLoc loc, Rtype l, AstExpr *le, Rtype r, AstExpr *re) {
    AstExpr *ie;
    Rtype ft;
    if (is_float_kind(l.kind) && is_int_kind(r.kind)) {
        ie = re;
        ft = l;
    } else if (is_float_kind(r.kind) && is_int_kind(l.kind)) {
        ie = le;
        ft = r;
    } else {
        return false;
    }
    // A plain literal converts by itself, so `x + 1` is accepted for a float x while `x + n` is
    // not.
    if (tc_is_plain_int_literal(ie)) return false;
    char text[64];
    // A short identifier is repeated in the advice, as in `(n as f32)`; anything else, or a name
    // of 60 bytes or more, becomes `...` and so fits the 64-byte buffer.
    if (ie && ie->kind == EXPR_IDENT && ie->name_len < 60) snprintf(text, sizeof text, "%.*s", (int)ie->name_len, ie->name);
    else strcpy(text, "...");
    tc_errorf(s, loc, "cannot mix '%s' and '%s': convert the integer with 'as' (%s as %s)%s", rtype_name(s, l),
              rtype_name(s, r), text, rtype_name(s, ft),
              tc_is_int_literal(ie) ? "; an integer literal converts, an expression of literals is integer arithmetic"
                                    : "");
    return true;
}

// ---------------------------------------------------------------------------
// Places

bool place_is_readonly(CheckState *s, AstExpr *place) {
    TcGlobal *g = nullptr;
    // The binding is settled first, since the walk below looks only at types. The call comes
    // before the `|| g` because it may set g.
    if (frozen_binding(s, place, &g) || g) return true;
    AstExpr *p = place;
    // Walks from the written place towards its root. A pointer or slice on the way decides at once
    // by its own const; arrays and structs hold their parts in place, so the question passes on to
    // the base. For `a.b[2]` with b an array in struct a, it goes from the element to `a.b` and
    // then to `a`.
    for (u32 step = 0; p && step < 64; step++) {
        Rtype t;
        switch (p->kind) {
        case EXPR_UNARY:
            if (p->op != TOK_STAR) return false;
            probe_type(&t, s, p->operand);
            return t.kind == RK_PTR && t.is_const;
        case EXPR_INDEX:
            probe_type(&t, s, p->base);
            if (t.kind == RK_PTR || t.kind == RK_SLICE) return t.is_const;
            // The bytes of a string cannot be written, whatever variable holds it.
            if (t.kind == RK_STRING) return true;
            if (t.kind == RK_ARRAY) {
                if (t.frozen) return true;
                p = p->base;
                continue;
            }
            return false;
        case EXPR_FIELD:
            probe_type(&t, s, p->base);
            if (t.kind == RK_STRUCT) {
                p = p->base;
                continue;
            }
            if (t.kind == RK_PTR) return t.is_const;
            return false;
        case EXPR_UNWRAP: p = p->expr; continue;
        // An identifier ends the walk as writable, its binding having been asked about at the top.
        default: return false;
        }
    }
    return false;
}

// Returns 0 for a place that is not volatile, 1 for one reached directly through a volatile
// pointer, 2 for an index on a volatile pointer to an array, and 3 for an element or field held
// inside a volatile place. With p a volatile pointer to a struct, `p.x` gives 1 and `p.x.y`, x
// being a struct, gives 3.
u32 place_volatile(CheckState *s, AstExpr *place) {
    // Spares the type probes in a module that uses no volatile at all.
    if (!s->uses_volatile || !place) return 0;
    Rtype t;
    switch (place->kind) {
    case EXPR_UNARY:
        if (place->op != TOK_STAR) return 0;
        probe_type(&t, s, place->operand);
        return t.kind == RK_PTR && t.is_volatile ? 1 : 0;
    case EXPR_INDEX:
        probe_type(&t, s, place->base);
        if (t.kind == RK_PTR && t.is_volatile) return t.inner && t.inner->kind == RK_ARRAY ? 2 : 1;
        // Any nonzero answer for the base becomes 3, however deep the nesting, because the base is
        // asked only whether it is volatile.
        if (t.kind == RK_ARRAY) return place_volatile(s, place->base) ? 3 : 0;
        return 0;
    case EXPR_FIELD:
        probe_type(&t, s, place->base);
        if (t.kind == RK_PTR) return t.is_volatile ? 1 : 0;
        if (t.kind == RK_STRUCT) return place_volatile(s, place->base) ? 3 : 0;
        return 0;
    default: return 0;
    }
}

// A field-access chain longer than any text these helpers make: refused
// before walking it, so a long chain costs no deep recursion.
static bool chain_too_long(const AstExpr *e) {
    // Counting stops at 130, so even a very long chain costs a bounded walk.
    u32 n = 0;
    while (e && e->kind == EXPR_FIELD && n < 130) e = e->base, n++;
    return n >= 130;
}

// Gives the text of a name, a field chain or a call without arguments, such as `a.b().c`,
// allocated in the arena. Null means there is no short spelling, and callers then word their
// message without it.
const char *expr_spelling(CheckState *s, AstExpr *e) {
    if (!e || chain_too_long(e)) return nullptr;
    if (e->kind == EXPR_IDENT) {
        char *p = zirk_arena_strndup(s->arena, e->name, e->name_len);
        return p ? p : "?";
    }
    if (e->kind == EXPR_FIELD) {
        const char *b = expr_spelling(s, e->base);
        // A joined text over 60 bytes is given up, which keeps the advice built from it short.
        if (!b || strlen(b) + 1 + e->name_len > 60) return nullptr;
        return arena_printf(s, "%s.%.*s", b, (int)e->name_len, e->name);
    }
    if (e->kind == EXPR_CALL && e->arg_count == 0) {
        const char *c = expr_spelling(s, e->callee);
        return c ? arena_printf(s, "%s()", c) : nullptr;
    }
    return nullptr;
}

// The spelling appears twice in the advice, so that it can be copied into the source as it stands.
static void null_advice(CheckState *s, AstExpr *e, char *buf, u32 cap) {
    const char *sp = expr_spelling(s, e);
    if (sp) snprintf(buf, cap, "unwrap with `%s!` or check `%s != null` first", sp, sp);
    else snprintf(buf, cap, "unwrap it with `!` or check it against null first");
}

void tc_report_maybe_null_use(CheckState *s, SrcLoc loc, Rtype t, AstExpr *e, const char *subject) {
    char adv[300];
    null_advice(s, e, adv, sizeof adv);
    tc_errorf(s, loc, "%s of '%s', which may be null: %s", subject, rtype_name(s, t), adv);
}

// True means an error was reported and the caller should add none; false leaves the mismatch to
// the caller.
bool tc_report_nullable(CheckState *s, SrcLoc loc, Rtype target, Rtype value, AstExpr *ve) {
    // The more specific reports go first, and `||` stops at the first that speaks, so one mistake
    // gives one error.
    if (tc_report_maybe_null(s, loc, target, value, ve) || tc_report_const(s, loc, target, value) ||
        tc_report_cstring(s, loc, target, value))
        return true;
    if (target.kind == RK_PTR && target.non_null) {
        if (ve && ve->kind == EXPR_NULL) {
            tc_errorf(s, loc, "cannot assign null to non-null pointer '%s'", rtype_name(s, target));
            return true;
        }
        // Integers count here as well as pointers, since either may hold the null value. Other
        // kinds return false and get the ordinary mismatch message.
        if (is_int_kind(value.kind) || value.kind == RK_PTR) {
            const char *tn = rtype_name(s, target);
            tc_errorf(s, loc,
                      "'%s' may be null; '%s' needs a non-null value (take an address with &, unwrap with !, or cast "
                      "with 'as %s')",
                      rtype_name(s, value), tn, tn);
            return true;
        }
    }
    return false;
}

// Tries the three specific explanations before the general one, in the same order as
// tc_report_nullable.
void tc_error_type_mismatch(CheckState *s, SrcLoc loc, Rtype expected, Rtype got, AstExpr *ve) {
    if (tc_report_maybe_null(s, loc, expected, got, ve) || tc_report_const(s, loc, expected, got) ||
        tc_report_cstring(s, loc, expected, got))
        return;
    tc_errorf(s, loc, "argument type mismatch: expected '%s', got '%s'%s%s", rtype_name(s, expected),
              rtype_name(s, got), mismatch_hint(s, expected, got), int_ptr_hint(expected, got));
}

// Picks the most telling explanation and stops there: a var used in a constant, then a build
// constant written without @, then the nearest known name.
void report_undefined_name(CheckState *s, SrcLoc loc, const char *name, u32 len) {
    for (AstVar *v = s->module->vars; v; v = v->next)
        if (same_name(v->name, v->name_len, name, len) && !find_global(s, name, len)) {
            tc_errorf(s, loc, "'%.*s' is a %s: a constant is computed from constants", (int)len, name,
                      v->is_mutable ? "var" : "module let");
            return;
        }
    if (name_is(name, len, "TARGET") || name_is(name, len, "PROGRAM")) {
        // The first letter is enough, as the name is one of just these two.
        const char *w = name[0] == 'T' ? "target" : "program";
        tc_errorf(s, loc, "'%.*s' is not defined: the build's %s is @%s", (int)len, name, w, w);
        return;
    }
    NearBest nb;
    near_init(&nb);
    for (u32 i = 0; i < s->local_count; i++)
        near_consider(&nb, name, len, "", 0, s->locals[i].name, s->locals[i].name_len);
    for (u32 i = 0; i < s->global_count; i++)
        near_consider(&nb, name, len, "", 0, s->globals[i].name, s->globals[i].name_len);
    for (AstConst *c = s->module->consts; c; c = c->next) near_consider(&nb, name, len, "", 0, c->name, c->name_len);
    for (u32 i = 0; i < s->fn_count; i++) {
        TcFn *f = &s->fns[i];
        // Methods and dotted names are left out, since they could not be written as a bare name.
        if (f->has_receiver || memchr(f->name, '.', f->name_len)) continue;
        near_consider(&nb, name, len, "", 0, f->name, f->name_len);
    }
    for (AstImport *im = s->module->imports; im; im = im->next) {
        // An alias of 78 bytes, the dot and the NUL fill the 80-byte prefix exactly; a longer one
        // would be cut and no longer match the alias_len + 1 passed below.
        if (!im->resolved || !im->alias || im->style_import || im->alias_len > 78) continue;
        char prefix[80];
        snprintf(prefix, sizeof prefix, "%.*s.", (int)im->alias_len, im->alias);
        // Functions of imported modules are offered with their prefix, so a forgotten `m.` in
        // front of a pub function can be suggested.
        for (AstFn *f = im->resolved->fns; f; f = f->next)
            if (f->is_pub && !f->receiver && !f->is_stub)
                near_consider(&nb, name, len, prefix, im->alias_len + 1, f->name, f->name_len);
    }
    char msg[200];
    snprintf(msg, sizeof msg, "'%.*s' is not defined", (int)(len > 120 ? 120 : len), name);
    tc_error_near(s, loc, msg, &nb);
}

// The index of the enum that e names, or a negative number. Accepts `Color` and `m.Color`.
i32 enum_named_by(CheckState *s, AstExpr *e) {
    if (!e) return -1;
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        char buf[256];
        // The joined name and its NUL must fit the 256 bytes; a longer one is taken as no enum.
        if (e->base->name_len + 1 + e->name_len > 255) return -1;
        int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)e->base->name_len, e->base->name, (int)e->name_len, e->name);
        return find_enum(s, buf, (u32)n);
    }
    if (e->kind == EXPR_IDENT) {
        // A variable of the same name hides the enum, so `Color.x` is then a field access on that
        // variable.
        if (find_local(s, e->name, e->name_len) || find_global(s, e->name, e->name_len)) return -1;
        return find_enum(s, e->name, e->name_len);
    }
    return -1;
}

i32 struct_lit_component(CheckState *s, AstExpr *lit, bool *qualified) {
    *qualified = false;
    // A first field without a value is read as the second half of a dotted name: name `ui` with a
    // first field `Button` becomes `ui.Button`. A tagged union literal has the same shape and is
    // therefore ruled out first.
    if (lit->field_count > 0 && !lit->fields[0].value) {
        if (find_tagged_aliased(s, lit->name, lit->name_len) >= 0) return -1;
        char buf[256];
        if (lit->name_len + 1 + lit->fields[0].name_len > 255) return -1;
        int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)lit->name_len, lit->name, (int)lit->fields[0].name_len,
                         lit->fields[0].name);
        // A struct of that name goes before a component. *qualified is set only past this point,
        // but before the component lookup, so it can be true when no component is found.
        if (find_struct(s, buf, (u32)n) >= 0) return -1;
        *qualified = true;
        return find_component(s, buf, (u32)n);
    }
    if (find_struct(s, lit->name, lit->name_len) >= 0) return -1;
    return find_component(s, lit->name, lit->name_len);
}

// Turns a value of type `T or E` into an optional E. Every failing path reports and gives
// RK_ERROR, except for an argument that is in error already, which passes through without a new
// message.
Rtype *check_error_of(Rtype *out, CheckState *s, AstExpr *e) {
    if (e->arg_count != 1) {
        tc_errorf(s, e->loc, "@error_of takes one expression of type `T or E`: @error_of(f(x))");
        // The arguments are still checked, so that mistakes inside them are reported along with
        // the wrong count.
        for (u32 i = 0; i < e->arg_count; i++) {
            Rtype t;
            check_expr(&t, s, e->args[i]);
        }
        *out = rt(RK_ERROR);
        return out;
    }
    AstExpr *a = e->args[0];
    Rtype t;
    check_expr(&t, s, a);
    if (t.kind == RK_ERROR) {
        *out = t;
        return out;
    }
    if (t.kind != RK_FALLIBLE || !t.second) {
        tc_errorf(s, e->loc, "@error_of takes an expression of type `T or E`, got '%s'", rtype_name(s, t));
        *out = rt(RK_ERROR);
        return out;
    }
    // Besides a variable or a call, two builtins are accepted; a field or an element must first be
    // put in a variable.
    bool form = a->kind == EXPR_IDENT || a->kind == EXPR_CALL ||
                (a->kind == EXPR_BUILTIN && (name_is(a->name, a->name_len, "frame_save") ||
                                             name_is(a->name, a->name_len, "frame_load")));
    if (!form) {
        tc_errorf(s, e->loc,
                  "@error_of takes a call or a variable of type `T or E`: keep the value in a variable first");
        *out = rt(RK_ERROR);
        return out;
    }
    // The optional keeps a pointer to its inner type, so the error type is copied first and does
    // not depend on the local t.
    Rtype *in = rt_copy(s, *t.second);
    if (!in) {
        check_oom(s, e->loc);
        *out = rt(RK_ERROR);
        return out;
    }
    *out = rt(RK_OPTIONAL);
    out->inner = in;
    return out;
}

// Gives the type of one element, judged by the first alone. For `[[a, b], [c, d]]` that is an
// array of length 2 whose inner type comes from a. An empty literal gives RK_VOID.
Rtype *lit_elem_type(Rtype *out, CheckState *s, AstExpr *lit, bool *int_only) {
    if (!lit || lit->elem_count == 0) {
        *out = rt(RK_VOID);
        return out;
    }
    AstExpr *first = lit->elems[0];
    if (first && first->kind == EXPR_ARRAY_LIT && first->elem_count > 0) {
        Rtype inner;
        lit_elem_type(&inner, s, first, int_only);
        Rtype *p = rt_copy(s, inner);
        if (!p) {
            check_oom(s, lit->loc);
            *out = rt(RK_ERROR);
            return out;
        }
        *out = rt(RK_ARRAY);
        out->inner = p;
        out->length = first->elem_count;
        return out;
    }
    // A float literal is settled as f64 without probing.
    if (is_float_literal(first)) {
        *out = rt(RK_F64);
        return out;
    }
    probe_type(out, s, first);
    // *int_only is set but not cleared here, so the caller starts it at false. The recursion hands
    // it down, so it tells about the innermost first element.
    if (int_only && tc_is_int_literal(first)) *int_only = true;
    return out;
}

// ---------------------------------------------------------------------------
// Variants and module members

Rtype *enum_variant(Rtype *out, CheckState *s, i32 idx, AstExpr *field) {
    TcEnum *en = &s->enums[idx];
    // An enum without a variant list accepts any name, as there is nothing to compare with.
    if (en->variant_count) {
        bool found = false;
        for (u32 i = 0; i < en->variant_count; i++)
            if (same_name(en->variants[i].name, en->variants[i].name_len, field->name, field->name_len)) found = true;
        if (!found) {
            tc_errorf(s, field->loc, "enum '%.*s' has no variant '%.*s'", (int)en->name_len, en->name,
                      (int)field->name_len, field->name);
            *out = rt(RK_ERROR);
            return out;
        }
    }
    *out = rt(RK_ENUM);
    out->index = (u32)idx;
    // The symbol is recorded after the name has passed, so a misspelt variant leaves no entry.
    sym_enum_variant(s, field->name, field->name_len, field->loc, (u32)idx, false);
    return out;
}

// The name uname is the union as the source writes it and is used in the messages in place of the
// declared one.
Rtype *tagged_variant_value(Rtype *out, CheckState *s, i32 idx, const char *uname, u32 ulen, AstExpr *field) {
    TcTagged *tg = &s->tagged[idx];
    for (u32 i = 0; i < tg->variant_count; i++) {
        AstTaggedVariant *v = &tg->variants[i];
        if (!same_name(v->name, v->name_len, field->name, field->name_len)) continue;
        // A variant with fields cannot be used as a bare value. The message spells out the
        // literal: for fields x and y, names becomes `x, y` and lit becomes ` x: ...; y: ...;`.
        if (v->field_count) {
            char names[256], lit[512];
            u32 nl = 0, ll = 0;
            names[0] = lit[0] = 0;
            for (u32 k = 0; k < v->field_count; k++) {
                int w = snprintf(names + nl, sizeof names - nl, "%s%.*s", k ? ", " : "", (int)v->fields[k].name_len,
                                 v->fields[k].name);
                // snprintf returns the length it wanted, not what it wrote. The position is
                // therefore held at the last byte, which leaves later calls room for the NUL alone
                // and keeps the size from going below zero.
                if (w > 0) nl = nl + (u32)w < sizeof names ? nl + (u32)w : (u32)sizeof names - 1;
                w = snprintf(lit + ll, sizeof lit - ll, " %.*s: ...;", (int)v->fields[k].name_len, v->fields[k].name);
                if (w > 0) ll = ll + (u32)w < sizeof lit ? ll + (u32)w : (u32)sizeof lit - 1;
            }
            tc_errorf(s, field->loc,
                      "'%.*s.%.*s' has fields (%s): a variant with fields is built with its literal, %.*s.%.*s {%s }",
                      (int)ulen, uname, (int)v->name_len, v->name, names, (int)ulen, uname, (int)v->name_len, v->name,
                      lit);
        }
        *out = rt(RK_TAGGED);
        // The tagged type is returned even after the error about fields, so the code around it is
        // checked with the right type and gives no follow-up errors.
        out->index = (u32)idx;
        sym_tagged_variant(s, field->name, field->name_len, field->loc, (u32)idx, false);
        return out;
    }
    tc_errorf(s, field->loc, "tagged union '%.*s' has no variant '%.*s'", (int)ulen, uname, (int)field->name_len,
              field->name);
    *out = rt(RK_ERROR);
    return out;
}

// Splits at the last dot: in `m.Shape.circle` dot is 8, so the union is the first 7 bytes and the
// variant is the rest. *out_variant is written on a hit only.
i32 tagged_variant_named(CheckState *s, const char *text, u32 len, i32 *out_variant) {
    u32 dot = len;
    while (dot > 0 && text[dot - 1] != '.') dot--;
    // Covers a text without a dot and one that starts with its only dot, neither of which names a
    // union.
    if (dot <= 1) return -1;
    i32 ti = find_tagged_aliased(s, text, dot - 1);
    if (ti < 0) return -1;
    TcTagged *tg = &s->tagged[ti];
    for (u32 i = 0; i < tg->variant_count; i++)
        if (same_name(tg->variants[i].name, tg->variants[i].name_len, text + dot, len - dot)) {
            *out_variant = (i32)i;
            return ti;
        }
    return -1;
}

// Functions of imported modules stand in s->fns under their dotted name, so alias and field are
// joined and compared as one. The base must be an import alias; a variable's field is not looked
// up here.
i32 find_module_fn(CheckState *s, AstExpr *field) {
    AstExpr *b = field->base;
    if (!b || b->kind != EXPR_IDENT || !find_import_alias(s, b->name, b->name_len)) return -1;
    if (b->name_len + 1 + field->name_len > 255) return -1;
    char buf[256];
    int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)b->name_len, b->name, (int)field->name_len, field->name);
    for (u32 i = 0; i < s->fn_count; i++)
        if (!s->fns[i].has_receiver && same_name(s->fns[i].name, s->fns[i].name_len, buf, (u32)n)) return (i32)i;
    return -1;
}

void warn_unloaded(CheckState *s, AstImport *im, SrcLoc loc) {
    // A module checked on its own: the compile driver did not load the
    // import, so what is used of it cannot be checked. Said once per import.
    s->silent_errors++;
    if (!s->diag || s->quiet) return;
    for (u32 i = 0; i < s->warned_import_count; i++)
        if (s->warned_imports[i] == im) return;
    if (s->warned_import_count < 16) s->warned_imports[s->warned_import_count++] = im;
    const char *msg = arena_printf(s, "module '%.*s' is not loaded in this check: what this module uses of it is not checked",
                                   (int)im->alias_len, im->alias);
    zirk_diag_emit(s->diag, s->diag_user, DIAG_WARNING, loc, msg, nullptr);
}

// False means the base is no import alias and the caller has to go on. True means nothing more
// should be said about this member.
bool report_module_member(CheckState *s, AstExpr *field) {
    AstExpr *b = field->base;
    if (!b || b->kind != EXPR_IDENT) return false;
    AstImport *im = find_import_alias(s, b->name, b->name_len);
    if (!im) return false;
    if (im->host_unknown) return true;  // reported where the import is declared
    if (!im->resolved) {
        warn_unloaded(s, im, field->loc);
        return true;
    }
    AstModule *m = im->resolved;
    const char *n = field->name;
    u32 nl = field->name_len;
    // A private declaration is looked for before the name is called missing, so that the message
    // names the real obstacle.
    for (AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && !f->is_stub && same_name(f->name, f->name_len, n, nl) && !f->is_pub) goto not_pub;
    for (AstVar *v = m->vars; v; v = v->next)
        if (same_name(v->name, v->name_len, n, nl) && !v->is_pub) goto not_pub;
    for (AstConst *c = m->consts; c; c = c->next)
        if (same_name(c->name, c->name_len, n, nl)) {
            // Tested before is_pub, because making a style constant pub would not make it visible
            // here.
            if (c->style_const) {
                tc_errorf(s, field->loc, "'%.*s' is a #style constant of module '%.*s': #code does not see it", (int)nl,
                          n, (int)b->name_len, b->name);
                return true;
            }
            if (!c->is_pub) goto not_pub;
        }
    {
        // The block limits msg and nb to this path. Without it the jumps to not_pub would enter
        // their scope past an initialization, which C++ does not allow.
        char msg[300];
        snprintf(msg, sizeof msg, "module '%.*s' has no '%.*s'", (int)b->name_len, b->name, (int)(nl > 100 ? 100 : nl), n);
        for (AstFn *f = m->fns; f; f = f->next) {
            if (!f->receiver || !f->is_pub) continue;
            if (fn_named(f, "") && false) continue;
            u32 i = f->name_len;
            while (i > 0 && f->name[i - 1] != '.') i--;
            // A method may be stored with a qualified name, so the last segment is tried as well.
            // A hit explains how to call it in place of suggesting a similar name.
            if (same_name(f->name, f->name_len, n, nl) || same_name(f->name + i, f->name_len - i, n, nl)) {
                char hint[300];
                snprintf(hint, sizeof hint, "'%.*s' is a method of '%.*s.%.*s': call it on a value, `x.%.*s(...)`",
                         (int)(nl > 60 ? 60 : nl), n, (int)b->name_len, b->name,
                         (int)(f->receiver_len > 60 ? 60 : f->receiver_len), f->receiver, (int)nl, n);
                tc_error_hint(s, field->loc, msg, hint);
                return true;
            }
        }
        NearBest nb;
        near_init(&nb);
        // Only what another module may use is offered, so a suggestion does not lead straight to
        // the error below.
        for (AstFn *f = m->fns; f; f = f->next)
            if (f->is_pub && !f->receiver && !f->is_stub) near_consider(&nb, n, nl, "", 0, f->name, f->name_len);
        for (AstVar *v = m->vars; v; v = v->next)
            if (v->is_pub) near_consider(&nb, n, nl, "", 0, v->name, v->name_len);
        for (AstConst *c = m->consts; c; c = c->next)
            if (c->is_pub && !c->style_const) near_consider(&nb, n, nl, "", 0, c->name, c->name_len);
        for (AstStruct *d = m->structs; d; d = d->next)
            if (d->is_pub) near_consider(&nb, n, nl, "", 0, d->name, d->name_len);
        for (AstEnum *d = m->enums; d; d = d->next)
            if (d->is_pub) near_consider(&nb, n, nl, "", 0, d->name, d->name_len);
        for (AstTagged *d = m->tagged; d; d = d->next)
            if (d->is_pub) near_consider(&nb, n, nl, "", 0, d->name, d->name_len);
        tc_error_near(s, field->loc, msg, &nb);
        return true;
    }
not_pub:
    tc_errorf(s, field->loc, "'%.*s' is not pub in module '%.*s': another module can use only its pub declarations",
              (int)nl, n, (int)b->name_len, b->name);
    return true;
}

// Reports a field that exists but is hidden. For a name the struct does not have it returns false,
// so the caller can say that there is no such field.
bool report_opaque_field(CheckState *s, TcStruct *st, AstExpr *field) {
    if (!st->opaque_stub) return false;
    for (u32 i = 0; i < st->field_count; i++)
        if (same_name(st->field_names[i], st->field_name_lens[i], field->name, field->name_len)) {
            tc_errorf(s, field->loc,
                      "'%.*s' is a field of @opaque struct '%.*s': its fields are hidden outside its module; use the "
                      "functions it provides",
                      (int)field->name_len, field->name, (int)st->name_len, st->name);
            return true;
        }
    return false;
}

// Whether casting v to t would allow writes that v forbids. A const pointer cast to one that is
// not const gives true; a const target gives false at once, since nothing is lost.
bool cast_drops_const(Rtype t, Rtype v) {
    if ((t.kind != RK_SLICE && t.kind != RK_PTR) || t.is_const) return false;
    if ((v.kind == RK_PTR || v.kind == RK_SLICE) && v.is_const) return true;
    // Strings and frozen arrays carry no const mark of their own, so each is named here as
    // read-only.
    if (t.kind == RK_SLICE && v.kind == RK_STRING) return true;
    return v.kind == RK_ARRAY && v.frozen;
}

}  // namespace tc
