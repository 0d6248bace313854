// The POSIX side of the language server's platform layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "lsp_sys.h"

// Wraps the POSIX calls for descriptors, waiting, the environment, the heap and threads behind the
// lsp_sys names. The loops around read, write, poll, nanosleep and dup2 start again when a signal
// interrupts them, so callers need not deal with EINTR there. POSIX has no text mode, so the first
// function has nothing to do.
void lsp_sys_binary_mode(int) {}

i64 lsp_sys_read(int fd, void *buf, u64 n) {
    for (;;) {
        // One call asks for at most 1 GiB and may return less than n; 0 is the end of input and -1
        // an error.
        ssize_t r = read(fd, buf, n > (1u << 30) ? (1u << 30) : n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool lsp_sys_write_all(int fd, const void *buf, u64 n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n > (1u << 30) ? (1u << 30) : n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // A write may take only part of the buffer, so the loop goes on from where it stopped.
        p += w;
        n -= (u64)w;
    }
    return true;
}

i64 lsp_sys_peek(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    // Only pipes and sockets are measured. The -1 for anything else means "cannot tell", as
    // opposed to 0 for nothing waiting.
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return -1;
    int avail = 0;
    if (ioctl(fd, FIONREAD, &avail) != 0) return -1;
    return avail;
}

i64 lsp_sys_wait_input(int fd, u32 ms) {
    i64 n = lsp_sys_peek(fd);
    // Waiting bytes and -1 both return at once; only an empty pipe or socket is polled.
    if (n != 0) return n;
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, (int)ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    // A hang-up wakes the wait too: then nothing is there.
    return r == 0 ? 0 : lsp_sys_peek(fd);
}

void lsp_sys_sleep_ms(u32 ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so an interrupted sleep resumes instead of
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The copy gets number 3 or higher, which keeps it clear of the standard descriptors.
int lsp_sys_dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool lsp_sys_dup2(int from, int to) {
    for (;;) {
        int r = dup2(from, to);
        if (r < 0 && errno == EINTR) continue;
        return r >= 0;
    }
}

void lsp_sys_close(int fd) {
    if (fd >= 0) close(fd);
}

int lsp_sys_open_null(void) { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

int lsp_sys_open_temp(void) {
    FILE *f = tmpfile();
    if (!f) return -1;
    // The stream is dropped; the descriptor is what descriptor 1 points at.
    int fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 3);
    // tmpfile's file lives until its last descriptor is closed, so the duplicate keeps it after
    // the stream is gone.
    fclose(f);
    return fd;
}

i64 lsp_sys_file_offset(int fd) {
    if (fd < 0) return -1;
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : (i64)at;
}

u64 lsp_sys_take_file(int fd, char *buf, u64 cap) {
    if (fd < 0) return 0;
    u64 got = 0;
    if (lseek(fd, 0, SEEK_SET) == 0) {
        while (got < cap) {
            ssize_t r = read(fd, buf + got, cap - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (u64)r;
        }
    }
    if (ftruncate(fd, 0) != 0) {
    }
    // Truncating does not move the offset; without this the next write would leave a gap of zero
    // bytes at the start. Whatever did not fit in cap is discarded.
    lseek(fd, 0, SEEK_SET);
    return got;
}

char *lsp_sys_getenv(const char *name) {
    const char *v = getenv(name);
    // The caller owns the copy and frees it.
    return v ? strdup(v) : nullptr;
}

void lsp_sys_keep_heap(void) {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB from the heap, whose top is kept up to 256 MiB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}

struct LspThread {
    pthread_t id;
    LspThreadFn fn;
    void *user;
};

static void *thread_main(void *p) {
    LspThread *t = (LspThread *)p;
    t->fn(t->user);
    return nullptr;
}

LspThread *lsp_sys_thread_start(LspThreadFn fn, void *user) {
    LspThread *t = (LspThread *)calloc(1, sizeof(LspThread));
    if (!t) return nullptr;
    // The record is filled before the thread is created, as the thread may read it at once.
    // lsp_sys_thread_join frees it, so a thread is joined once.
    t->fn = fn;
    t->user = user;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        free(t);
        return nullptr;
    }
    // The checker recurses over deep expressions: the stack of a main thread.
    pthread_attr_setstacksize(&attr, 64u << 20);
    int rc = pthread_create(&t->id, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(t);
        return nullptr;
    }
    return t;
}

void lsp_sys_thread_join(LspThread *t) {
    if (!t) return;
    pthread_join(t->id, nullptr);
    free(t);
}

u32 lsp_sys_cpu_count(void) {
#if defined(__GLIBC__)
    cpu_set_t set;
    // A process bound to 2 of 16 processors gets 2; the count of online ones is only the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return (u32)n;
    }
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (u32)n : 1;
}

// One lock serves the whole process and the argument is ignored. It is not recursive: a thread
// must not take it twice.
static pthread_mutex_t process_lock = PTHREAD_MUTEX_INITIALIZER;

void lsp_sys_lock(void *) { pthread_mutex_lock(&process_lock); }
void lsp_sys_unlock(void *) { pthread_mutex_unlock(&process_lock); }
