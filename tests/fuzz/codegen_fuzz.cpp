// libFuzzer target: any module the TAC text reader accepts, through code
// generation and the writer of linux, win64 or uefi, on the stack-slot or
// the planned path (both picked from the input). Neither may crash, hang or
// read outside its input; a refusal is fine.
#include <cstdio>
#include <cstdlib>

#include "codegen/codegen.h"
#include "tac/tac_text.h"
#include "writers/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    static const TargetId k_targets[3] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_UEFI};
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    TacTextError err;
    TacModule *m = tac_text_read(arena, reinterpret_cast<const char *>(data), size, &err);
    if (m) {
        m->want_symbol_map = size & 1;
        x64_codegen_set_plan((size / 3) & 1);
        u8 *bytes = nullptr;
        u32 n = 0;
        zirk_emit_executable(arena, m, k_targets[size % 3], "fuzz", nullptr, &bytes, &n);
        free(bytes);
        free(m->symbol_map);
    }
    zirk_arena_destroy(arena);
    return 0;
}
