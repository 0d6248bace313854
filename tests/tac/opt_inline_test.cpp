// Recursion detection and the inliner: the cases of the cost rules, the loop
// and leaf tests, the argument search, the limits, and that the module is
// never changed.
#include <gtest/gtest.h>

#include <string>

#include "tac/opt_inline.h"
#include "tac_roundtrip.h"
#include "vm/vm.h"

namespace {

struct InlineFixture : TacTextFixture {
    // Inlines into `caller` under `mode`; true when a new function came back.
    bool inlines(TacModule *m, const char *caller, int mode) {
        u8 *rec = tac_recursive_fns(a, m);
        std::string before = tac_text_of(m);
        u32 k = index_of(m, caller);
        TacFn *r = tac_inline_fn(a, m, k, mode, rec);
        EXPECT_EQ(tac_text_of(m), before) << "the module changed";
        return r != &m->fns[k];
    }
    // Runs `caller` with the inlined body in place of its own.
    i64 run_inlined(TacModule *m, const char *caller, int mode, std::vector<u64> args) {
        u32 k = index_of(m, caller);
        TacFn *r = tac_inline_fn(a, m, k, mode, tac_recursive_fns(a, m));
        m->fns[k] = *r;
        VmState *vm = zirk_vm_create(m, nullptr);
        u64 v = zirk_vm_call(vm, k, args.data(), static_cast<u32>(args.size()));
        EXPECT_EQ(vm->error, nullptr) << vm->error;
        zirk_vm_destroy(vm);
        return static_cast<i64>(v);
    }
};

const char k_id[] =
    "fn id (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret        %r0\n";

// caller(n): sum of id(i) for i < n, the call inside the loop.
const char k_loop_caller[] =
    "fn caller (params=1, locals=2, regs=9):\n  result i64\n  kinds: l0=i64 l1=i64\n  bb0:\n"
    "    %r1 = const_int  0\n    store      0, %r1\n    store      1, %r1\n    jump       bb1\n"
    "  bb1:\n    %r2 = load       0\n    %r3 = cmp_lt     %r2, %r0\n    branch     %r3, bb2, bb3\n"
    "  bb2:\n    arg        %r2, 0\n    %r4 = call       @id, argc=1\n    %r5 = load       1\n"
    "    %r6 = add        %r5, %r4\n    store      1, %r6\n    %r7 = const_int  1\n"
    "    %r8 = add        %r2, %r7\n    store      0, %r8\n    jump       bb1\n"
    "  bb3:\n    %r5 = load       1\n    ret        %r5\n";

const char k_flat_caller[] =
    "fn caller (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
    "    %r1 = call       @id, argc=1\n    %r2 = add        %r1, %r1\n    ret        %r2\n";

TEST_F(InlineFixture, OneInstructionCalleeInALoopIsInlinedInEveryMode) {
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_ARM64, TAC_INLINE_VM}) {
        TacModule *m = read(std::string(k_id) + k_loop_caller);
        EXPECT_TRUE(inlines(m, "caller", mode)) << mode;
        EXPECT_EQ(run_inlined(m, "caller", mode, {5}), 10) << mode;
    }
}

// Outside loops every mode splices a cheap leaf, and none a callee that
// calls on (its frame and the call inside it would stay).
TEST_F(InlineFixture, OutsideLoopsEveryModeInlinesOnlyACheapLeaf) {
    const char mid[] =
        "fn mid (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @id, argc=1\n    ret        %r1\n";
    std::string via_mid = k_flat_caller;
    via_mid.replace(via_mid.find("@id"), 3, "@mid");
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_ARM64, TAC_INLINE_VM}) {
        TacModule *m = read(std::string(k_id) + k_flat_caller);
        EXPECT_TRUE(inlines(m, "caller", mode)) << mode;
        EXPECT_EQ(run_inlined(m, "caller", mode, {21}), 42) << mode;
        m = read(std::string(k_id) + mid + via_mid);
        EXPECT_FALSE(inlines(m, "caller", mode)) << mode;
        EXPECT_EQ(run_inlined(m, "caller", mode, {21}), 42) << mode;
    }
}

