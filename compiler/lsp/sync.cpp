// The document notifications and the check queue. Nothing is checked here:
// documents are queued, and the main loop checks the oldest one when input
// has been quiet; a change to one file also queues every open document that
// depends on it.
#include <cstdlib>
#include <cstring>

#include "lsp.h"

// Turns the client's document notifications into stored texts and queued checks. The open, change
// and save handlers store the new text first and then queue the document through check_later_as;
// importers_changed adds the open documents that depend on it. The queue is two parallel arrays,
// pending and pending_warm, with the oldest entry at index 0. A URI stands in it once: queuing it
// again can raise its warm flag but does not move it. The queue owns its URI strings until an
// entry is removed or one of the run functions takes it out to check it.
void check_later_as(LspServer *srv, const char *uri, u8 warm) {
    for (u32 i = 0; i < srv->pending_count; i++)
        if (strcmp(srv->pending[i], uri) == 0) {
            if (warm) srv->pending_warm[i] = 1;
            return;
        }
    if (srv->pending_count == srv->pending_cap) {
        u32 cap = srv->pending_cap ? srv->pending_cap * 2 : 16;
        char **p = (char **)realloc(srv->pending, cap * sizeof(char *));
        if (!p) return;
        srv->pending = p;
        // The capacity is raised only after both arrays have grown, so a failure here leaves the
        // count and capacity valid and the next call tries the same growth again.
        u8 *w = (u8 *)realloc(srv->pending_warm, cap);
        if (!w) return;
        srv->pending_warm = w;
        srv->pending_cap = cap;
    }
    char *c = strdup(uri);
    if (!c) return;
    srv->pending[srv->pending_count] = c;
    srv->pending_warm[srv->pending_count] = warm;
    srv->pending_count++;
}

// Removes queue entry i, keeping the order of the others.
static void unqueue(LspServer *srv, u32 i) {
    free(srv->pending[i]);
    // With 4 entries and i = 1, two pointers and two flags move down one place; for the last entry
    // the length is 0.
    memmove(&srv->pending[i], &srv->pending[i + 1], (srv->pending_count - i - 1) * sizeof(char *));
    memmove(&srv->pending_warm[i], &srv->pending_warm[i + 1], srv->pending_count - i - 1);
    srv->pending_count--;
}

bool run_oldest_check(LspServer *srv) {
    if (srv->pending_count == 0) return false;
    char *uri = srv->pending[0];
    u8 warm = srv->pending_warm[0];
    // Clearing the slot makes unqueue free a null pointer, so uri outlives its entry. The entry is
    // gone before the check runs, so the same URI can be queued afresh from then on.
    srv->pending[0] = nullptr;
    unqueue(srv, 0);
    check_document(srv, uri, warm);
    free(uri);
    return true;
}

void run_pending_check(LspServer *srv, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    if (!uri) return;
    for (u32 i = 0; i < srv->pending_count; i++)
        if (strcmp(srv->pending[i], uri) == 0) {
            // Same hand-over as in run_oldest_check, for the one document the request names. The
            // loop must end here, because the entries behind i have moved.
            char *u = srv->pending[i];
            u8 warm = srv->pending_warm[i];
            srv->pending[i] = nullptr;
            unqueue(srv, i);
            check_document(srv, u, warm);
            free(u);
            return;
        }
}

void importers_changed(LspServer *srv, const char *path, u8 created_or_deleted) {
    if (!path || !path[0]) return;
    for (u32 i = 0; i < srv->docs.count; i++) {
        LspDocument *doc = &srv->docs.items[i];
        if (!doc->path || lsp_same_path(doc->path, path)) continue;
        // When a file appears or vanishes, a document with errors is checked again whatever its
        // deps say, since those errors may come from a file that was not there.
        bool sees = created_or_deleted && doc->error_count > 0;
        for (u32 k = 0; !sees && k < doc->dep_count; k++) sees = lsp_same_path(doc->deps[k], path);
        if (sees) {
            // Both kept states are dropped before the document is queued with warm 0.
            lsp_session_forget(doc->uri);
            lsp_warm_forget(doc->path);
            check_later_as(srv, doc->uri, 0);
        }
    }
}

static i64 version_of(const JsonValue *params) {
    const JsonValue *v = json_get(json_get(params, "textDocument"), "version");
    // The negated test also catches NaN, which a plain "less than 0" would let through. A missing,
    // non-numeric or negative version gives -1.
    if (!v || v->kind != JSON_NUMBER || !(v->number >= 0)) return -1;
    // Casting a double beyond the i64 range is undefined, so the limit sits just below 2^63, about
    // 9.22e18.
    return v->number >= 9.2e18 ? INT64_MAX : (i64)v->number;
}

// A file URI whose path would hold a NUL byte names no file: such a
// document is refused (cutting the path at the NUL would name another file).
static bool refused(LspServer *srv, const char *uri) {
    char path[LSP_PATH_MAX];
    if (uri_to_path(uri, path)) return false;
    lsp_log(srv, "refused: %s names no file", uri);
    return true;
}

static void set_path(LspDocument *doc) {
    // The path is worked out once per document. If strdup fails it stays null, so the callers test
    // it before use.
    if (doc->path) return;
    char path[LSP_PATH_MAX];
    uri_to_path(doc->uri, path);
    doc->path = strdup(path);
}

