// Types and statements: the type reader (primitive, pointer, slice, array,
// optional, function, named, event and component-constraint types), blocks,
// every statement form, the rule by which declarations read their names, and
// the checks that keep `@target` comparisons honest.
//
// The readers that recurse (parse_type, parse_stmt) stay small and keep their
// working buffers in out-of-line helpers, so deep nesting costs little stack
// per level; both go through the nesting guard. Long else-if chains are read
// in a loop, not by recursion.
#include <cstdio>
#include <cstring>

#include "parser.h"
#include "target.h"

namespace zp {

// GCC and Clang syntax. Without it the optimizer could fold a helper such as fn_type into
// type_body, and its buffer of 64 pointers would then take stack at each level of type nesting,
// even for types that are no function type.
#define NOINLINE __attribute__((noinline))

// The fixed base type u32 keeps comparisons with the u32 counts and lengths below free of signed
// and unsigned mixing. The two list and name limits bound what a message shows, not what the
// source text may contain.
enum : u32 {
    MAX_MATCH_TARGETS = 32,  // compile targets a match on @target looks at
    TARGET_LIST_MAX = 255,   // bytes of a list of target names in a message
    TARGET_NAME_MAX = 64,    // bytes of a misspelt target name in a message
    FIRE_MAX_ARGS = 16,      // arguments of `fire name(...)` after the name
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static bool is_keyword(u32 kind) { return kind >= TOK_FN && kind <= TOK_ANY; }

// The zeroed TREF_PRIMITIVE that stands for a type that could not be read.
// parse_type never returns null: when even the arena fails (the parse has
// then stopped on the arena's message) a per-thread spare, zeroed on every
// use, stands in; the tree of a stopped parse is never used.
static AstTypeRef *bad_type(Parser *p, SrcLoc loc) {
    // The arena is tried first, so the spare is handed out only once new_type has failed. The
    // spare is shared by the calls of one thread: a second failed read zeroes the node that the
    // first one returned.
    AstTypeRef *t = new_type(p, TREF_PRIMITIVE, loc);
    if (t) return t;
    static thread_local AstTypeRef spare;
    memset(&spare, 0, sizeof spare);
    return &spare;
}

// Room for one more entry of an arena array that doubles when full; the new
// part is zeroed. False (reported) when the arena fails.
static bool grow_array(Parser *p, void **items, u32 count, u32 *cap, u64 size, u64 align) {
    // Callers ask before they write items[count], so this test is what makes that slot exist. With
    // count 3 and cap 4 nothing moves; with count 4 and cap 4 the array grows to 8.
    if (count < *cap) return true;
    u32 grown = *cap ? *cap * 2 : 4;
    // Sizes are widened to u64 before the multiplication, so a large count times the entry size
    // isn't cut to 32 bits.
    void *q = zirk_arena_realloc(p->arena, *items, (u64)*cap * size, (u64)grown * size, align);
    if (!q) {
        out_of_memory(p);
        return false;
    }
    // Only the new half is cleared, as the old entries were carried over. Growing from 4 to 8
    // entries of 24 bytes clears bytes 96 to 191. The readers rely on this: read_pattern, for one,
    // leaves fields it has no value for untouched.
    memset(static_cast<char *>(q) + (u64)*cap * size, 0, (size_t)((u64)(grown - *cap) * size));
    *items = q;
    *cap = grown;
    return true;
}

// Appends a pointer and returns the index it was stored at, with the capacity going 0, 16, 32 and
// so on. Growing may move the items, so a pointer into array->items must not be held across a
// call; an index stays good.
u32 push_ptr(Parser *p, PtrArray *array, void *value) {
    if (array->count == array->cap) {
        u32 grown = array->cap ? array->cap * 2 : 16;
        void **q = static_cast<void **>(zirk_arena_realloc(p->arena, array->items,
                                                           (u64)array->cap * sizeof(void *),
                                                           (u64)grown * sizeof(void *),
                                                           alignof(void *)));
        if (!q) return 0;
        array->items = q;
        array->cap = grown;
    }
    array->items[array->count] = value;
    // The old count is returned, so the first value pushed gets index 0.
    return array->count++;
}

// Saved template position, restored after a compile-time branch is read.
struct ScopeMark {
    // The two fields belong together: scope_index picks an entry of p->scopes, and arm_index says
    // which branch of that entry is being read. An index of -1 means that no scope is open.
    i32 scope_index;
    i32 arm_index;
};

// Copies the position and nothing else. The scope table itself may go on growing between mark and
// restore, and scopes opened in between stay in it.
static ScopeMark scope_mark(const Parser *p) { return ScopeMark{p->scope_index, p->arm_index}; }

// Moves the position back without removing scopes from the table. Each reader that enters a branch
// has to come through here before it returns to its caller, or the statements that follow would be
// counted as part of the branch.
static void scope_restore(Parser *p, ScopeMark m) {
    p->scope_index = m.scope_index;
    p->arm_index = m.arm_index;
}

// Enters branch `arm` of scope `index` (nothing for -1, outside templates).
static void scope_enter(Parser *p, i32 index, i32 arm) {
    // Lets callers pass the result of ctx_open straight on. When it is -1 the position stays as it
    // was, and the later restore then changes nothing.
    if (index < 0) return;
    p->scope_index = index;
    p->arm_index = arm;
}

// ---------------------------------------------------------------------------
// Declaration names
// ---------------------------------------------------------------------------

void expect_decl_name(Parser *p, const char *word) {
    // The name isn't returned: a caller that needs its text saves tok_name and the length before
    // the call, as binding_rest does, since the token is gone afterwards.
    if (p->tok.kind == TOK_IDENT) {
        advance(p);
        return;
    }
    if (is_keyword(p->tok.kind)) {
        // Taken as the name, so the rest of the text is still read; the one
        // report is enough, as what follows may not make sense without it.
        const char *m = msgf(p, "a keyword can't be a name",
                             "`%.*s` is a keyword: it can't name a %s", (int)p->tok.len,
                             p->tok.text, word);
        soft_error(p, p->tok.loc, m);
        // Set by hand after the soft error, which is how the single report mentioned above is
        // marked as made.
        p->reported = true;
        advance(p);
        return;
    }
    const char *m = msgf(p, "expected a name", "expected %s name", word);
    error(p, m);
    // The offending token is stepped over so that the reader moves on even when no name was found.
    // The end of the text is left in place because the loops of the callers stop on it.
    if (p->tok.kind != TOK_EOF) advance(p);
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

AstTypeRef *return_or(Parser *p, AstTypeRef *value) {
    // The location is taken before `or` is consumed. A union with a value type is thus placed at
    // the start of that type, and one without a value type at the `or` itself.
    AstTypeRef *t = new_type(p, TREF_ERROR_UNION, value ? value->loc : p->tok.loc);
    advance(p);  // `or`
    bool saved = p->in_result_type;
    // While this is set, a function type inside the error type leaves a following `or` alone. The
    // old value is put back rather than false, because the call may itself come from within a
    // result type.
    p->in_result_type = true;
    AstTypeRef *err = parse_type(p);
    p->in_result_type = saved;
    // Checked only now, after the error type has been read, so the tokens are consumed even if the
    // node could not be made. The value type then stands in for the whole union.
    if (!t) return value ? value : bad_type(p, p->tok.loc);
    t->value = value;
    t->err_type = err;
    return t;
}

// `volatile` after "*" is the qualifier unless what follows ends a type: then
// it is the pointee, a type named `volatile`.
static bool volatile_is_qualifier(Parser *p) {
    // Only the token after `volatile` is looked at. In `*volatile u8` a type follows, so it
    // qualifies; in `(p: *volatile)` the next token is ")", so the word is the pointee's name. A
    // new token that can follow a complete type has to be added to this list.
    switch (peek_token(p).kind) {
    case TOK_RPAREN: case TOK_LBRACE: case TOK_RBRACE: case TOK_RBRACKET: case TOK_SEMI:
    case TOK_COMMA: case TOK_DOT: case TOK_ARROW: case TOK_GT: case TOK_ASSIGN: case TOK_EOF:
        return false;
    default:
        return true;
    }
}

// A token that carries an array size on as an expression (`[x + 1]T`).
static bool continues_size(u32 kind) {
    // Asked right after a complete size has been read, when "]" should be next. In `[N * 2]T` the
    // token after N is "*", which gives the message about sizes; a token outside this list falls
    // through to the message about the missing "]".
    switch (kind) {
    case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: case TOK_AMP:
    case TOK_PIPE: case TOK_CARET: case TOK_SHL: case TOK_SHR: case TOK_LPAREN:
        return true;
    default:
        return false;
    }
}

// Shared by the places in bracket_type that turn a size down, so that a bad first token, an unfit
// `@` expression and a size that goes on as an expression all read the same.
static const char k_bad_size[] = "array size must be an integer literal or constant";

// After "[": a slice `[]T`, `[]const T`, or an array `[size]T`.
NOINLINE static AstTypeRef *bracket_type(Parser *p, SrcLoc loc) {
    // The token after "[" settles the form: "]" at once means a slice, and everything else is read
    // as an array size. The element type is read last in both forms, through parse_type, so
    // `[4][]u8` is an array of 4 slices.
    advance(p);  // "["
    if (p->tok.kind == TOK_RBRACKET) {
        advance(p);
        AstTypeRef *t = new_type(p, TREF_SLICE, loc);
        if (!t) return bad_type(p, loc);
        if (p->tok.kind == TOK_CONST) {
            t->is_const = 1;
            advance(p);
        }
        t->elem = parse_type(p);
        return t;
    }
    AstTypeRef *t = new_type(p, TREF_ARRAY, loc);
    if (!t) return bad_type(p, loc);
    // Kept because the size token is consumed before its node is built and before the later
    // checks, yet their messages should point at the size and not at what follows it.
    SrcLoc size_loc = p->tok.loc;
    bool refused = false;  // a `@` size that is no integer literal: the type is dropped
    switch (p->tok.kind) {
    case TOK_INT_LIT: {
        AstExpr *e = new_expr(p, EXPR_INT, size_loc);
        if (e) e->int_value = parse_int_literal(p, p->tok.text, p->tok.len);
        t->size = e;
        advance(p);
        break;
    }
    case TOK_IDENT: {
        // Name and length are saved before advance replaces the current token.
        const char *name = tok_name(p);
        u32 len = p->tok.len;
        advance(p);
        if (p->tok.kind == TOK_DOT) {
            // A constant of another module: "m.N" as one name.
            advance(p);
            if (p->tok.kind != TOK_IDENT) {
                error(p, "expected a constant's name after '.' in an array size");
                return t;
            }
            // The length is both passed in and replaced. For `m.N` the call gets the lengths 1 and
            // 1 and leaves the joined length in len, which new_ident then uses for the single
            // name.
            name = join_dotted(p, name, len, p->tok.text, p->tok.len, &len);
            advance(p);
        }
        t->size = new_ident(p, size_loc, name, len);
        break;
    }
    case TOK_DOLLAR: {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, "", 0, &len);
        t->size = new_ident(p, size_loc, name, len);
        break;
    }
    case TOK_AT: {
        // The flag may be set already by an earlier problem in the text, so its value alone says
        // nothing about this size. Only a change from false to true across parse_primary shows
        // that the primary made a report.
        bool was_failed = p->failed;
        AstExpr *e = parse_primary(p);
        if (p->stopped) return t;
        // Builtins that the parser itself turns into an integer are accepted here. Other results
        // of parse_primary are refused, however constant they may look.
        if (e && e->kind == EXPR_INT) {
            t->size = e;
        } else {
            // A primary that reported a problem of its own needs no second word.
            bool primary_reported = !was_failed && p->failed;
            if (!primary_reported) soft_error(p, e ? e->loc : size_loc, k_bad_size);
            refused = true;
        }
        break;
    }
    default:
        error(p, k_bad_size);
        return bad_type(p, loc);
    }
    // Skipped for a refused size, which has had its message already.
    if (!refused && continues_size(p->tok.kind)) {
        // The size goes on as an expression: say what a size may be rather
        // than that the "]" is missing.
        fail_at(p, size_loc, k_bad_size);
        return bad_type(p, loc);
    }
    expect(p, TOK_RBRACKET, "expected ']' after array size");
    if (p->stopped) return t;
    // The element type is read even when the size was refused. Its tokens have to be consumed, or
    // the caller would meet them where it expects the end of the type.
    AstTypeRef *elem = parse_type(p);
    if (refused) {
        // Turns the half-built array into the same zeroed primitive that bad_type gives, so later
        // code never meets an array type without a size. The location has to be written again, as
        // the clearing wipes it too.
        memset(t, 0, sizeof *t);
        t->kind = TREF_PRIMITIVE;
        t->loc = loc;
        return t;
    }
    t->elem = elem;
    return t;
}

// The pseudo-parameter of a compile-time list loop in a function type's
// parameter list: `comptime for (x, i in e) { T, ... }`.
NOINLINE static AstTypeRef *list_loop_type(Parser *p) {
    SrcLoc loc = p->tok.loc;
    AstListFor *head = parse_list_for_head(p);
    // The head may be null, and everything below stores into it, so this test has to come before
    // the scope is opened.
    if (!head || p->stopped) return bad_type(p, loc);
    ScopeMark mark = scope_mark(p);
    // The scope is opened after the head has been read, so the list expression belongs to the
    // enclosing branch and only the types between the braces to branch 0 of the loop.
    scope_enter(p, ctx_open(p, AST_SCOPE_LIST_FOR, head), 0);
    AstTypeRef *items[AST_MAX_FN_TYPE_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // The comma is read before each item but the first, so a trailing comma isn't allowed: in
        // `{ T, }` the "}" reaches parse_type, which reports that a type was expected.
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ',' after a type");
            if (p->stopped) break;
        }
        if (n == AST_MAX_FN_TYPE_PARAMS) {
            error(p, "too many parameters in a function pointer type (max 64)");
            break;
        }
        items[n++] = parse_type(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    scope_restore(p, mark);
    head->types = exact_copy(p, items, n);
    head->item_count = n;
    AstTypeRef *t = new_type(p, TREF_NAMED, loc);
    if (!t) return bad_type(p, loc);
    // The words form a name that no identifier can spell, as it holds a space. The list_head set
    // below is what carries the loop itself; the 12 is the length of the text.
    t->name = "comptime for";
    t->name_len = 12;
    t->list_head = head;
    return t;
}

// At `fn`: `fn(A, B) -> R`, with `or E` after R unless a result type is being
// read already (then the `or` is the caller's).
NOINLINE static AstTypeRef *fn_type(Parser *p, SrcLoc loc, bool is_extern) {
    // Remembered because the flag changes twice below: off for the parameters, on for the result.
    // In `fn(A) -> fn(B) -> R or E` the inner type finds it set and leaves the `or`, so the error
    // type joins the result of the outer function.
    bool outer_result = p->in_result_type;
    advance(p);  // `fn`
    AstTypeRef *t = new_type(p, TREF_FN, loc);
    if (!t) return bad_type(p, loc);
    t->is_extern = is_extern;
    expect(p, TOK_LPAREN, "expected '(' in function pointer type");
    if (p->stopped) return t;
    // A parameter list starts afresh: in `fn(fn(A) -> R or E) -> S` the parentheses end the inner
    // type, so that type may take the `or E` itself even while an outer result is being read.
    p->in_result_type = false;
    // Pointers are gathered on the stack and copied to the arena at their final number, so a type
    // with two parameters doesn't keep room for 64.
    AstTypeRef *params[AST_MAX_FN_TYPE_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (p->tok.kind == TOK_ELLIPSIS) {
            error(p, "a function pointer type cannot be variadic: declare the C function with "
                     "'extern fn name(..., ...)' and call it directly");
            advance(p);
            break;
        }
        if (n == AST_MAX_FN_TYPE_PARAMS) {
            error(p, "too many parameters in a function pointer type (max 64)");
            break;
        }
        params[n++] = p->in_template && p->tok.kind == TOK_COMPTIME ? list_loop_type(p) : parse_type(p);
    }
    // The loop leaves by break on errors, never by return, so that this line is reached on each
    // way out of it.
    p->in_result_type = outer_result;
    expect(p, TOK_RPAREN, "expected ')' in function pointer type");
    t->params = exact_copy(p, params, n);
    t->param_count = n;
    // Without an arrow the result is left unset, which is how a function type that returns nothing
    // is told from one with a result.
    if (p->stopped || p->tok.kind != TOK_ARROW) return t;
    advance(p);
    p->in_result_type = true;
    t->result = parse_type(p);
    p->in_result_type = outer_result;
    if (!outer_result && p->tok.kind == TOK_OR && !p->stopped) {
        // `or return` and `or {` handle an error in an expression and name no error type. The look
        // ahead leaves the `or` unread in those two cases, so the expression reader still finds
        // it.
        u32 next = peek_token(p).kind;
        if (next != TOK_RETURN && next != TOK_LBRACE) t->result = return_or(p, t->result);
    }
    return t;
}

// At `event` followed by "(": `event(A, B)`.
NOINLINE static AstTypeRef *event_type(Parser *p, SrcLoc loc) {
    // Both tokens can be skipped untested, because type_body has looked ahead and calls this only
    // for `event` followed by "(".
    advance(p);  // `event`
    advance(p);  // "("
    AstTypeRef *t = new_type(p, TREF_EVENT, loc);
    if (!t) return bad_type(p, loc);
    AstTypeRef *params[AST_MAX_EVENT_TYPE_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ',' between event parameter types");
            if (p->stopped) break;
        }
        if (n == AST_MAX_EVENT_TYPE_PARAMS) {
            error(p, "an event takes at most 16 parameters");
            break;
        }
        params[n++] = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')' after event type");
    t->params = exact_copy(p, params, n);
    t->param_count = n;
    return t;
}

// An identifier, `A.B`, or a name with splices.
static AstTypeRef *named_type(Parser *p, SrcLoc loc) {
    AstTypeRef *t = new_type(p, TREF_NAMED, loc);
    if (!t) return bad_type(p, loc);
    if (p->tok.kind == TOK_DOLLAR) {
        // A name that starts with a splice has no fixed text before it, so the prefix is empty.
        // The form below, as in `Foo$...`, has consumed its first word by then and passes it on as
        // the prefix.
        t->name = parse_emit_name_from(p, "", 0, &t->name_len);
        return t;
    }
    const char *name = tok_name(p);
    u32 len = p->tok.len;
    advance(p);
    if (p->tok.kind == TOK_DOLLAR) {
        t->name = parse_emit_name_from(p, name, len, &t->name_len);
        return t;
    }
    // Set before the dot is looked at, so the node has a name on each path below. join_dotted then
    // replaces both the name and the length when a second part follows.
    t->name = name;
    t->name_len = len;
    if (p->tok.kind == TOK_DOT && !p->stopped) {
        advance(p);
        if (p->tok.kind == TOK_IDENT) {
            t->name = join_dotted(p, name, len, p->tok.text, p->tok.len, &t->name_len);
            advance(p);
        }
        return t;
    }
    // The module parser points these at the threads library.
    if (word_is(name, len, "TaskHandle") || word_is(name, len, "cancel"))
        push_ptr(p, &p->thread_type_refs, t);
    return t;
}

// `@dispatch [(required)] fn NAME(p: T, ...) [-> R] [;]` of a component
// constraint, current token "@".
NOINLINE static void constraint_dispatch(Parser *p, AstDispatch *d) {
    // Fills in d, which the caller has zeroed: without `(required)` or an arrow, the required flag
    // and the result keep that zero. The caller has also seen both words ahead, so they are
    // skipped without a test.
    advance(p);  // "@"
    advance(p);  // `dispatch`
    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        if (tok_is_word(p, "required")) {
            d->required = 1;
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')' after 'required'");
        if (p->stopped) return;
    }
    expect(p, TOK_FN, "expected 'fn' after '@dispatch'");
    if (p->stopped) return;
    d->loc = p->tok.loc;
    // Name and length are filled in from the current token first, and take_decl_name then gets
    // their addresses and may change them.
    d->name = tok_name(p);
    d->name_len = p->tok.len;
    take_decl_name(p, &d->name, &d->name_len, "dispatch");
    expect(p, TOK_LPAREN, "expected '(' after dispatch name");
    AstParam params[AST_MAX_DISPATCH_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        // Tested before the slot is taken, so params[n] never goes past the array. The comma has
        // been consumed by then, and the error lands on the first parameter too many.
        if (n == AST_MAX_DISPATCH_PARAMS) {
            // The signature would be cut short without a word: say so.
            error(p, "too many parameters in a @dispatch of a component constraint (max 16)");
            break;
        }
        AstParam *prm = &params[n++];
        // The array lives on the stack and isn't cleared, so each entry is zeroed as it is taken.
        // Fields that this reader doesn't set are thus zero in the copy too.
        memset(prm, 0, sizeof *prm);
        prm->name = tok_name(p);
        prm->name_len = p->tok.len;
        take_decl_name(p, &prm->name, &prm->name_len, "param");
        if (!read_colon_type(p, &prm->type)) break;
    }
    expect(p, TOK_RPAREN, "expected ')'");
    d->params = exact_copy(p, params, n);
    d->param_count = n;
    if (p->stopped) return;
    if (p->tok.kind == TOK_ARROW) {
        advance(p);
        d->result = parse_type(p);
    }
    if (p->tok.kind == TOK_SEMI) advance(p);
}

// After `*component`: an empty constraint, or its members in "[ ... ]".
NOINLINE static AstTypeRef *component_type(Parser *p, SrcLoc loc) {
    AstTypeRef *t = new_type(p, TREF_COMPONENT, loc);
    if (!t) return bad_type(p, loc);
    // The members that only constraints have live in a block of their own, so the other kinds of
    // type don't pay for them. It is made before "[" is looked at, so a plain `*component` has one
    // as well.
    t->comp = zirk_arena_new<AstTypeComp>(p->arena);
    if (!t->comp) {
        out_of_memory(p);
        return bad_type(p, loc);
    }
    if (p->tok.kind != TOK_LBRACKET) return t;
    advance(p);
    bool saved = p->in_result_type;
    // Inside the brackets a new list of types begins, so a function type of a member may take its
    // own `or`. Both ways out below this line have to put the saved value back.
    p->in_result_type = false;
    // Working arrays of the members, at most `max` of each kind.
    const u32 max = AST_MAX_CONSTRAINT_MEMBERS;
    // Room for 32 of each is taken from the arena rather than the stack, as a member's type may
    // itself be a constraint and nest further. The exact copies at the end are what the tree
    // keeps.
    AstDispatch *ds = zirk_arena_array<AstDispatch>(p->arena, max);
    AstCompVar *vs = zirk_arena_array<AstCompVar>(p->arena, max);
    AstProp *ps = zirk_arena_array<AstProp>(p->arena, max);
    if (!ds || !vs || !ps) {
        out_of_memory(p);
        p->in_result_type = saved;
        return t;
    }
    // Points at the link to fill next: first the list head, then the `next` of the last block.
    // Blocks are so appended in source order without a walk, and no limit on their number is
    // needed.
    AstStmt **block_tail = &t->comp->comptime_blocks;
    while (p->tok.kind != TOK_RBRACKET && p->tok.kind != TOK_EOF && !p->stopped) {
        if (p->tok.kind == TOK_VAR || p->tok.kind == TOK_PROP) {
            bool is_var = p->tok.kind == TOK_VAR;
            // The counts in the node double as the write positions in vs and ps, so this test
            // keeps the writes below inside the arrays. It runs before the keyword is consumed,
            // and the message stands at the member that is too many.
            if ((is_var ? t->var_count : t->comp->prop_count) >= max) {
                error(p, is_var ? "too many var members in a component constraint (max 32)"
                                : "too many prop members in a component constraint (max 32)");
                break;
            }
            advance(p);
            // Location, name and length are taken now because the slot is filled only after the
            // type has been read, when the current token is long past the name.
            SrcLoc nloc = p->tok.loc;
            const char *name = tok_name(p);
            u32 len = p->tok.len;
            take_decl_name(p, &name, &len, is_var ? "var" : "prop");
            expect(p, TOK_COLON, "expected ':'");
            if (p->stopped) break;
            AstTypeRef *type = parse_type(p);
            if (p->tok.kind == TOK_SEMI) advance(p);
            if (is_var) {
                // The count goes up only here, after the member was read. A break on a missing ":"
                // therefore leaves no half-filled entry in the list.
                AstCompVar *v = &vs[t->var_count++];
                v->name = name;
                v->name_len = len;
                v->type = type;
                v->loc = nloc;
            } else {
                AstProp *pr = &ps[t->comp->prop_count++];
                pr->name = name;
                pr->name_len = len;
                pr->type = type;
                pr->loc = nloc;
            }
            continue;
        }
        if (p->tok.kind == TOK_AT) {
            // A copy of the token after "@", taken without consuming anything, so that each branch
            // below can decide how much to skip.
            Token next = peek_token(p);
            if (next.kind == TOK_IDENT && word_is(next.text, next.len, "dispatch")) {
                if (t->dispatch_count >= max) {
                    error(p, "too many @dispatch members in a component constraint (max 32)");
                    break;
                }
                // Zeroed and filled apart from the array, then copied into its slot as a whole, so
                // the parts that the source leaves out stay zero.
                AstDispatch scratch;
                memset(&scratch, 0, sizeof scratch);
                constraint_dispatch(p, &scratch);
                ds[t->dispatch_count++] = scratch;
                continue;
            }
            if (next.kind == TOK_IDENT && word_is(next.text, next.len, "zirk")) {
                // Skips "@" and `zirk`, as parse_block expects "{" to be the current token.
                advance(p);
                advance(p);
                AstStmt *block = parse_block(p);
                if (block) {
                    *block_tail = block;
                    block_tail = &block->next;
                    t->comp->comptime_block_count++;
                }
                continue;
            }
            advance(p);
            error(p, "expected 'dispatch' or 'zirk' after '@' in component constraint");
            break;
        }
        error(p, "expected '@dispatch fn', '@zirk {}', 'var', or 'prop' in component constraint");
        break;
    }
    expect(p, TOK_RBRACKET, "expected ']' after component constraint");
    p->in_result_type = saved;
    // Runs on the error paths as well, since they break out of the loop. The node's pointers so
    // match its counts, and nothing in the tree points into the working arrays.
    t->dispatches = exact_copy(p, ds, t->dispatch_count);
    t->comp->vars = exact_copy(p, vs, t->var_count);
    t->comp->props = exact_copy(p, ps, t->comp->prop_count);
    return t;
}

// After "*": qualifiers `!`, `const`, `volatile` in this order, then the pointee.
static AstTypeRef *pointer_type(Parser *p, SrcLoc loc) {
    advance(p);  // "*"
    // Tested before the qualifiers, so a constraint takes none of them: `*const component` goes on
    // as an ordinary pointer and fails at the pointee.
    if (p->tok.kind == TOK_COMPONENT) {
        advance(p);
        return component_type(p, loc);
    }
    AstTypeRef *t = new_type(p, TREF_POINTER, loc);
    if (!t) return bad_type(p, loc);
    if (p->tok.kind == TOK_BANG) {
        t->is_nonnull = 1;
        advance(p);
    }
    if (p->tok.kind == TOK_CONST) {
        t->is_const = 1;
        advance(p);
    }
    // `volatile` is an ordinary identifier to the lexer, so it is compared by its text. The look
    // ahead runs only once the word matches.
    if (tok_is_word(p, "volatile") && volatile_is_qualifier(p)) {
        t->is_volatile = 1;
        advance(p);
        // The swapped order is understood as well as reported: the qualifier is set and consumed,
        // so the pointee is still read from the right token.
        if (p->tok.kind == TOK_CONST && !t->is_const) {
            soft_error(p, p->tok.loc, "write '*const volatile T': const comes before volatile");
            t->is_const = 1;
            advance(p);
        }
    }
    t->elem = parse_type(p);
    return t;
}

// Picks the reader by the first token and leaves the current token just after the type. It calls
// parse_type, never itself, for inner types, so that each level passes the nesting guard.
static AstTypeRef *type_body(Parser *p) {
    SrcLoc loc = p->tok.loc;
    u32 k = p->tok.kind;
    // Relies on the order of the token kinds: the primitive type words have to lie together from
    // TOK_I8 to TOK_ANY. The kind itself is stored as prim, so no table translates it.
    if (k >= TOK_I8 && k <= TOK_ANY) {
        advance(p);
        // Builds the same tree that `[]const u8` would give, plus a flag that remembers the word
        // written. Code that handles slices so needs no case for it, while the flag still tells
        // the two spellings apart.
        if (k == TOK_STRING && p->t0_profile) {
            // In t0 the word `string` is a read-only byte slice.
            AstTypeRef *t = new_type(p, TREF_SLICE, loc);
            AstTypeRef *u8t = new_type(p, TREF_PRIMITIVE, loc);
            if (!t || !u8t) return bad_type(p, loc);
            u8t->prim = TOK_U8;
            t->elem = u8t;
            t->is_const = 1;
            t->is_string_word = 1;
            return t;
        }
        AstTypeRef *t = new_type(p, TREF_PRIMITIVE, loc);
        if (!t) return bad_type(p, loc);
        t->prim = k;
        return t;
    }
    switch (k) {
    case TOK_STAR:
        return pointer_type(p, loc);
    case TOK_LBRACKET:
        return bracket_type(p, loc);
    // The optional covers the whole type that follows: `?[]u8` is an optional slice, and `[]?u8` a
    // slice of optionals.
    case TOK_QUESTION: {
        advance(p);
        AstTypeRef *t = new_type(p, TREF_OPTIONAL, loc);
        if (!t) return bad_type(p, loc);
        t->elem = parse_type(p);
        return t;
    }
    case TOK_FN:
        return fn_type(p, loc, false);
    case TOK_EXTERN:
        advance(p);
        // Checked here since fn_type skips its first token without looking at it.
        if (p->tok.kind != TOK_FN) {
            error(p, "expected 'fn' after 'extern' in a type ('extern fn(...)' is a C function pointer)");
            return bad_type(p, loc);
        }
        return fn_type(p, loc, true);
    case TOK_IDENT:
    case TOK_DOLLAR:
        return named_type(p, loc);
    case TOK_TYPE:
    case TOK_ATTR: {
        // Both words are keywords, so they can't come in through named_type. They are given a name
        // node all the same, and both happen to be 4 letters long.
        AstTypeRef *t = new_type(p, TREF_NAMED, loc);
        if (!t) return bad_type(p, loc);
        t->name = k == TOK_TYPE ? "type" : "attr";
        t->name_len = 4;
        advance(p);
        return t;
    }
    case TOK_EVENT:
        // Without the "(" the word is no type, and control falls to the common error below the
        // switch.
        if (peek_token(p).kind == TOK_LPAREN) return event_type(p, loc);
        break;
    default:
        break;
    }
    error(p, "expected type");
    return bad_type(p, loc);
}

// The single way into the type reader, used for each inner type too. It always gives a node, so
// callers store the result without a null test; nest_leave is paired only with a nest_enter that
// succeeded.
AstTypeRef *parse_type(Parser *p) {
    if (!nest_enter(p)) return bad_type(p, p->tok.loc);
    AstTypeRef *t = type_body(p);
    nest_leave(p);
    return t;
}

// ---------------------------------------------------------------------------
// @target checks
// ---------------------------------------------------------------------------

// The row of the target a string names exactly, or -1.
static i32 target_row(const char *s, u32 len) {
    // The index returned is also the slot in the covered array of check_target_match. Hence the
    // loop has the same upper bound as that array, and a row it returns can be used there without
    // a further test.
    u32 n = zirk_target_count();
    for (u32 i = 0; i < n && i < MAX_MATCH_TARGETS; i++) {
        const char *name = zirk_target_name_at(i);
        if (word_is(s, len, name)) return (i32)i;
    }
    return -1;
}

// Appends a target name to a list joined by ", ", cut to TARGET_LIST_MAX bytes.
static void list_add(char *list, u32 *len, const char *name) {
    // The caller keeps len between calls, and len 0 means that no separator is needed. Adding `a`
    // and then `bb` gives `a, bb` with len 5. The buffer needs TARGET_LIST_MAX + 1 bytes, as the
    // final zero may land at index 255.
    const char *parts[2] = {*len ? ", " : "", name};
    for (const char *s : parts)
        for (; *s && *len < TARGET_LIST_MAX; s++) list[(*len)++] = *s;
    list[*len] = 0;
}

// Adjacent literals are joined into one string, so the spaces at the line ends are part of the
// message.
static const char k_target_compare[] =
    "@target is compared with a string literal naming a target (`@target == \"win64\"`), not a "
    "const, a variable or a call: a misspelt name can't hide behind one";

// Accepts only a literal written in place. The source field matters besides the kind, because
// `@target` itself is a string expression too, with AST_STRING_TARGET as its source.
void check_target_literal(Parser *p, AstExpr *e, SrcLoc fallback) {
    if (!e || e->kind != EXPR_STRING || e->source != AST_STRING_LITERAL) {
        soft_error(p, e ? e->loc : fallback, k_target_compare);
        return;
    }
    if (target_row(e->bytes, e->len) >= 0) return;
    char list[TARGET_LIST_MAX + 1] = "";
    u32 len = 0;
    for (u32 i = 0; i < zirk_target_count() && i < MAX_MATCH_TARGETS; i++)
        list_add(list, &len, zirk_target_name_at(i));
    // The name is printed by length and not up to a zero, so the length is capped first: a literal
    // of 500 bytes shows its first 64. The cap also keeps the conversion to int in range.
    u32 shown = e->len < TARGET_NAME_MAX ? e->len : TARGET_NAME_MAX;
    const char *m = msgf(p, "no such target",
                         "no target '%.*s'; the targets are %s", (int)shown, e->bytes ? e->bytes : "",
                         list);
    soft_error(p, e->loc, m);
}

// Works in two passes: the patterns mark the rows they name, then the rows left unmarked are
// gathered into one message. An `_` in whichever arm makes the second pass needless, but the other
// patterns are still checked for their spelling.
void check_target_match(Parser *p, AstStmt *match) {
    if (!match) return;
    bool covered[MAX_MATCH_TARGETS] = {};
    bool wildcard = false;
    for (u32 a = 0; a < match->arm_count && match->arms; a++) {
        const AstMatchArm *arm = &match->arms[a];
        for (u32 i = 0; i < arm->pattern_count && arm->patterns; i++) {
            const AstPattern *pat = &arm->patterns[i];
            // This is the mark that read_pattern leaves for `_`: both names set to it and no
            // expression. An identifier pattern has an expression, so it goes on to the literal
            // check and is reported there.
            if (!pat->expr && word_is(pat->name, pat->name_len, "_") &&
                word_is(pat->variant, pat->variant_len, "_")) {
                wildcard = true;
                continue;
            }
            check_target_literal(p, pat->expr, pat->loc);
            const AstExpr *e = pat->expr;
            if (e && e->kind == EXPR_STRING && e->source == AST_STRING_LITERAL) {
                i32 row = target_row(e->bytes, e->len);
                // Naming a target twice just sets the same slot again and isn't reported here. A
                // literal that names no target marks nothing.
                if (row >= 0) covered[row] = true;
            }
        }
    }
    if (wildcard) return;
    char list[TARGET_LIST_MAX + 1] = "";
    u32 len = 0;
    for (u32 i = 0; i < zirk_target_count() && i < MAX_MATCH_TARGETS; i++)
        if (!covered[i]) list_add(list, &len, zirk_target_name_at(i));
    // An empty list means that each row looked at was covered, so the length serves as the test
    // and no separate count is kept.
    if (len == 0) return;
    const char *m = msgf(p, "a match on @target misses targets",
                         "a match on @target covers every target or has `_`: missing %s", list);
    soft_error(p, match->loc, m);
}

// ---------------------------------------------------------------------------
// Blocks and the statements with a block
// ---------------------------------------------------------------------------

AstStmt *parse_block(Parser *p) {
    expect(p, TOK_LBRACE, "expected '{'");
    AstStmt *block = new_stmt(p, STMT_BLOCK, p->tok.loc);
    if (!block) return nullptr;
    // Points at the link that takes the next statement, so the list keeps source order and an
    // empty block leaves its head as new_stmt made it.
    AstStmt **tail = &block->stmts;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstStmt *s = parse_stmt(p);
        // A null statement has no `next` to go on with, so the loop ends and the closing brace is
        // checked as usual.
        if (!s) break;
        *tail = s;
        tail = &s->next;
    }
    expect(p, TOK_RBRACE, "expected '}'");
    return block;
}

// Hangs each `else if` on the else_ of the one before: `if a else if b else c` becomes a.else_ = b
// and b.else_ = c's block. The walk ends at a plain `else` or at the first token that is no
// `else`.
void parse_else_chain(Parser *p, AstStmt *if_stmt, bool is_comptime) {
    ScopeMark mark = scope_mark(p);
    AstStmt *cur = if_stmt;
    while (cur && p->tok.kind == TOK_ELSE && !p->stopped) {
        // Whatever follows `else` is branch 1 of the scope of a comptime if.
        if (p->scope_index >= 0 && (u32)p->scope_index < p->scope_count &&
            p->scopes[p->scope_index].owner == cur)
            p->arm_index = 1;
        advance(p);
        if (p->tok.kind != TOK_IF) {
            cur->else_ = parse_block(p);
            break;
        }
        AstStmt *next = zirk_arena_new<AstStmt>(p->arena);
        if (!next) {
            error(p, "out of memory");
            break;
        }
        next->kind = STMT_IF;
        next->loc = p->tok.loc;
        next->is_comptime = is_comptime;
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after 'if'");
        next->cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        cur->else_ = next;
        // Done after the condition has been read and while branch 1 of the previous scope is
        // current. In `comptime if (a) {} else if (b) {} else {}` the scope for b is opened inside
        // branch 1 of the scope for a, and the last block is branch 1 of b's.
        if (is_comptime) scope_enter(p, ctx_open(p, AST_SCOPE_COMPTIME_IF, next), 0);
        next->then = parse_block(p);
        cur = next;
    }
    // However deep the chain went, one step leads back to the position at the call, because
    // scope_enter overwrites the position and the mark holds the old one.
    scope_restore(p, mark);
}

// `if (...)` or `comptime if (...)`, current token `if`; s is positioned.
NOINLINE static void if_stmt(Parser *p, AstStmt *s, bool is_comptime) {
    s->kind = STMT_IF;
    s->is_comptime = is_comptime;
    advance(p);
    expect(p, TOK_LPAREN, is_comptime ? "expected '(' after 'comptime if'" : "expected '(' after 'if'");
    s->cond = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    // Taken after the condition, so that the condition belongs to the enclosing branch.
    // parse_else_chain has to run before the restore: it finds the scope of this `if` through the
    // current position.
    ScopeMark mark = scope_mark(p);
    if (is_comptime) scope_enter(p, ctx_open(p, AST_SCOPE_COMPTIME_IF, s), 0);
    s->then = parse_block(p);
    parse_else_chain(p, s, is_comptime);
    scope_restore(p, mark);
}

NOINLINE static void while_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_WHILE;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after 'while'");
    s->cond = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    s->body = parse_block(p);
}

// `for (x [, i] in e) { }`, current token `for`.
NOINLINE static void for_stmt(Parser *p, AstStmt *s, bool is_comptime) {
    s->kind = STMT_FOR;
    s->is_comptime = is_comptime;
    advance(p);
    expect(p, TOK_LPAREN, is_comptime ? "expected '(' after 'comptime for'" : "expected '(' after 'for'");
    if (p->stopped) return;
    // The name is stored before expect checks that it is one. If the token was something else, the
    // report has been made and the stored text is of no use.
    s->var_name = tok_name(p);
    s->var_name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected loop variable");
    if (p->tok.kind == TOK_COMMA && !p->stopped) {
        advance(p);
        s->index_name = tok_name(p);
        s->index_name_len = p->tok.len;
        expect(p, TOK_IDENT, "expected index variable");
    }
    expect(p, TOK_IN, "expected 'in'");
    if (p->stopped) return;
    // Read before the loop's scope is opened, as the list doesn't belong to the repeated body.
    s->iter = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    ScopeMark mark = scope_mark(p);
    if (is_comptime) scope_enter(p, ctx_open(p, AST_SCOPE_COMPTIME_FOR, s), 0);
    s->body = parse_block(p);
    scope_restore(p, mark);
}

// ---------------------------------------------------------------------------
// Matches
// ---------------------------------------------------------------------------

// `{ field; field: alias; .. }` after a pattern; kept only for the arm's
// first pattern. Bindings hold no nested readers, so the buffer is local.
NOINLINE static void read_bindings(Parser *p, AstMatchArm *arm, bool keep) {
    // Reads the bindings of each pattern, so the tokens are consumed and their form is checked,
    // but hands them to the arm only if keep is set.
    advance(p);  // "{"
    AstBinding buf[AST_MAX_MATCH_BINDINGS];
    u32 n = 0;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (p->tok.kind == TOK_DOTDOT) {
            arm->has_rest = 1;
            advance(p);
            break;  // `..` comes last
        }
        if (n == AST_MAX_MATCH_BINDINGS) {
            error(p, "too many bindings in a match pattern");
            break;
        }
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected binding name");
            break;
        }
        AstBinding *b = &buf[n++];
        // The alias starts out equal to the name, so later code can use the alias in both forms.
        // `r` gives name r and alias r; `r: radius` gives name r and alias radius.
        b->name = b->alias = tok_name(p);
        b->name_len = b->alias_len = p->tok.len;
        b->loc = b->alias_loc = p->tok.loc;
        advance(p);
        if (p->tok.kind == TOK_COLON) {
            advance(p);
            if (p->tok.kind != TOK_IDENT) {
                error(p, "expected binding alias");
                break;
            }
            b->alias = tok_name(p);
            b->alias_len = p->tok.len;
            b->alias_loc = p->tok.loc;
            advance(p);
        }
        // The separator is ";" and one after the last binding is accepted, as the loop then finds
        // "}". Another token ends the loop and is reported by the expect below.
        if (p->tok.kind != TOK_SEMI) break;
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    if (keep) {
        arm->bindings = exact_copy(p, buf, n);
        arm->binding_count = n;
    }
}

