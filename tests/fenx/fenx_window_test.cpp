// Windows, the pixel buffer, presentation and the message loop.
#include "fenx_test.h"
#include <string.h>
#include <vector>

TEST(FenxWindow, FreshWindowIsHiddenBlackAndHasTheRealClientSize) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(200, 150, "fresh");
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    EXPECT_FALSE(IsWindowVisible(h));
    RECT r;
    GetClientRect(h, &r);
    // The expected size is what GetClientRect reports, not the 200 by 150 asked for, so the test
    // holds whatever size the system grants.
    EXPECT_EQ(FX(__fenx_window_width)(w), r.right);
    EXPECT_EQ(FX(__fenx_window_height)(w), r.bottom);
    const uint32_t *px = (const uint32_t *)FX(__fenx_window_pixels)(w);
    ASSERT_NE(px, nullptr);
    for (LONG i = 0; i < r.right * r.bottom; i++) ASSERT_EQ(px[i], 0u);
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    EXPECT_STREQ(cls, L"ZirkWnd");
    // WS_OVERLAPPEDWINDOW is several bits, so the masked value is compared with the whole mask; a
    // plain truth test would pass with just one of them set.
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    FX(__fenx_show_window)(w);
    EXPECT_TRUE(IsWindowVisible(h));
    FX(__fenx_destroy_window)(w);
}

TEST(FenxWindow, CreateFlagsChooseStylePlaceAndStacking) {
    NEED_DISPLAY();
    // With these flags the position 0, 0 is not taken literally: the window is expected in the
    // middle of the screen. On a 1920 pixel wide screen its left edge is (1920 - 100) / 2 = 910.
    // The window below, made with flag 1, must instead land exactly at 33, 44.
    WmWindowRecord *w = FX(__fenx_create_window_ex)(100, 80, "popup", 0, 0, 2 | 4);
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & (WS_POPUP | WS_MINIMIZEBOX), WS_POPUP | WS_MINIMIZEBOX);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 100) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 80) / 2);
    FX(__fenx_destroy_window)(w);
    WmWindowRecord *v = FX(__fenx_create_window_ex)(100, 80, "placed", 33, 44, 1);
    ASSERT_NE(v, nullptr);
    GetWindowRect((HWND)FX(__fenx_native_handle)(v), &r);
    EXPECT_EQ(r.left, 33);
    EXPECT_EQ(r.top, 44);
    FX(__fenx_destroy_window)(v);
}

// Sizes no screen holds still give a window whose buffer has its real client size.
TEST(FenxWindow, ExtremeSizesGiveARealClientSize) {
    NEED_DISPLAY();
    struct Case {
        int32_t w, h;
    } cases[] = {{INT32_MAX, INT32_MAX}, {-5, -7}, {0, 0}, {1, 1}};
    for (const Case &c : cases) {
        WmWindowRecord *w = FX(__fenx_create_window)(c.w, c.h, "extreme");
        ASSERT_NE(w, nullptr) << c.w;
        RECT r;
        GetClientRect((HWND)FX(__fenx_native_handle)(w), &r);
        EXPECT_EQ(FX(__fenx_window_width)(w), r.right);
        EXPECT_EQ(FX(__fenx_window_height)(w), r.bottom);
        EXPECT_NE(FX(__fenx_window_pixels)(w), nullptr);
        FX(__fenx_destroy_window)(w);
    }
}

