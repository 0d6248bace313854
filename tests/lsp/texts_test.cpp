// Source texts: declaration files and their cache.
#include <gtest/gtest.h>

#include "lsp_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

// A save that keeps the size, within the same second, is still seen: the
// cache's stamp has the file's nanosecond time.
TEST(LspTexts, SameSizeSaveWithinASecondIsSeen) {
    std::string dir = test_dir("declsrc");
    std::string f = dir + "/d.zirk";
    write_file(f, "pub fn aaa() {}\n");
    u64 n = 0;
    const char *t = decl_source(f.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "pub fn aaa() {}\n");
    u64 size0 = 0;
    i64 before = zirk_file_stat_ns(f.c_str(), &size0);
    std::string text;
    // Rewrite until the system's clock has moved on (its grain may be coarse).
    for (int i = 0; i < 1000; i++) {
        text = "pub fn b" + std::string(1, (char)('a' + i % 26)) + std::string(1, (char)('a' + (i / 26) % 26)) + "() {}\n";
        write_file(f, text);
        u64 size = 0;
        if (zirk_file_stat_ns(f.c_str(), &size) != before) break;
    }
    if (zirk_file_stat_ns(f.c_str(), nullptr) == before) GTEST_SKIP() << "the file system keeps no finer time";
    t = decl_source(f.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), text);
    zirk_remove(f.c_str());
}

#ifndef _WIN32
// Sets a file's modification time to a fixed second, so that a rewrite of
// the same size keeps its stamp.
bool pin_mtime(const std::string &path) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = 1700000000;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}
#endif

// A cached file is served while its stamp holds; the 65th distinct file
// evicts the first one, which is then read again.
TEST(LspTexts, SixtyFifthFileEvictsTheFirst) {
#ifdef _WIN32
    GTEST_SKIP() << "a file's time is not set back here";
#else
    std::string dir = test_dir("declcache");
    std::string first = dir + "/f0.zirk";
    write_file(first, "old\n");
    ASSERT_TRUE(pin_mtime(first));
    u64 n = 0;
    const char *t = decl_source(first.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "old\n");
    write_file(first, "new\n");
    ASSERT_TRUE(pin_mtime(first));
    t = decl_source(first.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "old\n");  // the same stamp: served from the cache
    for (int i = 1; i <= 64; i++) {
        std::string f = dir + "/f" + std::to_string(i) + ".zirk";
        write_file(f, "file " + std::to_string(i) + "\n");
        ASSERT_NE(decl_source(f.c_str(), nullptr, nullptr, 0, &n), nullptr) << f;
        zirk_remove(f.c_str());
    }
    t = decl_source(first.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "new\n");
    zirk_remove(first.c_str());
#endif
}

TEST(LspTexts, DocumentAndOpenBuffersComeFirst) {
    u64 n = 0;
    EXPECT_STREQ(decl_source("/p\\a.zirk", "/p/a.zirk", "doc", 3, &n), "doc");
#ifdef _WIN32
    EXPECT_STREQ(decl_source("/p/A.zirk", "/p/a.zirk", "doc", 3, &n), "doc");
#else
    // Another file on Linux: not the document's text.
    EXPECT_EQ(decl_source("/p/A.zirk", "/p/a.zirk", "doc", 3, &n), nullptr);
#endif
    EXPECT_EQ(decl_source("/p/none/x.zirk", nullptr, nullptr, 0, &n), nullptr);
}

}  // namespace

