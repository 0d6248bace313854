// Mouse, cursors and window icons.
#include "fenx_test.h"
#include <string.h>
#include <vector>

namespace {

// Sends or posts Windows messages to a library window and compares the state, events, cursor and
// icons that the library reports with what the system shows. Win owns one window for the length of
// a test and reads its mouse state; the helpers wait for activation, because relative mode, the
// pinned cursor and warping depend on which window is in front. The cursor position, its clip
// rectangle and the foreground are shared by the whole desktop, so these tests can be disturbed by
// other windows or input, and the order of activation and cursor calls inside a test matters.
struct Win {
    WmWindowRecord *w = nullptr;
    HWND h = nullptr;
    explicit Win(int32_t flags = 1, const char *title = "input") {
        w = FX(__fenx_create_window_ex)(200, 100, title, 60, 60, flags);
        if (w) h = (HWND)FX(__fenx_native_handle)(w);
        pump_until(w, 0xFFFFFFFF, 50);
    }
    ~Win() {
        if (w) FX(__fenx_destroy_window)(w);
    }
    // The seven values are x, y, buttons down, buttons pressed, buttons released, horizontal wheel
    // and vertical wheel. Reading clears the presses, releases and wheel sums but keeps the
    // position.
    std::vector<int64_t> mouse() {
        std::vector<int64_t> s(7);
        FX(__fenx_mouse_state)(w, s.data());
        return s;
    }
};

// Each coordinate is cut to 16 bits before packing, so a negative x does not spill into y: at(-3,
// -4) gives 0xFFFCFFFD.
LPARAM at(int x, int y) { return (LPARAM)(((uint32_t)y & 0xFFFF) << 16 | ((uint32_t)x & 0xFFFF)); }

// Pumps w's messages until cond holds or 10 s pass: activation and what
// follows it arrive asynchronously, later on a loaded machine.
template <class F> bool wait_for(WmWindowRecord *w, F cond) {
    // cond is tested before the deadline, so it runs at least once and a success on the last round
    // still counts. It runs again on each round and may therefore repeat a request, as in
    // to_front.
    ULONGLONG end = GetTickCount64() + 10000;
    while (!cond()) {
        if (GetTickCount64() >= end) return false;
        if (!pump_until(w, 0xFFFFFFFF, 20)) Sleep(5);
    }
    return true;
}

// Brings the window to the front and waits until it is there.
bool to_front(Win &win) {
    // Both halves are needed: the library must report success and the system must agree. A refused
    // activation is asked for again on the next round.
    return wait_for(win.w, [&] { return FX(__fenx_activate)(win.w) == 1 && GetForegroundWindow() == win.h; });
}

// The clip rectangle belongs to the desktop, not to a window; a width of 1 means that some window
// has pinned the cursor.
int clip_width() {
    RECT r;
    GetClipCursor(&r);
    return r.right - r.left;
}

}  // namespace

TEST(FenxInput, MouseMessagesKeepTheStateUntilRead) {
    NEED_DISPLAY();
    Win win;
    ASSERT_NE(win.w, nullptr);
    SendMessageW(win.h, WM_MOUSEMOVE, 0, at(5, 6));
    SendMessageW(win.h, WM_RBUTTONDOWN, 0, at(7, 8));
    SendMessageW(win.h, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON2), at(7, 8));
    SendMessageW(win.h, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(int16_t)-120), at(7, 8));
    SendMessageW(win.h, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(int16_t)-120), at(7, 8));
    SendMessageW(win.h, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), at(7, 8));
    // The buttons are not physically down, so the read reports them released once.
    EXPECT_EQ(win.mouse(), (std::vector<int64_t>{7, 8, 0, 2 | 16, 2 | 16, 120, 240}));
    EXPECT_EQ(win.mouse(), (std::vector<int64_t>{7, 8, 0, 0, 0, 0, 0}));
    // Releasing a button that is not down records nothing; negative positions keep their sign.
    SendMessageW(win.h, WM_MBUTTONUP, 0, at(-3, -4));
    EXPECT_EQ(win.mouse(), (std::vector<int64_t>{-3, -4, 0, 0, 0, 0, 0}));
    // Deactivation releases what is down.
    SendMessageW(win.h, WM_LBUTTONDOWN, 0, at(1, 1));
    SendMessageW(win.h, WM_ACTIVATE, WA_INACTIVE, 0);
    // Bit 1 is the left button, reported here among the releases.
    EXPECT_EQ(win.mouse()[4], 1);
    EXPECT_EQ(FX(__fenx_mouse_state)(win.w, nullptr), WM_INVALID);
}

