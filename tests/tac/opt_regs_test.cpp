// Register compaction of the machine's optimised functions, the locals it
// drops, and the frame bound of leaf splices into recursive functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tac/opt_fn.h"
#include "tac/opt_inline.h"
#include "tac/opt_regs.h"
#include "tac/opt_work.h"
#include "tac_roundtrip.h"
#include "vm/vm.h"

namespace {

struct RegsFixture : TacTextFixture {
    // Runs fn k of m with `body` in place of its own (null: as it is).
    static i64 run(TacModule *m, u32 k, const TacFn *body, std::vector<u64> args, bool optimize = false) {
        TacFn keep = m->fns[k];
        if (body) m->fns[k] = *body;
        VmOptions o = {};
        o.optimize = optimize;
        VmState *vm = zirk_vm_create(m, &o);
        u64 v = zirk_vm_call(vm, k, args.data(), static_cast<u32>(args.size()));
        EXPECT_EQ(vm->error, nullptr) << vm->error;
        zirk_vm_destroy(vm);
        m->fns[k] = keep;
        return static_cast<i64>(v);
    }
};

// Every register number below reg_count that some instruction names.
u32 named_regs(const TacFn *f) {
    std::vector<u8> seen(f->reg_count + 1, 0);
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            u32 u[4];
            u32 n = opt_uses(in, u);
            for (u32 k = 0; k < n; k++)
                if (u[k] < f->reg_count) seen[u[k]] = 1;
            if (opt_defines(in->op) && in->dst < f->reg_count) seen[in->dst] = 1;
        }
    u32 c = 0;
    for (u32 r = 0; r < f->reg_count; r++) c += seen[r];
    return c;
}

u32 calls_of(const TacFn *f) {
    u32 c = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) c += f->blocks[b].instrs[i].op == TAC_CALL;
    return c;
}

// Registers spread over 0..49 whose live ranges interleave: r9 and r17 are
// both live at the multiply, r17 again past r30; r40 stays live across the
// loop; r5 is read before anything writes it (the zero of a fresh frame) on
// the first time round.
const char k_spread[] =
    "fn f (params=1, locals=0, regs=50):\n  result i64\n  bb0:\n"
    "    %r45 = const_int  3\n    %r9 = mul        %r0, %r45\n    %r17 = add        %r9, %r0\n"
    "    %r12 = mul        %r17, %r9\n    %r30 = sub        %r12, %r0\n    %r40 = add        %r30, %r17\n"
    "    %r20 = const_int  0\n    %r21 = const_int  0\n    jump       bb1\n"
    "  bb1:\n    %r22 = cmp_lt     %r20, %r0\n    branch     %r22, bb2, bb3\n"
    "  bb2:\n    %r33 = mul        %r20, %r20\n    %r34 = add        %r21, %r33\n    %r21 = add        %r34, %r5\n"
    "    %r5 = add        %r20, %r0\n    %r35 = const_int  1\n    %r20 = add        %r20, %r35\n    jump       bb1\n"
    "  bb3:\n    %r41 = add        %r21, %r40\n    ret        %r41\n";

i64 spread_expect(i64 x) {
    i64 r40 = 12 * x * x - x + 4 * x, s = 0, r5 = 0;
    for (i64 i = 0; i < x; i++) {
        s = s + i * i + r5;
        r5 = i + x;
    }
    return s + r40;
}

TEST_F(RegsFixture, InterleavedRegistersGetDenseNumbersAndTheSameResults) {
    TacModule *m = read(k_spread);
    u32 k = index_of(m, "f");
    std::string before = tac_text_of(m);
    TacFn *c = opt_compact_regs(a, m, &m->fns[k], true);
    EXPECT_EQ(tac_text_of(m), before) << "the module changed";
    ASSERT_NE(c, &m->fns[k]);
    // Every number below the count is named; r9/r17, r17/r30, r40 across
    // the loop and r5 need numbers of their own, and the count is far below 50.
    EXPECT_EQ(named_regs(c), c->reg_count);
    EXPECT_LE(c->reg_count, 10u);
    EXPECT_GE(c->reg_count, 6u);
    for (u64 x : {0, 1, 2, 5, 9, 30}) {
        EXPECT_EQ(run(m, k, nullptr, {x}), spread_expect(static_cast<i64>(x))) << x;
        EXPECT_EQ(run(m, k, c, {x}), spread_expect(static_cast<i64>(x))) << x;
    }
    // A second compaction finds nothing to shrink.
    EXPECT_EQ(opt_compact_regs(a, m, c, true), c);
    // Without sharing: one number for each register named, in order.
    TacFn *d = opt_compact_regs(a, m, &m->fns[k], false);
    EXPECT_EQ(d->reg_count, named_regs(&m->fns[k]));
    EXPECT_EQ(named_regs(d), d->reg_count);
    EXPECT_GT(d->reg_count, c->reg_count);
    for (u64 x : {0, 3, 11}) EXPECT_EQ(run(m, k, d, {x}), spread_expect(static_cast<i64>(x))) << x;
}

