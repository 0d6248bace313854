// Memory, standard streams, process identity, the command line, clocks and sleeping.
#include "rt_internal.h"
#include "zirkrt.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

const uint64_t k_io_cap = 1073741824;  // one read or write moves at most 1 GiB

// Set once when the system has no high-resolution timers; never cleared.
volatile LONG g_hires_timer_unsupported = 0;

// The type of the per-year conversion, which is looked up by name at run time instead of being
// linked.
typedef BOOL(WINAPI *TzConvertEx)(const DYNAMIC_TIME_ZONE_INFORMATION *, const SYSTEMTIME *, SYSTEMTIME *);

// SystemTimeToTzSpecificLocalTimeEx applies the zone's rules of the instant's
// year. Wine exports it as a stub that ends the process when called, so there
// (ntdll offers wine_get_version) the zone's fixed rules convert instead; the
// dynamic record begins with the fixed one.
BOOL utc_to_local(DYNAMIC_TIME_ZONE_INFORMATION *tz, const SYSTEMTIME *utc, SYSTEMTIME *local) {
    static TzConvertEx convert_ex = nullptr;
    static volatile LONG looked_up = 0;
    // The flag is raised only after the pointer is stored. Threads that race through here repeat
    // the lookup and store the same value, so no lock is needed.
    if (!looked_up) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!(ntdll && GetProcAddress(ntdll, "wine_get_version")) && kernel)
            convert_ex = (TzConvertEx)(void *)GetProcAddress(kernel, "SystemTimeToTzSpecificLocalTimeEx");
        InterlockedExchange(&looked_up, 1);
    }
    if (convert_ex) return convert_ex(tz, utc, local);
    return SystemTimeToTzSpecificLocalTime((TIME_ZONE_INFORMATION *)tz, utc, local);
}

}  // namespace

// A size of 0 gets the zero-byte block the heap supplies: callers take null
// for a failure.
ZIRKRT_API void *__zirkrt_alloc(int64_t size) {
    if (size == 0) return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 0);
    return rt_alloc(size);
}

