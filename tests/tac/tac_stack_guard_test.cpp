#include <gtest/gtest.h>

#include <string>

#include "tac/tac_stack_guard.h"
#include "tac_roundtrip.h"

namespace {

struct GuardFixture : ::testing::Test {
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

const char k_main[] = "fn main (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";

TEST_F(GuardFixture, LeftAloneWhereNoGuardBelongs) {
    struct Case {
        std::string text;
        TargetId target;
    } cases[] = {
        {k_main, ZIRK_TARGET_VEXO},
        {k_main, ZIRK_TARGET_UEFI},
        {std::string("module t0\n") + k_main, ZIRK_TARGET_LINUX},
        {"fn main (params=0, locals=0, regs=0):\n", ZIRK_TARGET_LINUX},  // main only declared
        {"fn lib_fn (params=0, locals=0, regs=0):\n  bb0:\n    ret\n", ZIRK_TARGET_WIN64},
        {std::string(k_main) + "fn __zirk_stack_handler (params=0, locals=0, regs=0):\n", ZIRK_TARGET_LINUX},
    };
    for (const Case &c : cases) {
        TacModule *m = read(c.text);
        std::string before = tac_text_of(m);
        tac_add_stack_guard(m, c.target);
        EXPECT_EQ(tac_text_of(m), before) << c.text;
    }
}

// Only write, _exit and signal are called from the POSIX signal handler.
TEST_F(GuardFixture, PosixHandlerCallsOnlySignalSafeFunctions) {
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_MACOS, ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_MACOS_ARM64}) {
        TacModule *m = read(k_main);
        tac_add_stack_guard(m, t);
        const TacFn *h = nullptr;
        for (u32 i = 0; i < m->fn_count; i++)
            if (std::string(m->fns[i].name, m->fns[i].name_len) == "__zirk_stack_handler") h = &m->fns[i];
        ASSERT_NE(h, nullptr);
        for (u32 bi = 0; bi < h->block_count; bi++)
            for (u32 i = 0; i < h->blocks[bi].instr_count; i++) {
                const TacInstr &in = h->blocks[bi].instrs[i];
                EXPECT_NE(in.op, static_cast<u32>(TAC_CALL_IND));
                if (in.op != TAC_CALL) continue;
                const TacFn &callee = m->fns[in.a.value];
                std::string name(callee.name, callee.name_len);
                EXPECT_TRUE(name == "write" || name == "_exit" || name == "signal") << name;
                EXPECT_EQ(callee.block_count, 0u);
            }
        EXPECT_TRUE(tac_round_trips(m));
    }
}

TEST_F(GuardFixture, SecondRunAddsNothing) {
    TacModule *m = read(k_main);
    tac_add_stack_guard(m, ZIRK_TARGET_WIN64);
    std::string once = tac_text_of(m);
    tac_add_stack_guard(m, ZIRK_TARGET_WIN64);
    EXPECT_EQ(tac_text_of(m), once);
    EXPECT_EQ(std::string(m->fns[m->fn_count - 1].name, m->fns[m->fn_count - 1].name_len), "__zirk_init");
}

}  // namespace
