// Induction-variable passes of the function optimiser, per loop: strength
// reduction (base + i x c becomes a local stepped next to the counter; on
// ARM64 base + (i + k) x c too, as that local plus k x c) and,
// for ARM64, count-down loops (a counter from 0 up to a bound becomes a
// count of the remaining rounds down to 0). Both add their set-up code to the
// loop's hoisted list, which the driver places in the preheader.
#pragma once

#include "opt_loops.h"

enum : u32 { OPT_MAX_DERIVED = 4 };  // derived induction records per loop

// Whether every use of d can take the scale in its addressing instead.
bool scale_folds(const OptWork *w, u32 d, u64 scale, u32 isa);

// Where each register's definition is in the blocks (block, position; the
// last one for a register defined more than once), TAC_NONE for none. The
// driver keeps it across loops, reading again only the blocks a loop's steps
// may have written.
struct OptDefMap {
    u32 *block;
    u32 *pos;
    u32 n;  // registers it holds
};
// Every register below w->reg_count from every block; false on allocation failure.
bool opt_defmap_build(OptWork *w, OptDefMap *m);
// Room for every register below w->reg_count, the new ones with no definition.
bool opt_defmap_grow(OptWork *w, OptDefMap *m);
// Notes the definitions of block b.
void opt_defmap_read(OptWork *w, OptDefMap *m, u32 b);
void opt_defmap_free(OptDefMap *m);

// True when something was reduced (its set-up is then in `hoisted`). `dm`
// holds the blocks as they are now; the reduction works from those positions
// even after its own inserts.
bool strength_reduce(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, u32 isa,
                     OptDefMap *dm);

bool count_down(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted);
