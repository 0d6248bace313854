// Win32 side of the engine's system layer.
#include <windows.h>

#include <cstring>

#include "ct_sys.h"

bool ct_sys_real_path(const char *path, char *out, u32 cap) {
    wchar_t wpath[1024], wfinal[1024];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wpath, 1024)) return false;
    // Opening with no access rights is enough to ask for the name, and FILE_FLAG_BACKUP_SEMANTICS
    // is what lets a directory be opened too.
    HANDLE h = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = GetFinalPathNameByHandleW(h, wfinal, 1024, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // A buffer that is too small makes the call return the size it needs, so a result of 1024 or
    // more is a failure.
    if (n == 0 || n >= 1024) return false;
    const wchar_t *p = wfinal;
    // With the prefix dropped and the slashes turned below, `\\?\C:\a` comes out as `C:/a`.
    if (wcsncmp(p, L"\\\\?\\", 4) == 0) p += 4;
    int m = WideCharToMultiByte(CP_UTF8, 0, p, -1, out, static_cast<int>(cap), nullptr, nullptr);
    if (m <= 0) return false;
    for (char *c = out; *c; c++)
        if (*c == '\\') *c = '/';
    return true;
}

bool ct_sys_is_absolute(const char *path, u32 len) {
    if (len > 0 && (path[0] == '/' || path[0] == '\\')) return true;
    return len > 1 && path[1] == ':';
}
