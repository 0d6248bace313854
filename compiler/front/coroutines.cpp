// The coroutine rewrite (see coroutines.h).
//
// The work runs in three steps over the module: collect and vet every `co fn`,
// walk every body renaming `F.start(...)` calls and expanding `yield from`,
// then write the frames as Zirk text, parse it and splice the declarations in.
// Writing text rather than building nodes keeps the generated code exactly
// what a user could have written, checked by the same parser and checker.
//
// Statements and expressions go through the front end's walker (walk.h),
// which keeps its own stack: chains the parser does not limit (a + b + c ...,
// else-if chains) and nodes built past its limit never recurse. Only type
// references recurse, bounded by the parser's nesting guard.
#include "coroutines.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "name_index.h"
#include "parse.h"
#include "walk.h"

namespace {

// One accepted coroutine and the names made for it (arena strings).
struct CoRecord {
    AstFn *fn;
    AstComponent *comp;  // the component whose method it is; null at module level
    const char *name;    // as written
    u32 name_len;
    const char *frame;   // frame struct: F, or C__M
    u32 frame_len;
    const char *start;   // start function: F__start, or __co_start_M
    u32 start_len;
    const char *co_name; // the coroutine's new name: F__co, or M__co
    u32 co_name_len;
};

struct CoCtx {
    ZirkArena *arena;
    AstModule *module;
    DiagFn diag;
    void *user;
    bool failed;         // set by every reported error and every failed allocation
    CoRecord *recs;
    u32 count;
    u32 yf_counter;      // names the `yield from` temporaries __yf0, __yf1, ...
    AstComponent *comp;  // the component being walked, or null
    NameIndex by_name;   // the records by name, the first of each
    u32 *same_name;      // per record: the next one of its name, or UINT32_MAX
    AstComponent *tail_comp;  // the component whose methods end at tail_at
    AstFn **tail_at;
};

// A growable heap text. A piece that cannot be stored sets the sticky
// out-of-memory flag and is dropped, so the writers need not test each append.
struct CoText {
    char *data;
    u64 len;
    u64 cap;
    bool oom;
};

enum : u32 {
    CO_NAME_MAX = 511,  // longest generated name
    CO_MSG_MAX = 511,   // longest message
    CO_SHOWN = 48,      // bytes of a user's name shown in a message
};

bool text_is(const char *s, u32 len, const char *word) { return zirk_same_bytes(s, len, word, (u32)strlen(word)); }

int shown(u32 len) { return (int)(len < CO_SHOWN ? len : CO_SHOWN); }

// ---------------------------------------------------------------------------
// Texts and messages
// ---------------------------------------------------------------------------

void text_free(CoText *t) {
    free(t->data);
    t->data = nullptr;
    t->len = t->cap = 0;
}

// Appends one formatted piece. The piece is measured first, so a long name or
// type is written whole; the text starts at 4096 bytes and doubles.
__attribute__((format(printf, 2, 3))) void cb_printf(CoText *t, const char *fmt, ...) {
    if (t->oom) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        t->oom = true;
        return;
    }
    u64 need = t->len + (u64)n + 1;
    if (need > t->cap) {
        u64 cap = t->cap ? t->cap : 4096;
        while (cap < need) {
            if (cap > UINT64_MAX / 2) {
                t->oom = true;
                return;
            }
            cap *= 2;
        }
        char *grown = static_cast<char *>(realloc(t->data, (size_t)cap));
        if (!grown) {
            t->oom = true;
            return;
        }
        t->data = grown;
        t->cap = cap;
    }
    va_start(ap, fmt);
    vsnprintf(t->data + t->len, (size_t)(t->cap - t->len), fmt, ap);
    va_end(ap);
    t->len += (u64)n;
}

__attribute__((format(printf, 3, 4))) void co_error(CoCtx *c, SrcLoc loc, const char *fmt, ...) {
    char msg[CO_MSG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    c->failed = true;
    zirk_diag_emit(c->diag, c->user, DIAG_ERROR, loc, msg, nullptr);
}

// A generated name in the arena. A name past 511 characters is reported at
// `loc`; a failed allocation only sets the failed flag. Null in both cases.
__attribute__((format(printf, 4, 5))) const char *co_strf(CoCtx *c, SrcLoc loc, u32 *out_len,
                                                           const char *fmt, ...) {
    char buf[CO_NAME_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        c->failed = true;
        return nullptr;
    }
    if ((u32)n > CO_NAME_MAX) {
        co_error(c, loc,
                 "a name made for a coroutine ('%.*s...') is longer than 511 characters: give the "
                 "coroutine a shorter name",
                 (int)CO_SHOWN, buf);
        return nullptr;
    }
    char *s = zirk_arena_strndup(c->arena, buf, (u64)n);
    if (!s) {
        c->failed = true;
        return nullptr;
    }
    *out_len = (u32)n;
    return s;
}

// ---------------------------------------------------------------------------
// Types written back as source
// ---------------------------------------------------------------------------

// Keywords of TOK_I8 .. TOK_ANY.
const char *const prim_words[] = {
    "i8",  "i16", "i32",  "i64",  "u8",     "u16",   "u32", "u64",
    "f32", "f64", "bool", "void", "string", "color", "any",
};
static_assert(ZIRK_COUNTOF(prim_words) == TOK_ANY - TOK_I8 + 1, "one keyword per primitive");

bool type_src(CoText *t, const AstTypeRef *ty);

bool type_list_src(CoText *t, AstTypeRef *const *types, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (i) cb_printf(t, ", ");
        if (!type_src(t, types ? types[i] : nullptr)) return false;
    }
    return true;
}

