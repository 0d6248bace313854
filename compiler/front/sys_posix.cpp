// POSIX side of the file and system helpers (Linux is the system this side is
// written for). Paths are byte strings: they go to the system exactly as given
// and names come back exactly as the system stores them, valid UTF-8 or not.
#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#include <sys/syscall.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sys.h"

ZirkWChar *zirk_utf8_to_wide(const char *text) {
    if (!text) return nullptr;
    ZirkWChar *w = zirk_utf8_to_utf16(text);
    if (w) return w;
    // There is no ANSI code page here; the fallback is Latin-1, where every byte
    // is the code unit of the same value, so any byte string converts.
    u64 len = strlen(text);
    w = static_cast<ZirkWChar *>(malloc((len + 1) * sizeof(ZirkWChar)));
    if (!w) return nullptr;
    for (u64 i = 0; i <= len; i++) w[i] = static_cast<u8>(text[i]);
    return w;
}

char *zirk_wide_to_utf8(const ZirkWChar *text) { return zirk_utf16_to_utf8(text); }

FILE *zirk_fopen(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    return fopen(path, mode);
}

// stat follows symbolic links, as Linux programs do when they ask about a path.
static bool stat_path(const char *path, struct stat *st) { return path && stat(path, st) == 0; }

bool zirk_is_file(const char *path) {
    struct stat st;
    return stat_path(path, &st) && !S_ISDIR(st.st_mode);
}

bool zirk_is_dir(const char *path) {
    struct stat st;
    return stat_path(path, &st) && S_ISDIR(st.st_mode);
}

bool zirk_path_exists(const char *path) {
    struct stat st;
    return stat_path(path, &st);
}

i64 zirk_file_stat(const char *path, u64 *out_size) {
    struct stat st;
    if (!stat_path(path, &st)) return -1;
    if (out_size) *out_size = static_cast<u64>(st.st_size);
    return static_cast<i64>(st.st_mtime);
}

i64 zirk_file_mtime(const char *path) { return zirk_file_stat(path, nullptr); }

i64 zirk_file_stat_ns(const char *path, u64 *out_size) {
    struct stat st;
    if (!stat_path(path, &st)) return -1;
    if (out_size) *out_size = static_cast<u64>(st.st_size);
    return static_cast<i64>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<i64>(st.st_mtim.tv_nsec);
}

// unlink rather than remove(): remove() would also delete an empty directory,
// which the Win32 side never does.
bool zirk_remove(const char *path) { return path && unlink(path) == 0; }

// The umask trims the permissions, as for any directory a Linux program makes.
bool zirk_mkdir(const char *path) { return path && mkdir(path, 0777) == 0; }

bool zirk_rmdir(const char *path) { return path && rmdir(path) == 0; }

// Copies text with its NUL when it fits in size bytes; the buffer is untouched otherwise.
static bool copy_out(char *buf, u64 size, const char *text, u64 len) {
    if (!buf || len == 0 || len >= size) return false;
    memcpy(buf, text, len + 1);
    return true;
}

bool zirk_getcwd(char *buf, u64 size) {
    char tmp[PATH_MAX];
    if (!getcwd(tmp, sizeof tmp)) return false;
    return copy_out(buf, size, tmp, strlen(tmp));
}

// Linux names the running program through /proc; without /proc there is no answer.
bool zirk_exe_path(char *buf, u64 size) {
    char tmp[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", tmp, sizeof tmp);
    if (n <= 0 || static_cast<u64>(n) >= sizeof tmp) return false;
    tmp[n] = 0;
    return copy_out(buf, size, tmp, static_cast<u64>(n));
}

// TMPDIR when set and not empty, else "/tmp/". A "/" is appended when missing
// so that, as on Windows, callers can put a file name straight after it.
bool zirk_temp_dir(char *buf, u64 size) {
    const char *dir = getenv("TMPDIR");
    if (!dir || !dir[0]) dir = "/tmp/";
    u64 len = strlen(dir);
    char tmp[PATH_MAX];
    if (len + 2 > sizeof tmp) return false;
    memcpy(tmp, dir, len);
    if (tmp[len - 1] != '/') tmp[len++] = '/';
    tmp[len] = 0;
    return copy_out(buf, size, tmp, len);
}

bool zirk_list_dir(const char *dir, ListDirFn fn, void *user) {
    if (!dir || !fn) return false;
    DIR *d = opendir(dir);
    if (!d) return false;
    u64 dir_len = strlen(dir);
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        bool is_dir = false, is_link = false;
#ifdef DT_UNKNOWN
        if (e->d_type != DT_UNKNOWN) {
            is_dir = e->d_type == DT_DIR;
            is_link = e->d_type == DT_LNK;
        } else
#endif
        {
            // The file system does not say the entry's type: ask lstat, which
            // (like d_type) describes a symbolic link rather than its target.
            u64 name_len = strlen(name);
            char *full = static_cast<char *>(malloc(dir_len + name_len + 2));
            if (full) {
                memcpy(full, dir, dir_len);
                full[dir_len] = '/';
                memcpy(full + dir_len + 1, name, name_len + 1);
                struct stat st;
                if (lstat(full, &st) == 0) {
                    is_dir = S_ISDIR(st.st_mode);
                    is_link = S_ISLNK(st.st_mode);
                }
                free(full);
            }
        }
        // d_name stays valid until the next readdir, that is until the callback returns.
        fn(name, is_dir, is_link, user);
    }
    closedir(d);
    return true;
}

