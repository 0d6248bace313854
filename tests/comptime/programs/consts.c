/* The twin of programs/consts: the same values, computed at run time. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Computes wrapped integers, a running hash, scaled fractions and small tables, prints them as
   labelled lines with some fixed text, and returns a status taken from the first Fibonacci result. */
static int64_t fib(int64_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    int64_t f = fib(21);
    /* The sum is formed as int, and the cast back keeps the low 8 bits: 260 becomes 4. */
    uint8_t w8 = 250; w8 = (uint8_t)(w8 + 10);
    uint16_t w16 = 65000; w16 = (uint16_t)(w16 * 3);
    /* Adding as unsigned wraps, where signed overflow would be undefined; the cast back gives
       -2147483644. */
    int32_t w32 = (int32_t)((uint32_t)2147483647 + 5u);
    int64_t w64 = (int64_t)((uint64_t)9223372036854775807ll * 3u);
    int8_t n8 = (int8_t)(-128 - 1);
    uint64_t h = 1469598103934665603ull;
    for (int64_t i = 0; i < 1000; i++) h = (h ^ (uint64_t)i) * 1099511628211ull;
    double t = 1.0 / 3.0;
    float q = 1.5f * 1.5f + 0.25f;
    int64_t a[6];
    for (int64_t i = 0; i < 6; i++) a[i] = i * (i + 1) / 2;
    printf("F=%lld W8=%u W16=%u W32=%d W64=%lld N8=%d H=%llu\n", (long long)f, w8, w16, w32, (long long)w64, n8,
           (unsigned long long)h);
    /* Casting truncates the scaled fractions, so T prints 333333333333 and Q, from 2.5, prints
       2500. */
    printf("T=%lld Q=%lld S=ababab! A=%lld,%lld,%lld,%lld,%lld,%lld\n", (long long)(t * 1000000000000.0),
           (long long)(q * 1000.0f), (long long)a[0], (long long)a[1], (long long)a[2], (long long)a[3],
           (long long)a[4], (long long)a[5]);
    printf("B=200 -7 5000 abab! true 9\n");
    int32_t sq[5];
    for (int64_t i = 0; i < 5; i++) sq[i] = (int32_t)(i * i - 3);
    printf("SH=empty, circle %lld, rect -7 200 ab! SQ=%d,%d,%d,%d,%d n=5 G=hi there\n", (long long)fib(10), sq[0], sq[1], sq[2],
           sq[3], sq[4]);
    /* fib(21) is 10946, so the exit status is 46. */
    return (int)(f % 100);
}
