// The trap routine and the stack guard's handler of the host's own target
// (win64 under Windows, linux elsewhere) run by the machine: the routine's
// C calls (GetStdHandle, WriteFile, ExitProcess, or write and exit) must write
// exactly the trap text to standard error and end the process with 101.
// Each run that ends the process runs in a child (a death test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tac/tac_stack_guard.h"
#include "tac/tac_text.h"
#include "tac/tac_trap.h"
#include "vm/vm.h"

namespace {

#ifdef _WIN32
const TargetId k_host = ZIRK_TARGET_WIN64;
// hook(text, len): writes "hook: " and the text through the routine's own imports.
const char k_hook[] =
    "fn GetStdHandle (params=1, locals=0, regs=1):\n"
    "  result i64\n"
    "  link lib=\"kernel32.dll\"\n"
    "fn WriteFile (params=5, locals=0, regs=5):\n"
    "  result i32\n"
    "  link lib=\"kernel32.dll\"\n"
    "fn hook (params=2, locals=0, regs=9):\n"
    "  kinds: r0=ptr r1=u64 r4=ptr\n"
    "  bb0:\n"
    "    %r2 = const_int -12\n"
    "    arg %r2, 0\n"
    "    %r3 = call @GetStdHandle, argc=1\n"
    "    %r4 = alloca 8\n"
    "    %r5 = const_str \"hook: \"\n"
    "    %r6 = const_int 6\n"
    "    %r7 = const_int 0\n"
    "    arg %r3, 0\n"
    "    arg %r5, 1\n"
    "    arg %r6, 2\n"
    "    arg %r4, 3\n"
    "    arg %r7, 4\n"
    "    %r8 = call @WriteFile, argc=5\n"
    "    arg %r3, 0\n"
    "    arg %r0, 1\n"
    "    arg %r1, 2\n"
    "    arg %r4, 3\n"
    "    arg %r7, 4\n"
    "    %r8 = call @WriteFile, argc=5\n"
    "    ret\n";
#else
const TargetId k_host = ZIRK_TARGET_LINUX;
const char k_hook[] =
    "fn write (params=3, locals=0, regs=3):\n"
    "  result i64\n"
    "  link lib=\"libc.so.6\"\n"
    "fn hook (params=2, locals=0, regs=6):\n"
    "  kinds: r0=ptr r1=u64\n"
    "  bb0:\n"
    "    %r2 = const_int 2\n"
    "    %r3 = const_str \"hook: \"\n"
    "    %r4 = const_int 6\n"
    "    arg %r2, 0\n"
    "    arg %r3, 1\n"
    "    arg %r4, 2\n"
    "    %r5 = call @write, argc=3\n"
    "    arg %r2, 0\n"
    "    arg %r0, 1\n"
    "    arg %r1, 2\n"
    "    %r5 = call @write, argc=3\n"
    "    ret\n";
#endif

const char k_traps[] =
    "strings:\n"
    "  [0] \"trap: cut at the zero byte at k.zk:7:1\\n\\x00not this\"\n"
    "global [0] __zirkrt_trap_hook kind=ptr\n"
    "fn t_div (params=0, locals=0, regs=1):\n"
    "  bb0:\n"
    "    trap \"trap: division by zero at k.zk:4:9\\n\" at \"k.zk\":4:9\n"
    "    ret\n"
    "fn t_cut (params=0, locals=0, regs=1):\n"
    "  bb0:\n"
    "    trap str[0] at \"k.zk\":7:1\n"
    "    ret\n"
    "fn t_hook (params=0, locals=0, regs=1):\n"
    "  kinds: r0=fn\n"
    "  bb0:\n"
    "    %r0 = fn_addr @hook\n"
    "    store_global 0, %r0\n"
    "    trap \"trap: hooked at h.zk:2:5\\n\" at \"h.zk\":2:5\n"
    "    ret\n"
    "fn pick (params=1, locals=0, regs=3):\n"
    "  result i64\n"
    "  bb0:\n"
    "    %r1 = const_int 0\n"
    "    %r2 = cmp_lt %r0, %r1\n"
    "    branch %r2, bb1, bb2\n"
    "  bb1:\n"
    "    trap \"trap: negative count at k.zk:10:4\\n\" at \"k.zk\":10:4\n"
    "    ret\n"
    "  bb2:\n"
    "    %r1 = add %r0, %r0\n"
    "    ret %r1\n";

struct Lowered {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    TacModule *m = nullptr;
    ~Lowered() { zirk_arena_destroy(arena); }
    u32 fn(const char *name) const {
        for (u32 i = 0; i < m->fn_count; i++)
            if (m->fns[i].name_len == strlen(name) && memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0) return i;
        ADD_FAILURE() << "no function " << name;
        return TAC_NONE;
    }
    bool read(const std::string &text) {
        TacTextError err;
        m = tac_text_read(arena, text.data(), text.size(), &err);
        EXPECT_NE(m, nullptr) << err.line << ":" << err.col << ": " << err.message;
        return m != nullptr;
    }
};

// Runs fn on a fresh machine; what it returns, or 0 with the error in *err.
u64 run(TacModule *m, u32 fn, u64 arg, std::string *err = nullptr) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    VmState *vm = zirk_vm_create(m, &o);
    u64 r = zirk_vm_call(vm, fn, &arg, 1);
    if (err) *err = vm->error ? vm->error : "";
    zirk_vm_destroy(vm);
    return r;
}

