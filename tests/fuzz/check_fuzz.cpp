// libFuzzer target: any byte string as a whole source file, through
// zirk_parse_source and the type checker. Nothing may crash or hang; a check
// that fails must have reported an error (unless the arena ran out), and
// every diagnostic must be well formed.
#include <cstdlib>

#include "check/check.h"
#include "front/regions.h"
#include "fuzz_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    Seen seen = {0};
    AstModule *m = zirk_parse_source(arena, reinterpret_cast<const char *>(data), size, "fuzz.zirk", check_diag, &seen);
    if (m) {
        unsigned before = seen.errors;
        bool ok = zirk_typecheck(arena, m, check_diag, &seen);
        if (!ok && seen.errors == before && !zirk_arena_out_of_memory(arena)) abort();
        if (ok && seen.errors != before) abort();
    }
    zirk_arena_destroy(arena);
    return 0;
}
