// zirk-dev parse: parses a whole source file (all its regions) or one
// expression and shows its diagnostics the way a command-line host renders
// them.
//
//   parse FILE [--dump]   exit 0 when a module came back, 1 when not, 2 on
//                         usage or an unreadable file; --dump prints it
//   parse --expr TEXT     prints the expression the text parses to
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "dev.h"
#include "front/ast_print.h"
#include "front/parse.h"
#include "front/parser.h"
#include "front/regions.h"

static bool stderr_is_terminal(void) {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

static int parse_usage(void) {
    fprintf(stderr, "usage: zirk-dev parse FILE [--dump] | parse --expr TEXT\n");
    return 2;
}

// Parses text as the file `path`; prints the module (dump) or the one
// expression (expr_only). Returns the exit code.
static int run_parse(const char *path, const char *text, u64 len, bool dump, bool expr_only) {
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "parse")) return 2;
    ZirkArena *arena = src.arena;
    ZirkScanner *s = src.scanner;
    DiagRenderOptions &opts = src.opts;
    opts.style = 1;
    opts.color = stderr_is_terminal();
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
        rc = m ? 0 : 1;
        if (m && dump) zirk_ast_dump(m, stdout);
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(arena);
    return rc;
}

int dev_parse(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--expr") == 0)
        return run_parse("<expr>", argv[2], strlen(argv[2]), false, true);
    bool dump = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--dump") == 0 && !dump) dump = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return parse_usage();
    }
    if (!path) return parse_usage();
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    int rc = run_parse(path, text, len, dump, false);
    free(text);
    return rc;
}
