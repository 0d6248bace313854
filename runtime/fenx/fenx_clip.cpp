// Clipboard: put in one operation; read in two steps (an ask converts every
// asked kind into a held buffer, the data operations hand those out). The
// conversions of text, drop-file lists and bitmaps are shared with drag and
// drop.
#include "fenx_internal.h"
#include <string.h>

// Moves text, images and file lists between plain byte buffers and the system clipboard. A put
// builds all its global memory blocks before it opens the clipboard, then hands them to the
// system. An ask copies what it finds into three static slots, and __fenx_clipboard_data merely
// looks a slot up. The slots serve the whole process, not one window: the next ask frees them,
// which ends the life of pointers handed out earlier. They have no lock, so asks and reads belong
// on one thread.
static HANDLE wm_clip_owner(WmWindowRecord *w) { return wm_known(w) && !w->closed ? w->hwnd : nullptr; }

// OpenClipboard up to 20 times, 5 ms apart.
static bool wm_clipboard_open(HWND owner) {
    // OpenClipboard fails while another program has the clipboard open, which is usually brief.
    // Giving up takes about 100 ms, during which the calling thread is blocked.
    for (int i = 0; i < 20; i++) {
        if (OpenClipboard(owner)) return true;
        Sleep(5);
    }
    return false;
}

// Registering the same name again returns the same id, so nothing needs caching. Zero means
// failure, and both the put and the ask test for it.
static UINT wm_png_format() { return RegisterClipboardFormatW(L"PNG"); }

// The clipboard requires movable global memory, hence GMEM_MOVEABLE here and in the other
// builders. The caller owns the block until SetClipboardData accepts it.
static HGLOBAL wm_global_copy(const void *data, int64_t length) {
    if (length <= 0 || !data) return nullptr;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)length);
    void *p = g ? GlobalLock(g) : nullptr;
    if (!p) {
        if (g) GlobalFree(g);
        return nullptr;
    }
    memcpy(p, data, (size_t)length);
    GlobalUnlock(g);
    return g;
}

static HGLOBAL wm_global_from_text(const uint8_t *text, int64_t length) {
    if (!text || length < 1 || length > 0x3FFFFFFF) return nullptr;
    int units = MultiByteToWideChar(CP_UTF8, 0, (const char *)text, (int)length, nullptr, 0);
    if (units <= 0) return nullptr;
    // Given an explicit length, MultiByteToWideChar writes no terminator, so one more unit is
    // reserved and set by hand; CF_UNICODETEXT must end in a NUL.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, ((SIZE_T)units + 1) * 2);
    wchar_t *p = g ? (wchar_t *)GlobalLock(g) : nullptr;
    if (!p) {
        if (g) GlobalFree(g);
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, 0, (const char *)text, (int)length, p, units);
    p[units] = 0;
    GlobalUnlock(g);
    return g;
}

// memcpy permits any alignment, which the BMP file header needs: its fields sit at offsets 2 and
// 10.
static void wm_put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
static void wm_put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
static uint32_t wm_get32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint16_t wm_get16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static HGLOBAL wm_dib_from_pixels(const uint8_t *pixels, uint32_t width, int32_t height, bool v5) {
    // At the limit, 32767 x 32767 x 4 = 4294705156 bytes, which still fits the header's 32-bit
    // image size.
    if (width < 1 || width > 0x7FFF || height < 1 || height > 0x7FFF) return nullptr;
    size_t header = v5 ? 124 : 40, row = (size_t)width * 4, image = row * (size_t)height;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, header + image);
    uint8_t *p = g ? (uint8_t *)GlobalLock(g) : nullptr;
    if (!p) {
        if (g) GlobalFree(g);
        return nullptr;
    }
    wm_put32(p, (uint32_t)header);
    wm_put32(p + 4, width);
    wm_put32(p + 8, (uint32_t)height);
    wm_put16(p + 12, 1);
    wm_put16(p + 14, 32);
    // Compression 3 (BI_BITFIELDS) makes readers use the colour masks written below; the 40-byte
    // header has no room for them and uses plain 32-bit pixels.
    wm_put32(p + 16, v5 ? 3 : 0);
    wm_put32(p + 20, (uint32_t)image);
    wm_put32(p + 24, 2835);
    wm_put32(p + 28, 2835);
    if (v5) {
        wm_put32(p + 40, 0x00FF0000);
        wm_put32(p + 44, 0x0000FF00);
        wm_put32(p + 48, 0x000000FF);
        wm_put32(p + 52, 0xFF000000);
        wm_put32(p + 56, 0x73524742);
        wm_put32(p + 108, 4);
    }
    // A positive height means the bottom row comes first, so rows are copied in reverse: with
    // height 3, source row 0 lands in row 2.
    for (int32_t i = 0; i < height; i++) memcpy(p + header + (size_t)(height - 1 - i) * row, pixels + (size_t)i * row, row);
    GlobalUnlock(g);
    return g;
}

