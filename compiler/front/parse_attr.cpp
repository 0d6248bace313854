// Declarations that describe data: attribute declarations, type aliases,
// tagged unions, unions and field lists, the attribute uses written before
// fields, variants and declarations, and the parameter attributes @public and
// @keeps. Also three builders of the expression reader: struct-literal
// entries, the call a pipe `|>` makes, and joined names.
#include <cstring>

#include "parser.h"

namespace zp {

// Reads data declarations and attribute uses by recursive descent: each reader starts at the
// current token, takes what belongs to it and leaves the next token for its caller. Lists are
// gathered in a local buffer and copied to the arena once their length is known. A syntax error
// shows in p->stopped, which the reading loops test, and a declaration reader may then still
// return a partly filled node, so a non-null result does not mean success. The last three
// functions build pieces of expressions with the same parser state and arena.
enum : u32 {
    MAX_TAGGED_VARIANTS = 128,  // variants of one tagged union
    LOCAL_VARIANTS = 16,        // variants read before the list goes to the arena
};

// ---------------------------------------------------------------------------
// Attribute uses
// ---------------------------------------------------------------------------

void parse_attr_use(Parser *p, AstAttrUse *out) {
    // The caller's buffer is not initialised, so clearing it here makes an early return leave a
    // use with no namespace and no arguments.
    memset(out, 0, sizeof *out);
    advance(p);  // @
    out->loc = p->tok.loc;
    if (p->tok.kind != TOK_IDENT) {
        error(p, "expected attribute name");
        return;
    }
    out->name = tok_name(p);
    out->name_len = p->tok.len;
    advance(p);
    if (p->tok.kind == TOK_DOT) {
        advance(p);
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected attribute name after '.'");
            return;
        }
        // Only the dot shows that the first word was a namespace, so it is moved over: `@a.b` ends
        // with ns "a" and name "b", while `@a` keeps "a" as its name.
        out->ns = out->name;
        out->ns_len = out->name_len;
        out->name = tok_name(p);
        out->name_len = p->tok.len;
        advance(p);
    }
    if (p->tok.kind != TOK_LPAREN) return;
    advance(p);
    AstExpr *args[AST_MAX_ATTR_ARGS];
    u32 n = 0;
    // A 17th argument is not read: the ")" the loop then expects is missing.
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped &&
           n < AST_MAX_ATTR_ARGS) {
        // The comma is read in front of each argument but the first, so a trailing comma as in
        // `@a(x,)` hands the ")" to parse_expr instead of ending the list.
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        args[n++] = parse_expr(p, 0);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    // `@a()` leaves the same result as `@a`: null args and a count of 0.
    if (n == 0 || p->stopped) return;
    out->args = exact_copy(p, args, n);
    if (!out->args) return;
    // The count is set only once the copy exists, so a failed copy leaves null args with a count
    // of 0.
    out->arg_count = n;
}

// Returns the number of uses and puts their arena copy in *out; with no "@" or a failed copy the
// result is 0 and *out is null. After a syntax error the uses read so far are still returned, the
// last perhaps incomplete, so a caller has to test p->stopped as parse_tagged_decl does.
u32 parse_attr_uses(Parser *p, AstAttrUse **out) {
    *out = nullptr;
    if (p->tok.kind != TOK_AT) return 0;
    AstAttrUse buf[AST_MAX_PENDING_ATTRS];
    u32 n = 0;
    while (p->tok.kind == TOK_AT && !p->stopped) {
        if (n == AST_MAX_PENDING_ATTRS) {
            // Stopping here rather than at the 16th keeps the 17th's
            // arguments from being read as whatever follows the list.
            error(p, "too many attributes: at most 16 go before one declaration, field or variant");
            break;
        }
        parse_attr_use(p, &buf[n++]);
    }
    if (n == 0) return 0;
    AstAttrUse *list = exact_copy(p, buf, n);
    if (!list) return 0;
    *out = list;
    return n;
}

