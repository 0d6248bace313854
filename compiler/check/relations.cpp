// Type relations (assignability, equality, signature matching, const and
// volatile loss), the reports of written types, the standard mismatch report
// with its hints, and the check and folding of struct field defaults.
#include <cmath>
#include <cstdio>

#include "checker.h"

namespace tc {

// types_match and type_assignable accept an error type on either side, so a type that has already
// failed does not set off further mismatches.
static bool is_err(const Rtype &t) { return t.kind == RK_ERROR; }

// Strips any number of leading minus signs, so -(-1.5) still counts as a literal. A null
// expression gives false.
bool is_float_literal(AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->op == TOK_MINUS) e = e->operand;
    return e && e->kind == EXPR_FLOAT;
}

// Strips at most one minus: -5 qualifies, while a doubly negated 5 does not. is_float_literal
// strips them all.
bool tc_is_plain_int_literal(AstExpr *e) {
    if (e && e->kind == EXPR_UNARY && e->op == TOK_MINUS) e = e->operand;
    return e && e->kind == EXPR_INT;
}

// Decides whether a tree is built only from integer literals, ~, unary minus and the integer
// operators listed; no value is computed. The left operand is checked by recursion and the right
// one by looping, and both count towards depth. A tree that reaches 256 levels is answered with
// false, which bounds the stack on very long expressions.
static bool int_literal_at(AstExpr *e, u32 depth) {
    for (u32 guard = 0; e && guard < 256 && depth < 256; guard++, depth++) {
        if (e->kind == EXPR_INT) return true;
        if (e->kind == EXPR_UNARY && (e->op == TOK_TILDE || e->op == TOK_MINUS)) {
            e = e->operand;
            continue;
        }
        if (e->kind == EXPR_BINARY) {
            switch (e->op) {
            case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: case TOK_AMP:
            case TOK_PIPE: case TOK_CARET: case TOK_SHL: case TOK_SHR:
                // A chain such as 1 + 2 + 3 that nests to the left puts its depth here, which is
                // why depth is passed on instead of starting again at 0.
                if (!int_literal_at(e->lhs, depth + 1)) return false;
                e = e->rhs;
                continue;
            default: return false;
            }
        }
        return false;
    }
    return false;
}

bool tc_is_int_literal_tree(AstExpr *e) { return int_literal_at(e, 0); }

// ---------------------------------------------------------------------------
// Equality and matching

bool types_equal(const Rtype *a, const Rtype *b) {
    // Compares shape only. Const, volatile and nullability of pointers and slices are ignored, so
    // '*const u8' equals '*u8' here, and a caller that cares must test those separately. Nesting
    // beyond 256 levels counts as unequal.
    for (u32 guard = 0; guard < 256; guard++) {
        // Two pointers without a pointee type are equal; a missing type on one side only is a
        // difference.
        if (!a && !b) return true;
        if (!a || !b) return false;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case RK_STRUCT: case RK_ENUM: case RK_TAGGED: return a->index == b->index;
        case RK_VECTOR: return a->lane_kind == b->lane_kind;
        case RK_PTR: case RK_SLICE: case RK_OPTIONAL:
            a = a->inner;
            b = b->inner;
            continue;
        case RK_ARRAY:
            if (a->length != b->length) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RK_FALLIBLE:
            // The success side needs its own call because the loop can follow just one branch; it
            // goes on with the error side.
            if (!types_equal(a->inner, b->inner)) return false;
            a = a->second;
            b = b->second;
            continue;
        // Function types are compared strictly even here, so const inside a signature matters
        // although const on a plain pointer does not.
        case RK_FN: return fn_types_match(a, b, true);
        default: return true;
        }
    }
    return false;
}

// A closer comparison than types_equal, used for signatures: pointer nullability always counts,
// and const and volatile count when strict is set. With strict off it answers whether two types
// differ in nothing but those qualifiers, which mismatch_hint relies on.
bool types_match(const Rtype *a, const Rtype *b, bool strict) {
    static const Rtype void_t = rt(RK_VOID);
    for (u32 guard = 0; guard < 256; guard++) {
        // A missing type stands for void, so a function with no result type matches one that
        // returns void.
        if (!a) a = &void_t;
        if (!b) b = &void_t;
        if (is_err(*a) || is_err(*b)) return true;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case RK_PTR:
            if (a->non_null != b->non_null || a->nullable != b->nullable) return false;
            if (strict && (a->is_const != b->is_const || a->is_volatile != b->is_volatile)) return false;
            // Both tests must come before the loop goes round. Otherwise the void substitution at
            // the top would make a pointer with no pointee type match a pointer to void.
            if (!a->inner && !b->inner) return true;
            if (!a->inner || !b->inner) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RK_SLICE:
            if (strict && a->is_const != b->is_const) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RK_ARRAY:
            if (a->length != b->length) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RK_OPTIONAL:
            a = a->inner;
            b = b->inner;
            continue;
        case RK_FALLIBLE:
            if (!types_match(a->inner, b->inner, strict)) return false;
            a = a->second;
            b = b->second;
            continue;
        case RK_STRUCT: case RK_ENUM: case RK_TAGGED: return a->index == b->index;
        case RK_VECTOR: return a->lane_kind == b->lane_kind;
        case RK_FN: return fn_types_match(a, b, strict);
        default: return true;
        }
    }
    return false;
}

// For a function type, inner points to an array of param_count parameter types and second is the
// result type. The counts are compared first, so the loop never indexes past the shorter array. If
// an inner array is null, its parameters are compared as void.
bool fn_types_match(const Rtype *a, const Rtype *b, bool strict) {
    if (a->is_extern != b->is_extern || a->is_event != b->is_event || a->param_count != b->param_count)
        return false;
    for (u32 i = 0; i < a->param_count; i++)
        if (!types_match(a->inner ? &a->inner[i] : nullptr, b->inner ? &b->inner[i] : nullptr, strict)) return false;
    return types_match(a->second, b->second, strict);
}

// Leaves out is_extern and is_event on purpose of its one use in type_assignable: there the target
// is extern and the value is not, so fn_types_match would always say no, and the event flags have
// already been found equal.
static bool fn_sig_identical(const Rtype *a, const Rtype *b) {
    if (a->param_count != b->param_count) return false;
    for (u32 i = 0; i < a->param_count; i++)
        if (!types_match(a->inner ? &a->inner[i] : nullptr, b->inner ? &b->inner[i] : nullptr, true)) return false;
    return types_match(a->second, b->second, true);
}

// ---------------------------------------------------------------------------
// Assignability

static bool is_lit_array(const Rtype *t) { return t && t->kind == RK_ARRAY && !t->inner; }

