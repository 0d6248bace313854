// Reading and resolving modules: each module is read and parsed once, and
// every module it imports is found and resolved depth first, so the order
// array lists a module after everything it imports (the root last).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/diag.h"
#include "../front/name_index.h"
#include "../front/parse.h"
#include "../front/regions.h"
#include "../front/resolve.h"
#include "../front/sys.h"
#include "../lower/lower.h"
#include "module.h"

// The al == 0 test lets empty texts with null pointers match without a memcmp call.
static bool same_text(const char *a, u32 al, const char *b, u32 bl) {
    return al == bl && (al == 0 || memcmp(a, b, al) == 0);
}

static void report(CompileState *st, u32 severity, SrcLoc loc, const char *msg, const char *note) {
    zirk_diag_emit(st->diag, st->diag_user, severity, loc, msg, note);
}

// Stands between the compiler and the caller's diagnostic function: it notes that running out of
// memory has been reported, then passes the diagnostic on unchanged. outer_diag needs no null test
// because module_state_init installs this function only when there is one.
void module_note_diag(const Diagnostic *d, void *user) {
    CompileState *st = static_cast<CompileState *>(user);
    if (d->message && strcmp(d->message, zirk_arena_oom_message()) == 0) st->oom_said = 1;
    st->outer_diag(d, st->outer_user);
}

bool module_state_init(CompileState *st, ZirkArena *arena, const char *root_path, const char *const *include_dirs,
                       u32 include_count, DiagFn diag, void *user) {
    memset(st, 0, sizeof *st);
    st->arena = arena;
    st->outer_diag = diag;
    st->outer_user = user;
    st->diag = diag ? module_note_diag : nullptr;
    // The state holds its own address here, so a CompileState must not be copied or moved once it
    // is set up with a diagnostic function.
    st->diag_user = diag ? st : nullptr;
    st->include_dirs = include_dirs;
    st->include_count = include_count;
    // Each entry is cleared as it is taken (module_entry_clear): clearing the
    // whole table at every compile would write 4096 entries for the handful
    // a program has.
    st->entries = (ModuleEntry *)zirk_arena_alloc(arena, sizeof(ModuleEntry) * MAX_MODULES, 8);
    if (!st->entries) {
        st->failure = "out of memory";
        return false;
    }
    st->order = (u32 *)zirk_arena_zalloc(arena, sizeof(u32) * MAX_MODULES, 4);
    if (!st->order) {
        st->failure = "out of memory";
        return false;
    }
    // The root's path is normalised like every resolved path, so that an
    // import of the root finds its entry.
    ModuleEntry *root = &st->entries[0];
    memset(root, 0, sizeof *root);
    char *path = root_path ? zirk_arena_strndup(arena, root_path, strlen(root_path)) : nullptr;
    // A null root_path is allowed and gives a root without a path; only a failed copy of a real
    // path is an error.
    if (root_path && !path) {
        st->failure = "out of memory";
        return false;
    }
    if (path) zirk_path_normalize(path);
    root->path = path;
    root->path_len = path ? (u32)strlen(path) : 0;
    root->name = "main";
    root->name_len = 4;
    st->entry_count = 1;
    return true;
}

// Returns a malloc'd text with a zero after the last byte, which the caller must free, or null.
// The length comes back separately, since the text may itself contain zero bytes.
char *read_module_text(const char *path, u64 *out_len) {
    // An unsaved editor buffer stands in for the file.
    void *user = nullptr;
    SourceOverlayFn overlay = zirk_module_overlay(&user);
    u64 len = 0, stamp = 0;
    const char *t = overlay ? overlay(user, path, &len, &stamp) : nullptr;
    if (!t) return read_module_file(path, out_len);
    char *copy = (char *)malloc(len + 1);
    if (!copy) return nullptr;
    memcpy(copy, t, len);
    copy[len] = 0;
    *out_len = len;
    return copy;
}

char *read_module_file(const char *path, u64 *out_len) {
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    char *text = nullptr;
    // Stays -1 if seeking to the end fails, and ftell also gives -1 on failure. In both cases
    // nothing is allocated and the result is null.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) text = (char *)malloc((size_t)size + 1);
    if (text) {
        // The terminator and the reported length follow what was actually read, which can be less
        // than the size measured before.
        size_t got = fread(text, 1, (size_t)size, f);
        text[got] = 0;
        *out_len = got;
    }
    fclose(f);
    return text;
}

