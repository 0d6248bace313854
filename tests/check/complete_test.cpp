// Completion: the place the marker is met at, the candidates in their order,
// labels and insert texts of match patterns, hidden names.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// An ordinary identifier as far as the parser goes, so it can stand wherever a name can. The
// checker learns of it through zirk_typecheck_complete.
const char *k_marker = "__zirk_complete__";

struct Cand {
    u32 kind;
    std::string name, label, insert, text;
};

// Everything is copied, because Completed destroys the arena before a test looks at the list. The
// name comes with a length, and label and insert may be null, which leaves the strings here empty.
void keep(const SymbolFact *f, void *user) {
    auto *out = static_cast<std::vector<Cand> *>(user);
    Cand c;
    c.kind = f->kind;
    c.name.assign(f->name, f->name_len);
    if (f->label) c.label = f->label;
    if (f->insert) c.insert = f->insert;
    c.text = f->text;
    out->push_back(c);
}

// Checks src with "@@" replaced by the marker; the list and the place's kind.
struct Completed {
    std::vector<Cand> cands;
    // -1 stays when the parse fails and no check runs. A check that never meets the marker gives
    // 0, so the two can be told apart.
    i32 what = -1;
    // The source is taken by value: it is edited here, and the tree points into it until the arena
    // goes.
    explicit Completed(std::string src) {
        size_t at = src.find("@@");
        if (at != std::string::npos) src.replace(at, 2, k_marker);
        ZirkArena *arena = zirk_arena_create(0);
        std::vector<std::string> diags;
        AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
        if (m) {
            // The order is fixed. zirk_typecheck takes no completion argument, so the request has
            // to be made before it, and the closing call afterwards returns the kind of place. The
            // check's own result is ignored, since a program with the marker in it is not expected
            // to be correct.
            zirk_typecheck_complete(m, k_marker, (u32)strlen(k_marker), keep, &cands);
            zirk_typecheck(arena, m, collect_diag, &diags);
            what = zirk_typecheck_complete_end();
        }
        zirk_arena_destroy(arena);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const Cand &c : cands) v.push_back(c.name);
        return v;
    }
};

const char *k_decls =
    "import io from \"std/io\";\n"
    "enum Color : u8 { Red, Green = 5 }\n"
    "tagged Shape { Dot Box { w: i32, h: i32 } Line { n: i32 } Ring Star }\n"
    "struct P { x: i32, y: i32, z: i32 }\n"
    "fn P.get(*const self) -> i32 { return self.x; }\n"
    "fn __hidden() {}\n"
    "fn op_thing() {}\n";

// The parameters give one value of each kind to complete on: a tagged value, a struct, an enum and
// a string.
std::string with_body(const char *body) {
    return std::string(k_decls) + "fn area(s: Shape, p: P, c: Color, t: string) -> i32 {\n" + body + "\n    return 0;\n}\n";
}

TEST(CheckComplete, EnumNameOffersVariantsThenAccessors) {
    Completed c(with_body("    let k = Color.@@;"));
    EXPECT_EQ(c.what, 1);
    std::vector<std::string> want = {"Red", "Green", "from_value", "name", "desc"};
    EXPECT_EQ(c.names(), want);
    // Index 2 is the first entry after the two variants.
    EXPECT_EQ(c.cands[2].text, "fn Color.from_value(n: integer) -> ?Self");
}

TEST(CheckComplete, ValuesOfEachType) {
    Completed e(with_body("    let k = c.@@;"));
    EXPECT_EQ(e.what, 1);
    // A value of the enum offers the accessors but not the variants, which belong to the type's
    // name.
    EXPECT_EQ(e.names(), (std::vector<std::string>{"name", "desc"}));
    Completed str(with_body("    let k = t.@@;"));
    ASSERT_EQ(str.cands.size(), 1u);
    EXPECT_EQ(str.cands[0].name, "len");
    EXPECT_EQ(str.cands[0].text, "len: i64");
    Completed st(with_body("    let k = p.@@;"));
    // Fields come in declared order, then the method.
    EXPECT_EQ(st.names(), (std::vector<std::string>{"x", "y", "z", "get"}));
}

