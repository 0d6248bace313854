// Tray icons: each icon is owned by a hidden top-level window of the class
// "ZirkShellTray", which receives the notification area's callbacks and the
// shell's "TaskbarCreated" broadcast (after which the icon is added again).
// Events go to a ring of 32 that the program reads; a full ring drops new
// events but still signals.
#include "desktop_internal.h"

#include <shellapi.h>

// Puts icons in the notification area and turns clicks and menu choices into events for the
// program. __shell_tray_add builds a record and ties it to its window, whose procedure feeds the
// ring through tray_push_event; the program waits on the handle from __shell_tray_wait_handle and
// drains the ring with __shell_tray_next. Windows delivers a window's messages on the thread that
// created it, and only that thread can destroy the window. The record has no lock, so its calls
// belong on that thread, which must also pump messages.
enum { TRAY_RING = 32, TRAY_CALLBACK = 0x8002, TRAY_TIP_UNITS = 128 };

// Owns its window, event, icon and menu until __shell_tray_remove. ring_head is the oldest unread
// event; the next one is written ring_count places after it, modulo TRAY_RING.
struct TrayIconRecord {
    HWND window;
    HANDLE event;
    HICON icon;
    HMENU menu;
    uint32_t taskbar_created;
    int64_t ring_head;
    int64_t ring_count;
    int64_t kinds[TRAY_RING];
    int64_t values[TRAY_RING];
    wchar_t tooltip[TRAY_TIP_UNITS];
};

static const wchar_t k_tray_class[] = L"ZirkShellTray";

// The image whose width is the smallest at least the small-icon width, else
// the widest; the first of equals wins.
static HICON tray_pick_icon(const uint32_t* pixels, const IconSize* sizes, int32_t count) {
    if (count <= 0 || !pixels || !sizes) return nullptr;
    int target = GetSystemMetrics(SM_CXSMICON);
    int best = -1, widest = -1;
    for (int i = 0; i < count; i++) {
        if (sizes[i].width >= target && (best < 0 || sizes[i].width < sizes[best].width)) best = i;
        if (widest < 0 || sizes[i].width > sizes[widest].width) widest = i;
    }
    int pick = best >= 0 ? best : widest;
    int64_t offset = 0;
    // The images lie back to back, so the offset is the pixel count of those before the pick. With
    // a target of 20 and squares of 48, 16 and 32, the pick is 32 and the offset 2304 + 256 =
    // 2560.
    for (int i = 0; i < pick; i++) {
        if (sizes[i].width <= 0 || sizes[i].height <= 0) return nullptr;
        offset += (int64_t)sizes[i].width * sizes[i].height;
    }
    return icon_from_pixels(pixels + offset, sizes[pick].width, sizes[pick].height);
}

static bool tray_set_tip(TrayIconRecord* r, const char* text, int64_t len) {
    wchar_t* w = utf8_to_wide(text, len);
    if (!w) return false;
    // Clearing all units drops the tail of a longer old tip and keeps the last unit zero, as the
    // copy below stops at 127 units.
    for (int i = 0; i < TRAY_TIP_UNITS; i++) r->tooltip[i] = 0;
    int64_t units = wide_length(w);
    for (int64_t i = 0; i < units && i < TRAY_TIP_UNITS - 1; i++) r->tooltip[i] = w[i];
    process_heap_free(w);
    return true;
}

// The shell identifies an icon by hWnd and uID together, so add, modify and delete must all pass
// this same pair. It reads only the fields that `flags` names.
static void tray_fill_nid(TrayIconRecord* r, UINT flags, NOTIFYICONDATAW* nid) {
    ZeroMemory(nid, sizeof(*nid));
    nid->cbSize = sizeof(NOTIFYICONDATAW);
    nid->hWnd = r->window;
    nid->uID = 1;
    nid->uFlags = flags;
    nid->uCallbackMessage = TRAY_CALLBACK;
    nid->hIcon = r->icon;
    for (int i = 0; i < TRAY_TIP_UNITS; i++) nid->szTip[i] = r->tooltip[i];
}

static bool tray_add_icon(TrayIconRecord* r) {
    NOTIFYICONDATAW nid;
    // Under version 4 the shell shows the standard tooltip only when NIF_SHOWTIP is given.
    tray_fill_nid(r, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP, &nid);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    // The version has to be set after every add. Version 4 puts the event in the low word of
    // lParam and the screen position in wParam, which tray_window_proc relies on.
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
}

