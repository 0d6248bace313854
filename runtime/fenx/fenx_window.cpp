// Windows, the pixel buffer, presentation and the message loop.
#include "fenx_internal.h"
#include <string.h>

// Each window is a heap record that is listed, tied to its HWND through the user data, and kept
// after the window is gone. The window procedure runs while messages are dispatched and writes
// what happened into the record: a new buffer, a pending resize, the closed mark. The wait loop on
// the same thread turns those marks into synthetic events and hands them out between native
// messages. Callers draw into the pixel buffer and present rectangles of it. Exported calls that
// take a window check it against the list before reading it.
static const wchar_t wm_class_name[] = L"ZirkWnd";

// A size of 0 becomes one byte, so null means only that memory ran out. A window with an empty
// client area still gets a non-null buffer this way.
void *wm_alloc(size_t n) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n ? n : 1); }
void wm_free(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

// Every record made is listed, so that a pointer that names no window is
// answered with -1 instead of being read. Records are never freed.
static WmWindowRecord **wm_records;
static size_t wm_record_count, wm_record_cap;

bool wm_known(const WmWindowRecord *w) {
    if (!w) return false;
    // Only addresses are compared, so a stale or foreign pointer is never followed.
    for (size_t i = 0; i < wm_record_count; i++)
        if (wm_records[i] == w) return true;
    return false;
}

static bool wm_list_record(WmWindowRecord *w) {
    if (wm_record_count == wm_record_cap) {
        // Capacity goes 16, 32, 64 and so on, so listing stays cheap as windows come and go.
        size_t cap = wm_record_cap ? wm_record_cap * 2 : 16;
        // The result goes to a local first: when HeapReAlloc fails the old block is still valid,
        // and the list must keep pointing at it.
        void *p = wm_records ? HeapReAlloc(GetProcessHeap(), 0, wm_records, cap * sizeof *wm_records)
                             : HeapAlloc(GetProcessHeap(), 0, cap * sizeof *wm_records);
        if (!p) return false;
        wm_records = (WmWindowRecord **)p;
        wm_record_cap = cap;
    }
    wm_records[wm_record_count++] = w;
    return true;
}

WmWindowRecord *wm_record_of(HWND hwnd) {
    if (!hwnd) return nullptr;
    // Until creation stores the record here the value is 0, so messages sent from inside
    // CreateWindowExW get null and the procedure has to cope with that.
    WmWindowRecord *w = (WmWindowRecord *)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    return wm_known(w) ? w : nullptr;
}

DPI_AWARENESS_CONTEXT wm_dpi_enter(bool on) {
    return on ? SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) : nullptr;
}

void wm_dpi_leave(bool on, DPI_AWARENESS_CONTEXT previous) {
    if (on && previous) SetThreadDpiAwarenessContext(previous);
}

// NUL-terminated UTF-8 to a heap UTF-16 text; null when absent or invalid.
static wchar_t *wm_widen_title(const char *title) {
    if (!title) return nullptr;
    // Length -1 counts the terminator too, so an empty title gives n = 1 and is valid. Malformed
    // UTF-8 gives 0 because of MB_ERR_INVALID_CHARS.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, title, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t *w = (wchar_t *)wm_alloc((size_t)n * sizeof(wchar_t));
    if (!w) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, title, -1, w, n) != n) {
        wm_free(w);
        return nullptr;
    }
    return w;
}

static void wm_describe_buffer(WmWindowRecord *w) {
    memset(&w->bmi, 0, sizeof w->bmi);
    w->bmi.biSize = sizeof w->bmi;
    w->bmi.biWidth = w->width;
    // A negative height tells GDI that the first row is the top one: a 600-row buffer is described
    // as -600.
    w->bmi.biHeight = -w->height;
    w->bmi.biPlanes = 1;
    w->bmi.biBitCount = 32;
    w->bmi.biCompression = BI_RGB;
}

static uint32_t *wm_new_buffer(int32_t width, int32_t height) {
    // Negative sides count as 0 and the product is taken in 64 bits, where even two maximal int32
    // sides times 4 still fit. 1920 by 1080 gives 8294400 bytes.
    uint64_t bytes = (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0) * 4;
    if (bytes > (uint64_t)SIZE_MAX / 2) return nullptr;
    return (uint32_t *)wm_alloc((size_t)bytes);
}

