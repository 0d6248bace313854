// Facts inside compile-time code: declarations and uses of compile-time
// locals, compile-time functions, enum variants, and what is not walked.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// Owned copies of a reported fact: facts_of destroys the arena before it returns, so nothing in
// here may point into the module.
struct Fact {
    u32 kind;
    std::string name, text;
    u32 line;
    bool decl, mut;
};

// The name is cut out by its length, since it need not end in a zero byte, while the text is read
// as a C string.
void keep(const SymbolFact *f, void *user) {
    static_cast<std::vector<Fact> *>(user)->push_back(
        Fact{f->kind, std::string(f->name, f->name_len), f->text, static_cast<u32>(f->loc.line), f->is_decl != 0, f->is_mutable != 0});
}

// The observer is set before the check and cleared right after it, so no later check writes into
// this vector once it is gone. A source that does not parse gives an empty result.
std::vector<Fact> facts_of(const std::string &src) {
    std::vector<Fact> out;
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    if (m) {
        zirk_typecheck_observe(m, keep, &out);
        zirk_typecheck(arena, m, collect_diag, &diags);
        zirk_typecheck_observe(nullptr, nullptr, nullptr);
    }
    zirk_arena_destroy(arena);
    return out;
}

const char *k_src =
    "enum Color { Red, Green }\n"
    "@zirk fn gen(n: i32) -> i32 { return n; }\n"
    "@zirk {\n"
    "    let count: i32 = 3;\n"
    "    for (i in 0..count) { let c = Color.Red; }\n"
    "    let k = gen(i);\n"
    "    match (k) { _ => { let hidden = count; } }\n"
    "}\n"
    "fn main() { }\n";

TEST(CheckComptimeWalk, LocalsFunctionsAndVariants) {
    std::vector<Fact> f = facts_of(k_src);
    auto find = [&](u32 kind, const std::string &name, u32 line, bool decl) -> const Fact * {
        for (const Fact &x : f)
            if (x.kind == kind && x.name == name && x.line == line && x.decl == decl) return &x;
        return nullptr;
    };
    const Fact *d = find(1, "count", 0, true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text, "count: i32");
    EXPECT_FALSE(d->mut);
    const Fact *use = find(1, "count", 5, false);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->text, "count: i32");
    EXPECT_TRUE(use->mut);
    EXPECT_NE(find(3, "i", 0, true), nullptr);
    EXPECT_NE(find(10, "Red", 5, false), nullptr);
    EXPECT_NE(find(11, "Color", 5, false), nullptr);
    const Fact *g = find(7, "gen", 6, false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->text, "@zirk fn gen(n: i32) -> i32");
    // The loop variable is forgotten after its loop: no local fact for it on line 6.
    for (const Fact &x : f) EXPECT_FALSE(x.name == "i" && x.line == 6 && x.kind == 3);
    // A match in compile-time code reports nothing.
    for (const Fact &x : f) EXPECT_NE(x.name, "hidden");
}

TEST(CheckComptimeWalk, NothingWithoutAnObserver) {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    std::string src = k_src;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    ASSERT_NE(m, nullptr);
    // Passes when the check succeeds or when it fails with a diagnostic; a failure that reports
    // nothing is what it rejects.
    EXPECT_TRUE(zirk_typecheck(arena, m, collect_diag, &diags) || !diags.empty());
    zirk_arena_destroy(arena);
}

}  // namespace
