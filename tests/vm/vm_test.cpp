// The machine's core: states and runs, memory and limits, preparation, both
// interpreter loops and the instruction semantics, on builder-made modules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm_build.h"
#include "tac/tac_text.h"

namespace {

// Gives the bit pattern of a double, the form in which registers, arguments and results hold an
// f64. memcpy copies the bytes without breaking the aliasing rules that a pointer cast would.
static u64 f64b(double d) { u64 b; memcpy(&b, &d, 8); return b; }
// An f32 sits in the low half of its register. The bits go through a u32 first, so the upper 32
// bits come out zero, and the tests compare all 64: 1.5f becomes 0x3FC00000.
static u64 f32b(float f) { u32 b; memcpy(&b, &f, 4); return b; }

// Runs fn with args on a fresh machine, plain (fuel 0) or checked (large fuel).
static u64 run(TacModule *m, u32 fn, std::initializer_list<u64> args, bool checked, std::string *err = nullptr) {
    // The options are zeroed so that no field but the fuel has a say. A fuel above zero makes
    // zirk_vm_create choose the checked loop, and a thousand million instructions is far more than
    // the functions run here use.
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = checked ? 1000000000 : 0;
    VmState *vm = zirk_vm_create(m, &o);
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot stand in
    // a function that returns u64.
    EXPECT_NE(vm, nullptr);
    std::vector<u64> a(args);
    u64 r = zirk_vm_call(vm, fn, a.data(), static_cast<u32>(a.size()));
    // The text is copied before the machine is destroyed, since the error pointer is read from the
    // machine. No error becomes an empty string, so a caller can compare against "" and a reused
    // string keeps nothing of an earlier run.
    if (err) *err = vm->error ? vm->error : "";
    zirk_vm_destroy(vm);
    return r;
}

// f(a, b) = a OP b with given operand kinds and extra word.
struct BinCase {
    u32 op;
    // Operand kinds of r0 and r1; 0 leaves the kind the builder gave the register, since the test
    // then sets none.
    u32 ka, kb;
    u64 a, b;
    u32 extra;
    // The expected register in full, all 64 bits, so a wrong extension of a narrow result fails
    // too.
    u64 want;
};

// Each case is built as its own function of two parameters, with the result in r2, and run in the
// plain and the checked loop, which must agree to the bit.
TEST(VmSemantics, BinaryOpsInBothLoops) {
    const u64 MIN = 0x8000000000000000ull;
    // The kinds decide how operands are read: 0xFFFFFFFF / 1 is -1 as i32 but 4294967295 without
    // kinds, and i8 0x80 >> 1 is -64. The i32 sum 0x7FFFFFFF + 1 stays 0x80000000, not
    // sign-extended. Shift counts wrap at 64, so 65 shifts by 1 and 8 becomes 4. The smallest i64
    // divided by -1 gives itself instead of faulting. An unsigned left operand makes the
    // comparison unsigned, and NaN is unequal to and not less than 1.0. MULHI keeps the upper 64
    // bits: 2^63 * 4 = 2^65 gives 2.
    BinCase cases[] = {
        {TAC_ADD, RK_I32, RK_I32, 0x7FFFFFFF, 1, 0, 0x80000000},
        {TAC_DIV, RK_I64, RK_I64, MIN, static_cast<u64>(-1), 0, MIN},
        {TAC_MOD, RK_I64, RK_I64, 12345, static_cast<u64>(-1), 0, 0},
        {TAC_DIV, RK_I32, RK_I32, 0xFFFFFFFF, 1, 0, static_cast<u64>(-1)},
        {TAC_DIV, 0, 0, 0xFFFFFFFF, 1, 0, 4294967295ull},
        {TAC_MOD, RK_I64, RK_I64, static_cast<u64>(-7), 3, 0, static_cast<u64>(-1)},
        {TAC_MOD, RK_F64, RK_F64, f64b(-7.5), f64b(2.0), 0, f64b(-1.5)},
        {TAC_SHR, RK_I8, RK_I64, 0x80, 1, 0, static_cast<u64>(-64)},
        {TAC_SHR, RK_U64, RK_I64, MIN, 63, 0, 1},
        {TAC_SHR, RK_I64, RK_I64, 8, 65, 0, 4},
        {TAC_CMP_LT, RK_F64, RK_F64, f64b(NAN), f64b(1.0), 0, 0},
        {TAC_CMP_NE, RK_F64, RK_F64, f64b(NAN), f64b(1.0), 0, 1},
        {TAC_CMP_LT, RK_U64, RK_I64, static_cast<u64>(-1), 1, 0, 0},
        {TAC_CMP_LT, RK_I64, RK_I64, static_cast<u64>(-1), 1, 0, 1},
        {TAC_CMP_LT, RK_U32, RK_U32, 0xFFFFFFFF, 1, 0, 0},
        {TAC_CMP_LT, RK_I32, RK_I32, 0xFFFFFFFF, 0, 0, 1},
        {TAC_DIV, RK_U64, RK_U64, static_cast<u64>(-2), 2, 0, 0x7FFFFFFFFFFFFFFFull},
        {TAC_ADD, RK_F32, RK_F32, f32b(1.5f), f32b(2.25f), 0, f32b(3.75f)},
        {TAC_MUL, RK_I64, RK_I64, 1ull << 40, 1ull << 30, 0, 0},
        {TAC_MULHI, RK_U64, RK_U64, MIN, 4, 1, 2},
        {TAC_MULHI, RK_I64, RK_I64, static_cast<u64>(-1), 5, 0, static_cast<u64>(-1)},
        {TAC_SHL, RK_I64, RK_I64, 1, 64 + 3, 0, 8},
        {TAC_XOR, RK_I64, RK_I64, 0xF0, 0xFF, 0, 0x0F},
    };
    for (const BinCase &c : cases) {
        // A new module for each case, since the operation and the kinds belong to the function,
        // and a machine prepares the function it calls from them.
        TB t;
        u32 f = t.add_fn("f", 2, 3);
        u32 b = t.block(f);
        if (c.ka) t.kind(f, 0, c.ka);
        if (c.kb) t.kind(f, 1, c.kb);
        t.e(f, b, c.op, 2, R(0), R(1), c.extra);
        t.e(f, b, TAC_RET, TAC_NONE, R(2));
        for (int checked = 0; checked < 2; checked++)
            EXPECT_EQ(run(t.m, f, {c.a, c.b}, checked), c.want) << "op " << c.op << " checked " << checked;
    }
}

// The source and target kinds travel in the instruction's extra word; the registers' own kinds are
// left alone here.
TEST(VmSemantics, Casts) {
    // Conversions from float cut towards zero (-3.9 gives -3), while a value too large for i64,
    // and NaN, give 0x8000000000000000. Narrow targets keep the low bits and extend them by the
    // target's sign: 0x1FF as u8 is 0xFF, 0x8000 as i16 is -32768. The largest u64 has no exact
    // f32 and rounds up to 2^64.
    struct { u32 from, to; u64 v, want; } cases[] = {
        {RK_F64, RK_I64, f64b(1e20), 0x8000000000000000ull},
        {RK_F64, RK_U64, f64b(1.5e19), 15000000000000000000ull},
        {RK_I64, RK_U64, static_cast<u64>(-1), static_cast<u64>(-1)},
        {RK_I32, RK_I64, 0xFFFFFFFF, static_cast<u64>(-1)},
        {RK_U64, RK_F32, ~0ull, f32b(18446744073709551616.0f)},
        {RK_F64, RK_I32, f64b(-3.9), static_cast<u64>(-3)},
        {RK_I64, RK_U8, 0x1FF, 0xFF},
        {RK_I64, RK_I16, 0x8000, static_cast<u64>(-32768)},
        {RK_F64, RK_F32, f64b(0.5), f32b(0.5f)},
        {RK_F64, RK_I64, f64b(NAN), 0x8000000000000000ull},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = t.add_fn("f", 1, 2);
        u32 b = t.block(f);
        // The source kind goes in the low byte and the target kind in the bits from 8 up.
        t.e(f, b, TAC_CAST, 1, R(0), N(), c.from | (c.to << 8));
        t.e(f, b, TAC_RET, TAC_NONE, R(1));
        EXPECT_EQ(run(t.m, f, {c.v}, false), c.want) << c.from << "->" << c.to;
    }
}

TEST(VmSemantics, DivisionByZeroTrapsWithPosition) {
    TB t;
    u32 f = t.add_fn("f", 2, 3);
    u32 b = t.block(f);
    // The last argument is the source line. The builder then fills in file t.zk and column 1,
    // which is where the 4:1 of the expected text comes from.
    t.e(f, b, TAC_DIV, 2, R(0), R(1), 0, 0, 4);
    t.e(f, b, TAC_RET, TAC_NONE, R(2));
    std::string err;
    // A call that ends in a trap returns 0, so the result alone cannot tell a trap from a true 0
    // and the error text has to be read as well.
    EXPECT_EQ(run(t.m, f, {5, 0}, false, &err), 0u);
    EXPECT_EQ(err, "trap: division by zero at t.zk:4:1\n");
}

TEST(VmSemantics, LoadsStoresAndWidths) {
    TB t;
    u32 f = t.add_fn("f", 1, 8);
    u32 b = t.block(f);
    // The kind must be set before the function is prepared: a 4-byte TAC_LOAD_PTR extends by the
    // kind of its destination, and only this makes the load into r5 differ from the same load into
    // r4.
    t.kind(f, 5, RK_U32);
    t.e(f, b, TAC_ALLOCA, 1, I(16));
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(1), R(0), 8);
    t.e(f, b, TAC_LOAD_FIELD, 2, R(1), I(0), 2 | TAC_LOAD_FIELD_SIGNED);  // -1
    t.e(f, b, TAC_LOAD_FIELD, 3, R(1), I(0), 2);                          // 65535
    t.e(f, b, TAC_LOAD_PTR, 4, R(1), N(), 4);                              // sign-extended into i64
    t.e(f, b, TAC_LOAD_PTR, 5, R(1), N(), 4);                              // zero-extended into u32
    t.e(f, b, TAC_ADD, 6, R(2), R(3));
    t.e(f, b, TAC_ADD, 6, R(6), R(4));
    t.e(f, b, TAC_ADD, 6, R(6), R(5));
    t.e(f, b, TAC_RET, TAC_NONE, R(6));
    // The four loads of the same all-ones bytes add up to -1 + 65535 - 1 + 4294967295 =
    // 4295032828. One load extended the wrong way shifts the sum by 65536 or by 2^32, so the total
    // shows a fault in any of them.
    u64 want = static_cast<u64>(-1) + 65535 + static_cast<u64>(-1) + 0xFFFFFFFFull;
    EXPECT_EQ(run(t.m, f, {~0ull}, false), want);
    EXPECT_EQ(run(t.m, f, {~0ull}, true), want);
}

