// Threads and the thread mark, locks and condition variables under load, the
// wake event, thread-local slots, the profiler's sampler and console signals.
#include "rt_test.h"
#include <atomic>
#include <thread>

namespace {

TEST(RtThreads, FixedAnswersOfWhatThisPlatformLacks) {
    EXPECT_EQ(RT(__zirkrt_poll_new)(), -12);
    EXPECT_EQ(RT(__zirkrt_poll_ctl)(), -12);
    EXPECT_EQ(RT(__zirkrt_poll_wait)(), -12);
    EXPECT_EQ(RT(__zirkrt_poll_wake)(), -12);
    EXPECT_EQ(RT(__zirkrt_poll_close)(), -12);
    EXPECT_EQ(RT(__zirkrt_sock_pair)(), -12);
    EXPECT_EQ(RT(__zirkrt_hot_poll)(), -1);
    EXPECT_EQ(RT(__zirkrt_threads)(), 1);
}

std::atomic<int64_t> g_seen_mark{-1};
std::atomic<int> g_spawned_done{0};

int64_t report_mark(int64_t arg) {
    g_seen_mark = RT(__zirkrt_on_zirk_thread)() * 100 + arg;
    g_spawned_done++;
    return 0;
}

TEST(RtThreads, TheThreadMark) {
    auto on = RT(__zirkrt_on_zirk_thread);
    auto mark = RT(__zirkrt_thread_mark);
    EXPECT_EQ(on(), 1);  // the thread that loaded the library
    int64_t seen[4] = {-1, -1, -1, -1};
    std::thread t([&] {
        seen[0] = on();
        mark(1);
        seen[1] = on();
        mark(0);
        seen[2] = on();
    });
    t.join();
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 0);
    EXPECT_EQ(RT(__zirkrt_thread_spawn)(nullptr, 0), -7);
    ASSERT_EQ(RT(__zirkrt_thread_spawn)(report_mark, 7), 0);
    while (g_spawned_done.load() == 0) Sleep(1);
    EXPECT_EQ(g_seen_mark.load(), 107);  // marked inside the spawned function
}

struct Counter {
    void *lock;
    void *cond;
    int64_t value;
    int64_t target;
    std::atomic<int> finished;
};

int64_t add_many(int64_t arg) {
    Counter *c = (Counter *)arg;
    for (int i = 0; i < 2000; i++) {
        RT(__zirkrt_lock)(c->lock);
        c->value++;
        if (c->value == c->target) RT(__zirkrt_cond_wake)(c->cond);
        RT(__zirkrt_unlock)(c->lock);
    }
    c->finished++;
    return 0;
}

TEST(RtThreads, ManyThreadsContendForOneLock) {
    Counter c = {RT(__zirkrt_lock_new)(), RT(__zirkrt_cond_new)(), 0, 16 * 2000, {0}};
    ASSERT_NE(c.lock, nullptr);
    ASSERT_NE(c.cond, nullptr);
    for (int i = 0; i < 16; i++) ASSERT_EQ(RT(__zirkrt_thread_spawn)(add_many, (int64_t)&c), 0);
    RT(__zirkrt_lock)(c.lock);
    while (c.value != c.target) RT(__zirkrt_cond_wait)(c.cond, c.lock, -1);
    int64_t v = c.value;
    RT(__zirkrt_unlock)(c.lock);
    EXPECT_EQ(v, 16 * 2000);
    while (c.finished.load() != 16) Sleep(1);
    RT(__zirkrt_free)(c.lock);
    RT(__zirkrt_free)(c.cond);
    EXPECT_EQ(RT(__zirkrt_lock)(nullptr), -7);
    EXPECT_EQ(RT(__zirkrt_cond_wake)(nullptr), -7);
}

// A ping-pong of many rounds between two threads: each round waits for the
// other's wake, so one lost wake-up would hang the round (the time-out of each
// wait is long and the rounds are counted, not timed).
struct PingPong {
    void *lock, *cond;
    int64_t turn, rounds;
};