// A string converts to a pointer only if it is a literal and the target is a pointer to const u8.
// Any other string lacks the terminating NUL that such a pointer's reader expects.
static bool is_cstr_literal_target(const Rtype &t, const Rtype &v) {
    return v.kind == RK_STRING && v.literal && t.kind == RK_PTR && t.is_const && t.inner &&
           t.inner->kind == RK_U8;
}

// Decides whether one pointer may stand for another once const, volatile and nullability are
// settled. Void or a missing pointee on either side fits everything.
static bool ptr_pointees_compatible(const Rtype *t, const Rtype *v) {
    if (!t || !v) return true;
    if (t->kind == RK_VOID || v->kind == RK_VOID || is_err(*t) || is_err(*v)) return true;
    if (types_equal(t, v)) return true;
    if (is_lit_array(t) || is_lit_array(v)) return true;
    // A pointer to an array and a pointer to its element convert both ways: '*[4]u8' meets '*u8'
    // because the array's inner type equals the other pointee.
    if (t->kind == RK_ARRAY && types_equal(t->inner, v)) return true;
    if (v->kind == RK_ARRAY && types_equal(v->inner, t)) return true;
    return false;
}

// Stricter than the pointer rule: void is no wildcard and an array does not stand for its element.
// Only an array literal that has no element type yet is let through besides equal types.
static bool slice_elem_compatible(const Rtype *t, const Rtype *v) {
    if (!t || !v) return true;
    if (is_err(*t) || is_err(*v)) return true;
    if (is_lit_array(t) || is_lit_array(v)) return true;
    return types_equal(t, v);
}

// Tells whether storing v in t would allow writes through t to data that v holds read-only.
// Wrappers on the target are peeled first, following the success side of a fallible. For a target
// '?*u8' and a value '*const u8', only the target is peeled, leaving '*u8' against '*const u8', so
// the answer is true.
bool drops_const_walk(Rtype t, Rtype v) {
    for (u32 guard = 0; guard < 64; guard++) {
        if (t.kind == RK_OPTIONAL || t.kind == RK_FALLIBLE) {
            bool same = v.kind == t.kind;
            if (!t.inner) return false;
            Rtype ti = *t.inner;
            // The value is peeled only when it has the same wrapper as the target. A bare value
            // going into an optional must stay as it is, or its own pointee would be compared with
            // the wrong level.
            if (same) {
                if (!v.inner) return false;
                v = *v.inner;
            }
            t = ti;
            continue;
        }
        break;
    }
    // A const target can lose nothing, so only mutable targets are tested. A frozen array counts
    // as read-only data, just like a const pointer.
    if (t.kind == RK_PTR && !t.is_const)
        return (v.kind == RK_ARRAY && v.frozen) || (v.kind == RK_PTR && v.is_const);
    // Every string is read-only when seen as a slice, whether it is a literal or not, so a mutable
    // slice can never take one.
    if (t.kind == RK_SLICE && !t.is_const)
        return v.kind == RK_STRING || (v.kind == RK_SLICE && v.is_const) || (v.kind == RK_ARRAY && v.frozen);
    return false;
}

// Peels wrappers the same way as drops_const_walk, but only pointers can lose volatile. Gaining it
// is allowed: a plain pointer may go into a volatile one.
bool drops_volatile_walk(Rtype t, Rtype v) {
    for (u32 guard = 0; guard < 64; guard++) {
        if (t.kind == RK_OPTIONAL || t.kind == RK_FALLIBLE) {
            if (!t.inner) return false;
            Rtype ti = *t.inner;
            if (v.kind == t.kind) {
                if (!v.inner) return false;
                v = *v.inner;
            }
            t = ti;
            continue;
        }
        break;
    }
    return t.kind == RK_PTR && v.kind == RK_PTR && v.is_volatile && !t.is_volatile;
}

// Tells whether a value of type v may be stored in a target of type t. The order of tests matters:
// rules about events, nullability, const and volatile come before the equality test, since that
// test ignores those flags on pointers. Optional targets are peeled by going round the loop, so
// each layer passes through all the rules again.
bool type_assignable(Rtype t, Rtype v) {
    for (u32 guard = 0; guard < 64; guard++) {
        if (is_err(t) || is_err(v)) return true;
        // A compile-time handle matches only another handle; no conversion rule below may apply to
        // it.
        if (t.kind == RK_CT_HANDLE || v.kind == RK_CT_HANDLE) return t.kind == v.kind;
        // Events and ordinary functions never mix. The second test also keeps a pointer to void
        // out of an event slot, which the function rule further down would accept for an ordinary
        // one.
        if (t.kind == RK_FN) {
            if (v.kind == RK_FN && v.is_event != t.is_event) return false;
            if (v.kind != RK_FN && t.is_event) return false;
        } else if (v.kind == RK_FN && v.is_event) {
            return false;
        }
        if (t.kind == RK_PTR) {
            // A pointer marked nullable needs a target marked nullable as well. This has to be
            // checked here because types_equal would call the two the same.
            if (v.kind == RK_PTR && v.nullable && !t.nullable) return false;
            // Every path in this block returns. Falling through would reach the general pointer
            // rules, which would accept a pointer that is not marked non_null.
            if (t.non_null) {
                if (v.kind == RK_ARRAY) return t.is_const || !v.frozen;
                if (v.kind == RK_STRING) return is_cstr_literal_target(t, v);
                if (v.kind == RK_PTR) return v.non_null && !drops_volatile(t, v);
                return false;
            }
        }
        // Must run before types_equal, which would accept '*const u8' for '*u8'.
        if (drops_const(t, v)) return false;
        if (drops_volatile(t, v)) return false;
        if (types_equal(&t, &v)) return true;
        if (t.kind == RK_FN) {
            // A function slot takes a data pointer only if the pointee is void.
            if (v.kind == RK_PTR) return v.inner && v.inner->kind == RK_VOID;
            // The one conversion between different function types: a zirk function named directly
            // (fn_origin 1) goes into an extern slot when the signatures are identical. A stored
            // function pointer has another origin and is refused.
            if (v.kind == RK_FN)
                return t.is_extern && !v.is_extern && v.fn_origin == 1 && fn_sig_identical(&t, &v);
            return false;
        }
        // Integers of any width and sign convert to each other at this level; whether a particular
        // value fits is not examined here.
        if (is_int_kind(t.kind) && is_int_kind(v.kind)) return true;
        // f32 widens to f64, but f64 does not narrow to f32, and an integer never becomes a float
        // by itself.
        if (is_float_kind(t.kind)) return is_float_kind(v.kind) && !(t.kind == RK_F32 && v.kind == RK_F64);
        if (t.kind == RK_PTR) {
            if (v.kind == RK_ARRAY) return true;
            if (v.kind == RK_STRING) return is_cstr_literal_target(t, v);
            if (v.kind == RK_PTR) return ptr_pointees_compatible(t.inner, v.inner);
            return false;
        }
        if (t.kind == RK_OPTIONAL) {
            if (!t.inner) return false;
            // Two optionals are peeled together, so '?u8' against '?u32' comes down to the integer
            // rule.
            if (v.kind == RK_OPTIONAL) {
                Rtype ti = *t.inner;
                if (v.inner) v = *v.inner;
                t = ti;
                continue;
            }
            if (v.kind == RK_PTR) return true;
            // A bare value fits an optional if it fits what the optional holds, so only the target
            // is peeled.
            t = *t.inner;
            continue;
        }
        if (t.kind == RK_SLICE) {
            if (v.kind == RK_ARRAY) return slice_elem_compatible(t.inner, v.inner);
            // A string is viewed as bytes only through a const slice of u8.
            if (v.kind == RK_STRING) return t.is_const && t.inner && t.inner->kind == RK_U8;
            return false;
        }
        // Arrays with equal element type and length were accepted by types_equal. What remains is
        // a literal without an element type: with length 0 it fits any array, otherwise its length
        // must be the target's, so 3 elements fit '[3]T' but not '[4]T'.
        if (t.kind == RK_ARRAY) return is_lit_array(&v) && (v.length == 0 || v.length == t.length);
        // A value may enter a fallible on either side, as a success or as an error. Recursion is
        // used because both sides may have to be tried.
        if (t.kind == RK_FALLIBLE)
            return (t.inner && type_assignable(*t.inner, v)) || (t.second && type_assignable(*t.second, v));
        // Unlike an array, a vector makes no exception for length 0: the literal must have exactly
        // one element per lane.
        if (t.kind == RK_VECTOR) return is_lit_array(&v) && v.length == t.lanes;
        return false;
    }
    return false;
}

