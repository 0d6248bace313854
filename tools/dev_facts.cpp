// zirk-dev facts: checks a source file as `zirk-dev check` does, with the
// language server's observer installed, and prints every symbol fact in the
// order received, one per line:
//
//   LINE:COL<TAB>KIND<TAB>NAME<TAB>TEXT
//
// names and hover texts escaped as `zirk-dev tokens` writes token texts.
// Diagnostics go to stderr; exit 0 when the file checks, 1 when it reports
// errors, 2 on usage or an unreadable file.
//
// zirk-dev complete FILE LINE COL: writes the marker identifier at that place
// (1-based line, byte column), checks the module with completion armed and
// prints "what: N" and one line per candidate in the order given:
//
//   KIND<TAB>NAME<TAB>LABEL<TAB>INSERT<TAB>DETAIL
//
// Diagnostics of the marked text are not shown; exit 0, or 2 on usage, an
// unreadable file or a place outside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "dev.h"
#include "front/regions.h"

static const char k_marker[] = "__zirk_complete__";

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

// The candidates, escaped, gathered until the check tells the place's kind.
struct Gathered {
    char *bytes;
    size_t len, cap;
    bool failed;
};

static void put(Gathered *g, const char *p, size_t n) {
    if (g->failed) return;
    if (g->len + n + 1 > g->cap) {
        size_t cap = g->cap ? g->cap * 2 : 4096;
        while (cap < g->len + n + 1) cap *= 2;
        char *nb = static_cast<char *>(realloc(g->bytes, cap));
        if (!nb) {
            g->failed = true;
            return;
        }
        g->bytes = nb;
        g->cap = cap;
    }
    memcpy(g->bytes + g->len, p, n);
    g->len += n;
}

static void put_escaped(Gathered *g, const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        switch (p[i]) {
        case '\\': put(g, "\\\\", 2); break;
        case '\t': put(g, "\\t", 2); break;
        case '\r': put(g, "\\r", 2); break;
        case '\n': put(g, "\\n", 2); break;
        default: put(g, p + i, 1); break;
        }
    }
}

static void gather_candidate(const SymbolFact *f, void *user) {
    Gathered *g = static_cast<Gathered *>(user);
    char kind[16];
    int w = snprintf(kind, sizeof kind, "%u\t", f->kind);
    put(g, kind, (size_t)w);
    put_escaped(g, f->name, f->name_len);
    put(g, "\t", 1);
    if (f->label) put_escaped(g, f->label, strlen(f->label));
    put(g, "\t", 1);
    if (f->insert) put_escaped(g, f->insert, strlen(f->insert));
    put(g, "\t", 1);
    put_escaped(g, f->text, strlen(f->text));
    put(g, "\n", 1);
}

static void ignore_diag(const Diagnostic *, void *) {}

static bool parse_u32(const char *p, u32 *out) {
    if (!*p) return false;
    u64 v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (u64)(*p - '0');
        if (v > 0xffffffffu) return false;
    }
    *out = (u32)v;
    return true;
}

int dev_complete(int argc, char **argv) {
    u32 line = 0, col = 0;
    if (argc != 4 || !parse_u32(argv[2], &line) || !parse_u32(argv[3], &col) || line == 0 || col == 0) {
        fprintf(stderr, "usage: zirk-dev complete FILE LINE COL\n");
        return 2;
    }
    const char *path = argv[1];
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    // The byte offset of LINE:COL; the column may be one past the line's end.
    u64 off = 0;
    for (u32 l = 1; l < line && off <= len; off++)
        if (off == len) {
            off = len + 1;
            break;
        } else if (text[off] == '\n') {
            l++;
        }
    u64 line_end = off;
    while (line_end < len && text[line_end] != '\n') line_end++;
    if (off > len || (u64)col - 1 > line_end - off) {
        fprintf(stderr, "zirk-dev: %s has no place %u:%u\n", path, line, col);
        free(text);
        return 2;
    }
    off += col - 1;
    u64 mlen = sizeof k_marker - 1;
    char *marked = static_cast<char *>(malloc(len + mlen + 1));
    if (!marked) {
        fprintf(stderr, "zirk-dev: '%s' is too large to complete\n", path);
        free(text);
        return 2;
    }
    memcpy(marked, text, off);
    memcpy(marked + off, k_marker, mlen);
    memcpy(marked + off + mlen, text + off, len - off);
    marked[len + mlen] = 0;
    free(text);
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) {
        free(marked);
        return 2;
    }
    AstModule *m = zirk_parse_source(arena, marked, len + mlen, path, ignore_diag, nullptr);
    i32 what = 0;
    Gathered g{nullptr, 0, 0, false};
    if (m) {
        zirk_typecheck_complete(m, k_marker, (u32)mlen, gather_candidate, &g);
        zirk_typecheck(arena, m, ignore_diag, nullptr);
        what = zirk_typecheck_complete_end();
    }
    if (g.failed) {
        fprintf(stderr, "zirk-dev: out of memory listing the candidates\n");
        free(g.bytes);
        zirk_arena_destroy(arena);
        free(marked);
        return 2;
    }
    printf("what: %d\n", what);
    if (g.len) fwrite(g.bytes, 1, g.len, stdout);
    free(g.bytes);
    int rc = fflush(stdout) == 0 ? 0 : 1;
    zirk_arena_destroy(arena);
    free(marked);
    return rc;
}