// Wraps base in one field access, placed at the start of the base so that a message covers the
// whole dotted name. A null base is stored as it is, and null comes back when no node could be
// made.
static AstExpr *field_of(Parser *p, AstExpr *base, const char *name, u32 len) {
    AstExpr *f = new_expr(p, EXPR_FIELD, base ? base->loc : p->tok.loc);
    if (f) {
        f->base = base;
        f->name = name;
        f->name_len = len;
    }
    return f;
}

// Fills two views of one pattern: an expression, and the name and variant texts. A later reader
// can so treat `Shape.Circle` as a value or as a variant without taking the expression apart. Only
// `_` has no expression.
static void read_pattern(Parser *p, AstPattern *pat, AstMatchArm *arm, bool first) {
    pat->loc = p->tok.loc;
    if (tok_is_word(p, "_")) {
        pat->name = pat->variant = "_";
        pat->name_len = pat->variant_len = 1;
        // The look ahead is needed because a spliced name may start with plain letters. The
        // identifier is still current then, so parse_emit_name_from reads the name from its start
        // with an empty prefix.
        advance(p);
    } else if (p->tok.kind == TOK_DOLLAR ||
               (p->tok.kind == TOK_IDENT && peek_token(p).kind == TOK_DOLLAR)) {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, "", 0, &len);
        pat->expr = new_ident(p, pat->loc, name, len);
        if (p->tok.kind == TOK_DOT && !p->stopped) {
            advance(p);
            if (p->tok.kind != TOK_IDENT) {
                error(p, "expected variant name in match pattern");
                return;
            }
            pat->expr = field_of(p, pat->expr, tok_name(p), p->tok.len);
            pat->name = name;
            pat->name_len = len;
            pat->variant = tok_name(p);
            pat->variant_len = p->tok.len;
            pat->variant_loc = p->tok.loc;
            advance(p);
        }
    } else if (p->tok.kind == TOK_IDENT) {
        // `x`, `Shape.Circle` or `geo.Shape.Circle`: the last segment after a
        // dot is the variant, what comes before it the name.
        const char *first_seg = tok_name(p);
        u32 first_len = p->tok.len;
        pat->name = first_seg;
        pat->name_len = first_len;
        pat->expr = new_ident(p, pat->loc, first_seg, first_len);
        advance(p);
        // At most two dots are read. For `geo.Shape.Circle` the first step gives name `geo` and
        // variant `Shape`; the second joins these to the name `geo.Shape` and makes `Circle` the
        // variant. A third dot is left for the caller, which expects "," or "=>".
        for (int step = 0; step < 2 && p->tok.kind == TOK_DOT && !p->stopped; step++) {
            advance(p);
            if (p->tok.kind != TOK_IDENT) {
                error(p, "expected variant name in match pattern");
                return;
            }
            pat->expr = field_of(p, pat->expr, tok_name(p), p->tok.len);
            if (step == 1)
                pat->name = join_dotted(p, first_seg, first_len, pat->variant, pat->variant_len,
                                        &pat->name_len);
            pat->variant = tok_name(p);
            pat->variant_len = p->tok.len;
            pat->variant_loc = p->tok.loc;
            advance(p);
        }
    } else {
        // Literals come through here, among them the strings of a match on @target. The name and
        // variant stay as the zeroed entry had them.
        pat->expr = parse_expr(p, 0);
    }
    if (p->tok.kind == TOK_LBRACE && !p->stopped) {
        pat->has_bindings = 1;
        read_bindings(p, arm, first);
    }
}

