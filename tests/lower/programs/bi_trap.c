/*
 * Prints one line, flushes it and exits with status 101.
 */
#include <stdio.h>
int main(void) {
    puts("before");
    fflush(stdout);
    return 101;
}
