// The planned path's pieces that can be judged alone: the register parallel
// move (its code run on a small model of the registers), the plan's
// refusals, and what a made plan promises about the homes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <fstream>
#include <sstream>
#include <string>

#include "codegen/x64/x64.h"
#include "plan_check.h"
#include "tac/tac_text.h"

namespace {

// Runs a sequence of `mov r64, r64` (REX.W 89 /r) on 16 registers.
bool run_moves(const CodegenResult &cb, u64 regs[16]) {
    for (u32 i = 0; i < cb.code_len;) {
        if (i + 3 > cb.code_len) return false;
        u8 rex = cb.code[i], op = cb.code[i + 1], m = cb.code[i + 2];
        if ((rex & 0xF8) != 0x48 || (rex & 2) || op != 0x89 || (m >> 6) != 3) return false;
        u32 src = ((m >> 3) & 7) + ((rex & 4) ? 8 : 0), dst = (m & 7) + ((rex & 1) ? 8 : 0);
        regs[dst] = regs[src];
        i += 3;
    }
    return true;
}

const u8 k_pool[11] = {RBX, R12, R13, R14, R15, RSI, RDI, R8, R9, R10, R11};

TEST(PlanMoves, ParallelMoveGivesEveryDestinationItsSource) {
    std::mt19937_64 rng(28);
    for (int round = 0; round < 20000; round++) {
        u8 dst[11], src[11];
        u8 order[11];
        memcpy(order, k_pool, 11);
        std::shuffle(order, order + 11, rng);
        u32 n = static_cast<u32>(rng() % 12);
        for (u32 i = 0; i < n; i++) {
            dst[i] = order[i];
            src[i] = k_pool[rng() % 11];  // sources may repeat and may be destinations
        }
        CodegenResult cb;
        memset(&cb, 0, sizeof cb);
        x_parallel_move(&cb, dst, src, n);
        u64 regs[16], before[16];
        for (u32 r = 0; r < 16; r++) regs[r] = before[r] = 0x1000 + r;
        ASSERT_TRUE(run_moves(cb, regs)) << "round " << round;
        for (u32 i = 0; i < n; i++) EXPECT_EQ(regs[dst[i]], before[src[i]]) << "round " << round << " move " << i;
        // Nothing but the destinations and rax changes.
        for (u32 r = 0; r < 16; r++) {
            bool written = r == RAX;
            for (u32 i = 0; i < n; i++) written = written || dst[i] == r;
            if (!written) {
                EXPECT_EQ(regs[r], before[r]) << "round " << round << " register " << r;
            }
        }
        free(cb.code);
        if (HasFailure()) break;
    }
}

TEST(PlanMoves, SwapGoesThroughRax) {
    u8 dst[2] = {R9, R8}, src[2] = {R8, R9};  // r8 -> r9 and r9 -> r8
    CodegenResult cb;
    memset(&cb, 0, sizeof cb);
    x_parallel_move(&cb, dst, src, 2);
    const u8 want[] = {0x4C, 0x89, 0xC0, 0x4D, 0x89, 0xC8, 0x49, 0x89, 0xC1};  // mov rax,r8; mov r8,r9; mov r9,rax
    ASSERT_EQ(cb.code_len, sizeof want);
    EXPECT_EQ(memcmp(cb.code, want, sizeof want), 0);
    free(cb.code);
    memset(&cb, 0, sizeof cb);
    u8 same[1] = {RBX};
    x_parallel_move(&cb, same, same, 1);
    EXPECT_EQ(cb.code_len, 0u);
    free(cb.code);
}

struct Planned {
    ZirkArena *arena = nullptr;
    TacModule *m = nullptr;
    X64Context ctx;
    CodegenPlan plan;
    bool made = false;
    Planned(const std::string &text, const char *fn, TargetId target = ZIRK_TARGET_LINUX) {
        memset(&ctx, 0, sizeof ctx);
        memset(&plan, 0, sizeof plan);
        arena = zirk_arena_create(0);
        TacTextError err;
        m = tac_text_read(arena, text.data(), text.size(), &err);
        if (!m) return;
        for (u32 i = 0; i < m->fn_count; i++)
            if (strcmp(m->fns[i].name, fn) == 0) ctx.fn = &m->fns[i];
        if (!ctx.fn) return;
        ctx.module = m;
        ctx.target = target;
        ctx.trap_fn = find_rt_fn(m, "__zirk_trap", 11);
        ctx.reg_count = ctx.fn->reg_count;
        made = x_plan_build(&ctx, &plan);
    }
    ~Planned() {
        if (made) x_plan_free(&ctx, &plan);
        zirk_arena_destroy(arena);
    }
    u32 home(u32 v) const { return v < ctx.value_count ? ctx.value_gpr[v] : 255; }
};

const char k_callee[] = "fn g (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n";

std::string call_with(u32 args, u32 first_index, bool arg_in_earlier_block) {
    std::string t = k_callee;
    t += "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n";
    if (arg_in_earlier_block) t += "    arg %r0, 0\n    jump bb1\n  bb1:\n";
    for (u32 i = arg_in_earlier_block ? 1 : 0; i < args; i++)
        t += "    arg %r0, " + std::to_string(first_index + i) + "\n";
    t += "    %r1 = call @g, argc=" + std::to_string(args) + "\n    ret %r1\n";
    return t;
}

TEST(Plan, RefusesWhatItCannotDescribe) {
    EXPECT_TRUE(Planned(call_with(32, 0, false), "f").made);
    EXPECT_FALSE(Planned(call_with(33, 0, false), "f").made);       // more than 32 arguments
    EXPECT_FALSE(Planned(call_with(1, 32, false), "f").made);       // an argument index above 31
    EXPECT_FALSE(Planned(call_with(2, 0, true), "f").made);         // argument 0 given in another block
    EXPECT_FALSE(Planned("fn f (params=0, locals=0, regs=1):\n  bb0:\n", "f").made);  // no instructions
    Planned ok(call_with(2, 0, false), "f");
    ASSERT_TRUE(ok.made);
    EXPECT_EQ(ok.ctx.value_count, 2u);
}

TEST(Plan, ValuesAcrossCallsLiveInPreservedRegisters) {
    const std::string t = std::string(k_callee) +
                          "fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n"
                          "    %r1 = add %r0, %r0\n"
                          "    %r2 = call @g, argc=0\n"
                          "    %r3 = add %r1, %r2\n"
                          "    %r3 = add %r3, %r0\n"
                          "    ret %r3\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(t, "f", target);
        ASSERT_TRUE(p.made);
        for (u32 v : {0u, 1u}) {
            u32 h = p.home(v);
            if (h != 255) {
                EXPECT_TRUE(h == RBX || (h >= R12 && h <= R15)) << "value " << v << " in " << h;
            }
        }
        // Preserved registers in use are saved by the prologue.
        for (u32 v = 0; v < 4; v++) {
            u32 h = p.home(v);
            if (h == RBX || (h >= R12 && h <= R15)) {
                EXPECT_TRUE(p.ctx.gpr_save_mask & (1u << h));
            }
        }
    }
}

