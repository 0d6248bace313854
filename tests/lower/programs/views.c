/*
 * Reads and changes arrays through pointer-and-count parameters, with a weighted sum, a byte hash,
 * a maximum search and an in-place update. Changes made by bump show in the caller's array, while
 * the memcpy copy keeps its values. The exit status is the winning id, 3.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>

typedef struct { int32_t id; int16_t score; } Item;

/* Weights start at 1, so {3, 1, 4, 1, 5} gives 3 + 2 + 12 + 4 + 25 = 46; after bump adds 100 to
   each element it gives 1546. */
static int64_t total(const int64_t *xs, int64_t n) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; i++) s += xs[i] * (i + 1);
    return s;
}
/* Each step multiplies the running value by 31, so byte order matters as well as content. */
static int64_t bytes_sum(const uint8_t *b, int64_t n) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; i++) s = s * 31 + (int64_t)b[i];
    return s;
}
/* The strict comparison keeps the first of equal scores; an empty array, or one whose scores are
   all -32768, returns -1. */
static int32_t best(const Item *items, int64_t n) {
    int16_t top = -32768;
    int32_t id = -1;
    for (int64_t i = 0; i < n; i++)
        if (items[i].score > top) { top = items[i].score; id = items[i].id; }
    return id;
}
static void bump(int64_t *xs, int64_t n) { for (int64_t i = 0; i < n; i++) xs[i] += 100; }

int main(void) {
    int64_t nums[5] = {3, 1, 4, 1, 5};
    printf("%lld\n", (long long)total(nums, 5));
    bump(nums, 5);
    printf("%lld %lld\n", (long long)total(nums, 5), (long long)nums[4]);
    int64_t copy[5];
    memcpy(copy, nums, sizeof nums);
    /* The copy was taken after bump, so it still holds 103 when this element becomes 0. */
    nums[0] = 0;
    printf("%lld %lld\n", (long long)copy[0], (long long)nums[0]);
    const char *h = "hello views";
    printf("%lld\n", (long long)bytes_sum((const uint8_t *)h, (int64_t)strlen(h)));
    Item items[4] = {{1, 7}, {2, -3}, {3, 300}, {4, 299}};
    printf("%d\n", best(items, 4));
    int64_t total_i = 0;
    for (int64_t k = 1; k <= 10; k++) total_i += k;
    printf("%lld\n", (long long)total_i);
    return best(items, 4);
}
