// The function optimiser's driver: what comes back (the same function or a
// new one), the block limit, the input never written, unreachable blocks kept,
// preheaders appended.
#include <gtest/gtest.h>

#include <string>

#include "tac/opt_dead.h"
#include "tac/opt_fn.h"
#include "tac/opt_frames.h"
#include "tac/opt_iv.h"
#include "tac/opt_licm.h"
#include "tac/opt_loops.h"
#include "tac/opt_lvn.h"
#include "tac/opt_mem.h"
#include "tac/opt_rotate.h"
#include "tac/opt_work.h"
#include "opt_gen.h"
#include "tac_roundtrip.h"
#include "vm/vm.h"

namespace {

struct OptFnFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }
    // A pass's first look against the pass on random programs: wherever the
    // look says nothing can change, the pass changes nothing (and some
    // function is turned away, so the look is tried at all).
    template <class Look> void first_look_holds_on_random_programs(Look (*look)(const TacFn *), u64 mul, u64 add) {
        u32 none = 0;
        for (u64 seed = 0; seed < 120; seed++) {
            optgen::Gen g(seed * mul + add);
            std::string tac, cc;
            g.program(&tac, &cc);
            TacModule *m = read(tac);
            ASSERT_NE(m, nullptr);
            for (u32 k = 0; k < m->fn_count; k++) {
                Look r = look(&m->fns[k]);
                if (r.may) continue;
                none++;
                EXPECT_FALSE(r.changed) << "seed " << seed << " function " << k << "\n" << tac;
            }
        }
        EXPECT_GT(none, 0u);
    }
    TacModule *read(const std::string &text) {
        std::string msg;
        TacModule *m = tac_read_text(a, text, &msg);
        EXPECT_NE(m, nullptr) << msg;
        return m;
    }
    static TacInstr ins(u32 op, u32 dst, i64 av = 0, u32 ak = TAC_OPND_NONE) {
        TacInstr t;
        memset(&t, 0, sizeof t);
        t.op = op;
        t.dst = dst;
        tac_set_a(&t, {av, ak});
        return t;
    }
    // A function of n blocks, each jumping to the next; block 0 holds two
    // equal constants (something to optimise), the last returns.
    TacFn *chain(TacModule *m, u32 n) {
        TacFn *f = tac_fn_create(m, "chain", 5, 0);
        tac_fn_reserve_blocks(f, n);
        for (u32 b = 0; b < n; b++) {
            TacBlock *bl = tac_block_create(f);
            if (b == 0) {
                u32 r1 = tac_fn_alloc_reg(f), r2 = tac_fn_alloc_reg(f);
                tac_block_emit(bl, &(const TacInstr &)ins(TAC_CONST_INT, r1, 1, TAC_OPND_IMM));
                tac_block_emit(bl, &(const TacInstr &)ins(TAC_CONST_INT, r2, 1, TAC_OPND_IMM));
            }
            TacInstr t = b + 1 < n ? ins(TAC_JUMP, TAC_NONE, b + 1, TAC_OPND_IMM) : ins(TAC_RET, TAC_NONE);
            tac_block_emit(bl, &t);
        }
        return f;
    }
};

TEST_F(OptFnFixture, NothingToImproveGivesTheSameFunction) {
    TacModule *m = read("fn f (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret        %r0\n");
    EXPECT_EQ(tac_opt_fn_isa(a, &m->fns[0], 0), &m->fns[0]);
    EXPECT_EQ(tac_opt_fn_isa(a, &m->fns[0], 1), &m->fns[0]);
    TacFn empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_EQ(tac_opt_fn(a, &empty), &empty);
}

// Definitions are counted once for a function no pass changes (not again
// before every pass), and again after a pass that changed it.
TEST_F(OptFnFixture, DefinitionsAreRecountedOnlyAfterAChange) {
    const char still[] =
        "fn f (params=2, locals=0, regs=4):\n  result i64\n  bb0:\n"
        "    %r2 = add        %r0, %r1\n    %r3 = mul        %r2, %r0\n    ret        %r3\n";
    const char twice[] =
        "fn f (params=2, locals=0, regs=5):\n  result i64\n  bb0:\n"
        "    %r2 = const_int  7\n    %r4 = const_int  7\n    %r3 = mul        %r2, %r4\n"
        "    ret        %r3\n";
    for (u32 isa : {TAC_OPT_ISA_X64, TAC_OPT_ISA_ARM64}) {
        TacModule *m = read(still);
        ASSERT_NE(m, nullptr);
        TacOptCounts c;
        memset(&c, 0, sizeof c);
        EXPECT_EQ(tac_opt_fn_counts(a, &m->fns[0], isa, &c), &m->fns[0]);
        EXPECT_EQ(c.defs, 3u) << "isa " << isa << ": one count of the three instructions";
        m = read(twice);
        ASSERT_NE(m, nullptr);
        memset(&c, 0, sizeof c);
        TacFn *g = tac_opt_fn_counts(a, &m->fns[0], isa, &c);
        ASSERT_NE(g, &m->fns[0]) << "isa " << isa;
        EXPECT_GT(c.defs, 4u) << "isa " << isa << ": counted again after the equal constants became one";
    }
}

// Value numbering first looks for two instructions of one block with the
// same operation and operands; where there are none the pass would change
// nothing, so it is not run. Checked on a table of shapes and on random
// programs: whenever the look finds nothing, the pass itself changes nothing.
struct LvnLook {
    bool may;      // opt_lvn_may_merge
    bool changed;  // local_value_numbering
};
static LvnLook lvn_look(const TacFn *f) {
    LvnLook r = {false, false};
    OptWork w;
    if (!opt_work_init(&w, f)) return r;
    r.may = opt_lvn_may_merge(&w);
    OptCfg cfg;
    if (opt_cfg_build(&w, &cfg)) {
        u8 *early = opt_early_reads(&w, &cfg);
        if (early) r.changed = local_value_numbering(&w, early);
        opt_free(early);
        opt_cfg_free(&cfg);
    }
    opt_work_free(&w);
    return r;
}