TEST_F(InlineFixture, CalleeWithALoopOnlyOnArm64) {
    const char looper[] =
        "fn id (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    jump       bb1\n  bb1:\n"
        "    %r1 = const_int  0\n    %r2 = cmp_lt     %r0, %r1\n    branch     %r2, bb1, bb2\n"
        "  bb2:\n    ret        %r0\n";
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_VM}) EXPECT_FALSE(inlines(read(std::string(looper) + k_loop_caller), "caller", mode));
    TacModule *m = read(std::string(looper) + k_loop_caller);
    EXPECT_TRUE(inlines(m, "caller", TAC_INLINE_ARM64));
    EXPECT_EQ(run_inlined(m, "caller", TAC_INLINE_ARM64, {4}), 6);
    // Outside loops it is no leaf, so not even ARM64 takes it there.
    EXPECT_FALSE(inlines(read(std::string(looper) + k_flat_caller), "caller", TAC_INLINE_ARM64));
}

// A callee of `adds` additions and a ret (cost adds + 1) and `consts` free constants.
std::string costly(int adds, int consts) {
    std::string t = "fn id (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n";
    for (int i = 0; i < consts; i++) t += "    %r1 = const_int  " + std::to_string(i) + "\n";
    for (int i = 0; i < adds; i++) t += "    %r0 = add        %r0, %r0\n";
    return t + "    ret        %r0\n";
}

TEST_F(InlineFixture, CostLimitInLoopsAndOutside) {
    EXPECT_TRUE(inlines(read(costly(39, 0) + k_loop_caller), "caller", TAC_INLINE_X64));
    EXPECT_FALSE(inlines(read(costly(40, 0) + k_loop_caller), "caller", TAC_INLINE_X64));
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_VM}) {
        EXPECT_TRUE(inlines(read(costly(9, 0) + k_flat_caller), "caller", mode)) << mode;
        EXPECT_FALSE(inlines(read(costly(10, 0) + k_flat_caller), "caller", mode)) << mode;
    }
}

// A call that does not pass exactly the callee's parameters is never
// spliced: a function with only such calls comes back as it is, and one with
// a fitting call as well gets that one spliced.
TEST_F(InlineFixture, OnlyCallsPassingTheCalleesParametersAreSpliced) {
    const char two[] =
        "fn two (params=2, locals=0, regs=3):\n  result i64\n  bb0:\n    %r2 = add        %r0, %r1\n    ret        %r2\n";
    const char short_call[] =
        "fn caller (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @two, argc=1\n    ret        %r1\n";
    const char both_calls[] =
        "fn caller (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @two, argc=1\n    arg        %r0, 0\n    arg        %r1, 1\n"
        "    %r2 = call       @two, argc=2\n    ret        %r2\n";
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_ARM64}) {
        TacModule *m = read(std::string(two) + short_call);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(inlines(m, "caller", mode)) << mode;
        m = read(std::string(two) + both_calls);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(inlines(m, "caller", mode)) << mode;
    }
}

TEST_F(InlineFixture, SizeBudgetStopsTheSecondSplice) {
    // Two calls of a 301-instruction callee of cost 1: the budget of
    // 4 x 8 + 256 = 288 instructions takes neither; of 4 x 20 + 256 = 336 one.
    const char two_calls[] =
        "fn caller (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @id, argc=1\n    arg        %r1, 0\n    %r2 = call       @id, argc=1\n"
        "    %r3 = add        %r1, %r2\n    ret        %r3\n";
    EXPECT_FALSE(inlines(read(costly(0, 300) + two_calls), "caller", TAC_INLINE_X64));
    std::string padded = two_calls;
    std::string pad;
    for (int i = 0; i < 12; i++) pad += "    %r3 = const_int  1\n";
    padded.insert(padded.find("    arg"), pad);
    TacModule *m = read(costly(0, 300) + padded);
    u32 k = index_of(m, "caller");
    TacFn *r = tac_inline_fn(a, m, k, TAC_INLINE_X64, nullptr);
    ASSERT_NE(r, &m->fns[k]);
    u32 calls = 0;
    for (u32 b = 0; b < r->block_count; b++)
        for (u32 i = 0; i < r->blocks[b].instr_count; i++) calls += r->blocks[b].instrs[i].op == TAC_CALL;
    EXPECT_EQ(calls, 1u);
    m->fns[k] = *r;
    VmState *vm = zirk_vm_create(m, nullptr);
    u64 arg = 5;
    EXPECT_EQ(zirk_vm_call(vm, k, &arg, 1), 10u);
    zirk_vm_destroy(vm);
}

