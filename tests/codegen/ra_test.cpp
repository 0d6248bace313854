// Register allocator: a validator over random functions, the limits and
// flags of the problem, coalescing, rare calls, loop promotion, and the work
// the loop analysis and promotion do as functions grow, and the reuse of the
// allocator's per-thread scratch memory from run to run.
#include "codegen/ra/ra.h"
#include "codegen/ra/ra_int.h"
#include "codegen/ra_check.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

namespace {

struct Allocated {
    RaResult r = {};
    bool ok = false;
    explicit Allocated(const RaProblem &p, RaWork *work = nullptr) { ok = ra_allocate_counted(&p, &r, work); }
    ~Allocated() { ra_result_free(&r); }
};

// A function of one block being filled, with the given values and registers.
RaFn straight(u32 values, std::vector<u8> preserved) {
    RaFn fn;
    fn.vreg_count = values;
    fn.reg_preserved = preserved;
    fn.block();
    return fn;
}

u32 cases_per_run() {
    const char *e = getenv("ZIRK_RA_CASES");
    return e ? (u32)strtoul(e, nullptr, 10) : 20000;
}

TEST(RaValidator, RandomFunctionsAreSound) {
    u32 n = cases_per_run(), promoted = 0, rare = 0, moved = 0, coalesced = 0, inside = 0;
    for (u32 c = 0; c < n; c++) {
        SplitMix64 rng{0x5eed0000u + c};
        RaFn fn = ra_random_fn(rng);
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_TRUE(a.ok) << "case " << c;
        std::string err = ra_check(p, a.r);
        ASSERT_EQ(err, "") << "case " << c << "\n" << ra_dump(p, a.r);
        if (a.r.call_save) rare++;
        if (a.r.edge_move_start && a.r.edge_move_start[2 * p.block_count]) moved++;
        for (u32 v = 0; v < p.vreg_count; v++) {
            if (a.r.range_start && a.r.range_start[v + 1] - a.r.range_start[v] > 1) {
                promoted++;
                break;
            }
        }
        for (u32 v = 0; v < p.vreg_count; v++)
            if (a.r.rep && a.r.rep[v] != v) {
                coalesced++;
                break;
            }
        // A location change inside a block (not at a block's start or the end).
        bool in_block = false;
        for (u32 v = 0; v < p.vreg_count && a.r.range_start && !in_block; v++)
            for (u32 k = a.r.range_start[v] + 1; k < a.r.range_start[v + 1]; k++) {
                u32 pos = a.r.range_pos[k];
                bool at_start = pos >= 2 * p.instr_count;
                for (u32 b = 0; b < p.block_count && !at_start; b++) at_start = pos == 2 * p.block_start[b];
                in_block = in_block || !at_start;
            }
        inside += in_block;
    }
    // The generator must reach every feature the checker judges.
    if (n >= 2000) {
        EXPECT_GT(promoted, n / 100);
        EXPECT_GT(rare, n / 100);
        EXPECT_GT(moved, n / 100);
        EXPECT_GT(coalesced, n / 10);
        EXPECT_GT(inside, n / 1000);
    }
    printf("cases %u: promoted %u, rare-call masks %u, edge moves %u, coalesced %u, changes inside blocks %u\n", n,
           promoted, rare, moved, coalesced, inside);
}

// The checker itself must reject broken results.
TEST(RaValidator, CheckerRejectsSharedRegister) {
    RaFn fn = straight(2, {1, 1});
    fn.instr({}, {0});
    fn.instr({}, {1});
    fn.instr({0, 1}, {});
    fn.end_block();
    RaProblem p = fn.problem();
    Allocated a(p);
    ASSERT_EQ(ra_check(p, a.r), "");
    ASSERT_GE(a.r.reg[0], 0);
    ASSERT_GE(a.r.reg[1], 0);
    for (u32 k = a.r.range_start[1]; k < a.r.range_start[2]; k++) a.r.range_reg[k] = a.r.reg[0];
    EXPECT_NE(ra_check(p, a.r), "");
}

TEST(RaValidator, CheckerRejectsClobberedAcrossCall) {
    RaFn fn = straight(1, {0, 1});
    fn.instr({}, {0});
    fn.instr({}, {}, RA_INSTR_CALL);
    fn.instr({0}, {});
    fn.end_block();
    RaProblem p = fn.problem();
    Allocated a(p);
    ASSERT_EQ(ra_check(p, a.r), "");
    EXPECT_EQ(a.r.reg[0], 1);
    a.r.range_reg[a.r.range_start[0]] = 0;
    a.r.reg[0] = 0;
    EXPECT_NE(ra_check(p, a.r), "");
}

TEST(RaAllocate, NoValues) {
    RaFn fn;
    fn.reg_preserved = {1};
    fn.block();
    fn.instr({}, {});
    fn.end_block();
    RaProblem p = fn.problem();
    Allocated a(p);
    ASSERT_TRUE(a.ok);
    EXPECT_NE(a.r.reg, nullptr);
    EXPECT_EQ(a.r.rep, nullptr);
    EXPECT_EQ(a.r.range_start, nullptr);
    EXPECT_EQ(a.r.edge_move_start, nullptr);
}

TEST(RaAllocate, NoInstructionsOrNoRegisters) {
    for (int k = 0; k < 2; k++) {
        RaFn fn;
        fn.vreg_count = 3;
        fn.block();
        if (k == 0) fn.reg_preserved = {1, 1};
        else fn.instr({}, {0});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_TRUE(a.ok);
        for (u32 v = 0; v < 3; v++) {
            EXPECT_EQ(a.r.reg[v], -1);
            EXPECT_EQ(ra_reg_in_block(&p, &a.r, v, 0), -1);
        }
        EXPECT_EQ(a.r.range_start, nullptr);
        EXPECT_EQ(ra_reg_in_block(&p, &a.r, 3, 0), -1);
    }
}

// The live sets of 131,072 values over 1,024 blocks take exactly 16 MiB each
// and are allocated; one value more gives every value in memory.
TEST(RaAllocate, LiveSetLimit) {
    for (u32 extra = 0; extra < 2; extra++) {
        RaFn fn = straight(131072 + extra * 64, {1});
        fn.instr({}, {0});
        fn.instr({0}, {});
        fn.end_block();
        for (u32 b = 1; b < 1024; b++) {
            fn.block();
            fn.end_block();
        }
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.r.reg[0], extra ? -1 : 0);
    }
}

