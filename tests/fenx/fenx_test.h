// Shared by the fenx100 suites: the library loaded as a program loads it,
// typed look-ups of its exports, and a window fixture that needs the X server.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include "fenx.h"

HMODULE fenx_dll();
void *fenx_proc(const char *name);

// FX(__fenx_x) is the export, typed as fenx.h declares it.
#define FX(name) reinterpret_cast<decltype(&name)>(fenx_proc(#name))

// Skips the test when there is no X server to open windows on.
#define NEED_DISPLAY()                                                       \
    do {                                                                     \
        const char *d = getenv("DISPLAY");                                   \
        if (!d || !*d) GTEST_SKIP() << "no DISPLAY (start scripts/services)"; \
    } while (0)

inline HWND hwnd_of(WmWindowRecord *w) { return (HWND)FX(__fenx_native_handle)(w); }

// A window made at x, y with the given flags and shown; null when it cannot be made.
WmWindowRecord *shown_window(int32_t width, int32_t height, const char *title, int32_t x, int32_t y,
                             int32_t flags = 1);

// Pumps the window's events for up to `ms` milliseconds; true when one of
// kind `kind` arrived (the event is then in *out when given).
bool pump_until(WmWindowRecord *w, uint32_t kind, int ms, WmEvent *out = nullptr);
