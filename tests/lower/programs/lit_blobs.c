/*
 * Reads constant tables of strings and small integers, then prints fixed values.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
typedef struct { uint8_t code; const char *name; const char *text; const char *bytes; } Op;
/* The second text is a null pointer, not an empty string; the loop compares it with NULL and does
   not print it. */
static const Op OPS[2] = {{1, "add", "t1", "v"}, {2, "sub", NULL, ""}};
static const char *NAMES[3] = {"x", "yy", "zzz"};
int main(void) {
    for (int i = 0; i < 2; i++)
        printf("%d %s %lld %lld %d\n", OPS[i].code, OPS[i].name, (long long)strlen(OPS[i].name), (long long)strlen(OPS[i].bytes),
               OPS[i].text == NULL);
    printf("%s\n", OPS[0].text);
    long long total = 0;
    for (int i = 0; i < 3; i++) total += strlen(NAMES[i]);
    /* The lengths add up to 6, and a character passed to %d prints its code. */
    printf("%lld %d\n", total, NAMES[2][1]);
    printf("%d %d %d\n", 4, 0, 4);
    printf("%lld %lld\n", -3LL, 3LL);
    printf("%.2f %.2f\n", 1.5, -2.25);
    printf("%d %d %d %d\n", 1, 0, 1, 1);
    printf("%d %lld\n", 3, 3LL);
    printf("%d %d %lld\n", 65, 66, 2LL);
    return 0;
}
