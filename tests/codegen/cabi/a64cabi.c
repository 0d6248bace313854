/* C functions for the ARM64 C boundary: a four-float homogeneous aggregate
   in and out, two 12-byte struct results used in one expression, a 24-byte
   struct result and variadic printf. main (with -DREFERENCE) makes gcc's own
   calls and prints what the built program must print. */
#include <stdint.h>
#include <stdio.h>

typedef struct { float a, b, c, d; } H4;
typedef struct { int a, b, c; } S12;
typedef struct { int64_t a, b, c; } S24;

H4 h4mk(float x) { H4 r = {x, x + 1, x + 2, x + 3}; return r; }
int64_t h4sum(H4 h) { return (int64_t)(h.a + 2 * h.b + 3 * h.c + 4 * h.d); }
S12 mk12(int x) { S12 r = {x, x + 1, x + 2}; return r; }
int64_t pair12(S12 p, S12 q) { return p.a * 1000 + p.c * 100 + q.a * 10 + q.c; }
S24 mk24(int64_t x) { S24 r = {x, 2 * x, 3 * x}; return r; }

#ifdef REFERENCE
int main(void) {
    printf("h4 %lld\n", (long long)h4sum(h4mk(1.5f)));
    printf("pair %lld\n", (long long)pair12(mk12(1), mk12(5)));
    S24 s = mk24(7), t = mk24(100);
    printf("s24 %lld %lld\n", (long long)(s.a + s.b + s.c), (long long)(t.c - s.c));
    printf("%d %s %.2f %lld\n", 7, "zk", 2.5, 123456789012ll);
    return 0;
}
#endif
