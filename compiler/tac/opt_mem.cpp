// The function working region of opt_mem.h: a chain of blocks, the newest
// first; each block begins with the link to the one before it. A release pops
// the blocks filled past the mark and keeps the largest popped one as the
// spare the next growth takes, so a thread that works on one large function
// after another does not reach for the heap for every one.
#include "opt_mem.h"

#include "../front/arena.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#define OPT_FRAME_ALIGN 16
#define OPT_FRAME_FIRST 65536u
// A block larger than this is not kept as the spare: one very large function
// does not leave the thread holding its memory.
#define OPT_FRAME_KEEP (64u << 20)
// Blocks of opt_malloc above this size are the heap's: the region only serves
// the many small ones.
#define OPT_FRAME_BIG (256u << 10)

// Under the address sanitizer every array is a heap block of its own, so an
// overrun of one is caught as it would be with separate allocations; a shared
// region would hide it.
#if defined(__SANITIZE_ADDRESS__)
#define OPT_FRAME_SEPARATE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OPT_FRAME_SEPARATE 1
#endif
#endif

namespace {

struct OptFrameLink {
    u8 *prev;
    size_t prev_size, prev_used;
};

struct OptFrame {
    u8 *base;
    size_t size, used;
    u8 *spare;
    size_t spare_size;
    u32 open;  // stages between opt_frame_open and opt_frame_close
};

thread_local OptFrame tl_frame;
thread_local ZirkArena *tl_copies;

#define OPT_FRAME_HEAD ((sizeof(OptFrameLink) + OPT_FRAME_ALIGN - 1) & ~(size_t)(OPT_FRAME_ALIGN - 1))

size_t align_up(size_t n) { return (n + OPT_FRAME_ALIGN - 1) & ~(size_t)(OPT_FRAME_ALIGN - 1); }

}  // namespace

static std::atomic<bool (*)(void)> g_fail_hook{nullptr};
// Of every thread: work spread over the pool fails on the helpers.
static std::atomic<u32> g_failures{0};

u32 opt_mem_failures(void) { return g_failures.load(std::memory_order_relaxed); }
void opt_mem_note_failure(void) { g_failures.fetch_add(1, std::memory_order_relaxed); }
void opt_mem_set_fail_hook(bool (*fails)(void)) { g_fail_hook.store(fails, std::memory_order_relaxed); }
bool opt_mem_hook_fails(void) {
    bool (*fails)(void) = g_fail_hook.load(std::memory_order_relaxed);
    return fails && fails();
}

// The heap's answer, a failure counted.
static void *heap_malloc(size_t bytes) {
    void *p = opt_mem_hook_fails() ? nullptr : malloc(bytes);
    if (!p) opt_mem_note_failure();
    return p;
}

OptFrameMark opt_frame_mark(void) {
    OptFrame *f = &tl_frame;
    return OptFrameMark{f->base, f->used};
}

#ifndef OPT_FRAME_SEPARATE
// A new newest block with room for `need` bytes past its link (the spare
// when large enough); false when memory runs out. Apart from opt_frame so
// that the bump there stays short.
__attribute__((noinline)) static bool frame_grow(OptFrame *f, size_t need) {
    size_t size = f->size ? 2 * f->size : OPT_FRAME_FIRST;
    while (size < need + OPT_FRAME_HEAD) size *= 2;
    u8 *b;
    if (f->spare && f->spare_size >= size) {
        b = f->spare, size = f->spare_size;
        f->spare = nullptr, f->spare_size = 0;
    } else {
        b = (u8 *)heap_malloc(size);
        if (!b) return false;
    }
    OptFrameLink *l = (OptFrameLink *)b;
    l->prev = f->base, l->prev_size = f->size, l->prev_used = f->used;
    f->base = b;
    f->size = size;
    f->used = OPT_FRAME_HEAD;
    return true;
}
#endif

void *opt_frame(size_t bytes) {
    OptFrame *f = &tl_frame;
    size_t need = align_up(bytes ? bytes : 1);
#ifdef OPT_FRAME_SEPARATE
    // The array follows its link; the block is exactly as large as asked.
    u8 *b = (u8 *)heap_malloc(OPT_FRAME_HEAD + (bytes ? bytes : 1));
    (void)need;
    if (!b) return nullptr;
    OptFrameLink *l = (OptFrameLink *)b;
    l->prev = f->base, l->prev_size = f->size, l->prev_used = f->used;
    f->base = b;
    f->size = f->used = OPT_FRAME_HEAD + (bytes ? bytes : 1);
    return b + OPT_FRAME_HEAD;
#else
    if ((!f->base || f->size - f->used < need) && !frame_grow(f, need)) return nullptr;
    void *p = f->base + f->used;
    f->used += need;
    return p;
#endif
}

void *opt_frame_zero(size_t bytes) {
    void *p = opt_frame(bytes);
    if (p) memset(p, 0, bytes);
    return p;
}

