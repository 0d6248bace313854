// The server state, the message loop, the lifecycle (initialize, initialized,
// shutdown, exit) and the dispatch of every message by its method.
#include <cstdlib>
#include <cstring>

#include "comptime/comptime.h"
#include "front/parse.h"
#include "front/resolve.h"
#include "front/sys.h"
#include "lower/lower.h"
#include "lsp.h"
#include "lsp_sys.h"
#include "vm/vm.h"

// Runs the language server from start to teardown. lsp_server_init comes first because it clears
// the state, then lsp_parse_args may set the home directory, lsp_serve loops until exit or the end
// of input, and lsp_server_free releases what was gathered. Each message goes through
// lsp_dispatch, where the initialized and shutdown flags decide whether its handler may run.
// handle_initialize fills in the paths and client abilities kept in the shared LspServer. Queued
// checks run when input falls quiet, or earlier when a request needs their results.
LspServer *g_srv;

void lsp_server_init(LspServer *srv, int in_fd, int out_fd) {
    // Wipes all fields without freeing anything, so it must not run on a server that still owns
    // lists, nor after lsp_parse_args, whose home it would erase.
    memset(srv, 0, sizeof *srv);
    srv->in_fd = in_fd;
    srv->out_fd = out_fd;
    // Zero is a valid descriptor, so the cleared value could not stand for "none".
    srv->null_fd = -1;
    srv->capture_fd = -1;
    g_srv = srv;
    zirk_module_set_overlay(overlay_text, nullptr);
    zirk_set_checking(true);
    // Facts map the trees' names back to offsets in the texts the server holds.
    zirk_parse_set_texts_in_source(true);
    // Checking a folder runs its compile-time code: it never loads a library.
    zirk_vm_set_native_libs(false);
    // The hook keeps srv, so the server must stay alive until lsp_server_free unhooks it.
    zirk_comptime_set_output(lsp_comptime_output, srv);
}

// Rewrites the path in place and never lengthens it: "C:\work\" becomes "C:/work". A lone "/" is
// kept, since stripping it would leave an empty path.
void lsp_normalize_dir(char *path) {
    for (char *p = path; *p; p++)
        if (*p == '\\') *p = '/';
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}

// Takes "--home DIR" and "--home=DIR"; the last usable one wins. Other arguments, a missing value,
// an empty one and one over 1023 bytes are skipped without an error.
void lsp_parse_args(LspServer *srv, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *v = nullptr;
        if (strcmp(argv[i], "--home") == 0) {
            if (i + 1 < argc) v = argv[++i];
        } else if (strncmp(argv[i], "--home=", 7) == 0) v = argv[i] + 7;
        if (!v) continue;
        // The limit keeps the terminator within 1024 bytes, as n + 1 bytes are copied.
        size_t n = strlen(v);
        if (n < 1 || n > 1023) continue;
        memcpy(srv->home, v, n + 1);
        lsp_normalize_dir(srv->home);
    }
}

// Appends an own copy of text, which lsp_server_free releases. Capacity goes 4, 8, 16. On failure
// it returns false with the count unchanged, and the entries already there remain usable. Text
// that does not fit LSP_PATH_MAX is cut.
static bool free_list_add(char ***list, u32 *count, u32 *cap, const char *text) {
    if (*count == *cap) {
        u32 c = *cap ? *cap * 2 : 4;
        char **l = (char **)realloc(*list, c * sizeof(char *));
        if (!l) return false;
        *list = l;
        *cap = c;
    }
    char *copy = (char *)malloc(LSP_PATH_MAX);
    if (!copy) return false;
    snprintf(copy, LSP_PATH_MAX, "%s", text);
    (*list)[(*count)++] = copy;
    return true;
}

// A configured directory: absolute as given, else below the root.
static void config_path(LspServer *srv, const char *value, char *out) {
    // A second character ":" marks a drive path such as "D:/lib"; value[0] is tested first so that
    // an empty value is not read past its end. Without a root there is nothing to prepend, so the
    // value stays as given.
    bool absolute = value[0] == '/' || value[0] == '\\' || (value[0] && value[1] == ':') || !srv->root[0];
    int n = absolute ? snprintf(out, LSP_PATH_MAX, "%s", value) : snprintf(out, LSP_PATH_MAX, "%s/%s", srv->root, value);
    // A cut path could name some other directory, so one that is too long becomes empty instead.
    if (n < 0 || n >= (int)LSP_PATH_MAX) out[0] = 0;
    lsp_normalize_dir(out);
}