// The candidate file of an import relative to its importer, before the
// existence test: "%s/%.*s" or "%s/%.*s.zirk"; false when it does not fit.
static bool relative_candidate(char *out, const char *importer_path, const char *path, u32 len) {
    char dir[1024];
    // Ends up at the last separator. For importer "src/a/b.zirk" cut is 5 and dir becomes "src/a",
    // so import "./c" gives "src/a/c.zirk".
    u32 cut = 0;
    bool has_dir = false;
    for (u32 i = 0; importer_path && importer_path[i]; i++)
        if (importer_path[i] == '/' || importer_path[i] == '\\') cut = i, has_dir = true;
    if (has_dir) {
        // dir has 1024 bytes, so 1023 is the longest directory that leaves room for the
        // terminator.
        if (cut > 1023) return false;
        memcpy(dir, importer_path, cut);
        dir[cut] = 0;  // empty for a file in the root directory: "/name"
    } else {
        dir[0] = '.', dir[1] = 0;
    }
    if (len >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) path += 2, len -= 2;
    bool has_ext = len >= 5 && memcmp(path + len - 5, ".zirk", 5) == 0;
    // The limit is fixed at 1024, so every caller must pass a buffer of at least that size.
    int n = snprintf(out, 1024, has_ext ? "%s/%.*s" : "%s/%.*s.zirk", dir, (int)len, path);
    if (n < 0 || n >= 1024) return false;
    zirk_path_normalize(out);
    return true;
}

const char *resolve_import_path(ZirkArena *arena, const char *importer_path, const char *path, u32 len) {
    char buf[1024];
    // A zero byte inside the import path would end the formatted name early, and a different file
    // from the one written would be tested. Such a path is refused first.
    if (memchr(path, 0, len) || !relative_candidate(buf, importer_path, path, len) || !zirk_is_file(buf))
        return nullptr;
    return zirk_arena_strndup(arena, buf, strlen(buf));
}

// True for "conv", false for "conv.zirk" or "./conv". Only bare names are looked up in the include
// directories.
static bool bare_name(const char *path, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (path[i] == '.' || path[i] == '/' || path[i] == '\\') return false;
    return true;
}

// ---------------------------------------------------------------------------
// Registry indexes
// ---------------------------------------------------------------------------

static u32 path_key_hash(const char *path) {
    u64 h = zirk_path_hash(path);
    // Folds the upper half into the lower, so that all 64 bits affect the 32-bit hash the slots
    // keep.
    return (u32)(h ^ (h >> 32));
}

// Whether the table's entry `index` has the key.
typedef bool (*RegKeyEq)(const CompileState *st, u32 index, const char *key, u32 len);

// The length is unused because paths are zero-terminated. Paths that zirk_path_same calls equal
// must also have equal zirk_path_hash values, or the index would miss them.
static bool path_key_eq(const CompileState *st, u32 index, const char *key, u32) {
    return zirk_path_same(st->entries[index].path, key);
}

static void entry_stem(const ModuleEntry *e, const char **out, u32 *len) { import_stem(e->path, e->path_len, out, len); }

static bool stem_key_eq(const CompileState *st, u32 index, const char *key, u32 len) {
    const char *s;
    u32 n;
    entry_stem(&st->entries[index], &s, &n);
    return same_text(s, n, key, len);
}

// Here the index counts into include_cache, not into st->entries as in the other two key tests.
static bool include_key_eq(const CompileState *st, u32 index, const char *key, u32 len) {
    const IncludeCacheEntry *c = &st->include_cache[index];
    return same_text(c->name, c->len, key, len);
}

