// Function preparation (flattening, scratch storage, quickening), frame
// pushes and the trap trace.
#include <cstdio>
#include <cstring>

#include "vm_internal.h"
#include "tac/opt_fn.h"
#include "tac/opt_inline.h"
#include "tac/opt_regs.h"
#include "tac/opt_mem.h"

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

u32 vm_instr_storage(const TacModule *m, const TacInstr *in) {
    u32 n = 0;
    switch (in->op) {
    case TAC_CALL: {
        n = in->dst == TAC_NONE ? 0 : 24;
        if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count) {
            const TacFn *c = &m->fns[in->a.value];
            u32 s;
            if (sig_struct_result(m, c->cabi_sig, &s) && s > n) n = s;
            if (n < 24 && c->block_count == 0) n = 24;
        }
        break;
    }
    case TAC_CALL_IND: {
        if (in->b_kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count) {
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

// The fast code of a cast, chosen from its kinds as the general cast would
// treat them (0: the general cast). A wrap or extension sets `*b` to the
// mask or the shift of its width.
static u32 cast_code(u32 from, u32 to, i64 *b) {
    auto is_int = [](u32 k) { return k >= RK_I8 && k <= RK_U64; };
    auto ext_of = [&](u32 k) -> u32 {
        const u32 bits = 8 * zirk_type_size(k);
        if (k >= RK_U8 && k <= RK_U32) {
            *b = static_cast<i64>((1ull << bits) - 1);
            return VM_FAST_ZEXT;
        }
        *b = 64 - bits;
        return VM_FAST_SEXT;
    };
    if (is_float(from)) {
        if (is_float(to)) return from == to ? static_cast<u32>(VM_FAST_MOV) : 0;
        if (!is_int(to)) return VM_FAST_MOV;
        return from == RK_F64 && to != RK_U64 ? static_cast<u32>(VM_FAST_F2I) : 0;
    }
    if (!is_int(from)) return VM_FAST_MOV;  // bool, pointer, enum: the bits as they are
    if (is_float(to)) return from != RK_U64 && to == RK_F64 ? static_cast<u32>(VM_FAST_I2F) : 0;
    if (is_narrow(to)) return ext_of(to);
    if ((to == RK_I64 || to == RK_U64) && is_narrow(from)) return ext_of(from);
    return VM_FAST_MOV;
}

// A narrow comparison's extension of one operand: its shift, and bit 16 where
// it extends the sign (0 for a kind the comparison reads as it is).
static u32 cmp_ext(u32 k) {
    if (!is_narrow(k)) return 0;
    return (64 - 8 * zirk_type_size(k)) | (k <= RK_I32 ? 0x10000u : 0);
}

// `global_count` is the machine's: a global's word it does not hold keeps the
// general code (the fast ones index the words unchecked; the count never
// shrinks while the code is prepared).
static bool quicken(const TacModule *m, VmInstr *in, const TacFn *f, u32 reg_count, u32 local_count, u32 global_count) {
    bool ra = opnd_reg(tac_a(in)), rb = opnd_reg(tac_b(in));
    u32 ka = ra ? reg_kind(f, in->a.value) : 0, kb = rb ? reg_kind(f, in->b.value) : 0;
    bool nofloat = !is_float(ka) && !is_float(kb);
    // The fast arithmetic, comparisons, constants and loads write their
    // destination unchecked.
    bool dst = in->dst != TAC_NONE;
    bool plain_cmp = dst && ra && rb && nofloat && !is_narrow(ka) && !is_narrow(kb);
    bool uns = (ra && is_u64(f, in->a.value)) || (rb && is_u64(f, in->b.value));
    u32 w;
    switch (in->op) {
    case TAC_ADD: if (dst && ra && rb && nofloat) { in->op = VM_FAST_ADD; return true; } break;
    case TAC_SUB: if (dst && ra && rb && nofloat) { in->op = VM_FAST_SUB; return true; } break;
    case TAC_MUL: if (dst && ra && rb && nofloat) { in->op = VM_FAST_MUL; return true; } break;
    default: break;
    }
    // Float arithmetic and comparisons: single precision where A is f32, as
    // the general handlers choose.
    const bool single = ka == RK_F32;
    if (dst && ra && rb && !nofloat) {
        switch (in->op) {
        case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: {
            const u32 k = in->op == TAC_ADD ? 0 : in->op == TAC_SUB ? 1 : in->op == TAC_MUL ? 2 : 3;
            in->op = (single ? VM_FAST_SADD : VM_FAST_FADD) + k;
            return true;
        }
        case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
            in->op = (single ? VM_FAST_SEQ : VM_FAST_FEQ) + (in->op - TAC_CMP_EQ);
            return true;
        default: break;
        }
    }
    // Comparisons of narrow integers that read no u64: signed, each operand
    // extended from its width first.
    if (dst && ra && rb && nofloat && !plain_cmp && !uns && in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE) {
        const u32 ea = cmp_ext(ka), eb = cmp_ext(kb);
        in->extra = (ea & 0xFF) | ((eb & 0xFF) << 8) | ((ea >> 16) << 16) | ((eb >> 16) << 17);
        in->op = VM_FAST_NEQ + (in->op - TAC_CMP_EQ);
        return true;
    }
    switch (in->op) {
    case TAC_DIV: if (plain_cmp) { in->op = uns ? VM_FAST_DIV_U : VM_FAST_DIV; return true; } break;
    case TAC_MOD: if (plain_cmp) { in->op = uns ? VM_FAST_MOD_U : VM_FAST_MOD; return true; } break;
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
        if (dst && in->a.value >= 0 && static_cast<u64>(in->a.value) < local_count) { in->op = VM_FAST_LOAD; return true; }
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
    case TAC_CONST_INT: if (dst) { in->op = VM_FAST_CONST; return true; } break;
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL:
        // The bitwise handlers write their destination unchecked: one
        // without a destination has no effect and does nothing. A register
        // or-ed with itself (the inliner's copy) is a copy.
        if (!dst) in->op = TAC_YIELD;
        else if ((in->op == TAC_OR || in->op == TAC_AND) && ra && rb && in->a.value == in->b.value) {
            in->op = VM_FAST_MOV;
            tac_set_b(in, {0, TAC_OPND_IMM});  // as a cast's copy has it
            return true;
        }
        break;
    case TAC_LOAD_GLOBAL:
        if (dst && in->a.value >= 0 && static_cast<u64>(in->a.value) < global_count) { in->op = VM_FAST_LOAD_GLOBAL; return true; }
        break;
    case TAC_STORE_GLOBAL:
        if (rb && in->a.value >= 0 && static_cast<u64>(in->a.value) < global_count) { in->op = VM_FAST_STORE_GLOBAL; return true; }
        break;
    case TAC_CAST:
        if (dst && ra) {
            i64 b = 0;
            const u32 c = cast_code(in->extra & 0xFF, (in->extra >> 8) & 0xFF, &b);
            if (c) {
                in->op = c;
                in->b_kind = TAC_OPND_IMM;
                in->b.value = b;
                return true;
            }
        }
        break;
    case TAC_GLOBAL_ADDR:
        // Whether the global's word holds its block's address is the
        // module's: the handler still bounds the index by the machine's table.
        // A component's dependency table (`$deps`) may gain or lose its block
        // in a hot reload that keeps this function's code: it stays general.
        if (dst && in->a.value >= 0) {
            const u64 g = static_cast<u64>(in->a.value);
            if (g < m->global_count) {
                const TacGlobal *gl = &m->globals[g];
                if (gl->name && gl->name_len >= 5 && memcmp(gl->name + gl->name_len - 5, "$deps", 5) == 0) break;
            }
            in->op = VM_FAST_GLOBAL_ADDR;
            in->b_kind = TAC_OPND_IMM;
            in->b.value = g < m->global_count && m->globals[g].storage_size ? 1 : 0;
            return true;
        }
        break;
    case TAC_LOAD_FIELD:
        w = in->extra & 0xFF;
        if (dst && ra && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_LOAD_FIELD; return true; }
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
        if (dst && ra && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_LOAD_PTR; return true; }
        if (dst && ra && w == 1) {
            u32 kd = reg_kind(f, in->dst);
            if (kd != RK_I8 && kd != RK_I16 && kd != RK_I32) { in->op = VM_FAST_LOAD_PTR_1; return true; }
        }
        break;
    case TAC_STORE_PTR:
        w = in->extra;
        if (ra && rb && w != 1 && w != 2 && w != 4) { in->op = VM_FAST_STORE_PTR; return true; }
        if (ra && rb && w == 1) { in->op = VM_FAST_STORE_PTR_1; return true; }
        break;
    default: break;
    }
    (void)reg_count;
    return false;
}

// Whether some function of the module stores the word of global g (a
// storage global's word is its block's address, which its global_addr
// gives): marks made once per module under the group's lock. True where the
// marks cannot be had.
static bool word_stored(VmState *root, u64 g) {
    const TacModule *m = root->module;
    if (g >= m->global_count) return true;
    if (!root->stored_words || root->stored_fns != m->fn_count) {
        vm_dealloc(root, root->stored_words);
        root->stored_words = static_cast<u8 *>(vm_alloc(root, m->global_count, true));
        if (!root->stored_words) return true;
        root->stored_fns = m->fn_count;
        for (u32 n = 0; n < m->fn_count; n++) {
            const TacFn *f = &m->fns[n];
            for (u32 b = 0; b < f->block_count; b++)
                for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
                    const TacInstr *in = &f->blocks[b].instrs[i];
                    if (in->op != TAC_STORE_GLOBAL) continue;
                    if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->global_count)
                        root->stored_words[in->a.value] = 1;
                    else
                        memset(root->stored_words, 1, m->global_count);  // a store by an unknown index
                }
        }
    }
    return root->stored_words[g] != 0;
}

// A storage global's word holds its block's address for the machine's life
// unless some store writes the word (not looked for under hot reload, which
// may bring functions that do): its address is then a constant, which joins
// the constants' groups, presets and field accesses. A word global's address
// stays the global's own code.
static void block_addrs_as_constants(VmState *vm, VmInstr *code, u32 fc) {
    for (u32 i = 0; i < fc; i++) {
        VmInstr *in = &code[i];
        if (in->op != VM_FAST_GLOBAL_ADDR || !in->b.value) continue;
        const u64 g = static_cast<u64>(in->a.value);
        if (g >= vm->global_count || vm->hot_ops || vm->hot || word_stored(vm, g)) continue;
        in->op = VM_FAST_CONST;
        in->a_kind = TAC_OPND_IMM;
        in->a.value = static_cast<i64>(vm->globals[g]);
        in->b_kind = TAC_OPND_NONE;
        in->b.value = 0;
    }
}

// A narrow register whose every value is already its kind's own (what the
// narrow comparisons extend each operand to): no parameter, and every record
// that writes it a constant of its range, a byte or narrow load the handler
// extends, a cast to its kind, a comparison (0 or 1) or a copy of such a
// register of the same kind. Narrow arithmetic may leave wider bits (the
// fast add does not wrap), so any other writer makes it general. A register
// read before it is written starts at 0, which is every kind's own.
static bool narrow_own(u32 k, u64 v) {
    switch (k) {
    case RK_I8: return static_cast<i64>(v) == static_cast<i8>(v);
    case RK_I16: return static_cast<i64>(v) == static_cast<i16>(v);
    case RK_I32: return static_cast<i64>(v) == static_cast<i32>(v);
    case RK_U8: return v <= 0xFFu;
    case RK_U16: return v <= 0xFFFFu;
    case RK_U32: return v <= 0xFFFFFFFFull;
    default: return false;
    }
}

static bool writes_own(const TacFn *f, const VmInstr *in, u32 k, const u8 *own, u32 rc) {
    const u32 op = in->op;
    if ((op >= VM_FAST_EQ && op <= VM_FAST_GE_U) || (op >= VM_FAST_FEQ && op <= VM_FAST_NGE) ||
        (op >= TAC_CMP_EQ && op <= TAC_CMP_GE))
        return true;
    switch (op) {
    case VM_FAST_CONST: return narrow_own(k, static_cast<u64>(in->a.value));
    case VM_FAST_LOAD_PTR_1: return k >= RK_U8 && k <= RK_U32;  // a byte, zero-extended
    case TAC_LOAD_PTR: return in->extra == 1 || in->extra == 2 || in->extra == 4;  // extended by the kind
    case VM_FAST_ZEXT: case VM_FAST_SEXT: return ((in->extra >> 8) & 0xFF) == k;
    case VM_FAST_MOV:
        return opnd_reg(tac_a(in)) && in->a.value >= 0 && static_cast<u64>(in->a.value) < rc && own[in->a.value] &&
               reg_kind(f, in->a.value) == k;
    default: return false;
    }
}

// Narrow comparisons both of whose narrow operands hold their kind's own
// values compare them as they are: the plain comparison codes, without the
// extensions (text scanners compare loaded bytes with constants all along).
static_assert(VM_FAST_NGE - VM_FAST_NEQ == VM_FAST_GE - VM_FAST_EQ, "the narrow comparisons follow the plain ones' order");
static void plain_narrow_compares(VmState *vm, const TacFn *f, VmInstr *code, u32 fc, u32 rc, u32 params) {
    bool any = false;
    for (u32 i = 0; i < fc && !any; i++) any = code[i].op >= VM_FAST_NEQ && code[i].op <= VM_FAST_NGE;
    if (!any) return;
    u8 *own = static_cast<u8 *>(vm_alloc(vm, rc, false));
    if (!own) return;
    for (u32 r = 0; r < rc; r++) own[r] = r >= params && is_narrow(reg_kind(f, r));
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 0; i < fc; i++) {
            const VmInstr *in = &code[i];
            if (in->dst == TAC_NONE || in->dst >= rc || !own[in->dst]) continue;
            if (!writes_own(f, in, reg_kind(f, in->dst), own, rc)) {
                own[in->dst] = 0;
                changed = true;
            }
        }
    }
    auto plain = [&](i64 r) { return cmp_ext(reg_kind(f, r)) == 0 || own[r]; };
    for (u32 i = 0; i < fc; i++) {
        VmInstr *in = &code[i];
        if (in->op < VM_FAST_NEQ || in->op > VM_FAST_NGE) continue;
        if (!plain(in->a.value) || !plain(in->b.value)) continue;
        in->op = VM_FAST_EQ + (in->op - VM_FAST_NEQ);
        in->extra = 0;
    }
    vm_dealloc(vm, own);
}