int64_t pong(int64_t arg) {
    PingPong *p = (PingPong *)arg;
    RT(__zirkrt_lock)(p->lock);
    for (int64_t i = 0; i < p->rounds; i++) {
        while (p->turn % 2 == 0) RT(__zirkrt_cond_wait)(p->cond, p->lock, -1);
        p->turn++;
        RT(__zirkrt_cond_wake)(p->cond);
    }
    RT(__zirkrt_unlock)(p->lock);
    return 0;
}

TEST(RtThreads, NoLostWakeUps) {
    PingPong p = {RT(__zirkrt_lock_new)(), RT(__zirkrt_cond_new)(), 0, 3000};
    ASSERT_EQ(RT(__zirkrt_thread_spawn)(pong, (int64_t)&p), 0);
    RT(__zirkrt_lock)(p.lock);
    for (int64_t i = 0; i < p.rounds; i++) {
        while (p.turn % 2 == 1) RT(__zirkrt_cond_wait)(p.cond, p.lock, -1);
        p.turn++;
        RT(__zirkrt_cond_wake)(p.cond);
    }
    while (p.turn != 2 * p.rounds) RT(__zirkrt_cond_wait)(p.cond, p.lock, -1);
    RT(__zirkrt_unlock)(p.lock);
    EXPECT_EQ(p.turn, 2 * p.rounds);
    // A wait with time-out 0 returns at once with the lock held again.
    RT(__zirkrt_lock)(p.lock);
    EXPECT_EQ(RT(__zirkrt_cond_wait)(p.cond, p.lock, 0), 0);
    RT(__zirkrt_unlock)(p.lock);
}

