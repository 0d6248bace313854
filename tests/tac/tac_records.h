// Test helper: TAC operands and instructions built by hand.
#pragma once

#include "tac/tac.h"

namespace {

inline TacOperand R(i64 r) { return TacOperand{r, TAC_OPND_REG}; }
inline TacOperand I(i64 v) { return TacOperand{v, TAC_OPND_IMM}; }
const TacOperand N = {0, TAC_OPND_NONE};

// Starting from a zeroed record leaves the position empty. Operands go in through the setters
// because an instruction keeps each operand's value and kind in separate fields.
inline TacInstr ins(u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra = 0, u32 extra_reg = 0) {
    TacInstr in = {};
    in.op = op;
    in.dst = dst;
    tac_set_a(&in, a);
    tac_set_b(&in, b);
    in.extra = extra;
    in.extra_reg = extra_reg;
    return in;
}

}  // namespace
