// Mouse, cursors and window icons: the input stage of the window procedure
// and the exports that read the mouse and shape the cursor.
#include "fenx_internal.h"
#include <string.h>

// Turns mouse messages into per-window state that the program polls, and manages the cursor's
// shape, visibility and confinement as well as window icons. The hook feeds positions, buttons,
// wheel and raw motion into the window record; the exports read them out, clearing what has been
// accumulated. Relative and confined modes are kept as requests and applied by
// wm_apply_cursor_mode while the window is in the foreground, so losing focus suspends them and
// regaining it restores them. Cursor changes go through wm_refresh_cursor so that they show
// without waiting for a mouse move.
static HCURSOR wm_arrow() { return LoadCursorA(nullptr, (LPCSTR)IDC_ARROW); }

// Null makes SetCursor hide the pointer. Hiding and relative mode take precedence over a chosen
// shape, which stays stored for later.
static HCURSOR wm_cursor_to_show(WmWindowRecord *w) {
    if (w->cursor_hidden || w->relative_on) return nullptr;
    return w->cursor ? w->cursor : wm_arrow();
}

static void wm_refresh_cursor(WmWindowRecord *w) {
    DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(w->per_monitor);
    POINT p;
    bool inside = false;
    // The cursor is shared by the whole desktop, so it is changed only when the pointer is over
    // this window's client area; elsewhere it would override another window's or the frame's.
    if (GetCursorPos(&p) && WindowFromPoint(p) == w->hwnd) {
        ScreenToClient(w->hwnd, &p);
        inside = p.x >= 0 && p.y >= 0 && p.x < w->width && p.y < w->height;
    }
    wm_dpi_leave(w->per_monitor, previous);
    if (inside) SetCursor(wm_cursor_to_show(w));
}

static void wm_note_foreground(WmWindowRecord *w) { w->foreground = GetForegroundWindow() == w->hwnd; }

// Brings the actual state in line with the requests and can be called repeatedly: raw input is
// registered or removed on a change, while the clip rectangle is computed anew each time, since it
// is in screen coordinates and goes stale when the window moves or resizes.
static void wm_apply_cursor_mode(WmWindowRecord *w) {
    bool relative = w->relative_requested && w->foreground;
    bool confine = w->confine_requested && w->foreground;
    DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(w->per_monitor);
    if (relative && !w->relative_on) {
        // The position is saved before the pointer is pinned to the centre, so that leaving
        // relative mode can put it back.
        GetCursorPos(&w->restore);
        RAWINPUTDEVICE dev = {1, 2, 0, w->hwnd};
        RegisterRawInputDevices(&dev, 1, sizeof dev);
        w->relative_on = 1;
        // Forgets the last absolute position, so the first absolute report of this session sets a
        // baseline and does not count as a jump.
        w->raw_known = 0;
    } else if (!relative && w->relative_on) {
        // Removing a raw input registration requires a null window.
        RAWINPUTDEVICE dev = {1, 2, RIDEV_REMOVE, nullptr};
        RegisterRawInputDevices(&dev, 1, sizeof dev);
        w->relative_on = 0;
        // The clip must go before the pointer is moved back, or the one-pixel rectangle would hold
        // it at the centre. If confinement is still wanted, the code below sets the wider clip
        // again.
        if (w->clip_on) {
            ClipCursor(nullptr);
            w->clip_on = 0;
        }
        SetCursorPos(w->restore.x, w->restore.y);
    }
    if (relative || confine) {
        POINT origin = {0, 0};
        ClientToScreen(w->hwnd, &origin);
        RECT client = {};
        GetClientRect(w->hwnd, &client);
        RECT clip = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        if (relative) {
            // Relative mode pins the pointer to one pixel: a client area of 800 by 600 at (100,
            // 50) gives the centre (500, 350) and a clip from there to (501, 351). Confinement
            // alone would use (100, 50) to (900, 650).
            int cx = origin.x + client.right / 2, cy = origin.y + client.bottom / 2;
            clip = {cx, cy, cx + 1, cy + 1};
            SetCursorPos(cx, cy);
        }
        ClipCursor(&clip);
        w->clip_on = 1;
    } else if (w->clip_on) {
        ClipCursor(nullptr);
        w->clip_on = 0;
    }
    wm_dpi_leave(w->per_monitor, previous);
    wm_refresh_cursor(w);
}

