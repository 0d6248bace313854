// Win32 side of the file and system helpers. Every call goes through the UTF-16
// ("W") functions: paths are converted from UTF-8 on the way in (or from the
// ANSI code page when they are not UTF-8) and answers back to UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "sys.h"

static_assert(sizeof(wchar_t) == sizeof(ZirkWChar), "Windows text is UTF-16");

// Answers of the system are read into fixed buffers of these many characters.
enum { PATH_CHARS = 1040, TEMP_CHARS = 261 };

// Converts with one code page; MultiByteToWideChar counts and writes the NUL.
static ZirkWChar *to_wide_cp(const char *text, UINT code_page, DWORD flags) {
    int n = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t *w = static_cast<wchar_t *>(malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (!w) return nullptr;
    if (MultiByteToWideChar(code_page, flags, text, -1, w, n) != n) {
        free(w);
        return nullptr;
    }
    return reinterpret_cast<ZirkWChar *>(w);
}

ZirkWChar *zirk_utf8_to_wide(const char *text) {
    if (!text) return nullptr;
    ZirkWChar *w = to_wide_cp(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    return w ? w : to_wide_cp(text, CP_ACP, 0);
}

// WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of becoming U+FFFD.
char *zirk_wide_to_utf8(const ZirkWChar *text) {
    if (!text) return nullptr;
    const wchar_t *w = reinterpret_cast<const wchar_t *>(text);
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char *s = static_cast<char *>(malloc(static_cast<size_t>(n)));
    if (!s) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, s, n, nullptr, nullptr) != n) {
        free(s);
        return nullptr;
    }
    return s;
}

static wchar_t *wide(const char *text) { return reinterpret_cast<wchar_t *>(zirk_utf8_to_wide(text)); }

FILE *zirk_fopen(const char *path, const char *mode) {
    wchar_t *wpath = wide(path), *wmode = wide(mode);
    FILE *f = (wpath && wmode) ? _wfopen(wpath, wmode) : nullptr;
    free(wpath);
    free(wmode);
    return f;
}

static bool attributes(const char *path, WIN32_FILE_ATTRIBUTE_DATA *data) {
    wchar_t *w = wide(path);
    if (!w) return false;
    BOOL ok = GetFileAttributesExW(w, GetFileExInfoStandard, data);
    free(w);
    return ok != 0;
}

