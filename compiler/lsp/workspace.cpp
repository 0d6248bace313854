// The workspace: a document's root, the list of the workspace's source
// files, and the module search directories of a document, found by
// following its imports with the scanner alone (no file is parsed and the
// standard library is never scanned). The same import scan tells whether
// one file reaches another.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "front/sys.h"
#include "lsp.h"
#include "module/session.h"

// Each limit cuts work short without reporting an error: files, folders or imports past it are
// passed over. IMPORT_TEXT_MAX also sizes the pattern buffer in workspace_fallback: a slash, 200
// bytes, ".zirk" and the terminator take 207 of its 208 bytes.
enum : u32 { WS_FILES_MAX = 8000, WS_DEPTH_MAX = 9, QUEUE_MAX = 128, IMPORT_TEXT_MAX = 200, REACH_MAX = 1024 };

// The array and each path in it are owned here. The list belongs to ws_root and counts as current
// only while ws_built is set.
static char **ws_files;
static u32 ws_file_count, ws_file_cap;
static char ws_root[LSP_PATH_MAX];
static u8 ws_built;

// Files may have appeared or gone: the file list is made again, and no kept
// check result is trusted (an import may resolve elsewhere now).
static u64 ws_generation;  // a new value whenever the file list may differ

// The list of a walk, kept for the next one: a walk is made for every file
// of a request over the project.
static char (*reach_list)[LSP_PATH_MAX];
static u32 reach_cap;

// The old list stays in memory and readable until the next search_paths call rebuilds it. The new
// generation makes sp_memo_valid refuse the search answers kept so far.
void lsp_workspace_stale(void) {
    ws_built = 0;
    ws_generation++;
    lsp_file_facts_clear();
}

// search_paths also calls this before it lists another root, so the generation has to change here
// too: answers found with the former list must not match afterwards.
void lsp_workspace_free(void) {
    ws_generation++;
    for (u32 i = 0; i < ws_file_count; i++) free(ws_files[i]);
    free(ws_files);
    ws_files = nullptr;
    ws_file_count = ws_file_cap = 0;
    ws_built = 0;
}

// Hands out the list as it stands, without building it: null and 0 before the first scan. The
// array is borrowed and dies at the next rebuild.
u32 lsp_workspace_files(const char *const **out) {
    *out = ws_files;
    return ws_file_count;
}

// ---- Root ----

void workspace_root(LspServer *srv, const char *path, char *out) {
    size_t rl = strlen(srv->root), pl = strlen(path);
    // The client's root wins when the path begins with it, which spares the search for a
    // repository below.
    if (rl > 0 && pl > rl) {
        char head[LSP_PATH_MAX];
        memcpy(head, path, rl);
        head[rl] = 0;
        if (lsp_same_path(head, srv->root)) {
            snprintf(out, LSP_PATH_MAX, "%s", srv->root);
            return;
        }
    }
    char dir[LSP_PATH_MAX];
    snprintf(dir, sizeof dir, "%s", path);
    // Only forward slashes are left, so the strrchr calls below find every separator.
    for (char *p = dir; *p; p++)
        if (*p == '\\') *p = '/';
    char *slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    // The document's own folder is the answer unless a parent with .git turns up.
    snprintf(out, LSP_PATH_MAX, "%s", dir);
    char probe[LSP_PATH_MAX + 8];
    // Tries the document's folder and at most seven parents. For /a/b/c.zirk it probes /a/b/.git
    // and /a/.git, then stops because the last slash is the first character, and the result stays
    // /a/b.
    for (int tries = 0; tries < 8; tries++) {
        snprintf(probe, sizeof probe, "%s/.git", dir);
        if (zirk_path_exists(probe)) {
            snprintf(out, LSP_PATH_MAX, "%s", dir);
            return;
        }
        char *up = strrchr(dir, '/');
        if (!up || up == dir) return;
        *up = 0;
    }
}

// ---- Workspace file list ----

struct WsContext {
    // Borrowed from a stack buffer of the function that starts the listing, so a context must not
    // outlive its zirk_list_dir call.
    const char *dir;
    u32 depth;
};

// Appends a copy of the path. When memory runs out the file is left out, and since the count rises
// only after a successful copy, the list holds no null entries.
static void ws_add(const char *path) {
    if (ws_file_count == ws_file_cap) {
        u32 cap = ws_file_cap + 256;
        char **f = (char **)realloc(ws_files, cap * sizeof(char *));
        if (!f) return;
        ws_files = f;
        ws_file_cap = cap;
    }
    char *c = strdup(path);
    if (c) ws_files[ws_file_count++] = c;
}

