// Answers the command-line checks of fenx100 that X tools judge: it loads the
// library, opens windows and reports what it did on standard output, one line
// per step, and waits for the check's go-file before each next step.
//   fenx_probe DLL present DIR   pattern, resize, window modes (xwd, xwininfo)
//   fenx_probe DLL input DIR     prints the events that arrive (xdotool)
//   fenx_probe DLL clip DIR      clipboard both ways (xclip)
//   fenx_probe DLL drop DIR      a drop target; prints the dropped paths
//   fenx_probe DLL drag FILE...  drags the files onto the target window
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "fenx.h"

static HMODULE dll;
#define FX(name) reinterpret_cast<decltype(&name)>(reinterpret_cast<void *>(GetProcAddress(dll, #name)))

static std::wstring dir;

static void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

// Pumps the window until DIR\goN exists (at most 30 s).
static bool wait_go(WmWindowRecord *w, int n) {
    std::wstring path = dir + L"\\go" + std::to_wstring(n);
    for (int i = 0; i < 600; i++) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        WmEvent ev;
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 50) == 1 && ev.kind == WM_PAINT)
            FX(__fenx_present)(w, nullptr, 0);
    }
    return false;
}

static void fill_pattern(WmWindowRecord *w) {
    uint32_t *px = (uint32_t *)FX(__fenx_window_pixels)(w);
    int64_t width = FX(__fenx_window_width)(w), height = FX(__fenx_window_height)(w);
    for (int64_t y = 0; y < height; y++)
        for (int64_t x = 0; x < width; x++)
            px[y * width + x] = (uint32_t)((x & 255) | (y & 255) << 8 | ((x ^ y) & 255) << 16);
    WmDirtyRect all = {0, 0, (int32_t)width, (int32_t)height};
    FX(__fenx_present)(w, &all, 1);
}

// Client origin and size, the window's X id and its outer rectangle.
static void report(WmWindowRecord *w, int step) {
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    POINT o = {0, 0};
    ClientToScreen(h, &o);
    RECT r;
    GetWindowRect(h, &r);
    uintptr_t xid = (uintptr_t)GetPropW(h, L"__wine_x11_whole_window");
    say("step %d %ld %ld %lld %lld %llu %ld %ld %ld %ld", step, o.x, o.y, (long long)FX(__fenx_window_width)(w),
        (long long)FX(__fenx_window_height)(w), (unsigned long long)xid, r.left, r.top, r.right - r.left,
        r.bottom - r.top);
}

// Waits for the resized event after a size change (at most 5 s).
static bool wait_resized(WmWindowRecord *w) {
    for (int i = 0; i < 100; i++) {
        WmEvent ev;
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 50) == 1 && ev.kind == WM_EVENT_RESIZED) return true;
    }
    return false;
}

static int run_present() {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(320, 240, "present", 40, 50, 1);
    if (!w) return say("no window"), 1;
    FX(__fenx_show_window)(w);
    FX(__fenx_activate)(w);
    fill_pattern(w);
    report(w, 1);
    if (!wait_go(w, 1)) return 1;
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    RECT r = {0, 0, 400, 300};
    AdjustWindowRectEx(&r, (DWORD)GetWindowLongPtrW(h, GWL_STYLE), FALSE, 0);
    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    if (!wait_resized(w)) say("no resized event");
    fill_pattern(w);
    report(w, 2);
    if (!wait_go(w, 2)) return 1;
    int64_t screens[10] = {};
    int64_t n = FX(__fenx_desktop_screens)(screens, 1);
    int64_t disp[10] = {};
    int64_t dr = FX(__fenx_display)(w, disp);
    say("screens %lld %lld %lld %lld %lld %lld %lld", (long long)n, (long long)screens[0], (long long)screens[1],
        (long long)screens[2], (long long)screens[3], (long long)screens[8], (long long)screens[9]);
    say("display %lld %lld %lld %lld %lld %lld", (long long)dr, (long long)disp[0], (long long)disp[1],
        (long long)disp[2], (long long)disp[3], (long long)disp[8]);
    FX(__fenx_set_mode)(w, 1);
    if (!wait_resized(w)) say("no resized event");
    fill_pattern(w);
    say("mode %lld", (long long)FX(__fenx_mode)(w));
    report(w, 3);
    if (!wait_go(w, 3)) return 1;
    FX(__fenx_set_mode)(w, 0);
    if (!wait_resized(w)) say("no resized event");
    fill_pattern(w);
    say("mode %lld", (long long)FX(__fenx_mode)(w));
    report(w, 4);
    if (!wait_go(w, 4)) return 1;
    FX(__fenx_destroy_window)(w);
    return 0;
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 4) return 2;
    dll = LoadLibraryW(argv[1]);
    if (!dll) return say("no library"), 2;
    dir = argv[3];
    std::wstring mode = argv[2];
    if (mode == L"present") return run_present();
    return 2;
}
