// libFuzzer target: any byte string as a whole source file, through the
// region splitter and every region reader, then the style pass and the #test
// region's two passes and merges, and every module that comes back through
// the printer. Nothing may crash or hang; a step that fails must have
// reported (unless the arena ran out), and diagnostics must be well formed.
// The input is read as a script, so its translation-file imports stay in the
// working directory.
#include <cstdio>
#include <cstdlib>

#include "front/ast_print.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "front/style.h"
#include "front/test_region.h"

namespace {

struct Seen {
    unsigned count;
};

void check_diag(const Diagnostic *d, void *user) {
    if (!d || !d->message || d->message[0] == '\0' || d->severity > DIAG_ERROR) abort();
    if (d->loc.line == 0 || d->loc.col == 0) abort();
    if (d->severity == DIAG_ERROR) static_cast<Seen *>(user)->count++;
}

FILE *sink() {
    static FILE *f = fopen("/dev/null", "w");
    return f;
}

// A step's result: a failure needs an error report, unless memory ran out.
void expect(bool ok, const Seen &seen, unsigned before, ZirkArena *arena) {
    if (!ok && seen.count == before && !zirk_arena_out_of_memory(arena)) abort();
}

// The check path of a #test region: tests, fixtures, then both merges.
void read_tests(ZirkArena *arena, AstModule *m, const char *text, size_t size, Seen *seen) {
    SourceText src = {"fuzz.zirk", text, size};
    SourceRegions rs;
    if (zirk_split_regions(&src, &rs, nullptr, nullptr) != 0) return;
    const SourceRegion *r = nullptr;
    for (u32 i = 0; i < rs.count; i++)
        if (rs.regions[i].kind == REGION_TEST) r = &rs.regions[i];
    if (!r || !r->length) return;
    ZirkScanner *s = zirk_scanner_create(arena, r->text, r->length, "fuzz.zirk");
    if (!s) return;
    zirk_scanner_set_line(s, r->first_line);
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    unsigned before = seen->count;
    AstFn *fns = zirk_parse_tests_of(arena, s, m, check_diag, seen, &consts, &vars);
    expect(fns != nullptr, *seen, before, arena);
    if (!fns) return;
    before = seen->count;
    AstModule *fixtures =
        zirk_parse_test_fixtures_of(arena, r->text, r->length, "fuzz.zirk", r->first_line, m, check_diag, seen);
    if (seen->count != before) return;
    before = seen->count;
    bool merged = zirk_merge_test_region(arena, m, fns, consts, vars, check_diag, seen);
    expect(merged, *seen, before, arena);
    if (!merged || !fixtures) return;
    before = seen->count;
    expect(zirk_merge_test_fixtures(arena, m, fixtures, check_diag, seen), *seen, before, arena);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    const char *text = reinterpret_cast<const char *>(data);
    Seen seen = {0};
    AstModule *m = zirk_parse_script_source(arena, text, size, "fuzz.zirk", check_diag, &seen);
    expect(m != nullptr, seen, 0, arena);
    if (m && seen.count) abort();  // a report means no module
    if (m) {
        unsigned before = seen.count;
        expect(zirk_style_module(arena, m, nullptr, nullptr, check_diag, &seen), seen, before, arena);
        read_tests(arena, m, text, size, &seen);
        if (sink()) zirk_ast_dump(m, sink());
    }
    zirk_arena_destroy(arena);
    return 0;
}