// Callback for one directory entry. It calls zirk_list_dir on subfolders with itself as the
// callback, so the whole tree is walked depth first into ws_files.
static void ws_scan_entry(const char *name, bool is_dir, bool is_reparse_point, void *context) {
    WsContext *ctx = (WsContext *)context;
    if (ws_file_count >= WS_FILES_MAX) return;
    char full[LSP_PATH_MAX];
    int n = snprintf(full, sizeof full, "%s/%s", ctx->dir, name);
    // A path cut short would name a different file, so an entry that does not fit is skipped.
    if (n < 0 || n >= (int)sizeof full) return;
    for (char *p = full; *p; p++)
        if (*p == '\\') *p = '/';
    if (is_dir) {
        // Reparse points are not entered, since a link back to a parent would list the same files
        // again. The root's entries have depth 0 and folders are entered up to depth 9, so files
        // at most ten folders below the root are found.
        if (name[0] == '.' || strcmp(name, "node_modules") == 0 || strcmp(name, "out") == 0 || is_reparse_point ||
            ctx->depth > WS_DEPTH_MAX)
            return;
        WsContext sub = {full, ctx->depth + 1};
        zirk_list_dir(full, ws_scan_entry, &sub);
        return;
    }
    size_t len = strlen(name);
    // Six bytes means at least one character before the extension: "a.zirk" is taken, a file named
    // just ".zirk" is not.
    if (len >= 6 && strcmp(name + len - 5, ".zirk") == 0) ws_add(full);
}

// ---- Scratch arenas ----

// The short walks of the server (import scans, resolvers of one request)
// take their arenas from here: a new arena of this size costs its pages and
// their zeroing again every time, which adds up over a project's files.
enum : u32 { SCRATCH_KEPT = 8 };
// Slots 0 to scratch_count - 1 hold idle arenas owned by this pool, in no particular order. An
// arena that is taken leaves the pool and belongs to the taker.
static ZirkArena *scratch[SCRATCH_KEPT];
static u32 scratch_count;

// Looks for an idle arena of at least this size, newest first, and creates one if none fits. The
// result may be larger than asked for, and the caller hands it back with lsp_scratch_give.
ZirkArena *lsp_scratch_take(u64 size) {
    for (u32 i = scratch_count; i-- > 0;) {
        ZirkArena *a = scratch[i];
        if (a->head->capacity < size) continue;
        // The last idle arena fills the hole, which keeps the slots dense.
        scratch[i] = scratch[--scratch_count];
        return a;
    }
    return zirk_arena_create(size);
}

// Everything allocated in the arena is dead after this call, whether the arena is kept or
// destroyed. Null is accepted, so a failed take needs no special case.
void lsp_scratch_give(ZirkArena *a) {
    if (!a) return;
    // One that had to grow, or one too many, is let go.
    if (a->head->next || a->side || scratch_count == SCRATCH_KEPT) {
        zirk_arena_destroy(a);
        return;
    }
    zirk_arena_reset(a);
    scratch[scratch_count++] = a;
}

void lsp_scratch_free(void) {
    while (scratch_count) zirk_arena_destroy(scratch[--scratch_count]);
}

// ---- Import scanning ----

void scan_imports(const char *path, const char *text, u64 length, ImportTextFn fn, void *user) {
    SourceText src = {path, text, length};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) return;
    // Only the first region is scanned, so imports written in another region of the file are not
    // reported.
    const SourceRegion *code = &regions.regions[0];
    if (!code->text || code->length == 0) return;
    ZirkArena *arena = lsp_scratch_take(262144);
    if (!arena) return;
    ZirkScanner *sc = zirk_scanner_create(arena, code->text, code->length, path);
    if (sc) {
        Token t;
        zirk_scanner_next(&t, sc);
        while (t.kind != TOK_EOF) {
            if (t.kind != TOK_IMPORT) {
                zirk_scanner_next(&t, sc);
                continue;
            }
            // The token after the keyword is remembered because it matters only if no string
            // follows: "import util;" reports util, while in "import u from "lib";" the string is
            // met first and lib is reported.
            Token first;
            zirk_scanner_next(&first, sc);
            Token cur = first;
            for (;;) {
                if (cur.kind == TOK_EOF) break;
                if (cur.kind == TOK_STRING_LIT) {
                    // The token's length counts both quotes, and the name ends at a '#'. For
                    // "lib#abc" the length is 9, at most 7 bytes are looked at, and n stops at 3,
                    // so lib is reported.
                    if (cur.len >= 2) {
                        u32 n = 0;
                        while (n < cur.len - 2 && cur.text[1 + n] != '#') n++;
                        // The callback gets a pointer and a length, not a terminated string, so it
                        // must respect n and copy what it wants to keep.
                        fn(cur.text + 1, n, user);
                    }
                    zirk_scanner_next(&cur, sc);
                    break;
                }
                if (cur.kind == TOK_SEMI) {
                    if (first.kind == TOK_IDENT) fn(first.text, first.len, user);
                    zirk_scanner_next(&cur, sc);
                    break;
                }
                // An unfinished statement, common while the user types, must not swallow the next
                // one: the token stays on the import keyword and the outer loop starts over from
                // it.
                if (cur.kind == TOK_IMPORT) break;  // the next import statement
                zirk_scanner_next(&cur, sc);
            }
            // cur is already the first token not yet handled, so the outer loop goes on from it
            // without scanning again.
            t = cur;
        }
    }
    lsp_scratch_give(arena);
}

// Tells whether the first thing in the text after blanks and comments is the t0 profile mark. The
// search calls it on each file it reads, since t0 files treat standard library modules differently
// in discover_import.
bool lsp_starts_t0(const char *text, u64 length) {
    u64 i = 0;
    for (;;) {
        while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) i++;
        if (i + 1 < length && text[i] == '/' && text[i + 1] == '/') {
            while (i < length && text[i] != '\n') i++;
            continue;
        }
        if (i + 1 < length && text[i] == '/' && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < length && !(text[i] == '*' && text[i + 1] == '/')) i++;
            // A comment that is never closed moves i to the end, and the test below then gives
            // false.
            i = i + 1 < length ? i + 2 : length;
            continue;
        }
        break;
    }
    // i never passes length, so the subtraction cannot wrap, and the compared text is exactly 12
    // bytes.
    return length - i >= 12 && memcmp(text + i, "@profile(t0)", 12) == 0;
}