// Which operands an opcode reads as registers: bit 0 A, bit 1 B, bit 2 the
// extra register; bits 3 and 4: A or B only when its kind says register.
u8 vm_reg_reads(u32 op) {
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
// own: such an instruction reports a register overflow when it runs. The
// first register found outside goes to *out.
static bool regs_in_range(const VmInstr *in, u32 reg_count, i64 *out) {
    u8 r = vm_reg_reads(in->op);
    auto bad = [&](i64 v) {
        if (v >= 0 && static_cast<u64>(v) < reg_count) return false;
        *out = v;
        return true;
    };
    if (in->dst != TAC_NONE && bad(in->dst)) return false;
    bool a_reg = (r & 1) || ((r & 8) && in->a_kind == TAC_OPND_REG);
    if (in->op == TAC_VEC && tac_vec_extra_op(in->extra) == TAC_VOP_SET) a_reg = in->a_kind == TAC_OPND_REG;
    if (a_reg && bad(in->a.value)) return false;
    if (((r & 2) || ((r & 16) && in->b_kind == TAC_OPND_REG)) && bad(in->b.value)) return false;
    if ((r & 4) && bad(in->extra_reg)) return false;
    if (in->op == TAC_VEC && tac_vec_extra_op(in->extra) == TAC_VOP_SET && bad(in->b.value)) return false;
    if ((in->op == TAC_VEC || in->op == TAC_VEC_GET) && in->b_kind == TAC_OPND_REG && bad(in->b.value)) return false;
    if (in->op == TAC_VEC && (tac_vec_extra_op(in->extra) == TAC_VOP_SHL || tac_vec_extra_op(in->extra) == TAC_VOP_SHR) &&
        bad(in->b.value))
        return false;
    return true;
}


// ---- the plain loop's fused codes ---------------------------------------------

static bool fast_cmp(u32 op) { return op >= VM_FAST_EQ && op <= VM_FAST_GE_U; }
// The f64, f32 and narrow comparisons, which have compare-and-branch groups
// of their own in the same order.
static bool kind_cmp(u32 op) { return op >= VM_FAST_FEQ && op <= VM_FAST_NGE; }
// The f64 sum, difference and product, the members of the f64 pairs.
static bool f_pair_op(u32 op) { return op >= VM_FAST_FADD && op <= VM_FAST_FMUL; }
static_assert(VM_FAST_FSUB == VM_FAST_FADD + 1 && VM_FAST_FMUL == VM_FAST_FADD + 2, "the pairs' codes go by their members");
static_assert(VM_FUSE_F_PAIR_KEPT - VM_FUSE_F_PAIR_FIRST == 18 && VM_FUSE_F_PAIR_END - VM_FUSE_F_PAIR_KEPT == 18,
              "a code per first member, second member and operand, for each way");

// A return kind whose value a return stores as it is in the call's
// destination register: neither string, optional nor T or E.
static bool ret_kind_plain(u32 k) { return k != RK_STRING && k != RK_OPTIONAL && k != RK_FALLIBLE; }

// Writes fused codes into `plain` where `code` (already quickened) has a
// group they stand for. Only the group's first record changes. Backwards, so
// the record after is final when its predecessor is looked at.
// `passed` (one flag per register, or null) marks the registers each read
// of which is by the record right after the one writing them. `to` (or null:
// each record itself) gives where a transfer to a record goes on in the
// plain loop (past the writes of preset registers).
static void fuse(const TacModule *m, const VmInstr *code, VmInstr *plain, u32 fc, u32 rc, bool ret_plain,
                 const u8 *passed, const u32 *to, bool offsets) {
    auto only_next = [&](i64 r) { return passed && passed[r]; };
    auto dest = [&](u64 t) { return to && t <= fc ? to[t] : static_cast<u32>(t); };
    // Every plain branch steps by byte offsets kept in its destination and
    // extra register fields (a branch has neither), where they fit those 32
    // bits below VM_BACK_MARK (`offsets`, see back_edge_records); elsewhere it stays the
    // general branch, which reads the indices.
    for (u32 i = 0; i < fc; i++) {
        if (code[i].op != VM_FAST_BRANCH) continue;
        if (!offsets) {
            plain[i].op = TAC_BRANCH;
            continue;
        }
        plain[i].dst = static_cast<u32>(dest(static_cast<u64>(code[i].b.value)) * sizeof(VmInstr));
        plain[i].extra_reg = static_cast<u32>(dest(code[i].extra) * sizeof(VmInstr));
    }
    for (u32 i = fc; i-- > 0;) {
        const VmInstr *in = &code[i], *nx = &code[i + 1];  // the end marker follows the last
        u32 np = plain[i + 1].op;
        bool nx_cmp_br = np >= VM_FUSE_EQ_BR && np <= VM_FUSE_GE_U_BR;
        // The next record reads what this one writes as its operand A or B:
        // the fused code hands the value on without reading it back.
        const i64 d = in->dst == TAC_NONE ? -1 : static_cast<i64>(in->dst);
        bool reads_a = d >= 0 && nx->a_kind == TAC_OPND_REG && nx->a.value == d;
        bool reads_b = d >= 0 && nx->b_kind == TAC_OPND_REG && nx->b.value == d;
        u32 op = in->op, f = 0;
        if (fast_cmp(op) || kind_cmp(op)) {
            // The group steps by the branch's byte offsets (set above).
            if (nx->op == VM_FAST_BRANCH && nx->a.value == static_cast<i64>(in->dst) && offsets)
                f = fast_cmp(op) ? VM_FUSE_EQ_BR + (op - VM_FAST_EQ) : VM_FUSE_FEQ_BR + (op - VM_FAST_FEQ);
        } else if (op == VM_FAST_CONST) {
            if (nx_cmp_br && reads_b) f = VM_FUSE_CONST_EQ_BR + (np - VM_FUSE_EQ_BR);
            else if (np == VM_FAST_CONST || np == VM_FUSE_CONST_CONST) f = VM_FUSE_CONST_CONST;
        } else if (op == TAC_CALL) {
            if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count)
                f = VM_FUSE_CALL;
        } else if (op == VM_FAST_ARG) {
            if (np == VM_FUSE_CALL) f = VM_FUSE_ARG_CALL;
        } else if (op == VM_FAST_ADD) {
            if (nx_cmp_br && reads_a) f = VM_FUSE_ADD_EQ_BR + (np - VM_FUSE_EQ_BR);
            else if (np == VM_FUSE_ARG_CALL && reads_a) f = VM_FUSE_ADD_ARG_CALL;
            else if (nx->op == VM_FAST_ARG && reads_a) f = VM_FUSE_ADD_ARG;
            // (Not before a loop's step and test: the add then enters that
            // group whole, by the pass of direct jumps.)
            else if (nx->op == VM_FAST_ADD && !(np >= VM_FUSE_ADD_EQ_BR && np <= VM_FUSE_ADD_GE_U_BR)) f = VM_FUSE_ADD_ADD;
            else if (nx->op == TAC_RET && nx->a_kind == TAC_OPND_REG && nx->a.value == static_cast<i64>(in->dst) && ret_plain)
                f = VM_FUSE_ADD_RET;
            // The access through the sum, where it starts no group of its own.
            else if (reads_a && np == nx->op && nx->op == VM_FAST_LOAD_PTR) f = VM_FUSE_ADD_LOAD_PTR;
            else if (reads_a && np == nx->op && nx->op == VM_FAST_LOAD_PTR_1) f = VM_FUSE_ADD_LOAD_PTR_1;
            else if (reads_a && np == nx->op && nx->op == VM_FAST_STORE_PTR) f = VM_FUSE_ADD_STORE_PTR;
            else if (reads_a && np == nx->op && nx->op == VM_FAST_STORE_PTR_1) f = VM_FUSE_ADD_STORE_PTR_1;
        } else if (op == VM_FAST_SUB) {
            if (np == VM_FUSE_ARG_CALL && reads_a) f = VM_FUSE_SUB_ARG_CALL;
            else if (nx->op == VM_FAST_ARG && reads_a) f = VM_FUSE_SUB_ARG;
        } else if (op == VM_FAST_MUL) {
            // nx is not the end marker, so the record after it is there.
            const VmInstr *n2 = &code[i + 2];
            bool addr = nx->op == VM_FAST_ADD && (reads_a || reads_b) && n2->a.value == static_cast<i64>(nx->dst);
            const u32 other = static_cast<u32>(reads_a ? nx->b.value : nx->a.value);  // the add's other operand
            // The bare forms write neither the product nor the address (nor
            // the loaded value): only where no member reads one of them
            // except through the hand-over.
            const i64 pr = in->dst, ad = nx->dst;
            if (addr && n2->op == VM_FAST_STORE_PTR) {
                f = only_next(pr) && only_next(ad) && other != pr && n2->b.value != pr && n2->b.value != ad
                        ? VM_FUSE_MUL_ADD_STORE_PTR_BARE
                        : VM_FUSE_MUL_ADD_STORE_PTR;
                plain[i].extra = other;
            } else if (addr && n2->op == VM_FAST_LOAD_PTR && n2->dst != TAC_NONE && code[i + 3].op == VM_FAST_ADD &&
                       (code[i + 3].a.value == static_cast<i64>(n2->dst) || code[i + 3].b.value == static_cast<i64>(n2->dst))) {
                // n2 is a load, not the end marker, so the record after it is there.
                const VmInstr *n3 = &code[i + 3];
                const i64 ld = n2->dst, last = n3->a.value == ld ? n3->b.value : n3->a.value;
                f = only_next(pr) && only_next(ad) && only_next(ld) && other != pr && last != pr && last != ad &&
                            last != ld
                        ? VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE
                        : VM_FUSE_MUL_ADD_LOAD_PTR_ADD;
                plain[i].extra = other;
                plain[i].extra_reg = static_cast<u32>(last);
            } else if (addr && n2->op == VM_FAST_LOAD_PTR && n2->dst != TAC_NONE) {
                f = only_next(pr) && only_next(ad) && other != pr ? VM_FUSE_MUL_ADD_LOAD_PTR_BARE
                                                                  : VM_FUSE_MUL_ADD_LOAD_PTR;
                plain[i].extra = other;
            } else if (nx->op == VM_FAST_ADD) {
                f = VM_FUSE_MUL_ADD;
            }
        } else if (op == VM_FAST_GLOBAL_ADDR) {
            if (np == VM_FAST_MOV) f = VM_FUSE_GLOBAL_ADDR_MOV;
            else if (np == VM_FUSE_MUL_ADD) f = VM_FUSE_GLOBAL_ADDR_MUL_ADD;
            else if (np == VM_FAST_ADD) f = VM_FUSE_GLOBAL_ADDR_ADD;
            else if (np == VM_FUSE_MOV_MOV_LT_U_BR) f = VM_FUSE_GLOBAL_ADDR_MOV_MOV_LT_U_BR;
        } else if (f_pair_op(op) && f_pair_op(nx->op) && np == nx->op && reads_a != reads_b) {
            // The next record by its own code (a group it starts stays
            // whole) reads the value once; the value is written where
            // another record reads it too.
            f = (only_next(d) ? VM_FUSE_F_PAIR_FIRST : VM_FUSE_F_PAIR_KEPT) +
                ((op - VM_FAST_FADD) * 3 + (nx->op - VM_FAST_FADD)) * 2 + (reads_b ? 1 : 0);
        } else if (op == VM_FAST_FMUL) {
            // The next record by its own code (a group it starts stays whole).
            if (np == VM_FAST_FADD) f = VM_FUSE_FMUL_FADD;
        } else if (op == VM_FAST_MOV) {
            if (np == VM_FUSE_LT_U_BR && reads_a) f = VM_FUSE_MOV_LT_U_BR;
            else if (np == VM_FUSE_MOV_LT_U_BR) f = VM_FUSE_MOV_MOV_LT_U_BR;
        } else if (op == TAC_RET) {
            if (in->a_kind == TAC_OPND_REG && ret_plain) f = VM_FUSE_RET;
            else if (in->a_kind == TAC_OPND_NONE && ret_plain) f = VM_FUSE_RET_VOID;
        } else if (op == VM_FAST_LOAD_PTR) {
            if (nx->op == VM_FAST_ADD && in->dst != TAC_NONE) {
                // The bare form keeps the loaded value in a machine register:
                // only where the add reads it once and nothing else does.
                const i64 ld = in->dst, other = nx->a.value == ld ? nx->b.value : nx->a.value;
                f = reads_a != reads_b && only_next(ld) ? VM_FUSE_LOAD_PTR_ADD_BARE : VM_FUSE_LOAD_PTR_ADD;
                if (f == VM_FUSE_LOAD_PTR_ADD_BARE) {
                    plain[i].extra_reg = static_cast<u32>(other);
                    // nx is the add, not the end marker: the record after it is there.
                    if (plain[i + 2].op == VM_FUSE_ADD_LT_U_BR) f = VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR;
                }
            }
        }
        if (f) plain[i].op = f;
        // A module call keeps the index of the record after it: the frame's
        // pc while the callee runs, stored without arithmetic on the record.
        // Its operand B is 1 where the callee has a body (the plain loop may
        // push its frame straight away), else 0.
        if (f == VM_FUSE_CALL) {
            plain[i].extra_reg = i + 1;
            plain[i].b_kind = TAC_OPND_IMM;
            plain[i].b.value = m->fns[in->a.value].block_count > 0;
        }
        // An argument staged at 0 for a call of one argument of a function
        // with a body: the plain loop may hand it to the callee's frame
        // directly.
        if (f == VM_FUSE_ARG_CALL)
            plain[i].extra = in->b.value == 0 && nx->extra == 1 && m->fns[nx->a.value].block_count > 0;
    }
    // An index check run by its own dispatch whose true target (in the
    // plain copy) starts a bare element load's group: both in one. After the
    // pass above, which made that group.
    for (u32 i = 0; i + 1 < fc; i++) {
        if (plain[i].op != VM_FUSE_LT_U_BR) continue;
        const u64 t = plain[i + 1].dst / sizeof(VmInstr);
        if (t < fc && plain[t].op == VM_FUSE_MUL_ADD_LOAD_PTR_BARE) plain[i].op = VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE;
    }
    // A plain jump goes on at the index in its extra register field. One to
    // a loop's step and test (an add, a comparison and the branch as one
    // group) goes into that group directly. After the pass above, as the
    // target may come before the jump.
    for (u32 i = 0; i < fc; i++) {
        if (plain[i].op != VM_FAST_JUMP) continue;
        const i64 t = code[i].a.value;
        if (t < 0 || static_cast<u64>(t) > fc) continue;  // quickening gave every jump a target inside
        const u32 t2 = dest(static_cast<u64>(t));
        plain[i].extra_reg = t2;
        const u32 tp = t2 < fc ? plain[t2].op : 0;
        if (tp >= VM_FUSE_ADD_EQ_BR && tp <= VM_FUSE_ADD_GE_U_BR) plain[i].op = VM_FUSE_JUMP_ADD_EQ_BR + (tp - VM_FUSE_ADD_EQ_BR);
    }
    // A loop's step and test whose taken target starts the add and byte
    // load group: both in one. After the jumps, which look for the step's
    // own code (they enter its group by its label).
    for (u32 i = 0; i + 2 < fc; i++) {
        if (plain[i].op != VM_FUSE_ADD_LT_BR) continue;
        const u64 t = plain[i + 2].dst / sizeof(VmInstr);
        if (t < fc && plain[t].op == VM_FUSE_ADD_LOAD_PTR_1) plain[i].op = VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1;
    }
    // A comparison-and-branch group whose branch alone reads the result
    // leaves it unwritten. Last, as the passes above look for the groups'
    // own codes (a group entered by its label writes the result as ever).
    for (u32 i = 0; i < fc; i++) {
        const u32 op = plain[i].op;
        u32 cmp = i, bare = 0;
        if (op >= VM_FUSE_EQ_BR && op <= VM_FUSE_GE_U_BR) {
            bare = VM_FUSE_EQ_BR_BARE + (op - VM_FUSE_EQ_BR);
        } else if (op >= VM_FUSE_FEQ_BR && op <= VM_FUSE_NGE_BR) {
            bare = VM_FUSE_FEQ_BR_BARE + (op - VM_FUSE_FEQ_BR);
        } else if (op >= VM_FUSE_ADD_EQ_BR && op <= VM_FUSE_ADD_GE_U_BR) {
            bare = VM_FUSE_ADD_EQ_BR_BARE + (op - VM_FUSE_ADD_EQ_BR);
            cmp = i + 1;
        } else if (op >= VM_FUSE_CONST_EQ_BR && op <= VM_FUSE_CONST_GE_U_BR) {
            bare = VM_FUSE_CONST_EQ_BR_BARE + (op - VM_FUSE_CONST_EQ_BR);
            cmp = i + 1;
        }
        if (!bare || cmp >= fc) continue;
        const u32 r = code[cmp].dst;
        if (r < rc && only_next(r)) plain[i].op = bare;
    }
}