TEST(Plan, ConstantsAndFusedComparesNeedNoCode) {
    const char *t = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n"
                    "    %r1 = const_int 7\n"
                    "    %r2 = cmp_lt %r0, %r1\n"
                    "    branch %r2, bb1, bb2\n"
                    "  bb1:\n    ret %r0\n"
                    "  bb2:\n    ret %r1\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    ASSERT_EQ(p.plan.instr_count, 5u);
    EXPECT_TRUE(p.plan.instrs[0].dead);             // the constant
    EXPECT_TRUE(p.plan.instrs[1].dead);             // the compare, fused into the branch
    EXPECT_TRUE(p.plan.instrs[2].fused_compare);
    EXPECT_EQ(p.plan.instrs[2].compare_index, 1u);
    EXPECT_TRUE(p.ctx.value_is_const[1]);
    EXPECT_EQ(p.ctx.value_const[1], 7);
    // A register read before its one definition on some path is no constant:
    // it reads zero there.
    const char *u = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    %r1 = const_int 7\n    jump bb2\n"
                    "  bb2:\n    ret %r1\n";
    Planned q(u, "f");
    ASSERT_TRUE(q.made);
    EXPECT_FALSE(q.ctx.value_is_const[1]);
    EXPECT_TRUE(q.plan.entry_live[1]);
}

TEST(Plan, ConstantArithmeticAndCastsFold) {
    // r2 = 5 + 7 and r4 = r2 << 2 fold in two sweeps; the i32 sum, the
    // division, the register with two definitions and the parameter stay.
    const char *t = "fn f (params=1, locals=0, regs=12):\n  result i64\n  kinds: r5=i32 r6=i32 r8=i8\n  bb0:\n"
                    "    %r1 = const_int 5\n"
                    "    %r3 = const_int 7\n"
                    "    %r2 = add %r1, %r3\n"
                    "    %r7 = const_int 2\n"
                    "    %r4 = shl %r2, %r7\n"
                    "    %r5 = add %r1, %r3\n"
                    "    %r6 = div %r1, %r3\n"
                    "    %r8 = cast %r2 !extra=0x0205\n"
                    "    %r9 = const_int 1\n"
                    "    %r9 = const_int 2\n"
                    "    %r10 = add %r9, %r1\n"
                    "    %r0 = const_int 3\n"
                    "    %r11 = add %r0, %r1\n"
                    "    %r11 = add %r11, %r4\n"
                    "    %r11 = add %r11, %r5\n"
                    "    %r11 = add %r11, %r6\n"
                    "    %r11 = add %r11, %r8\n"
                    "    %r11 = add %r11, %r10\n"
                    "    ret %r11\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_TRUE(p.plan.instrs[2].dead);
    EXPECT_TRUE(p.plan.instrs[4].dead);
    EXPECT_EQ(p.ctx.value_const[2], 12);
    EXPECT_EQ(p.ctx.value_const[4], 48);
    EXPECT_FALSE(p.plan.instrs[5].dead);  // i32 result: computed
    EXPECT_FALSE(p.ctx.value_is_const[5]);
    EXPECT_FALSE(p.plan.instrs[6].dead);  // division: never folded
    EXPECT_TRUE(p.plan.instrs[7].dead);   // cast to i8
    EXPECT_EQ(p.ctx.value_const[8], 12);
    EXPECT_FALSE(p.ctx.value_is_const[9]);  // two definitions
    EXPECT_FALSE(p.plan.instrs[10].dead);
    EXPECT_FALSE(p.ctx.value_is_const[0]);  // a parameter
    EXPECT_FALSE(p.plan.instrs[12].dead);
}

TEST(Plan, ParameterWithTwoConstantDefinitionsStaysARegister) {
    const char *t = "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    %r0 = const_int 7\n    jump bb3\n"
                    "  bb2:\n    %r0 = const_int 9\n    jump bb3\n"
                    "  bb3:\n    ret %r0\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_FALSE(p.ctx.value_is_const[0]);
    EXPECT_FALSE(p.plan.instrs[1].dead);
    EXPECT_FALSE(p.plan.instrs[3].dead);
}

TEST(Plan, CarriesReadOnlyByTheNextPairStayInTheFlags) {
    const char *t = "fn g (params=0, locals=0, regs=1):\n  result u64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
                    "fn f (params=4, locals=1, regs=20):\n  result u64\n  bb0:\n"
                    "    %r4 = const_int 0\n"
                    "    %r5 = addc %r0, %r1, %r4, add\n"
                    "    %r6 = addc %r0, %r1, %r4, add carry\n"
                    "    %r7 = const_int 3\n"
                    "    store 0, %r7\n"
                    "    %r8 = addc %r2, %r3, %r6, add\n"
                    "    %r9 = addc %r2, %r3, %r6, add carry\n"
                    "    %r10 = call @g, argc=0\n"
                    "    %r11 = addc %r2, %r10, %r9, add\n"
                    "    %r12 = addc %r0, %r1, %r11, add carry\n"
                    "    %r13 = addc %r0, %r1, %r12, add\n"
                    "    %r14 = add %r12, %r13\n"
                    "    %r1 = addc %r1, %r2, %r4, sub\n"
                    "    %r15 = addc %r1, %r2, %r4, sub carry\n"
                    "    %r16 = add %r5, %r8\n"
                    "    %r16 = add %r16, %r11\n"
                    "    %r16 = add %r16, %r14\n"
                    "    %r16 = add %r16, %r15\n"
                    "    ret %r16\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(x_addc_end(&p.plan, 0, 1), 2u);
    EXPECT_TRUE(p.plan.instrs[2].carry_in_flags);    // read by the next pair alone, over a const_int and a store
    EXPECT_FALSE(p.plan.instrs[6].carry_in_flags);   // a call lies between
    EXPECT_FALSE(p.plan.instrs[9].carry_in_flags);   // also read by the add
    EXPECT_EQ(x_addc_end(&p.plan, 0, 12), 12u);      // the sum overwrites an operand of its carry half
}

