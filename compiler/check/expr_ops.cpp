// Expression checking: binary and unary operators, casts, `is` tests,
// unwraps and the pipe nodes the parser left in place.
#include <cstdio>

#include "../front/coroutines.h"
#include "../front/fold.h"
#include "checker.h"
#include "facts.h"

namespace tc {

// Takes a null pointer as well as an expression, so callers may pass an operand slot that holds
// nothing. It looks at the literal itself and not at its type: a variable that happens to hold
// null is not matched.
static bool is_null_lit(AstExpr *e) { return e && e->kind == EXPR_NULL; }

// Constness is not looked at, so []u8 and []const u8 both count as bytes that may be joined to or
// compared with a string.
static bool is_u8_slice(const Rtype &t) { return t.kind == RK_SLICE && t.inner && t.inner->kind == RK_U8; }

// Used for error text alone. The callers reach it with the five arithmetic operators and with `&`,
// `|` and `^`; shifts never get here, so they have no spelling.
static const char *op_text(u32 op) {
    switch (op) {
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    default: return "?";
    }
}

// The integer rule of arithmetic and bitwise results.
static Rtype int_result(Rtype l, AstExpr *le, Rtype r, AstExpr *re, bool shift) {
    // A shift keeps the left type whatever the count's type is. Otherwise a literal adopts the
    // type of the other side: u8 + 1 is u8, and 1 + u8 is u8 by the next line. With two literals
    // the left one decides.
    if (is_int_kind(l.kind) && (shift || tc_is_int_literal(re))) return l;
    if (is_int_kind(r.kind) && tc_is_int_literal(le)) return r;
    // Comes after the literal rules, so a shift by an operand that already failed still has the
    // left integer type.
    if (l.kind == RK_ERROR || r.kind == RK_ERROR) return rt(RK_ERROR);
    // The wider type wins and a tie keeps the left one: i32 + i64 is i64, while for two variables
    // i32 + u32 is i32 and u32 + i32 is u32.
    return zirk_type_size(r.kind) > zirk_type_size(l.kind) ? r : l;
}

// These are the operators the float fold walks through, and `%` is not among them. fold_free and
// the marking in check_binary both rely on this set matching the fold's own.
static bool is_fold_op(u32 op) { return op == TOK_PLUS || op == TOK_MINUS || op == TOK_STAR || op == TOK_SLASH; }

// True when the nodes the float fold walks below e (through `+ - * /` and
// unary minus) hold no float literal and end within k_fold_scan levels: the
// fold of e, or of any node among them, then changes nothing.
static const u32 k_fold_scan = 48;
// Recurses into left operands and loops over right ones. False is the cautious answer: it only
// means the real fold gets called. A left-nested chain of 48 operators still fits, as its deepest
// leaf sits at depth 48; with 49 the last operator is met at depth 48 and the scan gives up.
static bool fold_free(const AstExpr *e, u32 depth) {
    for (;;) {
        if (!e) return true;
        if (e->kind == EXPR_FLOAT) return false;
        if (e->kind == EXPR_UNARY && e->op == TOK_MINUS) {
            if (depth >= k_fold_scan) return false;
            e = e->operand;
            depth++;
            continue;
        }
        // Anything but a foldable operator ends the walk on this path, since the fold does not
        // look inside it either. A float literal below a `%` or inside a call therefore does not
        // matter here.
        if (e->kind != EXPR_BINARY || !is_fold_op(e->op)) return true;
        if (depth >= k_fold_scan || !fold_free(e->lhs, depth + 1)) return false;
        e = e->rhs;
        depth++;
    }
}

// Works in stages whose order matters: float folding, then both operands, then vectors, the t0
// string rule and struct operators, and last the built-in rules per operator. A stage that settles
// the expression returns at once, so the built-in rules see only what the earlier stages let
// through.
static Rtype *check_binary(Rtype *out, CheckState *s, AstExpr *e) {
    // A chain's operands were seen float-free by the scan at its head, so
    // the fold (a walk of the operand tree at every link) runs only where a
    // float literal can be folded.
    bool clear = e == s->fold_clear[0] || e == s->fold_clear[1] || fold_free(e, 0);
    // A successful fold settles the whole expression as f64, and the operands are not checked one
    // by one.
    if (!clear && zirk_fold_float_literal(e)) {
        *out = rt(RK_F64);
        return out;
    }
    Rtype l, r;
    bool mark = clear && is_fold_op(e->op);
    // The two slots are shared by every nested binary expression, so the values of the enclosing
    // link are kept here and put back once both operands are done.
    AstExpr *outer0 = s->fold_clear[0], *outer1 = s->fold_clear[1];
    // The scan from this node has already covered both operands, so they are marked and skip their
    // own scan when check_expr reaches them. Without the marks a chain of n links would be scanned
    // again at each link, which makes the work grow with the square of its length.
    if (mark) {
        s->fold_clear[0] = e->lhs;
        s->fold_clear[1] = e->rhs;
    }
    check_expr(&l, s, e->lhs);
    if (mark) {
        s->fold_clear[0] = e->lhs;
        s->fold_clear[1] = e->rhs;
    }
    check_expr(&r, s, e->rhs);
    // Put back even when nothing was marked here, so the enclosing expression finds its own marks
    // and no stale node stays in the slots.
    s->fold_clear[0] = outer0;
    s->fold_clear[1] = outer1;
    u32 op = e->op;
    // Tested before op_resolution is written: vector operators have their own rules, and nothing
    // below handles a vector operand.
    if (l.kind == RK_VECTOR || r.kind == RK_VECTOR) return check_vec_binary(out, s, e, l, r);
    // Code outside a function has a null cur_fn and counts as run-time code here; only a comptime
    // function may join strings under this profile.
    if (op == TOK_PLUS && (!s->cur_fn || !s->cur_fn->is_comptime) && s->module->profile == AST_PROFILE_T0 &&
        (l.kind == RK_STRING || l.kind == RK_SLICE || r.kind == RK_STRING || r.kind == RK_SLICE)) {
        tc_errorf(s, e->loc, "string concatenation allocates; t0 has no implicit allocation (copy into a buffer instead)");
        *out = rt(RK_ERROR);
        return out;
    }
    // op_resolution tells who carries out the operator: 1 is the built-in one, 2 an overload found
    // on the left struct, 3 an overload found on the right struct. Both fields are written before
    // the lookup, so a node that is checked again does not keep an older overload.
    e->op_resolution = 1;
    e->op_fn = nullptr;
    // A struct on the left is the only place searched, even when the right side is a struct too.
    // If no overload is found, control falls through to the switch, which reports the operand
    // types.
    if (l.kind == RK_STRUCT) {
        AstFn *ov = find_operator(s, l.index, op, r, e->rhs);
        if (ov) {
            e->op_resolution = 2;
            e->op_fn = ov;
            return operator_result(out, s, ov, op, l);
        }
    } else if (r.kind == RK_STRUCT && is_num_kind(l.kind)) {
        // Covers a number on the left of a struct, as in 2 * v: the overload is looked up on the
        // type of v with the number as its argument. The value 3 records that the operands stand
        // in swapped roles.
        AstFn *ov = find_operator(s, r.index, op, l, e->lhs);
        if (ov) {
            e->op_resolution = 3;
            e->op_fn = ov;
            return operator_result(out, s, ov, op, r);
        }
    }
    // An operand of error type has been reported already. The tests below use this flag to stay
    // quiet instead of adding a second message for the same mistake.
    bool any_err = l.kind == RK_ERROR || r.kind == RK_ERROR;
    switch (op) {
    case TOK_DOTDOT: case TOK_DOTDOT_EQ:
        // An open range has a null operand on its missing side. That null was also handed to
        // check_expr above, which therefore has to accept it.
        if (e->lhs && e->rhs) {
            *out = rt(RK_I64);
            return out;
        }
        tc_errorf(s, e->loc, "a range needs both ends here; an open range is only a slice index, x[a..] or x[..b]");
        *out = rt(RK_ERROR);
        return out;
    case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: {
        // At least one side must be a string: two byte slices do not match here and end at the
        // numeric test further down. Anything else that has a string in it is refused by the next
        // test.
        if (op == TOK_PLUS && ((l.kind == RK_STRING && (r.kind == RK_STRING || is_u8_slice(r))) ||
                               (is_u8_slice(l) && r.kind == RK_STRING))) {
            *out = rt(RK_STRING);
            return out;
        }
        if ((l.kind == RK_STRING || r.kind == RK_STRING) && !any_err) {
            if (op == TOK_PLUS)
                tc_errorf(s, e->loc,
                          "'+' joins a string only with a string or a []const u8, not '%s' and '%s': interpolate the "
                          "value instead (\"text{n}\")",
                          rtype_name(s, l), rtype_name(s, r));
            else
                tc_errorf(s, e->loc, "arithmetic on a string ('%s' and '%s'): a string is not a number", rtype_name(s, l),
                          rtype_name(s, r));
            *out = rt(RK_ERROR);
            return out;
        }
        // Applies to all five arithmetic operators, with the pointer on either side. Two pointers
        // do not match and are refused by the numeric test below.
        if ((l.kind == RK_PTR && is_int_kind(r.kind)) || (r.kind == RK_PTR && is_int_kind(l.kind))) {
            tc_error_hint(s, e->loc, "a pointer and a number don't add",
                          "@offset(p, n) is n elements past p; for n bytes, (p as i64 + n) as *T");
            *out = rt(RK_ERROR);
            return out;
        }
        if (is_float_kind(l.kind) || is_float_kind(r.kind)) {
            // report_non_numeric may or may not find something to say. The count taken before it
            // shows whether a message came out, so the general one below is added only when
            // nothing else was reported.
            u32 before = s->error_count;
            report_non_numeric(s, e, l, r);
            tc_float_int_mix(s, e->loc, l, e->lhs, r, e->rhs);
            if (!is_num_kind(l.kind) || !is_num_kind(r.kind)) {
                *out = rt(RK_ERROR);
                if (s->error_count == before && !any_err) tc_errorf(s, e->loc, "'%s' needs numbers", op_text(op));
                return out;
            }
            // A float literal takes the type of the other float, so an f32 variable times 0.5
            // stays f32 instead of widening to f64. Without a literal, one f64 operand is enough
            // to make the result f64.
            if (is_float_kind(l.kind) && is_float_literal(e->rhs)) *out = l;
            else if (is_float_kind(r.kind) && is_float_literal(e->lhs)) *out = r;
            else *out = rt(l.kind == RK_F64 || r.kind == RK_F64 ? RK_F64 : RK_F32);
            return out;
        }
        // Tested ahead of the general numeric test so that the message can name the cast to write.
        // An enum combined with a float was already handled in the float branch.
        if (l.kind == RK_ENUM || r.kind == RK_ENUM) {
            tc_errorf(s, e->loc, "arithmetic on enum '%s': convert it with 'as' first (e as i64)",
                      rtype_name(s, l.kind == RK_ENUM ? l : r));
            *out = rt(RK_ERROR);
            return out;
        }
        // An error operand passes as numeric, so no second message appears; int_result then
        // decides which type goes on.
        bool numeric = (is_num_kind(l.kind) || l.kind == RK_ERROR) && (is_num_kind(r.kind) || r.kind == RK_ERROR);
        if (!numeric) {
            report_non_numeric(s, e, l, r);
            *out = rt(RK_ERROR);
            return out;
        }
        *out = int_result(l, e->lhs, r, e->rhs, false);
        return out;
    }
    case TOK_AMP: case TOK_PIPE: case TOK_CARET: case TOK_SHL: case TOK_SHR: {
        bool shift = op == TOK_SHL || op == TOK_SHR;
        // `&`, `|` and `^` also work on two bools and give a bool. Shifts are left out of this
        // branch, so a bool operand of a shift reaches the integer tests below and is refused
        // there.
        if (!shift && (l.kind == RK_BOOL || r.kind == RK_BOOL)) {
            if ((l.kind == RK_BOOL || l.kind == RK_ERROR) && (r.kind == RK_BOOL || r.kind == RK_ERROR)) {
                *out = rt(RK_BOOL);
                return out;
            }
            tc_errorf(s, e->loc, "'%s' takes two bools or two integers, got '%s' and '%s'%s", op_text(op),
                      rtype_name(s, l), rtype_name(s, r), " (convert the bool with `as`, b as u8)");
            *out = rt(RK_ERROR);
            return out;
        }
        bool bad = false;
        if (!is_int_kind(l.kind) && l.kind != RK_ERROR) {
            tc_errorf(s, e->loc, "bitwise operator requires integer operands");
            bad = true;
        }
        if (!is_int_kind(r.kind) && r.kind != RK_ERROR) {
            tc_errorf(s, e->loc, "bitwise operator requires integer operands");
            bad = true;
        }
        if (bad) {
            *out = rt(RK_ERROR);
            return out;
        }
        *out = int_result(l, e->lhs, r, e->rhs, shift);
        return out;
    }
    // The result is set to bool before any test, and every path keeps it, reported or not. A
    // condition built on a faulty comparison then does not cause a second error about its type.
    case TOK_LT: case TOK_GT: case TOK_EQ: case TOK_NE: case TOK_LE: case TOK_GE: {
        *out = rt(RK_BOOL);
        bool eq = op == TOK_EQ || op == TOK_NE;
        bool lnull = is_null_lit(e->lhs), rnull = is_null_lit(e->rhs);
        if ((l.kind == RK_CT_HANDLE || r.kind == RK_CT_HANDLE) && !any_err) {
            if (!eq) tc_errorf(s, e->loc, "type values can only be compared with == and !=");
            else if (l.kind != r.kind) tc_errorf(s, e->loc, "a type value can only be compared with another type");
            return out;
        }
        // Only equality is open to a string and a byte slice. Ordering them goes on to cmp_ok
        // below, which does not take a slice.
        if (eq && ((l.kind == RK_STRING && is_u8_slice(r)) || (is_u8_slice(l) && r.kind == RK_STRING))) return out;
        if (!any_err && !lnull && !rnull) {
            // An optional compares with null alone, so two optionals are refused as well.
            // Optionals of a pointer or a function are exempt and go on to the tests below. opt
            // only records that one was found; the message names both full types.
            const Rtype *opt = nullptr;
            if (l.kind == RK_OPTIONAL && !(l.inner && (l.inner->kind == RK_PTR || l.inner->kind == RK_FN))) opt = &l;
            else if (r.kind == RK_OPTIONAL && !(r.inner && (r.inner->kind == RK_PTR || r.inner->kind == RK_FN))) opt = &r;
            if (opt) {
                tc_errorf(s, e->loc,
                          "cannot compare '%s' with '%s': an optional compares only with null (x == null, x != null); "
                          "compare its value once unwrapped (x! == v), or check x != null first",
                          rtype_name(s, l), rtype_name(s, r));
                return out;
            }
        }
        // Function pointers skip this whole block and have their own short rule after it.
        if (l.kind != RK_FN && r.kind != RK_FN) {
            if (!lnull && !rnull && ((l.kind == RK_PTR && is_int_kind(r.kind)) || (r.kind == RK_PTR && is_int_kind(l.kind)))) {
                tc_errorf(s, e->loc,
                          "cannot compare a pointer with an integer: compare with null (p == null, p != null), or "
                          "convert one side with `as`");
                return out;
            }
            // An optional pointer counts as a pointer here. With the struct on the left instead,
            // the pair is refused by cmp_ok, under a more general message.
            bool lptr = l.kind == RK_PTR || (l.kind == RK_OPTIONAL && l.inner && l.inner->kind == RK_PTR);
            if (lptr && r.kind == RK_STRUCT) {
                tc_errorf(s, e->loc, "cannot compare '%s' with '%s': a pointer compares with null or another pointer",
                          rtype_name(s, l), rtype_name(s, r));
                return out;
            }
            if (!any_err && !lnull && !rnull && (l.kind == RK_ENUM || r.kind == RK_ENUM)) {
                Rtype a = l, b = r;
                if (a.kind == RK_OPTIONAL && a.inner) a = *a.inner;
                if (b.kind == RK_OPTIONAL && b.inner) b = *b.inner;
                if (a.kind == RK_ENUM && b.kind == RK_ENUM) {
                    // Two values of the same enum pass for all six operators, ordering included;
                    // index is what tells one enum type from another.
                    if (a.index != b.index)
                        tc_errorf(s, e->loc, "cannot compare '%s' with '%s': they are different enums", rtype_name(s, l),
                                  rtype_name(s, r));
                } else {
                    const Rtype &other = a.kind == RK_ENUM ? b : a;
                    tc_errorf(s, e->loc, "cannot compare '%s' with '%s': an enum compares only with its own enum%s",
                              rtype_name(s, l), rtype_name(s, r),
                              is_int_kind(other.kind) ? "; convert with 'as' (e as i64, or n as E)" : "");
                }
                return out;
            }
            // Lists the kinds that can take part in a comparison at all. Slices, structs and
            // arrays are missing on purpose of this test: they end in one of the two errors below.
            // An error operand passes to avoid a second report.
            auto cmp_ok = [](u32 k) {
                return is_num_kind(k) || k == RK_BOOL || k == RK_PTR || k == RK_ENUM || k == RK_STRING ||
                       k == RK_COLOR || k == RK_OPTIONAL || k == RK_ERROR;
            };
            if (cmp_ok(l.kind)) {
                bool rok = rnull || cmp_ok(r.kind);
                // cmp_ok judges each side alone, and a string passes it just as a number does.
                // This adds the pairs that are refused only in combination, such as a string with
                // an i32, a bool or a color.
                bool str_mix = (l.kind == RK_STRING && (r.kind == RK_BOOL || is_num_kind(r.kind) || r.kind == RK_COLOR)) ||
                               (r.kind == RK_STRING && (l.kind == RK_BOOL || is_num_kind(l.kind) || l.kind == RK_COLOR));
                if (!rok || str_mix) {
                    tc_errorf(s, e->loc, "cannot compare '%s' with '%s'", rtype_name(s, l), rtype_name(s, r));
                    return out;
                }
            } else {
                tc_errorf(s, e->loc, "comparison requires numeric, bool, pointer, or enum operands");
                return out;
            }
            if (eq) {
                auto nullable = [](u32 k) { return k == RK_PTR || k == RK_OPTIONAL || k == RK_FALLIBLE || k == RK_ERROR; };
                if (lnull && !nullable(r.kind)) {
                    tc_errorf(s, e->loc, "cannot compare non-optional type to null");
                    return out;
                }
                if (rnull && !nullable(l.kind)) {
                    tc_errorf(s, e->loc, "cannot compare non-optional type to null");
                    return out;
                }
            }
            // Last of the tests, reached once the kinds are known to be comparable: what remains
            // to be looked at is a float meeting an integer.
            tc_float_int_mix(s, e->loc, l, e->lhs, r, e->rhs);
            return out;
        }
        // At least one side is a function pointer from here on. The other must be a function
        // pointer too or the null literal, and only `==` and `!=` are accepted.
        if (any_err) return out;
        if (!eq) {
            tc_errorf(s, e->loc,
                      "a function pointer compares only with == and != (with null or another function pointer)");
        } else if ((l.kind == RK_FN && r.kind != RK_FN && !rnull) || (r.kind == RK_FN && l.kind != RK_FN && !lnull)) {
            tc_errorf(s, e->loc, "cannot compare a function pointer with an integer: compare with null (f == null, f != null)");
        }
        return out;
    }
    case TOK_AND_AND: case TOK_OR_OR:
        // Each operand is tested on its own and reported at its own position, so `1 && 2` gives
        // two messages that point at the two numbers. The result is bool either way.
        if (l.kind != RK_BOOL && l.kind != RK_ERROR) tc_errorf(s, e->lhs->loc, "logical operator requires bool operand");
        if (r.kind != RK_BOOL && r.kind != RK_ERROR) tc_errorf(s, e->rhs->loc, "logical operator requires bool operand");
        *out = rt(RK_BOOL);
        return out;
    default: *out = l; return out;
    }
}

static Rtype *check_unary(Rtype *out, CheckState *s, AstExpr *e) {
    Rtype t;
    check_expr(&t, s, e->operand);
    u32 op = e->op;
    // Vectors are settled before the scalar rules, because `-` and `~` work per lane and keep the
    // vector type. `*` and `&` on a vector go on to the switch like any other operand.
    if (t.kind == RK_VECTOR) {
        if (op == TOK_BANG) {
            tc_errorf(s, e->loc, "'!' takes a bool; a vector's lanes flip with '~'");
            *out = rt(RK_ERROR);
            return out;
        }
        if (op == TOK_MINUS || op == TOK_TILDE) {
            *out = t;
            return out;
        }
    }
    switch (op) {
    case TOK_BANG:
        if (t.kind != RK_BOOL && t.kind != RK_ERROR) tc_errorf(s, e->loc, "unary '!' requires bool operand");
        *out = rt(RK_BOOL);
        return out;
    case TOK_MINUS:
        // 1 stands for the built-in negation and 2 for a struct's op_neg, which is kept in neg_fn.
        // Both are reset first so that a repeated check starts clean.
        e->neg_resolution = 1;
        e->neg_fn = nullptr;
        if (is_num_kind(t.kind) || t.kind == RK_ERROR) {
            *out = t;
            return out;
        }
        if (t.kind == RK_STRUCT && t.index < s->struct_count) {
            TcStruct *st = &s->structs[t.index];
            // Takes the first function whose receiver is this struct and whose name ends in
            // op_neg. The result is given the operand's own type.
            for (AstFn *f : module_fns(s)) {
                if (!f->receiver || !same_name(f->receiver, f->receiver_len, st->name, st->name_len)) continue;
                // Steps back to just after the last dot, leaving the bare method name: for
                // "Vec.op_neg" the scan starts at 10, stops at 4 and leaves the six letters of
                // op_neg. A name without a dot is compared whole.
                u32 i = f->name_len;
                while (i > 0 && f->name[i - 1] != '.') i--;
                if (name_is(f->name + i, f->name_len - i, "op_neg")) {
                    e->neg_resolution = 2;
                    e->neg_fn = f;
                    *out = t;
                    return out;
                }
            }
        }
        tc_errorf(s, e->loc, "unary '-' requires numeric operand");
        *out = t;
        return out;
    case TOK_STAR:
        // Reporting a possibly null pointer does not stop the check: the pointee type is still
        // returned below, so the rest of the expression is checked normally.
        if (t.kind == RK_PTR && t.nullable) tc_report_maybe_null_use(s, e->loc, t, e->operand, "dereference");
        if (t.kind == RK_PTR && t.inner) {
            *out = *t.inner;
            return out;
        }
        if (t.kind == RK_ERROR) {
            *out = t;
            return out;
        }
        tc_errorf(s, e->loc,
                  "dereference requires pointer type (note: `*p as T` parses as `*(p as T)` — use `(*p) as T`)");
        *out = rt(RK_ERROR);
        return out;
    case TOK_AMP: {
        // The pointer type refers to its pointee by address, and t is a local that ends with this
        // call, so the pointee needs a copy that outlives it. A null copy means that memory ran
        // out.
        Rtype *in = rt_copy(s, t);
        if (!in) {
            check_oom(s, e->loc);
            *out = rt(RK_ERROR);
            return out;
        }
        *out = rt(RK_PTR);
        // The address of a place is never null. Const and volatile are carried over from the
        // place, so that writing `&x` cannot be a way to lose either of them.
        out->inner = in;
        out->non_null = 1;
        out->is_const = (t.kind == RK_ARRAY && t.frozen) || place_is_readonly(s, e->operand);
        out->is_volatile = place_volatile(s, e->operand) != 0;
        return out;
    }
    case TOK_TILDE:
        if (!is_int_kind(t.kind) && t.kind != RK_ERROR) tc_errorf(s, e->loc, "bitwise '~' requires integer operand");
        *out = t;
        return out;
    default: *out = t; return out;
    }
}

// Casts that would let a script forge a descriptor reaching host memory.
static bool forges_descriptor(CheckState *s, Rtype src, Rtype dst) {
    // The rule binds only modules that are denied pointers. There an integer or a pointer may not
    // become a slice, string, struct, tagged union or array, whether the target is written plainly
    // or as an optional: both `n as []u8` and `n as ?[]u8` are refused.
    if (!s->module->no_pointers) return false;
    bool from_number = is_int_kind(src.kind) || src.kind == RK_PTR;
    // An optional number holds the number itself; an optional of a value
    // held in memory would read it from the number's address.
    u32 k = dst.kind == RK_OPTIONAL && dst.inner ? dst.inner->kind : dst.kind;
    return from_number && (k == RK_SLICE || k == RK_STRING || k == RK_STRUCT || k == RK_TAGGED || k == RK_ARRAY);
}

// An optional cast to an optional of a value that is no address converts
// its value as that value alone would: the value's type then, else S.
static Rtype optional_pair_value(const Rtype &S, const Rtype &T) {
    // Pointer payloads are excluded because an optional address is a single word and follows the
    // address rules. For ?i32 to ?f64 the result is i32; for ?i32 to plain i32 it stays ?i32.
    bool pair = S.kind == RK_OPTIONAL && T.kind == RK_OPTIONAL && S.inner && T.inner && S.inner->kind != RK_PTR &&
                T.inner->kind != RK_PTR;
    return pair ? *S.inner : S;
}

// The values of an optional cast to another optional: a number (or a bool)
// converts to a number, an enum to and from an integer, a value held in
// memory reads as another, and a value of one kind stays itself; a number
// and a value held in memory, a bool, a color or a function do not meet
// inside optionals.
static bool optional_pair_converts(const Rtype &v, const Rtype &t) {
    auto num = [](u32 k) { return is_num_kind(k) || k == RK_ENUM; };
    auto held = [](u32 k) {
        return k == RK_STRUCT || k == RK_ARRAY || k == RK_TAGGED || k == RK_SLICE || k == RK_STRING;
    };
    // Equal kinds pass here even for two different structs; whether the target fits into the
    // source is decided later by cast_reads_past_storage.
    if (v.kind == RK_ERROR || t.kind == RK_ERROR || v.kind == t.kind) return true;
    // Must come before the general rule, whose num also accepts enums: without this line ?f64 to
    // an optional enum would pass as number to number.
    if (v.kind == RK_ENUM || t.kind == RK_ENUM) return is_int_kind(v.kind) || is_int_kind(t.kind);
    // The bool is accepted on the source side only: ?bool converts to ?i32, but ?i32 does not
    // convert to ?bool.
    return ((num(v.kind) || v.kind == RK_BOOL) && num(t.kind)) || (held(v.kind) && held(t.kind));
}

// True for an operand that is the constant address 0: `null`, an integer
// literal, or a module constant's name that folds to 0 (no local of that
// name). Another constant may be a fixed address the target's memory has,
// and is left alone.
static bool constant_address(CheckState *s, AstExpr *x, char *buf, u32 size) {
    if (!x) return false;
    if (x->kind == EXPR_NULL) {
        snprintf(buf, size, "null");
        return true;
    }
    bool lit = x->kind == EXPR_INT || (x->kind == EXPR_UNARY && x->op == TOK_MINUS && x->operand &&
                                       x->operand->kind == EXPR_INT);
    // A local hides a module constant of the same name, and its value is not known here, so a name
    // that resolves to a local is never treated as constant.
    bool named = x->kind == EXPR_IDENT && !find_local(s, x->name, x->name_len);
    i64 v;
    // The order of the tests matters: v is read only after zirk_const_int_value has succeeded and
    // filled it in. buf is written only when the answer is true.
    if (!(lit || named) || !zirk_const_int_value(s->module, x, &v) || v != 0) return false;
    snprintf(buf, size, "0");
    return true;
}

// A cast takes its operand's word as the target's. A struct, array or
// tagged union is held in memory: its word is its address, which gives no
// bool, color or function and is no address to hand out (arrays aside,
// whose word is their first element's). A value held in memory is made only
// from an integer or an address naming it. Reports and returns true for
// the pairs that have no such word.
static bool cast_without_word(CheckState *s, AstExpr *e, const Rtype &S0, const Rtype &T0) {
    // Numbers, bools and addresses always have a word (most casts).
    if ((S0.kind <= RK_PTR && T0.kind <= RK_PTR) || S0.kind == RK_ERROR || T0.kind == RK_ERROR) return false;
    // A cast to an optional makes its value as the cast to the value's type.
    Rtype S = optional_pair_value(S0, T0);
    // The target loses its optional unless the source is still one. i64 to ?Point is judged as i64
    // to Point, and ?A to ?B as A to B, while ?*A to ?*B keeps both optionals, which is why t_ptr
    // below also looks inside an optional.
    Rtype T = T0.kind == RK_OPTIONAL && T0.inner && S.kind != RK_OPTIONAL ? *T0.inner : T0;
    bool s_held = S.kind == RK_STRUCT || S.kind == RK_ARRAY || S.kind == RK_TAGGED;
    bool t_ptr = T.kind == RK_PTR || (T.kind == RK_OPTIONAL && T.inner && T.inner->kind == RK_PTR);
    if (s_held && (T.kind == RK_BOOL || T.kind == RK_COLOR)) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': only numbers, bools and addresses convert to a %s",
                  rtype_name(s, S0), rtype_name(s, T0), T.kind == RK_BOOL ? "bool" : "color");
        return true;
    }
    // Event types are left out here and in s_scalar below, because check_as has a separate rule
    // for them with its own message.
    if (s_held && T.kind == RK_FN && !T.is_event) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': only functions and numbers convert to a function value",
                  rtype_name(s, S0), rtype_name(s, T0));
        return true;
    }
    if ((S.kind == RK_STRUCT || S.kind == RK_TAGGED) && t_ptr) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': a %s converts to no address; take its address with & (&x as %s)",
                  rtype_name(s, S0), rtype_name(s, T0), S.kind == RK_TAGGED ? "tagged union" : "struct",
                  rtype_name(s, T0));
        return true;
    }
    // Slices and strings count as held in memory on the target side only. As a source they were
    // already dealt with in check_as, before this function is called.
    bool t_held = T.kind == RK_STRUCT || T.kind == RK_ARRAY || T.kind == RK_TAGGED || T.kind == RK_SLICE ||
                  T.kind == RK_STRING;
    bool s_scalar = S.kind == RK_BOOL || S.kind == RK_F32 || S.kind == RK_F64 || S.kind == RK_COLOR ||
                    (S.kind == RK_FN && !S.is_event);
    if (t_held && s_scalar) {
        tc_errorf(s, e->loc,
                  "cannot cast '%s' as '%s': a value held in memory is made only from its address (an integer or a "
                  "pointer)",
                  rtype_name(s, S0), rtype_name(s, T0));
        return true;
    }
    // Address 0 (or null) is the address of nothing the program holds: the
    // value would be read from it.
    char num[32];
    if (t_held && (is_int_kind(S.kind) || S.kind == RK_PTR) && constant_address(s, e->expr, num, sizeof num)) {
        tc_errorf(s, e->loc,
                  "cannot cast '%s' as '%s': a value held in memory is made only from its address, and %s is the "
                  "address of no value (take one with &: &x as i64)",
                  rtype_name(s, S0), rtype_name(s, T0), num);
        return true;
    }
    return false;
}

