/*
 * Prints two fixed lines of three numbers in one call and returns 0.
 */
#include <stdio.h>
int main(void) {
    printf("4 5 3\n3 2 5\n");
    return 0;
}
