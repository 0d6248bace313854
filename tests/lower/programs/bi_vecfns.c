/*
 * Passes and returns a four-lane struct by value, so the callees' writes to their parameter leave
 * the caller's vector unchanged.
 */
#include <stdint.h>
#include <stdio.h>

typedef struct { uint32_t l[4]; } V;

static V twice(V a) {
    for (int i = 0; i < 4; i++) a.l[i] += a.l[i];
    return a;
}
static uint32_t bump(V a) {
    V b = a;
    a.l[0] = 100;
    /* b was copied before the write, so for l[0] = 1 the sum is 100 + 1 = 101. */
    return a.l[0] + b.l[0];
}
static uint32_t lanes(V a, uint32_t k) { return a.l[1] * k; }

int main(void) {
    V v = {{1, 2, 3, 4}};
    V w = twice(v);
    V x = twice(twice(w));
    printf("%u %u %u\n", w.l[3], x.l[0], twice(v).l[2]);
    printf("%u %u %u\n", bump(v), v.l[0], lanes(v, 10));
    V y, t = twice(v);
    for (int i = 0; i < 4; i++) y.l[i] = t.l[i] + w.l[i];
    t = twice(y);
    for (int i = 0; i < 4; i++) y.l[i] += t.l[i];
    printf("%u\n", y.l[1]);
    return 0;
}
