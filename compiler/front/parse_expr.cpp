// Expressions and literals: the precedence-climbing expression reader over the
// primary expressions, literal values (integers, floats, strings with escapes,
// raw strings, colours, interpolated strings), builtins `@name(...)`, the
// compile-target values `@target` and `@program`, the character builtins
// `@byte` and `@codepoint`, and translatable strings `@t(...)`.
//
// A few rewrites happen here because only the parser knows their context:
// `x |> f(y)` becomes a call, calls of `cancel` and literals of `TaskHandle`
// are recorded for the module parser, and an async call
// `thread.fn(args) { on_done: h }` gets its generated launch call.
//
// Lists being read (arguments, elements, interpolation parts) keep their first
// eight entries on the stack and spill into the arena, so that a deeply nested
// expression costs little stack per level.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "ct_stub.h"
#include "fold.h"
#include "parser.h"
#include "sys.h"

namespace zp {

// Readers kept out of line, so that the frames of the recursive path
// (parse_expr, expr_loop, parse_primary) stay small and deep nesting costs
// little stack per level.
#define NOINLINE __attribute__((noinline))

// The messages that report these limits spell the numbers out as text ("max 63", "at most 500
// bytes", "at most 8"), so a changed limit needs its message changed too.
enum : u32 {
    // 63 expressions alternate with 64 string pieces, one before each expression and one after the
    // last, which gives the 127 parts.
    MAX_INTERPOLATIONS = 63,  // expressions of one interpolated string (127 parts)
    MAX_TR_ARGS = 8,          // arguments after an @t key
    MAX_TR_PLACEHOLDERS = 8,  // different placeholder names of one @t text
    MAX_TR_KEY = 500,         // bytes of a translation key, dots included
    MAX_COLOR_DIGITS = 14,    // hexadecimal digits of a colour literal that are read
    // parse_lit_fields receives the entry array without its size, so this number has to agree with
    // the capacity that reader assumes.
    LIT_FIELD_BUF = 32,       // working entries handed to the struct-literal reader
    LIT_STACK_DEPTH = 64,     // nesting depth below which those entries are on the stack
};

// Canonical names of the type words used as values, TOK_I8 .. TOK_COLOR.
static const char *const k_type_word_names[] = {
    "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64",
    "f32", "f64", "bool", "void", "string", "color",
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static int hex_value(char c) {
    // Returns 0 to 15, or -1 for a character that is no hex digit, so callers use `hex_value(c) >=
    // 0` as the test and the same call for the value.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position of the last byte of a token (its text may span lines).
static SrcLoc last_byte_loc(const Token *t) {
    // Walks over every byte except the last, so the result is the position of the last byte itself
    // and not the one after it. A token `"ab{` starting in column 5 takes three steps and gives
    // column 8. Columns count bytes, and an empty token gives its own start.
    u64 line = t->loc.line, col = t->loc.col;
    for (u32 i = 0; i + 1 < t->len; i++) {
        if (t->text[i] == '\n') {
            line++;
            col = 1;
        } else {
            col++;
        }
    }
    return zirk_loc(static_cast<u32>(t->loc.file_id), line, col);
}

// ---------------------------------------------------------------------------
// Lists being read
// ---------------------------------------------------------------------------

struct ExprList {
    // Points at `local` until the first spill and at an arena array afterwards. An ExprList must
    // therefore stay where it was initialised: a copy of it would still point into the `local`
    // array of the original.
    AstExpr **items;
    u32 count;
    u32 cap;
    AstExpr *local[8];
};

// `local` is left uninitialised on purpose of cost alone; only the first `count` entries hold
// anything.
static void list_init(ExprList *l) {
    l->items = l->local;
    l->count = 0;
    l->cap = ZIRK_COUNTOF(l->local);
}

// Appends one entry, doubling the capacity when the list is full: 8, 16, 32 and so on. A null
// expression is stored like any other, so readers of the finished list must allow for null
// entries. When memory runs out the error is reported here, the list keeps its earlier entries and
// the caller only has to stop.
static bool list_push(Parser *p, ExprList *l, AstExpr *e) {
    if (l->count == l->cap) {
        AstExpr **grown = zirk_arena_array<AstExpr *>(p->arena, (u64)l->cap * 2);
        if (!grown) {
            error(p, "out of memory");
            return false;
        }
        // The old entries are copied while `items` still points at them. This one path serves both
        // the first spill out of `local` and later growth from one arena array to a larger one.
        memcpy(grown, l->items, l->count * sizeof *grown);
        l->items = grown;
        l->cap *= 2;
    }
    l->items[l->count++] = e;
    return true;
}

// The entries copied into an arena array of exactly their number (null for none).
template <typename N>
static AstExpr **list_finish(Parser *p, ExprList *l, N *out_count) {
    *out_count = 0;
    // An empty list and a failed copy both give null with a count of 0, so array and count agree
    // in either case and a caller cannot tell the two apart from the result.
    if (l->count == 0) return nullptr;
    // The copy is needed even for a short list, because `items` may point into the caller's stack
    // frame, which is gone once the node is returned.
    AstExpr **a = exact_copy(p, l->items, l->count);
    if (!a) return nullptr;
    *out_count = l->count;
    return a;
}

// ---------------------------------------------------------------------------
// Escapes and literal values
// ---------------------------------------------------------------------------

// Soft error of an escape: reported at the string token, and nothing after it.
static void escape_error(Parser *p, SrcLoc at, const char *message) {
    soft_error(p, at, message);
    p->reported = true;
}

// Length of the valid UTF-8 sequence at s (right length for its lead byte,
// continuation bytes, not over-long, at most 10FFFF, not a surrogate) with its
// code point in *cp; 0 when the bytes are not one.
static u32 utf8_decode(const u8 *s, u32 len, u32 *cp) {
    // Nothing is written to `*cp` when the result is 0, so the code point may be used only after a
    // non-zero length.
    if (len == 0) return 0;
    u8 b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    u32 n;
    // Most lead bytes allow the full continuation range. Narrowing the second byte is enough for
    // the special cases: E0 needs A0 or more (below is over-long), ED stops at 9F (above are
    // surrogates), F0 needs 90 or more (over-long again) and F4 stops at 8F (above is past
    // 10FFFF).
    u8 lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only encode values below 80, which have a one-byte
    // form. They fall through to the final `else`, as do stray continuation bytes and F5 and up.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length test has to come first: it guards the read of `s[1]` here and the reads of the
    // later bytes in the loop below.
    if (len < n || s[1] < lo || s[1] > hi) return 0;
    // The shift leaves just the payload bits of the lead byte: 1F for two bytes, 0F for three, 07
    // for four. For E2 82 AC the value starts at 2, becomes 82 after the second byte and 20AC
    // after the third.
    u32 v = b & (0x7F >> n);
    for (u32 i = 1; i < n; i++) {
        // The second byte was already checked against its own narrower bounds, so the general
        // continuation test starts with the third.
        if (i > 1 && (s[i] < 0x80 || s[i] > 0xBF)) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    *cp = v;
    return n;
}

u32 process_escapes(Parser *p, const char *text, u32 len, const char **out) {
    char *buf = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)len + 1, 1));
    if (!buf) {
        *out = text;
        return len;
    }
    // Errors are placed at the current token, so callers have to decode a string before they
    // advance past it.
    SrcLoc at = p->tok.loc;
    u32 n = 0, i = 0;
    while (i < len) {
        char c = text[i];
        // A line end inside a string counts as one LF whichever way the source file ends its
        // lines, so the value does not depend on the file's line endings. A CR without an LF after
        // it is kept.
        if (c == '\r' && i + 1 < len && text[i + 1] == '\n') {
            buf[n++] = '\n';
            i += 2;
            continue;
        }
        // A backslash as the very last byte has nothing to escape and is copied as it stands; this
        // also keeps the read of `text[i + 1]` below within the text.
        if (c != '\\' || i + 1 == len) {
            buf[n++] = c;
            i++;
            continue;
        }
        char e = text[i + 1];
        switch (e) {
        case '"': case '\'': case '\\': case '{': case '}':
            buf[n++] = e;
            i += 2;
            continue;
        case '0': buf[n++] = 0; i += 2; continue;
        case 'n': buf[n++] = '\n'; i += 2; continue;
        case 'r': buf[n++] = '\r'; i += 2; continue;
        case 't': buf[n++] = '\t'; i += 2; continue;
        case 'x':
            // `i + 3 < len` makes sure both digits lie within the text. The result is one raw byte
            // and not an encoded code point: `\xFF` gives the single byte FF, so a string built
            // this way need not be valid UTF-8.
            if (i + 3 < len && hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0) {
                buf[n++] = (char)(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
                i += 4;
            } else {
                escape_error(p, at, "'\\x' takes two hex digits: \\x41");
                i += 2;
            }
            continue;
        case 'u': {
            // \u{H...}: 1 to 6 digits in braces, a scalar value.
            u32 j = i + 2, digits = 0, cp = 0;
            bool ok = j < len && text[j] == '{';
            if (ok) {
                j++;
                // `digits <= 6` lets a seventh digit in, so that a number that is too long leaves
                // `digits` at 7 and fails the check below. Seven hex digits are 28 bits, so `cp`
                // cannot overflow before the loop stops.
                while (j < len && hex_value(text[j]) >= 0 && digits <= 6) {
                    cp = cp * 16 + (u32)hex_value(text[j]);
                    digits++;
                    j++;
                }
                ok = digits >= 1 && digits <= 6 && j < len && text[j] == '}' && cp <= 0x10FFFF &&
                     !(cp >= 0xD800 && cp <= 0xDFFF);
            }
            if (ok) {
                n += zirk_utf8_put(buf + n, cp);
                // `j` stands on the closing brace here, so decoding resumes one byte after it.
                i = j + 1;
            } else {
                escape_error(p, at,
                             "'\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and "
                             "not a surrogate: \\u{2026}");
                i += 2;
            }
            continue;
        }
        default:
            // Only visible ASCII characters are quoted in the message. A space, a control
            // character or the first byte of a longer UTF-8 sequence would print as nothing useful
            // through `%c`, so those get the general text.
            if (e >= '!' && e <= '~')
                escape_error(p, at,
                             fmt(p,
                                 "unknown escape '\\%c': the escapes are \\n \\r \\t \\0 \\\\ \\\" "
                                 "\\' \\{ \\} \\xHH \\u{H..}",
                                 e));
            else
                escape_error(p, at,
                             "unknown escape: a backslash is written '\\\\', or use a raw string "
                             "r\"\"\"...\"\"\"");
            i += 2;
            continue;
        }
    }
    // The terminating zero is extra and is not part of the returned length.
    buf[n] = 0;
    *out = buf;
    return n;
}

// A plain or triple-quoted string literal at the current token.
NOINLINE static AstExpr *string_literal(Parser *p) {
    const Token *t = &p->tok;
    // Six bytes are the shortest triple-quoted string, the empty one, so the length is tested
    // before the three quotes are compared. The plain empty string `""` has two bytes and takes
    // the one-quote path.
    u32 q = (t->len >= 6 && memcmp(t->text, "\"\"\"", 3) == 0) ? 3 : 1;
    u32 len = t->len >= 2 * q ? t->len - 2 * q : 0;
    const char *bytes;
    u32 n = process_escapes(p, t->text + q, len, &bytes);
    // `t` points at the parser's current token, which `advance` replaces; the text and location
    // must be used before that call. The other literal readers keep to the same order.
    AstExpr *e = new_string(p, t->loc, bytes, n);
    advance(p);
    return e;
}

// r"""...""": no escapes; a CR directly before an LF is dropped.
NOINLINE static AstExpr *raw_string_literal(Parser *p) {
    const Token *t = &p->tok;
    // Four bytes are skipped in front, the `r` and three quotes, and seven are taken off the
    // length because three more quotes close the string.
    const char *s = t->text + 4;
    u32 len = t->len >= 7 ? t->len - 7 : 0;
    const char *bytes = s;
    u32 n = len;
    // Without a CR the value is a slice of the token's own text and nothing is copied. Only text
    // with a CR goes through the arena, where `a`, CR, LF, `b` shrinks to three bytes.
    if (memchr(s, '\r', len)) {
        char *copy = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)len + 1, 1));
        if (copy) {
            n = 0;
            for (u32 i = 0; i < len; i++) {
                if (s[i] == '\r' && i + 1 < len && s[i + 1] == '\n') continue;
                copy[n++] = s[i];
            }
            copy[n] = 0;
            bytes = copy;
        } else {
            // The value then falls back to the uncopied text with its CRs, so the node still gets
            // usable bytes after the error is reported.
            out_of_memory(p);
        }
    }
    AstExpr *e = new_string(p, t->loc, bytes, n);
    advance(p);
    return e;
}

