// libFuzzer target: any byte string through the scanner and the module
// parser, and every tree that comes back through the printer. The parser must
// neither crash nor hang, must report whenever it returns no tree (unless the
// arena ran out), and must deliver well-formed diagnostics.
#include <cstdio>
#include <cstdlib>

#include "front/ast_print.h"
#include "front/parse.h"
#include "front/parser.h"

namespace {

struct Seen {
    unsigned count;
};

void check_diag(const Diagnostic *d, void *user) {
    // Every field a renderer reads must be usable.
    if (!d || !d->message || d->message[0] == '\0' || d->severity > DIAG_ERROR) abort();
    if (d->loc.line == 0 || d->loc.col == 0) abort();
    static_cast<Seen *>(user)->count++;
}

FILE *sink() {
    static FILE *f = fopen("/dev/null", "w");
    return f;
}

// One parse of the input, through the public entry or in the given mode;
// aborts on a broken contract.
void parse_once(const unsigned char *data, size_t size, bool entry, bool shader_mode, u32 profile) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return;
    ZirkScanner *scanner =
        zirk_scanner_create(arena, reinterpret_cast<const char *>(data), size, "fuzz.zirk");
    if (scanner) {
        Seen seen = {0};
        AstModule *m = entry ? zirk_parse(arena, scanner, check_diag, &seen)
                             : zp::parse_module(arena, scanner, check_diag, &seen, shader_mode, profile);
        if (m && seen.count) abort();  // a report means no tree
        if (!m && !seen.count && !zirk_arena_out_of_memory(arena)) abort();  // silent failure
        if (m && sink()) zirk_ast_dump(m, sink());
    }
    zirk_arena_destroy(arena);
}

}  // namespace

// Each input is read as zirk_parse reads it (profile t2), and once more as a
// #shader region of a t0 module, where stage words, parameter qualifiers,
// `shared` variables and the `string` word take their other readings.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    parse_once(data, size, true, false, AST_PROFILE_T2);
    parse_once(data, size, false, true, AST_PROFILE_T0);
    return 0;
}
