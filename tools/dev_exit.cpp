// The end of a build's process: its memory goes back after its caller has
// been told that it ended, not before (see dev.h, DevExitAside).
#include "dev.h"

#if defined(__linux__) && !DEV_BUILD_FREES
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

// Valgrind runs no process that shares memory without being a thread: it
// stops the program instead. It preloads its core into every program it
// runs.
static bool under_valgrind(void) {
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) return true;
#endif
    const char *pre = getenv("LD_PRELOAD");
    return pre && strstr(pre, "/vgpreload_");
}

// The holder's stack: it makes a handful of system calls and nothing else.
alignas(64) static char g_holder_stack[16384];
static int g_holder_fd = -1;  // the holder's end of the pipe

// The holder's system calls, made without the C library's wrapper, which
// sets errno on a failure: the holder runs with the thread-local data of
// the thread that started it, and leaves it alone.
static long holder_call(long n, long a, long b, long c) {
#if defined(__x86_64__)
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
#elif defined(__aarch64__)
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
#else
    return syscall(n, a, b, c);
#endif
}

// The holder: it closes every descriptor it was handed but its end of the
// pipe (nobody waiting for the build's output or files waits for it), then
// waits until the pipe's other end, which only the build's process holds,
// is closed: when that process's last thread has ended. Its own end then
// gives the memory back. System calls only: it shares the build's memory
// and runs beside the build's threads.
static int holder_main(void *) {
    long fd = g_holder_fd;
    if (fd && holder_call(SYS_close_range, 0, fd - 1, 0) != 0)
        for (long k = 0; k < fd; k++) holder_call(SYS_close, k, 0, 0);
    if (holder_call(SYS_close_range, fd + 1, 0xFFFFFFFFl, 0) != 0)
        for (long k = fd + 1; k < 1024; k++) holder_call(SYS_close, k, 0, 0);
    // One read: it returns at the end of the pipe (nothing is ever written
    // to it), or, cut short, lets the holder end a little early.
    char c;
    holder_call(SYS_read, fd, reinterpret_cast<long>(&c), 1);
    return 0;
}

static void start_holder(void *user, u32) {
    DevExitAside *a = static_cast<DevExitAside *>(user);
    static bool started;  // one holder per process: it holds all of it
    int p[2];
    if (started || pipe2(p, O_CLOEXEC) != 0) return;
    started = true;
    g_holder_fd = p[0];
    // Its memory is the build's; everything else (descriptors, signal
    // actions) is a copy of its own, and no tracer follows it in. No
    // signal tells the build's process of its end.
    int pid = clone(holder_main, g_holder_stack + sizeof g_holder_stack, CLONE_VM | CLONE_UNTRACED, nullptr);
    close(p[0]);
    if (pid < 0) {
        close(p[1]);
        started = false;
        return;
    }
    a->held = true;  // the write end stays open until the process ends
}
#endif

void dev_exit_aside_begin(DevExitAside *a) {
    a->held = false;
    a->begun = false;
#if defined(__linux__) && !DEV_BUILD_FREES
    // Only with helpers: a build without them is a small one, whose memory
    // goes back in less time than the holder takes to start.
    if (!codegen_pool_ready() || under_valgrind()) return;
    codegen_side_start(&a->run, 1, start_holder, a);
    a->begun = true;
#endif
}

void dev_exit_aside_end(DevExitAside *a) {
    if (!a->begun) return;
    codegen_side_finish(&a->run);
    a->begun = false;
}