bool type_src(CoText *t, const AstTypeRef *ty) {
    if (!ty) {
        cb_printf(t, "void");
        return true;
    }
    switch (ty->kind) {
    case TREF_PRIMITIVE:
        if (ty->prim < TOK_I8 || ty->prim > TOK_ANY) return false;
        cb_printf(t, "%s", prim_words[ty->prim - TOK_I8]);
        return true;
    case TREF_POINTER:
        cb_printf(t, "%s%s%s", ty->is_nonnull ? "*!" : "*", ty->is_const ? "const " : "",
                  ty->is_volatile ? "volatile " : "");
        return type_src(t, ty->elem);
    case TREF_SLICE:
        cb_printf(t, ty->is_const ? "[]const " : "[]");
        return type_src(t, ty->elem);
    case TREF_ARRAY:
        if (ty->size && ty->size->kind == EXPR_INT)
            cb_printf(t, "[%lld]", (long long)ty->size->int_value);
        else if (ty->size && ty->size->kind == EXPR_IDENT && ty->size->name && ty->size->name_len)
            cb_printf(t, "[%.*s]", (int)ty->size->name_len, ty->size->name);
        else
            return false;
        return type_src(t, ty->elem);
    case TREF_OPTIONAL:
        cb_printf(t, "?");
        return type_src(t, ty->elem);
    case TREF_ERROR_UNION:
        if (!type_src(t, ty->value)) return false;
        cb_printf(t, " or ");
        return type_src(t, ty->err_type);
    case TREF_FN:
        cb_printf(t, ty->is_extern ? "extern fn(" : "fn(");
        if (!type_list_src(t, ty->params, ty->param_count)) return false;
        cb_printf(t, ")");
        if (ty->result) {
            cb_printf(t, " -> ");
            return type_src(t, ty->result);
        }
        return true;
    case TREF_NAMED:
        cb_printf(t, "%.*s", (int)(ty->name ? ty->name_len : 0), ty->name ? ty->name : "");
        return true;
    case TREF_EVENT:
        cb_printf(t, "event(");
        if (!type_list_src(t, ty->params, ty->param_count)) return false;
        cb_printf(t, ")");
        return true;
    default:  // a component constraint has no written form a frame could hold
        return false;
    }
}

// ---------------------------------------------------------------------------
// Collecting and vetting
// ---------------------------------------------------------------------------

bool skipped_fn(const AstFn *f) { return f->is_stub || f->is_support; }

u32 count_coroutines(const AstModule *m) {
    u32 n = 0;
    for (const AstFn *f = m->fns; f; f = f->next)
        if (f->is_coroutine && !skipped_fn(f)) n++;
    for (const AstComponent *k = m->components; k; k = k->next) {
        if (k->is_stub) continue;
        for (const AstFn *f = k->methods; f; f = f->next)
            if (f->is_coroutine && !skipped_fn(f)) n++;
    }
    return n;
}

// The first rule a coroutine breaks is reported at the function.
bool check_co(CoCtx *c, const AstFn *fn) {
    const char *why = nullptr;
    if (fn->receiver)
        why = "a coroutine is a function or a component method, not a method of a type";
    else if (fn->result && !(fn->result->kind == TREF_PRIMITIVE && fn->result->prim == TOK_VOID))
        why = "a coroutine returns no value: it passes values through fields ('co fn ... -> T' is "
              "reserved for iterators)";
    else if (fn->is_constant_time)
        why = "a coroutine cannot be @constant_time: where it suspends depends on what it has done";
    else if (fn->is_extern || fn->is_export || fn->is_comptime || fn->is_bytecode)
        why = "a coroutine is an ordinary zirk function: not extern, @export, @zirk or #bytecode";
    if (!why) return true;
    co_error(c, fn->loc, "%s", why);
    return false;
}

void collect(CoCtx *c, AstFn *fn, AstComponent *comp) {
    if (!check_co(c, fn)) return;
    CoRecord *r = &c->recs[c->count];
    memset(r, 0, sizeof *r);
    r->fn = fn;
    r->comp = comp;
    r->name = fn->name;
    r->name_len = fn->name_len;
    int nl = (int)fn->name_len;
    const char *nm = fn->name ? fn->name : "";
    SrcLoc at = fn->loc;
    // One report per coroutine: the first name that cannot be made.
    if (comp)
        r->frame = co_strf(c, at, &r->frame_len, "%.*s__%.*s", (int)comp->name_len,
                           comp->name ? comp->name : "", nl, nm);
    else
        r->frame = co_strf(c, at, &r->frame_len, "%.*s", nl, nm);
    if (!r->frame) return;
    if (comp)
        r->start = co_strf(c, at, &r->start_len, "__co_start_%.*s", nl, nm);
    else
        r->start = co_strf(c, at, &r->start_len, "%.*s__start", nl, nm);
    if (!r->start) return;
    r->co_name = co_strf(c, at, &r->co_name_len, "%.*s__co", nl, nm);
    if (r->co_name) c->count++;
}

