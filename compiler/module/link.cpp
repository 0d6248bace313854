// Link checks: the libraries of a program's extern functions opened and their
// symbols looked up through the platform layer (link_posix.cpp reads the
// export table of a DLL itself; link_win32.cpp asks the system loader).
#include "link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module.h"

// Code that finds this true reads lib_name directly, so the test also guarantees a non-null
// pointer and a length above zero.
static bool is_extern(const TacFn *f) { return f->block_count == 0 && f->lib_name && f->lib_name_len && !f->link_marker; }

// Two empty names are equal whatever their pointers, and memcmp never sees a null pointer that
// goes with length 0.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

bool zirk_module_links_lib(const TacModule *tac, const char *library) {
    if (!tac || !library) return false;
    u32 n = (u32)strlen(library);
    for (u32 i = 0; i < tac->fn_count; i++) {
        const TacFn *f = &tac->fns[i];
        // The length is compared first so that memcmp stays within lib_name, which is handled by
        // length and not by a terminator.
        if (!is_extern(f) || f->lib_name_len < n || memcmp(f->lib_name, library, n) != 0) continue;
        // For the library "abc", the names "abc" and "abc.dll" match but "abcd.dll" does not,
        // since its byte at index 3 is 'd'.
        if (f->lib_name_len == n || f->lib_name[n] == '.') return true;
    }
    return false;
}

static void report(DiagFn diag, void *user, const char *text) { zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, text, nullptr); }