// Index arrays that do not describe the instructions and blocks in order
// leave every value in memory instead of being walked out of bounds.
TEST(RaAllocate, MalformedProblemStaysInMemory) {
    for (int k = 0; k < 3; k++) {
        RaFn fn = straight(2, {1});
        fn.instr({}, {0});
        fn.instr({0}, {1});
        fn.end_block();
        if (k == 0) fn.block_start[1] = 7;
        if (k == 1) fn.use_start[1] = 5;
        if (k == 2) fn.reg_preserved.assign(33, 1);
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.r.reg[0], -1);
        EXPECT_EQ(a.r.range_start, nullptr);
    }
}

TEST(RaAllocate, ValueWithoutReferences) {
    RaFn fn = straight(2, {1});
    fn.instr({}, {0});
    fn.instr({0}, {});
    fn.end_block();
    RaProblem p = fn.problem();
    Allocated a(p);
    EXPECT_EQ(a.r.reg[1], -1);
    EXPECT_EQ(a.r.range_start[2] - a.r.range_start[1], 1u);
    EXPECT_EQ(ra_reg_at(&a.r, 1, 0), -1);
}

// Instruction i reads at 2i and writes at 2i+1: an operand's register is
// free for the result, unless the instruction writes early.
TEST(RaAllocate, EarlyDefNeverSharesWithOperands) {
    for (u8 early = 0; early < 2; early++) {
        RaFn fn = straight(2, {1, 1});
        fn.instr({}, {0});
        fn.instr({0}, {1}, early ? RA_INSTR_EARLY_DEF : 0);
        fn.instr({1}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(ra_check(p, a.r), "");
        if (early) EXPECT_NE(a.r.reg[0], a.r.reg[1]);
        else EXPECT_EQ(a.r.reg[0], a.r.reg[1]);
    }
}

// With one register, of two values starting together the shorter one wins
// (its priority is higher, so the longer cannot evict it).
TEST(RaAllocate, EqualStartsShorterFirst) {
    for (u32 longer = 0; longer < 2; longer++) {
        RaFn fn = straight(2, {1});
        fn.instr({}, {0, 1});
        fn.instr({1 - longer}, {});
        fn.instr({}, {});
        fn.instr({longer}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.reg[1 - longer], 0);
        EXPECT_EQ(a.r.reg[longer], -1);
    }
}

TEST(RaAllocate, NeedsPreserved) {
    struct Case {
        std::vector<u8> preserved;
        u8 caller_saved_ok;
        i32 want;
    } cases[] = {{{0, 1}, 0, 1}, {{0, 1}, 1, 0}, {{0, 0}, 0, -1}};
    for (const Case &c : cases) {
        RaFn fn;
        fn.vreg_count = 1;
        fn.reg_preserved = c.preserved;
        fn.caller_saved_ok = c.caller_saved_ok;
        fn.vreg_flags = {RA_VREG_NEEDS_PRESERVED};
        fn.block();
        fn.instr({}, {0});
        fn.instr({0}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.reg[0], c.want);
    }
}

// A value live across an ordinary call never gets a clobbered register, not
// even through a hint to a value that holds one.
TEST(RaAllocate, CallCrossingIgnoresClobberedHint) {
    RaFn fn = straight(2, {0});
    fn.instr({}, {0});
    fn.instr({0}, {1}, 0, 0);
    fn.instr({}, {}, RA_INSTR_CALL);
    fn.instr({1}, {});
    fn.end_block();
    fn.with_copies = false;
    fn.alt_hint[1] = 0;
    RaProblem p = fn.problem();
    Allocated a(p);
    EXPECT_EQ(a.r.reg[0], 0);
    EXPECT_EQ(a.r.reg[1], -1);
    EXPECT_EQ(ra_check(p, a.r), "");
}

// Memory values keep their preferred register reserved; ignored ones do not.
TEST(RaAllocate, IgnoreAndMemoryValues) {
    for (u8 flag : {RA_VREG_MEMORY, RA_VREG_IGNORE}) {
        RaFn fn;
        fn.vreg_count = 2;
        fn.reg_preserved = {1, 1};
        fn.vreg_flags = {flag, 0};
        fn.pref_reg = {0, RA_NONE};
        fn.block();
        fn.instr({}, {0, 1});
        fn.instr({0, 1}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.reg[0], -1);
        EXPECT_EQ(a.r.reg[1], flag == RA_VREG_MEMORY ? 1 : 0);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

// A pool of a few values among many ignored ones is solved over those
// values alone; the answer must be the one the whole problem gives. With no
// preferences, hints or promotion, a value in memory takes no part in any
// choice either, so the same function with the ignored values in memory
// instead (solved whole) is the judge.
TEST(RaAllocate, FewValuesAmongIgnoredAsIfWhole) {
    u32 n = cases_per_run() / 4, compared = 0, allocated = 0;
    for (u32 c = 0; c < n; c++) {
        SplitMix64 rng{0x1e0e0000u + c};
        RaFn fn = ra_random_fn(rng);
        fn.loop_promotion = 0;
        fn.pref_reg.clear();
        fn.vreg_flags.resize(fn.vreg_count, 0);
        for (u32 v = 0; v < fn.vreg_count; v++)
            if (rng.below(4) != 0) fn.vreg_flags[v] = RA_VREG_IGNORE;
        RaFn whole = fn;
        for (u8 &f : whole.vreg_flags)
            if (f == RA_VREG_IGNORE) f = RA_VREG_MEMORY;
        RaProblem p = fn.problem(), q = whole.problem();
        p.alt_hint = q.alt_hint = nullptr;
        Allocated a(p), b(q);
        ASSERT_TRUE(a.ok && b.ok) << "case " << c;
        ASSERT_EQ(ra_check(p, a.r), "") << "case " << c << "\n" << ra_dump(p, a.r);
        EXPECT_EQ(a.r.used_regs, b.r.used_regs) << "case " << c;
        for (u32 v = 0; v < p.vreg_count; v++) {
            ASSERT_EQ(a.r.reg[v], b.r.reg[v]) << "case " << c << " value " << v;
            allocated += a.r.reg[v] >= 0;
        }
        ASSERT_EQ(a.r.rep == nullptr, b.r.rep == nullptr) << "case " << c;
        if (!a.r.rep) continue;
        compared++;
        for (u32 v = 0; v < p.vreg_count; v++) ASSERT_EQ(a.r.rep[v], b.r.rep[v]) << "case " << c << " value " << v;
        ASSERT_EQ(a.r.range_start[p.vreg_count], b.r.range_start[p.vreg_count]) << "case " << c;
        for (u32 v = 0; v <= p.vreg_count; v++) ASSERT_EQ(a.r.range_start[v], b.r.range_start[v]) << "case " << c;
        for (u32 k = 0; k < a.r.range_start[p.vreg_count]; k++) {
            ASSERT_EQ(a.r.range_pos[k], b.r.range_pos[k]) << "case " << c;
            ASSERT_EQ(a.r.range_reg[k], b.r.range_reg[k]) << "case " << c;
        }
        ASSERT_EQ(a.r.call_save == nullptr, b.r.call_save == nullptr) << "case " << c;
        for (u32 i = 0; a.r.call_save && i < p.instr_count; i++) {
            ASSERT_EQ(a.r.call_save[i], b.r.call_save[i]) << "case " << c;
            ASSERT_EQ(a.r.call_restore[i], b.r.call_restore[i]) << "case " << c;
        }
    }
    if (n >= 1000) {
        EXPECT_GT(compared, n / 2);
        EXPECT_GT(allocated, n / 4);
    }
}

// A chain of copies becomes one group; a value written twice, a copy whose
// source is written again while it lives, and a destination that needs a
// preserved register stay apart.
TEST(RaCoalesce, Rules) {
    {
        RaFn fn = straight(3, {1, 1});
        fn.instr({}, {0});
        fn.instr({0}, {1}, 0, 0);
        fn.instr({1}, {2}, 0, 1);
        fn.instr({2}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.rep[1], 0u);
        EXPECT_EQ(a.r.rep[2], 0u);
        EXPECT_EQ(a.r.reg[2], a.r.reg[0]);
    }
    {
        RaFn fn = straight(2, {1, 1});  // two defs of the destination
        fn.instr({}, {0});
        fn.instr({0}, {1}, 0, 0);
        fn.instr({1}, {1});
        fn.instr({1, 0}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.rep[1], 1u);
    }
    {
        RaFn fn = straight(2, {1, 1});  // the source is written again while the copy lives
        fn.instr({}, {0});
        fn.instr({0}, {1}, 0, 0);
        fn.instr({}, {0});
        fn.instr({1, 0}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.rep[1], 1u);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
    for (u32 flagged = 0; flagged < 2; flagged++) {
        RaFn fn;  // flagged destination stays apart; a flagged source may join
        fn.vreg_count = 2;
        fn.reg_preserved = {1, 1};
        fn.vreg_flags = {0, 0};
        fn.vreg_flags[flagged] = RA_VREG_NEEDS_PRESERVED;
        fn.block();
        fn.instr({}, {0});
        fn.instr({0}, {1}, 0, 0);
        fn.instr({1}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.rep[1], flagged ? 1u : 0u);
    }
}

// A long, light source and a copy used two or three times right after: the
// density rule refuses the three-use copy (6 positions), while a copy of at
// most 4 positions joins whatever its density.
TEST(RaCoalesce, ShortCopyIgnoresDensity) {
    for (u32 uses = 2; uses <= 3; uses++) {
        RaFn fn = straight(2, {1, 1});
        fn.instr({}, {0});
        for (int k = 0; k < 9; k++) fn.instr({}, {});
        fn.instr({0}, {1}, 0, 0);
        for (u32 k = 0; k < uses; k++) fn.instr({1}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.rep[1], uses == 2 ? 0u : 1u);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

// A function: block 0 defines value 0; block 1 heads a loop whose latch is
// block 3; the loop calls either in block 2, which only some trips run (rare
// when so flagged and the value is used more than the saves cost), or in the header, which dominates the latch (so the call
// is ordinary); block 4 uses the value after the loop.
RaFn rare_loop(bool call_in_branch, u32 tail_blocks) {
    RaFn fn;
    fn.vreg_count = 2;
    fn.reg_preserved = {0, 0};
    fn.block(1);
    fn.instr({}, {0});
    fn.end_block();
    fn.block(2, 3);
    fn.instr({0}, {1});
    fn.instr({0, 1}, {});  // used enough to be worth saving around the rare call
    fn.instr({0, 1}, {});
    if (!call_in_branch) fn.instr({}, {}, RA_INSTR_CALL | RA_INSTR_RARE_CALL);
    fn.end_block();
    fn.block(3);
    if (call_in_branch) fn.instr({}, {}, RA_INSTR_CALL | RA_INSTR_RARE_CALL);
    fn.end_block();
    fn.block(1, 4);
    fn.instr({1}, {});
    fn.end_block();
    fn.block(tail_blocks ? 5 : RA_NONE);
    fn.instr({0}, {});
    fn.end_block();
    for (u32 k = 0; k < tail_blocks; k++) {
        fn.block(k + 1 < tail_blocks ? 6 + k : RA_NONE);
        fn.end_block();
    }
    return fn;
}

TEST(RaRareCall, SavedAroundBranchCall) {
    for (u32 tail : {0u, 19995u}) {  // 20,000 blocks still get the loop analysis
        RaFn fn = rare_loop(true, tail);
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_NE(a.r.call_save, nullptr);
        ASSERT_GE(a.r.reg[0], 0);
        ASSERT_GE(a.r.reg[1], 0);
        u32 call = p.block_start[2], both = 1u << a.r.reg[0] | 1u << a.r.reg[1];
        EXPECT_EQ(a.r.call_save[call], both);
        EXPECT_EQ(a.r.call_restore[call], both);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

TEST(RaRareCall, OrdinaryWhenDominatingLatchOrTooManyBlocks) {
    for (int k = 0; k < 2; k++) {
        RaFn fn = rare_loop(k == 1, k == 1 ? 19996 : 0);
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.call_save, nullptr);
        EXPECT_EQ(a.r.reg[0], -1);  // crosses an ordinary call, no preserved register
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

// Two back edges to one header make one loop: the rare call inside sits at
// depth 1 (cost 8), so a value used 16 times outside the loop (weight 17) is
// worth a clobbered register saved around it; at depth 2 (cost 64) it would not be.
TEST(RaRareCall, TwoLatchesOneLoop) {
    RaFn fn;
    fn.vreg_count = 1;
    fn.reg_preserved = {0};
    fn.block(1);
    fn.instr({}, {0});
    for (int k = 0; k < 8; k++) fn.instr({0}, {});
    fn.end_block();
    fn.block(2, 3);
    fn.end_block();
    fn.block(4);
    fn.instr({}, {}, RA_INSTR_CALL | RA_INSTR_RARE_CALL);
    fn.end_block();
    fn.block(1, 4);
    fn.end_block();
    fn.block(1, 5);
    fn.end_block();
    fn.block();
    for (int k = 0; k < 8; k++) fn.instr({0}, {});
    fn.end_block();
    RaProblem p = fn.problem();
    Allocated a(p);
    EXPECT_EQ(a.r.reg[0], 0);
    ASSERT_NE(a.r.call_save, nullptr);
    EXPECT_EQ(a.r.call_save[p.block_start[2]], 1u);
    EXPECT_EQ(ra_check(p, a.r), "");
}

// Value 0 crosses a call before the loop (so the scan leaves it in memory
// with only clobbered registers) and is used three times in loop block 2.
RaFn promote_fn(bool written_inside, bool loop_at_entry) {
    RaFn fn;
    fn.vreg_count = 1;
    fn.reg_preserved = {0};
    if (!loop_at_entry) {
        fn.block(1);
        fn.instr({}, {0});
        fn.end_block();
        fn.block(2);
        fn.instr({}, {}, RA_INSTR_CALL);
        fn.end_block();
    }
    u32 l = (u32)fn.block_start.size() - 1;
    fn.block(l, l + 1);
    if (loop_at_entry) fn.instr({}, {}, RA_INSTR_CALL);
    fn.instr({0}, {});
    fn.instr({0}, {});
    fn.instr({0}, written_inside ? std::vector<u32>{0} : std::vector<u32>{});
    fn.end_block();
    fn.block();
    fn.instr({}, {}, RA_INSTR_CALL);
    fn.instr({0}, {});
    fn.end_block();
    return fn;
}

// A value left in memory living across a call inside its loop, with only
// a register that calls clobber: it holds the register between the calls,
// leaving it just before the call (position 2c) and taking it again right
// after (2c + 2), inside the loop's block; worth it only when the loop
// uses it enough to pay for the store and load at the call.
TEST(RaPromote, SplitsAroundACallInsideTheLoopBlock) {
    struct Case {
        int before, after;  // instructions reading and writing it on each side of the call
        bool written;
        bool split;
    } cases[] = {{4, 4, true, true}, {1, 1, true, true}, {1, 0, false, false}};
    for (const Case &c : cases) {
        RaFn fn;
        fn.vreg_count = 1;
        fn.reg_preserved = {0};
        fn.block(1);
        fn.instr({}, {0});
        fn.instr({}, {}, RA_INSTR_CALL);  // the scan leaves value 0 in memory
        fn.end_block();
        fn.block(1, 2);
        std::vector<u32> w = c.written ? std::vector<u32>{0} : std::vector<u32>{};
        for (int k = 0; k < c.before; k++) fn.instr({0}, w);
        u32 call = (u32)fn.instr_flags.size();
        fn.instr({}, {}, RA_INSTR_CALL);
        for (int k = 0; k < c.after; k++) fn.instr({0}, w);
        fn.end_block();
        fn.block();
        fn.instr({0}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_EQ(a.r.reg[0], -1);
        u32 in_loop = 2 * p.block_start[1];
        EXPECT_EQ(ra_reg_at(&a.r, 0, in_loop), c.split ? 0 : -1);
        EXPECT_EQ(ra_reg_at(&a.r, 0, 2 * call - 1), c.split ? 0 : -1);
        EXPECT_EQ(ra_reg_at(&a.r, 0, 2 * call), -1);
        EXPECT_EQ(ra_reg_at(&a.r, 0, 2 * call + 1), -1);
        EXPECT_EQ(ra_reg_at(&a.r, 0, 2 * call + 2), c.split ? 0 : -1);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

TEST(RaPromote, LoopGetsRegister) {
    for (int written = 0; written < 2; written++) {
        RaFn fn = promote_fn(written, false);
        RaProblem p = fn.problem();
        Allocated a(p);
        EXPECT_EQ(a.r.reg[0], -1);
        u32 f = 2 * p.block_start[2], g = 2 * p.block_start[3];
        for (u32 pos = f; pos < g; pos++) EXPECT_EQ(ra_reg_at(&a.r, 0, pos), 0);
        EXPECT_EQ(ra_reg_at(&a.r, 0, g), -1);
        // Entry edge 1 -> 2 loads; exit edge 2 -> 3 stores only when written.
        u32 *m = a.r.edge_move_start;
        ASSERT_EQ(m[3] - m[2], 1u);
        EXPECT_EQ(a.r.move_from[m[2]], -1);
        EXPECT_EQ(a.r.move_to[m[2]], 0);
        EXPECT_EQ(m[5] - m[4], 0u);  // back edge
        EXPECT_EQ(m[6] - m[5], written ? 1u : 0u);
        EXPECT_EQ(ra_check(p, a.r), "");
    }
}

TEST(RaPromote, NoRecordForLoopAtFirstBlock) {
    RaFn fn = promote_fn(false, true);
    RaProblem p = fn.problem();
    Allocated a(p);
    for (u32 v = 0; v < p.vreg_count; v++) EXPECT_EQ(a.r.range_start[v + 1] - a.r.range_start[v], 1u);
}

// With a call inside the loop, only a preserved register may hold the value
// there; the pool has none, so nothing is promoted.
TEST(RaPromote, CallInsideLoopNeedsPreserved) {
    RaFn fn = promote_fn(false, false);
    fn.instr_flags[fn.block_start[2]] |= RA_INSTR_CALL;
    RaProblem p = fn.problem();
    Allocated a(p);
    EXPECT_EQ(a.r.range_start[1] - a.r.range_start[0], 1u);
    EXPECT_EQ(ra_check(p, a.r), "");
}

// One preserved register, held by value 1 (heavily used before the loop,
// live through it) while value 0, used three times in the loop, is left in
// memory by the scan. Promotion displaces value 1 for the loop, unless value
// 1 is used inside it too.
TEST(RaPromote, DisplacesUnusedInterval) {
    for (int used_inside = 0; used_inside < 2; used_inside++) {
        RaFn fn;
        fn.vreg_count = 2;
        fn.reg_preserved = {1};
        fn.block(1);
        fn.instr({}, {1});
        fn.instr({}, {0});
        for (int k = 0; k < 30; k++) fn.instr({1}, {});
        fn.end_block();
        fn.block(2);
        fn.instr({}, {}, RA_INSTR_CALL);
        fn.end_block();
        fn.block(2, 3);
        for (int k = 0; k < 3; k++) fn.instr({0}, {});
        if (used_inside) fn.instr({1}, {});
        fn.end_block();
        fn.block();
        fn.instr({0, 1}, {});
        fn.end_block();
        RaProblem p = fn.problem();
        Allocated a(p);
        ASSERT_EQ(a.r.reg[1], 0);
        ASSERT_EQ(a.r.reg[0], -1);
        u32 in_loop = 2 * p.block_start[2];
        EXPECT_EQ(ra_reg_at(&a.r, 0, in_loop), used_inside ? -1 : 0);
        EXPECT_EQ(ra_reg_at(&a.r, 1, in_loop), used_inside ? 0 : -1);
        EXPECT_EQ(ra_check(p, a.r), "");
        if (!used_inside) {
            u32 *m = a.r.edge_move_start;
            EXPECT_EQ(m[3] - m[2], 2u);  // entry: value 1 stored, value 0 loaded
            EXPECT_EQ(m[6] - m[5], 1u);  // exit: value 1 loaded; value 0 was not written
        }
    }
}

// A block with the same successor in both slots carries its moves on slot 0.
TEST(RaPromote, SameSuccessorMovesOnSlotZero) {
    RaFn fn = promote_fn(false, false);
    fn.succ[2 * 1 + 1] = 2;
    RaProblem p = fn.problem();
    Allocated a(p);
    u32 *m = a.r.edge_move_start;
    EXPECT_EQ(m[3] - m[2], 1u);
    EXPECT_EQ(m[4] - m[3], 0u);
    EXPECT_EQ(ra_check(p, a.r), "");
}

// A function made of a chain of loops, six blocks each: a header, a body
// that calls while four values live across (two preserved registers cannot
// hold them all), an inner self-loop that uses them heavily (so the scan's
// memory values get registers there), a conditional block with a rare call,
// and the latch. Values recur every 500 loops; value 0, live throughout and
// used in every inner loop, collects thousands of promotion records.
RaFn big_fn(u32 loops) {
    RaFn fn;
    fn.reg_preserved = {0, 0, 0, 1, 1};
    fn.block(1);
    fn.instr({}, {0});
    fn.end_block();
    for (u32 k = 0; k < loops; k++) {
        u32 h = (u32)fn.block_start.size() - 1, v = 1 + 7 * (k % 500);
        std::vector<u32> press = {v + 3, v + 4, v + 5, v + 6};
        fn.block(h + 1);
        fn.instr({0}, {v});
        fn.instr({v}, press);
        fn.end_block();
        fn.block(h + 2);
        fn.instr({v}, {v + 1});
        fn.instr({v + 1, 0}, {v + 2}, RA_INSTR_CALL);
        fn.end_block();
        fn.block(h + 2, h + 3);
        for (u32 r = 0; r < 3; r++) fn.instr(press, {});
        fn.instr({0, 0, 0}, {});  // value 0 is promoted in every inner loop
        fn.instr({v + 2, v}, {v + 2});
        fn.end_block();
        fn.block(h + 4, h + 5);
        fn.instr({v}, {});
        fn.end_block();
        fn.block(h + 5);
        fn.instr({}, {}, RA_INSTR_CALL | RA_INSTR_RARE_CALL);
        fn.end_block();
        fn.block(h, h + 6);
        fn.instr({v + 2, v}, {});
        fn.instr(press, {});
        fn.end_block();
    }
    fn.block();
    fn.instr({0}, {});
    fn.end_block();
    fn.vreg_count = 1 + 7 * (loops < 500 ? loops : 500);
    return fn;
}

TEST(RaWork, LoopAnalysisAndPromotionGrowLinearly) {
    double first_loop = 0, first_promote = 0;
    for (u32 loops = 400; loops <= 3200; loops *= 2) {
        RaFn fn = big_fn(loops);
        RaProblem p = fn.problem();
        RaWork w = {};
        Allocated a(p, &w);
        ASSERT_TRUE(a.ok);
        double lb = (double)w.loop_steps / p.block_count, pb = (double)w.promote_steps / p.block_count;
        u32 ranges = a.r.range_start[p.vreg_count] - p.vreg_count;
        printf("blocks %u values %u: loop-analysis steps %llu (%.1f per block), promotion steps %llu (%.1f per "
               "block), promoted ranges %u\n",
               p.block_count, p.vreg_count, (unsigned long long)w.loop_steps, lb, (unsigned long long)w.promote_steps, pb,
               ranges / 2);
        EXPECT_GT(ranges, 0u);
        if (loops == 400) {
            first_loop = lb;
            first_promote = pb;
        } else {
            EXPECT_LT(lb, 2 * first_loop);
            EXPECT_LT(pb, 2 * first_promote);
        }
        EXPECT_NE(a.r.edge_move_start, nullptr);
    }
}

// Whether two results of one problem are the same, array by array.
std::string result_difference(const RaProblem &p, const RaResult &a, const RaResult &b) {
    u32 vc = p.vreg_count, ic = p.instr_count, nb = p.block_count;
    auto same = [](const void *x, const void *y, size_t bytes) {
        if (!x || !y) return x == y;
        return memcmp(x, y, bytes) == 0;
    };
    if (!same(a.reg, b.reg, sizeof(i32) * (vc ? vc : 1))) return "locations";
    if (!same(a.rep, b.rep, sizeof(u32) * vc)) return "representatives";
    if (a.used_regs != b.used_regs) return "used registers";
    if (!same(a.range_start, b.range_start, sizeof(u32) * (vc + 1))) return "range starts";
    if (a.range_start) {
        u32 n = a.range_start[vc];
        if (!same(a.range_pos, b.range_pos, sizeof(u32) * n) || !same(a.range_reg, b.range_reg, sizeof(i32) * n))
            return "ranges";
    }
    if (!same(a.edge_move_start, b.edge_move_start, sizeof(u32) * (2 * nb + 1))) return "edge move starts";
    if (a.edge_move_start) {
        u32 n = a.edge_move_start[2 * nb];
        if (n && (!same(a.move_vreg, b.move_vreg, sizeof(u32) * n) || !same(a.move_from, b.move_from, sizeof(i32) * n) ||
                  !same(a.move_to, b.move_to, sizeof(i32) * n)))
            return "edge moves";
    }
    if (!same(a.call_save, b.call_save, sizeof(u32) * ic) || !same(a.call_restore, b.call_restore, sizeof(u32) * ic))
        return "call masks";
    return "";
}

// One thread runs small functions and large ones in turn, so its scratch
// memory is reused after runs of every size and grows in the middle of runs;
// each result must equal the one a fresh thread (fresh scratch) computes.
TEST(RaScratch, ReuseAcrossRunsGivesFreshThreadResults) {
    std::vector<RaFn> fns;
    for (u32 round = 0; round < 3; round++) {
        for (u32 c = 0; c < 40; c++) {
            SplitMix64 rng{0x5c4a0000u + 100 * round + c};
            fns.push_back(ra_random_fn(rng));
        }
        fns.push_back(big_fn(400u << (2 * round)));
    }
    for (size_t k = 0; k < fns.size(); k++) {
        RaProblem p = fns[k].problem();
        Allocated reused(p);
        ASSERT_TRUE(reused.ok) << "function " << k;
        if (p.vreg_count <= 64) {
            ASSERT_EQ(ra_check(p, reused.r), "") << "function " << k;
        }
        RaResult fresh = {};
        bool fresh_ok = false;
        std::thread t([&] {
            fresh_ok = ra_allocate(&p, &fresh);
            ra_scratch_release();
        });
        t.join();
        ASSERT_TRUE(fresh_ok) << "function " << k;
        EXPECT_EQ(result_difference(p, reused.r, fresh), "") << "function " << k;
        ra_result_free(&fresh);
    }
}

// The scratch region's own rules: an array keeps its bytes when later ones
// need a new region (also in the region kept from the last run), zero-filled
// arrays are zero in reused memory, and a grown array keeps its entries
// whether it grows in place or moves.
TEST(RaScratch, ArraysKeepTheirBytesAcrossRegionsAndReuse) {
    // A run asking for more than a thread keeps makes the next reset give
    // the region back; the run after it starts a small one, kept by the
    // reset below it, so the first run of the loop overflows a kept region.
    ra_tmp_reset();
    ASSERT_NE(ra_tmp((size_t)65 << 20), nullptr);  // never touched: no resident memory
    ra_tmp_reset();
    ASSERT_NE(ra_tmp(1000), nullptr);
    for (u32 run = 0; run < 3; run++) {
        ra_tmp_reset();
        u8 *a = (u8 *)ra_tmp(1000);
        ASSERT_NE(a, nullptr);
        memset(a, 0xab, 1000);
        u8 *big = (u8 *)ra_tmp((size_t)1 << (20 + run));  // beyond the region: a new one
        ASSERT_NE(big, nullptr);
        memset(big, 0xcd, (size_t)1 << (20 + run));
        u8 *z = (u8 *)ra_tmp_zero(4096);
        ASSERT_NE(z, nullptr);
        for (u32 i = 0; i < 4096; i++) ASSERT_EQ(z[i], 0) << "run " << run << " byte " << i;
        for (u32 i = 0; i < 1000; i++) ASSERT_EQ(a[i], 0xab) << "run " << run << " byte " << i;
        u32 *g = nullptr, cap = 0, *h = nullptr, hcap = 0;
        for (u32 n = 1; n <= 5000; n++) {
            ASSERT_TRUE(ra_tmp_grow((void **)&g, &cap, n, 4, sizeof(u32)));
            g[n - 1] = n * 7;
            if (n % 3 == 0) {  // another array in between: g then moves instead of growing in place
                ASSERT_TRUE(ra_tmp_grow((void **)&h, &hcap, n / 3, 4, sizeof(u32)));
                h[n / 3 - 1] = n;
            }
        }
        for (u32 n = 1; n <= 5000; n++) ASSERT_EQ(g[n - 1], n * 7) << "run " << run;
        for (u32 k = 1; k <= 5000 / 3; k++) ASSERT_EQ(h[k - 1], 3 * k) << "run " << run;
        for (u32 i = 0; i < 1000; i++) ASSERT_EQ(a[i], 0xab) << "run " << run << " byte " << i;
        memset(a, 0x11, 1000);  // dirty reused memory for the next run's zero-filled array
    }
    ra_tmp_reset();
}

}  // namespace

namespace {

// The heap calls of the working allocators, counted, the n-th failing.
std::atomic<u32> g_heap_calls{0}, g_heap_fail_at{0};
bool heap_call_fails(void) { return g_heap_calls.fetch_add(1) + 1 == g_heap_fail_at.load(); }

}  // namespace

// Each heap call of a run failing in turn (on a fresh thread, whose scratch
// region starts empty): the run never crashes, and it either gives the
// result it gives with memory to spare or its failure is counted
// (opt_mem_failures), so that the code generator fails the build as out of
// memory instead of building other code; a result it gives is sound.
TEST(RaAllocate, EveryFailedAllocationIsCountedOrChangesNothing) {
    std::vector<RaFn> fns;
    for (u32 c = 0; c < 6; c++) {
        SplitMix64 rng{0x0f417000u + c};
        fns.push_back(ra_random_fn(rng));
    }
    fns.push_back(big_fn(40));
    fns.push_back(big_fn(600));
    RaFn few = big_fn(40);  // few values among ignored ones, without hints: solved apart
    few.loop_promotion = 0;
    few.vreg_flags.assign(few.vreg_count, RA_VREG_IGNORE);
    for (u32 v = 0; v < few.vreg_count; v += 5) few.vreg_flags[v] = 0;
    fns.push_back(few);
    auto run = [](const RaProblem &p, RaResult *r, u32 fail_at, u32 *calls, u32 *failures) {
        bool ok = false;
        std::thread t([&] {
            g_heap_calls = 0;
            g_heap_fail_at = fail_at;
            u32 before = opt_mem_failures();
            opt_mem_set_fail_hook(heap_call_fails);
            ok = ra_allocate(&p, r);
            opt_mem_set_fail_hook(nullptr);
            *failures = opt_mem_failures() - before;
            *calls = g_heap_calls;
            ra_scratch_release();
        });
        t.join();
        return ok;
    };
    for (size_t k = 0; k < fns.size(); k++) {
        RaProblem p = fns[k].problem();
        if (k + 1 == fns.size()) p.alt_hint = nullptr;
        RaResult want = {};
        u32 calls = 0, failures = 0;
        ASSERT_TRUE(run(p, &want, 0, &calls, &failures)) << "function " << k;
        ASSERT_EQ(failures, 0u) << "function " << k;
        ASSERT_GT(calls, 0u) << "function " << k;
        u32 counted = 0;
        for (u32 n = 1; n <= calls; n++) {
            RaResult got = {};
            u32 c = 0;
            bool ok = run(p, &got, n, &c, &failures);
            if (failures) {
                counted++;
            } else {
                EXPECT_TRUE(ok && result_difference(p, want, got).empty()) << "function " << k << ", call " << n;
            }
            if (ok && p.vreg_count <= 64) {
                EXPECT_EQ(ra_check(p, got), "") << "function " << k << ", call " << n;
            }
            ra_result_free(&got);
        }
        EXPECT_EQ(counted, calls) << "function " << k;
        ra_result_free(&want);
    }
    g_heap_fail_at = 0;
}