// #RRGGBB (alpha FF added) or #RRGGBBAA as 0xRRGGBBAA.
NOINLINE static AstExpr *color_literal(Parser *p) {
    const Token *t = &p->tok;
    AstExpr *e = new_expr(p, EXPR_COLOR, t->loc);
    // The leading `#` is not a digit.
    u32 digits = t->len - 1;
    if (digits != 6 && digits != 8) {
        // On this path the token is not consumed and the colour value of the node is not set.
        error(p, "a color literal has 6 or 8 hex digits: #RRGGBB or #RRGGBBAA");
        return e;
    }
    u64 v = 0;
    for (u32 i = 0; i < digits && i < MAX_COLOR_DIGITS; i++)
        v = v * 16 + (u64)hex_value(t->text[1 + i]);
    // Eight digits already carry their alpha. Six are moved up a byte to make room for a full one:
    // `#102030` becomes 0x102030FF.
    if (digits < 7) v = (v << 8) | 0xFF;
    if (e) e->color = v;
    advance(p);
    return e;
}

// An integer literal at the current token (a base prefix without digits and
// a value past 64 bits are reported by parse_int_literal).
static AstExpr *int_literal(Parser *p) {
    const Token *t = &p->tok;
    AstExpr *e = new_expr(p, EXPR_INT, t->loc);
    // The conversion runs even when the node could not be allocated, so that a malformed literal
    // is reported in either case. It reads the token's text and so has to come before `advance`.
    i64 v = parse_int_literal(p, t->text, t->len);
    if (e) e->int_value = v;
    advance(p);
    return e;
}

// Decimal conversion independent of the C locale (a host embedding the
// compiler may have set one with a decimal comma). The whole text is
// converted: "_" separators are dropped in an arena copy, never by cutting.
static double float_value_of(Parser *p, const char *text, u32 len) {
    const char *s = text;
    u32 n = len;
    if (memchr(text, '_', len)) {
        // `from_chars` works on a begin and end pointer, so the copy needs no terminating zero and
        // `len` bytes are enough.
        char *copy = static_cast<char *>(zirk_arena_alloc(p->arena, len, 1));
        if (!copy) {
            out_of_memory(p);
            return 0;
        }
        n = 0;
        for (u32 i = 0; i < len; i++)
            if (text[i] != '_') copy[n++] = text[i];
        s = copy;
    }
    double v = 0;
    std::from_chars_result r = std::from_chars(s, s + n, v);
    // `from_chars` gives the same error code for a number that is too large and one that is too
    // small, and leaves `v` unchanged. The text is therefore scanned again to find out which of
    // the two it is.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, by the
        // decimal magnitude of the text.
        i64 magnitude = 0, exp = 0;
        u32 i = 0;
        // `magnitude` places the first non-zero digit relative to the decimal point, and `seen`
        // says that this digit has been passed. For `1e400` the magnitude is 1 and the exponent
        // 400, sum 401, so infinity. For `0.001e-400` the magnitude is -2, sum -402, so zero.
        // Doubles run out hundreds of powers of ten away from 1, so the sign of the sum is enough.
        bool seen = false;
        for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
            if (s[i] != '0') seen = true;
            if (seen) magnitude++;
        }
        if (i < n && s[i] == '.') {
            for (i++; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
                // Digits after the first non-zero one add precision but do not move the magnitude.
                // Zeros before it each lower the magnitude by one.
                if (seen) continue;
                if (s[i] != '0') seen = true;
                else magnitude--;
            }
        }
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            i++;
            bool neg = i < n && s[i] == '-';
            if (i < n && (s[i] == '-' || s[i] == '+')) i++;
            // Once `exp` reaches 100000 further digits are read but no longer added, so it stays
            // below a million however long the exponent is, and the sum below cannot be upset by
            // an overflow.
            for (; i < n && s[i] >= '0' && s[i] <= '9'; i++)
                if (exp < 100000) exp = exp * 10 + (s[i] - '0');
            if (neg) exp = -exp;
        }
        // Text with no digit other than zero leaves `seen` false and gives zero whatever its
        // exponent says.
        v = seen && magnitude + exp > 0 ? __builtin_huge_val() : 0.0;
    }
    return v;
}

NOINLINE static AstExpr *float_literal(Parser *p) {
    const Token *t = &p->tok;
    AstExpr *e = new_expr(p, EXPR_FLOAT, t->loc);
    if (e) {
        e->float_value = float_value_of(p, t->text, t->len);
        // The spelling is kept beside the value, separators included, because the converted double
        // cannot give it back.
        e->text = keep_text(p, t->text, t->len);
        e->text_len = t->len;
    }
    advance(p);
    return e;
}

// One string part of an interpolated string: the current token's text from
// `skip` bytes in, without its last `drop` bytes, escapes processed.
static AstExpr *interp_part(Parser *p, u32 skip, u32 drop) {
    const Token *t = &p->tok;
    // Does not advance: interp_string still needs the token afterwards to find the position of its
    // closing `{`. A head `"a{` is read with one byte skipped and one dropped, which leaves `a`. A
    // token shorter than both together gives an empty part.
    u32 len = t->len >= skip + drop ? t->len - skip - drop : 0;
    const char *bytes;
    u32 n = process_escapes(p, t->text + skip, len, &bytes);
    return new_string(p, t->loc, bytes, n);
}