TEST(FenxWindow, TitlesAreUtf8AndBadOnesAreDropped) {
    NEED_DISPLAY();
    // The bytes C3 A9 decode to U+00E9 (3 << 6 | 0x29) and E4 B8 AD to U+4E2D, which is what the
    // wide title read back must hold.
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "caf\xc3\xa9 \xe4\xb8\xad");
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    wchar_t text[32] = {};
    GetWindowTextW(h, text, 32);
    EXPECT_STREQ(text, L"caf\u00e9 \u4e2d");
    // FF and FE occur nowhere in valid UTF-8. The call still answers 0, so the unchanged title is
    // the only sign that the text was dropped.
    EXPECT_EQ(FX(__fenx_set_title)(w, "\xff\xfe bad"), 0);
    GetWindowTextW(h, text, 32);
    EXPECT_STREQ(text, L"caf\u00e9 \u4e2d");
    EXPECT_EQ(FX(__fenx_set_title)(w, nullptr), 0);
    EXPECT_EQ(FX(__fenx_set_title)(w, "new"), 0);
    GetWindowTextW(h, text, 32);
    EXPECT_STREQ(text, L"new");
    FX(__fenx_destroy_window)(w);
    // C3 announces a two-byte sequence, but "(" (0x28) is no continuation byte. At creation there
    // is no earlier title to keep, so the window is made with an empty one.
    WmWindowRecord *v = FX(__fenx_create_window)(100, 80, "\xc3(");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(GetWindowTextLengthW((HWND)FX(__fenx_native_handle)(v)), 0);
    FX(__fenx_destroy_window)(v);
}

// What StretchDIBits drew reads back from the window's device context.
TEST(FenxWindow, PresentCopiesOnlyInsideTheRectangles) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window_ex)(64, 32, "present", 10, 10, 1);
    ASSERT_NE(w, nullptr);
    FX(__fenx_show_window)(w);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    // Held in 64 bits so that width * height in the loops below is not computed in 32.
    int64_t width = FX(__fenx_window_width)(w), height = FX(__fenx_window_height)(w);
    uint32_t *px = (uint32_t *)FX(__fenx_window_pixels)(w);
    HDC dc = GetDC(h);
    for (int64_t i = 0; i < width * height; i++) px[i] = 0x00FFFFFF;
    WmDirtyRect all = {0, 0, (int32_t)width, (int32_t)height};
    EXPECT_EQ(FX(__fenx_present)(w, &all, 1), 0);
    // The buffer now differs from the white already on screen, so each GetPixel below tells
    // whether a present copied that spot: white means untouched, the new colour means copied.
    for (int64_t i = 0; i < width * height; i++) px[i] = 0x00102030;
    // Empty rectangles and a count of 0 draw nothing.
    WmDirtyRect empty[2] = {{0, 0, 0, 10}, {0, 0, 10, -1}};
    EXPECT_EQ(FX(__fenx_present)(w, empty, 2), 0);
    EXPECT_EQ(FX(__fenx_present)(w, empty, 0), 0);
    EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0xFFFFFFu);
    WmDirtyRect part = {4, 4, 8, 8};
    EXPECT_EQ(FX(__fenx_present)(w, &part, 1), 0);
    // The buffer holds 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so 0x00102030 reads back as
    // 0x00302010, which is what RGB(0x10, 0x20, 0x30) builds. The points 12, 12 and 3, 3 lie
    // outside the rectangle on either side and must stay white.
    EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, (COLORREF)RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(GetPixel(dc, 12, 12) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(GetPixel(dc, 3, 3) & 0xFFFFFF, 0xFFFFFFu);
    ReleaseDC(h, dc);
    // A null array is an error only when the count claims entries.
    EXPECT_EQ(FX(__fenx_present)(w, nullptr, 1), WM_INVALID);
    FX(__fenx_destroy_window)(w);
}

// Written by on_paint and read by the resize test, which zeroes the count before each part it
// measures.
static int paint_calls;
static int64_t paint_w, paint_h;
// Fills the buffer with the registered user value, so a pixel read later proves both that the
// value was passed through and which buffer was painted. Rows are taken to be packed, with width *
// height pixels in all.
static int64_t on_paint(int64_t user, void *pixels, int64_t width, int64_t height) {
    paint_calls++;
    paint_w = width;
    paint_h = height;
    uint32_t *px = (uint32_t *)pixels;
    for (int64_t i = 0; i < width * height; i++) px[i] = (uint32_t)user;
    return 0;
}

