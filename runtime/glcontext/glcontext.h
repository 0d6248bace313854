// glcontext100: OpenGL core-profile contexts on native windows. Every export
// takes 64-bit values and returns a signed 64-bit value (__gl_proc an
// address). A context handle is the address of its record; 0 or less is no
// context and every export answers it without doing anything.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#define GLC_EXPORT extern "C" __declspec(dllexport)
#else
#define GLC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef int64_t I64;

enum { GLC_NO_FORMAT = -1, GLC_NO_VERSION = -2 };

// A context of version major.minor, core profile (flags bit 0: debug), made
// current on the calling thread. -1: no device context or pixel format; -2:
// no such context, with the driver's own version text in the buffer.
GLC_EXPORT I64 __gl_create(I64 display, I64 window, I64 major, I64 minor, I64 flags, I64 depth_bits,
                           I64 stencil_bits, I64 text, I64 text_cap);
GLC_EXPORT I64 __gl_make_current(I64 context);
GLC_EXPORT I64 __gl_clear_current();
GLC_EXPORT I64 __gl_swap(I64 context);
GLC_EXPORT I64 __gl_swap_interval(I64 context, I64 interval);
GLC_EXPORT I64 __gl_get_swap_interval(I64 context);
GLC_EXPORT void *__gl_proc(const char *name);
GLC_EXPORT I64 __gl_destroy(I64 context);
