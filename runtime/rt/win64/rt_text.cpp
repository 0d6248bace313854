// Error mapping, text and path conversion, command-line splitting and argument
// quoting: the rules every export of the library follows.
#include "rt_internal.h"

void *rt_alloc(int64_t size) {
    if (size <= 0 || (uint64_t)size > ((uint64_t)1 << 47)) return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)size);
}

void rt_free_if(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

namespace {

struct ErrorRow {
    DWORD win32;
    int8_t code;
};

// The Win32 errors the library names; every other error is -255.
const ErrorRow k_win32_errors[] = {
    {2, -1},    {3, -1},    {15, -1},  {21, -1},  {53, -1},   {67, -1},    // not found
    {5, -2},    {19, -2},   {32, -2},  {33, -2},  {1314, -2},              // access denied
    {80, -3},   {183, -3},                                                 // already exists
    {267, -4},                                                             // not a directory
    {145, -6},                                                             // directory not empty
    {87, -7},   {123, -7},  {131, -7}, {161, -7}, {206, -7},  {1113, -7},  // invalid argument
    {38, -8},                                                              // end of file
    {109, -9},  {232, -9},                                                 // broken pipe
    {995, -10},                                                            // interrupted
    {39, -11},  {112, -11},                                                // no space
    {50, -12},  {120, -12},                                                // unsupported
};

struct WsaRow {
    int wsa;
    int16_t code;
};

const WsaRow k_wsa_errors[] = {
    {10004, -10}, {10009, -7},  {10014, -7},  {10022, -7},  {10038, -7},  {10040, -7},  {10056, -7},
    {10013, -2},  {10035, -22}, {10036, -22}, {10037, -22}, {10043, -12}, {10044, -12}, {10047, -12},
    {10048, -17}, {10049, -18}, {10050, -19}, {10051, -19}, {10053, -15}, {10054, -14}, {10057, -16},
    {10058, -9},  {10060, -21}, {10061, -13}, {10064, -20}, {10065, -20}, {11001, -23}, {11004, -23},
    {11002, -21},
};

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

int64_t rt_error_from_win32(DWORD error) {
    for (const ErrorRow &row : k_win32_errors)
        if (row.win32 == error) return row.code;
    return -255;
}

int64_t rt_last_error(void) { return rt_error_from_win32(GetLastError()); }

int64_t rt_error_from_wsa(int error) {
    for (const WsaRow &row : k_wsa_errors)
        if (row.wsa == error) return row.code;
    return -255;
}

wchar_t *rt_text_to_wide(const uint8_t *text, int64_t len, int64_t *err) {
    if (len <= 0) {
        *err = -1;
        return nullptr;
    }
    // The system conversion takes 32-bit counts: longer texts are refused.
    if (!text || len >= 0x7FFFFFFF) {
        *err = -7;
        return nullptr;
    }
    for (int64_t i = 0; i < len; i++)
        if (text[i] == 0) {
            *err = -7;
            return nullptr;
        }
    wchar_t *wide = (wchar_t *)rt_alloc((len + 1) * (int64_t)sizeof(wchar_t));
    if (!wide) {
        *err = -255;
        return nullptr;
    }
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char *)text, (int)len, wide, (int)(len + 1));
    if (n <= 0) {
        rt_free_if(wide);
        *err = -7;
        return nullptr;
    }
    wide[n] = 0;
    *err = 0;
    return wide;
}

int64_t rt_wide_length(const wchar_t *wide) {
    int64_t n = 0;
    if (wide)
        while (wide[n]) n++;
    return n;
}

wchar_t *rt_long_path(wchar_t *wide, int64_t *err) {
    *err = 0;
    int64_t units = rt_wide_length(wide);
    if (units < 248) return wide;
    if (is_slash(wide[0]) && is_slash(wide[1]) && (wide[2] == L'?' || wide[2] == L'.') && is_slash(wide[3]))
        return wide;
    DWORD size = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (size == 0) {
        *err = rt_last_error();
        rt_free_if(wide);
        return nullptr;
    }
    wchar_t *full = (wchar_t *)rt_alloc(((int64_t)size + 1) * (int64_t)sizeof(wchar_t));
    if (!full) {
        rt_free_if(wide);
        *err = -255;
        return nullptr;
    }
    DWORD got = GetFullPathNameW(wide, size + 1, full, nullptr);
    rt_free_if(wide);
    if (got == 0 || got >= size + 1) {
        rt_free_if(full);
        *err = -255;
        return nullptr;
    }
    bool network = got >= 3 && full[0] == L'\\' && full[1] == L'\\';
    wchar_t *out = (wchar_t *)rt_alloc(((int64_t)got + 9) * (int64_t)sizeof(wchar_t));
    if (!out) {
        rt_free_if(full);
        *err = -255;
        return nullptr;
    }
    const wchar_t *prefix = network ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    int64_t at = 0;
    for (const wchar_t *p = prefix; *p; p++) out[at++] = *p;
    for (DWORD i = network ? 2 : 0; i < got; i++) out[at++] = full[i];
    out[at] = 0;
    rt_free_if(full);
    return out;
}