// The function has no parameters and never writes r0, so r0 is the zero a new frame starts with
// and serves as the null base. Both loads give 0, and the store through it must let the run reach
// the return.
TEST(VmSemantics, NullBasesReadZero) {
    TB t;
    u32 f = t.add_fn("f", 0, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_LOAD_FIELD, 1, R(0), I(8), 2);
    t.e(f, b, TAC_LOAD_PTR, 2, R(0), N(), 8);
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(0), R(1), 8);
    t.e(f, b, TAC_ADD, 3, R(1), R(2));
    t.e(f, b, TAC_RET, TAC_NONE, R(3));
    EXPECT_EQ(run(t.m, f, {}, false), 0u);
}

// fib(n) by recursion: calls, arguments, branches, returns.
static u32 build_fib(TB &t) {
    // r0 is n and r5 and r6 take the two results. No instruction carries a source line, so a trap
    // inside reports the position ?:0:0.
    u32 f = t.add_fn("fib", 1, 8);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(2));
    t.e(f, b0, TAC_CMP_LT, 2, R(0), R(1));
    // For a branch the second operand is the block taken when the condition holds and the extra
    // word the other one: n < 2 goes to b1 and returns n, anything else goes to b2.
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b1, TAC_RET, TAC_NONE, R(0));
    t.e(f, b2, TAC_CONST_INT, 3, I(1));
    t.e(f, b2, TAC_SUB, 4, R(0), R(3));
    t.e(f, b2, TAC_ARG, TAC_NONE, R(4), I(0));
    t.e(f, b2, TAC_CALL, 5, I(f), N(), 1);
    // r4 still holds n - 1, because the call ran in a frame with registers of its own; taking 1
    // off again gives n - 2.
    t.e(f, b2, TAC_SUB, 4, R(4), R(3));
    t.e(f, b2, TAC_ARG, TAC_NONE, R(4), I(0));
    t.e(f, b2, TAC_CALL, 6, I(f), N(), 1);
    t.e(f, b2, TAC_ADD, 7, R(5), R(6));
    t.e(f, b2, TAC_RET, TAC_NONE, R(7));
    return f;
}

TEST(VmCalls, RecursionInBothLoops) {
    TB t;
    u32 f = build_fib(t);
    EXPECT_EQ(run(t.m, f, {20}, false), 6765u);
    EXPECT_EQ(run(t.m, f, {20}, true), 6765u);
}

