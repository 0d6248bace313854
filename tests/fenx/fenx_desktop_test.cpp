// Desktop windows, screens, displays and window modes.
#include "fenx_test.h"
#include <algorithm>
#include <string.h>
#include <vector>

static std::vector<void *> listed() {
    int64_t n = FX(__fenx_desktop_windows)(nullptr, 0);
    std::vector<void *> out((size_t)(n > 0 ? n : 0) + 8);
    n = FX(__fenx_desktop_windows)(out.data(), (int32_t)out.size());
    out.resize((size_t)n);
    return out;
}

static bool has(const std::vector<void *> &v, HWND h) { return std::find(v.begin(), v.end(), (void *)h) != v.end(); }

TEST(FenxDesktop, ListsVisibleTitledUnownedWindows) {
    NEED_DISPLAY();
    WmWindowRecord *w = FX(__fenx_create_window_ex)(120, 80, "listed", 50, 50, 1);
    ASSERT_NE(w, nullptr);
    HWND h = (HWND)FX(__fenx_native_handle)(w);
    EXPECT_FALSE(has(listed(), h));
    FX(__fenx_show_window)(w);
    EXPECT_TRUE(has(listed(), h));
    WmWindowRecord *untitled = FX(__fenx_create_window)(50, 50, "");
    FX(__fenx_show_window)(untitled);
    HWND owned = CreateWindowExW(0, L"ZirkWnd", L"owned", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50, h,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owned, nullptr);
    std::vector<void *> all = listed();
    EXPECT_FALSE(has(all, (HWND)FX(__fenx_native_handle)(untitled)));
    EXPECT_FALSE(has(all, owned));
    // Capacity 0 counts and writes nothing.
    void *slot = (void *)0x1234;
    EXPECT_EQ(FX(__fenx_desktop_windows)(&slot, 0), (int64_t)all.size());
    EXPECT_EQ(slot, (void *)0x1234);
    DestroyWindow(owned);
    FX(__fenx_destroy_window)(untitled);
    FX(__fenx_destroy_window)(w);
}

TEST(FenxDesktop, InfoDescribesAWindowAndItsTitle) {
    NEED_DISPLAY();
    WmWindowRecord *w = shown_window(120, 80, "caf\xc3\xa9", 70, 80, 1);
    ASSERT_NE(w, nullptr);
    HWND h = hwnd_of(w);
    int64_t info[10];
    uint8_t title[8];
    memset(title, '#', sizeof title);
    EXPECT_EQ(FX(__fenx_desktop_info)(h, title, 4, info), 5);
    EXPECT_EQ(title[0], '#');
    EXPECT_EQ(FX(__fenx_desktop_info)(h, title, 5, info), 5);
    EXPECT_EQ(memcmp(title, "caf\xc3\xa9#", 6), 0);
    EXPECT_EQ(info[0], (int64_t)GetCurrentProcessId());
    POINT o = {0, 0};
    ClientToScreen(h, &o);
    EXPECT_EQ(info[5], o.x);
    EXPECT_EQ(info[6], o.y);
    EXPECT_EQ(info[7], FX(__fenx_window_width)(w));
    EXPECT_EQ(info[8], FX(__fenx_window_height)(w));
    EXPECT_EQ(info[9], 1);
    ShowWindow(h, SW_MINIMIZE);
    FX(__fenx_desktop_info)(h, nullptr, 0, info);
    EXPECT_EQ(info[9], 3);
    ShowWindow(h, SW_RESTORE);
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    FX(__fenx_desktop_info)(h, nullptr, 0, info);
    EXPECT_EQ(info[9], 5);
    EXPECT_EQ(FX(__fenx_desktop_info)(h, nullptr, 100, nullptr), 5);
    EXPECT_EQ(FX(__fenx_desktop_info)(nullptr, title, 8, info), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_desktop_info)((void *)(uintptr_t)0x7777770, title, 8, info), WM_NO_WINDOW);
    FX(__fenx_destroy_window)(w);
}

