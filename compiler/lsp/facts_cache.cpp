// The kept results of the checks references and rename make of files that
// are not open: a file's facts and errors stay valid while its text, the
// server's search settings and every file its check read (its imports, the
// files the search for its directories scanned) are unchanged, so a second
// request over a project checks only what changed since the first. A check
// reads nothing else, so a result taken from here is the one a new check
// would give. Files appearing or going away empty the cache (they may change
// what an import resolves to).
#include <cstdlib>
#include <cstring>

#include "lsp.h"
#include "module/session.h"

namespace {

struct DepStamp {
    char *path;
    i64 stamp;
};

struct KeptFacts {
    char *path;
    u64 path_hash;  // lsp_path_hash: compared before the path
    char *text;  // the text that was checked
    u64 length;
    u64 settings;  // hash of the search settings it was checked under
    DepStamp *deps;
    u32 dep_count;
    LspFacts *facts;  // may be null: the check gave none
    u32 error_total, error_kept;
    char *errors;  // error_kept texts of 256 bytes
    u64 used;      // request clock of the last use
};

// Bounds: entries, and the texts and fact entries they hold together.
enum : u64 { KEPT_MAX = 8192, KEPT_TEXT_BYTES = 67108864, KEPT_FACT_ENTRIES = 2000000 };

KeptFacts *kept;
u32 kept_count, kept_cap;
u64 kept_text_bytes, kept_entries, clock_now;

u64 hash_str(u64 h, const char *s) {
    for (; s && *s; s++) h = (h ^ (u8)*s) * 0x100000001B3ull;
    return (h ^ 0xFF) * 0x100000001B3ull;
}

}  // namespace

// What besides the files decides a check: the workspace root and folders,
// the include directories and the standard library.
u64 lsp_settings_hash(const LspServer *srv) {
    u64 h = 0xCBF29CE484222325ull;
    h = hash_str(h, srv->root);
    for (u32 i = 0; i < srv->folder_count; i++) h = hash_str(h, srv->folders[i]);
    h = hash_str(h, "\n");
    for (u32 i = 0; i < srv->include_count; i++) h = hash_str(h, srv->include_paths[i]);
    h = hash_str(h, srv->stdlib_dir);
    return hash_str(h, srv->home);
}

namespace {

void entry_free(KeptFacts *k) {
    free(k->path);
    free(k->text);
    for (u32 i = 0; i < k->dep_count; i++) free(k->deps[i].path);
    free(k->deps);
    lsp_facts_discard(k->facts);
    free(k->errors);
}

void drop(u32 i) {
    kept_text_bytes -= kept[i].length;
    kept_entries -= kept[i].facts ? kept[i].facts->count : 0;
    entry_free(&kept[i]);
    kept[i] = kept[--kept_count];
}

bool still_valid(const KeptFacts *k, const char *text, u64 len, u64 settings) {
    if (k->length != len || k->settings != settings || memcmp(k->text, text, len) != 0) return false;
    for (u32 i = 0; i < k->dep_count; i++)
        if (zirk_file_stamp(k->deps[i].path) != k->deps[i].stamp) return false;
    return true;
}

void give_errors(const KeptFacts *k, CheckErrors *errors) {
    if (!errors) return;
    memset(errors, 0, sizeof *errors);
    errors->total = k->error_total;
    errors->kept = k->error_kept;
    for (u32 i = 0; i < k->error_kept; i++) memcpy(errors->texts[i], k->errors + (u64)i * 256, 256);
}

// Room for one more entry holding len bytes of text and n fact entries:
// the least recently used go first.
void make_room(u64 len, u64 n) {
    while (kept_count > 0 &&
           (kept_count >= KEPT_MAX || kept_text_bytes + len > KEPT_TEXT_BYTES || kept_entries + n > KEPT_FACT_ENTRIES)) {
        u32 old = 0;
        for (u32 i = 1; i < kept_count; i++)
            if (kept[i].used < kept[old].used) old = i;
        drop(old);
    }
}

bool names_embed(const char *t, u64 n) {
    for (u64 i = 0; i + 6 <= n; i++)
        if (t[i] == '@' && memcmp(t + i + 1, "embed", 5) == 0) return true;
    return false;
}

// Whether the files checks read name @embed, kept per path and stamp: the
// files a project's modules import are read by the check of every file.
struct EmbedSeen {
    char *path;
    u64 path_hash;
    i64 stamp;
    u8 names;
};
enum : u32 { EMBED_SEEN_MAX = 1024 };
EmbedSeen embed_seen[EMBED_SEEN_MAX];
u32 embed_seen_count, embed_seen_next;
u64 embed_reads;

bool file_names_embed(const char *path, i64 stamp) {
    u64 h = lsp_path_hash(path);
    for (u32 i = 0; i < embed_seen_count; i++)
        if (embed_seen[i].path_hash == h && embed_seen[i].stamp == stamp && lsp_same_path(embed_seen[i].path, path))
            return embed_seen[i].names;
    embed_reads++;
    u64 n = 0;
    char *t = read_file_contents(path, &n);
    bool names = t && names_embed(t, n);
    free(t);
    // A file that cannot be read now is asked again next time.
    if (!t || stamp == -1) return names;
    char *copy = lsp_dup_s(path);
    if (!copy) return names;
    u32 slot = embed_seen_count < EMBED_SEEN_MAX ? embed_seen_count++ : embed_seen_next++ % EMBED_SEEN_MAX;
    free(embed_seen[slot].path);
    embed_seen[slot] = {copy, h, stamp, (u8)names};
    return names;
}

}  // namespace

