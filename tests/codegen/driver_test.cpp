// The module driver and the function frames through x64_codegen: layout of
// the result, the switches, stubs, imports, stack probes and unwind data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/x64/x64.h"
#include "tac/tac_text.h"

namespace {

struct Gen {
    ZirkArena *arena = nullptr;
    TacModule *m = nullptr;
    CodegenResult *r = nullptr;
    Gen(const char *text, TargetId target, bool optimize = false) {
        arena = zirk_arena_create(0);
        TacTextError err;
        m = tac_text_read(arena, text, strlen(text), &err);
        EXPECT_NE(m, nullptr) << err.line << ": " << err.message;
        x64_codegen_set_optimize(optimize);
        if (m) r = x64_codegen(arena, m, target);
        x64_codegen_set_optimize(true);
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
    std::vector<u8> code(const char *name) const {
        i32 f = fn(name);
        if (f < 0) return {};
        return std::vector<u8>(r->code + r->fns[f].code_offset, r->code + r->fns[f].code_offset + r->fns[f].code_size);
    }
};

bool contains(const std::vector<u8> &hay, const std::vector<u8> &needle) {
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i))) return true;
    return false;
}

const char k_two[] =
    "fn a (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
    "fn b (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 2\n    ret %r0\n";

TEST(Driver, EmptyModule) {
    Gen g("", ZIRK_TARGET_LINUX);
    ASSERT_NE(g.r, nullptr);
    EXPECT_EQ(g.r->code_len, 0u);
    EXPECT_EQ(g.r->import_count, 0u);
    EXPECT_GE(g.r->fn_cap, 1u);
}

TEST(Driver, UnoptimisedFunctionsFollowEachOtherAndEndInNop) {
    Gen g(k_two, ZIRK_TARGET_LINUX);
    ASSERT_NE(g.r, nullptr);
    const CodegenFunction &a = g.r->fns[g.fn("a")], &b = g.r->fns[g.fn("b")];
    EXPECT_EQ(a.code_offset + a.code_size, b.code_offset);
    EXPECT_EQ(g.code("a").back(), 0x90);
    EXPECT_EQ(g.code("a")[0], 0x55);  // push rbp
}

