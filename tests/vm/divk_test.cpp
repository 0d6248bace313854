// Division and remainder by a register that holds one constant: the prepared
// multiply-and-shift form gives what the division by a register gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fuse_util.h"

namespace {

enum Mode { PLAIN, CHECKED_FUEL, CHECKED, OPT };

// The results of fn(x, y) for each x, and the instructions counted per call
// (-1 where no fuel is set), on one machine in the given mode.
struct Runs {
    std::vector<u64> values;
    std::vector<i64> counts;
    std::string error;
};

Runs run_all(TacModule *m, u32 fn, const std::vector<u64> &xs, u64 y, Mode mode) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    if (mode == CHECKED_FUEL) o.fuel = 1ll << 40;
    if (mode == OPT) o.optimize = true;
    VmState *vm = zirk_vm_create(m, &o);
    Runs r;
    EXPECT_NE(vm, nullptr);
    if (!vm) return r;
    if (mode == CHECKED) vm->checked = true;
    for (u64 x : xs) {
        const i64 before = vm->instr_count;
        u64 args[2] = {x, y};
        r.values.push_back(zirk_vm_call(vm, fn, args, 2));
        r.counts.push_back(mode == CHECKED_FUEL ? vm->instr_count - before : -1);
        if (vm->error && r.error.empty()) r.error = vm->error;
    }
    zirk_vm_destroy(vm);
    return r;
}

// f(x, y) = x OP k, with k in a register written by one constant; g(x, y)
// the same records dividing by y instead (the plain division, the judge).
void build_pair(TB &t, u32 op, u32 kind, i64 k, u32 *f, u32 *g) {
    for (int which = 0; which < 2; which++) {
        const u32 fn = t.add_fn(which ? "g" : "f", 2, 4);
        const u32 b = t.block(fn);
        for (u32 r = 0; r < 4; r++) t.kind(fn, r, kind);
        t.e(fn, b, TAC_CONST_INT, 2, I(k), N(), 0, 0, 1);
        t.e(fn, b, op, 3, R(0), R(which ? 1 : 2), 0, 0, 2);
        t.e(fn, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 3);
        *(which ? g : f) = fn;
    }
}

u64 next_random(u64 *s) {
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return *s;
}

const u64 k_min = 0x8000000000000000ull;

std::vector<u64> dividends_for(u64 d, u64 *seed) {
    std::vector<u64> xs = {0, 1, 2, 3, ~0ull, ~0ull - 1, k_min, k_min + 1, k_min - 1, 7, 100, 1000003,
                           d, d - 1, d + 1, 0 - d, 0 - d + 1, 0 - d - 1, 2 * d, 2 * d + 1, 2 * d - 1,
                           d * 3 - 1, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFF00000000ull};
    for (int i = 0; i < 24; i++) xs.push_back(next_random(seed));
    for (int i = 0; i < 8; i++) xs.push_back(next_random(seed) >> (next_random(seed) & 63));
    return xs;
}

std::vector<u64> divisors(u64 *seed) {
    std::vector<u64> ds;
    for (i64 v : {1ll, -1ll, 2ll, -2ll, 3ll, -3ll, 5ll, -5ll, 6ll, 7ll, -7ll, 10ll, -10ll, 11ll, 13ll, 25ll, 60ll,
                  100ll, 125ll, 641ll, 1000ll, 1000003ll, 6700417ll, 1ll << 31, -(1ll << 31), (1ll << 31) - 1,
                  1ll << 32, (1ll << 32) + 1, 1ll << 62, (1ll << 62) + 1, 0x7FFFFFFFFFFFFFFFll,
                  -0x7FFFFFFFFFFFFFFFll})
        ds.push_back(static_cast<u64>(v));
    ds.push_back(k_min);
    ds.push_back(k_min + 1);
    ds.push_back(~0ull - 2);
    ds.push_back(0xFFFFFFFFull);
    for (int i = 0; i < 12; i++) ds.push_back(next_random(seed));
    for (int i = 0; i < 12; i++) ds.push_back((next_random(seed) >> (next_random(seed) & 63)) | 1);
    for (int i = 0; i < 4; i++) ds.push_back(0 - ((next_random(seed) >> 40) | 1));
    return ds;
}

const u32 k_codes[2][2] = {{VM_FAST_DIVK, VM_FAST_MODK}, {VM_FAST_DIVK_U, VM_FAST_MODK_U}};

