/*
 * Runs tac_add_profiling on small text modules made of three hook functions and a main. Refusals
 * are judged by comparing the module's text before and after, success by the instructions placed
 * in main and the function added to the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "tac/tac_profile.h"
#include "tac_roundtrip.h"

namespace {

// Order matters: __prof_add_symbol comes first so that a substr from __prof_begin drops just that
// hook.
const std::string k_hooks =
    "fn __prof_add_symbol (params=3, locals=0, regs=3):\n  bb0:\n    ret\n"
    "fn __prof_begin (params=2, locals=0, regs=2):\n  bb0:\n    ret\n"
    "fn __prof_end (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";
const std::string k_main = "fn main (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";

struct ProfileFixture : TacTextFixture {};

TEST_F(ProfileFixture, MissingHookOrMainLeavesTheModule) {
    const std::string cases[] = {
        k_main,
        k_hooks,
        k_hooks.substr(k_hooks.find("fn __prof_begin")) + k_main,
        "fn main (params=0, locals=0, regs=0):\n" + k_hooks,  // main only declared
    };
    for (const std::string &text : cases) {
        TacModule *m = read(text);
        std::string before = tac_text_of(m);
        EXPECT_FALSE(tac_add_profiling(m, "x", 1));
        EXPECT_EQ(tac_text_of(m), before);
    }
    EXPECT_FALSE(tac_add_profiling(nullptr, nullptr, 0));
}

// Without a label __prof_begin gets an empty text and 0; a root range past the
// function table searches every function for main.
TEST_F(ProfileFixture, NoLabelAndAnInvalidRootRange) {
    TacModule *m = read("module root=3,9\n" + k_hooks + k_main);
    ASSERT_TRUE(tac_add_profiling(m, nullptr, 0));
    EXPECT_EQ(m->profiling, 1);
    // The hooks take indices 0 to 2, so main is 3 and the added function is 4.
    const TacBlock &b = m->fns[3].blocks[0];
    ASSERT_GE(b.instr_count, 3u);
    EXPECT_EQ(b.instrs[1].op, static_cast<u32>(TAC_CONST_STR));
    EXPECT_EQ(tac_module_string_len(m, static_cast<u32>(b.instrs[1].a.value)), 0u);
    EXPECT_EQ(b.instrs[2].a.value, 0);
    EXPECT_EQ(std::string(m->fns[4].name, m->fns[4].name_len), "__zirk_prof_symbols");
    EXPECT_TRUE(tac_round_trips(m));
}

}  // namespace
