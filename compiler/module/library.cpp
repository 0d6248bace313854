// Shared libraries: a module that declares `@library` is the root of a
// library, which owns every module it reaches except other libraries, link
// modules and `@runtime` modules. A program that is itself a library gives
// its functions link names qualified by their module and carries the
// library's manifest; with shared libraries on, a program that imports a
// library holds none of its code: each of the library's functions becomes an
// import from it, and the program may not touch the library's variables.
#include <cstdio>
#include <cstring>

#include "../check/manifest.h"
#include "module.h"

// Process-wide switch, off until set. apply_libraries reads it twice: off, functions owned by a
// library other than the root keep their bodies and stay in the merged program; on, they lose
// their bodies and become imports, and the bodies that remain are scanned for use of those
// libraries' variables. The root library's own functions get qualified link names either way.
static bool g_libraries_shared = false;

void zirk_set_libraries_shared(bool on) { g_libraries_shared = on; }
bool zirk_libraries_shared(void) { return g_libraries_shared; }

// The length test comes first, so two empty names compare equal without memcmp seeing a pointer
// that may be null.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

static bool starts_with(const char *s, u32 sl, const char *p, u32 pl) { return sl >= pl && memcmp(s, p, pl) == 0; }

// Names a module by its path relative to the library root's directory, else relative to the first
// include directory that holds it, else by its bare file name. With the library at
// libs/math/root.zirk, the module libs/math/vec/dot.zirk has a 10-character prefix cut and its
// extension dropped, which gives "vec/dot". Returns null only when the arena is out of memory.
const char *lib_module_id(CompileState *st, u32 index, u32 library, u32 *out_len) {
    const ModuleEntry *e = &st->entries[index], *lib = &st->entries[library];
    const char *p = e->path ? e->path : "";
    u32 n = e->path ? e->path_len : 0, cut = 0;
    u32 dir = lib->path ? lib->path_len : 0;
    while (dir > 0 && lib->path[dir - 1] != '/' && lib->path[dir - 1] != '\\') dir--;
    // A library path without a directory part leaves dir at 0, and the include directories are
    // tried instead.
    if (dir && n > dir && starts_with(p, n, lib->path, dir)) {
        cut = dir;
    } else {
        bool found = false;
        for (u32 d = 0; d < st->include_count && !found; d++) {
            const char *inc = st->include_dirs[d];
            u32 il = (u32)strlen(inc);
            while (il > 0 && (inc[il - 1] == '/' || inc[il - 1] == '\\')) il--;
            // Requiring a separator right after the prefix keeps an include directory "lib" from
            // matching "library/x.zirk".
            if (n > il + 1 && starts_with(p, n, inc, il) && (p[il] == '/' || p[il] == '\\')) cut = il + 1, found = true;
        }
        if (!found) {
            cut = n;
            while (cut > 0 && p[cut - 1] != '/' && p[cut - 1] != '\\') cut--;
        }
    }
    while (n - cut >= 2 && p[cut] == '.' && (p[cut + 1] == '/' || p[cut + 1] == '\\')) cut += 2;
    u32 len = n - cut;
    if (len > 5 && memcmp(p + n - 5, ".zirk", 5) == 0) len -= 5;
    char *id = (char *)zirk_arena_alloc(st->arena, len + 1, 1);
    if (!id) return nullptr;
    // Backslashes become slashes so that a module gets the same id, and so the same link names,
    // whichever separator its path was written with.
    for (u32 i = 0; i < len; i++) id[i] = p[cut + i] == '\\' ? '/' : p[cut + i];
    id[len] = 0;
    *out_len = len;
    return id;
}

