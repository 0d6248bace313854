/*
 * Prints fixed lines around two integer sums, t and w, which come to 346 and 1316.
 */
#include <stdio.h>
int main(void) {
    printf("255 0 0\n");
    printf("1 20 -7 300 7\n");
    printf("2.00 title T 4\n");
    long long t = 1 - 7 + 300 + 4 + 5 + 6 + 7 + 30;
    long long w = 1000 - 7 + 300 + 4 + 5 + 6 + 7 + 1;
    printf("%lld %lld 1\n", t, w);
    printf("99 10 7 5\n");
    printf("42 0 0.5 1\n");
    printf("5 1 0\n");
    return 0;
}
