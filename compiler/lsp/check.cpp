// Checking one open document: a syntax pass first, then the full check of
// the program it is the root of through the compile driver's checking half;
// the diagnostics list, problems of imported files moved onto the import
// line that leads to them, the publishDiagnostics writer, the #test merge and
// the recorder of the files a check read (the document's dependencies).
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "front/arena.h"
#include "front/parse.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "front/sys.h"
#include "front/test_region.h"
#include "lsp.h"
#include "lsp_sys.h"
#include "module/module.h"
#include "module/session.h"

// ---- Recorder of files read ----

// Each thread's own: checks of a references request run on several.
static thread_local u8 recording;
static thread_local char **rec_paths;
static thread_local u32 rec_count, rec_cap;

void record_path(const char *path) {
    if (!recording || !path) return;
    for (u32 i = 0; i < rec_count; i++)
        if (lsp_same_path(rec_paths[i], path)) return;
    if (rec_count == rec_cap) {
        u32 cap = rec_cap ? rec_cap * 2 : 32;
        char **p = (char **)realloc(rec_paths, cap * sizeof(char *));
        if (!p) return;
        rec_paths = p;
        rec_cap = cap;
    }
    char *c = strdup(path);
    if (c) rec_paths[rec_count++] = c;
}

static void recorder_clear(void) {
    for (u32 i = 0; i < rec_count; i++) free(rec_paths[i]);
    rec_count = 0;
}

bool lsp_record_begin(void) {
    if (recording) return false;
    recorder_clear();
    recording = 1;
    return true;
}

u32 lsp_record_end(const char *const **out_paths) {
    recording = 0;
    *out_paths = rec_paths;
    return rec_count;
}

void lsp_record_release(void) {
    recorder_clear();
    free(rec_paths);
    rec_paths = nullptr;
    rec_cap = 0;
    recording = 0;
}

// ---- Diagnostics list ----

void lsp_diag_add(LspDiagList *list, const Diagnostic *d, const char *message) {
    if (list->count >= LSP_DIAG_MAX) return;
    u32 i = list->count++;
    if (!message) message = "";
    u64 n = strlen(message);
    if (n > LSP_DIAG_MSG - 1) n = lsp_utf8_cut(message, LSP_DIAG_MSG - 1);
    memcpy(list->messages[i], message, n);
    list->messages[i][n] = 0;
    list->diags[i] = *d;
    list->diags[i].message = list->messages[i];
    list->end_cols[i] = 0;
    list->related_uris[i] = nullptr;
    list->related_messages[i] = nullptr;
    list->related_lines[i] = list->related_starts[i] = list->related_ends[i] = 0;
}

void diag_collect(const Diagnostic *d, void *user) {
    LspDiagList *list = (LspDiagList *)user;
    if (d->message && d->note) {
        char text[1024];
        snprintf(text, sizeof text, "%s; %s", d->message, d->note);
        lsp_diag_add(list, d, text);
    } else lsp_diag_add(list, d, d->message);
}

void lsp_diag_clear(LspDiagList *list) {
    for (u32 i = 0; i < list->count; i++) {
        free(list->related_uris[i]);
        free(list->related_messages[i]);
        list->related_uris[i] = list->related_messages[i] = nullptr;
    }
    list->count = 0;
}

static bool has_error_since(const LspDiagList *list, u32 from) {
    for (u32 i = from; i < list->count; i++)
        if (list->diags[i].severity == DIAG_ERROR) return true;
    return false;
}

// ---- Publishing ----

