/*
 * Runs tac_add_stack_guard on small modules read from text and checks what it adds, first as
 * records and then by running it. In the run-time tests IntEval executes the added code, while
 * fake_os answers the external calls and notes them in a FakeOs. The added initialiser is the last
 * function, hence fn_count - 1, and it must run before the handler because it registers the
 * handler and, on POSIX, stores the stack range the handler compares with. FakeOs collects across
 * runs, so the call list is cleared before each handler run.
 */
#include <gtest/gtest.h>

#include <string>

#include "tac/tac_stack_guard.h"
#include "tac_int_eval.h"
#include "tac_roundtrip.h"

namespace {

struct GuardFixture : TacTextFixture {};

// The smallest program that gets a guard: main needs a block, since a main that is only declared
// is left alone.
const char k_main[] = "fn main (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";

TEST_F(GuardFixture, LeftAloneWhereNoGuardBelongs) {
    // Each case breaks one condition: the target, a module line in the text, a main with a body, a
    // function called main, or no handler present yet. For the last one a bare declaration of the
    // handler is enough.
    struct Case {
        std::string text;
        TargetId target;
    } cases[] = {
        {k_main, ZIRK_TARGET_VEXO},
        {k_main, ZIRK_TARGET_UEFI},
        {std::string("module t0\n") + k_main, ZIRK_TARGET_LINUX},
        {"fn main (params=0, locals=0, regs=0):\n", ZIRK_TARGET_LINUX},  // main only declared
        {"fn lib_fn (params=0, locals=0, regs=0):\n  bb0:\n    ret\n", ZIRK_TARGET_WIN64},
        {std::string(k_main) + "fn __zirk_stack_handler (params=0, locals=0, regs=0):\n", ZIRK_TARGET_LINUX},
    };
    for (const Case &c : cases) {
        TacModule *m = read(c.text);
        // Comparing the whole text catches an added function or global as well as a changed
        // instruction.
        std::string before = tac_text_of(m);
        tac_add_stack_guard(m, c.target);
        EXPECT_EQ(tac_text_of(m), before) << c.text;
    }
}

// A program with a trap hook that main sets; `record` is what the hook calls.
const char k_hooked_main[] =
    "global [0] __zirkrt_trap_hook kind=ptr\n"
    "fn record (params=2, locals=0, regs=2):\n"
    "fn on_trap (params=2, locals=0, regs=3):\n  bb0:\n    arg %r0, 0\n    arg %r1, 1\n"
    "    %r2 = call @record, argc=2\n    ret\n"
    "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = fn_addr @on_trap\n    store_global 0, %r0\n    ret\n";

// Only write, _exit and signal are called from the POSIX signal handler, and
// the program's trap hook when it has one.
TEST_F(GuardFixture, PosixHandlerCallsOnlySignalSafeFunctions) {
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_MACOS, ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_MACOS_ARM64})
    for (bool hooked : {false, true}) {
        TacModule *m = read(hooked ? k_hooked_main : k_main);
        tac_add_stack_guard(m, t);
        const TacFn *h = nullptr;
        for (u32 i = 0; i < m->fn_count; i++)
            if (std::string(m->fns[i].name, m->fns[i].name_len) == "__zirk_stack_handler") h = &m->fns[i];
        // The loop below dereferences h, so a missing handler has to end the test here.
        ASSERT_NE(h, nullptr);
        u32 indirect = 0;
        for (u32 bi = 0; bi < h->block_count; bi++)
            for (u32 i = 0; i < h->blocks[bi].instr_count; i++) {
                const TacInstr &in = h->blocks[bi].instrs[i];
                // Counted before the skip below, because an indirect call is not a TAC_CALL. It
                // names no callee, so only the number can be checked: one for the hook, none
                // without it.
                indirect += in.op == TAC_CALL_IND;
                if (in.op != TAC_CALL) continue;
                // A direct call keeps the callee's function index in operand a.
                const TacFn &callee = m->fns[in.a.value];
                std::string name(callee.name, callee.name_len);
                EXPECT_TRUE(name == "write" || name == "_exit" || name == "signal") << name;
                // No blocks means only declared, so the call goes to the system's function and not
                // to a body of the same name in the module.
                EXPECT_EQ(callee.block_count, 0u);
            }
        EXPECT_EQ(indirect, hooked ? 1u : 0u);
        EXPECT_TRUE(tac_round_trips(m));
    }
}

