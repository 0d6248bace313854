// The generator code of an `@emit` template. The template is not run: every
// point of it that compile-time code computes (a `$` splice, the condition
// of a comptime if, the iterations of a comptime for, the arm of a comptime
// match, a computed attribute argument) becomes a call that records the
// value in the emit's log while the generator runs; the replay reads them
// back. The code made here is plain compile-time code that the desugarer
// desugars like the rest of the block; `__ct_put(K, v)` is turned by it into
// the typed put of ct_put_block.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/scanner.h"
#include "../front/walk.h"
#include "ct_emit.h"

// Builds a block of logging calls for one emit by reading the template's flat splice and scope
// tables as a tree. ct_template_produce numbers the emit and chains the declaration's own computed
// parts, the function parameters named plainly and the points of the top level; point_code and
// scope_code call each other for nested scopes. Logged values are told apart by site numbers,
// passed as the first argument. The helpers share a Producer whose `ok` starts true and is cleared
// on failure, which makes the whole result null. ct_put_block and ct_match_select use a Producer
// without an emit to build smaller blocks.
struct Producer {
    ComptimeState *st;
    ZirkArena *arena;
    AstStmt *emit;
    bool ok;
    CtLocalFn is_local;
    void *user;
};

// The node is zeroed, so `next` ends a chain and fields a kind does not use read as null or 0.
static AstStmt *stmt_new(Producer *p, u32 kind, SrcLoc at) {
    AstStmt *s = static_cast<AstStmt *>(zirk_arena_alloc(p->arena, sizeof(AstStmt), alignof(AstStmt)));
    if (!s) {
        p->ok = false;
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->loc = at;
    return s;
}

// Makes `fn(site);` or, with arg given, `fn(site, arg);`. arg is linked in and not copied, so a
// template expression becomes part of the generator's code as well.
static AstStmt *call_stmt(Producer *p, const char *fn, SrcLoc at, i64 site, AstExpr *arg) {
    AstExpr *args[2] = {ct_x_int(p->arena, site, at), arg};
    AstStmt *s = stmt_new(p, STMT_EXPR, at);
    if (!s || !args[0]) {
        p->ok = false;
        return nullptr;
    }
    s->expr = ct_x_call(p->arena, fn, at, arg ? 2 : 1, args);
    if (!s->expr) p->ok = false;
    return s;
}

static AstStmt *block_of(Producer *p, AstStmt *first, SrcLoc at) {
    AstStmt *b = stmt_new(p, STMT_BLOCK, at);
    if (b) b->stmts = first;
    return b;
}

// Appends a statement chain at *tail, moving the tail to its end.
static void append(AstStmt ***tail, AstStmt *s) {
    if (!s) return;
    **tail = s;
    while (s->next) s = s->next;
    *tail = &s->next;
}

// key is an address in the template that identifies the place. Callers still test k after a
// failure, so that no call is built with a negative number.
static i64 site(Producer *p, u32 kind, const void *key, AstStmt *match) {
    i64 k = ct_site_add(p->st, kind, key, match);
    if (k < 0) p->ok = false;
    return k;
}

static bool has_dollar(const char *s, u32 n) { return s && memchr(s, '$', n) != nullptr; }

// Whether the expression names a `$` splice anywhere: it can then not be
// computed by the generator as written.
static bool expr_spliced(const AstExpr *e, u32 depth) {
    if (!e || depth > 64) return false;
    switch (e->kind) {
    case EXPR_IDENT: return has_dollar(e->name, e->name_len);
    case EXPR_FIELD: return has_dollar(e->name, e->name_len) || expr_spliced(e->base, depth + 1);
    case EXPR_BINARY: return expr_spliced(e->lhs, depth + 1) || expr_spliced(e->rhs, depth + 1);
    case EXPR_UNARY: return expr_spliced(e->operand, depth + 1);
    case EXPR_AS: return expr_spliced(e->expr, depth + 1);
    case EXPR_INDEX: return expr_spliced(e->base, depth + 1) || expr_spliced(e->index, depth + 1);
    case EXPR_INT: case EXPR_FLOAT: case EXPR_BOOL: case EXPR_STRING: return false;
    default: return true;  // calls and the rest are left to the replay
    }
}

static AstStmt *point_code(Producer *p, i32 scope, i32 arm);

// `__ct_loop(K); for (v, i in iter) { __ct_iter(K); body } __ct_loop_end(K);`
static AstStmt *loop_code(Producer *p, const void *key, const char *var, u32 var_len, const char *index, u32 index_len,
                          AstExpr *iter, i32 scope, SrcLoc at) {
    // The site is taken before the body is built, so an outer loop asks for its number ahead of
    // the sites inside it. All three calls carry the same k.
    i64 k = site(p, CT_SITE_LOOP, key, nullptr);
    if (k < 0) return nullptr;
    AstStmt *head = call_stmt(p, "__ct_loop", at, k, nullptr);
    AstStmt *loop = stmt_new(p, STMT_FOR, at);
    AstStmt *iter_call = call_stmt(p, "__ct_iter", at, k, nullptr);
    AstStmt *end = call_stmt(p, "__ct_loop_end", at, k, nullptr);
    if (!head || !loop || !iter_call || !end) return nullptr;
    // `__ct_iter` stands ahead of the points, so a pass is marked even when point_code finds
    // nothing to record in the body.
    iter_call->next = point_code(p, scope, 0);
    loop->var_name = var;
    loop->var_name_len = var_len;
    loop->index_name = index && index_len ? index : nullptr;
    loop->index_name_len = index && index_len ? index_len : 0;
    loop->iter = iter;
    loop->body = block_of(p, iter_call, at);
    head->next = loop;
    loop->next = end;
    return head;
}

// Makes code that follows the path the template takes: the choice is logged, then the points of
// the chosen branch or pass run. The owner is cast by the scope's kind, so the two have to agree.
static AstStmt *scope_code(Producer *p, i32 j) {
    const AstTemplateScope *sc = &p->emit->scopes[j];
    SrcLoc at = p->emit->loc;
    switch (sc->kind) {
    case AST_SCOPE_COMPTIME_IF: {
        AstStmt *owner = static_cast<AstStmt *>(sc->owner);
        i64 k = site(p, CT_SITE_BOOL, owner, nullptr);
        AstStmt *s = k >= 0 ? stmt_new(p, STMT_IF, owner->loc) : nullptr;
        if (!s) return nullptr;
        AstExpr *args[2] = {ct_x_int(p->arena, k, owner->loc), owner->cond};
        // The logging call is itself the condition, so the owner's condition is evaluated once and
        // the branch rests on that call. Arm 0 holds the points of the then side, arm 1 those of
        // the else side.
        s->cond = ct_x_call(p->arena, "__ct_put_bool", owner->loc, 2, args);
        s->then = block_of(p, point_code(p, j, 0), owner->loc);
        s->else_ = block_of(p, point_code(p, j, 1), owner->loc);
        if (!s->cond) p->ok = false;
        return s;
    }
    case AST_SCOPE_COMPTIME_FOR: {
        AstStmt *owner = static_cast<AstStmt *>(sc->owner);
        return loop_code(p, owner, owner->var_name, owner->var_name_len, owner->index_name, owner->index_name_len, owner->iter, j,
                         owner->loc);
    }
    case AST_SCOPE_LIST_FOR: {
        AstListFor *h = static_cast<AstListFor *>(sc->owner);
        return loop_code(p, h, h->var_name, h->var_name_len, h->index_name, h->index_name_len, h->iter, j, at);
    }
    case AST_SCOPE_STRUCT_LOOP: {
        AstStruct *s = static_cast<AstStruct *>(sc->owner);
        return loop_code(p, s, s->loop_var, s->loop_var_len, s->loop_index, s->loop_index_len, s->loop_iter, j, s->loc);
    }
    case AST_SCOPE_ENUM_LOOP: {
        AstEnum *e = static_cast<AstEnum *>(sc->owner);
        return loop_code(p, e, e->loop_var, e->loop_var_len, e->loop_index, e->loop_index_len, e->loop_iter, j, e->loc);
    }
    case AST_SCOPE_COMPTIME_MATCH: {
        // `{ let __ctaN: i64 = __ct_match_arm(K, T); if (__ctaN == 0) { .. } .. }`
        AstStmt *owner = static_cast<AstStmt *>(sc->owner);
        i64 k = site(p, CT_SITE_MATCH, owner, owner);
        if (k < 0) return nullptr;
        char *name = static_cast<char *>(zirk_arena_alloc(p->arena, 24, 1));
        AstStmt *let = stmt_new(p, STMT_LET, owner->loc);
        AstTypeRef *i64t = static_cast<AstTypeRef *>(zirk_arena_alloc(p->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!name || !let || !i64t) {
            p->ok = false;
            return nullptr;
        }
        // The scope number makes the name, so a match in scope 5 inside one in scope 3 uses
        // `__cta5` and does not hide `__cta3`. Prefix, number and closing zero take at most 17
        // bytes.
        snprintf(name, 24, "__cta%d", j);
        memset(i64t, 0, sizeof *i64t);
        i64t->kind = TREF_PRIMITIVE;
        i64t->prim = TOK_I64;
        i64t->loc = owner->loc;
        AstExpr *args[2] = {ct_x_int(p->arena, k, owner->loc), owner->subject};
        let->var_name = name;
        let->var_name_len = static_cast<u32>(strlen(name));
        let->type = i64t;
        let->init = ct_x_call(p->arena, "__ct_match_arm", owner->loc, 2, args);
        AstStmt **tail = &let->next;
        for (u32 l = 0; l < owner->arm_count; l++) {
            AstStmt *code = point_code(p, j, static_cast<i32>(l));
            // An arm without points gets no test. If just arm 2 of three has a splice, the block
            // is the let and one `if (__ctaN == 2)`; the initialiser still logs the match.
            if (!code) continue;
            AstStmt *s = stmt_new(p, STMT_IF, owner->loc);
            AstExpr *cmp = static_cast<AstExpr *>(zirk_arena_alloc(p->arena, sizeof(AstExpr), alignof(AstExpr)));
            if (!s || !cmp) {
                p->ok = false;
                return nullptr;
            }
            memset(cmp, 0, sizeof *cmp);
            cmp->kind = EXPR_BINARY;
            cmp->op = TOK_EQ;
            cmp->loc = owner->loc;
            cmp->lhs = ct_x_ident(p->arena, name, owner->loc);
            cmp->rhs = ct_x_int(p->arena, l, owner->loc);
            s->cond = cmp;
            s->then = block_of(p, code, owner->loc);
            append(&tail, s);
        }
        return block_of(p, let, owner->loc);
    }
    default: return nullptr;
    }
}

// Collects what lies directly at one point, a scope number and an arm of it, by scanning both
// tables. Deeper parts come in through scope_code: if scope 2 is a loop lying in scope 0, arm 1,
// the call for (0, 1) finds j = 2, and the loop's code calls back for (2, 0). The direct splices
// come ahead of the nested scopes, whatever their order in the template's text.
static AstStmt *point_code(Producer *p, i32 scope, i32 arm) {
    AstStmt *head = nullptr, **tail = &head;
    const AstStmt *e = p->emit;
    for (u32 i = 0; i < e->emit_info->splice_count && p->ok; i++) {
        const AstSplice *sp = &e->splices[i];
        if (sp->scope_index != scope || sp->arm_index != arm || !sp->expr) continue;
        i64 k = site(p, CT_SITE_VALUE, sp->expr, nullptr);
        if (k >= 0) append(&tail, call_stmt(p, "__ct_put", sp->loc, k, sp->expr));
    }
    for (u32 j = 0; j < e->emit_info->scope_count && p->ok; j++) {
        const AstTemplateScope *sc = &e->scopes[j];
        if (sc->scope_index != scope || sc->arm_index != arm) continue;
        append(&tail, scope_code(p, static_cast<i32>(j)));
    }
    return head;
}

// An initialiser the generator computes: literals, operators, field access,
// `as` and index over them, and names of the generator's locals.
static bool computable(const Producer *p, const AstExpr *e, u32 depth) {
    if (!e || depth > 64) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_BOOL: case EXPR_STRING: return true;
    // Without an is_local callback no name passes, and just expressions made of literals are
    // computable.
    case EXPR_IDENT: return !has_dollar(e->name, e->name_len) && p->is_local && p->is_local(p->user, e->name, e->name_len);
    case EXPR_BINARY: return computable(p, e->lhs, depth + 1) && computable(p, e->rhs, depth + 1);
    case EXPR_UNARY: return e->op != TOK_AMP && computable(p, e->operand, depth + 1);
    case EXPR_FIELD: return !has_dollar(e->name, e->name_len) && computable(p, e->base, depth + 1);
    case EXPR_AS: return computable(p, e->expr, depth + 1);
    case EXPR_INDEX: return computable(p, e->base, depth + 1) && computable(p, e->index, depth + 1);
    default: return false;
    }
}

// The emitted declaration's own computed parts: a const's value, a var's or
// let's initialiser and a struct's `@align` argument, when the generator can
// compute them as written.
static AstStmt *own_parts(Producer *p) {
    AstStmt *e = p->emit;
    AstStmt *head = nullptr, **tail = &head;
    if (e->emit_kind == EMIT_CONST) {
        AstConst *c = static_cast<AstConst *>(e->emit_info->emitted);
        AstExpr *v = c ? c->value : nullptr;
        // A literal needs no log entry. Other values are put unless expr_spliced objects, whether
        // or not their names are locals of the generator: `n * 2` is put, `f(2)` is not, because
        // calls count as spliced.
        if (v && v->kind != EXPR_INT && v->kind != EXPR_FLOAT && v->kind != EXPR_BOOL && v->kind != EXPR_STRING && !expr_spliced(v, 0)) {
            i64 k = site(p, CT_SITE_VALUE, v, nullptr);
            if (k >= 0) append(&tail, call_stmt(p, "__ct_put", v->loc, k, v));
        }
    }
    if (e->emit_kind == EMIT_VAR || e->emit_kind == EMIT_LET) {
        AstCompVar *v = static_cast<AstCompVar *>(e->emit_info->emitted);
        AstExpr *x = v ? v->init : nullptr;
        // This test is stricter than the one for a const: `a + 1` is put if a is a local of the
        // generator and left out if a is some other name.
        if (x && x->kind != EXPR_INT && x->kind != EXPR_FLOAT && x->kind != EXPR_BOOL && x->kind != EXPR_STRING && computable(p, x, 0)) {
            i64 k = site(p, CT_SITE_VALUE, x, nullptr);
            if (k >= 0) append(&tail, call_stmt(p, "__ct_put", x->loc, k, x));
        }
    }
    if (e->emit_kind == EMIT_STRUCT) {
        AstStruct *s = static_cast<AstStruct *>(e->emit_info->emitted);
        for (u32 i = 0; s && i < s->attr_count; i++) {
            const AstAttrUse *a = &s->attrs[i];
            if (a->ns || a->name_len != 5 || memcmp(a->name, "align", 5) != 0 || a->arg_count != 1) continue;
            AstExpr *v = a->args[0];
            // `@align(16)` is skipped as an integer literal, while `@align(n * 8)` is put with the
            // argument node as its key.
            if (!v || v->kind == EXPR_INT || expr_spliced(v, 0)) continue;
            i64 k = site(p, CT_SITE_VALUE, v, nullptr);
            if (k >= 0) append(&tail, call_stmt(p, "__ct_put", v->loc, k, v));
        }
    }
    return head;
}

// Whether a template names an identifier it does not declare itself: a
// generator's function parameter written plainly (`f(v)`) in it is then the
// function passed, as `$f` would be.
struct NameUse {
    const char *name;
    u32 len;
    bool used, declared;
};

// An empty name equals nothing, not even another empty one, so a loop without an index declares no
// name through it.
static bool same_name(const char *a, u32 an, const char *b, u32 bn) { return an == bn && an && memcmp(a, b, an) == 0; }

// Walker callback that gathers both flags. Order and blocks play no part: a let, loop variable or
// match binding of the name counts as a declaration for everything walked with the same NameUse.
// The flags go from false to true and are not taken back.
static u32 name_use(void *user, u32 event, void *node) {
    NameUse *u = static_cast<NameUse *>(user);
    if (event == WALK_EXPR) {
        const AstExpr *e = static_cast<const AstExpr *>(node);
        if (e->kind == EXPR_IDENT && same_name(e->name, e->name_len, u->name, u->len)) u->used = true;
        return WALK_ENTER;
    }
    if (event != WALK_STMT) return WALK_ENTER;
    const AstStmt *s = static_cast<const AstStmt *>(node);
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST: u->declared |= same_name(s->var_name, s->var_name_len, u->name, u->len); break;
    case STMT_FOR:
        u->declared |= same_name(s->var_name, s->var_name_len, u->name, u->len) ||
                       same_name(s->index_name, s->index_name_len, u->name, u->len);
        break;
    case STMT_MATCH:
        for (u32 i = 0; i < s->arm_count; i++)
            for (u32 k = 0; k < s->arms[i].binding_count; k++)
                u->declared |= same_name(s->arms[i].bindings[k].name, s->arms[i].bindings[k].name_len, u->name, u->len);
        break;
    default: break;
    }
    return WALK_ENTER;
}

