// Instances and loading scripts: the compile of a script from source with
// the context's answers to its imports, the stored diagnostics, and the
// program cache the instances of a context share.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "front/profile.h"
#include "front/sys.h"
#include "front/regions.h"
#include "vmapi_int.h"

// A whole file into a heap text (NUL-terminated); null when it cannot be read.
static char *vmapi_read_file(const char *path, u64 *out_len) {
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    char *buf = nullptr;
    u64 len = 0, cap = 0;
    for (;;) {
        // Keeps room for a full 4096-byte read plus the NUL. The first pass allocates 8192; with
        // 4096 bytes read, 4096 + 4097 is 8193, so the second pass doubles to 16384.
        if (len + 4096 + 1 > cap) {
            u64 nc = cap ? cap * 2 : 8192;
            char *nb = static_cast<char *>(realloc(buf, nc));
            if (!nb) {
                free(buf);
                fclose(f);
                return nullptr;
            }
            buf = nb;
            cap = nc;
        }
        size_t got = fread(buf + len, 1, 4096, f);
        len += got;
        // A short read ends the loop both at the end of the file and on an error, so ferror has to
        // be asked before the file is closed.
        if (got < 4096) break;
    }
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        free(buf);
        return nullptr;
    }
    buf[len] = 0;
    *out_len = len;
    return buf;
}

// Folds each byte in by xor, then multiply. The result is never 0, because a dependency hash of 0
// records that the host had no such module; even an empty text must differ from that.
u64 vmapi_hash(const char *bytes, u64 len) {
    u64 h = 0x14650fb0739d0383ull;
    for (u64 i = 0; i < len; i++) {
        h ^= static_cast<u8>(bytes[i]);
        h *= 0x100000001b3ull;
    }
    return h ? h : 1;
}

extern "C" ZirkvmInstance *__zirkvm_instance_create(ZirkvmContext *c, void *user, ZirkvmReadFileFn read_file,
                                                    void *callback_user) {
    // Instances run the host modules' generated sources: only a sealed
    // context has them.
    if (!c || !c->sealed || c->destroy_pending) return nullptr;
    // Zeroed memory is the valid empty state: lists, counts, program and module all start as null
    // or 0, and the growing and freeing code relies on that.
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(calloc(1, sizeof(ZirkvmInstance)));
    if (!in) return nullptr;
    in->context = c;
    in->user = user;
    in->read_file = read_file;
    in->read_user = callback_user;
    vmapi_lock(&c->lock);
    c->live++;
    vmapi_unlock(&c->lock);
    return in;
}

extern "C" int32_t __zirkvm_instance_allocator(ZirkvmInstance *in, ZirkvmAllocFn alloc, void *alloc_user,
                                               ZirkvmFreeFn free_fn, void *free_user, uint64_t shared) {
    if (!in) return 0;
    in->alloc_fn = alloc;
    in->alloc_user = alloc_user;
    in->free_fn = free_fn;
    in->free_user = free_user;
    in->shared = shared;
    in->has_allocator = alloc && free_fn;
    // Machines made from now on use the new allocator; none of the old one's stays.
    vmapi_drop_spare(in);
    return alloc != nullptr;
}

// ---- diagnostics -------------------------------------------------------------------

void vmapi_store_text(ZirkvmInstance *in, u32 severity, u32 stage, const char *file, u32 line, u32 col, const char *msg) {
    // Notes are not kept. Both texts are copied, so callers may pass a stack buffer as region_rule
    // does. The count goes up only once the record is complete, so running out of memory drops the
    // diagnostic and leaves no half-filled entry.
    if (severity == DIAG_NOTE) return;
    if (!vmapi_grow(reinterpret_cast<void **>(&in->diags), &in->diag_cap, in->diag_count, sizeof(ScriptDiagnostic), 8)) return;
    ScriptDiagnostic d;
    memset(&d, 0, sizeof d);
    d.stage = stage;
    d.line = line;
    d.column = col;
    // Everything that is not an error gets this mark, and a load fails only on records without it.
    d.not_error = severity != DIAG_ERROR;
    d.message = vmapi_dup(msg, msg ? static_cast<i64>(strlen(msg)) : 0);
    d.file = vmapi_dup(file, file ? static_cast<i64>(strlen(file)) : 0);
    if (!d.message || !d.file) {
        free(d.message);
        free(d.file);
        return;
    }
    in->diags[in->diag_count++] = d;
}

