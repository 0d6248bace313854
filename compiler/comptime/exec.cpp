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
#include "../front/list_seq.h"
#include "../front/fold.h"
#include "../front/threads.h"
#include "../front/walk.h"
#include "../module/comptime.h"
#include "ct_emit.h"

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

// The thread or one nested in it, at any depth, has a `@zirk` block.
static bool thread_has_zirk(const AstThread *t, u32 depth) {
    if (t->comptime_blocks) return true;
    for (const AstThread *n = t->nested; n && depth < 64; n = n->next)
        if (thread_has_zirk(n, depth + 1)) return true;
    return false;
}

bool zirk_comptime_has_code(const AstModule *m) {
    if (!m) return false;
    if (m->comptime_blocks) return true;
    for (const AstThread *t = m->threads; t; t = t->next)
        if (thread_has_zirk(t, 0)) return true;
    if (zirk_list_walk(m->structs, m->struct_seq, m->struct_seq_count,
                       [](const AstStruct *s) { return !s->stub_origin && s->comptime_blocks; }))
        return true;
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->comptime_blocks) return true;
    for (AstTypeAlias *a = m->aliases; a; a = a->next)
        if (ct_constraint_of(a)) return true;
    if (zirk_list_walk(m->fns, m->fn_seq, m->fn_seq_count, [](AstFn *f) {
            if (f->is_stub) return false;
            if (f->is_comptime) return true;
            if (f->no_zirk_stmts) return false;  // the parser saw no block in the body
            return fn_has_block(f) || (f->body && nested_block(f));
        }))
        return true;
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

// The blocks of a thread, then those of its nested threads; a block runs
// once (the list is emptied after it ran).
static int run_thread_blocks(ComptimeState *st, CtEmitState *es, AstThread *t, u32 depth) {
    if (depth > 64) {
        ct_error(st, t->loc, "threads nested too deeply for their @zirk blocks");
        return -1;
    }
    for (AstStmt *b = t->comptime_blocks; b; b = b->next) {
        es->cur_thread = t;
        int rc = run_block(st, b, b->loc);
        es->cur_thread = nullptr;
        if (rc != 0 || st->failed) return -1;
    }
    if (t->comptime_blocks) ct_image_invalidate(st);
    t->comptime_blocks = nullptr;
    for (AstThread *n = t->nested; n; n = n->next)
        if (run_thread_blocks(st, es, n, depth + 1) != 0) return -1;
    return 0;
}

template <class T> static T *joined(ZirkArena *a, const T *first, u32 n1, const T *second, u32 n2) {
    T *p = static_cast<T *>(zirk_arena_alloc(a, sizeof(T) * (n1 + n2 + 1), alignof(T)));
    if (!p) return nullptr;
    if (n1) memcpy(p, first, sizeof(T) * n1);
    if (n2) memcpy(p + n1, second, sizeof(T) * n2);
    return p;
}

