// Groups that enter the record after them by a direct jump: a product
// before a mask, a remainder by a constant, a widening cast or an element's
// store; an element's load before an add, its neighbour's load, a store, a
// product summed, a remainder or a return; a field's load before a test,
// another field's load or a product summed. Each gives what its records give
// one by one, in both loops, with the trap lines and fuel counts of the records.
// An add-and-store group before a loop's step and test enters it likewise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

u64 f64_bits(double d) {
    u64 v;
    memcpy(&v, &d, 8);
    return v;
}

u32 count_op(const std::vector<u32> &ops, u32 op) {
    u32 n = 0;
    for (u32 o : ops) n += o == dense(op);
    return n;
}

std::vector<u32> lines_to(u32 n) {
    std::vector<u32> v;
    for (u32 l = 1; l <= n; l++) v.push_back(l);
    return v;
}

// f(p, x): ((x*x & 255) * x % 7 * x) as u8, times x, stored through p and
// returned. Each product starts no group and runs in none: it enters the
// and, the remainder by the constant 7, the widening cast and the element's
// store group after it directly.
TEST(VmFuseThen, AProductEntersTheRecordAfterItDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 16);
    t.kind(f, 0, RK_PTR);
    t.kind(f, 10, RK_U8);
    t.kind(f, 13, RK_PTR);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 2, I(255), N(), 0, 0, 1);
    t.e(f, b, TAC_CONST_INT, 3, I(7), N(), 0, 0, 2);
    t.e(f, b, TAC_CONST_INT, 4, I(8), N(), 0, 0, 3);
    t.e(f, b, TAC_CONST_INT, 14, I(0), N(), 0, 0, 4);
    t.e(f, b, TAC_MUL, 5, R(1), R(1), 0, 0, 5);
    t.e(f, b, TAC_AND, 6, R(5), R(2), 0, 0, 6);
    t.e(f, b, TAC_MUL, 7, R(6), R(1), 0, 0, 7);
    t.e(f, b, TAC_MOD, 8, R(7), R(3), 0, 0, 8);
    t.e(f, b, TAC_MUL, 9, R(8), R(1), 0, 0, 9);
    t.e(f, b, TAC_CAST, 10, R(9), N(), RK_I64 | (RK_U8 << 8), 0, 10);
    t.e(f, b, TAC_MUL, 11, R(10), R(1), 0, 0, 11);
    t.e(f, b, TAC_MUL, 12, R(14), R(4), 0, 0, 12);
    t.e(f, b, TAC_ADD, 13, R(0), R(12), 0, 0, 13);
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(13), R(11), 8, 0, 14);
    t.e(f, b, TAC_RET, TAC_NONE, R(11), N(), 0, 0, 15);
    u64 cell = 1;
    const u64 ptr = reinterpret_cast<u64>(&cell);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 3}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(count_op(plain, VM_FUSE_MUL_THEN_AND), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_MUL_THEN_FAST_MODK), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_MUL_THEN_FAST_ZEXT), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_MUL_THEN_FUSE_MUL_ADD_STORE_PTR_BARE), 1u);
    u32 muls = 0;
    for (u32 op : code) muls += op == static_cast<u32>(VM_FAST_MUL);
    EXPECT_EQ(muls, 5u);  // the unfused code keeps every record
    for (i64 x : {3ll, -5ll, 0ll, 1ll, 1000003ll, -1ll}) {
        const i64 r7 = (x * x & 255) * x, r8 = r7 % 7;
        const u64 want = static_cast<u64>(static_cast<u8>(r8 * x)) * static_cast<u64>(x);
        cell = 1;
        check_runs(t.m, f, {ptr, static_cast<u64>(x)}, want, lines_to(15), "trap: null pointer write at t.zk:14:1\n", 14);
        cell = 1;
        run_fn(t.m, f, {ptr, static_cast<u64>(x)}, 0);
        EXPECT_EQ(cell, want) << x;
    }
}

