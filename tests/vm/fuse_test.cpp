// The plain loop's fused codes and the push's partial zeroing: every fused
// group gives what its instructions give one by one (the checked loop runs
// them too where it has paid a run's fuel, unfused where the fuel ends inside
// a run), and a register or storage area the push leaves alone is never seen
// before it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuse_util.h"

namespace {


struct CmpCase {
    u32 tac;     // the comparison
    bool uns;    // operands of kind u64
    u32 fast;    // its fast code
    u32 fused;   // compare-and-branch
    u32 fused3;  // add, compare and branch
};

// Every integer comparison with its fast code and its two fused forms.
const CmpCase k_cmp_cases[] = {
    {TAC_CMP_EQ, false, VM_FAST_EQ, VM_FUSE_EQ_BR, VM_FUSE_ADD_EQ_BR},
    {TAC_CMP_NE, false, VM_FAST_NE, VM_FUSE_NE_BR, VM_FUSE_ADD_NE_BR},
    {TAC_CMP_LT, false, VM_FAST_LT, VM_FUSE_LT_BR, VM_FUSE_ADD_LT_BR},
    {TAC_CMP_LE, false, VM_FAST_LE, VM_FUSE_LE_BR, VM_FUSE_ADD_LE_BR},
    {TAC_CMP_GT, false, VM_FAST_GT, VM_FUSE_GT_BR, VM_FUSE_ADD_GT_BR},
    {TAC_CMP_GE, false, VM_FAST_GE, VM_FUSE_GE_BR, VM_FUSE_ADD_GE_BR},
    {TAC_CMP_LT, true, VM_FAST_LT_U, VM_FUSE_LT_U_BR, VM_FUSE_ADD_LT_U_BR},
    {TAC_CMP_LE, true, VM_FAST_LE_U, VM_FUSE_LE_U_BR, VM_FUSE_ADD_LE_U_BR},
    {TAC_CMP_GT, true, VM_FAST_GT_U, VM_FUSE_GT_U_BR, VM_FUSE_ADD_GT_U_BR},
    {TAC_CMP_GE, true, VM_FAST_GE_U, VM_FUSE_GE_U_BR, VM_FUSE_ADD_GE_U_BR},
};

// f(a, b, c): x = a CMP b, branch; y = a + c, z = y CMP b, branch; the
// result mixes both branch outcomes and the written comparison registers.
static u32 build_cmp(TB &t, const CmpCase &c) {
    u32 f = t.add_fn("f", 3, 14);
    if (c.uns)
        for (u32 r : {0u, 1u, 2u, 6u}) t.kind(f, r, RK_U64);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f), b5 = t.block(f),
        b6 = t.block(f);
    t.e(f, b0, c.tac, 4, R(0), R(1));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(4), I(b1), b2);
    t.e(f, b1, TAC_CONST_INT, 5, I(100));
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b3));
    t.e(f, b2, TAC_CONST_INT, 5, I(200));
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3));
    t.e(f, b3, TAC_ADD, 6, R(0), R(2));
    t.e(f, b3, c.tac, 7, R(6), R(1));
    t.e(f, b3, TAC_BRANCH, TAC_NONE, R(7), I(b4), b5);
    t.e(f, b4, TAC_CONST_INT, 9, I(1000));
    t.e(f, b4, TAC_JUMP, TAC_NONE, I(b6));
    t.e(f, b5, TAC_CONST_INT, 9, I(2000));
    t.e(f, b5, TAC_JUMP, TAC_NONE, I(b6));
    t.e(f, b6, TAC_CONST_INT, 10, I(10));
    t.e(f, b6, TAC_MUL, 11, R(4), R(10));
    t.e(f, b6, TAC_ADD, 11, R(11), R(7));  // multiply-add group
    t.e(f, b6, TAC_ADD, 12, R(5), R(9));
    t.e(f, b6, TAC_ADD, 12, R(12), R(11));  // add-add group
    t.e(f, b6, TAC_RET, TAC_NONE, R(12));
    return f;
}

static bool cmp_of(u32 op, bool uns, u64 a, u64 b) {
    i64 x = static_cast<i64>(a), y = static_cast<i64>(b);
    switch (op) {
    case TAC_CMP_EQ: return a == b;
    case TAC_CMP_NE: return a != b;
    case TAC_CMP_LT: return uns ? a < b : x < y;
    case TAC_CMP_LE: return uns ? a <= b : x <= y;
    case TAC_CMP_GT: return uns ? a > b : x > y;
    default: return uns ? a >= b : x >= y;
    }
}

TEST(VmFuse, CompareBranchGroupsInBothLoops) {
    const u64 MIN = 0x8000000000000000ull, MAX = 0x7FFFFFFFFFFFFFFFull;
    const u64 vals[] = {0, 1, ~0ull, MIN, MAX, 5, MIN + 1};
    for (const CmpCase &c : k_cmp_cases) {
        TB t;
        u32 f = build_cmp(t, c);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {0, 0, 0}, &code, &plain, nullptr, nullptr);
        // The prepared code keeps the fast codes; the plain copy fuses them.
        EXPECT_EQ(code[0], c.fast);
        EXPECT_EQ(plain[0], dense(c.fused));
        EXPECT_EQ(code[6], static_cast<u32>(VM_FAST_ADD));
        EXPECT_EQ(plain[6], dense(c.fused3));
        EXPECT_EQ(plain[7], dense(c.fused));  // the group's second record may be jumped to
        EXPECT_EQ(plain[14], dense(VM_FUSE_MUL_ADD));
        EXPECT_EQ(plain[16], dense(VM_FUSE_ADD_ADD));
        for (u64 a : vals)
            for (u64 b : vals)
                for (u64 cc : {0ull, 1ull, ~0ull}) {
                    bool x = cmp_of(c.tac, c.uns, a, b), z = cmp_of(c.tac, c.uns, a + cc, b);
                    u64 want = (x ? 100 : 200) + (z ? 1000 : 2000) + 10 * x + z;
                    FuseRun p = run_fn(t.m, f, {a, b, cc}, 0), k = run_fn(t.m, f, {a, b, cc}, 1000000);
                    EXPECT_EQ(p.value, want) << c.tac << " " << c.uns << " " << a << " " << b << " " << cc;
                    EXPECT_EQ(k.value, p.value);
                    EXPECT_EQ(p.error, "");
                }
    }
}

// The bare form of a compare-and-branch group (alone, after an add, after a
// constant; the kinds' ones).
static u32 bare_br(u32 op) {
    if (op >= VM_FUSE_EQ_BR && op <= VM_FUSE_GE_U_BR) return VM_FUSE_EQ_BR_BARE + (op - VM_FUSE_EQ_BR);
    if (op >= VM_FUSE_ADD_EQ_BR && op <= VM_FUSE_ADD_GE_U_BR) return VM_FUSE_ADD_EQ_BR_BARE + (op - VM_FUSE_ADD_EQ_BR);
    if (op >= VM_FUSE_CONST_EQ_BR && op <= VM_FUSE_CONST_GE_U_BR) return VM_FUSE_CONST_EQ_BR_BARE + (op - VM_FUSE_CONST_EQ_BR);
    if (op >= VM_FUSE_FEQ_BR && op <= VM_FUSE_NGE_BR) return VM_FUSE_FEQ_BR_BARE + (op - VM_FUSE_FEQ_BR);
    return op;
}

// Where the branch alone reads a comparison's result, its group (alone,
// after the add of its operand A, after the constant of its operand B)
// leaves the result unwritten; the outcomes, in both loops and with fuel,
// are those of the records (the groups that write it are above).
TEST(VmFuse, BranchOnlyReadersLeaveTheComparisonUnwritten) {
    const u64 MIN = 0x8000000000000000ull, MAX = 0x7FFFFFFFFFFFFFFFull;
    const u64 vals[] = {0, 1, 3, ~0ull, MIN, MAX, MIN + 1};
    for (const CmpCase &c : k_cmp_cases) {
        // f(a, b, c): a CMP b; a + c CMP b; a CMP 3; each result read by its
        // branch alone; the sum of the three outcomes' constants.
        TB t;
        u32 f = t.add_fn("f", 3, 16);
        if (c.uns)
            for (u32 r : {0u, 1u, 2u, 6u, 8u}) t.kind(f, r, RK_U64);
        u32 bb[10];
        for (u32 &b : bb) b = t.block(f);
        const i64 k_[3][2] = {{100, 200}, {1000, 2000}, {10000, 20000}};
        t.e(f, bb[0], c.tac, 4, R(0), R(1));
        t.e(f, bb[0], TAC_BRANCH, TAC_NONE, R(4), I(bb[1]), bb[2]);
        t.e(f, bb[3], TAC_ADD, 6, R(0), R(2));
        t.e(f, bb[3], c.tac, 7, R(6), R(1));
        t.e(f, bb[3], TAC_BRANCH, TAC_NONE, R(7), I(bb[4]), bb[5]);
        t.e(f, bb[6], TAC_CONST_INT, 8, I(3));
        t.e(f, bb[6], c.tac, 13, R(0), R(8));
        t.e(f, bb[6], TAC_BRANCH, TAC_NONE, R(13), I(bb[7]), bb[8]);
        const u32 out[3] = {5, 9, 10};  // each outcome's register
        for (u32 g = 0; g < 3; g++)
            for (u32 s = 0; s < 2; s++) {
                const u32 b = bb[3 * g + 1 + s];
                t.e(f, b, TAC_CONST_INT, out[g], I(k_[g][s]));
                t.e(f, b, TAC_JUMP, TAC_NONE, I(g < 2 ? bb[3 * g + 3] : bb[9]));
            }
        t.e(f, bb[9], TAC_ADD, 14, R(5), R(9));
        t.e(f, bb[9], TAC_ADD, 14, R(14), R(10));
        t.e(f, bb[9], TAC_RET, TAC_NONE, R(14));
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {0, 0, 0}, &code, &plain, nullptr, nullptr);
        // bb0 0-1, bb1 2-3, bb2 4-5, bb3 6-8, bb4 9-10, bb5 11-12, bb6 13-15
        EXPECT_EQ(code[0], c.fast);
        EXPECT_EQ(plain[0], dense(bare_br(c.fused)));
        EXPECT_EQ(plain[6], dense(bare_br(c.fused3)));
        EXPECT_EQ(plain[7], dense(bare_br(c.fused)));  // the group's second record may be jumped to
        EXPECT_EQ(plain[13], dense(bare_br(VM_FUSE_CONST_EQ_BR + (c.fused - VM_FUSE_EQ_BR))));
        // r8 holds one constant wherever it is read: the test reads it from its record
        EXPECT_EQ(plain[14], dense(VM_FUSE_K_EQ_BR_BARE + (c.fused - VM_FUSE_EQ_BR)));
        for (u64 a : vals)
            for (u64 b : vals)
                for (u64 cc : {0ull, 1ull, ~0ull}) {
                    const bool x = cmp_of(c.tac, c.uns, a, b), z = cmp_of(c.tac, c.uns, a + cc, b),
                               w = cmp_of(c.tac, c.uns, a, 3);
                    const u64 want = static_cast<u64>(k_[0][!x] + k_[1][!z] + k_[2][!w]);
                    FuseRun p = run_fn(t.m, f, {a, b, cc}, 0), k = run_fn(t.m, f, {a, b, cc}, 1000000),
                            q = run_fn(t.m, f, {a, b, cc}, 0, true);
                    EXPECT_EQ(p.value, want) << c.tac << " " << c.uns << " " << a << " " << b << " " << cc;
                    EXPECT_EQ(k.value, want);
                    EXPECT_EQ(q.value, want);
                    EXPECT_EQ(k.count, 17);  // every record on the path: 2 + 2 + 3 + 2 + 3 + 2 + 3
                    EXPECT_EQ(p.error, "");
                }
    }
    // An f64 comparison: NaN makes every ordered one false.
    TB t;
    u32 f = t.add_fn("g", 2, 4);
    for (u32 r : {0u, 1u}) t.kind(f, r, RK_F64);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CMP_LT, 2, R(0), R(1));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b1, TAC_CONST_INT, 3, I(1));
    t.e(f, b1, TAC_RET, TAC_NONE, R(3));
    t.e(f, b2, TAC_CONST_INT, 3, I(2));
    t.e(f, b2, TAC_RET, TAC_NONE, R(3));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {0, 0}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(code[0], static_cast<u32>(VM_FAST_FLT));
    EXPECT_EQ(plain[0], dense(VM_FUSE_FLT_BR_BARE));
    const u64 one = 0x3FF0000000000000ull, two = 0x4000000000000000ull, nan = 0x7FF8000000000000ull;
    const u64 pairs[][3] = {{one, two, 1}, {two, one, 2}, {one, one, 2}, {nan, one, 2}, {one, nan, 2}};
    for (const auto &pr : pairs) {
        EXPECT_EQ(run_fn(t.m, f, {pr[0], pr[1]}, 0).value, pr[2]);
        FuseRun k = run_fn(t.m, f, {pr[0], pr[1]}, 1000000);
        EXPECT_EQ(k.value, pr[2]);
        EXPECT_EQ(k.count, 4);
    }
}