// A function pointer is the function's index plus one, which leaves 0 free to mean null. The two
// bad calls end with a plain message, without the "trap:" prefix or a position.
TEST(VmCalls, IndirectCallsAndTheirErrors) {
    TB t;
    u32 id = t.add_fn("id", 1, 1);
    t.e(id, t.block(id), TAC_RET, TAC_NONE, R(0));
    u32 f = t.add_fn("f", 1, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 1, I(42));
    t.e(f, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(f, b, TAC_CALL_IND, 2, R(0), I(0), 1);
    t.e(f, b, TAC_RET, TAC_NONE, R(2));
    std::string err;
    EXPECT_EQ(run(t.m, f, {id + 1}, false, &err), 42u);
    EXPECT_EQ(err, "");
    run(t.m, f, {0}, false, &err);
    EXPECT_EQ(err, "call through a null function pointer");
    // fn_count + 1 stands for index fn_count, the first one past the table, so this tests the edge
    // of the range check.
    run(t.m, f, {t.m->fn_count + 1}, true, &err);
    EXPECT_EQ(err, "call through an invalid function pointer");
}

TEST(VmPrep, QuickeningAndJumpOutside) {
    TB t;
    u32 f = t.add_fn("f", 2, 4);
    u32 b = t.block(f);
    t.kind(f, 0, RK_U32);
    t.kind(f, 1, RK_U32);
    t.e(f, b, TAC_CMP_LT, 2, R(0), R(1));
    // The function has a single block, so block 99 does not exist.
    t.e(f, b, TAC_JUMP, TAC_NONE, I(99));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    u64 args[2] = {1, 2};
    EXPECT_EQ(zirk_vm_call(vm, f, args, 2), 0u);  // the jump lands on the end marker
    // The code array is looked at only after the call, because it is the call that prepares the
    // function.
    ASSERT_NE(vm->prepared_fns, nullptr);
    EXPECT_EQ(vm->prepared_fns[f].code[0].op, static_cast<u32>(VM_FAST_NLT));  // u32 operands are extended first
    EXPECT_EQ(vm->prepared_fns[f].code[1].op, static_cast<u32>(VM_FAST_JUMP));
    // Jumps are rewritten from block numbers to positions in the flat code. Two instructions take
    // positions 0 and 1, so the target outside the function becomes 2, the end marker.
    EXPECT_EQ(vm->prepared_fns[f].code[1].a.value, 2);
    zirk_vm_destroy(vm);
}

// A global's load and store run as fast codes; one with an index outside the
// machine's table keeps its general code, which reads 0 and writes nothing,
// and the push still zeroes a register the store reads before anything
// writes it (the frame's earlier user left another value there). main() runs dirty(), then f(2):
// g0 = r2 (never written); r1 = g0; r3 = g5 (outside); g5 = r1; g0 = r0 + 40;
// the result r1 + r3 + g0.
TEST(VmPrep, GlobalLoadsAndStoresAsFastCodes) {
    TB t;
    // The module's only global, so index 0 is inside the table and index 5 outside.
    tac_module_add_global(t.m, "g", 1, RK_I64);
    u32 dirty = t.add_fn("dirty", 0, 8);
    u32 f = t.add_fn("f", 1, 8);
    u32 mn = t.add_fn("main", 0, 4);
    u32 db = t.block(dirty);
    // Fills r0 to r7, as many registers as f has, so that whatever f's frame fails to clear shows
    // up as 77777 in the sum.
    for (u32 r = 0; r < 8; r++) t.e(dirty, db, TAC_CONST_INT, r, I(77777));
    t.e(dirty, db, TAC_RET, TAC_NONE, R(7));
    u32 fb = t.block(f);
    // r2 is read here before anything writes it. The zero stored reaches the result through r1, so
    // a stale register would make the answer 77819 instead of 42.
    t.e(f, fb, TAC_STORE_GLOBAL, TAC_NONE, I(0), R(2));
    t.e(f, fb, TAC_LOAD_GLOBAL, 1, I(0));
    t.e(f, fb, TAC_LOAD_GLOBAL, 3, I(5));
    t.e(f, fb, TAC_STORE_GLOBAL, TAC_NONE, I(5), R(1));
    t.e(f, fb, TAC_ADD, 4, R(1), R(3));
    t.e(f, fb, TAC_CONST_INT, 5, I(40));
    t.e(f, fb, TAC_ADD, 5, R(5), R(0));
    t.e(f, fb, TAC_STORE_GLOBAL, TAC_NONE, I(0), R(5));
    t.e(f, fb, TAC_LOAD_GLOBAL, 6, I(0));
    t.e(f, fb, TAC_ADD, 4, R(4), R(6));
    t.e(f, fb, TAC_RET, TAC_NONE, R(4));
    u32 mb = t.block(mn);
    // dirty must run before f and at the same depth: f then gets the frame that dirty has just
    // left.
    t.e(mn, mb, TAC_CALL, 0, I(dirty), N(), 0);
    t.e(mn, mb, TAC_CONST_INT, 1, I(2));
    t.e(mn, mb, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(mn, mb, TAC_CALL, 2, I(f), N(), 1);
    t.e(mn, mb, TAC_RET, TAC_NONE, R(2));
    for (bool checked : {false, true}) {
        std::string err;
        EXPECT_EQ(run(t.m, mn, {}, checked, &err), 42u) << checked;
        EXPECT_EQ(err, "") << checked;
    }
    VmState *vm = zirk_vm_create(t.m, nullptr);
    EXPECT_EQ(zirk_vm_call(vm, mn, nullptr, 0), 42u);
    const VmInstr *c = vm->prepared_fns[f].code;
    // The first four prepared codes match the first four instructions of f one for one, two on
    // global 0 and two on global 5, so they can be checked by position.
    EXPECT_EQ(c[0].op, static_cast<u32>(VM_FAST_STORE_GLOBAL));
    EXPECT_EQ(c[1].op, static_cast<u32>(VM_FAST_LOAD_GLOBAL));
    EXPECT_EQ(c[2].op, static_cast<u32>(TAC_LOAD_GLOBAL));
    EXPECT_EQ(c[3].op, static_cast<u32>(TAC_STORE_GLOBAL));
    zirk_vm_destroy(vm);
}

// With optimisation on, a function runs as its inlined and optimised copy,
// made in the machine's own arena, and computes what the module's record does.
TEST(VmPrep, OptimiseRunsTheOptimisedCopy) {
    // Repeated constants and loads that value numbering folds.
    static const char k_text[] =
        "fn f (params=1, locals=1, regs=8):\n"
        "  result i64\n"
        "  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 r5=i64 r6=i64 r7=i64 l0=i64\n"
        "  bb0:\n"
        "    %r1 = const_int  7\n"
        "    %r2 = const_int  7\n"
        "    store      0, %r0\n"
        "    %r3 = load       0\n"
        "    %r4 = load       0\n"
        "    %r5 = add        %r3, %r1\n"
        "    %r6 = add        %r4, %r2\n"
        "    %r7 = add        %r5, %r6\n"
        "    ret        %r7\n";
    ZirkArena *arena = zirk_arena_create(0);
    ASSERT_NE(arena, nullptr);
    TacTextError err;
    // The size leaves out the terminating zero byte of the literal, which is not part of the
    // module's text.
    TacModule *m = tac_text_read(arena, k_text, sizeof k_text - 1, &err);
    ASSERT_NE(m, nullptr) << err.message;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.optimize = true;
    VmState *vm = zirk_vm_create(m, &o);
    ASSERT_NE(vm, nullptr);
    // With 3 passed in, both sums are 3 + 7 = 10 and the result is 20, whether or not the repeated
    // constants and loads are folded.
    u64 args[1] = {3};
    if (vm->optimize) {  // ZIRK_VM_OPT=0 in the environment turns it off
        EXPECT_EQ(zirk_vm_call(vm, 0, args, 1), 20u);
        ASSERT_NE(vm->prepared_fns, nullptr);
        EXPECT_NE(vm->opt_arena, nullptr);
        // The prepared entry points at the record it was flattened from. A pointer other than the
        // module's own shows that the copy runs and that the module was left out of it.
        EXPECT_NE(vm->prepared_fns[0].func, &m->fns[0]);
    }
    zirk_vm_destroy(vm);
    // Off, the module's own record is flattened.
    vm = zirk_vm_create(m, nullptr);
    ASSERT_NE(vm, nullptr);
    // The machine is asked what it settled on, so the check holds only where optimisation is
    // really off.
    if (!vm->optimize) {
        EXPECT_EQ(zirk_vm_call(vm, 0, args, 1), 20u);
        EXPECT_EQ(vm->prepared_fns[0].func, &m->fns[0]);
    }
    zirk_vm_destroy(vm);
    // Freed last: the module lives in this arena, and both machines refer to it until they are
    // destroyed.
    zirk_arena_destroy(arena);
}

// The frame has r0 and r1 only. The argument picks the block, so each run meets just one bad
// instruction: 0 goes to b2, which reads r7, and 1 goes to b1, which writes r2.
TEST(VmPrep, RegisterOverflowOnlyWhenRun) {
    TB t;
    u32 f = t.add_fn("f", 1, 2);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
    t.e(f, b1, TAC_CONST_INT, 2, I(1));  // r2 == reg_count
    t.e(f, b1, TAC_RET, TAC_NONE, R(1));
    t.e(f, b2, TAC_ADD, 1, R(0), R(7));  // reads a register outside the frame
    t.e(f, b2, TAC_RET, TAC_NONE, R(1));
    std::string err;
    EXPECT_EQ(run(t.m, f, {0}, false, &err), 0u);
    EXPECT_EQ(err, "register overflow");
    run(t.m, f, {1}, false, &err);
    EXPECT_EQ(err, "register overflow");
}

// Found by the fuzzer: arithmetic without a destination writes nothing.
TEST(VmPrep, ResultOpsWithoutDestinationWriteNothing) {
    TB t;
    u32 f = t.add_fn("f", 2, 3);
    u32 b = t.block(f);
    // With no destination, an operation that took TAC_NONE for a register number would write
    // outside the three registers of the frame. r0 is returned at the end, so 5 shows that the
    // operands were left alone too.
    for (u32 op : {TAC_ADD, TAC_SUB, TAC_MUL, TAC_CMP_LT, TAC_CMP_EQ, TAC_SHR, TAC_CONST_INT, TAC_LOAD})
        t.e(f, b, op, TAC_NONE, R(0), R(1));
    t.e(f, b, TAC_RET, TAC_NONE, R(0));
    EXPECT_EQ(run(t.m, f, {5, 6}, false), 5u);
    EXPECT_EQ(run(t.m, f, {5, 6}, true), 5u);
}

// Codes outside the instruction set, the VM's own codes among them, do nothing.
TEST(VmPrep, ForeignCodesDoNothing) {
    // The operands lie far outside the two registers of the frame, so one of the machine's own
    // codes taken over as it stands would reach foreign memory. Getting 9 back shows that all
    // three instructions were passed over.
    TB t;
    u32 f = t.add_fn("f", 1, 2);
    u32 b = t.block(f);
    t.e(f, b, VM_FAST_LOAD, 1, I(1000000));
    t.e(f, b, 500, 1, R(0));
    t.e(f, b, VM_FAST_STORE, TAC_NONE, I(99999), R(0));
    t.e(f, b, TAC_RET, TAC_NONE, R(0));
    EXPECT_EQ(run(t.m, f, {9}, false), 9u);
}

// The limit is inclusive: 1048576 bytes, 1 MiB, still fit in a frame, and 16 more are refused. The
// refusal is an error of the run, not of creating the machine.
TEST(VmPrep, FrameStorageLimit) {
    for (u32 extra : {0u, 16u}) {
        TB t;
        u32 f = t.add_fn("big", 0, 2);
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 1, I(1048576 + extra));
        t.e(f, b, TAC_RET, TAC_NONE, I(0));
        std::string err;
        run(t.m, f, {}, false, &err);
        EXPECT_EQ(err, extra ? "frame storage limit exceeded" : "");
    }
}

// ---- limits of the checked loop ---------------------------------------------

static u32 build_loop(TB &t, i64 n) {
    // Counts r0 up to n and returns it. The test stands at the end of the body, so n passes take n
    // - 1 back edges, and the body runs once even for n = 0.
    u32 f = t.add_fn("loop", 0, 4);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 0, I(0));
    t.e(f, b0, TAC_CONST_INT, 1, I(n));
    t.e(f, b0, TAC_CONST_INT, 3, I(1));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    // The only instruction with a source line, so the limits that stop the loop report t.zk:7:1.
    t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 7);
    t.e(f, b1, TAC_CMP_LT, 2, R(0), R(1));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b2, TAC_RET, TAC_NONE, R(0));
    return f;
}