// Calls `piece` for each non-empty NUL-separated piece; false when one says so.
template <class F> static bool wm_each_path(const uint8_t *data, int64_t length, F piece) {
    int64_t start = 0;
    // Running to i == length closes a last piece that has no NUL. The five bytes "a", NUL, NUL,
    // "b", "c" give "a" and "bc"; the empty piece between is skipped.
    for (int64_t i = 0; i <= length; i++) {
        if (i < length && data[i] != 0) continue;
        if (i > start && !piece((const char *)data + start, (int)(i - start))) return false;
        start = i + 1;
    }
    return true;
}

// Builds a DROPFILES block in two passes, first counting units and then converting in place.
// "C:/a" and "D:/b" need 5 + 5 units and one more for the closing NUL, so 20 + 11 x 2 = 42 bytes.
static HGLOBAL wm_hdrop_from_paths(const uint8_t *data, int64_t length) {
    if (!data || length <= 0 || length > 0x3FFFFFFF) return nullptr;
    int64_t n = 0;
    bool ok = wm_each_path(data, length, [&](const char *s, int len) {
        int units = MultiByteToWideChar(CP_UTF8, 0, s, len, nullptr, 0);
        if (units <= 0) return false;
        n += units + 1;
        return true;
    });
    if (!ok || n == 0) return nullptr;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20 + ((SIZE_T)n + 1) * 2);
    uint8_t *p = g ? (uint8_t *)GlobalLock(g) : nullptr;
    if (!p) {
        if (g) GlobalFree(g);
        return nullptr;
    }
    // The header's first field is the offset of the names, and the one at 16 says that they are
    // wide characters.
    wm_put32(p, 20);
    wm_put32(p + 16, 1);
    wchar_t *at = (wchar_t *)(p + 20);
    wm_each_path(data, length, [&](const char *s, int len) {
        int units = MultiByteToWideChar(CP_UTF8, 0, s, len, at, (int)n);
        for (int k = 0; k < units; k++)
            if (at[k] == L'/') at[k] = L'\\';
        // Steps over one unit that GMEM_ZEROINIT left zero; that unit ends the name, and the spare
        // one at the end closes the list.
        at += units + 1;
        return true;
    });
    GlobalUnlock(g);
    return g;
}

// Returns UTF-8 without a terminator in a buffer the caller frees with wm_free, or null for empty
// text.
uint8_t *wm_text_from_global(HGLOBAL block, int64_t *length) {
    *length = 0;
    const wchar_t *p = block ? (const wchar_t *)GlobalLock(block) : nullptr;
    if (!p) return nullptr;
    // The block can be larger than its text, and another program may have left out the NUL, so the
    // scan stops at whichever end comes first. "hi" in a 16-byte block gives max 8 and units 2.
    SIZE_T max = GlobalSize(block) / 2, units = 0;
    while (units < max && p[units]) units++;
    uint8_t *out = nullptr;
    if (units >= 1 && units <= 0x3FFFFFFE) {
        int n = WideCharToMultiByte(CP_UTF8, 0, p, (int)units, nullptr, 0, nullptr, nullptr);
        out = n > 0 ? (uint8_t *)wm_alloc((size_t)n) : nullptr;
        if (out && WideCharToMultiByte(CP_UTF8, 0, p, (int)units, (char *)out, n, nullptr, nullptr) == n) {
            *length = n;
        } else {
            wm_free(out);
            out = nullptr;
        }
    }
    GlobalUnlock(block);
    return out;
}

// A file name of the list, fetched into a heap block; null when it cannot be.
static wchar_t *wm_drop_name(HDROP list, UINT i) {
    UINT len = DragQueryFileW(list, i, nullptr, 0);
    wchar_t *name = (wchar_t *)wm_alloc(((size_t)len + 1) * sizeof(wchar_t));
    if (name && DragQueryFileW(list, i, name, len + 1) != len) {
        wm_free(name);
        name = nullptr;
    }
    return name;
}

