/*
 * Prints fixed lines, with side(3) printing its own line before "run-time" appears.
 */
#include <stdio.h>
static int side(long long n) { printf("side %lld\n", n); return n > 0; }
int main(void) {
    printf("release\n");
    printf("not debug\n");
    printf("two\n");
    printf("fast\n");
    printf("short\n");
    if (side(3)) printf("run-time\n");
    printf("%lld\n", 3LL);
    return 0;
}
