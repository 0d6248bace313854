// Desktop windows, screens, displays and window modes.
#include "fenx_internal.h"
#include <dwmapi.h>
#include <shellscalingapi.h>
#include <string.h>

// Lists, inspects, places and closes top-level windows, describes monitors, and switches the
// library's own windows between normal and full-monitor modes. Calls to wm_dpi_scope and
// wm_dpi_end bracket the coordinate queries as a pair, so an early return inside a bracket has to
// end it first. Lists are filled by enumeration callbacks that share a small struct with their
// caller. Mode changes depend on the placement and styles kept in the window record when normal
// mode was left.
struct WmDpiScope {
    bool on;
    DPI_AWARENESS_CONTEXT previous;
};

static WmDpiScope wm_dpi_scope(bool on) { return {on, wm_dpi_enter(on)}; }
static void wm_dpi_end(WmDpiScope s) { wm_dpi_leave(s.on, s.previous); }

// Turns edges into left, top, width, height: -1920, 0, 0, 1080 becomes -1920, 0, 1920, 1080.
// Widening first keeps the subtraction from overflowing.
static void wm_store_rect(int64_t *out, const RECT &r) {
    out[0] = r.left;
    out[1] = r.top;
    out[2] = (int64_t)r.right - r.left;
    out[3] = (int64_t)r.bottom - r.top;
}

// DWM reports the frame as seen, without the invisible resize borders that GetWindowRect includes;
// the latter is only the fallback.
static RECT wm_frame_bounds(HWND hwnd) {
    RECT r = {};
    if (DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r) != S_OK) GetWindowRect(hwnd, &r);
    return r;
}

struct WmWindowList {
    void **out;
    int64_t capacity, count;
};

static BOOL CALLBACK wm_list_window(HWND hwnd, LPARAM lp) {
    WmWindowList *list = (WmWindowList *)lp;
    // Skips hidden, owned and untitled windows. Returning TRUE carries on the enumeration; FALSE
    // would end it.
    if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) || GetWindowTextLengthW(hwnd) <= 0) return TRUE;
    // A cloaked window, for instance one on another virtual desktop, counts as visible although it
    // is not shown.
    DWORD cloaked = 0;
    if (DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked) == S_OK && cloaked) return TRUE;
    if (list->count < list->capacity) list->out[list->count] = hwnd;
    // Counts past the capacity too: with room for 2 and 5 windows, two handles are stored and the
    // answer is 5. A null `out` therefore just asks for the number.
    list->count++;
    return TRUE;
}

FENX_API int64_t __fenx_desktop_windows(void **out, int32_t capacity) {
    WmWindowList list = {out, out && capacity > 0 ? capacity : 0, 0};
    WmDpiScope dpi = wm_dpi_scope(true);
    EnumWindows(wm_list_window, (LPARAM)&list);
    wm_dpi_end(dpi);
    return list.count;
}

// Fills `info` with process id, frame rectangle, client origin on screen, client size and state
// bits (1 visible, 2 minimized, 4 topmost). Returns the title's length in UTF-8 bytes.
FENX_API int64_t __fenx_desktop_info(void *hwnd_arg, uint8_t *title, int32_t capacity, int64_t *info) {
    HWND hwnd = (HWND)hwnd_arg;
    if (!hwnd || !IsWindow(hwnd)) return WM_NO_WINDOW;
    WmDpiScope dpi = wm_dpi_scope(true);
    if (info) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        info[0] = (int64_t)(uint64_t)pid;
        wm_store_rect(info + 1, wm_frame_bounds(hwnd));
        POINT origin = {0, 0};
        ClientToScreen(hwnd, &origin);
        RECT client = {};
        GetClientRect(hwnd, &client);
        info[5] = origin.x;
        info[6] = origin.y;
        info[7] = client.right - client.left;
        info[8] = client.bottom - client.top;
        int64_t bits = 0;
        if (IsWindowVisible(hwnd)) bits |= 1;
        if (IsIconic(hwnd)) bits |= 2;
        if (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) bits |= 4;
        info[9] = bits;
    }
    int64_t length = 0;
    int units = GetWindowTextLengthW(hwnd);
    if (units > 0) {
        wchar_t *text = (wchar_t *)wm_alloc(((size_t)units + 1) * sizeof(wchar_t));
        int got = text ? GetWindowTextW(hwnd, text, units + 1) : 0;
        if (got > 0) {
            int n = WideCharToMultiByte(CP_UTF8, 0, text, got, nullptr, 0, nullptr, nullptr);
            if (n > 0) {
                length = n;
                // The title is written only when it fits whole, and without a NUL. A 7-byte title
                // with capacity 4 writes nothing but still returns 7, so the caller can retry with
                // more room.
                if (title && n <= capacity &&
                    WideCharToMultiByte(CP_UTF8, 0, text, got, (char *)title, n, nullptr, nullptr) != n)
                    length = 0;
            }
        }
        wm_free(text);
    }
    wm_dpi_end(dpi);
    return length;
}

