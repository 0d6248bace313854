// zirk-dev parse: parses a whole source file (all its regions) or one
// expression and shows its diagnostics the way a command-line host renders
// them.
//
//   parse FILE [--dump] [--tests]
//                         exit 0 when a module came back, 1 when not, 2 on
//                         usage or an unreadable file; --dump prints it;
//                         --tests also reads the #test region and merges its
//                         tests and fixtures into the module, stopping at the
//                         first step that reports an error
//   parse --expr TEXT     prints the expression the text parses to
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/ast_print.h"
#include "front/parse.h"
#include "front/parser.h"
#include "front/regions.h"
#include "front/test_region.h"

static int parse_usage(void) {
    fprintf(stderr, "usage: zirk-dev parse FILE [--dump] [--tests] | parse --expr TEXT\n");
    return 2;
}

// Renders every diagnostic and counts the errors, so each step of the test
// merge can tell whether it reported one.
struct CountingDiag {
    DiagRenderOptions *opts;
    u32 errors;
};

static void counting_diag(const Diagnostic *d, void *user) {
    CountingDiag *c = static_cast<CountingDiag *>(user);
    if (d->severity == DIAG_ERROR) c->errors++;
    zirk_diag_render_fn(d, c->opts);
}

// The #test region of the file merged into m, in the order a check follows:
// tests, fixtures, then the merges of both. False when a step reported.
bool dev_merge_tests(ZirkArena *arena, AstModule *m, const char *path, const char *text, u64 len,
                     DiagRenderOptions *opts) {
    CountingDiag count{opts, 0};
    SourceText src{path, text, len};
    SourceRegions rs;
    if (zirk_split_regions(&src, &rs, counting_diag, &count) != 0) return false;
    const SourceRegion *region = nullptr;
    for (u32 i = 0; i < rs.count; i++)
        if (rs.regions[i].kind == REGION_TEST) region = &rs.regions[i];
    if (!region || region->length == 0) return true;
    ZirkScanner *s = zirk_scanner_create(arena, region->text, region->length, path);
    if (!s) {
        fprintf(stderr, "zirk-dev: '%s' is too large to parse\n", path);
        return false;
    }
    zirk_scanner_set_line(s, region->first_line);
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    AstFn *fns = zirk_parse_tests_of(arena, s, m, counting_diag, &count, &consts, &vars);
    if (count.errors || !fns) return false;
    AstModule *fixtures = zirk_parse_test_fixtures_of(arena, region->text, region->length, path,
                                                      region->first_line, m, counting_diag, &count);
    if (count.errors) return false;
    if (!zirk_merge_test_region(arena, m, fns, consts, vars, counting_diag, &count)) return false;
    return zirk_merge_test_fixtures(arena, m, fixtures, counting_diag, &count);
}

// Parses text as the file `path`; prints the module (dump) or the one
// expression (expr_only). Returns the exit code.
static int run_parse(const char *path, const char *text, u64 len, bool dump, bool tests, bool expr_only) {
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "parse")) return 2;
    ZirkArena *arena = src.arena;
    ZirkScanner *s = src.scanner;
    DiagRenderOptions &opts = src.opts;
    opts.style = 1;
    opts.color = dev_stderr_is_terminal();
    int rc;
    if (expr_only) {
        Parser p;
        zp::parser_init(&p, arena, s, zirk_diag_render_fn, &opts);
        AstExpr *e = zp::parse_expr(&p, 0);
        if (!p.stopped && p.tok.kind != TOK_EOF) zp::error(&p, "expected the end of the expression");
        rc = p.failed ? 1 : 0;
        if (rc == 0) {
            zirk_ast_dump_expr(e, stdout, 0);
            putchar('\n');
        }
    } else {
        AstModule *m = zirk_parse_source(arena, text, len, path, zirk_diag_render_fn, &opts);
        if (m && tests && !dev_merge_tests(arena, m, path, text, len, &opts)) m = nullptr;
        rc = m ? 0 : 1;
        if (m && dump) zirk_ast_dump(m, stdout);
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(arena);
    return rc;
}

int dev_parse(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--expr") == 0)
        return run_parse("<expr>", argv[2], strlen(argv[2]), false, false, true);
    bool dump = false, tests = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--dump") == 0 && !dump) dump = true;
        else if (strcmp(argv[i], "--tests") == 0 && !tests) tests = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return parse_usage();
    }
    if (!path) return parse_usage();
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    int rc = run_parse(path, text, len, dump, tests, false);
    free(text);
    return rc;
}
