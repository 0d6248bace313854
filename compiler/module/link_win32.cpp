// Link checks, Win32 side: the system loader opens a library without running
// its code and answers for its exports.
#include <windows.h>

#include <cstdlib>

#include "../front/sys.h"
#include "link.h"

struct LinkLib {
    HMODULE module;
};

LinkLib *link_lib_open(const char *path) {
    ZirkWChar *w = zirk_utf8_to_utf16(path);
    if (!w) return nullptr;
    HMODULE m = LoadLibraryExW(reinterpret_cast<LPCWSTR>(w), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    free(w);
    if (!m) return nullptr;
    LinkLib *lib = static_cast<LinkLib *>(malloc(sizeof(LinkLib)));
    if (!lib) {
        FreeLibrary(m);
        return nullptr;
    }
    lib->module = m;
    return lib;
}

bool link_lib_has(LinkLib *lib, const char *symbol) {
    return lib && GetProcAddress(lib->module, symbol) != nullptr;
}

void link_lib_close(LinkLib *lib) {
    if (!lib) return;
    FreeLibrary(lib->module);
    free(lib);
}
