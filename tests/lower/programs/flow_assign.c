/*
 * Prints two lines of fixed text and integers, with no computation.
 */
#include <stdio.h>
int main(void) {
    printf("%s %d\n", "lit", 3);
    printf("again again elem local put slot changed ");
    printf("%lld %lld\n", 4LL, 1LL);
    return 0;
}