// A comparison fused with the branch after it, but the branch tests another
// register: no fusion. A comparison of narrow kinds is not fast, so none either.
TEST(VmFuse, OnlyTheBranchOnTheComparisonFuses) {
    TB t;
    u32 f = t.add_fn("f", 2, 6);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CMP_LT, 2, R(0), R(1));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
    t.e(f, b1, TAC_RET, TAC_NONE, R(2));
    t.e(f, b2, TAC_ADD, 3, R(2), I(7));
    t.e(f, b2, TAC_RET, TAC_NONE, R(3));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {1, 2}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FAST_LT));
    EXPECT_EQ(run_fn(t.m, f, {1, 2}, 0).value, 1u);
    EXPECT_EQ(run_fn(t.m, f, {0, 2}, 0).value, 0u);
    EXPECT_EQ(run_fn(t.m, f, {0, 2}, 1000).value, 0u);
}

// The benchmark's shape: fill an array and sum it through the multiply-add,
// load-add and add-compare-branch groups; a branch that enters a group at its
// second record; a load through an address an add makes, alone; fuel in
// the checked loop still counts each member of a group.
static u32 build_sum(TB &t) {
    u32 f = t.add_fn("sum", 2, 14);  // sum(n, null_too), n up to 1000
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f), b5 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(8));
    t.e(f, b0, TAC_MUL, 3, R(0), R(2));
    t.e(f, b0, TAC_ALLOCA, 4, I(8000));  // in the frame: a run ended by fuel leaves no block behind
    t.e(f, b0, TAC_CONST_INT, 5, I(0), N(), 0, 0, 1);   // i
    t.e(f, b0, TAC_CONST_INT, 6, I(1), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 7, I(0), N(), 0, 0, 3);   // sum
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 4);  // enters the loop at its test
    t.e(f, b1, TAC_MUL, 8, R(5), R(2), 0, 0, 5);
    t.e(f, b1, TAC_ADD, 8, R(8), R(4), 0, 0, 6);
    t.e(f, b1, TAC_STORE_PTR, TAC_NONE, R(8), R(5), 8, 0, 7);
    t.e(f, b1, TAC_ADD, 5, R(5), R(6), 0, 0, 8);
    t.e(f, b2, TAC_CMP_LT, 9, R(5), R(0), 0, 0, 9);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(9), I(b1), b3, 0, 10);
    t.e(f, b3, TAC_CONST_INT, 5, I(0), N(), 0, 0, 11);
    t.e(f, b3, TAC_JUMP, TAC_NONE, I(b4), N(), 0, 0, 12);
    t.e(f, b4, TAC_MUL, 8, R(5), R(2), 0, 0, 13);
    t.e(f, b4, TAC_ADD, 8, R(8), R(4), 0, 0, 14);
    t.e(f, b4, TAC_LOAD_PTR, 10, R(8), N(), 8, 0, 15);
    t.e(f, b4, TAC_ADD, 7, R(7), R(10), 0, 0, 16);
    t.e(f, b4, TAC_ADD, 11, R(1), R(4), 0, 0, 17);  // element 0 (which holds 0) unless null_too
    t.e(f, b4, TAC_LOAD_PTR, 12, R(11), N(), 8, 0, 18);
    t.e(f, b4, TAC_ADD, 7, R(7), R(12), 0, 0, 19);
    t.e(f, b4, TAC_ADD, 5, R(5), R(6), 0, 0, 20);
    t.e(f, b4, TAC_CMP_LT, 9, R(5), R(0), 0, 0, 21);
    t.e(f, b4, TAC_BRANCH, TAC_NONE, R(9), I(b4), b5, 0, 22);
    t.e(f, b5, TAC_YIELD, TAC_NONE, N(), N(), 0, 0, 23);
    t.e(f, b5, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 24);
    return f;
}

TEST(VmFuse, ArrayLoopGroupsAndEntryIntoAGroup) {
    TB t;
    u32 f = build_sum(t);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {1, 0}, &code, &plain, nullptr, nullptr);
    // r8 and r10 are read only by the record after their writes: bare groups
    EXPECT_EQ(plain[7], dense(VM_FUSE_MUL_ADD_STORE_PTR_BARE));
    // the group's other records keep codes of their own, for an entry there
    EXPECT_EQ(plain[8], dense(VM_FUSE_ADD_STORE_PTR));
    EXPECT_EQ(plain[9], dense(VM_FAST_STORE_PTR));
    EXPECT_EQ(plain[10], dense(VM_FUSE_ADD_LT_BR_BARE));  // the jump of bb0 lands on record 11, inside it
    EXPECT_EQ(plain[11], dense(VM_FUSE_LT_BR_BARE));
    EXPECT_EQ(plain[15], dense(VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE));
    EXPECT_EQ(plain[16], dense(VM_FAST_ADD));
    EXPECT_EQ(plain[17], dense(VM_FUSE_LOAD_PTR_ADD_BARE));  // r10 and r12: read by the next add alone
    EXPECT_EQ(plain[19], dense(VM_FAST_ADD));  // an add whose next is a load stays alone
    EXPECT_EQ(plain[20], dense(VM_FUSE_LOAD_PTR_ADD_BARE));
    EXPECT_EQ(plain[22], dense(VM_FUSE_ADD_LT_BR_BARE));
    for (u64 n : {0ull, 1ull, 2ull, 1000ull}) {
        u64 want = n * (n - 1) / 2;
        FuseRun p = run_fn(t.m, f, {n, 0}, 0), k = run_fn(t.m, f, {n, 0}, 100000000);
        EXPECT_EQ(p.value, n ? want : 0u) << n;
        EXPECT_EQ(k.value, p.value);
        EXPECT_EQ(p.error, "");
    }
    // Fuel ends the checked run inside a group at that group's member.
    for (u64 fuel : {7ull, 8ull, 9ull, 10ull, 16ull, 17ull, 18ull, 19ull}) {
        FuseRun k = run_fn(t.m, f, {3, 0}, fuel);
        // Records 0..6 run first, then the loop test (lines 9, 10), then the
        // body (lines 5 to 8) and the test again: the trap stands on the
        // instruction after the last one the fuel paid for.
        static const u32 loop[] = {5, 6, 7, 8, 9, 10};
        u32 line = fuel == 7 ? 9 : fuel == 8 ? 10 : loop[(fuel - 9) % 6];
        EXPECT_EQ(k.error, "trap: instruction limit exceeded at t.zk:" + std::to_string(line) + ":1\n") << fuel;
    }
}

// The plain copy's branches and jumps keep their targets' addresses inside
// it: a branch its true target's (its byte offset's record), a jump its
// target's (the index it goes on at), the jump into a loop's step and test
// too. The checked copy steps by its own offsets and addresses, the plain
// copy's with the ways backwards marked. The checked loop, with and without fuel, runs as
// the plain one.
TEST(VmFuse, PlainCopyKeepsItsTargets) {
    TB t;
    u32 f = build_sum(t);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    const u64 args[2] = {5, 0};
    EXPECT_EQ(zirk_vm_call(vm, f, args, 2), 10u);
    const VmPreparedFn *p = &vm->prepared_fns[f];
    const VmInstr *plain = p->plain_code, *checked = p->checked_code;
    u32 branches = 0, jumps = 0;
    for (u32 i = 0; i < p->code_len; i++) {
        const VmInstr *in = &plain[i];
        const u32 op = in->op - TAC_OP_COUNT + TAC_VM_OP_BASE;
        if (op == VM_FAST_BRANCH) {
            EXPECT_EQ(vm_record_target(in), plain + in->dst / sizeof(VmInstr)) << i;
            EXPECT_EQ(checked[i].dst, in->dst) << i;
            EXPECT_EQ(vm_record_const(&checked[i]) & ~1ull, reinterpret_cast<u64>(checked + in->dst / sizeof(VmInstr))) << i;
            EXPECT_EQ(checked[i].extra_reg & ~VM_BACK_MARK, in->extra_reg) << i;
            branches++;
        } else if (op == VM_FAST_JUMP || (op >= VM_FUSE_JUMP_ADD_EQ_BR && op <= VM_FUSE_JUMP_ADD_GE_U_BR)) {
            EXPECT_EQ(vm_record_target(in), plain + in->extra_reg) << i;
            jumps++;
        } else {
            continue;
        }
        EXPECT_LE(vm_record_target(in), plain + p->code_len) << i;
    }
    EXPECT_EQ(branches, 2u);  // the two loops' branches
    EXPECT_EQ(jumps, 2u);
    zirk_vm_destroy(vm);
    for (u64 n : {0ull, 1ull, 5ull, 1000ull}) {
        const u64 want = n ? n * (n - 1) / 2 : 0;
        EXPECT_EQ(run_fn(t.m, f, {n, 0}, 0).value, want) << n;
        EXPECT_EQ(run_fn(t.m, f, {n, 0}, 0, true).value, want) << n;
        EXPECT_EQ(run_fn(t.m, f, {n, 0}, 100000000).value, want) << n;
    }
}

// The array groups entered at their add: each loop's first pass skips the
// mul, so it goes through the address the register held before (element 7).
TEST(VmFuse, ArrayAccessGroupsEnteredAtTheirAdd) {
    TB t;
    u32 f = t.add_fn("f", 1, 14);  // f(n), n from 1 to 8
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f), b5 = t.block(f),
        b6 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(8));
    t.e(f, b0, TAC_ALLOCA, 4, I(64));
    t.e(f, b0, TAC_CONST_INT, 6, I(1));
    t.e(f, b0, TAC_CONST_INT, 1, I(0));    // i
    t.e(f, b0, TAC_CONST_INT, 7, I(0));    // sum
    t.e(f, b0, TAC_CONST_INT, 8, I(56));   // element 7's offset
    t.e(f, b0, TAC_CONST_INT, 11, I(99));  // the value stored first
    t.e(f, b0, TAC_CONST_INT, 12, I(10));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2));
    t.e(f, b1, TAC_MUL, 8, R(1), R(2));    // record 9
    t.e(f, b2, TAC_ADD, 8, R(8), R(4));
    t.e(f, b2, TAC_STORE_PTR, TAC_NONE, R(8), R(11), 8);
    t.e(f, b2, TAC_ADD, 1, R(1), R(6));
    t.e(f, b2, TAC_ADD, 11, R(1), R(12));  // element i holds i + 10
    t.e(f, b2, TAC_CMP_LT, 9, R(1), R(0));
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(9), I(b1), b3);
    t.e(f, b3, TAC_CONST_INT, 1, I(0));
    t.e(f, b3, TAC_CONST_INT, 8, I(56));
    t.e(f, b3, TAC_JUMP, TAC_NONE, I(b5));
    t.e(f, b4, TAC_MUL, 8, R(1), R(2));    // record 19
    t.e(f, b5, TAC_ADD, 8, R(8), R(4));
    t.e(f, b5, TAC_LOAD_PTR, 10, R(8), N(), 8);
    t.e(f, b5, TAC_ADD, 7, R(7), R(10));
    t.e(f, b5, TAC_ADD, 1, R(1), R(6));
    t.e(f, b5, TAC_CMP_LT, 9, R(1), R(0));
    t.e(f, b5, TAC_BRANCH, TAC_NONE, R(9), I(b4), b6);
    t.e(f, b6, TAC_RET, TAC_NONE, R(7));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[9], dense(VM_FUSE_MUL_ADD_STORE_PTR));
    EXPECT_EQ(plain[19], dense(VM_FUSE_MUL_ADD_LOAD_PTR_ADD));
    for (u64 n = 1; n <= 8; n++) {
        u64 e[8] = {0, 0, 0, 0, 0, 0, 0, 99}, want = 0;
        for (u64 i = 1; i < n; i++) e[i] = i + 10;
        want = e[7];
        for (u64 i = 1; i < n; i++) want += e[i];
        FuseRun p = run_fn(t.m, f, {n}, 0), k = run_fn(t.m, f, {n}, 1000);
        EXPECT_EQ(p.value, want) << n;
        EXPECT_EQ(k.value, want) << n;
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(k.error, "");
    }
}

