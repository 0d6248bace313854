/*
 * Builds heap strings by concatenation, then prints them along with their comparisons and lengths.
 * The other string builders get their storage from cat, so each result is a separate allocation
 * owned by the caller. The exit status is 12, the length of "hey!hey!hey!".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *cat(const char *a, const char *b) {
    /* The extra byte holds the terminator that strcat writes last. */
    char *r = malloc(strlen(a) + strlen(b) + 1);
    strcpy(r, a);
    strcat(r, b);
    return r;
}

static char *greet(const char *name) { return cat("hello, ", name); }

static char *shout(const char *s, int times) {
    /* Starting from an allocated empty string lets the loop free out on its first pass, and gives
       the caller a freeable result when times is 0. */
    char *out = cat("", "");
    for (int i = 0; i < times; i++) {
        char *t = cat(out, s);
        char *u = cat(t, "!");
        /* Both inputs can go now because u holds its own copy of their text. */
        free(t);
        free(out);
        out = u;
    }
    return out;
}

static void show(const char *label, long long n) {
    char line[128];
    snprintf(line, sizeof line, "%s = %lld", label, n);
    printf("%s (%lld bytes)\n", line, (long long)strlen(line));
}

int main(void) {
    char *a = greet("zirk");
    printf("%s\n", a);
    char *b = shout("hey", 3);
    printf("%s\n", b);
    show("answer", 42);
    show("negative", -7);
    char *c = cat(a, " again");
    printf("%s|%s\n", a, c);
    int same = strcmp(a, "hello, zirk") == 0;
    int differ = strcmp(a, c) != 0;
    puts("done");
    printf("%s %s %s %d\n", same ? "true" : "false", differ ? "true" : "false", "true", (int)strlen(b));
    return (int)strlen(b);
}