// f(p, i): a[i] beside a[i - 1], their difference stored at a[i + 1]'s
// place after a[i + 1] is read (a swap's shape), a[i + 2] read beside an add
// of its address, a[i] % 7, the sum stored at a[0] and a[i] returned. The
// element's groups enter the neighbour's load, the store, the add, the
// remainder and the return directly.
TEST(VmFuseThen, AnElementsLoadEntersTheRecordAfterItDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 48);
    for (u32 r : {0u, 6u, 8u, 12u, 15u, 17u, 30u, 43u}) t.kind(f, r, RK_PTR);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 3, I(8), N(), 0, 0, 1);
    t.e(f, b, TAC_CONST_INT, 4, I(-8), N(), 0, 0, 2);
    t.e(f, b, TAC_CONST_INT, 24, I(1), N(), 0, 0, 3);
    t.e(f, b, TAC_CONST_INT, 25, I(2), N(), 0, 0, 4);
    t.e(f, b, TAC_MUL, 5, R(1), R(3), 0, 0, 5);  // a[i], its address kept
    t.e(f, b, TAC_ADD, 6, R(0), R(5), 0, 0, 6);
    t.e(f, b, TAC_LOAD_PTR, 7, R(6), N(), 8, 0, 7);
    t.e(f, b, TAC_ADD, 8, R(6), R(4), 0, 0, 8);  // a[i - 1]
    t.e(f, b, TAC_LOAD_PTR, 9, R(8), N(), 8, 0, 9);
    t.e(f, b, TAC_SUB, 10, R(7), R(9), 0, 0, 10);
    t.e(f, b, TAC_ADD, 11, R(1), R(24), 0, 0, 11);  // a[i + 1], read then written
    t.e(f, b, TAC_MUL, 40, R(11), R(3), 0, 0, 12);
    t.e(f, b, TAC_ADD, 12, R(0), R(40), 0, 0, 13);
    t.e(f, b, TAC_LOAD_PTR, 13, R(12), N(), 8, 0, 14);
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(12), R(10), 8, 0, 15);
    t.e(f, b, TAC_ADD, 41, R(1), R(25), 0, 0, 16);  // a[i + 2], its address added
    t.e(f, b, TAC_MUL, 14, R(41), R(3), 0, 0, 17);
    t.e(f, b, TAC_ADD, 15, R(0), R(14), 0, 0, 18);
    t.e(f, b, TAC_LOAD_PTR, 16, R(15), N(), 8, 0, 19);
    t.e(f, b, TAC_ADD, 17, R(15), R(13), 0, 0, 20);
    t.e(f, b, TAC_SUB, 18, R(17), R(15), 0, 0, 21);
    t.e(f, b, TAC_CONST_INT, 26, I(7), N(), 0, 0, 22);
    t.e(f, b, TAC_MUL, 29, R(1), R(3), 0, 0, 23);  // a[i] % 7
    t.e(f, b, TAC_ADD, 30, R(0), R(29), 0, 0, 24);
    t.e(f, b, TAC_LOAD_PTR, 31, R(30), N(), 8, 0, 25);
    t.e(f, b, TAC_MOD, 32, R(31), R(26), 0, 0, 26);
    t.e(f, b, TAC_ADD, 33, R(32), R(18), 0, 0, 27);
    t.e(f, b, TAC_ADD, 34, R(33), R(10), 0, 0, 28);
    t.e(f, b, TAC_ADD, 35, R(34), R(16), 0, 0, 29);
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(0), R(35), 8, 0, 30);
    t.e(f, b, TAC_MUL, 42, R(1), R(3), 0, 0, 31);  // a[i] returned
    t.e(f, b, TAC_ADD, 43, R(0), R(42), 0, 0, 32);
    t.e(f, b, TAC_LOAD_PTR, 44, R(43), N(), 8, 0, 33);
    t.e(f, b, TAC_RET, TAC_NONE, R(44), N(), 0, 0, 34);
    i64 cells[8];
    const u64 ptr = reinterpret_cast<u64>(cells);
    auto fill = [&] {
        const i64 init[8] = {11, -40, 93, -7, 1000003, 5, -66, 12};
        memcpy(cells, init, sizeof cells);
    };
    fill();
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {ptr, 2}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_THEN_FUSE_ADDK_LOAD_PTR_BARE), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_THEN_FAST_STORE_PTR), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_THEN_FAST_ADD), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_BARE_THEN_FAST_MODK), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_BARE_THEN_FUSE_RET), 1u);
    for (u32 op : code) EXPECT_LT(op, static_cast<u32>(VM_FUSE_LOAD_THEN_FIRST));  // the unfused code keeps every record
    for (i64 i : {2ll, 3ll, 4ll, 5ll}) {
        const i64 ai = [&] { fill(); return cells[i]; }();
        const i64 d = ai - cells[i - 1], old1 = cells[i + 1], a2 = cells[i + 2];
        fill();
        check_runs(t.m, f, {ptr, static_cast<u64>(i)}, static_cast<u64>(ai), lines_to(34),
                   "trap: null pointer read at t.zk:7:1\n", 7);
        fill();
        FuseRun r = run_fn(t.m, f, {ptr, static_cast<u64>(i)}, 0);
        EXPECT_EQ(r.value, static_cast<u64>(ai)) << i;
        EXPECT_EQ(cells[i + 1], d) << i;
        EXPECT_EQ(cells[0], ai % 7 + old1 + d + a2) << i;
    }
}

