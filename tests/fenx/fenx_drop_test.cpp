// Drag and drop within the process: a data object of the tests' own dragged
// by SendInput onto a registered window.
#include "fenx_test.h"
#include "fenx_drag.h"
#include <string>
#include <vector>

namespace {

// Drags a data object onto a window of the library and checks what the registered callback
// receives and which effect the source gets back. A test registers on_drop on a Target, test_drag
// moves the pointer along a plan, and on_drop fetches the data during the call and appends a
// record to seen. The tests then look records up by phase: 0 enter, 1 moves inside, 2 leave, 3
// drop. The word packs the phase in bits 0-3, the kinds in bits 4-7 (1 files, 2 text, 4 image) and
// the allowed effects from bit 8.
struct Seen {
    int64_t word, x, y;
    std::string files, text, image;
    bool files_null, text_null, image_null;
};
std::vector<Seen> seen;
int64_t answer = 1;

std::string data_of(int which, bool *null) {
    // Starts at -1 so that null is reported only when the library itself wrote a length of 0
    // beside the null pointer.
    int64_t n = -1;
    const uint8_t *p = FX(__fenx_drop_data)(nullptr, which, &n);
    *null = p == nullptr && n == 0;
    return p ? std::string((const char *)p, (size_t)n) : std::string();
}

int64_t on_drop(int64_t user, int64_t word, int64_t x, int64_t y) {
    Seen s = {word, x, y, {}, {}, {}, false, false, false};
    s.files = data_of(0, &s.files_null);
    s.text = data_of(1, &s.text_null);
    s.image = data_of(2, &s.image_null);
    // Kind 3 does not exist and must give null with length 0. If it gives anything else,
    // files_null is cleared, which fails the tests that expect it to be true.
    bool other_null;
    data_of(3, &other_null);
    if (!other_null) s.files_null = false;
    seen.push_back(s);
    // Only registrations with user 7 pass on the answer; with another user value the drag is
    // refused with 0, which shows which registration was called.
    return user == 7 ? answer : 0;
}

struct Target {
    WmWindowRecord *w;
    HWND h;
    POINT centre;
    Target() {
        w = FX(__fenx_create_window_ex)(200, 150, "drop", 300, 300, 1);
        h = w ? (HWND)FX(__fenx_native_handle)(w) : nullptr;
        if (!w) return;
        FX(__fenx_activate)(w);
        pump_until(w, 0xFFFFFFFF, 100);
        // The middle of the 200x150 client area, so a drop at centre must report x 100 and y 75.
        // centre is set only when the window exists, so tests assert w first.
        POINT o = {100, 75};
        ClientToScreen(h, &o);
        centre = o;
    }
    ~Target() {
        if (w) FX(__fenx_destroy_window)(w);
    }
};

// A screen point up and left of the Target at 300, 300, so a drag that starts here must cross the
// window's edge to enter it.
const POINT outside = {40, 40};

int phase(const Seen &s) { return (int)(s.word & 15); }

// The pointer leads into seen: a later push_back or clear makes it dangle, so finish with a record
// before the next drag.
const Seen *first(int ph) {
    for (const Seen &s : seen)
        if (phase(s) == ph) return &s;
    return nullptr;
}

UINT fmt(const wchar_t *name) { return RegisterClipboardFormatW(name); }

// A FileGroupDescriptorW block naming one file of the given size.
std::string descriptor(const std::wstring &name, uint32_t size) {
    // The block is a 4-byte count followed by one 592-byte FILEDESCRIPTORW, in which the flags are
    // at offset 0, the low half of the size at 68 and the name at 72. The name has room for 260
    // UTF-16 units including its terminator.
    std::string b(4 + 592, '\0');
    uint32_t one = 1, flags = FD_FILESIZE;
    memcpy(&b[0], &one, 4);
    memcpy(&b[4], &flags, 4);
    memcpy(&b[4 + 68], &size, 4);
    memcpy(&b[4 + 72], name.c_str(), (name.size() + 1) * 2);
    return b;
}

}  // namespace

class FenxDrop : public testing::Test {
protected:
    void SetUp() override {
        const char *d = getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no DISPLAY (start scripts/services)";
        // OLE drag and drop needs OleInitialize on the thread that drags and registers.
        OleInitialize(nullptr);
        seen.clear();
        answer = 1;
    }
};

