// zirk-dev check: parses a whole source file and checks the program it is
// the root of through the compile driver (a single file with the same steps
// as a program of several), rendering every diagnostic the way a
// command-line host does.
//
//   check FILE [--plain] [--dump] [--home DIR]
//                         checks the whole program: a file with imports is
//                         checked with every module it reaches, found beside
//                         the importing file and in DIR/stdlib (DIR defaults
//                         to the repository); exit 0 when no error was reported, 1 otherwise, 2 on
//                         usage or an unreadable file; --plain renders in the
//                         plain style; --dump prints the annotations the
//                         checker leaves for lowering; --stage-json DIR writes
//                         the shader-stage JSON of every checked GPU stage
//                         into DIR, one NAME.json per stage
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/check_dump.h"
#include "dev.h"
#include "module/module.h"
#include "front/parse.h"
#include "front/regions.h"
#include "front/timing.h"

bool dev_stage_json_begin(const char *dir);  // dev_stages.cpp
bool dev_stage_json_end(void);

static int check_usage(void) {
    fprintf(stderr, "usage: zirk-dev check FILE [--plain] [--dump] [--stage-json DIR] [--home DIR]\n");
    return 2;
}

int dev_check(int argc, char **argv) {
    bool plain = false, dump = false;
    const char *path = nullptr, *stage_dir = nullptr, *home = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--stage-json") == 0 && !stage_dir && i + 1 < argc) stage_dir = argv[++i];
        else if (strcmp(argv[i], "--home") == 0 && !home && i + 1 < argc) home = argv[++i];
        else if (strcmp(argv[i], "--plain") == 0 && !plain) plain = true;
        else if (strcmp(argv[i], "--dump") == 0 && !dump) dump = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return check_usage();
    }
    if (!path) return check_usage();
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "check")) {
        free(text);
        return 2;
    }
    src.opts.style = plain ? 0 : 1;
    src.opts.color = !plain && dev_stderr_is_terminal();
    src.opts.error_count = 0;
    // No helper threads for a small program; a larger one's stages start
    // their own where they spread their work (a set shared by all of them
    // would be started even where none does).
    DevThreads threads;
    dev_threads_begin(&threads, path, false, false);
    double tm = zirk_tm_start();
    AstModule *m = zirk_parse_source(src.arena, text, len, path, zirk_diag_render_fn, &src.opts);
    zirk_tm_mark("parse", path, static_cast<u32>(strlen(path)), &tm);
    int rc = 1;
    if (m) {
        if (stage_dir && !dev_stage_json_begin(stage_dir)) {
            dev_threads_end(&threads);
            zirk_arena_destroy(src.arena);
            free(text);
            return 2;
        }
        // A single file is checked as a program of one module, with the
        // steps a program of several gets.
        char stdlib[1100];
        snprintf(stdlib, sizeof stdlib, "%s/stdlib", home ? home : ZIRK_REPO_DIR);
        const char *dirs[1] = {stdlib};
        bool ok = zirk_check_modules(src.arena, m, path, dirs, 1, zirk_diag_render_fn, &src.opts);
        rc = ok && src.opts.error_count == 0 ? 0 : 1;
        if (stage_dir && !dev_stage_json_end()) rc = 1;
        if (dump) zirk_check_dump(m, stdout);
    }
    dev_threads_end(&threads);
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}
