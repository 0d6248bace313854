// The float remainder expansion run by the machine: a module of float `mod`s
// goes through tac_expand_float_mod (so that no float `mod` is left for the
// machine's own remainder to answer), then the machine runs the expanded code
// in both loops, and every result is judged by the C library's fmod and fmodf:
// bit for bit (zeros with their signs included); a NaN result must meet a NaN
// from the C library (a NaN's payload and sign are not part of fmod's
// contract, and the library passes an operand's payload on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tac/tac_fmod.h"
#include "tac/tac_text.h"
#include "vm/vm.h"

namespace {

// m64(x, y) = x mod y, m32 the same in f32; twice(x, y) = (x mod y) - (y mod x),
// two remainders in one block, the second met in the join block of the first.
const char k_module[] =
    "fn m64 (params=2, locals=0, regs=3):\n"
    "  result f64\n"
    "  kinds: r0=f64 r1=f64 r2=f64\n"
    "  bb0:\n"
    "    %r2 = mod %r0, %r1 at \"f.zk\":1:1\n"
    "    ret %r2\n"
    "fn m32 (params=2, locals=0, regs=3):\n"
    "  result f32\n"
    "  kinds: r0=f32 r1=f32 r2=f32\n"
    "  bb0:\n"
    "    %r2 = mod %r0, %r1 at \"f.zk\":2:1\n"
    "    ret %r2\n"
    "fn twice (params=2, locals=0, regs=5):\n"
    "  result f64\n"
    "  kinds: r0=f64 r1=f64 r2=f64 r3=f64 r4=f64\n"
    "  bb0:\n"
    "    %r2 = mod %r0, %r1\n"
    "    %r3 = mod %r1, %r0\n"
    "    %r4 = sub %r2, %r3\n"
    "    ret %r4\n";

enum : u32 { FN_M64, FN_M32, FN_TWICE };

u64 bits64(double d) {
    u64 b;
    memcpy(&b, &d, 8);
    return b;
}
double dbl(u64 b) {
    double d;
    memcpy(&d, &b, 8);
    return d;
}
u64 bits32(float f) {
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}
float flt(u64 b) {
    u32 w = static_cast<u32>(b);
    float f;
    memcpy(&f, &w, 4);
    return f;
}

struct Rng {
    u64 s = 0x2545F4914F6CDD1Dull;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// One machine over the expanded module, in the plain or the checked loop.
struct FmodVm : ::testing::TestWithParam<bool> {
    ZirkArena *arena = nullptr;
    TacModule *m = nullptr;
    VmState *vm = nullptr;
    u64 runs = 0;
    void SetUp() override {
        arena = zirk_arena_create(1 << 20);
        TacTextError err;
        m = tac_text_read(arena, k_module, sizeof k_module - 1, &err);
        ASSERT_NE(m, nullptr) << err.line << ":" << err.col << ": " << err.message;
        tac_expand_float_mod(m);
        ASSERT_FALSE(zirk_arena_out_of_memory(arena));
        for (u32 f = 0; f < m->fn_count; f++)
            for (u32 b = 0; b < m->fns[f].block_count; b++)
                for (u32 i = 0; i < m->fns[f].blocks[b].instr_count; i++)
                    ASSERT_NE(m->fns[f].blocks[b].instrs[i].op, static_cast<u32>(TAC_MOD)) << "fn " << f << " keeps a mod";
        VmOptions o;
        memset(&o, 0, sizeof o);
        vm = zirk_vm_create(m, &o);
        ASSERT_NE(vm, nullptr);
        vm->checked = GetParam();
    }
    void TearDown() override {
        if (vm) zirk_vm_destroy(vm);
        zirk_arena_destroy(arena);
    }
    u64 call(u32 fn, u64 x, u64 y) {
        u64 args[2] = {x, y};
        runs++;
        u64 r = zirk_vm_call(vm, fn, args, 2);
        EXPECT_EQ(vm->error, nullptr) << (vm->error ? vm->error : "");
        return r;
    }
    // Every mismatch fails the test; only the first 20 are described.
    int shown = 0;
    void check64(double x, double y) {
        u64 got = call(FN_M64, bits64(x), bits64(y));
        double want = std::fmod(x, y);
        bool ok = std::isnan(want) ? std::isnan(dbl(got)) : got == bits64(want);
        if (!ok && shown++ < 20)
            ADD_FAILURE() << std::hex << "fmod(" << bits64(x) << ", " << bits64(y) << "): machine " << got << ", C library "
                          << bits64(want) << " (" << std::hexfloat << x << " mod " << y << ")";
    }
    void check32(float x, float y) {
        u64 got = call(FN_M32, bits32(x), bits32(y));
        float want = std::fmod(x, y);
        bool ok = std::isnan(want) ? std::isnan(flt(got)) : got == bits32(want);
        if (!ok && shown++ < 20)
            ADD_FAILURE() << std::hex << "fmodf(" << bits32(x) << ", " << bits32(y) << "): machine " << got
                          << ", C library " << bits32(want) << " (" << std::hexfloat << x << " mod " << y << ")";
    }
};

// Special operands: zeros of both signs, infinities, NaNs (quiet, signalling,
// negative, with payloads), the subnormal and normal limits, small integers.
const u64 k_special64[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0x7FF8DEADBEEF0001ull,
    0x0000000000000001ull, 0x8000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x800FFFFFFFFFFFFFull,
    0x0010000000000000ull, 0x8010000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull,
    0x3FF0000000000000ull, 0xBFF0000000000000ull, 0x4000000000000000ull, 0xC008000000000000ull,
    0x401E000000000000ull, 0xC01E000000000000ull, 0x3FEFFFFFFFFFFFFFull, 0x3FF0000000000001ull,
    0x7FE0000000000000ull, 0x0008000000000000ull, 0x433FFFFFFFFFFFFFull, 0x4340000000000000ull,
};
const u32 k_special32[] = {
    0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FC0BEEFu,
    0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu, 0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,
    0x3F800000u, 0xBF800000u, 0x40000000u, 0xC0400000u, 0x40F00000u, 0xC0F00000u, 0x3F7FFFFFu, 0x3F800001u,
    0x7F000000u, 0x00400000u, 0x4B7FFFFFu, 0x4B800000u,
};

TEST_P(FmodVm, SpecialValuesF64) {
    for (u64 x : k_special64)
        for (u64 y : k_special64) check64(dbl(x), dbl(y));
    EXPECT_EQ(runs, std::size(k_special64) * std::size(k_special64));
}

TEST_P(FmodVm, SpecialValuesF32) {
    for (u32 x : k_special32)
        for (u32 y : k_special32) check32(flt(x), flt(y));
    EXPECT_EQ(runs, std::size(k_special32) * std::size(k_special32));
}

// The cases the expansion's own list names.
TEST_P(FmodVm, ListedCases) {
    struct {
        double x, y, want;
    } cases[] = {{7.5, 2, 1.5},   {-7.5, 2, -1.5},       {7.5, -2, 1.5}, {-6, 3, -0.0}, {6, 3, 0.0},
                 {5, INFINITY, 5}, {-0.0, INFINITY, -0.0}, {1e308, 3e-308, std::fmod(1e308, 3e-308)}};
    for (const auto &c : cases) EXPECT_EQ(call(FN_M64, bits64(c.x), bits64(c.y)), bits64(c.want)) << c.x << " mod " << c.y;
    for (double y : {0.0, -0.0, static_cast<double>(NAN)}) EXPECT_TRUE(std::isnan(dbl(call(FN_M64, bits64(5.0), bits64(y)))));
    EXPECT_TRUE(std::isnan(dbl(call(FN_M64, bits64(INFINITY), bits64(3.0)))));
    EXPECT_TRUE(std::isnan(dbl(call(FN_M64, bits64(NAN), bits64(3.0)))));
    EXPECT_EQ(call(FN_M32, bits32(-7.5f), bits32(2.0f)), bits32(-1.5f));
}

// A random double of biased exponent e (0: zero or subnormal, 2047: infinity
// or NaN), random sign; the mantissa random, or all zero now and then.
u64 make64(Rng &r, u64 e) {
    u64 w = r.next();
    u64 mant = (w & 7) == 0 ? 0 : r.next() & 0x000FFFFFFFFFFFFFull;
    return (w & 0x8000000000000000ull) | (e & 0x7FF) << 52 | mant;
}
u32 make32(Rng &r, u32 e) {
    u64 w = r.next();
    u32 mant = (w & 7) == 0 ? 0 : static_cast<u32>(r.next()) & 0x007FFFFF;
    return static_cast<u32>(w >> 32 & 0x80000000u) | (e & 0xFF) << 23 | mant;
}

// Every dividend exponent in turn, the divisor's exponent chosen in four ways:
// anywhere, at most 64 below the dividend's (long remainders with many
// subtractions), subnormal, or the divisor a power-of-two-free multiple
// making the dividend an exact multiple (zero remainders and their signs).
constexpr u32 k_samples64 = 60000;
constexpr u32 k_samples32 = 60000;

TEST_P(FmodVm, RandomSampleF64) {
    Rng r;
    for (u32 i = 0; i < k_samples64; i++) {
        u64 ex = i % 2048, x = make64(r, ex), y;
        switch (i / 2048 % 4) {
        case 0: y = make64(r, r.next() % 2048); break;
        case 1: y = make64(r, ex >= 64 ? ex - r.next() % 64 : r.next() % 64); break;
        case 2: y = make64(r, 0); break;
        default: {
            // y with 23 mantissa bits, x = y * k with k below 2^30: exact.
            y = make64(r, 1 + r.next() % 1900) & 0xFFFFFFE000000000ull;
            double k = static_cast<double>(r.next() % (1u << 30));
            x = bits64(dbl(y) * k * ((r.next() & 1) ? -1.0 : 1.0));
            break;
        }
        }
        check64(dbl(x), dbl(y));
    }
    EXPECT_EQ(runs, k_samples64);
}

TEST_P(FmodVm, RandomSampleF32) {
    Rng r;
    for (u32 i = 0; i < k_samples32; i++) {
        u32 ex = i % 256, x = make32(r, ex), y;
        switch (i / 256 % 4) {
        case 0: y = make32(r, static_cast<u32>(r.next() % 256)); break;
        case 1: y = make32(r, ex >= 32 ? ex - static_cast<u32>(r.next() % 32) : static_cast<u32>(r.next() % 32)); break;
        case 2: y = make32(r, 0); break;
        default: {
            y = make32(r, 1 + static_cast<u32>(r.next() % 200)) & 0xFFFFF000u;
            float k = static_cast<float>(r.next() % (1u << 12));
            x = static_cast<u32>(bits32(flt(y) * k * ((r.next() & 1) ? -1.0f : 1.0f)));
            break;
        }
        }
        check32(flt(x), flt(y));
    }
    EXPECT_EQ(runs, k_samples32);
}

// Two remainders in one block, and the code after them, run as expanded.
TEST_P(FmodVm, TwoRemaindersInOneBlock) {
    Rng r;
    for (u32 i = 0; i < 2000; i++) {
        double x = dbl(make64(r, 900 + r.next() % 250)), y = dbl(make64(r, 900 + r.next() % 250));
        u64 got = call(FN_TWICE, bits64(x), bits64(y));
        double want = std::fmod(x, y) - std::fmod(y, x);
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(dbl(got)));
        else EXPECT_EQ(got, bits64(want)) << std::hexfloat << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, FmodVm, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "checked" : "plain"; });

}  // namespace