static void read_match_arm(Parser *p, AstMatchArm *arm) {
    u32 cap = 4, n = 0;
    AstPattern *pats = zirk_arena_array<AstPattern>(p->arena, cap);
    if (!pats) {
        out_of_memory(p);
        return;
    }
    // The first pass always gets its slot, as n is 0 and cap is 4, so pats[0] exists when its
    // names are copied to the arm below.
    for (;;) {
        // grow_array works on void pointers and may move the entries, hence the detour through
        // items and the assignment back. A pattern pointer from before the call must not be used
        // after it.
        void *items = pats;
        if (!grow_array(p, &items, n, &cap, sizeof(AstPattern), alignof(AstPattern))) break;
        pats = static_cast<AstPattern *>(items);
        // Only pattern 0 passes true, which is why the arm holds the bindings of its first pattern
        // alone.
        read_pattern(p, &pats[n], arm, n == 0);
        n++;
        if (p->stopped || p->tok.kind != TOK_COMMA) break;
        advance(p);
    }
    arm->patterns = pats;
    arm->pattern_count = n;
    // The first pattern's names are repeated on the arm itself, for readers that look at one name
    // per arm.
    arm->name = pats[0].name;
    arm->name_len = pats[0].name_len;
    arm->variant = pats[0].variant;
    arm->variant_len = pats[0].variant_len;
    if (p->stopped) return;
    expect(p, TOK_FAT_ARROW, "expected '=>' after match pattern");
    arm->body = parse_block(p);
}

