// A stand-in glcontext100 for the OpenGL back end's open failures: what
// __gl_create answers and which entry points __gl_proc lacks come from the
// environment (GLSTUB_CREATE, GLSTUB_MISSING, a comma-separated list), and
// glstub_destroyed counts the contexts destroyed. No OpenGL is ever called.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

typedef int64_t I64;
#define STUB_EXPORT extern "C" __declspec(dllexport)

static I64 destroyed;

static void never() {}

static I64 env_int(const char *name, I64 fallback) {
    char buf[32];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? strtoll(buf, nullptr, 10) : fallback;
}

STUB_EXPORT I64 __gl_create(I64, I64, I64, I64, I64, I64, I64, I64 text, I64 cap) {
    I64 r = env_int("GLSTUB_CREATE", 1);
    if (r > 0) return 0x1000;
    const char *t = r == -2 ? "OpenGL 3.3 (stub renderer, stub vendor)" : "";
    if (text && cap > 0) {
        size_t n = strlen(t) < (size_t)cap - 1 ? strlen(t) : (size_t)cap - 1;
        memcpy((void *)text, t, n);
        ((char *)text)[n] = 0;
    }
    return r;
}
STUB_EXPORT I64 __gl_make_current(I64) { return 1; }
STUB_EXPORT I64 __gl_clear_current() { return 0; }
STUB_EXPORT I64 __gl_swap(I64) { return 0; }
STUB_EXPORT I64 __gl_swap_interval(I64, I64) { return 0; }
STUB_EXPORT I64 __gl_get_swap_interval(I64) { return -1; }
STUB_EXPORT I64 __gl_destroy(I64) {
    destroyed++;
    return 0;
}
STUB_EXPORT void *__gl_proc(const char *name) {
    char list[512];
    DWORD n = GetEnvironmentVariableA("GLSTUB_MISSING", list, sizeof list);
    if (n > 0 && n < sizeof list) {
        size_t len = strlen(name);
        for (char *p = list; *p;) {
            char *end = strchr(p, ',');
            size_t k = end ? (size_t)(end - p) : strlen(p);
            if (k == len && memcmp(p, name, len) == 0) return nullptr;
            if (!end) break;
            p = end + 1;
        }
    }
    return (void *)&never;
}
STUB_EXPORT I64 glstub_destroyed() { return destroyed; }
