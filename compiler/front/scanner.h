// The scanner: turns the bytes of one source region into tokens on demand.
//
// Tokens copy no text: each points into the source and carries its length,
// kind and position, so the text must outlive the scanner and every token.
// The scanner never reports; whatever it cannot scan becomes a TOK_ERROR token
// (zirk_token_error_message gives the parser's message for it) and scanning
// goes on after it. A text that ends inside a string, also in the part after
// an interpolation's closing "}", gives an error token: no string token passes
// for a closed string unless its closing quote is there. Nothing is allocated
// after the scanner itself.
#pragma once

#include "diag.h"

enum TokenKind : u32 {
    TOK_INT_LIT = 0,         // as written, prefix and underscores included
    TOK_FLOAT_LIT = 1,
    TOK_STRING_LIT = 2,      // quotes included, plain or triple-quoted
    TOK_RAW_STRING_LIT = 3,  // r"""...""" whole
    TOK_INTERP_HEAD = 4,     // opening quote(s) .. the "{" of the first interpolation
    TOK_INTERP_MID = 5,      // after a closing "}" .. the next "{"
    TOK_INTERP_TAIL = 6,     // after the last closing "}" .. the closing quote(s)
    TOK_COLOR_LIT = 7,       // "#" and its hexadecimal digits
    TOK_IDENT = 8,

    // Keywords. 28 has no keyword and is never produced.
    TOK_FN = 9,
    TOK_LET = 10,
    TOK_VAR = 11,
    TOK_CONST = 12,
    TOK_IF = 13,
    TOK_ELSE = 14,
    TOK_WHILE = 15,
    TOK_FOR = 16,
    TOK_IN = 17,
    TOK_RETURN = 18,
    TOK_BREAK = 19,
    TOK_CONTINUE = 20,
    TOK_STRUCT = 21,
    TOK_ENUM = 22,
    TOK_TAGGED = 23,
    TOK_UNION = 24,
    TOK_MATCH = 25,
    TOK_COMPONENT = 26,
    TOK_PROP = 27,
    TOK_EVENT = 29,
    TOK_FIRE = 30,
    TOK_VIEW = 31,
    TOK_STATE = 32,
    TOK_IMPORT = 33,
    TOK_FROM = 34,
    TOK_AS = 35,
    TOK_IS = 36,
    TOK_PUB = 37,
    TOK_EXTERN = 38,
    TOK_DEFER = 39,
    TOK_ERRDEFER = 40,
    TOK_THREAD = 41,
    TOK_EMIT = 42,
    TOK_READONLY = 43,
    TOK_TRUE = 44,
    TOK_FALSE = 45,
    TOK_NULL = 46,
    TOK_OR = 47,
    TOK_TYPE = 48,
    TOK_COMPTIME = 49,
    TOK_ATTR = 50,
    TOK_REFACTOR = 51,
    TOK_YIELD = 52,
    TOK_I8 = 53,
    TOK_I16 = 54,
    TOK_I32 = 55,
    TOK_I64 = 56,
    TOK_U8 = 57,
    TOK_U16 = 58,
    TOK_U32 = 59,
    TOK_U64 = 60,
    TOK_F32 = 61,
    TOK_F64 = 62,
    TOK_BOOL = 63,
    TOK_VOID = 64,
    TOK_STRING = 65,
    TOK_COLOR = 66,
    TOK_ANY = 67,

