// The embedding API's OS layer on Windows.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmapi_sys.h"

// Maps the calls of vmapi_sys.h onto slim reader/writer locks, the performance counter and the
// wide-character file functions. Locks are taken in exclusive mode only, and a thread must not
// take one it already holds. Paths come in as UTF-8, pass through widen into fixed buffers and go
// back out as UTF-8; a path that does not fit makes the call fail.
static_assert(sizeof(SRWLOCK) <= sizeof(VmapiLock), "lock storage");

void vmapi_lock_init(VmapiLock *l) { InitializeSRWLock(reinterpret_cast<SRWLOCK *>(l->bytes)); }
// An SRW lock holds no resource to release.
void vmapi_lock_fini(VmapiLock *) {}
void vmapi_lock(VmapiLock *l) { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(l->bytes)); }
void vmapi_unlock(VmapiLock *l) { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK *>(l->bytes)); }

static SRWLOCK g_compile = SRWLOCK_INIT;
void vmapi_compile_lock() { AcquireSRWLockExclusive(&g_compile); }
void vmapi_compile_unlock() { ReleaseSRWLockExclusive(&g_compile); }

i64 vmapi_now_us() {
    static LARGE_INTEGER freq;
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // Whole seconds and the remainder are scaled apart, as count * 1000000 could overflow 64 bits.
    // At 10000000 ticks a second, 25000000 ticks give 2000000 + 500000.
    return c.QuadPart / freq.QuadPart * 1000000 + (c.QuadPart % freq.QuadPart) * 1000000 / freq.QuadPart;
}

static bool widen(const char *path, wchar_t *out, int size) {
    // Length -1 converts the NUL too, so out ends terminated.
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, out, size) > 0;
}

bool vmapi_is_dir(const char *path) {
    wchar_t w[1024];
    if (!widen(path, w, 1024)) return false;
    DWORD a = GetFileAttributesW(w);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool vmapi_can_read(const char *path) {
    wchar_t w[1024];
    if (!widen(path, w, 1024)) return false;
    // Really opening the file tests the access rights. Sharing everything tolerates other openers,
    // and a folder fails without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool vmapi_final_path(const char *path, char *out, u32 size) {
    wchar_t w[1024], f[1024];
    if (!widen(path, w, 1024)) return false;
    // Access 0 is enough to query the name, and the backup flag lets folders open as well.
    HANDLE h = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = GetFinalPathNameByHandleW(h, f, 1024, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // When the buffer is too small, n is the size needed, not an error code.
    if (n == 0 || n >= 1024) return false;
    int k = WideCharToMultiByte(CP_UTF8, 0, f, -1, out, static_cast<int>(size), nullptr, nullptr);
    return k > 0;
}

bool vmapi_path_prefix(const char *path, const char *dir, u32 dir_len) {
    while (dir_len > 0 && (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\')) dir_len--;
    // Case is ignored: C:\Lib holds c:\lib\a, but not C:\Library, where path[6] is 'r'.
    return _strnicmp(path, dir, dir_len) == 0 && (path[dir_len] == '/' || path[dir_len] == '\\');
}

static char g_home[1024];
static INIT_ONCE g_home_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK find_home(PINIT_ONCE, PVOID, PVOID *) {
    HMODULE mod = nullptr;
    // The address picks the module holding this code, not the host's executable; the count is
    // unchanged, so no FreeLibrary is due.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&vmapi_home_dir), &mod))
        return TRUE;
    wchar_t w[1024];
    DWORD n = GetModuleFileNameW(mod, w, 1024);
    if (n == 0 || n >= 1024) return TRUE;
    char u[1024];
    if (WideCharToMultiByte(CP_UTF8, 0, w, -1, u, sizeof u, nullptr, nullptr) <= 0) return TRUE;
    char *cut = nullptr;
    for (char *p = u; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) {
        *cut = 0;
        memcpy(g_home, u, strlen(u) + 1);
    }
    // TRUE marks the search as done even on failure, so g_home then stays empty and no retry
    // follows.
    return TRUE;
}

const char *vmapi_home_dir() {
    InitOnceExecuteOnce(&g_home_once, find_home, nullptr, nullptr);
    return g_home;
}
