#include "arena.h"

#include <cstdlib>
#include <cstring>

#include "sys.h"

// Under the address sanitizer the leak checker does not look inside mapped
// pages, so heap blocks an arena links from a paged block of its own (a
// smaller arena's blocks joined to it) would read as leaked: paged blocks are
// registered as places it looks for pointers.
#if defined(__SANITIZE_ADDRESS__)
#define ZIRK_ARENA_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIRK_ARENA_LSAN 1
#endif
#endif
#ifdef ZIRK_ARENA_LSAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

// A range given up for good is poisoned under the address sanitizer; a
// range handed out again (a block freed, reset or rewound) is made readable.
static void poison(void *p, u64 size) {
#ifdef ZIRK_ARENA_LSAN
    ASAN_POISON_MEMORY_REGION(p, static_cast<size_t>(size));
#else
    (void)p;
    (void)size;
#endif
}

static void unpoison(void *p, u64 size) {
#ifdef ZIRK_ARENA_LSAN
    ASAN_UNPOISON_MEMORY_REGION(p, static_cast<size_t>(size));
#else
    (void)p;
    (void)size;
#endif
}

static_assert(sizeof(ArenaBlock) == 48, "block header is 48 bytes");

static const char k_oom_message[] =
    "the compiler ran out of memory: the machine has no more to give it for this program.";

// Blocks from this size on are pages of the system's, the smaller ones heap blocks.
static const u64 k_page_block = 262144;

static bool paged(u64 capacity) { return capacity + sizeof(ArenaBlock) >= k_page_block; }

// ArenaBlock::lent of a block carved out of pages nobody had touched, which
// come as small ones: past its clean mark none of them is in memory.
static const u64 LENT_UNTOUCHED = 2;

// Whether the `size` bytes from offset `off` of block t on are pages nobody
// touched: past its clean mark, in a block of fresh pages of t's own none of
// which is in memory there, or in a carved block of such pages.
static bool untouched_from(const ArenaBlock *t, u64 off, u64 size) {
    if (off < t->clean) return false;
    if (t->lent) return t->lent == LENT_UNTOUCHED;
    return paged(t->capacity) && !t->span &&
           zirk_pages_untouched(t->capacity + sizeof(ArenaBlock), reinterpret_cast<const u8 *>(t) + sizeof(ArenaBlock) + off, size);
}

// The block of a's chain that holds p, or null.
static ArenaBlock *block_holding(const ZirkArena *a, const void *p) {
    const u8 *q = static_cast<const u8 *>(p);
    for (ArenaBlock *b = a ? a->head : nullptr; b; b = b->next)
        if (q >= zirk_arena_block_data(b) && q < zirk_arena_block_data(b) + b->capacity) return b;
    return nullptr;
}

// A block of `capacity` data bytes, or null when the size overflows or malloc fails.
static ArenaBlock *block_new(u64 capacity, bool small_pages = false) {
    if (capacity > UINT64_MAX - sizeof(ArenaBlock) || capacity + sizeof(ArenaBlock) > SIZE_MAX)
        return nullptr;
    // Large blocks are fresh pages the system has zeroed, so the zero-filled
    // allocations of the tree cost no second pass over them, and pages never
    // reached are never touched. (A heap block of that size would be cleared
    // whole: once the heap has given back one such block it serves the next
    // from memory it must clear, as in every compile after the first of a
    // process.) A heap block is taken as the heap gives it, dirty from its
    // first byte on: a zero-filled allocation clears what it hands out, and
    // the rest is never written twice (most of a small arena's allocations
    // are not zero-filled, and many such arenas never fill their block).
    bool pages = paged(capacity);
    ArenaBlock *b = pages ? static_cast<ArenaBlock *>(zirk_pages_alloc(capacity + sizeof(ArenaBlock)))
                          : static_cast<ArenaBlock *>(malloc(static_cast<size_t>(capacity + sizeof(ArenaBlock))));
    if (!b) return nullptr;
    if (pages && small_pages) zirk_pages_small(b, capacity + sizeof(ArenaBlock));
#ifdef ZIRK_ARENA_LSAN
    if (pages) __lsan_register_root_region(b, static_cast<size_t>(capacity + sizeof(ArenaBlock)));
#endif
    b->next = nullptr;
    b->capacity = capacity;
    b->used = 0;
    b->clean = pages ? 0 : capacity;
    b->lent = 0;
    b->span = 0;
    return b;
}

