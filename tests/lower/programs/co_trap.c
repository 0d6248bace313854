/*
 * Prints two lines, flushes them and exits with status 101.
 */
#include <stdio.h>
int main(void) {
    printf("1\n0\n");
    fflush(stdout);
    return 101;
}
