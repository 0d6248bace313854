// Whole-module passes over modules read without the text form's range checks:
// registers, blocks, functions, strings and globals named past what the module
// declares. No pass may crash, hang or touch memory outside the module (the
// sanitizer build sees the last); what a pass leaves must still be writable.
#include <gtest/gtest.h>

#include <string>

#include "tac/tac_cpu.h"
#include "tac/tac_dce.h"
#include "tac/tac_fmod.h"
#include "tac/tac_frozen.h"
#include "tac/tac_profile.h"
#include "tac/tac_purity.h"
#include "tac/tac_stack_guard.h"
#include "tac/tac_trap.h"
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
};

void ignore_diag(const Diagnostic *, void *) {}

TEST(TacMalformed, EveryPassCopes) {
    for (const Malformed &c : k_cases)
        for (TargetId t = 0; t < ZIRK_TARGET_COUNT; t++) {
            SCOPED_TRACE(std::string(c.what) + " on " + zirk_target_name(t));
            ZirkArena *a = zirk_arena_create(0);
            TacTextError err;
            TacModule *m = tac_text_read_flags(a, c.text.data(), c.text.size(), TAC_TEXT_UNCHECKED, &err);
            ASSERT_NE(m, nullptr) << err.line << ":" << err.col << ": " << err.message;
            tac_check_operator_purity(m, ignore_diag, nullptr);
            tac_expand_float_mod(m);
            tac_needs_runtime_alloc(m);
            tac_add_frozen_checks(m);
            tac_add_profiling(m, "x", 1);
            TacDceOptions o = {static_cast<u8>(t & 1), nullptr, nullptr};
            tac_dce(m, &o);
            tac_add_stack_guard(m, t);
            tac_lower_cpu_features(m, t);
            tac_lower_traps(m, t);
            EXPECT_FALSE(tac_text_of(m).empty());
            zirk_arena_destroy(a);
        }
}

}  // namespace
