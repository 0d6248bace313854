// The image library's allocator, memory helpers, byte views, byte vector and
// trap routine.
#include "image_rt.h"

#include "image_sys.h"

// Any fixed value: a live block's tag word is its address exclusive-or this.
static constexpr u64 k_tag = 0x5a1b7c3d9e2f4861ull;
// Negative, so the sign of a header's class tells rt_free whether the block goes to a free list or
// back to the system heap.
static constexpr i64 k_large_class = -1;
static constexpr u32 k_classes = RT_SMALL_MAX / 16;  // 64

// Sits RT_HEADER_SIZE bytes before the pointer the caller gets. It records the block's class,
// which is why rt_free needs no size.
struct BlockHeader {
    u64 tag;
    i64 cls;
};

// Process-wide allocator state, guarded by sys_lock_alloc.
static void *g_free_lists[k_classes + 1];
// The unused part of the current chunk. Both pointers start null, so the first request finds no
// room and fetches a chunk.
static u8 *g_chunk_cursor;
static u8 *g_chunk_end;

extern "C" {
RtTrapHook __zirkrt_trap_hook = nullptr;
}

static BlockHeader *header_of(void *block) {
    return (BlockHeader *)((u8 *)block - RT_HEADER_SIZE);
}

// The caller must hold the allocator lock. A block comes from its class's free list or, if that is
// empty, is cut from the current chunk; null means the heap refused a new chunk.
static void *small_alloc(u64 cls) {
    u64 bytes = cls * 16;
    void *block = g_free_lists[cls];
    if (block) {
        // A free block stores the link to the next one in its own first bytes, so the link has to
        // be read before the block is cleared.
        memcpy(&g_free_lists[cls], block, sizeof(void *));
        memset(block, 0, bytes);
    } else {
        u64 need = RT_HEADER_SIZE + bytes;
        if ((u64)(g_chunk_end - g_chunk_cursor) < need) {
            u8 *chunk = (u8 *)sys_heap_alloc(RT_CHUNK_SIZE);
            if (!chunk) return nullptr;
            g_chunk_cursor = chunk;
            g_chunk_end = chunk + RT_CHUNK_SIZE;
        }
        block = g_chunk_cursor + RT_HEADER_SIZE;
        g_chunk_cursor += need;
    }
    BlockHeader *h = header_of(block);
    h->tag = (u64)(uintptr_t)block ^ k_tag;
    h->cls = (i64)cls;
    return block;
}

// Touches none of the shared lists, so it runs without the allocator lock. The size test keeps the
// added header from overflowing.
static void *large_alloc(u64 size, bool zeroed) {
    if (size > (u64)INT64_MAX - RT_HEADER_SIZE) return nullptr;
    u8 *raw = (u8 *)(zeroed ? sys_heap_alloc(size + RT_HEADER_SIZE) : sys_heap_alloc_uninit(size + RT_HEADER_SIZE));
    if (!raw) return nullptr;
    void *block = raw + RT_HEADER_SIZE;
    BlockHeader *h = (BlockHeader *)raw;
    h->tag = (u64)(uintptr_t)block ^ k_tag;
    h->cls = k_large_class;
    return block;
}

void *rt_alloc_step(u64 size) {
    if (size > RT_SMALL_MAX) return large_alloc(size, true);
    // Rounds up to 16-byte units: 17 bytes give class 2, a block of 32. Size 0 is raised to class
    // 1 because class 0 has no blocks.
    u64 cls = (size + 15) / 16;
    if (cls == 0) cls = 1;
    sys_lock_alloc();
    void *block = small_alloc(cls);
    sys_unlock_alloc();
    return block;
}

// Null is returned just for a size of zero or less; running out of memory ends the process
// instead.
void *rt_alloc(i64 size) {
    if (size <= 0) return nullptr;
    void *block = rt_alloc_step((u64)size);
    if (!block) rt_out_of_memory();
    return block;
}

// Null has two meanings here, nothing requested and no memory; out_failed, when given, tells them
// apart.
void *rt_try_alloc(i64 size, bool *out_failed) {
    if (out_failed) *out_failed = false;
    if (size <= 0) return nullptr;
    void *block = rt_alloc_step((u64)size);
    if (!block && out_failed) *out_failed = true;
    return block;
}

// Only blocks above RT_SMALL_MAX skip the clearing; smaller ones take the ordinary path.
void *rt_try_alloc_uninit(i64 size) {
    if (size <= 0) return nullptr;
    if ((u64)size > RT_SMALL_MAX) return large_alloc((u64)size, false);
    return rt_alloc_step((u64)size);
}

void rt_free(void *block, i64 size) {
    (void)size;
    if (!block) return;
    BlockHeader *h = header_of(block);
    // A header without the tag (a block freed twice, a foreign pointer) is
    // left alone: it must reach neither a free list nor the heap.
    if (h->tag != ((u64)(uintptr_t)block ^ k_tag)) return;
    if (h->cls >= 0) {
        // Checked before the class is used as an index, and before the lock is taken, so the trap
        // hook does not run with the lock held.
        if (h->cls < 1 || h->cls > (i64)k_classes)
            rt_trap("rt_free: a block's header is corrupted (written past the block before it?)",
                    "stdlib/zirkrt100", 1, 1);
        sys_lock_alloc();
        // Clearing the tag makes a second free of this block stop at the check above until the
        // block is handed out again.
        h->tag = 0;
        memcpy(block, &g_free_lists[h->cls], sizeof(void *));
        g_free_lists[h->cls] = block;
        sys_unlock_alloc();
        return;
    }
    h->tag = 0;
    sys_heap_free(h);
}

