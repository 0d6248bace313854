/*
 * Reads and changes static globals through helpers, and returns a value built from them as the
 * exit status.
 */
#include <stdio.h>
#include <stdint.h>

enum { Idle = 0, Run = 5, Stop = 6 };
enum { A = 1000000, B = 1000001 };
typedef struct { int64_t hits; uint8_t last; } Counter;

#define LIMIT 12
#define SCALE 3
static int64_t total = 7;
static uint8_t mode = Run;
static Counter stats = {2, Idle};
/* A static initialiser must be constant, which the macros allow: 12 * 3 + 1 = 37. */
static int64_t derived = LIMIT * SCALE + 1;

static int64_t bump(int64_t by) {
    total = total + by;
    stats.hits += 1;
    return total;
}

static int32_t classify(uint8_t m) {
    if (m == Idle) return 0; else if (m == Run) return 1;
    return 2;
}

static int64_t walk(int64_t n) {
    int64_t sum = 0, i = 0;
    for (;;) {
        /* Incrementing first keeps continue from looping forever on a multiple of 3. For n = 12
           the eight values kept sum to 48, giving 480 + 8 = 488. */
        i += 1;
        if (i > n) break;
        if (i % 3 == 0) continue;
        sum += i * 10;
        sum += 1;
    }
    return sum;
}

int main(void) {
    printf("%lld %d %lld %lld\n", (long long)total, mode, (long long)stats.hits, (long long)derived);
    bump(5);
    bump(LIMIT);
    mode = Stop;
    stats.last = mode;
    printf("%lld %d %lld %d\n", (long long)total, mode, (long long)stats.hits, stats.last);
    printf("%d %d %d\n", classify(Idle), classify(Run), classify(Stop));
    printf("%lld %lld\n", (long long)A, (long long)B);
    printf("%lld\n", (long long)walk(LIMIT));
    /* classify gives 2 and the two bump calls raised hits to 4, so the status is 6. */
    return classify(mode) + (int32_t)stats.hits;
}