// Parameters lie outside the body, so their names are entered by hand; a default value is walked
// as an expression, since it can use the name too.
static void fn_name_use(NameUse *u, AstFn *f) {
    for (u32 i = 0; f && i < f->param_count; i++) {
        u->declared |= same_name(f->params[i].name, f->params[i].name_len, u->name, u->len);
        AstWalker w = {};
        w.fn = name_use;
        w.user = u;
        if (f->params[i].default_) zirk_walk_expr(&w, f->params[i].default_);
    }
    AstWalker w = {};
    w.fn = name_use;
    w.user = u;
    if (f && f->body) zirk_walk_stmt(&w, f->body);
}

// Functions, tests and component methods are walked whole, a const, var or let by its value. Other
// kinds set neither flag and give false, as does a name the template both uses and declares.
static bool template_uses(AstStmt *emit, const char *name, u32 len) {
    NameUse u = {name, len, false, false};
    AstWalker w = {};
    w.fn = name_use;
    w.user = &u;
    switch (emit->emit_kind) {
    case EMIT_FN: case EMIT_TEST: fn_name_use(&u, static_cast<AstFn *>(emit->emit_info->emitted)); break;
    case EMIT_CONST:
        if (AstConst *c = static_cast<AstConst *>(emit->emit_info->emitted)) zirk_walk_expr(&w, c->value);
        break;
    case EMIT_VAR: case EMIT_LET:
        if (AstCompVar *v = static_cast<AstCompVar *>(emit->emit_info->emitted)) zirk_walk_expr(&w, v->init);
        break;
    case EMIT_COMPONENT:
        if (AstComponent *c = static_cast<AstComponent *>(emit->emit_info->emitted))
            for (AstFn *m = c->methods; m; m = m->next) fn_name_use(&u, m);
        break;
    default: break;
    }
    return u.used && !u.declared;
}

