/*
 * Applies compound assignments to locals, globals, struct fields, array elements and pointer
 * targets, printing the results as it goes. State carries over between steps: l, o, go and arr are
 * changed again by later calls, so the order of the statements decides the printed values. idx
 * counts its calls, which shows that an index expression is evaluated once per assignment.
 */
#include <stdio.h>
#include <stdint.h>
typedef struct { int32_t a; uint8_t b; } In;
typedef struct { int64_t x; In inner; int16_t arr[4]; } Out;
typedef struct { int64_t x, y; } V;
static int64_t gi = 5;
static uint8_t gb = 250;
static Out go;
static int32_t ga[3] = {1, 2, 3};
static int64_t calls = 0;
static int64_t idx(int64_t i) { calls++; return i; }
static void bump(int64_t *p, Out *q) { *p += 7; q->x *= 3; q->inner.a -= 100; q->arr[1] += 1000; }
/* Needs n of at least 1, as it touches s[0] and s[n - 1]; with n equal to 1 both hit the same
   element. */
static void slice_ops(int64_t *s, int64_t n) {
    for (int64_t i = 0; i < n; i++) s[i] <<= i;
    s[0] |= 256;
    s[n - 1] ^= 255;
}
int main(void) {
    int64_t l = 10;
    l += 5; l -= 3; l *= 4; l /= 5; l %= 7;
    printf("%lld\n", (long long)l);
    /* The sum is computed as int and cut back to 8 bits: 300 - 256 = 44. */
    uint8_t n8 = 200; n8 += 100;
    int8_t s8 = 100; s8 += 100;
    int16_t s16 = -30000; s16 -= 10000;
    /* Adding as unsigned avoids signed overflow; converting back in two's complement gives
       INT32_MIN. */
    int32_t w32 = 2147483647; w32 = (int32_t)((uint32_t)w32 + 1u);
    printf("%d %d %d %d\n", (int32_t)n8, (int32_t)s8, (int32_t)s16, w32);
    uint32_t m = 0xF0F0;
    /* 0xF0F0 becomes 0xF000, 0xF003, 0xF102, 0x3C40 and finally 0x78800, which is 493568. */
    m &= 0xFF00; m |= 0x0003; m ^= 0x0101; m >>= 2; m <<= 5;
    printf("%u\n", m);
    double f = 1.5;
    f += 2; f *= 1.5; f -= 0.25; f /= 2;
    printf("%.4f\n", f);
    gi += 10; gi *= 2; gb += 10;
    printf("%lld %d\n", (long long)gi, (int32_t)gb);
    Out o = {0};
    o.x += 9; o.inner.a += 40000; o.inner.b += 255; o.inner.b += 3;
    o.arr[2] += 32767; o.arr[2] += 2; o.arr[0] -= 1;
    printf("%lld %d %d %d %d\n", (long long)o.x, o.inner.a, (int32_t)o.inner.b, (int32_t)o.arr[2], (int32_t)o.arr[0]);
    go.x += 1; go.inner.a += 2; go.arr[3] += 3;
    ga[1] += 40; ga[2] *= ga[1];
    printf("%lld %d %d %d %d\n", (long long)go.x, go.inner.a, (int32_t)go.arr[3], ga[1], ga[2]);
    int64_t arr[5] = {1, 1, 1, 1, 1};
    arr[idx(2)] += 5;
    { int64_t *pl = &arr[idx(3)]; *pl <<= idx(4); }
    printf("%lld %lld %lld\n", (long long)arr[2], (long long)arr[3], (long long)calls);
    slice_ops(arr, 5);
    for (int i = 0; i < 5; i++) printf("%lld ", (long long)arr[i]);
    printf("\n");
    bump(&l, &o);
    bump(&arr[4], &go);
    printf("%lld %lld %lld %d %d %lld %d\n", (long long)l, (long long)arr[4], (long long)o.x, o.inner.a, (int32_t)o.arr[1], (long long)go.x, (int32_t)go.arr[1]);
    V v = {1, 2};
    v.x += 10; v.y += 20; v.x *= 3; v.y *= 3;
    V vs[2] = {{1, 1}, {2, 2}};
    vs[1].x += v.x; vs[1].y += v.y;
    printf("%lld %lld %lld %lld\n", (long long)v.x, (long long)v.y, (long long)vs[1].x, (long long)vs[1].y);
    int64_t *p = &arr[0];
    *p += 1000;
    printf("%lld\n", (long long)arr[0]);
    printf("h %lld %lld\n", 7LL, 25LL);
    return 0;
}
