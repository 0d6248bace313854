// The #test region: the first pass (tests, table tests, setup and teardown,
// helpers, test constants and variables, the support externs, duplicate
// tests and every message at its position), the fixture pass (which keeps
// the fixture declarations at their file positions), and both merges. The
// region's text starts at file line 10 unless a case says otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/parse.h"
#include "front/regions.h"
#include "front/name_index.h"
#include "front/test_region.h"
#include "parse_fixture.h"

namespace {

// Length of any list linked through next; a null head is an empty list and gives 0.
template <typename T>
u32 count(const T *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// Zero-based access to a linked list. Running off the end gives null instead of reading further,
// so a caller that dereferences the result must know the length, usually from an earlier count.
template <typename T>
const T *nth(const T *list, u32 i) {
    while (list && i--) list = list->next;
    return list;
}

// Prints a function as source text from indentation 0. Comparing that text checks the whole
// generated body at once, including statements the compiler side added.
std::string fn_str(const AstFn *fn) {
    return printed([](const void *n, FILE *f) { zirk_ast_dump_fn(static_cast<const AstFn *>(n), f, 0); }, fn);
}

// Keeps list order, so tests can check where a function stands as well as whether it exists.
std::vector<std::string> names_of(const AstFn *fns) {
    std::vector<std::string> out;
    for (; fns; fns = fns->next) out.push_back(txt(fns->name, fns->name_len));
    return out;
}

// Returns the first function with that exact name, or null. Many tests assert on the result before
// reading through it.
const AstFn *fn_named(const AstFn *fns, const char *name) {
    for (; fns; fns = fns->next)
        if (txt(fns->name, fns->name_len) == name) return fns;
    return nullptr;
}

// The order is part of the expectation: the externs head each list in this sequence, and
// test_names drops them by position, not by name.
const char *const k_externs[8] = {"__zt_assert_fail_cmp", "__zt_assert_fail", "__zt_fail", "__zt_trap_begin",
                                  "__zt_trap_end", "__zt_assert_err_fail", "__zt_at", "__zt_abort"};

// The functions after the eight support externs.
std::vector<std::string> test_names(const AstFn *fns) {
    std::vector<std::string> all = names_of(fns);
    // A list too short to hold the externs is returned whole, which avoids stepping past its end
    // and makes the mismatch visible.
    if (all.size() < 8) return all;
    return std::vector<std::string>(all.begin() + 8, all.end());
}

// Shared state for the region tests. The arena holds the parsed nodes, so pointers from tests(),
// fixtures() and code() are valid until TearDown. consts and vars are the out lists of the latest
// tests() call, and diags holds the messages since the last clear.
struct TestRegion : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // Puts the text in the arena because callers often pass a temporary string, while the scanner
    // and what is parsed from it are used after that string is gone.
    const char *copy(const std::string &src) { return zirk_arena_strndup(arena, src.data(), src.size()); }

    // The module of a #code text (file m.zirk from line 1).
    AstModule *code(const std::string &src) {
        // A separate message list: errors in the #code text are a mistake in the test itself and
        // must not mix with the region messages that a test compares.
        std::vector<std::string> d;
        ZirkScanner *s = zirk_scanner_create(arena, copy(src), src.size(), "m.zirk");
        AstModule *m = zirk_parse(arena, s, collect, &d);
        EXPECT_NE(m, nullptr) << src;
        EXPECT_TRUE(d.empty()) << src;
        return m;
    }

    // The first pass over a region text starting at `line`.
    AstFn *tests(const std::string &src, u32 line = 10, const AstModule *module = nullptr) {
        // Each pass starts with an empty list, so a test that parses several regions sees the
        // messages of the latest one.
        diags.clear();
        ZirkScanner *s = zirk_scanner_create(arena, copy(src), src.size(), "m.zirk");
        zirk_scanner_set_line(s, line);
        // Overwrites the fixture's consts and vars, so a test that needs the lists of an earlier
        // pass has to save them first.
        return zirk_parse_tests_of(arena, s, module, collect, &diags, &consts, &vars);
    }

    AstModule *fixtures(const std::string &src, u32 line = 10, const AstModule *module = nullptr) {
        // The fixture pass takes the raw text and a starting line instead of a scanner, so it can
        // read the same region again independently of the first pass.
        diags.clear();
        return zirk_parse_test_fixtures_of(arena, copy(src), src.size(), "m.zirk", line, module, collect,
                                           &diags);
    }

    // The first pass and the merge, as a check runs them.
    bool merge(AstModule *m, const std::string &src, u32 line = 10) {
        AstFn *fns = tests(src, line, m);
        EXPECT_NE(fns, nullptr) << src;
        // The streamed diags[0] is evaluated only when the expectation fails, which is exactly
        // when the list has a first element.
        EXPECT_TRUE(diags.empty()) << src << " -> " << diags[0];
        // tests() has left diags empty, so after this call the list holds just what the merge
        // reported. The result is false when names clash.
        return zirk_merge_test_region(arena, m, fns, consts, vars, collect, &diags);
    }
};

// ---------------------------------------------------------------------------
// First pass
// ---------------------------------------------------------------------------

TEST_F(TestRegion, SupportExternsComeFirstInOrderWithTheirSignatures) {
    // An empty region is not an error. It still yields the eight externs, which leaves a null list
    // free to mean that parsing failed.
    AstFn *fns = tests("");
    ASSERT_NE(fns, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(consts, nullptr);
    EXPECT_EQ(vars, nullptr);
    ASSERT_EQ(count(fns), 8u);
    const char *const sigs[8] = {
        "extern fn __zt_assert_fail_cmp(a: *const u8, a: i64, a: i64);",
        "extern fn __zt_assert_fail(a: *const u8);",
        "extern fn __zt_fail(a: []const u8);",
        "extern fn __zt_trap_begin() -> i64;",
        "extern fn __zt_trap_end() -> i64;",
        "extern fn __zt_assert_err_fail(a: *const u8, a: *const u8, a: []const u8);",
        "extern fn __zt_at(a: *const u8);",
        "extern fn __zt_abort();",
    };
    // i moves in step with f and indexes both expected arrays; the count asserted above keeps it
    // below 8.
    u32 i = 0;
    for (const AstFn *f = fns; f; f = f->next, i++) {
        EXPECT_EQ(txt(f->name, f->name_len), k_externs[i]);
        EXPECT_EQ(fn_str(f), std::string(sigs[i]) + "\n") << i;
        EXPECT_TRUE(f->is_extern);
        EXPECT_TRUE(f->is_support);
        EXPECT_EQ(f->body, nullptr);
        // The externs come from no source text, so they have neither a file nor a line. The
        // position of the import added by a merge depends on this.
        EXPECT_EQ(zirk_loc_file(f->loc), nullptr);
        EXPECT_EQ(f->loc.line, 0u);
        for (u32 k = 0; k < f->param_count; k++) EXPECT_EQ(txt(f->params[k].name, f->params[k].name_len), "a");
    }
    // The same externs head a list with tests in it.
    AstFn *more = tests("test \"x\" {}\nfn h() {}\n");
    ASSERT_NE(more, nullptr);
    std::vector<std::string> all = names_of(more);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 8), std::vector<std::string>(k_externs, k_externs + 8));
    EXPECT_EQ(test_names(more), (std::vector<std::string>{"__test_x", "h"}));
}

// A name is __test_ followed by the title, with each byte that is not an ASCII letter, digit or
// underscore turned into an underscore. In "adds 1 + 2" the space, the plus and the space give
// three in a row: adds_1___2. Different titles can therefore end up with the same name.
TEST_F(TestRegion, GeneratedTestNames) {
    struct Case {
        const char *src;
        const char *name;
    } cases[] = {
        {"test \"adds 1 + 2\" { }", "__test_adds_1___2"},
        {"test \"plain\" {}", "__test_plain"},
        {"test \"A-z_09\" {}", "__test_A_z_09"},
        // Escapes are taken as written, not decoded.
        {"test \"a\\tb\" {}", "__test_a_tb"},
        // Every byte of a multi-byte character becomes one '_'.
        {"test \"\xc3\xbc\" {}", "__test___"},
        {"test \"\" {}", "__test_"},
        {"test \"\"\"tri ple\"\"\" {}", "__test_tri_ple"},
    };
    for (const Case &c : cases) {
        AstFn *fns = tests(c.src);
        ASSERT_NE(fns, nullptr) << c.src;
        EXPECT_EQ(test_names(fns), std::vector<std::string>{c.name}) << c.src;
    }
}

