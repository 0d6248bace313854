// Components, view trees, threads and compile-time constants: the readers of
// the declarations that give a program its user-interface and concurrency
// shape, and the small helpers the module parser uses (shader stage words,
// calls into the thread library, the declared-type test, literal types).
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace zp {

// Readers that recursion passes through keep their frames small; the bulky
// working buffers live in helpers that are not folded into them.
#define ZP_NOINLINE __attribute__((noinline))

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// Makes room for one more element of a growable arena array (first capacity
// `first`, then doubling); false when the arena cannot supply it.
template <typename T>
static bool room_for(Parser *p, T **items, u32 count, u32 *cap, u32 first) {
    if (count < *cap) return true;
    u32 grown = *cap ? *cap * 2 : first;
    void *q = zirk_arena_realloc(p->arena, *items, (u64)*cap * sizeof(T), (u64)grown * sizeof(T),
                                 alignof(T));
    if (!q) return false;
    *items = static_cast<T *>(q);
    *cap = grown;
    return true;
}

// The next entry of a body's working array, zeroed; null after reporting
// `too_many` when `max` are there already, or when the arena fails.
template <typename T>
static T *next_entry(Parser *p, T **items, u32 *count, u32 *cap, u32 first, u32 max,
                     const char *too_many) {
    if (*count == max) {
        error(p, too_many);
        return nullptr;
    }
    if (!room_for(p, items, *count, cap, first)) {
        error(p, "out of memory");
        return nullptr;
    }
    T *e = &(*items)[(*count)++];
    memset(static_cast<void *>(e), 0, sizeof *e);
    return e;
}

// The working array copied into one of exactly `count` elements (null for
// none). Should the arena fail, the working array itself serves.
template <typename T>
static T *copy_or_keep(Parser *p, T *items, u32 count) {
    if (count == 0) return nullptr;
    T *out = zirk_arena_array<T>(p->arena, count);
    if (!out) return items;
    memcpy(static_cast<void *>(out), items, count * sizeof(T));
    return out;
}

// Reports that do not stop the parse and are not silenced by an earlier
// report (the component-variable and duplicate-method checks).
static void report_anyway(Parser *p, SrcLoc loc, const char *message) {
    p->failed = true;
    if (!p->diag) return;
    Diagnostic d = {DIAG_ERROR, loc, message, nullptr};
    p->diag(&d, p->diag_user);
}

// Steps over one token unless it is the end of input.
static void skip_token(Parser *p) {
    if (p->tok.kind != TOK_EOF) advance(p);
}

// ---------------------------------------------------------------------------
// Literal types, stage words, thread-library calls, declared types
// ---------------------------------------------------------------------------

AstTypeRef *comp_var_literal_type(Parser *p, AstExpr *init) {
    if (!init) return nullptr;
    SrcLoc loc = init->loc;
    switch (init->kind) {
    case EXPR_INT: return new_prim(p, loc, TOK_I64);
    case EXPR_FLOAT: return new_prim(p, loc, TOK_F64);
    case EXPR_COLOR: return new_prim(p, loc, TOK_COLOR);
    case EXPR_BOOL: return new_prim(p, loc, TOK_BOOL);
    case EXPR_STRING:
    case EXPR_INTERP: {
        if (!p->t0_profile) return new_prim(p, loc, TOK_STRING);
        // In t0 the word `string` means []const u8; the inferred type says
        // what the written word would.
        AstTypeRef *u8t = new_prim(p, loc, TOK_U8);
        AstTypeRef *t = new_node<AstTypeRef>(p);
        if (!u8t || !t) return nullptr;
        t->kind = TREF_SLICE;
        t->loc = loc;
        t->is_string_word = 1;
        t->is_const = 1;
        t->elem = u8t;
        return t;
    }
    case EXPR_STRUCT_LIT: {
        // A variant literal `Shape.Circle { ... }` names its variant in a first
        // entry without value: its type is not the written name.
        if (init->field_count > 0 && init->fields && !init->fields[0].value) return nullptr;
        if (!init->name || init->name_len == 0) return nullptr;
        AstTypeRef *t = new_node<AstTypeRef>(p);
        if (!t) return nullptr;
        t->kind = TREF_NAMED;
        t->loc = loc;
        t->name = init->name;
        t->name_len = init->name_len;
        return t;
    }
    default: return nullptr;
    }
}

u32 shader_stage_word(Parser *p) {
    if (p->tok.kind != TOK_IDENT) return AST_STAGE_NONE;
    static const struct {
        const char *word;
        u32 stage;
        bool after_fn;     // followed by `fn`
        bool after_paren;  // followed by "("
    } k_stages[] = {
        {"vertex", AST_STAGE_VERTEX, true, false},
        {"pixel", AST_STAGE_PIXEL, true, false},
        {"compute", AST_STAGE_COMPUTE, true, true},
        {"task", AST_STAGE_TASK, false, true},
        {"mesh", AST_STAGE_MESH, false, true},
    };
    for (const auto &s : k_stages) {
        if (!tok_is_word(p, s.word)) continue;
        u32 next = peek_token(p).kind;
        if ((s.after_fn && next == TOK_FN) || (s.after_paren && next == TOK_LPAREN)) return s.stage;
        return AST_STAGE_NONE;
    }
    return AST_STAGE_NONE;
}

AstExpr *threads_call(Parser *p, SrcLoc loc, const char *name, AstExpr **args, u32 count) {
    mark_threads_used(p, loc);
    AstExpr *alias = new_node<AstExpr>(p);
    AstExpr *field = new_node<AstExpr>(p);
    AstExpr *call = new_node<AstExpr>(p);
    u32 name_len = (u32)strlen(name);
    // Copies: the caller's name and argument array need not outlive the tree.
    char *name_copy = zirk_arena_strndup(p->arena, name, name_len);
    AstExpr **arg_copy = count ? zirk_arena_array<AstExpr *>(p->arena, count) : nullptr;
    if (!alias || !field || !call || !name_copy || (count && !arg_copy)) {
        if (alias && field && call) out_of_memory(p);
        return call;
    }
    alias->kind = EXPR_IDENT;
    alias->loc = loc;
    alias->name = "__threads";
    alias->name_len = 9;
    field->kind = EXPR_FIELD;
    field->loc = loc;
    field->base = alias;
    field->name = name_copy;
    field->name_len = name_len;
    call->kind = EXPR_CALL;
    call->loc = loc;
    call->callee = field;
    if (count) {
        memcpy(arg_copy, args, count * sizeof *arg_copy);
        call->args = arg_copy;
        call->arg_count = count;
    }
    return call;
}

bool module_declares_type(const AstModule *m, const char *name, u32 len) {
    if (!m) return false;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (zirk_same_bytes(s->name, s->name_len, name, len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (zirk_same_bytes(e->name, e->name_len, name, len)) return true;
    for (const AstTagged *t = m->tagged; t; t = t->next)
        if (zirk_same_bytes(t->name, t->name_len, name, len)) return true;
    for (const AstUnion *u = m->unions; u; u = u->next)
        if (zirk_same_bytes(u->name, u->name_len, name, len)) return true;
    for (const AstTypeAlias *a = m->aliases; a; a = a->next)
        if (zirk_same_bytes(a->name, a->name_len, name, len)) return true;
    for (const AstComponent *c = m->components; c; c = c->next)
        if (zirk_same_bytes(c->name, c->name_len, name, len)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// View trees
// ---------------------------------------------------------------------------

static const char k_view_name_too_long[] =
    "component name in view tree is too long (max 127 characters)";

static AstViewNode *new_view_node(Parser *p, u32 kind) {
    AstViewNode *n = new_node<AstViewNode>(p);
    if (n) {
        n->kind = kind;
        n->loc = p->tok.loc;
    }
    return n;
}

// A component name at an identifier: `.` identifier steps joined with "."
// (`ui.Button`). The joined name must fit the 127 characters a view name
// holds; a longer one is refused rather than cut.
static void read_dotted_view_name(Parser *p, AstViewNode *node) {
    char buf[AST_MAX_VIEW_NAME + 1];
    u32 len = 0;
    SrcLoc at = p->tok.loc;
    for (;;) {
        u32 step = p->tok.len + (len ? 1 : 0);
        if (step > AST_MAX_VIEW_NAME - len) {
            fail_at(p, at, k_view_name_too_long);
            return;
        }
        if (len) buf[len++] = '.';
        memcpy(buf + len, p->tok.text, p->tok.len);
        len += p->tok.len;
        advance(p);
        if (p->tok.kind != TOK_DOT || peek_token(p).kind != TOK_IDENT) break;
        advance(p);  // "."
    }
    char *copy = zirk_arena_strndup(p->arena, buf, len);
    if (!copy) {
        out_of_memory(p);
        return;
    }
    node->name = copy;
    node->name_len = len;
}

// Nodes up to a "}" (not consumed), linked through `next` into *first.
static void read_view_nodes(Parser *p, AstViewNode **first) {
    AstViewNode **link = first;
    while (*link) link = &(*link)->next;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstViewNode *n = parse_view_node(p);
        if (!n) break;
        *link = n;
        link = &n->next;
    }
}

// `{ NODES }` into *first.
static void read_braced_view_nodes(Parser *p, AstViewNode **first) {
    expect(p, TOK_LBRACE, "expected '{'");
    read_view_nodes(p, first);
    expect(p, TOK_RBRACE, "expected '}'");
}

// `if (COND) { NODES }` with its `else if` / `else` chain. The chain is read
// in a loop: a long `else if` ladder costs no nesting.
static AstViewNode *read_view_if(Parser *p) {
    AstViewNode *first = nullptr;
    AstViewNode **link = &first;
    for (;;) {
        AstViewNode *n = new_view_node(p, VIEW_IF);
        if (!n) return first;
        *link = n;
        advance(p);  // if
        expect(p, TOK_LPAREN, "expected '('");
        n->cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        read_braced_view_nodes(p, &n->then_nodes);
        if (p->stopped || p->tok.kind != TOK_ELSE) return first;
        advance(p);  // else
        if (p->tok.kind != TOK_IF) {
            read_braced_view_nodes(p, &n->else_nodes);
            return first;
        }
        link = &n->else_nodes;
    }
}

// `for (X in EXPR) { NODES }`
static AstViewNode *read_view_for(Parser *p) {
    AstViewNode *n = new_view_node(p, VIEW_FOR);
    if (!n) return nullptr;
    advance(p);  // for
    expect(p, TOK_LPAREN, "expected '('");
    n->var_name = tok_name(p);
    n->var_name_len = p->tok.len;
    n->var_loc = p->tok.loc;
    expect(p, TOK_IDENT, "expected loop variable");
    expect(p, TOK_IN, "expected 'in'");
    n->iter = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    read_braced_view_nodes(p, &n->body);
    return n;
}

// An instance after its name: its body in braces. At the top of a node list
// a ";" instead makes a VIEW_NAME node, and the missing "{" has its own text.
static void read_instance_rest(Parser *p, AstViewNode *n, bool in_list) {
    if (in_list && p->tok.kind == TOK_SEMI) {
        n->kind = VIEW_NAME;
        advance(p);
        return;
    }
    n->kind = VIEW_INSTANCE;
    expect(p, TOK_LBRACE, in_list ? "expected '{' after component name" : "expected '{'");
    parse_instance_body(p, n);
    expect(p, TOK_RBRACE, "expected '}'");
}

static AstViewNode *view_node_body(Parser *p) {
    if (p->tok.kind == TOK_FOR) return read_view_for(p);
    if (p->tok.kind == TOK_IF) return read_view_if(p);
    bool spliced = p->splice_names && (p->tok.kind == TOK_DOLLAR ||
                                       (p->tok.kind == TOK_IDENT && peek_token(p).kind == TOK_DOLLAR));
    if (!spliced && p->tok.kind != TOK_IDENT) {
        error(p, "expected component or control flow in view tree");
        return nullptr;
    }
    AstViewNode *n = new_view_node(p, VIEW_INSTANCE);
    if (!n) return nullptr;
    if (spliced) n->name = parse_emit_name_from(p, "", 0, &n->name_len);
    else read_dotted_view_name(p, n);
    if (p->stopped) return n;
    read_instance_rest(p, n, true);
    return n;
}

AstViewNode *parse_view_node(Parser *p) {
    if (!nest_enter(p)) return nullptr;
    AstViewNode *n = view_node_body(p);
    nest_leave(p);
    return n;
}

// A child instance inside an instance body, at its name (an identifier
// followed by "{" or "."); nested instances recurse through here.
static AstViewNode *read_child_instance(Parser *p) {
    if (!nest_enter(p)) return nullptr;
    AstViewNode *n = new_view_node(p, VIEW_INSTANCE);
    if (n) {
        read_dotted_view_name(p, n);
        if (!p->stopped) read_instance_rest(p, n, false);
    }
    nest_leave(p);
    return n;
}

// `slot NAME { NODES };` at `slot`; false when the arena failed.
static void read_slot_fill(Parser *p, AstSlotFill *fill) {
    advance(p);  // slot
    fill->name = tok_name(p);
    fill->name_len = p->tok.len;
    fill->loc = p->tok.loc;
    expect(p, TOK_IDENT, "expected slot name");
    expect(p, TOK_LBRACE, "expected '{' after slot name");
    read_view_nodes(p, &fill->nodes);
    expect(p, TOK_RBRACE, "expected '}'");
    expect(p, TOK_SEMI, "expected ';'");
}

void parse_instance_body(Parser *p, AstViewNode *node) {
    AstViewProp *props = nullptr;
    u32 prop_count = 0, prop_cap = 0;
    AstSlotFill *fills = nullptr;
    u32 fill_count = 0, fill_cap = 0;
    AstViewNode **child_link = &node->children;
    while (*child_link) child_link = &(*child_link)->next;

    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        AstViewNode *child = nullptr;
        if (p->tok.kind == TOK_IF || p->tok.kind == TOK_FOR) {
            child = parse_view_node(p);
        } else if (p->tok.kind == TOK_IDENT) {
            Token next = peek_token(p);
            if (tok_is_word(p, "slot") && next.kind == TOK_IDENT) {
                AstSlotFill fill;
                memset(&fill, 0, sizeof fill);
                read_slot_fill(p, &fill);
                if (p->stopped) break;
                if (fill_count == AST_MAX_SLOT_FILLS) {
                    error(p, "too many slot fills (max 16)");
                    break;
                }
                if (!room_for(p, &fills, fill_count, &fill_cap, 4)) {
                    error(p, "out of memory");
                    break;
                }
                fills[fill_count++] = fill;
                continue;
            }
            if (next.kind == TOK_COLON) {
                if (prop_count == AST_MAX_VIEW_PROPS) {
                    error(p, "too many view props (max 64)");
                    break;
                }
                if (!room_for(p, &props, prop_count, &prop_cap, 8)) {
                    error(p, "out of memory");
                    break;
                }
                AstViewProp *vp = &props[prop_count++];
                memset(vp, 0, sizeof *vp);
                vp->name = tok_name(p);
                vp->name_len = p->tok.len;
                vp->loc = p->tok.loc;
                advance(p);  // name
                advance(p);  // ":"
                vp->value = parse_expr(p, 0);
                expect(p, TOK_SEMI, "expected ';'");
                continue;
            }
            if (next.kind == TOK_SEMI) {
                child = new_view_node(p, VIEW_NAME);
                if (!child) break;
                child->name = tok_name(p);
                child->name_len = p->tok.len;
                advance(p);  // name
                advance(p);  // ";"
            } else if (next.kind == TOK_LBRACE || next.kind == TOK_DOT) {
                child = read_child_instance(p);
            } else {
                error(p, "unexpected token in view tree");
                break;
            }
        } else {
            error(p, "unexpected token in component body");
            skip_token(p);
            break;
        }
        if (!child) break;
        *child_link = child;
        child_link = &child->next;
    }
    node->props = copy_or_keep(p, props, prop_count);
    node->prop_count = prop_count;
    node->slot_fills = copy_or_keep(p, fills, fill_count);
    node->slot_fill_count = fill_count;
}

// ---------------------------------------------------------------------------
// Component bodies
// ---------------------------------------------------------------------------

// Working arrays of one component body.
struct CompArrays {
    AstProp *props;
    u32 prop_cap;
    AstCompVar *vars;
    u32 var_cap;
    AstCompState *states;
    u32 state_cap;
    AstEvent *events;
    u32 event_cap;
    AstSlot *slots;
    u32 slot_cap;
    AstDispatch *dispatches;
    u32 dispatch_cap;
    AstAttrUse *serial;  // @serial.NAME(...) uses waiting for their var
    u32 serial_count;
};

// `prop NAME : T [= DEFAULT] ;` at `prop`; false ends the body.
static bool read_prop(Parser *p, AstComponent *c, CompArrays *w) {
    AstProp *pr = next_entry(p, &w->props, &c->prop_count, &w->prop_cap, 16, AST_MAX_PROPS,
                             "too many props (max 64): group some into a struct prop");
    if (!pr) return false;
    advance(p);  // prop
    pr->loc = p->tok.loc;
    take_decl_name(p, &pr->name, &pr->name_len, "prop");
    expect(p, TOK_COLON, "expected ':'");
    read_type_default(p, &pr->type, &pr->default_);
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// `var NAME : T [= INIT] ;` or `var NAME = LITERAL ;` at `var`, taking the
// @serial uses written before it; false ends the body.
static bool read_comp_var(Parser *p, AstComponent *c, CompArrays *w) {
    AstCompVar *v = next_entry(p, &w->vars, &c->var_count, &w->var_cap, 16, UINT32_MAX, nullptr);
    if (!v) return false;
    v->attrs = w->serial;
    v->attr_count = w->serial_count;
    w->serial = nullptr;
    w->serial_count = 0;
    advance(p);  // var
    v->loc = p->tok.loc;
    take_decl_name(p, &v->name, &v->name_len, "var");
    if (p->tok.kind == TOK_ASSIGN) {
        SrcLoc eq = p->tok.loc;
        advance(p);
        v->init = parse_expr(p, 0);
        v->type = comp_var_literal_type(p, v->init);
        if (!v->type && !p->stopped)
            report_anyway(p, eq,
                          "a component var needs a type unless its initializer is a literal: "
                          "`var name: T = ...;`");
    } else {
        // `var r: T or E [= INIT];`: a member may hold a value or an error,
        // as a result does; the `or` after the type names the error type.
        expect(p, TOK_COLON, "expected ':'");
        v->type = parse_type(p);
        if (p->tok.kind == TOK_OR && !p->stopped) v->type = return_or(p, v->type);
        if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
            advance(p);
            v->init = parse_expr(p, 0);
        }
    }
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// `state NAME : bool [= INIT] ;` at `state`; false ends the body.
static bool read_state(Parser *p, AstComponent *c, CompArrays *w) {
    AstCompState *s = next_entry(p, &w->states, &c->state_count, &w->state_cap, 16, AST_MAX_STATES,
                                 "too many state fields (max 16)");
    if (!s) return false;
    advance(p);  // state
    s->loc = p->tok.loc;
    take_decl_name(p, &s->name, &s->name_len, "state");
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        if (p->tok.kind == TOK_BOOL) advance(p);
        else error(p, "state fields must be bool");
    } else {
        expect(p, TOK_COLON, "expected ':'");
        if (p->tok.kind != TOK_EOF) error(p, "state fields must be bool");
    }
    if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        s->init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// Steps to the ")" that closes the list being read (not consumed), over
// any parentheses nested in it.
static void skip_to_close_paren(Parser *p) {
    u32 depth = 0;
    while (p->tok.kind != TOK_EOF) {
        if (p->tok.kind == TOK_RPAREN) {
            if (depth == 0) return;
            depth--;
        } else if (p->tok.kind == TOK_LPAREN) {
            depth++;
        }
        advance(p);
    }
}

// `event NAME ( P : T , ... ) ;` at `event`; false ends the body.
ZP_NOINLINE static bool read_comp_event(Parser *p, AstComponent *c, CompArrays *w) {
    AstEvent *ev = next_entry(p, &w->events, &c->event_count, &w->event_cap, 16, AST_MAX_EVENTS,
                              "too many events (max 16)");
    if (!ev) return false;
    advance(p);  // event
    ev->loc = p->tok.loc;
    take_decl_name(p, &ev->name, &ev->name_len, "event");
    expect(p, TOK_LPAREN, "expected '('");
    AstAttrParam params[AST_MAX_EVENT_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped || p->tok.kind == TOK_RPAREN) break;  // a trailing "," is allowed
        }
        if (n == AST_MAX_EVENT_PARAMS) {
            // Soft: the event keeps its first eight parameters and the body goes on.
            soft_error(p, p->tok.loc, "an event takes at most 8 parameters: pass a struct for more");
            skip_to_close_paren(p);
            break;
        }
        AstAttrParam *ap = &params[n++];
        memset(ap, 0, sizeof *ap);
        take_decl_name(p, &ap->name, &ap->name_len, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        ap->type = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
    if (n) {
        ev->params = exact_copy(p, params, n);
        if (!ev->params) return false;
        ev->param_count = n;
    }
    return true;
}

// `slot NAME ;` at `slot`; false ends the body.
static bool read_slot(Parser *p, AstComponent *c, CompArrays *w) {
    AstSlot *s = next_entry(p, &w->slots, &c->slot_count, &w->slot_cap, 16, AST_MAX_SLOTS,
                            "too many slots (max 16)");
    if (!s) return false;
    advance(p);  // slot
    s->loc = p->tok.loc;
    take_decl_name(p, &s->name, &s->name_len, "slot");
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// `@dispatch [( required )] fn NAME ( P : T [= D] , ... ) [-> R] ;` at the
// "@"; false ends the body.
ZP_NOINLINE static bool read_dispatch(Parser *p, AstComponent *c, CompArrays *w) {
    AstDispatch *d = next_entry(p, &w->dispatches, &c->dispatch_count, &w->dispatch_cap, 16,
                                AST_MAX_DISPATCHES, "too many @dispatch declarations (max 32)");
    if (!d) return false;
    d->loc = p->tok.loc;
    advance(p);  // @
    advance(p);  // dispatch
    if (p->tok.kind == TOK_LPAREN) {
        advance(p);
        if (tok_is_word(p, "required")) {
            d->required = 1;
            advance(p);
        } else {
            error(p, "expected 'required' in @dispatch(...)");
        }
        expect(p, TOK_RPAREN, "expected ')'");
    }
    expect(p, TOK_FN, "expected 'fn' after @dispatch");
    d->name = tok_name(p);
    d->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected dispatch method name");
    expect(p, TOK_LPAREN, "expected '('");
    AstParam params[AST_MAX_DISPATCH_PARAMS];
    u32 n = 0;
    // At most 16 are read: after a 16th the ")" must come.
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped &&
           n < AST_MAX_DISPATCH_PARAMS) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        AstParam *pa = &params[n++];
        memset(pa, 0, sizeof *pa);
        pa->name = tok_name(p);
        pa->name_len = p->tok.len;
        expect_decl_name(p, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        read_type_default(p, &pa->type, &pa->default_);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    if (n) {
        d->params = exact_copy(p, params, n);
        if (!d->params) return false;
        d->param_count = n;
    }
    if (p->tok.kind == TOK_ARROW && !p->stopped) {
        advance(p);
        d->result = parse_type(p);
    }
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// The "@" begins `@serial.` written together (the namespace of the
// attributes a component var may carry).
static bool at_serial(const Parser *p) {
    const ZirkScanner *s = p->scanner;
    const char *after = p->tok.text + 1;
    const char *end = s->text + s->length;
    return after >= s->text && after <= end && (u64)(end - after) >= 7 && memcmp(after, "serial.", 7) == 0;
}

// A member starting with "@"; false ends the body.
static bool read_at_member(Parser *p, AstComponent *c, CompArrays *w, AstStmt ***block_link) {
    if (at_serial(p)) {
        w->serial_count = parse_attr_uses(p, &w->serial);
        if (p->stopped) return false;
        if (p->tok.kind != TOK_VAR) {
            error(p, "an @serial attribute in a component goes before a var");
            return false;
        }
        return read_comp_var(p, c, w);
    }
    Token next = peek_token(p);
    if (word_is(next, "zirk")) {
        advance(p);  // @
        advance(p);  // zirk
        AstStmt *block = parse_block(p);
        if (block) {
            **block_link = block;
            *block_link = &block->next;
            c->comptime_block_count++;
        }
        return true;
    }
    if (word_is(next, "dispatch")) return read_dispatch(p, c, w);
    error(p, "unexpected attribute in component body");
    return false;
}

// Name hash of the duplicate-method check (FNV-1a).
static u32 name_hash(const char *s, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) {
        h ^= (u8)s[i];
        h *= 16777619u;
    }
    return h;
}

// Each method whose name a later method repeats: the first such later
// method is reported. A hash table keeps a component of many methods linear.
static void report_duplicate_methods(Parser *p, const AstComponent *c) {
    u32 n = 0;
    for (const AstFn *f = c->methods; f; f = f->next) n++;
    if (n < 2) return;
    u32 cap = 4;
    while (cap < n * 2) cap *= 2;
    AstFn **fns = zirk_arena_array<AstFn *>(p->arena, n);
    u32 *later = zirk_arena_array<u32>(p->arena, n);
    u32 *slots = zirk_arena_array<u32>(p->arena, cap);  // method index + 1; 0 empty
    if (!fns || !later || !slots) {
        out_of_memory(p);
        return;
    }
    u32 i = 0;
    for (AstFn *f = c->methods; f; f = f->next) fns[i++] = f;
    // Walking backwards, a name's slot holds the nearest later method.
    for (i = n; i-- > 0;) {
        const AstFn *f = fns[i];
        u32 at = name_hash(f->name, f->name_len) & (cap - 1);
        later[i] = UINT32_MAX;
        while (slots[at]) {
            const AstFn *g = fns[slots[at] - 1];
            if (zirk_same_bytes(g->name, g->name_len, f->name, f->name_len)) {
                later[i] = slots[at] - 1;
                break;
            }
            at = (at + 1) & (cap - 1);
        }
        slots[at] = i + 1;
    }
    for (i = 0; i < n; i++) {
        if (later[i] == UINT32_MAX) continue;
        const AstFn *dup = fns[later[i]];
        char msg[256];
        snprintf(msg, sizeof msg, "duplicate method '%.*s' in component '%.*s'", (int)dup->name_len,
                 dup->name ? dup->name : "", (int)c->name_len, c->name ? c->name : "");
        report_anyway(p, dup->loc, msg);
    }
}

AstComponent *parse_component_body_in(Parser *p, bool is_pub, SrcLoc loc) {
    AstComponent *c = new_node<AstComponent>(p);
    if (!c) return nullptr;
    c->loc = loc;
    c->is_pub = is_pub;
    take_decl_name(p, &c->name, &c->name_len, "component");
    expect(p, TOK_LBRACE, "expected '{'");

    CompArrays w;
    memset(&w, 0, sizeof w);
    AstFn **method_link = &c->methods;
    AstStmt **block_link = &c->comptime_blocks;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        bool go_on = true;
        switch (p->tok.kind) {
        case TOK_PROP: go_on = read_prop(p, c, &w); break;
        case TOK_VAR: go_on = read_comp_var(p, c, &w); break;
        case TOK_STATE: go_on = read_state(p, c, &w); break;
        case TOK_EVENT: go_on = read_comp_event(p, c, &w); break;
        case TOK_AT: go_on = read_at_member(p, c, &w, &block_link); break;
        case TOK_VIEW:
            advance(p);
            c->view = nullptr;  // a later view replaces an earlier one
            read_braced_view_nodes(p, &c->view);
            break;
        case TOK_FN: {
            AstFn *fn = parse_fn_decl(p, false, false);
            if (fn) {
                *method_link = fn;
                method_link = &fn->next;
            }
            break;
        }
        case TOK_IDENT: {
            Token next = peek_token(p);
            if (tok_is_word(p, "slot") && next.kind == TOK_IDENT) {
                go_on = read_slot(p, c, &w);
                break;
            }
            if (tok_is_word(p, "co") && next.kind == TOK_FN) {
                advance(p);  // co
                AstFn *fn = parse_fn_decl(p, false, false);
                if (fn) {
                    fn->is_coroutine = 1;
                    *method_link = fn;
                    method_link = &fn->next;
                }
                break;
            }
            error(p, "unexpected token in component body");
            skip_token(p);
            break;
        }
        default:
            error(p, "unexpected token in component body");
            skip_token(p);
            break;
        }
        if (!go_on) break;
    }
    expect(p, TOK_RBRACE, "expected '}'");

    c->props = copy_or_keep(p, w.props, c->prop_count);
    c->vars = copy_or_keep(p, w.vars, c->var_count);
    c->states = copy_or_keep(p, w.states, c->state_count);
    c->events = copy_or_keep(p, w.events, c->event_count);
    c->slots = copy_or_keep(p, w.slots, c->slot_count);
    c->dispatches = copy_or_keep(p, w.dispatches, c->dispatch_count);
    if (!p->stopped) report_duplicate_methods(p, c);
    return c;
}

// Appends the entries of one pointer list to another.
static void append_ptrs(Parser *p, PtrArray *to, const PtrArray *from) {
    for (u32 i = 0; i < from->count; i++) push_ptr(p, to, from->items[i]);
}

AstComponent *parse_component_of_module(Parser *p, bool is_pub) {
    // A parser of its own, so that a syntax error inside the component stops
    // only the component's parse.
    Parser cp;
    parser_init(&cp, p->arena, p->scanner, p->diag, p->diag_user);  // reads the name
    cp.tr_keys_tail = p->tr_keys_tail;
    cp.t0_profile = p->t0_profile;
    cp.component_depth = 1;
    // One diagnostic per parse: what the module reported silences the
    // component, and the other way round (below).
    cp.reported = p->reported;
    cp.last_bad_text = p->last_bad_text;
    // The nesting guard measures from where the module's parse began.
    cp.nest_depth = p->nest_depth;
    if (p->stack_base) {
        cp.stack_base = p->stack_base;
        stack_floor_set(&cp);
    }

    AstComponent *c = parse_component_body_in(&cp, is_pub, cp.tok.loc);

    // The module's parser, still at `component`, reads this token next.
    zirk_scanner_unget(p->scanner, &cp.tok);

    p->tr_keys_tail = cp.tr_keys_tail;
    if (cp.needs_conv_import) p->needs_conv_import = true;
    if (cp.needs_extern_check) p->needs_extern_check = true;
    append_ptrs(p, &p->thread_type_refs, &cp.thread_type_refs);
    append_ptrs(p, &p->cancel_calls, &cp.cancel_calls);
    append_ptrs(p, &p->task_handle_lits, &cp.task_handle_lits);
    if (cp.threads_used) {
        if (!p->threads_used) p->threads_loc = cp.threads_loc;
        p->threads_used = true;
    }
    if (cp.reported) p->reported = true;
    p->last_bad_text = cp.last_bad_text;
    if (cp.failed) {
        p->failed = true;
        return nullptr;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Working arrays of one thread body.
struct ThreadArrays {
    AstThreadLocal *state;
    u32 state_cap;
    AstThreadEvent *events;
    u32 event_cap;
};

// `let`/`var` `NAME : T [= INIT] ;` or `NAME = LITERAL ;`; false ends the body.
static bool read_thread_state(Parser *p, AstThread *t, ThreadArrays *w) {
    AstThreadLocal *s = next_entry(p, &w->state, &t->state_count, &w->state_cap, 8,
                                   AST_MAX_THREAD_STATE, "too many thread state declarations (max 32)");
    if (!s) return false;
    s->is_mutable = p->tok.kind == TOK_VAR;
    advance(p);  // let / var
    s->loc = p->tok.loc;
    s->name = tok_name(p);
    s->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected name");
    SrcLoc at = p->tok.loc;
    if (p->tok.kind == TOK_COLON) {
        advance(p);
        read_type_default(p, &s->type, &s->init);
    } else if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        s->init = parse_expr(p, 0);
        s->type = comp_var_literal_type(p, s->init);
    }
    if (!s->type && !p->stopped) {
        fail_at(p, at,
                "thread state needs a type unless its initializer is a literal: `var name: T = ...;`");
        return false;
    }
    expect(p, TOK_SEMI, "expected ';'");
    return true;
}

// `event NAME ( P : T , ... ) ;` at `event`; false ends the body.
ZP_NOINLINE static bool read_thread_event(Parser *p, AstThread *t, ThreadArrays *w) {
    AstThreadEvent *ev = next_entry(p, &w->events, &t->event_count, &w->event_cap, 16,
                                    AST_MAX_THREAD_EVENTS, "too many events (max 16)");
    if (!ev) return false;
    ev->loc = p->tok.loc;
    advance(p);  // event
    ev->name = tok_name(p);
    ev->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected event name");
    expect(p, TOK_LPAREN, "expected '('");
    AstParam params[AST_MAX_THREAD_EVENT_PARAMS];
    u32 n = 0;
    while (p->tok.kind != TOK_RPAREN && p->tok.kind != TOK_EOF && !p->stopped) {
        if (n > 0) {
            expect(p, TOK_COMMA, "expected ','");
            if (p->stopped) break;
        }
        if (n == AST_MAX_THREAD_EVENT_PARAMS) {
            error(p, "an event takes at most 16 parameters");
            break;
        }
        AstParam *pa = &params[n++];
        memset(pa, 0, sizeof *pa);
        pa->name = tok_name(p);
        pa->name_len = p->tok.len;
        expect_decl_name(p, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        pa->type = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
    if (n) {
        ev->params = exact_copy(p, params, n);
        if (!ev->params) return false;
        ev->param_count = n;
    }
    return true;
}

// A pool waiting for the next nested thread.
struct PendingPool {
    bool set;
    SrcLoc at;  // the "@"
    u32 min, max;
};

// `@pool ( MIN [, MAX] )` at the "@"; false ends the body.
static bool read_thread_pool(Parser *p, PendingPool *pool) {
    SrcLoc at = p->tok.loc;
    if (pool->set) {
        error(p, "duplicate @pool");
        return false;
    }
    advance(p);  // @
    SrcLoc word = p->tok.loc;
    advance(p);  // pool
    expect(p, TOK_LPAREN, "expected '(' after @pool");
    if (p->stopped) return false;
    i64 v[2] = {0, 0};
    u32 n = 0;
    for (;;) {
        if (p->tok.kind != TOK_INT_LIT) {
            error(p, "@pool takes one or two integer literals");
            return false;
        }
        v[n++] = parse_int_literal(p, p->tok.text, p->tok.len);
        advance(p);
        if (p->stopped) return false;
        if (n == 2 || p->tok.kind != TOK_COMMA) break;
        advance(p);  // ","
    }
    expect(p, TOK_RPAREN, "expected ')'");
    if (p->stopped) return false;
    i64 lo = v[0], hi = n == 2 ? v[1] : v[0];
    if (lo < 1 || lo > hi || hi > 1024) {
        fail_at(p, word, "@pool needs 1 <= min <= max (max at most 1024)");
        return false;
    }
    pool->set = true;
    pool->at = at;
    pool->min = (u32)lo;
    pool->max = (u32)hi;
    return true;
}

static AstThread *thread_body(Parser *p, bool is_pub, u32 pool_min, u32 pool_max);

// A nested thread at `thread`, taking the pending pool; false ends the body.
static bool read_nested_thread(Parser *p, PendingPool *pool, AstThread ***link) {
    advance(p);  // thread
    u32 lo = pool->set ? pool->min : 1, hi = pool->set ? pool->max : 1;
    pool->set = false;
    if (!nest_enter(p)) return false;
    AstThread *t = thread_body(p, false, lo, hi);
    nest_leave(p);
    if (!t) return false;
    **link = t;
    *link = &t->next;
    return true;
}

static AstThread *thread_body(Parser *p, bool is_pub, u32 pool_min, u32 pool_max) {
    AstThread *t = new_node<AstThread>(p);
    if (!t) return nullptr;
    t->is_pub = is_pub;
    t->pool_min = pool_min;
    t->pool_max = pool_max;
    t->loc = p->tok.loc;
    t->name = tok_name(p);
    t->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected thread name");
    expect(p, TOK_LBRACE, "expected '{'");

    ThreadArrays w;
    memset(&w, 0, sizeof w);
    PendingPool pool;
    memset(&pool, 0, sizeof pool);
    AstFn **fn_link = &t->fns;
    AstThread **nested_link = &t->nested;
    AstStmt **block_link = &t->comptime_blocks;
    while (p->tok.kind != TOK_RBRACE && p->tok.kind != TOK_EOF && !p->stopped) {
        bool go_on = true;
        switch (p->tok.kind) {
        case TOK_FN: {
            p->thread_fn_depth++;
            AstFn *fn = parse_fn_decl(p, false, false);
            p->thread_fn_depth--;
            if (!fn) {
                go_on = false;
                break;
            }
            if (fn->receiver)
                soft_error(p, fn->loc, "a thread's fn has no receiver: its state is the thread's `var`s");
            *fn_link = fn;
            fn_link = &fn->next;
            break;
        }
        case TOK_LET:
        case TOK_VAR: go_on = read_thread_state(p, t, &w); break;
        case TOK_EVENT: go_on = read_thread_event(p, t, &w); break;
        case TOK_THREAD: go_on = read_nested_thread(p, &pool, &nested_link); break;
        case TOK_AT: {
            Token next = peek_token(p);
            if (word_is(next, "zirk")) {
                advance(p);  // @
                advance(p);  // zirk
                AstStmt *block = parse_block(p);
                if (block) {
                    *block_link = block;
                    block_link = &block->next;
                }
            } else if (word_is(next, "pool")) {
                go_on = read_thread_pool(p, &pool);
            } else {
                error(p, "only @pool and @zirk { } go inside a thread body");
                go_on = false;
            }
            break;
        }
        default:
            error(p, "unexpected token in thread body");
            skip_token(p);
            go_on = false;
            break;
        }
        if (!go_on) break;
    }
    expect(p, TOK_RBRACE, "expected '}'");
    if (pool.set) fail_at(p, pool.at, "@pool without a following nested thread");

    t->state = copy_or_keep(p, w.state, t->state_count);
    t->events = copy_or_keep(p, w.events, t->event_count);
    return t;
}

AstThread *parse_thread_body(Parser *p, bool is_pub, u32 pool_min, u32 pool_max) {
    return thread_body(p, is_pub, pool_min, pool_max);
}

// ---------------------------------------------------------------------------
// Compile-time constants
// ---------------------------------------------------------------------------

// The initializer function of `@zirk const NAME = { ... };`: "__ct_init_"
// and the constant's name, returning the constant's type, run at compile
// time; the constant's value becomes a call of it.
static AstFn *block_initializer(Parser *p, AstConst *c, SrcLoc at, AstStmt *block) {
    static const char k_prefix[] = "__ct_init_";
    u32 prefix_len = (u32)(sizeof k_prefix - 1);
    u32 len = prefix_len + c->name_len;
    char *name = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)len + 1, 1));
    AstFn *fn = new_node<AstFn>(p);
    AstExpr *callee = new_node<AstExpr>(p);
    AstExpr *call = new_node<AstExpr>(p);
    if (!name || !fn || !callee || !call) {
        if (!name) out_of_memory(p);
        return nullptr;
    }
    memcpy(name, k_prefix, prefix_len);
    if (c->name_len) memcpy(name + prefix_len, c->name, c->name_len);
    name[len] = 0;
    fn->loc = at;
    fn->name = name;
    fn->name_len = len;
    fn->result = c->type;
    fn->body = block;
    fn->is_comptime = 1;
    callee->kind = EXPR_IDENT;
    callee->loc = at;
    callee->name = name;
    callee->name_len = len;
    call->kind = EXPR_CALL;
    call->loc = at;
    call->callee = callee;
    c->value = call;
    return fn;
}

AstConst *parse_zirk_const(Parser *p, SrcLoc at, bool is_pub, AstFn **out_fn) {
    if (out_fn) *out_fn = nullptr;
    AstConst *c = new_node<AstConst>(p);
    if (!c) return nullptr;
    c->is_pub = is_pub;
    c->is_comptime = 1;
    c->loc = p->tok.loc;  // a declaration stands at its keyword
    advance(p);  // const
    c->name = tok_name(p);
    c->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected constant name");
    if (p->tok.kind == TOK_COLON && !p->stopped) {
        advance(p);
        c->type = parse_type(p);
    }
    if (p->tok.kind == TOK_ASSIGN && !p->stopped) {
        advance(p);
        if (p->tok.kind == TOK_LBRACE) {
            AstStmt *block = parse_block(p);
            AstFn *fn = block_initializer(p, c, at, block);
            if (out_fn) *out_fn = fn;
        } else {
            c->value = parse_expr(p, 0);
        }
    }
    expect(p, TOK_SEMI, "expected ';'");
    return c;
}

}  // namespace zp
