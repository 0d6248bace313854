// The live records that the library hands out by address (directory listings,
// named-pipe ends): an export looks a value up here before it follows it, so
// a closed, stale or made-up value is refused instead of read.
#include "rt_internal.h"

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
void **g_items = nullptr;
int64_t g_count = 0, g_cap = 0;

}  // namespace

bool rt_handle_add(void *p) {
    AcquireSRWLockExclusive(&g_lock);
    bool ok = true;
    if (g_count == g_cap) {
        int64_t cap = g_cap ? g_cap * 2 : 64;
        void **items = (void **)rt_alloc(cap * (int64_t)sizeof(void *));
        if (!items) {
            ok = false;
        } else {
            for (int64_t i = 0; i < g_count; i++) items[i] = g_items[i];
            rt_free_if(g_items);
            g_items = items;
            g_cap = cap;
        }
    }
    if (ok) g_items[g_count++] = p;
    ReleaseSRWLockExclusive(&g_lock);
    return ok;
}

void rt_handle_remove(void *p) {
    AcquireSRWLockExclusive(&g_lock);
    for (int64_t i = 0; i < g_count; i++)
        if (g_items[i] == p) {
            g_items[i] = g_items[--g_count];
            break;
        }
    ReleaseSRWLockExclusive(&g_lock);
}

bool rt_handle_known(const void *p) {
    AcquireSRWLockShared(&g_lock);
    bool known = false;
    for (int64_t i = 0; i < g_count && !known; i++) known = g_items[i] == p;
    ReleaseSRWLockShared(&g_lock);
    return known;
}
