// textDocument/prepareRename and textDocument/rename. A rename renames one
// declaration of the project and every occurrence the facts resolve to it,
// and proves the result before answering: every edited file, and every
// file that imports the declaration's module, is checked again with the
// renamed texts in place (the trial overlay, which the module loader and
// the file reader consult first). It refuses when the new name is no
// usable name, when the declaration may not be renamed, when the renamed
// files would have errors the old ones did not, and when the new name
// would capture or be captured by another declaration.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "front/sys.h"
#include "lsp.h"

// These four arrays run in parallel and are valid for indexes below trial_count. handle_rename
// fills them before it raises the count, and zeroes the count before it frees them. Paths and
// texts are borrowed from its own tables, so just the arrays are freed.
static const char **trial_paths;
static u64 *trial_hashes;  // lsp_path_hash of each path, compared first
static char **trial_texts;
static u64 *trial_lens;
static u32 trial_count;
// Goes up once when trials are installed and once when they are removed, so the texts of two
// renames are never handed out under the same stamp.
static u64 trial_stamp = 1099511627776ull;

// The returned text is borrowed and lives until handle_rename removes the trials. A null result
// means the path has no trial text, and then the out values are left untouched.
const char *lsp_trial_text(const char *path, u64 *out_length, u64 *out_stamp) {
    if (!path || trial_count == 0) return nullptr;
    u64 h = lsp_path_hash(path);
    for (u32 i = 0; i < trial_count; i++)
        if (trial_hashes[i] == h && lsp_same_path(trial_paths[i], path)) {
            if (out_length) *out_length = trial_lens[i];
            if (out_stamp) *out_stamp = trial_stamp;
            return trial_texts[i];
        }
    return nullptr;
}

bool lsp_trial_active(void) { return trial_count > 0; }

namespace {

bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A path without a '/' comes back whole. The result points into path, so it lives as long as path
// does.
const char *base_name(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '/') b = p + 1;
    return b;
}

// Byte offsets gathered by off_add. Once oom is set the list may lack entries, so a caller must
// check it before it draws conclusions from what is missing.
struct OffsetList {
    u64 *items;
    u32 count, cap;
    u8 oom;
};

// Callback for lsp_facts_references. An offset reported twice is stored once. A failed realloc
// leaves the old items in place, so the caller still frees them.
void off_add(void *user, u64 offset, u32, u32) {
    OffsetList *l = (OffsetList *)user;
    for (u32 i = 0; i < l->count; i++)
        if (l->items[i] == offset) return;
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 64;
        u64 *g = (u64 *)realloc(l->items, (u64)cap * sizeof(u64));
        if (!g) {
            l->oom = 1;
            return;
        }
        l->items = g;
        l->cap = cap;
    }
    l->items[l->count++] = offset;
}

// Line (0-based, breaks as refs_add counts them) and units of an offset.
void position_of(const char *t, u64 n, u64 offset, u32 *line, u32 *ch) {
    u32 l = 0;
    // The first line starts after a byte order mark, so the mark adds nothing to the character
    // count. An offset inside the mark gives character 0.
    u64 ls = zirk_bom_len(t, n);
    for (u64 i = 0; i < offset && i < n; i++)
        if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= n || t[i + 1] != '\n'))) l++, ls = i + 1;
    *line = l;
    *ch = offset > ls ? (u32)lsp_units(t + ls, offset - ls) : 0;
}

// Gives a 1-based line for messages. There is no length check, so offset must lie within the text.
u32 line_1(const char *t, u64 offset) {
    u32 l = 1;
    for (u64 i = 0; i < offset; i++) l += t[i] == '\n';
    return l;
}

// Text with every whole-word old replaced by new, cut at 255 bytes.
void replace_words(const char *text, const char *old_name, u32 old_len, const char *new_name, char *out) {
    // The caller's buffer must hold 256 bytes: both loops stop at 255 and the terminator follows.
    u64 n = strlen(text), o = 0;
    size_t nl = strlen(new_name);
    for (u64 i = 0; i < n && o < 255;) {
        // The byte on either side must not be an identifier character. Replacing a by b turns "a:
        // bar a" into "b: bar b", while the a inside bar stays.
        if (i + old_len <= n && memcmp(text + i, old_name, old_len) == 0 && (i == 0 || !ident_char(text[i - 1])) &&
            (i + old_len == n || !ident_char(text[i + old_len]))) {
            for (size_t k = 0; k < nl && o < 255; k++) out[o++] = new_name[k];
            i += old_len;
        } else out[o++] = text[i++];
    }
    out[o] = 0;
}

