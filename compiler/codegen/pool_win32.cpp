// The worker pool's threads on Windows.
#include <windows.h>

#include <cstdlib>

#include "pool.h"

// Gives the worker pool the same interface on Win32 threads, slim locks and condition variables.
// CreateThread passes the malloc'd record to thread_main, and codegen_thread_join frees it after
// the thread has ended, so each started thread needs one join. Waiting on a signal requires its
// lock to be held.
struct CodegenThread {
    HANDLE handle;
    void (*fn)(void *arg);
    void *arg;
};

static DWORD WINAPI thread_main(LPVOID p) {
    CodegenThread *t = static_cast<CodegenThread *>(p);
    t->fn(t->arg);
    return 0;
}

CodegenThread *codegen_thread_start(void (*fn)(void *arg), void *arg, u64 stack) {
    CodegenThread *t = static_cast<CodegenThread *>(malloc(sizeof(CodegenThread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    // The flag makes stack the reserved size; without it the number would be the amount committed
    // at the start.
    t->handle = CreateThread(nullptr, static_cast<SIZE_T>(stack), thread_main, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t->handle) {
        free(t);
        return nullptr;
    }
    return t;
}

void codegen_thread_join(CodegenThread *t) {
    // The wait comes first because the running thread reads its function and argument from t.
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    free(t);
}

void codegen_thread_yield(void) { SwitchToThread(); }

u64 codegen_clock_ns(void) {
    static LARGE_INTEGER freq;
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    u64 f = static_cast<u64>(freq.QuadPart);
    u64 n = static_cast<u64>(c.QuadPart);
    // Splitting off whole seconds keeps the product within 64 bits. With f = 10000000 and n =
    // 25000001, 2 s plus a remainder of 5000001 ticks gives 2500000100 ns.
    return n / f * 1000000000ull + n % f * 1000000000ull / f;
}

u32 codegen_processors(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    DWORD n = si.dwNumberOfProcessors;
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<u32>(n);
}

struct CodegenSignal {
    SRWLOCK lock;
    CONDITION_VARIABLE cond[2];
};

CodegenSignal *codegen_signal_make(void) {
    CodegenSignal *s = static_cast<CodegenSignal *>(malloc(sizeof(CodegenSignal)));
    if (!s) return nullptr;
    InitializeSRWLock(&s->lock);
    InitializeConditionVariable(&s->cond[0]);
    InitializeConditionVariable(&s->cond[1]);
    return s;
}

// Slim locks and condition variables have no destroy call, so freeing the memory is enough.
void codegen_signal_free(CodegenSignal *s) { free(s); }
void codegen_signal_lock(CodegenSignal *s) { AcquireSRWLockExclusive(&s->lock); }
void codegen_signal_unlock(CodegenSignal *s) { ReleaseSRWLockExclusive(&s->lock); }
// The final 0 says the lock is held in exclusive mode, matching codegen_signal_lock.
void codegen_signal_wait(CodegenSignal *s, u32 cond) { SleepConditionVariableSRW(&s->cond[cond & 1], &s->lock, INFINITE, 0); }
void codegen_signal_wake(CodegenSignal *s, u32 cond) { WakeAllConditionVariable(&s->cond[cond & 1]); }
void codegen_signal_wake_one(CodegenSignal *s, u32 cond) { WakeConditionVariable(&s->cond[cond & 1]); }
