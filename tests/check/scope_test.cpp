// The scope of a body: small scopes are scanned, a scope that grows past a
// few locals gets a name index mid-body, and each body's room is counted at
// its start. Names hidden and uncovered across that switch, bodies larger
// than those before them, and names of one body unseen by the next, each on
// one thread and on the pool.
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "codegen/pool.h"

namespace {

// `n` locals v0..v(n-1), each from the one before.
std::string chain(u32 n, const char *indent) {
    std::string s = std::string(indent) + "let v0: i64 = 1;\n";
    for (u32 i = 1; i < n; i++)
        s += std::string(indent) + "let v" + std::to_string(i) + ": i64 = v" + std::to_string(i - 1) + " + 1;\n";
    return s;
}

// `a` is a bool in a block whose locals pass the point the index is made
// at, then, once the block has ended, an i64 of the body.
std::string reused_after_index(u32 inner) {
    return "fn f(n: i64) -> i64 {\n    if (n > 0) {\n        let a: bool = true;\n" + chain(inner, "        ") +
           "        if (a) { return v" + std::to_string(inner - 1) + "; }\n    }\n    let a: i64 = n;\n    return a + 1;\n}\n";
}

// A body far larger than the ones checked before it, then a small one.
std::string growing_bodies(u32 big) {
    return "fn s0(x: i64) -> i64 { let y: i64 = x; return y; }\nfn big() -> i64 {\n" + chain(big, "    ") + "    return v" +
           std::to_string(big - 1) + ";\n}\nfn s1(x: i64) -> i64 { let y: i64 = x + 1; return y; }\n";
}

struct Case {
    const char *name;
    std::string src;
    const char *error_at;  // null: the module checks; else the text its first error points at
    const char *error;
};

// "line:col: " of the first `what` in `src`.
std::string place_of(const std::string &src, const char *what) {
    size_t at = src.find(what);
    if (at == std::string::npos) return "?";
    size_t line_start = src.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    u32 line = 1;
    for (size_t i = 0; i < at; i++) line += src[i] == '\n';
    return std::to_string(line) + ":" + std::to_string(at - line_start + 1) + ": ";
}

struct ScopeRun {
    std::vector<std::string> diags;
    bool ok = false;
};

ScopeRun check_on(const std::string &src, u32 threads) {
    codegen_set_threads(threads);
    zirk_typecheck_set_pool(1, 2);  // every body on the pool, windows of two
    Checked c(src);
    ScopeRun r{c.diags, c.ok};
    codegen_set_threads(0);
    zirk_typecheck_set_pool(64, 8192);
    return r;
}

TEST(CheckScope, NamesAcrossTheIndexAndBodies) {
    const Case cases[] = {
        {"a small scope ends and its name is taken again", reused_after_index(3), nullptr, nullptr},
        {"the index is made in the block, its names leave with it", reused_after_index(40), nullptr, nullptr},
        {"a block's local is gone after the block",
         reused_after_index(40) + "fn g(n: i64) -> i64 {\n    if (n > 0) {\n" + chain(30, "        ") +
             "    }\n    return v3 + 0;\n}\n",
         "v3 + 0", "'v3' is not defined"},
        {"a body larger than those before it", growing_bodies(300), nullptr, nullptr},
        {"a body's names are not the next body's", growing_bodies(300) + "fn after() -> i64 { return v200 + 0; }\n",
         "v200 + 0", "'v200' is not defined"},
    };
    for (const Case &c : cases) {
        ScopeRun one = check_on(c.src, 1);
        ScopeRun pool = check_on(c.src, 4);
        EXPECT_EQ(one.diags, pool.diags) << c.name;
        EXPECT_EQ(one.ok, pool.ok) << c.name;
        if (!c.error_at) {
            EXPECT_TRUE(one.ok) << c.name << "\n" << (one.diags.empty() ? "" : one.diags[0]);
            continue;
        }
        EXPECT_FALSE(one.ok) << c.name;
        ASSERT_FALSE(one.diags.empty()) << c.name;
        EXPECT_EQ(one.diags[0], place_of(c.src, c.error_at) + c.error) << c.name;
    }
}

}  // namespace
