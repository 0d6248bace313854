/*
 * Lowers TAC_TRAP instructions and checks the result in several ways. Most modules are read from
 * text, and a failing lowering is judged by comparing text or instruction counts taken before and
 * after. Successful lowerings are judged by the instructions they leave, and by running the module
 * in IntEval, where trap_os plays the operating system and records output and exit code in a
 * TrapRun. Routine and extern building is also tested directly, since repeated requests must give
 * back the same function index.
 */
#include <gtest/gtest.h>

#include <string>

#include "codegen/pool.h"
#include "tac/tac_trap.h"
#include "tac_int_eval.h"
#include "tac_roundtrip.h"

namespace {

struct TrapFixture : TacTextFixture {};

// The tests index into this text: the trap is instruction 0 of block 0 and the ret is instruction
// 1.
const char k_one_trap[] =
    "fn main (params=0, locals=0, regs=0):\n  bb0:\n    trap \"trap: x at a:1:1\\n\"\n    ret\n";

TEST_F(TrapFixture, ModuleWithoutTrapsIsUnchanged) {
    TacModule *m = read("fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n");
    std::string before = tac_text_of(m);
    for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) EXPECT_TRUE(tac_lower_traps(m, t));
    EXPECT_EQ(tac_text_of(m), before);
}

// A trap routine that cannot be built fails the lowering and leaves every
// trap a trap: the program must not run on past the failed check.
TEST_F(TrapFixture, UnbuildableRoutineFailsAndKeepsTheTrap) {
    TacModule *m = read(k_one_trap);
    // The count is one past the last valid target, so no routine exists for it. The single
    // function checked next shows that no half-built routine stays behind in the module.
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_COUNT));
    ASSERT_EQ(m->fn_count, 1u);
    EXPECT_EQ(m->fns[0].blocks[0].instr_count, 2u);
    EXPECT_EQ(m->fns[0].blocks[0].instrs[0].op, static_cast<u32>(TAC_TRAP));
}

TEST_F(TrapFixture, TrapWithoutMessageFailsAndChangesNothing) {
    TacModule *m = read(k_one_trap);
    m->fns[0].blocks[0].instrs[0].a.value = 5;  // outside the string table
    std::string before = tac_text_of(m);
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    EXPECT_EQ(tac_text_of(m), before);
    // Operand value 0 would be a usable string index if only the number were looked at. The
    // lowering has to refuse it because its kind is a register, not an immediate.
    tac_set_a(&m->fns[0].blocks[0].instrs[0], TacOperand{0, TAC_OPND_REG});
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
}

TEST_F(TrapFixture, ExhaustedArenaFailsTheLowering) {
    // A private arena keeps the forced failure away from the fixture's own arena. The module is
    // read first because reading needs working memory.
    ZirkArena *small = zirk_arena_create(0);
    TacModule *m = tac_read_text(small, k_one_trap);
    ASSERT_NE(m, nullptr);
    small->oom = true;  // as after a failed block allocation
    EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    zirk_arena_destroy(small);
}

