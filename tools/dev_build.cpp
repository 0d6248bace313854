// zirk-dev build FILE.zirk|FILE.tac --target T [--kind K] [--windowed] [--icon FILE.ico]
// [--map] [--opt 0|1] [--home DIR] [--profile P] -o OUT: compiles a program from
// its root source file through the compile driver (or reads a module in the
// TAC text form), generates native code and writes the file. The file is
// written beside OUT under a temporary name and renamed into place (a device
// or pipe at OUT is written in place); a failed build writes nothing at OUT. With ZIRK_TIMING set, one line gives every
// stage's time and share, from parsing to writing the file, with the time
// outside the stages. ZIRK_THREADS=N sets the threads every stage may use
// (1: none besides the caller; unset: one per processor, none for a small
// program; the built file is the same for every N).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#else
#include <process.h>
#include <windows.h>
#endif

#include "codegen/codegen.h"
#include "codegen/pool.h"
#include "dev.h"
#include "front/timing.h"
#include "module/module.h"
#include "tac/tac_text.h"
#include "writers/writers.h"

int dev_build(int argc, char **argv);

static const char k_build_usage[] =
    "usage: zirk-dev build FILE.zirk|FILE.tac --target win64|linux|uefi|vexo|linux-arm64|macos|macos-arm64\n"
    "                      [--kind exe|so|dll|obj|dylib] [--windowed] [--icon FILE.ico] [--map] [--opt 0|1]\n"
    "                      [--home DIR] [--profile t0|t1|t2] -o OUT\n";

// Under a sanitizer the build frees all it made, so the leak check sees
// every allocation end. Otherwise what lives to the end (the arena, the file
// bytes, the icon) is left for the process's exit to give back at
// once: the command returns straight to exit. The pointers stay held here,
// so a leak checker still reads them as reachable, and a second build in
// the same process frees the first one's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DEV_BUILD_FREES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(leak_sanitizer)
#define DEV_BUILD_FREES 1
#endif
#endif
#ifndef DEV_BUILD_FREES
#define DEV_BUILD_FREES 0
#endif

struct BuildLeft {
    ZirkArena *arena;
    EmitFile file;
    u8 *icon;
    char *map;
};
static BuildLeft g_left;

static void free_left(BuildLeft *l) {
    for (u8 *p : l->file.part) free(p);
    free(l->icon);
    free(l->map);
    zirk_arena_destroy(l->arena);
    memset(l, 0, sizeof *l);
}

static void leave_or_free(const BuildLeft &now) {
    free_left(&g_left);
    g_left = now;
    if (DEV_BUILD_FREES) free_left(&g_left);
}

// The front end's pages go back before generation only when there are
// enough of them to lower the build's peak: each block given back is a call
// that interrupts every processor running one of the build's threads, and a
// small program's front end is a few pages beside the process's own (that of
// a 10,000-line program, some 3 MiB, is a third of its peak).
enum : u64 { DEV_RELEASE_FROM = 1u << 20 };

// What goes back before generation: the front end's pages (the lowered
// module holds its own copies of every name and string). The source text
// went back after parsing.
struct FrontRelease {
    ZirkArenaSpans spans;
};

static void release_spans_job(void *user, u32) {
    FrontRelease *r = static_cast<FrontRelease *>(user);
    zirk_arena_spans_release(&r->spans);
}

// The ranges are listed here and given back by a helper while generation
// goes on (giving back pages is the system's work on every page, on the
// build's path when this thread does it); *r is then the helper's until the
// run's finish. Without a helper (one build thread, or none free) the finish
// gives the ranges back.
static void release_front(ZirkArena *arena, ZirkArenaMark *front, FrontRelease *r, CodegenRun *run) {
    u64 bytes = 0;
    for (u32 i = 0; i < front->count; i++) bytes += front->used[i];
    if (DEV_BUILD_FREES || bytes >= DEV_RELEASE_FROM) zirk_arena_marked_spans(arena, front, &r->spans);
    else zirk_arena_mark_drop(front);
    codegen_side_start(run, r->spans.count ? 1 : 0, release_spans_job, r);
}

static void destroy_arena_job(void *user, u32) { zirk_arena_destroy(static_cast<ZirkArena *>(user)); }

// Files from this size on are written while a helper gives the arena back.
enum : u64 { DEV_FREE_BESIDE_FROM = 1u << 20 };

