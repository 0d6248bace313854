/*
 * Checks that a struct passed by value is a snapshot: the callees overwrite the original through a
 * global or a pointer, then read their parameter and still see the old fields.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct { int64_t a, b; } P;
typedef struct { const char *name; int64_t n; } N;

static P g = {1, 2};
static N named = {"first", 1};

static int64_t f(P p) {
    g.a = 100;
    return p.a + p.b;
}
static int64_t h(P p, P *q) {
    q->a = 50;
    return p.a;
}
static int64_t grow(P self) {
    g.b = 7;
    return self.b;
}
static int64_t rename_(N m) {
    named.name = "second, longer";
    named.n = 2;
    /* m still holds the old pointer and count, so the result is 5 * 10 + 1 = 51. */
    return (int64_t)strlen(m.name) * 10 + m.n;
}

int main(void) {
    P l = {3, 4};
    int64_t x = h(l, &l);
    int64_t y = f(g);
    int64_t z = grow(g);
    int64_t w = rename_(named);
    printf("%lld %lld %lld %lld %lld %lld %lld %lld\n", (long long)x, (long long)l.a, (long long)y, (long long)g.a, (long long)z,
           (long long)g.b, (long long)w, (long long)strlen(named.name));
    return 0;
}