// g(q, x) over a record {f64 a, f64 b, i64 tag, f64 v[]}: a + b * b, plus
// v[x] * b, returned as an integer where the tag is set, else the tag. The
// fields' loads enter the next field's load, the product summed and the
// tag's test directly, and the element's load the product summed (the first
// field's load enters the second's group, which enters the product summed).
TEST(VmFuseThen, AFieldsLoadEntersTheRecordAfterItDirectly) {
    TB t;
    u32 g = t.add_fn("g", 2, 32);
    for (u32 r : {0u, 5u, 7u}) t.kind(g, r, RK_PTR);
    for (u32 r : {8u, 10u, 11u, 20u, 21u, 22u, 23u}) t.kind(g, r, RK_F64);
    u32 b0 = t.block(g), b1 = t.block(g), b2 = t.block(g);
    t.e(g, b0, TAC_CONST_INT, 3, I(8), N(), 0, 0, 1);
    t.e(g, b0, TAC_CONST_INT, 4, I(24), N(), 0, 0, 2);
    t.e(g, b0, TAC_CONST_INT, 14, I(0), N(), 0, 0, 3);
    t.e(g, b0, TAC_LOAD_FIELD, 21, R(0), I(0), 8, 0, 4);
    t.e(g, b0, TAC_LOAD_FIELD, 20, R(0), I(8), 8, 0, 5);
    t.e(g, b0, TAC_MUL, 22, R(20), R(20), 0, 0, 6);
    t.e(g, b0, TAC_ADD, 23, R(22), R(21), 0, 0, 7);
    t.e(g, b0, TAC_ADD, 5, R(0), R(4), 0, 0, 8);
    t.e(g, b0, TAC_MUL, 6, R(1), R(3), 0, 0, 9);
    t.e(g, b0, TAC_ADD, 7, R(5), R(6), 0, 0, 10);
    t.e(g, b0, TAC_LOAD_PTR, 8, R(7), N(), 8, 0, 11);
    t.e(g, b0, TAC_MUL, 10, R(8), R(20), 0, 0, 12);
    t.e(g, b0, TAC_ADD, 11, R(10), R(23), 0, 0, 13);
    t.e(g, b0, TAC_LOAD_FIELD, 12, R(0), I(16), 8, 0, 14);
    t.e(g, b0, TAC_CMP_NE, 13, R(12), R(14), 0, 0, 15);
    t.e(g, b0, TAC_BRANCH, TAC_NONE, R(13), I(b1), b2, 0, 16);
    t.e(g, b1, TAC_CAST, 15, R(11), N(), RK_F64 | (RK_I64 << 8), 0, 17);
    t.e(g, b1, TAC_RET, TAC_NONE, R(15), N(), 0, 0, 18);
    t.e(g, b2, TAC_RET, TAC_NONE, R(12), N(), 0, 0, 19);
    u64 rec[7];
    const u64 ptr = reinterpret_cast<u64>(rec);
    std::vector<u32> code, plain;
    rec[0] = f64_bits(1.5);
    rec[1] = f64_bits(2.0);
    rec[2] = 1;
    for (u32 k = 0; k < 4; k++) rec[3 + k] = f64_bits(10.0 * (k + 1));
    prepared_ops(t.m, g, {ptr, 1}, &code, &plain, nullptr, nullptr);
    // (each product the add alone reads: the pair that keeps it in hand)
    EXPECT_EQ(count_op(plain, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_PAIR_FMUL_FADD_A), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_PAIR_FMUL_FADD_A), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_NE_BR_BARE), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_FUSE_MUL_ADD_LOAD_PTR_BARE_THEN_FUSE_PAIR_FMUL_FADD_A), 1u);
    for (u32 op : code) EXPECT_LT(op, static_cast<u32>(VM_FUSE_LOAD_THEN_FIRST));
    std::vector<u32> taken = lines_to(18), not_taken = lines_to(16);
    not_taken.push_back(19);
    for (u64 x : {0ull, 1ull, 3ull}) {
        for (u64 tag : {1ull, 0ull, ~0ull}) {
            rec[2] = tag;
            const double sum = 1.5 + 2.0 * 2.0 + 10.0 * static_cast<double>(x + 1) * 2.0;
            const u64 want = tag ? static_cast<u64>(static_cast<i64>(sum)) : 0;
            check_runs(t.m, g, {ptr, x}, want, tag ? taken : not_taken, "trap: null pointer read at t.zk:4:1\n", 4);
        }
    }
}

