/*
 * Counts primes below len by crossing out multiples, leaving the flags for the caller to read.
 */
#include <stdio.h>
#include <stdint.h>
#include <stdbool.h>
/* len must be at least 2, because flags[0] and flags[1] are written unconditionally. */
static int64_t sieve(bool *flags, int64_t len) {
    for (int64_t i = 0; i < len; i++) flags[i] = true;
    flags[0] = false;
    flags[1] = false;
    int64_t p = 2;
    while (p * p < len) {
        if (flags[p]) {
            /* Smaller multiples of p have a smaller prime factor and are already crossed out. */
            int64_t m = p * p;
            while (m < len) { flags[m] = false; m += p; }
        }
        p += 1;
    }
    int64_t n = 0;
    for (int64_t i = 0; i < len; i++) if (flags[i]) n += 1;
    return n;
}
int main(void) {
    bool flags[1000] = {0};
    printf("%lld\n", (long long)sieve(flags, 1000));
    int64_t last = 0, sum = 0;
    for (int64_t i = 0; i < 1000; i++) if (flags[i]) { last = i; sum += i; }
    printf("%lld %lld\n", (long long)last, (long long)sum);
    /* Resets and counts the first 100 entries and leaves the rest as they were; the result is 25. */
    printf("%lld\n", (long long)sieve(flags, 100));
    bool small[30] = {0};
    printf("%lld\n", (long long)sieve(small, 30));
    for (int64_t i = 0; i < 30; i++) if (small[i]) printf(" %lld", (long long)i);
    printf("\n");
    return 0;
}