// The generator's function parameters the template names plainly, logged
// under the parameter's name text (a key no template node has).
static AstStmt *fn_param_parts(Producer *p, const AstFn *g) {
    AstStmt *head = nullptr, **tail = &head;
    for (u32 i = 0; g && i < g->param_count && p->ok; i++) {
        const AstParam *q = &g->params[i];
        if (!q->type || q->type->kind != TREF_FN || !q->name_len || !p->emit->emit_info->emitted || !template_uses(p->emit, q->name, q->name_len))
            continue;
        AstExpr *id = static_cast<AstExpr *>(zirk_arena_alloc(p->arena, sizeof(AstExpr), alignof(AstExpr)));
        if (!id) {
            p->ok = false;
            return nullptr;
        }
        memset(id, 0, sizeof *id);
        id->kind = EXPR_IDENT;
        id->loc = p->emit->loc;
        id->name = q->name;
        id->name_len = q->name_len;
        // The key is the address of the parameter's name text, so a lookup has to come with that
        // same pointer, not with an equal string.
        i64 k = site(p, CT_SITE_VALUE, q->name, nullptr);
        if (k >= 0) append(&tail, call_stmt(p, "__ct_put", p->emit->loc, k, id));
    }
    return head;
}

// Registers the emit and its generator under one number, then builds the block. The number stays
// taken even if building fails later, which keeps the two arrays in step. With a null generator no
// function parameters are looked at.
AstStmt *ct_template_produce(ComptimeState *st, AstStmt *emit, const AstFn *generator, CtLocalFn is_local, void *user) {
    CtEmitState *es = ct_emit_state(st);
    if (!es) return nullptr;
    // Capacity goes 16, 32, 64 and is raised after both arrays have grown. If the second realloc
    // fails, emits is merely larger than emit_cap says, and the old capacity holds for both.
    if (es->emit_count == es->emit_cap) {
        u32 n = es->emit_cap ? es->emit_cap * 2 : 16;
        AstStmt **a = static_cast<AstStmt **>(realloc(es->emits, sizeof(AstStmt *) * n));
        if (!a) return nullptr;
        es->emits = a;
        const AstFn **g = static_cast<const AstFn **>(realloc(es->emit_gens, sizeof(AstFn *) * n));
        if (!g) return nullptr;
        es->emit_gens = g;
        es->emit_cap = n;
    }
    u32 id = es->emit_count++;
    es->emits[id] = emit;
    es->emit_gens[id] = generator;
    Producer p = {st, st->arena, emit, true, is_local, user};
    SrcLoc at = emit->loc;
    // Both ends carry the emit's number, not a site. `done` is made here but appended last, so
    // that the other calls run between the two.
    AstStmt *begin = call_stmt(&p, "__ct_emit_begin", at, id, nullptr);
    AstStmt *done = call_stmt(&p, "__ct_emit", at, id, nullptr);
    if (!begin || !done) return nullptr;
    AstStmt **tail = &begin->next;
    append(&tail, own_parts(&p));
    append(&tail, fn_param_parts(&p, generator));
    append(&tail, point_code(&p, -1, 0));
    append(&tail, done);
    AstStmt *b = block_of(&p, begin, at);
    return p.ok ? b : nullptr;
}