NOINLINE static void match_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_MATCH;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after 'match'");
    s->subject = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
    // The capacity must equal the number of entries asked for in the next line, because grow_array
    // trusts it when it decides whether a slot is free.
    u32 cap = 16, n = 0;
    AstMatchArm *arms = zirk_arena_array<AstMatchArm>(p->arena, cap);
    if (!arms) {
        out_of_memory(p);
        return;
    }
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        void *items = arms;
        if (!grow_array(p, &items, n, &cap, sizeof(AstMatchArm), alignof(AstMatchArm))) break;
        arms = static_cast<AstMatchArm *>(items);
        // The arm's address stays good while it is read: this array grows only at the top of the
        // loop, and a match nested in the arm's body has an array of its own.
        read_match_arm(p, &arms[n++]);
    }
    s->arms = arms;
    s->arm_count = n;
    expect(p, TOK_RBRACE, "expected '}'");
    // Comes last because the check needs the complete list of arms. It is skipped for a stopped
    // parse, where arms not yet read would be listed as missing targets.
    if (!p->stopped && is_target_string(s->subject)) check_target_match(p, s);
}

// Tells whether a token can be a type's name in an arm: an identifier or one of the type words,
// which must lie together from TOK_I8 to TOK_COLOR. Composite types such as `*T` or `[]T` begin
// with other tokens and are refused.
static bool is_comptime_type_word(u32 kind) {
    return kind == TOK_IDENT || (kind >= TOK_I8 && kind <= TOK_COLOR);
}

