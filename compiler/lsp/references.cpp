// textDocument/references, and what rename shares with it: the declaration
// under the cursor from the facts of the last check, the project's files,
// every occurrence of the declaration across them, and the check of one
// file on demand for its facts and errors. References are semantic: an
// occurrence counts when its file's facts resolve it to the same
// declaration; a text search only skips files that cannot hold the name.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/settings.h"
#include "front/arena.h"
#include "front/parse.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "front/sys.h"
#include "front/timing.h"
#include "lsp.h"
#include "lsp_sys.h"
#include "module/comptime.h"
#include "module/module.h"

namespace {

// Works on single bytes and ASCII only: a byte of a multi-byte UTF-8 character is no word
// character, so it ends a word for has_word and for the cursor's word in ref_resolve.
bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// The slots index of a list, rebuilt at twice its capacity; false when
// memory runs out (the list then keeps no index and is searched in order).
static bool pl_index(PathList *l, u32 cap) {
    // The capacities pl_add passes are 64 and its doublings, so the slot count is a power of two
    // and `want - 1` works as a mask: 64 gives 128 slots, mask 127. The table is at most half
    // full, so a probe meets an empty slot and ends.
    u32 want = cap * 2;
    u32 *slots = (u32 *)calloc(want, sizeof(u32));
    // The old index goes even when the new one could not be had. It would be too small for the
    // grown list, and null slots are what sends pl_add and pl_has to the search in order.
    free(l->slots);
    l->slots = slots;
    l->slot_cap = slots ? want : 0;
    if (!slots) return false;
    for (u32 i = 0; i < l->count; i++) {
        u32 k = (u32)(lsp_path_hash(l->items[i]) & (want - 1));
        while (slots[k]) k = (k + 1) & (want - 1);
        // Slots hold the item's index plus one, since the zero that calloc leaves means empty.
        slots[k] = i + 1;
    }
    return true;
}

// True when the path is in the list afterwards, whether it was there before or is new. False when
// the list is full or memory ran out; of these two, the second alone sets oom, which stays set
// until pl_free.
bool pl_add(PathList *l, const char *path) {
    u64 h = lsp_path_hash(path);
    if (l->slots) {
        for (u32 k = (u32)(h & (l->slot_cap - 1)); l->slots[k]; k = (k + 1) & (l->slot_cap - 1))
            if (lsp_same_path(l->items[l->slots[k] - 1], path)) return true;
    } else
        for (u32 i = 0; i < l->count; i++)
            if (lsp_same_path(l->items[i], path)) return true;
    // Tested after the search for duplicates, so a path already listed still gives true in a full
    // list. Reaching the limit does not set oom: callers then work with the first 8000 paths.
    if (l->count >= 8000) return false;
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 64;
        char **g = (char **)realloc(l->items, (u64)cap * sizeof(char *));
        if (!g) {
            l->oom = 1;
            return false;
        }
        l->items = g;
        l->cap = cap;
        // The index covers the items stored so far; the new path gets its slot below. The result
        // can be ignored, because without slots the list is searched in order.
        pl_index(l, cap);
    }
    // The list keeps its own copy, so callers may pass stack buffers, as pl_scan_entry does with
    // `full`.
    char *c = strdup(path);
    if (!c) {
        l->oom = 1;
        return false;
    }
    l->items[l->count++] = c;
    if (l->slots) {
        u32 k = (u32)(h & (l->slot_cap - 1));
        while (l->slots[k]) k = (k + 1) & (l->slot_cap - 1);
        // The count has already been raised, so it equals the new item's index plus one: the first
        // path sits in items[0] and its slot holds 1.
        l->slots[k] = l->count;
    }
    return true;
}

// Uses the same hash, mask and step as pl_add; the three must change together. It also relies on
// lsp_path_hash giving equal values for paths that lsp_same_path calls equal, otherwise the probe
// starts in the wrong place and misses.
bool pl_has(const PathList *l, const char *path) {
    if (l->slots) {
        for (u32 k = (u32)(lsp_path_hash(path) & (l->slot_cap - 1)); l->slots[k]; k = (k + 1) & (l->slot_cap - 1))
            if (lsp_same_path(l->items[l->slots[k] - 1], path)) return true;
        return false;
    }
    for (u32 i = 0; i < l->count; i++)
        if (lsp_same_path(l->items[i], path)) return true;
    return false;
}

void pl_free(PathList *l) {
    for (u32 i = 0; i < l->count; i++) free(l->items[i]);
    free(l->items);
    free(l->slots);
    // A zeroed list is a valid empty one, so it can be filled again or freed twice.
    memset(l, 0, sizeof *l);
}

