// Loading the shared image library by name, and small file helpers.
#include "picture_lib.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Opens the shared image library once per process and serves its exports as a static table of
// function pointers, next to small file and folder helpers. picture_lib passes the handle to
// find_symbol for one export name after another; the table, the outcome and the reason live in
// statics, so later calls repeat the first answer. fixture_dir uses read_whole to tell a usable
// fixture folder from one whose tools were missing or that was never written.
static void *find_symbol(void *lib, const char *name) {
#ifdef _WIN32
    return (void *)GetProcAddress((HMODULE)lib, name);
#else
    return dlsym(lib, name);
#endif
}

const PictureLib *picture_lib(std::string *why) {
    static PictureLib lib;
    static bool tried = false, ok = false;
    static std::string reason;
    if (!tried) {
        // Set before the load, so a failed attempt is remembered and not repeated.
        tried = true;
#ifdef _WIN32
        std::wstring wide;
        for (const char *p = PICTURE100_PATH; *p; p++) wide += (wchar_t)(*p == '/' ? '\\' : *p);
        void *h = (void *)LoadLibraryW(wide.c_str());
#else
        // RTLD_NOW makes unresolved symbols fail here and not at a first call inside a test;
        // RTLD_LOCAL keeps the library's names out of later symbol look-ups.
        void *h = dlopen(PICTURE100_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
        if (!h) {
            reason = std::string("cannot load ") + PICTURE100_PATH;
        } else {
            struct Entry {
                const char *name;
                // Points at a member of lib as an untyped pointer, so one loop can fill function
                // pointers of different types. A new export needs a row here and a member in
                // PictureLib.
                void **slot;
            } entries[] = {
                {"image_load", (void **)&lib.load},
                {"image_load_bmp", (void **)&lib.load_bmp},
                {"image_save", (void **)&lib.save},
                {"image_decode", (void **)&lib.decode},
                {"image_encode", (void **)&lib.encode},
                {"image_encode_quality", (void **)&lib.encode_quality},
                {"image_free", (void **)&lib.free},
                {"image_free_pixels", (void **)&lib.free_pixels},
                {"image_free_buf", (void **)&lib.free_buf},
            };
            ok = true;
            for (Entry &e : entries) {
                *e.slot = find_symbol(h, e.name);
                // The loop goes on after a miss, so with several missing the reason names the last
                // one.
                if (!*e.slot) {
                    ok = false;
                    reason = std::string("export missing: ") + e.name;
                }
            }
        }
    }
    if (!ok && why) *why = reason;
    return ok ? &lib : nullptr;
}

bool read_whole(const std::string &path, std::vector<unsigned char> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open: a failed open leaves the caller's bytes as they were.
    out->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

bool write_whole(const std::string &path, const void *bytes, size_t len) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // With len 0 fwrite is skipped, so bytes is not read.
    bool ok = len == 0 || fwrite(bytes, 1, len, f) == len;
    // fclose comes first so that the file is closed after a short write too, and a failed final
    // flush counts as failure.
    return fclose(f) == 0 && ok;
}

std::string fixture_dir(std::string *why) {
    std::string dir = IMAGE_FIXTURES;
    std::vector<unsigned char> missing;
    // Looked for before the manifest: if MISSING can be opened, its text becomes the reason.
    // Unlike picture_lib, this function needs a non-null why on failure.
    if (read_whole(dir + "/MISSING", &missing)) {
        *why = "judge missing: " + std::string(missing.begin(), missing.end());
        return "";
    }
    std::vector<unsigned char> manifest;
    if (!read_whole(dir + "/img/manifest", &manifest)) {
        *why = "fixtures not written (run the image.fixtures test first)";
        return "";
    }
    return dir + "/";
}

std::string temp_dir(const char *name) {
#ifdef _WIN32
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::string dir;
    for (wchar_t *p = base; *p; p++) dir += (char)*p;
    dir += "zirk_image_";
    dir += name;
    // The process id keeps test processes that run at once apart.
    dir += std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
#else
    const char *t = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Name "enc" in process 42 then gives /tmp/zirk_image_enc42/.
    std::string dir = std::string(t && *t ? t : "/tmp") + "/zirk_image_" + name + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir + "/";
#endif
}
