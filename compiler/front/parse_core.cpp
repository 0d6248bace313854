// Parser core: the token helpers every reader uses (advance, the error
// reports, expect), the integer-literal reader, the nesting guard, and the
// function-declaration reader with its parameter forms and the instruction
// lists of #bytecode functions.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "parse.h"
#include "parser.h"
#include "sys.h"

void zirk_parse_set_texts_in_source(bool on) { zp::g_texts_in_source = on; }
bool zirk_parse_texts_in_source(void) { return zp::g_texts_in_source; }

namespace zp {

// One flag for the whole process rather than a field of Parser, so setting it through
// zirk_parse_set_texts_in_source affects parsers that already exist as well.
bool g_texts_in_source = false;

// ---------------------------------------------------------------------------
// Tokens and reports
// ---------------------------------------------------------------------------

void stack_floor_set(Parser *p) {
    // The floor is the lowest address a frame may have. It lies ZP_STACK_BUDGET below the base and
    // is clamped to 0, because the unsigned subtraction would otherwise wrap to a huge address.
    // With a base of 8,000,000 and a budget of, say, 1,000,000, the floor is 7,000,000.
    uintptr_t base = (uintptr_t)p->stack_base, floor = base > ZP_STACK_BUDGET ? base - ZP_STACK_BUDGET : 0;
    if (p->stack_low) {
        uintptr_t low = (uintptr_t)p->stack_low;
        // The known end of the stack plus a margin gives a second floor. The sum saturates at
        // UINTPTR_MAX instead of wrapping, and the higher of the two floors wins, so the budget
        // never reaches below the real stack.
        uintptr_t guard = low + ZP_STACK_MARGIN < low ? UINTPTR_MAX : low + ZP_STACK_MARGIN;
        if (guard > floor) floor = guard;
    }
    p->stack_floor = floor;
}

void parser_init(Parser *p, ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user) {
    memset(p, 0, sizeof *p);
    p->arena = arena;
    p->scanner = scanner;
    p->diag = diag;
    p->diag_user = user;
    p->scope_index = -1;
    p->stack_base = static_cast<const char *>(__builtin_frame_address(0));
    p->stack_low = zirk_stack_low();  // asked of the system once per thread
    // A low end at or above the current frame cannot bound a stack that grows down. It is dropped,
    // and the budget alone then sets the floor.
    if (p->stack_low && p->stack_low >= p->stack_base) p->stack_low = nullptr;
    // Needs stack_base and stack_low, so it has to come after both are settled.
    stack_floor_set(p);
    // The zeroed current token is not TOK_EOF; give it no text so that the
    // first advance records nothing past it.
    p->tok.kind = TOK_ERROR;
    // Loads the first real token and moves the zeroed one into prev. That leaves prev.loc.line at
    // 0, which expect reads as "no token before this one".
    advance(p);
}

// Position just after the token's last byte.
static SrcLoc token_end(const Token *t) {
    // Columns count bytes. A three-byte name at 4:10 ends at 4:13, while a string at 2:5 made of a
    // quote, a, a newline, b and a quote ends at 3:3.
    SrcLoc e = t->loc;
    // Only string pieces and error tokens can span lines: the others end
    // their length of bytes further on, on their first line.
    bool may_span = (t->kind >= TOK_STRING_LIT && t->kind <= TOK_INTERP_TAIL) || t->kind == TOK_ERROR;
    if (!may_span) {
        e.col += t->len;
        return e;
    }
    for (u32 i = 0; i < t->len; i++) {
        if (t->text[i] == '\n') {
            e.line++;
            e.col = 1;
        } else {
            e.col++;
        }
    }
    return e;
}

SrcLoc prev_end(const Parser *p) { return token_end(&p->prev); }

// Makes the current token prev and reads the next one. At the end of the file prev and brace_depth
// stay as they are, so reports can still point at the last real token. A brace changes the depth
// when it is consumed, not when it becomes the current token.
void advance(Parser *p) {
    if (p->tok.kind != TOK_EOF) {
        p->prev = p->tok;
        if (p->tok.kind == TOK_LBRACE) {
            // Past ZP_BRACE_LOCS levels the depth still counts but no position is stored. The
            // closing braces therefore lead back correctly to the levels that do have one.
            if (p->brace_depth < ZP_BRACE_LOCS) p->brace_locs[p->brace_depth] = p->tok.loc;
            p->brace_depth++;
        } else if (p->tok.kind == TOK_RBRACE && p->brace_depth > 0) {
            p->brace_depth--;
        }
    }
    // Has to run before cur_str_nl is worked out again below: the flag travels with its token from
    // current to previous.
    p->prev_str_nl = p->cur_str_nl;
    zirk_scanner_next(&p->tok, p->scanner);
    p->cur_str_nl = p->tok.kind == TOK_STRING_LIT && p->tok.len != 0 &&
                    memchr(p->tok.text, '\n', p->tok.len) != nullptr;
}

// Delivers a hard error with the note about a string that runs past its line
// (the usual cause of a baffling error a few tokens later).
static void deliver(Parser *p, SrcLoc loc, const char *message) {
    if (!p->diag) return;
    const char *note = nullptr;
    // The current token is preferred to the previous one when both are strings that contain a
    // newline. The note names the place where the string starts, not the place of the error.
    const SrcLoc *open = p->cur_str_nl ? &p->tok.loc : p->prev_str_nl ? &p->prev.loc : nullptr;
    if (open) {
        // With two ten-digit numbers the text takes 96 bytes including its terminator, so 112 is
        // enough. If the arena gives nothing, the error still goes out, just without the note.
        char *buf = static_cast<char *>(zirk_arena_alloc(p->arena, 112, 1));
        if (buf) {
            snprintf(buf, 112, "the string opened at %u:%u runs on past its line: is its closing quote missing?",
                     open->line, open->col);
            note = buf;
        }
    }
    Diagnostic d = {DIAG_ERROR, loc, message, note};
    p->diag(&d, p->diag_user);
}

// Stops the parse and reports at the current token. The flags are set before the early returns, so
// a caller that tests stopped sees the failure even when no message is delivered. While reported
// is set, later hard errors are silent.
void error(Parser *p, const char *message) {
    p->failed = true;
    p->stopped = true;
    if (p->reported) return;
    p->reported = true;
    if (p->tok.kind == TOK_ERROR) {
        // The text pointer identifies a bad token, and one that was already reported is not
        // reported again. For a new one the scanner's own message replaces the caller's, which
        // would merely say what was expected in its place.
        if (p->tok.text == p->last_bad_text) return;
        p->last_bad_text = p->tok.text;
        message = zirk_token_error_message(&p->tok);
    }
    deliver(p, p->tok.loc, message);
}

// Unlike error, this keeps the caller's position and message even when the current token is one
// the scanner rejected.
void fail_at(Parser *p, SrcLoc loc, const char *message) {
    p->failed = true;
    p->stopped = true;
    if (p->reported) return;
    p->reported = true;
    deliver(p, loc, message);
}

// Marks the parse as failed but sets neither stopped nor reported. Reading goes on, several of
// these can be delivered, and a later hard error still gets its message. After a reported hard
// error it is silent.
void soft_error(Parser *p, SrcLoc loc, const char *message) {
    p->failed = true;
    if (p->reported || !p->diag) return;
    Diagnostic d = {DIAG_ERROR, loc, message, nullptr};
    p->diag(&d, p->diag_user);
}

void out_of_memory(Parser *p) { error(p, zirk_arena_oom_message()); }

// Consumes the token when it matches. Otherwise it reports, which sets stopped, and returns
// normally, so callers have to test p->stopped before they rely on what follows. The special cases
// run from the most specific hint to the plain message.
void expect(Parser *p, u32 kind, const char *message) {
    if (p->tok.kind == kind) {
        advance(p);
        return;
    }
    if ((kind == TOK_SEMI || kind == TOK_RPAREN) && p->tok.kind == TOK_ASSIGN) {
        error(p, "'=' assigns; to compare, write '=='");
    } else if (kind == TOK_RBRACE && p->tok.kind == TOK_EOF && p->brace_depth >= 1 &&
               p->brace_depth <= ZP_BRACE_LOCS) {
        // Index brace_depth - 1 is the innermost brace still open. The upper bound in the
        // condition matters because deeper braces have no stored position; for those the plain
        // message is used.
        fail_at(p, p->brace_locs[p->brace_depth - 1],
                "'{' is never closed: expected '}' before the end of the file");
    } else if (kind == TOK_SEMI && p->tok.kind != TOK_ERROR && p->prev.loc.line != 0) {
        // A missing ";" belongs to the end of the statement, not to the next line.
        fail_at(p, prev_end(p), message);
    } else {
        error(p, message);
    }
    // Skips the unexpected token even though the parse has stopped, so repeated calls move through
    // the input and come to rest at its end.
    if (p->tok.kind != TOK_EOF) advance(p);
}

Token peek_token(Parser *p) {
    Token t;
    zirk_scanner_peek(&t, p->scanner);
    return t;
}

bool tok_is_word(const Parser *p, const char *word) { return word_is(p->tok, word); }

// Admits one more level of nesting, limited both by a count and by the stack really used, since
// frames differ in size. On true nest_depth has gone up by one; on false it is unchanged and the
// parser is stopped.
bool nest_enter_slow(Parser *p) {
    if (p->stopped) return false;
    if (p->nest_depth >= ZP_MAX_NEST) {
        error(p, "this construct nests too deeply: the parser stops at 1000 levels");
        return false;
    }
    // The frame address is the machine's own stack even where a sanitizer
    // moves locals elsewhere; every supported target's stack grows down.
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    // With no base recorded, this frame becomes the base, and the floor has to be worked out from
    // it before the test below.
    if (!p->stack_base) {
        p->stack_base = here;
        stack_floor_set(p);
    }
    if ((uintptr_t)here < p->stack_floor) {
        error(p, "this construct nests too deeply: the parser stops before its stack runs out");
        return false;
    }
    p->nest_depth++;
    return true;
}


// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

void string_inner(Parser *p, const Token &t, const char **out, u32 *out_len) {
    // Picks the width of the quotes. Six bytes are the least that can hold two triple quotes, so
    // the two-byte empty string keeps a width of 1. A nine-byte token with triple quotes yields
    // the 3 bytes from offset 3. Escapes are passed on undecoded.
    u32 q = (t.len >= 6 && memcmp(t.text, "\"\"\"", 3) == 0) ? 3 : 1;
    // A token too short for both quotes gives an empty text; without this test the unsigned length
    // below would wrap.
    if (t.len < 2 * q) {
        *out = keep_text(p, t.text, 0);
        *out_len = 0;
        return;
    }
    *out = keep_text(p, t.text + q, t.len - 2 * q);
    *out_len = t.len - 2 * q;
}

const char *join_dotted(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len,
                        u32 *out_len) {
    // The two extra bytes are the dot and the terminator, and out_len leaves the terminator out.
    // Joining "ui" and "Button" allocates 10 bytes and reports a length of 9. The cast makes the
    // sum 64-bit, so two long names cannot wrap it.
    char *s = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)a_len + b_len + 2, 1));
    if (!s) {
        // The caller still gets a usable name, the first part alone with its own length, but the
        // parser is now stopped.
        out_of_memory(p);
        *out_len = a_len;
        return a;
    }
    memcpy(s, a, a_len);
    s[a_len] = '.';
    memcpy(s + a_len + 1, b, b_len);
    s[a_len + 1 + b_len] = 0;
    *out_len = a_len + 1 + b_len;
    return s;
}

