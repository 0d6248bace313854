// Module purity: compile-time code may call into a module only when it
// reaches no host, no capability and no foreign library. A module is pure
// when every module it imports is pure (or one of the allowed runtime
// modules), it uses only the memory primitives of the runtime bridge and it
// declares no `extern fn` of a library. The answer is kept in the entry.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/walk.h"
#include "module.h"

// The zero-length test comes before memcmp, so two empty names match even when their pointers are
// null.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

// Names match whole, by length and bytes: "rt_alloc" does not let "rt_alloc_total" through.
bool is_memory_primitive(const char *name, u32 len) {
    static const char *const k_names[] = {"rt_alloc", "rt_free", "rt_realloc", "rt_try_alloc", "rt_live_allocs", "rt_alloc_count"};
    for (const char *n : k_names)
        if (same(name, len, n, (u32)strlen(n))) return true;
    return false;
}

// Always returns false, so a caller can record the reason and give its answer in one return
// statement. Purity 2 means impure, 1 pure and 0 not yet decided.
static bool set_impure(CompileState *st, ModuleEntry *e, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // A longer reason is cut to 511 characters and still ends in a zero, so the strlen below stays
    // in the buffer.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    const char *r = zirk_arena_strndup(st->arena, buf, strlen(buf));
    // The fixed text keeps the reason non-null when the arena cannot hold the copy.
    e->purity_reason = r ? r : "a capability module";
    e->purity = 2;
    return false;
}

// The first field expression `alias.name` whose name is no memory primitive.
struct PuWalk {
    const char *alias;
    u32 alias_len;
    // Null until something is found; pu_module tests it before each further walk, so a later match
    // cannot replace the first.
    const char *name;
    u32 name_len;
};

static u32 pu_visit(void *user, u32 event, void *node) {
    if (event != WALK_EXPR) return WALK_ENTER;
    PuWalk *w = (PuWalk *)user;
    const AstExpr *e = (const AstExpr *)node;
    // Matches by spelling, and only when the base is a plain identifier. With alias "rt",
    // `rt.rt_free` is passed over, while `rt.other` stops the walk with "other" as the answer.
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT &&
        same(e->base->name, e->base->name_len, w->alias, w->alias_len) && !is_memory_primitive(e->name, e->name_len)) {
        w->name = e->name;
        w->name_len = e->name_len;
        return WALK_STOP;
    }
    return WALK_ENTER;
}

// Searches the module's own initialisers, component methods, compile-time blocks, default
// arguments and function bodies. Null means that no forbidden name was reached through the alias;
// otherwise the name points into the tree and out_len has its length.
const char *pu_module(const AstModule *m, const char *alias, u32 alias_len, u32 *out_len) {
    PuWalk pw = {alias, alias_len, nullptr, 0};
    AstWalker w = {};
    w.fn = pu_visit;
    w.user = &pw;
    for (const AstConst *k = m->consts; k && !pw.name; k = k->next)
        if (!k->is_stub && k->value) zirk_walk_expr(&w, k->value);
    for (const AstVar *v = m->vars; v && !pw.name; v = v->next)
        if (!v->is_stub && v->init) zirk_walk_expr(&w, v->init);
    for (const AstComponent *c = m->components; c && !pw.name; c = c->next) {
        if (c->is_stub) continue;
        for (AstStmt *b = c->comptime_blocks; b && !pw.name; b = b->next) zirk_walk_stmt(&w, b);
        for (const AstFn *f = c->methods; f && !pw.name; f = f->next)
            if (f->body) zirk_walk_stmts(&w, f->body->stmts);
    }
    for (const AstComptimeBlock *b = m->comptime_blocks; b && !pw.name; b = b->next)
        if (b->block) zirk_walk_stmt(&w, b->block);
    for (const AstFn *f = m->fns; f && !pw.name; f = f->next) {
        if (f->is_stub) continue;
        for (u32 i = 0; i < f->param_count && !pw.name; i++)
            if (f->params[i].default_) zirk_walk_expr(&w, f->params[i].default_);
        if (f->body && !pw.name) zirk_walk_stmts(&w, f->body->stmts);
    }
    *out_len = pw.name_len;
    return pw.name;
}