TEST(Driver, OptimisedFunctionsStartOn16Bytes) {
    Gen g(k_two, ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    EXPECT_EQ(g.r->fns[g.fn("b")].code_offset % 16, 0u);
}

TEST(Driver, ResultComputedStraightIntoRaxBeforeTheReturn) {
    // add, then sub of a constant, each returned at once: lea into rax and
    // the epilogue (mov rsp,rbp; pop rbp; ret) with no move between.
    Gen g("fn f (params=2, locals=0, regs=3):\n  result i64\n  bb0:\n    %r2 = add %r0, %r1\n    ret %r2\n"
          "fn h (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 5\n"
          "    %r2 = sub %r0, %r1\n    ret %r2\n",
          ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    EXPECT_TRUE(contains(g.code("f"), {0x48, 0x8D, 0x04, 0x37, 0x48, 0x89, 0xEC, 0x5D, 0xC3}));  // lea rax,[rdi+rsi]
    EXPECT_TRUE(contains(g.code("h"), {0x48, 0x8D, 0x47, 0xFB, 0x48, 0x89, 0xEC, 0x5D, 0xC3}));  // lea rax,[rdi-5]
}

TEST(Driver, CarryChainPassesThroughTheFlags) {
    // Two pairs: the first with a known carry-in of 0 is add, its carry
    // feeds the second's adc through CF (no setb, no neg rdx).
    Gen g("fn f (params=4, locals=0, regs=9):\n  result u64\n  bb0:\n    %r4 = const_int 0\n"
          "    %r5 = addc %r0, %r1, %r4, add\n    %r6 = addc %r0, %r1, %r4, add carry\n"
          "    %r7 = addc %r2, %r3, %r6, sub\n    %r8 = xor %r5, %r7\n    ret %r8\n",
          ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    EXPECT_TRUE(contains(c, {0x48, 0x03, 0xC1}));   // add rax,rcx
    EXPECT_TRUE(contains(c, {0x48, 0x1B, 0xC1}));   // sbb rax,rcx
    EXPECT_FALSE(contains(c, {0x0F, 0x92, 0xC0}));  // setb al
    EXPECT_FALSE(contains(c, {0x48, 0xF7, 0xDA}));  // neg rdx
}

TEST(Driver, NarrowDivisionUsesA32BitIdiv) {
    // i32 by i32: the -1 test, cdq; idiv ecx and the sign extension of the
    // quotient; u32 operands and constant-time code keep the 64-bit idiv.
    auto text = [](const char *k, bool ct) {
        return std::string("fn f (params=2, locals=0, regs=3):\n  result i64\n") + (ct ? "  flags: constant_time\n" : "") +
               "  kinds: r0=" + k + " r1=" + k + "\n  bb0:\n    %r2 = div %r0, %r1\n    ret %r2\n";
    };
    Gen g(text("i32", false).c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    EXPECT_TRUE(contains(c, {0x83, 0xF9, 0xFF, 0x75, 0x08, 0x48, 0x63, 0xC0, 0x48, 0xF7, 0xD8, 0xEB, 0x06}));
    EXPECT_TRUE(contains(c, {0x99, 0xF7, 0xF9, 0x48, 0x63, 0xC0}));
    Gen u(text("u32", false).c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(u.r, nullptr);
    EXPECT_FALSE(contains(u.code("f"), {0x99, 0xF7, 0xF9}));
    Gen t(text("i16", true).c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(t.r, nullptr);
    EXPECT_FALSE(contains(t.code("f"), {0x99, 0xF7, 0xF9}));
}

TEST(Driver, ShiftByARegisterWorksInTheDestinationsHome) {
    // shl of r0 by r1 into r2's own register (not through rax), the count
    // in cl; then sar of an i64 the same way.
    Gen g("fn f (params=2, locals=0, regs=5):\n  result i64\n  bb0:\n    %r2 = shl %r0, %r1\n"
          "    %r3 = shr %r2, %r1\n    %r4 = add %r3, %r2\n    ret %r4\n",
          ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    EXPECT_FALSE(contains(c, {0x48, 0xD3, 0xE0}));  // shl rax,cl
    EXPECT_FALSE(contains(c, {0x48, 0xD3, 0xF8}));  // sar rax,cl
    bool shl = false, sar = false;
    for (size_t i = 0; i + 2 < c.size(); i++) {
        if ((c[i] == 0x48 || c[i] == 0x49) && c[i + 1] == 0xD3) {
            shl = shl || (c[i + 2] & 0xF8) == 0xE0;
            sar = sar || (c[i + 2] & 0xF8) == 0xF8;
        }
    }
    EXPECT_TRUE(shl);
    EXPECT_TRUE(sar);
}

// Vectors held in XMM registers are computed register to register: no
// movdqu to or from memory; a 16-bit lane shift by the known count 20 is
// psraw by 15 when signed and pxor of the destination with itself when
// unsigned, and no count goes through xmm2. The sum of two registers
// into the first is the single paddd.
TEST(Driver, VectorsInXmmRegistersComputeInPlace) {
    Gen g("fn f (params=1, locals=0, regs=11):\n  result i64\n  bb0:\n"
          "    %r1 = alloca 16\n    %r2 = alloca 16\n    %r3 = alloca 16\n    %r4 = alloca 16\n"
          "    vec.splat.i32x4 [%r1] <- %r0\n    %r5 = add %r0, %r0\n    vec.splat.i16x8 [%r2] <- %r5\n"
          "    %r6 = const_int 20\n"
          "    vec.shr.i16x8 [%r3] <- %r1, %r6\n    vec.shr.u16x8 [%r4] <- %r2, %r6\n"
          "    vec.min.u16x8 [%r3] <- %r3, %r1\n    vec.widen_hi.i8x16 [%r4] <- %r4\n"
          "    vec.lt.u32x4 [%r4] <- %r4, %r3\n    vec.sub.i32x4 [%r3] <- %r1, %r3\n"
          "    vec.add.i32x4 [%r1] <- %r1, %r2\n"
          "    %r7 = vec_get.any.i8x16 %r1\n    %r8 = vec_get.any.i8x16 %r3\n    %r9 = vec_get.any.i8x16 %r4\n"
          "    %r7 = add %r7, %r8\n    %r7 = add %r7, %r9\n"
          "    %r10 = const_int 0\n    %r8 = vec_get.get.i8x16 %r1, %r10\n    %r7 = add %r7, %r8\n    ret %r7\n",
          ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    ASSERT_FALSE(c.empty());
    // Lane 0 of a vector in a register: movd eax, x; movsx rax, al.
    bool lane0 = false;
    for (size_t i = 0; i + 8 <= c.size(); i++)
        lane0 = lane0 || (c[i] == 0x66 && c[i + 1] == 0x0F && c[i + 2] == 0x7E && (c[i + 3] & 0xC7) == 0xC0 &&
                          c[i + 3] >= 0xF0 && c[i + 4] == 0x48 && c[i + 5] == 0x0F && c[i + 6] == 0xBE && c[i + 7] == 0xC0);
    EXPECT_TRUE(lane0);
    bool psraw15 = false, self_pxor = false, padd = false;
    for (size_t i = 0; i + 4 < c.size(); i++) {
        bool rex = c[i + 1] >= 0x40 && c[i + 1] <= 0x4F;
        size_t o = i + (rex ? 2 : 1);
        if (c[i] == 0xF3 && o + 1 < c.size() && c[o] == 0x0F && (c[o + 1] == 0x6F || c[o + 1] == 0x7F))
            ADD_FAILURE() << "movdqu at " << i;
        if (c[i] != 0x66 || o + 2 >= c.size() || c[o] != 0x0F) continue;
        u8 op = c[o + 1], m = c[o + 2];
        psraw15 = psraw15 || (op == 0x71 && (m & 0xF8) == 0xE0 && o + 3 < c.size() && c[o + 3] == 15);
        u32 reg = ((m >> 3) & 7) + (rex && (c[i + 1] & 4) ? 8 : 0), rm = (m & 7) + (rex && (c[i + 1] & 1) ? 8 : 0);
        self_pxor = self_pxor || (op == 0xEF && m >= 0xC0 && reg == rm && reg >= 6);  // not a scratch register
        padd = padd || op == 0xFE;
    }
    EXPECT_TRUE(psraw15);
    EXPECT_TRUE(self_pxor);
    EXPECT_TRUE(padd);
    EXPECT_FALSE(contains(c, {0x66, 0x48, 0x0F, 0x6E, 0xD1}));  // movq xmm2, rcx
}

// A rare call whose arguments sit in registers the call clobbers: they go to
// their save slots with the values living across it, and the argument
// registers are loaded from those slots, so that loading one argument
// cannot overwrite another that is still to be read.
TEST(Driver, RareCallArgumentsAreReadFromTheirSaveSlots) {
    std::ifstream in(std::string(ZIRK_TEST_DATA) + "/codegen/fixtures/rare_call_args.tac");
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    ASSERT_FALSE(text.empty());
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Gen g(text.c_str(), target, true);
        ASSERT_NE(g.r, nullptr);
        std::vector<u8> c = g.code("work");
        ASSERT_FALSE(c.empty());
        const u32 sysv[6] = {RDI, RSI, RDX, RCX, R8, R9}, win[4] = {RCX, RDX, R8, R9};
        auto is_arg = [&](u32 r) {
            if (target == ZIRK_TARGET_WIN64) return std::find(win, win + 4, r) != win + 4;
            return std::find(sysv, sysv + 6, r) != sysv + 6;
        };
        // A run of mov [rbp+disp32], reg (the saves), then within the
        // argument loads that follow it a mov reg, [rbp+disp32] from one of
        // the run's slots into another argument register.
        std::vector<std::pair<i32, u32>> saved;
        size_t run_end = 0;
        u32 from_save = 0;
        for (size_t i = 0; i + 7 <= c.size(); i++) {
            if ((c[i] != 0x48 && c[i] != 0x4C) || (c[i + 2] & 0xC7) != 0x85) continue;
            u32 reg = ((c[i + 2] >> 3) & 7) + (c[i] == 0x4C ? 8 : 0);
            i32 disp;
            memcpy(&disp, &c[i + 3], 4);
            if (c[i + 1] == 0x89) {
                if (i != run_end) saved.clear();
                saved.push_back({disp, reg});
                run_end = i + 7;
            }
            if (c[i + 1] != 0x8B || !is_arg(reg) || i < run_end || i > run_end + 48) continue;
            for (const auto &s : saved)
                if (s.first == disp && s.second != reg) from_save++;
        }
        EXPECT_GT(from_save, 0u) << (target == ZIRK_TARGET_WIN64 ? "win64" : "linux");
    }
}

// Offsets of the occurrences of `needle` in `hay`.
std::vector<size_t> find_all(const std::vector<u8> &hay, const std::vector<u8> &needle) {
    std::vector<size_t> at;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i))) at.push_back(i);
    return at;
}

// A counting loop whose test comes first: laid out below the body, the test
// is copied in place of the entry's jump to it (not in a constant-time
// function), and the body, the loop's head, starts in the first half of a
// 16-byte line.
TEST(Driver, RotatedLoopTestIsCopiedIntoTheEntryAndTheHeadAligned) {
    const std::string loop =
        "  result i64\n  bb0:\n    %r1 = const_int 0\n    %r2 = const_int 0\n    %r3 = const_int 1000\n"
        "    %r4 = const_int 1\n    jump bb1\n"
        "  bb1:\n    %r5 = cmp_lt %r1, %r3\n    branch %r5, bb2, bb3\n"
        "  bb2:\n    %r2 = add %r2, %r1\n    %r1 = add %r1, %r4\n    jump bb1\n"
        "  bb3:\n    ret %r2\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        for (bool ct : {false, true}) {
            std::string text = "fn f (params=0, locals=0, regs=6):\n" + std::string(ct ? "  flags: constant_time\n" : "") + loop;
            Gen g(text.c_str(), target, true);
            ASSERT_NE(g.r, nullptr);
            std::vector<u8> c = g.code("f");
            // cmp reg,1000: 81 /7 with the immediate E8 03 00 00.
            size_t tests = find_all(c, {0xE8, 0x03, 0x00, 0x00}).size();
            EXPECT_EQ(tests, ct ? 1u : 2u) << "constant_time " << ct;
            // The backward jl of the loop: 0F 8C rel32 to the head.
            bool found = false;
            for (size_t at : find_all(c, {0x0F, 0x8C})) {
                if (at + 6 > c.size()) continue;
                i32 rel;
                memcpy(&rel, &c[at + 2], 4);
                if (rel >= 0) continue;
                u32 head = g.r->fns[g.fn("f")].code_offset + static_cast<u32>(static_cast<i64>(at) + 6 + rel);
                EXPECT_LE(head % 16, 8u);
                found = true;
            }
            EXPECT_TRUE(found);
        }
    }
}

// Slots only for values that can be in memory: forty values that all live
// in registers take the sixteen-slot minimum, not forty slots.
TEST(Driver, PlannedFramesHoldSlotsOnlyForValuesInMemory) {
    std::string text = "fn f (params=1, locals=0, regs=41):\n  result i64\n  bb0:\n";
    for (int i = 1; i <= 40; i++)
        text += "    %r" + std::to_string(i) + " = add %r" + std::to_string(i - 1) + ", %r0\n";
    text += "    ret %r40\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Gen planned(text.c_str(), target, true), slots(text.c_str(), target, false);
        ASSERT_NE(planned.r, nullptr);
        ASSERT_NE(slots.r, nullptr);
        u32 e = target == ZIRK_TARGET_WIN64 ? 32 : 0;  // the outgoing area
        EXPECT_LE(planned.r->fns[planned.fn("f")].frame_size, e + 16 * 8 + 32);
        // On stack slots each value here is read once, by the next
        // instruction: the 40 share the slots of a pool.
        EXPECT_LE(slots.r->fns[slots.fn("f")].frame_size, e + 16 * 8 + 32);
    }
    // Read twice (once more at the end), every value keeps a slot of its own.
    std::string twice = "fn f (params=1, locals=0, regs=42):\n  result i64\n  bb0:\n";
    for (int i = 1; i <= 40; i++)
        twice += "    %r" + std::to_string(i) + " = add %r" + std::to_string(i - 1) + ", %r0\n";
    for (int i = 1; i <= 40; i++) twice += "    %r41 = add %r41, %r" + std::to_string(i) + "\n";
    twice += "    ret %r41\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Gen slots(twice.c_str(), target, false);
        ASSERT_NE(slots.r, nullptr);
        u32 e = target == ZIRK_TARGET_WIN64 ? 32 : 0;
        EXPECT_GE(slots.r->fns[slots.fn("f")].frame_size, e + 41 * 8);
    }
}