// Formats in two passes, one to measure and one to write into an arena buffer of the exact size. A
// formatting or allocation failure returns the fallback and reports nothing.
static const char *vmsgf(Parser *p, const char *fallback, const char *format, va_list ap) {
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    char *buf = n >= 0 ? static_cast<char *>(zirk_arena_alloc(p->arena, (u64)n + 1, 1)) : nullptr;
    if (buf) vsnprintf(buf, (size_t)n + 1, format, again);
    va_end(again);
    return buf ? buf : fallback;
}

const char *msgf(Parser *p, const char *fallback, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *m = vmsgf(p, fallback, format, ap);
    va_end(ap);
    return m;
}

// The format doubles as the fallback, so without memory the reader sees the message with its %
// directives unfilled.
const char *fmt(Parser *p, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *m = vmsgf(p, format, format, ap);
    va_end(ap);
    return m;
}

// Makes bytes fit to appear inside a quoted message: at most QUOTABLE_MAX input bytes, with
// control characters, quotes and backslashes escaped. Returns an empty string when the arena has
// no room.
const char *quotable(Parser *p, const char *bytes, u32 len) {
    const u32 shown = len < QUOTABLE_MAX ? len : QUOTABLE_MAX;
    // In the worst case a byte becomes four characters, as in \x1b. The last 4 bytes hold the
    // "..." and the terminator.
    char *out = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)shown * 4 + 4, 1));
    if (!out) return "";
    u64 n = 0;
    for (u32 i = 0; i < shown; i++) {
        u8 c = (u8)bytes[i];
        const char *named = c == 0 ? "\\0" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                          : c == '\\' ? "\\\\" : c == '"' ? "\\\"" : nullptr;
        if (named) {
            out[n++] = named[0];
            out[n++] = named[1];
        } else if (c < 0x20 || c == 0x7F ||
                   (c == 0xC2 && i + 1 < shown && (u8)bytes[i + 1] >= 0x80 && (u8)bytes[i + 1] <= 0x9F) ||
                   (i > 0 && (u8)bytes[i - 1] == 0xC2 && c >= 0x80 && c <= 0x9F)) {
            // (and the two bytes of a C1 control, U+0080 to U+009F)
            static const char hex[] = "0123456789abcdef";
            // The high half of the byte comes first: 0x1B gives 1 and then b. Both bytes of a C1
            // control are written this way, so C2 85 becomes \xc2\x85.
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        } else {
            // Other bytes pass unchanged, including those of UTF-8 text: C2 A9 stays as it is
            // because A9 lies above the C1 range.
            out[n++] = (char)c;
        }
    }
    if (shown < len) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Integer literals
