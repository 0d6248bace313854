// The worker pool: a shared counter hands out the indices. Between
// codegen_pool_begin and codegen_pool_end one set of helper threads waits
// for runs and joins each; without it a run starts its own threads and
// joins them when it finishes.
#include "pool.h"

#include <cstdlib>

#include "../front/arena.h"
#include "ra/ra.h"

static u32 g_threads = 0;  // 0: not chosen yet

u32 codegen_threads(void) {
    if (g_threads == 0) {
        u32 n = codegen_processors();
        g_threads = n < CODEGEN_DEFAULT_THREADS ? n : CODEGEN_DEFAULT_THREADS;
    }
    return g_threads;
}

void codegen_set_threads(u32 n) {
    if (n > CODEGEN_MAX_THREADS) n = CODEGEN_MAX_THREADS;
    g_threads = n;
}

static void run_share(void *arg) {
    CodegenRun *p = static_cast<CodegenRun *>(arg);
    for (;;) {
        u32 i = p->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= p->count) return;
        p->fn(p->user, i);
    }
}

// A thread started for one run: its share, then the register allocator's
// scratch memory goes back before the thread ends.
static void share_thread(void *arg) {
    run_share(arg);
    ra_scratch_release();
}

static std::atomic<u64> g_thread_starts{0};
static std::atomic<u32> g_fail_starts_every{0};
static std::atomic<u32> g_start_calls{0};

u64 codegen_thread_starts(void) { return g_thread_starts.load(std::memory_order_relaxed); }

static std::atomic<u64> g_pool_emitted{0};
u64 codegen_pool_emitted(void) { return g_pool_emitted.load(std::memory_order_relaxed); }
void codegen_note_pool_emitted(void) { g_pool_emitted.fetch_add(1, std::memory_order_relaxed); }

void codegen_fail_thread_starts(u32 every) {
    g_start_calls.store(0, std::memory_order_relaxed);
    g_fail_starts_every.store(every, std::memory_order_relaxed);
}