TEST_F(TestRegion, TestFunctionsArePositionedAtTheirWordAndReturnZero) {
    // The text opens with a newline, so the test word stands at 11:3, setup at 14:1 and teardown,
    // after three spaces, at 15:4.
    AstFn *fns = tests("\n  test \"a\" {\n    return;\n  }\nsetup { }\n   teardown { let x = 1; }\n");
    ASSERT_NE(fns, nullptr) << diags[0];
    ASSERT_EQ(test_names(fns), (std::vector<std::string>{"__test_a", "__zt_setup", "__zt_teardown"}));
    struct Want {
        const char *name;
        u32 line, col;
        // A bare return in a block becomes return 0, and one more return 0 is appended at the end
        // regardless. That is why __test_a shows two.
        const char *text;
    } want[] = {
        {"__test_a", 11, 3, "fn __test_a() -> i64 {\n  {\n    return 0;\n    return 0;\n  }\n}\n"},
        {"__zt_setup", 14, 1, "fn __zt_setup() -> i64 {\n  {\n    return 0;\n  }\n}\n"},
        {"__zt_teardown", 15, 4, "fn __zt_teardown() -> i64 {\n  {\n    let x = 1;\n    return 0;\n  }\n}\n"},
    };
    for (const Want &w : want) {
        const AstFn *f = fn_named(fns, w.name);
        ASSERT_NE(f, nullptr) << w.name;
        EXPECT_EQ(f->loc.line, w.line) << w.name;
        EXPECT_EQ(f->loc.col, w.col) << w.name;
        EXPECT_EQ(f->param_count, 0u);
        ASSERT_NE(f->result, nullptr);
        EXPECT_EQ(f->result->prim, (u32)TOK_I64);
        EXPECT_FALSE(f->is_extern);
        EXPECT_EQ(fn_str(f), w.text) << w.name;
        // The appended return stands where the function does.
        const AstStmt *last = f->body->stmts;
        while (last->next) last = last->next;
        EXPECT_EQ(last->loc.line, w.line);
        EXPECT_EQ(last->expr->loc.line, w.line);
    }
}

// A failed check in a test returns -1 from the generated function. A helper has a result type of
// its own, or none, so it calls __zt_abort instead. A comparison goes to the cmp variant and any
// other condition to the plain one.
TEST_F(TestRegion, FailedChecksReturnInTestsAndAbortInHelpers) {
    AstFn *fns = tests("test \"a\" {\n  @assert(x == 1);\n}\nfn h() {\n  @assert(y);\n}\n");
    ASSERT_NE(fns, nullptr) << diags[0];
    EXPECT_EQ(fn_str(fn_named(fns, "__test_a")),
              "fn __test_a() -> i64 {\n  {\n    if (!(x == 1)) {\n      {\n        __zt_assert_fail_cmp(\"x == 1\");\n"
              "        __zt_at(\"m.zirk:11\");\n        return -1;\n      }\n    }\n    return 0;\n  }\n}\n");
    EXPECT_EQ(fn_str(fn_named(fns, "h")),
              "fn h() {\n  {\n    if (!y) {\n      {\n        __zt_assert_fail(\"y\");\n        __zt_at(\"m.zirk:14\");\n"
              "        __zt_abort();\n      }\n    }\n  }\n}\n");
}

// Each row becomes its own function, numbered from 0, with its values bound by let statements
// placed before the block. The comma after the 4 shows that a trailing comma in a row is accepted.
TEST_F(TestRegion, TableTestRows) {
    AstFn *fns = tests("test \"t\" with [1, 2] [3, 4,] as (a, b) { }");
    ASSERT_NE(fns, nullptr) << diags[0];
    ASSERT_EQ(test_names(fns), (std::vector<std::string>{"__test_t_0", "__test_t_1"}));
    EXPECT_EQ(fn_str(fn_named(fns, "__test_t_0")),
              "fn __test_t_0() -> i64 {\n  {\n    let a = 1;\n    let b = 2;\n    return 0;\n  }\n}\n");
    EXPECT_EQ(fn_str(fn_named(fns, "__test_t_1")),
              "fn __test_t_1() -> i64 {\n  {\n    let a = 3;\n    let b = 4;\n    return 0;\n  }\n}\n");
    for (const char *name : {"__test_t_0", "__test_t_1"}) {
        const AstFn *f = fn_named(fns, name);
        EXPECT_EQ(f->loc.line, 10u);
        EXPECT_EQ(f->loc.col, 1u);
        // The binding comes first in the body. It has no declared type, and it is positioned at
        // the test word, not at the value inside the row.
        const AstStmt *let = f->body->stmts;
        EXPECT_EQ(let->kind, (u32)STMT_LET);
        EXPECT_EQ(let->type, nullptr);
        EXPECT_EQ(let->loc.line, 10u);
        EXPECT_EQ(let->loc.col, 1u);
    }
}

TEST_F(TestRegion, TableRowsShapes) {
    struct Case {
        const char *src;
        std::vector<std::string> rows;  // each row function as printed
    } cases[] = {
        // Values beyond the parameters are ignored; parameters beyond the
        // row's values stay unbound.
        {"test \"t\" with [1, 2, 3] [4] as (a, b) { f(a); }",
         {"fn __test_t_0() -> i64 {\n  {\n    let a = 1;\n    let b = 2;\n    f(a);\n    return 0;\n  }\n}\n",
          "fn __test_t_1() -> i64 {\n  {\n    let a = 4;\n    f(a);\n    return 0;\n  }\n}\n"}},
        // Rows separated by commas, an empty row, no parameters.
        {"test \"t\" with [1], [], [2], as () { g(); }",
         {"fn __test_t_0() -> i64 {\n  {\n    g();\n    return 0;\n  }\n}\n",
          "fn __test_t_1() -> i64 {\n  {\n    g();\n    return 0;\n  }\n}\n",
          "fn __test_t_2() -> i64 {\n  {\n    g();\n    return 0;\n  }\n}\n"}},
        // Every row reads the whole block and ends in one return of its own.
        {"test \"t\" with [1] [2] as (x) { f(x); g(x); }",
         {"fn __test_t_0() -> i64 {\n  {\n    let x = 1;\n    f(x);\n    g(x);\n    return 0;\n  }\n}\n",
          "fn __test_t_1() -> i64 {\n  {\n    let x = 2;\n    f(x);\n    g(x);\n    return 0;\n  }\n}\n"}},
        // Without rows nothing is generated, and nothing is reported.
        {"test \"t\" with as (a) { }", {}},
        {"test \"t\" with as (a) { }\ntest \"t\" with as (a) { }", {}},
    };
    for (const Case &c : cases) {
        AstFn *fns = tests(c.src);
        ASSERT_NE(fns, nullptr) << c.src << " -> " << diags[0];
        EXPECT_TRUE(diags.empty()) << c.src;
        std::vector<std::string> got;
        // Starts after the eight externs and compares everything that follows, so a surplus
        // function fails too. For a table without rows nth returns null and the list stays empty.
        for (const AstFn *f = nth(fns, 8); f; f = f->next) got.push_back(fn_str(f));
        EXPECT_EQ(got, c.rows) << c.src;
    }
}

// Builds a table test of a given size. For example, 1 row, 2 values and 1 parameter give: test "t"
// with [0, 1] as (p0) { }. Keeping it on a single line makes the error columns easy to work out.
std::string table_src(int rows, int values, int params) {
    std::string s = "test \"t\" with";
    for (int r = 0; r < rows; r++) {
        s += " [";
        for (int v = 0; v < values; v++) s += (v ? ", " : "") + std::to_string(v);
        s += "]";
    }
    s += " as (";
    for (int p = 0; p < params; p++) s += (p ? ", p" : "p") + std::to_string(p);
    return s + ") { }";
}