TEST(RtThreads, TheWakeEvent) {
    // Before the handle exists, a signal does nothing (no other test of this
    // program asks for the handle).
    EXPECT_EQ(RT(__zirkrt_wake_signal)(), 0);
    int64_t h = RT(__zirkrt_wake_handle)();
    ASSERT_GT(h, 0);
    EXPECT_EQ(WaitForSingleObject((HANDLE)h, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(RT(__zirkrt_wake_handle)(), h);
    EXPECT_EQ(RT(__zirkrt_wake_signal)(), 0);
    EXPECT_EQ(WaitForSingleObject((HANDLE)h, 0), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject((HANDLE)h, 0), (DWORD)WAIT_TIMEOUT);  // auto-reset: one wait
    RT(__zirkrt_wake_signal)();
    EXPECT_EQ(RT(__zirkrt_wake_clear)(), 0);
    EXPECT_EQ(WaitForSingleObject((HANDLE)h, 0), (DWORD)WAIT_TIMEOUT);
    // Many threads asking at once all get the one handle.
    std::atomic<int> differ{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            if (RT(__zirkrt_wake_handle)() != h) differ++;
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(differ.load(), 0);
    // A signal from another thread wakes a wait here.
    std::thread t([] { RT(__zirkrt_wake_signal)(); });
    EXPECT_EQ(WaitForSingleObject((HANDLE)h, 60000), (DWORD)WAIT_OBJECT_0);
    t.join();
}

TEST(RtThreads, ThreadLocalSlots) {
    int64_t slot = RT(__zirkrt_tls_new)();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(RT(__zirkrt_tls_get)(slot), nullptr);
    int a = 1, b = 2;
    EXPECT_EQ(RT(__zirkrt_tls_set)(slot, &a), 0);
    void *other_before = &b, *other_after = &b;
    std::thread t([&] {
        other_before = RT(__zirkrt_tls_get)(slot);
        RT(__zirkrt_tls_set)(slot, &b);
        other_after = RT(__zirkrt_tls_get)(slot);
    });
    t.join();
    EXPECT_EQ(other_before, nullptr);
    EXPECT_EQ(other_after, &b);
    EXPECT_EQ(RT(__zirkrt_tls_get)(slot), &a);
    EXPECT_NE(RT(__zirkrt_tls_new)(), slot);
}

// Frame-pointer code on the busy thread (this file is built with frame
// pointers), so the walk has frames to follow; the call through a volatile
// pointer keeps each level a real frame.
// The deepest level sets *deep before it spins, so a sampler waits for the
// whole chain rather than for a time.
int64_t spin_deep(std::atomic<int> *stop, std::atomic<int> *deep, int depth);
int64_t (*volatile g_spin)(std::atomic<int> *, std::atomic<int> *, int) = spin_deep;
__attribute__((noinline)) int64_t spin_deep(std::atomic<int> *stop, std::atomic<int> *deep, int depth) {
    if (depth > 0) return g_spin(stop, deep, depth - 1) + 1;
    deep->store(1);
    int64_t n = 0;
    while (!stop->load()) n++;
    return n;
}

TEST(RtThreads, TheSamplerOnABusyThread) {
    std::atomic<int> stop{0}, deep{0};
    std::atomic<int64_t> handle{0};
    RtStackRange range = {};
    std::thread busy([&] {
        RtStackRange r;
        int64_t h = RT(__zirkrt_prof_self)(&r);
        range = r;
        handle = h;
        spin_deep(&stop, &deep, 6);
    });
    while (!deep.load()) Sleep(1);
    int64_t h = handle.load();
    ASSERT_GT(h, 0);
    EXPECT_LT(range.low, range.high);
    auto sample = RT(__zirkrt_prof_sample);
    uint64_t out[64] = {};
    EXPECT_EQ(sample(h, range.low, range.high, out, 0), 0);
    EXPECT_EQ(sample(h, range.low, range.high, out, 1), 1);
    EXPECT_NE(out[0], 0u);
    // A range that holds no frame pointer: only the instruction pointer.
    EXPECT_EQ(sample(h, 16, 32, out, 64), 1);
    int64_t best = 0;
    for (int i = 0; i < 50 && best < 4; i++) {
        int64_t n = sample(h, range.low, range.high, out, 64);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 64);
        if (n > best) best = n;
        Sleep(1);
    }
    EXPECT_GE(best, 4) << "the frame chain of the busy thread";
    // A range reaching far past the stack stops the walk; it never faults.
    int64_t wide = sample(h, 0, ~0ull, out, 64);
    EXPECT_GE(wide, 1);
    stop = 1;
    busy.join();
    // The caller's own thread is refused rather than suspended for ever.
    RtStackRange mine;
    int64_t self = RT(__zirkrt_prof_self)(&mine);
    EXPECT_EQ(sample(self, mine.low, mine.high, out, 8), 0);
    EXPECT_EQ(RT(__zirkrt_close)(self), 0);
    EXPECT_EQ(RT(__zirkrt_close)(h), 0);
    EXPECT_EQ(sample(h, range.low, range.high, out, 8), 0);  // a closed handle
}

// Code without frame pointers uses the frame-pointer register for anything:
// here it holds -8 while the thread spins, so a walk that adds 16 to it wraps
// past the top of the address space. *inside is set once it holds it.
void spin_with_wild_frame_pointer(std::atomic<int> *stop, std::atomic<int> *inside) {
    asm volatile(
        "push %%rbp\n\t"
        "mov $-8, %%rbp\n\t"
        "movl $1, (%1)\n"
        "1:\n\t"
        "pause\n\t"
        "cmpl $0, (%0)\n\t"
        "je 1b\n\t"
        "pop %%rbp"
        :
        : "r"(stop), "r"(inside)
        : "memory", "cc");
}

TEST(RtThreads, TheSamplerStopsAtAFramePointerNearTheTopOfMemory) {
    std::atomic<int> stop{0}, inside{0};
    std::atomic<int64_t> handle{0};
    RtStackRange range = {};
    std::thread busy([&] {
        RtStackRange r;
        int64_t h = RT(__zirkrt_prof_self)(&r);
        range = r;
        handle = h;
        spin_with_wild_frame_pointer(&stop, &inside);
    });
    while (!inside.load()) Sleep(1);
    uint64_t out[8] = {};
    for (int i = 0; i < 10; i++) EXPECT_EQ(RT(__zirkrt_prof_sample)(handle.load(), range.low, range.high, out, 8), 1);
    stop = 1;
    busy.join();
    RT(__zirkrt_close)(handle.load());
}

TEST(RtThreads, SignalSocketOpensOnceAndAnswersOnlyItself) {
    auto open = RT(__zirkrt_signals_open);
    auto next = RT(__zirkrt_signals_next);
    auto close = RT(__zirkrt_signals_close);
    for (int64_t mask : {0LL, 8LL, 0x10000LL, 1LL, -1LL}) EXPECT_EQ(open(mask), -7) << mask;
    int64_t s = open(4);
    ASSERT_GT(s, 0);
    EXPECT_EQ(open(4), -3);
    EXPECT_EQ(next(s), 0);
    EXPECT_EQ(next(s + 4), -7);
    RtPollEntry e = {s, 1, 0};
    EXPECT_EQ(RT(__zirkrt_sock_poll)(&e, 1, 0), 0);
    // Console events are not raised in this process: under Wine it has no
    // console of its own, and an event sent to the console group would reach
    // the processes around it too. ConsoleEventsThroughTheSignalSocket raises
    // them in a child with a console of its own.
    EXPECT_EQ(close(s + 4), -7);
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(close(s), -7);
    EXPECT_EQ(next(s), -7);
    int64_t again = open(0x8000 | 4);
    ASSERT_GT(again, 0);
    EXPECT_EQ(close(again), 0);
    // Closed through the socket exports instead: the signal state goes with
    // it, so the value, once the system hands it out again, is never written
    // to by the console handler or closed by signals_close.
    int64_t third = open(4);
    ASSERT_GT(third, 0);
    EXPECT_EQ(RT(__zirkrt_sock_close)(third), 0);
    EXPECT_EQ(next(third), -7);
    EXPECT_EQ(close(third), -7);
    int64_t fourth = open(4);
    ASSERT_GT(fourth, 0);
    EXPECT_EQ(close(fourth), 0);
}

}  // namespace

namespace {

// Console events reach the signal socket: a child with a console of its own
// raises an event on it. A wanted interrupt is delivered as 2 and the child
// goes on; an unwanted one is left to the system's default, which ends it.
TEST(RtThreads, ConsoleEventsThroughTheSignalSocket) {
    struct Case {
        const char *mask, *event;
        int64_t code;  // the child's exit code
    };
    const Case cases[] = {
        {"4", "0", 102},        // Ctrl-C, interrupt wanted
        {"4", "1", 102},        // Ctrl-Break, interrupt wanted
        {"0x8004", "0", 102},   // with terminate wanted too
        {"0x8000", "0", -1},    // only terminate wanted: the default ends the child
    };
    for (const Case &c : cases) {
        std::string env = std::string("RT_CHILD=signals") + '\0' + "RT_DLL=" + ZIRKRT_DLL + '\0' + "RT_MASK=" +
                          c.mask + '\0' + "RT_EVENT=" + c.event + '\0';
        std::string prog = RT_CHILD;
        RtSpawnRequest r = {};
        r.program = u8(prog);
        r.program_len = n8(prog);
        r.env = u8(env);
        r.env_len = n8(env);
        r.env_count = 4;
        r.std_in = r.std_out = r.std_err = -1;
        r.flags = 1;  // a console of its own, with its own handles
        int64_t pid;
        int64_t h = RT(__zirkrt_proc_spawn)(&r, &pid);
        ASSERT_GT(h, 0);
        RtWaitResult w = {};
        ASSERT_EQ(RT(__zirkrt_proc_wait)(h, 60000000000LL, &w), 1);
        RT(__zirkrt_proc_close)(h);
        if (w.exit_code == 90) {
            // Wine raises Ctrl-C but not Ctrl-Break on a whole console.
            printf("note: console event %s could not be raised here%s\n", c.event, on_wine() ? " (Wine)" : "");
            continue;
        }
        if (c.code < 0) {
            EXPECT_TRUE(w.exit_code < 90 || w.exit_code > 115) << c.mask << " " << c.event << ": " << w.exit_code;
        } else {
            EXPECT_EQ(w.exit_code, c.code) << c.mask << " " << c.event;
        }
    }
}

// Threads opening the signal socket at once: exactly one gets it.
TEST(RtThreads, SignalOpensRaceForOneSocket) {
    std::atomic<int> opened{0}, refused{0};
    std::atomic<int64_t> sock{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            int64_t s = RT(__zirkrt_signals_open)(4);
            if (s > 0) {
                opened++;
                sock = s;
            } else if (s == -3) {
                refused++;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(RT(__zirkrt_signals_close)(sock.load()), 0);
}

}  // namespace