// The coroutine named `name` among those of `comp` (null: the module-level ones).
const CoRecord *find_co(const CoCtx *c, const AstComponent *comp, const char *name, u32 len) {
    const CoRecord *r = static_cast<const CoRecord *>(zirk_name_find(&c->by_name, name, len));
    for (u32 i = r ? (u32)(r - c->recs) : UINT32_MAX; i != UINT32_MAX; i = c->same_name[i]) {
        zirk_work_add(1);
        if (c->recs[i].comp == comp) return &c->recs[i];
    }
    return nullptr;
}

// Indexes the records by name for find_co; false when the arena fails.
bool index_records(CoCtx *c) {
    c->same_name = zirk_arena_array<u32>(c->arena, c->count ? c->count : 1);
    if (!c->same_name) return false;
    for (u32 k = 0; k < c->count; k++) {
        c->same_name[k] = UINT32_MAX;
        CoRecord *r = &c->recs[k];
        const CoRecord *head = static_cast<const CoRecord *>(zirk_name_find(&c->by_name, r->name, r->name_len));
        if (!head) {
            if (!zirk_name_add(c->arena, &c->by_name, r->name, r->name_len, r)) return false;
            continue;
        }
        u32 at = (u32)(head - c->recs);
        while (c->same_name[at] != UINT32_MAX) at = c->same_name[at];
        c->same_name[at] = k;
    }
    return true;
}

bool is_import_alias(const CoCtx *c, const char *name, u32 len) {
    for (const AstImport *i = c->module->imports; i; i = i->next)
        if (i->alias && zirk_same_bytes(i->alias, i->alias_len, name, len)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The renaming walk
// ---------------------------------------------------------------------------

struct StartName {
    const char *start;  // empty for an imported coroutine: the call stays as written
    u32 start_len;
    const char *frame;
    u32 frame_len;
};

// Recognises the callee `X.start` of a coroutine X: one of the current
// component's first, then a module-level one. With `for_yield`, also
// `A.F.start` for an import alias A, whose frame is `A.F` and whose call stays
// as written. 1 recognised, 0 not, -1 when the frame name could not be made
// (reported, or the failed flag set).
int start_callee(CoCtx *c, const AstExpr *callee, bool for_yield, StartName *out) {
    if (!callee || callee->kind != EXPR_FIELD || !text_is(callee->name, callee->name_len, "start"))
        return 0;
    const AstExpr *b = callee->base;
    if (!b) return 0;
    if (b->kind == EXPR_IDENT) {
        const CoRecord *r = c->comp ? find_co(c, c->comp, b->name, b->name_len) : nullptr;
        if (!r) r = find_co(c, nullptr, b->name, b->name_len);
        if (!r) return 0;
        out->start = r->start;
        out->start_len = r->start_len;
        out->frame = r->frame;
        out->frame_len = r->frame_len;
        return 1;
    }
    if (for_yield && b->kind == EXPR_FIELD && b->base && b->base->kind == EXPR_IDENT &&
        is_import_alias(c, b->base->name, b->base->name_len)) {
        out->start = "";
        out->start_len = 0;
        out->frame = co_strf(c, callee->loc, &out->frame_len, "%.*s.%.*s", (int)b->base->name_len,
                             b->base->name, (int)b->name_len, b->name ? b->name : "");
        return out->frame ? 1 : -1;
    }
    return 0;
}

// Inside a component, a named type that names one of its coroutine methods
// is that coroutine's frame, so members can hold frames by the method's name.
void walk_type(CoCtx *c, AstTypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TREF_POINTER:
        case TREF_SLICE:
        case TREF_ARRAY:
        case TREF_OPTIONAL:
            t = t->elem;
            break;
        case TREF_ERROR_UNION:
            walk_type(c, t->value);
            t = t->err_type;
            break;
        case TREF_NAMED: {
            const CoRecord *r = c->comp ? find_co(c, c->comp, t->name, t->name_len) : nullptr;
            if (r) {
                t->name = r->frame;
                t->name_len = r->frame_len;
            }
            return;
        }
        default:  // function-pointer, component-constraint and event types are not entered
            return;
        }
    }
}

