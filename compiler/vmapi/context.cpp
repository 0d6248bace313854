// Embedding contexts: configuration, seal and the host modules' sources.
// A context is configured by one thread, sealed once, then shared by
// instances on any thread; its lock guards the live count and the program
// cache only.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "front/regions.h"
#include "front/scanner.h"
#include "vmapi_int.h"

char *vmapi_dup(const char *text, i64 len) {
    if (len < 1 || !text) len = 0;
    char *p = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (!p) return nullptr;
    if (len) memcpy(p, text, static_cast<size_t>(len));
    p[len] = 0;
    return p;
}

bool vmapi_grow(void **array, u32 *cap, u32 count, u64 elem, u32 first) {
    if (count < *cap) return true;
    u32 nc = *cap ? *cap * 2 : first;
    void *n = realloc(*array, nc * elem);
    if (!n) return false;
    *array = n;
    *cap = nc;
    return true;
}

void vmapi_set_fault(ZirkvmContext *c, const char *module, u32 module_len, const char *fmt, ...) {
    if (c->fault) return;  // the first fault of a seal stays
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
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

extern "C" int64_t __zirkvm_context_add_host(ZirkvmContext *c, const char *name, int64_t name_len, const char *iface,
                                             int64_t iface_len) {
    if (!c || c->sealed) return -1;
    if (!vmapi_grow(reinterpret_cast<void **>(&c->hosts), &c->host_cap, c->host_count, sizeof(HostModule), 4)) return -1;
    HostModule h;
    memset(&h, 0, sizeof h);
    h.name = vmapi_dup(name, name_len);
    h.iface = vmapi_dup(iface, iface_len);
    if (!h.name || !h.iface) {
        free(h.name);
        free(h.iface);
        return -1;
    }
    h.name_len = static_cast<u32>(strlen(h.name));
    h.iface_len = iface_len > 0 ? static_cast<u64>(iface_len) : 0;
    c->hosts[c->host_count] = h;
    return c->host_count++;
}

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

extern "C" void __zirkvm_context_set_stdlib(ZirkvmContext *c, const char *dir, int64_t len, uint64_t relative) {
    if (!c || c->sealed) return;
    free(c->stdlib);
    c->stdlib = len >= 1 ? vmapi_dup(dir, len) : nullptr;
    c->relative_imports = relative != 0;
}

// ---- the generated sources -------------------------------------------------------------

// A growable heap text; `bad` once an append failed.
struct Text {
    char *p;
    u64 len, cap;
    bool bad;
};

static void put(Text *t, const char *s, u64 n) {
    if (t->bad) return;
    if (t->len + n + 1 > t->cap) {
        u64 nc = t->cap ? t->cap * 2 : 256;
        while (nc < t->len + n + 1) nc *= 2;
        char *np = static_cast<char *>(realloc(t->p, nc));
        if (!np) {
            t->bad = true;
            return;
        }
        t->p = np;
        t->cap = nc;
    }
    memcpy(t->p + t->len, s, n);
    t->len += n;
    t->p[t->len] = 0;
}
static void puts_(Text *t, const char *s) { put(t, s, strlen(s)); }

// The body rule of struct and enum declarations: members end with ';' and
// the body with " }"; nothing after the last '}' is kept.
static void put_decl_body(Text *t, const char *s, u64 n) {
    u64 close = n;
    for (u64 i = n; i > 0; i--)
        if (s[i - 1] == '}') {
            close = i - 1;
            break;
        }
    if (close == n) {
        put(t, s, n);
        return;
    }
    u64 e = close;
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    put(t, s, e);
    if (e > 0 && s[e - 1] != ';' && s[e - 1] != '{' && s[e - 1] != '}') puts_(t, ";");
    puts_(t, " }");
}

// Direct form of one function line "name(params) -> result": an extern of
// the module's library, or, when a parameter has a default, an extern
// without defaults and a public function that passes every parameter on.
static void put_direct(Text *t, const char *s, u64 n) {
    const char *open = static_cast<const char *>(memchr(s, '(', n));
    bool has_default = false;
    u64 close = n;
    if (open) {
        int depth = 0;
        bool q = false;
        for (u64 i = static_cast<u64>(open - s); i < n; i++) {
            char ch = s[i];
            if (q) {
                if (ch == '\\') i++;
                else if (ch == '"') q = false;
                continue;
            }
            if (ch == '"') q = true;
            else if (ch == '(' || ch == '[' || ch == '{') depth++;
            else if (ch == ')' || ch == ']' || ch == '}') {
                if (--depth == 0 && ch == ')') {
                    close = i;
                    break;
                }
            } else if (ch == '=' && depth == 1 && i > 0 && s[i - 1] == ' ') has_default = true;
        }
    }
    if (!has_default || close == n) {
        puts_(t, "pub extern fn ");
        put(t, s, n);
        puts_(t, ";\n");
        return;
    }
    u64 name_len = static_cast<u64>(open - s);
    // Parameters split at depth-1 commas.
    u64 starts[65], ends[65];
    u32 count = 0;
    {
        int depth = 0;
        bool q = false;
        u64 from = static_cast<u64>(open - s) + 1;
        for (u64 i = from; i <= close && count < 65; i++) {
            char ch = s[i];
            if (q) {
                if (ch == '\\') i++;
                else if (ch == '"') q = false;
                continue;
            }
            if (ch == '"') q = true;
            else if (ch == '(' || ch == '[' || ch == '{') depth++;
            else if ((ch == ')' || ch == ']' || ch == '}') && depth > 0) depth--;
            else if ((ch == ',' && depth == 0) || i == close) {
                starts[count] = from;
                ends[count] = i;
                count++;
                from = i + 1;
            }
        }
    }
    puts_(t, "extern fn __hx_def_");
    put(t, s, name_len);
    puts_(t, "(");
    bool first = true;
    for (u32 k = 0; k < count; k++) {
        u64 a = starts[k], b = ends[k];
        while (a < b && s[a] == ' ') a++;
        if (a == b) continue;
        u64 e = a;
        while (e < b && !(s[e] == '=' && e > a && s[e - 1] == ' ')) e++;
        while (e > a && s[e - 1] == ' ') e--;
        if (!first) puts_(t, ", ");
        first = false;
        put(t, s + a, e - a);
    }
    put(t, s + close, n - close);
    puts_(t, ";\npub fn ");
    put(t, s, n);
    bool is_void = n >= 7 && memcmp(s + n - 7, "-> void", 7) == 0;
    puts_(t, is_void ? " {\n    " : " {\n    return ");
    puts_(t, "__hx_def_");
    put(t, s, name_len);
    puts_(t, "(");
    first = true;
    for (u32 k = 0; k < count; k++) {
        u64 a = starts[k], b = ends[k];
        while (a < b && s[a] == ' ') a++;
        if (a == b) continue;
        if (b - a > 7 && memcmp(s + a, "@keeps ", 7) == 0) a += 7;
        u64 e = a;
        while (e < b && s[e] != ':') e++;
        while (e > a && s[e - 1] == ' ') e--;
        if (!first) puts_(t, ", ");
        first = false;
        put(t, s + a, e - a);
    }
    puts_(t, ");\n}\n");
}

// One host module's source from its interface lines.
static bool make_one(ZirkvmContext *c, HostModule *h) {
    Text decls = {}, fns = {};
    const char *s = h->iface;
    u64 n = h->iface_len, i = 0;
    bool ok = true;
    while (i < n && ok) {
        u64 e = i;
        while (e < n && s[e] != '\n') e++;
        const char *line = s + i;
        u64 ll = e - i;
        if (ll && line[ll - 1] == '\r') ll--;
        u64 next = e < n ? e + 1 : n;
        const char *sp = static_cast<const char *>(memchr(line, ' ', ll));
        if (sp) {
            u64 kl = static_cast<u64>(sp - line);
            const char *rest = sp + 1;
            u64 rl = ll - kl - 1;
            const char *dot = static_cast<const char *>(memchr(rest, '.', rl));
            bool own = !dot || (static_cast<u64>(dot - rest) == h->name_len && memcmp(rest, h->name, h->name_len) == 0);
            const char *after = dot ? dot + 1 : rest;
            u64 al = rl - static_cast<u64>(after - rest);
            if (kl == 2 && memcmp(line, "fn", 2) == 0) {
                put(&fns, after, al);
                puts_(&fns, "\n");
            } else if (kl == 3 && memcmp(line, "gen", 3) == 0) {
                const char *sz = static_cast<const char *>(memchr(after, ' ', al));
                u64 size = 0;
                bool have = false;
                if (sz) {
                    for (const char *q = sz + 1; q < after + al && *q >= '0' && *q <= '9'; q++) {
                        size = size * 10 + static_cast<u64>(*q - '0');
                        have = true;
                    }
                }
                u64 left = n - next;
                if (!have || size > left) {
                    vmapi_set_fault(c, h->name, h->name_len, "the generator `%.*s` is %zu bytes, but %zu are left of the interface text",
                                    static_cast<int>(sz ? static_cast<u64>(sz - rest) : rl), rest, static_cast<size_t>(have ? size : 0),
                                    static_cast<size_t>(left));
                    ok = false;
                    break;
                }
                puts_(&decls, "pub @zirk ");
                put(&decls, s + next, size);
                puts_(&decls, "\n");
                next += size;
                if (next < n && s[next] == '\n') next++;
            } else if (own && ((kl == 6 && memcmp(line, "struct", 6) == 0) || (kl == 4 && memcmp(line, "enum", 4) == 0))) {
                puts_(&decls, "pub ");
                put(&decls, line, kl + 1);
                put_decl_body(&decls, after, al);
                puts_(&decls, "\n");
            } else if (own && kl == 6 && memcmp(line, "nocomp", 6) == 0) {
                const char *ns = static_cast<const char *>(memchr(after, ' ', al));
                u64 nl = ns ? static_cast<u64>(ns - after) : al;
                puts_(&decls, "pub const __noscript_");
                put(&decls, after, nl);
                puts_(&decls, ": string = \"");
                for (const char *q = ns ? ns + 1 : after + al; q < after + al; q++) {
                    if (*q == '\\' || *q == '{' || *q == '}' || *q == '"') puts_(&decls, "\\");
                    put(&decls, q, 1);
                }
                puts_(&decls, "\";\n");
            }
        }
        i = next;
    }
    if (!ok || decls.bad || fns.bad) {
        free(decls.p);
        free(fns.p);
        return false;
    }
    Text src = {};
    puts_(&src, "@link(\"__host__");
    put(&src, h->name, h->name_len);
    puts_(&src, "\");\n");
    if (decls.len) put(&src, decls.p, decls.len);
    for (u64 k = 0; k < fns.len;) {
        u64 e = k;
        while (e < fns.len && fns.p[e] != '\n') e++;
        if (e > k) put_direct(&src, fns.p + k, e - k);
        k = e + 1;
    }
    free(decls.p);
    free(fns.p);
    if (src.bad) {
        free(src.p);
        return false;
    }
    if (!src.p) puts_(&src, "\n");
    free(h->source);
    h->source = src.p;
    h->source_len = src.len;
    return !src.bad;
}

bool vmapi_make_host_sources(ZirkvmContext *c) {
    for (u32 i = 0; i < c->host_count; i++)
        if (!make_one(c, &c->hosts[i])) return false;
    return true;
}

// ---- seal -------------------------------------------------------------------------

struct FirstError {
    bool taken;
    u32 line, col;
    char message[512];
};

static void first_error(const Diagnostic *d, void *user) {
    FirstError *fe = static_cast<FirstError *>(user);
    if (fe->taken || d->severity != DIAG_ERROR) return;
    fe->taken = true;
    fe->line = d->loc.line;
    fe->col = d->loc.col;
    snprintf(fe->message, sizeof fe->message, "%s", d->message && d->message[0] ? d->message : "a parse error");
}

static void parse_report(ZirkvmContext *c, const HostModule *h, const FirstError *fe) {
    if (!fe->taken) {
        vmapi_set_fault(c, h->name, h->name_len, "its interface did not parse");
        return;
    }
    const char *s = h->source;
    u64 n = h->source_len, i = 0;
    for (u32 line = 1; line < fe->line && i < n; i++)
        if (s[i] == '\n') line++;
    u64 e = i;
    while (e < n && s[e] != '\n' && e - i < 200) e++;
    vmapi_set_fault(c, h->name, h->name_len, "%u:%u: %s, in `%.*s`", fe->line, fe->col, fe->message, static_cast<int>(e - i),
                    s + i);
}

static bool is_string_type(const AstTypeRef *t) {
    return t && t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING;
}

extern "C" int32_t __zirkvm_context_seal(ZirkvmContext *c, const ZirkvmContext *parent) {
    if (!c) return ZIRKVM_SEAL_HOST_SOURCES;
    if (c->sealed) return ZIRKVM_SEAL_OK;  // sealed contexts no longer change
    free(c->fault);
    c->fault = nullptr;
    c->fault_len = 0;
    if (c->flags & ZIRKVM_ALLOW_THREADS) return ZIRKVM_SEAL_THREADS;
    for (u32 i = 1; i < c->host_count; i++)
        for (u32 j = 0; j < i; j++)
            if (c->hosts[i].name_len == c->hosts[j].name_len &&
                memcmp(c->hosts[i].name, c->hosts[j].name, c->hosts[i].name_len) == 0) {
                vmapi_set_fault(c, c->hosts[i].name, c->hosts[i].name_len, "");
                if (c->fault) c->fault_len = c->hosts[i].name_len, c->fault[c->fault_len] = 0;
                return ZIRKVM_SEAL_DUPLICATE_HOST;
            }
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
        if (c->flags & ~parent->flags) return ZIRKVM_SEAL_ABOVE_PARENT;
        for (int k = 0; k < 5; k++)
            if (parent->limits[k] != 0 && (c->limits[k] == 0 || c->limits[k] > parent->limits[k])) return ZIRKVM_SEAL_ABOVE_PARENT;
    }
    if (!vmapi_make_host_sources(c)) {
        if (!c->fault) vmapi_set_fault(c, "", 0, "out of memory making the host modules' sources");
        return ZIRKVM_SEAL_HOST_SOURCES;
    }
    for (u32 i = 0; i < c->host_count; i++) {
        HostModule *h = &c->hosts[i];
        ZirkArena *a = zirk_arena_create(64 * 1024);
        if (!a) return ZIRKVM_SEAL_HOST_SOURCES;
        FirstError fe;
        memset(&fe, 0, sizeof fe);
        AstModule *m = zirk_parse_source(a, h->source, h->source_len, "host", first_error, &fe);
        if (!m) {
            parse_report(c, h, &fe);
            zirk_arena_destroy(a);
            return ZIRKVM_SEAL_HOST_SOURCES;
        }
        for (u32 k = 0; k < h->entry_count; k++) h->entries[k].matched = 0;
        for (AstFn *f = m->fns; f; f = f->next) {
            for (u32 k = 0; k < h->entry_count; k++) {
                HostEntry *e = &h->entries[k];
                if (e->matched || e->name_len != f->name_len || memcmp(e->name, f->name, f->name_len) != 0) continue;
                e->param_count = f->param_count;
                e->string_mask = 0;
                u32 words = 0;
                for (u32 p = 0; p < f->param_count; p++) {
                    bool str = p < 64 && is_string_type(f->params[p].type);
                    if (str) e->string_mask |= 1ull << p;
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
    c->sealed = 1;
    return ZIRKVM_SEAL_OK;
}

extern "C" const char *__zirkvm_context_fault(const ZirkvmContext *c, uint64_t *out_len) {
    if (out_len) *out_len = c && c->fault ? c->fault_len : 0;
    return c ? c->fault : nullptr;
}

extern "C" uint64_t __zirkvm_context_live(ZirkvmContext *c) {
    if (!c) return 0;
    vmapi_lock(&c->lock);
    u64 n = c->live;
    vmapi_unlock(&c->lock);
    return n;
}

void vmapi_context_free(ZirkvmContext *c) {
    while (c->cache) {
        ProgramCacheEntry *e = c->cache;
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
    for (u32 i = 0; i < c->module_count; i++) free(c->modules[i].text);
    free(c->modules);
    for (u32 i = 0; i < c->search_count; i++) free(c->search[i].text);
    free(c->search);
    free(c->stdlib);
    free(c->fault);
    free(c->name);
    vmapi_lock_fini(&c->lock);
    free(c);
}

// A context whose instances are alive is freed when the last one goes: the
// instances point into it (their host entries, the cache and the lock).
extern "C" void __zirkvm_context_destroy(ZirkvmContext *c) {
    if (!c) return;
    vmapi_lock(&c->lock);
    bool live = c->live > 0;
    if (live) c->destroy_pending = 1;
    vmapi_unlock(&c->lock);
    if (!live) vmapi_context_free(c);
}