// The blocks of a component; what they emitted is merged afterwards:
// dispatches after the component's own, vars and props before its own.
static int run_component_blocks(ComptimeState *st, CtEmitState *es, AstComponent *c) {
    if (!c->comptime_blocks) return 0;
    // A block that calls a host import's generator makes the component one
    // a host drives, once it has emitted a dispatch (decided on the blocks
    // as written, before they run and leave).
    bool hosted = ct_component_hosted(st->module, c);
    // Generators of an imported module cannot be called from a block yet:
    // blocks that hold nothing but calls of host generators are set aside
    // and the component gets its glue as a host-driven one.
    if (hosted && ct_component_only_host_calls(st->module, c)) {
        c->comptime_blocks = nullptr;
        c->comptime_block_count = 0;
        return ct_component_glue(st, c) ? 0 : -1;
    }
    es->var_count = es->prop_count = es->dispatch_count = 0;
    for (AstStmt *b = c->comptime_blocks; b; b = b->next) {
        es->cur_component = c;
        int rc = run_block(st, b, b->loc);
        es->cur_component = nullptr;
        if (rc != 0 || st->failed) return -1;
    }
    for (u32 i = 0; i < es->dispatch_count; i++) {
        const AstDispatch *d = &es->dispatches[i];
        bool twice = false;
        for (u32 k = 0; k < c->dispatch_count && !twice; k++)
            twice = d->name_len == c->dispatches[k].name_len && memcmp(d->name, c->dispatches[k].name, d->name_len) == 0;
        for (u32 k = 0; k < i && !twice; k++)
            twice = d->name_len == es->dispatches[k].name_len && memcmp(d->name, es->dispatches[k].name, d->name_len) == 0;
        if (twice) {
            ct_error(st, d->loc,
                     ct_fmt(st->arena, "duplicate dispatch '%.*s' in component '%.*s'", static_cast<int>(d->name_len), d->name,
                            static_cast<int>(c->name_len), c->name));
            return -1;
        }
    }
    if (c->prop_count + es->prop_count > AST_MAX_PROPS) {
        ct_error(st, c->comptime_blocks->loc,
                 ct_fmt(st->arena, "component '%.*s' has %u props with the emitted ones: at most %u", static_cast<int>(c->name_len), c->name,
                        c->prop_count + es->prop_count, AST_MAX_PROPS));
        return -1;
    }
    if (c->dispatch_count + es->dispatch_count > AST_MAX_DISPATCHES) {
        ct_error(st, c->comptime_blocks->loc,
                 ct_fmt(st->arena, "component '%.*s' has %u dispatches with the emitted ones: at most %u", static_cast<int>(c->name_len),
                        c->name, c->dispatch_count + es->dispatch_count, AST_MAX_DISPATCHES));
        return -1;
    }
    AstDispatch *d = joined(st->arena, c->dispatches, c->dispatch_count, es->dispatches, es->dispatch_count);
    AstCompVar *v = joined(st->arena, es->vars, es->var_count, c->vars, c->var_count);
    AstProp *p = joined(st->arena, es->props, es->prop_count, c->props, c->prop_count);
    if (!d || !v || !p) return -1;
    c->dispatches = d;
    c->dispatch_count += es->dispatch_count;
    c->vars = v;
    c->var_count += es->var_count;
    c->props = p;
    c->prop_count += es->prop_count;
    c->comptime_blocks = nullptr;
    c->comptime_block_count = 0;
    ct_image_invalidate(st);
    bool emitted = es->dispatch_count > 0;
    if (hosted && emitted && !ct_component_glue(st, c)) return -1;
    return 0;
}

bool zirk_comptime_fold_and_scan(ZirkArena *arena, AstModule *m) {
    if (!m) return false;
    zirk_fold_consts(arena, m);
    return zirk_comptime_has_code(m);
}

int zirk_comptime_exec_with_deps(ZirkArena *arena, AstModule *m, AstModule *const *deps, u32 dep_count, DiagFn diag,
                                 void *user) {
    if (!zirk_comptime_fold_and_scan(arena, m)) return 0;
    return zirk_comptime_run_with_deps(arena, m, deps, dep_count, diag, user);
}

