// The JSON reader, the UTF-8 helpers and the escaping writer.
#include <gtest/gtest.h>

#include <string>

#include "lsp.h"

namespace {

// Short literal texts go through the JSON reader, the escaping writer and the UTF-8 helpers, and
// the exact results are compared. The two small adapters pass explicit lengths, so a text may be
// cut anywhere or hold a zero byte. A tree returned by the reader belongs to the test, which frees
// it with json_delete.
std::string escaped(const std::string &text, u32 mode) {
    StrBuf b;
    strbuf_init(&b, 16);
    lsp_json_text(&b, text.data(), text.size(), mode);
    std::string s(b.data, b.length);
    strbuf_free(&b);
    return s;
}

JsonValue *parse(const std::string &s) { return json_parse(s.data(), s.size()); }

// A raw tab inside a string is accepted, although strict JSON wants it escaped. Anything after the
// first value, as in "1 2", refuses the whole text.
TEST(LspJson, AcceptsAndRefusesByTheGrammar) {
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"{}", true},           {"[]", true},        {" [1, 2.5e3, -0] ", true}, {"\"a\\tb\"", true},
        {"\"raw\ttab\"", true}, {"true", true},      {"null", true},             {"-", false},
        {"1.", false},          {".5", false},       {"+1", false},              {"1e", false},
        {"[1,]", false},        {"{\"a\":1,}", false}, {"\"\\x\"", false},       {"\"\\u12g4\"", false},
        {"\"open", false},      {"1 2", false},      {"", false},                {"{\"a\" 1}", false},
    };
    for (const Case &c : cases) {
        JsonValue *v = parse(c.text);
        EXPECT_EQ(v != nullptr, c.ok) << c.text;
        // This also runs for the refused texts, so json_delete has to accept null.
        json_delete(v);
    }
}

// The limit is inclusive: 256 nested arrays parse and 257 are refused.
TEST(LspJson, NestingStopsAt256Levels) {
    std::string ok(256, '['), bad(257, '[');
    ok += std::string(256, ']');
    bad += std::string(257, ']');
    JsonValue *v = parse(ok);
    EXPECT_NE(v, nullptr);
    json_delete(v);
    EXPECT_EQ(parse(bad), nullptr);
}

TEST(LspJson, DuplicateKeysFindTheFirstAndLookupsFollowObjects) {
    JsonValue *v = parse("{\"a\":1,\"a\":2,\"td\":{\"uri\":\"file:///x\"},\"s\":\"str\"}");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(json_get(v, "a")->number, 1);
    EXPECT_STREQ(json_get_string(v, "td", "uri", nullptr), "file:///x");
    // "s" is a string and not an object, so the lookup inside it ends in the given fallback. The
    // next line asks for an array where there is an object and gets null.
    EXPECT_EQ(json_get_string(v, "s", "uri", nullptr), nullptr);
    EXPECT_EQ(json_get_array(v, "td"), nullptr);
    json_delete(v);
}

// The pair d83d, de00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. A
// surrogate without its partner becomes U+FFFD, and the character or escape after it is kept.
TEST(LspJson, SurrogatesAndNumbersKeepTheirText) {
    struct Case {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ude00\"", "\xEF\xBF\xBD"},
        {"\"\\ud83dx\"", "\xEF\xBF\xBDx"},
        {"\"\\ud83d\\u0041\"", "\xEF\xBF\xBD" "A"},
        {"\"\\u00e9\"", "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        JsonValue *v = parse(c.text);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(std::string(v->string, v->length), c.bytes) << c.text;
        json_delete(v);
    }
    JsonValue *n = parse("1.50");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->number_text, "1.50");
    EXPECT_EQ(n->number, 1.5);
    json_delete(n);
    JsonValue *z = parse("\"a\\u0000b\"");
    ASSERT_NE(z, nullptr);
    // The decoded zero byte counts, so length and not strlen gives the size of a string.
    EXPECT_EQ(z->length, 3u);
    json_delete(z);
}

TEST(LspJson, PrefixReportsWhereTheValueEnds) {
    u64 used = 0;
    JsonValue *v = json_parse_prefix("1 2", 3, &used);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 1);
    // The blank after the 1 is counted as used, so the offset points at the 2.
    EXPECT_EQ(used, 2u);
    json_delete(v);
}

// Invalid bytes are replaced one by one, which is why the three bytes of the encoded surrogate
// give three U+FFFD. Mode 1 widens a tab to four spaces and puts two spaces before a newline, a
// hard line break in Markdown. Mode 2 drops the control character that mode 0 writes as an escape.
TEST(LspJson, EscapingByMode) {
    EXPECT_EQ(escaped("a\xFF" "b", 0), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(escaped("\t", 1), "    ");
    EXPECT_EQ(escaped("\x01", 0), "\\u0001");
    EXPECT_EQ(escaped("\x01", 2), "");
    EXPECT_EQ(escaped("a\nb", 1), "a  \\nb");
    EXPECT_EQ(escaped("q\"\\", 2), "q\\\"\\\\");
    EXPECT_EQ(escaped("\r\n", 0), "\\r\\n");
    EXPECT_EQ(escaped("\xE2\x82\xAC", 0), "\xE2\x82\xAC");
    EXPECT_EQ(escaped("\xED\xA0\x80", 0), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded surrogate
}

// E2 announces three bytes, so with two of them present the cut falls back to 1, just after the
// `a`. C0 80 is an overlong form and does not count as a character.
TEST(LspJson, Utf8CutKeepsWholeCharacters) {
    EXPECT_EQ(lsp_utf8_cut("a\xE2\x82", 3), 1u);
    EXPECT_EQ(lsp_utf8_cut("a\xE2\x82\xAC", 4), 4u);
    EXPECT_EQ(lsp_utf8_cut("a\xC0\x80", 3), 1u);
    EXPECT_EQ(lsp_utf8_cut("abc", 2), 2u);
    EXPECT_EQ(lsp_utf8_cut("", 0), 0u);
    u32 cp = 0;
    EXPECT_EQ(lsp_utf8_char("\xF4\x90\x80\x80", 4, &cp), 0u);  // above U+10FFFF
    EXPECT_EQ(lsp_utf8_char("\xF0\x9F\x98\x80", 4, &cp), 4u);
    EXPECT_EQ(cp, 0x1F600u);
}

}  // namespace
