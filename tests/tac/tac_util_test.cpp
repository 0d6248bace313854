/*
 * Tests three helpers on TAC modules and numbers: folding equal strings, building readable
 * function names, and finding multipliers that replace division. The folding tests add strings,
 * then a one-block function whose operands refer to them, run tac_dedupe_strings and look at where
 * the operands point. The name tests extend the same fixture with module names and owners. The
 * division tests need no module: they carry out the multiply and shift sequence themselves and
 * compare it with the ordinary quotient.
 */
#include <gtest/gtest.h>

#include "tac_roundtrip.h"

#include <cstring>
#include <string>
#include <vector>

#include "tac/tac_util.h"
#include "test_rng.h"

namespace {

struct UtilFixture : TacModuleFixture {
    u64 arena_used() {
        u64 n = 0;
        // Adds up the used bytes of the whole chain of blocks, so growth shows even when an
        // allocation opened a new block.
        for (ArenaBlock *b = a->head; b; b = b->next) n += b->used;
        return n;
    }
    u32 str(const char *s, u32 len) { return tac_module_add_string(m, s, len); }
    u32 str(const char *s) { return str(s, static_cast<u32>(strlen(s))); }

    // A function of one block holding one instruction per (op, operand A).
    u32 fn_with(std::vector<std::pair<u32, TacOperand>> ops) {
        // The count before creation is the index the new function gets.
        u32 index = m->fn_count;
        TacFn *f = tac_fn_create(m, "f", 1, 0);
        EXPECT_NE(f, nullptr);
        TacBlock *b = tac_block_create(f);
        for (auto &op : ops) {
            TacInstr in = {};
            in.op = op.first;
            // A trap produces no value and so has no destination; every other instruction gets a
            // fresh register.
            in.dst = op.first == TAC_TRAP ? TAC_NONE : tac_fn_alloc_reg(&m->fns[index]);
            tac_set_a(&in, op.second);
            tac_block_emit(b, &in);
        }
        return index;
    }
    i64 operand(u32 fn, u32 k) { return m->fns[fn].blocks[0].instrs[k].a.value; }
    // The stored length is used, so bytes after an embedded NUL are kept in the comparison.
    std::string text(u32 i) { return std::string(m->strings[i], tac_module_string_len(m, i)); }
};

TacOperand imm(i64 v) { return TacOperand{v, TAC_OPND_IMM}; }
TacOperand reg(i64 v) { return TacOperand{v, TAC_OPND_REG}; }

TEST_F(UtilFixture, DedupeFoldsPlainStringsAndKeepsBlobs) {
    u32 s0 = str("abc"), s1 = str("abc");
    u32 blob = tac_module_add_blob(m, "abc", 3, 16);
    u32 other = str("abd");
    // Only in-range immediates of TAC_CONST_STR and TAC_TRAP are string references. The register
    // operand, 99 and -1 must survive, and so must the TAC_CONST_INT, whose number merely happens
    // to equal s1.
    u32 f = fn_with({{TAC_CONST_STR, imm(s1)}, {TAC_TRAP, imm(s1)}, {TAC_CONST_STR, imm(blob)},
                     {TAC_CONST_STR, imm(s0)}, {TAC_CONST_STR, reg(1)}, {TAC_CONST_STR, imm(99)},
                     {TAC_CONST_STR, imm(-1)}, {TAC_CONST_INT, imm(s1)}});
    tac_dedupe_strings(m);
    EXPECT_EQ(m->str_count, 4u);  // indexes keep their meaning
    EXPECT_EQ(text(s0), "abc");
    // The folded copy keeps its slot but becomes empty. Removing the slot would shift the later
    // indexes and break the operands that hold them.
    EXPECT_EQ(tac_module_string_len(m, s1), 0u);
    EXPECT_EQ(m->strings[s1][0], 0);
    // The blob has the same bytes as s0 but asks for an alignment of 16, which would be lost if
    // its users were sent to the plain string.
    EXPECT_EQ(text(blob), "abc");
    EXPECT_EQ(tac_module_string_align(m, blob), 16u);
    EXPECT_EQ(text(other), "abd");
    const i64 want[] = {s0, s0, blob, s0, 1, 99, -1, s1};  // registers, out of range, other ops untouched
    for (u32 k = 0; k < ZIRK_COUNTOF(want); k++) EXPECT_EQ(operand(f, k), want[k]) << "instruction " << k;
}

TEST_F(UtilFixture, DedupeComparesEveryByteAndTheLength) {
    // Explicit lengths are needed because strlen would cut these at the first NUL. A comparison
    // that stopped there would take "a\0b" and "a\0c" for equal.
    u32 s[] = {str("a\0b", 3), str("a\0c", 3), str("a\0b", 3), str("ab"), str("ab\0", 3), str(""), str("")};
    u32 f = fn_with({{TAC_CONST_STR, imm(s[2])}, {TAC_CONST_STR, imm(s[4])}, {TAC_CONST_STR, imm(s[6])}});
    tac_dedupe_strings(m);
    EXPECT_EQ(operand(f, 0), s[0]);
    EXPECT_EQ(operand(f, 1), s[4]);  // "ab\0" is not "ab"
    // The two empty strings fold as well: index 6 is redirected to index 5.
    EXPECT_EQ(operand(f, 2), s[5]);
    EXPECT_EQ(text(s[1]), std::string("a\0c", 3));
    EXPECT_EQ(text(s[4]), std::string("ab\0", 3));
}

TEST_F(UtilFixture, DedupeNeverFoldsRelocatedStrings) {
    u32 target = str("target");
    u32 holder = str("12345678--------");
    // The relocation ties the bytes at offset 0 of holder to target, so both strings are pinned.
    // Equal bytes are no proof of equal content once an address belongs in them.
    ASSERT_TRUE(tac_module_add_str_reloc(m, holder, 0, target));
    u32 same_as_target = str("target"), again = str("target");
    u32 same_as_holder = str("12345678--------");
    u32 f = fn_with({{TAC_CONST_STR, imm(same_as_target)}, {TAC_CONST_STR, imm(again)},
                     {TAC_CONST_STR, imm(same_as_holder)}, {TAC_CONST_STR, imm(target)}});
    tac_dedupe_strings(m);
    // Nothing folds into a pinned string; equal plain strings fold among themselves.
    EXPECT_EQ(operand(f, 0), same_as_target);
    // The third "target" string folds into the second, the first one that is not pinned, so index
    // 3 becomes 2.
    EXPECT_EQ(operand(f, 1), same_as_target);
    EXPECT_EQ(operand(f, 2), same_as_holder);
    EXPECT_EQ(operand(f, 3), target);
    EXPECT_EQ(text(target), "target");
    EXPECT_EQ(text(holder), "12345678--------");
    EXPECT_EQ(text(same_as_target), "target");
    EXPECT_EQ(tac_module_string_len(m, again), 0u);
}

TEST_F(UtilFixture, DedupeLeavesDistinctStringsUntouched) {
    for (int i = 0; i < 40; i++) str(std::to_string(i).c_str());
    u32 f = fn_with({{TAC_CONST_STR, imm(3)}, {TAC_TRAP, imm(39)}});
    // The pointers are saved as well as the text being checked, because a string without a
    // duplicate must keep its very storage and not be copied.
    std::vector<char *> before(m->strings, m->strings + m->str_count);
    u64 used = arena_used();
    tac_dedupe_strings(m);
    for (u32 i = 0; i < 40; i++) {
        EXPECT_EQ(m->strings[i], before[i]);
        EXPECT_EQ(text(i), std::to_string(i));
    }
    EXPECT_EQ(operand(f, 0), 3);
    EXPECT_EQ(operand(f, 1), 39);
    EXPECT_GE(arena_used(), used);  // only its temporary arrays were added
}

TEST_F(UtilFixture, DedupeManyStringsMapToTheirFirstCopy) {
    std::vector<std::pair<u32, TacOperand>> ops;
    for (int i = 0; i < 600; i++) {
        // Each text occurs four times, 150 places apart. Operand 437, for example, must end up as
        // 137, the first copy, and slot 437 must be empty.
        str(("s" + std::to_string(i % 150)).c_str());
        ops.push_back({TAC_CONST_STR, imm(i)});
    }
    u32 f = fn_with(ops);
    tac_dedupe_strings(m);
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(operand(f, i), i % 150) << i;
        EXPECT_EQ(text(i), i < 150 ? "s" + std::to_string(i) : "");
    }
}

