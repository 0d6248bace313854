// The region splitter (markers, their order and what hides a "#" line) and
// the parse of a whole source text into one module with file positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/name_index.h"
#include "front/regions.h"
#include "parse_fixture.h"

namespace {

template <typename T>
u32 count(const T *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// A region as "kind@line:text".
std::string show(const SourceRegion &r) {
    return std::to_string(r.kind) + "@" + std::to_string(r.first_line) + ":" + std::string(r.text, r.length);
}

struct Split {
    SourceRegions out;
    std::vector<std::string> diags;
    std::vector<std::string> regions;
    std::string preamble;  // copied: out points into split's text
    i32 rc = 0;
};

Split split(const std::string &text) {
    Split s;
    SourceText src{"m.zirk", text.data(), text.size()};
    s.rc = zirk_split_regions(&src, &s.out, collect, &s.diags);
    for (u32 i = 0; i < s.out.count; i++) s.regions.push_back(show(s.out.regions[i]));
    if (s.out.preamble) s.preamble.assign(s.out.preamble, s.out.preamble_len);
    return s;
}

TEST(Regions, TableFollowsTheKinds) {
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(region_table[i].kind, i);
        EXPECT_EQ(region_table[i].length, strlen(region_table[i].word));
    }
}

TEST(Regions, Splits) {
    struct Case {
        const char *text;
        std::vector<std::string> regions;
    };
    const Case cases[] = {
        {"", {"0@1:"}},
        {"\xEF\xBB\xBF", {"0@1:"}},
        {"\xEF\xBB\xBF" "fn f() {}\n", {"0@1:fn f() {}\n"}},
        {"a\nb", {"0@1:a\nb"}},
        // Text before a first non-code marker is the code region.
        {"a\n#view\nv\n", {"0@1:a\n", "1@3:v\n"}},
        {"#view\nv\n", {"1@2:v\n"}},
        // Each region counts its lines from its marker line; an empty one is kept.
        {"#code\nc\n#view\n#shader\ns1\ns2\n#bytecode", {"0@2:c\n", "1@4:", "3@5:s1\ns2\n", "7@8:"}},
        {"#code  \t\r\nx\r\n#resource\r\n", {"0@2:x\r\n", "5@4:"}},
        {"#code\n#view\n#style\n#shader\n#localization\n#resource\n#test\n#bytecode\n",
         {"0@2:", "1@3:", "2@4:", "3@5:", "4@6:", "5@7:", "6@8:", "7@9:"}},
        // A "#" alone (with blanks) is an ordinary line; so is one not at the line start.
        {"#\n  #view\n# \t\n", {"0@1:#\n  #view\n# \t\n"}},
        // What hides a "#" line: strings, raw strings, block comments, interpolations.
        {"x = \"a\n#ff0000\n\";\n#view\n", {"0@1:x = \"a\n#ff0000\n\";\n", "1@5:"}},
        {"x = \"\"\"\n#view\n\"\"\";\n", {"0@1:x = \"\"\"\n#view\n\"\"\";\n"}},
        {"x = r\"\"\"\\\n#view\n\"\"\";\n#view\n", {"0@1:x = r\"\"\"\\\n#view\n\"\"\";\n", "1@5:"}},
        {"/* a /* b */\n#view\n*/\n#view\n", {"0@1:/* a /* b */\n#view\n*/\n", "1@5:"}},
        {"x = \"{f(\n#view\n)}\";\n#view\n", {"0@1:x = \"{f(\n#view\n)}\";\n", "1@5:"}},
        // Braces inside an interpolation, a string inside it, a string escape.
        {"x = \"{ {a} \"{b}\" }\";\n#view\n", {"0@1:x = \"{ {a} \"{b}\" }\";\n", "1@3:"}},
        {"x = \"\\\"\\{\";\n#view\n", {"0@1:x = \"\\\"\\{\";\n", "1@3:"}},
        // Line comments hide a string's quote; an `r` inside a word opens no raw string.
        {"// \"\n#view\n", {"0@1:// \"\n", "1@3:"}},
        {"x = br\"\"\"a\"\"\";\n#view\n", {"0@1:x = br\"\"\"a\"\"\";\n", "1@3:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Split s = split(c.text);
        EXPECT_EQ(s.rc, 0);
        EXPECT_TRUE(s.diags.empty());
        EXPECT_EQ(s.regions, c.regions);
        EXPECT_FALSE(s.out.preamble);
    }
}

TEST(Regions, Preamble) {
    Split s = split("x\n#code\ny\n");
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.preamble, "x\n");
    EXPECT_EQ(s.regions, std::vector<std::string>{"0@3:y\n"});
    // A byte-order mark belongs to no region, nor to the preamble.
    s = split("\xEF\xBB\xBF#code\ny");
    EXPECT_FALSE(s.out.preamble);
    EXPECT_EQ(s.out.preamble_len, 0u);
    EXPECT_EQ(s.regions, std::vector<std::string>{"0@2:y"});
}

TEST(Regions, Messages) {
    const char *order =
        "region out of order (must be: #code, #view, #style, #shader, #localization, #resource, #test, "
        "#bytecode)";
    const char *comment =
        "unterminated block comment: the comment opened on this line never ends. Block comments nest, so a "
        "'/*' inside one opens another, which needs its own '*/'";
    struct Case {
        const char *text;
        std::string diag;
    };
    const Case cases[] = {
        {"a\n#code x\n", "2:1: unknown region marker"},
        {"#ff0000\n", "1:1: unknown region marker"},
        {"#Code\n", "1:1: unknown region marker"},
        {"#views\n", "1:1: unknown region marker"},
        {"#shader\n#style\n", std::string("2:1: ") + order},
        {"#view\n#shader\n#view\n", "3:1: duplicate region marker"},
        {"#code\n#code\n", "2:1: duplicate region marker"},
        {"a\n#view\n#code\n", std::string("3:1: ") + order},
        // A comment closed and reopened: the line of the one left open.
        {"/* a */\nb\n/* c /* d */\n\n#view\n", std::string("3:1: ") + comment},
        {"x = \"{ /* \";\n#view\n", std::string("1:1: ") + comment},
        // No "#" at any line's start: a comment left open is still found.
        {"a /* b\nc\n", std::string("1:1: ") + comment},
        {"a # b\n/* c", std::string("2:1: ") + comment},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Split s = split(c.text);
        EXPECT_EQ(s.rc, -1);
        EXPECT_EQ(s.diags, std::vector<std::string>{c.diag});
    }
    // The diagnostic names the file; without a callback the split fails silently.
    std::string text = "#nope\n";
    SourceText src{"dir/m.zirk", text.data(), text.size()};
    SourceRegions out;
    struct Seen {
        std::string file;
        u32 severity = 0;
    } seen;
    zirk_split_regions(
        &src, &out,
        [](const Diagnostic *d, void *u) {
            static_cast<Seen *>(u)->file = zirk_loc_file(d->loc);
            static_cast<Seen *>(u)->severity = d->severity;
        },
        &seen);
    EXPECT_EQ(seen.file, "dir/m.zirk");
    EXPECT_EQ(seen.severity, (u32)DIAG_ERROR);
    EXPECT_EQ(zirk_split_regions(&src, &out, nullptr, nullptr), -1);
    EXPECT_EQ(zirk_split_regions(nullptr, &out, nullptr, nullptr), -1);
    EXPECT_EQ(out.count, 0u);
}

struct Source : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    AstModule *parse(const std::string &text) {
        diags.clear();
        const char *copy = zirk_arena_strndup(arena, text.data(), text.size());
        return zirk_parse_source(arena, copy, text.size(), "m.zirk", collect, &diags);
    }
};

TEST_F(Source, AllRegionsMakeOneModule) {
    AstModule *m = parse(
        "import gpu from \"gpu\";\n"      // 1
        "fn main() {}\n"                  // 2
        "#view\n"                         // 3
        "component Counter {}\n"          // 4
        "#style\n"                        // 5
        "Counter { bg: #ff0000; }\n"      // 6
        "#shader\n"                       // 7
        "vertex fn vs() {}\n"             // 8
        "#localization\n"                 // 9
        "#resource\n"                     // 10
        "@windowed\n"                     // 11
        "#test\n"                         // 12
        "this is no code\n"               // 13
        "#bytecode\n"                     // 14
        "\n"                              // 15
        "@bits(16) fn boot() { nop(); }\n");  // 16
    ASSERT_TRUE(m) << (diags.empty() ? "" : diags[0]);
    EXPECT_TRUE(diags.empty());
    ASSERT_EQ(count(m->fns), 3u);
    EXPECT_EQ(txt(m->fns->name, m->fns->name_len), "main");
    EXPECT_EQ(m->fns->loc.line, 2u);
    const AstFn *vs = m->fns->next;
    EXPECT_EQ(txt(vs->name, vs->name_len), "__shader_vs");
    EXPECT_EQ(vs->loc.line, 8u);
    const AstFn *boot = vs->next;
    EXPECT_EQ(txt(boot->name, boot->name_len), "boot");
    EXPECT_TRUE(boot->is_bytecode);
    EXPECT_EQ(boot->loc.line, 16u);
    ASSERT_EQ(count(m->components), 1u);
    EXPECT_EQ(m->components->loc.line, 4u);
    EXPECT_TRUE(m->windowed);
    EXPECT_EQ(m->windowed_loc.line, 11u);
}

// The regions' declarations are appended at kept tails: four times the
// #bytecode functions, #shader stages and refactor blocks is about four
// times the list steps, not sixteen.
TEST_F(Source, AppendingGrowsLinearly) {
    auto work = [&](int n) {
        std::string code = "import gpu from \"gpu\";\nfn main() {}\n", shader = "#shader\n", bytecode = "#bytecode\n";
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            code += "refactor(\"old/r" + k + ".zirk\") {\n  fn moved" + k + "() {}\n}\n";
            shader += "vertex fn vs" + k + "() {}\n";
            bytecode += "fn b" + k + "() { nop(); }\n";
        }
        u64 before = zirk_work_done();
        AstModule *m = parse(code + shader + bytecode);
        u64 done = zirk_work_done() - before;
        EXPECT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
        if (m) {
            EXPECT_EQ(count(m->fns), 1u + 3u * n);
        }
        return done;
    };
    u64 small = work(500), large = work(2000);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 6 * small) << small << " then " << large;
}