// An interpolated string from its head token: string, expression, string, ...
NOINLINE static AstExpr *interp_string(Parser *p) {
    AstExpr *node = new_expr(p, EXPR_INTERP, p->tok.loc);
    // Set as soon as an interpolated string starts, since its expressions have to be turned into
    // text. Any other code that builds an EXPR_INTERP node has to set it as well, as
    // translatable_text does.
    p->needs_conv_import = true;
    // The shortest triple-quoted head is three quotes and a brace, hence four bytes. The answer is
    // kept for the tail piece, which ends in one or three quotes.
    bool triple = p->tok.len >= 4 && memcmp(p->tok.text, "\"\"\"", 3) == 0;
    ExprList parts;
    list_init(&parts);
    AstExpr *s = interp_part(p, triple ? 3 : 1, 1);
    list_push(p, &parts, s);
    u32 interpolations = 0;
    // Each round reads one expression and the string piece after it, so strings sit at even
    // indexes and expressions at odd ones, and a complete string has an odd number of parts.
    // tr_text_of relies on this layout and takes an even count as unfinished.
    while (!p->stopped) {
        // The current token is the head or a middle piece ending in "{".
        SrcLoc brace = last_byte_loc(&p->tok);
        SrcLoc dollar = brace;
        if (dollar.col > 1) dollar.col--;
        // Looks at the decoded bytes of the piece just read, so `s` has to be updated with every
        // middle piece. Outside a template a `$` before the brace is ordinary text.
        bool splice = p->in_template && s && s->len > 0 && s->bytes[s->len - 1] == '$';
        advance(p);
        // Taken after `advance`, so it is the start of the expression's first token. Together with
        // the end of the last token read it gives the source text of the splice.
        const char *first_text = p->tok.text;
        AstExpr *e = parse_expr(p, 0);
        if (!list_push(p, &parts, e)) break;
        interpolations++;
        if (p->stopped) break;
        if (splice && e) {
            const char *end = prev_end_text(p);
            u32 len = end && end >= first_text ? (u32)(end - first_text) : 0;
            // A string splice of an @emit template: the expression after a
            // string part ending in "$".
            record_splice(p, e, first_text, len, dollar);
        }
        if (p->tok.kind == TOK_INTERP_MID) {
            // A middle piece already contains the `{` of the next interpolation, so the 64th is
            // refused here before its expression is read, and the error points at that brace.
            if (interpolations == MAX_INTERPOLATIONS) {
                fail_at(p, last_byte_loc(&p->tok),
                        "too many interpolations in one string (max 63): split it into several");
                break;
            }
            s = interp_part(p, 0, 1);
            if (!list_push(p, &parts, s)) break;
            continue;
        }
        if (p->tok.kind == TOK_INTERP_TAIL) {
            s = interp_part(p, 0, triple ? 3 : 1);
            list_push(p, &parts, s);
            advance(p);
            break;
        }
        const char *unclosed =
            "this '{' starts an interpolation that is never closed: write '\\{' for a literal "
            "brace, or use a raw string r\"\"\"...\"\"\"";
        // A quote where the interpolation should have closed (`"a{x";`)
        // opens a string that the end of the text cuts off: the fault is
        // the '{', not that quote.
        // (A string cut off before its interpolation closed is reported at
        // its opening quote, before the '{', by the scanner's message.)
        SrcLoc at = p->tok.loc;
        bool after_brace = at.line > brace.line || (at.line == brace.line && at.col > brace.col);
        bool stray_quote = p->tok.kind == TOK_ERROR && p->tok.len && p->tok.text[0] == '"' && after_brace;
        if (p->tok.kind == TOK_ERROR && !stray_quote) {
            // Reported with the error token's own message.
            error(p, unclosed);
            break;
        }
        fail_at(p, brace, unclosed);
        break;
    }
    // After an error the parts read so far are still attached, so the list may be incomplete and
    // may end in an expression.
    if (node) node->parts = list_finish(p, &parts, &node->part_count);
    return node;
}

// ---------------------------------------------------------------------------
// @byte and @codepoint
// ---------------------------------------------------------------------------

void char_value(Parser *p, AstExpr *b) {
    // Turns a finished `@byte("A")` or `@codepoint("A")` node into an integer literal in place, so
    // whoever holds the node needs no new pointer. After an error it stays a builtin node. The
    // arguments must be attached before the call, which is why builtin runs this last.
    bool is_byte = word_is(b->name, b->name_len, "byte");
    const char *what = is_byte ? "@byte" : "@codepoint";
    const AstExpr *arg = b->arg_count == 1 ? b->args[0] : nullptr;
    if (!arg || arg->kind != EXPR_STRING) {
        soft_error(p, b->loc, fmt(p, "%s takes a string literal", what));
        return;
    }
    const u8 *s = reinterpret_cast<const u8 *>(arg->bytes);
    u32 len = arg->len;
    u32 cp = 0;
    // The whole text has to be used up by one sequence. The extra length test is needed because an
    // empty string decodes to 0 bytes, which would equal its length.
    bool one_code_point = utf8_decode(s, len, &cp) == len && len > 0;
    if (is_byte && len != 1) {
        soft_error(p, b->loc,
                   fmt(p, "@byte takes a one-byte string; \"%s\" is %u bytes%s", quotable(p, arg->bytes, len),
                       len, one_code_point && len > 1 ? " (a code point is @codepoint)" : ""));
        return;
    }
    // The byte case is accepted whether or not the byte is valid UTF-8, so `@byte("\xFF")` is 255.
    // The text `é`, bytes C3 A9, is refused by `@byte` with a hint, while `@codepoint` gives 233.
    if (is_byte || one_code_point) {
        u32 value = is_byte ? s[0] : cp;
        zirk_ast_expr_rekind(b, EXPR_INT);
        b->int_value = value;
        return;
    }
    // Several code points, or text that is not UTF-8 at all.
    u32 count = 0, i = 0;
    // Counts code points for the message. Stopping short of `len` means invalid bytes, and a count
    // of 0 at the end means an empty string; both get the second message. `"ab"` is reported as 2.
    while (i < len) {
        u32 n = utf8_decode(s + i, len - i, &cp);
        if (n == 0) break;
        i += n;
        count++;
    }
    if (i == len && count > 1)
        soft_error(p, b->loc,
                   fmt(p, "@codepoint takes one code point; \"%s\" is %u", quotable(p, arg->bytes, len),
                       count));
    else
        soft_error(p, b->loc,
                   fmt(p, "@codepoint takes one code point; \"%s\" is not one code point",
                       quotable(p, arg->bytes, len)));
}

// ---------------------------------------------------------------------------
// Translatable strings
// ---------------------------------------------------------------------------

