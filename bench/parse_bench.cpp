// Scan and parse throughput of one source file, measured in process: the
// file is read once, then scanned to the end (tokens only), and parsed whole
// (regions, scanner, parser) into a module whose arena is then freed, several
// times each, the median run of each counting. Built by parse_bench.sh against a release build of the
// compiler library; not part of the build or of the tests.
//
// Usage: parse_bench FILE [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "front/ast.h"
#include "front/parse.h"
#include "front/regions.h"

namespace {

double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double median(double *v, int n) {
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && v[j] < v[j - 1]; j--) {
            double t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Count {
    unsigned errors;
};

void count_diag(const Diagnostic *d, void *user) {
    Count *c = static_cast<Count *>(user);
    if (c->errors++ == 0)
        fprintf(stderr, "parse_bench: %u:%u: %s\n", d->loc.line, d->loc.col, d->message);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: parse_bench FILE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (runs < 1) runs = 1;

    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "parse_bench: cannot open %s\n", argv[1]);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    rewind(f);
    char *text = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (!text || (size > 0 && fread(text, 1, size, f) != (size_t)size)) {
        fprintf(stderr, "parse_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    fclose(f);
    u64 lines = 0;
    for (long i = 0; i < size; i++) lines += text[i] == '\n';

    double scan[64], parse[64], total[64];
    if (runs > 64) runs = 64;
    u64 tokens = 0, arena_bytes = 0;
    for (int r = 0; r < runs; r++) {
        ZirkArena *a = zirk_arena_create(0);
        double t0 = now_seconds();
        ZirkScanner *s = zirk_scanner_create(a, text, size, argv[1]);
        Token t;
        u64 n = 0;
        do {
            zirk_scanner_next(&t, s);
            n++;
        } while (t.kind != TOK_EOF);
        scan[r] = now_seconds() - t0;
        zirk_arena_destroy(a);
        tokens = n;
    }
    // The whole path a compile pays: an arena as zirk-dev makes it, the
    // regions, scanner and parser, then freeing the tree.
    for (int r = 0; r < runs; r++) {
        Count c = {0};
        double t0 = now_seconds();
        ZirkArena *a = zirk_arena_create(0);
        AstModule *m = zirk_parse_source(a, text, size, argv[1], count_diag, &c);
        double t1 = now_seconds();
        arena_bytes = 0;
        for (ArenaBlock *b = a->head; b; b = b->next) arena_bytes += b->used;
        zirk_arena_destroy(a);
        double t2 = now_seconds();
        if (!m) {
            fprintf(stderr, "parse_bench: the file did not parse\n");
            return 1;
        }
        parse[r] = t1 - t0;
        total[r] = t2 - t0;
    }
    double ms = median(scan, runs), mp = median(parse, runs), mt = median(total, runs);
    double mb = size / 1e6;
    printf("file     %s: %llu lines, %.2f MB, %llu tokens\n", argv[1], (unsigned long long)lines, mb,
           (unsigned long long)tokens);
    printf("scan     %8.2f ms  %12.0f lines/s  %8.1f MB/s\n", ms * 1e3, lines / ms, mb / ms);
    printf("parse    %8.2f ms  %12.0f lines/s  %8.1f MB/s  (regions and scan included)\n", mp * 1e3,
           lines / mp, mb / mp);
    printf("+ free   %8.2f ms  %12.0f lines/s  %8.1f MB/s  (the whole path)\n", mt * 1e3, lines / mt,
           mb / mt);
    printf("arena    %8.1f MiB used, %.1f bytes per source byte\n", arena_bytes / 1048576.0,
           (double)arena_bytes / (size > 0 ? size : 1));
    printf("records  AstExpr %zu, AstStmt %zu, AstTypeRef %zu bytes\n", sizeof(AstExpr),
           sizeof(AstStmt), sizeof(AstTypeRef));
    free(text);
    return 0;
}
