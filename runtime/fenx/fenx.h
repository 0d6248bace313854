// fenx100: top-level windows whose client area is a CPU pixel buffer, one
// event loop over window messages and other libraries' wait handles, input,
// cursors, icons, displays and window modes, clipboard, drag and drop.
// Every export is a plain C function with the Win64 calling convention.
// Integer results are signed 64-bit: yes/no questions and waits answer 1 or 0;
// failures are -1 (no such window or monitor), -2 (access denied),
// -12 (invalid argument) or -255 (any other failure). Arguments named i32
// are read as 32-bit signed values. A window is a WmWindowRecord from
// __fenx_create_window_ex; it is never freed and stays readable after the
// native window is destroyed.
#pragma once
#include <stdint.h>

#ifdef FENX_BUILDING
#define FENX_API extern "C" __declspec(dllexport)
#else
#define FENX_API extern "C" __declspec(dllimport)
#endif

enum : int64_t {
    WM_NO_WINDOW = -1,
    WM_DENIED = -2,
    WM_INVALID = -12,
    WM_FAILED = -255,
};

struct WmWindowRecord;

// WmEvent: the layout of the 64-bit native message record (48 bytes).
struct WmEvent {
    uint64_t window;   // native handle; 0 for synthetic events and thread messages
    uint32_t kind;     // WmEventKind: a native message number or a synthetic kind
    uint32_t reserved0;
    uint64_t wparam;
    int64_t lparam;
    uint32_t time;
    int32_t x, y;      // cursor in screen coordinates at message time
    uint32_t reserved1;
};

// Synthetic event kinds; every other kind is a native message number.
enum : uint32_t {
    WM_EVENT_TIMEOUT = 0,
    WM_EVENT_RESIZED = 5,
    WM_EVENT_HANDLE = 0x8001,
    WM_EVENT_DROP = 0x8003,
    WM_EVENT_CONTEXT_MENU = 0x8004,
    WM_EVENT_FOCUS = 0x8005,
    WM_EVENT_REDUCE_MOTION = 0x8006,
};

// WmCreateFlags: 1 at x, y; 2 borderless pop-up (centred unless 1); 4 topmost;
// 8 per-monitor DPI aware (version 2).
struct WmDirtyRect {
    int32_t x, y, width, height;
};

typedef int64_t (*WmPaintCallback)(int64_t user, void *pixels, int64_t width, int64_t height);

// Windows, pixel buffer, presentation and the message loop.
FENX_API WmWindowRecord *__fenx_create_window(int32_t width, int32_t height, const char *title);
FENX_API WmWindowRecord *__fenx_create_window_ex(int32_t width, int32_t height, const char *title,
                                                 int32_t x, int32_t y, int32_t flags);
FENX_API int64_t __fenx_show_window(WmWindowRecord *w);
FENX_API int64_t __fenx_set_title(WmWindowRecord *w, const char *title);
FENX_API void *__fenx_window_pixels(WmWindowRecord *w);
FENX_API int64_t __fenx_window_width(WmWindowRecord *w);
FENX_API int64_t __fenx_window_height(WmWindowRecord *w);
FENX_API void *__fenx_native_handle(WmWindowRecord *w);
FENX_API int64_t __fenx_native_display(void);
FENX_API int64_t __fenx_present(WmWindowRecord *w, const WmDirtyRect *rects, int32_t count);
FENX_API int64_t __fenx_set_paint_callback(WmWindowRecord *w, WmPaintCallback cb, int64_t user);
FENX_API int64_t __fenx_wait_message(WmWindowRecord *w, WmEvent *ev, void *const *handles, int32_t count,
                                     int32_t timeout_ms);
FENX_API int64_t __fenx_poll_message(WmWindowRecord *w, WmEvent *ev);
FENX_API int64_t __fenx_post_quit(int32_t code);
FENX_API int64_t __fenx_quit_asked(void);
FENX_API int64_t __fenx_destroy_window(WmWindowRecord *w);
FENX_API int64_t __fenx_focused(WmWindowRecord *w);
FENX_API int64_t __fenx_active(WmWindowRecord *w);
FENX_API int64_t __fenx_activate(WmWindowRecord *w);
FENX_API int64_t __fenx_reduce_motion(void);
FENX_API int64_t __fenx_screen_to_client(WmWindowRecord *w, int32_t x, int32_t y, int32_t *out);
FENX_API int64_t __fenx_get_key_state(int32_t vk);
FENX_API int64_t __fenx_set_capture(WmWindowRecord *w);
FENX_API int64_t __fenx_release_capture(void);

