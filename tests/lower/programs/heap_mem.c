/*
 * Sums the multiples of 3 from 0 to 189, which all fit a byte, and prints 6048.
 */
#include <stdio.h>
int main(void) {
    long long sum = 0;
    for (int i = 0; i < 64; i++) sum += (unsigned char)(i * 3);
    printf("%lld %d\n", sum, 200);
    return 0;
}
