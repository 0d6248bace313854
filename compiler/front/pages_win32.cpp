// Whole pages from the system for the arena's large blocks (Win32 side).
#include <windows.h>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void zirk_pages_release(void *p, u64 size) {
    // Kept as they are: decommitted pages must be committed again before the
    // arena hands them out, and that second commit can fail when another
    // process takes the commit charge in between, which would leave the
    // block with a hole; the reset that keeps the bytes gives no zeroes.
    (void)p;
    (void)size;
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
