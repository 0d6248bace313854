// The fast codes preparation chooses by kind and the pairs it runs as one
// group: each gives what its records give one by one, in both loops, with the
// trap lines and fuel counts of the records; a value handed on in a register
// or a preset register is used only where nothing else reads what was skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

// A group whose first instruction hands its value on is formed only where the
// next one reads it there: a constant as the compare's operand B, a sum as
// its operand A, a sum or difference as the argument, a product as either
// operand of the address add, a loaded value as either operand of the add
// after it. Elsewhere the records run alone or in smaller groups (a constant
// or a sum read by neither only writes and enters the next). Results, trap
// lines and fuel counts are those of the records.
TEST(VmFuse, AValueIsHandedOnOnlyWhereTheNextReadsIt) {
    KeepCalls keep;  // the calls themselves are looked at
    struct CmpForm {
        u32 lead;       // TAC_CONST_INT or TAC_ADD, writing r1
        i64 ca, cb;     // the compare's registers
        u32 fused;      // the plain code of the lead record
        u64 arg, want;  // f(arg)
        std::vector<u32> lines;
    };
    // f(x): r1 = 5 or x + x; r2 = r[ca] < r[cb]; branch: ret r1 (line 4), else ret x (line 5)
    const CmpForm forms[] = {
        // the constant written, then the group entered by a direct jump
        {TAC_CONST_INT, 1, 0, VM_FUSE_CONST_THEN_LT_BR_BARE, 9, 5, {1, 2, 3, 4}},
        {TAC_CONST_INT, 1, 0, VM_FUSE_CONST_THEN_LT_BR_BARE, 2, 2, {1, 2, 3, 5}},
        {TAC_CONST_INT, 0, 1, VM_FUSE_CONST_LT_BR_BARE, 2, 5, {1, 2, 3, 4}},
        {TAC_CONST_INT, 1, 1, VM_FUSE_CONST_LT_BR_BARE, 2, 2, {1, 2, 3, 5}},
        // the sum written, then the group entered by a direct jump
        {TAC_ADD, 0, 1, VM_FUSE_ADD_THEN_FUSE_LT_BR_BARE, 3, 6, {1, 2, 3, 4}},
        {TAC_ADD, 0, 1, VM_FUSE_ADD_THEN_FUSE_LT_BR_BARE, ~0ull, ~0ull, {1, 2, 3, 5}},
        {TAC_ADD, 1, 0, VM_FUSE_ADD_LT_BR_BARE, ~0ull, ~1ull, {1, 2, 3, 4}},
        {TAC_ADD, 1, 1, VM_FUSE_ADD_LT_BR_BARE, 3, 3, {1, 2, 3, 5}},
    };
    for (const CmpForm &c : forms) {
        TB t;
        u32 f = t.add_fn("f", 1, 4);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        if (c.lead == TAC_CONST_INT) t.e(f, b0, TAC_CONST_INT, 1, I(5), N(), 0, 0, 1);
        else t.e(f, b0, TAC_ADD, 1, R(0), R(0), 0, 0, 1);
        t.e(f, b0, TAC_CMP_LT, 2, R(c.ca), R(c.cb), 0, 0, 2);
        t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2, 0, 3);
        t.e(f, b1, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 4);
        t.e(f, b2, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 5);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.arg}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[0], dense(c.fused)) << c.lead << " " << c.ca << " " << c.cb;
        // against the constant register, the test reads the constant from its record
        EXPECT_EQ(plain[1], dense(c.lead == TAC_CONST_INT && c.cb == 1 ? VM_FUSE_K_LT_BR_BARE : VM_FUSE_LT_BR_BARE));
        EXPECT_EQ(run_fn(t.m, f, {c.arg}, 0).value, c.want) << c.lead << " " << c.ca << " " << c.cb << " " << c.arg;
        EXPECT_EQ(run_fn(t.m, f, {c.arg}, 100).value, c.want);
        sweep(t.m, f, {c.arg}, c.lines, "");
    }
    // f(x) stores x at base + 2 * 8 of a scratch area and loads it back
    // through a multiply-add whose product is the add's operand A or B; the
    // load's add takes the loaded value as A or B, or does not read it.
    struct AccessForm {
        bool product_b;  // the address add is base + product
        int loaded;      // the last add reads the loaded value as 0 A, 1 B, 2 not at all
        u32 fused;       // the plain code of the load's multiply
        u64 want;        // f(40)
    };
    const AccessForm access[] = {
        {false, 0, VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE, 80},  // r4, r5, r6 read only by the next record
        {true, 1, VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE, 80},
        {false, 2, VM_FUSE_MUL_ADD_LOAD_PTR_BARE, 42},  // the load's value read by nothing after it
    };
    for (const AccessForm &c : access) {
        TB t;
        u32 f = t.add_fn("f", 1, 8);
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 1, I(32), N(), 0, 0, 1);
        t.e(f, b, TAC_CONST_INT, 2, I(8), N(), 0, 0, 2);
        t.e(f, b, TAC_CONST_INT, 3, I(2), N(), 0, 0, 3);
        t.e(f, b, TAC_MUL, 4, R(3), R(2), 0, 0, 4);
        t.e(f, b, TAC_ADD, 4, c.product_b ? R(1) : R(4), c.product_b ? R(4) : R(1), 0, 0, 5);
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(4), R(0), 8, 0, 6);
        t.e(f, b, TAC_MUL, 5, R(3), R(2), 0, 0, 7);
        t.e(f, b, TAC_ADD, 5, c.product_b ? R(1) : R(5), c.product_b ? R(5) : R(1), 0, 0, 8);
        t.e(f, b, TAC_LOAD_PTR, 6, R(5), N(), 8, 0, 9);
        if (c.loaded == 0) t.e(f, b, TAC_ADD, 7, R(6), R(0), 0, 0, 10);
        else if (c.loaded == 1) t.e(f, b, TAC_ADD, 7, R(0), R(6), 0, 0, 10);
        else t.e(f, b, TAC_ADD, 7, R(0), R(3), 0, 0, 10);
        t.e(f, b, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 11);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {40}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[3], dense(VM_FUSE_MUL_ADD_STORE_PTR_BARE)) << c.product_b;
        EXPECT_EQ(plain[6], dense(c.fused)) << c.product_b << " " << c.loaded;
        EXPECT_EQ(run_fn(t.m, f, {40}, 0).value, c.want) << c.product_b << " " << c.loaded;
        sweep(t.m, f, {40}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "");
    }
    // f(x) = g(arg) + (x - 1) or + (x + 1), with g(p) = p + p; the argument is
    // the value just written, or x itself.
    struct ArgForm {
        u32 op;     // TAC_SUB or TAC_ADD, writing r2
        i64 arg;    // the argument's register
        u32 fused;  // the plain code of that record
        u64 want;   // f(5)
    };
    const ArgForm args[] = {
        {TAC_SUB, 0, VM_FAST_SUB, 14},
        {TAC_SUB, 2, VM_FUSE_SUB_ARG_CALL, 12},
        {TAC_ADD, 0, VM_FAST_ADD, 16},
        {TAC_ADD, 2, VM_FUSE_ADD_ARG_CALL, 18},
    };
    for (const ArgForm &c : args) {
        TB t;
        u32 g = t.add_fn("g", 1, 2), f = t.add_fn("f", 1, 5);
        u32 gb = t.block(g), fb = t.block(f);
        t.e(g, gb, TAC_ADD, 1, R(0), R(0), 0, 0, 20);
        t.e(g, gb, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 21);
        t.e(f, fb, TAC_CONST_INT, 1, I(1), N(), 0, 0, 10);
        t.e(f, fb, c.op, 2, R(0), R(1), 0, 0, 11);
        t.e(f, fb, TAC_ARG, TAC_NONE, R(c.arg), I(0), 0, 0, 12);
        t.e(f, fb, TAC_CALL, 3, I(g), N(), 1, 0, 13);
        t.e(f, fb, TAC_ADD, 4, R(3), R(2), 0, 0, 14);
        t.e(f, fb, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 15);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {5}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[1], dense(c.fused)) << c.op << " " << c.arg;
        EXPECT_EQ(plain[2], dense(VM_FUSE_ARG_CALL_ONE));
        EXPECT_EQ(run_fn(t.m, f, {5}, 0).value, c.want) << c.op << " " << c.arg;
        sweep(t.m, f, {5}, {10, 11, 12, 13, 20, 21, 14, 15}, "");
    }
}

// The checked loop's inline push of a module call meets the depth
// limit and the time budget's looks where the full push does: the same trap
// at the same call, the hook called at the same depth, whether the call has
// one argument (its value handed to the push) or surplus ones (two or three
// staged by the fused argument pair, four partly from the staging area).
static u32 s_hook_depth;
TEST(VmFuse, CheckedInlinePushMeetsTheDepthLimitAndTheBudget) {
    for (u32 argc : {1u, 2u, 3u, 4u}) {
        TB t;
        u32 f = t.add_fn("down", 1, 4);  // down(n) = down(n - 1) + 1, down(0) = 0
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 1);
        t.e(f, b0, TAC_CMP_EQ, 2, R(0), R(1), 0, 0, 1);
        t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2, 0, 1);
        t.e(f, b1, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 2);
        t.e(f, b2, TAC_CONST_INT, 1, I(1), N(), 0, 0, 3);
        t.e(f, b2, TAC_SUB, 2, R(0), R(1), 0, 0, 3);
        t.e(f, b2, TAC_ARG, TAC_NONE, R(2), I(0), 0, 0, 3);
        for (u32 k = 1; k < argc; k++) t.e(f, b2, TAC_ARG, TAC_NONE, R(2), I(k), 0, 0, 3);
        t.e(f, b2, TAC_CALL, 3, I(f), N(), argc, 0, 4);
        t.e(f, b2, TAC_ADD, 3, R(3), R(1), 0, 0, 5);
        t.e(f, b2, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 5);
        for (u32 limit : {1u, 2u, 7u}) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = true;
            vm->depth_limit = limit;
            u64 n = 10;
            EXPECT_EQ(zirk_vm_call(vm, f, &n, 1), 0u);
            EXPECT_STREQ(vm->error, "trap: stack overflow at t.zk:4:1\n") << argc << " " << limit;
            EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_DEPTH));
            zirk_vm_destroy(vm);
        }
        // No limit, the recursion's own depth as the limit and one below it;
        // and a limit an unchecked machine does not see.
        struct {
            i64 limit;
            bool checked;
            bool traps;
        } const cases[] = {{0, true, false}, {11, true, false}, {10, true, true}, {1, false, false}};
        for (const auto &c : cases) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = c.checked;
            vm->depth_limit = c.limit;
            u64 n = 10;
            const u64 r = zirk_vm_call(vm, f, &n, 1);
            if (c.traps) {
                EXPECT_STREQ(vm->error, "trap: stack overflow at t.zk:4:1\n") << argc << " " << c.limit;
            } else {
                EXPECT_EQ(r, 10u) << argc << " " << c.limit;
                EXPECT_EQ(vm->error, nullptr) << argc << " " << c.limit;
            }
            zirk_vm_destroy(vm);
        }
        for (u64 n : {static_cast<u64>(3), static_cast<u64>(VM_BUDGET_STEP) - 2, static_cast<u64>(VM_BUDGET_STEP) + 5}) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = true;
            s_hook_depth = 0;
            vm->budget_hook = [](VmState *v) {
                s_hook_depth = v->depth;
                return 2;
            };
            u64 r = zirk_vm_call(vm, f, &n, 1);
            if (n + 1 < static_cast<u64>(VM_BUDGET_STEP)) {
                EXPECT_EQ(r, n) << argc;
                EXPECT_EQ(vm->error, nullptr);
                EXPECT_EQ(s_hook_depth, 0u);
            } else {
                EXPECT_STREQ(vm->error, "trap: time budget exceeded at t.zk:4:1\n") << argc << " " << n;
                EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_TIME));
                EXPECT_EQ(s_hook_depth, static_cast<u32>(VM_BUDGET_STEP) + 1) << argc;  // the caller of the frame pushed
            }
            zirk_vm_destroy(vm);
        }
    }
}

// An add and the return of its sum fuse only in a function whose return
// kind the caller takes as it is, and so does the return of a register (it
// does not look at the kind then); an optional's return goes the full way.
TEST(VmFuse, AddReturnFusesWhereTheValueIsTakenAsItIs) {
    for (u32 kind : {static_cast<u32>(RK_I64), static_cast<u32>(RK_OPTIONAL)}) {
        TB t;
        u32 g = t.add_fn("g", 1, 2, kind);  // g(x) = x + x
        u32 f = t.add_fn("f", 1, 3);        // f(x) = g(x) + 1
        u32 gb = t.block(g), fb = t.block(f);
        t.e(g, gb, TAC_ADD, 1, R(0), R(0), 0, 0, 1);
        t.e(g, gb, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 2);
        t.e(f, fb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 3);
        t.e(f, fb, TAC_CALL, 1, I(g), N(), 1, 0, 4);
        t.e(f, fb, TAC_CONST_INT, 2, I(1), N(), 0, 0, 5);
        t.e(f, fb, TAC_ADD, 1, R(1), R(2), 0, 0, 5);
        t.e(f, fb, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 6);
        std::vector<u32> code, plain;
        prepared_ops(t.m, g, {0}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[0], dense(kind == RK_I64 ? VM_FUSE_ADD_RET : VM_FAST_ADD)) << kind;
        EXPECT_EQ(plain[1], kind == RK_I64 ? dense(VM_FUSE_RET) : static_cast<u32>(TAC_RET)) << kind;
        EXPECT_EQ(run_fn(t.m, f, {0}, 0).value, 1u) << kind;
        if (kind == RK_I64) {
            EXPECT_EQ(run_fn(t.m, f, {20}, 0).value, 41u);
        }
        sweep(t.m, f, {0}, {3, 4, 1, 2, 5, 5, 6}, "");
    }
}

// A cast runs as the fast code its kinds call for in both loops: a copy
// where the bits stay as they are, a mask or a sign extension where it wraps
// or extends, a conversion between i64 and f64; the rest stay the general
// cast. Each gives what the cast means (a register may hold bits above its
// width, as arithmetic leaves them), and the fuel counts it as one.
TEST(VmFuse, CastsRunAsTheFastCodeOfTheirKinds) {
    const u64 m1 = static_cast<u64>(-1);
    struct { u32 from, to; u64 v, want; u32 code; } cases[] = {
        {RK_I64, RK_U64, static_cast<u64>(-5), static_cast<u64>(-5), VM_FAST_MOV},
        {RK_U64, RK_I64, ~0ull, ~0ull, VM_FAST_MOV},
        {RK_I64, RK_I64, 7, 7, VM_FAST_MOV},
        {RK_PTR, RK_I64, 0x1234, 0x1234, VM_FAST_MOV},
        {RK_I64, RK_PTR, 0x1234, 0x1234, VM_FAST_MOV},
        {RK_I32, RK_PTR, 0x1FFFFFFFFull, 0x1FFFFFFFFull, VM_FAST_MOV},
        {RK_BOOL, RK_I64, 1, 1, VM_FAST_MOV},
        {RK_F64, RK_F64, 0x400921FB54442D18ull, 0x400921FB54442D18ull, VM_FAST_MOV},
        {RK_F64, RK_BOOL, 0x400921FB54442D18ull, 0x400921FB54442D18ull, VM_FAST_MOV},
        {RK_I32, RK_I64, 0xFFFFFFFF, m1, VM_FAST_SEXT},
        {RK_I8, RK_I64, 0x17F, 0x7F, VM_FAST_SEXT},
        {RK_I16, RK_U64, 0x8000, 0xFFFFFFFFFFFF8000ull, VM_FAST_SEXT},
        {RK_I64, RK_I32, 0x180000000ull, static_cast<u64>(INT32_MIN), VM_FAST_SEXT},
        {RK_U8, RK_I8, 0x80, static_cast<u64>(-128), VM_FAST_SEXT},
        {RK_I64, RK_U8, 0x1FF, 0xFF, VM_FAST_ZEXT},
        {RK_U8, RK_U8, 0x1FF, 0xFF, VM_FAST_ZEXT},
        {RK_U8, RK_I64, 0x1FF, 0xFF, VM_FAST_ZEXT},
        {RK_I8, RK_U16, m1, 0xFFFF, VM_FAST_ZEXT},
        {RK_U32, RK_U64, m1, 0xFFFFFFFFull, VM_FAST_ZEXT},
        {RK_F64, RK_I64, 0x4004000000000000ull, 2, VM_FAST_F2I},          // 2.5
        {RK_F64, RK_I64, 0xC004000000000000ull, static_cast<u64>(-2), VM_FAST_F2I},  // -2.5
        {RK_F64, RK_I32, 0x7FF8000000000000ull, 0x8000000000000000ull, VM_FAST_F2I},  // NaN
        {RK_F64, RK_I64, 0x43E0000000000000ull, 0x8000000000000000ull, VM_FAST_F2I},  // 2^63
        {RK_I64, RK_F64, static_cast<u64>(-3), 0xC008000000000000ull, VM_FAST_I2F},
        {RK_I32, RK_F64, 5, 0x4014000000000000ull, VM_FAST_I2F},
        {RK_F64, RK_U64, 0x43E0000000000000ull, 0x8000000000000000ull, TAC_CAST},
        {RK_F64, RK_U64, 0x43F0000000000000ull, 0x8000000000000000ull, TAC_CAST},  // 2^64: out of range
        {RK_U64, RK_F64, ~0ull, 0x43F0000000000000ull, TAC_CAST},
        {RK_F64, RK_F32, 0x3FF8000000000000ull, 0x3FC00000ull, TAC_CAST},
        {RK_I64, RK_F32, 2, 0x40000000ull, TAC_CAST},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 1, 3);
        u32 b = t.block(f);
        t.kind(f, 0, c.from);
        t.kind(f, 1, c.to);
        t.e(f, b, TAC_CAST, 1, R(0), N(), c.from | (c.to << 8), 0, 1);
        t.e(f, b, TAC_CAST, 2, R(1), N(), c.to | (c.to << 8), 0, 2);
        t.e(f, b, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 3);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.v}, &code, &plain, nullptr, nullptr);
        const u32 dense_code = c.code == TAC_CAST ? static_cast<u32>(TAC_CAST) : dense(c.code);
        EXPECT_EQ(code[0], c.code) << c.from << "->" << c.to;
        EXPECT_EQ(plain[0], dense_code) << c.from << "->" << c.to;
        EXPECT_EQ(run_fn(t.m, f, {c.v}, 0).value, c.want) << c.from << "->" << c.to;
        FuseRun r = run_fn(t.m, f, {c.v}, 100);
        EXPECT_EQ(r.value, c.want) << c.from << "->" << c.to;
        EXPECT_EQ(r.count, 3) << c.from << "->" << c.to;
        sweep(t.m, f, {c.v}, {1, 2, 3}, "");
    }
}

