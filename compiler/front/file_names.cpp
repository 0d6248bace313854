// The process's table of file names that positions refer to by index.
//
// Names are registered under a spin lock (registration happens once per file
// and name, so the lock is rarely contended) and read without one: an entry,
// once published, never moves and never changes.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag.h"

namespace {

enum : u32 {
    SLOT_COUNT = 1u << 17,  // open-addressing slots: at most half full
};

// Entry i is the name of index i; entry 0 stays null.
std::atomic<const char *> g_names[ZIRK_FILE_ID_MAX + 1];
// Index of the name hashed to each slot; 0 marks a free slot. Only read and
// written under the lock.
u16 g_slots[SLOT_COUNT];
u32 g_count;  // names registered; under the lock
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

u32 name_hash(const char *s, size_t n) {
    u32 h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<u8>(s[i])) * 16777619u;
    return h;
}

void lock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
}

void unlock() {
    g_lock.clear(std::memory_order_release);
}

}  // namespace

u32 zirk_file_id(const char *name) {
    if (!name) return 0;
    size_t n = strlen(name);
    u32 slot = name_hash(name, n) & (SLOT_COUNT - 1);
    u32 id = 0;
    lock();
    // The slot's page may never have been touched: a write (that changes
    // nothing) touches it first, where a read would map the zero page and the
    // registration's write fault again.
    __atomic_fetch_or(&g_slots[slot], static_cast<u16>(0), __ATOMIC_RELAXED);
    for (;;) {
        u32 at = g_slots[slot];
        if (!at) break;
        const char *have = g_names[at].load(std::memory_order_relaxed);
        if (strcmp(have, name) == 0) {
            id = at;
            break;
        }
        slot = (slot + 1) & (SLOT_COUNT - 1);
    }
    if (!id && g_count < ZIRK_FILE_ID_MAX) {
        char *copy = static_cast<char *>(malloc(n + 1));
        if (copy) {
            memcpy(copy, name, n + 1);
            id = ++g_count;
            g_slots[slot] = static_cast<u16>(id);
            g_names[id].store(copy, std::memory_order_release);
        }
    }
    unlock();
    return id;
}

u32 zirk_file_count(void) {
    lock();
    u32 n = g_count;
    unlock();
    return n;
}

const char *zirk_file_name(u32 file_id) {
    if (file_id > ZIRK_FILE_ID_MAX) return nullptr;
    return g_names[file_id].load(std::memory_order_acquire);
}

SrcLoc zirk_loc_in(const char *file, u64 line, u64 col) { return zirk_loc(zirk_file_id(file), line, col); }