// What shares a number: the table gives the function's body, the register
// count after compaction and the result for argument 7.
TEST_F(RegsFixture, WhatSharesANumber) {
    struct Case {
        const char *what, *body;
        u32 regs;
        i64 result;
    } cases[] = {
        {"one constant in two blocks: one number",
         "    %r10 = const_int  8\n    %r2 = add        %r0, %r10\n    jump       bb1\n"
         "  bb1:\n    %r20 = const_int  8\n    %r3 = mul        %r2, %r20\n    ret        %r3\n",
         4, 120},
        {"two constants of different values overlapping: two numbers",
         "    %r10 = const_int  8\n    %r20 = const_int  9\n    %r2 = add        %r0, %r10\n"
         "    %r3 = mul        %r2, %r20\n    ret        %r3\n",
         4, 135},
        {"a value whose every read follows its definition shares only with its like",
         "    %r10 = add        %r0, %r0\n    %r11 = add        %r10, %r0\n    %r12 = mul        %r11, %r11\n"
         "    %r13 = add        %r12, %r0\n    ret        %r13\n",
         2, 448},
    };
    for (const Case &t : cases) {
        std::string text = std::string("fn f (params=1, locals=0, regs=30):\n  result i64\n  bb0:\n") + t.body;
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr) << t.what;
        TacFn *c = opt_compact_regs(a, m, &m->fns[0], true);
        EXPECT_EQ(c->reg_count, t.regs) << t.what;
        EXPECT_EQ(named_regs(c), c->reg_count) << t.what;
        EXPECT_EQ(run(m, 0, c, {7}), t.result) << t.what;
        EXPECT_EQ(run(m, 0, nullptr, {7}), t.result) << t.what;
    }
}

// r10 and r11 are never live at once and both read far from their
// definitions: one number when of one kind, two when not.
TEST_F(RegsFixture, ValuesOfDifferentKindsNeverShare) {
    for (const char *kind : {"i64", "bool"}) {
        std::string text = std::string("fn f (params=1, locals=0, regs=30):\n  result i64\n  kinds: r10=") + kind +
                           "\n  bb0:\n    %r20 = const_int  5\n    %r10 = cmp_lt     %r0, %r20\n"
                           "    %r13 = add        %r0, %r20\n    %r14 = add        %r13, %r10\n"
                           "    %r11 = add        %r14, %r0\n    %r15 = mul        %r11, %r0\n"
                           "    %r16 = add        %r15, %r11\n    ret        %r16\n";
        TacModule *m = read(text);
        ASSERT_NE(m, nullptr) << kind;
        TacFn *c = opt_compact_regs(a, m, &m->fns[0], true);
        const TacInstr *in = c->blocks[0].instrs;
        EXPECT_EQ(in[1].dst == in[4].dst, std::string(kind) == "i64") << kind;
        EXPECT_EQ(run(m, 0, c, {7}), 152) << kind;
        EXPECT_EQ(run(m, 0, c, {2}), 30) << kind;
    }
}

