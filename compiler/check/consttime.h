// The constant-time checker: follows secrets (the parameters not marked
// @public, and everything computed from them) through a @constant_time
// function and reports every place where one decides a branch, a trip count,
// an address, a division, a float operation, a runtime routine or the shape
// the function hands back, each with the chain of bindings that made the
// value secret.
#pragma once

#include "checker.h"

namespace tc {

// Runs the checker on one @constant_time function with a body, right after
// its check. Reports are errors through the check's callback. A function
// whose analysis does not settle is refused with a message, never passed.
void ct_check_function(CheckState *s, AstFn *fn);

}  // namespace tc
