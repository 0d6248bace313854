// Machine memory: host-allocator blocks with their tagged, listed headers,
// the memory limit, the runtime bridge's counters and string release.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm_internal.h"

bool vm_has_host_alloc(const VmState *vm) { return vm->host_alloc && vm->host_free; }

// The tag tests read the words in front of a pointer that may be any block
// (for a block of the process heap, the allocator's own header).
#if defined(__clang__) || defined(__GNUC__)
#define VM_NO_ASAN __attribute__((no_sanitize("address", "thread")))
#else
#define VM_NO_ASAN
#endif

VM_NO_ASAN bool vm_is_tagged(const VmState *vm, const void *p) {
    if (!p || !vm_has_host_alloc(vm) || (reinterpret_cast<u64>(p) & 7)) return false;
    const HostBlockHeader *h = reinterpret_cast<const HostBlockHeader *>(static_cast<const u8 *>(p) - 32);
    return (h->tag ^ reinterpret_cast<u64>(p)) == VM_BLOCK_MARKER;
}

static u64 g_rt_probes;

u64 vm_rt_probe_count(void) { return __atomic_load_n(&g_rt_probes, __ATOMIC_RELAXED); }

VM_NO_ASAN bool vm_rt_mark_read(const void *p, bool probe) {
    if (!p) return false;
    if (reinterpret_cast<u64>(p) & 7) return false;
    u64 w;
    if (probe && (reinterpret_cast<u64>(p) & 4095) < 16) {
        __atomic_add_fetch(&g_rt_probes, 1, __ATOMIC_RELAXED);
        if (!vm_sys_read_word(static_cast<const u8 *>(p) - 16, &w)) return false;
    } else {
        w = *reinterpret_cast<const u64 *>(static_cast<const u8 *>(p) - 16);
    }
    return (w ^ reinterpret_cast<u64>(p)) == VM_RT_BLOCK_MARKER;
}

// The word in front of a block at the very start of a page lies on the page
// before, which may have nothing mapped when the heap's allocator puts no
// header in front of its blocks (ThreadSanitizer's does). Host blocks carry
// 32 bytes of header and the bridge's 16, so only such a heap needs the
// probe: a system call per test, which made string-heavy programs several
// times slower whenever their blocks happened to start pages.
bool vm_rt_marked(const void *p) { return vm_rt_mark_read(p, !vm_sys_heap_keeps_headers()); }

static HostBlockHeader *header_of(void *p) {
    return reinterpret_cast<HostBlockHeader *>(static_cast<u8 *>(p) - 32);
}

static void *host_block(VmState *vm, u64 size, bool zero) {
    if (size > UINT64_MAX - 64) return nullptr;
    u8 *b = static_cast<u8 *>(vm->host_alloc(vm->alloc_user, size + 32));
    if (!b) return nullptr;
    HostBlockHeader *h = reinterpret_cast<HostBlockHeader *>(b);
    void *p = b + 32;
    h->tag = reinterpret_cast<u64>(p) ^ VM_BLOCK_MARKER;
    h->size = size;
    h->newer = nullptr;
    h->older = vm->host_blocks;
    if (vm->host_blocks) vm->host_blocks->newer = h;
    vm->host_blocks = h;
    if (zero && size) memset(p, 0, size);
    return p;
}

static void host_unlink_free(VmState *vm, void *p) {
    HostBlockHeader *h = header_of(p);
    if (h->newer) h->newer->older = h->older;
    else vm->host_blocks = h->older;
    if (h->older) h->older->newer = h->newer;
    u64 size = h->size;
    h->tag = 0;
    vm->host_free(vm->alloc_user, h, size + 32);
}

void *zirk_vm_alloc(VmState *vm, u64 size) { return vm ? vm_alloc(vm, size, false) : nullptr; }

void *vm_alloc(VmState *vm, u64 size, bool zero) {
    if (vm_has_host_alloc(vm)) return host_block(vm, size, zero);
    if (size > (UINT64_MAX >> 1)) return nullptr;
    size_t n = static_cast<size_t>(size ? size : 1);
    return zero ? calloc(1, n) : malloc(n);
}