TEST_F(GuardFixture, SecondRunAddsNothing) {
    TacModule *m = read(k_main);
    tac_add_stack_guard(m, ZIRK_TARGET_WIN64);
    std::string once = tac_text_of(m);
    tac_add_stack_guard(m, ZIRK_TARGET_WIN64);
    EXPECT_EQ(tac_text_of(m), once);
    // Without this the test would also pass if neither run added anything. It also pins the
    // initialiser as the last function.
    EXPECT_EQ(std::string(m->fns[m->fn_count - 1].name, m->fns[m->fn_count - 1].name_len), "__zirk_init");
}

// The operating system as the guard's code sees it: what each call asked for.
struct FakeOs {
    u64 rlimit = 0;         // the stack limit getrlimit reports
    bool rlimit_ok = true;  // getrlimit succeeds
    // Names in call order, so a test can check the exact sequence.
    std::vector<std::string> calls;
    std::string written;
    // Entry i of each list comes from the i-th sigaction call. On Windows only handlers is filled,
    // by AddVectoredExceptionHandler.
    std::vector<u64> signals, handlers, flags;
    // Byte offset of the flags in the record passed to sigaction; it depends on the platform.
    u32 flags_off = 136;
    u64 exit_code = 0, guarantee = 0;
};

// Stands in for every function the module only declares. The name is noted before anything else,
// so calls without a branch of their own, such as signal or record, still show up and return 0.
u64 fake_os(IntEval *ev, const TacFn &f, const std::vector<u64> &args, void *user) {
    FakeOs *os = static_cast<FakeOs *>(user);
    std::string name(f.name, f.name_len);
    os->calls.push_back(name);
    if (name == "getrlimit") {
        EXPECT_EQ(args[0], 3u);
        // A failed query returns before writing, so the caller's buffer keeps what it held.
        if (!os->rlimit_ok) return static_cast<u64>(-1);
        // Both the soft and the hard limit get the same value, so the result does not depend on
        // which one the code reads.
        ev->write(args[1], 8, os->rlimit);
        ev->write(args[1] + 8, 8, os->rlimit);
    } else if (name == "sigaction") {
        os->signals.push_back(args[0]);
        // The handler's address is the first field of the record. It is read during the call,
        // while the caller's buffer still holds it.
        os->handlers.push_back(ev->read(args[1], 8));
        os->flags.push_back(ev->read(args[1] + os->flags_off, 4));
        EXPECT_EQ(args[2], 0u);
    } else if (name == "write" || name == "WriteFile") {
        // Descriptor 2 is standard error. WriteFile takes a handle instead, so only the buffer and
        // length positions are shared by the two.
        if (name == "write") {
            EXPECT_EQ(args[0], 2u);
        }
        os->written += ev->text(args[1], args[2]);
    } else if (name == "_exit" || name == "exit" || name == "ExitProcess") {
        os->exit_code = args[0];
        // A real exit does not return, so the run has to stop here; a test that goes on to another
        // run clears this first.
        ev->ended = true;
    } else if (name == "SetThreadStackGuarantee") {
        os->guarantee = ev->read(args[0], 4);
    } else if (name == "GetStdHandle") {
        // Compared as a signed 64-bit value, so the constant must arrive sign-extended and not as
        // 0xFFFFFFF4.
        EXPECT_EQ(static_cast<i64>(args[0]), -12);
        return 0x77;
    } else if (name == "AddVectoredExceptionHandler") {
        EXPECT_EQ(args[0], 1u);
        os->handlers.push_back(args[1]);
    }
    return 0;
}