// Linear probing in a table whose capacity is a power of two, so the mask replaces a division. A
// slot stores the index plus one: entry 0 is kept as 1, and 0 means empty and ends the search. The
// probe must meet an empty slot, which reg_index_put ensures by keeping the table at most half
// full.
static i32 reg_index_find(CompileState *st, const RegIndex *ix, u32 hash, RegKeyEq eq, const char *key, u32 len) {
    if (!ix->capacity) return -1;
    u32 mask = ix->capacity - 1;
    for (u32 s = hash & mask; ix->slots[s].index1; s = (s + 1) & mask) {
        // Comparing the stored hash first avoids most key tests, which for stems mean cutting the
        // path again.
        if (ix->slots[s].hash != hash) continue;
        st->key_compares++;
        if (eq(st, ix->slots[s].index1 - 1, key, len)) return (i32)(ix->slots[s].index1 - 1);
    }
    return -1;
}

// Adds the table's entry `index` unless a lower one has its key; false when
// memory runs out (the index is then broken).
static bool reg_index_put(CompileState *st, RegIndex *ix, u32 hash, u32 index, RegKeyEq eq, const char *key, u32 len) {
    if (reg_index_find(st, ix, hash, eq, key, len) >= 0) return true;
    // Grows before the table would pass half full: with 64 slots, the 33rd key gives 66 > 64 and
    // moves everything to 128. An empty index starts at 64.
    if (2 * (ix->used + 1) > ix->capacity) {
        u32 cap = ix->capacity ? ix->capacity * 2 : 64;
        RegSlot *slots = (RegSlot *)zirk_arena_zalloc(st->arena, sizeof(RegSlot) * cap, 8);
        if (!slots) return false;
        // The keys are already distinct and their hashes are stored, so moving them needs no key
        // comparison, only the next free slot.
        for (u32 i = 0; i < ix->capacity; i++) {
            if (!ix->slots[i].index1) continue;
            u32 s = ix->slots[i].hash & (cap - 1);
            while (slots[s].index1) s = (s + 1) & (cap - 1);
            slots[s] = ix->slots[i];
        }
        ix->slots = slots;
        ix->capacity = cap;
    }
    u32 mask = ix->capacity - 1, s = hash & mask;
    while (ix->slots[s].index1) s = (s + 1) & mask;
    ix->slots[s] = {hash, index + 1};
    ix->used++;
    return true;
}

// Brings the entry indexes up to the registry's count.
static void reg_catch_up(CompileState *st) {
    for (; st->reg_indexed < st->entry_count && !st->reg_index_broken; st->reg_indexed++) {
        const ModuleEntry *e = &st->entries[st->reg_indexed];
        if (!e->path) continue;
        bool ok = reg_index_put(st, &st->by_path, path_key_hash(e->path), st->reg_indexed, path_key_eq, e->path, 0);
        if (ok && e->by_name) {
            const char *s;
            u32 n;
            entry_stem(e, &s, &n);
            ok = reg_index_put(st, &st->by_stem, zirk_name_hash(s, n), st->reg_indexed, stem_key_eq, s, n);
        }
        // One flag covers all the indexes. Once it is set, lookups scan the tables from then on
        // and a partly filled index is not consulted.
        if (!ok) st->reg_index_broken = 1;
    }
}

i32 reg_find_path(CompileState *st, const char *path) {
    if (!path) return -1;
    reg_catch_up(st);
    if (!st->reg_index_broken) return reg_index_find(st, &st->by_path, path_key_hash(path), path_key_eq, path, 0);
    // Scanning upwards returns the lowest matching index, the same answer the index gives, since
    // reg_index_put keeps the first entry for a key.
    for (u32 i = 0; i < st->entry_count; i++) {
        if (!st->entries[i].path) continue;
        st->key_compares++;
        if (zirk_path_same(st->entries[i].path, path)) return (i32)i;
    }
    return -1;
}

i32 reg_find_stem(CompileState *st, const char *stem, u32 len) {
    reg_catch_up(st);
    if (!st->reg_index_broken) return reg_index_find(st, &st->by_stem, zirk_name_hash(stem, len), stem_key_eq, stem, len);
    for (u32 i = 0; i < st->entry_count; i++) {
        // Only entries marked by_name can be found by stem, matching what reg_catch_up puts in
        // by_stem. Other modules with the same file name are not candidates.
        if (!st->entries[i].by_name || !st->entries[i].path) continue;
        st->key_compares++;
        if (stem_key_eq(st, i, stem, len)) return (i32)i;
    }
    return -1;
}

