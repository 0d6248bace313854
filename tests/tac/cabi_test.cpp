/*
 * Checks the planner that decides where each argument and result of a C call travels, comparing
 * its plans with hand-worked tables for Win64, SysV, AAPCS64 and Apple ARM64. A test builds types
 * with the fixture's helpers, stores them with set_sig, runs plan_for and then reads the shared
 * plan. That plan is overwritten by the next call, so its checks must come before any replanning.
 * The signature stays in place, which lets a test plan it again under another convention. Further
 * tests call the promotion, extra-kind and classification steps directly, and the last ones feed
 * in oversized or incomplete input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "tac/cabi.h"

namespace {

// Builds C types and signatures for the planner; fields live in the fixture.
struct Cabi : ::testing::Test {
    // One row per struct built by strct. A CabiType keeps a pointer into its row, so rows are not
    // reused within a test, which limits a test to 64 structs of at most 16 members each.
    CabiField fields[64][16];
    u32 used = 0;
    // sig.params points here, so the next set_sig replaces the types of the signature before it.
    CabiType params[CABI_MAX_ARGS + 1];
    TacCabiSig sig = {};
    CabiPlan plan;

    static CabiType scalar(u32 kind) {
        // Indexed by kind, so only kinds 0 to 12 may be passed; struct types come from strct
        // instead. Size 0 belongs to kind 0, which has no value to pass.
        static const u32 sizes[13] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8};
        CabiType t = {};
        t.kind = kind;
        t.size = t.align = sizes[kind];
        return t;
    }

    // A struct of scalar members laid out in order with natural alignment,
    // unless `offsets` gives them; `align` 0 takes the members' alignment.
    CabiType strct(std::initializer_list<u32> kinds, u32 size = 0, u32 align = 0,
                   std::initializer_list<u32> offsets = {}) {
        // Claims a fresh row even for a struct without members, so its field pointer is still
        // valid and only the count is zero.
        CabiField *f = fields[used++];
        u32 n = 0, off = 0, a = 1;
        const u32 *given = offsets.size() ? offsets.begin() : nullptr;
        for (u32 k : kinds) {
            u32 s = scalar(k).size;
            // Rounds up to the member's own size: in {f32,f64} the double would start at 4 and
            // moves to (4 + 7) / 8 * 8 = 8. Explicit offsets skip the rounding, which is how the
            // tests make unions and packed structs; there must then be one offset per member.
            off = given ? given[n] : (off + s - 1) / s * s;
            f[n++] = {off, k};
            off += s;
            if (s > a) a = s;
        }
        if (align) a = align;
        CabiType t = {};
        t.kind = RK_STRUCT;
        t.align = a;
        // Tail padding is part of the size: {i64,i8} ends at 9 and becomes 16. An explicit `align`
        // takes part in this rounding, while an explicit `size` is used as it stands.
        t.size = size ? size : (off + a - 1) / a * a;
        t.field_count = n;
        t.fields = f;
        return t;
    }

    // Copies the types into the fixture, because the braced list passed by the caller is gone once
    // the call returns, while the planner reads them later through sig.params.
    void set_sig(CabiType result, std::initializer_list<CabiType> ps, bool variadic = false) {
        u32 n = 0;
        for (const CabiType &p : ps) params[n++] = p;
        sig.param_count = n;
        sig.params = params;
        sig.result = result;
        sig.variadic = variadic;
    }

    // `extras` are the kinds of the arguments after the fixed ones, so extra k is argument
    // param_count + k in the plan. Without extras the planner gets a null kind array. Returns the
    // planner's verdict, and set_sig must have run first.
    bool plan_for(CabiKind conv, std::initializer_list<u32> extras = {}) {
        u32 kinds[CABI_MAX_ARGS];
        u32 n = 0;
        for (u32 k : extras) kinds[n++] = k;
        return zirk_cabi_plan_call(conv, &sig, n ? kinds : nullptr, sig.param_count + n, &plan);
    }
};

// One expected piece of a value, written in the order location, register, bytes, offset inside the
// value, offset in the stack area. {S, 0, 8, 0, 32} is thus 8 bytes from the start of the value,
// stored at stack offset 32.
struct P {
    u8 loc, reg;
    u32 size, value_offset, stack_offset;
};

void expect_pieces(const CabiPiece *pieces, u32 count, std::initializer_list<P> want, const char *what) {
    // The assertion leaves only this helper, not the test. It keeps the loop from comparing pieces
    // the plan does not have.
    ASSERT_EQ(count, want.size()) << what;
    u32 i = 0;
    for (const P &w : want) {
        const CabiPiece &p = pieces[i++];
        EXPECT_EQ(p.loc, w.loc) << what << " piece " << i - 1;
        EXPECT_EQ(p.size, w.size) << what << " piece " << i - 1;
        EXPECT_EQ(p.value_offset, w.value_offset) << what << " piece " << i - 1;
        // A stack piece has no meaningful register and a register piece no meaningful stack
        // offset, so only the one that applies is compared; the other is written as 0 in the
        // tables.
        if (w.loc == CABI_IN_STACK)
            EXPECT_EQ(p.stack_offset, w.stack_offset) << what << " piece " << i - 1;
        else
            EXPECT_EQ(p.reg, w.reg) << what << " piece " << i - 1;
    }
}

// Covers the class and the pieces only. Kind, copy offset and the dup mark need checks of their
// own where a test depends on them.
void expect_arg(const CabiPlan &plan, u32 i, u8 cls, std::initializer_list<P> want) {
    EXPECT_EQ(plan.args[i].cls, cls) << "arg " << i;
    expect_pieces(plan.args[i].pieces, plan.args[i].piece_count, want, "arg");
}

constexpr u8 I = CABI_IN_INT, V = CABI_IN_VEC, S = CABI_IN_STACK;

TEST(CabiOf, TargetsToConventions) {
    const CabiKind want[] = {CABI_SYSV, CABI_WIN64, CABI_SYSV, CABI_SYSV, CABI_APPLE_ARM64,
                             CABI_AAPCS64, CABI_WIN64, CABI_SYSV, CABI_SYSV};
    for (u32 t = 0; t < ZIRK_COUNTOF(want); t++) EXPECT_EQ(zirk_cabi_of(t), want[t]) << "target " << t;
    // A target number beyond the table falls back to SysV.
    EXPECT_EQ(zirk_cabi_of(0xFFFFFFFF), CABI_SYSV);
}

TEST(CabiPromote, DefaultArgumentPromotions) {
    // The index is the kind and the entry its promoted kind. Going by the sizes in scalar, the 1-
    // and 2-byte kinds 1 to 3 become the 4-byte kind 4, kinds 6 and 7 become kind 8, and the
    // 4-byte kind 10 becomes the 8-byte kind 11. All others map to themselves.
    const u32 want[26] = {0, 4, 4, 4, 4, 5, 8, 8, 8, 9, 11, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    for (u32 k = 0; k < 26; k++) EXPECT_EQ(zirk_cabi_promote(k), want[k]) << "kind " << k;
}

TEST(CabiExtraKinds, FromRegisterTypes) {
    u8 kinds[8] = {RK_I8, RK_F32, 0, RK_STRING, RK_F64, RK_PTR, RK_BOOL, RK_STRUCT};
    TacFn fn = {};
    fn.reg_kinds = kinds;
    fn.reg_kind_cap = 8;
    TacCabiSig s = {};
    s.param_count = 1;
    s.variadic = 1;
    // Register 0 belongs to the one fixed parameter and is skipped, so nine registers give eight
    // extras and out[0] describes register 1. Register 40 lies beyond the eight recorded kinds.
    u32 regs[] = {0, 1, 2, 3, 4, 5, 6, 7, 40};
    u32 out[9];
    // The fill pattern shows whether the call writes past the last extra, into out[8].
    memset(out, 0xEE, sizeof out);
    zirk_cabi_extra_kinds(&fn, &s, regs, 9, out);
    // kinds 1..11 kept, anything else a pointer, registers beyond the types i64
    const u32 want[] = {RK_F32, RK_PTR, RK_PTR, RK_F64, RK_PTR, RK_BOOL, RK_PTR, RK_I64};
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(out[i], want[i]) << "extra " << i;
    EXPECT_EQ(out[8], 0xEEEEEEEEu);

    // With no kind array and a capacity of 0, each register counts as beyond the recorded types.
    TacFn untyped = {};
    zirk_cabi_extra_kinds(&untyped, &s, regs, 3, out);
    EXPECT_EQ(out[0], (u32)RK_I64);
    EXPECT_EQ(out[1], (u32)RK_I64);

    memset(out, 0xEE, sizeof out);
    zirk_cabi_extra_kinds(&fn, &s, regs, 1, out);  // no extras: nothing written
    EXPECT_EQ(out[0], 0xEEEEEEEEu);
}

TEST_F(Cabi, SysvClassification) {
    struct Case {
        const char *what;
        CabiType t;
        // Expected class and byte count of the first and second eightbyte. In {f32,f32,i32}, 12
        // bytes long, the floats fill the first and the integer leaves 4 bytes for the second. In
        // {f32,i32} both members share one eightbyte, and INTEGER wins over SSE. {i64,i8} counts 8
        // bytes in the second because padding belongs to the size of 16. The 16-aligned {i32} has
        // no member in its second eightbyte, so that one stays NONE.
        u32 c0, c1, s0, s1;
    } cases[] = {
        {"{f64,i64}", strct({RK_F64, RK_I64}), SYSV_SSE, SYSV_INTEGER, 8, 8},
        {"{f32,f32,i32}", strct({RK_F32, RK_F32, RK_I32}), SYSV_SSE, SYSV_INTEGER, 8, 4},
        {"{f32,f32,f32}", strct({RK_F32, RK_F32, RK_F32}), SYSV_SSE, SYSV_SSE, 8, 4},
        {"{f32}", strct({RK_F32}), SYSV_SSE, SYSV_NONE, 4, 0},
        {"{f32,i32}", strct({RK_F32, RK_I32}), SYSV_INTEGER, SYSV_NONE, 8, 0},
        {"{i8,i8,i8}", strct({RK_I8, RK_I8, RK_I8}), SYSV_INTEGER, SYSV_NONE, 3, 0},
        {"{i64,i8}", strct({RK_I64, RK_I8}), SYSV_INTEGER, SYSV_INTEGER, 8, 8},
        {"{i32} align 16", strct({RK_I32}, 16, 16), SYSV_INTEGER, SYSV_NONE, 8, 0},
        {"union{f32,i32}", strct({RK_F32, RK_I32}, 4, 4, {0, 0}), SYSV_INTEGER, SYSV_NONE, 4, 0},
        {"24 bytes", strct({RK_I64, RK_I64, RK_I64}), SYSV_MEMORY, SYSV_MEMORY, 0, 0},
        {"packed {i8,i32}", strct({RK_I8, RK_I32}, 5, 1, {0, 1}), SYSV_MEMORY, SYSV_MEMORY, 0, 0},
        {"empty", strct({}, 0, 1), SYSV_NONE, SYSV_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        // No case expects a size of 9, so a size left unwritten by the classifier fails the check.
        u32 cls[2] = {9, 9}, sz[2] = {9, 9};
        sysv_classify(&c.t, cls, sz);
        EXPECT_EQ(cls[0], c.c0) << c.what;
        EXPECT_EQ(cls[1], c.c1) << c.what;
        EXPECT_EQ(sz[0], c.s0) << c.what;
        EXPECT_EQ(sz[1], c.s1) << c.what;
    }
}

TEST_F(Cabi, Win64PositionsAndShadowSpace) {
    CabiType i64 = scalar(RK_I64);
    set_sig(i64, {i64, i64, i64, i64, i64});
    ASSERT_TRUE(plan_for(CABI_WIN64));
    for (u32 i = 0; i < 4; i++) expect_arg(plan, i, CABI_ARG_SCALAR, {{I, (u8)i, 8, 0, 0}});
    // The first 32 bytes are the shadow space for the four register positions, so the fifth
    // argument lands at 32. The area then ends at 40 and is rounded up to 48.
    expect_arg(plan, 4, CABI_ARG_SCALAR, {{S, 0, 8, 0, 32}});
    EXPECT_EQ(plan.stack_bytes, 48u);
    EXPECT_EQ(plan.int_regs_used, 4u);
    // A position used by an integer is also lost to the vector registers, so this count is 4
    // although no argument is a float.
    EXPECT_EQ(plan.vec_regs_used, 4u);
    EXPECT_EQ(plan.result.cls, CABI_RES_SCALAR);
    expect_pieces(plan.result.pieces, plan.result.piece_count, {{I, 0, 8, 0, 0}}, "result");

    // positions are shared between the classes
    set_sig(scalar(RK_F32), {scalar(RK_I32), scalar(RK_F64), scalar(RK_I8), scalar(RK_F32)});
    ASSERT_TRUE(plan_for(CABI_WIN64));
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{V, 1, 8, 0, 0}});
    // A float argument is planned as a full 8-byte piece, while the float result below keeps its 4
    // bytes.
    expect_arg(plan, 3, CABI_ARG_SCALAR, {{V, 3, 8, 0, 0}});
    expect_pieces(plan.result.pieces, plan.result.piece_count, {{V, 0, 4, 0, 0}}, "result");
    // The shadow space is reserved even when no argument goes on the stack.
    EXPECT_EQ(plan.stack_bytes, 32u);
}

TEST_F(Cabi, Win64StructsByValueOrByCopy) {
    // Sizes 1, 2, 4 and 8 travel as integers, even of floats; others by copy.
    CabiType s3 = strct({RK_I8, RK_I8, RK_I8});
    CabiType s24 = strct({RK_I64, RK_I64, RK_I64});
    set_sig(strct({RK_F32, RK_F32}), {strct({RK_F32}), s3, strct({RK_F64}), s24, strct({RK_I16}), s24});
    ASSERT_TRUE(plan_for(CABI_WIN64));
    EXPECT_EQ(plan.result.cls, CABI_RES_STRUCT);
    expect_pieces(plan.result.pieces, plan.result.piece_count, {{I, 0, 8, 0, 0}}, "result");
    expect_arg(plan, 0, CABI_ARG_STRUCT, {{I, 0, 4, 0, 0}});
    // For a copied struct the piece is the 8-byte pointer to the copy, not the struct's own bytes.
    expect_arg(plan, 1, CABI_ARG_COPY, {{I, 1, 8, 0, 0}});
    expect_arg(plan, 2, CABI_ARG_STRUCT, {{I, 2, 8, 0, 0}});
    expect_arg(plan, 3, CABI_ARG_COPY, {{I, 3, 8, 0, 0}});
    expect_arg(plan, 4, CABI_ARG_STRUCT, {{S, 0, 2, 0, 32}});
    expect_arg(plan, 5, CABI_ARG_COPY, {{S, 0, 8, 0, 40}});
    EXPECT_EQ(plan.args[1].copy_offset, 0u);
    // Copies start at multiples of 16: the 3-byte struct sits at 0, the first 24-byte one covers
    // 16 to 40, and the next starts at 48 and ends at 72, which brings the copy area to 80.
    EXPECT_EQ(plan.args[3].copy_offset, 16u);
    EXPECT_EQ(plan.args[5].copy_offset, 48u);
    EXPECT_EQ(plan.copy_bytes, 80u);
    EXPECT_EQ(plan.stack_bytes, 48u);
}

TEST_F(Cabi, Win64HiddenResultAndVariadicDuplicates) {
    // Twelve bytes is not one of the sizes returned in a register, so the caller passes a hidden
    // result pointer. It takes position 0 and pushes the first real argument to register 1.
    set_sig(strct({RK_I32, RK_I32, RK_I32}), {scalar(RK_I64)});
    ASSERT_TRUE(plan_for(CABI_WIN64));
    EXPECT_EQ(plan.result.cls, CABI_RES_MEMORY);
    EXPECT_EQ(plan.result.piece_count, 0u);
    EXPECT_EQ(plan.hidden_ptr_reg, 0);
    expect_arg(plan, 0, CABI_ARG_SCALAR, {{I, 1, 8, 0, 0}});
    EXPECT_EQ(plan.int_regs_used, 2u);

    set_sig(scalar(RK_I32), {scalar(RK_PTR)}, true);
    ASSERT_TRUE(plan_for(CABI_WIN64, {RK_F32, RK_I8, RK_F64, RK_F64, RK_F32}));
    EXPECT_TRUE(plan.variadic);
    EXPECT_EQ(plan.args[1].kind, (u32)RK_F64);
    EXPECT_EQ(plan.args[1].size, 8u);
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{V, 1, 8, 0, 0}});
    // Win64 wants a variadic float in both the vector register and the integer register of the
    // same position; dup marks the piece that needs the second write.
    EXPECT_EQ(plan.args[1].pieces[0].dup, 1);
    EXPECT_EQ(plan.args[2].kind, (u32)RK_I32);
    EXPECT_EQ(plan.args[2].pieces[0].dup, 0);
    EXPECT_EQ(plan.args[3].pieces[0].dup, 1);
    // a stack slot has nothing to duplicate
    expect_arg(plan, 4, CABI_ARG_SCALAR, {{S, 0, 8, 0, 32}});
    EXPECT_EQ(plan.args[4].pieces[0].dup, 0);
    // a named float of a variadic function is not duplicated
    set_sig(scalar(RK_VOID), {scalar(RK_F64)}, true);
    ASSERT_TRUE(plan_for(CABI_WIN64, {RK_F64}));
    EXPECT_EQ(plan.args[0].pieces[0].dup, 0);
    EXPECT_EQ(plan.args[1].pieces[0].dup, 1);
    EXPECT_EQ(plan.result.cls, CABI_RES_NONE);
}

TEST_F(Cabi, SysvStructsInEightbytes) {
    set_sig(strct({RK_F64, RK_I64}), {strct({RK_F64, RK_I64}), strct({RK_F32, RK_F32, RK_I32})});
    ASSERT_TRUE(plan_for(CABI_SYSV));
    EXPECT_EQ(plan.result.cls, CABI_RES_STRUCT);
    expect_pieces(plan.result.pieces, plan.result.piece_count, {{V, 0, 8, 0, 0}, {I, 0, 8, 8, 0}}, "result");
    expect_arg(plan, 0, CABI_ARG_STRUCT, {{V, 0, 8, 0, 0}, {I, 0, 8, 8, 0}});
    // Integer and vector registers are counted separately, so the second struct takes number 1 of
    // each. Its last piece is 4 bytes because the struct is 12 bytes long.
    expect_arg(plan, 1, CABI_ARG_STRUCT, {{V, 1, 8, 0, 0}, {I, 1, 4, 8, 0}});
    EXPECT_EQ(plan.int_regs_used, 2u);
    EXPECT_EQ(plan.vec_regs_used, 2u);
    EXPECT_EQ(plan.stack_bytes, 0u);

    // two integer eightbytes for one register left: the struct goes to the
    // stack, and the next integer still takes the last register
    CabiType i64 = scalar(RK_I64);
    // Five integers take registers 0 to 4. The 16-byte struct goes to stack offset 0 and the
    // 24-byte one, too big for registers, to 16. They end at 40, rounded up to 48.
    set_sig(scalar(RK_VOID), {i64, i64, i64, i64, i64, strct({RK_I64, RK_I64}), i64, strct({RK_I64, RK_I64, RK_I64})});
    ASSERT_TRUE(plan_for(CABI_SYSV));
    expect_arg(plan, 5, CABI_ARG_STRUCT, {{S, 0, 16, 0, 0}});
    expect_arg(plan, 6, CABI_ARG_SCALAR, {{I, 5, 8, 0, 0}});
    expect_arg(plan, 7, CABI_ARG_STRUCT, {{S, 0, 24, 0, 16}});
    EXPECT_EQ(plan.stack_bytes, 48u);
    EXPECT_EQ(plan.int_regs_used, 6u);
}

TEST_F(Cabi, SysvStackAlignmentAndMemoryResult) {
    CabiType i64 = scalar(RK_I64);
    CabiType f64 = scalar(RK_F64);
    // The hidden result pointer uses integer register 0, leaving five for the six integers, so
    // argument 5 is the first on the stack. The nine doubles fill all eight vector registers and
    // the last one takes stack offset 8.
    set_sig(strct({RK_I64, RK_I64, RK_I64}),
            {i64, i64, i64, i64, i64, i64, f64, f64, f64, f64, f64, f64, f64, f64, f64, strct({RK_I64, RK_I64}, 16, 16)});
    ASSERT_TRUE(plan_for(CABI_SYSV));
    EXPECT_EQ(plan.result.cls, CABI_RES_MEMORY);
    EXPECT_EQ(plan.hidden_ptr_reg, 0);
    expect_arg(plan, 0, CABI_ARG_SCALAR, {{I, 1, 8, 0, 0}});
    expect_arg(plan, 5, CABI_ARG_SCALAR, {{S, 0, 8, 0, 0}});
    expect_arg(plan, 14, CABI_ARG_SCALAR, {{S, 0, 8, 0, 8}});
    expect_arg(plan, 15, CABI_ARG_STRUCT, {{S, 0, 16, 0, 16}});  // rounded up to 16
    EXPECT_EQ(plan.vec_regs_used, 8u);
    EXPECT_EQ(plan.stack_bytes, 32u);

    // an empty struct takes nothing
    set_sig(scalar(RK_VOID), {strct({}, 0, 1), i64});
    ASSERT_TRUE(plan_for(CABI_SYSV));
    EXPECT_EQ(plan.args[0].piece_count, 0u);
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{I, 0, 8, 0, 0}});
}

TEST_F(Cabi, SysvVariadicVectorCount) {
    set_sig(scalar(RK_I32), {scalar(RK_PTR)}, true);
    ASSERT_TRUE(plan_for(CABI_SYSV, {RK_F32, RK_I8, RK_F64}));
    // The promoted f32 and the f64 each take a vector register. A SysV caller must report this
    // number in al for a variadic call, so an error here would reach the callee.
    EXPECT_EQ(plan.vec_regs_used, 2u);
    EXPECT_EQ(plan.int_regs_used, 2u);
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{V, 0, 8, 0, 0}});
    EXPECT_EQ(plan.args[1].kind, (u32)RK_F64);
    EXPECT_EQ(plan.args[2].kind, (u32)RK_I32);
    EXPECT_EQ(plan.args[1].pieces[0].dup, 0);
}

TEST_F(Cabi, Aapcs64FloatAggregates) {
    CabiType hfa4 = strct({RK_F32, RK_F32, RK_F32, RK_F32});
    set_sig(hfa4, {hfa4});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    EXPECT_EQ(plan.result.cls, CABI_RES_STRUCT);
    expect_pieces(plan.result.pieces, plan.result.piece_count,
                  {{V, 0, 4, 0, 0}, {V, 1, 4, 4, 0}, {V, 2, 4, 8, 0}, {V, 3, 4, 12, 0}}, "result");
    expect_arg(plan, 0, CABI_ARG_STRUCT, {{V, 0, 4, 0, 0}, {V, 1, 4, 4, 0}, {V, 2, 4, 8, 0}, {V, 3, 4, 12, 0}});

    // an aggregate that does not fit closes the vector registers
    CabiType f64 = scalar(RK_F64);
    CabiType hfa3 = strct({RK_F64, RK_F64, RK_F64});
    set_sig(scalar(RK_VOID), {f64, f64, f64, f64, f64, f64, hfa3, f64, strct({RK_F64, RK_F64, RK_F64, RK_F64})});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    // Six doubles leave two vector registers and this aggregate needs three, so all of it goes to
    // the stack. The single double after it would still have fitted, but follows it there at
    // offset 24.
    expect_arg(plan, 6, CABI_ARG_STRUCT, {{S, 0, 24, 0, 0}});
    expect_arg(plan, 7, CABI_ARG_SCALAR, {{S, 0, 8, 0, 24}});
    expect_arg(plan, 8, CABI_ARG_STRUCT, {{S, 0, 32, 0, 32}});  // never copied
    // Closing the registers counts them as used, so the result is 8 although only six hold a
    // value.
    EXPECT_EQ(plan.vec_regs_used, 8u);
    EXPECT_EQ(plan.stack_bytes, 64u);

    // overlapping members (a union) still form one aggregate; mixed kinds,
    // gaps and more than four slots do not
    struct Case {
        const char *what;
        CabiType t;
        u8 cls;
        // `loc` is checked for the first piece only. {f32,f64} mixes kinds and travels as 16 plain
        // bytes in two integer registers. Five floats make 20 bytes, which is over 16 and so
        // passed as one pointer to a copy.
        u32 pieces;
        u8 loc;
    } cases[] = {
        {"union{f32,f32[2]}", strct({RK_F32, RK_F32, RK_F32}, 8, 4, {0, 0, 4}), CABI_ARG_STRUCT, 2, V},
        {"{f32,f64}", strct({RK_F32, RK_F64}), CABI_ARG_STRUCT, 2, I},
        {"{f32} align 8", strct({RK_F32}, 8, 8), CABI_ARG_STRUCT, 1, I},
        {"{f32 x5}", strct({RK_F32, RK_F32, RK_F32, RK_F32, RK_F32}), CABI_ARG_COPY, 1, I},
    };
    for (const Case &c : cases) {
        set_sig(scalar(RK_VOID), {c.t});
        ASSERT_TRUE(plan_for(CABI_AAPCS64));
        EXPECT_EQ(plan.args[0].cls, c.cls) << c.what;
        // Must stop the test on a mismatch, since the next line reads the first piece.
        ASSERT_EQ(plan.args[0].piece_count, c.pieces) << c.what;
        EXPECT_EQ(plan.args[0].pieces[0].loc, c.loc) << c.what;
    }
}

TEST_F(Cabi, Aapcs64IntegerStructsAndIndirectResult) {
    CabiType i64 = scalar(RK_I64);
    CabiType s24 = strct({RK_I64, RK_I64, RK_I64});
    set_sig(s24, {scalar(RK_I32), strct({RK_I64, RK_I64}, 16, 16), strct({RK_I8, RK_I8, RK_I8}), s24});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    EXPECT_EQ(plan.result.cls, CABI_RES_MEMORY);
    EXPECT_EQ(plan.indirect_result_reg, 1);
    // AAPCS64 hands over the result address in x8, outside the argument registers. Unlike on SysV
    // and Win64, the first argument therefore keeps register 0.
    EXPECT_EQ(plan.hidden_ptr_reg, -1);
    expect_arg(plan, 0, CABI_ARG_SCALAR, {{I, 0, 8, 0, 0}});
    // declared 16-aligned, naturally 8: the next register, as gcc passes it
    expect_arg(plan, 1, CABI_ARG_STRUCT, {{I, 1, 8, 0, 0}, {I, 2, 8, 8, 0}});
    expect_arg(plan, 2, CABI_ARG_STRUCT, {{I, 3, 3, 0, 0}});
    expect_arg(plan, 3, CABI_ARG_COPY, {{I, 4, 8, 0, 0}});
    EXPECT_EQ(plan.copy_bytes, 32u);

    // a struct that does not fit closes the integer registers
    set_sig(strct({RK_I64, RK_I32}), {i64, i64, i64, i64, i64, i64, i64, strct({RK_I64, RK_I64}), i64, s24});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    expect_pieces(plan.result.pieces, plan.result.piece_count, {{I, 0, 8, 0, 0}, {I, 1, 8, 8, 0}}, "result");
    expect_arg(plan, 7, CABI_ARG_STRUCT, {{S, 0, 16, 0, 0}});
    expect_arg(plan, 8, CABI_ARG_SCALAR, {{S, 0, 8, 0, 16}});
    expect_arg(plan, 9, CABI_ARG_COPY, {{S, 0, 8, 0, 24}});
    EXPECT_EQ(plan.int_regs_used, 8u);
    EXPECT_EQ(plan.stack_bytes, 32u);
}

TEST_F(Cabi, AppleStackPackingAndVariadics) {
    CabiType i8 = scalar(RK_I8);
    set_sig(scalar(RK_VOID), {i8, i8, i8, i8, i8, i8, i8, i8, i8, scalar(RK_I16), scalar(RK_F64)});
    ASSERT_TRUE(plan_for(CABI_APPLE_ARM64));
    // Apple packs named stack arguments by their own size and alignment: the ninth i8 takes byte
    // 0, the i16 is aligned from 1 to 2, and the area of 4 bytes is rounded up to 16.
    expect_arg(plan, 8, CABI_ARG_SCALAR, {{S, 0, 1, 0, 0}});
    expect_arg(plan, 9, CABI_ARG_SCALAR, {{S, 0, 2, 0, 2}});
    expect_arg(plan, 10, CABI_ARG_SCALAR, {{V, 0, 8, 0, 0}});
    EXPECT_EQ(plan.stack_bytes, 16u);
    ASSERT_TRUE(plan_for(CABI_AAPCS64));  // 8-byte slots elsewhere
    expect_arg(plan, 8, CABI_ARG_SCALAR, {{S, 0, 8, 0, 0}});
    expect_arg(plan, 9, CABI_ARG_SCALAR, {{S, 0, 8, 0, 8}});

    set_sig(scalar(RK_I32), {scalar(RK_PTR)}, true);
    // On Apple the variadic arguments all go to the stack in 8-byte slots, even with registers
    // free. Three slots make 24 bytes, rounded up to 32.
    ASSERT_TRUE(plan_for(CABI_APPLE_ARM64, {RK_I32, RK_F32, RK_I8}));
    expect_arg(plan, 0, CABI_ARG_SCALAR, {{I, 0, 8, 0, 0}});
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{S, 0, 8, 0, 0}});
    expect_arg(plan, 2, CABI_ARG_SCALAR, {{S, 0, 8, 0, 8}});
    expect_arg(plan, 3, CABI_ARG_SCALAR, {{S, 0, 8, 0, 16}});
    EXPECT_EQ(plan.args[2].kind, (u32)RK_F64);
    EXPECT_EQ(plan.int_regs_used, 1u);
    EXPECT_EQ(plan.vec_regs_used, 0u);
    EXPECT_EQ(plan.stack_bytes, 32u);
    ASSERT_TRUE(plan_for(CABI_AAPCS64, {RK_I32, RK_F32, RK_I8}));  // named there
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{I, 1, 8, 0, 0}});
    expect_arg(plan, 2, CABI_ARG_SCALAR, {{V, 0, 8, 0, 0}});
}

// Apple's compiler places a stack aggregate of floats at its natural
// alignment without rounding its size, and starts a 16-aligned struct in
// the next register, odd or even; AAPCS64 does the same for a struct that
// is declared 16-aligned but whose members are not.
TEST_F(Cabi, AppleAggregatesDifferFromAapcs64) {
    CabiType f32 = scalar(RK_F32);
    // Eight floats fill the vector registers. On Apple the rest pack at 0, 4 and 16 and end at 20.
    // AAPCS64 gives the ninth float a whole 8-byte slot, starts the struct at 8 and pads its 12
    // bytes to 16, so the last float sits at 24.
    set_sig(scalar(RK_VOID), {f32, f32, f32, f32, f32, f32, f32, f32, f32, strct({RK_F32, RK_F32, RK_F32}), f32});
    ASSERT_TRUE(plan_for(CABI_APPLE_ARM64));
    expect_arg(plan, 8, CABI_ARG_SCALAR, {{S, 0, 4, 0, 0}});
    expect_arg(plan, 9, CABI_ARG_STRUCT, {{S, 0, 12, 0, 4}});
    expect_arg(plan, 10, CABI_ARG_SCALAR, {{S, 0, 4, 0, 16}});
    EXPECT_EQ(plan.stack_bytes, 32u);
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    expect_arg(plan, 9, CABI_ARG_STRUCT, {{S, 0, 12, 0, 8}});
    expect_arg(plan, 10, CABI_ARG_SCALAR, {{S, 0, 8, 0, 24}});

    set_sig(scalar(RK_VOID), {scalar(RK_I64), strct({RK_I64, RK_I64}, 16, 16), scalar(RK_I64)});
    ASSERT_TRUE(plan_for(CABI_APPLE_ARM64));
    expect_arg(plan, 1, CABI_ARG_STRUCT, {{I, 1, 8, 0, 0}, {I, 2, 8, 8, 0}});
    expect_arg(plan, 2, CABI_ARG_SCALAR, {{I, 3, 8, 0, 0}});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    expect_arg(plan, 1, CABI_ARG_STRUCT, {{I, 1, 8, 0, 0}, {I, 2, 8, 8, 0}});
    expect_arg(plan, 2, CABI_ARG_SCALAR, {{I, 3, 8, 0, 0}});
    // on the stack: the next 8-byte slot, not a 16-byte-aligned one
    CabiType i64 = scalar(RK_I64);
    // Eight integers use up the registers and the i8 takes the slot at 0. Following the declared
    // alignment would put the struct at 16; its only member needs 1, so it starts at 8.
    set_sig(scalar(RK_VOID), {i64, i64, i64, i64, i64, i64, i64, i64, scalar(RK_I8), strct({RK_I8}, 16, 16)});
    ASSERT_TRUE(plan_for(CABI_AAPCS64));
    expect_arg(plan, 9, CABI_ARG_STRUCT, {{S, 0, 16, 0, 8}});
}

TEST_F(Cabi, RefusalsLeaveAClearedPlan) {
    CabiType i32 = scalar(RK_I32);
    set_sig(i32, {i32});
    for (CabiKind conv : {CABI_WIN64, CABI_SYSV, CABI_AAPCS64, CABI_APPLE_ARM64}) {
        // Fills the plan with junk first, so the zeros checked below must have been written by the
        // refusing call. The convention is recorded even then.
        memset(&plan, 0x5A, sizeof plan);
        // One argument above the limit of 64.
        EXPECT_FALSE(zirk_cabi_plan_call(conv, &sig, nullptr, 65, &plan));
        EXPECT_EQ(plan.conv, (u32)conv);
        EXPECT_EQ(plan.arg_count, 0u);
        EXPECT_EQ(plan.result.cls, CABI_RES_NONE);
        EXPECT_EQ(plan.stack_bytes, 0u);
        EXPECT_FALSE(zirk_cabi_plan_call(conv, nullptr, nullptr, 0, &plan));
        EXPECT_EQ(plan.conv, (u32)conv);
        // 64 arguments are fine: the extras beyond the one parameter are i64
        ASSERT_TRUE(zirk_cabi_plan_call(conv, &sig, nullptr, 64, &plan));
        EXPECT_EQ(plan.arg_count, 64u);
        EXPECT_EQ(plan.args[63].kind, (u32)RK_I64);
        EXPECT_EQ(plan.stack_bytes % 16, 0u);
    }
}

TEST_F(Cabi, AbsurdSizesAreRefusedNotWrapped) {
    // The explicit size makes this a 1 GiB struct with a single member. Three of them add up to
    // 0xC0000000, beyond the signed 32-bit range. Win64 and AAPCS64 pass such structs by copy, so
    // there the sum grows in the copy area rather than on the stack.
    CabiType huge = strct({RK_I64}, 0x40000000, 8);
    set_sig(scalar(RK_VOID), {huge, huge, huge});
    for (CabiKind conv : {CABI_WIN64, CABI_SYSV, CABI_AAPCS64, CABI_APPLE_ARM64}) {
        EXPECT_FALSE(plan_for(conv)) << "convention " << conv;
        EXPECT_EQ(plan.arg_count, 0u);
    }
    set_sig(scalar(RK_VOID), {huge});
    EXPECT_TRUE(plan_for(CABI_SYSV));
    // One such struct is still accepted, and its size is already a multiple of 16, so it appears
    // unrounded.
    EXPECT_EQ(plan.stack_bytes, 0x40000000u);
}

TEST_F(Cabi, MalformedInputsStaySafe) {
    // a signature that lost its parameter array: the fixed arguments are i64
    TacCabiSig bare = {};
    // Two parameters are announced while the pointer to their types stays null.
    bare.param_count = 2;
    ASSERT_TRUE(zirk_cabi_plan_call(CABI_SYSV, &bare, nullptr, 2, &plan));
    EXPECT_EQ(plan.args[1].kind, (u32)RK_I64);
    expect_arg(plan, 1, CABI_ARG_SCALAR, {{I, 1, 8, 0, 0}});

    // extra kinds that are no C scalar are passed as pointers
    set_sig(scalar(RK_VOID), {scalar(RK_PTR)}, true);
    ASSERT_TRUE(plan_for(CABI_WIN64, {RK_STRUCT, 0, 99}));
    for (u32 i = 1; i < 4; i++) {
        EXPECT_EQ(plan.args[i].kind, (u32)RK_PTR) << "arg " << i;
        EXPECT_EQ(plan.args[i].cls, CABI_ARG_SCALAR) << "arg " << i;
    }

    // a struct record without its field array classifies as no member
    CabiType t = {};
    t.kind = RK_STRUCT;
    t.size = 8;
    t.align = 8;
    // Three fields are announced with a null field pointer. Only the success of planning is
    // required here, for the struct as argument and as result; its placement is left unchecked.
    t.field_count = 3;
    set_sig(t, {t});
    for (CabiKind conv : {CABI_WIN64, CABI_SYSV, CABI_AAPCS64, CABI_APPLE_ARM64}) ASSERT_TRUE(plan_for(conv));
}

}  // namespace