namespace {

// The state of one directory level during the walk. `dir` borrows the path of the level above (its
// `full` buffer or a root's item), which stays alive while zirk_list_dir runs.
struct ProjectWalk {
    PathList *list;
    const char *dir;
    u32 depth;
};

// Called for one directory entry: a source file goes into the list, a directory is walked by
// handing this same function to zirk_list_dir with a state one level deeper.
void pl_scan_entry(const char *name, bool is_dir, bool is_reparse_point, void *user) {
    ProjectWalk *w = (ProjectWalk *)user;
    // The same limit as in pl_add, tested early so that a full list ends the work on further
    // entries before paths are built or directories opened.
    if (w->list->count > 7999) return;
    char full[LSP_PATH_MAX];
    int n = snprintf(full, sizeof full, "%s/%s", w->dir, name);
    // A path that does not fit is left out; a truncated one could name a different file.
    if (n < 0 || n >= (int)sizeof full) return;
    for (char *p = full; *p; p++)
        if (*p == '\\') *p = '/';
    size_t len = strlen(name);
    if (!is_dir) {
        // Six characters are the least for a name before the extension: `a.zirk` is listed, a bare
        // `.zirk` is not.
        if (len >= 6 && strcmp(name + len - 5, ".zirk") == 0) pl_add(w->list, full);
        return;
    }
    // Hidden directories, dependencies and output are not the project's sources. Reparse points
    // are not followed because a link to a directory above would lead the walk round in circles.
    if (name[0] == '.' || strcmp(name, "node_modules") == 0 || strcmp(name, "out") == 0 || is_reparse_point) return;
    // The root's entries have depth 0, and a directory met at depth 9 is still entered, with depth
    // 10. Files are therefore found up to ten directories below the root.
    if (w->depth > 9) return;
    ProjectWalk sub = {w->list, full, w->depth + 1};
    zirk_list_dir(full, pl_scan_entry, &sub);
}

// Tells library files from the project's own. An include path that is a root or lies inside one
// does not count as installed: with root /work, files under /work/lib stay in the project, while
// those under an include path /opt/lib do not.
bool installed_file(LspServer *srv, const PathList *roots, const char *path) {
    if (srv->stdlib_dir[0] && path_under(path, srv->stdlib_dir)) return true;
    for (u32 i = 0; i < srv->include_count; i++) {
        const char *inc = srv->include_paths[i];
        if (!path_under(path, inc)) continue;
        bool in_root = false;
        for (u32 r = 0; r < roots->count && !in_root; r++)
            in_root = path_under(inc, roots->items[r]) || lsp_same_path(inc, roots->items[r]);
        if (!in_root) return true;
    }
    return false;
}

// Carries one file's import scan: the importing file, against which its imports are resolved, and
// the list that receives the files found.
struct ReachWalk {
    ZirkResolver *resolver;
    const char *importer;
    PathList *work;
};

void reach_walk_import(const char *text, u32 length, void *user) {
    ReachWalk *w = (ReachWalk *)user;
    if (length < 1 || length > 200) return;
    const char *got = resolve_import_path(w->resolver, w->importer, text, length);
    // The work list is both the queue and the record of files seen. pl_add drops duplicates, so
    // files that import each other do not keep the walk going.
    if (got) pl_add(w->work, got);
}

// Gathers candidates from three sources (the directories under the roots, the open documents, and
// what those documents import), then passes on the ones that are not installed. The imports bring
// in files that lie outside the roots or in directories the walk leaves out.
void project_files(LspServer *srv, const char *doc_path, PathList *out) {
    PathList roots = {};
    for (u32 i = 0; i < srv->folder_count; i++) pl_add(&roots, srv->folders[i]);
    // The roots come from the first source that has some: the client's folders, then the single
    // root, then a root worked out from the document's path.
    if (roots.count == 0 && srv->root[0]) pl_add(&roots, srv->root);
    if (roots.count == 0) {
        char r[LSP_PATH_MAX];
        workspace_root(srv, doc_path, r);
        if (r[0]) pl_add(&roots, r);
    }
    PathList all = {};
    for (u32 i = 0; i < roots.count && all.count <= 7999; i++) {
        ProjectWalk w = {&all, roots.items[i], 0};
        zirk_list_dir(roots.items[i], pl_scan_entry, &w);
    }
    for (u32 i = 0; i < srv->docs.count; i++)
        if (srv->docs.items[i].path) pl_add(&all, srv->docs.items[i].path);
    for (u32 i = 0; i < srv->docs.count; i++) {
        LspDocument *d = &srv->docs.items[i];
        if (!d->path) continue;
        ZirkArena *arena = lsp_scratch_take(262144);
        if (!arena) continue;
        ZirkResolver *r = document_resolver(srv, d->path, d->text, d->length, arena);
        PathList work = {};
        pl_add(&work, d->path);
        // The list grows while the loop runs, which is why the count is read anew on each turn. At
        // most 1024 files are scanned for imports; files found but not scanned are still added to
        // the project below.
        for (u32 k = 0; k < work.count && k < 1024; k++) {
            // The walk stops at installed files: their own imports are not followed.
            if (installed_file(srv, &roots, work.items[k])) continue;
            u64 n = 0;
            char *t = read_file_contents(work.items[k], &n);
            if (!t) continue;
            // The importer's pointer stays valid while the scan adds to `work`: growing the list
            // moves the array of pointers, not the path texts.
            ReachWalk rw = {r, work.items[k], &work};
            scan_imports(work.items[k], t, n, reach_walk_import, &rw);
            free(t);
        }
        for (u32 k = 0; k < work.count; k++) pl_add(&all, work.items[k]);
        pl_free(&work);
        lsp_scratch_give(arena);
    }
    // Installed files are filtered here, at the end, because open documents and imports can bring
    // them in as well as the directory walk.
    for (u32 i = 0; i < all.count; i++)
        if (!installed_file(srv, &roots, all.items[i])) pl_add(out, all.items[i]);
    if (all.oom) out->oom = 1;
    pl_free(&all);
    pl_free(&roots);
}

// The name occurs in the text as a whole word.
bool has_word(const char *t, u64 n, const char *w, u32 wn) {
    // Written as a sum because `n - wn` would wrap for a text shorter than the word. Looking for
    // `len` in `length len`, the match at 0 is refused because `g` follows, and the one at 7
    // counts because 7 + 3 is the end of the text.
    for (u64 i = 0; i + wn <= n; i++) {
        if (memcmp(t + i, w, wn) != 0) continue;
        if ((i == 0 || !ident_char(t[i - 1])) && (i + wn == n || !ident_char(t[i + wn]))) return true;
    }
    return false;
}

}  // namespace