TEST(Plan, ValuesPassedAsArgumentsKeepTheirCode) {
    // The compare's result is also an argument, the sum's too, and the
    // loaded register is passed on: none of them may go.
    const char *t = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                    "fn f (params=2, locals=1, regs=9):\n  result i64\n  bb0:\n"
                    "    store 0, %r0\n"
                    "    %r2 = cmp_lt %r0, %r1\n"
                    "    branch %r2, bb1, bb2\n"
                    "  bb1:\n"
                    "    arg %r2, 0\n    %r3 = call @g, argc=1\n"
                    "    %r4 = add %r0, %r1\n    %r5 = load_ptr %r4 !extra=8\n"
                    "    arg %r4, 0\n    %r6 = call @g, argc=1\n"
                    "    %r7 = load 0\n    %r8 = add %r7, %r7\n    arg %r7, 0\n    %r8 = call @g, argc=1\n"
                    "    ret %r3\n"
                    "  bb2:\n    ret %r1\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_FALSE(p.plan.instrs[1].dead);  // the compare
    EXPECT_FALSE(p.plan.instrs[5].dead);  // the sum
    EXPECT_FALSE(p.plan.instrs[9].dead);  // the load
}

TEST(Plan, LoadsForwardAndResultsComputeIntoLocals) {
    const char *t = "fn f (params=1, locals=2, regs=10):\n  result i64\n  kinds: l0=i64 l1=i64\n  bb0:\n"
                    "    store 0, %r0\n    store 1, %r0\n    %r1 = load 0\n    %r2 = load 1\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    store 1, %r0\n    ret %r0\n"
                    "  bb2:\n    jump bb3\n"
                    "  bb3:\n"
                    "    %r3 = add %r1, %r0\n    %r4 = add %r2, %r0\n"
                    "    %r5 = add %r3, %r4\n    store 0, %r5\n"
                    "    %r6 = add %r3, %r3\n    %r7 = load 1\n    store 1, %r6\n"
                    "    %r8 = load 0\n    %r9 = add %r8, %r7\n    ret %r9\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    // r1 is read in bb3, reached from bb0 through single predecessors: it
    // reads local 0 itself and its load goes.
    EXPECT_TRUE(p.plan.instrs[2].dead);
    EXPECT_EQ(p.plan.instrs[8].instr.a.value, 10);
    // bb1, numbered between, stores local 1: r2 stays loaded.
    EXPECT_FALSE(p.plan.instrs[3].dead);
    EXPECT_EQ(p.plan.instrs[9].instr.a.value, 2);
    // r5 is computed into local 0; r6 not, a load of local 1 lies between.
    EXPECT_TRUE(p.plan.instrs[11].dead);
    EXPECT_EQ(p.plan.instrs[10].instr.dst, 10u);
    EXPECT_FALSE(p.plan.instrs[14].dead);
    EXPECT_EQ(p.plan.instrs[12].instr.dst, 6u);
    // r8 reads local 0 after the store; r7 was stored over before its read.
    EXPECT_TRUE(p.plan.instrs[15].dead);
    EXPECT_FALSE(p.plan.instrs[13].dead);
}

TEST(Plan, ArithmeticComputesIntoTheNarrowingCastAfterIt) {
    const char *t = "fn f (params=2, locals=0, regs=8):\n  result i64\n  kinds: r3=i8 r5=i16 r7=i16\n  bb0:\n"
                    "    %r2 = add %r0, %r1\n    %r3 = cast %r2 !extra=0x0205\n"
                    "    %r4 = mul %r0, %r1\n    %r5 = cast %r4 !extra=0x0305\n    %r6 = add %r4, %r5\n"
                    "    %r7 = div %r5, %r5\n    %r7 = add %r7, %r3\n    %r6 = add %r6, %r7\n    ret %r6\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_TRUE(p.plan.instrs[0].narrowed);
    EXPECT_EQ(p.plan.instrs[0].instr.dst, 3u);
    EXPECT_TRUE(p.plan.instrs[1].dead);
    EXPECT_FALSE(p.plan.instrs[2].narrowed);  // the product is read again
    EXPECT_FALSE(p.plan.instrs[3].dead);
}

TEST(Plan, ValuesExtendedByTheirDefinitions) {
    // Loads that extend, compares, casts to the kind, bit operations and
    // copies of extended values are extended, and so is a parameter read
    // only through its low half; a sum, a left shift, an 8-byte load and a
    // copy of a sum are not.
    const char *t = "fn f (params=1, locals=1, regs=12):\n  result i64\n"
                    "  kinds: r0=i32 r1=i32 r2=i32 r3=i32 r4=u8 r5=i16 r6=i32 r7=i32 r8=i32 r9=u32 r10=i32 l0=i32\n  bb0:\n"
                    "    %r1 = load_field %r11, off=0 !extra=0x104\n"
                    "    %r2 = cmp_lt %r1, %r0\n"
                    "    %r3 = add %r1, %r1\n"
                    "    %r4 = cast %r3 !extra=0x0604\n"
                    "    %r5 = xor %r1, %r2\n"
                    "    %r6 = shl %r1, %r2\n"
                    "    %r7 = load_ptr %r11 !extra=8\n"
                    "    store 0, %r3\n"
                    "    %r8 = load 0\n"
                    "    %r9 = and %r4, %r3\n"
                    "    %r10 = shr %r5, %r2\n"
                    "    %r11 = const_int 0\n"
                    "    ret %r10\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    const u8 *x = p.ctx.value_extended;
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x[0]);   // a parameter only compared: extended on entry
    EXPECT_TRUE(x[1]);   // a sign-extending 4-byte load
    EXPECT_TRUE(x[2]);   // a compare
    EXPECT_FALSE(x[3]);  // a sum
    EXPECT_TRUE(x[4]);   // a cast to u8
    EXPECT_FALSE(x[5]);  // i32 operands do not fit i16
    EXPECT_FALSE(x[6]);  // a left shift
    EXPECT_FALSE(x[7]);  // 8 bytes into an i32
    EXPECT_FALSE(x[12]); // local 0 holds the sum
    EXPECT_TRUE(x[9]);   // an unsigned and with a u8
    EXPECT_TRUE(x[10]);  // shr extends its i16 first: the result lies within i32
}

TEST(Plan, ParametersReadOnlyThroughTheirLowHalfAreExtendedOnce) {
    // r0 (i32) and r1 (u32) are compared: extended on entry. r2 feeds a
    // returned sum and r3 is passed to a call, so their upper halves stay as
    // the caller passed them; r4 is never read; r5, an i16, is compared too.
    const char *t = "fn f (params=6, locals=0, regs=10):\n  result i64\n"
                    "  kinds: r0=i32 r1=u32 r2=i32 r3=i32 r4=i32 r5=i16 r6=i32 r7=i32\n  bb0:\n"
                    "    %r6 = cmp_lt %r0, %r1\n    %r7 = cmp_lt %r5, %r6\n    %r8 = add %r2, %r7\n"
                    "    arg %r3, 0\n    %r9 = call @g, argc=1\n    ret %r8\n";
    Planned p((std::string(k_callee) + t).c_str(), "f");
    ASSERT_TRUE(p.made);
    const u8 *x = p.ctx.value_extended;
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x[0]);
    EXPECT_TRUE(x[1]);
    EXPECT_FALSE(x[2]);
    EXPECT_FALSE(x[3]);
    EXPECT_FALSE(x[4]);
    EXPECT_TRUE(x[5]);
    for (u32 v = 0; v < 6; v++) EXPECT_FALSE(p.ctx.value_low32[v]) << v;
}

