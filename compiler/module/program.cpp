// The program-wide steps of a compile between resolving and preparing: the
// build settings given on the command line, keyed translations across
// modules, and the language list of the program.
#include <cstring>

#include "../check/settings.h"
#include "../front/localize.h"
#include "../front/localize_keys.h"
#include "module.h"

// Every import that has a path gets its target's tree, as the whole-program
// steps read it.
static void link_import_targets(CompileState *st, AstModule *m) {
    for (AstImport *im = m->imports; im; im = im->next) {
        // An import linked earlier keeps its tree, so a second pass over the same module costs one
        // test per import. Both steps below may make such passes.
        if (im->resolved || !im->path) continue;
        i32 t = find_module_for_import(st, im);
        if (t >= 0) im->resolved = st->entries[t].ast;
    }
}

// Builds three parallel arrays indexed like st->entries (tree, file stem, stem length), because
// zirk_settings_apply gets no CompileState. With st->ops set, or no settings given, it succeeds
// without touching the arena.
bool apply_build_settings(CompileState *st) {
    if (st->ops || zirk_settings_count() == 0) return true;
    u32 n = st->entry_count;
    // The count is raised to at least 1 so that no request is for zero bytes, and a null result
    // can be read as the arena running out.
    AstModule **asts = (AstModule **)zirk_arena_alloc(st->arena, sizeof(AstModule *) * (n ? n : 1), 8);
    const char **stems = (const char **)zirk_arena_alloc(st->arena, sizeof(char *) * (n ? n : 1), 8);
    u32 *lens = (u32 *)zirk_arena_alloc(st->arena, sizeof(u32) * (n ? n : 1), 4);
    if (!asts || !stems || !lens) {
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    for (u32 i = 0; i < n; i++) {
        const ModuleEntry *e = &st->entries[i];
        asts[i] = e->ast;
        // An entry without a path keeps an empty stem of length 0, never an unset pointer. For
        // "lib/conv.zirk" the stem is "conv" with length 4.
        stems[i] = "";
        lens[i] = 0;
        if (e->path) import_stem(e->path, e->path_len, &stems[i], &lens[i]);
    }
    for (u32 i = 0; i < n; i++)
        if (asts[i]) link_import_targets(st, asts[i]);
    return zirk_settings_apply(st->arena, asts, stems, lens, n, st->diag, st->diag_user);
}

bool localize_keys(CompileState *st) {
    bool any = false;
    // One module with keyed translations still to do is enough: the whole order is then passed on,
    // in the same dependency-first sequence, including modules that need nothing.
    for (u32 p = 0; p < st->order_count && !any; p++) {
        const AstModule *m = st->entries[st->order[p]].ast;
        any = m && !m->keys_done && (m->tr_uses || m->tr_entries || m->loc_keyed);
    }
    if (!any) return true;
    AstModule **asts = (AstModule **)zirk_arena_alloc(st->arena, sizeof(AstModule *) * st->order_count, 8);
    if (!asts) return false;
    for (u32 p = 0; p < st->order_count; p++) {
        asts[p] = st->entries[st->order[p]].ast;
        if (asts[p]) link_import_targets(st, asts[p]);
    }
    return zirk_localize_keys(st->arena, asts, st->order_count, st->diag, st->diag_user);
}

// Byte order over the common length, then the shorter first.
static int lang_cmp(const char *a, u32 al, const char *b, u32 bl) {
    int c = memcmp(a, b, al < bl ? al : bl);
    // A result of 0 means equal bytes and equal length, which the duplicate test in
    // fill_program_languages relies on. "de" against "de-AT" ties over 2 bytes, then 2 < 5 gives
    // -1.
    return c ? c : al < bl ? -1 : al > bl ? 1 : 0;
}

void fill_program_languages(CompileState *st) {
    AstConst *all = nullptr;
    for (u32 p = 0; p < st->order_count && !all; p++) {
        const AstModule *m = st->entries[st->order[p]].ast;
        // The first match in program order wins. Testing name_len first keeps memcmp within the
        // name.
        for (AstConst *k = m ? m->consts : nullptr; k && !all; k = k->next)
            if (k->name_len == 8 && memcmp(k->name, "__tr_all", 8) == 0 && k->value && k->value->kind == EXPR_ARRAY_LIT) all = k;
    }
    if (!all) return;
    enum : u32 { MAX_LANGS = 256 };
    const char *codes[MAX_LANGS];
    u32 lens[MAX_LANGS], n = 0;
    for (u32 p = 0; p < st->order_count; p++) {
        const AstModule *m = st->entries[st->order[p]].ast;
        // An insertion sort over both arrays: with "de", "fr" held and "en" arriving, `at` stops
        // at 1, "fr" moves to 2 and n becomes 3.
        for (const LocLangDecl *l = m ? m->loc_languages : nullptr; l; l = l->next) {
            u32 at = 0;
            while (at < n && lang_cmp(codes[at], lens[at], l->code, l->code_len) < 0) at++;
            if (at < n && lang_cmp(codes[at], lens[at], l->code, l->code_len) == 0) continue;
            // Keeps the moves below in bounds: an insertion starts with n at most 255, so the last
            // slot written is 255.
            if (n == MAX_LANGS) continue;
            memmove(codes + at + 1, codes + at, sizeof(char *) * (n - at));
            memmove(lens + at + 1, lens + at, sizeof(u32) * (n - at));
            codes[at] = l->code, lens[at] = l->code_len, n++;
        }
    }
    if (!n) return;
    // The new literal starts as a copy of the old one, keeping its other fields, and is attached
    // only at the end. A failed allocation on the way leaves the constant with its old value.
    AstExpr *lit = (AstExpr *)zirk_arena_alloc(st->arena, sizeof(AstExpr), 8);
    AstExpr **elems = (AstExpr **)zirk_arena_alloc(st->arena, sizeof(AstExpr *) * n, 8);
    if (!lit || !elems) return;
    *lit = *all->value;
    for (u32 i = 0; i < n; i++) {
        AstExpr *s = (AstExpr *)zirk_arena_zalloc(st->arena, sizeof(AstExpr), 8);
        if (!s) return;
        s->kind = EXPR_STRING;
        s->loc = all->loc;
        // The bytes are shared with the language declaration, not copied, so that text must live
        // as long as the tree.
        s->bytes = codes[i];
        s->len = lens[i];
        s->source = AST_STRING_LITERAL;
        elems[i] = s;
    }
    lit->elems = elems;
    lit->elem_count = n;
    all->value = lit;
}

// The float-formatting imports the front end adds (of "conv", optional): a
// module whose check found float formatting keeps its import and gets its
// stubs now; the others lose it, and a module only such imports reached
// leaves the order. True when the root alone is left.
bool settle_float_fmt_imports(CompileState *st) {
    bool changed = false;
    for (u32 p = 0; p < st->order_count; p++) {
        u32 index = st->order[p];
        AstModule *m = st->entries[index].ast;
        AstImport *prev = nullptr;
        for (AstImport *im = m ? m->imports : nullptr, *next; im; im = next) {
            next = im->next;
            if (!im->is_float_format) {
                prev = im;
                continue;
            }
            changed = true;
            if (!m->uses_float_format) {
                if (prev) prev->next = next;
                else m->imports = next;
                continue;
            }
            i32 t = find_module_for_import(st, im);
            // Marks the target as really needed, so that the second pass below keeps it in the
            // order.
            if (t >= 0) st->entries[t].optional_only = 0;
            im->next = nullptr;  // stubs for this import alone
            inject_extern_stubs(st, index, im);
            im->next = next;
            prev = im;
        }
    }
    if (!changed) return false;
    u32 kept = 0;
    for (u32 p = 0; p < st->order_count; p++) {
        u32 index = st->order[p];
        const ModuleEntry *e = &st->entries[index];
        bool needed = index == 0 || !e->optional_only;
        // A module that was reached only through optional imports still stays if it has an import
        // of another kind itself.
        for (const AstImport *im = e->ast ? e->ast->imports : nullptr; im && !needed; im = im->next) needed = !im->is_float_format;
        // Compacts in place: kept never passes p, so no unread index is overwritten, and
        // dependencies stay ahead of their importers.
        if (needed) st->order[kept++] = index;
    }
    st->order_count = kept;
    return kept == 1 && st->order[0] == 0;
}