// Gives the names as UTF-8, each followed by a NUL that the length includes; wm_hdrop_from_paths
// accepts the same form. Names that cannot be fetched are left out.
uint8_t *wm_paths_from_hdrop(HDROP list, int64_t *length) {
    *length = 0;
    if (!list) return nullptr;
    UINT count = DragQueryFileW(list, 0xFFFFFFFF, nullptr, 0);
    int64_t total = 0;
    for (UINT i = 0; i < count; i++) {
        wchar_t *name = wm_drop_name(list, i);
        if (!name) continue;
        total += WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);  // counts the NUL
        wm_free(name);
    }
    if (total <= 0) return nullptr;
    uint8_t *out = (uint8_t *)wm_alloc((size_t)total);
    if (!out) return nullptr;
    int64_t at = 0;
    for (UINT i = 0; i < count; i++) {
        wchar_t *name = wm_drop_name(list, i);
        if (!name) continue;
        int need = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
        // Names are fetched anew in this pass, so the space is checked again. A need of 1 is just
        // the NUL of an empty name.
        if (need > 1 && at + need <= total &&
            WideCharToMultiByte(CP_UTF8, 0, name, -1, (char *)out + at, need, nullptr, nullptr) == need)
            at += need;
        wm_free(name);
    }
    if (at == 0) {
        wm_free(out);
        return nullptr;
    }
    *length = at;
    return out;
}

// A BMP file from a device-independent bitmap. The palette size comes from
// the other program's header; it is clamped to what the data holds, so the
// pixel offset never points past the file.
uint8_t *wm_bmp_from_dib(const uint8_t *dib, int64_t length, int64_t *out_length) {
    *out_length = 0;
    // The upper limit keeps length + 14 within the file header's 32-bit size field.
    if (!dib || length < 40 || length > 0xFFFFFFF0LL) return nullptr;
    uint32_t h = wm_get32(dib);
    if (h < 40 || h > length) return nullptr;
    uint16_t bits = wm_get16(dib + 14);
    uint32_t compression = wm_get32(dib + 16), used = wm_get32(dib + 32);
    // Only a 40-byte header is followed by separate masks, three of 4 bytes; longer headers
    // contain them.
    int64_t masks = (h == 40 && compression == 3) ? 12 : 0;
    if (masks > length - h) masks = 0;
    // With 8 bits and no stated count, c is 256 and the pixels start at 14 + 40 + 1024 = 1078. If
    // the data is only 140 bytes long, room is 25, and the offset becomes 154, exactly the end of
    // the file.
    int64_t c = used ? used : bits <= 8 ? (int64_t)1 << bits : 0;
    int64_t room = (length - h - masks) / 4;
    if (c > room) c = room;
    uint8_t *out = (uint8_t *)wm_alloc((size_t)length + 14);
    if (!out) return nullptr;
    out[0] = 'B';
    out[1] = 'M';
    wm_put32(out + 2, (uint32_t)(length + 14));
    wm_put32(out + 10, (uint32_t)(14 + h + 4 * c + masks));
    memcpy(out + 14, dib, (size_t)length);
    *out_length = length + 14;
    return out;
}

// The held results of the last ask: text, image, file list.
static uint8_t *wm_held[3];
static int64_t wm_held_len[3];

// Does not free what the slot held; the ask does that first. Callers may pass a stale length with
// null data, as it is stored as 0.
static void wm_hold(int slot, uint8_t *data, int64_t length) {
    wm_held[slot] = data;
    wm_held_len[slot] = data ? length : 0;
}

struct WmClipEntry {
    UINT format;
    HGLOBAL block;
};

FENX_API int64_t __fenx_clipboard_put(WmWindowRecord *w, const WmClipItem *items, int32_t count) {
    if (count < 1 || count > 8 || !items) return 0;
    if (w && !wm_known(w)) return 0;
    // Eight items at most, and kind 8 adds two entries, so 16 is enough.
    WmClipEntry list[16];
    int n = 0;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; i++) {
        const WmClipItem &it = items[i];
        const uint8_t *data = (const uint8_t *)it.data;
        switch (it.kind) {
        case 1:
            list[n++] = {CF_UNICODETEXT, wm_global_from_text(data, it.length)};
            break;
        case 2:
            list[n++] = {wm_png_format(), wm_global_copy(data, it.length)};
            break;
        case 8: {
            uint32_t width = (uint32_t)it.extra;
            int32_t height = (int32_t)(it.extra >> 32);
            // Sizes outside 1..32767 make no bitmap; checked first, so the
            // product below cannot overflow.
            if (!data || width < 1 || width > 0x7FFF || height < 1 || height > 0x7FFF ||
                it.length < (int64_t)width * height * 4) {
                ok = false;
                break;
            }
            list[n++] = {CF_DIBV5, wm_dib_from_pixels(data, width, height, true)};
            list[n++] = {CF_DIB, wm_dib_from_pixels(data, width, height, false)};
            break;
        }
        case 4:
            list[n++] = {CF_HDROP, wm_hdrop_from_paths(data, it.length)};
            break;
        default:
            ok = false;
        }
    }
    // The builders' results were stored untested. Checking them here, before the clipboard is
    // opened, means a bad item leaves its present contents alone.
    for (int i = 0; i < n; i++)
        if (!list[i].block || !list[i].format) ok = false;
    if (ok && n > 0 && wm_clipboard_open((HWND)wm_clip_owner(w))) {
        EmptyClipboard();
        int64_t result = 1;
        for (int i = 0; i < n; i++) {
            if (!SetClipboardData(list[i].format, list[i].block)) {
                // After success the system owns the block and it must not be freed; after failure
                // it is still ours. The other formats are put all the same, though the answer is
                // then 0.
                GlobalFree(list[i].block);
                result = 0;
            }
        }
        CloseClipboard();
        return result;
    }
    for (int i = 0; i < n; i++)
        if (list[i].block) GlobalFree(list[i].block);
    return 0;
}

