// zirk-dev facts: checks a source file as `zirk-dev check` does, with the
// language server's observer installed, and prints every symbol fact in the
// order received, one per line:
//
//   LINE:COL<TAB>KIND<TAB>NAME<TAB>TEXT
//
// names and hover texts escaped as `zirk-dev tokens` writes token texts.
// Diagnostics go to stderr; exit 0 when the file checks, 1 when it reports
// errors, 2 on usage or an unreadable file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "dev.h"
#include "front/regions.h"

static void print_fact(const SymbolFact *f, void *) {
    printf("%u:%u\t%u\t", f->loc.line, f->loc.col, f->kind);
    dev_put_escaped(f->name, f->name_len);
    putchar('\t');
    dev_put_escaped(f->text, strlen(f->text));
    putchar('\n');
}

int dev_facts(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: zirk-dev facts FILE\n");
        return 2;
    }
    const char *path = argv[1];
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "check")) {
        free(text);
        return 2;
    }
    src.opts.style = 0;
    src.opts.color = false;
    src.opts.error_count = 0;
    AstModule *m = zirk_parse_source(src.arena, text, len, path, zirk_diag_render_fn, &src.opts);
    int rc = 1;
    if (m) {
        zirk_typecheck_observe(m, print_fact, nullptr);
        bool ok = zirk_typecheck(src.arena, m, zirk_diag_render_fn, &src.opts);
        zirk_typecheck_observe(nullptr, nullptr, nullptr);
        rc = ok && src.opts.error_count == 0 ? 0 : 1;
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}