// ---------------------------------------------------------------------------

i64 parse_int_literal(Parser *p, const char *text, u32 len) {
    // The usual literal first: up to 19 decimal digits, which cannot overflow.
    if (len != 0 && len <= 19) {
        // Nineteen nines stay below 2^64, so the unsigned value cannot wrap, although it can
        // exceed the largest i64 and come out negative from the cast.
        u64 value = 0;
        u32 i = 0;
        while (i < len && (u8)(text[i] - '0') <= 9) value = value * 10 + (u64)(text[i++] - '0');
        // Reached with i short of len when something other than a decimal digit turned up, such as
        // the x of 0x1F or the underscore in 1_000. The general path below then starts again from
        // the first character.
        if (i == len) return (i64)value;
    }
    // A base prefix with nothing after it would read as 0.
    if (len >= 2 && text[0] == '0' && text[1] && strchr("xXbBoO", text[1])) {
        // Underscores do not count as digits, so both 0x and 0x__ are rejected here.
        bool digit = false;
        for (u32 i = 2; i < len; i++)
            if (text[i] != '_') digit = true;
        if (!digit) {
            // This buffer lives on the stack, so the message is valid for the diag callback just
            // while the call lasts.
            char msg[64];
            snprintf(msg, sizeof msg, "integer literal has no digits after its '0%c' prefix", text[1]);
            error(p, msg);
            return 0;
        }
    }
    u64 base = 10;
    u32 i = 0;
    // A leading zero alone does not change the base: 0_12 reads as decimal 12.
    if (len > 2 && text[0] == '0') {
        char c = text[1];
        if (c == 'b' || c == 'B') base = 2;
        else if (c == 'x' || c == 'X') base = 16;
        else if (c == 'o' || c == 'O') base = 8;
        if (base != 10) i = 2;
    }
    u64 value = 0;
    bool overflow = false;
    for (; i < len; i++) {
        char c = text[i];
        if (c == '_') continue;
        u64 d;
        if (c >= '0' && c <= '9') d = (u64)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (u64)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (u64)(c - 'A' + 10);
        else break;
        if (d >= base) break;
        // Wraps, as the value is then reported; no division per digit.
        u64 next;
        // The flag stays set once either step overflows, and the report waits until after the
        // loop. For 18446744073709551616 the product 18446744073709551610 still fits, and adding
        // the last 6 wraps the value to 0.
        if (__builtin_mul_overflow(value, base, &next)) overflow = true;
        if (__builtin_add_overflow(next, d, &value)) overflow = true;
    }
    if (overflow) error(p, "integer literal does not fit in 64 bits");
    // The result carries the 64 unsigned bits. 0xFFFFFFFFFFFFFFFF is accepted and comes back as
    // -1.
    return (i64)value;
}