// Desktop windows, screens, displays and window modes. Records are arrays of
// ten signed 64-bit words; rectangles are left, top, width, height.
FENX_API int64_t __fenx_desktop_windows(void **out, int32_t capacity);
FENX_API int64_t __fenx_desktop_info(void *hwnd, uint8_t *title, int32_t capacity, int64_t *info);
FENX_API int64_t __fenx_desktop_place(void *hwnd, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t flags);
FENX_API int64_t __fenx_desktop_close(void *hwnd);
FENX_API int64_t __fenx_desktop_screens(int64_t *out, int32_t capacity);
FENX_API int64_t __fenx_display(WmWindowRecord *w, int64_t *out);
FENX_API int64_t __fenx_mode(WmWindowRecord *w);
FENX_API int64_t __fenx_set_mode(WmWindowRecord *w, int32_t mode);

// Mouse, cursors and window icons. WmMouseState is seven signed 64-bit words
// (x, y, down, pressed, released, wheel x, wheel y); WmMouseDelta two (dx, dy).
struct IconSize {
    int32_t width, height;
};
FENX_API int64_t __fenx_mouse_state(WmWindowRecord *w, int64_t *out);
FENX_API int64_t __fenx_mouse_delta(WmWindowRecord *w, int64_t *out);
FENX_API int64_t __fenx_set_relative_mouse(WmWindowRecord *w, int32_t on);
FENX_API int64_t __fenx_confine_cursor(WmWindowRecord *w, int32_t on);
FENX_API int64_t __fenx_warp_cursor(WmWindowRecord *w, int32_t x, int32_t y);
FENX_API int64_t __fenx_show_cursor(WmWindowRecord *w, int32_t on);
FENX_API int64_t __fenx_set_cursor(WmWindowRecord *w, int32_t shape);
FENX_API int64_t __fenx_set_custom_cursor(WmWindowRecord *w, void *cursor);
FENX_API void *__fenx_make_cursor(WmWindowRecord *w, const void *pixels, int32_t width, int32_t height,
                                  int32_t hot_x, int32_t hot_y);
FENX_API int64_t __fenx_free_cursor(WmWindowRecord *w, void *cursor);
// The images' pixels lie back to back in `pixels`, width x height of each
// in the order of `sizes`; every size must be positive.
FENX_API int64_t __fenx_set_icon(WmWindowRecord *w, const void *pixels, const IconSize *sizes, int32_t count);

// Clipboard. WmDataKind bits: 1 text, 2 image, 4 file list, 8 pixel image (put only).
struct WmClipItem {
    int64_t kind;
    const void *data;
    int64_t length;
    uint64_t extra;    // kind 8: width in bits 0-31, height in bits 32-63
};
FENX_API int64_t __fenx_clipboard_put(WmWindowRecord *w, const WmClipItem *items, int32_t count);
FENX_API int64_t __fenx_clipboard_set(WmWindowRecord *w, const uint8_t *text, int64_t length);
FENX_API int64_t __fenx_clipboard_ask_kinds(WmWindowRecord *w, int32_t kinds);
FENX_API int64_t __fenx_clipboard_ask(WmWindowRecord *w);
FENX_API const uint8_t *__fenx_clipboard_data(WmWindowRecord *w, int32_t kind, int64_t *length);
FENX_API const uint8_t *__fenx_clipboard_text(WmWindowRecord *w, int64_t *length);

// Drag and drop. The callback gets (user, packed phase word, x, y) and answers
// 1 copy, 2 move, 3 link, else none.
typedef int64_t (*WmDropCallback)(int64_t user, int64_t phase, int64_t x, int64_t y);
FENX_API int64_t __fenx_drop_target(WmWindowRecord *w, WmDropCallback cb, int64_t user);
FENX_API const uint8_t *__fenx_drop_data(WmWindowRecord *w, int32_t which, int64_t *length);