static int64_t wm_system_failure(DWORD error) {
    if (error == ERROR_ACCESS_DENIED) return WM_DENIED;
    if (error == ERROR_INVALID_WINDOW_HANDLE) return WM_NO_WINDOW;
    return WM_FAILED;
}

FENX_API int64_t __fenx_desktop_place(void *hwnd_arg, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t flags) {
    HWND hwnd = (HWND)hwnd_arg;
    if (!hwnd || !IsWindow(hwnd)) return WM_NO_WINDOW;
    WmDpiScope dpi = wm_dpi_scope(true);
    // Restoring comes before the measuring below, because a minimized window does not report its
    // normal rectangle.
    if (flags & 8) ShowWindow(hwnd, SW_RESTORE);
    UINT swp = SWP_NOACTIVATE;
    int px = 0, py = 0, pw = 0, ph = 0;
    if (flags & 1) {
        RECT wr = {};
        GetWindowRect(hwnd, &wr);
        RECT fr = wm_frame_bounds(hwnd);
        // The caller means the visible frame, but SetWindowPos takes the full rectangle. With
        // invisible borders of 7 on the left and right, x 0 and width 800 become px -7 and pw 814.
        int dl = fr.left - wr.left, dt = fr.top - wr.top;
        px = x - dl;
        py = y - dt;
        pw = width + dl + (wr.right - fr.right);
        ph = height + dt + (wr.bottom - fr.bottom);
    } else {
        swp |= SWP_NOMOVE | SWP_NOSIZE;
    }
    HWND after = nullptr;
    // Topmost wins if both bits are set; with neither, the stacking order stays as it is.
    if (flags & 2) after = HWND_TOPMOST;
    else if (flags & 4) after = HWND_NOTOPMOST;
    else swp |= SWP_NOZORDER;
    SetLastError(0);
    BOOL ok = SetWindowPos(hwnd, after, px, py, pw, ph, swp);
    // Read at once, before wm_dpi_end can make calls that replace the error code.
    DWORD error = GetLastError();
    wm_dpi_end(dpi);
    return ok ? 0 : wm_system_failure(error);
}

FENX_API int64_t __fenx_desktop_close(void *hwnd_arg) {
    HWND hwnd = (HWND)hwnd_arg;
    if (!hwnd || !IsWindow(hwnd)) return WM_NO_WINDOW;
    // Posting only queues the request, so 0 does not mean the window has closed; its program may
    // ask the user or decline.
    if (PostMessageW(hwnd, WM_CLOSE, 0, 0)) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? WM_DENIED : WM_FAILED;
}

static bool wm_monitor_rects(HMONITOR monitor, int64_t *out, bool *primary) {
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    if (!monitor || !GetMonitorInfoW(monitor, &mi)) return false;
    wm_store_rect(out, mi.rcMonitor);
    wm_store_rect(out + 4, mi.rcWork);
    if (primary) *primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
    return true;
}

static int64_t wm_monitor_dpi(HMONITOR monitor) {
    UINT dx = 0, dy = 0;
    // 96 DPI is 100 % scaling, the fallback when the monitor cannot be queried.
    if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dx, &dy) != S_OK || !dx) return 96;
    return dx;
}

struct WmScreenList {
    int64_t *out;
    int64_t capacity, count;
};

static BOOL CALLBACK wm_list_screen(HMONITOR monitor, HDC, LPRECT, LPARAM lp) {
    WmScreenList *list = (WmScreenList *)lp;
    if (list->count < list->capacity) {
        // Ten words per monitor: full rectangle, work area, DPI and a primary flag. The last two
        // differ from those of __fenx_display, which stores scale and refresh rate there.
        int64_t *rec = list->out + list->count * 10;
        bool primary = false;
        memset(rec, 0, 10 * sizeof(int64_t));
        wm_monitor_rects(monitor, rec, &primary);
        rec[8] = wm_monitor_dpi(monitor);
        rec[9] = primary;
    }
    list->count++;
    return TRUE;
}

FENX_API int64_t __fenx_desktop_screens(int64_t *out, int32_t capacity) {
    WmScreenList list = {out, out && capacity > 0 ? capacity : 0, 0};
    WmDpiScope dpi = wm_dpi_scope(true);
    EnumDisplayMonitors(nullptr, nullptr, wm_list_screen, (LPARAM)&list);
    wm_dpi_end(dpi);
    return list.count;
}

