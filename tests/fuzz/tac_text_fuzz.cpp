// libFuzzer target: any byte string through the TAC text reader. The reader
// must neither crash nor hang, must fill its error on failure, and a module it
// accepts must be written, read back and dumped the same.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tac/tac_dump.h"
#include "tac/tac_text.h"

namespace {

// The text a writer call produces, in a malloc buffer.
template <typename F>
char *capture(F fn, size_t *len) {
    char *buf = nullptr;
    FILE *f = open_memstream(&buf, len);
    if (!f) return nullptr;
    fn(f);
    fclose(f);
    return buf;
}

}  // namespace

// One reading, checked or not; a module read back from the writer's text
// must dump as the one read.
static void read_once(const unsigned char *data, size_t size, u32 flags) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return;
    TacTextError err;
    TacModule *m = tac_text_read_flags(arena, reinterpret_cast<const char *>(data), size, flags, &err);
    if (!m) {
        if (!err.message[0]) abort();  // a failure always says why
        if (err.line == 0 && !zirk_arena_out_of_memory(arena)) abort();  // only exhaustion has no place
    } else {
        size_t tlen = 0, d1len = 0, d2len = 0;
        char *text = capture([&](FILE *f) { if (!tac_text_write(m, f)) abort(); }, &tlen);
        char *d1 = capture([&](FILE *f) { tac_dump_module(m, f); }, &d1len);
        ZirkArena *a2 = zirk_arena_create(0);
        TacModule *back = a2 && text ? tac_text_read_flags(a2, text, tlen, flags, &err) : nullptr;
        if (a2 && text && !back) abort();  // the writer's text always reads back
        if (back) {
            char *d2 = capture([&](FILE *f) { tac_dump_module(back, f); }, &d2len);
            if (d1 && d2 && (d1len != d2len || memcmp(d1, d2, d1len) != 0)) abort();
            free(d2);
        }
        zirk_arena_destroy(a2);
        free(text);
        free(d1);
    }
    zirk_arena_destroy(arena);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    read_once(data, size, 0);
    read_once(data, size, TAC_TEXT_UNCHECKED);
    return 0;
}