// Finds a bare name in the include directories and remembers the result, including a null for not
// found, so repeated imports do not test the disk again. The cache keeps the name pointer itself,
// so that text must outlive the state.
const char *reg_include_path(CompileState *st, const char *name, u32 len) {
    u32 hash = zirk_name_hash(name, len);
    if (!st->reg_index_broken) {
        i32 hit = reg_index_find(st, &st->by_include, hash, include_key_eq, name, len);
        if (hit >= 0) return st->include_cache[hit].path;
    } else {
        for (u32 i = 0; i < st->include_cache_count; i++) {
            st->key_compares++;
            if (include_key_eq(st, i, name, len)) return st->include_cache[i].path;
        }
    }
    const char *found = nullptr;
    // Directories are tried in the given order and the first existing file wins. A name with a
    // zero byte inside is not searched for at all.
    for (u32 d = 0; d < st->include_count && !found && !memchr(name, 0, len); d++) {
        char buf[1024];
        int n = snprintf(buf, sizeof buf, "%s/%.*s.zirk", st->include_dirs[d], (int)len, name);
        // A path too long for the buffer rules out this directory only.
        if (n < 0 || n >= (int)sizeof buf) continue;
        zirk_path_normalize(buf);
        if (zirk_is_file(buf)) found = zirk_arena_strndup(module_path_arena(st), buf, strlen(buf));
    }
    if (st->include_cache_count == st->include_cache_capacity) {
        u32 cap = st->include_cache_capacity ? st->include_cache_capacity * 2 : 64;
        IncludeCacheEntry *grown = (IncludeCacheEntry *)zirk_arena_realloc(
            st->arena, st->include_cache, sizeof(IncludeCacheEntry) * st->include_cache_capacity,
            sizeof(IncludeCacheEntry) * cap, 8);
        // The answer is still valid without a cache entry; the next request for the name just
        // searches again.
        if (!grown) return found;
        st->include_cache = grown;
        st->include_cache_capacity = cap;
    }
    u32 index = st->include_cache_count++;
    st->include_cache[index] = {name, len, found};
    if (!st->reg_index_broken && !reg_index_put(st, &st->by_include, hash, index, include_key_eq, name, len))
        st->reg_index_broken = 1;
    return found;
}

// ---------------------------------------------------------------------------
// Import lookup
// ---------------------------------------------------------------------------

static u32 imp_slot(const AstImport *a, u32 mask) {
    u64 h = (u64)(uintptr_t)a;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    return (u32)((h >> 33) ^ h) & mask;
}

static void imp_hash_insert(ImportHashSlot *slots, u32 cap, AstImport *im, u32 index) {
    u32 s = imp_slot(im, cap - 1);
    while (slots[s].import && slots[s].import != im) s = (s + 1) & (cap - 1);
    if (!slots[s].import) slots[s] = {im, index};  // an import already present keeps its first index
}

void imp_hash_put(CompileState *st, AstImport *import, u32 index) {
    // Keeps the table at most half full with the new import counted: at 128 slots, an
    // imports_count of 64 gives 128 < 130 and a move to 256.
    if (st->imp_hash_capacity < 2 * st->imports_count + 2) {
        u32 cap = st->imp_hash_capacity ? st->imp_hash_capacity * 2 : 128;
        while (cap <= 2 * (st->imports_count + 1)) cap *= 2;
        ImportHashSlot *slots = (ImportHashSlot *)zirk_arena_zalloc(st->arena, sizeof(ImportHashSlot) * cap, 8);
        // The old table stays in use. record_import still lists the import, so the next successful
        // rebuild from st->imports takes it in.
        if (!slots) return;
        for (u32 i = 0; i < st->imports_count; i++)
            imp_hash_insert(slots, cap, st->imports[i].import, st->imports[i].index);
        st->imp_hash = slots;
        st->imp_hash_capacity = cap;
    }
    imp_hash_insert(st->imp_hash, st->imp_hash_capacity, import, index);
}

// Cuts the directory and the ".zirk" ending without copying: "lib/conv.zirk" gives start 4 and
// length 9 - 5 = 4, "conv". The result points into path and is not zero-terminated there. A file
// called just ".zirk" keeps its whole name, because n must be greater than 5.
void import_stem(const char *path, u32 len, const char **out_start, u32 *out_len) {
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    u32 n = len - start;
    if (n > 5 && memcmp(path + len - 5, ".zirk", 5) == 0) n -= 5;
    *out_start = path + start;
    *out_len = n;
}

