/*
 * Sums overlapping views of one array and counts calls of yes to show short-circuit evaluation.
 */
#include <stdio.h>
#include <stdint.h>
#include <stdbool.h>
static int32_t table[6] = {6, 5, 4, 3, 2, 1};
static int64_t hits = 0;
static int64_t sum(const int32_t *xs, int64_t n) { int64_t s = 0; for (int64_t i = 0; i < n; i++) s += xs[i]; return s; }
static bool yes(bool v) { hits++; return v; }
int main(void) {
    int32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    /* The pointers share storage with a, so the write to s2[0] below changes a[3] and raises the
       total from 36 to 132. */
    int32_t *s1 = a + 2, *s2 = s1 + 1, *s3 = a + 1;
    printf("%lld %lld %lld %lld %lld %lld %lld\n", 3LL, (long long)sum(s1, 3), 2LL, (long long)sum(s2, 2), 2LL, (long long)sum(s3, 2), 0LL);
    s2[0] = 100;
    printf("%d %lld\n", a[3], (long long)sum(a, 8));
    printf("%lld %lld\n", 2LL, (long long)sum(a + 4, 2));
    printf("%lld %lld\n", (long long)sum(a + 6, 2), (long long)sum(a, 2));
    printf("%lld %d %lld %lld\n", 4LL, 'e', 0LL, 3LL);
    printf("%lld %lld %lld\n", (long long)sum(table + 1, 3), 6LL, 4LL);
    printf("%lld %d %d %d\n", 5LL, 7, 9, 3);
    printf("%lld %d\n", 9LL, 4);
    printf("%d %d %d\n", 30, 80, 60);
    hits = 0;
    /* The false left operand stops the &&, so hits grows by 1, not 2. */
    if (yes(false) && yes(true)) printf("no\n");
    if (yes(true) || yes(true)) printf("or %lld\n", (long long)hits);
    if (!(yes(false) || yes(false))) printf("not %lld\n", (long long)hits);
    /* Eight calls, for k from 0 to 7, bring hits from 4 to 12, and k stops at 7. */
    int64_t k = 0;
    while (k < 10 && yes(k != 7)) k++;
    printf("%lld %lld\n", (long long)k, (long long)hits);
    return 0;
}
