// Region allocator for all compile data.
//
// Blocks are chained and grow geometrically up to 256 MiB; allocation is a bump
// of the tail block. Nothing is freed on its own: the owner resets or destroys
// the whole arena. A failed block allocation sets a sticky out-of-memory flag
// that stages test after their work.
#pragma once

#include "base.h"

struct ArenaBlock {
    ArenaBlock *next;
    u64 capacity;  // bytes in the data area
    u64 used;      // bytes handed out, alignment gaps included
    u64 clean;     // bytes from here on were never handed out: still zero as the system gave them
    u64 lent;      // nonzero: the bytes lie inside another block (see zirk_arena_lend): never freed alone
    u64 span;      // bytes its memory spans, header included, once capacity was cut short; 0: capacity + header
    // data area follows
};

struct ZirkArena {
    ArenaBlock *head;
    ArenaBlock *tail;
    void *last;     // start of the most recent allocation, inside tail
    u64 next_size;  // capacity of the next block to chain
    bool oom;       // sticky until reset
    bool settled;   // carved and settled: its blocks gave back what they did not hand out
    ZirkArena *side;  // see zirk_arena_side; null until first asked for
    ArenaBlock *spare;  // lent blocks not yet allocated from, outside the chain (see zirk_arena_lend)
    bool small_pages;   // its paged blocks (and its side arena's) take no large pages
};

enum : u64 {
    ZIRK_ARENA_MIN_BLOCK = 4096,
    ZIRK_ARENA_BIG_FIRST = 134217728,  // 128 MiB
    ZIRK_ARENA_MAX_BLOCK = 268435456,  // 256 MiB
};

