// Embedding contexts: configuration, seal and the host modules' sources.
// A context is configured by one thread, sealed once, then shared by
// instances on any thread; its lock guards the live count and the program
// cache only.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "front/scanner.h"
#include "module/host_sources.h"
#include "vmapi_int.h"

// Builds a context from copied texts, then checks and freezes it. Until it is sealed, the add and
// set calls store their texts through vmapi_dup, so the caller's buffers need not outlive the
// call. __zirkvm_context_seal checks names, directories and limits, has the host sources
// generated, and parses them to learn the parameters of the native entries. It sets sealed only at
// its end, so a failed seal can be repeated after changes. Destruction is put off while instances
// are live.
char *vmapi_dup(const char *text, i64 len) {
    // A null text or a length below 1 gives an empty string, so a null result means only that
    // memory ran out.
    if (len < 1 || !text) len = 0;
    char *p = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (!p) return nullptr;
    if (len) memcpy(p, text, static_cast<size_t>(len));
    p[len] = 0;
    return p;
}

// Makes room for one more element, doubling the capacity when it is full: with first = 4 it goes
// 4, 8, 16. On failure the old array and capacity stay valid, because realloc leaves the old block
// alone.
bool vmapi_grow(void **array, u32 *cap, u32 count, u64 elem, u32 first) {
    if (count < *cap) return true;
    u32 nc = *cap ? *cap * 2 : first;
    void *n = realloc(*array, nc * elem);
    if (!n) return false;
    *array = n;
    *cap = nc;
    return true;
}

// Stores the module name, a newline and the message as one text: "db" and "bad" give "db\nbad"
// with fault_len 2 + 1 + 3 = 6. If memory runs out the fault stays null, so callers test it before
// editing it.
void vmapi_set_fault(ZirkvmContext *c, const char *module, u32 module_len, const char *fmt, ...) {
    if (c->fault) return;  // the first fault of a seal stays
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // vsnprintf returns the length the whole text would have had: a message of 2,000 bytes is cut
    // to the 1,023 that msg holds.
    if (n >= static_cast<int>(sizeof msg)) n = sizeof msg - 1;
    char *f = static_cast<char *>(malloc(module_len + 1 + static_cast<u32>(n) + 1));
    if (!f) return;
    if (module_len) memcpy(f, module, module_len);
    f[module_len] = '\n';
    memcpy(f + module_len + 1, msg, static_cast<size_t>(n));
    f[module_len + 1 + n] = 0;
    c->fault = f;
    c->fault_len = module_len + 1 + static_cast<u32>(n);
}

extern "C" ZirkvmContext *__zirkvm_context_create(const char *name, int64_t name_len, uint32_t flags,
                                                  const ZirkvmLimits *limits) {
    ZirkvmContext *c = static_cast<ZirkvmContext *>(calloc(1, sizeof(ZirkvmContext)));
    if (!c) return nullptr;
    c->name = vmapi_dup(name, name_len);
    if (!c->name) {
        free(c);
        return nullptr;
    }
    c->name_len = static_cast<u32>(strlen(c->name));
    c->flags = flags;
    // Without limits calloc leaves all five at 0, which the seal treats as unlimited.
    if (limits) {
        c->limits[0] = limits->memory_bytes;
        c->limits[1] = limits->call_depth;
        c->limits[2] = limits->loop_iterations;
        c->limits[3] = limits->instructions;
        c->limits[4] = limits->string_length;
    }
    vmapi_lock_init(&c->lock);
    return c;
}

// Returns the host's index, which __zirkvm_context_add_entry takes as its host argument, or -1.
// The record is stored only after both copies succeed, so a failure adds no half-filled host.
extern "C" int64_t __zirkvm_context_add_host(ZirkvmContext *c, const char *name, int64_t name_len, const char *iface,
                                             int64_t iface_len) {
    if (!c || c->sealed) return -1;
    if (!vmapi_grow(reinterpret_cast<void **>(&c->hosts), &c->host_cap, c->host_count, sizeof(HostModule), 4)) return -1;
    HostModule h;
    // Zeroed entries and entry_cap are the empty array vmapi_grow starts from; a zeroed source is
    // what a first generation frees harmlessly.
    memset(&h, 0, sizeof h);
    h.name = vmapi_dup(name, name_len);
    h.iface = vmapi_dup(iface, iface_len);
    if (!h.name || !h.iface) {
        free(h.name);
        free(h.iface);
        return -1;
    }
    h.name_len = static_cast<u32>(strlen(h.name));
    // The interface keeps the length it was given, while the name's length stops at its first zero
    // byte.
    h.iface_len = iface_len > 0 ? static_cast<u64>(iface_len) : 0;
    c->hosts[c->host_count] = h;
    return c->host_count++;
}

