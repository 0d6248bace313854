// The declaration scanner and doc comments.
#include <gtest/gtest.h>

#include <string>

#include "front/arena.h"
#include "lsp.h"

namespace {

// Runs the declaration scanner and the doc comment extractor on small texts, some of them
// malformed, and compares the results field by field. Lines count from one here, in symbols and in
// the extractor's argument alike. The scanned symbols are read before their arena is destroyed.
TEST(LspScan, DeclarationsWithKindsParentsAndDetails) {
    std::string t =
        "// A point.\n"
        "/// Two lines.\n"
        "pub struct Point {\n"
        "    x: i32,\n"
        "}\n"
        "fn Point.len(self: Point, k: (i32)) -> i32 {\n"
        "    let n: i32 = 3;\n"
        "    return n;\n"
        "}\n"
        "const LIMIT: u32 = 10;\n"
        "enum Color { Red }\n"
        "fn broken( {\n"
        "#test\n"
        "var late = 1;\n";
    ZirkArena *arena = zirk_arena_create(1 << 16);
    ScannedSymbols out = {};
    scan_symbols("/p/a.zirk", t.data(), t.size(), arena, &out);
    // Kinds are the protocol's SymbolKind numbers, such as 23 for a struct and 12 for a function.
    // A parent is an index into the results: n has 1, which is len, while len itself stays at -1
    // despite its Point prefix. Fields, enum members and the variable under #test are not listed.
    struct Want {
        const char *name;
        u32 kind;
        i32 parent;
        u32 line;
        const char *detail;
    } want[] = {
        {"Point", 23, -1, 3, ""},
        {"len", 12, -1, 6, "(self: Point, k: (i32)) -> i32"},
        {"n", 13, 1, 7, ": i32"},
        {"LIMIT", 14, -1, 10, ": u32"},
        {"Color", 10, -1, 11, ""},
        {"broken", 12, -1, 12, "( {"},  // an unclosed list runs to the region's end
    };
    // The count must match before the loop, which uses it to index want.
    ASSERT_EQ(out.count, ZIRK_COUNTOF(want));
    for (u32 i = 0; i < out.count; i++) {
        const ScannedSymbol &s = out.items[i];
        EXPECT_EQ(std::string(s.name, s.name_len), want[i].name);
        EXPECT_EQ(s.kind, want[i].kind) << want[i].name;
        EXPECT_EQ(s.parent, want[i].parent) << want[i].name;
        EXPECT_EQ(s.loc.line, want[i].line) << want[i].name;
        EXPECT_STREQ(s.detail, want[i].detail) << want[i].name;
    }
    EXPECT_EQ(out.items[0].is_pub, 1);
    EXPECT_EQ(out.items[0].end.line, 5u);
    EXPECT_STREQ(out.items[0].doc, "A point.\nTwo lines.");
    EXPECT_EQ(out.items[2].is_let, 1);
    zirk_arena_destroy(arena);
}

TEST(LspScan, DocCommentNeedsTheLineDirectlyAbove) {
    std::string t = "// far\n\nfn a() {}\n    //   near\nfn b() {}\n";
    char doc[512];
    EXPECT_EQ(extract_doc_comment(t.data(), t.size(), 3, doc), 0u);
    // One space after the slashes is dropped and two stay, so "  near" has length 6.
    EXPECT_EQ(extract_doc_comment(t.data(), t.size(), 5, doc), 6u);
    EXPECT_STREQ(doc, "  near");
    EXPECT_EQ(extract_doc_comment(t.data(), t.size(), 1, doc), 0u);
    std::string many;
    for (int i = 0; i < 200; i++) many += "// " + std::string(10, 'c') + "\n";
    many += "fn c() {}\n";
    // The 200 lines would need 200 * 10 + 199 = 2199 characters, so the text is cut to fit 511 and
    // a terminator, and the return value is the length written.
    u32 n = extract_doc_comment(many.data(), many.size(), 201, doc);
    EXPECT_LE(n, 511u);
    EXPECT_EQ(strlen(doc), n);
}

}  // namespace