// The POSIX initialiser sets the stack range from the limit: at most 1 GiB
// (an unlimited limit reads as negative on Linux, as huge on macOS), then
// 1 MiB of slack; the handler reports a fault inside the range, both ends
// included, and leaves any other to the system's default action.
TEST_F(GuardFixture, PosixRangeAndHandlerAtRunTime) {
    const u64 gib = 1ull << 30, mib = 1ull << 20;
    struct Case {
        TargetId target;
        u64 limit;
        bool ok;
        // Expected distance between the two stored ends: a limit of 8 MiB gives 8 + 1 = 9 MiB,
        // while 2 GiB is cut to 1 GiB and gives 1025 MiB.
        u64 below_top;
    } cases[] = {
        {ZIRK_TARGET_LINUX, ~0ull, true, gib + mib},
        {ZIRK_TARGET_LINUX, 8 * mib, true, 9 * mib},
        {ZIRK_TARGET_LINUX_ARM64, 2 * gib, true, gib + mib},
        {ZIRK_TARGET_LINUX, 8 * mib, false, gib + mib},  // a failed query keeps the default
        {ZIRK_TARGET_MACOS, 0x7FFFFFFFFFFFFFFFull, true, gib + mib},
        {ZIRK_TARGET_MACOS_ARM64, 8 * mib, true, 9 * mib},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(zirk_target_name(c.target)) + " limit " + std::to_string(c.limit));
        bool mac = c.target == ZIRK_TARGET_MACOS || c.target == ZIRK_TARGET_MACOS_ARM64;
        TacModule *m = read(k_main);
        tac_add_stack_guard(m, c.target);
        IntEval ev(m);
        FakeOs os;
        os.rlimit = c.limit;
        os.rlimit_ok = c.ok;
        // The flags follow the 8-byte handler and the signal mask. The mask takes 128 bytes on
        // Linux, giving 136, and 4 on macOS, giving 12.
        os.flags_off = mac ? 12 : 136;
        ev.external = fake_os;
        ev.user = &os;
        ev.run(m->fn_count - 1, {});
        ASSERT_FALSE(ev.failed);
        u64 top = ev.words[global_named(m, "__zirk_stack_top")], low = ev.words[global_named(m, "__zirk_stack_low")];
        EXPECT_NE(top, 0u);
        EXPECT_EQ(top - low, c.below_top);
        u32 handler = fn_named(m, "__zirk_stack_handler");
        // Signal 11 is SIGSEGV on both systems, but SIGBUS is 10 on macOS and 7 on Linux.
        EXPECT_EQ(os.signals, (std::vector<u64>{11, mac ? 10u : 7u}));
        // The evaluator's address of a function is its index plus one, so function 0 is not null.
        EXPECT_EQ(os.handlers, (std::vector<u64>{handler + 1u, handler + 1u}));
        EXPECT_EQ(os.flags, (std::vector<u64>{mac ? 0x41u : 0x8000004u, mac ? 0x41u : 0x8000004u}));
        u64 info = ev.alloc(128);
        // Offset of the fault address in the signal information record, which differs between the
        // two systems.
        u32 at = mac ? 24 : 16;
        struct Fault {
            u64 addr;
            bool overflow;
        } faults[] = {{low, true}, {top, true}, {(low + top) / 2, true}, {low - 1, false}, {top + 1, false}, {0, false}};
        for (const Fault &fl : faults) {
            SCOPED_TRACE("fault at " + std::to_string(fl.addr));
            os.calls.clear();
            os.written.clear();
            os.exit_code = 0;
            // An overflow case ends the run through _exit, so the flag must be cleared before the
            // next fault is tried.
            ev.ended = false;
            ev.write(info + at, 8, fl.addr);
            ev.run(handler, {11, info, 0});
            ASSERT_FALSE(ev.failed);
            if (fl.overflow) {
                EXPECT_EQ(os.written, "trap: stack overflow\n");
                EXPECT_EQ(os.exit_code, 101u);
                EXPECT_EQ(os.calls, (std::vector<std::string>{"write", "_exit"}));
            } else {
                EXPECT_EQ(os.calls, (std::vector<std::string>{"signal"}));
            }
        }
    }
}

