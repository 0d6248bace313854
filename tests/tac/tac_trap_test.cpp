#include <gtest/gtest.h>

#include <string>

#include "tac/tac_trap.h"
#include "tac_roundtrip.h"

namespace {

struct TrapFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }
    TacModule *read(const std::string &text) {
        std::string msg;
        TacModule *m = tac_read_text(a, text, &msg);
        EXPECT_NE(m, nullptr) << msg;
        return m;
    }
};

const char k_one_trap[] =
    "fn main (params=0, locals=0, regs=0):\n  bb0:\n    trap \"trap: x at a:1:1\\n\"\n    ret\n";

TEST_F(TrapFixture, ModuleWithoutTrapsIsUnchanged) {
    TacModule *m = read("fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n");
    std::string before = tac_text_of(m);
    for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) EXPECT_TRUE(tac_lower_traps(m, t));
    EXPECT_EQ(tac_text_of(m), before);
}

// A trap routine that cannot be built fails the lowering and leaves every
// trap a trap: the program must not run on past the failed check.
TEST_F(TrapFixture, UnbuildableRoutineFailsAndKeepsTheTrap) {
    TacModule *m = read(k_one_trap);
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_COUNT));
    ASSERT_EQ(m->fn_count, 1u);
    EXPECT_EQ(m->fns[0].blocks[0].instr_count, 2u);
    EXPECT_EQ(m->fns[0].blocks[0].instrs[0].op, static_cast<u32>(TAC_TRAP));
}

TEST_F(TrapFixture, TrapWithoutMessageFailsAndChangesNothing) {
    TacModule *m = read(k_one_trap);
    m->fns[0].blocks[0].instrs[0].a.value = 5;  // outside the string table
    std::string before = tac_text_of(m);
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    EXPECT_EQ(tac_text_of(m), before);
    m->fns[0].blocks[0].instrs[0].a = TacOperand{TAC_OPND_REG, 0};
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
}

TEST_F(TrapFixture, ExhaustedArenaFailsTheLowering) {
    ZirkArena *small = zirk_arena_create(0);
    TacModule *m = tac_read_text(small, k_one_trap);
    ASSERT_NE(m, nullptr);
    small->oom = true;  // as after a failed block allocation
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    zirk_arena_destroy(small);
}

TEST_F(TrapFixture, RoutineBuiltOnceAndReused) {
    TacModule *m = read(k_one_trap);
    u32 r = trap_build_handler(m, ZIRK_TARGET_LINUX);
    ASSERT_NE(r, TAC_NONE);
    u32 count = m->fn_count;
    EXPECT_EQ(trap_build_handler(m, ZIRK_TARGET_WIN64), r);
    EXPECT_EQ(m->fn_count, count);
    EXPECT_TRUE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    EXPECT_EQ(m->fn_count, count);
    EXPECT_EQ(m->fns[0].blocks[0].instrs[4].a.value, static_cast<i64>(r));
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(TrapFixture, ExternReuseComparesNameLibraryAndParameters) {
    TacModule *m = tac_module_create(a);
    u32 w = trap_extern(m, "write", "libc.so.6", 3, RK_I64);
    EXPECT_EQ(trap_extern(m, "write", "libc.so.6", 3, RK_VOID), w);  // the kind is not compared
    EXPECT_NE(trap_extern(m, "write", "libc.so.6", 2, RK_I64), w);
    EXPECT_NE(trap_extern(m, "write", nullptr, 3, RK_I64), w);
    u32 s = trap_extern(m, "__syscall1", nullptr, 2, RK_I64);
    EXPECT_EQ(trap_extern(m, "__syscall1", nullptr, 2, RK_I64), s);
    EXPECT_EQ(m->fn_count, 4u);
}

}  // namespace