// A loop setting every step-th element of a buffer: the add of the
// element's address and the store through it run the loop's step and test
// in one code, whether the step and bound are registers or constants, the
// test < or <=, the element 8 bytes or one. That code leaves the address
// unwritten, so where the address is read after the loop (it is returned),
// or stored as the value, the store's group and the step keep codes of their
// own. The buffer, the value returned, the fuel counts of every record and
// the null page trap at the store's own record are those of the records one
// by one.
TEST(VmFuseThen, AnElementsStoreEntersTheLoopsStepAndTest) {
    struct Case {
        u32 width;
        bool consts;  // step and bound constants of the entry block, else arguments
        u32 cmp;
        i64 step, bound;
        u32 fused;
        int addr = 0;  // 1: the address is returned, 2: it is the value stored too
    };
    const Case cases[] = {
        {1, false, TAC_CMP_LT, 3, 10, VM_FUSE_ADD_STORE_1_THEN_FUSE_ADD_LT_BR_BARE},
        {1, false, TAC_CMP_LE, 3, 9, VM_FUSE_ADD_STORE_1_THEN_FUSE_ADD_LE_BR_BARE},
        {8, false, TAC_CMP_LT, 8, 40, VM_FUSE_ADD_STORE_THEN_FUSE_ADD_LT_BR_BARE},
        {8, false, TAC_CMP_LE, 8, 40, VM_FUSE_ADD_STORE_THEN_FUSE_ADD_LE_BR_BARE},
        {1, true, TAC_CMP_LT, 3, 10, VM_FUSE_ADD_STORE_1_THEN_FUSE_ADDKK_LT_BR_BARE},
        {1, true, TAC_CMP_LE, 3, 9, VM_FUSE_ADD_STORE_1_THEN_FUSE_ADDKK_LE_BR_BARE},
        {8, true, TAC_CMP_LT, 8, 40, VM_FUSE_ADD_STORE_THEN_FUSE_ADDKK_LT_BR_BARE},
        {8, true, TAC_CMP_LE, 8, 40, VM_FUSE_ADD_STORE_THEN_FUSE_ADDKK_LE_BR_BARE},
        {1, false, TAC_CMP_LT, 3, 10, VM_FUSE_ADD_STORE_PTR_1, 1},
        {8, true, TAC_CMP_LE, 8, 40, VM_FUSE_ADD_STORE_PTR, 1},
        {8, false, TAC_CMP_LT, 8, 40, VM_FUSE_ADD_STORE_PTR, 2},
        {1, true, TAC_CMP_LE, 3, 9, VM_FUSE_ADD_STORE_PTR_1, 2},
    };
    for (const Case &c : cases) {
        // f(p, bound, step): i = 0; do { [p + i] = v; i += step; } while (i < bound); return i
        TB t;
        u32 f = t.add_fn("f", c.consts ? 1 : 3, 8);
        t.kind(f, 0, RK_PTR);
        t.kind(f, 4, RK_PTR);
        t.kind(f, 5, c.width == 1 ? RK_U8 : RK_I64);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        u32 line = 1;
        if (c.consts) {
            t.e(f, b0, TAC_CONST_INT, 1, I(c.bound), N(), 0, 0, line++);
            t.e(f, b0, TAC_CONST_INT, 2, I(c.step), N(), 0, 0, line++);
        }
        const u32 head = line + 3;  // the loop's first record
        t.e(f, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, line++);
        t.e(f, b0, TAC_CONST_INT, 5, I(0x5A5A5A5A5A5A5A5All), N(), 0, 0, line++);
        t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, line++);
        t.e(f, b1, TAC_ADD, 4, R(0), R(3), 0, 0, head);
        t.e(f, b1, TAC_STORE_PTR, TAC_NONE, R(4), R(c.addr == 2 ? 4 : 5), c.width, 0, head + 1);
        t.e(f, b1, TAC_ADD, 3, R(3), R(2), 0, 0, head + 2);
        t.e(f, b1, c.cmp, 6, R(3), R(1), 0, 0, head + 3);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(6), I(b1), b2, 0, head + 4);
        t.e(f, b2, TAC_RET, TAC_NONE, R(c.addr ? 4 : 3), N(), 0, 0, head + 5);
        u64 buf[8];
        const u64 p = reinterpret_cast<u64>(&buf[0]);
        const std::vector<u64> args = c.consts ? std::vector<u64>{p}
                                               : std::vector<u64>{p, static_cast<u64>(c.bound), static_cast<u64>(c.step)};
        std::vector<u32> code, plain;
        prepared_ops(t.m, f, args, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(count_op(plain, c.fused), 1u) << c.fused;
        u32 joined = 0;
        for (u32 op : plain)
            joined += op >= dense(VM_FUSE_GLOBAL_THEN_END) && op < dense(VM_FUSE_ADD_STORE_1_THEN_END);
        EXPECT_EQ(joined, c.addr ? 0u : 1u) << c.fused;
        // the records one by one: the stores, the index after the last step
        std::vector<u32> lines;
        for (u32 l = 1; l < head; l++) lines.push_back(l);
        u8 want_buf[64];
        memset(want_buf, 0, sizeof want_buf);
        i64 i = 0, last = 0;
        do {
            if (c.addr == 2) {
                const u64 a = p + static_cast<u64>(i);
                memcpy(want_buf + i, &a, c.width);
            } else {
                memset(want_buf + i, 0x5A, c.width);
            }
            last = i;
            for (u32 k = 0; k < 5; k++) lines.push_back(head + k);
            i += c.step;
        } while (c.cmp == TAC_CMP_LT ? i < c.bound : i <= c.bound);
        lines.push_back(head + 5);
        for (u64 fuel : {0ull, 1000ull}) {
            for (bool checked : {false, true}) {
                memset(buf, 0, sizeof buf);
                FuseRun r = run_fn(t.m, f, args, fuel, checked);
                EXPECT_EQ(r.error, "") << c.fused << " " << fuel << " " << checked;
                EXPECT_EQ(r.value, c.addr ? p + static_cast<u64>(last) : static_cast<u64>(i))
                    << c.fused << " " << fuel << " " << checked;
                EXPECT_EQ(memcmp(buf, want_buf, sizeof buf), 0) << c.fused << " " << fuel << " " << checked;
                if (fuel) {
                    EXPECT_EQ(r.count, static_cast<i64>(lines.size())) << c.fused;
                }
                std::vector<u64> null_args = args;
                null_args[0] = 0;
                FuseRun z = run_fn(t.m, f, null_args, fuel, checked);
                EXPECT_EQ(z.error, "trap: null pointer write at t.zk:" + std::to_string(head + 1) + ":1\n")
                    << c.fused << " " << fuel << " " << checked;
                if (fuel) {
                    EXPECT_EQ(z.count, static_cast<i64>(head + 1)) << c.fused;
                }
            }
        }
        sweep(t.m, f, args, lines, "");
    }
}