// ---------------------------------------------------------------------------
// Function declarations
// ---------------------------------------------------------------------------

int read_receiver_prefix(Parser *p, bool *by_ptr, bool *is_const) {
    *by_ptr = *is_const = false;
    // Returns 1 with 'self' as the current token, not yet consumed; 0 with nothing consumed when
    // this is no receiver; and -1 after a reported error.
    if (p->tok.kind == TOK_STAR) {
        Token next = peek_token(p);
        // One token of lookahead cannot show what follows 'const', so '*const' commits to a
        // receiver. Anything but 'self' after it is an error, not a 0.
        if (next.kind == TOK_CONST) {
            advance(p);
            advance(p);
            if (!tok_is_word(p, "self")) {
                error(p, "expected 'self' after '*const' (a method's read-only receiver)");
                return -1;
            }
            *by_ptr = *is_const = true;
            return 1;
        }
        if (!word_is(next, "self")) return 0;  // `*x: T` is no receiver
        advance(p);
        *by_ptr = true;
        return 1;
    }
    return tok_is_word(p, "self") ? 1 : 0;
}

// The receiver `self`, `*self` or `*const self` as the method's first
// parameter; false (reported) for any other first parameter.
static bool read_receiver(Parser *p, AstFn *fn, AstParam *out) {
    bool by_ptr, is_const;
    int form = read_receiver_prefix(p, &by_ptr, &is_const);
    if (form < 0) return false;
    if (form == 0) {
        error(p, "method first parameter must be 'self', '*self' or '*const self'");
        return false;
    }
    return finish_receiver(p, fn, out, by_ptr, is_const);
}

