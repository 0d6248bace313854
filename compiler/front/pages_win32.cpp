// Whole pages from the system for the arena's large blocks (Win32 side).
#include <windows.h>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void zirk_pages_release(void *p, u64 size) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uintptr_t page = si.dwPageSize;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(page - 1);
    if (to <= from) return;
    // Decommitted and committed again: the pages leave the working set and
    // come back zeroed.
    if (VirtualFree(reinterpret_cast<void *>(from), to - from, MEM_DECOMMIT))
        VirtualAlloc(reinterpret_cast<void *>(from), to - from, MEM_COMMIT, PAGE_READWRITE);
}

void zirk_pages_free(void *p, u64 size) {
    (void)size;
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}
