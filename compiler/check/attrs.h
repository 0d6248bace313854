// Attribute uses: every `@name` or `@module.name` written on a declaration
// names a built-in attribute or one declared with `attr` (the module's own,
// or a `pub attr` of the imported module).
#pragma once

#include "checker.h"

namespace tc {

// One use; fallback is the declaration's position for a use without one.
// 0 when accepted, 1 after a report.
u32 check_attr_use(CheckState *s, const AstAttrUse *a, SrcLoc fallback);
// Every attribute use of the module's declarations.
void check_attr_uses(CheckState *s);

}  // namespace tc