// The records a constant hands over to by a direct jump, in the order of
// their VM_FUSE_CONST_THEN_ codes.
static const u32 k_const_then[] = {
    VM_FUSE_ADDK_LOAD_PTR, VM_FUSE_ADDK_LOAD_PTR_BARE, VM_FUSE_ADDK_STORE_PTR_BARE, VM_FUSE_RET, VM_FUSE_ARG_CALL,
    VM_FAST_MUL, VM_FUSE_MUL_ADD_LOAD_PTR, VM_FUSE_MUL_ADD, VM_FAST_ADD, VM_FAST_SUB, VM_FAST_GLOBAL_ADDR,
    VM_FAST_LOAD_GLOBAL, VM_FAST_MOV, VM_FAST_BRANCH, TAC_AND, VM_FUSE_EQ_BR_BARE, VM_FUSE_NE_BR_BARE,
    VM_FUSE_LT_BR_BARE, VM_FUSE_LE_BR_BARE, VM_FUSE_GT_BR_BARE, VM_FUSE_GE_BR_BARE,
};
static_assert(sizeof k_const_then / sizeof k_const_then[0] == VM_FUSE_CONST_THEN_GE_BR_BARE - VM_FUSE_CONST_THEN_ADDK_LOAD_PTR + 1,
              "one code per record");

// Each table below lists the next records of one family of direct-jump
// codes, from the family's X(code suffix, next record) list.
#define THEN_NEXT(S, C) C,

// The records an add hands over to by a direct jump, in the order of their
// VM_FUSE_ADD_THEN_ codes.
static const u32 k_add_then[] = {
    VM_ADD_THEN(THEN_NEXT)
};
static_assert(sizeof k_add_then / sizeof k_add_then[0] == VM_FUSE_ADD_THEN_END - VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD,
              "one code per record");

// The records a difference hands over to by a direct jump, in the order of
// their VM_FUSE_SUB_THEN_ codes.
static const u32 k_sub_then[] = {
    VM_SUB_THEN(THEN_NEXT)
};
static_assert(sizeof k_sub_then / sizeof k_sub_then[0] == VM_FUSE_SUB_THEN_END - VM_FUSE_ADD_THEN_END, "one code per record");

// The records a product hands over to by a direct jump, in the order of
// their VM_FUSE_MUL_THEN_ codes.
static const u32 k_mul_then[] = {
    VM_MUL_THEN(THEN_NEXT)
};
static_assert(sizeof k_mul_then / sizeof k_mul_then[0] == VM_FUSE_MUL_THEN_END - VM_FUSE_STORE_1_THEN_END, "one code per record");

// The records an 8-byte store and a byte store hand over to by a direct
// jump, in the order of their VM_FUSE_STORE_THEN_ and VM_FUSE_STORE_1_THEN_ codes.
static const u32 k_store_then[] = {
    VM_STORE_THEN(THEN_NEXT)
};
static const u32 k_store_1_then[] = {
    VM_STORE_1_THEN(THEN_NEXT)
};
static_assert(sizeof k_store_then / sizeof k_store_then[0] == VM_FUSE_STORE_THEN_END - VM_FUSE_STEP_LOAD_BARE_END &&
                  sizeof k_store_1_then / sizeof k_store_1_then[0] == VM_FUSE_STORE_1_THEN_END - VM_FUSE_STORE_THEN_END,
              "one code per record");

// The records a global's load hands over to by a direct jump, in the order
// of their VM_FUSE_GLOBAL_THEN_ codes.
static const u32 k_global_then[] = {
    VM_GLOBAL_THEN(THEN_NEXT)
};
static_assert(sizeof k_global_then / sizeof k_global_then[0] == VM_FUSE_GLOBAL_THEN_END - VM_FUSE_MUL_THEN_END,
              "one code per record");

// The records an add-and-store group (8-byte, byte) hands over to by a
// direct jump, in the order of their VM_FUSE_ADD_STORE_THEN_ and
// VM_FUSE_ADD_STORE_1_THEN_ codes.
static const u32 k_add_store_then[] = {
    VM_ADD_STORE_THEN(THEN_NEXT)
};
static const u32 k_add_store_1_then[] = {
    VM_ADD_STORE_THEN(THEN_NEXT)
};
static_assert(sizeof k_add_store_then / sizeof k_add_store_then[0] == VM_FUSE_ADD_STORE_THEN_END - VM_FUSE_GLOBAL_THEN_END &&
                  sizeof k_add_store_1_then / sizeof k_add_store_1_then[0] ==
                      VM_FUSE_ADD_STORE_1_THEN_END - VM_FUSE_ADD_STORE_THEN_END,
              "one code per record");

#undef THEN_NEXT

// The load groups and the tests after them with a direct-jump code, in the
// order of those codes.
static const u32 k_load_then[][2] = {
#define LOAD_THEN_PAIR(G, S) {VM_##G, VM_##S},
    VM_LOAD_THEN_PAIRS(LOAD_THEN_PAIR)
#undef LOAD_THEN_PAIR
};
static_assert(sizeof k_load_then / sizeof k_load_then[0] == VM_FUSE_LOAD_THEN_END - VM_FUSE_LOAD_THEN_FIRST,
              "one code per pair");

// The records a load group of k_load_then runs.
static u32 load_group_len(u32 op) {
    switch (op) {
    case VM_FAST_LOAD_PTR: case VM_FAST_LOAD_FIELD: return 1;
    case VM_FUSE_ADDK_LOAD_PTR: case VM_FUSE_ADDK_LOAD_PTR_BARE: case VM_FUSE_ADD_LOAD_PTR_1: return 2;
    default: return 3;  // the mul, add and load
    }
}