// The largest accepted table has 64 rows, 16 values in a row and 16 parameters; the second half
// goes one past each limit in turn while the other two stay small.
TEST_F(TestRegion, TableLimits) {
    AstFn *fns = tests(table_src(64, 16, 16));
    ASSERT_NE(fns, nullptr) << diags[0];
    ASSERT_EQ(count(fns), 8u + 64u);
    EXPECT_NE(fn_named(fns, "__test_t_0"), nullptr);
    const AstFn *last = fn_named(fns, "__test_t_63");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(count(last->body->stmts), 16u + 1u);  // 16 lets and the return
    // Index 15 is the last of the sixteen bindings, just before the return.
    EXPECT_EQ(txt(nth(last->body->stmts, 15)->var_name, nth(last->body->stmts, 15)->var_name_len), "p15");

    // One past each limit: at the 65th "[" (the table ends after 64 rows
    // and `as` is missing), the 17th value and the 17th name.
    struct Case {
        std::string src;
        const char *diag;
    } over[] = {
        {table_src(65, 1, 1), "10:271: expected 'as' after table rows"},
        {table_src(1, 17, 1), "10:70: expected ']'"},
        {table_src(1, 1, 17), "10:93: expected ')'"},
    };
    // The columns follow from the text. The part up to with takes 13 characters and each row "
    // [0]" takes 4, so 64 rows end at 13 + 256 = 269; a space follows, and the 65th bracket is at
    // 271.
    for (const Case &c : over) {
        EXPECT_EQ(tests(c.src), nullptr) << c.diag;
        EXPECT_EQ(diags, std::vector<std::string>{c.diag});
    }
}

// Every message of the first pass, the first one reported, at its position.
TEST_F(TestRegion, FirstPassMessages) {
    // Each row is one malformed region and the first message it must give. A missing semicolon is
    // reported just past the last token read: "let x = 1" has nine characters, so the position is
    // column 10. With a further declaration on the next line, the message still stays on the line
    // that lacks the semicolon.
    struct Case {
        const char *src;
        const char *diag;
    } cases[] = {
        {"let x = 1", "10:10: expected ';'"},
        {"var y: i64\nlet z = 2;", "10:11: expected ';'"},
        {"const 1 = 2;", "10:7: expected constant name"},
        {"const C = 1\n", "10:12: expected ';'"},
        {"let fn = 1;", "10:5: `fn` is a keyword: it can't name a variable"},
        {"let = 1;", "10:5: expected variable name"},
        {"@zirk struct S {}", "10:7: expected '{', 'fn' or 'const' after @zirk"},
        {"@zirk pub fn f() {}", "10:7: expected '{', 'fn' or 'const' after @zirk"},
        {"@thread_local var x: i64;", "10:1: a #test var or let takes no attribute (@thread_local and the rest are #code's)"},
        {"  @a(1) let x = 1;", "10:3: a #test var or let takes no attribute (@thread_local and the rest are #code's)"},
        // A bad token among an attribute's skipped ones is still reported: a
        // string that never ends would otherwise swallow the tests after it.
        {"@foo(`) fn f() {}", "10:6: unexpected character"},
        {"@foo(\"abc) fn f() {}\ntest \"x\" {}",
         "11:8: unterminated string literal: no closing '\"' before the end of the file"},
        // So is one inside a skipped braced block or type declaration.
        {"@foo { \"abc }\ntest \"x\" {}",
         "11:8: unterminated string literal: no closing '\"' before the end of the file"},
        {"struct S { a: ` }\ntest \"x\" {}", "10:15: unexpected character"},
        {"pub fn f() {}", "10:1: expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region"},
        {"\n\n  42", "12:3: expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region"},
        {"Test \"a\" {}", "10:1: expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region"},
        {"test foo {}", "10:6: expected test name string"},
        {"test \"a{b}\" {}", "10:6: expected test name string"},
        {"test \"t\" with [1 2] as (a) {}", "10:18: expected ','"},
        {"test \"t\" with [1", "10:17: expected ']'"},
        {"test \"t\" with [1,", "10:18: expected ']'"},
        {"test \"t\" with [1] (a) {}", "10:19: expected 'as' after table rows"},
        {"test \"t\" with [1] as a {}", "10:22: expected '(' after 'as'"},
        {"test \"t\" with [1] as (1) {}", "10:23: expected parameter name"},
        {"test \"t\" with [1] as (a, ) {}", "10:26: expected parameter name"},
        {"test \"t\" with [1] as (a b) {}", "10:25: expected ','"},
        {"test \"t\" with [1] as (a", "10:24: expected ')'"},
        {"test \"t\" with [1] as (a) x", "10:26: expected '{'"},
        {"test \"t\"", "10:9: expected '{'"},
        {"setup", "10:6: expected '{'"},
        {"test \"a\" {\n  @skip(true);\n}\nfn h() {\n  @skip(true);\n}",
         "14:3: @skip skips the test it is written in: write it in the test block, not in a helper fn"},
        {"fn f( {}", "10:7: expected parameter name"},
        // Duplicates, each at the later test.
        {"test \"a\" {}\ntest \"a\" {}", "11:1: test \"a\" is already defined at m.zirk:10"},
        {"test \"a b\" {}\n  test \"a-b\" {}",
         "11:3: test \"a-b\" has the name of test \"a b\" at m.zirk:10 once spaces and punctuation become '_' "
         "(__test_a_b): rename one"},
        {"setup {}\nsetup {}", "11:1: setup is already defined at m.zirk:10"},
        {"teardown {}\n\nteardown {}", "12:1: teardown is already defined at m.zirk:10"},
        {"test \"t\" with [1] [2] as (a) {}\ntest \"t_1\" {}",
         "11:1: test \"t_1\" has the name of test \"t\" at m.zirk:10 once spaces and punctuation become '_' "
         "(__test_t_1): rename one"},
        {"test \"t\" with [1] as (a) {}\ntest \"t\" with [1] as (a) {}", "11:1: test \"t\" is already defined at m.zirk:10"},
        // An attribute before a test would skip it with the attribute: the
        // test would never run. Reported at the attribute.
        {"@slow test \"b\" { @assert(false); }", "10:1: a test, setup or teardown takes no attribute"},
        {"  @retry(3) setup {}", "10:3: a test, setup or teardown takes no attribute"},
        {"@a(test) teardown {}", "10:1: a test, setup or teardown takes no attribute"},
        {"@x @y test \"t\" with [1] as (a) {}", "10:1: a test, setup or teardown takes no attribute"},
    };
    for (const Case &c : cases) {
        AstFn *fns = tests(c.src);
        // A failed pass hands out nothing: the function list and both out lists are null, so a
        // caller cannot go on with part of a region.
        EXPECT_EQ(fns, nullptr) << c.src;
        EXPECT_EQ(consts, nullptr) << c.src;
        EXPECT_EQ(vars, nullptr) << c.src;
        // A fatal check, because the next line reads the first element.
        ASSERT_FALSE(diags.empty()) << c.src;
        // Just the first message is compared, since one broken text may lead to more than one.
        EXPECT_EQ(diags[0], c.diag) << c.src;
    }
}

TEST_F(TestRegion, EveryDuplicateIsReportedButNothingAfterASyntaxError) {
    EXPECT_EQ(tests("test \"a\" {}\ntest \"a\" {}\ntest \"a\" {}\nsetup {}\nsetup {}"), nullptr);
    EXPECT_EQ(diags, (std::vector<std::string>{"11:1: test \"a\" is already defined at m.zirk:10",
                                                "12:1: test \"a\" is already defined at m.zirk:10",
                                                "14:1: setup is already defined at m.zirk:13"}));
    // The parse stops at the syntax error; the duplicate after it is not read.
    EXPECT_EQ(tests("test \"a\" {}\n42\ntest \"a\" {}"), nullptr);
    ASSERT_EQ(diags.size(), 1u);
    // Eleven characters are enough to show the position and that this is the syntax error.
    EXPECT_EQ(diags[0].substr(0, 11), "11:1: expec");
    // A duplicate in rows: every row of a second table of the same name.
    EXPECT_EQ(tests("test \"t\" with [1] [2] as (a) {}\ntest \"t\" with [1] [2] as (a) {}"), nullptr);
    // Both rows of the second table collide with the matching row of the first, __test_t_0 and
    // __test_t_1, hence two messages.
    EXPECT_EQ(diags.size(), 2u);
}

