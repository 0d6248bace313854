// Whole pages from the system for the arena's large blocks (POSIX side).
#include <sys/mman.h>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void zirk_pages_free(void *p, u64 size) {
    if (p) munmap(p, static_cast<size_t>(size));
}
