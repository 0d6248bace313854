/*
 * Prints fixed text apart from one computed sum, 17.
 */
#include <stdio.h>
int main(void) {
    printf("7 3\n30\n80\n3\n8\nseven\n5 55\n44\n9\ndefer\n7\n");
    printf("20\n");
    printf("%d\n", 11 + 6);
    printf("50\n");
    printf("30 1 10 20\n");
    printf("11 111 1 50\n");
    return 0;
}