TEST_F(TestRegion, HelpersConstantsAndVariables) {
    AstFn *fns = tests(
        "const C: i64 = 3;\n"
        "let a: i64 = 1;\n"
        "  var b = 2;\n"
        "const D;\n"
        "fn helper(x: i64) -> i64 { return x; }\n"
        "@zirk fn gen() { @assert(ok); }\n"
        "@zirk const Z = 1;\n"
        "@zirk pub const P: i64 = 2;\n"
        "@zirk const B = { return 1; };\n"
        "@constant_time fn ct() {}\n"
        "@inline\n@export(\"x\") fn ex() {}\n");
    ASSERT_NE(fns, nullptr) << diags[0];
    EXPECT_TRUE(diags.empty());
    std::vector<std::string> names = test_names(fns);
    // Five functions from four written ones: the block that initializes B becomes a function too
    // and takes its place in source order, between gen and ct.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "helper");
    EXPECT_EQ(names[1], "gen");
    EXPECT_EQ(names[3], "ct");
    EXPECT_EQ(names[4], "ex");
    // The block initializer of @zirk const B goes on the function list.
    EXPECT_NE(nth(fns, 10)->body, nullptr) << names[2];

    const AstFn *gen = fn_named(fns, "gen");
    EXPECT_TRUE(gen->is_comptime);
    // A compile-time helper's assertion is an ordinary one.
    EXPECT_NE(fn_str(gen).find("__zt_assert_code()"), std::string::npos) << fn_str(gen);
    // Attributes on a helper are read past but not applied: the function carries no attribute
    // count and its flags stay off. The same holds for the inline and export pair on ex.
    const AstFn *ct = fn_named(fns, "ct");
    EXPECT_FALSE(ct->is_constant_time);
    EXPECT_EQ(ct->attr_count, 0u);
    EXPECT_FALSE(fn_named(fns, "ex")->is_export);
    EXPECT_FALSE(fn_named(fns, "helper")->is_comptime);
    EXPECT_EQ(fn_named(fns, "helper")->loc.line, 14u);

    ASSERT_EQ(count(consts), 5u);
    struct C {
        const char *name;
        u32 line, col;
        bool comptime, pub, has_type, has_value;
    } want_c[] = {
        // Each at its `const`.
        {"C", 10, 1, false, false, true, true}, {"D", 13, 1, false, false, false, false},
        {"Z", 16, 7, true, false, false, true}, {"P", 17, 11, true, true, true, true},
        {"B", 18, 7, true, false, false, true},
    };
    // Compares five constants in source order. D has neither a type nor a value and is still
    // accepted here. Z and B are positioned at column 7 and P at column 11, since @zirk and pub
    // come before the word const.
    for (u32 i = 0; i < 5; i++) {
        const AstConst *c = nth(consts, i);
        EXPECT_EQ(txt(c->name, c->name_len), want_c[i].name);
        EXPECT_EQ(c->loc.line, want_c[i].line) << want_c[i].name;
        EXPECT_EQ(c->loc.col, want_c[i].col) << want_c[i].name;
        EXPECT_EQ((bool)c->is_comptime, want_c[i].comptime) << want_c[i].name;
        EXPECT_EQ((bool)c->is_pub, want_c[i].pub) << want_c[i].name;
        EXPECT_EQ(c->type != nullptr, want_c[i].has_type) << want_c[i].name;
        EXPECT_EQ(c->value != nullptr, want_c[i].has_value) << want_c[i].name;
    }
    ASSERT_EQ(count(vars), 2u);
    EXPECT_EQ(txt(vars->name, vars->name_len), "a");
    // let and var share one list in source order; is_mutable is what tells them apart.
    EXPECT_FALSE(vars->is_mutable);
    EXPECT_NE(vars->type, nullptr);
    EXPECT_NE(vars->init, nullptr);
    EXPECT_EQ(vars->loc.line, 11u);
    EXPECT_EQ(vars->loc.col, 1u);  // its `let`
    EXPECT_EQ(txt(vars->next->name, vars->next->name_len), "b");
    EXPECT_TRUE(vars->next->is_mutable);
    EXPECT_EQ(vars->next->type, nullptr);
    EXPECT_EQ(vars->next->loc.col, 3u);
}

TEST_F(TestRegion, RegionFlagsAreRestoredAfterEachItem) {
    // After a compile-time helper, a test's assertion reports and returns
    // again; after a test, a helper's aborts.
    AstFn *fns = tests(
        "@zirk fn g() { @assert(a); }\n"
        "@zirk const K = { @assert(b); return 1; };\n"
        "test \"t\" { @assert(c == d); }\n"
        "fn h() { @assert(e); }\n");
    ASSERT_NE(fns, nullptr) << diags[0];
    // The order of the four items is deliberate: two compile-time bodies, then a test, then a
    // helper. If the mode of one item leaked into the next, the test would get compile-time checks
    // or the helper would return -1.
    EXPECT_NE(fn_str(fn_named(fns, "g")).find("__zt_assert_code()"), std::string::npos);
    std::string t = fn_str(fn_named(fns, "__test_t"));
    EXPECT_NE(t.find("__zt_assert_fail_cmp(\"c == d\")"), std::string::npos) << t;
    EXPECT_NE(t.find("return -1;"), std::string::npos) << t;
    std::string h = fn_str(fn_named(fns, "h"));
    EXPECT_NE(h.find("__zt_abort();"), std::string::npos) << h;
    // The absence matters as much as the abort call: h has no result, so a return -1 left over
    // from the test before it would be wrong.
    EXPECT_EQ(h.find("return -1;"), std::string::npos) << h;
}

TEST_F(TestRegion, FixturesAreSkippedByTheFirstPass) {
    AstFn *fns = tests(
        "import m from \"m\";\n"
        "import { a, b } from \"x\";\n"
        "struct S { a: i64 }\n"
        "pub enum E { A, B };\n"
        "tagged T { A { x: i64 } B }\n"
        "pub tagged U { X }\n"
        "@zirk { @emit fn made() {} }\n"
        "@packed struct P { a: u8 }\n"
        "@opaque pub struct Q { }\n"
        "@foo;\n"
        "@bar { junk junk }\n"
        "test \"after\" {}\n");
    ASSERT_NE(fns, nullptr) << diags[0];
    // Finding the test after all these declarations proves that each was skipped up to its real
    // end. Stopping too early would give an error, and going too far would swallow the test.
    EXPECT_EQ(test_names(fns), std::vector<std::string>{"__test_after"});
    EXPECT_EQ(consts, nullptr);
    EXPECT_EQ(vars, nullptr);
}

// The module's profile decides what the type string means: a byte slice under t0, the primitive
// type otherwise. The region pass must take this from the module it is given, because the region
// has no profile line of its own here.
TEST_F(TestRegion, TheT0RuleFollowsTheModule) {
    AstModule *t0 = code("@profile(t0);\nfn f() {}\n");
    ASSERT_EQ(t0->profile, (u32)AST_PROFILE_T0);
    AstModule *t2 = code("fn f() {}\n");
    const char *src = "let s: string = \"x\";\n";
    ASSERT_NE(tests(src, 10, t0), nullptr);
    ASSERT_NE(vars, nullptr);
    EXPECT_EQ(type_str(vars->type), "[]const u8");
    ASSERT_NE(tests(src, 10, t2), nullptr);
    EXPECT_EQ(vars->type->kind, (u32)TREF_PRIMITIVE);
    EXPECT_EQ(vars->type->prim, (u32)TOK_STRING);
    // The entry without a module keeps the t2 rule.
    diags.clear();
    ZirkScanner *s = zirk_scanner_create(arena, copy(src), strlen(src), "m.zirk");
    // The null passed for the constants also shows that an out list the caller does not want can
    // be left out.
    ASSERT_NE(zirk_parse_tests(arena, s, collect, &diags, nullptr, &vars), nullptr);
    EXPECT_EQ(vars->type->prim, (u32)TOK_STRING);
}