void lsp_send_diagnostics(LspServer *srv, const char *uri, i64 version, const LspDiagList *list) {
    StrBuf b;
    strbuf_init(&b, 256 + (u64)list->count * 200);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":");
    lsp_json_quoted(&b, uri);
    if (version >= 0) strbuf_appendf(&b, ",\"version\":%lld", (long long)version);
    strbuf_append(&b, ",\"diagnostics\":[");
    for (u32 i = 0; i < list->count; i++) {
        const Diagnostic *d = &list->diags[i];
        u32 line = d->loc.line ? d->loc.line - 1 : 0;
        u32 start = d->loc.col ? d->loc.col - 1 : 0;
        u32 end = list->end_cols[i] > start ? list->end_cols[i] : start + 1;
        const char *sev = d->severity == DIAG_NOTE ? "3" : d->severity == DIAG_WARNING ? "2" : "1";
        if (i) strbuf_append(&b, ",");
        strbuf_appendf(&b,
                       "{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},"
                       "\"severity\":%s,\"source\":\"zirk\",\"message\":\"",
                       line, start, line, end, sev);
        lsp_json_text(&b, list->messages[i], strlen(list->messages[i]), 0);
        strbuf_append(&b, "\"");
        if (list->related_uris[i]) {
            u32 rs = list->related_starts[i];
            u32 re = list->related_ends[i] > rs ? list->related_ends[i] : rs + 1;
            strbuf_append(&b, ",\"relatedInformation\":[{\"location\":{\"uri\":");
            lsp_json_quoted(&b, list->related_uris[i]);
            strbuf_appendf(&b,
                           ",\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}}},"
                           "\"message\":",
                           list->related_lines[i], rs, list->related_lines[i], re);
            lsp_json_quoted(&b, list->related_messages[i] ? list->related_messages[i] : "");
            strbuf_append(&b, "}]");
        }
        strbuf_append(&b, "}");
    }
    strbuf_append(&b, "]}}");
    lsp_write_frame(srv, b.data, b.length);
    strbuf_free(&b);
}

// ---- Standard output during compiler work ----

static u8 quiet_depth;

void lsp_quiet_begin(LspServer *srv) {
    if (quiet_depth++) return;
    fflush(stdout);
    if (srv->capture_fd >= 0) lsp_sys_dup2(srv->capture_fd, 1);
}

void lsp_quiet_end(LspServer *srv) {
    if (quiet_depth == 0 || --quiet_depth) return;
    fflush(stdout);
    if (srv->null_fd >= 0) lsp_sys_dup2(srv->null_fd, 1);
    if (srv->capture_fd < 0) return;
    // Nothing was printed (the usual case): no buffer, no reading back.
    if (lsp_sys_file_offset(srv->capture_fd) == 0) return;
    // What compiler code printed goes to the log, line by line, at most 64 KiB.
    enum : u64 { CAP = 65536 };
    char *buf = (char *)malloc(CAP + 1);
    if (!buf) {
        lsp_sys_take_file(srv->capture_fd, nullptr, 0);
        return;
    }
    u64 n = lsp_sys_take_file(srv->capture_fd, buf, CAP);
    buf[n] = 0;
    lsp_comptime_output(srv, buf, (u32)n);
    free(buf);
}

// What compile-time code prints with `@print`: each line to the log, as
// captured standard output is, never to a standard stream.
void lsp_comptime_output(void *user, const char *text, u32 len) {
    LspServer *srv = (LspServer *)user;
    if (!srv) return;
    u32 s = 0;
    while (s < len) {
        u32 e = s;
        while (e < len && text[e] != '\n') e++;
        u32 n = e > s && text[e - 1] == '\r' ? e - s - 1 : e - s;
        lsp_log(srv, "output: %.*s", (int)n, text + s);
        s = e + 1;
    }
}

// ---- The #test region ----

void merge_tests(ZirkArena *arena, AstModule *module, const char *path, const char *text, u64 length,
                 LspDiagList *list) {
    SourceText src = {path, text, length};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) return;
    const SourceRegion *test = nullptr;
    for (u32 i = 0; i < regions.count; i++)
        if (regions.regions[i].kind == REGION_TEST) test = &regions.regions[i];
    if (!test || test->length == 0) return;
    u32 before = list->count;
    ZirkScanner *sc = zirk_scanner_create(arena, test->text, test->length, path);
    if (!sc) return;
    zirk_scanner_set_line(sc, test->first_line);
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    AstFn *fns = zirk_parse_tests_of(arena, sc, module, diag_collect, list, &consts, &vars);
    if (has_error_since(list, before)) return;
    AstModule *fixtures = zirk_parse_test_fixtures_of(arena, test->text, test->length, path, test->first_line, module,
                                                      diag_collect, list);
    if (has_error_since(list, before)) return;
    if (zirk_merge_test_region(arena, module, fns, consts, vars, diag_collect, list) && fixtures)
        zirk_merge_test_fixtures(arena, module, fixtures, diag_collect, list);
}

// ---- Problems of other files ----

