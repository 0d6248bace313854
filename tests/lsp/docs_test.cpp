// The document store, URIs and paths, and client positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp.h"

namespace {

TEST(LspDocs, StoreTurnsLoneCarriageReturnsIntoLineFeeds) {
    LspDocStore s = {};
    // A line feed replaces a lone carriage return byte for byte, so the six bytes stay six; the
    // pair that ends the text is left as it is.
    LspDocument *d = lsp_doc_store_set(&s, "file:///a", "a\r\rb\r\n", 6);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->text, d->length), "a\n\nb\r\n");
    u64 first = d->stamp;
    // A version set by hand must survive the next store of the same URI, while the stamp has to
    // grow with the new text.
    d->version = 4;
    d = lsp_doc_store_set(&s, "file:///a", "\r", 1);
    EXPECT_EQ(std::string(d->text), "\n");
    EXPECT_GT(d->stamp, first);
    EXPECT_EQ(d->version, 4);
    lsp_doc_store_set(&s, "file:///b", "x", 1);
    lsp_doc_store_remove(&s, "file:///a");
    EXPECT_EQ(lsp_doc_store_get(&s, "file:///a"), nullptr);
    ASSERT_NE(lsp_doc_store_get(&s, "file:///b"), nullptr);
    // Removing a URI that was never stored leaves the count at 1, the entry for b.
    lsp_doc_store_remove(&s, "file:///none");
    EXPECT_EQ(s.count, 1u);
    lsp_doc_store_free(&s);
}

TEST(LspDocs, UrisBecomePathsAndBack) {
    struct Case {
        const char *uri;
        const char *path;
    } cases[] = {
        {"file:///c%3A/Work/a%20b.zirk", "c:/Work/a b.zirk"},
        {"file:///home/u/a.zirk", "/home/u/a.zirk"},
        {"untitled:1", "untitled:1"},
        {"file:///x%zz", "/x%zz"},
        {"file:///", "/"},
    };
    char path[LSP_PATH_MAX];
    for (const Case &c : cases) {
        // An encoded drive colon is decoded, the drive letter lowered and the slash before it
        // dropped. A URI of another scheme passes through whole, and the malformed escape %zz
        // stays as written.
        EXPECT_TRUE(uri_to_path(c.uri, path));
        EXPECT_STREQ(path, c.path) << c.uri;
    }
    char uri[LSP_URI_MAX];
    // Only the drive's colon stays bare: the one inside x:y below becomes %3A. The drive letter
    // keeps its case on this way back.
    path_to_uri("C:\\Work\\a b.zirk", uri);
    EXPECT_STREQ(uri, "file:///C:/Work/a%20b.zirk");
    path_to_uri("/home/u/x:y/\xC3\xA9.zirk", uri);
    EXPECT_STREQ(uri, "file:///home/u/x%3Ay/%C3%A9.zirk");
}

// An encoded NUL would cut the path short and name another file: such a URI
// names none.
TEST(LspDocs, EncodedNulNamesNoFile) {
    char path[LSP_PATH_MAX];
    EXPECT_FALSE(uri_to_path("file:///home/u/a.zirk%00.txt", path));
    // The refusal also leaves the buffer as an empty string, so no half-decoded path remains in
    // it.
    EXPECT_STREQ(path, "");
}

TEST(LspDocs, SamePathFollowsThePlatform) {
    EXPECT_TRUE(lsp_same_path("C:\\A\\b.zirk", "C:/A/b.zirk"));
    EXPECT_FALSE(lsp_same_path("c:/a/", "c:/a"));
    EXPECT_FALSE(lsp_same_path(nullptr, nullptr));
#ifdef _WIN32
    EXPECT_TRUE(lsp_same_path("C:\\A\\b.zirk", "c:/a/B.ZIRK"));
#else
    // Two files whose names differ only in case are two files.
    EXPECT_FALSE(lsp_same_path("/p/A.zirk", "/p/a.zirk"));
#endif
}