TEST_F(Source, CodeLinesKeepTheirFileNumbers) {
    // Preamble and #code region: the parser sees them at their file lines.
    AstModule *m = parse("fn a() {}\n#code\nfn b() {}\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(count(m->fns), 2u);
    EXPECT_EQ(m->fns->loc.line, 1u);
    EXPECT_EQ(m->fns->next->loc.line, 3u);

    struct Case {
        const char *text;
        std::string diag;
    };
    const Case cases[] = {
        {"x\n#code\ny\n", "1:1: "},
        {"\n\n#code\n\nfn f( {}\n", "5:7: "},
        {"#code\nfn f() {}\n#view\n\ncomponent {}\n", "5:11: "},
        {"#code\nfn f() {}\n#shader\nfn g( {}\n", "4:7: "},
        {"#code\nfn f() {}\n#bytecode\n@org(1) fn g() {}\n", "4:1: "},
        // Without a code region the whole text is code and its marker line fails.
        {"#view\ncomponent C {}\n", "1:1: "},
        // The splitter's own messages.
        {"fn f() {}\n#colour\n", "2:1: unknown region marker"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse(c.text));
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].substr(0, c.diag.size()), c.diag) << diags[0];
    }
}

// A file that begins with another region (a theme of only #style) is told
// to write #code first; with it, the file parses.
TEST_F(Source, AFileBeginsWithItsCode) {
    EXPECT_FALSE(parse("#style\nBox { a: 1; }\n"));
    EXPECT_EQ(diags, (std::vector<std::string>{
                         "1:1: a source file begins with its code: write '#code' on a line before '#style' (the "
                         "code may stay empty)"}));
    EXPECT_FALSE(parse("\xEF\xBB\xBF#test\n"));
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].substr(0, 76),
              "1:1: a source file begins with its code: write '#code' on a line before '#te");
    EXPECT_TRUE(parse("#code\n#style\nBox { a: 1; }\n")) << (diags.empty() ? "" : diags[0]);
    EXPECT_TRUE(parse("\n#style\nBox { a: 1; }\n")) << (diags.empty() ? "" : diags[0]);
}

TEST_F(Source, TextWithoutMarkers) {
    AstModule *m = parse("\xEF\xBB\xBF" "fn f() {}\n\nfn g() {}");
    ASSERT_TRUE(m);
    ASSERT_EQ(count(m->fns), 2u);
    EXPECT_EQ(m->fns->next->loc.line, 3u);
    EXPECT_TRUE(parse(""));
    EXPECT_TRUE(diags.empty());
    EXPECT_FALSE(zirk_parse_source(nullptr, "", 0, "m.zirk", nullptr, nullptr));
}

}  // namespace
