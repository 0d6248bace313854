// Dead-code removal of the function optimiser: pure instructions whose result
// nobody reads are deleted until none is left.
#pragma once

#include "opt_work.h"

// Uses in `extra` count but the list is never edited. True when anything was
// deleted; false (nothing changed) when the use table cannot be had.
bool remove_dead(OptWork *w, const OptList *extra);

// Whether remove_dead deletes the instruction when nobody reads its result.
bool opt_dead_candidate(const TacInstr *in);

// remove_dead over blocks whose dead code was removed before, where only the
// registers in `seeds` (every register when null) may have lost reads or
// gained deletable definitions since: the same deletions, found from the
// seeds. The definition counts, w->uses, w->pure_defs and w->loads must be
// current for the blocks and `dm` must show every register with one
// definition; all are kept current. 1 when something was deleted, 0 when
// not, -1 when a register with several deletable definitions lost its last
// read: the blocks are untouched but the counts must be taken again, and
// remove_dead must run over the whole function.
int remove_dead_from(OptWork *w, const OptList *extra, const OptU32s *seeds, OptDefMap *dm);