TEST_F(OptFnFixture, ValueNumberingRunsOnlyWhereABlockHoldsAPairItCouldMerge) {
    const std::string head = "fn f (params=2, locals=2, regs=8):\n  result i64\n  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 "
                             "r5=i64 r6=i64 r7=i64 l0=i64 l1=i64\n  bb0:\n";
    struct Case {
        const char *what;
        const char *body;
        bool may, changed;
    } cases[] = {
        {"equal constants", "    %r2 = const_int  7\n    %r3 = const_int  7\n    %r4 = add        %r2, %r3\n    ret        %r4\n", true, true},
        {"different constants", "    %r2 = const_int  7\n    %r3 = const_int  8\n    %r4 = add        %r2, %r3\n    ret        %r4\n", false, false},
        {"equal constants in two blocks",
         "    %r2 = const_int  7\n    jump       1 -> bb1\n  bb1:\n    %r3 = const_int  7\n    %r4 = add        %r2, %r3\n"
         "    ret        %r4\n", false, false},
        {"an equal constant into a register written twice",
         "    %r2 = const_int  7\n    %r3 = const_int  7\n    %r3 = add        %r3, %r2\n    ret        %r3\n", false, false},
        {"two loads of a local",
         "    store      0, %r0\n    %r2 = load       0\n    %r3 = load       0\n    %r4 = add        %r2, %r3\n    ret        %r4\n",
         true, true},
        {"loads of a local with a store between",
         "    store      0, %r0\n    %r2 = load       0\n    store      0, %r1\n    %r3 = load       0\n"
         "    %r4 = add        %r2, %r3\n    ret        %r4\n", true, false},
        {"loads of two locals",
         "    store      0, %r0\n    store      1, %r1\n    %r2 = load       0\n    %r3 = load       1\n"
         "    %r4 = add        %r2, %r3\n    ret        %r4\n", false, false},
        {"sums in either order, not addresses",
         "    store      0, %r0\n    store      1, %r1\n    %r2 = load       0\n    %r3 = load       1\n"
         "    %r4 = add        %r2, %r3\n    %r5 = add        %r3, %r2\n    %r6 = mul        %r4, %r5\n    ret        %r6\n",
         true, false},
        {"equal sums of parameters (no single definitions)",
         "    %r2 = add        %r0, %r1\n    %r3 = add        %r0, %r1\n    %r4 = mul        %r2, %r3\n    ret        %r4\n",
         false, false},
    };
    for (const Case &c : cases) {
        TacModule *m = read(head + c.body);
        ASSERT_NE(m, nullptr) << c.what;
        LvnLook r = lvn_look(&m->fns[0]);
        EXPECT_EQ(r.may, c.may) << c.what;
        EXPECT_EQ(r.changed, c.changed) << c.what;
    }
    // Random programs: a look that finds nothing is never wrong, and it
    // does find nothing in some functions (else it would save no work).
    u32 none = 0, merged = 0;
    for (u64 seed = 0; seed < 120; seed++) {
        optgen::Gen g(seed * 0x9E3779B97F4A7C15ull + 11);
        std::string tac, cc;
        g.program(&tac, &cc);
        TacModule *m = read(tac);
        ASSERT_NE(m, nullptr);
        for (u32 k = 0; k < m->fn_count; k++) {
            LvnLook r = lvn_look(&m->fns[k]);
            if (!r.may) {
                none++;
                EXPECT_FALSE(r.changed) << "seed " << seed << " function " << k << "\n" << tac;
            }
            merged += r.changed;
        }
    }
    EXPECT_GT(none, 0u);
    EXPECT_GT(merged, 0u);
}

// The loop steps of x64 (code motion, strength reduction, global promotion)
// are skipped where a first look finds none of them could change a loop.
// The look and the steps themselves (each loop in turn, as the driver runs
// them on x64) are compared on a table of shapes and on random programs: a
// look that finds nothing is never wrong.
// The work, graph and loops of f as the loop steps see them; false, with
// nothing left to free, when one cannot be made.
static bool open_loops(const TacFn *f, OptWork *w, OptCfg *cfg, OptLoops *loops) {
    if (!opt_work_init(w, f)) return false;
    if (!opt_mark_aggregate_loads(w) || !opt_cfg_build(w, cfg)) {
        opt_work_free(w);
        return false;
    }
    if (!opt_loops_find(w, cfg, loops)) {
        opt_cfg_free(cfg);
        opt_work_free(w);
        return false;
    }
    return true;
}

struct LoopLook {
    bool may;      // opt_loop_steps_may_change
    bool changed;  // some step changed a loop
};
static LoopLook loop_look(const TacFn *f) {
    LoopLook r = {true, false};
    OptWork w;
    OptCfg cfg;
    OptLoops loops;
    if (!open_loops(f, &w, &cfg, &loops)) return r;
    r.may = opt_loop_steps_may_change(&w, &loops);
    u8 *early = opt_early_reads(&w, &cfg);
    OptLicm lic;
    memset(&lic, 0, sizeof lic);
    OptList hoisted = {nullptr, 0, 0, 0, 0};
    OptDefMap dm = {nullptr, nullptr, 0};
    if (early && opt_licm_init(&lic, w.reg_count) && private_frames(&w, lic.frame) && opt_defmap_build(&w, &dm)) {
        lic.early = early;
        lic.early_n = w.reg_count;
        for (u32 k = 0; k < loops.count && !r.changed; k++) {
            r.changed = opt_hoist_invariants(&w, &loops, k, &lic, &hoisted, TAC_OPT_ISA_X64) ||
                        strength_reduce(&w, &cfg, &loops, k, &hoisted, TAC_OPT_ISA_X64, &dm) ||
                        promote_globals(&w, &loops, k, &hoisted);
        }
    }
    opt_defmap_free(&dm);
    opt_free(hoisted.v);
    opt_licm_free(&lic);
    opt_free(early);
    opt_loops_free(&loops);
    opt_cfg_free(&cfg);
    opt_work_free(&w);
    return r;
}

TEST_F(OptFnFixture, LoopStepsAreSkippedOnlyWhereNoneCouldChangeALoop) {
    // f(n, p): a loop over r2 from 0 to n (bb1 tests, bb2 is the body).
    const std::string head =
        "fn f (params=2, locals=1, regs=12):\n  result i64\n"
        "  kinds: r0=i64 r1=ptr r2=i64 r3=i64 r4=bool r5=i64 r6=i64 r7=i64 r8=i64 r9=f64 r10=i64 r11=ptr l0=i64\n"
        "  bb0:\n    %r2 = const_int  0\n    %r3 = const_int  1\n    %r6 = const_int  0\n";
    const std::string test = "    jump       1 -> bb1\n  bb1:\n    %r4 = cmp_lt     %r2, %r0\n    branch     %r4, bb2, bb3\n  bb2:\n";
    const std::string tail = "    %r2 = add        %r2, %r3\n    jump       1 -> bb1\n  bb3:\n    ret        %r6\n";
    struct Case {
        const char *what;
        const char *before;  // in bb0, after the constants
        const char *body;    // in bb2, before the step
        bool may, changed;
    } cases[] = {
        {"a sum of the counter", "", "    %r6 = add        %r6, %r2\n", false, false},
        {"a sum of values set before the loop", "    %r7 = add        %r0, %r0\n",
         "    %r8 = add        %r7, %r3\n    %r6 = add        %r6, %r8\n", true, true},
        {"an integer constant read with the counter", "", "    %r8 = const_int  5\n    %r6 = add        %r6, %r8\n", false,
         false},
        {"a float constant", "", "    %r9 = const_int  4611686018427387904\n    %r6 = add        %r6, %r2\n", true, true},
        {"a load through an address made outside", "    %r11 = add        %r1, %r3\n",
         "    %r8 = load_ptr   %r11 !extra=0x8\n    %r6 = add        %r6, %r8\n    store_ptr  %r1, %r6 !extra=0x8\n",
         false, false},
        {"a store to a local", "", "    store      0, %r6\n    %r6 = add        %r6, %r2\n", true, false},
        {"a global read", "", "    %r8 = load_global 0\n    %r6 = add        %r6, %r8\n", true, true},
    };
    for (const Case &c : cases) {
        std::string text = "global [0] g kind=i64\n" + head + c.before + test + c.body + tail;
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr) << c.what;
        LoopLook r = loop_look(&m->fns[0]);
        EXPECT_EQ(r.may, c.may) << c.what;
        EXPECT_EQ(r.changed, c.changed) << c.what;
    }
    first_look_holds_on_random_programs(loop_look, 0xD1B54A32D192ED03ull, 5);
}

