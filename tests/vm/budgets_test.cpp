// The machine's memory budget: live bytes, one count shared by a root and
// its clones, large blocks refused before they are made, trap positions of
// the allocations an extern call makes, and the register-overflow message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm_build.h"

namespace {

struct Host {
    i64 live = 0;
    u64 largest = 0;  // the largest block the machine asked for
};
static void *host_alloc(void *u, u64 n) {
    Host *h = static_cast<Host *>(u);
    if (n > h->largest) h->largest = n;
    if (n > (1ull << 30)) return nullptr;
    h->live += static_cast<i64>(n);
    return malloc(n);
}
static void host_free(void *u, void *p, u64 n) {
    static_cast<Host *>(u)->live -= static_cast<i64>(n);
    free(p);
}

static VmState *make(TacModule *m, Host *h) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    if (h) {
        o.host_alloc = host_alloc;
        o.host_free = host_free;
        o.alloc_user = h;
    }
    return zirk_vm_create(m, &o);
}

// loop(n): n rounds of allocating `size` bytes and freeing them again.
static u32 alloc_free_loop(TB &t, u32 size) {
    u32 f = t.add_fn("loop", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0));
    t.e(f, b0, TAC_CONST_INT, 2, I(1));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b1, TAC_HEAP_ALLOC, 3, N(), N(), size);
    t.e(f, b1, TAC_HEAP_FREE, TAC_NONE, R(3));
    t.e(f, b1, TAC_ADD, 1, R(1), R(2));
    t.e(f, b1, TAC_CMP_LT, 4, R(1), R(0));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(4), I(b1), b2);
    t.e(f, b2, TAC_RET, TAC_NONE, R(1));
    return f;
}

// With or without a host allocator, a freed block gives back what it was
// counted for: 100 rounds of 1 MiB pass a 10 MB limit, in both loops.
TEST(VmBudgets, FreedBlocksGiveBackTheirBytes) {
    for (bool hosted : {false, true}) {
        for (bool checked : {false, true}) {
            TB t;
            u32 f = alloc_free_loop(t, 1u << 20);
            Host h;
            VmState *vm = make(t.m, hosted ? &h : nullptr);
            ASSERT_NE(vm, nullptr);
            vm->mem_limit = 10000000;
            vm->checked = checked;
            i64 before = vm->mem_used;
            u64 n = 100;
            EXPECT_EQ(zirk_vm_call(vm, f, &n, 1), 100u) << "hosted " << hosted << " checked " << checked;
            EXPECT_EQ(vm->error, nullptr) << vm->error;
            EXPECT_EQ(vm->mem_used, before);
            zirk_vm_destroy(vm);
            if (hosted) {
                EXPECT_EQ(h.live, 0);
            }
        }
    }
}

// A clone counts in its root: what workers hold together is held against
// the one limit, and a clone's free gives back to the same count.
TEST(VmBudgets, ClonesShareTheRootsCount) {
    TB t;
    VmState *root = make(t.m, nullptr);
    ASSERT_NE(root, nullptr);
    root->mem_limit = 16000000;
    VmState *c[4];
    void *blk[4];
    for (int i = 0; i < 4; i++) {
        c[i] = vm_clone(root);
        ASSERT_NE(c[i], nullptr);
        blk[i] = vm_alloc(c[i], 8u << 20, false);
        ASSERT_NE(blk[i], nullptr);
    }
    EXPECT_TRUE(vm_mem_take(c[0], blk[0], nullptr));
    EXPECT_EQ(c[0]->error, nullptr);
    const i64 one = root->mem_used;
    EXPECT_GE(one, static_cast<i64>(8u << 20));
    EXPECT_FALSE(vm_mem_take(c[1], blk[1], nullptr));  // 16 MiB in all: over 16 MB
    EXPECT_STREQ(c[1]->error, "trap: memory limit exceeded at ?:0:0\n");
    EXPECT_EQ(c[1]->trap_kind, static_cast<u32>(VM_TRAP_MEMORY));
    EXPECT_EQ(root->error, nullptr);
    EXPECT_EQ(root->mem_used, one);  // the refused block was never counted
    vm_dealloc(c[1], blk[1]);
    vm_release_block(c[2], blk[0]);  // freed by another worker than made it
    EXPECT_EQ(root->mem_used, 0);
    EXPECT_TRUE(vm_mem_take(c[3], blk[3], nullptr));
    EXPECT_GE(root->mem_used, static_cast<i64>(8u << 20));
    vm_release_block(c[3], blk[3]);
    vm_dealloc(root, blk[2]);
    EXPECT_EQ(root->mem_used, 0);
    for (VmState *x : c) vm_worker_free(x);
    zirk_vm_destroy(root);
}