static void tray_push_event(TrayIconRecord* r, int64_t kind, int64_t value) {
    if (r->ring_count < TRAY_RING) {
        // With head 30 and 5 events waiting, the next slot is 35 % 32 = 3.
        int64_t at = (r->ring_head + r->ring_count) % TRAY_RING;
        r->kinds[at] = kind;
        r->values[at] = value;
        r->ring_count += 1;
    }
    SetEvent(r->event);
}

static void tray_show_menu(TrayIconRecord* r, int x, int y) {
    if (!r->menu) return;
    // Without the foreground window the menu would stay open when the user clicks elsewhere; the
    // WM_NULL posted afterwards belongs to the same documented pattern.
    SetForegroundWindow(r->window);
    int command = (int)TrackPopupMenuEx(r->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, r->window, nullptr);
    PostMessageW(r->window, WM_NULL, 0, 0);
    // Zero means nothing was chosen. Command ids are the item index plus one, so command 3 is
    // reported as value 2.
    if (command > 0) tray_push_event(r, 2, command - 1);
}

static LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    TrayIconRecord* r = (TrayIconRecord*)GetWindowLongPtrW(window, GWLP_USERDATA);
    // Messages that arrive while the window is being created, or after the pointer is cleared for
    // teardown, find no record.
    if (!r) return DefWindowProcW(window, message, wp, lp);
    if (message == TRAY_CALLBACK) {
        switch (LOWORD(lp)) {
        case WM_CONTEXTMENU:
            // The casts keep the sign: on a monitor left of the primary one, 0xFFF6 must become
            // -10, not 65526.
            tray_show_menu(r, (int16_t)LOWORD(wp), (int16_t)HIWORD(wp));
            break;
        case NIN_SELECT:
        case NIN_KEYSELECT:
            tray_push_event(r, 1, 0);
            break;
        default:
            break;
        }
        return 0;
    }
    // If the message could not be registered the field is 0, which equals WM_NULL, and
    // tray_show_menu posts that to this window; hence the first test.
    if (r->taskbar_created && message == r->taskbar_created) {
        tray_add_icon(r);
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

static void tray_register_class() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = k_tray_class;
    // From the second icon on this fails because the class exists, which does no harm: window
    // creation finds the class by name.
    RegisterClassExW(&wc);
}

DESKTOP_API int64_t __shell_tray_add(const uint32_t* pixels, const IconSize* sizes, int32_t count, const char* tooltip,
                                     int64_t tooltip_len, void** out) {
    if (!out) return DESKTOP_PLATFORM;
    *out = nullptr;
    // menu, ring_head and ring_count are not set in this function, so they depend on the block
    // arriving zeroed.
    TrayIconRecord* r = (TrayIconRecord*)process_heap_alloc(sizeof(TrayIconRecord));
    if (!r) return DESKTOP_BAD_TEXT;
    if (!tray_set_tip(r, tooltip, tooltip_len)) {
        process_heap_free(r);
        return DESKTOP_BAD_TEXT;
    }
    r->icon = tray_pick_icon(pixels, sizes, count);
    if (!r->icon) {
        process_heap_free(r);
        return DESKTOP_PLATFORM;
    }
    // Auto-reset: several signals can merge into one wake-up, so after a wait the reader should
    // call __shell_tray_next until it answers 0.
    r->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    tray_register_class();
    r->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // No parent is given, because a message-only window would not receive the TaskbarCreated
    // broadcast.
    r->window = CreateWindowExW(0, k_tray_class, k_tray_class, 0, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!r->window || !r->event) {
        if (r->window) DestroyWindow(r->window);
        if (r->event) CloseHandle(r->event);
        DestroyIcon(r->icon);
        process_heap_free(r);
        return DESKTOP_PLATFORM;
    }
    // Must precede tray_add_icon, so that the first callback already finds the record.
    SetWindowLongPtrW(r->window, GWLP_USERDATA, (LONG_PTR)r);
    if (tray_add_icon(r)) {
        *out = r;
        return 0;
    }
    SetWindowLongPtrW(r->window, GWLP_USERDATA, 0);
    DestroyWindow(r->window);
    CloseHandle(r->event);
    DestroyIcon(r->icon);
    process_heap_free(r);
    // Tells a failed add with a taskbar present from a session that has no taskbar at all.
    return FindWindowW(L"Shell_TrayWnd", nullptr) ? DESKTOP_PLATFORM : DESKTOP_NOTHING;
}

