/*
 * Checks how source text is cut into tokens: their kinds, exact bytes, positions and error
 * messages. Most tests are tables that go through kinds() or positions(), which both rest on
 * scan(); scan() reads one text to its end and checks each token's bounds on the way. Tests of
 * look-ahead, line changes or scanner state call make() and drive the scanner themselves. Tokens
 * point into the scanned text instead of owning a copy, so the fixture keeps each text until the
 * test is over, while the scanners live in its arena.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "front/scanner.h"

namespace {

typedef std::pair<u32, std::string> KT;  // kind and text of one token
typedef std::vector<KT> KTs;

// A token copied out of the scanner. It owns its text and can be compared without regard to the
// source buffer.
struct Tok {
    u32 kind;
    std::string text;
    u32 line, col;
};

struct ScannerFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }

    // A list, because its elements stay where they are when more are added. In a vector, short
    // strings would move on growth and leave earlier scanners and tokens with dangling pointers.
    std::list<std::string> texts;  // every scanned text outlives its scanner

    // The scanner reads the stored copy and not src, so a test that compares token addresses must
    // use texts.back(). The length is passed on its own, which lets a text contain NUL bytes.
    ZirkScanner *make(const std::string &src) {
        texts.push_back(src);
        return zirk_scanner_create(a, texts.back().data(), src.size(), "t.zirk");
    }

    // Every token up to, not including, TOK_EOF; the scan must end within one
    // token per byte, and must end with an EOF of length 0 at the text's end.
    std::vector<Tok> scan(const std::string &src) {
        ZirkScanner *s = make(src);
        const std::string &text = texts.back();
        std::vector<Tok> out;
        EXPECT_NE(s, nullptr);
        if (!s) return out;
        // Runs one time more than there are bytes: "a'b" gives three tokens from three bytes and
        // needs a fourth call for the end. The bound turns a scanner that stops advancing into a
        // failure instead of an endless loop.
        for (u64 i = 0; i <= src.size(); i++) {
            Token t;
            zirk_scanner_next(&t, s);
            if (t.kind == TOK_EOF) {
                EXPECT_EQ(t.len, 0u);
                // The end token points just past the last byte, so it still has a usable place in
                // the text.
                EXPECT_EQ(t.text, text.data() + text.size());
                return out;
            }
            // Holds for error tokens too, including those that point back to an earlier opening
            // quote.
            EXPECT_GE(t.text, text.data());
            EXPECT_LE(t.text + t.len, text.data() + text.size());
            EXPECT_STREQ(zirk_loc_file(t.loc), "t.zirk");
            out.push_back(Tok{t.kind, std::string(t.text, t.len), static_cast<u32>(t.loc.line), static_cast<u32>(t.loc.col)});
        }
        ADD_FAILURE() << "no TOK_EOF within " << src.size() + 1 << " tokens";
        return out;
    }

    // Leaves the positions out, so that tables can list kinds and bytes alone. An empty result
    // means the text held nothing but white space and comments.
    KTs kinds(const std::string &src) {
        KTs out;
        for (const Tok &t : scan(src)) out.push_back(KT(t.kind, t.text));
        return out;
    }

    // The position of every token, "line:col" joined by spaces.
    std::string positions(const std::string &src) {
        std::string out;
        for (const Tok &t : scan(src)) {
            if (!out.empty()) out += ' ';
            out += std::to_string(t.line) + ":" + std::to_string(t.col);
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// Keywords and identifiers

TEST_F(ScannerFixture, EveryKeywordAndAlias) {
    struct Row {
        const char *word;
        u32 kind;
        const char *name;
    } rows[] = {
        {"fn", TOK_FN, "TOK_FN"},
        {"let", TOK_LET, "TOK_LET"},
        {"var", TOK_VAR, "TOK_VAR"},
        {"const", TOK_CONST, "TOK_CONST"},
        {"if", TOK_IF, "TOK_IF"},
        {"else", TOK_ELSE, "TOK_ELSE"},
        {"while", TOK_WHILE, "TOK_WHILE"},
        {"for", TOK_FOR, "TOK_FOR"},
        {"in", TOK_IN, "TOK_IN"},
        {"return", TOK_RETURN, "TOK_RETURN"},
        {"break", TOK_BREAK, "TOK_BREAK"},
        {"continue", TOK_CONTINUE, "TOK_CONTINUE"},
        {"struct", TOK_STRUCT, "TOK_STRUCT"},
        {"enum", TOK_ENUM, "TOK_ENUM"},
        {"tagged", TOK_TAGGED, "TOK_TAGGED"},
        {"union", TOK_UNION, "TOK_UNION"},
        {"match", TOK_MATCH, "TOK_MATCH"},
        {"component", TOK_COMPONENT, "TOK_COMPONENT"},
        {"prop", TOK_PROP, "TOK_PROP"},
        {"event", TOK_EVENT, "TOK_EVENT"},
        {"fire", TOK_FIRE, "TOK_FIRE"},
        {"view", TOK_VIEW, "TOK_VIEW"},
        {"state", TOK_STATE, "TOK_STATE"},
        {"import", TOK_IMPORT, "TOK_IMPORT"},
        {"from", TOK_FROM, "TOK_FROM"},
        {"as", TOK_AS, "TOK_AS"},
        {"is", TOK_IS, "TOK_IS"},
        {"pub", TOK_PUB, "TOK_PUB"},
        {"extern", TOK_EXTERN, "TOK_EXTERN"},
        {"defer", TOK_DEFER, "TOK_DEFER"},
        {"errdefer", TOK_ERRDEFER, "TOK_ERRDEFER"},
        {"thread", TOK_THREAD, "TOK_THREAD"},
        {"emit", TOK_EMIT, "TOK_EMIT"},
        {"readonly", TOK_READONLY, "TOK_READONLY"},
        {"true", TOK_TRUE, "TOK_TRUE"},
        {"false", TOK_FALSE, "TOK_FALSE"},
        {"null", TOK_NULL, "TOK_NULL"},
        {"or", TOK_OR, "TOK_OR"},
        {"type", TOK_TYPE, "TOK_TYPE"},
        {"comptime", TOK_COMPTIME, "TOK_COMPTIME"},
        {"attr", TOK_ATTR, "TOK_ATTR"},
        {"refactor", TOK_REFACTOR, "TOK_REFACTOR"},
        {"yield", TOK_YIELD, "TOK_YIELD"},
        {"i8", TOK_I8, "TOK_I8"},
        {"i16", TOK_I16, "TOK_I16"},
        {"i32", TOK_I32, "TOK_I32"},
        {"i64", TOK_I64, "TOK_I64"},
        {"u8", TOK_U8, "TOK_U8"},
        {"u16", TOK_U16, "TOK_U16"},
        {"u32", TOK_U32, "TOK_U32"},
        {"u64", TOK_U64, "TOK_U64"},
        {"f32", TOK_F32, "TOK_F32"},
        {"f64", TOK_F64, "TOK_F64"},
        {"bool", TOK_BOOL, "TOK_BOOL"},
        {"void", TOK_VOID, "TOK_VOID"},
        {"string", TOK_STRING, "TOK_STRING"},
        {"color", TOK_COLOR, "TOK_COLOR"},
        {"any", TOK_ANY, "TOK_ANY"},
        // Aliases keep their own text and take another word's kind.
        {"int", TOK_I64, "TOK_I64"},
        {"uint", TOK_U64, "TOK_U64"},
        {"float", TOK_F64, "TOK_F64"},
        {"byte", TOK_U8, "TOK_U8"},
    };
    // Guards the table against a row lost or added unnoticed. The count in
    // TokenTextScansBackToItsKind depends on it: 62 rows less the 4 aliases.
    ASSERT_EQ(ZIRK_COUNTOF(rows), 62u);
    for (const Row &r : rows) {
        // The whole word must come back as one token with its own spelling. For "int" that is the
        // text "int" with the kind TOK_I64.
        EXPECT_EQ(kinds(r.word), KTs({{r.kind, r.word}})) << r.word;
        EXPECT_STREQ(zirk_token_kind_name(r.kind), r.name);
    }
}

TEST_F(ScannerFixture, IdentifiersThatAreNotKeywords) {
    // Near misses: keywords in another case, keywords with more letters after them, a width that
    // does not exist, and names starting with the "r" that also opens a raw string.
    const char *idents[] = {"Int", "FN", "fnx", "i128", "u", "_", "_x9", "r", "rx", "r_1", "stringy"};
    for (const char *w : idents) EXPECT_EQ(kinds(w), KTs({{TOK_IDENT, w}})) << w;
    // Identifiers are ASCII: a byte of 128 or above ends one and is an error.
    EXPECT_EQ(kinds("ab\xc3\xa9z"),
              KTs({{TOK_IDENT, "ab"}, {TOK_ERROR, "\xc3"}, {TOK_ERROR, "\xa9"}, {TOK_IDENT, "z"}}));
    // A keyword ends at the first byte that cannot belong to a name; no space is needed.
    EXPECT_EQ(kinds("if(x)"), KTs({{TOK_IF, "if"}, {TOK_LPAREN, "("}, {TOK_IDENT, "x"}, {TOK_RPAREN, ")"}}));
}

// ---------------------------------------------------------------------------
// Punctuation

TEST_F(ScannerFixture, EveryPunctuationText) {
    struct Row {
        const char *text;
        u32 kind;
        const char *name;
    } rows[] = {
        {"(", TOK_LPAREN, "TOK_LPAREN"},       {")", TOK_RPAREN, "TOK_RPAREN"},
        {"{", TOK_LBRACE, "TOK_LBRACE"},       {"}", TOK_RBRACE, "TOK_RBRACE"},
        {"[", TOK_LBRACKET, "TOK_LBRACKET"},   {"]", TOK_RBRACKET, "TOK_RBRACKET"},
        {";", TOK_SEMI, "TOK_SEMI"},           {":", TOK_COLON, "TOK_COLON"},
        {",", TOK_COMMA, "TOK_COMMA"},         {".", TOK_DOT, "TOK_DOT"},
        {"..", TOK_DOTDOT, "TOK_DOTDOT"},      {"..=", TOK_DOTDOT_EQ, "TOK_DOTDOT_EQ"},
        {"...", TOK_ELLIPSIS, "TOK_ELLIPSIS"}, {"->", TOK_ARROW, "TOK_ARROW"},
        {"=>", TOK_FAT_ARROW, "TOK_FAT_ARROW"}, {"@", TOK_AT, "TOK_AT"},
        {"#", TOK_HASH, "TOK_HASH"},           {"$", TOK_DOLLAR, "TOK_DOLLAR"},
        {"?", TOK_QUESTION, "TOK_QUESTION"},   {"!", TOK_BANG, "TOK_BANG"},
        {"+", TOK_PLUS, "TOK_PLUS"},           {"-", TOK_MINUS, "TOK_MINUS"},
        {"*", TOK_STAR, "TOK_STAR"},           {"/", TOK_SLASH, "TOK_SLASH"},
        {"%", TOK_PERCENT, "TOK_PERCENT"},     {"&", TOK_AMP, "TOK_AMP"},
        {"|", TOK_PIPE, "TOK_PIPE"},           {"^", TOK_CARET, "TOK_CARET"},
        {"~", TOK_TILDE, "TOK_TILDE"},         {"<", TOK_LT, "TOK_LT"},
        {">", TOK_GT, "TOK_GT"},               {"=", TOK_ASSIGN, "TOK_ASSIGN"},
        {"==", TOK_EQ, "TOK_EQ"},              {"!=", TOK_NE, "TOK_NE"},
        {"<=", TOK_LE, "TOK_LE"},              {">=", TOK_GE, "TOK_GE"},
        {"<<", TOK_SHL, "TOK_SHL"},            {">>", TOK_SHR, "TOK_SHR"},
        {"&&", TOK_AND_AND, "TOK_AND_AND"},    {"||", TOK_OR_OR, "TOK_OR_OR"},
        {"|>", TOK_PIPE_GT, "TOK_PIPE_GT"},    {"+=", TOK_PLUS_EQ, "TOK_PLUS_EQ"},
        {"-=", TOK_MINUS_EQ, "TOK_MINUS_EQ"},  {"*=", TOK_STAR_EQ, "TOK_STAR_EQ"},
        {"/=", TOK_SLASH_EQ, "TOK_SLASH_EQ"},  {"%=", TOK_PERCENT_EQ, "TOK_PERCENT_EQ"},
        {"&=", TOK_AMP_EQ, "TOK_AMP_EQ"},      {"|=", TOK_PIPE_EQ, "TOK_PIPE_EQ"},
        {"^=", TOK_CARET_EQ, "TOK_CARET_EQ"},  {"<<=", TOK_SHL_EQ, "TOK_SHL_EQ"},
        {">>=", TOK_SHR_EQ, "TOK_SHR_EQ"},
    };
    ASSERT_EQ(ZIRK_COUNTOF(rows), 51u);
    // The added letter has to be one like "z" that is not a hexadecimal digit, because "#"
    // followed by "a" would be a colour literal.
    for (const Row &r : rows) {
        EXPECT_EQ(kinds(r.text), KTs({{r.kind, r.text}})) << r.text;
        // Followed by a letter, so no longer text can match by accident.
        EXPECT_EQ(kinds(std::string(r.text) + "z"), KTs({{r.kind, r.text}, {TOK_IDENT, "z"}})) << r.text;
        EXPECT_STREQ(zirk_token_kind_name(r.kind), r.name);
    }
}

TEST_F(ScannerFixture, LongestMatchPunctuation) {
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        {"a..=b", {{TOK_IDENT, "a"}, {TOK_DOTDOT_EQ, "..="}, {TOK_IDENT, "b"}}},
        {"x>>=1", {{TOK_IDENT, "x"}, {TOK_SHR_EQ, ">>="}, {TOK_INT_LIT, "1"}}},
        {"....", {{TOK_ELLIPSIS, "..."}, {TOK_DOT, "."}}},
        {"...=", {{TOK_ELLIPSIS, "..."}, {TOK_ASSIGN, "="}}},
        {"<<<=", {{TOK_SHL, "<<"}, {TOK_LE, "<="}}},
        {"<<=<", {{TOK_SHL_EQ, "<<="}, {TOK_LT, "<"}}},
        {"|||", {{TOK_OR_OR, "||"}, {TOK_PIPE, "|"}}},
        {"|>|=", {{TOK_PIPE_GT, "|>"}, {TOK_PIPE_EQ, "|="}}},
        {"->=", {{TOK_ARROW, "->"}, {TOK_ASSIGN, "="}}},
        {"-->", {{TOK_MINUS, "-"}, {TOK_ARROW, "->"}}},
        {"=>=", {{TOK_FAT_ARROW, "=>"}, {TOK_ASSIGN, "="}}},
        {"===", {{TOK_EQ, "=="}, {TOK_ASSIGN, "="}}},
        {"!==", {{TOK_NE, "!="}, {TOK_ASSIGN, "="}}},
        {"&&=", {{TOK_AND_AND, "&&"}, {TOK_ASSIGN, "="}}},
        {">>>", {{TOK_SHR, ">>"}, {TOK_GT, ">"}}},
        {"a/b", {{TOK_IDENT, "a"}, {TOK_SLASH, "/"}, {TOK_IDENT, "b"}}},
        {"*/", {{TOK_STAR, "*"}, {TOK_SLASH, "/"}}},
        {"/ /", {{TOK_SLASH, "/"}, {TOK_SLASH, "/"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

// Texts whose bytes sit where one form of token meets another: a name
// starting with "r" beside a raw string, braces in and out of an
// interpolation, punctuation cut by the end of the text, a stray byte or a
// "/" after a line break.
TEST_F(ScannerFixture, FormsThatMeetAtTheirFirstByte) {
    // In the row with "a{ {b} }c", the head covers columns 1 to 3 and the inner braces at 5 and 7
    // are tokens. The brace at 9 closes the interpolation and yields no token of its own; the tail
    // starts after it, at column 10. Two quotes after "r" are too few for a raw string, so that
    // row gives a name and an empty string.
    struct Case {
        const char *src;
        KTs want;
        const char *where;  // positions of the tokens
    } cases[] = {
        {"r", {{TOK_IDENT, "r"}}, "1:1"},
        {"r\"\"", {{TOK_IDENT, "r"}, {TOK_STRING_LIT, "\"\""}}, "1:1 1:2"},
        {"return r\"\"\"x\"\"\" ra", {{TOK_RETURN, "return"}, {TOK_RAW_STRING_LIT, "r\"\"\"x\"\"\""}, {TOK_IDENT, "ra"}},
         "1:1 1:8 1:17"},
        {"{ } {}", {{TOK_LBRACE, "{"}, {TOK_RBRACE, "}"}, {TOK_LBRACE, "{"}, {TOK_RBRACE, "}"}}, "1:1 1:3 1:5 1:6"},
        {"\"a{ {b} }c\" }",
         {{TOK_INTERP_HEAD, "\"a{"}, {TOK_LBRACE, "{"}, {TOK_IDENT, "b"}, {TOK_RBRACE, "}"}, {TOK_INTERP_TAIL, "c\""},
          {TOK_RBRACE, "}"}},
         "1:1 1:5 1:6 1:7 1:10 1:13"},
        {"x..", {{TOK_IDENT, "x"}, {TOK_DOTDOT, ".."}}, "1:1 1:2"},
        {"x.", {{TOK_IDENT, "x"}, {TOK_DOT, "."}}, "1:1 1:2"},
        {"<<", {{TOK_SHL, "<<"}}, "1:1"},
        {"a\n    \x01" "b", {{TOK_IDENT, "a"}, {TOK_ERROR, "\x01"}, {TOK_IDENT, "b"}}, "1:1 2:5 2:6"},
        {"a\n        /b // c\n/* d */ 7", {{TOK_IDENT, "a"}, {TOK_SLASH, "/"}, {TOK_IDENT, "b"}, {TOK_INT_LIT, "7"}},
         "1:1 2:9 2:10 3:9"},
        {"\t\r\n  12.5e3;", {{TOK_FLOAT_LIT, "12.5e3"}, {TOK_SEMI, ";"}}, "2:3 2:9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinds(c.src), c.want) << c.src;
        // Positions are checked apart from the texts, since a token can have the right bytes and
        // still be reported on the wrong line or column.
        EXPECT_EQ(positions(c.src), c.where) << c.src;
    }
}

// ---------------------------------------------------------------------------
// Numbers and colours

TEST_F(ScannerFixture, NumberForms) {
    // The scanner only finds where a number ends and accepts forms without digits, such as "0x"
    // and "1e". A "." joins only when a digit follows, which keeps "1..5" a range and "1.x" a
    // member access. A digit outside the base ends the literal, so "0B12" is "0B1" and "2". An "e"
    // after digits is taken as an exponent, so "1else" splits into "1e" and "lse". Exponent digits
    // take no "_", unlike the others.
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        {"0", {{TOK_INT_LIT, "0"}}},
        {"1_000", {{TOK_INT_LIT, "1_000"}}},
        {"1_", {{TOK_INT_LIT, "1_"}}},
        {"0x1F", {{TOK_INT_LIT, "0x1F"}}},
        {"0XaBc_d", {{TOK_INT_LIT, "0XaBc_d"}}},
        {"0x_ff", {{TOK_INT_LIT, "0x_ff"}}},
        {"0x", {{TOK_INT_LIT, "0x"}}},
        {"0xg", {{TOK_INT_LIT, "0x"}, {TOK_IDENT, "g"}}},
        {"0b1010_1", {{TOK_INT_LIT, "0b1010_1"}}},
        {"0B12", {{TOK_INT_LIT, "0B1"}, {TOK_INT_LIT, "2"}}},
        {"0o17", {{TOK_INT_LIT, "0o17"}}},
        {"0O78", {{TOK_INT_LIT, "0O7"}, {TOK_INT_LIT, "8"}}},
        {"0x1.5", {{TOK_INT_LIT, "0x1"}, {TOK_DOT, "."}, {TOK_INT_LIT, "5"}}},
        {"1.5", {{TOK_FLOAT_LIT, "1.5"}}},
        {"1_000.000_1", {{TOK_FLOAT_LIT, "1_000.000_1"}}},
        {"1e", {{TOK_FLOAT_LIT, "1e"}}},
        {"1E9", {{TOK_FLOAT_LIT, "1E9"}}},
        {"1.5e+3", {{TOK_FLOAT_LIT, "1.5e+3"}}},
        {"2e-", {{TOK_FLOAT_LIT, "2e-"}}},
        {"2e-7_0", {{TOK_FLOAT_LIT, "2e-7"}, {TOK_IDENT, "_0"}}},
        {"1else", {{TOK_FLOAT_LIT, "1e"}, {TOK_IDENT, "lse"}}},
        {"1..5", {{TOK_INT_LIT, "1"}, {TOK_DOTDOT, ".."}, {TOK_INT_LIT, "5"}}},
        {"1.x", {{TOK_INT_LIT, "1"}, {TOK_DOT, "."}, {TOK_IDENT, "x"}}},
        {"1.e5", {{TOK_INT_LIT, "1"}, {TOK_DOT, "."}, {TOK_IDENT, "e5"}}},
        {"1.", {{TOK_INT_LIT, "1"}, {TOK_DOT, "."}}},
        {"1.2.3", {{TOK_FLOAT_LIT, "1.2"}, {TOK_DOT, "."}, {TOK_INT_LIT, "3"}}},
        {"12ab", {{TOK_INT_LIT, "12"}, {TOK_IDENT, "ab"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

TEST_F(ScannerFixture, ColourLiteralsAndHash) {
    // One hexadecimal digit after "#" is enough for a colour, and the literal runs on as long as
    // such digits follow, here up to 22. Without one directly behind it, "#" stands alone.
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        {"#ffcc00", {{TOK_COLOR_LIT, "#ffcc00"}}},
        {"#F", {{TOK_COLOR_LIT, "#F"}}},
        {"#0123456789abcdefABCDEF", {{TOK_COLOR_LIT, "#0123456789abcdefABCDEF"}}},
        {"#ffg", {{TOK_COLOR_LIT, "#ff"}, {TOK_IDENT, "g"}}},
        {"#zz", {{TOK_HASH, "#"}, {TOK_IDENT, "zz"}}},
        {"#", {{TOK_HASH, "#"}}},
        {"# ff", {{TOK_HASH, "#"}, {TOK_IDENT, "ff"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

// ---------------------------------------------------------------------------
// White space, comments and positions

TEST_F(ScannerFixture, Comments) {
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        {"x//c", {{TOK_IDENT, "x"}}},
        {"a // b\nc", {{TOK_IDENT, "a"}, {TOK_IDENT, "c"}}},
        {"/* a /* b */ c */ d", {{TOK_IDENT, "d"}}},
        {"/**/x", {{TOK_IDENT, "x"}}},
        {"/*/**/*/x", {{TOK_IDENT, "x"}}},
        {"/* // */x", {{TOK_IDENT, "x"}}},
        {"// /* \nx", {{TOK_IDENT, "x"}}},
        {"a/**/b", {{TOK_IDENT, "a"}, {TOK_IDENT, "b"}}},
        {"/* a /* b */", {{TOK_ERROR, "/*"}}},
        {"/*/", {{TOK_ERROR, "/*"}}},
        {"/*", {{TOK_ERROR, "/*"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

TEST_F(ScannerFixture, UnterminatedCommentErrorIsAtTheOuterOpening) {
    std::vector<Tok> t = scan("x\n  /* a\n /* b */ c /* d");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].kind, TOK_ERROR);
    EXPECT_EQ(t[1].text, "/*");
    EXPECT_EQ(t[1].line, 2u);
    EXPECT_EQ(t[1].col, 3u);
}

TEST_F(ScannerFixture, PositionsCountBytes) {
    // A tab is one column, CR an ordinary byte, LF a new line at column 1.
    EXPECT_EQ(positions("a\tb \r c\nd\n\n  e"), "1:1 1:3 1:7 2:1 4:3");
    // A multi-line string moves the next token's line on.
    std::vector<Tok> t = scan("x \"a\nb\" y");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].kind, TOK_STRING_LIT);
    EXPECT_EQ(t[1].text, "\"a\nb\"");
    EXPECT_EQ(t[1].line, 1u);
    EXPECT_EQ(t[1].col, 3u);
    // On the second line the rest of the string takes columns 1 and 2 and the space column 3.
    EXPECT_EQ(t[2].line, 2u);
    EXPECT_EQ(t[2].col, 4u);
}

TEST_F(ScannerFixture, ByteOrderMark) {
    ZirkScanner *s = make("\xEF\xBB\xBF");
    Token t;
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.kind, TOK_EOF);
    // The three bytes of the mark take up no columns; the text after it starts at 1:1.
    EXPECT_EQ(t.loc.line, 1u);
    EXPECT_EQ(t.loc.col, 1u);
    // The literal is in two pieces because a hexadecimal escape takes all the hexadecimal digits
    // that follow, and "ab" would be read as part of it.
    EXPECT_EQ(positions("\xEF\xBB\xBF" "ab c"), "1:1 1:4");
    // Only a mark at the very start is skipped.
    EXPECT_EQ(kinds(" \xEF\xBB\xBF"),
              KTs({{TOK_ERROR, "\xEF"}, {TOK_ERROR, "\xBB"}, {TOK_ERROR, "\xBF"}}));
    // Two bytes of the mark are not a mark, so each is an error.
    EXPECT_EQ(kinds("\xEF\xBB"), KTs({{TOK_ERROR, "\xEF"}, {TOK_ERROR, "\xBB"}}));
}

TEST_F(ScannerFixture, SetLineKeepsTheColumn) {
    std::string src = "a b\nc";
    ZirkScanner *s = make(src);
    Token t;
    // Set before the first token, so that already carries the new line number.
    zirk_scanner_set_line(s, 40);
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.loc.line, 40u);
    EXPECT_EQ(t.loc.col, 1u);
    // A change in the middle of a line affects only the number: "b" is still at column 3. The next
    // line break counts on from the value set, from 7 to 8.
    zirk_scanner_set_line(s, 7);
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.loc.line, 7u);
    EXPECT_EQ(t.loc.col, 3u);
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.loc.line, 8u);
    EXPECT_EQ(t.loc.col, 1u);
    zirk_scanner_set_line(nullptr, 3);  // ignored
}

// ---------------------------------------------------------------------------
// Strings

TEST_F(ScannerFixture, StringForms) {
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        {"\"\"", {{TOK_STRING_LIT, "\"\""}}},
        {"\"ab\" c", {{TOK_STRING_LIT, "\"ab\""}, {TOK_IDENT, "c"}}},
        {"\"a\\\"b\"", {{TOK_STRING_LIT, "\"a\\\"b\""}}},
        {"\"a\\\\\"b", {{TOK_STRING_LIT, "\"a\\\\\""}, {TOK_IDENT, "b"}}},
        // An escaped brace opens no interpolation, nor the braces of \u{...}.
        {"\"\\{x}\"", {{TOK_STRING_LIT, "\"\\{x}\""}}},
        {"\"\\u{7B}{\"", {{TOK_INTERP_HEAD, "\"\\u{7B}{"}, {TOK_ERROR, "\""}}},
        {"\"\\u{10FFFF}\"", {{TOK_STRING_LIT, "\"\\u{10FFFF}\""}}},
        // \u{ takes at most nine bytes from its "{": the tenth "{" opens.
        {"\"\\u{12345678{", {{TOK_INTERP_HEAD, "\"\\u{12345678{"}}},
        {"\"\\u{1234567{\"", {{TOK_STRING_LIT, "\"\\u{1234567{\""}}},
        // ... and stops before a quote, so the string still closes.
        {"\"\\u{12\" x", {{TOK_STRING_LIT, "\"\\u{12\""}, {TOK_IDENT, "x"}}},
        {"\"\"\"\"\"\"", {{TOK_STRING_LIT, "\"\"\"\"\"\""}}},
        {"\"\"\"a \"q\" \"\"b\"\"\"", {{TOK_STRING_LIT, "\"\"\"a \"q\" \"\"b\"\"\""}}},
        {"\"\"\"a\\\"\"\"\"", {{TOK_STRING_LIT, "\"\"\"a\\\"\"\"\""}}},
        {"\"\"\"x\"\"\"\"", {{TOK_STRING_LIT, "\"\"\"x\"\"\""}, {TOK_ERROR, "\""}}},
        {"r\"\"\"a\\n{b}\"\" \"\"\"", {{TOK_RAW_STRING_LIT, "r\"\"\"a\\n{b}\"\" \"\"\""}}},
        {"r\"\"\"\"\"\"", {{TOK_RAW_STRING_LIT, "r\"\"\"\"\"\""}}},
        {"r\"\"x", {{TOK_IDENT, "r"}, {TOK_STRING_LIT, "\"\""}, {TOK_IDENT, "x"}}},
        {"br\"\"\"x\"\"\"", {{TOK_IDENT, "br"}, {TOK_STRING_LIT, "\"\"\"x\"\"\""}}},
        // Unterminated: an error from the opening quote (or "r") to the end.
        {"\"abc", {{TOK_ERROR, "\"abc"}}},
        {"\"ab\\", {{TOK_ERROR, "\"ab\\"}}},
        {"\"", {{TOK_ERROR, "\""}}},
        {"\"\"\"ab\"\"", {{TOK_ERROR, "\"\"\"ab\"\""}}},
        {"r\"\"\"ab\"\"", {{TOK_ERROR, "r\"\"\"ab\"\""}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

// ---------------------------------------------------------------------------
// Interpolation

TEST_F(ScannerFixture, InterpolationTextsAndPositions) {
    std::vector<Tok> t = scan("\"a{x}b{ y }c\" z");
    ASSERT_EQ(t.size(), 6u);
    // Heads and middles include the "{" that ends them, but no text includes the "}" before it.
    // That "}" is at column 5, so the middle text starts at 6.
    const Tok want[] = {
        {TOK_INTERP_HEAD, "\"a{", 1, 1}, {TOK_IDENT, "x", 1, 4},  {TOK_INTERP_MID, "b{", 1, 6},
        {TOK_IDENT, "y", 1, 9},           {TOK_INTERP_TAIL, "c\"", 1, 12}, {TOK_IDENT, "z", 1, 15},
    };
    for (u32 i = 0; i < 6; i++) {
        EXPECT_EQ(t[i].kind, want[i].kind) << i;
        EXPECT_EQ(t[i].text, want[i].text) << i;
        EXPECT_EQ(t[i].line, want[i].line) << i;
        EXPECT_EQ(t[i].col, want[i].col) << i;
    }
    // Mid and tail texts may be empty of contents; their position is the byte
    // after the "}" that closed the interpolation, also on a later line.
    EXPECT_EQ(kinds("\"{a}{b}\""), KTs({{TOK_INTERP_HEAD, "\"{"}, {TOK_IDENT, "a"},
                                        {TOK_INTERP_MID, "{"}, {TOK_IDENT, "b"},
                                        {TOK_INTERP_TAIL, "\""}}));
    EXPECT_EQ(positions("\"{a\n}\nb\""), "1:1 1:3 2:2");
}

// While an expression is open the scanner counts braces: a "{" in it raises the depth, and only a
// "}" at depth zero returns to the string. Doubled braces are no escape: in "{{}}" the outer pair
// is the interpolation and the inner pair gives two tokens.
TEST_F(ScannerFixture, BraceDepthInsideInterpolation) {
    std::vector<Tok> t = scan("\"{ {a:1} }\"");
    KTs want = {{TOK_INTERP_HEAD, "\"{"}, {TOK_LBRACE, "{"}, {TOK_IDENT, "a"}, {TOK_COLON, ":"},
                {TOK_INT_LIT, "1"}, {TOK_RBRACE, "}"}, {TOK_INTERP_TAIL, "\""}};
    ASSERT_EQ(t.size(), want.size());
    for (u32 i = 0; i < want.size(); i++) EXPECT_EQ(KT(t[i].kind, t[i].text), want[i]) << i;
    // The inner block closes at column 8 and the interpolation at 10.
    EXPECT_EQ(t.back().col, 11u);  // right after the last "}"
    // A mid resets the depth; braces outside any string are plain tokens.
    EXPECT_EQ(kinds("} \"{{}}{{a}}\" {"),
              KTs({{TOK_RBRACE, "}"}, {TOK_INTERP_HEAD, "\"{"}, {TOK_LBRACE, "{"}, {TOK_RBRACE, "}"},
                   {TOK_INTERP_MID, "{"}, {TOK_LBRACE, "{"}, {TOK_IDENT, "a"}, {TOK_RBRACE, "}"},
                   {TOK_INTERP_TAIL, "\""}, {TOK_LBRACE, "{"}}));
}

// Each open string has a frame that remembers whether it is plain or triple, and a continuation
// belongs to the innermost one. In the second text the tail of the triple string is "d" with a
// quote before it as content and three quotes after it as the end. The quote left over then starts
// an unterminated string.
TEST_F(ScannerFixture, NestedAndTripleInterpolation) {
    EXPECT_EQ(kinds("\"o{f(\"i{x}j\")}p\""),
              KTs({{TOK_INTERP_HEAD, "\"o{"}, {TOK_IDENT, "f"}, {TOK_LPAREN, "("},
                   {TOK_INTERP_HEAD, "\"i{"}, {TOK_IDENT, "x"}, {TOK_INTERP_TAIL, "j\""},
                   {TOK_RPAREN, ")"}, {TOK_INTERP_TAIL, "p\""}}));
    // A triple frame ends only at three quotes; a plain one inside it at one.
    EXPECT_EQ(kinds("\"\"\"a{\"b{c}\"}\"d\"\"\"\""),
              KTs({{TOK_INTERP_HEAD, "\"\"\"a{"}, {TOK_INTERP_HEAD, "\"b{"}, {TOK_IDENT, "c"},
                   {TOK_INTERP_TAIL, "\""}, {TOK_INTERP_TAIL, "\"d\"\"\""}, {TOK_ERROR, "\""}}));
    // The escape rule holds in a continuation as well: "\{" there opens nothing.
    EXPECT_EQ(kinds("\"\"\"{x}\\{\"\"\""),
              KTs({{TOK_INTERP_HEAD, "\"\"\"{"}, {TOK_IDENT, "x"}, {TOK_INTERP_TAIL, "\\{\"\"\""}}));
}

TEST_F(ScannerFixture, SixteenFramesAtMost) {
    // Sixteen nested heads open; the seventeenth is an error with the head's
    // text and pushes nothing, so its "}" closes the sixteenth frame.
    std::string src;
    for (int i = 0; i < 17; i++) src += "\"{";
    src += "x}";
    std::vector<Tok> t = scan(src);
    // At least 18, because more follows after "x": the "}" returns to the sixteenth string, which
    // is then cut off by the end of the text.
    ASSERT_GE(t.size(), 18u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(t[i].kind, TOK_INTERP_HEAD) << i;
    EXPECT_EQ(t[16].kind, TOK_ERROR);
    EXPECT_EQ(t[16].text, "\"{");
    // Sixteen heads of two bytes come before it, so it starts at offset 32, which is column 33.
    EXPECT_EQ(t[16].col, 33u);
    EXPECT_EQ(t[17].kind, TOK_IDENT);
    // Tok has no Token to pass on, so one is built over the same two bytes. The message depends on
    // the text and not on the location.
    Token e{TOK_ERROR, 2, src.data() + 32, zirk_loc_in(nullptr, 1, 1)};
    EXPECT_STREQ(zirk_token_error_message(&e),
                 "unterminated string literal: no closing '\"' before the end of the file");

    // Sixteen closed ones in a row are fine, and so is a seventeenth after them.
    std::string ok;
    // A closed string gives its frame back. The limit is on strings open at the same time, not on
    // how many a text contains.
    for (int i = 0; i < 16; i++) ok += "\"{";
    ok += "1";
    for (int i = 0; i < 16; i++) ok += "}\"";
    ok += " \"{2}\"";
    for (const Tok &x : scan(ok)) EXPECT_NE(x.kind, TOK_ERROR) << x.text;
}

TEST_F(ScannerFixture, TextEndsInsideAnInterpolatedString) {
    // When the text ends inside the expression there is no error token; all that shows is that no
    // tail came. When it ends in the string part, the error points back to the opening quotes, one
    // or three of them.
    struct Case {
        const char *src;
        KTs want;
    } cases[] = {
        // Inside the expression: the text simply ends.
        {"\"a{x", {{TOK_INTERP_HEAD, "\"a{"}, {TOK_IDENT, "x"}}},
        // In a continuation the string is unterminated, plain or triple: an
        // error, never a tail that would pass for a closed string. The error
        // token is the string's opening quote(s), so it reports as one.
        {"\"a{x}bc", {{TOK_INTERP_HEAD, "\"a{"}, {TOK_IDENT, "x"}, {TOK_ERROR, "\""}}},
        {"\"a{x}", {{TOK_INTERP_HEAD, "\"a{"}, {TOK_IDENT, "x"}, {TOK_ERROR, "\""}}},
        {"\"\"\"a{x}b\"\"", {{TOK_INTERP_HEAD, "\"\"\"a{"}, {TOK_IDENT, "x"}, {TOK_ERROR, "\"\"\""}}},
        // Only the innermost frame ends there.
        {"\"{\"{x}", {{TOK_INTERP_HEAD, "\"{"}, {TOK_INTERP_HEAD, "\"{"}, {TOK_IDENT, "x"},
                      {TOK_ERROR, "\""}}},
    };
    for (const Case &c : cases) EXPECT_EQ(kinds(c.src), c.want) << c.src;

    ZirkScanner *s = make("x = \"{x}");
    Token t;
    // Five calls: the name, "=", the head, the "x" inside it and then the error.
    for (int i = 0; i < 5; i++) zirk_scanner_next(&t, s);
    EXPECT_EQ(t.kind, TOK_ERROR);
    EXPECT_EQ(t.loc.line, 1u);
    // The column of the opening quote, which lies before the two tokens already delivered.
    // Locations therefore do not always rise from token to token.
    EXPECT_EQ(t.loc.col, 5u);
    EXPECT_STREQ(zirk_token_error_message(&t),
                 "unterminated string literal: no closing '\"' before the end of the file");
    // The error also closes the frame. If the frame stayed open, the scanner would still be in
    // that string and the next call could not simply report the end.
    EXPECT_EQ(s->interp_depth, 0u);
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.kind, TOK_EOF);
}

// ---------------------------------------------------------------------------
// Error tokens and their messages

TEST_F(ScannerFixture, StrayBytesAreOneByteErrors) {
    // Form feed and vertical tab are here because they do not count as white space. The bytes from
    // 0x80 up show that nothing outside ASCII is accepted outside strings and comments.
    const char *bytes[] = {"'", "\\", "`", "\f", "\v", "\x01", "\x7f", "\x80", "\xff"};
    for (const char *b : bytes) EXPECT_EQ(kinds(std::string("a") + b + "b"),
                                          KTs({{TOK_IDENT, "a"}, {TOK_ERROR, b}, {TOK_IDENT, "b"}}))
                                    << int(static_cast<u8>(b[0]));
    // Built with its length, as the constructor for C strings would stop at the NUL and leave only
    // "a".
    std::string nul("a\0b", 3);
    EXPECT_EQ(kinds(nul), KTs({{TOK_IDENT, "a"}, {TOK_ERROR, std::string(1, '\0')}, {TOK_IDENT, "b"}}));
}

TEST_F(ScannerFixture, ErrorMessages) {
    const char *comment = "unterminated block comment: '/*' has no closing '*/'";
    const char *triple = "unterminated string: '\"\"\"' has no closing '\"\"\"'";
    const char *plain = "unterminated string literal: no closing '\"' before the end of the file";
    struct Case {
        const char *src;  // scanned; its first error token is judged
        const char *message;
    } cases[] = {
        {"a /* b", comment},
        {"\"\"\"abc", triple},
        {"\"\"\"", triple},
        {"r\"\"\"abc", triple},
        {"r\"\"\"", triple},
        {"\"abc", plain},
        {"\"", plain},
        {"\"\"\"\"\"", triple},
        {"\x80", "unexpected character"},
        // Cut off after an interpolation: reported at the opening quote(s).
        {"\"{x}c", plain},
        {"\"{x}", plain},
        {"\"\"\"{x}cd", triple},
        {"'", "unexpected character"},
    };
    for (const Case &c : cases) {
        ZirkScanner *s = make(c.src);
        Token t;
        // Stops at the end token as well, because that one repeats for ever. A source without an
        // error then fails the next check instead of hanging the test.
        do zirk_scanner_next(&t, s);
        while (t.kind != TOK_ERROR && t.kind != TOK_EOF);
        ASSERT_EQ(t.kind, TOK_ERROR) << c.src;
        EXPECT_STREQ(zirk_token_error_message(&t), c.message) << c.src;
    }
    // Judged by text alone, including texts the scanner never makes.
    Token t{TOK_ERROR, 2, "/*", zirk_loc_in(nullptr, 1, 1)};
    EXPECT_STREQ(zirk_token_error_message(&t), comment);
    // Two quotes would be a complete empty string in a source, but the text starts with a quote
    // and is too short for a triple one, so the plain message applies.
    t.text = "\"\"";
    EXPECT_STREQ(zirk_token_error_message(&t), plain);
    t.text = "r\"\"\"";
    // Only len bytes count. With three of them the text is "r" and two quotes, which is no raw
    // opening, although the third quote is there in memory.
    t.len = 3;
    EXPECT_STREQ(zirk_token_error_message(&t), "invalid token");
    t.len = 0;
    EXPECT_STREQ(zirk_token_error_message(&t), "invalid token");
    t.text = nullptr;
    // A null text with a length above zero must not be read.
    t.len = 5;
    EXPECT_STREQ(zirk_token_error_message(&t), "invalid token");
    EXPECT_STREQ(zirk_token_error_message(nullptr), "invalid token");
}

TEST_F(ScannerFixture, ErrorsDoNotStopTheScan) {
    // Each stray byte is used up as its own token, so scanning goes on with the byte after it.
    EXPECT_EQ(kinds("a ' b \\ c"), KTs({{TOK_IDENT, "a"}, {TOK_ERROR, "'"}, {TOK_IDENT, "b"},
                                        {TOK_ERROR, "\\"}, {TOK_IDENT, "c"}}));
}

// ---------------------------------------------------------------------------
// Look-ahead, end of text, creation

TEST_F(ScannerFixture, PeekNextUnget) {
    std::string src = "a b c";
    ZirkScanner *s = make(src);
    Token p, q, n;
    zirk_scanner_peek(&p, s);
    zirk_scanner_peek(&q, s);  // a second peek scans nothing new
    zirk_scanner_next(&n, s);
    EXPECT_EQ(std::string(p.text, p.len), "a");
    // Equal addresses show that it is the same token, and not another "a" with equal bytes.
    EXPECT_EQ(q.text, p.text);
    EXPECT_EQ(n.text, p.text);
    zirk_scanner_next(&n, s);
    EXPECT_EQ(std::string(n.text, n.len), "b");

    // An ungot token comes back next, then scanning resumes.
    zirk_scanner_unget(s, &n);
    // Handing back the token just read makes it the next one, with its location unchanged.
    zirk_scanner_next(&q, s);
    EXPECT_EQ(q.text, n.text);
    EXPECT_EQ(q.loc.col, 3u);
    zirk_scanner_next(&q, s);
    EXPECT_EQ(std::string(q.text, q.len), "c");

    // One slot: an unget after a peek replaces the peeked token, which is lost.
    ZirkScanner *s2 = make(src);
    // After this peek the scanner has already moved past "a". The made-up token then takes the
    // slot, so "b" follows it and "a" does not come back.
    zirk_scanner_peek(&p, s2);
    Token made{TOK_IDENT, 1, "z", zirk_loc_in(nullptr, 9, 9)};
    zirk_scanner_unget(s2, &made);
    zirk_scanner_next(&q, s2);
    EXPECT_EQ(q.loc.line, 9u);
    zirk_scanner_next(&q, s2);
    EXPECT_EQ(std::string(q.text, q.len), "b");
}

TEST_F(ScannerFixture, EndOfTextRepeats) {
    std::string src = "x  ";
    ZirkScanner *s = make(src);
    Token t;
    zirk_scanner_next(&t, s);
    // The third round peeks instead of reading, and the fourth takes that peeked token, so the end
    // is checked through the look-ahead slot too.
    for (int i = 0; i < 4; i++) {
        if (i == 2) zirk_scanner_peek(&t, s);
        else zirk_scanner_next(&t, s);
        EXPECT_EQ(t.kind, TOK_EOF);
        EXPECT_EQ(t.len, 0u);
        // Compared with the stored copy, since src has another address. This must come before the
        // scans below, which add texts of their own.
        EXPECT_EQ(t.text, texts.back().data() + 3);
        EXPECT_EQ(t.loc.line, 1u);
        EXPECT_EQ(t.loc.col, 4u);
    }
    EXPECT_TRUE(scan("").empty());
    EXPECT_TRUE(scan(" \t\r\n// c").empty());
}

TEST_F(ScannerFixture, CreateRefusals) {
    EXPECT_EQ(zirk_scanner_create(nullptr, "x", 1, "p"), nullptr);
    // Longer than token lengths and columns can describe; nothing is read.
    EXPECT_EQ(zirk_scanner_create(a, "x", u64(UINT32_MAX) + 1, "p"), nullptr);
    // With a null text the given length of 10 is ignored and the text counts as empty. A null path
    // is accepted as well and comes back as a null file name.
    ZirkScanner *s = zirk_scanner_create(a, nullptr, 10, nullptr);
    ASSERT_NE(s, nullptr);
    Token t;
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.kind, TOK_EOF);
    EXPECT_EQ(zirk_loc_file(t.loc), nullptr);
    // A null scanner yields an end of text rather than a crash.
    zirk_scanner_next(&t, nullptr);
    EXPECT_EQ(t.kind, TOK_EOF);
    zirk_scanner_peek(&t, nullptr);
    EXPECT_EQ(t.kind, TOK_EOF);
    zirk_scanner_unget(nullptr, &t);
}

TEST_F(ScannerFixture, ScanningAllocatesNothing) {
    std::string src;
    // Each line has the constructs that need bookkeeping: an interpolated string with a block
    // inside it, and a nested comment.
    for (int i = 0; i < 200; i++) src += "fn f(x: i64) -> i64 { return \"a{x}b{ {1} }\" /* c /* d */ */; }\n";
    ZirkScanner *s = make(src);
    ASSERT_NE(s, nullptr);
    // Measured after make(), because creating the scanner itself uses the arena.
    u64 used = a->tail->used;
    ArenaBlock *tail = a->tail;
    Token t;
    do zirk_scanner_next(&t, s);
    while (t.kind != TOK_EOF);
    // Both values are needed: use of the same block shows in its fill level, and a new block shows
    // as another tail.
    EXPECT_EQ(a->tail, tail);
    EXPECT_EQ(a->tail->used, used);
}

TEST_F(ScannerFixture, KindNames) {
    EXPECT_STREQ(zirk_token_kind_name(TOK_INT_LIT), "TOK_INT_LIT");
    EXPECT_STREQ(zirk_token_kind_name(TOK_INTERP_TAIL), "TOK_INTERP_TAIL");
    EXPECT_STREQ(zirk_token_kind_name(TOK_COLOR_LIT), "TOK_COLOR_LIT");
    EXPECT_STREQ(zirk_token_kind_name(TOK_IDENT), "TOK_IDENT");
    EXPECT_STREQ(zirk_token_kind_name(TOK_EOF), "TOK_EOF");
    EXPECT_STREQ(zirk_token_kind_name(TOK_ERROR), "TOK_ERROR");
    // 28 is a gap inside the range of kinds, so it gets the placeholder, just like numbers far
    // outside the range.
    EXPECT_STREQ(zirk_token_kind_name(28), "TOK_?");
    EXPECT_STREQ(zirk_token_kind_name(121), "TOK_?");
    EXPECT_STREQ(zirk_token_kind_name(UINT32_MAX), "TOK_?");
    // Every other value has its own name.
    for (u32 i = 0; i < TOK_KIND_COUNT; i++)
        for (u32 j = i + 1; j < TOK_KIND_COUNT; j++)
            if (i != 28 && j != 28) {
                // Comparing each pair finds a name given to two kinds by mistake. The gap is left
                // out because it has no name of its own.
                EXPECT_STRNE(zirk_token_kind_name(i), zirk_token_kind_name(j));
            }
}

}  // namespace

// The fixed text of each keyword and punctuation kind scans back to that kind
// (an alias such as "int" gives the canonical word); kinds without a fixed
// text have none.
TEST_F(ScannerFixture, TokenTextScansBackToItsKind) {
    u32 with_text = 0;
    for (u32 k = 0; k <= TOK_EOF; k++) {
        const char *t = zirk_token_text(k);
        // Kinds without a fixed text are skipped here, so a text that went missing by accident
        // would not be noticed in the loop. The total below catches that.
        if (!t) continue;
        with_text++;
        std::vector<Tok> toks = scan(t);
        // The fixed text must be one token and not several shorter ones. This has to stop the
        // test, because toks[0] is read next.
        ASSERT_EQ(toks.size(), 1u) << t;
        EXPECT_EQ(toks[0].kind, k) << t;
        EXPECT_EQ(toks[0].text, t);
    }
    EXPECT_EQ(with_text, 58u + 51u);  // 62 keyword rows less 4 aliases, 51 punctuation kinds
    // Two spellings lead to this kind, "i64" and "int", and the canonical one is given back.
    EXPECT_STREQ(zirk_token_text(TOK_I64), "i64");
    EXPECT_STREQ(zirk_token_text(TOK_SHR_EQ), ">>=");
    EXPECT_EQ(zirk_token_text(TOK_IDENT), nullptr);
    EXPECT_EQ(zirk_token_text(TOK_EOF), nullptr);
}