// The callback handed to the compile and to the profile check, with the instance as user. The
// stage is not part of the diagnostic: it is whatever in->stage holds at that moment, so the stage
// must be set before the step that reports.
void vmapi_store_diag(const Diagnostic *d, void *user) {
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(user);
    vmapi_store_text(in, d->severity, static_cast<u32>(in->stage), zirk_loc_file(d->loc), d->loc.line, d->loc.col, d->message);
}

// Frees the texts but keeps the array and its capacity, so the next load fills the same storage.
static void free_diags(ZirkvmInstance *in) {
    for (u32 i = 0; i < in->diag_count; i++) {
        free(in->diags[i].message);
        free(in->diags[i].file);
    }
    in->diag_count = 0;
}

// Runs of diagnostics of one file in order of line, then column; an
// insertion sort keeps equal positions in their order.
static void sort_diags(ZirkvmInstance *in) {
    ScriptDiagnostic *d = in->diags;
    for (u32 i = 1; i < in->diag_count; i++) {
        ScriptDiagnostic x = d[i];
        u32 j = i;
        // The file test stops a record at the first neighbour from another file. So a:5, a:2
        // becomes a:2, a:5, while a:5, b:1, a:2 stays as it is.
        while (j > 0 && strcmp(d[j - 1].file, x.file) == 0 &&
               (d[j - 1].line > x.line || (d[j - 1].line == x.line && d[j - 1].column > x.column))) {
            d[j] = d[j - 1];
            j--;
        }
        d[j] = x;
    }
}

extern "C" uint32_t __zirkvm_diag_count(ZirkvmInstance *in) { return in ? in->diag_count : 0; }

// Part 0 gives the message, part 2 the numbers, and other values the file. The texts stay owned by
// the instance and the next load frees them, so a caller that needs one longer must copy it.
extern "C" const char *__zirkvm_diag(ZirkvmInstance *in, int64_t index, uint64_t part, uint64_t *out) {
    if (!in || index < 0 || index >= in->diag_count) return nullptr;
    const ScriptDiagnostic *d = &in->diags[index];
    // Part 2 fills five slots of out and returns null even on success, so here null does not mean
    // a bad index.
    if (part == 2) {
        if (out) out[0] = d->stage, out[1] = d->line, out[2] = d->column, out[3] = 0, out[4] = d->not_error;
        return nullptr;
    }
    const char *t = part == 0 ? d->message : d->file;
    if (out) out[0] = strlen(t);
    return t;
}

extern "C" const void *__zirkvm_debug_program(ZirkvmInstance *in) { return in ? in->program : nullptr; }

// ---- the compile state of a load ---------------------------------------------------------

static bool keep_text(ZirkvmInstance *in, char *t) {
    // Takes over the text whether it succeeds or not: on failure it is freed here, and the caller
    // must not touch it again. Kept texts live as long as the program that is compiled from them.
    if (!vmapi_grow(reinterpret_cast<void **>(&in->kept), &in->kept_cap, in->kept_count, sizeof(char *), 8)) {
        free(t);
        return false;
    }
    in->kept[in->kept_count++] = t;
    return true;
}

// Records what the host answered for a name, for deps_current to compare at a later load. The path
// is copied, since the import's text is not NUL-terminated at len.
static void add_dep(ZirkvmInstance *in, const char *path, u32 len, u64 hash) {
    if (!vmapi_grow(reinterpret_cast<void **>(&in->deps), &in->dep_cap, in->dep_count, sizeof(ProgramDep), 4)) return;
    char *p = vmapi_dup(path, len);
    if (!p) return;
    in->deps[in->dep_count].path = p;
    in->deps[in->dep_count].hash = hash;
    in->dep_count++;
}

static void add_script_path(ZirkvmInstance *in, const char *path) {
    if (!vmapi_grow(reinterpret_cast<void **>(&in->script_paths), &in->script_path_cap, in->script_path_count,
                    sizeof(char *), 8))
        return;
    // Stores the pointer without a copy: the path must come from the kept texts or the compile
    // arena. Only the list itself is freed later, not its strings.
    in->script_paths[in->script_path_count++] = path;
}

