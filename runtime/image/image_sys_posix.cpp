// POSIX side of the image library's operating-system layer: calloc stands in
// for the zero-filling process heap, paths are handed over as UTF-8 bytes.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_sys.h"

void *sys_heap_alloc(u64 size) {
    if (size == 0) size = 1;
    if (size > (u64)PTRDIFF_MAX) return nullptr;
    return calloc(1, (size_t)size);
}

void *sys_heap_alloc_uninit(u64 size) {
    if (size == 0) size = 1;
    if (size > (u64)PTRDIFF_MAX) return nullptr;
    return malloc((size_t)size);
}

void sys_heap_free(void *p) { free(p); }

void sys_write_stderr(const void *bytes, u64 length) {
    if (length > (u64(1) << 30)) length = u64(1) << 30;
    ssize_t r = write(2, bytes, (size_t)length);
    (void)r;
}

void sys_exit(u32 code) { _exit((int)code); }

static pthread_mutex_t g_alloc_lock = PTHREAD_MUTEX_INITIALIZER;

void sys_lock_alloc(void) { pthread_mutex_lock(&g_alloc_lock); }
void sys_unlock_alloc(void) { pthread_mutex_unlock(&g_alloc_lock); }

// The descriptor is carried in the pointer itself (offset by one so that
// descriptor 0 is not null).
static SysFile *file_of(int fd) { return (SysFile *)(intptr_t)(fd + 1); }
static int fd_of(SysFile *f) { return (int)((intptr_t)f - 1); }

// Paths are strict UTF-8 on every platform, as the Win32 side's conversion
// demands: no overlong forms, surrogates, code points above U+10FFFF, stray
// or missing continuation bytes.
static bool utf8_valid(const char *path) {
    const u8 *p = (const u8 *)path;
    while (*p) {
        u32 c = *p++;
        if (c < 0x80) continue;
        u32 n, min;
        if (c >= 0xC2 && c <= 0xDF) n = 1, min = 0x80, c &= 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, min = 0x800, c &= 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, min = 0x10000, c &= 0x07;
        else return false;
        for (u32 i = 0; i < n; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;
            c = c << 6 | (*p & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

SysFile *sys_open_read(const char *path, u32 *out_size) {
    if (!path || !utf8_valid(path)) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    *out_size = (u32)(u64)st.st_size;
    return file_of(fd);
}

SysFile *sys_open_write(const char *path) {
    if (!path || !utf8_valid(path)) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : file_of(fd);
}

u32 sys_read(SysFile *f, void *buffer, u32 length) {
    u32 done = 0;
    while (done < length) {
        ssize_t r = read(fd_of(f), (u8 *)buffer + done, length - done);
        if (r <= 0) break;
        done += (u32)r;
    }
    return done;
}

u32 sys_write(SysFile *f, const void *bytes, u32 length) {
    u32 done = 0;
    while (done < length) {
        ssize_t r = write(fd_of(f), (const u8 *)bytes + done, length - done);
        if (r <= 0) break;
        done += (u32)r;
    }
    return done;
}

void sys_close(SysFile *f) { close(fd_of(f)); }
