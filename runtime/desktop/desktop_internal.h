// desktop100 internals: the helpers every family shares (memory, text
// conversion, COM, Windows Runtime strings, the result buffer, icons).
#pragma once
#define DESKTOP_BUILDING
#include "desktop.h"

#include <windows.h>
#include <winstring.h>

#include "../common/heap_com.h"

enum { DESKTOP_TEXT_LIMIT = 1000000 };

// Every record and buffer comes zero-filled from process_heap_alloc.
void byte_copy(void* dst, const void* src, int64_t count);
void wipe_bytes(void* bytes, int64_t count);

// UTF-8 to NUL-terminated UTF-16 on the process heap: null when the length is
// negative or over the limit, the bytes are not valid UTF-8, or memory runs
// out. A length of 0 gives an empty string.
wchar_t* utf8_to_wide(const char* bytes, int64_t length);
// a, the separator byte, then b, converted as one text.
wchar_t* join_to_wide(const char* a, int64_t a_len, char sep, const char* b, int64_t b_len);
// Widens a NUL-terminated ASCII constant into buffer; returns buffer.
wchar_t* ascii_to_wide(const char* text, wchar_t* buffer);
int64_t wide_length(const wchar_t* text);
bool wide_equal(const wchar_t* a, const wchar_t* b);
// Bytes written; 0 when the converted text does not fit (nothing is cut).
int64_t wide_to_utf8(const wchar_t* text, int64_t units, uint8_t* buffer, int64_t capacity);

HSTRING hstring_from_utf8(const char* bytes, int64_t length);
HSTRING hstring_from_cstr(const char* text);
void hstring_free(HSTRING h);
int64_t hstring_to_utf8(HSTRING h, uint8_t* buffer, int64_t capacity);

void com_init();
void* com_query(void* object, const GUID* iid);
bool guid_equal(const GUID* a, const GUID* b);

// The process-wide pending result of a file dialog.
void result_clear();
bool result_append(const void* bytes, int64_t n);
bool result_append_wide(const wchar_t* text);

// A 32-bit BGRA image as an icon whose alpha alone decides transparency;
// null when it cannot be made. The caller destroys it.
HICON icon_from_pixels(const uint32_t* pixels, int32_t width, int32_t height);

// The method at a slot of a COM interface's table.
inline void* com_method_at(void* object, int slot) { return (*(void***)object)[slot]; }