i32 find_module_for_import(CompileState *st, const AstImport *import) {
    // An import that was resolved has its exact target recorded, which is the only sure answer
    // when two modules share a stem. The lookups by name below serve imports that never went
    // through record_import.
    if (st->imp_hash_capacity) {
        u32 mask = st->imp_hash_capacity - 1;
        for (u32 s = imp_slot(import, mask); st->imp_hash[s].import; s = (s + 1) & mask)
            if (st->imp_hash[s].import == import) return (i32)st->imp_hash[s].index;
    }
    if (bare_name(import->path, import->path_len) && st->include_count) {
        // reg_include_path may give null; reg_find_path turns that into -1, and the stem lookup
        // follows.
        i32 hit = reg_find_path(st, reg_include_path(st, import->path, import->path_len));
        if (hit >= 0) return hit;
    }
    const char *stem;
    u32 stem_len;
    import_stem(import->path, import->path_len, &stem, &stem_len);
    return reg_find_stem(st, stem, stem_len);
}

// Adds a struct literal to the four parallel arrays only if it has both a "name" and an "api"
// field with string values. The arrays must have room for MAX_HOST_LITERALS items; further
// literals are ignored. The stored pointers refer to the tree's own bytes.
void host_literal(const AstExpr *e, const char **names, u32 *name_lens, const char **texts, u32 *text_lens,
                  u32 *count) {
    if (!e || e->kind != EXPR_STRUCT_LIT || *count >= MAX_HOST_LITERALS) return;
    const AstExpr *name = nullptr, *api = nullptr;
    for (u32 i = 0; i < e->field_count; i++) {
        const AstLitField *f = &e->fields[i];
        if (!f->value || f->value->kind != EXPR_STRING) continue;
        if (same_text(f->name, f->name_len, "api", 3)) api = f->value;
        if (same_text(f->name, f->name_len, "name", 4)) name = f->value;
    }
    if (!name || !api) return;
    names[*count] = name->bytes;
    name_lens[*count] = name->len;
    texts[*count] = api->bytes;
    text_lens[*count] = api->len;
    (*count)++;
}

void find_host_literals(const AstStmt *first, const char **names, u32 *name_lens, const char **texts, u32 *text_lens,
                        u32 *count) {
    for (const AstStmt *s = first; s; s = s->next) {
        // Looks at let and var initialisers and goes down into plain blocks only. The shared count
        // carries on through the recursion, so results stay in source order.
        if (s->kind == STMT_LET || s->kind == STMT_VAR) host_literal(s->init, names, name_lens, texts, text_lens, count);
        else if (s->kind == STMT_BLOCK) find_host_literals(s->stmts, names, name_lens, texts, text_lens, count);
    }
}

// ---------------------------------------------------------------------------
// Resolving
// ---------------------------------------------------------------------------

static void remove_import(AstModule *m, AstImport *prev, AstImport *im) {
    if (prev) prev->next = im->next;
    else m->imports = im->next;
}

static bool is_optional(const AstImport *im) {
    // The float-formatting import of views is the only optional kind.
    return im->is_float_format;
}

// "cannot resolve module path", with a note naming every file it looked for.
// Kept out of line, like the other helpers with large buffers, so that the
// frame of the recursive resolver stays small.
__attribute__((noinline)) static void report_unresolved(CompileState *st, const ModuleEntry *e, const AstImport *im) {
    char note[2048];
    u32 at = 0;
    note[0] = 0;
    auto add = [&](const char *p) {
        int n = snprintf(note + at, sizeof note - at, "%s'%s'", at ? ", " : "looked for ", p);
        // `at` moves only when the whole piece fitted. It therefore stays below the buffer size,
        // and the unsigned subtraction above cannot wrap.
        if (n > 0 && (u32)n < sizeof note - at) at += (u32)n;
    };
    if (bare_name(im->path, im->path_len)) {
        // Lists the same candidates in the same order as reg_include_path, followed by the
        // relative one, so the note matches the actual search.
        for (u32 d = 0; d < st->include_count; d++) {
            char buf[1024];
            int n = snprintf(buf, sizeof buf, "%s/%.*s.zirk", st->include_dirs[d], (int)im->path_len, im->path);
            if (n < 0 || n >= (int)sizeof buf) continue;
            zirk_path_normalize(buf);
            add(buf);
        }
    }
    char rel[1024];
    if (relative_candidate(rel, e->path, im->path, im->path_len)) add(rel);
    report(st, DIAG_ERROR, im->loc, "cannot resolve module path", at ? note : nullptr);
}