void opt_frame_release(OptFrameMark mark) {
    OptFrame *f = &tl_frame;
    while (f->base && f->base != (u8 *)mark.region) {
        u8 *b = f->base;
        size_t size = f->size;
        OptFrameLink l = *(OptFrameLink *)b;
#ifdef OPT_FRAME_SEPARATE
        free(b);
        (void)size;
#else
        // The largest block popped stays as the spare unless it is very large.
        if (size > f->spare_size && size <= OPT_FRAME_KEEP) {
            free(f->spare);
            f->spare = b, f->spare_size = size;
        } else {
            free(b);
        }
#endif
        f->base = l.prev, f->size = l.prev_size, f->used = l.prev_used;
    }
    if (f->base) f->used = mark.used;
}

OptFrameMark opt_frame_open(void) {
    tl_frame.open++;
    return opt_frame_mark();
}

void opt_frame_close(OptFrameMark mark) {
    opt_frame_release(mark);
    if (tl_frame.open) tl_frame.open--;
}

void opt_frame_drop(void) {
    opt_frame_release(OptFrameMark{nullptr, 0});
    OptFrame *f = &tl_frame;
    free(f->spare);
    f->spare = nullptr;
    f->spare_size = 0;
    zirk_arena_destroy(tl_copies);
    tl_copies = nullptr;
}

// The copies of most functions fit the first block, so most jobs take no
// block of the heap; a larger one's blocks go back when its job ends.
#define OPT_COPY_FIRST (64u << 10)

ZirkArena *opt_copy_arena(void) {
    if (!tl_copies) {
        tl_copies = opt_mem_hook_fails() ? nullptr : zirk_arena_create(OPT_COPY_FIRST);
        if (!tl_copies) opt_mem_note_failure();
    }
    return tl_copies;
}

void opt_copy_arena_done(void) { zirk_arena_reset(tl_copies); }

// The heap's malloc, calloc and realloc, a failure counted (a zero size
// may give null).
static void *counted(void *p, size_t bytes) {
    if (!p && bytes) opt_mem_note_failure();
    return p;
}
static void *heap_alloc(size_t bytes) { return counted(opt_mem_hook_fails() ? nullptr : malloc(bytes), bytes); }
static void *heap_calloc(size_t count, size_t size) {
    return counted(opt_mem_hook_fails() ? nullptr : calloc(count, size), count * size);
}
static void *heap_realloc(void *p, size_t bytes) {
    return counted(opt_mem_hook_fails() ? nullptr : realloc(p, bytes), bytes);
}

#ifdef OPT_FRAME_SEPARATE
void *opt_malloc(size_t bytes) { return heap_alloc(bytes); }
void *opt_calloc(size_t count, size_t size) { return heap_calloc(count, size); }
void *opt_realloc(void *p, size_t bytes) { return heap_realloc(p, bytes); }
void opt_free(void *p) { free(p); }
#else
namespace {

// A region block of opt_malloc follows its size.
struct OptFrameBlock {
    size_t size;
    size_t pad;
};

bool frame_owns(const OptFrame *f, const void *p) {
    const u8 *q = (const u8 *)p;
    const u8 *b = f->base;
    size_t size = f->size;
    while (b) {
        if (q > b && q < b + size) return true;
        const OptFrameLink *l = (const OptFrameLink *)b;
        b = l->prev, size = l->prev_size;
    }
    return false;
}

}  // namespace

// A region block for opt_malloc: a bump of the newest block when it has
// room, else opt_frame's growth.
static void *frame_block(OptFrame *f, size_t bytes) {
    size_t need = align_up(sizeof(OptFrameBlock) + bytes);
    OptFrameBlock *h;
    if (f->base && f->size - f->used >= need) {
        h = (OptFrameBlock *)(f->base + f->used);
        f->used += need;
    } else {
        h = (OptFrameBlock *)opt_frame(sizeof(OptFrameBlock) + bytes);
        if (!h) return nullptr;
    }
    h->size = bytes;
    return h + 1;
}

void *opt_malloc(size_t bytes) {
    OptFrame *f = &tl_frame;
    if (!f->open || bytes > OPT_FRAME_BIG) return heap_alloc(bytes);
    return frame_block(f, bytes);
}

void *opt_calloc(size_t count, size_t size) {
    if (size && count > (size_t)-1 / size) return nullptr;
    OptFrame *f = &tl_frame;
    if (!f->open || count * size > OPT_FRAME_BIG) return heap_calloc(count, size);
    void *p = frame_block(f, count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void *opt_realloc(void *p, size_t bytes) {
    if (!p) return opt_malloc(bytes);
    OptFrame *f = &tl_frame;
    if (!frame_owns(f, p)) return heap_realloc(p, bytes);
    OptFrameBlock *h = (OptFrameBlock *)p - 1;
    if (bytes <= h->size) return p;
    // The newest block of the region grows in place when the region has room.
    u8 *end = (u8 *)p + align_up(h->size + sizeof(OptFrameBlock)) - sizeof(OptFrameBlock);
    size_t want = align_up(bytes + sizeof(OptFrameBlock));
    size_t at = (size_t)((u8 *)h - f->base);
    if ((u8 *)h >= f->base && end == f->base + f->used && bytes <= OPT_FRAME_BIG && f->size - at >= want) {
        f->used = at + want;
        h->size = bytes;
        return p;
    }
    void *q = opt_malloc(bytes);
    if (q) memcpy(q, p, h->size);
    return q;
}

void opt_free(void *p) {
    if (p && !frame_owns(&tl_frame, p)) free(p);
}
#endif