// Takes a run of @public and @keeps in any order and sets their flags on param. Flags for words
// not written are left as the caller had them. The word is peeked at before the "@" is consumed,
// since another attribute must be left whole.
void parse_param_attrs(Parser *p, AstParam *param) {
    while (p->tok.kind == TOK_AT && !p->stopped) {
        Token word = peek_token(p);
        bool is_public = word.kind == TOK_IDENT && word_is(word.text, word.len, "public");
        bool is_keeps = word.kind == TOK_IDENT && word_is(word.text, word.len, "keeps");
        if (!is_public && !is_keeps) return;  // the "@" stays for the caller
        advance(p);  // @
        advance(p);  // the word
        if (is_public) {
            param->is_public = 1;
            continue;
        }
        // A bare `@keeps` ends with this 1 and sets no condition.
        param->keeps = 1;
        if (p->tok.kind != TOK_LPAREN) continue;
        advance(p);
        AstExpr *cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')' after @keeps's condition");
        param->keeps_cond = cond;
        // With a condition the flag stays 1 only for a literal true. `@keeps(false)` and
        // `@keeps(n)` both give 0, and only keeps_cond tells them apart.
        param->keeps = cond && cond->kind == EXPR_BOOL && cond->bool_value;
    }
}

// ---------------------------------------------------------------------------
// Field lists
// ---------------------------------------------------------------------------

void parse_field_default(Parser *p, AstField *field) {
    field->default_ = nullptr;
    if (p->tok.kind != TOK_ASSIGN) return;
    advance(p);
    field->default_ = parse_expr(p, 0);
}

// Reads what follows a field's name: a colon and type, then an optional `= value`. On false the
// field is incomplete and the caller must not add it to its list.
bool read_field_rest(Parser *p, AstField *f) {
    if (!read_colon_type(p, &f->type) || p->stopped) return false;
    // The type has been read by now, so a colon here is a second one, as in `a: u32 : 3`. Catching
    // it gives a report about bitfields instead of one about an unexpected token.
    if (p->tok.kind == TOK_COLON) {
        error(p, "zirk has no bitfields: a field is as wide as its type. Declare the integer that holds "
                 "the bits and read and write them with shifts and masks, or generate accessors with @zirk");
        return false;
    }
    parse_field_default(p, f);
    return !p->stopped;
}

// Reads fields up to the "}" but does not consume it; the caller checks for it, so a text that
// ends early is reported there. A field that fails partway is not added.
u32 parse_struct_fields(Parser *p, AstField **out) {
    ListBuf<AstField, ZP_LOCAL_FIELDS> fields;
    list_begin(&fields);
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstField f;
        memset(&f, 0, sizeof f);
        f.loc = p->tok.loc;
        take_decl_name(p, &f.name, &f.name_len, "field");
        if (!read_field_rest(p, &f)) break;
        if (!list_push(p, &fields, f)) break;
        // The separator is optional and at most one is skipped: `a: i32 b: i32` reads as two
        // fields, while a second comma in a row is taken for the start of the next field's name.
        if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
    }
    *out = list_finish(p, &fields);
    // A null list always goes with a count of 0, so callers can store the two as a pair.
    return *out ? fields.count : 0;
}

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

// Names the compiler gives attributes of its own; a declaration may not take one.
static const char *const k_builtin_attrs[] = {
    "asm",     "link",     "host",       "zirk",        "emit",         "keeps",
    "align",   "print",    "export",     "inline",      "public",       "packed",
    "opaque",  "sizeof",   "assert",     "typeof",      "target",       "profile",
    "runtime", "library",  "alignof",    "println",     "program",      "centroid",
    "any_thread", "thread_safe", "thread_local", "constant_time", "compile_error",
};

static bool is_builtin_attr(const char *s, u32 len) {
    for (const char *w : k_builtin_attrs)
        if (word_is(s, len, w)) return true;
    return false;
}

