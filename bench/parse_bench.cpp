// Scan and parse throughput of one source file, measured in process: the
// file is read once, then scanned to the end (tokens only) and parsed into a
// module (scanner and parser together) several times each, the best run of
// each counting. Built by parse_bench.sh against a release build of the
// compiler library; not part of the build or of the tests.
//
// Usage: parse_bench FILE [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "front/parse.h"

namespace {

double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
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

    double best_scan = 1e30, best_parse = 1e30;
    u64 tokens = 0;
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
        double t1 = now_seconds();
        zirk_arena_destroy(a);
        tokens = n;
        if (t1 - t0 < best_scan) best_scan = t1 - t0;
    }
    for (int r = 0; r < runs; r++) {
        // The first block is large enough for the whole tree, as a compile's arena is.
        ZirkArena *a = zirk_arena_create(ZIRK_ARENA_BIG_FIRST);
        Count c = {0};
        double t0 = now_seconds();
        ZirkScanner *s = zirk_scanner_create(a, text, size, argv[1]);
        AstModule *m = zirk_parse(a, s, count_diag, &c);
        double t1 = now_seconds();
        zirk_arena_destroy(a);
        if (!m) {
            fprintf(stderr, "parse_bench: the file did not parse\n");
            return 1;
        }
        if (t1 - t0 < best_parse) best_parse = t1 - t0;
    }
    double mb = size / 1e6;
    printf("file     %s: %llu lines, %.2f MB, %llu tokens\n", argv[1], (unsigned long long)lines, mb,
           (unsigned long long)tokens);
    printf("scan     %8.2f ms  %12.0f lines/s  %8.1f MB/s\n", best_scan * 1e3, lines / best_scan,
           mb / best_scan);
    printf("parse    %8.2f ms  %12.0f lines/s  %8.1f MB/s  (scan included)\n", best_parse * 1e3,
           lines / best_parse, mb / best_parse);
    free(text);
    return 0;
}
