// The worker pool: a shared counter hands out the indices; the threads are
// started per call and joined before it returns.
#include "pool.h"

#include <atomic>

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

namespace {
struct ParallelRun {
    std::atomic<u32> next;
    u32 count;
    void (*fn)(void *user, u32 index);
    void *user;
};
}  // namespace

static void run_share(void *arg) {
    ParallelRun *p = static_cast<ParallelRun *>(arg);
    for (;;) {
        u32 i = p->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= p->count) return;
        p->fn(p->user, i);
    }
}

void codegen_parallel_for(u32 threads, u32 count, void (*fn)(void *user, u32 index), void *user) {
    ParallelRun p;
    p.next.store(0, std::memory_order_relaxed);
    p.count = count;
    p.fn = fn;
    p.user = user;
    if (threads > CODEGEN_MAX_THREADS) threads = CODEGEN_MAX_THREADS;
    if (threads > count) threads = count;
    CodegenThread *helpers[CODEGEN_MAX_THREADS] = {};
    // The optimiser and the planner recurse over blocks: the helpers get the
    // stack a main thread has.
    for (u32 t = 1; t < threads; t++) helpers[t] = codegen_thread_start(run_share, &p, 8ull << 20);
    run_share(&p);
    for (u32 t = 1; t < threads; t++)
        if (helpers[t]) codegen_thread_join(helpers[t]);
}
