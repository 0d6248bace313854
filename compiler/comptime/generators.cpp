// Generators of imported modules: a pub `@zirk fn` of a module the module
// being compiled imports whole is compiled into the compile-time image as a
// desugared copy named the way the module calls it (`alias.name`), so its
// `@emit` templates are replayed into the calling module. The generator's
// body is its own module's code: names it uses are looked up in the calling
// module, so a generator that names its own module's declarations outside
// its parameters and templates does not check there.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

static bool is_generator(const AstFn *f) { return f->is_comptime && f->is_pub && f->body && !f->is_stub && !f->receiver; }

static bool whole_import(const AstModule *m, const AstImport *im) {
    return im->resolved && im->resolved != m && !im->name_count && im->origin == AST_IMPORT_SOURCE && !im->style_import &&
           im->alias_len;
}

// Remembers where a copy comes from, so its templates name the types of
// its module as the caller imports them.
static void note_copy(ComptimeState *st, const AstFn *c, AstModule *m, const char *alias, u32 alias_len) {
    CtEmitState *es = ct_emit_state(st);
    if (!es) return;
    if (es->gen_count == es->gen_cap) {
        u32 n = es->gen_cap ? es->gen_cap * 2 : 8;
        const AstFn **a = static_cast<const AstFn **>(realloc(es->gen_copies, sizeof(AstFn *) * n));
        if (a) es->gen_copies = a;
        AstModule **b = static_cast<AstModule **>(realloc(es->gen_modules, sizeof(AstModule *) * n));
        if (b) es->gen_modules = b;
        const char **c2 = static_cast<const char **>(realloc(es->gen_aliases, sizeof(char *) * n));
        if (c2) es->gen_aliases = c2;
        u32 *d = static_cast<u32 *>(realloc(es->gen_alias_lens, sizeof(u32) * n));
        if (d) es->gen_alias_lens = d;
        if (!a || !b || !c2 || !d) return;
        es->gen_cap = n;
    }
    es->gen_copies[es->gen_count] = c;
    es->gen_modules[es->gen_count] = m;
    es->gen_aliases[es->gen_count] = alias;
    es->gen_alias_lens[es->gen_count] = alias_len;
    es->gen_count++;
}

bool ct_import_generator_of(ComptimeState *st, const AstFn *copy, AstModule **module, const char **alias, u32 *alias_len) {
    CtEmitState *es = st->emit;
    for (u32 i = 0; es && copy && i < es->gen_count; i++)
        if (es->gen_copies[i] == copy) {
            *module = es->gen_modules[i];
            *alias = es->gen_aliases[i];
            *alias_len = es->gen_alias_lens[i];
            return true;
        }
    return false;
}

u32 ct_import_generator_count(const AstModule *m) {
    u32 n = 0;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (whole_import(m, im))
            for (const AstFn *f = im->resolved->fns; f; f = f->next) n += is_generator(f);
    return n;
}

u32 ct_import_generators(ComptimeState *st, AstFn **out, u32 room) {
    u32 n = 0;
    AstModule *m = st->module;
    for (const AstImport *im = m->imports; im && n < room; im = im->next) {
        if (!whole_import(m, im)) continue;
        for (AstFn *f = im->resolved->fns; f && n < room; f = f->next) {
            if (!is_generator(f)) continue;
            u32 len = im->alias_len + 1 + f->name_len;
            char *name = static_cast<char *>(zirk_arena_alloc(st->arena, len + 1, 1));
            AstFn *c = name ? static_cast<AstFn *>(zirk_arena_alloc(st->arena, sizeof(AstFn), alignof(AstFn))) : nullptr;
            if (!c) return n;
            memcpy(name, im->alias, im->alias_len);
            name[im->alias_len] = '.';
            memcpy(name + im->alias_len + 1, f->name, f->name_len);
            name[len] = 0;
            const char *why = nullptr;
            SrcLoc where = {};
            memcpy(c, f, sizeof *c);
            c->name = name;
            c->name_len = len;
            c->next = nullptr;
            // Desugared as the copy, so that replays and notes name it as called.
            AstStmt *body = ct_dz_block(st, f->body, c, &why, &where);
            if (!body) continue;
            c->body = body;
            c->ct_copy = 1;
            c->is_support = 0;
            out[n++] = c;
            note_copy(st, c, im->resolved, im->alias, im->alias_len);
        }
    }
    return n;
}
