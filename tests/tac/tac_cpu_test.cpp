/*
 * Checks that lowering replaces the `cpu_features` instruction by a call to a
 * `__zirk_cpu_features` function, and that the function gives the right mask. The first tests look
 * at the module alone: nothing to lower, a second run, a function already there, many functions on
 * several threads. The later ones lower a one-function module and run it in IntEval, whose
 * callbacks stand in for the processor or the operating system. The results are compared with a
 * mask worked out separately, with the mask listed for each case, or with the host's own probe.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "codegen/pool.h"
#include "tac/tac_cpu.h"
#include "tac_int_eval.h"
#include "tac_roundtrip.h"

namespace {

struct CpuFixture : TacTextFixture {};

// Function 0 returns the mask unchanged, so the value of `ev.run(0, {})` in the tests below is the
// mask itself.
const char k_asks[] = "fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = cpu_features\n    ret %r0\n";

TEST_F(CpuFixture, ModuleWithoutTheInstructionIsUnchanged) {
    TacModule *m = read("fn f (params=0, locals=0, regs=0):\n  bb0:\n    ret\n");
    // The same module goes through every target in turn; a helper added for any of them would
    // raise the function count above 1.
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
        // The call sits at index 0, where `cpu_features` stood: the instruction is replaced in
        // place.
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
    // f is function 0 and the three namesakes are 1, 2 and 3. Number 3 has no blocks and so does
    // not count as defined, which leaves 2 as the last defined one.
    EXPECT_EQ(m->fns[0].blocks[0].instrs[0].a.value, 2);
}

// A large module is scanned in chunks on the worker pool: the instruction in
// a function far past the first chunk is lowered, the same on any number of
// threads, and the functions without one are left alone.
TEST_F(CpuFixture, LargeModuleLowersOnAnyThreadCount) {
    u32 saved = codegen_threads();
    std::string text;
    for (u32 i = 0; i < 700; i++) {
        text += "fn f" + std::to_string(i) + " (params=0, locals=0, regs=1):\n  bb0:\n";
        text += i == 650 ? "    %r0 = cpu_features\n" : "    %r0 = const_int 1\n";
        text += "    ret %r0\n";
    }
    std::string out[2];
    for (u32 run = 0; run < 2; run++) {
        codegen_set_threads(run ? 3 : 1);
        TacModule *m = read(text);
        tac_lower_cpu_features(m, ZIRK_TARGET_LINUX);
        // The 700 functions read take indices 0 to 699, so the one added helper is number 700 and
        // the call in f650 must name it.
        ASSERT_EQ(m->fn_count, 701u);
        EXPECT_EQ(m->fns[650].blocks[0].instrs[0].op, static_cast<u32>(TAC_CALL));
        EXPECT_EQ(m->fns[650].blocks[0].instrs[0].a.value, 700);
        EXPECT_EQ(m->fns[649].blocks[0].instrs[0].op, static_cast<u32>(TAC_CONST_INT));
        out[run] = tac_text_of(m);
    }
    EXPECT_EQ(out[0], out[1]);
    codegen_set_threads(saved);
}

TEST(CpuHost, Sse42AndCrc32AgreeAndNoNeonOnX64) {
    CpuFeatureBits f = tac_host_cpu_features();
    EXPECT_EQ((f >> CPU_SSE42) & 1, (f >> CPU_CRC32) & 1);
    EXPECT_EQ((f >> CPU_NEON) & 1, 0u);
    // No bit may be set at or above CPU_FEATURE_COUNT, the first value without a name.
    EXPECT_EQ(f >> CPU_FEATURE_COUNT, 0u);
    EXPECT_STREQ(tac_cpu_feature_name(CPU_RDSEED), "rdseed");
    EXPECT_EQ(tac_cpu_feature_name(CPU_FEATURE_COUNT), nullptr);
}

// A processor as the x86-64 body's cpuid instructions see it.
struct FakeCpu {
    // `ecx1` is ECX of leaf 1 and `ebx7` is EBX of leaf 7.
    u32 max_leaf, ecx1, ebx7;
    u64 xcr0;
    std::vector<i64> leaves;  // every leaf asked, in order
};

// Answers in the evaluator's packing: `sel` 0 gives EAX in the low half and EBX in the high half,
// `sel` 1 gives ECX low and EDX high. Leaf -1 is no cpuid leaf but the read of XCR0. Any other
// query fails the test, and the 0 returned lets the run go on.
u64 fake_cpuid(i64 leaf, i64 sel, void *user) {
    FakeCpu *c = static_cast<FakeCpu *>(user);
    c->leaves.push_back(leaf);
    if (leaf == 0 && sel == 0) return c->max_leaf;
    if (leaf == 1 && sel == 1) return c->ecx1;
    if (leaf == 7 && sel == 0) return static_cast<u64>(c->ebx7) << 32;
    if (leaf == -1) return c->xcr0;
    ADD_FAILURE() << "cpuid " << leaf << ", " << sel;
    return 0;
}

u64 bit(u64 x, u32 b) { return x >> b & 1; }

// The mask the x86-64 column of the feature table gives.
u64 x64_want(const FakeCpu &c) {
    // With a highest leaf below 7, everything taken from leaf 7 counts as zero: for max_leaf 6 the
    // SHA, AVX2 and RDSEED bits vanish even though ebx7 has them set.
    u64 e = c.ecx1, b = c.max_leaf >= 7 ? c.ebx7 : 0;
    // AVX2 needs four things at once: OSXSAVE, AVX, the AVX2 bit, and both XCR0 bits 1 and 2, the
    // SSE and AVX state. An XCR0 of 3 gives 3 & 6 = 2, so the feature is absent.
    bool xsave = bit(e, 27) && bit(e, 28) && bit(b, 5) && (c.xcr0 & 6) == 6;
    return bit(e, 25) << CPU_AES | bit(e, 1) << CPU_CLMUL | bit(b, 29) << CPU_SHA | bit(e, 19) << CPU_SSE41 |
           bit(e, 20) << CPU_SSE42 | static_cast<u64>(xsave) << CPU_AVX2 | bit(e, 20) << CPU_CRC32 | bit(e, 30) << CPU_RDRAND |
           bit(b, 18) << CPU_RDSEED;
}

TEST_F(CpuFixture, X64BodyAtRunTime) {
    const u32 all1 = 1u << 25 | 1u << 1 | 1u << 19 | 1u << 20 | 1u << 27 | 1u << 28 | 1u << 30;
    const u32 all7 = 1u << 29 | 1u << 18 | 1u << 5;
    FakeCpu cases[] = {
        {13, all1, all7, 7, {}},                 // everything
        {6, all1, all7, 7, {}},                  // no leaf 7: sha, avx2, rdseed absent, leaf 7 never run
        {13, all1, all7, 3, {}},                 // the system does not save the AVX state
        {13, all1 & ~(1u << 27), all7, 7, {}},   // no OSXSAVE: XCR0 is not read
        {13, all1 & ~(1u << 28), all7, 7, {}},   // no AVX
        {13, 1u << 20, 0, 0, {}},                // sse42 alone: crc32 with it
        {0, 0, 0, 0, {}},
    };
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_MACOS, ZIRK_TARGET_VEXO, ZIRK_TARGET_UEFI}) {
        TacModule *m = read(k_asks);
        tac_lower_cpu_features(m, t);
        for (FakeCpu &c : cases) {
            SCOPED_TRACE(std::string(zirk_target_name(t)) + " max leaf " + std::to_string(c.max_leaf) + " ecx " +
                         std::to_string(c.ecx1) + " xcr0 " + std::to_string(c.xcr0));
            // The cases are reused for all five targets, so leaves logged for the previous target
            // must go first.
            c.leaves.clear();
            IntEval ev(m);
            ev.cpuid = fake_cpuid;
            ev.user = &c;
            u64 got = ev.run(0, {});
            ASSERT_FALSE(ev.failed);
            EXPECT_EQ(got, x64_want(c));
            EXPECT_EQ(bit(got, CPU_SSE42), bit(got, CPU_CRC32));
            EXPECT_EQ(bit(got, CPU_NEON), 0u);
            bool leaf7 = false, xcr = false;
            for (i64 l : c.leaves) {
                leaf7 |= l == 7;
                xcr |= l == -1;
            }
            EXPECT_EQ(leaf7, c.max_leaf >= 7);
            // xgetbv faults when OSXSAVE is clear, so a right mask is not enough: the body must
            // not even read XCR0 before the other bits allow it. With XCR0 at 3 the read does
            // happen, and only the result turns AVX2 off.
            EXPECT_EQ(xcr, c.max_leaf >= 7 && bit(c.ecx1, 27) && bit(c.ecx1, 28) && bit(c.ebx7, 5));
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Real counterpart of `fake_cpuid`, with the same packing and the same meaning of leaf -1.
u64 host_cpuid(i64 leaf, i64 sel, void *) {
    u32 a = 0, b = 0, c = 0, d = 0;
    if (leaf == -1) {
        __asm__ volatile("xgetbv" : "=a"(a), "=d"(d) : "c"(0));
        return static_cast<u64>(d) << 32 | a;
    }
    // ECX is an input too: leaf 7 has subleaves, and 0 picks the one holding the feature bits.
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(static_cast<u32>(leaf)), "c"(0));
    return sel ? static_cast<u64>(d) << 32 | c : static_cast<u64>(b) << 32 | a;
}

// The generated body, run with this processor's cpuid, gives what the
// virtual machine's probe gives.
TEST_F(CpuFixture, X64BodyAgreesWithTheHostProbe) {
    TacModule *m = read(k_asks);
    tac_lower_cpu_features(m, ZIRK_TARGET_LINUX);
    IntEval ev(m);
    ev.cpuid = host_cpuid;
    u64 got = ev.run(0, {});
    ASSERT_FALSE(ev.failed);
    EXPECT_EQ(got, static_cast<u64>(tac_host_cpu_features()));
}
#endif

// The systems' queries as the ARM64 bodies see them.
struct FakeArm {
    u64 hwcap = 0;
    std::map<std::string, u32> sysctl;  // a name that is absent fails
};

// Stands in for both systems: getauxval returns `hwcap`, and any other name must be sysctlbyname,
// whose arguments are the name, the result buffer and a pointer to the buffer's size.
u64 fake_arm_os(IntEval *ev, const TacFn &f, const std::vector<u64> &args, void *user) {
    FakeArm *os = static_cast<FakeArm *>(user);
    std::string name(f.name, f.name_len);
    if (name == "getauxval") {
        EXPECT_EQ(args[0], 16u);
        return os->hwcap;
    }
    EXPECT_EQ(name, "sysctlbyname");
    // The size is read as 8 bytes and must be 4, since the answer written below is a 32-bit value.
    EXPECT_EQ(ev->read(args[2], 8), 4u);
    auto it = os->sysctl.find(ev->cstring(args[0]));
    // The cast keeps the upper half zero, giving 0xffffffff rather than a 64-bit -1. The buffer is
    // left unwritten, so the body has to go by the result.
    if (it == os->sysctl.end()) return static_cast<u32>(-1);  // an i32 result: -1
    ev->write(args[1], 4, it->second);
    return 0;
}

TEST_F(CpuFixture, LinuxArm64BodyAtRunTime) {
    TacModule *m = read(k_asks);
    tac_lower_cpu_features(m, ZIRK_TARGET_LINUX_ARM64);
    // SHA needs both of its bits, 5 and 6. The all-ones case shows that the remaining hwcap bits
    // add nothing to the mask.
    struct Case {
        u64 hwcap, want;
    } cases[] = {
        {0, 0},
        {1u << 1 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7,
         1u << CPU_NEON | 1u << CPU_AES | 1u << CPU_CLMUL | 1u << CPU_SHA | 1u << CPU_CRC32},
        {1u << 5, 0},  // SHA1 without SHA2
        {1u << 6, 0},  // SHA2 without SHA1
        {~0ull, 1u << CPU_NEON | 1u << CPU_AES | 1u << CPU_CLMUL | 1u << CPU_SHA | 1u << CPU_CRC32},
    };
    for (const Case &c : cases) {
        FakeArm os;
        os.hwcap = c.hwcap;
        IntEval ev(m);
        ev.external = fake_arm_os;
        ev.user = &os;
        EXPECT_EQ(ev.run(0, {}), c.want) << "hwcap " << c.hwcap;
        EXPECT_FALSE(ev.failed);
    }
}

TEST_F(CpuFixture, MacArm64BodyAtRunTime) {
    TacModule *m = read(k_asks);
    tac_lower_cpu_features(m, ZIRK_TARGET_MACOS_ARM64);
    // What an empty sysctl table must give. NEON and CRC32 are not in it: they have no such
    // default and need their own names to answer 1.
    const u64 crypto = 1u << CPU_AES | 1u << CPU_CLMUL | 1u << CPU_SHA;
    // Once FEAT_AES answers, even with 0, a FEAT_ name that fails counts as absent: the third case
    // keeps NEON alone, and the last loses CLMUL because FEAT_PMULL is missing. SHA needs both
    // FEAT_SHA1 and FEAT_SHA256, so 1 and 0 in the fourth case give none.
    struct Case {
        std::map<std::string, u32> sysctl;
        u64 want;
    } cases[] = {
        {{}, crypto},  // no FEAT_ names known: the crypto features count as present
        {{{"hw.optional.AdvSIMD", 1}, {"hw.optional.armv8_crc32", 1}}, crypto | 1u << CPU_NEON | 1u << CPU_CRC32},
        {{{"hw.optional.arm.FEAT_AES", 0}, {"hw.optional.AdvSIMD", 1}}, 1u << CPU_NEON},
        {{{"hw.optional.arm.FEAT_AES", 1}, {"hw.optional.arm.FEAT_PMULL", 1}, {"hw.optional.arm.FEAT_SHA1", 1},
          {"hw.optional.arm.FEAT_SHA256", 0}, {"hw.optional.armv8_crc32", 0}},
         1u << CPU_AES | 1u << CPU_CLMUL},
        {{{"hw.optional.arm.FEAT_AES", 1}, {"hw.optional.arm.FEAT_SHA1", 1}, {"hw.optional.arm.FEAT_SHA256", 1}},
         1u << CPU_AES | 1u << CPU_SHA},
    };
    for (const Case &c : cases) {
        FakeArm os;
        os.sysctl = c.sysctl;
        // The module is lowered once; each case gets a new evaluator, so neither memory nor the
        // failed flag carries over.
        IntEval ev(m);
        ev.external = fake_arm_os;
        ev.user = &os;
        EXPECT_EQ(ev.run(0, {}), c.want) << "case with " << c.sysctl.size() << " names";
        EXPECT_FALSE(ev.failed);
    }
}

}  // namespace
