// Function preparation (flattening, scratch storage, quickening), frame
// pushes and the trap trace.
#include <cstdio>
#include <cstring>

#include "vm_internal.h"

static u32 reg_kind(const TacFn *f, i64 r) {
    if (!f->reg_kinds || r < 0 || static_cast<u64>(r) >= f->reg_kind_cap) return 0;
    return f->reg_kinds[r];
}

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }
static bool is_narrow(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

// The u64 test: registers by the register table, numbers past the register
// count by the local table.
static bool is_u64(const TacFn *f, i64 r) {
    if (r < 0 || static_cast<u64>(r) < f->reg_count) return reg_kind(f, r) == RK_U64;
    u64 l = static_cast<u64>(r) - f->reg_count;
    return f->local_kinds && l < f->local_kind_cap && f->local_kinds[l] == RK_U64;
}

static bool opnd_reg(const TacOperand &o) { return o.kind == TAC_OPND_REG; }

static bool sig_struct_result(const TacModule *m, const TacCabiSig *s, u32 *size) {
    (void)m;
    if (s && s->result.kind == RK_STRUCT) {
        *size = s->result.size;
        return true;
    }
    return false;
}

static u32 instr_storage(const TacModule *m, const TacInstr *in) {
    u32 n = 0;
    switch (in->op) {
    case TAC_CALL: {
        n = in->dst == TAC_NONE ? 0 : 24;
        if (in->a.kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count) {
            const TacFn *c = &m->fns[in->a.value];
            u32 s;
            if (sig_struct_result(m, c->cabi_sig, &s) && s > n) n = s;
            if (n < 24 && c->block_count == 0) n = 24;
        }
        break;
    }
    case TAC_CALL_IND: {
        if (in->b.kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count) {
            n = in->dst == TAC_NONE ? 0 : 24;
            u32 s;
            if (sig_struct_result(m, m->cabi_sigs[in->b.value - 1], &s) && s > n) n = s;
            if (n < 24) n = 24;
        } else {
            n = in->dst == TAC_NONE ? 0 : 24;
        }
        break;
    }
    case TAC_ALLOCA: n = static_cast<u32>(in->a.value); break;
    case TAC_STRING_COPY:
    case TAC_STRING_CONCAT: n = 24; break;
    case TAC_INT_TO_STR: n = (in->extra & TAC_INT_TO_STR_INLINE) ? 48 : 24; break;
    default: break;
    }
    return n;
}

static bool quicken(TacInstr *in, const TacFn *f, u32 reg_count, u32 local_count) {
    bool ra = opnd_reg(in->a), rb = opnd_reg(in->b);
    u32 ka = ra ? reg_kind(f, in->a.value) : 0, kb = rb ? reg_kind(f, in->b.value) : 0;
    bool nofloat = !is_float(ka) && !is_float(kb);
    // The fast arithmetic and comparisons write their destination unchecked.
    bool dst = in->dst != TAC_NONE;
    bool plain_cmp = dst && ra && rb && nofloat && !is_narrow(ka) && !is_narrow(kb);
    bool uns = (ra && is_u64(f, in->a.value)) || (rb && is_u64(f, in->b.value));
    u32 w;
    switch (in->op) {
    case TAC_ADD: if (dst && ra && rb && nofloat) { in->op = VM_FAST_ADD; return true; } break;
    case TAC_SUB: if (dst && ra && rb && nofloat) { in->op = VM_FAST_SUB; return true; } break;
    case TAC_MUL: if (dst && ra && rb && nofloat) { in->op = VM_FAST_MUL; return true; } break;
    case TAC_CMP_EQ: if (plain_cmp) { in->op = VM_FAST_EQ; return true; } break;
    case TAC_CMP_NE: if (plain_cmp) { in->op = VM_FAST_NE; return true; } break;
    case TAC_CMP_LT: if (plain_cmp) { in->op = uns ? VM_FAST_LT_U : VM_FAST_LT; return true; } break;
    case TAC_CMP_LE: if (plain_cmp) { in->op = uns ? VM_FAST_LE_U : VM_FAST_LE; return true; } break;
    case TAC_CMP_GT: if (plain_cmp) { in->op = uns ? VM_FAST_GT_U : VM_FAST_GT; return true; } break;
    case TAC_CMP_GE: if (plain_cmp) { in->op = uns ? VM_FAST_GE_U : VM_FAST_GE; return true; } break;
    case TAC_SHR:
        if (dst && ra && rb) {
            if (ka == RK_U64) { in->op = VM_FAST_SHR_U; return true; }
            if (!is_float(ka) && !is_narrow(ka)) { in->op = VM_FAST_SHR; return true; }
        }
        break;
    case TAC_LOAD:
        if (in->a.value >= 0 && static_cast<u64>(in->a.value) < local_count) { in->op = VM_FAST_LOAD; return true; }
        break;
    case TAC_STORE:
        if (rb && in->a.value >= 0 && static_cast<u64>(in->a.value) < local_count) { in->op = VM_FAST_STORE; return true; }
        break;
    case TAC_ARG:
        if (ra && in->b.value >= 0 && in->b.value <= 63) {
            in->op = VM_FAST_ARG;
            in->extra_reg = ka ? ka : RK_I64;
            return true;
        }
        break;
    case TAC_CONST_INT: in->op = VM_FAST_CONST; return true;
    case TAC_LOAD_FIELD:
        w = in->extra & 0xFF;
        if (ra && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_LOAD_FIELD; return true; }
        break;
    case TAC_STORE_FIELD:
        w = in->extra >> TAC_STORE_FIELD_WIDTH_SHIFT;
        if (ra && rb && w != 1 && w != 2 && w != 4) {
            in->op = VM_FAST_STORE_FIELD;
            in->extra_reg = in->extra & TAC_STORE_FIELD_OFFSET_MASK;
            return true;
        }
        break;
    case TAC_LOAD_PTR:
        w = in->extra;
        if (ra && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_LOAD_PTR; return true; }
        if (ra && w == 1 && in->dst != TAC_NONE) {
            u32 kd = reg_kind(f, in->dst);
            if (kd != RK_I8 && kd != RK_I16 && kd != RK_I32) { in->op = VM_FAST_LOAD_PTR_1; return true; }
        }
        break;
    case TAC_STORE_PTR:
        w = in->extra;
        if (ra && rb && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_STORE_PTR; return true; }
        break;
    default: break;
    }
    (void)reg_count;
    return false;
}

// Which operands an opcode reads as registers: bit 0 A, bit 1 B, bit 2 the
// extra register; bits 3 and 4: A or B only when its kind says register.
static u8 reg_reads(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: case TAC_AND: case TAC_OR:
    case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT:
    case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_STORE_FIELD: case TAC_STORE_PTR:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_STRING_EQ: case TAC_STORE_VOLATILE:
    case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_MULHI: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD:
        return 3;
    case TAC_ARG: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST: case TAC_STRING_COPY:
    case TAC_STRING_DROP: case TAC_INT_TO_STR: case TAC_HEAP_FREE: case TAC_LOAD_VOLATILE: case TAC_FSQRT:
    case TAC_ATOMIC_LOAD: case TAC_CALL_IND:
        return 1;
    case TAC_STORE: case TAC_STORE_GLOBAL: return 2;
    case TAC_ADDC: return 7;
    case TAC_ATOMIC_CAS: return 7;
    case TAC_RET: case TAC_BRANCH: case TAC_HEAP_ALLOC: return 8;
    case TAC_VEC: return 8 | 16 | 1;  // A is read as a register except by set with an immediate
    case TAC_VEC_GET: return 1 | 16;
    default: return 0;
    }
}