// The value side a float literal meets: through T or E and an optional.
static Rtype float_target(Rtype t) {
    // A plain optional is peeled once. In a fallible the success side is taken and one optional
    // inside that is peeled too, so '?f32' and '?f32 or E' both come out as f32.
    if (t.kind == RK_OPTIONAL && t.inner) return *t.inner;
    if (t.kind == RK_FALLIBLE && t.inner && t.second) {
        Rtype v = *t.inner;
        if (v.kind == RK_OPTIONAL && v.inner) v = *v.inner;
        return v;
    }
    return t;
}

// A float literal has type f64, and type_assignable would refuse it for an f32 target. Looking at
// the expression lets 1.5 into an f32 while an f64 variable is still refused.
bool value_assignable(Rtype t, Rtype v, AstExpr *value) {
    if (v.kind == RK_F64 && is_float_literal(value) && is_float_kind(float_target(t).kind)) return true;
    return type_assignable(t, v);
}

// ---------------------------------------------------------------------------
// Reports of written types

bool same_spot(SrcLoc a, SrcLoc b) {
    // Line and column are compared first because they are cheap. File names match by pointer or by
    // content; two missing names match, but a missing name never matches a present one.
    if (a.line != b.line || a.col != b.col) return false;
    if (zirk_loc_file(a) == zirk_loc_file(b)) return true;
    return zirk_loc_file(a) && zirk_loc_file(b) && strcmp(zirk_loc_file(a), zirk_loc_file(b)) == 0;
}

// Appends to a list that doubles when full: 16 entries, then 32, then 64. The old array is left to
// the arena. If the arena has no room, the result is false and the existing list stays valid.
bool spot_add(CheckState *s, SrcLoc loc) {
    if (s->spot_count == s->spot_cap) {
        u32 cap = s->spot_cap ? s->spot_cap * 2 : 16;
        SrcLoc *n = zirk_arena_array<SrcLoc>(s->arena, cap);
        if (!n) return false;
        // With no earlier entries s->spots may be null, and memcpy must not be given a null
        // source.
        if (s->spot_count) memcpy(n, s->spots, s->spot_count * sizeof *n);
        s->spots = n;
        s->spot_cap = cap;
    }
    s->spots[s->spot_count++] = loc;
    return true;
}

// One report per source position of a written type.
void spot_report(CheckState *s, SrcLoc loc, const char *msg) {
    // A repeated report prints nothing, but still sets had_error and counts as a silent error, so
    // the check fails just as it would with the message.
    for (u32 i = 0; i < s->spot_count; i++)
        if (same_spot(s->spots[i], loc)) {
            s->had_error = true;
            s->silent_errors++;
            return;
        }
    // The position is remembered only while diag is set, so a pass without it does not use up the
    // single report for that position.
    if (s->diag) spot_add(s, loc);
    // These fields mark the next error as a once-per-position report. They are cleared straight
    // after the call, or later unrelated errors would carry the same mark.
    s->once_kind = DIAG_ONCE_SPOT;
    s->once_loc = loc;
    tc_errorf(s, loc, "%s", msg);
    s->once_kind = DIAG_ONCE_NONE;
}

// Without a file name on either side the answer is false, so the position is treated as the
// module's own. The lengths are compared first because the module path comes with its own length,
// and memcmp then stays within both names.
static bool other_file(CheckState *s, SrcLoc loc) {
    const char *mp = s->module->path;
    if (!zirk_loc_file(loc) || !mp) return false;
    return strlen(zirk_loc_file(loc)) != s->module->path_len || memcmp(zirk_loc_file(loc), mp, s->module->path_len) != 0;
}

// Stays quiet for a type written in another file and leaves had_error alone in that case.
void tc_report_any(CheckState *s, AstTypeRef *ref) {
    if (other_file(s, ref->loc)) return;
    spot_report(s, ref->loc,
                "'any' is not a type: zirk has no dynamic values; give the value its type, or declare a "
                "tagged union for values of several kinds");
}