TEST(Plan, NarrowParametersReadOnlyThroughTheirKindsBitsAreExtendedOnce) {
    // Each case reads parameter r0 of the given kind once; the parameter is
    // extended on entry exactly when that read needs no bit above its kind.
    struct Case {
        const char *kind, *body;
        bool extended;
    } cases[] = {
        {"i8", "    %r2 = cmp_lt %r0, %r1\n    ret %r2\n", true},
        {"u8", "    store_ptr %r1, %r0 !extra=1\n    ret %r1\n", true},
        {"i16", "    store_ptr %r1, %r0 !extra=4\n    ret %r1\n", false},
        {"u16", "    %r2 = add %r0, %r1\n    store_ptr %r1, %r2 !extra=2\n    ret %r1\n", true},
        {"u16", "    %r2 = add %r0, %r1\n    store_ptr %r1, %r2 !extra=4\n    ret %r1\n", false},
        {"i8", "    %r2 = cast %r0 !extra=0x0B02\n    %r3 = cast %r2 !extra=0x050B\n    ret %r3\n", false},
        {"u8", "    %r2 = const_int 1\n    %r3 = shr %r0, %r2\n    ret %r3\n", true},
        {"i8", "    %r2 = cast %r0 !extra=0x0502\n    ret %r2\n", true},
        {"u16", "    %r2 = cast %r0 !extra=0x0607\n    ret %r2\n", true},
        {"i16", "    %r2 = cast %r0 !extra=0x0405\n    ret %r2\n", false},
        {"i8", "    %r2 = shl %r1, %r0\n    ret %r2\n", true},
        {"i8", "    %r2 = shl %r0, %r1\n    ret %r2\n", false},
        {"i16", "    %r2 = div %r1, %r0\n    ret %r2\n", true},
        {"u8", "    store 0, %r0\n    %r3 = load 0\n    %r4 = cmp_eq %r3, %r1\n    ret %r4\n", true},
        {"u8", "    store 0, %r0\n    %r3 = load 0\n    ret %r3\n", false},
        {"i16", "    %r2 = xor %r0, %r1\n    %r3 = cast %r2 !extra=0x0203\n    %r4 = cmp_lt %r3, %r1\n    ret %r4\n", true},
        {"i8", "    arg %r0, 0\n    %r2 = call @g, argc=1\n    ret %r2\n", false},
        {"u16", "    ret %r0\n", false},
    };
    for (const Case &c : cases) {
        std::string t = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                        "fn f (params=2, locals=1, regs=5):\n  result i64\n  kinds: r0=";
        t += c.kind;
        t += " r2=i64 r3=";
        t += c.kind;
        t += " l0=";
        t += c.kind;
        t += "\n  bb0:\n";
        t += c.body;
        Planned p(t.c_str(), "f");
        ASSERT_TRUE(p.made) << c.body;
        ASSERT_NE(p.ctx.value_extended, nullptr);
        EXPECT_EQ(p.ctx.value_extended[0] != 0, c.extended) << c.kind << "\n" << c.body;
    }
}

TEST(Plan, EntriesAfterTheTrapCallAreInvisibleToTheAllocation) {
    // r5 is read only behind the call of the trap routine (as lowering
    // leaves the instructions after a trap) and r1 only in the block the
    // trap block would fall into: neither counts as live at the entry, as
    // the trap never returns. r2 is read before the call and stays live.
    const char *t = "fn __zirk_trap (params=2, locals=0, regs=2):\n  result i64\n  bb0:\n    ret %r0\n"
                    "fn f (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n    branch %r0, bb1, bb3\n"
                    "  bb1:\n    arg %r2, 0\n    arg %r0, 1\n    %r3 = call @__zirk_trap, argc=2\n"
                    "    %r4 = add %r5, %r5\n  bb2:\n    %r6 = add %r1, %r0\n    ret %r6\n"
                    "  bb3:\n    ret %r0\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.plan.entry_live, nullptr);
    EXPECT_TRUE(p.plan.entry_live[2]);
    EXPECT_FALSE(p.plan.entry_live[5]);
    EXPECT_FALSE(p.plan.entry_live[1]);
}

TEST(Plan, Low32ValuesAreThoseReadOnlyThroughTheirLowHalf) {
    // r2 is compared and stored in 4 bytes; r3 feeds a sum into r4, which
    // is returned; r5 is stored in 8 bytes; r6 is a parameter's copy into
    // a narrow store; r7 is passed to a call.
    const char *t = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                    "fn f (params=2, locals=0, regs=9):\n  result i64\n"
                    "  kinds: r0=i32 r2=i32 r3=i32 r4=i32 r5=i32 r6=i32 r7=i32\n  bb0:\n"
                    "    %r2 = add %r0, %r0\n    %r8 = cmp_lt %r2, %r0\n    store_ptr %r1, %r2 !extra=4\n"
                    "    %r3 = sub %r0, %r0\n    %r4 = mul %r3, %r3\n"
                    "    %r5 = xor %r0, %r4\n    store_ptr %r1, %r5 !extra=8\n"
                    "    %r6 = cast %r1 !extra=0x0405\n    store_ptr %r1, %r6 !extra=2\n"
                    "    %r7 = and %r0, %r0\n    arg %r7, 0\n    %r8 = call @g, argc=1\n"
                    "    ret %r4\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    const u8 *l = p.ctx.value_low32;
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l[0]);  // a parameter
    EXPECT_TRUE(l[2]);
    EXPECT_FALSE(l[3]);  // its product is returned
    EXPECT_FALSE(l[4]);
    EXPECT_FALSE(l[5]);
    EXPECT_TRUE(l[6]);
    EXPECT_FALSE(l[7]);
}