bool zirk_link_check(const TacModule *tac, TargetId target, const char *dir, u32 dir_len, DiagFn diag, void *user) {
    if (!tac || target != ZIRK_TARGET_WIN64) return true;
    enum : u32 { MAX_LIBS = 64 };
    const char *names[MAX_LIBS];
    u32 lens[MAX_LIBS];
    u32 count = 0;
    // Collects the distinct library names so that a library used by many functions is opened once
    // and, if missing, reported once. The entries borrow the pointers of the TAC.
    for (u32 i = 0; i < tac->fn_count && count < MAX_LIBS; i++) {
        const TacFn *f = &tac->fns[i];
        if (!is_extern(f)) continue;
        bool seen = false;
        for (u32 k = 0; k < count && !seen; k++) seen = same(names[k], lens[k], f->lib_name, f->lib_name_len);
        if (!seen) names[count] = f->lib_name, lens[count++] = f->lib_name_len;
    }
    bool ok = true;
    for (u32 k = 0; k < count; k++) {
        char file[256];
        // At most 250 bytes are kept, so that ".dll" and its terminator still fit: 250 + 5 = 255
        // of the 256 bytes.
        u32 n = lens[k] > 250 ? 250 : lens[k];
        memcpy(file, names[k], n);
        file[n] = 0;
        // The five bytes copied include the terminator, which replaces the one just written at
        // file[n].
        if (!memchr(file, '.', n)) memcpy(file + n, ".dll", 5);
        LinkLib *lib = link_lib_open(file);
        if (!lib && dir && dir_len) {
            char path[768];
            size_t fl = strlen(file);
            // The sum counts the separator but not the terminator, hence the strict comparison.
            // With a directory of 10 bytes and a file name of 12, 23 bytes are used and the
            // terminator lands at index 23. A path that does not fit is not tried.
            if (dir_len + 1 + fl < sizeof path) {
                memcpy(path, dir, dir_len);
                path[dir_len] = '\\';
                memcpy(path + dir_len + 1, file, fl + 1);
                lib = link_lib_open(path);
            }
        }
        char msg[600];
        if (!lib) {
            snprintf(msg, sizeof msg, "cannot find library '%s'", file);
            report(diag, user, msg);
            ok = false;
            // Without an open library its symbols cannot be looked up, but the remaining libraries
            // are still checked, so one run reports them too.
            continue;
        }
        for (u32 i = 0; i < tac->fn_count; i++) {
            const TacFn *f = &tac->fns[i];
            // Compares the names as the externs spell them: "abc" and "abc.dll" are separate
            // entries, and each pass checks just the functions with its own spelling.
            if (!is_extern(f) || !same(f->lib_name, f->lib_name_len, names[k], lens[k])) continue;
            const char *s = f->link_name ? f->link_name : f->name;
            u32 sl = f->link_name ? f->link_name_len : f->name_len;
            char sym[256];
            if (sl > 255) sl = 255;
            memcpy(sym, s, sl);
            // link_lib_has takes a terminated string, while TAC names carry a length.
            sym[sl] = 0;
            if (link_lib_has(lib, sym)) continue;
            snprintf(msg, sizeof msg, "unresolved symbol '%s' in '%s'", sym, file);
            report(diag, user, msg);
            ok = false;
        }
        link_lib_close(lib);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Linking the runtime library's own TAC into a program
// ---------------------------------------------------------------------------

static bool of_library(const TacFn *f, const char *library, u32 n) {
    // Applies the same name rule as zirk_module_links_lib, with the length of `library` computed
    // once by the caller.
    if (!is_extern(f) || f->lib_name_len < n || memcmp(f->lib_name, library, n) != 0) return false;
    return f->lib_name_len == n || f->lib_name[n] == '.';
}

static void fn_symbol(const TacFn *f, const char **s, u32 *n) {
    *s = f->link_name ? f->link_name : f->name;
    *n = f->link_name ? f->link_name_len : f->name_len;
}

// Finds a function with a body by its name, so an extern that the runtime merely declares does not
// count. The result is offset by `base`: 0 serves as a plain existence test, while the index of
// the first appended function gives the position in the program after linking.
static i32 defined_in(const TacModule *rt, const char *s, u32 n, u32 base) {
    for (u32 i = 0; i < rt->fn_count; i++)
        if (rt->fns[i].block_count && same(rt->fns[i].name, rt->fns[i].name_len, s, n)) return (i32)(base + i);
    return -1;
}

// Taking a function's address counts as a use just like a call, because both instructions hold its
// index as an immediate in operand a.
static bool names_fn(const TacModule *m, u32 fn) {
    for (u32 f = 0; f < m->fn_count; f++)
        for (u32 b = 0; b < m->fns[f].block_count; b++)
            for (u32 i = 0; i < m->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = m->fns[f].blocks[b].instrs[i];
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a_kind == TAC_OPND_IMM && in.a.value == (i64)fn) return true;
            }
    return false;
}

bool zirk_link_runtime_static(TacModule *program, const TacModule *runtime, const char *library, const char *runtime_name,
                              DiagFn diag, void *user) {
    if (!program || !runtime || !library) return false;
    u32 n = (u32)strlen(library);
    bool ok = true;
    for (u32 f = 0; f < program->fn_count; f++) {
        if (!of_library(&program->fns[f], library, n)) continue;
        const char *s;
        u32 sl;
        fn_symbol(&program->fns[f], &s, &sl);
        // An extern that is declared but never referenced may be absent from the runtime without
        // causing an error.
        if (defined_in(runtime, s, sl, 0) >= 0 || !names_fn(program, f)) continue;
        char msg[800];
        snprintf(msg, sizeof msg,
                 "runtime %s does not define '%.*s', which this program calls (build with --runtime shared to use the %s "
                 "library instead)",
                 runtime_name, (int)(sl > 200 ? 200 : sl), s, library);
        zirk_diag_emit(diag, user, DIAG_ERROR, zirk_loc_in(runtime_name, 1, 1), msg, nullptr);
        ok = false;
    }
    // Nothing has been appended up to here, so a program with missing symbols is left unchanged,
    // after all of them have been reported.
    if (!ok) return false;
    u32 old_count = program->fn_count;
    // Asks for at least one element because calloc may return null for a size of zero, which would
    // look like a failed allocation.
    i32 *target = static_cast<i32 *>(calloc(old_count ? old_count : 1, sizeof(i32)));
    if (!target) return false;
    // Append the runtime, numbered as a merge numbers a module.
    u32 fn_base = program->fn_count, global_base = program->global_count, sig_base = program->cabi_sig_count;
    // The function, global and signature bases are taken from the counts before anything is
    // appended; the string base comes from the append itself.
    u32 string_base = tac_module_append_strings(program, runtime);
    ZirkArena *a = program->arena;
    for (u32 g = 0; g < runtime->global_count; g++) {
        const TacGlobal *src = &runtime->globals[g];
        u32 gi = tac_module_add_global(program, src->name, src->name_len, src->kind);
        if (gi == TAC_NONE) break;
        program->globals[gi] = *src;
    }
    for (u32 s = 0; s < runtime->cabi_sig_count; s++) tac_module_add_cabi_sig(program, runtime->cabi_sigs[s]);
    if (!tac_module_reserve_fns(program, runtime->fn_count)) {
        free(target);
        return false;
    }
    // These offsets are added to the references inside the copied functions: with 10 program
    // functions, a runtime call of function 2 becomes a call of function 12.
    MergeBases bases = {fn_base, string_base, global_base, sig_base};
    // The copies keep the runtime's order, which the later lookup through defined_in relies on
    // when it returns fn_base + i.
    for (u32 i = 0; i < runtime->fn_count; i++)
        if (!append_fn_copy(a, program, &runtime->fns[i], runtime->fns[i].name, runtime->fns[i].name_len, TAC_NONE, &bases)) break;
    if (zirk_arena_out_of_memory(a)) {
        free(target);
        return false;
    }
    // The program's externs of the library become calls of the runtime's own functions.
    for (u32 f = 0; f < old_count; f++) {
        // The calloc'd 0 would be a valid function index, so "not redirected" has to be stored as
        // -1.
        target[f] = -1;
        if (!of_library(&program->fns[f], library, n)) continue;
        const char *s;
        u32 sl;
        fn_symbol(&program->fns[f], &s, &sl);
        target[f] = defined_in(runtime, s, sl, fn_base);
        // Without a library name the record no longer passes is_extern and stops counting as an
        // import. It stays in the table, so the other functions keep their indices.
        if (target[f] >= 0) program->fns[f].lib_name = nullptr, program->fns[f].lib_name_len = 0;
    }
    // A second pass is needed because a call may name an extern that comes later in the table.
    // Only the program's original functions are walked, as the appended ones were already
    // renumbered.
    for (u32 f = 0; f < old_count; f++)
        for (u32 b = 0; b < program->fns[f].block_count; b++)
            for (u32 i = 0; i < program->fns[f].blocks[b].instr_count; i++) {
                TacInstr &in = program->fns[f].blocks[b].instrs[i];
                // The range check keeps the index within `target`, which has old_count entries. If
                // extern 4 of 10 functions matches runtime function 2, target[4] is 12 and a call
                // of 4 becomes a call of 12.
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a_kind == TAC_OPND_IMM && in.a.value >= 0 &&
                    in.a.value < (i64)old_count && target[in.a.value] >= 0)
                    in.a.value = target[in.a.value];
            }
    free(target);
    return true;
}