TEST(Driver, ExtendedValuesAreComparedWithoutExtendingThemAgain) {
    // i32 values loaded with sign extension compare as they are, in 64
    // bits; the same compare of i32 sums (whose upper halves are left as
    // the machine computes them) compares their low halves in 32 bits,
    // with no extension either.
    auto text = [](bool params) {
        std::string t = "fn f (params=3, locals=0, regs=6):\n  result i64\n  kinds: r0=i32 r1=i32 r3=i32 r4=i32\n  bb0:\n";
        t += params ? "    %r3 = add %r0, %r0\n    %r4 = add %r1, %r1\n"
                    : "    %r3 = load_field %r2, off=0 !extra=0x104\n    %r4 = load_field %r2, off=4 !extra=0x104\n";
        t += "    %r5 = cmp_lt %r3, %r4\n    branch %r5, bb1, bb2\n  bb1:\n    ret %r3\n  bb2:\n    ret %r4\n";
        return t;
    };
    auto movsxd = [](const std::vector<u8> &c) {
        for (size_t i = 0; i + 2 < c.size(); i++)
            if ((c[i] & 0xF8) == 0x48 && c[i + 1] == 0x63 && (c[i + 2] & 0xC0) == 0xC0) return true;
        return false;
    };
    auto cmp_rr = [](const std::vector<u8> &c, bool wide) {
        for (size_t i = 1; i + 1 < c.size(); i++) {
            bool rex_w = (c[i - 1] & 0xF8) == 0x48 || (c[i - 1] & 0xF8) == 0x4C;
            if (c[i] == 0x39 && (c[i + 1] & 0xC0) == 0xC0 && rex_w == wide) return true;
        }
        return false;
    };
    Gen a(text(false).c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(a.r, nullptr);
    EXPECT_FALSE(movsxd(a.code("f")));
    EXPECT_TRUE(cmp_rr(a.code("f"), true));
    Gen b(text(true).c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(b.r, nullptr);
    EXPECT_FALSE(movsxd(b.code("f")));
    EXPECT_TRUE(cmp_rr(b.code("f"), false));
}

TEST(Driver, ParametersReadOnlyThroughTheirLowHalfAreExtendedOnceOnEntry) {
    // A narrow parameter compared three times is extended once on entry;
    // the same parameter also added into the result keeps the bits it came
    // with, so each compare extends it, except that an i32 one is compared
    // in 32 bits, which needs no extension at all.
    struct Kind {
        const char *name, *load;
        u8 op[2];  // the extension's opcode after its REX prefix
        u32 len, summed;
    } kinds[] = {
        {"i32", "0x104", {0x63, 0}, 1, 0}, {"i8", "0x101", {0x0F, 0xBE}, 2, 3},
        {"u16", "0x2", {0x0F, 0xB7}, 2, 3}, {"i16", "0x102", {0x0F, 0xBF}, 2, 3},
    };
    for (const Kind &k : kinds) {
        auto extensions = [&](bool summed) {
            std::string t = std::string("fn f (params=2, locals=0, regs=9):\n  result i64\n  kinds: r0=") + k.name +
                            " r2=" + k.name + " r3=" + k.name + " r4=" + k.name + "\n  bb0:\n";
            for (int i = 0; i < 3; i++)
                t += "    %r" + std::to_string(2 + i) + " = load_field %r1, off=" + std::to_string(4 * i) + " !extra=" + k.load + "\n";
            t += "    %r5 = cmp_lt %r0, %r2\n    %r6 = cmp_lt %r0, %r3\n"
                 "    %r7 = cmp_lt %r0, %r4\n    %r8 = add %r5, %r6\n    %r8 = add %r8, %r7\n";
            t += summed ? "    %r8 = add %r8, %r0\n    ret %r8\n" : "    ret %r8\n";
            Gen g(t.c_str(), ZIRK_TARGET_LINUX, true);
            EXPECT_NE(g.r, nullptr);
            std::vector<u8> c = g.code("f");
            u32 n = 0;
            for (size_t i = 0; i + 1 + k.len < c.size(); i++)
                if ((c[i] & 0xF0) == 0x40 && c[i + 1] == k.op[0] && (k.len == 1 || c[i + 2] == k.op[1]) &&
                    (c[i + 1 + k.len] & 0xC0) == 0xC0)
                    n++;
            return n;
        };
        EXPECT_EQ(extensions(false), 1u) << k.name;
        EXPECT_EQ(extensions(true), k.summed) << k.name;
    }
}

TEST(Driver, OperandsLeftInTheirSlotsAreReadStraightFromMemory) {
    // Sixteen loaded values live at once: those without a register are
    // added, subtracted and multiplied straight from their slots
    // (op reg, [rbp+disp]), not loaded into a scratch register first.
    std::string t = "fn f (params=1, locals=0, regs=20):\n  result i64\n  bb0:\n";
    for (int i = 1; i <= 16; i++) t += "    %r" + std::to_string(i) + " = load_field %r0, off=" + std::to_string(8 * (i - 1)) + " !extra=0x8\n";
    t += "    %r17 = sub %r1, %r2\n";
    for (int i = 3; i <= 16; i++) t += std::string("    %r17 = ") + (i % 3 ? "add" : "xor") + " %r17, %r" + std::to_string(i) + "\n";
    t += "    %r17 = mul %r17, %r15\n    %r17 = sub %r17, %r6\n    ret %r17\n";
    Gen g(t.c_str(), ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    u32 from_slot = 0;
    for (size_t i = 0; i + 2 < c.size(); i++) {
        bool alu = c[i + 1] == 0x03 || c[i + 1] == 0x2B || c[i + 1] == 0x33;
        if ((c[i] & 0xF8) == 0x48 && alu && (c[i + 2] & 0xC7) == 0x45) from_slot++;  // mod 01, rm rbp
    }
    EXPECT_GE(from_slot, 2u);
}

TEST(Driver, ThirtyTwoBitValuesNotHeldExtendedAreComparedInThirtyTwoBits) {
    // An i32 and a u32 passed as they came (each also read by a returned
    // sum) are compared with one another i32 / u32 and with constants in
    // their 32-bit range by 32-bit cmp, with no extension; a u32 against a
    // negative constant is not.
    struct Case {
        const char *kinds, *cmp;
        bool cmp32;
    } cases[] = {
        {"r0=i32 r1=i32", "%r3 = cmp_lt %r0, %r1", true},
        {"r0=u32 r1=u32", "%r3 = cmp_lt %r0, %r1", true},
        {"r0=i32 r2=i64", "%r2 = const_int -5\n    %r3 = cmp_lt %r0, %r2", true},
        {"r0=u32 r2=u32", "%r2 = const_int 0xFFFFFFFF\n    %r3 = cmp_lt %r0, %r2", true},
        {"r0=u32 r2=i64", "%r2 = const_int -1\n    %r3 = cmp_lt %r0, %r2", false},
        {"r0=i32 r1=i64", "%r3 = cmp_lt %r0, %r1", false},
    };
    for (const Case &k : cases) {
        std::string t = std::string("fn f (params=2, locals=0, regs=6):\n  result i64\n  kinds: ") + k.kinds +
                        "\n  bb0:\n    " + k.cmp + "\n    %r4 = add %r0, %r1\n    %r4 = add %r4, %r3\n    ret %r4\n";
        Gen g(t.c_str(), ZIRK_TARGET_LINUX, true);
        ASSERT_NE(g.r, nullptr);
        std::vector<u8> c = g.code("f");
        bool cmp32 = false, ext = false;
        for (size_t i = 1; i + 1 < c.size(); i++) {
            bool rex_w = (c[i - 1] & 0xF8) == 0x48 || (c[i - 1] & 0xF8) == 0x4C;
            if (!rex_w && (c[i] == 0x39 || ((c[i] == 0x83 || c[i] == 0x81) && (c[i + 1] & 0xF8) == 0xF8)) && (c[i + 1] & 0xC0) == 0xC0)
                cmp32 = true;
            if (rex_w && c[i] == 0x63) ext = true;
            if ((c[i - 1] & 0xF0) == 0x40 && c[i] == 0x89 && (c[i + 1] & 0xC0) == 0xC0 && (c[i + 1] >> 3 & 7) == (c[i + 1] & 7) &&
                !rex_w)
                ext = true;  // mov r32, r32 of one register: a zero extension
        }
        EXPECT_EQ(cmp32, k.cmp32) << k.kinds << " " << k.cmp;
        if (k.cmp32) {
            EXPECT_FALSE(ext) << k.kinds << " " << k.cmp;
        }
    }
}

TEST(Driver, Low32ResultsUse32BitForms) {
    // An i32 sum read only by a 4-byte store is one 32-bit lea; the cast of
    // an i64 into an i32 stored in 4 bytes is a plain copy.
    Gen g("fn f (params=2, locals=0, regs=5):\n  result i64\n  kinds: r2=i32 r3=i32 r4=i32\n  bb0:\n"
          "    %r2 = add %r0, %r1\n    store_ptr %r0, %r2 !extra=4\n"
          "    %r4 = cast %r1 !extra=0x0405\n    store_ptr %r0, %r4 !extra=4\n    ret %r0\n",
          ZIRK_TARGET_LINUX, true);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> c = g.code("f");
    bool lea32 = false, movsxd = false;
    for (size_t i = 0; i + 1 < c.size(); i++) {
        bool rex_w = i > 0 && (c[i - 1] & 0xF8) == 0x48;
        if (c[i] == 0x8D && !rex_w && (c[i + 1] & 0xC7) == 0x04) lea32 = true;  // lea r32, [base+index]
        if (c[i] == 0x63 && rex_w && (c[i + 1] & 0xC0) == 0xC0) movsxd = true;
    }
    EXPECT_TRUE(lea32);
    EXPECT_FALSE(movsxd);
}

TEST(Driver, VexoSyscallStub) {
    Gen g("fn __syscall3 (params=4, locals=0, regs=4):\n  result i64\n", ZIRK_TARGET_VEXO);
    ASSERT_NE(g.r, nullptr);
    std::vector<u8> want = {0x48, 0x89, 0xF8, 0x48, 0x89, 0xF7, 0x48, 0x89, 0xD6, 0x48, 0x89, 0xCA, 0xCD, 0x80, 0xC3};
    EXPECT_EQ(g.code("__syscall3"), want);
    x64_codegen_set_vexo_syscall(true);
    u8 t[2];
    x64_vexo_trap_bytes(t);
    x64_codegen_set_vexo_syscall(false);
    EXPECT_EQ(t[0], 0x0F);
    EXPECT_EQ(t[1], 0x05);
}

TEST(Driver, ImportLibraryNames) {
    const char *text =
        "fn f (params=0, locals=0, regs=0):\n  result i64\n  link lib=\"libfoo.so.1\"\n"
        "fn g (params=0, locals=0, regs=0):\n  result i64\n  link lib=\"bar\" name=\"bar_g\"\n"
        "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n"
        "    %r0 = call @f, argc=0\n    %r0 = call @g, argc=0\n    ret %r0\n";
    Gen g(text, ZIRK_TARGET_WIN64);
    ASSERT_NE(g.r, nullptr);
    bool foo = false, bar = false;
    for (u32 i = 0; i < g.r->import_count; i++) {
        const CodegenImport &im = g.r->imports[i];
        if (strcmp(im.library, "libfoo.so.1") == 0) foo = true;
        if (strcmp(im.library, "bar.dll") == 0 && zirk_same_bytes(im.symbol, im.symbol_len, "bar_g", 5)) bar = true;
    }
    EXPECT_TRUE(foo);
    EXPECT_TRUE(bar);
    // The calls go through the import slots: FF 15 with kind 2 fixups.
    u32 slots = 0;
    for (u32 i = 0; i < g.r->fixup_count; i++) slots += g.r->fixups[i].kind == FIXUP_IMPORT_SLOT;
    EXPECT_GE(slots, 2u);
}

TEST(Driver, BigFramesAreProbedOnEveryTarget) {
    const char *text = "fn big (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = alloca 1048576\n    ret\n";
    // mov r11,rsp; ...; sub r11,4096; test [r11],eax
    std::vector<u8> probe = {0x49, 0x81, 0xEB, 0x00, 0x10, 0x00, 0x00, 0x41, 0x85, 0x03};
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_VEXO}) {
        Gen g(text, t);
        ASSERT_NE(g.r, nullptr);
        EXPECT_TRUE(contains(g.code("big"), probe)) << zirk_target_name(t);
    }
    Gen small("fn s (params=0, locals=0, regs=1):\n  bb0:\n    ret\n", ZIRK_TARGET_LINUX);
    EXPECT_FALSE(contains(small.code("s"), probe));
}

TEST(Driver, Win64UnwindDescribesLargeFramesAndSaves) {
    // A string operation makes the function save rsi and rdi; the frame is
    // above 512 KiB, so the allocation takes the 32-bit form.
    const char *text =
        "fn big (params=1, locals=0, regs=3):\n  result i64\n  kinds: r0=string\n  bb0:\n"
        "    %r1 = alloca 600000\n    %r2 = string_eq %r0, %r0\n    ret %r2\n";
    Gen g(text, ZIRK_TARGET_WIN64);
    ASSERT_NE(g.r, nullptr);
    const CodegenFunction &f = g.r->fns[g.fn("big")];
    ASSERT_NE(f.unwind, nullptr);
    ASSERT_GE(f.unwind_len, 4u);
    EXPECT_EQ(f.unwind[0], 1);
    EXPECT_EQ(f.unwind[3] & 15, 5);  // frame register rbp
    u32 n = f.unwind[2];
    bool large = false, save_rsi = false;
    for (u32 i = 0; i < n; i++) {
        u32 op = (f.unwind[5 + 2 * i] & 15), info = f.unwind[5 + 2 * i] >> 4;
        if (op == 1 && info == 1) large = true;
        if (op == 4 && info == RSI) save_rsi = true;
    }
    EXPECT_TRUE(large);
    EXPECT_TRUE(save_rsi);
}

// A call through a function value returning an optional or `T or E` pair:
// marked (b = -1), the pair the callee leaves in rdx:rax is stored into the
// slot the destination holds (which the call reads); unmarked, the
// destination's slot would be overwritten with the payload, so the module is
// refused with a message.
TEST(Driver, IndirectPairResultIsStoredOnlyWhenMarked) {
    const std::string head = "fn via (params=1, locals=0, regs=3):\n  result i64\n  kinds: r0=fn r1=optional r2=i64\n  bb0:\n"
                             "    %r1 = alloca 16\n    %r1 = call_ind %r0, argc=0";
    const std::string tail = "\n    %r2 = load_field %r1, off=8 !extra=0x8\n    ret %r2\n";
    for (bool opt : {false, true}) {
        Gen marked((head + " !b=-1" + tail).c_str(), ZIRK_TARGET_LINUX, opt);
        ASSERT_NE(marked.r, nullptr) << opt;
        if (!opt) {
            EXPECT_TRUE(contains(marked.code("via"), {0x48, 0x89, 0x51, 0x00}));  // mov [rcx],rdx
            EXPECT_TRUE(contains(marked.code("via"), {0x48, 0x89, 0x41, 0x08}));  // mov [rcx+8],rax
        }
        testing::internal::CaptureStderr();
        Gen bare((head + tail).c_str(), ZIRK_TARGET_LINUX, opt);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bare.r, nullptr) << opt;
        EXPECT_NE(err.find("without the pair marker in 'via'"), std::string::npos) << err;
    }
}