// A block of its own memory (a lent block's bytes are its owner's).
static void block_free(ArenaBlock *b) {
    u64 whole = b->span ? b->span : b->capacity + sizeof(ArenaBlock);
    bool pages = paged(whole - sizeof(ArenaBlock));
    unpoison(zirk_arena_block_data(b), whole - sizeof(ArenaBlock));
#ifdef ZIRK_ARENA_LSAN
    if (pages) __lsan_unregister_root_region(b, static_cast<size_t>(whole));
#endif
    if (pages) zirk_pages_free(b, whole);
    else free(b);
}

// The blocks of a chain that are the arena's own, in order: the lent ones
// are left out (their headers are read here, while every block of the
// chain, the memory they lie in among them, is still there).
static ArenaBlock *own_blocks(ArenaBlock *chain) {
    ArenaBlock *first = nullptr, **link = &first;
    for (ArenaBlock *b = chain; b; b = b->next) {
        if (b->lent) continue;
        *link = b;
        link = &b->next;
    }
    *link = nullptr;
    return first;
}

// Frees the blocks of a chain that are the arena's own.
static void free_chain(ArenaBlock *chain) {
    ArenaBlock *b = own_blocks(chain);
    while (b) {
        ArenaBlock *n = b->next;
        block_free(b);
        b = n;
    }
}

// An arena over its one first block; the next block doubles a small first
// one, a big first block is followed by the largest.
static void arena_start(ZirkArena *a, ArenaBlock *b) {
    a->head = a->tail = b;
    a->last = nullptr;
    a->oom = false;
    a->settled = false;
    a->side = nullptr;
    a->spare = nullptr;
    a->small_pages = false;
    a->next_size = b->capacity < ZIRK_ARENA_BIG_FIRST ? b->capacity * 2 : ZIRK_ARENA_MAX_BLOCK;
}

ZirkArena *zirk_arena_create(u64 first_block_size) {
    ZirkArena *a = static_cast<ZirkArena *>(malloc(sizeof(ZirkArena)));
    if (!a) return nullptr;
    u64 cap = first_block_size < ZIRK_ARENA_MIN_BLOCK ? ZIRK_ARENA_MIN_BLOCK : first_block_size;
    ArenaBlock *b = block_new(cap);
    if (!b) {
        free(a);
        return nullptr;
    }
    arena_start(a, b);
    return a;
}

