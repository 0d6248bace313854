// Threads and the thread mark, locks and condition variables, the wake event,
// thread-local slots, the sampling profiler's primitives, console signals,
// the exports this platform does not offer, and the load-time set-up.
#include "rt_internal.h"
#include "zirkrt.h"

namespace {

// The mark slot: its value is k_marker on threads that run Zirk code.
DWORD g_mark_slot = TLS_OUT_OF_INDEXES;
char g_marker_byte;
void *const k_marker = &g_marker_byte;

// The wake event, made once under its lock (a failed creation is retried).
SRWLOCK g_wake_lock = SRWLOCK_INIT;
HANDLE volatile g_wake = nullptr;

// The signal state: opening and closing take the lock; the console handler
// reads the socket and the mask without it (they are stored before the handler
// is installed and forgotten only after it is removed).
SRWLOCK g_signal_lock = SRWLOCK_INIT;
volatile SOCKET g_signal_socket = 0;
volatile int64_t g_signal_mask = 0;

const int64_t k_signal_bits = 0x9406;

struct StartRecord {
    RtThreadFn fn;
    int64_t arg;
};

DWORD WINAPI thread_start(void *p) {
    StartRecord *rec = (StartRecord *)p;
    RtThreadFn fn = rec->fn;
    int64_t arg = rec->arg;
    rt_free_if(rec);
    __zirkrt_thread_mark(1);
    return (DWORD)fn(arg);
}

BOOL WINAPI console_handler(DWORD event) {
    SOCKET s = g_signal_socket;
    if (!s) return FALSE;
    int64_t mask = g_signal_mask;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (!(mask & (1 << 2))) return FALSE;
        char b = 2;
        send(s, &b, 1, 0);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (!(mask & (1 << 15))) return FALSE;
        char b = 15;
        send(s, &b, 1, 0);
        Sleep(4500);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        int64_t slot = __zirkrt_tls_new();
        if (slot >= 0) {
            TlsSetValue((DWORD)slot, k_marker);
            g_mark_slot = (DWORD)slot;
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Not offered here, and fixed answers
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_poll_new(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_poll_ctl(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_poll_wait(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_poll_wake(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_poll_close(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_sock_pair(void) { return -12; }
ZIRKRT_API int64_t __zirkrt_hot_poll(void) { return -1; }
ZIRKRT_API int64_t __zirkrt_threads(void) { return 1; }

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_thread_spawn(RtThreadFn fn, int64_t arg) {
    if (!fn) return -7;
    StartRecord *rec = (StartRecord *)rt_alloc(sizeof(StartRecord));
    if (!rec) return -255;
    rec->fn = fn;
    rec->arg = arg;
    HANDLE h = CreateThread(nullptr, 8388608, thread_start, rec, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        int64_t code = rt_last_error();
        rt_free_if(rec);
        return code;
    }
    CloseHandle(h);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_on_zirk_thread(void) {
    if (g_mark_slot == TLS_OUT_OF_INDEXES) return 1;
    return TlsGetValue(g_mark_slot) == k_marker ? 1 : 0;
}

ZIRKRT_API int64_t __zirkrt_thread_mark(int64_t flag) {
    if (g_mark_slot != TLS_OUT_OF_INDEXES) TlsSetValue(g_mark_slot, flag ? k_marker : nullptr);
    return 0;
}

// ---------------------------------------------------------------------------
// Locks and condition variables
// ---------------------------------------------------------------------------

ZIRKRT_API void *__zirkrt_lock_new(void) { return rt_alloc(16); }

ZIRKRT_API int64_t __zirkrt_lock(void *lock) {
    if (!lock) return -7;
    AcquireSRWLockExclusive((SRWLOCK *)lock);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_unlock(void *lock) {
    if (!lock) return -7;
    ReleaseSRWLockExclusive((SRWLOCK *)lock);
    return 0;
}

ZIRKRT_API void *__zirkrt_cond_new(void) { return rt_alloc(16); }

ZIRKRT_API int64_t __zirkrt_cond_wait(void *cond, void *lock, int64_t timeout_ms) {
    if (!cond || !lock) return -7;
    DWORD ms = timeout_ms < 0 ? INFINITE : (DWORD)(timeout_ms > 4000000000LL ? 4000000000LL : timeout_ms);
    SleepConditionVariableSRW((CONDITION_VARIABLE *)cond, (SRWLOCK *)lock, ms, 0);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_cond_wake(void *cond) {
    if (!cond) return -7;
    WakeAllConditionVariable((CONDITION_VARIABLE *)cond);
    return 0;
}

// ---------------------------------------------------------------------------
// The wake event
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_wake_handle(void) {
    HANDLE h = g_wake;
    if (h) return (int64_t)(intptr_t)h;
    AcquireSRWLockExclusive(&g_wake_lock);
    if (!g_wake) g_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h = g_wake;
    ReleaseSRWLockExclusive(&g_wake_lock);
    return h ? (int64_t)(intptr_t)h : -255;
}

ZIRKRT_API int64_t __zirkrt_wake_signal(void) {
    HANDLE h = g_wake;
    if (h) SetEvent(h);
    return 0;
}

ZIRKRT_API int64_t __zirkrt_wake_clear(void) {
    HANDLE h = g_wake;
    if (h) ResetEvent(h);
    return 0;
}

// ---------------------------------------------------------------------------
// Thread-local slots
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_tls_new(void) {
    DWORD slot = TlsAlloc();
    return slot == TLS_OUT_OF_INDEXES ? -1 : (int64_t)slot;
}

ZIRKRT_API void *__zirkrt_tls_get(int64_t slot) { return TlsGetValue((DWORD)slot); }

ZIRKRT_API int64_t __zirkrt_tls_set(int64_t slot, void *value) {
    TlsSetValue((DWORD)slot, value);
    return 0;
}

// ---------------------------------------------------------------------------
// Profiler
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_prof_self(RtStackRange *out) {
    if (!out) return -7;
    HANDLE h;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return -255;
    ULONG_PTR low, high;
    GetCurrentThreadStackLimits(&low, &high);
    out->low = low;
    out->high = high;
    return (int64_t)(intptr_t)h;
}

ZIRKRT_API int64_t __zirkrt_prof_sample(int64_t thread, uint64_t low, uint64_t high, uint64_t *out, int64_t cap) {
    if (cap <= 0 || !out) return 0;
    HANDLE h = (HANDLE)(intptr_t)thread;
    // Suspending the calling thread itself would never come back.
    if (GetThreadId(h) == GetCurrentThreadId()) return 0;
    if (SuspendThread(h) == (DWORD)-1) return 0;
    // Nothing between suspend and resume allocates or locks: the suspended
    // thread may hold the heap's lock.
    CONTEXT ctx;
    ctx.ContextFlags = 0x100003;
    int64_t count = 0;
    if (GetThreadContext(h, &ctx)) {
        out[count++] = ctx.Rip;
        // Frames lie between the stack pointer and the top: below the stack
        // pointer the reserved stack may not be committed, and a top above
        // the committed region around the stack pointer is cut to it, so
        // that a wrong range can make the walk stop but never fault.
        uint64_t floor = ctx.Rsp > low ? ctx.Rsp : low;
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery((const void *)ctx.Rsp, &mbi, sizeof mbi) == sizeof mbi && mbi.State == MEM_COMMIT) {
            uint64_t end = (uint64_t)mbi.BaseAddress + mbi.RegionSize;
            if (high > end) high = end;
        } else {
            high = 0;
        }
        uint64_t f = ctx.Rbp;
        while (count < cap) {
            // Written so that a frame pointer near the top of memory cannot
            // wrap the sum past the bound.
            if (f < floor || high < 16 || f > high - 16 || f % 8) break;
            out[count++] = *(const uint64_t *)(f + 8);
            uint64_t g = *(const uint64_t *)f;
            if (g <= f) break;
            f = g;
        }
    }
    ResumeThread(h);
    return count;
}

// ---------------------------------------------------------------------------
// Console signals
// ---------------------------------------------------------------------------

ZIRKRT_API int64_t __zirkrt_signals_open(int64_t mask) {
    AcquireSRWLockExclusive(&g_signal_lock);
    int64_t result;
    SOCKET s = INVALID_SOCKET;
    if (g_signal_socket) {
        result = -3;
        goto done;
    }
    if (mask == 0 || (mask & ~k_signal_bits)) {
        result = -7;
        goto done;
    }
    rt_sock_startup();
    s = WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        result = rt_error_from_wsa(WSAGetLastError());
        goto done;
    }
    rt_sock_connreset(s, false);
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (bind(s, (sockaddr *)&a, sizeof a) != 0 || getsockname(s, (sockaddr *)&a, &len) != 0 ||
            connect(s, (sockaddr *)&a, sizeof a) != 0) {
            result = rt_error_from_wsa(WSAGetLastError());
            goto fail;
        }
        if ((result = rt_sock_set_nonblocking(s, true)) != 0) goto fail;
    }
    g_signal_mask = mask;
    g_signal_socket = s;
    if (!SetConsoleCtrlHandler(console_handler, TRUE)) {
        result = rt_last_error();
        g_signal_socket = 0;
        g_signal_mask = 0;
        goto fail;
    }
    result = (int64_t)s;
    goto done;
fail:
    rt_nb_table_remove(s);
    closesocket(s);
done:
    ReleaseSRWLockExclusive(&g_signal_lock);
    return result;
}

ZIRKRT_API int64_t __zirkrt_signals_next(int64_t sock) {
    SOCKET s = g_signal_socket;
    if (!s || (int64_t)s != sock || sock <= 0) return -7;
    char b = 0;
    int n = recv(s, &b, 1, 0);
    if (n == 1) return (uint8_t)b;
    if (n == SOCKET_ERROR) {
        int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK || e == WSAEINTR) return 0;
        return rt_error_from_wsa(e);
    }
    return 0;
}

ZIRKRT_API int64_t __zirkrt_signals_close(int64_t sock) {
    AcquireSRWLockExclusive(&g_signal_lock);
    SOCKET s = g_signal_socket;
    if (!s || (int64_t)s != sock || sock <= 0) {
        ReleaseSRWLockExclusive(&g_signal_lock);
        return -7;
    }
    SetConsoleCtrlHandler(console_handler, FALSE);
    g_signal_socket = 0;
    g_signal_mask = 0;
    rt_nb_table_remove(s);
    closesocket(s);
    ReleaseSRWLockExclusive(&g_signal_lock);
    return 0;
}

bool rt_signals_forget(SOCKET s) {
    AcquireSRWLockExclusive(&g_signal_lock);
    bool was = s && g_signal_socket == s;
    if (was) {
        SetConsoleCtrlHandler(console_handler, FALSE);
        g_signal_socket = 0;
        g_signal_mask = 0;
    }
    ReleaseSRWLockExclusive(&g_signal_lock);
    return was;
}