// out (LSP_PATH_MAX bytes) = dir + suffix; empty when that does not fit.
static void dir_below(char *out, const char *dir, const char *suffix) {
    size_t a = strlen(dir), b = strlen(suffix);
    if (a + b >= LSP_PATH_MAX) {
        out[0] = 0;
        return;
    }
    memcpy(out, dir, a);
    memcpy(out + a, suffix, b + 1);
}

// Settles the home, then the root, then the library directories, and finally what the client can
// do. The order matters: config_path resolves relative settings against the root, and the reply
// names the position encoding chosen just before it.
static void handle_initialize(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    const JsonValue *opts = json_get(params, "initializationOptions");
    if (opts && opts->kind != JSON_OBJECT) opts = nullptr;
    // A home from the command line wins over the one in the client's options.
    if (!srv->home[0] && opts) {
        const JsonValue *h = json_get(opts, "home");
        if (h && h->kind == JSON_STRING && h->length >= 1 && h->length <= 1023) {
            memcpy(srv->home, h->string, h->length + 1);
            lsp_normalize_dir(srv->home);
        }
    }
    if (srv->home[0]) lsp_log(srv, "home: %s", srv->home);
    const char *root_uri = json_get_string(params, "rootUri", nullptr, nullptr);
    if (root_uri) uri_to_path(root_uri, srv->root);
    const JsonValue *folders = json_get_array(params, "workspaceFolders");
    // The real capacity is not kept in the server. Taking the list as full is right for an empty
    // one and never overstates the room if initialize comes again; it costs one early realloc.
    u32 folder_cap = srv->folder_count;
    for (u64 i = 0; folders && i < folders->length; i++) {
        const char *u = json_get_string(&folders->elements[i], "uri", nullptr, nullptr);
        if (!u) continue;
        char path[LSP_PATH_MAX];
        uri_to_path(u, path);
        if (!free_list_add(&srv->folders, &srv->folder_count, &folder_cap, path)) break;
        // The first workspace folder serves as root when the client sent no usable rootUri.
        if (!srv->root[0]) snprintf(srv->root, sizeof srv->root, "%s", path);
    }
    // The program's directory: where the standard library and the machine's
    // libraries are looked for.
    char exe[LSP_PATH_MAX];
    exe[0] = 0;
    if (srv->home[0]) {
        // Adds a file name to home so that the code below can treat both cases alike: "/opt/zirk"
        // becomes "/opt/zirk/zirk-lsp", and cutting at the last slash gives "/opt/zirk" back.
        int n = snprintf(exe, sizeof exe, "%s/zirk-lsp", srv->home);
        if (n < 0 || n >= (int)sizeof exe) exe[0] = 0;
    }
    else if (!zirk_exe_path(exe, sizeof exe)) exe[0] = 0;
    if (exe[0]) {
        // The search for "/compiler/lsp/" and the cut at the last slash both need forward slashes.
        for (char *p = exe; *p; p++)
            if (*p == '\\') *p = '/';
        // Tells a source tree from an installed copy. "/w/zirk/compiler/lsp/out/zirk-lsp" is cut
        // to "/w/zirk", giving "/w/zirk/stdlib" and "/w/zirk/compiler/cli/out"; otherwise both
        // directories derive from the program's own folder.
        char *tree = strstr(exe, "/compiler/lsp/");
        char vm_home[LSP_PATH_MAX + 32];
        if (tree) {
            *tree = 0;
            // Last resort for the root: neither rootUri nor a workspace folder gave one.
            if (!srv->root[0]) snprintf(srv->root, sizeof srv->root, "%s", exe);
            dir_below(srv->stdlib_dir, exe, "/stdlib");
            snprintf(vm_home, sizeof vm_home, "%s/compiler/cli/out", exe);
        } else {
            char *slash = strrchr(exe, '/');
            if (slash) *slash = 0;
            dir_below(srv->stdlib_dir, exe, "/stdlib");
            snprintf(vm_home, sizeof vm_home, "%s", exe);
        }
        zirk_vm_set_home_dir(vm_home);
    }
    const char *stdlib = opts ? json_get_string(opts, "stdlibPath", nullptr, nullptr) : nullptr;
    if (stdlib && stdlib[0]) {
        char dir[LSP_PATH_MAX], probe[LSP_PATH_MAX + 16];
        config_path(srv, stdlib, dir);
        snprintf(probe, sizeof probe, "%s/math.zirk", dir);
        // The setting replaces the directory found above only when math.zirk is there, so a
        // mistyped path does not take the standard library away.
        if (zirk_is_file(probe)) snprintf(srv->stdlib_dir, sizeof srv->stdlib_dir, "%s", dir);
        else lsp_log(srv, "stdlibPath %s has no math.zirk: the installed stdlib is used", dir);
    }
    const JsonValue *inc = opts ? json_get_array(opts, "includePaths") : nullptr;
    for (u64 i = 0; inc && i < inc->length; i++) {
        const JsonValue *e = &inc->elements[i];
        if (e->kind != JSON_STRING || e->length == 0) continue;
        char dir[LSP_PATH_MAX];
        config_path(srv, e->string, dir);
        // config_path leaves an empty string for a path that is too long.
        if (!dir[0]) continue;
        bool known = false;
        // A directory listed twice, or sent again by a repeated initialize, is kept once, at its
        // first position.
        for (u32 k = 0; k < srv->include_count && !known; k++) known = zirk_path_same(srv->include_paths[k], dir);
        if (known) continue;
        lsp_log(srv, "include path: %s", dir);
        if (!free_list_add(&srv->include_paths, &srv->include_count, &srv->include_cap, dir)) break;
    }
    lsp_log(srv, "root: %s", srv->root);
    lsp_log(srv, "stdlib: %s", srv->stdlib_dir[0] ? srv->stdlib_dir : "(not found)");
    const JsonValue *caps = json_get(params, "capabilities");
    const JsonValue *td = json_get(caps, "textDocument");
    const JsonValue *fmt = json_get_array(json_get(json_get(td, "completion"), "completionItem"), "documentationFormat");
    for (u64 i = 0; fmt && i < fmt->length; i++)
        if (fmt->elements[i].kind == JSON_STRING && strcmp(fmt->elements[i].string, "markdown") == 0) srv->markdown = 1;
    const JsonValue *rel = json_get(json_get(td, "publishDiagnostics"), "relatedInformation");
    srv->related_info = rel && rel->kind == JSON_BOOL ? rel->boolean : 0;
    const JsonValue *dyn = json_get(json_get(json_get(caps, "workspace"), "didChangeWatchedFiles"), "dynamicRegistration");
    srv->watch_registration = dyn && dyn->kind == JSON_BOOL ? dyn->boolean : 0;
    // UTF-16 is the protocol's default and stands when the client lists nothing known. Otherwise
    // the client's first known entry wins: ["x", "utf-8", "utf-16"] selects UTF-8.
    u32 enc = POS_UTF16;
    const JsonValue *encs = json_get_array(json_get(caps, "general"), "positionEncodings");
    for (u64 i = 0; encs && i < encs->length; i++) {
        const JsonValue *e = &encs->elements[i];
        if (e->kind != JSON_STRING) continue;
        if (strcmp(e->string, "utf-8") == 0) enc = POS_UTF8;
        else if (strcmp(e->string, "utf-16") == 0) enc = POS_UTF16;
        else if (strcmp(e->string, "utf-32") == 0) enc = POS_UTF32;
        else continue;
        break;
    }
    lsp_set_position_encoding(enc);
    lsp_log(srv, "positionEncoding: %s", lsp_position_encoding_name());
    StrBuf b;
    strbuf_init(&b, 640);
    strbuf_appendf(&b, "{\"capabilities\":{\"positionEncoding\":\"%s\",", lsp_position_encoding_name());
    // What is announced here has to match the branches of lsp_dispatch: a request announced
    // without a branch would be answered with "Method not found".
    strbuf_append(&b,
                  "\"textDocumentSync\":{\"openClose\":true,\"change\":1,\"save\":{\"includeText\":false}},"
                  "\"completionProvider\":{\"triggerCharacters\":[\".\",\"@\",\"{\",\"\\\"\",\"/\"]},"
                  "\"hoverProvider\":true,\"documentSymbolProvider\":true,\"definitionProvider\":true,"
                  "\"typeDefinitionProvider\":true,\"referencesProvider\":true,\"renameProvider\":{\"prepareProvider\":"
                  "true}},\"serverInfo\":{\"name\":\"zirk-lsp\",\"version\":\"2.0.23\"}}");
    lsp_send_response(srv, id, b.data);
    strbuf_free(&b);
    // Opens the gate in lsp_dispatch; until then requests other than initialize are refused.
    srv->initialized = 1;
}

