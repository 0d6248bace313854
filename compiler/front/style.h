// The #style region reader: rules, constants and imports of a file's #style
// region merged into its module.
#pragma once

#include "ast.h"
#include "regions.h"

// False for a null module. True with nothing done for a null region or a
// module that already has its style. Otherwise reads the region with a
// scanner for path whose first line is the region's first line minus
// line_adjust (the source-text parser passes 0); false when anything failed.
bool zirk_merge_style_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                             const char *path, i32 line_adjust, DiagFn diag, void *user);