// `yield from X.start(args);` becomes, at the statement's position,
//     { var __yfN: <frame> = X.start(args); while (__yfN.resume()) { yield; } }
// and the walk goes on into the new statements, which renames the call. True
// when it did (the walk enters the block), false when the statement was
// refused or could not be built.
bool yield_from(CoCtx *c, AstStmt *s, bool in_co) {
    if (!in_co) {
        co_error(c, s->loc, "'yield' is only in a coroutine's body: declare the function 'co fn'");
        s->from = nullptr;
        return false;
    }
    AstExpr *call = s->from;
    StartName sn;
    int known = call->kind == EXPR_CALL ? start_callee(c, call->callee, true, &sn) : 0;
    if (known < 0) return false;
    if (known == 0) {
        co_error(c, s->loc,
                 "'yield from' runs another coroutine: write 'yield from F.start(args);' with F a co fn");
        s->from = nullptr;
        return false;
    }
    SrcLoc at = s->loc;
    u32 name_len = 0;
    const char *name = co_strf(c, at, &name_len, "__yf%u", c->yf_counter);
    c->yf_counter++;
    ZirkArena *a = c->arena;
    AstStmt *var = zirk_arena_new<AstStmt>(a);
    AstTypeRef *type = zirk_arena_new<AstTypeRef>(a);
    AstStmt *loop = zirk_arena_new<AstStmt>(a);
    AstExpr *resume = zirk_arena_new<AstExpr>(a);
    AstExpr *field = zirk_arena_new<AstExpr>(a);
    AstExpr *temp = zirk_arena_new<AstExpr>(a);
    AstStmt *body = zirk_arena_new<AstStmt>(a);
    AstStmt *plain = zirk_arena_new<AstStmt>(a);
    if (!name || !var || !type || !loop || !resume || !field || !temp || !body || !plain) {
        c->failed = true;
        return false;
    }
    type->kind = TREF_NAMED;
    type->loc = at;
    type->name = sn.frame;
    type->name_len = sn.frame_len;
    var->kind = STMT_VAR;
    var->loc = at;
    var->var_name = name;
    var->var_name_len = name_len;
    var->type = type;
    var->init = call;
    var->next = loop;
    temp->kind = EXPR_IDENT;
    temp->loc = at;
    temp->name = name;
    temp->name_len = name_len;
    field->kind = EXPR_FIELD;
    field->loc = at;
    field->base = temp;
    field->name = "resume";
    field->name_len = 6;
    resume->kind = EXPR_CALL;
    resume->loc = at;
    resume->callee = field;
    plain->kind = STMT_YIELD;
    plain->loc = at;
    body->kind = STMT_BLOCK;
    body->loc = at;
    body->stmts = plain;
    loop->kind = STMT_WHILE;
    loop->loc = at;
    loop->cond = resume;
    loop->body = body;
    zirk_ast_stmt_rekind(s, STMT_BLOCK);
    s->stmts = var;
    return true;
}

// Nodes the walk meets later that need something of their own: an `or`
// handler (not the coroutine's body: a `yield` there cannot suspend it) and
// nodes left alone (a match's patterns are not renamed). Each is a child of a
// node already entered and comes after everything marked since, so the marks
// are a stack.
enum CoMarkKind : u8 { CO_MARK_HANDLER = 0, CO_MARK_SKIP = 1, CO_MARK_IN_HANDLER = 2 };

// Leaves the patterns of a match out, in the order the walker reaches them.
void mark_patterns(WalkMarks *m, const AstStmt *s) {
    for (u32 i = s->arm_count; i-- > 0 && s->arms;) {
        const AstMatchArm &arm = s->arms[i];
        for (u32 k = arm.pattern_count; k-- > 0 && arm.patterns;)
            zirk_walk_mark(m, arm.patterns[k].expr, CO_MARK_SKIP, nullptr, 0, 0);
    }
}

struct CoWalk {
    CoCtx *c;
    bool in_co;        // the walk is in a coroutine's body
    u32 handlers;      // `or` handlers the walk is inside
    WalkMarks marks;
};

u32 co_visit(void *user, u32 event, void *node) {
    CoWalk *w = static_cast<CoWalk *>(user);
    CoCtx *c = w->c;
    if (event == WALK_STMT_LEAVE) {
        if (zirk_walk_unmark(&w->marks, node, CO_MARK_IN_HANDLER)) w->handlers--;
        return WALK_ENTER;
    }
    if (event == WALK_EXPR_LEAVE) return WALK_ENTER;
    if (event == WALK_EXPR) {
        AstExpr *e = static_cast<AstExpr *>(node);
        if (zirk_walk_unmark(&w->marks, e, CO_MARK_SKIP)) return WALK_SKIP;
        switch (e->kind) {
        case EXPR_CALL: {
            StartName sn;
            if (start_callee(c, e->callee, false, &sn) == 1) {
                AstExpr *id = zirk_arena_new<AstExpr>(c->arena);
                if (!id) {
                    c->failed = true;
                    return WALK_SKIP;
                }
                id->kind = EXPR_IDENT;
                id->loc = e->callee->loc;
                id->name = sn.start;
                id->name_len = sn.start_len;
                e->callee = id;
            }
            return WALK_ENTER;
        }
        case EXPR_AS:
        case EXPR_IS: walk_type(c, e->type); return WALK_ENTER;
        case EXPR_OR_BLOCK:
            zirk_walk_mark(&w->marks, e->block, CO_MARK_HANDLER, nullptr, 0, 0);
            return WALK_ENTER;
        case EXPR_BUILTIN: walk_type(c, e->type_arg); return WALK_ENTER;
        default: return WALK_ENTER;
        }
    }
    AstStmt *s = static_cast<AstStmt *>(node);
    if (zirk_walk_marked(&w->marks, s, CO_MARK_HANDLER)) {
        w->marks.items[w->marks.count - 1].kind = CO_MARK_IN_HANDLER;
        w->handlers++;
    }
    switch (s->kind) {
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: walk_type(c, s->type); return WALK_ENTER;
    case STMT_MATCH: mark_patterns(&w->marks, s); return WALK_ENTER;
    case STMT_YIELD:
        if (!s->from) return WALK_SKIP;
        return yield_from(c, s, w->in_co && w->handlers == 0) ? WALK_ENTER : WALK_SKIP;
    case STMT_COMPTIME_MATCH:
    case STMT_COMPTIME_BLOCK: return WALK_SKIP;  // not rewritten
    default: return WALK_ENTER;
    }
}