    // Punctuation.
    TOK_LPAREN = 68,       // (
    TOK_RPAREN = 69,       // )
    TOK_LBRACE = 70,       // {
    TOK_RBRACE = 71,       // }
    TOK_LBRACKET = 72,     // [
    TOK_RBRACKET = 73,     // ]
    TOK_SEMI = 74,         // ;
    TOK_COLON = 75,        // :
    TOK_COMMA = 76,        // ,
    TOK_DOT = 77,          // .
    TOK_DOTDOT = 78,       // ..
    TOK_DOTDOT_EQ = 79,    // ..=
    TOK_ELLIPSIS = 80,     // ...
    TOK_ARROW = 81,        // ->
    TOK_FAT_ARROW = 82,    // =>
    TOK_AT = 83,           // @
    TOK_HASH = 84,         // #
    TOK_DOLLAR = 85,       // $
    TOK_QUESTION = 86,     // ?
    TOK_BANG = 87,         // !
    TOK_PLUS = 88,         // +
    TOK_MINUS = 89,        // -
    TOK_STAR = 90,         // *
    TOK_SLASH = 91,        // /
    TOK_PERCENT = 92,      // %
    TOK_AMP = 93,          // &
    TOK_PIPE = 94,         // |
    TOK_CARET = 95,        // ^
    TOK_TILDE = 96,        // ~
    TOK_LT = 97,           // <
    TOK_GT = 98,           // >
    TOK_ASSIGN = 99,       // =
    TOK_EQ = 100,          // ==
    TOK_NE = 101,          // !=
    TOK_LE = 102,          // <=
    TOK_GE = 103,          // >=
    TOK_SHL = 104,         // <<
    TOK_SHR = 105,         // >>
    TOK_AND_AND = 106,     // &&
    TOK_OR_OR = 107,       // ||
    TOK_PIPE_GT = 108,     // |>
    TOK_PLUS_EQ = 109,     // +=
    TOK_MINUS_EQ = 110,    // -=
    TOK_STAR_EQ = 111,     // *=
    TOK_SLASH_EQ = 112,    // /=
    TOK_PERCENT_EQ = 113,  // %=
    TOK_AMP_EQ = 114,      // &=
    TOK_PIPE_EQ = 115,     // |=
    TOK_CARET_EQ = 116,    // ^=
    TOK_SHL_EQ = 117,      // <<=
    TOK_SHR_EQ = 118,      // >>=

    TOK_EOF = 119,    // length 0, text points at the end
    TOK_ERROR = 120,  // bytes that cannot be scanned
};

enum : u32 { TOK_KIND_COUNT = 121 };

// Kind and length side by side: the record is 32 bytes, copied at every token.
struct Token {
    u32 kind;          // TokenKind
    u32 len;           // 0 for TOK_EOF
    const char *text;  // inside the source text
    // First byte of the token; for TOK_INTERP_MID and TOK_INTERP_TAIL the
    // byte after the "}" that closed the interpolation.
    SrcLoc loc;
};
static_assert(sizeof(Token) == 8 + sizeof(void *) + sizeof(SrcLoc), "Token has no padding");

// One string whose interpolation is open.
struct InterpFrame {
    bool triple;        // the string is triple-quoted
    u32 brace_depth;    // "{" opened inside the interpolation and not yet closed
    u64 open_pos;       // offset of the string's opening quote
    u32 open_line, open_col;
};

enum : u32 { ZIRK_INTERP_MAX = 16 };

struct ZirkScanner {
    const char *text;  // not copied
    u64 length;
    const char *path;  // the file of every token's position
    u32 file_id;       // its index in the table of file names
    u64 pos;           // offset of the next unread byte
    u32 line;          // line of the next unread byte, 1-based
    u64 line_start;    // offset of that line's first byte: the column is pos - line_start + 1
    Token pushback;    // the one-token look-ahead slot
    bool has_pushback;
    InterpFrame interp[ZIRK_INTERP_MAX];  // innermost last
    u32 interp_depth;
    // An error token prepared while skipping a comment, returned next.
    bool has_pending_error;
    const char *pending_text;
    u32 pending_line, pending_col;
};

// A scanner over text[0..length) positioned after a UTF-8 byte-order mark at
// line 1, column 1; a null text scans as empty. Null when the arena is
// exhausted or the text is 4 GiB or longer (token lengths and columns are u32).
ZirkScanner *zirk_scanner_create(ZirkArena *arena, const char *text, u64 length,
                                 const char *path);
// Sets the current line (region scanners start at their marker's line); the
// column is unchanged. A null scanner is ignored.
void zirk_scanner_set_line(ZirkScanner *s, u32 line);
// The next token: the pushed-back one first, if any. TOK_EOF repeats.
void zirk_scanner_next(Token *out, ZirkScanner *s);
// The next token without consuming it (scanned into the look-ahead slot).
void zirk_scanner_peek(Token *out, ZirkScanner *s);
// Puts a token into the look-ahead slot, replacing what was there: unget only
// when the slot is empty (a peek followed by an unget loses the peeked token).
void zirk_scanner_unget(ZirkScanner *s, const Token *t);

// The enum name of a kind ("TOK_IDENT"); "TOK_?" for a value with no name.
const char *zirk_token_kind_name(u32 kind);
// The fixed text of a keyword or punctuation kind ("i32", "<<"); null for a
// kind without one (identifiers, literals, errors, the end).
const char *zirk_token_text(u32 kind);
// The operator of a compound assignment (TOK_PLUS for TOK_PLUS_EQ ...); 0
// for any other kind.
u32 zirk_token_compound_base(u32 kind);
// The parser's message for an error token, chosen from its text.
const char *zirk_token_error_message(const Token *t);