// Expects 'self' to be the current token and fn->receiver to be set. The parameter's type is built
// from the receiver's name, not read from the source: in fn Point.len, '*const self' becomes a
// const pointer to Point. Returns false when a node could not be made.
bool finish_receiver(Parser *p, AstFn *fn, AstParam *out, bool by_ptr, bool is_const) {
    advance(p);  // self
    AstTypeRef *t = named_type(p, fn->loc, fn->receiver, fn->receiver_len);
    if (t && by_ptr) {
        AstTypeRef *ptr = new_node<AstTypeRef>(p);
        if (!ptr) return false;
        ptr->kind = TREF_POINTER;
        ptr->loc = fn->loc;
        ptr->elem = t;
        ptr->is_const = is_const;
        t = ptr;
    }
    out->name = "self";
    out->name_len = 4;
    out->type = t;
    fn->self_ptr = by_ptr;
    fn->self_const = is_const;
    return t != nullptr;
}

// Qualifier word of a #shader parameter after its ":"; consumed when it is one.
static u8 shader_qualifier(Parser *p) {
    // The qualifiers are ordinary identifiers, so the next token decides. In "uniform Camera" the
    // word is a qualifier, but before a comma or ')' it is itself the type's name and is left for
    // parse_type.
    if (p->tok.kind != TOK_IDENT) return AST_PARAM_NONE;
    Token next = peek_token(p);
    // The range test relies on the numeric type tokens lying together between TOK_I8 and TOK_F64
    // in the token enum.
    bool is_type_start = next.kind == TOK_IDENT || next.kind == TOK_LBRACKET ||
                         next.kind == TOK_STAR || (next.kind >= TOK_I8 && next.kind <= TOK_F64) ||
                         next.kind == TOK_BOOL;
    if (!is_type_start) return AST_PARAM_NONE;
    u8 q = AST_PARAM_NONE;
    if (tok_is_word(p, "uniform")) q = AST_PARAM_UNIFORM;
    else if (tok_is_word(p, "instance")) q = AST_PARAM_INSTANCE;
    else if (next.kind == TOK_STAR && tok_is_word(p, "payload")) q = AST_PARAM_PAYLOAD;
    else if (next.kind == TOK_STAR && tok_is_word(p, "vertices")) q = AST_PARAM_VERTICES;
    else if (next.kind == TOK_STAR && tok_is_word(p, "primitives")) q = AST_PARAM_PRIMITIVES;
    if (q != AST_PARAM_NONE) advance(p);
    return q;
}

bool read_param_head(Parser *p, AstParam *out) {
    parse_param_attrs(p, out);
    if (p->stopped) return false;
    if (p->tok.kind == TOK_READONLY) {
        out->is_readonly = 1;
        advance(p);
    }
    return true;
}

// Leaves *value untouched when there is no '=', so the caller has to initialise it; parse_fn_decl
// does so by zeroing the parameter.
void read_type_default(Parser *p, AstTypeRef **type, AstExpr **value) {
    *type = parse_type(p);
    if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        *value = parse_expr(p, 0);
    }
}