// caller(n): n rounds of a loop whose body adds id(i) 40 times.
std::string forty_calls_in_a_loop() {
    std::string t =
        "fn caller (params=1, locals=2, regs=9):\n  result i64\n  kinds: l0=i64 l1=i64\n  bb0:\n"
        "    %r1 = const_int  0\n    store      0, %r1\n    store      1, %r1\n    jump       bb1\n"
        "  bb1:\n    %r2 = load       0\n    %r3 = cmp_lt     %r2, %r0\n    branch     %r3, bb2, bb3\n  bb2:\n";
    for (int i = 0; i < 40; i++)
        t += "    arg        %r2, 0\n    %r4 = call       @id, argc=1\n    %r5 = load       1\n"
             "    %r6 = add        %r5, %r4\n    store      1, %r6\n";
    return t + "    %r7 = const_int  1\n    %r8 = add        %r2, %r7\n    store      0, %r8\n    jump       bb1\n"
               "  bb3:\n    %r5 = load       1\n    ret        %r5\n";
}

TEST_F(InlineFixture, MachineModeKeepsALoopWithinItsRecordLimit) {
    auto size_and_calls = [](const TacFn *f, u32 *calls) {
        u32 n = 0;
        *calls = 0;
        for (u32 b = 0; b < f->block_count; b++) {
            n += f->blocks[b].instr_count;
            for (u32 i = 0; i < f->blocks[b].instr_count; i++) *calls += f->blocks[b].instrs[i].op == TAC_CALL;
        }
        return n;
    };
    // id(x) = 39 x in 22 instructions. The native modes' budget (4 x 213 +
    // 256) takes more splices than the machine's limit of 512 instructions.
    std::string body = costly(0, 0);
    body.insert(body.find("    ret"), "    %r1 = const_int  20\n    %r1 = mul        %r0, %r1\n");
    for (int i = 0; i < 18; i++) body.insert(body.find("    ret"), "    %r1 = add        %r1, %r0\n");
    body.insert(body.find("    ret"), "    %r0 = add        %r1, %r0\n");
    struct Case {
        std::string callee;
        int mode;
        bool within;  // the built caller stays within 512 instructions
        u32 calls;    // calls left, TAC_NONE for some but not all
    };
    const Case cases[] = {
        {body, TAC_INLINE_X64, false, TAC_NONE},
        {body, TAC_INLINE_VM, true, TAC_NONE},
        // A callee of at most 8 instructions is spliced past the limit.
        {costly(7, 0), TAC_INLINE_VM, false, 0},
    };
    for (const Case &c : cases) {
        TacModule *m = read(c.callee + forty_calls_in_a_loop());
        u32 k = index_of(m, "caller");
        TacFn *r = tac_inline_fn(a, m, k, c.mode, tac_recursive_fns(a, m));
        ASSERT_NE(r, &m->fns[k]) << c.mode;
        u32 calls = 0, n = size_and_calls(r, &calls);
        EXPECT_EQ(n <= TAC_INLINE_VM_LOOP_LIMIT, c.within) << c.mode << " " << n;
        if (c.calls == TAC_NONE) {
            EXPECT_GT(calls, 0u) << c.mode;
            EXPECT_LT(calls, 40u) << c.mode;
        } else {
            EXPECT_EQ(calls, c.calls) << c.mode;
        }
    }
    // With part of the calls spliced the loop still sums 39 i 40 times.
    EXPECT_EQ(run_inlined(read(body + forty_calls_in_a_loop()), "caller", TAC_INLINE_VM, {3}), 39 * 3 * 40);
    EXPECT_EQ(run_inlined(read(costly(7, 0) + forty_calls_in_a_loop()), "caller", TAC_INLINE_VM, {3}), 128 * 3 * 40);
}