// Workers taking and giving back blocks at once: the shared total never
// reads over the limit, so a worker's frame or block is never refused for a
// block another worker is being refused (whose trap is the one to report).
TEST(VmBudgets, RefusedBlocksNeverShowInTheSharedTotal) {
    TB t;
    VmState *root = make(t.m, nullptr);
    ASSERT_NE(root, nullptr);
    const i64 limit = 100000;
    root->mem_limit = limit;
    VmState *c[4];
    for (VmState *&x : c) {
        x = vm_clone(root);
        ASSERT_NE(x, nullptr);
    }
    int done = 0, ready = 0;
    i64 over = 0, refused = 0;
    std::vector<std::thread> th;
    for (VmState *x : c)
        th.emplace_back([x, &done, &ready, &refused] {
            __atomic_add_fetch(&ready, 1, __ATOMIC_SEQ_CST);
            while (__atomic_load_n(&ready, __ATOMIC_SEQ_CST) < 4) std::this_thread::yield();
            // Two blocks of 40,000 bytes a round: any other worker's block
            // at the same time puts a third over the 100,000-byte limit.
            for (int i = 0; i < 200000 && __atomic_load_n(&refused, __ATOMIC_SEQ_CST) < 2000; i++) {
                void *b[2];
                for (void *&p : b) {
                    p = vm_alloc(x, 40000, false);
                    if (vm_mem_take(x, p, nullptr)) continue;
                    __atomic_add_fetch(&refused, 1, __ATOMIC_SEQ_CST);
                    x->error = nullptr;
                    vm_dealloc(x, p);
                    p = nullptr;
                }
                for (void *p : b) vm_release_block(x, p);
            }
            __atomic_add_fetch(&done, 1, __ATOMIC_SEQ_CST);
        });
    while (__atomic_load_n(&done, __ATOMIC_SEQ_CST) < 4)
        if (vm_mem_total(root) > limit) over++;
    for (std::thread &x : th) x.join();
    EXPECT_EQ(over, 0);
    EXPECT_EQ(root->mem_used, 0);
    for (VmState *x : c) vm_worker_free(x);
    zirk_vm_destroy(root);
    if (refused == 0) GTEST_SKIP() << "the workers never ran at the same time: nothing was tested";
}

// A block over the limit is refused before it is asked of the allocator (so
// nothing of 4 GB is made and zeroed), at the instruction's position.
TEST(VmBudgets, LargeHeapAllocIsRefusedBeforeItIsMade) {
    for (u32 size : {0xFFFFFFFFu, 2000000u}) {
        TB t;
        u32 f = t.add_fn("f", 0, 2);
        u32 b = t.block(f);
        t.e(f, b, TAC_HEAP_ALLOC, 1, N(), N(), size, 0, 4);
        t.e(f, b, TAC_RET, TAC_NONE, R(1));
        Host h;
        VmState *vm = make(t.m, &h);
        vm->mem_limit = 1000000;
        zirk_vm_call(vm, f, nullptr, 0);
        EXPECT_STREQ(vm->error, "trap: memory limit exceeded at t.zk:4:1\n");
        EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_MEMORY));
        EXPECT_LT(h.largest, 1000000u);
        zirk_vm_destroy(vm);
        EXPECT_EQ(h.live, 0);
    }
}

// Frames count against the memory limit in the plain loop too, also where a
// call of one argument pushes its frame inline.
TEST(VmBudgets, FramesOfInlinePushesCountAgainstTheLimit) {
    TB t;
    u32 f = t.add_fn("f", 1, 4);  // f(n) = f(n - 1), without end
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 1, I(1), N(), 0, 0, 3);
    t.e(f, b, TAC_SUB, 2, R(0), R(1), 0, 0, 4);
    t.e(f, b, TAC_ARG, TAC_NONE, R(2), I(0), 0, 0, 5);
    t.e(f, b, TAC_CALL, 3, I(f), N(), 1, 0, 6);
    t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 7);
    for (i64 limit : {0ll, 100000ll}) {
        VmOptions o;
        memset(&o, 0, sizeof o);
        VmState *vm = zirk_vm_create(t.m, &o);
        ASSERT_NE(vm, nullptr);
        vm->mem_limit = limit;
        u64 n = 5;
        zirk_vm_call(vm, f, &n, 1);
        ASSERT_NE(vm->error, nullptr);
        EXPECT_STREQ(vm->error, limit ? "trap: memory limit exceeded at t.zk:6:1\n" : "trap: stack overflow at t.zk:6:1\n");
        zirk_vm_destroy(vm);
    }
}