TEST_F(UtilFixture, DedupeWithoutLengthArrayAndDegenerateModules) {
    // A null module is accepted and ignored, and a module with a single string has nothing to
    // fold.
    tac_dedupe_strings(nullptr);
    str("only");
    tac_dedupe_strings(m);
    EXPECT_EQ(text(0), "only");
    // Lengths taken up to the first NUL when the module has no length array.
    str("only");
    m->str_lens = nullptr;
    u32 f = fn_with({{TAC_CONST_STR, imm(1)}});
    tac_dedupe_strings(m);
    EXPECT_EQ(operand(f, 0), 0);
    EXPECT_EQ(tac_module_string_len(m, 1), 0u);
    EXPECT_EQ(tac_module_string_len(m, 0), 4u);
}

TEST_F(UtilFixture, DedupeDoesNothingWhenMemoryRunsOut) {
    str("x");
    str("x");
    // The function is built before memory is used up, since building it needs the arena as well.
    u32 f = fn_with({{TAC_CONST_STR, imm(1)}});
    // Filling the last block and asking for an impossible size for the next one makes further
    // allocation fail. The pass must then leave operands and strings as they were, because a
    // half-done fold could leave an operand on an emptied string.
    a->tail->used = a->tail->capacity;
    a->next_size = UINT64_MAX - 16;
    a->last = nullptr;
    tac_dedupe_strings(m);
    EXPECT_EQ(operand(f, 0), 1);
    EXPECT_EQ(text(1), "x");
}