TEST(FenxWindow, ResizeReplacesTheBufferCallsThePainterAndGivesOneEvent) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window_ex)(100, 80, "resize", 20, 20, 1);
    ASSERT_NE(w, nullptr);
    FX(__fenx_show_window)(w);
    // No event is expected to have this kind, so the call just drains what creating and showing
    // the window queued, for up to 100 ms. Without it an early event could be taken for the one
    // the resize gives.
    pump_until(w, 0xFFFFFFFF, 100);
    paint_calls = 0;
    EXPECT_EQ(FX(__fenx_set_paint_callback)(w, on_paint, 0x123456), 0);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    RECT before;
    GetWindowRect(h, &before);
    // SetWindowPos takes the outer size, hence the start from GetWindowRect. Both calls add to the
    // same starting size, so the window ends 50 wider and 40 higher, not 80 and 60.
    SetWindowPos(h, nullptr, 0, 0, before.right - before.left + 30, before.bottom - before.top + 20,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(h, nullptr, 0, 0, before.right - before.left + 50, before.bottom - before.top + 40,
                 SWP_NOMOVE | SWP_NOZORDER);
    // Nothing has been pumped since the two calls, so the painter must have run inside each
    // SetWindowPos.
    EXPECT_EQ(paint_calls, 2);
    RECT r;
    GetClientRect(h, &r);
    EXPECT_EQ(paint_w, r.right);
    EXPECT_EQ(paint_h, r.bottom);
    EXPECT_EQ(FX(__fenx_window_width)(w), r.right);
    EXPECT_EQ(FX(__fenx_window_height)(w), r.bottom);
    // The pointer is fetched again because a resize replaces the buffer; one kept from before
    // would not show the new pixels.
    EXPECT_EQ(((uint32_t *)FX(__fenx_window_pixels)(w))[0], 0x123456u);
    WmEvent ev;
    // With a timeout of 0 the resize event must already be waiting. Two resizes give one event of
    // kind 5 (the value of WM_SIZE), and the pump after it must find no second.
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(ev.kind, 5u);
    EXPECT_EQ(ev.window, 0u);
    EXPECT_FALSE(pump_until(w, 5, 200));
    // Minimising keeps the buffer and gives no resize; so does restoring.
    paint_calls = 0;
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_FALSE(pump_until(w, 5, 200));
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(pump_until(w, 5, 200));
    EXPECT_EQ(paint_calls, 0);
    EXPECT_EQ(FX(__fenx_window_width)(w), r.right);
    FX(__fenx_destroy_window)(w);
}

TEST(FenxWindow, WaitTimesOutAndQuitAndCloseEndIt) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "wait");
    ASSERT_NE(w, nullptr);
    pump_until(w, 0xFFFFFFFF, 100);
    WmEvent ev;
    // The record is filled with 0x55 so that the zeroes checked below prove the wait wrote them.
    memset(&ev, 0x55, sizeof ev);
    // A timeout is no failure: the wait returns 1 with kind 0. A return of 0 means that the loop
    // should end.
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(ev.kind, 0u);
    EXPECT_EQ(ev.reserved0, 0u);
    EXPECT_EQ(ev.time, 0u);
    EXPECT_EQ(FX(__fenx_post_quit)(3), 0);
    // The quit arrives as kind 0x12, WM_QUIT, with the exit code given to post_quit in wparam. It
    // is used up by this wait, so the next one returns 1 again.
    EXPECT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 1000), 0);
    EXPECT_EQ(ev.kind, 0x12u);
    EXPECT_EQ(ev.wparam, 3u);
    // The next wait goes on normally.
    EXPECT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(FX(__fenx_quit_asked)(), 0);
    EXPECT_EQ(FX(__fenx_native_display)(), 0);
    // Without a window a quit ends the wait as well.
    FX(__fenx_post_quit)(7);
    EXPECT_EQ(FX(__fenx_wait_message)(nullptr, &ev, nullptr, 0, 1000), 0);
    EXPECT_EQ(ev.wparam, 7u);
    EXPECT_EQ(FX(__fenx_wait_message)(nullptr, &ev, nullptr, 0, 30), 1);
    EXPECT_EQ(ev.kind, 0u);
    FX(__fenx_destroy_window)(w);
    memset(&ev, 0x55, sizeof ev);
    // A destroyed window must end the wait at once even with a timeout of -1; if it were waited
    // on, the test would hang here. Neither this call nor the poll may write the record, so kind
    // keeps the 0x55 filling.
    EXPECT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, -1), 0);
    EXPECT_EQ(FX(__fenx_poll_message)(w, &ev), 0);
    EXPECT_EQ(ev.kind, 0x55555555u);
    // The record stays readable.
    EXPECT_GT(FX(__fenx_window_width)(w), 0);
}