TEST(FenxDesktop, PlaceMovesTheVisibleFrameAndCloseAsksTheWindow) {
    NEED_DISPLAY();
    WmWindowRecord *w = shown_window(120, 80, "place", 70, 80, 1);
    ASSERT_NE(w, nullptr);
    HWND h = hwnd_of(w);
    EXPECT_EQ(FX(__fenx_desktop_place)(h, 100, 110, 400, 300, 1), 0);
    int64_t info[10];
    FX(__fenx_desktop_info)(h, nullptr, 0, info);
    EXPECT_EQ(info[1], 100);
    EXPECT_EQ(info[2], 110);
    EXPECT_EQ(info[3], 400);
    EXPECT_EQ(info[4], 300);
    EXPECT_EQ(FX(__fenx_desktop_place)(h, 0, 0, 0, 0, 0), 0);
    FX(__fenx_desktop_info)(h, nullptr, 0, info);
    EXPECT_EQ(info[1], 100);
    EXPECT_EQ(FX(__fenx_desktop_place)(h, 0, 0, 0, 0, 2 | 4), 0);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(FX(__fenx_desktop_place)(h, 0, 0, 0, 0, 4), 0);
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(FX(__fenx_desktop_place)(nullptr, 0, 0, 1, 1, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_desktop_close)(nullptr), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_desktop_close)(h), 0);
    WmEvent ev;
    EXPECT_TRUE(pump_until(w, WM_CLOSE, 1000));
    EXPECT_EQ(FX(__fenx_wait_message)(w, &ev, nullptr, 0, 1000), 0);
    EXPECT_EQ(FX(__fenx_desktop_close)(h), WM_NO_WINDOW);
}

TEST(FenxDesktop, ScreensAndDisplays) {
    NEED_DISPLAY();
    int64_t n = FX(__fenx_desktop_screens)(nullptr, 0);
    ASSERT_GE(n, 1);
    std::vector<int64_t> s((size_t)n * 10 + 10, -7);
    EXPECT_EQ(FX(__fenx_desktop_screens)(s.data(), (int32_t)n), n);
    EXPECT_EQ(s[(size_t)n * 10], -7);
    int primaries = 0;
    for (int64_t i = 0; i < n; i++) primaries += (int)s[(size_t)i * 10 + 9];
    EXPECT_EQ(primaries, 1);
    int64_t d[10];
    ASSERT_EQ(FX(__fenx_display)(nullptr, d), 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(d[3], GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(d[8], 1000);
    EXPECT_GE(d[9], 0);
    EXPECT_EQ(FX(__fenx_display)(nullptr, nullptr), WM_INVALID);
    // Null arrays with a capacity only count.
    EXPECT_EQ(FX(__fenx_desktop_screens)(nullptr, 5), n);
    EXPECT_GE(FX(__fenx_desktop_windows)(nullptr, 5), 0);
    alignas(16) static char fake[512];
    EXPECT_EQ(FX(__fenx_display)((WmWindowRecord *)fake, d), WM_NO_WINDOW);
}

TEST(FenxDesktop, ModesGoRoundAndComeBackToTheWindowedState) {
    NEED_DISPLAY();
    WmWindowRecord *w = shown_window(200, 150, "modes", 90, 100, 1 | 4);
    ASSERT_NE(w, nullptr);
    HWND h = hwnd_of(w);
    RECT before;
    GetWindowRect(h, &before);
    EXPECT_EQ(FX(__fenx_mode)(nullptr), 0);
    EXPECT_EQ(FX(__fenx_mode)(w), 0);
    EXPECT_EQ(FX(__fenx_set_mode)(w, 3), WM_INVALID);
    EXPECT_EQ(FX(__fenx_set_mode)(w, -1), WM_INVALID);
    EXPECT_EQ(FX(__fenx_set_mode)(nullptr, 1), WM_INVALID);
    EXPECT_EQ(FX(__fenx_set_mode)(w, 0), 0);
    ASSERT_EQ(FX(__fenx_set_mode)(w, 1), 0);
    EXPECT_EQ(FX(__fenx_mode)(w), 1);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(pump_until(w, 5, 1000));
    EXPECT_EQ(FX(__fenx_window_width)(w), GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(FX(__fenx_set_mode)(w, 2), 0);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ASSERT_EQ(FX(__fenx_set_mode)(w, 0), 0);
    EXPECT_EQ(FX(__fenx_mode)(w), 0);
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, before.left);
    EXPECT_EQ(r.top, before.top);
    EXPECT_EQ(r.right, before.right);
    EXPECT_EQ(r.bottom, before.bottom);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_POPUP);
    int64_t d[10];
    EXPECT_EQ(FX(__fenx_display)(w, d), 0);
    FX(__fenx_destroy_window)(w);
}
