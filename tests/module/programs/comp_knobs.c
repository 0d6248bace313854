/*
 * Prints four fixed lines, their numbers given as constant expressions, and returns 0.
 */
#include <stdio.h>
int main(void) {
    printf("main saw %d\n", 16);
    printf("ui note %d\n", 15);
    printf("%d %d %lld\n", 10 + 1 + 5, 10 + 2 + 3, 4LL);
    printf("%d %lld\n", 40, 14LL);
    return 0;
}