TEST_F(TestRegion, NullArgumentsAndOutLists) {
    // An address that must never be read. Starting from a non-null value makes it visible that the
    // lists are set to null even when there is no scanner.
    AstConst *c = reinterpret_cast<AstConst *>(1);
    AstVar *v = reinterpret_cast<AstVar *>(1);
    EXPECT_EQ(zirk_parse_tests(arena, nullptr, collect, &diags, &c, &v), nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(zirk_parse_tests(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    // A silent parse: no callback, the same null result after an error.
    ZirkScanner *s = zirk_scanner_create(arena, "42", 2, "m.zirk");
    // Without a callback the null result is the only sign of the error.
    EXPECT_EQ(zirk_parse_tests(arena, s, nullptr, nullptr, nullptr, nullptr), nullptr);
    // No module means there is nothing to merge into, which counts as a failure and not as an
    // empty success.
    EXPECT_EQ(zirk_merge_test_region(arena, nullptr, nullptr, nullptr, nullptr, collect, &diags), false);
    EXPECT_EQ(zirk_code_decl_named(nullptr, "x", 1, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Fixture pass
// ---------------------------------------------------------------------------

TEST_F(TestRegion, NoFixturesGiveNoModule) {
    // Null with no message means that the region declares no fixtures. The syntax error tests
    // below get null together with a message, so a caller needs both to tell the two apart.
    const char *cases[] = {
        "",
        "   \n\n",
        "test \"a\" {}\nfn h() {}\nconst C = 1;\nlet v = 2;\n",
        // Declarations inside blocks are not fixtures.
        "test \"a\" { struct S {} }\nfn h() { import; }\n",
        "@zirk fn f() {}\n@zirk const X = 1;\n",
        "`",  // the first token is an invalid one
    };
    for (const char *src : cases) {
        EXPECT_EQ(fixtures(src), nullptr) << src;
        EXPECT_TRUE(diags.empty()) << src;
    }
    // A null text is treated as having no fixtures even though the length says 5.
    EXPECT_EQ(zirk_parse_test_fixtures(arena, nullptr, 5, "m.zirk", 1, collect, &diags), nullptr);
}

TEST_F(TestRegion, FixtureDeclarationsKeepTheirPositions) {
    // Fixtures are mixed with tests, helpers and a variable, so dropping the rest must not shift
    // what remains. The trailing numbers are the file lines that the expectations below refer to.
    AstModule *fx = fixtures(
        "test \"a\" {\n"                       // 10
        "  let s = S { a: 1 };\n"               // 11
        "}\n"                                   // 12
        "   import m from \"m\";\n"            // 13
        "struct S { a: i64 }\n"                 // 14
        "\tpub enum E { A, B }\n"               // 15
        "fn h() {}  tagged T { A { x: i64 } B }\n"  // 16
        "@packed @align(4) struct P { a: u8 }\n"// 17
        "  @zirk { let x = 1; }\n"              // 18
        "@thread_local var t: i64;\n"           // 19
        "struct R {}\n"                         // 20
        "@foo fn f() {}\n"                      // 21
        "struct W {}\n");                       // 22
    ASSERT_NE(fx, nullptr) << diags[0];
    EXPECT_TRUE(diags.empty());
    // The helpers, the test and the thread-local variable belong to the first pass, so this module
    // must hold none of them.
    EXPECT_EQ(fx->fns, nullptr);
    EXPECT_EQ(fx->vars, nullptr);
    EXPECT_EQ(fx->thread_local_count, 0u);
    EXPECT_EQ(fx->profile, (u32)AST_PROFILE_T2);
    ASSERT_EQ(count(fx->imports), 1u);
    EXPECT_EQ(fx->imports->loc.line, 13u);
    // An import is positioned at its alias, not at its keyword: after three spaces import starts
    // at column 4 and m at column 11.
    EXPECT_EQ(fx->imports->loc.col, 11u);
    // Four and not more: the S { a: 1 } inside the test block is an expression and must not be
    // taken for a declaration.
    ASSERT_EQ(count(fx->structs), 4u);
    struct Want {
        const char *name;
        // For P the two attributes and their spaces fill 18 characters, so the struct word is at
        // column 19; both attributes are counted.
        u32 line, col;
        u32 attrs;
    } want[] = {{"S", 14, 1, 0}, {"P", 17, 19, 2}, {"R", 20, 1, 0}, {"W", 22, 1, 0}};  // at their `struct`
    for (u32 i = 0; i < 4; i++) {
        const AstStruct *s = nth(fx->structs, i);
        EXPECT_EQ(txt(s->name, s->name_len), want[i].name);
        EXPECT_EQ(s->loc.line, want[i].line) << want[i].name;
        EXPECT_EQ(s->loc.col, want[i].col) << want[i].name;
        EXPECT_EQ(s->attr_count, want[i].attrs) << want[i].name;
    }
    // Unlike a helper's attributes in the first pass, those of a fixture struct take effect.
    EXPECT_TRUE(nth(fx->structs, 1)->is_packed);
    EXPECT_EQ(nth(fx->structs, 1)->align, 4u);
    ASSERT_EQ(count(fx->enums), 1u);
    EXPECT_TRUE(fx->enums->is_pub);
    EXPECT_EQ(fx->enums->loc.line, 15u);
    EXPECT_EQ(fx->enums->loc.col, 6u);  // its `enum`; a tab is one column
    ASSERT_EQ(count(fx->tagged), 1u);
    EXPECT_EQ(fx->tagged->loc.line, 16u);
    // A tagged type is positioned at its name: the word tagged starts at column 12 and T at column
    // 19.
    EXPECT_EQ(fx->tagged->loc.col, 19u);
    ASSERT_EQ(count(fx->comptime_blocks), 1u);
    EXPECT_EQ(fx->comptime_blocks->loc.line, 18u);
    // The position is that of the word after the @ sign, which itself stands at column 3.
    EXPECT_EQ(fx->comptime_blocks->loc.col, 4u);
}

TEST_F(TestRegion, SyntaxErrorsInsideFixturesAtTheirSourcePositions) {
    struct Case {
        const char *src;
        u32 line;
        const char *diag;
    } cases[] = {
        {"test \"a\" {}\nstruct S {\n  a: i64\n  b i64\n}\n", 10, "13:5: expected ':'"},
        {"\n\n      struct S { a i64 }", 40, "42:20: expected ':'"},
        {"test \"a\" {}\r\nstruct S {\r\n  a i64 }\r\n", 3, "5:5: expected ':'"},
        // The text ends inside the struct: kept through its last token.
        {"fn h() {}\n  struct S { a: i64", 10, "11:12: '{' is never closed: expected '}' before the end of the file"},
        {"import m from \"m\"\ntest \"x\" {}\n", 7, "7:18: expected ';'"},
        {"enum E { A = }", 1, "1:14: expected expression"},
        // A ";" right after the "}" is kept, and read as #code reads it.
        {"test \"a\" {}\n  struct S {};", 10, "11:14: unexpected token at module level"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fixtures(c.src, c.line), nullptr) << c.src;
        // Exactly one message: the text around the fixture must not add errors of its own.
        ASSERT_EQ(diags.size(), 1u) << c.src;
        EXPECT_EQ(diags[0], c.diag) << c.src;
    }
}

// The same field is read under both profiles. Passing no module, or using the entry that takes
// none, gives t2, so t0 has to come from the module.
TEST_F(TestRegion, FixturesTakeTheModuleProfile) {
    AstModule *t0 = code("@profile(t0);\n");
    AstModule *fx = fixtures("struct S { s: string }", 10, t0);
    ASSERT_NE(fx, nullptr) << diags[0];
    EXPECT_EQ(fx->profile, (u32)AST_PROFILE_T0);
    EXPECT_EQ(type_str(fx->structs->fields[0].type), "[]const u8");
    AstModule *plain = fixtures("struct S { s: string }", 10, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->profile, (u32)AST_PROFILE_T2);
    EXPECT_EQ(plain->structs->fields[0].type->prim, (u32)TOK_STRING);
    const char *src = "struct S {}";
    AstModule *dflt = zirk_parse_test_fixtures(arena, src, strlen(src), "m.zirk", 1, collect, &diags);
    ASSERT_NE(dflt, nullptr);
    EXPECT_EQ(dflt->profile, (u32)AST_PROFILE_T2);
    EXPECT_EQ(dflt->structs->loc.line, 1u);
    EXPECT_STREQ(dflt->path, "m.zirk");
}

// ---------------------------------------------------------------------------
// Merging the tests
// ---------------------------------------------------------------------------

TEST_F(TestRegion, MergeAppendsTheListsAndOneFloatImport) {
    // The module already has an entry in each list that the merge touches, so the checks below can
    // see that new entries go after the old ones.
    AstModule *m = code("import x from \"x\";\nconst A = 1;\nlet B = 2;\nfn f() {}\n");
    ASSERT_TRUE(merge(m, "const C = 3;\nvar D = 4;\ntest \"a\" {}\nfn h() {}\n"));
    EXPECT_TRUE(diags.empty());
    // The flag is set by a successful merge; the clash tests check that it stays off after a
    // failed one.
    EXPECT_TRUE(m->tests_merged);
    ASSERT_EQ(count(m->consts), 2u);
    EXPECT_EQ(txt(m->consts->next->name, m->consts->next->name_len), "C");
    ASSERT_EQ(count(m->vars), 2u);
    EXPECT_EQ(txt(m->vars->next->name, m->vars->next->name_len), "D");
    std::vector<std::string> names = names_of(m->fns);
    // One function of the module, eight externs, then the test and the helper. That puts __test_a
    // at index 9.
    ASSERT_EQ(names.size(), 1u + 8u + 2u);
    EXPECT_EQ(names[0], "f");
    EXPECT_EQ(names[1], "__zt_assert_fail_cmp");
    EXPECT_EQ(names[9], "__test_a");
    EXPECT_EQ(names[10], "h");
    ASSERT_EQ(count(m->imports), 2u);
    const AstImport *conv = m->imports->next;
    EXPECT_EQ(txt(conv->alias, conv->alias_len), "zirk-conv");
    EXPECT_EQ(txt(conv->path, conv->path_len), "conv");
    EXPECT_TRUE(conv->is_float_format);
    EXPECT_EQ(conv->origin, (u32)AST_IMPORT_COMPILER);
    // Positioned where the first function of the list is: the first support
    // extern, which has no position.
    EXPECT_EQ(conv->loc.line, 0u);
    EXPECT_EQ(zirk_loc_file(conv->loc), nullptr);
}

TEST_F(TestRegion, NoSecondFloatImport) {
    AstModule *m = code("fn f() {}\n");
    ASSERT_NE(zirk_add_float_fmt_import(arena, m, zirk_loc_in("m.zirk", 1, 1)), nullptr);
    ASSERT_TRUE(merge(m, "test \"a\" {}\n"));
    ASSERT_EQ(count(m->imports), 1u);
    EXPECT_EQ(m->imports->loc.line, 1u);
    // Nor from a second merge.
    ASSERT_TRUE(merge(m, "test \"b\" {}\n"));
    EXPECT_EQ(count(m->imports), 1u);
}

TEST_F(TestRegion, MergeWithoutFunctionsAddsNoImport) {
    AstModule *m = code("fn f() {}\n");
    // A node on the stack is enough, because the module is not used after this test ends.
    AstConst c = {};
    c.name = "C";
    c.name_len = 1;
    ASSERT_TRUE(zirk_merge_test_region(arena, m, nullptr, &c, nullptr, collect, &diags));
    // The import comes along with functions. Constants alone are merged, and mark the module as
    // merged, without it.
    EXPECT_EQ(m->imports, nullptr);
    EXPECT_TRUE(m->tests_merged);
    // The node itself is linked into the module, not a copy, so the lists given to a merge must
    // live as long as the module.
    EXPECT_EQ(m->consts, &c);
}

TEST_F(TestRegion, ClashesAreReportedAndNothingIsMerged) {
    struct Case {
        const char *code;
        const char *region;
        std::vector<std::string> diags;
    } cases[] = {
        {"fn N() {}", "const N = 1;",
         {"10:1: #test const 'N' (m.zirk:10) has the name of the #code fn 'N' declared at m.zirk:1; rename one of them"}},
        {"\nconst A = 1;", "let A = 2;",
         {"10:1: #test let 'A' (m.zirk:10) has the name of the #code const 'A' declared at m.zirk:2; rename one of them"}},
        {"var V: i64 = 0;", "var V = 1;",
         {"10:1: #test var 'V' (m.zirk:10) has the name of the #code var 'V' declared at m.zirk:1; rename one of them"}},
        {"let L = 0;", "const L = 1;",
         {"10:1: #test const 'L' (m.zirk:10) has the name of the #code let 'L' declared at m.zirk:1; rename one of them"}},
        {"struct S {}", "const S = 1;",
         {"10:1: #test const 'S' (m.zirk:10) has the name of the #code struct 'S' declared at m.zirk:1; rename one of them"}},
        {"enum E { A }", "let E = 1;",
         {"10:1: #test let 'E' (m.zirk:10) has the name of the #code enum 'E' declared at m.zirk:1; rename one of them"}},
        {"tagged T { A }", "const T = 1;",
         {"10:1: #test const 'T' (m.zirk:10) has the name of the #code tagged 'T' declared at m.zirk:1; rename one of them"}},
        {"type Y = i64;", "var Y = 1;",
         {"10:1: #test var 'Y' (m.zirk:10) has the name of the #code type 'Y' declared at m.zirk:1; rename one of them"}},
        {"", "const C = 1;\nconst C = 2;",
         {"11:1: #test const 'C' (m.zirk:11) has the name of the #test const 'C' declared at m.zirk:10; rename one of them"}},
        {"", "const X = 1;\nlet X = 2;",
         {"11:1: #test let 'X' (m.zirk:11) has the name of the #test const 'X' declared at m.zirk:10; rename one of them"}},
        {"", "let a = 1;\nvar a = 2;",
         {"11:1: #test var 'a' (m.zirk:11) has the name of the #test let 'a' declared at m.zirk:10; rename one of them"}},
        {"", "let helper = 1;\nfn helper() {}",
         {"10:1: #test let 'helper' (m.zirk:10) has the name of the #test fn 'helper' declared at m.zirk:11; rename "
          "one of them"}},
        // The #code declaration wins over an earlier test constant.
        {"fn K() {}", "const K = 1;\nconst K = 2;",
         {"10:1: #test const 'K' (m.zirk:10) has the name of the #code fn 'K' declared at m.zirk:1; rename one of them",
          "11:1: #test const 'K' (m.zirk:11) has the name of the #code fn 'K' declared at m.zirk:1; rename one of them"}},
        // Helper functions: a #code name, an earlier helper's, a test constant's.
        {"fn f() {}", "fn f() {}",
         {"10:1: #test fn 'f' (m.zirk:10) has the name of the #code fn 'f' declared at m.zirk:1; rename one of them"}},
        {"struct S {}", "fn g() {}\nfn S() {}\nfn g() {}",
         {"11:1: #test fn 'S' (m.zirk:11) has the name of the #code struct 'S' declared at m.zirk:1; rename one of them",
          "12:1: #test fn 'g' (m.zirk:12) has the name of the #test fn 'g' declared at m.zirk:10; rename one of them"}},
        {"", "const h = 1;\nfn h() {}",
         {"11:1: #test fn 'h' (m.zirk:11) has the name of the #test const 'h' declared at m.zirk:10; rename one of them"}},
        // Every clash is reported: one per clashing declaration.
        {"fn p() {}\nfn q() {}", "let p = 1;\nvar q = 2;\nlet p = 3;",
         {"10:1: #test let 'p' (m.zirk:10) has the name of the #code fn 'p' declared at m.zirk:1; rename one of them",
          "11:1: #test var 'q' (m.zirk:11) has the name of the #code fn 'q' declared at m.zirk:2; rename one of them",
          "12:1: #test let 'p' (m.zirk:12) has the name of the #code fn 'p' declared at m.zirk:1; rename one of them"}},
    };
    for (const Case &c : cases) {
        AstModule *m = code(c.code);
        // The list heads are saved before the merge, so that a failed merge can be shown to have
        // replaced none of them.
        AstConst *mc = m->consts;
        AstVar *mv = m->vars;
        u32 nfns = count(m->fns);
        EXPECT_FALSE(merge(m, c.region)) << c.region;
        EXPECT_EQ(diags, c.diags) << c.region;
        EXPECT_FALSE(m->tests_merged);
        EXPECT_EQ(m->consts, mc);
        EXPECT_EQ(count(m->consts), count(mc));
        EXPECT_EQ(m->vars, mv);
        EXPECT_EQ(count(m->vars), count(mv));
        EXPECT_EQ(count(m->fns), nfns);
        // Not even the import that a merge adds may appear, so the module stays as it was parsed.
        EXPECT_EQ(m->imports, nullptr);
    }
}

TEST_F(TestRegion, NamesThatDoNotClash) {
    // Each row pairs a #code text with a region that reuses one of its names, or a generated name,
    // in a way the merge accepts. Widening the set of searched names would make rows here fail.
    struct Case {
        const char *code;
        const char *region;
    } cases[] = {
        // Test functions and support externs are not names a variable takes.
        {"", "let __test_x = 1;\ntest \"x\" {}"},
        {"", "let __zt_at = 1;\nlet __zt_setup = 2;\nsetup {}"},
        // Methods, unions, components and imports of #code are not searched.
        {"struct S {}\nfn S.m(self) {}", "const m = 1;"},
        {"union U { a: i64 }", "const U = 1;"},
        {"import io from \"io\";", "let io = 1;"},
        // A helper's own methods are no free functions.
        {"fn f() {}", "struct T {}\nfn T.f(self) {}"},
    };
    for (const Case &c : cases) {
        AstModule *m = code(c.code);
        // A merge can fail without a message, so the list is tested for being empty before its
        // first element is printed.
        EXPECT_TRUE(merge(m, c.region)) << c.region << " -> " << (diags.empty() ? "" : diags[0]);
        EXPECT_TRUE(m->tests_merged);
    }
}

TEST_F(TestRegion, AClashWithoutACallbackStillMergesNothing) {
    AstModule *m = code("fn N() {}");
    AstFn *fns = tests("const N = 1;");
    ASSERT_NE(fns, nullptr);
    // With no callback the false result is all a caller gets, and it must still come before any
    // list is changed.
    EXPECT_FALSE(zirk_merge_test_region(arena, m, fns, consts, vars, nullptr, nullptr));
    EXPECT_FALSE(m->tests_merged);
    EXPECT_EQ(m->consts, nullptr);
    EXPECT_EQ(count(m->fns), 1u);
}

TEST_F(TestRegion, ClashMessageWithoutFiles) {
    // The arguments are the #test side first, its kind, name, length and position, and then the
    // side, kind and position of the other declaration. A position without a file is printed with
    // a question mark in its place.
    zp::report_test_clash(arena, collect, &diags, "let", "name", 4, zirk_loc_in(nullptr, 3, 2), "#code", "fn",
                          zirk_loc_in(nullptr, 7, 1));
    EXPECT_EQ(diags, std::vector<std::string>{
                         "3:2: #test let 'name' (?:3) has the name of the #code fn 'name' declared at ?:7; rename one of them"});
    // A long name is formatted whole.
    std::string longname(600, 'n');
    diags.clear();
    zp::report_test_clash(arena, collect, &diags, "const", longname.data(), (u32)longname.size(),
                          zirk_loc_in("a.zirk", 1, 1), "#test", "const", zirk_loc_in("b.zirk", 2, 1));
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0], "1:1: #test const '" + longname + "' (a.zirk:1) has the name of the #test const '" + longname +
                            "' declared at b.zirk:2; rename one of them");
    // Reporting with no callback and empty positions must do nothing and return.
    zp::report_test_clash(arena, nullptr, nullptr, "let", "x", 1, SrcLoc{}, "#code", "fn", SrcLoc{});
}

TEST_F(TestRegion, CodeDeclNamedSearchOrder) {
    AstModule *m = code(
        "type Z = i64;\ntagged Z2 { A }\nstruct X {}\nfn X() {}\nvar X: i64 = 0;\nconst X = 1;\n"
        "enum Q { A }\nfn Q() {}\nlet W = 1;\nfn W() {}\n");
    struct Case {
        const char *name;
        const char *kind;
        u32 line;
    } cases[] = {{"X", "const", 6}, {"Q", "fn", 8}, {"W", "let", 9}, {"Z", "type", 1}, {"Z2", "tagged", 2}};
    for (const Case &c : cases) {
        SrcLoc at = {};
        const char *kind = zirk_code_decl_named(m, c.name, (u32)strlen(c.name), &at);
        ASSERT_NE(kind, nullptr) << c.name;
        EXPECT_STREQ(kind, c.kind) << c.name;
        EXPECT_EQ(at.line, c.line) << c.name;
    }
    EXPECT_EQ(zirk_code_decl_named(m, "none", 4, nullptr), nullptr);
    // The position argument is optional for a name that is found as well as for one that is not.
    EXPECT_STREQ(zirk_code_decl_named(m, "Q", 1, nullptr), "fn");
    // Import stubs and support declarations are not #code declarations.
    AstModule *s = code("fn a() {}\nfn b() {}\n");
    // The flags are set by hand on parsed functions, so the lookups below differ from an ordinary
    // match in nothing but the flag.
    s->fns->is_stub = 1;
    s->fns->next->is_support = 1;
    EXPECT_EQ(zirk_code_decl_named(s, "a", 1, nullptr), nullptr);
    EXPECT_EQ(zirk_code_decl_named(s, "b", 1, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Merging the fixtures
// ---------------------------------------------------------------------------

TEST_F(TestRegion, FixtureMerge) {
    AstModule *m = code("import a from \"a\";\nstruct A {}\nenum EA { X }\ntagged TA { X }\n@zirk { }\n");
    AstModule *fx = fixtures(
        "import b from \"b\";\nstruct B {}\nenum EB { Y }\ntagged TB { Y }\n@zirk { }\nimport c from \"c\";\n"
        "struct C {}\n");
    ASSERT_NE(fx, nullptr) << diags[0];
    // Compiler-added imports of the fixtures module stay behind.
    ASSERT_NE(zirk_add_float_fmt_import(arena, fx, SrcLoc{}), nullptr);
    ASSERT_NE(zirk_add_locale_import(arena, fx, SrcLoc{}), nullptr);
    // A constant placed in the fixtures module by hand; it must stay there, since constants reach
    // the module through the other merge.
    AstConst extra = {};
    extra.name = "K";
    extra.name_len = 1;
    fx->consts = &extra;
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));

    std::vector<std::string> imports;
    for (const AstImport *i = m->imports; i; i = i->next) imports.push_back(txt(i->alias, i->alias_len));
    EXPECT_EQ(imports, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(nth(m->imports, 1)->loc.line, 10u);
    EXPECT_EQ(nth(m->imports, 2)->loc.line, 15u);
    // The imports written in the source have moved over, and the two added here for the compiler
    // are what is left in the fixtures module, still linked in order.
    ASSERT_EQ(count(fx->imports), 2u);
    EXPECT_TRUE(fx->imports->is_float_format);
    EXPECT_EQ(txt(fx->imports->next->alias, fx->imports->next->alias_len), "zirk-locale");

    std::vector<std::string> structs;
    for (const AstStruct *s = m->structs; s; s = s->next) structs.push_back(txt(s->name, s->name_len));
    EXPECT_EQ(structs, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(count(m->enums), 2u);
    EXPECT_EQ(txt(m->enums->next->name, m->enums->next->name_len), "EB");
    EXPECT_EQ(count(m->tagged), 2u);
    EXPECT_EQ(txt(m->tagged->next->name, m->tagged->next->name_len), "TB");
    ASSERT_EQ(count(m->comptime_blocks), 2u);
    EXPECT_EQ(m->comptime_blocks->next->loc.line, 14u);
    EXPECT_EQ(m->consts, nullptr);  // nothing else is taken

    // A second merge of the same fixtures adds nothing and links no list
    // into itself.
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));
    EXPECT_EQ(count(m->imports), 3u);
    EXPECT_EQ(count(m->structs), 3u);
    EXPECT_EQ(count(m->comptime_blocks), 2u);

    EXPECT_TRUE(zirk_merge_test_fixtures(arena, nullptr, fx, collect, &diags));
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, nullptr, collect, &diags));
    // The same module on both sides is accepted as nothing to do; appending a list to itself would
    // make it circular.
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, m, collect, &diags));
    EXPECT_EQ(count(m->structs), 3u);
}

TEST_F(TestRegion, FixtureClashesAreReportedAndNothingIsMerged) {
    AstModule *m = code("import a from \"a\";\nstruct A {}\nfn helper() {}\n");
    ASSERT_TRUE(merge(m, "fn aid() {}\n"));
    AstModule *fx = fixtures(
        "import a from \"a\";\nstruct A {}\nenum helper { X }\nstruct B {}\ntagged B { Y }\nimport c from \"c\";\n"
        "import c from \"d\";\nstruct aid {}\n");
    ASSERT_NE(fx, nullptr) << diags[0];
    // Counted after the first merge, which has already added an import of its own, so the later
    // comparison covers the second merge alone.
    u32 imports = count(m->imports);
    EXPECT_FALSE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));
    EXPECT_EQ(diags, (std::vector<std::string>{
                         "11:1: #test struct 'A' (m.zirk:11) has the name of the struct 'A' declared at m.zirk:2; "
                         "rename one of them",
                         "17:1: #test struct 'aid' (m.zirk:17) has the name of the fn 'aid' declared at m.zirk:10; "
                         "rename one of them",
                         "12:1: #test enum 'helper' (m.zirk:12) has the name of the fn 'helper' declared at m.zirk:3; "
                         "rename one of them",
                         "14:8: #test tagged 'B' (m.zirk:14) has the name of the #test struct 'B' declared at "
                         "m.zirk:13; rename one of them",
                         "10:8: #test import 'a' (m.zirk:10) has the name of the #code import 'a' declared at "
                         "m.zirk:1; rename one of them",
                         "16:8: #test import 'c' (m.zirk:16) has the name of the #test import 'c' declared at "
                         "m.zirk:15; rename one of them"}));
    // Nothing merged.
    EXPECT_EQ(count(m->structs), 1u);
    EXPECT_EQ(count(m->enums), 0u);
    EXPECT_EQ(count(m->imports), imports);
}