// A compile arena keeps its first block (1 MiB of pages) between compiles:
// one the context holds spare saves a new mapping and the faults on its
// pages at the next compile.
ZirkArena *vmapi_take_arena(ZirkvmContext *c) {
    vmapi_lock(&c->lock);
    ZirkArena *a = c->spare_arena;
    c->spare_arena = nullptr;
    vmapi_unlock(&c->lock);
    // The arena is created after the lock is released, so other instances do not wait for the
    // mapping.
    return a ? a : zirk_arena_create(1u << 20);
}

void vmapi_give_arena(ZirkvmContext *c, ZirkArena *a) {
    if (!a) return;
    // The reset comes before the arena is published: once it is in spare_arena and the lock is
    // released, another thread may take it and allocate from it.
    zirk_arena_reset(a);
    vmapi_lock(&c->lock);
    bool kept = !c->spare_arena;
    if (kept) c->spare_arena = a;
    vmapi_unlock(&c->lock);
    if (!kept) zirk_arena_destroy(a);
}

// With keep_owned the kept texts, the dependencies and the arena already belong to a cache entry,
// so the instance only forgets them. Without it they are freed here. Either way the instance is
// ready for another compile.
static void free_compile_state(ZirkvmInstance *in, bool keep_owned) {
    if (!keep_owned) {
        for (u32 i = 0; i < in->kept_count; i++) free(in->kept[i]);
        free(in->kept);
        for (u32 i = 0; i < in->dep_count; i++) free(in->deps[i].path);
        free(in->deps);
        vmapi_give_arena(in->context, in->arena);
    }
    in->kept = nullptr;
    in->kept_count = in->kept_cap = 0;
    in->deps = nullptr;
    in->dep_count = in->dep_cap = 0;
    in->arena = nullptr;
    // The script path list is not handed to the cache entry, so it is freed in both cases.
    free(in->script_paths);
    in->script_paths = nullptr;
    in->script_path_count = in->script_path_cap = 0;
}

// Frees an entry nobody uses; with a context, first unlinks it (the caller
// holds no lock).
void vmapi_cache_release(ZirkvmContext *c, ProgramCacheEntry *e) {
    if (c) {
        vmapi_lock(&c->lock);
        // The count drops and the entry is unlinked under one lock. Otherwise a load walking the
        // cache could take a reference to an entry that is about to be freed.
        bool last = --e->refs <= 0;
        if (last)
            for (ProgramCacheEntry **p = &c->cache; *p; p = &(*p)->next)
                if (*p == e) {
                    *p = e->next;
                    break;
                }
        vmapi_unlock(&c->lock);
        if (!last) return;
    }
    for (u32 i = 0; i < e->kept_count; i++) free(e->kept[i]);
    free(e->kept);
    for (u32 i = 0; i < e->dep_count; i++) free(e->deps[i].path);
    free(e->deps);
    // The arena goes back for another compile to use, so the entry's module must not be touched
    // after this.
    if (c) vmapi_give_arena(c, e->arena);
    else if (e->arena) zirk_arena_destroy(e->arena);
    free(e->source);
    free(e->path);
    free(e);
}

// Brings the instance back to having no program. The run ends and everything made from the program
// is dropped before the reference is released, because that release may free the module's memory.
void vmapi_unload(ZirkvmInstance *in) {
    vmapi_end_run(in);
    // The spare machine and the init list belong to the program going.
    vmapi_drop_spare(in);
    free(in->init_list);
    in->init_list = nullptr;
    in->init_list_count = 0;
    in->init_list_module = nullptr;
    in->failed = 0;
    // Frees the program only when no other instance holds it; otherwise it stays in the cache for
    // them.
    if (in->program) vmapi_cache_release(in->context, in->program);
    in->program = nullptr;
    in->module = nullptr;
    free(in->entry_cache);
    in->entry_cache = nullptr;
    in->entry_cache_module = nullptr;
    free(in->sites);
    in->sites = nullptr;
    in->sites_module = nullptr;
    // Compile arenas are used again: a later program may lie where this one
    // did, so nothing may be known by the module's address past this point.
    in->last_start_module = nullptr;
}

