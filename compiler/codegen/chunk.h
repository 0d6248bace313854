// Chunks of functions emitted on the worker pool without optimising: the
// bookkeeping both generators keep of a chunk, the window of chunks the
// helpers fill, and the refusal text a job keeps for the emitting loop.
// Each target's chunk record starts with a CodegenChunk and adds its own
// buffers and context.
#pragma once
#include <atomic>
#include <cstdlib>

#include "codegen.h"
#include "pool.h"
#include "../tac/opt_mem.h"

struct CodegenChunk {
    u32 first, end;       // module functions first .. end - 1
    u32 body_count;       // the functions among them that the chunk emits
    u64 instrs;           // their instructions and blocks
    u32 taken;            // the functions the emitting loop has taken from it
    bool done;            // emitted (else the loop emits them itself)
    u32 emitted;          // records made: body_count, or up to the refused one
    bool refused;         // the last record's function was refused
    const char *refusal;  // its message, when it could be kept
    u32 *string_to;       // per chunk string: its index in the module's table
    // Kept from one use of the slot to the next.
    CodegenFixup *fixups;
    u32 fixup_count, fixup_cap;
    ZirkArena *arena;
};

// Working buffers a chunk's job uses while it emits and keeps nothing of
// afterwards (a target's per-function fixups and tables): a window holds one
// set for each thread that may run its jobs at once, so that they are
// touched once for each thread, not once for each chunk. Heap blocks, freed
// with the window.
struct CodegenWork {
    std::atomic<u8> busy;
    void *mem[2];
    u64 cap[2];
};

// An arena for what optimising jobs keep until the emitting loop takes it
// (strings, unwind, refusal text): a window holds one for each thread that
// may run its jobs at once, filled by the jobs run on it in turn and emptied
// when the window is gathered again (its jobs all taken), instead of an
// arena for each job slot that each kept a block of its own.
struct CodegenOut {
    std::atomic<u8> busy;
    ZirkArena *arena;
};
// count sets (null when they cannot be made: the jobs then keep their own).
CodegenOut *codegen_outs_make(u32 count);
// A set of `outs` no other job holds, its arena made on first use; null when
// every set is held or its arena cannot be made (the job then keeps its own),
// or, *refused, when the test hook refuses the job an arena (it then does
// nothing: the emitting loop makes its function). Given back by
// codegen_out_give.
CodegenOut *codegen_out_take(CodegenOut *outs, u32 count, bool *refused);
void codegen_out_give(CodegenOut *o);
// Empties every set's arena (no job holds one, and what they kept is taken).
void codegen_outs_reset(CodegenOut *outs, u32 count);
void codegen_outs_free(CodegenOut *outs, u32 count);
// For tests: the arenas the sets made since the last call, and the jobs
// that found no set (and kept what they made in their slot's own arena).
void codegen_out_counts(u64 *made, u64 *missed);

struct CodegenEmitWindow {
    const void *start;  // the target's context between two functions
    TacModule *module;
    u8 *chunks;         // `size` records of `stride` bytes, each starting with a CodegenChunk
    u32 stride, size, count, used;
    u32 max_instrs;     // a chunk ends after this many instructions
    u32 max_fns;        // or after this many functions (0: by instructions alone)
    bool (*takes)(const TacFn *f);  // the functions a chunk emits
    void (*release)(void *chunk);   // frees the target's part of a record
    // Per function below fn_counted: its instructions and blocks, from the
    // module's count (null, and functions added later: counted here).
    const u32 *fn_instrs;
    u32 fn_counted;
    u32 lead;  // the gathered chunk of the most instructions (the first of equals)
    u32 threads;        // that run its jobs (set by codegen_emit_begin)
    CodegenWork *work;  // work_count sets (none: each chunk keeps its own)
    u32 work_count;
};

CodegenChunk *codegen_emit_chunk(CodegenEmitWindow *w, u32 k);
// The function whose optimising job is so much larger than the others'
// (fn_instrs: each one's instructions and blocks) that, made in its turn,
// it would end long after them: it is made beside the windows from the
// start instead (codegen_side_start). TAC_NONE when there is none.
u32 codegen_heavy_fn(const TacModule *m, const u32 *fn_instrs, bool (*takes)(const TacFn *f));
// The order a window's jobs (job k makes function fn_of[k]) are handed out
// in: largest first by fn_instrs (the window waits for its last job, which
// is then a small one), in window order among equals and without a table.
void codegen_order_jobs(u32 *order, const u32 *fn_of, u32 count, const u32 *fn_instrs);
// The jobs of one window of optimising jobs on `threads` threads, for a
// module of fn_count functions.
u32 codegen_window_jobs(u32 threads, u32 fn_count);
// Makes both windows of chunks like `like` (size: chunks per thread) for
// `job` to emit on `threads` threads; false when the pool is not used. Each
// window's largest chunk is emitted first (codegen_emit_lead).
bool codegen_emit_begin(CodegenWindows *ws, CodegenEmitWindow ew[2], u32 threads, CodegenEmitWindow *like,
                        void (*job)(void *window, u32 index));
