// Win32 side of the image library's operating-system layer: the process heap,
// the standard error handle, ExitProcess, an SRW lock and files by UTF-16 path.
#include <windows.h>

#include "image_rt.h"
#include "image_sys.h"

// Wraps the Win32 calls so the rest of the library sees plain pointers, byte counts and UTF-8
// paths. Both heap allocators draw on the process heap, where sys_heap_free returns their blocks.
// A file is a HANDLE cast to SysFile *, cast back by the read, write and close calls. Opening one
// takes its path buffer from rt_try_alloc, so it must not happen while the allocator lock is held:
// an SRW lock is not recursive.
void *sys_heap_alloc(u64 size) {
    if (size > (u64)PTRDIFF_MAX) return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size);
}

void *sys_heap_alloc_uninit(u64 size) {
    if (size > (u64)PTRDIFF_MAX) return nullptr;
    return HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size);
}

void sys_heap_free(void *p) { HeapFree(GetProcessHeap(), 0, p); }

void sys_write_stderr(const void *bytes, u64 length) {
    // Clamped before the cast to DWORD, which would otherwise turn a length of 2^32 + 5 into 5.
    if (length > (u64(1) << 30)) length = u64(1) << 30;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, (DWORD)length, &written, nullptr);
}

void sys_exit(u32 code) { ExitProcess(code); }

static SRWLOCK g_alloc_lock = SRWLOCK_INIT;

void sys_lock_alloc(void) { AcquireSRWLockExclusive(&g_alloc_lock); }
void sys_unlock_alloc(void) { ReleaseSRWLockExclusive(&g_alloc_lock); }

// Strict UTF-8 to UTF-16 (MB_ERR_INVALID_CHARS), then CreateFileW.
static HANDLE open_utf8(const char *path, DWORD access, DWORD share, DWORD disposition) {
    if (!path) return INVALID_HANDLE_VALUE;
    // Length -1 counts the terminating NUL too: "a.tga" gives 6 units, so 12 bytes. Invalid UTF-8
    // gives 0.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return INVALID_HANDLE_VALUE;
    wchar_t *wide = (wchar_t *)rt_try_alloc((i64)units * 2, nullptr);
    if (!wide) return INVALID_HANDLE_VALUE;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, units) == units)
        h = CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    rt_free(wide, (i64)units * 2);
    return h;
}

SysFile *sys_open_read(const char *path, u32 *out_size) {
    HANDLE h = open_utf8(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    *out_size = GetFileSize(h, nullptr);  // the low 32 bits only
    // 0xFFFFFFFF can also be a real low half, so only the last error tells a failure, which
    // reports size 0 with the file still open.
    if (*out_size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) *out_size = 0;
    return (SysFile *)h;
}

SysFile *sys_open_write(const char *path) {
    HANDLE h = open_utf8(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    // CreateFileW fails with INVALID_HANDLE_VALUE, which is not null, so it is mapped here.
    return h == INVALID_HANDLE_VALUE ? nullptr : (SysFile *)h;
}

u32 sys_read(SysFile *f, void *buffer, u32 length) {
    DWORD got = 0;
    ReadFile((HANDLE)f, buffer, length, &got, nullptr);
    return got;
}

u32 sys_write(SysFile *f, const void *bytes, u32 length) {
    DWORD done = 0;
    WriteFile((HANDLE)f, bytes, length, &done, nullptr);
    return done;
}

void sys_close(SysFile *f) { CloseHandle((HANDLE)f); }
