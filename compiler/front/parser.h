// Internal header of the parser family: the parser state record, the records
// of translatable strings and test notes, and every parsing function that one
// parser file calls in another (parse_core, parse_expr, parse_stmt, parse_emit,
// parse_attr, parse_comp, parse_test, parse_module).
//
// Naming: these functions are internal to the front end and carry no zirk_
// prefix; to keep them from clashing with anything else in the library they
// all live in `namespace zp` (zirk parser). Files of the family write their
// code inside `namespace zp { ... }`; tests call them as zp::name.
//
// Conventions every parser file follows:
// - Hard errors (error, fail_at, expect) set `failed` and `stopped`; only the
//   first diagnostic of a parse is delivered. Every reading loop ends when
//   `stopped` is set and returns what it built so far.
// - Soft errors go through soft_error: reported only while `reported` is
//   clear, they set `failed` and let the parse go on. A reader whose soft error
//   must also silence later reports sets `p->reported = true` itself after it.
// - Every recursive entry point (parse_expr, parse_type, parse_stmt,
//   parse_view_node, and any other reader that can call itself through a chain
//   of readers) brackets its work with nest_enter / nest_leave, so text nested
//   deeper than ZP_MAX_NEST levels gives one diagnostic instead of overflowing
//   the stack (an editor hands the language server whatever it holds):
//
//       AstExpr *parse_expr(Parser *p, int level) {
//           if (!nest_enter(p)) return <an empty node>;   // reported, stopped
//           AstExpr *e = parse_expr_body(p, level);
//           nest_leave(p);
//           return e;
//       }
//
//   nest_enter counts only when it returns true, so nest_leave is called
//   exactly when nest_enter succeeded.
#pragma once

#include <cstring>

#include "ast.h"
#include "name_index.h"
#include "scanner.h"

// ---------------------------------------------------------------------------
// Translatable strings
// ---------------------------------------------------------------------------

// The text of a translatable string: `count` + 1 literal pieces (escapes
// processed) around `count` placeholder names in order of appearance, repeats
// included. Also built for the string entries of #localization regions.
struct TrText {
    SrcLoc loc;               // the `@t`, or the source string
    const char **parts;       // count + 1 entries
    u32 *part_lens;
    const char **names;       // count entries
    u32 *name_lens;
    u32 count;                // number of placeholders
};

// One `@t(...)` of a module, in parse order (AstModule.tr_uses).
struct TrUse {
    TrText text;              // filled for the text form @t("...")
    const char *key;          // @t(key.path, ...): the key with its dots; null for the text form
    u32 key_len;
    AstExpr **args;           // the arguments after the key; at most 8
    u32 arg_count;
    AstExpr *node;            // key form: the node the key pass rewrites (an empty EXPR_STRING
                              // until then); null for the text form
    TrUse *next;
};

// Writes "__tr_" and the 16 lower-case hex digits of the FNV-1a hash of the
// text's canonical form into out (room for 22 bytes), NUL-terminated; returns
// the length written (21). The localisation pass names the same table the
// same way.
u32 zirk_tr_table_name(const TrText *text, char *out);

// ---------------------------------------------------------------------------
// Parser state
// ---------------------------------------------------------------------------

// One test noted in a #test region (newest first): duplicate test names are
// found by comparing function names.
struct TestNote {
    AstFn *fn;
    const char *display;      // the test's display name
    u32 display_len;
    TestNote *next;
};

// The tests noted so far: newest first, and by function name.
struct TestNotes {
    TestNote *list;
    NameIndex index;          // the notes by function name
};

// A growable arena array of pointers (push_ptr appends). Items are stored as
// void * and cast back by the reader, so one appender serves every list
// without punning the array's pointer type.
struct PtrArray {
    void **items;
    u32 count;
    u32 cap;
};

// The address and thread sanitizers make every frame several times larger
// (their builds run on Linux, with an 8 MiB main-thread stack).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZP_FRAMES_INFLATED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZP_FRAMES_INFLATED 1
#endif
#endif

