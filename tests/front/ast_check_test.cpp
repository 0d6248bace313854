#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/arena.h"
#include "front/ast_check.h"
#include "front/regions.h"

namespace {

TEST(AstLayout, EveryKindsFieldsHaveSlotsOfTheirOwn) {
    const char *fault = zirk_ast_layout_fault();
    EXPECT_EQ(fault, nullptr) << fault;
    // The records stay within the payload the kinds need.
    EXPECT_LE(sizeof(AstExpr), 40u);
    EXPECT_LE(sizeof(AstStmt), 88u);
    EXPECT_LE(sizeof(AstTypeRef), 80u);
    // Kinds share space: the first payload word of every expression kind.
    EXPECT_EQ(static_cast<void *>(&reinterpret_cast<AstExpr *>(0x1000)->lhs),
              static_cast<void *>(&reinterpret_cast<AstExpr *>(0x1000)->callee));
}

TEST(AstLayout, FieldTable) {
    struct Case {
        u32 kind;
        const char *field;
        bool has;
    };
    const Case exprs[] = {
        {EXPR_BINARY, "lhs", true},        {EXPR_BINARY, "callee", false}, {EXPR_CALL, "arg_names", true},
        {EXPR_METHOD_CALL, "arg_names", false}, {EXPR_INDEX, "vol", true}, {EXPR_FIELD, "vol", false}, {EXPR_UNARY, "vol", false},
        {EXPR_FIELD, "field_facts", true}, {EXPR_INDEX, "field_facts", false}, {EXPR_BUILTIN, "arg_count", true},
        {EXPR_STRING, "arg_count", false}, {EXPR_STRUCT_LIT, "field_count", true}, {EXPR_STRUCT_LIT, "written_count", true},
        {EXPR_INT, "name", false},         {EXPR_ASYNC_CALL, "lowered", true}, {EXPR_IF, "else_", true},
        {99, "lhs", false},                {EXPR_IDENT, "no_such_field", false},
    };
    for (const Case &c : exprs) EXPECT_EQ(zirk_ast_expr_has_field(c.kind, c.field), c.has) << c.field;
    EXPECT_TRUE(zirk_ast_stmt_has_field(STMT_FOR, "index_name"));
    EXPECT_FALSE(zirk_ast_stmt_has_field(STMT_COMPTIME_MATCH, "arms"));
    EXPECT_TRUE(zirk_ast_stmt_has_field(STMT_COMPTIME_MATCH, "comptime_arms"));
    EXPECT_TRUE(zirk_ast_tref_has_field(TREF_COMPONENT, "comp"));
    EXPECT_TRUE(zirk_ast_tref_has_field(TREF_NAMED, "list_head"));
    EXPECT_FALSE(zirk_ast_tref_has_field(TREF_ARRAY, "list_head"));  // shares the slot of `size`
    EXPECT_FALSE(zirk_ast_tref_has_field(TREF_NAMED, "elem"));
}

// A template list's type keeps its loop head through a rekind to a named type;
// any other kind gets a clear slot, since the head shares it with `size`,
// `err_type` and `result`.
TEST(AstCheck, TypeRekindKeepsTheListHeadOnlyOnANamedType) {
    AstListFor head = {};
    AstTypeRef t = {};
    t.kind = TREF_NAMED;
    t.name = "comptime for";
    t.name_len = 12;
    t.list_head = &head;
    t.is_string_word = 1;
    zirk_ast_tref_rekind(&t, TREF_NAMED);
    EXPECT_EQ(t.list_head, &head);
    EXPECT_EQ(t.name, nullptr);
    EXPECT_EQ(t.is_string_word, 1);
    zirk_ast_tref_rekind(&t, TREF_ARRAY);
    EXPECT_EQ(t.size, nullptr);
    EXPECT_EQ(zirk_ast_tref_stray_field(&t), nullptr);
    zirk_ast_tref_rekind(&t, TREF_PRIMITIVE);
    t.list_head = &head;  // written on a kind without the slot
    EXPECT_NE(zirk_ast_tref_stray_field(&t), nullptr);
}

TEST(AstCheck, StrayFieldsAndKindsOutOfRange) {
    AstExpr e = {};
    e.kind = EXPR_BINARY;
    e.op = TOK_PLUS;
    EXPECT_EQ(zirk_ast_expr_stray_field(&e), nullptr);
    e.arg_count = 2;  // a call's count on a binary node
    EXPECT_STREQ(zirk_ast_expr_stray_field(&e), "arg_count");  // the first field of that slot
    EXPECT_FALSE(zirk_ast_check_expr(&e, nullptr));
    // Turning the node into another kind clears what the old kind left.
    e.loc = zirk_loc_in("m.zirk", 3, 4);
    zirk_ast_expr_rekind(&e, EXPR_INT);
    e.int_value = 7;
    EXPECT_EQ(zirk_ast_expr_stray_field(&e), nullptr);
    EXPECT_EQ(e.loc.line, 3u);
    EXPECT_TRUE(zirk_ast_check_expr(&e, nullptr));

    AstStmt s = {};
    s.kind = STMT_BLOCK;
    AstEmitInfo info = {};
    s.emit_info = &info;  // an @emit's record on a block
    EXPECT_STREQ(zirk_ast_stmt_stray_field(&s), "index_name");  // the first field of that slot
    AstStmt next = {};
    next.kind = STMT_BREAK;
    s.next = &next;
    zirk_ast_stmt_rekind(&s, STMT_CONTINUE);
    EXPECT_EQ(s.next, &next);
    EXPECT_TRUE(zirk_ast_check_stmt(&s, nullptr));
    next.kind = 200;
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(zirk_ast_check_stmt(&s, out));
    rewind(out);
    char line[200] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    EXPECT_NE(strstr(line, "kind out of range"), nullptr) << line;
    fclose(out);

    AstTypeRef t = {};
    t.kind = TREF_NAMED;
    t.name = "T";
    t.name_len = 1;
    t.is_nonnull = 1;
    EXPECT_STREQ(zirk_ast_tref_stray_field(&t), "is_nonnull");
}

// A parsed program of every statement form and many expression forms has no
// stray field; a chain far longer than the call stack would allow recursing
// over is checked too.
TEST(AstCheck, ParsedTreesAreSound) {
    std::string src =
        "struct P { x: i64; y: f64 = 1.5; }\n"
        "enum E { A, B = 5 }\n"
        "fn f(a: []const u8, b: ?*P, c: [4]i32, d: fn(i32) -> bool) -> i64 or u8 {\n"
        "    let s = \"v {a.len} w\";\n"
        "    var q: P = P { x: 1, y: 2.0 };\n"
        "    for (x, i in 0..10) { if (x > 3 && i != 2) { q.x += x; } else if (i == 1) { break; } }\n"
        "    while (q.x < 100) { q.x = q.x * 2 + @sizeof(P); }\n"
        "    match (q.x) { 1, 2 => { } _ => { } }\n"
        "    defer q.x = 0;\n"
        "    let g = [1, 2, 3][1] as i64;\n"
        "    let h = if (g is i64) { g } else { -g };\n"
        "    return q.x + c[0] + #ff8000;\n"
        "}\n"
        "fn long() -> i64 { return 1";
    for (int i = 0; i < 20000; i++) src += " + 1";
    src += "; }\n";
    ZirkArena *a = zirk_arena_create(0);
    ASSERT_NE(a, nullptr);
    AstModule *m = zirk_parse_source(a, src.data(), src.size(), "m.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(zirk_ast_check_module(m, stderr));
    zirk_arena_destroy(a);
}

}  // namespace