// `comptime match (T) { A, B => { } _ => { } }`, current token `match`.
NOINLINE static void comptime_match_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_COMPTIME_MATCH;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after 'comptime match'");
    s->subject = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
    ScopeMark mark = scope_mark(p);
    // One scope serves the whole match. The arms differ only in the branch number set further
    // down, so the first arm is branch 0, the second branch 1 and so on.
    i32 scope = ctx_open(p, AST_SCOPE_COMPTIME_MATCH, s);
    // The arms grow in the arena: each arm's block nests further readers.
    u32 cap = 8, n = 0;
    AstComptimeArm *arms = zirk_arena_array<AstComptimeArm>(p->arena, cap);
    if (!arms) {
        out_of_memory(p);
        return;
    }
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n == AST_MAX_COMPTIME_ARMS) {
            error(p, "comptime match: too many arms");
            break;
        }
        void *items = arms;
        if (!grow_array(p, &items, n, &cap, sizeof(AstComptimeArm), alignof(AstComptimeArm))) break;
        arms = static_cast<AstComptimeArm *>(items);
        AstComptimeArm *arm = &arms[n];
        const char *names[AST_MAX_COMPTIME_ARM_TYPES];
        u32 lens[AST_MAX_COMPTIME_ARM_TYPES];
        u32 count = 0;
        // The `_` arm is stored with a type count of 0. The other form reports an error if it
        // finds no name, so a count of 0 in a parse without errors means the wildcard.
        if (tok_is_word(p, "_")) {
            advance(p);
        } else {
            for (;;) {
                if (!is_comptime_type_word(p->tok.kind)) {
                    error(p, "expected type name in comptime match arm");
                    break;
                }
                // The type is kept as the text of its token and not as a type node, so `u32` and a
                // declared name are stored alike. Name i and length i belong to the same token.
                names[count] = tok_name(p);
                lens[count] = p->tok.len;
                count++;
                advance(p);
                if (p->tok.kind != TOK_COMMA) break;
                advance(p);
                if (count == AST_MAX_COMPTIME_ARM_TYPES) break;  // a 17th is not read
            }
        }
        if (p->stopped) break;
        arm->type_names = exact_copy(p, names, count);
        arm->type_name_lens = exact_copy(p, lens, count);
        arm->type_count = count;
        // Counted only after the stop test above, so an arm whose names could not be read is left
        // out of arm_count.
        n++;
        expect(p, TOK_FAT_ARROW, "expected '=>' in comptime match arm");
        // n has gone up already, so n - 1 is this arm's own index. The restore after the body puts
        // the names of the next arm back in the enclosing branch.
        scope_enter(p, scope, (i32)(n - 1));
        arm->body = parse_block(p);
        scope_restore(p, mark);
    }
    scope_restore(p, mark);
    expect(p, TOK_RBRACE, "expected '}'");
    s->comptime_arms = n ? arms : nullptr;
    s->arm_count = n;
}