enum : u32 {
    ZP_BRACE_LOCS = 64,       // open "{" whose positions are recorded
    ZP_MAX_NEST = 1000,       // nesting levels of recursive readers
    ZP_LOCAL_FIELDS = 8,      // fields of a list read before it goes to the arena
    // Stack the recursive readers may use below the parse's first frame: well
    // inside the smallest main-thread stack of the supported systems (1 MiB),
    // whatever the frames of the readers between two levels weigh.
#ifdef ZP_FRAMES_INFLATED
    ZP_STACK_BUDGET = 4 * 1024 * 1024,
#else
    ZP_STACK_BUDGET = 512 * 1024,
#endif
    // Whatever the budget, the readers keep this much above the thread's
    // stack end (a thread may have less stack than the budget), for the work
    // between two levels and the reports.
#ifdef ZP_FRAMES_INFLATED
    ZP_STACK_MARGIN = 256 * 1024,
#else
    ZP_STACK_MARGIN = 64 * 1024,
#endif
};

struct Parser {
    ZirkArena *arena;          // every node, list and copied text
    ZirkScanner *scanner;
    Token tok;                 // the current token
    // The previous token (the last one before the end that was current): where
    // it ends is worked out when asked, not at every advance.
    Token prev;
    SrcLoc brace_locs[ZP_BRACE_LOCS];  // each "{" still open, innermost last
    u32 brace_depth;           // "{" still open; counts on past 64 without recording
    bool prev_str_nl;          // the previous token is a string holding a line feed (at prev.loc)
    bool cur_str_nl;           // the current token is such a string
    DiagFn diag;               // null means silence
    void *diag_user;
    bool failed;               // an error was found; the parse result is null
    bool stopped;              // a syntax error stopped the parse
    const char *last_bad_text; // text of the last TOK_ERROR reported
    bool reported;             // a diagnostic was delivered; no further one is
    bool needs_extern_check;   // an `@emit @link` was read: the module checks its externs
    bool block_value_ok;       // a block may end in a value expression
    bool block_value_seen;     // the block just read ended in a value expression
    bool needs_conv_import;    // the module needs the generated zirk-conv import
    bool read_coroutine;       // a module-level `co fn` was read: the finish rewrites coroutines
    TrUse *tr_keys;            // translation uses made by @t, in order
    TrUse **tr_keys_tail;      // where the next one is linked; null: not collected
    bool in_test_region;       // parsing a #test region
    const char *cur_link;      // library of the last @link
    u32 cur_link_len;
    bool bytecode_mode;        // function bodies are instruction lists
    bool shader_mode;          // a #shader region: stage words, parameter qualifiers
    bool in_test_body;         // the block of a test, row, setup or teardown
    bool in_test_helper;       // a @zirk fn or @zirk const of a #test region
    bool threads_used;         // the module uses the threads library
    SrcLoc threads_loc;        // its first use
    u32 thread_fn_depth;       // nesting of thread functions
    u32 component_depth;       // nesting of component bodies
    PtrArray thread_type_refs; // AstTypeRef: named types "TaskHandle" or "cancel"
    PtrArray task_handle_lits; // AstExpr: struct literals of type "TaskHandle"
    PtrArray cancel_calls;     // AstExpr: calls of the plain name "cancel"
    bool t0_profile;           // profile t0: the word `string` means []const u8
    bool splice_names;         // declaration and parameter names may be $ splices
    AstSplice *splices;        // string splices of the @emit template being read
    u32 splice_count;
    u32 splice_cap;
    bool in_template;          // parsing an @emit template
    bool in_result_type;       // reading a result type: a following `or` is the caller's
    AstTemplateScope *scopes;  // comptime scopes of the @emit template
    u32 scope_count;
    u32 scope_cap;
    i32 scope_index;           // current template scope; -1 none
    i32 arm_index;             // branch inside that scope
    bool plain_body_next;      // the next fn body is read outside template mode
    u32 zirk_stmt_blocks;      // `@zirk { }` statements read so far
    // Where the statements of plain function bodies are made, apart from the
    // declarations, so that a body's tree is one span that can be given
    // back once the body is lowered (AstFn::tree_from); null: in `arena`.
    ZirkArena *body_arena;
    // Room for short name copies (keep_text) in `text_arena`: the next free
    // byte and how many are left.
    char *text_room;
    u32 text_left;
    ZirkArena *text_arena;
    u32 emit_stmts;            // `@emit` statements read so far
    // Not part of the grammar's state: the nesting guard's recursion depth,
    // and the frame address where the parse began (set by parser_init, or by
    // the first nest_enter of a parser that was only zeroed).
    u32 nest_depth;
    const char *stack_base;
    const char *stack_low;     // the thread's stack end, when the system says
    uintptr_t stack_floor;     // the lowest frame the readers may reach (budget and margin)
};

