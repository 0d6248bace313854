// Answers the command-line checks of fenx100 that X tools judge: it loads the
// library, opens windows and reports what it did on standard output, one line
// per step, and waits for the check's go-file before each next step.
//   fenx_probe DLL present DIR   pattern, resize, window modes (xwd, xwininfo)
//   fenx_probe DLL input DIR     prints the events that arrive (xdotool)
//   fenx_probe DLL clip DIR      clipboard both ways (xclip)
//   fenx_probe DLL drop DIR      a drop target; prints the dropped paths
//   fenx_probe DLL drag FILE...  drags the files onto the target window
//   fenx_probe DLL icon DIR      window icons set as a caller writes the call (xprop)
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "fenx.h"
#include "fenx_drag.h"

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
    say("refresh %lld", (long long)disp[9]);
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

static const char *mods() {
    static char m[8];
    int n = 0;
    if (FX(__fenx_get_key_state)(VK_CONTROL)) m[n++] = 'C';
    if (FX(__fenx_get_key_state)(VK_SHIFT)) m[n++] = 'S';
    if (FX(__fenx_get_key_state)(VK_MENU)) m[n++] = 'A';
    if (!n) m[n++] = '-';
    m[n] = 0;
    return m;
}

static void mouse_report(WmWindowRecord *w) {
    int64_t s[7];
    FX(__fenx_mouse_state)(w, s);
    say("mouse %lld %lld %lld %lld %lld %lld %lld", (long long)s[0], (long long)s[1], (long long)s[2],
        (long long)s[3], (long long)s[4], (long long)s[5], (long long)s[6]);
}

// Prints the events that reach the window until Escape is pressed (at most 60 s).
static int run_input() {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(300, 200, "input", 100, 100, 1);
    if (!w) return say("no window"), 1;
    FX(__fenx_show_window)(w);
    FX(__fenx_activate)(w);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    for (int i = 0; i < 10; i++) {
        WmEvent ev;
        FX(__fenx_wait_message)(w, &ev, nullptr, 0, 20);
    }
    say("ready %llu %lld", (unsigned long long)(uintptr_t)GetPropW(h, L"__wine_x11_whole_window"),
        (long long)FX(__fenx_focused)(w));
    int32_t last_x = -1, last_y = -1;
    for (int i = 0; i < 1200; i++) {
        WmEvent ev;
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 50) != 1) break;
        int32_t x = (int16_t)(ev.lparam & 0xFFFF), y = (int16_t)((ev.lparam >> 16) & 0xFFFF);
        switch (ev.kind) {
        case WM_KEYDOWN:
        case WM_KEYUP:
            say("key %s %llu %s", ev.kind == WM_KEYDOWN ? "down" : "up", (unsigned long long)ev.wparam, mods());
            // R turns relative mode on, T reads the motion and turns it off.
            if (ev.kind == WM_KEYUP && ev.wparam == 'R') {
                FX(__fenx_set_relative_mouse)(w, 1);
                say("relative on");
            }
            if (ev.kind == WM_KEYUP && ev.wparam == 'T') {
                int64_t d[2];
                FX(__fenx_mouse_delta)(w, d);
                FX(__fenx_set_relative_mouse)(w, 0);
                say("delta %lld %lld", (long long)d[0], (long long)d[1]);
            }
            if (ev.kind == WM_KEYUP && ev.wparam == VK_ESCAPE) {
                say("end");
                return 0;
            }
            break;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            say("syskey %llu", (unsigned long long)ev.wparam);
            break;
        case WM_CHAR:
            say("char %llu", (unsigned long long)ev.wparam);
            break;
        case WM_INPUT:
            break;
        case WM_MOUSEMOVE:
            if (x != last_x || y != last_y) say("move %d %d", x, y);
            last_x = x;
            last_y = y;
            break;
        case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
        case WM_MBUTTONDOWN: case WM_MBUTTONUP:
            say("button %u %d %d", ev.kind, x, y);
            mouse_report(w);
            break;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            say("wheel %u %d", ev.kind, (int)(int16_t)(ev.wparam >> 16));
            mouse_report(w);
            break;
        case WM_EVENT_CONTEXT_MENU:
            say("menu %llu %lld", (unsigned long long)ev.wparam, (long long)ev.lparam);
            break;
        }
    }
    say("no end");
    return 1;
}