// ---------------------------------------------------------------------------
// Simple statements
// ---------------------------------------------------------------------------

// The name, type and initializer of `let` and `var` after the keyword, and
// the ";". Inside a template the name may be spliced.
static void binding_rest(Parser *p, AstStmt *s) {
    // A splice in the name is looked for only in a template. Elsewhere a "$" goes to
    // expect_decl_name, which reports that a name was expected.
    if (p->in_template &&
        (p->tok.kind == TOK_DOLLAR || (p->tok.kind == TOK_IDENT && peek_token(p).kind == TOK_DOLLAR))) {
        s->var_name = parse_emit_name_from(p, "", 0, &s->var_name_len);
    } else {
        s->var_name = tok_name(p);
        s->var_name_len = p->tok.len;
        expect_decl_name(p, "variable");
    }
    if (p->stopped) return;
    parse_decl_tail(p, &s->type, &s->init);
}

// Used for `var` and for `shared` alike: the first token is skipped without a test, so the caller
// must have checked it. shared_stmt and the @uninitialized form add their flags after the call.
void parse_var_rest(Parser *p, AstStmt *s) {
    s->kind = STMT_VAR;
    advance(p);  // `var` (or `shared`)
    binding_rest(p, s);
}

// Both parts are optional, and an absent one leaves the caller's variable as it was, so callers
// pass fields that start out null. Whether a declaration may lack both parts isn't decided here.
void parse_decl_tail(Parser *p, AstTypeRef **type, AstExpr **value) {
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        *type = parse_type(p);
    }
    if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        *value = parse_expr(p, 0);
    }
    expect(p, TOK_SEMI, "expected ';'");
}

