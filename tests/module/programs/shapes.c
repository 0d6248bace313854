/* The C twin of shapes/: the same program in one file. */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

enum Kind { Square, Circle, Triangle };
struct Shape { enum Kind kind; long long size; char label[64]; };

/* Raised by each call of make, until main overwrites it with 100. */
static long long made = 0;
static const long long UNIT = 2;
static long long lines = 0;

/* The stored size is the given one times UNIT: a Circle of 3 is kept as 6, so its area is 3 * 6 *
   6 = 108. A label longer than 63 characters is cut. */
static struct Shape make(enum Kind kind, long long size, const char *label) {
    struct Shape s;
    made += 1;
    s.kind = kind;
    s.size = size * UNIT;
    snprintf(s.label, sizeof s.label, "%s", label);
    return s;
}

static long long area(struct Shape s) {
    if (s.kind == Square) return s.size * s.size;
    if (s.kind == Circle) return 3 * s.size * s.size;
    return s.size * s.size / 2;
}

static const char *kind_name(enum Kind k) {
    if (k == Square) return "square";
    if (k == Circle) return "circle";
    return "triangle";
}

/* No size is passed for out, so the caller's buffer must hold the whole text. */
static void describe(struct Shape s, char *out) {
    sprintf(out, "%s (%s): area %lld", s.label, kind_name(s.kind), area(s));
}

static struct Shape square(long long n) {
    char label[32];
    sprintf(label, "sq%lld", n);
    return make(Square, n, label);
}

static void line(long long n, char *out) {
    char d[128];
    /* Counted before printing, so the first line is `#1 sq2 (square): area 16`. */
    lines += 1;
    describe(square(n), d);
    sprintf(out, "#%lld %s", lines, d);
}

int main(void) {
    char buf[256];
    struct Shape c = make(Circle, 3, "round");
    describe(c, buf);
    puts(buf);
    /* Changes the stored size directly, without UNIT: 6 becomes 7 and the area 147. */
    c.size += 1;
    printf("grown: size %lld perimeter %lld area %lld\n", c.size, 4 * c.size, area(c));
    struct Shape t = make(Triangle, 5, "tri");
    describe(t, buf);
    puts(buf);
    line(2, buf);
    puts(buf);
    line(4, buf);
    puts(buf);
    /* 147 against 50 picks c; a tie would pick c too. */
    struct Shape b = area(c) >= area(t) ? c : t;
    printf("biggest: %s\n", b.label);
    /* made is 4 here: c, t and the two squares from line. */
    printf("kind %lld unit %lld made %lld %lld lines %lld\n", (long long)Circle, UNIT, made, made, lines);
    puts("Circle Square");
    made = 100;
    printf("made now %lld\n", made);
    return 7;
}
