// The analyses lowering asks before it emits code: which types may hold a
// view, which locals are shared or have their address taken, and which
// functions may write module globals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bi_fixture.h"

namespace {

struct Ctx : BiModule {
    explicit Ctx(const std::string &src) : BiModule(src, TABLES) {}
    AstFn *fn(const char *name) { return decl(name); }
    AstTypeRef *field_type(const char *s, u32 f = 0) {
        i32 i = lwr_find_struct(&c, s, static_cast<u32>(strlen(s)));
        return i >= 0 ? c.structs[i].fields[f].type : nullptr;
    }
    bool shared(const char *f, const char *local) {
        c.cur_fn = fn(f);
        return lwr_local_shared(&c, local, static_cast<u32>(strlen(local)));
    }
    bool addr(const char *f, const char *local) {
        c.cur_fn = fn(f);
        return lwr_local_addr_taken(&c, local, static_cast<u32>(strlen(local)));
    }
    // Whether a call of f without arguments may write globals.
    bool writes(const char *f) {
        AstExpr call;
        memset(&call, 0, sizeof call);
        call.kind = EXPR_CALL;
        return lwr_call_may_write_globals(&c, fn(f), &call);
    }
};

}  // namespace

TEST(BuiltinAnalyse, TypesThatMayHoldAView) {
    Ctx t("@profile(t1);\n"
          "struct Plain { a: i32; b: [2]f64; }\n"
          "struct Viewing { s: []u8; }\n"
          "struct Owner { s: []u8; n: i32; }\n"
          "fn Owner_drop(o: *Owner) { }\n"
          "struct Deep8 { v: [1][1][1][1][1][1][1][1]i32; }\n"
          "struct Deep9 { v: [1][1][1][1][1][1][1][1][1]i32; }\n"
          "tagged T { A { n: i32; } B { p: *i32; } }\n"
          "struct HasT { t: T; }\n"
          "struct Opt { o: ?i32; e: i64; }\n");
    ASSERT_TRUE(t.ast) << t.all();
    EXPECT_FALSE(lwr_type_may_view(&t.c, t.field_type("Plain")));
    EXPECT_FALSE(lwr_type_may_view(&t.c, t.field_type("Plain", 1)));
    EXPECT_TRUE(lwr_type_may_view(&t.c, t.field_type("Viewing")));
    EXPECT_FALSE(lwr_type_may_view(&t.c, t.field_type("Opt")));
    EXPECT_TRUE(lwr_type_may_view(&t.c, t.field_type("HasT")));
    // The field types' own depth: eight levels of arrays are looked through,
    // the ninth answers "may view" without looking.
    EXPECT_FALSE(lwr_type_may_view(&t.c, t.field_type("Deep8")));
    EXPECT_TRUE(lwr_type_may_view(&t.c, t.field_type("Deep9")));
    // A struct with a drop hook is walked like any other: a result of it may
    // still view what a dropped copy owned.
    AstTypeRef owner;
    memset(&owner, 0, sizeof owner);
    owner.kind = TREF_NAMED;
    owner.name = "Owner";
    owner.name_len = 5;
    EXPECT_TRUE(lwr_type_may_view(&t.c, &owner));
    owner.name = "Plain";
    EXPECT_FALSE(lwr_type_may_view(&t.c, &owner));
}