NOINLINE static void const_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_CONST;
    advance(p);
    s->var_name = tok_name(p);
    s->var_name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected constant name");
    if (p->stopped) return;
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        s->type = parse_type(p);
        if (p->stopped) return;
    }
    // Apart from the order of type and value this differs from parse_decl_tail in one rule: the
    // value must be there, and the error names that rule instead of a missing ";".
    if (p->tok.kind != TOK_ASSIGN) {
        error(p, "const requires an initializer");
        return;
    }
    advance(p);
    s->init = parse_expr(p, 0);
    expect(p, TOK_SEMI, "expected ';'");
}

NOINLINE static void return_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_RETURN;
    advance(p);
    if (p->tok.kind == TOK_SEMI) {
        // A test's bare `return;` passes the test.
        if (p->in_test_body) {
            // The function that holds a test's body so returns an integer expression, and later
            // code sees the same shape as for `return` with a value. Outside a test a bare
            // `return;` gets no expression.
            AstExpr *zero = new_expr(p, EXPR_INT, s->loc);
            s->expr = zero;
        }
    } else {
        s->expr = parse_expr(p, 0);
    }
    expect(p, TOK_SEMI, "expected ';'");
}

NOINLINE static void yield_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_YIELD;
    advance(p);
    if (p->tok.kind == TOK_AT) {
        advance(p);
        if (!tok_is_word(p, "label")) {
            error(p, "expected '@label(name)' after 'yield'");
            return;
        }
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after '@label'");
        if (p->stopped) return;
        s->label = tok_name(p);
        s->label_len = p->tok.len;
        expect(p, TOK_IDENT, "expected the resume point's name");
        expect(p, TOK_RPAREN, "expected ')'");
    } else if (p->tok.kind == TOK_FROM) {
        advance(p);
        s->from = parse_expr(p, 0);
    } else if (p->tok.kind != TOK_SEMI) {
        // Saved first because the expression is read before the message is made. Reading it brings
        // the parser to the ";", so the one report doesn't draw a second about leftover tokens;
        // the expression itself is dropped.
        SrcLoc at = p->tok.loc;
        parse_expr(p, 0);
        if (!p->stopped)
            soft_error(p, at, "'yield x' is reserved for iterators: a coroutine passes values through fields");
    }
    expect(p, TOK_SEMI, "expected ';' after yield");
}

// `fire name(args);`: a thread event inside a thread's fn, else a
// component's event through its generated `__fire_<name>` function.
NOINLINE static void fire_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_EXPR;
    SrcLoc at = s->loc;
    advance(p);
    // One slot more than the limit: in a thread's fn the event's name goes in as argument 0, and
    // up to 16 written arguments follow it.
    AstExpr *args[FIRE_MAX_ARGS + 1];
    u32 n = 0;
    AstExpr *callee;
    if (p->thread_fn_depth > 0) {
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected event name");
            return;
        }
        // In a thread `fire done(x);` becomes the call `__tfire(done, x)`. Elsewhere the name is
        // part of the callee, and the same text becomes `__fire_done(x)`.
        args[n++] = new_ident(p, p->tok.loc, tok_name(p), p->tok.len);
        advance(p);
        mark_threads_used(p, at);
        callee = new_ident(p, at, "__tfire", 7);
    } else {
        if (p->tok.kind != TOK_IDENT && p->tok.kind != TOK_DOLLAR) {
            error(p, "expected event name");
            return;
        }
        SrcLoc name_loc = p->tok.loc;
        u32 len = 0;
        // The prefix is 7 bytes long and goes before the name, so a spliced name gets it as well
        // and the final text is put together in one place.
        const char *name = parse_emit_name_from(p, "__fire_", 7, &len);
        callee = new_ident(p, name_loc, name, len);
    }
    expect(p, TOK_LPAREN, "expected '('");
    // 1 in a thread and 0 elsewhere. The comma rule and the limit count from here, so the event's
    // name neither calls for a comma after it nor uses up one of the 16 places.
    u32 first = n;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > first) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (n - first == FIRE_MAX_ARGS) break;  // leaves the ")" missing
        args[n++] = parse_expr(p, 0);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
    AstExpr *call = new_expr(p, EXPR_CALL, at);
    if (!call) return;
    call->callee = callee;
    call->args = exact_copy(p, args, n);
    call->arg_count = n;
    s->expr = call;
}

// `shared name: T;` of a #shader region: GPU shared memory, never initialised.
NOINLINE static void shared_stmt(Parser *p, AstStmt *s) {
    parse_var_rest(p, s);
    // Both flags are set after the declaration has been read, and both stay set when the message
    // below is given, so the statement keeps its kind in the tree.
    s->no_init = 1;
    s->shared = 1;
    if (!s->type || s->init)
        soft_error(p, s->loc, "shared memory has its type written and no initializer: `shared tile: "
                              "[256]f32;` (it starts unset: write it, then gpu.barrier())");
}

// Relies on the token order: the compound operators must lie together from TOK_PLUS_EQ to
// TOK_SHR_EQ, and a new one has to be placed between them.
static bool is_assign_op(u32 kind) {
    return kind == TOK_ASSIGN || (kind >= TOK_PLUS_EQ && kind <= TOK_SHR_EQ);
}

// An expression statement or an assignment. With `value_ok` an expression
// right before "}" needs no ";": it is the value of its block.
NOINLINE static void expr_stmt(Parser *p, AstStmt *s, bool value_ok, bool *value_end) {
    AstExpr *e = parse_expr(p, 0);
    if (p->stopped) {
        s->expr = e;
        return;
    }
    // The target is read as an ordinary expression first, since only the token after it shows that
    // this is an assignment. No check is made here that it can be assigned to, save for the two
    // builtins below.
    if (is_assign_op(p->tok.kind)) {
        s->kind = STMT_ASSIGN;
        s->target = e;
        s->op = p->tok.kind;
        advance(p);
        s->value = parse_expr(p, 0);
        // Reported after the value has been read, so the statement is consumed up to its ";" and
        // the parse goes on from there. The location is that of the target.
        if (e && e->kind == EXPR_STRING && e->source == AST_STRING_TARGET)
            soft_error(p, e->loc, "@target can't be assigned: it is the build's target");
        else if (e && e->kind == EXPR_STRING && e->source == AST_STRING_PROGRAM)
            soft_error(p, e->loc, "@program can't be assigned: it is the program's name");
        expect(p, TOK_SEMI, "expected ';'");
        return;
    }
    s->kind = STMT_EXPR;
    s->expr = e;
    // The "}" is left unread for parse_block. An assignment has returned by now, so it needs its
    // ";" even as the last statement of a value block.
    if (value_ok && p->tok.kind == TOK_RBRACE) {
        *value_end = true;
        return;
    }
    expect(p, TOK_SEMI, "expected ';'");
}

