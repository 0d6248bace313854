// libFuzzer target: any module the TAC text reader accepts, through code
// generation and the writer of linux, win64, uefi, linux-arm64, macos-arm64
// or macos (picked from the input), as an executable, or as a library or
// object for the ARM64 and macOS targets; x86-64 on the stack-slot or the
// planned path (also picked from the input).
// Neither may crash, hang or read outside its input; a refusal is fine.
#include <cstdio>
#include <cstdlib>

#include "codegen/codegen.h"
#include "tac/tac_text.h"
#include "writers/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    static const TargetId k_targets[6] = {ZIRK_TARGET_LINUX, ZIRK_TARGET_WIN64, ZIRK_TARGET_UEFI,
                                          ZIRK_TARGET_LINUX_ARM64, ZIRK_TARGET_MACOS_ARM64, ZIRK_TARGET_MACOS};
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    TacTextError err;
    TacModule *m = tac_text_read(arena, reinterpret_cast<const char *>(data), size, &err);
    if (m) {
        m->want_symbol_map = size & 1;
        x64_codegen_set_plan((size / 3) & 1);
        u8 *bytes = nullptr;
        u32 n = 0;
        TargetId t = k_targets[size % 6];
        u32 kind = size % 6 >= 3 ? (size / 6) % 3 : 0;
        if (kind == 0) zirk_emit_executable(arena, m, t, "fuzz", nullptr, &bytes, &n);
        else if (kind == 1) zirk_emit_library(arena, m, t, "libfuzz", &bytes, &n);
        else zirk_emit_object(arena, m, t, &bytes, &n);
        free(bytes);
        free(m->symbol_map);
    }
    zirk_arena_destroy(arena);
    return 0;
}