// The window callbacks for codegen_windows_begin: gathers chunks from a
// function on; makes a window like the one `user` points at; frees one.
u32 codegen_emit_gather(void *window, u32 from, u32 *jobs);
bool codegen_emit_window_alloc(void *user, void *window);
void codegen_emit_window_free(void *window);
// Ends the windows as codegen_windows_end does once every job is taken, the
// two window records (`windows`, the pair codegen_windows_begin was given,
// trivially copyable records of window_size bytes each) then moved and
// freed by their release on a helper beside what the caller does next
// (codegen_pool_defer; at once without one): nothing reads them after the
// emitting loop. The records at `windows` are left holding nothing of their own.
void codegen_windows_end_beside(CodegenWindows *ws, void *windows, size_t window_size);
// The gathered window's lead job: its chunk of the most instructions.
u32 codegen_emit_lead(void *window);
// The chunk the emitting loop takes its next function (at module function
// `at`) from, rotating the windows when the current one is used up, once
// its job is done (a streamed window's may still be making); *p is the
// function's place in the chunk.
CodegenChunk *codegen_emit_take(CodegenWindows *ws, CodegenEmitWindow ew[2], u32 at, u32 *p);

// A set of working buffers of w no other job holds, or null (the job then
// uses its chunk's own); given back by codegen_work_give when the job is done.
CodegenWork *codegen_work_take(CodegenEmitWindow *w);
void codegen_work_give(CodegenWork *k);
// For tests: the jobs since the last call that took a set, and those that
// found every set of their window held (and used their chunk's own buffers);
// how many sets each window made from now on holds (CODEGEN_WORK_SETS_AUTO:
// one for each thread and the emitting loop's).
void codegen_work_counts(u64 *taken, u64 *missed);
enum : u32 { CODEGEN_WORK_SETS_AUTO = 0xFFFFFFFFu };
void codegen_set_work_sets(u32 sets);

// A generator's own fixup list (heap, through codegen_realloc) made twice
// as large, 256 entries at first; false, the list as it was, when that
// finds no memory or passes 2^32 entries.
bool codegen_fixups_double(CodegenFixup **fixups, u32 *cap);
// A job's start on a chunk: its arena made or emptied (false without one:
// the emitting loop then emits those functions itself), no fixups kept.
bool codegen_chunk_begin(CodegenChunk *c);
// Appends a function's fixups to the chunk's; false when memory runs out.
bool codegen_chunk_keep_fixups(CodegenChunk *c, const CodegenFixup *fx, u32 n);
// A job's end on a chunk that added `string_count` strings: done when the
// table that renumbers them could be made.
void codegen_chunk_end(CodegenChunk *c, u32 string_count);

// What a job emitted, moved into the module's tables by the emitting loop.
// Interns the job's strings s[0..n) into r, to[k] their index there; false
// when memory runs out (to[k] is then TAC_NONE).
bool codegen_take_strings(ZirkArena *arena, CodegenResult *r, u32 *str_cap, const CodegenString *s, u32 n, u32 *to);
// Moves the fixups fx[0..n) of code placed at `start`: calls and function
// addresses to `calls`, the rest to r's; a string reference local to the job
// (its target with CODEGEN_LOCAL_STRING set) gets its module index from
// string_to. False when memory runs out.
enum : u32 { CODEGEN_LOCAL_STRING = 0x80000000u };
bool codegen_take_fixups(ZirkArena *arena, CodegenResult *r, CodegenFixup **calls, u32 *call_count, u32 *call_cap,
                         const CodegenFixup *fx, u32 n, u32 start, const u32 *string_to);

// Reports "error: <what> in '<fn>'": kept in `arena` as *refusal when there
// is one (printed at once when the text finds no room), else printed.
void codegen_report_refusal(const TacFn *fn, ZirkArena *arena, const char **refusal, const char *what);
// The refusal kept when the generator's heap ran out: never printed; the
// module's generation fails as out of memory instead (see codegen_mark_oom).
extern const char codegen_oom_refusal[];
// Marks the caller's arena as out of memory, so that the build reports its
// one out-of-memory diagnostic for a generation that gave no module.
void codegen_mark_oom(ZirkArena *arena);
// malloc, calloc and realloc for the generators' buffers, counted for the
// test hook codegen_set_fail_alloc; freed with free.
// Off (the usual case), each is one load before the C library's call.
extern std::atomic<u32> g_codegen_fail_alloc;
bool codegen_alloc_fails(void);
inline bool codegen_alloc_hooked(void) { return g_codegen_fail_alloc.load(std::memory_order_relaxed) != 0; }
// A failure is also noted on the thread's count (opt_mem_failures).
inline void *codegen_noted(void *p, size_t n) {
    if (!p && n) opt_mem_note_failure();
    return p;
}
inline void *codegen_malloc(size_t n) {
    return codegen_noted(codegen_alloc_hooked() && codegen_alloc_fails() ? nullptr : malloc(n), n);
}
inline void *codegen_calloc(size_t n, size_t size) {
    return codegen_noted(codegen_alloc_hooked() && codegen_alloc_fails() ? nullptr : calloc(n, size), n * size);
}
inline void *codegen_realloc(void *p, size_t n) {
    return codegen_noted(codegen_alloc_hooked() && codegen_alloc_fails() ? nullptr : realloc(p, n), n);
}
// Prints a kept refusal, or for codegen_oom_refusal marks `arena`.
void codegen_print_refusal(ZirkArena *arena, const char *refusal);