// Looks for a component behind pointers and aliases, starting from the inner type. Reports go to
// the outer type's position, because the inner one may have been reached through an alias declared
// elsewhere. The limit of 32 steps also ends a cycle of aliases that refer to each other.
void check_component_held(CheckState *s, AstTypeRef *outer, AstTypeRef *inner) {
    AstTypeRef *r = inner;
    for (u32 step = 0; r && step < 32; step++) {
        if (r->kind == TREF_POINTER) {
            r = r->elem;
            continue;
        }
        if (r->kind != TREF_NAMED) return;
        // Components are tried before aliases, so a name that is both counts as a component.
        if (find_component(s, r->name, r->name_len) >= 0) {
            // For a type written in another file only the failure is recorded, with no message at
            // this position.
            if (other_file(s, outer->loc)) {
                s->had_error = true;
                return;
            }
            char buf[512];
            snprintf(buf, sizeof buf,
                     "%.*s is a component: a component is held by a parameter, a local, a result or a "
                     "global, not inside a struct, a tagged union, an array or an optional (components "
                     "live at module level and in the view tree; this may open up later)",
                     (int)r->name_len, r->name);
            spot_report(s, outer->loc, buf);
            return;
        }
        AstTypeAlias *a = nullptr;
        for (AstTypeAlias *d = s->module->aliases; d; d = d->next)
            if (same_name(d->name, d->name_len, r->name, r->name_len)) {
                a = d;
                break;
            }
        // A name that is neither a component nor an alias is of no concern here and is accepted
        // silently.
        if (!a) return;
        r = a->type;
    }
}

// Tries the most specific explanation first: a known special name, an import that did not load, a
// type that is not pub, a component, and only then a plain unknown type. Each branch returns once
// it has reported, so one name gets one message.
void tc_report_unknown_type(CheckState *s, AstTypeRef *ref) {
    const char *name = ref->name;
    u32 len = ref->name_len;
    if (unknown_alias(s, name, len)) return;
    char buf[512];
    // Splits a dotted name at its first dot. For 'geo.Point' dot is 3 and len is 9, so the type's
    // name starts at 4 and has 9 - 3 - 1 = 5 characters. If there is no dot, dot ends up equal to
    // len.
    u32 dot = 0;
    while (dot < len && name[dot] != '.') dot++;
    if (dot < len) {
        AstImport *im = nullptr;
        for (AstImport *i = s->module->imports; i; i = i->next)
            if (!i->style_import && same_name(i->alias, i->alias_len, name, dot)) {
                im = i;
                break;
            }
        // If the module itself was not loaded, nothing can be said about its types, so a warning
        // replaces the unknown type error.
        if (im && !im->resolved && !im->host_unknown) {
            warn_unloaded(s, im, ref->loc);
            return;
        }
        if (im && im->resolved && private_type_of(im->resolved, name + dot + 1, len - dot - 1)) {
            snprintf(buf, sizeof buf,
                     "'%.*s' is not pub in module '%.*s': another module can use only its pub declarations",
                     (int)(len - dot - 1), name + dot + 1, (int)dot, name);
            spot_report(s, ref->loc, buf);
            return;
        }
    } else {
        // A name without a dot may have come from an import that lists names. Only resolved
        // modules can be asked whether they hold a private type of that name.
        for (AstImport *im = s->module->imports; im; im = im->next) {
            if (!im->resolved) continue;
            for (u32 k = 0; k < im->name_count; k++)
                if (same_name(im->names[k].name, im->names[k].name_len, name, len) &&
                    private_type_of(im->resolved, name, len)) {
                    snprintf(buf, sizeof buf,
                             "'%.*s' is not pub in \"%.*s\": another module can import only its pub declarations",
                             (int)len, name, (int)im->path_len, im->path);
                    spot_report(s, ref->loc, buf);
                    return;
                }
        }
    }
    // Components are looked up both in the checker's table and in the module's own declarations,
    // so one that is found in just one of them still gets the component message.
    bool comp = find_component(s, name, len) >= 0;
    for (AstComponent *c = s->module->components; c && !comp; c = c->next)
        if (same_name(c->name, c->name_len, name, len)) comp = true;
    if (comp) {
        snprintf(buf, sizeof buf,
                 "%.*s is a component: a component is held by a parameter, a local, a result or a global, "
                 "not inside a struct, a tagged union, an array or an optional (components live at module "
                 "level and in the view tree; this may open up later)",
                 (int)len, name);
    } else {
        snprintf(buf, sizeof buf, "unknown type '%.*s'", (int)len, name);
    }
    spot_report(s, ref->loc, buf);
}

// Checks the two sides of a fallible type: the error must be an enum or tagged union, and it must
// differ from the success type.
void check_fallible_sides(CheckState *s, AstTypeRef *ref, Rtype t) {
    if (t.kind != RK_FALLIBLE || !t.inner || !t.second) return;
    Rtype e = *t.second;
    char buf[512];
    // An error type that has already failed passes this test, so it is not reported a second time
    // as being of the wrong kind.
    if (e.kind == RK_ENUM || e.kind == RK_TAGGED || e.kind == RK_ERROR) {
        Rtype ok = *t.inner;
        // The optional is peeled because it does not remove the ambiguity: in '?E or E' a returned
        // E could still be either side.
        if (ok.kind == RK_OPTIONAL && ok.inner) ok = *ok.inner;
        if (e.kind != RK_ERROR && ok.kind != RK_ERROR && types_equal(&ok, &e)) {
            const char *en = rtype_name(s, e);
            snprintf(buf, sizeof buf,
                     "'%s': the success and the error are both '%s', so a returned '%s' could be either; "
                     "give the errors their own type (an enum or tagged union of their own)",
                     rtype_name(s, t), en, en);
            spot_report(s, ref->loc, buf);
        }
        return;
    }
    snprintf(buf, sizeof buf,
             "'%s': the error type '%s' is not an enum or tagged union; declare one for the errors (`enum "
             "MyError : u8 { Failed; }`, or a tagged union to carry data) and return its variants",
             rtype_name(s, t), rtype_name(s, e));
    spot_report(s, ref->loc, buf);
}

// ---------------------------------------------------------------------------
// Mismatch reports

bool tc_report_cstring(CheckState *s, SrcLoc loc, Rtype expected, Rtype got) {
    // Returns true when it has printed a message, which tells the caller to print no other. Only
    // pointer targets are handled.
    if (expected.kind != RK_PTR) return false;
    // Literals are tested first. They are strings as well, and would otherwise get the advice to
    // make a NUL-terminated copy although they only need a const target.
    if (got.kind == RK_STRING && got.literal) {
        tc_errorf(s, loc,
                  "a string literal goes only where a '*const u8' is declared, not '%s': its bytes are "
                  "read-only (declare it '*const u8' if C only reads it)",
                  rtype_name(s, expected));
        return true;
    }
    if (got.kind == RK_SLICE || got.kind == RK_STRING) {
        tc_errorf(s, loc,
                  "a '%s' is not a C string: it has no terminating NUL, so it does not convert to '%s'. "
                  "Pass `cstr.from_view(s)` (a NUL-terminated copy, released with `cstr.free`), or a string "
                  "literal where a '*const u8' is declared",
                  rtype_name(s, got), rtype_name(s, expected));
        return true;
    }
    return false;
}

