// Dead-code removal of the function optimiser: pure instructions whose result
// nobody reads are deleted until none is left.
#pragma once

#include "opt_work.h"

// Uses in `extra` count but the list is never edited. True when anything was
// deleted; false (nothing changed) when the use table cannot be had.
bool remove_dead(OptWork *w, const OptList *extra);
