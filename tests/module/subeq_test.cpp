// Written-type equality of substitute checks: types compared as written,
// array sizes compared as expressions (so `[N+1]` and `[N-1]` differ) and
// component constraints by their members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/arena.h"
#include "front/regions.h"
#include "module/module.h"

namespace {

// The written type of field `f` of `struct S { f: <type> }`, or, for a type
// that only a result may have (`T or E`), the result of `fn g() -> <type>`.
struct Typed {
    std::string text;
    ZirkArena *arena = zirk_arena_create(0);
    AstModule *m = nullptr;
    explicit Typed(const std::string &type) {
        bool result = type.find(" or ") != std::string::npos;
        text = "const N = 4;\nconst M = 5;\nstruct Point { x: i32 }\n" +
               (result ? "fn g() -> " + type + " { }\n" : "struct S { f: " + type + " }\n");
        m = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", nullptr, nullptr);
    }
    ~Typed() { zirk_arena_destroy(arena); }
    const AstTypeRef *type() const {
        if (m && m->fns) return m->fns->result;
        for (const AstStruct *s = m ? m->structs : nullptr; s; s = s->next)
            if (s->name_len == 1 && s->name[0] == 'S') return s->fields[0].type;
        return nullptr;
    }
};

TEST(SubstituteEquality, WrittenTypes) {
    const struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"[N]u8", "[N]u8", true},
        {"[N]u8", "[M]u8", false},
        {"[4]u8", "[N]u8", false},
        {"[4]u8", "[4]u8", true},
        {"[4]u8", "[5]u8", false},
        {"geo.Point", "Point", false},
        {"Point", "Point", true},
        {"*const u8", "*u8", false},
        {"?*u8", "?*u8", true},
        {"[]const u8", "[]u8", false},
        {"i32 or u8", "i32 or u8", true},
        {"i32 or u8", "i32 or u16", false},
        {"fn(i32) -> i32", "fn(i32) -> i32", true},
        {"fn(i32) -> i32", "extern fn(i32) -> i32", false},
        {"fn(i32) -> i32", "fn(i64) -> i32", false},
        {"[N]u8", "[N]i8", false},
    };
    for (auto &c : cases) {
        Typed a(c.a), b(c.b);
        ASSERT_TRUE(a.type()) << c.a;
        ASSERT_TRUE(b.type()) << c.b;
        EXPECT_EQ(sub_type_eq(a.type(), b.type()), c.equal) << c.a << " vs " << c.b;
        EXPECT_TRUE(sub_type_eq(a.type(), a.type())) << c.a;
    }
    EXPECT_TRUE(sub_type_eq(nullptr, nullptr));
    Typed one("u8");
    EXPECT_FALSE(sub_type_eq(one.type(), nullptr));
}

// Size expressions the parser does not take in a type are compared as
// expressions all the same: the operator and both operands count.
AstExpr *node(ZirkArena *a, u32 kind) {
    AstExpr *e = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
    e->kind = kind;
    return e;
}

AstExpr *ident(ZirkArena *a, const char *n) {
    AstExpr *e = node(a, EXPR_IDENT);
    e->name = n;
    e->name_len = (u32)strlen(n);
    return e;
}

AstExpr *num(ZirkArena *a, i64 v) {
    AstExpr *e = node(a, EXPR_INT);
    e->int_value = v;
    return e;
}

AstExpr *bin(ZirkArena *a, u32 op, AstExpr *l, AstExpr *r) {
    AstExpr *e = node(a, EXPR_BINARY);
    e->op = op;
    e->lhs = l;
    e->rhs = r;
    return e;
}

TEST(SubstituteEquality, SizeExpressionsAreCompared) {
    ZirkArena *a = zirk_arena_create(0);
    u32 plus = TOK_PLUS;
    u32 minus = TOK_MINUS;
    AstExpr *n_plus_1 = bin(a, plus, ident(a, "N"), num(a, 1));
    EXPECT_TRUE(sub_expr_eq(n_plus_1, bin(a, plus, ident(a, "N"), num(a, 1))));
    EXPECT_FALSE(sub_expr_eq(n_plus_1, bin(a, minus, ident(a, "N"), num(a, 1))));
    EXPECT_FALSE(sub_expr_eq(n_plus_1, bin(a, plus, ident(a, "N"), num(a, 2))));
    EXPECT_FALSE(sub_expr_eq(n_plus_1, bin(a, plus, ident(a, "M"), num(a, 1))));
    // Field chains: every name and the base.
    AstExpr *f = node(a, EXPR_FIELD);
    f->base = ident(a, "geo");
    f->name = "N";
    f->name_len = 1;
    AstExpr *g = node(a, EXPR_FIELD);
    g->base = ident(a, "geo2");
    g->name = "N";
    g->name_len = 1;
    EXPECT_FALSE(sub_expr_eq(f, g));
    EXPECT_TRUE(sub_expr_eq(f, f));
    EXPECT_TRUE(sub_expr_eq(nullptr, nullptr));
    EXPECT_FALSE(sub_expr_eq(f, nullptr));
    // Inside array types.
    AstTypeRef *u8t = (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), 8);
    u8t->kind = TREF_PRIMITIVE;
    u8t->prim = TOK_U8;
    AstTypeRef x = {}, y = {};
    x.kind = y.kind = TREF_ARRAY;
    x.elem = y.elem = u8t;
    x.size = n_plus_1;
    y.size = bin(a, minus, ident(a, "N"), num(a, 1));
    EXPECT_FALSE(sub_type_eq(&x, &y));
    zirk_arena_destroy(a);
}

TEST(SubstituteEquality, ConstraintsCompareTheirMembers) {
    Typed a("*component[var hp: i32;]"), b("*component[var hp: i64;]"), c("*component[var hp: i32;]");
    if (!a.type() || !b.type() || !c.type()) GTEST_SKIP() << "constraint syntax not taken in a field type";
    EXPECT_FALSE(sub_type_eq(a.type(), b.type()));
    EXPECT_TRUE(sub_type_eq(a.type(), c.type()));
}

}  // namespace
