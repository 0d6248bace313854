// Helpers the zirk-dev subcommands share (see dev.h).
#include "dev.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/pool.h"
#include "front/sys.h"
#include "module/module.h"
#include "tac/tac_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

bool dev_stderr_is_terminal(void) {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

static void threads_for_program(void *user, u64 bytes) {
    DevThreads *t = static_cast<DevThreads *>(user);
    t->gated = false;
    if (t->root_bytes + bytes < DEV_THREADS_FROM) return;
    codegen_set_threads(t->want);
    if (t->pool) codegen_pool_begin(t->want);
}

void dev_threads_begin(DevThreads *t, const char *root_path, bool chosen, bool pool) {
    t->want = codegen_threads();
    t->root_bytes = 0;
    t->pool = pool;
    t->gated = false;
    u64 size = 0;
    if (!chosen && t->want > 1 && zirk_file_stat(root_path, &size) >= 0 && size < DEV_THREADS_FROM) {
        t->root_bytes = size;
        t->gated = true;
        codegen_set_threads(1);
        zirk_compile_set_parsed_hook(threads_for_program, t);
        return;
    }
    if (!chosen && size >= DEV_WIDE_FROM) {
        u32 n = codegen_processors();
        t->want = n < CODEGEN_MAX_THREADS ? n : CODEGEN_MAX_THREADS;
        codegen_set_threads(t->want);
    }
    if (pool) codegen_pool_begin(t->want);
}

void dev_threads_end(DevThreads *t) {
    if (t->gated) zirk_compile_set_parsed_hook(nullptr, nullptr);
    t->gated = false;
}

// The source manager and the scanner hold texts shorter than 4 GiB.
static const u64 k_max_source = 0xFFFFFFFEull;

char *dev_read_file(const char *path, u64 *out_len) {
    // A regular file's size is known before reading: refuse it whole.
    u64 size = 0;
    if (zirk_file_stat(path, &size) >= 0 && size > k_max_source) {
        fprintf(stderr, "zirk-dev: '%s' is too large to read (4 GiB or more)\n", path);
        return nullptr;
    }
    FILE *f = zirk_fopen(path, "rb");
    char *buf = nullptr;
    u64 len = 0;
    bool too_large = false;
    bool no_room = false;  // the buffer could not be had: memory ran out
    if (f) {
        // A regular file is read in one go into a buffer of its size (one
        // byte more, to see its end); what else it is grows the buffer.
        u64 cap = size ? size + 1 : 65536;
        buf = static_cast<char *>(malloc(cap + 1));
        if (buf) zirk_pages_large(buf, cap + 1);
        while (buf) {
            len += fread(buf + len, 1, cap - len, f);
            if (len < cap) break;
            // A device or pipe without end stops at the limit.
            if (len > k_max_source) {
                too_large = true;
                break;
            }
            u64 next = cap * 2 > k_max_source + 1 ? k_max_source + 1 : cap * 2;
            char *bigger = static_cast<char *>(realloc(buf, next + 1));
            if (!bigger) {
                free(buf);
                buf = nullptr;
                break;
            }
            buf = bigger;
            cap = next;
        }
        no_room = !buf;
        bool failed = !buf || ferror(f) || too_large;
        fclose(f);
        if (failed) {
            free(buf);
            buf = nullptr;
        }
    }
    if (too_large) {
        fprintf(stderr, "zirk-dev: '%s' is too large to read (4 GiB or more)\n", path);
        return nullptr;
    }
    if (no_room) {
        fprintf(stderr, "%s: error: %s\n", path, zirk_arena_oom_message());
        return nullptr;
    }
    if (!buf) {
        fprintf(stderr, "zirk-dev: cannot read '%s'\n", path);
        return nullptr;
    }
    buf[len] = 0;
    *out_len = len;
    return buf;
}

void dev_put_escaped(const char *p, u64 n) {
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

bool dev_source_open(DevSource *out, const char *path, const char *text, u64 len, const char *what) {
    memset(out, 0, sizeof *out);
    out->arena = zirk_arena_create(0);
    ZirkSrcmgr *sm = out->arena ? zirk_srcmgr_create(out->arena) : nullptr;
    out->scanner = sm ? zirk_scanner_create(out->arena, text, len, path) : nullptr;
    if (!out->scanner) {
        fprintf(stderr, "zirk-dev: '%s' is too large to %s\n", path, what);
        zirk_arena_destroy(out->arena);
        out->arena = nullptr;
        return false;
    }
    out->opts.srcmgr = sm;
    out->opts.default_source = zirk_srcmgr_add(sm, path, text, len);
    // A flood of errors (a generated file, a fuzzer's input) stops here.
    out->opts.max_errors = DEV_MAX_ERRORS;
    return true;
}

TacModule *dev_read_tac(const char *path, const char *cmd, ZirkArena **out_arena) {
    *out_arena = nullptr;
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return nullptr;
    ZirkArena *arena = zirk_arena_create(1 << 20);
    TacTextError err;
    TacModule *m = arena ? tac_text_read(arena, text, len, &err) : nullptr;
    free(text);
    if (!m) {
        if (arena) fprintf(stderr, "%s:%u:%u: error: %s\n", path, err.line, err.col, err.message);
        else fprintf(stderr, "zirk-dev %s: out of memory\n", cmd);
        zirk_arena_destroy(arena);
        return nullptr;
    }
    *out_arena = arena;
    return m;
}