DESKTOP_API int64_t __shell_tray_set_icon(void* tray, const uint32_t* pixels, const IconSize* sizes, int32_t count) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    if (!r) return DESKTOP_PLATFORM;
    HICON icon = tray_pick_icon(pixels, sizes, count);
    if (!icon) return DESKTOP_PLATFORM;
    HICON old = r->icon;
    r->icon = icon;
    NOTIFYICONDATAW nid;
    tray_fill_nid(r, NIF_ICON, &nid);
    BOOL ok = Shell_NotifyIconW(NIM_MODIFY, &nid);
    // The old icon goes only after the shell was told of the new one. If the shell refuses, the
    // record still holds the new icon for the next add.
    DestroyIcon(old);
    return ok ? 0 : DESKTOP_PLATFORM;
}

DESKTOP_API int64_t __shell_tray_set_tooltip(void* tray, const char* text, int64_t len) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    if (!r) return DESKTOP_PLATFORM;
    if (!tray_set_tip(r, text, len)) return DESKTOP_BAD_TEXT;
    NOTIFYICONDATAW nid;
    tray_fill_nid(r, NIF_TIP | NIF_SHOWTIP, &nid);
    return Shell_NotifyIconW(NIM_MODIFY, &nid) ? 0 : DESKTOP_PLATFORM;
}

// Texts lie back to back, with their byte counts in `lengths`. Flag bits: 1 enabled, 2 checked, 4
// separator. The old menu is dropped first, so a count of 0 removes the menu and a failure leaves
// none.
DESKTOP_API int64_t __shell_tray_set_menu(void* tray, const char* texts, const int64_t* lengths, const int32_t* flags,
                                          int32_t count) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    if (!r) return DESKTOP_PLATFORM;
    if (r->menu) DestroyMenu(r->menu);
    r->menu = nullptr;
    if (count <= 0) return 0;
    if (!lengths || !flags) return DESKTOP_PLATFORM;
    HMENU menu = CreatePopupMenu();
    if (!menu) return DESKTOP_PLATFORM;
    int64_t offset = 0;
    for (int32_t i = 0; i < count; i++) {
        if (lengths[i] < 0 || lengths[i] > DESKTOP_TEXT_LIMIT) {
            DestroyMenu(menu);
            return DESKTOP_BAD_TEXT;
        }
        if (flags[i] & 4) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            wchar_t* w = utf8_to_wide(texts ? texts + offset : nullptr, lengths[i]);
            if (!w) {
                DestroyMenu(menu);
                return DESKTOP_BAD_TEXT;
            }
            UINT f = MF_STRING | ((flags[i] & 1) ? 0 : MF_GRAYED) | ((flags[i] & 2) ? MF_CHECKED : 0);
            // Separators use up an index too: for "Open", a separator and "Quit", choosing "Quit"
            // gives command 3 and event value 2.
            AppendMenuW(menu, f, (UINT_PTR)(i + 1), w);
            process_heap_free(w);
        }
        offset += lengths[i];
    }
    r->menu = menu;
    return 0;
}

DESKTOP_API void* __shell_tray_wait_handle(void* tray) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    return r ? r->event : nullptr;
}

DESKTOP_API int64_t __shell_tray_next(void* tray, TrayEvent* out) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    if (!r || !out || r->ring_count == 0) return 0;
    out->kind = r->kinds[r->ring_head];
    out->value = r->values[r->ring_head];
    r->ring_head = (r->ring_head + 1) % TRAY_RING;
    r->ring_count -= 1;
    return 1;
}

DESKTOP_API int64_t __shell_tray_remove(void* tray) {
    TrayIconRecord* r = (TrayIconRecord*)tray;
    if (!r) return 0;
    NOTIFYICONDATAW nid;
    tray_fill_nid(r, 0, &nid);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    // Cleared before DestroyWindow, whose messages would otherwise reach the window procedure with
    // a record about to be freed.
    SetWindowLongPtrW(r->window, GWLP_USERDATA, 0);
    DestroyWindow(r->window);
    if (r->menu) DestroyMenu(r->menu);
    DestroyIcon(r->icon);
    CloseHandle(r->event);
    process_heap_free(r);
    return 0;
}
