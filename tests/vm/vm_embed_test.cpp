// Reusing a machine for a fresh run of its program: the globals start over,
// what the runs made is freed (also what a trap abandoned), the counters of
// the limits start at zero and the prepared functions stay.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vm/vm.h"
#include "vm_build.h"

namespace {

struct Host {
    i64 live = 0;     // bytes
    i64 blocks = 0;   // blocks
};
void *host_alloc(void *u, u64 n) {
    Host *h = static_cast<Host *>(u);
    h->live += static_cast<i64>(n);
    h->blocks++;
    return malloc(n);
}
void host_free(void *u, void *p, u64 n) {
    Host *h = static_cast<Host *>(u);
    h->live -= static_cast<i64>(n);
    h->blocks--;
    free(p);
}

VmState *make(TacModule *m, Host *h) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = host_alloc;
    o.host_free = host_free;
    o.alloc_user = h;
    o.optimize = true;
    return zirk_vm_create(m, &o);
}

// A module of the cases below: a word global starting at 5 and a global
// with a 16-byte block; bump() adds 1 to the word and 7 to the block's first
// word and returns both summed; leak(n) makes a block of n bytes and drops
// it; deep(d) calls itself d times, makes a block at the bottom, then
// divides by zero.
struct Program {
    TB t;
    u32 word, blk, bump, leak, deep;
    Program() {
        word = tac_module_add_global(t.m, "word", 4, RK_I64);
        t.m->globals[word].init_value = 5;
        t.m->globals[word].has_init = 1;
        blk = tac_module_add_global(t.m, "blk", 3, RK_I64);
        t.m->globals[blk].storage_size = 16;
        t.m->globals[blk].align = 8;

        bump = t.add_fn("bump", 0, 8);
        t.kind(bump, 3, RK_PTR);
        u32 b = t.block(bump);
        t.e(bump, b, TAC_LOAD_GLOBAL, 1, I(word));
        t.e(bump, b, TAC_CONST_INT, 2, I(1));
        t.e(bump, b, TAC_ADD, 1, R(1), R(2));
        t.e(bump, b, TAC_STORE_GLOBAL, TAC_NONE, I(word), R(1));
        t.e(bump, b, TAC_GLOBAL_ADDR, 3, I(blk));
        t.e(bump, b, TAC_LOAD_PTR, 4, R(3), N(), 8);
        t.e(bump, b, TAC_CONST_INT, 5, I(7));
        t.e(bump, b, TAC_ADD, 4, R(4), R(5));
        t.e(bump, b, TAC_STORE_PTR, TAC_NONE, R(3), R(4), 8);
        t.e(bump, b, TAC_ADD, 6, R(1), R(4));
        t.e(bump, b, TAC_RET, TAC_NONE, R(6));

        leak = t.add_fn("leak", 1, 4);
        b = t.block(leak);
        t.e(leak, b, TAC_HEAP_ALLOC, 1, R(0));
        t.e(leak, b, TAC_CONST_INT, 2, I(0));
        t.e(leak, b, TAC_RET, TAC_NONE, R(2));

        deep = t.add_fn("deep", 1, 8);
        u32 b0 = t.block(deep), b1 = t.block(deep), b2 = t.block(deep);
        t.e(deep, b0, TAC_CONST_INT, 1, I(0));
        t.e(deep, b0, TAC_CMP_EQ, 2, R(0), R(1));
        t.e(deep, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
        t.e(deep, b1, TAC_HEAP_ALLOC, 3, N(), N(), 4096);
        t.e(deep, b1, TAC_DIV, 4, R(0), R(1), 0, 0, 9);
        t.e(deep, b1, TAC_RET, TAC_NONE, R(4));
        t.e(deep, b2, TAC_CONST_INT, 5, I(1));
        t.e(deep, b2, TAC_SUB, 6, R(0), R(5));
        t.e(deep, b2, TAC_ARG, TAC_NONE, R(6), I(0));
        t.e(deep, b2, TAC_CALL, 7, I(deep), N(), 1);
        t.e(deep, b2, TAC_RET, TAC_NONE, R(7));
    }
};

}  // namespace

// Every run after a rewind sees the globals as a new machine does, and only
// the first run prepares the function it calls.
TEST(VmEmbed, RewindStartsTheGlobalsOverAndKeepsThePreparedCode) {
    Program p;
    Host h;
    VmState *vm = make(p.t.m, &h);
    ASSERT_NE(vm, nullptr);
    HostBlockHeader *mark = nullptr;
    u64 stamps = 0;
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(zirk_vm_call(vm, p.bump, nullptr, 0), 13u) << "run " << k;
        EXPECT_EQ(vm->error, nullptr);
        if (k == 0) stamps = vm->prep_stamps;
        EXPECT_EQ(vm->prep_stamps, stamps) << "run " << k << " prepared again";
        ASSERT_TRUE(zirk_vm_embed_rewind(vm, &mark));
    }
    zirk_vm_destroy(vm);
    EXPECT_EQ(h.live, 0);
}