// How many records a fused group starting with `op` may run (1 for a code
// that runs its own record alone); 5 stands for the longer or unlisted ones.
static u32 group_reach(u32 op) {
    if (op >= VM_FUSE_LOAD_THEN_FIRST && op < VM_FUSE_LOAD_THEN_END) {
        const u32 *pr = k_load_then[op - VM_FUSE_LOAD_THEN_FIRST];
        return load_group_len(pr[0]) + group_reach(pr[1]);
    }
    if (op >= VM_FUSE_CONST_THEN_ADDK_LOAD_PTR && op <= VM_FUSE_CONST_THEN_GE_BR_BARE)
        return 1 + group_reach(k_const_then[op - VM_FUSE_CONST_THEN_ADDK_LOAD_PTR]);
    if (op >= VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD && op < VM_FUSE_ADD_THEN_END)
        return 1 + group_reach(k_add_then[op - VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD]);
    if (op >= VM_FUSE_ADD_THEN_END && op < VM_FUSE_SUB_THEN_END) return 1 + group_reach(k_sub_then[op - VM_FUSE_ADD_THEN_END]);
    if (op >= VM_FUSE_STEP_LOAD_BARE_END && op < VM_FUSE_STORE_THEN_END)
        return 1 + group_reach(k_store_then[op - VM_FUSE_STEP_LOAD_BARE_END]);
    if (op >= VM_FUSE_STORE_THEN_END && op < VM_FUSE_STORE_1_THEN_END)
        return 1 + group_reach(k_store_1_then[op - VM_FUSE_STORE_THEN_END]);
    if (op >= VM_FUSE_STORE_1_THEN_END && op < VM_FUSE_MUL_THEN_END)
        return 1 + group_reach(k_mul_then[op - VM_FUSE_STORE_1_THEN_END]);
    if (op >= VM_FUSE_MUL_THEN_END && op < VM_FUSE_GLOBAL_THEN_END)
        return 1 + group_reach(k_global_then[op - VM_FUSE_MUL_THEN_END]);
    if (op >= VM_FUSE_GLOBAL_THEN_END && op < VM_FUSE_ADD_STORE_THEN_END)
        return 2 + group_reach(k_add_store_then[op - VM_FUSE_GLOBAL_THEN_END]);
    if (op >= VM_FUSE_ADD_STORE_THEN_END && op < VM_FUSE_ADD_STORE_1_THEN_END)
        return 2 + group_reach(k_add_store_1_then[op - VM_FUSE_ADD_STORE_THEN_END]);
    if (op < VM_FUSE_EQ_BR || op == VM_FAST_MOV || (op >= VM_FAST_GLOBAL_ADDR && op <= VM_FAST_MOD_U) ||
        op == VM_FAST_STORE_PTR_1 || (op >= VM_FAST_DIVK && op <= VM_FAST_MODK_U) || (op >= VM_FAST_ARG_BODY && op <= VM_FAST_STORE_GLOBAL))
        return 1;
    if (op <= VM_FUSE_GE_U_BR || (op >= VM_FUSE_FEQ_BR && op <= VM_FUSE_NGE_BR)) return 2;
    if ((op >= VM_FUSE_EQ_BR_BARE && op <= VM_FUSE_GE_U_BR_BARE) || (op >= VM_FUSE_FEQ_BR_BARE && op <= VM_FUSE_NGE_BR_BARE))
        return 2;
    if (op >= VM_FUSE_ADD_EQ_BR_BARE && op <= VM_FUSE_CONST_GE_U_BR_BARE) return 3;
    if ((op >= VM_FUSE_K_EQ_BR_BARE && op <= VM_FUSE_K_GE_U_BR_BARE) || op == VM_FUSE_K_EQ_CHAIN || op == VM_FUSE_K_EQ_CHAIN_END ||
        op == VM_FUSE_CONST_PAIR || (op >= VM_FUSE_F_PAIR_FIRST && op < VM_FUSE_F_PAIR_END))
        return 2;
    if (op >= VM_FUSE_ADDKK_EQ_BR_BARE && op <= VM_FUSE_ADDKK_GE_U_BR_BARE) return 3;
    switch (op) {
    case VM_FUSE_CALL: case VM_FUSE_TAIL_CALL: case VM_FUSE_RET: case VM_FUSE_RET_VOID:
    case VM_FUSE_JUMP_ADD_EQ_BR: case VM_FUSE_JUMP_ADD_NE_BR: case VM_FUSE_JUMP_ADD_LT_BR: case VM_FUSE_JUMP_ADD_LE_BR:
    case VM_FUSE_JUMP_ADD_GT_BR: case VM_FUSE_JUMP_ADD_GE_BR: case VM_FUSE_JUMP_ADD_LT_U_BR: case VM_FUSE_JUMP_ADD_LE_U_BR:
    case VM_FUSE_JUMP_ADD_GT_U_BR: case VM_FUSE_JUMP_ADD_GE_U_BR:
        return 1;
    case VM_FUSE_MUL_ADD: case VM_FUSE_ADD_ADD: case VM_FUSE_LOAD_PTR_ADD: case VM_FUSE_LOAD_PTR_ADD_BARE:
    case VM_FUSE_ARG_CALL: case VM_FUSE_ARG_CALL_ONE: case VM_FUSE_TAIL_ARG_CALL_ONE: case VM_FUSE_ADD_ARG: case VM_FUSE_SUB_ARG: case VM_FUSE_ADD_RET: case VM_FUSE_ADD_LOAD_PTR:
    case VM_FUSE_ADD_LOAD_PTR_1: case VM_FUSE_ADD_STORE_PTR: case VM_FUSE_ADD_STORE_PTR_1: case VM_FUSE_CONST_CONST:
    case VM_FUSE_GLOBAL_ADDR_MOV: case VM_FUSE_GLOBAL_ADDR_ADD: case VM_FUSE_FMUL_FADD: case VM_FUSE_MOV_LT_U_BR:
    case VM_FUSE_ADDK_LOAD_PTR: case VM_FUSE_ADDK_LOAD_PTR_BARE: case VM_FUSE_ADDK_STORE_PTR_BARE:
        return 2;
    // the mul, the add and the access (and the add after a load)
    case VM_FUSE_MUL_ADD_LOAD_PTR: case VM_FUSE_MUL_ADD_LOAD_PTR_BARE: case VM_FUSE_MUL_ADD_STORE_PTR:
    case VM_FUSE_MUL_ADD_STORE_PTR_BARE:
        return 3;
    case VM_FUSE_MUL_ADD_LOAD_PTR_ADD: case VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE:
        return 4;
    // the arguments and the call (the callee's code is not the group's)
    case VM_FUSE_ARG_ARG_CALL: case VM_FUSE_TAIL_ARG_ARG_CALL: case VM_FUSE_CONST_THEN_TAIL_ONE: case VM_FUSE_ADD_ARG_CALL: case VM_FUSE_SUB_ARG_CALL:
        return 3;
    default:
        return op >= VM_FUSE_ADD_EQ_BR && op <= VM_FUSE_CONST_GE_U_BR ? 3 : 5;
    }
}

// The plan of a 64-bit division by the nonzero constant k: the flags and
// shift of a VM_FAST_DIVK record's `extra`, and its multiplier in `*mul`.
// Unsigned: a power of two shifts; otherwise the multiplier is 2^(64+p)/k
// rounded up (p = floor(log2 k)) where its error is at most 2^p, and else
// the one of the add step, 2^64 * (2^(p+1) - k) / k + 1. Signed: a power of
// two adds the bias mask to a negative dividend before its arithmetic shift;
// otherwise 2^(63+l) / |k| + 1 (l = ceil(log2 |k|)), whose top bit is set:
// the product's high half plus the dividend, shifted by l - 1, plus one for
// a negative dividend. A negative divisor negates the quotient.
static u32 divk_plan(i64 k, bool uns, u64 *mul) {
    typedef unsigned __int128 u128;
    const bool neg = !uns && k < 0;
    const u64 d = neg ? 0 - static_cast<u64>(k) : static_cast<u64>(k);
    if ((d & (d - 1)) == 0) {
        const u32 s = static_cast<u32>(__builtin_ctzll(d));
        *mul = uns ? 0 : (1ull << s) - 1;
        return s | VM_DIVK_POW2 | (neg ? static_cast<u32>(VM_DIVK_NEG) : 0u);
    }
    const u32 p = 63 - static_cast<u32>(__builtin_clzll(d));  // 2^p < d < 2^(p+1)
    if (!uns) {
        *mul = static_cast<u64>((static_cast<u128>(1) << (63 + p + 1)) / d + 1);
        return p | (neg ? static_cast<u32>(VM_DIVK_NEG) : 0u);
    }
    const u128 top = static_cast<u128>(1) << (64 + p);
    const u64 e = d - static_cast<u64>(top % d);  // the rounded-up multiplier's excess, times k
    if (e <= (1ull << p)) {
        *mul = static_cast<u64>(top / d + 1);
        return p;
    }
    *mul = static_cast<u64>((((static_cast<u128>(1) << (p + 1)) - d) << 64) / d + 1);
    return p | VM_DIVK_ADD;
}

// The records of the plain copy that a group run from a record control can
// start at runs as a member (1), beside its own record: control starts at
// the first record, after each record that ends a run (a return comes back
// there), at each transfer's target, and after each group so started. A
// record that no group covers may start one of its own, as a record no way
// reaches does. Null without memory or where a branch keeps its targets as
// indices (then each record's neighbours are looked at instead).
static u8 *group_members(VmState *vm, const VmInstr *pcode, const VmInstr *plain, u32 fc) {
    u8 *start = static_cast<u8 *>(vm_alloc(vm, 2ull * (fc + 1), true));
    if (!start) return nullptr;
    u8 *member = start + fc + 1;
    start[0] = 1;
    for (u32 i = 0; i < fc; i++) {
        const u32 op = pcode[i].op;
        if (vm_ends_run(op)) start[i + 1] = 1;
        if (op == VM_FAST_BRANCH) {
            if (plain[i].op == TAC_BRANCH) {
                vm_dealloc(vm, start);
                return nullptr;
            }
            const u64 t1 = plain[i].dst / sizeof(VmInstr), t2 = plain[i].extra_reg / sizeof(VmInstr);
            if (t1 <= fc) start[t1] = 1;
            if (t2 <= fc) start[t2] = 1;
        } else if (op == VM_FAST_JUMP && plain[i].extra_reg <= fc) {
            start[plain[i].extra_reg] = 1;
        }
    }
    u64 cover = 0;  // the end of the groups started so far
    for (u32 i = 0; i < fc; i++) {
        if (!start[i] && i < cover) continue;
        const u64 end = static_cast<u64>(i) + group_reach(plain[i].op);
        for (u64 j = i + 1; j < end && j < fc; j++) member[j] = 1;
        if (end > cover) cover = end;
    }
    // The caller frees `start`, the allocation's front.
    memmove(start, member, fc + 1ull);
    return start;
}

// The registers every read of which sees one constant: written once, by a
// fast constant, and neither a parameter nor read before written (1 in
// *st_out, with the constant's record in *def_out; 2 the others, 0 those
// never written). False without room.
static bool one_const_regs(VmState *vm, const VmPreparedFn *p, const VmInstr *code, u32 fc, u32 rc, u32 params,
                           u8 **st_out, u32 **def_out) {
    u8 *st = static_cast<u8 *>(vm_alloc(vm, rc, true));
    u32 *def = static_cast<u32 *>(vm_alloc(vm, 4ull * rc, false));
    if (!st || !def) {
        vm_dealloc(vm, st);
        vm_dealloc(vm, def);
        return false;
    }
    for (u32 r = 0; r < params && r < rc; r++) st[r] = 2;
    for (u32 k = 0; k < p->zero_count; k++)
        if (p->zero_regs[k] < rc) st[p->zero_regs[k]] = 2;
    for (u32 i = 0; i < fc; i++) {
        const VmInstr *in = &code[i];
        if (in->dst == TAC_NONE || in->dst >= rc) continue;
        u8 *s = &st[in->dst];
        if (in->op != VM_FAST_CONST || *s != 0) {
            *s = 2;
        } else {
            *s = 1;
            def[in->dst] = i;
        }
    }
    *st_out = st;
    *def_out = def;
    return true;
}

// A field's access through a register every read of which sees one constant
// (written by one constant record only, no parameter, never read before it is
// written: outside the zeroing list): the add and the 8-byte load or store
// through its sum take the constant from the plain record itself. Only where
// no group before the add runs it as its own member; the sum is not written
// where the access alone reads it (`passed`).
static void fuse_field_access(VmState *vm, const VmPreparedFn *p, const VmInstr *code, const VmInstr *pcode,
                              VmInstr *plain, u32 fc, u32 rc, u32 params, const u8 *passed) {
    u8 *st = nullptr;
    u32 *def = nullptr;
    if (!one_const_regs(vm, p, code, fc, rc, params, &st, &def)) return;
    auto konst = [&](const TacOperand &o) {
        return o.kind == TAC_OPND_REG && o.value >= 0 && static_cast<u64>(o.value) < rc && st[o.value] == 1;
    };
    u8 *member = group_members(vm, pcode, plain, fc);
    for (u32 i = 0; i + 1 < fc; i++) {
        const u32 op = plain[i].op;
        if (op != VM_FUSE_ADD_LOAD_PTR && op != VM_FUSE_ADD_STORE_PTR) continue;
        bool inside = false;
        if (member) {
            inside = member[i] != 0;
        } else {
            for (u32 k = 1; k <= 4 && k <= i; k++)
                if (group_reach(plain[i - k].op) > k) inside = true;
        }
        if (inside) continue;
        const VmInstr *add = &pcode[i], *acc = &pcode[i + 1];
        const bool kb = konst(tac_b(add)), ka = !kb && konst(tac_a(add));
        if (!ka && !kb) continue;
        const TacOperand base = kb ? tac_a(add) : tac_b(add);
        const i64 k = code[def[(kb ? add->b : add->a).value]].a.value;
        const bool bare = passed && add->dst < rc && passed[add->dst];
        u32 f = 0;
        if (op == VM_FUSE_ADD_LOAD_PTR) f = bare ? VM_FUSE_ADDK_LOAD_PTR_BARE : VM_FUSE_ADDK_LOAD_PTR;
        else if (bare && !(acc->b_kind == TAC_OPND_REG && acc->b.value == static_cast<i64>(add->dst))) f = VM_FUSE_ADDK_STORE_PTR_BARE;
        if (!f) continue;
        plain[i].op = f;
        tac_set_a(&plain[i], base);
        plain[i].b_kind = TAC_OPND_IMM;
        plain[i].b.value = k;
    }
    // A division or remainder by such a register, of a nonzero constant:
    // its reciprocal's multiply (a zero divisor keeps the trapping code).
    for (u32 i = 0; i < fc; i++) {
        const u32 op = plain[i].op;
        if (op < VM_FAST_DIV || op > VM_FAST_MOD_U || !konst(tac_b(&pcode[i]))) continue;
        bool inside = false;
        for (u32 k = 1; k <= 4 && k <= i; k++)
            if (group_reach(plain[i - k].op) > k) inside = true;
        if (inside) continue;
        const i64 k = code[def[pcode[i].b.value]].a.value;
        const bool uns = op == VM_FAST_DIV_U || op == VM_FAST_MOD_U;
        if (k == 0) continue;
        u64 mul = 0;
        plain[i].extra = divk_plan(k, uns, &mul);
        plain[i].extra_reg = static_cast<u32>(pcode[i].b.value);
        plain[i].b_kind = TAC_OPND_IMM;
        plain[i].b.value = static_cast<i64>(mul);
        plain[i].op = VM_FAST_DIVK + (op - VM_FAST_DIV);
    }
    vm_dealloc(vm, st);
    vm_dealloc(vm, def);
    vm_dealloc(vm, member);
}