TEST_F(RegsFixture, UnnamedLocalsAreDroppedUnlessAnAddressIsTaken) {
    const char body[] =
        "  bb0:\n    store      7, %r0\n    %r1 = load       7\n    store      2, %r1\n    %r2 = load       2\n"
        "    %r3 = add        %r1, %r2\n";
    TacModule *m = read(std::string("fn f (params=1, locals=10, regs=5):\n  result i64\n") + body +
                        "    ret        %r3\n");
    TacFn *c = opt_compact_regs(a, m, &m->fns[0], true);
    // local 0 (the parameter's own) and the two named ones
    EXPECT_EQ(c->local_count, 3u);
    EXPECT_EQ(run(m, 0, c, {21}), 42);
    // The locals below the parameter count keep their numbers, each its own.
    m = read("fn f (params=2, locals=6, regs=8):\n  result i64\n  bb0:\n    store      0, %r0\n"
             "    store      1, %r1\n    store      4, %r0\n    %r2 = load       0\n    %r3 = load       1\n"
             "    %r4 = load       4\n    %r5 = sub        %r2, %r3\n    %r6 = mul        %r5, %r4\n    ret        %r6\n");
    c = opt_compact_regs(a, m, &m->fns[0], true);
    EXPECT_EQ(c->local_count, 3u);
    EXPECT_EQ(run(m, 0, c, {10, 3}), 70);
    EXPECT_EQ(run(m, 0, nullptr, {10, 3}), 70);
    // An address taken: the locals stay where they are.
    m = read(std::string("fn f (params=1, locals=10, regs=6):\n  result i64\n") + body +
             "    %r4 = local_addr 5\n    %r5 = add        %r3, %r4\n    %r5 = sub        %r5, %r4\n    ret        %r5\n");
    c = opt_compact_regs(a, m, &m->fns[0], true);
    EXPECT_EQ(c->local_count, 10u);
    EXPECT_EQ(run(m, 0, c, {21}), 42);
}

// The machine's copy is renumbered only where it names more registers than
// the module's function: a function the passes leave alone comes back as the
// module's record, one they rewrite within its registers keeps their
// numbers (its frame is the plain run's), one the inliner grew is compacted.
TEST_F(RegsFixture, TheMachinesCopyIsRenumberedOnlyWhereItGrows) {
    const char *leaf =
        "fn leaf (params=1, locals=0, regs=30):\n  result i64\n  bb0:\n"
        "    %r29 = add        %r0, %r0\n    ret        %r29\n";
    struct Case {
        const char *name;
        const char *text;  // fn f, then leaf
        u64 arg;
        i64 want;
        enum { OWN, KEPT, DENSE } form;
    } cases[] = {
        {"alone",
         "fn f (params=1, locals=0, regs=20):\n  result i64\n  bb0:\n"
         "    %r17 = mul        %r0, %r0\n    ret        %r17\n",
         7, 49, Case::OWN},
        {"dead code gone",
         "fn f (params=1, locals=0, regs=20):\n  result i64\n  bb0:\n"
         "    %r3 = mul        %r0, %r0\n    %r17 = add        %r0, %r0\n    ret        %r17\n",
         7, 14, Case::KEPT},
        {"leaf inlined",
         "fn f (params=1, locals=0, regs=20):\n  result i64\n  bb0:\n"
         "    arg        %r0, 0\n    %r17 = call       @leaf, argc=1\n    %r18 = mul        %r17, %r0\n"
         "    ret        %r18\n",
         7, 98, Case::DENSE},
    };
    for (const Case &t : cases) {
        TacModule *m = read(std::string(t.text) + leaf);
        u32 k = index_of(m, "f");
        const TacFn *own = &m->fns[k];
        TacFn *in = tac_inline_fn(a, m, k, TAC_INLINE_VM, nullptr);
        TacFn *r = tac_opt_fn_vm_module(a, m, k, nullptr);
        ASSERT_NE(r, nullptr) << t.name;
        if (t.form == Case::OWN) {
            EXPECT_EQ(r, own) << t.name;
        }
        if (t.form == Case::KEPT) {
            EXPECT_NE(r, own) << t.name;
            EXPECT_EQ(in, own) << t.name;
            EXPECT_EQ(r->reg_count, own->reg_count) << t.name;
        }
        if (t.form == Case::DENSE) {
            EXPECT_GT(in->reg_count, own->reg_count) << t.name;
            EXPECT_EQ(r->reg_count, named_regs(r)) << t.name;
        }
        EXPECT_EQ(run(m, k, r, {t.arg}), t.want) << t.name;
        EXPECT_EQ(run(m, k, nullptr, {t.arg}, true), t.want) << t.name;
    }
}