// Returns nothing, so an entry refused for a bad index, a sealed context or lack of memory is
// dropped silently.
extern "C" void __zirkvm_context_add_entry(ZirkvmContext *c, int64_t host, const char *fn, int64_t fn_len,
                                           ZirkvmNativeFn entry) {
    if (!c || c->sealed || host < 0 || host >= c->host_count) return;
    HostModule *h = &c->hosts[host];
    if (!vmapi_grow(reinterpret_cast<void **>(&h->entries), &h->entry_cap, h->entry_count, sizeof(HostEntry), 8)) return;
    HostEntry e;
    memset(&e, 0, sizeof e);
    e.name = vmapi_dup(fn, fn_len);
    if (!e.name) return;
    e.name_len = static_cast<u32>(strlen(e.name));
    e.entry = entry;
    h->entries[h->entry_count++] = e;
}

// The count rises only once the copy exists; a text that cannot be stored is left out and the
// caller is not told.
static void add_named(NamedText **arr, u32 *count, u32 *cap, const char *text, int64_t len) {
    if (!vmapi_grow(reinterpret_cast<void **>(arr), cap, *count, sizeof(NamedText), 4)) return;
    char *t = vmapi_dup(text, len);
    if (!t) return;
    (*arr)[*count].text = t;
    (*arr)[*count].len = static_cast<u32>(strlen(t));
    (*count)++;
}

extern "C" void __zirkvm_context_add_module(ZirkvmContext *c, const char *name, int64_t len) {
    if (c && !c->sealed) add_named(&c->modules, &c->module_count, &c->module_cap, name, len);
}

extern "C" void __zirkvm_context_add_search(ZirkvmContext *c, const char *dir, int64_t len) {
    if (c && !c->sealed) add_named(&c->search, &c->search_count, &c->search_cap, dir, len);
}

// A later call replaces the earlier directory, and a length below 1 clears it. The seal accepts a
// cleared one only when no modules were added.
extern "C" void __zirkvm_context_set_stdlib(ZirkvmContext *c, const char *dir, int64_t len, uint64_t relative) {
    if (!c || c->sealed) return;
    free(c->stdlib);
    c->stdlib = len >= 1 ? vmapi_dup(dir, len) : nullptr;
    c->relative_imports = relative != 0;
}

// ---- the generated sources -------------------------------------------------------------

static void gen_fault(void *user, const char *module, u32 module_len, const char *message) {
    // Passed through "%s" so that a percent sign in the message is not read as a format.
    vmapi_set_fault(static_cast<ZirkvmContext *>(user), module, module_len, "%s", message);
}

// Every host module's source and the host-types modules; on failure the
// sources made before stay.
bool vmapi_make_host_sources(ZirkvmContext *c) {
    // At least one element is asked for, because calloc of zero elements may return null and would
    // look like a lack of memory.
    HostGenModule *g = static_cast<HostGenModule *>(calloc(c->host_count ? c->host_count : 1, sizeof(HostGenModule)));
    if (!g) return false;
    for (u32 i = 0; i < c->host_count; i++) {
        g[i].name = c->hosts[i].name;
        g[i].name_len = c->hosts[i].name_len;
        g[i].iface = c->hosts[i].iface;
        g[i].iface_len = c->hosts[i].iface_len;
    }
    HostTypesModule *types = nullptr;
    u32 types_count = 0;
    bool ok = zirk_host_gen(g, c->host_count, &types, &types_count, gen_fault, c);
    if (ok) {
        for (u32 i = 0; i < c->host_count; i++) {
            // An earlier seal may have generated sources and then failed, so the old ones are
            // freed as the new ones move into the context.
            free(c->hosts[i].source);
            c->hosts[i].source = g[i].source;
            c->hosts[i].source_len = g[i].source_len;
        }
        zirk_host_types_free(c->types, c->types_count);
        c->types = types;
        c->types_count = types_count;
    }
    // Only the array is freed: names and interfaces still belong to the hosts, and the sources
    // were handed over above.
    free(g);
    return ok;
}

