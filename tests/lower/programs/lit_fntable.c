/*
 * Calls functions through constant tables, singly and as a chain.
 */
#include <stdio.h>
#include <stdint.h>
static int32_t neg(int32_t v) { return 0 - v; }
static int32_t twice(int32_t v) { return v * 2; }
static int32_t square(int32_t v) { return v * v; }
static int32_t (*const OPS[3])(int32_t) = {neg, twice, square};
static int32_t (*const FIRST[2])(int32_t) = {square, neg};
static int32_t apply_all(int32_t x) {
    int32_t acc = x;
    /* Table order matters: 3 becomes -3, then -6, then 36. */
    for (int i = 0; i < 3; i++) acc = OPS[i](acc);
    return acc;
}
int main(void) {
    for (int i = 0; i < 3; i++) printf("%d ", OPS[i](7));
    printf("\n%d %d\n", apply_all(3), apply_all(-2));
    int32_t s = 0;
    /* 25 from square plus -5 from neg gives 20. */
    for (int k = 0; k < 2; k++) s += FIRST[k](5);
    printf("%d %d\n", s, OPS[2](OPS[1](3)));
    return 0;
}
