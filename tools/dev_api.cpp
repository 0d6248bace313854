// zirk-dev api FILE: the module API text of a parsed source file, the module
// named after the file (its base name without ".zirk"). Components are not
// listed: whether a host can drive one is the compile-time engine's call.
// Exit 0, 1 when the file does not parse or memory ran out, 2 on usage or an
// unreadable file.
//
// zirk-dev manifest FILE: the library manifest of a one-module library named
// after the file, with the module of the same name.
// zirk-dev manifest-check OLD NEW: the compatibility report of two manifests,
// one problem per message on stdout; exit 0 when compatible, 1 when the new
// one breaks the old one's callers, 2 on usage, an unreadable file or memory
// running out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/api_text.h"
#include "check/manifest.h"
#include "dev.h"
#include "front/regions.h"

// The module's name: the file's base name without ".zirk".
void dev_module_name(const char *path, const char **out, u32 *out_len) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    u32 n = (u32)strlen(base);
    if (n > 5 && strcmp(base + n - 5, ".zirk") == 0) n -= 5;
    *out = base;
    *out_len = n;
}

// Parses FILE into a new arena; null after the parser's diagnostics.
AstModule *dev_parse_module(const char *path, DevSource *src, char **text) {
    u64 len = 0;
    *text = dev_read_file(path, &len);
    if (!*text) return nullptr;
    if (!dev_source_open(src, path, *text, len, "parse")) {
        free(*text);
        *text = nullptr;
        return nullptr;
    }
    src->opts.style = 0;
    src->opts.color = false;
    return zirk_parse_source(src->arena, *text, len, path, zirk_diag_render_fn, &src->opts);
}

int dev_api(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: zirk-dev api FILE\n");
        return 2;
    }
    DevSource src;
    char *text = nullptr;
    AstModule *m = dev_parse_module(argv[1], &src, &text);
    if (!text) return 2;
    int rc = 1;
    if (m) {
        const char *name;
        u32 nl;
        dev_module_name(argv[1], &name, &nl);
        u64 len = 0;
        char *api = zirk_module_api(m, name, nl, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &len);
        if (api) {
            fwrite(api, 1, len, stdout);
            free(api);
            rc = 0;
        } else {
            fprintf(stderr, "zirk-dev: out of memory writing the API of '%s'\n", argv[1]);
        }
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}

int dev_manifest(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: zirk-dev manifest FILE\n");
        return 2;
    }
    DevSource src;
    char *text = nullptr;
    AstModule *m = dev_parse_module(argv[1], &src, &text);
    if (!text) return 2;
    int rc = 1;
    if (m) {
        const char *name;
        u32 nl;
        dev_module_name(argv[1], &name, &nl);
        u64 len = 0;
        AstModule *mods[1] = {m};
        const char *names[1] = {name};
        u32 lens[1] = {nl};
        char *man = zirk_library_api(name, nl, mods, names, lens, 1, &len);
        if (man) {
            fwrite(man, 1, len, stdout);
            free(man);
            rc = 0;
        } else {
            fprintf(stderr, "zirk-dev: out of memory writing the manifest of '%s'\n", argv[1]);
        }
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}

static void print_problem(const Diagnostic *d, void *) { printf("%s\n", d->message); }

int dev_manifest_check(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zirk-dev manifest-check OLD NEW\n");
        return 2;
    }
    u64 ol = 0, nl = 0;
    char *o = dev_read_file(argv[1], &ol);
    if (!o) return 2;
    char *n = dev_read_file(argv[2], &nl);
    if (!n) {
        free(o);
        return 2;
    }
    u32 problems = zirk_library_api_check(o, ol, n, nl, print_problem, nullptr);
    free(o);
    free(n);
    if (fflush(stdout) != 0) return 2;
    if (problems == 0xffffffffu) return 2;
    return problems ? 1 : 0;
}
