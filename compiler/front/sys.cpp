// Portable parts of the file and system helpers: the byte-order mark test and
// the strict UTF-8 <-> UTF-16 conversions.
#include "sys.h"

#include <cstdlib>
#include <cstring>

u32 zirk_bom_len(const char *text, u64 len) {
    if (!text || len < 3) return 0;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    return (t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) ? 3 : 0;
}

// Decodes the UTF-8 sequence at s into *cp and returns its length in bytes, or
// 0 when it is not the shortest form of a scalar value. The terminating NUL is
// not a continuation byte, so a truncated sequence stops at it.
static u32 utf8_decode(const u8 *s, u32 *cp) {
    u32 c = s[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    u32 n, min;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, c &= 0x07;
    } else {
        return 0;  // a stray continuation byte or F8..FF
    }
    for (u32 i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

u32 zirk_utf8_put(char *out, u32 cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

ZirkWChar *zirk_utf8_to_utf16(const char *text) {
    if (!text) return nullptr;
    const u8 *s = reinterpret_cast<const u8 *>(text);
    u64 len = strlen(text);
    // Every byte yields at most one code unit (four bytes make a surrogate pair).
    ZirkWChar *out = static_cast<ZirkWChar *>(malloc((len + 1) * sizeof(ZirkWChar)));
    if (!out) return nullptr;
    u64 o = 0;
    for (u64 i = 0; i < len;) {
        u32 cp;
        u32 n = utf8_decode(s + i, &cp);
        if (n == 0) {
            free(out);
            return nullptr;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[o++] = static_cast<ZirkWChar>(0xD800 + (cp >> 10));
            out[o++] = static_cast<ZirkWChar>(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = static_cast<ZirkWChar>(cp);
        }
    }
    out[o] = 0;
    return out;
}

char *zirk_utf16_to_utf8(const ZirkWChar *text) {
    if (!text) return nullptr;
    u64 len = 0;
    while (text[len]) len++;
    // Every code unit yields at most three bytes (a pair yields four).
    char *out = static_cast<char *>(malloc(len * 3 + 1));
    if (!out) return nullptr;
    u8 *o = reinterpret_cast<u8 *>(out);
    for (u64 i = 0; i < len; i++) {
        u32 c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Only a high surrogate followed by a low one is a character.
            u32 lo = text[i + 1];
            if (c > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) {
                free(out);
                return nullptr;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            *o++ = static_cast<u8>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<u8>(0xC0 | (c >> 6));
            *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<u8>(0xE0 | (c >> 12));
            *o++ = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<u8>(0xF0 | (c >> 18));
            *o++ = static_cast<u8>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        }
    }
    *o = 0;
    return out;
}