bool read_colon_type(Parser *p, AstTypeRef **out) {
    expect(p, TOK_COLON, "expected ':'");
    if (p->stopped) return false;
    *out = parse_type(p);
    return true;
}

void read_param_rest(Parser *p, AstParam *out, bool qualified) {
    expect(p, TOK_COLON, "expected ':'");
    if (p->stopped) return;
    // The qualifier stands between the colon and the type, so it has to be taken before parse_type
    // sees the word.
    if (qualified && p->shader_mode) out->qualifier = shader_qualifier(p);
    read_type_default(p, &out->type, &out->default_);
}

static void read_param(Parser *p, AstParam *out) {
    if (!read_param_head(p, out)) return;
    take_decl_name(p, &out->name, &out->name_len, "parameter");
    read_param_rest(p, out, true);
}

// The scanner gives 'in' and 'or' token kinds of their own, yet both are also names of
// instructions.
static bool is_bytecode_mnemonic(const Token *t) {
    return t->kind == TOK_IDENT || t->kind == TOK_IN || t->kind == TOK_OR;
}

// Expects *op to be zeroed, since a form sets just the fields it needs: [r1] leaves value at 0,
// which is its displacement. On success the current token is the one after the operand.
static void read_operand(Parser *p, AsmOperand *op) {
    op->loc = p->tok.loc;
    switch (p->tok.kind) {
    case TOK_IDENT:
        op->kind = ASM_OPERAND_NAME;
        op->name = tok_name(p);
        op->name_len = p->tok.len;
        advance(p);
        return;
    case TOK_INT_LIT:
        op->kind = ASM_OPERAND_INT;
        op->value = parse_int_literal(p, p->tok.text, p->tok.len);
        advance(p);
        return;
    case TOK_MINUS:
        // Leaves the '-' unconsumed, so the general error below points at it.
        if (peek_token(p).kind != TOK_INT_LIT) break;
        advance(p);
        op->kind = ASM_OPERAND_INT;
        // Negates in unsigned arithmetic. For -9223372036854775808 the literal already has the bit
        // pattern of the smallest i64, and negating that as a signed value would overflow.
        op->value = (i64)(0 - (u64)parse_int_literal(p, p->tok.text, p->tok.len));
        advance(p);
        return;
    case TOK_LBRACKET: {
        advance(p);
        op->kind = ASM_OPERAND_MEM;
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected a register or parameter after '['");
            return;
        }
        op->name = tok_name(p);
        op->name_len = p->tok.len;
        advance(p);
        if (p->tok.kind == TOK_PLUS || p->tok.kind == TOK_MINUS) {
            bool neg = p->tok.kind == TOK_MINUS;
            advance(p);
            if (p->tok.kind != TOK_INT_LIT) {
                error(p, "expected a displacement");
                return;
            }
            u64 d = (u64)parse_int_literal(p, p->tok.text, p->tok.len);
            // [r1 - 8] gives the name r1 and the value -8, again through unsigned arithmetic.
            op->value = (i64)(neg ? 0 - d : d);
            advance(p);
        }
        if (p->tok.kind != TOK_RBRACKET) {
            error(p, "expected ']'");
            return;
        }
        advance(p);
        return;
    }
    default:
        break;
    }
    error(p, "expected an operand: a register, parameter, label, integer or [register + offset]");
}