TEST(Plan, FloatValuesGetXmmHomesWhereNoCallTouchesThem) {
    const char *t = "fn g (params=1, locals=0, regs=1):\n  result f64\n  kinds: r0=f64\n  bb0:\n    ret %r0\n"
                    "fn f (params=1, locals=0, regs=8):\n  result f64\n"
                    "  kinds: r0=f64 r1=f64 r2=f64 r3=f64 r4=f64 r5=f64 r6=bool r7=bool\n  bb0:\n"
                    "    %r1 = add %r0, %r0\n"   // lives across the call
                    "    %r2 = mul %r1, %r0\n"   // the call's argument
                    "    arg %r2, 0\n"
                    "    %r3 = call @g, argc=1\n"  // the call's result
                    "    %r4 = add %r3, %r1\n"
                    "    %r5 = mul %r4, %r4\n"
                    "    %r6 = cmp_lt %r4, %r5\n"
                    "    branch %r6, bb1, bb2\n"
                    "  bb1:\n    %r7 = cmp_eq %r4, %r5\n    branch %r7, bb2, bb3\n"
                    "  bb2:\n    ret %r5\n"
                    "  bb3:\n    ret %r4\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(t, "f", target);
        ASSERT_TRUE(p.made);
        ASSERT_NE(p.ctx.value_xmm, nullptr);
        for (u32 v : {0u, 1u, 2u, 3u}) EXPECT_EQ(p.ctx.value_xmm[v], 255) << "value " << v;
        u16 used = 0;
        for (u32 v : {4u, 5u}) {
            u32 x = p.ctx.value_xmm[v];
            EXPECT_TRUE(x >= 6 && x <= 15) << "value " << v << " in xmm" << x;
            EXPECT_EQ(p.home(v), 255u) << "value " << v << " has a general register too";
            used |= static_cast<u16>(1u << x);
        }
        // Win64 callers keep xmm6-xmm15: the prologue saves the ones used.
        EXPECT_EQ(p.ctx.xmm_save_mask, target == ZIRK_TARGET_WIN64 ? used : 0);
        // An ordered float compare is fused into its branch; equality (which
        // needs the parity flag) is not.
        EXPECT_TRUE(p.plan.instrs[7].fused_compare);
        EXPECT_FALSE(p.plan.instrs[9].fused_compare);
    }
}

TEST(Plan, VectorsReadOnlyAsVectorsGetXmmHomes) {
    const char *t = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                    "fn f (params=1, locals=0, regs=13):\n  result i64\n  bb0:\n"
                    "    %r1 = alloca 16\n    %r2 = alloca 16\n    %r3 = alloca 16\n"
                    "    %r4 = alloca 16\n    %r5 = alloca 16\n    %r6 = alloca 16\n"
                    "    vec.splat.i32x4 [%r1] <- %r0\n"
                    "    vec.add.i32x4 [%r5] <- %r1, %r1\n"
                    "    vec.copy.i8x16 [%r6] <- %r5\n"
                    "    vec.copy.i8x16 [%r2] <- %r5\n"
                    "    %r7 = const_int 1\n"
                    "    vec.set.i32x4 [%r3] <- %r0, %r7\n"  // a lane written in memory
                    "    vec.add.i32x4 [%r4] <- %r3, %r5\n"
                    "    %r8 = vec_get.get.i32x4 %r4, %r0\n"  // a lane at a run-time index
                    "    %r11 = vec_get.get.i32x4 %r5, %r7\n"  // one at a known index
                    "    %r12 = vec_get.all.i8x16 %r5\n    %r11 = add %r11, %r12\n"
                    "    arg %r2, 0\n"  // the address passed to a call
                    "    %r9 = call @g, argc=1\n"
                    "    vec.add.i32x4 [%r6] <- %r6, %r6\n"  // lives across the call
                    "    %r10 = vec_get.any.i8x16 %r6\n"
                    "    %r10 = add %r10, %r8\n    %r10 = add %r10, %r11\n    ret %r10\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(t, "f", target);
        ASSERT_TRUE(p.made);
        ASSERT_NE(p.ctx.vec_xmm, nullptr);
        u16 used = 0;
        // Lanes written, or read at a run-time index, go through the
        // scratch slot: r3 and r4 stay candidates.
        for (u32 v : {1u, 3u, 4u, 5u}) {
            u32 x = p.ctx.vec_xmm[v];
            EXPECT_TRUE(x >= 6 && x <= 15) << "vector " << v << " in xmm" << x;
            EXPECT_EQ(p.home(v), 255u) << "vector " << v << " has a general register too";
            used |= static_cast<u16>(1u << x);
        }
        for (u32 v : {2u, 6u}) EXPECT_EQ(p.ctx.vec_xmm[v], 255) << "vector " << v;
        EXPECT_NE(p.home(2), 255u);  // its address is passed to the call
        // Vectors take the XMM registers: no float pool runs.
        EXPECT_EQ(p.ctx.value_xmm, nullptr);
        EXPECT_EQ(p.ctx.xmm_save_mask, target == ZIRK_TARGET_WIN64 ? used : 0);
    }
}

