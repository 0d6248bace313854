// Generated imports the driver adds to a parsed module: the runtime bridge
// and the profile module, each at the head of the module's import list.
#include <cstring>

#include "module.h"

static AstImport *head_import(ZirkArena *arena, AstModule *m, const char *alias, const char *path) {
    AstImport *im = (AstImport *)zirk_arena_zalloc(arena, sizeof(AstImport), alignof(AstImport));
    if (!im) return nullptr;
    im->origin = AST_IMPORT_COMPILER;
    im->alias = alias;
    im->alias_len = (u32)strlen(alias);
    im->path = path;
    im->path_len = (u32)strlen(path);
    im->next = m->imports;
    m->imports = im;
    return im;
}

AstImport *zirk_inject_runtime_import(ZirkArena *arena, AstModule *module) {
    if (!arena || !module) return nullptr;
    return head_import(arena, module, "zirk-rt", "zirkrt100");
}

AstImport *zirk_inject_profile_import(ZirkArena *arena, AstModule *module) {
    if (!arena || !module) return nullptr;
    for (AstImport *im = module->imports; im; im = im->next)
        if (im->origin == AST_IMPORT_COMPILER && im->path_len == 7 && memcmp(im->path, "profile", 7) == 0) return im;
    return head_import(arena, module, "zirk-profile", "profile");
}
