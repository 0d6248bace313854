// The warm check session: one compile-driver check session kept for one
// document path, whose imports stay parsed and prepared between runs, so a
// completion re-checks the document alone. session_root makes sure a
// fitting session exists and turns the document's text into a root module
// that parses (source repair, repair.cpp). Document checks pre-build it
// after they run, while the user is not waiting.
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/parse.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "front/test_region.h"
#include "lsp.h"
#include "module/session.h"

static ZirkCheckSession *g_session;
static char g_session_path[LSP_PATH_MAX];
static u32 g_session_runs;

void diag_none(const Diagnostic *, void *) {}

// The runs of this session are for completion and facts only: what their
// compile-time code prints was logged by the document's own check.
static void output_none(void *, const char *, u32) {}

void lsp_warm_run_begin(void) { zirk_comptime_set_output(output_none, nullptr); }

void lsp_warm_run_end(void) { zirk_comptime_set_output(g_srv ? lsp_comptime_output : nullptr, g_srv); }

static void session_drop(void) {
    zirk_check_session_destroy(g_session);
    g_session = nullptr;
    g_session_path[0] = 0;
    g_session_runs = 0;
}

void lsp_warm_forget(const char *path) {
    if (g_session && (!path || lsp_same_path(g_session_path, path))) session_drop();
}

u32 lsp_warm_runs(void) { return g_session ? g_session_runs : 0; }

void lsp_warm_count_run(void) { g_session_runs++; }

// Parses the #test region of the checked text into the root; false when a
// repair is wanted (the first error is in fe).
static bool merge_test_region(ZirkArena *arena, AstModule *root, const char *path, const char *text, u64 len,
                              FirstError *fe) {
    SourceText src = {path, text, len};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) return true;
    const SourceRegion *test = nullptr;
    for (u32 i = 0; i < regions.count; i++)
        if (regions.regions[i].kind == REGION_TEST) test = &regions.regions[i];
    if (!test || !test->text || test->length == 0) return true;
    ZirkScanner *sc = zirk_scanner_create(arena, test->text, test->length, path);
    if (!sc) return true;
    zirk_scanner_set_line(sc, test->first_line);
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    memset(fe, 0, sizeof *fe);
    AstFn *tests = zirk_parse_tests_of(arena, sc, root, first_error_diag, fe, &consts, &vars);
    if (fe->seen) return false;
    if (tests && zirk_merge_test_region(arena, root, tests, consts, vars, diag_none, nullptr)) {
        AstModule *fixtures = zirk_parse_test_fixtures_of(arena, test->text, test->length, path, test->first_line, root,
                                                          diag_none, nullptr);
        if (fixtures) zirk_merge_test_fixtures(arena, root, fixtures, diag_none, nullptr);
    }
    return true;
}

// The text that last parsed after repair, kept with what it was made from
// (the document's text, the completion site, whether tests were merged):
// requests at one version of a document ask for the same repair again and
// again, and the blanking, the token walks and the failed parses of the
// repair loop give the same text each time. Only the parse is made anew,
// since a check changes the tree it is given.
struct RepairMemo {
    char path[LSP_PATH_MAX];
    char *source;  // the text the repair started from
    u64 source_len;
    CompletionSite site;
    u8 has_site, with_tests;
    char *result;  // the repaired text that parsed
    u64 result_len;
};
static RepairMemo g_repair;
static u64 g_repairs_made;

u64 lsp_repairs_made(void) { return g_repairs_made; }

void lsp_repair_memo_free(void) {
    free(g_repair.source);
    free(g_repair.result);
    g_repair = {};
}

static bool repair_memo_hit(const char *path, const char *text, u64 len, const CompletionSite *site, bool with_tests) {
    const RepairMemo &m = g_repair;
    if (!m.result || m.source_len != len || m.with_tests != (u8)with_tests || m.has_site != (u8)(site != nullptr) ||
        strcmp(m.path, path) != 0)
        return false;
    if (site && (m.site.word_start != site->word_start || m.site.word_end != site->word_end ||
                 m.site.add_value != site->add_value || m.site.add_call != site->add_call ||
                 m.site.extra_closers != site->extra_closers))
        return false;
    return memcmp(m.source, text, len) == 0;
}

