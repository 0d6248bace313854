// The coroutine rewrite: turns every `co fn` of a freshly parsed module into
// ordinary declarations, source to source.
//
// For a coroutine F (a module function or a method M of a component C) it
// writes, as Zirk text parsed back with zirk_parse under the file name
// "<coroutines>", the frame struct (F, or C__M), its arguments struct
// (<frame>__args), the methods __body, resume, started, done, running and
// reset of the frame, the frame's drop and copy hooks (<frame>_drop,
// <frame>_copy) and the start function (F__start, or the component method
// __co_start_M). The coroutine itself is renamed F__co (M__co) and linked to
// its frame; calls `F.start(args)` become calls of the start function; every
// `yield from F.start(args);` becomes a loop that resumes a nested frame.
// Lowering later replaces each __body with the coroutine's state machine.
#pragma once

#include "ast.h"

// True when the module has no coroutine or the rewrite succeeded; false when
// an error was reported or an allocation failed. Stubs of imported
// declarations and the parser's test-support externs are left alone.
bool zirk_coroutines_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// The type written back as Zirk source ("[]const u8", "*!const T", "?fn(i32)
// -> bool", "T or E" ...), NUL-terminated in the arena; "void" for no type.
// Null when the type cannot be written (a component constraint, an array
// length that is neither a literal nor a constant's name, an unknown
// primitive) or memory ran out.
const char *zirk_type_ref_source(ZirkArena *arena, const AstTypeRef *type);
