/*
 * Updates a static struct and a word array through volatile pointers and prints most of the
 * results by direct access.
 */
#include <stdio.h>
#include <stdint.h>
typedef struct { uint16_t lo, hi; } Inner;
typedef struct { uint32_t a; uint16_t b, c; uint32_t arr[4]; Inner inner; float f; } Regs;
static Regs mem;
static uint32_t words[8];
int main(void) {
    volatile Regs *p = &mem;
    p->a = 7;
    p->b = 65535;
    /* Wraps in 16 bits: 65535 + 2 leaves 1, so c becomes 11. */
    p->b += 2;
    p->c = (uint16_t)(p->b + 10);
    p->arr[2] = 40;
    p->arr[2] += 2;
    p->inner.hi = 9;
    p->f = 3.0f;
    p->f += 0.5f;
    int64_t k = 3;
    p->arr[k] = p->arr[2] * 2;
    volatile uint32_t *q = &words[0];
    q[5] = 55;
    q[5] <<= 1;
    /* r points to the same word as p->a, so the addition takes it from 7 to 107. */
    volatile uint32_t *r = &mem.a;
    *r += 100;
    printf("%u %u %u %u %u %u %.1f %u %u\n", mem.a, (uint32_t)mem.b, (uint32_t)mem.c, mem.arr[2], mem.arr[3], (uint32_t)mem.inner.hi, (double)mem.f, words[5], *r);
    return 0;
}
