// Imports in lowering. The compile driver copies what a module uses of each
// import into the module's own tree as stubs under the names the module
// writes them by (`geo.Point`, `geo.make`, a selected `Point`); a stub
// function is lowered as a declaration without body that the merge of the
// modules points at the real function. What is left here is to read a
// qualified name `alias.name` as the stub it names, and to refuse a module
// whose imports were never resolved.
#include <cstring>

#include "lower_ctx.h"

// Whether `name` is the alias of one of the module's resolved imports.
static bool is_import_alias(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->style_import && im->alias_len == len && len && memcmp(im->alias, name, len) == 0) return true;
    return false;
}

// The dotted text of a chain `a.b.c` of identifiers in buf; false when the
// chain holds something else or does not fit.
static bool dotted(const AstExpr *e, char *buf, u32 cap, u32 *len, u32 depth) {
    if (!e || depth > 8) return false;
    if (e->kind == EXPR_IDENT) {
        if (e->name_len + 1 > cap) return false;
        memcpy(buf, e->name, e->name_len);
        *len = e->name_len;
        return true;
    }
    if (e->kind != EXPR_FIELD || !dotted(e->base, buf, cap, len, depth + 1)) return false;
    if (*len + 1 + e->name_len + 1 > cap) return false;
    buf[(*len)++] = '.';
    memcpy(buf + *len, e->name, e->name_len);
    *len += e->name_len;
    return true;
}

static const AstExpr *chain_root(const AstExpr *e) {
    while (e && e->kind == EXPR_FIELD) e = e->base;
    return e;
}

AstExpr *lwr_import_name(LowerContext *c, AstExpr *e) {
    if (!e || e->kind != EXPR_FIELD || !c->ast->imports) return nullptr;
    if (c->import_name_in == e) return c->import_name_out;
    const AstExpr *root = chain_root(e);
    if (!root || root->kind != EXPR_IDENT || !is_import_alias(c->ast, root->name, root->name_len)) return nullptr;
    if (lwr_find_local(c, root->name, root->name_len) >= 0 || lwr_find_global(c, root->name, root->name_len) >= 0)
        return nullptr;
    char buf[512];
    u32 len = 0;
    if (!dotted(e, buf, sizeof buf, &len, 0)) return nullptr;
    bool known = lwr_find_fn(c, buf, len) >= 0 || lwr_find_global(c, buf, len) >= 0 || lwr_find_const(c, buf, len) ||
                 lwr_find_enum(c, buf, len) >= 0 || lwr_find_struct(c, buf, len) >= 0 || lwr_find_tagged_type(c, buf, len) >= 0;
    if (!known) return nullptr;
    AstExpr *id = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    char *name = zirk_arena_strndup(c->arena, buf, len);
    if (!id || !name) return nullptr;
    memset(id, 0, sizeof *id);
    id->kind = EXPR_IDENT;
    id->loc = e->loc;
    id->name = name;
    id->name_len = len;
    c->import_name_in = e;
    c->import_name_out = id;
    return id;
}

bool lwr_imports_resolved(LowerContext *c) {
    for (AstImport *im = c->ast->imports; im; im = im->next) {
        if (im->style_import || im->is_float_format || im->resolved) continue;
        // Also the imports the compiler adds (the thread module for
        // @any_thread ...): only the compile driver resolves them.
        lwr_error(c, im->loc,
                  "this module imports \"%.*s\", which was not resolved: lower it through the compile driver "
                  "(zirk-dev run and zirk-dev lower do), which lowers and merges every module of the program",
                  static_cast<int>(im->path_len), im->path);
        return false;
    }
    return true;
}

bool lwr_import_lit_name(LowerContext *c, const AstExpr *e, const char **out_name, u32 *out_len) {
    if (e->kind != EXPR_STRUCT_LIT || !e->field_count || e->fields[0].value || !c->ast->imports) return false;
    if (!is_import_alias(c->ast, e->name, e->name_len)) return false;
    const AstLitField *t = &e->fields[0];
    u32 len = e->name_len + 1 + t->name_len;
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, len + 1, 1));
    if (!name) return false;
    memcpy(name, e->name, e->name_len);
    name[e->name_len] = '.';
    memcpy(name + e->name_len + 1, t->name, t->name_len);
    name[len] = 0;
    if (lwr_find_struct(c, name, len) < 0) return false;
    *out_name = name;
    *out_len = len;
    return true;
}
