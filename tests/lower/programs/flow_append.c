/*
 * Builds strings by repeated appending in fixed buffers and prints their lengths.
 */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
static char s[256], big[100001], b[64];
static const char *name(long k) { return k == 0 ? "zero" : "n!"; }
int main(void) {
    strcpy(s, "ab");
    strcat(s, "cd"); strcat(s, "e"); strcat(s, name(0)); strcat(s, name(1));
    /* strcat needs non-overlapping buffers, so s is doubled through the copy in t: 11 characters
       become 22. */
    char t[256]; strcpy(t, s); strcat(s, t);
    strcpy(t, "<"); strcat(t, s); strcpy(s, t);
    const char *p = "const";
    printf("%lld %lld %lld %lld\n", (long long)strlen(s), (long long)strlen(p) + 1, (long long)strlen(p), (long long)strlen(p) * 2);
    size_t n = 0;
    /* The last byte of big stays zero from static initialisation and terminates the string. */
    for (int k = 0; k < 100000; k++) big[n++] = 'x';
    printf("%lld\n", (long long)strlen(big));
    for (int k = 0; k < 5; k++) sprintf(b + strlen(b), "%d", k);
    printf("%lld\n", (long long)strlen(b));
    printf("%s %s\n", b, s);
    return 0;
}