// A token that can be a key segment: a letter or "_", then letters, digits, "_".
static bool is_key_token(const Token *t) {
    // Judges the token by its spelling and not by its kind, so a word that the scanner treats as a
    // keyword can still be a key segment, as in `@t(menu.if)`. Strings and numbers fail on their
    // first character.
    if (t->len == 0 || t->kind == TOK_ERROR) return false;
    for (u32 i = 0; i < t->len; i++) {
        char c = t->text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Reads `a.b.c` from the current token on and leaves the token after the key current. The result
// is rebuilt from tokens, so spaces around the dots do not become part of it. Null means that an
// error was reported.
const char *parse_tr_key(Parser *p, u32 *out_len) {
    // A segment may fill the buffer up to 500 bytes and one dot can still follow, which makes 501.
    // The length check before the next copy then refuses any further segment.
    char buf[MAX_TR_KEY + 2];
    u32 n = 0;
    bool first = true;
    for (;;) {
        if (!is_key_token(&p->tok)) {
            error(p, first ? "expected a key" : "expected a key segment after '.'");
            return nullptr;
        }
        if (n + p->tok.len > MAX_TR_KEY) {
            error(p, "a translation key is at most 500 bytes");
            return nullptr;
        }
        memcpy(buf + n, p->tok.text, p->tok.len);
        n += p->tok.len;
        advance(p);
        if (p->tok.kind != TOK_DOT) break;
        buf[n++] = '.';
        advance(p);
        first = false;
    }
    char *key = zirk_arena_strndup(p->arena, buf, n);
    if (!key) {
        out_of_memory(p);
        return nullptr;
    }
    *out_len = n;
    return key;
}

// Splits a string node into texts and placeholder names: `"Hi {name}!"` gives the texts `Hi ` and
// `!`, the name `name` and a count of 1, so there is one text more than there are names. A plain
// string gives one text, no names and a count of 0. False means the error was reported, and `out`
// may then be partly filled.
bool tr_text_of(Parser *p, AstExpr *e, TrText *out, const char *message) {
    memset(out, 0, sizeof *out);
    if (!e) {
        soft_error(p, p->tok.loc, message);
        return false;
    }
    out->loc = e->loc;
    if (e->kind == EXPR_STRING) {
        out->parts = zirk_arena_array<const char *>(p->arena, 1);
        out->part_lens = zirk_arena_array<u32>(p->arena, 1);
        if (!out->parts || !out->part_lens) {
            out_of_memory(p);
            return false;
        }
        out->parts[0] = e->bytes;
        out->part_lens[0] = e->len;
        return true;
    }
    if (e->kind != EXPR_INTERP || e->part_count % 2 == 0) {
        soft_error(p, e->loc, message);
        return false;
    }
    u32 count = e->part_count / 2;
    // All placeholders are checked before anything is allocated, and the copying loop below
    // depends on it: it reads `name` from each odd part without testing again.
    for (u32 i = 0; i < count; i++) {
        const AstExpr *x = e->parts[2 * i + 1];
        if (!x || x->kind != EXPR_IDENT) {
            soft_error(p, x ? x->loc : e->loc, "a placeholder in a translatable string is a name: {name}");
            return false;
        }
    }
    out->parts = zirk_arena_array<const char *>(p->arena, count + 1);
    out->part_lens = zirk_arena_array<u32>(p->arena, count + 1);
    out->names = zirk_arena_array<const char *>(p->arena, count);
    out->name_lens = zirk_arena_array<u32>(p->arena, count);
    if (!out->parts || !out->part_lens || !out->names || !out->name_lens) {
        out_of_memory(p);
        return false;
    }
    for (u32 i = 0; i <= count; i++) {
        const AstExpr *s = e->parts[2 * i];
        out->parts[i] = s ? s->bytes : "";
        out->part_lens[i] = s ? s->len : 0;
        // The last round has a text but no name after it.
        if (i == count) break;
        out->names[i] = e->parts[2 * i + 1]->name;
        out->name_lens[i] = e->parts[2 * i + 1]->name_len;
    }
    out->count = count;
    return true;
}

// Appends through a pointer to the last `next` field, so uses stay in source order and no walk of
// the list is needed. A null tail means nobody collects them, and the use is dropped.
static void link_tr_use(Parser *p, TrUse *u) {
    if (!p->tr_keys_tail) return;
    *p->tr_keys_tail = u;
    p->tr_keys_tail = &u->next;
}

// The text form @t("...") becomes a call into the locale library:
// zirk-locale.__tr_text(__tr_langs, TABLE) or, with placeholders,
// zirk-locale.__tr_format(__tr_langs, TABLE, p0, ..., p7).
static void translatable_text(Parser *p, AstExpr *node, SrcLoc at) {
    AstExpr *e = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')' after the @t string");
    if (p->stopped) return;
    TrUse *u = new_node<TrUse>(p);
    if (!u) return;
    // The use is linked into the parser's list only at the very end, so the early returns on this
    // path leave no half-built entry behind.
    if (!tr_text_of(p, e, &u->text, "@t takes a string literal")) return;
    // Replaces the location of the string by that of the `@`, so what is reported later about this
    // text points at the whole `@t(...)`.
    u->text.loc = at;

    // Different placeholder names, numbered by first appearance.
    const AstExpr *slots[MAX_TR_PLACEHOLDERS];
    u32 distinct = 0;
    for (u32 i = 0; i < u->text.count; i++) {
        const AstExpr *name = e->parts[2 * i + 1];
        u32 k = 0;
        // Compares by length and bytes. `"{a} {b} {a}"` fills two slots, `a` and `b`, and the
        // repeated name finds slot 0. For a plain string the outer loop does not run, so `parts`
        // is not read.
        while (k < distinct && !(slots[k]->name_len == name->name_len &&
                                 memcmp(slots[k]->name, name->name, name->name_len) == 0))
            k++;
        if (k < distinct) continue;
        if (distinct == MAX_TR_PLACEHOLDERS) {
            soft_error(p, at, "a translatable string has at most 8 different placeholders");
            return;
        }
        slots[distinct++] = name;
    }

    // zirk_tr_table_name is given no size, so this buffer has to hold the longest name it can
    // write.
    char *table = static_cast<char *>(zirk_arena_alloc(p->arena, 22, 1));
    if (!table) {
        out_of_memory(p);
        return;
    }
    u32 table_len = zirk_tr_table_name(&u->text, table);

    // The formatting function is called with a fixed number of arguments: the languages, the table
    // and eight values. With two placeholders, entries 2 and 3 carry them and 4 to 9 are empty
    // strings. Without placeholders the call has only the first two.
    u32 argc = distinct ? 2 + MAX_TR_PLACEHOLDERS : 2;
    AstExpr **args = zirk_arena_array<AstExpr *>(p->arena, argc);
    AstExpr *locale = new_ident(p, at, "zirk-locale", 11);
    AstExpr *callee = new_expr(p, EXPR_FIELD, at);
    if (!args || !locale || !callee) {
        if (!args) out_of_memory(p);
        return;
    }
    callee->base = locale;
    callee->name = distinct ? "__tr_format" : "__tr_text";
    callee->name_len = distinct ? 11 : 9;
    args[0] = new_ident(p, at, "__tr_langs", 10);
    args[1] = new_ident(p, at, table, table_len);
    if (distinct) {
        p->needs_conv_import = true;
        for (u32 k = 0; k < MAX_TR_PLACEHOLDERS; k++) {
            if (k >= distinct) {
                args[2 + k] = new_string(p, at, "", 0);
                continue;
            }
            // "{name}": the placeholder formatted as text.
            AstExpr *interp = new_expr(p, EXPR_INTERP, at);
            AstExpr **parts = zirk_arena_array<AstExpr *>(p->arena, 3);
            if (!interp || !parts) {
                if (!parts) out_of_memory(p);
                return;
            }
            parts[0] = new_string(p, at, "", 0);
            parts[1] = new_ident(p, slots[k]->loc, slots[k]->name, slots[k]->name_len);
            parts[2] = new_string(p, at, "", 0);
            interp->parts = parts;
            interp->part_count = 3;
            args[2 + k] = interp;
        }
    }
    // The node changes kind only now that every piece exists; until here it is the empty string
    // set by parse_translatable. The string fields are cleared before the call fields are written,
    // because fields of different node kinds can share a slot, as `name` and `callee` do.
    node->kind = EXPR_CALL;
    node->bytes = nullptr;
    node->len = 0;
    node->callee = callee;
    node->args = args;
    node->arg_count = argc;
    link_tr_use(p, u);
}

// Called with `@t(` already consumed and `at` on the `@`. The caller supplies the node, which is
// filled in place in both the key form and the text form.
void parse_translatable(Parser *p, AstExpr *node, SrcLoc at) {
    if (p->in_test_region) {
        error(p, "@t is for #code and #view; a #test region calls the functions that use it");
        return;
    }
    // The node is made a complete empty string first, so an error further down leaves something
    // later passes can read. In the key form it stays that way here, and the TrUse remembers the
    // node it belongs to.
    node->kind = EXPR_STRING;
    node->bytes = "";
    node->len = 0;
    node->source = AST_STRING_LITERAL;

    // A word directly after the parenthesis is taken as a key, so `@t(title)` means the key
    // `title` and not a variable of that name.
    if (is_key_token(&p->tok)) {
        u32 key_len = 0;
        const char *key = parse_tr_key(p, &key_len);
        if (!key) return;
        ExprList args;
        list_init(&args);
        while (p->tok.kind == TOK_COMMA && !p->stopped) {
            advance(p);
            // Tested after the comma, so eight arguments pass and the comma that announces a ninth
            // brings the error.
            if (args.count == MAX_TR_ARGS) {
                error(p, "@t takes at most 8 arguments after the key");
                return;
            }
            if (!list_push(p, &args, parse_expr(p, 0))) return;
        }
        expect(p, TOK_RPAREN, "expected ',' or ')' after the @t key");
        if (p->stopped) return;
        if (args.count) p->needs_conv_import = true;
        TrUse *u = new_node<TrUse>(p);
        if (!u) return;
        u->text.loc = at;
        u->key = key;
        u->key_len = key_len;
        u->args = list_finish(p, &args, &u->arg_count);
        u->node = node;
        link_tr_use(p, u);
        return;
    }
    u32 k = p->tok.kind;
    if (k != TOK_STRING_LIT && k != TOK_RAW_STRING_LIT && k != TOK_INTERP_HEAD) {
        error(p,
              "@t takes a string literal or a key: @t(\"text\"), @t(\"text {name}\"), "
              "@t(key.path, args...)");
        return;
    }
    translatable_text(p, node, at);
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

NOINLINE static AstExpr *builtin(Parser *p) {
    SrcLoc at = p->tok.loc;
    advance(p);  // "@"
    // Needs both tokens, so that `t` is special only directly before a parenthesis. The special
    // names below are tried before the general argument list because several are written without
    // parentheses.
    if (tok_is_word(p, "t") && peek_token(p).kind == TOK_LPAREN) {
        advance(p);
        advance(p);
        AstExpr *node = new_expr(p, EXPR_STRING, at);
        if (node) parse_translatable(p, node, at);
        return node;
    }
    u32 k = p->tok.kind;
    // `byte` needs its own test because the scanner gives it the kind TOK_U8; comparing the
    // spelling lets `@byte` through and keeps `@u8` out.
    if (!(k == TOK_IDENT || k == TOK_ANY || (k == TOK_U8 && word_is(p->tok.text, p->tok.len, "byte")))) {
        error(p, "expected builtin name after '@'");
        return new_expr(p, EXPR_NULL, at);
    }
    AstExpr *node = new_expr(p, EXPR_BUILTIN, at);
    if (!node) return nullptr;
    const char *name = tok_name(p);
    u32 len = p->tok.len;
    node->name = name;
    node->name_len = len;
    advance(p);

    if (word_is(name, len, "windowed") || word_is(name, len, "setting")) {
        soft_error(p, at,
                   word_is(name, len, "windowed")
                       ? "@windowed goes in the root file's #resource region: `#resource` then "
                         "`@windowed` or `@windowed(cond)`"
                       : "@setting marks a module-level const: `@setting const NAME: T = default;`, T "
                         "a bool, an integer type, []const u8 or an enum (not a local, a var or a "
                         "field)");
        // These two belong elsewhere in a module. After the error the node becomes a plain
        // `false`, so the surrounding expression still has a value.
        node->kind = EXPR_BOOL;
        node->bool_value = 0;
        node->name = nullptr;
        node->name_len = 0;
        return node;
    }
    bool is_target = word_is(name, len, "target");
    if (is_target || word_is(name, len, "program")) {
        if (p->tok.kind == TOK_LPAREN) {
            error(p, is_target ? "@target is a value, written bare: `@target == \"win64\"`"
                               : "@program is a value, written bare: `@program`");
            return node;
        }
        // The program text comes with its length, while the target is a zero-terminated string
        // that has to be measured.
        u32 n = 0;
        const char *text = is_target ? zirk_ct_target() : zirk_ct_program(&n);
        if (is_target) n = (u32)strlen(text);
        // A copy: the settings may change while the tree lives on.
        char *copy = zirk_arena_strndup(p->arena, text, n);
        if (!copy) out_of_memory(p);
        node->kind = EXPR_STRING;
        node->name = nullptr;
        node->name_len = 0;
        node->bytes = copy ? copy : "";
        node->len = copy ? n : 0;
        // The value looks like a written string from here on; this mark is what still tells it
        // apart from a literal.
        node->source = is_target ? AST_STRING_TARGET : AST_STRING_PROGRAM;
        return node;
    }
    // Written without parentheses, so it has to be handled before the "(" is demanded. It becomes
    // an ordinary call in place of the builtin node made above, even after the error.
    if (word_is(name, len, "check_cancel")) {
        if (p->thread_fn_depth == 0) soft_error(p, at, "@check_cancel is valid only in a thread's fn");
        return threads_call(p, at, "check_cancel", nullptr, 0);
    }

    expect(p, TOK_LPAREN, "expected '(' after @builtin");
    if (p->stopped) return node;
    k = p->tok.kind;
    // Types that begin with `[`, `?` or `*` need the type reader, since parse_expr would take
    // those tokens for an array literal or a unary operator. A plain name such as `@sizeof(T)`
    // goes through the argument list like any other expression.
    if ((word_is(name, len, "alignof") || word_is(name, len, "sizeof")) &&
        (k == TOK_LBRACKET || k == TOK_QUESTION || k == TOK_STAR)) {
        node->type_arg = parse_type(p);
        expect(p, TOK_RPAREN, "expected ')'");
        return node;
    }
    ExprList args;
    list_init(&args);
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (args.count == AST_MAX_BUILTIN_ARGS) {
            error(p, "too many arguments to a builtin (max 16)");
            break;
        }
        if (!list_push(p, &args, parse_expr(p, 0))) break;
        // Because the loop tests for ")" again after the comma, a trailing comma is accepted.
        if (p->tok.kind != TOK_COMMA) break;
        advance(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    node->args = list_finish(p, &args, &node->arg_count);
    if (p->stopped) return node;

    if (word_is(name, len, "byte") || word_is(name, len, "codepoint")) {
        char_value(p, node);
    } else if (word_is(name, len, "error_of")) {
        // Becomes a call that keeps the arguments already read; the function called depends on
        // whether the code is in a test region.
        const char *fn = p->in_test_region ? "__error_of" : "__error_of_code";
        node->name = nullptr;  // shares its slot with callee
        node->name_len = 0;
        node->kind = EXPR_CALL;
        node->callee = new_ident(p, at, fn, (u32)strlen(fn));
    }
    return node;
}

// ---------------------------------------------------------------------------
// Primary expressions
// ---------------------------------------------------------------------------

static AstExpr *type_expr(Parser *p, SrcLoc loc, AstTypeRef *t) {
    AstExpr *e = new_expr(p, EXPR_TYPE, loc);
    if (e) e->type = t;
    return e;
}

// The entries of a struct literal after its "{" read into `buf` (room for 32),
// `variant` (may be null) first, without a value, as in `T.V { ... }`.
static void lit_fields_into(Parser *p, AstExpr *lit, AstLitField *buf, const char *variant,
                            u32 variant_len, SrcLoc variant_loc) {
    // A variant takes entry 0, and parse_lit_fields then continues at `n`, so it has one entry
    // fewer left for fields.
    u32 n = 0;
    if (variant) {
        buf[0].name = variant;
        buf[0].name_len = variant_len;
        buf[0].value = nullptr;
        buf[0].loc = variant_loc;
        n = 1;
    }
    parse_lit_fields(p, lit, buf, n);
}

// Near the top of the nesting the working entries live on the stack; deeper
// down they come from the arena, so that nested literals cost little stack.
NOINLINE static void lit_fields_on_stack(Parser *p, AstExpr *lit,
                                                          const char *variant, u32 variant_len, SrcLoc variant_loc) {
    // The array lives in a function of its own, kept out of line, so that struct_literal's frame
    // does not carry it on the deep path where the entries come from the arena.
    AstLitField buf[LIT_FIELD_BUF];
    lit_fields_into(p, lit, buf, variant, variant_len, variant_loc);
}

// `Name { fields }`, current token "{".
static AstExpr *struct_literal(Parser *p, SrcLoc loc, const char *name, u32 len,
                               const char *variant, u32 variant_len, SrcLoc variant_loc = SrcLoc{}) {
    AstExpr *lit = new_expr(p, EXPR_STRUCT_LIT, loc);
    if (!lit) return nullptr;
    lit->name = name;
    lit->name_len = len;
    advance(p);  // "{"
    if (p->nest_depth < LIT_STACK_DEPTH) {
        lit_fields_on_stack(p, lit, variant, variant_len, variant_loc);
        return lit;
    }
    AstLitField *buf = zirk_arena_array<AstLitField>(p->arena, LIT_FIELD_BUF);
    if (!buf) {
        out_of_memory(p);
        return lit;
    }
    lit_fields_into(p, lit, buf, variant, variant_len, variant_loc);
    return lit;
}

// An identifier, a spliced name, or a struct literal of that type name.
NOINLINE static AstExpr *name_primary(Parser *p) {
    SrcLoc loc = p->tok.loc;
    const char *name;
    u32 len = 0;
    // A `$` may open the name or follow its first part, so the next token has to be looked at as
    // well. parse_emit_name_from then reads the whole assembled name and sets `len`.
    bool spliced = p->tok.kind == TOK_DOLLAR || peek_token(p).kind == TOK_DOLLAR;
    if (spliced) {
        name = parse_emit_name_from(p, "", 0, &len);
    } else {
        name = tok_name(p);
        len = p->tok.len;
        advance(p);
    }
    // A name directly before "{" is read as a struct literal at this point, whatever construct
    // surrounds it.
    if (p->tok.kind == TOK_LBRACE && !p->stopped) {
        AstExpr *lit = struct_literal(p, loc, name, len, nullptr, 0);
        // A spliced name is left out, as its text is assembled from a template and cannot be
        // compared yet.
        if (lit && !spliced && word_is(name, len, "TaskHandle")) push_ptr(p, &p->task_handle_lits, lit);
        return lit;
    }
    return new_ident(p, loc, name, len);
}

// `if (c) { a } else if (d) { b } else { c }` as a value; an else-if chain is
// built in a loop, not by recursion.
NOINLINE static AstExpr *if_expression(Parser *p) {
    // `slot` is where the next node of the chain goes: first the result itself, then the `else_`
    // of the node before. On an error the chain built so far is returned, with the remaining
    // branches unset.
    AstExpr *first = nullptr;
    AstExpr **slot = &first;
    for (;;) {
        AstExpr *n = new_expr(p, EXPR_IF, p->tok.loc);
        if (!n) return first;
        *slot = n;
        advance(p);  // `if`
        expect(p, TOK_LPAREN, "expected '(' after 'if'");
        if (p->stopped) return first;
        n->cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        if (p->stopped) return first;
        expect(p, TOK_LBRACE, "expected '{' in if-expression");
        if (p->stopped) return first;
        n->then = parse_expr(p, 0);
        expect(p, TOK_RBRACE, "expected '}' in if-expression");
        if (p->stopped) return first;
        expect(p, TOK_ELSE, "expected 'else' in if-expression");
        if (p->stopped) return first;
        if (p->tok.kind == TOK_IF) {
            slot = &n->else_;
            continue;
        }
        expect(p, TOK_LBRACE, "expected '{' in if-expression else");
        if (p->stopped) return first;
        n->else_ = parse_expr(p, 0);
        expect(p, TOK_RBRACE, "expected '}' in if-expression else");
        return first;
    }
}

// Element of `[N]` when the brackets turn out to hold a literal's only element.
static AstExpr *size_or_element(Parser *p) {
    // The caller has already made sure that the token is an integer literal or an identifier.
    if (p->tok.kind == TOK_INT_LIT) return int_literal(p);
    AstExpr *e = new_ident(p, p->tok.loc, tok_name(p), p->tok.len);
    advance(p);
    return e;
}

NOINLINE static AstExpr *bracket_primary(Parser *p) {
    SrcLoc at = p->tok.loc;
    advance(p);  // "["
    // `[]` has three readings. `[]const T` is a slice type, `[]` before the start of another type
    // is a unary node over what follows, and in front of anything else it is an empty array
    // literal.
    if (p->tok.kind == TOK_RBRACKET) {
        advance(p);
        u32 k = p->tok.kind;
        if (k == TOK_CONST) {
            advance(p);
            AstTypeRef *t = new_node<AstTypeRef>(p);
            if (!t) return nullptr;
            t->kind = TREF_SLICE;
            t->loc = at;
            t->is_const = 1;
            t->elem = parse_type(p);
            return type_expr(p, at, t);
        }
        if (k == TOK_IDENT || (k >= TOK_I8 && k <= TOK_COLOR) || k == TOK_LBRACKET ||
            k == TOK_QUESTION || k == TOK_STAR || k == TOK_FN) {
            AstExpr *u = new_expr(p, EXPR_UNARY, at);
            if (!u) return nullptr;
            u->op = TOK_LBRACKET;
            // Level 14 lies above the binary operators, so only casts and postfix operators join
            // the operand.
            u->operand = parse_expr(p, 14);
            return u;
        }
        return new_expr(p, EXPR_ARRAY_LIT, at);
    }
    // `[4]` may open the array type `[4]u8` or be a literal with one element, and only the token
    // after the bracket tells. The size or element is therefore read first and given its role
    // afterwards.
    if ((p->tok.kind == TOK_INT_LIT || p->tok.kind == TOK_IDENT) &&
        peek_token(p).kind == TOK_RBRACKET) {
        AstExpr *elem = size_or_element(p);
        advance(p);  // "]"
        if (p->stopped) return elem;
        // A following `[` counts as a type only as part of `[]`: `[4][]u8` is an array of slices,
        // while in `[x][0]` the second bracket is left for index_expr, which indexes the
        // one-element literal.
        u32 k = p->tok.kind;
        bool type_follows = k == TOK_IDENT || (k >= TOK_I8 && k <= TOK_ANY) || k == TOK_FN ||
                            k == TOK_QUESTION || k == TOK_STAR ||
                            (k == TOK_LBRACKET && peek_token(p).kind == TOK_RBRACKET);
        if (type_follows) {
            AstTypeRef *t = new_node<AstTypeRef>(p);
            if (!t) return nullptr;
            t->kind = TREF_ARRAY;
            t->loc = at;
            t->size = elem;
            t->elem = parse_type(p);
            return type_expr(p, at, t);
        }
        AstExpr *lit = new_expr(p, EXPR_ARRAY_LIT, at);
        AstExpr **one = zirk_arena_array<AstExpr *>(p->arena, 1);
        if (!lit || !one) {
            if (!one) out_of_memory(p);
            return lit;
        }
        one[0] = elem;
        lit->elems = one;
        lit->elem_count = 1;
        return lit;
    }
    AstExpr *lit = new_expr(p, EXPR_ARRAY_LIT, at);
    ExprList elems;
    list_init(&elems);
    // A comma may follow the last element. Two elements without one between them are an error.
    while (p->tok.kind != TOK_RBRACKET && p->tok.kind != TOK_EOF && !p->stopped) {
        if (!list_push(p, &elems, parse_expr(p, 0))) break;
        if (p->tok.kind == TOK_COMMA) {
            advance(p);
        } else if (p->tok.kind != TOK_RBRACKET && p->tok.kind != TOK_EOF) {
            error(p, "expected ',' between array elements");
            break;
        }
    }
    expect(p, TOK_RBRACKET, "expected ']'");
    if (lit) lit->elems = list_finish(p, &elems, &lit->elem_count);
    return lit;
}

// Reads one operand starting at the current token. Tokens that can mean more than one thing are
// tried in a fixed order: the switch first, then type words, then prefix operators, which is why a
// `*` that starts no pointer type breaks out of the switch.
AstExpr *parse_primary(Parser *p) {
    SrcLoc loc = p->tok.loc;
    u32 k = p->tok.kind;
    switch (k) {
    case TOK_INT_LIT: return int_literal(p);
    case TOK_FLOAT_LIT: return float_literal(p);
    case TOK_STRING_LIT: return string_literal(p);
    case TOK_RAW_STRING_LIT: return raw_string_literal(p);
    case TOK_INTERP_HEAD: return interp_string(p);
    case TOK_COLOR_LIT: return color_literal(p);
    case TOK_IDENT:
    case TOK_DOLLAR: return name_primary(p);
    case TOK_TRUE:
    case TOK_FALSE: {
        AstExpr *e = new_expr(p, EXPR_BOOL, loc);
        if (e) e->bool_value = k == TOK_TRUE;
        advance(p);
        return e;
    }
    case TOK_NULL: {
        AstExpr *e = new_expr(p, EXPR_NULL, loc);
        advance(p);
        return e;
    }
    case TOK_LPAREN: {
        advance(p);
        // Parentheses leave no node of their own; the grouping survives only in the shape of the
        // tree, and the location is that of the inner expression.
        AstExpr *e = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        return e;
    }
    case TOK_IF: return if_expression(p);
    case TOK_FN: return type_expr(p, loc, parse_type(p));
    case TOK_LBRACKET: return bracket_primary(p);
    case TOK_AT: return builtin(p);
    case TOK_STAR: {
        // `*const T` and `*volatile T` are pointer types; any other `*` dereferences.
        Token next = peek_token(p);
        if (next.kind == TOK_CONST || (next.kind == TOK_IDENT && word_is(next.text, next.len, "volatile")))
            return type_expr(p, loc, parse_type(p));
        break;
    }
    default: break;
    }
    // Has to stand before the range test below, because `string` is one of the words from TOK_I8
    // to TOK_COLOR and would otherwise become a plain name.
    if (k == TOK_STRING && p->t0_profile) return type_expr(p, loc, parse_type(p));
    if (k >= TOK_I8 && k <= TOK_COLOR) {
        // The table is indexed by the distance from TOK_I8, so its order must follow the token
        // enumeration. Using it instead of the token's text gives one name to words that share a
        // kind: `byte` becomes `u8`.
        const char *name = k_type_word_names[k - TOK_I8];
        advance(p);
        return new_ident(p, loc, name, (u32)strlen(name));
    }
    if (k == TOK_QUESTION || k == TOK_BANG || k == TOK_MINUS || k == TOK_STAR || k == TOK_AMP ||
        k == TOK_TILDE) {
        AstExpr *u = new_expr(p, EXPR_UNARY, loc);
        advance(p);
        // Level 15 admits only the postfix operators of level 16. So `-a.b` negates the field,
        // while `-x as T` casts the negated value.
        AstExpr *operand = parse_expr(p, 15);
        if (u) {
            u->op = k;
            u->operand = operand;
        }
        return u;
    }
    // The token is not consumed, and the caller gets a null literal in place of the missing
    // operand.
    error(p, "expected expression");
    return new_expr(p, EXPR_NULL, loc);
}

// ---------------------------------------------------------------------------
// Postfix and special operators
// ---------------------------------------------------------------------------

// Level of an operator token (the table of the expression grammar); -1 for a
// token that continues no expression. `@fan` is handled by the caller.
static int operator_level(u32 kind) {
    // Higher levels bind tighter. `*`, `-`, `&`, `[` and `!` appear here in their meaning after an
    // operand; parse_primary handles them in front of one. Because callers pass 0 or more as the
    // minimum, -1 ends the loop in expr_loop.
    switch (kind) {
    case TOK_DOTDOT: case TOK_DOTDOT_EQ: return 2;
    case TOK_PIPE_GT: return 3;
    case TOK_OR: case TOK_OR_OR: return 4;
    case TOK_AND_AND: return 5;
    case TOK_EQ: case TOK_NE: return 6;
    case TOK_LT: case TOK_GT: case TOK_LE: case TOK_GE: return 7;
    case TOK_PIPE: return 8;
    case TOK_CARET: return 9;
    case TOK_AMP: return 10;
    case TOK_SHL: case TOK_SHR: return 11;
    case TOK_PLUS: case TOK_MINUS: return 12;
    case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: return 13;
    case TOK_AS: case TOK_IS: return 15;
    case TOK_LPAREN: case TOK_LBRACKET: case TOK_DOT: case TOK_BANG: return 16;
    default: return -1;
    }
}

// Names of a call's arguments: those before the first named one are null.
struct ArgNames {
    // Positional arguments come before named ones, so storing names from this index on needs no
    // entries for the positional part: `names[i]` belongs to argument `first + i`.
    u32 first;  // index of the first named argument
    u32 count;  // names held, from `first` on
    u32 cap;
    const char **names;
    u32 *lens;
    const char *local_names[8];
    u32 local_lens[8];
};

// Grows both arrays together and switches over only when both allocations succeeded, so names and
// lengths keep the same capacity. Like ExprList, the struct points into itself and must not be
// copied.
static bool names_push(Parser *p, ArgNames *a, const char *name, u32 len) {
    if (a->count == a->cap) {
        u32 cap = a->cap * 2;
        const char **names = zirk_arena_array<const char *>(p->arena, cap);
        u32 *lens = zirk_arena_array<u32>(p->arena, cap);
        if (!names || !lens) {
            out_of_memory(p);
            return false;
        }
        memcpy(names, a->names, a->count * sizeof *names);
        memcpy(lens, a->lens, a->count * sizeof *lens);
        a->names = names;
        a->lens = lens;
        a->cap = cap;
    }
    a->names[a->count] = name;
    a->lens[a->count] = len;
    a->count++;
    return true;
}

// A `comptime for (x in e) { a, b }` argument of an @emit template: a builtin
// named "comptime for" whose type argument carries the loop head.
NOINLINE static AstExpr *list_for_argument(Parser *p) {
    SrcLoc loc = p->tok.loc;
    AstListFor *head = parse_list_for_head(p);
    if (!head || p->stopped) return new_expr(p, EXPR_NULL, loc);
    AstExpr *node = new_expr(p, EXPR_BUILTIN, loc);
    AstTypeRef *t = new_node<AstTypeRef>(p);
    if (!node || !t) return node;
    node->name = "comptime for";
    node->name_len = 12;
    t->kind = TREF_NAMED;
    t->loc = loc;
    t->name = "comptime for";
    t->name_len = 12;
    t->list_head = head;
    node->type_arg = t;

    // The items are read inside a scope of their own, opened for the loop head. Should it not
    // open, they are read in the current one. Both indexes are put back before the closing brace
    // is expected, whichever way the loop ended.
    i32 saved_scope = p->scope_index, saved_arm = p->arm_index;
    i32 scope = ctx_open(p, AST_SCOPE_LIST_FOR, head);
    if (scope >= 0) {
        p->scope_index = scope;
        p->arm_index = 0;
    }
    ExprList items;
    list_init(&items);
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // This limit is separate from that of the surrounding call, where the whole `comptime for`
        // counts as one argument.
        if (items.count == AST_MAX_CALL_ARGS) {
            error(p, "too many arguments in a comptime for (max 64)");
            break;
        }
        if (!list_push(p, &items, parse_expr(p, 0))) break;
        if (p->tok.kind == TOK_COMMA) {
            advance(p);
        } else if (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF) {
            error(p, "expected ',' after an argument");
            break;
        }
    }
    p->scope_index = saved_scope;
    p->arm_index = saved_arm;
    expect(p, TOK_RBRACE, "expected '}'");
    node->args = list_finish(p, &items, &node->arg_count);
    // The head carries the number of items as well, so it must be set after the list is finished.
    head->item_count = node->arg_count;
    return node;
}

// `target.fn(args) { on_done: h, ... }` after the call's ")": the bindings and
// the generated launch call `target__fn__async(args, on_done: h, ...)`.
NOINLINE static AstExpr *async_call(Parser *p, AstExpr *call) {
    AstExpr *node = new_expr(p, EXPR_ASYNC_CALL, call->loc);
    AstAsyncBinding *b = zirk_arena_array<AstAsyncBinding>(p->arena, AST_MAX_ASYNC_BINDINGS);
    if (!node || !b) {
        if (!b) out_of_memory(p);
        return call;
    }
    node->call = call;
    advance(p);  // "{"
    u32 n = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n == AST_MAX_ASYNC_BINDINGS) {
            error(p, "too many bindings (max 16)");
            break;
        }
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected binding name (on_done, on_error, ...)");
            break;
        }
        b[n].loc = p->tok.loc;
        b[n].name = tok_name(p);
        b[n].name_len = p->tok.len;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after binding name");
        if (p->stopped) break;
        b[n].value = parse_expr(p, 0);
        n++;
        // Commas and semicolons both separate bindings, and neither is required.
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}' to close binding block");
    if (p->stopped) return node;
    if (n == 0) {
        error(p, "an async call needs at least one binding (on_done: f)");
        return node;
    }
    node->bindings = b;
    node->binding_count = n;
    mark_threads_used(p, call->loc);

    // The launch function: T.fn -> T__fn__async, x.T.fn -> x.T__fn__async.
    AstExpr *callee = call->callee;
    // In `T.fn` the base of the callee is the identifier `T`. In `x.T.fn` it is a field node named
    // `T` over the identifier `x`. Either way the thread's name can be read from
    // `type_part->name`; longer chains and other callees are refused.
    AstExpr *type_part = nullptr, *module_part = nullptr;
    if (callee && callee->kind == EXPR_FIELD && callee->base) {
        if (callee->base->kind == EXPR_IDENT) {
            type_part = callee->base;
        } else if (callee->base->kind == EXPR_FIELD && callee->base->base &&
                   callee->base->base->kind == EXPR_IDENT) {
            type_part = callee->base;
            module_part = callee->base->base;
        }
    }
    if (!type_part) {
        soft_error(p, call->loc,
                   "an async call names a thread's fn: `thread.fn(args) { on_done: handler }`");
        return node;
    }
    // Inside a component the launch call gets one more argument, `owner__: __self`, which counts
    // against the limit too: 60 arguments and 4 bindings fit outside a component but make 65
    // inside one.
    bool owner = p->component_depth > 0;
    u32 argc = call->arg_count + n + (owner ? 1 : 0);
    if (argc > AST_MAX_CALL_ARGS) {
        // The launch call passes the bindings as arguments, and a call holds 64.
        soft_error(p, call->loc,
                   "too many arguments (max 64): the launch call of an async call also passes each "
                   "binding");
        return node;
    }
    u32 len1 = 0, len2 = 0;
    // Built in two steps: `Loader` and `__` first, then `load` and `__async`, which gives
    // `Loader__load__async`.
    const char *launch = name_with_suffix(p, type_part->name, type_part->name_len, "__", 2, "", &len1);
    launch = name_with_suffix(p, launch, len1, callee->name, callee->name_len, "__async", &len2);
    AstExpr *launch_callee;
    if (module_part) {
        launch_callee = new_expr(p, EXPR_FIELD, callee->loc);
        if (!launch_callee) return node;
        launch_callee->base = module_part;
        launch_callee->name = launch;
        launch_callee->name_len = len2;
    } else {
        launch_callee = new_ident(p, callee->loc, launch, len2);
    }
    AstExpr *lowered = new_expr(p, EXPR_CALL, call->loc);
    AstExpr **args = zirk_arena_array<AstExpr *>(p->arena, argc);
    AstArgName *names = zirk_arena_array<AstArgName>(p->arena, argc);
    if (!lowered || !args || !names) {
        if (lowered) out_of_memory(p);
        return node;
    }
    u32 i = 0;
    // The argument nodes are shared between the original call and the launch call, not duplicated,
    // so a change made to one through either call shows in both.
    for (; i < call->arg_count; i++) {
        args[i] = call->args[i];
        if (call->arg_names) names[i] = call->arg_names[i];
    }
    // `i` runs on from the loop above, so the bindings follow the written arguments, each as a
    // named argument.
    for (u32 j = 0; j < n; j++, i++) {
        args[i] = b[j].value;
        names[i].name = b[j].name;
        names[i].len = b[j].name_len;
    }
    if (owner) {
        args[i] = new_ident(p, call->loc, "__self", 6);
        names[i].name = "owner__";
        names[i].len = 7;
    }
    lowered->callee = launch_callee;
    lowered->args = args;
    lowered->arg_count = argc;
    lowered->arg_names = names;
    node->lowered = lowered;
    return node;
}