wchar_t *rt_path_to_wide(const uint8_t *text, int64_t len, int64_t *err) {
    wchar_t *wide = rt_text_to_wide(text, len, err);
    if (!wide) return nullptr;
    return rt_long_path(wide, err);
}

int64_t rt_wide_to_text(const wchar_t *wide, int64_t units, uint8_t *buf, int64_t cap) {
    if (units <= 0) return 0;
    if (!wide || units > 0x7FFFFFFF) return -7;
    int need = WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return -7;
    if (buf && cap >= need) WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, (char *)buf, need, nullptr, nullptr);
    return need;
}

HANDLE rt_std_handle(int64_t fd) {
    switch (fd) {
    case 0: return GetStdHandle(STD_INPUT_HANDLE);
    case 1: return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return GetStdHandle(STD_ERROR_HANDLE);
    default: return (HANDLE)(intptr_t)fd;
    }
}

int64_t rt_parse_command_line(const wchar_t *line, int64_t want, wchar_t *out, int64_t *out_len) {
    int64_t len = 0;
    auto put = [&](int64_t index, wchar_t c) {
        if (index == want && out) out[len++] = c;
    };
    const wchar_t *p = line ? line : L"";
    // The program name: quotes toggle and are dropped, no escapes.
    bool quoted = false;
    while (*p) {
        if (*p == L'"') {
            quoted = !quoted;
            p++;
            continue;
        }
        if (!quoted && (*p == L' ' || *p == L'\t')) break;
        put(0, *p++);
    }
    int64_t count = 1;
    for (;;) {
        while (*p == L' ' || *p == L'\t') p++;
        if (!*p) break;
        quoted = false;
        for (;;) {
            int64_t n = 0;
            while (p[n] == L'\\') n++;
            if (p[n] == L'"') {
                for (int64_t i = 0; i < n / 2; i++) put(count, L'\\');
                p += n;
                if (n % 2) {
                    put(count, L'"');
                    p++;
                } else if (quoted && p[1] == L'"') {
                    put(count, L'"');
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
                continue;
            }
            for (int64_t i = 0; i < n; i++) put(count, L'\\');
            p += n;
            if (!*p || (!quoted && (*p == L' ' || *p == L'\t'))) {
                count++;
                break;
            }
            put(count, *p++);
        }
        if (!*p) break;
    }
    if (out_len) *out_len = len;
    return count;
}

int64_t rt_quote_arg(const uint8_t *arg, int64_t len, uint8_t *out) {
    bool plain = len > 0;
    for (int64_t i = 0; i < len && plain; i++) {
        uint8_t c = arg[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '"') plain = false;
    }
    int64_t at = 0;
    if (plain) {
        for (int64_t i = 0; i < len; i++) out[at++] = arg[i];
        return at;
    }
    out[at++] = '"';
    int64_t i = 0;
    while (i < len) {
        int64_t n = 0;
        while (i + n < len && arg[i + n] == '\\') n++;
        if (i + n == len) {
            for (int64_t k = 0; k < 2 * n; k++) out[at++] = '\\';
            i += n;
            break;
        }
        if (arg[i + n] == '"') {
            for (int64_t k = 0; k < 2 * n + 1; k++) out[at++] = '\\';
        } else {
            for (int64_t k = 0; k < n; k++) out[at++] = '\\';
        }
        out[at++] = arg[i + n];
        i += n + 1;
    }
    out[at++] = '"';
    return at;
}

int64_t rt_filetime_to_unix_nanos(uint64_t filetime) {
    return (int64_t)(filetime * 100u - 11644473600000000000ull);
}

void rt_sleep_millis(int64_t ns) {
    int64_t m = (ns - 1) / 1000000 + 1;
    while (m > 0) {
        int64_t piece = m < 3600000 ? m : 3600000;
        Sleep((DWORD)piece);
        m -= piece;
    }
}