// A register one path reads before writing reads 0, even from a frame whose
// depth held a value from an earlier call; missing arguments are 0 too.
// f(i) = a[i] of a four-word area whose a[2] is 42, 99 where the unsigned
// index check fails: the check and the element's load at its true target
// run as one group in the plain loop, wherever that block is laid out; the
// checked loop runs and counts them as ever.
TEST(VmFuse, IndexCheckAndTheElementLoadAtItsTarget) {
    for (bool in_next : {true, false}) {
        TB t;
        u32 f = t.add_fn("f", 1, 10);
        t.kind(f, 0, RK_U64);
        t.kind(f, 4, RK_U64);
        u32 b0 = t.block(f);
        u32 b_in = 0, b_out = 0;
        if (in_next) {
            b_in = t.block(f);
            b_out = t.block(f);
        } else {
            b_out = t.block(f);
            b_in = t.block(f);
        }
        t.e(f, b0, TAC_ALLOCA, 1, I(32), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 2, I(42), N(), 0, 0, 2);
        t.e(f, b0, TAC_CONST_INT, 3, I(16), N(), 0, 0, 3);
        t.e(f, b0, TAC_ADD, 3, R(1), R(3), 0, 0, 4);
        t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(3), R(2), 8, 0, 5);
        t.e(f, b0, TAC_CONST_INT, 4, I(4), N(), 0, 0, 6);
        t.e(f, b0, TAC_CONST_INT, 6, I(8), N(), 0, 0, 7);
        t.e(f, b0, TAC_CMP_LT, 5, R(0), R(4), 0, 0, 8);
        t.e(f, b0, TAC_BRANCH, TAC_NONE, R(5), I(b_in), b_out, 0, 9);
        t.e(f, b_in, TAC_MUL, 7, R(0), R(6), 0, 0, 10);
        t.e(f, b_in, TAC_ADD, 7, R(7), R(1), 0, 0, 11);
        t.e(f, b_in, TAC_LOAD_PTR, 8, R(7), N(), 8, 0, 12);
        t.e(f, b_in, TAC_RET, TAC_NONE, R(8), N(), 0, 0, 13);
        t.e(f, b_out, TAC_CONST_INT, 9, I(99), N(), 0, 0, 14);
        t.e(f, b_out, TAC_RET, TAC_NONE, R(9), N(), 0, 0, 15);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {2}, &code, &plain, nullptr, nullptr);
        u32 groups = 0, loads = 0;
        for (u32 op : plain) {
            groups += op == dense(VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE);
            loads += op == dense(VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_BARE_THEN_FUSE_RET);
        }
        EXPECT_EQ(groups, 1u) << in_next;
        // kept for any other way into the block (entering the return directly)
        EXPECT_EQ(loads, 1u) << in_next;
        struct {
            u64 i, want;
            i64 count;
        } cases[] = {{2, 42, 13}, {4, 99, 11}, {9, 99, 11}, {static_cast<u64>(-1), 99, 11}};
        for (auto &c : cases) {
            EXPECT_EQ(run_fn(t.m, f, {c.i}, 0).value, c.want) << in_next << " " << c.i;
            EXPECT_EQ(run_fn(t.m, f, {c.i}, 0, true).value, c.want) << in_next << " " << c.i;
            FuseRun r = run_fn(t.m, f, {c.i}, 100);
            EXPECT_EQ(r.value, c.want) << in_next << " " << c.i;
            EXPECT_EQ(r.count, c.count) << in_next << " " << c.i;
        }
        sweep(t.m, f, {2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, "");
        sweep(t.m, f, {9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15}, "");
    }
}

// f() = 0 - the bytes 1 to 5 of a word, read by a rotated loop whose step
// and test branch back to the add and byte load: one group in the plain
// loop; the checked loop counts its back edges against the iteration limit
// and its fuel as ever.
TEST(VmFuse, LoopStepAndTheByteLoadAtItsTarget) {
    TB t;
    u32 f = t.add_fn("f", 0, 10);
    t.kind(f, 8, RK_U8);
    u32 b0 = t.block(f), body = t.block(f), out = t.block(f);
    t.e(f, b0, TAC_ALLOCA, 1, I(8), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 2, I(0x0504030201), N(), 0, 0, 2);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(1), R(2), 8, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 4, I(1), N(), 0, 0, 5);
    t.e(f, b0, TAC_CONST_INT, 5, I(5), N(), 0, 0, 6);
    t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 7);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(body), N(), 0, 0, 8);
    t.e(f, body, TAC_ADD, 7, R(1), R(3), 0, 0, 9);
    t.e(f, body, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 10);
    t.e(f, body, TAC_SUB, 6, R(6), R(8), 0, 0, 11);
    t.e(f, body, TAC_ADD, 3, R(3), R(4), 0, 0, 12);
    t.e(f, body, TAC_CMP_LT, 9, R(3), R(5), 0, 0, 13);
    t.e(f, body, TAC_BRANCH, TAC_NONE, R(9), I(body), out, 0, 14);
    t.e(f, out, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 15);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
    u32 groups = 0;
    for (u32 op : plain) groups += op == dense(VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1);
    EXPECT_EQ(groups, 1u);
    const u64 want = static_cast<u64>(-15);
    EXPECT_EQ(run_fn(t.m, f, {}, 0).value, want);
    EXPECT_EQ(run_fn(t.m, f, {}, 0, true).value, want);
    FuseRun r = run_fn(t.m, f, {}, 100);
    EXPECT_EQ(r.value, want);
    EXPECT_EQ(r.count, 39);
    std::vector<u32> lines = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int k = 0; k < 5; k++)
        for (u32 l = 9; l <= 14; l++) lines.push_back(l);
    lines.push_back(15);
    sweep(t.m, f, {}, lines, "");
    // four back edges: a limit of four passes, of three traps at the fourth
    for (i64 limit : {3, 4}) {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        vm->checked = true;
        vm->iter_limit = limit;
        const u64 v = zirk_vm_call(vm, f, nullptr, 0);
        if (limit == 4) {
            EXPECT_EQ(vm->error, nullptr);
            EXPECT_EQ(v, want);
            EXPECT_EQ(vm->iter_count, 4);
        } else {
            ASSERT_NE(vm->error, nullptr);
            EXPECT_STREQ(vm->error, "trap: iteration limit exceeded at t.zk:9:1\n");
        }
        zirk_vm_destroy(vm);
    }
}

// f() = how many of the bytes 0 to 4 of a word pass a test, by a rotated
// loop whose step and test branch back to the add and byte load, the record
// after the load testing the byte: a branch on it (the group takes it in the
// same dispatch), a narrow comparison with a register set before the loop
// (entered by a direct jump), or a branch on another register (the step
// group alone). A failed test goes to the step by its branch (into the
// fused group), a passed one counts and jumps there (into the step's own
// group). Each gives what its records give one by one, in both loops and
// on every fuel.
TEST(VmFuse, LoopStepByteLoadAndTheTestOfTheByte) {
    // BRANCH_ON_BYTE_KEPT: the side the branch takes adds the byte, which
    // the group then writes.
    enum { BRANCH_ON_BYTE, NARROW_EQ, CONST_EQ, BRANCH_ON_OTHER, BRANCH_ON_BYTE_KEPT };
    struct Case {
        int shape;
        u32 fused;  // the step group's code, or 0: one entering the test by a direct jump
        u64 want;
    };
    // the bytes 01 00 03 04 00: three not zero, one equal to 3
    const Case cases[] = {
        // the step's comparison read by its branch alone: not written, nor
        // the byte the branch alone reads
        {BRANCH_ON_BYTE, VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH, 3},
        {NARROW_EQ, 0, 1},
        {CONST_EQ, 0, 1},
        {BRANCH_ON_OTHER, VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1, 0},
        {BRANCH_ON_BYTE_KEPT, VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH, 1 + 3 + 4},
    };
    // the step group's codes, and those that enter a test of the byte
    auto step_code = [](u32 op) {
        return op == dense(VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1) ||
               (op >= dense(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_THEN_END)) ||
               (op >= dense(VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_BARE_END));
    };
    auto test_code = [](u32 op) {
        return (op > dense(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_THEN_END)) ||
               (op > dense(VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_BARE_END));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        TB t;
        u32 f = t.add_fn("f", 0, 14);
        if (c.shape != CONST_EQ) t.kind(f, 8, RK_U8);
        t.kind(f, 10, RK_U8);
        u32 b0 = t.block(f), body = t.block(f), yes = t.block(f), step = t.block(f), out = t.block(f);
        t.e(f, b0, TAC_ALLOCA, 1, I(8), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 2, I(0x0004030001), N(), 0, 0, 2);
        t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(1), R(2), 8, 0, 3);
        t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 4);
        t.e(f, b0, TAC_CONST_INT, 4, I(1), N(), 0, 0, 5);
        t.e(f, b0, TAC_CONST_INT, 5, I(5), N(), 0, 0, 6);
        t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 7);
        t.e(f, b0, TAC_CONST_INT, 10, I(3), N(), 0, 0, 8);
        t.e(f, b0, TAC_CONST_INT, 12, I(0), N(), 0, 0, 9);
        t.e(f, b0, TAC_JUMP, TAC_NONE, I(body), N(), 0, 0, 10);
        t.e(f, body, TAC_ADD, 7, R(1), R(3), 0, 0, 11);
        t.e(f, body, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 12);
        if (c.shape == BRANCH_ON_BYTE || c.shape == BRANCH_ON_BYTE_KEPT) {
            t.e(f, body, TAC_BRANCH, TAC_NONE, R(8), I(yes), step, 0, 13);
        } else if (c.shape == NARROW_EQ) {
            t.e(f, body, TAC_CMP_EQ, 11, R(8), R(10), 0, 0, 13);
            t.e(f, body, TAC_BRANCH, TAC_NONE, R(11), I(yes), step, 0, 13);
        } else if (c.shape == CONST_EQ) {
            t.e(f, body, TAC_CONST_INT, 13, I(3), N(), 0, 0, 13);
            t.e(f, body, TAC_CMP_EQ, 11, R(8), R(13), 0, 0, 13);
            t.e(f, body, TAC_BRANCH, TAC_NONE, R(11), I(yes), step, 0, 13);
        } else {
            t.e(f, body, TAC_BRANCH, TAC_NONE, R(12), I(yes), step, 0, 13);
        }
        t.e(f, yes, TAC_ADD, 6, R(6), R(c.shape == BRANCH_ON_BYTE_KEPT ? 8 : 4), 0, 0, 14);
        t.e(f, yes, TAC_JUMP, TAC_NONE, I(step), N(), 0, 0, 15);
        t.e(f, step, TAC_ADD, 3, R(3), R(4), 0, 0, 19);
        t.e(f, step, TAC_CMP_LT, 9, R(3), R(5), 0, 0, 20);
        t.e(f, step, TAC_BRANCH, TAC_NONE, R(9), I(body), out, 0, 21);
        t.e(f, out, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 22);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
        u32 step_groups = 0, fused = 0;
        for (u32 op : plain) {
            step_groups += step_code(op);
            fused += c.fused ? op == dense(c.fused) : test_code(op);
        }
        EXPECT_EQ(step_groups, 1u);
        EXPECT_EQ(fused, 1u);
        EXPECT_EQ(run_fn(t.m, f, {}, 0).value, c.want);
        EXPECT_EQ(run_fn(t.m, f, {}, 0, true).value, c.want);
        // the records one by one, by line: each byte's test, its side, the step
        std::vector<u32> lines = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const u8 bytes[] = {1, 0, 3, 4, 0};
        for (u8 v : bytes) {
            for (u32 l : {11u, 12u, 13u}) lines.push_back(l);
            if (c.shape == NARROW_EQ) lines.push_back(13);
            if (c.shape == CONST_EQ) lines.insert(lines.end(), {13, 13});
            const bool pass = c.shape == BRANCH_ON_BYTE || c.shape == BRANCH_ON_BYTE_KEPT ? v != 0
                              : c.shape == BRANCH_ON_OTHER                              ? false
                                                                                        : v == 3;
            if (pass) lines.insert(lines.end(), {14, 15});
            for (u32 l : {19u, 20u, 21u}) lines.push_back(l);
        }
        lines.push_back(22);
        FuseRun r = run_fn(t.m, f, {}, 1000);
        EXPECT_EQ(r.value, c.want);
        EXPECT_EQ(r.count, static_cast<i64>(lines.size()));
        sweep(t.m, f, {}, lines, "");
        // four back edges: a limit of four passes, of three traps at the step
        for (i64 limit : {3, 4}) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            vm->checked = true;
            vm->iter_limit = limit;
            const u64 v = zirk_vm_call(vm, f, nullptr, 0);
            if (limit == 4) {
                EXPECT_EQ(vm->error, nullptr);
                EXPECT_EQ(v, c.want);
                EXPECT_EQ(vm->iter_count, 4);
            } else {
                ASSERT_NE(vm->error, nullptr);
            }
            zirk_vm_destroy(vm);
        }
    }
}