// A stack overflow reaches the program's trap hook like every other trap,
// between the message and _exit; an unset hook is not called.
TEST_F(GuardFixture, PosixOverflowReachesTheTrapHook) {
    for (TargetId t : {ZIRK_TARGET_LINUX, ZIRK_TARGET_MACOS_ARM64})
    for (bool set : {true, false}) {
        SCOPED_TRACE(std::string(zirk_target_name(t)) + (set ? " hook set" : " hook unset"));
        TacModule *m = read(k_hooked_main);
        tac_add_stack_guard(m, t);
        IntEval ev(m);
        FakeOs os;
        os.rlimit = 8ull << 20;
        ev.external = fake_os;
        ev.user = &os;
        ev.run(m->fn_count - 1, {});
        // Running main stores on_trap in the hook global. Leaving it out keeps the global at zero,
        // which is the unset case.
        if (set) ev.run(fn_named(m, "main"), {});
        ASSERT_FALSE(ev.failed);
        u64 top = ev.words[global_named(m, "__zirk_stack_top")];
        u64 info = ev.alloc(128);
        // 64 bytes below the top is well inside the 9 MiB range that the 8 MiB limit gives.
        ev.write(info + (t == ZIRK_TARGET_LINUX ? 16 : 24), 8, top - 64);
        os.calls.clear();
        ev.run(fn_named(m, "__zirk_stack_handler"), {11, info, 0});
        ASSERT_FALSE(ev.failed);
        EXPECT_EQ(os.written, "trap: stack overflow\n");
        EXPECT_EQ(os.exit_code, 101u);
        // Only record appears in the list: on_trap has a body, so it is interpreted and never
        // reaches fake_os.
        if (set) EXPECT_EQ(os.calls, (std::vector<std::string>{"write", "record", "_exit"}));
        else EXPECT_EQ(os.calls, (std::vector<std::string>{"write", "_exit"}));
    }
}

// Windows: 64 KiB kept for the handler, which goes first in the chain and
// traps only on 0xC00000FD; any other exception passes on (0).
TEST_F(GuardFixture, WindowsHandlerAtRunTime) {
    TacModule *m = read(k_main);
    tac_add_stack_guard(m, ZIRK_TARGET_WIN64);
    IntEval ev(m);
    FakeOs os;
    ev.external = fake_os;
    ev.user = &os;
    ev.run(m->fn_count - 1, {});
    ASSERT_FALSE(ev.failed);
    u32 handler = fn_named(m, "__zirk_stack_handler");
    EXPECT_EQ(os.guarantee, 0x10000u);
    EXPECT_EQ(os.handlers, (std::vector<u64>{handler + 1u}));
    // The handler gets a pointer to a pair of pointers, the first of which leads to the exception
    // record. The code is that record's first 4 bytes.
    u64 rec = ev.alloc(16), ptrs = ev.alloc(16);
    ev.write(ptrs, 8, rec);
    // The overflow code comes last because it ends the run, and the checks after the loop look at
    // what it left.
    for (u64 code : {0xC0000005ull, 0x80000003ull, 0xC00000FDull}) {
        os.calls.clear();
        ev.write(rec, 4, code);
        u64 r = ev.run(handler, {ptrs});
        ASSERT_FALSE(ev.failed);
        if (code != 0xC00000FD) {
            EXPECT_EQ(r, 0u);
            EXPECT_TRUE(os.calls.empty());
        }
    }
    // The text is not cleared between codes, so this also shows that the two other exceptions
    // wrote nothing.
    EXPECT_EQ(os.written, "trap: stack overflow\n");
    EXPECT_EQ(os.exit_code, 101u);
    EXPECT_EQ(os.calls, (std::vector<std::string>{"GetStdHandle", "WriteFile", "ExitProcess"}));
}

}  // namespace
