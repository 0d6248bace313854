// The standard-library functions that generated code calls by name, taken
// into the module being lowered when no compile driver merges the program.
//
// A module that interpolates floats calls the conversion module's formatters
// as "zirk-conv.fmt_f64" and "zirk-conv.fmt_f32". Here conv.zirk is read from
// the standard-library folder, parsed, checked and lowered as a module of its
// own, and its functions whose names begin with "fmt_" (the formatters and
// their helpers) are appended to the module under "zirk-conv.<name>", their
// function, string and signature indexes rebased. Its other functions are
// left out: they may use what this build does not lower yet.
#include <cstdio>
#include <cstring>

#include "../check/check.h"
#include "../front/regions.h"
#include "../front/sys.h"
#include "lower_ctx.h"

static char g_stdlib_dir[1024];

void zirk_set_lower_stdlib(const char *dir) {
    g_stdlib_dir[0] = 0;
    if (dir && strlen(dir) < sizeof g_stdlib_dir) memcpy(g_stdlib_dir, dir, strlen(dir) + 1);
}

const char *zirk_lower_stdlib(void) { return g_stdlib_dir[0] ? g_stdlib_dir : nullptr; }

// The whole file in the arena with a NUL after it; null when it cannot be read.
static char *read_whole(ZirkArena *arena, const char *path, u64 *out_len) {
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    u64 cap = 4096, len = 0;
    char *buf = static_cast<char *>(zirk_arena_alloc(arena, cap, 1));
    while (buf) {
        size_t n = fread(buf + len, 1, static_cast<size_t>(cap - 1 - len), f);
        len += n;
        if (n == 0) break;
        if (len + 1 == cap) {
            char *bigger = static_cast<char *>(zirk_arena_alloc(arena, cap * 2, 1));
            if (bigger) memcpy(bigger, buf, static_cast<size_t>(len));
            buf = bigger;
            cap *= 2;
        }
    }
    bool bad = ferror(f) != 0;
    fclose(f);
    if (!buf || bad) return nullptr;
    buf[len] = 0;
    *out_len = len;
    return buf;
}

static bool is_fmt_fn(const AstFn *d) { return d->name_len > 4 && memcmp(d->name, "fmt_", 4) == 0; }

// Diagnostics of the library module go to the lowering's own callback, so a
// broken conv.zirk is reported where it is wrong.
struct LibDiag {
    LowerContext *c;
    u32 errors;
};

static void lib_diag(const Diagnostic *d, void *user) {
    LibDiag *ld = static_cast<LibDiag *>(user);
    if (d->severity >= 2) ld->errors++;
    if (ld->c->diag) ld->c->diag(d, ld->c->diag_user);
}

bool lwr_merge_float_formatters(LowerContext *c, SrcLoc at) {
    // A program merged by the compile driver has them already.
    if (lwr_find_fn(c, "zirk-conv.fmt_f64", 17) >= 0) return true;
    const char *dir = zirk_lower_stdlib();
    if (!dir) {
        lwr_error(c, at, "interpolating a float formats it with the stdlib module conv: no stdlib folder is set (--home)");
        return false;
    }
    char path[1100];
    snprintf(path, sizeof path, "%s/conv.zirk", dir);
    u64 len = 0;
    char *text = read_whole(c->arena, path, &len);
    if (!text) {
        lwr_error(c, at, "interpolating a float formats it with the stdlib module conv, but '%s' cannot be read", path);
        return false;
    }
    const char *kept_path = zirk_arena_strndup(c->arena, path, static_cast<u32>(strlen(path)));
    LibDiag ld = {c, 0};
    AstModule *m = zirk_parse_source(c->arena, text, len, kept_path, lib_diag, &ld);
    if (!m || ld.errors || !zirk_typecheck(c->arena, m, lib_diag, &ld) || ld.errors) {
        lwr_error(c, at, "the stdlib module conv ('%s') does not check", path);
        return false;
    }
    // Only the formatters and their helpers are lowered.
    AstFn **link = &m->fns;
    while (*link) {
        if (is_fmt_fn(*link)) link = &(*link)->next;
        else *link = (*link)->next;
    }
    TacModule *lib = zirk_lower(c->arena, m, lib_diag, &ld);
    if (!lib || ld.errors) {
        lwr_error(c, at, "the stdlib module conv ('%s') does not lower", path);
        return false;
    }
    if (lib->global_count) {
        lwr_error(c, at, "internal error: the stdlib module conv has globals, which are not taken into a module");
        return false;
    }
    TacModule *dst = c->module;
    u32 fn_base = dst->fn_count;
    u32 sig_base = dst->cabi_sig_count;
    for (u32 i = 0; i < lib->cabi_sig_count; i++)
        if (tac_module_add_cabi_sig(dst, lib->cabi_sigs[i]) == TAC_NONE) return false;
    u32 str_base = tac_module_append_strings(dst, lib);
    if (!tac_module_reserve_fns(dst, dst->fn_count + lib->fn_count)) return false;
    static const char k_prefix[] = "zirk-conv.";
    const u32 pl = sizeof k_prefix - 1;
    for (u32 i = 0; i < lib->fn_count; i++) {
        const TacFn *src = &lib->fns[i];
        char *name = static_cast<char *>(zirk_arena_alloc(c->arena, pl + src->name_len + 1, 1));
        if (!name) return false;
        memcpy(name, k_prefix, pl);
        memcpy(name + pl, src->name, src->name_len);
        name[pl + src->name_len] = 0;
        TacFn *f = tac_fn_create(dst, name, pl + src->name_len, src->param_count);
        if (!f) return false;
        *f = *src;
        f->name = name;
        f->name_len = pl + src->name_len;
        f->module_index = TAC_NONE;
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 k = 0; k < f->blocks[b].instr_count; k++)
                tac_instr_rebase(&f->blocks[b].instrs[k], fn_base, str_base, 0, sig_base);
        lwr_fn_index_add(c, dst->fn_count - 1);
    }
    return true;
}
