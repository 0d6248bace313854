// Parse and check times of one source file, measured in process: the file
// is parsed (best of RUNS), then parsed and type-checked (best of RUNS), so
// the check's own share is the difference; peak resident memory is read at
// the end. Built by check_bench.sh against a release build of the compiler
// library; not part of the build or of the tests.
//
// Usage: check_bench FILE [RUNS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "check/check.h"
#include "front/regions.h"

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
    if (d->severity == DIAG_ERROR && c->errors++ == 0)
        fprintf(stderr, "check_bench: %u:%u: %s\n", d->loc.line, d->loc.col, d->message);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: check_bench FILE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (runs < 1) runs = 1;
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 2;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    rewind(f);
    char *text = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (!text || (size > 0 && fread(text, 1, size, f) != (size_t)size)) return 2;
    fclose(f);
    u64 lines = 0;
    for (long i = 0; i < size; i++) lines += text[i] == '\n';

    double best_parse = 1e30, best_both = 1e30;
    u64 arena_bytes = 0;
    for (int r = 0; r < runs; r++) {
        ZirkArena *a = zirk_arena_create(0);
        Count c{0};
        double t0 = now_seconds();
        AstModule *m = zirk_parse_source(a, text, (u64)size, argv[1], count_diag, &c);
        double t1 = now_seconds();
        if (!m || c.errors) return 1;
        if (t1 - t0 < best_parse) best_parse = t1 - t0;
        zirk_arena_destroy(a);
    }
    for (int r = 0; r < runs; r++) {
        ZirkArena *a = zirk_arena_create(0);
        Count c{0};
        double t0 = now_seconds();
        AstModule *m = zirk_parse_source(a, text, (u64)size, argv[1], count_diag, &c);
        bool ok = m && zirk_typecheck(a, m, count_diag, &c);
        double t1 = now_seconds();
        if (!ok || c.errors) return 1;
        if (t1 - t0 < best_both) best_both = t1 - t0;
        u64 used = 0;
        for (ArenaBlock *b = a->head; b; b = b->next) used += b->used;
        arena_bytes = used;
        zirk_arena_destroy(a);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    double check = best_both - best_parse;
    printf("%-22s %9.2f ms %12.0f lines/s\n", "parse", best_parse * 1e3, lines / best_parse);
    printf("%-22s %9.2f ms %12.0f lines/s\n", "check (difference)", check * 1e3, check > 0 ? lines / check : 0.0);
    printf("%-22s %9.2f ms %12.0f lines/s\n", "parse + check", best_both * 1e3, lines / best_both);
    printf("arena after the check: %.1f MB; peak resident: %.1f MB\n", arena_bytes / 1e6, ru.ru_maxrss / 1024.0);
    free(text);
    return 0;
}