// A register or-ed or and-ed with itself (the inliner's copy of a result)
// runs as the copy's fast code in both loops, whatever its kind; or-ing two
// registers stays the general code. Each gives its bits as they are, and the
// fuel counts it as one.
TEST(VmFuse, ARegisterOredWithItselfIsACopy) {
    struct { u32 op, kind; bool same; u64 v, want; u32 code; } cases[] = {
        {TAC_OR, RK_I64, true, static_cast<u64>(-7), static_cast<u64>(-7), VM_FAST_MOV},
        {TAC_AND, RK_PTR, true, 0x1234, 0x1234, VM_FAST_MOV},
        {TAC_OR, RK_U8, true, 0x1FF, 0x1FF, VM_FAST_MOV},  // the bits above its width stay, as `or` leaves them
        {TAC_OR, RK_BOOL, true, 1, 1, VM_FAST_MOV},
        {TAC_OR, RK_I64, false, 5, 5 | 3, TAC_OR},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 1, 3);
        u32 b = t.block(f);
        t.kind(f, 0, c.kind);
        t.kind(f, 1, c.kind);
        t.e(f, b, TAC_CONST_INT, 2, I(3), N(), 0, 0, 1);
        t.e(f, b, c.op, 1, R(0), R(c.same ? 0 : 2), 0, 0, 2);
        t.e(f, b, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 3);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.v}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(code[1], c.code) << c.op << " " << c.kind;
        EXPECT_EQ(run_fn(t.m, f, {c.v}, 0).value, c.want) << c.op << " " << c.kind;
        EXPECT_EQ(run_fn(t.m, f, {c.v}, 0, true).value, c.want) << c.op << " " << c.kind;
        sweep(t.m, f, {c.v}, {1, 2, 3}, "");
    }
}

static u64 f64_bits(double d) {
    u64 b;
    memcpy(&b, &d, 8);
    return b;
}
static u64 f32_bits(float x) {
    u32 b;
    memcpy(&b, &x, 4);
    return b;
}

// Float arithmetic and comparisons run as fast codes of their precision
// (single where operand A is f32), and comparisons of narrow integers as
// signed comparisons of their operands extended from each width, whatever
// bits above the width a register holds. A comparison reading a u64 stays
// the general one.
TEST(VmFuse, FloatAndNarrowOperationsRunAsFastCodes) {
    const double nan = __builtin_nan("");
    struct { u32 op, ka, kb; u64 a, b, want; u32 code; } cases[] = {
        {TAC_ADD, RK_F64, RK_F64, f64_bits(1.5), f64_bits(2.25), f64_bits(3.75), VM_FAST_FADD},
        {TAC_SUB, RK_F64, RK_F64, f64_bits(1.5), f64_bits(2.25), f64_bits(-0.75), VM_FAST_FSUB},
        {TAC_MUL, RK_F64, RK_F64, f64_bits(1.5), f64_bits(-2.0), f64_bits(-3.0), VM_FAST_FMUL},
        {TAC_DIV, RK_F64, RK_F64, f64_bits(1.0), f64_bits(0.0), f64_bits(__builtin_inf()), VM_FAST_FDIV},
        {TAC_ADD, RK_F32, RK_F32, f32_bits(1.5f), f32_bits(2.25f), f32_bits(3.75f), VM_FAST_SADD},
        {TAC_SUB, RK_F32, RK_F32, f32_bits(1.0f), f32_bits(3.0f), f32_bits(-2.0f), VM_FAST_SSUB},
        {TAC_MUL, RK_F32, RK_F32, f32_bits(0.5f), f32_bits(3.0f), f32_bits(1.5f), VM_FAST_SMUL},
        {TAC_DIV, RK_F32, RK_F32, f32_bits(1.0f), f32_bits(4.0f), f32_bits(0.25f), VM_FAST_SDIV},
        {TAC_CMP_EQ, RK_F64, RK_F64, f64_bits(nan), f64_bits(nan), 0, VM_FAST_FEQ},
        {TAC_CMP_NE, RK_F64, RK_F64, f64_bits(nan), f64_bits(nan), 1, VM_FAST_FNE},
        {TAC_CMP_EQ, RK_F64, RK_F64, f64_bits(0.0), f64_bits(-0.0), 1, VM_FAST_FEQ},
        {TAC_CMP_LT, RK_F64, RK_F64, f64_bits(-1.0), f64_bits(0.5), 1, VM_FAST_FLT},
        {TAC_CMP_LE, RK_F64, RK_F64, f64_bits(0.5), f64_bits(0.5), 1, VM_FAST_FLE},
        {TAC_CMP_GT, RK_F64, RK_F64, f64_bits(nan), f64_bits(0.5), 0, VM_FAST_FGT},
        {TAC_CMP_GE, RK_F64, RK_F64, f64_bits(2.0), f64_bits(0.5), 1, VM_FAST_FGE},
        {TAC_CMP_LT, RK_F32, RK_F32, f32_bits(-1.0f) | 0xABCD00000000ull, f32_bits(0.5f), 1, VM_FAST_SLT},
        {TAC_CMP_GE, RK_F32, RK_F32, f32_bits(0.25f), f32_bits(0.5f), 0, VM_FAST_SGE},
        {TAC_CMP_EQ, RK_U8, RK_U8, 0x1FF, 0xFF, 1, VM_FAST_NEQ},
        {TAC_CMP_NE, RK_U8, RK_I64, 0x120, 0x20, 0, VM_FAST_NNE},
        {TAC_CMP_LT, RK_I8, RK_I8, 0x80, 0x01, 1, VM_FAST_NLT},
        {TAC_CMP_LT, RK_U8, RK_U8, 0x80, 0x01, 0, VM_FAST_NLT},
        {TAC_CMP_LE, RK_I16, RK_I64, 0xFFFF, 0, 1, VM_FAST_NLE},
        {TAC_CMP_GT, RK_U32, RK_I32, 0xFFFFFFFF, 0xFFFFFFFF, 1, VM_FAST_NGT},
        {TAC_CMP_GE, RK_I32, RK_I32, 0x100000000ull, 0, 1, VM_FAST_NGE},
        {TAC_CMP_LT, RK_U16, RK_U64, 0x1FFFF, 0x10000, 1, TAC_CMP_LT},
        {TAC_DIV, RK_I64, RK_I64, static_cast<u64>(-7), 2, static_cast<u64>(-3), VM_FAST_DIV},
        {TAC_MOD, RK_I64, RK_I64, static_cast<u64>(-7), 2, static_cast<u64>(-1), VM_FAST_MOD},
        {TAC_DIV, RK_I64, RK_I64, 0x8000000000000000ull, ~0ull, 0x8000000000000000ull, VM_FAST_DIV},
        {TAC_MOD, RK_I64, RK_I64, 0x8000000000000000ull, ~0ull, 0, VM_FAST_MOD},
        {TAC_DIV, RK_U64, RK_I64, ~0ull, 2, 0x7FFFFFFFFFFFFFFFull, VM_FAST_DIV_U},
        {TAC_MOD, RK_I64, RK_U64, ~0ull, 10, 5, VM_FAST_MOD_U},
        {TAC_DIV, RK_U64, RK_U64, 7, ~0ull, 0, VM_FAST_DIV_U},
        {TAC_DIV, RK_I32, RK_I32, 0x1FFFFFFF9ull, 2, static_cast<u64>(-3), TAC_DIV},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 2, 3);
        u32 b = t.block(f);
        t.kind(f, 0, c.ka);
        t.kind(f, 1, c.kb);
        t.e(f, b, c.op, 2, R(0), R(1), 0, 0, 1);
        t.e(f, b, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 2);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.a, c.b}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(code[0], c.code) << c.op << " " << c.ka;
        EXPECT_EQ(run_fn(t.m, f, {c.a, c.b}, 0).value, c.want) << c.op << " " << c.ka;
        FuseRun r = run_fn(t.m, f, {c.a, c.b}, 100);
        EXPECT_EQ(r.value, c.want) << c.op << " " << c.ka;
        EXPECT_EQ(r.count, 2) << c.op << " " << c.ka;
    }
    // A zero divisor traps at the division in both loops.
    for (u32 op : {TAC_DIV, TAC_MOD}) {
        for (u32 k : {RK_I64, RK_U64}) {
            TB t;
            u32 f = t.add_fn("f", 2, 3);
            u32 b = t.block(f);
            t.kind(f, 0, k);
            t.kind(f, 1, k);
            t.e(f, b, op, 2, R(0), R(1), 0, 0, 1);
            t.e(f, b, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 2);
            for (u64 fuel : {0ull, 100ull}) {
                FuseRun r = run_fn(t.m, f, {5, 0}, fuel);
                EXPECT_NE(r.error.find("division by zero"), std::string::npos) << op << " " << k << " " << r.error;
            }
        }
    }
}

// The bitwise operations write their destination unchecked; one without a
// destination does nothing and still counts as one instruction.
TEST(VmFuse, BitwiseOperationsWithAndWithoutADestination) {
    struct { u32 op; u64 a, b, want; } cases[] = {
        {TAC_AND, 0xF0F0, 0xFF00, 0xF000}, {TAC_OR, 0xF0F0, 0x0F00, 0xFFF0},
        {TAC_XOR, 0xF0F0, 0xFF00, 0x0FF0}, {TAC_SHL, 3, 65, 6},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 2, 4);
        u32 b = t.block(f);
        t.e(f, b, c.op, TAC_NONE, R(0), R(1), 0, 0, 1);
        t.e(f, b, c.op, 2, R(0), R(1), 0, 0, 2);
        t.e(f, b, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 3);
        EXPECT_EQ(run_fn(t.m, f, {c.a, c.b}, 0).value, c.want) << c.op;
        FuseRun r = run_fn(t.m, f, {c.a, c.b}, 100);
        EXPECT_EQ(r.value, c.want) << c.op;
        EXPECT_EQ(r.count, 3) << c.op;
        sweep(t.m, f, {c.a, c.b}, {1, 2, 3}, "");
    }
}

// A narrow comparison compares its operands as they are where every value
// of each narrow one is its kind's own (constants of its range, byte loads,
// casts to its kind, comparisons), and extends them where a writer may leave
// wider bits (narrow arithmetic, a constant out of range, a parameter, one
// such writer among several). Both forms give the narrow comparison's result
// in both loops.
TEST(VmFuse, NarrowComparisonsOfOwnValuesCompareAsTheyAre) {
    static const u8 bytes[2] = {0x20, 0xFF};
    const u64 at = reinterpret_cast<u64>(bytes);
    enum Writer { CONST, ADD, CAST, LOAD1, CMP, PARAM, CONST_WIDE, ADD_OR_CONST };
    struct { Writer w; u32 k, op; i64 other; u64 a0, a1, want; bool plain; } cases[] = {
        {CONST, RK_U8, TAC_CMP_EQ, 0x20, 0x20, 0, 1, true},
        {ADD, RK_U8, TAC_CMP_EQ, 0x20, 0x100, 0x20, 1, false},  // 0x120 in the register
        {CAST, RK_U8, TAC_CMP_EQ, 0x20, 0x120, 0, 1, true},
        {CAST, RK_I8, TAC_CMP_LT, 0, 0xFF, 0, 1, true},  // -1
        {LOAD1, RK_U8, TAC_CMP_NE, 0x20, at, 0, 0, true},
        {LOAD1, RK_U8, TAC_CMP_GT, 0x7F, at + 1, 0, 1, true},
        {CMP, RK_U8, TAC_CMP_EQ, 1, 3, 4, 1, true},
        {PARAM, RK_U8, TAC_CMP_EQ, 0x20, 0x120, 0, 1, false},
        {CONST_WIDE, RK_U8, TAC_CMP_EQ, 0x20, 0, 0, 1, false},
        {ADD_OR_CONST, RK_U8, TAC_CMP_EQ, 0x20, 0x100, 0x20, 1, false},
        {ADD_OR_CONST, RK_I16, TAC_CMP_GE, 0, 0x8000, 0, 0, false},  // -32768
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 2, 6);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        t.kind(f, 2, c.k);
        t.kind(f, 3, c.k);
        u32 x = 2;
        switch (c.w) {
        case CONST: t.e(f, b0, TAC_CONST_INT, 2, I(0x20)); break;
        case ADD: t.e(f, b0, TAC_ADD, 2, R(0), R(1)); break;
        case CAST: t.e(f, b0, TAC_CAST, 2, R(0), N(), RK_I64 | (c.k << 8)); break;
        case LOAD1: t.e(f, b0, TAC_LOAD_PTR, 2, R(0), N(), 1); break;
        case CMP: t.e(f, b0, TAC_CMP_LT, 2, R(0), R(1)); break;
        case PARAM: t.kind(f, 0, c.k); x = 0; break;
        case CONST_WIDE: t.e(f, b0, TAC_CONST_INT, 2, I(0x120)); break;
        case ADD_OR_CONST: t.e(f, b0, TAC_CONST_INT, 2, I(1)); break;
        }
        if (c.w == ADD_OR_CONST) {
            t.e(f, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
            t.e(f, b1, TAC_ADD, 2, R(0), R(1));
            t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2));
        } else {
            t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2));
            t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2));
        }
        t.e(f, b2, TAC_CONST_INT, 3, I(c.other));
        t.e(f, b2, c.op, 4, R(x), R(3));
        t.e(f, b2, TAC_RET, TAC_NONE, R(4));
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.a0, c.a1}, &code, &plain, nullptr, nullptr);
        const u32 want_code = (c.plain ? VM_FAST_EQ : VM_FAST_NEQ) + (c.op - TAC_CMP_EQ);
        u32 found = 0;  // the last comparison (the one tested; the writer may be one too)
        for (u32 op : code)
            if ((op >= VM_FAST_EQ && op <= VM_FAST_GE) || (op >= VM_FAST_NEQ && op <= VM_FAST_NGE)) found = op;
        EXPECT_EQ(found, want_code) << c.w << " " << c.k;
        EXPECT_EQ(run_fn(t.m, f, {c.a0, c.a1}, 0).value, c.want) << c.w << " " << c.k;
        EXPECT_EQ(run_fn(t.m, f, {c.a0, c.a1}, 100).value, c.want) << c.w << " " << c.k;
    }
}