TEST(VmLimits, EveryLimitHasItsTextAndKind) {
    struct Case {
        const char *what;
        i64 fuel, iter, depth, mem, str;
        const char *want;
        u32 kind;
    };
    Case cases[] = {
        {"fuel", 4, 0, 0, 0, 0, "trap: instruction limit exceeded at t.zk:7:1\n", VM_TRAP_FUEL},
        {"iter", 0, 3, 0, 0, 0, "trap: iteration limit exceeded at t.zk:7:1\n", VM_TRAP_ITER},
    };
    for (auto &c : cases) {
        TB t;
        u32 f = build_loop(t, 100);
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = c.fuel;
        VmState *vm = zirk_vm_create(t.m, &o);
        // Set by hand because the iteration case has no fuel, and a machine made with fuel 0 would
        // run the plain loop, where these limits are not looked at. Fuel 0 in the checked loop
        // means no fuel limit.
        vm->checked = true;
        vm->iter_limit = c.iter;
        zirk_vm_call(vm, f, nullptr, 0);
        ASSERT_NE(vm->error, nullptr) << c.what;
        EXPECT_STREQ(vm->error, c.want) << c.what;
        EXPECT_EQ(vm->trap_kind, c.kind);
        EXPECT_EQ(vm->depth, 0u);
        zirk_vm_destroy(vm);
    }
}

TEST(VmLimits, FuelCountsExactlyAndPlainNeverCounts) {
    TB t;
    u32 f = t.add_fn("f", 0, 2);
    u32 b = t.block(f);
    for (int i = 0; i < 5; i++) t.e(f, b, TAC_CONST_INT, 1, I(i), N(), 0, 0, 10 + i);
    t.e(f, b, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 20);
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = 5;
    VmState *vm = zirk_vm_create(t.m, &o);
    zirk_vm_call(vm, f, nullptr, 0);
    EXPECT_STREQ(vm->error, "trap: instruction limit exceeded at t.zk:20:1\n");
    zirk_vm_destroy(vm);
    o.fuel = 6;
    vm = zirk_vm_create(t.m, &o);
    EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), 4u);
    EXPECT_EQ(vm->error, nullptr);
    zirk_vm_destroy(vm);
    vm = zirk_vm_create(t.m, nullptr);
    vm->fuel = 1;  // ignored by the plain loop
    EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), 4u);
    // The plain loop leaves the instruction count alone; a count above zero would mean that the
    // checked loop had run.
    EXPECT_EQ(vm->instr_count, 0);
    zirk_vm_destroy(vm);
}

TEST(VmLimits, DepthMemoryStringAndTime) {
    {
        TB t;
        u32 f = build_fib(t);
        VmState *vm = zirk_vm_create(t.m, nullptr);
        vm->checked = true;
        // fib(10) nests deeper than three calls, so this limit is met on the way down, before the
        // first result comes back.
        vm->depth_limit = 3;
        u64 a = 10;
        zirk_vm_call(vm, f, &a, 1);
        EXPECT_STREQ(vm->error, "trap: stack overflow at ?:0:0\n");
        EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_DEPTH));
        zirk_vm_destroy(vm);
    }
    {
        TB t;
        u32 f = t.add_fn("f", 0, 2);
        u32 b = t.block(f);
        t.e(f, b, TAC_HEAP_ALLOC, 1, N(), N(), 100000, 0, 3);
        t.e(f, b, TAC_RET, TAC_NONE, R(1));
        for (int checked = 0; checked < 2; checked++) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            vm->checked = checked;
            vm->mem_limit = 50000;
            zirk_vm_call(vm, f, nullptr, 0);
            EXPECT_STREQ(vm->error, "trap: memory limit exceeded at t.zk:3:1\n");
            EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_MEMORY));
            free(reinterpret_cast<void *>(vm->frames[0]->regs[1]));  // the block was kept and delivered
            zirk_vm_destroy(vm);
        }
    }
    {
        TB t;
        u32 s = t.str("abcdef");
        u32 f = t.add_fn("f", 0, 4);
        u32 b = t.block(f);
        // Room for a string descriptor: data pointer at offset 0, length at 8, capacity at 16. The
        // capacity is never written and stays 0, which marks the bytes as borrowed.
        t.e(f, b, TAC_ALLOCA, 1, I(24));
        t.e(f, b, TAC_CONST_STR, 2, I(s));
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(1), R(2), 8);
        t.e(f, b, TAC_CONST_INT, 3, I(6));
        t.e(f, b, TAC_STORE_FIELD, TAC_NONE, R(1), R(3), 8);
        t.e(f, b, TAC_STRING_CONCAT, 3, R(1), R(1), 0, 0, 5);
        t.e(f, b, TAC_RET, TAC_NONE, R(3));
        VmState *vm = zirk_vm_create(t.m, nullptr);
        // Joining the six bytes with themselves makes 12, one over the limit, and the machine is a
        // plain one: this limit needs no checked loop either.
        vm->string_limit = 11;
        zirk_vm_call(vm, f, nullptr, 0);
        EXPECT_STREQ(vm->error, "trap: string length limit exceeded at t.zk:5:1\n");
        EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_STRING));
        zirk_vm_destroy(vm);
    }
    {
        // An append that fits the string's room is done in place, under the
        // length limit only: over it, it traps at the append in both loops.
        TB t;
        u32 s = t.str("abcdef");
        u32 f = t.add_fn("f", 0, 6);
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 1, I(24));
        t.e(f, b, TAC_CONST_STR, 2, I(s));
        t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(1), R(2), 8);
        t.e(f, b, TAC_CONST_INT, 3, I(6));
        t.e(f, b, TAC_STORE_FIELD, TAC_NONE, R(1), R(3), 8);
        t.e(f, b, TAC_STRING_CONCAT, 4, R(1), R(1), 10, 0, 5);  // 12 bytes, room for 22
        t.e(f, b, TAC_STRING_APPEND, 4, R(4), R(1), 0, 0, 6);
        // The length is read before the drop on the next line releases the string.
        t.e(f, b, TAC_LOAD_FIELD, 5, R(4), I(8), 8, 0, 7);
        t.e(f, b, TAC_STRING_DROP, TAC_NONE, R(4));
        t.e(f, b, TAC_RET, TAC_NONE, R(5));
        for (int checked = 0; checked < 2; checked++)
            for (i64 limit : {0, 18, 17}) {
                // The appended string is 12 + 6 = 18 bytes long. Limit 0 means none, 18 is just
                // met, and 17 lets the concatenation of 12 through but stops the append.
                VmState *vm = zirk_vm_create(t.m, nullptr);
                vm->checked = checked;
                vm->string_limit = limit;
                const u64 r = zirk_vm_call(vm, f, nullptr, 0);
                if (limit == 17) {
                    EXPECT_STREQ(vm->error, "trap: string length limit exceeded at t.zk:6:1\n") << checked;
                    EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_STRING));
                    // The trap left the concatenation's block live in its register.
                    const StringDesc *sd = reinterpret_cast<const StringDesc *>(vm->frames[0]->regs[4]);
                    ASSERT_NE(sd, nullptr);
                    // The refused append left the string as it was, at its old length.
                    EXPECT_EQ(sd->len, 12);
                    // The trap kept the function from reaching its own drop, so the block is given
                    // back here. A capacity above zero means that the descriptor owns its data.
                    if (sd->cap > 0) vm_release_block(vm, sd->data);
                } else {
                    EXPECT_EQ(vm->error, nullptr) << checked << " " << limit;
                    EXPECT_EQ(r, 18u);
                }
                zirk_vm_destroy(vm);
            }
    }
    {
        TB t;
        u32 f = build_loop(t, 100000);
        VmState *vm = zirk_vm_create(t.m, nullptr);
        vm->checked = true;
        // What the hook returns decides how the run goes on: 0 continues, 1 suspends it and 2 ends
        // it with the time trap. The loop is long enough for the hook to be asked at least once.
        vm->budget_hook = [](VmState *) { return 2; };
        zirk_vm_call(vm, f, nullptr, 0);
        EXPECT_STREQ(vm->error, "trap: time budget exceeded at t.zk:7:1\n");
        EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_TIME));
        zirk_vm_destroy(vm);
    }
}