// Runs one walk from a statement or an expression.
void co_walk_run(CoWalk *w, AstStmt *s, AstExpr *e) {
    if (!s && !e) return;
    AstWalker walker = {co_visit, w, true, 0, false, false};
    u32 base = w->marks.count;
    if (s) zirk_walk_stmt(&walker, s);
    else zirk_walk_expr(&walker, e);
    w->marks.count = base;
    w->handlers = 0;
    if (walker.oom || w->marks.oom) {
        w->marks.oom = false;
        co_error(w->c, s ? s->loc : e->loc, "out of memory generating coroutine frames");
    }
}

void walk_fn(CoWalk *w, AstFn *fn) {
    CoCtx *c = w->c;
    w->in_co = false;
    for (u32 i = 0; i < fn->param_count && fn->params; i++) {
        walk_type(c, fn->params[i].type);
        co_walk_run(w, nullptr, fn->params[i].default_);
    }
    walk_type(c, fn->result);
    w->in_co = fn->is_coroutine;
    co_walk_run(w, fn->body, nullptr);
    w->in_co = false;
}

void walk_module(CoCtx *c) {
    AstModule *m = c->module;
    CoWalk w = {c, false, 0, {}};
    c->comp = nullptr;
    for (AstFn *f = m->fns; f; f = f->next)
        if (!skipped_fn(f)) walk_fn(&w, f);
    for (AstVar *v = m->vars; v; v = v->next) {
        if (v->is_stub) continue;
        walk_type(c, v->type);
        co_walk_run(&w, nullptr, v->init);
    }
    for (AstComponent *k = m->components; k; k = k->next) {
        if (k->is_stub) continue;
        c->comp = k;
        for (u32 i = 0; i < k->var_count && k->vars; i++) {
            walk_type(c, k->vars[i].type);
            co_walk_run(&w, nullptr, k->vars[i].init);
        }
        for (AstFn *f = k->methods; f; f = f->next)
            if (!skipped_fn(f)) walk_fn(&w, f);
    }
    c->comp = nullptr;
    zirk_walk_marks_free(&w.marks);
}

// ---------------------------------------------------------------------------
// Positions of generated declarations
// ---------------------------------------------------------------------------

// Generated code takes the coroutine's position, so what the checker reports
// about it points at the declaration the user wrote, not into "<coroutines>".

void loc_expr(AstExpr *e, SrcLoc at);

// Each step follows only the fields of the node's kind: kinds share space.
void loc_type(AstTypeRef *t, SrcLoc at) {
    if (!t) return;
    t->loc = at;
    switch (t->kind) {
    case TREF_POINTER:
    case TREF_SLICE:
    case TREF_OPTIONAL: loc_type(t->elem, at); break;
    case TREF_ARRAY:
        loc_type(t->elem, at);
        loc_expr(t->size, at);
        break;
    case TREF_ERROR_UNION:
        loc_type(t->value, at);
        loc_type(t->err_type, at);
        break;
    case TREF_FN:
    case TREF_EVENT:
        for (u32 i = 0; i < t->param_count && t->params; i++) loc_type(t->params[i], at);
        if (t->kind == TREF_FN) loc_type(t->result, at);
        break;
    default: break;
    }
}

struct LocWalk {
    SrcLoc at;
    WalkMarks marks;  // nodes that keep their positions (match patterns, compile-time arms)
};

u32 loc_visit(void *user, u32 event, void *node) {
    LocWalk *w = static_cast<LocWalk *>(user);
    SrcLoc at = w->at;
    if (event != WALK_EXPR && event != WALK_STMT) return WALK_ENTER;
    if (zirk_walk_unmark(&w->marks, node, CO_MARK_SKIP)) return WALK_SKIP;
    if (event == WALK_EXPR) {
        AstExpr *e = static_cast<AstExpr *>(node);
        e->loc = at;
        switch (e->kind) {
        case EXPR_AS:
        case EXPR_IS:
        case EXPR_TYPE: loc_type(e->type, at); break;
        case EXPR_BUILTIN: loc_type(e->type_arg, at); break;
        case EXPR_ASYNC_CALL: {
            // The launch call holds the call's arguments and the bindings'
            // values, which the walk reaches; its own nodes are set here.
            for (u32 i = 0; i < e->binding_count && e->bindings; i++) e->bindings[i].loc = at;
            AstExpr *l = e->lowered;
            if (!l || l->kind != EXPR_CALL) break;
            l->loc = at;
            if (l->callee) {
                l->callee->loc = at;
                if (l->callee->kind == EXPR_FIELD && l->callee->base) l->callee->base->loc = at;
            }
            for (u32 i = 0; i < l->arg_count && l->args; i++)
                if (l->args[i]) l->args[i]->loc = at;
            break;
        }
        default: break;
        }
        return WALK_ENTER;
    }
    AstStmt *s = static_cast<AstStmt *>(node);
    s->loc = at;
    switch (s->kind) {
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: loc_type(s->type, at); break;
    case STMT_MATCH: mark_patterns(&w->marks, s); break;
    case STMT_COMPTIME_MATCH:  // its arms keep their positions
        for (u32 i = s->arm_count; i-- > 0 && s->comptime_arms;)
            zirk_walk_mark(&w->marks, s->comptime_arms[i].body, CO_MARK_SKIP, nullptr, 0, 0);
        break;
    default: break;
    }
    return WALK_ENTER;
}

