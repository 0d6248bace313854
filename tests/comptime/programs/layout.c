/* The C twin of layout.zirk: the sizes, alignments and field offsets of the
   same types, as gcc lays them out, printed as the program's compile-time
   code prints its TypeInfo (one line per type and per field). A tagged union
   is a tag word and a union of its variants, each variant field on an
   eight-byte boundary; an optional is its payload and a presence word. */
#include <stdalign.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef struct { const char *p; int64_t len, cap; } Str;
struct Inner { uint8_t a; uint16_t b; };
struct Later { int32_t x; uint8_t y; };
typedef struct { int32_t v; int64_t present; } OptI32;
struct P { uint8_t a; int64_t b; uint16_t c; struct Later d; uint8_t e[3]; OptI32 f; };
struct __attribute__((packed)) Q { uint8_t a; int32_t b; uint16_t c; struct Inner d; };
struct __attribute__((aligned(16))) R { uint8_t a; uint32_t b; };
union U { uint8_t a; int64_t b; uint16_t c[3]; };
struct T {
    int64_t tag;
    union {
        struct { alignas(8) uint8_t x; alignas(8) int64_t y; alignas(8) uint16_t z; } A;
        struct { alignas(8) Str s; alignas(8) struct Inner w; } C;
    } v;
};
struct H { struct T t; uint8_t k; };

#define TYPE(T, N) printf("%s\t%zu\t%zu\n", N, sizeof(T), alignof(T))
#define FIELD(T, N, F) printf("%s.%s\t%zu\n", N, #F, offsetof(T, F))
#define VFIELD(T, N, V, F) printf("%s.%s.%s\t%zu\n", N, #V, #F, offsetof(T, v.V.F))

int main(void) {
    TYPE(struct Inner, "Inner"); FIELD(struct Inner, "Inner", a); FIELD(struct Inner, "Inner", b);
    TYPE(struct P, "P");
    FIELD(struct P, "P", a); FIELD(struct P, "P", b); FIELD(struct P, "P", c);
    FIELD(struct P, "P", d); FIELD(struct P, "P", e); FIELD(struct P, "P", f);
    TYPE(struct Q, "Q"); FIELD(struct Q, "Q", a); FIELD(struct Q, "Q", b); FIELD(struct Q, "Q", c); FIELD(struct Q, "Q", d);
    TYPE(struct R, "R"); FIELD(struct R, "R", a); FIELD(struct R, "R", b);
    TYPE(union U, "U"); FIELD(union U, "U", a); FIELD(union U, "U", b); FIELD(union U, "U", c);
    TYPE(struct T, "T");
    VFIELD(struct T, "T", A, x); VFIELD(struct T, "T", A, y); VFIELD(struct T, "T", A, z);
    VFIELD(struct T, "T", C, s); VFIELD(struct T, "T", C, w);
    TYPE(struct Later, "Later"); FIELD(struct Later, "Later", x); FIELD(struct Later, "Later", y);
    TYPE(struct H, "H"); FIELD(struct H, "H", t); FIELD(struct H, "H", k);
    return 0;
}