// Walks the imports depth first from the library's root and records ownership in owners: -1 is
// unowned, an index of 0 or more is the one owning library, -2 means several reach it. The caller
// must clear seen before each library; it ends import cycles and keeps one library from claiming a
// module twice, which would look like two owners.
void lib_claim(CompileState *st, u32 library, u32 index, i32 *owners, u8 *seen) {
    if (seen[index]) return;
    seen[index] = 1;
    const AstModule *m = st->entries[index].ast;
    if (!m) return;
    // The walk stops here, so modules behind another library or a link module are not claimed
    // through it. The starting library is exempt, since it carries a library name itself.
    if (index != library && (m->library_name_len || m->links || m->emits_link || m->is_runtime)) return;
    // If libraries 1 and 3 both reach a module, its entry goes from -1 to 1 to -2; a third claim
    // leaves it at -2.
    owners[index] = owners[index] == -1 ? (i32)library : -2;
    for (const AstImport *im = m->imports; im; im = im->next) {
        i32 t = find_module_for_import(st, im);
        if (t >= 0) lib_claim(st, library, (u32)t, owners, seen);
    }
}

// The module id, '.', a method's receiver and '.', then the name.
static const char *qualified(ZirkArena *a, const char *id, u32 il, const TacFn *f, u32 *out_len) {
    // For id "vec/dot", owner "Vec" and name "len" this is 7 + 1 + 4 + 3 = 15, the length of
    // "vec/dot.Vec.len"; the terminator is added in the allocation.
    u32 len = il + 1 + (f->owner ? f->owner_len + 1 : 0) + f->name_len;
    char *q = (char *)zirk_arena_alloc(a, len + 1, 1);
    if (!q) return nullptr;
    u32 at = 0;
    memcpy(q, id, il), at = il, q[at++] = '.';
    if (f->owner) memcpy(q + at, f->owner, f->owner_len), at += f->owner_len, q[at++] = '.';
    memcpy(q + at, f->name, f->name_len);
    q[len] = 0;
    *out_len = len;
    return q;
}

// Entry 0 must be parsed and declare a library name. The manifest covers the modules that library
// 0 owns, in st->order, or entry 0 alone when owners is null.
static bool root_manifest(CompileState *st, TacModule *tac, const i32 *owners) {
    const ModuleEntry *root = &st->entries[0];
    char *name = zirk_arena_strndup(st->arena, root->ast->library_name, root->ast->library_name_len);
    if (!name) return false;
    tac->lib_name = name;
    tac->lib_name_len = root->ast->library_name_len;
    u32 n = 0;
    AstModule **asts = (AstModule **)zirk_arena_alloc(st->arena, sizeof(AstModule *) * (st->order_count + 1), 8);
    const char **ids = (const char **)zirk_arena_alloc(st->arena, sizeof(char *) * (st->order_count + 1), 8);
    u32 *lens = (u32 *)zirk_arena_alloc(st->arena, sizeof(u32) * (st->order_count + 1), 4);
    if (!asts || !ids || !lens) return false;
    for (u32 p = 0; p < st->order_count; p++) {
        u32 i = st->order[p];
        if (owners ? owners[i] != 0 : i != 0) continue;
        ids[n] = lib_module_id(st, i, 0, &lens[n]);
        if (!ids[n]) return false;
        asts[n++] = st->entries[i].ast;
    }
    u64 len = 0;
    tac->lib_api = zirk_library_api(name, tac->lib_name_len, asts, ids, lens, n, &len);
    tac->lib_api_len = len;
    return tac->lib_api != nullptr;
}

// The counterpart of apply_libraries for a module compiled alone: there is no ownership to work
// out, so each function with a body is qualified by entry 0's id. A module that is no library
// passes through unchanged.
bool library_single(CompileState *st, TacModule *tac) {
    const AstModule *root = st->entries[0].ast;
    if (!root || !root->library_name_len) return true;
    if (!root_manifest(st, tac, nullptr)) return false;
    u32 il = 0;
    const char *id = lib_module_id(st, 0, 0, &il);
    if (!id) return false;
    for (u32 f = 0; f < tac->fn_count; f++) {
        TacFn *fn = &tac->fns[f];
        if (!fn->block_count || fn->link_marker) continue;
        u32 ql;
        const char *q = qualified(st->arena, id, il, fn, &ql);
        if (!q) return false;
        fn->link_name = q, fn->link_name_len = ql, fn->lib_export = 1;
    }
    return true;
}