// A call of `callee`, current token "(".
NOINLINE static AstExpr *call_expr(Parser *p, AstExpr *callee) {
    AstExpr *call = new_expr(p, EXPR_CALL, callee->loc);
    if (!call) return callee;
    call->callee = callee;
    advance(p);  // "("
    ExprList args;
    list_init(&args);
    ArgNames names = {};
    names.names = names.local_names;
    names.lens = names.local_lens;
    names.cap = ZIRK_COUNTOF(names.local_names);
    bool named = false, too_many = false;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        // The closing parenthesis is expected right here, and `too_many` keeps it from being
        // expected a second time after the loop.
        if (args.count == AST_MAX_CALL_ARGS) {
            error(p, "too many arguments (max 64)");
            expect(p, TOK_RPAREN, "expected ')'");
            too_many = true;
            break;
        }
        AstExpr *arg;
        // A `comptime for` argument counts as positional, so it may not follow a named one.
        if (p->in_template && p->tok.kind == TOK_COMPTIME) {
            if (named) {
                error(p, "positional argument after named argument");
                break;
            }
            arg = list_for_argument(p);
        } else if (p->tok.kind == TOK_IDENT && peek_token(p).kind == TOK_COLON) {
            // The name has to be stored before the two `advance` calls, which step over it and the
            // colon.
            if (!named) names.first = args.count;
            named = true;
            if (!names_push(p, &names, tok_name(p), p->tok.len)) break;
            advance(p);
            advance(p);
            arg = parse_expr(p, 0);
        } else {
            if (named) {
                error(p, "positional argument after named argument");
                break;
            }
            arg = parse_expr(p, 0);
        }
        if (!list_push(p, &args, arg)) break;
        if (p->tok.kind == TOK_COMMA) {
            advance(p);
        } else if (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
            error(p, "expected ',' between arguments");
            break;
        }
    }
    if (!too_many) expect(p, TOK_RPAREN, "expected ')'");
    call->args = list_finish(p, &args, &call->arg_count);
    if (named && call->arg_count) {
        AstArgName *an = zirk_arena_array<AstArgName>(p->arena, call->arg_count);
        if (!an) {
            out_of_memory(p);
            return call;
        }
        // For `f(a, b, x: 1, y: 2)` `first` is 2, so the names land in entries 2 and 3. The second
        // bound matters after an error, when a name may have been stored whose argument never
        // reached the list.
        for (u32 i = 0; i < names.count && names.first + i < call->arg_count; i++) {
            an[names.first + i].name = names.names[i];
            an[names.first + i].len = names.lens[i];
        }
        call->arg_names = an;
    }
    // Only a bare `cancel(...)` matches; in `x.cancel(...)` the callee is a field node.
    if (callee->kind == EXPR_IDENT && word_is(callee->name, callee->name_len, "cancel"))
        push_ptr(p, &p->cancel_calls, call);
    if (p->stopped) return call;
    // Two tokens are needed: a "{" alone after a call is left for the caller, and only one
    // followed by a name opens a binding block.
    if (p->tok.kind == TOK_LBRACE && peek_token(p).kind == TOK_IDENT) return async_call(p, call);
    return call;
}

