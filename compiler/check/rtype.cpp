#include "rtype.h"

u32 zirk_type_size(u32 kind) {
    static const u8 sizes[25] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8, 8, 8, 8, 24, 8, 16, 8, 16, 8, 16, 8, 16};
    return kind < 25 ? sizes[kind] : 8;
}
