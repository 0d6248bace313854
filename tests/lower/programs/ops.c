/*
 * Passes a two-field struct by value through small arithmetic helpers, so operands stay unchanged
 * until main assigns a result back. A separate helper packs signed and unsigned quotients and
 * remainders into one number. The exit status is 12 + 24 = 36.
 */
#include <stdio.h>
#include <stdint.h>

typedef struct { int64_t x, y; } V;
static V add(V a, V o) { V r = {a.x + o.x, a.y + o.y}; return r; }
static V mul(V a, int64_t k) { V r = {a.x * k, a.y * k}; return r; }
static int eq(V a, V o) { return a.x == o.x && a.y == o.y; }
static V neg(V a) { V r = {0 - a.x, 0 - a.y}; return r; }
static int64_t split(int64_t v, uint32_t w) {
    /* Signed division truncates toward zero, so -77 gives -9 and -5; w stays unsigned, so
       4000000001 gives 1000000000 and 1 before widening. */
    int64_t a = v / 8, b = v % 8, c = (int64_t)(w / 4), d = (int64_t)(w % 4);
    /* The parts are added, not kept in separate digits: split(77, 7) is 9050103, but a large c
       carries into the upper places. */
    return a * 1000000 + b * 10000 + c * 100 + d;
}

int main(void) {
    V a = {1, 2}, b = {10, 20};
    V c = add(a, b);
    printf("%lld %lld\n", (long long)c.x, (long long)c.y);
    V d = mul(c, 3);
    printf("%lld %lld\n", (long long)d.x, (long long)d.y);
    V e = neg(d);
    V lit = {1, 2};
    printf("%lld %lld %d %d\n", (long long)e.x, (long long)e.y, eq(a, lit), !eq(a, b));
    c = add(c, a);
    printf("%lld %lld\n", (long long)c.x, (long long)c.y);
    printf("%lld %lld %lld\n", (long long)split(-77, 4000000001u), (long long)split(77, 7), (long long)split(-8, 0));
    return (int)(c.x + c.y);
}