ZirkArena *zirk_arena_create(u64 first_block_size);
// zirk_arena_alloc (below) past its inline case.
void *zirk_arena_alloc_slow(ZirkArena *a, u64 size, u64 align);
void *zirk_arena_realloc(ZirkArena *a, void *ptr, u64 old_size, u64 new_size, u64 align);
bool zirk_arena_out_of_memory(const ZirkArena *a);  // of the arena or its side arena
// A second arena that lives, is reset and is destroyed with `a`, for one
// kind of array that grows while other allocations go on in `a` (the
// instructions of a block being emitted): alone at its arena's end, such an
// array grows in place instead of leaving a copy behind at every growth.
// Null when it cannot be made (a's out-of-memory flag is then set).
ZirkArena *zirk_arena_side(ZirkArena *a);
// The blocks `a` maps from now on, and those of its side arena, come as
// small pages: for an arena of a helper thread whose arrays grow by copies
// and whose tables live for one pass, where a large page is filled whole
// at its first touch and its rest is held while the array or pass goes on.
void zirk_arena_small_pages(ZirkArena *a);
// Hands back everything allocated after the first `used` bytes of block
// `tail` of a's chain: the blocks chained after it are freed and the next
// allocation comes from `tail` at `used`. The caller knows nothing there
// is still in use.
void zirk_arena_rewind(ZirkArena *a, ArenaBlock *tail, u64 used);
// The blocks of `from` (and of its side arena) join those of `into`, so
// that what was made there lives and dies with `into`; `from` is left
// empty, to be destroyed. `into` keeps allocating where it did.
void zirk_arena_adopt(ZirkArena *into, ZirkArena *from);
// An arena for another thread whose first block is `size` bytes carved
// out of `a` (made where `a` allocates, on a's thread), so that what it
// makes sits in a's memory as if `a` had made it; its further blocks are
// its own. Null when `a` cannot give the bytes (a's flag is then set).
// Only zirk_arena_carve_end disposes of it.
ZirkArena *zirk_arena_carve(ZirkArena *a, u64 size);
// zirk_arena_carve in two steps, for a span another thread opens: the
// reserve takes the bytes from `a` on a's thread without touching them
// (null and a's flag set when it cannot), the open makes the arena over
// them on the thread that uses it, whose first touch of the span's pages
// is then its own (null when its record cannot be made; the bytes stay
// a's). The same `size` goes to both. `untouched` (when asked) tells
// whether the span's pages were never touched and come as small ones;
// passed on to the open, the span then gives back only what it handed out
// when it settles or ends (nothing else of it is in memory).
void *zirk_arena_carve_reserve(ZirkArena *a, u64 size, bool *untouched = nullptr);
ZirkArena *zirk_arena_carve_open(void *at, u64 size, bool untouched = false);
// A carved arena that hands out nothing more (its thread is done with it
// and what it made is only read or rewritten in place from now on): the
// pages of its blocks past what they handed out go back at once, instead
// of when it ends. Blocks of large pages are filled a large page at a time,
// so a span ending inside one holds the rest of that page until then.
void zirk_arena_carve_settle(ZirkArena *sub);
// Ends a carved arena: the carved block stays a part of `a`; the blocks
// `sub` chained after it join a's when `keep`, else they are freed.
void zirk_arena_carve_end(ZirkArena *a, ZirkArena *sub, bool keep);
// Everything an arena has handed out up to a point: the blocks of its
// chain then and how far each was used.
struct ZirkArenaMark {
    ArenaBlock **blocks;
    u64 *used;
    u32 count;
};
// Takes the mark of what `a` holds now; false (nothing to drop) when the
// list cannot be made.
bool zirk_arena_mark(ZirkArena *a, ZirkArenaMark *mark);
// What was handed out before the mark is read no more: the whole pages of
// it in paged blocks go back to the system (the blocks stay, and what came
// after the mark stays as it is). Under the address sanitizer the range is
// poisoned as well, so a late reader is caught. The caller knows nobody
// reads there again and that `a` was not rewound below the mark. The mark
// is dropped.
void zirk_arena_release_marked(ZirkArena *a, ZirkArenaMark *mark);
// zirk_arena_release_marked in two steps: the ranges it gives back are
// listed on the arena's thread (which may go on allocating in `a` after),
// and given back later, on any thread, by zirk_arena_spans_release, which
// frees the list. The mark is dropped.
struct ZirkArenaSpans {
    u8 **at;  // from, to of each range
    u32 count, cap;
};
void zirk_arena_marked_spans(ZirkArena *a, ZirkArenaMark *mark, ZirkArenaSpans *out);
void zirk_arena_spans_release(ZirkArenaSpans *spans);
void zirk_arena_mark_drop(ZirkArenaMark *mark);
// Bytes [from, to) of one block, which nobody reads again until the block
// is freed, reset or rewound: the whole pages inside go back to the system
// (they read as zero if read), and under the address sanitizer the range is
// poisoned, so a late reader is caught.
void zirk_arena_release_span(void *from, void *to);
// Bytes [from, to) of an array made in `a` or in its side arena that hold
// nothing (past the array's count, up to its capacity): the whole pages
// inside go back to the system when they lie in a paged block. The array
// may grow into them again, where they read as zero or as they were, so
// unlike zirk_arena_release_span nothing is poisoned.
void zirk_arena_release_room(ZirkArena *a, void *from, void *to);
// Bytes [from, to) that nobody reads again but that stay in memory, to be
// lent (zirk_arena_lend) or given back later: under the address sanitizer
// the range is poisoned until then.
void zirk_arena_forget_span(void *from, void *to);
// Bytes [from, to) of a paged block that nobody reads again (as for
// zirk_arena_release_span), given to `a` as room to allocate from instead
// of going back to the system: pages already in memory are written again
// where new ones would be faulted in. The tail of `a` moves there at once,
// unless it is lent room itself with room left (the new room then waits);
// what an old tail had left waits too, taken when the lent room is used up.
// A lent block joins a's chain when it is allocated from and is never freed
// on its own: the memory stays its owner's. zirk_arena_release_marked leaves what
// lent blocks in the chain hold; zirk_arena_carve_settle gives back what
// they did not use. False when the span is too small to be worth a block
// (nothing changes: the caller releases it).
bool zirk_arena_lend(ZirkArena *a, void *from, void *to);
// Clears the out-of-memory flag of an arena whose failed allocations were
// all given up (an attempt whose result is thrown away).
void zirk_arena_clear_oom(ZirkArena *a);
const char *zirk_arena_oom_message(void);
void zirk_arena_reset(ZirkArena *a);
void zirk_arena_destroy(ZirkArena *a);