// True only for something strictly inside dir; dir itself does not count. Trailing separators of
// dir are ignored, and a dir made of separators alone gives false.
bool path_under(const char *path, const char *dir) {
    size_t dl = strlen(dir);
    while (dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\')) dl--;
    size_t pl = strlen(path);
    if (dl == 0 || dl >= pl || dl >= LSP_PATH_MAX) return false;
    char a[LSP_PATH_MAX], b[LSP_PATH_MAX];
    memcpy(a, path, dl);
    a[dl] = 0;
    memcpy(b, dir, dl);
    b[dl] = 0;
    // The character after the prefix must be a separator, otherwise /lib-old/x would count as
    // being under /lib.
    return lsp_same_path(a, b) && (path[dl] == '/' || path[dl] == '\\');
}

// ---- Search directories ----

namespace {

// The state of one search, shared by the helpers below through the single instance d. The queue is
// both the work list and the set of files already met; dirs and dir_before are parallel arrays
// collecting the folders found. Since there is one instance, searches cannot overlap.
struct ImportDiscovery {
    LspServer *server;
    // The file whose imports are being resolved, borrowed from the caller's path or from a queue
    // slot. Relative imports and the choice in workspace_fallback depend on it.
    const char *current;
    u8 current_t0;
    char queue[QUEUE_MAX][LSP_PATH_MAX];
    u32 queue_count;
    char (*dirs)[LSP_PATH_MAX];
    // For the folder at the same index, 1 puts it ahead of the standard library in the search
    // order and 0 puts it after.
    u8 *dir_before;
    u32 dir_count;
    u32 dir_cap;
};

ImportDiscovery d;

// A name without dots or separators is looked up as a module first: util is one, util.zirk and
// ../util are not.
bool is_module_name(const char *text, u32 n) {
    if (n == 0) return false;
    for (u32 i = 0; i < n; i++)
        if (text[i] == '.' || text[i] == '/' || text[i] == '\\') return false;
    return true;
}

// search_paths walks the queue while this appends to it. Refusing paths already there is what
// makes import cycles end.
void queue_file(const char *path) {
    for (u32 i = 0; i < d.queue_count; i++)
        if (lsp_same_path(d.queue[i], path)) return;
    if (d.queue_count >= QUEUE_MAX) return;
    snprintf(d.queue[d.queue_count++], LSP_PATH_MAX, "%s", path);
}

// The first entry for a folder wins: adding it again with another value of before changes nothing.
void add_dir(const char *dir, u8 before) {
    for (u32 i = 0; i < d.dir_count; i++)
        if (lsp_same_path(d.dirs[i], dir)) return;
    if (d.dir_count == d.dir_cap) {
        u32 cap = d.dir_cap ? d.dir_cap * 2 : 16;
        char(*nd)[LSP_PATH_MAX] = (char(*)[LSP_PATH_MAX])realloc(d.dirs, cap * sizeof *d.dirs);
        if (!nd) return;
        // Stored at once because realloc may have freed the old block. The capacity is raised only
        // after both arrays have grown, so if the second fails, the next call just tries again.
        d.dirs = nd;
        u8 *nb = (u8 *)realloc(d.dir_before, cap);
        if (!nb) return;
        d.dir_before = nb;
        d.dir_cap = cap;
    }
    snprintf(d.dirs[d.dir_count], LSP_PATH_MAX, "%s", dir);
    d.dir_before[d.dir_count++] = before;
}

// Used when normal resolution gives no usable file: picks a workspace file with the imported name,
// adds its folder to the search directories and queues it. Names with a separator are not tried.
void workspace_fallback(const char *text, u32 n, u8 before) {
    for (u32 i = 0; i < n; i++)
        if (text[i] == '/' || text[i] == '\\') return;
    char pattern[IMPORT_TEXT_MAX + 8];
    // The leading slash ties the match to a whole file name, so util matches /p/util.zirk but not
    // /p/myutil.zirk.
    int pl = snprintf(pattern, sizeof pattern, "/%.*s.zirk", (int)n, text);
    if (pl <= 0) return;
    const char *best = nullptr;
    u64 best_score = 0;
    for (u32 i = 0; i < ws_file_count; i++) {
        const char *f = ws_files[i];
        size_t fl = strlen(f);
        if (fl < (size_t)pl || memcmp(f + fl - pl, pattern, (size_t)pl) != 0) continue;
        // The file sharing the longest directory prefix with the current one.
        u64 last_slash = 0;
        // Compares without regard to letter case or slash direction. With /p/a/main.zirk as the
        // current file, /p/a/lib/util.zirk shares up to the slash at index 4 and scores 5, while
        // /p/b/util.zirk shares up to index 2 and scores 3.
        for (u64 k = 0; f[k] && d.current[k]; k++) {
            char x = f[k] == '\\' ? '/' : f[k], y = d.current[k] == '\\' ? '/' : d.current[k];
            if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
            if (x != y) break;
            if (x == '/') last_slash = k;
        }
        // The added 1 lets a file with nothing in common still beat the starting score of 0. On a
        // tie the earlier file in the list stays.
        u64 score = 1 + last_slash;
        if (score > best_score) best_score = score, best = f;
    }
    if (!best) return;
    char dir[LSP_PATH_MAX];
    size_t bl = strlen(best) - (size_t)pl;
    if (bl >= sizeof dir) return;
    memcpy(dir, best, bl);
    dir[bl] = 0;
    // The folder lets later imports of this search resolve there too, and queueing the file gets
    // its own imports followed.
    add_dir(dir, before);
    queue_file(best);
}

// The files an answer of search_paths read, for the kept answer.
struct SearchRead {
    char *path;
    i64 stamp;
};
SearchRead *sp_reads;
u32 sp_read_count, sp_read_cap;

void sp_reads_clear(void) {
    for (u32 i = 0; i < sp_read_count; i++) free(sp_reads[i].path);
    sp_read_count = 0;
}

// read_file_contents, the file noted (false in *ok when it cannot be).
bool sp_reads_ok;
// Failing to note the file does not stop the read; it only clears sp_reads_ok, and sp_memo_keep
// then stores nothing. The stamp is taken before the read, so a change made in between shows up as
// a different stamp later.
char *read_searched(const char *path, u64 *len) {
    if (sp_read_count == sp_read_cap) {
        u32 cap = sp_read_cap ? sp_read_cap * 2 : 16;
        SearchRead *g = (SearchRead *)realloc(sp_reads, (u64)cap * sizeof(SearchRead));
        if (g) sp_reads = g, sp_read_cap = cap;
    }
    char *c = sp_read_count < sp_read_cap ? lsp_dup_s(path) : nullptr;
    if (c) sp_reads[sp_read_count++] = {c, zirk_file_stamp(path)};
    else sp_reads_ok = false;
    return read_file_contents(path, len);
}

// Resolves one import of d.current and decides what to follow. A fresh resolver is set up for each
// import because d.dirs may have grown since the last one.
void discover_import(const char *text, u32 n, void *) {
    if (n == 0 || n > IMPORT_TEXT_MAX) return;
    ZirkArena *arena = lsp_scratch_take(65536);
    if (!arena) return;
    ZirkResolver *r = zirk_resolver_create(arena);
    LspServer *srv = d.server;
    // The order here is include paths, "before" folders, standard library, other folders.
    // search_paths builds its answer in the same order, and the two must stay alike, or the search
    // would follow other files than its answer leads to.
    for (u32 i = 0; r && i < srv->include_count; i++) zirk_resolver_add_path(r, srv->include_paths[i]);
    for (u32 i = 0; r && i < d.dir_count; i++)
        if (d.dir_before[i]) zirk_resolver_add_path(r, d.dirs[i]);
    if (r && srv->stdlib_dir[0]) zirk_resolver_add_path(r, srv->stdlib_dir);
    for (u32 i = 0; r && i < d.dir_count; i++)
        if (!d.dir_before[i]) zirk_resolver_add_path(r, d.dirs[i]);
    const char *got = nullptr;
    if (r) {
        if (is_module_name(text, n)) got = zirk_resolve_module(r, text, n);
        if (!got) got = zirk_resolve_relative(r, d.current, text, n);
    }
    // Files of the standard library are not queued. For a t0 file, a library module that is not t0
    // itself is replaced by a workspace file of that name if there is one, whose folder then goes
    // ahead of the library.
    if (got && srv->stdlib_dir[0] && path_under(got, srv->stdlib_dir)) {
        if (d.current_t0) {
            u64 len = 0;
            char *t = read_searched(got, &len);
            bool t0 = t && lsp_starts_t0(t, len);
            free(t);
            if (!t0) workspace_fallback(text, n, 1);
        }
    } else if (got) queue_file(got);
    else workspace_fallback(text, n, 0);
    // Given back only after the last use of got, since the resolver works in this arena.
    lsp_scratch_give(arena);
}

// The answers of search_paths, one per document path, kept while the
// settings, the workspace's file list and every file read for the answer are
// unchanged and the text asks the same: its imports, in order, and whether
// it starts as a t0 module are all of a text the search reads. Each request
// on a document asks again, and a request over the project asks for every
// file of it, its edited texts among them.
struct SearchMemo {
    // The entry owns its path, text, imports, reads and dirs; sp_memo_clear_entry frees them all.
    char *path;
    u64 path_hash;
    char *text;     // the last text the answer was given for
    u64 length;
    char *imports;  // what the search reads of the text (imports_key)
    u64 imports_len;
    // settings and generation must equal the present values for the entry to be valid; used is the
    // sp_clock value of its last use and decides which entry is dropped first.
    u64 settings, generation, used;
    SearchRead *reads;
    u32 read_count;
    char **dirs;  // owned copies of the answer
    u32 dir_count;
};
enum : u32 { SP_MEMO_MAX = 512 };
// 32 MiB, counted over the kept texts alone; paths, import keys and directory lists are not
// included.
enum : u64 { SP_MEMO_TEXT_BYTES = 33554432 };
SearchMemo sp_memo[SP_MEMO_MAX];
u32 sp_memo_count;
u64 sp_memo_bytes, sp_clock, sp_searches;

// Also works on a half-built entry: unset pointers are null from the memset, and the two counts
// cover only slots that were filled in.
void sp_memo_clear_entry(SearchMemo *m) {
    sp_memo_bytes -= m->length;
    free(m->path);
    free(m->text);
    free(m->imports);
    for (u32 i = 0; i < m->read_count; i++) free(m->reads[i].path);
    free(m->reads);
    for (u32 i = 0; i < m->dir_count; i++) free(m->dirs[i]);
    free(m->dirs);
    memset(m, 0, sizeof *m);
}

// The last entry moves into the freed slot, so a SearchMemo pointer obtained earlier must not be
// used after a drop.
void sp_memo_drop(u32 i) {
    sp_memo_clear_entry(&sp_memo[i]);
    sp_memo[i] = sp_memo[--sp_memo_count];
    memset(&sp_memo[sp_memo_count], 0, sizeof sp_memo[0]);
}

// The import texts of a text, each as its length (4 bytes) and bytes,
// after one byte for its t0 start.
void key_import(const char *text, u32 n, void *user) {
    StrBuf *b = (StrBuf *)user;
    // An import of util adds 4 bytes of length and 4 of text, so a file with that single import
    // has a key of 9 bytes including the t0 byte. The length in front keeps "ab","c" distinct from
    // "a","bc".
    strbuf_append_n(b, (const char *)&n, 4);
    strbuf_append_n(b, text, n);
}

// Initializes out in every case, so the caller has to free it even after false.
bool imports_key(const char *path, const char *text, u64 length, StrBuf *out) {
    strbuf_init(out, 64);
    char t0 = lsp_starts_t0(text, length) ? 1 : 0;
    strbuf_append_n(out, &t0, 1);
    scan_imports(path, text, length, key_import, out);
    return out->data != nullptr;
}

// What the search reads of the files it follows (imports_key), kept per
// path and stamp: the modules a project's files import are followed by the
// search of every one of them.
struct FileImports {
    char *path;
    u64 path_hash;
    i64 stamp;
    char *key;
    u64 key_len;
};
enum : u32 { FILE_IMPORTS_MAX = 256 };
FileImports file_imports[FILE_IMPORTS_MAX];
FileImports file_imports_once;  // the last one that could not be kept
// While there is room the count picks the slot; once all 256 are used, file_imports_next goes
// round the table and the oldest written slot is replaced.
u32 file_imports_count, file_imports_next;
u64 file_imports_reads;

void file_imports_free(void) {
    for (u32 i = 0; i < file_imports_count; i++) {
        free(file_imports[i].path);
        free(file_imports[i].key);
    }
    memset(file_imports, 0, sizeof file_imports);
    file_imports_count = file_imports_next = 0;
    free(file_imports_once.key);
    file_imports_once = {};
}

// A queued file's imports, its read noted as read_searched notes it; null
// when it cannot be read.
const FileImports *queued_imports(const char *path) {
    // Taken before the file is read: if the file changes in between, its imports are kept under
    // the older stamp and the next lookup misses.
    i64 stamp = zirk_file_stamp(path);
    u64 h = lsp_path_hash(path);
    FileImports *hit = nullptr;
    for (u32 i = 0; i < file_imports_count && !hit; i++)
        if (file_imports[i].path_hash == h && file_imports[i].stamp == stamp && lsp_same_path(file_imports[i].path, path))
            hit = &file_imports[i];
    // A stamp of -1 is never trusted, so such a file is read again each time.
    if (hit && stamp != -1) {
        if (sp_read_count == sp_read_cap) {
            u32 cap = sp_read_cap ? sp_read_cap * 2 : 16;
            SearchRead *g = (SearchRead *)realloc(sp_reads, (u64)cap * sizeof(SearchRead));
            if (g) sp_reads = g, sp_read_cap = cap;
        }
        char *c = sp_read_count < sp_read_cap ? lsp_dup_s(path) : nullptr;
        if (c) sp_reads[sp_read_count++] = {c, stamp};
        else sp_reads_ok = false;
        // A hit skips the read, so the path is reported here; sp_memo_answer does the same for a
        // whole kept answer.
        record_path(path);
        return hit;
    }
    file_imports_reads++;
    u64 len = 0;
    char *t = read_searched(path, &len);
    if (!t) return nullptr;
    StrBuf key;
    bool ok = imports_key(path, t, len, &key);
    free(t);
    if (!ok) {
        strbuf_free(&key);
        return nullptr;
    }
    char *copy = stamp != -1 ? lsp_dup_s(path) : nullptr;
    if (!copy) {
        // Not kept (no stamp to trust, or no memory): followed this once.
        free(file_imports_once.key);
        // Has no path and is not in the table, so it can't be hit later. The result stays valid
        // only until the next file that cannot be kept.
        file_imports_once = {nullptr, h, stamp, key.data, key.length};
        return &file_imports_once;
    }
    // A changed file gets a new slot, and its old entry stays unmatched until its turn to be
    // replaced. The returned pointer may be overwritten by a later call, so search_paths uses it
    // up before asking for the next file.
    u32 slot = file_imports_count < FILE_IMPORTS_MAX ? file_imports_count++ : file_imports_next++ % FILE_IMPORTS_MAX;
    free(file_imports[slot].path);
    free(file_imports[slot].key);
    file_imports[slot] = {copy, h, stamp, key.data, key.length};
    return &file_imports[slot];
}

SearchMemo *sp_memo_find(const char *path, u64 path_hash) {
    for (u32 i = 0; i < sp_memo_count; i++)
        if (sp_memo[i].path_hash == path_hash && lsp_same_path(sp_memo[i].path, path)) return &sp_memo[i];
    return nullptr;
}

// Compares the two numbers first and only then asks for the stamp of every file the answer was
// built from.
bool sp_memo_valid(const SearchMemo *m, u64 settings) {
    if (m->generation != ws_generation || m->settings != settings) return false;
    for (u32 i = 0; i < m->read_count; i++)
        if (zirk_file_stamp(m->reads[i].path) != m->reads[i].stamp) return false;
    return true;
}

// The answer as a new array of borrowed entries; the recorder of the file
// reader sees the same reads as a new search would make.
u32 sp_memo_answer(SearchMemo *m, const char ***out_dirs) {
    m->used = ++sp_clock;
    for (u32 i = 0; i < m->read_count; i++) record_path(m->reads[i].path);
    // The extra element avoids a request for zero bytes, so null here means that memory ran out.
    // The caller frees the array but not the strings, which belong to the entry.
    const char **dirs = (const char **)malloc((m->dir_count + 1) * sizeof(char *));
    *out_dirs = dirs;
    if (!dirs) return 0;
    for (u32 i = 0; i < m->dir_count; i++) dirs[i] = m->dirs[i];
    return m->dir_count;
}

// The text an entry answers for from now on (a copy; false when none could be made).
bool sp_memo_set_text(SearchMemo *m, const char *text, u64 length) {
    // The copy is made before the old text is released, so on failure the entry is still whole.
    char *c = (char *)malloc(length + 1);
    if (!c) return false;
    memcpy(c, text, length);
    sp_memo_bytes -= m->length;
    free(m->text);
    m->text = c;
    m->length = length;
    sp_memo_bytes += length;
    return true;
}

void sp_memo_keep(LspServer *srv, const char *path, u64 path_hash, const char *text, u64 length, StrBuf *key,
                  const char *const *dirs, u32 n, u64 generation) {
    SearchMemo *old = sp_memo_find(path, path_hash);
    if (old) sp_memo_drop((u32)(old - sp_memo));
    // With a file missing from the list of reads, a change to it would go unnoticed, so no answer
    // is kept.
    if (!sp_reads_ok) return;
    // Drops the least recently used entries until both limits hold. The loop also ends when the
    // table is empty, so a single text above the byte limit is still kept.
    while (sp_memo_count > 0 && (sp_memo_count == SP_MEMO_MAX || sp_memo_bytes + length > SP_MEMO_TEXT_BYTES)) {
        u32 lru = 0;
        for (u32 i = 1; i < sp_memo_count; i++)
            if (sp_memo[i].used < sp_memo[lru].used) lru = i;
        sp_memo_drop(lru);
    }
    SearchMemo *m = &sp_memo[sp_memo_count++];
    memset(m, 0, sizeof *m);
    m->path = lsp_dup_s(path);
    m->path_hash = path_hash;
    m->imports = key->data;
    m->imports_len = key->length;
    memset(key, 0, sizeof *key);  // the entry owns it now
    m->dirs = (char **)calloc(n + 1, sizeof(char *));
    m->reads = (SearchRead *)calloc(sp_read_count + 1, sizeof(SearchRead));
    bool ok = m->path && m->imports && m->dirs && m->reads && sp_memo_set_text(m, text, length);
    for (u32 i = 0; ok && i < n; i++) {
        m->dirs[i] = lsp_dup_s(dirs[i]);
        // Counted even when the copy failed; the slot is then null, and freeing it does no harm.
        m->dir_count = i + 1;
        ok = m->dirs[i] != nullptr;
    }
    for (u32 i = 0; ok && i < sp_read_count; i++) {
        m->reads[i] = sp_reads[i];
        // The path now belongs to the entry; clearing it here keeps sp_reads_clear from freeing it
        // a second time.
        sp_reads[i].path = nullptr;
        m->read_count = i + 1;
    }
    if (!ok) {
        sp_memo_drop(sp_memo_count - 1);
        return;
    }
    m->settings = lsp_settings_hash(srv);
    // The generation from the start of the search, not the present one: if the file list changed
    // meanwhile, the entry is refused at its next lookup.
    m->generation = generation;
    m->used = ++sp_clock;
}

}  // namespace

u64 lsp_followed_reads(void) { return file_imports_reads; }

void lsp_search_memo_free(void) {
    file_imports_free();
    free(reach_list);
    reach_list = nullptr;
    reach_cap = 0;
    while (sp_memo_count) sp_memo_drop(sp_memo_count - 1);
    sp_reads_clear();
    free(sp_reads);
    sp_reads = nullptr;
    sp_read_cap = 0;
}

u64 lsp_searches_made(void) { return sp_searches; }

// Tries the cheapest answer first: same text, then same imports, then a full search. The caller
// frees the array only. Its strings are borrowed from the settings, a kept entry or d.dirs, so
// they may be gone after the next search. 0 with a null array means out of memory.
u32 search_paths(LspServer *srv, const char *path, const char *text, u64 length, const char ***out_dirs) {
    char root[LSP_PATH_MAX];
    workspace_root(srv, path, root);
    // One list is held at a time, so a document with another root causes a new scan. An empty root
    // gives an empty list that still counts as built.
    if (!ws_built || !lsp_same_path(ws_root, root)) {
        lsp_workspace_free();
        snprintf(ws_root, sizeof ws_root, "%s", root);
        if (root[0]) {
            WsContext ctx = {root, 0};
            zirk_list_dir(root, ws_scan_entry, &ctx);
        }
        ws_built = 1;
    }
    u64 settings = lsp_settings_hash(srv);
    u64 path_hash = lsp_path_hash(path);
    SearchMemo *m = sp_memo_find(path, path_hash);
    if (m && !sp_memo_valid(m, settings)) {
        sp_memo_drop((u32)(m - sp_memo));
        m = nullptr;
    }
    if (m && m->length == length && memcmp(m->text, text, length) == 0) return sp_memo_answer(m, out_dirs);
    StrBuf key;
    if (!imports_key(path, text, length, &key)) {
        *out_dirs = nullptr;
        return 0;
    }
    // The usual case while typing inside a function: the text differs but its imports do not, so
    // the answer stands and only the kept text is exchanged.
    if (m && m->imports_len == key.length && memcmp(m->imports, key.data, key.length) == 0) {
        strbuf_free(&key);
        if (sp_memo_set_text(m, text, length)) return sp_memo_answer(m, out_dirs);
        sp_memo_drop((u32)(m - sp_memo));
        // The entry for this path was just dropped, so the repeated call cannot come back here and
        // goes on to a full search.
        return search_paths(srv, path, text, length, out_dirs);
    }
    sp_searches++;
    // The directory strings handed out by the previous full search end here.
    free(d.dirs);
    free(d.dir_before);
    // The fields, not the record: its queue of paths is 128 KiB, and a
    // request over a project's files searches for each of them.
    d.server = srv;
    d.current = nullptr;
    d.current_t0 = 0;
    d.queue_count = 0;
    d.dirs = nullptr;
    d.dir_before = nullptr;
    d.dir_count = d.dir_cap = 0;
    u64 generation = ws_generation;
    sp_reads_clear();
    sp_reads_ok = true;
    d.current = path;
    d.current_t0 = key.data[0];
    // The imports as the key holds them: the text is not scanned twice.
    for (u64 at = 1; at + 4 <= key.length;) {
        u32 n = 0;
        // The length sits at any offset in the key, so it is copied out instead of being read
        // through a u32 pointer.
        memcpy(&n, key.data + at, 4);
        discover_import(key.data + at + 4, n, nullptr);
        at += 4 + (u64)n;
    }
    // discover_import appends to the queue during this loop, so the count is read again each round
    // and imports of imports are followed, nearest first.
    for (u32 i = 0; i < d.queue_count; i++) {
        const FileImports *fi = queued_imports(d.queue[i]);
        if (!fi) continue;
        // Can point straight into the queue, because that array is fixed and its entries do not
        // move as it fills.
        d.current = d.queue[i];
        d.current_t0 = fi->key[0];
        for (u64 at = 1; at + 4 <= fi->key_len;) {
            u32 n = 0;
            memcpy(&n, fi->key + at, 4);
            discover_import(fi->key + at + 4, n, nullptr);
            at += 4 + (u64)n;
        }
    }
    // Room for the include paths, the found folders and the standard library, so the size is never
    // zero.
    u32 total = srv->include_count + d.dir_count + 1;
    const char **dirs = (const char **)malloc(total * sizeof(char *));
    *out_dirs = dirs;
    if (!dirs) {
        strbuf_free(&key);
        return 0;
    }
    u32 n = 0;
    for (u32 i = 0; i < srv->include_count; i++) dirs[n++] = srv->include_paths[i];
    for (u32 i = 0; i < d.dir_count; i++)
        if (d.dir_before[i]) dirs[n++] = d.dirs[i];
    if (srv->stdlib_dir[0]) dirs[n++] = srv->stdlib_dir;
    for (u32 i = 0; i < d.dir_count; i++)
        if (!d.dir_before[i]) dirs[n++] = d.dirs[i];
    sp_memo_keep(srv, path, path_hash, text, length, &key, dirs, n, generation);
    // Matters when sp_memo_keep returned before taking the key over; otherwise the key was already
    // cleared there.
    strbuf_free(&key);
    return n;
}

// ---- Reachability ----

namespace {

struct Reach {
    ZirkResolver *resolver;
    const char *current;
    // Files met so far, in order: those before the walk's position are done, the rest still wait.
    // A file enters once, so cycles end.
    char (*list)[LSP_PATH_MAX];
    u32 count, cap;
    bool failed;
};

// Adds the file an import leads to, if it resolves and is new. When the list cannot grow, that
// file is left out and the old list stays usable.
void reach_import(const char *text, u32 n, void *user) {
    Reach *r = (Reach *)user;
    if (n == 0 || n > IMPORT_TEXT_MAX) return;
    const char *got = is_module_name(text, n) ? zirk_resolve_module(r->resolver, text, n) : nullptr;
    if (!got) got = zirk_resolve_relative(r->resolver, r->current, text, n);
    if (!got) return;
    for (u32 i = 0; i < r->count; i++)
        if (lsp_same_path(r->list[i], got)) return;
    if (r->count == r->cap) {
        u32 cap = r->cap * 2;
        char(*nl)[LSP_PATH_MAX] = (char(*)[LSP_PATH_MAX])realloc(r->list, cap * sizeof *r->list);
        if (!nl) return;
        r->list = nl;
        r->cap = cap;
    }
    snprintf(r->list[r->count++], LSP_PATH_MAX, "%s", got);
}

}  // namespace

bool file_reaches_from(ZirkResolver *resolver, const char *start, const char *start_text, u64 start_len,
                       const char *target) {
    // Starts with 32 paths and then stays allocated between walks, so doubling the capacity in
    // reach_import never starts from zero.
    if (!reach_list) {
        reach_list = (char(*)[LSP_PATH_MAX])malloc(32 * LSP_PATH_MAX);
        reach_cap = reach_list ? 32 : 0;
    }
    Reach r = {resolver, nullptr, reach_list, 0, reach_cap, false};
    if (!r.list) return false;
    // The start file is in the list itself, so a file reaches itself without being read.
    snprintf(r.list[r.count++], LSP_PATH_MAX, "%s", start);
    bool found = false;
    // Breadth first, giving up after 1,024 files; a target further away is reported as not
    // reached.
    for (u32 i = 0; i < r.count && i < REACH_MAX; i++) {
        if (lsp_same_path(r.list[i], target)) {
            found = true;
            break;
        }
        u64 len = start_len;
        // The caller's text stands in for the first file only, so edits not yet saved are seen.
        // Without it, and for each later file, the contents come from disk.
        char *t = i == 0 && start_text ? nullptr : read_file_contents(r.list[i], &len);
        const char *text = t ? t : i == 0 ? start_text : nullptr;
        if (!text) continue;
        char current[LSP_PATH_MAX];
        // A copy is needed because reach_import may move the list while the scan still uses this
        // path.
        snprintf(current, sizeof current, "%s", r.list[i]);
        r.current = current;
        scan_imports(current, text, len, reach_import, &r);
        free(t);
    }
    // The list may have moved when it grew, so the pointer and capacity must be written back or
    // the next walk would use freed memory.
    reach_list = r.list;  // grown or not, kept
    reach_cap = r.cap;
    return found;
}

bool file_reaches(ZirkResolver *resolver, const char *start, const char *target) {
    return file_reaches_from(resolver, start, nullptr, 0, target);
}

// ---- Import aliases ----

ZirkScanner *lsp_code_scanner(const char *uri, const char *text, u64 length, ZirkArena *arena) {
    // Gives a scanner over the first region with no token read yet; the caller fetches the first
    // one. The scanner lives in the arena and must not be used after it.
    SourceText src = {uri, text, length};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) return nullptr;
    const SourceRegion *code = &regions.regions[0];
    if (!code->text || code->length == 0) return nullptr;
    return zirk_scanner_create(arena, code->text, code->length, uri);
}

