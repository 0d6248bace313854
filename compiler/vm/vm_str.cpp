// The string instructions' allocation work: counted string blocks, the
// length limit and the growth of string_append, for both interpreter loops.
#include <cstdlib>
#include <cstring>

#include "vm_internal.h"

void vm_out_of_memory(VmState *vm) {
    if (vm_has_host_alloc(vm)) vm->trap_kind = VM_TRAP_MEMORY;
    vm_trap_text(vm, "trap: out of memory\n");
}

// A new string block of n + 1 bytes, counted; null with a trap pending.
u8 *vm_new_string_block(VmState *vm, u64 n, const SourcePos *pos) {
    u8 *b = n < (1ull << 62) ? static_cast<u8 *>(vm_alloc(vm, n + 1, false)) : nullptr;
    if (!b) {
        vm_out_of_memory(vm);
        return nullptr;
    }
    zirk_vm_count_alloc(vm, 1);
    if (!vm_mem_take(vm, b, pos)) {
        vm_dealloc(vm, b);
        if (vm->live_allocs) vm_atomic_add(vm->live_allocs, -1);
        vm->trap_kind = VM_TRAP_MEMORY;
        return nullptr;
    }
    return b;
}

static inline i64 slen(const StringDesc *s) { return s->len > 0 ? s->len : 0; }

bool vm_string_limit_hit(VmState *vm, u64 n, const SourcePos *pos) {
    if (vm->string_limit != 0 && static_cast<u64>(vm->string_limit) < n) {
        vm->trap_kind = VM_TRAP_STRING;
        vm_trap(vm, "string length limit exceeded", pos);
        return true;
    }
    return false;
}

// Two decimal digits per step from a table, as the formatted-print family
// would give them ("%llu" / "%lld") at a small part of its cost.
static const char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

u32 vm_decimal(char *buf, u64 v, bool is_signed) {
    char tmp[20];
    u32 n = 0, at = 0;
    u64 m = v;
    if (is_signed && static_cast<i64>(v) < 0) {
        buf[at++] = '-';
        m = 0 - v;  // the magnitude, INT64_MIN's included
    }
    while (m >= 100) {
        const char *d = k_digit_pairs + 2 * (m % 100);
        m /= 100;
        tmp[n++] = d[1];
        tmp[n++] = d[0];
    }
    if (m >= 10) {
        tmp[n++] = k_digit_pairs[2 * m + 1];
        tmp[n++] = k_digit_pairs[2 * m];
    } else {
        tmp[n++] = static_cast<char>('0' + m);
    }
    while (n) buf[at++] = tmp[--n];
    buf[at] = 0;
    return at;
}

// string_append; false with a trap pending.
bool vm_string_append(VmState *vm, StringDesc *a, const StringDesc *b, const SourcePos *pos) {
    u64 al = static_cast<u64>(slen(a)), bl = static_cast<u64>(slen(b));
    u64 n = al + bl;
    if (vm_string_limit_hit(vm, n, pos)) return false;
    const u8 *bsrc = b->data;
    if (static_cast<i64>(n) < a->cap) {
        if (bl) memmove(a->data + al, bsrc, bl);
        a->data[n] = 0;
        a->len = static_cast<i64>(n);
        return true;
    }
    u8 *old = a->data;
    u8 *data;
    i64 cap;
    if (a->cap < 1) {
        data = vm_new_string_block(vm, n, pos);
        if (!data) return false;
        if (al) memcpy(data, old, al);
        cap = static_cast<i64>(n + 1);
    } else {
        cap = 2 * a->cap > static_cast<i64>(n) ? 2 * a->cap : static_cast<i64>(n + 1);
        bool rt = vm_rt_marked(old);
        if (rt) {
            data = static_cast<u8 *>(vm_alloc(vm, static_cast<u64>(cap) + 1, false));
            if (!data) {
                vm_out_of_memory(vm);
                return false;
            }
            if (!vm_mem_take(vm, data, pos)) {
                vm_dealloc(vm, data);
                return false;
            }
            memcpy(data, old, al);
        } else {
            bool tagged = vm_is_tagged(vm, old);
            u64 old_size = vm_block_size(vm, old);  // counted by this size when it was made
            if (tagged) data = static_cast<u8 *>(vm_resize(vm, old, static_cast<u64>(cap) + 1));
            else data = static_cast<u8 *>(realloc(old, static_cast<size_t>(cap) + 1));
            if (!data) {
                vm_out_of_memory(vm);
                return false;
            }
            if (vm->mem_limit) vm_mem_count(vm, -static_cast<i64>(old_size));
            a->data = data;
            a->cap = cap;
            if (!vm_mem_keep(vm, data, pos)) return false;  // the block stays with a
        }
    }
    if (bsrc == old) bsrc = data;
    if (bl) memmove(data + al, bsrc, bl);
    data[n] = 0;
    a->data = data;
    a->len = static_cast<i64>(n);
    a->cap = cap;
    return true;
}