// On success, target and project are filled. On failure, *out_doc tells how far it got: null for
// an unknown document or a bad position, set when the cursor stands on nothing that can be looked
// up; target->message may then hold the reason. The caller frees project in both cases.
bool ref_resolve(LspServer *srv, const JsonValue *params, ReferenceTarget *target, LspDocument **out_doc,
                 PathList *project) {
    // Cleared before the first return, so a caller finds an empty message and zero flags after an
    // early failure too.
    memset(target, 0, sizeof *target);
    *out_doc = nullptr;
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    LspDocument *doc = uri ? lsp_doc_store_get(&srv->docs, uri) : nullptr;
    const JsonValue *pos = json_get(params, "position");
    const JsonValue *l = json_get(pos, "line"), *c = json_get(pos, "character");
    u64 off = 0;
    // Negative numbers are refused before the casts, since u64 cannot hold them.
    if (!doc || !l || !c || l->kind != JSON_NUMBER || c->kind != JSON_NUMBER || l->number < 0 || c->number < 0 ||
        !lsp_position_offset(doc->text, doc->length, (u64)l->number, (u64)c->number, &off))
        return false;
    *out_doc = doc;
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    u64 ws = 0, we = 0;
    int r = lsp_reference_target(uri, path, doc->text, doc->length, off, target, &ws, &we);
    // A result of 2 means a declaration in a file was found. The others lead to an explanation: 1
    // for a name without a declaring file, anything else for a name the last check did not
    // resolve.
    if (r != 2) {
        const char *t = doc->text;
        // Widens from the cursor in both directions, so a cursor right behind a name still finds
        // it: with `foo` at offset 0 and the cursor at 3, a becomes 0 and b stays 3. Both stay
        // equal when no word touches the cursor.
        u64 a = off, b = off;
        while (a > 0 && ident_char(t[a - 1])) a--;
        while (b < doc->length && ident_char(t[b])) b++;
        if (a == b || !lsp_offset_is_code(t, doc->length, off)) return false;
        int wn = (int)(b - a);
        ZirkArena *arena = zirk_arena_create(65536);
        // Lets the real scanner classify the word on its own, so no second list of keywords has to
        // be kept in step with it. Without memory for it, the keyword message is passed over.
        ZirkScanner *sc = arena ? zirk_scanner_create(arena, t + a, b - a, "") : nullptr;
        Token tok = {};
        if (sc) zirk_scanner_next(&tok, sc);
        zirk_arena_destroy(arena);
        // The length must match so that the whole word is one token, not just its beginning. `tok`
        // is a copy, and only its kind and length are used, as the arena is already gone.
        if (sc && tok.kind != TOK_IDENT && tok.kind != TOK_INT_LIT && tok.len == b - a)
            snprintf(target->message, sizeof target->message,
                     "'%.*s' is a keyword or built-in type, not a name a program declares", wn, t + a);
        else if (t[a] >= '0' && t[a] <= '9') target->message[0] = 0;
        else if (r == 1)
            snprintf(target->message, sizeof target->message,
                     "'%.*s' is not declared in a file (a module's alias, or a name the compiler generates)", wn, t + a);
        else
            snprintf(target->message, sizeof target->message,
                     "the last check resolved no declaration of '%.*s' here (a built-in, or a file that does not check)",
                     wn, t + a);
        return false;
    }
    // Verified: the name stands at the declaration in its file's text.
    u64 dn = 0;
    char *dtext = read_file_contents(target->decl.path, &dn);
    if (dtext) {
        u64 doff = 0;
        const char *src = dtext;
        u64 sn = dn;
        u64 bom = target->decl.line == 0 ? zirk_bom_len(src, sn) : 0;
        if (lsp_position_offset(src + bom, sn - bom, (u64)target->decl.line, (u64)target->decl.start, &doff)) {
            doff += bom;
            // The length is tested before memcmp reads. The character behind the name must not
            // continue a word, or `item` would pass as verified where the text now says `items`.
            if (doff + target->name_len <= sn && memcmp(src + doff, target->name, target->name_len) == 0 &&
                (doff + target->name_len == sn || !ident_char(src[doff + target->name_len])))
                target->verified = 1;
        }
        free(dtext);
    }
    project_files(srv, path, project);
    // Decides the breadth of the search in ref_collect: a declaration outside the project, such as
    // one in an installed library, is looked for in open documents only.
    for (u32 i = 0; i < project->count && !target->in_project; i++)
        target->in_project = lsp_same_path(project->items[i], target->decl.path);
    return true;
}