void vmapi_free_returned(ZirkvmInstance *in) {
    for (u32 i = 0; i < in->returned_count; i++) free(in->returned[i]);
    in->returned_count = 0;
}

// Asks the host for a module's text. The caller must have checked that read_file is set, and owns
// *out_text when the result is true.
bool vmapi_read_host(ZirkvmInstance *in, const char *path, u32 len, char **out_text, u64 *out_len) {
    ZirkvmInstance *prev = vmapi_set_current(in);
    // Leftovers of an earlier call go first, so that returned[0] can only come from this one.
    vmapi_free_returned(in);
    i64 r = in->read_file(in->read_user, in->user, path, len);
    // Puts back the instance that was current before, since this read may happen inside a call
    // made for another one.
    vmapi_set_current(prev);
    if (!r) {
        vmapi_free_returned(in);
        return false;
    }
    // Only the first returned text is used, and clearing its slot keeps the cleanup below from
    // freeing it. A host that reports success without a text has supplied an empty module.
    if (in->returned_count) {
        *out_text = in->returned[0];
        *out_len = static_cast<u64>(in->returned_len[0]);
        in->returned[0] = nullptr;
    } else {
        *out_text = vmapi_dup("", 0);
        *out_len = 0;
    }
    vmapi_free_returned(in);
    return *out_text != nullptr;
}

// ---- load ----------------------------------------------------------------------

static bool deps_current(ZirkvmInstance *in, const ProgramCacheEntry *e) {
    // Asks the host again for each recorded name and compares hashes. A name recorded with 0 stays
    // current only while the host still has nothing for it: if the host now supplies even an empty
    // text, the hash is not 0 and the program is compiled again.
    for (u32 i = 0; i < e->dep_count; i++) {
        u64 h = 0;
        char *t;
        u64 n;
        if (in->read_file && vmapi_read_host(in, e->deps[i].path, static_cast<u32>(strlen(e->deps[i].path)), &t, &n)) {
            h = vmapi_hash(t, n);
            free(t);
        }
        if (h != e->deps[i].hash) return false;
    }
    return true;
}

static void clear_error(ZirkvmInstance *in) {
    if (!in->err_message && !in->err_file && !in->trace && !in->trace_count && !in->err_kind && !in->err_line &&
        !in->err_column)
        return;  // nothing to clear (every start clears)
    free(in->err_message);
    free(in->err_file);
    in->err_message = in->err_file = nullptr;
    for (u32 i = 0; i < in->trace_count; i++) {
        free(in->trace[i].function);
        free(in->trace[i].file);
    }
    free(in->trace);
    in->trace = nullptr;
    in->trace_count = 0;
    in->err_kind = in->err_line = in->err_column = 0;
}

void vmapi_clear_error(ZirkvmInstance *in) { clear_error(in); }

// Regions other than code, refused unless the context allows them: one
// error per region, at the line of its marker. A text that does not split
// passes (the compile reports it).
static bool region_rule(ZirkvmInstance *in, const char *text, u64 len, const char *path) {
    if (in->context->flags & ZIRKVM_ALLOW_REGIONS) return true;
    SourceText src = {path, text, len};
    SourceRegions r;
    if (zirk_split_regions(&src, &r, nullptr, nullptr) != 0) return true;
    bool pass = true;
    for (u32 i = 0; i < r.count; i++) {
        if (r.regions[i].kind == REGION_CODE) continue;
        char msg[160];
        snprintf(msg, sizeof msg, "regions (#%s) are not available in this context", region_table[r.regions[i].kind].word);
        u32 line = r.regions[i].first_line > 1 ? r.regions[i].first_line - 1 : 1;
        vmapi_store_text(in, DIAG_ERROR, 3, path, line, 1, msg);
        pass = false;
    }
    return pass;
}