void handle_did_open(LspServer *srv, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    lsp_log(srv, "didOpen: %s", uri ? uri : "(null)");
    const JsonValue *text = json_get(json_get(params, "textDocument"), "text");
    if (!uri || !text || text->kind != JSON_STRING || refused(srv, uri)) return;
    LspDocument *doc = lsp_doc_store_set(&srv->docs, uri, text->string, text->length);
    if (!doc) return;
    set_path(doc);
    doc->version = version_of(params);
    lsp_workspace_stale();
    check_later_as(srv, uri, 1);
    doc = lsp_doc_store_get(&srv->docs, uri);
    // Importers need a new check only if the opened buffer says something other than the file on
    // disk.
    if (doc && doc->path && doc->path[0] && differs_from_disk(doc->path, doc->text, doc->length)) {
        char path[LSP_PATH_MAX];
        snprintf(path, sizeof path, "%s", doc->path);
        importers_changed(srv, path, 0);
    }
}

void handle_did_change(LspServer *srv, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    const JsonValue *changes = json_get_array(params, "contentChanges");
    if (!uri || !changes || changes->length == 0) return;
    // The text of the first change replaces the whole document; no range is applied.
    const JsonValue *text = json_get(&changes->elements[0], "text");
    if (!text || text->kind != JSON_STRING || refused(srv, uri)) return;
    LspDocument *doc = lsp_doc_store_set(&srv->docs, uri, text->string, text->length);
    if (!doc) return;
    set_path(doc);
    doc->version = version_of(params);
    check_later_as(srv, uri, 1);
    if (doc->path) {
        char path[LSP_PATH_MAX];
        snprintf(path, sizeof path, "%s", doc->path);
        importers_changed(srv, path, 0);
    }
}

void handle_did_close(LspServer *srv, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    if (!uri) return;
    for (u32 i = 0; i < srv->pending_count; i++)
        if (strcmp(srv->pending[i], uri) == 0) {
            // This frees the queue's own copy; uri is a separate string and is still used below.
            unqueue(srv, i);
            break;
        }
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    LspDocument *doc = lsp_doc_store_get(&srv->docs, uri);
    // Must be computed before the store drops the document, because it reads doc->text.
    bool differed = doc && differs_from_disk(path, doc->text, doc->length);
    lsp_doc_store_remove(&srv->docs, uri);
    lsp_session_forget(uri);
    lsp_warm_forget(path);
    lsp_facts_forget(uri);
    // Sending an empty list clears the diagnostics the client still shows for the closed document.
    LspDiagList *empty = (LspDiagList *)calloc(1, sizeof(LspDiagList));
    if (empty) {
        lsp_send_diagnostics(srv, uri, -1, empty);
        free(empty);
    }
    // With the buffer gone the file on disk counts again, which is news to importers only if the
    // two differed.
    if (differed) importers_changed(srv, path, 0);
}

void handle_did_save(LspServer *srv, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    if (!uri) return;
    LspDocument *doc = lsp_doc_store_get(&srv->docs, uri);
    const JsonValue *text = json_get(params, "text");
    if (doc && text && text->kind == JSON_STRING) {
        char *copy = (char *)malloc(text->length + 1);
        if (copy) {
            memcpy(copy, text->string, text->length + 1);
            // A CR not followed by LF becomes LF before the comparison: "a\rb" compares as "a\nb",
            // while "a\r\nb" keeps both bytes. The length does not change, so text->length can be
            // compared directly.
            for (u64 i = 0; i < text->length; i++)
                if (copy[i] == '\r' && (i + 1 >= text->length || copy[i + 1] != '\n')) copy[i] = '\n';
            if (text->length != doc->length || memcmp(copy, doc->text, doc->length) != 0) {
                doc = lsp_doc_store_set(&srv->docs, uri, text->string, text->length);
                if (doc) {
                    set_path(doc);
                    check_later_as(srv, uri, 1);
                }
            }
            free(copy);
        }
    }
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    importers_changed(srv, path, 0);
}

void handle_did_change_watched_files(LspServer *srv, const JsonValue *params) {
    const JsonValue *changes = json_get_array(params, "changes");
    if (!changes) return;
    for (u64 i = 0; i < changes->length; i++) {
        const JsonValue *c = &changes->elements[i];
        const char *uri = json_get_string(c, "uri", nullptr, nullptr);
        if (!uri) continue;
        char path[LSP_PATH_MAX];
        uri_to_path(uri, path);
        const JsonValue *type = json_get(c, "type");
        // The bounds keep the cast defined. A missing or odd type becomes 0 and is handled like a
        // plain content change.
        i64 t = type && type->kind == JSON_NUMBER && type->number > -1e18 && type->number < 1e18 ? (i64)type->number : 0;
        // In the protocol 1 means created and 3 deleted. These are passed on even for a file that
        // is open, unlike content changes.
        if (t == 1 || t == 3) {
            lsp_workspace_stale();
            importers_changed(srv, path, 1);
            continue;
        }
        if (lsp_open_text(path, nullptr)) continue;  // the editor's buffer wins
        importers_changed(srv, path, 0);
    }
}