// The comparison-and-branch groups whose branch alone reads the result and
// whose operand B is such a register, and the loops' steps and tests whose
// step is one too: the constants go into the plain records' spare words
// (vm_record_const) under codes of their own. Last of the fusions: a group
// that enters one of these records by a direct jump goes to its former
// code's handler, which reads the registers (they hold the same constants),
// so the records keep their operands.
static void fuse_const_tests(VmState *vm, const VmPreparedFn *p, const VmInstr *code, VmInstr *plain, u32 fc, u32 rc,
                             u32 params) {
    u8 *st = nullptr;
    u32 *def = nullptr;
    if (!one_const_regs(vm, p, code, fc, rc, params, &st, &def)) return;
    auto konst = [&](const TacOperand &o) {
        return o.kind == TAC_OPND_REG && o.value >= 0 && static_cast<u64>(o.value) < rc && st[o.value] == 1;
    };
    auto value = [&](const TacOperand &o) { return static_cast<u64>(code[def[o.value]].a.value); };
    for (u32 i = 0; i + 1 < fc; i++) {
        VmInstr *in = &plain[i];
        const u32 op = in->op;
        if (op >= VM_FUSE_EQ_BR_BARE && op <= VM_FUSE_GE_U_BR_BARE && konst(tac_b(in))) {
            in->op = VM_FUSE_K_EQ_BR_BARE + (op - VM_FUSE_EQ_BR_BARE);
            vm_set_record_const(in, value(tac_b(in)));
        } else if (op >= VM_FUSE_ADD_EQ_BR_BARE && op <= VM_FUSE_ADD_GE_U_BR_BARE && konst(tac_b(in)) && konst(tac_b(&in[1]))) {
            in->op = VM_FUSE_ADDKK_EQ_BR_BARE + (op - VM_FUSE_ADD_EQ_BR_BARE);
            vm_set_record_const(in, value(tac_b(in)));
            vm_set_record_const(&in[1], value(tac_b(&in[1])));
        }
    }
    // The add or difference before such a record that enters it by a direct
    // jump enters it by its new code's handler.
    static const u32 k_retarget[][3] = {
        {VM_FUSE_ADD_THEN_FUSE_LT_BR_BARE, VM_FUSE_K_LT_BR_BARE, VM_FUSE_ADD_THEN_FUSE_K_LT_BR_BARE},
        {VM_FUSE_ADD_THEN_FUSE_ADD_LT_BR_BARE, VM_FUSE_ADDKK_LT_BR_BARE, VM_FUSE_ADD_THEN_FUSE_ADDKK_LT_BR_BARE},
        {VM_FUSE_ADD_THEN_FUSE_ADD_LE_BR_BARE, VM_FUSE_ADDKK_LE_BR_BARE, VM_FUSE_ADD_THEN_FUSE_ADDKK_LE_BR_BARE},
        {VM_FUSE_SUB_THEN_FUSE_GT_BR_BARE, VM_FUSE_K_GT_BR_BARE, VM_FUSE_SUB_THEN_FUSE_K_GT_BR_BARE},
        {VM_FUSE_SUB_THEN_FUSE_GE_BR_BARE, VM_FUSE_K_GE_BR_BARE, VM_FUSE_SUB_THEN_FUSE_K_GE_BR_BARE},
    };
    for (u32 i = 0; i + 1 < fc; i++)
        for (const u32 *r : k_retarget)
            if (plain[i].op == r[0] && plain[i + 1].op == r[1]) plain[i].op = r[2];
    vm_dealloc(vm, st);
    vm_dealloc(vm, def);
}

// The tests of constants whose false way goes forwards to another such test
// (a chain of `x == k` tests) enter it by a direct jump. After every other
// pass: the groups before a test that enter it by its handler have their
// codes, and the codes the chain tests at its targets are final.
// Backwards, so that each test's false way has its final code.
static void fuse_const_chains(VmInstr *plain, u32 fc) {
    for (u32 i = fc; i-- > 0;) {
        if (plain[i].op != VM_FUSE_K_EQ_BR_BARE || i + 1 >= fc) continue;
        const u32 t = plain[i + 1].extra_reg / sizeof(VmInstr);  // the false way's index
        if (plain[i + 1].extra_reg % sizeof(VmInstr) || t <= i + 1 || t + 1 >= fc) continue;
        const u32 n = plain[t].op;
        if (n == VM_FUSE_K_EQ_BR_BARE) plain[i].op = VM_FUSE_K_EQ_CHAIN_END;
        else if (n == VM_FUSE_K_EQ_CHAIN || n == VM_FUSE_K_EQ_CHAIN_END) plain[i].op = VM_FUSE_K_EQ_CHAIN;
    }
}

// Constants in a row go by twos (VM_FUSE_CONST_PAIR), from the first of the
// run on: a constant neither transfers nor traps, so the pair's handler
// writing both is the order's own effect wherever the run is entered, and
// the second record, a transfer's way in, keeps its code. After every other
// pass: a constant's code is final (a group that takes it by a direct jump,
// or runs it inside its own handler, reads none of these codes).
static void fuse_const_pairs(VmInstr *plain, u32 fc) {
    auto plain_const = [](u32 op) { return op == VM_FAST_CONST || op == VM_FUSE_CONST_CONST; };
    for (u32 i = 0; i + 1 < fc; i++) {
        if (!plain_const(plain[i].op) || !plain_const(plain[i + 1].op)) continue;
        plain[i].op = VM_FUSE_CONST_PAIR;
        i++;  // the second is the pair's; the run goes on by twos after it
    }
}

// The argument and call of one argument marked for the inline push take a
// code of their own, which tests no mark. Last: the groups that enter such a
// record by a direct jump go to the general code's handler, which tests it.
static void fuse_one_arg_calls(VmInstr *plain, u32 fc) {
    for (u32 i = 0; i + 1 < fc; i++)
        if (plain[i].op == VM_FUSE_ARG_CALL && plain[i].extra) plain[i].op = VM_FUSE_ARG_CALL_ONE;
}

// A module call of a function with a body whose result (nothing, for a void
// call of a void function) the next record returns takes a tail call's
// code: the call record, and the argument group before it that pushes
// (one argument in hand, or the last two). Last of the fusions: no group
// reads these codes. Only where the callee's frame may take over the
// caller's: nothing can point into the caller's frame (no local whose
// address is taken, no alloca, no storage but the scratch words of calls
// of functions with a body whose result is no string, which delivery never
// writes), both functions return their value as it is (the call's
// destination takes either's as the other's). The callee may be on a cycle
// of calls: its push counts its stack bytes as one deeper, so a runaway
// recursion meets the stack limit as before (the plain loop has no other;
// the checked loop keeps ordinary calls and its depth limit). Not under hot
// reload, which may change callees, nor from a caller whose frame keeps its
// entry constants between its runs
// (`entry_past`, see VM_FUSE_ENTRY_PAST): a callee taking the frame over
// would have every later run of the caller write them again.
static void fuse_tail_calls(VmState *vm, const TacFn *f, const VmInstr *pcode, VmInstr *plain, u32 fc, bool entry_past) {
    const TacModule *m = vm->module;
    if (entry_past || vm->hot || vm->hot_ops || !ret_kind_plain(f->ret_kind)) return;
    for (u32 b = 0; b < f->block_count; b++) {
        const TacBlock *blk = &f->blocks[b];
        for (u32 i = 0; i < blk->instr_count; i++) {
            const TacInstr *in = &blk->instrs[i];
            if (in->op == TAC_LOCAL_ADDR || in->op == TAC_ALLOCA) return;
            const u32 n = vm_instr_storage(m, in);
            if (n == 0) continue;
            if (n != 24 || in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM || in->a.value < 0 ||
                static_cast<u64>(in->a.value) >= m->fn_count)
                return;
            const TacFn *c = &m->fns[in->a.value];
            if (c->block_count == 0 || c->ret_kind == RK_STRING) return;
        }
    }
    for (u32 j = 0; j + 1 < fc; j++) {
        if (plain[j].op != VM_FUSE_CALL || !plain[j].b.value || plain[j].extra > VM_MAX_ARGS) continue;
        const VmInstr *c = &pcode[j], *r = &pcode[j + 1];
        if (r->op != TAC_RET || c->a_kind != TAC_OPND_IMM) continue;
        const TacFn *g = &m->fns[c->a.value];  // fusion bounded the callee's index
        if (!ret_kind_plain(g->ret_kind)) continue;
        const bool shape = c->dst == TAC_NONE
                               ? r->a_kind == TAC_OPND_NONE && g->ret_kind == RK_VOID
                               : r->a_kind == TAC_OPND_REG && r->a.value == static_cast<i64>(c->dst);
        if (!shape) continue;
        plain[j].op = VM_FUSE_TAIL_CALL;
        if (j >= 1 && plain[j - 1].op == VM_FUSE_ARG_CALL_ONE) {
            plain[j - 1].op = VM_FUSE_TAIL_ARG_CALL_ONE;
            if (j >= 2 && plain[j - 2].op == VM_FUSE_CONST_THEN_ARG_CALL) plain[j - 2].op = VM_FUSE_CONST_THEN_TAIL_ONE;
        } else if (j >= 2 && plain[j - 2].op == VM_FUSE_ARG_ARG_CALL) plain[j - 2].op = VM_FUSE_TAIL_ARG_ARG_CALL;
    }
}

// ---- straight runs, for the checked loop's fuel ---------------------------------

// An argument the plain copy runs alone whose call (the next call of its run:
// nothing but the straight line between) is of a module function with a body
// stages no kind: only a C call reads the kinds. Not under hot reload, which
// may take a callee's body while the caller's code stays prepared. One pass,
// backwards.
static void args_without_kinds(const VmState *vm, const TacModule *m, const VmInstr *pcode, VmInstr *plain, u32 fc) {
    if (vm->hot || vm->hot_ops) return;
    bool body = false;  // the run from here on ends in a call of a function with a body
    for (u32 i = fc; i-- > 0;) {
        const VmInstr *in = &pcode[i];
        if (vm_ends_run(in->op)) {
            body = in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                   static_cast<u64>(in->a.value) < m->fn_count && m->fns[in->a.value].block_count > 0;
        } else if (body && plain[i].op == VM_FAST_ARG && in->op == VM_FAST_ARG) {
            plain[i].op = VM_FAST_ARG_BODY;
        }
    }
}

// The last two arguments of a call of a module function with a body, the
// first staged without its kind and the second with the call as one group:
// all three as one (the argument records keep their codes for other ways in).
static void fuse_arg_pairs(VmInstr *plain, const VmInstr *pcode, u32 fc) {
    for (u32 i = 0; i + 2 < fc; i++) {
        if (plain[i].op != VM_FAST_ARG_BODY || plain[i + 1].op != VM_FUSE_ARG_CALL || plain[i + 2].op != VM_FUSE_CALL ||
            !plain[i + 2].b.value)
            continue;
        const i64 k = pcode[i].b.value;
        if (k < 0 || k + 2 > VM_MAX_ARGS || pcode[i + 1].b.value != k + 1 || plain[i + 2].extra != static_cast<u64>(k + 2))
            continue;
        plain[i].op = VM_FUSE_ARG_ARG_CALL;
    }
}