TEST_F(FenxDrop, FilesArriveWithTheirPathsAtTheDrop) {
    Target t;
    ASSERT_NE(t.w, nullptr);
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 7), 0);
    TestDataObject data;
    data.entries = {{CF_HDROP, drop_files_block({L"C:\\a.txt", L"D:\\b\u00e9.png"}), false}};
    TestDragPlan plan;
    plan.path = {{t.centre.x - 10, t.centre.y}, {t.centre.x, t.centre.y + 5}, t.centre};
    DWORD effect = test_drag(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, outside, plan);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    const Seen *enter = first(0), *drop = first(3);
    ASSERT_NE(enter, nullptr);
    ASSERT_NE(drop, nullptr);
    // 0x310 is copy and move allowed (3), files on offer (1), phase 0. The kind is announced at
    // the enter, but the paths are still null there.
    EXPECT_EQ(enter->word, 0x310);
    EXPECT_TRUE(enter->files_null);
    EXPECT_NE(first(1), nullptr);
    EXPECT_EQ(drop->word, 0x313);
    // The explicit length keeps the embedded nulls: 8 + 1 bytes for the first path and 10 + 1 for
    // the second, whose accented letter takes two bytes in UTF-8, make 20.
    EXPECT_EQ(drop->files, std::string("C:\\a.txt\0D:\\b\xc3\xa9.png\0", 20));
    EXPECT_TRUE(drop->text_null);
    EXPECT_TRUE(drop->image_null);
    EXPECT_EQ(drop->x, 100);
    EXPECT_EQ(drop->y, 75);
    bool null;
    data_of(0, &null);
    EXPECT_TRUE(null);  // only during the drop callback
    WmEvent ev;
    ASSERT_TRUE(pump_until(t.w, WM_EVENT_DROP, 1000, &ev));
    EXPECT_EQ(ev.wparam, 3u);
    EXPECT_EQ(ev.lparam, 0);
    // One drop posts one event, so a second wait must run out.
    EXPECT_FALSE(pump_until(t.w, WM_EVENT_DROP, 200));
}

TEST_F(FenxDrop, TextAndImageWithShiftAndARefusedLink) {
    Target t;
    ASSERT_NE(t.w, nullptr);
    // With user 0 on_drop would answer 0, so the copy effect of the second drag also proves that
    // the later registration replaced this one.
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 0), 0);
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 7), 0);  // the second callback takes over
    answer = 3;
    TestDataObject data;
    // Two UTF-16 units and the terminator, 6 bytes; it arrives as UTF-8 without the terminator.
    std::string text((const char *)L"h\u00e9", 6);
    data.entries = {{CF_UNICODETEXT, text, false}, {fmt(L"PNG"), "\x89PNGbytes", false}};
    TestDragPlan plan;
    plan.path = {{t.centre.x - 10, t.centre.y}, t.centre};
    plan.shift = true;
    DWORD effect = test_drag(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, outside, plan);
    // A link the source does not allow is no effect; with no effect at the
    // end the system ends the drag with a leave, not a drop.
    EXPECT_EQ(effect, 0u);
    const Seen *enter = first(0);
    ASSERT_NE(enter, nullptr);
    // Judged unless the host itself lost the held key (skipped at the end).
    bool shift_unjudged = plan.shift_lost && enter->word == 0x360;
    if (!shift_unjudged) {
        // Bit 16 is the shift key, 3 is copy and move, 6 is text (2) plus image (4), and the phase
        // is 0.
        EXPECT_EQ(enter->word, 0x10360);
    }
    EXPECT_EQ(first(3), nullptr);
    // Ends the use of enter, which pointed into seen; shift_unjudged was worked out before for
    // that reason.
    seen.clear();
    answer = 1;
    plan.shift = false;
    effect = test_drag(&data, DROPEFFECT_COPY | DROPEFFECT_MOVE, outside, plan);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    const Seen *drop = first(3);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->word, 0x363);
    EXPECT_EQ(drop->text, "h\xc3\xa9");
    EXPECT_EQ(drop->image, "\x89PNGbytes");
    EXPECT_TRUE(drop->files_null);
    if (shift_unjudged) GTEST_SKIP() << "the host dropped the held shift key during the drag: the enter's key state is not judged";
}

TEST_F(FenxDrop, LeavingGivesPhaseTwoWithoutAPoint) {
    Target t;
    ASSERT_NE(t.w, nullptr);
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 7), 0);
    TestDataObject data;
    data.entries = {{CF_HDROP, drop_files_block({L"C:\\x"}), false}};
    TestDragPlan plan;
    plan.path = {t.centre, {t.centre.x + 5, t.centre.y}, outside, {outside.x + 3, outside.y}};
    test_drag(&data, DROPEFFECT_COPY, outside, plan);
    const Seen *leave = first(2);
    ASSERT_NE(leave, nullptr);
    // The leave still names the kind (1 for files) but carries no effects.
    EXPECT_EQ(leave->word, 0x10 | 2);
    EXPECT_EQ(leave->x, 0);
    EXPECT_EQ(leave->y, 0);
    EXPECT_EQ(first(3), nullptr);
}