TEST(FenxWindow, UserCloseReturnsTheDispatchedMessageThenZero) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "close");
    ASSERT_NE(w, nullptr);
    pump_until(w, 0xFFFFFFFF, 100);
    PostMessageW((HWND)FX(__fenx_native_handle)(w), WM_CLOSE, 0, 0);
    WmEvent ev;
    // The close request is first handed out as an ordinary event with a return of 1; only the wait
    // after it reports the end.
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 1000), 1);
    EXPECT_EQ(ev.kind, (uint32_t)WM_CLOSE);
    EXPECT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 1000), 0);
}

// One signature serves all three runtime exports; the handle comes back as an integer and is cast
// where it is used.
typedef int64_t (*rt_fn)(void);

TEST(FenxWindow, WaitWakesForHandlesAndTheRuntimeWakeEvent) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "handles");
    ASSERT_NE(w, nullptr);
    pump_until(w, 0xFFFFFFFF, 100);
    std::vector<HANDLE> hs;
    // Seventy events exceed the 63 that are watched. They are manual-reset, so a signalled one
    // would be reported by every later wait that includes it until ResetEvent is called.
    for (int i = 0; i < 70; i++) hs.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WmEvent ev;
    SetEvent(hs[5]);
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)hs.data(), 70, 1000), 1);
    // A signalled handle is reported as kind 0x8001 with the handle itself in wparam and its index
    // in the array in lparam.
    EXPECT_EQ(ev.kind, 0x8001u);
    EXPECT_EQ(ev.wparam, (uint64_t)hs[5]);
    EXPECT_EQ(ev.lparam, 5);
    ResetEvent(hs[5]);
    // Only the first 63 handles are watched.
    SetEvent(hs[65]);
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)hs.data(), 70, 50), 1);
    EXPECT_EQ(ev.kind, 0u);
    // An abandoned mutex reports its index.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread takes the mutex and exits without releasing it, which abandons it. Waiting for
    // the thread first makes sure this has happened before the mutex is watched.
    HANDLE t = CreateThread(nullptr, 0, [](void *m) -> DWORD { return WaitForSingleObject((HANDLE)m, INFINITE); },
                            mutex, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    HANDLE set2[3] = {hs[0], hs[1], mutex};
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set2, 3, 1000), 1);
    EXPECT_EQ(ev.kind, 0x8001u);
    EXPECT_EQ(ev.lparam, 2);
    // After a delivered message an already signalled handle comes first.
    SetEvent(hs[1]);
    PostMessageW((HWND)FX(__fenx_native_handle)(w), WM_USER + 1, 0, 0);
    PostMessageW((HWND)FX(__fenx_native_handle)(w), WM_USER + 2, 0, 0);
    HANDLE set3[2] = {hs[0], hs[1]};
    bool saw_user1 = false;
    // Other messages, or reports of the signalled hs[1], may come before the first posted one, so
    // up to 20 waits look for it. The wait after the loop must then give the handle, although the
    // second posted message is still queued.
    for (int i = 0; i < 20 && !saw_user1; i++) {
        ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set3, 2, 0), 1);
        saw_user1 = ev.kind == WM_USER + 1;
    }
    ASSERT_TRUE(saw_user1);
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set3, 2, 0), 1);
    EXPECT_EQ(ev.kind, 0x8001u);
    EXPECT_EQ(ev.lparam, 1);
    ResetEvent(hs[1]);
    // A closed handle makes the whole wait fail: it is reported by index.
    HANDLE gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(gone);
    HANDLE set4[2] = {hs[0], gone};
    // Empties the queue until a wait times out with kind 0; otherwise the message left from the
    // step above would be delivered in place of the handle report.
    while (FX(__fenx_wait_message)(w, &ev, nullptr, 0, 0) == 1 && ev.kind != 0) {}
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set4, 2, 100), 1);
    EXPECT_EQ(ev.kind, 0x8001u);
    EXPECT_EQ(ev.lparam, 1);
    // zirkrt100's wake event, signalled by its own export.
    HMODULE rt = LoadLibraryA(ZIRKRT_DLL);
    ASSERT_NE(rt, nullptr);
    rt_fn wake_handle = (rt_fn)GetProcAddress(rt, "__zirkrt_wake_handle");
    rt_fn wake_signal = (rt_fn)GetProcAddress(rt, "__zirkrt_wake_signal");
    rt_fn wake_clear = (rt_fn)GetProcAddress(rt, "__zirkrt_wake_clear");
    ASSERT_TRUE(wake_handle && wake_signal && wake_clear);
    HANDLE wake = (HANDLE)wake_handle();
    // Clears a signal that may be left from earlier, so that the wait with timeout 0 below finds
    // the event unset and only wake_signal can wake the next one.
    wake_clear();
    ASSERT_NE(wake, nullptr);
    HANDLE set5[2] = {hs[0], wake};
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set5, 2, 0), 1);
    EXPECT_EQ(ev.kind, 0u);
    wake_signal();
    ASSERT_EQ(FX(__fenx_wait_message)(w, &ev, (void *const *)set5, 2, 2000), 1);
    EXPECT_EQ(ev.kind, 0x8001u);
    EXPECT_EQ(ev.wparam, (uint64_t)wake);
    EXPECT_EQ(ev.lparam, 1);
    // The same without a window (the wake event resets itself when taken).
    wake_signal();
    ASSERT_EQ(FX(__fenx_wait_message)(nullptr, &ev, (void *const *)set5, 2, 2000), 1);
    EXPECT_EQ(ev.kind, 0x8001u);
    for (HANDLE h : hs) CloseHandle(h);
    CloseHandle(mutex);
    FX(__fenx_destroy_window)(w);
}