// Every divisor of the table, signed and unsigned, quotient and remainder:
// the plain copy takes the constant's form, and each dividend gets the
// division by a register's result in both loops and with the optimiser,
// with the same count of instructions.
TEST(VmDivk, ConstantDivisorsMatchTheDivisionByARegister) {
    u64 seed = 0x9E3779B97F4A7C15ull;
    for (u64 d : divisors(&seed)) {
        const std::vector<u64> xs = dividends_for(d, &seed);
        for (u32 uns = 0; uns < 2; uns++) {
            for (u32 rem = 0; rem < 2; rem++) {
                TB t;
                u32 f = 0, g = 0;
                build_pair(t, rem ? TAC_MOD : TAC_DIV, uns ? RK_U64 : RK_I64, static_cast<i64>(d), &f, &g);
                std::vector<u32> code, plain;
                prepared_ops(t.m, f, {1, d}, &code, &plain, nullptr, nullptr);
                ASSERT_GE(plain.size(), 2u);
                EXPECT_EQ(plain[1], dense(k_codes[uns][rem])) << d << " " << uns << rem;
                const Runs want = run_all(t.m, g, xs, d, PLAIN);
                ASSERT_EQ(want.error, "");
                for (Mode mode : {PLAIN, CHECKED_FUEL, CHECKED, OPT}) {
                    const Runs got = run_all(t.m, f, xs, d, mode);
                    EXPECT_EQ(got.error, "") << d << " mode " << mode;
                    ASSERT_EQ(got.values.size(), xs.size());
                    const Runs ref = mode == CHECKED_FUEL ? run_all(t.m, g, xs, d, mode) : want;
                    for (size_t i = 0; i < xs.size(); i++) {
                        EXPECT_EQ(got.values[i], want.values[i])
                            << "x " << xs[i] << " d " << d << (uns ? " unsigned" : " signed")
                            << (rem ? " rem" : " div") << " mode " << mode;
                        if (mode == CHECKED_FUEL) {
                            EXPECT_EQ(got.counts[i], 3) << xs[i] << " " << d;
                            EXPECT_EQ(got.counts[i], ref.counts[i]) << xs[i] << " " << d;
                        }
                    }
                }
            }
        }
    }
}

// A few results known by hand: truncation toward zero, the remainder's sign
// following the dividend, the lowest dividend by -1 and by itself.
TEST(VmDivk, KnownQuotientsAndRemainders) {
    struct { u32 op, kind; i64 k; u64 x, want; } cases[] = {
        {TAC_DIV, RK_I64, 3, static_cast<u64>(-7), static_cast<u64>(-2)},
        {TAC_MOD, RK_I64, 3, static_cast<u64>(-7), static_cast<u64>(-1)},
        {TAC_DIV, RK_I64, -3, 7, static_cast<u64>(-2)},
        {TAC_MOD, RK_I64, -3, 7, 1},
        {TAC_DIV, RK_I64, 4, static_cast<u64>(-7), static_cast<u64>(-1)},
        {TAC_MOD, RK_I64, 4, static_cast<u64>(-7), static_cast<u64>(-3)},
        {TAC_DIV, RK_I64, -1, k_min, k_min},
        {TAC_MOD, RK_I64, -1, k_min, 0},
        {TAC_DIV, RK_I64, static_cast<i64>(k_min), k_min, 1},
        {TAC_MOD, RK_I64, static_cast<i64>(k_min), k_min + 5, k_min + 5},
        {TAC_DIV, RK_U64, 7, ~0ull, 0x2492492492492492ull},
        {TAC_MOD, RK_U64, 7, ~0ull, 1},
        {TAC_DIV, RK_U64, -1, ~0ull, 1},
        {TAC_MOD, RK_U64, 10, ~0ull, 5},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = 0, g = 0;
        build_pair(t, c.op, c.kind, c.k, &f, &g);
        for (Mode mode : {PLAIN, CHECKED_FUEL, CHECKED, OPT}) {
            const Runs got = run_all(t.m, f, {c.x}, 0, mode);
            ASSERT_EQ(got.values.size(), 1u);
            EXPECT_EQ(got.values[0], c.want) << c.op << " " << c.k << " " << c.x << " mode " << mode;
        }
    }
}

