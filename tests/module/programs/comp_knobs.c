#include <stdio.h>
int main(void) {
    printf("%d %d %lld\n", 10 + 1 + 5, 10 + 2 + 3, 4LL);
    return 0;
}