// The heap's blocks are 8-aligned at least: one word for the block's
// address, up to a line less 8 to reach the boundary.
static void *place_in(u8 *b, u64 lead) {
    if (!b) return nullptr;
    const u64 at = reinterpret_cast<u64>(b) + 8 + lead;
    u8 *p = b + 8 + ((VM_LINE - (at & (VM_LINE - 1))) & (VM_LINE - 1));
    memcpy(p - 8, &b, 8);
    return p;
}

void *vm_alloc_placed(VmState *vm, u64 size, u64 lead, bool zero) {
    if (size > UINT64_MAX - 2 * VM_LINE || (lead & 7)) return nullptr;
    return place_in(static_cast<u8 *>(vm_alloc(vm, size + VM_LINE, zero)), lead);
}

// A region's chunks: room for some hundred frames of the smaller grades, or
// the code of some dozen functions; a larger block gets a chunk of its own.
static const u64 VM_REGION_CHUNK = 64 * 1024;

static void *region_take(VmRegion *r, u64 size, u64 lead, bool zero) {
    if (size > (UINT64_MAX >> 2) || ((size | lead) & 7)) return nullptr;
    for (;;) {
        if (r->room) {
            const u64 at = reinterpret_cast<u64>(r->room) + 8 + lead;
            const u64 pad = 8 + ((VM_LINE - (at & (VM_LINE - 1))) & (VM_LINE - 1));
            if (pad + size <= r->left) {
                u8 *p = r->room + pad;
                memset(p - 8, 0, 8);  // no allocation of its own
                if (zero) memset(p, 0, static_cast<size_t>(size));
                r->room = p + size;
                r->left -= pad + size;
                return p;
            }
        }
        const u64 n = size + 2 * VM_LINE + 8 > VM_REGION_CHUNK ? size + 2 * VM_LINE + 8 : VM_REGION_CHUNK;
        u8 *c = static_cast<u8 *>(malloc(static_cast<size_t>(n)));
        if (!c) return nullptr;
        memcpy(c, &r->chunks, 8);  // the chunk before
        r->chunks = c;
        r->room = c + 8;
        r->left = n - 8;
    }
}

void *vm_frame_take(VmState *vm, u64 size, u64 lead, bool zero) {
    if (vm_has_host_alloc(vm)) return vm_alloc_placed(vm, size, lead, zero);
    return region_take(&vm->frame_region, size, lead, zero);
}

void *vm_code_take(VmState *root, u64 size, u64 lead) {
    if (vm_has_host_alloc(root) || root->hot_ops || root->hot) return vm_alloc_placed(root, size, lead, true);
    return region_take(&root->code_region, size, lead, true);
}

void vm_region_release(VmRegion *r) {
    void *c = r->chunks;
    while (c) {
        void *before;
        memcpy(&before, c, 8);
        free(c);
        c = before;
    }
    r->chunks = nullptr;
    r->room = nullptr;
    r->left = 0;
}

void *vm_heap_placed(u64 size) {
    if (size > (UINT64_MAX >> 1)) return nullptr;
    return place_in(static_cast<u8 *>(malloc(static_cast<size_t>(size + VM_LINE))), 0);
}

void vm_dealloc(VmState *vm, void *p) {
    if (!p) return;
    if (vm_has_host_alloc(vm) && vm_is_tagged(vm, p)) host_unlink_free(vm, p);
    else if (!vm_has_host_alloc(vm)) free(p);
}

void *vm_resize(VmState *vm, void *p, u64 size) {
    if (!vm_has_host_alloc(vm)) {
        if (size > (UINT64_MAX >> 1)) return nullptr;
        return realloc(p, static_cast<size_t>(size ? size : 1));
    }
    void *n = host_block(vm, size, false);
    if (!n) return nullptr;
    if (p) {
        u64 old = header_of(p)->size;
        memcpy(n, p, static_cast<size_t>(old < size ? old : size));
        host_unlink_free(vm, p);
    }
    return n;
}

u64 vm_block_size(const VmState *vm, void *p) {
    if (vm_is_tagged(vm, p)) return header_of(p)->size;
    return vm_sys_block_size(p);
}

