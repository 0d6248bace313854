// Keyed @t across modules: the whole-program step that resolves every
// @t(key.path, args...) against the key table of its own module or of the
// module an import alias names, adds the tables its call reads to the module
// that holds the @t, and turns the @t into that call of the locale library.
#pragma once

#include "ast.h"
#include "diag.h"

// Runs once per compilation over every module (null entries are skipped),
// after each module's #localization region was processed and each import's
// `resolved` module set. Modules already `keys_done` are left alone; the
// others are marked done, and every key declared in their #localization
// regions that no @t of the program used gets a warning. Every problem is
// reported and the step goes on; a @t with an error stays the empty string
// the parser left. False when an error was reported or memory ran out.
bool zirk_localize_keys(ZirkArena *arena, AstModule **modules, u32 count, DiagFn diag, void *user);