// The text of tests/codegen/fixtures/NAME (empty when it cannot be read:
// the plan then fails).
std::string fixture(const char *name) {
    std::ifstream in(std::string(ZIRK_TEST_DATA) + "/codegen/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An entry that addresses through base + index * scale.
void expect_folded(const PlanInstr &e, u32 base, u32 index, u32 scale) {
    ASSERT_TRUE(e.address_folded);
    EXPECT_EQ(e.addr_base, base);
    EXPECT_EQ(e.addr_index, index);
    EXPECT_EQ(e.addr_scale, scale);
}

// Vectors that live across calls get no XMM register: they share 16-byte
// frame slots (one per vector live at once) and no general register. An
// alloca whose next use writes all of the vector without reading it is not
// zeroed.
TEST(Plan, VectorsAcrossCallsShareVectorSlots) {
    const char *t = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                    "fn f (params=1, locals=0, regs=9):\n  result i64\n  bb0:\n"
                    "    %r1 = alloca 16\n    %r2 = alloca 16\n    %r3 = alloca 16\n    %r4 = alloca 16\n"
                    "    vec.splat.i32x4 [%r1] <- %r0\n"     // 4: overwrites r1
                    "    vec.add.i32x4 [%r2] <- %r2, %r1\n"  // 5: reads r2 first
                    "    arg %r0, 0\n    %r5 = call @g, argc=1\n"
                    "    vec.add.i32x4 [%r3] <- %r1, %r2\n"  // 8: r1 and r2 die, r3 overwritten
                    "    arg %r0, 0\n    %r6 = call @g, argc=1\n"
                    "    %r7 = vec_get.any.i8x16 %r3\n"      // 11: r3 dies
                    "    vec.splat.i8x16 [%r4] <- %r7\n"     // 12: r4 overwritten
                    "    arg %r0, 0\n    %r6 = call @g, argc=1\n"
                    "    %r8 = vec_get.any.i8x16 %r4\n    ret %r8\n";
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(t, "f", target);
        ASSERT_TRUE(p.made);
        ASSERT_NE(p.ctx.vec_slot, nullptr);
        for (u32 v : {1u, 2u, 3u, 4u}) {
            EXPECT_LT(p.ctx.vec_slot[v], p.ctx.vec_slot_count) << "vector " << v;
            EXPECT_EQ(p.home(v), 255u) << "vector " << v << " has a general register too";
            EXPECT_TRUE(!p.ctx.vec_xmm || p.ctx.vec_xmm[v] == 255) << "vector " << v;
        }
        EXPECT_NE(p.ctx.vec_slot[1], p.ctx.vec_slot[2]);
        EXPECT_LT(p.ctx.vec_slot_count, 4u);  // r4 reuses a slot of a vector dead before it
        EXPECT_TRUE(p.plan.instrs[0].no_zero_init);
        EXPECT_FALSE(p.plan.instrs[1].no_zero_init);
        EXPECT_TRUE(p.plan.instrs[2].no_zero_init);
        EXPECT_TRUE(p.plan.instrs[3].no_zero_init);
    }
}

// Vector copies and operations that may read A from memory address
// through base + index (or a constant displacement) when their memory is no
// vector candidate; a copy from memory to memory also folds its source.
TEST(Plan, VectorAddressesFoldIntoTheirAccesses) {
    const char *t = "fn f (params=2, locals=0, regs=14):\n  result i64\n  bb0:\n"
                    "    %r2 = alloca 16\n    %r3 = alloca 16\n"
                    "    %r4 = add %r0, %r1\n    vec.copy.i8x16 [%r2] <- %r4\n"          // 2, 3: load
                    "    %r5 = add %r0, %r1\n    vec.add.i32x4 [%r3] <- %r5, %r2\n"      // 4, 5: A from memory
                    "    %r6 = add %r0, %r1\n    vec.lt.i32x4 [%r3] <- %r6, %r3\n"       // 6, 7: lt reads registers
                    "    %r7 = const_int 32\n    %r8 = add %r0, %r7\n"
                    "    vec.copy.i8x16 [%r8] <- %r3\n"                                 // 10: store
                    "    %r9 = const_int 16\n    %r10 = add %r0, %r9\n    %r11 = add %r1, %r0\n"
                    "    vec.copy.i8x16 [%r11] <- %r10\n"                               // 14: memory to memory
                    "    %r12 = vec_get.any.i8x16 %r3\n    ret %r12\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    const PlanInstr *e = p.plan.instrs;
    expect_folded(e[3], 0, 1, 1);
    EXPECT_FALSE(e[3].vec_store);
    EXPECT_TRUE(e[2].dead);
    expect_folded(e[5], 0, 1, 1);
    EXPECT_TRUE(e[4].dead);
    EXPECT_FALSE(e[7].address_folded);
    EXPECT_FALSE(e[6].dead);
    ASSERT_TRUE(e[10].address_folded);
    EXPECT_TRUE(e[10].vec_store);
    EXPECT_TRUE(e[9].dead);
    ASSERT_TRUE(e[14].address_folded);
    EXPECT_TRUE(e[14].vec_store);
    EXPECT_TRUE(e[14].vec_source_folded);
    EXPECT_EQ(e[14].source_base, 0u);
    EXPECT_EQ(e[14].source_disp, 16);
    EXPECT_TRUE(e[12].dead);
    EXPECT_TRUE(e[13].dead);
    // The vectors themselves stay in registers.
    ASSERT_NE(p.ctx.vec_xmm, nullptr);
    EXPECT_NE(p.ctx.vec_xmm[2], 255);
    EXPECT_NE(p.ctx.vec_xmm[3], 255);
}

// The call on the rare side of the equality test saves the caller-saved
// registers of the values that live across it and reloads them after;
// every saved register has a save slot, and no other entry saves anything.
TEST(Plan, RareCallsSaveTheClobberedRegistersOfValuesLivingAcrossThem) {
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(fixture("rare_call.tac"), "work", target);
        ASSERT_TRUE(p.made);
        u32 saving = 0;
        for (u32 k = 0; k < p.plan.instr_count; k++) {
            const PlanInstr &e = p.plan.instrs[k];
            if (!e.save_mask && !e.reload_mask) continue;
            saving++;
            EXPECT_EQ(e.instr.op, TAC_CALL);
            EXPECT_EQ(e.save_mask & ((1u << RBX) | (1u << R12) | (1u << R13) | (1u << R14) | (1u << R15)), 0);
            EXPECT_EQ(e.reload_mask & ~e.save_mask, 0);
            EXPECT_EQ(e.save_mask & ~p.ctx.save_slot_mask, 0);
        }
        EXPECT_EQ(saving, 1u);
    }
}

// The home of value v at the start of block b.
u32 home_in_block(const Planned &p, u32 v, u32 b) {
    for (u32 k = 0; k < p.plan.split_count; k++)
        if (p.plan.split_values[k] == v) return p.plan.split_home[b * p.plan.split_count + k];
    return p.home(v);
}

bool caller_saved(u32 r) {
    return r != 255 && r != RBX && r != R12 && r != R13 && r != R14 && r != R15;
}

// Sums living across the calls of a loop, more than the preserved
// registers hold: those left in memory get a register that calls clobber
// between the calls, so their homes change inside the loop's block, just
// before each call (stored) and right after it (loaded). Such a function
// used to be planned without loop promotion; now the plan keeps its edge
// moves and carries the changes as steps of the entries.
TEST(Plan, HomesChangeAroundCallsInsideALoopBlock) {
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(fixture("call_splits.tac"), "spin", target);
        ASSERT_TRUE(p.made);
        const CodegenPlan &pl = p.plan;
        ASSERT_GT(pl.split_count, 0u);
        ASSERT_NE(pl.edge_moves_start, nullptr);
        ASSERT_NE(pl.step_start, nullptr);
        u32 stores = 0, loads = 0;
        for (u32 b = 0; b < pl.block_count; b++)
            for (u32 k = pl.block_start[b]; k < pl.block_start[b + 1]; k++)
                for (u32 s = pl.step_start[k]; s < pl.step_start[k + 1]; s++) {
                    EXPECT_GT(k, pl.block_start[b]) << "a step at a block's start";
                    if (pl.step_dst[s] == 255) {
                        // Leaves a register that the call clobbers.
                        EXPECT_EQ(pl.instrs[k].instr.op, TAC_CALL);
                        EXPECT_TRUE(caller_saved(pl.step_src[s]));
                        stores++;
                    } else {
                        EXPECT_EQ(pl.step_src[s], 255);
                        u32 j = k - 1;
                        while (j > pl.block_start[b] && pl.instrs[j].dead) j--;
                        EXPECT_EQ(pl.instrs[j].instr.op, TAC_CALL);
                        EXPECT_TRUE(caller_saved(pl.step_dst[s]));
                        loads++;
                    }
                }
        EXPECT_GT(stores, 0u) << target;
        EXPECT_EQ(stores, loads) << target;
        EXPECT_EQ(pl.step_start[pl.instr_count], stores + loads);
    }
}