TEST_F(InlineFixture, LeafTestCountsOnlyTrapCalls) {
    const char trap_only[] =
        "fn __zirk_trap (params=0, locals=0, regs=0):\n  bb0:\n    ret\n"
        "fn other (params=0, locals=0, regs=0):\n  bb0:\n    ret\n"
        "fn id (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = call       @__zirk_trap, argc=0 !dst=-\n"
        "    ret        %r0\n";
    EXPECT_TRUE(inlines(read(std::string(trap_only) + k_flat_caller), "caller", TAC_INLINE_X64));
    std::string other = trap_only;
    other.replace(other.find("@__zirk_trap, argc=0 !dst=-"), 27, "@other, argc=0 !dst=-");
    EXPECT_FALSE(inlines(read(other + k_flat_caller), "caller", TAC_INLINE_X64));
    EXPECT_TRUE(inlines(read(other + k_loop_caller), "caller", TAC_INLINE_X64));
}

TEST_F(InlineFixture, VoidCalleeLeavesZeroInTheDestination) {
    const char text[] =
        "fn v (params=1, locals=0, regs=1):\n  bb0:\n    ret\n"
        "fn caller (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int  7\n"
        "    %r2 = add        %r0, %r1\n    arg        %r0, 0\n    %r2 = call       @v, argc=1\n    ret        %r2\n";
    TacModule *m = read(text);
    EXPECT_TRUE(inlines(m, "caller", TAC_INLINE_X64));
    EXPECT_EQ(run_inlined(m, "caller", TAC_INLINE_X64, {5}), 0);
}

TEST_F(InlineFixture, ArgumentsBeforeAnEarlierCallAreNotFound) {
    const char text[] =
        "fn id (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret        %r0\n"
        "fn caller (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call_ind   %r0, argc=0\n    %r2 = call       @id, argc=1\n    ret        %r2\n";
    EXPECT_FALSE(inlines(read(text), "caller", TAC_INLINE_X64));
}

TEST_F(InlineFixture, RecursionIsFlaggedAndNeverInlined) {
    const char text[] =
        "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @g, argc=1\n    ret        %r1\n"
        "fn g (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @f, argc=1\n    ret        %r1\n"
        "fn s (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @s, argc=1\n    ret        %r1\n"
        "fn h (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg        %r0, 0\n"
        "    %r1 = call       @f, argc=1\n    arg        %r0, 0\n    %r1 = call       @s, argc=1\n    ret        %r1\n"
        "fn leaf (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";
    TacModule *m = read(text);
    u8 *rec = tac_recursive_fns(a, m);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[1], 1);
    EXPECT_EQ(rec[2], 1);
    EXPECT_EQ(rec[3], 0);
    EXPECT_EQ(rec[4], 0);
    for (const char *fn : {"f", "g", "s", "h"}) EXPECT_FALSE(inlines(m, fn, TAC_INLINE_ARM64)) << fn;
    // Walked a function at a time, last first (as ranges done at once on
    // several threads may end): the same marks.
    struct Backwards {
        static void scan(const TacModule *mod, void (*fn)(void *user, u32 first, u32 end), void *user) {
            for (u32 f = mod->fn_count; f-- > 0;) fn(user, f, f + 1);
        }
    };
    u8 *spread = tac_recursive_fns_spread(a, m, Backwards::scan);
    ASSERT_NE(spread, nullptr);
    for (u32 f = 0; f < m->fn_count; f++) EXPECT_EQ(spread[f], rec[f]) << "function " << f;
}

TEST_F(InlineFixture, BlockLimitAndBadIndex) {
    TacModule *m = read(std::string(k_id) + k_flat_caller);
    TacFn *c = &m->fns[1];
    // 50,001 blocks: the first calls id, the others return.
    while (c->block_count < TAC_INLINE_MAX_BLOCKS + 1) {
        TacBlock *b = tac_block_create(c);
        TacInstr r;
        memset(&r, 0, sizeof r);
        r.op = TAC_RET;
        r.dst = TAC_NONE;
        tac_block_emit(b, &r);
    }
    EXPECT_EQ(tac_inline_fn(a, m, 1, TAC_INLINE_X64, nullptr), &m->fns[1]);
    EXPECT_EQ(tac_inline_fn(a, m, 2, TAC_INLINE_X64, nullptr), nullptr);
    EXPECT_EQ(tac_inline_fn(a, nullptr, 0, TAC_INLINE_X64, nullptr), nullptr);
}

}  // namespace