// A record of code `op` that starts no group and runs in none, before a
// record of one of the codes of `then`: the pair as one, `op`'s work done
// and the record after it entered by a direct jump (code `first` + k for
// then[k]). Last of the fusions, so the record after has its final code; a
// transfer to that record still runs it alone by its own code, and a group
// that jumps into `op`'s own handler never reads the pair's code.
// With `len` 2 the record of code `op` is an add-and-store group (two
// records) and the record after the group is the one tested: the three as
// one, the store done with the sum in hand (after the constants' tests,
// which give the loop's step and test its final code).
static void fuse_then(VmInstr *plain, u32 fc, u32 op, u32 len, const u32 *then, u32 then_count, u32 first) {
    for (u32 i = 0; i + len < fc; i++) {
        if (plain[i].op != op) continue;
        u32 f = 0;
        for (u32 k = 0; k < then_count; k++)
            if (then[k] == plain[i + len].op) f = first + k;
        if (!f) continue;
        bool inside = false;
        for (u32 k = 1; k <= 4 && k <= i; k++)
            if (group_reach(plain[i - k].op) > k) inside = true;
        if (!inside) plain[i].op = f;
    }
}

// Whether the joined add-and-store and step group at i (the add, the store,
// the step's add, its comparison and branch) is its loop's whole body, the
// branch's true way going back to the group, and the loop writes no register
// the group reads but the index: the address is the index plus another
// register, the step adds to the index a register (or constant) other than
// it, the bound and the value stored are other registers, and the sum (which
// the group leaves unwritten) is none of them.
static bool store_step_in_place(const VmInstr *code, const VmInstr *plain, u32 i, u32 fc, u32 rc) {
    if (i + 4 >= fc || plain[i + 4].dst / sizeof(VmInstr) != i) return false;
    const VmInstr *ad = &code[i], *st = &code[i + 1], *sp = &code[i + 2], *cm = &code[i + 3];
    auto reg = [&](const TacOperand &o) { return o.kind == TAC_OPND_REG && o.value >= 0 && static_cast<u64>(o.value) < rc; };
    if (!reg(tac_a(ad)) || !reg(tac_b(ad)) || !reg(tac_a(st)) || !reg(tac_b(st)) || !reg(tac_a(sp)) || !reg(tac_b(sp)) || !reg(tac_a(cm)) || !reg(tac_b(cm)))
        return false;
    const i64 x = sp->dst, s = ad->dst;
    if (sp->a.value != x || cm->a.value != x || st->a.value != s || s == x) return false;
    if ((ad->a.value == x) == (ad->b.value == x)) return false;  // the index once, beside another register
    const i64 others[] = {ad->a.value == x ? ad->b.value : ad->a.value, st->b.value, sp->b.value, cm->b.value};
    for (i64 r : others)
        if (r == x || r == s) return false;
    return true;
}

// The add-and-store groups joined with the step after them do not write the
// sum: they stay joined only where the store alone reads it (`passed`), and
// as its address, not the value stored; elsewhere the group and the step run
// by their own codes. A joined group's add keeps in its spare word whether
// the plain loop runs the loop in place (store_step_in_place).
static void keep_add_store_then_bare(const VmInstr *code, VmInstr *plain, u32 fc, u32 rc, const u8 *passed) {
    for (u32 i = 0; i + 1 < fc; i++) {
        const u32 op = plain[i].op;
        if (op < VM_FUSE_GLOBAL_THEN_END || op >= VM_FUSE_ADD_STORE_1_THEN_END) continue;
        const u32 s = code[i].dst;
        const TacOperand &v = tac_b(&code[i + 1]);
        const bool bare = passed && s < rc && passed[s] && !(v.kind == TAC_OPND_REG && v.value == static_cast<i64>(s));
        if (!bare) plain[i].op = op < VM_FUSE_ADD_STORE_THEN_END ? VM_FUSE_ADD_STORE_PTR : VM_FUSE_ADD_STORE_PTR_1;
        else vm_set_record_const(&plain[i], store_step_in_place(code, plain, i, fc, rc) ? 1 : 0);
    }
}

// A load group before a record of k_load_then (a test, or after an
// element's load an add, a store, a remainder...): the group, then that
// record entered by a direct jump. After the constants' pass, which looks for the
// load groups' own codes; the test keeps its code for other ways in, and a
// group that runs the load's records as its members reads none of their
// codes.
static void fuse_load_then(VmInstr *plain, u32 fc) {
    for (u32 i = 0; i < fc; i++) {
        const u32 op = plain[i].op;
        if (op != VM_FAST_LOAD_PTR && op != VM_FUSE_MUL_ADD_LOAD_PTR && op != VM_FUSE_MUL_ADD_LOAD_PTR_BARE &&
            op != VM_FUSE_ADDK_LOAD_PTR && op != VM_FUSE_ADDK_LOAD_PTR_BARE && op != VM_FUSE_ADD_LOAD_PTR_1 &&
            op != VM_FAST_LOAD_FIELD)
            continue;
        const u32 n = i + load_group_len(op);
        if (n >= fc) continue;
        for (u32 k = 0; k < sizeof k_load_then / sizeof k_load_then[0]; k++)
            if (k_load_then[k][0] == op && k_load_then[k][1] == plain[n].op) {
                plain[i].op = VM_FUSE_LOAD_THEN_FIRST + k;
                break;
            }
    }
    // A field's load before a field's load that got a group of its own above
    // (the pass ran on the first before the second had it) enters that group.
    for (u32 i = 0; i + 1 < fc; i++) {
        if (plain[i].op != VM_FUSE_FAST_LOAD_FIELD_THEN_FAST_LOAD_FIELD) continue;
        for (u32 k = 0; k < sizeof k_load_then / sizeof k_load_then[0]; k++)
            if (k_load_then[k][0] == VM_FAST_LOAD_FIELD && k_load_then[k][1] == plain[i + 1].op) {
                plain[i].op = VM_FUSE_LOAD_THEN_FIRST + k;
                break;
            }
    }
}

// The records a loop's step, test and byte load group hands over to after
// the load, in the order of their VM_FUSE_STEP_LOAD_1_THEN_ codes.
static const u32 k_step_load_then[] = {
#define STEP_LOAD_THEN_NEXT(S) VM_##S,
    VM_STEP_LOAD_THEN(STEP_LOAD_THEN_NEXT)
#undef STEP_LOAD_THEN_NEXT
};
static_assert(sizeof k_step_load_then / sizeof k_step_load_then[0] ==
                  VM_FUSE_STEP_LOAD_THEN_END - VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH,
              "one code per record");

// A loop's step, test and byte load group whose load's next record is one
// of k_step_load_then: the group, then that record by a direct jump (a
// branch only where it reads the loaded byte). Last, as it looks for the
// final codes of the records after the load; the step group's own code
// stays what the checked loop runs, and the records at the target keep
// theirs for other ways in.
// Where the step's comparison is read by its branch alone (`passed`), and
// for the branch on the byte the byte too, the bare code of the same record.
static void fuse_step_load_then(const VmInstr *code, VmInstr *plain, u32 fc, u32 rc, const u8 *passed) {
    auto only_next = [&](u32 r) { return passed && r < rc && passed[r]; };
    for (u32 i = 0; i + 2 < fc; i++) {
        if (plain[i].op != VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1) continue;
        const u64 t = plain[i + 2].dst / sizeof(VmInstr);  // the add, then the load
        if (t + 2 >= fc) continue;
        const u32 nx = plain[t + 2].op;
        if (nx == VM_FAST_BRANCH && (code[t + 2].a_kind != TAC_OPND_REG ||
                                     code[t + 2].a.value != static_cast<i64>(code[t + 1].dst)))
            continue;
        for (u32 k = 0; k < sizeof k_step_load_then / sizeof k_step_load_then[0]; k++)
            if (k_step_load_then[k] == nx) {
                const bool bare = only_next(code[i + 1].dst) && (nx != VM_FAST_BRANCH || only_next(code[t + 1].dst));
                plain[i].op = (bare ? VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH : VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH) + k;
                break;
            }
    }
}

// An instruction after which the next one run may not be the next record:
// a transfer, a return, a call (the callee runs between), a trap, a failure.
bool vm_ends_run(u32 op) {
    switch (op) {
    case TAC_JUMP: case TAC_BRANCH: case TAC_RET: case TAC_CALL: case TAC_CALL_IND: case TAC_TRAP: case TAC_ASM:
    case VM_FAST_JUMP: case VM_FAST_BRANCH: case VM_FAST_END: case VM_FAST_REG_OVERFLOW:
        return true;
    default: return false;
    }
}

// run[i]: the records from i to the first one that ends a run, both
// counted; the end marker ends the last run. One pass, backwards.
static void plan_runs(const VmInstr *code, u32 fc, u32 *run) {
    run[fc] = 1;
    for (u32 i = fc; i-- > 0;) run[i] = vm_ends_run(code[i].op) ? 1 : run[i + 1] + 1;
}

// The checked loop without fuel counts a back edge (a transfer to its own
// record or one before it) only where one is taken, so that its transfers
// forwards step as the plain loop's do: in its copy `c` (dense codes, each
// record holding its handler from `h`), a jump backwards is a back-edge
// record (VM_CHECKED_BACK), which counts the edge and goes on at the target
// (an add or byte store before it enters that record directly); a branch's
// true way is taken by the address its record keeps, as in the plain copy,
// with the low bit set where it goes backwards (records are aligned), and
// the byte offset of its false way has VM_BACK_MARK set where that goes
// backwards: the handler taking a marked way counts the edge. The groups
// that run the records at their taken target themselves keep their code
// only for the direction their handler expects there: a loop's step and
// test backwards, the index check forwards; else the group's own compare
// and branch code. A jump into a step and test keeps its code only
// backwards (its handler counts the edge), else it is a plain jump.
// `pcode`: the unfused code in the copy's order. Without byte offsets (a
// function too large for them) the jumps take the general jump's checks.
// Each branch keeps its true way's address (see vm_record_target).
static void back_edge_records(VmInstr *c, const VmInstr *pcode, u32 fc, bool offsets, const void *const *h) {
    auto dense = [](u32 op) { return op >= TAC_VM_OP_BASE ? op - TAC_VM_OP_BASE + TAC_OP_COUNT : op; };
    auto set_op = [&](VmInstr *in, u32 op) {
        in->op = dense(op);
        in->handler = h[in->op];
    };
    if (!offsets) {
        for (u32 i = 0; i < fc; i++)
            if (pcode[i].op == VM_FAST_JUMP) set_op(&c[i], TAC_JUMP);
        return;
    }
    const u64 rec = sizeof(VmInstr);
    auto in_range = [&](u32 lo, u32 hi, u32 op) { return op >= dense(lo) && op < dense(hi); };
    for (u32 i = 0; i < fc; i++) {
        const u32 op = c[i].op;
        if (op == dense(VM_FUSE_K_EQ_CHAIN) || op == dense(VM_FUSE_K_EQ_CHAIN_END)) {  // the copy's groups take the handlers that know their ways
            set_op(&c[i], VM_FUSE_K_EQ_BR_BARE);
        } else if (op == dense(VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE)) {
            if (i + 1 < fc && c[i + 1].dst / rec <= i + 1) set_op(&c[i], VM_FUSE_LT_U_BR);
        } else if (op == dense(VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1) ||
                   in_range(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH, VM_FUSE_STEP_LOAD_THEN_END, op) ||
                   in_range(VM_FUSE_STEP_LOAD_BARE_BEFORE + 1, VM_FUSE_STEP_LOAD_BARE_END, op)) {
            if (i + 2 < fc && c[i + 2].dst / rec > i + 2) set_op(&c[i], VM_FUSE_ADD_LT_BR);
        } else if (in_range(VM_FUSE_JUMP_ADD_EQ_BR, VM_FUSE_JUMP_ADD_GE_U_BR + 1, op)) {
            if (c[i].extra_reg > i) set_op(&c[i], VM_FAST_JUMP);
        }
    }
    for (u32 i = 0; i < fc; i++) {
        if (pcode[i].op == VM_FAST_BRANCH) {
            if (c[i].extra_reg / rec <= i) c[i].extra_reg |= VM_BACK_MARK;
        } else if (pcode[i].op == VM_FAST_JUMP && c[i].op == dense(VM_FAST_JUMP) && c[i].extra_reg <= i) {
            // A is the target's index already.
            c[i].extra_reg = static_cast<u32>(c[i].extra_reg * rec);
            set_op(&c[i], VM_CHECKED_BACK);
            if (i > 0 && c[i - 1].op == dense(VM_FUSE_ADD_THEN_FAST_JUMP)) set_op(&c[i - 1], VM_FUSE_ADD_THEN_CHECKED_BACK);
            if (i > 0 && c[i - 1].op == dense(VM_FUSE_STORE_1_THEN_FAST_JUMP))
                set_op(&c[i - 1], VM_FUSE_STORE_1_THEN_CHECKED_BACK);
        }
    }
    static_assert(sizeof(VmInstr) % 2 == 0, "a record's address has its low bit free");
    for (u32 i = 0; i < fc; i++) {
        if (pcode[i].op != VM_FAST_BRANCH) continue;
        const u64 t = reinterpret_cast<u64>(c + c[i].dst / rec);
        vm_set_record_const(&c[i], c[i].dst / rec <= i ? t | 1 : t);
    }
    // A branch group (its branch the first branch record from the group's
    // first record on) takes the handler that knows its branch's ways: it
    // tests no mark.
    u32 br = fc;  // the first branch record at or after i
    for (u32 i = fc; i-- > 0;) {
        if (pcode[i].op == VM_FAST_BRANCH) br = i;
        const VmWayHandlers *w = vm_checked_way_handlers(c[i].op);
        if (!w || br == fc) continue;
        const bool tb = (vm_record_const(&c[br]) & 1) != 0, fb = (c[br].extra_reg & VM_BACK_MARK) != 0;
        const u32 ways = tb && fb ? VM_WAYS_BOTH_BACK : tb ? VM_WAYS_TRUE_BACK : fb ? VM_WAYS_FALSE_BACK : VM_WAYS_FORWARD;
        c[i].handler = w->way[ways];
    }
}