// The allocations the machine makes while it answers an extern call trap at
// the calling instruction, not at "?:0:0".
TEST(VmBudgets, TrapInsideAnExternCallStandsAtTheCall) {
    TB t;
    u32 al = t.add_extern("__zirkrt_alloc", "zirkrt100");
    u32 w = t.add_fn("w", 1, 3);
    u32 b = t.block(w);
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 6);
    t.e(w, b, TAC_CALL, 1, I(al), N(), 1, 0, 7);
    t.e(w, b, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 8);
    for (bool hosted : {false, true}) {
        Host h;
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.intercept_rt_alloc = true;
        if (hosted) {
            o.host_alloc = host_alloc;
            o.host_free = host_free;
            o.alloc_user = &h;
        }
        VmState *vm = zirk_vm_create(t.m, &o);
        vm->mem_limit = 100000;
        u64 a = 1 << 20;
        EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 0u);
        EXPECT_STREQ(vm->error, "trap: memory limit exceeded at t.zk:7:1\n");
        EXPECT_LT(h.largest, 100000u);
        zirk_vm_destroy(vm);
    }
}

// The message of an instruction that names a register outside its frame
// names that register, whichever operand holds it.
TEST(VmBudgets, RegisterOverflowNamesTheRegisterOutside) {
    struct Case {
        u32 op, dst;
        i64 a, b;
        const char *want;
    } cases[] = {
        {TAC_MOVE_BYTES, 0, 1, 8, "(r8 >= 4)"},
        {TAC_MOVE_BYTES, 0, 9, 2, "(r9 >= 4)"},
        {TAC_MOVE_BYTES, 6, 1, 2, "(r6 >= 4)"},
        {TAC_ADD, 1, 2, 5, "(r5 >= 4)"},
        {TAC_ADD, 7, 2, 3, "(r7 >= 4)"},
    };
    for (const Case &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 0, 4);
        u32 b = t.block(f);
        t.e(f, b, c.op, c.dst, R(c.a), R(c.b));
        t.e(f, b, TAC_RET, TAC_NONE, R(0));
        VmState *vm = make(t.m, nullptr);
        testing::internal::CaptureStderr();
        zirk_vm_call(vm, f, nullptr, 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(vm->error, "register overflow");
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
        zirk_vm_destroy(vm);
    }
}

// The runtime-block test reads the word in front of a block: a block at
// the start of a page with an unreadable page before it (as an allocator
// without headers in front of its blocks places some) reads as unmarked,
// with no fault; a marked one there is still found.
TEST(VmBudgets, RuntimeMarkInFrontOfAPageStartIsReadSafely) {
#ifdef _WIN32
    u8 *two = static_cast<u8 *>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(two, nullptr);
    DWORD old;
    auto guard = [&](bool on) { VirtualProtect(two, 4096, on ? PAGE_NOACCESS : PAGE_READWRITE, &old); };
#else
    u8 *two = static_cast<u8 *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    auto guard = [&](bool on) { mprotect(two, 4096, on ? PROT_NONE : PROT_READ | PROT_WRITE); };
#endif
    u8 *block = two + 4096;
    guard(true);
    EXPECT_FALSE(vm_rt_mark_read(block, true));
    guard(false);
    u64 mark = reinterpret_cast<u64>(block) ^ VM_RT_BLOCK_MARKER;
    memcpy(block - 16, &mark, 8);
    EXPECT_TRUE(vm_rt_mark_read(block, true));
    memset(block - 16, 0, 8);
    EXPECT_FALSE(vm_rt_mark_read(block, true));
#ifdef _WIN32
    VirtualFree(two, 0, MEM_RELEASE);
#else
    munmap(two, 8192);
#endif
}

// Releasing and growing strings asks whether their block carries the
// bridge's mark. On a heap that keeps headers in front of its blocks the
// word before a page start is read directly: no system call per test.
TEST(VmBudgets, RuntimeMarkOfHeapBlocksAtPageStartsNeedsNoProbe) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(vm_sys_heap_keeps_headers());
#endif
    // Blocks of one page step through every 16-byte offset of a page.
    std::vector<void *> blocks;
    std::vector<void *> at_start;
    for (int i = 0; i < 4096 && at_start.size() < 4; i++) {
        void *b = malloc(4096);
        ASSERT_NE(b, nullptr);
        blocks.push_back(b);
        if ((reinterpret_cast<u64>(b) & 4095) < 16) at_start.push_back(b);
    }
    if (at_start.empty()) {
        for (void *b : blocks) free(b);
        GTEST_SKIP() << "this heap put no block at the start of a page";
    }
    u64 before = vm_rt_probe_count();
    for (void *b : at_start) EXPECT_FALSE(vm_rt_marked(b));
    u64 probes = vm_rt_probe_count() - before;
    if (vm_sys_heap_keeps_headers()) EXPECT_EQ(probes, 0u);
    else EXPECT_EQ(probes, at_start.size());
    for (void *b : blocks) free(b);
}

}  // namespace
