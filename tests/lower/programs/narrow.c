/*
 * Shows how arithmetic on 8- and 16-bit values is done in int and then cut back to the narrow type
 * on assignment. The results are printed, and b, 144, becomes the exit status.
 */
#include <stdio.h>
#include <stdint.h>

/* For mix(100, -50, 40), x is 307 cut to 51, y is -150 turned to 106 and z is 40000 turned to
   -25536, so the sum is -25379. */
static int32_t mix(uint8_t a, int8_t b, int16_t c) {
    uint8_t x = a * 3 + 7;
    int8_t y = b - 100;
    int16_t z = c * 1000;
    return (int32_t)x + (int32_t)y + (int32_t)z;
}

int main(void) {
    uint8_t a = 200;
    uint8_t b = a + a;
    int8_t c = 120;
    int8_t d = c + 10;
    uint16_t e = 65000;
    uint16_t f = e + 1000;
    int32_t g = 2147483647;
    int32_t h = g + 1;
    uint32_t i = 0;
    uint32_t j = i - 1;
    printf("%d %d %d %d %d %u\n", b, d, f, h, mix(100, -50, 40), j);
    int64_t k = -7;
    /* Division truncates toward zero, giving -3 and remainder -1, while an arithmetic shift rounds
       down to -4. */
    printf("%lld %lld %lld\n", (long long)(k / 2), (long long)(k % 3), (long long)(k >> 1));
    uint8_t m = 0x81;
    uint8_t n = m << 1;
    uint8_t o = ~m;
    int16_t p = -1;
    uint16_t q = (uint16_t)p;
    printf("%d %d %d %d\n", n, o, q, (int32_t)(int8_t)m);
    uint8_t total = 0;
    int32_t step = 0;
    while (step < 40) {
        /* Forty steps of 13 make 520, which wraps modulo 256 to 8. */
        total += 13;
        step += 1;
    }
    printf("%d\n", total);
    return (int32_t)b;
}