bool zirk_is_file(const char *path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    return attributes(path, &d) && !(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool zirk_is_dir(const char *path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    return attributes(path, &d) && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool zirk_path_exists(const char *path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    return attributes(path, &d);
}

// A FILETIME counts 100-nanosecond ticks since 1601; 1970 is 11,644,473,600 s later.
i64 zirk_file_stat(const char *path, u64 *out_size) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attributes(path, &d)) return -1;
    if (out_size) *out_size = (static_cast<u64>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    u64 ticks = (static_cast<u64>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    return static_cast<i64>(ticks / 10000000) - 11644473600LL;
}

i64 zirk_file_mtime(const char *path) { return zirk_file_stat(path, nullptr); }

i64 zirk_file_stat_ns(const char *path, u64 *out_size) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attributes(path, &d)) return -1;
    if (out_size) *out_size = (static_cast<u64>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    u64 ticks = (static_cast<u64>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    return (static_cast<i64>(ticks) - 116444736000000000LL) * 100;
}

bool zirk_remove(const char *path) {
    wchar_t *w = wide(path);
    bool ok = w && _wremove(w) == 0;
    free(w);
    return ok;
}

bool zirk_mkdir(const char *path) {
    wchar_t *w = wide(path);
    bool ok = w && CreateDirectoryW(w, nullptr);
    free(w);
    return ok;
}

bool zirk_rmdir(const char *path) {
    wchar_t *w = wide(path);
    bool ok = w && RemoveDirectoryW(w);
    free(w);
    return ok;
}

// Converts the system's answer and copies it with its NUL when its UTF-8 length
// is less than size; the buffer is untouched otherwise.
static bool copy_out(char *buf, u64 size, const wchar_t *answer) {
    if (!buf) return false;
    char *s = zirk_wide_to_utf8(reinterpret_cast<const ZirkWChar *>(answer));
    if (!s) return false;
    u64 len = strlen(s);
    bool fits = len < size;
    if (fits) memcpy(buf, s, len + 1);
    free(s);
    return fits;
}

bool zirk_getcwd(char *buf, u64 size) {
    wchar_t w[PATH_CHARS];
    DWORD n = GetCurrentDirectoryW(PATH_CHARS, w);
    if (n == 0 || n >= PATH_CHARS) return false;  // too long: n is the size it needs
    return copy_out(buf, size, w);
}

bool zirk_exe_path(char *buf, u64 size) {
    wchar_t w[PATH_CHARS];
    DWORD n = GetModuleFileNameW(nullptr, w, PATH_CHARS);
    if (n == 0 || n >= PATH_CHARS) return false;  // a full buffer means a truncated path
    return copy_out(buf, size, w);
}

// GetTempPathW gives the directory with its trailing backslash.
bool zirk_temp_dir(char *buf, u64 size) {
    wchar_t w[TEMP_CHARS];
    DWORD n = GetTempPathW(TEMP_CHARS, w);
    if (n == 0 || n > TEMP_CHARS - 1) return false;
    return copy_out(buf, size, w);
}

bool zirk_list_dir(const char *dir, ListDirFn fn, void *user) {
    // An empty path would make the pattern "\*", the root of the current drive.
    if (!dir || !dir[0] || !fn) return false;
    wchar_t *w = wide(dir);
    if (!w) return false;
    size_t len = wcslen(w);
    wchar_t *pattern = static_cast<wchar_t *>(malloc((len + 3) * sizeof(wchar_t)));
    if (!pattern) {
        free(w);
        return false;
    }
    memcpy(pattern, w, len * sizeof(wchar_t));
    pattern[len] = L'\\';
    pattern[len + 1] = L'*';
    pattern[len + 2] = 0;
    free(w);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    free(pattern);
    if (h == INVALID_HANDLE_VALUE) {
        // A drive's root has no "." entry, so when it is empty nothing matches;
        // it was still opened.
        return GetLastError() == ERROR_FILE_NOT_FOUND && zirk_is_dir(dir);
    }
    do {
        const wchar_t *name = fd.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
        char *u = zirk_wide_to_utf8(reinterpret_cast<const ZirkWChar *>(name));
        if (!u) continue;  // not convertible: skipped
        fn(u, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
           (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, user);
        free(u);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return true;
}

int zirk_system(const char *command) {
    if (!command) return _wsystem(nullptr);
    wchar_t *w = wide(command);
    if (!w) return -1;
    int status = _wsystem(w);
    free(w);
    return status;
}

char **zirk_utf8_argv(i32 *out_count) {
    if (out_count) *out_count = 0;
    int n = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wargv) return nullptr;
    char **argv = n >= 0 ? static_cast<char **>(malloc((static_cast<size_t>(n) + 1) * sizeof(char *))) : nullptr;
    if (!argv) {
        LocalFree(wargv);
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        char *a = zirk_wide_to_utf8(reinterpret_cast<const ZirkWChar *>(wargv[i]));
        if (!a) a = static_cast<char *>(calloc(1, 1));  // not convertible: an empty text
        if (!a) {
            for (int j = 0; j < i; j++) free(argv[j]);
            free(argv);
            LocalFree(wargv);
            return nullptr;
        }
        argv[i] = a;
    }
    argv[n] = nullptr;
    LocalFree(wargv);
    if (out_count) *out_count = n;
    return argv;
}

// The C runtime's heap keeps what it was given; nothing to ask it here.
void zirk_heap_trim(void) {}

const char *zirk_stack_low(void) {
    // The stack is one reservation: its base is the lowest address.
    MEMORY_BASIC_INFORMATION mbi;
    char here = 0;
    if (!VirtualQuery(&here, &mbi, sizeof mbi)) return nullptr;
    return static_cast<const char *>(mbi.AllocationBase);
}