// A loop of n passes (n - 1 back edges); with `calls`, each pass also calls
// a function with a body, one more tick of the budget.
static u32 build_loop_calling(TB &t, i64 n, bool calls) {
    // g hands its argument back, so the calls add ticks but never change what the loop computes.
    u32 g = t.add_fn("g", 1, 2);
    t.e(g, t.block(g), TAC_RET, TAC_NONE, R(0));
    u32 f = t.add_fn("loop", 0, 6);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 0, I(0));
    t.e(f, b0, TAC_CONST_INT, 1, I(n));
    t.e(f, b0, TAC_CONST_INT, 3, I(1));
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 7);
    if (calls) {
        t.e(f, b1, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(f, b1, TAC_CALL, 4, I(g), N(), 1);
    }
    t.e(f, b1, TAC_CMP_LT, 2, R(0), R(1));
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
    t.e(f, b2, TAC_RET, TAC_NONE, R(0));
    return f;
}

// The budget's hook comes once every VM_BUDGET_STEP ticks (back edges and
// calls together), the iteration count is every back edge and no call, and
// the limit traps on the first edge past it, however edges and calls mix.
TEST(VmLimits, BudgetAndIterationsCountEveryEdgeAndCall) {
    struct Case {
        i64 n;
        bool calls;
        i64 iter_limit;
        bool traps;
    };
    // 5000 passes make 4999 back edges, so a limit of 4999 passes and 4998 traps on the last edge.
    // With calls and a limit of 300, the 301st edge traps after 301 calls: 300 counted edges and
    // 301 calls make 601 ticks.
    const Case cases[] = {
        {5000, false, 0, false},    {5000, true, 0, false},     {257, false, 0, false},
        {258, true, 0, false},      {5000, false, 4999, false}, {5000, false, 4998, true},
        {5000, true, 4999, false},  {5000, true, 4998, true},   {3000, true, 300, true},
        {3000, false, 1, true},
    };
    for (const Case &c : cases) {
        TB t;
        u32 f = build_loop_calling(t, c.n, c.calls);
        VmState *vm = zirk_vm_create(t.m, nullptr);
        vm->checked = true;
        vm->iter_limit = c.iter_limit;
        // Static, so that the lambda can count without capturing anything. It outlives each case
        // and is therefore set back to zero before the run.
        static i64 hooks;
        hooks = 0;
        vm->budget_hook = [](VmState *) {
            hooks++;
            return 0;
        };
        const u64 r = zirk_vm_call(vm, f, nullptr, 0);
        // Pass k makes its call before its edge; the edge that traps is
        // counted but takes no tick.
        const i64 edges = c.traps ? c.iter_limit : c.n - 1;
        // A trapping run has made the call of the pass whose edge trapped, one call more than the
        // edges that took a tick.
        const i64 calls = c.calls ? (c.traps ? c.iter_limit + 1 : c.n) : 0;
        if (c.traps) {
            ASSERT_NE(vm->error, nullptr) << c.n;
            EXPECT_STREQ(vm->error, "trap: iteration limit exceeded at t.zk:7:1\n");
            // The edge is counted before it is compared with the limit, which leaves the count one
            // above it.
            EXPECT_EQ(vm->iter_count, c.iter_limit + 1) << c.n;
        } else {
            EXPECT_EQ(vm->error, nullptr) << c.n;
            EXPECT_EQ(r, static_cast<u64>(c.n));
            EXPECT_EQ(vm->iter_count, edges) << c.n;
        }
        const i64 ticks = edges + calls;
        // The division rounds down: ticks left over at the end of the run do not fill a step and
        // bring no hook.
        EXPECT_EQ(hooks, ticks / VM_BUDGET_STEP) << c.n << " calls " << c.calls << " limit " << c.iter_limit;
        zirk_vm_destroy(vm);
    }
}

TEST(VmLimits, BudgetSuspendsAndResumeFinishes) {
    TB t;
    u32 f = build_loop(t, 1000);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    vm->checked = true;
    static int calls;
    calls = 0;
    // The first visit suspends the run and later ones let it go on; without the counter the
    // resumed run could be suspended again and would not finish in one resume.
    vm->budget_hook = [](VmState *) { return ++calls == 1 ? 1 : 0; };
    EXPECT_EQ(zirk_vm_call(vm, f, nullptr, 0), 0u);
    EXPECT_TRUE(vm->suspended);
    // The loop's frame stays in place while the run is suspended. Resuming continues from it, and
    // for the same reason the machine refuses a reset until the run is over.
    EXPECT_EQ(vm->depth, 1u);
    EXPECT_FALSE(zirk_vm_reset(vm));
    // The call itself returned 0 when it was suspended; the function's real result comes from the
    // resume that finishes it.
    EXPECT_EQ(zirk_vm_resume(vm, 0), 1000u);
    EXPECT_FALSE(vm->suspended);
    EXPECT_EQ(vm->depth, 0u);
    EXPECT_TRUE(zirk_vm_reset(vm));
    zirk_vm_destroy(vm);
}

// ---- programs ----------------------------------------------------------------

TEST(VmRun, MainExitCodesAndTraps) {
    {
        TB t;
        u32 f = t.add_fn("main", 0, 2);
        t.e(f, t.block(f), TAC_RET, TAC_NONE, I(7));
        EXPECT_EQ(zirk_vm_run(t.m), 0);  // ret with an immediate returns 0
    }
    {
        TB t;
        u32 f = t.add_fn("main", 0, 2);
        u32 b = t.block(f);
        t.e(f, b, TAC_CONST_INT, 1, I(7));
        t.e(f, b, TAC_RET, TAC_NONE, R(1));
        EXPECT_EQ(zirk_vm_run(t.m), 7);
    }
    {
        TB t;
        // A name that only begins with "main" must not be taken for it, and the real main is an
        // extern without a body, so there is nothing to run and the answer is -1.
        t.add_fn("main2", 0, 1);
        t.block(0);
        t.add_extern("main", nullptr);
        EXPECT_EQ(zirk_vm_run(t.m), -1);
    }
    {
        TB t;
        u32 msg = t.str("trap: boom at t.zk:1:1\n");
        u32 f = t.add_fn("main", 0, 2);
        t.e(f, t.block(f), TAC_TRAP, TAC_NONE, I(msg));
        // A trap ends the program with exit code 101, whatever its text.
        EXPECT_EQ(zirk_vm_run(t.m), 101);
    }
    {
        TB t;
        // The loop is added first, so it is function 0, the index that main calls.
        u32 f = build_loop(t, 1000000);
        (void)f;
        u32 mf = t.add_fn("main", 0, 2);
        u32 b = t.block(mf);
        t.e(mf, b, TAC_CALL, 1, I(0), N(), 0);
        t.e(mf, b, TAC_RET, TAC_NONE, R(1));
        // The fuel set here applies to the machine that zirk_vm_run makes by itself. The loop
        // needs some three million instructions, so 100 run out early and the program ends as with
        // any other trap.
        zirk_vm_set_fuel(100);
        EXPECT_EQ(zirk_vm_run(t.m), 101);
        // A negative fuel counts as 0. The call also clears the setting, which would otherwise cut
        // short the programs run after this one.
        EXPECT_EQ(zirk_vm_set_fuel(-5), 0);
    }
}