TEST(Driver, UnresolvedCallFailsTheModule) {
    const char *text =
        "fn lonely (params=0, locals=0, regs=0):\n  result i64\n"
        "fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = fn_addr @lonely\n    ret %r0\n";
    Gen g(text, ZIRK_TARGET_LINUX);
    EXPECT_EQ(g.r, nullptr);
}

}  // namespace

TEST(Driver, StackSlotKnownConstantsAreImmediates) {
    // A divisor set once by a const_int of the entry block needs neither
    // the zero nor the -1 check; one that is also set elsewhere keeps both.
    // Its compare and shift take it as an immediate.
    const char *known =
        "fn f (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n    %r1 = const_int 7\n    jump bb1\n  bb1:\n"
        "    %r2 = div %r0, %r1\n    %r3 = shl %r2, %r1\n    %r4 = cmp_lt %r3, %r1\n    ret %r4\n";
    const char *twice =
        "fn f (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n    %r1 = const_int 7\n    jump bb1\n  bb1:\n"
        "    %r1 = const_int 7\n    %r2 = div %r0, %r1\n    %r3 = shl %r2, %r1\n    %r4 = cmp_lt %r3, %r1\n    ret %r4\n";
    const std::vector<u8> cmp_m1 = {0x48, 0x83, 0xF9, 0xFF}, shl7 = {0x48, 0xC1, 0xE0, 0x07}, cmp7 = {0x48, 0x83, 0xF8, 0x07};
    Gen a(known, ZIRK_TARGET_LINUX, false), b(twice, ZIRK_TARGET_LINUX, false);
    ASSERT_NE(a.r, nullptr);
    ASSERT_NE(b.r, nullptr);
    EXPECT_FALSE(contains(a.code("f"), cmp_m1));
    EXPECT_TRUE(contains(a.code("f"), shl7));
    EXPECT_TRUE(contains(a.code("f"), cmp7));
    EXPECT_TRUE(contains(b.code("f"), cmp_m1));
    EXPECT_FALSE(contains(b.code("f"), shl7));
    EXPECT_FALSE(contains(b.code("f"), cmp7));
}

