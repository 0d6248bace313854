// The compile pipeline: resolve every module of the program, apply the
// `@windowed` rule, prepare each module in dependency order (import stubs,
// compile-time code, style pass, type check), lower each one with one
// program-wide dispatch registry and merge them into one TAC module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../comptime/comptime.h"
#include "../front/diag.h"
#include "../front/regions.h"
#include "../front/timing.h"
#include "../front/style.h"
#include "../front/sys.h"
#include "../lower/lower.h"
#include "../tac/tac_frozen.h"
#include "../tac/tac_global_loads.h"
#include "../tac/tac_purity.h"
#include "module.h"
#include "shader.h"

AstModule *style_import_target(void *state, const AstImport *import) {
    CompileState *st = (CompileState *)state;
    i32 i = find_module_for_import(st, import);
    return i < 0 ? nullptr : st->entries[i].ast;
}

// Runs the module's compile-time code with the modules before it in the
// order as its dependencies. Without a host nothing is shared between
// modules: the engine's tables start empty. A module without such code
// (folding its constants makes none) gets no list of them: making one for
// every module would be quadratic in the module count. Its declarations
// are walked once to learn that.
int comptime_exec_module(CompileState *st, u32 position, DiagFn diag, void *user, bool purity_first) {
    ZirkArena *arena = st->arena;
    AstModule *m = st->entries[st->order[position]].ast;
    if (!zirk_comptime_has_host()) ct_tables_reset();
    zirk_comptime_gate_enter();
    bool has_code = zirk_comptime_fold_and_scan(arena, m);
    zirk_comptime_gate_leave();
    st->entries[st->order[position]].comptime_none = !has_code;
    if (!has_code) return 0;
    // What the code makes (an extern of a library among it) is not the
    // module's as written: its purity is decided first.
    if (purity_first) zirk_module_is_pure(st, st->order[position]);
    AstModule **deps = (AstModule **)zirk_arena_alloc(arena, sizeof(AstModule *) * (position ? position : 1), alignof(AstModule *));
    if (!deps) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return -1;
    }
    for (u32 i = 0; i < position; i++) deps[i] = st->entries[st->order[i]].ast;
    zirk_comptime_gate_enter();
    int rc = zirk_comptime_run_with_deps(arena, m, deps, position, diag, user);
    zirk_comptime_gate_leave();
    return rc;
}

static bool has_comptime_fns(const AstModule *m) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (f->is_comptime && !f->is_stub && f->body) return true;
    return false;
}

bool prepare_module(ZirkArena *arena, CompileState *st, u32 position, DiagFn diag, void *user) {
    u32 index = st->order[position];
    ModuleEntry *e = &st->entries[index];
    AstModule *m = e->ast;
    double clock_mark = zirk_tm_start();
    inject_extern_stubs(st, index, nullptr);
    zirk_tm_mark("  stubs", e->path, e->path_len, &clock_mark);
    if (st->stub_failed) return false;
    AstImport *tail = m->imports;
    while (tail && tail->next) tail = tail->next;
    e->comptime_import_tail = tail;
    e->in_comptime = 1;
    int ct = comptime_exec_module(st, position, diag, user, true);
    e->in_comptime = 0;
    zirk_tm_mark("  comptime", e->path, e->path_len, &clock_mark);
    // A check (no shaders are emitted) goes on to the type check, so every
    // message the checker has for the module is given.
    bool checking = st->keep_going || !st->emit_shaders;
    if (ct != 0 && !checking) return false;
    AstImport *added = e->comptime_import_tail ? e->comptime_import_tail->next : m->imports;
    if (added) inject_extern_stubs(st, index, added);
    if (st->stub_failed) return false;
    bool styled = zirk_style_module(arena, m, style_import_target, st, diag, user);
    zirk_tm_mark("  style", e->path, e->path_len, &clock_mark);
    if (!styled && !st->keep_going) return false;
    // A compile fills the texts of the module's shader stages from the
    // descriptions its type check gives.
    bool shaders = st->emit_shaders;
    if (shaders) shader_collect_begin(arena);
    bool checked = zirk_typecheck(arena, m, diag, user);
    if (shaders) shader_collect_end();
    zirk_tm_mark("  typecheck", e->path, e->path_len, &clock_mark);
    if (!checked && !st->keep_going) return false;
    // Compile-time code that ran was checked as it ran; the compile-time
    // functions are checked as they compile even where nothing called them
    // (the module's own check leaves them out): in a check for the root
    // alone, in a compile for every module, which must pass. A module whose
    // scan found no compile-time code has no such function (only the engine
    // makes them after the parse), so its functions are not walked again.
    if (st->keep_going && index == 0 && ct == 0) {
        zirk_typecheck_comptime(arena, m, diag, user);
        zirk_tm_mark("  tc_comptime", e->path, e->path_len, &clock_mark);
    } else if (!st->keep_going && ct == 0 && !e->comptime_none && has_comptime_fns(m)) {
        bool ct_checked = zirk_typecheck_comptime(arena, m, diag, user);
        zirk_tm_mark("  tc_comptime", e->path, e->path_len, &clock_mark);
        if (!ct_checked && !checking) return false;
    }
    if (shaders && checked && !zirk_shader_emit_module(arena, m, st->include_dirs, st->include_count, diag, user)) return false;
    return true;
}

