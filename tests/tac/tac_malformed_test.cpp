// Whole-module passes over modules read without the text form's range checks:
// registers, blocks, functions, strings and globals named past what the module
// declares. No pass may crash, hang or touch memory outside the module (the
// sanitizer build sees the last); what a pass leaves must still be writable.
#include <gtest/gtest.h>

#include <string>

#include "tac_every_pass.h"
#include "tac_roundtrip.h"

namespace {

const std::string k_frozen_runtime =
    "global [0] __rt_fz_min kind=i64\nglobal [1] __rt_fz_max kind=i64\n"
    "fn task_freeze (params=0, locals=0, regs=0):\n  module 1\n  bb0:\n    ret\n"
    "fn rt_frozen_check (params=3, locals=0, regs=3):\n  module 1\n  bb0:\n    ret\n";

struct Malformed {
    const char *what;
    std::string text;
};

const Malformed k_cases[] = {
    // A check raises the register count past a later store's register: the
    // frame marks must only cover the registers the function had.
    {"frozen: store through a register past the count",
     k_frozen_runtime + "fn main (params=1, locals=0, regs=1):\n  bb0:\n    call @task_freeze, argc=0\n"
                        "    store_ptr %r0, %r0\n    store_ptr %r5, %r0\n    ret\n"},
    {"dce: blocks, functions, strings and registers out of range",
     "strings:\n  [0] \"s\"\n"
     "component [0] 5 -1 99 -1 -1 -1 -1 -1 -1 spawnable\n"
     "fn main (params=1, locals=1, regs=2):\n  bb0:\n    store 5, %r0\n    %r1 = load 5\n"
     "    %r1 = const_str str[40]\n    trap str[41]\n    %r1 = fn_addr @fn[70]\n    arg %r90, 70\n    arg %r1, 3\n"
     "    %r1 = call @fn[80], argc=2\n    %r1 = call @fn[1], argc=9\n    branch %r99, bb7, bb8\n"
     "  bb1:\n    jump 40 -> bb40\n"
     "fn g (params=2, locals=0, regs=2):\n  asm win64=90 sysv=90 wrel=0:77 srel=0:1\n  bb0:\n"
     "    branch %r1, bb5, bb0\n    %r0 = const_int 0\n"},
    {"purity: operator methods with callees, globals and slots out of range",
     "global [0] g kind=i64\n"
     "fn op_add (params=2, locals=0, regs=2):\n  owner T\n  bb0:\n    %r9 = global_addr 7\n    arg %r9, 0\n"
     "    arg %r9, 63\n    %r1 = call @fn[1], argc=64\n    %r1 = call @fn[9], argc=1\n    store_global 9, %r0\n"
     "    store_ptr %r77, %r0\n    vec.add.i32x4 [%r88] <- %r1, %r2\n    %r66 = load 4\n    store 8, %r55\n    ret %r1\n"
     "fn bump (params=1, locals=0, regs=1):\n  owner T\n  bb0:\n    store_ptr %r0, %r0\n    ret\n"},
    {"fmod: float remainders of registers past the count",
     "fn f (params=0, locals=8, regs=1):\n  kinds: l6=f32 l7=f64\n  bb0:\n    %r0 = mod %r6, %r7\n"
     "    %r40 = mod %r7, %r30\n    ret %r0\n"},
    {"profile and the stack guard: main without instructions, a root range past the table",
     "module root=5,9\nfn __prof_add_symbol (params=3, locals=0, regs=3):\n  bb0:\n    ret\n"
     "fn __prof_begin (params=2, locals=0, regs=2):\n  bb0:\n    ret\n"
     "fn __prof_end (params=0, locals=0, regs=0):\n  bb0:\n    ret\n"
     "fn main (params=0, locals=0, regs=0):\n  bb0:\n  bb1:\n    ret\n    ret\n"},
    {"cpu features and traps: results past the count, a trap naming no string",
     "fn f (params=0, locals=0, regs=0):\n  bb0:\n    %r9 = cpu_features\n    trap str[3]\n"
     "    %r8 = cpu_features\n    ret\n"},
};

TEST(TacMalformed, EveryPassCopes) {
    for (const Malformed &c : k_cases)
        for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) {
            SCOPED_TRACE(std::string(c.what) + " on " + zirk_target_name(t));
            ZirkArena *a = zirk_arena_create(0);
            TacTextError err;
            TacModule *m = tac_text_read_flags(a, c.text.data(), c.text.size(), TAC_TEXT_UNCHECKED, &err);
            ASSERT_NE(m, nullptr) << err.line << ":" << err.col << ": " << err.message;
            tac_run_every_pass(m, t, t & 1, nullptr, "x");
            EXPECT_FALSE(tac_text_of(m).empty());
            zirk_arena_destroy(a);
        }
}

}  // namespace
