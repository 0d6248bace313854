// Two read-only checks over one parsed module:
// - the profile check refuses the constructs an embedding context does not
//   allow (the context passes its mask of allowed construct families);
// - refactor validation checks that the code of each `refactor("path") { }`
//   block uses only its own declarations, the module's imports and the
//   declarations of other blocks (without two blocks needing each other),
//   since each block is meant to become a module of its own.
#pragma once

#include "ast.h"
#include "diag.h"

// A set bit allows a family of constructs; a clear bit refuses it. Bits 3, 4,
// 6, 8 and 13 and above are not read.
typedef u32 ProfileAllowBits;

enum : ProfileAllowBits {
    PROFILE_ALLOW_AGGREGATES = 0x1,   // struct, tagged union and union declarations
    PROFILE_ALLOW_ENUMS = 0x2,
    PROFILE_ALLOW_LOOPS = 0x4,        // while, for, view `for` nodes
    PROFILE_ALLOW_DEFER = 0x20,       // defer and errdefer
    PROFILE_ALLOW_COMPTIME = 0x80,    // @zirk, @emit, @embed, comptime if/for/match, @zirk const
    PROFILE_ALLOW_POINTERS = 0x200,   // pointer types, dereference, address-of
    PROFILE_ALLOW_ASM = 0x400,        // #bytecode functions, the `asm` builtin
    PROFILE_ALLOW_THREADS = 0x800,    // thread declarations, asynchronous thread calls
    PROFILE_ALLOW_EXTERN = 0x1000,    // @link, extern functions, extern fn types
};

// Reports each refused construct as an error "<what> not available in this
// context" at its position (no note; the message lives only during the call)
// and answers the number of refusals counted; 0 for a null module. Refusals of
// one bit on one line count once. Import stubs and what the compiler made
// (the rewrites' functions, structs and variables, test-support externs) are
// not checked; what the user wrote inside coroutines and threads is. A null
// `diag` still counts.
u32 zirk_profile_check(const AstModule *module, ProfileAllowBits allowed, DiagFn diag, void *user);

// True when the module has no refactor block or no error was reported; false
// after any error (references to declarations outside every block, cycles
// between blocks, and a module too large for the check's tables, which would
// otherwise be passed unchecked). An empty block only warns. A null module
// passes; a null arena, or one that cannot hold the check state, fails.
bool zirk_validate_refactors(ZirkArena *arena, const AstModule *module, DiagFn diag, void *user);