static bool g_keep_sources = false;

void zirk_module_keep_sources(bool on) { g_keep_sources = on; }
bool zirk_module_sources_kept(void) { return g_keep_sources; }

// The module texts read from disk, unless a host keeps them for later use of
// the trees (which point into them).
void free_module_texts(CompileState *st) {
    if (g_keep_sources) return;
    for (u32 i = 0; i < st->entry_count; i++) {
        free(st->entries[i].source);
        st->entries[i].source = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The pipeline
// ---------------------------------------------------------------------------

static void (*g_parsed_hook)(void *user, u64 bytes);
static void *g_parsed_user;

void zirk_compile_set_parsed_hook(void (*fn)(void *user, u64 bytes), void *user) {
    g_parsed_hook = fn;
    g_parsed_user = user;
}

// Resolving every module, the `@windowed` rule and preparing every module in
// dependency order. A program of one module goes through the same steps, so
// that a single file is checked as a split one is.
static bool front_steps(CompileState *st, double *clock_mark) {
    bool ok = parse_and_resolve(st, 0);
    zirk_tm_mark("parse", nullptr, 0, clock_mark);
    if (void (*hook)(void *, u64) = g_parsed_hook) {
        g_parsed_hook = nullptr;
        hook(g_parsed_user, st->bytes_read);
    }
    if (ok && st->stopped) ok = false;  // the embedder vetoed a module: every import was still reported
    bool parse_ok = ok;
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
    // Build settings, then keyed translations and the program's languages
    // (an error of the @windowed rule still waits for the settings' own).
    bool windowed_ok = ok;
    if (parse_ok) ok = apply_build_settings(st) && windowed_ok;
    if (ok) ok = localize_keys(st);
    if (ok) fill_program_languages(st);
    // Purity is decided when compile-time code asks for it, from the module
    // as written: a module whose own compile-time code could change that
    // has it decided before the code runs, and no other one is changed
    // before the question (its stubs are left out of the answer). A program
    // without compile-time code never walks its modules for it.
    for (u32 p = 0; ok && p < st->order_count; p++) {
        ok = prepare_module(st->arena, st, p, st->diag, st->diag_user);
        const ModuleEntry *e = &st->entries[st->order[p]];
        zirk_tm_mark("prepare", e->path, e->path_len, clock_mark);
    }
    return ok;
}

static bool finish(CompileState *st, bool ok) {
    if (zirk_arena_out_of_memory(st->arena)) {
        if (!st->oom_said) zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        ok = false;
    }
    free_module_texts(st);
    free_dep_caches(st);
    return ok;
}

bool module_check_program(CompileState *st) {
    if (!st->entries || !st->order) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    ComptimeHost host;
    HostHold hold = begin_host(&host, st);
    double mark = zirk_tm_start();
    bool ok = front_steps(st, &mark);
    zirk_tm_totals();
    end_host(hold);
    return finish(st, ok);
}

// ---------------------------------------------------------------------------
// Lowering only what the program reaches
// ---------------------------------------------------------------------------

static bool g_lower_reachable = false;

void zirk_compile_set_lower_reachable(bool on) { g_lower_reachable = on; }

static bool lower_reachable_wanted(const CompileState *st) {
    const AstModule *root = st->entries[0].ast;
    return st->lower_reachable && !st->relower && !st->subset_count && !zirk_libraries_shared() && root &&
           !root->library_name_len;
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// Whether the path lies in the directory. A Windows path may be written
// with either separator (the driver keeps a module's with the system's, an
// include directory as it was given), so any separator matches any.
static bool path_in_dir(const char *path, u32 path_len, const char *dir) {
    size_t n = dir ? strlen(dir) : 0;
    while (n > 1 && is_sep(dir[n - 1])) n--;
    if (!n || path_len <= n || !is_sep(path[n])) return false;
    for (size_t i = 0; i < n; i++)
        if (path[i] != dir[i] && !(is_sep(path[i]) && is_sep(dir[i]))) return false;
    return true;
}

// A module read from an include directory (the standard library): its
// bodies are lowered only where the rest of the program reaches them.
static bool from_include_dir(const CompileState *st, u32 index) {
    const ModuleEntry *e = &st->entries[index];
    if (index == 0 || !e->path) return false;
    for (u32 d = 0; d < st->include_count; d++)
        if (path_in_dir(e->path, e->path_len, st->include_dirs[d])) return true;
    return false;
}

static int cmp_decl(const void *a, const void *b) {
    uintptr_t x = (uintptr_t)*(const void *const *)a, y = (uintptr_t)*(const void *const *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The declaration an import stub stands for, through stubs of stubs.
static const AstFn *stub_origin_of(const AstFn *d) {
    for (u32 depth = 0; d->stub_origin && depth < 64; depth++) d = d->stub_origin;
    return d;
}

// The functions of the include directories' modules in the order, sorted by
// address, into *out (null and 0 for none); false when memory ran out.
static bool include_fns(CompileState *st, const AstFn ***out, u32 *out_count) {
    *out = nullptr;
    *out_count = 0;
    u64 n = 0;
    for (u32 p = 0; p < st->order_count; p++)
        if (from_include_dir(st, st->order[p]))
            for (const AstFn *d = st->entries[st->order[p]].ast->fns; d; d = d->next) n++;
    if (!n) return true;
    const AstFn **all = (const AstFn **)zirk_arena_alloc(st->arena, sizeof(AstFn *) * n, 8);
    if (!all) return false;
    u32 k = 0;
    for (u32 p = 0; p < st->order_count; p++)
        if (from_include_dir(st, st->order[p]))
            for (const AstFn *d = st->entries[st->order[p]].ast->fns; d; d = d->next) all[k++] = d;
    qsort(all, k, sizeof *all, cmp_decl);
    *out = all;
    *out_count = k;
    return true;
}

// Whether a stub of the module stands for a function of those (only such a
// module's calls are noted).
static bool stubs_reach(const AstModule *m, const AstFn *const *fns, u32 count) {
    for (const AstFn *d = m ? m->fns : nullptr; d; d = d->next) {
        if (!d->is_stub) continue;
        const AstFn *o = stub_origin_of(d);
        if (bsearch(&o, fns, count, sizeof *fns, cmp_decl)) return true;
    }
    return false;
}

// The declarations of module `lib` that the lowered modules' code names
// through their import stubs, into *out (in the arena); false when memory
// ran out.
static bool named_from_outside(CompileState *st, u32 lib, const AstFn ***out, u32 *out_count) {
    *out = nullptr;
    *out_count = 0;
    const AstModule *m = st->entries[lib].ast;
    u32 own = 0;
    for (const AstFn *d = m->fns; d; d = d->next) own++;
    if (!own) return true;
    const AstFn **mine = (const AstFn **)zirk_arena_alloc(st->arena, sizeof(AstFn *) * own, 8);
    if (!mine) return false;
    u32 k = 0;
    for (const AstFn *d = m->fns; d; d = d->next) mine[k++] = d;
    qsort(mine, own, sizeof *mine, cmp_decl);
    const AstFn **found = nullptr;
    u32 count = 0, cap = 0;
    for (u32 i = 0; i < st->entry_count; i++) {
        const ModuleEntry *e = &st->entries[i];
        if (!e->tac || !e->called || !e->ast) continue;
        u32 j = 0;
        for (const AstFn *d = e->ast->fns; d && j < e->called_count; d = d->next) {
            if (!zirk_lower_makes_fn(d)) continue;
            bool named = e->called[j++];
            if (!named || !d->is_stub) continue;
            const AstFn *o = stub_origin_of(d);
            if (!bsearch(&o, mine, own, sizeof *mine, cmp_decl)) continue;
            if (count == cap) {
                u32 nc = cap ? 2 * cap : 16;
                const AstFn **grown = (const AstFn **)zirk_arena_alloc(st->arena, sizeof(AstFn *) * nc, 8);
                if (!grown) return false;
                if (count) memcpy(grown, found, sizeof(AstFn *) * count);
                found = grown;
                cap = nc;
            }
            found[count++] = o;
        }
    }
    *out = found;
    *out_count = count;
    return true;
}

// The program's own modules first, in the order, each noting which
// declared functions its code names; then the include directories'
// modules, importers before what they import, each lowering what the code
// lowered before it names (and what that reaches).
static bool lower_reachable(CompileState *st, DispatchRegistry *registry, double *mark) {
    const AstFn **lib_fns = nullptr;
    u32 lib_fn_count = 0;
    if (!include_fns(st, &lib_fns, &lib_fn_count)) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 q = 0; q < st->order_count; q++) {
            u32 p = pass == 0 ? q : st->order_count - 1 - q;
            u32 index = st->order[p];
            bool lib = from_include_dir(st, index);
            if (lib != (pass == 1)) continue;
            ModuleEntry *e = &st->entries[index];
            LowerReach reach;
            memset(&reach, 0, sizeof reach);
            reach.want_called = lib_fn_count && stubs_reach(e->ast, lib_fns, lib_fn_count);
            reach.lazy = lib;
            const AstFn **roots = nullptr;
            if (lib && !named_from_outside(st, index, &roots, &reach.root_count)) {
                zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
                return false;
            }
            reach.roots = roots;
            e->tac = zirk_lower_reach(st->arena, e->ast, registry, &reach, st->diag, st->diag_user);
            e->called = reach.called;
            e->called_count = reach.called_count;
            zirk_tm_mark("lower", e->path, e->path_len, mark);
            if (!e->tac) return false;
        }
    }
    return true;
}

TacModule *compile_registry(CompileState *st) {
    if (!st->entries || !st->order) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return nullptr;
    }
    // The switch is this compile's: compiles made on its way (compile-time
    // code, shader translation) lower whole modules for the machine to run.
    st->lower_reachable = g_lower_reachable;
    g_lower_reachable = false;
    ComptimeHost host;
    HostHold hold = begin_host(&host, st);
    double mark = zirk_tm_start();
    st->emit_shaders = 1;
    bool ok = front_steps(st, &mark);
    TacModule *result = nullptr;
    // A checked program whose host modules are unknown has nothing to lower.
    bool empty = ok && st->host_unknown;
    if (empty) {
        result = tac_module_create(st->arena);
        ok = false;
    }
    if (ok) settle_float_fmt_imports(st);
    // The checker's tables are freed by now, most of them in the heap's
    // middle: their pages go back before lowering, whose parallel run sets
    // the build's peak, rather than staying in memory unused (100,000
    // lines: some 0.5 MB).
    if (ok) zirk_heap_trim();
    if (ok) {
        DispatchRegistry registry;
        memset(&registry, 0, sizeof registry);
        for (u32 p = 0; p < st->order_count; p++) zirk_dispatch_registry_add(&registry, st->entries[st->order[p]].ast);
        if (st->front_mark) {
            zirk_arena_mark_drop(st->front_mark);
            zirk_arena_mark(st->arena, st->front_mark);
        }
        // A compile whose front end is given back after lowering reads no
        // body again once it is lowered: the trees go back as they are done.
        zirk_lower_release_trees(st->front_mark && !st->relower);
        if (lower_reachable_wanted(st)) {
            ok = lower_reachable(st, &registry, &mark);
        } else {
            for (u32 p = 0; ok && p < st->order_count; p++) {
                ModuleEntry *e = &st->entries[st->order[p]];
                e->tac = zirk_lower_with_registry(st->arena, e->ast, &registry, st->diag, st->diag_user);
                zirk_tm_mark("lower", e->path, e->path_len, &mark);
                ok = e->tac != nullptr;
            }
        }
        zirk_lower_release_trees(false);
    }
    for (u32 p = 0; ok && st->relower && p < st->order_count; p++) {
        ModuleEntry *e = &st->entries[st->order[p]];
        ok = zirk_typecheck(st->arena, e->ast, st->diag, st->diag_user);
        TacModule *again = ok ? zirk_lower_with_registry(st->arena, e->ast, nullptr, st->diag, st->diag_user) : nullptr;
        ok = again && st->relower(st->relower_user, e->path, e->tac, again);
    }
    if (ok && st->subset_count) {
        result = merge_subset(st);
    } else if (ok) {
        result = merge_modules(st);
        if (result && !apply_libraries(st, result)) result = nullptr;
        if (result && !tac_check_operator_purity(result, st->diag, st->diag_user)) result = nullptr;
        if (result) tac_add_frozen_checks(result);
        if (result) tac_share_global_loads(result);
        if (!result && !zirk_arena_out_of_memory(st->arena) && !st->failure) st->failure = "merge failed";
        zirk_tm_mark("merge", nullptr, 0, &mark);
    }
    zirk_tm_totals();
    end_host(hold);
    g_lower_reachable = st->lower_reachable;
    return finish(st, result != nullptr) ? result : nullptr;
}

// A compile whose front end is given back after it: the module path texts
// (which the lowered code's positions name) go to an arena of their own,
// made before the mark is taken; its blocks join `arena` when the compile
// ends, so they live as long as the lowered module and the mark does not
// reach them. The root's path is copied there once.
static bool own_path_arena(CompileState *st, ZirkArenaMark *front) {
    memset(front, 0, sizeof *front);
    st->front_mark = front;
    st->path_arena = zirk_arena_create(ZIRK_ARENA_MIN_BLOCK);
    if (!st->path_arena) return false;
    ModuleEntry *root = &st->entries[0];
    if (!root->path) return true;
    char *path = zirk_arena_strndup(st->path_arena, root->path, root->path_len);
    if (!path) {
        zirk_arena_destroy(st->path_arena);
        st->path_arena = nullptr;
        return false;
    }
    root->path = path;
    return true;
}

static TacModule *compile_root(ZirkArena *arena, AstModule *root, const char *root_path, const char *const *include_dirs,
                               u32 include_count, const ModuleSubstitute *subs, u32 sub_count, DiagFn diag, void *user,
                               bool report_failure, ZirkArenaMark *front = nullptr) {
    CompileState st;
    if (!module_state_init(&st, arena, root_path, include_dirs, include_count, diag, user) ||
        (front && !own_path_arena(&st, front))) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return nullptr;
    }
    st.substitutes = subs;
    st.substitute_count = subs ? sub_count : 0;
    if (root) {
        st.entries[0].ast = root;
        st.entries[0].parsed = 1;
        st.sources_in_arena = 1;
    }
    TacModule *m = compile_registry(&st);
    if (st.path_arena) {
        zirk_arena_adopt(arena, st.path_arena);
        zirk_arena_destroy(st.path_arena);
    }
    if (!m && report_failure && st.failure) fprintf(stderr, "module error: %s\n", st.failure);
    return m;
}

TacModule *zirk_compile_modules(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                                DiagFn diag, void *user) {
    return compile_root(arena, nullptr, root_path, include_dirs, include_count, nullptr, 0, diag, user, true);
}

TacModule *zirk_compile_modules_with_ast(ZirkArena *arena, AstModule *root, const char *root_path,
                                         const char *const *include_dirs, u32 include_count, DiagFn diag, void *user) {
    return compile_root(arena, root, root_path, include_dirs, include_count, nullptr, 0, diag, user, false);
}

TacModule *zirk_compile_modules_marked(ZirkArena *arena, AstModule *root, const char *root_path,
                                       const char *const *include_dirs, u32 include_count, ZirkArenaMark *front,
                                       DiagFn diag, void *user) {
    return compile_root(arena, root, root_path, include_dirs, include_count, nullptr, 0, diag, user, root == nullptr,
                        front);
}

TacModule *zirk_compile_relower(ZirkArena *arena, const char *root_path, const char *const *include_dirs, u32 include_count,
                                RelowerFn relower, void *relower_user, DiagFn diag, void *user) {
    CompileState st;
    if (!module_state_init(&st, arena, root_path, include_dirs, include_count, diag, user)) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return nullptr;
    }
    st.relower = relower;
    st.relower_user = relower_user;
    return compile_registry(&st);
}