// Byte size and alignment of a type as code generation lays it out, for the
// types whose layout the checker can tell for certain: numbers, bools,
// enums, addresses, functions, strings, views, structs (not unions or
// opaque ones) of such fields, and arrays of known length of such elements.
// False for the rest (tagged unions, optionals, vectors, colors, unions,
// type parameters, and what holds one of them), which lowering sizes.
static bool cast_layout(CheckState *s, const Rtype &t0, bool field, u32 depth, u64 *size, u64 *align) {
    // `field` says whether the type is laid out as a struct field, where optionals have a known
    // layout, and `depth` limits the recursion. On false, *size and *align may be unset or partly
    // computed, so a caller must not read them.
    Rtype t = t0;
    if (t.kind == RK_ENUM) {
        if (t.index >= s->enum_count) return false;
        t = s->enums[t.index].backing;
    }
    switch (t.kind) {
    case RK_BOOL: case RK_I8: case RK_U8: *size = *align = 1; return true;
    case RK_I16: case RK_U16: *size = *align = 2; return true;
    case RK_I32: case RK_U32: case RK_F32: *size = *align = 4; return true;
    case RK_I64: case RK_U64: case RK_F64: case RK_PTR: *size = *align = 8; return true;
    case RK_FN: if (t.is_event) return false; *size = *align = 8; return true;
    // A string is larger than a slice, and that decides some casts: a struct of two i64 fields
    // holds 16 bytes, enough to be read as a slice but too few for a string.
    case RK_STRING: *size = 24; *align = 8; return true;
    case RK_SLICE: *size = 16; *align = 8; return true;
    case RK_OPTIONAL: {
        // A field's optional: an optional address is the address alone,
        // another optional its payload's words and the tag word.
        u32 pk = t.inner ? (u32)t.inner->kind : (u32)RK_VOID;
        if (!field || pk == RK_VOID || pk == RK_OPTIONAL) return false;
        if (pk == RK_PTR) {
            *size = *align = 8;
            return true;
        }
        // The payload is rounded up to whole 8-byte words and one word is added for the tag. An
        // i32 payload gives (4 + 7) / 8 * 8 + 8 = 16 bytes, and a 12-byte struct gives 24.
        u64 ps, pa;
        if (!cast_layout(s, *t.inner, false, depth + 1, &ps, &pa)) return false;
        *size = (ps + 7) / 8 * 8 + 8;
        *align = 8;
        return true;
    }
    case RK_ARRAY: {
        if (!t.inner || !t.length || depth >= 16) return false;
        // An array field's elements are laid out by their own kind: only
        // those of one word or less, views, strings and structs.
        u32 ek = t.inner->kind;
        if (field && (ek == RK_OPTIONAL || ek == RK_TAGGED || ek == RK_VECTOR || ek == RK_FALLIBLE)) return false;
        u64 es, ea;
        if (!cast_layout(s, *t.inner, field, depth + 1, &es, &ea)) return false;
        *size = es * t.length;
        *align = ea;
        // Larger sizes are treated as unknown. This also keeps the sizes exact when the error
        // message narrows them to u32.
        return *size <= 0xFFFFFFFFull;
    }
    case RK_STRUCT: {
        // The depth limit ends the recursion for a struct that contains itself by value, which
        // otherwise would never finish; its layout then counts as unknown.
        if (t.index >= s->struct_count || depth >= 16) return false;
        const TcStruct *st = &s->structs[t.index];
        if (st->is_union || st->opaque_stub || !st->decl) return false;
        bool packed = st->decl->is_packed;
        u64 off = 0, al = 1;
        for (u32 i = 0; i < st->field_count; i++) {
            u64 fs, fa;
            if (!cast_layout(s, st->field_types[i], true, depth + 1, &fs, &fa)) return false;
            // A packed struct ignores the natural alignment of its fields. Setting it to 1 also
            // keeps the divisor on the next line from being zero.
            if (packed || !fa) fa = 1;
            // Rounds the offset up to the field's alignment and then adds its size. For fields u8,
            // i32, u8 the offset runs 1, 8, 9, and the final rounding to alignment 4 gives 12
            // bytes; packed, the same fields take 6.
            off = (off + fa - 1) / fa * fa + fs;
            if (fa > al) al = fa;
        }
        // A declared alignment can raise the struct's alignment but not lower it, and it applies
        // to packed structs too.
        if (st->decl->align > al) al = st->decl->align;
        *size = (off + al - 1) / al * al;
        *align = al;
        return *size <= 0xFFFFFFFFull;
    }
    default: return false;
    }
}