// Sent once the client reports initialized, if it supports dynamic registration. The client's
// reply has an id but no method, and lsp_dispatch drops it without an answer.
static const char watch_request[] =
    "{\"jsonrpc\":\"2.0\",\"id\":\"zirk-lsp-watch\",\"method\":\"client/registerCapability\",\"params\":{"
    "\"registrations\":[{\"id\":\"zirk-lsp-watch-zirk\",\"method\":\"workspace/didChangeWatchedFiles\","
    "\"registerOptions\":{\"watchers\":[{\"globPattern\":\"**/*.zirk\"}]}}]}}";

// References and rename can reach into any file, so the whole queue is worked off before they are
// answered, not just the document asked about.
static void drain_queue(LspServer *srv) {
    while (run_oldest_check(srv)) {
    }
}

// Checks run in a fixed order: first messages without a method, then the state gates, then the
// method itself. A request, which has an id, gets an error when refused; a notification is dropped
// silently, as JSON-RPC allows no reply to it.
void lsp_dispatch(LspServer *srv, const JsonValue *msg) {
    const JsonValue *mv = json_get(msg, "method");
    const char *method = mv && mv->kind == JSON_STRING ? mv->string : nullptr;
    const JsonValue *id = json_get(msg, "id");
    // An id of another type, null included, counts as absent, so such a message is treated as a
    // notification.
    if (id && id->kind != JSON_NUMBER && id->kind != JSON_STRING) id = nullptr;
    const JsonValue *params = json_get(msg, "params");
    if (!method) {
        // A message with result or error is a reply to the server's own request; answering it with
        // an error would be wrong.
        if (id && !json_get(msg, "result") && !json_get(msg, "error"))
            lsp_send_error(srv, id, -32600, "Invalid Request: no method");
        return;
    }
    // Exit passes both gates, so a client can end the server in any state.
    if (!srv->initialized && strcmp(method, "initialize") != 0 && strcmp(method, "exit") != 0) {
        if (id) lsp_send_error(srv, id, -32002, "Server not initialized");
        return;
    }
    if (srv->shutdown && strcmp(method, "exit") != 0) {
        if (id) lsp_send_error(srv, id, -32600, "Server is shut down");
        return;
    }
    if (strcmp(method, "initialize") == 0) handle_initialize(srv, id, params);
    else if (strcmp(method, "initialized") == 0) {
        if (srv->watch_registration) lsp_send_message(srv, watch_request);
    } else if (strcmp(method, "shutdown") == 0) {
        lsp_send_response(srv, id, "null");
        // Only a flag: the loop goes on reading until exit arrives, and lsp_serve turns the flag
        // into its return value.
        srv->shutdown = 1;
    } else if (strcmp(method, "exit") == 0) srv->exit_requested = 1;
    else if (strcmp(method, "textDocument/didOpen") == 0) handle_did_open(srv, params);
    else if (strcmp(method, "textDocument/didChange") == 0) handle_did_change(srv, params);
    else if (strcmp(method, "textDocument/didClose") == 0) handle_did_close(srv, params);
    else if (strcmp(method, "textDocument/didSave") == 0) handle_did_save(srv, params);
    else if (strcmp(method, "workspace/didChangeWatchedFiles") == 0) handle_did_change_watched_files(srv, params);
    else if (strcmp(method, "textDocument/completion") == 0) {
        // Completion and document symbols are answered without first running queued checks, unlike
        // the requests below.
        if (id) handle_completion(srv, id, params);
    } else if (strcmp(method, "textDocument/documentSymbol") == 0) {
        if (id) handle_document_symbols(srv, id, params);
    } else if (strcmp(method, "textDocument/definition") == 0) {
        // Brings the results for this document up to date first, so the position in the request is
        // looked up in the text the client now shows. Other queued documents keep waiting.
        run_pending_check(srv, params);
        if (id) handle_definition(srv, id, params);
    } else if (strcmp(method, "textDocument/typeDefinition") == 0) {
        run_pending_check(srv, params);
        if (id) handle_type_definition(srv, id, params);
    } else if (strcmp(method, "textDocument/hover") == 0) {
        run_pending_check(srv, params);
        if (id) handle_hover(srv, id, params);
    } else if (strcmp(method, "textDocument/references") == 0) {
        drain_queue(srv);
        if (id) handle_references(srv, id, params);
    } else if (strcmp(method, "textDocument/prepareRename") == 0) {
        drain_queue(srv);
        if (id) handle_prepare_rename(srv, id, params);
    } else if (strcmp(method, "textDocument/rename") == 0) {
        drain_queue(srv);
        if (id) handle_rename(srv, id, params);
    } else if (id) lsp_send_error(srv, id, -32601, "Method not found");
}