TEST(Driver, StackSlotBlocksNoJumpReachesEmitNothing) {
    // The same function with a block between that nothing jumps to, which
    // holds a call and falls into a block that is reached: the same code.
    const char *plain = "fn g (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
                        "fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    jump bb1\n"
                        "  bb1:\n    %r1 = add %r0, %r0\n    ret %r1\n";
    const char *dead = "fn g (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
                       "fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    jump bb2\n"
                       "  bb1:\n    %r2 = call @g, argc=0\n    %r3 = add %r2, %r2\n"
                       "  bb2:\n    %r1 = add %r0, %r0\n    ret %r1\n";
    Gen a(plain, ZIRK_TARGET_LINUX, false), b(dead, ZIRK_TARGET_LINUX, false);
    ASSERT_NE(a.r, nullptr);
    ASSERT_NE(b.r, nullptr);
    EXPECT_EQ(a.code("f"), b.code("f"));
}

// The trap routine's text is what snprintf writes, cut to the buffer alike.
TEST(Driver, TrapTextIsTheFormattedMessageCutToItsBuffer) {
    std::string long_path(700, 'p');
    SourcePos at = zirk_loc_in("src/main.zirk", 12, 7), zero = zirk_loc_in("a.zirk", 0, ZIRK_LOC_COL_MAX),
              far = zirk_loc_in(long_path.c_str(), 3, 9);
    struct Case {
        const char *what;
        const SourcePos *pos;
        unsigned cap;
    } cases[] = {{"division by zero", &at, 600}, {"index out of range", nullptr, 600}, {"x", &zero, 600},
                 {"division by zero", &far, 600}, {"division by zero", &at, 20}, {"w", &at, 1}};
    for (const Case &c : cases) {
        char want[800], got[800];
        memset(got, 'z', sizeof got);
        bool known = c.pos && zirk_loc_file(*c.pos);
        int n = snprintf(want, c.cap, "trap: %s at %s:%u:%u\n", c.what, known ? zirk_loc_file(*c.pos) : "?",
                         known ? static_cast<u32>(c.pos->line) : 0, known ? static_cast<u32>(c.pos->col) : 0);
        unsigned len = n >= static_cast<int>(c.cap) ? c.cap - 1 : static_cast<unsigned>(n);
        EXPECT_EQ(codegen_trap_text(got, c.cap, c.what, c.pos), len) << c.what << " " << c.cap;
        EXPECT_EQ(memcmp(got, want, len + 1), 0) << c.what << " " << c.cap;
    }
}