namespace {

struct ImportAnswer {
    char file[LSP_PATH_MAX];
    const AstImport *import;  // null: no import leads there
};

struct MapState {
    LspServer *srv;
    const char *path;  // the document's
    const char *text;
    u64 length;
    AstModule *module;  // the document's parse, or null
    const char *const *dirs;
    u32 dir_count;
    ImportAnswer answers[16];
    u32 answer_count;
};

// The import of the document that leads to file, or null.
const AstImport *import_leading_to(MapState *ms, const char *file) {
    for (u32 i = 0; i < ms->answer_count; i++)
        if (lsp_same_path(ms->answers[i].file, file)) return ms->answers[i].import;
    if (!ms->module) return nullptr;
    ZirkArena *arena = zirk_arena_create(262144);
    if (!arena) return nullptr;
    ZirkResolver *r = zirk_resolver_create(arena);
    for (u32 i = 0; r && i < ms->dir_count; i++) zirk_resolver_add_path(r, ms->dirs[i]);
    const AstImport *first = nullptr, *answer = nullptr;
    for (const AstImport *im = ms->module->imports; im && r; im = im->next) {
        if (im->origin == AST_IMPORT_COMPILER || im->is_float_format || im->from_host || im->loc.line == 0) continue;
        if (!first) first = im;
        u32 n = 0;
        while (n < im->path_len && im->path[n] != '#') n++;
        bool name = n > 0;
        for (u32 k = 0; k < n; k++)
            if (im->path[k] == '.' || im->path[k] == '/' || im->path[k] == '\\') name = false;
        const char *got = name ? zirk_resolve_module(r, im->path, n) : nullptr;
        if (!got && n > 0) got = zirk_resolve_relative(r, ms->path, im->path, n);
        if (got && file_reaches(r, got, file)) {
            answer = im;
            break;
        }
    }
    if (!answer) answer = first;
    zirk_arena_destroy(arena);
    if (ms->answer_count < 16) {
        ImportAnswer *a = &ms->answers[ms->answer_count++];
        snprintf(a->file, sizeof a->file, "%s", file);
        a->import = answer;
    }
    return answer;
}

// The 1-based columns of a line's text without its leading and trailing
// blanks (1 and 1 for a blank line or one past the end).
void line_text_cols(const char *text, u64 length, u32 line, u32 *out_col, u32 *out_end) {
    u64 s = zirk_bom_len(text, length);
    for (u32 l = 1; l < line; l++) {
        const char *nl = s < length ? (const char *)memchr(text + s, '\n', length - s) : nullptr;
        if (!nl) {
            s = length;
            break;
        }
        s = (u64)(nl - text) + 1;
    }
    u64 e = s;
    while (e < length && text[e] != '\n') e++;
    u64 a = s, z = e;
    while (a < z && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r')) a++;
    while (z > a && (text[z - 1] == ' ' || text[z - 1] == '\t' || text[z - 1] == '\r')) z--;
    if (a == z) *out_col = *out_end = 1;
    else *out_col = (u32)(a - s + 1), *out_end = (u32)(z - s + 1);
}

void map_foreign(MapState *ms, LspDiagList *out, const Diagnostic *d, const char *message) {
    const char *file = zirk_loc_file(d->loc);
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    char text[256];
    snprintf(text, sizeof text, "in %s:%u: %s", base, d->loc.line, message);
    const AstImport *im = import_leading_to(ms, file);
    Diagnostic m = *d;
    u32 end_col = 0, col = 1;
    if (im) line_text_cols(ms->text, ms->length, im->loc.line, &col, &end_col);
    m.loc = zirk_loc_in(ms->path, im ? im->loc.line : 1, col);
    u32 before = out->count;
    lsp_diag_add(out, &m, text);
    if (out->count == before) return;
    u32 k = out->count - 1;
    out->end_cols[k] = end_col;
    if (!ms->srv->related_info || d->loc.line == 0) return;
    char *uri = (char *)malloc(LSP_URI_MAX);
    char *msg = strdup(message);
    if (!uri || !msg) {
        free(uri);
        free(msg);
        return;
    }
    path_to_uri(file, uri);
    out->related_uris[k] = uri;
    out->related_messages[k] = msg;
    out->related_lines[k] = d->loc.line - 1;
    u64 flen = 0;
    char *ftext = read_file_contents(file, &flen);
    if (ftext && d->loc.col) {
        out->related_starts[k] = lsp_client_col(ftext, flen, d->loc.line, d->loc.col);
        out->related_ends[k] = lsp_client_col_after(ftext, flen, d->loc.line, d->loc.col);
    } else {
        out->related_starts[k] = 0;
        out->related_ends[k] = 1;
    }
    free(ftext);
}

// Whether a diagnostic's file is the document: ASCII case ignored, `\` equal to `/`.
bool same_file(const char *a, const char *b) {
    size_t n = strlen(a);
    if (strlen(b) != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// ---- Checking ----

AstModule *parse_document(const char *path, const char *text, u64 length, ZirkArena *arena, LspDiagList *list) {
    SourceText src = {path, text, length};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, diag_collect, list) != 0) return nullptr;
    const SourceRegion *code = &regions.regions[0];
    if (code->length == 0 || !code->text) return nullptr;
    ZirkScanner *sc = zirk_scanner_create(arena, code->text, code->length, path);
    if (!sc) return nullptr;
    zirk_scanner_set_line(sc, code->first_line);
    return zirk_parse(arena, sc, diag_collect, list);
}

static void set_deps(LspDocument *doc) {
    if (rec_count == 0) return;
    char **deps = (char **)malloc(rec_count * sizeof(char *));
    if (!deps) return;  // the recorded paths wait for the next check
    for (u32 i = 0; i < doc->dep_count; i++) free(doc->deps[i]);
    free(doc->deps);
    u32 n = 0;
    for (u32 i = 0; i < rec_count; i++) {
        if (doc->path && lsp_same_path(rec_paths[i], doc->path)) free(rec_paths[i]);
        else deps[n++] = rec_paths[i];
    }
    rec_count = 0;
    doc->deps = deps;
    doc->dep_count = n;
}

// ---- Kept check sessions ----

// A document whose last check found nothing wrong in the files it imports
// is checked again in a kept session, which prepares the imports once and
// afterwards checks the document alone while none of them changed. A
// problem reported in another file, a session that does not fit the new
// text, or other search directories send the document back to a full
// check, which reports everything afresh.
enum : u32 { SESSION_SLOTS = 4 };

struct SessionSlot {
    char *uri;
    char *dirs_key;  // the search directories the session was made with
    ZirkCheckSession *session;
    u8 clean;        // the last check reported nothing in another file
    u64 used;
};

static SessionSlot slots[SESSION_SLOTS];
static u64 slot_clock;

static void slot_clear(SessionSlot *slot) {
    zirk_check_session_destroy(slot->session);
    free(slot->uri);
    free(slot->dirs_key);
    memset(slot, 0, sizeof *slot);
}

void lsp_session_forget(const char *uri) {
    for (SessionSlot &slot : slots)
        if (slot.uri && (!uri || strcmp(slot.uri, uri) == 0)) slot_clear(&slot);
}

static SessionSlot *slot_for(const char *uri, bool make) {
    SessionSlot *oldest = &slots[0];
    for (SessionSlot &slot : slots) {
        if (slot.uri && strcmp(slot.uri, uri) == 0) {
            slot.used = ++slot_clock;
            return &slot;
        }
        if (!slot.uri || slot.used < oldest->used) oldest = &slot;
    }
    if (!make) return nullptr;
    slot_clear(oldest);
    oldest->uri = strdup(uri);
    if (!oldest->uri) return nullptr;
    oldest->used = ++slot_clock;
    return oldest;
}

static char *dirs_key(const char *const *dirs, u32 n) {
    StrBuf b;
    strbuf_init(&b, 256);
    for (u32 i = 0; i < n; i++) {
        strbuf_append(&b, dirs[i]);
        strbuf_append_n(&b, "\n", 1);
    }
    return b.data;
}

static bool foreign_in(const LspDiagList *compile, const char *path) {
    for (u32 i = 0; i < compile->count; i++)
        if (zirk_loc_file(compile->diags[i].loc) && !same_file(zirk_loc_file(compile->diags[i].loc), path)) return true;
    return false;
}

// The check in the document's kept session; false when none serves (the
// caller then makes a full check). m receives the parsed document and facts
// what the checker reported about it (null when none were gathered).
static bool session_check(LspServer *srv, SessionSlot *slot, const char *path, const char *text, u64 length,
                          const char *const *dirs, u32 dir_count, LspDiagList *compile, AstModule **m,
                          LspFacts **facts) {
    char *key = dirs_key(dirs, dir_count);
    if (slot->session && (!slot->dirs_key || strcmp(slot->dirs_key, key) != 0)) {
        zirk_check_session_destroy(slot->session);
        slot->session = nullptr;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!slot->session) {
            slot->session = zirk_check_session_create(path, dirs, dir_count);
            free(slot->dirs_key);
            slot->dirs_key = strdup(key);
            if (!slot->session || !slot->dirs_key) break;
        }
        ZirkArena *arena = zirk_check_session_arena(slot->session);
        // The session may read the root's tree after this run: its text lives beside it.
        char *copy = arena ? (char *)zirk_arena_alloc(arena, length + 1, 1) : nullptr;
        if (!copy) break;
        memcpy(copy, text, length);
        copy[length] = 0;
        compile->count = 0;
        lsp_quiet_begin(srv);
        *m = zirk_parse_source(arena, copy, length, path, diag_collect, compile);
        bool ran = false;
        if (*m) {
            merge_tests(arena, *m, path, copy, length, compile);
            if (zirk_check_session_fits(slot->session, *m)) {
                *facts = lsp_facts_begin(path, copy, length);
                if (*facts) zirk_typecheck_observe(*m, lsp_facts_observe, *facts);
                ran = zirk_check_session_run(slot->session, *m, diag_collect, compile);
                zirk_typecheck_observe(nullptr, nullptr, nullptr);
            } else if (attempt == 0) {
                lsp_quiet_end(srv);
                zirk_check_session_destroy(slot->session);
                slot->session = nullptr;
                continue;  // a fresh session for the new imports
            }
        } else ran = true;  // parse errors: reported as they are
        lsp_quiet_end(srv);
        if (ran && !foreign_in(compile, path)) {
            free(key);
            return true;
        }
        break;
    }
    lsp_facts_discard(*facts);
    *facts = nullptr;
    zirk_check_session_destroy(slot->session);
    slot->session = nullptr;
    lsp_diag_clear(compile);
    free(key);
    return false;
}

// The full check into compile, its problems moved into list.
static void full_check(LspServer *srv, const char *uri, const char *text, u64 length, LspDiagList *list) {
    LspDiagList *compile = (LspDiagList *)calloc(1, sizeof(LspDiagList));
    char *path = (char *)malloc(LSP_PATH_MAX);
    char *copy = (char *)malloc(length + 1);
    if (compile && path && copy) {
        uri_to_path(uri, path);
        memcpy(copy, text, length);
        copy[length] = 0;
        const char **dirs = nullptr;
        u32 dir_count = search_paths(srv, path, copy, length, &dirs);
        AstModule *m = nullptr;
        LspFacts *facts = nullptr;
        SessionSlot *slot = slot_for(uri, false);
        bool done = slot && slot->clean &&
                    session_check(srv, slot, path, copy, length, dirs, dir_count, compile, &m, &facts);
        if (!done) m = nullptr;  // a tree of a dropped session is gone
        ZirkArena *arena = done ? nullptr : zirk_arena_create(67108864);
        if (done || arena) {
            if (!done) {
                lsp_quiet_begin(srv);
                m = zirk_parse_source(arena, copy, length, path, diag_collect, compile);
                if (m) {
                    merge_tests(arena, m, path, copy, length, compile);
                    facts = lsp_facts_begin(path, copy, length);
                    if (facts) zirk_typecheck_observe(m, lsp_facts_observe, facts);
                    // The checking half of the compile driver: every module the
                    // document reaches resolved and checked, nothing lowered or run.
                    zirk_check_modules(arena, m, path, dirs, dir_count, diag_collect, compile);
                    zirk_typecheck_observe(nullptr, nullptr, nullptr);
                }
                lsp_quiet_end(srv);
            }
            // The set's texts are cleared as it is kept: it outlives the check.
            if (facts) lsp_facts_keep(uri, facts);
            facts = nullptr;
            slot = slot_for(uri, true);
            if (slot) slot->clean = !foreign_in(compile, path);
            lsp_diag_clear(list);
            MapState ms;
            memset(&ms, 0, sizeof ms);
            ms.srv = srv;
            ms.path = path;
            ms.text = copy;
            ms.length = length;
            ms.module = m;
            ms.dirs = dirs;
            ms.dir_count = dir_count;
            for (u32 i = 0; i < compile->count; i++) {
                const Diagnostic *d = &compile->diags[i];
                if (!zirk_loc_file(d->loc) || same_file(zirk_loc_file(d->loc), path)) lsp_diag_add(list, d, compile->messages[i]);
                else map_foreign(&ms, list, d, compile->messages[i]);
            }
            zirk_arena_destroy(arena);
        }
        free(dirs);
    }
    if (compile) lsp_diag_clear(compile);
    free(compile);
    free(path);
    free(copy);
}

// The syntax pass's arena, kept from check to check while it is not larger
// than this: a fresh one for each edit costs its pages again every time. A
// parse that outgrew it gets one block of what it used and a quarter more,
// so that the next parse of the document fits and no chained block (whose
// size would double from check to check) is needed.
enum : u64 { SYNTAX_ARENA_KEPT = 67108864 };
static ZirkArena *syntax_arena;
static u64 syntax_arena_size;

static ZirkArena *syntax_arena_for(u64 length) {
    u64 want = length * 16 < 262144 ? 262144 : length * 16;
    if (syntax_arena && syntax_arena_size >= want && syntax_arena_size / 8 <= want) return syntax_arena;
    zirk_arena_destroy(syntax_arena);
    syntax_arena = zirk_arena_create(want);
    syntax_arena_size = syntax_arena ? want : 0;
    return syntax_arena;
}

static void syntax_arena_done(void) {
    if (!syntax_arena) return;
    u64 used = 0;
    for (ArenaBlock *b = syntax_arena->head; b; b = b->next) used += b->used;
    u64 size = syntax_arena->head->next ? used + used / 4 : syntax_arena_size;
    if (size > SYNTAX_ARENA_KEPT || syntax_arena->head->next) {
        zirk_arena_destroy(syntax_arena);
        syntax_arena = size <= SYNTAX_ARENA_KEPT ? zirk_arena_create(size) : nullptr;
        syntax_arena_size = syntax_arena ? size : 0;
    } else zirk_arena_reset(syntax_arena);
}

void check_document(LspServer *srv, const char *uri_in, u8 warm) {
    LspDocument *doc = lsp_doc_store_get(&srv->docs, uri_in);
    if (!doc) return;
    srv->checks_run++;
    char *uri = strdup(doc->uri);
    if (!uri) return;
    recorder_clear();
    recording = 1;
    u64 length = doc->length;
    ZirkArena *syntax = syntax_arena_for(length);
    LspDiagList *list = syntax ? (LspDiagList *)calloc(1, sizeof(LspDiagList)) : nullptr;
    if (list) {
        // The syntax pass: the code region parsed under the URI as file name.
        parse_document(uri, doc->text, length, syntax, list);
        // A document with syntax errors is not compiled: it keeps the facts
        // of its last check that parsed, which lookups accept only where
        // the current text still holds them.
        if (!has_error_since(list, 0)) full_check(srv, uri, doc->text, length, list);
        else lsp_recover_document_facts(srv, uri);  // hover and definition go on while it is broken
        // Columns become client columns over the document's current text.
        doc = lsp_doc_store_get(&srv->docs, uri);
        if (doc) {
            doc->error_count = 0;
            for (u32 i = 0; i < list->count; i++) {
                Diagnostic *d = &list->diags[i];
                if (d->severity == DIAG_ERROR) doc->error_count++;
                if (d->loc.line == 0 || d->loc.col == 0) {
                    list->end_cols[i] = 0;
                    continue;
                }
                u32 end = list->end_cols[i];
                if (end > d->loc.col) list->end_cols[i] = lsp_client_col(doc->text, doc->length, d->loc.line, end);
                else list->end_cols[i] = lsp_client_col_after(doc->text, doc->length, d->loc.line, d->loc.col);
                d->loc.col = lsp_client_col(doc->text, doc->length, d->loc.line, d->loc.col) + 1;
            }
            lsp_send_diagnostics(srv, uri, doc->version, list);
        }
        lsp_diag_clear(list);
        free(list);
    }
    syntax_arena_done();
    recording = 0;
    doc = lsp_doc_store_get(&srv->docs, uri);
    if (doc) set_deps(doc);
    else recorder_clear();
    if (doc && warm && doc->path) {
        // The next completion in this document finds its imports prepared.
        const char **dirs = nullptr;
        u32 n = search_paths(srv, doc->path, doc->text, doc->length, &dirs);
        lsp_quiet_begin(srv);
        lsp_session_warm(doc->path, dirs, n, doc->text, doc->length);
        lsp_quiet_end(srv);
        free(dirs);
    }
    free(uri);
}