// Tries to carve `size` bytes at `align` out of block b; null when they do not fit.
static void *block_take(ArenaBlock *b, u64 size, u64 align) {
    uintptr_t data = reinterpret_cast<uintptr_t>(zirk_arena_block_data(b));
    uintptr_t cur = data + b->used;
    uintptr_t cand = (cur + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    if (cand < cur) return nullptr;  // address wrap
    u64 off = cand - data;
    if (off > b->capacity || b->capacity - off < size) return nullptr;
    b->used = off + size;
    return reinterpret_cast<void *>(cand);
}

// What was handed out up to `used` may have been written.
static void mark_used(ArenaBlock *b) {
    if (b->clean < b->used) b->clean = b->used;
}

// Makes b the tail, chained after the one before.
static void chain_tail(ZirkArena *a, ArenaBlock *b) {
    b->next = nullptr;
    a->tail->next = b;
    a->tail = b;
    a->last = nullptr;
}

// An allocation from a spare lent block, which then becomes the tail.
static void *take_spare(ZirkArena *a, u64 size, u64 align) {
    for (ArenaBlock **link = &a->spare; *link; link = &(*link)->next) {
        ArenaBlock *b = *link;
        void *p = block_take(b, size, align);
        if (!p) continue;
        *link = b->next;
        chain_tail(a, b);
        a->last = p;
        return p;
    }
    return nullptr;
}

// An allocation from the tail, or from a new tail block; the block's clean
// mark is left to the caller.
static void *arena_take(ZirkArena *a, u64 size, u64 align) {
    if (!a) return nullptr;
    if (align == 0) align = 1;
    if ((align & (align - 1)) != 0) return nullptr;  // not a power of two
    void *p = block_take(a->tail, size, align);
    if (p) {
        a->last = p;
        return p;
    }
    if (a->spare && (p = take_spare(a, size, align))) return p;
    // A size near 2^64 must not wrap the capacity sum: it is an allocation failure.
    if (size > UINT64_MAX - align) {
        a->oom = true;
        return nullptr;
    }
    u64 cap = a->next_size > align + size ? a->next_size : align + size;
    ArenaBlock *b = block_new(cap, a->small_pages);
    if (!b) {
        a->oom = true;
        return nullptr;
    }
    chain_tail(a, b);
    if (a->next_size < ZIRK_ARENA_BIG_FIRST)
        a->next_size *= 2;
    else
        a->next_size = ZIRK_ARENA_MAX_BLOCK;
    p = block_take(b, size, align);
    a->last = p;
    return p;
}

void *zirk_arena_alloc_slow(ZirkArena *a, u64 size, u64 align) {
    void *p = arena_take(a, size, align);
    if (p) mark_used(a->tail);
    return p;
}

// Old copies this large that leave a paged block give their pages back.
static const u64 k_release_from = 65536;

void *zirk_arena_realloc(ZirkArena *a, void *ptr, u64 old_size, u64 new_size, u64 align) {
    if (!ptr) return zirk_arena_alloc(a, new_size, align);
    if (new_size <= old_size) return ptr;
    ArenaBlock *was = nullptr;
    if (ptr == a->last) {
        ArenaBlock *t = a->tail;
        u64 off = static_cast<u64>(static_cast<u8 *>(ptr) - zirk_arena_block_data(t));
        if (t->capacity - off >= new_size) {
            t->used = off + new_size;
            mark_used(t);
            return ptr;
        }
        was = t;
    }
    void *q = zirk_arena_alloc(a, new_size, align);
    if (!q) return nullptr;
    memcpy(q, ptr, static_cast<size_t>(old_size));
    // The array was the last thing in its block and moved to the next: the
    // rest of that block from it on holds nothing anyone reads again (a
    // rewind or a reset that hands it out again clears it: it stays below
    // the clean mark), so its pages need not stay in memory.
    if (was && a->tail != was && old_size >= k_release_from && paged(was->capacity)) {
        u64 off = static_cast<u64>(static_cast<u8 *>(ptr) - zirk_arena_block_data(was));
        zirk_pages_release(ptr, was->clean - off);
    } else if (!was && old_size >= k_release_from) {
        // Something was made after it in its block (another array growing
        // beside it, as a function's register kinds beside its
        // instructions): the whole pages of the old copy alone go back,
        // else every such move would leave a copy in memory.
        ArenaBlock *b = block_holding(a, ptr);
        if (b && paged(b->capacity)) zirk_pages_release(ptr, old_size);
    }
    return q;
}

bool zirk_arena_out_of_memory(const ZirkArena *a) { return a && (a->oom || (a->side && a->side->oom)); }

ZirkArena *zirk_arena_side(ZirkArena *a) {
    if (!a) return nullptr;
    if (!a->side) {
        a->side = zirk_arena_create(65536);
        if (!a->side) a->oom = true;
        else a->side->small_pages = a->small_pages;
    }
    return a->side;
}

void zirk_arena_small_pages(ZirkArena *a) {
    if (!a) return;
    a->small_pages = true;
    if (a->side) a->side->small_pages = true;
}

// The part of a paged block past its clean mark was never handed out; the
// pages there that the system gave anyway (a large page is filled whole at
// its first touch) go back, for a block that no longer grows: it reads as
// zero when it is handed out again, after a reset. A lent block gives back
// all it did not hand out (what it was lent over is read by nobody), but
// for a carved one over pages nobody touched (LENT_UNTOUCHED): past its
// clean mark nothing was brought in, so only what it handed out and took
// back goes (most jobs' arenas: no call at all).
static void trim_block(ArenaBlock *b) {
    u64 from = b->lent ? b->used : b->clean;
    u64 to = b->lent == LENT_UNTOUCHED ? b->clean : b->capacity;
    if ((b->lent || paged(b->capacity)) && from < to)
        zirk_pages_release(zirk_arena_block_data(b) + from, to - from);
}

// The spare lent blocks of an arena that allocates no more: their pages go
// back and the blocks are forgotten (the memory is their owners').
static void drop_spare(ZirkArena *a) {
    for (ArenaBlock *b = a->spare; b; b = b->next) trim_block(b);
    a->spare = nullptr;
}

// After into's first block where it has more than one (a reset keeps that
// one), else in front of it: the tail, where `into` allocates, stays. The
// blocks joined are never where `into` allocates, so what they did not
// use goes back.
static void adopt_chain(ZirkArena *into, ZirkArena *from) {
    drop_spare(from);
    if (!from->head) return;
    // A settled arena gave back what its blocks did not use already (each
    // call is a system call).
    ArenaBlock *last = from->head;
    if (!from->settled) trim_block(last);
    while (last->next) {
        last = last->next;
        if (!from->settled) trim_block(last);
    }
    if (into->head != into->tail) {
        last->next = into->head->next;
        into->head->next = from->head;
    } else {
        last->next = into->head;
        into->head = from->head;
    }
    from->head = nullptr;
    from->tail = nullptr;
    from->last = nullptr;
}

void zirk_arena_adopt(ZirkArena *into, ZirkArena *from) {
    if (!into || !from || into == from) return;
    adopt_chain(into, from);
    if (from->side) {
        adopt_chain(into, from->side);
        zirk_arena_destroy(from->side);
        from->side = nullptr;
    }
}

static u64 carve_size(u64 size) { return size < ZIRK_ARENA_MIN_BLOCK ? ZIRK_ARENA_MIN_BLOCK : size; }

void *zirk_arena_carve_reserve(ZirkArena *a, u64 size, bool *untouched) {
    if (untouched) *untouched = false;
    if (!a) return nullptr;
    size = carve_size(size);
    void *at = arena_take(a, size + sizeof(ArenaBlock), 64);
    if (!at) {
        a->oom = true;
        return nullptr;
    }
    ArenaBlock *t = a->tail;
    u64 off = static_cast<u64>(static_cast<u8 *>(at) - zirk_arena_block_data(t));
    if (untouched) *untouched = untouched_from(t, off, size + sizeof(ArenaBlock));
    // Bytes below the tail's clean mark may hold old data; the carved block
    // promises zeroes from its own clean mark on.
    if (off < t->clean) {
        u64 dirty = t->clean - off < size + sizeof(ArenaBlock) ? t->clean - off : size + sizeof(ArenaBlock);
        memset(at, 0, static_cast<size_t>(dirty));
    }
    mark_used(t);
    a->last = nullptr;  // the carved span is not a's to grow in place
    return at;
}

ZirkArena *zirk_arena_carve_open(void *at, u64 size, bool untouched) {
    if (!at) return nullptr;
    ZirkArena *sub = static_cast<ZirkArena *>(malloc(sizeof(ZirkArena)));
    if (!sub) return nullptr;
    ArenaBlock *b = static_cast<ArenaBlock *>(at);
    b->next = nullptr;
    b->capacity = carve_size(size);
    b->used = 0;
    b->clean = 0;
    b->lent = untouched ? LENT_UNTOUCHED : 1;  // a's memory
    b->span = 0;
    arena_start(sub, b);
    return sub;
}

ZirkArena *zirk_arena_carve(ZirkArena *a, u64 size) {
    if (!a) return nullptr;
    void *at = zirk_arena_carve_reserve(a, size);
    if (!at) return nullptr;
    ZirkArena *sub = zirk_arena_carve_open(at, size);
    if (!sub) a->oom = true;
    return sub;
}

void zirk_arena_carve_settle(ZirkArena *sub) {
    if (!sub) return;
    drop_spare(sub);
    for (ArenaBlock *b = sub->head; b; b = b->next) trim_block(b);
    sub->settled = true;
}

void zirk_arena_carve_end(ZirkArena *a, ZirkArena *sub, bool keep) {
    if (!sub) return;
    drop_spare(sub);
    // A carved block of a paged size lies in a paged block of a's; a
    // settled one gave back its rest already (each call is a system call).
    if (sub->head && !sub->settled) trim_block(sub->head);
    ArenaBlock *rest = sub->head ? sub->head->next : nullptr;
    sub->head = rest;
    sub->tail = nullptr;
    if (keep && a) zirk_arena_adopt(a, sub);
    zirk_arena_destroy(sub);  // the blocks not adopted, and the side arena
}

void zirk_arena_clear_oom(ZirkArena *a) {
    if (!a) return;
    a->oom = false;
    if (a->side) a->side->oom = false;
}

const char *zirk_arena_oom_message(void) { return k_oom_message; }

void zirk_arena_rewind(ZirkArena *a, ArenaBlock *tail, u64 used) {
    if (!a || !tail || used > tail->capacity) return;
    ArenaBlock *b = own_blocks(tail->next);
    // The next block made is as large as the first one given back was.
    if (b) a->next_size = b->capacity;
    free_chain(b);
    tail->next = nullptr;
    a->spare = nullptr;
    unpoison(zirk_arena_block_data(tail) + used, tail->capacity - used);
    tail->used = used;
    a->tail = tail;
    a->last = nullptr;
}

void zirk_arena_reset(ZirkArena *a) {
    if (!a) return;
    zirk_arena_reset(a->side);
    a->spare = nullptr;
    free_chain(a->head->next);
    a->head->next = nullptr;
    unpoison(zirk_arena_block_data(a->head), a->head->capacity);
    a->head->used = 0;
    a->tail = a->head;
    a->last = nullptr;
    a->oom = false;
    a->settled = false;
}

void zirk_arena_destroy(ZirkArena *a) {
    if (!a) return;
    zirk_arena_destroy(a->side);
    free_chain(a->head);
    free(a);
}

void *zirk_arena_zalloc_slow(ZirkArena *a, u64 size, u64 align) {
    void *p = arena_take(a, size, align);
    if (!p) return nullptr;
    ArenaBlock *b = a->tail;
    u64 off = static_cast<u64>(static_cast<u8 *>(p) - zirk_arena_block_data(b));
    // Only the part below the clean mark can hold old data.
    if (off < b->clean) {
        u64 dirty = b->clean - off < size ? b->clean - off : size;
        memset(p, 0, static_cast<size_t>(dirty));
    }
    mark_used(b);
    return p;
}

// Bytes [from, to), zero already, get one write in each of their pages, so
// that a page's first touch is a write.
static void write_pages(u8 *from, u8 *to) {
    for (u8 *q = from; q < to; q = reinterpret_cast<u8 *>((reinterpret_cast<uintptr_t>(q) | 4095) + 1))
        *static_cast<volatile u8 *>(q) = 0;
}

void *zirk_arena_zalloc_written(ZirkArena *a, u64 size, u64 align) {
    void *p = arena_take(a, size, align);
    if (!p) return nullptr;
    ArenaBlock *b = a->tail;
    u8 *at = static_cast<u8 *>(p);
    u64 off = static_cast<u64>(at - zirk_arena_block_data(b));
    u64 dirty = off < b->clean ? (b->clean - off < size ? b->clean - off : size) : 0;
    if (dirty) memset(at, 0, static_cast<size_t>(dirty));
    write_pages(at + dirty, at + size);
    mark_used(b);
    return p;
}

void *zirk_calloc_written(u64 count, u64 size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    u8 *p = static_cast<u8 *>(calloc(static_cast<size_t>(count), static_cast<size_t>(size)));
    if (p) write_pages(p, p + count * size);
    return p;
}

char *zirk_arena_strndup(ZirkArena *a, const char *s, u64 len) {
    if (len == UINT64_MAX) return nullptr;
    char *p = static_cast<char *>(zirk_arena_alloc(a, len + 1, 1));
    if (!p) return nullptr;
    if (len) memcpy(p, s, static_cast<size_t>(len));
    p[len] = 0;
    return p;
}

bool zirk_arena_mark(ZirkArena *a, ZirkArenaMark *mark) {
    mark->blocks = nullptr;
    mark->used = nullptr;
    mark->count = 0;
    if (!a) return false;
    u32 n = 0;
    for (ArenaBlock *b = a->head; b; b = b->next) n++;
    mark->blocks = static_cast<ArenaBlock **>(malloc(sizeof(ArenaBlock *) * n));
    mark->used = static_cast<u64 *>(malloc(sizeof(u64) * n));
    if (!mark->blocks || !mark->used) {
        zirk_arena_mark_drop(mark);
        return false;
    }
    for (ArenaBlock *b = a->head; b; b = b->next) {
        mark->blocks[mark->count] = b;
        mark->used[mark->count++] = b->used;
    }
    return true;
}

// A range to give back joins the list; one the list cannot hold goes back
// at once.
static void span_add(ZirkArenaSpans *out, u8 *from, u8 *to) {
    if (out->count == out->cap) {
        u32 cap = out->cap ? out->cap * 2 : 16;
        u8 **n = static_cast<u8 **>(realloc(out->at, sizeof(u8 *) * 2 * cap));
        if (!n) {
            zirk_arena_release_span(from, to);
            return;
        }
        out->at = n;
        out->cap = cap;
    }
    out->at[2 * out->count] = from;
    out->at[2 * out->count + 1] = to;
    out->count++;
}

// Bytes [from, to) go to the list, but for the lent blocks among `lent`
// (sorted by address) that lie there: what they hold is still read.
static void spans_around(ZirkArenaSpans *out, u8 *from, u8 *to, ArenaBlock *const *lent, u32 lent_count) {
    for (u32 k = 0; k < lent_count && from < to; k++) {
        u8 *start = reinterpret_cast<u8 *>(lent[k]);
        u8 *end = zirk_arena_block_data(lent[k]) + lent[k]->capacity;
        if (end <= from) continue;
        if (start >= to) break;
        if (start > from) span_add(out, from, start);
        from = end;
    }
    if (from < to) span_add(out, from, to);
}

void zirk_arena_marked_spans(ZirkArena *a, ZirkArenaMark *mark, ZirkArenaSpans *out) {
    out->at = nullptr;
    out->count = out->cap = 0;
    if (a && mark->count) {
        // The lent blocks of the chain, by address: they may lie in what
        // the mark gives up (room lent after the mark was taken).
        u32 lent_count = 0;
        for (ArenaBlock *b = a->head; b; b = b->next) lent_count += b->lent ? 1 : 0;
        ArenaBlock **lent = lent_count ? static_cast<ArenaBlock **>(malloc(sizeof(ArenaBlock *) * lent_count)) : nullptr;
        if (lent_count && !lent) {
            zirk_arena_mark_drop(mark);  // nothing goes back rather than what is read
            return;
        }
        u32 n = 0;
        for (ArenaBlock *b = a->head; b; b = b->next)
            if (b->lent) lent[n++] = b;
        for (u32 i = 1; i < n; i++)
            for (u32 j = i; j > 0 && lent[j - 1] > lent[j]; j--) {
                ArenaBlock *t = lent[j];
                lent[j] = lent[j - 1];
                lent[j - 1] = t;
            }
        // Blocks joined since the mark sit anywhere in the chain; a marked
        // block is released only while it is still there.
        for (ArenaBlock *b = a->head; b; b = b->next) {
            for (u32 i = 0; i < mark->count; i++) {
                if (mark->blocks[i] != b || b->lent || !paged(b->capacity)) continue;
                u64 used = mark->used[i] < b->used ? mark->used[i] : b->used;
                spans_around(out, zirk_arena_block_data(b), zirk_arena_block_data(b) + used, lent, n);
                break;
            }
        }
        free(lent);
    }
    zirk_arena_mark_drop(mark);
}

void zirk_arena_spans_release(ZirkArenaSpans *spans) {
    for (u32 i = 0; i < spans->count; i++) zirk_arena_release_span(spans->at[2 * i], spans->at[2 * i + 1]);
    free(spans->at);
    spans->at = nullptr;
    spans->count = spans->cap = 0;
}

void zirk_arena_release_marked(ZirkArena *a, ZirkArenaMark *mark) {
    ZirkArenaSpans spans;
    zirk_arena_marked_spans(a, mark, &spans);
    zirk_arena_spans_release(&spans);
}

// Lent spans smaller than this go back to the system instead (lowering's
// jobs lend themselves their trees in runs of 32 KB).
static const u64 k_lend_min = 16384;

bool zirk_arena_lend(ZirkArena *a, void *from, void *to) {
    if (!a || !from || !to || to <= from) return false;
    uintptr_t at = (reinterpret_cast<uintptr_t>(from) + 63) & ~static_cast<uintptr_t>(63);
    uintptr_t end = reinterpret_cast<uintptr_t>(to);
    if (end <= at || end - at < sizeof(ArenaBlock) + k_lend_min) return false;
    unpoison(reinterpret_cast<void *>(at), end - at);
    ArenaBlock *b = reinterpret_cast<ArenaBlock *>(at);
    b->next = nullptr;
    b->capacity = end - at - sizeof(ArenaBlock);
    b->used = 0;
    b->clean = b->capacity;  // what it held is still there: a zero-filled allocation clears it
    b->lent = 1;
    b->span = 0;
    ArenaBlock *t = a->tail;
    if (t->lent && t->clean >= t->capacity && t->used + k_lend_min <= t->capacity) {
        // The tail is lent room with room left: the new room waits, first.
        b->next = a->spare;
        a->spare = b;
        return true;
    }
    // The tail moves to the lent room. What the old one had left waits as
    // lent room of its own: first when it held something (its pages are in
    // memory), else last.
    uintptr_t data = reinterpret_cast<uintptr_t>(zirk_arena_block_data(t));
    u64 cut = ((data + t->used + 63) & ~static_cast<uintptr_t>(63)) - data;
    if (cut < t->capacity && t->capacity - cut >= sizeof(ArenaBlock) + k_lend_min) {
        ArenaBlock *rest = reinterpret_cast<ArenaBlock *>(data + cut);
        u64 skip = cut + sizeof(ArenaBlock);
        rest->next = nullptr;
        rest->capacity = t->capacity - skip;
        rest->used = 0;
        rest->clean = t->clean > skip ? t->clean - skip : 0;
        rest->lent = t->lent == LENT_UNTOUCHED ? LENT_UNTOUCHED : 1;  // untouched past its clean mark as t was
        rest->span = 0;
        if (t->clean > cut) t->clean = cut;
        if (!t->lent && !t->span) t->span = t->capacity + sizeof(ArenaBlock);
        t->capacity = cut;
        if (rest->clean) {
            rest->next = a->spare;
            a->spare = rest;
        } else {
            ArenaBlock **link = &a->spare;
            while (*link) link = &(*link)->next;
            *link = rest;
        }
    }
    chain_tail(a, b);
    return true;
}

void zirk_arena_mark_drop(ZirkArenaMark *mark) {
    free(mark->blocks);
    free(mark->used);
    mark->blocks = nullptr;
    mark->used = nullptr;
    mark->count = 0;
}

void zirk_arena_release_room(ZirkArena *a, void *from, void *to) {
    if (!a || !from || !to || to <= from) return;
    ArenaBlock *b = block_holding(a, from);
    if (!b) b = block_holding(a->side, from);
    if (!b || !paged(b->capacity)) return;
    u8 *end = zirk_arena_block_data(b) + b->capacity;
    if (static_cast<u8 *>(to) > end) return;
    zirk_pages_release(from, static_cast<u64>(static_cast<u8 *>(to) - static_cast<u8 *>(from)));
}

void zirk_arena_forget_span(void *from, void *to) {
    if (from && to && to > from) poison(from, static_cast<u64>(static_cast<u8 *>(to) - static_cast<u8 *>(from)));
}

void zirk_arena_release_span(void *from, void *to) {
    if (!from || !to || to <= from) return;
    u64 size = static_cast<u64>(static_cast<u8 *>(to) - static_cast<u8 *>(from));
    zirk_pages_release(from, size);
    poison(from, size);
}
