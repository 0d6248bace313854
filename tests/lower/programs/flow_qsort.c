/*
 * Sorts 200 pseudo-random values in place, checks the order, then looks up values by binary
 * search, which depends on the sort having run first.
 */
#include <stdio.h>
#include <stdint.h>
static uint32_t seed = 12345;
static uint32_t next_rand(void) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % 10000; }
/* Moves values below the last element to the front, then puts that pivot at index i and returns i.
   Needs n of at least 1. {3, 1, 2} becomes {1, 2, 3} and returns 1. */
static int64_t partition(int64_t *a, int64_t n) {
    int64_t hi = n - 1, pivot = a[hi], i = 0;
    for (int64_t j = 0; j < hi; j++)
        if (a[j] < pivot) { int64_t t = a[i]; a[i] = a[j]; a[j] = t; i++; }
    int64_t t = a[i]; a[i] = a[hi]; a[hi] = t;
    return i;
}
static void quicksort(int64_t *a, int64_t n) {
    if (n < 2) return;
    int64_t p = partition(a, n);
    /* The pivot is left out of both parts, so they shrink on every call and the recursion ends. */
    quicksort(a, p);
    quicksort(a + p + 1, n - p - 1);
}
static int64_t find(const int64_t *a, int64_t n, int64_t x) {
    int64_t lo = 0, hi = n;
    /* Narrows to the first index whose value is not below x, so duplicates give the leftmost
       match; lo can end at n, hence the bound check. */
    while (lo < hi) { int64_t mid = lo + (hi - lo) / 2; if (a[mid] < x) lo = mid + 1; else hi = mid; }
    if (lo < n && a[lo] == x) return lo;
    return -1;
}
int main(void) {
    int64_t a[200];
    for (int i = 0; i < 200; i++) a[i] = (int64_t)next_rand();
    quicksort(a, 200);
    int ok = 1;
    for (int i = 1; i < 200; i++) if (a[i - 1] > a[i]) ok = 0;
    printf("%d %lld %lld %lld\n", ok, (long long)a[0], (long long)a[100], (long long)a[199]);
    int64_t hits = 0, sum = 0;
    for (int64_t k = 0; k < 300; k++) { int64_t at = find(a, 200, k * 37); if (at >= 0) { hits++; sum += at; } }
    printf("%lld %lld\n", (long long)hits, (long long)sum);
    printf("%lld %lld\n", (long long)find(a, 200, a[57]), (long long)find(a + 10, 10, a[15]));
    return 0;
}
