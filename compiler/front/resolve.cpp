#include "resolve.h"

#include <cstring>

#include "sys.h"

#ifdef _WIN32
static const char k_sep = '\\';
#else
static const char k_sep = '/';
#endif

static const u32 k_first_capacity = 16;
enum { NORMALIZE_MAX_COMPONENTS = 256 };

static const char k_ext[] = ".zirk";
static const u32 k_ext_len = sizeof k_ext - 1;

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// ---------------------------------------------------------------------------
// Path helpers

void zirk_path_normalize(char *path) {
    if (!path) return;
    size_t n = strlen(path);
    // "" would become "." and need a byte it does not have; it folds to nothing anyway.
    if (n == 0 || n >= ZIRK_PATH_MAX) return;

    char sep = k_sep;
    for (size_t i = 0; i < n; i++) {
        if (is_sep(path[i])) {
            sep = path[i];
            break;
        }
    }
    bool absolute = is_sep(path[0]);
#ifdef _WIN32
    // "\\server\share" names another machine; folded to one separator it
    // would name a directory on the current drive.
    bool unc = n >= 2 && is_sep(path[1]) && absolute;
#else
    bool unc = false;
#endif

    // Kept components as (start, length) into the path; the result is built
    // aside and copied back, never longer than the input.
    u32 start[NORMALIZE_MAX_COMPONENTS];
    u32 clen[NORMALIZE_MAX_COMPONENTS];
    u32 top = 0, seen = 0;
    size_t i = 0;
    while (i < n) {
        while (i < n && is_sep(path[i])) i++;
        size_t s = i;
        while (i < n && !is_sep(path[i])) i++;
        size_t len = i - s;
        if (len == 0 || (len == 1 && path[s] == '.')) continue;
        if (++seen > NORMALIZE_MAX_COMPONENTS) return;
        bool dotdot = len == 2 && path[s] == '.' && path[s + 1] == '.';
        if (dotdot && top > 0) {
            const char *prev = path + start[top - 1];
            u32 plen = clen[top - 1];
            bool prev_dotdot = plen == 2 && prev[0] == '.' && prev[1] == '.';
            bool prev_drive = prev[plen - 1] == ':';
            if (!prev_dotdot && !prev_drive) {
                top--;
                continue;
            }
        }
        start[top] = static_cast<u32>(s);
        clen[top] = static_cast<u32>(len);
        top++;
    }

    char out[ZIRK_PATH_MAX];
    size_t o = 0;
    if (unc && top > 0) out[o++] = sep;
    if (absolute) out[o++] = sep;
    for (u32 k = 0; k < top; k++) {
        if (k) out[o++] = sep;
        memcpy(out + o, path + start[k], clen[k]);
        o += clen[k];
    }
    if (o == 0) out[o++] = '.';
    memcpy(path, out, o);
    path[o] = 0;
}

static char fold_path_byte(char c) {
    if (c == '\\') return '/';
#ifdef _WIN32
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
#endif
    return c;
}

// Length without trailing separators, keeping a lone leading one.
static size_t trimmed_len(const char *p) {
    size_t n = strlen(p);
    while (n > 1 && is_sep(p[n - 1])) n--;
    return n;
}

bool zirk_path_same(const char *a, const char *b) {
    if (a == b) return true;
    if (!a || !b) return false;
    size_t la = trimmed_len(a), lb = trimmed_len(b);
    if (la != lb) return false;
    for (size_t i = 0; i < la; i++)
        if (fold_path_byte(a[i]) != fold_path_byte(b[i])) return false;
    return true;
}

u64 zirk_path_hash(const char *p) {
    u64 h = 0xCBF29CE484222325ull;
    size_t n = p ? trimmed_len(p) : 0;
    for (size_t i = 0; i < n; i++) h = (h ^ (u8)fold_path_byte(p[i])) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

// ---------------------------------------------------------------------------
// Resolver

ZirkResolver *zirk_resolver_create(ZirkArena *arena) {
    if (!arena) return nullptr;
    ZirkResolver *r = zirk_arena_new<ZirkResolver>(arena);
    if (!r) return nullptr;
    r->arena = arena;
    return r;
}

void zirk_resolver_add_path(ZirkResolver *r, const char *dir) {
    if (!r || !dir) return;
    for (u32 i = 0; i < r->count; i++)
        if (zirk_path_same(r->dirs[i], dir)) return;
    if (r->count == r->capacity) {
        if (r->capacity > UINT32_MAX / 2) return;
        u32 cap = r->capacity ? r->capacity * 2 : k_first_capacity;
        void *grown = zirk_arena_realloc(r->arena, r->dirs, r->capacity * sizeof(const char *),
                                         static_cast<u64>(cap) * sizeof(const char *),
                                         alignof(const char *));
        if (!grown) return;
        r->dirs = static_cast<const char **>(grown);
        r->capacity = cap;
    }
    r->dirs[r->count++] = dir;
}

u32 zirk_resolver_path_count(const ZirkResolver *r) { return r ? r->count : 0; }

// The module file for an import path in one directory: the directory, a
// separator, the path and ".zirk" unless it ends so, normalised; an arena copy
// when that names an existing file, else null.
static const char *try_resolve(ZirkResolver *r, const char *dir, const char *path, u32 len) {
    while (len >= 2 && path[0] == '.' && is_sep(path[1])) {
        path += 2;
        len -= 2;
    }
    bool has_ext = len >= k_ext_len && memcmp(path + len - k_ext_len, k_ext, k_ext_len) == 0;
    size_t dlen = strlen(dir);
    u64 total = static_cast<u64>(dlen) + 1 + len + (has_ext ? 0 : k_ext_len);
    if (total >= ZIRK_PATH_MAX) return nullptr;

    char cand[ZIRK_PATH_MAX];
    size_t o = 0;
    memcpy(cand, dir, dlen);
    o += dlen;
    cand[o++] = k_sep;
    memcpy(cand + o, path, len);
    o += len;
    if (!has_ext) {
        memcpy(cand + o, k_ext, k_ext_len);
        o += k_ext_len;
    }
    cand[o] = 0;
    zirk_path_normalize(cand);
    if (!zirk_is_file(cand)) return nullptr;
    return zirk_arena_strndup(r->arena, cand, strlen(cand));
}

// A NUL inside the import text would cut the file name short and name
// another file, so such a text resolves to nothing.
static bool import_text_ok(const char *path, u32 len) {
    if (!path) return false;
    return memchr(path, 0, len) == nullptr;
}

const char *zirk_resolve_module(ZirkResolver *r, const char *path, u32 len) {
    if (!r || !import_text_ok(path, len)) return nullptr;
    for (u32 i = 0; i < r->count; i++) {
        const char *found = try_resolve(r, r->dirs[i], path, len);
        if (found) return found;
    }
    return nullptr;
}

const char *zirk_resolve_relative(ZirkResolver *r, const char *importer, const char *path,
                                  u32 len) {
    if (!r || !import_text_ok(path, len)) return nullptr;
    char dir[ZIRK_PATH_MAX];
    size_t n = importer ? strlen(importer) : 0;
    size_t cut = n;
    while (cut > 0 && !is_sep(importer[cut - 1])) cut--;
    if (cut == 0) {
        strcpy(dir, ".");
    } else {
        size_t dlen = cut - 1;  // the directory stops before the separator
        if (dlen >= ZIRK_PATH_MAX) return nullptr;
        memcpy(dir, importer, dlen);
        dir[dlen] = 0;
    }
    const char *found = try_resolve(r, dir, path, len);
    if (found) return found;
    return zirk_resolve_module(r, path, len);
}