// Returns 0 when the program is loaded, the number of errors when it is refused, and -1 when the
// load could not be carried out (null or busy instance, no memory). Diagnostics are replaced at
// once, but the old program is unloaded only after the new one is complete, so a failed load
// leaves it in place.
extern "C" int64_t __zirkvm_instance_load(ZirkvmInstance *in, const char *source, int64_t source_len, const char *path,
                                          int64_t path_len) {
    if (!in || in->busy) return -1;
    ZirkvmContext *c = in->context;
    free_diags(in);
    if (source_len < 1 || !source) source_len = 0;
    char *pcopy = vmapi_dup(path, path_len);
    if (!pcopy) return -1;
    u64 h_src = vmapi_hash(source, static_cast<u64>(source_len));
    u64 h_path = vmapi_hash(pcopy, strlen(pcopy));
    // The factor keeps the two hashes from cancelling: with a plain xor, each script whose text
    // equals its path would get key 0. The key only narrows the search; the full source and path
    // decide.
    u64 key = h_src ^ (h_path * 31);

    vmapi_lock(&c->lock);
    ProgramCacheEntry *hit = nullptr;
    for (ProgramCacheEntry *e = c->cache; e; e = e->next)
        if (e->key == key && e->source_len == source_len && memcmp(e->source, source, static_cast<size_t>(source_len)) == 0 &&
            strcmp(e->path, pcopy) == 0) {
            hit = e;
            break;
        }
    // The reference is taken while the lock is held. deps_current calls the host without the lock,
    // and another instance may release the entry in the meantime.
    if (hit) hit->refs++;
    vmapi_unlock(&c->lock);
    if (hit) {
        if (deps_current(in, hit)) {
            free(pcopy);
            if (in->program == hit) {
                // The instance holds it already: one reference is enough.
                vmapi_cache_release(c, hit);
                vmapi_end_run(in);
            } else {
                // The old program goes first, as vmapi_unload clears in->program and in->module.
                vmapi_unload(in);
                in->program = hit;
                in->module = hit->module;
            }
            clear_error(in);
            return 0;
        }
        // The entry is stale for this instance but may still serve others, so only this reference
        // is dropped and a fresh compile follows.
        vmapi_cache_release(c, hit);
    }

    in->arena = vmapi_take_arena(c);
    char *scopy = in->arena ? vmapi_dup(source, source_len) : nullptr;
    if (!scopy || !keep_text(in, pcopy)) {
        free(scopy);
        if (!in->arena) free(pcopy);
        free_compile_state(in, false);
        return -1;
    }
    if (!keep_text(in, scopy)) {
        free_compile_state(in, false);
        return -1;
    }
    // The stage starts at 1 and vmapi_parsed moves it on as script modules are parsed;
    // vmapi_store_diag stamps each diagnostic with it.
    in->stage = 1;
    add_script_path(in, pcopy);
    // Script modules read files (`@embed`, translation files) only inside
    // the search folders, as their imports do.
    static const char *const no_folders[1] = {nullptr};
    const char **folders = c->search_count ? static_cast<const char **>(zirk_arena_alloc(in->arena, c->search_count * sizeof(char *), 8))
                                           : nullptr;
    for (u32 i = 0; folders && i < c->search_count; i++) folders[i] = c->search[i].text;
    // A null list is normal when the context has no search folders; it is a failed allocation only
    // when there are some.
    if (c->search_count && !folders) {
        free_compile_state(in, false);
        return -1;
    }
    EmbedderOps ops = {vmapi_resolve, vmapi_parsed, in, folders ? folders : no_folders, c->search_count};
    // The compile driver keeps process-wide state: compiles take turns.
    TacModule *m = nullptr;
    // When the region rule refuses the script, m stays null and the errors it stored are counted
    // below like those of a compile.
    if (region_rule(in, scopy, static_cast<u64>(source_len), pcopy)) {
        vmapi_compile_lock();
        m = zirk_compile_embedded(in->arena, scopy, static_cast<u64>(source_len), pcopy, &ops, vmapi_store_diag, in);
        vmapi_compile_unlock();
    }
    bool refused = false;
    if (m) {
        in->stage = 3;
        refused = !vmapi_program_check(in, m);
    }
    sort_diags(in);
    i64 errors = 0;
    // Warnings do not stop a load: two warnings and one error return 1, two warnings alone return
    // 0.
    for (u32 i = 0; i < in->diag_count; i++)
        if (!in->diags[i].not_error) errors++;
    if (!m || refused || errors > 0) {
        // A failure without a stored error still needs a positive result, because 0 would tell the
        // caller that the program is loaded.
        if (errors == 0) {
            vmapi_store_text(in, DIAG_ERROR, 2, pcopy, 0, 0, "the program does not compile");
            errors = 1;
        }
        free_compile_state(in, false);
        return errors;
    }
    // Done once, before the entry enters the cache, since from then on other instances may run the
    // same module.
    tac_module_apply_str_relocs(m);
    ProgramCacheEntry *e = static_cast<ProgramCacheEntry *>(calloc(1, sizeof(ProgramCacheEntry)));
    char *src_copy = e ? vmapi_dup(source, source_len) : nullptr;
    char *path_copy = src_copy ? vmapi_dup(pcopy, static_cast<i64>(strlen(pcopy))) : nullptr;
    // Each copy is tried only if the step before it worked, so a null path_copy covers a failure
    // of any of the three. Arena, texts and dependencies still belong to the instance here and are
    // freed with its compile state.
    if (!path_copy) {
        free(e);
        free(src_copy);
        free_compile_state(in, false);
        return -1;
    }
    e->key = key;
    e->source = src_copy;
    e->source_len = source_len;
    e->path = path_copy;
    e->arena = in->arena;
    e->module = m;
    e->kept = in->kept;
    e->kept_count = in->kept_count;
    e->deps = in->deps;
    e->dep_count = in->dep_count;
    // The single reference is this instance's own. The cache holds none, so an entry disappears
    // when the last instance lets go of it.
    e->refs = 1;
    free_compile_state(in, true);
    vmapi_lock(&c->lock);
    // New entries go to the front, so a lookup meets this one before a stale entry with the same
    // source and path.
    e->next = c->cache;
    c->cache = e;
    vmapi_unlock(&c->lock);
    vmapi_unload(in);
    in->program = e;
    in->module = m;
    clear_error(in);
    return 0;
}