// ---- seal -------------------------------------------------------------------------

static bool is_string_type(const AstTypeRef *t) {
    return t && t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING;
}

extern "C" int32_t __zirkvm_context_seal(ZirkvmContext *c, const ZirkvmContext *parent) {
    if (!c) return ZIRKVM_SEAL_HOST_SOURCES;
    if (c->sealed) return ZIRKVM_SEAL_OK;  // sealed contexts no longer change
    // vmapi_set_fault keeps the first fault it finds, so one left by an earlier attempt has to go
    // first.
    free(c->fault);
    c->fault = nullptr;
    c->fault_len = 0;
    if (c->flags & ZIRKVM_ALLOW_THREADS) return ZIRKVM_SEAL_THREADS;
    for (u32 i = 1; i < c->host_count; i++)
        for (u32 j = 0; j < i; j++)
            if (c->hosts[i].name_len == c->hosts[j].name_len &&
                memcmp(c->hosts[i].name, c->hosts[j].name, c->hosts[i].name_len) == 0) {
                vmapi_set_fault(c, c->hosts[i].name, c->hosts[i].name_len, "");
                // The empty message left "name\n"; cutting at the newline makes the fault the bare
                // name, so "db" ends with length 2, not 3.
                if (c->fault) c->fault_len = c->hosts[i].name_len, c->fault[c->fault_len] = 0;
                return ZIRKVM_SEAL_DUPLICATE_HOST;
            }
    // Modules need a standard library directory, but one that is set is checked even when no
    // module was added.
    if (c->module_count || c->stdlib) {
        if (!c->stdlib) return ZIRKVM_SEAL_NO_STDLIB;
        if (!vmapi_is_dir(c->stdlib)) {
            vmapi_set_fault(c, c->stdlib, static_cast<u32>(strlen(c->stdlib)), "");
            if (c->fault) c->fault_len = static_cast<u32>(strlen(c->stdlib)), c->fault[c->fault_len] = 0;
            return ZIRKVM_SEAL_NOT_A_DIRECTORY;
        }
    }
    for (u32 i = 0; i < c->search_count; i++)
        if (!vmapi_is_dir(c->search[i].text)) {
            vmapi_set_fault(c, c->search[i].text, c->search[i].len, "");
            if (c->fault) c->fault_len = c->search[i].len, c->fault[c->fault_len] = 0;
            return ZIRKVM_SEAL_NOT_A_DIRECTORY;
        }
    if (parent) {
        // Leaves the flags the parent lacks: child 101 against parent 001 (binary) leaves 100 and
        // is refused.
        if (c->flags & ~parent->flags) return ZIRKVM_SEAL_ABOVE_PARENT;
        // A limit of 0 is unlimited. Under a parent limit of 100 a child may have 50, but not 200
        // or 0; under a parent limit of 0 any value passes.
        for (int k = 0; k < 5; k++)
            if (parent->limits[k] != 0 && (c->limits[k] == 0 || c->limits[k] > parent->limits[k])) return ZIRKVM_SEAL_ABOVE_PARENT;
    }
    if (!vmapi_make_host_sources(c)) {
        // The generator may fail without reporting, as when its work array cannot be allocated, so
        // a fault is supplied here.
        if (!c->fault) vmapi_set_fault(c, "", 0, "out of memory making the host modules' sources");
        return ZIRKVM_SEAL_HOST_SOURCES;
    }
    for (u32 i = 0; i < c->host_count; i++) {
        HostModule *h = &c->hosts[i];
        // The syntax tree lives in this arena and goes with it, so the entries take only counts
        // and bits from it, no pointers.
        ZirkArena *a = zirk_arena_create(64 * 1024);
        if (!a) return ZIRKVM_SEAL_HOST_SOURCES;
        char report[1024];
        AstModule *m = zirk_host_parse(a, h->source, h->source_len, "host", report, sizeof report);
        if (!m) {
            vmapi_set_fault(c, h->name, h->name_len, "%s", report);
            zirk_arena_destroy(a);
            return ZIRKVM_SEAL_HOST_SOURCES;
        }
        // A seal that failed later may have left matches behind; without this reset those entries
        // would be skipped and keep old parameter data.
        for (u32 k = 0; k < h->entry_count; k++) h->entries[k].matched = 0;
        for (AstFn *f = m->fns; f; f = f->next) {
            for (u32 k = 0; k < h->entry_count; k++) {
                HostEntry *e = &h->entries[k];
                if (e->matched || e->name_len != f->name_len || memcmp(e->name, f->name, f->name_len) != 0) continue;
                e->param_count = f->param_count;
                e->string_mask = 0;
                u32 words = 0;
                for (u32 p = 0; p < f->param_count; p++) {
                    // A string sets its bit and takes two words, other types one: (string, int,
                    // string) gives mask 101 in binary and 2 + 1 + 2 = 5 words. The test p < 64
                    // keeps the shift within the mask's 64 bits.
                    bool str = p < 64 && is_string_type(f->params[p].type);
                    if (str) e->string_mask |= 1ull << p;
                    // 64 strings make exactly 128 words and pass; one more parameter of any type
                    // is refused below.
                    words += str ? 2 : 1;
                }
                // The argument array a host entry receives holds 128 words:
                // a function needing more would lose arguments, so it is refused.
                if (words > 128) {
                    vmapi_set_fault(c, h->name, h->name_len, "%.*s: %u argument words; a host function takes at most 128",
                                    static_cast<int>(e->name_len), e->name, words);
                    zirk_arena_destroy(a);
                    return ZIRKVM_SEAL_HOST_SOURCES;
                }
                e->matched = 1;
            }
        }
        zirk_arena_destroy(a);
    }
    // An entry whose name matches no function keeps matched at 0 and does not fail the seal.
    c->sealed = 1;
    return ZIRKVM_SEAL_OK;
}

