// Generators of imported modules: a pub `@zirk fn` of a module the module
// being compiled imports whole is compiled into the compile-time image as a
// desugared copy named the way the module calls it (`alias.name`), so its
// `@emit` templates are replayed into the calling module. The generator's
// body is its own module's code: names it uses are looked up in the calling
// module, so a generator that names its own module's declarations outside
// its parameters and templates does not check there.
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

static bool is_generator(const AstFn *f) { return f->is_comptime && f->is_pub && f->body && !f->is_stub && !f->receiver; }

static bool whole_import(const AstModule *m, const AstImport *im) {
    return im->resolved && im->resolved != m && !im->name_count && im->origin == AST_IMPORT_SOURCE && !im->style_import &&
           im->alias_len;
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
        }
    }
    return n;
}
