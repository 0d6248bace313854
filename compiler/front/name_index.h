// A name index: byte strings to items, the first item of each name kept, in
// an arena (open addressing, grown by doubling). The passes that look names
// up among many use it instead of walking a list for each name, so that their
// work grows with the input, not with its square.
#pragma once

#include "arena.h"

// Zeroed is empty.
struct NameIndex {
    const char **names;
    u32 *lens;
    void **items;
    u32 cap;    // a power of two, or 0
    u32 count;
};

// The item of name[0..len), or null.
void *zirk_name_find(const NameIndex *index, const char *name, u32 len);
// Adds the name with its item unless the name is there (the first item stays);
// a null name adds nothing. False when the arena fails (the index is kept).
bool zirk_name_add(ZirkArena *arena, NameIndex *index, const char *name, u32 len, void *item);

// The hash of a name for the compiler's open-addressed name tables: eight
// bytes a step, since qualified names of imported declarations run to
// hundreds of bytes and every one of them is hashed into the tables of each
// module that sees it. The last bytes make one more word, and the mix at the
// end spreads every byte over the low bits the tables mask. Only a table's
// layout depends on it, never what a look-up finds.
inline u32 zirk_name_hash(const char *n, u32 len) {
    const u64 k = 0x9e3779b97f4a7c15ull;
    u64 h = (u64)len * k;
    u32 i = 0;
    for (; i + 8 <= len; i += 8) {
        u64 w;
        memcpy(&w, n + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    // The zero to seven bytes left, in order, by at most three loads.
    const char *p = n + i;
    u32 left = len - i, at = 0;
    u64 w = 0;
    if (left & 4) {
        u32 v;
        memcpy(&v, p, 4);
        w = v, p += 4, at = 32;
    }
    if (left & 2) {
        u16 v;
        memcpy(&v, p, 2);
        w |= (u64)v << at, p += 2, at += 16;
    }
    if (left & 1) w |= (u64)(u8)*p << at;
    h ^= w;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return (u32)h;
}

// A work meter: the slots every index has looked at, plus the list steps the
// passes that use the indexes add, over the whole process. A test reads it
// before and after a pass to count the pass's work at two input sizes.
extern thread_local constinit u64 g_zirk_work;  // this thread's count of look-up steps
inline void zirk_work_add(u64 steps) { g_zirk_work += steps; }
u64 zirk_work_done(void);
