// The image library's runtime: its small-block allocator, the process heap
// behind it, memory helpers, byte views and the trap routine.
//
// Every block has a 16-byte header (tag word = address ^ tag constant, class)
// and is zero-filled when handed out. Sizes up to 1,024 bytes are served in 64
// classes of 16-byte granules carved from 64 KiB chunks and recycled through
// per-class free lists; larger sizes go straight to the process heap. One lock
// guards the allocator state, so calls from several threads may overlap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "front/base.h"

// Allocator
enum : u32 {
    RT_CHUNK_SIZE = 65536,
    RT_SMALL_MAX = 1024,
    RT_HEADER_SIZE = 16,
};

// A zero-filled block of at least size bytes; null for size <= 0. Exhausted
// memory stops the process ("trap: out of memory", exit 101).
void *rt_alloc(i64 size);
// The allocation step behind rt_alloc, size taken unsigned (0 gives a 16-byte
// block); null when memory is exhausted.
void *rt_alloc_step(u64 size);
// Null without error for size <= 0; exhausted memory sets *out_failed (when
// given) and returns null.
void *rt_try_alloc(i64 size, bool *out_failed);
// rt_try_alloc for a buffer the caller writes whole before reading it: a
// large block's bytes are not cleared first (small blocks still are). It is
// freed like any other block.
void *rt_try_alloc_uninit(i64 size);
// Returns a block; null is ignored and size plays no part. A header whose tag
// matches but whose class is outside 1..64 traps; a header without the tag
// (freed twice, foreign pointer) is left alone.
void rt_free(void *block, i64 size);

// Allocator statistics for tests: the current chunk's cursor and end.
void rt_chunk_bounds(u8 **out_cursor, u8 **out_end);

// Process heap: zero-filled bytes or null; release ignores null.
void *process_heap_alloc(u64 size);
i64 process_heap_release(void *pointer, u64 size);

// Memory helpers (a count of 0 or less does nothing). mem_copy handles
// overlapping ranges.
void mem_fill(void *p, u8 value, i64 count);
void mem_zero(void *p, i64 count);
void mem_copy(void *dst, const void *src, i64 count);

// Byte views and NUL-terminated strings.
struct ByteView {
    const u8 *ptr;
    i64 len;
};
bool bytes_equal(ByteView a, ByteView b);
bool bytes_ends_with(ByteView s, ByteView suffix);
i64 cstr_len(const char *s);
ByteView cstr_view(const char *s);

// Growable byte vector whose data is a block of the allocator.
struct ByteVec {
    u8 *data;  // null when empty
    i64 length;
    i64 capacity;
};
ByteVec bytevec_new(void);
ByteVec bytevec_with_cap(i64 n);  // traps on a negative n
void bytevec_truncate(ByteVec *v, i64 n);  // traps on a negative n
void bytevec_release(ByteVec *v);
// Makes room for extra more bytes (capacity doubles); false when the room
// cannot be had (nothing changed).
bool bytevec_reserve(ByteVec *v, i64 extra);
bool bytevec_append(ByteVec *v, const u8 *bytes, i64 count);

// Traps: "trap: <what> at <path>:<line>:<col>\n" on standard error, then the
// hook when one is set, then exit code 101.
typedef void (*RtTrapHook)(const char *message, u64 length);
extern "C" RtTrapHook __zirkrt_trap_hook;
[[noreturn]] void rt_trap(const char *what, const char *path, u32 line, u32 col);
[[noreturn]] void rt_out_of_memory(void);