// Frames are scalarised where private and reached through field loads and
// stores alone, also through a local that holds the frame; a first look
// skips the full walk elsewhere. Each shape either changes or comes back as
// the same function.
TEST_F(OptFnFixture, FramesAreScalarisedOnlyWhereReachedByFieldsAlone) {
    const std::string head = "fn f (params=1, locals=1, regs=8):\n  result i64\n"
                             "  kinds: r0=i64 r1=ptr r2=i64 r3=i64 r4=ptr r5=i64 r6=ptr r7=i64 l0=ptr\n  bb0:\n"
                             "    %r1 = alloca     16\n";
    struct Case {
        const char *what;
        const char *body;
        bool changed;
    } cases[] = {
        {"fields only", "    store_field %r1, %r0, off=8 !extra=0x80000008\n    %r2 = load_field %r1, off=8 !extra=0x8\n    ret        %r2\n",
         true},
        {"through a local", "    store      0, %r1\n    %r6 = load       0\n    store_field %r6, %r0, off=0 !extra=0x80000000\n"
                            "    %r2 = load_field %r6, off=0 !extra=0x8\n    ret        %r2\n", true},
        {"an address sum", "    store_field %r1, %r0, off=0 !extra=0x80000000\n    %r5 = const_int  8\n    %r4 = add        %r1, %r5\n"
                           "    %r2 = load_ptr   %r4 !extra=0x8\n    ret        %r2\n", false},
        {"a pointer load", "    store_field %r1, %r0, off=0 !extra=0x80000000\n    %r2 = load_ptr   %r1 !extra=0x8\n    ret        %r2\n",
         false},
        {"stored as a field's value", "    store_field %r1, %r1, off=0 !extra=0x80000000\n    %r2 = load_field %r1, off=8 !extra=0x8\n"
                                      "    ret        %r2\n", false},
        {"no field", "    %r2 = const_int  3\n    ret        %r2\n", false},
    };
    for (const Case &c : cases) {
        TacModule *m = read(head + c.body);
        ASSERT_NE(m, nullptr) << c.what;
        std::string before = tac_text_of(m);
        TacFn *r = opt_scalarise_frames(a, &m->fns[0]);
        EXPECT_EQ(r != &m->fns[0], c.changed) << c.what;
        EXPECT_EQ(tac_text_of(m), before) << c.what;
    }
}

TEST_F(OptFnFixture, BlockLimit) {
    TacModule *m = tac_module_create(a);
    TacFn *big = chain(m, TAC_OPT_MAX_BLOCKS + 1);
    EXPECT_EQ(tac_opt_fn(a, big), big);
    TacFn *ok = chain(m, TAC_OPT_MAX_BLOCKS);
    TacFn *r = tac_opt_fn(a, ok);
    ASSERT_NE(r, ok);
    EXPECT_EQ(r->block_count, TAC_OPT_MAX_BLOCKS);
    EXPECT_EQ(r->blocks[0].instr_count, 1u);  // the equal constants went: one merged, the other unused
    EXPECT_EQ(ok->blocks[0].instr_count, 3u);
}

TEST_F(OptFnFixture, InputIsNeverWrittenAndUnreachableBlocksStay) {
    const char text[] =
        "fn f (params=1, locals=1, regs=8):\n  result i64\n  kinds: r0=i64 r1=i64 r2=i64 r3=i64 l0=i64\n  bb0:\n"
        "    %r1 = const_int  7\n    %r2 = const_int  7\n    store      0, %r1\n    %r3 = load       0\n"
        "    %r4 = add        %r3, %r2\n    ret        %r4\n"
        "  bb1:\n    %r5 = const_int  3\n    %r6 = const_int  3\n    %r7 = add        %r5, %r6\n    ret        %r7\n";
    TacModule *m = read(text);
    std::string before = tac_text_of(m);
    TacFn *r = tac_opt_fn(a, &m->fns[0]);
    EXPECT_EQ(tac_text_of(m), before);
    ASSERT_NE(r, &m->fns[0]);
    ASSERT_EQ(r->block_count, 2u);
    EXPECT_GT(r->blocks[1].instr_count, 0u);
    EXPECT_EQ(r->blocks[1].instrs[r->blocks[1].instr_count - 1].op, TAC_RET);
    EXPECT_NE(r->blocks, m->fns[0].blocks);
    EXPECT_NE(r->reg_kinds, m->fns[0].reg_kinds);
}

TEST_F(OptFnFixture, LoopEnteredFromTwoBlocksGetsANewPreheader) {
    // bb0 branches to the header from both of its targets' paths: bb1 and bb2 both enter bb3.
    const char text[] =
        "fn f (params=2, locals=1, regs=12):\n  result i64\n"
        "  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=bool r5=i64 r6=i64 r7=i64 r8=i64 r9=i64 r10=bool l0=i64\n"
        "  bb0:\n    %r2 = const_int  0\n    store      0, %r2\n    %r10 = cmp_lt     %r0, %r1\n"
        "    branch     %r10, bb1, bb2\n"
        "  bb1:\n    jump       bb3\n  bb2:\n    jump       bb3\n"
        "  bb3:\n    %r3 = load       0\n    %r4 = cmp_lt     %r3, %r0\n    branch     %r4, bb4, bb5\n"
        "  bb4:\n    %r5 = add        %r1, %r1\n    %r6 = add        %r3, %r5\n    store      0, %r6\n    jump       bb3\n"
        "  bb5:\n    %r7 = load       0\n    ret        %r7\n";
    TacModule *m = read(text);
    TacFn *r = tac_opt_fn(a, &m->fns[0]);
    ASSERT_NE(r, &m->fns[0]);
    ASSERT_EQ(r->block_count, 7u);
    const TacBlock &pre = r->blocks[6];
    ASSERT_GE(pre.instr_count, 2u);
    EXPECT_EQ(pre.instrs[0].op, TAC_ADD);  // r1 + r1 moved out of the loop
    EXPECT_EQ(pre.instrs[pre.instr_count - 1].op, TAC_JUMP);
    EXPECT_EQ(pre.instrs[pre.instr_count - 1].a.value, 3);
    EXPECT_EQ(r->blocks[1].instrs[0].a.value, 6);
    EXPECT_EQ(r->blocks[2].instrs[0].a.value, 6);
}