TEST(Plan, FallbackMasksCoverTheCallerSavedRegistersLiveAtThem) {
    for (TargetId target : {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64}) {
        Planned p(fixture("rare_call_args.tac"), "work", target);
        ASSERT_TRUE(p.made);
        u32 rare = 0, args_caller_saved = 0, across_vec = 0;
        for (u32 b = 0; b < p.plan.block_count; b++) {
            std::vector<u32> args;
            for (u32 k = p.plan.block_start[b]; k < p.plan.block_start[b + 1]; k++) {
                const PlanInstr &e = p.plan.instrs[k];
                if (e.dead) continue;
                if (e.instr.op == TAC_ARG) args.push_back(static_cast<u32>(e.instr.a.value));
                if (e.instr.op == TAC_VEC_GET) {
                    // Not a call: nothing saved, and the values living across
                    // it keep caller-saved registers.
                    EXPECT_FALSE(e.fast);
                    EXPECT_EQ(e.save_mask | e.reload_mask, 0);
                    for (u32 v = 2; v <= 10; v++) across_vec += caller_saved(home_in_block(p, v, b));
                }
                if (!e.save_mask && !e.reload_mask) continue;
                rare++;
                EXPECT_EQ(e.instr.op, TAC_CALL);
                EXPECT_EQ(e.reload_mask & ~e.save_mask, 0);
                EXPECT_EQ(e.save_mask & ~p.ctx.save_slot_mask, 0);
                EXPECT_EQ(e.save_mask & ((1u << RBX) | (1u << R12) | (1u << R13) | (1u << R14) | (1u << R15)), 0);
                // Every argument in a register the call clobbers is saved
                // (so that it is read from its save slot), and every value
                // living on after the call in one comes back.
                for (u32 v : args) {
                    u32 h = home_in_block(p, v, b);
                    if (!caller_saved(h)) continue;
                    args_caller_saved++;
                    EXPECT_TRUE(e.save_mask >> h & 1) << "argument %r" << v;
                }
                for (u32 v = 2; v <= 10; v++) {
                    u32 h = home_in_block(p, v, b);
                    if (caller_saved(h)) {
                        EXPECT_TRUE(e.reload_mask >> h & 1) << "value %r" << v;
                    }
                }
            }
        }
        EXPECT_EQ(rare, 1u);
        EXPECT_GT(args_caller_saved, 0u);
        EXPECT_GT(across_vec, 0u);
    }
}

TEST(Plan, ScaledIndexesFoldIntoTheAddress) {
    const char *t = "fn f (params=2, locals=0, regs=8):\n  result i64\n  bb0:\n"
                    "    %r2 = const_int 3\n"
                    "    %r3 = const_int 8\n"
                    "    %r4 = add %r1, %r2\n"   // i + 3
                    "    %r5 = mul %r4, %r3\n"   // (i + 3) * 8
                    "    %r6 = add %r0, %r5\n"   // p + (i + 3) * 8
                    "    %r7 = load_ptr %r6 !extra=8\n"
                    "    ret %r7\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    expect_folded(p.plan.instrs[5], 0, 1, 8);
    EXPECT_EQ(p.plan.instrs[5].addr_disp, 24);
    for (u32 k = 2; k < 5; k++) EXPECT_TRUE(p.plan.instrs[k].dead) << "entry " << k;
    // A product by 3 is no scale: the sum of the two registers folds alone.
    std::string u = t;
    u.replace(u.find("const_int 8"), 11, "const_int 3");
    Planned q(u, "f");
    ASSERT_TRUE(q.made);
    EXPECT_TRUE(q.plan.instrs[5].address_folded);
    EXPECT_EQ(q.plan.instrs[5].addr_scale, 1);
    EXPECT_EQ(q.plan.instrs[5].addr_index, 5u);
    EXPECT_FALSE(q.plan.instrs[3].dead);
}

TEST(Plan, ScaledSumReadByALoadAndAStoreFoldsIntoBoth) {
    const char *t = "fn f (params=2, locals=0, regs=7):\n  result i64\n  bb0:\n"
                    "    %r2 = const_int 8\n"
                    "    %r3 = mul %r1, %r2\n"
                    "    %r4 = add %r0, %r3\n"
                    "    %r5 = load_ptr %r4 !extra=8\n"
                    "    %r6 = add %r5, %r1\n"
                    "    store_ptr %r4, %r6 !extra=8\n"
                    "    ret %r6\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    for (u32 k : {3u, 5u}) expect_folded(p.plan.instrs[k], 0, 1, 8);
    EXPECT_TRUE(p.plan.instrs[1].dead);
    // The index written between the two reads: both keep the product.
    std::string u = t;
    u.replace(u.find("%r6 = add %r5, %r1"), 18, "%r1 = add %r5, %r1");
    u.replace(u.find("store_ptr %r4, %r6"), 18, "store_ptr %r4, %r1");
    u.replace(u.find("ret %r6"), 7, "ret %r1");
    Planned q(u, "f");
    ASSERT_TRUE(q.made);
    for (u32 k : {3u, 5u}) expect_folded(q.plan.instrs[k], 0, 3, 1);
    EXPECT_FALSE(q.plan.instrs[1].dead);
}

TEST(Plan, SumsIntoTheIndexRegisterFoldWhenNothingElseReadsThem) {
    const char *t = "fn f (params=2, locals=0, regs=5):\n  result i64\n  bb0:\n"
                    "    %r2 = const_int 8\n"
                    "    %r3 = mul %r1, %r2\n"  // a = i * 8
                    "    %r3 = add %r3, %r0\n"  // a = a + p
                    "    %r4 = load_ptr %r3 !extra=8\n"
                    "    ret %r4\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    expect_folded(p.plan.instrs[3], 0, 1, 8);
    EXPECT_TRUE(p.plan.instrs[1].dead);
    EXPECT_TRUE(p.plan.instrs[2].dead);
    // Read again after the access (the sum is needed), or summed a second
    // time onto the register (the sums would chain): nothing folds.
    std::string again = t;
    again.replace(again.find("    ret %r4"), 11, "    %r4 = add %r4, %r3\n    ret %r4");
    std::string twice = t;
    twice.replace(twice.find("    %r4 = load"), 0, "    %r3 = add %r3, %r0\n");
    for (const std::string &u : {again, twice}) {
        Planned q(u, "f");
        ASSERT_TRUE(q.made);
        for (u32 k = 1; k < q.plan.instr_count; k++) EXPECT_FALSE(q.plan.instrs[k].address_folded) << u;
    }
}