// The step and byte load groups that enter the byte's test by a direct jump
// (a branch on the byte, a comparison with a constant), over 5000 bytes: the
// checked loop without fuel takes their back edges from the edges set aside
// and their tests forward as the groups' own code does with fuel, so the
// budget's hook runs as often, the iteration count is the same and the limit
// traps at the same pass, at the same record.
static u32 s_step_hook_calls;
TEST(VmFuse, CheckedStepByteLoadGroupsCountTheirBackEdgesAsEver) {
    for (bool on_byte : {true, false}) {
        for (u64 limit : {0ull, 1000ull}) {
            u64 seen[2][2] = {};
            std::string err[2];
            for (int fuel = 0; fuel < 2; fuel++) {
                SCOPED_TRACE(testing::Message() << on_byte << " " << limit << " " << fuel);
                TB t;
                u32 f = t.add_fn("f", 0, 14);
                u32 b0 = t.block(f), body = t.block(f), yes = t.block(f), step = t.block(f), out = t.block(f);
                t.e(f, b0, TAC_ALLOCA, 1, I(5000), N(), 0, 0, 1);
                t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 2);
                t.e(f, b0, TAC_CONST_INT, 4, I(1), N(), 0, 0, 3);
                t.e(f, b0, TAC_CONST_INT, 5, I(5000), N(), 0, 0, 4);
                t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 5);
                t.e(f, b0, TAC_JUMP, TAC_NONE, I(body), N(), 0, 0, 6);
                t.e(f, body, TAC_ADD, 7, R(1), R(3), 0, 0, 7);
                t.e(f, body, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 8);
                if (on_byte) {
                    t.e(f, body, TAC_BRANCH, TAC_NONE, R(8), I(yes), step, 0, 9);
                } else {
                    t.e(f, body, TAC_CONST_INT, 13, I(3), N(), 0, 0, 9);
                    t.e(f, body, TAC_CMP_EQ, 11, R(8), R(13), 0, 0, 9);
                    t.e(f, body, TAC_BRANCH, TAC_NONE, R(11), I(yes), step, 0, 9);
                }
                t.e(f, yes, TAC_ADD, 6, R(6), R(4), 0, 0, 10);
                t.e(f, yes, TAC_JUMP, TAC_NONE, I(step), N(), 0, 0, 11);
                t.e(f, step, TAC_ADD, 3, R(3), R(4), 0, 0, 12);
                t.e(f, step, TAC_CMP_LT, 9, R(3), R(5), 0, 0, 13);
                t.e(f, step, TAC_BRANCH, TAC_NONE, R(9), I(body), out, 0, 14);
                t.e(f, out, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 15);
                std::vector<u32> code, plain;
                prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
                u32 fused = 0;
                for (u32 op : plain)
                    fused += (op >= dense(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_THEN_END)) ||
                             (op >= dense(VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH) && op < dense(VM_FUSE_STEP_LOAD_BARE_END));
                EXPECT_EQ(fused, 1u);
                VmState *vm = zirk_vm_create(t.m, nullptr);
                ASSERT_NE(vm, nullptr);
                vm->checked = true;
                if (fuel) vm->fuel = 1000000000;
                vm->iter_limit = static_cast<i64>(limit);
                s_step_hook_calls = 0;
                vm->budget_hook = [](VmState *) {
                    s_step_hook_calls++;
                    return 0;
                };
                const u64 r = zirk_vm_call(vm, f, nullptr, 0);
                seen[fuel][0] = s_step_hook_calls;
                seen[fuel][1] = static_cast<u64>(vm->iter_count);
                err[fuel] = vm->error ? vm->error : "";
                if (!limit) {
                    EXPECT_EQ(r, 5000u);
                }
                zirk_vm_destroy(vm);
            }
            EXPECT_EQ(seen[0][0], seen[1][0]) << on_byte << " " << limit;
            EXPECT_EQ(seen[0][1], seen[1][1]) << on_byte << " " << limit;
            EXPECT_GT(seen[1][0], 0u) << on_byte << " " << limit;
            EXPECT_EQ(err[0], err[1]) << on_byte << " " << limit;
            EXPECT_EQ(err[0].rfind("trap: iteration limit exceeded at t.zk:", 0) == 0, limit != 0) << err[0];
        }
    }
}

TEST(VmFuse, PushZeroesWhatMayBeReadUnwritten) {
    TB t;
    u32 f = t.add_fn("f", 2, 4);  // f(flag, p): flag ? (r2 = 77; r3 = p) : (r2 read unwritten); r2 + r3
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 3, I(0));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
    t.e(f, b1, TAC_CONST_INT, 2, I(77));
    t.e(f, b1, TAC_ADD, 3, R(1), R(3));
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2));
    t.e(f, b2, TAC_ADD, 3, R(2), R(3));
    t.e(f, b2, TAC_RET, TAC_NONE, R(3));
    u32 g = t.add_fn("g", 0, 6);  // f(1, 5) * 1000 + f(0) with one argument only
    u32 c0 = t.block(g);
    t.e(g, c0, TAC_CONST_INT, 0, I(1));
    t.e(g, c0, TAC_CONST_INT, 1, I(5));
    t.e(g, c0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, c0, TAC_ARG, TAC_NONE, R(1), I(1));
    t.e(g, c0, TAC_CALL, 2, I(f), N(), 2);
    t.e(g, c0, TAC_CONST_INT, 0, I(0));
    t.e(g, c0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, c0, TAC_CALL, 3, I(f), N(), 1);
    t.e(g, c0, TAC_CONST_INT, 4, I(1000));
    t.e(g, c0, TAC_MUL, 2, R(2), R(4));
    t.e(g, c0, TAC_ADD, 2, R(2), R(3));
    t.e(g, c0, TAC_RET, TAC_NONE, R(2));
    EXPECT_EQ(run_fn(t.m, g, {}, 0).value, 82000u);
    EXPECT_EQ(run_fn(t.m, g, {}, 1000).value, 82000u);
    std::vector<u32> code, plain, zero;
    prepared_ops(t.m, f, {0, 0}, &code, &plain, &zero, nullptr);
    EXPECT_EQ(zero, std::vector<u32>({2}));  // r3 is written first on every path
    zero.clear();
    prepared_ops(t.m, g, {}, &code, &plain, &zero, nullptr);
    EXPECT_TRUE(zero.empty());
}

// A loop-carried register, a register read by an instruction whose reads are
// not tracked, and an expected-trap resumption point all keep their zeroing.
TEST(VmFuse, ZeroingIsConservative) {
    TB t;
    u32 f = t.add_fn("f", 1, 4);  // r1 += 1 in a loop from an unwritten r1: counts from 0
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(1));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b1, TAC_ADD, 1, R(1), R(2));
    t.e(f, b1, TAC_CMP_LT, 3, R(1), R(0));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(3), I(b1), b2);
    t.e(f, b2, TAC_RET, TAC_NONE, R(1));
    std::vector<u32> code, plain, zero;
    prepared_ops(t.m, f, {3}, &code, &plain, &zero, nullptr);
    EXPECT_EQ(zero, std::vector<u32>({1}));
    EXPECT_EQ(run_fn(t.m, f, {3}, 0).value, 3u);

    u32 v = t.add_fn("v", 0, 3);  // fill_bytes reads its destination: all unwritten registers zeroed
    u32 c0 = t.block(v);
    t.e(v, c0, TAC_CONST_INT, 0, I(0));
    t.e(v, c0, TAC_FILL_BYTES, 1, R(0), R(0));
    t.e(v, c0, TAC_RET, TAC_NONE, R(2));
    zero.clear();
    prepared_ops(t.m, v, {}, &code, &plain, &zero, nullptr);
    EXPECT_EQ(zero, std::vector<u32>({1, 2}));
}

TEST(VmFuse, StorageZeroedOnlyWhereAnAreaMayBeSeenUnwritten) {
    TB t;
    u32 callee = t.add_fn("callee", 0, 1);
    u32 e0 = t.block(callee);
    t.e(callee, e0, TAC_CONST_INT, 0, I(4));
    t.e(callee, e0, TAC_RET, TAC_NONE, R(0));
    u32 a = t.add_fn("a", 0, 3);  // a VM call and an alloca: lazy
    u32 a0 = t.block(a);
    t.e(a, a0, TAC_CALL, 0, I(callee), N(), 0);
    t.e(a, a0, TAC_ALLOCA, 1, I(32));
    t.e(a, a0, TAC_LOAD_FIELD, 2, R(1), I(8), 8);
    t.e(a, a0, TAC_ADD, 2, R(2), R(0));
    t.e(a, a0, TAC_RET, TAC_NONE, R(2));
    u32 s = t.add_fn("s", 0, 3);  // int_to_str's inline digits rely on zeroed bytes after them
    u32 s0 = t.block(s);
    t.e(s, s0, TAC_CONST_INT, 0, I(42));
    t.e(s, s0, TAC_INT_TO_STR, 1, R(0), N(), TAC_INT_TO_STR_INLINE);
    t.e(s, s0, TAC_RET, TAC_NONE, R(0));
    std::vector<u32> code, plain;
    u8 lazy = 9;
    prepared_ops(t.m, a, {}, &code, &plain, nullptr, &lazy);
    EXPECT_EQ(lazy, 1);
    EXPECT_EQ(run_fn(t.m, a, {}, 0).value, 4u);
    EXPECT_EQ(run_fn(t.m, a, {}, 1000).value, 4u);
    prepared_ops(t.m, s, {}, &code, &plain, nullptr, &lazy);
    EXPECT_EQ(lazy, 0);
    // A call of an extern: the loop clears the call's own area before the C
    // call, so the push need not clear the storage.
    u32 ext = t.add_extern("t_absent", nullptr);
    u32 x = t.add_fn("x", 1, 3);
    u32 x0 = t.block(x), x1 = t.block(x), x2 = t.block(x);
    t.e(x, x0, TAC_BRANCH, TAC_NONE, R(0), I(x1), x2);
    t.e(x, x1, TAC_CALL, 1, I(ext), N(), 0);
    t.e(x, x1, TAC_RET, TAC_NONE, R(1));
    t.e(x, x2, TAC_CONST_INT, 1, I(5));
    t.e(x, x2, TAC_RET, TAC_NONE, R(1));
    lazy = 9;
    prepared_ops(t.m, x, {0}, &code, &plain, nullptr, &lazy);
    EXPECT_EQ(lazy, 1);
    EXPECT_EQ(run_fn(t.m, x, {0}, 0).value, 5u);
}

// Calls and returns: fib by recursion runs through const-compare-branch,
// sub-arg-call and add-ret groups, and gives fib in both loops.
static u32 build_fib(TB &t) {
    u32 f = t.add_fn("fib", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(2));
    t.e(f, b0, TAC_CMP_LT, 2, R(0), R(1));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b1, TAC_RET, TAC_NONE, R(0));
    t.e(f, b2, TAC_CONST_INT, 3, I(1));
    t.e(f, b2, TAC_SUB, 4, R(0), R(3));
    t.e(f, b2, TAC_ARG, TAC_NONE, R(4), I(0));
    t.e(f, b2, TAC_CALL, 5, I(f), N(), 1);
    t.e(f, b2, TAC_SUB, 4, R(4), R(3));
    t.e(f, b2, TAC_ARG, TAC_NONE, R(4), I(0));
    t.e(f, b2, TAC_CALL, 6, I(f), N(), 1);
    t.e(f, b2, TAC_ADD, 7, R(5), R(6));
    t.e(f, b2, TAC_RET, TAC_NONE, R(7));
    return f;
}