// The new buffer is made before the old one goes: when memory runs out the
// window keeps its old buffer and size, and nothing reports a resize.
static bool wm_resize_buffer(WmWindowRecord *w, int32_t width, int32_t height) {
    uint32_t *fresh = wm_new_buffer(width, height);
    if (!fresh) return false;
    wm_free(w->pixels);
    w->pixels = fresh;
    w->width = width;
    w->height = height;
    wm_describe_buffer(w);
    return true;
}

static void wm_present_rects(WmWindowRecord *w, const WmDirtyRect *rects, int32_t count) {
    HDC dc = GetDC(w->hwnd);
    if (!dc) return;
    for (int32_t i = 0; i < count; i++) {
        const WmDirtyRect &r = rects[i];
        if (r.width <= 0 || r.height <= 0) continue;
        // IntersectClipRect can only narrow the clip region, and with CS_OWNDC the DC keeps its
        // state between uses. Without the save and restore, a second rectangle apart from the
        // first would draw nothing.
        int saved = SaveDC(dc);
        // Right and bottom are exclusive: x 10 with width 30 clips to columns 10 to 39. The sums
        // are made in 64 bits so they cannot overflow before the cast.
        IntersectClipRect(dc, r.x, r.y, (int)((int64_t)r.x + r.width), (int)((int64_t)r.y + r.height));
        // The whole buffer is drawn at 1:1 and the clip picks the part that shows, so no source
        // rectangle has to be worked out for each dirty one.
        StretchDIBits(dc, 0, 0, w->width, w->height, 0, 0, w->width, w->height, w->pixels,
                      (const BITMAPINFO *)&w->bmi, DIB_RGB_COLORS, SRCCOPY);
        RestoreDC(dc, saved);
    }
    ReleaseDC(w->hwnd, dc);
}

static void wm_present_all(WmWindowRecord *w) {
    WmDirtyRect all = {0, 0, w->width, w->height};
    wm_present_rects(w, &all, 1);
}

static LRESULT CALLBACK wm_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The input stage sees each message first, and a non-zero answer ends it here, before the
    // cases below and the default handling.
    if (wm_input_hook(hwnd, msg, wp, lp)) return 1;
    WmWindowRecord *w = wm_record_of(hwnd);
    switch (msg) {
    case WM_CONTEXTMENU:
        if (wm_context_menu_message(hwnd, lp)) return 0;
        break;
    case WM_DESTROY:
        // The wait loop tests this mark and answers 0 from then on. The record stays listed, so
        // later calls still recognise the pointer.
        if (w) w->closed = 1;
        wm_drop_release(hwnd);
        return 0;
    case WM_DROPFILES:
        wm_drop_files(hwnd, (HDROP)wp);
        return 0;
    case WM_SIZE:
        if (w) {
            int32_t width = LOWORD(lp), height = HIWORD(lp);
            // Minimising reports a 0 by 0 client area. That fails this test, so the buffer and
            // size from before are kept.
            if (width > 0 && height > 0 && (width != w->width || height != w->height) &&
                wm_resize_buffer(w, width, height)) {
                w->resized = 1;
                // While a border is dragged, Windows runs its own loop inside the dispatch and the
                // caller does not get control back. The callback is the chance to fill the zeroed
                // new buffer before it is shown.
                if (w->paint) w->paint(w->paint_user, w->pixels, w->width, w->height);
                wm_present_all(w);
            }
        }
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wp itself, so they are masked off before comparing.
        // Swallowing SC_KEYMENU stops Alt or F10 from entering menu mode.
        if ((wp & 0xFFF0) == SC_KEYMENU) return 0;
        break;
    case WM_SYSCHAR:
        // The default handling would beep for an Alt combination that matches no menu.
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

static void wm_register_class(HINSTANCE module) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = wm_window_proc;
    wc.hInstance = module;
    wc.hIcon = (HICON)LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                 GetSystemMetrics(SM_CYICON), 0);
    wc.hIconSm = (HICON)LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                   GetSystemMetrics(SM_CYSMICON), 0);
    wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    wc.lpszClassName = wm_class_name;
    // While a window of the class exists, both this call and the registration after it fail and
    // the existing class stays in use, so neither result is checked.
    UnregisterClassW(wm_class_name, module);
    RegisterClassExW(&wc);
}