// A float or narrow comparison and the branch on it are one group in the
// plain loop; each side is taken where the comparison says, the comparison's
// register holds its value, and the fuel counts every member in the checked
// loop, a run of fuel ending anywhere in the group.
TEST(VmFuse, FloatAndNarrowComparisonsBranchAsOneGroup) {
    const double nan = __builtin_nan("");
    struct { u32 op, ka, kb; u64 a, b; bool taken; u32 fused; } cases[] = {
        {TAC_CMP_LT, RK_F64, RK_F64, f64_bits(1.0), f64_bits(2.0), true, VM_FUSE_FLT_BR},
        {TAC_CMP_LT, RK_F64, RK_F64, f64_bits(2.0), f64_bits(1.0), false, VM_FUSE_FLT_BR},
        {TAC_CMP_LE, RK_F64, RK_F64, f64_bits(4.0), f64_bits(4.0), true, VM_FUSE_FLE_BR},
        {TAC_CMP_GE, RK_F64, RK_F64, f64_bits(nan), f64_bits(4.0), false, VM_FUSE_FGE_BR},
        {TAC_CMP_NE, RK_F64, RK_F64, f64_bits(nan), f64_bits(nan), true, VM_FUSE_FNE_BR},
        {TAC_CMP_EQ, RK_F64, RK_F64, f64_bits(-0.0), f64_bits(0.0), true, VM_FUSE_FEQ_BR},
        {TAC_CMP_GT, RK_F64, RK_F64, f64_bits(-3.0), f64_bits(-4.0), true, VM_FUSE_FGT_BR},
        {TAC_CMP_GT, RK_F32, RK_F32, f32_bits(1.5f), f32_bits(-1.0f), true, VM_FUSE_SGT_BR},
        {TAC_CMP_EQ, RK_F32, RK_F32, f32_bits(1.5f), f32_bits(1.5f) | 0x700000000ull, true, VM_FUSE_SEQ_BR},
        {TAC_CMP_LE, RK_F32, RK_F32, f32_bits(2.0f), f32_bits(1.0f), false, VM_FUSE_SLE_BR},
        {TAC_CMP_EQ, RK_U8, RK_U8, 0x120, 0x20, true, VM_FUSE_NEQ_BR},
        {TAC_CMP_NE, RK_U8, RK_U8, 0x120, 0x20, false, VM_FUSE_NNE_BR},
        {TAC_CMP_LT, RK_I8, RK_I64, 0xFF, 0, true, VM_FUSE_NLT_BR},
        {TAC_CMP_GE, RK_I16, RK_I16, 0x8000, 0x7FFF, false, VM_FUSE_NGE_BR},
        {TAC_CMP_GT, RK_U32, RK_I32, 0xFFFFFFFF, 0xFFFFFFFF, true, VM_FUSE_NGT_BR},
        {TAC_CMP_LE, RK_U16, RK_U16, 0x10005, 0x4, false, VM_FUSE_NLE_BR},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 2, 5);
        t.kind(f, 0, c.ka);
        t.kind(f, 1, c.kb);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        t.e(f, b0, c.op, 2, R(0), R(1), 0, 0, 1);
        t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2, 0, 2);
        t.e(f, b1, TAC_CONST_INT, 3, I(100), N(), 0, 0, 3);
        t.e(f, b1, TAC_ADD, 4, R(3), R(2), 0, 0, 4);
        t.e(f, b1, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 5);
        t.e(f, b2, TAC_CONST_INT, 3, I(200), N(), 0, 0, 6);
        t.e(f, b2, TAC_ADD, 4, R(3), R(2), 0, 0, 7);
        t.e(f, b2, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 8);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {c.a, c.b}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[0], dense(c.fused)) << c.op << " " << c.ka;
        const u64 want = c.taken ? 101 : 200;
        EXPECT_EQ(run_fn(t.m, f, {c.a, c.b}, 0).value, want) << c.op << " " << c.ka;
        FuseRun r = run_fn(t.m, f, {c.a, c.b}, 100);
        EXPECT_EQ(r.value, want) << c.op << " " << c.ka;
        EXPECT_EQ(r.count, 5) << c.op << " " << c.ka;
        sweep(t.m, f, {c.a, c.b}, c.taken ? std::vector<u32>{1, 2, 3, 4, 5} : std::vector<u32>{1, 2, 6, 7, 8}, "");
    }
}

// The pairs lowered programs run most: an add and the 8-byte or 1-byte load
// or store through its sum, constants in a row, a copy before a copied index
// check. Each is one group in the plain loop and gives what its records give
// one by one; an access through the null page traps at the access's own
// record, and the fuel counts every member.
// The add-and-store group keeps the sum in hand for the address, yet the
// value stored is read after the sum is written: a store of the sum itself,
// or of the register the sum overwrote, stores the new sum.
TEST(VmFuse, AddStoreGroupStoresTheNewSum) {
    u64 cell[2] = {0, 0};
    const u64 base = reinterpret_cast<u64>(&cell[0]);
    struct { u32 width; u32 fused; u32 sum_reg; } cases[] = {
        {8, VM_FUSE_ADD_STORE_PTR, 2},
        {1, VM_FUSE_ADD_STORE_PTR_1, 2},
        {8, VM_FUSE_ADD_STORE_PTR, 0},  // the sum overwrites the base: q = q + off
        {1, VM_FUSE_ADD_STORE_PTR_1, 0},
    };
    for (auto &c : cases) {
        // f(p, off): s = p + off; [s] = s; return the word at p + 8 (off is 8).
        TB t;
        u32 f = t.add_fn("f", 2, 4);
        t.kind(f, 0, RK_PTR);
        t.kind(f, 2, RK_PTR);
        u32 b = t.block(f);
        t.e(f, b, TAC_ADD, c.sum_reg, R(0), R(1), 0, 0, 1);
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(c.sum_reg), R(c.sum_reg), c.width, 0, 2);
        t.e(f, b, TAC_CONST_INT, 3, I(static_cast<i64>(base + 8)), N(), 0, 0, 3);
        t.e(f, b, TAC_LOAD_PTR, 3, R(3), N(), 8, 0, 4);
        t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 5);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {base, 8}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[0], dense(c.fused)) << c.fused << " " << c.sum_reg;
        const u64 want = c.width == 1 ? ((base + 8) & 0xFF) : base + 8;
        for (u64 fuel : {0ull, 100ull}) {
            cell[1] = 0;
            EXPECT_EQ(run_fn(t.m, f, {base, 8}, fuel).value, want) << c.fused << " " << c.sum_reg << " " << fuel;
            EXPECT_EQ(run_fn(t.m, f, {base, 8}, fuel, true).value, want) << c.fused << " " << c.sum_reg << " " << fuel;
        }
    }
}

TEST(VmFuse, FrequentPairsRunAsOneGroup) {
    u64 cell[2] = {0x1122334455667788ull, 0};
    const u64 base = reinterpret_cast<u64>(&cell[0]);
    struct { u32 second; u32 width; u32 fused; } cases[] = {
        {TAC_LOAD_PTR, 8, VM_FUSE_ADD_LOAD_PTR},
        {TAC_LOAD_PTR, 1, VM_FUSE_ADD_LOAD_PTR_1},
        {TAC_STORE_PTR, 8, VM_FUSE_ADD_STORE_PTR},
        {TAC_STORE_PTR, 1, VM_FUSE_ADD_STORE_PTR_1},
    };
    for (auto &c : cases) {
        // f(p, off): q = p + off; access [q]; return what was loaded, or the cell after the store.
        TB t;
        u32 f = t.add_fn("f", 2, 5);
        t.kind(f, 0, RK_PTR);
        t.kind(f, 2, RK_PTR);
        t.kind(f, 3, c.width == 1 ? RK_U8 : RK_I64);
        u32 b = t.block(f);
        t.e(f, b, TAC_CONST_INT, 3, I(0x1A2B3C4D5E6F7081ll), N(), 0, 0, 1);
        t.e(f, b, TAC_ADD, 2, R(0), R(1), 0, 0, 2);
        if (c.second == TAC_LOAD_PTR) t.e(f, b, TAC_LOAD_PTR, 3, R(2), N(), c.width, 0, 3);
        else t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(2), R(3), c.width, 0, 3);
        t.e(f, b, TAC_LOAD_PTR, 4, R(0), N(), 8, 0, 4);
        t.e(f, b, TAC_ADD, 4, R(4), R(3), 0, 0, 5);
        t.e(f, b, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 6);
        std::vector<u32> code, plain;
        cell[0] = 0x1122334455667788ull;
        prepared_ops(t.m, f, {base, 0}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[1], dense(c.fused)) << c.fused;
        const u64 stored = c.width == 1 ? 0x1122334455667781ull : 0x1A2B3C4D5E6F7081ull;
        const u64 want = c.second == TAC_LOAD_PTR
                             ? 0x1122334455667788ull + (c.width == 1 ? 0x88 : 0x1122334455667788ull)
                             : stored + 0x1A2B3C4D5E6F7081ull;
        for (u64 fuel : {0ull, 100ull}) {
            cell[0] = 0x1122334455667788ull;
            FuseRun r = run_fn(t.m, f, {base, 0}, fuel);
            EXPECT_EQ(r.value, want) << c.fused << " " << fuel;
            if (fuel) {
                EXPECT_EQ(r.count, 6) << c.fused;
            }
            // The sum in the null page: the access traps at its own record.
            const char *msg = c.second == TAC_LOAD_PTR ? "read" : "write";
            FuseRun z = run_fn(t.m, f, {0, 16}, fuel);
            EXPECT_EQ(z.error, std::string("trap: null pointer ") + msg + " at t.zk:3:1\n") << c.fused << " " << fuel;
            if (fuel) {
                EXPECT_EQ(z.count, 3) << c.fused;
            }
        }
        cell[0] = 0x1122334455667788ull;
        sweep(t.m, f, {base, 0}, {1, 2, 3, 4, 5, 6}, "");
    }
    // Constants in a row, then a copy before the copied index check.
    TB t;
    u32 f = t.add_fn("f", 1, 8);
    t.kind(f, 5, RK_U64);
    t.kind(f, 6, RK_U64);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(10), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 2, I(20), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 6, I(5), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 3, I(30), N(), 0, 0, 4);
    t.e(f, b0, TAC_CAST, 4, R(0), N(), RK_I64 | (RK_I64 << 8), 0, 5);
    t.e(f, b0, TAC_CAST, 5, R(4), N(), RK_I64 | (RK_U64 << 8), 0, 6);
    t.e(f, b0, TAC_CMP_LT, 7, R(5), R(6), 0, 0, 7);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(7), I(b1), b2, 0, 8);
    t.e(f, b1, TAC_ADD, 1, R(1), R(2), 0, 0, 9);
    t.e(f, b1, TAC_ADD, 1, R(1), R(3), 0, 0, 10);
    t.e(f, b1, TAC_ADD, 1, R(1), R(5), 0, 0, 11);
    t.e(f, b1, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 12);
    t.e(f, b2, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 13);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {2}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FUSE_CONST_PAIR));
    EXPECT_EQ(plain[1], dense(VM_FUSE_CONST_CONST));
    EXPECT_EQ(plain[2], dense(VM_FUSE_CONST_PAIR));
    EXPECT_EQ(plain[3], dense(VM_FAST_CONST));
    EXPECT_EQ(plain[4], dense(VM_FUSE_MOV_MOV_LT_U_BR));
    EXPECT_EQ(plain[5], dense(VM_FUSE_MOV_LT_U_BR));
    for (u64 fuel : {0ull, 100ull}) {
        EXPECT_EQ(run_fn(t.m, f, {2}, fuel).value, 62u) << fuel;
        EXPECT_EQ(run_fn(t.m, f, {static_cast<u64>(-1)}, fuel).value, 5u) << fuel;
    }
    EXPECT_EQ(run_fn(t.m, f, {2}, 100).count, 12);
    sweep(t.m, f, {2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "");
    sweep(t.m, f, {7}, {1, 2, 3, 4, 5, 6, 7, 8, 13}, "");
}

// A function (never called) that stores global g's word: a storage global's
// address then stays the global's own code instead of a constant.
static void store_word_somewhere(TB &t, u32 g) {
    u32 w = t.add_fn("store_word", 1, 1);
    u32 b = t.block(w);
    t.e(w, b, TAC_STORE_GLOBAL, TAC_NONE, I(g), R(0));
    t.e(w, b, TAC_RET, TAC_NONE, R(0));
}

// A storage global's block address is a constant where no function stores
// the global's word: a constant record, in its groups (here the constants in
// a row and a field's access through a constant), with the same results and
// counts in both loops; a global whose word some function stores keeps the
// global's code.
TEST(VmFuse, StorageGlobalAddressIsAConstantUnlessItsWordIsStored) {
    for (bool stored : {false, true}) {
        TB t;
        const u32 blk = tac_module_add_global(t.m, "blk", 3, RK_I64);
        t.m->globals[blk].storage_size = 16;
        t.m->globals[blk].align = 8;
        if (stored) store_word_somewhere(t, blk);
        u32 f = t.add_fn("f", 1, 8);
        t.kind(f, 1, RK_PTR);
        t.kind(f, 3, RK_PTR);
        u32 b = t.block(f);
        t.e(f, b, TAC_GLOBAL_ADDR, 1, I(blk), N(), 0, 0, 1);
        t.e(f, b, TAC_CONST_INT, 2, I(8), N(), 0, 0, 2);
        t.e(f, b, TAC_ADD, 3, R(1), R(2), 0, 0, 3);
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(3), R(0), 8, 0, 4);
        t.e(f, b, TAC_LOAD_PTR, 4, R(3), N(), 8, 0, 5);
        t.e(f, b, TAC_ADD, 5, R(4), R(0), 0, 0, 6);
        t.e(f, b, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 7);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {5}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(code[0], static_cast<u32>(stored ? VM_FAST_GLOBAL_ADDR : VM_FAST_CONST)) << stored;
        for (u64 x : {5ull, 21ull}) {
            EXPECT_EQ(run_fn(t.m, f, {x}, 0).value, 2 * x) << stored;
            FuseRun r = run_fn(t.m, f, {x}, 100);
            EXPECT_EQ(r.value, 2 * x) << stored;
            EXPECT_EQ(r.count, 7) << stored;
        }
        sweep(t.m, f, {5}, {1, 2, 3, 4, 5, 6, 7}, "");
        // The constant is the block's own address in every machine.
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        const u64 one = 9;
        EXPECT_EQ(zirk_vm_call(vm, f, &one, 1), 18u);
        EXPECT_EQ(reinterpret_cast<u64 *>(vm->globals[blk])[1], 9u) << stored;
        // A reset clears the block where it is, so the prepared constant
        // still names it (the sanitizer build sees a write to a freed block
        // otherwise).
        const u64 block = vm->globals[blk];
        ASSERT_TRUE(zirk_vm_reset(vm));
        EXPECT_EQ(vm->globals[blk], block) << stored;
        EXPECT_EQ(reinterpret_cast<u64 *>(block)[1], 0u) << stored;
        const u64 two = 4;
        EXPECT_EQ(zirk_vm_call(vm, f, &two, 1), 8u);
        EXPECT_EQ(reinterpret_cast<u64 *>(vm->globals[blk])[1], 4u) << stored;
        zirk_vm_destroy(vm);
    }
}

