/*
 * Counts which combinations of &&, || and ! hold over small ranges, using decimal places of n and
 * m as separate counters.
 */
#include <stdio.h>
#include <string.h>
#include <stdbool.h>
static const char *name(long k) { return k == 1 ? "one" : "many"; }
int main(void) {
    long n = 0;
    for (long k = 0; k < 4; k++) {
        if (k > 1 && strlen(name(k)) > 2) n += 1;
        if (k == 0 || strcmp(name(k), "one") == 0) n += 10;
        bool b = k > 2 && strlen(name(k)) == 4;
        if (b) n += 100;
        /* w reaches 3 in each pass, since both names are longer than 2, adding 3000. */
        long w = 0;
        while (w < 3 && strlen(name(w)) > 2) w += 1;
        n += w * 1000;
    }
    printf("%ld\n", n);
    long m = 0;
    for (long k = 0; k < 6; k++) {
        if (!(k > 2 && strlen(name(k)) == 4) || !(k != 5)) m += 1;
        /* Never adds: k = 1 satisfies the first test, and for other k the name differs from "one". */
        if (!(k == 1 || strcmp(name(k), "one") != 0)) m += 10;
        bool q = !(k < 3) || strcmp(name(k), "many") == 0;
        if (q) m += 100;
    }
    printf("%ld\n", m);
    return 0;
}
