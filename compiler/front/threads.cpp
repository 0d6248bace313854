// The thread rewrite. One pass (early, late, or thread-locals only) keeps a
// context: the generated Zirk text, the table of event signatures met, the
// fan pieces generated, and the tails where directly built declarations go.
// Thread functions move to the module as `<T>__<fn>`, their bodies rewritten
// to name the generated declarations; the text is parsed at the end and its
// structs, functions and variables are spliced into the module.
#include "threads.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arena.h"
#include "coroutines.h"
#include "parse.h"
#include "scanner.h"
#include "walk.h"

#if defined(__GNUC__)
// The numbers are parameter positions counted from 1: (2, 3) on tb_printf means that the format is
// the second parameter and its values start at the third. GCC and Clang then check each call's
// values against its format at compile time.
#define TH_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define TH_PRINTF(a, b)
#endif

namespace {

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------

// Growable heap text; every failure is remembered in `oom`.
struct ThText {
    // Null until the first non-empty put, and NUL-terminated after each successful one. Readers
    // that may meet an empty text therefore test the pointer and use "" instead, as event_sig
    // does.
    char *buf;
    u32 len;
    u32 cap;
    // Sticky: once set, later puts do nothing, so callers can write a whole function's text and
    // test the flag once at the end. Formatted pieces and generated names that are too long set it
    // as well, not just a failed allocation.
    bool oom;
};

// One distinct event signature: its text and its parameter types' texts.
struct ThSig {
    const char *text;  // NUL-terminated, in the arena
    // Arena array with `count` entries, null for an event without parameters. It holds the same
    // texts that `text` joins with ", ", kept apart because the generated code names each
    // parameter on its own.
    const char **types;
    u32 count;
};

// State of one pass, zeroed by desugar_module. Two failure flags live here: `failed` for reported
// errors and arena exhaustion, and `text.oom` for the generated text. finish() looks at both
// before it adds anything parsed to the module.
struct ThCtx {
    ZirkArena *arena;
    AstModule *module;
    DiagFn diag;
    void *user;
    // Once set, the body walks stop descending and the pass returns false. A tree may be half
    // rewritten at that point, so the module must not be used after a false result.
    bool failed;
    ThText text;
    // The array moves when it grows, so a signature is remembered by its index and not by a
    // pointer to its entry.
    ThSig *sigs;
    u32 sig_count, sig_cap;
    AstVar **var_tail;  // the `next` link the next built variable goes into
    AstFn **fn_tail;
    // Functions whose fan struct and run function were already written in this pass. They are
    // compared by node address, so two threads may both have a `piece` function.
    AstFn **fan_pieces;
    u32 fan_piece_count, fan_piece_cap;
    // Shared by all threads of the pass: if thread A has two fans and thread B then has one, their
    // functions are A__fan0, A__fan1 and B__fan2.
    u32 fan_counter;
};

enum : u32 {
    // Must not be zero: tb_put reaches the size it needs by doubling this value.
    TH_TEXT_FIRST = 4096,
    // A longer piece fails the pass instead of being cut, because cut source text could still
    // parse and mean something else. Text of free length goes through tb_puts, which has no such
    // limit.
    TH_PIECE_MAX = 1023,  // longest formatted piece of generated text
    TH_MESSAGE_MAX = 511,
    TH_MAX_LOCALS = 256,
};

// Appends n bytes and keeps room for the terminator. With 4090 bytes held and 10 to add, need is
// 4101, so a capacity of 4096 doubles to 8192. The sums are 64-bit, so neither the length nor the
// doubling can wrap before the 32-bit limit is tested. An n of zero allocates nothing.
void tb_put(ThText *t, const char *s, u32 n) {
    if (t->oom || n == 0) return;
    u64 need = (u64)t->len + n + 1;
    if (need > t->cap) {
        u64 cap = t->cap ? t->cap : TH_TEXT_FIRST;
        while (cap < need) cap *= 2;
        char *grown = cap > 0xFFFFFFFFull ? nullptr : static_cast<char *>(realloc(t->buf, cap));
        // After a failed realloc the old block still belongs to the text, so tb_free is needed on
        // this path too.
        if (!grown) {
            t->oom = true;
            return;
        }
        t->buf = grown;
        t->cap = (u32)cap;
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = 0;
}

void tb_puts(ThText *t, const char *s) { tb_put(t, s, (u32)strlen(s)); }

// Formats into a fixed stack buffer first. vsnprintf returns the length the full text would have
// had, so a result above TH_PIECE_MAX shows that the piece was cut; nothing is appended then and
// the text is marked as failed.
TH_PRINTF(2, 3) void tb_printf(ThText *t, const char *fmt, ...) {
    char piece[TH_PIECE_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    if (n < 0 || n > (int)TH_PIECE_MAX) {
        t->oom = true;
        return;
    }
    tb_put(t, piece, (u32)n);
}

// Leaves `oom` as it was, so a failure can still be read after the buffer is gone. The text may be
// freed twice, since the pointer is cleared.
void tb_free(ThText *t) {
    free(t->buf);
    t->buf = nullptr;
    t->len = t->cap = 0;
}

// Sends the message without touching `failed`. It is for callers that return false themselves;
// everything else goes through th_error.
void report(ThCtx *c, SrcLoc loc, const char *message) {
    if (!c->diag) return;
    Diagnostic d;
    d.severity = DIAG_ERROR;
    d.loc = loc;
    d.message = message;
    d.note = nullptr;
    c->diag(&d, c->user);
}

// Reports and marks the pass as failed. Unlike generated text, a message over 511 bytes is just
// cut. The buffer belongs to this frame, so the message pointer is valid only while the diagnostic
// callback runs.
TH_PRINTF(3, 4) void th_error(ThCtx *c, SrcLoc loc, const char *fmt, ...) {
    char message[TH_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    c->failed = true;
    report(c, loc, message);
}

// Allocates a tree node in the arena. The builders set just the fields they need and rely on the
// rest being zero: the end of a statement list built in gen_state, for example, is a `next` that
// nobody writes.
template <typename T>
T *th_new(ThCtx *c) {
    T *n = zirk_arena_new<T>(c->arena);
    if (!n) c->failed = true;
    return n;
}

bool word_eq(const char *a, u32 an, const char *word) { return zirk_same_bytes(a, an, word, (u32)strlen(word)); }

// Arena text "<a>__<b>" (NUL-terminated); on failure sets the failed flag and
// returns b.
const char *join2(ThCtx *c, const char *a, u32 an, const char *b, u32 bn, u32 *out_len) {
    // Summed in 64 bits so that two long names cannot wrap to a small allocation. The extra byte
    // requested below is the terminator, which out_len does not count.
    u64 len = (u64)an + 2 + bn;
    char *s = len > 0xFFFFFFFFull ? nullptr : static_cast<char *>(zirk_arena_alloc(c->arena, len + 1, 1));
    if (!s) {
        // The caller still gets a usable name and length, so it can go on filling its node and
        // test the failed flag once afterwards.
        c->failed = true;
        *out_len = bn;
        return b;
    }
    if (an) memcpy(s, a, an);
    s[an] = '_';
    s[an + 1] = '_';
    if (bn) memcpy(s + an + 2, b, bn);
    s[len] = 0;
    *out_len = (u32)len;
    return s;
}

// The thread's full name, two underscores and a member name.
const char *member_name(ThCtx *c, const AstThread *t, const char *name, u32 len, u32 *out_len) {
    // For a thread Net, "State" gives Net__State and "init__" gives Net__init__. A name with its
    // own leading underscores keeps them: "__pool" gives Net____pool, which is why the generated
    // text spells `____pool` with four.
    return join2(c, t->full_name, t->full_name_len, name, len, out_len);
}

// ---------------------------------------------------------------------------
// Types written as source
// ---------------------------------------------------------------------------

// A type's source text in the arena (the coroutine rewrite's rules), or null
// when it cannot be written; an exhausted arena also sets the failed flag.
const char *type_string(ThCtx *c, const AstTypeRef *ty) {
    const char *s = zirk_type_ref_source(c->arena, ty);
    // Keeps the two reasons for null apart: a type with no source form is left for the caller to
    // report with its own message, while an exhausted arena fails the pass here.
    if (!s && zirk_arena_out_of_memory(c->arena)) c->failed = true;
    return s;
}

bool is_void(const AstTypeRef *ty) {
    // A function without a declared result has a null type, so null counts as void. Code that has
    // passed this test with false may dereference the type.
    return !ty || (ty->kind == TREF_PRIMITIVE && ty->prim == TOK_VOID);
}

// ---------------------------------------------------------------------------
// Node builders
// ---------------------------------------------------------------------------

AstExpr *new_ident(ThCtx *c, SrcLoc loc, const char *name, u32 len) {
    AstExpr *e = th_new<AstExpr>(c);
    if (!e) return nullptr;
    e->kind = EXPR_IDENT;
    e->loc = loc;
    // The name is not copied, so it must live as long as the tree: a string literal, arena text or
    // the name of another node, not a stack buffer.
    e->name = name;
    e->name_len = len;
    return e;
}

// A call without arguments of the named function.
AstExpr *new_call0(ThCtx *c, SrcLoc loc, const char *name, u32 len) {
    AstExpr *callee = new_ident(c, loc, name, len);
    AstExpr *call = th_new<AstExpr>(c);
    if (!callee || !call) return nullptr;
    call->kind = EXPR_CALL;
    call->loc = loc;
    call->callee = callee;
    return call;
}

AstTypeRef *new_type(ThCtx *c, u32 kind, SrcLoc loc) {
    AstTypeRef *t = th_new<AstTypeRef>(c);
    if (!t) return nullptr;
    t->kind = kind;
    t->loc = loc;
    return t;
}

AstTypeRef *prim_type(ThCtx *c, u32 prim, SrcLoc loc) {
    AstTypeRef *t = new_type(c, TREF_PRIMITIVE, loc);
    if (t) t->prim = prim;
    return t;
}

// `*<T>__State`.
AstTypeRef *state_ptr_type(ThCtx *c, const AstThread *t, SrcLoc loc) {
    AstTypeRef *named = new_type(c, TREF_NAMED, loc);
    AstTypeRef *ptr = new_type(c, TREF_POINTER, loc);
    if (!named || !ptr) return nullptr;
    // Builds new nodes at each call, so the declarations and casts that name the state type do not
    // share type nodes.
    named->name = member_name(c, t, "State", 5, &named->name_len);
    ptr->elem = named;
    return ptr;
}

// Unlike append_fn, this does not clear `next`. It is meant for variables fresh from th_new, which
// are in no other list.
void append_var(ThCtx *c, AstVar *v) {
    *c->var_tail = v;
    c->var_tail = &v->next;
}

void append_fn(ThCtx *c, AstFn *f) {
    // The function may come from another list, a thread's own or the parsed module's, and its old
    // link would drag the rest of that list along. Callers must therefore fetch the next function
    // before this call, or iterate over a table.
    f->next = nullptr;
    *c->fn_tail = f;
    c->fn_tail = &f->next;
}

// Functions with a receiver are passed over, since a method may carry the same name without taking
// the module-level one.
bool module_has_fn(const AstModule *m, const char *name, u32 len) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && zirk_same_bytes(f->name, f->name_len, name, len)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Event signatures
// ---------------------------------------------------------------------------

// The table index of the signature of these parameter types (added when
// new), or -1 when a type cannot be written or memory ran out.
int event_sig(ThCtx *c, AstTypeRef *const *types, u32 n) {
    // Joins the type texts with ", " and looks the result up by comparing strings, so types count
    // as equal when they are written the same. Two events that both take (i64, bool) give "i64,
    // bool" and share one index. An event without parameters gives the empty text, which has an
    // entry of its own.
    const char **texts = n ? zirk_arena_array<const char *>(c->arena, n) : nullptr;
    if (n && !texts) {
        c->failed = true;
        return -1;
    }
    ThText joined;
    memset(&joined, 0, sizeof joined);
    for (u32 i = 0; i < n; i++) {
        texts[i] = type_string(c, types[i]);
        if (!texts[i]) {
            tb_free(&joined);
            return -1;
        }
        if (i) tb_puts(&joined, ", ");
        tb_puts(&joined, texts[i]);
    }
    if (joined.oom) {
        tb_free(&joined);
        c->failed = true;
        return -1;
    }
    // With no parameters nothing was put into the text, so its buffer is still null.
    const char *sig = joined.buf ? joined.buf : "";
    for (u32 i = 0; i < c->sig_count; i++) {
        if (strcmp(c->sigs[i].text, sig) == 0) {
            tb_free(&joined);
            return (int)i;
        }
    }
    if (c->sig_count == c->sig_cap) {
        u32 cap = c->sig_cap ? c->sig_cap * 2 : 8;
        // The array may move here, so no ThSig pointer may be held across a call of event_sig.
        ThSig *grown = static_cast<ThSig *>(zirk_arena_realloc(c->arena, c->sigs, (u64)c->sig_cap * sizeof(ThSig),
                                                               (u64)cap * sizeof(ThSig), alignof(ThSig)));
        if (!grown) {
            tb_free(&joined);
            c->failed = true;
            return -1;
        }
        c->sigs = grown;
        c->sig_cap = cap;
    }
    // The entry is filled in first and counted last, so a failed copy of the text leaves the table
    // as it was.
    ThSig *e = &c->sigs[c->sig_count];
    e->text = zirk_arena_strndup(c->arena, sig, joined.len);
    e->types = texts;
    e->count = n;
    tb_free(&joined);
    if (!e->text) {
        c->failed = true;
        return -1;
    }
    return (int)c->sig_count++;
}

// The signature of a thread event's parameters.
int event_decl_sig(ThCtx *c, const AstThreadEvent *ev) {
    // A local array is enough, because event_sig keeps the written texts and not these pointers.
    AstTypeRef *types[AST_MAX_THREAD_EVENT_PARAMS];
    u32 n = ev->param_count < AST_MAX_THREAD_EVENT_PARAMS ? ev->param_count : AST_MAX_THREAD_EVENT_PARAMS;
    for (u32 i = 0; i < n; i++) types[i] = ev->params[i].type;
    return event_sig(c, types, n);
}

// ---------------------------------------------------------------------------
// Body walks
// ---------------------------------------------------------------------------

struct ThName {
    // Points at the name in the tree or at a literal; nothing is copied.
    const char *name;
    u32 len;
};

// Names and settings for rewriting one body or a group of expressions. The name table makes it
// several kilobytes, so its users take it from malloc and free it when their walk is over.
struct ThScope {
    ThCtx *ctx;
    AstThread *thread;
    ThName names[TH_MAX_LOCALS];
    // Also serves as the scope marker: saving the count and putting it back later drops every name
    // declared in between.
    u32 count;
    const char *base;  // the state pointer's name; null means `__st`
    // Set when the "thread" stands for the module's @thread_local variables. Name clashes are then
    // tested against those variables only, and fans and assignments to `let` state are not looked
    // at.
    bool tl_mode;
    // Set when at least one state name was rewritten. walk_tl_fn reads it to decide whether the
    // function needs the state pointer declared at its top.
    bool state_used;
    // Replaces the state pointer with a call of `__tl__st()` at each use. Component views and
    // initialisers need this, because they have no function body in which a local could be
    // declared.
    bool accessor;
};

// Leaves the name table itself unset; only its first `count` entries may be read.
void scope_init(ThScope *s, ThCtx *c, AstThread *t) {
    s->ctx = c;
    s->thread = t;
    s->count = 0;
    s->base = nullptr;
    s->tl_mode = s->state_used = s->accessor = false;
}

int state_index(const AstThread *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->state_count; i++)
        if (zirk_same_bytes(t->state[i].name, t->state[i].name_len, name, len)) return (int)i;
    return -1;
}

int channel_index(const AstThread *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->event_count; i++)
        if (zirk_same_bytes(t->events[i].name, t->events[i].name_len, name, len)) return (int)i;
    return -1;
}

int method_index(const AstThread *t, const char *name, u32 len) {
    // Searches the saved names and not the functions' own: desugar_thread renames its functions
    // one by one, while the bodies still use the short names. With duplicates the first one is
    // found.
    for (u32 i = 0; i < t->fn_table_count; i++)
        if (zirk_same_bytes(t->fn_names[i], t->fn_name_lens[i], name, len)) return (int)i;
    return -1;
}

AstThread *nested_named(const AstThread *t, const char *name, u32 len) {
    for (AstThread *n = t->nested; n; n = n->next)
        if (zirk_same_bytes(n->name, n->name_len, name, len)) return n;
    return nullptr;
}

bool in_scope(const ThScope *s, const char *name, u32 len) {
    for (u32 i = 0; i < s->count; i++)
        if (zirk_same_bytes(s->names[i].name, s->names[i].len, name, len)) return true;
    return false;
}

void declare(ThScope *s, const char *name, u32 len, SrcLoc loc) {
    // A missing name, such as the index of a `for` without one, and the placeholder `_` bind
    // nothing. `_` may therefore be declared any number of times.
    if (len == 0 || !name || (len == 1 && name[0] == '_')) return;
    const AstThread *t = s->thread;
    if (s->tl_mode) {
        if (state_index(t, name, len) >= 0)
            th_error(s->ctx, loc,
                     "'%.*s' is a @thread_local var of the module: a local can't take the name (rename the local)",
                     (int)len, name);
    } else {
        // A clash is an error because in_scope is asked before the thread's own names: a local
        // called like a state would silently take over the later uses of that state.
        const char *what = nullptr;
        if (state_index(t, name, len) >= 0) what = "state";
        else if (channel_index(t, name, len) >= 0) what = "event";
        else if (method_index(t, name, len) >= 0) what = "fn";
        else if (nested_named(t, name, len)) what = "nested thread";
        if (what)
            th_error(s->ctx, loc,
                     "'%.*s' is a %s of thread '%.*s': a local of its fns can't take the name (rename the local)",
                     (int)len, name, what, (int)t->name_len, t->name);
    }
    if (s->count < TH_MAX_LOCALS) {
        s->names[s->count].name = name;
        s->names[s->count].len = len;
        s->count++;
    }
}

void rewrite_fan(ThScope *s, AstExpr *pipe);

// Statements and expressions go through the front end's walker, which keeps
// its own stack: chains the parser does not limit (a + b + c ..., else-if
// chains) never recurse. A scope opens where a node is entered and closes at
// its leave report; what must happen between two children (declaring a `for`
// variable after its range, an arm's bindings before its body, `err` before
// an `or` handler) waits on a mark for the child the walker reaches next.
// Each mark is for a node met later than everything marked since, so the marks
// are a stack.
enum ThMarkKind : u8 {
    TH_SCOPE = 0,       // a block: names declared in it end at its leave
    TH_LET = 1,         // a `let`/`var`/`const`: its name is declared after its value
    TH_FOR = 2,         // a `for`: its names end at its leave
    TH_FOR_BODY = 3,    // a `for`'s body: the loop's names come before it
    TH_ARM = 4,         // a match arm's body: its bindings come before it
    TH_ARM_OPEN = 5,    // the arm's body under way
    TH_HANDLER = 6,     // an `or` handler: `err` comes before it
    TH_HANDLER_OPEN = 7,
    TH_SKIP = 8,        // a node the rewrite leaves alone
};

// What th_visit gets as its user pointer: the scope being filled and the marks still waiting for
// their node.
struct ThWalk {
    ThScope *s;
    WalkMarks marks;  // value: the names in scope when the mark opened
};

// Records the current name count with the mark. For a block or a `for`, that is the count to go
// back to at its leave.
void mark(ThWalk *w, void *node, u8 kind, void *owner = nullptr, u32 arm = 0) {
    zirk_walk_mark(&w->marks, node, kind, owner, w->s->count, arm);
}

// Callers remove the mark they find with `marks.count--`, so the one returned has to be the last
// one pushed.
WalkMark *top_mark(ThWalk *w, const void *node, u8 kind) { return zirk_walk_marked(&w->marks, node, kind); }

void declare_for(ThScope *s, const AstStmt *st) {
    declare(s, st->var_name, st->var_name_len, st->loc);
    declare(s, st->index_name, st->index_name_len, st->loc);
}

// First settles a mark that was waiting for this statement, then pushes marks according to its
// kind. Take `for (i in xs) { ... }` with 2 names in scope: xs is walked with 2, the body takes
// the TH_FOR_BODY mark and declares i as the third, and the body's own block mark records 3.
// Leaving the block returns to 3 and leaving the `for` returns to 2.
u32 th_stmt(ThWalk *w, AstStmt *st) {
    ThScope *s = w->s;
    WalkMark *m;
    if ((m = top_mark(w, st, TH_FOR_BODY))) {
        AstStmt *loop = static_cast<AstStmt *>(m->owner);
        w->marks.count--;
        declare_for(s, loop);
    } else if ((m = top_mark(w, st, TH_ARM))) {
        // The mark stays in place under a new kind, so the leave of the same statement can find
        // it. Its value is taken again here, before the bindings are declared, because the count
        // to restore is the one without them.
        m->kind = TH_ARM_OPEN;
        m->value = s->count;
        if (!s->ctx->failed) {
            const AstMatchArm *arm = &static_cast<AstStmt *>(m->owner)->arms[m->index];
            SrcLoc at = static_cast<AstStmt *>(m->owner)->loc;
            for (u32 b = 0; b < arm->binding_count; b++)
                declare(s, arm->bindings[b].alias, arm->bindings[b].alias_len, at);
        }
    } else if ((m = top_mark(w, st, TH_HANDLER))) {
        m->kind = TH_HANDLER_OPEN;
        m->value = s->count;
        declare(s, "err", 3, static_cast<AstExpr *>(m->owner)->loc);
    }
    // Tested after the marks above are settled, so that a failed walk also takes them in the
    // expected order.
    if (s->ctx->failed) return WALK_SKIP;
    switch (st->kind) {
    case STMT_EXPR:
    case STMT_RETURN:
    case STMT_IF:
    case STMT_WHILE:
    case STMT_DEFER:
    case STMT_ERRDEFER: return WALK_ENTER;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: mark(w, st, TH_LET); return WALK_ENTER;
    case STMT_FOR:
        mark(w, st, TH_FOR);
        // Pushed after the TH_FOR mark because it is needed first. The range lies between the two
        // marks in walking order, so it does not see the loop's names.
        mark(w, st->body, TH_FOR_BODY, st);
        return WALK_ENTER;
    case STMT_MATCH:
        // The walker reaches each arm's patterns (left alone), then its body.
        for (u32 a = st->arm_count; a-- > 0 && st->arms;) {
            AstMatchArm *arm = &st->arms[a];
            // Pushed from the last arm to the first, and the body before its patterns, because the
            // stack gives them back in reverse. Two arms with one pattern each are pushed as body
            // 1, pattern 1, body 0, pattern 0, and the walker meets pattern 0 first.
            mark(w, arm->body, TH_ARM, st, a);
            for (u32 k = arm->pattern_count; k-- > 0 && arm->patterns;) mark(w, arm->patterns[k].expr, TH_SKIP);
        }
        return WALK_ENTER;
    case STMT_BLOCK: mark(w, st, TH_SCOPE); return WALK_ENTER;
    case STMT_ASSIGN: {
        // Only a plain name is tested, so `x.field = v` on a `let` state passes. The test comes
        // before the target is walked, which would turn the name into a field of the state
        // pointer. Initial values are not affected, as gen_state builds those assignments itself
        // and does not walk them.
        AstExpr *t = st->target;
        if (!s->tl_mode && t && t->kind == EXPR_IDENT && !in_scope(s, t->name, t->name_len)) {
            int k = state_index(s->thread, t->name, t->name_len);
            if (k >= 0 && !s->thread->state[k].is_mutable)
                th_error(s->ctx, st->loc, "'%.*s' is a `let` of thread '%.*s': it can't be assigned (declare it `var`)",
                         (int)t->name_len, t->name, (int)s->thread->name_len, s->thread->name);
        }
        return WALK_ENTER;
    }
    default: return WALK_SKIP;  // yield, break, continue, compile-time match, @emit, @zirk
    }
}

void th_stmt_leave(ThWalk *w, AstStmt *st) {
    ThScope *s = w->s;
    WalkMark *m;
    // Tested separately from the chain below, since the block of an arm or an `or` handler carries
    // two marks: its scope mark on top and the arm's or handler's mark under it. Both are taken in
    // this one call, first the block's names and then the bindings or `err`.
    if ((m = top_mark(w, st, TH_SCOPE))) {
        s->count = m->value;
        w->marks.count--;
    }
    if (zirk_walk_unmark(&w->marks, st, TH_LET)) {
        // The name joins the scope of the enclosing block and stays until that block's leave. The
        // value has already been walked, so it was resolved without the new name.
        declare(s, st->var_name, st->var_name_len, st->loc);
    } else if ((m = top_mark(w, st, TH_FOR))) {
        // Without a body no statement has declared the loop's names. They are declared here for
        // the clash test alone and dropped again on the next line.
        if (!st->body) declare_for(s, st);
        s->count = m->value;
        w->marks.count--;
    } else if ((m = top_mark(w, st, TH_ARM_OPEN)) || (m = top_mark(w, st, TH_HANDLER_OPEN))) {
        s->count = m->value;
        w->marks.count--;
    }
}

// Rewrites names in place, so the parent's pointer to the node stays valid. In a thread Net, a
// state `count` becomes `__st.count`, an own function `send` becomes `Net__send`, and `pieces.run`
// of a nested thread becomes `Net__pieces__run`. Names found in scope are locals and stay as they
// are.
u32 th_expr(ThWalk *w, AstExpr *e) {
    ThScope *s = w->s;
    ThCtx *c = s->ctx;
    if (zirk_walk_unmark(&w->marks, e, TH_SKIP)) return WALK_SKIP;
    if (c->failed) return WALK_SKIP;
    switch (e->kind) {
    case EXPR_IDENT: {
        if (in_scope(s, e->name, e->name_len)) return WALK_SKIP;
        AstThread *t = s->thread;
        if (state_index(t, e->name, e->name_len) >= 0) {
            // The object depends on where the code runs: an accessor call in views and
            // initialisers, the named local `__tls` for @thread_local variables, and `__st` in a
            // thread's own functions.
            AstExpr *object = s->accessor ? new_call0(c, e->loc, "__tl__st", 8)
                              : s->base   ? new_ident(c, e->loc, s->base, (u32)strlen(s->base))
                                          : new_ident(c, e->loc, "__st", 4);
            if (!object) return WALK_SKIP;
            // The identifier itself becomes the field: its name stays and now names the field, and
            // only kind and base change. Returning WALK_SKIP afterwards keeps the walker out of
            // the new base.
            e->kind = EXPR_FIELD;
            e->base = object;
            s->state_used = true;
        } else if (channel_index(t, e->name, e->name_len) >= 0 || method_index(t, e->name, e->name_len) >= 0) {
            // Events and functions both become module-level names. This has to give the same
            // spelling as desugar_thread does when it names the event variable and renames the
            // function.
            e->name = member_name(c, t, e->name, e->name_len, &e->name_len);
        }
        return WALK_SKIP;
    }
    case EXPR_FIELD: {
        AstExpr *a = e->base;
        // A local or a state called like a nested thread wins, and `a.b` is then an ordinary field
        // access whose base is walked as usual.
        if (a && a->kind == EXPR_IDENT && !in_scope(s, a->name, a->name_len) &&
            state_index(s->thread, a->name, a->name_len) < 0) {
            AstThread *n = nested_named(s->thread, a->name, a->name_len);
            if (n) {
                // Uses the nested thread's full name, which desugar_thread fills in before it
                // walks any body.
                e->name = member_name(c, n, e->name, e->name_len, &e->name_len);
                e->kind = EXPR_IDENT;
                e->base = nullptr;
                return WALK_SKIP;
            }
        }
        return WALK_ENTER;
    }
    case EXPR_PIPE:
        if (e->is_fan && !s->tl_mode) {
            // rewrite_fan walks the operands itself and replaces the node, so the walker must not
            // enter it again.
            rewrite_fan(s, e);
            return WALK_SKIP;
        }
        return WALK_ENTER;
    case EXPR_OR_BLOCK: mark(w, e->block, TH_HANDLER, e); return WALK_ENTER;
    case EXPR_ASYNC_CALL:
        // Only the call's arguments: the walker reaches the call, its callee,
        // its arguments, then the bindings' values.
        if (!e->call || e->call->kind != EXPR_CALL) return WALK_SKIP;
        // Pushed in reverse, with the callee last, because the walker meets the callee first and
        // the bindings' values last, from the first to the last.
        for (u32 i = e->binding_count; i-- > 0 && e->bindings;) mark(w, e->bindings[i].value, TH_SKIP);
        mark(w, e->call->callee, TH_SKIP);
        return WALK_ENTER;
    case EXPR_CALL:
    case EXPR_METHOD_CALL:
    case EXPR_INDEX:
    case EXPR_BINARY:
    case EXPR_OR_RETURN:
    case EXPR_IF:
    case EXPR_STRUCT_LIT:
    case EXPR_BUILTIN:
    case EXPR_INTERP:
    case EXPR_ARRAY_LIT:
    case EXPR_UNARY:
    case EXPR_AS:
    case EXPR_IS:
    case EXPR_UNWRAP: return WALK_ENTER;
    default: return WALK_SKIP;  // literals and type expressions
    }
}

u32 th_visit(void *user, u32 event, void *node) {
    ThWalk *w = static_cast<ThWalk *>(user);
    switch (event) {
    case WALK_STMT: return th_stmt(w, static_cast<AstStmt *>(node));
    case WALK_EXPR: return th_expr(w, static_cast<AstExpr *>(node));
    case WALK_STMT_LEAVE: th_stmt_leave(w, static_cast<AstStmt *>(node)); return WALK_ENTER;
    default: return WALK_ENTER;
    }
}

// One walk from a statement (and not those after it) or an expression.
void th_walk(ThScope *s, AstStmt *st, AstExpr *e) {
    // Does nothing once the pass has failed, so callers need not test the flag before each walk.
    if (s->ctx->failed || (!st && !e)) return;
    ThWalk w = {s, {}};
    AstWalker walker = {th_visit, &w, true, 0, false, false};
    if (st) zirk_walk_stmt(&walker, st);
    else zirk_walk_expr(&walker, e);
    // Read before the marks are freed. A walk that ran out of memory may have left names
    // unrewritten, so it becomes an error and not a quiet partial result.
    bool oom = walker.oom || w.marks.oom;
    zirk_walk_marks_free(&w.marks);
    if (oom) th_error(s->ctx, st ? st->loc : e->loc, "out of memory rewriting thread code");
}

void walk_expr(ThScope *s, AstExpr *e) { th_walk(s, nullptr, e); }

void walk_list(ThScope *s, AstExpr **items, u32 n) {
    for (u32 i = 0; i < n && items && !s->ctx->failed; i++) walk_expr(s, items[i]);
}

// Siblings are handled by the loop and only nesting recurses, so a long flat view does not use
// stack depth.
void walk_view(ThScope *s, AstViewNode *node) {
    for (AstViewNode *n = node; n && !s->ctx->failed; n = n->next) {
        switch (n->kind) {
        case VIEW_INSTANCE:
            for (u32 i = 0; i < n->prop_count && n->props; i++) walk_expr(s, n->props[i].value);
            walk_view(s, n->children);
            for (u32 i = 0; i < n->slot_fill_count && n->slot_fills; i++) walk_view(s, n->slot_fills[i].nodes);
            break;
        case VIEW_IF:
            walk_expr(s, n->cond);
            walk_view(s, n->then_nodes);
            walk_view(s, n->else_nodes);
            break;
        case VIEW_FOR: {
            // The iterated expression is walked before the loop variable is declared, so a
            // same-named @thread_local variable there still resolves. Restoring the count
            // afterwards ends the variable with the body.
            walk_expr(s, n->iter);
            u32 saved = s->count;
            declare(s, n->var_name, n->var_name_len, n->var_loc);
            walk_view(s, n->body);
            s->count = saved;
            break;
        }
        default: break;
        }
    }
}

void declare_params(ThScope *s, const AstFn *fn) {
    for (u32 i = 0; i < fn->param_count && fn->params; i++)
        declare(s, fn->params[i].name, fn->params[i].name_len, fn->loc);
}

void walk_fn_body(ThScope *s, AstFn *fn) { th_walk(s, fn->body, nullptr); }

// Inserts `let <local>: *<T>__State = <T>__st();` at the top of the body
// (after the entry `let` and `defer` of an @any_thread function).
void state_prologue_named(ThCtx *c, const AstThread *t, AstFn *fn, const char *local) {
    // For thread Net the inserted statement is `let __st: *Net__State = Net__st();`. A function
    // without a block body gets none. All nodes are built before the body is touched, so a failed
    // allocation leaves the list intact.
    if (!fn->body || fn->body->kind != STMT_BLOCK) return;
    AstStmt *let = th_new<AstStmt>(c);
    if (!let) return;
    u32 st_len = 0;
    const char *st = member_name(c, t, "st", 2, &st_len);
    AstTypeRef *type = state_ptr_type(c, t, fn->loc);
    AstExpr *init = new_call0(c, fn->loc, st, st_len);
    if (!type || !init || c->failed) return;
    let->kind = STMT_LET;
    let->loc = fn->loc;
    let->is_generated = 1;
    let->var_name = local;
    let->var_name_len = (u32)strlen(local);
    let->type = type;
    let->init = init;
    AstStmt **at = &fn->body->stmts;
    AstStmt *first = *at;
    // The entry pair is recognised by its shape alone: a `let` followed by a `defer` at the start
    // of an @any_thread function.
    if (fn->is_any_thread && first && first->kind == STMT_LET && first->next && first->next->kind == STMT_DEFER)
        at = &first->next->next;
    let->next = *at;
    *at = let;
}

// The `@thread_local` uses of one function.
void walk_tl_fn(ThCtx *c, AstThread *tl, AstFn *fn) {
    // Functions without a body to run here are left out. The others are walked once, and the
    // pointer is added only if the walk found a use, so functions that do not touch a
    // @thread_local variable do not pay for the lookup.
    if (fn->is_extern || !fn->body || fn->is_stub || fn->is_support) return;
    ThScope *s = static_cast<ThScope *>(malloc(sizeof(ThScope)));
    if (!s) {
        c->failed = true;
        return;
    }
    scope_init(s, c, tl);
    // A different local from the threads' `__st`, so a thread function that also uses
    // @thread_local variables can hold both pointers.
    s->base = "__tls";
    s->tl_mode = true;
    declare_params(s, fn);
    walk_fn_body(s, fn);
    // A body rewritten by an earlier pass has `__tls.x` where the bare name was. If no bare name
    // is left, walking it again leaves this false and no second pointer is declared.
    bool used = s->state_used;
    free(s);
    if (used && !c->failed) state_prologue_named(c, tl, fn, "__tls");
}

// ---------------------------------------------------------------------------
// @fan
// ---------------------------------------------------------------------------

// The fan support of piece function `g` of nested thread `n`, once a pass.
void fan_piece_text(ThCtx *c, const AstThread *n, const char *g, u32 gl, const AstFn *fn, const char **ptypes,
                    const char *R, const char *E) {
    // Writes the block one piece travels in and the function that runs it. For `fn piece(x: i64)
    // -> i64` of the nested thread Net__pieces, the struct Net__pieces__piece__Fan has a_0, res
    // and failed; the function Net__pieces__piece__fanrun calls piece with t.a_0 and stores the
    // result in t.res.
    ThText *t = &c->text;
    int pl = (int)n->full_name_len, gi = (int)gl;
    const char *P = n->full_name;
    tb_printf(t, "struct %.*s__%.*s__Fan {\n", pl, P, gi, g);
    for (u32 i = 0; i < fn->param_count; i++) tb_printf(t, "    a_%u: %s;\n", i, ptypes[i]);
    tb_printf(t, "    res: %s;\n", R);
    if (E) tb_printf(t, "    err_val: %s;\n", E);
    // Present even when the function cannot fail, so that the collecting loop of fan_fn_text reads
    // the same for both cases.
    tb_puts(t, "    failed: bool;\n}\n\n");
    tb_printf(t, "fn %.*s__%.*s__fanrun(p: *u8) {\n", pl, P, gi, g);
    tb_printf(t, "    let t: *%.*s__%.*s__Fan = p as *%.*s__%.*s__Fan;\n", pl, P, gi, g, pl, P, gi, g);
    tb_printf(t, "    t.res = %.*s__%.*s(", pl, P, gi, g);
    for (u32 i = 0; i < fn->param_count; i++) tb_printf(t, i ? ", t.a_%u" : "t.a_%u", i);
    // An error is kept in the piece's own block and the run function returns normally. The
    // function that started the fan finds the flag later and passes the error on.
    if (E)
        tb_puts(t, ") or {\n        t.err_val = err;\n        t.failed = true;\n        __threads.fan_failed();\n"
                   "        return;\n    };\n");
    else
        tb_puts(t, ");\n");
    tb_puts(t, "}\n\n");
}

void fan_fn_text(ThCtx *c, const char *W, const AstThread *n, const char *g, u32 gl, const AstFn *fn,
                 const char **ptypes, const char *R, const char *E) {
    // Writes the function that replaces one `@fan` pipe. It puts all pieces into one allocation of
    // n * sz bytes, copies the extra arguments into each block, runs the pieces, gathers the
    // results, drops the blocks and frees them. Here E is null for a function that cannot fail.
    ThText *t = &c->text;
    int pl = (int)n->full_name_len, gi = (int)gl;
    const char *P = n->full_name;
    tb_printf(t, "@thread_safe\nfn %s(parts: []%s", W, ptypes[0]);
    for (u32 j = 1; j < fn->param_count; j++) tb_printf(t, ", x_%u: %s", j, ptypes[j]);
    tb_printf(t, ") -> []%s", R);
    if (E) tb_printf(t, " or %s", E);
    tb_puts(t, " {\n");
    tb_puts(t, "    let n: i64 = parts.len;\n");
    // No parts means no blocks, so the function returns before it asks for memory of size zero.
    tb_printf(t, "    if (n == 0) { let none: []%s = []; return none; }\n", R);
    tb_printf(t, "    let sz: i64 = @sizeof(%.*s__%.*s__Fan);\n", pl, P, gi, g);
    tb_puts(t, "    let blocks: *u8 = __threads.alloc_block(n * sz);\n");
    tb_puts(t, "    for (i in 0..n) {\n");
    tb_printf(t, "        let bl: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan;\n", pl, P, gi, g,
              pl, P, gi, g);
    tb_printf(t, "        *bl = %.*s__%.*s__Fan { a_0: parts[i]", pl, P, gi, g);
    for (u32 j = 1; j < fn->param_count; j++) tb_printf(t, ", a_%u: x_%u", j, j);
    tb_puts(t, ", .. };\n    }\n");
    tb_printf(t, "    __threads.fan(%.*s__%.*s__fanrun, blocks, n, sz, &%.*s____pool, %u, %u);\n", pl, P, gi, g, pl, P,
              n->pool_min, n->pool_max);
    tb_printf(t, "    let out: *%s = __threads.fan_buffer(n * @sizeof(%s)) as *%s;\n", R, R, R);
    // The results are read by index and not by time of completion, so out[i] belongs to parts[i].
    // The first failing index wins: if pieces 2 and 5 fail, failed_at stays 2 and the error of
    // piece 2 is returned.
    tb_puts(t, "    var failed_at: i64 = -1;\n");
    tb_puts(t, "    for (i in 0..n) {\n");
    tb_printf(t, "        let bl: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan;\n", pl, P, gi, g,
              pl, P, gi, g);
    tb_puts(t, "        if (bl.failed) { if (failed_at < 0) { failed_at = i; } }\n        else { out[i] = bl.res; }\n"
               "    }\n");
    if (E) {
        tb_puts(t, "    if (failed_at >= 0) {\n");
        tb_printf(t, "        let fb: *%.*s__%.*s__Fan = (blocks as i64 + failed_at * sz) as *%.*s__%.*s__Fan;\n", pl,
                  P, gi, g, pl, P, gi, g);
        // The error is taken out of its block before the loop below drops the blocks and frees
        // their memory.
        tb_printf(t, "        let e: %s = fb.err_val;\n", E);
        tb_printf(t,
                  "        for (i in 0..n) { let d: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan; "
                  "@drop(d); }\n",
                  pl, P, gi, g, pl, P, gi, g);
        tb_puts(t, "        __threads.free_block(blocks, n * sz);\n        return e;\n    }\n");
    }
    tb_printf(t,
              "    for (i in 0..n) { let d: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan; @drop(d); "
              "}\n",
              pl, P, gi, g, pl, P, gi, g);
    tb_puts(t, "    __threads.free_block(blocks, n * sz);\n");
    tb_puts(t, "    return out[0..n];\n}\n\n");
}

bool fan_piece_known(ThCtx *c, const AstFn *fn) {
    for (u32 i = 0; i < c->fan_piece_count; i++)
        if (c->fan_pieces[i] == fn) return true;
    return false;
}

void fan_piece_add(ThCtx *c, AstFn *fn) {
    if (c->fan_piece_count == c->fan_piece_cap) {
        u32 cap = c->fan_piece_cap ? c->fan_piece_cap * 2 : 8;
        AstFn **grown = static_cast<AstFn **>(zirk_arena_realloc(
            c->arena, c->fan_pieces, (u64)c->fan_piece_cap * sizeof(AstFn *), (u64)cap * sizeof(AstFn *),
            alignof(AstFn *)));
        if (!grown) {
            c->failed = true;
            return;
        }
        c->fan_pieces = grown;
        c->fan_piece_cap = cap;
    }
    c->fan_pieces[c->fan_piece_count++] = fn;
}

// `split(value, args) @fan |> <N>.<g>(extra...)` becomes `<T>__fan<k>(split(value, args), extra...)`.
void rewrite_fan(ThScope *s, AstExpr *pipe) {
    // The left side is walked first, so names in the split call are resolved. The right side's
    // callee is not walked, because `<nested>.<fn>` must still be readable below. The checks come
    // before any text is written, so a misuse leaves only its error message.
    ThCtx *c = s->ctx;
    AstThread *t = s->thread;
    SrcLoc at = pipe->loc;
    walk_expr(s, pipe->lhs);
    if (c->failed) return;
    AstExpr *rhs = pipe->rhs;
    // Both `pieces.run(a, b)` and the bare `pieces.run` are accepted; the bare form has no extra
    // arguments.
    AstExpr *callee = rhs && rhs->kind == EXPR_CALL ? rhs->callee : rhs;
    AstThread *n = nullptr;
    if (callee && callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT) {
        AstExpr *a = callee->base;
        if (!in_scope(s, a->name, a->name_len) && state_index(t, a->name, a->name_len) < 0)
            n = nested_named(t, a->name, a->name_len);
    }
    if (!n) {
        if (t->nested)
            th_error(c, at,
                     "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is "
                     "`<nested>.<fn>`, a fn of a thread nested in '%.*s' (such as '%.*s')",
                     (int)t->name_len, t->name, (int)t->nested->name_len, t->nested->name);
        else
            th_error(c, at,
                     "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is "
                     "`<nested>.<fn>`, a fn of a thread nested in '%.*s', which has none (nest a `thread pieces "
                     "{ fn piece(...) }` in it)",
                     (int)t->name_len, t->name);
        return;
    }
    const char *g = callee->name;
    u32 gl = callee->name_len;
    AstFn *fn = nullptr;
    // After a thread is rewritten, its own function list is empty and its functions carry long
    // names, so the saved name table is searched. Before that, the list still has the short names.
    if (n->desugared) {
        for (u32 i = 0; i < n->fn_table_count && !fn; i++)
            if (zirk_same_bytes(n->fn_names[i], n->fn_name_lens[i], g, gl)) fn = n->fn_table[i];
    } else {
        for (AstFn *f = n->fns; f && !fn; f = f->next)
            if (zirk_same_bytes(f->name, f->name_len, g, gl)) fn = f;
    }
    if (!fn) {
        th_error(c, at, "thread '%.*s' has no fn '%.*s'", (int)n->name_len, n->name, (int)gl, g);
        return;
    }
    AstExpr **extra = nullptr;
    u32 extra_count = 0;
    if (rhs->kind == EXPR_CALL) {
        for (u32 i = 0; i < rhs->arg_count && rhs->arg_names; i++) {
            if (rhs->arg_names[i].name) {
                th_error(c, at, "the fn after `@fan(...) |>` takes its arguments after the piece in order, not by name");
                return;
            }
        }
        extra = rhs->args;
        extra_count = rhs->arg_count;
    }
    int nl = (int)n->name_len, gi = (int)gl;
    if (fn->param_count == 0) {
        th_error(c, at, "'%.*s.%.*s' takes no parameter: the fn after `@fan(...) |>` takes each piece as its first",
                 nl, n->name, gi, g);
        return;
    }
    // The piece itself fills the first parameter. A function with 3 parameters therefore needs
    // exactly 2 arguments after the pipe.
    u32 want = fn->param_count - 1;
    if (extra_count != want) {
        th_error(c, at, "'%.*s.%.*s' takes %u argument%s after the piece, %u given", nl, n->name, gi, g, want,
                 want == 1 ? "" : "s", extra_count);
        return;
    }
    // Walked with the names of the calling function in scope, since these expressions stay in the
    // caller as arguments of the new call.
    walk_list(s, extra, extra_count);
    if (c->failed) return;
    const char **ptypes = zirk_arena_array<const char *>(c->arena, fn->param_count);
    if (!ptypes) {
        c->failed = true;
        return;
    }
    for (u32 i = 0; i < fn->param_count; i++) {
        ptypes[i] = type_string(c, fn->params[i].type);
        if (!ptypes[i]) {
            th_error(c, at, "parameter '%.*s' of '%.*s.%.*s' has a type a fan piece cannot carry",
                     (int)fn->params[i].name_len, fn->params[i].name, nl, n->name, gi, g);
            return;
        }
    }
    // Splits a result such as `i64 or E` into the value type i64 and the error type; a plain
    // result leaves `et` null.
    const AstTypeRef *rt = fn->result, *et = nullptr;
    if (rt && rt->kind == TREF_ERROR_UNION) {
        et = rt->err_type;
        rt = rt->value;
    }
    if (is_void(rt)) {
        th_error(c, at,
                 "'%.*s.%.*s' returns nothing: @fan collects each piece's result into a slice, so the fn after "
                 "`@fan(...) |>` returns a value",
                 nl, n->name, gi, g);
        return;
    }
    const char *R = type_string(c, rt);
    // fn->result cannot be null here: a null result counts as void and was turned away above.
    const char *E = fn->result->kind == TREF_ERROR_UNION ? type_string(c, et) : nullptr;
    if (!R || (fn->result->kind == TREF_ERROR_UNION && !E)) {
        th_error(c, at, "'%.*s.%.*s' returns a type a fan cannot collect", nl, n->name, gi, g);
        return;
    }
    // The struct and run function depend only on the piece function, so several fans over it share
    // them. The starting function below is written once for each fan.
    if (!fan_piece_known(c, fn)) {
        fan_piece_add(c, fn);
        fan_piece_text(c, n, g, gl, fn, ptypes, R, E);
    }
    char W[300];
    int wl = snprintf(W, sizeof W, "%.*s__fan%u", (int)t->full_name_len, t->full_name, c->fan_counter++);
    // A cut name would make the call and the declaration disagree with the tree or with another
    // fan, so a name that does not fit the buffer fails the pass.
    if (wl < 0 || wl >= (int)sizeof W) {
        c->text.oom = true;
        return;
    }
    fan_fn_text(c, W, n, g, gl, fn, ptypes, R, E);
    // W is on the stack, while the new identifier keeps its pointer, so the name moves to the
    // arena first.
    const char *wname = zirk_arena_strndup(c->arena, W, (u64)wl);
    AstExpr *wcallee = wname ? new_ident(c, at, wname, (u32)wl) : nullptr;
    AstExpr **args = zirk_arena_array<AstExpr *>(c->arena, (u64)extra_count + 1);
    if (!wcallee || !args) {
        c->failed = true;
        return;
    }
    // Read while the node is still a pipe; after the change of kind below, its pipe fields are not
    // to be relied on.
    args[0] = pipe->lhs;
    for (u32 i = 0; i < extra_count; i++) args[i + 1] = extra[i];
    // The pipe node itself becomes the call, so whatever pointed to the pipe now points to the
    // call.
    zirk_ast_expr_rekind(pipe, EXPR_CALL);
    pipe->callee = wcallee;
    pipe->args = args;
    pipe->arg_count = extra_count + 1;
}

// ---------------------------------------------------------------------------
// Asynchronous task entries
// ---------------------------------------------------------------------------

// A parameter whose value may hold slices (a named type or a slice): the
// task copies them, or shares them frozen when the parameter is readonly.
bool slice_carrier(const AstParam *p) {
    return p->type && (p->type->kind == TREF_NAMED || p->type->kind == TREF_SLICE);
}

// ", " when the text is not empty, else the empty string.
const char *sep_if(const char *s) { return s && *s ? ", " : ""; }

void task_text(ThCtx *c, const AstThread *t, const AstFn *fn, const char **ptypes, const char *R, const char *E,
               const int *sig_of) {
    // Writes one struct and four functions that pass the same block along. The async entry fills
    // the block and submits it; the run function calls the thread function and stores its outcome;
    // deliver hands that outcome to the callbacks; drop releases the block. Their names and field
    // names must agree across the sections. sig_of maps an event's position to its signature.
    ThText *x = &c->text;
    int tl = (int)t->full_name_len, fl = (int)fn->name_len;
    const char *T = t->full_name, *F = fn->name;
    const char *Rs = R ? R : "";
    bool frozen = false, carriers = false;
    for (u32 i = 0; i < fn->param_count; i++) {
        if (!slice_carrier(&fn->params[i])) continue;
        carriers = true;
        if (fn->params[i].is_readonly) frozen = true;
    }

    // Task struct.
    tb_printf(x, "struct %.*s__%.*s__Task {\n", tl, T, fl, F);
    for (u32 i = 0; i < fn->param_count; i++) tb_printf(x, "    a_%u: %s;\n", i, ptypes[i]);
    tb_printf(x, "    on_done: fn(%s);\n", Rs);
    // Each callback has two forms: a plain function and one with a leading owner pointer. With a
    // result of i64 this gives `fn(*u8, i64)`, and without a result sep_if adds no comma and it is
    // `fn(*u8)`.
    tb_printf(x, "    on_done__m: fn(*u8%s%s);\n", sep_if(R), Rs);
    if (E) {
        tb_printf(x, "    on_error: fn(%s);\n", E);
        tb_printf(x, "    on_error__m: fn(*u8, %s);\n", E);
    }
    for (u32 k = 0; k < t->event_count; k++) {
        const AstThreadEvent *ev = &t->events[k];
        const char *S = c->sigs[sig_of[k]].text;
        tb_printf(x, "    %.*s: fn(%s);\n", (int)ev->name_len, ev->name, S);
        tb_printf(x, "    %.*s__m: fn(*u8%s%s);\n", (int)ev->name_len, ev->name, sep_if(S), S);
    }
    tb_puts(x, "    owner__: *u8;\n");
    // Tells the drop function whether the run function has already made the closing slice call for
    // the readonly parameters, so that it is not made twice.
    if (frozen) tb_puts(x, "    thawed__: bool;\n");
    if (R) tb_printf(x, "    res: %s;\n", R);
    if (E) {
        tb_printf(x, "    err_val: %s;\n", E);
        tb_puts(x, "    failed: bool;\n");
    }
    tb_puts(x, "}\n\n");

    // Run function.
    tb_printf(x, "fn %.*s__%.*s__run(p: *u8) {\n", tl, T, fl, F);
    tb_printf(x, "    let t: *%.*s__%.*s__Task = p as *%.*s__%.*s__Task;\n", tl, T, fl, F, tl, T, fl, F);
    // Written ahead of the call as a `defer`, so it covers the early return after an error as well
    // as the normal end. Drop makes the same calls only for a task whose run function did not get
    // this far.
    if (frozen) {
        tb_puts(x, "    defer {\n");
        for (u32 i = 0; i < fn->param_count; i++)
            if (slice_carrier(&fn->params[i]) && fn->params[i].is_readonly)
                tb_printf(x, "        @__task_slices(&t.a_%u, 3, \"\");\n", i);
        tb_puts(x, "        t.thawed__ = true;\n    }\n");
    }
    // The slot number k is the event's position in the thread, the same number desugar_thread
    // stores in the event's variable. The two must match, or an event would reach another event's
    // handler. The last argument tells the owner form from the plain one.
    for (u32 k = 0; k < t->event_count; k++) {
        int el = (int)t->events[k].name_len;
        const char *en = t->events[k].name;
        tb_printf(x,
                  "    if (t.%.*s__m != null) { __threads.set_emit(%u, t.%.*s__m as i64, true); } else { "
                  "__threads.set_emit(%u, t.%.*s as i64, false); }\n",
                  el, en, k, el, en, k, el, en);
    }
    // The call is built apart because it is needed in four shapes: with or without a stored
    // result, and with or without an error handler.
    ThText call;
    memset(&call, 0, sizeof call);
    tb_printf(&call, "%.*s__%.*s(", tl, T, fl, F);
    for (u32 i = 0; i < fn->param_count; i++) tb_printf(&call, i ? ", t.a_%u" : "t.a_%u", i);
    tb_puts(&call, ")");
    // A failure in the helper text has to reach the main one; otherwise a shortened call would be
    // parsed as if it were complete.
    if (call.oom) x->oom = true;
    const char *C = call.buf ? call.buf : "";
    if (E) {
        if (R) tb_printf(x, "    t.res = %s or {\n", C);
        else tb_printf(x, "    %s or {\n", C);
        tb_puts(x, "        t.err_val = err;\n        t.failed = true;\n        return;\n    };\n");
    } else {
        if (R) tb_printf(x, "    t.res = %s;\n", C);
        else tb_printf(x, "    %s;\n", C);
    }
    tb_free(&call);
    tb_puts(x, "}\n\n");

    // Deliver function.
    tb_printf(x, "fn %.*s__%.*s__deliver(p: *u8) {\n", tl, T, fl, F);
    tb_printf(x, "    let t: *%.*s__%.*s__Task = p as *%.*s__%.*s__Task;\n", tl, T, fl, F, tl, T, fl, F);
    // A failed task returns before on_done is looked at, so exactly one kind of callback is tried.
    // In both kinds the owner form comes first, and a task started without callbacks delivers
    // nothing.
    if (E)
        tb_puts(x, "    if (t.failed) {\n"
                   "        if (t.on_error__m != null) { t.on_error__m(t.owner__, t.err_val); }\n"
                   "        else if (t.on_error != null) { t.on_error(t.err_val); }\n"
                   "        return;\n"
                   "    }\n");
    tb_printf(x, "    if (t.on_done__m != null) { t.on_done__m(t.owner__%s); }\n", R ? ", t.res" : "");
    tb_printf(x, "    else if (t.on_done != null) { t.on_done(%s); }\n", R ? "t.res" : "");
    tb_puts(x, "}\n\n");

    // Drop function.
    tb_printf(x, "fn %.*s__%.*s__drop(p: *u8) {\n", tl, T, fl, F);
    tb_printf(x, "    @drop(p as *%.*s__%.*s__Task);\n", tl, T, fl, F);
    // These calls close what the async entry opened: mode 1 here answers mode 0 there, and mode 3
    // answers mode 2 for readonly parameters. Changing the modes or the condition on one side
    // means changing the other.
    if (carriers) {
        tb_printf(x, "    let t: *%.*s__%.*s__Task = p as *%.*s__%.*s__Task;\n", tl, T, fl, F, tl, T, fl, F);
        for (u32 i = 0; i < fn->param_count; i++) {
            if (!slice_carrier(&fn->params[i])) continue;
            if (fn->params[i].is_readonly)
                tb_printf(x, "    if (!t.thawed__) { @__task_slices(&t.a_%u, 3, \"\"); }\n", i);
            else
                tb_printf(x, "    @__task_slices(&t.a_%u, 1, \"\");\n", i);
        }
    }
    tb_printf(x, "    __threads.free_block(p, @sizeof(%.*s__%.*s__Task));\n", tl, T, fl, F);
    tb_puts(x, "}\n\n");

    // Async entry.
    tb_printf(x, "%sfn %.*s__%.*s__async(", t->is_pub ? "pub " : "", tl, T, fl, F);
    for (u32 i = 0; i < fn->param_count; i++)
        tb_printf(x, "%sa_%u: %s, ", fn->params[i].is_readonly ? "readonly " : "", i, ptypes[i]);
    // From here on, the parameters default to null, so a caller names just the callbacks it wants
    // and fires the rest into nothing.
    tb_printf(x, "on_done: fn(%s) = null", Rs);
    tb_printf(x, ", on_done__m: fn(*u8%s%s) = null", sep_if(R), Rs);
    if (E) {
        tb_printf(x, ", on_error: fn(%s) = null", E);
        tb_printf(x, ", on_error__m: fn(*u8, %s) = null", E);
    }
    for (u32 k = 0; k < t->event_count; k++) {
        const AstThreadEvent *ev = &t->events[k];
        const char *S = c->sigs[sig_of[k]].text;
        tb_printf(x, ", %.*s: fn(%s) = null", (int)ev->name_len, ev->name, S);
        tb_printf(x, ", %.*s__m: fn(*u8%s%s) = null", (int)ev->name_len, ev->name, sep_if(S), S);
    }
    tb_puts(x, ", owner__: *u8 = null) -> __threads.TaskHandle {\n");
    tb_printf(x,
              "    let p: *%.*s__%.*s__Task = __threads.alloc_block(@sizeof(%.*s__%.*s__Task)) as "
              "*%.*s__%.*s__Task;\n",
              tl, T, fl, F, tl, T, fl, F, tl, T, fl, F);
    for (u32 i = 0; i < fn->param_count; i++) {
        if (!slice_carrier(&fn->params[i])) continue;
        // The slice call takes an address, so it works on a local copy and the entry's own
        // parameter is left alone. The block below is then filled from a_N__c for these parameters
        // and from a_N for the others.
        tb_printf(x, "    var a_%u__c: %s = a_%u;\n", i, ptypes[i], i);
        if (fn->params[i].is_readonly)
            tb_printf(x, "    @__task_slices(&a_%u__c, 2, \"%.*s\");\n", i, (int)fn->params[i].name_len,
                      fn->params[i].name);
        else
            tb_printf(x, "    @__task_slices(&a_%u__c, 0, \"\");\n", i);
    }
    tb_printf(x, "    *p = %.*s__%.*s__Task { ", tl, T, fl, F);
    for (u32 i = 0; i < fn->param_count; i++) tb_printf(x, slice_carrier(&fn->params[i]) ? "a_%u: a_%u__c, " : "a_%u: a_%u, ", i, i);
    tb_puts(x, "on_done: on_done, on_done__m: on_done__m");
    if (E) tb_puts(x, ", on_error: on_error, on_error__m: on_error__m");
    for (u32 k = 0; k < t->event_count; k++) {
        int el = (int)t->events[k].name_len;
        const char *en = t->events[k].name;
        tb_printf(x, ", %.*s: %.*s, %.*s__m: %.*s__m", el, en, el, en, el, en, el, en);
    }
    tb_puts(x, ", owner__: owner__, .. };\n");
    // Hands the block over together with the functions that run, deliver and drop it. The entry
    // does not touch the block afterwards.
    tb_printf(x,
              "    return __threads.submit(%.*s__%.*s__run, %.*s__%.*s__deliver, %.*s__%.*s__drop, p as *u8, owner__, "
              "&%.*s____pool, %u, %u);\n",
              tl, T, fl, F, tl, T, fl, F, tl, T, fl, F, tl, T, t->pool_min, t->pool_max);
    tb_puts(x, "}\n\n");
}

// The asynchronous entry and task functions of one function of a top-level
// thread, or an error saying why it has none.
void task_machinery(ThCtx *c, const AstThread *t, const AstFn *fn) {
    // Must run while fn->name is still the short name, since task_text puts the thread's full name
    // in front itself. After the rename, Net__send would come out as Net__Net__send.
    int tl = (int)t->name_len, fl = (int)fn->name_len;
    for (u32 i = 0; i < fn->param_count; i++) {
        if (fn->params[i].type && fn->params[i].type->kind == TREF_EVENT) {
            th_error(c, fn->loc,
                     "thread fn '%.*s.%.*s' takes an event: only a nested thread's fn does (a top-level thread "
                     "fires its own events, `event on_x(...);`)",
                     tl, t->name, fl, fn->name);
            return;
        }
    }
    const char **ptypes = fn->param_count ? zirk_arena_array<const char *>(c->arena, fn->param_count) : nullptr;
    if (fn->param_count && !ptypes) {
        c->failed = true;
        return;
    }
    for (u32 i = 0; i < fn->param_count; i++) {
        ptypes[i] = type_string(c, fn->params[i].type);
        if (!ptypes[i]) {
            th_error(c, fn->loc, "parameter '%.*s' of thread fn '%.*s.%.*s' has a type an async call cannot copy",
                     (int)fn->params[i].name_len, fn->params[i].name, tl, t->name, fl, fn->name);
            return;
        }
    }
    // Three parts come out of the result. `i64 or E` gives both R and E; an error union over void
    // gives only E; a function without a result gives neither. A null R or E is an error only when
    // the matching type was really there.
    const AstTypeRef *rt = fn->result;
    bool has_err = rt && rt->kind == TREF_ERROR_UNION;
    const AstTypeRef *et = has_err ? rt->err_type : nullptr;
    if (has_err) rt = rt->value;
    const char *R = is_void(rt) ? nullptr : type_string(c, rt);
    const char *E = has_err ? type_string(c, et) : nullptr;
    if ((!is_void(rt) && !R) || (has_err && !E)) {
        th_error(c, fn->loc, "thread fn '%.*s.%.*s' returns a type an async call cannot deliver", tl, t->name, fl,
                 fn->name);
        return;
    }
    int sig_of[AST_MAX_THREAD_EVENTS];
    for (u32 k = 0; k < t->event_count && k < AST_MAX_THREAD_EVENTS; k++) {
        sig_of[k] = event_decl_sig(c, &t->events[k]);
        if (sig_of[k] < 0) return;  // reported with the event
    }
    task_text(c, t, fn, ptypes, R, E, sig_of);
}

// ---------------------------------------------------------------------------
// State, events and threads
// ---------------------------------------------------------------------------

// The state struct, accessor, drop and the AST-built initialiser of a
// thread (thread mode) or of the module's @thread_local variables.
bool gen_state(ThCtx *c, AstThread *t, bool module_mode) {
    // Thread mode always asks the runtime for the calling thread's state. Module mode adds one
    // state held in a variable for code outside tasks. In both, the struct's fields carry the
    // names of the states, which is what lets th_expr turn `x` into a field access without
    // renaming it.
    ThText *x = &c->text;
    int tl = (int)t->full_name_len;
    const char *T = t->full_name;
    // The loop goes on after a bad type so that every such state is reported in one pass.
    bool ok = true;
    tb_printf(x, "struct %.*s__State {\n", tl, T);
    for (u32 i = 0; i < t->state_count; i++) {
        const AstThreadLocal *st = &t->state[i];
        const char *ty = type_string(c, st->type);
        if (!ty) {
            th_error(c, st->loc, "state '%.*s' of thread '%.*s' has a type a thread's state can't hold",
                     (int)st->name_len, st->name, (int)t->name_len, t->name);
            ok = false;
            continue;
        }
        tb_printf(x, "    %.*s: %s;\n", (int)st->name_len, st->name, ty);
    }
    tb_puts(x, "}\n\n");
    if (!ok) return false;
    if (module_mode) {
        // The initialiser of `__tl__ready` calls boot, which fills `__tl__main`. Its value is not
        // used elsewhere in the generated text; the call is what matters.
        tb_printf(x, "var %.*s__main: %.*s__State;\n", tl, T, tl, T);
        tb_printf(x, "fn %.*s__boot() -> bool {\n", tl, T);
        tb_printf(x, "    %.*s__init__(&%.*s__main as *u8);\n    return true;\n}\n", tl, T, tl, T);
        tb_printf(x, "let %.*s__ready: bool = %.*s__boot();\n\n", tl, T, tl, T);
        tb_printf(x, "@thread_safe\nfn %.*s__st() -> *%.*s__State {\n", tl, T, tl, T);
        // Code in a task gets the state of its own thread, and all other code shares `__tl__main`.
        tb_puts(x, "    if (__threads.in_task()) {\n");
        tb_printf(x,
                  "        return __threads.thread_state(%.*s__init__, %.*s__drop__, @sizeof(%.*s__State)) as "
                  "*%.*s__State;\n",
                  tl, T, tl, T, tl, T, tl, T);
        tb_printf(x, "    }\n    return &%.*s__main;\n}\n\n", tl, T);
    } else {
        tb_printf(x, "fn %.*s__st() -> *%.*s__State {\n", tl, T, tl, T);
        tb_printf(x,
                  "    return __threads.thread_state(%.*s__init__, %.*s__drop__, @sizeof(%.*s__State)) as "
                  "*%.*s__State;\n",
                  tl, T, tl, T, tl, T, tl, T);
        tb_puts(x, "}\n\n");
    }
    tb_printf(x, "fn %.*s__drop__(p: *u8) {\n", tl, T);
    tb_printf(x, "    @drop(p as *%.*s__State);\n", tl, T);
    tb_puts(x, "}\n\n");

    // `fn <T>__init__(p: *u8) { let __st: *<T>__State = p as *<T>__State; __st.x = init; ... }`
    SrcLoc at = t->loc;
    // Built as a tree and not as text because the initial values already exist as parsed
    // expressions, which are moved into it as they stand.
    AstFn *fn = th_new<AstFn>(c);
    AstParam *param = th_new<AstParam>(c);
    AstStmt *body = th_new<AstStmt>(c);
    AstStmt *let = th_new<AstStmt>(c);
    AstExpr *cast = th_new<AstExpr>(c);
    AstTypeRef *u8p = new_type(c, TREF_POINTER, at);
    AstTypeRef *u8t = prim_type(c, TOK_U8, at);
    if (!fn || !param || !body || !let || !cast || !u8p || !u8t) return false;
    u8p->elem = u8t;
    param->name = "p";
    param->name_len = 1;
    param->type = u8p;
    fn->loc = at;
    fn->name = member_name(c, t, "init__", 6, &fn->name_len);
    fn->params = param;
    fn->param_count = 1;
    fn->body = body;
    // Links the function to its thread, as desugar_thread does for the thread's written functions.
    fn->owner_thread = t;
    fn->is_generated = 1;
    body->kind = STMT_BLOCK;
    body->loc = at;
    let->kind = STMT_LET;
    let->loc = at;
    let->var_name = "__st";
    let->var_name_len = 4;
    let->type = state_ptr_type(c, t, at);
    cast->kind = EXPR_AS;
    cast->loc = at;
    cast->expr = new_ident(c, at, "p", 1);
    cast->type = state_ptr_type(c, t, at);
    let->init = cast;
    body->stmts = let;
    if (c->failed) return false;

    ThScope *s = static_cast<ThScope *>(malloc(sizeof(ThScope)));
    if (!s) {
        c->failed = true;
        return false;
    }
    scope_init(s, c, t);
    s->tl_mode = module_mode;
    // Declared as locals so that the walk below treats them as such; a state with either name is
    // reported as a clash.
    declare(s, "p", 1, at);
    declare(s, "__st", 4, at);
    AstStmt **tail = &let->next;
    // Assignments follow the declaration order, so an initial value can read the states before it
    // through `__st`. A state without a value gets no assignment. For `var count: i64 = 1` the
    // statement is `__st.count = 1`.
    for (u32 i = 0; i < t->state_count && !c->failed; i++) {
        AstThreadLocal *st = &t->state[i];
        if (!st->init) continue;
        AstStmt *assign = th_new<AstStmt>(c);
        AstExpr *target = th_new<AstExpr>(c);
        AstExpr *object = new_ident(c, st->loc, "__st", 4);
        if (!assign || !target || !object) break;
        target->kind = EXPR_FIELD;
        target->loc = st->loc;
        target->base = object;
        target->name = st->name;
        target->name_len = st->name_len;
        // Walked before it is attached, so names of states, functions and nested threads in the
        // value are resolved just as in a function body.
        walk_expr(s, st->init);
        assign->kind = STMT_ASSIGN;
        assign->loc = st->loc;
        assign->op = TOK_ASSIGN;
        assign->target = target;
        assign->value = st->init;
        *tail = assign;
        tail = &assign->next;
    }
    free(s);
    if (c->failed) return false;
    // Added only once it is complete, so the module never lists a half-built initialiser.
    append_fn(c, fn);
    return true;
}

// Moves one thread, then its nested ones, into the module. The order matters: names and the
// function table come first because the body walks read them, the signatures before the task text
// that uses them, and the nested threads last, after the parent's bodies have looked up their
// functions.
void desugar_thread(ThCtx *c, AstThread *t, AstThread *parent) {
    // Set before any work, so neither this pass nor a later one starts on the thread again.
    t->desugared = 1;
    if (parent) {
        t->full_name = join2(c, parent->full_name, parent->full_name_len, t->name, t->name_len, &t->full_name_len);
    } else {
        t->full_name = zirk_arena_strndup(c->arena, t->name, t->name_len);
        t->full_name_len = t->name_len;
        if (!t->full_name) c->failed = true;
    }
    if (c->failed) return;
    t->parent = parent;

    if (parent && t->event_count)
        th_error(c, t->events[0].loc,
                 "nested thread '%.*s' declares an event: only a top-level thread does (its fns pass an event down "
                 "as an event(...) parameter)",
                 (int)t->name_len, t->name);
    for (u32 k = 0; k < t->event_count && !parent; k++) {
        AstThreadEvent *ev = &t->events[k];
        // The task struct and the async entry already have a field and a parameter with each of
        // these names, so an event called so would be declared twice.
        if (word_eq(ev->name, ev->name_len, "on_done") || word_eq(ev->name, ev->name_len, "on_error")) {
            th_error(c, ev->loc, "'%.*s' is the async call's callback for the result: name the event otherwise",
                     (int)ev->name_len, ev->name);
            continue;
        }
        // Also enters the signature in the table, from which fire_functions later writes the fire
        // function.
        if (event_decl_sig(c, ev) < 0) {
            th_error(c, ev->loc, "event '%.*s' has a parameter type an event cannot carry", (int)ev->name_len,
                     ev->name);
            continue;
        }
        AstVar *v = th_new<AstVar>(c);
        AstTypeRef *type = new_type(c, TREF_EVENT, ev->loc);
        AstExpr *index = th_new<AstExpr>(c);
        AstTypeRef **params = ev->param_count ? zirk_arena_array<AstTypeRef *>(c->arena, ev->param_count) : nullptr;
        if (!v || !type || !index || (ev->param_count && !params)) {
            c->failed = true;
            return;
        }
        for (u32 i = 0; i < ev->param_count; i++) params[i] = ev->params[i].type;
        type->params = params;
        type->param_count = ev->param_count;
        index->kind = EXPR_INT;
        index->loc = ev->loc;
        // The event's position is its value: the first event holds 0 and the second 1. The run
        // function registers the handler under the same number.
        index->int_value = k;
        v->loc = ev->loc;
        v->name = member_name(c, t, ev->name, ev->name_len, &v->name_len);
        v->type = type;
        v->init = index;
        v->owner_thread = t;
        v->holds_event = 1;
        if (c->failed) return;
        append_var(c, v);
    }

    // One variable for each thread, nested ones included. The generated submit and fan calls pass
    // its address together with the thread's pool limits.
    AstVar *pool = th_new<AstVar>(c);
    AstTypeRef *i64t = prim_type(c, TOK_I64, t->loc);
    if (!pool || !i64t) return;
    pool->loc = t->loc;
    pool->name = member_name(c, t, "__pool", 6, &pool->name_len);
    pool->type = i64t;
    pool->is_mutable = 1;
    pool->owner_thread = t;
    if (c->failed) return;
    append_var(c, pool);

    u32 count = 0;
    // The table keeps the functions and their short names. It is needed because the loop below
    // overwrites both the names and the `next` links.
    for (AstFn *f = t->fns; f; f = f->next) count++;
    if (count) {
        t->fn_table = zirk_arena_array<AstFn *>(c->arena, count);
        t->fn_names = zirk_arena_array<const char *>(c->arena, count);
        t->fn_name_lens = zirk_arena_array<u32>(c->arena, count);
        if (!t->fn_table || !t->fn_names || !t->fn_name_lens) {
            c->failed = true;
            return;
        }
        u32 i = 0;
        for (AstFn *f = t->fns; f; f = f->next, i++) {
            t->fn_table[i] = f;
            t->fn_names[i] = f->name;
            t->fn_name_lens[i] = f->name_len;
        }
    }
    t->fn_table_count = count;
    // Filled in ahead of the nested threads' own turn, since bodies of this thread that call
    // `<nested>.<fn>` are rewritten first. desugar_thread later builds the same name again.
    for (AstThread *n = t->nested; n; n = n->next)
        n->full_name = member_name(c, t, n->name, n->name_len, &n->full_name_len);
    if (c->failed) return;

    if (t->state_count && !gen_state(c, t, false)) return;

    for (u32 i = 0; i < count; i++) {
        AstFn *fn = t->fn_table[i];
        for (u32 j = 0; j < fn->param_count; j++) {
            const AstTypeRef *ty = fn->params[j].type;
            if (!ty || ty->kind != TREF_EVENT) continue;
            // Registers the signature so that a fire function exists for the event the function
            // receives, even when no event of that type is declared in this thread.
            if (event_sig(c, ty->params, ty->param_count) < 0)
                th_error(c, fn->loc, "event parameter '%.*s' has a parameter type an event cannot carry",
                         (int)fn->params[j].name_len, fn->params[j].name);
        }
        // Only top-level threads get async entries. The index test lets just the first of several
        // functions with one name through, so the generated names are not declared twice.
        if (!parent && method_index(t, t->fn_names[i], t->fn_name_lens[i]) == (int)i) task_machinery(c, t, fn);
        fn->name = member_name(c, t, t->fn_names[i], t->fn_name_lens[i], &fn->name_len);
        fn->owner_thread = t;
        ThScope *s = static_cast<ThScope *>(malloc(sizeof(ThScope)));
        if (!s) {
            c->failed = true;
            return;
        }
        scope_init(s, c, t);
        declare_params(s, fn);
        walk_fn_body(s, fn);
        free(s);
        // Added to all functions of a thread with state, used or not, and after the walk, so the
        // walk does not meet it.
        if (t->state_count) state_prologue_named(c, t, fn, "__st");
        append_fn(c, fn);
    }
    // The functions now live in the module's list; the thread keeps them in
    // its function table only, so its own list no longer runs into the module's.
    if (count) t->fns = nullptr;

    for (AstThread *n = t->nested; n; n = n->next)
        if (!n->desugared) desugar_thread(c, n, t);
}

// For threads that were rewritten by an earlier pass: finds nested threads that were added since,
// at any depth, and rewrites those alone. The parent's functions are not walked again.
void desugar_new_nested(ThCtx *c, AstThread *t) {
    for (AstThread *n = t->nested; n; n = n->next) {
        if (n->desugared) desugar_new_nested(c, n);
        else desugar_thread(c, n, t);
    }
}

bool has_zirk_blocks(const AstThread *t) {
    // A thread with such blocks, its own or those of a nested thread, is left untouched by the
    // early pass, so the late pass rewrites it whole.
    if (t->comptime_blocks) return true;
    for (const AstThread *n = t->nested; n; n = n->next)
        if (has_zirk_blocks(n)) return true;
    return false;
}

// The fire, delivery and drop functions of one event signature.
void event_text(ThCtx *c, const ThSig *sig, const char *M, const char *fire) {
    // The fire function copies the arguments into a block and posts it with the functions that
    // deliver and drop it. When emit_slot gives 0 it does nothing and allocates nothing. The
    // handler travels as an i64, and deliver casts it back to the owner form if an owner was
    // posted with it, else to the plain form.
    ThText *x = &c->text;
    u32 n = sig->count;
    const char *S = sig->text;
    // The pad__ field means that the struct has a member even for an event without parameters.
    tb_printf(x, "struct __thread_ev_%s {\n    pad__: u8;\n", M);
    for (u32 i = 0; i < n; i++) tb_printf(x, "    a_%u: %s;\n", i, sig->types[i]);
    tb_puts(x, "}\n\n");
    tb_printf(x, "fn %s(ev: event(%s)", fire, S);
    for (u32 i = 0; i < n; i++) tb_printf(x, ", a_%u: %s", i, sig->types[i]);
    tb_puts(x, ") {\n");
    tb_puts(x, "    let raw: i64 = __threads.emit_slot(ev as i64);\n    if (raw != 0) {\n");
    tb_printf(x,
              "        let b: *__thread_ev_%s = __threads.alloc_block(@sizeof(__thread_ev_%s)) as *__thread_ev_%s;\n",
              M, M, M);
    tb_printf(x, "        *b = __thread_ev_%s { pad__: 0", M);
    for (u32 i = 0; i < n; i++) tb_printf(x, ", a_%u: a_%u", i, i);
    tb_puts(x, " };\n");
    tb_printf(x,
              "        __threads.post_emit(raw, __threads.emit_self(ev as i64), b as *u8, __thread_evdeliver_%s, "
              "__thread_evdrop_%s);\n",
              M, M);
    tb_puts(x, "    }\n}\n\n");
    tb_printf(x, "fn __thread_evdeliver_%s(handler: i64, self__: *u8, p: *u8) {\n", M);
    tb_printf(x, "    let b: *__thread_ev_%s = p as *__thread_ev_%s;\n", M, M);
    tb_puts(x, "    if (self__ != null) {\n");
    tb_printf(x, "        let m: fn(*u8%s%s) = handler as fn(*u8%s%s);\n", sep_if(S), S, sep_if(S), S);
    tb_puts(x, "        m(self__");
    for (u32 i = 0; i < n; i++) tb_printf(x, ", b.a_%u", i);
    tb_puts(x, ");\n        return;\n    }\n");
    tb_printf(x, "    let f: fn(%s) = handler as fn(%s);\n", S, S);
    tb_puts(x, "    f(");
    for (u32 i = 0; i < n; i++) tb_printf(x, i ? ", b.a_%u" : "b.a_%u", i);
    tb_puts(x, ");\n}\n\n");
    tb_printf(x, "fn __thread_evdrop_%s(p: *u8) {\n", M);
    tb_printf(x, "    @drop(p as *__thread_ev_%s);\n", M);
    tb_printf(x, "    __threads.free_block(p, @sizeof(__thread_ev_%s));\n", M);
    tb_puts(x, "}\n\n");
}

// The mangled form of a signature: letters and digits kept, every other
// byte "_%02X"; "void" for the empty signature.
void mangle_sig(const char *sig, ThText *out) {
    // "i64, u8" becomes i64_2C_20u8. An underscore is escaped as well, as _5F, so an escape cannot
    // be mistaken for characters of a type's own name and different signatures keep different
    // names.
    if (!*sig) {
        tb_puts(out, "void");
        return;
    }
    for (const char *p = sig; *p; p++) {
        unsigned char ch = (unsigned char)*p;
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (keep) tb_put(out, p, 1);
        else tb_printf(out, "_%02X", ch);
    }
}

void fire_functions(ThCtx *c) {
    for (u32 i = 0; i < c->sig_count; i++) {
        ThText m;
        memset(&m, 0, sizeof m);
        mangle_sig(c->sigs[i].text, &m);
        char fire[256];
        // The mangled text is never empty here, since the empty signature gives "void", so its
        // buffer can be printed once `oom` is ruled out.
        int n = m.oom ? -1 : snprintf(fire, sizeof fire, "__thread_fire_%s", m.buf);
        if (n < 0 || n >= (int)sizeof fire) {
            tb_free(&m);
            c->text.oom = true;
            return;
        }
        // An earlier pass may have written the same signature already. Testing the fire function
        // alone is enough, because event_text writes the struct and its three functions together.
        if (!module_has_fn(c->module, fire, (u32)n)) event_text(c, &c->sigs[i], m.buf, fire);
        tb_free(&m);
    }
}

// Inserts the parsed module's variables before the first variable of the
// module whose line is not before the first @thread_local variable's.
void splice_vars(AstModule *m, AstVar *run) {
    if (!run) return;
    AstVar *last = run;
    while (last->next) last = last->next;
    AstVar **at = &m->vars;
    if (m->thread_local_count) {
        u32 line = m->thread_locals[0].loc.line;
        while (*at && (*at)->loc.line < line) at = &(*at)->next;
    }
    last->next = *at;
    *at = run;
}

// Ends the pass and frees the heap text on all paths. An empty text is a success with nothing to
// parse, provided that no error was reported before.
bool finish(ThCtx *c, SrcLoc pos) {
    ThText *x = &c->text;
    if (x->oom) {
        tb_free(x);
        report(c, pos, "out of memory generating thread entries");
        return false;
    }
    if (x->len == 0 || c->failed) {
        tb_free(x);
        return !c->failed;
    }
    // The scanner works on an arena copy, so names in the parsed tree do not point into the heap
    // buffer freed below.
    char *copy = zirk_arena_strndup(c->arena, x->buf, x->len);
    u32 len = x->len;
    tb_free(x);
    ZirkScanner *sc = copy ? zirk_scanner_create(c->arena, copy, len, "<threads>") : nullptr;
    AstModule *gen = sc ? zirk_parse(c->arena, sc, c->diag, c->user) : nullptr;
    if (!gen) {
        report(c, pos, "internal error: the generated thread entries do not parse");
        return false;
    }
    if (gen->structs) {
        AstStruct **tail = &c->module->structs;
        while (*tail) tail = &(*tail)->next;
        *tail = gen->structs;
        for (AstStruct *s = gen->structs; s; s = s->next) s->is_generated = 1;
    }
    for (AstFn *f = gen->fns; f;) {
        // Fetched before append_fn, which clears the link.
        AstFn *next = f->next;
        // The late passes go by this flag: their @thread_local walk leaves generated functions
        // alone.
        f->is_generated = 1;
        append_fn(c, f);
        f = next;
    }
    splice_vars(c->module, gen->vars);
    return !c->failed;
}

AstFn *first_any_thread(const AstModule *m) {
    for (AstFn *f = m->fns; f; f = f->next)
        if (f->is_any_thread && !f->is_stub && !f->is_support) return f;
    return nullptr;
}

// The shared body of the three entry points. Early (false, false) does everything it can; late
// (true, false) takes the threads left over or newly added; locals only (true, true) skips the
// threads. Returns true when there is nothing to do and false after any error, and a missing
// module counts as nothing to do.
bool desugar_module(ZirkArena *arena, AstModule *m, DiagFn diag, void *user, bool late, bool locals_only) {
    if (!arena) return false;
    if (!m) return true;
    ThCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    ThCtx *c = &ctx;
    c->arena = arena;
    c->module = m;
    c->diag = diag;
    c->user = user;

    // Null in the late passes, so the profile test and the boot function below belong to the early
    // pass.
    AstFn *any = late ? nullptr : first_any_thread(m);
    if (any && m->profile == AST_PROFILE_T0) {
        report(c, any->loc, "@any_thread needs a thread runtime; t0 has none");
        return false;
    }
    // Picks the place for messages that have no better one, and at the same time finds out whether
    // there is work at all.
    SrcLoc pos;
    if (m->threads) pos = m->threads->loc;
    else if (m->thread_local_count) pos = m->thread_locals[0].loc;
    else if (any) pos = any->loc;
    else return true;

    // Both tails are found once and then kept up to date by append_var and append_fn, so adding
    // declarations does not walk the lists again.
    c->var_tail = &m->vars;
    while (*c->var_tail) c->var_tail = &(*c->var_tail)->next;
    c->fn_tail = &m->fns;
    while (*c->fn_tail) c->fn_tail = &(*c->fn_tail)->next;

    // This marks the pass as failed, so the calls below stop early and finish() returns false
    // without parsing.
    if (!late && m->profile == AST_PROFILE_T0) th_error(c, pos, "threads need t1 or t2: t0 code has no worker threads");

    if (!locals_only) {
        for (AstThread *t = m->threads; t; t = t->next) {
            if (t->desugared) desugar_new_nested(c, t);
            else if (late || !has_zirk_blocks(t)) desugar_thread(c, t, nullptr);
        }
    }

    // Tested by name so that the boot function and its variable are not declared twice in one
    // module.
    if (any && !module_has_fn(m, "__any_thread__boot", 18)) {
        tb_puts(&c->text, "fn __any_thread__boot() -> bool { return __threads.foreign_prepare(); }\n");
        tb_puts(&c->text, "let __any_thread__ready: bool = __any_thread__boot();\n\n");
    }

    if (m->thread_local_count) {
        // The module's variables are dressed up as a thread called `__tl`, so that the scope, walk
        // and state code serves both. It has no events, functions or nested threads, so those
        // lookups find nothing, and it is never linked into the module's thread list.
        AstThread *tl = th_new<AstThread>(c);
        if (tl) {
            tl->loc = m->thread_locals[0].loc;
            tl->name = "@thread_local";
            tl->name_len = 13;
            tl->full_name = "__tl";
            tl->full_name_len = 4;
            tl->state = m->thread_locals;
            tl->state_count = m->thread_local_count;
            tl->desugared = 1;
            // Every function of the module, the moved thread functions and
            // their state initialisers included.
            for (AstFn *f = m->fns; f && !c->failed; f = f->next)
                if (!late || !f->is_generated) walk_tl_fn(c, tl, f);
            for (AstComponent *k = m->components; k && !c->failed; k = k->next) {
                if (k->is_stub) continue;
                for (AstFn *f = k->methods; f && !c->failed; f = f->next)
                    if (!late || !f->is_generated) walk_tl_fn(c, tl, f);
                // Views and initialisers are rewritten in the early pass only; the late passes
                // look just at component methods that are not generated.
                if (late) continue;
                ThScope *s = static_cast<ThScope *>(malloc(sizeof(ThScope)));
                if (!s) {
                    c->failed = true;
                    break;
                }
                scope_init(s, c, tl);
                s->base = "__tls";
                s->tl_mode = true;
                // Takes precedence over `base`, so each use in these places becomes a call of
                // `__tl__st()`.
                s->accessor = true;
                walk_view(s, k->view);
                for (u32 i = 0; i < k->var_count && k->vars; i++) walk_expr(s, k->vars[i].init);
                for (u32 i = 0; i < k->prop_count && k->props; i++) walk_expr(s, k->props[i].default_);
                for (u32 i = 0; i < k->state_count && k->states; i++) walk_expr(s, k->states[i].init);
                free(s);
            }
            // Written by the early pass alone. The late passes only add uses of `__tl__st`, which
            // the module has by then.
            if (!late && !c->failed) gen_state(c, tl, true);
        }
    }

    // Has to wait until all threads are done, since the signature table grows while they are
    // rewritten.
    fire_functions(c);
    return finish(c, pos);
}

}  // namespace

bool zirk_threads_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    return desugar_module(arena, module, diag, user, false, false);
}

bool zirk_threads_desugar_late(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    return desugar_module(arena, module, diag, user, true, false);
}

bool zirk_threads_walk_thread_locals_late(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    // A module without such variables is done at once, whatever the arena is.
    if (!module || !module->thread_local_count) return true;
    return desugar_module(arena, module, diag, user, true, true);
}

AstThread *zirk_thread_top(const AstModule *module, const char *name, u32 len) {
    if (!module) return nullptr;
    for (AstThread *t = module->threads; t; t = t->next)
        if (zirk_same_bytes(t->name, t->name_len, name, len)) return t;
    return nullptr;
}

AstThread *zirk_thread_nested(const AstThread *thread, const char *name, u32 len) {
    if (!thread) return nullptr;
    return nested_named(thread, name, len);
}