TEST(BuiltinAnalyse, SharedAndAddressTakenLocals) {
    Ctx t("@profile(t1);\n"
          "struct S { f: i32; g: i32; }\n"
          "fn take(p: *i32, q: i32) { }\n"
          "fn two(a: i32, b: i32) { }\n"
          "fn ptrs(a: *S, b: S) { }\n"
          "fn S.touch(self, p: *i32) { }\n"
          "fn ranges() {\n"
          "    var arr: [4]i32 = [1, 2, 3, 4];\n"
          "    let v: []i32 = arr[0..2];\n"
          "    var x: i32 = 1;\n"
          "    let p: *i32 = &x;\n"
          "    let q: *i32 = p;\n"
          "}\n"
          "fn calls() {\n"
          "    var a: i32 = 1;\n"
          "    var b: i32 = 2;\n"
          "    take(&a, b);\n"
          "    var c: i32 = 3;\n"
          "    two(c, c);\n"
          "    var s: S = S { f: 1, g: 2 };\n"
          "    ptrs(&s, s);\n"
          "    var m: S = S { f: 1, g: 2 };\n"
          "    m.touch(&m.f);\n"
          "}\n"
          "fn fields() {\n"
          "    var s: S = S { f: 1, g: 2 };\n"
          "    let p = &s.f;\n"
          "    var n: i32 = 0;\n"
          "    let q = &n;\n"
          "}\n");
    ASSERT_TRUE(t.ast) << t.all();
    EXPECT_TRUE(t.shared("ranges", "arr"));   // a range index views it
    EXPECT_TRUE(t.shared("ranges", "x"));     // its address is taken outside a call
    EXPECT_TRUE(t.shared("ranges", "p"));     // a pointer local initialised from it
    EXPECT_FALSE(t.shared("ranges", "v"));
    EXPECT_FALSE(t.shared("calls", "a"));     // the address of one, another by value
    EXPECT_FALSE(t.shared("calls", "b"));
    EXPECT_FALSE(t.shared("calls", "c"));     // twice, both by value
    EXPECT_TRUE(t.shared("calls", "s"));      // its address and itself again
    EXPECT_TRUE(t.shared("calls", "m"));      // a method on it given one of its fields
    EXPECT_TRUE(t.addr("fields", "n"));
    EXPECT_FALSE(t.addr("fields", "s"));      // the address of a field only
    EXPECT_TRUE(t.addr("ranges", "x"));
    EXPECT_FALSE(t.addr("ranges", "arr"));
}

TEST(BuiltinAnalyse, FunctionsThatMayWriteGlobals) {
    const char *base =
        "@profile(t1);\n"
        "var g: i32 = 0;\n"
        "struct P { x: i32; a: [3]i32; }\n"
        "fn P.get(self) -> i32 { return self.x; }\n"
        "fn local_only(n: i32) -> i32 {\n"
        "    var p: P = P { x: 1, a: [1, 2, 3] };\n"
        "    p.x = n;\n"
        "    p.a[1] = 4;\n"
        "    return p.x + p.a[1];\n"
        "}\n"
        "fn via_slice(s: []i32) { s[0] = 1; }\n"
        "fn global_write() { g = 1; }\n"
        "fn calls_method() -> i32 { let p: P = P { x: 1, a: [1, 2, 3] }; return p.get(); }\n"
        "fn calls_clean() -> i32 { return local_only(2) * 3; }\n"
        "fn calls_writer() { global_write(); }\n"
        "fn ping(n: i32) -> i32 { if (n > 0) { return pong(n - 1); } return 0; }\n"
        "fn pong(n: i32) -> i32 { if (n > 0) { return ping(n - 1); } return 0; }\n";
    Ctx t(base);
    ASSERT_TRUE(t.ast) << t.all();
    EXPECT_FALSE(t.writes("local_only"));
    EXPECT_TRUE(t.writes("via_slice"));
    EXPECT_TRUE(t.writes("global_write"));
    EXPECT_TRUE(t.writes("calls_method"));
    EXPECT_FALSE(t.writes("calls_clean"));
    EXPECT_TRUE(t.writes("calls_writer"));
    // Mutually recursive functions that write nothing: while the first is
    // analysed the second's call back answers may-write, so both do.
    EXPECT_TRUE(t.writes("ping"));
    EXPECT_TRUE(t.writes("pong"));
    EXPECT_TRUE(lwr_call_may_write_globals(&t.c, nullptr, nullptr));
    EXPECT_TRUE(lwr_call_may_write_globals(&t.c, t.fn("local_only"), nullptr));  // no call to look at
    // The arguments count too: a clean callee given a call of a writer.
    AstStmt *body = t.fn("calls_writer")->body->stmts;
    AstExpr *writer_call = body->expr;
    AstExpr *args[1] = {writer_call};
    AstExpr call;
    memset(&call, 0, sizeof call);
    call.kind = EXPR_CALL;
    call.args = args;
    call.arg_count = 1;
    EXPECT_TRUE(lwr_call_may_write_globals(&t.c, t.fn("local_only"), &call));
    EXPECT_TRUE(lwr_call_may_write_globals(&t.c, t.fn("get"), nullptr));

    // With an operator overload in the module every binary operator may call
    // code that writes.
    Ctx o(std::string(base) + "fn P.op_add(self, o: P) -> P { return self; }\n");
    ASSERT_TRUE(o.ast) << o.all();
    EXPECT_TRUE(module_has_operators(&o.c));
    EXPECT_FALSE(module_has_operators(&t.c));
    EXPECT_TRUE(o.writes("local_only"));
}