// Works in a fixed order: claim owners, settle modules with several owners, write the root's
// manifest, rewrite functions, then check variable use. A false result comes with a diagnostic for
// a rule that was broken, but without one when memory runs out.
bool apply_libraries(CompileState *st, TacModule *merged) {
    u32 n = st->entry_count;
    i32 *owners = (i32 *)zirk_arena_alloc(st->arena, sizeof(i32) * (n ? n : 1), 4);
    u8 *seen = (u8 *)zirk_arena_alloc(st->arena, n ? n : 1, 1);
    if (!owners || !seen) return false;
    bool any = false;
    for (u32 i = 0; i < n; i++) owners[i] = -1;
    for (u32 i = 0; i < n; i++) {
        const AstModule *m = st->entries[i].ast;
        if (!m || !m->library_name_len) continue;
        any = true;
        memset(seen, 0, n);
        lib_claim(st, i, i, owners, seen);
    }
    if (!any) return true;
    bool ok = true;
    for (u32 i = 0; i < n; i++) {
        if (owners[i] != -2) continue;
        // A module that several libraries reach belongs to none of them, so its code stays in the
        // program and out of the root's manifest. That only works without mutable state, which the
        // loop below checks; one variable is enough to report the module, and the outer loop goes
        // on to report the others.
        owners[i] = -1;
        for (const AstVar *v = st->entries[i].ast ? st->entries[i].ast->vars : nullptr; v; v = v->next) {
            if (!v->is_mutable || v->is_stub) continue;
            char msg[1300];
            snprintf(msg, sizeof msg,
                     "module '%s' has variables and two shared libraries reach it: a process can have one copy of them; "
                     "make it part of one library",
                     st->entries[i].path);
            zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, zirk_loc_in(st->entries[i].path, 1, 1), msg, nullptr);
            ok = false;
            break;
        }
    }
    if (!ok) return false;
    bool root_lib = st->entries[0].ast && st->entries[0].ast->library_name_len;
    // Needs the settled owners, as a module still marked -2 has not yet been returned to unowned.
    if (root_lib && !root_manifest(st, merged, owners)) return false;
    for (u32 p = 0; p < st->order_count; p++) {
        u32 i = st->order[p];
        if (owners[i] < 0) continue;
        bool own = root_lib && owners[i] == 0;
        if (!own && !g_libraries_shared) continue;
        const ModuleEntry *e = &st->entries[i];
        const AstModule *lib = st->entries[owners[i]].ast;
        u32 il = 0;
        const char *id = lib_module_id(st, i, (u32)owners[i], &il);
        if (!id) return false;
        // The entry's functions lie in one consecutive run of the merged table, starting at
        // fn_base.
        for (u32 f = e->fn_base; f < e->fn_base + e->fn_count && f < merged->fn_count; f++) {
            TacFn *fn = &merged->fns[f];
            if (!fn->block_count || fn->link_marker) continue;
            u32 ql;
            const char *q = qualified(st->arena, id, il, fn, &ql);
            if (!q) return false;
            if (own) {
                fn->link_name = q, fn->link_name_len = ql, fn->lib_export = 1;
                continue;
            }
            // The link name was built above from the old name, so the import still asks for the
            // library's "__zirk_init" while the program knows the function under another name.
            if (same(fn->name, fn->name_len, "__zirk_init", 11)) fn->name = "$libinit", fn->name_len = 8;
            // Without blocks the function counts as having no body, so the variable scan below
            // does not see the library's own accesses to its variables.
            fn->blocks = nullptr;
            fn->block_count = fn->block_cap = 0;
            fn->lib_import = 1;
            fn->lib_name = zirk_arena_strndup(st->arena, lib->library_name, lib->library_name_len);
            fn->lib_name_len = lib->library_name_len;
            fn->link_name = q, fn->link_name_len = ql;
            fn->cabi_sig = nullptr;
        }
    }
    // With sharing off the program holds the library code and its variables, so direct access is
    // fine.
    if (!g_libraries_shared) return true;
    // The variables of a library that the program holds none of.
    for (u32 f = 0; f < merged->fn_count; f++) {
        const TacFn *fn = &merged->fns[f];
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 k = 0; k < fn->blocks[b].instr_count; k++) {
                const TacInstr &in = fn->blocks[b].instrs[k];
                if ((in.op != TAC_LOAD_GLOBAL && in.op != TAC_STORE_GLOBAL && in.op != TAC_GLOBAL_ADDR) || in.a_kind != TAC_OPND_IMM)
                    continue;
                for (u32 p = 0; p < st->order_count; p++) {
                    u32 i = st->order[p];
                    const ModuleEntry *e = &st->entries[i];
                    if (owners[i] < 0 || (root_lib && owners[i] == 0) || !st->merge_tac_of || !st->merge_tac_of[i]) continue;
                    u64 g = (u64)in.a.value;
                    // A module's globals fill a half-open range of merged indices: with
                    // global_base 10 and 4 globals, 10 to 13 are its own and 14 is not.
                    if (g < e->global_base || g >= e->global_base + st->merge_tac_of[i]->global_count) continue;
                    const AstModule *lib = st->entries[owners[i]].ast;
                    char msg[1400];
                    snprintf(msg, sizeof msg,
                             "'%.*s' is a variable of '%s', which the shared library %.*s owns: with --libraries shared a "
                             "program reaches a library's variables through its functions",
                             (int)merged->globals[g].name_len, merged->globals[g].name, e->path, (int)lib->library_name_len,
                             lib->library_name);
                    SrcLoc at = in.pos;
                    zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, at, msg, nullptr);
                    // Unlike the check for several owners, this one stops at the first offending
                    // access.
                    return false;
                }
            }
    }
    return true;
}