// `.name` after an expression; `T.V { ... }` and `m.T.V { ... }` are variant literals.
NOINLINE static AstExpr *field_expr(Parser *p, AstExpr *base) {
    advance(p);  // "."
    const char *name = tok_name(p);
    u32 len = p->tok.len;
    u32 k = p->tok.kind;
    SrcLoc name_loc = p->tok.loc;
    // A name with a `$` in it is put together by parse_emit_name_from, which replaces both the
    // text and the length taken above.
    if (k == TOK_DOLLAR || (k == TOK_IDENT && peek_token(p).kind == TOK_DOLLAR)) {
        name = parse_emit_name_from(p, "", 0, &len);
    } else if (k == TOK_IDENT || k == TOK_TYPE || k == TOK_ATTR || (k >= TOK_I8 && k <= TOK_ANY)) {
        advance(p);
    } else {
        expect(p, TOK_IDENT, "expected field name after '.'");
        return base;
    }
    if (p->stopped) return base;
    if (p->tok.kind == TOK_LBRACE) {
        // Recognised only over one name or two joined by a dot. After any other base the "{" is
        // left alone and the result is a normal field access.
        if (base->kind == EXPR_IDENT)
            return struct_literal(p, base->loc, base->name, base->name_len, name, len, name_loc);
        if (base->kind == EXPR_FIELD && base->base && base->base->kind == EXPR_IDENT) {
            u32 type_len = 0;
            // For `m.T.V { ... }` the literal is named `m.T` and `V` goes in as the variant.
            const char *type = join_dotted(p, base->base->name, base->base->name_len, base->name,
                                           base->name_len, &type_len);
            return struct_literal(p, base->loc, type, type_len, name, len, name_loc);
        }
    }
    AstExpr *f = new_expr(p, EXPR_FIELD, base->loc);
    if (!f) return base;
    f->base = base;
    f->name = name;
    f->name_len = len;
    return f;
}