// The instruction list that is the body of a #bytecode function.
static void read_bytecode_body(Parser *p, AstFn *fn) {
    expect(p, TOK_LBRACE, "expected '{'");
    u32 cap = 16, count = 0;
    AsmInstr *list = zirk_arena_array<AsmInstr>(p->arena, cap);
    if (!list) {
        error(p, "out of memory");
        return;
    }
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (!is_bytecode_mnemonic(&p->tok)) {
            error(p, "expected an instruction (mnemonic(operands);)");
            break;
        }
        AsmInstr ins;
        memset(&ins, 0, sizeof ins);
        ins.mnemonic = tok_name(p);
        ins.mnemonic_len = p->tok.len;
        ins.loc = p->tok.loc;
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after the mnemonic");
        while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
            // A comma is required before each operand after the first. In "mov(a,)" the comma is
            // consumed and read_operand then reports the ')'.
            if (ins.operand_count > 0) {
                expect(p, TOK_COMMA, "expected ','");
                if (p->stopped) break;
            }
            // Tested before read_operand is given a slot, so the index never runs past the
            // operands array.
            if (ins.operand_count == AST_MAX_ASM_OPERANDS) {
                error(p, "too many operands");
                break;
            }
            read_operand(p, &ins.operands[ins.operand_count++]);
        }
        // After an error in the operands these two calls report nothing more, because reported is
        // already set. The test below then keeps the incomplete instruction out of the list.
        expect(p, TOK_RPAREN, "expected ')'");
        expect(p, TOK_SEMI, "expected ';'");
        if (p->stopped) break;
        if (count == AST_MAX_ASM_INSTRS) {
            error(p, "too many instructions in one function");
            break;
        }
        if (count == cap) {
            // Capacity doubles from 16 to 32 to 64. If growing fails, list still points at the old
            // block, and the instructions already counted are kept.
            AsmInstr *grown = static_cast<AsmInstr *>(zirk_arena_realloc(
                p->arena, list, (u64)cap * sizeof(AsmInstr), (u64)cap * 2 * sizeof(AsmInstr),
                alignof(AsmInstr)));
            if (!grown) {
                error(p, "out of memory");
                break;
            }
            list = grown;
            cap *= 2;
        }
        list[count++] = ins;
    }
    expect(p, TOK_RBRACE, "expected '}'");
    fn->asm_ = list;
    fn->asm_count = count;
}

// What the parse of a body can make that the module reaches other than
// through the body: a body during which any of these moved keeps its tree.
struct BodyEscapes {
    TrUse **tr_tail;
    u32 thread_refs, task_lits, cancels, splices, scopes, zirk_blocks, emits;
};

static BodyEscapes body_escapes(const Parser *p) {
    // The values are positional and have to follow the field order of BodyEscapes.
    return BodyEscapes{p->tr_keys_tail,          p->thread_type_refs.count, p->task_handle_lits.count,
                       p->cancel_calls.count,    p->splice_count,           p->scope_count,
                       p->zirk_stmt_blocks,      p->emit_stmts};
}

// Field by field: the record's padding bytes hold whatever the stack did,
// so a compare of its bytes can find a change where none is.
static bool same_escapes(const BodyEscapes &a, const BodyEscapes &b) {
    // A field added to BodyEscapes has to be compared here too, or a body that changes it would be
    // taken for one with no escapes.
    return a.tr_tail == b.tr_tail && a.thread_refs == b.thread_refs && a.task_lits == b.task_lits &&
           a.cancels == b.cancels && a.splices == b.splices && a.scopes == b.scopes &&
           a.zirk_blocks == b.zirk_blocks && a.emits == b.emits;
}

// The arena a plain body is made in apart from the declarations: none
// inside templates, tests, shaders, threads and components, whose bodies
// are rewritten or read again as a whole.
static ZirkArena *own_body_arena(const Parser *p) {
    // Null is an ordinary answer: the body then goes into the same arena as the declarations, and
    // no tree span is recorded for it.
    if (!p->body_arena || p->in_template || p->splice_names || p->in_test_region || p->in_test_body ||
        p->in_test_helper || p->shader_mode || p->bytecode_mode || p->thread_fn_depth || p->component_depth)
        return nullptr;
    return p->body_arena;
}