// Returns the file's index in the set, adding it if it is new, or 0xFFFFFFFF when memory runs out.
// A file already in the set keeps its first text, and the one passed here is ignored.
u32 refs_file(ReferenceSet *set, const char *path, const char *uri, const char *text, u64 len) {
    u64 ph = lsp_path_hash(path);
    for (u32 i = 0; i < set->file_count; i++)
        if (set->files[i].path_hash == ph && lsp_same_path(set->files[i].path, path)) return i;
    // The array may move with each new file, so hold on to indices rather than ReferenceFile
    // pointers. The path, uri and text are separate blocks and stay where they are.
    ReferenceFile *g = (ReferenceFile *)realloc(set->files, (u64)(set->file_count + 1) * sizeof(ReferenceFile));
    if (!g) {
        set->oom = 1;
        return 0xFFFFFFFFu;
    }
    set->files = g;
    ReferenceFile *f = &set->files[set->file_count];
    f->path = strdup(path);
    f->path_hash = ph;
    f->uri = (char *)malloc(LSP_URI_MAX);
    f->text = (char *)malloc(len + 1);
    f->length = len;
    // The file is not counted until its three blocks exist, so refs_free does not see a half-built
    // entry.
    if (!f->path || !f->uri || !f->text) {
        free(f->path);
        free(f->uri);
        free(f->text);
        set->oom = 1;
        return 0xFFFFFFFFu;
    }
    if (uri) snprintf(f->uri, LSP_URI_MAX, "%s", uri);
    else path_to_uri(path, f->uri);
    memcpy(f->text, text, len);
    f->text[len] = 0;
    return set->file_count++;
}

// The callback given to lsp_facts_references. It files the hit under set->current, which the
// caller must set beforehand, and turns the byte offset into a line and columns.
void refs_add(void *user, u64 offset, u32 length, u32 mark) {
    ReferenceSet *set = (ReferenceSet *)user;
    if (set->current >= set->file_count) return;
    // One offset may be reported more than once; the first report's length and mark are kept.
    // handle_references relies on this when it drops a single hit for the declaration.
    for (u32 i = 0; i < set->hit_count; i++)
        if (set->hits[i].file == set->current && set->hits[i].offset == offset) return;
    if (set->hit_count == set->hit_cap) {
        u32 cap = set->hit_cap ? set->hit_cap * 2 : 64;
        ReferenceHit *g = (ReferenceHit *)realloc(set->hits, (u64)cap * sizeof(ReferenceHit));
        if (!g) {
            set->oom = 1;
            return;
        }
        set->hits = g;
        set->hit_cap = cap;
    }
    const ReferenceFile *f = &set->files[set->current];
    const char *t = f->text;
    u32 line = 0;
    // The first line begins behind a byte order mark, so its columns do not count the mark.
    u64 ls = zirk_bom_len(t, f->length);
    if (offset > f->length) offset = f->length;
    for (u64 i = 0; i < offset; i++) {
        if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= f->length || t[i + 1] != '\n'))) {
            line++;
            ls = i + 1;
        }
    }
    ReferenceHit *h = &set->hits[set->hit_count++];
    h->file = set->current;
    h->offset = offset;
    h->length = length;
    h->line = line;
    // Columns are counted by lsp_units, not in bytes. The comparison keeps `offset - ls` from
    // wrapping for an offset inside the byte order mark.
    h->start = offset > ls ? (u32)lsp_units(t + ls, offset - ls) : 0;
    h->end = h->start + (u32)lsp_units(t + offset, offset + length <= f->length ? length : f->length - offset);
    h->kind = (i32)mark;
}

// Adds the declaration itself unless a hit already stands at its position. It trusts the position
// in target, so handle_references calls it for a verified target only.
void refs_add_decl(LspServer *srv, ReferenceSet *set, const ReferenceTarget *target) {
    for (u32 i = 0; i < set->hit_count; i++) {
        const ReferenceHit *h = &set->hits[i];
        if (h->line == (u32)target->decl.line && h->start == (u32)target->decl.start &&
            lsp_same_path(set->files[h->file].path, target->decl.path))
            return;
    }
    u64 n = 0;
    char *t = read_file_contents(target->decl.path, &n);
    if (!t) return;
    const char *uri = nullptr;
    // An open document keeps the uri its client opened it with. For other files null is passed,
    // and refs_file builds one from the path.
    for (u32 i = 0; i < srv->docs.count; i++)
        if (srv->docs.items[i].path && lsp_same_path(srv->docs.items[i].path, target->decl.path)) uri = srv->docs.items[i].uri;
    u32 f = refs_file(set, target->decl.path, uri, t, n);
    if (f != 0xFFFFFFFFu) {
        u64 bom = target->decl.line == 0 ? zirk_bom_len(t, n) : 0;
        u64 off = 0;
        if (lsp_position_offset(t + bom, n - bom, (u64)target->decl.line, (u64)target->decl.start, &off)) {
            // refs_add files the hit under the current file, so this must come first.
            set->current = f;
            refs_add(set, off + bom, target->name_len, 0);
        }
    }
    free(t);
}

// Counts errors and leaves out lesser diagnostics. `total` goes on counting past the 64 texts that
// are kept, so a caller can tell how many were left out.
void check_errors_add(CheckErrors *e, const Diagnostic *d, const char *message, const char *path) {
    if (d->severity != DIAG_ERROR) return;
    e->total++;
    if (e->kept >= 64) return;
    const char *file = zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : path;
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    snprintf(e->texts[e->kept++], sizeof e->texts[0], "%s (%s:%u)", message, base, d->loc.line);
}

// Plain counters suffice because worker threads do not touch them: check_facts counts on the
// caller's thread, and run_jobs counts after the workers are joined.
static u64 fact_checks;
static u64 threaded_checks;
static u32 check_threads;  // 0: as the processors allow

u64 lsp_fact_checks(void) { return fact_checks; }
u64 lsp_threaded_checks(void) { return threaded_checks; }
void lsp_set_check_threads(u32 n) { check_threads = n; }

