// The foundations of desktop100: memory, text conversion, COM and Windows
// Runtime strings, the pending dialog result, and icons from pixels.
#include "desktop_internal.h"

void byte_copy(void* dst, const void* src, int64_t count) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    for (int64_t i = 0; i < count; i++) d[i] = s[i];
}

void wipe_bytes(void* bytes, int64_t count) {
    // Through a volatile pointer, so the wipe of a copy about to be freed is
    // not dropped as a dead store.
    volatile uint8_t* b = (volatile uint8_t*)bytes;
    for (int64_t i = 0; i < count; i++) b[i] = 0;
}

// Converts in two passes: the first call only measures, the second writes into a block of exactly
// that size. A second count that differs from the first is treated as failure and the block is
// released.
wchar_t* utf8_to_wide(const char* bytes, int64_t length) {
    if (length < 0 || length > DESKTOP_TEXT_LIMIT) return nullptr;
    int units = 0;
    if (length > 0) {
        if (!bytes) return nullptr;
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, (int)length, nullptr, 0);
        if (units <= 0) return nullptr;
    }
    // The extra unit is the terminator, already zero because the heap block comes zero-filled: 3
    // units take 8 bytes.
    wchar_t* w = (wchar_t*)process_heap_alloc(((uint64_t)units + 1) * 2);
    if (!w) return nullptr;
    if (length > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, (int)length, w, units) != units) {
        process_heap_free(w);
        return nullptr;
    }
    return w;
}

wchar_t* join_to_wide(const char* a, int64_t a_len, char sep, const char* b, int64_t b_len) {
    // Both lengths are bounded before they are added, so the sum below cannot overflow. The joined
    // text must still fit the limit by itself, which utf8_to_wide checks.
    if (a_len < 0 || b_len < 0 || a_len > DESKTOP_TEXT_LIMIT || b_len > DESKTOP_TEXT_LIMIT) return nullptr;
    char* joined = (char*)process_heap_alloc((uint64_t)(a_len + b_len + 2));
    if (!joined) return nullptr;
    byte_copy(joined, a, a_len);
    joined[a_len] = sep;
    byte_copy(joined + a_len + 1, b, b_len);
    wchar_t* w = utf8_to_wide(joined, a_len + b_len + 1);
    process_heap_free(joined);
    return w;
}

wchar_t* ascii_to_wide(const char* text, wchar_t* buffer) {
    int i = 0;
    for (; text[i]; i++) buffer[i] = (wchar_t)(uint8_t)text[i];
    buffer[i] = 0;
    return buffer;
}

int64_t wide_length(const wchar_t* text) {
    int64_t n = 0;
    while (text[n]) n++;
    return n;
}

bool wide_equal(const wchar_t* a, const wchar_t* b) {
    // Two nulls are equal, while a null and a text (even an empty one) are not.
    if (!a || !b) return !a && !b;
    while (*a && *a == *b) a++, b++;
    // The loop stops at the first difference or at the end of a, so this holds only when both
    // texts end together.
    return *a == *b;
}

int64_t wide_to_utf8(const wchar_t* text, int64_t units, uint8_t* buffer, int64_t capacity) {
    if (units <= 0 || capacity <= 0 || units > INT32_MAX) return 0;
    int cap = capacity > INT32_MAX ? INT32_MAX : (int)capacity;
    // WideCharToMultiByte fails without writing a partial text when the
    // buffer is too small.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)units, (char*)buffer, cap, nullptr, nullptr);
    return n > 0 ? n : 0;
}

HSTRING hstring_from_utf8(const char* bytes, int64_t length) {
    wchar_t* w = utf8_to_wide(bytes, length);
    if (!w) return nullptr;
    HSTRING h = nullptr;
    // The length is counted up to the first NUL, so text after an embedded NUL is dropped. An
    // empty text also gives null, since a null HSTRING is the empty string; callers cannot tell it
    // from a failure.
    if (FAILED(WindowsCreateString(w, (UINT32)wide_length(w), &h))) h = nullptr;
    process_heap_free(w);
    return h;
}

HSTRING hstring_from_cstr(const char* text) {
    int64_t n = 0;
    while (text[n]) n++;
    return hstring_from_utf8(text, n);
}

void hstring_free(HSTRING h) {
    if (h) WindowsDeleteString(h);
}

int64_t hstring_to_utf8(HSTRING h, uint8_t* buffer, int64_t capacity) {
    if (!h) return 0;
    UINT32 units = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h, &units);
    return wide_to_utf8(raw, units, buffer, capacity);
}

