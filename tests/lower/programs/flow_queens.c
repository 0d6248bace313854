/*
 * Places one queen per row by backtracking: solve counts the complete boards, while first stops at
 * the first one and leaves it in cols.
 */
#include <stdio.h>
#include <stdint.h>
#include <stdbool.h>
static bool safe(const int32_t *placed, int64_t row, int32_t col) {
    for (int64_t r = 0; r < row; r++) {
        int32_t c = placed[r];
        if (c == col) return false;
        int32_t d = (int32_t)(row - r);
        /* Two queens share a diagonal when their column distance equals their row distance d. */
        if (c - col == d || col - c == d) return false;
    }
    return true;
}
static int64_t solve(int32_t *cols, int64_t row, int32_t n) {
    if (row == (int64_t)n) return 1;
    int64_t count = 0;
    /* No undo is needed: safe reads just the rows before this one, and cols[row] is overwritten by
       the next candidate. */
    for (int32_t col = 0; col < n; col++)
        if (safe(cols, row, col)) { cols[row] = col; count += solve(cols, row + 1, n); }
    return count;
}
static bool first(int32_t *cols, int64_t row, int32_t n) {
    if (row == (int64_t)n) return true;
    for (int32_t col = 0; col < n; col++)
        if (safe(cols, row, col)) { cols[row] = col; if (first(cols, row + 1, n)) return true; }
    return false;
}
int main(void) {
    int32_t cols[10] = {0};
    for (int64_t n = 1; n <= 9; n++) printf("%d: %lld\n", (int32_t)n, (long long)solve(cols, 0, (int32_t)n));
    if (first(cols, 0, 8)) {
        for (int i = 0; i < 8; i++) printf("%d ", cols[i]);
        printf("\n");
    }
    return 0;
}