// A global's address and the copy, the product-and-sum or the add after it:
// one group each in the plain loop. A global with storage gives its block's
// address, a word global the word's; the fuel counts every member.
TEST(VmFuse, GlobalAddressPairsRunAsOneGroup) {
    TB t;
    const u32 blk = tac_module_add_global(t.m, "blk", 3, RK_I64);
    t.m->globals[blk].storage_size = 16;
    t.m->globals[blk].align = 8;
    const u32 word = tac_module_add_global(t.m, "word", 4, RK_I64);
    store_word_somewhere(t, blk);
    u32 f = t.add_fn("f", 1, 13);
    t.kind(f, 1, RK_PTR);
    t.kind(f, 2, RK_PTR);
    u32 b = t.block(f);
    t.e(f, b, TAC_GLOBAL_ADDR, 1, I(blk), N(), 0, 0, 1);
    t.e(f, b, TAC_CAST, 2, R(1), N(), RK_PTR | (RK_PTR << 8), 0, 2);
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(2), R(0), 8, 0, 3);
    t.e(f, b, TAC_GLOBAL_ADDR, 3, I(word), N(), 0, 0, 4);
    t.e(f, b, TAC_MUL, 4, R(0), R(0), 0, 0, 5);
    t.e(f, b, TAC_ADD, 5, R(4), R(3), 0, 0, 6);
    t.e(f, b, TAC_SUB, 6, R(5), R(3), 0, 0, 7);
    t.e(f, b, TAC_GLOBAL_ADDR, 7, I(blk), N(), 0, 0, 8);
    t.e(f, b, TAC_ADD, 8, R(7), R(0), 0, 0, 9);
    t.e(f, b, TAC_SUB, 9, R(8), R(7), 0, 0, 10);
    t.e(f, b, TAC_LOAD_PTR, 10, R(1), N(), 8, 0, 11);
    t.e(f, b, TAC_ADD, 11, R(6), R(9), 0, 0, 12);
    t.e(f, b, TAC_ADD, 12, R(11), R(10), 0, 0, 13);
    t.e(f, b, TAC_RET, TAC_NONE, R(12), N(), 0, 0, 14);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {3}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FUSE_GLOBAL_ADDR_MOV));
    EXPECT_EQ(plain[3], dense(VM_FUSE_GLOBAL_ADDR_MUL_ADD));
    EXPECT_EQ(plain[4], dense(VM_FUSE_MUL_ADD));
    EXPECT_EQ(plain[7], dense(VM_FUSE_GLOBAL_ADDR_ADD));
    EXPECT_EQ(code[0], static_cast<u32>(VM_FAST_GLOBAL_ADDR));
    for (u64 x : {3ull, 10ull}) {
        EXPECT_EQ(run_fn(t.m, f, {x}, 0).value, x * x + 2 * x);
        FuseRun r = run_fn(t.m, f, {x}, 100);
        EXPECT_EQ(r.value, x * x + 2 * x);
        EXPECT_EQ(r.count, 14);
    }
    sweep(t.m, f, {3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "");
    // A component's dependency table may gain or lose its block in a hot
    // reload that keeps the code reading it: its address stays the general
    // instruction, which asks the module each time.
    const u32 deps = tac_module_add_global(t.m, "Card$deps", 9, RK_I64);
    u32 g = t.add_fn("g", 0, 2);
    u32 gb = t.block(g);
    t.e(g, gb, TAC_GLOBAL_ADDR, 0, I(deps), N(), 0, 0, 1);
    t.e(g, gb, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 2);
    code.clear();
    plain.clear();
    prepared_ops(t.m, g, {}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(code[0], static_cast<u32>(TAC_GLOBAL_ADDR));
}

// An index check: the index cast to u64 (a copy), an unsigned < and the
// branch run as one group in the plain loop; a negative index fails the
// check in both loops, and the fuel counts every member.
TEST(VmFuse, IndexCheckOfACopiedIndexIsOneGroup) {
    TB t;
    u32 f = t.add_fn("f", 2, 5);
    t.kind(f, 1, RK_U64);
    t.kind(f, 2, RK_U64);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CAST, 2, R(0), N(), RK_I64 | (RK_U64 << 8), 0, 1);
    t.e(f, b0, TAC_CMP_LT, 3, R(2), R(1), 0, 0, 2);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(3), I(b1), b2, 0, 3);
    t.e(f, b1, TAC_ADD, 4, R(2), R(3), 0, 0, 4);
    t.e(f, b1, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 5);
    t.e(f, b2, TAC_CONST_INT, 4, I(7), N(), 0, 0, 6);
    t.e(f, b2, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 7);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {3, 5}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(code[0], static_cast<u32>(VM_FAST_MOV));
    EXPECT_EQ(plain[0], dense(VM_FUSE_MOV_LT_U_BR));
    EXPECT_EQ(plain[1], dense(VM_FUSE_LT_U_BR));
    struct { u64 a, b, want; } cases[] = {{3, 5, 4}, {5, 5, 7}, {static_cast<u64>(-1), 5, 7}, {0, 1, 1}};
    for (auto &c : cases) {
        EXPECT_EQ(run_fn(t.m, f, {c.a, c.b}, 0).value, c.want) << c.a;
        FuseRun r = run_fn(t.m, f, {c.a, c.b}, 100);
        EXPECT_EQ(r.value, c.want) << c.a;
        EXPECT_EQ(r.count, 5) << c.a;
    }
    sweep(t.m, f, {3, 5}, {1, 2, 3, 4, 5}, "");
    sweep(t.m, f, {9, 5}, {1, 2, 3, 6, 7}, "");
}

// A return goes back to the call that made its frame. A frame made at one
// depth serves every call at that depth: taken by an inline push from one
// function, then, grown by the full push, from another, its return must
// reach the second caller, not the first one's call site. Both loops.
TEST(VmFuse, AReturnReachesTheCallThatMadeItsFrame) {
    for (i64 fuel : {0, 100000}) {
        TB t;
        u32 small = build_inc(t, "small");  // small(x) = x + 1
        u32 big = t.add_fn("big", 1, 40);  // big(x) = x + 1000 through its 40th register
        u32 g0 = t.block(big);
        t.e(big, g0, TAC_CONST_INT, 39, I(1000));
        t.e(big, g0, TAC_ADD, 39, R(0), R(39));
        t.e(big, g0, TAC_RET, TAC_NONE, R(39));
        u32 p1 = build_twice(t, "p1", small);  // small(small(5)) = 7
        u32 p2 = t.add_fn("p2", 0, 4);  // big(7) + 1, then small of it = 1009
        u32 b0 = t.block(p2);
        t.e(p2, b0, TAC_CONST_INT, 0, I(7));
        t.e(p2, b0, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(p2, b0, TAC_CALL, 1, I(big), N(), 1);
        t.e(p2, b0, TAC_CONST_INT, 3, I(1));
        t.e(p2, b0, TAC_ADD, 1, R(1), R(3));
        t.e(p2, b0, TAC_ARG, TAC_NONE, R(1), I(0));
        t.e(p2, b0, TAC_CALL, 2, I(small), N(), 1);
        t.e(p2, b0, TAC_RET, TAC_NONE, R(2));
        u32 f = t.add_fn("f", 0, 4);  // p1() * 10000 + p2()
        u32 f0 = t.block(f);
        t.e(f, f0, TAC_CALL, 0, I(p1), N(), 0);
        t.e(f, f0, TAC_CALL, 1, I(p2), N(), 0);
        t.e(f, f0, TAC_CONST_INT, 2, I(10000));
        t.e(f, f0, TAC_MUL, 0, R(0), R(2));
        t.e(f, f0, TAC_ADD, 0, R(0), R(1));
        t.e(f, f0, TAC_RET, TAC_NONE, R(0));
        for (int twice = 0; twice < 2; twice++) {  // the second time every frame is made already
            FuseRun r = run_fn(t.m, f, {}, static_cast<u64>(fuel));
            EXPECT_EQ(r.value, 7u * 10000 + 1009) << "fuel " << fuel;
            EXPECT_EQ(r.error, "") << "fuel " << fuel;
        }
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = fuel;
        VmState *vm = zirk_vm_create(t.m, &o);
        ASSERT_NE(vm, nullptr);
        for (int k = 0; k < 3; k++) EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), 7u * 10000 + 1009) << k;
        EXPECT_EQ(vm->error, nullptr);
        zirk_vm_destroy(vm);
    }
}

// A load and the add after it write only the sum where the add reads the
// loaded value once and nothing else reads it: an add of the value to itself
// or a later read keeps the full pair. A null address traps at the load in
// both forms, as native code stops there.
TEST(VmFuse, BareLoadAddOnlyWhereTheAddAloneReads) {
    struct Form {
        int add;   // 0 loaded + x, 1 x + loaded, 2 loaded + loaded, 3 loaded + x then + loaded again
        u32 load;  // the plain code of the load
    };
    const Form forms[] = {
        {0, VM_FUSE_LOAD_PTR_ADD_BARE},
        {1, VM_FUSE_LOAD_PTR_ADD_BARE},
        {2, VM_FUSE_LOAD_PTR_ADD},
        {3, VM_FUSE_LOAD_PTR_ADD},
    };
    for (const Form &c : forms) {
        TB t;
        u32 f = t.add_fn("f", 2, 6);  // f(x, through): the value at x's slot, or at address 0 when through is 0
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 2, I(16), N(), 0, 0, 1);
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(2), R(0), 8, 0, 2);
        t.e(f, b, TAC_MUL, 3, R(1), R(2), 0, 0, 3);
        t.e(f, b, TAC_LOAD_PTR, 4, R(3), N(), 8, 0, 4);
        if (c.add == 1) t.e(f, b, TAC_ADD, 5, R(0), R(4), 0, 0, 5);
        else if (c.add == 2) t.e(f, b, TAC_ADD, 5, R(4), R(4), 0, 0, 5);
        else t.e(f, b, TAC_ADD, 5, R(4), R(0), 0, 0, 5);
        if (c.add == 3) t.e(f, b, TAC_ADD, 5, R(5), R(4), 0, 0, 6);
        t.e(f, b, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 7);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {40, 1}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[3], dense(c.load)) << c.add;
        EXPECT_EQ(plain[4], dense(c.add == 3 ? VM_FUSE_ADD_ADD : VM_FUSE_ADD_RET)) << c.add;  // the add keeps its own code
        const u64 x = 40;
        const u64 want = c.add == 2 ? 2 * x : c.add == 3 ? 3 * x : 2 * x;
        EXPECT_EQ(run_fn(t.m, f, {x, 1}, 0).value, want) << c.add;
        EXPECT_EQ(run_fn(t.m, f, {x, 1}, 1000).value, want) << c.add;
        for (u64 fuel : {0ull, 1000ull})
            EXPECT_EQ(run_fn(t.m, f, {x, 0}, fuel).error, "trap: null pointer read at t.zk:4:1\n") << c.add << " " << fuel;
        std::vector<u32> lines;
        for (u32 i = 0; i < code.size() - 1; i++) lines.push_back(t.fn(f)->blocks[b].instrs[i].pos.line);
        sweep(t.m, f, {40, 1}, lines, "");
    }
}

// A loop that sums through a pointer stepped up to an end address: with an
// unsigned compare the load, the sum, the step, the compare and the branch
// run as one group; a signed compare keeps the bare load and add apart from
// the step. Both give the records' results, trap lines and fuel counts.
TEST(VmFuse, PointerSteppedLoopRunsAsOneGroup) {
    for (int uns = 0; uns < 2; uns++) {
        TB t;
        u32 f = t.add_fn("f", 1, 10);  // f(x): two words of x summed through a pointer
        if (uns)
            for (u32 r : {1u, 3u, 5u, 7u}) t.kind(f, r, RK_U64);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        t.e(f, b0, TAC_ALLOCA, 1, I(32), N(), 0, 0, 1);
        t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(1), R(0), 8, 0, 2);
        t.e(f, b0, TAC_CONST_INT, 2, I(8), N(), 0, 0, 3);
        t.e(f, b0, TAC_ADD, 3, R(1), R(2), 0, 0, 4);
        t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(3), R(0), 8, 0, 5);
        t.e(f, b0, TAC_CONST_INT, 4, I(16), N(), 0, 0, 6);
        t.e(f, b0, TAC_ADD, 5, R(1), R(4), 0, 0, 7);  // the end address
        t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 8);
        t.e(f, b0, TAC_ADD, 7, R(1), R(6), 0, 0, 9);  // the pointer
        t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 10);
        t.e(f, b1, TAC_LOAD_PTR, 8, R(7), N(), 8, 0, 11);
        t.e(f, b1, TAC_ADD, 6, R(6), R(8), 0, 0, 12);
        t.e(f, b1, TAC_ADD, 7, R(7), R(2), 0, 0, 13);
        t.e(f, b1, TAC_CMP_LT, 9, R(7), R(5), 0, 0, 14);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(9), I(b1), b2, 0, 15);
        t.e(f, b2, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 16);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {40}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[10], dense(uns ? VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR : VM_FUSE_LOAD_PTR_ADD_BARE)) << uns;
        // The group's other records keep their own codes (the sum alone before
        // the step and test group, which it would enter whole).
        EXPECT_EQ(plain[11], dense(VM_FAST_ADD));
        EXPECT_EQ(plain[12], dense(uns ? VM_FUSE_ADD_LT_U_BR_BARE : VM_FUSE_ADD_LT_BR_BARE));
        EXPECT_EQ(run_fn(t.m, f, {40}, 0).value, 80u) << uns;
        EXPECT_EQ(run_fn(t.m, f, {40}, 1000).value, 80u) << uns;
        std::vector<u32> lines;
        for (u32 l = 1; l <= 10; l++) lines.push_back(l);
        for (int round = 0; round < 2; round++)
            for (u32 l = 11; l <= 15; l++) lines.push_back(l);
        lines.push_back(16);
        sweep(t.m, f, {40}, lines, "");
        VmState *vm = zirk_vm_create(t.m, nullptr);  // the checked loop without fuel
        ASSERT_NE(vm, nullptr);
        vm->checked = true;
        const u64 arg = 40;
        EXPECT_EQ(zirk_vm_call(vm, f, &arg, 1), 80u) << uns;
        EXPECT_EQ(vm->error, nullptr) << uns;
        zirk_vm_destroy(vm);
    }
}

// The bare array groups (nothing written but the last result) only where
// the product, the address and the loaded value are read by the next
// member alone: a later read of one of them, a store of the address itself,
// an add of the product to itself or a second use of the loaded value keep
// the full group. Results, trap lines and fuel counts are the records'.
TEST(VmFuse, BareArrayGroupsOnlyWhereNothingElseReads) {
    struct Form {
        int tail;     // 0 none, 1 reads the address again, 2 stores the address, 3 adds the product to itself,
                      // 4 reads the loaded value again
        u32 store;    // the plain code of the store's multiply
        u32 load;     // the plain code of the load's multiply
        u64 want;     // f(40)
    };
    const Form forms[] = {
        {0, VM_FUSE_MUL_ADD_STORE_PTR_BARE, VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE, 80},
        {1, VM_FUSE_MUL_ADD_STORE_PTR, VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE, 80},
        {2, VM_FUSE_MUL_ADD_STORE_PTR, VM_FUSE_MUL_ADD_LOAD_PTR_ADD, 40},
        {3, VM_FUSE_MUL_ADD_STORE_PTR, VM_FUSE_MUL_ADD_LOAD_PTR_ADD, 80},
        {4, VM_FUSE_MUL_ADD_STORE_PTR_BARE, VM_FUSE_MUL_ADD_LOAD_PTR_ADD, 120},
    };
    for (const Form &c : forms) {
        TB t;
        u32 f = t.add_fn("f", 1, 9);
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 1, I(64), N(), 0, 0, 1);
        if (c.tail == 3) {  // element 0 through (base / 2) * 1 + itself
            t.e(f, b, TAC_CONST_INT, 2, I(2), N(), 0, 0, 2);
            t.e(f, b, TAC_DIV, 3, R(1), R(2), 0, 0, 3);
            t.e(f, b, TAC_CONST_INT, 2, I(1), N(), 0, 0, 3);
        } else {  // element 2 through 2 * 8 + base
            t.e(f, b, TAC_CONST_INT, 2, I(8), N(), 0, 0, 2);
            t.e(f, b, TAC_CONST_INT, 3, I(2), N(), 0, 0, 3);
        }
        const u32 store_at = c.tail == 3 ? 4 : 3;
        t.e(f, b, TAC_MUL, 4, R(3), R(2), 0, 0, 4);
        t.e(f, b, TAC_ADD, 4, R(4), R(c.tail == 3 ? 4 : 1), 0, 0, 5);
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(4), R(c.tail == 2 ? 4 : 0), 8, 0, 6);
        t.e(f, b, TAC_MUL, 5, R(3), R(2), 0, 0, 7);
        t.e(f, b, TAC_ADD, 5, R(5), R(c.tail == 3 ? 5 : 1), 0, 0, 8);
        t.e(f, b, TAC_LOAD_PTR, 6, R(5), N(), 8, 0, 9);
        t.e(f, b, TAC_ADD, 7, R(6), R(0), 0, 0, 10);
        if (c.tail == 1) {  // + address - address
            t.e(f, b, TAC_ADD, 7, R(7), R(4), 0, 0, 11);
            t.e(f, b, TAC_SUB, 7, R(7), R(4), 0, 0, 12);
        } else if (c.tail == 2) {  // the loaded address, less the address, plus x
            t.e(f, b, TAC_SUB, 7, R(7), R(5), 0, 0, 11);
        } else if (c.tail == 4) {
            t.e(f, b, TAC_ADD, 7, R(7), R(6), 0, 0, 11);
        }
        t.e(f, b, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 13);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {40}, &code, &plain, nullptr, nullptr);
        const u32 load_at = store_at + 3;
        EXPECT_EQ(plain[store_at], dense(c.store)) << c.tail;
        EXPECT_EQ(plain[load_at], dense(c.load)) << c.tail;
        EXPECT_EQ(run_fn(t.m, f, {40}, 0).value, c.want) << c.tail;
        EXPECT_EQ(run_fn(t.m, f, {40}, 1000).value, c.want) << c.tail;
        std::vector<u32> lines;
        for (u32 i = 0; i < code.size() - 1; i++) lines.push_back(t.fn(f)->blocks[b].instrs[i].pos.line);
        sweep(t.m, f, {40}, lines, "");
    }
}