TEST(Plan, StoreOnlyBlocksBecomeConditionalMoves) {
    Planned p(fixture("cmov.tac"), "main");
    ASSERT_TRUE(p.made);
    auto branch_of = [&](u32 b) -> const PlanInstr & { return p.plan.instrs[p.plan.block_start[b + 1] - 1]; };
    EXPECT_EQ(branch_of(1).cmov_mode, 1);  // the then-block: stores when the condition holds
    EXPECT_EQ(branch_of(1).cmov_block, 2u);
    EXPECT_EQ(branch_of(3).cmov_mode, 2);  // the else-block: when it does not
    EXPECT_EQ(branch_of(3).cmov_block, 4u);
    EXPECT_EQ(branch_of(5).cmov_mode, 0);  // five stores stay a block
    for (u32 k = p.plan.block_start[2]; k < p.plan.block_start[5]; k++)
        if (p.plan.instrs[k].instr.op == TAC_STORE) {
            EXPECT_TRUE(p.plan.instrs[k].emitted_elsewhere) << "entry " << k;
        }
    for (u32 k = p.plan.block_start[6]; k < p.plan.block_start[7]; k++) EXPECT_FALSE(p.plan.instrs[k].emitted_elsewhere);
}

TEST(Plan, LoopPromotionMovesHomesOnTheLoopEdgesOnly) {
    Planned p(fixture("promotion.tac"), "main");
    ASSERT_TRUE(p.made);
    const CodegenPlan &pl = p.plan;
    ASSERT_GT(pl.split_count, 0u);
    ASSERT_NE(pl.edge_moves_start, nullptr);
    ASSERT_NE(p.ctx.slot_rep, nullptr);
    // Blocks: 0 entry, 1 first loop, 2 between, 3 second loop, 4 exit.
    // Every value whose home changes holds one home through each block, and
    // on every edge the moves take it from the home at the end of the
    // predecessor to the home at the start of the successor.
    u32 succ[5][2] = {{1, 5}, {1, 2}, {3, 5}, {3, 4}, {5, 5}};
    for (u32 b = 0; b < 5; b++)
        for (u32 s = 0; s < 2; s++) {
            u32 t = succ[b][s], e = 2 * b + s;
            if (t >= 5) {
                EXPECT_FALSE(x_edge_has_moves(&pl, e)) << "edge " << e;
                continue;
            }
            expect_edge_moves_follow_homes(pl, p.ctx.slot_rep, b, t, e);
        }
    // The loops' back edges carry no moves.
    EXPECT_FALSE(x_edge_has_moves(&pl, 2 * 1 + 0));
    EXPECT_FALSE(x_edge_has_moves(&pl, 2 * 3 + 0));
    EXPECT_TRUE(x_edge_has_moves(&pl, 2 * 2 + 0) || x_edge_has_moves(&pl, 2 * 3 + 1));
    // Blocks 2 and 4, each entered by one loop exit, perform that exit's
    // moves at their start; the moves into the second loop's head, which
    // its back edge enters too, stay where the edge leaves block 2.
    ASSERT_NE(pl.pred_count, nullptr);
    u32 preds[5] = {1, 2, 1, 2, 1};
    for (u32 b = 0; b < 5; b++) EXPECT_EQ(pl.pred_count[b], preds[b]) << "block " << b;
    EXPECT_TRUE(x_edge_has_moves(&pl, 3) || x_edge_has_moves(&pl, 7));
    EXPECT_EQ(x_start_edge(&pl, 2), x_edge_has_moves(&pl, 3) ? 3u : TAC_NONE);
    EXPECT_EQ(x_start_edge(&pl, 4), x_edge_has_moves(&pl, 7) ? 7u : TAC_NONE);
    EXPECT_EQ(x_start_edge(&pl, 1), TAC_NONE);
    EXPECT_EQ(x_start_edge(&pl, 3), TAC_NONE);
    EXPECT_FALSE(x_edge_moves_at_source(&pl, 3));
    EXPECT_FALSE(x_edge_moves_at_source(&pl, 7));
    EXPECT_EQ(x_edge_moves_at_source(&pl, 4), x_edge_has_moves(&pl, 4));
}

}  // namespace

namespace {

std::string order_of(const Planned &p) {
    std::string s;
    for (u32 i = 0; i < p.plan.block_count; i++) s += (i ? " " : "") + std::to_string(p.plan.order[i]);
    return s;
}

TEST(PlanOrder, ThenBlockFollowsItsBranch) {
    const char *t = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    %r1 = add %r0, %r0\n    jump bb3\n"
                    "  bb2:\n    %r1 = sub %r0, %r0\n    jump bb3\n"
                    "  bb3:\n    ret %r1\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(order_of(p), "0 1 2 3");
    // Blocks that only jump are passed by: the join is placed first.
    const char *u = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    jump bb3\n"
                    "  bb2:\n    jump bb3\n"
                    "  bb3:\n    ret %r0\n";
    Planned q(u, "f");
    ASSERT_TRUE(q.made);
    EXPECT_EQ(order_of(q), "0 3 1 2");
}

TEST(PlanOrder, LoopTestMovesBelowItsBody) {
    const char *t = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n"
                    "    %r1 = const_int 0\n"
                    "  bb1:\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb2, bb3\n"
                    "  bb2:\n    %r1 = add %r1, %r0\n    jump bb1\n"
                    "  bb3:\n    ret %r1\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(order_of(p), "0 2 1 3");
    ASSERT_NE(p.plan.rotated, nullptr);
    EXPECT_EQ(p.plan.rotated[1], 1);
    EXPECT_EQ(p.plan.rotated[2], 0);
}

TEST(PlanOrder, TrapBlocksGoLast) {
    const char *t = "fn __zirk_trap (params=2, locals=0, regs=2):\n  bb0:\n    trap\n"
                    "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n"
                    "    branch %r0, bb1, bb2\n"
                    "  bb1:\n    arg %r0, 0\n    arg %r0, 1\n    call @__zirk_trap, argc=2\n    jump bb2\n"
                    "  bb2:\n    ret %r0\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(order_of(p), "0 2 1");
}

TEST(PlanOrder, JumpChainsAreFollowedForEightHops) {
    std::string t = "fn f (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    jump bb1\n";
    for (int b = 1; b <= 10; b++) t += "  bb" + std::to_string(b) + ":\n    jump bb" + std::to_string(b + 1) + "\n";
    t += "  bb11:\n    ret %r0\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(x_thread(&p.plan, 1), 9u);
    EXPECT_EQ(x_thread(&p.plan, 5), 11u);
    EXPECT_EQ(x_thread(&p.plan, 11), 11u);
    // A block jumping to itself ends a chain there.
    Planned q("fn f (params=0, locals=0, regs=1):\n  bb0:\n    jump bb1\n  bb1:\n    jump bb1\n", "f");
    ASSERT_TRUE(q.made);
    EXPECT_EQ(x_thread(&q.plan, 0), 1u);
}

}  // namespace