TEST(VmFuse, CallGroupsInBothLoops) {
    TB t;
    u32 f = build_fib(t);
    std::vector<u32> code, plain, zero;
    prepared_ops(t.m, f, {5}, &code, &plain, &zero, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FUSE_CONST_LT_BR_BARE));
    EXPECT_EQ(plain[5], dense(VM_FUSE_SUB_ARG_CALL));
    EXPECT_EQ(plain[6], dense(VM_FUSE_ARG_CALL_ONE));
    EXPECT_EQ(plain[8], dense(VM_FUSE_SUB_ARG_CALL));
    EXPECT_EQ(plain[11], dense(VM_FUSE_ADD_RET));
    EXPECT_EQ(code[5], static_cast<u32>(VM_FAST_SUB));
    EXPECT_TRUE(zero.empty());  // every register is written before it is read
    u64 a = 0, b = 1;
    for (u64 n = 0; n <= 20; n++) {
        EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, a) << n;
        EXPECT_EQ(run_fn(t.m, f, {n}, 100000000).value, a) << n;
        u64 c = a + b;
        a = b;
        b = c;
    }
    // add then arg, and add then arg and call
    u32 g = t.add_fn("g", 1, 4);  // g(x) = fib(x + 1) + x + 1
    u32 c0 = t.block(g);
    t.e(g, c0, TAC_CONST_INT, 1, I(1));
    t.e(g, c0, TAC_ADD, 2, R(0), R(1));
    t.e(g, c0, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(g, c0, TAC_CALL, 3, I(f), N(), 1);
    t.e(g, c0, TAC_ADD, 3, R(3), R(2));
    t.e(g, c0, TAC_RET, TAC_NONE, R(3));
    u32 h = t.add_fn("h", 1, 4);  // h(x) = g(x - 1) with the arg staged before a sub, then an add-arg
    u32 d0 = t.block(h);
    t.e(h, d0, TAC_CONST_INT, 1, I(1));
    t.e(h, d0, TAC_SUB, 2, R(0), R(1));
    t.e(h, d0, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(h, d0, TAC_ADD, 3, R(2), R(1));
    t.e(h, d0, TAC_ARG, TAC_NONE, R(3), I(1));  // a surplus argument, dropped
    t.e(h, d0, TAC_CALL, 3, I(g), N(), 2);
    t.e(h, d0, TAC_RET, TAC_NONE, R(3));
    code.clear();
    plain.clear();
    prepared_ops(t.m, g, {1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[1], dense(VM_FUSE_ADD_ARG_CALL));
    code.clear();
    plain.clear();
    prepared_ops(t.m, h, {1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[1], dense(VM_FUSE_SUB_ARG));
    EXPECT_EQ(plain[3], dense(VM_FUSE_ADD_ARG_CALL));
    for (u64 x : {1ull, 5ull, 10ull}) {
        EXPECT_EQ(run_fn(t.m, h, {x}, 0).value, run_fn(t.m, h, {x}, 1000000).value);
        EXPECT_EQ(run_fn(t.m, g, {x}, 0).value, x == 1 ? 3u : x == 5 ? 14u : 100u);
    }
}

// A fused one-argument call hands its argument to the callee's frame
// directly: a callee without parameters drops it, a callee with more gets 0
// for the rest even where the frame held a value from an earlier call, and
// an argument staged at another index leaves the staging area as it was.
TEST(VmFuse, OneArgumentCallsMeetTheirParameters) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    u32 z0 = t.add_fn("z0", 0, 1);  // z0() = 7
    u32 y0 = t.block(z0);
    t.e(z0, y0, TAC_CONST_INT, 0, I(7));
    t.e(z0, y0, TAC_RET, TAC_NONE, R(0));
    u32 two = t.add_fn("two", 2, 4);  // two(a, b) = a + 100 b
    u32 w0 = t.block(two);
    t.e(two, w0, TAC_CONST_INT, 2, I(100));
    t.e(two, w0, TAC_MUL, 3, R(1), R(2));
    t.e(two, w0, TAC_ADD, 3, R(0), R(3));
    t.e(two, w0, TAC_RET, TAC_NONE, R(3));
    u32 f = t.add_fn("f", 1, 12);
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(9));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(1), I(1));
    t.e(f, b0, TAC_CALL, 2, I(two), N(), 2);  // two(x, 9)
    t.e(f, b0, TAC_CONST_INT, 3, I(5));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(3), I(0));
    t.e(f, b0, TAC_CALL, 4, I(z0), N(), 1);  // z0 with a surplus 5
    t.e(f, b0, TAC_CONST_INT, 5, I(3));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(5), I(0));
    t.e(f, b0, TAC_CALL, 6, I(two), N(), 1);  // two(3): b is 0
    t.e(f, b0, TAC_ARG, TAC_NONE, R(1), I(1));
    t.e(f, b0, TAC_CALL, 7, I(two), N(), 1);  // staged at 1: a is still 3
    t.e(f, b0, TAC_CONST_INT, 8, I(10000));
    t.e(f, b0, TAC_MUL, 4, R(4), R(8));
    t.e(f, b0, TAC_ADD, 2, R(2), R(4));
    t.e(f, b0, TAC_CONST_INT, 8, I(1000000));
    t.e(f, b0, TAC_MUL, 6, R(6), R(8));
    t.e(f, b0, TAC_ADD, 2, R(2), R(6));
    t.e(f, b0, TAC_CONST_INT, 8, I(100000000));
    t.e(f, b0, TAC_MUL, 7, R(7), R(8));
    t.e(f, b0, TAC_ADD, 2, R(2), R(7));
    t.e(f, b0, TAC_RET, TAC_NONE, R(2));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {4}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[1], dense(VM_FUSE_ARG_ARG_CALL));  // two(x, 9): both arguments and the call
    EXPECT_EQ(plain[5], dense(VM_FUSE_ARG_CALL_ONE));  // marked: staged at 0, the call's one argument
    EXPECT_EQ(plain[8], dense(VM_FUSE_ARG_CALL_ONE));
    EXPECT_EQ(plain[10], dense(VM_FUSE_ARG_CALL));  // staged at 1: not marked
    const u64 want = 4 + 900 + 7 * 10000ull + 3 * 1000000ull + 3 * 100000000ull;
    EXPECT_EQ(run_fn(t.m, f, {4}, 0).value, want);
    FuseRun k = run_fn(t.m, f, {4}, 1000);
    EXPECT_EQ(k.value, want);
    EXPECT_EQ(k.error, "");
}

// A one-argument call writes only the callee's first register where the
// callee's push needs nothing else (its one-argument rank is set just
// there); a callee that may read a register or a local unwritten, or that
// has a second parameter, still gets them cleared although the frame held
// a function that wrote them just before.
TEST(VmFuse, OneArgumentPushClearsWhatItsCalleeNeeds) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    u32 dirty = t.add_fn("dirty", 1, 4);  // dirty(a) = a + 7, leaving r2, r3 and local 0 written
    t.fn(dirty)->local_count = 2;
    u32 d0 = t.block(dirty);
    t.e(dirty, d0, TAC_CONST_INT, 2, I(999999));
    t.e(dirty, d0, TAC_CONST_INT, 3, I(7));
    t.e(dirty, d0, TAC_STORE, TAC_NONE, I(0), R(2));
    t.e(dirty, d0, TAC_ADD, 1, R(0), R(3));
    t.e(dirty, d0, TAC_RET, TAC_NONE, R(1));
    u32 bare = t.add_fn("bare", 1, 2);  // bare(a) = a + a
    u32 a0 = t.block(bare);
    t.e(bare, a0, TAC_ADD, 1, R(0), R(0));
    t.e(bare, a0, TAC_RET, TAC_NONE, R(1));
    u32 reads = t.add_fn("reads", 1, 3);  // reads(a) = a + (a ? 5 : r2 unwritten, 0)
    u32 r0 = t.block(reads), r1 = t.block(reads), r2 = t.block(reads);
    t.e(reads, r0, TAC_BRANCH, TAC_NONE, R(0), I(r1), r2);
    t.e(reads, r1, TAC_CONST_INT, 2, I(5));
    t.e(reads, r1, TAC_JUMP, TAC_NONE, I(r2));
    t.e(reads, r2, TAC_ADD, 1, R(0), R(2));
    t.e(reads, r2, TAC_RET, TAC_NONE, R(1));
    u32 local = t.add_fn("local", 1, 3);  // local(a) = a + (a ? a : local 0 unwritten, 0)
    t.fn(local)->local_count = 2;
    u32 l0 = t.block(local), l1 = t.block(local), l2 = t.block(local);
    t.e(local, l0, TAC_BRANCH, TAC_NONE, R(0), I(l1), l2);
    t.e(local, l1, TAC_STORE, TAC_NONE, I(0), R(0));
    t.e(local, l1, TAC_JUMP, TAC_NONE, I(l2));
    t.e(local, l2, TAC_LOAD, 1, I(0));
    t.e(local, l2, TAC_ADD, 2, R(0), R(1));
    t.e(local, l2, TAC_RET, TAC_NONE, R(2));
    u32 two = t.add_fn("two", 2, 4);  // two(a, b) = a + 10 b, called with a alone
    u32 w0 = t.block(two);
    t.e(two, w0, TAC_CONST_INT, 2, I(10));
    t.e(two, w0, TAC_MUL, 3, R(1), R(2));
    t.e(two, w0, TAC_ADD, 3, R(0), R(3));
    t.e(two, w0, TAC_RET, TAC_NONE, R(3));
    // f(): for each callee c and x in {3, 0}: dirty(x), then acc = acc * 100 + c(x)
    // (the first call prepares c through the full push; the second is inline)
    u32 f = t.add_fn("f", 0, 8);
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 5, I(0));
    t.e(f, b0, TAC_CONST_INT, 6, I(100));
    const u32 callees[] = {bare, reads, local, two};
    u64 want = 0;
    for (u32 c : callees) {
        for (u64 x : {3ull, 0ull}) {
            t.e(f, b0, TAC_CONST_INT, 0, I(static_cast<i64>(x)));
            t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
            t.e(f, b0, TAC_CALL, 1, I(dirty), N(), 1);
            t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
            t.e(f, b0, TAC_CALL, 2, I(c), N(), 1);
            t.e(f, b0, TAC_MUL, 5, R(5), R(6));
            t.e(f, b0, TAC_ADD, 5, R(5), R(2));
            want = want * 100 + (c == bare ? 2 * x : c == reads ? (x ? x + 5 : 0) : c == local ? 2 * x : x);
        }
    }
    t.e(f, b0, TAC_RET, TAC_NONE, R(5));
    EXPECT_EQ(run_fn(t.m, f, {}, 0).value, want);
    FuseRun k = run_fn(t.m, f, {}, 100000);
    EXPECT_EQ(k.value, want);
    EXPECT_EQ(k.error, "");
    EXPECT_EQ(run_fn(t.m, f, {}, 0, true).value, want);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), want);
    for (u32 c : callees) {
        const VmPreparedFn *p = &vm->prepared_fns[c];
        ASSERT_TRUE(p->prepared & 1);
        EXPECT_EQ(p->fit_rank_one, c == bare ? p->fit_rank : 0u) << c;
    }
    EXPECT_NE(vm->prepared_fns[bare].fit_rank_one, 0u);
    zirk_vm_destroy(vm);
}