// Blocks a run left behind are freed at the rewind, and the bytes they were
// counted for no longer count against the memory limit: ten runs that each
// leave 600 KB pass a limit of 1 MB.
TEST(VmEmbed, RewindFreesWhatTheRunLeftAndItsCount) {
    Program p;
    Host h;
    VmState *vm = make(p.t.m, &h);
    ASSERT_NE(vm, nullptr);
    vm->mem_limit = 1000000;
    HostBlockHeader *mark = nullptr;
    i64 base_live = -1, base_blocks = -1;
    for (int k = 0; k < 10; k++) {
        u64 n = 600000;
        zirk_vm_call(vm, p.leak, &n, 1);
        EXPECT_EQ(vm->error, nullptr) << "run " << k;
        ASSERT_TRUE(zirk_vm_embed_rewind(vm, &mark));
        if (k == 0) base_live = h.live, base_blocks = h.blocks;
        EXPECT_EQ(h.live, base_live) << "run " << k;
        EXPECT_EQ(h.blocks, base_blocks) << "run " << k;
    }
    EXPECT_EQ(vm->mem_used, 0);
    zirk_vm_destroy(vm);
    EXPECT_EQ(h.live, 0);
}

// A trap deep in the frames leaves them and a block behind: the rewind
// frees the block, takes the machine back to no frames and no error, and
// the next run goes as on a new machine. Frames made by the deep run stay
// for the next runs.
TEST(VmEmbed, RewindAfterATrapInDeepFrames) {
    Program p;
    Host h;
    VmState *vm = make(p.t.m, &h);
    ASSERT_NE(vm, nullptr);
    vm->want_trace = true;
    HostBlockHeader *mark = nullptr;
    i64 base_blocks = -1;
    EXPECT_EQ(zirk_vm_call(vm, p.bump, nullptr, 0), 13u);
    for (int k = 0; k < 4; k++) {
        u64 d = 40;
        zirk_vm_call(vm, p.deep, &d, 1);
        ASSERT_NE(vm->error, nullptr);
        EXPECT_TRUE(vm->trapped);
        EXPECT_GT(vm->trace_count, 10u);
        ASSERT_TRUE(zirk_vm_embed_rewind(vm, &mark));
        EXPECT_EQ(vm->trace_count, 0u);
        EXPECT_EQ(vm->depth, 0u);
        EXPECT_EQ(vm->error, nullptr);
        EXPECT_FALSE(vm->trapped);
        EXPECT_EQ(vm_stack_bytes(vm), 0);
        if (k == 0) base_blocks = h.blocks;
        EXPECT_EQ(h.blocks, base_blocks) << "run " << k;
        EXPECT_EQ(zirk_vm_call(vm, p.bump, nullptr, 0), 13u);
        ASSERT_TRUE(zirk_vm_embed_rewind(vm, &mark));
    }
    zirk_vm_destroy(vm);
    EXPECT_EQ(h.live, 0);
}

// A suspended run is dropped by the rewind: its frames are forgotten and
// the next call starts at the top.
TEST(VmEmbed, RewindDropsASuspendedRun) {
    Program p;
    Host h;
    VmState *vm = make(p.t.m, &h);
    ASSERT_NE(vm, nullptr);
    vm->suspended = true;
    vm->park_requested = true;
    HostBlockHeader *mark = nullptr;
    ASSERT_TRUE(zirk_vm_embed_rewind(vm, &mark));
    EXPECT_FALSE(vm->suspended);
    EXPECT_FALSE(vm->park_requested);
    EXPECT_EQ(zirk_vm_call(vm, p.bump, nullptr, 0), 13u);
    zirk_vm_destroy(vm);
    EXPECT_EQ(h.live, 0);
}

// Machines the rewind cannot account for are refused and stay whole for
// their destruction: one on the C heap (no block list), and one inside a run.
TEST(VmEmbed, RewindRefusesMachinesItCannotAccountFor) {
    Program p;
    VmState *heap = zirk_vm_create(p.t.m, nullptr);
    ASSERT_NE(heap, nullptr);
    HostBlockHeader *mark = nullptr;
    EXPECT_FALSE(zirk_vm_embed_rewind(heap, &mark));
    EXPECT_EQ(zirk_vm_call(heap, p.bump, nullptr, 0), 13u);
    zirk_vm_destroy(heap);

    Host h;
    VmState *vm = make(p.t.m, &h);
    ASSERT_NE(vm, nullptr);
    zirk_vm_call(vm, p.bump, nullptr, 0);
    vm->run_depth = 1;
    EXPECT_FALSE(zirk_vm_embed_rewind(vm, &mark));
    vm->run_depth = 0;
    zirk_vm_destroy(vm);
    EXPECT_EQ(h.live, 0);
}
