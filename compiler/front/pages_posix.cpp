// Whole pages from the system for the arena's large blocks (POSIX side).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "sys.h"

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // A block of many megabytes is filled from its start on: large pages
    // take one fault where small ones take 512.
    if (zirk_pages_may_be_large(size)) madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    return p;
}

// The system's own choice (large pages for every mapping) is not known
// here: below the advised size it is taken to give small ones, as it does
// where large pages come only on advice.
bool zirk_pages_may_be_large(u64 size) {
#ifdef MADV_HUGEPAGE
    return size >= (8ull << 20);
#else
    (void)size;
    return false;
#endif
}

// Gives the whole pages inside [p, p + size) the advice.
[[maybe_unused]] static void advise_whole_pages(void *p, u64 size, int advice) {
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, advice);
}

void zirk_pages_release(void *p, u64 size) {
#ifdef __linux__
    // Private anonymous pages given back this way are zero-filled at their
    // next touch; elsewhere the advice may keep the old bytes, so the pages
    // stay as they are.
    advise_whole_pages(p, size, MADV_DONTNEED);
#else
    (void)p;
    (void)size;
#endif
}

void zirk_pages_small(void *p, u64 size) {
#ifdef MADV_NOHUGEPAGE
    advise_whole_pages(p, size, MADV_NOHUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void zirk_pages_large(void *p, u64 size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t big = 2u << 20;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + big - 1) & ~(big - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(big - 1);
    if (size >= (8ull << 20) && to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void zirk_pages_free(void *p, u64 size) {
    if (p) munmap(p, static_cast<size_t>(size));
}