// Button bits are 1 left, 2 right, 4 middle, 8 and 16 the two extra buttons. down is the current
// state, while pressed collects until it is read, so a quick click between two reads is not lost.
static void wm_press(WmWindowRecord *w, uint32_t b) {
    w->pressed |= b;
    w->down |= b;
}

static void wm_release(WmWindowRecord *w, uint32_t b) {
    // Counts only buttons known to be down, so an up message whose press went to another window is
    // not reported.
    w->released |= b & w->down;
    w->down &= ~b;
}

static void wm_track_mouse_message(WmWindowRecord *w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MOUSEWHEEL) {
        // Wheel messages carry screen coordinates, so both return before the position is stored.
        // The vertical sign is flipped: one notch away from the user arrives as 120 and lowers
        // wheel_y by 120.
        w->wheel_y -= (int16_t)HIWORD(wp);
        return;
    }
    if (msg == WM_MOUSEHWHEEL) {
        w->wheel_x += (int16_t)HIWORD(wp);
        return;
    }
    // In relative mode the real pointer sits at the centre, so the stored position stays where it
    // was before.
    if (!w->relative_on) {
        // The signed cast matters while the mouse is captured: positions left of or above the
        // client area are negative.
        w->mouse_x = (int16_t)LOWORD(lp);
        w->mouse_y = (int16_t)HIWORD(lp);
    }
    uint32_t x = HIWORD(wp) == XBUTTON2 ? 16 : 8;
    switch (msg) {
    case WM_LBUTTONDOWN: wm_press(w, 1); break;
    case WM_LBUTTONUP: wm_release(w, 1); break;
    case WM_RBUTTONDOWN: wm_press(w, 2); break;
    case WM_RBUTTONUP: wm_release(w, 2); break;
    case WM_MBUTTONDOWN: wm_press(w, 4); break;
    case WM_MBUTTONUP: wm_release(w, 4); break;
    case WM_XBUTTONDOWN: wm_press(w, x); break;
    case WM_XBUTTONUP: wm_release(w, x); break;
    }
}

static void wm_accumulate_raw_mouse(WmWindowRecord *w, HRAWINPUT handle) {
    // Large enough for a mouse report; a bigger report from another device makes the call fail and
    // is ignored.
    alignas(8) uint8_t buffer[48];
    UINT size = sizeof buffer;
    UINT got = GetRawInputData(handle, RID_INPUT, buffer, &size, sizeof(RAWINPUTHEADER));
    if (got == (UINT)-1 || got > sizeof buffer) return;
    const RAWINPUT *in = (const RAWINPUT *)buffer;
    if (in->header.dwType != RIM_TYPEMOUSE) return;
    const RAWMOUSE &m = in->data.mouse;
    // Ordinary mice report motion as differences, which are added as they are. Absolute devices,
    // such as a remote session's pointer, report positions that have to be turned into differences
    // first.
    if (!(m.usFlags & MOUSE_MOVE_ABSOLUTE)) {
        w->rel_dx += m.lLastX;
        w->rel_dy += m.lLastY;
        return;
    }
    // An absolute report of (0, 0) is skipped entirely: it adds no motion and does not become the
    // baseline.
    if (m.lLastX == 0 && m.lLastY == 0) return;
    if (w->raw_known) {
        bool virt = (m.usFlags & MOUSE_VIRTUAL_DESKTOP) != 0;
        int64_t sw = GetSystemMetrics(virt ? SM_CXVIRTUALSCREEN : SM_CXSCREEN);
        int64_t sh = GetSystemMetrics(virt ? SM_CYVIRTUALSCREEN : SM_CYSCREEN);
        // Subtracting as unsigned avoids signed overflow and still gives the signed difference
        // after the cast.
        int32_t ddx = (int32_t)((uint32_t)m.lLastX - (uint32_t)w->raw_x);
        int32_t ddy = (int32_t)((uint32_t)m.lLastY - (uint32_t)w->raw_y);
        // Absolute positions run from 0 to 65535 across the screen or the whole virtual desktop. A
        // difference of 655 on a width of 1920 gives 655 * 1920 / 65535 = 19 pixels, with the
        // fraction cut off.
        w->rel_dx += (int64_t)ddx * sw / 65535;
        w->rel_dy += (int64_t)ddy * sh / 65535;
    }
    w->raw_x = m.lLastX;
    w->raw_y = m.lLastY;
    w->raw_known = 1;
}