// One statement or expression and everything inside it (not the statements
// after it). Positions are best effort: a walk short of memory leaves the
// rest where the generated text put it.
void loc_tree(AstStmt *s, AstExpr *e, SrcLoc at) {
    if (!s && !e) return;
    LocWalk w = {at, {}};
    AstWalker walker = {loc_visit, &w, false, 0, false, false};
    if (s) zirk_walk_stmt(&walker, s);
    else zirk_walk_expr(&walker, e);
    zirk_walk_marks_free(&w.marks);
}

void loc_expr(AstExpr *e, SrcLoc at) { loc_tree(nullptr, e, at); }

void loc_stmt(AstStmt *s, SrcLoc at) { loc_tree(s, nullptr, at); }

void loc_fn(AstFn *fn, SrcLoc at) {
    fn->loc = at;
    for (u32 i = 0; i < fn->param_count && fn->params; i++) {
        loc_type(fn->params[i].type, at);
        loc_expr(fn->params[i].default_, at);
    }
    loc_type(fn->result, at);
    loc_stmt(fn->body, at);
}

void loc_struct(AstStruct *s, SrcLoc at) {
    s->loc = at;
    for (u32 i = 0; i < s->field_count && s->fields; i++) {
        loc_type(s->fields[i].type, at);
        loc_expr(s->fields[i].default_, at);
    }
}

// ---------------------------------------------------------------------------
// Generating and splicing
// ---------------------------------------------------------------------------

// Parses a generated text under the file name "<coroutines>", freeing the
// text; null when it cannot be copied, scanned or parsed.
AstModule *parse_text(CoCtx *c, CoText *t) {
    u64 len = t->len;
    char *src = t->data ? zirk_arena_strndup(c->arena, t->data, len) : nullptr;
    text_free(t);
    if (!src) return nullptr;
    ZirkScanner *sc = zirk_scanner_create(c->arena, src, len, "<coroutines>");
    if (!sc) return nullptr;
    return zirk_parse(c->arena, sc, c->diag, c->user);
}

// Appends the declarations of one coroutine: to `main`, and the start
// function of a component method to `start`.
void write_coroutine(const CoRecord *r, const char *const *types, CoText *main, CoText *start) {
    const AstFn *fn = r->fn;
    const char *P = !r->comp && fn->is_pub ? "pub " : "";
    const char *F = r->frame;
    const char *S = r->start;
    CoText *t = main;
    cb_printf(t, "%sstruct %s__args {\n    __pad: u8;\n", P, F);
    for (u32 i = 0; i < fn->param_count; i++)
        cb_printf(t, "    %.*s: %s;\n", (int)fn->params[i].name_len, fn->params[i].name, types[i]);
    cb_printf(t, "}\n\n");
    cb_printf(t,
              "%sstruct %s {\n    __state: u64;\n    __base: u64;\n    __self: %s;\n    __args: %s__args;\n"
              "    __w: [1]u64;\n}\n\n",
              P, F, r->comp ? "*u8" : "u64", F);
    cb_printf(t, "fn %s.__body(*self) -> bool {\n    return false;\n}\n\n", F);
    cb_printf(t,
              "%sfn %s.resume(*self) -> bool {\n    let more: bool = self.__body();\n    if (!more) {\n"
              "        self.__args = %s__args { .. };\n    }\n    return more;\n}\n\n",
              P, F, F);
    cb_printf(t, "%sfn %s.started(*const self) -> bool {\n    return self.__state != 0;\n}\n\n", P, F);
    cb_printf(t, "%sfn %s.done(*const self) -> bool {\n    return self.__state == 4294967295;\n}\n\n", P, F);
    cb_printf(t,
              "%sfn %s.running(*const self) -> bool {\n    return self.__state != 0 && self.__state != "
              "4294967295;\n}\n\n",
              P, F);
    cb_printf(t,
              "%sfn %s.reset(*self) {\n    if (self.__state != 0 && self.__state != 4294967295) {\n"
              "        self.__state = self.__state | 4294967296;\n        if (self.__body()) { }\n    }\n"
              "    self.__args = %s__args { .. };\n    @fill_bytes(self as *u8, 0, @sizeof(%s));\n}\n\n",
              P, F, F, F);
    cb_printf(t, "%sfn %s_drop(__f: *%s) {\n    __f.reset();\n}\n\n", P, F, F);
    cb_printf(t,
              "%sfn %s_copy(__src: *%s) -> %s {\n"
              "    if (__src.__state != 0 && __src.__state != 4294967295) {\n"
              "        @trap(\"copy of a suspended coroutine frame\");\n"
              "    }\n"
              "    var __f: %s = %s { __state: __src.__state, .. };\n"
              "    return __f;\n"
              "}\n\n",
              P, F, F, F, F, F);

    t = r->comp ? start : main;
    cb_printf(t, "%sfn %s(", P, S);
    for (u32 i = 0; i < fn->param_count; i++)
        cb_printf(t, "%s%.*s: %s", i ? ", " : "", (int)fn->params[i].name_len, fn->params[i].name, types[i]);
    cb_printf(t, ") -> %s {\n    var __f: %s = %s { __state: 1, ", F, F, F);
    if (r->comp) cb_printf(t, "__self: __self as *u8, ");
    cb_printf(t, "__args: %s__args { __pad: 0", F);
    for (u32 i = 0; i < fn->param_count; i++)
        cb_printf(t, ", %.*s: %.*s", (int)fn->params[i].name_len, fn->params[i].name,
                  (int)fn->params[i].name_len, fn->params[i].name);
    cb_printf(t, " }, .. };\n    return __f;\n}\n\n");
}

