// Duplicate declaration checks of one module: top-level names (one namespace
// for every kind), methods per receiver type, operator methods per operand
// type, and the members of every declaration. Stubs of imported declarations
// and test-support externs are never reported.
#pragma once

#include "../front/ast.h"

// True when no clash was reported and no scratch allocation failed; a null
// module is true. Errors go to diag (null silences them).
bool zirk_check_declarations(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// The same, also giving the number of member names it compared (the work of
// the member lists, about one per name).
bool zirk_check_declarations_counted(ZirkArena *arena, AstModule *module, DiagFn diag, void *user, u64 *compares);