bool lsp_next_import(ZirkScanner *sc, Token *t, Token *alias, const char **path, u32 *path_len) {
    while (t->kind != TOK_EOF && t->kind != TOK_IMPORT) zirk_scanner_next(t, sc);
    if (t->kind == TOK_EOF) return false;
    // Skips to the first identifier after the keyword, which is the name the import is known by in
    // this file.
    do zirk_scanner_next(t, sc);
    while (t->kind != TOK_EOF && t->kind != TOK_IDENT);
    if (t->kind == TOK_EOF) return false;
    *alias = *t;
    *path = t->text;
    *path_len = t->len;
    // On entry t must hold a scanned token, and on success it is the first token after the parts
    // read here, so calls can be chained. For import u from "lib/util.zirk"; the alias is u, the
    // path has 13 bytes, and t ends on the semicolon. Without a from part the path is the alias
    // itself.
    zirk_scanner_next(t, sc);
    if (t->kind == TOK_FROM) {
        zirk_scanner_next(t, sc);
        if (t->kind == TOK_STRING_LIT && t->len >= 2) {
            *path = t->text + 1;
            *path_len = t->len - 2;
            zirk_scanner_next(t, sc);
        }
    }
    return true;
}

const char *resolve_import_alias(LspServer *srv, const char *uri, const char *text, u64 length, const char *alias,
                                 u32 alias_len, ZirkArena *arena) {
    if (!text || !alias || alias_len == 0) return nullptr;
    ZirkScanner *sc = lsp_code_scanner(uri, text, length, arena);
    if (!sc) return nullptr;
    const char *imp = nullptr, *path;
    u32 imp_len = 0, path_len;
    Token t, name;
    zirk_scanner_next(&t, sc);
    // Stops at the first import with this alias; a later one of the same name is not looked at.
    while (!imp && lsp_next_import(sc, &t, &name, &path, &path_len))
        if (name.len == alias_len && memcmp(name.text, alias, alias_len) == 0) imp = path, imp_len = path_len;
    if (!imp) return nullptr;
    char doc_path[LSP_PATH_MAX];
    uri_to_path(uri, doc_path);
    // The resolver is set up only once the alias is known to exist, with the document's present
    // text, so its search directories fit the imports as edited.
    ZirkResolver *r = document_resolver(srv, doc_path, text, length, arena);
    return resolve_import_path(r, doc_path, imp, imp_len);
}