namespace {

// A module of `fns` functions of `n` const_int instructions each, then ret.
std::string many_fillers(u32 fns, u32 n) {
    std::string s;
    for (u32 f = 0; f < fns; f++) {
        s += "fn f" + std::to_string(f) + " (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n";
        for (u32 i = 0; i < n; i++) s += "    %r0 = const_int " + std::to_string(i + 1) + "\n";
        s += "    ret %r0\n";
    }
    return s;
}

}  // namespace

// The code buffer is reserved from the module's count of instructions and
// blocks before the functions are generated: a module whose code fits in it
// leaves it as it was reserved (never grown, so never copied). Its growth
// past the reservation is the encoders' (see the encoder tests).
TEST(Driver, CodeBufferIsReservedFromTheInstructionCount) {
    struct Case {
        u32 fns, instrs;
        bool optimize;
    };
    const Case cases[] = {{300, 1, false}, {300, 1, true}, {40, 60, false}, {40, 60, true}, {2, 2000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fns << " x " << c.instrs << (c.optimize ? " optimised" : ""));
        Gen g(many_fillers(c.fns, c.instrs).c_str(), ZIRK_TARGET_LINUX, c.optimize);
        ASSERT_NE(g.r, nullptr);
        u64 reserved = static_cast<u64>(c.fns) * (c.instrs + 2) * 8 + 4096;  // the instructions, ret and the block
        ASSERT_GT(g.r->code_len, 4096u);
        ASSERT_LE(g.r->code_len, reserved);
        EXPECT_EQ(g.r->code_cap, reserved);
    }
}