// The checked loop without fuel steps through a fused compare-and-branch, a
// plain branch and a plain jump by their plain targets: back edges count the
// budget and the iteration limit exactly as the way through BACK does (the
// same loops run with fuel), so the hook runs as often and the limit traps at
// the same pass, on the same line.
static u32 s_budget_calls;
TEST(VmFuse, CheckedBackEdgesOfFusedBranchesCountAsEver) {
    for (u64 limit : {0ull, 1000ull}) {
        // [shape][fuel]: hook calls, iterations; shape 0 the fused
        // compare-and-branch, 1 a branch on a copy, 2 a back edge by a jump
        u64 seen[3][2][2] = {};
        std::string err[3][2];
        for (int shape = 0; shape < 3; shape++) {
            for (int fuel = 0; fuel < 2; fuel++) {
                TB t;
                u32 f = t.add_fn("loop", 0, 5);  // counts r0 to 5000
                u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
                t.e(f, b0, TAC_CONST_INT, 0, I(0), N(), 0, 0, 1);
                t.e(f, b0, TAC_CONST_INT, 1, I(5000), N(), 0, 0, 2);
                t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 3);
                t.e(f, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 4);
                t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 5);
                t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 6);
                t.e(f, b1, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 7);
                if (shape) t.e(f, b1, TAC_OR, 2, R(2), R(4), 0, 0, 8);
                t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(shape == 2 ? b3 : b1), b2, 0, 9);
                t.e(f, b2, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 10);
                t.e(f, b3, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 11);
                std::vector<u32> code, plain;
                prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
                // (step and bound constant registers: read from the records)
                EXPECT_EQ(plain[5], dense(shape ? VM_FAST_ADD : VM_FUSE_ADDKK_LT_BR_BARE));
                if (shape == 2) {
                    EXPECT_EQ(plain[8], dense(VM_FAST_BRANCH));
                    EXPECT_EQ(plain[10], dense(VM_FAST_JUMP));
                }
                VmState *vm = zirk_vm_create(t.m, nullptr);
                ASSERT_NE(vm, nullptr);
                vm->checked = true;
                if (fuel) vm->fuel = 1000000000;
                vm->iter_limit = static_cast<i64>(limit);
                s_budget_calls = 0;
                vm->budget_hook = [](VmState *) {
                    s_budget_calls++;
                    return 0;
                };
                u64 r = zirk_vm_call(vm, f, nullptr, 0);
                seen[shape][fuel][0] = s_budget_calls;
                seen[shape][fuel][1] = static_cast<u64>(vm->iter_count);
                err[shape][fuel] = vm->error ? vm->error : "";
                if (!limit) {
                    EXPECT_EQ(r, 5000u);
                }
                zirk_vm_destroy(vm);
            }
        }
        for (int shape = 0; shape < 3; shape++)
            for (int fuel = 0; fuel < 2; fuel++) {
                EXPECT_EQ(seen[shape][fuel][0], seen[0][1][0]) << limit << " " << shape << " " << fuel;
                EXPECT_EQ(seen[shape][fuel][1], seen[0][1][1]) << limit << " " << shape << " " << fuel;
                EXPECT_EQ(err[shape][fuel], limit ? "trap: iteration limit exceeded at t.zk:6:1\n" : "")
                    << limit << " " << shape << " " << fuel;
            }
        EXPECT_GT(seen[0][1][0], 0u) << limit;
    }
}

}  // namespace

// The groups the set's lowered programs run most, in one loop: a bound
// constant, the array's global address and the copied index check; the
// element's offset from a constant; the element loaded through the product
// and sum (the product read again later, so it is written, and once bare);
// the loop's jump to its step and test. f(n) sums 2 * a[i] + 8 * i for i
// below n over a global array of 8 whose first three are 100, 200, 300; an
// index of 8 or more fails the check. The fuel counts every member.
TEST(VmFuse, ArrayLoopGroupsRunAsOne) {
    TB t;
    const u32 blk = tac_module_add_global(t.m, "arr", 3, RK_I64);
    t.m->globals[blk].storage_size = 64;
    t.m->globals[blk].align = 8;
    store_word_somewhere(t, blk);
    u32 f = t.add_fn("f", 1, 32);
    for (u32 r : {6u, 9u}) t.kind(f, r, RK_U64);
    for (u32 r : {4u, 12u, 15u, 30u, 31u}) t.kind(f, r, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f), b5 = t.block(f);
    t.e(f, b0, TAC_GLOBAL_ADDR, 30, I(blk), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 21, I(100), N(), 0, 0, 2);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(30), R(21), 8, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 20, I(8), N(), 0, 0, 4);
    t.e(f, b0, TAC_ADD, 31, R(30), R(20), 0, 0, 5);
    t.e(f, b0, TAC_ADD, 21, R(21), R(21), 0, 0, 6);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(31), R(21), 8, 0, 7);
    t.e(f, b0, TAC_ADD, 31, R(31), R(20), 0, 0, 8);
    t.e(f, b0, TAC_CONST_INT, 21, I(300), N(), 0, 0, 9);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(31), R(21), 8, 0, 10);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 11);   // the sum
    t.e(f, b0, TAC_CONST_INT, 3, I(-1), N(), 0, 0, 12);  // the index, stepped before its first test
    t.e(f, b0, TAC_CONST_INT, 22, I(1), N(), 0, 0, 13);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 14);
    t.e(f, b1, TAC_CONST_INT, 9, I(8), N(), 0, 0, 15);
    t.e(f, b1, TAC_GLOBAL_ADDR, 4, I(blk), N(), 0, 0, 16);
    t.e(f, b1, TAC_CAST, 5, R(3), N(), RK_I64 | (RK_I64 << 8), 0, 17);
    t.e(f, b1, TAC_CAST, 6, R(5), N(), RK_I64 | (RK_U64 << 8), 0, 18);
    t.e(f, b1, TAC_CMP_LT, 7, R(6), R(9), 0, 0, 19);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(7), I(b3), b4, 0, 20);
    t.e(f, b3, TAC_CONST_INT, 10, I(8), N(), 0, 0, 21);
    t.e(f, b3, TAC_MUL, 11, R(5), R(10), 0, 0, 22);
    t.e(f, b3, TAC_ADD, 12, R(4), R(11), 0, 0, 23);
    t.e(f, b3, TAC_LOAD_PTR, 13, R(12), N(), 8, 0, 24);
    t.e(f, b3, TAC_MUL, 14, R(5), R(10), 0, 0, 25);
    t.e(f, b3, TAC_ADD, 15, R(14), R(4), 0, 0, 26);
    t.e(f, b3, TAC_LOAD_PTR, 16, R(15), N(), 8, 0, 27);
    t.e(f, b3, TAC_SUB, 17, R(13), R(16), 0, 0, 28);  // 0: both loads read the same element
    t.e(f, b3, TAC_ADD, 2, R(2), R(13), 0, 0, 29);
    t.e(f, b3, TAC_ADD, 2, R(2), R(16), 0, 0, 30);
    t.e(f, b3, TAC_ADD, 2, R(2), R(11), 0, 0, 31);  // the product, read again
    t.e(f, b3, TAC_ADD, 2, R(2), R(17), 0, 0, 32);
    t.e(f, b3, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 33);
    t.e(f, b2, TAC_ADD, 3, R(3), R(22), 0, 0, 34);
    t.e(f, b2, TAC_CMP_LT, 18, R(3), R(0), 0, 0, 35);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(18), I(b1), b5, 0, 36);
    t.e(f, b4, TAC_TRAP, TAC_NONE, N(), N(), 0, 0, 37);
    t.e(f, b4, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 38);
    t.e(f, b5, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 39);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {2}, &code, &plain, nullptr, nullptr);
    // Laid out by block: b0 at 0 (14 records), b1 at 14, b2 at 20, b3 at 23.
    EXPECT_EQ(plain[13], dense(VM_FUSE_JUMP_ADD_LT_BR));  // enters the loop at its step and test
    EXPECT_EQ(plain[14], dense(VM_FAST_CONST));
    EXPECT_EQ(plain[15], dense(VM_FUSE_GLOBAL_ADDR_MOV_MOV_LT_U_BR));
    EXPECT_EQ(plain[20], dense(VM_FUSE_ADD_LT_BR_BARE));
    EXPECT_EQ(plain[23], dense(VM_FUSE_CONST_THEN_MUL_ADD_LOAD_PTR));
    EXPECT_EQ(plain[24], dense(VM_FUSE_MUL_ADD_LOAD_PTR));
    EXPECT_EQ(plain[27], dense(VM_FUSE_MUL_ADD_LOAD_PTR_BARE));
    EXPECT_EQ(plain[35], dense(VM_FUSE_JUMP_ADD_LT_BR));
    EXPECT_EQ(code[13], static_cast<u32>(VM_FAST_JUMP));
    EXPECT_EQ(code[24], static_cast<u32>(VM_FAST_MUL));
    // Lines in the order they run: b0, b2, then per element b1, b3, b2.
    auto lines_of = [](i64 n, bool out) {
        std::vector<u32> l;
        for (u32 k = 1; k <= 14; k++) l.push_back(k);
        for (u32 k = 34; k <= 36; k++) l.push_back(k);
        for (i64 i = 0; i < n; i++) {
            for (u32 k = 15; k <= 20; k++) l.push_back(k);
            if (out && i == n - 1) {
                l.push_back(37);
                return l;
            }
            for (u32 k = 21; k <= 33; k++) l.push_back(k);
            for (u32 k = 34; k <= 36; k++) l.push_back(k);
        }
        l.push_back(39);
        return l;
    };
    for (i64 n : {0, 1, 3, 8}) {
        u64 want = 0;
        for (i64 i = 0; i < n; i++) want += 2 * (i < 3 ? 100 * (i + 1) : 0) + 8 * i;
        EXPECT_EQ(run_fn(t.m, f, {static_cast<u64>(n)}, 0).value, want) << n;
        FuseRun r = run_fn(t.m, f, {static_cast<u64>(n)}, 100000);
        EXPECT_EQ(r.value, want) << n;
        EXPECT_EQ(r.count, static_cast<i64>(lines_of(n, false).size())) << n;
    }
    for (u64 fuel : {0ull, 100000ull}) EXPECT_EQ(run_fn(t.m, f, {9}, fuel).error, "trap\n") << fuel;
    sweep(t.m, f, {3}, lines_of(3, false), "");
    sweep(t.m, f, {9}, lines_of(9, true), "trap\n");
}

// An f64 product and the add after it: one group, the value the same as one
// instruction at a time, the fuel every member (the product is read again
// later, so it is written as well as handed on). A product the next sub or
// product alone reads goes with it, the product not written.
TEST(VmFuse, FloatProductPairsRunAsOneGroup) {
    TB t;
    u32 f = t.add_fn("f", 3, 10, RK_F64);
    for (u32 r = 0; r < 10; r++) t.kind(f, r, RK_F64);
    u32 b = t.block(f);
    t.e(f, b, TAC_MUL, 3, R(0), R(1), 0, 0, 1);
    t.e(f, b, TAC_ADD, 4, R(3), R(2), 0, 0, 2);
    t.e(f, b, TAC_MUL, 5, R(4), R(0), 0, 0, 3);
    t.e(f, b, TAC_SUB, 6, R(5), R(1), 0, 0, 4);
    t.e(f, b, TAC_MUL, 7, R(6), R(6), 0, 0, 5);
    t.e(f, b, TAC_MUL, 8, R(7), R(3), 0, 0, 6);
    t.e(f, b, TAC_RET, TAC_NONE, R(8), N(), 0, 0, 7);
    auto bits = [](double d) {
        u64 u;
        memcpy(&u, &d, 8);
        return u;
    };
    const double x = 1.5, y = -2.25, z = 0.1;
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {bits(x), bits(y), bits(z)}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FUSE_PAIR_KEPT_FMUL_FADD_A));
    EXPECT_EQ(plain[1], dense(VM_FAST_FADD));
    EXPECT_EQ(plain[2], dense(VM_FUSE_PAIR_FMUL_FSUB_A));
    EXPECT_EQ(plain[3], dense(VM_FAST_FSUB));
    EXPECT_EQ(plain[4], dense(VM_FUSE_PAIR_FMUL_FMUL_A));
    EXPECT_EQ(plain[5], dense(VM_FAST_FMUL));
    volatile double p = x * y, s = p + z, q = s * x, d = q - y, sq = d * d, want = sq * p;
    for (u64 fuel : {0ull, 100ull}) {
        FuseRun r = run_fn(t.m, f, {bits(x), bits(y), bits(z)}, fuel);
        EXPECT_EQ(r.value, bits(want)) << fuel;
        if (fuel) {
            EXPECT_EQ(r.count, 7);
        }
    }
    sweep(t.m, f, {bits(x), bits(y), bits(z)}, {1, 2, 3, 4, 5, 6, 7}, "");
}

// Every f64 pair of a sum, difference or product whose value the next such
// record reads once, as its operand A or B, alone (the value not written) or
// with a reader after it (written too): one code per pair and way, the value
// (the operands in their order) and the fuel as one instruction at a time, in
// both loops. The first value read twice by the second keeps the records
// apart (a product and a sum so go as the sum's own group).
TEST(VmFuse, FloatPairsHandTheFirstValueOn) {
    static const u32 k_ops[] = {TAC_ADD, TAC_SUB, TAC_MUL};
    auto bits = [](double d) {
        u64 u;
        memcpy(&u, &d, 8);
        return u;
    };
    auto apply = [](u32 op, double a, double b) {
        volatile double x = a, y = b;
        return op == TAC_ADD ? x + y : op == TAC_SUB ? x - y : x * y;
    };
    const double x = 1.75, y = -0.3, z = 2.5;
    // f(x, y, z) = z' (x F y) S' z', and with `kept` that plus (x F y)^2,
    // where the square reads the first value again after the second.
    for (u32 kept = 0; kept < 2; kept++)
        for (u32 fi = 0; fi < 3; fi++)
            for (u32 si = 0; si < 3; si++)
                for (u32 side = 0; side < 2; side++) {
                    TB t;
                    u32 f = t.add_fn("f", 3, 8, RK_F64);
                    for (u32 r = 0; r < 8; r++) t.kind(f, r, RK_F64);
                    u32 b = t.block(f);
                    t.e(f, b, k_ops[fi], 3, R(0), R(1), 0, 0, 1);
                    if (side == 0) t.e(f, b, k_ops[si], 4, R(3), R(2), 0, 0, 2);
                    else t.e(f, b, k_ops[si], 4, R(2), R(3), 0, 0, 2);
                    std::vector<u32> lines = {1, 2, 3};
                    if (kept) {
                        t.e(f, b, TAC_MUL, 5, R(3), R(3), 0, 0, 3);
                        t.e(f, b, TAC_ADD, 6, R(4), R(5), 0, 0, 4);
                        t.e(f, b, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 5);
                        lines = {1, 2, 3, 4, 5};
                    } else {
                        t.e(f, b, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 3);
                    }
                    const std::vector<u64> args = {bits(x), bits(y), bits(z)};
                    std::vector<u32> code, plain;
                    prepared_ops(t.m, f, args, &code, &plain, nullptr, nullptr);
                    const std::string at = std::to_string(kept) + "," + std::to_string(fi) + "," +
                                           std::to_string(si) + "," + std::to_string(side);
                    const u32 first = kept ? VM_FUSE_F_PAIR_KEPT : VM_FUSE_F_PAIR_FIRST;
                    EXPECT_EQ(plain[0], dense(first + (fi * 3 + si) * 2 + side)) << at;
                    EXPECT_EQ(plain[1], dense(VM_FAST_FADD + si)) << at;
                    const double v = apply(k_ops[fi], x, y);
                    double want = side == 0 ? apply(k_ops[si], v, z) : apply(k_ops[si], z, v);
                    if (kept) want = apply(TAC_ADD, want, apply(TAC_MUL, v, v));
                    for (bool checked : {false, true})
                        EXPECT_EQ(run_fn(t.m, f, args, 0, checked).value, bits(want)) << at;
                    FuseRun r = run_fn(t.m, f, args, 100);
                    EXPECT_EQ(r.value, bits(want)) << at;
                    EXPECT_EQ(r.count, static_cast<i64>(lines.size())) << at;
                    sweep(t.m, f, args, lines, "");
                }
    // r3 read twice by the next record: no pair there; r4 and r6, which the
    // next alone reads, go with it, r5 (read later too) not, as the next
    // starts a pair; r8, which the add reads twice, goes as the sum's group.
    TB t;
    u32 f = t.add_fn("f", 3, 10, RK_F64);
    for (u32 r = 0; r < 10; r++) t.kind(f, r, RK_F64);
    u32 b = t.block(f);
    t.e(f, b, TAC_SUB, 3, R(0), R(1), 0, 0, 1);
    t.e(f, b, TAC_MUL, 4, R(3), R(3), 0, 0, 2);
    t.e(f, b, TAC_ADD, 5, R(4), R(2), 0, 0, 3);
    t.e(f, b, TAC_SUB, 6, R(5), R(0), 0, 0, 4);
    t.e(f, b, TAC_MUL, 7, R(6), R(5), 0, 0, 5);
    t.e(f, b, TAC_MUL, 8, R(7), R(0), 0, 0, 6);
    t.e(f, b, TAC_ADD, 9, R(8), R(8), 0, 0, 7);
    t.e(f, b, TAC_RET, TAC_NONE, R(9), N(), 0, 0, 8);
    const std::vector<u64> args = {bits(x), bits(y), bits(z)};
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, args, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FAST_FSUB));
    EXPECT_EQ(plain[1], dense(VM_FUSE_PAIR_FMUL_FADD_A));
    EXPECT_EQ(plain[2], dense(VM_FAST_FADD));
    EXPECT_EQ(plain[3], dense(VM_FUSE_PAIR_FSUB_FMUL_A));
    EXPECT_EQ(plain[4], dense(VM_FAST_FMUL));
    EXPECT_EQ(plain[5], dense(VM_FUSE_FMUL_FADD));
    volatile double d = x - y, sq = d * d, s = sq + z, e = s - x, p = e * s, q = p * x, want = q + q;
    for (bool checked : {false, true}) EXPECT_EQ(run_fn(t.m, f, args, 0, checked).value, bits(want)) << checked;
    sweep(t.m, f, args, {1, 2, 3, 4, 5, 6, 7, 8}, "");
}

