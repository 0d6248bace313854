// The engine's entry for one module: whether it has compile-time code, and
// running that code in the fixed order: `@zirk const` initialisers (each
// replaced by the literal of its value), module-level `@zirk` blocks, then
// the `@zirk` blocks at the top of function bodies (each taken out of the
// body once it ran). One image serves them all unless something a piece
// relies on changed.
#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../check/decls.h"
#include "../front/arena.h"
#include "../front/fold.h"
#include "../front/walk.h"
#include "ct_local.h"

static u32 find_nested(void *user, u32 event, void *node) {
    if (event != WALK_STMT) return WALK_ENTER;
    AstStmt *s = static_cast<AstStmt *>(node);
    if (s->kind == STMT_COMPTIME_BLOCK) {
        *static_cast<AstStmt **>(user) = s;
        return WALK_STOP;
    }
    return WALK_ENTER;
}

// A `@zirk` block below the top of a function body (inside an `if`, a loop or
// a block), or null.
static AstStmt *nested_block(AstFn *f) {
    AstStmt *found = nullptr;
    for (AstStmt *s = f->body ? f->body->stmts : nullptr; s && !found; s = s->next) {
        if (s->kind == STMT_COMPTIME_BLOCK) continue;
        AstWalker w = {find_nested, &found, false, 0, false, false};
        zirk_walk_stmt(&w, s);
    }
    return found;
}

static bool fn_has_block(const AstFn *f) {
    for (const AstStmt *s = f->body ? f->body->stmts : nullptr; s; s = s->next)
        if (s->kind == STMT_COMPTIME_BLOCK) return true;
    return false;
}

bool zirk_comptime_has_code(const AstModule *m) {
    if (!m) return false;
    if (m->comptime_blocks) return true;
    for (const AstThread *t = m->threads; t; t = t->next)
        if (t->comptime_blocks) return true;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!s->stub_origin && s->comptime_blocks) return true;
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->comptime_blocks) return true;
    for (const AstFn *f = m->fns; f; f = f->next) {
        if (f->is_stub) continue;
        if (f->is_comptime || fn_has_block(f)) return true;
        if (f->body && !f->is_comptime && nested_block(const_cast<AstFn *>(f))) return true;
    }
    for (const AstConst *c = m->consts; c; c = c->next)
        if (!c->is_stub && (c->is_comptime || (c->value && (c->value->kind == EXPR_CALL || c->value->kind == EXPR_BUILTIN))))
            return true;
    return false;
}

static int run_const(ComptimeState *st, AstConst *c) {
    CtRun run;
    memset(&run, 0, sizeof run);
    st->current_const = c;
    run.const_type = c->type;
    // Without a declared type the const takes the one the checker gave the
    // entry's `var __v` for its value.
    if (!run.const_type && ct_image_ready(st)) {
        CtEntry *e = ct_image_entry(st->image, c);
        if (e && e->fn && e->checks && e->fn->body && e->fn->body->stmts) run.const_type = e->fn->body->stmts->type;
        // An entry that fails on its `var __v` itself: the value has no
        // type a variable can take.
        bool untyped = e && e->fn && e->checks && !run.const_type;
        for (u32 i = 0; e && e->fn && !e->checks && i < st->image->error_count; i++)
            untyped = untyped || (st->image->errors[i].owner == e->fn && strstr(st->image->errors[i].message, "'__v'"));
        if (untyped) {
            ct_error(st, c->loc, "give the @zirk const a type: its value's type can't be written");
            return -1;
        }
    }
    int rc = ct_run_entry(st, c, c->loc, &run);
    st->current_const = nullptr;
    if (rc != 0) return -1;
    if (!run.const_value) {
        ct_error(st, c->loc,
                 ct_fmt(st->arena, "@zirk const '%.*s': its value has no literal form (%s)", static_cast<int>(c->name_len), c->name,
                        run.reason ? run.reason : "no value"));
        return -1;
    }
    c->value = run.const_value;
    // Code that did not check for want of the const's value may check now.
    CtImage *img = st->image;
    for (u32 i = 0; img && i < img->error_count; i++) {
        const char *msg = img->errors[i].message;
        for (const char *q = strchr(msg, '\''); q; q = strchr(q + 1, '\''))
            if (strncmp(q + 1, c->name, c->name_len) == 0 && q[1 + c->name_len] == '\'') {
                img->generation++;
                return 0;
            }
    }
    return 0;
}

static int run_block(ComptimeState *st, const void *key, SrcLoc at) {
    CtRun run;
    memset(&run, 0, sizeof run);
    return ct_run_entry(st, key, at, &run);
}