static void free_entry(VmState *vm, VmPreparedFn *p) {
    vm_dealloc(vm, p->storage_offsets);
    vm_dealloc(vm, vm_code_block(p));
    p->storage_offsets = nullptr;
    p->code = nullptr;
}

// The function to flatten into function n's prepared entry: with
// optimisation on, the inlined and optimised copy (in the machine's own
// arena, made with the recursion flags on first use). Else, where nothing
// can see the frames that calls of tiny leaves would have had, a copy with
// those calls spliced (traps in the bodies keep their positions): no fuel,
// depth, memory or loop limit counts them, no budget hook ticks for them,
// no gate sees them, no trace lists them, no hot reload changes a callee
// under its callers. Else the module's record. Callers hold the group's lock.
static TacFn *fn_to_prepare(VmState *vm, u32 n) {
    TacModule *m = vm->module;
    TacFn *f = &m->fns[n];
    const bool limits =
        vm->fuel > 0 || vm->depth_limit || vm->mem_limit || vm->iter_limit || vm->gate_hook || vm->budget_hook;
    const bool tiny = !vm->optimize && !limits && !vm->want_trace && !vm->hot && !vm->hot_ops && !vm->keep_calls;
    if (!vm->optimize && !tiny) return f;
    if (!vm->opt_arena) {
        // Small first: every new machine makes one, and a machine that runs
        // a script's one short function must not clear a megabyte for it
        // (the arena doubles its blocks as big programs need them).
        vm->opt_arena = zirk_arena_create(0x4000);
        if (!vm->opt_arena) {
            vm->optimize = false;
            return f;
        }
        vm->recursive_fns = tac_recursive_fns(vm->opt_arena, m);
    }
    // The passes' working arrays come from the thread's frame region, given
    // back when the function is done (as the code generators do); a region
    // this call made is dropped whole, so no thread keeps one past its run.
    OptFrameMark outer = opt_frame_mark();
    OptFrameMark mark = opt_frame_open();
    TacFn *o = tiny ? tac_inline_tiny_vm(vm->opt_arena, m, n, vm->recursive_fns)
                    : tac_opt_fn_vm_module(vm->opt_arena, m, n, vm->recursive_fns);
    opt_frame_close(mark);
    if (!outer.region) opt_frame_drop();
    return o ? o : f;
}

// The first line start at or after `at` (inside the code block's slack).
static VmInstr *line_start(VmInstr *at) {
    const u64 a = reinterpret_cast<u64>(at);
    return reinterpret_cast<VmInstr *>(a + ((VM_LINE - (a & (VM_LINE - 1))) & (VM_LINE - 1)));
}

static bool prepare(VmState *vm, u32 n, VmPreparedFn *p) {
    TacModule *m = vm->module;
    TacFn *f = fn_to_prepare(vm, n);
    u64 count = 0;
    for (u32 b = 0; b < f->block_count; b++) count += f->blocks[b].instr_count;
    if (count >= 0xFFFFFFF0ull) return false;
    u32 fc = static_cast<u32>(count);
    // Byte offsets of the plain copy's records below the checked copy's mark
    // (see back_edge_records).
    const bool offsets = (fc + 1ull) * sizeof(VmInstr) < VM_BACK_MARK;
    u32 reg_count = f->reg_count > f->param_count ? f->reg_count : f->param_count;
    if (reg_count == 0) reg_count = 1;
    u32 local_count = f->local_count ? f->local_count : 1;
    // storage_offsets carries the zeroing list behind its fc entries, the
    // run lengths behind that and the plain copy's index map behind those
    // (vm_code_index); code the plain loop's copy behind its fc + 1 records.
    // Each block's first index, for preparation alone.
    u32 *starts = static_cast<u32 *>(vm_alloc(vm, 4ull * (f->block_count ? f->block_count : 1), true));
    p->storage_offsets =
        static_cast<u32 *>(vm_alloc(vm, 4ull * (fc ? fc : 1) + 4ull * reg_count + 8ull * (fc + 1), true));
    // One record in front of the code, then the code, the plain copy and the
    // checked loop's copy of it, each copy at a line start: the loops step
    // to a record from the one before it (see vm_code_block).
    VmInstr *block = static_cast<VmInstr *>(
        vm_code_take(vm, sizeof(VmInstr) * (3 * (fc + 1ull) + 1) + VM_LINE, sizeof(VmInstr) * (fc + 2ull)));
    p->code = block ? block + 1 : nullptr;
    if (!starts || !p->storage_offsets || !p->code) {
        vm_dealloc(vm, starts);
        free_entry(vm, p);
        return false;
    }
    u64 storage = 0;
    u32 at = 0;
    for (u32 b = 0; b < f->block_count; b++) {
        starts[b] = at;
        const TacBlock *blk = &f->blocks[b];
        for (u32 i = 0; i < blk->instr_count; i++, at++) {
            p->storage_offsets[at] = storage > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(storage);
            p->code[at] = VmInstr{blk->instrs[i], nullptr};
            storage += (static_cast<u64>(vm_instr_storage(m, &blk->instrs[i])) + 15) & ~15ull;
        }
    }
    for (u32 i = 0; i < fc; i++) {
        VmInstr *in = &p->code[i];
        // A code outside the instruction set does nothing (the loops rely on
        // prepared arrays holding only TAC and fast codes).
        if (in->op >= TAC_OP_COUNT) in->op = TAC_YIELD;
        if (in->op == TAC_BRANCH) {
            u64 t = static_cast<u64>(in->b.value), e = in->extra;
            in->b.value = t < f->block_count ? starts[t] : fc;
            in->extra = e < f->block_count ? starts[e] : fc;
            if (opnd_reg(tac_a(in))) in->op = VM_FAST_BRANCH;
        } else if (in->op == TAC_JUMP) {
            u64 t = static_cast<u64>(in->a.value);
            in->a.value = t < f->block_count ? starts[t] : fc;
            in->op = VM_FAST_JUMP;
        }
        i64 bad = 0;
        if (!regs_in_range(in, reg_count, &bad)) {
            // The register the message names rides in operand A.
            in->op = VM_FAST_REG_OVERFLOW;
            in->a_kind = TAC_OPND_IMM;
            in->a.value = bad;
            continue;
        }
        quicken(m, in, f, reg_count, local_count, vm->global_count);
    }
    plain_narrow_compares(vm, f, p->code, fc, reg_count, f->param_count < reg_count ? f->param_count : reg_count);
    block_addrs_as_constants(vm, p->code, fc);
    VmInstr *end = &p->code[fc];
    memset(end, 0, sizeof *end);
    end->op = VM_FAST_END;
    end->dst = TAC_NONE;
    if (fc > 0) end->pos = p->code[fc - 1].pos;
    p->plain_code = p->code + fc + 1;
    memcpy(p->plain_code, p->code, sizeof(VmInstr) * (fc + 1ull));
    p->zero_regs = p->storage_offsets + (fc ? fc : 1);
    p->run_len = p->zero_regs + reg_count;
    plan_runs(p->code, fc, p->run_len);
    vm_plan_zeroing(vm, f, p->code, fc, reg_count, p->zero_regs, &p->zero_count);
    u32 *to = static_cast<u32 *>(vm_alloc(vm, 4ull * (fc + 1), false));
    u32 *order = p->run_len + fc + 1;
    const u32 params = f->param_count < reg_count ? f->param_count : reg_count;
    for (u32 i = 0; i <= fc; i++) order[i] = i;
    bool entry_past = false;
    p->preset_count = to ? vm_plan_presets(vm, starts, f, p->code, fc, reg_count, params, p->zero_regs, p->zero_count,
                                        p->zero_regs + p->zero_count, to, order, &entry_past)
                         : 0;
    // The plain copy in its own order: fusion and the hand-over flags see
    // its records as the plain loop runs them.
    p->plain_moved = 0;
    for (u32 i = 0; i < fc; i++)
        if (order[i] != i) p->plain_moved = 1;
    // The entry's constants: the copy is made in the order (the same where
    // nothing moved), and its first record runs or passes them.
    if (entry_past) p->plain_moved = 1;
    VmInstr *moved = nullptr;
    if (p->plain_moved) {
        moved = static_cast<VmInstr *>(vm_alloc(vm, sizeof(VmInstr) * (fc + 1ull), false));
        if (moved) {
            for (u32 i = 0; i <= fc; i++) moved[i] = p->code[order[i]];
            memcpy(p->plain_code, moved, sizeof(VmInstr) * (fc + 1ull));
        } else {  // without room the copy keeps the order of `code`, with no presets
            p->plain_moved = 0;
            p->preset_count = 0;
            for (u32 i = 0; i <= fc; i++) order[i] = i;
        }
    }
    const VmInstr *pcode = moved ? moved : p->code;
    u8 *passed = vm_plan_passed(vm, starts, f, pcode, fc, reg_count);
    fuse(m, pcode, p->plain_code, fc, reg_count, ret_kind_plain(f->ret_kind),
         passed, p->preset_count || entry_past ? to : nullptr, offsets);
    fuse_field_access(vm, p, p->code, pcode, p->plain_code, fc, reg_count, params, passed);
    args_without_kinds(vm, m, pcode, p->plain_code, fc);
    fuse_arg_pairs(p->plain_code, pcode, fc);
    fuse_then(p->plain_code, fc, VM_FAST_CONST, 1, k_const_then, sizeof k_const_then / sizeof k_const_then[0],
              VM_FUSE_CONST_THEN_ADDK_LOAD_PTR);
    fuse_load_then(p->plain_code, fc);
    fuse_step_load_then(pcode, p->plain_code, fc, reg_count, passed);
    fuse_then(p->plain_code, fc, VM_FAST_ADD, 1, k_add_then, sizeof k_add_then / sizeof k_add_then[0],
              VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD);
    fuse_then(p->plain_code, fc, VM_FAST_SUB, 1, k_sub_then, sizeof k_sub_then / sizeof k_sub_then[0], VM_FUSE_ADD_THEN_END);
    fuse_then(p->plain_code, fc, VM_FAST_STORE_PTR, 1, k_store_then, sizeof k_store_then / sizeof k_store_then[0],
              VM_FUSE_STEP_LOAD_BARE_END);
    fuse_then(p->plain_code, fc, VM_FAST_STORE_PTR_1, 1, k_store_1_then, sizeof k_store_1_then / sizeof k_store_1_then[0],
              VM_FUSE_STORE_THEN_END);
    fuse_then(p->plain_code, fc, VM_FAST_MUL, 1, k_mul_then, sizeof k_mul_then / sizeof k_mul_then[0], VM_FUSE_STORE_1_THEN_END);
    fuse_then(p->plain_code, fc, VM_FAST_LOAD_GLOBAL, 1, k_global_then, sizeof k_global_then / sizeof k_global_then[0],
              VM_FUSE_MUL_THEN_END);
    fuse_const_tests(vm, p, p->code, p->plain_code, fc, reg_count, params);
    fuse_then(p->plain_code, fc, VM_FUSE_ADD_STORE_PTR, 2, k_add_store_then,
                    sizeof k_add_store_then / sizeof k_add_store_then[0], VM_FUSE_GLOBAL_THEN_END);
    fuse_then(p->plain_code, fc, VM_FUSE_ADD_STORE_PTR_1, 2, k_add_store_1_then,
                    sizeof k_add_store_1_then / sizeof k_add_store_1_then[0], VM_FUSE_ADD_STORE_THEN_END);
    keep_add_store_then_bare(pcode, p->plain_code, fc, reg_count, passed);
    if (offsets) fuse_const_chains(p->plain_code, fc);
    fuse_const_pairs(p->plain_code, fc);
    fuse_one_arg_calls(p->plain_code, fc);
    fuse_tail_calls(vm, f, pcode, p->plain_code, fc, entry_past);
    const u32 entry_to = entry_past && p->plain_moved && to ? to[0] : 0;
    vm_dealloc(vm, passed);
    vm_dealloc(vm, to);
    vm_dealloc(vm, starts);
    // The plain loop's codes are dense: TAC opcodes, then the VM's own codes
    // from TAC_OP_COUNT on, so it dispatches by one table look-up.
    for (u32 i = 0; i <= fc; i++)
        if (p->plain_code[i].op >= TAC_VM_OP_BASE) p->plain_code[i].op = p->plain_code[i].op - TAC_VM_OP_BASE + TAC_OP_COUNT;
    // The entry's first constant keeps its own code in `extra` (no constant's
    // group reads that field), for a run that does not step past.
    if (entry_to) {
        p->plain_code[0].extra = p->plain_code[0].op;
        p->plain_code[0].op = static_cast<u32>(VM_FUSE_ENTRY_PAST) - TAC_VM_OP_BASE + TAC_OP_COUNT;
        p->plain_code[0].extra_reg = entry_to;
    }
    // A field's record keeps the bound its access's address is compared
    // with, its offset + 4096, in the plain copy's spare word (see
    // FIELD_TEST in the loop): records of these codes keep nothing else
    // there, whichever group they are in.
    for (u32 i = 0; i < fc; i++) {
        const VmInstr *u = &pcode[i];
        VmInstr *c = &p->plain_code[i];
        if (u->op == VM_FAST_LOAD_FIELD) vm_set_record_const(c, static_cast<u64>(static_cast<u32>(c->b.value)) + 4096);
        else if (u->op == VM_FAST_STORE_FIELD) vm_set_record_const(c, static_cast<u64>(c->extra_reg) + 4096);
        // A fast global's record keeps its word's address likewise: the
        // words stay where the machine (and its clones, which share them)
        // made them until it is destroyed, a reset clearing them in place.
        else if (u->op == VM_FAST_LOAD_GLOBAL || u->op == VM_FAST_STORE_GLOBAL)
            vm_set_record_const(c, reinterpret_cast<u64>(vm->globals + c->a.value));
        // A module call's record keeps its callee's byte offset in the
        // prepared table (fusion bounded its index).
        else if (c->op == static_cast<u32>(VM_FUSE_CALL) - TAC_VM_OP_BASE + TAC_OP_COUNT ||
                 c->op == static_cast<u32>(VM_FUSE_TAIL_CALL) - TAC_VM_OP_BASE + TAC_OP_COUNT)
            vm_set_record_const(c, static_cast<u64>(c->a.value) * sizeof(VmPreparedFn));
    }
    const void *const *handlers = vm_plain_handlers();
    for (u32 i = 0; i <= fc; i++) p->plain_code[i].handler = handlers[p->plain_code[i].op];
    p->checked_code = line_start(p->plain_code + fc + 1);
    memcpy(p->checked_code, p->plain_code, sizeof(VmInstr) * (fc + 1ull));
    const void *const *checked = vm_checked_handlers();
    for (u32 i = 0; i <= fc; i++) p->checked_code[i].handler = checked[p->checked_code[i].op];
    back_edge_records(p->checked_code, pcode, fc, offsets, checked);
    vm_dealloc(vm, moved);
    // Each plain branch stepping by byte offsets, and each jump, also holds
    // its target's address in the plain copy (see vm_record_target), set
    // once its codes and offsets are final (the checked copy's branches
    // theirs, marked, by back_edge_records).
    for (u32 i = 0; i < fc; i++)
        if (vm_keeps_target(p->plain_code[i].op, true))
            vm_set_record_const(&p->plain_code[i], vm_target_of(p->plain_code, &p->plain_code[i], true));
    p->storage_lazy = vm_storage_is_lazy(m, f, p->code, fc) ? 1 : 0;
    // Storage beyond 4 GiB cannot be laid out; it is far above the frame limit anyway.
    p->storage_size = storage > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(storage);
    p->code_len = fc;
    p->func = f;
    p->reg_count = reg_count;
    p->local_count = local_count;
    u64 cost = 8ull * reg_count + p->storage_size + 8ull * local_count + 72;
    // A function without a body (an extern) is never pushed: the loops' inline
    // push refuses it, so a call tries that push before it looks for a body.
    p->quick_cost = p->storage_size > VM_FRAME_STORAGE_LIMIT || cost > VM_STACK_LIMIT || m->fns[n].block_count == 0
                        ? 0xFFFFFFFFu
                        : static_cast<u32>(cost);
    p->head_fn = n;
    p->head_pc = 0;
    p->param_regs = f->param_count < reg_count ? f->param_count : reg_count;
    p->ret_plain = ret_kind_plain(f->ret_kind);
    p->reset_bare = p->zero_count == 0 && p->storage_lazy;
    // Only load and local_addr can see a local's value; store writes it.
    p->zero_locals = 0;
    for (u32 i = 0; i < fc; i++) {
        u32 op = p->code[i].op;
        if (op == TAC_LOAD || op == VM_FAST_LOAD || op == TAC_LOCAL_ADDR) {
            p->zero_locals = local_count;
            p->reset_bare = 0;
            break;
        }
    }
    if (p->reset_bare && p->param_regs == 1) p->reset_bare = 2;
    if (p->reset_bare && p->preset_count == 0) p->reset_bare |= VM_RESET_NO_PRESETS;
    // Published last: a thread that reads the flag or the key set without
    // the lock sees the whole prepared form.
    vm->prep_stamps++;
    __atomic_store_n(&p->fit_key, vm_fit_key(reg_count, local_count, p->storage_size), __ATOMIC_RELEASE);
    __atomic_store_n(&p->fit_rank, vm_fit_rank(reg_count, local_count, p->storage_size), __ATOMIC_RELEASE);
    __atomic_store_n(&p->fit_rank_one, p->reset_bare == (2 | VM_RESET_NO_PRESETS) ? p->fit_rank : 0, __ATOMIC_RELEASE);
    const u16 rank_bare = p->reset_bare > VM_RESET_NO_PRESETS ? static_cast<u16>(p->fit_rank) : 0;
    __atomic_store_n(&p->fit_rank_two, p->param_regs == 2 ? rank_bare : u16{0}, __ATOMIC_RELEASE);
    __atomic_store_n(&p->fit_rank_three, p->param_regs == 3 ? rank_bare : u16{0}, __ATOMIC_RELEASE);
    __atomic_store_n(&p->prepared, 1, __ATOMIC_RELEASE);
    return true;
}