// Flag 1 takes x and y as the position, 2 makes a borderless popup, 4 keeps it topmost, 8 makes it
// per-monitor DPI aware. Width and height mean the client area. Null is returned when the window,
// its buffer, its record or the list entry cannot be made.
FENX_API WmWindowRecord *__fenx_create_window_ex(int32_t width, int32_t height, const char *title, int32_t x,
                                                 int32_t y, int32_t flags) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    wm_register_class(module);
    DWORD style = (flags & 2) ? (WS_POPUP | WS_MINIMIZEBOX) : WS_OVERLAPPEDWINDOW;
    DWORD ex_style = (flags & 4) ? WS_EX_TOPMOST : 0;
    // Sizes far beyond any screen are cut so that the frame arithmetic stays
    // in range; the system limits the window further.
    RECT r = {0, 0, width < 0 ? 0 : width > 0x3FFFFFFF ? 0x3FFFFFFF : width,
              height < 0 ? 0 : height > 0x3FFFFFFF ? 0x3FFFFFFF : height};
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    int outer_w = r.right - r.left, outer_h = r.bottom - r.top;
    int px = CW_USEDEFAULT, py = CW_USEDEFAULT;
    if (flags & 1) {
        px = x;
        py = y;
    } else if (flags & 2) {
        // A popup without a given position is centred on the primary screen: 1920 wide with an 800
        // wide window gives 560.
        px = (GetSystemMetrics(SM_CXSCREEN) - outer_w) / 2;
        py = (GetSystemMetrics(SM_CYSCREEN) - outer_h) / 2;
    }
    wchar_t *wtitle = wm_widen_title(title);
    bool per_monitor = (flags & 8) != 0;
    // A window takes its DPI awareness from the thread at creation, so the switch surrounds just
    // that call and is undone right after.
    DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(per_monitor);
    HWND hwnd = CreateWindowExW(ex_style, wm_class_name, wtitle, style, px, py, outer_w, outer_h, nullptr,
                                nullptr, module, nullptr);
    wm_dpi_leave(per_monitor, previous);
    wm_free(wtitle);
    if (!hwnd) return nullptr;
    RECT client = {};
    // The size is read back because the system may have limited the request; the buffer must match
    // the real client area.
    GetClientRect(hwnd, &client);
    int32_t cw = client.right - client.left, ch = client.bottom - client.top;
    uint32_t *pixels = wm_new_buffer(cw, ch);
    WmWindowRecord *w = pixels ? (WmWindowRecord *)wm_alloc(sizeof *w) : nullptr;
    // Listing comes last among the steps that can fail, so a record in the list never has to be
    // taken out. On failure the window dies without user data, and its WM_DESTROY finds no record.
    if (!w || !wm_list_record(w)) {
        wm_free(pixels);
        wm_free(w);
        DestroyWindow(hwnd);
        return nullptr;
    }
    w->pixels = pixels;
    w->hwnd = hwnd;
    w->width = cw;
    w->height = ch;
    wm_describe_buffer(w);
    w->per_monitor = per_monitor;
    // Attached only once the record is complete, since from here on the procedure can reach it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)w);
    return w;
}

FENX_API WmWindowRecord *__fenx_create_window(int32_t width, int32_t height, const char *title) {
    return __fenx_create_window_ex(width, height, title, 0, 0, 0);
}

FENX_API int64_t __fenx_show_window(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    ShowWindow(w->hwnd, SW_SHOWDEFAULT);
    return 0;
}

FENX_API int64_t __fenx_set_title(WmWindowRecord *w, const char *title) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    wchar_t *wtitle = wm_widen_title(title);
    // A null or malformed title leaves the current one in place, and the call still answers 0.
    if (wtitle) SetWindowTextW(w->hwnd, wtitle);
    wm_free(wtitle);
    return 0;
}

// The pointer holds only until the next resize, which frees this buffer while messages are
// dispatched. Fetch it again after a resize event.
FENX_API void *__fenx_window_pixels(WmWindowRecord *w) { return wm_known(w) ? w->pixels : nullptr; }
FENX_API int64_t __fenx_window_width(WmWindowRecord *w) { return wm_known(w) ? (int64_t)w->width : WM_NO_WINDOW; }
FENX_API int64_t __fenx_window_height(WmWindowRecord *w) { return wm_known(w) ? (int64_t)w->height : WM_NO_WINDOW; }
FENX_API void *__fenx_native_handle(WmWindowRecord *w) { return wm_known(w) ? (void *)w->hwnd : nullptr; }
FENX_API int64_t __fenx_native_display(void) { return 0; }

FENX_API int64_t __fenx_present(WmWindowRecord *w, const WmDirtyRect *rects, int32_t count) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (count <= 0) return 0;
    if (!rects) return WM_INVALID;
    if (!w->closed) wm_present_rects(w, rects, count);
    return 0;
}

FENX_API int64_t __fenx_set_paint_callback(WmWindowRecord *w, WmPaintCallback cb, int64_t user) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    w->paint = cb;
    w->paint_user = user;
    return 0;
}