namespace {

TEST_F(InlineFixture, RareBlocksFromEqualityTests) {
    const char text[] =
        "fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int  0\n"
        "    %r2 = cmp_eq     %r0, %r1\n    branch     %r2, bb1, bb3\n"
        "  bb1:\n    jump       bb2\n  bb2:\n    ret        %r1\n"
        "  bb3:\n    %r3 = cmp_ne     %r0, %r1\n    branch     %r3, bb5, bb4\n"
        "  bb4:\n    ret        %r0\n  bb5:\n    jump       bb0\n";
    TacModule *m = read(text);
    u8 rare[6];
    ASSERT_TRUE(tac_rare_blocks(&m->fns[0], rare));
    const u8 want[6] = {0, 1, 1, 0, 1, 0};  // bb1 seeded, bb2 spread; bb4 the cmp_ne else side
    for (int b = 0; b < 6; b++) EXPECT_EQ(rare[b], want[b]) << "bb" << b;
    TacFn empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_TRUE(tac_rare_blocks(&empty, rare));
}

}  // namespace

namespace {

// Zeroes the splice gives an inlined body in a loop: what a path of the
// callee may read before writing it (r1; l0 read on one path, l1 whose
// address is taken), not what every path writes first (r2, l2).
TEST_F(InlineFixture, InlinedBodyInALoopZeroesOnlyWhatItReadsFirst) {
    const std::string callee =
        "fn g (params=1, locals=3, regs=6):\n  result i64\n  bb0:\n"
        "    %r2 = const_int  5\n    store      2, %r2\n    %r3 = load       2\n    branch     %r0, bb1, bb2\n"
        "  bb1:\n    store      0, %r3\n    jump       bb2\n"
        "  bb2:\n    %r4 = load       0\n    %r5 = local_addr 1\n    %r4 = add        %r4, %r1\n"
        "    %r1 = const_int  1\n    ret        %r4\n";
    const std::string caller =
        "fn caller (params=1, locals=2, regs=9):\n  result i64\n  kinds: l0=i64 l1=i64\n  bb0:\n"
        "    %r1 = const_int  0\n    store      0, %r1\n    store      1, %r1\n    jump       bb1\n"
        "  bb1:\n    %r2 = load       0\n    %r3 = cmp_lt     %r2, %r0\n    branch     %r3, bb2, bb3\n"
        "  bb2:\n    arg        %r2, 0\n    %r4 = call       @g, argc=1\n    %r5 = load       1\n"
        "    %r6 = add        %r5, %r4\n    store      1, %r6\n    %r7 = const_int  1\n"
        "    %r8 = add        %r2, %r7\n    store      0, %r8\n    jump       bb1\n"
        "  bb3:\n    %r2 = load       1\n    ret        %r2\n";
    TacModule *m = read(callee + caller);
    u32 k = index_of(m, "caller");
    TacFn *r = tac_inline_fn(a, m, k, TAC_INLINE_VM, tac_recursive_fns(a, m));
    ASSERT_NE(r, &m->fns[k]);
    // The caller's 9 registers and 2 locals come first; the callee's follow.
    std::vector<std::string> zeroed;
    const TacBlock &b2 = r->blocks[2];
    u32 zero_reg = TAC_NONE;
    for (u32 i = 0; i < b2.instr_count; i++) {
        const TacInstr &in = b2.instrs[i];
        if (in.op == TAC_CONST_INT && in.a.value == 0 && in.dst >= 9 && in.dst < 15) zeroed.push_back("r" + std::to_string(in.dst - 9));
        if (in.op == TAC_CONST_INT && in.a.value == 0 && in.dst >= 15) zero_reg = in.dst;
        if (in.op == TAC_STORE && in.b_kind == TAC_OPND_REG && static_cast<u32>(in.b.value) == zero_reg && in.a.value >= 2 &&
            in.a.value < 5)
            zeroed.push_back("l" + std::to_string(in.a.value - 2));
    }
    EXPECT_EQ(zeroed, (std::vector<std::string>{"r1", "l0", "l1"}));
    // g(0) = 0 + 0 and g(i > 0) = 5 + 0 each time: 5 (n - 1) for n calls.
    EXPECT_EQ(run_inlined(m, "caller", TAC_INLINE_VM, {4}), 15);
}

}  // namespace