// Returns 1 when the message is fully handled, which happens just for WM_SETCURSOR; with 0 the
// other messages are recorded and still go on to further handling.
int wm_input_hook(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WmWindowRecord *w = wm_record_of(hwnd);
    if (!w) return 0;
    if (msg >= WM_MOUSEFIRST && msg <= 0x020E) {
        wm_track_mouse_message(w, msg, wp, lp);
        return 0;
    }
    switch (msg) {
    case WM_INPUT:
        if (w->relative_on) wm_accumulate_raw_mouse(w, (HRAWINPUT)lp);
        return 0;
    case WM_SETCURSOR:
        // Outside the client area the system picks the cursor, such as the resize arrows on the
        // border. With no shape set and nothing hidden, default handling applies as well.
        if (LOWORD(lp) == HTCLIENT && (w->cursor_hidden || w->relative_on || w->cursor)) {
            SetCursor(wm_cursor_to_show(w));
            return 1;
        }
        return 0;
    case WM_ACTIVATE:
        // The low word is 0 on deactivation and the high word is nonzero for a minimised window,
        // so an activated but minimised window does not count as foreground.
        w->foreground = LOWORD(wp) != 0 && HIWORD(wp) == 0;
        if (!w->foreground) {
            // Buttons held while focus is lost are reported as released, because their up messages
            // may go to another window.
            w->released |= w->down;
            w->down = 0;
        }
        if (w->relative_requested || w->confine_requested) wm_apply_cursor_mode(w);
        w->focus_changed = 1;
        return 0;
    case WM_SETTINGCHANGE:
        if (wp == SPI_SETCLIENTAREAANIMATION) w->motion_changed = 1;
        return 0;
    case WM_SIZE: {
        int minimised = wp == SIZE_MINIMIZED;
        if (minimised != w->minimised) {
            w->minimised = minimised;
            // Minimising and restoring raise the same flag as a focus change, but only when the
            // state actually differs from the stored one.
            w->focus_changed = 1;
        }
        if (w->clip_on) wm_apply_cursor_mode(w);
        return 0;
    }
    case WM_MOVE:
        if (w->clip_on) wm_apply_cursor_mode(w);
        return 0;
    case WM_DESTROY:
        if (w->icon_big) DestroyIcon(w->icon_big);
        // If both fields hold the same handle it is destroyed once.
        if (w->icon_small && w->icon_small != w->icon_big) DestroyIcon(w->icon_small);
        w->icon_big = w->icon_small = nullptr;
        if (w->relative_requested || w->confine_requested) {
            // Clearing the requests first makes the call below undo the modes: raw input is
            // removed, the clip lifted and the pointer put back.
            w->relative_requested = w->confine_requested = 0;
            wm_apply_cursor_mode(w);
        }
        return 0;
    }
    return 0;
}