TacModule *zirk_compile_modules_with_subs(ZirkArena *arena, AstModule *root, const char *root_path,
                                          const char *const *include_dirs, u32 include_count,
                                          const ModuleSubstitute *subs, u32 sub_count, DiagFn diag, void *user) {
    return compile_root(arena, root, root_path, include_dirs, include_count, subs, sub_count, diag, user, false);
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

// Several modules given as texts: entry 0 is the root "main", every other
// one is named by its path's file stem and matched by imports of that stem.
static TacModule *compile_multi(ZirkArena *arena, AstModule *root, const char *const *texts, const char *const *paths, u32 count,
                                const char *const *include_dirs, u32 include_count, const char *const *subset,
                                u32 subset_count, DiagFn diag, void *user) {
    if (!arena || !texts || !paths || count == 0 || count > MAX_MODULES) return nullptr;
    CompileState st;
    if (!module_state_init(&st, arena, paths[0], include_dirs, include_count, diag, user)) return nullptr;
    st.sources_in_arena = 1;
    st.subset = subset;
    st.subset_count = subset_count;
    for (u32 i = 0; i < count; i++) {
        ModuleEntry *e = &st.entries[i];
        if (i > 0) memset(e, 0, sizeof *e);
        if (i > 0) {
            e->path = paths[i];
            e->path_len = paths[i] ? (u32)strlen(paths[i]) : 0;
            import_stem(e->path ? e->path : "", e->path_len, &e->name, &e->name_len);
        }
        e->by_name = 1;
        const char *text = texts[i] ? texts[i] : "";
        e->ast = i == 0 && root ? root : zirk_parse_source(arena, text, strlen(text), e->path, diag, user);
        if (!e->ast) return nullptr;
        e->parsed = 1;
        st.entry_count = i + 1;
    }
    return compile_registry(&st);
}

TacModule *zirk_compile_multi(ZirkArena *arena, const char *const *texts, const char *const *paths, u32 count,
                              const char *const *include_dirs, u32 include_count, DiagFn diag, void *user) {
    return compile_multi(arena, nullptr, texts, paths, count, include_dirs, include_count, nullptr, 0, diag, user);
}

TacModule *zirk_compile_multi_root(ZirkArena *arena, AstModule *root, const char *const *texts, const char *const *paths,
                                   u32 count, const char *const *include_dirs, u32 include_count, DiagFn diag, void *user) {
    if (!root) return nullptr;
    return compile_multi(arena, root, texts, paths, count, include_dirs, include_count, nullptr, 0, diag, user);
}

TacModule *zirk_compile_multi_subset(ZirkArena *arena, const char *const *texts, const char *const *paths, u32 count,
                                     const char *const *include_dirs, u32 include_count, const char *const *subset,
                                     u32 subset_count, DiagFn diag, void *user) {
    if (!subset || !subset_count) return nullptr;
    return compile_multi(arena, nullptr, texts, paths, count, include_dirs, include_count, subset, subset_count, diag, user);
}