// Parses a component method's start function and appends it to the
// component's methods.
bool splice_start(CoCtx *c, const CoRecord *r, CoText *start) {
    AstModule *sm = parse_text(c, start);
    if (!sm || !sm->fns) {
        co_error(c, r->fn->loc, "internal error: a coroutine's start does not parse");
        return false;
    }
    AstFn *fn = sm->fns;
    fn->next = nullptr;
    loc_fn(fn, r->fn->loc);
    fn->is_generated = 1;
    // The records of one component follow each other: its tail is kept.
    AstFn **tail = c->tail_comp == r->comp ? c->tail_at : &r->comp->methods;
    while (*tail) {
        zirk_work_add(1);
        tail = &(*tail)->next;
    }
    *tail = fn;
    c->tail_comp = r->comp;
    c->tail_at = &fn->next;
    return true;
}

bool generate(CoCtx *c) {
    CoText main = {}, start = {};
    SrcLoc first = c->recs[0].fn->loc;
    for (u32 k = 0; k < c->count; k++) {
        const CoRecord *r = &c->recs[k];
        const AstFn *fn = r->fn;
        const char **types = nullptr;
        if (fn->param_count) {
            types = zirk_arena_array<const char *>(c->arena, fn->param_count);
            if (!types) {
                text_free(&main);
                text_free(&start);
                return false;
            }
        }
        for (u32 i = 0; i < fn->param_count; i++) {
            types[i] = zirk_type_ref_source(c->arena, fn->params[i].type);
            if (types[i]) continue;
            text_free(&main);
            text_free(&start);
            if (zirk_arena_out_of_memory(c->arena)) return false;
            co_error(c, fn->loc, "a coroutine's parameter '%.*s' has a type its frame cannot hold",
                     shown(fn->params[i].name_len), fn->params[i].name ? fn->params[i].name : "");
            return false;
        }
        write_coroutine(r, types, &main, &start);
        if (main.oom || start.oom) {
            text_free(&main);
            text_free(&start);
            co_error(c, first, "out of memory generating coroutine frames");
            return false;
        }
        if (r->comp && start.len && !splice_start(c, r, &start)) {
            text_free(&main);
            return false;
        }
        text_free(&start);
    }

    AstModule *gm = parse_text(c, &main);
    if (!gm) {
        co_error(c, first, "internal error: the generated coroutine frames do not parse");
        return false;
    }
    // The generated functions and structs go back to their coroutines through
    // an index of the frame names (one pass over each list, not one per
    // coroutine). Records that share a frame name are chained in order.
    u32 n = c->count;
    u32 *next_k = zirk_arena_array<u32>(c->arena, n);
    AstFn **bodies = zirk_arena_array<AstFn *>(c->arena, n);
    AstExpr **words = zirk_arena_array<AstExpr *>(c->arena, n);
    NameIndex frames = {};
    if (!next_k || !bodies || !words) {
        co_error(c, first, "out of memory generating coroutine frames");
        return false;
    }
    for (u32 k = 0; k < n; k++) {
        next_k[k] = UINT32_MAX;
        CoRecord *r = &c->recs[k];
        CoRecord *head = static_cast<CoRecord *>(zirk_name_find(&frames, r->frame, r->frame_len));
        if (!head) {
            if (!zirk_name_add(c->arena, &frames, r->frame, r->frame_len, r)) {
                co_error(c, first, "out of memory generating coroutine frames");
                return false;
            }
            continue;
        }
        u32 at = (u32)(head - c->recs);
        while (next_k[at] != UINT32_MAX) at = next_k[at];
        next_k[at] = k;
    }
    // The first record of a frame name, as an index; UINT32_MAX for none.
    auto first_of = [&](const char *name, u32 len) -> u32 {
        const CoRecord *r = static_cast<const CoRecord *>(zirk_name_find(&frames, name, len));
        return r ? (u32)(r - c->recs) : UINT32_MAX;
    };
    // A free function's frame: its name without __start, _drop or _copy.
    auto owner_of = [&](const AstFn *f) -> u32 {
        if (f->receiver) return first_of(f->receiver, f->receiver_len);
        static const char *const suffixes[] = {"__start", "_drop", "_copy"};
        for (const char *suffix : suffixes) {
            u32 sl = (u32)strlen(suffix);
            if (f->name_len > sl && memcmp(f->name + f->name_len - sl, suffix, sl) == 0)
                return first_of(f->name, f->name_len - sl);
        }
        return UINT32_MAX;
    };
    for (AstFn *f = gm->fns; f; f = f->next) {
        zirk_work_add(1);
        if (!f->receiver || !text_is(f->name, f->name_len, "__body")) continue;
        for (u32 k = first_of(f->receiver, f->receiver_len); k != UINT32_MAX; k = next_k[k])
            if (!bodies[k]) bodies[k] = f;
    }
    for (AstStruct *st = gm->structs; st; st = st->next) {
        zirk_work_add(1);
        for (u32 k = first_of(st->name, st->name_len); k != UINT32_MAX; k = next_k[k]) {
            for (u32 i = 0; i < st->field_count && st->fields && !words[k]; i++) {
                const AstField *fd = &st->fields[i];
                if (text_is(fd->name, fd->name_len, "__w") && fd->type && fd->type->kind == TREF_ARRAY &&
                    fd->type->size)
                    words[k] = fd->type->size;
            }
        }
    }
    for (u32 k = 0; k < n; k++) {
        if (bodies[k] && words[k]) continue;
        co_error(c, c->recs[k].fn->loc, "internal error: a coroutine's frame is missing");
        return false;
    }
    // Positions: every generated piece stands at its coroutine (the last of
    // those that share its frame name).
    for (AstFn *f = gm->fns; f; f = f->next)
        for (u32 k = owner_of(f); k != UINT32_MAX; k = next_k[k]) loc_fn(f, c->recs[k].fn->loc);
    zirk_work_add(c->count);
    for (AstStruct *st = gm->structs; st; st = st->next) {
        zirk_work_add(1);
        u32 own = first_of(st->name, st->name_len), args = UINT32_MAX;
        if (st->name_len > 6 && memcmp(st->name + st->name_len - 6, "__args", 6) == 0)
            args = first_of(st->name, st->name_len - 6);
        // Both chains, merged in record order.
        while (own != UINT32_MAX || args != UINT32_MAX) {
            u32 k;
            if (args == UINT32_MAX || (own != UINT32_MAX && own < args)) {
                k = own;
                own = next_k[own];
            } else {
                k = args;
                args = next_k[args];
            }
            loc_struct(st, c->recs[k].fn->loc);
        }
    }
    for (u32 k = 0; k < n; k++) {
        CoRecord *r = &c->recs[k];
        AstFn *body = bodies[k];
        body->co_origin = r->fn;
        body->owner_component = r->comp;
        body->frame_words = words[k];
        r->fn->owner_component = r->comp;
        r->fn->frame_words = words[k];
        r->fn->name = r->co_name;
        r->fn->name_len = r->co_name_len;
        r->fn->is_pub = 0;
    }

    for (AstStruct *s = gm->structs; s; s = s->next) s->is_generated = 1;
    for (AstFn *f = gm->fns; f; f = f->next) f->is_generated = 1;
    AstStruct **st = &c->module->structs;
    while (*st) st = &(*st)->next;
    *st = gm->structs;
    AstFn **ft = &c->module->fns;
    while (*ft) ft = &(*ft)->next;
    *ft = gm->fns;
    return true;
}

}  // namespace

