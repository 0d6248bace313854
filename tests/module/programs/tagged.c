/* The C twin of tagged/: the same program in one file. */
#include <stdio.h>

enum Tag { Dot, Box, Ring };
struct Figure { enum Tag tag; long long a, b; };

static long long area(struct Figure f) {
    /* Each tag returns from its own case, so -1 is left for a value outside the enum. */
    switch (f.tag) {
    case Dot: return 0;
    case Box: return f.a * 10;
    case Ring: return 3 * f.a * f.a;
    }
    return -1;
}

static long long code(struct Figure f) {
    switch (f.tag) {
    case Dot: return 1;
    case Box: return 100 + f.b;
    case Ring: return 200 + f.a;
    }
    return -1;
}

int main(void) {
    struct Figure d = {Dot, 0, 0}, b = {Box, 3, 4}, x = {Dot, 0, 0};
    printf("dot %lld %lld\n", area(d), code(x));
    /* Replaces the whole figure, tag included, so area gives 3 * 5 * 5 = 75 and code gives 205. */
    x = (struct Figure){Ring, 5, 0};
    printf("ring %lld %lld\n", area(x), code(x));
    printf("box %lld %lld\n", area(b), code(b));
    /* The exit status is 1 + 104 = 105. */
    return (int)(code(d) + code(b));
}