// A cast reads its target from the operand's storage when the operand is a
// value held in memory (a struct, tagged union or array, or an optional's
// payload of one) and the target one too, or a view or string: a target
// larger than that storage reads past it. Reported, with lowering's words,
// where both sizes are known; lowering refuses the rest. An address, or an
// optional address, is left alone: what it names may be the first record of
// a larger one. True when reported.
static bool cast_reads_past_storage(CheckState *s, AstExpr *e, const Rtype &S, const Rtype &T) {
    if (S.kind == RK_ERROR || T.kind == RK_ERROR) return false;
    Rtype to = T, from = S;
    // The source's optional is removed only together with the target's, so payload is compared
    // with payload. A plain struct cast to an optional struct is compared with the target's
    // payload directly.
    if (to.kind == RK_OPTIONAL) {
        if (!to.inner) return false;
        to = *to.inner;
        if (from.kind == RK_OPTIONAL) {
            if (!from.inner) return false;
            from = *from.inner;
        }
    }
    bool view = to.kind == RK_SLICE || to.kind == RK_STRING;
    auto held = [](const Rtype &t) { return t.kind == RK_STRUCT || t.kind == RK_TAGGED || t.kind == RK_ARRAY; };
    if (!(view || held(to)) || !held(from)) return false;
    // This looks at S and not at the unwrapped source: an array inside an optional does not take
    // this exit and still has its size compared.
    if (view && S.kind == RK_ARRAY) return false;  // a view of the array's elements
    u64 ts, fs, al;
    // An unknown size on either side counts as nothing to report. Equal sizes are fine, so only a
    // target that is strictly larger is refused.
    if (!cast_layout(s, to, false, 0, &ts, &al) || !cast_layout(s, from, false, 0, &fs, &al) || ts <= fs) return false;
    const char *tn = zirk_type_ref_source(s->arena, e->type);
    tc_errorf(s, e->loc,
              "cannot cast '%s' as '%s': the cast reads the %u bytes of a '%s' from the storage of a '%s', which "
              "holds %u; cast to a type of at most that size",
              rtype_name(s, S), tn ? tn : rtype_name(s, T), (u32)ts, rtype_name(s, to), rtype_name(s, from), (u32)fs);
    return true;
}

