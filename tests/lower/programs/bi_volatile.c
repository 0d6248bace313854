/*
 * Writes a register-like struct through a volatile pointer and reads it back both through that
 * pointer and directly.
 */
#include <stdint.h>
#include <stdio.h>

enum { Off, On, Auto };
struct Regs { uint32_t ctrl; uint16_t pad; uint16_t status; float f; uint8_t mode; uint32_t data[8]; };
static int64_t seven(void) { return 7; }

int main(void) {
    struct Regs r = {1, 0, 5, 0.0f, Off, {0}};
    volatile struct Regs *p = &r;
    p->ctrl = 10;
    p->ctrl += 5;
    uint16_t s = p->status;
    p->f = 2.5f;
    p->mode = Auto;
    p->data[2] = 9;
    /* The index comes from a call made once, so data[7] goes from 0 to 4. */
    p->data[seven()] += 4;
    int64_t i = seven();
    printf("%u %u %f %d %u %u\n", r.ctrl, s, (double)r.f, (int32_t)r.mode, p->data[2], r.data[i]);
    printf("%d\n", (int32_t)p->mode);
    return 0;
}
