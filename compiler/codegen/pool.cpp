// The worker pool: a shared counter hands out the indices; the helper
// threads are started per run and joined when it finishes.
#include "pool.h"

#include "../front/arena.h"

static u32 g_threads = 0;  // 0: not chosen yet

u32 codegen_threads(void) {
    if (g_threads == 0) {
        u32 n = codegen_processors();
        g_threads = n < CODEGEN_MAX_THREADS ? n : CODEGEN_MAX_THREADS;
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

void codegen_run_start(CodegenRun *run, u32 helpers, u32 count, void (*fn)(void *user, u32 index), void *user) {
    run->next.store(0, std::memory_order_relaxed);
    run->count = count;
    run->fn = fn;
    run->user = user;
    if (helpers > CODEGEN_MAX_THREADS - 1) helpers = CODEGEN_MAX_THREADS - 1;
    if (helpers > count) helpers = count;
    run->helper_count = helpers;
    // The optimiser and the planner recurse over blocks: the helpers get the
    // stack a main thread has.
    for (u32 t = 0; t < helpers; t++) run->helpers[t] = codegen_thread_start(run_share, run, 8ull << 20);
}

void codegen_run_finish(CodegenRun *run) {
    run_share(run);
    for (u32 t = 0; t < run->helper_count; t++)
        if (run->helpers[t]) codegen_thread_join(run->helpers[t]);
    run->helper_count = 0;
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
    ws->gather = gather;
    ws->job = job;
    ws->release = release;
    if (alloc(user, w0) && alloc(user, w1)) return true;
    release(w0);
    release(w1);
    ws->window[0] = ws->window[1] = nullptr;
    return false;
}

void *codegen_windows_rotate(CodegenWindows *ws, u32 at) {
    if (ws->running) {
        codegen_run_finish(&ws->run);
        ws->running = false;
        ws->cur ^= 1;
    } else {
        u32 jobs = 0;
        ws->gathered = ws->gather(ws->window[ws->cur], at, &jobs);
        codegen_parallel_for(ws->threads, jobs, ws->job, ws->window[ws->cur]);
    }
    void *next = ws->window[ws->cur ^ 1];
    u32 jobs = 0;
    ws->gathered = ws->gather(next, ws->gathered, &jobs);
    if (jobs) {
        codegen_run_start(&ws->run, ws->threads - 1, jobs, ws->job, next);
        ws->running = true;
    }
    return ws->window[ws->cur];
}

void codegen_windows_end(CodegenWindows *ws) {
    if (ws->running) codegen_run_finish(&ws->run);
    ws->running = false;
    for (u32 k = 0; k < 2; k++)
        if (ws->window[k]) ws->release(ws->window[k]);
    ws->window[0] = ws->window[1] = nullptr;
}

static std::atomic<u32> g_fail_every{0};
static std::atomic<u32> g_arena_calls{0};

ZirkArena *codegen_job_arena(u64 first_block_size) {
    u32 every = g_fail_every.load(std::memory_order_relaxed);
    if (every && (g_arena_calls.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0) return nullptr;
    return zirk_arena_create(first_block_size);
}

void codegen_fail_job_arenas(u32 every) {
    g_arena_calls.store(0, std::memory_order_relaxed);
    g_fail_every.store(every, std::memory_order_relaxed);
}
