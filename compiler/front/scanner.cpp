// The scanner: on-demand tokens over one source text, one look-ahead slot,
// nested block comments and string interpolation frames.
#include "scanner.h"

#include <cstring>

#include "sys.h"

// ---------------------------------------------------------------------------
// Tables

struct Keyword {
    const char *word;
    u32 len;
    u32 kind;
};

// Searched in order, length first; the last four rows are aliases.
static constexpr Keyword k_keywords[] = {
    {"fn", 2, TOK_FN},
    {"let", 3, TOK_LET},
    {"var", 3, TOK_VAR},
    {"const", 5, TOK_CONST},
    {"if", 2, TOK_IF},
    {"else", 4, TOK_ELSE},
    {"while", 5, TOK_WHILE},
    {"for", 3, TOK_FOR},
    {"in", 2, TOK_IN},
    {"return", 6, TOK_RETURN},
    {"break", 5, TOK_BREAK},
    {"continue", 8, TOK_CONTINUE},
    {"struct", 6, TOK_STRUCT},
    {"enum", 4, TOK_ENUM},
    {"tagged", 6, TOK_TAGGED},
    {"union", 5, TOK_UNION},
    {"match", 5, TOK_MATCH},
    {"component", 9, TOK_COMPONENT},
    {"prop", 4, TOK_PROP},
    {"event", 5, TOK_EVENT},
    {"fire", 4, TOK_FIRE},
    {"view", 4, TOK_VIEW},
    {"state", 5, TOK_STATE},
    {"import", 6, TOK_IMPORT},
    {"from", 4, TOK_FROM},
    {"as", 2, TOK_AS},
    {"is", 2, TOK_IS},
    {"pub", 3, TOK_PUB},
    {"extern", 6, TOK_EXTERN},
    {"defer", 5, TOK_DEFER},
    {"errdefer", 8, TOK_ERRDEFER},
    {"thread", 6, TOK_THREAD},
    {"emit", 4, TOK_EMIT},
    {"readonly", 8, TOK_READONLY},
    {"true", 4, TOK_TRUE},
    {"false", 5, TOK_FALSE},
    {"null", 4, TOK_NULL},
    {"or", 2, TOK_OR},
    {"type", 4, TOK_TYPE},
    {"comptime", 8, TOK_COMPTIME},
    {"attr", 4, TOK_ATTR},
    {"refactor", 8, TOK_REFACTOR},
    {"yield", 5, TOK_YIELD},
    {"i8", 2, TOK_I8},
    {"i16", 3, TOK_I16},
    {"i32", 3, TOK_I32},
    {"i64", 3, TOK_I64},
    {"u8", 2, TOK_U8},
    {"u16", 3, TOK_U16},
    {"u32", 3, TOK_U32},
    {"u64", 3, TOK_U64},
    {"f32", 3, TOK_F32},
    {"f64", 3, TOK_F64},
    {"bool", 4, TOK_BOOL},
    {"void", 4, TOK_VOID},
    {"string", 6, TOK_STRING},
    {"color", 5, TOK_COLOR},
    {"any", 3, TOK_ANY},
    {"int", 3, TOK_I64},
    {"uint", 4, TOK_U64},
    {"float", 5, TOK_F64},
    {"byte", 4, TOK_U8},
};
static_assert(ZIRK_COUNTOF(k_keywords) == 62, "keyword table has 62 rows");

// The rows of k_keywords grouped by first letter and length, each group in
// table order: a word is compared with the few rows of its group only.
enum : u32 { KW_MAX_LEN = 9, KW_GROUPS = 26 * (KW_MAX_LEN + 1) };

struct KeywordIndex {
    u8 start[KW_GROUPS + 1];  // group g is rows[start[g] .. start[g + 1])
    u8 rows[ZIRK_COUNTOF(k_keywords)];
};

static constexpr u32 keyword_group(char first, u32 len) { return (u32)(first - 'a') * (KW_MAX_LEN + 1) + len; }

static constexpr KeywordIndex build_keyword_index() {
    KeywordIndex x{};
    u32 count[KW_GROUPS] = {};
    for (const Keyword &k : k_keywords) count[keyword_group(k.word[0], k.len)]++;
    u32 at = 0;
    for (u32 g = 0; g < KW_GROUPS; g++) {
        x.start[g] = (u8)at;
        at += count[g];
    }
    x.start[KW_GROUPS] = (u8)at;
    u32 fill[KW_GROUPS] = {};
    for (u32 i = 0; i < ZIRK_COUNTOF(k_keywords); i++) {
        u32 g = keyword_group(k_keywords[i].word[0], k_keywords[i].len);
        x.rows[x.start[g] + fill[g]++] = (u8)i;
    }
    return x;
}

static constexpr KeywordIndex k_keyword_index = build_keyword_index();

// Each keyword's first eight bytes as the word a little-endian load of them
// gives, zero past its end: a name is matched against a row by one compare
// (and its ninth byte for the one nine-letter keyword).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "keyword words are little-endian loads");

