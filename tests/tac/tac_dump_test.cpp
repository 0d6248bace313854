/*
 * Pins the exact text the TAC dumper writes for opcode names, single instructions, functions and
 * whole modules. The fixture builds a fresh module with two functions and three strings, and the
 * rows name these by index, so the order in which SetUp adds them is part of the expected text.
 * Single instructions go through line(), which wraps one in a throwaway function, captures the
 * dump and cuts the frame away; longer shapes compare the whole captured stream. After a fixture
 * test the module, with whatever the test added, must also survive a trip through the text form
 * before its arena goes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tac/tac_dump.h"
#include "capture.h"
#include "tac_records.h"
#include "tac_roundtrip.h"

namespace {

// googletest builds a new fixture object for each test, so strings and functions added by one test
// are not seen by another.
struct DumpFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    TacModule *m = nullptr;
    void SetUp() override {
        a = zirk_arena_create(0);
        m = tac_module_create(a);
        // Creation order fixes the indexes: 0 is main and 1 is helper. The last two arguments are
        // the name's length and the parameter count, so helper dumps with params=2 and regs=2.
        tac_fn_create(m, "main", 4, 0);
        tac_fn_create(m, "helper", 6, 2);
        tac_module_add_string(m, "hello", 5);
        // The line feed tells two renderings apart: const_str prints the text whole, with a raw
        // line break, while trap prints only what stands before it, so index 1 gives boom there.
        tac_module_add_string(m, "boom\nmore", 9);
        // The explicit length of 3 covers the NUL and the byte behind it, yet the dump stops at
        // the NUL and shows just the a.
        tac_module_add_string(m, "a\0b", 3);
    }
    // The module must read back from the TAC text form as it is (unchecked:
    // some tests name indexes out of range on purpose).
    void TearDown() override {
        EXPECT_TRUE(tac_round_trips(m, false));
        // Goes last: m was created in this arena and must not be used afterwards.
        zirk_arena_destroy(a);
    }

    // The line one instruction dumps to, inside a one-block function.
    std::string line(const TacInstr &in, const TacModule *mod) {
        TacFn f = {};
        f.name = "t";
        f.name_len = 1;
        TacBlock b = {};
        // The block's field is not const, hence the cast; the block only borrows the caller's
        // instruction for the length of this call.
        b.instrs = const_cast<TacInstr *>(&in);
        b.instr_count = 1;
        f.blocks = &b;
        f.block_count = 1;
        std::string s = capture_stream([&](FILE *out) { tac_dump_fn(&f, mod, out); });
        // The three zeros hold whatever registers the instruction names, because the header prints
        // the function's own counters and does not scan operands.
        const std::string head = "fn t (params=0, locals=0, regs=0):\n  bb0:\n    ";
        // The size test makes sure that the two characters examined next lie behind the head and
        // are not part of it.
        if (s.compare(0, head.size(), head) != 0 || s.size() < head.size() + 2) return "<bad frame>" + s;
        if (s.compare(s.size() - 2, 2, "\n\n") != 0) return "<bad end>" + s;
        // Trailing blanks are kept and compared: a ret without an operand comes back as its name
        // padded to ten characters.
        return s.substr(head.size(), s.size() - head.size() - 2);
    }
};

TEST(TacOpcodeName, EveryOpcodeAndBeyond) {
    // The position in this table is the opcode number, so a new opcode must be entered at its
    // place in the enum, not simply at the end.
    const char *names[] = {
        "const_int", "const_str", "add", "sub", "mul", "div", "mod", "and", "or", "xor", "shl", "shr",
        "cmp_eq", "cmp_ne", "cmp_lt", "cmp_le", "cmp_gt", "cmp_ge", "call", "call_ind", "fn_addr",
        "arg", "ret", "jump", "branch", "load", "store", "alloca", "local_addr", "load_field",
        "store_field", "load_ptr", "store_ptr", "cast", "load_global", "store_global", "global_addr",
        "heap_alloc", "string_copy", "string_drop", "string_concat", "string_append", "string_eq",
        "int_to_str", "trap", "heap_free", "vec", "vec_get", "asm", "cpu_features", "cpuid",
        "load_volatile", "store_volatile", "move_bytes", "fill_bytes", "yield", "fsqrt", "mulhi",
        "addc", "atomic_load", "atomic_store", "atomic_add", "atomic_cas",
    };
    // Asserted rather than expected, because the loop below indexes the table up to TAC_OP_COUNT
    // and would read past a shorter one.
    ASSERT_EQ(ZIRK_COUNTOF(names), static_cast<size_t>(TAC_OP_COUNT));
    for (u32 op = 0; op < TAC_OP_COUNT; op++) EXPECT_STREQ(opcode_name(op), names[op]) << op;
    // A literal number, so that moving trap in both the enum and the table is still noticed. The
    // 63 names end at 62, which makes 63 the first number without one.
    EXPECT_STREQ(opcode_name(44), "trap");
    EXPECT_STREQ(opcode_name(63), "???");
    EXPECT_STREQ(opcode_name(1000), "???");
    EXPECT_STREQ(opcode_name(0xFFFFFFFFu), "???");
}

// One row per line shape; together the rows cover every opcode.
TEST_F(DumpFixture, EveryOpcodeWithModule) {
    // As a destination this means no result, so the line starts with the opcode name. vec,
    // move_bytes and fill_bytes do hold a register there, but print it in brackets before an arrow
    // instead of as a result.
    const u32 X = TAC_NONE;
    // Names are padded to ten characters, with one blank before the operands, so a longer name
    // such as load_global shifts them. The fifth argument, extra, depends on the opcode: the
    // argument count of a call, the second target of a branch, the width of an atomic, or the
    // flags of addc, where bit 0 selects sub and bit 1 appends carry, so 3 prints sub carry and 2
    // prints add carry. A function index is shown as unsigned 32 bits: -1 becomes fn[4294967295].
    struct Case {
        TacInstr in;
        const char *want;
    } cases[] = {
        {ins(TAC_CONST_INT, 1, I(42), N), "%r1 = const_int  42"},
        {ins(TAC_CONST_INT, 1, I(-5), N), "%r1 = const_int  -5"},
        {ins(TAC_CONST_STR, 2, I(0), N), "%r2 = const_str  \"hello\""},
        {ins(TAC_CONST_STR, 2, I(1), N), "%r2 = const_str  \"boom\nmore\""},
        {ins(TAC_CONST_STR, 2, I(2), N), "%r2 = const_str  \"a\""},
        {ins(TAC_CONST_STR, 2, I(3), N), "%r2 = const_str  str[3]"},
        {ins(TAC_CONST_STR, 2, R(3), N), "%r2 = const_str  %r3"},
        {ins(TAC_ADD, 3, R(1), R(2)), "%r3 = add        %r1, %r2"},
        {ins(TAC_SUB, 3, R(1), R(2)), "%r3 = sub        %r1, %r2"},
        {ins(TAC_MUL, 3, R(1), R(2)), "%r3 = mul        %r1, %r2"},
        {ins(TAC_DIV, 3, R(1), R(2)), "%r3 = div        %r1, %r2"},
        {ins(TAC_MOD, 3, R(1), R(2)), "%r3 = mod        %r1, %r2"},
        {ins(TAC_AND, 3, R(1), R(2)), "%r3 = and        %r1, %r2"},
        {ins(TAC_OR, 3, R(1), R(2)), "%r3 = or         %r1, %r2"},
        {ins(TAC_XOR, 3, R(1), R(2)), "%r3 = xor        %r1, %r2"},
        {ins(TAC_SHL, 3, R(1), R(2)), "%r3 = shl        %r1, %r2"},
        {ins(TAC_SHR, 3, R(1), R(2)), "%r3 = shr        %r1, %r2"},
        {ins(TAC_CMP_EQ, 3, R(1), R(2)), "%r3 = cmp_eq     %r1, %r2"},
        {ins(TAC_CMP_NE, 3, R(1), R(2)), "%r3 = cmp_ne     %r1, %r2"},
        {ins(TAC_CMP_LT, 3, R(1), R(2)), "%r3 = cmp_lt     %r1, %r2"},
        {ins(TAC_CMP_LE, 3, R(1), R(2)), "%r3 = cmp_le     %r1, %r2"},
        {ins(TAC_CMP_GT, 3, R(1), R(2)), "%r3 = cmp_gt     %r1, %r2"},
        {ins(TAC_CMP_GE, 3, R(1), R(2)), "%r3 = cmp_ge     %r1, %r2"},
        {ins(TAC_CALL, 4, I(1), N, 2), "%r4 = call       @helper, argc=2"},
        {ins(TAC_CALL, X, I(9), I(7), 0), "call       @fn[9], argc=0"},
        {ins(TAC_CALL, X, I(-1), N, 0), "call       @fn[4294967295], argc=0"},
        {ins(TAC_CALL, 4, R(6), N, 1), "%r4 = call       %r6"},
        {ins(TAC_CALL_IND, 5, R(3), I(1), 1), "%r5 = call_ind   %r3, argc=1"},
        {ins(TAC_CALL_IND, X, R(3), N, 0), "call_ind   %r3, argc=0"},
        {ins(TAC_FN_ADDR, 6, I(0), N, 1), "%r6 = fn_addr    @main"},
        {ins(TAC_FN_ADDR, 6, I(5), N), "%r6 = fn_addr    @fn[5]"},
        {ins(TAC_ARG, X, R(1), I(0)), "arg        %r1, 0"},
        {ins(TAC_RET, X, R(2), N), "ret        %r2"},
        {ins(TAC_RET, X, N, N), "ret       "},
        {ins(TAC_JUMP, X, I(3), N), "jump       3 -> bb3"},
        {ins(TAC_BRANCH, X, R(4), I(1), 2), "branch     %r4, bb1, bb2"},
        {ins(TAC_LOAD, 7, I(0), N), "%r7 = load       0"},
        {ins(TAC_STORE, X, I(1), R(7)), "store      1, %r7"},
        {ins(TAC_ALLOCA, 8, I(32), N), "%r8 = alloca     32"},
        {ins(TAC_LOCAL_ADDR, 9, I(2), N), "%r9 = local_addr 2"},
        {ins(TAC_LOAD_FIELD, 10, R(9), I(8), 0x104), "%r10 = load_field %r9, 8, off=8"},
        {ins(TAC_STORE_FIELD, X, R(9), R(10), 0x4000000C), "store_field %r9, %r10, off=12"},
        {ins(TAC_LOAD_PTR, 11, R(9), N, 4), "%r11 = load_ptr   %r9"},
        {ins(TAC_STORE_PTR, X, R(9), R(11), 8), "store_ptr  %r9, %r11"},
        {ins(TAC_CAST, 12, R(11), N, 0x0A0B), "%r12 = cast       %r11"},
        {ins(TAC_LOAD_GLOBAL, 13, I(0), N), "%r13 = load_global 0"},
        {ins(TAC_STORE_GLOBAL, X, I(1), R(13)), "store_global 1, %r13"},
        {ins(TAC_GLOBAL_ADDR, 14, I(2), N), "%r14 = global_addr 2"},
        {ins(TAC_HEAP_ALLOC, 15, R(1), N), "%r15 = heap_alloc %r1"},
        {ins(TAC_HEAP_ALLOC, 15, N, N, 64), "%r15 = heap_alloc"},
        {ins(TAC_STRING_COPY, 16, R(15), N), "%r16 = string_copy %r15"},
        {ins(TAC_STRING_DROP, X, R(16), N), "string_drop %r16"},
        {ins(TAC_STRING_CONCAT, 17, R(1), R(2), 8), "%r17 = string_concat %r1, %r2"},
        {ins(TAC_STRING_APPEND, 1, R(1), R(2)), "%r1 = string_append %r1, %r2"},
        {ins(TAC_STRING_EQ, 18, R(1), R(2)), "%r18 = string_eq  %r1, %r2"},
        {ins(TAC_INT_TO_STR, 19, R(5), N, 3), "%r19 = int_to_str %r5"},
        {ins(TAC_TRAP, X, I(1), N), "trap       \"boom\""},
        {ins(TAC_TRAP, X, I(2), N), "trap       \"a\""},
        {ins(TAC_TRAP, X, I(9), N), "trap       str[9]"},
        {ins(TAC_HEAP_FREE, X, R(15), N), "heap_free  %r15"},
        {ins(TAC_VEC, 20, R(21), R(22), tac_vec_extra(TAC_VOP_ADD, TAC_LANE_U8X16)),
         "vec.add.u8x16 [%r20] <- %r21, %r22"},
        {ins(TAC_VEC, 20, R(3), N, tac_vec_extra(TAC_VOP_SPLAT, TAC_LANE_I32X4)), "vec.splat.i32x4 [%r20] <- %r3"},
        {ins(TAC_VEC, 20, I(2), R(3), tac_vec_extra(TAC_VOP_SET, TAC_LANE_I64X2)), "vec.set.i64x2 [%r20] <- 2, %r3"},
        {ins(TAC_VEC, 20, R(21), I(-1), tac_vec_extra(TAC_VOP_ODD, TAC_LANE_U64X2)),
         "vec.odd.u64x2 [%r20] <- %r21, -1"},
        {ins(TAC_VEC, 20, N, N, tac_vec_extra(44, 10)), "vec.?.vector [%r20] <-"},
        {ins(TAC_VEC, 20, N, R(4), tac_vec_extra(TAC_VOP_COPY, 1)), "vec.copy.vector [%r20] <-, %r4"},
        {ins(TAC_VEC_GET, 23, R(20), I(3), tac_vec_extra(TAC_VOP_GET, TAC_LANE_U16X8)), "%r23 = vec_get.get.u16x8 %r20, 3"},
        {ins(TAC_VEC_GET, 23, R(20), N, tac_vec_extra(TAC_VOP_ANY, TAC_LANE_I8X16)), "%r23 = vec_get.any.i8x16 %r20"},
        {ins(TAC_VEC_GET, 23, R(20), R(2), tac_vec_extra(TAC_VOP_MAX_LANES, TAC_LANE_U32X4)),
         "%r23 = vec_get.max_lanes.u32x4 %r20, %r2"},
        {ins(TAC_VEC_GET, 23, R(20), N, tac_vec_extra(TAC_VOP_ALL, TAC_LANE_I16X8)), "%r23 = vec_get.all.i16x8 %r20"},
        {ins(TAC_ASM, X, N, N), "asm       "},
        {ins(TAC_CPU_FEATURES, 24, N, N), "%r24 = cpu_features"},
        {ins(TAC_CPUID, 25, I(-1), I(1)), "%r25 = cpuid      -1, 1"},
        {ins(TAC_LOAD_VOLATILE, 26, R(9), N, 4), "%r26 = load_volatile %r9"},
        {ins(TAC_STORE_VOLATILE, X, R(9), R(26), 4), "store_volatile %r9, %r26"},
        {ins(TAC_MOVE_BYTES, 27, R(28), R(29)), "move_bytes [%r27] <- %r28, %r29"},
        {ins(TAC_FILL_BYTES, 27, I(0), R(29)), "fill_bytes [%r27] <- 0, %r29"},
        {ins(TAC_YIELD, X, I(2), N), "yield      2"},
        {ins(TAC_FSQRT, 30, R(31), N, 4), "%r30 = fsqrt      %r31"},
        {ins(TAC_MULHI, 32, R(1), R(2), 1), "%r32 = mulhi      %r1, %r2"},
        {ins(TAC_ADDC, 33, R(1), R(2), 3, 34), "%r33 = addc       %r1, %r2, %r34, sub carry"},
        {ins(TAC_ADDC, 33, R(1), R(2), 0, 34), "%r33 = addc       %r1, %r2, %r34, add"},
        {ins(TAC_ADDC, 33, R(1), R(2), 2, 0), "%r33 = addc       %r1, %r2, %r0, add carry"},
        {ins(TAC_ADDC, 33, R(1), R(2), 1, 5), "%r33 = addc       %r1, %r2, %r5, sub"},
        {ins(TAC_ATOMIC_LOAD, 35, R(9), N, 8), "%r35 = atomic_load %r9, w=8"},
        {ins(TAC_ATOMIC_STORE, X, R(9), R(1), 4), "atomic_store %r9, %r1, w=4"},
        {ins(TAC_ATOMIC_ADD, 36, R(9), R(1), 8), "%r36 = atomic_add %r9, %r1, w=8"},
        {ins(TAC_ATOMIC_CAS, 37, R(9), R(1), 4, 2), "%r37 = atomic_cas %r9, %r1, %r2, w=4"},
        {ins(63, X, I(1), N), "???        1"},
        {ins(1000, 2, R(1), R(3)), "%r2 = ???        %r1, %r3"},
    };
    // Records which opcodes the rows use, so that one added to the enum without a row fails in the
    // last loop.
    bool seen[TAC_OP_COUNT] = {};
    for (const Case &c : cases) {
        EXPECT_EQ(line(c.in, m), c.want) << "op " << c.in.op;
        // The rows for 63 and 1000 lie outside the array and must not be marked.
        if (c.in.op < TAC_OP_COUNT) seen[c.in.op] = true;
    }
    for (u32 op = 0; op < TAC_OP_COUNT; op++) EXPECT_TRUE(seen[op]) << "no case for " << opcode_name(op);
}

// Without a module there is no table to look names up in, so functions and strings fall back to
// fn[i] and str[i] even for indexes the fixture's module does have. Globals print as plain numbers
// with or without a module.
TEST_F(DumpFixture, IndexesWithoutModule) {
    struct Case {
        TacInstr in;
        const char *want;
    } cases[] = {
        {ins(TAC_CALL, 4, I(1), N, 2), "%r4 = call       @fn[1], argc=2"},
        {ins(TAC_FN_ADDR, 6, I(0), N), "%r6 = fn_addr    @fn[0]"},
        {ins(TAC_CONST_STR, 2, I(0), N), "%r2 = const_str  str[0]"},
        {ins(TAC_TRAP, TAC_NONE, I(1), N), "trap       str[1]"},
        {ins(TAC_LOAD_GLOBAL, 3, I(7), N), "%r3 = load_global 7"},
    };
    for (const Case &c : cases) EXPECT_EQ(line(c.in, nullptr), c.want);
}

// SetUp leaves three strings, so the two added here take indexes 3 and 4. Equal texts are not
// merged, since index 4 still finds one; index 7 has no entry and falls back to its number.
TEST_F(DumpFixture, StringIndexBeyondCount) {
    for (int i = 0; i < 2; i++) tac_module_add_string(m, "x", 1);  // 5 strings
    EXPECT_EQ(line(ins(TAC_CONST_STR, 1, I(7), N), m), "%r1 = const_str  str[7]");
    EXPECT_EQ(line(ins(TAC_CONST_STR, 1, I(4), N), m), "%r1 = const_str  \"x\"");
}

TEST_F(DumpFixture, FunctionOfOneParameterThatAddsOne) {
    TacFn *f = tac_fn_create(m, "inc", 3, 1);
    // SetUp made two functions, so this is 2.
    u32 fi = m->fn_count - 1;
    TacBlock *b = tac_block_create(f);
    // The parameter already holds register 0, so these calls give 1 and 2 and the header reports
    // regs=3.
    u32 one = tac_fn_alloc_reg(f), sum = tac_fn_alloc_reg(f);
    TacInstr i1 = ins(TAC_CONST_INT, one, I(1), N), i2 = ins(TAC_ADD, sum, R(0), R(one)),
             i3 = ins(TAC_RET, TAC_NONE, R(sum), N);
    tac_block_emit(b, &i1);
    tac_block_emit(b, &i2);
    tac_block_emit(b, &i3);
    std::string s = capture_stream([&](FILE *out) { tac_dump_fn(&m->fns[fi], m, out); });
    EXPECT_EQ(s,
              "fn inc (params=1, locals=0, regs=3):\n"
              "  bb0:\n"
              "    %r1 = const_int  1\n"
              "    %r2 = add        %r0, %r1\n"
              "    ret        %r2\n"
              "\n");
}

TEST_F(DumpFixture, BlocksInOrderAndEmptyFunction) {
    TacFn *f = tac_fn_create(m, "loop", 4, 0);
    tac_fn_add_local(f);
    tac_block_create(f);
    tac_block_create(f);
    // Fetched again from the module once the blocks exist, so the emits and the dump below work on
    // the module's own entry.
    f = &m->fns[m->fn_count - 1];
    // A branch takes its first target from b and its second from extra, so 0 and 1 print as bb0,
    // bb1. It names register 0 although the function has allocated none, and the header still says
    // regs=0.
    TacInstr j = ins(TAC_JUMP, TAC_NONE, I(1), N), br = ins(TAC_BRANCH, TAC_NONE, R(0), I(0), 1);
    // Blocks are reached by index after both were created, so no pointer to the first is held
    // while the second is added.
    tac_block_emit(&f->blocks[0], &j);
    tac_block_emit(&f->blocks[1], &br);
    EXPECT_EQ(capture_stream([&](FILE *out) { tac_dump_fn(f, m, out); }),
              "fn loop (params=0, locals=1, regs=0):\n"
              "  bb0:\n"
              "    jump       1 -> bb1\n"
              "  bb1:\n"
              "    branch     %r0, bb0, bb1\n"
              "\n");
    // A zeroed function has neither name nor blocks: the name's place stays empty, which leaves
    // two blanks after fn, and the closing blank line follows the header directly.
    TacFn decl = {};
    EXPECT_EQ(capture_stream([&](FILE *out) { tac_dump_fn(&decl, nullptr, out); }),
              "fn  (params=0, locals=0, regs=0):\n\n");
    // A null function writes nothing, unlike a null module, which gets a marker line.
    EXPECT_EQ(capture_stream([&](FILE *out) { tac_dump_fn(nullptr, m, out); }), "");
}

TEST_F(DumpFixture, ModuleDump) {
    EXPECT_EQ(capture_stream([](FILE *out) { tac_dump_module(nullptr, out); }), "<null module>\n");
    // Fills main and leaves helper without blocks, so one dump shows both a body and a bare
    // header. The call in main must already print helper's name, although helper comes later in
    // the output.
    TacFn *f = &m->fns[0];
    TacBlock *b = tac_block_create(f);
    TacInstr c = ins(TAC_CALL, TAC_NONE, I(1), N, 0), s = ins(TAC_CONST_STR, 1, I(2), N),
             r = ins(TAC_RET, TAC_NONE, N, N);
    tac_block_emit(b, &c);
    tac_block_emit(b, &s);
    tac_block_emit(b, &r);
    EXPECT_EQ(capture_stream([&](FILE *out) { tac_dump_module(m, out); }),
              "strings:\n"
              "  [0] \"hello\"\n"
              "  [1] \"boom\nmore\"\n"
              "  [2] \"a\"\n"
              "\n"
              "fn main (params=0, locals=0, regs=0):\n"
              "  bb0:\n"
              "    call       @helper, argc=0\n"
              "    %r1 = const_str  \"a\"\n"
              "    ret       \n"
              "\n"
              "fn helper (params=2, locals=0, regs=2):\n"
              "\n");
    // With no strings the heading is dropped too, so the output is empty. This module shares the
    // fixture's arena and ends with it in TearDown.
    TacModule *empty = tac_module_create(a);
    EXPECT_EQ(capture_stream([&](FILE *out) { tac_dump_module(empty, out); }), "");
}

}  // namespace
