// Register allocator shared by the code generators: a linear scan over live
// intervals with lifetime holes, copy coalescing before the scan and loop
// promotion of memory-resident values after it.
//
// The allocator knows nothing of machines. A caller describes one function as
// positions, blocks, successors, the values each instruction reads and writes
// and a table of registers that survive calls, calls ra_allocate once per
// register pool, reads the result and releases it with ra_result_free.
//
// Positions: instruction i reads at 2i and writes at 2i+1 (at 2i when flagged
// RA_INSTR_EARLY_DEF). RA_NONE (all bits set) means "none" wherever a
// position, block or value index is stored. Location -1 means memory.
//
// Every array of a result lives on the process heap. The working arrays of a
// run live in a scratch region of the calling thread that the next run on the
// thread reuses; runs on different threads are independent.
#pragma once

#include "../../front/base.h"
#include "../../tac/opt_mem.h"

#define RA_NONE 0xffffffffu

// Instruction flags.
enum {
    RA_INSTR_EARLY_DEF = 1,  // writes at its read position: results never share a register with operands
    RA_INSTR_CALL = 2,       // clobbers every register not preserved across calls
    RA_INSTR_RARE_CALL = 4,  // a call the caller expects to run seldom (only with RA_INSTR_CALL)
};

// Value flags.
enum {
    RA_VREG_IGNORE = 1,          // no interval, no register, no moves, preference not reserved
    RA_VREG_NEEDS_PRESERVED = 2, // only registers preserved across calls (unless caller_saved_ok)
    RA_VREG_MEMORY = 4,          // lives in memory; its preferred register is still reserved
};

// One function for one register pool. Filled and owned by the caller; the
// allocator only reads it.
struct RaProblem {
    u32 vreg_count;
    u32 instr_count;
    u32 block_count;
    const u32 *block_start;   // block_count + 1 entries, the last one instr_count
    const u32 *succ;          // 2 per block; RA_NONE or any index >= block_count is none
    const u32 *use_start;     // instr_count + 1
    const u32 *use_vreg;      // values read; entries >= vreg_count are ignored
    const u32 *def_start;     // instr_count + 1
    const u32 *def_vreg;      // values written; entries >= vreg_count are ignored
    const u8 *instr_flags;    // RA_INSTR_* per instruction
    const u32 *copy_src;      // per instruction: copied value or RA_NONE; null: no coalescing
    const u32 *alt_hint;      // per instruction: preferred register sharer or RA_NONE; may be null
    const u8 *vreg_flags;     // RA_VREG_* per value; null: all clear
    const u32 *pref_reg;      // per value: preferred register; >= reg_count (or negative) is none
    u32 reg_count;            // at most 32
    const u8 *reg_preserved;  // per register: 1 when it survives calls
    u8 loop_promotion;        // keep loops, promote in loops, compute edge moves
    u8 caller_saved_ok;       // RA_VREG_NEEDS_PRESERVED has no effect
};

struct RaResult {
    i32 *reg;                 // per value: base location
    u32 *rep;                 // per value: representative of its coalescing group
    u32 used_regs;            // every base or promotion register
    u32 *range_start;         // vreg_count + 1
    u32 *range_pos;           // a range holds from its position up to the next range
    i32 *range_reg;
    u32 *edge_move_start;     // 2 * block_count + 1, or null unless loop_promotion
    u32 *move_vreg;           // representative to move
    i32 *move_from;           // location at the end of the predecessor block
    i32 *move_to;             // location at the start of the successor block
    u32 *call_save;           // per instruction: registers to save before a rare call, or null
    u32 *call_restore;        // per instruction: registers to reload after it
};

// Work counters of one run, for measuring how the passes scale (never a time).
struct RaWork {
    u64 loop_steps;     // loop analysis: dominator walks, flood steps, body visits
    u64 promote_steps;  // loop promotion: live-list, candidate and overlap steps
};

// Fills result (previous contents are overwritten, not freed). Answers false
// only when the result's reg array cannot be allocated; otherwise true,
// possibly with every value in memory. Every allocation of the run that
// finds no memory is counted (opt_mem_failures): a caller whose output must
// not depend on the memory at hand compares the count around the call.
bool ra_allocate(const RaProblem *problem, RaResult *result);
// The same, adding the run's work counts to *work when work is not null.
bool ra_allocate_counted(const RaProblem *problem, RaResult *result, RaWork *work);
// Gives back the calling thread's scratch memory and its function working
// region (opt_frame_drop; the next run on the thread makes new ones). A thread
// that ran the allocator or the optimiser calls it before it ends.
void ra_scratch_release(void);

// Frees the result's arrays and sets their pointers to null; safe on null
// arrays. The arrays are taken with opt_malloc: a result made while the
// function working region is open must be done with before the region's close.
void ra_result_free(RaResult *result);
// Location of a value at a position; the result must have ranges and the
// value must be below vreg_count.
i32 ra_reg_at(const RaResult *result, u32 value, u32 pos);
// Location of a value at the last position of a block.
i32 ra_reg_in_block(const RaProblem *problem, const RaResult *result, u32 value, u32 block);