static const char *profile_word(u32 p) { return p == AST_PROFILE_T0 ? "t0" : p == AST_PROFILE_T1 ? "t1" : "t2"; }

// Leaves e->ast set and e->parsed at 1, or sets st->failure and returns false. On failure parsed
// stays 0, which the caller uses to tell an unreadable module from one whose imports failed.
__attribute__((noinline)) static bool read_and_parse(CompileState *st, u32 index) {
    ModuleEntry *e = &st->entries[index];
    u64 len = 0;
    char *text = read_module_text(e->path, &len);
    st->files_read++;
    st->bytes_read += text ? len : 0;
    if (!text) {
        st->failure = "cannot read module file";
        char msg[1200];
        snprintf(msg, sizeof msg, "cannot read module file '%s'", e->path);
        report(st, DIAG_ERROR, zirk_loc_in(e->path, 0, 0), msg, nullptr);
        return false;
    }
    // The trees copy what they keep of the text into the arena (unless a host
    // maps their names back into the texts): the text then goes back as soon
    // as it is parsed, and a diagnostic reads its line from the file again.
    bool give_back = !zirk_module_sources_kept() && !zirk_parse_texts_in_source();
    // Decides who owns the text. A text that is kept goes to the arena if sources_in_arena is set;
    // otherwise e->source holds the malloc'd block, either until the parse is over or until the
    // owner of the state frees it.
    if (st->sources_in_arena && !give_back) {
        char *copy = zirk_arena_strndup(st->arena, text, len);
        free(text);
        if (!copy) {
            st->failure = "out of memory";
            return false;
        }
        text = copy;
    } else {
        e->source = text;
    }
    // module_note_diag hides the real receiver, so it is looked through here. Only if the receiver
    // is zirk_diag_render_fn is its user pointer known to be DiagRenderOptions, which makes the
    // cast below valid.
    bool noted = st->diag == module_note_diag;
    DiagFn shown = noted ? st->outer_diag : st->diag;
    void *shown_user = noted ? st->outer_user : st->diag_user;
    ZirkSrcmgr *sm = nullptr;
    i32 sm_index = -1;
    if (shown == zirk_diag_render_fn && shown_user) {
        sm = ((DiagRenderOptions *)shown_user)->srcmgr;
        // Registered before parsing, so that diagnostics of the parse itself can show their source
        // line.
        if (sm) sm_index = zirk_srcmgr_add(sm, e->path, text, len);
    }
    e->ast = zirk_parse_source(st->arena, text, len, e->path, st->diag, st->diag_user);
    if (give_back) {
        // The source manager must let go of the text before it is freed. This comes ahead of the
        // test for a failed parse, so the text is returned in that case too.
        zirk_srcmgr_release(sm, sm_index);
        free(text);
        e->source = nullptr;
    }
    if (!e->ast) {
        st->failure = "parse failed";
        return false;
    }
    e->parsed = 1;
    return true;
}

// Reads the target's profile, so t->ast must not be null; parse_and_resolve tests that before the
// call.
__attribute__((noinline)) static void report_t0(CompileState *st, u32 index, const ModuleEntry *t, const AstImport *im) {
    const char *a, *b;
    u32 al, bl;
    import_stem(st->entries[index].path, st->entries[index].path_len, &a, &al);
    import_stem(t->path, t->path_len, &b, &bl);
    char msg[600];
    snprintf(msg, sizeof msg, "%s module '%.*s' cannot import %s module '%.*s': t0 modules import only t0 modules", "t0",
             (int)al, a, profile_word(t->ast->profile), (int)bl, b);
    report(st, DIAG_ERROR, im->loc, msg, nullptr);
}