// The problems list of a check, kept between checks: zeroing a new one
// (some 90 KiB) for every file of a request over the project adds up.
static LspDiagList *kept_list;

// What each worker thread of a request checks with, kept between requests
// like the caller's own (slot i belongs to worker i while it runs).
enum : u32 { WORKERS_MAX = 4, WORKER_ARENA = 67108864 };
static ZirkArena *worker_arena[WORKERS_MAX];
static LspDiagList *worker_list[WORKERS_MAX];

// Frees what is kept between requests. The next check creates it again, as the users test for
// null. No worker may be running; run_jobs joins its threads before it returns.
void lsp_check_list_free(void) {
    free(kept_list);
    kept_list = nullptr;
    for (u32 i = 0; i < WORKERS_MAX; i++) {
        free(worker_list[i]);
        worker_list[i] = nullptr;
        if (worker_arena[i]) zirk_arena_destroy(worker_arena[i]);
        worker_arena[i] = nullptr;
    }
}

// Parses and checks copy (NUL-ended) as the file at path, its problems into
// list. Text that does not parse gives facts only through recovery, which
// the caller's thread does: *unparsed says so, and no facts come back.
static LspFacts *check_text(const char *path, const char *copy, u64 len, const char **dirs, u32 dn, ZirkArena *arena,
                            LspDiagList *list, bool *unparsed) {
    *unparsed = false;
    AstModule *m = zirk_parse_source(arena, copy, len, path, diag_collect, list);
    if (!m) {
        *unparsed = true;
        return nullptr;
    }
    LspFacts *facts = lsp_facts_begin(path, copy, len);
    merge_tests(arena, m, path, copy, len, list);
    // Observation covers just the module check and is switched off right after it; otherwise a
    // later check would report into this set. Without memory for facts the check still runs, for
    // its problems.
    if (facts) zirk_typecheck_observe(m, lsp_facts_observe, facts);
    zirk_check_modules(arena, m, path, dirs, dn, diag_collect, list);
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    return facts;
}

static void errors_from(CheckErrors *errors, LspDiagList *list, const char *path) {
    // The texts past kept are never read: only the counts are cleared.
    errors->total = errors->kept = 0;
    for (u32 i = 0; i < list->count; i++) check_errors_add(errors, &list->diags[i], list->messages[i], path);
}

// The checked texts end with the check; the set may be kept longer.
static void facts_untext(LspFacts *facts) {
    if (!facts) return;
    facts->text = nullptr;
    facts->text_len = 0;
    facts->repaired = nullptr;
    facts->repaired_len = 0;
}

// Checks one file on the caller's thread. The caller owns the facts returned; null means that
// memory ran out or that neither parsing nor recovery gave any. `errors` may be null when only the
// facts are wanted.
LspFacts *check_facts(LspServer *srv, const char *path, const char *text, u64 len, CheckErrors *errors) {
    fact_checks++;
    if (!kept_list) kept_list = (LspDiagList *)calloc(1, sizeof(LspDiagList));
    LspDiagList *list = kept_list;
    char *copy = list ? (char *)malloc(len + 1) : nullptr;
    if (!copy) return nullptr;
    memcpy(copy, text, len);
    copy[len] = 0;
    const char **dirs = nullptr;
    u32 dn = search_paths(srv, path, copy, len, &dirs);
    // A kept arena: a new one of this size faults in its pages again for
    // every file of a request over the project.
    ZirkArena *arena = lsp_scratch_take(WORKER_ARENA);
    LspFacts *facts = nullptr;
    if (arena) {
        lsp_quiet_begin(srv);
        bool unparsed = false;
        facts = check_text(path, copy, len, dirs, dn, arena, list, &unparsed);
        // check_text gives no facts for text that does not parse, so recovery fills a new set. If
        // it fails, the set is thrown away rather than returned half filled.
        if (unparsed) {
            facts = lsp_facts_begin(path, copy, len);
            if (facts && !lsp_recover_facts(path, dirs, dn, copy, len, facts)) {
                lsp_facts_discard(facts);
                facts = nullptr;
            }
        }
        lsp_quiet_end(srv);
    }
    // Must come before the list is cleared, since the texts are built from its messages.
    if (errors) errors_from(errors, list, path);
    lsp_diag_clear(list);  // empty again for the next check
    free(dirs);
    lsp_scratch_give(arena);
    free(copy);
    facts_untext(facts);
    return facts;
}

