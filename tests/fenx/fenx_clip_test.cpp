// Clipboard: putting items, asking, the held results and the conversions.
#include "fenx_test.h"
#include <shellapi.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct ClipWin {
    WmWindowRecord *w = nullptr;
    ClipWin() { w = FX(__fenx_create_window)(50, 50, "clip"); }
    ~ClipWin() {
        if (w) FX(__fenx_destroy_window)(w);
    }
};

std::string held(int kind) {
    int64_t n = -1;
    const uint8_t *p = FX(__fenx_clipboard_data)(nullptr, kind, &n);
    if (!p) return n == 0 ? "<null>" : "<bad length>";
    return std::string((const char *)p, (size_t)n);
}

// Places raw blocks on the clipboard the way another program would.
void place(std::vector<std::pair<UINT, std::string>> entries) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (auto &e : entries) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, e.second.size());
        memcpy(GlobalLock(g), e.second.data(), e.second.size());
        GlobalUnlock(g);
        SetClipboardData(e.first, g);
    }
    CloseClipboard();
}

std::string block_of(UINT format) {
    std::string out = "<none>";
    if (!OpenClipboard(nullptr)) return "<busy>";
    HGLOBAL g = GetClipboardData(format);
    if (g) {
        out.assign((const char *)GlobalLock(g), GlobalSize(g));
        GlobalUnlock(g);
    }
    CloseClipboard();
    return out;
}

std::string dib(uint32_t header, uint16_t bits, uint32_t compression, uint32_t used, size_t extra) {
    std::string d(header + extra, '\0');
    memcpy(&d[0], &header, 4);
    int32_t wh = 1;
    memcpy(&d[4], &wh, 4);
    memcpy(&d[8], &wh, 4);
    uint16_t planes = 1;
    memcpy(&d[12], &planes, 2);
    memcpy(&d[14], &bits, 2);
    memcpy(&d[16], &compression, 4);
    memcpy(&d[32], &used, 4);
    return d;
}

uint32_t u32(const std::string &s, size_t at) {
    uint32_t v = 0;
    if (s.size() >= at + 4) memcpy(&v, s.data() + at, 4);
    return v;
}

UINT png_format() { return RegisterClipboardFormatW(L"PNG"); }

}  // namespace

TEST(FenxClip, TextGoesRoundUnchanged) {
    NEED_DISPLAY();
    ClipWin c;
    const std::string text = "h\xc3\xa9llo";  // 6 bytes, 5 characters
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)text.data(), (int64_t)text.size()), 1);
    std::string block = block_of(CF_UNICODETEXT);
    EXPECT_EQ(block.size(), 12u);
    EXPECT_EQ(block.substr(10), std::string(2, '\0'));
    EXPECT_EQ(FX(__fenx_clipboard_ask)(c.w), 1);
    EXPECT_EQ(held(1), text);
    int64_t n = 0;
    EXPECT_NE(FX(__fenx_clipboard_text)(nullptr, &n), nullptr);
    EXPECT_EQ(n, 6);
    // Text with a NUL unit is read up to it.
    place({{CF_UNICODETEXT, std::string("a\0b\0\0\0c\0d\0\0\0", 12)}});
    FX(__fenx_clipboard_ask)(c.w);
    EXPECT_EQ(held(1), "ab");
    // Invalid UTF-8 is converted, each bad byte becoming U+FFFD.
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"a\xff\xfe", 3), 1);
    FX(__fenx_clipboard_ask)(c.w);
    EXPECT_EQ(held(1), "a\xef\xbf\xbd\xef\xbf\xbd");
    // An embedded NUL byte is put like any other character.
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"x\0y", 3), 1);
    EXPECT_EQ(block_of(CF_UNICODETEXT), std::string("x\0\0\0y\0\0\0", 8));
}