// Blocks the engine does not run yet are reported, never left silently.
static bool report_unsupported(ComptimeState *st) {
    AstModule *m = st->module;
    bool bad = false;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!s->stub_origin && s->comptime_blocks) {
            ct_error(st, s->comptime_blocks->loc, "@zirk blocks of structs cannot run yet");
            bad = true;
        }
    for (AstComponent *c = m->components; c; c = c->next)
        if (c->comptime_blocks) {
            // Until component blocks run, a component whose block calls a
            // host import's generator is taken as host-driven: the block is
            // set aside and the component gets its glue.
            if (ct_component_hosted(m, c)) {
                c->comptime_blocks = nullptr;
                c->comptime_block_count = 0;
                if (!ct_component_glue(st, c)) bad = true;
                continue;
            }
            ct_error(st, c->comptime_blocks->loc, "@zirk blocks of components cannot run yet");
            bad = true;
        }
    for (const AstThread *t = m->threads; t; t = t->next)
        if (t->comptime_blocks) {
            ct_error(st, t->comptime_blocks->loc, "@zirk blocks of threads cannot run yet");
            bad = true;
        }
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->body || f->is_comptime || f->is_stub) continue;
        if (AstStmt *s = nested_block(f)) {
            ct_error(st, s->loc,
                     "a @zirk block runs only at the top of a function body: move it out of the if, loop or block around it");
            bad = true;
        }
    }
    return bad;
}

int zirk_comptime_exec_with_deps(ZirkArena *arena, AstModule *m, AstModule *const *deps, u32 dep_count, DiagFn diag,
                                 void *user) {
    if (!m) return 0;
    zirk_fold_consts(arena, m);
    if (!zirk_comptime_has_code(m)) return 0;
    if (!zirk_check_declarations(arena, m, diag, user)) return -1;
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = arena;
    st.module = m;
    st.deps = deps;
    st.dep_count = dep_count;
    st.diag = diag;
    st.user = user;
    int rc = report_unsupported(&st) ? -1 : 0;
    // `@target` and `@program` in a `@zirk const` are values of this compile:
    // the const holds them as plain literals.
    for (AstConst *c = m->consts; c; c = c->next)
        if (c->is_comptime && !c->is_stub && c->value && c->value->kind == EXPR_STRING && c->value->source != AST_STRING_LITERAL) {
            AstExpr *lit = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
            if (!lit) continue;
            memcpy(lit, c->value, sizeof *lit);
            lit->source = AST_STRING_LITERAL;
            c->value = lit;
        }
    bool ran_const = false;
    for (AstConst *c = m->consts; c && rc == 0; c = c->next) {
        if (!ct_const_runs(c)) continue;
        rc = run_const(&st, c);
        ran_const = true;
    }
    if (ran_const) zirk_fold_consts(arena, m);
    for (AstComptimeBlock *b = m->comptime_blocks; b && rc == 0; b = b->next) rc = run_block(&st, b->block, b->loc);
    for (AstFn *f = m->fns; f && rc == 0; f = f->next) {
        if (!f->body || f->is_comptime || f->is_stub) continue;
        AstStmt **link = &f->body->stmts;
        while (*link && rc == 0) {
            AstStmt *s = *link;
            if (s->kind != STMT_COMPTIME_BLOCK) {
                link = &s->next;
                continue;
            }
            rc = run_block(&st, s, s->loc);
            if (rc == 0) *link = s->next;  // it emitted nothing: it leaves the body
            else link = &s->next;
        }
    }
    if (st.failed) rc = -1;
    ct_image_free(&st);
    ct_types_free(&st);
    free(st.engine_ranges);
    return rc;
}

int zirk_comptime_exec(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    return zirk_comptime_exec_with_deps(arena, m, nullptr, 0, diag, user);
}

// Checking mode: the image is built to learn its errors, nothing runs.
bool zirk_typecheck_comptime(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    if (!m || !zirk_comptime_has_code(m)) return true;
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = arena;
    st.module = m;
    st.diag = diag;
    st.user = user;
    bool ok = ct_image_ready(&st);
    CtImage *img = st.image;
    for (u32 i = 0; ok && img && i < img->entry_count; i++) {
        const CtEntry *e = &img->entries[i];
        if (e->refusal) {
            ct_error(&st, e->refusal_loc, e->refusal);
            ok = false;
            continue;
        }
        for (u32 k = 0; k < img->error_count; k++)
            if (img->errors[k].owner == e->fn) {
                ct_error(&st, img->errors[k].loc, img->errors[k].message);
                ok = false;
            }
    }
    ct_image_free(&st);
    ct_types_free(&st);
    free(st.engine_ranges);
    return ok && !st.failed;
}
