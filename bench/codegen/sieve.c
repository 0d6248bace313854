/*
 * Sieves the primes below 900,000 ten times and returns their count modulo 256.
 */
#include <stdint.h>
#include <string.h>
static unsigned char a[900000];
int main(void) {
    int64_t n = 900000, count = 0;
    for (int r = 0; r < 10; r++) {
        memset(a, 1, n);
        /* Smaller multiples than i * i already have a smaller prime factor. */
        for (int64_t i = 2; i * i < n; i++)
            if (a[i]) for (int64_t j = i * i; j < n; j += i) a[j] = 0;
        count = 0;
        for (int64_t i = 2; i < n; i++) count += a[i];
    }
    return (int)(count % 256);
}
