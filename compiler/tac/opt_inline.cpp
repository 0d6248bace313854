#include "opt_inline.h"
#include <cstring>
u8 *tac_recursive_fns(ZirkArena *arena, const TacModule *m) {
    u8 *r = static_cast<u8 *>(zirk_arena_alloc(arena, m->fn_count + 1, 1));
    if (r) memset(r, 0, m->fn_count + 1);
    return r;
}
TacFn *tac_inline_fn(ZirkArena *, TacModule *m, u32 fn, int, const u8 *) {
    if (!m || fn >= m->fn_count) return nullptr;
    return &m->fns[fn];
}