TEST(FenxClip, BadPutsChangeNothing) {
    NEED_DISPLAY();
    ClipWin c;
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"keep", 4), 1);
    EXPECT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"x", 0), 0);
    EXPECT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"x", -1), 0);
    EXPECT_EQ(FX(__fenx_clipboard_set)(c.w, nullptr, 5), 0);
    WmClipItem items[9];
    for (auto &it : items) it = {1, "a", 1, 0};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, items, 9), 0);
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, items, 0), 0);
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, nullptr, 1), 0);
    items[2].kind = 3;
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, items, 3), 0);
    uint32_t px[2] = {1, 2};
    WmClipItem shortimg = {8, px, 7, 2 | (uint64_t)1 << 32};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &shortimg, 1), 0);
    WmClipItem wide = {8, px, 1 << 30, 0x8000 | (uint64_t)1 << 32};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &wide, 1), 0);
    WmClipItem vast = {8, px, INT64_MAX, 0xFFFFFFFFull | (uint64_t)0x7FFFFFFF << 32};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &vast, 1), 0);
    WmClipItem negative = {8, px, 8, 2 | (uint64_t)0xFFFFFFFF << 32};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &negative, 1), 0);
    WmClipItem nopaths = {4, "\0\0", 2, 0};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &nopaths, 1), 0);
    WmClipItem empty_png = {2, "", 0, 0};
    EXPECT_EQ(FX(__fenx_clipboard_put)(c.w, &empty_png, 1), 0);
    alignas(16) static char fake[512];
    EXPECT_EQ(FX(__fenx_clipboard_set)((WmWindowRecord *)fake, (const uint8_t *)"x", 1), 0);
    FX(__fenx_clipboard_ask)(c.w);
    EXPECT_EQ(held(1), "keep");
}

TEST(FenxClip, PixelImagesGoAsTwoBitmapsBottomUp) {
    NEED_DISPLAY();
    ClipWin c;
    uint32_t px[2] = {0x80112233, 0x40445566};
    WmClipItem item = {8, px, 8, 2 | (uint64_t)1 << 32};
    ASSERT_EQ(FX(__fenx_clipboard_put)(c.w, &item, 1), 1);
    std::string v5 = block_of(CF_DIBV5), v3 = block_of(CF_DIB);
    ASSERT_EQ(v5.size(), 132u);
    ASSERT_EQ(v3.size(), 48u);
    EXPECT_EQ(u32(v5, 0), 124u);
    EXPECT_EQ(u32(v5, 16), 3u);
    EXPECT_EQ(u32(v5, 52), 0xFF000000u);
    EXPECT_EQ(u32(v5, 56), 0x73524742u);
    EXPECT_EQ(u32(v5, 108), 4u);
    EXPECT_EQ(u32(v3, 0), 40u);
    EXPECT_EQ(u32(v3, 16), 0u);
    EXPECT_EQ(u32(v3, 20), 8u);
    EXPECT_EQ(u32(v3, 24), 2835u);
    EXPECT_EQ(memcmp(v3.data() + 40, px, 8), 0);
    EXPECT_EQ(memcmp(v5.data() + 124, px, 8), 0);
    // Two rows: the top row is stored last.
    uint32_t tall[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    WmClipItem t = {8, tall, 8, 1 | (uint64_t)2 << 32};
    ASSERT_EQ(FX(__fenx_clipboard_put)(c.w, &t, 1), 1);
    v3 = block_of(CF_DIB);
    EXPECT_EQ(u32(v3, 40), 0xBBBBBBBBu);
    EXPECT_EQ(u32(v3, 44), 0xAAAAAAAAu);
}

TEST(FenxClip, FileListsBothWays) {
    NEED_DISPLAY();
    ClipWin c;
    const char paths[] = "C:/a.txt\0\0D:/b.png";
    WmClipItem item = {4, paths, (int64_t)sizeof paths - 1, 0};
    ASSERT_EQ(FX(__fenx_clipboard_put)(c.w, &item, 1), 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HDROP drop = (HDROP)GetClipboardData(CF_HDROP);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    wchar_t name[64];
    DragQueryFileW(drop, 1, name, 64);
    EXPECT_STREQ(name, L"D:\\b.png");
    CloseClipboard();
    FX(__fenx_clipboard_ask_kinds)(c.w, 4 | 1);
    EXPECT_EQ(held(4), std::string("C:\\a.txt\0D:\\b.png\0", 18));
    EXPECT_EQ(held(1), "<null>");
    // Only text on the clipboard: no file list, and the earlier image is gone.
    place({{png_format(), "\x89PNG-bytes"}});
    FX(__fenx_clipboard_ask_kinds)(c.w, 2);
    EXPECT_EQ(held(2), "\x89PNG-bytes");
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"t", 1), 1);
    FX(__fenx_clipboard_ask_kinds)(c.w, 1 | 4);
    EXPECT_EQ(held(1), "t");
    EXPECT_EQ(held(4), "<null>");
    EXPECT_EQ(held(2), "<null>");
    EXPECT_EQ(held(8), "<null>");
    EXPECT_EQ(held(0), "<null>");
    EXPECT_EQ(FX(__fenx_clipboard_data)(nullptr, 1, nullptr) != nullptr, true);
}