FENX_API int64_t __fenx_clipboard_set(WmWindowRecord *w, const uint8_t *text, int64_t length) {
    if (length <= 0) return 0;
    WmClipItem item = {1, text, length, 0};
    return __fenx_clipboard_put(w, &item, 1);
}

// A heap copy of a whole clipboard block.
static uint8_t *wm_clip_copy(HGLOBAL g, int64_t *length) {
    *length = 0;
    SIZE_T size = g ? GlobalSize(g) : 0;
    if (size == 0) return nullptr;
    const void *p = GlobalLock(g);
    uint8_t *out = p ? (uint8_t *)wm_alloc(size) : nullptr;
    if (out) {
        memcpy(out, p, size);
        *length = (int64_t)size;
    }
    if (p) GlobalUnlock(g);
    return out;
}

// Clears all three slots, even those not asked for. It answers 1 whether or not anything was
// found, so a missing kind shows only as null data.
FENX_API int64_t __fenx_clipboard_ask_kinds(WmWindowRecord *w, int32_t kinds) {
    for (int i = 0; i < 3; i++) {
        wm_free(wm_held[i]);
        wm_hold(i, nullptr, 0);
    }
    if (w && !wm_known(w)) return 1;
    if (!wm_clipboard_open((HWND)wm_clip_owner(w))) return 1;
    int64_t len = 0;
    if (kinds & 1) {
        // The handle stays the clipboard's property and is usable only until CloseClipboard, so
        // each kind is converted before that call and never freed here.
        HGLOBAL g = GetClipboardData(CF_UNICODETEXT);
        if (g) {
            uint8_t *t = wm_text_from_global(g, &len);
            wm_hold(0, t, len);
        }
    }
    if (kinds & 2) {
        UINT png = wm_png_format();
        HGLOBAL g = png && IsClipboardFormatAvailable(png) ? GetClipboardData(png) : nullptr;
        uint8_t *image = g ? wm_clip_copy(g, &len) : nullptr;
        // Without usable PNG data, a bitmap is wrapped as a BMP file instead, so readers of the
        // image slot must accept both formats.
        if (!image) {
            UINT format = IsClipboardFormatAvailable(CF_DIBV5) ? CF_DIBV5
                          : IsClipboardFormatAvailable(CF_DIB) ? CF_DIB : 0;
            g = format ? GetClipboardData(format) : nullptr;
            const uint8_t *p = g ? (const uint8_t *)GlobalLock(g) : nullptr;
            if (p) {
                SIZE_T size = GlobalSize(g);
                image = wm_bmp_from_dib(p, (int64_t)size, &len);
                GlobalUnlock(g);
            }
        }
        wm_hold(1, image, len);
    }
    if (kinds & 4) {
        HGLOBAL g = GetClipboardData(CF_HDROP);
        if (g) {
            uint8_t *files = wm_paths_from_hdrop((HDROP)g, &len);
            wm_hold(2, files, len);
        }
    }
    CloseClipboard();
    return 1;
}

FENX_API int64_t __fenx_clipboard_ask(WmWindowRecord *w) { return __fenx_clipboard_ask_kinds(w, 1); }

// Takes a single kind; a combination such as 3 gives null. The caller must not free the result.
FENX_API const uint8_t *__fenx_clipboard_data(WmWindowRecord *, int32_t kind, int64_t *length) {
    int slot = kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : -1;
    const uint8_t *p = slot >= 0 ? wm_held[slot] : nullptr;
    if (length) *length = p ? wm_held_len[slot] : 0;
    return p;
}

FENX_API const uint8_t *__fenx_clipboard_text(WmWindowRecord *w, int64_t *length) {
    return __fenx_clipboard_data(w, 1, length);
}
