#include <gtest/gtest.h>

#include <string>

#include "tac/tac_cpu.h"
#include "tac_roundtrip.h"

namespace {

struct CpuFixture : ::testing::Test {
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

const char k_asks[] = "fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = cpu_features\n    ret %r0\n";

TEST_F(CpuFixture, ModuleWithoutTheInstructionIsUnchanged) {
    TacModule *m = read("fn f (params=0, locals=0, regs=0):\n  bb0:\n    ret\n");
    for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) tac_lower_cpu_features(m, t);
    EXPECT_EQ(m->fn_count, 1u);
}

TEST_F(CpuFixture, SecondRunChangesNothing) {
    for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) {
        TacModule *m = read(k_asks);
        tac_lower_cpu_features(m, t);
        std::string once = tac_text_of(m);
        tac_lower_cpu_features(m, t);
        EXPECT_EQ(tac_text_of(m), once);
        EXPECT_EQ(m->fns[0].blocks[0].instrs[0].op, static_cast<u32>(TAC_CALL));
        EXPECT_TRUE(tac_round_trips(m));
    }
}

// An existing defined __zirk_cpu_features (the last one) is called, not rebuilt.
TEST_F(CpuFixture, ExistingFunctionIsReused) {
    TacModule *m = read(std::string(k_asks) +
                        "fn __zirk_cpu_features (params=0, locals=0, regs=0):\n  bb0:\n    ret\n"
                        "fn __zirk_cpu_features (params=0, locals=0, regs=0):\n  bb0:\n    ret\n"
                        "fn __zirk_cpu_features (params=0, locals=0, regs=0):\n");
    tac_lower_cpu_features(m, ZIRK_TARGET_WIN64);
    EXPECT_EQ(m->fn_count, 4u);
    EXPECT_EQ(m->fns[0].blocks[0].instrs[0].a.value, 2);
}

TEST(CpuHost, Sse42AndCrc32AgreeAndNoNeonOnX64) {
    CpuFeatureBits f = tac_host_cpu_features();
    EXPECT_EQ((f >> CPU_SSE42) & 1, (f >> CPU_CRC32) & 1);
    EXPECT_EQ((f >> CPU_NEON) & 1, 0u);
    EXPECT_EQ(f >> CPU_FEATURE_COUNT, 0u);
    EXPECT_STREQ(tac_cpu_feature_name(CPU_RDSEED), "rdseed");
    EXPECT_EQ(tac_cpu_feature_name(CPU_FEATURE_COUNT), nullptr);
}

}  // namespace
