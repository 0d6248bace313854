// The interpreter loops' helpers: operand kinds and widths, casts, the
// records a slow code looks up, and the checked loop's back-edge checks.
// Included by vm_loop.cpp alone.
#pragma once

#include <cmath>
#include <cstring>

#include "vm_internal.h"

// ---- operand helpers -------------------------------------------------------

static inline u32 kind_of(const TacFn *f, i64 r) {
    if (!f->reg_kinds || r < 0 || static_cast<u64>(r) >= f->reg_kind_cap) return 0;
    return f->reg_kinds[r];
}

static inline bool passes_u64(const TacFn *f, const TacOperand &o) {
    if (o.kind != TAC_OPND_REG) return false;
    i64 r = o.value;
    if (r < 0 || static_cast<u64>(r) < f->reg_count) return kind_of(f, r) == RK_U64;
    u64 l = static_cast<u64>(r) - f->reg_count;
    return f->local_kinds && l < f->local_kind_cap && f->local_kinds[l] == RK_U64;
}

static inline u64 ext(u64 v, u32 k) {
    switch (k) {
    case RK_I8: return static_cast<u64>(static_cast<i64>(static_cast<i8>(v)));
    case RK_I16: return static_cast<u64>(static_cast<i64>(static_cast<i16>(v)));
    case RK_I32: return static_cast<u64>(static_cast<i64>(static_cast<i32>(v)));
    case RK_U8: return v & 0xFF;
    case RK_U16: return v & 0xFFFF;
    case RK_U32: return v & 0xFFFFFFFFull;
    default: return v;
    }
}

// Native code never has the first page mapped: a load or store below 4096
// stops there, and the machine traps at it the same way.
static inline bool null_page(u64 a) { return a < 4096; }