// A chain of n blocks, each adding a constant to the value of the block
// before it on the path; nothing reads the last value. With `backward` the
// path runs from the highest block number down (bb0 jumps to bb(n-1)), so each
// value is read in a block numbered below the one defining it.
static TacFn *dead_chain(TacModule *m, u32 n, bool backward) {
    TacFn *f = tac_fn_create(m, "dead", 4, 0);
    tac_fn_reserve_blocks(f, n);
    for (u32 b = 0; b < n; b++) tac_block_create(f);
    auto emit = [](TacBlock *bl, u32 op, u32 dst, TacOperand a, TacOperand b) {
        TacInstr t;
        memset(&t, 0, sizeof t);
        t.op = op, t.dst = dst, tac_set_a(&t, a), tac_set_b(&t, b);
        tac_block_emit(bl, &t);
    };
    u32 prev = tac_fn_alloc_reg(f);
    emit(&f->blocks[0], TAC_CONST_INT, prev, {7, TAC_OPND_IMM}, {0, TAC_OPND_NONE});
    // the path: 0, then 1..n-1 forward or n-1..1 backward
    for (u32 k = 1; k < n; k++) {
        u32 from = k == 1 ? 0 : (backward ? n - k + 1 : k - 1);
        u32 to = backward ? n - k : k;
        emit(&f->blocks[from], TAC_JUMP, TAC_NONE, {static_cast<i64>(to), TAC_OPND_IMM}, {0, TAC_OPND_NONE});
        u32 c = tac_fn_alloc_reg(f), v = tac_fn_alloc_reg(f);
        emit(&f->blocks[to], TAC_CONST_INT, c, {static_cast<i64>(k), TAC_OPND_IMM}, {0, TAC_OPND_NONE});
        emit(&f->blocks[to], TAC_ADD, v, {prev, TAC_OPND_REG}, {c, TAC_OPND_REG});
        prev = v;
        if (k == n - 1) emit(&f->blocks[to], TAC_RET, TAC_NONE, {0, TAC_OPND_NONE}, {0, TAC_OPND_NONE});
    }
    return f;
}

// Work of the dominator passes and of dead-code removal on one chain; every
// dead instruction must go.
static void chain_work(ZirkArena *a, u32 n, bool backward, u64 *dom, u64 *dead) {
    TacModule *m = tac_module_create(a);
    TacFn *f = dead_chain(m, n, backward);
    OptWork w;
    ASSERT_TRUE(opt_work_init(&w, f));
    OptCfg cfg;
    ASSERT_TRUE(opt_cfg_build(&w, &cfg));
    EXPECT_EQ(cfg.rpo_count, n);
    *dom = cfg.steps;
    EXPECT_TRUE(remove_dead(&w, nullptr));
    *dead = w.steps;
    u32 left = 0;
    for (u32 b = 0; b < w.block_count; b++) left += w.blocks[b].n;
    EXPECT_EQ(left, n) << "one jump or ret per block should be left";
    opt_cfg_free(&cfg);
    opt_work_free(&w);
}

TEST_F(OptFnFixture, DominatorsAndDeadCodeWorkGrowLinearlyWithTheBlockCount) {
    for (bool backward : {false, true}) {
        u64 dom1 = 0, dead1 = 0, dom4 = 0, dead4 = 0;
        chain_work(a, 10000, backward, &dom1, &dead1);
        chain_work(a, 40000, backward, &dom4, &dead4);
        ASSERT_GT(dom1, 0u);
        ASSERT_GT(dead1, 0u);
        // four times the blocks: about four times the work, never sixteen
        EXPECT_LE(dom4, 5 * dom1) << (backward ? "backward" : "forward") << " chain: " << dom1 << " then " << dom4;
        EXPECT_LE(dead4, 5 * dead1) << (backward ? "backward" : "forward") << " chain: " << dead1 << " then " << dead4;
    }
}

// A function of n counted loops one after another, each summing base + i * c:
// each loop's multiplication is strength-reduced, its setup placed before it.
static std::string loops_text(u32 n) {
    std::string body, kinds;
    u32 r = 1;
    auto reg = [&r]() { return r++; };
    u32 b = 0;
    std::string bools;
    for (u32 i = 0; i < n; i++, b += 4) {
        std::string h = std::to_string(b + 1), bd = std::to_string(b + 2), lt = std::to_string(b + 3),
                    nx = std::to_string(b + 4);
        u32 z = reg(), c = reg(), t = reg(), x = reg(), k = reg(), m = reg(), s = reg(), q = reg(), u = reg(),
            x2 = reg(), o = reg(), a = reg();
        auto R = [](u32 v) { return "%r" + std::to_string(v); };
        bools += " r" + std::to_string(t);
        body += "  bb" + std::to_string(b) + ":\n    " + R(z) + " = const_int 0\n    store 0, " + R(z) + "\n    jump bb" +
                h + "\n";
        body += "  bb" + h + ":\n    " + R(c) + " = load 0\n    " + R(t) + " = cmp_lt " + R(c) + ", %r0\n    branch " +
                R(t) + ", bb" + bd + ", bb" + nx + "\n";
        body += "  bb" + bd + ":\n    " + R(x) + " = load 0\n    " + R(k) + " = const_int " + std::to_string(24 + i % 7) +
                "\n    " + R(m) + " = mul " + R(x) + ", " + R(k) + "\n    " + R(s) + " = add " + R(m) + ", %r1\n    " +
                R(q) + " = load 1\n    " + R(u) + " = add " + R(q) + ", " + R(s) + "\n    store 1, " + R(u) +
                "\n    jump bb" + lt + "\n";
        body += "  bb" + lt + ":\n    " + R(x2) + " = load 0\n    " + R(o) + " = const_int 1\n    " + R(a) + " = add " +
                R(x2) + ", " + R(o) + "\n    store 0, " + R(a) + "\n    jump bb" + h + "\n";
    }
    u32 f = reg();
    body += "  bb" + std::to_string(b) + ":\n    %r" + std::to_string(f) + " = load 1\n    ret %r" + std::to_string(f) + "\n";
    for (u32 i = 0; i < r; i++) kinds += " r" + std::to_string(i) + "=i64";
    for (size_t p = 0; p + 1 < bools.size();) {
        size_t e = bools.find(' ', p + 1);
        std::string name = bools.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
        size_t at = kinds.find(" " + name + "=i64");
        kinds.replace(at, name.size() + 5, " " + name + "=bool");
        if (e == std::string::npos) break;
        p = e;
    }
    return "fn sum (params=2, locals=2, regs=" + std::to_string(r) + "):\n  result i64\n  kinds:" + kinds +
           " l0=i64 l1=i64\n" + body;
}