// The fallback text also serves as a marker: zirk_check_library_exports compares against it to
// report without a file path.
static const char *fn_module_path(const TacModule *tac, const TacFn *f) {
    return tac->module_paths && f->module_index < tac->module_count ? tac->module_paths[f->module_index] : "this module";
}

// Compares each exported function that has a body with the earlier ones, by link name where one is
// set and by plain name otherwise. Functions turned into imports have no blocks and are skipped.
bool zirk_check_library_exports(const TacModule *tac, DiagFn diag, void *user) {
    if (!tac) return true;
    bool ok = true;
    for (u32 f = 0; f < tac->fn_count; f++) {
        const TacFn *fn = &tac->fns[f];
        if (!fn->exported || !fn->block_count || fn->stub) continue;
        const char *n = fn->link_name ? fn->link_name : fn->name;
        u32 nl = fn->link_name ? fn->link_name_len : fn->name_len;
        for (u32 g = 0; g < f; g++) {
            const TacFn *o = &tac->fns[g];
            if (!o->exported || !o->block_count || o->stub) continue;
            if (!same(o->link_name ? o->link_name : o->name, o->link_name ? o->link_name_len : o->name_len, n, nl)) continue;
            char msg[1400];
            snprintf(msg, sizeof msg,
                     "two @export functions named '%.*s', in '%s' and in '%s': a library exports the @export functions of "
                     "all its modules under their own names, so each name once; rename one or drop its @export",
                     (int)nl, n, fn_module_path(tac, o), fn_module_path(tac, fn));
            const char *here = fn_module_path(tac, fn);
            zirk_diag_emit(diag, user, DIAG_ERROR, zirk_loc_in(strcmp(here, "this module") ? here : nullptr, 1, 1), msg, nullptr);
            ok = false;
            // One report per function is enough: three functions sharing a name give two errors,
            // each naming the first as the other party.
            break;
        }
    }
    return ok;
}
