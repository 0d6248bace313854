/* The C twin of layout.zirk: sizeof and offsetof of the same structs. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct Plain { uint8_t a; int32_t b; uint16_t c; int64_t d; uint8_t e; };
struct __attribute__((packed)) Tight { uint8_t a; int32_t b; uint16_t c; int64_t d; uint8_t e; };
struct __attribute__((aligned(16))) Wide { uint8_t a; int16_t b; uint8_t c; };

#define SHOW(T, f) printf("%zu\n", offsetof(struct T, f))

static void plain(void) {
    printf("%zu\n", sizeof(struct Plain));
    SHOW(Plain, a); SHOW(Plain, b); SHOW(Plain, c); SHOW(Plain, d); SHOW(Plain, e);
}
static void tight(void) {
    printf("%zu\n", sizeof(struct Tight));
    SHOW(Tight, a); SHOW(Tight, b); SHOW(Tight, c); SHOW(Tight, d); SHOW(Tight, e);
}
static void wide(void) {
    printf("%zu\n", sizeof(struct Wide));
    SHOW(Wide, a); SHOW(Wide, b); SHOW(Wide, c);
}

/* Each struct twice: the copy's layout, then the original's TypeInfo. */
int main(void) {
    plain(); plain();
    tight(); tight();
    wide(); wide();
    return 0;
}
