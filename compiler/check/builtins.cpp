// Builtin calls: the vector intrinsics and the memory and arithmetic builtins
// checked here, the other families handed to their checkers in a fixed order.
// A failure is reported at the builtin unless it is said to be at an argument,
// and yields the error type; arguments are checked even when their count is
// wrong, and an argument of the error type never causes a second message.

#include "builtins.h"

#include "../front/asm_x64.h"

namespace tc {

namespace {

// Returns out itself, so a caller can end in `return err(out)`, or in `return err(out), true`
// where the function answers whether it took the name.
Rtype *err(Rtype *out) {
    *out = rt(RK_ERROR);
    return out;
}

// Used on the wrong-count paths, where the roles of the arguments are unclear: each is still
// checked for its own mistakes and its type is dropped.
void check_all(CheckState *s, AstExpr *e) {
    for (u32 i = 0; i < e->arg_count; i++) {
        Rtype t;
        check_expr(&t, s, e->args[i]);
    }
}

// A name of at most 120 bytes for messages, so a long one never crowds out the rest.
int cut(u32 len) { return (int)(len > 120 ? 120 : len); }

// The vector type an argument names (`u32x4`), or false.
bool vec_type_named(AstExpr *a, Rtype *out) {
    // A null argument or another kind of expression leaves n null, which the test below turns into
    // false. Nothing is reported here, so each caller words its own message.
    const char *n = nullptr;
    u32 len = 0;
    if (a && a->kind == EXPR_IDENT) {
        n = a->name;
        len = a->name_len;
    } else if (a && a->kind == EXPR_TYPE && a->type && a->type->kind == TREF_NAMED) {
        n = a->type->name;
        len = a->type->name_len;
    }
    u32 lane = 0, lanes = 0;
    if (!n || !zirk_vec_type_by_name(n, len, &lane, &lanes)) return false;
    *out = rt(RK_VECTOR);
    out->lane_kind = lane;
    out->lanes = lanes;
    return true;
}

bool is_vec(Rtype t) { return t.kind == RK_VECTOR; }
// Compares lane kinds only, and the sign counts: i32x4 and u32x4 are two different types here. Two
// scalars of one kind don't pass, since both sides must be vectors.
bool one_vec_type(Rtype a, Rtype b) { return is_vec(a) && is_vec(b) && a.lane_kind == b.lane_kind; }
// The type size is in bytes, so a u16 lane gives 2 * 8 = 16.
u32 lane_bits(Rtype v) { return zirk_type_size(v.lane_kind) * 8; }

// The lane kind of twice the width with the same sign, or 0 when there is none. Callers use the 0
// as "no such form", so a 64-bit lane or a kind that isn't listed is refused by the same test that
// finds the result.
u32 widen_lane(u32 k) {
    switch (k) {
    case RK_I8: return RK_I16;
    case RK_I16: return RK_I32;
    case RK_I32: return RK_I64;
    case RK_U8: return RK_U16;
    case RK_U16: return RK_U32;
    case RK_U32: return RK_U64;
    default: return 0;
    }
}
// The reverse of widen_lane, but only for 16- and 32-bit lanes: a 64-bit lane yields 0 although
// widen_lane can produce one.
u32 narrow_lane(u32 k) {
    switch (k) {
    case RK_I16: return RK_I8;
    case RK_I32: return RK_I16;
    case RK_U16: return RK_U8;
    case RK_U32: return RK_U16;
    default: return 0;
    }
}

// Checks the two operands of a two-vector form; false with *out set when one
// is the error type.
bool two_operands(Rtype *out, CheckState *s, AstExpr *e, Rtype *a, Rtype *b) {
    // The caller has already made sure of two arguments. Both are checked before either result is
    // looked at, so mistakes in both operands are reported in one run.
    check_expr(a, s, e->args[0]);
    check_expr(b, s, e->args[1]);
    if (a->kind == RK_ERROR || b->kind == RK_ERROR) {
        err(out);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Vector intrinsics (steps 1 to 9); true when the name was one of them.

struct LaneRule {
    // The two lane rules are independent and a row may use either; a row with neither takes every
    // lane kind.
    const char *name;
    u32 bits_mask;   // allowed lane widths: 8 | 16 | 32 | 64 as bits 1, 2, 4, 8; 0 any
    u32 lane_only;   // one allowed lane kind besides the width rule; 0 none
    u32 lane_also;
    // Ends the message about a missing lane form. Null only in rows without a rule, which can't
    // reach that message.
    const char *text;
};
// The masks are in the terms of width_bit. For add_sat, 1 | 2 is 3: a u16x8 gives bit 2 and
// passes, a u32x4 gives bit 4 and is refused. A new row with a rule needs a text as well.
const LaneRule k_lane_ops[] = {
    {"avg", 0, RK_U8, RK_U16, "u8x16 and u16x8 do"},
    {"add_sat", 1 | 2, 0, 0, "8- and 16-bit lanes do"},
    {"sub_sat", 1 | 2, 0, 0, "8- and 16-bit lanes do"},
    {"interleave_lo", 0, 0, 0, nullptr},
    {"interleave_hi", 0, 0, 0, nullptr},
    {"even_lanes", 0, 0, 0, nullptr},
    {"odd_lanes", 0, 0, 0, nullptr},
    {"madd", 0, RK_I16, 0, "i16x8 does"},
    {"mul_hi", 2, 0, 0, "i16x8 and u16x8 do"},
};

// Any width other than 8, 16 or 32 falls into the last bit, so this is meant for lane widths only.
u32 width_bit(u32 bits) { return bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : 8; }

// One row describes a whole signature: every vector operand and the result have the same lane
// kind, and args is the exact count.
struct CryptoRow {
    const char *name;
    u32 args;
    u32 lane;
};
const CryptoRow k_crypto[] = {
    {"aes_enc", 2, RK_U8},      {"aes_enc_last", 2, RK_U8}, {"aes_dec", 2, RK_U8},
    {"aes_dec_last", 2, RK_U8}, {"aes_imc", 1, RK_U8},      {"aes_keygen_assist", 2, RK_U8},
    {"clmul_lo", 2, RK_U64},    {"clmul_hi", 2, RK_U64},
};

// True means the name was handled here, with or without an error, and *out is set. False means the
// caller must go on asking the other families, and *out holds nothing to rely on.
bool check_vector_builtin(Rtype *out, CheckState *s, AstExpr *e) {
    u32 n = e->arg_count;
    Rtype a, b;
    if (builtin_is(e, "splat")) {
        Rtype vt;
        // The first argument is a type's name and not a value, so it goes through vec_type_named
        // and never through check_expr. The count is tested first because args[0] is read only
        // once it is known to exist.
        if (n != 2 || !vec_type_named(e->args[0], &vt)) {
            tc_errorf(s, e->loc, "@splat takes a vector type and a value: @splat(u32x4, x)");
            if (n == 2) check_expr(&a, s, e->args[1]);
            return err(out), true;
        }
        check_expr(&a, s, e->args[1]);
        // A bad value is reported, yet the result below is still the named vector type, so the
        // expression around the splat draws no follow-up message.
        if (!is_int_kind(a.kind) && a.kind != RK_ERROR)
            tc_errorf(s, e->args[1]->loc, "@splat's value is an integer (the lane type of '%s')", rtype_name(s, vt));
        *out = vt;
        return true;
    }
    if (builtin_is(e, "widen_lo") || builtin_is(e, "widen_hi")) {
        const char *nm = builtin_is(e, "widen_lo") ? "widen_lo" : "widen_hi";
        if (n != 1) {
            tc_errorf(s, e->loc, "@%s takes one vector", nm);
            check_all(s, e);
            return err(out), true;
        }
        check_expr(&a, s, e->args[0]);
        if (a.kind == RK_ERROR) return err(out), true;
        // widen_lane serves as both test and answer: a u8x16 gives u16x8, while a vector with
        // 64-bit lanes gets 0 and falls to the message. Both halves, lo and hi, have the same
        // result type.
        if (is_vec(a) && widen_lane(a.lane_kind)) return type_vec(out, widen_lane(a.lane_kind)), true;
        tc_errorf(s, e->loc, "@%s widens a vector of 8-, 16- or 32-bit lanes, got '%s'", nm, rtype_name(s, a));
        return err(out), true;
    }
    if (builtin_is(e, "narrow")) {
        Rtype vt;
        // The three-argument form names its result type first. A T that isn't u8x16 or u16x8 skips
        // this block and is reported by the next one, which relies on n still being 3.
        if (n == 3 && vec_type_named(e->args[0], &vt) && (vt.lane_kind == RK_U8 || vt.lane_kind == RK_U16)) {
            check_expr(&a, s, e->args[1]);
            check_expr(&b, s, e->args[2]);
            if (a.kind == RK_ERROR || b.kind == RK_ERROR) return err(out), true;
            // Here the inputs are signed while the result is unsigned: u8x16 is made from two
            // i16x8, u16x8 from two i32x4. The two-argument form further down keeps the sign
            // instead.
            u32 want = vt.lane_kind == RK_U8 ? RK_I16 : RK_I32;
            if (!is_vec(a) || !is_vec(b) || a.lane_kind != want || b.lane_kind != want) {
                tc_errorf(s, e->loc, "@narrow(%s, a, b) takes two %s, got '%s' and '%s'",
                          vt.lane_kind == RK_U8 ? "u8x16" : "u16x8", vt.lane_kind == RK_U8 ? "i16x8" : "i32x4",
                          rtype_name(s, a), rtype_name(s, b));
                return err(out), true;
            }
            *out = vt;
            return true;
        }
        if (n == 3) {
            tc_errorf(s, e->loc, "@narrow(T, a, b) takes u8x16 or u16x8 as T");
            // Starts at 1 because argument 0 stands where a type belongs; only the two values are
            // checked, with a as a scratch result.
            for (u32 i = 1; i < 3; i++) check_expr(&a, s, e->args[i]);
            return err(out), true;
        }
        if (n != 2) {
            tc_errorf(s, e->loc, "@narrow takes two vectors of one type: @narrow(a, b), or a type and two: @narrow(T, a, b)");
            check_all(s, e);
            return err(out), true;
        }
        if (!two_operands(out, s, e, &a, &b)) return true;
        // The result keeps the operands' sign: two u16x8 give a u8x16, two i32x4 give an i16x8.
        // Lanes of 64 bits get 0 from narrow_lane and are reported.
        if (one_vec_type(a, b) && narrow_lane(a.lane_kind)) return type_vec(out, narrow_lane(a.lane_kind)), true;
        tc_errorf(s, e->loc, "@narrow takes two vectors of one type with 16- or 32-bit lanes, got '%s' and '%s'",
                  rtype_name(s, a), rtype_name(s, b));
        return err(out), true;
    }
    if (builtin_is(e, "eq") || builtin_is(e, "lt") || builtin_is(e, "gt")) {
        if (n != 2) {
            tc_errorf(s, e->loc, "a lane comparison takes two vectors: @eq(a, b)");
            check_all(s, e);
            return err(out), true;
        }
        if (!two_operands(out, s, e, &a, &b)) return true;
        // A lane comparison yields a vector of the operands' own type and not a bool; @any and
        // @all are what turn a vector into a bool.
        if (one_vec_type(a, b)) return *out = a, true;
        tc_errorf(s, e->loc, "@%.*s compares two vectors of one type, got '%s' and '%s'", (int)e->name_len, e->name,
                  rtype_name(s, a), rtype_name(s, b));
        return err(out), true;
    }
    for (const LaneRule &r : k_lane_ops) {
        if (!builtin_is(e, r.name)) continue;
        // This name is shared with the scalar form, so the first operand decides which one is
        // meant. Returning false hands the call on to check_scalar_mul_hi.
        if (name_is(r.name, (u32)strlen(r.name), "mul_hi")) {
            // With no argument there is nothing to probe; the scalar checker then reports the
            // count.
            if (n < 1) return false;
            Rtype p;
            // Only a probe, because the real check of this operand is still to come, in
            // two_operands below or in check_scalar_mul_hi. An operand of the error type isn't a
            // vector either, so it too goes the scalar way.
            probe_type(&p, s, e->args[0]);
            if (!is_vec(p)) return false;
        }
        if (n != 2) {
            tc_errorf(s, e->loc, "@%s takes two vectors of one type: @%s(a, b)", r.name, r.name);
            check_all(s, e);
            return err(out), true;
        }
        // True although it failed: the name was ours, and two_operands has already put the error
        // type in *out.
        if (!two_operands(out, s, e, &a, &b)) return true;
        if (!one_vec_type(a, b)) {
            tc_errorf(s, e->loc, "@%s takes two vectors of one type, got '%s' and '%s'", r.name, rtype_name(s, a),
                      rtype_name(s, b));
            return err(out), true;
        }
        // Both operands have one lane kind by now, so testing a alone is enough.
        bool ok = true;
        if (r.bits_mask && !(r.bits_mask & width_bit(lane_bits(a)))) ok = false;
        // lane_also is 0 in a row with a single allowed kind, such as madd, where only i16 gets
        // through; avg fills both and takes u8 or u16.
        if (r.lane_only && a.lane_kind != r.lane_only && a.lane_kind != r.lane_also) ok = false;
        if (!ok) {
            tc_errorf(s, e->loc, "'%s' has no @%s (%s)", rtype_name(s, a), r.name, r.text);
            return err(out), true;
        }
        // The one row whose result differs from its operands: two i16x8 give an i32x4.
        if (builtin_is(e, "madd")) return type_vec(out, RK_I32), true;
        *out = a;
        return true;
    }
    if (builtin_is(e, "min") || builtin_is(e, "max")) {
        const char *nm = builtin_is(e, "min") ? "min" : "max";
        if (n != 2) {
            tc_errorf(s, e->loc, "@%s takes two vectors of one type: @%s(a, b)", nm, nm);
            check_all(s, e);
            return err(out), true;
        }
        if (!two_operands(out, s, e, &a, &b)) return true;
        if (one_vec_type(a, b)) {
            // Tested after the types are known to match, so a pair of mixed types gets the message
            // about types and a matching pair of 64-bit lanes gets this one.
            if (lane_bits(a) == 64) {
                tc_errorf(s, e->loc, "'%s' has no @%s (8-, 16- and 32-bit lanes do)", rtype_name(s, a), nm);
                return err(out), true;
            }
            return *out = a, true;
        }
        tc_errorf(s, e->loc, "@%s takes two vectors of one type, got '%s' and '%s'", nm, rtype_name(s, a), rtype_name(s, b));
        return err(out), true;
    }
    if (builtin_is(e, "min_lanes") || builtin_is(e, "max_lanes")) {
        const char *nm = builtin_is(e, "min_lanes") ? "min_lanes" : "max_lanes";
        if (n != 1) {
            tc_errorf(s, e->loc, "@%s takes one vector", nm);
            check_all(s, e);
            return err(out), true;
        }
        check_expr(&a, s, e->args[0]);
        if (a.kind == RK_ERROR) return err(out), true;
        // The result is a scalar of the lane's kind, so a u8x16 gives a u8 and not a wider
        // integer.
        if (is_vec(a) && lane_bits(a) <= 32) return *out = rt(a.lane_kind), true;
        tc_errorf(s, e->loc, "@%s takes a vector of 8-, 16- or 32-bit lanes, got '%s'", nm, rtype_name(s, a));
        return err(out), true;
    }
    for (const CryptoRow &r : k_crypto) {
        if (!builtin_is(e, r.name)) continue;
        Rtype vt;
        // Serves as the result type; the operands are compared with the row's lane kind directly.
        type_vec(&vt, r.lane);
        const char *vn = r.lane == RK_U8 ? "u8x16" : "u64x2";
        bool keygen = builtin_is(e, "aes_keygen_assist");
        // The round constant counts as an argument, so aes_keygen_assist has 2 in its row although
        // it takes only one vector.
        if (n != r.args) {
            if (keygen) tc_errorf(s, e->loc, "@%s takes a %s and a round constant: @aes_keygen_assist(v, 0x01)", r.name, vn);
            else if (r.args == 1) tc_errorf(s, e->loc, "@%s takes one %s", r.name, vn);
            else tc_errorf(s, e->loc, "@%s takes two %s", r.name, vn);
            check_all(s, e);
            return err(out), true;
        }
        for (u32 i = 0; i < n; i++) {
            AstExpr *x = e->args[i];
            check_expr(&a, s, x);
            if (keygen && i == 1) {
                // The value has to be readable from the node itself, so a variable or a computed
                // expression is refused even when its value would fit. The kind is tested before
                // int_value is read, and both ends count: 0 and 255 pass, 256 doesn't.
                if (!tc_is_plain_int_literal(x) || x->kind != EXPR_INT || x->int_value < 0 || x->int_value > 255)
                    tc_errorf(s, x->loc,
                              "@aes_keygen_assist's round constant is an integer literal 0..255 (it is part of the instruction)");
                // Skips the vector test below, which would otherwise refuse the constant for not
                // being a vector.
                continue;
            }
            // Each operand is reported at its own place and the loop goes on, so two wrong
            // operands give two messages. The result stays the row's vector type even then.
            if (a.kind != RK_ERROR && !(is_vec(a) && a.lane_kind == r.lane))
                tc_errorf(s, x->loc, "@%s takes %s, got '%s' (reinterpret another vector with `as %s`)", r.name, vn,
                          rtype_name(s, a), vn);
        }
        *out = vt;
        return true;
    }
    if (builtin_is(e, "any") || builtin_is(e, "all")) {
        const char *nm = builtin_is(e, "any") ? "any" : "all";
        if (n != 1) {
            tc_errorf(s, e->loc, "@%s takes one vector", nm);
            check_all(s, e);
            return err(out), true;
        }
        check_expr(&a, s, e->args[0]);
        // The answer is a bool whatever the argument was, so a condition built on it isn't
        // reported a second time.
        if (!is_vec(a) && a.kind != RK_ERROR) tc_errorf(s, e->loc, "@%s takes a vector, got '%s'", nm, rtype_name(s, a));
        *out = rt(RK_BOOL);
        return true;
    }
    // No name matched and nothing was reported or checked, so the call is still untouched for the
    // next family.
    return false;
}

// ---------------------------------------------------------------------------
// Memory and arithmetic builtins of step 13, and @move_bytes / @fill_bytes.

bool is_int_or_error(Rtype t) { return is_int_kind(t.kind) || t.kind == RK_ERROR; }

// The result is the pointer's own type, copied whole, so a const or nullable pointer stays one.
// The tests run from general to particular, and the later ones read p.inner, which the pointer
// test has made sure of.
Rtype *check_offset(Rtype *out, CheckState *s, AstExpr *e) {
    if (e->arg_count != 2) {
        tc_errorf(s, e->loc, "@offset takes a pointer and a number of elements: @offset(p, n)");
        check_all(s, e);
        return err(out);
    }
    Rtype p, n;
    check_expr(&p, s, e->args[0]);
    check_expr(&n, s, e->args[1]);
    // Both arguments are checked before this, so an error in one doesn't hide a mistake in the
    // other.
    if (p.kind == RK_ERROR || n.kind == RK_ERROR) return err(out);
    if (p.kind != RK_PTR || !p.inner) {
        tc_errorf(s, e->loc, "@offset's first argument is a pointer, given %s", rtype_name(s, p));
        return err(out);
    }
    if (!is_int_kind(n.kind)) {
        tc_errorf(s, e->args[1]->loc, "@offset's second argument is a number of elements, given %s", rtype_name(s, n));
        return err(out);
    }
    // The step is n elements, n times the element's size in bytes; void has no size to multiply
    // by.
    if (p.inner->kind == RK_VOID) {
        tc_errorf(s, e->loc, "@offset needs the size of %s's element: it has none", rtype_name(s, p));
        return err(out);
    }
    // With a *[4]i32, a step of 1 would move 16 bytes, a whole array, where one i32 is easily
    // expected. The hint shows how to get a pointer to the element.
    if (p.inner->kind == RK_ARRAY) {
        tc_error_hint(s, e->loc,
                      "@offset steps by a pointer's element, and a pointer to an array has a whole array as its element",
                      "point at the array's first element instead: @offset(&a[0], n)");
        return err(out);
    }
    *out = p;
    return out;
}

// Reached for every @mul_hi whose first operand isn't a vector, including a call with no arguments
// at all.
Rtype *check_scalar_mul_hi(Rtype *out, CheckState *s, AstExpr *e) {
    if (e->arg_count != 2) {
        tc_errorf(s, e->loc, "@mul_hi takes two integers: @mul_hi(a, b)");
        check_all(s, e);
        return err(out);
    }
    Rtype a, b;
    if (!two_operands(out, s, e, &a, &b)) return out;
    // The kinds must match exactly, sign included, because the high half of a product differs
    // between signed and unsigned operands. Unlike check_carry, this makes no allowance for
    // literals.
    if (a.kind == b.kind && (a.kind == RK_I64 || a.kind == RK_U64)) return *out = a, out;
    tc_errorf(s, e->loc, "@mul_hi takes two u64s or two i64s: @mul_hi(a as u64, b as u64)");
    return err(out);
}

// The result is the type of the place and not a pointer to it, as the call hands back what was
// there. The two forms differ in what stays behind: the given value, or an empty one.
Rtype *check_replace(Rtype *out, CheckState *s, AstExpr *e) {
    u32 n = e->arg_count;
    if (n != 1 && n != 2) {
        tc_errorf(s, e->loc,
                  "@replace takes a pointer to the place, and the value to leave there: @replace(&s.name), "
                  "@replace(&slot, Value.Eof)");
        check_all(s, e);
        return err(out);
    }
    Rtype p, v;
    check_expr(&p, s, e->args[0]);
    if (p.kind == RK_ERROR) {
        // The value is checked although the pointer already failed, so that its own mistakes are
        // reported as well.
        if (n == 2) check_expr(&v, s, e->args[1]);
        return err(out);
    }
    // Holds back the return until a second argument has been checked; returning at once would hide
    // the mistakes in it.
    bool bad = false;
    if (p.kind != RK_PTR || !p.inner) {
        tc_errorf(s, e->args[0]->loc, "@replace takes a pointer to the place: @replace(&s.name)");
        bad = true;
    } else if (p.is_const) {
        tc_errorf(s, e->args[0]->loc, "@replace writes the place: a pointer to const can't be one");
        bad = true;
    }
    if (n == 2) {
        check_expr(&v, s, e->args[1]);
        if (bad) return err(out);
        // Reading p.inner is allowed only because bad has been ruled out. A value of the wrong
        // type is reported, but the result remains the place's type, since what was in the place
        // doesn't depend on what replaces it.
        if (v.kind != RK_ERROR && !value_assignable(*p.inner, v, e->args[1]))
            tc_errorf(s, e->args[1]->loc, "@replace's value is of the place's type");
        *out = *p.inner;
        return out;
    }
    if (bad) return err(out);
    // Without a value, only a struct or a string is taken; for an integer or a pointer, say, the
    // caller must state what to leave.
    if (p.inner->kind != RK_STRUCT && p.inner->kind != RK_STRING) {
        tc_errorf(s, e->loc,
                  "@replace(&place) leaves a string or a container empty: give the value to leave for any other "
                  "type, @replace(&place, value)");
        return err(out);
    }
    *out = *p.inner;
    return out;
}

// Both builtins have one shape and differ only in wording. The result is a u64, given only when
// all four arguments passed, and the carry or borrow leaves through the pointer.
Rtype *check_carry(Rtype *out, CheckState *s, AstExpr *e) {
    bool add = builtin_is(e, "add_carry");
    const char *bn = add ? "@add_carry" : "@sub_borrow";
    const char *word = add ? "carry" : "borrow";
    if (e->arg_count != 4) {
        if (add)
            tc_errorf(s, e->loc, "%s takes two u64s, a carry in and a *u64 for the carry out: @add_carry(a, b, carry, &carry)", bn);
        else
            tc_errorf(s, e->loc,
                      "%s takes two u64s, a borrow in and a *u64 for the borrow out: @sub_borrow(a, b, borrow, &borrow)", bn);
        check_all(s, e);
        return err(out);
    }
    const char *roles[3] = {"first operand", "second operand", add ? "carry in" : "borrow in"};
    // Collects failures and never stops the checks, so one call can report several arguments.
    bool ok = true;
    for (u32 i = 0; i < 3; i++) {
        Rtype t;
        check_expr(&t, s, e->args[i]);
        // Counts as a failure for the result but gets no message, since the argument has had one.
        if (t.kind == RK_ERROR) {
            ok = false;
            continue;
        }
        // A literal passes whatever kind check_expr gave it, so @add_carry(a, b, 0, &c) needs no
        // `as u64` on the 0.
        if (t.kind != RK_U64 && !tc_is_int_literal(e->args[i])) {
            tc_errorf(s, e->args[i]->loc, "%s's %s is a u64, got '%s' (convert it: x as u64)", bn, roles[i], rtype_name(s, t));
            ok = false;
        }
    }
    // The place for the carry out is written through, so it must be a plain *u64: a const or
    // nullable pointer is refused together with a wrong element type, in one message.
    Rtype c;
    check_expr(&c, s, e->args[3]);
    if (c.kind == RK_ERROR) ok = false;
    else if (c.kind != RK_PTR || !c.inner || c.inner->kind != RK_U64 || c.is_const || c.nullable) {
        tc_errorf(s, e->loc, "%s's %s out is a *u64 it writes 0 or 1 into (&%s), got '%s'", bn, word, word,
                  rtype_name(s, c));
        ok = false;
    }
    return ok ? (*out = rt(RK_U64), out) : err(out);
}

// The result is void on every path, so it is set once at the start and the reports below don't
// change it. The element types of source and destination aren't compared, as the length counts
// bytes.
Rtype *check_bytes_fn(Rtype *out, CheckState *s, AstExpr *e) {
    bool move = builtin_is(e, "move_bytes");
    const char *bn = move ? "@move_bytes" : "@fill_bytes";
    const char *sig = move ? "@move_bytes(dst: *T, src: *const T, n: i64)" : "@fill_bytes(dst: *T, byte: u8, n: i64)";
    *out = rt(RK_VOID);
    if (e->arg_count != 3) {
        tc_errorf(s, e->loc, "%s takes three arguments: %s", bn, sig);
        check_all(s, e);
        return out;
    }
    Rtype d, m, n;
    check_expr(&d, s, e->args[0]);
    check_expr(&m, s, e->args[1]);
    check_expr(&n, s, e->args[2]);
    // Only the destination is tested for const; the source of @move_bytes may be a pointer to
    // const, as its signature says.
    if (d.kind == RK_PTR && d.is_const)
        tc_errorf(s, e->args[0]->loc, "%s writes through its destination: a pointer to const can't be one", bn);
    else if (d.kind != RK_PTR && d.kind != RK_ERROR)
        tc_errorf(s, e->args[0]->loc, "the destination of %s is a pointer: %s", bn, sig);
    if (move && m.kind != RK_PTR && m.kind != RK_ERROR)
        tc_errorf(s, e->args[1]->loc, "the source of @move_bytes is a pointer: %s", sig);
    // The second argument means different things: a pointer for @move_bytes, a byte value for
    // @fill_bytes. Hence two tests, each guarded by move.
    if (!move && !is_int_or_error(m))
        tc_errorf(s, e->args[1]->loc, "the byte @fill_bytes writes is an integer (its low 8 bits): %s", sig);
    if (!is_int_or_error(n)) tc_errorf(s, e->args[2]->loc, "the length of %s is an integer number of bytes: %s", bn, sig);
    return out;
}

// Whether a name is a primitive type's word or a type alias's name (which
// stand for their types as the struct, enum and other type names do).
bool names_plain_type(CheckState *s, AstExpr *a) {
    // The caller has made sure that a isn't null. A dotted name is an EXPR_FIELD and is answered
    // false here.
    if (a->kind != EXPR_IDENT) return false;
    // Walks the token range from TOK_I8 to TOK_ANY, so the primitive type tokens must stay between
    // these two; a token in the range without a word is skipped.
    for (u32 tok = TOK_I8; tok <= TOK_ANY; tok++) {
        const char *w = tc_prim_word(tok);
        if (w && name_is(a->name, a->name_len, w)) return true;
    }
    // Asked first because it is only a lookup by name; the alias is resolved just for names that
    // are one.
    if (!is_type_alias(s, a->name, a->name_len)) return false;
    AstTypeRef ref;
    // Zeroed because only the name, its length, the kind and the location are filled in, and every
    // other field has to read as absent.
    memset(&ref, 0, sizeof ref);
    ref.kind = TREF_NAMED;
    ref.name = a->name;
    ref.name_len = a->name_len;
    ref.loc = a->loc;
    Rtype t;
    ProbeSave save;
    // This only asks a question, so the resolving runs between probe_begin and probe_end. An alias
    // that doesn't resolve answers false, and the argument then goes to check_expr like any
    // expression.
    probe_begin(s, &save);
    resolve_type_ref_lenient(&t, s, &ref);
    probe_end(s, &save);
    return t.kind != RK_ERROR;
}

// The arguments of a builtin no family took: a type (`@sizeof(T)`) or a
// type's name stands for itself, everything else is checked.
void check_plain_args(CheckState *s, AstExpr *e) {
    // Only these two take a type in place of a value; for every other name each argument is
    // checked as an expression.
    bool sized = builtin_is(e, "sizeof") || builtin_is(e, "alignof");
    for (u32 i = 0; i < e->arg_count; i++) {
        AstExpr *a = e->args[i];
        const char *tn;
        u32 tl;
        // A written type is resolved so that an unknown name in it is reported; the resulting type
        // isn't needed.
        if (sized && a && a->kind == EXPR_TYPE) {
            Rtype t;
            resolve_type_ref(&t, s, a->type);
            continue;
        }
        // A local variable wins over a type of the same name: when x is both, @sizeof(x) is
        // checked as the variable. Only then do the struct-like names, vector types, components,
        // primitive words and aliases get their turn, and each of those is left unchecked.
        if (sized && a && (a->kind == EXPR_IDENT || a->kind == EXPR_FIELD) &&
            !(a->kind == EXPR_IDENT && find_local(s, a->name, a->name_len)) &&
            (type_named_by(s, a, &tn, &tl) ||
             (a->kind == EXPR_IDENT && (zirk_vec_type_by_name(a->name, a->name_len, nullptr, nullptr) ||
                                        find_component(s, a->name, a->name_len) >= 0)) ||
             names_plain_type(s, a)))
            continue;
        Rtype t;
        check_expr(&t, s, a);
    }
}

}  // namespace

bool builtin_is(const AstExpr *e, const char *name) { return name_is(e->name, e->name_len, name); }

// ---------------------------------------------------------------------------
// Constant-time and selection builtins

static const char *const k_cpu_features[] = {"aes", "clmul", "sha", "sse41", "sse42", "avx2", "neon", "crc32", "rdrand", "rdseed"};

// Answers like check_vector_builtin, though with out as its last parameter: true when the name was
// taken, with *out set on every such path.
bool check_ct_builtin(CheckState *s, AstExpr *e, Rtype *out) {
    u32 n = e->arg_count;
    if (builtin_is(e, "declassify")) {
        if (n != 1) {
            tc_errorf(s, e->loc, "@declassify takes one value: @declassify(e)");
            check_all(s, e);
            err(out);
            return true;
        }
        // The result is exactly the type of the value; what the builtin changes is secrecy, which
        // isn't part of the type checked here.
        check_expr(out, s, e->args[0]);
        // Also reported when there is no current function. The type found above is kept, so the
        // misuse gives one message and nothing further around it.
        if (!s->cur_fn || !s->cur_fn->is_constant_time)
            tc_errorf(s, e->loc,
                      "@declassify outside a @constant_time function: only there are values secret, so there is nothing to "
                      "declassify");
        return true;
    }
    if (builtin_is(e, "cpu_has")) {
        bool ok = false;
        // The feature is a bare word compared with the table. It is never passed to check_expr,
        // which would look for a variable called `aes`.
        if (n == 1 && e->args[0] && e->args[0]->kind == EXPR_IDENT)
            for (const char *f : k_cpu_features) ok = ok || name_is(e->args[0]->name, e->args[0]->name_len, f);
        if (!ok) {
            // The list for the message is built from the table, so a new feature shows up without
            // touching the text. The ten names have 46 characters and nine separators add 18, so
            // 64 of the 160 bytes are used.
            char list[160] = "";
            u32 pos = 0;
            for (const char *f : k_cpu_features) {
                int w = snprintf(list + pos, sizeof list - pos, "%s%s", pos ? ", " : "", f);
                // snprintf returns the length it wanted, so a value as large as the space left
                // means the text was cut. Stopping before pos moves keeps `sizeof list - pos` from
                // wrapping around.
                if (w < 0 || (u32)w >= sizeof list - pos) break;
                pos += (u32)w;
            }
            tc_errorf(s, e->loc, "@cpu_has takes a processor feature: %s", list);
        }
        *out = rt(RK_BOOL);
        return true;
    }
    if (!builtin_is(e, "select")) return false;
    if (n != 3) {
        tc_errorf(s, e->loc, "@select takes a bool and two values of one type: @select(c, a, b)");
        check_all(s, e);
        err(out);
        return true;
    }
    Rtype c, a, b;
    check_expr(&c, s, e->args[0]);
    check_expr(&a, s, e->args[1]);
    check_expr(&b, s, e->args[2]);
    // A wrong condition doesn't spoil the result, which depends on the two values alone.
    if (c.kind != RK_BOOL && c.kind != RK_ERROR)
        tc_errorf(s, e->args[0]->loc, "@select's condition is a bool, got '%s'", rtype_name(s, c));
    if (a.kind == RK_ERROR || b.kind == RK_ERROR) {
        err(out);
        return true;
    }
    // A literal has no type of its own to insist on, so the other value's type decides. In
    // @select(c, 1, x) with x a u8, cand moves from the literal to x and the result is u8; in
    // @select(c, x, 1) cand is x from the start.
    bool a_lit = tc_is_int_literal(e->args[1]), b_lit = tc_is_int_literal(e->args[2]);
    Rtype cand = a;
    if (is_int_kind(b.kind) && a_lit) cand = b;
    // Tested before the two types are compared, so two strings are told that strings can't be
    // chosen between and not that their types differ.
    if (!is_int_kind(cand.kind) && cand.kind != RK_BOOL && cand.kind != RK_ENUM && cand.kind != RK_VECTOR) {
        tc_errorf(s, e->loc, "@select chooses between integers, bools, enum values or vectors, got '%s'", rtype_name(s, cand));
        err(out);
        return true;
    }
    // Three ways to agree: equal types, two integers of which at least one is a literal, or
    // vectors of one lane kind. Two integer variables of different kinds match none of them.
    if (types_equal(&a, &b) || (is_int_kind(a.kind) && is_int_kind(b.kind) && (a_lit || b_lit)) || one_vec_type(a, b)) {
        *out = cand;
        return true;
    }
    tc_errorf(s, e->loc, "@select's two values have one type, got '%s' and '%s'", rtype_name(s, a), rtype_name(s, b));
    err(out);
    return true;
}

// ---------------------------------------------------------------------------
// Code blobs

static TcFn *code_blob(CheckState *s, AstExpr *a) {
    // Gives null for everything that isn't the plain name of a blob and reports nothing; the
    // caller turns null into its message.
    if (!a || a->kind != EXPR_IDENT) return nullptr;
    i32 i = find_fn(s, a->name, a->name_len);
    if (i < 0) return nullptr;
    AstFn *f = s->fns[i].decl;
    // Stubs, generated functions and a component's functions don't count even if they carry
    // bytecode, and blob_bits of 0 means the function wasn't declared as a blob.
    if (!f || f->is_stub || f->is_generated || f->owner_component || !f->is_bytecode || !f->blob_bits) return nullptr;
    return &s->fns[i];
}

// The assembler's reports go to the check's callback; each counts as an error.
struct AsmSink {
    CheckState *s;
};
static void asm_diag(const Diagnostic *d, void *user) {
    CheckState *s = static_cast<AsmSink *>(user)->s;
    // Warnings and notes are passed on without touching the counters. An error is counted even
    // without a callback, but counts as reported only when there is one to report it to.
    if (d->severity == DIAG_ERROR) {
        s->had_error = true;
        s->error_count++;
        if (s->diag) s->reported++;
    }
    if (s->diag) s->diag(d, s->diag_user);
}

// Both builtins are worked out during the check: the node is replaced by a string or an integer
// literal.
bool check_blob_builtin(CheckState *s, AstExpr *e, Rtype *out) {
    bool bytes = builtin_is(e, "bytes_of");
    if (!bytes && !builtin_is(e, "label_offset")) return false;
    u32 want = bytes ? 1 : 2;
    // The arguments are names of a blob and of a label, not values, so they must be bare
    // identifiers and are never given to check_expr. The loop reads args only while the count is
    // right.
    bool plain = e->arg_count == want;
    for (u32 i = 0; plain && i < want; i++) plain = e->args[i] && e->args[i]->kind == EXPR_IDENT;
    // Set before the first test, so each early return below leaves the error type without saying
    // so again.
    err(out);
    if (!plain) {
        tc_errorf(s, e->loc, bytes ? "@bytes_of(f) names a code blob: @bytes_of(ap_start)"
                                   : "@label_offset(f, name) names a code blob and a label in it");
        return true;
    }
    AstExpr *f = e->args[0];
    TcFn *blob = code_blob(s, f);
    if (!blob) {
        tc_errorf(s, f->loc, "'%.*s' is not a code blob (a @bits #bytecode function)", cut(f->name_len), f->name);
        return true;
    }
    AsmSink sink{s};
    if (bytes) {
        u8 *code = nullptr;
        u32 len = 0;
        if (!asm_x64_encode(s->arena, blob->decl, 0, nullptr, nullptr, &code, &len, nullptr, nullptr, asm_diag, &sink)) {
            s->had_error = true;
            // Covers a failure for which the assembler reported no error: had_error and a count of
            // 0 would contradict each other. When asm_diag has already counted one, nothing is
            // added.
            if (!s->error_count) s->error_count++;
            return true;
        }
        type_byte_view(out, s);
        // A quiet check must leave the tree as it was, since the same node may be checked again
        // and has to be found as a builtin call. The result type is given either way.
        if (!s->quiet && out->kind != RK_ERROR) {
            // The node becomes the string of the machine code's bytes.
            zirk_ast_expr_rekind(e, EXPR_STRING);
            // The node keeps the pointer and makes no copy, so the encoded bytes have to live as
            // long as the tree; the encoder is handed the check's arena for them.
            e->bytes = reinterpret_cast<const char *>(code);
            e->len = len;
            e->source = AST_STRING_LITERAL;
        }
        return true;
    }
    AstExpr *label = e->args[1];
    // Tells two outcomes apart: the call returns false when the assembler fails, and returns true
    // with off still negative when the blob is fine but has no such label. A label at the very
    // start has offset 0, which is valid.
    i64 off = -1;
    if (!asm_x64_blob_label_offset(blob->decl, label->name, label->name_len, &off, asm_diag, &sink)) {
        s->had_error = true;
        if (!s->error_count) s->error_count++;
        return true;
    }
    if (off < 0) {
        tc_errorf(s, label->loc, "code blob '%.*s' has no label '%.*s'", cut(f->name_len), f->name, cut(label->name_len),
                  label->name);
        return true;
    }
    *out = rt(RK_I64);
    // As with the bytes, the node is rewritten only outside a quiet check; it then holds the
    // offset as an integer literal.
    if (!s->quiet) {
        zirk_ast_expr_rekind(e, EXPR_INT);
        e->int_value = off;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Atomics

struct AtomicRow {
    // Ties a row together for the messages: usage begins with the builtin's name, count_text
    // completes the sentence about the count, and roles[i - 1] names argument i, as argument 0 is
    // always the pointer.
    const char *name;
    u32 args;
    const char *usage;
    const char *count_text;
    const char *roles[2];
};
// The words in roles are read by code too: check_atomic_builtin knows the store by the first
// letter of the word after "value ", so a change of wording here can change a result type.
static const AtomicRow k_atomics[] = {
    {"atomic_load", 1, "@atomic_load(p)", "one pointer", {nullptr, nullptr}},
    {"atomic_store", 2, "@atomic_store(p, v)", "a pointer and the value to store", {"value stored", nullptr}},
    {"atomic_add", 2, "@atomic_add(p, v)", "a pointer and the value to add", {"value added", nullptr}},
    {"atomic_cas", 3, "@atomic_cas(p, old, new)", "a pointer, the value expected and the new value",
     {"value expected", "new value"}},
};

// Whether a place lies in a @packed struct: walks outward through field
// accesses and array indexes (unions are passed over); a field reached
// through a pointer ends the walk with its pointee.
bool place_in_packed(CheckState *s, AstExpr *place) {
    AstExpr *e = place;
    // At most 256 steps outward; a deeper place is answered false.
    for (u32 guard = 0; e && guard < 256; guard++) {
        if (e->kind == EXPR_FIELD) {
            Rtype b;
            probe_type(&b, s, e->base);
            bool through_ptr = b.kind == RK_PTR;
            if (through_ptr) {
                if (!b.inner) return false;
                b = *b.inner;
            }
            // The index is compared with struct_count before the table is read, and a struct
            // without a declaration counts as not packed.
            AstStruct *d = b.kind == RK_STRUCT && b.index < s->struct_count ? s->structs[b.index].decl : nullptr;
            // Comes before the pointer test on purpose: with p pointing at a packed struct, p.x
            // does lie in one. For outer.inner.x with only outer packed, the first step finds
            // inner's struct unpacked and the second finds outer.
            if (d && d->is_packed) return true;
            // What a pointer leads to is a place of its own, so whether the struct holding the
            // pointer is packed no longer matters.
            if (through_ptr) return false;
            e = e->base;
        } else if (e->kind == EXPR_INDEX) {
            Rtype b;
            probe_type(&b, s, e->base);
            // An array's elements lie inside the array, so the walk goes on to what holds it;
            // indexing anything else leaves the enclosing struct.
            if (b.kind != RK_ARRAY) return false;
            e = e->base;
        } else {
            return false;
        }
    }
    return false;
}

// `&place` of a place in a @packed struct.
static bool packed_field_address(CheckState *s, AstExpr *a) {
    // Looks only at an `&` written directly in the argument; any other pointer expression is
    // answered false.
    if (!a || a->kind != EXPR_UNARY || a->op != TOK_AMP || !a->operand) return false;
    return place_in_packed(s, a->operand);
}

// Takes a name only if it has a row; false sends an unknown atomic_ name on to the unknown-builtin
// message.
bool check_atomic_builtin(CheckState *s, AstExpr *e, Rtype *out) {
    const AtomicRow *row = nullptr;
    for (const AtomicRow &r : k_atomics)
        if (builtin_is(e, r.name)) row = &r;
    if (!row) return false;
    // Index 6 is the letter after "value ": 's' in "value stored", 'a' in "value added". The count
    // is tested first because the load's row has a null role.
    bool store = row->args == 2 && row->roles[0][6] == 's';  // "value stored"
    *out = rt(store ? RK_VOID : RK_ERROR);
    // The length of the name part of usage, including the @: 12 for "@atomic_load(p)". One string
    // thus gives both the name and the full form.
    int ulen = (int)(strchr(row->usage, '(') - row->usage);
    if (e->arg_count != row->args) {
        tc_errorf(s, e->loc, "%.*s takes %s: %s", ulen, row->usage, row->count_text, row->usage);
        check_all(s, e);
        return true;
    }
    // Every failure clears this, but the values are still checked after a bad pointer.
    bool ok = true;
    Rtype p;
    check_expr(&p, s, e->args[0]);
    // Takes the pointee's type only in the last branch of the chain below, when no objection to
    // the pointer was found.
    Rtype word = rt(RK_ERROR);
    if (p.kind == RK_ERROR) ok = false;
    else if (p.kind != RK_PTR || !p.inner ||
             !(p.inner->kind == RK_I32 || p.inner->kind == RK_U32 || p.inner->kind == RK_I64 || p.inner->kind == RK_U64)) {
        tc_errorf(s, e->loc, "%.*s works on a word: a *i32, *u32, *i64 or *u64, not a '%s'", ulen, row->usage, rtype_name(s, p));
        ok = false;
    } else if (p.is_volatile) {
        tc_errorf(s, e->loc,
                  "%.*s takes no *volatile pointer: device memory has no atomic operations; they are for ordinary memory "
                  "that threads share",
                  ulen, row->usage);
        ok = false;
    } else if (p.nullable) {
        tc_errorf(s, e->loc, "%.*s takes a pointer, not a '%s': unwrap it first (p!)", ulen, row->usage, rtype_name(s, p));
        ok = false;
    } else if (p.is_const && row->args != 1) {
        tc_errorf(s, e->loc, "%.*s writes through its pointer: a pointer to const can't be one", ulen, row->usage);
        ok = false;
    } else if (packed_field_address(s, e->args[0])) {
        tc_errorf(s, e->loc, "an atomic operation needs an aligned word; this field of a @packed struct may not be");
        ok = false;
    } else {
        word = *p.inner;
    }
    // Starts at 1, past the pointer, so a load never enters. A value of any integer kind is
    // accepted here; its kind isn't compared with the word's.
    for (u32 i = 1; i < row->args; i++) {
        Rtype v;
        check_expr(&v, s, e->args[i]);
        if (!is_int_or_error(v)) {
            tc_errorf(s, e->args[i]->loc, "the %s is an integer of the word's type, not a '%s': %s", row->roles[i - 1],
                      rtype_name(s, v), row->usage);
            ok = false;
        } else if (v.kind == RK_ERROR) {
            ok = false;
        }
    }
    // On failure *out keeps what was set at the top: void for a store and the error type for the
    // rest.
    if (!ok) return true;
    // Records on the node which of the four word kinds is meant. Left alone in a quiet check,
    // which mustn't change the tree.
    if (!s->quiet) e->scalar_code = (u8)word.kind;
    // Three arguments means the compare-and-swap, which answers with a bool. A load and an add
    // give the word's type, and a store stays void.
    if (row->args == 3) *out = rt(RK_BOOL);
    else if (!store) *out = word;
    return true;
}

// ---------------------------------------------------------------------------
// Coroutine frames

// A struct name that is a coroutine's frame: the receiver of the frame methods
// the coroutine rewrite made.
static bool is_frame_type(CheckState *s, const char *name, u32 len) {
    // A linear search over the module's functions. It needs co_origin as well as the receiver's
    // name, so an ordinary method on a struct doesn't make that struct a frame.
    for (AstFn *f : module_fns(s))
        if (f->co_origin && f->receiver && same_name(f->receiver, f->receiver_len, name, len)) return true;
    return false;
}

// The name is tried as written first. Inside a component it is then tried with the component's
// name and two underscores in front: `walk` in a component `Door` becomes `Door__walk`.
static bool frame_type_named(CheckState *s, AstExpr *a) {
    if (!a || a->kind != EXPR_IDENT) return false;
    if (is_frame_type(s, a->name, a->name_len)) return true;
    if (s->cur_component && a->name_len < 200) {
        AstComponent *c = s->cur_component;
        char buf[512];
        // With both names cut to 120 bytes the text has at most 242 characters, well within the
        // buffer; the test on w also covers a failed snprintf.
        int w = snprintf(buf, sizeof buf, "%.*s__%.*s", cut(c->name_len), c->name, cut(a->name_len), a->name);
        if (w > 0 && (u32)w < sizeof buf && is_frame_type(s, buf, (u32)w)) return true;
    }
    return false;
}

// The serial module's struct `name` through an import alias: its type, or the
// error type when the module has no such import.
static Rtype serial_struct(CheckState *s, const char *name) {
    // The module may import serial under any alias, so the alias is read from the import and the
    // type is looked up as `alias.name`. The first import through which the name resolves wins.
    for (AstImport *im = s->module->imports; im; im = im->next) {
        // Either the module imports it by path, or the import came from the host under the alias
        // `__serial`.
        bool serial = name_is(im->path, im->path_len, "serial") || (im->from_host && name_is(im->alias, im->alias_len, "__serial"));
        if (!serial || im->style_import || im->alias_len > 200) continue;
        AstTypeRef ref;
        memset(&ref, 0, sizeof ref);
        ref.kind = TREF_NAMED;
        char buf[256];
        int w = snprintf(buf, sizeof buf, "%.*s.%s", (int)im->alias_len, im->alias, name);
        if (w <= 0 || (u32)w >= sizeof buf) continue;
        // buf lasts for one round of the loop only, so the reference is given a copy of the name
        // in the arena.
        ref.name = arena_str(s, buf);
        if (!ref.name) continue;
        ref.name_len = (u32)w;
        // A name that doesn't resolve isn't an error of the program yet, as another import may
        // have it; the callers report when none does.
        ProbeSave save;
        probe_begin(s, &save);
        Rtype t;
        resolve_type_ref(&t, s, &ref);
        probe_end(s, &save);
        if (t.kind != RK_ERROR) return t;
    }
    return rt(RK_ERROR);
}

// Three builtins around one idea: the layout takes a frame's type name, while save and load take a
// pointer to a frame and one to a serial stream. Save and load return a fallible type, so their
// failure has to be handled like that of any fallible call.
bool check_frame_builtin(CheckState *s, AstExpr *e, Rtype *out) {
    if (builtin_is(e, "frame_layout")) {
        *out = rt(RK_U64);
        if (e->arg_count != 1 || !frame_type_named(s, e->args[0]))
            tc_errorf(s, e->loc, "@frame_layout takes a coroutine's frame type: @frame_layout(walk_route)");
        return true;
    }
    bool save = builtin_is(e, "frame_save");
    if (!save && !builtin_is(e, "frame_load")) return false;
    const char *bn = save ? "@frame_save" : "@frame_load";
    const char *usage = save ? "@frame_save(&frame, &writer) (a serial.Writer)" : "@frame_load(&frame, &reader) (a serial.Reader)";
    // Stays in place on each early return below and is replaced only at the very end.
    err(out);
    if (e->arg_count != 2) {
        tc_errorf(s, e->loc, "%s takes two arguments: %s", bn, usage);
        check_all(s, e);
        return true;
    }
    Rtype f, io;
    check_expr(&f, s, e->args[0]);
    check_expr(&io, s, e->args[1]);
    if (f.kind == RK_ERROR || io.kind == RK_ERROR) return true;
    // The order matters: the pointer, its pointee, the struct kind and the index bound are settled
    // before the struct's name is read from the table.
    if (f.kind != RK_PTR || !f.inner || f.inner->kind != RK_STRUCT || f.inner->index >= s->struct_count ||
        !is_frame_type(s, s->structs[f.inner->index].name, s->structs[f.inner->index].name_len)) {
        tc_errorf(s, e->args[0]->loc, "the first argument is a pointer to a coroutine frame of this module: %s", usage);
        return true;
    }
    // Saving only reads the frame, so a pointer to const is refused for loading alone.
    if (!save && f.is_const) {
        tc_errorf(s, e->args[0]->loc, "@frame_load writes the frame: a pointer to const can't be one");
        return true;
    }
    // When the module has no import of serial, this is the error type and the test below reports
    // the argument, so a missing import shows up as this same message.
    Rtype want = serial_struct(s, save ? "Writer" : "Reader");
    if (want.kind != RK_STRUCT || io.kind != RK_PTR || !io.inner || !types_equal(io.inner, &want)) {
        tc_errorf(s, e->args[1]->loc, "the second argument is a pointer to a %s of the module serial: %s",
                  save ? "Writer" : "Reader", usage);
        return true;
    }
    Rtype fe = serial_struct(s, "FrameError");
    // A fallible type refers to its two parts by pointer, so they can't be locals of this
    // function; rt_copy returns null when there is no memory for the copy.
    Rtype *ok = rt_copy(s, rt(RK_VOID));
    Rtype *er = rt_copy(s, fe);
    if (!ok || !er) {
        check_oom(s, e->loc);
        return true;
    }
    if (fe.kind == RK_ERROR) {
        tc_errorf(s, e->loc, "the module serial has no FrameError for %s", bn);
        return true;
    }
    *out = rt(RK_FALLIBLE);
    // inner is what success gives, here nothing, and second is the error type, FrameError of the
    // serial module.
    out->inner = ok;
    out->second = er;
    return true;
}

// ---------------------------------------------------------------------------
// Known names

static const char *const k_run_time[] = {
    "sizeof", "alignof", "assert", "assert_trap", "assert_err", "fail", "t", "cpu_has", "declassify",
    "select", "trap", "drop", "replace", "sqrt", "mul_hi", "add_carry", "sub_borrow", "offset",
    "move_bytes", "fill_bytes", "atomic_load", "atomic_store", "atomic_add", "atomic_cas", "__task_slices",
    "frame_save", "frame_load", "frame_layout", "aes_enc", "aes_enc_last", "aes_dec", "aes_dec_last",
    "aes_imc", "aes_keygen_assist", "clmul_lo", "clmul_hi",
};
// These names only choose a better message: outside compile-time code they are refused just like
// an unknown name.
static const char *const k_compile_time[] = {"emit", "embed", "print", "typeof", "println", "has_field",
                                             "has_method", "inner_type", "field_type", "compile_error"};

// Reports and answers false for a name that can't be used here. `splat` and most other vector
// names aren't in the run-time table, because check_builtin_expr settles them before it gets here.
bool check_builtin_known(CheckState *s, AstExpr *e) {
    for (const char *k : k_run_time)
        if (builtin_is(e, k)) return true;
    // Compile-time functions have the compile-time engine's builtins too.
    if (s->cur_fn && s->cur_fn->is_comptime) return true;
    bool ct = false;
    for (const char *k : k_compile_time) ct = ct || builtin_is(e, k);
    if (ct)
        tc_errorf(s, e->loc, "@%.*s is a compile-time builtin: use it inside @zirk { }, a @zirk fn or a @zirk const",
                  cut(e->name_len), e->name);
    else
        tc_errorf(s, e->loc, "unknown builtin '@%.*s'", cut(e->name_len), e->name);
    return false;
}

// ---------------------------------------------------------------------------
// The builtin case

void builtin_arg_facts(CheckState *s, AstExpr *e);  // facts.cpp

// Each family is asked in turn and the first that takes the name ends the search, so the order is
// part of the behaviour. What no family takes has its arguments checked and becomes an i64 if the
// name is known.
Rtype *check_builtin_expr(Rtype *out, CheckState *s, AstExpr *e) {
    builtin_arg_facts(s, e);
    // Must come before the scalar @mul_hi below, which would refuse vector operands.
    if (check_vector_builtin(out, s, e)) return out;
    // A builtin written with a type argument needs only that type resolved, so that mistakes in it
    // are reported; the result is an i64.
    if (e->type_arg) {
        Rtype t;
        resolve_type_ref(&t, s, e->type_arg);
        *out = rt(RK_I64);
        return out;
    }
    if (check_ct_builtin(s, e, out)) return out;
    if (check_blob_builtin(s, e, out)) return out;
    u32 n = e->arg_count;
    // The mode and the name must be literals, as they are read from the nodes; the place is the
    // only argument checked as an expression. The result is void in either case.
    if (builtin_is(e, "__task_slices")) {
        *out = rt(RK_VOID);
        if (n != 3 || !e->args[1] || e->args[1]->kind != EXPR_INT || !e->args[2] || e->args[2]->kind != EXPR_STRING) {
            tc_errorf(s, e->loc, "@__task_slices(place, mode, \"name\") is the generated thread code's");
            return out;
        }
        Rtype t;
        check_expr(&t, s, e->args[0]);
        return out;
    }
    // The length test keeps memcmp inside the name and asks for at least one character after the
    // prefix. A name such as `atomic_foo` matches the prefix but no row, and falls through to the
    // end.
    if (e->name_len > 7 && memcmp(e->name, "atomic_", 7) == 0 && check_atomic_builtin(s, e, out)) return out;
    if (builtin_is(e, "offset")) return check_offset(out, s, e);
    if (builtin_is(e, "mul_hi")) return check_scalar_mul_hi(out, s, e);
    if (builtin_is(e, "replace")) return check_replace(out, s, e);
    if (builtin_is(e, "add_carry") || builtin_is(e, "sub_borrow")) return check_carry(out, s, e);
    if (builtin_is(e, "trap")) {
        // The message has to be a literal, so a string variable is refused too, and the argument
        // isn't checked as an expression.
        if (n != 1 || !e->args[0] || e->args[0]->kind != EXPR_STRING)
            tc_errorf(s, e->loc, "@trap takes one string literal: @trap(\"message\")");
        *out = rt(RK_VOID);
        return out;
    }
    if (builtin_is(e, "drop")) {
        *out = rt(RK_VOID);
        if (n != 1) {
            tc_errorf(s, e->loc, "@drop takes one pointer: @drop(p)");
            check_all(s, e);
            return out;
        }
        Rtype p;
        check_expr(&p, s, e->args[0]);
        // Any pointer will do, as the element type isn't looked at. The result is void whether or
        // not this reports.
        if (p.kind != RK_PTR && p.kind != RK_ERROR) tc_errorf(s, e->loc, "@drop takes a pointer to the value to drop: @drop(p)");
        return out;
    }
    if (builtin_is(e, "sqrt")) {
        if (n != 1) {
            tc_errorf(s, e->loc, "@sqrt takes one float: @sqrt(x)");
            check_all(s, e);
            return err(out);
        }
        Rtype x;
        check_expr(&x, s, e->args[0]);
        // The result has the argument's own float kind, so an f32 stays an f32. An integer isn't
        // converted silently; the message shows the cast.
        if (is_float_kind(x.kind)) return *out = x, out;
        if (x.kind != RK_ERROR) tc_errorf(s, e->args[0]->loc, "@sqrt takes an f64 or an f32: @sqrt(x as f64) for an integer");
        return err(out);
    }
    if (check_frame_builtin(s, e, out)) return out;
    if (builtin_is(e, "move_bytes") || builtin_is(e, "fill_bytes")) return check_bytes_fn(out, s, e);
    // Runs before the name is looked up, so mistakes in the arguments are reported even for an
    // unknown builtin.
    check_plain_args(s, e);
    if (check_builtin_known(s, e)) *out = rt(RK_I64);
    else err(out);
    return out;
}

}  // namespace tc

// Makes the checker's own table available outside the namespace, so that other code agrees with it
// on lane kinds. As inside, 0 means there is no wider lane.
u32 zirk_vec_widen_lane(u32 lane_kind) { return tc::widen_lane(lane_kind); }
// Also 0 for 64-bit lanes, so the caller has to test the result before using it as a lane kind.
u32 zirk_vec_narrow_lane(u32 lane_kind) { return tc::narrow_lane(lane_kind); }