TEST(VmTrapRoutineDeathTest, EndsTheProcessWithTheTextAnd101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Lowered l;
    ASSERT_TRUE(l.read(std::string(k_traps) + k_hook));
    ASSERT_TRUE(tac_lower_traps(l.m, k_host));
    for (u32 f = 0; f < l.m->fn_count; f++)
        for (u32 b = 0; b < l.m->fns[f].block_count; b++)
            for (u32 i = 0; i < l.m->fns[f].blocks[b].instr_count; i++)
                ASSERT_NE(l.m->fns[f].blocks[b].instrs[i].op, static_cast<u32>(TAC_TRAP));
    EXPECT_EXIT(run(l.m, l.fn("t_div"), 0), testing::ExitedWithCode(101), "^trap: division by zero at k\\.zk:4:9\n$");
    EXPECT_EXIT(run(l.m, l.fn("t_cut"), 0), testing::ExitedWithCode(101), "^trap: cut at the zero byte at k\\.zk:7:1\n$");
    EXPECT_EXIT(run(l.m, l.fn("pick"), static_cast<u64>(-3)), testing::ExitedWithCode(101),
                "^trap: negative count at k\\.zk:10:4\n$");
    EXPECT_EXIT(run(l.m, l.fn("t_hook"), 0), testing::ExitedWithCode(101),
                "^trap: hooked at h\\.zk:2:5\nhook: trap: hooked at h\\.zk:2:5\n$");
    // No failed check: the program goes on.
    std::string err;
    EXPECT_EQ(run(l.m, l.fn("pick"), 21, &err), 42u);
    EXPECT_EQ(err, "");
}