// A function that calls thousands of others: each callee's verdict is
// remembered once, and finding it again looks at a few entries of the memo,
// not at every function remembered before it. A copy of the context with
// arrays of its own (as a helper thread's) answers alike and leaves the
// original's memo as it was.
TEST(BuiltinAnalyse, WriteMemoOfManyCallees) {
    enum : u32 { N = 3000 };
    for (bool last_writes : {false, true}) {
        std::string src = "@profile(t1);\nvar g: i32 = 0;\n";
        for (u32 i = 0; i < N; i++) {
            bool w = last_writes && i == N - 1;
            src += "fn k" + std::to_string(i) + "(n: i32) -> i32 { " + (w ? "g = n; " : "") + "return n + " +
                   std::to_string(i) + "; }\n";
        }
        src += "fn top() -> i32 {\n    var t: i32 = 0;\n";
        for (u32 i = 0; i < N; i++) src += "    t = t + k" + std::to_string(i) + "(1);\n";
        src += "    return t;\n}\nfn extra() -> i32 { return 1; }\n";
        Ctx t(src);
        ASSERT_TRUE(t.ast) << t.all();
        u64 before = zirk_lower_write_memo_probes();
        EXPECT_EQ(t.writes("top"), last_writes);
        EXPECT_EQ(t.writes("top"), last_writes);  // from the memo
        for (u32 i = 0; i < N; i += 97) EXPECT_EQ(t.writes(("k" + std::to_string(i)).c_str()), false) << i;
        EXPECT_EQ(t.writes(("k" + std::to_string(N - 1)).c_str()), last_writes);
        u64 probes = zirk_lower_write_memo_probes() - before;
        EXPECT_LT(probes, 16ull * N) << probes;  // one entry after another: some N * N / 2
        ASSERT_GE(t.c.wr_count, N + 1);

        // The copy: its own arrays, as a helper's context gets them.
        LowerContext s = t.c;
        std::vector<AstFn *> fns(t.c.wr_fns, t.c.wr_fns + t.c.wr_count);
        std::vector<u8> states(t.c.wr_states, t.c.wr_states + t.c.wr_count);
        s.wr_fns = fns.data();
        s.wr_states = states.data();
        s.wr_cap = s.wr_count;
        u32 count = t.c.wr_count;
        AstFn **orig = t.c.wr_fns;
        EXPECT_EQ(lwr_call_may_write_globals(&s, t.fn("top"), nullptr), true);  // no call to look at
        AstExpr call;
        memset(&call, 0, sizeof call);
        call.kind = EXPR_CALL;
        EXPECT_EQ(lwr_call_may_write_globals(&s, t.fn("top"), &call), last_writes);
        EXPECT_EQ(lwr_call_may_write_globals(&s, t.fn("k5"), &call), false);
        // A function first asked in the copy joins the copy's memo only.
        EXPECT_EQ(lwr_call_may_write_globals(&s, t.fn("extra"), &call), false);
        EXPECT_EQ(s.wr_count, count + 1);
        EXPECT_EQ(t.c.wr_count, count);
        EXPECT_EQ(t.c.wr_fns, orig);
        EXPECT_EQ(t.writes("top"), last_writes);
    }
}