namespace {

// One file of a request to check on a worker thread.
struct CheckJob {
    // A job owns its copy, dirs, reads, errors and facts until job_free. The caller's thread fills
    // the input, one worker runs the job, and the caller reads the result after the join, so the
    // fields need no lock.
    u32 file;  // in the reference set
    char *copy;
    u64 len;
    const char **dirs;
    u32 dir_count;
    char **reads;  // the files the search and the check read
    u32 read_count, read_cap;
    // True while `reads` is complete. It turns false when recording could not start or a path
    // could not be stored, and is handed to file_facts_store with the list.
    bool recorded;
    u8 state;  // 0 not checked, 1 checked, 2 left to the caller's thread
    u8 threaded;  // checked on a worker thread, not the caller's
    LspFacts *facts;
    CheckErrors *errors;
};

// Shared by the workers of one request. While they run, `next` is the one field they all write;
// the others are set before the threads start, and each job is written by the worker that drew it.
struct CheckPool {
    LspServer *srv;
    const char *const *paths;  // of the jobs' files
    CheckJob *jobs;
    u32 count;
    std::atomic<u32> next;
    Setting settings[ZIRK_MAX_SETTINGS];
    u32 setting_count;
    bool armed;
    bool on_caller;  // no thread could be started: the caller checks
};

// Passed to the thread by address, so it must outlive the thread: run_jobs keeps these on its
// stack and joins before it returns.
struct Worker {
    CheckPool *pool;
    u32 slot;
};

void job_read(CheckJob *j, const char *path) {
    for (u32 i = 0; i < j->read_count; i++)
        if (lsp_same_path(j->reads[i], path)) return;
    if (j->read_count == j->read_cap) {
        u32 cap = j->read_cap ? j->read_cap * 2 : 16;
        char **g = (char **)realloc(j->reads, (u64)cap * sizeof(char *));
        if (!g) {
            j->recorded = false;  // a list short of a file cannot be trusted
            return;
        }
        j->reads = g;
        j->read_cap = cap;
    }
    char *c = lsp_dup_s(path);
    if (c) j->reads[j->read_count++] = c;
    else j->recorded = false;
}

void job_free(CheckJob *j) {
    free(j->copy);
    free(j->dirs);
    for (u32 i = 0; i < j->read_count; i++) free(j->reads[i]);
    free(j->reads);
    free(j->errors);
    // Facts handed over to the kept results have been set to null by then and are not discarded
    // here.
    if (j->facts) lsp_facts_discard(j->facts);
    memset(j, 0, sizeof *j);
}

// Runs one job with the slot's own arena and list. State 1 means the result can be used, even if
// facts is null; state 2 makes ref_collect check the file again on the caller's thread.
void job_run(CheckPool *pool, CheckJob *j, u32 slot) {
    if (!worker_arena[slot]) worker_arena[slot] = zirk_arena_create(WORKER_ARENA);
    if (!worker_list[slot]) worker_list[slot] = (LspDiagList *)calloc(1, sizeof(LspDiagList));
    ZirkArena *arena = worker_arena[slot];
    LspDiagList *list = worker_list[slot];
    if (!j->errors) j->errors = (CheckErrors *)malloc(sizeof(CheckErrors));
    if (!arena || !list || !j->errors) {
        j->state = 2;
        return;
    }
    // ref_collect has already stored what the path search read. The check's files are added to
    // those, so `recorded` is only ever lowered here, never raised.
    bool recording = lsp_record_begin();
    bool unparsed = false;
    LspFacts *facts =
        check_text(pool->paths[j->file], j->copy, j->len, j->dirs, j->dir_count, arena, list, &unparsed);
    const char *const *read = nullptr;
    u32 n = recording ? lsp_record_end(&read) : 0;
    if (!recording) j->recorded = false;
    for (u32 i = 0; i < n; i++) job_read(j, read[i]);
    errors_from(j->errors, list, pool->paths[j->file]);
    lsp_diag_clear(list);
    // One that had to grow is let go, as the caller's scratch arenas are.
    if (arena->head->next || arena->side) {
        zirk_arena_destroy(arena);
        worker_arena[slot] = nullptr;
    } else {
        zirk_arena_reset(arena);
    }
    if (unparsed) {
        j->state = 2;
        return;
    }
    facts_untext(facts);
    j->facts = facts;
    j->threaded = !pool->on_caller;
    j->state = 1;
}

void worker_main(void *user) {
    Worker *w = (Worker *)user;
    CheckPool *pool = w->pool;
    // A new thread starts without the caller's settings and takes the copy made in run_jobs. When
    // the caller does the work itself, it has them already.
    if (!pool->on_caller) zirk_settings_adopt(pool->settings, pool->setting_count, pool->armed);
    for (;;) {
        // Gives each index to one worker. Relaxed order is enough, as the counter passes on no
        // data: starting and joining the threads does that. With 3 jobs and 2 workers it ends at
        // 5, because each worker draws one number too many before it stops.
        u32 i = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= pool->count) break;
        job_run(pool, &pool->jobs[i], w->slot);
    }
    if (!pool->on_caller) {
        // What the thread's own state holds goes with it.
        lsp_record_release();
        zirk_comptime_set_host(nullptr);
    }
}

// An explicit count replaces the number of processors, then the worker limit and the job count cap
// it: 8 processors and 3 jobs give 4, then 3. The result is at least 1, even for no jobs.
u32 threads_for(u32 jobs) {
    u32 n = check_threads ? check_threads : lsp_sys_cpu_count();
    if (n > WORKERS_MAX) n = WORKERS_MAX;
    if (n > jobs) n = jobs;
    return n ? n : 1;
}