// Calls of two and three arguments write only the arguments where the
// callee's push needs nothing else (its bare rank is set just there); a
// callee that may read a register or a local unwritten, or has a parameter
// more than the call gives, still gets them cleared after a function wrote
// them in the same frame.
TEST(VmFuse, SeveralArgumentPushClearsWhatItsCalleeNeeds) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    u32 dirty = t.add_fn("dirty", 1, 5);  // dirty(a) = a + 7, leaving r2..r4 and local 0 written
    t.fn(dirty)->local_count = 2;
    u32 d0 = t.block(dirty);
    t.e(dirty, d0, TAC_CONST_INT, 2, I(999999));
    t.e(dirty, d0, TAC_CONST_INT, 3, I(888888));
    t.e(dirty, d0, TAC_CONST_INT, 4, I(7));
    t.e(dirty, d0, TAC_STORE, TAC_NONE, I(0), R(2));
    t.e(dirty, d0, TAC_ADD, 1, R(0), R(4));
    t.e(dirty, d0, TAC_RET, TAC_NONE, R(1));
    struct Callee {
        u32 fn, params;
        u64 (*want)(u64 a, u64 b, u64 c);
    };
    std::vector<Callee> cs;
    for (u32 n : {2u, 3u}) {
        // bare(a, b[, c]) = a + 2b (+ 3c)
        u32 bare = t.add_fn("bare", n, n + 2);
        u32 a0 = t.block(bare);
        t.e(bare, a0, TAC_ADD, n, R(0), R(1));
        t.e(bare, a0, TAC_ADD, n, R(n), R(1));
        if (n == 3) {
            t.e(bare, a0, TAC_ADD, n + 1, R(2), R(2));
            t.e(bare, a0, TAC_ADD, n + 1, R(n + 1), R(2));
            t.e(bare, a0, TAC_ADD, n, R(n), R(n + 1));
        }
        t.e(bare, a0, TAC_RET, TAC_NONE, R(n));
        cs.push_back({bare, n, n == 2 ? +[](u64 a, u64 b, u64) { return a + 2 * b; }
                                      : +[](u64 a, u64 b, u64 c) { return a + 2 * b + 3 * c; }});
        // reads(a, b[, c]) = a + b + (a ? 5 : the register after the parameters unwritten, 0)
        u32 reads = t.add_fn("reads", n, n + 2);
        u32 r0 = t.block(reads), r1 = t.block(reads), r2 = t.block(reads);
        t.e(reads, r0, TAC_BRANCH, TAC_NONE, R(0), I(r1), r2);
        t.e(reads, r1, TAC_CONST_INT, n, I(5));
        t.e(reads, r1, TAC_JUMP, TAC_NONE, I(r2));
        t.e(reads, r2, TAC_ADD, n + 1, R(0), R(1));
        t.e(reads, r2, TAC_ADD, n + 1, R(n + 1), R(n));
        t.e(reads, r2, TAC_RET, TAC_NONE, R(n + 1));
        cs.push_back({reads, n, +[](u64 a, u64 b, u64) { return a + b + (a ? 5 : 0); }});
        // local(a, b[, c]) = a + b + (a ? a : local 0 unwritten, 0)
        u32 local = t.add_fn("local", n, n + 2);
        t.fn(local)->local_count = 2;
        u32 l0 = t.block(local), l1 = t.block(local), l2 = t.block(local);
        t.e(local, l0, TAC_BRANCH, TAC_NONE, R(0), I(l1), l2);
        t.e(local, l1, TAC_STORE, TAC_NONE, I(0), R(0));
        t.e(local, l1, TAC_JUMP, TAC_NONE, I(l2));
        t.e(local, l2, TAC_LOAD, n, I(0));
        t.e(local, l2, TAC_ADD, n + 1, R(0), R(1));
        t.e(local, l2, TAC_ADD, n + 1, R(n + 1), R(n));
        t.e(local, l2, TAC_RET, TAC_NONE, R(n + 1));
        cs.push_back({local, n, +[](u64 a, u64 b, u64) { return a + b + a; }});
    }
    // more(a, b, c, d) = a + b + c + d, called with three arguments: d is 0
    u32 more = t.add_fn("more", 4, 6);
    u32 m0 = t.block(more);
    t.e(more, m0, TAC_ADD, 4, R(0), R(1));
    t.e(more, m0, TAC_ADD, 4, R(4), R(2));
    t.e(more, m0, TAC_ADD, 4, R(4), R(3));
    t.e(more, m0, TAC_RET, TAC_NONE, R(4));
    cs.push_back({more, 3, +[](u64 a, u64 b, u64 c) { return a + b + c; }});
    // f(): for each callee and a in {3, 0} (the first call prepares it through
    // the full push, the second is inline): dirty(a), then acc = acc * 1000 + c(a, 4[, 6])
    u32 f = t.add_fn("f", 0, 10);
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 7, I(0));
    t.e(f, b0, TAC_CONST_INT, 8, I(1000));
    t.e(f, b0, TAC_CONST_INT, 1, I(4));
    t.e(f, b0, TAC_CONST_INT, 2, I(6));
    u64 want = 0;
    for (const Callee &c : cs) {
        for (u64 x : {3ull, 0ull}) {
            t.e(f, b0, TAC_CONST_INT, 0, I(static_cast<i64>(x)));
            t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
            t.e(f, b0, TAC_CALL, 3, I(dirty), N(), 1);
            for (u32 k = 0; k < c.params && k < 3; k++) t.e(f, b0, TAC_ARG, TAC_NONE, R(k), I(k));
            const u32 argc = c.params < 3 ? c.params : 3;
            t.e(f, b0, TAC_CALL, 3, I(c.fn), N(), argc);
            t.e(f, b0, TAC_MUL, 7, R(7), R(8));
            t.e(f, b0, TAC_ADD, 7, R(7), R(3));
            want = want * 1000 + c.want(x, 4, argc == 3 ? 6 : 0);
        }
    }
    t.e(f, b0, TAC_RET, TAC_NONE, R(7));
    EXPECT_EQ(run_fn(t.m, f, {}, 0).value, want);
    FuseRun k = run_fn(t.m, f, {}, 100000);
    EXPECT_EQ(k.value, want);
    EXPECT_EQ(k.error, "");
    EXPECT_EQ(run_fn(t.m, f, {}, 0, true).value, want);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), want);
    for (const Callee &c : cs) {
        const VmPreparedFn *p = &vm->prepared_fns[c.fn];
        ASSERT_TRUE(p->prepared & 1);
        // The rank of a call of as many arguments as the function has
        // parameters, for a function whose push writes them alone (`more`,
        // of four parameters, has neither).
        const bool bare = c.fn == cs[0].fn || c.fn == cs[3].fn;
        EXPECT_EQ(p->fit_rank_two, bare && p->param_regs == 2 ? p->fit_rank : 0u) << c.fn;
        EXPECT_EQ(p->fit_rank_three, bare && p->param_regs == 3 ? p->fit_rank : 0u) << c.fn;
        if (c.fn == more) {
            EXPECT_EQ(p->param_regs, 4u);
        }
    }
    zirk_vm_destroy(vm);
}

// Calls of several arguments: both loops push a callee with a body at once,
// the checked loop with fuel or without, and get the same (fuel counted
// exactly); a
// call of an extern by the same group goes the general way (its absent
// library is reported, no frame runs for it), and where the inline push
// refuses at the stack's end the call traps as ever.
TEST(VmFuse, CallsOfSeveralArgumentsPushAtOnce) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    u32 three = t.add_fn("three", 3, 5);  // three(a, b, c) = a + 10 b + 100 c
    u32 w0 = t.block(three);
    t.e(three, w0, TAC_CONST_INT, 3, I(100));
    t.e(three, w0, TAC_MUL, 4, R(2), R(3));
    t.e(three, w0, TAC_CONST_INT, 3, I(10));
    t.e(three, w0, TAC_MUL, 3, R(1), R(3));
    t.e(three, w0, TAC_ADD, 3, R(3), R(4));
    t.e(three, w0, TAC_ADD, 3, R(0), R(3));
    t.e(three, w0, TAC_RET, TAC_NONE, R(3));
    u32 f = t.add_fn("f", 1, 6);  // f(x) = three(x, 2, 3) + three(3, x, 1)
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(2));
    t.e(f, b0, TAC_CONST_INT, 2, I(3));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(1), I(1));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(2), I(2));
    t.e(f, b0, TAC_CALL, 3, I(three), N(), 3);
    t.e(f, b0, TAC_CONST_INT, 1, I(1));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(1), I(2));
    t.e(f, b0, TAC_CALL, 4, I(three), N(), 3);
    t.e(f, b0, TAC_ADD, 3, R(3), R(4));
    t.e(f, b0, TAC_RET, TAC_NONE, R(3));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {4}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[2], dense(VM_FAST_ARG_BODY));
    EXPECT_EQ(plain[3], dense(VM_FUSE_ARG_ARG_CALL));  // the last two arguments and the call
    EXPECT_EQ(plain[4], dense(VM_FUSE_ARG_CALL));
    EXPECT_EQ(plain[5], dense(VM_FUSE_CALL));
    EXPECT_EQ(plain[8], dense(VM_FUSE_ARG_ARG_CALL));
    EXPECT_EQ(plain[10], dense(VM_FUSE_CALL));
    for (u64 x : {0ull, 4ull, 77ull}) {
        const u64 want = x + 20 + 300 + 3 + 10 * x + 100;
        EXPECT_EQ(run_fn(t.m, f, {x}, 0).value, want) << x;
        FuseRun k = run_fn(t.m, f, {x}, 1000);
        EXPECT_EQ(k.value, want) << x;
        EXPECT_EQ(k.error, "") << x;
        EXPECT_EQ(k.count, 13 + 2 * 7) << x;
        EXPECT_EQ(run_fn(t.m, f, {x}, 0, true).value, want) << x;
    }
    // an extern of two arguments, from a library that is not there
    u32 ext = t.add_extern("t_absent_two", "t_no_such_library");
    u32 g = t.add_fn("g", 1, 3);
    u32 g0 = t.block(g);
    t.e(g, g0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, g0, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(g, g0, TAC_CALL, 1, I(ext), N(), 2);
    t.e(g, g0, TAC_RET, TAC_NONE, R(1));
    FuseRun gp = run_fn(t.m, g, {1}, 0), gk = run_fn(t.m, g, {1}, 1000);
    EXPECT_NE(gp.error, "");
    EXPECT_EQ(gp.error, gk.error);
    // two-argument recursion without end
    u32 d = t.add_fn("down2", 2, 5);
    u32 d0 = t.block(d);
    t.e(d, d0, TAC_CONST_INT, 2, I(1), N(), 0, 0, 1);
    t.e(d, d0, TAC_SUB, 3, R(0), R(2), 0, 0, 2);
    t.e(d, d0, TAC_ARG, TAC_NONE, R(3), I(0), 0, 0, 3);
    t.e(d, d0, TAC_ARG, TAC_NONE, R(1), I(1), 0, 0, 4);
    t.e(d, d0, TAC_CALL, 4, I(d), N(), 2, 0, 5);
    t.e(d, d0, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 6);
    FuseRun dp = run_fn(t.m, d, {0, 1}, 0), dk = run_fn(t.m, d, {0, 1}, 1000000000);
    EXPECT_EQ(dp.error, "trap: stack overflow at t.zk:5:1\n");
    EXPECT_EQ(dk.error, dp.error);
    EXPECT_EQ(run_fn(t.m, d, {0, 1}, 0, true).error, dp.error);
    // the same with both arguments and the call as one group (a tail call's,
    // the call being the last act)
    u32 e = t.add_fn("down2b", 2, 6);
    u32 e0 = t.block(e);
    t.e(e, e0, TAC_CONST_INT, 2, I(1), N(), 0, 0, 1);
    t.e(e, e0, TAC_SUB, 3, R(0), R(2), 0, 0, 2);
    t.e(e, e0, TAC_CONST_INT, 5, I(0), N(), 0, 0, 3);
    t.e(e, e0, TAC_ARG, TAC_NONE, R(3), I(0), 0, 0, 4);
    t.e(e, e0, TAC_ARG, TAC_NONE, R(1), I(1), 0, 0, 5);
    t.e(e, e0, TAC_CALL, 4, I(e), N(), 2, 0, 6);
    t.e(e, e0, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 7);
    code.clear();
    plain.clear();
    prepared_ops(t.m, e, {0, 1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[3], dense(VM_FUSE_TAIL_ARG_ARG_CALL));
    FuseRun ep = run_fn(t.m, e, {0, 1}, 0), ek = run_fn(t.m, e, {0, 1}, 1000000000);
    EXPECT_EQ(ep.error, "trap: stack overflow at t.zk:6:1\n");
    EXPECT_EQ(ek.error, ep.error);
    EXPECT_EQ(run_fn(t.m, e, {0, 1}, 0, true).error, ep.error);
}

// A return without a value runs as one group in the plain loop where the
// caller takes the value as it is: the caller goes on after its call, a
// destination register the call has gets 0, and the checked loop counts the
// same instructions; a function whose return kind needs the general return
// keeps it.
TEST(VmFuse, ReturnWithoutAValue) {
    TB t;
    const u32 acc = tac_module_add_global(t.m, "acc", 3, RK_I64);
    u32 bump = t.add_fn("bump", 1, 3, RK_VOID);  // acc += x
    u32 w0 = t.block(bump);
    t.e(bump, w0, TAC_LOAD_GLOBAL, 1, I(acc));
    t.e(bump, w0, TAC_ADD, 2, R(1), R(0));
    t.e(bump, w0, TAC_STORE_GLOBAL, TAC_NONE, I(acc), R(2));
    t.e(bump, w0, TAC_RET, TAC_NONE, N());
    u32 f = t.add_fn("f", 1, 6);  // bump(x); r2 = 99; r2 = bump(2 x) (0); acc * 1000 + r2
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, b0, TAC_CALL, TAC_NONE, I(bump), N(), 1);
    t.e(f, b0, TAC_CONST_INT, 2, I(99));
    t.e(f, b0, TAC_ADD, 1, R(0), R(0));
    t.e(f, b0, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(f, b0, TAC_CALL, 2, I(bump), N(), 1);
    t.e(f, b0, TAC_LOAD_GLOBAL, 3, I(acc));
    t.e(f, b0, TAC_CONST_INT, 4, I(1000));
    t.e(f, b0, TAC_MUL, 3, R(3), R(4));
    t.e(f, b0, TAC_ADD, 3, R(3), R(2));
    t.e(f, b0, TAC_RET, TAC_NONE, R(3));
    std::vector<u32> code, plain;
    prepared_ops(t.m, bump, {1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[3], dense(VM_FUSE_RET_VOID));
    EXPECT_EQ(code[3], static_cast<u32>(TAC_RET));
    for (u64 x : {0ull, 5ull, 40ull}) {
        EXPECT_EQ(run_fn(t.m, f, {x}, 0).value, 3 * x * 1000) << x;
        FuseRun k = run_fn(t.m, f, {x}, 1000);
        EXPECT_EQ(k.value, 3 * x * 1000) << x;
        EXPECT_EQ(k.error, "") << x;
        EXPECT_EQ(k.count, 11 + 2 * 4) << x;
    }
    for (u32 kind : {static_cast<u32>(RK_STRING), static_cast<u32>(RK_OPTIONAL)}) {
        TB u;
        u32 g = u.add_fn("g", 0, 1, kind);
        u32 g0 = u.block(g);
        u.e(g, g0, TAC_RET, TAC_NONE, N());
        code.clear();
        plain.clear();
        prepared_ops(u.m, g, {}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[0], static_cast<u32>(TAC_RET)) << kind;
    }
}

// A call inside a group that overflows the frame stack traps at the call,
// as the unfused checked loop does.
TEST(VmFuse, StackOverflowAtAFusedCall) {
    TB t;
    u32 f = t.add_fn("down", 1, 4);
    u32 b0 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(1), N(), 0, 0, 1);
    t.e(f, b0, TAC_SUB, 2, R(0), R(1), 0, 0, 2);
    t.e(f, b0, TAC_ARG, TAC_NONE, R(2), I(0), 0, 0, 3);
    t.e(f, b0, TAC_CALL, 3, I(f), N(), 1, 0, 4);
    t.e(f, b0, TAC_ADD, 3, R(3), R(1), 0, 0, 5);
    t.e(f, b0, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 6);
    FuseRun p = run_fn(t.m, f, {0}, 0), k = run_fn(t.m, f, {0}, 1000000000);
    EXPECT_EQ(p.error, "trap: stack overflow at t.zk:4:1\n");
    EXPECT_EQ(k.error, p.error);
    EXPECT_EQ(p.value, 0u);
}

// Fuel in the checked loop, which pays for a straight run of instructions at
// once: the count stays what counting one at a time gives, at every trap,
// at exhaustion and at the end, through calls, loops and fused groups.


// A call in the middle of a run: the caller's instructions after it are not
// paid before the callee has run, so fuel ends inside the callee where it
// should.
TEST(VmFuel, CallInsideARun) {
    TB t;
    u32 g = t.add_fn("g", 1, 3);
    u32 f = t.add_fn("f", 0, 4);
    u32 gb = t.block(g);
    t.e(g, gb, TAC_CONST_INT, 1, I(5), N(), 0, 0, 30);
    t.e(g, gb, TAC_ADD, 2, R(0), R(1), 0, 0, 31);
    t.e(g, gb, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 32);
    u32 fb = t.block(f);
    t.e(f, fb, TAC_CONST_INT, 0, I(2), N(), 0, 0, 10);
    t.e(f, fb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 11);
    t.e(f, fb, TAC_CALL, 1, I(g), N(), 1, 0, 12);
    t.e(f, fb, TAC_ADD, 2, R(1), R(0), 0, 0, 13);
    t.e(f, fb, TAC_ADD, 3, R(2), R(2), 0, 0, 14);
    t.e(f, fb, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 15);
    sweep(t.m, f, {}, {10, 11, 12, 30, 31, 32, 13, 14, 15}, "");
    EXPECT_EQ(run_fn(t.m, f, {}, 1000).value, 18u);
}

// A trap in the middle of a run gives back what the run had paid for the
// instructions after it.
TEST(VmFuel, TrapInsideARunCountsUpToTheTrap) {
    TB t;
    u32 f = t.add_fn("f", 0, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 0, I(7), N(), 0, 0, 10);
    t.e(f, b, TAC_CONST_INT, 1, I(0), N(), 0, 0, 11);
    t.e(f, b, TAC_ADD, 2, R(0), R(0), 0, 0, 12);
    t.e(f, b, TAC_DIV, 3, R(2), R(1), 0, 0, 13);
    t.e(f, b, TAC_ADD, 3, R(3), R(0), 0, 0, 14);
    t.e(f, b, TAC_ADD, 3, R(3), R(0), 0, 0, 15);
    t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 16);
    sweep(t.m, f, {}, {10, 11, 12, 13}, "trap: division by zero at t.zk:13:1\n");
    FuseRun r = run_fn(t.m, f, {}, 1000000);
    EXPECT_EQ(r.error, "trap: division by zero at t.zk:13:1\n");
    EXPECT_EQ(r.count, 4);
}

