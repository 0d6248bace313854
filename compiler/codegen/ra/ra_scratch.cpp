// The allocator's per-thread scratch memory: one bump region that every run
// on the thread empties and refills, so a function's working arrays cost a
// pointer bump each instead of a heap call each. The thread's record is
// plain data (no destructor runs at thread exit on every platform alike):
// a thread gives the memory back with ra_scratch_release before it ends.
#include "ra_int.h"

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

// The frame region: a chain of blocks, the newest first; each block begins
// with the link to the one before it. A release pops the blocks filled past
// the mark and keeps the largest popped one as the spare the next growth
// takes, so a thread that plans one large function after another does not
// reach for the heap for every one.
struct RaFrameLink {
    u8 *prev;
    size_t prev_size, prev_used;
};

struct RaFrame {
    u8 *base;
    size_t size, used;
    u8 *spare;
    size_t spare_size;
    u32 open;  // stages between ra_frame_open and ra_frame_close
};

thread_local RaFrame tl_frame;

// Blocks of ra_fmalloc above this size are the heap's: the region only
// serves the many small ones.
#define RA_FRAME_BIG (256u << 10)

#define RA_FRAME_HEAD ((sizeof(RaFrameLink) + RA_TMP_ALIGN - 1) & ~(size_t)(RA_TMP_ALIGN - 1))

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
    ra_frame_release(RaFrameMark{nullptr, 0});
    RaFrame *f = &tl_frame;
    free(f->spare);
    f->spare = nullptr;
    f->spare_size = 0;
}