// The text belongs to the context and lasts until the next seal attempt on an unsealed context or
// until the context is freed.
extern "C" const char *__zirkvm_context_fault(const ZirkvmContext *c, uint64_t *out_len) {
    if (out_len) *out_len = c && c->fault ? c->fault_len : 0;
    return c ? c->fault : nullptr;
}

extern "C" uint64_t __zirkvm_context_live(ZirkvmContext *c) {
    if (!c) return 0;
    vmapi_lock(&c->lock);
    // A snapshot: the count may change as soon as the lock is released.
    u64 n = c->live;
    vmapi_unlock(&c->lock);
    return n;
}

// Must run with no instance left and the lock not held, since the lock itself is torn down here.
void vmapi_context_free(ZirkvmContext *c) {
    while (c->cache) {
        ProgramCacheEntry *e = c->cache;
        // The list moves on before the entry is released, so the loop does not read an entry after
        // giving it away.
        c->cache = e->next;
        e->refs = 0;
        e->next = nullptr;
        vmapi_cache_release(nullptr, e);
    }
    for (u32 i = 0; i < c->host_count; i++) {
        HostModule *h = &c->hosts[i];
        for (u32 k = 0; k < h->entry_count; k++) free(h->entries[k].name);
        free(h->entries);
        free(h->name);
        free(h->iface);
        free(h->source);
    }
    free(c->hosts);
    zirk_host_types_free(c->types, c->types_count);
    for (u32 i = 0; i < c->module_count; i++) free(c->modules[i].text);
    free(c->modules);
    for (u32 i = 0; i < c->search_count; i++) free(c->search[i].text);
    free(c->search);
    free(c->stdlib);
    free(c->fault);
    free(c->name);
    if (c->spare_arena) zirk_arena_destroy(c->spare_arena);
    vmapi_lock_fini(&c->lock);
    free(c);
}

// A context whose instances are alive is freed when the last one goes: the
// instances point into it (their host entries, the cache and the lock).
extern "C" void __zirkvm_context_destroy(ZirkvmContext *c) {
    if (!c) return;
    // Reading the count and setting destroy_pending happen under one lock, so the last instance
    // cannot leave between the two and miss the request.
    vmapi_lock(&c->lock);
    bool live = c->live > 0;
    if (live) c->destroy_pending = 1;
    vmapi_unlock(&c->lock);
    // Freed only after unlocking, because vmapi_context_free finishes the lock and releases the
    // memory it lies in.
    if (!live) vmapi_context_free(c);
}