// A register operand outside the frame would reach memory the frame does not
// own: such an instruction reports a register overflow when it runs.
static bool regs_in_range(const TacInstr *in, u32 reg_count) {
    u8 r = reg_reads(in->op);
    auto bad = [&](i64 v) { return v < 0 || static_cast<u64>(v) >= reg_count; };
    bool a_reg = (r & 1) || ((r & 8) && in->a.kind == TAC_OPND_REG);
    if (in->op == TAC_VEC && tac_vec_extra_op(in->extra) == TAC_VOP_SET) a_reg = in->a.kind == TAC_OPND_REG;
    if (a_reg && bad(in->a.value)) return false;
    if (((r & 2) || ((r & 16) && in->b.kind == TAC_OPND_REG)) && bad(in->b.value)) return false;
    if ((r & 4) && in->extra_reg >= reg_count) return false;
    if (in->op == TAC_VEC && tac_vec_extra_op(in->extra) == TAC_VOP_SET && bad(in->b.value)) return false;
    if ((in->op == TAC_VEC || in->op == TAC_VEC_GET) && in->b.kind == TAC_OPND_REG && bad(in->b.value)) return false;
    if (in->op == TAC_VEC && (tac_vec_extra_op(in->extra) == TAC_VOP_SHL || tac_vec_extra_op(in->extra) == TAC_VOP_SHR) &&
        bad(in->b.value))
        return false;
    return true;
}

