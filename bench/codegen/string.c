#include <stdint.h>
#include <stdlib.h>
#include <string.h>
/* Appends one character at a time to a growing heap string, as the TAC
   program's string_append does (a fresh block per append). */
int main(void) {
    char *s = NULL;
    int64_t len = 0;
    for (int64_t i = 0; i < 1000000; i++) {
        char *t = realloc(s, len + 2);
        if (!t) return 1;
        s = t;
        s[len++] = 'x';
        s[len] = 0;
    }
    free(s);
    return (int)(len % 256);
}
