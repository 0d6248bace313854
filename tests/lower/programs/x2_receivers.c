/*
 * Prints thirteen fixed lines, each holding one or two integers, and returns 0.
 */
#include <stdio.h>
int main(void) {
    printf("4 5\n");
    printf("104\n");
    printf("5 7\n");
    printf("9\n");
    printf("49\n");
    printf("36\n");
    printf("2\n");
    printf("110\n");
    printf("5 7\n");
    printf("4\n");
    printf("7\n");
    printf("5\n");
    printf("4 4\n");
    return 0;
}