void refuse(LspServer *srv, const JsonValue *id, int code, const char *msg) { lsp_send_error(srv, id, code, msg); }

// The refusals shared by prepare rename and rename; true when one was sent.
bool refused(LspServer *srv, const JsonValue *id, const ReferenceTarget *t) {
    // The tests go from the name to where it is declared, and the first that applies sends the one
    // error this request gets. After true the caller must not answer again.
    char msg[1536];
    if (t->name_len == 4 && memcmp(t->name, "self", 4) == 0) {
        refuse(srv, id, -32803, "'self' is a method's receiver: it keeps its name");
        return true;
    }
    if (!t->in_project) {
        snprintf(msg, sizeof msg,
                 "'%s' is declared outside this project (%s): only the project's own declarations can be renamed", t->name,
                 t->decl.path);
        refuse(srv, id, -32803, msg);
        return true;
    }
    if (!t->verified) {
        snprintf(msg, sizeof msg, "'%s' is generated (an @emit template, a setter): rename what generates it", t->name);
        refuse(srv, id, -32803, msg);
        return true;
    }
    return false;
}

}  // namespace

// Answers with the range of the name under the cursor and its present spelling, or refuses for the
// same reasons handle_rename would. It does not test any new name, so a later rename can still
// fail.
void handle_prepare_rename(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    ReferenceTarget t;
    LspDocument *doc = nullptr;
    PathList project = {};
    if (!ref_resolve(srv, params, &t, &doc, &project)) {
        // An empty message means there is nothing to explain, so the client gets a null result
        // rather than an error.
        if (t.message[0]) refuse(srv, id, -32803, t.message);
        else lsp_send_response(srv, id, "null");
        pl_free(&project);
        return;
    }
    pl_free(&project);
    if (refused(srv, id, &t)) return;
    u32 line, start, end_line, end;
    // t.start and t.end are byte offsets into the open document's text, while the reply needs a
    // line and a character in the protocol's units.
    position_of(doc->text, doc->length, t.start, &line, &start);
    position_of(doc->text, doc->length, t.end, &end_line, &end);
    StrBuf b;
    strbuf_init(&b, 256);
    strbuf_appendf(&b, "{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},\"placeholder\":",
                   line, start, end_line, end);
    lsp_json_quoted(&b, t.name);
    strbuf_append(&b, "}");
    lsp_send_response(srv, id, b.data);
    strbuf_free(&b);
}

namespace {

// One file the rename checks: an edited one, or an importer of the
// declaration's module that names nothing renamed.
struct TrialFile {
    // The path and both texts are borrowed: an edited file takes them from the reference set and
    // the renamed table, an importer from the project list and importer_texts. Of this struct's
    // pointers, handle_rename frees just baseline through it.
    const char *path;
    const char *text;  // the renamed text (the unedited one for an importer)
    u64 len;
    const char *old_text;
    u64 old_len;
    u32 set_file;      // index in the reference set, or ~0 for an importer
    CheckErrors *baseline;
};

}  // namespace