static void repair_memo_keep(const char *path, const char *text, u64 len, const CompletionSite *site, bool with_tests,
                             const char *result, u64 result_len) {
    lsp_repair_memo_free();
    if (strlen(path) >= sizeof g_repair.path) return;
    char *src = (char *)malloc(len ? len : 1);
    char *res = (char *)malloc(result_len + 1);
    if (!src || !res) {
        free(src);
        free(res);
        return;
    }
    memcpy(src, text, len);
    memcpy(res, result, result_len);
    res[result_len] = 0;
    snprintf(g_repair.path, sizeof g_repair.path, "%s", path);
    g_repair.source = src;
    g_repair.source_len = len;
    if (site) g_repair.site = *site;
    g_repair.has_site = site != nullptr;
    g_repair.with_tests = with_tests;
    g_repair.result = res;
    g_repair.result_len = result_len;
}

// The kept repaired text parsed again in the session's arena; null when it
// no longer parses there (the caller then repairs afresh).
static AstModule *parse_kept_repair(const char *path, bool with_tests, const char **out_text, u64 *out_len) {
    ZirkArena *arena = zirk_check_session_arena(g_session);
    u64 n = g_repair.result_len;
    char *in_arena = arena ? (char *)zirk_arena_alloc(arena, n + 1, 1) : nullptr;
    if (!in_arena) return nullptr;
    memcpy(in_arena, g_repair.result, n + 1);
    FirstError fe;
    memset(&fe, 0, sizeof fe);
    AstModule *root = zirk_parse_source(arena, in_arena, n, path, first_error_diag, &fe);
    if (!root || fe.seen) return nullptr;
    if (with_tests && !merge_test_region(arena, root, path, in_arena, n, &fe)) return nullptr;
    if (out_text) *out_text = in_arena;
    if (out_len) *out_len = n;
    return root;
}