const char *zirk_type_ref_source(ZirkArena *arena, const AstTypeRef *type) {
    if (!arena) return nullptr;
    CoText t = {};
    bool ok = type_src(&t, type) && !t.oom;
    const char *out = ok ? zirk_arena_strndup(arena, t.data, t.len) : nullptr;
    text_free(&t);
    return out;
}

bool zirk_coroutines_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    if (!arena || !module) return false;
    u32 n = count_coroutines(module);
    if (n == 0) return true;
    CoCtx c;
    memset(&c, 0, sizeof c);
    c.arena = arena;
    c.module = module;
    c.diag = diag;
    c.user = user;
    c.recs = zirk_arena_array<CoRecord>(arena, n);
    if (!c.recs) return false;

    // Module functions first, then each component's methods, in order.
    for (AstFn *f = module->fns; f; f = f->next)
        if (f->is_coroutine && !skipped_fn(f)) collect(&c, f, nullptr);
    for (AstComponent *k = module->components; k; k = k->next) {
        if (k->is_stub) continue;
        for (AstFn *f = k->methods; f; f = f->next)
            if (f->is_coroutine && !skipped_fn(f)) collect(&c, f, k);
    }
    if (c.failed) return false;
    if (!index_records(&c)) {
        co_error(&c, module->fns ? module->fns->loc : SrcLoc{}, "out of memory generating coroutine frames");
        return false;
    }

    walk_module(&c);
    if (c.failed) return false;
    return c.count == 0 || generate(&c);
}
