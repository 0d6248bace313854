// libFuzzer target: any module the TAC text reader accepts without its range
// checks (numbers of registers, blocks, functions, strings and globals that
// lie outside what the module declares) through every whole-module pass, for
// a target picked from the input. No pass may crash or hang on such a module,
// and what the passes leave must still be writable.
#include <cstdio>
#include <cstdlib>

#include "tac/tac_text.h"
#include "../tac/tac_every_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    TacTextError err;
    TacModule *m = tac_text_read_flags(arena, reinterpret_cast<const char *>(data), size, TAC_TEXT_UNCHECKED, &err);
    FILE *out = fopen("/dev/null", "w");
    if (m && out) {
        TargetId target = static_cast<TargetId>(size % ZIRK_TARGET_COUNT);
        tac_run_every_pass(m, target, size & 1, out, "fuzz");
        tac_text_write(m, out);
    }
    if (out) fclose(out);
    zirk_arena_destroy(arena);
    return 0;
}