// expected unwrapped as the enum-mix rule says.
static Rtype unwrap_expected(Rtype *exp, Rtype *got) {
    // Chooses the part of the expected type that the value should be compared with. It returns
    // that part and leaves *exp alone, but may overwrite *got when both sides are optional, so
    // callers pass a copy they can spare.
    Rtype e = *exp;
    if (e.kind == RK_OPTIONAL && e.inner) {
        if (got->kind == RK_OPTIONAL && got->inner) *got = *got->inner;
        e = *e.inner;
    } else if (e.kind == RK_FALLIBLE && e.inner && e.second) {
        // With an enum value and an enum error type, the matching error enum wins. Failing that,
        // the success type is used if it is an enum, and the error enum if not. For 'Color or
        // IoErr' and a value of enum Shape, the comparison is made with Color.
        if (got->kind == RK_ENUM && e.second->kind == RK_ENUM) {
            if (e.second->index == got->index) {
                e = *e.second;
            } else {
                Rtype ok = *e.inner;
                if (ok.kind == RK_OPTIONAL && ok.inner) ok = *ok.inner;
                e = ok.kind == RK_ENUM ? ok : *e.second;
            }
        } else {
            e = *e.inner;
        }
    }
    return e;
}

// True for two different enums, or for an enum against an integer in either direction. The
// parameters are copies, so the unwrapping does not reach the caller.
static bool is_enum_mix(Rtype expected, Rtype got) {
    Rtype c = unwrap_expected(&expected, &got);
    if (c.kind == RK_ENUM && got.kind == RK_ENUM) return c.index != got.index;
    if (c.kind == RK_ENUM && is_int_kind(got.kind)) return true;
    if (got.kind == RK_ENUM && is_int_kind(c.kind)) return true;
    return false;
}

// Gives the advice on 'as' for mixes of enums, integers, pointers and functions, or an empty
// string. It is never null, so tc_mismatch can print it directly. The first tests use the types as
// given; the wording is chosen from the unwrapped ones.
const char *int_ptr_hint(Rtype expected, Rtype got) {
    bool mix = is_enum_mix(expected, got);
    bool fnptr_int = ((expected.kind == RK_FN || expected.kind == RK_PTR) && is_int_kind(got.kind)) ||
                     ((got.kind == RK_FN || got.kind == RK_PTR) && is_int_kind(expected.kind));
    bool ptr_fn = expected.kind == RK_PTR && got.kind == RK_FN;
    if (!mix && !fnptr_int && !ptr_fn) return "";
    Rtype cg = got;
    Rtype c = unwrap_expected(&expected, &cg);
    u32 ck = c.kind, ek = cg.kind;
    if (ck == RK_ENUM && ek == RK_ENUM)
        return "; each enum is its own type: convert through an integer with 'as' only if that is what you "
               "mean ((e as i64) as E)";
    if (ck == RK_ENUM) return "; an integer becomes an enum only with 'as' (n as E)";
    if (ek == RK_ENUM) return "; an enum becomes an integer only with 'as' (e as i64)";
    // Must come before the general function case, whose advice to convert to an integer would be
    // of no use where a pointer is expected.
    if (ck == RK_PTR && ek == RK_FN)
        return "; a function pointer is not a data pointer: convert through an integer with 'as' ((f as "
               "i64) as *T)";
    if (ek == RK_FN) return "; a function pointer becomes an integer only with 'as' (f as i64)";
    if (ek == RK_PTR) return "; a pointer becomes an integer only with 'as' (p as i64)";
    if (ck == RK_FN) return "; an integer becomes a function pointer only with 'as' (write null for an unbound one)";
    if (ck == RK_PTR) return "; an integer becomes a pointer only with 'as' (write null for a null pointer)";
    return "";
}

// Gives further advice for lists of strings and for function types. Each text starts with its own
// punctuation because tc_mismatch joins it directly to the end of the message.
const char *mismatch_hint(CheckState *s, Rtype expected, Rtype got) {
    if (expected.kind == RK_SLICE && expected.inner && expected.inner->kind == RK_SLICE &&
        expected.inner->inner && expected.inner->inner->kind == RK_U8) {
        if (got.kind == RK_SLICE && got.inner && got.inner->kind == RK_STRING)
            return ": a slice of owned strings is not a slice of views; declare the list as '[N][]const u8'";
        // The suggestion repeats the array's real length: for 3 owned strings it reads '[3][]const
        // u8'.
        if (got.kind == RK_ARRAY && got.inner && got.inner->kind == RK_STRING)
            return arena_printf(s,
                                ": an array of owned strings is not a slice of views; declare the list as "
                                "'[%u][]const u8'",
                                got.length);
    }
    if (expected.kind == RK_FN && got.kind == RK_FN) {
        // fn_origin selects the reason: 2 is an extern declaration, 1 a zirk function named
        // directly whose signature differs, and anything else a function pointer held as a value.
        if (expected.is_extern && !got.is_extern) {
            if (got.fn_origin == 2) return "; an extern fn declaration is called, not taken as a value";
            if (got.fn_origin == 1) return " (a function pointer's signature must match exactly)";
            return "; only a zirk function named directly converts to an 'extern fn' pointer (the compiler "
                   "gives it a C entry): a 'fn' pointer value uses zirk's own calling convention";
        }
        if (!expected.is_extern && got.is_extern)
            return "; an 'extern fn' pointer uses the C calling convention, a 'fn' pointer zirk's own: keep "
                   "it in an 'extern fn' slot";
        // The loose comparison comes first. Once it succeeds, only qualifiers can still differ, so
        // the strict comparisons below can point to the exact parameter or result at fault.
        if (expected.is_event != got.is_event || expected.param_count != got.param_count ||
            !fn_types_match(&expected, &got, false))
            return " (a function pointer's signature must match exactly)";
        for (u32 i = 0; i < expected.param_count; i++) {
            const Rtype *ep = expected.inner ? &expected.inner[i] : nullptr;
            const Rtype *gp = got.inner ? &got.inner[i] : nullptr;
            // Parameters are counted from 1 in the message, so a difference at i = 1 is reported
            // as parameter 2.
            if (!types_match(ep, gp, true))
                return arena_printf(s, "; the signatures differ only in const: parameter %u is '%s', expected '%s'",
                                    i + 1, gp ? rtype_name(s, *gp) : "void", ep ? rtype_name(s, *ep) : "void");
        }
        if (!types_match(expected.second, got.second, true))
            return arena_printf(s, "; the signatures differ only in const: the return type is '%s', expected '%s'",
                                got.second ? rtype_name(s, *got.second) : "void",
                                expected.second ? rtype_name(s, *expected.second) : "void");
        return "";
    }
    return "";
}

