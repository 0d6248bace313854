// Opcode names and the text dump of TAC functions and modules.
#pragma once

#include <cstdio>

#include "tac.h"

// Name of a TacOp; "???" above the last opcode.
const char *opcode_name(u32 op);
// Name of a vector operation, "?" above the last; of a lane type 2..9,
// "vector" for any other.
const char *tac_vec_op_name(u32 vop);
const char *tac_lane_name(u32 lane);

// One function. With a module, call and function-address operands show
// function names and string operands show text; without one, indexes.
void tac_dump_fn(const TacFn *f, const TacModule *m, FILE *out);

// The string table, then every function; "<null module>" for null.
void tac_dump_module(const TacModule *m, FILE *out);