// True when input is waiting: bytes read ahead, or bytes on the pipe
// within the quiet time, which edits typed or sent in a burst do not
// outlast: edits 10 ms apart or closer make one check, also when the
// client is slowed down between them. False at once when standard input is
// no pipe (a file): queued checks then run before every read, read-ahead
// or not.
enum : u32 { QUIET_MS = 10 };

static bool input_waiting(LspServer *srv) {
    i64 n = lsp_sys_peek(srv->in_fd);
    if (n < 0) return false;
    // Bytes already read ahead have left the pipe, so the peek alone could report 0 while a
    // message is still waiting.
    if (n > 0 || lsp_input_pending()) return true;
    return lsp_sys_wait_input(srv->in_fd, QUIET_MS) > 0;
}

int lsp_serve(LspServer *srv) {
    lsp_log(srv, "zirk-lsp started");
    // Each round runs queued checks one at a time and looks for input between them, so a new
    // message waits for one check at most. With an empty queue the loop goes straight to the
    // blocking read.
    while (!srv->exit_requested) {
        while (srv->pending_count > 0 && !input_waiting(srv)) run_oldest_check(srv);
        JsonValue *msg = lsp_read_message(srv);
        // No message means that reading has ended, so the loop stops even without an exit.
        if (!msg) break;
        lsp_dispatch(srv, msg);
        // The message is freed here, so a handler must copy whatever it wants to keep from params.
        json_delete(msg);
    }
    // The protocol's exit rule: 0 if shutdown came before the end, else 1.
    return srv->shutdown ? 0 : 1;
}