int zirk_comptime_run_with_deps(ZirkArena *arena, AstModule *m, AstModule *const *deps, u32 dep_count, DiagFn diag,
                                void *user) {
    if (!zirk_check_declarations(arena, m, diag, user)) return -1;
    // Without a host nothing is shared between modules: the tables (the
    // parameter-scan memo among them) start empty.
    if (!zirk_comptime_has_host()) ct_tables_reset();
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
    if (rc == 0) rc = ct_run_struct_blocks(&st);
    if (rc == 0) rc = ct_run_constraint_blocks(&st);
    CtEmitState *es = rc == 0 ? ct_emit_state(&st) : nullptr;
    if (rc == 0 && !es) {
        ct_error(&st, m->comptime_blocks ? m->comptime_blocks->loc : SrcLoc{}, "out of memory for compile-time execution");
        rc = -1;
    }
    for (AstComponent *c = m->components; c && rc == 0; c = c->next)
        if (!c->is_stub) rc = run_component_blocks(&st, es, c);
    for (AstThread *t = m->threads; t && rc == 0; t = t->next) rc = run_thread_blocks(&st, es, t, 0);
    // Threads whose blocks ran, and the threads they emitted, are rewritten now.
    if (rc == 0 && m->threads) {
        if (!zirk_threads_desugar_late(arena, m, diag, user)) rc = -1;
        ct_image_invalidate(&st);
    }
    for (AstComptimeBlock *b = m->comptime_blocks; b && rc == 0; b = b->next) {
        // An `@emit @link` holds for the externs of its own block.
        es->link = nullptr;
        es->link_len = 0;
        es->added_count = 0;
        rc = run_block(&st, b->block, b->loc);
        for (u32 i = 0; i < es->added_count && rc == 0; i++) rc = run_component_blocks(&st, es, es->added[i]);
        es->added_count = 0;
    }
    // `@thread_local` uses in the functions the blocks emitted.
    if (rc == 0 && !zirk_threads_walk_thread_locals_late(arena, m, diag, user)) rc = -1;
    for (AstFn *f = m->fns; f && rc == 0; f = f->next) {
        if (!f->body || f->is_comptime || f->is_stub) continue;
        AstStmt **link = &f->body->stmts;
        while (*link && rc == 0) {
            AstStmt *s = *link;
            if (s->kind != STMT_COMPTIME_BLOCK) {
                link = &s->next;
                continue;
            }
            es->in_body = 1;
            es->stmt_count = 0;
            rc = run_block(&st, s, s->loc);
            es->in_body = 0;
            if (rc != 0) break;
            // The emitted statements take the block's place.
            AstStmt *rest = s->next;
            for (u32 i = 0; i < es->stmt_count; i++) {
                *link = es->stmts[i];
                link = &es->stmts[i]->next;
            }
            *link = rest;
        }
    }
    if (st.failed) rc = -1;
    ct_image_free(&st);
    ct_prelude_release(&st);
    ct_emit_free(&st);
    ct_types_free(&st);
    ct_handles_free(&st);
    free(st.engine_ranges);
    return rc;
}

int zirk_comptime_exec(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    return zirk_comptime_exec_with_deps(arena, m, nullptr, 0, diag, user);
}

// Checking mode: the module's compile-time functions are checked where they
// really compile (desugared, with the prelude), nothing is lowered or run.
// Reported: each function the desugarer refuses (once) and each error that
// lies in compile-time code of the module; not errors inside the prelude,
// nor those of run-time code (the module's own check gave those).
static bool is_import_generator(const AstFn *f) { return memchr(f->name, '.', f->name_len) != nullptr; }

bool zirk_typecheck_comptime(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    bool any = false;
    for (const AstFn *f = m ? m->fns : nullptr; f && !any; f = f->next) any = f->is_comptime && !f->is_stub && f->body;
    if (!any) return true;
    if (!zirk_comptime_has_host()) ct_tables_reset();
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = arena;
    st.module = m;
    st.diag = diag;
    st.user = user;
    bool ok = true;
    if (ct_image_check(&st)) {
        CtImage *img = st.image;
        for (u32 i = 0; i < img->refusal_count; i++) {
            ct_error(&st, img->refusals[i].loc, img->refusals[i].message);
            ok = false;
        }
        for (u32 i = 0; i < img->error_count; i++) {
            const CtUnitError *e = &img->errors[i];
            if (!e->owner || !e->owner->ct_copy || is_import_generator(e->owner)) continue;
            bool refused = false;
            for (u32 k = 0; k < img->refusal_count && !refused; k++) refused = img->refusals[k].owner == e->owner;
            if (refused) continue;
            if (zirk_loc_file(e->loc) && strcmp(zirk_loc_file(e->loc), "<compile-time prelude>") == 0) continue;
            ct_error(&st, e->loc, e->message);
            ok = false;
        }
    }
    ct_image_free(&st);
    ct_prelude_release(&st);
    ct_emit_free(&st);
    ct_types_free(&st);
    ct_handles_free(&st);
    free(st.engine_ranges);
    return ok;
}