// Starts at the attribute's name and reads through the ";". A reserved name is reported softly, so
// the parameters and the ";" are still read after it.
AstAttrDecl *parse_attr_decl(Parser *p, bool is_pub) {
    AstAttrDecl *d = new_node<AstAttrDecl>(p);
    if (!d) return nullptr;
    d->loc = p->tok.loc;
    d->is_pub = is_pub;
    bool builtin = false;
    // Where names may be spliced, the text of the current token need not be the whole name, so the
    // builtin check runs on the name and length handed back.
    if (p->splice_names && (p->tok.kind == TOK_DOLLAR || p->tok.kind == TOK_IDENT)) {
        d->name = parse_emit_name_from(p, "", 0, &d->name_len);
        builtin = is_builtin_attr(d->name, d->name_len);
    } else if ((p->tok.kind == TOK_IDENT || p->tok.kind == TOK_EMIT) &&
               is_builtin_attr(p->tok.text, p->tok.len)) {
        // `emit` is also a keyword: the builtin-name report says more than
        // the keyword one would, and only one of them is given.
        d->name = tok_name(p);
        d->name_len = p->tok.len;
        builtin = true;
        advance(p);
    } else {
        d->name = tok_name(p);
        d->name_len = p->tok.len;
        expect_decl_name(p, "attribute");
    }
    if (builtin) soft_error(p, d->loc, "cannot declare attribute with compiler builtin name");
    if (p->stopped) return d;

    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        AstAttrParam params[AST_MAX_ATTR_PARAMS];
        u32 n = 0;
        while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
            if (n > 0) {
                // With 16 parameters read, a comma announces one that has no room in the array.
                // Any other token but the ")" fails the comma check below, so params[n] is not
                // written past the end.
                if (p->tok.kind == TOK_COMMA && n == AST_MAX_ATTR_PARAMS) {
                    error(p, "attr exceeds 16 parameters");
                    break;
                }
                expect(p, TOK_COMMA, "expected ','");
                if (p->stopped) break;
            }
            AstAttrParam *a = &params[n];
            memset(a, 0, sizeof *a);
            take_decl_name(p, &a->name, &a->name_len, "parameter");
            if (!read_colon_type(p, &a->type)) break;
            // Counted only once its type is read, so a parameter that broke off is not part of the
            // list.
            n++;
        }
        expect(p, TOK_RPAREN, "expected ')'");
        if (n > 0 && !p->stopped) {
            d->params = exact_copy(p, params, n);
            if (!d->params) return d;
            d->param_count = n;
        }
    }
    expect(p, TOK_SEMI, "expected ';'");
    return d;
}

AstTypeAlias *parse_alias_decl(Parser *p, bool is_pub) {
    AstTypeAlias *a = new_node<AstTypeAlias>(p);
    if (!a) return nullptr;
    a->loc = p->tok.loc;
    a->is_pub = is_pub;
    take_decl_name(p, &a->name, &a->name_len, "type alias");
    expect(p, TOK_ASSIGN, "expected '='");
    // Without the "=" the current token is not the start of a type, so the alias is returned with
    // its name only.
    if (p->stopped) return a;
    a->type = parse_type(p);
    expect(p, TOK_SEMI, "expected ';'");
    return a;
}

AstTagged *parse_tagged_decl(Parser *p, bool is_pub) {
    AstTagged *g = new_node<AstTagged>(p);
    if (!g) return nullptr;
    g->loc = p->tok.loc;
    g->is_pub = is_pub;
    take_decl_name(p, &g->name, &g->name_len, "tagged union");
    expect(p, TOK_LBRACE, "expected '{'");
    ListBuf<AstTaggedVariant, LOCAL_VARIANTS> vars;
    list_begin(&vars);
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        // Tested before the next variant's attributes are read: 128 variants followed by "}" pass,
        // and anything else after the 128th is reported.
        if (vars.count == MAX_TAGGED_VARIANTS) {
            error(p, "too many variants: a tagged union has at most 128");
            break;
        }
        AstTaggedVariant v;
        memset(&v, 0, sizeof v);
        v.attr_count = parse_attr_uses(p, &v.attrs);
        if (p->stopped) break;
        // Taken after the attributes, so the variant's position is that of its name and not of its
        // first "@".
        v.loc = p->tok.loc;
        take_decl_name(p, &v.name, &v.name_len, "variant");
        if (p->stopped) break;
        // Kept in a flag because the token has moved on by the time the separator is looked for.
        // `A {}` and `A` both end with a field count of 0.
        bool braced = p->tok.kind == TOK_LBRACE;
        if (braced) {
            advance(p);
            v.field_count = parse_struct_fields(p, &v.fields);
            expect(p, TOK_RBRACE, "expected '}'");
            if (p->stopped) break;
        }
        if (!list_push(p, &vars, v)) break;
        // A braced variant is followed directly by the next one.
        if (!braced && (p->tok.kind == TOK_SEMI || p->tok.kind == TOK_COMMA)) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    g->variants = list_finish(p, &vars);
    // The count follows the list, so a failed copy leaves no variants rather than a count over a
    // null pointer.
    g->variant_count = g->variants ? vars.count : 0;
    return g;
}

