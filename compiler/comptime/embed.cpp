// `@embed`: a file's bytes as a compile-time string. A relative path is read
// from the folder of the file that embeds it, as an import path is, so
// `../assets/x` from `src/` works; files over 16 MiB are refused. A script
// of an embedding context reads only files inside its own folder or the
// context's search folders (the context's rule), judged after links are
// resolved: no absolute path, no `../` or link out of them.
#include <cstdio>
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"
#include "ct_sys.h"

enum : u64 { CT_EMBED_MAX = 16ull << 20 };
enum : u32 { CT_PATH_MAX = 4096 };

static u32 dir_len(const char *file) {
    u32 n = 0;
    for (u32 i = 0; file && file[i]; i++)
        if (file[i] == '/' || file[i] == '\\') n = i + 1;
    return n;
}

static bool under(const char *path, const char *dir) {
    size_t n = strlen(dir);
    if (n && dir[n - 1] == '/') n--;
    return strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == 0);
}

bool ct_embed(ComptimeState *st, SrcLoc at, const char *path, u32 len, const u8 **out, u64 *out_len) {
    ZirkArena *a = st->arena;
    const char *file = at.file ? at.file : st->module->path;
    int pl = static_cast<int>(len > 512 ? 512 : len);
    if (len == 0 || memchr(path, 0, len)) {
        ct_error(st, at, "@embed needs the path of a file");
        return false;
    }
    bool absolute = ct_sys_is_absolute(path, len);
    if (absolute && st->module->confined) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): a script reads files of its own folder only, not an absolute path", pl, path));
        return false;
    }
    char full[CT_PATH_MAX];
    u32 dl = absolute ? 0 : dir_len(file);
    if (static_cast<u64>(dl) + len + 1 > sizeof full) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): the path is too long", pl, path));
        return false;
    }
    if (dl) memcpy(full, file, dl);
    memcpy(full + dl, path, len);
    full[dl + len] = 0;
    if (st->module->confined) {
        char real[CT_PATH_MAX], root[CT_PATH_MAX], dir[CT_PATH_MAX];
        memcpy(dir, file, dl);
        dir[dl] = 0;
        if (!dl) memcpy(dir, ".", 2);
        void *rule_user = nullptr;
        CtEmbedRuleFn rule = ct_embed_rule(&rule_user);
        bool real_ok = ct_sys_real_path(full, real, sizeof real);
        bool inside = real_ok && ct_sys_real_path(dir, root, sizeof root) && under(real, root);
        if (!inside && real_ok && rule) inside = rule(rule_user, real);
        if (!inside) {
            ct_error(st, at,
                     ct_fmt(a, rule ? "@embed(\"%.*s\"): a script reads files of its own folder and of its context's search folders only"
                                    : "@embed(\"%.*s\"): a script reads files of its own folder only",
                            pl, path));
            return false;
        }
    }
    FILE *f = fopen(full, "rb");
    if (!f) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): cannot read the file", pl, path));
        return false;
    }
    // Read up to one byte past the bound, so a larger file is known without
    // trusting its reported size.
    u64 cap = 65536, n = 0;
    u8 *buf = nullptr;
    for (;;) {
        u8 *grown = static_cast<u8 *>(zirk_arena_alloc(a, cap + 1, 16));
        if (!grown) {
            fclose(f);
            ct_error(st, at, "out of memory for compile-time execution");
            return false;
        }
        if (n) memcpy(grown, buf, n);
        buf = grown;
        size_t got = fread(buf + n, 1, static_cast<size_t>(cap - n), f);
        n += got;
        if (n > CT_EMBED_MAX) {
            fclose(f);
            ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): the file is larger than 16 MiB", pl, path));
            return false;
        }
        if (n < cap) break;
        cap = cap * 2 > CT_EMBED_MAX + 1 ? CT_EMBED_MAX + 1 : cap * 2;
    }
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): cannot read the file", pl, path));
        return false;
    }
    buf[n] = 0;
    ct_add_range(st, buf, n + 1);
    *out = buf;
    *out_len = n;
    return true;
}