// The common mismatch report. C string cases have their own full message and end here. Otherwise
// the type names and hints are added only for the kinds listed in typed, and the remaining cases
// print the subject alone.
void tc_mismatch(CheckState *s, SrcLoc loc, const char *subject, Rtype expected, Rtype got) {
    if (tc_report_cstring(s, loc, expected, got)) return;
    bool typed = expected.kind == RK_FN || got.kind == RK_FN || expected.kind == RK_ARRAY ||
                 got.kind == RK_ARRAY || (expected.kind == RK_PTR && got.kind == RK_PTR) ||
                 is_enum_mix(expected, got) || (expected.kind == RK_PTR && is_int_kind(got.kind)) ||
                 (got.kind == RK_PTR && is_int_kind(expected.kind));
    if (typed) {
        tc_errorf(s, loc, "%s: expected '%s', got '%s'%s%s", subject, rtype_name(s, expected), rtype_name(s, got),
                  mismatch_hint(s, expected, got), int_ptr_hint(expected, got));
    } else {
        tc_errorf(s, loc, "%s", subject);
    }
}

// Writes a short source-like form of an expression for use in messages. The buffer must hold at
// least 80 bytes. It starts as "..." and stays so for anything that is too long, too deep or of
// another kind.
void operand_text(AstExpr *e, char *buf) {
    strcpy(buf, "...");
    if (!e) return;
    u32 n = 0;
    // Measures the chain of fields and calls before any recursion. A chain of 40 links or more
    // gives up here, which keeps the recursion below, with an 80-byte buffer in each call, from
    // going deep.
    for (AstExpr *x = e; x && (x->kind == EXPR_FIELD || x->kind == EXPR_CALL) && n < 40; n++)
        x = x->kind == EXPR_FIELD ? x->base : x->callee;
    if (n >= 40) return;
    if (e->kind == EXPR_IDENT) {
        if (e->name_len < 60) snprintf(buf, 80, "%.*s", (int)e->name_len, e->name);
        return;
    }
    if (e->kind == EXPR_FIELD) {
        char base[80];
        operand_text(e->base, base);
        if (strcmp(base, "...") == 0 || e->name_len >= 40) return;
        size_t bl = strlen(base);
        // The joined text must stay below 60 characters. For 'cfg' and 'scale' that is 3 + 1 + 5 =
        // 9, giving "cfg.scale".
        if (bl + 1 + e->name_len < 60) {
            memcpy(buf, base, bl);
            buf[bl] = '.';
            memcpy(buf + bl + 1, e->name, e->name_len);
            buf[bl + 1 + e->name_len] = 0;
        }
        return;
    }
    if (e->kind == EXPR_CALL) {
        char callee[80];
        operand_text(e->callee, callee);
        // A callee of 72 characters plus "(...)" and the NUL takes 78 bytes, which fits the buffer
        // of 80.
        if (strcmp(callee, "...") == 0 || strlen(callee) > 72) return;
        snprintf(buf, 80, "%.72s(%s)", callee, e->arg_count ? "..." : "");
    }
}

// Reports an f64 value that meets an f32 target and returns true if it did; false leaves the
// report to the caller. Literals are skipped because value_assignable accepts them. For a variable
// x the message suggests (x as f32).
bool tc_report_narrowing(CheckState *s, SrcLoc loc, const char *subject, Rtype expected, Rtype got,
                         AstExpr *value) {
    if (got.kind != RK_F64) return false;
    if (is_float_literal(value)) return false;
    Rtype t = float_target(expected);
    if (t.kind != RK_F32) return false;
    char text[80];
    operand_text(value, text);
    tc_errorf(s, loc, "%s is %s, given f64: convert with 'as' (%s as f32)", subject, rtype_name(s, expected), text);
    return true;
}

// ---------------------------------------------------------------------------
// Field defaults

static AstExpr *new_lit(CheckState *s, u32 kind, SrcLoc loc) {
    // Returns null when the arena has no room. The folding code passes that null on, so its
    // callers must be ready for it.
    AstExpr *n = zirk_arena_new<AstExpr>(s->arena);
    if (n) {
        n->kind = kind;
        n->loc = loc;
    }
    return n;
}

static AstExpr *int_lit(CheckState *s, i64 v, SrcLoc loc) {
    AstExpr *n = new_lit(s, EXPR_INT, loc);
    if (n) n->int_value = v;
    return n;
}

// A folded integer is kept as 64 signed bits, which no longer show whether it was a u64. This
// recovers the fact from the written type of a cast or of a named const. Other expressions count
// as signed.
static bool fold_is_u64(CheckState *s, AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_AS && e->type && e->type->kind == TREF_PRIMITIVE && e->type->prim == TOK_U64) return true;
    if (e->kind == EXPR_IDENT) {
        AstConst *c = module_const_named(s, e->name, e->name_len);
        return c && c->type && c->type->kind == TREF_PRIMITIVE && c->type->prim == TOK_U64;
    }
    return false;
}

