// Link modules and platform libraries: the one form of compile-time code a
// link module may hold (choosing per target what it emits), and where a
// library only one platform's system supplies may be linked.
#pragma once

#include "checker.h"

namespace tc {

// `@target == "..."` or `!=` (either order), `!` of one, `&&` / `||` of two.
bool target_cond(const AstExpr *e);
// Every statement an `if` on a target condition whose branches are platform
// selections, an `@emit` of a fn, extern fn, const, struct or `@link`, or a
// block of platform selections.
bool platform_selection(const AstStmt *chain);
// Reports a platform library linked outside a `@target` branch; `emitted`
// for an `@emit @link`, else a bare `@link`.
void platform_link_error(CheckState *s, SrcLoc at, const char *lib, u32 len, bool emitted);
// The `@link`s a `@zirk` block would emit outside a `@target` branch.
void check_emitted_links(CheckState *s, const AstStmt *chain);

}  // namespace tc