namespace {

// fib(n) by two calls of itself.
const char k_fib[] =
    "fn fib (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n    %r1 = const_int  2\n"
    "    %r2 = cmp_lt     %r0, %r1\n    branch     %r2, bb1, bb2\n  bb1:\n    ret        %r0\n"
    "  bb2:\n    %r3 = const_int  1\n    %r4 = sub        %r0, %r3\n    arg        %r4, 0\n"
    "    %r5 = call       @fib, argc=1\n    %r4 = sub        %r4, %r3\n    arg        %r4, 0\n"
    "    %r6 = call       @fib, argc=1\n    %r7 = add        %r5, %r6\n    ret        %r7\n";

struct SelfCounts {
    u32 calls, args, locals;
};

SelfCounts self_counts(const TacFn *f) {
    SelfCounts c = {0, 0, 0};
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            u32 op = f->blocks[b].instrs[i].op;
            c.calls += op == TAC_CALL;
            c.args += op == TAC_ARG;
            c.locals += op == TAC_LOAD || op == TAC_STORE;
        }
    return c;
}

// A caller of many callees, each called twice: every callee's facts are
// found again at its second call, and all 40 are spliced in.
TEST_F(InlineFixture, ManyCalleesEachMetTwice) {
    std::string text;
    for (int k = 0; k < 40; k++)
        text += "fn add" + std::to_string(k) + " (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int  " +
                std::to_string(k) + "\n    %r2 = add        %r0, %r1\n    ret        %r2\n";
    text += "fn caller (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int  0\n";
    for (int round = 0; round < 2; round++)
        for (int k = 0; k < 40; k++)
            text += "    arg        %r0, 0\n    %r2 = call       @add" + std::to_string(k) +
                    ", argc=1\n    %r1 = add        %r1, %r2\n";
    text += "    ret        %r1\n";
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_ARM64}) {
        TacModule *m = read(text);
        u32 k = index_of(m, "caller");
        TacFn *r = tac_inline_fn(a, m, k, mode, tac_recursive_fns(a, m));
        EXPECT_EQ(self_counts(r).calls, 0u) << mode;
        // 2 * (40 * 3 + 0 + 1 + ... + 39) = 2 * (120 + 780)
        EXPECT_EQ(run_inlined(read(text), "caller", mode, {3}), 1800) << mode;
    }
}