// Reduces a default to a literal node, or returns null if it is not constant. The input tree is
// never changed: literals are returned as they are and computed values get new nodes. The depth
// limit also ends consts that refer to each other in a circle.
AstExpr *fold_field_default(CheckState *s, AstExpr *e, u32 depth) {
    if (!e || depth > 16) return nullptr;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: return e;
    case EXPR_IDENT: {
        AstConst *c = module_const_named(s, e->name, e->name_len);
        return c ? fold_field_default(s, c->value, depth + 1) : nullptr;
    }
    case EXPR_BINARY: {
        AstExpr *l = fold_field_default(s, e->lhs, depth + 1);
        AstExpr *r = fold_field_default(s, e->rhs, depth + 1);
        if (!l || !r || l->kind != EXPR_INT || r->kind != EXPR_INT) return nullptr;
        // Sums, differences and products are computed on unsigned copies, where overflow wraps; on
        // signed values it would be undefined. The largest i64 plus 1 therefore becomes the
        // smallest i64.
        u64 a = (u64)l->int_value, b = (u64)r->int_value;
        i64 sa = l->int_value, sb = r->int_value;
        i64 v;
        switch (e->op) {
        case TOK_PLUS: v = (i64)(a + b); break;
        case TOK_MINUS: v = (i64)(a - b); break;
        case TOK_STAR: v = (i64)(a * b); break;
        case TOK_SLASH:
            // Besides division by zero, the smallest i64 divided by -1 has to be refused: its
            // result does not fit, and the division would be undefined in the compiler itself. The
            // remainder has the same limits.
            if (sb == 0 || (sa == INT64_MIN && sb == -1)) return nullptr;
            v = sa / sb;
            break;
        case TOK_PERCENT:
            if (sb == 0 || (sa == INT64_MIN && sb == -1)) return nullptr;
            v = sa % sb;
            break;
        case TOK_AMP: v = (i64)(a & b); break;
        case TOK_PIPE: v = (i64)(a | b); break;
        case TOK_CARET: v = (i64)(a ^ b); break;
        case TOK_SHL:
            // Shifting a 64-bit value by a negative count or by 64 and more is undefined in C++,
            // so such a default is treated as not constant.
            if (sb < 0 || sb > 63) return nullptr;
            v = (i64)(a << sb);
            break;
        case TOK_SHR:
            if (sb < 0 || sb > 63) return nullptr;
            v = sa >> sb;
            break;
        default: return nullptr;
        }
        return int_lit(s, v, e->loc);
    }
    case EXPR_UNARY: {
        AstExpr *o = fold_field_default(s, e->operand, depth + 1);
        if (!o) return nullptr;
        if (e->op == TOK_BANG && o->kind == EXPR_BOOL) {
            AstExpr *n = new_lit(s, EXPR_BOOL, e->loc);
            if (n) n->bool_value = !o->bool_value;
            return n;
        }
        if (e->op == TOK_TILDE && o->kind == EXPR_INT) return int_lit(s, ~o->int_value, e->loc);
        if (e->op == TOK_MINUS && o->kind == EXPR_FLOAT) {
            AstExpr *n = new_lit(s, EXPR_FLOAT, e->loc);
            if (n) {
                n->float_value = -o->float_value;
                // The text is taken over from the operand without the minus, so the sign is
                // carried by float_value alone.
                n->text = o->text;
                n->text_len = o->text_len;
            }
            return n;
        }
        // Negating through unsigned keeps the smallest i64 defined: it wraps to itself.
        if (e->op == TOK_MINUS && o->kind == EXPR_INT) return int_lit(s, (i64)(0 - (u64)o->int_value), e->loc);
        return nullptr;
    }
    case EXPR_FIELD: {
        // A dotted name is either an enum variant or a const. The base may have one or two parts
        // and is joined back into one name, with n as its length and no NUL at the end. For
        // 'pal.Color.Red' the enum looked up is 'pal.Color' with n = 3 + 1 + 5 = 9.
        AstExpr *b = e->base;
        char joined[256];
        u32 n;
        if (b && b->kind == EXPR_IDENT) {
            if (b->name_len > 255) return nullptr;
            memcpy(joined, b->name, b->name_len);
            n = b->name_len;
        } else if (b && b->kind == EXPR_FIELD && b->base && b->base->kind == EXPR_IDENT) {
            if (b->base->name_len + 1 + b->name_len > 255) return nullptr;
            memcpy(joined, b->base->name, b->base->name_len);
            joined[b->base->name_len] = '.';
            memcpy(joined + b->base->name_len + 1, b->name, b->name_len);
            n = b->base->name_len + 1 + b->name_len;
        } else {
            return nullptr;
        }
        i32 ei = find_enum(s, joined, n);
        // An enum takes precedence. If it lacks the variant, folding fails at once instead of
        // trying a const of the same dotted name.
        if (ei >= 0) {
            TcEnum *en = &s->enums[ei];
            for (u32 i = 0; i < en->variant_count; i++)
                if (same_name(en->variants[i].name, en->variants[i].name_len, e->name, e->name_len))
                    return int_lit(s, en->variants[i].value, e->loc);
            return nullptr;
        }
        // Keeps the full name, including the second dot, inside the 256 bytes of joined.
        if (n + 1 + e->name_len > 255) return nullptr;
        joined[n] = '.';
        memcpy(joined + n + 1, e->name, e->name_len);
        AstConst *c = module_const_named(s, joined, n + 1 + e->name_len);
        return c ? fold_field_default(s, c->value, depth + 1) : nullptr;
    }
    case EXPR_AS: {
        AstExpr *o = fold_field_default(s, e->expr, depth + 1);
        // A cast to a type that is not primitive leaves the folded value unchanged.
        if (!o || !e->type || e->type->kind != TREF_PRIMITIVE) return o;
        u32 p = e->type->prim;
        if (o->kind == EXPR_INT && (p == TOK_F32 || p == TOK_F64)) {
            // The same bits give different floats: all ones is 18446744073709551615 as a u64 but
            // -1 as an i64.
            double d = fold_is_u64(s, e->expr) ? (double)(u64)o->int_value : (double)o->int_value;
            // Going through float rounds the value to what an f32 can hold, so 16777217 becomes
            // 16777216.
            if (p == TOK_F32) d = (double)(float)d;
            AstExpr *n = new_lit(s, EXPR_FLOAT, e->loc);
            if (n) n->float_value = d;
            return n;
        }
        if (o->kind == EXPR_FLOAT && (p == TOK_F32 || p == TOK_F64)) {
            AstExpr *n = new_lit(s, EXPR_FLOAT, e->loc);
            if (n) n->float_value = p == TOK_F32 ? (double)(float)o->float_value : o->float_value;
            return n;
        }
        i64 v;
        if (o->kind == EXPR_FLOAT) {
            double d = o->float_value;
            // Converting NaN or a value beyond the 64-bit integer range to an integer is undefined
            // in C++, so these are refused before any cast.
            if (std::isnan(d) || d >= 18446744073709551616.0 || d <= -9223372036854775808.0) return nullptr;
            // From 2^63 upwards only a u64 can hold the value, and the cast must go through u64
            // because an i64 cast would be out of range. The bits are then stored in the signed
            // field.
            if (d >= 9223372036854775808.0) {
                if (p != TOK_U64) return nullptr;
                v = (i64)(u64)d;
            } else {
                // The fraction is cut off towards zero, so -2.7 becomes -2.
                v = (i64)d;
            }
        } else if (o->kind == EXPR_INT) {
            v = o->int_value;
        } else {
            return o;
        }
        // Narrow types cut the value to their width and then widen it again: 300 as u8 is 44, and
        // 200 as i8 is -56. The 64-bit types keep all the bits.
        switch (p) {
        case TOK_I8: v = (i8)v; break;
        case TOK_I16: v = (i16)v; break;
        case TOK_I32: v = (i32)v; break;
        case TOK_U8: v = (u8)v; break;
        case TOK_U16: v = (u16)v; break;
        case TOK_U32: v = (u32)v; break;
        case TOK_I64: case TOK_U64: break;
        default: return o;
        }
        return int_lit(s, v, e->loc);
    }
    case EXPR_ARRAY_LIT: {
        // An empty literal is returned as it is; whether '[]' suits the field's type is decided in
        // check_field_default.
        if (e->elem_count == 0) return e;
        AstExpr *n = new_lit(s, EXPR_ARRAY_LIT, e->loc);
        AstExpr **elems = zirk_arena_array<AstExpr *>(s->arena, e->elem_count);
        if (!n || !elems) return nullptr;
        for (u32 i = 0; i < e->elem_count; i++) {
            // A single element that is not constant makes the whole array not constant.
            elems[i] = fold_field_default(s, e->elems[i], depth + 1);
            if (!elems[i]) return nullptr;
        }
        n->elems = elems;
        n->elem_count = e->elem_count;
        return n;
    }
    default: return nullptr;
    }
}

