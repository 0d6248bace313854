/* The C side of the machine's C-call tests: each export is called once from
   TAC through the machine and once directly by the C compiler's own code, and
   the two answers must agree. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#include <unistd.h>
#define EXPORT __attribute__((visibility("default")))
#endif

// Sizes of 1, 2, 4, 8, 12 and 24 bytes take different routes through the platforms' calling
// conventions. S8 packs an integer and a float into one 8-byte word, and S24 is past the 16 bytes
// that System V x86-64 passes in registers.
typedef struct { uint8_t a; } S1;
typedef struct { uint8_t a, b; } S2;
typedef struct { uint16_t a, b; } S4;
typedef struct { int32_t a; float b; } S8;
typedef struct { int32_t a, b, c; } S12;
typedef struct { int64_t a; double b; int64_t c; } S24;

// Shows whether narrow arguments widen by their own sign: a = -1, b = 65535, c = -5 gives -1000000
// + 655350 - 5 = -344655.
EXPORT int64_t t_narrow(int8_t a, uint16_t b, int32_t c) { return (int64_t)a * 1000000 + (int64_t)b * 10 + c; }
// In unsigned arithmetic: the test passes words whose product wraps.
EXPORT int64_t t_words(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * 3u - (uint64_t)b); }
// The sum is made as an int and then cut to 8 bits, so x = 127 comes back as -128.
EXPORT int8_t t_ret_i8(int32_t x) { return (int8_t)(x + 1); }
// Keeps the low 16 bits: x = 21846 gives 65538, returned as 2.
EXPORT uint16_t t_ret_u16(int32_t x) { return (uint16_t)(x * 3); }
EXPORT float t_fmul(float a, float b) { return a * b; }
EXPORT int64_t t_six(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, uint8_t f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
EXPORT double t_mix(float a, double b, int32_t c, float d, double e) { return a + b * 2 + c * 3 + d * 4 + e * 5; }
// Ten integers outnumber the argument registers of the common 64-bit conventions (six on System V
// x86-64, four on Windows x64), so the last ones travel on the stack.
EXPORT int64_t t_many(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h,
                      int64_t i, int64_t j) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}
// The same for doubles: System V x86-64 has eight vector registers for arguments, which leaves i
// and j on the stack.
EXPORT double t_many_f(double a, double b, double c, double d, double e, double f, double g, double h, double i,
                       double j) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}
EXPORT int64_t t_s1(S1 s) { return s.a; }
EXPORT int64_t t_s2(S2 s) { return s.a * 256 + s.b; }
EXPORT int64_t t_s4(S4 s) { return s.a * 65536 + s.b; }
// Each argument weighs differently, so a swapped or lost one shows.
EXPORT double t_f4(double a, double b, double c, double d) { return a - 2 * b + 4 * c - 8 * d; }
EXPORT double t_f1(double a) { return a * a + 0.5; }
EXPORT double t_s8(S8 s) { return s.a + s.b; }
// Fields of 0 to 99 stay readable in the answer: {1, 2, 3} gives 10203.
EXPORT int64_t t_s12(S12 s) { return s.a * 10000 + s.b * 100 + s.c; }
EXPORT double t_s24(S24 s) { return (double)s.a + s.b * 10 + (double)s.c * 100; }
EXPORT S8 t_make_s8(int32_t a, float b) { S8 s = {a * 2, b * 2}; return s; }
// Fills the fields in reverse, so (1, 2, 3) returns {3, 2, 1} and a result that merely echoes the
// arguments is told apart.
EXPORT S12 t_make_s12(int32_t a, int32_t b, int32_t c) { S12 s = {c, b, a}; return s; }
EXPORT S24 t_make_s24(int64_t a, double b, int64_t c) { S24 s = {a + 1, b + 1, c + 1}; return s; }
// Returns vsnprintf's count, the length of the whole text without its terminator, even when buf
// held only the first n - 1 characters.
EXPORT int64_t t_snprintf(char *buf, int64_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, (size_t)n, fmt, ap);
    va_end(ap);
    return r;
}
// The added 1 proves the callback's answer came back through C.
EXPORT int64_t t_apply(int64_t (*fn)(int64_t), int64_t x) { return fn(x) + 1; }
// Sorts in place in 8-byte elements; cmp receives pointers to the elements, not their values.
EXPORT void t_qsort(int64_t *a, int64_t n, int (*cmp)(const void *, const void *)) { qsort(a, (size_t)n, 8, cmp); }

/* Calls fn(x) on a thread of its own and returns the answer. */
struct Call { int64_t (*fn)(int64_t); int64_t x, r; };
#ifdef _WIN32
static DWORD WINAPI call_main(LPVOID p) { struct Call *c = p; c->r = c->fn(c->x); return 0; }
EXPORT int64_t t_on_thread(int64_t (*fn)(int64_t), int64_t x) {
    struct Call c = {fn, x, 0};
    HANDLE h = CreateThread(NULL, 0, call_main, &c, 0, NULL);
    // c lives in this stack frame, so the wait must end before the return; it also makes c.r ready
    // to read.
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return c.r;
}
#else
static void *call_main(void *p) { struct Call *c = p; c->r = c->fn(c->x); return NULL; }
EXPORT int64_t t_on_thread(int64_t (*fn)(int64_t), int64_t x) {
    struct Call c = {fn, x, 0};
    pthread_t t;
    pthread_create(&t, NULL, call_main, &c);
    // The join keeps c alive for the thread and orders its write of c.r before the read below.
    pthread_join(t, NULL);
    return c.r;
}
#endif

