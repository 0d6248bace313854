// The annotations the type checker leaves on a module for lowering, printed
// one per line with their positions: inferred binding and module types,
// array-literal element types, operator, unwrap and `or` records, match and
// assignment records, pattern values, interpolation formats and volatile
// access records. A probe's view; no stage reads it.
#pragma once

#include <cstdio>

#include "../front/ast.h"

void zirk_check_dump(const AstModule *module, FILE *out);
