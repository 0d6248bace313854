// The compile driver's side of the compile-time engine: the four callbacks
// through which compile-time code reaches the other modules of the compile
// (their restricted TAC, a merge of dependency TACs, their purity, and stubs
// for imports it added), and installing them for the length of a compile.
#include <cstdlib>
#include <cstring>

#include "module.h"

// Finds a module by the identity of its tree, not by name or path. A null tree, or one that is not
// in this compile, gives -1, which each callback below tests before it indexes the entries.
static i32 entry_of(CompileState *st, const AstModule *ast) {
    for (u32 i = 0; ast && i < st->entry_count; i++)
        if (st->entries[i].ast == ast) return (i32)i;
    return -1;
}

TacModule *ct_host_dep_tac(void *user, AstModule *ast, const CtName *names, u32 count, bool everything) {
    CompileState *st = (CompileState *)user;
    i32 i = entry_of(st, ast);
    if (i < 0) return nullptr;
    // The cache arena is preferred when there is one, because the cached TAC lies in the arena it
    // was built in and can serve later requests only while that arena lives.
    return zirk_ct_dep_tac(st->cache_arena ? st->cache_arena : st->arena, ast, &st->entries[i].dep_tac, names, count,
                          everything);
}

TacModule *ct_host_merge(void *user, AstModule *const *asts, TacModule *const *tacs, u32 count, u32 *out_fn_bases,
                         u32 *out_global_bases) {
    CompileState *st = (CompileState *)user;
    // At least one slot is requested, so a count of 0 still gets a pointer and null means only
    // that memory ran out.
    u32 *idx = (u32 *)zirk_arena_alloc(st->arena, sizeof(u32) * (count ? count : 1), 4);
    if (!idx) return nullptr;
    for (u32 k = 0; k < count; k++) {
        i32 i = entry_of(st, asts[k]);
        if (i < 0) return nullptr;
        idx[k] = (u32)i;
    }
    // The engine owns the result's arena from here on.
    ZirkArena *a = zirk_arena_create(1u << 20);
    if (!a) return nullptr;
    TacModule *m = merge_tacs(st, a, idx, count, tacs);
    // A module may come back although an allocation in the arena failed, so both are tested before
    // the result is handed over.
    if (!m || zirk_arena_out_of_memory(a)) {
        zirk_arena_destroy(a);
        return nullptr;
    }
    for (u32 k = 0; k < count; k++) {
        if (out_fn_bases) out_fn_bases[k] = st->entries[idx[k]].fn_base;
        if (out_global_bases) out_global_bases[k] = st->entries[idx[k]].global_base;
    }
    // The root range spans the whole merged module: with 12 functions it is first 0, count 12.
    m->root_fn_first = 0;
    m->root_fn_count = m->fn_count;
    return m;
}

// Answers 2 or 3 for the modules matched by file stem, before any purity walk, 1 for a pure module
// and 0 otherwise. The reason stays null when the tree is unknown.
int ct_host_purity(void *user, AstModule *ast, const char **out_reason) {
    CompileState *st = (CompileState *)user;
    if (out_reason) *out_reason = nullptr;
    i32 i = entry_of(st, ast);
    if (i < 0) return 0;
    const ModuleEntry *e = &st->entries[i];
    const char *s = "";
    u32 n = 0;
    if (e->path) import_stem(e->path, e->path_len, &s, &n);
    if (n == 9 && memcmp(s, "zirkrt100", 9) == 0) return 2;
    if ((n == 7 && memcmp(s, "imagert", 7) == 0) || (n == 5 && memcmp(s, "gfxrt", 5) == 0)) return 3;
    if (zirk_module_is_pure(st, (u32)i)) return 1;
    if (out_reason) *out_reason = st->entries[i].purity_reason;
    return 0;
}

void ct_host_sync(void *user, AstModule *ast) {
    CompileState *st = (CompileState *)user;
    i32 i = entry_of(st, ast);
    if (i < 0) return;
    ModuleEntry *e = &st->entries[i];
    if (!e->in_comptime || !e->ast) return;
    // A null tail means the module had no import when its compile-time code started, so the whole
    // list is new.
    AstImport *added = e->comptime_import_tail ? e->comptime_import_tail->next : e->ast->imports;
    if (!added) return;
    inject_extern_stubs(st, (u32)i, added);
    AstImport *tail = added;
    while (tail->next) tail = tail->next;
    // Moving the tail keeps a later call from stubbing the same imports twice: with A and B
    // present and C added, C is stubbed and becomes the tail, and prepare_module then starts after
    // C.
    e->comptime_import_tail = tail;
}

void ct_host_fill(ComptimeHost *host, CompileState *st) {
    host->user = st;
    host->dep_tac = ct_host_dep_tac;
    host->merge = ct_host_merge;
    host->purity = ct_host_purity;
    host->sync = ct_host_sync;
}

HostHold begin_host(ComptimeHost *host, CompileState *st) {
    ct_host_fill(host, st);
    // A host already in place means this compile is nested, so its state is saved, not reset.
    // HOST_NONE tells end_host that there is nothing to undo.
    if (zirk_comptime_has_host()) return zirk_comptime_push_host(host) ? HOST_PUSHED : HOST_NONE;
    zirk_comptime_set_host(host);
    return HOST_SET;
}

void end_host(HostHold hold) {
    if (hold == HOST_PUSHED) zirk_comptime_pop_host();
    else if (hold == HOST_SET) zirk_comptime_set_host(nullptr);
}

void free_dep_caches(CompileState *st) {
    for (u32 i = 0; st->entries && i < st->entry_count; i++) zirk_ct_dep_cache_free_names(&st->entries[i].dep_tac);
}
