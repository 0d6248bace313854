// Process-wide compile-time settings that the parser reads: the compile target
// that `@target` names and the program text that `@program` holds.
//
// Stand-in: the compile-time engine owns these settings; until it exists this
// small module keeps them so that the parser and its tests have them.
#pragma once

#include "base.h"

// Name of the current compile target ("win64" until set); never null.
const char *zirk_ct_target(void);
// The program text ("" until set); its length in *len (len may be null).
const char *zirk_ct_program(u32 *len);
// Stores the target (a TargetId, 0 vexo .. 6 uefi) that zirk_ct_target names.
void zirk_comptime_set_target(u32 target);
// Stores the text zirk_ct_program returns (not copied: it must outlive its
// use); a null text stores "" and 0. Returns the length stored.
u32 zirk_comptime_set_program(const char *text, u32 len);
