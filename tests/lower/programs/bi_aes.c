/*
 * Encrypts one 16-byte block with AES-128 through the AES-NI intrinsics and prints it as hex,
 * deriving each round key just before the round that uses it.
 */
#include <stdint.h>
#include <stdio.h>
#include <wmmintrin.h>

/* Advances the caller's k to the next round key, then applies it to s, so rounds must run in
   order. t[3] is the rotated, substituted last key word xored with r, which must be a compile-time
   constant. */
#define ROUND(r, last)                                                    \
    do {                                                                  \
        uint32_t t[4], w[4];                                              \
        _mm_storeu_si128((__m128i *)t, _mm_aeskeygenassist_si128(k, r)); \
        _mm_storeu_si128((__m128i *)w, k);                                \
        w[0] ^= t[3];                                                     \
        w[1] ^= w[0];                                                     \
        w[2] ^= w[1];                                                     \
        w[3] ^= w[2];                                                     \
        k = _mm_loadu_si128((__m128i *)w);                                \
        s = last ? _mm_aesenclast_si128(s, k) : _mm_aesenc_si128(s, k);   \
    } while (0)

__attribute__((target("aes,sse2"))) static void run(void) {
    uint8_t kb[16], sb[16];
    for (int i = 0; i < 16; i++) kb[i] = (uint8_t)i, sb[i] = (uint8_t)(i * 0x11);
    __m128i k = _mm_loadu_si128((__m128i *)kb), s = _mm_loadu_si128((__m128i *)sb);
    s = _mm_xor_si128(s, k);
    ROUND(0x01, 0);
    ROUND(0x02, 0);
    ROUND(0x04, 0);
    ROUND(0x08, 0);
    ROUND(0x10, 0);
    ROUND(0x20, 0);
    ROUND(0x40, 0);
    ROUND(0x80, 0);
    /* Doubling 0x80 overflows the byte and reduces to 0x1b. */
    ROUND(0x1b, 0);
    /* The final round skips MixColumns, hence last = 1. */
    ROUND(0x36, 1);
    _mm_storeu_si128((__m128i *)sb, s);
    for (int i = 0; i < 16; i++) printf("%02x", sb[i]);
    printf("\n");
}

int main(void) {
    run();
    return 0;
}
