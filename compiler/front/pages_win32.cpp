// Whole pages from the system for the arena's large blocks (Win32 side).
#include <windows.h>

#include <cstdint>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// The blocks come as small pages: none past what was written is touched.
bool zirk_pages_untouched(u64 block_size, const void *p, u64 size) {
    (void)block_size;
    (void)p;
    (void)size;
    return true;
}

void zirk_pages_release(void *p, u64 size) {
    // Only the whole pages inside: the system widens a range to every page
    // it touches, and the pages at either end may hold bytes still read.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uintptr_t page = si.dwPageSize ? si.dwPageSize : 4096;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(page - 1);
    if (to <= from) return;
    // A reset keeps the pages committed: they can be written again at any
    // time with nothing to fail (a decommit would need a second commit
    // first, which can fail once another process took the commit charge),
    // and they read as they were or as zero. The pages leave the working
    // set at once through the unlock of pages never locked (which reports
    // that they were not). A refused reset leaves the pages as they are.
    void *at = reinterpret_cast<void *>(from);
    SIZE_T len = static_cast<SIZE_T>(to - from);
    if (VirtualAlloc(at, len, MEM_RESET, PAGE_READWRITE)) VirtualUnlock(at, len);
}

void zirk_pages_small(void *p, u64 size) {
    (void)p;
    (void)size;
}

void zirk_pages_large(void *p, u64 size) {
    (void)p;
    (void)size;
}

void zirk_pages_free(void *p, u64 size) {
    (void)size;
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}
