// Symbol facts for the language server's observer: hover texts of names as
// they are checked.

#include "builtins.h"

namespace tc {

void builtin_arg_facts(CheckState *, AstExpr *) {}

}  // namespace tc