TEST_F(FenxDrop, VirtualImageFilesAndBitmaps) {
    Target t;
    ASSERT_NE(t.w, nullptr);
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 7), 0);
    const std::string jpeg = "\xff\xd8\xff\xe0 jpeg file bytes";
    struct Case {
        std::wstring name;
        bool stream;
        // 4 means the name was taken for an image, whatever its letter case; with 0 the drop still
        // arrives, only without a kind.
        int64_t kinds;
    } cases[] = {
        {L"photo.JPG", true, 4},
        {L"photo.jpeg", false, 4},
        {L"photo.abcde", true, 0},
        {L"photo.p\u00e9g", true, 0},
        {L"noextension", true, 0},
    };
    for (const Case &c : cases) {
        seen.clear();
        TestDataObject data;
        data.entries = {{fmt(L"FileGroupDescriptorW"), descriptor(c.name, (uint32_t)jpeg.size()), false},
                        {fmt(L"FileContents"), jpeg + (c.stream ? "" : "tail beyond the size"), c.stream}};
        TestDragPlan plan;
        plan.path = {t.centre};
        test_drag(&data, DROPEFFECT_COPY, outside, plan);
        const Seen *drop = first(3);
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ((drop->word >> 4) & 15, c.kinds);
        if (c.kinds) {
            EXPECT_EQ(drop->image, jpeg);
        }
    }
    // A bitmap alone: a BMP file 14 bytes longer than the bitmap.
    seen.clear();
    // A 40-byte BITMAPINFOHEADER and one 32-bit pixel, 44 bytes in all; with the 14-byte file
    // header in front the image must be 58.
    std::string dib(44, '\0');
    uint32_t h = 40, one = 1;
    uint16_t planes = 1, bits = 32;
    memcpy(&dib[0], &h, 4);
    memcpy(&dib[4], &one, 4);
    memcpy(&dib[8], &one, 4);
    memcpy(&dib[12], &planes, 2);
    memcpy(&dib[14], &bits, 2);
    TestDataObject data;
    data.entries = {{CF_DIB, dib, false}};
    TestDragPlan plan;
    plan.path = {t.centre};
    test_drag(&data, DROPEFFECT_COPY, outside, plan);
    const Seen *drop = first(3);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->image.substr(0, 2), "BM");
    EXPECT_EQ(drop->image.size(), dib.size() + 14);
}

TEST_F(FenxDrop, SixteenWindowsAtMostAndSlotsComeBack) {
    std::vector<WmWindowRecord *> ws;
    for (int i = 0; i < 17; i++) ws.push_back(FX(__fenx_create_window)(40, 40, "slot"));
    // Fills all 16 slots, so the 17th window is refused until destroying ws[5] gives one back.
    for (int i = 0; i < 16; i++) ASSERT_EQ(FX(__fenx_drop_target)(ws[(size_t)i], on_drop, 0), 0) << i;
    EXPECT_EQ(FX(__fenx_drop_target)(ws[3], on_drop, 1), 0);  // the same window keeps its slot
    EXPECT_EQ(FX(__fenx_drop_target)(ws[16], on_drop, 0), WM_INVALID);
    FX(__fenx_destroy_window)(ws[5]);
    EXPECT_EQ(FX(__fenx_drop_target)(ws[16], on_drop, 0), 0);
    EXPECT_EQ(FX(__fenx_drop_target)(nullptr, on_drop, 0), WM_INVALID);
    alignas(16) static char fake[512];
    EXPECT_EQ(FX(__fenx_drop_target)((WmWindowRecord *)fake, on_drop, 0), WM_INVALID);
    EXPECT_EQ(FX(__fenx_drop_target)(ws[5], on_drop, 0), WM_INVALID);  // destroyed
    for (WmWindowRecord *w : ws) FX(__fenx_destroy_window)(w);
    // A nonzero start shows that an unknown kind sets the length to 0; the call below passes no
    // length at all.
    int64_t n = 5;
    EXPECT_EQ(FX(__fenx_drop_data)(nullptr, 7, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(FX(__fenx_drop_data)(nullptr, -1, nullptr), nullptr);
}

// The shell's file drop: a WM_DROPFILES message reaches the callback as one
// drop phase with the files.
TEST_F(FenxDrop, ShellFileDropGivesOneDropPhase) {
    Target t;
    ASSERT_NE(t.w, nullptr);
    ASSERT_EQ(FX(__fenx_drop_target)(t.w, on_drop, 7), 0);
    std::string block = drop_files_block({L"C:\\one.txt"});
    DROPFILES *df = (DROPFILES *)block.data();
    df->pt.x = 12;
    df->pt.y = 34;
    // WM_DROPFILES carries global memory that the receiver releases, so the test does not free g.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, block.size());
    memcpy(GlobalLock(g), block.data(), block.size());
    GlobalUnlock(g);
    SendMessageW(t.h, WM_DROPFILES, (WPARAM)g, 0);
    ASSERT_EQ(seen.size(), 1u);
    // The mask drops the key-state bits above bit 15. 0x113 is copy (1), files (1), phase 3.
    EXPECT_EQ(seen[0].word & 0xFFFF, 0x113);
    EXPECT_EQ(seen[0].x, 12);
    EXPECT_EQ(seen[0].y, 34);
    EXPECT_EQ(seen[0].files, std::string("C:\\one.txt\0", 11));
}
