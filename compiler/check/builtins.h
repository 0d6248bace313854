// Builtin calls `@name(args)`: the vector intrinsics, the memory and
// arithmetic builtins, and the family checkers (constant-time and selection,
// code blobs, atomics, coroutine frames, the known-name check) the builtin
// case of the expression checker hands over to, in a fixed order.
//
// Each family checker answers whether the name was one of its own; when it
// was, it has reported what is wrong and set the result type.
#pragma once

#include "checker.h"

namespace tc {

// The builtin case of check_expr_kind.
Rtype *check_builtin_expr(Rtype *out, CheckState *s, AstExpr *e);

bool builtin_is(const AstExpr *e, const char *name);
// The vector type a name expression (`u32x4`) names, or false.
bool vec_type_named(AstExpr *a, Rtype *out);
// Whether a place (field accesses and array indexes) lies in a @packed
// struct, so that its address may not be aligned.
bool place_in_packed(CheckState *s, AstExpr *place);
bool check_ct_builtin(CheckState *s, AstExpr *e, Rtype *out);
bool check_blob_builtin(CheckState *s, AstExpr *e, Rtype *out);
bool check_atomic_builtin(CheckState *s, AstExpr *e, Rtype *out);
bool check_frame_builtin(CheckState *s, AstExpr *e, Rtype *out);
// True when the name is a run-time builtin; false after a report.
bool check_builtin_known(CheckState *s, AstExpr *e);

// The atomic word's type code `@atomic_*` leaves on its node for lowering
// (in the node's scalar_code).
inline u32 builtin_atomic_word(const AstExpr *e) { return e->scalar_code; }

}  // namespace tc
