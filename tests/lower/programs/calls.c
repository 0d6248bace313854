/*
 * Passes small structs by value and by pointer, and scalars through recursion, nested conditionals
 * and a function pointer; the final sum of a becomes the exit status.
 */
#include <stdio.h>
#include <stdint.h>

typedef struct { int32_t x, y; } Vec2;
typedef struct { Vec2 lo, hi; uint8_t tag; } Box;

static int32_t vec2_sum(Vec2 v) { return v.x + v.y; }
static void vec2_scale(Vec2 *v, int32_t k) { v->x = v->x * k; v->y *= k; }
static Vec2 make(int32_t x, int32_t y) { Vec2 v = {x, y}; return v; }
static int64_t area(Box b) {
    /* The subtraction happens in 32 bits before widening, so the differences must fit int32_t; the
       product is then 64-bit. */
    int64_t w = (int64_t)(b.hi.x - b.lo.x);
    int64_t h = (int64_t)(b.hi.y - b.lo.y);
    return w * h;
}
static int64_t fib(int64_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
static int64_t twice(int64_t (*f)(int64_t), int64_t v) { return f(f(v)); }
static int64_t inc(int64_t v) { return v + 1; }

int main(void) {
    Vec2 a = make(3, 10);
    Vec2 b = make(5, 4);
    printf("%d %d %d %d\n", a.x, a.y, b.x, b.y);
    vec2_scale(&a, 3);
    printf("%d %d\n", vec2_sum(a), vec2_sum(b));
    Box box = {make(1, 2), b, 7};
    printf("%lld %d\n", (long long)area(box), box.tag);
    printf("%lld %lld %lld %lld\n", (long long)fib(20), (long long)clamp(-5, 0, 100), (long long)clamp(500, 0, 100),
           (long long)clamp(50, 0, 40));
    printf("%lld\n", (long long)twice(inc, 40));
    Vec2 *p = &a;
    p->x = 11;
    printf("%d\n", a.x);
    /* x was set to 11 through p and y was scaled from 10 to 30, giving 41. */
    return vec2_sum(a);
}
