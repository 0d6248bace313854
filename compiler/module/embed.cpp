// The embedder's answers: an embedding context answers each import before
// the driver resolves it (a module given as text, a file, no such module, or
// a diagnostic of its own) and may veto any module it is shown after parsing.
#include <cstring>

#include "../front/diag.h"
#include "../front/regions.h"
#include "../front/resolve.h"
#include "module.h"

// A module the embedder gives as text; a script module (id 0) of an
// embedder with folders is confined to them.
static AstModule *parse_given(CompileState *st, const EmbedderOps *ops, const char *text, u64 len, const char *path,
                              u32 module_id) {
    if (!ops || !ops->folders || module_id != 0) return zirk_parse_source(st->arena, text, len, path, st->diag, st->diag_user);
    AstModule *m = zirk_parse_script_source(st->arena, text, len, path, st->diag, st->diag_user);
    if (m) {
        // The folder list is kept by pointer, so ops->folders has to stay alive for as long as the
        // module is used.
        m->confine_dirs = ops->folders;
        m->confine_dir_count = ops->folder_count;
    }
    return m;
}

// An entry without a syntax tree is skipped, so ast and module_id must be set before this call. A
// veto sets stopped and does nothing else; the entry stays registered.
void embedder_parsed(CompileState *st, u32 index) {
    ModuleEntry *e = &st->entries[index];
    if (st->ops && st->ops->parsed && e->ast && !st->ops->parsed(st->ops->user, e->module_id, e->ast)) st->stopped = 1;
}

// On EMBED_RESOLVED code 1 has written *target and code 2 has written *path, so the caller must
// preset both to tell the two apart.
__attribute__((noinline)) EmbedStep embedder_answer(CompileState *st, u32 index, const AstImport *im, i32 *target,
                                                    const char **path) {
    if (!st->ops || !st->ops->resolve) return EMBED_NONE;
    ImportAnswer a;
    // A callback that fills in nothing leaves code 0, which ends in the default case as
    // EMBED_NONE.
    memset(&a, 0, sizeof a);
    st->ops->resolve(st->ops->user, st->entries[index].module_id, st->entries[index].path, im, &a);
    switch (a.code) {
    case 4:
        st->stopped = 1;
        return EMBED_DROP;
    case 3:
        if (im->is_float_format) return EMBED_DROP;
        st->failure = "unresolved import";
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, im->loc, "cannot resolve module path", nullptr);
        return EMBED_FAIL;
    case 1: {
        if (!a.path) return EMBED_NONE;
        *target = reg_find_path(st, a.path);
        // A path that is already registered shares its entry, and the text in this answer is then
        // not parsed.
        if (*target >= 0) return EMBED_RESOLVED;
        if (st->entry_count >= MAX_MODULES) {
            st->failure = "too many modules";
            return EMBED_FAIL;
        }
        // The slot is filled before entry_count rises, so a failed parse leaves the count as it
        // was and the next module overwrites the slot.
        ModuleEntry *n = &st->entries[st->entry_count];
        memset(n, 0, sizeof *n);
        // The entry keeps the embedder's own pointer, while code 2 copies its path into an arena.
        // This string therefore has to outlive the entry.
        n->path = a.path;
        n->path_len = (u32)strlen(a.path);
        n->name = im->alias;
        n->name_len = im->alias_len;
        n->optional_only = im->is_float_format;
        n->by_name = 1;
        n->module_id = a.module_id;
        n->ast = parse_given(st, st->ops, a.source ? a.source : "", a.source ? a.source_len : 0, a.path, a.module_id);
        if (!n->ast) {
            st->failure = "parse failed";
            return EMBED_FAIL;
        }
        n->parsed = 1;
        *target = (i32)st->entry_count++;
        embedder_parsed(st, (u32)*target);
        return EMBED_RESOLVED;
    }
    case 2:
        if (!a.path) return EMBED_NONE;
        *path = zirk_arena_strndup(module_path_arena(st), a.path, strlen(a.path));
        if (!*path) {
            st->failure = "out of memory";
            return EMBED_FAIL;
        }
        return EMBED_RESOLVED;
    default: return EMBED_NONE;
    }
}

TacModule *zirk_compile_embedded(ZirkArena *arena, const char *text, u64 len, const char *root_path, const EmbedderOps *ops,
                                 DiagFn diag, void *user) {
    CompileState st;
    if (!module_state_init(&st, arena, root_path, nullptr, 0, diag, user)) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return nullptr;
    }
    // The root is parsed before st.ops is set, which is why parse_given takes ops as a parameter.
    // A null text is parsed as an empty one.
    AstModule *root = parse_given(&st, ops, text ? text : "", text ? len : 0, root_path, 0);
    if (!root) return nullptr;
    st.ops = ops;
    st.sources_in_arena = 1;
    st.entries[0].ast = root;
    st.entries[0].parsed = 1;
    st.entries[0].by_name = 1;
    embedder_parsed(&st, 0);
    return compile_registry(&st);
}