// n loops one after another in three shapes taken in turn: (0) a loop with
// its own counter that nothing else reads (a count-down loop on ARM64) whose
// body and latch both load one invariant local (merged when hoisted on
// ARM64); (1) a sum over base + (i + 1) * c (strength-reduced on ARM64 only);
// (2) a read through base + i * 8 (the scale folds into the address).
static std::string mixed_loops_text(u32 n) {
    std::string body, kinds;
    u32 r = 2, locals = 3, b = 0;
    auto R = [](u32 v) { return "%r" + std::to_string(v); };
    auto B = [](u32 v) { return "bb" + std::to_string(v); };
    std::string bools = " ";
    for (u32 i = 0; i < n; i++, b += 4) {
        u32 z = r++, c = r++, t = r++, x = r++, k = r++, m = r++, s = r++, q = r++, u = r++, x2 = r++, o = r++,
            ad = r++, e = r++, y = r++;
        bools += std::to_string(t) + " ";
        u32 shape = i % 3, ctr = shape == 0 ? locals++ : 0;
        std::string cs = std::to_string(ctr);
        body += "  " + B(b) + ":\n" + (i == 0 ? "    store 2, %r1\n" : "") + "    " + R(z) + " = const_int 0\n    store " + cs +
                ", " + R(z) + "\n    jump " + B(b + 1) + "\n";
        body += "  " + B(b + 1) + ":\n    " + R(c) + " = load " + cs + "\n    " + R(t) + " = cmp_lt " + R(c) +
                ", %r0\n    branch " + R(t) + ", " + B(b + 2) + ", " + B(b + 4) + "\n";
        body += "  " + B(b + 2) + ":\n";
        if (shape == 0) {
            body += "    " + R(q) + " = load 1\n    " + R(e) + " = load 2\n    " + R(u) + " = add " + R(q) + ", " + R(e) + "\n";
        } else {
            std::string idx = R(x);
            body += "    " + R(x) + " = load 0\n";
            if (shape == 1) {
                body += "    " + R(e) + " = const_int 1\n    " + R(y) + " = add " + R(x) + ", " + R(e) + "\n";
                idx = R(y);
            }
            body += "    " + R(k) + " = const_int " + std::to_string(shape == 1 ? 24 + i % 7 : 8) + "\n    " + R(m) +
                    " = mul " + idx + ", " + R(k) + "\n    " + R(s) + " = add " + R(m) + ", %r1\n";
            std::string v = R(s);
            if (shape == 2) body += "    " + R(e) + " = load_ptr " + R(s) + " !extra=8\n", v = R(e);
            body += "    " + R(q) + " = load 1\n    " + R(u) + " = add " + R(q) + ", " + v + "\n";
        }
        body += "    store 1, " + R(u) + "\n    jump " + B(b + 3) + "\n";
        body += "  " + B(b + 3) + ":\n";
        if (shape == 0) {
            u32 v2 = r++, q3 = r++, u3 = r++;
            body += "    " + R(v2) + " = load 2\n    " + R(q3) + " = load 1\n    " + R(u3) + " = add " + R(q3) + ", " + R(v2) +
                    "\n    store 1, " + R(u3) + "\n";
        }
        body += "    " + R(x2) + " = load " + cs + "\n    " + R(o) + " = const_int 1\n    " + R(ad) + " = add " + R(x2) +
                ", " + R(o) + "\n    store " + cs + ", " + R(ad) + "\n    jump " + B(b + 1) + "\n";
    }
    u32 f = r++;
    body += "  " + B(b) + ":\n    " + R(f) + " = load 1\n    ret " + R(f) + "\n";
    for (u32 i = 0; i < r; i++)
        kinds += " r" + std::to_string(i) + (bools.find(" " + std::to_string(i) + " ") != std::string::npos ? "=bool" : "=i64");
    for (u32 l = 0; l < locals; l++) kinds += " l" + std::to_string(l) + "=i64";
    return "fn sum (params=2, locals=" + std::to_string(locals) + ", regs=" + std::to_string(r) + "):\n  result i64\n  kinds:" +
           kinds + "\n" + body;
}

static u32 count_ops(const TacFn *f, u32 op, i64 local = -1) {
    u32 n = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr &in = f->blocks[b].instrs[i];
            n += in.op == op && (local < 0 || in.a.value == local);
        }
    return n;
}

// Each loop's passes walk only the blocks its steps may write; the
// definition counts, the reads and loads kept for the passes and the map of
// where registers are defined are read again only there; on ARM64 dead code
// is removed after each loop from the registers whose reads went, and
// count-down loops and merged hoisted loads are found without looking at the
// whole function. Four times the loops: about four times the work, never
// sixteen.
TEST_F(OptFnFixture, DefinitionCountsOverManyLoopsGrowLinearly) {
    for (bool mixed : {false, true})
        for (u32 isa : {TAC_OPT_ISA_X64, TAC_OPT_ISA_ARM64}) {
            TacOptCounts work[2];
            u32 sizes[2] = {501, 2004};
            for (int s = 0; s < 2; s++) {
                TacModule *m = read(mixed ? mixed_loops_text(sizes[s]) : loops_text(sizes[s]));
                ASSERT_NE(m, nullptr);
                TacFn *f = &m->fns[0];
                TacFn *g = tac_opt_fn_counts(a, f, isa, &work[s]);
                ASSERT_NE(g, f) << "the loops should be optimised";
                u32 third = sizes[s] / 3;
                if (!mixed) {
                    EXPECT_EQ(count_ops(g, TAC_MUL), 0u);
                } else if (isa == TAC_OPT_ISA_ARM64) {
                    EXPECT_EQ(count_ops(g, TAC_CMP_NE), third) << "every loop of its own counter counts down";
                    EXPECT_EQ(count_ops(g, TAC_LOAD, 2), third) << "the two loads of the base are one";
                    EXPECT_EQ(count_ops(g, TAC_MUL), 2 * third) << "set-up of the count-downs and the folded scales";
                } else {
                    EXPECT_EQ(count_ops(g, TAC_CMP_NE), 0u);
                    EXPECT_EQ(count_ops(g, TAC_LOAD, 2), 2 * third);
                    EXPECT_EQ(count_ops(g, TAC_MUL), 2 * third) << "(i + 1) * c and the folded scales stay";
                }
            }
            std::string what = std::string(mixed ? "mixed" : "plain") + " isa " + std::to_string(isa) + ": ";
            const u64 TacOptCounts::*fields[] = {&TacOptCounts::defs, &TacOptCounts::loop_blocks, &TacOptCounts::def_sites,
                                                 &TacOptCounts::dead, &TacOptCounts::scans};
            const char *names[] = {"defs", "loop_blocks", "def_sites", "dead", "scans"};
            for (int i = 0; i < 5; i++) {
                if (i < 4) {
                    EXPECT_GT(work[0].*fields[i], 0u) << what << names[i];
                }
                EXPECT_LE(work[1].*fields[i], 5 * (work[0].*fields[i]))
                    << what << names[i] << ": " << work[0].*fields[i] << " then " << work[1].*fields[i];
            }
        }
}


// Dead-code removal from seeds: the chains that start at the seeds go, an
// unread register outside them stays, and one with two deletable
// definitions sends the caller to the whole function with the blocks
// untouched.
TEST_F(OptFnFixture, DeadCodeFromSeedsDeletesTheirChainsOrAsksForTheWholeFunction) {
    struct Case {
        const char *extra;  // more instructions before the ret
        bool all;           // every register a seed, else only r2
        int result;
        u32 left;           // instructions left in bb0
    } cases[] = {
        {"", true, 1, 1},                                                   // r2 = r0 + r1, then r1
        {"    %r3 = const_int 5\n", false, 1, 2},                          // r3 is no seed
        {"    %r3 = const_int 5\n    %r3 = const_int 6\n", true, -1, 5},  // r3 defined twice
    };
    for (const Case &c : cases) {
        std::string text = "fn f (params=1, locals=0, regs=4):\n  result i64\n  kinds: r0=i64 r1=i64 r2=i64 r3=i64\n  bb0:\n"
                           "    %r1 = const_int 1\n    %r2 = add %r0, %r1\n" +
                           std::string(c.extra) + "    ret %r0\n";
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr);
        OptWork w;
        ASSERT_TRUE(opt_work_init(&w, &m->fns[0]));
        w.uses = opt_use_counts(&w, nullptr);
        w.pure_defs = static_cast<u32 *>(calloc(w.reg_count + 1, sizeof(u32)));
        w.loads = static_cast<u32 *>(calloc(w.local_count + 1, sizeof(u32)));
        w.uses_n = w.reg_count, w.loads_n = w.local_count;
        for (u32 i = 0; i < w.blocks[0].n; i++) {
            u32 d = opt_def(&w.blocks[0].v[i], w.reg_count);
            if (d != TAC_NONE && opt_dead_candidate(&w.blocks[0].v[i])) w.pure_defs[d]++;
        }
        OptDefMap dm = {nullptr, nullptr, 0};
        ASSERT_TRUE(opt_defmap_build(&w, &dm));
        u32 seed = 2;
        OptU32s seeds = {&seed, 1, 1};
        EXPECT_EQ(remove_dead_from(&w, nullptr, c.all ? nullptr : &seeds, &dm), c.result) << c.extra;
        EXPECT_EQ(w.blocks[0].n, c.left) << c.extra;
        if (c.result >= 0) {
            EXPECT_EQ(w.uses[1], 0u);
            EXPECT_EQ(w.defs[1] + w.defs[2], 0u);
            EXPECT_EQ(dm.block[2], TAC_NONE);
        }
        opt_defmap_free(&dm);
        opt_work_free(&w);
    }
}