// The wait status becomes the exit status; a command killed by a signal gives
// 128 plus the signal number, as the shell reports it.
int zirk_system(const char *command) {
    int status = system(command);
    if (!command || status == -1) return status;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads a whole file whose size stat cannot tell (files under /proc say 0).
static char *read_all(const char *path, u64 *out_len) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    u64 cap = 4096, len = 0;
    char *data = static_cast<char *>(malloc(cap));
    while (data) {
        if (len == cap) {
            char *grown = static_cast<char *>(realloc(data, cap * 2));
            if (!grown) {
                free(data);
                data = nullptr;
                break;
            }
            data = grown, cap *= 2;
        }
        ssize_t n = read(fd, data + len, cap - len);
        if (n < 0) {
            free(data);
            data = nullptr;
        } else if (n == 0) {
            break;
        } else {
            len += static_cast<u64>(n);
        }
    }
    close(fd);
    *out_len = len;
    return data;
}

// The arguments as the kernel holds them: /proc/self/cmdline, each one ended by
// a NUL. This also works inside a shared library, which never sees main's argv.
char **zirk_utf8_argv(i32 *out_count) {
    if (out_count) *out_count = 0;
    u64 len = 0;
    char *data = read_all("/proc/self/cmdline", &len);
    if (!data) return nullptr;
    u64 count = 0;
    for (u64 i = 0; i < len; i++) count += data[i] == 0;
    if (len > 0 && data[len - 1] != 0) count++;  // a last argument without its NUL
    if (count > INT32_MAX) {
        free(data);
        return nullptr;
    }
    char **argv = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (!argv) {
        free(data);
        return nullptr;
    }
    u64 start = 0;
    for (u64 k = 0; k < count; k++) {
        u64 end = start;
        while (end < len && data[end]) end++;
        argv[k] = static_cast<char *>(malloc(end - start + 1));
        if (!argv[k]) {
            for (u64 j = 0; j < k; j++) free(argv[j]);
            free(argv);
            free(data);
            return nullptr;
        }
        memcpy(argv[k], data + start, end - start);
        argv[k][end - start] = 0;
        start = end + 1;
    }
    argv[count] = nullptr;
    free(data);
    if (out_count) *out_count = static_cast<i32>(count);
    return argv;
}

#if defined(__linux__)
// The main thread's stack without reading /proc/self/maps (what the thread
// library does for it, tens of microseconds): the system puts the program's
// file name at the very top of that stack, and the stack may grow down to
// its limit below the top page's end. Null when that does not hold here (no
// limit, or the caller's frame outside the range), and the thread library
// is asked instead.
static const char *main_stack_low(void) {
    if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) return nullptr;
    const char *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    struct rlimit rl;
    long page = sysconf(_SC_PAGESIZE);
    if (!name || page <= 0 || getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return nullptr;
    uintptr_t p = static_cast<uintptr_t>(page);
    uintptr_t top = (reinterpret_cast<uintptr_t>(name) + strlen(name) + 1 + sizeof(void *) + p - 1) & ~(p - 1);
    uintptr_t size = static_cast<uintptr_t>(rl.rlim_cur) & ~(p - 1);
    if (size == 0 || size >= top) return nullptr;
    char here = 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    if (at <= top - size || at >= top) return nullptr;
    return reinterpret_cast<const char *>(top - size);
}
#endif

void zirk_heap_trim(void) {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

const char *zirk_stack_low(void) {
#if defined(__linux__)
    // Asked at every compile and type check. A thread's stack stays where it
    // is, so each thread asks once.
    static thread_local const char *known;
    static thread_local bool asked;
    if (asked) return known;
    if ((known = main_stack_low()) != nullptr) {
        asked = true;
        return known;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void *addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    known = rc == 0 ? static_cast<const char *>(addr) : nullptr;
    asked = true;
    return known;
#else
    return nullptr;
#endif
}
