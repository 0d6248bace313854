/*
 * Prints short groups of doubles with %g, so whole values show no decimal point, then two
 * integers.
 */
#include <stdio.h>
static void show(double x, double y, double z, double w) { printf("%g %g %g %g\n", x, y, z, w); }
int main(void) {
    printf("%g %g\n", 3.0, 1.0);
    printf("%g %g %g\n", 4.0, 3.0, 2.0);
    show(4, 3, 2, 1);
    show(1, 1, 2, 2);
    printf("%g %g\n", 2.0, 4.0);
    printf("%g %g\n", 1.5, 1.0);
    show(1, 2, 3, 4);
    printf("%lld %lld\n", 9LL, 7LL);
    return 0;
}