// For site 7 this makes `{ var __ctp7 = value; __ct_put_val(7, A); }`, where A is what
// ct_x_addr_i64 builds from the var's name. The var has no written type. An unknown site number
// gives null.
AstStmt *ct_put_block(ComptimeState *st, i64 k, AstExpr *value, SrcLoc at) {
    CtEmitState *es = st->emit;
    if (!es || k < 0 || static_cast<u64>(k) >= es->site_count) return nullptr;
    // With no emit in it, this Producer may go to stmt_new and block_of, which need the arena and
    // `ok`, but not to functions that read the template.
    Producer p = {st, st->arena, nullptr, true, nullptr, nullptr};
    char *name = static_cast<char *>(zirk_arena_alloc(st->arena, 32, 1));
    AstStmt *var = stmt_new(&p, STMT_VAR, at), *put = stmt_new(&p, STMT_EXPR, at);
    if (!name || !var || !put) return nullptr;
    snprintf(name, 32, "__ctp%lld", static_cast<long long>(k));
    var->var_name = name;
    var->var_name_len = static_cast<u32>(strlen(name));
    var->init = value;
    AstExpr *as = ct_x_addr_i64(st->arena, name, at);
    if (!as) return nullptr;
    AstExpr *args[2] = {ct_x_int(st->arena, k, at), as};
    put->expr = ct_x_call(st->arena, "__ct_put_val", at, 2, args);
    if (!put->expr) return nullptr;
    var->next = put;
    es->sites[k].var = var;
    return block_of(&p, var, at);
}

