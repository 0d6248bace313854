// glcontext100 on Windows: a temporary legacy context finds
// wglCreateContextAttribsARB, which then makes the context of the asked
// version; the legacy context goes again. The handful of WGL extension names
// and GL enumerants it needs are declared here.
#include "glcontext.h"

#include <windows.h>

// Keys and values of the attribute list that __gl_create hands to wglCreateContextAttribsARB. The
// last two values are both 1 but belong to different keys, the profile mask and the context flags,
// so they must not be swapped or merged.
enum : int {
    WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091,
    WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092,
    WGL_CONTEXT_FLAGS_ARB = 0x2094,
    WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126,
    WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 1,
    WGL_CONTEXT_DEBUG_BIT_ARB = 1,
};
enum : unsigned { GLC_VENDOR = 0x1F00, GLC_RENDERER = 0x1F01, GLC_VERSION = 0x1F02 };

// WINAPI must stay in these pointer types: on 32-bit Windows a call with another convention would
// leave the stack wrong.
typedef HGLRC(WINAPI *CreateContextAttribsFn)(HDC, HGLRC, const int *);
typedef BOOL(WINAPI *SwapIntervalFn)(int);
typedef int(WINAPI *GetSwapIntervalFn)(void);
typedef const unsigned char *(WINAPI *GetStringFn)(unsigned);

// Allocated by __gl_create and freed by __gl_destroy. The window is kept beside the device context
// because ReleaseDC needs both.
struct GlContext {
    HWND window;
    HDC dc;
    HGLRC rc;
};

// Filled by __gl_proc on its first fallback and kept for the life of the process.
static HMODULE opengl_module;

// Only the sign is checked, so a handle must not be used again after __gl_destroy has freed its
// record.
static GlContext *context_of(I64 h) { return h > 0 ? (GlContext *)(intptr_t)h : nullptr; }

// Text into the caller's buffer: appended byte by byte while room is left
// for the terminator, which follows every piece.
struct GlcText {
    char *buf;
    // len leaves out the terminator and stays at most cap - 1.
    int cap, len;
};
// Text that does not fit is cut: with cap 8, "OpenGL " fills bytes 0 to 6, the terminator takes
// byte 7, and later pieces add nothing. A null s adds nothing either.
static void text_add(GlcText *t, const char *s) {
    if (!t->buf || t->cap <= 0) return;
    for (; s && *s && t->len < t->cap - 1; s++) t->buf[t->len++] = *s;
    t->buf[t->len] = 0;
}

GLC_EXPORT void *__gl_proc(const char *name) {
    if (!name) return nullptr;
    PROC p = wglGetProcAddress(name);
    intptr_t v = (intptr_t)p;
    // Besides null, some drivers answer 1, 2, 3 or -1 for an unknown name. Functions of OpenGL
    // 1.1, such as glGetString, are not found this way and come from the exports of opengl32.dll
    // below.
    if (v != 0 && v != 1 && v != 2 && v != 3 && v != -1) return (void *)p;
    if (!opengl_module) opengl_module = GetModuleHandleA("opengl32.dll");
    if (!opengl_module) opengl_module = LoadLibraryA("opengl32.dll");
    if (!opengl_module) return nullptr;
    return (void *)GetProcAddress(opengl_module, name);
}

// "OpenGL <version> (<renderer>, <vendor>)" of the context current now.
static void version_text(GlcText *t) {
    GetStringFn get = (GetStringFn)__gl_proc("glGetString");
    const unsigned v[3] = {GLC_VERSION, GLC_RENDERER, GLC_VENDOR};
    const char *after[3] = {" (", ", ", ")"};
    text_add(t, "OpenGL ");
    for (int i = 0; i < 3; i++) {
        if (get) text_add(t, (const char *)get(v[i]));
        text_add(t, after[i]);
    }
}

