/*
 * Multiplies 3 by 3 matrices, takes a weighted sum over one of them, and marks cells with odd
 * values.
 */
#include <stdio.h>
#include <stdint.h>
#include <stdbool.h>
typedef struct { int32_t v; bool mark; } Cell;
static const int64_t PRIMES[5] = {2, 3, 5, 7, 11};
static const double SCALE[2] = {0.5, 2.25};
/* out must be a separate array, because a and b are still read after the first results are stored. */
static void mul(int64_t a[3][3], int64_t b[3][3], int64_t out[3][3]) {
    for (int i = 0; i < 3; i++) for (int j = 0; j < 3; j++) {
        int64_t s = 0; for (int k = 0; k < 3; k++) s += a[i][k] * b[k][j]; out[i][j] = s;
    }
}
int main(void) {
    int64_t a[3][3], b[3][3], c[3][3];
    /* a is filled with 1 to 9 and b[i][j] is 5 * (i - j), so c[0][0] is 2 * 5 + 3 * 10 = 40. */
    for (int64_t i = 0; i < 3; i++) for (int64_t j = 0; j < 3; j++) { a[i][j] = i * 3 + j + 1; b[i][j] = (i - j) * PRIMES[2]; }
    mul(a, b, c);
    for (int i = 0; i < 3; i++) { for (int j = 0; j < 3; j++) printf("%lld ", (long long)c[i][j]); printf("\n"); }
    int64_t total = 0;
    for (int64_t i = 0; i < 3; i++) for (int64_t j = 0; j < 3; j++) total += a[i][j] * (i + 1) * (j + 2);
    printf("%lld %lld %lld\n", (long long)total, (long long)(PRIMES[0] * PRIMES[4]), (long long)a[2][2]);
    printf("%.3f %d %d\n", SCALE[0] * SCALE[1], 'z', 'k');
    Cell cells[6] = {0};
    for (int i = 0; i < 6; i++) cells[i].v = i * 7;
    for (int i = 0; i < 6; i++) if (cells[i].v % 2 == 1) cells[i].mark = true;
    for (int i = 0; i < 6; i++) printf("%d%c ", cells[i].v, cells[i].mark ? 42 : 46);
    printf("\n");
    return 0;
}
