// libFuzzer target: the compile driver over a few modules that import each
// other. The input is cut at "\n----\n" into at most four module texts; module
// i imports every later one (m1, m2, ... under their own names, a DAG) before
// its own text. The whole program is resolved, checked, lowered and merged;
// a compile that gives no module has reported an error, and a merged module
// reads back from its TAC text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_diag.h"
#include "fuzz_tac.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    if (in.find('\0') != std::string::npos) return 0;
    std::string parts[4];
    u32 n = 0;
    size_t at = 0;
    while (n < 4) {
        size_t cut = in.find("\n----\n", at);
        if (cut == std::string::npos || n == 3) {
            parts[n++] = in.substr(at);
            break;
        }
        parts[n++] = in.substr(at, cut - at);
        at = cut + 6;
    }
    std::string texts[4], path_text[4];
    const char *tp[4], *pp[4];
    for (u32 i = 0; i < n; i++) {
        for (u32 j = i + 1; j < n; j++) texts[i] += "import m" + std::to_string(j) + " from \"m" + std::to_string(j) + "\";\n";
        texts[i] += parts[i];
        path_text[i] = "m" + std::to_string(i) + ".zirk";
        tp[i] = texts[i].c_str();
        pp[i] = path_text[i].c_str();
    }
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    Seen seen = {0};
    TacModule *t = zirk_compile_multi(arena, tp, pp, n, nullptr, 0, check_diag, &seen);
    if (!t && seen.errors == 0 && !zirk_arena_out_of_memory(arena)) abort();
    if (t) check_tac_text(arena, t);
    zirk_arena_destroy(arena);
    return 0;
}
