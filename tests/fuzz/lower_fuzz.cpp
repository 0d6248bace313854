// libFuzzer target: any byte string as a whole source file, through the
// parser, the type checker and lowering, and the lowered module through the
// TAC text writer and reader. Lowering of a module the checker accepted never
// crashes; when it fails it has reported an error, and a module it returns
// reads back from its text.
#include <cstdio>
#include <cstdlib>

#include "check/check.h"
#include "front/regions.h"
#include "fuzz_diag.h"
#include "fuzz_tac.h"
#include "lower/lower.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    Seen seen = {0};
    AstModule *m = zirk_parse_source(arena, reinterpret_cast<const char *>(data), size, "fuzz.zirk", check_diag, &seen);
    if (m && zirk_typecheck(arena, m, check_diag, &seen) && seen.errors == 0) {
        TacModule *t = zirk_lower(arena, m, check_diag, &seen);
        if (!t && seen.errors == 0 && !zirk_arena_out_of_memory(arena)) abort();
        if (t) check_tac_text(arena, t);
    }
    zirk_arena_destroy(arena);
    return 0;
}
