// Whole pages from the system for the arena's large blocks (POSIX side).
#include <sys/mman.h>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // A block of many megabytes is filled from its start on: large pages
    // take one fault where small ones take 512.
    if (size >= (8ull << 20)) madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    return p;
}

void zirk_pages_free(void *p, u64 size) {
    if (p) munmap(p, static_cast<size_t>(size));
}