int wm_context_menu_message(HWND hwnd, LPARAM lp) {
    WmWindowRecord *w = wm_record_of(hwnd);
    if (!w) return 0;
    // A position of -1 means the menu was asked for from the keyboard, so there is no point to
    // convert; state 2 marks this case and state 1 a mouse position.
    if ((uint32_t)lp == 0xFFFFFFFFu) {
        w->menu_state = 2;
        w->menu_pos = 0;
        return 1;
    }
    POINT p = {(int16_t)LOWORD(lp), (int16_t)HIWORD(lp)};
    DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(w->per_monitor);
    ScreenToClient(hwnd, &p);
    wm_dpi_leave(w->per_monitor, previous);
    // A right click on the title bar or frame lies outside the client area and returns 0, which
    // leaves the record's menu fields unchanged.
    if (p.x < 0 || p.y < 0 || p.x >= w->width || p.y >= w->height) return 0;
    if (w->relative_on) p = {w->mouse_x, w->mouse_y};
    w->menu_state = 1;
    // Packed like a mouse message, y above x: (10, 20) becomes 20 * 65536 + 10 = 1310730.
    w->menu_pos = (int64_t)(((uint32_t)p.y & 0xFFFF) << 16 | ((uint32_t)p.x & 0xFFFF));
    return 1;
}

// Makes queued events agree with relative mode: a plain move is relabelled as raw input, and
// button events get the frozen position instead of the pinned centre. Wheel events keep their own
// lparam, which holds screen coordinates.
void wm_adjust_relative_message(WmWindowRecord *w, WmEvent *ev) {
    if (!w->relative_on) return;
    if (ev->kind == WM_MOUSEMOVE) ev->kind = WM_INPUT;
    else if (ev->kind >= 0x0201 && ev->kind <= 0x020C && ev->kind != WM_MOUSEWHEEL)
        ev->lparam = (int64_t)(((uint32_t)w->mouse_y & 0xFFFF) << 16 | ((uint32_t)w->mouse_x & 0xFFFF));
}

// Writes seven values to out, in the order below. Presses, releases and wheel steps are cleared by
// the read, so each is seen by one call; a click that began and ended since the last call shows in
// both pressed and released with down at 0.
FENX_API int64_t __fenx_mouse_state(WmWindowRecord *w, int64_t *out) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (!out) return WM_INVALID;
    if (w->down) {
        bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
        static const int keys[5] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
        for (int i = 0; i < 5; i++) {
            uint32_t b = 1u << i;
            if (!(w->down & b)) continue;
            int vk = keys[i];
            // Messages name buttons after any left-right swap, while GetAsyncKeyState reads the
            // physical ones, so the first two keys trade places.
            if (swapped && i < 2) vk = i == 0 ? VK_RBUTTON : VK_LBUTTON;
            // Catches an up message that never reached the window. The release is recorded before
            // the values are copied out, so this same call reports it.
            if (!(GetAsyncKeyState(vk) & 0x8000)) wm_release(w, b);
        }
    }
    out[0] = w->mouse_x;
    out[1] = w->mouse_y;
    out[2] = w->down;
    out[3] = w->pressed;
    out[4] = w->released;
    out[5] = w->wheel_x;
    out[6] = w->wheel_y;
    w->pressed = w->released = 0;
    w->wheel_x = w->wheel_y = 0;
    return 0;
}

// Returns the raw motion summed since the last call and starts again from zero. Motion is gathered
// in relative mode alone.
FENX_API int64_t __fenx_mouse_delta(WmWindowRecord *w, int64_t *out) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (!out) return WM_INVALID;
    out[0] = w->rel_dx;
    out[1] = w->rel_dy;
    w->rel_dx = w->rel_dy = 0;
    return 0;
}

FENX_API int64_t __fenx_set_relative_mouse(WmWindowRecord *w, int32_t on) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    w->relative_requested = on != 0;
    // Discards motion left from an earlier session, so the first delta after a switch starts at
    // zero.
    w->rel_dx = w->rel_dy = 0;
    // The foreground state is read afresh, as no activation message need have arrived yet. In the
    // background the request is just stored and takes effect on activation.
    wm_note_foreground(w);
    wm_apply_cursor_mode(w);
    return 0;
}

FENX_API int64_t __fenx_confine_cursor(WmWindowRecord *w, int32_t on) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    w->confine_requested = on != 0;
    wm_note_foreground(w);
    wm_apply_cursor_mode(w);
    return 0;
}