// ---- imports and the context's rules ---------------------------------------------------------

static void refuse(ZirkvmInstance *in, const AstImport *im, const char *name, u32 len, ImportAnswer *a) {
    char msg[512];
    snprintf(msg, sizeof msg, "module \"%.*s\" is not available in this context", static_cast<int>(len), name);
    vmapi_store_text(in, DIAG_ERROR, 4, zirk_loc_file(im->loc), im->loc.line, im->loc.col, msg);
    // Code 4 is set where a diagnostic has already been stored for the import; the failures that
    // store none use code 3.
    a->code = 4;
}

// Paths a script may not name: absolute, drive-relative, leaving the folder
// with "..", backslashes after the first byte, and "./" unless allowed.
static bool path_refused(const ZirkvmContext *c, const char *p, u32 n) {
    // Looks at the text of the path only; links are dealt with in vmapi_resolve. For example "/a",
    // "C:a", "..", "../a" and "a/../b" are refused, while "..a" and "a/..b" pass, because ".."
    // counts only as a whole path component.
    if (n == 0 || p[0] == '/' || p[0] == '\\') return true;
    if (n >= 2 && p[1] == ':') return true;
    if (n >= 2 && p[0] == '.' && p[1] == '.' && (n == 2 || p[2] == '/')) return true;
    for (u32 i = 1; i < n; i++) {
        if (p[i] == '\\') return true;
        if (p[i] == '/' && i + 2 < n && p[i + 1] == '.' && p[i + 2] == '.' && (i + 3 == n || p[i + 3] == '/')) return true;
    }
    if (n >= 2 && p[0] == '.' && p[1] == '/' && !c->relative_imports) return true;
    return false;
}

static void answer_text(ZirkvmInstance *in, char *text, u64 len, const char *path, ImportAnswer *a) {
    // The text is taken over, and on failure already freed by keep_text. The path is only pointed
    // to, so callers allocate it from the compile arena.
    if (!keep_text(in, text)) {
        a->code = 3;
        return;
    }
    add_script_path(in, path);
    a->code = 1;
    a->source = text;
    a->source_len = len;
    a->path = path;
    // Id 0 marks a script module: vmapi_parsed applies the context's rules to it, and its own
    // imports come back with this importer_id.
    a->module_id = 0;
}

