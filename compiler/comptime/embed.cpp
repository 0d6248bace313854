// `@embed`: a file's bytes as a compile-time string. A relative path is read
// from the folder of the file that embeds it, as an import path is, so
// `../assets/x` from `src/` works; files over 16 MiB are refused. A script
// of an embedding context reads only files inside its context's search
// folders (or, without them, its own folder), judged after links are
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

// A path an embedding context's script may not name, as its imports may
// not: a ".." component or a backslash.
static bool leaves_folder(const char *p, u32 n) {
    for (u32 i = 0; i < n; i++) {
        if (p[i] == '\\') return true;
        if ((i == 0 || p[i - 1] == '/') && i + 1 < n && p[i] == '.' && p[i + 1] == '.' && (i + 2 == n || p[i + 2] == '/'))
            return true;
    }
    return false;
}

// The file a script of an embedding context embeds: relative to its own
// file when that lies in one of the context's folders, else in the first
// folder that has it; it must lie inside one of them once links are
// resolved. False after the refusal was reported.
static bool confined_path(ComptimeState *st, SrcLoc at, const char *file, const char *path, u32 len, char *full, u32 cap) {
    const AstModule *m = st->module;
    int pl = static_cast<int>(len > 512 ? 512 : len);
    const char *why = ct_fmt(st->arena, "@embed(\"%.*s\"): a script of an embedding context reads files of its search folders only",
                             pl, path);
    if (leaves_folder(path, len)) {
        ct_error(st, at, why);
        return false;
    }
    char real[CT_PATH_MAX], root[CT_PATH_MAX];
    u32 dl = dir_len(file);
    bool beside = false;
    if (file && ct_sys_real_path(file, real, sizeof real))
        for (u32 i = 0; i < m->confine_dir_count && !beside; i++)
            beside = ct_sys_real_path(m->confine_dirs[i], root, sizeof root) && under(real, root);
    bool found = false;
    for (u32 i = 0; !found && i <= m->confine_dir_count; i++) {
        const char *dir = i == 0 ? (beside ? file : nullptr) : m->confine_dirs[i - 1];
        u32 n = i == 0 ? dl : static_cast<u32>(dir ? strlen(dir) : 0);
        if (!dir) continue;
        bool slash = i > 0 && n && dir[n - 1] != '/' && dir[n - 1] != '\\';
        if (static_cast<u64>(n) + (slash ? 1 : 0) + len + 1 > cap) continue;
        memcpy(full, dir, n);
        if (slash) full[n++] = '/';
        memcpy(full + n, path, len);
        full[n + len] = 0;
        if (!ct_sys_real_path(full, real, sizeof real)) continue;
        for (u32 k = 0; k < m->confine_dir_count && !found; k++)
            found = ct_sys_real_path(m->confine_dirs[k], root, sizeof root) && under(real, root);
        if (!found) {
            ct_error(st, at, why);  // a link out of the folders
            return false;
        }
    }
    if (!found) ct_error(st, at, ct_fmt(st->arena, "@embed(\"%.*s\"): no search folder has the file", pl, path));
    return found;
}

bool ct_embed(ComptimeState *st, SrcLoc at, const char *path, u32 len, const u8 **out, u64 *out_len) {
    ZirkArena *a = st->arena;
    const char *file = zirk_loc_file(at) ? zirk_loc_file(at) : st->module->path;
    int pl = static_cast<int>(len > 512 ? 512 : len);
    if (len == 0 || memchr(path, 0, len)) {
        ct_error(st, at, "@embed needs the path of a file");
        return false;
    }
    bool absolute = ct_sys_is_absolute(path, len);
    char full[CT_PATH_MAX];
    bool in_folders = st->module->confined && st->module->confine_dirs;
    if (absolute && in_folders) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): a script of an embedding context reads files of its search folders only", pl, path));
        return false;
    }
    if (absolute && st->module->confined) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): a script reads files of its own folder only, not an absolute path", pl, path));
        return false;
    }
    u32 dl = absolute ? 0 : dir_len(file);
    if (in_folders) {
        if (!confined_path(st, at, file, path, len, full, sizeof full)) return false;
    } else if (static_cast<u64>(dl) + len + 1 > sizeof full) {
        ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): the path is too long", pl, path));
        return false;
    }
    if (!in_folders) {
        if (dl) memcpy(full, file, dl);
        memcpy(full + dl, path, len);
        full[dl + len] = 0;
    }
    if (st->module->confined && !in_folders) {
        char real[CT_PATH_MAX], root[CT_PATH_MAX], dir[CT_PATH_MAX];
        memcpy(dir, file, dl);
        dir[dl] = 0;
        if (!dl) memcpy(dir, ".", 2);
        if (!ct_sys_real_path(dir, root, sizeof root) || !ct_sys_real_path(full, real, sizeof real) || !under(real, root)) {
            ct_error(st, at, ct_fmt(a, "@embed(\"%.*s\"): a script reads files of its own folder only", pl, path));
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