NOINLINE static AstExpr *index_expr(Parser *p, AstExpr *base) {
    advance(p);  // "["
    AstExpr *index;
    if (p->tok.kind == TOK_DOTDOT) {
        index = new_expr(p, EXPR_BINARY, p->tok.loc);
        advance(p);
        // Level 2 is the level of the range operator itself, so a second `..` is not taken into
        // the end of the range. `[..n]` is a range without a left side, and `[..]` has neither
        // side.
        AstExpr *rhs = p->tok.kind == TOK_RBRACKET ? nullptr : parse_expr(p, 2);
        if (index) {
            index->op = TOK_DOTDOT;
            index->rhs = rhs;
        }
    } else {
        index = parse_expr(p, 0);
    }
    expect(p, TOK_RBRACKET, "expected ']'");
    AstExpr *e = new_expr(p, EXPR_INDEX, base->loc);
    if (!e) return base;
    e->base = base;
    e->index = index;
    return e;
}

// `e as T`, `e is T`; `e is mod.Type.Variant` adds the variant to the name.
NOINLINE static AstExpr *cast_expr(Parser *p, AstExpr *lhs, u32 op) {
    advance(p);
    AstTypeRef *t = parse_type(p);
    // For `e is mod.Type.Variant` parse_type stops after `mod.Type`, and the rest is joined on
    // here. A name without a dot is not extended.
    if (op == TOK_IS && t && t->kind == TREF_NAMED && t->name && memchr(t->name, '.', t->name_len) &&
        p->tok.kind == TOK_DOT && !p->stopped) {
        advance(p);
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected variant name after '.'");
            return lhs;
        }
        t->name = join_dotted(p, t->name, t->name_len, p->tok.text, p->tok.len, &t->name_len);
        advance(p);
    }
    AstExpr *e = new_expr(p, op == TOK_AS ? EXPR_AS : EXPR_IS, lhs->loc);
    if (!e) return lhs;
    e->expr = lhs;
    e->type = t;
    return e;
}

