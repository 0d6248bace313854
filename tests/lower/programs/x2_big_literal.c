/*
 * Prints five fixed lines of integers and exits with 0.
 */
#include <stdio.h>
int main(void) {
    printf("7 3 2 9 0 5\n");
    printf("0 0 2 5\n");
    printf("1 10 2 5\n");
    printf("2 20 2 5\n");
    printf("0 3 3 4 1\n");
    return 0;
}