// The reader and both merges look names up in an index: four times the tests,
// helpers and fixture types is about four times the lookups, not sixteen.
TEST_F(TestRegion, NameChecksGrowLinearly) {
    // Runs the complete path for n tests, n helpers, n structs and n constants with distinct
    // names, and returns the work it took. Each call parses a new module, so the two sizes do not
    // clash in the shared arena.
    auto work = [&](int n) {
        std::string region;
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            region += "test \"t" + k + "\" {}\nfn h" + k + "() {}\nstruct S" + k + " {}\nconst C" + k + " = 1;\n";
        }
        // Measured as a difference of a work counter and not as time, so the speed of the machine
        // has no influence.
        u64 before = zirk_work_done();
        AstModule *m = code("fn main() {}\n");
        EXPECT_TRUE(merge(m, region));
        // The same text is read a second time, now for its structs, and goes into a module that
        // already holds the tests.
        AstModule *fx = fixtures(region);
        EXPECT_NE(fx, nullptr);
        EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));
        EXPECT_EQ(count(m->structs), (u32)n);
        return zirk_work_done() - before;
    };
    u64 small = work(1000), large = work(4000);
    EXPECT_GT(small, 0u);
    // Six leaves room above the factor of four that linear growth gives, and is still far below
    // the sixteen that comparing each name with each other would give.
    EXPECT_LE(large, 6 * small) << small << " then " << large;
}