// Releases what the server owns, but not srv itself, which stays with the caller.
void lsp_server_free(LspServer *srv) {
    // Unhooked first, so that no compile-time output can reach a server being taken apart.
    zirk_comptime_set_output(nullptr, nullptr);
    lsp_doc_store_free(&srv->docs);
    for (u32 i = 0; i < srv->folder_count; i++) free(srv->folders[i]);
    free(srv->folders);
    for (u32 i = 0; i < srv->include_count; i++) free(srv->include_paths[i]);
    free(srv->include_paths);
    for (u32 i = 0; i < srv->pending_count; i++) free(srv->pending[i]);
    free(srv->pending);
    free(srv->pending_warm);
    srv->folders = srv->include_paths = srv->pending = nullptr;
    srv->pending_warm = nullptr;
    srv->folder_count = srv->include_count = srv->pending_count = srv->pending_cap = 0;
    // These calls clear state kept outside srv's own fields. They run while g_srv is still set and
    // the log is still open.
    lsp_workspace_free();
    lsp_scratch_free();
    lsp_file_facts_clear();
    lsp_check_list_free();
    lsp_regions_memo_free();
    lsp_kept_tokens_free();
    lsp_repair_memo_free();
    lsp_search_memo_free();
    lsp_line_memo_free();
    lsp_session_forget(nullptr);
    lsp_warm_forget(nullptr);
    if (srv->log_file) fclose(srv->log_file);
    srv->log_file = nullptr;
    // Another server may have been initialized since; its pointer must not be cleared.
    if (g_srv == srv) g_srv = nullptr;
}