FENX_API int64_t __fenx_warp_cursor(WmWindowRecord *w, int32_t x, int32_t y) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    // A background window must not move the user's pointer; the call does nothing and still
    // returns 0.
    if (GetForegroundWindow() != w->hwnd) return 0;
    POINT p = {x, y};
    DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(w->per_monitor);
    ClientToScreen(w->hwnd, &p);
    // The pointer has to stay pinned in relative mode, so the target becomes the place it returns
    // to afterwards.
    if (w->relative_on) w->restore = p;
    else SetCursorPos(p.x, p.y);
    wm_dpi_leave(w->per_monitor, previous);
    // Stored at once, so a read before the next mouse message already sees the new position.
    w->mouse_x = x;
    w->mouse_y = y;
    return 0;
}

FENX_API int64_t __fenx_show_cursor(WmWindowRecord *w, int32_t on) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    w->cursor_hidden = on == 0;
    wm_refresh_cursor(w);
    return 0;
}

// Indexed by shape, 0 to 11, matching the range check in __fenx_set_cursor. Shapes 0 and 1 share
// one cursor.
static const uint16_t wm_cursor_ids[12] = {32512, 32512, 32649, 32513, 32515, 32644,
                                           32645, 32642, 32643, 32646, 32648, 32514};

FENX_API int64_t __fenx_set_cursor(WmWindowRecord *w, int32_t shape) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (shape < 0 || shape > 11) return WM_INVALID;
    w->cursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(wm_cursor_ids[shape]));
    wm_refresh_cursor(w);
    return 0;
}

// The record borrows the handle and does not destroy it with the window; __fenx_free_cursor does
// that. Null goes back to the arrow.
FENX_API int64_t __fenx_set_custom_cursor(WmWindowRecord *w, void *cursor) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    w->cursor = (HCURSOR)cursor;
    wm_refresh_cursor(w);
    return 0;
}

// Builds a cursor or icon from 32-bit pixels stored row by row without gaps. The caller has
// checked the sizes and owns the result, which is null on failure.
static HICON wm_make_cursor_image(const void *pixels, int32_t width, int32_t height, bool icon, int32_t hot_x,
                                  int32_t hot_y) {
    BITMAPINFOHEADER bh = {};
    bh.biSize = sizeof bh;
    bh.biWidth = width;
    // A negative height makes the bitmap top-down, so the first row in memory is the top row and
    // the pixels can be copied in one go.
    bh.biHeight = -height;
    bh.biPlanes = 1;
    bh.biBitCount = 32;
    bh.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, (const BITMAPINFO *)&bh, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    memcpy(bits, pixels, (size_t)width * (size_t)height * 4);
    // Rows of a one-bit bitmap are padded to 16 bits: a width of 20 gives (20 + 15) / 16 = 2 words
    // or 4 bytes per row, so 80 bytes for 20 rows.
    size_t mask_bytes = ((size_t)width + 15) / 16 * 2 * (size_t)height;
    void *mask_bits = wm_alloc(mask_bytes);
    HBITMAP mask = mask_bits ? CreateBitmap(width, height, 1, 1, mask_bits) : nullptr;
    wm_free(mask_bits);
    if (!mask) {
        DeleteObject(colour);
        return nullptr;
    }
    ICONINFO ii = {};
    ii.fIcon = icon;
    ii.xHotspot = (DWORD)hot_x;
    ii.yHotspot = (DWORD)hot_y;
    ii.hbmMask = mask;
    ii.hbmColor = colour;
    HICON h = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
    DeleteObject(colour);
    DeleteObject(mask);
    return h;
}

FENX_API void *__fenx_make_cursor(WmWindowRecord *, const void *pixels, int32_t width, int32_t height,
                                  int32_t hot_x, int32_t hot_y) {
    if (!pixels || width < 1 || width > 256 || height < 1 || height > 256) return nullptr;
    return wm_make_cursor_image(pixels, width, height, false, hot_x, hot_y);
}

