// Stage timing, on when ZIRK_TIMING is set: each stage's wall time goes to
// standard error and into a total per stage, so a whole compile or build can
// print where its time went.
#pragma once
#include "base.h"

// The clock in milliseconds; 0 when timing is off (nothing else is measured).
double zirk_tm_start(void);
// Prints one stage's time since *last ("[timing]" line, with the module's
// path when given), adds it to the stage's total and moves *last to now.
void zirk_tm_mark(const char *stage, const char *path, u32 path_len, double *last);
// Adds the time since *last to the stage's total without a line of its own
// (stages that run once per function), and moves *last to now.
void zirk_tm_add(const char *stage, double *last);
// While held, zirk_tm_totals keeps the totals: a build adds its own stages to
// the compile's and prints them all once.
void zirk_tm_hold(bool on);
// Called first thing in main: notes the clock and the processor time the
// process had used by then (loading, relocation, static constructors).
void zirk_tm_process_start(void);
// Adds what the stages do not cover to the totals, as two stages of their
// own: "start", the processor time before main, and "other", the time since
// main began that no stage took (argument parsing, thread set-up, freeing).
// Nothing without zirk_tm_process_start.
void zirk_tm_add_outside(void);
// Prints the totals (each stage's milliseconds and its share of their sum;
// a stage named with leading spaces is a part of another and stays out of
// the sum) and clears them, unless held.
void zirk_tm_totals(void);