// The order matters: cheap tests of the name, then the reference set, the renamed texts, the
// baseline checks, and last the checks under the trial overlay. From the point where tables are
// allocated there are no early returns; oom and msg carry a failure to the shared cleanup at the
// end.
void handle_rename(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    char msg[1536];
    const JsonValue *nn = json_get(params, "newName");
    if (!nn || nn->kind != JSON_STRING) {
        refuse(srv, id, -32602, "rename: no newName");
        return;
    }
    const char *new_name = nn->string;
    u64 new_len = nn->length;
    // "x2" passes and "2x" fails on its first character. The length test comes first, so
    // new_name[0] is not read for an empty name, and the limit of 255 also bounds the later copy
    // into rt.name.
    bool ok = new_len >= 1 && new_len <= 255 && (ident_char(new_name[0]) && !(new_name[0] >= '0' && new_name[0] <= '9'));
    for (u64 i = 1; ok && i < new_len; i++) ok = ident_char(new_name[i]);
    // Messages quote at most 200 bytes of the proposed name, so a very long one can't push the
    // explanation out of msg.
    int cut = (int)(new_len > 200 ? 200 : new_len);
    if (!ok) {
        snprintf(msg, sizeof msg, "'%.*s' is not an identifier: a letter or '_', then letters, digits and '_'", cut, new_name);
        refuse(srv, id, -32602, msg);
        return;
    }
    if ((new_len == 4 && memcmp(new_name, "self", 4) == 0) || (new_len == 1 && new_name[0] == '_')) {
        snprintf(msg, sizeof msg, "'%.*s' is reserved: a name can't be it", cut, new_name);
        refuse(srv, id, -32602, msg);
        return;
    }
    {
        // The scanner decides what a keyword is: "while" passes the character test above but comes
        // back as TOK_WHILE, not TOK_IDENT. Just the token's kind and length are read after the
        // arena is gone.
        ZirkArena *arena = zirk_arena_create(65536);
        ZirkScanner *sc = arena ? zirk_scanner_create(arena, new_name, new_len, "rename") : nullptr;
        Token tok = {};
        if (sc) zirk_scanner_next(&tok, sc);
        zirk_arena_destroy(arena);
        if (!sc || tok.kind != TOK_IDENT || tok.len != new_len) {
            snprintf(msg, sizeof msg, "'%.*s' is a keyword or built-in type: a name can't be it", cut, new_name);
            refuse(srv, id, -32602, msg);
            return;
        }
    }
    ReferenceTarget t;
    LspDocument *doc = nullptr;
    PathList project = {};
    if (!ref_resolve(srv, params, &t, &doc, &project)) {
        refuse(srv, id, -32803, t.message[0] ? t.message : "no name at the cursor to rename");
        pl_free(&project);
        return;
    }
    if (refused(srv, id, &t)) {
        pl_free(&project);
        return;
    }
    ReferenceSet set = {};
    ref_collect(srv, &t, &project, &set);
    // The declaration has to be among the hits: it must be edited too, and its hit later tells
    // where the renamed declaration stands.
    refs_add_decl(srv, &set, &t);
    // An unchanged name gets an empty edit. The test stands after refused(), so a name that may
    // not be renamed is still refused when the new spelling equals the old.
    if (new_len == t.name_len && memcmp(new_name, t.name, new_len) == 0) {
        lsp_send_response(srv, id, "{\"changes\":{}}");
        refs_free(&set);
        pl_free(&project);
        return;
    }
    const char *old_name = t.name;
    u32 old_len = t.name_len;
    // From here on this flag is sticky: each later stage tests it and does nothing once it is set,
    // and the cleanup still runs.
    bool oom = set.oom || project.oom;
    // The renamed texts, and where the new name stands in them.
    char **renamed = (char **)calloc(set.file_count ? set.file_count : 1, sizeof(char *));
    // At least one element is requested, so a null pointer means a failed allocation and never an
    // empty set.
    u64 *renamed_len = (u64 *)calloc(set.file_count ? set.file_count : 1, sizeof(u64));
    // Indexed like set.hits: the byte offset of the new name in its file's renamed text, which the
    // capture checks compare against.
    u64 *new_off = (u64 *)calloc(set.hit_count ? set.hit_count : 1, sizeof(u64));
    if (!renamed || !renamed_len || !new_off) oom = true;
    for (u32 f = 0; !oom && f < set.file_count; f++) {
        const ReferenceFile *rf = &set.files[f];
        StrBuf b;
        strbuf_init(&b, rf->length + 64);
        u64 pos = 0;
        for (;;) {
            // Hits need not be sorted: each round picks the lowest one at or after pos in this
            // file. Since pos moves past the replaced text, a hit that starts inside it is passed
            // over.
            i32 best = -1;
            for (u32 h = 0; h < set.hit_count; h++)
                if (set.hits[h].file == f && set.hits[h].offset >= pos &&
                    (best < 0 || set.hits[h].offset < set.hits[(u32)best].offset))
                    best = (i32)h;
            if (best < 0) break;
            const ReferenceHit *h = &set.hits[(u32)best];
            strbuf_append_n(&b, rf->text + pos, h->offset - pos);
            new_off[(u32)best] = b.length;
            if (h->kind == 1) strbuf_appendf(&b, "%s: %.*s", new_name, (int)old_len, old_name);
            else if (h->kind == 2) {
                // Kind 2 keeps the old name in front, so the new one stands old_len + 2 bytes
                // further on. With x renamed to count, kind 1 writes "count: x" and kind 2 writes
                // "x: count", where the offset moves by 3.
                new_off[(u32)best] = b.length + old_len + 2;
                strbuf_appendf(&b, "%.*s: %s", (int)old_len, old_name, new_name);
            } else strbuf_append(&b, new_name);
            pos = h->offset + h->length;
        }
        strbuf_append_n(&b, rf->text + pos, rf->length - pos);
        if (!b.data) oom = true;
        renamed[f] = b.data;
        renamed_len[f] = b.length;
    }
    // The files to check: those with hits, then every other project file
    // that imports the declaration's module (a clash there would otherwise
    // go unseen: it need not name the old name at all).
    TrialFile *files = (TrialFile *)calloc((u64)set.file_count + project.count + 1, sizeof(TrialFile));
    u32 file_count = 0;
    // Indexed by position in the project list, not in files, and most slots may stay null. The
    // cleanup walks it by the same index.
    char **importer_texts = (char **)calloc((u64)project.count + 1, sizeof(char *));
    if (!files || !importer_texts) oom = true;
    for (u32 f = 0; !oom && f < set.file_count; f++) {
        bool hits = false;
        for (u32 h = 0; h < set.hit_count && !hits; h++) hits = set.hits[h].file == f;
        // A file can be in the set without a hit. It has nothing to edit and is left out here and
        // in the reply.
        if (!hits) continue;
        files[file_count++] = {set.files[f].path, renamed[f], renamed_len[f], set.files[f].text, set.files[f].length, f, nullptr};
    }
    // files[0] up to edited holds the edited files and importers follow. Just the first part goes
    // into the overlay, since importers keep their text.
    u32 edited = file_count;
    PathList edited_paths = {};
    for (u32 k = 0; k < file_count; k++) pl_add(&edited_paths, files[k].path);
    // A local declaration can't be seen from another file, so its rename needs no importer checks.
    for (u32 i = 0; !oom && !t.local && i < project.count; i++) {
        const char *p = project.items[i];
        bool known = !edited_paths.oom && pl_has(&edited_paths, p);
        // Fallback for when the path list ran out of memory: a slower search through files gives
        // the same answer.
        for (u32 k = 0; edited_paths.oom && k < file_count && !known; k++) known = lsp_same_path(files[k].path, p);
        if (known || lsp_same_path(p, t.decl.path)) continue;
        u64 n = 0;
        char *text = read_file_contents(p, &n);
        // A project file that can't be read is passed over and does not stop the rename.
        if (!text) continue;
        ZirkArena *arena = lsp_scratch_take(262144);
        ZirkResolver *r = arena ? document_resolver(srv, p, text, n, arena) : nullptr;
        bool reaches = r && file_reaches_from(r, p, text, n, t.decl.path);
        // reaches is a plain bool by now, so nothing of the resolver is needed once the arena goes
        // back.
        lsp_scratch_give(arena);
        if (!reaches) {
            free(text);
            continue;
        }
        importer_texts[i] = text;
        // Old and new text are the same buffer. The file index ~0 matches no hit, so any name in
        // an importer that resolves to the renamed declaration counts as a capture.
        files[file_count++] = {p, text, n, text, n, 0xFFFFFFFFu, nullptr};
    }
    pl_free(&edited_paths);
    // Baseline: the errors of the unedited texts.
    for (u32 k = 0; !oom && k < file_count; k++) {
        // This pass must finish before trial_count is raised. With the overlay active, imports
        // would load renamed texts and the baseline would no longer describe the old state.
        files[k].baseline = (CheckErrors *)malloc(sizeof(CheckErrors));
        if (!files[k].baseline) {
            oom = true;
            break;
        }
        bool owned = false;
        LspFacts *facts = file_facts(srv, files[k].path, files[k].old_text, files[k].old_len, files[k].baseline, &owned);
        // file_facts tells through owned whether these facts are ours to discard; otherwise they
        // must be left alone.
        if (owned) lsp_facts_discard(facts);
    }
    // Install the trials.
    CheckErrors *after = oom ? nullptr : (CheckErrors *)malloc(sizeof(CheckErrors));
    if (!after) oom = true;
    if (!oom) {
        trial_paths = (const char **)malloc((u64)(edited ? edited : 1) * sizeof(char *));
        trial_texts = (char **)malloc((u64)(edited ? edited : 1) * sizeof(char *));
        trial_lens = (u64 *)malloc((u64)(edited ? edited : 1) * sizeof(u64));
        trial_hashes = (u64 *)malloc((u64)(edited ? edited : 1) * sizeof(u64));
        if (trial_paths && trial_texts && trial_lens && trial_hashes) {
            for (u32 k = 0; k < edited; k++) {
                trial_paths[k] = files[k].path;
                trial_hashes[k] = lsp_path_hash(files[k].path);
                trial_texts[k] = (char *)files[k].text;
                trial_lens[k] = files[k].len;
            }
            // Raising the count switches the overlay on, so it comes after all entries are filled.
            // If one of the four allocations failed it stays 0 and lookups go on finding nothing.
            trial_count = edited;
        } else oom = true;
        trial_stamp++;
    }
    msg[0] = 0;
    // The renamed target: the declaration's hit in its renamed text.
    ReferenceTarget rt = t;
    if (!oom) {
        // Finds the declaration's own hit by line, start and path. Without it there is no position
        // to resolve against in the renamed text, so the rename is refused.
        i32 decl_hit = -1;
        for (u32 h = 0; h < set.hit_count && decl_hit < 0; h++)
            if (set.hits[h].line == (u32)t.decl.line && set.hits[h].start == (u32)t.decl.start &&
                lsp_same_path(set.files[set.hits[h].file].path, t.decl.path))
                decl_hit = (i32)h;
        if (decl_hit < 0) snprintf(msg, sizeof msg, "the declaration of '%s' is not among its references", old_name);
        else {
            const ReferenceHit *h = &set.hits[(u32)decl_hit];
            memcpy(rt.name, new_name, new_len);
            rt.name[new_len] = 0;
            rt.name_len = (u32)new_len;
            u32 line, ch;
            // The declaration may have moved because of edits before it on its line. With a
            // renamed to abc, one earlier use on the same line shifts a declaration from character
            // 10 to 12.
            position_of(renamed[h->file], renamed_len[h->file], new_off[(u32)decl_hit], &line, &ch);
            rt.decl.line = (i32)line;
            rt.decl.start = (i32)ch;
            rt.decl.end = (i32)(ch + lsp_units(new_name, new_len));
        }
    }
    // The trial checks.
    for (u32 k = 0; !oom && !msg[0] && k < file_count; k++) {
        TrialFile *tf = &files[k];
        // after is one buffer used for every file in turn, so its texts have to be compared before
        // the next round overwrites them.
        LspFacts *facts = check_facts(srv, tf->path, tf->text, tf->len, after);
        const CheckErrors *base = tf->baseline;
        for (u32 e = 0; e < after->kept && !msg[0]; e++) {
            bool matched = false;
            for (u32 b = 0; b < base->kept && !matched; b++) {
                if (strcmp(after->texts[e], base->texts[b]) == 0) matched = true;
                else {
                    char replaced[256];
                    // An old error may quote the old name. When a becomes b, the baseline text
                    // "'a' is unknown" has to match the new "'b' is unknown", or an error that was
                    // there before would block the rename.
                    replace_words(base->texts[b], old_name, old_len, new_name, replaced);
                    matched = strcmp(after->texts[e], replaced) == 0;
                }
            }
            if (!matched)
                snprintf(msg, sizeof msg, "renaming '%s' to '%s' would not compile: %s", old_name, new_name, after->texts[e]);
        }
        // With 64 texts kept there may be further errors without a text to compare, so the totals
        // decide.
        if (!msg[0] && after->kept == 64 && after->total > base->total)
            snprintf(msg, sizeof msg, "renaming '%s' to '%s' would add errors", old_name, new_name);
        if (!msg[0] && facts) {
            OffsetList offs = {};
            // Collects the offsets in the checked text that resolve to the renamed declaration.
            // The two loops below then compare this set with the expected offsets in both
            // directions.
            lsp_facts_references(facts, tf->path, tf->text, tf->len, &rt, off_add, &offs);
            if (offs.oom) oom = true;
            for (u32 h = 0; !oom && h < set.hit_count && !msg[0]; h++) {
                // First direction: each edited place must still mean the renamed declaration. One
                // that is missing here has been captured by another declaration of the new name.
                if (set.hits[h].file != tf->set_file) continue;
                bool found = false;
                for (u32 o = 0; o < offs.count && !found; o++) found = offs.items[o] == new_off[h];
                if (!found)
                    snprintf(msg, sizeof msg,
                             "renaming '%s' to '%s' would make its use at %s:%u mean another '%s' (one in scope there)",
                             old_name, new_name, base_name(tf->path), set.hits[h].line + 1, new_name);
            }
            for (u32 o = 0; !oom && o < offs.count && !msg[0]; o++) {
                bool hit = false;
                // Second direction: a resolved offset that is no edited place is a name that
                // already had the new spelling and meant something else before.
                for (u32 h = 0; h < set.hit_count && !hit; h++) hit = set.hits[h].file == tf->set_file && new_off[h] == offs.items[o];
                if (!hit)
                    snprintf(msg, sizeof msg, "renaming '%s' to '%s' would make the '%s' at %s:%u mean the renamed declaration",
                             old_name, new_name, new_name, base_name(tf->path), line_1(tf->text, offs.items[o]));
            }
            free(offs.items);
        }
        lsp_facts_discard(facts);
    }
    // Remove the trials.
    trial_count = 0;
    free(trial_paths);
    free(trial_texts);
    free(trial_lens);
    free(trial_hashes);
    trial_hashes = nullptr;
    trial_paths = nullptr;
    trial_texts = nullptr;
    trial_lens = nullptr;
    trial_stamp++;
    // A refusal already found is more useful than the memory message, so it is kept.
    if (oom && !msg[0])
        snprintf(msg, sizeof msg, "renaming '%s' to '%s' could not be checked: the server ran out of memory", old_name, new_name);
    if (msg[0]) refuse(srv, id, -32803, msg);
    else {
        StrBuf b;
        strbuf_init(&b, 1024);
        strbuf_append(&b, "{\"changes\":{");
        bool first_file = true;
        for (u32 f = 0; f < set.file_count; f++) {
            bool any = false;
            for (u32 h = 0; h < set.hit_count && !any; h++) any = set.hits[h].file == f;
            if (!any) continue;
            if (!first_file) strbuf_append(&b, ",");
            first_file = false;
            lsp_json_quoted(&b, set.files[f].uri);
            strbuf_append(&b, ":[");
            bool first = true;
            for (u32 h = 0; h < set.hit_count; h++) {
                const ReferenceHit *hh = &set.hits[h];
                if (hh->file != f) continue;
                if (!first) strbuf_append(&b, ",");
                first = false;
                // The ranges are those of the original text, since the client applies all edits to
                // the unedited file. A hit stays on one line, so both ends share hh->line.
                strbuf_appendf(&b, "{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},\"newText\":",
                               hh->line, hh->start, hh->line, hh->end);
                char text[600];
                // These forms must stay the same as those written into the renamed texts above, or
                // the client would end up with a text that was not the one checked.
                if (hh->kind == 1) snprintf(text, sizeof text, "%s: %.*s", new_name, (int)old_len, old_name);
                else if (hh->kind == 2) snprintf(text, sizeof text, "%.*s: %s", (int)old_len, old_name, new_name);
                else snprintf(text, sizeof text, "%s", new_name);
                lsp_json_quoted(&b, text);
                strbuf_append(&b, "}");
            }
            strbuf_append(&b, "]");
        }
        strbuf_append(&b, "}}");
        lsp_send_response(srv, id, b.data);
        strbuf_free(&b);
    }
    // Tables were zeroed when allocated, so entries that were never reached are null and free
    // ignores them. The guards cover a table that could not be allocated itself.
    for (u32 k = 0; files && k < file_count; k++) free(files[k].baseline);
    free(files);
    for (u32 i = 0; importer_texts && i < project.count; i++) free(importer_texts[i]);
    free(importer_texts);
    for (u32 f = 0; renamed && f < set.file_count; f++) free(renamed[f]);
    free(renamed);
    free(renamed_len);
    free(new_off);
    free(after);
    refs_free(&set);
    pl_free(&project);
}