// Registers written only by one constant or global address at the start of
// blocks that transfers alone enter are written by the push, and the plain
// loop's transfers go past those records. Not so a register written with
// another value elsewhere (r6), or one a path may read before it is written
// (r12: its value is 0 where the loop never ran). f(n) = 52 n + 9, plus 100
// once the loop has run; the checked loop runs every record and counts it.
TEST(VmFuse, PresetRegistersArePassedOver) {
    TB t;
    const u32 word = tac_module_add_global(t.m, "word", 4, RK_I64);
    t.m->globals[word].has_init = true;
    t.m->globals[word].init_value = 40;
    u32 f = t.add_fn("f", 1, 13);
    t.kind(f, 5, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(1), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 3);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 4);
    t.e(f, b1, TAC_CONST_INT, 4, I(5), N(), 0, 0, 5);
    t.e(f, b1, TAC_GLOBAL_ADDR, 5, I(word), N(), 0, 0, 6);
    t.e(f, b1, TAC_CONST_INT, 6, I(7), N(), 0, 0, 7);
    t.e(f, b1, TAC_CONST_INT, 12, I(100), N(), 0, 0, 8);
    t.e(f, b1, TAC_LOAD_PTR, 7, R(5), N(), 8, 0, 9);
    t.e(f, b1, TAC_ADD, 8, R(4), R(6), 0, 0, 10);
    t.e(f, b1, TAC_ADD, 8, R(8), R(7), 0, 0, 11);
    t.e(f, b1, TAC_ADD, 2, R(2), R(8), 0, 0, 12);
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 13);
    t.e(f, b2, TAC_ADD, 3, R(3), R(1), 0, 0, 14);
    t.e(f, b2, TAC_CMP_LE, 10, R(3), R(0), 0, 0, 15);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(10), I(b1), b3, 0, 16);
    t.e(f, b3, TAC_CONST_INT, 6, I(9), N(), 0, 0, 17);
    t.e(f, b3, TAC_ADD, 11, R(2), R(6), 0, 0, 18);
    t.e(f, b3, TAC_ADD, 11, R(11), R(12), 0, 0, 19);
    t.e(f, b3, TAC_RET, TAC_NONE, R(11), N(), 0, 0, 20);
    {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_call(vm, f, std::vector<u64>{2}.data(), 1), 52u * 2 + 109);
        const VmPreparedFn *p = &vm->prepared_fns[f];
        ASSERT_TRUE(p->prepared & 1);
        EXPECT_EQ(p->preset_count, 2u);  // r4 and r5
        // b1 starts at 4; its branch goes on at 6, past r4 and r5.
        EXPECT_EQ(p->plain_code[15].dst, 6u * sizeof(VmInstr));
        EXPECT_EQ(p->plain_code[15].extra_reg, 16u * sizeof(VmInstr));
        EXPECT_EQ(p->plain_code[3].op, dense(VM_FUSE_JUMP_ADD_LE_BR));
        EXPECT_EQ(p->code[4].op, static_cast<u32>(VM_FAST_CONST));
        zirk_vm_destroy(vm);
    }
    auto lines_of = [](u64 n) {
        std::vector<u32> l = {1, 2, 3, 4, 14, 15, 16};
        for (u64 i = 0; i < n; i++) {
            for (u32 k = 5; k <= 13; k++) l.push_back(k);
            for (u32 k = 14; k <= 16; k++) l.push_back(k);
        }
        for (u32 k = 17; k <= 20; k++) l.push_back(k);
        return l;
    };
    for (u64 n : {0ull, 1ull, 3ull}) {
        const u64 want = 52 * n + 9 + (n ? 100 : 0);
        EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, want) << n;
        FuseRun r = run_fn(t.m, f, {n}, 100000);
        EXPECT_EQ(r.value, want) << n;
        EXPECT_EQ(r.count, static_cast<i64>(lines_of(n).size())) << n;
    }
    sweep(t.m, f, {2}, lines_of(2), "");
    // A call of f from g pushes f inline: the presets come with that push too.
    u32 g = t.add_fn("g", 1, 4);
    u32 gb = t.block(g);
    t.e(g, gb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 30);
    t.e(g, gb, TAC_CALL, 1, I(f), N(), 1, 0, 31);
    t.e(g, gb, TAC_ADD, 2, R(1), R(0), 0, 0, 32);
    t.e(g, gb, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 33);
    for (u64 fuel : {0ull, 100000ull}) EXPECT_EQ(run_fn(t.m, g, {3}, fuel).value, 52u * 3 + 109 + 3) << fuel;
}

// A one-argument call pushed inline into a function of one parameter that
// needs nothing cleared but has presets still gets them from the push, in a
// frame another function just wrote the same registers of (h). f(n) = 12 n
// (r4 and r5 preset to 5 and 7 in its loop), g(x) = f(x) + h(x) + f(x) + x;
// the second call of f is the inline push (the first prepares it).
TEST(VmFuse, OneArgumentPushWritesPresets) {
    TB t;
    u32 f = t.add_fn("f", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(1));
    t.e(f, b0, TAC_CONST_INT, 2, I(0));
    t.e(f, b0, TAC_CONST_INT, 3, I(0));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2));
    t.e(f, b1, TAC_CONST_INT, 4, I(5));
    t.e(f, b1, TAC_CONST_INT, 5, I(7));
    t.e(f, b1, TAC_ADD, 6, R(4), R(5));
    t.e(f, b1, TAC_ADD, 2, R(2), R(6));
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2));
    t.e(f, b2, TAC_ADD, 3, R(3), R(1));
    t.e(f, b2, TAC_CMP_LE, 7, R(3), R(0));
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(7), I(b1), b3);
    t.e(f, b3, TAC_RET, TAC_NONE, R(2));
    u32 h = t.add_fn("h", 1, 8);  // h(x) = 300, through r4 and r5
    u32 hb = t.block(h);
    t.e(h, hb, TAC_CONST_INT, 4, I(100));
    t.e(h, hb, TAC_CONST_INT, 5, I(200));
    t.e(h, hb, TAC_ADD, 1, R(4), R(5));
    t.e(h, hb, TAC_RET, TAC_NONE, R(1));
    u32 g = t.add_fn("g", 1, 8);
    u32 gb = t.block(g);
    t.e(g, gb, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, gb, TAC_CALL, 1, I(f), N(), 1);
    t.e(g, gb, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, gb, TAC_CALL, 2, I(h), N(), 1);
    t.e(g, gb, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(g, gb, TAC_CALL, 3, I(f), N(), 1);
    t.e(g, gb, TAC_ADD, 1, R(1), R(2));
    t.e(g, gb, TAC_ADD, 1, R(1), R(3));
    t.e(g, gb, TAC_ADD, 1, R(1), R(0));
    t.e(g, gb, TAC_RET, TAC_NONE, R(1));
    {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_call(vm, g, std::vector<u64>{3}.data(), 1), 25u * 3 + 300);
        const VmPreparedFn *p = &vm->prepared_fns[f];
        ASSERT_TRUE(p->prepared & 1);
        EXPECT_EQ(p->preset_count, 2u);  // r4 and r5
        EXPECT_EQ(p->reset_bare, 2u);    // one parameter, nothing cleared, presets to write
        zirk_vm_destroy(vm);
    }
    for (u64 x : {0ull, 1ull, 4ull})
        for (u64 fuel : {0ull, 100000ull}) EXPECT_EQ(run_fn(t.m, g, {x}, fuel).value, 25 * x + 300) << x << " " << fuel;
}

// The program of the two tests below: g(k) calls h, f, f, h, f on k and
// sums what they give; f's entry block is five constants. Gives g and f.
static void entry_constants_program(TB &t, u32 *g_out, u32 *f_out) {
    const u32 f = t.add_fn("f", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(3), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 2, I(10), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 4, I(1), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 5);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 6);
    t.e(f, b1, TAC_CMP_GT, 5, R(0), R(6), 0, 0, 7);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(5), I(b2), b3, 0, 8);
    t.e(f, b2, TAC_ADD, 3, R(3), R(1), 0, 0, 9);
    t.e(f, b2, TAC_SUB, 0, R(0), R(4), 0, 0, 10);
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 11);
    t.e(f, b3, TAC_ADD, 7, R(3), R(2), 0, 0, 12);
    t.e(f, b3, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 13);
    u32 h = t.add_fn("h", 1, 8);
    u32 hb = t.block(h);
    t.e(h, hb, TAC_ADD, 1, R(0), R(0), 0, 0, 20);
    t.e(h, hb, TAC_ADD, 2, R(1), R(0), 0, 0, 21);
    t.e(h, hb, TAC_CONST_INT, 4, I(77), N(), 0, 0, 22);
    t.e(h, hb, TAC_ADD, 6, R(2), R(4), 0, 0, 23);
    t.e(h, hb, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 24);
    const u32 g = t.add_fn("g", 1, 7);
    u32 gb = t.block(g);
    const u32 callee[5] = {h, f, f, h, f};
    for (u32 k = 0; k < 5; k++) {
        t.e(g, gb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 30 + 2 * k);
        t.e(g, gb, TAC_CALL, 1 + k, I(callee[k]), N(), 1, 0, 31 + 2 * k);
    }
    t.e(g, gb, TAC_ADD, 6, R(1), R(2), 0, 0, 40);
    for (u32 k = 3; k <= 5; k++) t.e(g, gb, TAC_ADD, 6, R(6), R(k), 0, 0, 38 + k);
    t.e(g, gb, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 44);
    *g_out = g;
    *f_out = f;
}

// A function with a loop whose entry block starts with constants: its plain
// copy's first record steps past them where the frame holds them from the
// function's last run in it, and runs them where another function ran there
// since (h writes the same registers; its first call, which prepares it,
// comes first, so the later one is an inline push). g(k) = 3 f(k) + 2 h(k),
// f(n) = 3n + 10, h(x) = 3x + 77; counts are those of every record.
TEST(VmFuse, EntryConstantsArePassedOverInTheFrameThatHoldsThem) {
    TB t;
    u32 g = 0, f = 0;
    entry_constants_program(t, &g, &f);
    {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_call(vm, g, std::vector<u64>{2}.data(), 1), 15u * 2 + 184);
        const VmPreparedFn *p = &vm->prepared_fns[f];
        ASSERT_TRUE(p->prepared & 1);
        EXPECT_EQ(p->preset_count, 0u);  // the entry's first record writes them, not the push
        EXPECT_EQ(p->plain_code[0].op, dense(VM_FUSE_ENTRY_PAST));
        EXPECT_EQ(p->plain_code[0].extra_reg, 4u);
        zirk_vm_destroy(vm);
    }
    for (u64 k : {0ull, 1ull, 5ull}) {
        const u64 want = 15 * k + 184;
        EXPECT_EQ(run_fn(t.m, g, {k}, 0).value, want) << k;
        EXPECT_EQ(run_fn(t.m, g, {k}, 0, true).value, want) << k;
        FuseRun r = run_fn(t.m, g, {k}, 100000);
        EXPECT_EQ(r.value, want) << k;
        EXPECT_EQ(r.count, static_cast<i64>(15 + 3 * (10 + 5 * k) + 2 * 5)) << k;
    }
}

// Fuel running out inside f's entry constants, on its first run (which
// writes them) and on the runs after it in the same frame (whose first
// record steps past them, or runs them after h), stops on the record where
// it stops with every record run one by one: every fuel from 1 on, g(k)
// for k of 2 and 3 (a step read from a register h wrote would leave f's
// loop after one pass).
TEST(VmFuse, FuelEndsInsideEntryConstantsWhereTheRecordsDo) {
    TB t;
    u32 g = 0, f = 0;
    entry_constants_program(t, &g, &f);
    (void)f;
    const std::vector<u32> h_lines = {20, 21, 22, 23, 24};
    for (u32 k : {2u, 3u}) {
        // f(k): the entry, the loop's test and k passes, the last test, the return.
        std::vector<u32> f_lines = {1, 2, 3, 4, 5, 6};
        for (u32 i = 0; i < k; i++) f_lines.insert(f_lines.end(), {7, 8, 9, 10, 11});
        f_lines.insert(f_lines.end(), {7, 8, 12, 13});
        std::vector<u32> lines;
        const bool calls_f[5] = {false, true, true, false, true};
        for (u32 c = 0; c < 5; c++) {
            lines.push_back(30 + 2 * c);
            lines.push_back(31 + 2 * c);
            const std::vector<u32> &body = calls_f[c] ? f_lines : h_lines;
            lines.insert(lines.end(), body.begin(), body.end());
        }
        for (u32 l = 40; l <= 44; l++) lines.push_back(l);
        ASSERT_EQ(lines.size(), 15 + 3 * (10 + 5 * k) + 2 * 5) << k;
        sweep(t.m, g, {k}, lines, "");
    }
}

// A global's address in the middle of a loop block, after a load that may
// trap: the plain copy has it at the block's front and the branch goes past
// it, while the checked loop runs every record in its place and counts it.
// A trap at the load (now one record later in the plain copy) names the
// load, counts up to it and leaves the frame's place at it, in both loops.
// f(n, p) = n * (*p + 40).
TEST(VmFuse, PresetInTheMiddleOfABlockMovesToItsFront) {
    TB t;
    const u32 word = tac_module_add_global(t.m, "word", 4, RK_I64);
    t.m->globals[word].has_init = true;
    t.m->globals[word].init_value = 40;
    u32 f = t.add_fn("f", 2, 12);
    t.kind(f, 1, RK_PTR);
    t.kind(f, 5, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 10);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 11);
    t.e(f, b0, TAC_CONST_INT, 9, I(0), N(), 0, 0, 12);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 13);
    t.e(f, b1, TAC_ADD, 4, R(2), R(3), 0, 0, 20);
    t.e(f, b1, TAC_LOAD_PTR, 6, R(1), N(), 8, 0, 21);
    t.e(f, b1, TAC_GLOBAL_ADDR, 5, I(word), N(), 0, 0, 22);
    t.e(f, b1, TAC_LOAD_PTR, 7, R(5), N(), 8, 0, 23);
    t.e(f, b1, TAC_ADD, 8, R(6), R(7), 0, 0, 24);
    t.e(f, b1, TAC_ADD, 9, R(9), R(8), 0, 0, 25);
    t.e(f, b1, TAC_ADD, 2, R(4), R(11), 0, 0, 26);  // r11 is 0: read before any write
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 27);
    t.e(f, b2, TAC_CMP_LT, 10, R(2), R(0), 0, 0, 30);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(10), I(b1), b3, 0, 31);
    t.e(f, b3, TAC_RET, TAC_NONE, R(9), N(), 0, 0, 40);
    u64 cell = 2;
    const u64 ptr = reinterpret_cast<u64>(&cell);
    {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(zirk_vm_call(vm, f, std::vector<u64>{3, ptr}.data(), 2), 3u * 42);
        const VmPreparedFn *p = &vm->prepared_fns[f];
        ASSERT_TRUE(p->prepared & 1);
        EXPECT_EQ(p->preset_count, 1u);  // r5
        EXPECT_TRUE(p->plain_moved);
        // b1 starts at 4: the address first in the plain copy, the add and
        // the load after it; the branch goes on at 5.
        EXPECT_EQ(p->code[4].op, static_cast<u32>(VM_FAST_ADD));
        EXPECT_EQ(p->code[6].op, static_cast<u32>(VM_FAST_GLOBAL_ADDR));
        EXPECT_EQ(vm_code_index(p, 4), 6u);
        EXPECT_EQ(vm_code_index(p, 5), 4u);
        EXPECT_EQ(vm_code_index(p, 6), 5u);
        EXPECT_EQ(vm_code_index(p, 7), 7u);
        EXPECT_EQ(p->plain_code[13].dst, 5u * sizeof(VmInstr));
        zirk_vm_destroy(vm);
    }
    auto lines_of = [](u64 n) {
        std::vector<u32> l = {10, 11, 12, 13, 30, 31};
        for (u64 i = 0; i < n; i++)
            for (u32 k : {20, 21, 22, 23, 24, 25, 26, 27, 30, 31}) l.push_back(k);
        l.push_back(40);
        return l;
    };
    for (u64 n : {0ull, 1ull, 3ull}) {
        EXPECT_EQ(run_fn(t.m, f, {n, ptr}, 0).value, n * 42) << n;
        FuseRun r = run_fn(t.m, f, {n, ptr}, 100000);
        EXPECT_EQ(r.value, n * 42) << n;
        EXPECT_EQ(r.count, static_cast<i64>(lines_of(n).size())) << n;
    }
    sweep(t.m, f, {2, ptr}, lines_of(2), "");
    // The load through null traps at its own line with the records before it counted.
    for (u64 fuel : {0ull, 100000ull}) {
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = fuel;
        VmState *vm = zirk_vm_create(t.m, &o);
        ASSERT_NE(vm, nullptr);
        vm->want_trace = true;
        zirk_vm_call(vm, f, std::vector<u64>{2, 0}.data(), 2);
        ASSERT_NE(vm->error, nullptr) << fuel;
        EXPECT_STREQ(vm->error, "trap: null pointer read at t.zk:21:1\n") << fuel;
        if (fuel) {
            EXPECT_EQ(vm->instr_count, 8) << fuel;  // b0, the test and branch, the add and the load
        }
        ASSERT_EQ(vm->trace_count, 1u) << fuel;
        EXPECT_EQ(vm->trace[0].pos.line, 21u) << fuel;
        zirk_vm_destroy(vm);
    }
}