static void free_entry(VmState *vm, VmPreparedFn *p) {
    vm_dealloc(vm, p->block_starts);
    vm_dealloc(vm, p->storage_offsets);
    vm_dealloc(vm, p->code);
    p->block_starts = p->storage_offsets = nullptr;
    p->code = nullptr;
}

// Flattens function n into its prepared entry. The module's record is used
// as it is: the inline-and-optimise passes are not part of the TAC core yet.
static bool prepare(VmState *vm, u32 n, VmPreparedFn *p) {
    TacModule *m = vm->module;
    TacFn *f = &m->fns[n];
    u64 count = 0;
    for (u32 b = 0; b < f->block_count; b++) count += f->blocks[b].instr_count;
    if (count >= 0xFFFFFFF0ull) return false;
    u32 fc = static_cast<u32>(count);
    p->block_starts = static_cast<u32 *>(vm_alloc(vm, 4ull * (f->block_count ? f->block_count : 1), true));
    p->storage_offsets = static_cast<u32 *>(vm_alloc(vm, 4ull * (fc ? fc : 1), true));
    p->code = static_cast<TacInstr *>(vm_alloc(vm, sizeof(TacInstr) * (fc + 1ull), true));
    if (!p->block_starts || !p->storage_offsets || !p->code) {
        free_entry(vm, p);
        return false;
    }
    u64 storage = 0;
    u32 at = 0;
    for (u32 b = 0; b < f->block_count; b++) {
        p->block_starts[b] = at;
        const TacBlock *blk = &f->blocks[b];
        for (u32 i = 0; i < blk->instr_count; i++, at++) {
            p->storage_offsets[at] = storage > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(storage);
            p->code[at] = blk->instrs[i];
            storage += (static_cast<u64>(instr_storage(m, &blk->instrs[i])) + 15) & ~15ull;
        }
    }
    u32 reg_count = f->reg_count > f->param_count ? f->reg_count : f->param_count;
    if (reg_count == 0) reg_count = 1;
    u32 local_count = f->local_count ? f->local_count : 1;
    for (u32 i = 0; i < fc; i++) {
        TacInstr *in = &p->code[i];
        // A code outside the instruction set does nothing (the loops rely on
        // prepared arrays holding only TAC and fast codes).
        if (in->op >= TAC_OP_COUNT) in->op = TAC_YIELD;
        if (in->op == TAC_BRANCH) {
            u64 t = static_cast<u64>(in->b.value), e = in->extra;
            in->b.value = t < f->block_count ? p->block_starts[t] : fc;
            in->extra = e < f->block_count ? p->block_starts[e] : fc;
            if (opnd_reg(in->a)) in->op = VM_FAST_BRANCH;
        } else if (in->op == TAC_JUMP) {
            u64 t = static_cast<u64>(in->a.value);
            in->a.value = t < f->block_count ? p->block_starts[t] : fc;
            in->op = VM_FAST_JUMP;
        }
        if ((in->dst != TAC_NONE && in->dst >= reg_count) || !regs_in_range(in, reg_count)) {
            in->op = VM_FAST_REG_OVERFLOW;
            continue;
        }
        quicken(in, f, reg_count, local_count);
    }
    TacInstr *end = &p->code[fc];
    memset(end, 0, sizeof *end);
    end->op = VM_FAST_END;
    end->dst = TAC_NONE;
    if (fc > 0) end->pos = p->code[fc - 1].pos;
    // Storage beyond 4 GiB cannot be laid out; it is far above the frame limit anyway.
    p->storage_size = storage > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(storage);
    p->code_len = fc;
    p->func = f;
    p->reg_count = reg_count;
    p->local_count = local_count;
    p->prepared = 1;
    return true;
}

static bool grow_words(VmState *vm, u64 **arr, u32 *cap, u32 need) {
    if (*cap >= need) return true;
    u64 *n = static_cast<u64 *>(vm_resize(vm, *arr, 8ull * need));
    if (!n) return false;
    *arr = n;
    *cap = need;
    return true;
}