void *ra_tmp(size_t bytes) {
    RaScratch *s = &tl_tmp;
    size_t need = align_up(bytes ? bytes : 1);
#ifdef RA_TMP_SEPARATE
    // The array follows its link; the block is exactly as large as asked.
    u8 *own = (u8 *)malloc(RA_TMP_ALIGN + (bytes ? bytes : 1));
    if (!own) return nullptr;
    ((RaOldRegion *)own)->next = s->old;
    s->old = (RaOldRegion *)own;
    (void)need;
    return own + RA_TMP_ALIGN;
#else
    if (!s->base || s->size - s->used < need) {
        // The full region stays alive (arrays in it are still in use) until
        // the next reset; the new one is at least twice as large.
        size_t size = s->size ? 2 * s->size : RA_TMP_FIRST;
        while (size < need + RA_TMP_ALIGN) size *= 2;
        u8 *b = (u8 *)malloc(size);
        if (!b) return nullptr;
        if (s->base) {
            RaOldRegion *o = (RaOldRegion *)s->base;
            o->next = s->old;
            s->old = o;
        }
        s->base = b;
        s->size = size;
        // The first bytes are the link used once the region is retired.
        s->used = RA_TMP_ALIGN;
    }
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

bool ra_tmp_grow(void **arr, u32 *cap, u32 need, u32 first, size_t elem) {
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

RaFrameMark ra_frame_mark(void) {
    RaFrame *f = &tl_frame;
    return RaFrameMark{f->base, f->used};
}

void *ra_frame(size_t bytes) {
    RaFrame *f = &tl_frame;
    size_t need = align_up(bytes ? bytes : 1);
#ifdef RA_TMP_SEPARATE
    // Every array is a block of its own, exactly as large as asked, so an
    // overrun of one is caught as with separate allocations.
    u8 *b = (u8 *)malloc(RA_FRAME_HEAD + (bytes ? bytes : 1));
    (void)need;
    if (!b) return nullptr;
    RaFrameLink *l = (RaFrameLink *)b;
    l->prev = f->base, l->prev_size = f->size, l->prev_used = f->used;
    f->base = b;
    f->size = f->used = RA_FRAME_HEAD + (bytes ? bytes : 1);
    return b + RA_FRAME_HEAD;
#else
    if (!f->base || f->size - f->used < need) {
        size_t size = f->size ? 2 * f->size : RA_TMP_FIRST;
        while (size < need + RA_FRAME_HEAD) size *= 2;
        u8 *b;
        if (f->spare && f->spare_size >= size) {
            b = f->spare, size = f->spare_size;
            f->spare = nullptr, f->spare_size = 0;
        } else {
            b = (u8 *)malloc(size);
            if (!b) return nullptr;
        }
        RaFrameLink *l = (RaFrameLink *)b;
        l->prev = f->base, l->prev_size = f->size, l->prev_used = f->used;
        f->base = b;
        f->size = size;
        f->used = RA_FRAME_HEAD;
    }
    void *p = f->base + f->used;
    f->used += need;
    return p;
#endif
}

void *ra_frame_zero(size_t bytes) {
    void *p = ra_frame(bytes);
    if (p) memset(p, 0, bytes);
    return p;
}

void ra_frame_release(RaFrameMark mark) {
    RaFrame *f = &tl_frame;
    while (f->base && f->base != (u8 *)mark.region) {
        u8 *b = f->base;
        size_t size = f->size;
        RaFrameLink l = *(RaFrameLink *)b;
#ifdef RA_TMP_SEPARATE
        free(b);
        (void)size;
#else
        // The largest block popped stays as the spare unless it is very large.
        if (size > f->spare_size && size <= RA_TMP_KEEP) {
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

RaFrameMark ra_frame_open(void) {
    tl_frame.open++;
    return ra_frame_mark();
}

void ra_frame_close(RaFrameMark mark) {
    ra_frame_release(mark);
    if (tl_frame.open) tl_frame.open--;
}

#ifdef RA_TMP_SEPARATE
void *ra_fmalloc(size_t bytes) { return malloc(bytes); }
void *ra_fcalloc(size_t count, size_t size) { return calloc(count, size); }
void *ra_frealloc(void *p, size_t bytes) { return realloc(p, bytes); }
void ra_ffree(void *p) { free(p); }
#else
namespace {

// A region block of ra_fmalloc follows its size.
struct RaFrameBlock {
    size_t size;
    size_t pad;
};

bool frame_owns(const RaFrame *f, const void *p) {
    const u8 *q = (const u8 *)p;
    const u8 *b = f->base;
    size_t size = f->size;
    while (b) {
        if (q > b && q < b + size) return true;
        const RaFrameLink *l = (const RaFrameLink *)b;
        b = l->prev, size = l->prev_size;
    }
    return false;
}

}  // namespace

void *ra_fmalloc(size_t bytes) {
    RaFrame *f = &tl_frame;
    if (!f->open || bytes > RA_FRAME_BIG) return malloc(bytes);
    RaFrameBlock *h = (RaFrameBlock *)ra_frame(sizeof(RaFrameBlock) + bytes);
    if (!h) return nullptr;
    h->size = bytes;
    return h + 1;
}

void *ra_fcalloc(size_t count, size_t size) {
    if (size && count > (size_t)-1 / size) return nullptr;
    RaFrame *f = &tl_frame;
    if (!f->open || count * size > RA_FRAME_BIG) return calloc(count, size);
    void *p = ra_fmalloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void *ra_frealloc(void *p, size_t bytes) {
    if (!p) return ra_fmalloc(bytes);
    RaFrame *f = &tl_frame;
    if (!frame_owns(f, p)) return realloc(p, bytes);
    RaFrameBlock *h = (RaFrameBlock *)p - 1;
    if (bytes <= h->size) return p;
    // The newest block of the region grows in place when the region has room.
    u8 *end = (u8 *)p + align_up(h->size + sizeof(RaFrameBlock)) - sizeof(RaFrameBlock);
    size_t want = align_up(bytes + sizeof(RaFrameBlock));
    size_t at = (size_t)((u8 *)h - f->base);
    if ((u8 *)h >= f->base && end == f->base + f->used && bytes <= RA_FRAME_BIG && f->size - at >= want) {
        f->used = at + want;
        h->size = bytes;
        return p;
    }
    void *q = ra_fmalloc(bytes);
    if (q) memcpy(q, p, h->size);
    return q;
}

void ra_ffree(void *p) {
    if (p && !frame_owns(&tl_frame, p)) free(p);
}
#endif