namespace zp {

// ---------------------------------------------------------------------------
// Parser core and function declarations (parse_core.cpp)
// ---------------------------------------------------------------------------

// Starts a parse: zeroes the record, sets arena, scanner and callback, sets
// scope_index to -1, and reads the first token (one advance). Mode flags are
// set by the caller afterwards.
void parser_init(Parser *p, ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user);

// Makes the next token current.
void advance(Parser *p);
// The position just after the previous token's last byte.
SrcLoc prev_end(const Parser *p);
// Just past the previous token's text; null before the first token.
inline const char *prev_end_text(const Parser *p) { return p->prev.text ? p->prev.text + p->prev.len : nullptr; }
// Syntax error at the current token; stops the parse.
void error(Parser *p, const char *message);
// Syntax error at the given position; stops the parse.
void fail_at(Parser *p, SrcLoc loc, const char *message);
// Consumes a token of that kind, or reports the message (and skips one token).
void expect(Parser *p, u32 kind, const char *message);
// Value of an integer literal's text; reports a value past 64 bits.
i64 parse_int_literal(Parser *p, const char *text, u32 len);
// One function declaration starting at `fn`; not linked into any list.
// Returns the node even after an error.
AstFn *parse_fn_decl(Parser *p, bool is_pub, bool is_extern);
// The receiver parameter of method fn, the current token being its `self`
// (after any "*" or "*const"): consumes `self`, fills out with the receiver
// type (a pointer to it when by_ptr) and sets fn's receiver flags. False when
// the arena fails.
bool finish_receiver(Parser *p, AstFn *fn, AstParam *out, bool by_ptr, bool is_const);
// At a method's first parameter: reads the "*" or "*const" of `*self` or
// `*const self` and stops at `self` (1); 0 when the parameter is no receiver
// (nothing consumed, `self` not current); -1 when `*const` has no `self`
// after it (reported).
int read_receiver_prefix(Parser *p, bool *by_ptr, bool *is_const);
// A parameter's attributes and `readonly`, before its name; false when the
// parser stopped.
bool read_param_head(Parser *p, AstParam *out);
// A parameter's `: T [= DEFAULT]` after its name; `qualified` reads the
// qualifier word of a #shader parameter before the type.
void read_param_rest(Parser *p, AstParam *out, bool qualified);
// The `T [= DEFAULT]` after the ":" of a parameter or member.
void read_type_default(Parser *p, AstTypeRef **type, AstExpr **value);
// The `: T` of a `name: T` list item into *out; false (no type read) when
// the parser stopped at the ":".
bool read_colon_type(Parser *p, AstTypeRef **out);

// Soft error at loc: delivered (severity error, no note) only while nothing
// was reported; sets `failed`; the parse goes on.
void soft_error(Parser *p, SrcLoc loc, const char *message);
// The token after the current one, without consuming it.
Token peek_token(Parser *p);
// The current token is an identifier spelled exactly `word`.
bool tok_is_word(const Parser *p, const char *word);

// Stops the parse with the arena's out-of-memory message (as a syntax error).
void out_of_memory(Parser *p);
// A zeroed record from the parse's arena; null after out_of_memory when the
// arena is exhausted (the caller returns what it has, never dereferences it).
template <typename T>
inline T *new_node(Parser *p) {
    T *n = zirk_arena_new<T>(p->arena);
    if (!n) out_of_memory(p);
    return n;
}

// Room for one more entry in a growing arena array (first capacity `first`,
// then doubling; the entries are copied on growth); false after reporting
// when the arena is exhausted.
template <typename T>
inline bool room_for_one(Parser *p, T **items, u32 count, u32 *cap, u32 first) {
    if (count < *cap) return true;
    T *grown = *cap <= UINT32_MAX / 2 ? zirk_arena_array<T>(p->arena, *cap ? (u64)*cap * 2 : first)
                                      : nullptr;
    if (!grown) {
        out_of_memory(p);
        return false;
    }
    if (count) memcpy(static_cast<void *>(grown), *items, count * sizeof(T));
    *items = grown;
    *cap = *cap ? *cap * 2 : first;
    return true;
}

// A list being read: its first N items in `local`, more in an arena array
// that doubles; list_finish copies them once into an arena array of exactly
// their count, so that a short list (most are) leaves no spare room behind.
// Never copied while in use (`items` may point at `local`).
template <typename T, u32 N>
struct ListBuf {
    T local[N];
    T *items;
    u32 count, cap;
};

template <typename T, u32 N>
inline void list_begin(ListBuf<T, N> *b) {
    b->items = b->local;
    b->count = 0;
    b->cap = N;
}

// Appends `item`; false after reporting when the arena is exhausted.
template <typename T, u32 N>
inline bool list_push(Parser *p, ListBuf<T, N> *b, const T &item) {
    if (b->count == b->cap) {
        T *grown = b->cap <= UINT32_MAX / 2 ? zirk_arena_array<T>(p->arena, (u64)b->cap * 2) : nullptr;
        if (!grown) {
            out_of_memory(p);
            return false;
        }
        memcpy(static_cast<void *>(grown), b->items, b->count * sizeof(T));
        b->items = grown;
        b->cap *= 2;
    }
    b->items[b->count++] = item;
    return true;
}

// An arena array holding exactly the first `count` items of `items`; null
// for none, and after reporting when the arena is exhausted.
template <typename T>
inline T *exact_copy(Parser *p, const T *items, u32 count) {
    if (count == 0) return nullptr;
    T *copy = zirk_arena_array<T>(p->arena, count);
    if (!copy) {
        out_of_memory(p);
        return nullptr;
    }
    memcpy(static_cast<void *>(copy), items, count * sizeof(T));
    return copy;
}

// The items read, in an arena array of their exact count (the grown array
// itself when it is full); null for none, and after reporting when the arena
// is exhausted.
template <typename T, u32 N>
inline T *list_finish(Parser *p, ListBuf<T, N> *b) {
    if (b->items != b->local && b->count == b->cap) return b->items;
    return exact_copy(p, b->items, b->count);
}

// Node builders on an arena alone, for nodes made outside a parse (generated
// functions and externs): a zeroed node with its kind set; null, unreported,
// when the arena fails.
template <typename T>
inline T *node_in(ZirkArena *a, u32 kind, SrcLoc loc) {
    T *n = zirk_arena_new<T>(a);
    if (n) {
        n->kind = kind;
        n->loc = loc;
    }
    return n;
}

inline AstExpr *expr_in(ZirkArena *a, u32 kind, SrcLoc loc) { return node_in<AstExpr>(a, kind, loc); }

inline AstStmt *stmt_in(ZirkArena *a, u32 kind, SrcLoc loc) { return node_in<AstStmt>(a, kind, loc); }

inline AstTypeRef *type_in(ZirkArena *a, u32 kind, SrcLoc loc) { return node_in<AstTypeRef>(a, kind, loc); }

inline AstTypeRef *prim_in(ZirkArena *a, u32 prim, SrcLoc loc) {
    AstTypeRef *t = type_in(a, TREF_PRIMITIVE, loc);
    if (t) t->prim = prim;
    return t;
}

// Node builders of every reader: a zeroed node with its kind (and name,
// bytes) set; null after out_of_memory, as for new_node.
template <typename T>
inline T *reported(Parser *p, T *node) {
    if (!node) out_of_memory(p);
    return node;
}

inline AstExpr *new_expr(Parser *p, u32 kind, SrcLoc loc) { return reported(p, expr_in(p->arena, kind, loc)); }

// zirk_parse_set_texts_in_source: trees point into the caller's text.
extern bool g_texts_in_source;

// Size of a room shared by short name copies, and the longest name kept in one.
enum : u32 { TEXT_ROOM = 16, TEXT_ROOM_NAME = 15 };

// A copy of len bytes of source text in the parse's arena: the trees outlive
// the source text, which the build gives back once it is parsed. "" for an
// empty text; on exhaustion the text itself (the parse has failed then).
inline const char *keep_text(Parser *p, const char *text, u32 len) {
    if (!text || g_texts_in_source) return text;
    if (!len) return "";
    char *copy;
    if (len <= p->text_left && p->text_arena == p->arena) {
        copy = p->text_room;
        p->text_room += len;
        p->text_left -= len;
    } else {
        // Short names share rooms of whole words, so that the nodes made
        // between them lose no alignment gap to each name.
        bool shared = len <= TEXT_ROOM_NAME;
        u64 size = shared ? TEXT_ROOM : len;
        copy = static_cast<char *>(zirk_arena_alloc(p->arena, size, shared ? 8 : 1));
        if (!copy) {
            out_of_memory(p);
            return text;
        }
        if (shared) {
            p->text_room = copy + len;
            p->text_left = TEXT_ROOM - len;
            p->text_arena = p->arena;
        }
    }
    // Names are short: two overlapping moves in place of a call.
    if (len >= 8 && len <= 16) {
        u64 a, b;
        memcpy(&a, text, 8);
        memcpy(&b, text + len - 8, 8);
        memcpy(copy, &a, 8);
        memcpy(copy + len - 8, &b, 8);
    } else if (len >= 4 && len < 8) {
        u32 a, b;
        memcpy(&a, text, 4);
        memcpy(&b, text + len - 4, 4);
        memcpy(copy, &a, 4);
        memcpy(copy + len - 4, &b, 4);
    } else if (len < 4) {
        copy[0] = text[0];
        copy[len / 2] = text[len / 2];
        copy[len - 1] = text[len - 1];
    } else {
        memcpy(copy, text, len);
    }
    return copy;
}

// The current token's text, kept for a tree.
inline const char *tok_name(Parser *p) { return keep_text(p, p->tok.text, p->tok.len); }

inline AstExpr *new_ident(Parser *p, SrcLoc loc, const char *name, u32 len) {
    AstExpr *e = new_expr(p, EXPR_IDENT, loc);
    if (e) {
        e->name = name;
        e->name_len = len;
    }
    return e;
}

inline AstExpr *new_string(Parser *p, SrcLoc loc, const char *bytes, u32 len) {
    AstExpr *e = new_expr(p, EXPR_STRING, loc);
    if (e) {
        e->bytes = bytes;
        e->len = len;
    }
    return e;
}

inline AstStmt *new_stmt(Parser *p, u32 kind, SrcLoc loc) { return reported(p, stmt_in(p->arena, kind, loc)); }

inline AstTypeRef *new_type(Parser *p, u32 kind, SrcLoc loc) { return reported(p, type_in(p->arena, kind, loc)); }

inline AstTypeRef *new_prim(Parser *p, SrcLoc loc, u32 prim) { return reported(p, prim_in(p->arena, prim, loc)); }

inline AstTypeRef *named_type(Parser *p, SrcLoc loc, const char *name, u32 len) {
    AstTypeRef *t = new_type(p, TREF_NAMED, loc);
    if (t) {
        t->name = name;
        t->name_len = len;
    }
    return t;
}

// text[0..len) is exactly `word` (a null text is no word).
inline bool word_is(const char *text, u32 len, const char *word) {
    size_t n = strlen(word);
    return text && len == n && memcmp(text, word, n) == 0;
}

// The token is an identifier spelled exactly `word`.
inline bool word_is(const Token &t, const char *word) {
    return t.kind == TOK_IDENT && word_is(t.text, t.len, word);
}

inline bool is_target_string(const AstExpr *e) {
    return e && e->kind == EXPR_STRING && e->source == AST_STRING_TARGET;
}

// Notes a use of the threads library; the first one is where its import is
// attributed.
inline void mark_threads_used(Parser *p, SrcLoc loc) {
    if (!p->threads_used) p->threads_loc = loc;
    p->threads_used = true;
}

// The text of a string literal token without its quotes (three on each side
// for a triple-quoted one), copied into the arena; escapes are kept as written.
void string_inner(Parser *p, const Token &t, const char **out, u32 *out_len);
// "a.b" in the arena and its length; `a` alone (reported) when the arena fails.
const char *join_dotted(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len,
                        u32 *out_len);
// A message formatted into the arena (never cut short); `fallback` when the
// arena is exhausted, fmt's own format then (the parse fails on the arena's
// flag anyway).
const char *msgf(Parser *p, const char *fallback, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
const char *fmt(Parser *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
// User bytes fit to quote in a message: an arena copy (NUL-terminated) of at
// most QUOTABLE_MAX of them ("..." after a longer text) in which NUL, the
// other control bytes and DEL are written as \0, \t, \n, \r or \xHH, and a
// backslash and a quote as \\ and \", so no terminal control code reaches
// the output; "" when the arena fails.
enum : u32 { QUOTABLE_MAX = 120 };
const char *quotable(Parser *p, const char *bytes, u32 len);

// Nesting guard (see the top of this file). nest_enter returns false (and
// stops the parse with one report) beyond ZP_MAX_NEST levels, or when the
// readers' frames have used ZP_STACK_BUDGET bytes of stack, or when the parse
// has already stopped.
// Fixes stack_floor from stack_base and stack_low.
void stack_floor_set(Parser *p);
// The checks and reports, for a level the inline test below does not pass.
bool nest_enter_slow(Parser *p);
// Inline: every expression and statement level passes here; the usual
// level (not stopped, below the limit, above the floor) only counts.
inline bool nest_enter(Parser *p) {
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    if (__builtin_expect(!p->stopped && p->nest_depth < ZP_MAX_NEST && p->stack_base &&
                             (uintptr_t)here >= p->stack_floor,
                         1)) {
        p->nest_depth++;
        return true;
    }
    return nest_enter_slow(p);
}
inline void nest_leave(Parser *p) {
    if (p->nest_depth > 0) p->nest_depth--;
}

// ---------------------------------------------------------------------------
// Expressions and literals (parse_expr.cpp)
// ---------------------------------------------------------------------------

// An expression whose operators all bind tighter than `min_level` (0 reads a
// whole expression).
AstExpr *parse_expr(Parser *p, int min_level);
AstExpr *parse_primary(Parser *p);
// Arena copy of text[0..len) with escapes processed and a terminating NUL in
// *out; returns its length.
u32 process_escapes(Parser *p, const char *text, u32 len, const char **out);
// Turns the EXPR_BUILTIN of @byte or @codepoint into an EXPR_INT, or reports.
void char_value(Parser *p, AstExpr *builtin);
// Reads @t(...) after its "(" into `node`; `at` is the position of the "@".
void parse_translatable(Parser *p, AstExpr *node, SrcLoc at);
// Fills `out` from a string or interpolated string; false (reported with
// `message` for a non-string) otherwise.
bool tr_text_of(Parser *p, AstExpr *e, TrText *out, const char *message);
// A dotted translation key (arena, NUL-terminated) and its length, or null.
const char *parse_tr_key(Parser *p, u32 *out_len);

// ---------------------------------------------------------------------------
// Types and statements (parse_stmt.cpp)
// ---------------------------------------------------------------------------

// One type; never null (an unreadable type reports and yields a zeroed
// TREF_PRIMITIVE node).
AstTypeRef *parse_type(Parser *p);
// At `or` after a value type: the error-union reference (value, error type).
AstTypeRef *return_or(Parser *p, AstTypeRef *value);
// Appends value to a growable arena array of pointers (first capacity 16,
// doubling); returns the index, or 0 when the arena fails.
u32 push_ptr(Parser *p, PtrArray *array, void *value);
AstStmt *parse_block(Parser *p);
AstStmt *parse_stmt(Parser *p);
// Fills a STMT_VAR from `var` through its ";".
void parse_var_rest(Parser *p, AstStmt *s);
// The rest of a declaration after its name: an optional `: T` into *type, an
// optional `= VALUE` into *value, then ";" ("expected ';'").
void parse_decl_tail(Parser *p, AstTypeRef **type, AstExpr **value);
// Reads `else if` / `else` branches into if_stmt->else_.
void parse_else_chain(Parser *p, AstStmt *if_stmt, bool is_comptime);
// Consumes a declaration name; the caller took the text from p->tok before.
void expect_decl_name(Parser *p, const char *word);
// Reports when e (may be null) is not a string literal naming a target.
void check_target_literal(Parser *p, AstExpr *e, SrcLoc fallback);
// Reports the targets a match on @target misses.
void check_target_match(Parser *p, AstStmt *match);

// ---------------------------------------------------------------------------
// Test-support statements and generated test functions (parse_test.cpp)
// ---------------------------------------------------------------------------

// Called by parse_stmt after it read "@" and one of the words fail, skip,
// assert, assert_err, assert_trap (current token: the one after the word);
// `node` is positioned at the "@". Returns the rewritten statement.
AstStmt *parse_test_stmt(Parser *p, AstStmt *node, const char *word, u32 word_len);
// The two statements that end a failed check at loc; null when the arena fails.
AstStmt *test_fail_end(Parser *p, SrcLoc loc);
// `*const u8`, positioned nowhere; null when the arena fails.
AstTypeRef *make_cstring_type(ZirkArena *arena);
AstFn *make_extern_stub(ZirkArena *arena, const char *name, u32 name_len, u32 param_count,
                        bool first_is_cstring, bool has_result);
AstFn *make_test_fn(ZirkArena *arena, const char *name, u32 name_len, SrcLoc loc,
                    AstStmt *block);
// Notes the test at the head of notes->list, or reports a duplicate and does not.
void note_test(Parser *p, TestNotes *notes, AstFn *fn, const char *display, u32 display_len);
void skip_braced_decl(Parser *p);

// ---------------------------------------------------------------------------
// @emit statements and template splices (parse_emit.cpp)
// ---------------------------------------------------------------------------

// Reads the @emit statement after "@emit" into node (template state set up
// by parse_stmt); `at` is the position of the "@".
AstStmt *parse_emit_stmt(Parser *p, AstStmt *node, SrcLoc at);
// A spliced name (arena, NUL-terminated) read from the current token on,
// starting with the prefix; its length in *out_len.
const char *parse_emit_name_from(Parser *p, const char *prefix, u32 prefix_len, u32 *out_len);
// A declaration's name: spliced while splice_names is on and the token is $
// or an identifier, else by expect_decl_name with `word`.
void take_decl_name(Parser *p, const char **out_name, u32 *out_len, const char *word);
// Records a splice in the template's splice table (scope and branch in force
// now); its index, or -1 when the arena is exhausted (reported).
i32 record_splice(Parser *p, AstExpr *e, const char *text, u32 len, SrcLoc at);
// A new template scope's index, or -1 outside a template (or on arena failure).
i32 ctx_open(Parser *p, i32 kind, void *owner);
// At `comptime`: a list loop with its head read; current token after its "{".
AstListFor *parse_list_for_head(Parser *p);
// True when a template parameter splice or list loop was read into param.
bool parse_param_list_splice(Parser *p, AstParam *param);

// ---------------------------------------------------------------------------
// Attributes and aggregate declarations (parse_attr.cpp)
// ---------------------------------------------------------------------------

// Each reader starts at the name after its keyword.
AstAttrDecl *parse_attr_decl(Parser *p, bool is_pub);
AstTypeAlias *parse_alias_decl(Parser *p, bool is_pub);
AstTagged *parse_tagged_decl(Parser *p, bool is_pub);
AstUnion *parse_union_decl(Parser *p, bool is_pub);
// Fields after a "{" up to (not including) the "}"; returns their count.
u32 parse_struct_fields(Parser *p, AstField **out);
void parse_attr_use(Parser *p, AstAttrUse *out);
// Consecutive attribute uses (at most 16); 0 and null when the token is not "@".
u32 parse_attr_uses(Parser *p, AstAttrUse **out);
// @public and @keeps before a parameter's name.
void parse_param_attrs(Parser *p, AstParam *param);
void parse_field_default(Parser *p, AstField *field);
// A field's `: T [= DEFAULT]` after its name, refusing a bitfield's second
// ":"; false when the field is not whole (reported, or the parser stopped).
bool read_field_rest(Parser *p, AstField *f);
// Entries of a struct literal after its "{", through the "}"; `buf` has room
// for 32 entries of which the caller filled `count`.
void parse_lit_fields(Parser *p, AstExpr *lit, AstLitField *buf, u32 count);
// The call rhs(lhs, ...), or null when rhs is not a name, field access or call.
AstExpr *pipe_call(Parser *p, AstExpr *lhs, AstExpr *rhs);
// Arena text A B suffix and its length; A itself (out_len untouched) on failure.
const char *name_with_suffix(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len,
                             const char *suffix, u32 *out_len);

// ---------------------------------------------------------------------------
// Components, views, threads and shader stages (parse_comp.cpp)
// ---------------------------------------------------------------------------

// At `component`: the component read by a parser of its own; null when that
// parse failed (the module's parser is then marked failed).
AstComponent *parse_component_of_module(Parser *p, bool is_pub);
// At the component's name, through its "}".
AstComponent *parse_component_body_in(Parser *p, bool is_pub, SrcLoc loc);
AstViewNode *parse_view_node(Parser *p);
// After an instance's "{": its props, children and slot fills up to the "}".
void parse_instance_body(Parser *p, AstViewNode *node);
// At the thread's name, through its "}".
AstThread *parse_thread_body(Parser *p, bool is_pub, u32 pool_min, u32 pool_max);
// At `const` after `@zirk` [pub]; *out_fn receives the initializer function
// a block value made (else null).
AstConst *parse_zirk_const(Parser *p, SrcLoc at, bool is_pub, AstFn **out_fn);
// A type inferred from a literal initializer, or null.
AstTypeRef *comp_var_literal_type(Parser *p, AstExpr *init);
// At an identifier: the shader stage (AstShaderStage) it begins, or 0.
u32 shader_stage_word(Parser *p);
// The call __threads.NAME(args) at loc; marks the threads library used.
AstExpr *threads_call(Parser *p, SrcLoc loc, const char *name, AstExpr **args, u32 count);
bool module_declares_type(const AstModule *m, const char *name, u32 len);

// ---------------------------------------------------------------------------
// Module parser (parse_module.cpp)
// ---------------------------------------------------------------------------

// Reads the whole token stream into a new module; null when any error was
// reported. profile: AST_PROFILE_T0 .. T2.
AstModule *parse_module(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user,
                        bool shader_mode, u32 profile);

}  // namespace zp
