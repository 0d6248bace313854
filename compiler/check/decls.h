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

// A module's functions and structs in their order, as arrays. The module's
// passes walk these: the loads of separate nodes in an array walk overlap,
// where a walk of the list waits for each node before it can find the next.
struct ModuleLists {
    AstFn **fns;
    u32 fn_count;
    AstStruct **structs;
    u32 struct_count;
};

// Asks for the node `ahead` places on, and for what it points to through
// `part` `near` places on, while the walk works on `i`: a pass over the
// arrays spends its time waiting for nodes that are not in the cache.
template <typename T, typename P>
inline void zirk_prefetch_ahead(T *const *a, u32 i, u32 n, P *T::*part) {
    if (i + 8 < n) __builtin_prefetch(a[i + 8]);
    if (i + 4 < n) __builtin_prefetch(a[i + 4]->*part);
}

// Fills `out` from the module (one walk of each list, heap arrays); false
// when the heap cannot hold them.
bool zirk_module_lists_make(const AstModule *module, ModuleLists *out);
void zirk_module_lists_free(ModuleLists *lists);

// zirk_check_declarations_counted over the module's lists made beforehand.
bool zirk_check_declarations_listed(ZirkArena *arena, AstModule *module, DiagFn diag, void *user, u64 *compares,
                                    const ModuleLists *lists);