AstModule *session_root(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len,
                        const CompletionSite *site_in, bool with_tests, ZirkCheckSession **out_session,
                        const char **out_text, u64 *out_len) {
    for (int round = 0; round < 2; round++) {
        if (!(g_session && lsp_same_path(g_session_path, path) && g_session_runs <= 63)) {
            session_drop();
            g_session = zirk_check_session_create(path, dirs, dir_count);
            if (!g_session) return nullptr;
            snprintf(g_session_path, sizeof g_session_path, "%s", path);
        }
        if (repair_memo_hit(path, text, len, site_in, with_tests)) {
            AstModule *kept = parse_kept_repair(path, with_tests, out_text, out_len);
            if (kept && zirk_check_session_fits(g_session, kept)) {
                *out_session = g_session;
                return kept;
            }
            if (kept) {
                // The imports or their files changed: a new session, once.
                session_drop();
                continue;
            }
        }
        char *copy = (char *)malloc(len + 25);
        if (!copy) return nullptr;
        g_repairs_made++;
        memcpy(copy, text, len);
        copy[len] = 0;
        u64 copy_len = len;
        CompletionSite site = {};
        if (site_in) site = *site_in;
        // A completion checks the function it is in; the others' bodies
        // would only cost checking time.
        if (site_in) {
            BodyRanges blanked = {};
            blank_other_bodies(copy, copy_len, site.word_start, &blanked);
            u64 shift = 0;
            copy_len = squeeze_bodies(copy, copy_len, &blanked, site.word_start, &shift);
            free(blanked.items);
            site.word_start -= shift;
            site.word_end -= shift;
        }
        AstModule *root = nullptr;
        u32 repairs = 0;
        u32 last_line = 0, last_col = 0;
        u32 repeats = 0;
        bool failed = false;
        for (;;) {
            u64 checked_len = 0, cut_end = 0;
            char *checked = repair_assemble(copy, copy_len, site_in ? &site : nullptr, &checked_len, &cut_end);
            ZirkArena *arena = zirk_check_session_arena(g_session);
            char *in_arena = checked && arena ? (char *)zirk_arena_alloc(arena, checked_len + 1, 1) : nullptr;
            if (!in_arena) {
                free(checked);
                failed = true;
                break;
            }
            memcpy(in_arena, checked, checked_len);
            in_arena[checked_len] = 0;
            free(checked);
            FirstError fe;
            memset(&fe, 0, sizeof fe);
            root = zirk_parse_source(arena, in_arena, checked_len, path, first_error_diag, &fe);
            bool bad = !root || fe.seen;
            if (!bad && with_tests && !merge_test_region(arena, root, path, in_arena, checked_len, &fe)) bad = true;
            if (!bad) {
                if (out_text) *out_text = in_arena;
                if (out_len) *out_len = checked_len;
                repair_memo_keep(path, text, len, site_in, with_tests, in_arena, checked_len);
                break;
            }
            root = nullptr;
            if (repairs >= 24 || !fe.seen) {
                failed = true;
                break;
            }
            u32 attempt = repairs;
            if (fe.line == last_line && fe.col == last_col && repairs > 0) {
                // The same error again: escalate once, then give up.
                if (++repeats >= 2) {
                    failed = true;
                    break;
                }
                attempt = 24;
            } else repeats = 0;
            if (!repair_at(copy, &copy_len, site_in ? &site : nullptr, cut_end, &fe, attempt)) {
                failed = true;
                break;
            }
            repairs++;
            last_line = fe.line;
            last_col = fe.col;
        }
        free(copy);
        if (failed || !root) return nullptr;
        if (zirk_check_session_fits(g_session, root)) {
            *out_session = g_session;
            return root;
        }
        // The imports or their files changed: a new session, once.
        session_drop();
    }
    return nullptr;
}

bool lsp_session_warm(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len) {
    if (g_session && lsp_same_path(g_session_path, path)) {
        if (g_session_runs < 16) return true;
        session_drop();
    }
    ZirkCheckSession *s = nullptr;
    AstModule *root = session_root(path, dirs, dir_count, text, len, nullptr, false, &s, nullptr, nullptr);
    if (!root) return false;
    lsp_warm_run_begin();
    bool ok = zirk_check_session_run(s, root, diag_none, nullptr);
    lsp_warm_run_end();
    g_session_runs++;
    return ok;
}

bool lsp_recover_facts(const char *path, const char *const *dirs, u32 dir_count, const char *text, u64 len, LspFacts *facts) {
    ZirkCheckSession *s = nullptr;
    const char *checked = nullptr;
    u64 checked_len = 0;
    AstModule *root = session_root(path, dirs, dir_count, text, len, nullptr, false, &s, &checked, &checked_len);
    if (!root) return false;
    lsp_facts_repaired(facts, checked, checked_len);
    zirk_typecheck_observe(root, lsp_facts_observe, facts);
    lsp_warm_run_begin();
    bool ok = zirk_check_session_run(s, root, diag_none, nullptr);
    lsp_warm_run_end();
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    g_session_runs++;
    return ok;
}

void lsp_recover_document_facts(LspServer *srv, const char *uri) {
    LspDocument *doc = lsp_doc_store_get(&srv->docs, uri);
    if (!doc || !doc->path) return;
    LspFacts *facts = lsp_facts_begin(doc->path, doc->text, doc->length);
    if (!facts) return;
    const char **dirs = nullptr;
    u32 n = search_paths(srv, doc->path, doc->text, doc->length, &dirs);
    lsp_quiet_begin(srv);
    bool ok = lsp_recover_facts(doc->path, dirs, n, doc->text, doc->length, facts);
    lsp_quiet_end(srv);
    free(dirs);
    if (ok) lsp_facts_keep(uri, facts);  // a set without entries keeps the last one
    else lsp_facts_discard(facts);
}
