/*
 * Prints string orderings as four flags each, then fixed lines mixed with character sums and
 * narrowing casts.
 */
#include <stdio.h>
#include <string.h>
static void order(const char *a, const char *b) {
    /* The common prefix is compared first and length breaks a tie, so "ab" sorts before "abc".
       memcmp compares unsigned bytes, which puts "\xff" after "a". */
    size_t la = strlen(a), lb = strlen(b), n = la < lb ? la : lb;
    int d = memcmp(a, b, n);
    long long r = d ? d : (long long)la - (long long)lb;
    printf("%d%d%d%d ", r < 0, r <= 0, r > 0, r >= 0);
}
int main(void) {
    order("abc", "abd");
    order("abc", "abc");
    order("ab", "abc");
    order("", "a");
    order("", "");
    order("\xff", "a");
    order("b", "abc");
    order("v123456", "v12345");
    printf("\n");
    printf("3 %d\n", 'h' + 'e' + 'y');
    printf("hi! 3 1\n");
    printf("hey hi!\n");
    printf("hi!? <hi!\n");
    printf("%d\n", 'v' + '7' + '7');
    printf("4 30\n");
    unsigned c = 0xff8000ffu;
    printf("%u %u %d\n", c, c - 255, (int)(unsigned char)c);
    printf("3 5 2\n");
    printf("%d %d\n", (int)(unsigned char)400, 400);
    /* Going through long long drops the fraction first: 300 becomes 44, and -1 becomes 65535 or
       stays -1. */
    printf("%d %d %d\n", (int)(unsigned char)(long long)300.7f, (int)(unsigned short)(long long)-1.5, (int)(signed char)(long long)-1.5);
    return 0;
}