static std::string slurp(const std::wstring &path) {
    std::string out;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

static void spill(const std::wstring &path, const uint8_t *data, int64_t n) {
    FILE *f = _wfopen(path.c_str(), L"wb");
    if (!f) return;
    if (data && n > 0) fwrite(data, 1, (size_t)n, f);
    fclose(f);
}

// Asks for the clipboard's kinds until item KIND holds the bytes of file WANT
// (which the check wrote before its go): the X server's new owner reaches
// Wine's clipboard a moment after xclip takes it. After 60 s it gives what
// the clipboard holds then, for the check to report.
static const uint8_t *clip_read(WmWindowRecord *w, int32_t kinds, int32_t kind, const wchar_t *want, int64_t *n) {
    std::string bytes = slurp(dir + L"\\" + want);
    const uint8_t *got = nullptr;
    ULONGLONG end = GetTickCount64() + 60000;
    for (;;) {
        FX(__fenx_clipboard_ask_kinds)(w, kinds);
        got = FX(__fenx_clipboard_data)(w, kind, n);
        bool same = got && *n == (int64_t)bytes.size() && memcmp(got, bytes.data(), bytes.size()) == 0;
        if (same || GetTickCount64() > end) return got;
        WmEvent ev;  // the window's messages go on being answered meanwhile
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 20) == 1 && ev.kind == WM_PAINT)
            FX(__fenx_present)(w, nullptr, 0);
    }
}

// Clipboard both ways with the X server's clipboard: text set here, text set
// there, and PNG bytes both ways through the registered format.
static int run_clip() {
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "clip");
    if (!w) return say("no window"), 1;
    static const char text[] = "h\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x99\x82";
    say("set %lld", (long long)FX(__fenx_clipboard_set)(w, (const uint8_t *)text, (int64_t)sizeof text - 1));
    if (!wait_go(w, 1)) return 1;
    int64_t n = 0;
    const uint8_t *got = clip_read(w, 1, 1, L"x.txt", &n);
    spill(dir + L"\\got.txt", got, n);
    say("text %lld", (long long)n);
    if (!wait_go(w, 2)) return 1;
    got = clip_read(w, 2, 2, L"x.png", &n);
    spill(dir + L"\\got.png", got, n);
    say("image %lld", (long long)n);
    if (!wait_go(w, 3)) return 1;
    std::string png = slurp(dir + L"\\put.png");
    WmClipItem item = {2, png.data(), (int64_t)png.size(), 0};
    say("put %lld", (long long)FX(__fenx_clipboard_put)(w, &item, 1));
    if (!wait_go(w, 4)) return 1;
    return 0;
}

static int64_t on_drop(int64_t, int64_t word, int64_t x, int64_t y) {
    if ((word & 15) != 3) return 1;
    int64_t n = 0;
    const uint8_t *p = FX(__fenx_drop_data)(nullptr, 0, &n);
    std::string paths;
    for (int64_t i = 0; p && i < n; i++) paths += p[i] ? (char)p[i] : '|';
    say("drop %lld %lld %lld %s", (long long)(word & 0xFFFF), (long long)x, (long long)y, paths.c_str());
    return 1;
}

// A drop target: prints what is dropped on it, then the event that follows.
static int run_drop() {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(200, 150, "drop", 300, 300, 1);
    if (!w) return say("no window"), 1;
    FX(__fenx_activate)(w);
    if (FX(__fenx_drop_target)(w, on_drop, 0) != 0) return say("no target"), 1;
    POINT c = {100, 75};
    ClientToScreen((HWND)FX(__fenx_native_handle)(w), &c);
    say("ready %ld %ld", c.x, c.y);
    for (int i = 0; i < 600; i++) {
        WmEvent ev;
        if (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 50) != 1) break;
        if (ev.kind == WM_EVENT_DROP && ev.wparam == 3) {
            say("event %llu", (unsigned long long)ev.wparam);
            return 0;
        }
    }
    say("no drop");
    return 1;
}