struct KeywordWords {
    u64 word[ZIRK_COUNTOF(k_keywords)];
};

static constexpr KeywordWords build_keyword_words() {
    KeywordWords x{};
    for (u32 i = 0; i < ZIRK_COUNTOF(k_keywords); i++)
        for (u32 b = 0; b < k_keywords[i].len && b < 8; b++)
            x.word[i] |= (u64)(u8)k_keywords[i].word[b] << (8 * b);
    return x;
}

static constexpr KeywordWords k_keyword_words = build_keyword_words();

struct Punct {
    const char *text;
    u32 len;
    u32 kind;
};

// Longest texts first, so the first match is the longest match.
static constexpr Punct k_puncts[] = {
    {"..=", 3, TOK_DOTDOT_EQ}, {"...", 3, TOK_ELLIPSIS}, {"<<=", 3, TOK_SHL_EQ},
    {">>=", 3, TOK_SHR_EQ},    {"..", 2, TOK_DOTDOT},    {"->", 2, TOK_ARROW},
    {"=>", 2, TOK_FAT_ARROW},  {"==", 2, TOK_EQ},        {"!=", 2, TOK_NE},
    {"<=", 2, TOK_LE},         {">=", 2, TOK_GE},        {"<<", 2, TOK_SHL},
    {">>", 2, TOK_SHR},        {"&&", 2, TOK_AND_AND},   {"||", 2, TOK_OR_OR},
    {"|>", 2, TOK_PIPE_GT},    {"+=", 2, TOK_PLUS_EQ},   {"-=", 2, TOK_MINUS_EQ},
    {"*=", 2, TOK_STAR_EQ},    {"/=", 2, TOK_SLASH_EQ},  {"%=", 2, TOK_PERCENT_EQ},
    {"&=", 2, TOK_AMP_EQ},     {"|=", 2, TOK_PIPE_EQ},   {"^=", 2, TOK_CARET_EQ},
    {"(", 1, TOK_LPAREN},      {")", 1, TOK_RPAREN},     {"{", 1, TOK_LBRACE},
    {"}", 1, TOK_RBRACE},      {"[", 1, TOK_LBRACKET},   {"]", 1, TOK_RBRACKET},
    {";", 1, TOK_SEMI},        {":", 1, TOK_COLON},      {",", 1, TOK_COMMA},
    {".", 1, TOK_DOT},         {"@", 1, TOK_AT},         {"#", 1, TOK_HASH},
    {"$", 1, TOK_DOLLAR},      {"?", 1, TOK_QUESTION},   {"!", 1, TOK_BANG},
    {"+", 1, TOK_PLUS},        {"-", 1, TOK_MINUS},      {"*", 1, TOK_STAR},
    {"/", 1, TOK_SLASH},       {"%", 1, TOK_PERCENT},    {"&", 1, TOK_AMP},
    {"|", 1, TOK_PIPE},        {"^", 1, TOK_CARET},      {"~", 1, TOK_TILDE},
    {"<", 1, TOK_LT},          {">", 1, TOK_GT},         {"=", 1, TOK_ASSIGN},
};
static_assert(ZIRK_COUNTOF(k_puncts) == 51, "punctuation kinds 68 to 118");

// The rows of k_puncts grouped by first byte, each group in table order
// (longest first), so a look-up tries only the texts that start alike.
struct PunctIndex {
    u8 start[257];  // byte c: rows[start[c] .. start[c + 1])
    u8 rows[ZIRK_COUNTOF(k_puncts)];
};

static constexpr PunctIndex build_punct_index() {
    PunctIndex x{};
    u32 count[256] = {};
    for (const Punct &p : k_puncts) count[(u8)p.text[0]]++;
    u32 at = 0;
    for (u32 c = 0; c < 256; c++) {
        x.start[c] = (u8)at;
        at += count[c];
    }
    x.start[256] = (u8)at;
    u32 fill[256] = {};
    for (u32 i = 0; i < ZIRK_COUNTOF(k_puncts); i++) {
        u8 c = (u8)k_puncts[i].text[0];
        x.rows[x.start[c] + fill[c]++] = (u8)i;
    }
    return x;
}

static constexpr PunctIndex k_punct_index = build_punct_index();

// The kind of a byte that is a whole token by itself whatever follows it
// ("(", ";", ","...): its group has that one row; 0 for the others.
struct LoneBytes {
    u8 kind[256];
};

static constexpr LoneBytes build_lone_bytes() {
    LoneBytes x{};
    for (u32 c = 0; c < 256; c++) {
        u32 first = k_punct_index.start[c], end = k_punct_index.start[c + 1];
        if (end == first + 1 && k_puncts[k_punct_index.rows[first]].len == 1)
            x.kind[c] = static_cast<u8>(k_puncts[k_punct_index.rows[first]].kind);
    }
    return x;
}

static constexpr LoneBytes k_lone_bytes = build_lone_bytes();