// A loop whose test is a fused add, compare and branch, entered at the
// compare: each member of a group counts, the last lap's exit too.
TEST(VmFuel, LoopOfFusedGroupsCountsEveryMember) {
    TB t;
    u32 f = t.add_fn("f", 1, 6);  // f(n): i = 0; while (i < n) i = i + 1; i
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 10);
    t.e(f, b0, TAC_CONST_INT, 2, I(1), N(), 0, 0, 11);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 12);
    t.e(f, b1, TAC_ADD, 1, R(1), R(2), 0, 0, 20);
    t.e(f, b2, TAC_CMP_LT, 3, R(1), R(0), 0, 0, 21);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(3), I(b1), b3, 0, 22);
    t.e(f, b3, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 30);
    for (u64 n : {0ull, 1ull, 3ull}) {
        std::vector<u32> lines = {10, 11, 12, 21, 22};
        for (u64 i = 0; i < n; i++) lines.insert(lines.end(), {20, 21, 22});
        lines.push_back(30);
        sweep(t.m, f, {n}, lines, "");
    }
    FuseRun r = run_fn(t.m, f, {100000}, 1000000000);
    EXPECT_EQ(r.value, 100000u);
    EXPECT_EQ(r.count, 3 + 2 + 3 * 100000 + 1);
}


// The inline push trusts a frame it has found large enough for a function
// only while that preparation lasts: a function prepared again with more
// registers (as hot reload does) at another depth still gets the frame it was

TEST(VmFuse, AFrameFitsOnlyThePreparationItWasMeasuredFor) {
    KeepCalls keep;  // the calls themselves are looked at
    for (i64 fuel : {0, 1000}) {
        TB t;
        u32 g = build_inc(t, "g");  // g(x) = x + 1
        const u32 g0 = 0;           // its block
        u32 f = build_twice(t, "f", g);  // g(g(5)), at depth 1
        u32 h = t.add_fn("h", 0, 2);  // g(1), at depth 2 under f2
        u32 h0 = t.block(h);
        t.e(h, h0, TAC_CONST_INT, 0, I(1));
        t.e(h, h0, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(h, h0, TAC_CALL, 1, I(g), N(), 1);
        t.e(h, h0, TAC_RET, TAC_NONE, R(1));
        u32 f2 = t.add_fn("f2", 0, 2);  // g(h()), g at depth 1
        u32 e0 = t.block(f2);
        t.e(f2, e0, TAC_CALL, 0, I(h), N(), 0);
        t.e(f2, e0, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(f2, e0, TAC_CALL, 1, I(g), N(), 1);
        t.e(f2, e0, TAC_RET, TAC_NONE, R(1));
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = fuel;
        VmState *vm = zirk_vm_create(t.m, &o);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), 7u);
        ASSERT_GT(vm->frame_cap, 1u);
        ASSERT_NE(vm->frames[1], nullptr);
        EXPECT_LT(vm->frames[1]->reg_cap, 40u);
        // g(x) = x + 41 through the last of 40 registers.
        TacFn *gf = t.fn(g);
        while (gf->reg_count < 40) tac_fn_alloc_reg(gf);
        gf->blocks[g0].instr_count = 0;
        t.e(g, g0, TAC_CONST_INT, 39, I(41));
        t.e(g, g0, TAC_ADD, 39, R(0), R(39));
        t.e(g, g0, TAC_RET, TAC_NONE, R(39));
        zirk_vm_forget_fn(vm, g);
        EXPECT_EQ(zirk_vm_call(vm, f2, nullptr, 0), 83u) << "fuel " << fuel;
        EXPECT_EQ(vm->error, nullptr);
        EXPECT_GE(vm->frames[1]->reg_cap, 40u);
        zirk_vm_destroy(vm);
    }
}

}  // namespace

// Callees of very different sizes take turns in the frame of one depth: a
// small function, one of many registers, one of many locals and one with
// frame storage. Each inline push meets the frame as the one before left it,
// and a frame too small for its callee is grown on the general way (a push
// into a frame too small would write past its registers, which the
// sanitizer build sees).
TEST(VmFuse, CalleesOfOneDepthFitWhateverHeldTheFrameBefore) {
    TB t;
    u32 small = t.add_fn("small", 1, 2);  // small(a) = 2a
    u32 s0 = t.block(small);
    t.e(small, s0, TAC_ADD, 1, R(0), R(0));
    t.e(small, s0, TAC_RET, TAC_NONE, R(1));
    u32 big = t.add_fn("big", 1, 300);  // big(a) = 4a, through its last registers
    u32 g0 = t.block(big);
    t.e(big, g0, TAC_CONST_INT, 299, I(3));
    t.e(big, g0, TAC_MUL, 298, R(0), R(299));
    t.e(big, g0, TAC_ADD, 297, R(298), R(0));
    t.e(big, g0, TAC_RET, TAC_NONE, R(297));
    u32 loc = t.add_fn("loc", 1, 4);  // loc(a) = 3a, through its last local
    t.fn(loc)->local_count = 12;
    u32 l0 = t.block(loc);
    t.e(loc, l0, TAC_STORE, TAC_NONE, I(11), R(0));
    t.e(loc, l0, TAC_ADD, 1, R(0), R(0));
    t.e(loc, l0, TAC_LOAD, 2, I(11));
    t.e(loc, l0, TAC_ADD, 3, R(1), R(2));
    t.e(loc, l0, TAC_RET, TAC_NONE, R(3));
    u32 sto = t.add_fn("sto", 1, 6);  // sto(a) = 5a, through the end of 64 bytes of storage
    u32 o0 = t.block(sto);
    t.e(sto, o0, TAC_ALLOCA, 1, I(64));
    t.e(sto, o0, TAC_CONST_INT, 2, I(56));
    t.e(sto, o0, TAC_ADD, 3, R(1), R(2));
    t.e(sto, o0, TAC_STORE_PTR, TAC_NONE, R(3), R(0), 8);
    t.e(sto, o0, TAC_LOAD_PTR, 4, R(3), N(), 8);
    t.e(sto, o0, TAC_CONST_INT, 2, I(5));
    t.e(sto, o0, TAC_MUL, 5, R(4), R(2));
    t.e(sto, o0, TAC_RET, TAC_NONE, R(5));
    u32 f = t.add_fn("f", 1, 20);  // f(n): the sum over i < n of small, big, loc, sto and small of i
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0));
    t.e(f, b0, TAC_CONST_INT, 2, I(0));
    t.e(f, b0, TAC_CONST_INT, 3, I(1));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b1, TAC_CMP_LT, 4, R(1), R(0));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(4), I(b2), b3);
    const u32 order[] = {small, big, loc, sto, small};
    for (u32 k = 0; k < 5; k++) {
        t.e(f, b2, TAC_ARG, TAC_NONE, R(1), I(0));
        t.e(f, b2, TAC_CALL, 5 + k, I(order[k]), N(), 1);
        t.e(f, b2, TAC_ADD, 2, R(2), R(5 + k));
    }
    t.e(f, b2, TAC_ADD, 1, R(1), R(3));
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b3, TAC_RET, TAC_NONE, R(2));
    const u64 n = 40, want = 16 * (n * (n - 1) / 2);
    EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, want);
    FuseRun k = run_fn(t.m, f, {n}, 1000000);
    EXPECT_EQ(k.value, want);
    EXPECT_EQ(k.error, "");
    EXPECT_EQ(run_fn(t.m, f, {n}, 0, true).value, want);
    // Each callee alone gives the same.
    for (u32 c : {big, loc, sto, small})
        EXPECT_EQ(run_fn(t.m, c, {7}, 0).value, c == big ? 28u : c == loc ? 21u : c == sto ? 35u : 14u);
}