// Checks the jobs on n worker threads while the caller waits; when none can
// be started, the caller checks them itself.
void run_jobs(LspServer *srv, CheckPool *pool, u32 n) {
    // n must lie between 1 and WORKERS_MAX, as threads_for returns it: the arrays below have that
    // size, and workers[0] must be filled for the fallback.
    pool->srv = srv;
    pool->next.store(0, std::memory_order_relaxed);
    pool->setting_count = zirk_settings_copy(pool->settings, &pool->armed);
    zirk_tm_start();  // its switch is read once, here rather than by the threads
    // Set before the first thread starts and removed after the last is joined, so compile-time
    // work in the workers goes through the one process-wide lock.
    zirk_comptime_set_gate(lsp_sys_lock, lsp_sys_unlock, nullptr);
    lsp_quiet_begin(srv);
    Worker workers[WORKERS_MAX];
    LspThread *threads[WORKERS_MAX] = {};
    u32 started = 0;
    for (u32 i = 0; i < n; i++) {
        workers[i] = {pool, i};
        threads[i] = lsp_sys_thread_start(worker_main, &workers[i]);
        // A thread that does not start costs no jobs: the ones that run draw from the same counter
        // until it is used up.
        if (threads[i]) started++;
    }
    if (!started) {
        // Must be set before the call, because worker_main reads it to leave the caller's own
        // settings and thread state alone.
        pool->on_caller = true;
        worker_main(&workers[0]);
    }
    for (u32 i = 0; i < n; i++) lsp_sys_thread_join(threads[i]);
    lsp_quiet_end(srv);
    zirk_comptime_set_gate(nullptr, nullptr, nullptr);
    for (u32 i = 0; i < pool->count; i++) {
        // Jobs left in state 2 are not counted here; the caller's thread checks those files later.
        if (pool->jobs[i].state != 1) continue;
        fact_checks++;
        if (pool->jobs[i].threaded) threaded_checks++;
    }
}

// A file of the request and how its facts are had.
struct RefFile {
    // An index into the reference set, not a pointer, since the set's array moves as files are
    // added.
    u32 file;
    LspDocument *doc;
    LspFacts *kept;  // the open document's facts
    i32 job;         // its check on a worker thread, or -1
};

}  // namespace

// Works in two passes: the first picks the files worth checking and gathers jobs, the second
// collects the hits in file order. The set must come in empty, because job_paths has one place per
// candidate file and is indexed by the file's number in the set.
void ref_collect(LspServer *srv, const ReferenceTarget *target, const PathList *project, ReferenceSet *set) {
    PathList files = {};
    // A local name cannot be used outside its file, so one file is enough.
    if (target->local) pl_add(&files, target->decl.path);
    else
        for (u32 i = 0; i < project->count; i++) {
            bool open = false;
            for (u32 k = 0; k < srv->docs.count && !open; k++)
                open = srv->docs.items[k].path && lsp_same_path(srv->docs.items[k].path, project->items[i]);
            if (target->in_project || open) pl_add(&files, project->items[i]);
        }
    if (files.oom) set->oom = 1;
    RefFile *plan = files.count ? (RefFile *)calloc(files.count, sizeof(RefFile)) : nullptr;
    CheckJob *jobs = files.count ? (CheckJob *)calloc(files.count, sizeof(CheckJob)) : nullptr;
    const char **job_paths = files.count ? (const char **)calloc(files.count, sizeof(char *)) : nullptr;
    if (files.count && (!plan || !jobs || !job_paths)) set->oom = 1;
    u32 planned = 0, job_count = 0;
    bool threaded = threads_for(files.count) > 1 && !lsp_trial_active();
    // First the files that can hold the declaration's uses, in order; the
    // ones to check are gathered for the threads.
    for (u32 i = 0; plan && jobs && job_paths && i < files.count; i++) {
        const char *path = files.items[i];
        LspDocument *doc = nullptr;
        for (u32 k = 0; k < srv->docs.count && !doc; k++)
            if (srv->docs.items[k].path && lsp_same_path(srv->docs.items[k].path, path)) doc = &srv->docs.items[k];
        u64 n = 0;
        char *t = read_file_contents(path, &n);
        if (!t) continue;
        // The cheap test comes first: a file without the word needs no import walk and no check.
        if (!has_word(t, n, target->name, target->name_len)) {
            free(t);
            continue;
        }
        // A file whose facts are at hand needs no walk of its imports: facts
        // of a file that cannot reach the declaration hold none of it.
        LspFacts *kept = doc ? lsp_facts_of(doc->uri) : nullptr;
        // An empty set of facts counts as none, so the file is looked up among the kept results or
        // checked anew.
        if (kept && !kept->count) kept = nullptr;
        // This only decides whether a job is needed. The pointer is not carried over: the second
        // pass asks again, and checks the file if the result is gone by then.
        LspFacts *cached = kept ? nullptr : file_facts_kept(srv, path, t, n);
        // A file that cannot reach the declaring file through its imports cannot use the
        // declaration, even if it holds the same word. The declaring file itself needs no such
        // test.
        if (!kept && !cached && !target->local && !lsp_same_path(path, target->decl.path)) {
            ZirkArena *arena = lsp_scratch_take(262144);
            ZirkResolver *r = arena ? document_resolver(srv, path, t, n, arena) : nullptr;
            bool reaches = r && file_reaches_from(r, path, t, n, target->decl.path);
            lsp_scratch_give(arena);
            if (!reaches) {
                free(t);
                continue;
            }
        }
        u32 f = refs_file(set, path, doc ? doc->uri : nullptr, t, n);
        free(t);
        if (f == 0xFFFFFFFFu) continue;
        RefFile *r = &plan[planned++];
        *r = {f, doc, kept, -1};
        if (kept || cached || !threaded) continue;
        CheckJob *j = &jobs[job_count];
        j->file = f;
        j->len = n;
        j->copy = (char *)malloc(n + 1);
        // The job number is not used up and the plan entry keeps -1, so the second pass takes the
        // path without a job.
        if (!j->copy) continue;  // the caller's thread checks it
        memcpy(j->copy, set->files[f].text, n);
        j->copy[n] = 0;
        // The search runs here (its memos are the caller's); what it read
        // belongs to the check's files as when the caller checks.
        j->recorded = lsp_record_begin();
        j->dir_count = search_paths(srv, set->files[f].path, j->copy, n, &j->dirs);
        if (j->recorded) {
            const char *const *read = nullptr;
            u32 rn = lsp_record_end(&read);
            for (u32 k = 0; k < rn; k++) job_read(j, read[k]);
        }
        // Stays valid while later files are added, since the path is a block of its own.
        job_paths[f] = set->files[f].path;
        r->job = (i32)job_count++;
    }
    // A single job is not worth a thread. It keeps state 0, as the jobs do when the pool cannot be
    // allocated, and the second pass checks those files itself.
    if (job_count > 1) {
        CheckPool *pool = (CheckPool *)calloc(1, sizeof(CheckPool));
        if (pool) {
            pool->paths = job_paths;
            pool->jobs = jobs;
            pool->count = job_count;
            run_jobs(srv, pool, threads_for(job_count));
            free(pool);
        }
    }
    // Then each file's uses, in order, as the caller's thread alone finds
    // them: the kept results fill the same way.
    for (u32 i = 0; i < planned; i++) {
        const RefFile *r = &plan[i];
        u32 f = r->file;
        const char *path = set->files[f].path;
        const char *text = set->files[f].text;
        u64 n = set->files[f].length;
        // refs_add reads this, so it has to be set before the facts are walked.
        set->current = f;
        CheckJob *j = r->job >= 0 ? &jobs[r->job] : nullptr;
        if (r->kept) lsp_facts_references(r->kept, path, text, n, target, refs_add, set);
        else if (j && j->state == 1) {
            if (j->facts) lsp_facts_references(j->facts, path, text, n, target, refs_add, set);
            const char *const *reads = (const char *const *)j->reads;
            // Comes after the hits are taken, because a successful store passes the facts on. If
            // they are not stored, they stay with the job and job_free discards them.
            if (file_facts_store(srv, path, text, n, j->facts, j->errors, j->recorded, reads, j->read_count))
                j->facts = nullptr;  // the kept results own them now
        } else {
            // A file with a job had no kept result in the first pass, so the lookup is skipped and
            // the file is checked here.
            LspFacts *cached = j ? nullptr : file_facts_kept(srv, path, text, n);
            if (cached) lsp_facts_references(cached, path, text, n, target, refs_add, set);
            else {
                bool owned = false;
                LspFacts *facts = file_facts(srv, path, text, n, nullptr, &owned);
                if (facts) lsp_facts_references(facts, path, text, n, target, refs_add, set);
                // Facts that file_facts does not mark as owned belong to someone else and must be
                // left alone.
                if (owned) lsp_facts_discard(facts);
            }
        }
        // Freed file by file, so the memory of finished jobs does not wait for the end of the
        // request.
        if (j) job_free(j);
    }
    free(plan);
    free(jobs);
    free(job_paths);
    pl_free(&files);
}