// The machine finds __zirk_init by its name; main never calls it. Had it not run first, main would
// return 0 + 2 instead of 42.
TEST(VmRun, InitialisersRunBeforeMain) {
    TB t;
    u32 g = tac_module_add_global(t.m, "g", 1, RK_I64);
    u32 init = t.add_fn("__zirk_init", 0, 2);
    u32 b = t.block(init);
    t.e(init, b, TAC_CONST_INT, 1, I(40));
    t.e(init, b, TAC_STORE_GLOBAL, TAC_NONE, I(g), R(1));
    t.e(init, b, TAC_RET, TAC_NONE, N());
    u32 mf = t.add_fn("main", 0, 3);
    b = t.block(mf);
    t.e(mf, b, TAC_LOAD_GLOBAL, 1, I(g));
    t.e(mf, b, TAC_CONST_INT, 2, I(2));
    t.e(mf, b, TAC_ADD, 1, R(1), R(2));
    t.e(mf, b, TAC_RET, TAC_NONE, R(1));
    EXPECT_EQ(zirk_vm_run(t.m), 42);
}

TEST(VmRun, ExpectedTrapIsCaughtAtTrapEnd) {
    TB t;
    // Neither extern names a library, so the machine supplies both itself.
    u32 begin = t.add_extern("__zt_trap_begin", nullptr);
    u32 end = t.add_extern("__zt_trap_end", nullptr);
    u32 div = t.add_fn("div0", 1, 3);
    u32 b = t.block(div);
    t.e(div, b, TAC_CONST_INT, 1, I(0));
    t.e(div, b, TAC_DIV, 2, R(0), R(1));
    t.e(div, b, TAC_RET, TAC_NONE, R(2));
    u32 msg = t.str("trap: deeper at t.zk:9:9\n");
    u32 deep = t.add_fn("deep", 0, 1);
    t.e(deep, t.block(deep), TAC_TRAP, TAC_NONE, I(msg));
    u32 test = t.add_fn("test", 0, 4);
    b = t.block(test);
    t.e(test, b, TAC_CALL, TAC_NONE, I(begin), N(), 0);
    // The trap is raised one frame below the test, so catching it means dropping that frame and
    // going on in the test at the call of __zt_trap_end, whose 1 says that a trap did come.
    t.e(test, b, TAC_CALL, 1, I(deep), N(), 0);
    t.e(test, b, TAC_CALL, 2, I(end), N(), 0);
    t.e(test, b, TAC_RET, TAC_NONE, R(2));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    EXPECT_EQ(zirk_vm_test(vm, -1, test, -1), 1);
    zirk_vm_destroy(vm);
    (void)div;
}

TEST(VmRun, TestDriverPrintsTrapAndSkipsTeardown) {
    TB t;
    u32 g = tac_module_add_global(t.m, "torn", 4, RK_I64);
    u32 msg = t.str("trap: no at t.zk:2:3\n");
    u32 test = t.add_fn("test", 0, 1);
    t.e(test, t.block(test), TAC_TRAP, TAC_NONE, I(msg));
    u32 td = t.add_fn("teardown", 0, 2);
    u32 b = t.block(td);
    // The teardown would leave 1 in the global, so a 0 there after the run proves that it was
    // skipped.
    t.e(td, b, TAC_CONST_INT, 1, I(1));
    t.e(td, b, TAC_STORE_GLOBAL, TAC_NONE, I(g), R(1));
    t.e(td, b, TAC_RET, TAC_NONE, N());
    VmState *vm = zirk_vm_create(t.m, nullptr);
    // Index 99 names no function and gives -1, the same answer as a test that trapped.
    EXPECT_EQ(zirk_vm_test(vm, -1, 99, -1), -1);
    EXPECT_EQ(zirk_vm_test(vm, -1, test, td), -1);
    EXPECT_EQ(*zirk_vm_global_slot(vm, g), 0u);
    // The driver clears the error after reporting the trap, so the machine can take the next test.
    EXPECT_EQ(vm->error, nullptr);
    zirk_vm_destroy(vm);
}

// ---- strings and heap ------------------------------------------------------

TEST(VmStrings, ConcatAppendCopyEqAndIntToStr) {
    TB t;
    u32 s = t.str("hello");
    u32 f = t.add_fn("f", 0, 12);
    u32 b = t.block(f);
    // r1 = borrowed descriptor of "hello"
    t.e(f, b, TAC_ALLOCA, 1, I(24));
    // TAC_CONST_STR gives only the address of the bytes, so the length has to be stored in the
    // descriptor separately.
    t.e(f, b, TAC_CONST_STR, 2, I(s));
    t.e(f, b, TAC_STORE_PTR, TAC_NONE, R(1), R(2), 8);
    t.e(f, b, TAC_CONST_INT, 3, I(5));
    t.e(f, b, TAC_STORE_FIELD, TAC_NONE, R(1), R(3), 8);
    t.e(f, b, TAC_STRING_COPY, 4, R(1));              // borrowed: same bytes, capacity 0
    t.e(f, b, TAC_STRING_CONCAT, 5, R(1), R(4), 3);   // "hellohello", capacity 13
    t.e(f, b, TAC_CONST_INT, 6, I(static_cast<u64>(-5)));
    t.e(f, b, TAC_INT_TO_STR, 7, R(6));               // "-5"
    t.e(f, b, TAC_STRING_APPEND, 5, R(5), R(7));      // in place: 12 < 13
    t.e(f, b, TAC_STRING_APPEND, 5, R(5), R(7));      // grows to 26
    t.e(f, b, TAC_STRING_EQ, 8, R(1), R(4));
    t.e(f, b, TAC_RET, TAC_NONE, R(5));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    // The function returns the address of its descriptor, and ownership comes with it: the caller
    // has to drop the string.
    StringDesc *d = reinterpret_cast<StringDesc *>(zirk_vm_call(vm, f, nullptr, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d->data), d->len), "hellohello-5-5");
    // Room for 13 did not hold the 14 bytes of the second append, and the capacity doubled to 26.
    EXPECT_EQ(d->cap, 26);
    // The frame's registers can still be read after the call has returned, until another call uses
    // the frame. r8 is 1 because the copy equals its source.
    EXPECT_EQ(vm->frames[0]->regs[8], 1u);
    zirk_vm_string_drop(vm, d);
    StringDesc *num = reinterpret_cast<StringDesc *>(vm->frames[0]->regs[7]);
    // This machine uses the C heap and keeps no list of its blocks, so the number's string has to
    // be dropped by hand as well.
    zirk_vm_string_drop(vm, num);
    zirk_vm_destroy(vm);
}

// int_to_str's digits match the formatted print's for both signs and
// both ends of each range.
TEST(VmStrings, DecimalDigitsMatchTheFormattedPrint) {
    const u64 cases[] = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 12345, 4294967295ull, 4294967296ull,
                         999999999999999999ull, 1000000000000000000ull, 9223372036854775807ull,
                         9223372036854775808ull, 18446744073709551615ull, static_cast<u64>(-1),
                         static_cast<u64>(-10), static_cast<u64>(-99), static_cast<u64>(-100)};
    for (u64 v : cases) {
        for (bool is_signed : {false, true}) {
            char want[32], got[32];
            // Filled with a visible character, so that a missing terminating zero makes the
            // comparison of the texts fail.
            memset(got, 'x', sizeof got);
            int n = is_signed ? snprintf(want, sizeof want, "%lld", static_cast<long long>(v))
                              : snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
            // The count leaves out the terminating zero, as snprintf's does. The longest texts
            // have 20 characters, such as -9223372036854775808, so 32 bytes are enough.
            EXPECT_EQ(vm_decimal(got, v, is_signed), static_cast<u32>(n)) << v;
            EXPECT_STREQ(got, want) << v;
        }
    }
}

