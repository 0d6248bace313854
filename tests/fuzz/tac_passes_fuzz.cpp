// libFuzzer target: any module the TAC text reader accepts without its range
// checks (numbers of registers, blocks, functions, strings and globals that
// lie outside what the module declares) through every whole-module pass, for
// a target picked from the input. No pass may crash or hang on such a module,
// and what the passes leave must still be writable.
#include <cstdio>
#include <cstdlib>

#include "tac/tac_cpu.h"
#include "tac/tac_dce.h"
#include "tac/tac_fmod.h"
#include "tac/tac_frozen.h"
#include "tac/tac_profile.h"
#include "tac/tac_purity.h"
#include "tac/tac_stack_guard.h"
#include "tac/tac_text.h"
#include "tac/tac_trap.h"

static void ignore_diag(const Diagnostic *, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    TacTextError err;
    TacModule *m = tac_text_read_flags(arena, reinterpret_cast<const char *>(data), size, TAC_TEXT_UNCHECKED, &err);
    FILE *out = fopen("/dev/null", "w");
    if (m && out) {
        TargetId target = static_cast<TargetId>(size % ZIRK_TARGET_COUNT);
        tac_check_operator_purity(m, ignore_diag, nullptr);
        tac_expand_float_mod(m);
        tac_needs_runtime_alloc(m);
        tac_add_frozen_checks(m);
        tac_add_profiling(m, "fuzz", 4);
        TacDceOptions o = {static_cast<u8>(size & 1), nullptr, out};
        tac_dce(m, &o);
        tac_add_stack_guard(m, target);
        tac_lower_cpu_features(m, target);
        tac_lower_traps(m, target);
        tac_text_write(m, out);
    }
    if (out) fclose(out);
    zirk_arena_destroy(arena);
    return 0;
}
