/*
 * A hand-written generator: resume advances the saved state, leaves the next value in out and
 * returns 1, or returns 0 when finished.
 */
#include <stdio.h>
static long long out;
struct count { int state; long long n, i; };
static int resume(struct count *g) {
    switch (g->state) {
    case 0: g->i = 1; break;
    case 1: g->i = g->i + 1; break;
    default: return 0;
    }
    if (g->i <= g->n) { out = g->i; g->state = 1; return 1; }
    /* State 2 falls to the default case, so later calls keep returning 0 without touching i. */
    g->state = 2;
    return 0;
}
int main(void) {
    struct count g = {0, 10, 0};
    long long sum = 0;
    while (resume(&g)) { printf("%lld\n", out); sum += out; }
    printf("sum %lld done %d\n", sum, g.state == 2);
    return 0;
}
