// The #localization region reader: a file's localisation region merged into
// its module, followed by the module's localisation pass.
#pragma once

#include "ast.h"
#include "regions.h"

// False for a null module. A given, non-empty region of a module not yet
// localised is read with a scanner for path whose first line is the
// region's first line minus line_adjust (the source-text parser passes 0);
// then, and in every other case, the result is that of the localisation
// pass. False when anything failed.
bool zirk_merge_localization_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                                    const char *path, i32 line_adjust, DiagFn diag, void *user);