// A frame's new capacity for `need` where it had `cap`: a frame grown again
// takes half as much again at least, so that the blocks it leaves in the
// frame region add up to no more than twice what it holds (a host
// allocator's blocks are freed, and it sees their own sizes).
static u32 regrown(const VmState *vm, u32 cap, u32 need) {
    const u64 more = cap && !vm_has_host_alloc(vm) ? cap + cap / 2ull : 0;
    return more > need && more < VM_FIT_SPAN ? static_cast<u32>(more) : need;
}

// A frame's locals, grown to `need` words: a new block of the frame region
// at a line start. A push grows them before it writes them: what they held
// is not kept.
static bool grow_locals(VmState *vm, VmFrame *f, u32 need) {
    if (f->local_cap >= need) return true;
    need = regrown(vm, f->local_cap, need);
    u64 *n = static_cast<u64 *>(vm_frame_take(vm, 8ull * need, 0, false));
    if (!n) return false;
    vm_dealloc_placed(vm, f->locals);
    f->locals = n;
    f->local_cap = need;
    return true;
}

// The registers grown the same way, behind their spare word, regs[0] at a
// line start (see vm_regs_block).
static bool grow_regs(VmState *vm, VmFrame *f, u32 need) {
    if (f->reg_cap >= need) return true;
    need = regrown(vm, f->reg_cap, need);
    u64 *n = static_cast<u64 *>(vm_frame_take(vm, 8ull * need + 8, 8, false));
    if (!n) return false;
    vm_dealloc(vm, vm_regs_block(f->regs));
    f->regs = n + 1;
    f->reg_cap = need;
    return true;
}

// A power-of-two entry: the loops find entry n with a shift.
static_assert(sizeof(VmPreparedFn) == 128, "prepared entries of 128 bytes");

// Every field of its fit room at 2^21 - 1: less any function's key (even
// 0, a function not prepared) its guard stays set. Its room is past every
// grade's rank.
static constexpr u64 VM_FIT_NONE_FIELD = (1ull << 21) - 1;
VmFrame vm_frame_none = [] {
    VmFrame f{};
    f.room = VM_FRAME_GRADES + 1;
    f.fit_room = VM_FIT_NONE_FIELD | VM_FIT_NONE_FIELD << 21 | VM_FIT_NONE_FIELD << 42;
    return f;
}();

VmFrame *vm_push_frame(VmState *vm, u32 fn, const u64 *args, u32 argc, const SourcePos *pos) {
    VmFrame *quick = vm_push_frame_quick(vm, fn, args, argc);
    if (quick) {
        quick->back_in = nullptr;
        return quick;
    }
    vm_worker_check_stop(vm);
    TacModule *m = vm->module;
    if (fn >= m->fn_count) {
        vm_error(vm, "function index out of range");
        return nullptr;
    }
    VmState *root = vm_root(vm);
    VmPreparedFn *table = __atomic_load_n(&vm->prepared_fns, __ATOMIC_ACQUIRE);
    if (!table || !(vm_prepared_flag(&table[fn]) & 1)) {
        VmThreadGroup *g = root->group;
        if (g) vm_lock(&g->lock);
        bool ok = true;
        if (!root->prepared_fns) {
            // Published with release: a clone made on another thread copies
            // the pointer and reads the entries' flags without this lock.
            VmPreparedFn *t = static_cast<VmPreparedFn *>(
                vm_alloc_placed(root, sizeof(VmPreparedFn) * (m->fn_count ? m->fn_count : 1), 0, true));
            __atomic_store_n(&root->prepared_fns, t, __ATOMIC_RELEASE);
            ok = t != nullptr;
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
    const i64 below = vm_stack_bytes(vm);
    if (vm->mem_limit && vm_mem_total(vm) + cost + below > vm->mem_limit) {
        vm->trap_kind = VM_TRAP_MEMORY;
        vm_trap(vm, "memory limit exceeded", pos);
        return nullptr;
    }
    if (below + cost > VM_STACK_LIMIT) {
        vm_trap(vm, "stack overflow", pos);
        return nullptr;
    }
    if (vm->depth == vm->frame_cap) {
        u32 cap = vm->frame_cap ? vm->frame_cap * 2 : 64;
        VmFrame **fr = static_cast<VmFrame **>(vm_resize(vm, vm->frames, sizeof(VmFrame *) * (cap + 1ull)));
        if (!fr) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
        for (u32 i = vm->frame_cap; i <= cap; i++) fr[i] = nullptr;
        vm->frames = fr;
        vm->frame_cap = cap;
    }
    VmFrame *f = vm->frames[vm->depth];
    if (!f) {
        f = static_cast<VmFrame *>(vm_frame_take(vm, sizeof(VmFrame), 0, true));
        if (!f) {
            vm_error(vm, "out of memory");
            return nullptr;
        }
        f->fit_room = vm_fit_room(f);
        f->room = VM_FRAME_GRADES + 1;
        f->deeper = &vm_frame_none;
        vm->frames[vm->depth] = f;
        if (vm->depth) {
            vm->frames[vm->depth - 1]->deeper = f;
            f->back_fr = vm->frames[vm->depth - 1];  // the frame a return goes back to, for good
        }
    }
    u32 scap = p->storage_size ? p->storage_size : 1;
    u32 rcap = p->reg_count, lcap = p->local_count;
    // A frame grown for a function of some grade is made large enough for
    // the whole grade, so the inline push finds it large enough with one
    // compare for any function of that grade after it (not where a memory
    // limit or the host's allocator sees the frames' own sizes, nor deep in
    // a recursion).
    const u32 rank = p->fit_rank;
    if (rank && rank < f->room && vm->depth < VM_GRADED_DEPTH && !vm->mem_limit && !vm_has_host_alloc(vm)) {
        const u32 g = VM_FRAME_GRADES - rank;
        if (rcap < vm_grade_regs(g)) rcap = vm_grade_regs(g);
        if (lcap < vm_grade_locals(g)) lcap = vm_grade_locals(g);
        if (scap < vm_grade_storage(g)) scap = vm_grade_storage(g);
    }
    if (!grow_regs(vm, f, rcap) || !grow_locals(vm, f, lcap)) {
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
    f->fit_room = vm_fit_room(f);
    f->room = vm_frame_room(f);
    const u32 params = m->fns[fn].param_count < p->reg_count ? m->fns[fn].param_count : p->reg_count;
    vm_frame_reset(vm, f, p, fn, args, argc, params);
    f->stack_top = below + cost;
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