// The tests run from the broadest to the most specific, and each relies on what the earlier ones
// have removed. Up to the descriptor rule a refusal returns the error type. The later ones report
// and still return the target type, so the code around the cast is checked as it was meant.
static Rtype *check_as(Rtype *out, CheckState *s, AstExpr *e) {
    Rtype S, T;
    check_expr(&S, s, e->expr);
    resolve_type_ref(&T, s, e->type);
    bool s_opt = S.kind == RK_OPTIONAL && !(S.inner && S.inner->kind == RK_PTR);
    // An optional address is a single word: no optional of another value is
    // made from it (unwrap it first).
    if (((S.kind == RK_OPTIONAL && !s_opt) || (S.kind == RK_PTR && S.nullable)) && T.kind == RK_OPTIONAL && T.inner &&
        T.inner->kind != RK_PTR)
        s_opt = true;
    // For a target that is not a number, only fallibles and optionals are stopped here, and an
    // optional going to another optional is let through. With x of type ?i32, `x as ?i64` goes on,
    // while `x as i64` is refused by the branch for numbers.
    if (!is_num_kind(T.kind)) {
        if ((S.kind == RK_FALLIBLE || s_opt) && T.kind != RK_ERROR && T.kind != S.kind) {
            tc_errorf(s, e->loc, "cannot cast '%s' as '%s': %s", rtype_name(s, S), rtype_name(s, T),
                      s_opt ? "unwrap the optional first: x! or x or { ... }"
                            : "take the value out first: x!, x or return or x or { ... }");
            *out = rt(RK_ERROR);
            return out;
        }
    } else if (S.kind == RK_STRUCT || S.kind == RK_ARRAY || S.kind == RK_TAGGED || S.kind == RK_FALLIBLE || s_opt) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': only numbers, enums, bools and addresses convert to a number%s",
                  rtype_name(s, S), rtype_name(s, T), s_opt ? " (unwrap the optional first: x!)" : "");
        *out = rt(RK_ERROR);
        return out;
    }
    // A view is a pointer and a length: it gives no single number, also not
    // as the value of an optional.
    Rtype SV = optional_pair_value(S, T);
    bool s_view = SV.kind == RK_STRING || SV.kind == RK_SLICE;
    // Looks through an optional target, so that a string cast to ?i32 is refused just like one
    // cast to i32.
    u32 tk = T.kind == RK_OPTIONAL && T.inner ? T.inner->kind : T.kind;
    if (s_view && (is_num_kind(tk) || tk == RK_BOOL || tk == RK_COLOR || tk == RK_STRUCT || tk == RK_TAGGED ||
                   tk == RK_ARRAY || tk == RK_FN)) {
        tc_errorf(s, e->loc,
                  "cannot cast '%s' as '%s': a view converts only to another view or to its first byte's address (as "
                  "*const u8); its length is '.len'",
                  rtype_name(s, S), rtype_name(s, T));
        *out = rt(RK_ERROR);
        return out;
    }
    // The number test further up sees only plain number targets. This one covers the optional
    // number, for a struct, array or tagged union as the source.
    if (T.kind == RK_OPTIONAL && is_num_kind(tk) && (SV.kind == RK_STRUCT || SV.kind == RK_ARRAY || SV.kind == RK_TAGGED)) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': only numbers, enums, bools and addresses convert to a number",
                  rtype_name(s, S), rtype_name(s, T));
        *out = rt(RK_ERROR);
        return out;
    }
    // The kinds differ only when optional_pair_value took the payload out, and it does so only if
    // T is an optional with an inner type. That is what makes reading *T.inner valid here.
    if (SV.kind != S.kind && !optional_pair_converts(SV, *T.inner)) {
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': unwrap the optional first: x! or x or { ... }",
                  rtype_name(s, S), rtype_name(s, T));
        *out = rt(RK_ERROR);
        return out;
    }
    // Each of the two functions reports its own message before it returns true, and the `||` stops
    // after the first, so one cast gives one error.
    if (cast_without_word(s, e, S, T) || cast_reads_past_storage(s, e, S, T)) {
        *out = rt(RK_ERROR);
        return out;
    }
    if (S.kind != RK_ERROR && T.kind != RK_ERROR && (S.kind == RK_VECTOR || T.kind == RK_VECTOR)) {
        if (S.kind == RK_VECTOR && T.kind == RK_VECTOR) {
            *out = T;
            return out;
        }
        tc_errorf(s, e->loc, "cannot cast '%s' as '%s': a vector converts only to another vector type (the same 128 bits)",
                  rtype_name(s, S), rtype_name(s, T));
        *out = rt(RK_ERROR);
        return out;
    }
    if ((S.kind == RK_FN && S.is_event) || (T.kind == RK_FN && T.is_event)) {
        // The single way out for an event is to an integer, inside a function marked as generated;
        // written code gets the error.
        bool allowed = S.kind == RK_FN && S.is_event && is_int_kind(T.kind) && s->cur_fn && s->cur_fn->is_generated;
        if (!allowed) {
            tc_errorf(s, e->loc, "cannot cast '%s' as '%s': an event converts to and from nothing (`fire` fires it)",
                      rtype_name(s, S), rtype_name(s, T));
            *out = rt(RK_ERROR);
            return out;
        }
    }
    if (S.kind != RK_ERROR && T.kind != RK_ERROR && forges_descriptor(s, S, T)) {
        tc_errorf(s, e->loc,
                  "cannot cast '%s' as '%s' in this context: a value made from a number could reach memory the "
                  "script does not own",
                  rtype_name(s, S), rtype_name(s, T));
        *out = rt(RK_ERROR);
        return out;
    }
    // The branches from here on form one chain, so at most one of these problems is reported per
    // cast, and losing volatile is named before losing const.
    if (drops_volatile(T, S)) {
        tc_errorf(s, e->loc,
                  "cannot cast away volatile: '%s' as '%s'; a cast cannot remove volatile, declare the target volatile "
                  "(*volatile T)",
                  rtype_name(s, S), rtype_name(s, T));
    } else if (cast_drops_const(T, S)) {
        tc_errorf(s, e->loc, "cannot cast away const: '%s' as '%s'; a cast cannot remove const, declare the target const (%s)",
                  S.kind == RK_ARRAY ? "const array" : rtype_name(s, S), rtype_name(s, T),
                  T.kind == RK_SLICE ? "[]const T" : "*const T");
    } else if (S.kind == RK_FN && T.kind == RK_FN) {
        // With the same calling convention the signatures must match exactly, const included. The
        // second, looser comparison only decides whether the message says that const was the
        // difference.
        if (S.is_extern == T.is_extern) {
            if (!fn_types_match(&S, &T, true))
                tc_errorf(s, e->loc,
                          "cannot cast '%s' as '%s': a cast cannot change a function pointer's signature%s; go through "
                          "an integer: (f as i64) as %s",
                          rtype_name(s, S), rtype_name(s, T),
                          fn_types_match(&S, &T, false) ? " (here it would change const)" : "", rtype_name(s, T));
        } else if (!T.is_extern || !type_assignable(T, S)) {
            // The convention may change in one direction only, to an extern function pointer, and
            // then only if type_assignable accepts the source. The ending of the message depends
            // on fn_origin, which shows whether naming the function directly would have helped.
            tc_errorf(s, e->loc, "cannot cast '%s' as '%s': a cast cannot change a function pointer's calling convention%s",
                      rtype_name(s, S), rtype_name(s, T),
                      T.is_extern && S.fn_origin != 1
                          ? "; only a zirk function named directly converts to an 'extern fn' pointer"
                          : "; go through an integer only for an address that really is of that kind: (f as i64) as T");
        }
    } else if (S.kind != RK_ERROR && T.kind != RK_ERROR && (S.kind == RK_ENUM || T.kind == RK_ENUM)) {
        // Three casts are accepted: an enum to itself, an enum to an integer and an integer to an
        // enum. Bools, floats and pointers have to go through an integer first.
        bool ok = (S.kind == RK_ENUM && T.kind == RK_ENUM && S.index == T.index) ||
                  (S.kind == RK_ENUM && is_int_kind(T.kind)) || (is_int_kind(S.kind) && T.kind == RK_ENUM);
        if (!ok)
            tc_errorf(s, e->loc, "cannot cast '%s' as '%s': an enum converts only to and from an integer%s",
                      rtype_name(s, S), rtype_name(s, T),
                      S.kind == RK_ENUM && T.kind == RK_ENUM ? "; go through one: (e as i64) as E" : "");
    } else if ((S.kind == RK_FN && T.kind == RK_PTR) || (S.kind == RK_PTR && T.kind == RK_FN && !is_null_lit(e->expr))) {
        // The null literal has a pointer type as well, but the condition leaves it out, so `null
        // as` a function type is accepted.
        tc_errorf(s, e->loc,
                  "cannot cast '%s' as '%s': a function pointer is not a data pointer; go through an integer: (x as "
                  "i64) as %s",
                  rtype_name(s, S), rtype_name(s, T), rtype_name(s, T));
    }
    *out = T;
    return out;
}