TEST_F(TrapFixture, RoutineBuiltOnceAndReused) {
    TacModule *m = read(k_one_trap);
    u32 r = trap_build_handler(m, ZIRK_TARGET_LINUX);
    ASSERT_NE(r, TAC_NONE);
    u32 count = m->fn_count;
    // Asking for another target still returns the first routine: a routine already in the module
    // is reused whatever target is named.
    EXPECT_EQ(trap_build_handler(m, ZIRK_TARGET_WIN64), r);
    EXPECT_EQ(m->fn_count, count);
    EXPECT_TRUE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
    EXPECT_EQ(m->fn_count, count);
    // The trap stood at index 0. The lowering puts four instructions ahead of the one at index 4,
    // whose operand A holds the function index of the routine.
    EXPECT_EQ(m->fns[0].blocks[0].instrs[4].a.value, static_cast<i64>(r));
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(TrapFixture, ExternReuseComparesNameLibraryAndParameters) {
    TacModule *m = tac_module_create(a);
    u32 w = trap_extern(m, "write", "libc.so.6", 3, RK_I64);
    EXPECT_EQ(trap_extern(m, "write", "libc.so.6", 3, RK_VOID), w);  // the kind is not compared
    EXPECT_NE(trap_extern(m, "write", "libc.so.6", 2, RK_I64), w);
    EXPECT_NE(trap_extern(m, "write", nullptr, 3, RK_I64), w);
    u32 s = trap_extern(m, "__syscall1", nullptr, 2, RK_I64);
    EXPECT_EQ(trap_extern(m, "__syscall1", nullptr, 2, RK_I64), s);
    // Seven requests leave four functions: write with three parameters, write with two, write
    // without a library, and __syscall1.
    EXPECT_EQ(m->fn_count, 4u);
}

// What the lowered program does when its check fails, per target: the
// message up to its first zero byte on standard error, the hook (when the
// program set it) with the same text, then exit code 101.
struct TrapRun {
    std::string written, hooked;
    u64 exit_code = 0;
    bool exited = false;
};

// Handles each external call of the running program by name. Output calls append to written, the
// hook's record call appends to hooked, and whatever is left must be an exit. The return value is
// the call's result.
u64 trap_os(IntEval *ev, const TacFn &f, const std::vector<u64> &args, void *user) {
    TrapRun *run = static_cast<TrapRun *>(user);
    std::string name(f.name, f.name_len);
    if (name == "write") {
        EXPECT_EQ(args[0], 2u);
        run->written += ev->text(args[1], args[2]);
    } else if (name == "GetStdHandle") {
        // Windows names the standard error handle by -12. The made-up handle 0x55 returned here is
        // expected again in WriteFile, which proves that the routine passes the result on.
        EXPECT_EQ(static_cast<i64>(args[0]), -12);
        return 0x55;
    } else if (name == "WriteFile") {
        EXPECT_EQ(args[0], 0x55u);
        EXPECT_NE(args[3], 0u);  // the count cell
        EXPECT_EQ(args[4], 0u);  // no overlapped record
        run->written += ev->text(args[1], args[2]);
    } else if (name == "__syscall3") {
        // Descriptor, address and length sit one place later than in write, because the call
        // number comes first.
        EXPECT_EQ(args[0], 5u);
        EXPECT_EQ(args[1], 2u);
        run->written += ev->text(args[2], args[3]);
    } else if (name == "record") {
        run->hooked += ev->text(args[0], args[1]);
    } else {
        if (name == "__syscall1") {
            EXPECT_EQ(args[0], 0u);
            run->exit_code = args[1];
        } else {
            // An external function nobody expected also lands here and fails the test with its
            // name.
            EXPECT_TRUE(name == "exit" || name == "ExitProcess") << name;
            run->exit_code = args[0];
        }
        run->exited = true;
        // A real exit does not come back, so the evaluator must stop here and not resume the
        // routine after the call.
        ev->ended = true;
    }
    return 0;
}

TEST_F(TrapFixture, LoweredTrapEndsTheProgramAtRunTime) {
    // The function record has no blocks, so calling it leaves the module and reaches trap_os.
    // on_trap only forwards its two arguments, the text address and the length.
    const std::string hook_fn =
        "fn record (params=2, locals=0, regs=2):\n"
        "fn on_trap (params=2, locals=0, regs=3):\n  bb0:\n    arg %r0, 0\n    arg %r1, 1\n"
        "    %r2 = call @record, argc=2\n    ret\n";
    // The bytes after the zero must reach neither output. The expected text is the 22 bytes up to
    // and including the newline.
    const std::string trap = "    trap \"trap: x at a.zirk:1:2\\n\\x00junk\"\n    ret\n";
    // Three situations: no hook global at all, a hook global that main fills before trapping, and
    // one that is declared but never stored to. The last must behave like the first and not call
    // through an empty pointer.
    struct Case {
        std::string text;
        bool hooked;
    } cases[] = {
        {"fn main (params=0, locals=0, regs=0):\n  bb0:\n" + trap, false},
        {"global [0] __zirkrt_trap_hook kind=ptr\n" + hook_fn +
             "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = fn_addr @on_trap\n    store_global 0, %r0\n" + trap,
         true},
        {"global [0] __zirkrt_trap_hook kind=ptr\n" + hook_fn + "fn main (params=0, locals=0, regs=0):\n  bb0:\n" + trap, false},
    };
    for (const Case &c : cases)
        for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) {
            SCOPED_TRACE(std::string(zirk_target_name(t)) + (c.hooked ? " with the hook set" : ""));
            TacModule *m = read(c.text);
            ASSERT_TRUE(tac_lower_traps(m, t));
            IntEval ev(m);
            TrapRun run;
            ev.external = trap_os;
            ev.user = &run;
            ev.max_steps = 100000;
            ev.run(fn_named(m, "main"), {});
            if (t == ZIRK_TARGET_UEFI) {  // loops for ever without output
                EXPECT_TRUE(ev.failed);
                // The step that breaks the limit is counted too, so a limit of 100000 ends at
                // 100001.
                EXPECT_EQ(ev.steps, ev.max_steps + 1);
                EXPECT_TRUE(run.written.empty());
                EXPECT_FALSE(run.exited);
                continue;
            }
            ASSERT_FALSE(ev.failed);
            EXPECT_EQ(run.written, "trap: x at a.zirk:1:2\n");
            EXPECT_EQ(run.hooked, c.hooked ? "trap: x at a.zirk:1:2\n" : "");
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.exit_code, 101u);
        }
}