AstUnion *parse_union_decl(Parser *p, bool is_pub) {
    AstUnion *u = new_node<AstUnion>(p);
    if (!u) return nullptr;
    u->loc = p->tok.loc;
    u->is_pub = is_pub;
    take_decl_name(p, &u->name, &u->name_len, "union");
    expect(p, TOK_LBRACE, "expected '{'");
    if (p->stopped) return u;
    // This is the field reader braced variants use, so a default value after a union field's type
    // parses here too.
    u->field_count = parse_struct_fields(p, &u->fields);
    expect(p, TOK_RBRACE, "expected '}'");
    return u;
}

// ---------------------------------------------------------------------------
// Builders for the expression reader
// ---------------------------------------------------------------------------

void parse_lit_fields(Parser *p, AstExpr *lit, AstLitField *buf, u32 count) {
    // buf must have room for 32 entries, the first count of them already filled by the caller.
    // Entries move to the arena only when a 33rd arrives.
    u32 cap = 32;
    AstLitField *entries = buf;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        if (p->tok.kind == TOK_DOTDOT) {
            // `{ a: 1, .. }` sets has_rest and adds no entry. One separator may follow the dots,
            // then only the "}".
            lit->has_rest = 1;
            advance(p);
            if (p->tok.kind == TOK_COMMA || p->tok.kind == TOK_SEMI) advance(p);
            if (p->tok.kind != TOK_RBRACE)
                error(p, "'..' must be last in a struct literal: it zeroes the fields not given before it");
            break;
        }
        AstLitField f;
        // Name, length and position are copied before the token is checked and passed, since they
        // belong to the current token.
        f.name = tok_name(p);
        f.name_len = p->tok.len;
        f.value = nullptr;
        f.loc = p->tok.loc;
        expect(p, TOK_IDENT, "expected field name");
        if (p->stopped) break;
        expect(p, TOK_COLON, "expected ':'");
        if (p->stopped) break;
        f.value = parse_expr(p, 0);
        if (p->stopped) break;
        // At 32 entries the next one moves the list to an arena array of 64, then 128 and so on.
        // The halved limit keeps the doubled capacity within 32 bits.
        if (count == cap) {
            AstLitField *grown = cap <= UINT32_MAX / 2
                                     ? zirk_arena_array<AstLitField>(p->arena, (u64)cap * 2)
                                     : nullptr;
            if (!grown) {
                out_of_memory(p);
                break;
            }
            memcpy(grown, entries, count * sizeof *grown);
            entries = grown;
            cap *= 2;
        }
        entries[count++] = f;
        // Unlike in a field list, the separator is required between entries: in `{ a: 1 b: 2 }`
        // the list ends at `b` and the check for "}" fails there.
        if (p->tok.kind != TOK_COMMA && p->tok.kind != TOK_SEMI) break;
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    // Emptied first, so `{}` and a failed copy both leave null fields with both counts 0.
    lit->fields = nullptr;
    lit->field_count = lit->written_count = 0;
    if (count == 0) return;
    AstLitField *copy = exact_copy(p, entries, count);
    if (!copy) return;
    lit->fields = copy;
    lit->field_count = lit->written_count = count;
}