// walk(n) = n == 0 ? 0 : leaf(n) + walk(n - 1); leaf's body is given.
std::string walker(const std::string &leaf_body, u32 leaf_regs) {
    return "fn walk (params=1, locals=0, regs=8):\n  result i64\n  bb0:\n"
           "    %r1 = const_int  0\n    %r2 = cmp_eq     %r0, %r1\n    branch     %r2, bb1, bb2\n"
           "  bb1:\n    ret        %r1\n"
           "  bb2:\n    arg        %r0, 0\n    %r3 = call       @leaf, argc=1\n    %r4 = const_int  1\n"
           "    %r5 = sub        %r0, %r4\n    arg        %r5, 0\n    %r6 = call       @walk, argc=1\n"
           "    %r7 = add        %r3, %r6\n    ret        %r7\n"
           "fn leaf (params=1, locals=0, regs=" +
           std::to_string(leaf_regs) + "):\n  result i64\n  bb0:\n" + leaf_body;
}

// leaf(x) = the sum of x + k over k = 1..n, every term live at once when wide.
std::string wide_leaf(u32 n, u32 *regs) {
    std::string s;
    for (u32 k = 1; k <= n; k++) s += "    %r" + std::to_string(n + k) + " = const_int  " + std::to_string(k) + "\n";
    for (u32 k = 1; k <= n; k++)
        s += "    %r" + std::to_string(k) + " = add        %r0, %r" + std::to_string(n + k) + "\n";
    u32 acc = 2 * n + 1;
    s += "    %r" + std::to_string(acc) + " = add        %r1, %r2\n";
    for (u32 k = 3; k <= n; k++)
        s += "    %r" + std::to_string(acc) + " = add        %r" + std::to_string(acc) + ", %r" + std::to_string(k) + "\n";
    s += "    ret        %r" + std::to_string(acc) + "\n";
    *regs = acc + 1;
    return s;
}

TEST_F(RegsFixture, LeafSplicesIntoRecursionKeepTheFrameWithinItsBound) {
    struct Case {
        u32 width;  // terms of the leaf
        bool spliced;
    } cases[] = {{2, true}, {18, false}};
    for (const Case &t : cases) {
        u32 regs;
        std::string leaf = wide_leaf(t.width, &regs);
        TacModule *m = read(walker(leaf, regs));
        u32 k = index_of(m, "walk");
        u8 *rec = tac_recursive_fns(a, m);
        std::string before = tac_text_of(m);
        TacFn *r = tac_opt_fn_vm_module(a, m, k, rec);
        EXPECT_EQ(tac_text_of(m), before) << "the module changed";
        // What the function would be without the leaves spliced, before
        // and after compaction.
        TacFn *plain = tac_opt_fn_vm(a, tac_inline_fn(a, m, k, TAC_INLINE_VM, rec));
        TacFn *compact = opt_compact_regs(a, m, plain, true);
        u64 bound = opt_frame_bytes(m, compact) * OPT_SPLICE_GROWTH_NUM / OPT_SPLICE_GROWTH_DEN;
        EXPECT_EQ(calls_of(r) < calls_of(compact), t.spliced) << t.width;
        if (t.spliced) EXPECT_LE(opt_frame_bytes(m, r), bound) << t.width;
        else EXPECT_GT(opt_frame_bytes(m, tac_inline_leaves_vm(a, m, k, plain, rec)), bound) << t.width;
        EXPECT_LE(opt_frame_bytes(m, r), opt_frame_bytes(m, plain)) << t.width;
        i64 per = 0;
        for (u32 j = 1; j <= t.width; j++) per += j;
        for (u64 n : {0, 1, 4, 17}) {
            i64 want = 0;
            for (u64 i = 1; i <= n; i++) want += static_cast<i64>(t.width * i) + per;
            EXPECT_EQ(run(m, k, r, {n}), want) << t.width << " " << n;
        }
    }
}

// The deepest recursion the machine ran without the splices still runs
// with them: a frame never grows past the unspliced function's.
TEST_F(RegsFixture, DeepRecursionRunsWithLeavesSpliced) {
    u32 regs = 0;
    std::string leaf = wide_leaf(2, &regs);
    TacModule *m = read(walker(leaf, regs));
    u32 k = index_of(m, "walk");
    const u64 n = 200000;
    i64 want = static_cast<i64>(n * (n + 1) + 3 * n);
    EXPECT_EQ(run(m, k, nullptr, {n}, false), want);
    EXPECT_EQ(run(m, k, nullptr, {n}, true), want);
}

}  // namespace