// `e or { statements }` and `e or return [value]`.
NOINLINE static AstExpr *or_expr(Parser *p, AstExpr *lhs) {
    advance(p);  // `or`
    if (p->tok.kind == TOK_LBRACE) {
        AstExpr *e = new_expr(p, EXPR_OR_BLOCK, lhs->loc);
        advance(p);
        AstStmt *block = new_node<AstStmt>(p);
        if (!e || !block) return lhs;
        block->kind = STMT_BLOCK;
        block->loc = p->tok.loc;
        // parse_stmt may hand back several statements linked together, so the tail is moved to the
        // end of that chain before the next one is attached.
        AstStmt **tail = &block->stmts;
        bool saved = p->block_value_ok, ends = false;
        while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
            // Set again for every statement, because reading one can change both flags. `ends` is
            // overwritten each time, so only the last statement decides whether the block yields a
            // value; an empty block yields none.
            p->block_value_ok = true;
            p->block_value_seen = false;
            AstStmt *s = parse_stmt(p);
            ends = p->block_value_seen;
            if (!s) break;
            *tail = s;
            while (*tail) tail = &(*tail)->next;
        }
        p->block_value_ok = saved;
        // Passes on the answer for this block, not what a block nested inside it left behind.
        p->block_value_seen = ends;
        expect(p, TOK_RBRACE, "expected '}'");
        e->expr = lhs;
        e->block = block;
        e->ends_in_value = ends;
        return e;
    }
    if (p->tok.kind == TOK_RETURN) {
        AstExpr *e = new_expr(p, EXPR_OR_RETURN, lhs->loc);
        advance(p);
        u32 k = p->tok.kind;
        AstExpr *value = nullptr;
        // A closing bracket, a separator or the end of the file cannot start a value, so `return`
        // then stands alone and `value` stays null.
        if (k != TOK_RPAREN && k != TOK_RBRACE && k != TOK_RBRACKET && k != TOK_SEMI &&
            k != TOK_COMMA && k != TOK_EOF)
            value = parse_expr(p, 0);
        if (!e) return lhs;
        e->expr = lhs;
        e->value = value;
        return e;
    }
    error(p, "expected 'return' or '{' after 'or'");
    return lhs;
}

// `value @fan(split(args)) |> worker.piece()`, current token "@".
NOINLINE static AstExpr *fan_expr(Parser *p, AstExpr *lhs) {
    SrcLoc at = p->tok.loc;
    // expr_loop has already checked that the `@` is followed by `fan`, so both tokens are skipped
    // untested.
    advance(p);  // "@"
    advance(p);  // fan
    expect(p, TOK_LPAREN, "expected '(' after @fan");
    if (p->stopped) return lhs;
    AstExpr *splitter = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')' after the splitter of @fan");
    if (p->stopped) return lhs;
    // pipe_call puts the left value in front of the splitter's arguments: `v @fan(split(n))` gives
    // `split(v, n)`. It returns null when that cannot be done, and the message below explains the
    // form.
    AstExpr *split_call = splitter ? pipe_call(p, lhs, splitter) : nullptr;
    if (!split_call) {
        error(p, "@fan takes the splitter's call: `@fan(split(args))`, which is `split(value, args)`");
        return lhs;
    }
    if (p->tok.kind != TOK_PIPE_GT) {
        error(p,
              "expected '|>' after @fan(...): the thread fn that runs each piece, "
              "`@fan(split(n)) |> worker.piece()`");
        return lhs;
    }
    advance(p);
    // Read at the level of `|>`, so a further stage is not swallowed by the worker but applies to
    // the result of the whole fan.
    AstExpr *worker = parse_expr(p, 3);
    AstExpr *e = new_expr(p, EXPR_PIPE, at);
    if (!e) return lhs;
    e->lhs = split_call;
    e->rhs = worker;
    e->is_fan = 1;
    return e;
}

// A float literal, or a unary operator that may be a minus over one: the
// operands whose node the float fold can change.
static bool may_fold_float(const AstExpr *e) { return e && (e->kind == EXPR_FLOAT || e->kind == EXPR_UNARY); }

// Extends the operand on its left as long as the next operator binds tighter than `min_level`. In
// `a + b * c` the right side of `+` is read with minimum 12 and takes in the `*` of level 13. In
// `a - b - c` the second `-` is not above 12, so it returns to this loop and gives `(a - b) - c`.
static AstExpr *expr_loop(Parser *p, int min_level) {
    AstExpr *e = parse_primary(p);
    while (e && !p->stopped) {
        u32 k = p->tok.kind;
        if (k == TOK_AT) {
            // Gives `@fan` the same reach as `|>`, whose level is 3: it applies to everything
            // built at a looser minimum and is refused inside a tighter operand. Any other `@`
            // word ends the expression.
            if (min_level > 2) return e;
            Token next = peek_token(p);
            if (!(next.kind == TOK_IDENT && word_is(next.text, next.len, "fan"))) return e;
            e = fan_expr(p, e);
            continue;
        }
        int level = operator_level(k);
        if (level <= min_level) return e;
        switch (k) {
        case TOK_LPAREN: e = call_expr(p, e); continue;
        case TOK_LBRACKET: e = index_expr(p, e); continue;
        case TOK_DOT: e = field_expr(p, e); continue;
        case TOK_AS:
        case TOK_IS: e = cast_expr(p, e, k); continue;
        case TOK_OR: e = or_expr(p, e); continue;
        case TOK_BANG: {
            advance(p);
            AstExpr *u = new_expr(p, EXPR_UNWRAP, e->loc);
            if (!u) return e;
            u->expr = e;
            e = u;
            continue;
        }
        case TOK_PIPE_GT: {
            // Each stage puts the chain so far inside a call's arguments,
            // which the passes after the parser read by recursion: a stage
            // is one more nesting level (parse_expr gives them back).
            if (!nest_enter(p)) return e;
            advance(p);
            AstExpr *rhs = parse_expr(p, 3);
            if (p->stopped || !rhs) return e;
            AstExpr *call = pipe_call(p, e, rhs);
            // A right side that cannot take the value as an argument stays an explicit pipe node
            // with both sides.
            if (!call) {
                call = new_expr(p, EXPR_PIPE, e->loc);
                if (!call) return e;
                call->lhs = e;
                call->rhs = rhs;
            }
            e = call;
            continue;
        }
        default: break;
        }
        // Binary operators, left-associative: the right side binds tighter.
        SrcLoc op_loc = p->tok.loc;
        advance(p);
        AstExpr *rhs = nullptr;
        // `a[1..]` leaves the right side null for an open end. Only `..` directly before "]" may
        // do this; `..=` needs its bound.
        if (!(k == TOK_DOTDOT && p->tok.kind == TOK_RBRACKET)) rhs = parse_expr(p, level);
        AstExpr *b = new_expr(p, EXPR_BINARY, e->loc);
        if (!b) return e;
        b->op = k;
        b->lhs = e;
        b->rhs = rhs;
        if (p->stopped) return b;
        // When one side of a comparison is the `@target` value, the other side is handed to the
        // check of target names, whichever order they are written in.
        if (k == TOK_EQ || k == TOK_NE) {
            if (is_target_string(e)) check_target_literal(p, rhs, op_loc);
            else if (is_target_string(rhs)) check_target_literal(p, e, op_loc);
        }
        // Its operands were folded as they were read; the fold changes a
        // node only where one of them is a float literal or a minus over one.
        if (may_fold_float(e) || may_fold_float(rhs)) zirk_fold_float_node(b);
        e = b;
    }
    return e;
}

// A minimum of 0 reads a whole expression. Once parsing has stopped or the nesting is too deep,
// the result is a null literal and no token is read by this function, so callers holding a list
// still get an entry.
AstExpr *parse_expr(Parser *p, int min_level) {
    u32 depth = p->nest_depth;
    if (p->stopped || !nest_enter(p)) return new_expr(p, EXPR_NULL, p->tok.loc);
    AstExpr *e = expr_loop(p, min_level);
    // Restoring the saved number, and not subtracting one, also gives back the levels that pipe
    // stages entered in expr_loop without leaving them.
    p->nest_depth = depth;  // this level and a pipe chain's stages
    return e;
}

}  // namespace zp