// Lines of a long text with every kind of line end, asked in one text and
// then in another of the same length whose lines lie elsewhere.
TEST(LspDocs, PositionsOfALongTextFollowItsContent) {
    std::string a, b;
    std::vector<u64> a_starts = {0}, b_starts = {0};
    const char *ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 3000; i++) {
        a += "line " + std::to_string(i % 10) + ends[i % 3];
        a_starts.push_back(a.size());
        b += "line " + std::to_string(i % 10) + ends[(i + 1) % 3];
        b_starts.push_back(b.size());
    }
    ASSERT_EQ(a.size(), b.size());
    // The second round returns to a after b was asked, so lines remembered for one text must not
    // answer for the other.
    for (int round = 0; round < 2; round++)
        for (const auto &t : {std::make_pair(&a, &a_starts), std::make_pair(&b, &b_starts)})
            for (u64 line : {0u, 1u, 2u, 3u, 1500u, 2998u, 2999u, 3000u}) {
                u64 off = 0;
                ASSERT_TRUE(lsp_position_offset(t.first->data(), t.first->size(), line, 2, &off)) << line;
                u64 want = (*t.second)[line] + (line == 3000 ? 0 : 2);
                EXPECT_EQ(off, want) << "line " << line << " round " << round;
            }
    u64 off = 0;
    EXPECT_FALSE(lsp_position_offset(a.data(), a.size(), 3001, 0, &off));
    lsp_line_memo_free();
}

TEST(LspDocs, PositionsInEachEncoding) {
    // The literal is split because the hex escape would otherwise take the b as another digit.
    const char *line = "a\xF0\x9F\x98\x80" "b";  // a, an emoji of 4 bytes, b
    struct Case {
        u32 encoding;
        u64 character;
        u64 offset;
    } cases[] = {
        {POS_UTF16, 1, 1}, {POS_UTF16, 3, 5}, {POS_UTF16, 2, 5}, {POS_UTF16, 10, 6},
        {POS_UTF32, 2, 5}, {POS_UTF32, 3, 6}, {POS_UTF8, 5, 5},  {POS_UTF8, 3, 5},
    };
    // A character inside the emoji moves forward to its end: UTF-16 unit 2 and UTF-8 byte 3 both
    // give offset 5. One past the line, such as 10, gives the line's end, 6.
    for (const Case &c : cases) {
        lsp_set_position_encoding(c.encoding);
        u64 off = 99;
        EXPECT_TRUE(lsp_position_offset(line, 6, 0, c.character, &off));
        EXPECT_EQ(off, c.offset) << c.encoding << " " << c.character;
    }
    // The encoding is shared state that outlasts a call, so it is put back to UTF-16 after the
    // loop.
    lsp_set_position_encoding(POS_UTF16);
    EXPECT_EQ(lsp_units(line, 6), 4u);
    u64 off = 0;
    EXPECT_TRUE(lsp_position_offset("x\r\ny", 4, 1, 0, &off));
    EXPECT_EQ(off, 3u);
    EXPECT_TRUE(lsp_position_offset("x\ry", 3, 1, 0, &off));
    EXPECT_EQ(off, 2u);
    EXPECT_TRUE(lsp_position_offset("x\n", 2, 1, 0, &off));
    EXPECT_EQ(off, 2u);
    EXPECT_FALSE(lsp_position_offset("x\n", 2, 2, 0, &off));
    EXPECT_STREQ(lsp_position_encoding_name(), "utf-16");
}

TEST(LspDocs, ClientColumnsOfCompilerPositions) {
    const char *t = "let a = \"\xF0\x9F\x98\x80\"; x\nnext";
    u64 n = strlen(t);
    lsp_set_position_encoding(POS_UTF16);
    // Compiler columns count bytes from 1, client columns count units from 0. Nine bytes precede
    // the emoji, so the quote at byte column 14 is 9 + 2 = 11 in UTF-16, 9 + 4 = 13 in UTF-8 and 9
    // + 1 = 10 in UTF-32.
    EXPECT_EQ(lsp_client_col(t, n, 1, 14), 11u);  // the closing quote after the emoji
    EXPECT_EQ(lsp_client_col_after(t, n, 1, 10), 11u);  // the emoji itself: two units
    lsp_set_position_encoding(POS_UTF8);
    EXPECT_EQ(lsp_client_col(t, n, 1, 14), 13u);
    lsp_set_position_encoding(POS_UTF32);
    EXPECT_EQ(lsp_client_col(t, n, 1, 14), 10u);
    lsp_set_position_encoding(POS_UTF16);
    EXPECT_EQ(lsp_client_col(t, n, 2, 3), 2u);
    // Past the line's end there is no character to measure, and the column after is one unit
    // further.
    EXPECT_EQ(lsp_client_col_after(t, n, 1, 100), lsp_client_col(t, n, 1, 100) + 1);
    EXPECT_EQ(lsp_client_col(t, n, 0, 5), 0u);
    // A text starting with a byte-order mark: its column 1 is byte 3.
    EXPECT_EQ(lsp_compiler_offset("\xEF\xBB\xBFxy", 5, 1, 1), 3u);
}

}  // namespace
