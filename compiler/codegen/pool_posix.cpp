// The worker pool's threads on POSIX systems.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "pool.h"

// Wraps pthreads for the worker pool: threads with a chosen stack size, a monotonic clock, a
// processor count, and a lock with two condition variables. The record made by
// codegen_thread_start is handed to thread_main and freed by codegen_thread_join, so a started
// thread must be joined exactly once. A CodegenSignal must outlive its users, and
// codegen_signal_wait needs the lock held by the caller.
struct CodegenThread {
    pthread_t id;
    void (*fn)(void *arg);
    void *arg;
};

static void *thread_main(void *p) {
    CodegenThread *t = static_cast<CodegenThread *>(p);
    t->fn(t->arg);
    return nullptr;
}

CodegenThread *codegen_thread_start(void (*fn)(void *arg), void *arg, u64 stack) {
    CodegenThread *t = static_cast<CodegenThread *>(malloc(sizeof(CodegenThread)));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        // A size the system refuses leaves the default in attr, and the thread still starts.
        pthread_attr_setstacksize(&attr, static_cast<size_t>(stack));
        // fn and arg are stored before this call because the new thread may read them at once; id
        // may be written after it runs, so thread_main must not rely on it.
        ok = pthread_create(&t->id, &attr, thread_main, t) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        free(t);
        return nullptr;
    }
    return t;
}

void codegen_thread_join(CodegenThread *t) {
    pthread_join(t->id, nullptr);
    free(t);
}

void codegen_thread_yield(void) { sched_yield(); }

u64 codegen_clock_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u32 codegen_processors(void) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure, which becomes 1.
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<u32>(n);
}

struct CodegenSignal {
    pthread_mutex_t lock;
    pthread_cond_t cond[2];
};

CodegenSignal *codegen_signal_make(void) {
    CodegenSignal *s = static_cast<CodegenSignal *>(malloc(sizeof(CodegenSignal)));
    if (!s) return nullptr;
    if (pthread_mutex_init(&s->lock, nullptr) != 0) {
        free(s);
        return nullptr;
    }
    if (pthread_cond_init(&s->cond[0], nullptr) != 0) {
        pthread_mutex_destroy(&s->lock);
        free(s);
        return nullptr;
    }
    if (pthread_cond_init(&s->cond[1], nullptr) != 0) {
        pthread_cond_destroy(&s->cond[0]);
        pthread_mutex_destroy(&s->lock);
        free(s);
        return nullptr;
    }
    return s;
}

void codegen_signal_free(CodegenSignal *s) {
    pthread_cond_destroy(&s->cond[0]);
    pthread_cond_destroy(&s->cond[1]);
    pthread_mutex_destroy(&s->lock);
    free(s);
}

void codegen_signal_lock(CodegenSignal *s) { pthread_mutex_lock(&s->lock); }
void codegen_signal_unlock(CodegenSignal *s) { pthread_mutex_unlock(&s->lock); }
// The lock is released while sleeping and held again on return. Wakeups can be spurious, so
// callers must test their condition again.
void codegen_signal_wait(CodegenSignal *s, u32 cond) { pthread_cond_wait(&s->cond[cond & 1], &s->lock); }
void codegen_signal_wake(CodegenSignal *s, u32 cond) { pthread_cond_broadcast(&s->cond[cond & 1]); }
void codegen_signal_wake_one(CodegenSignal *s, u32 cond) { pthread_cond_signal(&s->cond[cond & 1]); }