// The optimiser and the planner recurse over blocks: the helpers get the
// stack a main thread has.
static CodegenThread *start_helper(void (*fn)(void *arg), void *arg) {
    u32 every = g_fail_starts_every.load(std::memory_order_relaxed);
    if (every && (g_start_calls.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0) return nullptr;
    CodegenThread *t = codegen_thread_start(fn, arg, 8ull << 20);
    if (t) g_thread_starts.fetch_add(1, std::memory_order_relaxed);
    return t;
}

// The helpers of one module's generation. Everything but the helpers'
// handles is read and written under `sig`'s lock (`seq`, `busy` and `quit`
// are also read without it by a thread spinning for them); the helpers wait
// on its condition POOL_OFFER for a run, the caller on POOL_IDLE for them to
// leave one, so neither wakes the other for nothing.
struct CodegenPool {
    CodegenSignal *sig;
    CodegenRun *run;  // the run offered to the helpers (null: none)
    CodegenRun *side[CODEGEN_SIDE_RUNS];  // side runs offered, each to one helper (null: none, or taken)
    std::atomic<u64> seq;   // counts the runs offered
    std::atomic<u32> busy;  // helpers working on `run`
    u32 side_busy;    // side runs a helper is working on
    std::atomic<bool> quit;
    CodegenThread *helpers[CODEGEN_MAX_THREADS];  // the handles of those started
    u32 started;
    u32 wanted;        // helpers asked for
    u32 helper_count;  // helpers that may join a run: those wanted, less those that could not be started
    u32 claimed;       // starts taken on by a thread (the caller or a helper)
    u32 settled;       // of those, the ones done (started or failed)
    u32 running;       // helpers that began to run
    u32 idle;          // helpers waiting for a run, spinning or asleep
    u32 asleep;        // of those, the ones asleep on POOL_OFFER
    u32 promised;      // spinning ones that runs offered count on and that did not come yet
    CodegenRun later;   // the work handed over by codegen_pool_defer, as a side run
    void (*later_fn)(void *user);
    void *later_user;
    bool later_active;  // `later` was started and not finished
};

enum : u32 { POOL_OFFER = 0, POOL_IDLE = 1 };

// The caller starts one helper itself; each helper, once running, starts
// more while any are left, so the starts spread over the threads already
// there (7 helpers: 4 starts deep instead of 7). A first helper slow to get
// a processor would hold up the rest: a run offered while none is running
// yet has the caller start one more before it takes its share.
enum : u32 { POOL_CALLER_STARTS = 1 };

// A helper that finds no run spins for POOL_SPIN_NS before it sleeps, and
// the caller as long for the helpers inside a run before it sleeps: the
// runs of one compile follow each other closely, and a run taken by a
// spinning helper costs no wake of a sleeping one. A helper whose last wait
// for a run was longer than POOL_LONG_WAIT_NS spins only POOL_SPIN_SHORT_NS
// the next time (a large program's serial stretches are long: spinning
// through them only burns a processor). The spin looks at the clock every
// POOL_SPIN_STEP rounds and lets another thread have the processor then, so
// that on a loaded machine it takes little from others.
enum : u32 { POOL_SPIN_NS = 300000, POOL_SPIN_SHORT_NS = 30000, POOL_LONG_WAIT_NS = 1000000, POOL_SPIN_STEP = 256 };

static inline void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spins until done(p, arg) or `ns` have passed; answers done.
static bool spin_for(bool (*done)(CodegenPool *p, u64 arg), CodegenPool *p, u64 arg, u64 ns) {
    u64 until = 0;
    for (;;) {
        for (u32 k = 0; k < POOL_SPIN_STEP; k++) {
            if (done(p, arg)) return true;
            cpu_relax();
        }
        u64 now = codegen_clock_ns();
        if (!until) until = now + ns;
        else if (now >= until) return done(p, arg);
        codegen_thread_yield();
    }
}

static thread_local CodegenPool *t_pool = nullptr;
static thread_local CodegenPool *t_dismissed = nullptr;  // told to end, not yet joined
static thread_local u32 t_pool_depth = 0;

static void pool_helper(void *arg);

// Starts helpers while any are left to start and the pool is not told to
// end: at most `most` of them, or more while none of those would start.
// Every start taken on is settled, so the pool's end knows when every
// handle is recorded.
static void start_helpers(CodegenPool *p, u32 most) {
    u32 ok = 0;
    for (u32 k = 0;; k++) {
        codegen_signal_lock(p->sig);
        bool take = !p->quit.load(std::memory_order_relaxed) && p->claimed < p->wanted && (k < most || !ok);
        if (take) p->claimed++;
        codegen_signal_unlock(p->sig);
        if (!take) return;
        CodegenThread *h = start_helper(pool_helper, p);
        codegen_signal_lock(p->sig);
        if (h) p->helpers[p->started++] = h;
        else p->helper_count--;
        p->settled++;
        codegen_signal_unlock(p->sig);
        codegen_signal_wake(p->sig, POOL_IDLE);
        ok += h != nullptr;
    }
}

static std::atomic<u64> g_pool_wakes{0};
u64 codegen_pool_wakes(void) { return g_pool_wakes.load(std::memory_order_relaxed); }

static bool offered(CodegenPool *p, u64 seen) {
    return p->quit.load(std::memory_order_relaxed) || p->seq.load(std::memory_order_relaxed) != seen;
}

static bool left(CodegenPool *p, u64) { return p->busy.load(std::memory_order_acquire) == 0; }

// Called with the lock held and `seen` the last run this helper looked
// at: returns, the lock held, once a run newer than `seen` is offered or
// the pool is told to end. Spins for *spin_ns before it sleeps, and sets
// it for the next wait from how long this one took.
static void await_offer(CodegenPool *p, u64 seen, u64 *spin_ns) {
    if (offered(p, seen)) return;
    p->idle++;
    codegen_signal_unlock(p->sig);
    u64 from = codegen_clock_ns();
    bool soon = spin_for(offered, p, seen, *spin_ns);
    codegen_signal_lock(p->sig);
    bool slept = false;
    while (!p->quit.load(std::memory_order_relaxed) && p->seq.load(std::memory_order_relaxed) == seen) {
        slept = true;
        p->asleep++;
        codegen_signal_wait(p->sig, POOL_OFFER);
        p->asleep--;
        g_pool_wakes.fetch_add(1, std::memory_order_relaxed);
    }
    p->idle--;
    *spin_ns = soon || codegen_clock_ns() - from <= POOL_LONG_WAIT_NS ? POOL_SPIN_NS : POOL_SPIN_SHORT_NS;
    // A helper that never slept is one an offer may have counted on.
    if (!slept && p->promised) p->promised--;
}

static void pool_helper(void *arg) {
    CodegenPool *p = static_cast<CodegenPool *>(arg);
    codegen_signal_lock(p->sig);
    p->running++;
    codegen_signal_unlock(p->sig);
    start_helpers(p, CODEGEN_MAX_THREADS);
    codegen_signal_lock(p->sig);
    u64 seen = 0;
    u64 spin_ns = POOL_SPIN_NS;
    for (;;) {
        await_offer(p, seen, &spin_ns);
        if (p->quit.load(std::memory_order_relaxed)) break;
        seen = p->seq.load(std::memory_order_relaxed);
        CodegenRun *s = nullptr;
        for (u32 k = 0; k < CODEGEN_SIDE_RUNS && !s; k++)
            if ((s = p->side[k])) p->side[k] = nullptr;
        if (s) {
            // One helper takes a side run whole; the others go on with the
            // offered runs. The run's `joined` tells its finish a helper is
            // inside.
            s->joined = 1;
            p->side_busy++;
            codegen_signal_unlock(p->sig);
            run_share(s);
            codegen_signal_lock(p->sig);
            s->joined = 0;
            p->side_busy--;
            codegen_signal_wake(p->sig, POOL_IDLE);
            // Another side run may wait for a helper: look again.
            seen = p->seq.load(std::memory_order_relaxed) - 1;
            continue;
        }
        CodegenRun *r = p->run;
        if (!r || r->joined >= r->helper_count) continue;
        r->joined++;
        p->busy.fetch_add(1, std::memory_order_relaxed);
        codegen_signal_unlock(p->sig);
        run_share(r);
        codegen_signal_lock(p->sig);
        // Released: a caller that sees no helper left inside without the
        // lock sees all they wrote.
        if (p->busy.fetch_sub(1, std::memory_order_release) == 1 && !p->run) codegen_signal_wake(p->sig, POOL_IDLE);
    }
    codegen_signal_unlock(p->sig);
    ra_scratch_release();
}

// Offers a new run (or side run) that `want` helpers may join; called with
// the lock held, which it releases. Wakes only as many sleeping helpers as
// the run has room for beyond the spinning ones not yet counted on.
static void offer(CodegenPool *p, u32 want) {
    p->seq.fetch_add(1, std::memory_order_relaxed);
    u32 awake = p->idle - p->asleep;
    u32 spinning = awake > p->promised ? awake - p->promised : 0;
    u32 counted = want < spinning ? want : spinning;
    p->promised += counted;
    u32 wake = want - counted;
    u32 asleep = p->asleep;
    codegen_signal_unlock(p->sig);
    if (!wake || !asleep) return;
    if (wake >= asleep) {
        codegen_signal_wake(p->sig, POOL_OFFER);
        return;
    }
    for (u32 k = 0; k < wake; k++) codegen_signal_wake_one(p->sig, POOL_OFFER);
}

void codegen_pool_begin(u32 threads) {
    if (t_pool_depth++) return;
    if (threads > CODEGEN_MAX_THREADS) threads = CODEGEN_MAX_THREADS;
    if (threads <= 1) return;
    CodegenPool *p = static_cast<CodegenPool *>(calloc(1, sizeof(CodegenPool)));
    if (!p) return;
    p->sig = codegen_signal_make();
    if (!p->sig) {
        free(p);
        return;
    }
    u32 wanted = threads - 1;
    p->wanted = p->helper_count = wanted;
    // This thread starts one and goes on with its work (a start is some
    // 50 microseconds of its time); until one starts, it keeps starting
    // them itself.
    start_helpers(p, POOL_CALLER_STARTS);
    t_pool = p;
}

bool codegen_pool_ready(void) {
    CodegenPool *p = t_pool;
    if (!p) return false;
    codegen_signal_lock(p->sig);
    bool ready = p->helper_count > 0 && !p->run;
    codegen_signal_unlock(p->sig);
    return ready;
}

// Waits, the lock held, until every start taken on is settled and no more
// will be taken on.
static void await_starts(CodegenPool *p) {
    while (p->settled < p->claimed || (p->claimed < p->wanted && !p->quit.load(std::memory_order_relaxed)))
        codegen_signal_wait(p->sig, POOL_IDLE);
}

void codegen_pool_wait_started(void) {
    CodegenPool *p = t_pool;
    if (!p) return;
    codegen_signal_lock(p->sig);
    await_starts(p);
    codegen_signal_unlock(p->sig);
}

void codegen_pool_wait_asleep(void) {
    CodegenPool *p = t_pool;
    if (!p) return;
    codegen_signal_lock(p->sig);
    await_starts(p);
    while (p->asleep < p->started) {
        codegen_signal_unlock(p->sig);
        codegen_thread_yield();
        codegen_signal_lock(p->sig);
    }
    codegen_signal_unlock(p->sig);
}

static void tell_to_end(CodegenPool *p) {
    codegen_signal_lock(p->sig);
    p->quit.store(true, std::memory_order_relaxed);
    codegen_signal_unlock(p->sig);
    codegen_signal_wake(p->sig, POOL_OFFER);
}

static void finish_later(CodegenPool *p) {
    if (!p->later_active) return;
    codegen_side_finish(&p->later);
    p->later_active = false;
}

void codegen_pool_dismiss(void) {
    if (t_pool_depth != 1 || !t_pool) return;
    finish_later(t_pool);
    tell_to_end(t_pool);
    t_dismissed = t_pool;
    t_pool = nullptr;
}

void codegen_pool_end(void) {
    if (!t_pool_depth || --t_pool_depth) return;
    CodegenPool *p = t_pool ? t_pool : t_dismissed;
    if (t_pool) {
        finish_later(t_pool);
        tell_to_end(t_pool);
    }
    t_pool = t_dismissed = nullptr;
    if (!p) return;
    // Every handle is known once every start taken on is settled.
    codegen_signal_lock(p->sig);
    await_starts(p);
    codegen_signal_unlock(p->sig);
    for (u32 t = 0; t < p->started; t++) codegen_thread_join(p->helpers[t]);
    codegen_signal_free(p->sig);
    free(p);
}

static void run_reset(CodegenRun *run, u32 count, void (*fn)(void *user, u32 index), void *user) {
    run->next.store(0, std::memory_order_relaxed);
    run->count = count;
    run->fn = fn;
    run->user = user;
    run->pooled = false;
    run->joined = 0;
    run->helper_count = 0;
}

void codegen_run_start(CodegenRun *run, u32 helpers, u32 count, void (*fn)(void *user, u32 index), void *user) {
    run_reset(run, count, fn, user);
    if (helpers > CODEGEN_MAX_THREADS - 1) helpers = CODEGEN_MAX_THREADS - 1;
    if (helpers > count) helpers = count;
    if (!helpers) return;
    CodegenPool *p = t_pool;
    if (p) {
        codegen_signal_lock(p->sig);
        if (!p->run) {
            run->pooled = true;
            run->helper_count = helpers < p->helper_count ? helpers : p->helper_count;
            p->run = run;
            bool none_running = !p->running && p->claimed < p->wanted;
            offer(p, run->helper_count);
            if (none_running) start_helpers(p, 1);
            return;
        }
        codegen_signal_unlock(p->sig);
    }
    run->helper_count = helpers;
    for (u32 t = 0; t < helpers; t++) run->helpers[t] = start_helper(share_thread, run);
}

void codegen_run_finish(CodegenRun *run) {
    run_share(run);
    if (run->pooled) {
        // No helper joins once the run is withdrawn; wait for those inside.
        CodegenPool *p = t_pool;
        codegen_signal_lock(p->sig);
        p->run = nullptr;
        if (p->busy.load(std::memory_order_relaxed)) {
            // The helpers inside are near their ends: spin for them first.
            codegen_signal_unlock(p->sig);
            spin_for(left, p, 0, POOL_SPIN_NS);
            codegen_signal_lock(p->sig);
            while (p->busy.load(std::memory_order_acquire)) codegen_signal_wait(p->sig, POOL_IDLE);
        }
        codegen_signal_unlock(p->sig);
        run->pooled = false;
        return;
    }
    for (u32 t = 0; t < run->helper_count; t++)
        if (run->helpers[t]) codegen_thread_join(run->helpers[t]);
    run->helper_count = 0;
}

void codegen_side_start(CodegenRun *run, u32 count, void (*fn)(void *user, u32 index), void *user) {
    run_reset(run, count, fn, user);
    CodegenPool *p = t_pool;
    if (!p || !count) return;
    codegen_signal_lock(p->sig);
    u32 offered = 0, free_slot = CODEGEN_SIDE_RUNS;
    for (u32 k = 0; k < CODEGEN_SIDE_RUNS; k++) {
        if (p->side[k]) offered++;
        else if (free_slot == CODEGEN_SIDE_RUNS) free_slot = k;
    }
    // A side run per helper at most, so that the offered runs keep some.
    if (free_slot < CODEGEN_SIDE_RUNS && offered + p->side_busy < CODEGEN_SIDE_RUNS &&
        offered + p->side_busy < p->helper_count) {
        run->pooled = true;
        p->side[free_slot] = run;
        offer(p, 1);
        return;
    }
    codegen_signal_unlock(p->sig);
}

void codegen_side_finish(CodegenRun *run) {
    run_share(run);
    if (!run->pooled) return;
    // Withdrawn if no helper took it yet; else wait for the one inside.
    CodegenPool *p = t_pool;
    codegen_signal_lock(p->sig);
    for (u32 k = 0; k < CODEGEN_SIDE_RUNS; k++)
        if (p->side[k] == run) p->side[k] = nullptr;
    while (run->joined) codegen_signal_wait(p->sig, POOL_IDLE);
    codegen_signal_unlock(p->sig);
    run->pooled = false;
}

static void later_job(void *user, u32) {
    CodegenPool *p = static_cast<CodegenPool *>(user);
    p->later_fn(p->later_user);
}

void codegen_pool_defer(void (*fn)(void *user), void *user) {
    CodegenPool *p = t_pool;
    if (!p) {
        fn(user);
        return;
    }
    finish_later(p);  // one at a time: the one before is done, or is done now
    p->later_fn = fn;
    p->later_user = user;
    codegen_side_start(&p->later, 1, later_job, p);
    if (p->later.pooled) {
        p->later_active = true;
        return;
    }
    fn(user);
}

u32 codegen_job_items(u32 count, u32 threads, u32 most) {
    u64 want = static_cast<u64>(threads ? threads : 1) * CODEGEN_JOBS_PER_THREAD;
    u64 per = (count + want - 1) / want;
    if (per < CODEGEN_JOB_LEAST) per = CODEGEN_JOB_LEAST;
    return per < most ? static_cast<u32>(per) : most;
}

void codegen_parallel_for(u32 threads, u32 count, void (*fn)(void *user, u32 index), void *user) {
    CodegenRun run;
    codegen_run_start(&run, threads ? threads - 1 : 0, count, fn, user);
    codegen_run_finish(&run);
}

bool codegen_windows_begin(CodegenWindows *ws, u32 threads, void *w0, void *w1, bool (*alloc)(void *user, void *window),
                           void *user, u32 (*gather)(void *window, u32 from, u32 *jobs),
                           void (*job)(void *window, u32 index), void (*release)(void *window)) {
    ws->window[0] = w0;
    ws->window[1] = w1;
    ws->cur = ws->gathered = 0;
    ws->threads = threads;
    ws->running = false;
    ws->streaming = false;
    ws->stream_end = 0;
    ws->made.store(0, std::memory_order_relaxed);
    ws->gather = gather;
    ws->job = job;
    ws->release = release;
    ws->lead = nullptr;
    ws->making = nullptr;
    ws->making_lead = 0;
    if (alloc(user, w0) && alloc(user, w1)) return true;
    release(w0);
    release(w1);
    ws->window[0] = ws->window[1] = nullptr;
    return false;
}

// The window's job handed out as the run's index-th: the lead first, then
// the others in window order.
static u32 lead_order(u32 index, u32 lead) { return index == 0 ? lead : index <= lead ? index - 1 : index; }

// Points the run about to start at `window` and its lead job (0 when the
// lead is out of its jobs).
static void make_next(CodegenWindows *ws, void *window, u32 jobs) {
    u32 lead = ws->lead ? ws->lead(window) : 0;
    ws->making = window;
    ws->making_lead = lead < jobs ? lead : 0;
}

static void window_job(void *user, u32 index) {
    CodegenWindows *ws = static_cast<CodegenWindows *>(user);
    ws->job(ws->making, lead_order(index, ws->making_lead));
}

// A job of a streamed window, marked done for the caller's wait.
static void stream_job(void *user, u32 index) {
    CodegenWindows *ws = static_cast<CodegenWindows *>(user);
    u32 k = lead_order(index, ws->making_lead);
    ws->job(ws->window[ws->cur], k);
    ws->made.fetch_or(1ull << k, std::memory_order_release);
}

// Every job of a streamed window was awaited: only the helpers' leaving
// is left to wait for.
static void stream_end(CodegenWindows *ws) {
    if (!ws->streaming) return;
    codegen_run_finish(&ws->run);
    ws->streaming = false;
}

void *codegen_windows_rotate(CodegenWindows *ws, u32 at) {
    stream_end(ws);
    if (ws->running) {
        codegen_run_finish(&ws->run);
        ws->running = false;
        ws->cur ^= 1;
    } else {
        u32 jobs = 0;
        ws->gathered = ws->gather(ws->window[ws->cur], at, &jobs);
        if (ws->stream_end && ws->gathered >= ws->stream_end && ws->threads > 1 && jobs > 1 &&
            jobs <= CODEGEN_STREAM_JOBS) {
            // Nothing is left for another window: the caller takes the
            // jobs as they are done.
            ws->made.store(0, std::memory_order_relaxed);
            make_next(ws, ws->window[ws->cur], jobs);
            codegen_run_start(&ws->run, ws->threads - 1, jobs, stream_job, ws);
            ws->streaming = true;
            return ws->window[ws->cur];
        }
        make_next(ws, ws->window[ws->cur], jobs);
        codegen_parallel_for(ws->threads, jobs, window_job, ws);
    }
    void *next = ws->window[ws->cur ^ 1];
    u32 jobs = 0;
    ws->gathered = ws->gather(next, ws->gathered, &jobs);
    if (jobs) {
        make_next(ws, next, jobs);
        codegen_run_start(&ws->run, ws->threads - 1, jobs, window_job, ws);
        ws->running = true;
    }
    return ws->window[ws->cur];
}

void codegen_windows_await(CodegenWindows *ws, u32 index) {
    if (!ws->streaming || index >= ws->run.count) return;
    u64 bit = 1ull << index;
    while (!(ws->made.load(std::memory_order_acquire) & bit)) {
        // The jobs are taken in order (the lead first): one not yet taken
        // comes after the one waited for, and making it is this thread's
        // share.
        u32 i = ws->run.next.load(std::memory_order_relaxed) < ws->run.count
                    ? ws->run.next.fetch_add(1, std::memory_order_relaxed)
                    : ws->run.count;
        if (i < ws->run.count) stream_job(ws, i);
        else codegen_thread_yield();
    }
}

void codegen_windows_end(CodegenWindows *ws) {
    stream_end(ws);
    if (ws->running) codegen_run_finish(&ws->run);
    ws->running = false;
    for (u32 k = 0; k < 2; k++)
        if (ws->window[k]) ws->release(ws->window[k]);
    ws->window[0] = ws->window[1] = nullptr;
}

static std::atomic<u32> g_fail_every{0};
static std::atomic<u32> g_arena_calls{0};

bool codegen_job_arena_refused(void) {
    u32 every = g_fail_every.load(std::memory_order_relaxed);
    return every && (g_arena_calls.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0;
}

ZirkArena *codegen_job_arena(u64 first_block_size) {
    return codegen_job_arena_refused() ? nullptr : zirk_arena_create(first_block_size);
}

void codegen_fail_job_arenas(u32 every) {
    g_arena_calls.store(0, std::memory_order_relaxed);
    g_fail_every.store(every, std::memory_order_relaxed);
}