namespace {

std::string doc_of(const std::string &text, u32 line) {
    StrBuf b;
    strbuf_init(&b, 64);
    doc_comment(text.data(), text.size(), line, &b);
    std::string s(b.data, b.length);
    strbuf_free(&b);
    return s;
}

TEST(LspTexts, DocCommentsAboveAndBeside) {
    std::string t =
        "// far away\n"                   // 1
        "\n"                              // 2
        "fn a() {}\n"                     // 3
        "/**\n"                           // 4
        " * Two\n"                        // 5
        " * lines.\n"                     // 6
        " */\n"                           // 7
        "fn b() {}\n"                     // 8
        "const N: i32 = 3; // the count\n"  // 9
        "// only a comment\n"             // 10
        "    // near one\n"               // 11
        "    //  near two\n"              // 12
        "fn c() {}\n";                    // 13
    EXPECT_EQ(doc_of(t, 3), "");
    EXPECT_EQ(doc_of(t, 8), "\nTwo\nlines.");  // the empty first line of the block is kept
    EXPECT_EQ(doc_of(t, 9), "the count");
    EXPECT_EQ(doc_of(t, 13), "only a comment\nnear one\n near two");
    EXPECT_EQ(doc_of("    // alone\n", 1), "");
}

TEST(LspTexts, ModuleDocAndMembers) {
    StrBuf b;
    strbuf_init(&b, 64);
    std::string m = "@profile(t0)\n// Module text\n// goes on.\n\n// not this\nfn x() {}\n";
    EXPECT_TRUE(lsp_module_doc(m.data(), m.size(), &b));
    EXPECT_STREQ(b.data, "Module text\ngoes on.");
    strbuf_free(&b);
    strbuf_init(&b, 64);
    EXPECT_FALSE(lsp_module_doc("fn x() {}\n", 10, &b));
    strbuf_free(&b);
    std::string s = "struct P {\n    // x: in a comment\n    s: string = \"y: no\",\n    y: i32,\n}\nfn y() {}\n";
    EXPECT_EQ(member_line(s.data(), s.size(), 1, nullptr, "y", 1), 4u);
    EXPECT_EQ(member_line(s.data(), s.size(), 1, nullptr, "z", 1), 0u);
    std::string w = "let count = counter + count;\n";
    EXPECT_EQ(word_on_line(w.data(), w.size(), 1, 10, "count", 5), 22);
    EXPECT_EQ(word_on_line(w.data(), w.size(), 1, 0, "count", 5), 4);
    EXPECT_EQ(word_on_line(w.data(), w.size(), 1, 0, "counte", 6), -1);
}

// The documentation of each kind of declaration: its line's doc comment,
// a member's inside its container (after the variant when the container
// is qualified), a module's at the top of its file, nothing for locals.
TEST(LspTexts, DeclarationDocsByKind) {
    std::string t =
        "// The module.\n"                 // 1
        "\n"                               // 2
        "// A point.\n"                    // 3
        "struct P {\n"                     // 4
        "    // across\n"                  // 5
        "    x: i64 = 0;\n"                // 6
        "}\n"                              // 7
        "tagged S {\n"                     // 8
        "    A { v: f64; }\n"              // 9
        "    B {\n"                        // 10
        "        // the b value\n"         // 11
        "        v: f64;\n"                // 12
        "    }\n"                          // 13
        "}\n"                              // 14
        "fn f(n: i64) {} // trailing\n";  // 15
    struct Case {
        u32 kind, line;
        const char *container, *name, *want;
    } cases[] = {
        {11, 4, nullptr, "P", "A point."},
        {9, 4, "P", "x", "across"},
        {9, 8, "S.B", "v", "the b value"},   // not the v of A
        {9, 8, "S.A", "v", ""},
        {9, 4, "P", "missing", ""},
        {9, 6, nullptr, "x", "across"},       // no container: the declaration line itself
        {7, 15, nullptr, "f", "trailing"},
        {12, 0, nullptr, "m", "The module."},
        {1, 15, nullptr, "n", ""},
        {0, 4, nullptr, "P", ""},
    };
    for (const Case &c : cases) {
        StrBuf b;
        strbuf_init(&b, 64);
        bool any = lsp_decl_doc(c.kind, "/d/doc.zirk", c.line, c.container, c.name, (u32)strlen(c.name),
                                "/d/doc.zirk", t.data(), t.size(), &b);
        EXPECT_EQ(std::string(b.data, b.length), c.want) << c.kind << " " << c.name;
        EXPECT_EQ(any, c.want[0] != 0) << c.kind << " " << c.name;
        strbuf_free(&b);
    }
    StrBuf b;
    strbuf_init(&b, 16);
    EXPECT_FALSE(lsp_decl_doc(7, nullptr, 1, nullptr, "f", 1, "/d/doc.zirk", t.data(), t.size(), &b));
    EXPECT_FALSE(lsp_decl_doc(7, "/d/absent.zirk", 1, nullptr, "f", 1, "/d/doc.zirk", t.data(), t.size(), &b));
    strbuf_free(&b);
}

}  // namespace
