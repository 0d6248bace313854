/*
 * Mixes integers of different widths and signedness, printing the values that C's conversions to a
 * common type produce. Casts on the results either keep the value or cut it to a narrower type.
 */
#include <stdio.h>
#include <stdint.h>
int main(void) {
    int32_t small = 2147483647; int64_t big = 10, far = 4294967297LL, all = 4294967295LL;
    int32_t neg = -1; int16_t h = 30000; int8_t b8 = 100; int32_t w = 30000;
    uint8_t u8v = 255; uint16_t u16v = 65535; uint32_t u32v = 4000000000u; uint64_t u64v = 18446744073709551615ull;
    int8_t i8v = 100; int32_t k = 100000; int64_t mask = 1099511627520LL;
    printf("%lld\n", (long long)(small + big));
    printf("%lld\n", (long long)(big + small));
    /* Left-to-right grouping matters here: the first subtraction is already 64-bit, so the second
       cannot overflow 32 bits and the result is -4294967284. */
    printf("%lld\n", (long long)(big - small - small));
    printf("%lld\n", (long long)(small - big * 1000000000));
    printf("%lld\n", (long long)(k * (int64_t)k));
    printf("%lld\n", (long long)((int64_t)k * k));
    printf("%lld\n", (long long)(far / small));
    printf("%lld\n", (long long)(far % small));
    /* neg is sign-extended to 64 one bits, so the AND returns mask unchanged. */
    printf("%lld\n", (long long)(neg & mask));
    printf("%lld\n", (long long)(mask | neg));
    printf("%lld\n", (long long)(neg ^ all));
    printf("%d\n", small < far);
    printf("%d\n", far > small);
    /* The comparison is done in 64 bits, where -1 and 4294967295 differ, so this prints 0. */
    printf("%d\n", neg == all);
    printf("%d\n", all != neg);
    printf("%d\n", neg < all);
    printf("%lld\n", (long long)(int32_t)(h + w));
    printf("%lld\n", (long long)(int32_t)(w + h));
    printf("%lld\n", (long long)(int16_t)(b8 + h));
    printf("%lld\n", (long long)(uint32_t)(u8v + u32v));
    printf("%lld\n", (long long)(u32v + big));
    printf("%lld\n", (long long)(int32_t)(u16v + w));
    /* neg converts to the largest uint64_t, and the sum wraps to 18446744073709551614. */
    printf("%llu\n", (unsigned long long)(neg + u64v));
    /* The int sum 355 is cut to 99 here, and to the same 99 as int8_t below. */
    printf("%lld\n", (long long)(uint8_t)(u8v + i8v));
    printf("%lld\n", (long long)(int8_t)(i8v + u8v));
    int64_t s = small + big; int64_t t = s - small;
    printf("%lld %lld\n", (long long)s, (long long)t);
    printf("%lld\n", (long long)(small + big));
    int64_t acc = 0; acc = small + small + big;
    printf("%lld\n", (long long)acc);
    return 0;
}
