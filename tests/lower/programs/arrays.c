/*
 * Sorts integers and small structs in place with qsort, sums the integers and fills a byte grid,
 * printing each result; the exit status is the largest integer, 99.
 */
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>

typedef struct { int32_t key; uint16_t weight; } Pair;

static int by_value(const void *a, const void *b) {
    int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    /* Compared rather than subtracted, since a 64-bit difference may not fit the int result. */
    return x < y ? -1 : x > y ? 1 : 0;
}
static int by_key(const void *a, const void *b) { return ((const Pair *)a)->key - ((const Pair *)b)->key; }
static int64_t sum(const int64_t *v, int64_t n) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; i++) s += v[i];
    return s;
}

int main(void) {
    int64_t nums[9] = {5, -3, 99, 0, 7, -100, 42, 1, 1};
    qsort(nums, 9, 8, by_value);
    for (int i = 0; i < 9; i++) printf("%lld ", (long long)nums[i]);
    printf("\n%lld\n", (long long)sum(&nums[0], 9));
    Pair pairs[4] = {{30, 1}, {-2, 2}, {17, 3}, {4, 4}};
    /* Each element is 8 bytes: 4 for key, 2 for weight, 2 of padding. */
    qsort(pairs, 4, 8, by_key);
    for (int j = 0; j < 4; j++) printf("%d:%d ", pairs[j].key, pairs[j].weight);
    printf("\n");
    uint8_t grid[3][4] = {{0}};
    grid[1][2] = 200;
    /* 200 + 100 = 300 is cut to uint8_t, so 44 is stored. */
    grid[2][3] = grid[1][2] + 100;
    printf("%d %d\n", grid[1][2], grid[2][3]);
    return (int32_t)nums[8];
}
