/*
 * Prints the results of square roots, wide multiplication, carry, layout, atomic and byte-copy
 * operations in small independent groups.
 */
#include <emmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct P { int32_t a; uint8_t b; int64_t c; };

int main(void) {
    double x = 2.0;
    double y = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
    float f = 9.0f;
    float g = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(f)));
    printf("%.6f %.6f\n", y, (double)g);
    uint64_t a = 0xFFFFFFFFFFFFFFFFull;
    /* Widening one operand first makes the product 128 bits; the high half of (2^64 - 1)^2 is 2^64
       - 2. */
    uint64_t h = (uint64_t)(((unsigned __int128)a * a) >> 64);
    int64_t s = -5;
    int64_t hs = (int64_t)(((__int128)s * 3) >> 64);
    printf("%llu %lld\n", (unsigned long long)h, (long long)hs);
    /* Unsigned addition wraps, so a sum smaller than an operand means a carry: here lo is 1 and
       carry is 1. */
    uint64_t lo = a + 2, carry = lo < a;
    printf("%llu %llu\n", (unsigned long long)lo, (unsigned long long)carry);
    uint64_t d = 1ull - 2ull, bo = 1;
    printf("%llu %llu\n", (unsigned long long)d, (unsigned long long)bo);
    printf("%lld %lld %lld %lld\n", (long long)sizeof(struct P), (long long)_Alignof(struct P), (long long)sizeof(int16_t),
           (long long)sizeof(uint8_t *));
    uint8_t n1 = 200;
    int32_t n2 = -9;
    printf("%d %d\n", n1, n2);
    int32_t w = 10;
    int32_t old = __atomic_fetch_add(&w, 5, __ATOMIC_SEQ_CST);
    int32_t e1 = 15, e2 = 15;
    int ok = __atomic_compare_exchange_n(&w, &e1, 20, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    /* w is 20 by now, so the comparison with 15 fails, stores 20 in e2 and leaves w alone. */
    int bad = __atomic_compare_exchange_n(&w, &e2, 30, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    w = w + 1;
    printf("%d %d %d %d\n", old, ok, bad, w);
    uint8_t buf[8] = {0};
    memset(buf, 65, 4);
    /* Bytes 4 and 5 become 65, while buf[6] stays 0. */
    memmove(buf + 4, buf, 2);
    printf("%d %d %d %d\n", buf[0], buf[3], buf[4], buf[6]);
    printf("%s %s %lld\n", "hello", "world", 5ll);
    printf("%lld %lld\n", 4ll, 9ll);
    printf("%lld %lld %s\n", 6ll, 0ll, "abcdef");
    printf("%d\n", buf[3]);
    return 0;
}
