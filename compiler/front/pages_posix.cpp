// Whole pages from the system for the arena's large blocks (POSIX side).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Whether the system gives large pages to every mapping, not only to those
// advised: its setting, read once.
static bool large_pages_always(void) {
    static const bool always = [] {
        int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[128];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) return false;
        buf[n] = 0;
        return strstr(buf, "[always]") != nullptr;
    }();
    return always;
}
#endif

bool zirk_pages_may_be_large(u64 size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Blocks of the advised size take large pages; below it only where the
    // system gives them to all (a block smaller than one holds none).
    if (size >= (8ull << 20)) return true;
    return size >= (2ull << 20) && large_pages_always();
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
