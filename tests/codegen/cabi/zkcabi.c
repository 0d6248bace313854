/* C functions that built code calls by the C convention: structs of 1 to 24
   bytes by value and as results, mixed eightbytes, a float pair, variadic
   doubles and a callback. main (with -DREFERENCE) makes gcc's own calls and
   prints what the built program must print. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

typedef struct { char c; } S1;
typedef struct { int a, b, c; } S12;
typedef struct { int64_t a, b, c; } S24;
typedef struct { double d; int64_t l; } SM;
typedef struct { float x, y; } SF;

void report(int64_t tag, int64_t v) {
    printf("%lld %lld\n", (long long)tag, (long long)v);
    fflush(stdout);
}
int64_t s1(S1 s) { return s.c * 3; }
int64_t s12(S12 s) { return s.a + 2 * (int64_t)s.b + 3 * (int64_t)s.c; }
int64_t s24(S24 s) { return s.a - s.b + s.c; }
S12 mk12(int x) { S12 r = {x, x + 1, x + 2}; return r; }
S24 mk24(int64_t x) { S24 r = {x, 2 * x, 3 * x}; return r; }
double mixd(SM s) { return s.d * 2 + (double)s.l; }
SF mkf(float a) { SF r = {a, a * 2}; return r; }
double vsum(int n, ...) {
    va_list ap;
    va_start(ap, n);
    double t = 0;
    for (int i = 0; i < n; i++) t += va_arg(ap, double);
    va_end(ap);
    return t;
}
int64_t apply(int64_t (*f)(int64_t), int64_t x) { return f(x) + 1; }
/* Callbacks with narrow results and parameters: C reads only the declared
   width. */
int64_t apply_i8(signed char (*f)(int64_t), int64_t x) { return (int64_t)f(x) * 1000 + f(x + 1); }
int64_t apply_u16(uint16_t (*f)(int64_t), int64_t x) { return (int64_t)f(x) + 1; }
int64_t apply_bool(_Bool (*f)(int64_t), int64_t x) { return (f(x) ? 70 : 30) + (f(x + 1) ? 7 : 3); }
int64_t apply_narrow(int64_t (*f)(signed char, uint16_t, int), int64_t x) { return f((signed char)x, (uint16_t)x, (int)x); }

#ifdef REFERENCE
static int64_t twice(int64_t x) { return 2 * x; }
static signed char c8(int64_t x) { return (signed char)(2 * x); }
static uint16_t c16(int64_t x) { return (uint16_t)(x * 1000); }
static _Bool cb(int64_t x) { return (x & 1) != 0; }
static int64_t cn(signed char a, uint16_t b, int c) { return (int64_t)a * 1000000 + (int64_t)b * 10 + c; }
int main(void) {
    S1 a = {7};
    S12 b = {1, 2, 3};
    S24 c = {10, 20, 40};
    SM d = {1.5, 4};
    report(1, s1(a));
    report(2, s12(b));
    report(3, s24(c));
    S12 m = mk12(5);
    report(4, m.a * 100 + m.b * 10 + m.c);
    S24 n = mk24(3);
    report(5, n.a * 100 + n.b * 10 + n.c);
    report(6, (int64_t)mixd(d));
    SF f = mkf(1.25f);
    report(7, (int64_t)(f.x * 100 + f.y));
    report(8, (int64_t)vsum(3, 1.5, 2.25, 4.25));
    report(9, apply(twice, 20));
    report(10, apply_i8(c8, 78));
    report(11, apply_u16(c16, 70));
    report(12, apply_bool(cb, 4));
    report(13, apply_narrow(cn, -3));
    return 0;
}
#endif