// The descriptor is fresh frame storage, all zero, and so an empty string. The result is the data
// pointer of the joined string, and 0 means that no block was made for it.
TEST(VmStrings, EmptyConcatAllocatesNothing) {
    TB t;
    u32 f = t.add_fn("f", 0, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_ALLOCA, 1, I(24));
    t.e(f, b, TAC_STRING_CONCAT, 2, R(1), R(1));
    t.e(f, b, TAC_LOAD_PTR, 3, R(2), N(), 8);
    t.e(f, b, TAC_RET, TAC_NONE, R(3));
    EXPECT_EQ(run(t.m, f, {}, false), 0u);
}

// A host allocator that counts live bytes: every block is back at destroy.
struct Counter {
    i64 live = 0, blocks = 0;
    // The most bytes that may be live at once; -1 means no limit.
    i64 limit = -1;
};
static void *count_alloc(void *u, u64 n) {
    Counter *c = static_cast<Counter *>(u);
    // A refused request is turned away before it is counted, so the totals hold only blocks that
    // were handed out.
    if (c->limit >= 0 && c->live + static_cast<i64>(n) > c->limit) return nullptr;
    c->live += static_cast<i64>(n);
    c->blocks++;
    return malloc(n);
}
static void count_free(void *u, void *p, u64 n) {
    Counter *c = static_cast<Counter *>(u);
    // The machine passes the size back with the block. It has to be the size it asked for, or the
    // live bytes would not return to zero.
    c->live -= static_cast<i64>(n);
    c->blocks--;
    free(p);
}

TEST(VmMemory, HostAllocatorGetsEveryBlockBack) {
    TB t;
    u32 f = build_fib(t);
    u32 h = t.add_fn("h", 0, 2);
    u32 b = t.block(h);
    t.e(h, b, TAC_HEAP_ALLOC, 1, N(), N(), 64);
    t.e(h, b, TAC_RET, TAC_NONE, R(1));
    Counter c;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = count_alloc;
    o.host_free = count_free;
    o.alloc_user = &c;
    VmState *vm = zirk_vm_create(t.m, &o);
    ASSERT_NE(vm, nullptr);
    // A machine with a host allocator runs without threads.
    EXPECT_FALSE(vm->threads);
    u64 a = 15;
    EXPECT_EQ(zirk_vm_call(vm, f, &a, 1), 610u);
    void *blk = reinterpret_cast<void *>(zirk_vm_call(vm, h, nullptr, 0));
    ASSERT_NE(blk, nullptr);
    // The program's block starts 32 bytes into the host's one, right after its header, and the
    // header records the 64 bytes the program asked for.
    EXPECT_EQ(reinterpret_cast<HostBlockHeader *>(static_cast<u8 *>(blk) - 32)->size, 64u);
    // The program never frees the block made by h, so it is the destruction that hands it back to
    // the host.
    zirk_vm_destroy(vm);
    EXPECT_EQ(c.live, 0);
    EXPECT_EQ(c.blocks, 0);
}

TEST(VmMemory, LimitArithmeticAndZeroSizeBlocks) {
    TB t;
    Counter c;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = count_alloc;
    o.host_free = count_free;
    o.alloc_user = &c;
    VmState *vm = zirk_vm_create(t.m, &o);
    vm->mem_limit = 1000;
    // 200 bytes of running frames, as a frame on the table counts them.
    VmFrame running;
    // A made-up frame with nothing but its storage size set gives the limit an exact number of
    // stack bytes to work with, without running code.
    memset(&running, 0, sizeof running);
    running.stack_top = 200;
    VmFrame *table[2] = {&running, nullptr};
    VmFrame **own = vm->frames;
    const u32 own_depth = vm->depth;
    vm->frames = table;
    vm->depth = 1;
    EXPECT_EQ(vm_stack_bytes(vm), 200);
    vm->mem_used = 700;
    void *p = vm_alloc(vm, 100, true);
    // Frames and heap share the limit: 200 + 700 + 100 is exactly 1000 and still allowed, so the
    // single byte asked for next is the first one over.
    EXPECT_TRUE(vm_mem_take(vm, p, nullptr));
    void *q = vm_alloc(vm, 1, true);
    EXPECT_FALSE(vm_mem_take(vm, q, nullptr));
    EXPECT_EQ(vm->mem_used, 800);  // a refused block is not counted
    EXPECT_STREQ(vm->error, "trap: memory limit exceeded at ?:0:0\n");
    // Cleared so that the text checked further down must come from the next call.
    vm->error = nullptr;
    EXPECT_FALSE(vm_mem_keep(vm, q, nullptr));  // kept: counted all the same
    EXPECT_EQ(vm->mem_used, 801);
    EXPECT_STREQ(vm->error, "trap: memory limit exceeded at ?:0:0\n");
    void *z = zirk_vm_alloc(vm, 0);
    ASSERT_NE(z, nullptr);
    // A request for no bytes still yields a real block with the machine's mark, which is released
    // like any other.
    EXPECT_TRUE(vm_is_tagged(vm, z));
    vm_dealloc(vm, z);
    void *r = vm_alloc(vm, 64, false);
    memset(r, 7, 64);
    // Shrinking keeps the contents up to the new size, so the last of the 16 remaining bytes is
    // still 7.
    r = vm_resize(vm, r, 16);
    EXPECT_EQ(static_cast<u8 *>(r)[15], 7);
    // The machine's own frame table goes back before the destruction, which must not take the
    // array on this test's stack for its own.
    vm->frames = own;
    vm->depth = own_depth;
    zirk_vm_destroy(vm);
    // Three of the blocks, p, q and r, were never released here; the destruction has to find them
    // all.
    EXPECT_EQ(c.live, 0);
}

TEST(VmMemory, RefusedHostAllocationTrapsOutOfMemory) {
    TB t;
    u32 h = t.add_fn("h", 0, 2);
    u32 b = t.block(h);
    t.e(h, b, TAC_HEAP_ALLOC, 1, N(), N(), 1 << 20);
    t.e(h, b, TAC_RET, TAC_NONE, R(1));
    Counter c;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = count_alloc;
    o.host_free = count_free;
    o.alloc_user = &c;
    VmState *vm = zirk_vm_create(t.m, &o);
    // Set after the machine exists, so that its creation is not refused. 32 KiB more leave room to
    // prepare and run the function but not for its block of 1 MiB.
    c.limit = c.live + 4096 * 8;
    zirk_vm_call(vm, h, nullptr, 0);
    EXPECT_STREQ(vm->error, "trap: out of memory\n");
    EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_MEMORY));
    // The refusal is lifted before the machine is taken down.
    c.limit = -1;
    zirk_vm_destroy(vm);
    EXPECT_EQ(c.live, 0);
}

TEST(VmMemory, BridgeCountersAndStringDrop) {
    TB t;
    // The globals are found by the end of their names, so the ones with a prefix are connected as
    // well.
    u32 live = tac_module_add_global(t.m, "__rt_live_allocs", 16, RK_I64);
    u32 total = tac_module_add_global(t.m, "x__rt_total_allocs", 18, RK_I64);
    u32 off = tac_module_add_global(t.m, "a__rt_pool_off", 14, RK_I64);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    // Creating the machine sets this global to 1 without any code having run.
    EXPECT_EQ(*zirk_vm_global_slot(vm, off), 1u);
    zirk_vm_count_alloc(vm, 2);
    // A negative count lowers only the live number: 2 - 1 leaves 1 live, while the total stays at
    // 2.
    zirk_vm_count_alloc(vm, -1);
    EXPECT_EQ(*zirk_vm_global_slot(vm, live), 1u);
    EXPECT_EQ(*zirk_vm_global_slot(vm, total), 2u);
    // A capacity above zero makes the descriptor an owner, so the drop counts one block less and
    // sets the capacity to 0. The data pointer is null, so no real memory is at stake.
    StringDesc s = {nullptr, 3, 5};
    zirk_vm_string_drop(vm, &s);
    EXPECT_EQ(*zirk_vm_global_slot(vm, live), 0u);
    EXPECT_EQ(s.cap, 0);
    zirk_vm_destroy(vm);
}