TEST_F(InlineFixture, SelfCallsGetTheBodyOnceInTheMachinesMode) {
    for (int mode : {TAC_INLINE_X64, TAC_INLINE_ARM64}) EXPECT_FALSE(inlines(read(k_fib), "fib", mode)) << mode;
    TacModule *m = read(k_fib);
    ASSERT_TRUE(inlines(m, "fib", TAC_INLINE_VM));
    TacFn *r = tac_inline_fn(a, m, 0, TAC_INLINE_VM, tac_recursive_fns(a, m));
    // Each copy keeps its two calls; the copies read the argument registers
    // and write the results in place, so nothing goes through a local.
    SelfCounts c = self_counts(r);
    EXPECT_EQ(c.calls, 4u);
    EXPECT_EQ(c.args, 4u);
    EXPECT_EQ(c.locals, 0u);
    EXPECT_EQ(r->local_count, 0u);
    // Every level of the recursion runs the unrolled body.
    const i64 fib[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
    for (u64 n = 0; n < 13; n++) EXPECT_EQ(run_inlined(read(k_fib), "fib", TAC_INLINE_VM, {n}), fib[n]) << n;
}

// Variants of fib and the calls the splice takes in each (its result's
// calls: 2 for none, 3 for one, 4 for both), each still giving fib(10) = 55.
TEST_F(InlineFixture, SelfSpliceOnlyWhereArgumentsCanBeReadInPlace) {
    struct Case {
        const char *from, *to;
        u32 calls;
    } cases[] = {
        // the function writes its parameter
        {"    %r4 = sub        %r0, %r3\n", "    %r0 = sub        %r0, %r3\n    %r4 = add        %r0, %r1\n"
                                            "    %r4 = sub        %r4, %r1\n",
         2},
        // the first argument register changes between its `arg` and the call
        {"    arg        %r4, 0\n    %r5 = call", "    arg        %r4, 0\n    %r4 = const_int  99\n    %r4 = sub        %r0, %r3\n"
                                                  "    %r5 = call",
         3},
        // too costly
        {"    %r7 = add        %r5, %r6\n", "    %r7 = add        %r5, %r6\n    %r7 = add        %r7, %r6\n"
                                            "    %r7 = sub        %r7, %r6\n    %r7 = add        %r7, %r6\n"
                                            "    %r7 = sub        %r7, %r6\n    %r7 = add        %r7, %r6\n"
                                            "    %r7 = sub        %r7, %r6\n    %r7 = add        %r7, %r6\n"
                                            "    %r7 = sub        %r7, %r6\n    %r7 = add        %r7, %r6\n"
                                            "    %r7 = sub        %r7, %r6\n",
         2},
        // many registers: a frame of the result would take more stack than two of the function
        {"fn fib (params=1, locals=0, regs=8):", "fn fib (params=1, locals=0, regs=40):", 2},
        // a result read twice is copied, not written in place
        {"    %r7 = add        %r5, %r6\n    ret        %r7\n",
         "    %r7 = add        %r5, %r6\n    %r5 = add        %r7, %r7\n    %r5 = sub        %r5, %r7\n    ret        %r7\n", 4},
    };
    for (const Case &k : cases) {
        std::string text = k_fib;
        size_t at = text.find(k.from);
        ASSERT_NE(at, std::string::npos) << k.from;
        text.replace(at, strlen(k.from), k.to);
        TacModule *m = read(text);
        EXPECT_EQ(self_counts(tac_inline_fn(a, m, 0, TAC_INLINE_VM, tac_recursive_fns(a, m))).calls, k.calls) << k.to;
        EXPECT_EQ(run_inlined(read(text), "fib", TAC_INLINE_VM, {10}), 55) << k.to;
    }
    // a result of another kind
    std::string f64 = k_fib;
    f64.replace(f64.find("  result i64\n"), 13, "  result f64\n");
    EXPECT_FALSE(inlines(read(f64), "fib", TAC_INLINE_VM));
}

// The trap a call of the function shows, from the module as written and
// with the self splice: the same text, line included.
TEST_F(InlineFixture, SelfSpliceKeepsTrapsAndTheirLines) {
    const std::string down =
        "fn down (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int  0 at \"t.zk\":1:1\n"
        "    %r2 = cmp_eq     %r0, %r1 at \"t.zk\":2:1\n    branch     %r2, bb1, bb2 at \"t.zk\":2:1\n"
        "  bb1:\n    %r3 = div        %r1, %r0 at \"t.zk\":3:5\n    ret        %r3 at \"t.zk\":3:1\n"
        "  bb2:\n    %r4 = const_int  1 at \"t.zk\":4:1\n    %r5 = sub        %r0, %r4 at \"t.zk\":4:1\n"
        "    arg        %r5, 0 at \"t.zk\":5:1\n    %r3 = call       @down, argc=1 at \"t.zk\":5:7\n"
        "    ret        %r3 at \"t.zk\":5:1\n";
    // up(n) calls up(n + 1) for ever: the stack runs out.
    const std::string up =
        "fn up (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int  1 at \"t.zk\":7:1\n"
        "    %r2 = add        %r0, %r1 at \"t.zk\":7:1\n    arg        %r2, 0 at \"t.zk\":7:1\n"
        "    %r3 = call       @up, argc=1 at \"t.zk\":8:9\n    ret        %r3 at \"t.zk\":8:1\n";
    auto trap = [&](const std::string &text, bool splice, u64 n) {
        TacModule *m = read(text);
        if (splice) {
            TacFn *r = tac_inline_fn(a, m, 0, TAC_INLINE_VM, tac_recursive_fns(a, m));
            EXPECT_NE(r, &m->fns[0]);
            m->fns[0] = *r;
        }
        VmState *vm = zirk_vm_create(m, nullptr);
        zirk_vm_call(vm, 0, &n, 1);
        std::string e = vm->error ? vm->error : "";
        zirk_vm_destroy(vm);
        return e;
    };
    for (u64 n : {0, 1, 2, 7}) {
        std::string plain = trap(down, false, n);
        EXPECT_NE(plain.find("t.zk:3:5"), std::string::npos) << plain;
        EXPECT_EQ(trap(down, true, n), plain) << n;
    }
    std::string plain = trap(up, false, 0);
    EXPECT_NE(plain.find("t.zk:8:9"), std::string::npos) << plain;
    EXPECT_EQ(trap(up, true, 0), plain);
}

}  // namespace