// ---- display names -------------------------------------------------------------

struct NameFixture : UtilFixture {
    void SetUp() override {
        // The base set-up comes first because it provides the module and the arena used below.
        UtilFixture::SetUp();
        static const char *names[] = {"main", "physics", ""};
        m->module_count = 3;
        m->module_names = zirk_arena_array<const char *>(a, 3);
        m->module_name_lens = zirk_arena_array<u32>(a, 3);
        for (u32 i = 0; i < 3; i++) {
            m->module_names[i] = names[i];
            m->module_name_lens[i] = static_cast<u32>(strlen(names[i]));
        }
    }
    // An owner of "" is stored with length 0, which is not the same input as a null owner; both
    // have to fall back to the module name. The pointer is stored without copying, so callers pass
    // literals.
    u32 add(const char *name, u32 module, const char *owner = nullptr) {
        u32 i = m->fn_count;
        TacFn *f = tac_fn_create(m, name, static_cast<u32>(strlen(name)), 0);
        f->module_index = module;
        if (owner) {
            f->owner = owner;
            f->owner_len = static_cast<u32>(strlen(owner));
        }
        return i;
    }
    std::string shown(u32 fn, u32 size = 64) {
        char buf[64];
        const char *out = nullptr;
        u32 len = tac_fn_display_name(m, fn, buf, size, &out);
        // A result inside buf was put together there, while any other pointer is an existing name
        // handed back as it is. The suffix lets one string comparison check both the text and
        // where it came from. The size passed in may be smaller than buf but not larger.
        bool qualified = out == buf;
        std::string name(out, len);
        return name + (qualified ? " (buf)" : "");
    }
};

