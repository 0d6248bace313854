// The generators' worker pool: the per-function stages that read the module
// and write only their own records (inlining, optimising, planning, emitting
// into a buffer of the job's own) run on a few threads; the caller then
// appends the functions in module order, so the output does not depend on
// how many threads did the work. One set of helper
// threads serves a whole module's generation (codegen_pool_begin/end): each
// run is offered to them instead of starting threads of its own.
#pragma once
#include <atomic>

#include "../front/base.h"

// A large program may use up to CODEGEN_MAX_THREADS threads; by default a
// compile takes one per processor, at most CODEGEN_DEFAULT_THREADS (past that
// a small program's helpers cost more to start and wake than they give).
enum : u32 { CODEGEN_MAX_THREADS = 16, CODEGEN_DEFAULT_THREADS = 8 };

// Threads the generators use (1: everything on the calling thread).
u32 codegen_threads(void);
// 0: one per processor, at most CODEGEN_DEFAULT_THREADS; 1 turns the pool
// off; more than CODEGEN_MAX_THREADS is CODEGEN_MAX_THREADS.
void codegen_set_threads(u32 n);
// Calls fn(user, i) once for every i below count, on up to `threads`
// threads, the caller one of them; returns when every call has returned.
// The calls take their indices from a shared counter, so a thread that
// cannot be started leaves its share to the others.
void codegen_parallel_for(u32 threads, u32 count, void (*fn)(void *user, u32 index), void *user);
// Items per job when `count` items are cut into jobs for `threads` threads:
// `most`, or fewer when that leaves a thread less than CODEGEN_JOBS_PER_THREAD
// jobs (the run waits for its last job: a few large ones leave the threads
// that drew the others idle), but never below CODEGEN_JOB_LEAST.
enum : u32 { CODEGEN_JOBS_PER_THREAD = 4, CODEGEN_JOB_LEAST = 8 };
u32 codegen_job_items(u32 count, u32 threads, u32 most);

struct CodegenThread;
// Starts the helpers (threads - 1) that the runs of this thread use until
// the matching codegen_pool_end; calls nest, the outermost one counts. A run
// started while another is offered, or on another thread, starts threads of
// its own; a helper that cannot be started leaves its share to the others.
void codegen_pool_begin(u32 threads);
void codegen_pool_end(void);
// Tells the helpers of the outermost pool to end and returns at once; the
// matching codegen_pool_end then only waits for them, so the caller's work
// in between overlaps their ending. Runs started in between start threads
// of their own. Does nothing inside a nested pool or without helpers.
void codegen_pool_dismiss(void);
// Whether this thread has a pool whose helpers take the runs it offers
// (no thread is started for them): a run of a few short calls is then
// worth offering.
bool codegen_pool_ready(void);
// Threads the pool has started since the program began (test hook).
u64 codegen_thread_starts(void);
// The caller starts the first helpers of a pool and each helper starts more
// while any are left, as the caller goes on (a helper that cannot be
// started leaves its share to the others); test hook: waits until they are
// done starting them.
void codegen_pool_wait_started(void);
// A helper that finds no run spins a little while, then sleeps; an offered
// run wakes only as many sleeping ones as it has room for beyond those
// spinning. Test hooks: the times a sleeping helper was woken since the
// program began, and a wait until every helper of this thread's pool is
// started and asleep.
u64 codegen_pool_wakes(void);
void codegen_pool_wait_asleep(void);
// Test hook: from now on every `every`-th thread cannot be started (0: all can).
void codegen_fail_thread_starts(u32 every);
// Functions the generators took as a pool job emitted them, since the
// program began (test hook), and the count's step.
u64 codegen_pool_emitted(void);
void codegen_note_pool_emitted(void);

// A run of codegen_parallel_for split in two, so that the caller can do
// other work while `helpers` threads make a start: codegen_run_start returns
// at once, codegen_run_finish takes the caller's share of what is left and
// returns when every call has returned.
struct CodegenRun {
    std::atomic<u32> next;
    u32 count;
    void (*fn)(void *user, u32 index);
    void *user;
    CodegenThread *helpers[CODEGEN_MAX_THREADS];
    u32 helper_count;  // threads started, or (pooled) helpers that may join
    u32 joined;        // pooled: helpers that joined
    bool pooled;       // offered to the pool's helpers
};
void codegen_run_start(CodegenRun *run, u32 helpers, u32 count, void (*fn)(void *user, u32 index), void *user);
void codegen_run_finish(CodegenRun *run);
// A run beside the offered ones, taken whole by the first helper free for
// it (a job far larger than the rest, started early so that it is not the
// last to end): codegen_side_start returns at once, codegen_side_finish
// does what no helper took on the calling thread and returns when every
// call has returned. Up to CODEGEN_SIDE_RUNS side runs at a time, each on a
// helper of its own; without helpers (or with as many side runs offered or
// running as there is room for) the finish does all of it.
enum : u32 { CODEGEN_SIDE_RUNS = 2 };
void codegen_side_start(CodegenRun *run, u32 count, void (*fn)(void *user, u32 index), void *user);
void codegen_side_finish(CodegenRun *run);
// Work whose end nobody waits for (memory given back): fn(user) goes to a
// helper of this thread's pool as a side run, beside what the caller does
// next, and the pool's end (or dismissal, or the next such call) waits for
// it; without a pool or without room for it, it runs at once on the caller.
void codegen_pool_defer(void (*fn)(void *user), void *user);