// Punctuation by its bytes: the kind of each one-byte text, of each two-byte
// text by its first byte and the column of its second (the few bytes that
// end one), and of each three-byte text after its two-byte start, which every
// one of them has. The longest text that matches wins, as in k_puncts.
enum : u32 { PUNCT_SECONDS = 8 };

struct PunctTable {
    u8 second[256];                  // column of a byte as a second byte; 0: none
    u8 one[256];                     // kind of a one-byte text
    u8 two[256][PUNCT_SECONDS];      // kind of a two-byte text
    u8 third[TOK_KIND_COUNT];        // third byte after a two-byte kind; 0: none
    u8 three[TOK_KIND_COUNT];        // kind of that three-byte text
    u8 third2[TOK_KIND_COUNT];       // a second such third byte ("..." beside "..=")
    u8 three2[TOK_KIND_COUNT];
};

static constexpr PunctTable build_punct_table() {
    PunctTable x{};
    u32 columns = 0;
    for (const Punct &p : k_puncts)
        if (p.len == 2 && x.second[(u8)p.text[1]] == 0) x.second[(u8)p.text[1]] = (u8)++columns;
    for (const Punct &p : k_puncts) {
        if (p.len == 1) x.one[(u8)p.text[0]] = (u8)p.kind;
        if (p.len == 2) x.two[(u8)p.text[0]][x.second[(u8)p.text[1]]] = (u8)p.kind;
    }
    for (const Punct &p : k_puncts) {
        if (p.len != 3) continue;
        u32 k2 = x.two[(u8)p.text[0]][x.second[(u8)p.text[1]]];
        if (x.third[k2] == 0) {
            x.third[k2] = (u8)p.text[2];
            x.three[k2] = (u8)p.kind;
        } else {
            x.third2[k2] = (u8)p.text[2];
            x.three2[k2] = (u8)p.kind;
        }
    }
    return x;
}

static constexpr PunctTable k_punct_table = build_punct_table();

static constexpr bool punct_table_complete() {
    u32 columns = 0, threes = 0;
    for (u32 c = 0; c < 256; c++)
        if (k_punct_table.second[c] > columns) columns = k_punct_table.second[c];
    for (const Punct &p : k_puncts) {
        if (p.len != 3) continue;
        u32 k2 = k_punct_table.two[(u8)p.text[0]][k_punct_table.second[(u8)p.text[1]]];
        if (k2 == 0) return false;  // a three-byte text without its two-byte start
        threes++;
    }
    u32 slots = 0;
    for (u32 k = 0; k < TOK_KIND_COUNT; k++) slots += (k_punct_table.third[k] != 0) + (k_punct_table.third2[k] != 0);
    return columns < PUNCT_SECONDS && slots == threes;
}
static_assert(punct_table_complete(), "every punctuation text has its place in the byte table");
static_assert(TOK_KIND_COUNT <= 256, "punctuation kinds fit a byte");

static const char *const k_kind_names[TOK_KIND_COUNT] = {
    "TOK_INT_LIT", "TOK_FLOAT_LIT", "TOK_STRING_LIT", "TOK_RAW_STRING_LIT",
    "TOK_INTERP_HEAD", "TOK_INTERP_MID", "TOK_INTERP_TAIL", "TOK_COLOR_LIT",
    "TOK_IDENT", "TOK_FN", "TOK_LET", "TOK_VAR", "TOK_CONST", "TOK_IF", "TOK_ELSE",
    "TOK_WHILE", "TOK_FOR", "TOK_IN", "TOK_RETURN", "TOK_BREAK", "TOK_CONTINUE",
    "TOK_STRUCT", "TOK_ENUM", "TOK_TAGGED", "TOK_UNION", "TOK_MATCH", "TOK_COMPONENT",
    "TOK_PROP", nullptr, "TOK_EVENT", "TOK_FIRE", "TOK_VIEW", "TOK_STATE",
    "TOK_IMPORT", "TOK_FROM", "TOK_AS", "TOK_IS", "TOK_PUB", "TOK_EXTERN",
    "TOK_DEFER", "TOK_ERRDEFER", "TOK_THREAD", "TOK_EMIT", "TOK_READONLY",
    "TOK_TRUE", "TOK_FALSE", "TOK_NULL", "TOK_OR", "TOK_TYPE", "TOK_COMPTIME",
    "TOK_ATTR", "TOK_REFACTOR", "TOK_YIELD", "TOK_I8", "TOK_I16", "TOK_I32",
    "TOK_I64", "TOK_U8", "TOK_U16", "TOK_U32", "TOK_U64", "TOK_F32", "TOK_F64",
    "TOK_BOOL", "TOK_VOID", "TOK_STRING", "TOK_COLOR", "TOK_ANY", "TOK_LPAREN",
    "TOK_RPAREN", "TOK_LBRACE", "TOK_RBRACE", "TOK_LBRACKET", "TOK_RBRACKET",
    "TOK_SEMI", "TOK_COLON", "TOK_COMMA", "TOK_DOT", "TOK_DOTDOT", "TOK_DOTDOT_EQ",
    "TOK_ELLIPSIS", "TOK_ARROW", "TOK_FAT_ARROW", "TOK_AT", "TOK_HASH", "TOK_DOLLAR",
    "TOK_QUESTION", "TOK_BANG", "TOK_PLUS", "TOK_MINUS", "TOK_STAR", "TOK_SLASH",
    "TOK_PERCENT", "TOK_AMP", "TOK_PIPE", "TOK_CARET", "TOK_TILDE", "TOK_LT",
    "TOK_GT", "TOK_ASSIGN", "TOK_EQ", "TOK_NE", "TOK_LE", "TOK_GE", "TOK_SHL",
    "TOK_SHR", "TOK_AND_AND", "TOK_OR_OR", "TOK_PIPE_GT", "TOK_PLUS_EQ",
    "TOK_MINUS_EQ", "TOK_STAR_EQ", "TOK_SLASH_EQ", "TOK_PERCENT_EQ", "TOK_AMP_EQ",
    "TOK_PIPE_EQ", "TOK_CARET_EQ", "TOK_SHL_EQ", "TOK_SHR_EQ", "TOK_EOF", "TOK_ERROR",
};