static inline bool narrow_kind(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

// The value a 1- or 2-byte atomic read: sign-extended from its width unless
// the destination has an unsigned narrow kind.
static inline u64 atomic_small(u64 x, u32 w, u32 kd) {
    if (kd == RK_U8 || kd == RK_U16 || kd == RK_U32) return x;
    return w == 1 ? static_cast<u64>(static_cast<i64>(static_cast<i8>(x)))
                  : static_cast<u64>(static_cast<i64>(static_cast<i16>(x)));
}

static inline float f32_of(u64 v) {
    u32 b = static_cast<u32>(v);
    float f;
    memcpy(&f, &b, 4);
    return f;
}
static inline double f64_of(u64 v) {
    double d;
    memcpy(&d, &v, 8);
    return d;
}
static inline u64 bits_f32(float f) {
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}
static inline u64 bits_f64(double d) {
    u64 b;
    memcpy(&b, &d, 8);
    return b;
}

// Floating selection: 0 integer, 1 single, 2 double.
static inline int float_sel(const TacFn *f, const VmInstr *in) {
    if (!f->reg_kinds) return 0;
    u32 ka = kind_of(f, in->a.value), kb = kind_of(f, in->b.value);
    bool fa = ka == RK_F32 || ka == RK_F64, fb = kb == RK_F32 || kb == RK_F64;
    if (!fa && !fb) return 0;
    return ka == RK_F32 ? 1 : 2;
}

static u64 load_width(const u8 *p, u32 w) {
    switch (w) {
    case 1: return *p;
    case 2: { u16 v; memcpy(&v, p, 2); return v; }
    case 4: { u32 v; memcpy(&v, p, 4); return v; }
    default: { u64 v; memcpy(&v, p, 8); return v; }
    }
}
static void store_width(u8 *p, u32 w, u64 v) {
    switch (w) {
    case 1: *p = static_cast<u8>(v); break;
    case 2: { u16 x = static_cast<u16>(v); memcpy(p, &x, 2); break; }
    case 4: { u32 x = static_cast<u32>(v); memcpy(p, &x, 4); break; }
    default: memcpy(p, &v, 8); break;
    }
}

// load_ptr's extension of a narrow value by the destination's kind.
static u64 ptr_ext(u64 v, u32 w, u32 kd) {
    if (w != 1 && w != 2 && w != 4) return v;
    if (narrow_kind(kd)) return ext(v, kd);
    return w == 4 ? static_cast<u64>(static_cast<i64>(static_cast<i32>(v))) : v;
}

static u64 do_cast(u64 v, u32 extra) {
    u32 from = extra & 0xFF, to = (extra >> 8) & 0xFF;
    bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
    if (from == RK_F64 && to == RK_F32) return bits_f32(static_cast<float>(f64_of(v)));
    if (from == RK_F32 && to == RK_F64) return bits_f64(static_cast<double>(f32_of(v)));
    if (from == RK_F32 || from == RK_F64) {
        if (!ti) return v;
        double d = from == RK_F32 ? f32_of(v) : f64_of(v);
        if (to == RK_U64 && d >= 9223372036854775808.0 && d < 18446744073709551616.0) return static_cast<u64>(d);
        if (!(d > -9223372036854775809.0 && d < 9223372036854775808.0)) return 0x8000000000000000ull;
        return static_cast<u64>(static_cast<i64>(d));
    }
    if (fi && (to == RK_F32 || to == RK_F64)) {
        if (from == RK_U64) {
            if (to == RK_F32) return bits_f32(static_cast<float>(v));
            return bits_f64(static_cast<double>(v));
        }
        i64 s = static_cast<i64>(v);
        return to == RK_F32 ? bits_f32(static_cast<float>(s)) : bits_f64(static_cast<double>(s));
    }
    if (fi) {
        if (narrow_kind(to)) return ext(v, to);
        if (to == RK_I64 || to == RK_U64) return zirk_type_size(from) < 8 ? ext(v, from) : v;
    }
    return v;
}

static bool fn_is(const TacModule *m, i64 idx, const char *name, u32 len) {
    if (idx < 0 || static_cast<u64>(idx) >= m->fn_count) return false;
    const TacFn *f = &m->fns[idx];
    return f->name_len == len && f->name && memcmp(f->name, name, len) == 0;
}

// Index of the next `call __zt_trap_end` at or after `from`, or -1.
static i64 find_trap_end(const TacModule *m, const VmPreparedFn *pf, u32 from) {
    for (u32 i = from; i < pf->code_len; i++) {
        const VmInstr *in = &pf->code[i];
        if (in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && fn_is(m, in->a.value, "__zt_trap_end", 13)) return i;
    }
    return -1;
}

static u32 instr_storage_size(const VmPreparedFn *pf, u32 idx) {
    u32 end = idx + 1 < pf->code_len ? pf->storage_offsets[idx + 1] : pf->storage_size;
    return end - pf->storage_offsets[idx];
}

static inline i64 slen(const StringDesc *s) { return s->len > 0 ? s->len : 0; }

// Result delivery of a VM call to the call at `idx` of frame `fr`.
static void deliver(VmFrame *fr, const VmPreparedFn *pf, u32 idx, u64 v, u32 ret_kind) {
    const VmInstr *in = &pf->code[idx];
    if (in->dst == TAC_NONE || in->dst >= fr->reg_count) return;
    if (v != 0) {
        if (ret_kind == RK_STRING && instr_storage_size(pf, idx) >= 24) {
            u8 *s = fr->storage + pf->storage_offsets[idx];
            memmove(s, reinterpret_cast<void *>(v), 24);
            v = reinterpret_cast<u64>(s);
        } else if ((ret_kind == RK_OPTIONAL || ret_kind == RK_FALLIBLE) && fr->regs[in->dst] != 0) {
            memmove(reinterpret_cast<void *>(fr->regs[in->dst]), reinterpret_cast<void *>(v), 16);
            v = fr->regs[in->dst];
        }
    }
    fr->regs[in->dst] = v;
}

// The loops' copies keep a constant where each record's position was (see
// vm_record_const): positions come from the unfused code.
// `fused`: the copy the running loop runs.
__attribute__((always_inline)) static inline const SourcePos *pos_at(const VmPreparedFn *pf, const VmInstr *code, u32 i,
                                                                     const VmInstr *fused) {
    if (code != fused) return &code[i].pos;
    return &pf->code[vm_code_index(pf, i)].pos;
}

// Checked loop, after a backward transfer to `t`: 0 go on, 1 trap pending,
// 2 suspended. Out of line: the loops call it from every way backwards.
__attribute__((noinline, cold)) static int back_edge(VmState *vm, const VmInstr *code, u32 t, const VmPreparedFn *pf) {
    vm_edges_fold(vm);
    const i64 taken = vm->iter_count++;
    if (vm->iter_limit) {
        if (taken >= vm->iter_limit) {
            vm->trap_kind = VM_TRAP_ITER;
            vm_trap(vm, "iteration limit exceeded", pos_at(pf, code, t, code == pf->code ? nullptr : code));
            return 1;
        }
    }
    if (--vm->budget_countdown <= 0) {
        vm->budget_countdown = VM_BUDGET_STEP;
        if (vm->budget_hook) {
            int r = vm->budget_hook(vm);
            if (r == 2) {
                vm->trap_kind = VM_TRAP_TIME;
                vm_trap(vm, "time budget exceeded", pos_at(pf, code, t, code == pf->code ? nullptr : code));
                return 1;
            }
            if (r != 0) {
                vm->suspended = true;
                return 2;
            }
        }
    }
    vm_edges_arm(vm, 7);
    return 0;
}