static bool stdlib_lookup(ZirkvmInstance *in, const char *p, u32 n, ImportAnswer *a) {
    ZirkvmContext *c = in->context;
    if (!c->stdlib) return false;
    char buf[1200];
    snprintf(buf, sizeof buf, "%s/%.*s.zirk", c->stdlib, static_cast<int>(n), p);
    if (!vmapi_can_read(buf)) return false;
    char *kept = vmapi_dup(buf, static_cast<i64>(strlen(buf)));
    if (!kept || !keep_text(in, kept)) return false;
    // Code 2 answers with the path of a file and no text, unlike code 1, which carries the source.
    a->code = 2;
    a->path = kept;
    a->module_id = 2;
    return true;
}

// Answers one import; the order of the steps decides who wins. Host imports are settled first and
// never fall through. For a script's own imports, a bare name goes to the host's reader, then to
// the context's listed modules, then to the search folders, and what nobody supplies is refused.
void vmapi_resolve(void *user, u32 importer_id, const char *importer_path, const AstImport *im, ImportAnswer *a) {
    (void)importer_path;
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(user);
    ZirkvmContext *c = in->context;
    if (im->from_host) {
        // Checked before the context's host modules, so this name cannot be taken by one of them.
        if (im->alias_len == 8 && memcmp(im->alias, "__serial", 8) == 0) {
            u64 len;
            a->source = zirk_host_serial_source(&len);
            a->source_len = len;
            a->code = 1;
            a->path = "host:__serial";
            a->module_id = 1;
            return;
        }
        for (u32 i = 0; i < c->host_count; i++) {
            const HostModule *h = &c->hosts[i];
            if (h->name_len != im->alias_len || memcmp(h->name, im->alias, h->name_len) != 0) continue;
            char name[300];
            snprintf(name, sizeof name, "host:%.*s", static_cast<int>(h->name_len), h->name);
            // The answer must outlive this call, so the name moves from the stack buffer into the
            // compile arena.
            a->path = zirk_arena_strndup(in->arena, name, strlen(name));
            a->code = a->path ? 1 : 3;
            a->source = h->source;
            a->source_len = h->source_len;
            a->module_id = 1;
            return;
        }
        // A host module imports the host-types modules it names.
        for (u32 i = 0; importer_id == 1 && i < c->types_count; i++) {
            const HostTypesModule *t = &c->types[i];
            if (t->name_len != im->alias_len || memcmp(t->name, im->alias, t->name_len) != 0) continue;
            char name[300];
            snprintf(name, sizeof name, "host-types:%.*s", static_cast<int>(t->name_len > 200 ? 200 : t->name_len), t->name);
            a->path = zirk_arena_strndup(in->arena, name, strlen(name));
            a->code = a->path ? 1 : 3;
            a->source = t->source;
            a->source_len = t->source_len;
            a->module_id = 1;
            return;
        }
        refuse(in, im, im->alias, im->alias_len, a);
        return;
    }
    const char *p = im->path;
    u32 n = im->path_len;
    // A bare name has no dot, slash or backslash: "mem" is bare, "mem.zirk" and "./mem" are not.
    // Only bare names can reach the host's reader or the standard library.
    bool bare = true;
    for (u32 i = 0; i < n; i++)
        if (p[i] == '.' || p[i] == '/' || p[i] == '\\') bare = false;
    // Modules of the standard library find their bare imports only there. The host's reader is not
    // asked, so a script module named "mem" does not replace the one they use.
    if (importer_id == 2) {
        if (bare && stdlib_lookup(in, p, n, a)) return;
        a->code = bare ? 3 : 0;
        a->module_id = 2;
        return;
    }
    if (im->is_float_format || im->origin != AST_IMPORT_SOURCE) {
        if (bare && stdlib_lookup(in, p, n, a)) return;
        a->code = 3;
        return;
    }
    if (bare && in->read_file) {
        char *t;
        u64 len;
        if (vmapi_read_host(in, p, n, &t, &len)) {
            // Recorded before the region rule, with the hash of the text as the host gave it,
            // which is what deps_current computes later.
            add_dep(in, p, n, vmapi_hash(t, len));
            char name[300];
            snprintf(name, sizeof name, "%.*s.zirk", static_cast<int>(n), p);
            const char *path = zirk_arena_strndup(in->arena, name, strlen(name));
            if (!path) {
                free(t);
                a->code = 3;
                return;
            }
            if (!region_rule(in, t, len, path)) {
                free(t);
                a->code = 4;
                return;
            }
            answer_text(in, t, len, path, a);
            return;
        }
        // The host had nothing. Recording 0 makes a later load compile again once the host does
        // supply this name.
        add_dep(in, p, n, 0);
    }
    // Comes after the host's reader, so a host may supply its own module under either name even
    // where allocation is not allowed.
    if (bare && !(c->flags & ZIRKVM_ALLOW_ALLOCATION) &&
        ((n == 11 && memcmp(p, "collections", 11) == 0) || (n == 3 && memcmp(p, "mem", 3) == 0))) {
        refuse(in, im, p, n, a);
        return;
    }
    if (bare) {
        for (u32 i = 0; i < c->module_count; i++)
            if (c->modules[i].len == n && memcmp(c->modules[i].text, p, n) == 0 && c->stdlib) {
                char buf[1200];
                snprintf(buf, sizeof buf, "%s/%.*s.zirk", c->stdlib, static_cast<int>(n), p);
                char *kept = vmapi_dup(buf, static_cast<i64>(strlen(buf)));
                if (!kept || !keep_text(in, kept)) {
                    a->code = 3;
                    return;
                }
                // A listed module whose file cannot be read ends here with code 3; the search
                // folders are not tried for it.
                a->code = vmapi_can_read(buf) ? 2 : 3;
                a->path = kept;
                a->module_id = 2;
                return;
            }
    }
    if (path_refused(c, p, n)) {
        refuse(in, im, p, n, a);
        return;
    }
    const char *q = p;
    u32 qn = n;
    while (qn >= 2 && q[0] == '.' && q[1] == '/') q += 2, qn -= 2;
    // The extension is added only when missing: after the loop above "././util" is "util" and
    // becomes "util.zirk", while "util.zirk" stays. The length test keeps the comparison from
    // reading before the start of a short name.
    const char *ext = qn > 5 && memcmp(q + qn - 5, ".zirk", 5) == 0 ? "" : ".zirk";
    for (u32 i = 0; i < c->search_count; i++) {
        char cand[1200];
        snprintf(cand, sizeof cand, "%s/%.*s%s", c->search[i].text, static_cast<int>(qn), q, ext);
        // The first folder with a readable candidate settles the import. If that file is then
        // refused, the later folders are not tried.
        if (!vmapi_can_read(cand)) continue;
        // The file must lie inside the folder once links are resolved.
        char fdir[1024], fcand[1024];
        if (!vmapi_final_path(c->search[i].text, fdir, sizeof fdir) || !vmapi_final_path(cand, fcand, sizeof fcand) ||
            !vmapi_path_prefix(fcand, fdir, static_cast<u32>(strlen(fdir)))) {
            refuse(in, im, p, n, a);
            return;
        }
        u64 len;
        char *t = vmapi_read_file(cand, &len);
        const char *path = t ? zirk_arena_strndup(in->arena, cand, strlen(cand)) : nullptr;
        if (!path) {
            free(t);
            refuse(in, im, p, n, a);
            return;
        }
        if (!region_rule(in, t, len, path)) {
            free(t);
            a->code = 4;
            return;
        }
        answer_text(in, t, len, path, a);
        return;
    }
    refuse(in, im, p, n, a);
}

// Runs on each parsed module. Host modules are only marked and standard library modules pass as
// they are; script modules must satisfy the profile check, and false means it refused something.
bool vmapi_parsed(void *user, u32 module_id, AstModule *ast) {
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(user);
    if (module_id == 1) {
        ast->is_host_module = 1;
        return true;
    }
    if (module_id == 2) return true;
    if (!(in->context->flags & ZIRKVM_ALLOW_POINTERS)) ast->no_pointers = 1;
    if (ast->components) zirk_prepend_serial_import(in->arena, ast);
    // The profile check reports under stage 3. Afterwards the stage is 2 if it was 1, and
    // otherwise what it was: the first script module goes 1, 3, 2 and the next one 2, 3, 2.
    i32 prev = in->stage;
    in->stage = 3;
    u32 refused = zirk_profile_check(ast, in->context->flags, vmapi_store_diag, in);
    in->stage = prev == 1 ? 2 : prev;
    return refused == 0;
}