// Returns null just when the node itself cannot be made. After a syntax error it returns the
// function as far as it was read, so a result that is not null does not mean success.
AstFn *parse_fn_decl(Parser *p, bool is_pub, bool is_extern) {
    AstFn *fn = new_node<AstFn>(p);
    if (!fn) return nullptr;
    fn->loc = p->tok.loc;
    fn->is_pub = is_pub;
    fn->is_extern = is_extern;
    expect(p, TOK_FN, "expected 'fn'");
    if (p->stopped) return fn;

    take_decl_name(p, &fn->name, &fn->name_len, "function");
    if (p->tok.kind == TOK_DOT && !p->stopped) {
        advance(p);
        // The name read first turns out to be the receiver: fn Point.len yields the receiver Point
        // and the name len. Clearing name first keeps the receiver from standing as the function's
        // name if reading the method name fails.
        fn->receiver = fn->name;
        fn->receiver_len = fn->name_len;
        fn->name = nullptr;
        fn->name_len = 0;
        take_decl_name(p, &fn->name, &fn->name_len, "method");
    }

    expect(p, TOK_LPAREN, "expected '('");
    // Parameters gather in a fixed array on the stack, and exactly n of them are copied to the
    // arena at the end.
    AstParam params[AST_MAX_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (p->tok.kind == TOK_ELLIPSIS) {
            if (!is_extern)
                error(p, "only an extern fn can be variadic ('...'): a zirk function, @export included, "
                         "takes a fixed parameter list");
            advance(p);
            fn->is_variadic = is_extern;
            if (p->tok.kind != TOK_RPAREN) error(p, "'...' must be the last parameter");
            break;
        }
        if (n == AST_MAX_PARAMS) {
            error(p, "too many parameters (max 64)");
            expect(p, TOK_RPAREN, "expected ')'");
            break;
        }
        AstParam *param = &params[n];
        // The readers set just what the source spells out, so the qualifier, default and readonly
        // flag rely on this zeroing.
        memset(param, 0, sizeof *param);
        bool is_receiver = n == 0 && fn->receiver;
        // The splice form gets the first try and takes one slot whatever it stands for. The
        // receiver of a method is never offered to it.
        if (!is_receiver && p->splice_names && parse_param_list_splice(p, param)) {
            n++;
            continue;
        }
        if (is_receiver) {
            if (!read_receiver(p, fn, param)) break;
        } else {
            read_param(p, param);
        }
        n++;
    }
    expect(p, TOK_RPAREN, "expected ')'");
    if (n > 0) {
        fn->params = exact_copy(p, params, n);
        // The count is set after the copy succeeds, so param_count never promises entries that
        // params does not have.
        if (!fn->params) return fn;
        fn->param_count = n;
    }
    if (p->stopped) return fn;

    if (p->tok.kind == TOK_ARROW) {
        advance(p);
        bool saved = p->in_result_type;
        p->in_result_type = true;
        fn->result = parse_type(p);
        if (p->tok.kind == TOK_OR && !p->stopped) fn->result = return_or(p, fn->result);
        // Restored before the stopped test, so that an early return does not leave the flag
        // changed for whatever is parsed next.
        p->in_result_type = saved;
        if (p->stopped) return fn;
    }

    // Comes first in the chain, so in bytecode mode a braced instruction list is required even for
    // an extern function.
    if (p->bytecode_mode) {
        fn->is_bytecode = 1;
        read_bytecode_body(p, fn);
    } else if (is_extern || p->tok.kind == TOK_SEMI) {
        expect(p, TOK_SEMI, "expected ';'");
    } else if (p->plain_body_next) {
        // `@emit @zirk fn`: the body is ordinary compile-time code, not template.
        p->plain_body_next = false;
        bool splice = p->splice_names, tmpl = p->in_template;
        p->splice_names = false;
        p->in_template = false;
        fn->body = parse_block(p);
        p->splice_names = splice;
        p->in_template = tmpl;
    } else {
        u32 blocks = p->zirk_stmt_blocks;
        ZirkArena *decls = p->arena, *bodies = own_body_arena(p);
        ArenaBlock *tail = bodies ? bodies->tail : nullptr;
        // The address where the body's first allocation in the current block would start. It has
        // to be taken before parse_block moves used on.
        u8 *from = tail ? zirk_arena_block_data(tail) + tail->used : nullptr;
        BodyEscapes before = body_escapes(p);
        // Names of the body are kept inside its span, and nothing after it
        // shares their room.
        p->text_left = 0;
        if (bodies) p->arena = bodies;
        fn->body = parse_block(p);
        // Restored straight after the body, so that later declarations do not land in the body
        // arena.
        p->arena = decls;
        p->text_left = 0;
        // The counter was saved before the body, so an equal value now means that no such block
        // was counted while reading it.
        fn->no_zirk_stmts = fn->body && p->zirk_stmt_blocks == blocks;
        // One block of the body arena, and nothing made there that the
        // module reaches other than through the body.
        BodyEscapes after = body_escapes(p);
        // If the body spilled into a new block, its nodes are not one contiguous range and no span
        // is recorded. The same holds when it left something behind that is reached from outside
        // or when the arena ran out.
        if (bodies && fn->body && bodies->tail == tail && same_escapes(before, after) &&
            !zirk_arena_out_of_memory(bodies)) {
            // The span is half open. If used went from 4096 to 5120, it covers the 1024 bytes
            // taken while the body was parsed.
            fn->tree_from = from;
            fn->tree_to = zirk_arena_block_data(tail) + tail->used;
        }
    }
    return fn;
}

}  // namespace zp
