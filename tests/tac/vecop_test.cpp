/*
 * Checks the 128-bit vector operations of tac/vecop.h against hand-written byte patterns, known
 * AES vectors, the openssl program and, on x86-64 builds with the needed instruction sets, the
 * processor itself. Operands are plain 16-byte values that small helpers build from lanes and pass
 * to tac_vec_exec or tac_vec_get_exec; vector results are mostly compared as hex text. The AES
 * helpers build a whole cipher out of single vector operations, so one wrong step spoils the
 * ciphertext. The processor tests walk a table pairing an operation and lane kind with an
 * intrinsic expression, and feed both sides the same seeded random operands.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "tac/vecop.h"
#include "test_rng.h"

#if defined(__x86_64__) && defined(__SSE4_1__) && defined(__SSSE3__) && defined(__AES__) && defined(__PCLMUL__)
// Compile-time half of the gate: the intrinsics below need these target flags to build. When the
// macro stays undefined, the later #if VEC_HW evaluates to 0 and the processor tests drop out.
// Whether the running machine has the instructions is asked separately by cpu_has_all.
#define VEC_HW 1
#include <immintrin.h>
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// One 128-bit operand in memory order: b[0] is the lowest byte of lane 0. As an aggregate, V{} is
// all zero while a plain "V r;" holds indeterminate bytes, so such variables must be filled before
// they are read.
struct V {
    u8 b[16];
    bool operator==(const V &o) const { return memcmp(b, o.b, 16) == 0; }
};

// Two lowercase digits a byte, b[0] first. The AES tests compare this text directly with lowercase
// literals, so changing the case or the byte order would break them.
std::string hex(const V &v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (u8 x : v.b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Inverse of hex. The string must hold 32 hex digits, because byte i is read from offset 2 * i
// without a length check; "%2x" stops after two digits, so neighbouring bytes do not run together.
V from_hex(const char *h) {
    V v = {};
    for (int i = 0; i < 16; i++) {
        unsigned x = 0;
        sscanf(h + 2 * i, "%2x", &x);
        v.b[i] = static_cast<u8>(x);
    }
    return v;
}

// Vector whose lanes of `w` bytes hold `xs` in order; later lanes are 0.
V lanes(u32 w, std::initializer_list<u64> xs) {
    V v = {};
    u32 i = 0;
    for (u64 x : xs) {
        // Lanes are little-endian and bits above the lane width fall away: with w = 2, 300
        // (0x012C) is stored as 2C 01. The number of values times w must not exceed 16, or the
        // write leaves the array.
        for (u32 k = 0; k < w; k++) v.b[i * w + k] = static_cast<u8>(x >> (8 * k));
        i++;
    }
    return v;
}

// The same value in each of the 16 / w lanes, cut to the lane width. The width decides the
// pattern: fill(2, 0x0100) gives bytes 00 01 00 01 and so on, which has no zero 16-bit lane but
// eight zero byte lanes.
V fill(u32 w, u64 x) {
    V v = {};
    for (u32 i = 0; i < 16 / w; i++) {
        for (u32 k = 0; k < w; k++) v.b[i * w + k] = static_cast<u8>(x >> (8 * k));
    }
    return v;
}

// Runs one vector operation into a separate result, leaving both operands untouched. Operands and
// scalars an operation has no use for can be omitted and are then zero.
V exec(u32 op, u32 lane, const V &a, const V &b = V{}, u64 s1 = 0, u64 s2 = 0) {
    V r;
    // The result starts as a recognisable pattern, so a byte the operation fails to write shows up
    // as cd in the comparison instead of as leftover stack contents.
    memset(r.b, 0xCD, 16);
    tac_vec_exec(op, lane, r.b, a.b, b.b, s1, s2);
    return r;
}

// SET reads its destination as well as writing it, so exec with its 0xCD prefill cannot be used:
// the result must start as a copy of dst. The new lane value travels in the first scalar and the
// lane index in the second.
V set_lane(u32 lane, const V &dst, u64 value, u64 index) {
    V r = dst;
    V junk;
    // Both source operands are filled with junk, so a SET that took bytes from them instead of
    // from the destination would give a visibly wrong result.
    memset(junk.b, 0x5A, 16);
    tac_vec_exec(TAC_VOP_SET, lane, r.b, junk.b, junk.b, value, index);
    return r;
}

// ---- the behaviours named for the interpreter, exact bytes ---------------------

TEST(VecOp, EdgeCases) {
    // All 64 bits set. Depending on the row it acts as a huge shift count, the value -1 in a
    // signed 64-bit lane, the largest unsigned lane, or a negative lane index.
    const u64 m1 = ~0ull;
    // Some rows worked out: NARROW of i16 lanes 300 and -300 clamps to 127 and -128 (0x80), and
    // the second operand starts at result byte 8. AVG rounds up, (255 + 254 + 1) / 2 = 255. CLMUL
    // adds without carries, so 3 * 3 is 3 ^ 6 = 5. MADD of lanes that are all -32768 sums two
    // products of 2^30, giving 2^31, which wraps to 0x80000000.
    struct Case {
        const char *what;
        V got, want;
    } cases[] = {
        {"splat 0x1FF u8", exec(TAC_VOP_SPLAT, RK_U8, V{}, V{}, 0x1FF), fill(1, 0xFF)},
        {"splat i64", exec(TAC_VOP_SPLAT, RK_I64, V{}, V{}, 0x8000000000000001ull), fill(8, 0x8000000000000001ull)},
        {"shl u16 by 16", exec(TAC_VOP_SHL, RK_U16, fill(2, 0xFFFF), V{}, 16), V{}},
        {"shl u64 by 64", exec(TAC_VOP_SHL, RK_U64, fill(8, 1), V{}, 64), V{}},
        {"shl u8 by huge", exec(TAC_VOP_SHL, RK_U8, fill(1, 1), V{}, m1), V{}},
        {"shr i16 -2 by 20", exec(TAC_VOP_SHR, RK_I16, fill(2, 0xFFFE), V{}, 20), fill(2, 0xFFFF)},
        {"shr i64 by 64", exec(TAC_VOP_SHR, RK_I64, lanes(8, {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}), V{}, 64),
         lanes(8, {m1, 0})},
        {"shr u16 0x8000 by 15", exec(TAC_VOP_SHR, RK_U16, fill(2, 0x8000), V{}, 15), fill(2, 1)},
        {"shr u16 by 16", exec(TAC_VOP_SHR, RK_U16, fill(2, 0x8000), V{}, 16), V{}},
        {"lt i8 -128 < 1", exec(TAC_VOP_LT, RK_I8, fill(1, 0x80), fill(1, 0x01)), fill(1, 0xFF)},
        {"lt u8 128 < 1", exec(TAC_VOP_LT, RK_U8, fill(1, 0x80), fill(1, 0x01)), V{}},
        {"narrow i16", exec(TAC_VOP_NARROW, RK_I16, lanes(2, {300, static_cast<u16>(-300)}), lanes(2, {5})),
         lanes(1, {127, 0x80, 0, 0, 0, 0, 0, 0, 5})},
        {"narrow_us i16", exec(TAC_VOP_NARROW_US, RK_I16, lanes(2, {300, static_cast<u16>(-300)}), V{}),
         lanes(1, {255, 0})},
        {"narrow u16 300", exec(TAC_VOP_NARROW, RK_U16, lanes(2, {300, 0xFFFF, 7}), V{}), lanes(1, {255, 255, 7})},
        {"narrow i64", exec(TAC_VOP_NARROW, RK_I64, lanes(8, {1ull << 40, static_cast<u64>(-(1ll << 40))}), lanes(8, {m1, 3})),
         lanes(4, {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 3})},
        {"narrow of 8-bit lanes", exec(TAC_VOP_NARROW, RK_I8, fill(1, 7), fill(1, 7)), V{}},
        {"add_sat u8", exec(TAC_VOP_ADD_SAT, RK_U8, fill(1, 200), fill(1, 100)), fill(1, 255)},
        {"sub_sat i8", exec(TAC_VOP_SUB_SAT, RK_I8, fill(1, static_cast<u8>(-100)), fill(1, 100)), fill(1, 0x80)},
        {"add_sat i64", exec(TAC_VOP_ADD_SAT, RK_I64, lanes(8, {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull}), lanes(8, {1, m1})),
         lanes(8, {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull})},
        {"sub_sat u64", exec(TAC_VOP_SUB_SAT, RK_U64, lanes(8, {0, 5}), lanes(8, {1, 3})), lanes(8, {0, 2})},
        {"avg u8", exec(TAC_VOP_AVG, RK_U8, fill(1, 255), fill(1, 254)), fill(1, 255)},
        {"avg u64", exec(TAC_VOP_AVG, RK_U64, fill(8, m1), fill(8, m1 - 1)), fill(8, m1)},
        {"widen_lo u8", exec(TAC_VOP_WIDEN_LO, RK_U8, fill(1, 0xFF)), fill(2, 0x00FF)},
        {"widen_lo i8", exec(TAC_VOP_WIDEN_LO, RK_I8, fill(1, 0xFF)), fill(2, 0xFFFF)},
        {"widen_hi i32", exec(TAC_VOP_WIDEN_HI, RK_I32, lanes(4, {1, 2, 0x80000000, 4})), lanes(8, {0xFFFFFFFF80000000ull, 4})},
        {"widen of 64-bit lanes", exec(TAC_VOP_WIDEN_LO, RK_I64, fill(8, m1)), V{}},
        {"clmul_lo 3 * 3", exec(TAC_VOP_CLMUL_LO, RK_U64, lanes(8, {3, 9}), lanes(8, {3, 9})), lanes(8, {5, 0})},
        {"clmul_hi", exec(TAC_VOP_CLMUL_HI, RK_U64, lanes(8, {3, m1}), lanes(8, {3, 1ull << 63})),
         lanes(8, {1ull << 63, 0x7FFFFFFFFFFFFFFFull})},
        {"mul_hi i16", exec(TAC_VOP_MUL_HI, RK_I16, fill(2, 0x8000), fill(2, 0x8000)), fill(2, 0x4000)},
        {"madd", exec(TAC_VOP_MADD, RK_U8, fill(2, 0x8000), fill(2, 0x8000)), fill(4, 0x80000000)},
        {"zip_hi u32", exec(TAC_VOP_ZIP_HI, RK_U32, lanes(4, {1, 2, 3, 4}), lanes(4, {5, 6, 7, 8})), lanes(4, {3, 7, 4, 8})},
        {"odd u16", exec(TAC_VOP_ODD, RK_U16, lanes(2, {0, 1, 2, 3, 4, 5, 6, 7}), lanes(2, {8, 9, 10, 11, 12, 13, 14, 15})),
         lanes(2, {1, 3, 5, 7, 9, 11, 13, 15})},
        {"set lane 16 of u8", set_lane(RK_U8, fill(1, 3), 9, 16), fill(1, 3)},
        {"set negative lane", set_lane(RK_U8, fill(1, 3), 9, m1), fill(1, 3)},
        {"set lane 7 of i16", set_lane(RK_I16, V{}, 0x12345, 7), lanes(2, {0, 0, 0, 0, 0, 0, 0, 0x2345})},
        {"set lane 1 of u64", set_lane(RK_U64, V{}, m1, 1), lanes(8, {0, m1})},
    };
    // Comparing hex text makes a failure print both byte patterns, and EXPECT rather than ASSERT
    // lets the remaining rows report too.
    for (const Case &c : cases) EXPECT_EQ(hex(c.got), hex(c.want)) << c.what;
}

// Operations that answer with one u64 instead of a vector. Signed lanes come back sign-extended
// and unsigned ones zero-extended: byte 0xFF reads as 2^64 - 1 for i8 but as 255 for u8. An index
// past the last lane yields 0, and an operation number without a scalar result of its own gives
// the answer of ALL.
TEST(VecOp, ScalarResults) {
    const u64 m1 = ~0ull;
    V v16 = lanes(2, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char *what;
        u64 got, want;
    } cases[] = {
        {"get i16 index 8", tac_vec_get_exec(TAC_VOP_GET, RK_I16, v16.b, 8), 0},
        {"get i16 negative", tac_vec_get_exec(TAC_VOP_GET, RK_I16, v16.b, m1), 0},
        {"get i16 index 7", tac_vec_get_exec(TAC_VOP_GET, RK_I16, v16.b, 7), 8},
        {"get i8 0xFF", tac_vec_get_exec(TAC_VOP_GET, RK_I8, fill(1, 0xFF).b, 0), m1},
        {"get u8 0xFF", tac_vec_get_exec(TAC_VOP_GET, RK_U8, fill(1, 0xFF).b, 0), 255},
        {"min_lanes i32", tac_vec_get_exec(TAC_VOP_MIN_LANES, RK_I32, lanes(4, {5, static_cast<u32>(-7), 3, 0}).b, 0),
         static_cast<u64>(-7)},
        {"max_lanes u32", tac_vec_get_exec(TAC_VOP_MAX_LANES, RK_U32, lanes(4, {0xFFFFFFFF, 1}).b, 0), 4294967295u},
        {"max_lanes i64", tac_vec_get_exec(TAC_VOP_MAX_LANES, RK_I64, lanes(8, {m1, 0x8000000000000000ull}).b, 0), m1},
        {"any of zero", tac_vec_get_exec(TAC_VOP_ANY, RK_U64, V{}.b, 0), 0},
        {"any of one byte", tac_vec_get_exec(TAC_VOP_ANY, RK_U64, lanes(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).b, 0), 1},
        {"all u16 with a zero lane", tac_vec_get_exec(TAC_VOP_ALL, RK_U16, lanes(2, {1, 1, 1, 1, 1, 1, 1, 0}).b, 0), 0},
        {"all u16", tac_vec_get_exec(TAC_VOP_ALL, RK_U16, fill(2, 0x0100).b, 0), 1},
        {"all u8 of 0x0100 lanes", tac_vec_get_exec(TAC_VOP_ALL, RK_U8, fill(2, 0x0100).b, 0), 0},
        {"unknown answers all", tac_vec_get_exec(200, RK_U32, fill(4, 1).b, 0), 1},
        {"copy answers all", tac_vec_get_exec(TAC_VOP_ADD, RK_U32, lanes(4, {1, 1, 1}).b, 0), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(VecOp, CopyingOperationsAndOddLaneKinds) {
    SplitMix64 rng{7};
    V a, b;
    for (int i = 0; i < 16; i++) {
        a.b[i] = static_cast<u8>(rng.next());
        b.b[i] = static_cast<u8>(rng.next());
    }
    // These operation numbers must hand back the first operand unchanged, even though a different
    // second operand and nonzero scalars are passed along.
    for (u32 op : {0u, 19u, 20u, 21u, 25u, 26u, 44u, 45u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(hex(exec(op, RK_I8, a, b, 3, 4)), hex(a)) << op;
    }
    // Kinds without a smaller size count as 8-byte unsigned lanes.
    for (u32 kind : {0u, 12u, 16u, 24u, 25u, 200u, 0xFFFFFFFFu}) {
        // Running up to TAC_VOP_COUNT includes operations added later without editing the test.
        // Both sides get identical operands and scalars, so the lane kind is the one thing that
        // differs.
        for (u32 op = 0; op < TAC_VOP_COUNT; op++) {
            EXPECT_EQ(hex(exec(op, kind, a, b, 9, 1)), hex(exec(op, RK_U64, a, b, 9, 1))) << op << " kind " << kind;
        }
        EXPECT_EQ(tac_vec_get_exec(TAC_VOP_GET, kind, a.b, 1), tac_vec_get_exec(TAC_VOP_GET, RK_U64, a.b, 1));
        // Eight-byte lanes leave two of them, so index 2 is the first one out of range and must
        // read as 0.
        EXPECT_EQ(tac_vec_get_exec(TAC_VOP_GET, kind, a.b, 2), 0u);
    }
}

// ---- AES ---------------------------------------------------------------------------

TEST(VecOp, MixColumnsKnownColumns) {
    // Each group of eight digits is one column. The first result byte of db 13 53 45 is 2*db ^
    // 3*13 ^ 53 ^ 45 = ad ^ 35 ^ 53 ^ 45 = 8e in the AES field. Columns of four equal bytes stay
    // as they are, since 2 ^ 3 ^ 1 ^ 1 = 1.
    V in = from_hex("db135345f20a225c01010101c6c6c6c6");
    V want = from_hex("8e4da1bc9fdc589d01010101c6c6c6c6");
    V in2 = from_hex("d4d4d4d52d26314c00000000c6c6c6c6");
    V want2 = from_hex("d5d5d7d64d7ebdf800000000c6c6c6c6");
    V s = in;
    aes_mix_columns(s.b, false);
    EXPECT_EQ(hex(s), hex(want));
    // The function works in place, so s still holds the mixed columns here and the inverse must
    // lead back to the input.
    aes_mix_columns(s.b, true);
    EXPECT_EQ(hex(s), hex(in));
    s = in2;
    aes_mix_columns(s.b, false);
    EXPECT_EQ(hex(s), hex(want2));
    // Ties the vector operation to the helper function: s holds the forward result at this point,
    // and AES_IMC has to undo it just as the inverse flag does.
    EXPECT_EQ(hex(exec(TAC_VOP_AES_IMC, RK_U8, s)), hex(in2));
}

// Key schedules for both directions, indexed by the same round number. Encryption walks enc from 0
// to 10, decryption walks dec from 10 down to 0.
struct Aes128 {
    V enc[11];  // round keys
    V dec[11];  // the equivalent inverse cipher's round keys
};

// Key expansion from the interpreter's key-generation assist: the assist's
// word 3 is RotWord(SubWord(w3)) ^ rcon, broadcast and folded into the prefix
// XOR of the previous round key's words.
Aes128 aes_expand(const V &key) {
    // Indexed by round, with entry 0 as a filler because the loop starts at 1. Each constant is
    // the previous one doubled in the AES field, which is why 128 is followed by 0x1b.
    static const u8 rcon[11] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 0x1b, 0x36};
    Aes128 k;
    k.enc[0] = key;
    for (int r = 1; r <= 10; r++) {
        V assist = exec(TAC_VOP_AES_KEYGEN, RK_U8, k.enc[r - 1], V{}, rcon[r]);
        V next = k.enc[r - 1];
        // Going upwards in place is what makes this a running XOR: word 1 becomes w1 ^ w0, then
        // word 2 picks up that new value and becomes w2 ^ w1 ^ w0. Walking downwards would combine
        // neighbouring words only.
        for (int i = 4; i < 16; i++) next.b[i] ^= next.b[i - 4];
        // Bytes 12 to 15 are word 3 of the assist; i % 4 repeats that word over all four words of
        // the new key.
        for (int i = 0; i < 16; i++) next.b[i] ^= assist.b[12 + i % 4];
        k.enc[r] = next;
    }
    k.dec[0] = k.enc[0];
    k.dec[10] = k.enc[10];
    // A decryption round applies the inverse MixColumns before it adds the key, so the key has to
    // go through the same transform for the two to cancel. Keys 0 and 10 are added where no
    // MixColumns takes place and stay plain.
    for (int r = 1; r < 10; r++) k.dec[r] = exec(TAC_VOP_AES_IMC, RK_U8, k.enc[r]);
    return k;
}

// Key 0 is added first, rounds 1 to 9 are full rounds, and round 10 uses the variant without
// MixColumns. The keys must come from aes_expand.
V aes_encrypt(const Aes128 &k, const V &block) {
    V s = exec(TAC_VOP_XOR, RK_U8, block, k.enc[0]);
    for (int r = 1; r < 10; r++) s = exec(TAC_VOP_AES_ENC, RK_U8, s, k.enc[r]);
    return exec(TAC_VOP_AES_ENC_LAST, RK_U8, s, k.enc[10]);
}

// Undoes aes_encrypt with the keys in reverse order. It needs the dec schedule: the enc keys would
// give wrong output for rounds 9 to 1, because the inverse MixColumns runs ahead of the key
// addition.
V aes_decrypt(const Aes128 &k, const V &block) {
    V s = exec(TAC_VOP_XOR, RK_U8, block, k.dec[10]);
    for (int r = 9; r >= 1; r--) s = exec(TAC_VOP_AES_DEC, RK_U8, s, k.dec[r]);
    return exec(TAC_VOP_AES_DEC_LAST, RK_U8, s, k.dec[0]);
}

TEST(VecOp, Aes128MatchesTheStandardVectors) {
    struct Case {
        // The last round key is checked by itself, so a fault in the key schedule can be told from
        // one in the cipher rounds; each round key builds on the one before, so an early slip
        // normally reaches it.
        const char *key, *plain, *cipher, *last_round_key;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32",
         "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a",
         "13111d7fe3944a17f307a78b4d2b30c5"},
    };
    for (const Case &c : cases) {
        Aes128 k = aes_expand(from_hex(c.key));
        EXPECT_EQ(hex(k.enc[10]), c.last_round_key);
        V cipher = aes_encrypt(k, from_hex(c.plain));
        EXPECT_EQ(hex(cipher), c.cipher);
        // Decrypts the ciphertext just computed rather than the literal, which tests that the two
        // directions undo each other.
        EXPECT_EQ(hex(aes_decrypt(k, cipher)), c.plain);
    }
}

TEST(VecOp, Aes128MatchesOpenssl) {
#if defined(_WIN32)
    GTEST_SKIP() << "openssl is run on the native build only";
#else
    // A nonzero status from the shell means the program could not be run; the test is then skipped
    // instead of failing on machines without it.
    if (system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    SplitMix64 rng{0xAE5};
    std::string dir = ::testing::TempDir();
    std::string path = dir + "zirk_vecop_aes_XXXXXX";
    // mkstemp overwrites the six X characters with the name it picked, so it needs the string's
    // own writable buffer, and path names the real file afterwards.
    int fd = mkstemp(&path[0]);
    ASSERT_GE(fd, 0);
    // Only the reserved name is wanted; each round opens the file again by path.
    close(fd);
    for (int round = 0; round < 6; round++) {
        V key;
        V blocks[4];
        for (int i = 0; i < 16; i++) key.b[i] = static_cast<u8>(rng.next());
        for (V &b : blocks) {
            for (int i = 0; i < 16; i++) b.b[i] = static_cast<u8>(rng.next());
        }
        // Opening with "wb" empties the file, so each round leaves exactly its own four blocks in
        // it.
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(blocks, 1, sizeof blocks, f);
        fclose(f);
        // ECB encrypts each block independently, so output block i belongs to blocks[i]. The 64
        // input bytes are a whole number of blocks, and -nopad keeps openssl from appending
        // another one, which the size check relies on.
        std::string cmd = "openssl enc -aes-128-ecb -nopad -K " + hex(key) + " -in '" + path + "'";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        V out[4];
        size_t got = fread(out, 1, sizeof out, p);
        // The status is collected before any check on the output, so the pipe is closed even when
        // one of the following assertions leaves the test.
        int status = pclose(p);
        ASSERT_EQ(status, 0) << cmd;
        ASSERT_EQ(got, sizeof out) << cmd;
        Aes128 k = aes_expand(key);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(hex(aes_encrypt(k, blocks[i])), hex(out[i])) << "key " << hex(key) << " block " << hex(blocks[i]);
            EXPECT_EQ(hex(aes_decrypt(k, out[i])), hex(blocks[i]));
        }
    }
    remove(path.c_str());
#endif
}

#if VEC_HW

// ---- every operation judged by the processor -------------------------------------------

__m128i ld(const V &v) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.b)); }
// Counterpart of ld. V is only byte-aligned, so both use the unaligned forms; the aligned ones may
// fault on such addresses.
V st(__m128i x) {
    V v;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v.b), x);
    return v;
}

// Puts a shift count in the low 64 bits of a register. The shift instructions that take their
// count this way look at all 64 bits, and a count at or above the lane width gives zero, or sign
// fill for arithmetic shifts, so huge counts need no clamping.
__m128i count_of(u64 s) { return _mm_cvtsi64_si128(static_cast<long long>(s)); }

// Byte multiply built from 16-bit multiplies, even and odd bytes apart. The low byte of a product
// depends only on the low bytes of its factors, so 0x10 * 0x11 = 0x110 leaves 0x10 whatever sits
// in the neighbouring byte.
__m128i mul8(__m128i a, __m128i b) {
    __m128i even = _mm_and_si128(_mm_mullo_epi16(a, b), _mm_set1_epi16(0xFF));
    __m128i odd = _mm_mullo_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    // Shifting the odd products up by 8 pushes out their upper halves and puts the wanted bytes
    // back in the odd positions.
    return _mm_or_si128(even, _mm_slli_epi16(odd, 8));
}

// Low 64 bits of the product by schoolbook multiplication on 32-bit halves. The product of the two
// high halves is a multiple of 2^64 and is left out; a carry lost in the cross sum would be
// shifted out as well.
__m128i mul64(__m128i a, __m128i b) {
    __m128i lo = _mm_mul_epu32(a, b);
    __m128i cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), b), _mm_mul_epu32(a, _mm_srli_epi64(b, 32)));
    return _mm_add_epi64(lo, _mm_slli_epi64(cross, 32));
}

// Byte lanes have no shift instructions: 16-bit shifts, with the bits that
// crossed a byte boundary masked off.
__m128i shl8(__m128i a, u64 s) {
    // For s = 3 the mask is 0xFF << 3 cut to a byte, 0xF8, which clears the three bits that came
    // in from the byte below. Counts of 8 and more take the zero branch, which also keeps the C++
    // shift within its defined range.
    return _mm_and_si128(_mm_sll_epi16(a, count_of(s)), _mm_set1_epi8(static_cast<char>(s >= 8 ? 0 : 0xFF << s)));
}
__m128i srl8(__m128i a, u64 s) {
    // Mirror image of the left shift: s = 3 gives mask 0x1F and clears the bits that came down
    // from the byte above.
    return _mm_and_si128(_mm_srl_epi16(a, count_of(s)), _mm_set1_epi8(static_cast<char>(s >= 8 ? 0 : 0xFF >> s)));
}
// Sign-extends the bytes to 16 bits, shifts there and packs back. A shifted value still lies
// between -128 and 127, so the saturation of the pack changes nothing.
__m128i sra8(__m128i a, u64 s) {
    __m128i lo = _mm_sra_epi16(_mm_cvtepi8_epi16(a), count_of(s));
    __m128i hi = _mm_sra_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(a, 8)), count_of(s));
    return _mm_packs_epi16(lo, hi);
}
// Arithmetic 64-bit shift: the logical shift with the vacated bits filled
// from the sign.
__m128i sra64(__m128i a, u64 s) {
    // Each 32-bit half becomes a copy of its own sign, then the shuffle spreads the upper half's
    // answer over the whole 64-bit lane.
    __m128i sign = _mm_shuffle_epi32(_mm_srai_epi32(a, 31), _MM_SHUFFLE(3, 3, 1, 1));
    // All ones shifted right by s marks the bits that still hold data; andnot keeps the sign in
    // the others. For s = 4 that is the top four bits, and for s = 64 the mask is zero and the
    // whole lane becomes sign.
    __m128i fill = _mm_andnot_si128(_mm_srl_epi64(_mm_set1_epi32(-1), count_of(s)), sign);
    return _mm_or_si128(_mm_srl_epi64(a, count_of(s)), fill);
}

// Signed 64-bit a > b from 32-bit compares: equal high words defer to the
// borrow of b - a.
__m128i gt64(__m128i a, __m128i b) {
    // With equal high words, b - a borrows exactly when a's low word is larger as an unsigned
    // number, and the borrow turns the high word of the difference into all ones. With different
    // high words the mask is zero and the signed compare below decides.
    __m128i r = _mm_and_si128(_mm_cmpeq_epi32(a, b), _mm_sub_epi64(b, a));
    r = _mm_or_si128(r, _mm_cmpgt_epi32(a, b));
    // Only the upper 32 bits of each lane hold the answer, so they are copied over the lower ones.
    return _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 3, 1, 1));
}

// Unsigned compares: flip the sign bits, compare signed.
__m128i flip(__m128i x, int w) {
    // The flip moves the unsigned range onto the signed one in the same order: byte 0x80 becomes 0
    // and 0x01 becomes -127, so 128 > 1 holds in a signed compare. Equality would not need it.
    switch (w) {
    case 1: return _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
    case 2: return _mm_xor_si128(x, _mm_set1_epi16(static_cast<short>(0x8000)));
    case 4: return _mm_xor_si128(x, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    default: return _mm_xor_si128(x, _mm_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
    }
}

// Gathers the chosen lanes of each operand in its low eight bytes, then joins the two halves with
// a's lanes below b's.
__m128i pick_even_odd(__m128i a, __m128i b, const char *pattern) {
    __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pattern));
    return _mm_unpacklo_epi64(_mm_shuffle_epi8(a, mask), _mm_shuffle_epi8(b, mask));
}
// In the byte shuffle an index with its top bit set, such as -128, writes zero. Those upper halves
// are discarded by the unpack anyway.
const char even8[16] = {0, 2, 4, 6, 8, 10, 12, 14, -128, -128, -128, -128, -128, -128, -128, -128};
const char odd8[16] = {1, 3, 5, 7, 9, 11, 13, 15, -128, -128, -128, -128, -128, -128, -128, -128};
const char even16[16] = {0, 1, 4, 5, 8, 9, 12, 13, -128, -128, -128, -128, -128, -128, -128, -128};
const char odd16[16] = {2, 3, 6, 7, 10, 11, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128};

// The casts only relabel the bits and the shuffle moves lanes without arithmetic, so integers that
// look like NaNs survive. Odd gives a1, a3, b1, b3 and even gives a0, a2, b0, b2. The selector has
// to be a constant, hence two calls rather than a computed one.
__m128i shuf_ps(__m128i a, __m128i b, bool odd) {
    __m128 x = _mm_castsi128_ps(a), y = _mm_castsi128_ps(b);
    return _mm_castps_si128(odd ? _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)) : _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
}

// Reference computation for one table row. The lambdas made by REF capture nothing, which is what
// lets them convert to this plain pointer.
typedef __m128i (*HwRef)(__m128i a, __m128i b, u64 s);

// Tells the test how to draw the scalar of a row: as arbitrary noise, around the shift limits, or
// as a value to broadcast.
enum Scalar : u8 { NO_SCALAR, SHIFT_COUNT, SPLAT_VALUE };

struct HwCase {
    const char *name;
    u32 op;
    u32 lane;
    HwRef ref;
    Scalar scalar;
};

// An expression may use any of a, b and s; the void casts keep the compiler quiet about those it
// leaves out.
#define REF(expr) [](__m128i a, __m128i b, u64 s) -> __m128i { (void)a; (void)b; (void)s; return expr; }
// The operation and lane are pasted into the constants and also turned into the failure label:
// CASE(ADD, I8, ...) becomes "ADD.I8", TAC_VOP_ADD and RK_I8.
#define CASE(op, lane, expr) {#op "." #lane, TAC_VOP_##op, RK_##lane, REF(expr), NO_SCALAR}
#define SHIFT(op, lane, expr) {#op "." #lane, TAC_VOP_##op, RK_##lane, REF(expr), SHIFT_COUNT}
#define SPLAT(lane, expr) {"SPLAT." #lane, TAC_VOP_SPLAT, RK_##lane, REF(expr), SPLAT_VALUE}

// Scalar-result operations such as GET and ANY appear with plain a, since run as vector operations
// they copy it. NARROW of unsigned lanes clamps with an unsigned minimum first, because the pack
// reads its input as signed and would turn 0xFFFF into 0; NARROW_US on U16 and U32 leaves that
// clamp out and so expects the signed reading. LT on 64-bit lanes is gt64 with the operands
// swapped.
const HwCase hw_cases[] = {
    CASE(COPY, I8, a), CASE(GET, U32, a), CASE(ANY, U8, a), CASE(ALL, I16, a), CASE(MIN_LANES, I32, a),
    CASE(MAX_LANES, U16, a),
    SPLAT(I8, _mm_set1_epi8(static_cast<char>(s))), SPLAT(U8, _mm_set1_epi8(static_cast<char>(s))),
    SPLAT(I16, _mm_set1_epi16(static_cast<short>(s))), SPLAT(U16, _mm_set1_epi16(static_cast<short>(s))),
    SPLAT(I32, _mm_set1_epi32(static_cast<int>(s))), SPLAT(U32, _mm_set1_epi32(static_cast<int>(s))),
    SPLAT(I64, _mm_set1_epi64x(static_cast<long long>(s))), SPLAT(U64, _mm_set1_epi64x(static_cast<long long>(s))),
    CASE(ADD, I8, _mm_add_epi8(a, b)), CASE(ADD, U8, _mm_add_epi8(a, b)),
    CASE(ADD, I16, _mm_add_epi16(a, b)), CASE(ADD, U16, _mm_add_epi16(a, b)),
    CASE(ADD, I32, _mm_add_epi32(a, b)), CASE(ADD, U32, _mm_add_epi32(a, b)),
    CASE(ADD, I64, _mm_add_epi64(a, b)), CASE(ADD, U64, _mm_add_epi64(a, b)),
    CASE(SUB, I8, _mm_sub_epi8(a, b)), CASE(SUB, U8, _mm_sub_epi8(a, b)),
    CASE(SUB, I16, _mm_sub_epi16(a, b)), CASE(SUB, U16, _mm_sub_epi16(a, b)),
    CASE(SUB, I32, _mm_sub_epi32(a, b)), CASE(SUB, U32, _mm_sub_epi32(a, b)),
    CASE(SUB, I64, _mm_sub_epi64(a, b)), CASE(SUB, U64, _mm_sub_epi64(a, b)),
    CASE(MUL, I8, mul8(a, b)), CASE(MUL, U8, mul8(a, b)),
    CASE(MUL, I16, _mm_mullo_epi16(a, b)), CASE(MUL, U16, _mm_mullo_epi16(a, b)),
    CASE(MUL, I32, _mm_mullo_epi32(a, b)), CASE(MUL, U32, _mm_mullo_epi32(a, b)),
    CASE(MUL, I64, mul64(a, b)), CASE(MUL, U64, mul64(a, b)),
    CASE(AND, U8, _mm_and_si128(a, b)), CASE(OR, I32, _mm_or_si128(a, b)), CASE(XOR, U64, _mm_xor_si128(a, b)),
    CASE(NOT, I16, _mm_xor_si128(a, _mm_set1_epi32(-1))),
    CASE(NEG, I8, _mm_sub_epi8(_mm_setzero_si128(), a)), CASE(NEG, U16, _mm_sub_epi16(_mm_setzero_si128(), a)),
    CASE(NEG, I32, _mm_sub_epi32(_mm_setzero_si128(), a)), CASE(NEG, U64, _mm_sub_epi64(_mm_setzero_si128(), a)),
    SHIFT(SHL, I8, shl8(a, s)), SHIFT(SHL, U8, shl8(a, s)),
    SHIFT(SHL, I16, _mm_sll_epi16(a, count_of(s))), SHIFT(SHL, U16, _mm_sll_epi16(a, count_of(s))),
    SHIFT(SHL, I32, _mm_sll_epi32(a, count_of(s))), SHIFT(SHL, U32, _mm_sll_epi32(a, count_of(s))),
    SHIFT(SHL, I64, _mm_sll_epi64(a, count_of(s))), SHIFT(SHL, U64, _mm_sll_epi64(a, count_of(s))),
    SHIFT(SHR, U8, srl8(a, s)), SHIFT(SHR, U16, _mm_srl_epi16(a, count_of(s))),
    SHIFT(SHR, U32, _mm_srl_epi32(a, count_of(s))), SHIFT(SHR, U64, _mm_srl_epi64(a, count_of(s))),
    SHIFT(SHR, I8, sra8(a, s)), SHIFT(SHR, I16, _mm_sra_epi16(a, count_of(s))),
    SHIFT(SHR, I32, _mm_sra_epi32(a, count_of(s))), SHIFT(SHR, I64, sra64(a, s)),
    CASE(EQ, I8, _mm_cmpeq_epi8(a, b)), CASE(EQ, U8, _mm_cmpeq_epi8(a, b)),
    CASE(EQ, I16, _mm_cmpeq_epi16(a, b)), CASE(EQ, U16, _mm_cmpeq_epi16(a, b)),
    CASE(EQ, I32, _mm_cmpeq_epi32(a, b)), CASE(EQ, U32, _mm_cmpeq_epi32(a, b)),
    CASE(EQ, I64, _mm_cmpeq_epi64(a, b)), CASE(EQ, U64, _mm_cmpeq_epi64(a, b)),
    CASE(LT, I8, _mm_cmplt_epi8(a, b)), CASE(LT, U8, _mm_cmplt_epi8(flip(a, 1), flip(b, 1))),
    CASE(LT, I16, _mm_cmplt_epi16(a, b)), CASE(LT, U16, _mm_cmplt_epi16(flip(a, 2), flip(b, 2))),
    CASE(LT, I32, _mm_cmplt_epi32(a, b)), CASE(LT, U32, _mm_cmplt_epi32(flip(a, 4), flip(b, 4))),
    CASE(LT, I64, gt64(b, a)), CASE(LT, U64, gt64(flip(b, 8), flip(a, 8))),
    CASE(GT, I8, _mm_cmpgt_epi8(a, b)), CASE(GT, U8, _mm_cmpgt_epi8(flip(a, 1), flip(b, 1))),
    CASE(GT, I16, _mm_cmpgt_epi16(a, b)), CASE(GT, U16, _mm_cmpgt_epi16(flip(a, 2), flip(b, 2))),
    CASE(GT, I32, _mm_cmpgt_epi32(a, b)), CASE(GT, U32, _mm_cmpgt_epi32(flip(a, 4), flip(b, 4))),
    CASE(GT, I64, gt64(a, b)), CASE(GT, U64, gt64(flip(a, 8), flip(b, 8))),
    CASE(WIDEN_LO, I8, _mm_cvtepi8_epi16(a)), CASE(WIDEN_LO, U8, _mm_cvtepu8_epi16(a)),
    CASE(WIDEN_LO, I16, _mm_cvtepi16_epi32(a)), CASE(WIDEN_LO, U16, _mm_cvtepu16_epi32(a)),
    CASE(WIDEN_LO, I32, _mm_cvtepi32_epi64(a)), CASE(WIDEN_LO, U32, _mm_cvtepu32_epi64(a)),
    CASE(WIDEN_HI, I8, _mm_cvtepi8_epi16(_mm_srli_si128(a, 8))), CASE(WIDEN_HI, U8, _mm_cvtepu8_epi16(_mm_srli_si128(a, 8))),
    CASE(WIDEN_HI, I16, _mm_cvtepi16_epi32(_mm_srli_si128(a, 8))), CASE(WIDEN_HI, U16, _mm_cvtepu16_epi32(_mm_srli_si128(a, 8))),
    CASE(WIDEN_HI, I32, _mm_cvtepi32_epi64(_mm_srli_si128(a, 8))), CASE(WIDEN_HI, U32, _mm_cvtepu32_epi64(_mm_srli_si128(a, 8))),
    CASE(NARROW, I16, _mm_packs_epi16(a, b)), CASE(NARROW, I32, _mm_packs_epi32(a, b)),
    CASE(NARROW, U16, _mm_packus_epi16(_mm_min_epu16(a, _mm_set1_epi16(255)), _mm_min_epu16(b, _mm_set1_epi16(255)))),
    CASE(NARROW, U32, _mm_packus_epi32(_mm_min_epu32(a, _mm_set1_epi32(65535)), _mm_min_epu32(b, _mm_set1_epi32(65535)))),
    CASE(NARROW_US, I16, _mm_packus_epi16(a, b)), CASE(NARROW_US, U16, _mm_packus_epi16(a, b)),
    CASE(NARROW_US, I32, _mm_packus_epi32(a, b)), CASE(NARROW_US, U32, _mm_packus_epi32(a, b)),
    CASE(MIN, I8, _mm_min_epi8(a, b)), CASE(MIN, U8, _mm_min_epu8(a, b)),
    CASE(MIN, I16, _mm_min_epi16(a, b)), CASE(MIN, U16, _mm_min_epu16(a, b)),
    CASE(MIN, I32, _mm_min_epi32(a, b)), CASE(MIN, U32, _mm_min_epu32(a, b)),
    CASE(MAX, I8, _mm_max_epi8(a, b)), CASE(MAX, U8, _mm_max_epu8(a, b)),
    CASE(MAX, I16, _mm_max_epi16(a, b)), CASE(MAX, U16, _mm_max_epu16(a, b)),
    CASE(MAX, I32, _mm_max_epi32(a, b)), CASE(MAX, U32, _mm_max_epu32(a, b)),
    CASE(AVG, U8, _mm_avg_epu8(a, b)), CASE(AVG, U16, _mm_avg_epu16(a, b)),
    CASE(ADD_SAT, I8, _mm_adds_epi8(a, b)), CASE(ADD_SAT, U8, _mm_adds_epu8(a, b)),
    CASE(ADD_SAT, I16, _mm_adds_epi16(a, b)), CASE(ADD_SAT, U16, _mm_adds_epu16(a, b)),
    CASE(SUB_SAT, I8, _mm_subs_epi8(a, b)), CASE(SUB_SAT, U8, _mm_subs_epu8(a, b)),
    CASE(SUB_SAT, I16, _mm_subs_epi16(a, b)), CASE(SUB_SAT, U16, _mm_subs_epu16(a, b)),
    CASE(MUL_HI, I16, _mm_mulhi_epi16(a, b)), CASE(MUL_HI, U16, _mm_mulhi_epu16(a, b)),
    CASE(MADD, I16, _mm_madd_epi16(a, b)),
    CASE(ZIP_LO, I8, _mm_unpacklo_epi8(a, b)), CASE(ZIP_LO, U16, _mm_unpacklo_epi16(a, b)),
    CASE(ZIP_LO, I32, _mm_unpacklo_epi32(a, b)), CASE(ZIP_LO, U64, _mm_unpacklo_epi64(a, b)),
    CASE(ZIP_HI, U8, _mm_unpackhi_epi8(a, b)), CASE(ZIP_HI, I16, _mm_unpackhi_epi16(a, b)),
    CASE(ZIP_HI, U32, _mm_unpackhi_epi32(a, b)), CASE(ZIP_HI, I64, _mm_unpackhi_epi64(a, b)),
    CASE(EVEN, U8, pick_even_odd(a, b, even8)), CASE(ODD, I8, pick_even_odd(a, b, odd8)),
    CASE(EVEN, I16, pick_even_odd(a, b, even16)), CASE(ODD, U16, pick_even_odd(a, b, odd16)),
    CASE(EVEN, U32, shuf_ps(a, b, false)), CASE(ODD, I32, shuf_ps(a, b, true)),
    CASE(EVEN, I64, _mm_unpacklo_epi64(a, b)), CASE(ODD, U64, _mm_unpackhi_epi64(a, b)),
    CASE(AES_ENC, U8, _mm_aesenc_si128(a, b)), CASE(AES_ENC_LAST, U8, _mm_aesenclast_si128(a, b)),
    CASE(AES_DEC, U8, _mm_aesdec_si128(a, b)), CASE(AES_DEC_LAST, U8, _mm_aesdeclast_si128(a, b)),
    CASE(AES_IMC, U8, _mm_aesimc_si128(a)),
    CASE(CLMUL_LO, U64, _mm_clmulepi64_si128(a, b, 0x00)), CASE(CLMUL_HI, U64, _mm_clmulepi64_si128(a, b, 0x11)),
};

#undef REF
#undef CASE
#undef SHIFT
#undef SPLAT

// Run-time half of the gate. Each processor test asks this first, because executing an instruction
// the machine lacks would kill the whole test program.
bool cpu_has_all() {
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("aes") &&
           __builtin_cpu_supports("pclmul");
}

// Lane size in bytes. The default of 8 covers the 64-bit kinds and agrees with the rule that kinds
// without a smaller size count as 8-byte lanes.
u32 width_of(u32 lane) {
    switch (lane) {
    case RK_I8: case RK_U8: return 1;
    case RK_I16: case RK_U16: return 2;
    case RK_I32: case RK_U32: return 4;
    default: return 8;
    }
}

// Values where lane arithmetic turns: zero, one, the ends of both ranges,
// and float bit patterns (NaN, infinity, negative zero) that integer lanes
// must treat as plain bits.
u64 edge_value(SplitMix64 &rng, u32 w) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For w = 2 this
    // gives umax 0xFFFF, and smin below is 0x8000.
    u64 umax = w == 8 ? ~0ull : (1ull << (8 * w)) - 1;
    u64 smin = 1ull << (8 * w - 1);
    u64 pool[] = {0, 1, 2, umax, umax - 1, smin, smin - 1, smin + 1, smin >> 1, 0x7FC00000, 0x7F800000,
                  0xFFF8000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, 255, 256, 65535, 65536};
    // The mask cuts wide patterns to the lane, so for byte lanes 256, 65536 and 0x7F800000 all
    // turn into 0 and zero is drawn more often than the pool suggests.
    return pool[rng.below(ZIRK_COUNTOF(pool))] & umax;
}

void put_lane(V &v, u32 i, u32 w, u64 x) {
    for (u32 k = 0; k < w; k++) v.b[i * w + k] = static_cast<u8>(x >> (8 * k));
}
// Zero-extended lane value, the inverse of put_lane; signed readings need sign_extend on top.
u64 get_lane(const V &v, u32 i, u32 w) {
    u64 x = 0;
    for (u32 k = 0; k < w; k++) x |= static_cast<u64>(v.b[i * w + k]) << (8 * k);
    return x;
}

// A random pair of operands: lanes random or edge values, B's lanes now and
// then equal to or next to A's, so comparisons and saturation see ties.
void random_pair(SplitMix64 &rng, u32 w, V &a, V &b) {
    for (int i = 0; i < 16; i++) {
        a.b[i] = static_cast<u8>(rng.next());
        b.b[i] = static_cast<u8>(rng.next());
    }
    for (u32 i = 0; i < 16 / w; i++) {
        // Edge values go in before the tie step, so b is compared with what a finally holds.
        // Either operand gets one in three of eight draws.
        if (rng.below(8) < 3) put_lane(a, i, w, edge_value(rng, w));
        if (rng.below(8) < 3) put_lane(b, i, w, edge_value(rng, w));
        u64 pick = rng.below(8);
        if (pick == 0) put_lane(b, i, w, get_lane(a, i, w));
        // put_lane drops the carry, so a lane of all ones becomes 0 here, and 0 becomes all ones
        // in the case below: neighbours that lie at opposite ends of the unsigned range.
        if (pick == 1) put_lane(b, i, w, get_lane(a, i, w) + 1);
        if (pick == 2) put_lane(b, i, w, get_lane(a, i, w) - 1);
    }
}

u64 random_scalar(SplitMix64 &rng, Scalar kind, u32 w) {
    static const u64 big[] = {63, 64, 65, 127, 128, 255, 256, 1ull << 32, 1ull << 63, ~0ull, 0x1FF};
    u64 pick = rng.below(4);
    // Half of the shift counts fall between 0 and 8 * w + 2, for byte lanes 0 to 10, so the last
    // useful count, the lane width itself and counts just past it all occur. Other scalars skip
    // this branch and come from the two below.
    if (kind == SHIFT_COUNT && pick < 2) return rng.below(8 * w + 3);
    if (pick == 2) return big[rng.below(ZIRK_COUNTOF(big))];
    return rng.next() >> rng.below(64);
}

TEST(VecOpHw, EveryOperationMatchesTheProcessor) {
    if (!cpu_has_all()) GTEST_SKIP() << "the processor lacks SSE4.1, SSSE3, AES-NI or PCLMULQDQ";
    const int samples = 20000;
    for (const HwCase &c : hw_cases) {
        // Seeding from the operation and lane makes a row's operands independent of its place in
        // the table, so adding or moving rows leaves the samples of the others as they were.
        SplitMix64 rng{0x5EED0000u + c.op * 16 + c.lane};
        u32 w = width_of(c.lane);
        for (int i = 0; i < samples; i++) {
            V a, b;
            random_pair(rng, w, a, b);
            // Rows without a scalar still get a random one, which exposes an operation that
            // wrongly lets it affect the result.
            u64 s = c.scalar == NO_SCALAR ? rng.next() : random_scalar(rng, c.scalar, w);
            V want = st(c.ref(ld(a), ld(b), s));
            V got = exec(c.op, c.lane, a, b, s, rng.next());
            // The destination may be the memory of either operand.
            V alias_a = a, alias_b = b;
            // Here the output overwrites an input while the operation runs. An implementation that
            // stores a result lane before it has read the source bytes lying there would differ
            // from the separate-output result.
            tac_vec_exec(c.op, c.lane, alias_a.b, alias_a.b, b.b, s, 0);
            tac_vec_exec(c.op, c.lane, alias_b.b, a.b, alias_b.b, s, 0);
            if (!(got == want) || !(alias_a == want) || !(alias_b == want)) {
                ADD_FAILURE() << c.name << ": a=" << hex(a) << " b=" << hex(b) << " s=" << s << "\n  got  " << hex(got)
                              << "\n  want " << hex(want) << "\n  aliased " << hex(alias_a) << " " << hex(alias_b);
                // One report a row is enough; the loop over the table goes on, so other operations
                // are still tested.
                break;
            }
        }
    }
}

// The round constant is an immediate of the instruction: one function each.
template <int R>
V keygen_assist(const V &a) {
    return st(_mm_aeskeygenassist_si128(ld(a), R));
}

// Expands the index pack into an array whose entry i is the assist function for constant i,
// turning a run-time round constant into a compile-time one by lookup.
template <size_t... R>
std::array<V (*)(const V &), sizeof...(R)> keygen_table(std::index_sequence<R...>) {
    return {{&keygen_assist<static_cast<int>(R)>...}};
}

TEST(VecOpHw, KeyGenerationAssistForEveryRoundConstant) {
    if (!cpu_has_all()) GTEST_SKIP() << "the processor lacks AES-NI";
    static const auto table = keygen_table(std::make_index_sequence<256>());
    SplitMix64 rng{0xC0C0};
    for (u32 rcon = 0; rcon < 256; rcon++) {
        for (int i = 0; i < 200; i++) {
            V a, b;
            random_pair(rng, 4, a, b);
            // Only the low byte of the scalar is the round constant.
            u64 s = rcon | (rng.next() << 8);
            V want = table[rcon](a);
            // The instruction has a single source, so b is passed as noise: a result that depends
            // on it will not match.
            V got = exec(TAC_VOP_AES_KEYGEN, RK_U8, a, b, s);
            if (!(got == want)) {
                ADD_FAILURE() << "rcon " << rcon << " a=" << hex(a) << "\n  got  " << hex(got) << "\n  want " << hex(want);
                break;
            }
        }
    }
}

TEST(VecOpHw, MixColumnsMatchesTheProcessor) {
    if (!cpu_has_all()) GTEST_SKIP() << "the processor lacks AES-NI";
    SplitMix64 rng{0x111C};
    // Used as the round key, so the key addition in each instruction changes nothing.
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 20000; i++) {
        V a, b;
        random_pair(rng, 1, a, b);
        // SubBytes and ShiftRows commute, so a last decryption round followed
        // by an encryption round leaves MixColumns alone.
        V want = st(_mm_aesenc_si128(_mm_aesdeclast_si128(ld(a), zero), zero));
        V inv_want = st(_mm_aesimc_si128(ld(a)));
        // aes_mix_columns overwrites its argument; working on copies keeps a intact for the second
        // call and for the failure message.
        V got = a, inv_got = a;
        aes_mix_columns(got.b, false);
        aes_mix_columns(inv_got.b, true);
        ASSERT_EQ(hex(got), hex(want)) << hex(a);
        ASSERT_EQ(hex(inv_got), hex(inv_want)) << hex(a);
    }
}

// Byte lane `k` of width `w` moved to the bottom by the processor's byte shuffle.
u64 hw_lane(__m128i v, u32 w, u64 k) {
    char mask[16];
    // For w = 2 and k = 3 the mask picks bytes 6 and 7 and zeroes the rest, so the lane arrives
    // zero-extended. The caller must keep k below 16 / w, as the shuffle uses only the low bits of
    // an index.
    for (u32 j = 0; j < 16; j++) mask[j] = j < w ? static_cast<char>(k * w + j) : static_cast<char>(-128);
    __m128i x = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask)));
    return static_cast<u64>(_mm_cvtsi128_si64(x));
}

u64 sign_extend(u64 x, u32 w) {
    if (w == 8) return x;
    u64 sign = 1ull << (8 * w - 1);
    // Flipping the sign bit and subtracting it back extends it upwards: for a byte, 0xFF becomes
    // 0x7F - 0x80 = -1, while 5 becomes 0x85 - 0x80 = 5. No bits above the lane may be set in x.
    return (x ^ sign) - sign;
}

// Lane-type reductions of the processor: halving folds with the lane's own
// min or max instruction leave the result in lane 0.
u64 hw_reduce(__m128i v, u32 lane, bool want_min) {
    // The unary plus turns each lambda into a function pointer, giving both branches of the
    // conditional one common type.
    __m128i (*f)(__m128i, __m128i) = nullptr;
    switch (lane) {
    case RK_I8: f = want_min ? +[](__m128i x, __m128i y) { return _mm_min_epi8(x, y); } : +[](__m128i x, __m128i y) { return _mm_max_epi8(x, y); }; break;
    case RK_U8: f = want_min ? +[](__m128i x, __m128i y) { return _mm_min_epu8(x, y); } : +[](__m128i x, __m128i y) { return _mm_max_epu8(x, y); }; break;
    case RK_I16: f = want_min ? +[](__m128i x, __m128i y) { return _mm_min_epi16(x, y); } : +[](__m128i x, __m128i y) { return _mm_max_epi16(x, y); }; break;
    case RK_I32: f = want_min ? +[](__m128i x, __m128i y) { return _mm_min_epi32(x, y); } : +[](__m128i x, __m128i y) { return _mm_max_epi32(x, y); }; break;
    case RK_U32: f = want_min ? +[](__m128i x, __m128i y) { return _mm_min_epu32(x, y); } : +[](__m128i x, __m128i y) { return _mm_max_epu32(x, y); }; break;
    case RK_U16: {
        // The processor's own horizontal minimum; the maximum is its complement.
        __m128i ones = _mm_set1_epi32(-1);
        // Complementing reverses unsigned order, so the largest value is the complement of the
        // smallest complement.
        __m128i m = want_min ? _mm_minpos_epu16(v) : _mm_xor_si128(_mm_minpos_epu16(_mm_xor_si128(v, ones)), ones);
        // The instruction also stores the position of the minimum just above the value, so only
        // the low 16 bits are kept.
        return static_cast<u64>(_mm_cvtsi128_si64(m)) & 0xFFFF;
    }
    // 64-bit lanes have no reduction here; the caller asks only for widths below 8.
    default: return 0;
    }
    u32 w = width_of(lane);
    // Each fold combines the live part with its upper half and halves it. Two folds finish 4-byte
    // lanes, three finish 2-byte lanes and four finish bytes; what remains in the upper positions
    // is ignored.
    __m128i m = f(v, _mm_srli_si128(v, 8));
    m = f(m, _mm_srli_si128(m, 4));
    if (w <= 2) m = f(m, _mm_srli_si128(m, 2));
    if (w == 1) m = f(m, _mm_srli_si128(m, 1));
    u64 x = hw_lane(m, w, 0) & ((1ull << (8 * w)) - 1);
    // Treating kinds up to RK_I64 as signed depends on the signed kinds being numbered before the
    // unsigned ones.
    return lane <= RK_I64 ? sign_extend(x, w) : x;
}

TEST(VecOpHw, ScalarResultsMatchTheProcessor) {
    if (!cpu_has_all()) GTEST_SKIP() << "the processor lacks SSE4.1 or SSSE3";
    const u32 all_lanes[] = {RK_I8, RK_I16, RK_I32, RK_I64, RK_U8, RK_U16, RK_U32, RK_U64};
    SplitMix64 rng{0x6E7};
    for (u32 lane : all_lanes) {
        u32 w = width_of(lane), n = 16 / w;
        bool sig = lane <= RK_I64;
        u64 wmask = w == 8 ? ~0ull : (1ull << (8 * w)) - 1;
        for (int i = 0; i < 20000; i++) {
            V a, b;
            random_pair(rng, w, a, b);
            // Zero lanes often, so that any and all see both answers.
            for (u32 k = 0; k < n; k++) {
                // The chance scales with the lane count, so at least one lane is cleared in a bit
                // over a fifth of the vectors at each width. A fixed chance a lane would make zero
                // lanes far more common for bytes than for 64-bit lanes.
                if (rng.below(4 * n) == 0) put_lane(a, k, w, 0);
            }
            // Random bytes are practically never all zero, so without this ANY would hardly be
            // seen to answer 0.
            if (rng.below(8) == 0) a = V{};
            __m128i v = ld(a);
            // Mostly 0 to n + 1, which includes the first two indexes out of range. A quarter are
            // full 64-bit values, to catch an index that is cut to fewer bits before the range
            // check.
            u64 index = rng.below(4) == 0 ? rng.next() : rng.below(n + 2);
            // The range test comes first because hw_lane cannot build a valid mask for a lane that
            // does not exist.
            u64 want_get = index < n ? hw_lane(v, w, index) & wmask : 0;
            if (sig && index < n) want_get = sign_extend(want_get, w);
            __m128i zero_lanes = w == 1 ? _mm_cmpeq_epi8(v, _mm_setzero_si128())
                                 : w == 2 ? _mm_cmpeq_epi16(v, _mm_setzero_si128())
                                 : w == 4 ? _mm_cmpeq_epi32(v, _mm_setzero_si128())
                                          : _mm_cmpeq_epi64(v, _mm_setzero_si128());
            // The compare marks lanes equal to zero, so an empty mask means that each lane has
            // some bit set.
            u64 want_all = _mm_movemask_epi8(zero_lanes) == 0;
            u64 want_any = !_mm_testz_si128(v, v);
            // ALL and ANY below receive the same index, often out of range, and must ignore it.
            ASSERT_EQ(tac_vec_get_exec(TAC_VOP_GET, lane, a.b, index), want_get) << hex(a) << " lane " << lane << " index " << index;
            ASSERT_EQ(tac_vec_get_exec(TAC_VOP_ALL, lane, a.b, index), want_all) << hex(a) << " lane " << lane;
            ASSERT_EQ(tac_vec_get_exec(TAC_VOP_ANY, lane, a.b, index), want_any) << hex(a) << " lane " << lane;
            // SSE4.1 offers no 64-bit minimum or maximum to compare with; 64-bit MAX_LANES has a
            // fixed example in the scalar test above.
            if (w < 8) {
                ASSERT_EQ(tac_vec_get_exec(TAC_VOP_MIN_LANES, lane, a.b, 0), hw_reduce(v, lane, true)) << hex(a) << " lane " << lane;
                ASSERT_EQ(tac_vec_get_exec(TAC_VOP_MAX_LANES, lane, a.b, 0), hw_reduce(v, lane, false)) << hex(a) << " lane " << lane;
            }
            // set: the lane replaced by the processor's blend, out-of-range indexes change nothing.
            u64 value = rng.next();
            char mask[16];
            // j / w is the lane that byte j belongs to: with w = 4 and index 2, bytes 8 to 11 are
            // marked. An index out of range marks none, so the blend returns v unchanged.
            for (u32 j = 0; j < 16; j++) mask[j] = index < n && j / w == index ? static_cast<char>(-1) : 0;
            // The new value is broadcast to every lane and the blend keeps the marked one. The
            // casts cut it to the lane width, as SET is expected to do.
            __m128i splat = w == 1 ? _mm_set1_epi8(static_cast<char>(value))
                            : w == 2 ? _mm_set1_epi16(static_cast<short>(value))
                            : w == 4 ? _mm_set1_epi32(static_cast<int>(value))
                                     : _mm_set1_epi64x(static_cast<long long>(value));
            V want_set = st(_mm_blendv_epi8(v, splat, _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask))));
            ASSERT_EQ(hex(set_lane(lane, a, value, index)), hex(want_set)) << "lane " << lane << " index " << index;
            (void)b;
        }
    }
}

#endif  // VEC_HW

}  // namespace