VmFrame *vm_push_frame(VmState *vm, u32 fn, const u64 *args, u32 argc, const SourcePos *pos) {
    VmFrame *quick = vm_push_frame_quick(vm, fn, args, argc);
    if (quick) return quick;
    vm_worker_check_stop(vm);
    TacModule *m = vm->module;
    if (fn >= m->fn_count) {
        vm_error(vm, "function index out of range");
        return nullptr;
    }
    VmState *root = vm_root(vm);
    if (!vm->prepared_fns || !(vm->prepared_fns[fn].prepared & 1)) {
        VmThreadGroup *g = root->group;
        if (g) vm_lock(&g->lock);
        bool ok = true;
        if (!root->prepared_fns) {
            root->prepared_fns = static_cast<VmPreparedFn *>(
                vm_alloc(root, sizeof(VmPreparedFn) * (m->fn_count ? m->fn_count : 1), true));
            ok = root->prepared_fns != nullptr;
        }
        if (ok && !(root->prepared_fns[fn].prepared & 1)) ok = prepare(root, fn, &root->prepared_fns[fn]);
        if (g) vm_unlock(&g->lock);
        vm->prepared_fns = root->prepared_fns;
        if (!ok) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
    }
    VmPreparedFn *p = &vm->prepared_fns[fn];
    if (p->storage_size > VM_FRAME_STORAGE_LIMIT) {
        fprintf(stderr, "vm: '%.*s' needs %u bytes of frame storage (limit %u)\n", static_cast<int>(m->fns[fn].name_len),
                m->fns[fn].name ? m->fns[fn].name : "", p->storage_size, static_cast<u32>(VM_FRAME_STORAGE_LIMIT));
        vm_error(vm, "frame storage limit exceeded");
        return nullptr;
    }
    i64 cost = 8ll * p->reg_count + p->storage_size + 8ll * p->local_count + 72;
    if (vm->checked) {
        if (vm->depth_limit && static_cast<i64>(vm->depth) >= vm->depth_limit) {
            vm->trap_kind = VM_TRAP_DEPTH;
            vm_trap(vm, "stack overflow", pos);
            return nullptr;
        }
    }
    // The memory limit holds on every path, so frames count in both loops.
    if (vm->mem_limit && vm->mem_used + cost + vm->stack_bytes > vm->mem_limit) {
        vm->trap_kind = VM_TRAP_MEMORY;
        vm_trap(vm, "memory limit exceeded", pos);
        return nullptr;
    }
    if (vm->stack_bytes + cost > VM_STACK_LIMIT) {
        vm_trap(vm, "stack overflow", pos);
        return nullptr;
    }
    if (vm->depth == vm->frame_cap) {
        u32 cap = vm->frame_cap ? vm->frame_cap * 2 : 64;
        VmFrame **fr = static_cast<VmFrame **>(vm_resize(vm, vm->frames, sizeof(VmFrame *) * static_cast<u64>(cap)));
        if (!fr) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
        for (u32 i = vm->frame_cap; i < cap; i++) fr[i] = nullptr;
        vm->frames = fr;
        vm->frame_cap = cap;
    }
    VmFrame *f = vm->frames[vm->depth];
    if (!f) {
        f = static_cast<VmFrame *>(vm_alloc(vm, sizeof(VmFrame), true));
        if (!f) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
        vm->frames[vm->depth] = f;
    }
    u32 scap = p->storage_size ? p->storage_size : 1;
    if (!grow_words(vm, &f->regs, &f->reg_cap, p->reg_count) || !grow_words(vm, &f->locals, &f->local_cap, p->local_count)) {
        vm_error(vm, "out of memory");
        return nullptr;
    }
    if (f->storage_cap < scap) {
        u8 *s = static_cast<u8 *>(vm_resize(vm, f->storage, scap));
        if (!s) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
        f->storage = s;
        f->storage_cap = scap;
    }
    vm_frame_reset(f, p, fn, static_cast<u32>(cost), args, argc, m->fns[fn].param_count);
    vm->stack_bytes += cost;
    vm->depth++;
    return f;
}

void vm_take_trace(VmState *vm) {
    vm->trace_taken = true;
    vm->trace_count = 0;
    if (vm->trace_cap < vm->depth) {
        VmTraceEntry *t = static_cast<VmTraceEntry *>(vm_resize(vm, vm->trace, sizeof(VmTraceEntry) * vm->depth));
        if (!t) return;
        vm->trace = t;
        vm->trace_cap = vm->depth;
    }
    for (u32 d = vm->depth; d > 0; d--) {
        const VmFrame *f = vm->frames[d - 1];
        VmTraceEntry e = {f->fn_index, zirk_vm_frame_loc(vm, f)};
        vm->trace[vm->trace_count++] = e;
    }
}
