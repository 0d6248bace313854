// A function's working region, shared by the stages that work on one function
// at a time on a thread: inlining, optimising and the code generators' plan.
//
// opt_frame_mark notes the region's top, opt_frame takes an array above it
// (16-byte aligned, null on allocation failure), opt_frame_release gives back
// everything taken since the mark. Marks nest.
//
// The heap-like calls serve a stage whose passes allocate and free as they
// go. Between opt_frame_open and opt_frame_close on the thread, blocks up to
// a size come from the region and freeing one costs nothing (the close gives
// them all back); larger blocks, blocks taken outside an open stage and
// blocks the heap gave are the heap's own. A block of the region must not
// outlive the close. Under the address sanitizer every call is the heap's,
// and every array of opt_frame a heap block of its own.
//
// The thread's record is plain data (no destructor runs at thread exit on
// every platform alike): a thread gives the memory back with opt_frame_drop
// before it ends.
#pragma once

#include "../front/base.h"

struct OptFrameMark {
    void *region;
    size_t used;
};
OptFrameMark opt_frame_mark(void);
void *opt_frame(size_t bytes);
void *opt_frame_zero(size_t bytes);
void opt_frame_release(OptFrameMark mark);
OptFrameMark opt_frame_open(void);
void opt_frame_close(OptFrameMark mark);
void *opt_malloc(size_t bytes);
void *opt_calloc(size_t count, size_t size);
void *opt_realloc(void *p, size_t bytes);
void opt_free(void *p);
// Gives back the calling thread's region and its copy arena (the next use
// makes new ones).
void opt_frame_drop(void);
// The calling thread's arena for what one job makes and drops when it ends
// (a function's inlined and optimised copies): made on first use (null when
// memory runs out), given back to its first block by opt_copy_arena_done, so
// that a thread holds one job's copies at a time, not every job's until its
// output is taken.
struct ZirkArena;
ZirkArena *opt_copy_arena(void);
void opt_copy_arena_done(void);
// The allocations that found no memory, on any thread, counted by every
// call above and by the other working allocators that note theirs
// (opt_mem_note_failure): a stage that falls back when memory runs out
// compares the count before and after, and fails as out of memory instead
// of giving other output than it would with memory to spare (a failure
// elsewhere meanwhile fails it too: the build fails either way).
u32 opt_mem_failures(void);
void opt_mem_note_failure(void);
// A test's hook (null: none): each heap call of the working allocators asks
// it first and fails, counted, when it answers true.
void opt_mem_set_fail_hook(bool (*fails)(void));
bool opt_mem_hook_fails(void);