static void wm_synthetic(WmEvent *ev, uint32_t kind, uint64_t wp, int64_t lp) {
    memset(ev, 0, sizeof *ev);
    ev->kind = kind;
    ev->wparam = wp;
    ev->lparam = lp;
}

static void wm_deliver_message(const MSG &msg, WmEvent *ev) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    static_assert(sizeof(MSG) == sizeof(WmEvent), "WmEvent has the layout of MSG");
    memcpy(ev, &msg, sizeof *ev);
    // Renamed after dispatch, so the default procedure still saw the system key and Alt+F4 keeps
    // working, while the caller handles one kind of key event.
    if (ev->kind == WM_SYSKEYDOWN) ev->kind = WM_KEYDOWN;
    else if (ev->kind == WM_SYSKEYUP) ev->kind = WM_KEYUP;
    WmWindowRecord *target = wm_record_of(msg.hwnd);
    if (target) wm_adjust_relative_message(target, ev);
}

// With n = 3, result 1 gives 1 and WAIT_ABANDONED_0 + 2 gives 2. When the whole wait failed, each
// handle is tried alone to find the one at fault; -1 means none was named.
static int wm_handle_index(DWORD result, HANDLE const *handles, DWORD n) {
    if (result < n) return (int)result;
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + n) return (int)(result - WAIT_ABANDONED_0);
    if (result == WAIT_FAILED) {
        for (DWORD i = 0; i < n; i++)
            if (WaitForSingleObject(handles[i], 0) == WAIT_FAILED) return (int)i;
    }
    return -1;
}

// The synthetic events of a window, in their priority order.
static bool wm_take_synthetic(WmWindowRecord *w, WmEvent *ev) {
    if (w->resized) {
        // Several resizes before this point merge into one event; the caller reads the current
        // size from the window.
        w->resized = 0;
        wm_synthetic(ev, WM_EVENT_RESIZED, 0, 0);
        return true;
    }
    if (wm_drop_take_phase(w, ev)) return true;
    if (w->menu_state) {
        wm_synthetic(ev, WM_EVENT_CONTEXT_MENU, w->menu_state == 2 ? 1 : 0, w->menu_state == 2 ? 0 : w->menu_pos);
        w->menu_state = 0;
        return true;
    }
    if (w->focus_changed) {
        w->focus_changed = 0;
        wm_synthetic(ev, WM_EVENT_FOCUS, 0, 0);
        return true;
    }
    if (w->motion_changed) {
        w->motion_changed = 0;
        wm_synthetic(ev, WM_EVENT_REDUCE_MOTION, 0, 0);
        return true;
    }
    return false;
}

// One wait for input or a handle: true when it filled the event (time-out,
// a handle, or a failure of the whole wait); false when input is waiting or
// the result names nothing, and the caller goes round again.
static bool wm_wait_input(HANDLE const *handles, DWORD n, DWORD wait, WmEvent *ev) {
    // MWMO_INPUTAVAILABLE also wakes for input that an earlier peek saw but left queued; without
    // it the wait could sleep on such input.
    DWORD r = MsgWaitForMultipleObjectsEx(n, handles, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_TIMEOUT) {
        wm_synthetic(ev, WM_EVENT_TIMEOUT, 0, 0);
        return true;
    }
    if (r == WAIT_OBJECT_0 + n) return false;
    int index = wm_handle_index(r, handles, n);
    if (index >= 0) {
        wm_synthetic(ev, WM_EVENT_HANDLE, (uint64_t)handles[index], index);
        return true;
    }
    if (r == WAIT_FAILED) {
        // A failure that no handle explains is reported as a time-out, so the caller is not left
        // spinning on it.
        wm_synthetic(ev, WM_EVENT_TIMEOUT, 0, 0);
        return true;
    }
    return false;
}

static int64_t wm_wait_without_window(WmEvent *ev, HANDLE const *handles, DWORD n, int32_t timeout_ms) {
    ULONGLONG deadline = timeout_ms >= 0 ? GetTickCount64() + (ULONGLONG)timeout_ms : 0;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                memcpy(ev, &msg, sizeof *ev);
                return 0;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DWORD wait = INFINITE;
        if (timeout_ms >= 0) {
            ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                wm_synthetic(ev, WM_EVENT_TIMEOUT, 0, 0);
                return 1;
            }
            // The rest is worked out anew each round: with 500 ms asked and a wake after 200, the
            // next wait is 300.
            wait = (DWORD)(deadline - now);
        }
        if (wm_wait_input(handles, n, wait, ev)) return 1;
    }
}