void refs_free(ReferenceSet *set) {
    for (u32 i = 0; i < set->file_count; i++) {
        free(set->files[i].path);
        free(set->files[i].uri);
        free(set->files[i].text);
    }
    free(set->files);
    free(set->hits);
    memset(set, 0, sizeof *set);
}

// Sends exactly one reply on each path: an empty list when nothing can be looked up, an error when
// memory ran out, otherwise the locations.
void handle_references(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    ReferenceTarget target;
    LspDocument *doc = nullptr;
    PathList project = {};
    if (!ref_resolve(srv, params, &target, &doc, &project)) {
        pl_free(&project);
        lsp_send_response(srv, id, "[]");
        return;
    }
    const JsonValue *inc = json_get(json_get(params, "context"), "includeDeclaration");
    // A missing or non-boolean value counts as false.
    bool include = inc && inc->kind == JSON_BOOL && inc->boolean;
    ReferenceSet set = {};
    ref_collect(srv, &target, &project, &set);
    if (include && target.verified) refs_add_decl(srv, &set, &target);
    if (set.oom || project.oom) {
        // A partial list would read as the whole of it: say it failed.
        char msg[384];
        snprintf(msg, sizeof msg, "the references of '%s' could not all be collected: the server ran out of memory",
                 target.name);
        lsp_send_error(srv, id, -32803, msg);
        refs_free(&set);
        pl_free(&project);
        return;
    }
    // Starts as true when the declaration is wanted, so the loop drops nothing. Otherwise the
    // first hit at the declaration's position is left out and the flag ends the search for it.
    bool skipped = include;
    StrBuf b;
    strbuf_init(&b, 1024);
    strbuf_append(&b, "[");
    bool first = true;
    for (u32 i = 0; i < set.hit_count; i++) {
        const ReferenceHit *h = &set.hits[i];
        const ReferenceFile *f = &set.files[h->file];
        if (!skipped && h->line == (u32)target.decl.line && h->start == (u32)target.decl.start &&
            lsp_same_path(f->path, target.decl.path)) {
            skipped = true;
            continue;
        }
        // Depends on what was written, not on the index: if the hit at index 0 is the skipped
        // declaration, testing `i` would put a comma at the start of the list.
        if (!first) strbuf_append(&b, ",");
        first = false;
        strbuf_append(&b, "{\"uri\":");
        lsp_json_quoted(&b, f->uri);
        strbuf_appendf(&b, ",\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}}}",
                       h->line, h->start, h->line, h->end);
    }
    strbuf_append(&b, "]");
    lsp_send_response(srv, id, b.data);
    strbuf_free(&b);
    refs_free(&set);
    pl_free(&project);
}
