// The window record and the operations the parts of fenx100 call in one
// another. Everything runs on the thread that made the window.
#pragma once
#ifndef WINVER
#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>
#include <shellapi.h>
#include <stdint.h>
#include "fenx.h"

struct WmWindowRecord {
    // Window, buffer and presentation.
    uint32_t *pixels;          // width * height pixels, rows top to bottom
    HWND hwnd;
    int32_t width, height;     // client size, always the buffer's size
    BITMAPINFOHEADER bmi;      // top-down 32-bit description of the buffer
    int32_t resized;           // buffer replaced, kind 5 not yet delivered
    WmPaintCallback paint;
    int64_t paint_user;
    int32_t handle_poll;       // a native message was delivered: test the handles first
    int32_t closed;            // WM_DESTROY seen
    int32_t per_monitor;       // created per-monitor DPI aware

    // Window mode.
    int32_t mode;
    LONG_PTR saved_style, saved_ex_style;
    WINDOWPLACEMENT saved_place;

    // Cursor and mouse.
    HCURSOR cursor;
    int32_t cursor_hidden, relative_requested, confine_requested;
    int32_t relative_on, clip_on, foreground;
    uint32_t down, pressed, released;
    int32_t mouse_x, mouse_y;
    POINT restore;
    int32_t raw_x, raw_y, raw_known;
    int64_t wheel_x, wheel_y;
    int64_t rel_dx, rel_dy;

    // Pending synthetic events.
    int32_t menu_state;        // 0 none, 1 mouse, 2 keyboard
    int64_t menu_pos;
    int32_t focus_changed, minimised, motion_changed;

    HICON icon_big, icon_small;
};

// Records handed out by this process: a pointer is a window only when listed.
bool wm_known(const WmWindowRecord *w);
WmWindowRecord *wm_record_of(HWND hwnd);

// DPI awareness: switch the thread to per-monitor version 2 when `on`.
DPI_AWARENESS_CONTEXT wm_dpi_enter(bool on);
void wm_dpi_leave(bool on, DPI_AWARENESS_CONTEXT previous);

// Input stage (fenx_input.cpp).
int wm_input_hook(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
int wm_context_menu_message(HWND hwnd, LPARAM lp);
void wm_adjust_relative_message(WmWindowRecord *w, WmEvent *ev);

// Drag and drop (fenx_drop.cpp).
void wm_drop_files(HWND hwnd, HDROP drop);
void wm_drop_release(HWND hwnd);
int wm_drop_take_phase(WmWindowRecord *w, WmEvent *ev);

// Conversions shared by the clipboard and drag and drop (fenx_clip.cpp).
// Each gives a heap block and its length, or null.
uint8_t *wm_text_from_global(HGLOBAL block, int64_t *length);
uint8_t *wm_paths_from_hdrop(HDROP list, int64_t *length);
uint8_t *wm_bmp_from_dib(const uint8_t *dib, int64_t length, int64_t *out_length);

// Heap blocks of the library.
void *wm_alloc(size_t n);   // zeroed
void wm_free(void *p);
