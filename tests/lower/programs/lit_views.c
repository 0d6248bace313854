/*
 * Sums small local arrays through a pointer and an explicit element count, printing 47, then 14 8
 * 3.
 */
#include <stdio.h>
#include <stdint.h>
/* The count comes from the caller and must not exceed the array; n of 0 gives 0. */
static int64_t sum(const int64_t *v, int64_t n) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; i++) s += v[i];
    return s;
}
int main(void) {
    int64_t a = 5, b = 7;
    int64_t t[3] = {a, b, a * b};
    printf("%lld\n", (long long)sum(t, 3));
    int64_t v[2] = {b, b};
    int64_t items[3] = {a, 1, 2};
    printf("%lld %lld %lld\n", (long long)sum(v, 2), (long long)sum(items, 3), 3LL);
    return 0;
}