// Functions are scanned in chunks on the worker pool: traps far into a large
// module are all lowered, a bad one anywhere still fails the whole lowering
// before anything changes, and the text is the same on one thread as on
// several.
std::string many_fns(u32 count, u32 bad_at) {
    std::string t;
    for (u32 i = 0; i < count; i++) {
        t += "fn f" + std::to_string(i) + " (params=0, locals=0, regs=1):\n  bb0:\n";
        // With 700 functions the good traps are in f3, f600 and f699, far enough apart to test
        // more than the start of the function list.
        if (i == 3 || i == 600 || i == count - 1) t += "    trap \"trap: x at a:1:1\\n\"\n";
        t += "    %r0 = const_int 1\n    ret %r0\n";
    }
    if (bad_at < count) {
        // The key goes on past the number, so looking for f59 cannot stop at f599. Passing bad_at
        // equal to count adds no extra trap.
        std::string key = "fn f" + std::to_string(bad_at) + " (params=0, locals=0, regs=1):\n  bb0:\n";
        t.insert(t.find(key) + key.size(), "    trap \"trap: y at a:2:2\\n\"\n");
    }
    return t;
}

TEST_F(TrapFixture, LargeModuleLowersEveryTrapOnAnyThreadCount) {
    // The thread count is shared by the whole process, so it is saved here and put back at the end
    // for later tests.
    u32 saved = codegen_threads();
    const u32 n = 700;
    std::string out[2];
    for (u32 run = 0; run < 2; run++) {
        codegen_set_threads(run ? 3 : 1);
        TacModule *m = read(many_fns(n, n));
        ASSERT_TRUE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
        for (u32 fi : {3u, 600u, n - 1}) {
            const TacBlock &b = m->fns[fi].blocks[0];
            bool called = false, trapped = false;
            for (u32 i = 0; i < b.instr_count; i++) {
                called |= b.instrs[i].op == TAC_CALL;
                trapped |= b.instrs[i].op == TAC_TRAP;
            }
            EXPECT_TRUE(called) << fi;
            EXPECT_FALSE(trapped) << fi;
        }
        // f4 has no trap and must keep just its const_int and ret.
        EXPECT_EQ(m->fns[4].blocks[0].instr_count, 2u);
        out[run] = tac_text_of(m);
    }
    EXPECT_EQ(out[0], out[1]);
    codegen_set_threads(3);
    // None of these functions has a good trap, so the first trap found in one is the added one.
    // For 698, the good traps in f3 and f600 come earlier and still must not be lowered.
    for (u32 bad : {0u, 599u, n - 2}) {
        SCOPED_TRACE(bad);
        TacModule *m = read(many_fns(n, bad));
        // The extra trap of function `bad` names a string past the table.
        u32 k = 0;
        for (k = 0; k < m->fns[bad].blocks[0].instr_count; k++)
            if (m->fns[bad].blocks[0].instrs[k].op == TAC_TRAP) break;
        ASSERT_LT(k, m->fns[bad].blocks[0].instr_count);
        m->fns[bad].blocks[0].instrs[k].a.value = static_cast<i64>(m->str_count) + 3;
        std::string before = tac_text_of(m);
        u32 fns = m->fn_count;
        EXPECT_FALSE(tac_lower_traps(m, ZIRK_TARGET_LINUX));
        EXPECT_EQ(m->fn_count, fns);
        EXPECT_EQ(tac_text_of(m), before);
    }
    codegen_set_threads(saved);
}

}  // namespace
