// The small kit with which the lowerings that write TAC themselves (traps,
// CPU features, stack guards, profiling, frozen-memory checks, float
// remainders) build operands, instructions and registers.
#pragma once

#include <cstring>

#include "tac.h"

inline TacOperand tac_reg(u32 r) { return TacOperand{r, TAC_OPND_REG}; }
inline TacOperand tac_imm(i64 v) { return TacOperand{v, TAC_OPND_IMM}; }
static const TacOperand k_tac_none = {0, TAC_OPND_NONE};

// An instruction with every other field zero (the record has no padding:
// every byte is a field's).
inline TacInstr tac_make(u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SourcePos pos) {
    assert(a.kind <= TAC_OPND_IMM && b.kind <= TAC_OPND_IMM);
    return TacInstr{tac_op_code(op), static_cast<TacOperandKind>(a.kind), static_cast<TacOperandKind>(b.kind),
                    dst, {a.value}, {b.value}, extra, 0, pos};
}

// Appends tac_make(...) to block `b`: in place while the block has room
// (most appends), through tac_block_emit when it must grow.
inline void tac_emit(TacBlock *b, u32 op, u32 dst, TacOperand a, TacOperand bb, u32 extra, SourcePos pos) {
    if (b && b->arena && b->instr_count < b->instr_cap) {
        // Made where it goes, without a copy through the stack.
        TacInstr *in = &b->instrs[b->instr_count++];
        in->op = tac_op_code(op);
        in->dst = dst;
        tac_set_a(in, a);
        in->extra = extra;
        tac_set_b(in, bb);
        in->extra_reg = 0;
        in->pos = pos;
        return;
    }
    TacInstr in = tac_make(op, dst, a, bb, extra, pos);
    tac_block_emit(b, &in);
}

// A new register of `kind` (the function's counter raised, its kind recorded;
// the kind array is grown out of line only when full).
inline u32 tac_new_reg(TacFn *f, u32 kind) {
    if (f && f->reg_count < f->reg_kind_cap && kind <= 0xFF) {
        u32 r = f->reg_count++;
        f->reg_kinds[r] = static_cast<u8>(kind);
        return r;
    }
    u32 r = tac_fn_alloc_reg(f);
    tac_fn_set_reg_type(f, r, kind);
    return r;
}
