/*
 * Exercises loops with continue, break, paired counters and array updates, printing totals along
 * the way. The last part replaces the global g as a whole and prints it beside after, which shows
 * that the other global is untouched.
 */
#include <stdio.h>
#include <stdint.h>
typedef struct { int32_t x, y; } P;
typedef struct { int32_t a, b, c; } T;
static T g = {1, 2, 3};
static T after = {7, 8, 9};
static int64_t classify(int64_t n) { if (n < 0) return -1; else if (n == 0) return 0; else if (n < 10) return 1; return 2; }
static const char *name(int64_t k) { return k == 0 ? "zero" : k == 1 ? "one" : "many!"; }
int main(void) {
    int64_t i = 0, acc = 0;
    /* The multiple-of-3 test comes before the exit test, so 21 is skipped and the loop ends with i
       = 22; acc is 210 - 63 = 147. */
    while (1) { i++; if (i % 3 == 0) continue; if (i > 20) break; acc += i; }
    printf("%lld %lld\n", (long long)i, (long long)acc);
    /* An int counter can reach 256 and end the loop; a uint8_t would wrap from 255 to 0 and never
       fail the condition. */
    int64_t c8 = 0; for (int b = 250; b <= 255; b++) c8 += b;
    printf("%lld %d\n", (long long)c8, 255);
    int64_t cnt = 0; for (int64_t k = 0; k < 7; k++) cnt += k;
    for (int64_t k = 5, j = 0; k <= 8; k++, j++) cnt += k * j;
    printf("%lld\n", (long long)cnt);
    P ps[3] = {{1, 2}, {3, 4}, {5, 6}};
    int32_t sx = 0;
    /* y is added before it is cleared, so the next loop adds nothing and sx stays 25. */
    for (int k = 0; k < 3; k++) { sx += ps[k].x * k + ps[k].y; ps[k].y = 0; }
    for (int k = 0; k < 3; k++) sx += ps[k].y;
    printf("%d\n", sx);
    for (int k = 0; k < 3; k++) sx += ps[k].x;
    printf("%d\n", sx);
    int64_t total = 0; for (int64_t k = 0; k < 4; k++) total += (k + 1) * (k + 1) * (k + 1);
    printf("%lld\n", (long long)total);
    /* "abc" then "xy" from the second byte on: a*1, y*2 */
    int64_t bytes = 'a' * 1 + 'y' * 2;
    printf("%lld\n", (long long)bytes);
    const char *m = "many!"; for (int k = 0; m[k]; k++) printf("%d%c", k, m[k]);
    printf("\n");
    for (int k = 0; k < 3; k++) {
        const char *w = name(k);
        for (int j = 0; w[j]; j++) { if (w[j] == 'n') continue; if (w[j] == '!') break; printf("%c", w[j]); }
        printf(" ");
    }
    printf("\n");
    int64_t pairs = 0;
    for (int a = 0; a < 10; a++) {
        if (a == 8) break;
        /* Same-parity pairs are skipped before the b > 6 test, so the break comes at the first odd
           sum with b past 6; 12 pairs are counted. */
        for (int b = a; b < 10; b++) { if ((a + b) % 2 == 0) continue; if (b > 6) break; pairs++; }
    }
    printf("%lld\n", (long long)pairs);
    printf("%lld %lld %lld %lld\n", (long long)classify(-5), (long long)classify(0), (long long)classify(5), (long long)classify(50));
    for (int k = 0; k < 2; k++) printf("%d:%d ", k, ps[k + 1].x);
    printf("\n");
    g = (T){4, 5, 6};
    T t = g; t.c += 10; g = t;
    printf("%d %d %d | %d %d %d\n", g.a, g.b, g.c, after.a, after.b, after.c);
    return 0;
}
