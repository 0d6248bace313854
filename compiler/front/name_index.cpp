// The name index (see name_index.h).
#include "name_index.h"

#include <cstring>

// Maps names to items through three parallel arrays probed linearly, a null name marking a free
// slot. Look-up and add share one probe routine, which stops only at a match or a free slot, so
// the add grows the arrays before they are more than half full. Name pointers are stored as given,
// not copied, so their bytes must stay in place as long as the index is used. Each slot looked at
// counts in this thread's meter.
thread_local constinit u64 g_zirk_work = 0;

u64 zirk_work_done(void) { return g_zirk_work; }

static u64 name_hash(const char *name, u32 len) {
    u64 h = 1469598103934665603ull;  // FNV-1a
    for (u32 i = 0; i < len; i++) h = (h ^ (u8)name[i]) * 1099511628211ull;
    return h;
}

// The slot of the name, or the free slot where it would go.
static u32 name_slot(const NameIndex *index, const char *name, u32 len) {
    u32 mask = index->cap - 1;
    for (u32 i = (u32)name_hash(name, len) & mask;; i = (i + 1) & mask) {
        g_zirk_work++;
        if (!index->names[i]) return i;
        if (index->lens[i] == len && memcmp(index->names[i], name, len) == 0) return i;
    }
}

void *zirk_name_find(const NameIndex *index, const char *name, u32 len) {
    if (!index->cap || !name) return nullptr;
    u32 i = name_slot(index, name, len);
    return index->names[i] ? index->items[i] : nullptr;
}

bool zirk_name_add(ZirkArena *arena, NameIndex *index, const char *name, u32 len, void *item) {
    if (!name) return true;
    // The 33rd name in 64 slots gives 66 > 64 and moves the index to 128. Growth comes before the
    // duplicate check, so adding a name already there can grow it too. The new arrays, which must
    // arrive zeroed, replace the old ones only once filled.
    if (((u64)index->count + 1) * 2 > index->cap) {
        u64 cap = index->cap ? (u64)index->cap * 2 : 64;
        if (cap > 0x80000000ull) return false;
        NameIndex grown = {zirk_arena_array<const char *>(arena, cap), zirk_arena_array<u32>(arena, cap),
                           zirk_arena_array<void *>(arena, cap), (u32)cap, 0};
        if (!grown.names || !grown.lens || !grown.items) return false;
        for (u32 i = 0; i < index->cap; i++) {
            if (!index->names[i]) continue;
            u32 at = name_slot(&grown, index->names[i], index->lens[i]);
            grown.names[at] = index->names[i];
            grown.lens[at] = index->lens[i];
            grown.items[at] = index->items[i];
            grown.count++;
        }
        *index = grown;
    }
    u32 at = name_slot(index, name, len);
    if (index->names[at]) return true;
    index->names[at] = name;
    index->lens[at] = len;
    index->items[at] = item;
    index->count++;
    return true;
}
