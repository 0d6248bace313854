// GPU stages: the signature checks of each kind of stage and helper, and,
// for a module that checks, the JSON description of every stage (its
// signature, its body as a typed tree, the helpers it reaches and the struct
// types it uses with their C layout) for the shader emitter.
#pragma once

#include "checker.h"

// Receives each stage's description: the stage function, its source name
// and the JSON text (in the check's arena, valid while the arena lives).
typedef void (*StageJsonFn)(void *user, AstFn *stage, const char *name, u32 name_len, const char *json, u32 len);
// Installs (or, with a null fn, removes) the receiver of stage descriptions.
void zirk_typecheck_stage_json(StageJsonFn fn, void *user);

namespace tc {

// The stage checks (all modules) and, when the module has no error, the
// descriptions.
void check_gpu_stage_fns(CheckState *s);

}  // namespace tc
