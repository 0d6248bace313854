/*
 * Checks constant folding over small syntax trees built by hand. Tree allocates nodes and a module
 * in one arena, and each test hands these to the folding calls and inspects what comes back. The
 * integer evaluator reports a value through an out parameter, the module pass puts new nodes into
 * constants and leaves the old ones as they were, and the float folders overwrite the node they
 * are given. Most tests are tables in which each row pairs an expression with its expected
 * outcome, refusals included. Constants are looked up by name in the module's list, so a test
 * declares all that its expressions refer to before it folds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "front/ast_check.h"
#include "front/fold.h"

namespace {

// Builds small trees by hand in an arena, the way the parser would.
struct Tree {
    ZirkArena *a;
    AstModule *m;
    AstConst *tail = nullptr;

    Tree() {
        a = zirk_arena_create(0);
        m = zirk_arena_new<AstModule>(a);
    }
    // Nodes, lists and the module all come from this arena and are never freed singly, so no
    // pointer taken from a Tree may be used after it goes out of scope.
    ~Tree() { zirk_arena_destroy(a); }

    AstExpr *node(u32 kind) {
        AstExpr *e = zirk_arena_new<AstExpr>(a);
        e->kind = kind;
        e->loc = zirk_loc_in("t.zirk", 3, 7);
        return e;
    }
    AstExpr *i(i64 v) {
        AstExpr *e = node(EXPR_INT);
        e->int_value = v;
        return e;
    }
    // The source text is a fixed, non-empty "lit" whatever the value. A folded float is expected
    // to have no text, so a leftover length of 3 gives away a node that was merely reused.
    AstExpr *f(double v) {
        AstExpr *e = node(EXPR_FLOAT);
        e->float_value = v;
        e->text = "lit";
        e->text_len = 3;
        return e;
    }
    // The bytes are borrowed, not copied, so the argument must live as long as the tree; the tests
    // pass string literals. The length comes from strlen, so a string with an embedded NUL cannot
    // be built this way.
    AstExpr *s(const char *text) {
        AstExpr *e = node(EXPR_STRING);
        e->bytes = text;
        e->len = static_cast<u32>(strlen(text));
        return e;
    }
    AstExpr *b(bool v) {
        AstExpr *e = node(EXPR_BOOL);
        e->bool_value = v;
        return e;
    }
    AstExpr *id(const char *name) {
        AstExpr *e = node(EXPR_IDENT);
        e->name = name;
        e->name_len = static_cast<u32>(strlen(name));
        return e;
    }
    AstExpr *bin(u32 op, AstExpr *l, AstExpr *r) {
        AstExpr *e = node(EXPR_BINARY);
        e->op = op;
        e->lhs = l;
        e->rhs = r;
        return e;
    }
    AstExpr *un(u32 op, AstExpr *x) {
        AstExpr *e = node(EXPR_UNARY);
        e->op = op;
        e->operand = x;
        return e;
    }
    AstExpr *as(AstExpr *x, AstTypeRef *t) {
        AstExpr *e = node(EXPR_AS);
        e->expr = x;
        e->type = t;
        return e;
    }
    AstExpr *field(AstExpr *base, const char *name) {
        AstExpr *e = node(EXPR_FIELD);
        e->base = base;
        e->name = name;
        e->name_len = static_cast<u32>(strlen(name));
        return e;
    }
    // Copies the pointers into the arena, because the storage behind an initializer_list ends with
    // the calling expression while the node keeps using the array.
    AstExpr **list(std::initializer_list<AstExpr *> xs) {
        AstExpr **v = zirk_arena_array<AstExpr *>(a, xs.size());
        u32 n = 0;
        for (AstExpr *x : xs) v[n++] = x;
        return v;
    }
    // Callers alternate text and value parts, beginning and ending with text, so a value at either
    // edge has an empty string beside it. An empty list is allowed too and makes a node with no
    // parts.
    AstExpr *interp(std::initializer_list<AstExpr *> parts) {
        AstExpr *e = node(EXPR_INTERP);
        e->parts = list(parts);
        e->part_count = static_cast<u32>(parts.size());
        return e;
    }
    AstExpr *array(std::initializer_list<AstExpr *> elems) {
        AstExpr *e = node(EXPR_ARRAY_LIT);
        e->elems = list(elems);
        e->elem_count = static_cast<u32>(elems.size());
        return e;
    }
    // A null value is allowed and stands in the field as it is. The index counts up from the
    // field_count of the fresh node, so this relies on the arena handing out nodes with that count
    // at zero.
    AstExpr *struct_lit(std::initializer_list<std::pair<const char *, AstExpr *>> fields) {
        AstExpr *e = node(EXPR_STRUCT_LIT);
        e->name = "P";
        e->name_len = 1;
        e->fields = zirk_arena_array<AstLitField>(a, fields.size());
        for (auto &fv : fields) {
            AstLitField &lf = e->fields[e->field_count++];
            lf.name = fv.first;
            lf.name_len = static_cast<u32>(strlen(fv.first));
            lf.value = fv.second;
        }
        e->written_count = e->field_count;
        return e;
    }
    AstTypeRef *prim(u32 p) {
        AstTypeRef *t = zirk_arena_new<AstTypeRef>(a);
        t->kind = TREF_PRIMITIVE;
        t->prim = p;
        return t;
    }
    AstTypeRef *byte_slice() {
        AstTypeRef *t = zirk_arena_new<AstTypeRef>(a);
        t->kind = TREF_SLICE;
        t->is_const = 1;
        t->elem = prim(TOK_U8);
        return t;
    }
    AstTypeRef *named(const char *name) {
        AstTypeRef *t = zirk_arena_new<AstTypeRef>(a);
        t->kind = TREF_NAMED;
        t->name = name;
        t->name_len = static_cast<u32>(strlen(name));
        return t;
    }
    // Appends to the module's list, so declaration order is call order, which matters when a name
    // occurs twice. Calls inside a braced table run from top to bottom, as the language guarantees
    // for braced lists, so rows are declared in the order they are written. Type and value may
    // both be null.
    AstConst *konst(const char *name, AstTypeRef *type, AstExpr *value) {
        AstConst *c = zirk_arena_new<AstConst>(a);
        c->name = name;
        c->name_len = static_cast<u32>(strlen(name));
        c->type = type;
        c->value = value;
        if (tail)
            tail->next = c;
        else
            m->consts = c;
        tail = c;
        return c;
    }
    // A left-deep chain `leaf op leaf op ...` of n operators.
    AstExpr *chain(u32 op, u32 n, AstExpr *(Tree::*leaf)(i64), i64 v) {
        // A fresh leaf is made for each position, so n operators give n + 1 leaves: with n = 64
        // and v = 1 the sum is 65. The tree is n binary nodes deep on its left side.
        AstExpr *e = (this->*leaf)(v);
        for (u32 k = 0; k < n; k++) e = bin(op, e, (this->*leaf)(v));
        return e;
    }
};

// Goes by the stored length, so it does not depend on a terminating NUL.
std::string text_of(const AstExpr *e) { return std::string(e->bytes, e->len); }

const i64 k_min = std::numeric_limits<i64>::min();
const i64 k_max = std::numeric_limits<i64>::max();

// Arithmetic wraps in 64 bits: k_max * 2 is 2^64 - 2, which reads as -2. Operations without a
// usable result are refused instead: division by zero, k_min divided by -1 (built here as -k_max -
// 1), the remainder of that same pair, shift counts outside 0 to 63, and a right shift of a
// negative number.
TEST(ConstIntValue, IntegerArithmetic) {
    Tree t;
    // The value column counts only where folds is true; refused rows carry a 0 that is never
    // compared.
    struct Case {
        AstExpr *e;
        bool folds;
        i64 value;
    } cases[] = {
        {t.bin(TOK_PLUS, t.i(k_max), t.i(1)), true, k_min},  // wraps
        {t.bin(TOK_MINUS, t.i(k_min), t.i(1)), true, k_max},
        {t.bin(TOK_STAR, t.i(k_max), t.i(2)), true, -2},
        {t.bin(TOK_SLASH, t.i(5), t.i(0)), false, 0},
        {t.bin(TOK_PERCENT, t.i(5), t.i(0)), false, 0},
        {t.bin(TOK_SLASH, t.bin(TOK_MINUS, t.un(TOK_MINUS, t.i(k_max)), t.i(1)), t.i(-1)), false, 0},
        {t.bin(TOK_PERCENT, t.i(k_min), t.i(-1)), false, 0},
        {t.bin(TOK_SLASH, t.i(-7), t.i(2)), true, -3},  // toward zero
        {t.bin(TOK_PERCENT, t.i(-7), t.i(2)), true, -1},  // the dividend's sign
        {t.bin(TOK_PERCENT, t.i(7), t.i(-2)), true, 1},
        {t.bin(TOK_SHL, t.i(1), t.i(64)), false, 0},
        {t.bin(TOK_SHL, t.i(1), t.i(-1)), false, 0},
        {t.bin(TOK_SHL, t.i(1), t.i(63)), true, k_min},
        {t.bin(TOK_SHL, t.i(3), t.i(63)), true, k_min},  // bits shifted out are dropped
        {t.bin(TOK_SHR, t.i(-8), t.i(1)), false, 0},
        {t.bin(TOK_SHR, t.i(8), t.i(1)), true, 4},
        {t.bin(TOK_SHR, t.i(8), t.i(64)), false, 0},
        {t.bin(TOK_AMP, t.i(12), t.i(10)), true, 8},
        {t.bin(TOK_PIPE, t.i(12), t.i(10)), true, 14},
        {t.bin(TOK_CARET, t.i(12), t.i(10)), true, 6},
        {t.un(TOK_MINUS, t.i(k_min)), true, k_min},
        {t.un(TOK_TILDE, t.i(0)), true, -1},
        {t.un(TOK_BANG, t.i(0)), false, 0},
        {t.un(TOK_QUESTION, t.i(1)), false, 0},
        {t.bin(TOK_AND_AND, t.i(1), t.i(1)), false, 0},
        {t.bin(TOK_PLUS, t.i(1), t.f(1.5)), false, 0},  // mixed kinds
        {t.bin(TOK_PLUS, t.i(1), nullptr), false, 0},
        {t.bin(TOK_DOTDOT, t.i(1), t.i(2)), false, 0},
        {t.field(t.s("abc"), "len"), true, 3},
        {t.field(t.bin(TOK_PLUS, t.s("a"), t.s("b")), "len"), false, 0},  // no arena here
        {t.field(t.i(1), "len"), false, 0},
        {t.field(t.s("abc"), "size"), false, 0},
        {t.f(1.5), false, 0},
        {t.b(true), false, 0},
        {t.bin(TOK_LT, t.i(1), t.i(2)), false, 0},  // a bool
        {t.node(EXPR_NULL), false, 0},
        {t.node(EXPR_COLOR), false, 0},
        {nullptr, false, 0},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so finding it afterwards proves that a refused call did not write
        // to the out parameter.
        i64 v = 12345;
        int r = zirk_const_int_value(t.m, c.e, &v);
        // The row number is the distance from the start of the table, which works because the loop
        // binds c by reference; a copy would have an unrelated address.
        size_t at = static_cast<size_t>(&c - cases);
        EXPECT_EQ(r, c.folds ? 1 : 0) << "case " << at;
        EXPECT_EQ(v, c.folds ? c.value : 12345) << "case " << at;  // untouched on failure
    }
    i64 v = 1;
    // Without a module even a plain literal is refused, and v keeps its 1.
    EXPECT_EQ(zirk_const_int_value(nullptr, t.i(5), &v), 0);
    EXPECT_EQ(v, 1);
}

// A cast keeps the low bits of the target width and reads them with the target's sign: 300 as u8
// is 300 - 256 = 44, 65541 as u16 is 5, and 255 as i8 is -1. Only integer operands and integer
// primitive targets fold; a float or bool operand, a named type or a missing type is refused.
TEST(ConstIntValue, Casts) {
    Tree t;
    // The value is a unary minus over 1, not a literal, so the row that casts M has to look up the
    // name and evaluate its expression first.
    t.konst("M", nullptr, t.un(TOK_MINUS, t.i(1)));
    struct Case {
        AstExpr *e;
        bool folds;
        i64 value;
    } cases[] = {
        {t.as(t.i(300), t.prim(TOK_U8)), true, 44},
        {t.as(t.i(-1), t.prim(TOK_U8)), true, 255},
        {t.as(t.i(255), t.prim(TOK_I8)), true, -1},
        {t.as(t.i(65541), t.prim(TOK_U16)), true, 5},
        {t.as(t.i(40000), t.prim(TOK_I16)), true, 40000 - 65536},
        {t.as(t.i(-1), t.prim(TOK_U32)), true, 4294967295},
        {t.as(t.i(2147483648), t.prim(TOK_I32)), true, -2147483648},
        {t.as(t.id("M"), t.prim(TOK_U64)), true, -1},  // the same 64 bits
        {t.as(t.i(7), t.prim(TOK_I64)), true, 7},
        {t.as(t.f(1.5), t.prim(TOK_I32)), false, 0},
        {t.as(t.b(true), t.prim(TOK_I64)), false, 0},
        {t.as(t.i(1), t.prim(TOK_F32)), false, 0},
        {t.as(t.i(1), t.prim(TOK_BOOL)), false, 0},
        {t.as(t.i(1), t.named("Id")), false, 0},
        {t.as(t.i(1), nullptr), false, 0},
    };
    for (const Case &c : cases) {
        i64 v = 0;
        EXPECT_EQ(zirk_const_int_value(t.m, c.e, &v), c.folds ? 1 : 0) << (&c - cases);
        if (c.folds) {
            EXPECT_EQ(v, c.value) << (&c - cases);
        }
    }
}

// A constant's declared type limits its value: 300 under u8 and -1 under u64 are refused, although
// an explicit cast of the same numbers would fold. A named type such as Color is refused as well.
// The two chain rows pin the depth limit from both sides: 64 nested operators still fold, 65 do
// not.
TEST(ConstIntValue, NamedConstantsAndDepth) {
    Tree t;
    t.konst("A", nullptr, t.i(4));
    t.konst("A", nullptr, t.i(99));  // the first of a name wins
    // The row with m.N as a field access on m finds this constant by its dotted name and gives 7 *
    // 2 = 14.
    t.konst("m.N", nullptr, t.i(7));  // an import stub's name
    t.konst("P", nullptr, t.id("Q"));
    // P and Q refer to each other, so evaluation has no natural end here and must be cut off.
    t.konst("Q", nullptr, t.id("P"));
    t.konst("U8", t.prim(TOK_U8), t.i(300));  // does not fit its type
    t.konst("NEG", t.prim(TOK_U64), t.i(-1));
    t.konst("EMPTY", nullptr, nullptr);
    t.konst("E", t.named("Color"), t.i(1));
    struct Case {
        AstExpr *e;
        bool folds;
        i64 value;
    } cases[] = {
        {t.bin(TOK_STAR, t.id("A"), t.i(2)), true, 8},
        {t.bin(TOK_STAR, t.field(t.id("m"), "N"), t.i(2)), true, 14},
        {t.id("P"), false, 0},  // a cycle ends at the depth limit
        {t.id("U8"), false, 0},
        {t.id("NEG"), false, 0},
        {t.id("EMPTY"), false, 0},
        {t.id("E"), false, 0},
        {t.id("missing"), false, 0},
        {t.chain(TOK_PLUS, 64, &Tree::i, 1), true, 65},
        {t.chain(TOK_PLUS, 65, &Tree::i, 1), false, 0},
    };
    for (const Case &c : cases) {
        i64 v = 0;
        EXPECT_EQ(zirk_const_int_value(t.m, c.e, &v), c.folds ? 1 : 0) << (&c - cases);
        if (c.folds) {
            EXPECT_EQ(v, c.value) << (&c - cases);
        }
    }
}

// KEPT means the constant still points at the very same node after folding. The others name the
// kind of literal that must have replaced it; STR has no case of its own in check_consts and is
// handled by the default branch.
enum Expect { KEPT, INT, FLOAT, BOOL, STR };

// Rows fill this by position, so the order of the fields is part of the table format: a FLOAT row
// writes a 0 for i before its number, and a STR row writes 0, 0 before its text. BOOL rows use i,
// with 1 for true.
struct ConstCase {
    AstConst *c;
    Expect expect;
    i64 i = 0;
    double f = 0;
    const char *s = nullptr;
};

// Folds the module once and then compares every row, so rows may refer to one another and the
// result must not depend on which is declared first. The constants must already be in t.m.
void check_consts(Tree &t, const std::vector<ConstCase> &cases) {
    std::vector<AstExpr *> before;
    // The pointers have to be saved before folding, since folding replaces value and the old node
    // could not be reached through the constant afterwards.
    for (const ConstCase &cc : cases) before.push_back(cc.c->value);
    zirk_fold_consts(t.a, t.m);
    for (size_t k = 0; k < cases.size(); k++) {
        const ConstCase &cc = cases[k];
        const AstExpr *v = cc.c->value;
        SCOPED_TRACE(std::string(cc.c->name, cc.c->name_len));
        if (cc.expect == KEPT) {
            EXPECT_EQ(v, before[k]);
            continue;
        }
        // A failed ASSERT leaves this helper only: the remaining rows go unchecked, but the
        // calling test carries on.
        ASSERT_NE(v, before[k]);  // a new node; the old one stays as it was
        EXPECT_EQ(v->loc.line, before[k]->loc.line);
        EXPECT_EQ(v->loc.col, before[k]->loc.col);
        switch (cc.expect) {
        case INT:
            ASSERT_EQ(v->kind, EXPR_INT);
            EXPECT_EQ(v->int_value, cc.i);
            break;
        case FLOAT:
            ASSERT_EQ(v->kind, EXPR_FLOAT);
            // This is an exact comparison, which a NaN can never pass, so a constant that folds to
            // NaN needs its own check outside the table.
            EXPECT_EQ(v->float_value, cc.f);
            EXPECT_EQ(v->text_len, 0u);
            break;
        case BOOL:
            ASSERT_EQ(v->kind, EXPR_BOOL);
            EXPECT_EQ(v->bool_value, cc.i);
            break;
        default:
            ASSERT_EQ(v->kind, EXPR_STRING);
            EXPECT_EQ(text_of(v), cc.s);
            break;
        }
    }
}

// Many rows come in pairs that differ in one thing. Y + 1 is kept in an untyped constant because Y
// is u8, yet under i64 it folds to 256; a narrowing cast likewise folds to 44 only when the
// constant declares i64. For i8, -128 fits and -129 does not. QN is declared before the m.N it
// uses and still folds. A result that does not suit the declared type, such as a bool under i64,
// is kept.
TEST(FoldConsts, IntegersAndSizedTypes) {
    Tree t;
    AstExpr *lit255 = t.i(255);
    std::vector<ConstCase> cases = {
        {t.konst("A", nullptr, t.bin(TOK_PLUS, t.i(k_max), t.i(1))), INT, k_min},
        {t.konst("DIV0", nullptr, t.bin(TOK_SLASH, t.i(5), t.i(0))), KEPT},
        {t.konst("X", t.prim(TOK_U8), t.i(300)), KEPT},
        {t.konst("X2", t.prim(TOK_U8), t.bin(TOK_PLUS, t.i(299), t.i(1))), KEPT},
        {t.konst("Y", t.prim(TOK_U8), lit255), KEPT},  // already a literal
        {t.konst("Y2", t.prim(TOK_U8), t.bin(TOK_PLUS, t.i(250), t.i(5))), INT, 255},
        {t.konst("Z", nullptr, t.bin(TOK_PLUS, t.id("Y"), t.i(1))), KEPT},  // a sized constant
        {t.konst("LT", nullptr, t.bin(TOK_LT, t.id("Y"), t.i(3))), KEPT},
        {t.konst("LT2", nullptr, t.bin(TOK_LT, t.i(2), t.i(3))), BOOL, 1},
        {t.konst("I8", t.prim(TOK_I8), t.un(TOK_MINUS, t.i(128))), INT, -128},
        {t.konst("I8B", t.prim(TOK_I8), t.un(TOK_MINUS, t.i(129))), KEPT},
        {t.konst("I64", t.prim(TOK_I64), t.bin(TOK_PLUS, t.id("Y"), t.i(1))), INT, 256},
        {t.konst("U64", t.prim(TOK_U64), t.un(TOK_MINUS, t.i(1))), KEPT},
        {t.konst("U64B", t.prim(TOK_U64), t.bin(TOK_PLUS, t.i(1), t.i(1))), INT, 2},
        {t.konst("CAST", nullptr, t.as(t.i(300), t.prim(TOK_U8))), KEPT},  // narrow
        {t.konst("CASTI", t.prim(TOK_I64), t.as(t.i(300), t.prim(TOK_U8))), INT, 44},
        {t.konst("NAMED", t.named("Id"), t.bin(TOK_PLUS, t.i(1), t.i(1))), KEPT},
        {t.konst("ASF", t.prim(TOK_F64), t.bin(TOK_PLUS, t.i(1), t.i(1))), KEPT},
        {t.konst("QN", nullptr, t.bin(TOK_STAR, t.field(t.id("m"), "N"), t.i(2))), INT, 14},
        {t.konst("m.N", nullptr, t.i(7)), KEPT},
        {t.konst("P", nullptr, t.id("Q")), KEPT},
        {t.konst("Q", nullptr, t.id("P")), KEPT},
        {t.konst("B", nullptr, t.bin(TOK_OR_OR, t.b(false), t.un(TOK_BANG, t.b(false)))), BOOL, 1},
        {t.konst("BT", t.prim(TOK_BOOL), t.bin(TOK_EQ, t.b(true), t.b(false))), BOOL, 0},
        {t.konst("BI", t.prim(TOK_I64), t.un(TOK_BANG, t.b(true))), KEPT},
        {t.konst("MIX", nullptr, t.bin(TOK_PLUS, t.s("a"), t.i(1))), KEPT},
        {t.konst("NONE", nullptr, nullptr), KEPT},
    };
    check_consts(t, cases);
    // Pointer identity alone would miss an edit made inside the node, so the literal's content is
    // checked as well.
    EXPECT_EQ(lit255->int_value, 255);
}

// The D and E rows show that signedness follows the value through a cast: -1 taken as u64 and then
// as f64 is 2^64, while -1 taken straight to f64 is -1.0. Width is tracked too: anything involving
// the f32 constant F is kept unless the result is declared f64, and the untyped F2 does not fold
// into an f32. The remainder takes the dividend's sign, so -7.5 % 2 is -1.5.
TEST(FoldConsts, Floats) {
    Tree t;
    AstExpr *f15 = t.f(1.5);
    // Zero divided by zero gives NaN. It is declared outside the table because equality cannot
    // verify it, but rows still use it by name to check that NaN differs from itself and compares
    // false under == and <=.
    AstExpr *nan_before = t.bin(TOK_SLASH, t.f(0), t.f(0));
    AstConst *nan_const = t.konst("NAN", nullptr, nan_before);
    std::vector<ConstCase> cases = {
        {t.konst("F", t.prim(TOK_F32), f15), KEPT},
        {t.konst("G", t.prim(TOK_F32), t.un(TOK_MINUS, t.f(1.5))), FLOAT, 0, -1.5},
        {t.konst("F2", nullptr, t.f(2.5)), KEPT},
        {t.konst("H", t.prim(TOK_F32), t.un(TOK_MINUS, t.id("F2"))), KEPT},  // wide_float
        {t.konst("K", t.prim(TOK_F64), t.un(TOK_MINUS, t.id("F2"))), FLOAT, 0, -2.5},
        {t.konst("KN", nullptr, t.un(TOK_MINUS, t.id("F2"))), FLOAT, 0, -2.5},
        {t.konst("FF", nullptr, t.bin(TOK_STAR, t.id("F"), t.f(2))), KEPT},  // an f32 entered
        {t.konst("FF64", t.prim(TOK_F64), t.bin(TOK_STAR, t.id("F"), t.f(2))), FLOAT, 0, 3.0},
        {t.konst("M", nullptr, t.un(TOK_MINUS, t.i(1))), INT, -1},
        {t.konst("D", t.prim(TOK_F64), t.as(t.as(t.id("M"), t.prim(TOK_U64)), t.prim(TOK_F64))),
         FLOAT, 0, 18446744073709551616.0},
        {t.konst("E", t.prim(TOK_F64), t.as(t.id("M"), t.prim(TOK_F64))), FLOAT, 0, -1.0},
        {t.konst("D2", nullptr, t.as(t.as(t.id("M"), t.prim(TOK_U64)), t.prim(TOK_F64))), KEPT},
        {t.konst("MU", t.prim(TOK_U64), t.bin(TOK_PLUS, t.i(k_max), t.i(0))), INT, k_max},
        {t.konst("DU", t.prim(TOK_F64), t.as(t.id("MU"), t.prim(TOK_F64))), FLOAT, 0,
         9223372036854775807.0},
        {t.konst("INF", nullptr, t.bin(TOK_SLASH, t.f(1), t.f(0))), FLOAT, 0, HUGE_VAL},
        {t.konst("REM", nullptr, t.bin(TOK_PERCENT, t.f(7.5), t.f(2))), FLOAT, 0, 1.5},
        {t.konst("REMN", nullptr, t.bin(TOK_PERCENT, t.un(TOK_MINUS, t.f(7.5)), t.f(2))), FLOAT, 0,
         -1.5},
        {t.konst("NE", nullptr, t.bin(TOK_NE, t.id("NAN"), t.id("NAN"))), BOOL, 1},
        {t.konst("EQ", nullptr, t.bin(TOK_EQ, t.id("NAN"), t.id("NAN"))), BOOL, 0},
        {t.konst("LE", nullptr, t.bin(TOK_LE, t.id("NAN"), t.f(1))), BOOL, 0},
        {t.konst("GT", nullptr, t.bin(TOK_GT, t.f(2), t.f(1))), BOOL, 1},
        {t.konst("FAND", nullptr, t.bin(TOK_AMP, t.f(2), t.f(1))), KEPT},
        {t.konst("FNOT", nullptr, t.un(TOK_TILDE, t.f(2))), KEPT},
        {t.konst("FI", t.prim(TOK_I64), t.f(2)), KEPT},
    };
    check_consts(t, cases);
    // The value is read again here because folding has replaced the node that nan_before points
    // to.
    const AstExpr *nan = nan_const->value;
    ASSERT_NE(nan, nan_before);
    ASSERT_EQ(nan->kind, EXPR_FLOAT);
    EXPECT_TRUE(std::isnan(nan->float_value));
    EXPECT_EQ(f15->float_value, 1.5);
}

// Integers, bools and constant strings can be joined into text, but an interpolation with a float
// in it is kept, and so is a comparison of two strings. Adding two byte-slice constants is kept
// too, while a byte slice plus a string literal folds. The length of a concatenation folds to 2
// here, where an arena is available, though zirk_const_int_value refuses the same shape.
TEST(FoldConsts, Strings) {
    Tree t;
    AstExpr *interp_float = t.interp({t.s("x="), t.f(1.5), t.s("")});
    std::vector<ConstCase> cases = {
        {t.konst("S", nullptr, t.bin(TOK_PLUS, t.s("ab"), t.s("cd"))), STR, 0, 0, "abcd"},
        {t.konst("I", nullptr,
                 t.interp({t.s("n="), t.i(3), t.s(" ok="), t.b(true), t.s(" no="), t.b(false),
                           t.s("")})),
         STR, 0, 0, "n=3 ok=true no=false"},
        {t.konst("IMIN", t.prim(TOK_STRING), t.interp({t.s(""), t.i(k_min), t.s("")})), STR, 0, 0,
         "-9223372036854775808"},
        {t.konst("INEST", nullptr, t.interp({t.s("<"), t.id("S"), t.s(">")})), STR, 0, 0,
         "<abcd>"},
        {t.konst("IF", nullptr, interp_float), KEPT},
        {t.konst("IE", nullptr, t.interp({})), STR, 0, 0, ""},
        {t.konst("LEN", nullptr, t.field(t.bin(TOK_PLUS, t.s("a"), t.s("b")), "len")), INT, 2},
        {t.konst("SC", nullptr, t.bin(TOK_EQ, t.s("a"), t.s("a"))), KEPT},
        {t.konst("BS", t.byte_slice(), t.bin(TOK_PLUS, t.s("a"), t.s("b"))), STR, 0, 0, "ab"},
        {t.konst("TT", nullptr, t.bin(TOK_PLUS, t.id("BS"), t.id("BS"))), KEPT},
        {t.konst("T2", nullptr, t.bin(TOK_PLUS, t.id("BS"), t.s("c"))), STR, 0, 0, "abc"},
        {t.konst("T3", nullptr, t.interp({t.s(""), t.id("BS"), t.s("")})), STR, 0, 0, "ab"},
        {t.konst("T4", t.prim(TOK_STRING), t.un(TOK_MINUS, t.un(TOK_MINUS, t.i(1)))), KEPT},
        {t.konst("T5", nullptr, t.field(t.id("BS"), "len")), INT, 2},
        {t.konst("T6", t.prim(TOK_STRING), t.bin(TOK_PLUS, t.s("x"), t.s("y"))), STR, 0, 0,
         "xy"},
        {t.konst("T7", t.byte_slice(), t.interp({t.s("q"), t.i(1), t.s("")})), STR, 0, 0, "q1"},
    };
    check_consts(t, cases);
    // The replacement strings the folder builds end in a NUL byte.
    EXPECT_EQ(t.m->consts->value->bytes[4], '\0');
    // A constant declared as a byte slice keeps its slice-ness for a plain
    // reference: neither an untyped constant nor a string constant takes it.
    AstConst *bs_ref = t.konst("R1", nullptr, t.id("BS"));
    AstConst *bs_str = t.konst("R2", t.prim(TOK_STRING), t.id("BS"));
    AstExpr *r1 = bs_ref->value, *r2 = bs_str->value;
    // This is a second pass over the same module, after BS has itself been folded to the literal
    // "ab". R1 and R2 must stay references even so.
    zirk_fold_consts(t.a, t.m);
    EXPECT_EQ(bs_ref->value, r1);
    EXPECT_EQ(bs_str->value, r2);
}

// Aggregates are copied only where a string inside them folds. The copy gets its own field or
// element array, shares the entries that did not change, and leaves the original tree intact at
// every level.
TEST(FoldConsts, AggregatesGetNewNodes) {
    Tree t;
    AstExpr *ab = t.bin(TOK_PLUS, t.s("a"), t.s("b"));
    AstExpr *sum = t.bin(TOK_PLUS, t.i(1), t.i(2));
    // The three fields cover a string that folds, a number that is left alone and a field with no
    // value, which the copy must carry over as null.
    AstExpr *lit = t.struct_lit({{"s", ab}, {"n", sum}, {"v", nullptr}});
    AstConst *cs = t.konst("SL", t.named("P"), lit);

    AstExpr *inner = t.struct_lit({{"s", t.interp({t.s("x"), t.i(1), t.s("")})}});
    AstExpr *arr = t.array({t.s("plain"), inner, t.bin(TOK_PLUS, t.s("c"), t.s("d"))});
    AstConst *ca = t.konst("AL", nullptr, arr);

    // Its only foldable-looking element is an integer sum, and those are left alone inside
    // aggregates, so there is no reason to copy the array.
    AstExpr *untouched = t.array({t.i(1), t.bin(TOK_PLUS, t.i(1), t.i(1))});
    AstConst *cu = t.konst("AU", nullptr, untouched);

    zirk_fold_consts(t.a, t.m);

    AstExpr *nl = cs->value;
    ASSERT_NE(nl, lit);
    ASSERT_EQ(nl->kind, EXPR_STRUCT_LIT);
    // A new node that shared the old field array would write the folded string into the parser's
    // literal too.
    ASSERT_NE(nl->fields, lit->fields);
    EXPECT_EQ(nl->field_count, 3u);
    EXPECT_EQ(nl->written_count, 3u);
    ASSERT_EQ(nl->fields[0].value->kind, EXPR_STRING);
    EXPECT_EQ(text_of(nl->fields[0].value), "ab");
    EXPECT_EQ(nl->fields[1].value, sum);  // numbers inside aggregates are not folded
    EXPECT_EQ(nl->fields[2].value, nullptr);
    EXPECT_EQ(lit->fields[0].value, ab);  // the parser's node is unchanged
    EXPECT_EQ(ab->kind, EXPR_BINARY);

    AstExpr *na = ca->value;
    ASSERT_NE(na, arr);
    ASSERT_EQ(na->elem_count, 3u);
    // An element that did not change is the same node in both arrays, so copies are not
    // independent of the originals all the way down.
    EXPECT_EQ(na->elems[0], arr->elems[0]);
    ASSERT_NE(na->elems[1], inner);  // nested aggregate copied too
    EXPECT_EQ(text_of(na->elems[1]->fields[0].value), "x1");
    EXPECT_EQ(text_of(na->elems[2]), "cd");
    EXPECT_EQ(inner->fields[0].value->kind, EXPR_INTERP);
    EXPECT_EQ(arr->elems[2]->kind, EXPR_BINARY);

    EXPECT_EQ(cu->value, untouched);  // nothing changed, no copy
}

// Missing inputs turn the pass into a no-op. The array constant is there because copying an
// aggregate needs the arena as well, not just making a single literal.
TEST(FoldConsts, NullArenaAndModule) {
    zirk_fold_consts(nullptr, nullptr);
    Tree t;
    AstExpr *v = t.bin(TOK_PLUS, t.i(1), t.i(2));
    AstConst *c = t.konst("A", nullptr, v);
    AstExpr *sv = t.array({t.bin(TOK_PLUS, t.s("a"), t.s("b"))});
    AstConst *s = t.konst("S", nullptr, sv);
    zirk_fold_consts(nullptr, t.m);  // no arena: no node can be made
    EXPECT_EQ(c->value, v);
    EXPECT_EQ(s->value, sv);
}

// The call returns a new string node and leaves its argument alone, or returns null when it has
// nothing to fold. A plain string or a bare name is also answered with null, so null does not mean
// that the expression is not a constant string.
TEST(ConstFoldString, ResultsAndRefusals) {
    Tree t;
    t.konst("NAME", t.prim(TOK_STRING), t.s("zirk"));
    AstExpr *cat = t.bin(TOK_PLUS, t.s("hello "), t.id("NAME"));
    AstExpr *r = zirk_const_fold_string(t.a, t.m, cat);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r, cat);
    EXPECT_EQ(r->kind, EXPR_STRING);
    EXPECT_EQ(text_of(r), "hello zirk");
    EXPECT_EQ(r->loc.line, 3u);
    EXPECT_EQ(cat->kind, EXPR_BINARY);

    r = zirk_const_fold_string(t.a, t.m, t.interp({t.s("v"), t.i(2), t.s("")}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_of(r), "v2");
    r = zirk_const_fold_string(t.a, t.m, t.interp({}));
    ASSERT_NE(r, nullptr);
    // An interpolation with no parts succeeds with a node of length 0, which a caller must tell
    // apart from the null of a refusal.
    EXPECT_EQ(r->len, 0u);

    AstExpr *refused[] = {
        nullptr,
        t.s("plain"),                                // neither an interpolation nor `+`
        t.id("NAME"),
        t.bin(TOK_MINUS, t.s("a"), t.s("b")),
        t.bin(TOK_PLUS, t.i(1), t.i(2)),             // not a string
        t.bin(TOK_PLUS, t.s("a"), t.id("local")),    // names no constant
        t.interp({t.s("x"), t.f(1.0), t.s("")}),
    };
    for (AstExpr *e : refused) EXPECT_EQ(zirk_const_fold_string(t.a, t.m, e), nullptr);
    EXPECT_EQ(zirk_const_fold_string(t.a, nullptr, cat), nullptr);
    EXPECT_EQ(zirk_const_fold_string(nullptr, t.m, cat), nullptr);  // no arena
}

// The rewrite happens in the node itself, so parents that point to it see the literal without
// being updated. At least one side must be a float: 2 * 1.5 folds but 2 * 3 does not. An integer
// may sit under one minus sign but not two, while a float may sit under several. Division by
// integer 0 is carried out in floating point and gives infinity; % and comparisons are refused.
TEST(FoldFloatLiteral, RewritesInPlace) {
    Tree t;
    struct Case {
        AstExpr *e;
        bool result;
        bool rewritten;  // now an EXPR_FLOAT
        double value;
    } cases[] = {
        {t.bin(TOK_STAR, t.i(2), t.f(1.5)), true, true, 3.0},
        {t.bin(TOK_STAR, t.f(1.5), t.un(TOK_MINUS, t.i(2))), true, true, -3.0},
        {t.bin(TOK_MINUS, t.un(TOK_MINUS, t.i(2)), t.f(0.5)), true, true, -2.5},
        {t.bin(TOK_PLUS, t.un(TOK_MINUS, t.un(TOK_MINUS, t.f(1.5))), t.i(1)), true, true, 2.5},
        {t.bin(TOK_SLASH, t.f(1), t.i(0)), true, true, HUGE_VAL},
        {t.bin(TOK_STAR, t.bin(TOK_PLUS, t.f(1), t.f(2)), t.bin(TOK_MINUS, t.f(3), t.i(1))), true,
         true, 6.0},
        {t.bin(TOK_STAR, t.i(2), t.i(3)), false, false, 0},
        {t.bin(TOK_STAR, t.un(TOK_MINUS, t.un(TOK_MINUS, t.i(2))), t.f(1.5)), false, false, 0},
        {t.bin(TOK_PLUS, t.id("x"), t.f(1.5)), false, false, 0},
        {t.bin(TOK_PERCENT, t.f(1.5), t.f(1)), false, false, 0},
        {t.bin(TOK_LT, t.f(1.5), t.f(2)), false, false, 0},
        {t.f(1.5), true, true, 1.5},
        {t.i(1), false, false, 0},
        {t.s("x"), false, false, 0},
    };
    for (const Case &c : cases) {
        size_t at = static_cast<size_t>(&c - cases);
        // Saved first because a successful fold overwrites the kind, and the checks below need to
        // know whether the node began as a binary one.
        u32 kind_before = c.e->kind;
        EXPECT_EQ(zirk_fold_float_literal(c.e), c.result) << at;
        if (!c.rewritten) {
            EXPECT_EQ(c.e->kind, kind_before) << at;
            continue;
        }
        ASSERT_EQ(c.e->kind, EXPR_FLOAT) << at;
        EXPECT_EQ(c.e->float_value, c.value) << at;
        EXPECT_EQ(c.e->loc.line, 3u) << at;
        // A literal that was already a float keeps its source text, so the empty text is demanded
        // only of nodes that were rewritten.
        if (kind_before == EXPR_BINARY) {
            EXPECT_EQ(c.e->text, nullptr) << at;
            EXPECT_EQ(c.e->text_len, 0u) << at;
            // Nothing of the binary node is left in the literal's payload.
            EXPECT_EQ(zirk_ast_expr_stray_field(c.e), nullptr) << at;
        }
    }
    EXPECT_FALSE(zirk_fold_float_literal(nullptr));

    // -(1.0 + 2.0): the unary node stays, its operand becomes 3.0.
    AstExpr *sum = t.bin(TOK_PLUS, t.f(1), t.f(2));
    AstExpr *neg = t.un(TOK_MINUS, sum);
    EXPECT_TRUE(zirk_fold_float_literal(neg));
    EXPECT_EQ(neg->kind, EXPR_UNARY);
    // True here means that the expression now amounts to a float literal, not that the top node
    // became one: the minus still points to the same operand, which is now a literal.
    EXPECT_EQ(neg->operand, sum);
    EXPECT_EQ(sum->kind, EXPR_FLOAT);
    EXPECT_EQ(sum->float_value, 3.0);
    EXPECT_FALSE(zirk_fold_float_literal(t.un(TOK_MINUS, t.i(1))));
    EXPECT_FALSE(zirk_fold_float_literal(t.un(TOK_BANG, t.f(1))));

    // The left side folds first even when the whole does not.
    AstExpr *left = t.bin(TOK_PLUS, t.f(1), t.f(1));
    AstExpr *whole = t.bin(TOK_PLUS, left, t.id("x"));
    EXPECT_FALSE(zirk_fold_float_literal(whole));
    // A false result therefore does not mean that the tree is unchanged; operands may already have
    // been rewritten.
    EXPECT_EQ(left->kind, EXPR_FLOAT);
    EXPECT_EQ(whole->kind, EXPR_BINARY);
}

// The node alone: operands that are not literals yet are left as they are,
// so a builder folding each node as it makes it walks no subtree again.
TEST(FoldFloatLiteral, NodeAloneTakesItsOperandsAsTheyStand) {
    Tree t;
    AstExpr *l = t.bin(TOK_PLUS, t.f(1), t.f(2)), *r = t.bin(TOK_MINUS, t.f(3), t.i(1));
    AstExpr *e = t.bin(TOK_STAR, l, r);
    // Both operands would fold by themselves, but this call does not descend into them, so it
    // refuses and leaves all three nodes binary.
    EXPECT_FALSE(zirk_fold_float_node(e));
    EXPECT_EQ(e->kind, EXPR_BINARY);
    EXPECT_EQ(l->kind, EXPR_BINARY);
    EXPECT_EQ(r->kind, EXPR_BINARY);
    // Operands first, as the parser reads them: then the node folds.
    EXPECT_TRUE(zirk_fold_float_node(l));
    EXPECT_TRUE(zirk_fold_float_node(r));
    // By now the operands are 1 + 2 = 3.0 and 3 - 1 = 2.0, so the same call that failed above
    // gives 6.0.
    EXPECT_TRUE(zirk_fold_float_node(e));
    ASSERT_EQ(e->kind, EXPR_FLOAT);
    EXPECT_EQ(e->float_value, 6.0);
    // A minus over a literal counts as one, as in the whole-tree fold.
    AstExpr *n = t.bin(TOK_PLUS, t.un(TOK_MINUS, t.f(1.5)), t.i(1));
    EXPECT_TRUE(zirk_fold_float_node(n));
    // The value is -1.5 + 1 = -0.5. The minus did not have to be folded into a literal of its own
    // first.
    EXPECT_EQ(n->float_value, -0.5);
    EXPECT_FALSE(zirk_fold_float_node(t.bin(TOK_PLUS, t.id("x"), t.f(1))));
    EXPECT_FALSE(zirk_fold_float_node(nullptr));
}

TEST(FoldFloatLiteral, DeepTreesStayBounded) {
    Tree t;
    AstExpr *one = t.f(1);  // leaves are only read, so one node serves them all
    // Folded node by node as the parser builds a long sum: each new node's
    // left operand is already a literal.
    AstExpr *e = t.f(1);
    for (int k = 1; k < 10000; k++) {
        e = t.bin(TOK_PLUS, e, one);
        // Stops at the first failure, because every later step relies on its left operand having
        // become a literal. The 9999 additions to the initial 1 give 10000, which a double holds
        // exactly.
        ASSERT_TRUE(zirk_fold_float_literal(e));
    }
    EXPECT_EQ(e->float_value, 10000.0);

    // A long chain that never folds costs neither unbounded stack nor time,
    // here nor in the other recursive folders.
    AstExpr *chain = t.id("x");
    for (int k = 0; k < 100000; k++) {
        chain = t.bin(TOK_PLUS, chain, one);
        // The chain is folded again after each added node. If every call walked all of it, the
        // loop would visit about 100000 * 100000 / 2, or 5 billion, nodes, so the work per call
        // has to be bounded.
        EXPECT_FALSE(zirk_fold_float_literal(chain));
    }
    i64 v = 0;
    EXPECT_EQ(zirk_const_int_value(t.m, chain, &v), 0);
    AstConst *c = t.konst("C", nullptr, chain);
    // Wrapping the chain in an array sends it through the aggregate path as well, which has its
    // own descent to keep bounded.
    AstConst *s = t.konst("S", nullptr, t.array({chain}));
    AstExpr *sv = s->value;
    zirk_fold_consts(t.a, t.m);
    EXPECT_EQ(c->value, chain);
    EXPECT_EQ(s->value, sv);

    // A long run of minus signs over a literal.
    AstExpr *m = t.f(2.5);
    // The number of signs is even, so they cancel out to 2.5 and the product below is 5.0. Unlike
    // the chain of sums, a run this long still has to fold.
    for (int k = 0; k < 100000; k++) m = t.un(TOK_MINUS, m);
    AstExpr *top = t.bin(TOK_STAR, m, t.i(2));
    EXPECT_TRUE(zirk_fold_float_literal(top));
    EXPECT_EQ(top->float_value, 5.0);
}

}  // namespace
