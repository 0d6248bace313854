// zirk-dev: the developers' probe. One subcommand per compiler stage, each
// printing that stage's view of a file in a fixed, testable format.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "front/arena.h"
#include "front/scanner.h"
#include "front/sys.h"

struct DevCommand {
    const char *name;
    const char *usage;
    int (*run)(int argc, char **argv);  // argv[0] is the subcommand
};

// ---------------------------------------------------------------------------
// Helpers shared by the subcommands

// The whole file in a new malloc buffer (NUL-terminated, not counted in
// *out_len); null when it cannot be opened or read.
static char *read_file(const char *path, u64 *out_len) {
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    u64 cap = 65536, len = 0;
    char *buf = static_cast<char *>(malloc(cap + 1));
    while (buf) {
        len += fread(buf + len, 1, cap - len, f);
        if (len < cap) break;
        char *bigger = static_cast<char *>(realloc(buf, cap * 2 + 1));
        if (!bigger) {
            free(buf);
            buf = nullptr;
            break;
        }
        buf = bigger;
        cap *= 2;
    }
    bool failed = !buf || ferror(f);
    fclose(f);
    if (failed) {
        free(buf);
        return nullptr;
    }
    buf[len] = 0;
    *out_len = len;
    return buf;
}

// Writes bytes with backslash, tab, CR and LF escaped, so one item stays on
// one line.
static void put_escaped(const char *p, u64 n) {
    for (u64 i = 0; i < n; i++) {
        switch (p[i]) {
        case '\\': fputs("\\\\", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        case '\r': fputs("\\r", stdout); break;
        case '\n': fputs("\\n", stdout); break;
        default: putchar(p[i]); break;
        }
    }
}

static int command_usage(const char *usage) {
    fprintf(stderr, "usage: zirk-dev %s\n", usage);
    return 2;
}

// ---------------------------------------------------------------------------
// tokens FILE: one line per token up to and including TOK_EOF.

static int cmd_tokens(int argc, char **argv) {
    if (argc != 2) return command_usage("tokens FILE");
    const char *path = argv[1];
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) {
        fprintf(stderr, "zirk-dev: cannot read '%s'\n", path);
        return 2;
    }
    ZirkArena *arena = zirk_arena_create(0);
    ZirkScanner *s = arena ? zirk_scanner_create(arena, text, len, path) : nullptr;
    if (!s) {
        fprintf(stderr, "zirk-dev: '%s' is too large to scan\n", path);
        zirk_arena_destroy(arena);
        free(text);
        return 2;
    }
    Token t;
    do {
        zirk_scanner_next(&t, s);
        printf("%u:%u\t%s\t", t.loc.line, t.loc.col, zirk_token_kind_name(t.kind));
        put_escaped(t.text, t.len);
        putchar('\n');
    } while (t.kind != TOK_EOF);
    zirk_arena_destroy(arena);
    free(text);
    return fflush(stdout) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Dispatcher

int dev_asm(int argc, char **argv);   // dev_asm.cpp
int dev_cabi(int argc, char **argv);  // dev_cabi.cpp
int dev_parse(int argc, char **argv);  // dev_parse.cpp

static const DevCommand k_commands[] = {
    {"asm", "asm FILE [--mode 0|1]", dev_asm},
    {"cabi", "cabi TARGET SIGNATURE", dev_cabi},
    {"parse", "parse FILE [--dump] | parse --expr TEXT", dev_parse},
    {"tokens", "tokens FILE", cmd_tokens},
    {nullptr, nullptr, nullptr},
};

static int usage(void) {
    fprintf(stderr, "usage: zirk-dev COMMAND [ARGS]\ncommands:\n");
    for (const DevCommand *c = k_commands; c->name; c++) fprintf(stderr, "  %s\n", c->usage);
    return 2;
}

int main(int argc, char **argv) {
#ifdef _WIN32
    // UTF-8 arguments instead of the ANSI code page's, and output bytes as
    // written (no CR added before LF).
    i32 wargc = 0;
    char **wargv = zirk_utf8_argv(&wargc);
    if (wargv) {
        argc = wargc;
        argv = wargv;
    }
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) return usage();
    for (const DevCommand *c = k_commands; c->name; c++)
        if (strcmp(c->name, argv[1]) == 0) return c->run(argc - 1, argv + 1);
    fprintf(stderr, "zirk-dev: unknown command '%s'\n", argv[1]);
    return usage();
}