// Checks a default's type, folds it, and stores the result in folded_default. A type mismatch does
// not stop the folding, so a default can be reported for both its type and for not being constant.
// When folding fails, or '[]' meets a type that is not a slice, the function returns before
// storing anything.
void check_field_default(CheckState *s, AstField *field, Rtype ft, const char *sname, u32 slen) {
    AstExpr *d = field->default_;
    if (!d) return;
    Rtype v;
    check_expr(&v, s, d);
    if (v.kind != RK_ERROR && ft.kind != RK_ERROR) {
        // Makes the same exception for float literals as value_assignable. Only f32 needs it here,
        // since type_assignable already takes f64 into f64.
        bool float_ok = v.kind == RK_F64 && is_float_literal(d) && float_target(ft).kind == RK_F32;
        if (!float_ok && !type_assignable(ft, v)) {
            // The reporters run from specific to general, and the first one that returns true ends
            // the chain, so one mismatch gives one message.
            if (!tc_report_const(s, d->loc, ft, v) &&
                !tc_report_narrowing(s, d->loc, "the field's default", ft, v, d))
                tc_mismatch(s, d->loc, "field default type mismatch", ft, v);
        }
    }
    AstExpr *f = fold_field_default(s, d, 0);
    if (!f) {
        tc_errorf(s, d->loc,
                  "the default of %.*s.%.*s is not a constant: a field default is a literal (a number, string, "
                  "bool, color, null, [] for a slice, or an array literal of these), an enum variant, a const, "
                  "or integer arithmetic on them",
                  (int)slen, sname, (int)field->name_len, field->name);
        return;
    }
    if (f->kind == EXPR_ARRAY_LIT && f->elem_count == 0 && ft.kind != RK_SLICE && ft.kind != RK_ERROR) {
        tc_errorf(s, d->loc,
                  "the default of %.*s.%.*s: '[]' is the default of a slice; a fixed array left out of a "
                  "literal needs '..' to be zero",
                  (int)slen, sname, (int)field->name_len, field->name);
        return;
    }
    field->folded_default = f;
}

// ---------------------------------------------------------------------------
// Pub functions over non-pub types

AstTypeRef *find_non_pub_type_ref(AstTypeRef *ref, AstModule *m) {
    // Finds the first named type inside a type reference that module m declares without pub, and
    // returns the reference itself so that the caller has its name and position. Null means that
    // there is none, which includes names the module does not declare as a struct, enum, tagged
    // union or union.
    for (u32 guard = 0; ref && guard < 64; guard++) {
        switch (ref->kind) {
        case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: ref = ref->elem; break;
        case TREF_ERROR_UNION: {
            // The success side is searched by recursion and takes precedence; the loop then goes
            // on with the error side.
            AstTypeRef *r = find_non_pub_type_ref(ref->value, m);
            if (r) return r;
            ref = ref->err_type;
            break;
        }
        case TREF_NAMED: {
            for (AstStruct *d = m->structs; d; d = d->next)
                if (same_name(d->name, d->name_len, ref->name, ref->name_len)) return d->is_pub ? nullptr : ref;
            for (AstEnum *d = m->enums; d; d = d->next)
                if (same_name(d->name, d->name_len, ref->name, ref->name_len)) return d->is_pub ? nullptr : ref;
            for (AstTagged *d = m->tagged; d; d = d->next)
                if (same_name(d->name, d->name_len, ref->name, ref->name_len)) return d->is_pub ? nullptr : ref;
            for (AstUnion *d = m->unions; d; d = d->next)
                if (same_name(d->name, d->name_len, ref->name, ref->name_len)) return d->is_pub ? nullptr : ref;
            return nullptr;
        }
        default: return nullptr;
        }
    }
    return nullptr;
}

static bool same_file(const char *a, const char *b) {
    if (a == b) return true;
    return a && b && strcmp(a, b) == 0;
}

// Handles the case where the type is declared in one file and used by a reference from another,
// which is how generated code shows up. True means that the case is dealt with, even if nothing
// new was printed; false leaves it to the caller.
bool report_generated_over_non_pub(CheckState *s, AstTypeRef *ref, const char **names, u32 *lens, u32 *count) {
    SrcLoc decl{};
    bool found = false;
    AstModule *m = s->module;
    for (AstStruct *d = m->structs; d && !found; d = d->next)
        if (same_name(d->name, d->name_len, ref->name, ref->name_len)) decl = d->loc, found = true;
    for (AstEnum *d = m->enums; d && !found; d = d->next)
        if (same_name(d->name, d->name_len, ref->name, ref->name_len)) decl = d->loc, found = true;
    for (AstTagged *d = m->tagged; d && !found; d = d->next)
        if (same_name(d->name, d->name_len, ref->name, ref->name_len)) decl = d->loc, found = true;
    // If both are in the same file, the reference was not generated from elsewhere.
    if (!found || same_file(zirk_loc_file(decl), zirk_loc_file(ref->loc))) return false;
    // A generator may use one type in many functions, so each name remembered is reported once.
    // Repeats still return true to keep the caller quiet.
    for (u32 i = 0; i < *count; i++)
        if (same_name(names[i], lens[i], ref->name, ref->name_len)) return true;
    const char *file = zirk_loc_file(ref->loc) ? zirk_loc_file(ref->loc) : "";
    const char *base = file;
    // Takes the part after the last slash or backslash, and then drops the last extension:
    // 'gen/json.zirk' gives 'json.zirk' with blen 9, and the dot at index 4 cuts it to 'json'.
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    u32 blen = (u32)strlen(base);
    for (u32 i = blen; i > 0; i--)
        if (base[i - 1] == '.') {
            blen = i - 1;
            break;
        }
    tc_errorf(s, decl, "'%.*s' is not pub: a generator of '%.*s' declares pub functions over it; make it pub",
              (int)ref->name_len, ref->name, (int)blen, base);
    // The caller's arrays need room for 32 entries. Beyond that, types are still reported but no
    // longer remembered. The name pointers are stored without a copy, so the syntax tree must
    // outlive the list.
    if (*count < 32) {
        names[*count] = ref->name;
        lens[*count] = ref->name_len;
        (*count)++;
    }
    return true;
}

}  // namespace tc
