/*
 * Runs countdown and counting loops whose bodies use the updated counter, printing 43210 0 first.
 */
#include <stdio.h>
int main(void) {
    long long s = 0, n = 5;
    while (n > 0) { n -= 1; s = s * 10 + n; }
    printf("%lld %lld\n", s, n);
    for (long long i = 0; i < 4; i++) printf("%lld: %lld %lld\n", i, i + 1, (i + 1) * (i + 1));
    long long e = 100;
    while (e > 0) {
        e -= 1;
        long long v = e;
        /* At 94 the loop breaks, after printing 99, 97 and 95, so the last line shows 94. */
        if (v < 95) break;
        if (v % 2 == 0) continue;
        printf("odd %lld\n", v);
    }
    printf("left %lld\n", e);
    return 0;
}