TEST_F(NameFixture, DisplayNames) {
    // This function and the next share a name. Only the root range set below keeps this one bare,
    // while the other gets its module in front.
    u32 root = add("update", 0);
    u32 update = add("update", 1);
    // The name already begins with its module and a dot, so another prefix would repeat it.
    u32 dotted = add("physics.step", 1);
    u32 no_module_name = add("helper", 2);
    u32 generated = add("__zirk_unreachable", TAC_NONE);
    u32 method = add("draw", 1, "Sprite");
    u32 named = add("Sprite.draw", 1, "Sprite");
    // The name starts with the owner's letters but has no dot after them, so it does not count as
    // qualified already.
    u32 near_prefix = add("Spritely", 1, "Sprite");
    u32 empty_owner = add("tick", 1, "");
    u32 body = add("update$ret", 1);  // the body of a function returning a struct
    u32 method_body = add("draw$ret", 1, "Sprite");
    // Dropping the suffix here would leave an empty name, so it stays.
    u32 just_ret = add("$ret", 1);
    m->root_fn_first = root;
    m->root_fn_count = 1;

    EXPECT_EQ(shown(root), "update");
    EXPECT_EQ(shown(update), "physics.update (buf)");
    EXPECT_EQ(shown(dotted), "physics.step");
    EXPECT_EQ(shown(no_module_name), "helper");
    EXPECT_EQ(shown(generated), "__zirk_unreachable");
    EXPECT_EQ(shown(method), "Sprite.draw (buf)");
    EXPECT_EQ(shown(named), "Sprite.draw");
    EXPECT_EQ(shown(near_prefix), "Sprite.Spritely (buf)");
    EXPECT_EQ(shown(empty_owner), "physics.tick (buf)");
    EXPECT_EQ(shown(body), "physics.update (buf)");
    EXPECT_EQ(shown(method_body), "Sprite.draw (buf)");
    EXPECT_EQ(shown(just_ret), "physics.$ret (buf)");
    // A method is qualified by its receiver even in the root module.
    m->root_fn_first = method;
    EXPECT_EQ(shown(method), "Sprite.draw (buf)");
}