// ---------------------------------------------------------------------------
// Byte classes and cursor movement

static constexpr bool is_digit(u8 c) { return c >= '0' && c <= '9'; }
static bool is_hex(u8 c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static constexpr bool is_ident_start(u8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
static constexpr bool is_ident_char(u8 c) { return is_ident_start(c) || is_digit(c); }

// is_ident_char as a table, for the scan of a name's bytes.
struct IdentBytes {
    bool on[256];
    constexpr bool operator[](u8 c) const { return on[c]; }
};

static constexpr IdentBytes build_ident_bytes() {
    IdentBytes x{};
    for (u32 c = 0; c < 256; c++) x.on[c] = is_ident_char(static_cast<u8>(c));
    return x;
}

static constexpr IdentBytes k_ident_byte = build_ident_bytes();

// The byte at pos + ahead, or 0 past the end (0 matches no class a caller
// asks about, and NUL bytes inside the text are only ever error tokens).
static u8 peek_byte(const ZirkScanner *s, u64 ahead) {
    u64 p = s->pos + ahead;
    return p < s->length ? static_cast<u8>(s->text[p]) : 0;
}

static bool at_end(const ZirkScanner *s) { return s->pos >= s->length; }

static void advance(ZirkScanner *s) {
    if (s->text[s->pos++] == '\n') {
        s->line++;
        s->line_start = s->pos;
    }
}

static void advance_n(ZirkScanner *s, u32 n) {
    while (n-- > 0 && !at_end(s)) advance(s);
}

static bool three_quotes_at(const ZirkScanner *s, u64 ahead) {
    return peek_byte(s, ahead) == '"' && peek_byte(s, ahead + 1) == '"' &&
           peek_byte(s, ahead + 2) == '"';
}

// Where a token starts: set before its first byte is consumed.
struct Mark {
    u64 pos;
    u32 line, col;
};

static Mark mark(const ZirkScanner *s) { return Mark{s->pos, s->line, (u32)(s->pos - s->line_start + 1)}; }

static void make_token(Token *out, const ZirkScanner *s, const Mark &m, u32 kind) {
    out->kind = kind;
    out->loc = zirk_loc(s->file_id, m.line, m.col);
    out->text = s->text + m.pos;
    out->len = static_cast<u32>(s->pos - m.pos);
}

// ---------------------------------------------------------------------------
// Skipping white space and comments

// Skips up to the next token. An unterminated block comment leaves its error
// token pending (text "/*" where the outermost comment began).
// A block comment from its "/*" (nested ones included); an unterminated one
// leaves its error token pending. Out of line: comments are rare between
// tokens, and the token loop stays small.
__attribute__((noinline)) static void skip_block_comment(ZirkScanner *s) {
    Mark m = mark(s);
    advance_n(s, 2);
    u64 level = 1;
    while (level > 0 && !at_end(s)) {
        if (peek_byte(s, 0) == '/' && peek_byte(s, 1) == '*') {
            advance_n(s, 2);
            level++;
        } else if (peek_byte(s, 0) == '*' && peek_byte(s, 1) == '/') {
            advance_n(s, 2);
            level--;
        } else {
            advance(s);
        }
    }
    if (level > 0) {
        s->has_pending_error = true;
        s->pending_text = s->text + m.pos;
        s->pending_line = m.line;
        s->pending_col = m.col;
    }
}

// What skip_space does with a byte; and which scanner a token's first byte
// starts.
enum : u8 { SP_STOP, SP_BLANK, SP_NEWLINE, SP_SLASH };
enum : u8 { ST_PUNCT, ST_IDENT, ST_R, ST_DIGIT, ST_HASH, ST_QUOTE, ST_LBRACE, ST_RBRACE };

struct ByteClasses {
    u8 space[256];
    u8 start[256];
};

static constexpr ByteClasses build_byte_classes() {
    ByteClasses x{};
    x.space[(u8)' '] = x.space[(u8)'\t'] = x.space[(u8)'\r'] = SP_BLANK;
    x.space[(u8)'\n'] = SP_NEWLINE;
    x.space[(u8)'/'] = SP_SLASH;
    for (u32 c = 0; c < 256; c++) {
        u8 b = static_cast<u8>(c);
        x.start[c] = is_ident_start(b) ? ST_IDENT : is_digit(b) ? ST_DIGIT : ST_PUNCT;
    }
    x.start[(u8)'r'] = ST_R;
    x.start[(u8)'#'] = ST_HASH;
    x.start[(u8)'"'] = ST_QUOTE;
    x.start[(u8)'{'] = ST_LBRACE;
    x.start[(u8)'}'] = ST_RBRACE;
    return x;
}

static constexpr ByteClasses k_byte_class = build_byte_classes();

static bool four_spaces_at(const char *p) {
    u32 w;
    memcpy(&w, p, 4);
    return w == 0x20202020u;
}

static void skip_space(ZirkScanner *s) {
    const char *t = s->text;
    u64 pos = s->pos, n = s->length;
    while (pos < n) {
        u8 c = static_cast<u8>(t[pos]);
        // A token's first byte (every byte above the space but "/" is one)
        // and a space are the usual cases, ahead of the table.
        if (c > ' ' && c != '/') break;
        if (c == ' ') {
            pos++;
            continue;
        }
        switch (k_byte_class.space[c]) {
        case SP_BLANK:
            pos++;
            continue;
        case SP_NEWLINE:
            pos++;
            s->line++;
            s->line_start = pos;
            // Indentation, four spaces at a time.
            while (n - pos >= 4 && four_spaces_at(t + pos)) pos += 4;
            continue;
        case SP_SLASH:
            if (pos + 1 < n && t[pos + 1] == '/') {
                // The comment runs to the line break, which is left for the next round.
                const void *nl = memchr(t + pos, '\n', static_cast<size_t>(n - pos));
                pos = nl ? static_cast<u64>(static_cast<const char *>(nl) - t) : n;
                continue;
            }
            if (pos + 1 < n && t[pos + 1] == '*') {
                s->pos = pos;
                skip_block_comment(s);
                if (s->has_pending_error) return;
                pos = s->pos;
                continue;
            }
            break;
        default:
            break;
        }
        break;
    }
    s->pos = pos;
}

// ---------------------------------------------------------------------------
// Strings

enum StrEnd { STR_CLOSED, STR_INTERP, STR_EOF };

// Consumes string contents up to and including the closing quote(s) or an
// unescaped "{", or to the end of the text.
static StrEnd scan_string_body(ZirkScanner *s, bool triple) {
    while (!at_end(s)) {
        u8 c = peek_byte(s, 0);
        if (c == '\\') {
            advance(s);
            if (at_end(s)) break;
            u8 e = peek_byte(s, 0);
            advance(s);
            // \u{...}: the braces belong to the escape, never to interpolation.
            if (e == 'u' && peek_byte(s, 0) == '{') {
                for (u32 n = 0; n < 9 && !at_end(s); n++) {
                    u8 d = peek_byte(s, 0);
                    if (d == '\n' || d == '"') break;
                    advance(s);
                    if (d == '}') break;
                }
            }
        } else if (c == '"') {
            if (!triple) {
                advance(s);
                return STR_CLOSED;
            }
            if (three_quotes_at(s, 0)) {
                advance_n(s, 3);
                return STR_CLOSED;
            }
            advance(s);
        } else if (c == '{') {
            advance(s);
            return STR_INTERP;
        } else {
            advance(s);
        }
    }
    return STR_EOF;
}

// A string from its opening quote: a literal, an interpolation head, or an
// error (unterminated, or one interpolation too many).
__attribute__((noinline)) static void scan_string(Token *out, ZirkScanner *s, const Mark &m) {
    bool triple = three_quotes_at(s, 0);
    advance_n(s, triple ? 3 : 1);
    switch (scan_string_body(s, triple)) {
    case STR_CLOSED:
        make_token(out, s, m, TOK_STRING_LIT);
        return;
    case STR_INTERP:
        if (s->interp_depth >= ZIRK_INTERP_MAX) {
            make_token(out, s, m, TOK_ERROR);
            return;
        }
        s->interp[s->interp_depth++] = InterpFrame{triple, 0, m.pos, m.line, m.col};
        make_token(out, s, m, TOK_INTERP_HEAD);
        return;
    case STR_EOF:
        make_token(out, s, m, TOK_ERROR);
        return;
    }
}

// The string continued after the "}" that closed an interpolation (already
// consumed). The text ending here leaves an unterminated string, plain or
// triple alike, so it is an error token rather than a tail: a tail would let
// the parser accept a string that never closes. The error token is the
// string's opening quote (or three), where it began, so that it is reported
// as the unterminated string it is.
__attribute__((noinline)) static void scan_continuation(Token *out, ZirkScanner *s) {
    Mark m = mark(s);
    InterpFrame *f = &s->interp[s->interp_depth - 1];
    switch (scan_string_body(s, f->triple)) {
    case STR_INTERP:
        f->brace_depth = 0;
        make_token(out, s, m, TOK_INTERP_MID);
        return;
    case STR_CLOSED:
        s->interp_depth--;
        make_token(out, s, m, TOK_INTERP_TAIL);
        return;
    case STR_EOF: {
        s->interp_depth--;
        Mark open{f->open_pos, f->open_line, f->open_col};
        make_token(out, s, open, TOK_ERROR);
        out->len = f->triple ? 3 : 1;
        return;
    }
    }
}

// ---------------------------------------------------------------------------
// Other token forms

__attribute__((noinline)) static void scan_raw_string(Token *out, ZirkScanner *s, const Mark &m) {
    advance_n(s, 4);  // r"""
    while (!at_end(s)) {
        if (three_quotes_at(s, 0)) {
            advance_n(s, 3);
            make_token(out, s, m, TOK_RAW_STRING_LIT);
            return;
        }
        advance(s);
    }
    make_token(out, s, m, TOK_ERROR);
}

// The keyword kind of the name w[0..len), or TOK_IDENT; left is the number
// of text bytes from w on (at least len). Always inline: a call on the
// names' path costs more than the look-up.
__attribute__((always_inline)) static inline u32 keyword_kind(const char *w, u32 len, u64 left) {
    u32 first = (u8)w[0] - (u32)'a';
    // No keyword is shorter than "fn" or longer than "component".
    if (len < 2 || len > KW_MAX_LEN || first > 25) return TOK_IDENT;
    u32 g = first * (KW_MAX_LEN + 1) + len;
    u32 i = k_keyword_index.start[g], end = k_keyword_index.start[g + 1];
    if (i == end) return TOK_IDENT;
    u64 x = 0;
    if (left >= 8) {
        memcpy(&x, w, 8);
        if (len < 8) x &= (1ull << (8 * len)) - 1;
    } else {
        memcpy(&x, w, len);  // len < 8 here: the name ends before the text does
    }
    for (; i < end; i++) {
        u32 r = k_keyword_index.rows[i];
        if (k_keyword_words.word[r] == x && (len < 9 || k_keywords[r].word[8] == w[8])) return k_keywords[r].kind;
    }
    return TOK_IDENT;
}

// The end of the name that starts at pos (identifier bytes hold no line
// break, so the position moves without advance()).
static u64 ident_end(const char *t, u64 pos, u64 n) {
    while (pos < n && k_ident_byte[static_cast<u8>(t[pos])]) pos++;
    return pos;
}

static void scan_ident(Token *out, ZirkScanner *s, const Mark &m) {
    s->pos = ident_end(s->text, s->pos, s->length);
    make_token(out, s, m, TOK_IDENT);
    out->kind = keyword_kind(out->text, out->len, s->length - m.pos);
}

// Out of line: its loops would cost the token loop saved registers.
__attribute__((noinline)) static void scan_number(Token *out, ZirkScanner *s, Mark m) {
    u8 c0 = peek_byte(s, 0), c1 = peek_byte(s, 1);
    if (c0 == '0' && (c1 == 'x' || c1 == 'X' || c1 == 'b' || c1 == 'B' || c1 == 'o' || c1 == 'O')) {
        advance_n(s, 2);
        for (;;) {
            u8 c = peek_byte(s, 0);
            bool ok = c == '_';
            if (c1 == 'x' || c1 == 'X') ok = ok || is_hex(c);
            else if (c1 == 'b' || c1 == 'B') ok = ok || c == '0' || c == '1';
            else ok = ok || (c >= '0' && c <= '7');
            if (!ok) break;
            advance(s);
        }
        make_token(out, s, m, TOK_INT_LIT);
        return;
    }
    u32 kind = TOK_INT_LIT;
    while (is_digit(peek_byte(s, 0)) || peek_byte(s, 0) == '_') advance(s);
    if (peek_byte(s, 0) == '.' && is_digit(peek_byte(s, 1))) {
        kind = TOK_FLOAT_LIT;
        advance(s);
        while (is_digit(peek_byte(s, 0)) || peek_byte(s, 0) == '_') advance(s);
    }
    if (peek_byte(s, 0) == 'e' || peek_byte(s, 0) == 'E') {
        kind = TOK_FLOAT_LIT;
        advance(s);
        if (peek_byte(s, 0) == '+' || peek_byte(s, 0) == '-') advance(s);
        while (is_digit(peek_byte(s, 0))) advance(s);
    }
    make_token(out, s, m, kind);
}

static void scan_punct(Token *out, ZirkScanner *s, const Mark &m) {
    u64 left = s->length - s->pos;
    const u8 *at = reinterpret_cast<const u8 *>(s->text + s->pos);
    u32 kind = 0, len = 0;
    // No punctuation holds a line break: the position moves by its length.
    if (left >= 2) {
        u32 k2 = k_punct_table.two[at[0]][k_punct_table.second[at[1]]];
        if (k2) {
            kind = k2;
            len = 2;
            if (left >= 3 && k_punct_table.third[k2]) {
                if (at[2] == k_punct_table.third[k2]) kind = k_punct_table.three[k2], len = 3;
                else if (k_punct_table.third2[k2] && at[2] == k_punct_table.third2[k2])
                    kind = k_punct_table.three2[k2], len = 3;
            }
        }
    }
    if (!len && k_punct_table.one[at[0]]) kind = k_punct_table.one[at[0]], len = 1;
    if (!len) {
        advance(s);
        make_token(out, s, m, TOK_ERROR);
        return;
    }
    s->pos += len;
    make_token(out, s, m, kind);
}

// Any token: white space and comments first, then every form. Out of line:
// the usual tokens are made by scan_token without it.
__attribute__((noinline)) static void scan_token_any(Token *out, ZirkScanner *s) {
    skip_space(s);
    if (s->has_pending_error) {
        s->has_pending_error = false;
        out->kind = TOK_ERROR;
        out->loc = zirk_loc(s->file_id, s->pending_line, s->pending_col);
        out->text = s->pending_text;
        out->len = 2;
        return;
    }
    // Names and lone punctuation, the usual tokens, are made here directly;
    // the other forms go through a mark of where the token starts.
    const char *t = s->text;
    u64 at = s->pos, n = s->length;
    out->loc = zirk_loc(s->file_id, s->line, at - s->line_start + 1);
    out->text = t + at;
    if (at >= n) {
        out->kind = TOK_EOF;
        out->len = 0;
        return;
    }
    u8 c = static_cast<u8>(t[at]);
    u8 start = k_byte_class.start[c];
    if (start == ST_IDENT) {
        u64 end = ident_end(t, at + 1, n);
        s->pos = end;
        out->len = static_cast<u32>(end - at);
        out->kind = keyword_kind(t + at, out->len, n - at);
        return;
    }
    if (start == ST_PUNCT && k_lone_bytes.kind[c]) {
        s->pos = at + 1;
        out->len = 1;
        out->kind = k_lone_bytes.kind[c];
        return;
    }
    Mark m = Mark{at, static_cast<u32>(out->loc.line), static_cast<u32>(out->loc.col)};
    switch (start) {
    case ST_R:
        if (three_quotes_at(s, 1)) scan_raw_string(out, s, m);
        else scan_ident(out, s, m);
        return;
    case ST_DIGIT:
        scan_number(out, s, m);
        return;
    case ST_HASH:
        if (!is_hex(peek_byte(s, 1))) break;
        advance(s);
        while (is_hex(peek_byte(s, 0))) advance(s);
        make_token(out, s, m, TOK_COLOR_LIT);
        return;
    case ST_QUOTE:
        scan_string(out, s, m);
        return;
    case ST_LBRACE:
        if (s->interp_depth == 0) break;
        s->interp[s->interp_depth - 1].brace_depth++;
        advance(s);
        make_token(out, s, m, TOK_LBRACE);
        return;
    case ST_RBRACE: {
        if (s->interp_depth == 0) break;
        InterpFrame *f = &s->interp[s->interp_depth - 1];
        advance(s);
        if (f->brace_depth == 0) {
            scan_continuation(out, s);
            return;
        }
        f->brace_depth--;
        make_token(out, s, m, TOK_RBRACE);
        return;
    }
    default:
        break;
    }
    scan_punct(out, s, m);
}

// The next token. Blanks and line breaks before it, names and lone
// punctuation are handled here, in code that calls nothing but leaves for
// scan_token_any with anything else (a comment, a "/", any other form), so
// that the usual token costs no saved registers.
static void scan_token(Token *out, ZirkScanner *s) {
    const char *t = s->text;
    u64 at = s->pos, n = s->length;
    for (;;) {
        if (at >= n) break;
        u8 c = static_cast<u8>(t[at]);
        if (c > ' ' && c != '/') break;
        if (c == ' ') {
            at++;
            continue;
        }
        u8 sp = k_byte_class.space[c];
        if (sp == SP_BLANK) {
            at++;
            continue;
        }
        if (sp != SP_NEWLINE) break;  // "/" or a control byte
        at++;
        s->line++;
        s->line_start = at;
        // Indentation, four spaces at a time.
        while (n - at >= 4 && four_spaces_at(t + at)) at += 4;
    }
    s->pos = at;
    if (at < n) {
        u8 c = static_cast<u8>(t[at]);
        u8 start = k_byte_class.start[c];
        // A name; one starting with "r" unless it opens a raw string.
        if (start == ST_IDENT ||
            (start == ST_R && !(n - at >= 4 && t[at + 1] == '"' && t[at + 2] == '"' && t[at + 3] == '"'))) {
            out->loc = zirk_loc(s->file_id, s->line, at - s->line_start + 1);
            out->text = t + at;
            u64 end = ident_end(t, at + 1, n);
            s->pos = end;
            out->len = static_cast<u32>(end - at);
            out->kind = keyword_kind(t + at, out->len, n - at);
            return;
        }
        // Braces are plain punctuation outside interpolations.
        if ((start == ST_PUNCT && c != '/') || ((start == ST_LBRACE || start == ST_RBRACE) && s->interp_depth == 0)) {
            // The longest punctuation text there, as scan_punct finds it.
            u32 kind = k_lone_bytes.kind[c], len = 1;
            if (!kind) {
                len = 0;
                if (n - at >= 2) {
                    u32 k2 = k_punct_table.two[c][k_punct_table.second[(u8)t[at + 1]]];
                    if (k2) {
                        kind = k2;
                        len = 2;
                        if (n - at >= 3 && k_punct_table.third[k2]) {
                            u8 c2 = static_cast<u8>(t[at + 2]);
                            if (c2 == k_punct_table.third[k2]) kind = k_punct_table.three[k2], len = 3;
                            else if (k_punct_table.third2[k2] && c2 == k_punct_table.third2[k2])
                                kind = k_punct_table.three2[k2], len = 3;
                        }
                    }
                }
                if (!len && k_punct_table.one[c]) kind = k_punct_table.one[c], len = 1;
            }
            if (len) {
                out->loc = zirk_loc(s->file_id, s->line, at - s->line_start + 1);
                out->text = t + at;
                s->pos = at + len;
                out->len = len;
                out->kind = kind;
                return;
            }
        }
        if (start == ST_DIGIT) {
            Mark m = Mark{at, s->line, static_cast<u32>(at - s->line_start + 1)};
            scan_number(out, s, m);
            return;
        }
    }
    scan_token_any(out, s);
}

// ---------------------------------------------------------------------------
// Interface

ZirkScanner *zirk_scanner_create(ZirkArena *arena, const char *text, u64 length,
                                 const char *path) {
    if (!arena) return nullptr;
    // Token lengths and columns are u32: a longer text cannot be described.
    if (length >= UINT32_MAX) return nullptr;
    if (!text) length = 0;
    ZirkScanner *s = zirk_arena_new<ZirkScanner>(arena);
    if (!s) return nullptr;
    s->text = text ? text : "";
    s->length = length;
    s->path = path;
    s->file_id = zirk_file_id(path);
    s->pos = zirk_bom_len(text, length);
    s->line = 1;
    s->line_start = s->pos;
    return s;
}

void zirk_scanner_set_line(ZirkScanner *s, u32 line) {
    if (s) s->line = line;
}

void zirk_scanner_next(Token *out, ZirkScanner *s) {
    if (!s) {
        *out = Token{TOK_EOF, 0, nullptr, SrcLoc{}};
        return;
    }
    if (s->has_pushback) {
        *out = s->pushback;
        s->has_pushback = false;
        return;
    }
    scan_token(out, s);
}

void zirk_scanner_peek(Token *out, ZirkScanner *s) {
    if (!s) {
        *out = Token{TOK_EOF, 0, nullptr, SrcLoc{}};
        return;
    }
    if (!s->has_pushback) {
        scan_token(&s->pushback, s);
        s->has_pushback = true;
    }
    *out = s->pushback;
}

void zirk_scanner_unget(ZirkScanner *s, const Token *t) {
    if (!s || !t) return;
    s->pushback = *t;
    s->has_pushback = true;
}

const char *zirk_token_text(u32 kind) {
    for (const Keyword &k : k_keywords)
        if (k.kind == kind) return k.word;
    for (const Punct &p : k_puncts)
        if (p.kind == kind) return p.text;
    return nullptr;
}

u32 zirk_token_compound_base(u32 kind) {
    static const u32 k_base[] = {TOK_PLUS, TOK_MINUS, TOK_STAR, TOK_SLASH, TOK_PERCENT,
                                 TOK_AMP,  TOK_PIPE,  TOK_CARET, TOK_SHL,  TOK_SHR};
    return kind >= TOK_PLUS_EQ && kind <= TOK_SHR_EQ ? k_base[kind - TOK_PLUS_EQ] : 0;
}

const char *zirk_token_kind_name(u32 kind) {
    if (kind >= TOK_KIND_COUNT || !k_kind_names[kind]) return "TOK_?";
    return k_kind_names[kind];
}

const char *zirk_token_error_message(const Token *t) {
    const char *p = t ? t->text : nullptr;
    u32 n = p ? t->len : 0;
    if (n >= 2 && p[0] == '/' && p[1] == '*')
        return "unterminated block comment: '/*' has no closing '*/'";
    if ((n >= 3 && memcmp(p, "\"\"\"", 3) == 0) || (n >= 4 && memcmp(p, "r\"\"\"", 4) == 0))
        return "unterminated string: '\"\"\"' has no closing '\"\"\"'";
    if (n >= 1 && p[0] == '"')
        return "unterminated string literal: no closing '\"' before the end of the file";
    if (n == 1) return "unexpected character";
    return "invalid token";
}