FENX_API int64_t __fenx_wait_message(WmWindowRecord *w, WmEvent *ev, void *const *handles, int32_t count,
                                     int32_t timeout_ms) {
    WmEvent scratch;
    if (!ev) ev = &scratch;
    // Windows allows 64 objects in a wait and the message queue takes one, so handles past the
    // 63rd are ignored.
    DWORD n = count <= 0 || !handles ? 0 : count > 63 ? 63 : (DWORD)count;
    HANDLE const *hs = (HANDLE const *)handles;
    if (!w) return wm_wait_without_window(ev, hs, n, timeout_ms);
    if (!wm_known(w)) return WM_NO_WINDOW;
    DWORD wait = timeout_ms < 0 ? INFINITE : (DWORD)timeout_ms;
    while (!w->closed) {
        if (wm_take_synthetic(w, ev)) return 1;
        // One look at the handles follows each delivered message, so a steady stream of messages
        // cannot starve them.
        if (w->handle_poll && n > 0) {
            w->handle_poll = 0;
            int index = wm_handle_index(WaitForMultipleObjects(n, hs, FALSE, 0), hs, n);
            if (index >= 0) {
                wm_synthetic(ev, WM_EVENT_HANDLE, (uint64_t)hs[index], index);
                return 1;
            }
        }
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                memcpy(ev, &msg, sizeof *ev);
                return 0;
            }
            wm_deliver_message(msg, ev);
            w->handle_poll = 1;
            return 1;
        }
        // PeekMessageW also runs messages sent from elsewhere, even when it returns nothing. Those
        // may have set a mark, which would otherwise sit unseen through the wait.
        if (wm_take_synthetic(w, ev)) return 1;
        if (wm_wait_input(hs, n, wait, ev)) return 1;
    }
    return 0;
}

FENX_API int64_t __fenx_poll_message(WmWindowRecord *w, WmEvent *ev) {
    // The time-out of -1 means this blocks until there is an event.
    return __fenx_wait_message(w, ev, nullptr, 0, -1);
}

FENX_API int64_t __fenx_post_quit(int32_t code) {
    PostQuitMessage(code);
    return 0;
}

FENX_API int64_t __fenx_quit_asked(void) { return 0; }

FENX_API int64_t __fenx_destroy_window(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    // WM_DESTROY arrives before DestroyWindow returns, so the closed mark is already set here and
    // a second call does nothing.
    if (!w->closed) DestroyWindow(w->hwnd);
    return 0;
}

FENX_API int64_t __fenx_focused(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    return !w->closed && GetForegroundWindow() == w->hwnd;
}

FENX_API int64_t __fenx_active(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    return !w->closed && IsWindowVisible(w->hwnd) && !IsIconic(w->hwnd) && GetForegroundWindow() == w->hwnd;
}

FENX_API int64_t __fenx_activate(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (w->closed) return 0;
    // A minimised window still counts as visible, so it is tested first and restored rather than
    // shown.
    if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
    else if (!IsWindowVisible(w->hwnd)) ShowWindow(w->hwnd, SW_SHOW);
    SetForegroundWindow(w->hwnd);
    // Windows may refuse to give up the foreground. The taskbar button then flashes until the
    // window comes to the front, and the answer is 0.
    if (GetForegroundWindow() == w->hwnd) return 1;
    FLASHWINFO fi = {};
    fi.cbSize = sizeof fi;
    fi.hwnd = w->hwnd;
    fi.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&fi);
    return 0;
}

FENX_API int64_t __fenx_reduce_motion(void) {
    BOOL animate = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) return 0;
    return animate ? 0 : 1;
}

FENX_API int64_t __fenx_screen_to_client(WmWindowRecord *w, int32_t x, int32_t y, int32_t *out) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (!out) return WM_INVALID;
    POINT p = {x, y};
    ScreenToClient(w->hwnd, &p);
    out[0] = p.x;
    out[1] = p.y;
    return 0;
}

FENX_API int64_t __fenx_get_key_state(int32_t vk) {
    if (vk < 0 || vk > 255) return 0;
    // The mask keeps the held-down bit and drops the toggle bit, so Caps Lock being lit does not
    // read as pressed.
    return (GetKeyState(vk) & 0x8000) ? 0x8000 : 0;
}

FENX_API int64_t __fenx_set_capture(WmWindowRecord *w) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    SetCapture(w->hwnd);
    return 0;
}

FENX_API int64_t __fenx_release_capture(void) {
    ReleaseCapture();
    return 0;
}