static Rtype *check_is(Rtype *out, CheckState *s, AstExpr *e) {
    Rtype v;
    check_expr(&v, s, e->expr);
    AstTypeRef *T = e->type;
    bool aliased = false;
    // Follows type aliases to the name they stand for. The limit of 8 steps ends the loop when
    // aliases refer to each other in a circle.
    for (u32 step = 0; T && T->kind == TREF_NAMED && step < 8; step++) {
        AstTypeAlias *a = nullptr;
        // The loop does not stop at a match, so if a name occurs twice in the list, the last entry
        // is used.
        for (AstTypeAlias *d = s->module->aliases; d; d = d->next)
            if (same_name(d->name, d->name_len, T->name, T->name_len)) a = d;
        if (!a) break;
        T = a->type;
        aliased = true;
    }
    if (T && T->kind == TREF_POINTER) T = T->elem;
    // A component test needs no look at the value's type here: the result is bool, and the variant
    // rules below do not apply.
    if (!T || T->kind == TREF_COMPONENT) {
        *out = rt(RK_BOOL);
        return out;
    }
    i32 vi = -1;
    i32 ti = T->kind == TREF_NAMED ? tagged_variant_named(s, T->name, T->name_len, &vi) : -1;
    if (ti < 0) {
        tc_errorf(s, e->loc,
                  "'is' tests a tagged union's variant (`s is Shape.Circle`) or a component constraint (`c is "
                  "ui.Drawable`)");
        *out = rt(RK_ERROR);
        return out;
    }
    // After an alias was followed, T points into the alias's declaration, so the type as written
    // at this place, e->type, is passed on instead.
    if (aliased) sym_type_name(s, e->type);
    else sym_is_variant(s, T, (u32)ti);
    if (v.kind != RK_ERROR) {
        // The value may be the tagged union itself or a pointer to it. Only one level of pointer
        // is removed, and the union must be the very one that owns the variant.
        Rtype w = v;
        if (w.kind == RK_PTR && w.inner) w = *w.inner;
        if (w.kind != RK_TAGGED || (i32)w.index != ti) {
            Rtype u = rt(RK_TAGGED);
            u.index = (u32)ti;
            tc_errorf(s, e->loc, "'%.*s' is a variant of '%s', but the value tested is '%s'", (int)T->name_len, T->name,
                      rtype_name(s, u), rtype_name(s, v));
            *out = rt(RK_ERROR);
            return out;
        }
    }
    *out = rt(RK_BOOL);
    return out;
}

