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

// A work meter: the slots every index has looked at, plus the list steps the
// passes that use the indexes add, over the whole process. A test reads it
// before and after a pass to count the pass's work at two input sizes.
extern thread_local constinit u64 g_zirk_work;  // this thread's count of look-up steps
inline void zirk_work_add(u64 steps) { g_zirk_work += steps; }
u64 zirk_work_done(void);