// Loop discovery holds each body's set only over the words its blocks span:
// four times the loops in a row, about four times the words.
TEST_F(OptFnFixture, LoopBodySetsGrowWithTheirSpansNotTheFunction) {
    u64 words[2];
    u32 sizes[2] = {500, 2000};
    for (int s = 0; s < 2; s++) {
        TacModule *m = read(loops_text(sizes[s]));
        ASSERT_NE(m, nullptr);
        OptWork w;
        ASSERT_TRUE(opt_work_init(&w, &m->fns[0]));
        OptCfg cfg;
        ASSERT_TRUE(opt_cfg_build(&w, &cfg));
        OptLoops loops;
        ASSERT_TRUE(opt_loops_find(&w, &cfg, &loops));
        ASSERT_EQ(loops.count, sizes[s]);
        words[s] = 0;
        for (u32 k = 0; k < loops.count; k++) {
            const OptLoop &l = loops.loops[k];
            words[s] += l.nw;
            EXPECT_EQ(l.size, 3u);
            for (u32 b = 0; b < loops.bits; b += 1 + (b % 3 == 0) * 5)
                EXPECT_EQ(opt_in_loop(&l, b), b >= l.header && b < l.header + 3) << k << " " << b;
        }
        opt_loops_free(&loops);
        opt_cfg_free(&cfg);
        opt_work_free(&w);
    }
    EXPECT_LE(words[1], 5 * words[0]) << words[0] << " then " << words[1];
}

}  // namespace

namespace {

// sum(base): the words base[i] for i from I0 while i < N, the counter in a
// register; the pieces below replace parts of it.
struct SumLoop {
    std::string i0 = "    %r5 = const_int  0\n", n = "    %r3 = const_int  16\n", step = "    %r2 = const_int  1\n",
                access = "    %r7 = load_ptr   %r6 !extra=8\n    %r4 = add        %r4, %r7\n",
                after = "    ret        %r4\n";
    std::string text() const {
        return "fn sum (params=1, locals=0, regs=10):\n  result i64\n  bb0:\n    %r1 = const_int  8\n" + step + n +
               "    %r4 = const_int  0\n" + i0 + "    jump       bb1\n  bb1:\n    %r6 = mul        %r5, %r1\n"
               "    %r6 = add        %r6, %r0\n" + access + "    %r5 = add        %r5, %r2\n"
               "    %r8 = cmp_lt     %r5, %r3\n    branch     %r8, bb1, bb2\n  bb2:\n" + after;
    }
};

// Function k of m, with f's body in place of its own, called with one
// argument on a new machine.
i64 run_as(TacModule *m, u32 k, const TacFn *f, u64 arg) {
    m->fns[k] = *f;
    VmState *vm = zirk_vm_create(m, nullptr);
    i64 v = static_cast<i64>(zirk_vm_call(vm, k, &arg, 1));
    EXPECT_EQ(vm->error, nullptr) << vm->error;
    zirk_vm_destroy(vm);
    return v;
}

i64 run_sum(TacModule *m, TacFn *f, u64 *words) { return run_as(m, 0, f, reinterpret_cast<u64>(words)); }

// In the machine's form the counter goes only where its end is exact and
// nothing after the loop reads what the loop no longer computes; every form
// gives the same result.
TEST_F(OptFnFixture, CounterOfAnArrayLoopBecomesAPointerOnlyWhereExact) {
    struct Case {
        const char *what;
        std::string SumLoop::*piece;
        const char *text;
        bool pointer;
    } cases[] = {
        {"the plain loop", nullptr, "", true},
        {"counter read after the loop", &SumLoop::after, "    %r9 = add        %r4, %r5\n    ret        %r9\n", false},
        {"address read after the loop", &SumLoop::after, "    %r9 = load_ptr   %r6 !extra=8\n    ret        %r9\n", false},
        {"start not a constant", &SumLoop::i0, "    %r5 = load_ptr   %r0 !extra=8\n    %r5 = and        %r5, %r2\n", false},
        {"bound not a constant", &SumLoop::n, "    %r3 = load_ptr   %r0 !extra=8\n", false},
        {"counter stored", &SumLoop::access, "    store_ptr  %r6, %r5 !extra=8\n", false},
        {"step of two", &SumLoop::step, "    %r2 = const_int  2\n", false},
        {"counter written again before it is read", &SumLoop::after,
         "    %r5 = const_int  3\n    %r9 = add        %r4, %r5\n    ret        %r9\n", true},
        {"store through the address", &SumLoop::access, "    store_ptr  %r6, %r4 !extra=8\n    %r4 = add        %r4, %r1\n",
         true},
        {"start past the bound: one round", &SumLoop::i0, "    %r5 = const_int  20\n", false},
    };
    for (const Case &k : cases) {
        u64 words[32], copy[32];
        for (u32 i = 0; i < 32; i++) words[i] = copy[i] = i * i + 3;
        SumLoop loop;
        if (k.piece) loop.*k.piece = k.text;
        TacModule *m = read(loop.text());
        ASSERT_NE(m, nullptr) << k.what;
        TacFn orig = m->fns[0];
        TacFn *g = tac_opt_fn_vm(a, &orig);
        TacFn *native = tac_opt_fn_isa(a, &orig, TAC_OPT_ISA_X64);
        bool mul_in_loop = false, native_mul = false;
        for (u32 b = 0; b < g->block_count; b++)
            for (u32 i = 0; i < g->blocks[b].instr_count; i++)
                if (b == 1 && g->blocks[b].instrs[i].op == TAC_MUL) mul_in_loop = true;
        for (u32 i = 0; i < native->blocks[1].instr_count; i++)
            if (native->blocks[1].instrs[i].op == TAC_MUL) native_mul = true;
        EXPECT_EQ(!mul_in_loop, k.pointer) << k.what;
        EXPECT_TRUE(native_mul) << k.what << ": the native form keeps the counter";
        i64 want = run_sum(m, &orig, words);
        EXPECT_EQ(run_sum(m, g, copy), want) << k.what;
        for (u32 i = 0; i < 32; i++) EXPECT_EQ(copy[i], words[i]) << k.what << ": word " << i;
    }
}

// The first look for the pointer test: where it finds no loop of the shape,
// the test itself changes no loop. Checked on the shapes above, on ones the
// look turns away and on random programs.
struct PointerLook {
    bool may;      // opt_pointer_test_may_change
    bool changed;  // pointer_test changed some loop
};
PointerLook pointer_look(const TacFn *f) {
    PointerLook r = {true, false};
    OptWork w;
    OptCfg cfg;
    OptLoops loops;
    if (!open_loops(f, &w, &cfg, &loops)) return r;
    r.may = opt_pointer_test_may_change(&w, &loops);
    OptList hoisted = {nullptr, 0, 0, 0, 0};
    OptDefMap dm = {nullptr, nullptr, 0};
    if (opt_defmap_build(&w, &dm))
        for (u32 k = 0; k < loops.count && !r.changed; k++) r.changed = pointer_test(&w, &cfg, &loops, k, &hoisted, &dm);
    opt_defmap_free(&dm);
    opt_free(hoisted.v);
    opt_loops_free(&loops);
    opt_cfg_free(&cfg);
    opt_work_free(&w);
    return r;
}

TEST_F(OptFnFixture, PointerTestIsSkippedOnlyWhereNoLoopHasItsShape) {
    struct Case {
        const char *what;
        std::string SumLoop::*piece;
        const char *text;
        bool may, changed;
    } cases[] = {
        {"the plain loop", nullptr, "", true, true},
        {"counter read after the loop", &SumLoop::after, "    %r9 = add        %r4, %r5\n    ret        %r9\n", true, false},
        {"step of two", &SumLoop::step, "    %r2 = const_int  2\n", true, false},
        {"no access between the address and the step", &SumLoop::access, "", false, false},
    };
    for (const Case &k : cases) {
        SumLoop loop;
        if (k.piece) loop.*k.piece = k.text;
        TacModule *m = read(loop.text());
        ASSERT_NE(m, nullptr) << k.what;
        PointerLook r = pointer_look(&m->fns[0]);
        EXPECT_EQ(r.may, k.may) << k.what;
        EXPECT_EQ(r.changed, k.changed) << k.what;
    }
    // The product not first in the loop's block: the look turns it away.
    {
        std::string text = SumLoop().text();
        const std::string head = "  bb1:\n";
        size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + head.size(), "    %r9 = const_int  0\n");
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr);
        PointerLook r = pointer_look(&m->fns[0]);
        EXPECT_FALSE(r.may);
        EXPECT_FALSE(r.changed);
    }
    first_look_holds_on_random_programs(pointer_look, 0x9E3779B97F4A7C15ull, 11);
}

}  // namespace