TEST_F(NameFixture, DisplayNameNeedsRoomAndAValidIndex) {
    u32 update = add("update", 1);  // "physics.update" is 14 bytes
    u32 method = add("draw", 1, "Sprite");  // "Sprite.draw" is 11 bytes
    EXPECT_EQ(shown(update, 15), "physics.update (buf)");
    // The terminating zero needs room too: 14 characters fit in 15 bytes but not in 14. When space
    // is short the plain name is returned whole, not a shortened qualified one.
    EXPECT_EQ(shown(update, 14), "update");
    EXPECT_EQ(shown(method, 12), "Sprite.draw (buf)");
    EXPECT_EQ(shown(method, 11), "draw");
    EXPECT_EQ(shown(method, 0), "draw");
    const char *out = nullptr;
    // A bad index gives length 0 and an empty string, not a null pointer, so the caller can still
    // print the result.
    EXPECT_EQ(tac_fn_display_name(m, 99, nullptr, 0, &out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tac_fn_display_name(nullptr, 0, nullptr, 0, &out), 0u);
}

// ---- division magic ------------------------------------------------------------------

u64 udiv_by_magic(u64 n, u64 magic, u32 shift, u8 add) {
    // Keeps the upper 64 bits of the 128-bit product, which is n times magic divided by 2^64 and
    // rounded down.
    u64 t = static_cast<u64>((static_cast<unsigned __int128>(n) * magic) >> 64);
    // With add set the true multiplier is 2^64 + magic, so n + t is wanted, which may overflow.
    // Halving the difference first gives the same half sum without overflow. For 100 / 7 with
    // shift 2, t is 14, (100 - 14) / 2 + 14 is 57, and 57 >> 2 is 14.
    return add ? (((n - t) >> 1) + t) >> shift : t >> shift;
}

i64 sdiv_by_magic(i64 n, u64 magic, u32 shift, u8 add) {
    __int128 p = static_cast<__int128>(n) * static_cast<__int128>(static_cast<i64>(magic));
    u64 t = static_cast<u64>(static_cast<i64>(p >> 64));
    // A magic with its top bit set turns negative as a signed number, which makes the high half
    // too small by n; adding n makes up for it. The sum is done unsigned so that it may wrap.
    if (add) t += static_cast<u64>(n);
    i64 q = static_cast<i64>(t) >> shift;
    // The shift rounds down but division rounds towards zero, so negative results go up by one.
    // For -7 / 3, t is 2, adding -7 gives -5, shifting by 1 gives -3, and the result is -2.
    return q < 0 ? q + 1 : q;
}

// Checks every dividend of interest for divisor d; false on the first wrong quotient.
::testing::AssertionResult divides_exactly(u64 d, bool is_unsigned, SplitMix64 &rng) {
    u64 magic = 0;
    u32 shift = 0;
    u8 add = 0;
    if (!tac_div_magic(d, is_unsigned, &magic, &shift, &add)) {
        return ::testing::AssertionFailure() << "no magic for " << d;
    }
    // Quotients change at multiples of d, so a slightly wrong magic shows there first. Expressions
    // such as UINT64_MAX / d * d give the largest multiple within a range: for d = 7 the 32-bit
    // one is 4294967292. Sums that wrap for a large d are still valid dividends.
    u64 edges[] = {0, 1, 2, 3, d - 1, d, d + 1, 2 * d - 1, 2 * d, 2 * d + 1,
                   UINT64_MAX, UINT64_MAX - 1, UINT64_MAX / d * d, UINT64_MAX / d * d - 1,
                   1ull << 63, (1ull << 63) - 1, (1ull << 63) + 1, (1ull << 63) / d * d, (1ull << 63) / d * d - 1,
                   0xFFFFFFFFull, 0x100000000ull, 0x80000000ull, 0x7FFFFFFFull,
                   0xFFFFFFFFull / d * d, 0xFFFFFFFFull / d * d - 1, 0x7FFFFFFFull / d * d - 1};
    std::vector<u64> ns(edges, edges + ZIRK_COUNTOF(edges));
    for (int i = 0; i < 12; i++) ns.push_back(rng.any_width());
    for (u64 n : ns) {
        // 32-bit dividends reach the 64-bit sequence extended: zero for
        // unsigned, sign for signed.
        u64 n32 = static_cast<u32>(n);
        i64 s32 = static_cast<i32>(static_cast<u32>(n));
        if (is_unsigned) {
            // The 32-bit dividend is tried only when the divisor fits in 32 bits as well.
            if (udiv_by_magic(n, magic, shift, add) != n / d ||
                (d <= 0xFFFFFFFFull && udiv_by_magic(n32, magic, shift, add) != n32 / d)) {
                return ::testing::AssertionFailure() << "unsigned " << n << " / " << d;
            }
        } else {
            // Halving n before negating keeps the value inside the signed range, so the negation
            // cannot overflow. Signed checks need d below 2^63, which the callers see to.
            for (i64 s : {static_cast<i64>(n), -static_cast<i64>(n >> 1), s32}) {
                if (sdiv_by_magic(s, magic, shift, add) != s / static_cast<i64>(d)) {
                    return ::testing::AssertionFailure() << "signed " << s << " / " << d;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(DivMagic, KnownValues) {
    // Without add, an unsigned magic is 2^(64 + shift) / d rounded up: for 5 and shift 2 that is
    // 2^66 / 5, or 0xCCCCCCCCCCCCCCCD. For unsigned 7 the multiplier needs a 65th bit, which add
    // stands for.
    struct Case {
        u64 d;
        bool is_unsigned;
        u64 magic;
        u32 shift;
        u8 add;
    } cases[] = {
        {7, true, 0x2492492492492493ull, 2, 1},
        {3, true, 0xAAAAAAAAAAAAAAABull, 1, 0},
        {7, false, 0x4924924924924925ull, 1, 0},
        {3, false, 0xAAAAAAAAAAAAAAABull, 1, 1},  // round-up method: one bit more, not the minimal magic
        {5, true, 0xCCCCCCCCCCCCCCCDull, 2, 0},
        {10, false, 0x6666666666666667ull, 2, 0},
    };
    for (const Case &c : cases) {
        u64 magic = 0;
        // The starting values differ from every expected result, so an output that was never
        // written is noticed.
        u32 shift = 99;
        u8 add = 99;
        ASSERT_TRUE(tac_div_magic(c.d, c.is_unsigned, &magic, &shift, &add)) << c.d;
        EXPECT_EQ(magic, c.magic) << c.d << (c.is_unsigned ? " unsigned" : " signed");
        EXPECT_EQ(shift, c.shift) << c.d;
        EXPECT_EQ(add, c.add) << c.d;
    }
}

TEST(DivMagic, RefusesDivisorsHandledOtherwise) {
    u64 refused[] = {0, 1, 2, 4, 8, 1ull << 32, 1ull << 63};
    for (bool is_unsigned : {true, false}) {
        for (u64 d : refused) {
            u64 magic = 7;
            u32 shift = 7;
            u8 add = 7;
            EXPECT_FALSE(tac_div_magic(d, is_unsigned, &magic, &shift, &add)) << d;
            EXPECT_EQ(magic + shift + add, 21u);  // outputs untouched
        }
    }
    u64 magic;
    u32 shift;
    u8 add;
    // Divisors above 2^63 do not fit a positive signed number and are refused for signed division,
    // while the same values work unsigned.
    EXPECT_FALSE(tac_div_magic((1ull << 63) + 1, false, &magic, &shift, &add));
    EXPECT_FALSE(tac_div_magic(UINT64_MAX, false, &magic, &shift, &add));
    EXPECT_TRUE(tac_div_magic(UINT64_MAX, true, &magic, &shift, &add));
    EXPECT_TRUE(tac_div_magic((1ull << 63) + 1, true, &magic, &shift, &add));
}

TEST(DivMagic, ExactQuotientForEveryDivisorInARange) {
    // A fixed seed gives the same dividends on each run, so a failure can be repeated.
    SplitMix64 rng{1};
    for (u64 d = 3; d < 50000; d++) {
        // Powers of two have a single bit set, so d & (d - 1) is zero, as in 8 & 7. tac_div_magic
        // refuses them.
        if ((d & (d - 1)) == 0) continue;
        ASSERT_TRUE(divides_exactly(d, true, rng));
        ASSERT_TRUE(divides_exactly(d, false, rng));
    }
}

TEST(DivMagic, ExactQuotientForLargeAndRandomDivisors) {
    SplitMix64 rng{2};
    std::vector<u64> ds;
    for (u32 k = 2; k < 64; k++) {
        // Divisors right beside powers of two test the points where the needed shift changes. A
        // negative delta works through unsigned wrap-around, and the unusable result 4 - 3 = 1 is
        // dropped in the loop below.
        for (i64 delta : {-3, -1, 1, 3}) ds.push_back((1ull << k) + static_cast<u64>(delta));
    }
    ds.push_back(UINT64_MAX);
    ds.push_back(UINT64_MAX - 2);
    ds.push_back(0x7FFFFFFFFFFFFFFFull);
    ds.push_back(0xFFFFFFFFull);
    ds.push_back(0x7FFFFFFFull);
    for (int i = 0; i < 20000; i++) ds.push_back(rng.any_width());
    for (u64 d : ds) {
        if (d <= 2 || (d & (d - 1)) == 0) continue;
        ASSERT_TRUE(divides_exactly(d, true, rng));
        // From 2^63 upwards the divisor would turn negative in the signed check, so only the
        // unsigned one is made.
        if ((d >> 63) == 0) {
            ASSERT_TRUE(divides_exactly(d, false, rng));
        }
    }
}

}  // namespace