// Recursions without end stop when the frames pass 64 MiB, in both loops,
// with the text of a stack overflow at the recursive call: about 700,000
// small frames (the machine's calls do not nest on its own stack, which must
// hold out) or 67 of almost 1 MiB.
TEST(VmDeepRecursion, StopsAt64MiBOfFrames) {
    Lowered l;
    ASSERT_TRUE(l.read("fn down (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 1\n"
                       "    %r2 = add %r0, %r1\n    arg %r2, 0\n    %r2 = call @down, argc=1 at \"d.zk\":4:9\n    ret %r2\n"
                       "fn big (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = alloca 1000000\n"
                       "    arg %r0, 0\n    %r2 = call @big, argc=1 at \"d.zk\":8:3\n    ret %r2\n"));
    struct {
        const char *fn, *text;
    } cases[] = {{"down", "trap: stack overflow at d.zk:4:9\n"}, {"big", "trap: stack overflow at d.zk:8:3\n"}};
    for (const auto &c : cases)
        for (bool checked : {false, true}) {
            VmState *vm = zirk_vm_create(l.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = checked;
            u64 arg = 0;
            zirk_vm_call(vm, l.fn(c.fn), &arg, 1);
            EXPECT_TRUE(vm->trapped) << c.fn;
            EXPECT_STREQ(vm->error, c.text) << c.fn << " checked " << checked;
            zirk_vm_destroy(vm);
        }
}

// The stack limit counts what the running frames hold, no more: on one
// machine, recursion without end stops at the same depth however often it
// runs, after a trap or after a deep recursion that returned, in both loops
// (the frames of the inline calls and of the general way alike).
TEST(VmDeepRecursion, StackLimitStopsAtTheSameDepthEveryRun) {
    Lowered l;
    ASSERT_TRUE(l.read("fn down (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 1\n"
                       "    %r2 = add %r0, %r1\n    arg %r2, 0\n    %r2 = call @down, argc=1 at \"d.zk\":4:9\n    ret %r2\n"
                       "fn count (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n"
                       "    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb1, bb2\n  bb1:\n    %r1 = const_int 1\n"
                       "    %r3 = sub %r0, %r1\n    arg %r3, 0\n    %r3 = call @count, argc=1 at \"d.zk\":12:9\n"
                       "    %r3 = add %r3, %r1\n    ret %r3\n  bb2:\n    ret %r0\n"));
    u32 first = 0;
    for (bool checked : {false, true}) {
        VmState *vm = zirk_vm_create(l.m, nullptr);
        ASSERT_NE(vm, nullptr);
        vm->checked = checked;
        vm->want_trace = true;
        for (int round = 0; round < 3; round++) {
            u64 arg = 0;
            zirk_vm_call(vm, l.fn("down"), &arg, 1);
            ASSERT_TRUE(vm->trapped) << checked << " " << round;
            EXPECT_STREQ(vm->error, "trap: stack overflow at d.zk:4:9\n");
            EXPECT_EQ(vm->depth, 0u);
            EXPECT_EQ(vm_stack_bytes(vm), 0);
            if (!first) first = vm->trace_count;
            EXPECT_GT(vm->trace_count, 100000u);
            EXPECT_EQ(vm->trace_count, first) << checked << " " << round;
            vm->error = nullptr;
            vm->trapped = false;
            vm->trap_kind = 0;
            vm->trace_taken = false;
            vm->trace_count = 0;
            // A deep recursion that fits (its frames are larger) and returns.
            u64 n = first / 2;
            EXPECT_EQ(zirk_vm_call(vm, l.fn("count"), &n, 1), n) << checked << " " << round;
            EXPECT_EQ(vm->error, nullptr);
            EXPECT_EQ(vm->depth, 0u);
        }
        zirk_vm_destroy(vm);
    }
}

// The guard's handler, called as the system calls it for a fault.
TEST(VmStackGuardDeathTest, HandlerReportsOnlyAStackOverflow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Lowered l;
    ASSERT_TRUE(l.read("fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 0\n    ret %r0\n"));
    tac_add_stack_guard(l.m, k_host);
    u32 h = l.fn("__zirk_stack_handler");
    ASSERT_NE(h, TAC_NONE);
    VmOptions o;
    memset(&o, 0, sizeof o);
    VmState *vm = zirk_vm_create(l.m, &o);
    ASSERT_NE(vm, nullptr);
#ifdef _WIN32
    // The exception pointers record: its first field points at the exception record.
    u32 record[2] = {0xC00000FDu, 0};
    void *pointers[2] = {record, nullptr};
    u64 arg = reinterpret_cast<u64>(pointers);
    EXPECT_EXIT(zirk_vm_call(vm, h, &arg, 1), testing::ExitedWithCode(101), "^trap: stack overflow\n$");
    record[0] = 0xC0000005u;  // an access violation passes on to the next handler
    EXPECT_EQ(zirk_vm_call(vm, h, &arg, 1), 0u);
    EXPECT_EQ(vm->error, nullptr);
#else
    // The stack taken as [low, top]; the fault address at siginfo offset 16.
    const u64 top = 0x7000000000ull, low = top - 0x900000;
    *zirk_vm_global_slot(vm, 1) = top;
    *zirk_vm_global_slot(vm, 2) = low;
    u64 info[16] = {};
    u64 args[3] = {11, reinterpret_cast<u64>(info), 0};
    for (u64 at : {top, top - 8, low}) {
        info[2] = at;
        EXPECT_EXIT(zirk_vm_call(vm, h, args, 3), testing::ExitedWithCode(101), "^trap: stack overflow\n$") << at;
    }
    // Outside the range (a null access, an address above the top) the default
    // action is put back and the handler returns; that happens in a child,
    // since it changes the process's handling of the signal.
    for (u64 at : {u64{0}, low - 1, top + 1}) {
        info[2] = at;
        EXPECT_EXIT(
            {
                zirk_vm_call(vm, h, args, 3);
                fflush(stderr);
                _exit(vm->error ? 1 : 7);
            },
            testing::ExitedWithCode(7), "^$")
            << at;
    }
#endif
    zirk_vm_destroy(vm);
}

}  // namespace