TEST(FenxClip, ImagesPreferPngThenBitmapsAsBmpFiles) {
    NEED_DISPLAY();
    ClipWin c;
    place({{CF_DIB, dib(40, 32, 0, 0, 4)}, {png_format(), "PNGDATA"}});
    FX(__fenx_clipboard_ask_kinds)(c.w, 2);
    EXPECT_EQ(held(2), "PNGDATA");
    // Only CF_DIB: a BMP file 14 bytes longer than the bitmap the system gives.
    place({{CF_DIB, dib(40, 32, 0, 0, 4)}});
    FX(__fenx_clipboard_ask_kinds)(c.w, 2);
    std::string from_dib = held(2);
    EXPECT_EQ(from_dib.substr(0, 2), "BM");
    EXPECT_EQ(u32(from_dib, 2), from_dib.size());
    struct Case {
        std::string block;
        uint32_t offset;
    } cases[] = {
        {dib(40, 32, 0, 0, 4), 54},
        {dib(40, 32, 3, 0, 16), 66},
        {dib(40, 8, 0, 0, 1024 + 4), 1078},
        {dib(40, 8, 0, 2, 8 + 4), 62},
        // Colours used beyond the data: the palette is cut to what is there.
        {dib(40, 8, 0, 0xFFFFFFFF, 12), 54 + 12},
        {dib(40, 4, 0, 0, 0), 54},
    };
    // Wine makes a version-5 bitmap of every CF_DIB, which the library then
    // prefers: the blocks are offered as CF_DIBV5 to reach it unchanged.
    for (const Case &k : cases) {
        place({{CF_DIBV5, k.block}});
        FX(__fenx_clipboard_ask_kinds)(c.w, 2);
        std::string bmp = held(2);
        ASSERT_GE(bmp.size(), 14u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_GE(bmp.size(), k.block.size() + 14);
        EXPECT_EQ(u32(bmp, 10), k.offset) << "bits " << (int)(uint8_t)k.block[14];
        EXPECT_LE(u32(bmp, 10), bmp.size());
    }
    // Headers that do not fit the data give nothing.
    std::string bad = dib(40, 32, 0, 0, 0);
    uint32_t huge = 1000;
    memcpy(&bad[0], &huge, 4);
    place({{CF_DIBV5, bad}});
    FX(__fenx_clipboard_ask_kinds)(c.w, 2);
    EXPECT_EQ(held(2), "<null>");
    place({{CF_DIBV5, std::string(20, 'x')}});
    FX(__fenx_clipboard_ask_kinds)(c.w, 2);
    EXPECT_EQ(held(2), "<null>");
}

TEST(FenxClip, BusyClipboardLeavesEveryKindEmpty) {
    NEED_DISPLAY();
    ClipWin c;
    ASSERT_EQ(FX(__fenx_clipboard_set)(c.w, (const uint8_t *)"busy", 4), 1);
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        HANDLE opened, done;
    } args = {opened, done};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void *p) -> DWORD {
            Args *a = (Args *)p;
            OpenClipboard(nullptr);
            SetEvent(a->opened);
            WaitForSingleObject(a->done, 5000);
            CloseClipboard();
            return 0;
        },
        &args, 0, nullptr);
    WaitForSingleObject(opened, 5000);
    EXPECT_EQ(FX(__fenx_clipboard_ask_kinds)(c.w, 7), 1);
    EXPECT_EQ(held(1), "<null>");
    SetEvent(done);
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    CloseHandle(opened);
    CloseHandle(done);
    FX(__fenx_clipboard_ask)(c.w);
    EXPECT_EQ(held(1), "busy");
}