// Constants in a row go by twos: f(n) sums 5 + 3 per round of a loop whose
// head writes a preset constant and then one of its own (a transfer into the
// head enters the second record of the pair), then writes one register twice
// in a row, the second value the one kept. The same results, trap lines and
// fuel counts in both loops as the records one by one.
TEST(VmFuseThen, ConstantsInARowRunByTwos) {
    TB t;
    u32 f = t.add_fn("f", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 2);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 3);
    t.e(f, b1, TAC_CONST_INT, 2, I(3), N(), 0, 0, 4);
    t.e(f, b1, TAC_CONST_INT, 3, I(5), N(), 0, 0, 5);
    t.e(f, b1, TAC_ADD, 3, R(3), R(2), 0, 0, 6);
    t.e(f, b1, TAC_ADD, 1, R(1), R(3), 0, 0, 7);
    t.e(f, b1, TAC_SUB, 0, R(0), R(2), 0, 0, 8);
    t.e(f, b1, TAC_CMP_GT, 4, R(0), R(6), 0, 0, 9);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(4), I(b1), b2, 0, 10);
    t.e(f, b2, TAC_CONST_INT, 5, I(7), N(), 0, 0, 11);
    t.e(f, b2, TAC_CONST_INT, 5, I(9), N(), 0, 0, 12);
    t.e(f, b2, TAC_ADD, 1, R(1), R(5), 0, 0, 13);
    t.e(f, b2, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 14);
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {6}, &code, &plain, nullptr, nullptr);
    EXPECT_GE(count_op(plain, VM_FUSE_CONST_PAIR), 3u);
    for (u64 fuel : {0ull, 100ull})
        for (bool checked : {false, true}) {
            EXPECT_EQ(run_fn(t.m, f, {6}, fuel, checked).value, 25u) << fuel << checked;
            EXPECT_EQ(run_fn(t.m, f, {1}, fuel, checked).value, 17u) << fuel << checked;
            EXPECT_EQ(run_fn(t.m, f, {9}, fuel, checked).value, 33u) << fuel << checked;
        }
    EXPECT_EQ(run_fn(t.m, f, {6}, 100).count, 21);
    sweep(t.m, f, {6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "");
}