FENX_API int64_t __fenx_free_cursor(WmWindowRecord *w, void *cursor) {
    if (!wm_known(w)) return WM_NO_WINDOW;
    if (!cursor) return 0;
    // Detached and replaced on screen before it is destroyed, so the record does not keep a dead
    // handle.
    if (w->cursor == (HCURSOR)cursor) {
        w->cursor = nullptr;
        wm_refresh_cursor(w);
    }
    DestroyIcon((HICON)cursor);
    return 0;
}

// Among the images at least `wanted` wide the narrowest, else the widest;
// the earlier one on equal widths.
static int wm_pick_icon_image(const IconSize *sizes, int32_t count, int wanted) {
    // Needs count of at least 1, as sizes[0] is the first candidate for widest. With widths 16, 32
    // and 48, a wanted 20 picks 32 and a wanted 64 falls back to 48.
    int best = -1, widest = 0;
    for (int i = 0; i < count; i++) {
        if (sizes[i].width >= wanted && (best < 0 || sizes[i].width < sizes[best].width)) best = i;
        if (sizes[i].width > sizes[widest].width) widest = i;
    }
    return best >= 0 ? best : widest;
}

// Icon sizes are checked before any pixel is read: every width and height
// is positive (the sizes say how many pixels each image has), and each
// image's bytes fit the 32-bit size a bitmap is made with.
static bool wm_icons_sized(const IconSize *sizes, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (sizes[i].width < 1 || sizes[i].height < 1) return false;
        // Multiplied in 64 bits, since the product of two large 32-bit sizes could overflow before
        // the comparison.
        if ((int64_t)sizes[i].width * sizes[i].height > INT32_MAX / 4) return false;
    }
    return true;
}

// Where image i starts, in pixels: after all the images before it.
static int64_t wm_icon_offset(const IconSize *sizes, int i) {
    int64_t at = 0;
    // With images of 16 by 16 and 32 by 32 in front, the third starts at 256 + 1024 = 1280.
    for (int k = 0; k < i; k++) at += (int64_t)sizes[k].width * sizes[k].height;
    return at;
}

// A count of 0 removes the window's own icons. Both new icons are made before anything changes, so
// a failure leaves the current ones in place.
FENX_API int64_t __fenx_set_icon(WmWindowRecord *w, const void *pixels, const IconSize *sizes, int32_t count) {
    if (!wm_known(w) || count < 0) return WM_NO_WINDOW;
    HICON big = nullptr, small = nullptr;
    if (count > 0) {
        if (!pixels || !sizes || !wm_icons_sized(sizes, count)) return WM_NO_WINDOW;
        UINT dpi = GetDpiForWindow(w->hwnd);
        if (!dpi) dpi = 96;
        // The wanted widths follow the window's DPI, so a scaled display may pick a larger image.
        // Both picks can be the same image, yet each gets its own handle.
        int ib = wm_pick_icon_image(sizes, count, GetSystemMetricsForDpi(SM_CXICON, dpi));
        int is = wm_pick_icon_image(sizes, count, GetSystemMetricsForDpi(SM_CXSMICON, dpi));
        const uint32_t *px = (const uint32_t *)pixels;
        big = wm_make_cursor_image(px + wm_icon_offset(sizes, ib), sizes[ib].width, sizes[ib].height, true, 0, 0);
        small = wm_make_cursor_image(px + wm_icon_offset(sizes, is), sizes[is].width, sizes[is].height, true, 0, 0);
        if (!big || !small) {
            if (big) DestroyIcon(big);
            if (small) DestroyIcon(small);
            return WM_NO_WINDOW;
        }
    }
    SendMessageW(w->hwnd, WM_SETICON, ICON_BIG, (LPARAM)big);
    SendMessageW(w->hwnd, WM_SETICON, ICON_SMALL, (LPARAM)small);
    // The old icons are destroyed after the window has been given the new ones, because until then
    // it still uses them.
    if (w->icon_big) DestroyIcon(w->icon_big);
    if (w->icon_small) DestroyIcon(w->icon_small);
    w->icon_big = big;
    w->icon_small = small;
    return 0;
}
