// Induction-variable passes of the function optimiser, per loop: strength
// reduction (base + i x c becomes a local stepped next to the counter; on
// ARM64 base + (i + k) x c too, as that local plus k x c) and,
// for ARM64, count-down loops (a counter from 0 up to a bound becomes a
// count of the remaining rounds down to 0). Both add their set-up code to the
// loop's hoisted list, which the driver places in the preheader.
#pragma once

#include "opt_loops.h"

enum : u32 { OPT_MAX_DERIVED = 4 };  // derived induction records per loop

// Whether every use of d can take the scale in its addressing instead. d is
// defined at position `at` of block b: with the driver's kept counts the
// reads after it there are looked at first.
bool scale_folds(const OptWork *w, u32 d, u64 scale, u32 isa, u32 b, u32 at);

// True when something was reduced (its set-up is then in `hoisted`). `dm`
// holds the blocks as they are now; the reduction works from those positions
// even after its own inserts.
bool strength_reduce(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, u32 isa,
                     OptDefMap *dm);

// A one-block loop whose counter only steps, ends it and indexes one array
// (i from a constant i0 up by 1 while i < n, n a constant; a = i x c + base,
// read or written through every round) steps a pointer by c and ends when
// it reaches base + n x c; the counter, the product and the address go.
// Set-up in `hoisted`. Only where those registers are not read after the
// loop; for the virtual machine, whose fused array accesses make the counter
// and the pointer cost alike, so only a counter that goes away pays.
bool pointer_test(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, const OptDefMap *dm);
// Whether pointer_test could change some loop of `loops` on the blocks as they
// are: a one-block loop whose block opens with the product and the address
// and closes with the step, the test and the branch back.
bool opt_pointer_test_may_change(const OptWork *w, const OptLoops *loops);

// With the driver's kept counts (w->uses), `dm` must show the blocks as they
// are; else it may be null and the whole function is looked at.
bool count_down(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, const OptDefMap *dm);