__attribute__((noinline)) static void report_too_many(CompileState *st, const AstImport *im) {
    char msg[96];
    snprintf(msg, sizeof msg, "too many modules (max %d); increase MAX_MODULES", (int)MAX_MODULES);
    report(st, DIAG_ERROR, im->loc, msg, nullptr);
}

// Resolution recurses once per module on an import path: a path too long for
// the thread's stack is refused at the import that would go deeper.
static const u64 k_resolve_stack_margin = 256 * 1024;

static bool stack_left(CompileState *st) {
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    // The lower limit is looked up once per state and then reused, so it holds for the thread that
    // asked first.
    if (!st->stack_probed) {
        st->stack_probed = 1;
        st->stack_low = zirk_stack_low();
        // A limit that is not below the current frame cannot be right for a stack growing
        // downwards. It is dropped, and without a limit the depth test always passes.
        if (st->stack_low && st->stack_low >= here) st->stack_low = nullptr;
    }
    // With 300 KiB left the resolve goes on; with 200 KiB it stops, as the margin is 256 KiB.
    return !st->stack_low || (u64)(here - st->stack_low) >= k_resolve_stack_margin;
}

static bool record_import(CompileState *st, AstImport *im, u32 target) {
    if (st->imports_count == st->imports_capacity) {
        u32 cap = st->imports_capacity ? st->imports_capacity * 2 : 64;
        ImportRecord *grown = (ImportRecord *)zirk_arena_realloc(
            st->arena, st->imports, sizeof(ImportRecord) * st->imports_capacity, sizeof(ImportRecord) * cap, 8);
        if (!grown) return false;
        st->imports = grown;
        st->imports_capacity = cap;
    }
    // The hash is filled before imports_count goes up, because its growth test and its rebuild
    // both count the new import as not yet listed.
    imp_hash_put(st, im, target);
    st->imports[st->imports_count++] = {im, target};
    return true;
}