// ---------------------------------------------------------------------------
// "@" statements
// ---------------------------------------------------------------------------

// `@emit ...`: the template gets tables of its own, and the enclosing ones
// come back afterwards (an @emit may stand in the body of an emitted fn).
NOINLINE static AstStmt *emit_stmt(Parser *p, AstStmt *s) {
    SrcLoc at = s->loc;
    advance(p);  // "@"
    advance(p);  // `emit`
    // The enclosing tables are held in locals, so templates can nest to whatever depth the parser
    // allows. A table field added to the parser has to be saved, cleared and restored here as
    // well.
    AstSplice *splices = p->splices;
    u32 splice_count = p->splice_count, splice_cap = p->splice_cap;
    AstTemplateScope *scopes = p->scopes;
    u32 scope_count = p->scope_count, scope_cap = p->scope_cap;
    ScopeMark mark = scope_mark(p);
    bool in_template = p->in_template;
    // The pointers are dropped along with the counts and capacities. Keeping the old arrays with a
    // count of 0 would let the inner template write over the entries of the outer one.
    p->splices = nullptr;
    p->splice_count = p->splice_cap = 0;
    p->scopes = nullptr;
    p->scope_count = p->scope_cap = 0;
    p->scope_index = -1;
    p->arm_index = 0;
    p->in_template = true;
    AstStmt *r = parse_emit_stmt(p, s, at);
    if (!r) r = s;
    // The tables are handed to the node before the outer ones come back, as the parser's fields
    // are the only hold on them. The result may be another kind of statement, which has no
    // emit_info to write to.
    if (r->kind == STMT_EMIT) {
        r->splices = p->splices;
        r->emit_info->splice_count = p->splice_count;
        r->scopes = p->scopes;
        r->emit_info->scope_count = p->scope_count;
    }
    p->splices = splices;
    p->splice_count = splice_count;
    p->splice_cap = splice_cap;
    p->scopes = scopes;
    p->scope_count = scope_count;
    p->scope_cap = scope_cap;
    scope_restore(p, mark);
    p->in_template = in_template;
    return r;
}

// Current token "@". The word after it decides: @emit, the test statements,
// @uninitialized and @zirk are statements; anything else is an expression
// statement (a builtin call), read with the "@" still current.
NOINLINE static AstStmt *at_stmt(Parser *p, AstStmt *s, bool value_ok, bool *value_end) {
    // Held by value, so its text and length can still be passed to parse_test_stmt after both
    // tokens have been skipped.
    Token word = peek_token(p);
    // `emit` is a keyword with a token kind of its own, so it is tested before the identifiers.
    // The other words are plain identifiers and are compared by their text.
    if (word.kind == TOK_EMIT) return emit_stmt(p, s);
    if (word.kind != TOK_IDENT) {
        expr_stmt(p, s, value_ok, value_end);
        return s;
    }
    static const char *const test_words[] = {"fail", "skip", "assert", "assert_err", "assert_trap"};
    for (const char *w : test_words) {
        if (word_is(word.text, word.len, w)) {
            advance(p);
            advance(p);
            AstStmt *r = parse_test_stmt(p, s, word.text, word.len);
            return r ? r : s;
        }
    }
    if (word_is(word.text, word.len, "uninitialized")) {
        advance(p);
        advance(p);
        if (p->tok.kind != TOK_VAR) {
            error(p, "@uninitialized marks a var: `@uninitialized var buf: [N]T;`");
            return s;
        }
        // Entered with `var` as the current token, which parse_var_rest skips, so the declaration
        // is read just as one without the mark.
        parse_var_rest(p, s);
        s->no_init = 1;
        if (s->init)
            soft_error(p, s->loc, "an @uninitialized var has no initializer: drop @uninitialized, or the `= ...`");
        return s;
    }
    if (word_is(word.text, word.len, "zirk")) {
        advance(p);  // "@"
        bool block = peek_token(p).kind == TOK_LBRACE;
        advance(p);  // `zirk`
        if (!block) {
            error(p, "expected '{' after '@zirk': a compile-time block is `@zirk { ... }`");
            return s;
        }
        s->kind = STMT_COMPTIME_BLOCK;
        p->zirk_stmt_blocks++;
        AstStmt *b = parse_block(p);
        // The statements are moved up into s and the block node is dropped, so a compile-time
        // block has its list directly under it.
        s->stmts = b ? b->stmts : nullptr;
        return s;
    }
    expr_stmt(p, s, value_ok, value_end);
    return s;
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

static AstStmt *stmt_body(Parser *p, bool value_ok, bool *value_end) {
    if (p->tok.kind == TOK_LBRACE) return parse_block(p);
    // Made as an expression statement and turned into another kind by the reader that takes over,
    // so on an early error the node still has a valid kind and the location of its first token.
    AstStmt *s = new_stmt(p, STMT_EXPR, p->tok.loc);
    if (!s) return nullptr;
    switch (p->tok.kind) {
    case TOK_CONST:
        const_stmt(p, s);
        return s;
    case TOK_LET:
        s->kind = STMT_LET;
        advance(p);
        binding_rest(p, s);
        return s;
    case TOK_VAR:
        parse_var_rest(p, s);
        return s;
    case TOK_IF:
        if_stmt(p, s, false);
        return s;
    case TOK_WHILE:
        while_stmt(p, s);
        return s;
    case TOK_FOR:
        for_stmt(p, s, false);
        return s;
    case TOK_MATCH:
        match_stmt(p, s);
        return s;
    case TOK_COMPTIME:
        advance(p);
        if (p->tok.kind == TOK_MATCH) comptime_match_stmt(p, s);
        else if (p->tok.kind == TOK_FOR) for_stmt(p, s, true);
        else if (p->tok.kind == TOK_IF) if_stmt(p, s, true);
        else error(p, "expected 'for', 'if', or 'match' after 'comptime'");
        return s;
    case TOK_RETURN:
        return_stmt(p, s);
        return s;
    case TOK_BREAK:
    case TOK_CONTINUE:
        s->kind = p->tok.kind == TOK_BREAK ? STMT_BREAK : STMT_CONTINUE;
        advance(p);
        expect(p, TOK_SEMI, "expected ';'");
        return s;
    case TOK_DEFER:
    case TOK_ERRDEFER:
        s->kind = p->tok.kind == TOK_DEFER ? STMT_DEFER : STMT_ERRDEFER;
        advance(p);
        // Goes through parse_stmt, so a block may follow `defer` as well. parse_stmt has cleared
        // block_value_ok by then, so a deferred expression always needs its ";".
        s->stmt = parse_stmt(p);  // brings its own ";"
        return s;
    case TOK_YIELD:
        yield_stmt(p, s);
        return s;
    case TOK_FIRE:
        fire_stmt(p, s);
        return s;
    case TOK_AT:
        return at_stmt(p, s, value_ok, value_end);
    case TOK_IDENT:
        // `shared` is no keyword. It opens a declaration only in a shader and only before another
        // identifier, so `shared = 1;` or `shared.x` still reads as an expression on a variable of
        // that name.
        if (p->shader_mode && tok_is_word(p, "shared") && peek_token(p).kind == TOK_IDENT) {
            shared_stmt(p, s);
            return s;
        }
        break;
    default:
        break;
    }
    expr_stmt(p, s, value_ok, value_end);
    return s;
}

// The caller sets block_value_ok before the call and reads block_value_seen after it. The first is
// a permission used up by one statement, the second tells whether that statement really ended as a
// value.
AstStmt *parse_stmt(Parser *p) {
    // Only the statement that ends a value block may leave out its ";";
    // statements nested inside it do not inherit that.
    bool value_ok = p->block_value_ok;
    p->block_value_ok = false;
    bool value_end = false;
    AstStmt *s;
    if (!nest_enter(p)) {
        // Too deep a nesting still gives a node, so parse_block can link it and go on to its own
        // end test. There is no nest_leave here because the level was never entered.
        s = new_stmt(p, STMT_EXPR, p->tok.loc);
    } else {
        s = stmt_body(p, value_ok, &value_end);
        nest_leave(p);
    }
    // Written last on purpose: statements nested in this one have passed here too and left their
    // own answer, which this one replaces.
    p->block_value_seen = value_end;
    return s;
}

}  // namespace zp
