/*
 * Prints six fixed lines with a single call.
 */
#include <stdio.h>
int main(void) {
    printf("3 3\n1 2 2\n1 5\n2 2 3\n3\n2 30\n");
    return 0;
}
