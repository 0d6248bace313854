/*
 * Fills and sums a million-element heap array twenty times, returning the sum modulo 256 as exit
 * status.
 */
#include <stdint.h>
#include <stdlib.h>
int main(void) {
    int64_t n = 1000000, sum = 0;
    int64_t *a = malloc(n * sizeof *a);
    for (int pass = 0; pass < 20; pass++) {
        for (int64_t i = 0; i < n; i++) a[i] = i;
        for (int64_t i = 0; i < n; i++) sum += a[i];
    }
    free(a);
    return (int)(sum % 256);
}