// Makes `{ let __ctsK: i64 = __ct_match_sel(K, subject); if (__ctsK == 0) .. if (__ctsK == 1) ..
// }`. Where the match in scope_code runs logging calls, this one runs the arms' own bodies, and
// every arm gets a test. The let holds a single number, so the tests pick one arm at most.
AstStmt *ct_match_select(ComptimeState *st, AstStmt *match) {
    Producer p = {st, st->arena, nullptr, true, nullptr, nullptr};
    i64 k = ct_site_add(st, CT_SITE_SEL, match, match);
    if (k < 0) return nullptr;
    char *name = static_cast<char *>(zirk_arena_alloc(st->arena, 32, 1));
    AstStmt *let = stmt_new(&p, STMT_LET, match->loc);
    AstTypeRef *i64t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!name || !let || !i64t) return nullptr;
    snprintf(name, 32, "__cts%lld", static_cast<long long>(k));
    memset(i64t, 0, sizeof *i64t);
    i64t->kind = TREF_PRIMITIVE;
    i64t->prim = TOK_I64;
    i64t->loc = match->loc;
    AstExpr *args[2] = {ct_x_int(st->arena, k, match->loc), match->subject};
    let->var_name = name;
    let->var_name_len = static_cast<u32>(strlen(name));
    let->type = i64t;
    let->init = ct_x_call(st->arena, "__ct_match_sel", match->loc, 2, args);
    AstStmt **tail = &let->next;
    for (u32 l = 0; l < match->arm_count; l++) {
        AstStmt *s = stmt_new(&p, STMT_IF, match->loc);
        AstExpr *cmp = static_cast<AstExpr *>(zirk_arena_alloc(st->arena, sizeof(AstExpr), alignof(AstExpr)));
        if (!s || !cmp) return nullptr;
        memset(cmp, 0, sizeof *cmp);
        cmp->kind = EXPR_BINARY;
        cmp->op = TOK_EQ;
        cmp->loc = match->loc;
        cmp->lhs = ct_x_ident(st->arena, name, match->loc);
        cmp->rhs = ct_x_int(st->arena, l, match->loc);
        s->cond = cmp;
        // The body is linked and not copied: the match and this `if` share it, and a change
        // through one shows in the other.
        s->then = match->comptime_arms[l].body;
        append(&tail, s);
    }
    return p.ok ? block_of(&p, let, match->loc) : nullptr;
}