// The operator table by slot, with the inequality derived from op_eq; the
// swizzle table; types written as expressions.
TEST(BuiltinAnalyse, OperatorAndSwizzleTables) {
    Ctx t("@profile(t1);\n"
          "struct V2 { x: f32; y: f32; }\n"
          "@swizzle xy: V2\n"
          "struct V3 { x: f32; y: f32; z: f32; }\n"
          "fn V3.op_add(self, o: V3) -> V3 { return self; }\n"
          "fn V3.op_mul(self, k: f32) -> V3 { return self; }\n"
          "fn V3.op_eq(self, o: V3) -> bool { return true; }\n"
          "fn V3.op_neg(self) -> V3 { return self; }\n");
    ASSERT_TRUE(t.ast) << t.all();
    i32 v3 = lwr_find_struct(&t.c, "V3", 2), v2 = lwr_find_struct(&t.c, "V2", 2);
    ASSERT_GE(v3, 0);
    const LwrOpSlot *ops = t.c.structs[v3].ops;
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops[lwr_token_to_op_slot(TOK_PLUS)].count, 1u);
    EXPECT_EQ(ops[0].entries[0].operand_struct, v3);
    EXPECT_EQ(ops[0].entries[0].result_struct, v3);
    EXPECT_EQ(ops[2].entries[0].operand_rtype, static_cast<i32>(RK_F32));
    EXPECT_EQ(ops[2].entries[0].operand_struct, -1);
    EXPECT_EQ(ops[5].count, 1u);
    EXPECT_EQ(ops[5].entries[0].operand_rtype, 0);
    EXPECT_EQ(ops[6].count, 1u);
    EXPECT_EQ(ops[7].count, 1u);
    EXPECT_EQ(ops[7].entries[0].fn, -2);
    EXPECT_EQ(ops[lwr_token_to_op_slot(TOK_NE)].entries[0].fn, -2);
    EXPECT_EQ(lwr_token_to_op_slot(TOK_AMP), -1);
    EXPECT_EQ(t.c.structs[v2].ops, nullptr);
    ASSERT_EQ(t.c.structs[v3].swizzle_count, 1u);
    EXPECT_EQ(t.c.structs[v3].swizzles[0].pattern_len, 2u);
    EXPECT_EQ(t.c.structs[v3].swizzles[0].result, v2);
}

// Types written as expressions (the argument of @sizeof and @alignof).
TEST(BuiltinAnalyse, TypesWrittenAsExpressions) {
    Ctx t("@profile(t1);\nstruct V3 { x: f32; y: f32; z: f32; }\n");
    ASSERT_TRUE(t.ast) << t.all();
    auto ident = [](const char *n) {
        AstExpr e;
        memset(&e, 0, sizeof e);
        e.kind = EXPR_IDENT;
        e.name = n;
        e.name_len = static_cast<u32>(strlen(n));
        return e;
    };
    auto unary = [](u32 op, AstExpr *x) {
        AstExpr e;
        memset(&e, 0, sizeof e);
        e.kind = EXPR_UNARY;
        e.op = op;
        e.operand = x;
        return e;
    };
    AstExpr u16 = ident("u16"), v3 = ident("V3"), col = ident("color"), nothing = ident("Nowhere");
    AstExpr ptr = unary(TOK_STAR, &u16), slice = unary(TOK_LBRACKET, &u16), optp = unary(TOK_QUESTION, &ptr),
            optv = unary(TOK_QUESTION, &v3), neg = unary(TOK_MINUS, &u16);
    struct Case {
        AstExpr *e;
        bool ok;
        u32 size, align;
    } cases[] = {
        {&u16, true, 2, 2}, {&v3, true, 12, 4}, {&col, true, 8, 8},  {&ptr, true, 8, 8},  {&slice, true, 16, 8},
        {&optp, true, 8, 8}, {&optv, true, 16, 8}, {&nothing, false, 0, 0}, {&neg, false, 0, 0},
    };
    for (const Case &k : cases) {
        u32 size = 0, align = 0;
        bool ok = lwr_type_expr_layout(&t.c, k.e, &size, &align);
        EXPECT_EQ(ok, k.ok) << (k.e->kind == EXPR_IDENT ? k.e->name : "unary");
        if (ok && k.ok) {
            EXPECT_EQ(size, k.size);
            EXPECT_EQ(align, k.align);
        }
    }
}