// A global's load and store reach its word in every machine of the module:
// f(x) adds x to global g (then loads it again and gives it), each machine's
// calls see its own word, which persists between calls, and a reset clears
// it in place, so the prepared code reaches the same word after it; the same
// in both loops and under fuel.
TEST(VmFuseThen, GlobalsAreReachedInEveryMachineAndAfterAReset) {
    TB t;
    const u32 g = tac_module_add_global(t.m, "g", 1, RK_I64);
    u32 f = t.add_fn("f", 1, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_LOAD_GLOBAL, 1, I(g), N(), 0, 0, 1);
    t.e(f, b, TAC_ADD, 2, R(1), R(0), 0, 0, 2);
    t.e(f, b, TAC_STORE_GLOBAL, TAC_NONE, I(g), R(2), 0, 0, 3);
    t.e(f, b, TAC_LOAD_GLOBAL, 3, I(g), N(), 0, 0, 4);
    t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 5);
    for (u64 fuel : {0ull, 100ull})
        for (bool checked : {false, true}) {
            VmOptions o;
            memset(&o, 0, sizeof o);
            o.fuel = fuel;
            VmState *one = zirk_vm_create(t.m, &o), *two = zirk_vm_create(t.m, &o);
            ASSERT_NE(one, nullptr);
            ASSERT_NE(two, nullptr);
            one->checked = two->checked = checked;
            const u64 five = 5, seven = 7, nine = 9;
            EXPECT_EQ(zirk_vm_call(one, f, &five, 1), 5u) << fuel << checked;
            EXPECT_EQ(zirk_vm_call(two, f, &nine, 1), 9u) << fuel << checked;
            EXPECT_EQ(zirk_vm_call(one, f, &seven, 1), 12u) << fuel << checked;
            EXPECT_EQ(one->globals[g], 12u);
            EXPECT_EQ(two->globals[g], 9u);
            ASSERT_TRUE(zirk_vm_reset(one));
            EXPECT_EQ(zirk_vm_call(one, f, &seven, 1), 7u) << fuel << checked;
            EXPECT_EQ(zirk_vm_call(two, f, &five, 1), 14u) << fuel << checked;
            EXPECT_EQ(one->error, nullptr);
            zirk_vm_destroy(one);
            zirk_vm_destroy(two);
        }
}

}  // namespace

