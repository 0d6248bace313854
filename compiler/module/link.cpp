// Link checks: the libraries of a program's extern functions opened and their
// symbols looked up through the platform layer (link_posix.cpp reads the
// export table of a DLL itself; link_win32.cpp asks the system loader).
#include "link.h"

#include <cstdio>
#include <cstring>

static bool is_extern(const TacFn *f) { return f->block_count == 0 && f->lib_name && f->lib_name_len && !f->link_marker; }

static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

bool zirk_module_links_lib(const TacModule *tac, const char *library) {
    if (!tac || !library) return false;
    u32 n = (u32)strlen(library);
    for (u32 i = 0; i < tac->fn_count; i++) {
        const TacFn *f = &tac->fns[i];
        if (!is_extern(f) || f->lib_name_len < n || memcmp(f->lib_name, library, n) != 0) continue;
        if (f->lib_name_len == n || f->lib_name[n] == '.') return true;
    }
    return false;
}

static void report(DiagFn diag, void *user, const char *text) { zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, text, nullptr); }

bool zirk_link_check(const TacModule *tac, TargetId target, const char *dir, u32 dir_len, DiagFn diag, void *user) {
    if (!tac || target != ZIRK_TARGET_WIN64) return true;
    enum : u32 { MAX_LIBS = 64 };
    const char *names[MAX_LIBS];
    u32 lens[MAX_LIBS];
    u32 count = 0;
    for (u32 i = 0; i < tac->fn_count && count < MAX_LIBS; i++) {
        const TacFn *f = &tac->fns[i];
        if (!is_extern(f)) continue;
        bool seen = false;
        for (u32 k = 0; k < count && !seen; k++) seen = same(names[k], lens[k], f->lib_name, f->lib_name_len);
        if (!seen) names[count] = f->lib_name, lens[count++] = f->lib_name_len;
    }
    bool ok = true;
    for (u32 k = 0; k < count; k++) {
        char file[256];
        u32 n = lens[k] > 250 ? 250 : lens[k];
        memcpy(file, names[k], n);
        file[n] = 0;
        if (!memchr(file, '.', n)) memcpy(file + n, ".dll", 5);
        LinkLib *lib = link_lib_open(file);
        if (!lib && dir && dir_len) {
            char path[768];
            size_t fl = strlen(file);
            if (dir_len + 1 + fl < sizeof path) {
                memcpy(path, dir, dir_len);
                path[dir_len] = '\\';
                memcpy(path + dir_len + 1, file, fl + 1);
                lib = link_lib_open(path);
            }
        }
        char msg[600];
        if (!lib) {
            snprintf(msg, sizeof msg, "cannot find library '%s'", file);
            report(diag, user, msg);
            ok = false;
            continue;
        }
        for (u32 i = 0; i < tac->fn_count; i++) {
            const TacFn *f = &tac->fns[i];
            if (!is_extern(f) || !same(f->lib_name, f->lib_name_len, names[k], lens[k])) continue;
            const char *s = f->link_name ? f->link_name : f->name;
            u32 sl = f->link_name ? f->link_name_len : f->name_len;
            char sym[256];
            if (sl > 255) sl = 255;
            memcpy(sym, s, sl);
            sym[sl] = 0;
            if (link_lib_has(lib, sym)) continue;
            snprintf(msg, sizeof msg, "unresolved symbol '%s' in '%s'", sym, file);
            report(diag, user, msg);
            ok = false;
        }
        link_lib_close(lib);
    }
    return ok;
}