// Records in unwrap_kind which form was found: 1 for an optional, 2 for a fallible, 3 for a
// pointer. unwrap_type holds the resulting type as a type node.
static Rtype *check_unwrap(Rtype *out, CheckState *s, AstExpr *e) {
    Rtype t;
    check_expr(&t, s, e->expr);
    // Void, error and vector results get no type node, so whoever reads unwrap_type must expect
    // null.
    auto spell = [&](Rtype r) -> AstTypeRef * {
        if (r.kind == RK_VOID || r.kind == RK_ERROR || r.kind == RK_VECTOR) return nullptr;
        return type_ref_of(s, r, e->loc);
    };
    if (t.kind == RK_OPTIONAL && t.inner) {
        e->unwrap_kind = 1;
        *out = *t.inner;
        e->unwrap_type = spell(*out);
        return out;
    }
    if (t.kind == RK_FALLIBLE && t.inner) {
        e->unwrap_kind = 2;
        *out = *t.inner;
        e->unwrap_type = spell(*out);
        return out;
    }
    // Unwrapping a pointer leaves its type as it is except for the null flags. A pointer already
    // known to be non-null is accepted too.
    if (t.kind == RK_PTR) {
        e->unwrap_kind = 3;
        e->unwrap_type = spell(t);
        *out = t;
        out->non_null = 1;
        out->nullable = 0;
        return out;
    }
    if (t.kind == RK_ERROR) {
        *out = t;
        return out;
    }
    // The operand's own type is returned after the report, so that a needless `!` on a plain value
    // causes no further errors around it.
    tc_errorf(s, e->loc, "cannot unwrap non-optional type");
    *out = t;
    return out;
}

// Entry point for all operator expressions. Each kind goes to its own function, which fills *out
// and returns it. Whatever is left over is a pipe node, and one that gets this far is always an
// error.
Rtype *check_op_expr(Rtype *out, CheckState *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY: return check_binary(out, s, e);
    case EXPR_UNARY: return check_unary(out, s, e);
    case EXPR_AS: return check_as(out, s, e);
    case EXPR_IS: return check_is(out, s, e);
    case EXPR_UNWRAP: return check_unwrap(out, s, e);
    default: {
        // The type is thrown away; the left side is checked only so that mistakes inside it are
        // reported along with the pipe's own error.
        Rtype t;
        check_expr(&t, s, e->lhs);
        if (e->is_fan)
            tc_errorf(s, e->loc,
                      "@fan is only valid inside a thread's fn: it blocks until every piece is done, which would stop "
                      "an event loop");
        else
            tc_errorf(s, e->loc, "the right side of '|>' is a function or a call: `a |> f(b)` is `f(a, b)`");
        *out = rt(RK_ERROR);
        return out;
    }
    }
}

}  // namespace tc