void com_init() {
    // Never balanced: the thread stays in its apartment for the process.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

// The interface returned carries its own reference, which the caller must release; the reference
// on object is untouched.
void* com_query(void* object, const GUID* iid) {
    if (!object) return nullptr;
    void* out = nullptr;
    HRESULT hr = ((IUnknown*)object)->QueryInterface(*iid, &out);
    return hr >= 0 ? out : nullptr;
}

bool guid_equal(const GUID* a, const GUID* b) {
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (int i = 0; i < 16; i++)
        if (x[i] != y[i]) return false;
    return true;
}

// Bytes 0 to length - 1 of data are in use; data is a process heap block of capacity bytes, or
// null while nothing is pending.
struct ResultBuffer {
    uint8_t* data;
    int64_t length;
    int64_t capacity;
};
static ResultBuffer g_result;

void result_clear() {
    process_heap_free(g_result.data);
    g_result = ResultBuffer{};
}

bool result_append(const void* bytes, int64_t n) {
    if (n < 0) return false;
    if (g_result.length + n > g_result.capacity) {
        // Capacity doubles from at least 256 until the new bytes fit: with capacity 256, length
        // 200 and 400 more bytes, it goes 512, then 1024. If the allocation fails, the old
        // contents stay as they were.
        int64_t cap = g_result.capacity * 2;
        if (cap < 256) cap = 256;
        while (cap < g_result.length + n) cap *= 2;
        uint8_t* grown = (uint8_t*)process_heap_alloc((uint64_t)cap);
        if (!grown) return false;
        byte_copy(grown, g_result.data, g_result.length);
        process_heap_free(g_result.data);
        g_result.data = grown;
        g_result.capacity = cap;
    }
    byte_copy(g_result.data + g_result.length, bytes, n);
    g_result.length += n;
    return true;
}

bool result_append_wide(const wchar_t* text) {
    int64_t u = wide_length(text);
    // One UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair needs 4 for two units), so the
    // conversion always has room.
    uint8_t* tmp = (uint8_t*)process_heap_alloc((uint64_t)(u * 3 + 1));
    if (!tmp) return false;
    int64_t n = u > 0 ? wide_to_utf8(text, u, tmp, u * 3) : 0;
    tmp[n] = 0;
    // The terminator is appended too, so several paths lie one after another, each ended by a zero
    // byte.
    bool ok = result_append(tmp, n + 1);
    process_heap_free(tmp);
    return ok;
}

// Returns the pending size whether or not it copies. A buffer that is null or too small leaves the
// result in place, so a caller can ask for the size first and call again; a successful copy
// empties it, and the next call returns 0.
DESKTOP_API int64_t __shell_take(uint8_t* buffer, int64_t capacity) {
    int64_t size = g_result.length;
    if (size > 0 && capacity >= size && buffer) {
        byte_copy(buffer, g_result.data, size);
        result_clear();
    }
    return size;
}

HICON icon_from_pixels(const uint32_t* pixels, int32_t w, int32_t h) {
    // The product is taken in 64 bits, and at most 67,108,864 pixels are accepted, which also
    // bounds the byte counts below.
    if (!pixels || w <= 0 || h <= 0 || (int64_t)w * h > (1 << 26)) return nullptr;
    BITMAPINFOHEADER bh = {};
    bh.biSize = 40;
    bh.biWidth = w;
    // A negative height makes the rows run top to bottom, matching the order of pixels.
    bh.biHeight = -h;
    bh.biPlanes = 1;
    bh.biBitCount = 32;
    bh.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP color = CreateDIBSection(nullptr, (BITMAPINFO*)&bh, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!color || !bits) {
        if (color) DeleteObject(color);
        return nullptr;
    }
    byte_copy(bits, pixels, (int64_t)w * h * 4);
    // Mask rows hold one bit per pixel, padded to 16 bits: a width of 17 takes 2 words, or 4
    // bytes, per row.
    int64_t mask_bytes = (int64_t)((w + 15) / 16) * 2 * h;
    void* mask_bits = process_heap_alloc((uint64_t)mask_bytes);
    if (!mask_bits) {
        DeleteObject(color);
        return nullptr;
    }
    HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits);
    process_heap_free(mask_bits);
    HICON icon = nullptr;
    if (mask) {
        ICONINFO info = {};
        info.fIcon = TRUE;
        info.hbmMask = mask;
        info.hbmColor = color;
        icon = CreateIconIndirect(&info);
        DeleteObject(mask);
    }
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
    // made.
    DeleteObject(color);
    return icon;
}
