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
#if defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// The file's bytes in a new malloc block with `head` bytes free ahead of
// them (the block is the answer less `head`).
static char *read_whole(const char *path, u64 head, u64 *out_len) {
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
        char *block = static_cast<char *>(malloc(head + cap + 1));
        buf = block ? block + head : nullptr;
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
            char *bigger = static_cast<char *>(realloc(buf - head, head + next + 1));
            if (!bigger) {
                free(buf - head);
                buf = nullptr;
                break;
            }
            buf = bigger + head;
            cap = next;
        }
        no_room = !buf;
        bool failed = !buf || ferror(f) || too_large;
        fclose(f);
        if (failed) {
            if (buf) free(buf - head);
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

char *dev_read_file(const char *path, u64 *out_len) { return read_whole(path, 0, out_len); }

// Ahead of a source text: where its memory came from, for dev_free_source.
struct SourceHead {
    void *base;
    u64 mapped;  // bytes mapped at base; 0: base is a malloc block
};
enum : u64 { SOURCE_HEAD = 64 };
static_assert(sizeof(SourceHead) <= SOURCE_HEAD, "the head fits ahead of the text");

#if defined(__linux__)
// Fresh memory is most of what reading a large file costs: taken as the
// copy touches it, every page is a fault of its own. A text of
// SOURCE_MAP_FROM bytes or more gets its pages made in one call before the
// copy instead (64 KiB to 2 MiB: 40 to 60 % less time), and the whole
// blocks of SOURCE_LARGE bytes in it large pages, each made at a fraction
// of the cost of its small ones (2 MiB: 0.2 ms against 1.3). The memory is
// rounded up to a whole large block where that adds at most an eighth of
// it, and what the text does not use of that goes back once it is read.
// The text stays a copy of its own, like the one read into a malloc
// block, so a file changed or cut short during the build cannot change or
// take away bytes already read.
enum : u64 { SOURCE_MAP_FROM = 64u << 10, SOURCE_LARGE = 2u << 20 };

// The text of the open regular file fd, `size` bytes; null (nothing left
// to free) when the memory cannot be had or the file did not read as
// exactly `size` bytes: the caller then reads it the ordinary way.
static char *map_source(int fd, u64 size) {
    long ps = sysconf(_SC_PAGESIZE);
    u64 page = ps > 0 ? static_cast<u64>(ps) : 4096;
    u64 len = (SOURCE_HEAD + size + 1 + page - 1) / page * page;
    u64 large = len / SOURCE_LARGE * SOURCE_LARGE;
    u64 whole = (len + SOURCE_LARGE - 1) / SOURCE_LARGE * SOURCE_LARGE;
    if (whole - len <= len / 8) large = len = whole;
    // Large pages need blocks at their own alignment: a reservation one
    // block longer, trimmed to it.
    u64 reserve = large ? len + SOURCE_LARGE : len;
    void *r = mmap(nullptr, static_cast<size_t>(reserve), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) return nullptr;
    char *base = static_cast<char *>(r);
    if (large) {
        uintptr_t at = (reinterpret_cast<uintptr_t>(r) + SOURCE_LARGE - 1) & ~static_cast<uintptr_t>(SOURCE_LARGE - 1);
        u64 before = at - reinterpret_cast<uintptr_t>(r), after = reserve - before - len;
        base = reinterpret_cast<char *>(at);
        if (before) munmap(r, static_cast<size_t>(before));
        if (after) munmap(base + len, static_cast<size_t>(after));
#ifdef MADV_HUGEPAGE
        madvise(base, static_cast<size_t>(large), MADV_HUGEPAGE);
#endif
    }
#ifdef MADV_POPULATE_WRITE
    madvise(base, static_cast<size_t>(len), MADV_POPULATE_WRITE);  // refused by older systems: pages come as touched
#endif
    char *text = base + SOURCE_HEAD;
    // One byte more than the size, to see the end where it was.
    u64 got = 0;
    while (got <= size) {
        ssize_t n = read(fd, text + got, static_cast<size_t>(size + 1 - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<u64>(n);
    }
    if (got != size) {
        munmap(base, static_cast<size_t>(len));
        return nullptr;
    }
    text[size] = 0;
    // The rounding's pages past the text go back at once (a large page is
    // split for it): they were made only for the large page's sake.
    u64 used = (SOURCE_HEAD + size + 1 + page - 1) / page * page;
    if (used < len) {
        munmap(base + used, static_cast<size_t>(len - used));
        len = used;
    }
    SourceHead h = {base, len};
    memcpy(text - SOURCE_HEAD, &h, sizeof h);
    return text;
}
#endif

char *dev_read_source(const char *path, u64 *out_len) {
#if defined(__linux__)
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        char *text = nullptr;
        u64 size = 0;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(SOURCE_MAP_FROM) &&
            static_cast<u64>(st.st_size) <= k_max_source) {
            size = static_cast<u64>(st.st_size);
            text = map_source(fd, size);
        }
        close(fd);
        if (text) {
            *out_len = size;
            return text;
        }
    }
#endif
    char *text = read_whole(path, SOURCE_HEAD, out_len);
    if (!text) return nullptr;
    SourceHead h = {text - SOURCE_HEAD, 0};
    memcpy(text - SOURCE_HEAD, &h, sizeof h);
    return text;
}

void dev_free_source(char *text) {
    if (!text) return;
    SourceHead h;
    memcpy(&h, text - SOURCE_HEAD, sizeof h);
#if defined(__linux__)
    if (h.mapped) {
        munmap(h.base, static_cast<size_t>(h.mapped));
        return;
    }
#endif
    free(h.base);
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
