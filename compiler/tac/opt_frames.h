// Private frames: `alloca` frames whose address never escapes the function,
// and their scalarisation (every 8-byte field of such a frame becomes a local
// of its own), and the direct form of 64-bit stores through a local's address.
#pragma once

#include "opt_work.h"

// Per register (w->reg_count entries) the root register of the private frame
// whose address it holds, or -1. False when scratch memory cannot be had.
// Definition counts and address-taken locals must be current.
bool private_frames(const OptWork *w, i32 *map);

// Stage 1: scalarises the private frames of f; f itself when nothing changed
// or memory ran out.
TacFn *opt_scalarise_frames(ZirkArena *arena, TacFn *f);

// Stage 2: a `store_ptr` of 8 bytes through the address of an i64 or u64
// local that is used for nothing else becomes a `store`; f itself otherwise.
TacFn *opt_local_ptr_stores(ZirkArena *arena, TacFn *f);
