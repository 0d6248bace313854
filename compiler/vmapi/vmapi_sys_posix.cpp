// The embedding API's OS layer on POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vmapi_sys.h"

// Maps the calls of vmapi_sys.h onto pthread mutexes, the monotonic clock, stat and dladdr. A
// VmapiLock is raw storage used in place as a pthread mutex, so vmapi_lock_init must run before
// its first lock, and it must be unlocked when vmapi_lock_fini runs. The compile mutex is
// initialized statically and the home folder is found on first request, so neither needs a set-up
// call.
static_assert(sizeof(pthread_mutex_t) <= sizeof(VmapiLock), "lock storage");

void vmapi_lock_init(VmapiLock *l) { pthread_mutex_init(reinterpret_cast<pthread_mutex_t *>(l->bytes), nullptr); }
void vmapi_lock_fini(VmapiLock *l) { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t *>(l->bytes)); }
void vmapi_lock(VmapiLock *l) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(l->bytes)); }
void vmapi_unlock(VmapiLock *l) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(l->bytes)); }

static pthread_mutex_t g_compile = PTHREAD_MUTEX_INITIALIZER;
void vmapi_compile_lock() { pthread_mutex_lock(&g_compile); }
void vmapi_compile_unlock() { pthread_mutex_unlock(&g_compile); }

i64 vmapi_now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<i64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool vmapi_is_dir(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool vmapi_can_read(const char *path) {
    struct stat st;
    // A folder can pass access with R_OK too, so the type is checked first; stat follows links.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return access(path, R_OK) == 0;
}

bool vmapi_final_path(const char *path, char *out, u32 size) {
    char *r = realpath(path, nullptr);
    if (!r) return false;
    size_t n = strlen(r);
    // The NUL needs room as well: with size 8 a 7-byte path fits, while an 8-byte one fails and
    // leaves out untouched.
    bool ok = n < size;
    if (ok) memcpy(out, r, n + 1);
    free(r);
    return ok;
}

bool vmapi_path_prefix(const char *path, const char *dir, u32 dir_len) {
    while (dir_len > 1 && dir[dir_len - 1] == '/') dir_len--;
    // The root's own slash is the separator; the general test would look for a second one at
    // path[1].
    if (dir_len == 1 && dir[0] == '/') return path[0] == '/';
    // The slash must follow directly: /lib holds /lib/a, but not /libs/a or /lib itself.
    return strncmp(path, dir, dir_len) == 0 && path[dir_len] == '/';
}

static char g_home[1024];
static pthread_once_t g_home_once = PTHREAD_ONCE_INIT;

static void find_home() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&vmapi_home_dir), &info) || !info.dli_fname) return;
    const char *f = info.dli_fname;
    const char *cut = strrchr(f, '/');
    size_t n = cut ? static_cast<size_t>(cut - f) : 0;
    if (n >= sizeof g_home) return;
    memcpy(g_home, f, n);
    g_home[n] = 0;
}

const char *vmapi_home_dir() {
    pthread_once(&g_home_once, find_home);
    return g_home;
}
