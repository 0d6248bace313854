/*
 * Prints six fixed lines of text and numbers, then returns 0.
 */
#include <stdio.h>
int main(void) {
    printf("left 1right 4\n");
    printf("left 3|right 8\n");
    printf("left 5right 12\n");
    printf("7 70 8 80 p7p8\n");
    printf("30\n");
    printf("1 16 4 25\n");
    return 0;
}
