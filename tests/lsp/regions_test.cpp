// Regions, code positions, localisation keys and #bytecode labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp.h"

namespace {

// Asks the region and position queries about in-memory texts directly, with no server session.
// Probes are mostly byte offsets found by searching for a needle, and the search takes the first
// match, so a needle must not occur earlier in the text than the place meant. The queries answer
// in three ways: through the shared region_name, as a plain bool, or as a status with a
// DefinitionLocation whose lines and columns count from zero and whose end is exclusive.
u64 at(const std::string &text, const std::string &needle, u64 plus = 0) { return text.find(needle) + plus; }

// Asking at the very end of each text shows which header is in force there. An indented header,
// one followed by a comment and one with no newline after it all count, while #ffaa00 leaves the
// region at code.
TEST(LspRegions, HeadersNameTheirRegion) {
    struct Case {
        std::string text;
        const char *name;
    } cases[] = {
        {"a\n  #code\nx", "code"},
        {"a\n#view // layout\nx", "view"},
        {"a\n#ffaa00\nx", "code"},
        {"a\n#localization\nx", "localization"},
        {"a\n#bytecode", "bytecode"},
    };
    for (const Case &c : cases) {
        // The answer is left in region_name, so it has to be read before the next call.
        region_at(c.text.data(), c.text.size(), c.text.size());
        EXPECT_STREQ(region_name, c.name) << c.text;
    }
}

TEST(LspRegions, CodeIsNeitherCommentNorString) {
    // Interpolated text such as name is code inside a string, but the closing brace and the quotes
    // belong to the string. The end offset answers true even though the block comment before it is
    // never closed.
    std::string t = "let s = \"a {name} b\"; // note\nlet r = r\"\"\"raw\nmore\"\"\";\nfor\"\"\" x\n/* open";
    struct Case {
        u64 offset;
        bool code;
    } cases[] = {
        {at(t, "name"), true},       {at(t, "a {"), false},      {at(t, "} b"), false},
        {at(t, "\"; //"), false},    {at(t, "note"), false},     {at(t, "raw"), false},
        {at(t, "more"), false},      {at(t, "let r"), true},     {at(t, " x"), false},
        {at(t, "open"), false},      {t.size(), true},
    };
    for (const Case &c : cases) EXPECT_EQ(lsp_offset_is_code(t.data(), t.size(), c.offset), c.code) << c.offset;
    std::string loc = "fn f() {}\n#localization\n\"k\" {\n  en: \"x\"\n}\n";
    EXPECT_FALSE(lsp_offset_is_code(loc.data(), loc.size(), at(loc, "en")));
}

// Questions about a long text resume from states kept for it: every answer
// is the one its place calls for, in whatever order they are asked and
// after another text was asked about in between.
TEST(LspRegions, CodeAnswersOfALongTextHoldAnywhere) {
    // The stray braces sit in comments and a raw string, where they must not count. Each copy
    // closes all it opens, so an answer for one copy holds for every other.
    const std::string block =
        "fn f() {\n    let s = \"a {name} b\"; // note {\n    /* one\n  two } */ let r = r\"\"\"raw {\n\"\"\";\n}\n";
    std::string t;
    for (int i = 0; i < 600; i++) t += block;  // about 50 KiB
    std::string tail = "let z = 1; /* open";
    t += tail;
    struct Probe {
        const char *needle;
        bool code;
    } probes[] = {{"name", true}, {"a {", false}, {"note", false}, {"two", false},
                  {"let r", true}, {"raw", false}, {"\n}\n", true}};
    std::vector<std::pair<u64, bool>> want;
    // Copies from the start, middle and end are probed. A block is 92 bytes with name at 25, so in
    // copy 41 it lies at 41 * 92 + 25 = 3797.
    for (int i : {0, 1, 41, 299, 300, 598, 599})
        for (const Probe &p : probes) want.push_back({(u64)i * block.size() + block.find(p.needle), p.code});
    u64 tail_at = 600 * block.size();
    want.push_back({tail_at + tail.find("z"), true});
    want.push_back({tail_at + tail.find("open"), false});
    std::string other = "// x\nlet y = 2;\n";
    // Round 0 asks forwards, round 1 backwards, and round 2 puts a question about the other text
    // after each one. Offset 3 is a comment there but code in the long text, so mixed-up states
    // would show.
    for (int round = 0; round < 3; round++) {
        for (u64 k = 0; k < want.size(); k++) {
            const auto &w = round == 1 ? want[want.size() - 1 - k] : want[k];
            EXPECT_EQ(lsp_offset_is_code(t.data(), t.size(), w.first), w.second) << w.first << " round " << round;
            if (round == 2) {
                EXPECT_FALSE(lsp_offset_is_code(other.data(), other.size(), 3));
            }
        }
    }
    // A region header far into a long text still decides what follows it.
    std::string loc;
    for (int i = 0; i < 600; i++) loc += block;
    loc += "#localization\n\"k\" {\n  en: \"x\"\n}\n";
    // This text shares its first 55200 bytes with the one above. Each round asks past the header
    // first and then before it, so the localization region must not leak backwards.
    for (int round = 0; round < 2; round++) {
        EXPECT_FALSE(lsp_offset_is_code(loc.data(), loc.size(), loc.rfind("en:")));
        EXPECT_TRUE(lsp_offset_is_code(loc.data(), loc.size(), 599 * block.size() + block.find("let r")));
        EXPECT_FALSE(lsp_offset_is_code(loc.data(), loc.size(), 599 * block.size() + block.find("note")));
    }
    lsp_regions_memo_free();
}

// The lookup returns 2 when it fills in a location, 1 for a key that has no entry, and 0 where
// there is no key.
TEST(LspRegions, KeysGoToTheirEntriesAndBack) {
    std::string t = "fn f() -> string {\n    return @t(\"greet\") + @t(\"none\");\n}\n#localization\n\"greet\" {\n"
                    "    en: \"hello\"\n}\n";
    DefinitionLocation loc;
    // From the use to the entry's key.
    ASSERT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), at(t, "greet", 1), &loc), 2);
    EXPECT_EQ(loc.line, 4);
    EXPECT_EQ(loc.start, 1);
    EXPECT_EQ(loc.end, 6);
    // From a translation line to the first use.
    ASSERT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), at(t, "en:"), &loc), 2);
    EXPECT_EQ(loc.line, 1);
    // Four spaces, "return ", and then @t(" put the g of greet at column 15, just inside the
    // quote.
    EXPECT_EQ(loc.start, 15);
    // A use without an entry.
    EXPECT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), at(t, "none"), &loc), 1);
    EXPECT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), at(t, "return"), &loc), 0);
}

// A label that its own function lacks gives 0, not the 1 that a missing localisation key gives.
TEST(LspRegions, BytecodeLabelsStayInTheirFunction) {
    std::string t = "fn main() {}\n#bytecode\nfn a() {\n    label(loop)\n    jnz(loop)\n}\nfn b() {\n    jnz(loop)\n}\n"
                    "fn c() {\n    label(loop)\n}\n";
    DefinitionLocation loc;
    // Adding 5 skips "jnz(" and lands on the second letter of loop, so the cursor may be anywhere
    // in the name.
    ASSERT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), at(t, "jnz(loop)", 5), &loc), 2);
    EXPECT_EQ(loc.line, 3);
    EXPECT_EQ(loc.start, 10);
    EXPECT_EQ(loc.end, 14);
    // b has no label of its own: the one in c is not found.
    EXPECT_EQ(lsp_region_definition_at("/p/a.zirk", t.data(), t.size(), t.find("jnz(loop)", t.find("fn b")) + 5, &loc), 0);
}

}  // namespace