// A field's access: an add of a register written by one constant only and the
// load or store through the sum takes the constant from the plain record;
// the sum is written where something else reads it (r6), not where the
// access alone does (r4, r8). f(p) with p[1] = x, p[2] = y stores
// (y ^ 8) - x at p[3] and gives it plus the sum p + 8. Through null the
// first load traps at its own line.
TEST(VmFuse, FieldAccessTakesItsOffsetFromTheRecord) {
    TB t;
    u32 f = t.add_fn("f", 1, 12);
    t.kind(f, 0, RK_PTR);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 1, I(8), N(), 0, 0, 10);
    t.e(f, b, TAC_CONST_INT, 2, I(16), N(), 0, 0, 11);
    t.e(f, b, TAC_CONST_INT, 3, I(24), N(), 0, 0, 12);
    t.e(f, b, TAC_ADD, 4, R(0), R(2), 0, 0, 13);  // p + 16, read by the load alone
    t.e(f, b, TAC_LOAD_PTR, 5, R(4), N(), 8, 0, 14);
    t.e(f, b, TAC_XOR, 5, R(5), R(1), 0, 0, 15);
    t.e(f, b, TAC_ADD, 6, R(1), R(0), 0, 0, 16);  // p + 8, the constant first; read again below
    t.e(f, b, TAC_LOAD_PTR, 7, R(6), N(), 8, 0, 17);
    t.e(f, b, TAC_SUB, 9, R(5), R(7), 0, 0, 18);
    t.e(f, b, TAC_ADD, 8, R(0), R(3), 0, 0, 19);  // p + 24, for the store alone
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(8), R(9), 8, 0, 20);
    t.e(f, b, TAC_ADD, 10, R(9), R(6), 0, 0, 21);
    t.e(f, b, TAC_RET, TAC_NONE, R(10), N(), 0, 0, 22);
    u64 cells[4] = {0, 5, 37, 0};
    const u64 ptr = reinterpret_cast<u64>(cells);
    const u64 want = 40 + ptr + 8;
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[3], dense(VM_FUSE_ADDK_LOAD_PTR_BARE));
    EXPECT_EQ(plain[6], dense(VM_FUSE_ADDK_LOAD_PTR));
    EXPECT_EQ(plain[9], dense(VM_FUSE_ADDK_STORE_PTR_BARE));
    for (u64 fuel : {0ull, 100ull}) {
        cells[3] = 0;
        FuseRun r = run_fn(t.m, f, {ptr}, fuel);
        EXPECT_EQ(r.value, want) << fuel;
        EXPECT_EQ(cells[3], 40u) << fuel;
        if (fuel) {
            EXPECT_EQ(r.count, 13) << fuel;
        }
    }
    sweep(t.m, f, {ptr}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, "");
    for (u64 fuel : {0ull, 100ull}) {
        FuseRun r = run_fn(t.m, f, {0}, fuel);
        EXPECT_EQ(r.error, "trap: null pointer read at t.zk:14:1\n") << fuel;
        if (fuel) {
            EXPECT_EQ(r.count, 5) << fuel;
        }
    }
}

// A constant and the record after it, of the codes the plain loop enters by a
// direct jump: the sum, difference, product and mask, the field load and
// store taking their offsets from the record, the branch and the return, the
// argument and call, a compare and branch. f(p, x) with p[1] = 5 stores
// (7 * (x - 2)) & 12 at p[2] and gives 100 where x is below p[1] plus that,
// else that sum plus 1; g(x) = inc(9) + x, plus 20 where x is inc(9).
// Values, trap lines and fuel counts are the records'.
TEST(VmFuse, AConstantEntersTheRecordAfterItDirectly) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    u32 inc = build_inc(t, "inc");
    u32 f = t.add_fn("f", 2, 20);
    t.kind(f, 0, RK_PTR);
    for (u32 r : {11u, 14u}) t.kind(f, r, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(3), N(), 0, 0, 1);
    t.e(f, b0, TAC_ADD, 3, R(1), R(2), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 4, I(5), N(), 0, 0, 3);
    t.e(f, b0, TAC_SUB, 5, R(3), R(4), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 6, I(7), N(), 0, 0, 5);
    t.e(f, b0, TAC_MUL, 7, R(5), R(6), 0, 0, 6);
    t.e(f, b0, TAC_CONST_INT, 8, I(12), N(), 0, 0, 7);
    t.e(f, b0, TAC_AND, 9, R(7), R(8), 0, 0, 8);
    t.e(f, b0, TAC_CONST_INT, 10, I(8), N(), 0, 0, 9);
    t.e(f, b0, TAC_ADD, 11, R(0), R(10), 0, 0, 10);
    t.e(f, b0, TAC_LOAD_PTR, 12, R(11), N(), 8, 0, 11);
    t.e(f, b0, TAC_CONST_INT, 13, I(16), N(), 0, 0, 12);
    t.e(f, b0, TAC_ADD, 14, R(0), R(13), 0, 0, 13);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(14), R(9), 8, 0, 14);
    t.e(f, b0, TAC_ADD, 15, R(12), R(9), 0, 0, 15);
    t.e(f, b0, TAC_CMP_LT, 16, R(1), R(15), 0, 0, 16);
    t.e(f, b0, TAC_CONST_INT, 17, I(1), N(), 0, 0, 17);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(16), I(b1), b2, 0, 18);
    t.e(f, b1, TAC_CONST_INT, 18, I(100), N(), 0, 0, 19);
    t.e(f, b1, TAC_RET, TAC_NONE, R(18), N(), 0, 0, 20);
    t.e(f, b2, TAC_ADD, 19, R(15), R(17), 0, 0, 21);
    t.e(f, b2, TAC_RET, TAC_NONE, R(19), N(), 0, 0, 22);
    u32 g = t.add_fn("g", 1, 8);
    u32 c0 = t.block(g), c1 = t.block(g), c2 = t.block(g);
    t.e(g, c0, TAC_CONST_INT, 1, I(9), N(), 0, 0, 30);
    t.e(g, c0, TAC_ARG, TAC_NONE, R(1), I(0), 0, 0, 31);
    t.e(g, c0, TAC_CALL, 2, I(inc), N(), 1, 0, 32);
    t.e(g, c0, TAC_ADD, 3, R(2), R(0), 0, 0, 33);
    t.e(g, c0, TAC_CONST_INT, 4, I(20), N(), 0, 0, 34);  // read past the test only
    t.e(g, c0, TAC_CMP_EQ, 5, R(0), R(2), 0, 0, 35);
    t.e(g, c0, TAC_BRANCH, TAC_NONE, R(5), I(c1), c2, 0, 36);
    t.e(g, c1, TAC_ADD, 6, R(3), R(4), 0, 0, 37);
    t.e(g, c1, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 38);
    t.e(g, c2, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 39);
    u64 cells[3] = {0, 5, 0};
    const u64 ptr = reinterpret_cast<u64>(cells);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 4}, &code, &plain, nullptr, nullptr);
    const u32 want_codes[][2] = {
        {0, VM_FUSE_CONST_THEN_ADD},
        {2, VM_FUSE_CONST_THEN_SUB},
        {4, VM_FUSE_CONST_THEN_MUL},
        {6, VM_FUSE_CONST_THEN_AND},
        {8, VM_FUSE_CONST_THEN_ADDK_LOAD_PTR_BARE},
        {11, VM_FUSE_CONST_THEN_ADDK_STORE_PTR_BARE},
        {16, VM_FUSE_CONST_THEN_BRANCH},
        {18, VM_FUSE_CONST_THEN_RET},
    };
    for (const auto &w : want_codes) EXPECT_EQ(plain[w[0]], dense(w[1])) << w[0];
    EXPECT_EQ(code[6], static_cast<u32>(VM_FAST_CONST));  // the unfused code keeps every record
    struct Case {
        u64 x, value, stored;
        std::vector<u32> lines;
    };
    std::vector<u32> in_b1, in_b2;
    for (u32 k = 1; k <= 18; k++) in_b1.push_back(k);
    in_b2 = in_b1;
    for (u32 k : {19u, 20u}) in_b1.push_back(k);
    for (u32 k : {21u, 22u}) in_b2.push_back(k);
    const Case cases[] = {
        {4, 100, 12, in_b1},  // (7 * 2) & 12 = 12; 4 < 5 + 12
        {40, 14, 8, in_b2},   // (7 * 38) & 12 = 8; 40 >= 5 + 8
    };
    for (const Case &c : cases) {
        for (u64 fuel : {0ull, 100ull}) {
            cells[2] = 0;
            FuseRun r = run_fn(t.m, f, {ptr, c.x}, fuel);
            EXPECT_EQ(r.value, c.value) << c.x << " " << fuel;
            EXPECT_EQ(cells[2], c.stored) << c.x << " " << fuel;
            if (fuel) {
                EXPECT_EQ(r.count, static_cast<i64>(c.lines.size())) << c.x;
            }
            // Through null the field load traps at its own line.
            FuseRun z = run_fn(t.m, f, {0, c.x}, fuel);
            EXPECT_EQ(z.error, "trap: null pointer read at t.zk:11:1\n") << c.x << " " << fuel;
            if (fuel) {
                EXPECT_EQ(z.count, 11) << c.x;
            }
        }
        sweep(t.m, f, {ptr, c.x}, c.lines, "");
    }
    code.clear();
    plain.clear();
    prepared_ops(t.m, g, {1}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[0], dense(VM_FUSE_CONST_THEN_ARG_CALL));
    EXPECT_EQ(plain[4], dense(VM_FUSE_CONST_THEN_EQ_BR_BARE));
    // g's records by the way taken and inc's three.
    const u64 g_cases[][3] = {{5, 15, 11}, {10, 40, 12}};
    for (const auto &c : g_cases) {
        for (u64 fuel : {0ull, 100ull}) {
            FuseRun r = run_fn(t.m, g, {c[0]}, fuel);
            EXPECT_EQ(r.value, c[1]) << c[0] << " " << fuel;
            if (fuel) {
                EXPECT_EQ(r.count, static_cast<i64>(c[2])) << c[0];
            }
        }
    }
}

// A load whose next record starts a test of the loaded value (a word against
// an argument, a byte as the branch's condition): the load and the test as
// one, the test entered by a direct jump. f(p, x) gives 100 where p[0] < x
// and the low byte of p[1] is set, else x. Values, trap lines and fuel counts
// are the records', in both loops.
TEST(VmFuse, ALoadEntersTheTestAfterItDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 10);
    t.kind(f, 0, RK_PTR);
    t.kind(f, 5, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_LOAD_PTR, 2, R(0), N(), 8, 0, 1);
    t.e(f, b0, TAC_CMP_LT, 3, R(2), R(1), 0, 0, 2);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(3), I(b1), b2, 0, 3);
    t.e(f, b1, TAC_CONST_INT, 4, I(8), N(), 0, 0, 4);
    t.e(f, b1, TAC_ADD, 5, R(0), R(4), 0, 0, 5);
    t.e(f, b1, TAC_LOAD_PTR, 6, R(5), N(), 1, 0, 6);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(6), I(b3), b2, 0, 7);
    t.e(f, b2, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 8);
    t.e(f, b3, TAC_CONST_INT, 7, I(100), N(), 0, 0, 9);
    t.e(f, b3, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 10);
    u64 cells[2] = {5, 0};
    const u64 ptr = reinterpret_cast<u64>(cells);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 9}, &code, &plain, nullptr, nullptr);
    u32 word = 0, byte = 0;
    for (u32 op : plain) {
        word += op == dense(VM_FUSE_FAST_LOAD_PTR_THEN_FUSE_LT_BR_BARE);
        byte += op == dense(VM_FUSE_FUSE_ADD_LOAD_PTR_1_THEN_FAST_BRANCH);
    }
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(byte, 1u);
    for (u32 op : code) EXPECT_LT(op, static_cast<u32>(VM_FUSE_LOAD_THEN_FIRST));  // the unfused code keeps every record
    struct Case {
        u64 first, second, x, value;
        std::vector<u32> lines;
    };
    const Case cases[] = {
        {5, 0x101, 9, 100, {1, 2, 3, 4, 5, 6, 7, 9, 10}},
        {5, 0x100, 9, 9, {1, 2, 3, 4, 5, 6, 7, 8}},
        {5, 1, 2, 2, {1, 2, 3, 8}},
    };
    for (const Case &c : cases) {
        cells[0] = c.first;
        cells[1] = c.second;
        for (u64 fuel : {0ull, 100ull}) {
            for (bool checked : {false, true}) {
                FuseRun r = run_fn(t.m, f, {ptr, c.x}, fuel, checked);
                EXPECT_EQ(r.value, c.value) << c.x << " " << fuel << " " << checked;
                EXPECT_EQ(r.error, "");
                if (fuel) {
                    EXPECT_EQ(r.count, static_cast<i64>(c.lines.size())) << c.x;
                }
                // Through null the word load traps at its own line.
                FuseRun z = run_fn(t.m, f, {0, c.x}, fuel, checked);
                EXPECT_EQ(z.error, "trap: null pointer read at t.zk:1:1\n") << c.x << " " << fuel << " " << checked;
            }
        }
        sweep(t.m, f, {ptr, c.x}, c.lines, "");
    }
}