// The machine's mode splices a callee in a loop with its arguments read in
// place and its result written straight to the call's destination where it
// can: a word, or a bool whose every value is a comparison's or 0 or 1. A
// bool made otherwise (here an `and` of two tests) and a callee that writes
// its parameter go through locals. Each gives the count of odd i < n.
TEST_F(InlineFixture, MachineModeStagesOnlyWhatAWordCopyWouldChange) {
    const char *head = "  bb0:\n    %r1 = const_int  1\n    %r2 = and        %r0, %r1\n    %r3 = const_int  0\n";
    struct Case {
        const char *kinds, *body;
        bool staged;
    } cases[] = {
        {"r0=i64 r1=i64 r2=i64 r3=i64 r4=bool", "    %r4 = cmp_ne     %r2, %r3\n    ret        %r4\n", false},
        {"r0=i64 r1=i64 r2=i64 r3=i64 r4=bool",
         "    branch     %r2, bb1, bb2\n  bb1:\n    %r4 = const_int  1\n    ret        %r4\n"
         "  bb2:\n    %r4 = const_int  0\n    ret        %r4\n",
         false},
        {"r0=i64 r1=i64 r2=i64 r3=i64 r4=bool r5=bool r6=bool",
         "    %r4 = cmp_ne     %r2, %r3\n    %r5 = cmp_ge     %r0, %r3\n    %r6 = and        %r4, %r5\n    ret        %r6\n",
         true},
        {"r0=i64 r1=i64 r2=i64 r3=i64 r4=bool",
         "    %r0 = add        %r0, %r3\n    %r4 = cmp_ne     %r2, %r3\n    ret        %r4\n", true},
    };
    const char caller[] =
        "fn caller (params=1, locals=2, regs=9):\n  result i64\n  kinds: r4=bool l0=i64 l1=i64\n  bb0:\n"
        "    %r1 = const_int  0\n    store      0, %r1\n    store      1, %r1\n    jump       bb1\n"
        "  bb1:\n    %r2 = load       0\n    %r3 = cmp_lt     %r2, %r0\n    branch     %r3, bb2, bb3\n"
        "  bb2:\n    arg        %r2, 0\n    %r4 = call       @odd, argc=1\n    %r5 = load       1\n"
        "    %r6 = add        %r5, %r4\n    store      1, %r6\n    %r7 = const_int  1\n"
        "    %r8 = add        %r2, %r7\n    store      0, %r8\n    jump       bb1\n"
        "  bb3:\n    %r5 = load       1\n    ret        %r5\n";
    for (const Case &c : cases) {
        std::string text = std::string("fn odd (params=1, locals=0, regs=7):\n  result bool\n  kinds: ") + c.kinds + "\n" +
                           head + c.body + caller;
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr) << c.body;
        u32 k = index_of(m, "caller");
        TacFn *r = tac_inline_fn(a, m, k, TAC_INLINE_VM, tac_recursive_fns(a, m));
        ASSERT_NE(r, &m->fns[k]) << c.body;
        EXPECT_EQ(r->local_count > m->fns[k].local_count, c.staged) << c.body;
        // Unstaged, each value made right before its return is written to
        // the destination by the instruction making it: no copy follows.
        u32 copies = 0;
        for (u32 x = 0; x < r->block_count; x++)
            for (u32 y = 0; y < r->blocks[x].instr_count; y++) copies += r->blocks[x].instrs[y].op == TAC_OR;
        if (!c.staged) {
            EXPECT_EQ(copies, 0u) << c.body;
        }
        for (u64 n : {0u, 1u, 7u, 10u}) EXPECT_EQ(run_inlined(read(text), "caller", TAC_INLINE_VM, {n}), static_cast<i64>(n / 2)) << c.body << n;
    }
}