// ---- vectors and atomics ---------------------------------------------------

TEST(VmSemantics, VectorsThroughTheInterpreter) {
    TB t;
    u32 f = t.add_fn("f", 1, 6);
    u32 b = t.block(f);
    t.e(f, b, TAC_ALLOCA, 1, I(16));
    t.e(f, b, TAC_ALLOCA, 2, I(16));
    // For a vector operation the destination register holds the address of the 16 bytes to fill,
    // so both allocas have to come first.
    t.e(f, b, TAC_VEC, 1, R(0), N(), tac_vec_extra(TAC_VOP_SPLAT, TAC_LANE_I32X4));
    t.e(f, b, TAC_VEC, 2, R(1), R(1), tac_vec_extra(TAC_VOP_ADD, TAC_LANE_I32X4));
    t.e(f, b, TAC_CONST_INT, 4, I(3));
    // Lane 3, the last of the four, comes back extended by its sign, which is why the i32 result
    // -42 fills all 64 bits.
    t.e(f, b, TAC_VEC_GET, 3, R(2), R(4), tac_vec_extra(TAC_VOP_GET, TAC_LANE_I32X4));
    t.e(f, b, TAC_RET, TAC_NONE, R(3));
    EXPECT_EQ(run(t.m, f, {static_cast<u64>(-21)}, false), static_cast<u64>(-42));
}

TEST(VmSemantics, AtomicsAndByteMoves) {
    TB t;
    u32 f = t.add_fn("f", 0, 8);
    u32 b = t.block(f);
    t.e(f, b, TAC_ALLOCA, 1, I(16));
    t.e(f, b, TAC_CONST_INT, 2, I(5));
    t.e(f, b, TAC_ATOMIC_STORE, TAC_NONE, R(1), R(2), 8);
    t.e(f, b, TAC_ATOMIC_ADD, 3, R(1), R(2), 8);            // old 5, now 10
    t.e(f, b, TAC_CONST_INT, 4, I(99));
    t.e(f, b, TAC_ATOMIC_CAS, 5, R(1), R(3), 8, 4);         // expects 5: fails
    t.e(f, b, TAC_ATOMIC_LOAD, 6, R(1), N(), 8);            // 10
    // The failed swap contributes 0, so the sum is 10 + 0 + 5. Had it succeeded, memory would hold
    // 99 and the sum would be far from 15.
    t.e(f, b, TAC_ADD, 6, R(6), R(5));
    t.e(f, b, TAC_ADD, 6, R(6), R(3));                      // 15
    t.e(f, b, TAC_RET, TAC_NONE, R(6));
    EXPECT_EQ(run(t.m, f, {}, false), 15u);
    EXPECT_EQ(run(t.m, f, {}, true), 15u);
}

// An atomic add or compare-and-swap without a destination still changes
// memory, in both widths: only the old value is not kept.
TEST(VmSemantics, AtomicsWithoutDestinationStillWrite) {
    for (u32 w : {4u, 8u}) {
        TB t;
        u32 f = t.add_fn("f", 0, 8);
        u32 b = t.block(f);
        t.e(f, b, TAC_ALLOCA, 1, I(16));
        t.e(f, b, TAC_CONST_INT, 2, I(5));
        t.e(f, b, TAC_ATOMIC_ADD, TAC_NONE, R(1), R(2), w);     // 5
        t.e(f, b, TAC_ATOMIC_ADD, TAC_NONE, R(1), R(2), w);     // 10
        t.e(f, b, TAC_CONST_INT, 3, I(10));
        t.e(f, b, TAC_CONST_INT, 4, I(40));
        // This swap succeeds only if both adds reached memory, since it expects 10; the final 40
        // therefore vouches for all three writes.
        t.e(f, b, TAC_ATOMIC_CAS, TAC_NONE, R(1), R(3), w, 4);  // expects 10: 40
        t.e(f, b, TAC_ATOMIC_LOAD, 6, R(1), N(), w);
        t.e(f, b, TAC_RET, TAC_NONE, R(6));
        EXPECT_EQ(run(t.m, f, {}, false), 40u) << w;
        EXPECT_EQ(run(t.m, f, {}, true), 40u) << w;
    }
}

// The machine cannot carry out native code, so it ends the run with a plain message that carries
// no position.
TEST(VmSemantics, AsmIsAnErrorNotACrash) {
    TB t;
    u32 f = t.add_fn("native", 0, 1);
    t.e(f, t.block(f), TAC_ASM, TAC_NONE, N());
    std::string err;
    run(t.m, f, {}, false, &err);
    EXPECT_EQ(err, "a #bytecode function runs only natively");
}

TEST(VmState, CreationDefaultsAndEnvironment) {
    TB t;
    EXPECT_EQ(zirk_vm_create(nullptr, nullptr), nullptr);
    char dir[600];
    // The bytes carry no terminating zero, so the machine has to go by the length given to it.
    memset(dir, 'd', sizeof dir);
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.lib_dir = dir;
    o.lib_dir_len = 600;
    o.host_alloc = count_alloc;  // without host_free: the process heap
    VmState *vm = zirk_vm_create(t.m, &o);
    // A directory name that is too long is cut to 511 characters and still ends in a zero byte.
    EXPECT_EQ(strlen(vm->lib_dir), 511u);
    EXPECT_TRUE(vm->threads);
    EXPECT_FALSE(vm->checked);
    zirk_vm_destroy(vm);
    // The same options with fuel give a checked machine, and such a machine runs without threads.
    o.fuel = 1;
    vm = zirk_vm_create(t.m, &o);
    EXPECT_TRUE(vm->checked);
    EXPECT_FALSE(vm->threads);
    zirk_vm_destroy(vm);
}

}  // namespace

namespace {

TEST(VmState, PreparedTableOperations) {
    TB t;
    u32 f = build_fib(t);
    VmState *vm = zirk_vm_create(t.m, nullptr);
    u64 a = 10;
    EXPECT_EQ(zirk_vm_call(vm, f, &a, 1), 55u);
    EXPECT_FALSE(zirk_vm_fn_running(vm, f));
    EXPECT_EQ(zirk_vm_frame_loc(vm, vm->frames[0]).line, 0u);
    // Taken before the new function is added: the machine needs the old count to know which part
    // of its table is already in use.
    u32 old = t.m->fn_count;
    u32 g = t.add_fn("copy", 1, 1);
    t.e(g, t.block(g), TAC_RET, TAC_NONE, R(0));
    // The machine's table was sized for the old count, so it must be told of the growth before an
    // index past it is used.
    EXPECT_TRUE(zirk_vm_fns_grown(vm, old));
    // The code prepared before the table grew calls through the table it
    // was moved to.
    EXPECT_EQ(zirk_vm_call(vm, f, &a, 1), 55u);
    // Moves what was prepared for f over to g. Bit 0 of the prepared field tells whether an entry
    // is ready to run, so f loses it and g gains it.
    zirk_vm_retire_fn(vm, f, g);
    EXPECT_FALSE(vm->prepared_fns[f].prepared & 1);
    EXPECT_TRUE(vm->prepared_fns[g].prepared & 1);
    EXPECT_EQ(vm->prepared_fns[g].func, t.fn(g));
    // The moved entry runs under its new index: a call of g pushes a frame
    // of g (fib's code, which calls f, prepared again), not of f.
    EXPECT_EQ(zirk_vm_call(vm, g, &a, 1), 55u);
    EXPECT_EQ(vm->frames[0]->fn_index, g);
    // Forgetting drops the moved code, so the next call of g prepares g's own record, which
    // returns its argument: 10 instead of 55.
    zirk_vm_forget_fn(vm, g);
    EXPECT_FALSE(vm->prepared_fns[g].prepared & 1);
    EXPECT_EQ(zirk_vm_call(vm, f, &a, 1), 55u);  // prepared again
    EXPECT_EQ(zirk_vm_call(vm, g, &a, 1), 10u);
    zirk_vm_destroy(vm);
}

}  // namespace