// A loop whose whole body is one element's store and the step and test
// (do { [base + i] = v; i += step; } while (i < bound)): the plain loop runs
// it in place where the loop writes no register the group reads but the
// index, and by the group's dispatch elsewhere (the value stored is the
// index, the step or the bound is the index, the address is the index twice).
// Each gives the buffer and the index of the records one by one, in both
// loops and under fuel; a step that takes the address from the buffer to the
// null page traps at the store's record with the index of that pass.
TEST(VmFuseThen, AStoreAndStepLoopRunsInPlace) {
    enum { PLAIN, VALUE_IS_INDEX, STEP_IS_INDEX, BOUND_IS_INDEX, INDEX_TWICE };
    struct Case {
        int shape;
        u32 width;
        bool consts;
        u32 cmp;
        i64 step, bound;
        bool in_place;
    };
    const Case cases[] = {
        {PLAIN, 1, false, TAC_CMP_LT, 3, 60, true},       {PLAIN, 8, false, TAC_CMP_LE, 8, 56, true},
        {PLAIN, 1, true, TAC_CMP_LE, 5, 60, true},        {PLAIN, 8, true, TAC_CMP_LT, 16, 64, true},
        {VALUE_IS_INDEX, 1, false, TAC_CMP_LT, 7, 63, false}, {VALUE_IS_INDEX, 8, true, TAC_CMP_LE, 8, 48, false},
        {STEP_IS_INDEX, 1, false, TAC_CMP_LT, 0, 40, false},  {BOUND_IS_INDEX, 1, false, TAC_CMP_LT, 1, 0, false},
        {INDEX_TWICE, 1, false, TAC_CMP_LT, 2, 30, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.width << " " << c.consts << " " << c.cmp);
        // f(p, bound, step): i = 1; do { [p + i] = v; i += step; } while (i < bound); return i
        TB t;
        u32 f = t.add_fn("f", c.consts ? 1 : 3, 8);
        t.kind(f, 0, RK_PTR);
        t.kind(f, 4, RK_PTR);
        u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
        u32 line = 1;
        if (c.consts) {
            t.e(f, b0, TAC_CONST_INT, 1, I(c.bound), N(), 0, 0, line++);
            t.e(f, b0, TAC_CONST_INT, 2, I(c.step), N(), 0, 0, line++);
        }
        const u32 head = line + 3;
        t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, line++);
        t.e(f, b0, TAC_CONST_INT, 5, I(0x5A5A5A5A5A5A5A5All), N(), 0, 0, line++);
        t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, line++);
        t.e(f, b1, TAC_ADD, 4, R(c.shape == INDEX_TWICE ? 3 : 0), R(3), 0, 0, head);
        t.e(f, b1, TAC_STORE_PTR, TAC_NONE, R(4), R(c.shape == VALUE_IS_INDEX ? 3 : 5), c.width, 0, head + 1);
        t.e(f, b1, TAC_ADD, 3, R(3), R(c.shape == STEP_IS_INDEX ? 3 : 2), 0, 0, head + 2);
        t.e(f, b1, c.cmp, 6, R(3), R(c.shape == BOUND_IS_INDEX ? 3 : 1), 0, 0, head + 3);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(6), I(b1), b2, 0, head + 4);
        t.e(f, b2, TAC_RET, TAC_NONE, R(3), N(), 0, 0, head + 5);
        u64 buf[64];
        const u64 p = reinterpret_cast<u64>(&buf[0]);
        auto args_of = [&](u64 b, u64 step) {
            return c.consts ? std::vector<u64>{b} : std::vector<u64>{b, static_cast<u64>(c.bound), step};
        };
        // (INDEX_TWICE stores at 2i, in the null page: its run traps, its
        // records are prepared all the same)
        std::vector<u64> args = args_of(p, static_cast<u64>(c.step));
        VmState *vm = zirk_vm_create(t.m, nullptr);
        zirk_vm_call(vm, f, args.data(), static_cast<u32>(args.size()));
        const VmPreparedFn *pf = &vm->prepared_fns[f];
        u32 joined = 0;
        for (u32 i = 0; i < pf->code_len; i++) {
            const u32 op = pf->plain_code[i].op;
            if (op < dense(VM_FUSE_GLOBAL_THEN_END) || op >= dense(VM_FUSE_ADD_STORE_1_THEN_END)) continue;
            joined++;
            EXPECT_EQ(vm_record_const(&pf->plain_code[i]), c.in_place ? 1u : 0u);
        }
        zirk_vm_destroy(vm);
        EXPECT_EQ(joined, 1u);
        if (c.shape == INDEX_TWICE) continue;
        // the records one by one
        u8 want_buf[sizeof buf];
        memset(want_buf, 0, sizeof want_buf);
        std::vector<u32> lines;
        for (u32 l = 1; l < head; l++) lines.push_back(l);
        i64 i = 1;
        do {
            const u64 v = c.shape == VALUE_IS_INDEX ? static_cast<u64>(i) : 0x5A5A5A5A5A5A5A5Aull;
            memcpy(want_buf + i, &v, c.width);
            for (u32 k = 0; k < 5; k++) lines.push_back(head + k);
            i += c.shape == STEP_IS_INDEX ? i : c.step;
        } while (c.shape != BOUND_IS_INDEX && (c.cmp == TAC_CMP_LT ? i < c.bound : i <= c.bound));
        lines.push_back(head + 5);
        for (u64 fuel : {0ull, 1000ull}) {
            for (bool checked : {false, true}) {
                memset(buf, 0, sizeof buf);
                FuseRun r = run_fn(t.m, f, args, fuel, checked);
                EXPECT_EQ(r.error, "") << fuel << " " << checked;
                EXPECT_EQ(r.value, static_cast<u64>(i)) << fuel << " " << checked;
                EXPECT_EQ(memcmp(buf, want_buf, sizeof buf), 0) << fuel << " " << checked;
                if (fuel) {
                    EXPECT_EQ(r.count, static_cast<i64>(lines.size()));
                }
            }
        }
        sweep(t.m, f, args, lines, "");
        // the checked loop's iteration limit: as many as the back edges
        // passes, one fewer traps at the loop's first record
        const i64 back_edges = static_cast<i64>((lines.size() - head) / 5) - 1;
        for (i64 limit : {back_edges - 1, back_edges}) {
            if (limit <= 0) continue;
            memset(buf, 0, sizeof buf);
            VmState *cvm = zirk_vm_create(t.m, nullptr);
            cvm->checked = true;
            cvm->iter_limit = limit;
            const u64 v = zirk_vm_call(cvm, f, args.data(), static_cast<u32>(args.size()));
            if (limit == back_edges) {
                EXPECT_EQ(cvm->error, nullptr);
                EXPECT_EQ(v, static_cast<u64>(i));
                EXPECT_EQ(cvm->iter_count, limit);
                EXPECT_EQ(memcmp(buf, want_buf, sizeof buf), 0);
            } else {
                ASSERT_NE(cvm->error, nullptr);
                EXPECT_EQ(std::string(cvm->error), "trap: iteration limit exceeded at t.zk:" + std::to_string(head) + ":1\n");
            }
            zirk_vm_destroy(cvm);
        }
        // a step from the buffer's second byte to the null page: the first
        // pass stores, the second traps at the store's record (registers only)
        if (c.consts || c.shape != PLAIN) continue;
        for (u64 fuel : {0ull, 1000ull}) {
            for (bool checked : {false, true}) {
                memset(buf, 0, sizeof buf);
                const std::vector<u64> far = args_of(p, 0x10 - (p + 1));
                FuseRun z = run_fn(t.m, f, far, fuel, checked);
                EXPECT_EQ(z.error, "trap: null pointer write at t.zk:" + std::to_string(head + 1) + ":1\n")
                    << fuel << " " << checked;
                EXPECT_EQ(buf[0] & 0xFF00, 0x5A00u) << fuel << " " << checked;  // the first pass's store
                if (fuel) {
                    EXPECT_EQ(z.count, static_cast<i64>(head - 1 + 5 + 2)) << fuel << " " << checked;
                }
            }
        }
    }
}