// Data area of a block (just after its header).
inline u8 *zirk_arena_block_data(ArenaBlock *b) { return reinterpret_cast<u8 *>(b) + sizeof(ArenaBlock); }

// Uncleared allocation: the common case inline (room in the tail block at a
// power-of-two alignment, its clean mark raised past what is handed out),
// everything else through zirk_arena_alloc_slow.
// Where `size` bytes at a power-of-two `align` fit in the tail block, at
// or past offset `from`: their offset in its data, or ~0 when they do not.
inline u64 zirk_arena_tail_fit(ArenaBlock *b, u64 size, u64 align, u64 from) {
    uintptr_t data = reinterpret_cast<uintptr_t>(zirk_arena_block_data(b));
    uintptr_t cur = data + b->used;
    uintptr_t cand = (cur + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    u64 off = cand - data;
    if (cand >= cur && off >= from && off <= b->capacity && b->capacity - off >= size) return off;
    return ~static_cast<u64>(0);
}

inline void *zirk_arena_alloc(ZirkArena *a, u64 size, u64 align) {
    if (a && align && (align & (align - 1)) == 0) {
        ArenaBlock *b = a->tail;
        u64 off = zirk_arena_tail_fit(b, size, align, 0);
        if (off != ~static_cast<u64>(0)) {
            b->used = off + size;
            if (b->clean < b->used) b->clean = b->used;
            a->last = zirk_arena_block_data(b) + off;
            return a->last;
        }
    }
    return zirk_arena_alloc_slow(a, size, align);
}

// Zero-filled allocation, the form the tree builders use. Memory never handed
// out before is zero already and is not written again.
void *zirk_arena_zalloc_slow(ZirkArena *a, u64 size, u64 align);

// The common case inline: room in the tail block past its clean mark (so
// nothing to clear), at a power-of-two alignment; everything else goes
// through zirk_arena_zalloc_slow.
inline void *zirk_arena_zalloc(ZirkArena *a, u64 size, u64 align) {
    if (a && align && (align & (align - 1)) == 0) {
        ArenaBlock *b = a->tail;
        u64 off = zirk_arena_tail_fit(b, size, align, b->clean);
        if (off != ~static_cast<u64>(0)) {
            b->used = off + size;
            b->clean = b->used;
            a->last = zirk_arena_block_data(b) + off;
            return a->last;
        }
    }
    return zirk_arena_zalloc_slow(a, size, align);
}

// Zero-filled allocation for a table that is read before it is written (a
// hash table probed for empty slots): memory never handed out is written
// once per page as well, so that its first touch is a write. A first read
// of a fresh page maps the shared zero page, and the write after it faults
// again and flushes the page's mapping on every core of the process.
void *zirk_arena_zalloc_written(ZirkArena *a, u64 size, u64 align);

// calloc for such a table outside an arena: its pages are written once each
// as well (calloc leaves fresh ones untouched, and a compiler turns malloc
// and memset into calloc). Freed with free.
void *zirk_calloc_written(u64 count, u64 size);

// Arena copy of `len` bytes with a terminating NUL (not counted in len).
char *zirk_arena_strndup(ZirkArena *a, const char *s, u64 len);

template <typename T>
inline T *zirk_arena_new(ZirkArena *a) {
    return static_cast<T *>(zirk_arena_zalloc(a, sizeof(T), alignof(T)));
}

template <typename T>
inline T *zirk_arena_array(ZirkArena *a, u64 count) {
    if (count != 0 && count > UINT64_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(zirk_arena_zalloc(a, count * sizeof(T), alignof(T)));
}

// An array for zirk_arena_zalloc_written's tables.
template <typename T>
inline T *zirk_arena_table(ZirkArena *a, u64 count) {
    if (count != 0 && count > UINT64_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(zirk_arena_zalloc_written(a, count * sizeof(T), alignof(T)));
}
