// Loop rotation and merged jumps. Rotation: a jump back to a block that only computes a test and
// branches takes a copy of that block in its place, so a loop tested at its
// top runs one jump fewer per round. Registers are not renamed: the same
// instructions run in the same order, so results, traps and their positions
// are those of the jump's path.
#pragma once

#include "opt_work.h"

enum : u32 { OPT_ROTATE_MAX = 4 };  // instructions a copied block may hold, its branch included

// Also a jump forward to a block that only branches takes the branch, or,
// right after a constant the branch tests, a jump to the side it picks.
// True when a jump was replaced (the test block stays for its other entries).
bool opt_rotate_loops(OptWork *w);

// A jump to a block that nothing else enters takes that block's instructions
// in its place (the block is left behind, entered no more). Blocks with frame
// storage of their own (calls, allocas, strings) are not moved. False when
// nothing was merged or memory ran out (w->failed).
bool opt_merge_jumps(OptWork *w);

// A branch or jump to a block that holds nothing but a jump goes to that
// jump's target (followed through such blocks, a cycle of them left as it
// is). True when one was changed.
bool opt_thread_jumps(OptWork *w);

// Constants in blocks the entry reaches whose registers no instruction there
// reads are dropped (such as a result a jump now goes past its test of).
// True when one was; false also when memory ran out (w->failed).
bool opt_drop_dead_consts(OptWork *w);