void rt_chunk_bounds(u8 **out_cursor, u8 **out_end) {
    // The lock keeps the two pointers from being read on either side of a chunk change.
    sys_lock_alloc();
    *out_cursor = g_chunk_cursor;
    *out_end = g_chunk_end;
    sys_unlock_alloc();
}

void *process_heap_alloc(u64 size) { return sys_heap_alloc(size); }

i64 process_heap_release(void *pointer, u64 size) {
    (void)size;
    if (pointer) sys_heap_free(pointer);
    return 0;
}

// ---------------------------------------------------------------------------
// Memory helpers

void mem_fill(void *p, u8 value, i64 count) {
    if (count > 0) memset(p, value, (size_t)count);
}

void mem_zero(void *p, i64 count) { mem_fill(p, 0, count); }

void mem_copy(void *dst, const void *src, i64 count) {
    // memmove allows the ranges to overlap.
    if (count > 0 && dst != src) memmove(dst, src, (size_t)count);
}

bool bytes_equal(ByteView a, ByteView b) {
    // The length test spares memcmp a null pointer when both views are empty.
    return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, (size_t)a.len) == 0);
}

bool bytes_ends_with(ByteView s, ByteView suffix) {
    if (suffix.len > s.len) return false;
    return suffix.len == 0 || memcmp(s.ptr + (s.len - suffix.len), suffix.ptr, (size_t)suffix.len) == 0;
}

i64 cstr_len(const char *s) { return s ? (i64)strlen(s) : 0; }

ByteView cstr_view(const char *s) {
    if (!s) return ByteView{nullptr, 0};
    return ByteView{(const u8 *)s, cstr_len(s)};
}

// ---------------------------------------------------------------------------
// Byte vector

ByteVec bytevec_new(void) { return ByteVec{nullptr, 0, 0}; }

ByteVec bytevec_with_cap(i64 n) {
    if (n < 0) rt_trap("Vec.with_cap: negative capacity", "stdlib/collections", 1, 1);
    ByteVec v = bytevec_new();
    if (n > 0) {
        v.data = (u8 *)rt_alloc(n);
        v.capacity = n;
    }
    return v;
}

// Shortens only; a length beyond the current one changes nothing, and the capacity is kept.
void bytevec_truncate(ByteVec *v, i64 n) {
    if (n < 0) rt_trap("Vec.truncate: negative length", "stdlib/collections", 1, 1);
    if (v->length > n) v->length = n;
}

// Leaves an empty vector that can be filled again; a second release finds capacity 0 and frees
// nothing.
void bytevec_release(ByteVec *v) {
    bytevec_truncate(v, 0);
    if (v->capacity > 0) rt_free(v->data, v->capacity);
    v->data = nullptr;
    v->capacity = 0;
}

// Grows by doubling: with length 100, capacity 128 and 200 extra, 300 are needed and the capacity
// goes to 512. On failure the vector keeps its old data; on success pointers into the old block
// are no longer valid.
bool bytevec_reserve(ByteVec *v, i64 extra) {
    if (extra <= 0 || v->capacity - v->length >= extra) return true;
    // Holding the needed size to a quarter of the i64 range keeps the doubling below from
    // overflowing.
    if (extra > INT64_MAX / 4 - v->length) return false;
    i64 need = v->length + extra;
    i64 cap = v->capacity > 0 ? v->capacity : 64;
    while (cap < need) cap *= 2;
    u8 *data = (u8 *)rt_try_alloc(cap, nullptr);
    if (!data) return false;
    if (v->length > 0) memcpy(data, v->data, (size_t)v->length);
    if (v->capacity > 0) rt_free(v->data, v->capacity);
    v->data = data;
    v->capacity = cap;
    return true;
}

// The source must lie outside the vector, since growing frees the old block before the copy.
bool bytevec_append(ByteVec *v, const u8 *bytes, i64 count) {
    if (count <= 0) return true;
    if (!bytevec_reserve(v, count)) return false;
    memcpy(v->data + v->length, bytes, (size_t)count);
    v->length += count;
    return true;
}

// ---------------------------------------------------------------------------
// Traps

static u32 put_text(char *buf, u32 at, u32 cap, const char *s) {
    while (*s && at < cap) buf[at++] = *s++;
    return at;
}

// Digits come out lowest first and are then copied backwards; the do loop makes 0 print as one
// digit. Ten places hold the largest u32.
static u32 put_u32(char *buf, u32 at, u32 cap, u32 v) {
    char digits[10];
    u32 n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n && at < cap) buf[at++] = digits[--n];
    return at;
}

// Builds the message on the stack, so it needs no allocator, writes it to stderr, calls the hook
// if one is set and exits with 101.
void rt_trap(const char *what, const char *path, u32 line, u32 col) {
    char msg[512];
    // The byte held back guarantees room for the newline even when the text is cut off. The
    // message has no terminating zero, so the hook must use the length.
    const u32 cap = sizeof msg - 1;
    u32 n = put_text(msg, 0, cap, "trap: ");
    n = put_text(msg, n, cap, what);
    n = put_text(msg, n, cap, " at ");
    n = put_text(msg, n, cap, path);
    n = put_text(msg, n, cap, ":");
    n = put_u32(msg, n, cap, line);
    n = put_text(msg, n, cap, ":");
    n = put_u32(msg, n, cap, col);
    msg[n++] = '\n';
    sys_write_stderr(msg, n);
    if (__zirkrt_trap_hook) __zirkrt_trap_hook(msg, n);
    sys_exit(101);
}

// Writes a fixed text and exits with the same code as a trap, but without calling the hook.
void rt_out_of_memory(void) {
    static const char msg[] = "trap: out of memory\n";
    sys_write_stderr(msg, sizeof msg - 1);
    sys_exit(101);
}