TEST(FenxWindow, SystemKeysArriveAsOrdinaryKeys) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(100, 80, "keys");
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    pump_until(w, 0xFFFFFFFF, 100);
    // The low bits hold a repeat count of 1 and bit 29 says that Alt is down, giving 0x20000001.
    // The key-up below also sets bits 30 and 31 (was down, now released), giving 0xE0000001.
    PostMessageW(h, WM_SYSKEYDOWN, 'X', 1 | (1 << 29));
    PostMessageW(h, WM_SYSKEYUP, 'X', 1 | (1 << 29) | (3u << 30));
    WmEvent ev;
    ASSERT_TRUE(pump_until(w, WM_KEYDOWN, 1000, &ev));
    EXPECT_EQ(ev.wparam, (uint64_t)'X');
    EXPECT_EQ(ev.window, (uint64_t)h);
    ASSERT_TRUE(pump_until(w, WM_KEYUP, 1000, &ev));
    // The alt-key menu command is swallowed.
    EXPECT_EQ(SendMessageW(h, WM_SYSCOMMAND, SC_KEYMENU, 'f'), 0);
    EXPECT_EQ(SendMessageW(h, WM_SYSCHAR, 'f', 0), 0);
    FX(__fenx_destroy_window)(w);
}

TEST(FenxWindow, SmallServices) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window_ex)(100, 80, "services", 100, 100, 1);
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    EXPECT_EQ(FX(__fenx_active)(w), 0);
    // The window was never shown, so activating it must also make it visible, as the next check
    // asks.
    EXPECT_EQ(FX(__fenx_activate)(w), 1);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_EQ(FX(__fenx_focused)(w), 1);
    EXPECT_EQ(FX(__fenx_active)(w), 1);
    POINT o = {0, 0};
    // The client origin in screen coordinates already includes position and frame, so a point 7
    // right and 9 down from it must map to 7, 9 whatever the borders measure.
    ClientToScreen(h, &o);
    int32_t pt[2] = {};
    EXPECT_EQ(FX(__fenx_screen_to_client)(w, o.x + 7, o.y + 9, pt), 0);
    EXPECT_EQ(pt[0], 7);
    EXPECT_EQ(pt[1], 9);
    EXPECT_EQ(FX(__fenx_get_key_state)(VK_SHIFT), 0);
    EXPECT_EQ(FX(__fenx_set_capture)(w), 0);
    // GetCapture answers for the calling thread, so it sees the capture because the window was
    // made on this same thread.
    EXPECT_EQ(GetCapture(), h);
    EXPECT_EQ(FX(__fenx_release_capture)(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    int64_t rm = FX(__fenx_reduce_motion)();
    // The answer depends on the user's settings, so either value is accepted.
    EXPECT_TRUE(rm == 0 || rm == 1);
    FX(__fenx_destroy_window)(w);
}

// Pointers that name no window, and null out-records, give codes.
TEST(FenxWindow, BadRecordsAndOutPointersGiveCodes) {
    // Zeroed, aligned memory that was never returned by a create call. Functions that return a
    // pointer must answer null for it, those that return a number WM_NO_WINDOW.
    alignas(16) static char fake[512];
    WmWindowRecord *bad = (WmWindowRecord *)fake;
    EXPECT_EQ(FX(__fenx_show_window)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_show_window)(nullptr), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_title)(bad, "x"), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_window_pixels)(bad), nullptr);
    EXPECT_EQ(FX(__fenx_window_width)(nullptr), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_window_height)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_native_handle)(bad), nullptr);
    WmDirtyRect r = {0, 0, 1, 1};
    EXPECT_EQ(FX(__fenx_present)(bad, &r, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_paint_callback)(bad, nullptr, 0), WM_NO_WINDOW);
    WmEvent ev;
    EXPECT_EQ(FX(__fenx_wait_message)(bad, &ev, nullptr, 0, 0), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_destroy_window)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_focused)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_active)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_activate)(nullptr), WM_NO_WINDOW);
    int32_t pt[2];
    EXPECT_EQ(FX(__fenx_screen_to_client)(bad, 0, 0, pt), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_capture)(bad), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_get_key_state)(-5), 0);
    EXPECT_EQ(FX(__fenx_get_key_state)(100000), 0);
    // A wait with a null event record or a null handle array still works.
    EXPECT_EQ(FX(__fenx_wait_message)(nullptr, nullptr, nullptr, 5, 0), 1);
    // Placed this late so that the checks above run without a display too; the skip leaves only
    // the part that needs a real window.
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window)(50, 50, "bad");
    ASSERT_NE(w, nullptr);
    // The window is valid here, so the null output pointer is what gets reported: WM_INVALID
    // instead of WM_NO_WINDOW.
    EXPECT_EQ(FX(__fenx_screen_to_client)(w, 0, 0, nullptr), WM_INVALID);
    EXPECT_EQ(FX(__fenx_wait_message)(w, nullptr, nullptr, 3, 0), 1);
    FX(__fenx_destroy_window)(w);
}
