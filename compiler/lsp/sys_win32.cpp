// The Win32 side of the language server's platform layer.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include "front/sys.h"
#include "lsp_sys.h"

void lsp_sys_binary_mode(int fd) { _setmode(fd, _O_BINARY); }

i64 lsp_sys_read(int fd, void *buf, u64 n) {
    return _read(fd, buf, n > (1u << 30) ? (1u << 30) : (unsigned)n);
}

bool lsp_sys_write_all(int fd, const void *buf, u64 n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        int w = _write(fd, p, n > (1u << 30) ? (1u << 30) : (unsigned)n);
        if (w <= 0) return false;
        p += w;
        n -= (u64)w;
    }
    return true;
}

i64 lsp_sys_peek(int fd) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return -1;
    DWORD avail = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        // A pipe the client closed has nothing waiting, as on POSIX: the
        // queued checks run, then the read sees the end of input.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return (i64)avail;
}

void lsp_sys_sleep_ms(u32 ms) { Sleep(ms); }

// A pipe cannot be waited on for data here: it is peeked about every
// millisecond.
i64 lsp_sys_wait_input(int fd, u32 ms) {
    for (u32 i = 0;; i++) {
        i64 n = lsp_sys_peek(fd);
        if (n != 0 || i >= ms) return n;
        Sleep(1);
    }
}

int lsp_sys_dup(int fd) { return _dup(fd); }

// _dup2 onto descriptors 0 to 2 also sets the process's standard handle, so
// code that writes to GetStdHandle(STD_OUTPUT_HANDLE) follows it.
bool lsp_sys_dup2(int from, int to) { return _dup2(from, to) == 0; }

void lsp_sys_close(int fd) {
    if (fd >= 0) _close(fd);
}

int lsp_sys_open_null(void) { return _open("NUL", _O_WRONLY | _O_BINARY); }

int lsp_sys_open_temp(void) {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH, dir);
    if (n == 0 || n > MAX_PATH) return -1;
    if (!GetTempFileNameW(dir, L"zls", 0, name)) return -1;
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

i64 lsp_sys_file_offset(int fd) {
    if (fd < 0) return -1;
    __int64 at = _telli64(fd);
    return at < 0 ? -1 : (i64)at;
}

u64 lsp_sys_take_file(int fd, char *buf, u64 cap) {
    if (fd < 0) return 0;
    u64 got = 0;
    if (_lseeki64(fd, 0, SEEK_SET) == 0) {
        while (got < cap) {
            int r = _read(fd, buf + got, (unsigned)(cap - got > (1u << 30) ? (1u << 30) : cap - got));
            if (r <= 0) break;
            got += (u64)r;
        }
    }
    _chsize_s(fd, 0);
    _lseeki64(fd, 0, SEEK_SET);
    return got;
}

// Read as wide text, so a path outside the ANSI code page survives.
char *lsp_sys_getenv(const char *name) {
    ZirkWChar *wname = zirk_utf8_to_wide(name);
    if (!wname) return nullptr;
    const wchar_t *v = _wgetenv(reinterpret_cast<const wchar_t *>(wname));
    free(wname);
    return v ? zirk_wide_to_utf8(reinterpret_cast<const ZirkWChar *>(v)) : nullptr;
}

// The Windows heap keeps what is freed by itself.
void lsp_sys_keep_heap(void) {}

struct LspThread {
    HANDLE handle;
    LspThreadFn fn;
    void *user;
};

static DWORD WINAPI thread_main(LPVOID p) {
    LspThread *t = (LspThread *)p;
    t->fn(t->user);
    return 0;
}

LspThread *lsp_sys_thread_start(LspThreadFn fn, void *user) {
    LspThread *t = (LspThread *)calloc(1, sizeof(LspThread));
    if (!t) return nullptr;
    t->fn = fn;
    t->user = user;
    // The checker recurses over deep expressions: a large reserved stack.
    t->handle = CreateThread(nullptr, 64u << 20, thread_main, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t->handle) {
        free(t);
        return nullptr;
    }
    return t;
}

void lsp_sys_thread_join(LspThread *t) {
    if (!t) return;
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    free(t);
}

u32 lsp_sys_cpu_count(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors ? (u32)si.dwNumberOfProcessors : 1;
}

static SRWLOCK process_lock = SRWLOCK_INIT;

void lsp_sys_lock(void *) { AcquireSRWLockExclusive(&process_lock); }
void lsp_sys_unlock(void *) { ReleaseSRWLockExclusive(&process_lock); }
