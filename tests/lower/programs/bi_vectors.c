/*
 * Runs element-wise arithmetic, selection, reduction, shift and widening over small fixed arrays,
 * with later loops consuming what earlier ones left in c, d and f.
 */
#include <stdint.h>
#include <stdio.h>

static int32_t bump(void) { return 3; }

int main(void) {
    int32_t a[4] = {1, 2, 3, -4}, b[4] = {10, 20, 30, 40}, c[4], d[4], f[4], g[4], s[4], sh[4];
    uint32_t e[4] = {0};
    for (int i = 0; i < 4; i++) c[i] = a[i] + b[i];
    for (int i = 0; i < 4; i++) c[i] += a[i];
    /* c already holds a added twice, so lane 0 is 12 * 10 - 1 = 119. */
    for (int i = 0; i < 4; i++) d[i] = c[i] * b[i] - a[i];
    for (int i = 0; i < 4; i++) f[i] = 7;
    f[2] = 100;
    for (int i = 0; i < 4; i++) g[i] = d[i] < f[i] ? d[i] : f[i];
    int all = 1;
    for (int i = 0; i < 4; i++) all &= a[i] == a[i];
    printf("%d %d %d %d\n", d[0], d[1], d[2], d[3]);
    printf("%d %d %d %d | %u\n", g[0], g[1], g[2], g[3], e[1]);
    /* Seeding from element 0 lets the loop start at 1 and gives correct results for negative
       values too. */
    int32_t mx = d[0], mn = a[0];
    for (int i = 1; i < 4; i++) {
        if (d[i] > mx) mx = d[i];
        if (a[i] < mn) mn = a[i];
    }
    printf("%d %d %d\n", mx, mn, all);
    for (int i = 0; i < 4; i++) s[i] = b[i];
    /* Shifting as unsigned avoids undefined behaviour for the negative element; -4 comes back as
       -16. */
    for (int i = 0; i < 4; i++) sh[i] = (int32_t)((uint32_t)a[i] << 2);
    printf("%d %d\n", s[3], sh[3]);
    int32_t sum = 0;
    for (int i = 0; i < 4; i++) sum += c[i];
    printf("%d\n", sum);
    int16_t w[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    int32_t wl[4];
    for (int i = 0; i < 4; i++) wl[i] = w[i];
    printf("%d %d\n", wl[1], wl[3]);
    int32_t k = bump();
    for (int i = 0; i < 4; i++) f[i] += k;
    printf("%d\n", f[0]);
    return 0;
}
