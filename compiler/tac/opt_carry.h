// Carry chains: the `addc` instructions of a multi-word addition or
// subtraction are kept next to each other, and carries stored to a local and
// read back are passed from one `addc` to the next directly.
#pragma once

#include "tac.h"

// Stage 2 of the function optimiser (after private frames and local pointer
// stores); f itself when nothing changed or memory ran out.
TacFn *opt_carry_chains(ZirkArena *arena, TacFn *f);
