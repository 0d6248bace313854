/* The C twins of types.zirk: the layouts zirk-dev layout must report. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Lets the C compiler lay out each type and prints tab-separated lines: name, size and alignment
   for a type, name and offset for a field. No object is ever created; sizeof, _Alignof and
   offsetof work on the types alone, so field order and widths are what matter. */
typedef struct { uint8_t *data; uint64_t len, cap; } String;
typedef struct { uint8_t a; int32_t b; uint8_t c; } Plain;
typedef struct __attribute__((packed)) { uint8_t a; int32_t b; uint8_t c; } Tight;
/* Fields sit as in Tight, at 0, 1 and 5, but the alignment of 8 rounds the size from 6 to 8. */
typedef struct __attribute__((packed, aligned(8))) { uint8_t a; int32_t b; uint8_t c; } TightAligned;
typedef struct { float x, y; } Point;
typedef struct { _Bool flag; Point p; uint64_t big; uint16_t small; } Nested;
typedef struct { uint16_t shorts[3]; Point pts[2]; uint8_t tail; int32_t grid[2][3]; } Arrays;
typedef struct { String name; uint32_t id; uint8_t *ptr; double d; uint16_t e; } Mixed;
typedef struct { _Alignas(16) uint8_t a; } Wide;
typedef union { int64_t i; uint8_t b[4]; uint16_t h; } Bits;
/* A tagged union: the tag word, then each field of the variant on its own
   8-byte boundary. */
typedef struct {
    uint64_t tag;
    union {
        struct { _Alignas(8) double r; } circle;
        /* After the 8-byte tag, w lands at 8, h at 16 and label at 24, although w and h are only 4
           bytes wide. */
        struct { _Alignas(8) int32_t w; _Alignas(8) int32_t h; _Alignas(8) String label; } rect;
    } u;
} Shape;
typedef struct { uint8_t k; Shape s; } Holder;

#define TYPE(T) printf(#T "\t%zu\t%zu\n", sizeof(T), _Alignof(T))
#define FIELD(T, f) printf(#T "." #f "\t%zu\n", offsetof(T, f))
/* The printed name and the C path are separate arguments, since Shape.Rect.w is reached as
   u.rect.w. */
#define VFIELD(T, v, f, path) printf(#T "." #v "." #f "\t%zu\n", offsetof(T, path))

int main(void) {
    TYPE(Plain); FIELD(Plain, a); FIELD(Plain, b); FIELD(Plain, c);
    TYPE(Tight); FIELD(Tight, a); FIELD(Tight, b); FIELD(Tight, c);
    TYPE(TightAligned); FIELD(TightAligned, a); FIELD(TightAligned, b); FIELD(TightAligned, c);
    TYPE(Point); FIELD(Point, x); FIELD(Point, y);
    TYPE(Nested); FIELD(Nested, flag); FIELD(Nested, p); FIELD(Nested, big); FIELD(Nested, small);
    TYPE(Arrays); FIELD(Arrays, shorts); FIELD(Arrays, pts); FIELD(Arrays, tail); FIELD(Arrays, grid);
    TYPE(Mixed); FIELD(Mixed, name); FIELD(Mixed, id); FIELD(Mixed, ptr); FIELD(Mixed, d); FIELD(Mixed, e);
    TYPE(Wide); FIELD(Wide, a);
    TYPE(Holder); FIELD(Holder, k); FIELD(Holder, s);
    TYPE(Bits); FIELD(Bits, i); FIELD(Bits, b); FIELD(Bits, h);
    TYPE(Shape);
    VFIELD(Shape, Circle, r, u.circle.r);
    VFIELD(Shape, Rect, w, u.rect.w); VFIELD(Shape, Rect, h, u.rect.h); VFIELD(Shape, Rect, label, u.rect.label);
    /* Mode has no C type above, so its line is written by hand from uint16_t. */
    printf("Mode\t%zu\t%zu\n", sizeof(uint16_t), _Alignof(uint16_t));
    return 0;
}
