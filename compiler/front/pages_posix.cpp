// Whole pages from the system for the arena's large blocks (POSIX side).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "sys.h"

// Blocks from this size on are advised to take large pages.
static const u64 k_large_advised = 8ull << 20;
// The system's large page.
static const uintptr_t k_large_page = 2u << 20;

void *zirk_pages_alloc(u64 size) {
    if (size == 0 || size > (UINT64_MAX >> 2)) return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // A block of many megabytes is filled from its start on: large pages
    // take one fault where small ones take 512. Its first two megabytes stay
    // small pages: a block is made when its first allocation does not fit
    // the one before, and may hold little more for a long while (a build's
    // merged module, made at the build's peak, held 56 KB of its first large
    // page's 2 MB there).
    if (size >= k_large_advised) {
        uintptr_t from = (reinterpret_cast<uintptr_t>(p) + k_large_page + (k_large_page - 1)) & ~(k_large_page - 1);
        uintptr_t to = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size);
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    return p;
}

// Large pages come only for blocks of at least one (2 MiB), and surely for
// those advised to take them (a first touch anywhere brings in its whole
// large page: no); between the two, whether the system gives them to every
// block is not asked (its setting is a file that costs some 70 microseconds
// to read): the pages themselves tell.
bool zirk_pages_untouched(u64 block_size, const void *p, u64 size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block_size < (2ull << 20) || size == 0) return true;
    if (block_size >= k_large_advised) return false;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(page - 1);
    // A page in memory there came with a large one a touch before p brought
    // in (or was touched): any such page answers no.
    unsigned char in[2048];
    while (from < to) {
        uintptr_t n = (to - from) / page < sizeof in ? (to - from) / page : sizeof in;
        if (mincore(reinterpret_cast<void *>(from), n * page, in) != 0) return false;
        for (uintptr_t k = 0; k < n; k++)
            if (in[k] & 1) return false;
        from += n * page;
    }
    return true;
#else
    (void)block_size;
    (void)p;
    (void)size;
    return true;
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
