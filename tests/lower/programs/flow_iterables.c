/*
 * Sums arrays, partial ranges and string bytes into running totals, some of them weighted by
 * index.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
static uint8_t gl[4] = {1, 2, 3, 250};
int main(void) {
    int16_t vals[3] = {7, 8, 9};
    int64_t backing[3] = {5, 6, 7};
    int64_t t = 0;
    for (int i = 0; i < 3; i++) t += vals[i];
    /* Starts at 1, so 5 is left out and 13 is added. */
    for (int i = 1; i < 3; i++) t += backing[i];
    for (const char *c = "nm"; *c; c++) t += (uint8_t)*c;
    /* The weighted bytes add 0 + 2 + 6 + 750 = 758. */
    for (int i = 0; i < 4; i++) t += (int64_t)gl[i] * i;
    for (const char *c = "glob"; *c; c++) t += (uint8_t)*c;
    printf("%lld %lld\n", (long long)t, 600LL);
    printf("%d %d ", (int)strlen("one"), (int)strlen("three"));
    for (int i = 0; i < 2; i++) printf("%d:%d ", i, 2);
    printf("\n");
    static const int64_t sizes[4] = {10, 20, 30, 40};
    static const char *names[3] = {"a", "bb", "ccc"};
    int64_t ct = 0;
    for (int i = 0; i < 4; i++) ct += sizes[i] * i;
    for (int i = 0; i < 3; i++) ct += (int64_t)strlen(names[i]);
    printf("%lld\n", (long long)ct);
    return 0;
}
