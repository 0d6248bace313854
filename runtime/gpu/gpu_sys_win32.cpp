// Windows side of the system layer: LoadLibraryW with UTF-16 names.
#include "gpu_sys.h"

#include <windows.h>

#include <cstdlib>

// Names arrive as UTF-8 and become UTF-16 before loading; one that does not convert is never
// passed to the loader.
const char *const GPU_VULKAN_LOADER = "vulkan-1.dll";
const char *const GPU_GL_BACKEND = "oglrender100.dll";

void *gpu_sys_load(const char *name) {
    // With length -1 the result counts the terminator, so "a.dll" gives 6.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t *w = (wchar_t *)malloc(sizeof(wchar_t) * (size_t)n);
    if (!w) return nullptr;
    HMODULE h = nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, w, n) == n) h = LoadLibraryW(w);
    free(w);
    return (void *)h;
}

void *gpu_sys_load_beside(const char *name) {
    HMODULE self = nullptr;
    static wchar_t path[2048];
    // An address inside this code finds its module, and the reference count stays unchanged, so
    // nothing has to be released.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)(void *)&gpu_sys_load_beside, &self)) {
        DWORD n = GetModuleFileNameW(self, path, 2000);
        // A result of 2000 means the path was cut short. Below that, at least 49 characters remain
        // for the name.
        if (n > 0 && n < 2000) {
            DWORD cut = 0;
            for (DWORD i = 0; i < n; i++)
                if (path[i] == L'\\' || path[i] == L'/') cut = i + 1;
            int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + cut, (int)(2048 - cut));
            if (m > 0) {
                // The altered search looks for the library's own dependencies in its folder.
                HMODULE h = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
                if (h) return (void *)h;
            }
        }
    }
    return gpu_sys_load(name);
}

void *gpu_sys_symbol(void *lib, const char *name) { return (void *)GetProcAddress((HMODULE)lib, name); }

void *gpu_sys_process_module() { return (void *)GetModuleHandleW(nullptr); }