// Two windows of jobs rotated over a module's functions: while the caller
// emits the functions of one, the helpers make the next. The target keeps
// its own window records and passes how to make, fill and run them.
//
// A window that holds the rest of the module (stream_end: the module's
// function count, set by a caller that waits for each job with
// codegen_windows_await; 0: never) is streamed: the rotation that makes it
// returns at once, and the caller takes its jobs in order as they are done,
// making jobs itself while one it waits for is not, so that emitting the
// first jobs overlaps making the last (a module of one window was made
// whole before the caller emitted any of it, with the helpers idle after).
enum : u32 { CODEGEN_STREAM_JOBS = 64 };
struct CodegenWindows {
    void *window[2];
    u32 cur;       // the window being emitted
    u32 gathered;  // the function after the last one gathered
    u32 threads;
    bool running;  // the helpers are making the other window
    bool streaming;  // the current window is being made by `run`, job by job
    u32 stream_end;  // see above
    std::atomic<u64> made;  // streaming: bit k, job k of the current window is done
    CodegenRun run;
    // Fills a window with the jobs from function `from` on; sets *jobs and
    // answers the function after the last one taken.
    u32 (*gather)(void *window, u32 from, u32 *jobs);
    void (*job)(void *window, u32 index);
    void (*release)(void *window);
    // The job of a gathered window handed out first, the others following
    // in window order (null, or 0: all in window order): a job much larger
    // than the rest then starts at once instead of ending the window's run
    // long after them. Set by the caller after codegen_windows_begin.
    u32 (*lead)(void *window);
    void *making;     // the window the run in progress makes
    u32 making_lead;  // its lead job
};
// Makes both windows with alloc(user, window); false (both released) when
// they cannot be made, and the caller then works without the pool.
bool codegen_windows_begin(CodegenWindows *ws, u32 threads, void *w0, void *w1, bool (*alloc)(void *user, void *window),
                           void *user, u32 (*gather)(void *window, u32 from, u32 *jobs),
                           void (*job)(void *window, u32 index), void (*release)(void *window));
// Called when every job of the current window has been emitted, at function
// `at`: finishes the window the helpers were making (or, the first time,
// makes one from `at` on every thread), starts the helpers on the next and
// answers the window now current.
void *codegen_windows_rotate(CodegenWindows *ws, u32 at);
// Returns once job `index` of the current window is done (at once unless
// the window is streamed); meanwhile the caller makes jobs not yet taken.
void codegen_windows_await(CodegenWindows *ws, u32 index);
// Waits for the helpers and releases both windows.
void codegen_windows_end(CodegenWindows *ws);

struct ZirkArena;
// The arena a pool job makes its copy in (null when it cannot be made: the
// caller then does that function's work on its own thread, as with one
// thread, so the output never depends on it).
ZirkArena *codegen_job_arena(u64 first_block_size);
// The test hook's answer for a job that keeps its output in an arena it
// did not make (a window's per-thread set): true when it is refused one.
bool codegen_job_arena_refused(void);
// Test hook: from now on every `every`-th job arena cannot be made
// (0: all can).
void codegen_fail_job_arenas(u32 every);

// The platform layer: starts a thread running fn(arg) with a stack of
// `stack` bytes (null when it cannot be started), and waits for one to end.
CodegenThread *codegen_thread_start(void (*fn)(void *arg), void *arg, u64 stack);
void codegen_thread_join(CodegenThread *t);
// A lock with two conditions (0 and 1): wait releases the lock while it
// sleeps on one and holds it again when woken (make answers null when it
// cannot be made).
struct CodegenSignal;
CodegenSignal *codegen_signal_make(void);
void codegen_signal_free(CodegenSignal *s);
void codegen_signal_lock(CodegenSignal *s);
void codegen_signal_unlock(CodegenSignal *s);
void codegen_signal_wait(CodegenSignal *s, u32 cond);
void codegen_signal_wake(CodegenSignal *s, u32 cond);
// Wakes one thread asleep on the condition (if any).
void codegen_signal_wake_one(CodegenSignal *s, u32 cond);
// Processors the system offers (at least 1).
u32 codegen_processors(void);
// Lets another thread run on this processor (a short wait for a job).
void codegen_thread_yield(void);
// A steady clock in nanoseconds (for bounding a spin, never for output).
u64 codegen_clock_ns(void);
