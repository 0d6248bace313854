/*
 * Prints entries and sums from constant tables of integers, strings, structs and doubles, then
 * copies one table to a local array.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
typedef struct { uint8_t code; int32_t weight; const char *name; } Op;
enum { Red = 0, Green = 5, Blue = 6 };
static const int32_t PRIMES[8] = {2, 3, 5, 7, 11, 13, 17, 19};
static const char *NAMES[4] = {"zero", "one", "two", "three"};
static const Op OPS[3] = {{1, -4, "add"}, {2, 0, "sub"}, {9, 70000, "mul"}};
/* Enum constants are stored by value, so the table prints as 6 0 5. */
static const int SHADES[3] = {Blue, Red, Green};
/* The outer values do not fit in 32 bits, so the element type has to be 64-bit. */
static const int64_t BIG[3] = {-9000000000LL, 0, 9000000000LL};
static const double SCALE[3] = {0.5, 2.0, -1.25};
static const int32_t SQUARES[5] = {0, 1, 4, 9, 16};
static const uint8_t ODDS[4] = {1, 3, 5, 7};
static const int32_t CUBES[3] = {1, 8, 27};
/* Returns 0 for n = 0; adding in 64 bits leaves room for sums beyond int32_t. */
static int64_t sum(const int32_t *v, int64_t n) {
    int64_t s = 0;
    for (int64_t i = 0; i < n; i++) s += v[i];
    return s;
}
int main(void) {
    int64_t total = 0;
    for (int i = 0; i < 8; i++) total += PRIMES[i];
    printf("primes %lld\n", (long long)total);
    for (int i = 0; i < 4; i++) printf("%s:%lld ", NAMES[i], (long long)strlen(NAMES[i]));
    printf("\n");
    for (int i = 0; i < 3; i++) printf("%d %d %s\n", OPS[i].code, OPS[i].weight, OPS[i].name);
    printf("%d %d %d\n", SHADES[0], SHADES[1], SHADES[2]);
    printf("%lld %lld %lld\n", (long long)BIG[0], (long long)BIG[1], (long long)BIG[2]);
    printf("%.3f %.3f %.3f\n", SCALE[0], SCALE[1], SCALE[2]);
    printf("%lld %lld\n", (long long)sum(SQUARES, 5), (long long)sum(CUBES, 3));
    printf("%lld %d\n", 4LL, ODDS[3]);
    const int32_t local[3] = {10, 20, 30};
    printf("%lld\n", (long long)sum(local, 3));
    int32_t copy[8];
    memcpy(copy, PRIMES, sizeof copy);
    /* Changes just the copy, so PRIMES[0] still prints as 2. */
    copy[0] = 100;
    printf("%d %d\n", copy[0], PRIMES[0]);
    return 0;
}