namespace {

// count(n): rounds of a loop tested at its top, the test block's body given.
std::string top_tested(const std::string &test) {
    return "fn count (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int  0\n"
           "    %r2 = const_int  1\n    jump       bb1\n  bb1:\n" + test +
           "    branch     %r3, bb2, bb3\n  bb2:\n    %r1 = add        %r1, %r2\n    jump       bb1\n"
           "  bb3:\n    ret        %r1\n";
}

// The machine's form takes a copy of a small test block in place of the
// jump back to it; the native form and blocks that could trap, call or are
// too long keep the jump.
TEST_F(OptFnFixture, JumpBackToASmallTestBlockRunsACopyOfItOnlyForTheMachine) {
    struct Case {
        const char *test;
        bool copied;
    } cases[] = {
        {"    %r3 = cmp_lt     %r1, %r0\n", true},
        {"    %r4 = const_int  3\n    %r5 = mul        %r0, %r4\n    %r3 = cmp_lt     %r1, %r5\n", true},
        {"    %r4 = const_int  3\n    %r5 = mul        %r0, %r4\n    %r5 = sub        %r5, %r4\n"
         "    %r3 = cmp_lt     %r1, %r5\n",
         false},
        {"    %r4 = div        %r0, %r2\n    %r3 = cmp_lt     %r1, %r4\n", false},
    };
    for (const Case &k : cases) {
        TacModule *m = read(top_tested(k.test));
        ASSERT_NE(m, nullptr) << k.test;
        TacFn orig = m->fns[0];
        TacFn *vm = tac_opt_fn_vm(a, &orig), *native = tac_opt_fn(a, &orig);
        auto latch_op = [](const TacFn *f) {
            const TacBlock &b = f->blocks[2];
            return b.instr_count ? static_cast<u32>(b.instrs[b.instr_count - 1].op) : TAC_NONE;
        };
        EXPECT_EQ(latch_op(vm), k.copied ? static_cast<u32>(TAC_BRANCH) : static_cast<u32>(TAC_JUMP)) << k.test;
        EXPECT_EQ(latch_op(native), static_cast<u32>(TAC_JUMP)) << k.test;
        for (u64 n : {0, 1, 5}) {
            i64 want = run_as(m, 0, &orig, n);
            EXPECT_EQ(run_as(m, 0, vm, n), want) << k.test << n;
            EXPECT_EQ(run_as(m, 0, native, n), want) << k.test << n;
        }
    }
}

}  // namespace

namespace {

// A chain of jumps into blocks entered once ends up in the first block; a
// block entered twice, one that calls and the entry itself stay where they
// are. The results do not change.
TEST_F(OptFnFixture, JumpsIntoBlocksEnteredOnceAreMergedForTheMachine) {
    const char text[] =
        "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret        %r0\n"
        "fn f (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n    %r1 = const_int  3\n    jump       bb1\n"
        "  bb1:\n    %r2 = add        %r0, %r1\n    jump       bb2\n"
        "  bb2:\n    %r3 = cmp_lt     %r2, %r1\n    branch     %r3, bb3, bb4\n"
        "  bb3:\n    %r2 = add        %r2, %r1\n    jump       bb5\n"
        "  bb4:\n    %r2 = sub        %r2, %r1\n    jump       bb5\n"
        "  bb5:\n    %r4 = mul        %r2, %r1\n    jump       bb6\n"
        "  bb6:\n    arg        %r4, 0\n    %r5 = call       @g, argc=1\n    ret        %r5\n";
    TacModule *m = read(text);
    ASSERT_NE(m, nullptr);
    TacFn orig = m->fns[1];
    TacFn *vm = tac_opt_fn_vm(a, &orig);
    auto last_op = [](const TacFn *f, u32 b) {
        const TacBlock &bl = f->blocks[b];
        return bl.instr_count ? static_cast<u32>(bl.instrs[bl.instr_count - 1].op) : TAC_NONE;
    };
    EXPECT_EQ(last_op(vm, 0), static_cast<u32>(TAC_BRANCH)) << "bb1 and bb2 moved into the entry";
    EXPECT_EQ(last_op(vm, 3), static_cast<u32>(TAC_JUMP)) << "bb5 is entered twice";
    EXPECT_EQ(last_op(vm, 5), static_cast<u32>(TAC_JUMP)) << "bb6 calls";
    EXPECT_EQ(last_op(tac_opt_fn(a, &orig), 0), static_cast<u32>(TAC_JUMP)) << "the native form keeps its jumps";
    for (u64 n : {0, 1, 7}) {
        i64 want = run_as(m, 1, &orig, n);
        EXPECT_EQ(run_as(m, 1, vm, n), want) << n;
    }
}

}  // namespace