u32 lsp_file_facts_kept(void) { return kept_count; }

u64 lsp_embed_reads(void) { return embed_reads; }

void lsp_file_facts_clear(void) {
    for (u32 i = 0; i < embed_seen_count; i++) free(embed_seen[i].path);
    memset(embed_seen, 0, sizeof embed_seen);
    embed_seen_count = embed_seen_next = 0;
    while (kept_count) drop(kept_count - 1);
    free(kept);
    kept = nullptr;
    kept_cap = 0;
    kept_text_bytes = kept_entries = 0;
}

LspFacts *file_facts_kept(LspServer *srv, const char *path, const char *text, u64 len) {
    if (lsp_trial_active()) return nullptr;
    u64 settings = lsp_settings_hash(srv);
    u64 ph = lsp_path_hash(path);
    for (u32 i = 0; i < kept_count; i++) {
        if (kept[i].path_hash != ph || !lsp_same_path(kept[i].path, path)) continue;
        if (!still_valid(&kept[i], text, len, settings)) return nullptr;
        kept[i].used = ++clock_now;
        return kept[i].facts;
    }
    return nullptr;
}

LspFacts *file_facts(LspServer *srv, const char *path, const char *text, u64 len, CheckErrors *errors, bool *owned) {
    *owned = true;
    clock_now++;
    // The renamed texts of a rename are tried once: nothing of theirs is kept.
    if (lsp_trial_active()) {
        return check_facts(srv, path, text, len, errors);
    }
    u64 settings = lsp_settings_hash(srv);
    u64 ph = lsp_path_hash(path);
    for (u32 i = 0; i < kept_count; i++) {
        if (kept[i].path_hash != ph || !lsp_same_path(kept[i].path, path)) continue;
        if (still_valid(&kept[i], text, len, settings)) {
            kept[i].used = clock_now;
            give_errors(&kept[i], errors);
            *owned = false;
            return kept[i].facts;
        }
        drop(i);
        break;
    }
    CheckErrors *errs = errors ? errors : (CheckErrors *)malloc(sizeof(CheckErrors));
    if (!errs) return check_facts(srv, path, text, len, nullptr);
    bool recording = lsp_record_begin();
    LspFacts *facts = check_facts(srv, path, text, len, errs);
    const char *const *read = nullptr;
    u32 read_count = recording ? lsp_record_end(&read) : 0;
    *owned = !file_facts_store(srv, path, text, len, facts, errs, recording, read, read_count);
    if (errs != errors) free(errs);
    return facts;
}

bool file_facts_store(LspServer *srv, const char *path, const char *text, u64 len, LspFacts *facts,
                      const CheckErrors *errs, bool recorded, const char *const *read, u32 read_count) {
    if (lsp_trial_active()) return false;
    clock_now++;
    u64 settings = lsp_settings_hash(srv);
    u64 ph = lsp_path_hash(path);
    // A stale result of the file goes (file_facts dropped it already).
    for (u32 i = 0; i < kept_count; i++)
        if (kept[i].path_hash == ph && lsp_same_path(kept[i].path, path)) {
            drop(i);
            break;
        }
    // Compile-time code that embeds a file reads it past the recorder.
    bool keep = recorded && len <= KEPT_TEXT_BYTES && !names_embed(text, len);
    for (u32 i = 0; keep && i < read_count; i++) keep = !file_names_embed(read[i], zirk_file_stamp(read[i]));
    KeptFacts k = {};
    if (keep) {
        make_room(len, facts ? facts->count : 0);
        k.path = lsp_dup_s(path);
        k.text = (char *)malloc(len + 1);
        k.deps = (DepStamp *)calloc(read_count ? read_count : 1, sizeof(DepStamp));
        k.errors = (char *)malloc((u64)(errs->kept ? errs->kept : 1) * 256);
        keep = k.path && k.text && k.deps && k.errors;
        for (u32 i = 0; keep && i < read_count; i++) {
            k.deps[i].path = lsp_dup_s(read[i]);
            k.deps[i].stamp = zirk_file_stamp(read[i]);
            k.dep_count = i + 1;
            keep = k.deps[i].path != nullptr;
        }
    }
    if (keep && kept_count == kept_cap) {
        u32 cap = kept_cap ? kept_cap * 2 : 64;
        KeptFacts *g = (KeptFacts *)realloc(kept, (u64)cap * sizeof(KeptFacts));
        if (g) kept = g, kept_cap = cap;
        else keep = false;
    }
    if (!keep) {
        entry_free(&k);
        return false;
    }
    memcpy(k.text, text, len);
    k.text[len] = 0;
    k.length = len;
    k.settings = settings;
    k.path_hash = ph;
    k.facts = facts;
    k.error_total = errs->total;
    k.error_kept = errs->kept;
    for (u32 i = 0; i < errs->kept; i++) memcpy(k.errors + (u64)i * 256, errs->texts[i], 256);
    k.used = clock_now;
    kept[kept_count++] = k;
    kept_text_bytes += len;
    kept_entries += facts ? facts->count : 0;
    return true;
}