// A constant divisor of zero keeps the division that traps, in both loops.
TEST(VmDivk, ZeroConstantDivisorStillTraps) {
    for (u32 op : {TAC_DIV, TAC_MOD}) {
        for (u32 kind : {RK_I64, RK_U64}) {
            TB t;
            u32 f = 0, g = 0;
            build_pair(t, op, kind, 0, &f, &g);
            std::vector<u32> code, plain;
            prepared_ops(t.m, f, {1, 1}, &code, &plain, nullptr, nullptr);
            ASSERT_GE(plain.size(), 2u);
            EXPECT_EQ(plain[1], dense(kind == RK_U64 ? (op == TAC_DIV ? VM_FAST_DIV_U : VM_FAST_MOD_U)
                                                     : (op == TAC_DIV ? VM_FAST_DIV : VM_FAST_MOD)));
            (void)g;
            for (Mode mode : {PLAIN, CHECKED_FUEL, CHECKED}) {
                const Runs got = run_all(t.m, f, {5}, 0, mode);
                EXPECT_NE(got.error.find("division by zero"), std::string::npos) << op << " " << kind << " " << mode;
            }
        }
    }
}

// In a loop: the sum of (i * 7919 + 13) OP k over i below n, the divisor's
// constant written before the loop; the same sum dividing by a parameter
// is the judge, and both count the same instructions.
TEST(VmDivk, InALoop) {
    for (u32 op : {TAC_DIV, TAC_MOD}) {
        for (u32 kind : {RK_I64, RK_U64}) {
            for (i64 k : {7ll, -9ll, 16ll, 1000ll}) {
                TB t;
                u32 fns[2];
                for (int which = 0; which < 2; which++) {
                    // r0 n, r1 y, r2 k, r3 i, r4 sum, r5 t, r6 cond, r7 c7919, r8 c13, r9 one
                    const u32 fn = t.add_fn(which ? "g" : "f", 2, 10);
                    for (u32 r = 0; r < 10; r++) t.kind(fn, r, kind);
                    const u32 b0 = t.block(fn), b1 = t.block(fn), b2 = t.block(fn), b3 = t.block(fn);
                    t.e(fn, b0, TAC_CONST_INT, 2, I(k), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_CONST_INT, 3, I(0), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_CONST_INT, 7, I(7919), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_CONST_INT, 8, I(13), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_CONST_INT, 9, I(1), N(), 0, 0, 1);
                    t.e(fn, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 1);
                    t.e(fn, b1, TAC_CMP_LT, 6, R(3), R(0), 0, 0, 2);
                    t.e(fn, b1, TAC_BRANCH, TAC_NONE, R(6), I(b2), b3, 0, 2);
                    t.e(fn, b2, TAC_MUL, 5, R(3), R(7), 0, 0, 3);
                    t.e(fn, b2, TAC_ADD, 5, R(5), R(8), 0, 0, 3);
                    t.e(fn, b2, op, 5, R(5), R(which ? 1 : 2), 0, 0, 3);
                    t.e(fn, b2, TAC_ADD, 4, R(4), R(5), 0, 0, 3);
                    t.e(fn, b2, TAC_ADD, 3, R(3), R(9), 0, 0, 3);
                    t.e(fn, b2, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 3);
                    t.e(fn, b3, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 4);
                    fns[which] = fn;
                }
                std::vector<u32> code, plain;
                prepared_ops(t.m, fns[0], {1, 1}, &code, &plain, nullptr, nullptr);
                bool seen = false;
                for (u32 c : plain) seen = seen || c == dense(k_codes[kind == RK_U64][op == TAC_MOD]);
                EXPECT_TRUE(seen) << op << " " << kind << " " << k;
                const std::vector<u64> ns = {0, 1, 5, 300};
                for (Mode mode : {PLAIN, CHECKED_FUEL, CHECKED, OPT}) {
                    const Runs got = run_all(t.m, fns[0], ns, static_cast<u64>(k), mode);
                    const Runs want = run_all(t.m, fns[1], ns, static_cast<u64>(k), mode);
                    EXPECT_EQ(got.error, "");
                    EXPECT_EQ(got.values, want.values) << op << " " << kind << " " << k << " mode " << mode;
                    EXPECT_EQ(got.counts, want.counts) << op << " " << kind << " " << k << " mode " << mode;
                }
            }
        }
    }
}

}  // namespace