ZIRKRT_API int64_t __zirkrt_free(void *p) {
    rt_free_if(p);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_io_init(void) {
    SetConsoleOutputCP(65001);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_write(int64_t fd, const void *bytes, uint64_t len) {
    // A call may move less than len: 3 GiB takes at least three calls, and the caller goes on from
    // the count returned.
    DWORD n = (DWORD)(len < k_io_cap ? len : k_io_cap);
    if (n && !bytes) return -7;
    DWORD done = 0;
    if (!WriteFile(rt_std_handle(fd), bytes, n, &done, nullptr)) return rt_last_error();
    return done;
}

ZIRKRT_API int64_t __zirkrt_read(int64_t fd, void *buf, uint64_t cap) {
    DWORD n = (DWORD)(cap < k_io_cap ? cap : k_io_cap);
    if (n && !buf) return -7;
    DWORD done = 0;
    if (!ReadFile(rt_std_handle(fd), buf, n, &done, nullptr)) {
        DWORD e = GetLastError();
        // A pipe whose writer has gone and a read at the end of the file both count as end of
        // input: 0 bytes, not an error.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
        return rt_error_from_win32(e);
    }
    return done;
}

ZIRKRT_API void __zirkrt_exit(int64_t code) { ExitProcess((UINT)(uint32_t)code); }

ZIRKRT_API int64_t __zirkrt_puts(const char *text) {
    if (!text) return 0;
    uint64_t n = 0;
    while (text[n]) n++;
    if (n) __zirkrt_write(1, text, n);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_pid(void) { return (int64_t)GetCurrentProcessId(); }

ZIRKRT_API int64_t __zirkrt_cpu_count(void) {
    // The count spans all processor groups, so it can exceed 64. A failed query gives 0, which
    // becomes 1 so that callers can divide by it.
    DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n ? n : 1;
}

// Index -1 with no output buffer asks the parser for the count alone.
ZIRKRT_API int64_t __zirkrt_args_count(void) { return rt_parse_command_line(GetCommandLineW(), -1, nullptr, nullptr); }

// The text returned is a fresh block that the caller must release. Null stands for a negative
// index, one past the last argument, or no memory.
ZIRKRT_API char *__zirkrt_arg_get(int64_t index) {
    if (index < 0) return nullptr;
    const wchar_t *line = GetCommandLineW();
    // One argument is never longer than the whole command line, so a buffer of that length plus a
    // terminator fits whichever one is asked for.
    int64_t units = rt_wide_length(line);
    wchar_t *arg = (wchar_t *)rt_alloc((units + 1) * (int64_t)sizeof(wchar_t));
    if (!arg) return nullptr;
    int64_t arg_len = 0;
    if (index >= rt_parse_command_line(line, index, arg, &arg_len)) {
        rt_free_if(arg);
        return nullptr;
    }
    int64_t need = rt_wide_to_text(arg, arg_len, nullptr, 0);
    // An argument that cannot be converted comes back as an empty text, not as null.
    if (need < 0) need = 0;
    char *text = (char *)rt_alloc(need + 1);
    if (!text) {
        rt_free_if(arg);
        return nullptr;
    }
    if (need > 0) rt_wide_to_text(arg, arg_len, (uint8_t *)text, need);
    text[need] = 0;
    rt_free_if(arg);
    return text;
}

ZIRKRT_API int64_t __zirkrt_nanos(void) {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    if (f.QuadPart == 0) __builtin_trap();  // no counter: the library's trap
    // Whole seconds and the remainder are scaled apart to keep the product in 64 bits. At 10 MHz,
    // 25,000,000 ticks give 2 * 1000000000 + 5000000 * 1000000000 / 10000000 = 2,500,000,000.
    // Multiplying the full count first would overflow after about 15 minutes at that rate.
    return (c.QuadPart / f.QuadPart) * 1000000000 + ((c.QuadPart % f.QuadPart) * 1000000000) / f.QuadPart;
}

ZIRKRT_API int64_t __zirkrt_unix_nanos(void) {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return rt_filetime_to_unix_nanos(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

ZIRKRT_API int64_t __zirkrt_local_offset(int64_t s) {
    // The lower bound is the start of 1601, where the sum below is exactly 0. At the upper bound
    // the sum is about 9.12e18, still within a signed 64-bit value.
    if (s < -11644473600LL || s > 900000000000LL) return 0;
    uint64_t u = (uint64_t)(s * 10000000 + 116444736000000000LL);
    FILETIME uft = {(DWORD)u, (DWORD)(u >> 32)};
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&uft, &utc)) return 0;
    DYNAMIC_TIME_ZONE_INFORMATION tz;
    if (GetDynamicTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    if (!utc_to_local(&tz, &utc, &local)) return 0;
    FILETIME vft;
    if (!SystemTimeToFileTime(&local, &vft)) return 0;
    int64_t v = (int64_t)(((uint64_t)vft.dwHighDateTime << 32) | vft.dwLowDateTime);
    // Both values count 100 ns units, so the quotient is seconds ahead of UTC: an hour ahead gives
    // 36000000000 / 10000000 = 3600, and zones behind UTC give a negative result.
    return (v - (int64_t)u) / 10000000;
}

ZIRKRT_API int64_t __zirkrt_sleep_ns(int64_t d) {
    if (d <= 0) {
        Sleep(0);
        return 0;
    }
    if (g_hires_timer_unsupported) {
        rt_sleep_millis(d);
        return 0;
    }
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, 0x100002);
    if (!timer) {
        // Only a rejected flag is remembered for the process. After any other failure the next
        // call tries the precise timer again.
        if (GetLastError() == ERROR_INVALID_PARAMETER) InterlockedExchange(&g_hires_timer_unsupported, 1);
        rt_sleep_millis(d);
        return 0;
    }
    int64_t start = __zirkrt_nanos();
    int64_t r = d;
    // The counter decides when the sleep is over: a timer that fires early is armed again for what
    // is left.
    while (r > 0) {
        LARGE_INTEGER due;
        // A negative due time is relative, in 100 ns units, and is rounded up so as not to wake
        // early: r = 250 gives -3 and r = 100 gives -1.
        due.QuadPart = -(((r - 1) / 100) + 1);
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) ||
            WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) {
            rt_sleep_millis(r);
            break;
        }
        r = d - (__zirkrt_nanos() - start);
    }
    CloseHandle(timer);
    return 0;
}
