// The ARM64 module driver and bodies through aarch64_codegen: the result's
// layout, import names, the refusals, the long-branch retry, the reach of
// function addresses, the byte and halfword atomics and the words the
// generator chooses where the plain forms would be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codegen/arm64/a64.h"
#include "tac/tac_text.h"

namespace {

struct Gen {
    ZirkArena *arena = nullptr;
    TacModule *m = nullptr;
    CodegenResult *r = nullptr;
    Gen(const std::string &text, TargetId target, bool optimize = false) {
        arena = zirk_arena_create(0);
        TacTextError err;
        m = tac_text_read(arena, text.data(), static_cast<u32>(text.size()), &err);
        EXPECT_NE(m, nullptr) << err.line << ": " << err.message;
        aarch64_codegen_set_optimize(optimize);
        if (m) r = aarch64_codegen(arena, m, target);
        aarch64_codegen_set_optimize(1);
    }
    ~Gen() {
        if (r) codegen_result_free_code(r);
        zirk_arena_destroy(arena);
    }
    i32 fn(const char *name) const {
        for (u32 i = 0; r && i < r->fn_count; i++)
            if (zirk_same_bytes(r->fns[i].name, r->fns[i].name_len, name, static_cast<u32>(strlen(name)))) return static_cast<i32>(i);
        return -1;
    }
    std::vector<u32> words(const char *name) const {
        std::vector<u32> w;
        i32 f = fn(name);
        if (f < 0) return w;
        for (u32 at = r->fns[f].code_offset; at + 4 <= r->fns[f].code_offset + r->fns[f].code_size; at += 4)
            w.push_back(r->code[at] | r->code[at + 1] << 8 | r->code[at + 2] << 16 | static_cast<u32>(r->code[at + 3]) << 24);
        return w;
    }
};

bool has_word(const std::vector<u32> &ws, u32 w, u32 mask = 0xFFFFFFFFu) {
    for (u32 x : ws)
        if ((x & mask) == w) return true;
    return false;
}

// A function of n const_int instructions (8 bytes of code each), then ret.
std::string filler(const char *name, u32 n) {
    std::string s = std::string("fn ") + name + " (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n";
    for (u32 i = 0; i < n; i++) s += "    %r0 = const_int 1\n";
    return s + "    ret %r0\n";
}

TEST(A64Driver, EmptyModule) {
    Gen g("", ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(g.r, nullptr);
    EXPECT_EQ(g.r->code_len, 0u);
    EXPECT_EQ(g.r->fn_count, 0u);
    EXPECT_EQ(g.r->fn_cap, 1u);
    EXPECT_EQ(g.r->imports, nullptr);
}

TEST(A64Driver, UnoptimisedBodiesFollowEachOtherOptimisedOnes16Aligned) {
    const char *two =
        "fn a (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
        "fn b (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 2\n    ret %r0\n";
    Gen plain(two, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(plain.r, nullptr);
    EXPECT_EQ(plain.r->fns[1].code_offset, plain.r->fns[0].code_size);
    EXPECT_EQ(plain.words("a").back(), 0xd503201fu);  // every body ends in nop
    Gen opt(two, ZIRK_TARGET_LINUX_ARM64, true);
    ASSERT_NE(opt.r, nullptr);
    EXPECT_EQ(opt.r->fns[1].code_offset % 16, 0u);
}

TEST(A64Driver, ImportLibraryNames) {
    const char *text =
        "fn f (params=0, locals=0, regs=0):\n  link lib=\"libfoo\"\n"
        "fn g (params=0, locals=0, regs=0):\n  link lib=\"libz.so.1\"\n"
        "fn h (params=0, locals=0, regs=0):\n  link lib=\"c\"\n"
        "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    call @f, argc=0\n    call @g, argc=0\n"
        "    call @h, argc=0\n    %r0 = const_int 0\n    ret %r0\n";
    struct Case {
        TargetId t;
        const char *foo, *z, *c;
    } cases[] = {{ZIRK_TARGET_LINUX_ARM64, "libfoo.so", "libz.so.1", "libc.so.6"},
                 {ZIRK_TARGET_MACOS_ARM64, "libfoo.dylib", "libz.so.1", "libSystem.B.dylib"}};
    for (const Case &k : cases) {
        Gen g(text, k.t);
        ASSERT_NE(g.r, nullptr);
        ASSERT_EQ(g.r->import_count, 3u);
        EXPECT_STREQ(g.r->imports[0].library, k.foo);
        EXPECT_EQ(g.r->imports[0].library_len, strlen(k.foo));
        EXPECT_STREQ(g.r->imports[1].library, k.z);
        EXPECT_STREQ(g.r->imports[2].library, k.c);
        // The call goes through the import slot: adrp x16 with a kind-2 fixup.
        bool slot = false;
        for (u32 i = 0; i < g.r->fixup_count; i++) slot = slot || g.r->fixups[i].kind == FIXUP_IMPORT_SLOT;
        EXPECT_TRUE(slot);
    }
}

TEST(A64Driver, RefusalsFailTheModuleWithAMessage) {
    // An extern without a library, and operands the function does not have
    // (set on the module after reading, since the reader refuses them).
    struct Case {
        int mutate;  // 0 none, 1 register out of range, 2 block out of range
        const char *text, *message;
    } cases[] = {
        {0, "fn ext (params=0, locals=0, regs=0):\n"
            "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = call @ext, argc=0\n    ret %r0\n",
         "without a library: 'ext'"},
        {1, "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n",
         "a register or local the function does not have in 'main'"},
        {2, "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    jump bb1\n  bb1:\n    ret\n",
         "a block the function does not have in 'main'"},
    };
    for (const Case &k : cases) {
        ZirkArena *arena = zirk_arena_create(0);
        TacTextError e;
        TacModule *m = tac_text_read(arena, k.text, static_cast<u32>(strlen(k.text)), &e);
        ASSERT_NE(m, nullptr) << e.message;
        TacInstr *in = &m->fns[m->fn_count - 1].blocks[0].instrs[k.mutate == 1 ? 1 : 0];
        if (k.mutate == 1) in->a.value = 9;
        if (k.mutate == 2) in->a.value = 7;
        aarch64_codegen_set_optimize(0);
        testing::internal::CaptureStderr();
        CodegenResult *r = aarch64_codegen(arena, m, ZIRK_TARGET_LINUX_ARM64);
        std::string err = testing::internal::GetCapturedStderr();
        aarch64_codegen_set_optimize(1);
        EXPECT_EQ(r, nullptr) << k.text;
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        if (r) codegen_result_free_code(r);
        zirk_arena_destroy(arena);
    }
}

// A call through a function value returning an optional or `T or E` pair:
// marked (b = -1), the pair the callee leaves in x1:x0 is stored into the
// slot the destination holds; unmarked, the module is refused with a message
// instead of overwriting that slot with the payload.
TEST(A64Driver, IndirectPairResultIsStoredOnlyWhenMarked) {
    const std::string head = "fn via (params=1, locals=0, regs=3):\n  result i64\n  kinds: r0=fn r1=optional r2=i64\n  bb0:\n"
                             "    %r1 = alloca 16\n    %r1 = call_ind %r0, argc=0";
    const std::string tail = "\n    %r2 = load_field %r1, off=8 !extra=0x8\n    ret %r2\n";
    for (bool opt : {false, true}) {
        Gen marked(head + " !b=-1" + tail, ZIRK_TARGET_LINUX_ARM64, opt);
        ASSERT_NE(marked.r, nullptr) << opt;
        if (!opt) {
            std::vector<u32> w = marked.words("via");
            EXPECT_NE(std::find(w.begin(), w.end(), 0xf9000041u), w.end());  // str x1, [x2]
            EXPECT_NE(std::find(w.begin(), w.end(), 0xf9000440u), w.end());  // str x0, [x2, #8]
        }
        testing::internal::CaptureStderr();
        Gen bare(head + tail, ZIRK_TARGET_LINUX_ARM64, opt);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bare.r, nullptr) << opt;
        EXPECT_NE(err.find("without the pair marker in 'via'"), std::string::npos) << err;
    }
}

// A conditional branch over more than 1 MiB: the first attempt's cbz cannot
// reach, the retried body branches with cbnz over an unconditional b.
TEST(A64Driver, LongBranchRetryReaches) {
    std::string text = "fn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n    %r1 = const_int 1\n"
                       "    branch %r1, bb1, bb2\n  bb1:\n";
    for (u32 i = 0; i < 140000; i++) text += "    %r0 = const_int 1\n";
    text += "    ret %r0\n  bb2:\n    %r0 = const_int 2\n    ret %r0\n";
    Gen g(text, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(g.r, nullptr);
    std::vector<u32> w = g.words("main");
    EXPECT_TRUE(has_word(w, 0xb5000040u));               // cbnz x0, .+8
    EXPECT_FALSE(has_word(w, 0xb4000000u, 0xFF00001Fu));  // no cbz x0 left
    // Every b of the body lands on a word of the function.
    u32 start = g.r->fns[g.fn("main")].code_offset, size = g.r->fns[g.fn("main")].code_size;
    for (u32 i = 0; i < w.size(); i++)
        if ((w[i] & 0xFC000000u) == 0x14000000u) {
            i64 d = static_cast<i64>(static_cast<i32>(w[i] << 6) >> 6) * 4;
            i64 to = static_cast<i64>(start + 4 * i) + d;
            EXPECT_NE(d, 0);
            EXPECT_TRUE(to >= start && to < static_cast<i64>(start + size));
        }
}

TEST(A64Driver, FunctionAddressBeyondAdrRangeFails) {
    std::string text = "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = fn_addr @far\n    ret %r0\n";
    text += filler("mid", 140000);
    text += filler("far", 1);
    testing::internal::CaptureStderr();
    Gen g(text, ZIRK_TARGET_LINUX_ARM64);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.r, nullptr);
    EXPECT_NE(err.find("codegen_aarch64: function address out of ADR range (+-1 MiB) for 'far'"), std::string::npos) << err;
    // Near enough, the adr is patched.
    std::string near = "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = fn_addr @far\n    ret %r0\n";
    near += filler("far", 1);
    Gen ok(near, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(ok.r, nullptr);
    EXPECT_FALSE(has_word(ok.words("main"), 0x10000000u));  // no adr x0, . left
}

TEST(A64Driver, NarrowAtomicsUseByteAndHalfwordExclusives) {
    const char *text =
        "fn main (params=1, locals=0, regs=6):\n  result i64\n  kinds: r1=u8 r2=i16\n  bb0:\n"
        "    %r3 = const_int 1\n"
        "    %r1 = atomic_add %r0, %r3 !extra=1\n"
        "    %r2 = atomic_add %r0, %r3 !extra=2\n"
        "    %r4 = atomic_load %r0 !extra=1\n"
        "    ret %r4\n";
    Gen g(text, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(g.r, nullptr);
    std::vector<u32> w = g.words("main");
    EXPECT_TRUE(has_word(w, 0x085ffd20u));  // ldaxrb w0, [x9]
    EXPECT_TRUE(has_word(w, 0x0810fd22u));  // stlxrb w16, w2, [x9]
    EXPECT_TRUE(has_word(w, 0x485ffd20u));  // ldaxrh
    EXPECT_TRUE(has_word(w, 0x4810fd22u));  // stlxrh
    EXPECT_TRUE(has_word(w, 0x08dffd20u));  // ldarb
    EXPECT_FALSE(has_word(w, 0x885ffd20u)); // no 4-byte exclusive
}

TEST(A64Driver, DivisionChecksItsDivisorAndNormalisesNarrowOperands) {
    const char *text =
        "fn main (params=2, locals=0, regs=3):\n  result i64\n  kinds: r0=i8 r1=i8 r2=i8\n  bb0:\n"
        "    %r2 = div %r0, %r1\n    ret %r2\n";
    Gen g(text, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(g.r, nullptr);
    std::vector<u32> w = g.words("main");
    EXPECT_TRUE(has_word(w, 0xb5000001u, 0xFF00001Fu));  // cbnz x1: the zero divisor is tested
    EXPECT_TRUE(has_word(w, 0x93401c00u));               // sxtb x0, w0 before the division
    EXPECT_TRUE(has_word(w, 0x93401c21u));               // sxtb x1, w1
    EXPECT_TRUE(has_word(w, 0x9ac10c02u));               // sdiv x2, x0, x1
}

}  // namespace

// The code buffer is reserved from the module's count of instructions and
// blocks before the functions are generated: a module whose code fits in it
// leaves it as it was reserved (never grown, so never copied).
TEST(A64Driver, CodeBufferIsReservedFromTheInstructionCount) {
    struct Case {
        u32 fns, instrs;
        bool optimize;
    };
    const Case cases[] = {{300, 1, false}, {2000, 1, true}, {40, 60, false}, {2, 2000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fns << " x " << c.instrs << (c.optimize ? " optimised" : ""));
        std::string text;
        for (u32 f = 0; f < c.fns; f++) text += filler(("f" + std::to_string(f)).c_str(), c.instrs);
        Gen g(text, ZIRK_TARGET_LINUX_ARM64, c.optimize);
        ASSERT_NE(g.r, nullptr);
        u64 reserved = static_cast<u64>(c.fns) * (c.instrs + 2) * 20 + 4096;  // the instructions, ret and the block
        ASSERT_GT(g.r->code_len, 4096u);
        ASSERT_LE(g.r->code_len, reserved);
        EXPECT_EQ(g.r->code_cap, reserved);
    }
}