// Takes one module from unread to resolved. visiting is 1 while its imports are being worked on,
// and resolved is 1 when the module is in the order. After a failure visiting stays set, except
// where keep_going lets the importer carry on.
bool parse_and_resolve(CompileState *st, u32 index) {
    ModuleEntry *e = &st->entries[index];
    if (e->resolved) return true;
    if (e->visiting) {
        st->failure = "circular import detected";
        report(st, DIAG_ERROR, zirk_loc_in(e->path, 1, 1), "circular import", nullptr);
        return false;
    }
    e->visiting = 1;
    if (!e->parsed) {
        if (!read_and_parse(st, index)) return false;
        embedder_parsed(st, index);
        e = &st->entries[index];
    }
    // Comes after the parse and before the import list is read, so that an import added to the
    // tree here is resolved with the others.
    add_serial_import(st, index);
    AstModule *m = e->ast;
    bool t0_violation = false;
    AstImport *prev = nullptr;
    for (AstImport *im = m->imports, *next; im; im = next) {
        // Taken first because the import may be unlinked below.
        next = im->next;
        e = &st->entries[index];
        bool optional = is_optional(im);
        i32 target = -1;
        const char *path = nullptr;
        // The embedder is asked before any lookup. It can fail the compile, drop the import, or
        // answer it and so bypass the host check and the substitution below.
        EmbedStep answer = embedder_answer(st, index, im, &target, &path);
        if (answer == EMBED_FAIL) return false;
        if (answer == EMBED_DROP) {
            remove_import(m, prev, im);
            continue;
        }
        if (im->from_host && answer != EMBED_RESOLVED && zirk_checking()) {
            target = checking_host_import(st, index, im);
            if (target < 0) return false;
            e = &st->entries[index];
        }
        if (im->from_host && answer != EMBED_RESOLVED && target < 0) {
            st->failure = "host import outside an execution context";
            report(st, DIAG_ERROR, im->loc, "host modules exist only inside an execution context", nullptr);
            return false;
        }
        bool substituted = false;
        if (answer != EMBED_RESOLVED && st->substitute_count) {
            // The replacement is kept as every resolved path is: normalised, in the arena.
            const char *r = substitute_for(st, im, &substituted);
            char *copy = r ? zirk_arena_strndup(module_path_arena(st), r, strlen(r)) : nullptr;
            if (copy) zirk_path_normalize(copy);
            path = copy;
        }
        // A module given by name matches by file stem.
        const char *stem;
        u32 stem_len;
        import_stem(im->path, im->path_len, &stem, &stem_len);
        // From here the first hit wins: a by_name module with this stem, then the include
        // directories for a bare name, then a file relative to the importer. For "conv" in
        // "src/a.zirk" the last candidate is "src/conv.zirk".
        if (target < 0 && !path) target = reg_find_stem(st, stem, stem_len);
        if (target < 0 && !path) {
            if (bare_name(im->path, im->path_len) && st->include_count) path = reg_include_path(st, im->path, im->path_len);
            if (!path) path = resolve_import_path(module_path_arena(st), e->path, im->path, im->path_len);
        }
        if (target < 0 && path) {
            // The registry is searched by path before an entry is made, so different spellings
            // that lead to one file share one module and one parse.
            target = reg_find_path(st, path);
            if (target < 0) {
                if (st->entry_count >= MAX_MODULES) {
                    st->failure = "too many modules";
                    report_too_many(st, im);
                    return false;
                }
                ModuleEntry *n = &st->entries[st->entry_count];
                memset(n, 0, sizeof *n);
                n->path = path;
                n->path_len = (u32)strlen(path);
                n->name = im->alias;
                n->name_len = im->alias_len;
                // Starts as the kind of the first import that reaches the module. Any later
                // ordinary import clears it below, and settle_float_fmt_imports reads the outcome.
                n->optional_only = optional;
                target = (i32)st->entry_count++;
            }
        }
        if (target < 0) {
            // An optional import, or any import under keep_going, is taken out of the tree without
            // a message when nothing is found.
            if (optional || st->keep_going) {
                remove_import(m, prev, im);
                continue;
            }
            st->failure = "unresolved import";
            report_unresolved(st, e, im);
            return false;
        }
        ModuleEntry *t = &st->entries[target];
        if (!optional) t->optional_only = 0;
        // The target is still being resolved further up the call chain, so this import closes a
        // cycle: if a imports b and b imports a, a is still visiting when b's import is read. An
        // optional import is dropped to break the cycle.
        if (t->visiting) {
            if (optional) {
                remove_import(m, prev, im);
                continue;
            }
            st->failure = "circular import detected";
            report(st, DIAG_ERROR, im->loc, "circular import", nullptr);
            return false;
        }
        if (!record_import(st, im, (u32)target)) {
            st->failure = "out of memory";
            return false;
        }
        // A resolved target returns at once from the recursive call, so only one that would go
        // deeper needs the stack test.
        if (!t->resolved && !stack_left(st)) {
            st->failure = "imports nest too deep";
            report(st, DIAG_ERROR, im->loc, "imports nest too deep: this import path is too long for the compiler's stack",
                   nullptr);
            return false;
        }
        if (!parse_and_resolve(st, (u32)target)) {
            t = &st->entries[target];
            // Only a module that could not be read or parsed is dropped here; one that parsed but
            // failed further down still ends the resolve. Clearing visiting lets another import of
            // the same module try again instead of being reported as circular.
            if (st->keep_going && !t->parsed) {
                t->visiting = 0;
                remove_import(m, prev, im);
                continue;
            }
            return false;
        }
        if (substituted && !check_substitute(st, index, im, (u32)target)) return false;
        t = &st->entries[target];
        // Applies only to imports of origin AST_IMPORT_SOURCE. The loop goes on after a violation
        // so that the module's other imports are checked too; the failure comes after the loop,
        // and under keep_going there is only the message.
        if (im->origin == AST_IMPORT_SOURCE && m->profile == AST_PROFILE_T0 && t->ast &&
            t->ast->profile != AST_PROFILE_T0) {
            report_t0(st, index, t, im);
            if (!st->keep_going) t0_violation = true;
        }
        // Reached only by imports that stay in the list, as remove_import requires.
        prev = im;
    }
    if (t0_violation) {
        st->failure = "profile import rule violated";
        return false;
    }
    e = &st->entries[index];
    e->visiting = 0;
    e->resolved = 1;
    // Appended only after all imports have returned, which gives the order its rule: if the root
    // imports a and b, and a imports b, the result is b, a, root.
    st->order[st->order_count++] = index;
    return true;
}