// An add that starts no group and runs in none, before each of the records
// lowered programs run most after one (a difference, the load-and-add group,
// an and, a store, a compare-and-branch reading the sum as its operand B, a
// jump): the add and the record as one, the record entered by a direct jump;
// the add inside the load-and-add group stays a member. f(p, x) =
// ((5 + 3x) & 2x) + 2x, +x or -x by the test of 2x against it, the sum
// before the test stored through p. Values, the store, the load's trap line
// and fuel counts as the records one by one give them, in both loops.
TEST(VmFuse, AnAddEntersTheRecordAfterItDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 14);
    t.kind(f, 0, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_ADD, 2, R(1), R(1), 0, 0, 1);
    t.e(f, b0, TAC_SUB, 3, R(2), R(1), 0, 0, 2);
    t.e(f, b0, TAC_ADD, 4, R(3), R(1), 0, 0, 3);
    t.e(f, b0, TAC_LOAD_PTR, 5, R(0), N(), 8, 0, 4);
    t.e(f, b0, TAC_ADD, 6, R(5), R(4), 0, 0, 5);
    t.e(f, b0, TAC_SUB, 7, R(6), R(1), 0, 0, 6);
    t.e(f, b0, TAC_ADD, 8, R(7), R(2), 0, 0, 7);
    t.e(f, b0, TAC_AND, 9, R(8), R(2), 0, 0, 8);
    t.e(f, b0, TAC_ADD, 10, R(9), R(1), 0, 0, 9);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(0), R(10), 8, 0, 10);
    t.e(f, b0, TAC_ADD, 11, R(10), R(1), 0, 0, 11);
    t.e(f, b0, TAC_CMP_LT, 12, R(2), R(11), 0, 0, 12);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(12), I(b1), b2, 0, 13);
    t.e(f, b1, TAC_ADD, 13, R(11), R(1), 0, 0, 14);
    t.e(f, b1, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 15);
    t.e(f, b2, TAC_SUB, 13, R(11), R(1), 0, 0, 16);
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 17);
    t.e(f, b3, TAC_RET, TAC_NONE, R(13), N(), 0, 0, 18);
    u64 cell = 5;
    const u64 ptr = reinterpret_cast<u64>(&cell);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 3}, &code, &plain, nullptr, nullptr);
    const u32 want_codes[][2] = {
        {0, VM_FUSE_ADD_THEN_FAST_SUB},
        {6, VM_FUSE_ADD_THEN_AND},
        {8, VM_FUSE_ADD_THEN_FAST_STORE_PTR},
        {10, VM_FUSE_ADD_THEN_FUSE_LT_BR_BARE},
        {13, VM_FUSE_ADD_THEN_FAST_JUMP},
    };
    for (const auto &w : want_codes) EXPECT_EQ(plain[w[0]], dense(w[1])) << w[0];
    // the load-and-add group (bare: its load is read by its add alone)
    EXPECT_TRUE(plain[2] == dense(VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD) ||
                plain[2] == dense(VM_FUSE_ADD_THEN_FUSE_LOAD_PTR_ADD_BARE));
    EXPECT_TRUE(plain[3] == dense(VM_FUSE_LOAD_PTR_ADD) || plain[3] == dense(VM_FUSE_LOAD_PTR_ADD_BARE));
    EXPECT_EQ(plain[4], dense(VM_FAST_ADD));            // the group's member
    EXPECT_EQ(code[0], static_cast<u32>(VM_FAST_ADD));  // the unfused code keeps every record
    std::vector<u32> in_b1, in_b2;
    for (u32 k = 1; k <= 13; k++) in_b1.push_back(k);
    in_b2 = in_b1;
    for (u32 k : {14u, 15u, 18u}) in_b1.push_back(k);
    for (u32 k : {16u, 17u, 18u}) in_b2.push_back(k);
    struct Case {
        u64 x, value, stored;
        std::vector<u32> lines;
    };
    const Case cases[] = {
        {3, 15, 9, in_b1},  // (14 & 6) + 3 = 9 stored; 6 < 9 + 3: 12 + 3
        {4, 4, 4, in_b2},   // (17 & 8) + 4 = 4 stored; 8 >= 4 + 4: 8 - 4
    };
    for (const Case &c : cases) {
        // Through null the load traps at its own line.
        const FuseCell at = {&cell, 5, c.stored};
        check_runs(t.m, f, {ptr, c.x}, c.value, c.lines, "trap: null pointer read at t.zk:4:1\n", 4, &at);
    }
}

// A difference that starts no group and runs in none, before a store or a
// loop's test of the counter it steps down, and an add before a loop's step
// and test group: the pair as one, the record after entered by a direct
// jump. f(p, n) stores j - 1 through p for j from n down to 1 (a loop run
// at least once), then sums k over k < n (likewise). Values, the store, its
// trap line and fuel counts as the records one by one give them, in both loops.
TEST(VmFuse, ADifferenceAndASumEnterTheTestAfterThemDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 12);
    t.kind(f, 0, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 7, I(0), N(), 0, 0, 3);
    t.e(f, b0, TAC_ADD, 4, R(1), R(7), 0, 0, 4);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 5);
    t.e(f, b1, TAC_SUB, 5, R(4), R(3), 0, 0, 6);
    t.e(f, b1, TAC_STORE_PTR, TAC_NONE, R(0), R(5), 8, 0, 7);
    t.e(f, b1, TAC_SUB, 4, R(4), R(3), 0, 0, 8);
    t.e(f, b1, TAC_CMP_GT, 6, R(4), R(7), 0, 0, 9);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(6), I(b1), b2, 0, 10);
    t.e(f, b2, TAC_CONST_INT, 10, I(0), N(), 0, 0, 11);
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 12);
    t.e(f, b3, TAC_ADD, 2, R(2), R(10), 0, 0, 13);
    t.e(f, b3, TAC_ADD, 10, R(10), R(3), 0, 0, 14);
    t.e(f, b3, TAC_CMP_LT, 11, R(10), R(1), 0, 0, 15);
    t.e(f, b3, TAC_BRANCH, TAC_NONE, R(11), I(b3), b4, 0, 16);
    t.e(f, b4, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 17);
    u64 cell = 5;
    const u64 ptr = reinterpret_cast<u64>(&cell);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 3}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[5], dense(VM_FUSE_SUB_THEN_FAST_STORE_PTR));
    // (the test against the constant register reads the constant from its record)
    EXPECT_EQ(plain[7], dense(VM_FUSE_SUB_THEN_FUSE_K_GT_BR_BARE));
    EXPECT_EQ(plain[8], dense(VM_FUSE_K_GT_BR_BARE));  // kept for other ways in
    EXPECT_EQ(plain[12], dense(VM_FUSE_ADD_THEN_FUSE_ADD_LT_BR_BARE));
    EXPECT_EQ(plain[13], dense(VM_FUSE_ADD_LT_BR_BARE));
    EXPECT_EQ(code[7], static_cast<u32>(VM_FAST_SUB));  // the unfused code keeps every record
    struct Case {
        u64 n, value, stored;
        std::vector<u32> lines;
    };
    std::vector<u32> once = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    std::vector<u32> thrice = {1, 2, 3, 4, 5};
    for (int k = 0; k < 3; k++)
        for (u32 l = 6; l <= 10; l++) thrice.push_back(l);
    thrice.push_back(11);
    thrice.push_back(12);
    for (int k = 0; k < 3; k++)
        for (u32 l = 13; l <= 16; l++) thrice.push_back(l);
    thrice.push_back(17);
    const Case cases[] = {
        {3, 0 + 1 + 2, 0, thrice},
        {0, 0, ~0ull, once},  // j - 1 of 0 stored; 1 < 0 ends the sum
        {1, 0, 0, once},
    };
    for (const Case &c : cases) {
        // Through null the store traps at its own line.
        const FuseCell at = {&cell, 5, c.stored};
        check_runs(t.m, f, {ptr, c.n}, c.value, c.lines, "trap: null pointer write at t.zk:7:1\n", 7, &at);
    }
}

// An element's neighbour reached from the element's address by a constant
// (a[i - 1] beside a[i]): the element's product, address and load run as
// one group, and its load, a member of that group that no transfer enters,
// starts no group that would take the neighbour's add as its member, so the
// add and load take the constant from the record. Where a transfer enters
// at that load, its group holds the add and the pair stays apart. f(p, i,
// s) = p[i] - p[i - 1] (with the load entered from a test of s in the
// second shape); values, trap lines and fuel counts as the records give them.
TEST(VmFuse, ANeighboursAddTakesItsConstantPastTheElementsGroup) {
    for (int entered = 0; entered < 2; entered++) {
        TB t;
        u32 f = t.add_fn("f", 3, 12);
        t.kind(f, 0, RK_PTR);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        t.e(f, b0, TAC_CONST_INT, 3, I(8), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 4, I(-8), N(), 0, 0, 2);
        t.e(f, b0, TAC_MUL, 5, R(1), R(3), 0, 0, 3);
        t.e(f, b0, TAC_ADD, 6, R(0), R(5), 0, 0, 4);
        // The loads in the block of the address, or in one a test enters.
        const u32 bl = entered ? b1 : b0;
        if (entered) t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b1, 0, 5);
        t.e(f, bl, TAC_LOAD_PTR, 7, R(6), N(), 8, 0, 6);
        t.e(f, bl, TAC_ADD, 8, R(6), R(4), 0, 0, 7);
        t.e(f, bl, TAC_LOAD_PTR, 9, R(8), N(), 8, 0, 8);
        t.e(f, bl, TAC_SUB, 10, R(7), R(9), 0, 0, 9);
        t.e(f, bl, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 10);
        t.e(f, b2, TAC_RET, TAC_NONE, R(10), N(), 0, 0, 11);
        u64 cells[3] = {10, 30, 70};
        const u64 ptr = reinterpret_cast<u64>(&cells[0]);
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, {ptr, 1, 1}, &code, &plain, nullptr, nullptr);
        if (!entered) {
            // the address is read again; the group enters the neighbour's load directly
            EXPECT_EQ(plain[2], dense(VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_THEN_FUSE_ADDK_LOAD_PTR_BARE));
            EXPECT_EQ(plain[5], dense(VM_FUSE_ADDK_LOAD_PTR_BARE));
        } else {
            EXPECT_EQ(plain[6], dense(VM_FUSE_ADD_LOAD_PTR));
        }
        for (u64 i : {1ull, 2ull}) {
            const u64 want = cells[i] - cells[i - 1];
            for (u64 fuel : {0ull, 1000ull})
                for (bool checked : {false, true}) {
                    FuseRun r = run_fn(t.m, f, {ptr, i, 1}, fuel, checked);
                    EXPECT_EQ(r.value, want) << entered << " " << i << " " << fuel;
                    EXPECT_EQ(r.error, "") << entered << " " << i;
                    FuseRun z = run_fn(t.m, f, {0, 1, 1}, fuel, checked);
                    EXPECT_EQ(z.error, "trap: null pointer read at t.zk:6:1\n") << entered << " " << fuel;
                }
        }
        std::vector<u32> lines;
        for (u32 l = 1; l <= 11; l++)
            if (entered || l != 5) lines.push_back(l);
        sweep(t.m, f, {ptr, 2, 1}, lines, "");
    }
}

// A store that starts no group and runs in none, before another store, a
// load or the function's return, and a byte store before a byte store or a
// jump: the pair as one, the record after entered by a direct jump.
// f(p, x) stores x through p and p + 8, 1 through p, reads p + 8 back and
// sets the low bytes; g(p) stores 7 and returns. Memory, values, the first
// store's trap line and fuel counts as the records one by one give them.
TEST(VmFuse, AStoreEntersTheRecordAfterItDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 8);
    t.kind(f, 0, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(8), N(), 0, 0, 1);
    t.e(f, b0, TAC_ADD, 3, R(0), R(2), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 4, I(1), N(), 0, 0, 3);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(0), R(1), 8, 0, 4);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(3), R(1), 8, 0, 5);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(0), R(4), 8, 0, 6);
    t.e(f, b0, TAC_LOAD_PTR, 5, R(3), N(), 8, 0, 7);
    t.e(f, b0, TAC_SUB, 6, R(5), R(4), 0, 0, 8);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(3), R(4), 1, 0, 9);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(0), R(4), 1, 0, 10);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(3), R(2), 1, 0, 11);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 12);
    t.e(f, b1, TAC_RET, TAC_NONE, R(6), N(), 0, 0, 13);
    u32 g = t.add_fn("g", 1, 2);
    t.kind(g, 0, RK_PTR);
    u32 c0 = t.block(g);
    t.e(g, c0, TAC_CONST_INT, 1, I(7), N(), 0, 0, 1);
    t.e(g, c0, TAC_STORE_PTR, TAC_NONE, R(0), R(1), 8, 0, 2);
    t.e(g, c0, TAC_RET, TAC_NONE, N(), N(), 0, 0, 3);
    u64 cells[2] = {5, 5};
    const u64 ptr = reinterpret_cast<u64>(&cells[0]);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 0x1234}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[3], dense(VM_FUSE_STORE_THEN_FAST_STORE_PTR));
    EXPECT_EQ(plain[4], dense(VM_FAST_STORE_PTR));  // the pair's member, kept for other ways in
    EXPECT_EQ(plain[5], dense(VM_FUSE_STORE_THEN_FAST_LOAD_PTR));
    EXPECT_EQ(plain[8], dense(VM_FUSE_STORE_1_THEN_FAST_STORE_PTR_1));
    EXPECT_EQ(plain[10], dense(VM_FUSE_STORE_1_THEN_FAST_JUMP));
    std::vector<u32> gcode, gplain;
    prepared_ops(t.m, g, {ptr}, &gcode, &gplain, nullptr, nullptr);
    EXPECT_EQ(gplain[1], dense(VM_FUSE_STORE_THEN_FUSE_RET_VOID));
    std::vector<u32> lines;
    for (u32 l = 1; l <= 13; l++) lines.push_back(l);
    for (u64 fuel : {0ull, 100ull}) {
        for (bool checked : {false, true}) {
            cells[0] = cells[1] = 5;
            FuseRun r = run_fn(t.m, f, {ptr, 0x1234}, fuel, checked);
            EXPECT_EQ(r.value, 0x1233u) << fuel << " " << checked;
            EXPECT_EQ(cells[0], 1u) << fuel << " " << checked;
            EXPECT_EQ(cells[1], 0x1208u) << fuel << " " << checked;
            if (fuel) {
                EXPECT_EQ(r.count, 13);
            }
            FuseRun z = run_fn(t.m, f, {0, 0x1234}, fuel, checked);
            EXPECT_EQ(z.error, "trap: null pointer write at t.zk:4:1\n") << fuel << " " << checked;
            if (fuel) {
                EXPECT_EQ(z.count, 4);
            }
            cells[0] = 5;
            FuseRun w = run_fn(t.m, g, {ptr}, fuel, checked);
            EXPECT_EQ(w.error, "") << fuel << " " << checked;
            EXPECT_EQ(cells[0], 7u) << fuel << " " << checked;
            FuseRun wz = run_fn(t.m, g, {0}, fuel, checked);
            EXPECT_EQ(wz.error, "trap: null pointer write at t.zk:2:1\n") << fuel << " " << checked;
        }
    }
    cells[0] = cells[1] = 5;
    sweep(t.m, f, {ptr, 0x1234}, lines, "");
    sweep(t.m, g, {ptr}, {1, 2, 3}, "");
}

// A field load and a global's load that start no group and run in none,
// before the records lowered programs run most after them (a field of a
// global pointer, a test of the field, the field or the global returned, a
// global counter stepped and stored back): the load and the record as one,
// the record entered by a direct jump (a field load the global's pair enters
// runs alone). f(p, x) keeps p in global `cur`; where p[1] is x it gives
// p[0], else it adds p[1] - x to global `count` and gives that. Values, the
// null read's trap line and fuel counts are the records', in both loops.
TEST(VmFuse, AFieldLoadAndAGlobalLoadEnterTheRecordAfterThemDirectly) {
    TB t;
    const u32 cur = tac_module_add_global(t.m, "cur", 3, RK_PTR);
    const u32 count = tac_module_add_global(t.m, "count", 5, RK_I64);
    u32 f = t.add_fn("f", 2, 11);
    t.kind(f, 0, RK_PTR);
    t.kind(f, 2, RK_PTR);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_STORE_GLOBAL, TAC_NONE, I(cur), R(0), 0, 0, 1);
    t.e(f, b0, TAC_LOAD_GLOBAL, 2, I(cur), N(), 0, 0, 2);
    t.e(f, b0, TAC_LOAD_FIELD, 3, R(2), I(8), 8, 0, 3);
    t.e(f, b0, TAC_SUB, 9, R(3), R(1), 0, 0, 4);
    t.e(f, b0, TAC_LOAD_FIELD, 10, R(2), I(8), 8, 0, 5);
    t.e(f, b0, TAC_CMP_EQ, 4, R(10), R(1), 0, 0, 6);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(4), I(b1), b2, 0, 7);
    t.e(f, b1, TAC_LOAD_FIELD, 5, R(2), I(0), 8, 0, 8);
    t.e(f, b1, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 9);
    t.e(f, b2, TAC_LOAD_GLOBAL, 6, I(count), N(), 0, 0, 10);
    t.e(f, b2, TAC_ADD, 7, R(6), R(9), 0, 0, 11);
    t.e(f, b2, TAC_STORE_GLOBAL, TAC_NONE, I(count), R(7), 0, 0, 12);
    t.e(f, b2, TAC_LOAD_GLOBAL, 8, I(count), N(), 0, 0, 13);
    t.e(f, b2, TAC_RET, TAC_NONE, R(8), N(), 0, 0, 14);
    u64 cells[2] = {77, 5};
    const u64 ptr = reinterpret_cast<u64>(cells);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 5}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(plain[1], dense(VM_FUSE_GLOBAL_THEN_FAST_LOAD_FIELD));
    EXPECT_EQ(plain[2], dense(VM_FAST_LOAD_FIELD));
    EXPECT_EQ(plain[4], dense(VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_EQ_BR_BARE));
    EXPECT_EQ(plain[7], dense(VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_RET));
    EXPECT_EQ(plain[9], dense(VM_FUSE_GLOBAL_THEN_FUSE_ADD_THEN_FAST_STORE_GLOBAL));
    EXPECT_EQ(plain[12], dense(VM_FUSE_GLOBAL_THEN_FUSE_RET));
    for (u32 op : code) EXPECT_LT(op, static_cast<u32>(VM_FUSE_LOAD_THEN_FIRST));  // the unfused code keeps every record
    struct Case {
        u64 x, value;
        std::vector<u32> lines;
    };
    const Case cases[] = {
        {5, 77, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {9, static_cast<u64>(-4), {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}},
    };
    for (const Case &c : cases) {
        // Through null the first field load traps at its own line.
        check_runs(t.m, f, {ptr, c.x}, c.value, c.lines, "trap: null pointer read at t.zk:3:1\n", 3);
    }
}