TEST_F(TestRegion, FixtureMergeIntoAModuleWithoutImports) {
    AstModule *m = code("fn f() {}\n");
    AstModule *fx = fixtures("import io from \"io\";\n");
    ASSERT_NE(fx, nullptr);
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));
    // With no import in the module there is no last node to append to, so the merge has to set the
    // head of the list.
    ASSERT_EQ(count(m->imports), 1u);
    EXPECT_EQ(txt(m->imports->alias, m->imports->alias_len), "io");
    // The node was moved, not shared: the fixtures module gives up its import.
    EXPECT_EQ(fx->imports, nullptr);
}

// The whole calling order over a source file's regions.
TEST_F(TestRegion, CheckPathOverASourceFile) {
    std::string src =
        "fn add(a: i64, b: i64) -> i64 { return a + b; }\n"   // 1
        "#test\n"                                              // 2
        "import m from \"m\";\n"                               // 3
        "struct Pair { a: i64, b: i64 }\n"                     // 4
        "test \"adds 1 + 2\" { @assert(add(1, 2) == 3); }\n"   // 5
        "test \"t\" with [1, 2] [3, 4] as (a, b) { }\n";       // 6
    const char *text = copy(src);
    // The module has to be parsed first, because both region passes and both merges below take it
    // as an argument.
    AstModule *m = zirk_parse_source(arena, text, src.size(), "m.zirk", collect, &diags);
    ASSERT_NE(m, nullptr);
    SourceText st{"m.zirk", text, src.size()};
    SourceRegions rs;
    ASSERT_EQ(zirk_split_regions(&st, &rs, collect, &diags), 0);
    // The #test region is the last one in this text, and the next check confirms its kind before
    // it is used.
    const SourceRegion *r = &rs.regions[rs.count - 1];
    ASSERT_EQ(r->kind, (u32)REGION_TEST);
    ASSERT_EQ(r->first_line, 3u);
    ZirkScanner *s = zirk_scanner_create(arena, r->text, r->length, "m.zirk");
    zirk_scanner_set_line(s, r->first_line);
    AstFn *fns = zirk_parse_tests_of(arena, s, m, collect, &diags, &consts, &vars);
    ASSERT_NE(fns, nullptr);
    // Reads the same region text again from its first line; the scanner of the first pass is not
    // involved.
    AstModule *fx = zirk_parse_test_fixtures_of(arena, r->text, r->length, "m.zirk", r->first_line, m, collect, &diags);
    ASSERT_NE(fx, nullptr);
    // Tests are merged before fixtures, and the fixture merge then checks its names against a
    // module that already includes the helpers.
    ASSERT_TRUE(zirk_merge_test_region(arena, m, fns, consts, vars, collect, &diags));
    EXPECT_TRUE(zirk_merge_test_fixtures(arena, m, fx, collect, &diags));
    EXPECT_TRUE(diags.empty());
    EXPECT_NE(fn_named(m->fns, "__test_adds_1___2"), nullptr);
    EXPECT_EQ(fn_named(m->fns, "__test_adds_1___2")->loc.line, 5u);
    EXPECT_NE(fn_named(m->fns, "__test_t_1"), nullptr);
    ASSERT_EQ(count(m->structs), 1u);
    EXPECT_EQ(m->structs->loc.line, 4u);
    EXPECT_EQ(m->structs->loc.col, 1u);  // its `struct`
    ASSERT_EQ(count(m->imports), 2u);
    // The import from the region comes second, because the merge of the tests had already added
    // its own.
    EXPECT_EQ(txt(m->imports->next->alias, m->imports->next->alias_len), "m");
}

}  // namespace