// Matches the monitor to an active display path by its GDI device name, since the path holds the
// exact rate as a fraction. Answers 0 if no rate is found.
static int64_t wm_refresh_millihertz(HMONITOR monitor) {
    MONITORINFOEXW mi = {};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(monitor, &mi)) return 0;
    static DISPLAYCONFIG_PATH_INFO paths[32];
    static DISPLAYCONFIG_MODE_INFO modes[64];
    UINT32 np = 32, nm = 64;
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &np, paths, &nm, modes, nullptr) == ERROR_SUCCESS) {
        for (UINT32 i = 0; i < np && i < 32; i++) {
            DISPLAYCONFIG_SOURCE_DEVICE_NAME name = {};
            name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
            name.header.size = sizeof name;
            name.header.adapterId = paths[i].sourceInfo.adapterId;
            name.header.id = paths[i].sourceInfo.id;
            if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS) continue;
            if (wcscmp(name.viewGdiDeviceName, mi.szDevice) != 0) continue;
            uint64_t num = paths[i].targetInfo.refreshRate.Numerator;
            uint64_t den = paths[i].targetInfo.refreshRate.Denominator;
            // Adding half the denominator rounds to nearest: 60000/1001 Hz gives 59940.
            if (num && den) return (int64_t)((num * 1000 + den / 2) / den);
        }
    }
    DEVMODEW dm = {};
    dm.dmSize = sizeof dm;
    // Windows uses 0 and 1 here for the hardware's default rate, so they are not real frequencies.
    if (EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &dm) && dm.dmDisplayFrequency >= 2)
        return (int64_t)dm.dmDisplayFrequency * 1000;
    return 0;
}

FENX_API int64_t __fenx_display(WmWindowRecord *w, int64_t *out) {
    if (w && !wm_known(w)) return WM_NO_WINDOW;
    if (!out) return WM_INVALID;
    // Without a window, the primary monitor is described.
    HMONITOR monitor = w ? MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST)
                         : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    WmDpiScope dpi = wm_dpi_scope(!w || w->per_monitor);
    if (!wm_monitor_rects(monitor, out, nullptr)) {
        wm_dpi_end(dpi);
        return WM_NO_WINDOW;
    }
    // Scale in thousandths: 144 DPI gives 1500.
    out[8] = wm_monitor_dpi(monitor) * 1000 / 96;
    out[9] = wm_refresh_millihertz(monitor);
    wm_dpi_end(dpi);
    return 0;
}

FENX_API int64_t __fenx_mode(WmWindowRecord *w) { return wm_known(w) ? w->mode : 0; }

FENX_API int64_t __fenx_set_mode(WmWindowRecord *w, int32_t mode) {
    if (!wm_known(w) || mode < 0 || mode > 2) return WM_INVALID;
    if (mode == w->mode) return 0;
    // Saved only on leaving normal mode. A switch between modes 1 and 2 must not replace the saved
    // state with that of a full-monitor window.
    if (w->mode == 0) {
        w->saved_place.length = sizeof w->saved_place;
        GetWindowPlacement(w->hwnd, &w->saved_place);
        w->saved_style = GetWindowLongPtrW(w->hwnd, GWL_STYLE);
        w->saved_ex_style = GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
    }
    bool saved_topmost = (w->saved_ex_style & WS_EX_TOPMOST) != 0;
    if (mode != 0) {
        int64_t rect[10];
        WmDpiScope dpi = wm_dpi_scope(w->per_monitor != 0);
        bool ok = wm_monitor_rects(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), rect, nullptr);
        wm_dpi_end(dpi);
        if (!ok) return WM_NO_WINDOW;
        // Starts from the saved style, not the current one, so the result is the same whichever
        // mode came before.
        SetWindowLongPtrW(w->hwnd, GWL_STYLE, (w->saved_style & ~(LONG_PTR)WS_OVERLAPPEDWINDOW) | WS_POPUP | WS_VISIBLE);
        // Mode 2 is topmost. In mode 1, HWND_NOTOPMOST undoes that for a window that was not
        // topmost originally, while HWND_TOP leaves an originally topmost one as it was.
        HWND after = mode == 2 ? HWND_TOPMOST : saved_topmost ? HWND_TOP : HWND_NOTOPMOST;
        SetWindowPos(w->hwnd, after, (int)rect[0], (int)rect[1], (int)rect[2], (int)rect[3],
                     SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    } else {
        SetWindowLongPtrW(w->hwnd, GWL_STYLE, w->saved_style);
        SetWindowLongPtrW(w->hwnd, GWL_EXSTYLE, w->saved_ex_style);
        // SWP_FRAMECHANGED makes the restored styles take effect. Position and size are left to
        // SetWindowPlacement, which also brings back a maximized state and so comes after the
        // styles.
        SetWindowPos(w->hwnd, saved_topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPlacement(w->hwnd, &w->saved_place);
    }
    w->mode = mode;
    return 0;
}