static bool ends_with(const char *s, const char *tail) {
    size_t n = strlen(s), t = strlen(tail);
    return n >= t && strcmp(s + n - t, tail) == 0;
}

#ifndef _WIN32
// All the parts in one gathering write (more calls only when the system
// takes less than the whole).
static bool write_parts(int fd, const EmitFile *file) {
    struct iovec v[3];
    int n = 0;
    for (int i = 0; i < 3; i++)
        if (file->size[i]) v[n++] = {file->part[i], file->size[i]};
    struct iovec *at = v;
    while (n) {
        ssize_t w = writev(fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t done = static_cast<size_t>(w);
        while (n && done >= at->iov_len) {
            done -= at->iov_len;
            at++;
            n--;
        }
        if (n) {
            at->iov_base = static_cast<u8 *>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    return true;
}

// Creates a temporary file beside PATH under a name nobody holds: O_EXCL
// with O_NOFOLLOW never opens a file or follows a link planted at the name,
// and a taken name is followed by a fresh one. TMP gets the name.
static int create_temporary(const char *path, char *tmp, size_t cap) {
    for (unsigned k = 0; k < 100; k++) {
        if (k == 0)
            snprintf(tmp, cap, "%s.tmp%d", path, static_cast<int>(getpid()));
        else
            snprintf(tmp, cap, "%s.tmp%d.%u", path, static_cast<int>(getpid()), k);
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A device, a pipe or anything else that is not a regular file (a link to
// one too) is written in place: it is never removed or replaced.
static bool write_in_place(const char *path, const EmitFile *file) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write_parts(fd, file);
    if (fd >= 0 && close(fd) != 0) ok = false;
    return ok;
}
#else
// The Windows side of the same: CREATE_NEW never opens a file that is there.
static HANDLE create_temporary(const char *path, char *tmp, size_t cap) {
    for (unsigned k = 0; k < 100; k++) {
        if (k == 0)
            snprintf(tmp, cap, "%s.tmp%d", path, _getpid());
        else
            snprintf(tmp, cap, "%s.tmp%d.%u", path, _getpid(), k);
        HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    return INVALID_HANDLE_VALUE;
}

static bool write_parts(HANDLE h, const EmitFile *file) {
    for (int i = 0; i < 3; i++) {
        const u8 *at = file->part[i];
        size_t left = file->size[i];
        while (left) {
            DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), done = 0;
            if (!WriteFile(h, at, chunk, &done, nullptr) || done == 0) return false;
            at += done;
            left -= done;
        }
    }
    return true;
}
#endif

#ifndef _WIN32
// Puts the temporary file TMP at PATH in one step, so that there is no
// moment without a file there and a failure leaves the old one as it was.
// Where the system swaps two names in one step, the new file and the old
// one trade names and the old one is then removed under the temporary
// name: a rename over a file makes ext4 start writing the new file's
// blocks out before it returns (its guard for programs that never sync),
// which a swap does not. Elsewhere a rename replaces the old file.
static bool put_in_place(const char *tmp, const char *path) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
        if (remove(tmp) != 0) fprintf(stderr, "zirk-dev build: cannot remove the old file, now '%s'\n", tmp);
        return true;
    }
#endif
    return rename(tmp, path) == 0;
}
#endif

// Writes the parts one after the other to PATH. A regular file (or nothing)
// at PATH is written through a temporary file beside it that then takes its
// place, so a failed build leaves the older file as it was. A link to a
// regular file stays a link: the file it names is the one replaced.
// Anything else at PATH (a device such as /dev/null, a pipe) is written in
// place. The work comes in two steps so that the first (the look at PATH,
// the temporary file made and given its mode) can run on a helper while the
// file's bytes are generated: out_prepare, then out_commit with the bytes,
// or out_abandon when there are none. (On Windows out_commit does both.)
struct OutFile {
    const char *path;  // where the file goes (a link's target, once followed)
    bool exec;
    bool prepared;
    bool in_place;  // not a regular file: written in place by out_commit
    bool failed;    // the temporary file could not be made
    std::atomic<bool> unwanted;  // the build failed: a job not yet begun makes nothing
    char *tmp;
#ifndef _WIN32
    int fd;
    char *real;
#endif
};

static void out_begin(OutFile *o, const char *path, bool exec) {
    o->path = path;
    o->exec = exec;
    o->prepared = o->in_place = o->failed = false;
    o->unwanted.store(false, std::memory_order_relaxed);
    o->tmp = nullptr;
#ifndef _WIN32
    o->fd = -1;
    o->real = nullptr;
#endif
}

static void out_prepare(OutFile *o) {
    if (o->prepared) return;
    o->prepared = true;
#ifndef _WIN32
    // One look at the name itself; a link is followed only when it is one.
    struct stat st;
    if (lstat(o->path, &st) == 0) {
        bool link = S_ISLNK(st.st_mode);
        bool there = !link || stat(o->path, &st) == 0;  // a dangling link is replaced
        if (there && !S_ISREG(st.st_mode)) {
            // A pipe is opened only once there is something to write.
            o->in_place = true;
            return;
        }
        if (link && there) {
            o->real = realpath(o->path, nullptr);
            if (!o->real) {
                o->failed = true;
                return;
            }
            o->path = o->real;
        }
    }
    size_t n = strlen(o->path);
    o->tmp = static_cast<char *>(malloc(n + 48));
    o->fd = o->tmp ? create_temporary(o->path, o->tmp, n + 48) : -1;
    if (o->fd >= 0 && o->exec && fchmod(o->fd, 0755) != 0) {
        close(o->fd);
        remove(o->tmp);
        o->fd = -1;
    }
    if (o->fd < 0) {
        free(o->tmp);
        o->tmp = nullptr;
        o->failed = true;
    }
#endif
}

static void out_prepare_job(void *user, u32) {
    OutFile *o = static_cast<OutFile *>(user);
    if (!o->unwanted.load(std::memory_order_acquire)) out_prepare(o);
}

// Nothing to write: the temporary file goes, and nothing at PATH changes.
static void out_abandon(OutFile *o) {
#ifndef _WIN32
    if (o->fd >= 0) {
        close(o->fd);
        remove(o->tmp);
    }
    free(o->real);
    o->fd = -1;
    o->real = nullptr;
#endif
    free(o->tmp);
    o->tmp = nullptr;
}

static bool out_commit(OutFile *o, const EmitFile *file) {
#ifndef _WIN32
    out_prepare(o);
    bool ok = false;
    if (o->in_place) {
        ok = write_in_place(o->path, file);
    } else if (!o->failed) {
        ok = write_parts(o->fd, file);
        if (close(o->fd) != 0) ok = false;
        o->fd = -1;
        if (ok) ok = put_in_place(o->tmp, o->path);
        if (!ok) remove(o->tmp);
    }
    out_abandon(o);
    return ok;
#else
    const char *path = o->path;
    HANDLE there = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (there != INVALID_HANDLE_VALUE) {
        if (GetFileType(there) != FILE_TYPE_DISK) {
            bool ok = write_parts(there, file);
            if (!CloseHandle(there)) ok = false;
            return ok;
        }
        CloseHandle(there);
    }
    size_t n = strlen(path);
    char *tmp = static_cast<char *>(malloc(n + 48));
    bool ok = tmp != nullptr;
    HANDLE h = ok ? create_temporary(path, tmp, n + 48) : INVALID_HANDLE_VALUE;
    bool made = h != INVALID_HANDLE_VALUE;
    ok = made && write_parts(h, file);
    if (made && !CloseHandle(h)) ok = false;
    // rename() there refuses an existing target.
    if (ok) remove(path);
    if (ok) ok = rename(tmp, path) == 0;
    if (!ok && made) remove(tmp);
    free(tmp);
    return ok;
#endif
}

static bool write_atomically(const char *path, const EmitFile *file, bool exec) {
    OutFile o;
    out_begin(&o, path, exec);
    return out_commit(&o, file);
}

int dev_build(int argc, char **argv) {
    const char *path = nullptr, *target_name = nullptr, *kind = "exe", *out = nullptr, *icon = nullptr;
    bool map = false, windowed = false;
    DevLowerOptions lower = {ZIRK_TARGET_LINUX, -1, nullptr, true};
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool more = i + 1 < argc;
        int used = 0;
        if (strcmp(a, "--target") == 0 && more) target_name = argv[++i];
        else if ((strcmp(a, "--home") == 0 || strcmp(a, "--profile") == 0) && more) {
            if (!dev_lower_option(a, argv[i + 1], &lower, &used)) {
                fprintf(stderr, "zirk-dev build: bad value '%s' for %s\n", argv[i + 1], a);
                return 2;
            }
            i += used;
        }
        else if (strcmp(a, "--kind") == 0 && more) kind = argv[++i];
        else if (strcmp(a, "-o") == 0 && more) out = argv[++i];
        else if (strcmp(a, "--icon") == 0 && more) icon = argv[++i];
        else if (strcmp(a, "--map") == 0) map = true;
        else if (strcmp(a, "--windowed") == 0) windowed = true;
        else if (strcmp(a, "--opt") == 0 && more) {
            // 0: every function on stack slots, as written; 1: inlined,
            // optimised and planned into registers where the plan can be made.
            const char *v = argv[++i];
            if (strcmp(v, "0") != 0 && strcmp(v, "1") != 0) {
                fprintf(stderr, "zirk-dev build: --opt takes 0 or 1, not '%s'\n", v);
                return 2;
            }
            x64_codegen_set_optimize(v[0] == '1');
            x64_codegen_set_plan(v[0] == '1');
            aarch64_codegen_set_optimize(v[0] == '1');
        }
        else if (a[0] != '-' && !path) path = a;
        else {
            fprintf(stderr, "zirk-dev build: bad option '%s'\n", a);
            fputs(k_build_usage, stderr);
            return 2;
        }
    }
    if (!path || !target_name || !out) {
        fputs(k_build_usage, stderr);
        return 2;
    }
    i32 target = zirk_target_from_name(target_name);
    if (target != ZIRK_TARGET_WIN64 && target != ZIRK_TARGET_LINUX && target != ZIRK_TARGET_UEFI &&
        target != ZIRK_TARGET_VEXO && target != ZIRK_TARGET_LINUX_ARM64 && target != ZIRK_TARGET_MACOS &&
        target != ZIRK_TARGET_MACOS_ARM64) {
        fprintf(stderr, "zirk-dev build: unknown target '%s'\n", target_name);
        return 2;
    }
    lower.target = target;  // compile-time code's `@target` names the built one
    bool obj = strcmp(kind, "obj") == 0;
    bool lib = strcmp(kind, "so") == 0 || strcmp(kind, "dll") == 0 || strcmp(kind, "dylib") == 0;
    if (strcmp(kind, "exe") != 0 && !obj && !lib) {
        fprintf(stderr, "zirk-dev build: kind '%s' is not built yet\n", kind);
        return 2;
    }
    const char *chosen = getenv("ZIRK_THREADS");
    if (const char *t = chosen) {
        char *end = nullptr;
        unsigned long n = strtoul(t, &end, 10);
        if (!*t || *end || n < 1 || n > CODEGEN_MAX_THREADS) {
            fprintf(stderr, "zirk-dev build: ZIRK_THREADS takes 1 to %u, not '%s'\n", CODEGEN_MAX_THREADS, t);
            return 2;
        }
        codegen_set_threads(static_cast<u32>(n));
    }
    // An executable's dead-function elimination drops every function its
    // entry points cannot reach: the standard library's bodies are lowered
    // only where the program reaches them.
    zirk_compile_set_lower_reachable(!obj && !lib);
    zirk_tm_hold(true);
    // One set of helper threads serves every stage that spreads its work
    // (parse, check, lowering, generation) instead of each stage starting
    // and ending threads of its own; the helpers end while the file is
    // written. A small program starts none.
    DevThreads threads;
    dev_threads_begin(&threads, path, chosen != nullptr, true);
    ZirkArena *arena = nullptr;
    bool source = ends_with(path, ".zirk");
    // What the front end made before lowering (the trees, the checker's
    // tables) is read by nothing once the module is lowered and merged: the
    // lowered module holds its own names, types and positions. Its pages go
    // back before generation, where the build's peak is.
    ZirkArenaMark front;
    memset(&front, 0, sizeof front);
    TacModule *m = source ? dev_lower_file(path, &lower, "build", &arena, nullptr, nullptr, &front)
                          : dev_read_tac(path, "build", &arena);
    zirk_compile_set_lower_reachable(false);
    FrontRelease front_release = {{nullptr, 0, 0}};
    CodegenRun releasing;
    release_front(arena, &front, &front_release, &releasing);
    dev_threads_end(&threads);
    if (!m) {
        codegen_side_finish(&releasing);
        codegen_pool_end();
        zirk_tm_hold(false);
        zirk_tm_totals();
        return source ? 1 : 2;
    }
    u8 *icon_bytes = nullptr;
    EmitIcon ico = {nullptr, 0};
    EmitResources res = {nullptr, 0, static_cast<u8>(windowed)};
    if (icon) {
        u64 n = 0;
        icon_bytes = reinterpret_cast<u8 *>(dev_read_file(icon, &n));
        if (!icon_bytes || n > 0xFFFFFFFFull) {
            codegen_side_finish(&releasing);
            codegen_pool_end();
            free(icon_bytes);
            zirk_arena_destroy(arena);
            zirk_tm_hold(false);
            return 2;
        }
        ico.bytes = icon_bytes;
        ico.size = static_cast<u32>(n);
        res.icons = &ico;
        res.icon_count = 1;
    }
    m->want_symbol_map = map;
    const char *base = out;
    for (const char *p = out; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    // An executable comes in parts (the code is not copied into the file's
    // bytes); a library or an object in one.
    EmitFile file;
    memset(&file, 0, sizeof file);
    // The output's temporary file is made on a helper while the file's bytes
    // are generated (without one, it is made when they are written).
    OutFile dest;
    out_begin(&dest, out, !obj && !lib);
    CodegenRun preparing;
    codegen_side_start(&preparing, 1, out_prepare_job, &dest);
    bool ok = lib ? zirk_emit_library(arena, m, static_cast<TargetId>(target), out, &file.part[0], &file.size[0])
              : obj ? zirk_emit_object(arena, m, static_cast<TargetId>(target), &file.part[0], &file.size[0])
                  : zirk_emit_executable_parts(arena, m, static_cast<TargetId>(target), base,
                                               (icon || windowed) ? &res : nullptr, &file);
    codegen_side_finish(&releasing);
    if (!ok) dest.unwanted.store(true, std::memory_order_release);
    codegen_side_finish(&preparing);
    // Once the file's parts are made (heap bytes of their own), nothing
    // reads the module or anything else of the arena. A large file takes
    // long enough to write for a helper to give the arena's pages back
    // meanwhile, which the process's end would otherwise do while the
    // build's caller waits; a small one is written before the helper is
    // done, and the end's teardown gives them back sooner than the wait for
    // it (10,000 lines: 0.4 ms less left to the end; 100,000 lines at
    // --opt 1: 3 ms more). (A failure's message may lie in the arena: it
    // stays. A build that ends its helpers frees the arena itself after the
    // write.)
    char *symbol_map = m->symbol_map;
    u64 symbol_map_len = m->symbol_map_len;
    u64 file_bytes = 0;
    for (u32 k = 0; k < 3; k++) file_bytes += file.size[k];
    CodegenRun freeing;
    bool early = ok && !DEV_BUILD_FREES && file_bytes >= DEV_FREE_BESIDE_FROM;
    if (early) {
        m->symbol_map = nullptr;
        m = nullptr;
        codegen_side_start(&freeing, 1, destroy_arena_job, arena);
        arena = nullptr;
    }
    // The helpers end while the file is written; without a sanitizer they
    // are left waiting for the process's exit to end them (a thread's end
    // gives its stack back page by page, and each such call interrupts
    // every processor still running one of the build's threads).
    if (DEV_BUILD_FREES) codegen_pool_dismiss();
    int rc = 0;
    double tm = zirk_tm_start();
    if (!ok) {
        const char *why = zirk_emit_error();
        fprintf(stderr, "%s: %s\n", path, *why ? why : "error: no file was produced");
        out_abandon(&dest);
        rc = 1;
    } else if (!out_commit(&dest, &file)) {
        fprintf(stderr, "zirk-dev build: cannot write '%s'\n", out);
        rc = 1;
    } else if (map) {
        size_t n = strlen(out);
        char *mp = static_cast<char *>(malloc(n + 5));
        if (mp) {
            memcpy(mp, out, n);
            memcpy(mp + n, ".map", 5);
            EmitFile text;
            memset(&text, 0, sizeof text);
            text.part[0] = reinterpret_cast<u8 *>(symbol_map);
            text.size[0] = symbol_map ? static_cast<u32>(symbol_map_len) : 0;
            if (!write_atomically(mp, &text, false)) {
                fprintf(stderr, "zirk-dev build: cannot write '%s'\n", mp);
                rc = 1;
            }
            free(mp);
        }
    }
    if (early) codegen_side_finish(&freeing);
    if (DEV_BUILD_FREES) codegen_pool_end();
    if (m) m->symbol_map = nullptr;
    BuildLeft left = {arena, file, icon_bytes, symbol_map};
    leave_or_free(left);
    zirk_tm_add("save", &tm);
    zirk_tm_hold(false);
    zirk_tm_add_outside();
    zirk_tm_totals();
    return rc;
}