i64 vm_mem_count(VmState *vm, i64 n) { return vm_atomic_add(&vm_root(vm)->mem_used, n); }
i64 vm_mem_total(VmState *vm) { return vm_atomic_load64(&vm_root(vm)->mem_used); }

bool vm_mem_refuse(VmState *vm, u64 n, const SourcePos *pos) {
    if (vm->mem_limit == 0) return false;
    i64 room = vm->mem_limit - vm_mem_total(vm) - vm_stack_bytes(vm);
    if (room >= 0 && n <= static_cast<u64>(room)) return false;
    vm->trap_kind = VM_TRAP_MEMORY;
    vm_trap(vm, "memory limit exceeded", pos);
    return true;
}

// The block is counted only when it fits, in one compare-and-swap: the
// machine's workers share the total, and a block counted before its refusal
// would put the total over the limit for a moment, where another thread's
// frame or block would trap too and might report first.
bool vm_mem_take(VmState *vm, void *p, const SourcePos *pos) {
    if (!p || vm->mem_limit == 0) return true;
    i64 size = static_cast<i64>(vm_block_size(vm, p));
    i64 *used = &vm_root(vm)->mem_used;
    i64 cur = vm_atomic_load64(used);
    for (;;) {
        if (cur + size + vm_stack_bytes(vm) > vm->mem_limit) {
            vm->trap_kind = VM_TRAP_MEMORY;
            vm_trap(vm, "memory limit exceeded", pos);
            return false;
        }
        if (__atomic_compare_exchange_n(used, &cur, cur + size, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return true;
    }
}

bool vm_mem_keep(VmState *vm, void *p, const SourcePos *pos) {
    if (!p || vm->mem_limit == 0) return true;
    if (vm_mem_take(vm, p, pos)) return true;
    vm_mem_count(vm, static_cast<i64>(vm_block_size(vm, p)));
    return false;
}

void zirk_vm_mem_take(VmState *vm, void *p) {
    if (vm) vm_mem_keep(vm, p, nullptr);
}

void zirk_vm_count_alloc(VmState *vm, i64 n) {
    if (!vm) return;
    if (vm->live_allocs) vm_atomic_add(vm->live_allocs, n);
    if (vm->total_allocs && n > 0) vm_atomic_add(vm->total_allocs, n);
}

static bool name_ends(const TacGlobal *g, const char *suffix) {
    u32 n = static_cast<u32>(strlen(suffix));
    return g->name && g->name_len >= n && memcmp(g->name + g->name_len - n, suffix, n) == 0;
}

void vm_find_live_counter(VmState *vm) {
    TacModule *m = vm->module;
    if (!vm->globals) return;
    for (u32 i = 0; i < m->global_count && i < vm->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        if (g->storage_size != 0) continue;
        if (name_ends(g, "__rt_pool_off")) vm->globals[i] = 1;
        if (name_ends(g, "__rt_total_allocs")) vm->total_allocs = reinterpret_cast<i64 *>(&vm->globals[i]);
    }
    // The live-allocation counter is the global named exactly __rt_live_allocs.
    for (u32 i = 0; i < m->global_count && i < vm->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        if (g->storage_size == 0 && g->name_len == 16 && memcmp(g->name, "__rt_live_allocs", 16) == 0) {
            vm->live_allocs = reinterpret_cast<i64 *>(&vm->globals[i]);
            break;
        }
    }
}

void vm_release_block(VmState *vm, void *p) {
    if (!p) return;
    if (vm_is_tagged(vm, p)) {
        if (vm->mem_limit != 0) vm_mem_count(vm, -static_cast<i64>(header_of(p)->size));
        host_unlink_free(vm, p);
    } else if (!vm_rt_marked(p)) {
        // A block of the process heap was counted by its usable size.
        if (vm->mem_limit != 0) vm_mem_count(vm, -static_cast<i64>(vm_sys_block_size(p)));
        free(p);
    }
}

void zirk_vm_string_drop(VmState *vm, StringDesc *s) {
    if (!vm || !s) return;
    if (s->cap > 0) {
        vm_release_block(vm, s->data);
        if (vm->live_allocs) vm_atomic_add(vm->live_allocs, -1);
    }
    s->data = nullptr;
    s->len = 0;
    s->cap = 0;
}
