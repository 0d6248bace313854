// The allocator's per-thread scratch memory: one bump region that every run
// on the thread empties and refills, so a function's working arrays cost a
// pointer bump each instead of a heap call each. The thread's record is
// plain data (no destructor runs at thread exit on every platform alike):
// a thread gives the memory back with ra_scratch_release before it ends.
#include "ra_int.h"

#include "../../tac/opt_mem.h"

#include <string.h>

#define RA_TMP_ALIGN 16
#define RA_TMP_FIRST 65536u
// A region grown past this is given back when the next run starts, so one
// very large function does not leave the thread holding its memory.
#define RA_TMP_KEEP (64u << 20)

// Under the address sanitizer every array is a heap block of its own (kept
// until the next reset), so an overrun of one is caught as it would be with
// separate allocations; a shared region would hide it.
#if defined(__SANITIZE_ADDRESS__)
#define RA_TMP_SEPARATE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RA_TMP_SEPARATE 1
#endif
#endif

namespace {

// Regions filled before the current one in this run; freed at the next reset.
struct RaOldRegion {
    RaOldRegion *next;
};

struct RaScratch {
    u8 *base;
    size_t size, used;
    RaOldRegion *old;
};

thread_local RaScratch tl_tmp;

void drop_old(RaScratch *s) {
    while (s->old) {
        RaOldRegion *n = s->old->next;
        free(s->old);
        s->old = n;
    }
}

size_t align_up(size_t n) { return (n + RA_TMP_ALIGN - 1) & ~(size_t)(RA_TMP_ALIGN - 1); }

}  // namespace

void ra_tmp_reset() {
    RaScratch *s = &tl_tmp;
    drop_old(s);
    if (s->size > RA_TMP_KEEP) {
        free(s->base);
        s->base = nullptr;
        s->size = 0;
    }
    s->used = RA_TMP_ALIGN;  // the link slot stays free
}

void ra_scratch_release(void) {
    RaScratch *s = &tl_tmp;
    drop_old(s);
    free(s->base);
    s->base = nullptr;
    s->size = s->used = 0;
    opt_frame_drop();
}

#ifndef RA_TMP_SEPARATE
// A new region with room for `need` bytes past its link; false when memory
// runs out. Apart from ra_tmp so that the bump there stays short.
__attribute__((noinline)) static bool region_grow(RaScratch *s, size_t need) {
    // The full region stays alive (arrays in it are still in use) until
    // the next reset; the new one is at least twice as large.
    size_t size = s->size ? 2 * s->size : RA_TMP_FIRST;
    while (size < need + RA_TMP_ALIGN) size *= 2;
    u8 *b = opt_mem_hook_fails() ? nullptr : (u8 *)malloc(size);
    if (!b) {
        opt_mem_note_failure();
        return false;
    }
    if (s->base) {
        RaOldRegion *o = (RaOldRegion *)s->base;
        o->next = s->old;
        s->old = o;
    }
    s->base = b;
    s->size = size;
    // The first bytes are the link used once the region is retired.
    s->used = RA_TMP_ALIGN;
    return true;
}
#endif

void *ra_tmp(size_t bytes) {
    RaScratch *s = &tl_tmp;
    size_t need = align_up(bytes ? bytes : 1);
#ifdef RA_TMP_SEPARATE
    // The array follows its link; the block is exactly as large as asked.
    u8 *own = opt_mem_hook_fails() ? nullptr : (u8 *)malloc(RA_TMP_ALIGN + (bytes ? bytes : 1));
    if (!own) {
        opt_mem_note_failure();
        return nullptr;
    }
    ((RaOldRegion *)own)->next = s->old;
    s->old = (RaOldRegion *)own;
    (void)need;
    return own + RA_TMP_ALIGN;
#else
    if ((!s->base || s->size - s->used < need) && !region_grow(s, need)) return nullptr;
    void *p = s->base + s->used;
    s->used += need;
    return p;
#endif
}

void *ra_tmp_zero(size_t bytes) {
    void *p = ra_tmp(bytes);
    if (p) memset(p, 0, bytes);
    return p;
}

bool ra_tmp_grow_slow(void **arr, u32 *cap, u32 need, u32 first, size_t elem) {
    if (need <= *cap && *arr) return true;
    u64 nc = *cap ? *cap : first;
    while (nc < need) nc *= 2;
    if (nc > 0xffffffffull) return false;
    RaScratch *s = &tl_tmp;
    u8 *a = (u8 *)*arr;
    // The newest array of the region grows in place when the region has room.
    if (a && s->base && a >= s->base && a + align_up((size_t)*cap * elem) == s->base + s->used) {
        size_t at = (size_t)(a - s->base), want = align_up((size_t)nc * elem);
        if (s->size - at >= want) {
            s->used = at + want;
            *cap = (u32)nc;
            return true;
        }
    }
    void *q = ra_tmp((size_t)nc * elem);
    if (!q) return false;
    if (a && *cap) memcpy(q, a, (size_t)*cap * elem);
    *arr = q;
    *cap = (u32)nc;
    return true;
}
