// Operator purity: a method named after an operator (op_eq, op_add, ...)
// must be a pure value computation: neither it nor anything it calls may call
// an extern fn or through a function pointer, change a global or memory
// reached from a global's address, allocate, hold machine code or access
// memory as volatile. Writing through its own parameters is allowed.
#pragma once

#include "../front/diag.h"
#include "tac.h"

// True when every operator method is pure; each impure one is reported once
// (an error naming the chain of calls to the impurity) and checking goes on.
bool tac_check_operator_purity(TacModule *m, DiagFn diag, void *user);
