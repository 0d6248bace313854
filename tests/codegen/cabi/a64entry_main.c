/* A C main that calls the built C entries of a64entry.tac. */
#include <stdint.h>
#include <stdio.h>

typedef struct { int a, b, c; } S12;
int64_t zk_entry(S12 s, int64_t k);
int64_t zk_calls(void);
typedef struct { int64_t a, b, c; } S24;
S24 zk_make24(int64_t x);  /* a result through memory (x8) */
S12 zk_make12(S12 s);      /* a struct in registers both ways: reversed */
/* The ninth and tenth arguments on the stack, of which C writes the low byte. */
int64_t zk_pick(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h, _Bool flag,
                signed char small);

/* Leaves -1 in the outgoing stack slots of its caller's next call. */
__attribute__((noinline)) int64_t fill(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
                                       int64_t h, int64_t i, int64_t j) {
    return a + b + c + d + e + f + g + h + i + j;
}

int main(void) {
    S12 s = {2, 5, 4};
    int64_t v = zk_entry(s, 14);  /* (2 + 5) * 4 + 14 */
    printf("entry %lld %lld\n", (long long)v, (long long)zk_calls());  /* 12 + 1 + strlen("zirk") */
    S24 m = zk_make24(3);
    S12 r = zk_make12(s);
    printf("make %lld %lld %lld %d %d %d\n", (long long)m.a, (long long)m.b, (long long)m.c, r.a, r.b, r.c);
    int64_t f = fill(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int64_t p = zk_pick(1, 2, 3, 4, 5, 6, 7, 8, 0, 5);
    f += fill(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int64_t q = zk_pick(1, 2, 3, 4, 5, 6, 7, 8, 1, -7);
    printf("pick %lld %lld %lld\n", (long long)p, (long long)q, (long long)f);
    return 0;
}