// Turns `x |> f` into f(x) and `x |> f(a, b)` into f(x, a, b). A missing side, or a right side
// that is not a name, a field or a call, gives null with nothing reported here. After a reported
// error the returned call may lack its arguments.
AstExpr *pipe_call(Parser *p, AstExpr *lhs, AstExpr *rhs) {
    if (!lhs || !rhs) return nullptr;
    if (rhs->kind != EXPR_IDENT && rhs->kind != EXPR_FIELD && rhs->kind != EXPR_CALL) return nullptr;
    AstExpr *call = new_node<AstExpr>(p);
    if (!call) return nullptr;
    call->kind = EXPR_CALL;
    call->loc = lhs->loc;
    bool is_call = rhs->kind == EXPR_CALL;
    u32 rest = is_call ? rhs->arg_count : 0;
    call->callee = is_call ? rhs->callee : rhs;
    // A right side with 63 arguments still passes, as the piped value makes it 64.
    if (rest >= AST_MAX_CALL_ARGS) {
        // The piped value is one more argument than a call may take.
        fail_at(p, rhs->loc, "too many arguments (max 64): the piped value is the first of them");
        return call;
    }
    // The arguments go into a new array one longer, leaving rhs and its own array unchanged.
    call->args = zirk_arena_array<AstExpr *>(p->arena, rest + 1);
    if (!call->args) {
        out_of_memory(p);
        return call;
    }
    call->args[0] = lhs;
    if (rest) memcpy(call->args + 1, rhs->args, rest * sizeof *call->args);
    call->arg_count = rest + 1;
    // Names run parallel to args and so shift by one as well: `x |> f(b: 1)` has the arguments x
    // and 1 with "b" in slot 1. Slot 0 is not written, so the array has to arrive zeroed.
    if (is_call && rhs->arg_names) {
        call->arg_names = zirk_arena_array<AstArgName>(p->arena, rest + 1);
        if (!call->arg_names) {
            out_of_memory(p);
            return call;
        }
        // The piped value goes unnamed in front of the call's own names.
        memcpy(static_cast<void *>(call->arg_names + 1), rhs->arg_names, rest * sizeof *call->arg_names);
    }
    // `h |> cancel()` and `h |> cancel` are cancel(h): the call built here is
    // the one the threads library is pointed at, in place of the `cancel()`
    // it replaces.
    AstExpr *callee = call->callee;
    if (callee && callee->kind == EXPR_IDENT && word_is(callee->name, callee->name_len, "cancel")) {
        PtrArray *calls = &p->cancel_calls;
        // Only the newest entry is compared: if it is the `cancel()` being replaced, it is
        // overwritten so that one use is not listed twice. A bare `cancel` was no call until now
        // and is added.
        if (is_call && calls->count && calls->items[calls->count - 1] == rhs)
            calls->items[calls->count - 1] = call;
        else
            push_ptr(p, calls, call);
    }
    return call;
}

// Joins a, b and suffix into one zero-terminated name in the arena; *out_len leaves out the
// terminator, so "ab", "c" and "_x" give 5 in 6 bytes. When that fails, a is returned and *out_len
// is not written, so the length must not be relied on then.
const char *name_with_suffix(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len,
                             const char *suffix, u32 *out_len) {
    u64 s_len = strlen(suffix);
    // Added in 64 bits so that long parts cannot wrap round to a small size; the limit below keeps
    // the length within 32 bits.
    u64 total = (u64)a_len + b_len + s_len;
    char *out = total < UINT32_MAX ? static_cast<char *>(zirk_arena_alloc(p->arena, total + 1, 1))
                                   : nullptr;
    if (!out) {
        out_of_memory(p);
        return a;
    }
    // An empty part may come with a null pointer, which memcpy does not accept even for zero
    // bytes.
    if (a_len) memcpy(out, a, a_len);
    if (b_len) memcpy(out + a_len, b, b_len);
    if (s_len) memcpy(out + a_len + b_len, suffix, s_len);
    out[total] = 0;
    *out_len = (u32)total;
    return out;
}

}  // namespace zp