static void stem_of(const ModuleEntry *e, const char **s, u32 *n) {
    *s = "";
    *n = 0;
    if (e->path) import_stem(e->path, e->path_len, s, n);
}

// Decides by recursion over the imports and keeps the answer in the entry, so a module shared by
// many importers is examined once.
bool zirk_module_is_pure(CompileState *st, u32 index) {
    ModuleEntry *e = &st->entries[index];
    if (e->purity) return e->purity == 1;
    if (!e->ast) return set_impure(st, e, "it was not parsed");
    e->purity = 1;  // a module on an import cycle counts as pure while it is decided
    for (const AstImport *im = e->ast->imports; im; im = im->next) {
        if (im->style_import) continue;
        if (im->from_host) return set_impure(st, e, "imports the host module %.*s", (int)im->path_len, im->path);
        i32 t = find_module_for_import(st, im);
        if (t < 0) {
            // This import is optional, so a missing target does not count against the module.
            if (im->is_float_format) continue;
            return set_impure(st, e, "imports %.*s, which was not found", (int)im->path_len, im->path);
        }
        const char *s;
        u32 sl;
        stem_of(&st->entries[t], &s, &sl);
        // The bridge is judged by what is used of it. An import with a name list is checked name
        // by name; one with only an alias needs the walk over the module's code.
        if (same(s, sl, "zirkrt100", 9)) {
            const char *bad = nullptr;
            u32 bl = 0;
            for (u32 k = 0; k < im->name_count && !bad; k++)
                if (!is_memory_primitive(im->names[k].name, im->names[k].name_len)) bad = im->names[k].name, bl = im->names[k].name_len;
            if (!im->name_count && im->alias_len) bad = pu_module(e->ast, im->alias, im->alias_len, &bl);
            if (bad)
                return set_impure(st, e, "calls %.*s of the runtime bridge zirkrt100 (a pure module calls only its memory primitives)",
                                  (int)bl, bad);
            continue;
        }
        if (same(s, sl, "imagert", 7) || same(s, sl, "gfxrt", 5)) continue;
        // The reason given here names only the direct import; the cause further down is in that
        // module's own entry.
        if (!zirk_module_is_pure(st, (u32)t))
            return set_impure(st, e, "imports %.*s, a capability module", (int)im->path_len, im->path);
    }
    for (const AstFn *f = e->ast->fns; f; f = f->next)
        if (f->is_extern && f->link_lib && !f->is_stub)
            return set_impure(st, e, "declares extern fn %.*s of the library %.*s", (int)f->name_len, f->name,
                              (int)f->link_lib_len, f->link_lib);
    return true;
}

// Returns 1 for pure, 0 for impure and -1 when no answer could be reached. The reason is set only
// with 0; its text is not part of the local state, so it remains readable after the return.
int zirk_module_purity(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                       const char **out_reason, DiagFn diag, void *user) {
    if (out_reason) *out_reason = nullptr;
    CompileState st;
    if (!module_state_init(&st, arena, root_path, include_dirs, include_count, diag, user)) return -1;
    int answer = -1;
    // Purity needs the whole import tree, so a failed resolve or an exhausted arena leaves the
    // answer at -1.
    if (parse_and_resolve(&st, 0) && !zirk_arena_out_of_memory(arena)) {
        answer = zirk_module_is_pure(&st, 0) ? 1 : 0;
        if (!answer && out_reason) *out_reason = st.entries[0].purity_reason;
    }
    // Runs after failure too. Texts given back earlier have a null source, which free accepts.
    for (u32 i = 0; i < st.entry_count; i++) {
        free(st.entries[i].source);
        st.entries[i].source = nullptr;
    }
    return answer;
}