/* A callback storm: threads that call fn until t_storm_stop. */
#define STORM_MAX 8
static int g_storm_stop;
static int64_t g_storm_calls;
static int64_t (*g_storm_fn)(int64_t);
#ifdef _WIN32
static HANDLE g_storm[STORM_MAX];
static DWORD WINAPI storm_main(LPVOID p) {
    (void)p;
    // The flag is tested between calls only, so a call under way at the stop still finishes and is
    // counted.
    while (!__atomic_load_n(&g_storm_stop, __ATOMIC_SEQ_CST)) { g_storm_fn(1); __atomic_add_fetch(&g_storm_calls, 1, __ATOMIC_SEQ_CST); }
    return 0;
}
#else
static pthread_t g_storm[STORM_MAX];
static void *storm_main(void *p) {
    (void)p;
    // Counting after fn returns means the total holds finished calls only.
    while (!__atomic_load_n(&g_storm_stop, __ATOMIC_SEQ_CST)) { g_storm_fn(1); __atomic_add_fetch(&g_storm_calls, 1, __ATOMIC_SEQ_CST); }
    return NULL;
}
#endif
static int g_storm_n;
EXPORT void t_storm_start(int64_t (*fn)(int64_t), int64_t n) {
    // A plain store is enough because it comes before the threads are created. Each start needs
    // its stop before the next one, as the handles and counters are shared.
    g_storm_fn = fn;
    __atomic_store_n(&g_storm_stop, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_storm_calls, 0, __ATOMIC_SEQ_CST);
    // n = 20 starts 8 threads; n = 0 starts none.
    g_storm_n = n > STORM_MAX ? STORM_MAX : (int)n;
    for (int i = 0; i < g_storm_n; i++) {
#ifdef _WIN32
        g_storm[i] = CreateThread(NULL, 0, storm_main, NULL, 0, NULL);
#else
        pthread_create(&g_storm[i], NULL, storm_main, NULL);
#endif
    }
}
EXPORT int64_t t_storm_calls(void) { return __atomic_load_n(&g_storm_calls, __ATOMIC_SEQ_CST); }
EXPORT void t_storm_stop(void) {
    // Must come before the joins, which would otherwise wait on threads that never leave their
    // loop.
    __atomic_store_n(&g_storm_stop, 1, __ATOMIC_SEQ_CST);
    for (int i = 0; i < g_storm_n; i++) {
#ifdef _WIN32
        WaitForSingleObject(g_storm[i], INFINITE);
        CloseHandle(g_storm[i]);
#else
        pthread_join(g_storm[i], NULL);
#endif
    }
    // A second stop then finds no threads to join.
    g_storm_n = 0;
}

/* Stands in for the runtime library's trap log: remembers the last text. */
static char g_trap_log[512];
EXPORT int64_t __zirkrt_trap_log(const char *text, int32_t len) {
    // Leaves the last byte for the terminator: a len of 600 keeps 511 characters. The text itself
    // needs no terminator.
    int n = len < 511 ? len : 511;
    for (int i = 0; i < n; i++) g_trap_log[i] = text[i];
    g_trap_log[n] = 0;
    return 0;
}
// Points at the static buffer, so the next logged trap overwrites what the caller sees; before the
// first one it reads as an empty string.
EXPORT const char *t_trap_log(void) { return g_trap_log; }