GLC_EXPORT I64 __gl_create(I64, I64 window, I64 major, I64 minor, I64 flags, I64 depth_bits, I64 stencil_bits,
                           I64 text, I64 text_cap) {
    GlcText out = {(char *)(intptr_t)text, (int)text_cap, 0};
    if (out.buf && out.cap > 0) out.buf[0] = 0;
    HWND w = (HWND)(intptr_t)window;
    HDC dc = GetDC(w);
    if (!dc) return GLC_NO_FORMAT;
    PIXELFORMATDESCRIPTOR pfd;
    ZeroMemory(&pfd, sizeof pfd);
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    // Only the low byte counts: 24 stays 24, but 256 becomes 0.
    pfd.cDepthBits = (BYTE)(depth_bits & 0xFF);
    pfd.cStencilBits = (BYTE)(stencil_bits & 0xFF);
    int format = ChoosePixelFormat(dc, &pfd);
    // The window needs its pixel format before wglCreateContext can make a context for it.
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
        ReleaseDC(w, dc);
        return GLC_NO_FORMAT;
    }
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy || !wglMakeCurrent(dc, legacy)) {
        text_add(&out, "no OpenGL context");
        if (legacy) wglDeleteContext(legacy);
        ReleaseDC(w, dc);
        return GLC_NO_VERSION;
    }
    // wglGetProcAddress finds extensions only while a context is current, which is why the legacy
    // one was made current first.
    CreateContextAttribsFn create = (CreateContextAttribsFn)(void *)wglGetProcAddress("wglCreateContextAttribsARB");
    const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, (int)(int32_t)major,
                              WGL_CONTEXT_MINOR_VERSION_ARB, (int)(int32_t)minor,
                              WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                              WGL_CONTEXT_FLAGS_ARB, (flags & 1) ? WGL_CONTEXT_DEBUG_BIT_ARB : 0,
                              0};
    HGLRC rc = create ? create(dc, nullptr, attributes) : nullptr;
    // The record is taken before the legacy context goes, so that a failed
    // allocation is reported like a refused version.
    GlContext *c = rc ? (GlContext *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(GlContext)) : nullptr;
    // Two failures meet here: rc set means the allocation failed, rc null means the version was
    // refused or the extension is absent. version_text asks glGetString, so it has to run while
    // the legacy context is still current.
    if (!c) {
        if (rc) text_add(&out, "no memory for the context record");
        else version_text(&out);
        wglMakeCurrent(nullptr, nullptr);
        if (rc) wglDeleteContext(rc);
        wglDeleteContext(legacy);
        ReleaseDC(w, dc);
        return GLC_NO_VERSION;
    }
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    wglMakeCurrent(dc, rc);
    c->window = w, c->dc = dc, c->rc = rc;
    return (I64)(intptr_t)c;
}

GLC_EXPORT I64 __gl_make_current(I64 context) {
    GlContext *c = context_of(context);
    return c && wglMakeCurrent(c->dc, c->rc) ? 1 : 0;
}

GLC_EXPORT I64 __gl_clear_current() {
    wglMakeCurrent(nullptr, nullptr);
    return 0;
}

GLC_EXPORT I64 __gl_swap(I64 context) {
    GlContext *c = context_of(context);
    if (c) SwapBuffers(c->dc);
    return 0;
}

// Runs with this context current and puts back what was current before.
struct Borrowed {
    HDC dc;
    HGLRC rc;
    // Stays 0 when the context was already current, and give_back then does nothing.
    int changed;
};
static Borrowed borrow(GlContext *c) {
    Borrowed b = {wglGetCurrentDC(), wglGetCurrentContext(), 0};
    if (b.rc != c->rc) {
        wglMakeCurrent(c->dc, c->rc);
        b.changed = 1;
    }
    return b;
}
// If the thread had no context before, it is left with none again.
static void give_back(Borrowed b) {
    if (!b.changed) return;
    if (b.rc) wglMakeCurrent(b.dc, b.rc);
    else wglMakeCurrent(nullptr, nullptr);
}

GLC_EXPORT I64 __gl_swap_interval(I64 context, I64 interval) {
    GlContext *c = context_of(context);
    if (!c) return 0;
    Borrowed b = borrow(c);
    // Looked up anew on each call with this context current, since extension addresses can differ
    // between contexts.
    SwapIntervalFn set = (SwapIntervalFn)(void *)wglGetProcAddress("wglSwapIntervalEXT");
    I64 r = set ? (I64)set((int)(int32_t)interval) : 0;
    give_back(b);
    return r;
}

GLC_EXPORT I64 __gl_get_swap_interval(I64 context) {
    GlContext *c = context_of(context);
    if (!c) return -1;
    Borrowed b = borrow(c);
    GetSwapIntervalFn get = (GetSwapIntervalFn)(void *)wglGetProcAddress("wglGetSwapIntervalEXT");
    // -1 stands for a missing extension as well as for a bad handle; 0 is a real interval.
    I64 r = get ? (I64)get() : -1;
    give_back(b);
    return r;
}

GLC_EXPORT I64 __gl_destroy(I64 context) {
    GlContext *c = context_of(context);
    if (!c) return 0;
    // The calling thread ends up with no current context, even if a different one was current
    // before the call.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(c->rc);
    ReleaseDC(c->window, c->dc);
    HeapFree(GetProcessHeap(), 0, c);
    return 0;
}