TEST(FenxInput, CursorShapesHidingAndCustomCursors) {
    NEED_DISPLAY();
    Win win;
    ASSERT_NE(win.w, nullptr);
    EXPECT_EQ(FX(__fenx_set_cursor)(win.w, 12), WM_INVALID);
    EXPECT_EQ(FX(__fenx_set_cursor)(win.w, -1), WM_INVALID);
    // Without a cursor of its own the default handling shows the class cursor.
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 0);
    // Indexed by shape, 0 to 11; shapes 0 and 1 share one system cursor. System cursors are shared
    // handles, so loading one again returns the same handle and the comparison below works.
    static const int ids[12] = {32512, 32512, 32649, 32513, 32515, 32644, 32645, 32642, 32643, 32646, 32648, 32514};
    for (int shape = 0; shape < 12; shape++) {
        ASSERT_EQ(FX(__fenx_set_cursor)(win.w, shape), 0);
        // A result of 1 means the library set the cursor itself; 0 means the message went on to
        // the default handling.
        EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(ids[shape]))) << shape;
    }
    // Over the frame the library leaves the cursor alone.
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE)), 0);
    EXPECT_EQ(FX(__fenx_show_cursor)(win.w, 0), 0);
    // A hidden cursor is still handled by the library, which sets a null cursor instead of falling
    // back to the class cursor.
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_EQ(FX(__fenx_show_cursor)(win.w, 1), 0);

    std::vector<uint32_t> px(256 * 256, 0xFF00FF00);
    // A side may be 1 to 256 pixels. 257 is refused for its width alone, as 257 x 16 pixels would
    // fit in px.
    EXPECT_EQ(FX(__fenx_make_cursor)(win.w, px.data(), 257, 16, 0, 0), nullptr);
    EXPECT_EQ(FX(__fenx_make_cursor)(win.w, px.data(), 16, 0, 0, 0), nullptr);
    EXPECT_EQ(FX(__fenx_make_cursor)(win.w, nullptr, 16, 16, 0, 0), nullptr);
    void *big = FX(__fenx_make_cursor)(nullptr, px.data(), 256, 256, 3, 4);
    ASSERT_NE(big, nullptr);
    ICONINFO ii = {};
    ASSERT_TRUE(GetIconInfo((HICON)big, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 3u);
    EXPECT_EQ(ii.yHotspot, 4u);
    BITMAP bm = {};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 256);
    // GetIconInfo hands out copies of the bitmaps, which the caller must delete; the cursor itself
    // is not affected.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    EXPECT_EQ(FX(__fenx_set_custom_cursor)(win.w, big), 0);
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), (HCURSOR)big);
    // Freeing the current cursor turns the window back to the arrow first.
    EXPECT_EQ(FX(__fenx_free_cursor)(win.w, big), 0);
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 0);
    EXPECT_EQ(FX(__fenx_free_cursor)(win.w, nullptr), 0);
}

TEST(FenxInput, RelativeModePinsTheCursorAndRewritesMouseMessages) {
    NEED_DISPLAY();
    Win win;
    ASSERT_NE(win.w, nullptr);
    ASSERT_TRUE(to_front(win));
    // This place is what relative mode must restore when it is turned off further down.
    SetCursorPos(500, 400);
    // Sets the position that stays frozen during relative mode: later messages must report 11, 12.
    SendMessageW(win.h, WM_MOUSEMOVE, 0, at(11, 12));
    ASSERT_TRUE(to_front(win));
    EXPECT_EQ(FX(__fenx_set_relative_mouse)(win.w, 1), 0);
    POINT o = {0, 0};
    ClientToScreen(win.h, &o);
    RECT c;
    GetClientRect(win.h, &c);
    POINT p;
    GetCursorPos(&p);
    // The cursor is held at the middle of the client area, for a 200x100 window at 100, 50 from
    // its origin, and the clip rectangle there is one pixel wide.
    EXPECT_EQ(p.x, o.x + c.right / 2);
    EXPECT_EQ(p.y, o.y + c.bottom / 2);
    RECT clip;
    GetClipCursor(&clip);
    EXPECT_EQ(clip.left, p.x);
    EXPECT_EQ(clip.right, p.x + 1);
    EXPECT_EQ(SendMessageW(win.h, WM_SETCURSOR, (WPARAM)win.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), nullptr);
    PostMessageW(win.h, WM_MOUSEMOVE, 0, at(90, 91));
    PostMessageW(win.h, WM_LBUTTONDOWN, 0, at(92, 93));
    WmEvent ev;
    // The posted move arrives as WM_INPUT, and the press that follows carries the frozen 11, 12 in
    // place of its own 92, 93.
    ASSERT_TRUE(pump_until(win.w, WM_INPUT, 1000, &ev));
    ASSERT_TRUE(pump_until(win.w, WM_LBUTTONDOWN, 1000, &ev));
    EXPECT_EQ(ev.lparam, at(11, 12));
    // The context menu in relative mode carries the frozen position.
    SendMessageW(win.h, WM_CONTEXTMENU, (WPARAM)win.h, at(p.x, p.y));
    ASSERT_TRUE(pump_until(win.w, WM_EVENT_CONTEXT_MENU, 1000, &ev));
    EXPECT_EQ(ev.wparam, 0u);
    EXPECT_EQ(ev.lparam, at(11, 12));
    int64_t d[2] = {1, 1};
    EXPECT_EQ(FX(__fenx_mouse_delta)(win.w, d), 0);
    EXPECT_EQ(FX(__fenx_set_relative_mouse)(win.w, 0), 0);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 500);
    EXPECT_EQ(p.y, 400);
    // Confinement clips to the client area.
    EXPECT_EQ(FX(__fenx_confine_cursor)(win.w, 1), 0);
    GetClipCursor(&clip);
    EXPECT_EQ(clip.left, o.x);
    EXPECT_EQ(clip.top, o.y);
    EXPECT_EQ(clip.right, o.x + c.right);
    EXPECT_EQ(clip.bottom, o.y + c.bottom);
    EXPECT_EQ(FX(__fenx_confine_cursor)(win.w, 0), 0);
    GetClipCursor(&clip);
    // Without confinement the clip rectangle spans the whole virtual screen, not just one monitor.
    EXPECT_EQ(clip.right - clip.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    // Warping moves the cursor and the reported position.
    EXPECT_EQ(FX(__fenx_warp_cursor)(win.w, 20, 30), 0);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, o.x + 20);
    EXPECT_EQ(p.y, o.y + 30);
    // The new position is reported at once, without a mouse message being pumped first.
    EXPECT_EQ(win.mouse()[0], 20);
    EXPECT_EQ(FX(__fenx_mouse_delta)(win.w, nullptr), WM_INVALID);
}