// The inline push's one-subtraction fit: a frame holds a function just where
// each of registers, locals and storage (in 16-byte units) is within the
// frame's, the comparison never spilling from one field into the next; a
// need past the compared span fits no frame (the full push then decides) and
// a function not prepared (key 0) fits none.
TEST(VmFuse, FrameFitComparesEachCountOnItsOwn) {
    const u64 span = VM_FIT_SPAN;
    const u64 vals[] = {0, 1, 2, 15, 16, 17, 300, span - 2, span - 1, span, span + 1, 1u << 20, 0xFFFFFFFFu};
    auto fits = [](const VmFrame &f, u32 r, u32 l, u32 s) { return ((f.fit_room - vm_fit_key(r, l, s)) & VM_FIT_GUARDS) == 0; };
    for (u32 dim = 0; dim < 3; dim++) {
        for (u64 need : vals) {
            for (u64 cap : vals) {
                // The other two counts: fitting with room to spare, fitting
                // exactly, and over by one.
                for (u32 other = 0; other < 3; other++) {
                    VmFrame f;
                    memset(&f, 0, sizeof f);
                    const u32 oc = 1000, on = other == 0 ? 10 : other == 1 ? 1000 : 1001;
                    f.reg_cap = f.local_cap = oc;
                    f.storage_cap = oc * 16;
                    u32 r = on, l = on, s = on * 16;
                    u32 *fc = dim == 0 ? &f.reg_cap : dim == 1 ? &f.local_cap : &f.storage_cap;
                    u32 *fn = dim == 0 ? &r : dim == 1 ? &l : &s;
                    *fc = static_cast<u32>(cap);
                    *fn = static_cast<u32>(need);
                    f.fit_room = vm_fit_room(&f);
                    const u64 n = dim == 2 ? (need + 15) / 16 : need, c = dim == 2 ? cap / 16 : cap;
                    const bool want = n <= c && n < span && other != 2;
                    EXPECT_EQ(fits(f, r, l, s), want) << dim << " " << need << " " << cap << " " << other;
                    if (!(n <= c) || other == 2) {
                        EXPECT_FALSE(fits(f, r, l, s));  // never a frame too small
                    }
                }
            }
        }
    }
    VmFrame f;
    memset(&f, 0, sizeof f);
    f.reg_cap = f.local_cap = f.storage_cap = 0xFFFFFFFFu;
    f.fit_room = vm_fit_room(&f);
    EXPECT_NE((f.fit_room - 0) & VM_FIT_GUARDS, 0u);  // key 0: not prepared
    EXPECT_TRUE(fits(f, 0, 0, 0));
}

// The `deeper` of the last frame made stands for no frame: every inline
// push refuses it by the compares it makes of any frame (the grade of each
// argument count, the one-subtraction fit), for any function's counts and
// for one not prepared (key 0), so no push writes it.
TEST(VmFuse, NoFrameAfterTheLastFitsNoFunction) {
    const VmFrame &f = vm_frame_none;
    EXPECT_GT(f.room, static_cast<u32>(VM_FRAME_GRADES));
    const u32 vals[] = {0, 1, 2, 16, 17, 300, static_cast<u32>(VM_FIT_SPAN) - 1, static_cast<u32>(VM_FIT_SPAN),
                        1u << 20, 0xFFFFFFFFu};
    for (u32 r : vals)
        for (u32 l : vals)
            for (u32 s : vals) {
                EXPECT_LT(vm_fit_rank(r, l, s), f.room);
                EXPECT_NE((f.fit_room - vm_fit_key(r, l, s)) & VM_FIT_GUARDS, 0u) << r << " " << l << " " << s;
            }
    EXPECT_NE((f.fit_room - 0) & VM_FIT_GUARDS, 0u);
    // A recursion one frame deeper on every call takes the full push at each
    // new depth and the inline push where it comes back to a depth made.
    TB t;
    u32 down = t.add_fn("down", 1, 4);
    u32 b0 = t.block(down), b1 = t.block(down), b2 = t.block(down);
    t.e(down, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
    t.e(down, b1, TAC_CONST_INT, 1, I(1));
    t.e(down, b1, TAC_SUB, 2, R(0), R(1));
    t.e(down, b1, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(down, b1, TAC_CALL, 3, I(down), N(), 1);
    t.e(down, b1, TAC_ADD, 3, R(3), R(1));
    t.e(down, b1, TAC_RET, TAC_NONE, R(3));
    t.e(down, b2, TAC_RET, TAC_NONE, R(0));
    u32 f2 = t.add_fn("f", 0, 4);
    u32 c0 = t.block(f2);
    for (i64 n : {50, 20, 300, 300}) {
        t.e(f2, c0, TAC_CONST_INT, 0, I(n));
        t.e(f2, c0, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(f2, c0, TAC_CALL, 1, I(down), N(), 1);
        t.e(f2, c0, TAC_ADD, 2, R(2), R(1));
    }
    t.e(f2, c0, TAC_RET, TAC_NONE, R(2));
    for (const bool checked : {false, true}) {
        EXPECT_EQ(run_fn(t.m, f2, {}, 0, checked).value, 670u) << checked;
        FuseRun k = run_fn(t.m, f2, {}, 1000000);
        EXPECT_EQ(k.value, 670u);
        EXPECT_EQ(k.error, "");
    }
}

// A call that keeps no result (TAC_NONE) of a function that returns one:
// the inline return puts the value in the caller frame's spare word, so
// every register of the caller, the first and the last included, keeps its
// value, in a frame of the caller's exact size and in one grown for a
// larger function; a call that keeps it gets it.
TEST(VmFuse, ReturnIntoACallThatKeepsNoResultLeavesEveryRegister) {
    TB t;
    u32 g = t.add_fn("g", 1, 2);
    u32 g0 = t.block(g);
    t.e(g, g0, TAC_CONST_INT, 1, I(1000));
    t.e(g, g0, TAC_ADD, 1, R(0), R(1));
    t.e(g, g0, TAC_RET, TAC_NONE, R(1));
    // caller(x): r1..r5 = 1, 2, 3, 4, 10; g(r1), g(r2), g(r3) kept by none,
    // g(r5) into r4; gives ((((x*10 + r1)*10 + r2)*10 + r3)*10 + r4 with r5
    // the multiplier: x*10000 + 1230 + 1010
    const u32 caller = t.add_fn("caller", 1, 6);
    u32 c0 = t.block(caller);
    for (u32 r = 1; r < 5; r++) t.e(caller, c0, TAC_CONST_INT, r, I(r));
    t.e(caller, c0, TAC_CONST_INT, 5, I(10));
    for (u32 r : {1u, 2u, 3u, 5u}) {
        t.e(caller, c0, TAC_ARG, TAC_NONE, R(r), I(0));
        t.e(caller, c0, TAC_CALL, r == 5 ? 4u : static_cast<u32>(TAC_NONE), I(g), N(), 1);
    }
    for (u32 r = 1; r < 5; r++) {
        t.e(caller, c0, TAC_MUL, 0, R(0), R(5));
        t.e(caller, c0, TAC_ADD, 0, R(0), R(r));
    }
    t.e(caller, c0, TAC_RET, TAC_NONE, R(0));
    // big(): a function of many registers that grows the depth's frame
    // between caller's two runs there; f gives caller(5) * 100000 + caller(7)
    const u32 big = t.add_fn("big", 0, 200);
    u32 b0 = t.block(big);
    t.e(big, b0, TAC_CONST_INT, 199, I(0));
    t.e(big, b0, TAC_RET, TAC_NONE, R(199));
    const u32 f = t.add_fn("f", 0, 4);
    u32 f0 = t.block(f);
    t.e(f, f0, TAC_CONST_INT, 0, I(5));
    t.e(f, f0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, f0, TAC_CALL, 1, I(caller), N(), 1);
    t.e(f, f0, TAC_CALL, TAC_NONE, I(big), N(), 0);
    t.e(f, f0, TAC_CONST_INT, 0, I(7));
    t.e(f, f0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, f0, TAC_CALL, 2, I(caller), N(), 1);
    t.e(f, f0, TAC_CONST_INT, 3, I(100000));
    t.e(f, f0, TAC_MUL, 1, R(1), R(3));
    t.e(f, f0, TAC_ADD, 1, R(1), R(2));
    t.e(f, f0, TAC_RET, TAC_NONE, R(1));
    const u64 want = 52240ull * 100000ull + 72240ull;
    for (const bool checked : {false, true}) EXPECT_EQ(run_fn(t.m, f, {}, 0, checked).value, want) << checked;
    FuseRun k = run_fn(t.m, f, {}, 1000000);
    EXPECT_EQ(k.value, want);
    EXPECT_EQ(k.error, "");
}

// Frame grades: a function's rank is at least a frame's room only where the
// frame holds each of its counts (never a frame too small), a frame grown to
// the least grade of a function reaches that rank, an unprepared function
// (rank 0) and a frame of no grade are never taken by the grade compare, and
// a frame is found of the greatest grade it reaches.
TEST(VmFuse, FrameGradesHoldEveryFunctionTheyAdmit) {
    const u32 vals[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 64, 65, 128, 256, 511, 512, 513, 1024, 0xFFFFFFFFu};
    for (u32 r : vals) {
        for (u32 l : vals) {
            for (u32 s : vals) {
                const u32 rank = vm_fit_rank(r, l, s);
                EXPECT_LE(rank, static_cast<u32>(VM_FRAME_GRADES));
                for (u32 rc : vals) {
                    for (u32 lc : {0u, 2u, 3u, 4u, 64u, 65u}) {
                        for (u32 sc : {0u, 16u, 17u, 32u, 512u, 1024u}) {
                            VmFrame f;
                            memset(&f, 0, sizeof f);
                            f.reg_cap = rc;
                            f.local_cap = lc;
                            f.storage_cap = sc;
                            const u32 room = vm_frame_room(&f);
                            EXPECT_GE(room, 1u);
                            if (rank >= room) {
                                EXPECT_TRUE(r <= rc && l <= lc && s <= sc) << r << " " << l << " " << s << " in "
                                                                           << rc << " " << lc << " " << sc;
                            }
                        }
                    }
                }
                if (!rank) continue;
                // The full push's growth: the least grade that holds the function.
                const u32 g = VM_FRAME_GRADES - rank;
                VmFrame f;
                memset(&f, 0, sizeof f);
                f.reg_cap = r > vm_grade_regs(g) ? r : vm_grade_regs(g);
                f.local_cap = l > vm_grade_locals(g) ? l : vm_grade_locals(g);
                f.storage_cap = s > vm_grade_storage(g) ? s : vm_grade_storage(g);
                EXPECT_GE(rank, vm_frame_room(&f));
                if (g) {
                    EXPECT_FALSE(r <= vm_grade_regs(g - 1) && l <= vm_grade_locals(g - 1) && s <= vm_grade_storage(g - 1));
                }
            }
        }
    }
    VmFrame f;
    memset(&f, 0, sizeof f);
    EXPECT_EQ(vm_frame_room(&f), static_cast<u32>(VM_FRAME_GRADES) + 1);  // reaches no grade
    EXPECT_EQ(vm_fit_rank(0, 0, 0), static_cast<u32>(VM_FRAME_GRADES));
    f.reg_cap = f.local_cap = f.storage_cap = 0xFFFFFFFFu;
    EXPECT_EQ(vm_frame_room(&f), 1u);
}

// Frames near the root grow to their callee's grade; a recursion deeper
// than the graded depth keeps frames of the callee's own size, so its
// memory does not double.
TEST(VmFuse, FramesPastTheGradedDepthKeepTheirOwnSize) {
    TB t;
    u32 f = t.add_fn("down", 1, 5);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0));
    t.e(f, b0, TAC_CMP_EQ, 2, R(0), R(1));
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b1, TAC_RET, TAC_NONE, R(1));
    t.e(f, b2, TAC_CONST_INT, 3, I(1));
    t.e(f, b2, TAC_SUB, 4, R(0), R(3));
    t.e(f, b2, TAC_ARG, TAC_NONE, R(4), I(0));
    t.e(f, b2, TAC_CALL, 4, I(f), N(), 1);
    t.e(f, b2, TAC_ADD, 4, R(4), R(3));
    t.e(f, b2, TAC_RET, TAC_NONE, R(4));
    const u32 deep = VM_GRADED_DEPTH + 200;
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    u64 arg = deep;
    EXPECT_EQ(zirk_vm_call(vm, f, &arg, 1), static_cast<u64>(deep));
    ASSERT_TRUE(!vm->error || !*vm->error) << vm->error;
    // Frames stay where they were made: the table shows each depth's size.
    const VmPreparedFn *p = &vm->prepared_fns[f];
    ASSERT_NE(p->fit_rank, 0u);
    const u32 g = VM_FRAME_GRADES - p->fit_rank;
    ASSERT_LT(p->reg_count, vm_grade_regs(g));  // the grade is larger than the function
    ASSERT_NE(vm->frames[VM_GRADED_DEPTH - 1], nullptr);
    ASSERT_NE(vm->frames[deep - 1], nullptr);
    EXPECT_EQ(vm->frames[VM_GRADED_DEPTH - 1]->reg_cap, vm_grade_regs(g));
    EXPECT_EQ(vm->frames[VM_GRADED_DEPTH + 1]->reg_cap, p->reg_count);
    EXPECT_EQ(vm->frames[deep - 1]->reg_cap, p->reg_count);
    zirk_vm_destroy(vm);
}
