// The fuzz targets' check that a module they made reads back from its TAC
// text (an abort when it does not and memory did not run out).
#pragma once
#include <cstdio>
#include <cstdlib>

#include "tac/tac_text.h"

namespace {

void check_tac_text(ZirkArena *arena, const TacModule *t) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f) return;
    bool wrote = tac_text_write(t, f);
    fclose(f);
    TacTextError err;
    if (wrote && !tac_text_read(arena, buf, len, &err) && !zirk_arena_out_of_memory(arena)) abort();
    free(buf);
}

}  // namespace
