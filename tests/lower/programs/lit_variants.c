/*
 * Prints five tagged lines from literal values; one text field is formatted into a local buffer
 * first as label-5.
 */
#include <stdio.h>
#include <stdint.h>
int main(void) {
    printf("tag %lld: %lld %lld\n", 1LL, 3LL, 4LL);
    printf("tag %lld: %lld %lld\n", 0LL, 2LL, 0LL);
    printf("tag %lld: %lld %lld\n", 1LL, -7LL, 0LL);
    printf("tag %lld: %s %lld\n", 2LL, "sign", 12LL);
    char buf[32];
    snprintf(buf, sizeof buf, "label-%d", 5);
    printf("tag %lld: %s %lld\n", 2LL, buf, 5LL);
    return 0;
}