// Relative mode and warping follow the foreground: a background window's
// request waits until it comes to the front, and leaving the front undoes it.
TEST(FenxInput, BackgroundWindowsWaitForTheFront) {
    NEED_DISPLAY();
    Win a(1, "a"), b(1, "b");
    ASSERT_TRUE(a.w && b.w);
    // Moves b clear of a; the cursor placed below is then outside both windows.
    SetWindowPos(b.h, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(to_front(b));
    SetCursorPos(700, 600);
    SendMessageW(a.h, WM_MOUSEMOVE, 0, at(3, 4));
    // The call returns 0 although nothing moves: neither the cursor nor the position a reports may
    // change while b is in front.
    EXPECT_EQ(FX(__fenx_warp_cursor)(a.w, 50, 50), 0);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 700);
    EXPECT_EQ(p.y, 600);
    EXPECT_EQ(a.mouse()[0], 3);
    // Accepted and remembered, but without effect yet: a neither hides the cursor nor pins it
    // until it is activated.
    EXPECT_EQ(FX(__fenx_set_relative_mouse)(a.w, 1), 0);
    EXPECT_EQ(SendMessageW(a.h, WM_SETCURSOR, (WPARAM)a.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 0);
    RECT clip;
    GetClipCursor(&clip);
    EXPECT_GT(clip.right - clip.left, 1);
    ASSERT_TRUE(to_front(a));
    // Pinning follows the activation message, so it is waited for instead of being read at once.
    EXPECT_TRUE(wait_for(a.w, [] { return clip_width() == 1; }));
    EXPECT_EQ(SendMessageW(a.h, WM_SETCURSOR, (WPARAM)a.h, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    ASSERT_TRUE(to_front(b));
    // Pumps a, the window that loses the front, because it is the one that has to release the
    // clip; afterwards the cursor must be back at 700, 600.
    EXPECT_TRUE(wait_for(a.w, [] { return clip_width() > 1; }));
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 700);
    EXPECT_EQ(p.y, 600);
    GetClipCursor(&clip);
    EXPECT_GT(clip.right - clip.left, 1);
    FX(__fenx_set_relative_mouse)(a.w, 0);
}

TEST(FenxInput, ContextMenuFocusAndSettingEvents) {
    NEED_DISPLAY();
    Win win;
    ASSERT_NE(win.w, nullptr);
    WmEvent ev;
    // Empties the queue with a zero timeout until the kind is 0, which means no event, so that the
    // next reads return exactly what this test sends.
    while (FX(__fenx_wait_message)(win.w, &ev, nullptr, 0, 0) == 1 && ev.kind != 0) {}
    // A position of -1 means the menu was asked for by keyboard; the event then has wparam 1 and
    // no point.
    EXPECT_EQ(SendMessageW(win.h, WM_CONTEXTMENU, (WPARAM)win.h, (LPARAM)-1), 0);
    ASSERT_EQ(FX(__fenx_wait_message)(win.w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(ev.kind, 0x8004u);
    EXPECT_EQ(ev.wparam, 1u);
    EXPECT_EQ(ev.lparam, 0);
    SendMessageW(win.h, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageW(win.h, WM_SETTINGCHANGE, SPI_SETCLIENTAREAANIMATION, 0);
    // The two events must come out in the order they were sent, focus first. The kinds are written
    // as numbers so that a changed constant fails the test.
    ASSERT_EQ(FX(__fenx_wait_message)(win.w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(ev.kind, 0x8005u);
    ASSERT_EQ(FX(__fenx_wait_message)(win.w, &ev, nullptr, 0, 0), 1);
    EXPECT_EQ(ev.kind, 0x8006u);
    // A point outside the client area is left to the default handling.
    POINT o = {-5, -5};
    ClientToScreen(win.h, &o);
    SendMessageW(win.h, WM_CONTEXTMENU, (WPARAM)win.h, at(o.x, o.y));
    EXPECT_FALSE(pump_until(win.w, WM_EVENT_CONTEXT_MENU, 100));
}

// Gives 0 when the window has no icon of that kind and -1 when the handle cannot be read. A
// monochrome icon has no colour bitmap, so its mask is measured instead.
static int icon_width(HWND h, WPARAM which) {
    HICON icon = (HICON)SendMessageW(h, WM_GETICON, which, 0);
    if (!icon) return 0;
    ICONINFO ii = {};
    if (!GetIconInfo(icon, &ii)) return -1;
    BITMAP bm = {};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return bm.bmWidth;
}

TEST(FenxInput, IconsPickTheirImagesAndAreCheckedBeforeUse) {
    NEED_DISPLAY();
    Win win;
    ASSERT_NE(win.w, nullptr);
    int large = GetSystemMetrics(SM_CXICON), small = GetSystemMetrics(SM_CXSMICON);
    // The widths expected below hold only for these system sizes, so the test stops here if they
    // differ.
    ASSERT_EQ(large, 32);
    ASSERT_EQ(small, 16);
    IconSize sizes[4] = {{16, 16}, {32, 32}, {48, 48}, {256, 256}};
    // The images lie one after another in a single array, in the order of sizes: 256 + 1024 + 2304
    // + 65536 = 69120 pixels.
    int64_t n = 16 * 16 + 32 * 32 + 48 * 48 + 256 * 256;
    std::vector<uint32_t> px((size_t)n, 0xFF336699);
    ASSERT_EQ(FX(__fenx_set_icon)(win.w, px.data(), sizes, 4), 0);
    EXPECT_EQ(icon_width(win.h, ICON_BIG), 32);
    EXPECT_EQ(icon_width(win.h, ICON_SMALL), 16);
    // A size of 0 or a negative one, or one no bitmap can have: refused,
    // icons kept.
    IconSize zero[1] = {{0, 16}}, negative[1] = {{16, -16}}, huge[1] = {{0x7FFFFFFF, 0x7FFFFFFF}};
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, px.data(), zero, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, px.data(), negative, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, px.data(), huge, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, nullptr, sizes, 4), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, px.data(), nullptr, 4), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(win.w, px.data(), sizes, -1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(nullptr, px.data(), sizes, 4), WM_NO_WINDOW);
    // The seven refused calls must have left the earlier icon in place.
    EXPECT_EQ(icon_width(win.h, ICON_BIG), 32);
    // Only a 16-pixel image: both icons use it.
    ASSERT_EQ(FX(__fenx_set_icon)(win.w, px.data(), sizes, 1), 0);
    EXPECT_EQ(icon_width(win.h, ICON_BIG), 16);
    EXPECT_EQ(icon_width(win.h, ICON_SMALL), 16);
    // Count 0 removes the window's own icons.
    ASSERT_EQ(FX(__fenx_set_icon)(win.w, nullptr, nullptr, 0), 0);
    EXPECT_EQ(SendMessageW(win.h, WM_GETICON, ICON_BIG, 0), 0);
}

TEST(FenxInput, BadRecordsGiveCodes) {
    // Static storage makes the block all zeros, and the alignment suits a real record. No display
    // is needed, since each call must reject the record before it touches a window.
    alignas(16) static char fake[512];
    WmWindowRecord *bad = (WmWindowRecord *)fake;
    int64_t out[7];
    EXPECT_EQ(FX(__fenx_mouse_state)(bad, out), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_mouse_delta)(nullptr, out), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_relative_mouse)(bad, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_confine_cursor)(bad, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_warp_cursor)(bad, 1, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_show_cursor)(bad, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_cursor)(bad, 1), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_custom_cursor)(bad, nullptr), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_free_cursor)(bad, nullptr), WM_NO_WINDOW);
    EXPECT_EQ(FX(__fenx_set_icon)(bad, nullptr, nullptr, 0), WM_NO_WINDOW);
}