namespace {

// Jumps forward to a block that only branches (an inlined call's returns
// meeting to test its result) take the branch in their place in the
// machine's form; a jump right after a constant that the branch tests goes
// straight to the side the constant picks. The native form keeps its jumps,
// and the results do not change.
TEST_F(OptFnFixture, JumpsForwardToABranchTakeItForTheMachine) {
    const char text[] =
        "fn f (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int  3\n"
        "    %r2 = cmp_lt     %r0, %r1\n    branch     %r2, bb1, bb2\n"
        "  bb1:\n    %r3 = const_int  1\n    jump       bb4\n"
        "  bb2:\n    %r3 = const_int  0\n    jump       bb4\n"
        "  bb3:\n    %r3 = cmp_eq     %r0, %r1\n    jump       bb4\n"
        "  bb4:\n    branch     %r3, bb5, bb6\n"
        "  bb5:\n    %r4 = add        %r0, %r1\n    ret        %r4\n"
        "  bb6:\n    %r4 = sub        %r0, %r1\n    ret        %r4\n";
    TacModule *m = read(text);
    ASSERT_NE(m, nullptr);
    TacFn orig = m->fns[0];
    TacFn *vm = tac_opt_fn_vm(a, &orig), *native = tac_opt_fn(a, &orig);
    auto last = [](const TacFn *f, u32 b) -> const TacInstr * {
        const TacBlock &bl = f->blocks[b];
        return bl.instr_count ? &bl.instrs[bl.instr_count - 1] : nullptr;
    };
    ASSERT_TRUE(last(vm, 1) && last(vm, 2) && last(vm, 3));
    EXPECT_EQ(last(vm, 1)->op, static_cast<u32>(TAC_JUMP));
    EXPECT_EQ(last(vm, 1)->a.value, 5) << "the constant 1 picks the true side";
    EXPECT_EQ(last(vm, 2)->op, static_cast<u32>(TAC_JUMP));
    EXPECT_EQ(last(vm, 2)->a.value, 6) << "the constant 0 picks the false side";
    EXPECT_EQ(last(vm, 3)->op, static_cast<u32>(TAC_BRANCH)) << "a computed test takes a copy of the branch";
    for (u32 b = 1; b <= 3; b++) EXPECT_EQ(last(native, b)->op, static_cast<u32>(TAC_JUMP)) << b;
    for (u64 n : {0, 2, 3, 9}) {
        i64 want = run_as(m, 0, &orig, n);
        EXPECT_EQ(run_as(m, 0, vm, n), want) << n;
    }
}

}  // namespace

namespace {

// A branch or jump to a block that only jumps goes to that jump's target,
// through chains of such blocks; a cycle of them stays as it is. A constant
// that only unreachable code reads is dropped, one a reachable record reads
// stays; the results do not change.
TEST_F(OptFnFixture, BareJumpsAreThreadedAndUnreadConstantsDropped) {
    const char text[] =
        "fn f (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int  3\n"
        "    %r2 = cmp_lt     %r0, %r1\n    branch     %r2, bb1, bb2\n"
        "  bb1:\n    jump       bb5\n"
        "  bb2:\n    %r4 = const_int  7\n    jump       bb4\n"
        "  bb3:\n    %r5 = add        %r4, %r4\n    jump       bb7\n"
        "  bb4:\n    %r5 = sub        %r0, %r1\n    ret        %r5\n"
        "  bb5:\n    jump       bb6\n"
        "  bb6:\n    %r5 = add        %r0, %r1\n    ret        %r5\n"
        "  bb7:\n    jump       bb8\n"
        "  bb8:\n    jump       bb7\n";
    TacModule *m = read(text);
    ASSERT_NE(m, nullptr);
    TacFn orig = m->fns[0];
    OptWork w;
    ASSERT_TRUE(opt_work_init(&w, &orig));
    EXPECT_TRUE(opt_thread_jumps(&w));
    EXPECT_EQ(w.blocks[0].v[w.blocks[0].n - 1].b.value, 6) << "the true way past two bare jumps";
    EXPECT_EQ(w.blocks[0].v[w.blocks[0].n - 1].extra, 2u) << "bb2 computes before its jump";
    EXPECT_EQ(w.blocks[7].v[0].a.value, 8) << "the cycle stays";
    EXPECT_EQ(w.blocks[8].v[0].a.value, 7);
    EXPECT_FALSE(opt_thread_jumps(&w)) << "nothing left to thread";
    EXPECT_TRUE(opt_drop_dead_consts(&w));
    EXPECT_EQ(w.blocks[2].n, 1u) << "r4 is read only where nothing goes";
    EXPECT_EQ(w.blocks[0].v[0].op, static_cast<u32>(TAC_CONST_INT)) << "r1 is read";
    EXPECT_FALSE(opt_drop_dead_consts(&w));
    TacFn *done = opt_work_commit(&w, a);
    opt_work_free(&w);
    ASSERT_NE(done, nullptr);
    for (u64 n : {0, 2, 3, 9}) EXPECT_EQ(run_as(m, 0, done, n), run_as(m, 0, &orig, n)) << n;
}

// The machine's form keeps arithmetic of loop invariants inside the loop
// (fused there with the record that reads it); the native form hoists it.
TEST_F(OptFnFixture, InvariantArithmeticStaysInTheLoopOnlyForTheMachine) {
    const char text[] =
        "fn f (params=2, locals=0, regs=8):\n  result i64\n  bb0:\n    %r2 = const_int  0\n"
        "    %r3 = const_int  0\n    jump       bb1\n"
        "  bb1:\n    %r4 = mul        %r1, %r1\n    %r3 = add        %r3, %r4\n"
        "    %r5 = const_int  1\n    %r2 = add        %r2, %r5\n    %r6 = cmp_lt     %r2, %r0\n"
        "    branch     %r6, bb1, bb2\n"
        "  bb2:\n    ret        %r3\n";
    TacModule *m = read(text);
    ASSERT_NE(m, nullptr);
    TacFn orig = m->fns[0];
    auto muls_in_loop = [](const TacFn *f) {
        u32 n = 0;
        for (u32 b = 0; b < f->block_count; b++) {
            const TacBlock &bl = f->blocks[b];
            const TacInstr &t = bl.instrs[bl.instr_count - 1];
            const bool back = t.op == TAC_BRANCH && (t.b.value == b || t.extra == b);
            for (u32 i = 0; back && i < bl.instr_count; i++) n += bl.instrs[i].op == TAC_MUL;
        }
        return n;
    };
    TacFn *vm = tac_opt_fn_vm(a, &orig), *native = tac_opt_fn(a, &orig);
    EXPECT_EQ(muls_in_loop(vm), 1u);
    EXPECT_EQ(muls_in_loop(native), 0u);
    auto run2 = [&](const TacFn *f, u64 n, u64 x) {
        m->fns[0] = *f;
        VmState *v = zirk_vm_create(m, nullptr);
        const u64 args[2] = {n, x};
        const i64 r = static_cast<i64>(zirk_vm_call(v, 0, args, 2));
        EXPECT_EQ(v->error, nullptr) << v->error;
        zirk_vm_destroy(v);
        return r;
    };
    for (u64 n : {1, 4}) {
        EXPECT_EQ(run2(vm, n, 3), static_cast<i64>(n * 9)) << n;
        EXPECT_EQ(run2(native, n, 3), static_cast<i64>(n * 9)) << n;
    }
}

}  // namespace