// Drags files from another process onto the screen point x, y.
static int run_drag(int argc, wchar_t **argv) {
    if (argc < 7) return 2;
    OleInitialize(nullptr);
    POINT to = {_wtoi(argv[4]), _wtoi(argv[5])};
    std::vector<std::wstring> paths(argv + 6, argv + argc);
    TestDataObject data;
    data.entries = {{CF_HDROP, drop_files_block(paths), false}};
    TestDragPlan plan;
    plan.path = {{to.x - 20, to.y - 10}, {to.x - 5, to.y}, to};
    DWORD effect = test_drag(&data, DROPEFFECT_COPY, POINT{40, 40}, plan);
    say("effect %lu", effect);
    return 0;
}

static int paints;
static int64_t count_paint(int64_t, void *, int64_t, int64_t) { return ++paints; }

// A resize whose buffer cannot be had (run with a small address-space
// limit): the window keeps its buffer and size and reports no resize.
static int run_resize_fail() {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(100, 80, "resize", 10, 10, 1);
    if (!w) return say("no window"), 1;
    FX(__fenx_set_paint_callback)(w, count_paint, 0);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    void *before = FX(__fenx_window_pixels)(w);
    int64_t bw = FX(__fenx_window_width)(w), bh = FX(__fenx_window_height)(w);
    SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(65535, 65535));
    WmEvent ev;
    int64_t r = FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0);
    while (r == 1 && ev.kind != 0 && ev.kind != WM_EVENT_RESIZED) r = FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0);
    say("huge %d %d %d %u", FX(__fenx_window_pixels)(w) == before, FX(__fenx_window_width)(w) == bw && FX(__fenx_window_height)(w) == bh,
        paints, ev.kind);
    SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(120, 90));
    say("small %lld %lld %d", (long long)FX(__fenx_window_width)(w), (long long)FX(__fenx_window_height)(w), paints);
    return 0;
}

// Window icons: a 16x16 red and a 32x32 green image, set through the
// export typed by its four arguments alone (window, pixels, sizes, count),
// as a program declares it; whatever lies beyond them must not matter.
static int run_icon() {
    WmWindowRecord *w = FX(__fenx_create_window_ex)(200, 150, "icon", 30, 30, 1);
    if (!w) return say("no window"), 1;
    FX(__fenx_show_window)(w);
    static uint32_t px[16 * 16 + 32 * 32];
    for (int i = 0; i < 16 * 16; i++) px[i] = 0xFFFF0000;            // red (B, G, R, A in memory)
    for (int i = 16 * 16; i < 16 * 16 + 32 * 32; i++) px[i] = 0xFF00FF00;  // green
    IconSize sizes[2] = {{16, 16}, {32, 32}};
    typedef int64_t (*SetIcon)(WmWindowRecord *, const void *, const IconSize *, int32_t);
    SetIcon set_icon = reinterpret_cast<SetIcon>(reinterpret_cast<void *>(GetProcAddress(dll, "__fenx_set_icon")));
    if (!set_icon) return say("no export"), 1;
    int64_t r = set_icon(w, px, sizes, 2);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    say("icon %lld %llu", (long long)r, (unsigned long long)(uintptr_t)GetPropW(h, L"__wine_x11_whole_window"));
    if (!wait_go(w, 1)) return 1;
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
    if (mode == L"input") return run_input();
    if (mode == L"clip") return run_clip();
    if (mode == L"drop") return run_drop();
    if (mode == L"resize-fail") return run_resize_fail();
    if (mode == L"drag") return run_drag(argc, argv);
    if (mode == L"icon") return run_icon();
    return 2;
}