TEST(CheckComplete, ScopeOffersLocalsThenModuleNamesWithoutHiddenOnes) {
    Completed c(with_body("    let a = 1;\n    let w = @@;"));
    EXPECT_EQ(c.what, 3);
    std::vector<std::string> names = c.names();
    std::vector<std::string> head(names.begin(), names.begin() + 5);
    // The nearest declaration comes first: the local a, then the parameters s, p, c, t in reverse.
    EXPECT_EQ(head, (std::vector<std::string>{"a", "t", "c", "p", "s"}));
    for (const std::string &n : names) {
        EXPECT_NE(n, "__hidden");
        EXPECT_NE(n, "op_thing");
        EXPECT_NE(n, k_marker);
    }
    EXPECT_EQ(names.back(), "io");
}

TEST(CheckComplete, TypePositionsOfferTypesAndImportsOnly) {
    Completed c(with_body("    let w: @@ = 1;"));
    EXPECT_EQ(c.what, 5);
    // The order goes by kind and not by source, where Color and Shape stand before P. Functions
    // and locals are absent.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"P", "Color", "Shape", "io"}));
}

TEST(CheckComplete, LiteralOffersFieldsNotGiven) {
    Completed c(with_body("    let q = P { x: 1, y: 2, @@: 0 };"));
    EXPECT_EQ(c.what, 4);
    EXPECT_EQ(c.names(), (std::vector<std::string>{"z"}));
}

TEST(CheckComplete, MatchOffersMissingVariantsThenWildcardThenPresent) {
    Completed c(with_body("    match (s) {\n        Shape.Dot => { }\n        Shape.Ring => { }\n        @@ => { }\n    }"));
    EXPECT_EQ(c.what, 7);
    ASSERT_EQ(c.cands.size(), 6u);
    // Box, Line and Star have no arm yet, so they come first, in declared order. The wildcard
    // follows, then Dot and Ring, which are already covered: 3 + 1 + 2 makes 6.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"Box", "Line", "Star", "_", "Dot", "Ring"}));
    EXPECT_EQ(c.cands[0].label, "Shape.Box");
    // The insert text spells out the field names to bind. Star has no fields and so no insert
    // text.
    EXPECT_EQ(c.cands[0].insert, "Shape.Box { w; h }");
    EXPECT_EQ(c.cands[2].label, "Shape.Star");
    EXPECT_EQ(c.cands[2].insert, "");
    EXPECT_EQ(c.cands[3].text, "_ => { }: every value no other arm lists");
}

TEST(CheckComplete, SecondPatternOffersNoVariantWithFieldsAndNoWildcard) {
    Completed c(with_body("    match (s) {\n        Shape.Dot, @@ => { }\n        _ => { }\n    }"));
    EXPECT_EQ(c.what, 7);
    // Box and Line are left out because they have fields. Dot, already listed in the same arm,
    // still comes last as a covered variant.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"Ring", "Star", "Dot"}));
}

TEST(CheckComplete, OnlyTheFirstPlaceListsAndStringsAreNoPlace) {
    // The second marker stands where a scope listing would offer many names, so a single candidate
    // shows that the first place alone was listed.
    Completed two(with_body("    let a = t.@@;\n    let b = __zirk_complete__;"));
    EXPECT_EQ(two.what, 1);
    EXPECT_EQ(two.cands.size(), 1u);
    Completed str(with_body("    let a = \"@@\";"));
    // 0 and not -1: the program parsed and was checked, but text inside a string literal is no
    // name.
    EXPECT_EQ(str.what, 0);
    EXPECT_TRUE(str.cands.empty());
}

}  // namespace
