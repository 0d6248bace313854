/* A C main that calls the built C entries of a64entry.tac. */
#include <stdint.h>
#include <stdio.h>

typedef struct { int a, b, c; } S12;
int64_t zk_entry(S12 s, int64_t k);
int64_t zk_calls(void);
typedef struct { int64_t a, b, c; } S24;
S24 zk_make24(int64_t x);  /* a result through memory (x8) */
S12 zk_make12(S12 s);      /* a struct in registers both ways: reversed */

int main(void) {
    S12 s = {2, 5, 4};
    int64_t v = zk_entry(s, 14);  /* (2 + 5) * 4 + 14 */
    printf("entry %lld %lld\n", (long long)v, (long long)zk_calls());  /* 12 + 1 + strlen("zirk") */
    S24 m = zk_make24(3);
    S12 r = zk_make12(s);
    printf("make %lld %lld %lld %d %d %d\n", (long long)m.a, (long long)m.b, (long long)m.c, r.a, r.b, r.c);
    return 0;
}
