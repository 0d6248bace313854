/*
 * Builds nested structs, passes and returns them by value, and prints them to show that copies are
 * independent.
 */
#include <stdio.h>
#include <stdint.h>
#include <string.h>
typedef struct { int32_t x, y; } Vec2;
typedef struct { Vec2 min, max; uint8_t tag; } Rect;
typedef struct { char name[32]; Rect box; int16_t marks[4]; double scale; } Named;
static int64_t area(Rect r) { return (int64_t)(r.max.x - r.min.x) * (int64_t)(r.max.y - r.min.y); }
/* Moves all four edges outwards by the given amount and adds 1 to tag, which wraps at 8 bits. The
   two calls in main take {1, 2, 11, 22} to {-2, -1, 14, 25}. */
static Rect grow(Rect r, int32_t by) {
    Rect o = {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}, (uint8_t)(r.tag + 1)};
    return o;
}
static Named make(int32_t n) {
    Named v = {"", {{0, 0}, {n, n * 2}, 7}, {1, 2, 3, 4}, 0.5};
    /* The size argument limits the name to 31 characters plus the terminator. */
    snprintf(v.name, sizeof v.name, "box-%d", n);
    return v;
}
static void describe(Named v) {
    printf("%s %d %d %d %d tag %d marks %d %d %d %d scale %.2f\n", v.name, v.box.min.x, v.box.min.y, v.box.max.x, v.box.max.y,
           v.box.tag, v.marks[0], v.marks[1], v.marks[2], v.marks[3], v.scale);
}
int main(void) {
    Rect r = {{1, 2}, {11, 22}, 3};
    printf("%lld\n", (long long)area(r));
    Rect g = grow(grow(r, 1), 2);
    printf("%d %d %d %d %d %lld\n", g.min.x, g.min.y, g.max.x, g.max.y, g.tag, (long long)area(g));
    Rect partial = {{0, 0}, {5, 0}, 0};
    printf("%d %d %d %d %d\n", partial.min.x, partial.min.y, partial.max.x, partial.max.y, partial.tag);
    Named a = make(3), b = a;
    /* name is an array inside the struct, so appending changes b and leaves a's name alone. */
    strcat(b.name, "!");
    b.box.max.x = 99;
    b.marks[2] = -5;
    describe(a);
    describe(b);
    Named list[3] = {make(1), make(2), make(4)};
    int64_t sum = 0;
    /* The areas are 2, 8 and 32, so the sum is 42. */
    for (int i = 0; i < 3; i++) sum += area(list[i].box);
    printf("%lld %s\n", (long long)sum, list[2].name);
    return 0;
}
