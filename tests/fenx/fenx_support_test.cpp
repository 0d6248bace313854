// Support for the suites: the loaded library.
#include "fenx_test.h"
#include <stdio.h>

// The handle is loaded on the first call and kept, so a failed load stays null for the whole run.
HMODULE fenx_dll() {
    static HMODULE dll = LoadLibraryA(FENX_DLL);
    return dll;
}

// A failed load ends like a missing export: abort stops the test process, because FX calls through
// the result without a null check.
void *fenx_proc(const char *name) {
    FARPROC p = fenx_dll() ? GetProcAddress(fenx_dll(), name) : nullptr;
    if (!p) {
        fprintf(stderr, "fenx100 lacks %s\n", name);
        abort();
    }
    return reinterpret_cast<void *>(p);
}

bool pump_until(WmWindowRecord *w, uint32_t kind, int ms, WmEvent *out) {
    ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    while (GetTickCount64() < end) {
        WmEvent ev;
        // Waits in slices of 20 ms and drops events of other kinds; a result other than 1 ends the
        // pump early.
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 20) != 1) return false;
        if (ev.kind == kind) {
            if (out) *out = ev;
            return true;
        }
    }
    return false;
}

WmWindowRecord *shown_window(int32_t width, int32_t height, const char *title, int32_t x, int32_t y,
                             int32_t flags) {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(width, height, title, x, y, flags);
    if (w) FX(__fenx_show_window)(w);
    return w;
}