// f(x, y): a chain of tests of constants, `x == 10`, `x == 20`, `y == 30`,
// each false way the next test: 1, 2, 3 or 4 for the first test that holds.
// The first two enter the next test by a direct jump; the last goes on as
// ever. The outcomes are the records' in both loops, and so is the count.
TEST(VmFuseThen, AChainOfConstantTestsEntersEachNextTestDirectly) {
    TB t;
    u32 f = t.add_fn("f", 2, 16);
    u32 bb[8];
    for (u32 &b : bb) b = t.block(f);
    t.e(f, bb[0], TAC_CONST_INT, 5, I(10));
    t.e(f, bb[0], TAC_CONST_INT, 6, I(20));
    t.e(f, bb[0], TAC_CONST_INT, 7, I(30));
    t.e(f, bb[0], TAC_JUMP, TAC_NONE, I(bb[1]));
    t.e(f, bb[1], TAC_CMP_EQ, 8, R(0), R(5));
    t.e(f, bb[1], TAC_BRANCH, TAC_NONE, R(8), I(bb[4]), bb[2]);
    t.e(f, bb[2], TAC_CMP_EQ, 9, R(0), R(6));
    t.e(f, bb[2], TAC_BRANCH, TAC_NONE, R(9), I(bb[5]), bb[3]);
    t.e(f, bb[3], TAC_CMP_EQ, 10, R(1), R(7));
    t.e(f, bb[3], TAC_BRANCH, TAC_NONE, R(10), I(bb[6]), bb[7]);
    for (u32 k = 0; k < 4; k++) {
        t.e(f, bb[4 + k], TAC_CONST_INT, 11, I(k + 1));
        t.e(f, bb[4 + k], TAC_RET, TAC_NONE, R(11));
    }
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {0, 0}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(count_op(plain, VM_FUSE_K_EQ_CHAIN), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_K_EQ_CHAIN_END), 1u);
    EXPECT_EQ(count_op(plain, VM_FUSE_K_EQ_BR_BARE), 1u);
    struct Case {
        u64 x, y, want;
        i64 count;  // records on the path: 4, two for each test made, 2
    };
    const Case cases[] = {{10, 30, 1, 8}, {20, 30, 2, 10}, {0, 30, 3, 12}, {20, 0, 2, 10},
                          {0, 0, 4, 12},  {~0ull, 31, 4, 12}, {30, 10, 4, 12}};
    for (const Case &c : cases) {
        FuseRun p = run_fn(t.m, f, {c.x, c.y}, 0), k = run_fn(t.m, f, {c.x, c.y}, 1000), q = run_fn(t.m, f, {c.x, c.y}, 0, true);
        EXPECT_EQ(p.value, c.want) << c.x << " " << c.y;
        EXPECT_EQ(k.value, c.want) << c.x << " " << c.y;
        EXPECT_EQ(q.value, c.want) << c.x << " " << c.y;
        EXPECT_EQ(k.count, c.count) << c.x << " " << c.y;
        EXPECT_EQ(p.error, "");
        // fuel that ends inside the chain traps where the records would
        FuseRun s = run_fn(t.m, f, {c.x, c.y}, static_cast<u64>(c.count - 1));
        EXPECT_NE(s.error, "") << c.x << " " << c.y;
    }
}

// A test whose false way goes backwards, to an earlier test (a loop), is
// no link of a chain: g(n) counts n down to 0 through the test `n == 0`
// and gives the steps, in both loops and under the checked loop's limits.
TEST(VmFuseThen, ATestWhoseFalseWayGoesBackIsNoLink) {
    TB t;
    u32 f = t.add_fn("g", 1, 16);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f), b4 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(0));
    t.e(f, b0, TAC_CONST_INT, 3, I(1));
    t.e(f, b0, TAC_CONST_INT, 4, I(0));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b1, TAC_CMP_EQ, 5, R(0), R(2));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(5), I(b4), b2);
    t.e(f, b2, TAC_SUB, 0, R(0), R(3));
    t.e(f, b2, TAC_ADD, 4, R(4), R(3));
    t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3));
    t.e(f, b3, TAC_CMP_EQ, 6, R(0), R(2));
    t.e(f, b3, TAC_BRANCH, TAC_NONE, R(6), I(b4), b2);
    t.e(f, b4, TAC_RET, TAC_NONE, R(4));
    std::vector<u32> code, plain;
    prepared_ops(t.m, f, {0}, &code, &plain, nullptr, nullptr);
    EXPECT_EQ(count_op(plain, VM_FUSE_K_EQ_CHAIN), 0u);
    EXPECT_EQ(count_op(plain, VM_FUSE_K_EQ_CHAIN_END), 0u);
    for (u64 n : {0ull, 1ull, 7ull, 100ull}) {
        EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, n);
        EXPECT_EQ(run_fn(t.m, f, {n}, 0, true).value, n);
        FuseRun k = run_fn(t.m, f, {n}, 100000);
        EXPECT_EQ(k.value, n);
        EXPECT_EQ(k.count, static_cast<i64>(4 + 2 + 5 * n + 1));
    }
}
