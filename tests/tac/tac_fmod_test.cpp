/*
 * Expands float remainders into simpler instructions, runs the result in a small interpreter and
 * compares the answers with the C library. The fixture reads a one-block function from text and
 * lets the pass rewrite it; an Eval is then pointed at the rewritten function and run once per
 * operand pair. Values travel as raw u64 bits, so signed zeros stay distinct, while NaNs are
 * matched as a class. The last test instead checks that remainders with an immediate operand come
 * through unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tac/tac_fmod.h"
#include "tac_roundtrip.h"

namespace {

// A small evaluator of the instructions the expansion emits (constants,
// float arithmetic and ordered comparisons, locals, branches), so that the
// expanded code can be judged by the C library's fmod and fmodf until the
// virtual machine runs it.
struct Eval {
    const TacFn *f;
    // Raw bits whatever the kind: an f64 fills the word, an f32 uses the low 32 bits.
    std::vector<u64> regs, locals;
    // Counts over all runs of one Eval, as run() does not reset it, so the limit there is a budget
    // for a whole test.
    u64 steps = 0;
    u32 kind(u32 r) const { return f->reg_kinds && r < f->reg_kind_cap ? f->reg_kinds[r] : 0; }
    // Widening f32 to double is exact, so one return type serves both widths.
    double get(u32 r, bool single) const {
        if (single) {
            float x;
            u32 b = static_cast<u32>(regs[r]);
            memcpy(&x, &b, 4);
            return x;
        }
        double x;
        memcpy(&x, &regs[r], 8);
        return x;
    }
    void set(u32 r, double v, bool single) {
        if (single) {
            float x = static_cast<float>(v);
            u32 b;
            memcpy(&b, &x, 4);
            regs[r] = b;
        } else {
            memcpy(&regs[r], &v, 8);
        }
    }
    // Runs from bb0 with the two parameters; the returned register's bits.
    bool run(u64 p0, u64 p1, u64 *out) {
        // Cleared on each run so that nothing carries over from the pair before. The function
        // needs at least two registers to take the parameters.
        regs.assign(f->reg_count, 0);
        locals.assign(f->local_count, 0);
        regs[0] = p0;
        regs[1] = p1;
        u32 b = 0;
        for (;;) {
            const TacBlock &blk = f->blocks[b];
            bool moved = false;
            for (u32 i = 0; i < blk.instr_count && !moved; i++) {
                if (++steps > 100000000) return false;
                const TacInstr &in = blk.instrs[i];
                u32 a = static_cast<u32>(in.a.value), c = static_cast<u32>(in.b.value);
                // The kind of the first operand decides the width of both operands and of the
                // result.
                bool single = in.a_kind == TAC_OPND_REG && kind(a) == RK_F32;
                switch (in.op) {
                // Taken as raw bits, so a float constant has to be given as its bit pattern.
                case TAC_CONST_INT: regs[in.dst] = static_cast<u64>(in.a.value); break;
                case TAC_LOAD: regs[in.dst] = locals[a]; break;
                case TAC_STORE: locals[a] = regs[c]; break;
                // An f32 sum is formed in float, not in double, so it is rounded to the operand's
                // own width; set() then narrows it without loss.
                case TAC_ADD: set(in.dst, single ? static_cast<float>(get(a, true)) + static_cast<float>(get(c, true)) : get(a, false) + get(c, false), single); break;
                case TAC_SUB: set(in.dst, single ? static_cast<float>(get(a, true)) - static_cast<float>(get(c, true)) : get(a, false) - get(c, false), single); break;
                case TAC_MUL: set(in.dst, single ? static_cast<float>(get(a, true)) * static_cast<float>(get(c, true)) : get(a, false) * get(c, false), single); break;
                case TAC_DIV: set(in.dst, single ? static_cast<float>(get(a, true)) / static_cast<float>(get(c, true)) : get(a, false) / get(c, false), single); break;
                // With a NaN on either side these comparisons give 0, so a branch on the result
                // takes its second target.
                case TAC_CMP_LT: regs[in.dst] = get(a, single) < get(c, single); break;
                case TAC_CMP_LE: regs[in.dst] = get(a, single) <= get(c, single); break;
                case TAC_CMP_GT: regs[in.dst] = get(a, single) > get(c, single); break;
                case TAC_CMP_GE: regs[in.dst] = get(a, single) >= get(c, single); break;
                case TAC_BRANCH: b = regs[a] ? c : in.extra; moved = true; break;
                case TAC_JUMP: b = a; moved = true; break;
                case TAC_RET: *out = regs[a]; return true;
                // Also catches a remainder the pass left behind: there is no case for TAC_MOD, so
                // the run fails.
                default: return false;
                }
            }
            if (!moved) return false;
        }
    }
};

struct FmodFixture : TacTextFixture {
    // The kinds line is what makes this a float remainder; for f32 it reads r0=f32 r1=f32 r2=f32.
    // The module returned is already rewritten.
    TacModule *expanded(const char *kind) {
        std::string k = kind;
        std::string text = "fn m (params=2, locals=0, regs=3):\n  kinds: r0=" + k + " r1=" + k + " r2=" + k +
                           "\n  bb0:\n    %r2 = mod %r0, %r1\n    ret %r2\n";
        TacModule *m = read(text);
        tac_expand_float_mod(m);
        return m;
    }
};

u64 bits(double d) {
    u64 b;
    memcpy(&b, &d, 8);
    return b;
}
// Zero-extends, the form in which Eval::set() leaves an f32, so results compare as whole words.
u64 bits(float f) {
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}

bool is_nan(u64 b, bool single) {
    if (single) {
        u32 w = static_cast<u32>(b);
        float f;
        memcpy(&f, &w, 4);
        return std::isnan(f);
    }
    double d;
    memcpy(&d, &b, 8);
    return std::isnan(d);
}

// Equal bits, or both NaN (the NaN's payload and sign are not part of fmod's contract).
::testing::AssertionResult same(u64 got, u64 want, bool single, u64 x, u64 y) {
    bool nan_g = is_nan(got, single), nan_w = is_nan(want, single);
    // Comparing bits keeps -0.0 apart from 0.0, which == on doubles would not.
    if ((nan_g && nan_w) || got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "x=" << x << " y=" << y << " got " << got << " want " << want;
}

struct Rng {
    // Xorshift needs a nonzero state, as zero only yields zero. The fixed start repeats the same
    // pairs on each run.
    u64 s = 0x9E3779B97F4A7C15ull;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

TEST_F(FmodFixture, F64MatchesTheCLibrary) {
    TacModule *m = expanded("f64");
    Eval ev{&m->fns[0], {}, {}};
    const double inf = INFINITY, nan = NAN;
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 7.5, -7.5, 2.0, -2.0, 3.0, -6.0, 6.0, inf, -inf, nan,
                               1e308, 3e-308, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308};
    for (double x : specials)
        for (double y : specials) {
            u64 got = 0;
            ASSERT_TRUE(ev.run(bits(x), bits(y), &got));
            EXPECT_TRUE(same(got, bits(std::fmod(x, y)), false, bits(x), bits(y)));
        }
    Rng r;
    for (int i = 0; i < 20000; i++) {
        u64 x = r.next(), y = r.next();
        // Random exponents are mostly far apart, so every second divisor gets the exponent of x
        // less 0 to 63. From 1023 with a draw of 10 it becomes 1013, a quotient near 2 to the
        // 10th. Below zero the mask wraps: 5 less 10 becomes 2043.
        if (i % 2) y = (y & 0x800FFFFFFFFFFFFFull) | (((x >> 52 & 0x7FF) - (r.next() % 64)) & 0x7FF) << 52;  // near exponents
        // Comes after y was derived, so y keeps an exponent near the one x had before.
        if (i % 5 == 0) x &= 0x800FFFFFFFFFFFFFull;  // subnormal dividends
        if (i % 7 == 0) y &= 0x800FFFFFFFFFFFFFull;  // subnormal divisors
        double dx, dy;
        memcpy(&dx, &x, 8);
        memcpy(&dy, &y, 8);
        u64 got = 0;
        ASSERT_TRUE(ev.run(x, y, &got));
        EXPECT_TRUE(same(got, bits(std::fmod(dx, dy)), false, x, y));
    }
}

TEST_F(FmodFixture, F32MatchesTheCLibrary) {
    TacModule *m = expanded("f32");
    Eval ev{&m->fns[0], {}, {}};
    Rng r;
    for (int i = 0; i < 40000; i++) {
        u32 x = static_cast<u32>(r.next()), y = static_cast<u32>(r.next());
        if (i % 3 == 0) x &= 0x807FFFFF;
        if (i % 11 == 0) y &= 0x807FFFFF;
        // Order matters where the steps meet: at i = 143 (11 times 13) infinity replaces a
        // subnormal, and at i = 221 (13 times 17) the next line turns infinity into a signed zero.
        if (i % 13 == 0) y = 0x7F800000 | (y & 0x80000000);  // infinities
        if (i % 17 == 0) y &= 0x80000000;                     // zeros
        float fx, fy;
        memcpy(&fx, &x, 4);
        memcpy(&fy, &y, 4);
        u64 got = 0;
        ASSERT_TRUE(ev.run(x, y, &got));
        // Two float arguments select the float overload of std::fmod, and through it the float
        // overload of bits().
        EXPECT_TRUE(same(got, bits(std::fmod(fx, fy)), true, x, y));
    }
}

TEST_F(FmodFixture, EdgeCasesOfTheList) {
    TacModule *m = expanded("f64");
    Eval ev{&m->fns[0], {}, {}};
    struct Case {
        // The result takes the sign of x whatever the sign of y, even when it is zero: -6 mod 3 is
        // -0.0.
        double x, y, want;
    } cases[] = {{7.5, 2, 1.5}, {-7.5, 2, -1.5}, {7.5, -2, 1.5}, {-6, 3, -0.0}, {6, 3, 0.0}, {5, INFINITY, 5}, {-0.0, INFINITY, -0.0}};
    for (const Case &c : cases) {
        u64 got = 0;
        ASSERT_TRUE(ev.run(bits(c.x), bits(c.y), &got));
        EXPECT_EQ(got, bits(c.want)) << c.x << " mod " << c.y;
    }
    struct NanCase {
        double x, y;
    } nans[] = {{5, 0.0}, {5, -0.0}, {5, NAN}, {INFINITY, 3}, {-INFINITY, 3}, {NAN, 3}, {3, NAN}, {INFINITY, INFINITY}};
    for (const NanCase &c : nans) {
        u64 got = 0;
        ASSERT_TRUE(ev.run(bits(c.x), bits(c.y), &got));
        EXPECT_TRUE(is_nan(got, false)) << c.x << " mod " << c.y;
    }
    u64 got = 0;  // the longest run of halvings: still exact
    ASSERT_TRUE(ev.run(bits(1e308), bits(3e-308), &got));
    EXPECT_EQ(got, bits(fmod(1e308, 3e-308)));
    EXPECT_TRUE(tac_round_trips(m));
}

// An immediate operand (of an integer and of a float remainder) is left as
// it is: only a module read unchecked, or built in memory, holds one.
TEST_F(FmodFixture, ImmediateOperandsAreLeftAlone) {
    const std::string text = "fn ints (params=2, locals=0, regs=4):\n  kinds: r0=i64 r1=i64\n  bb0:\n"
                             "    %r3 = mod %r0, 3\n    ret %r3\n"
                             "fn float_imm (params=1, locals=0, regs=2):\n  kinds: r0=f64 r1=f64\n  bb0:\n"
                             "    %r1 = mod %r0, 3\n    ret %r1\n";
    TacTextError err;
    TacModule *m = tac_text_read_flags(a, text.data(), text.size(), TAC_TEXT_UNCHECKED, &err);
    ASSERT_NE(m, nullptr) << err.message;
    std::string before = tac_dump_of(m);
    tac_expand_float_mod(m);
    EXPECT_EQ(tac_dump_of(m), before);
}

}  // namespace
