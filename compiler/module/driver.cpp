// The compile pipeline as far as it is built: resolve every module of the
// program, apply the `@windowed` rule, then prepare each module in dependency
// order (import stubs, compile-time code, style pass, type check).
//
// Lowering each module, merging the TACs and the program-wide steps after
// preparing are not built yet: module_check_program ends after the last
// module is prepared.
#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../front/diag.h"
#include "../front/style.h"
#include "module.h"

AstModule *style_import_target(void *state, const AstImport *import) {
    CompileState *st = (CompileState *)state;
    i32 i = find_module_for_import(st, import);
    return i < 0 ? nullptr : st->entries[i].ast;
}

// The compile-time engine is not built yet: a module without compile-time
// code passes; one with some gets one error at its first `@zirk` block.
static int comptime_stand_in(AstModule *m, DiagFn diag, void *user) {
    if (!m->comptime_blocks) return 0;
    zirk_diag_emit(diag, user, DIAG_ERROR, m->comptime_blocks->loc, "compile-time code cannot run yet", nullptr);
    return 1;
}

bool prepare_module(ZirkArena *arena, CompileState *st, u32 position, DiagFn diag, void *user) {
    u32 index = st->order[position];
    ModuleEntry *e = &st->entries[index];
    AstModule *m = e->ast;
    inject_extern_stubs(st, index, nullptr);
    if (st->stub_failed) return false;
    AstImport *tail = m->imports;
    while (tail && tail->next) tail = tail->next;
    e->comptime_import_tail = tail;
    e->in_comptime = 1;
    int ct = comptime_stand_in(m, diag, user);
    e->in_comptime = 0;
    if (ct != 0 && !st->keep_going) return false;
    AstImport *added = e->comptime_import_tail ? e->comptime_import_tail->next : m->imports;
    if (added) inject_extern_stubs(st, index, added);
    if (st->stub_failed) return false;
    if (!zirk_style_module(arena, m, style_import_target, st, diag, user) && !st->keep_going) return false;
    if (!zirk_typecheck(arena, m, diag, user) && !st->keep_going) return false;
    return true;
}

static void free_sources(CompileState *st) {
    for (u32 i = 0; i < st->entry_count; i++) {
        free(st->entries[i].source);
        st->entries[i].source = nullptr;
    }
}

bool module_check_program(CompileState *st) {
    if (!st->entries || !st->order) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    bool ok = parse_and_resolve(st, 0);
    if (ok) {
        for (u32 i = 1; i < st->entry_count; i++) {
            AstModule *m = st->entries[i].ast;
            if (!m || !m->windowed) continue;
            zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, m->windowed_loc,
                           "@windowed goes in the root file's #resource region: a module another imports can't "
                           "decide how its program is packaged",
                           nullptr);
            ok = false;
        }
    }
    for (u32 p = 0; ok && p < st->order_count; p++) ok = prepare_module(st->arena, st, p, st->diag, st->diag_user);
    // Lowering every module and merging them come here once they are built.
    if (zirk_arena_out_of_memory(st->arena)) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        ok = false;
    }
    free_sources(st);
    return ok;
}

bool zirk_check_modules(ZirkArena *arena, AstModule *root, const char *root_path, const char *const *include_dirs, u32 include_count,
                        DiagFn diag, void *user) {
    CompileState st;
    if (!module_state_init(&st, arena, root_path, include_dirs, include_count, diag, user)) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    if (root) {
        // The caller keeps reading the root's tree, whose stubs point into
        // the imported modules' texts: those texts live in the arena.
        st.entries[0].ast = root;
        st.entries[0].parsed = 1;
        st.sources_in_arena = 1;
    }
    return module_check_program(&st);
}
