// zirk-dev lower, layout and the .zirk side of run: a source file is the root
// of a program whose every module is read, checked, lowered and merged.
//
//   lower FILE.zirk [--target T] [--profile t0|t1|t2] [--home DIR] [--dump] [--stats]
//                         exit 0 when the module lowers, 1 on any error, 2 on
//                         usage; --dump prints the TAC text form, --stats the
//                         counts of functions, instructions and source lines
//   linkcheck FILE.zirk DIR [--home DIR]
//                         compiles the program and checks, as for a win64
//                         build, that each library its externs name is found
//                         (by the system, else in DIR) and defines every
//                         symbol called; exit 0 when all are, 1 otherwise
//   layout FILE.zirk      one line per type ("NAME\tSIZE\tALIGN") and per
//                         field ("NAME.FIELD\tOFFSET")
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "comptime/comptime.h"
#include "dev.h"
#include "front/parse.h"
#include "front/regions.h"
#include "front/target.h"
#include "front/timing.h"
#include "lower/lower.h"
#include "module/link.h"
#include "module/module.h"
#include "tac/tac_text.h"

// Parses and checks; null after the diagnostics when either fails.
static AstModule *parse_checked(DevSource *src, const char *path, const char *text, u64 len) {
    // The count restarts here so that the tests below see errors from this parse and check only. A
    // module that came back with errors counted is treated as a failure too.
    src->opts.error_count = 0;
    AstModule *m = zirk_parse_source(src->arena, text, len, path, zirk_diag_render_fn, &src->opts);
    if (!m || src->opts.error_count) return nullptr;
    if (!zirk_typecheck(src->arena, m, zirk_diag_render_fn, &src->opts) || src->opts.error_count) return nullptr;
    return m;
}

// True means that the source was opened, not that it passed: *out_module is null when the parse or
// the check failed, and the caller still has to free the text and destroy the arena. On false,
// *out_text is null and there is no text to free. dev_layout turns this difference into exit code
// 1 or 2.
bool dev_open_checked(const char *path, const char *cmd, DevSource *src, char **out_text, AstModule **out_module) {
    *out_text = nullptr;
    *out_module = nullptr;
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return false;
    if (!dev_source_open(src, path, text, len, cmd)) {
        free(text);
        return false;
    }
    *out_text = text;
    *out_module = parse_checked(src, path, text, len);
    return true;
}

// A null opts or an unset home falls back to the repository's own stdlib directory.
void dev_set_stdlib(const DevLowerOptions *opts) {
    char stdlib[1100];
    snprintf(stdlib, sizeof stdlib, "%s/stdlib", opts && opts->home ? opts->home : ZIRK_REPO_DIR);
    zirk_set_lower_stdlib(stdlib);
}

// On success the module lives in *out_arena, which the caller destroys; a caller that passes
// out_text also takes the source text and releases it with dev_free_source. On null the arena and
// text are already released. *out_arena is then null, but *out_text and *out_root are left
// untouched, so a caller that looks at them after a failure has to initialise them itself.
TacModule *dev_lower_file(const char *path, const DevLowerOptions *opts, const char *cmd, ZirkArena **out_arena,
                          char **out_text, AstModule **out_root, ZirkArenaMark *front) {
    *out_arena = nullptr;
    // Cleared before anything can fail, because the failure path below drops the mark even when
    // the parse gave no tree and the compile that fills it never ran.
    if (front) memset(front, 0, sizeof *front);
    DevSource src;
    u64 len = 0;
    char *text = dev_read_source(path, &len);
    if (!text) return nullptr;
    if (!dev_source_open(&src, path, text, len, cmd)) {
        dev_free_source(text);
        return nullptr;
    }
    if (opts && opts->rich) {
        src.opts.style = 1;
        src.opts.color = dev_stderr_is_terminal();
    }
    // Later steps compare this count with zero, so it must start clean.
    src.opts.error_count = 0;
    // `@target` names the target the program is lowered for.
    if (opts) zirk_comptime_set_target(static_cast<u32>(opts->target));
    double tm = zirk_tm_start();
    AstModule *m = zirk_parse_source(src.arena, text, len, path, zirk_diag_render_fn, &src.opts);
    zirk_tm_mark("parse", path, static_cast<u32>(strlen(path)), &tm);
    // A tree returned along with errors is not lowered.
    if (m && src.opts.error_count) m = nullptr;
    // A parse that stopped for want of memory may not have said so.
    if (!m && !src.opts.error_count && zirk_arena_out_of_memory(src.arena))
        fprintf(stderr, "%s: error: %s\n", path, zirk_arena_oom_message());
    // A profile of -1 means that none was asked for, and the module keeps the value it has after
    // the parse.
    if (m && opts && opts->profile >= 0) m->profile = static_cast<u32>(opts->profile);
    // The source can go before the long compile only if the caller did not ask for it and the tree
    // does not point into it. The source manager lets go of its entry before the buffer is freed,
    // and text becomes null so that the failure path does not free the buffer a second time.
    if (m && !out_text && !zirk_parse_texts_in_source()) {
        zirk_srcmgr_release(src.opts.srcmgr, src.opts.default_source);
        dev_free_source(text);
        text = nullptr;
    }
    // The lowering's library path and the module search path in dirs are built from the same home,
    // so both name the same standard library.
    dev_set_stdlib(opts);
    char stdlib[1100];
    snprintf(stdlib, sizeof stdlib, "%s/stdlib", opts && opts->home ? opts->home : ZIRK_REPO_DIR);
    const char *dirs[1] = {stdlib};
    // The root tree names its file by `path`, the caller's text, which
    // outlives the module.
    TacModule *t = !m       ? nullptr
                   : front ? zirk_compile_modules_marked(src.arena, m, path, dirs, 1, front, zirk_diag_render_fn, &src.opts)
                           : zirk_compile_modules_with_ast(src.arena, m, path, dirs, 1, zirk_diag_render_fn, &src.opts);
    // A module merged despite reported errors is withheld; callers need to test only for null.
    if (t && src.opts.error_count) t = nullptr;
    if (!t) {
        // The mark is dropped while the arena it belongs to still exists.
        if (front) zirk_arena_mark_drop(front);
        zirk_arena_destroy(src.arena);
        dev_free_source(text);
        return nullptr;
    }
    *out_arena = src.arena;
    if (out_text) *out_text = text;
    if (out_root) *out_root = m;
    return t;
}

// Tries one argument as an option shared by the subcommands that lower. *used is the number of
// extra arguments taken, which the caller adds to its index: 1 for "--target T". False covers an
// unknown option, a missing value and a bad value alike, with *used at 0, so the caller reports
// them all in the same way.
bool dev_lower_option(const char *a, const char *next, DevLowerOptions *s, int *used) {
    *used = 0;
    if (strcmp(a, "--target") == 0 && next) {
        i32 t = zirk_target_from_name(next);
        // A negative number means that no target has this name.
        if (t < 0) return false;
        s->target = t;
        *used = 1;
        return true;
    }
    if (strcmp(a, "--home") == 0 && next) {
        s->home = next;
        *used = 1;
        return true;
    }
    if (strcmp(a, "--profile") == 0 && next) {
        if (strcmp(next, "t0") == 0) s->profile = 0;
        else if (strcmp(next, "t1") == 0) s->profile = 1;
        else if (strcmp(next, "t2") == 0) s->profile = 2;
        else return false;
        *used = 1;
        return true;
    }
    return false;
}

// Parses the options, lowers the program once, then writes each requested output from that one
// module.
int dev_lower(int argc, char **argv) {
    const char *path = nullptr;
    bool dump = false, stats = false, views = false;
    const char *shaders = nullptr;
    DevLowerOptions s = {ZIRK_TARGET_LINUX, -1, nullptr, false};
    for (int i = 1; i < argc; i++) {
        int used = 0;
        if (strcmp(argv[i], "--dump") == 0) dump = true;
        else if (strcmp(argv[i], "--stats") == 0) stats = true;
        else if (strcmp(argv[i], "--views") == 0) views = true;
        else if (strcmp(argv[i], "--shaders") == 0 && i + 1 < argc) shaders = argv[++i];
        else if (dev_lower_option(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, &s, &used)) i += used;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else {
            fprintf(stderr, "usage: zirk-dev lower FILE.zirk [--target T] [--profile t0|t1|t2] [--home DIR] [--dump] [--stats] [--views] [--shaders DIR]\n");
            return 2;
        }
    }
    if (!path) {
        fprintf(stderr, "usage: zirk-dev lower FILE.zirk [--target T] [--profile t0|t1|t2] [--home DIR] [--dump] [--stats] [--views] [--shaders DIR]\n");
        return 2;
    }
    ZirkArena *arena;
    char *text;
    AstModule *root = nullptr;
    // View lines are collected in a temporary file during lowering, since writing them out needs
    // the finished module.
    FILE *view_lines = views ? tmpfile() : nullptr;
    if (views && !view_lines) {
        fprintf(stderr, "zirk-dev lower: no temporary file for --views\n");
        return 1;
    }
    // The sink is a global setting, so it is set just for this compile and cleared before the file
    // is closed.
    zirk_set_lower_views_out(view_lines);
    // Asking for the text keeps the source alive for the line count of --stats; the root tree is
    // needed by --shaders.
    TacModule *m = dev_lower_file(path, &s, "lower", &arena, &text, &root);
    zirk_set_lower_views_out(nullptr);
    if (!m) {
        if (view_lines) fclose(view_lines);
        return 1;
    }
    // A failed output sets rc but does not stop the others, and the cleanup at the end is reached
    // in each case.
    int rc = 0;
    if (view_lines) {
        zirk_lower_write_views(stdout, m, view_lines);
        fclose(view_lines);
    }
    if (shaders && !dev_write_shaders(root, shaders)) rc = 1;
    if (dump && !tac_text_write(m, stdout)) rc = 1;
    if (stats) {
        u64 instrs = 0, lines = 0;
        for (u32 f = 0; f < m->fn_count; f++)
            for (u32 b = 0; b < m->fns[f].block_count; b++) instrs += m->fns[f].blocks[b].instr_count;
        // Counts newline characters up to the terminating NUL, so a last line without a newline is
        // not included. Only the root file is counted, while the instructions come from the whole
        // merged module: 30 instructions over 12 newlines print 2.50 per line.
        for (const char *p = text; *p; p++) lines += *p == '\n';
        printf("functions %u, instructions %llu, source lines %llu, instructions per line %.2f, work %llu\n", m->fn_count,
               static_cast<unsigned long long>(instrs), static_cast<unsigned long long>(lines),
               lines ? static_cast<double>(instrs) / static_cast<double>(lines) : 0.0,
               static_cast<unsigned long long>(zirk_lower_last_work()));
    }
    // Buffered output may fail only when it is flushed, so this result decides the exit code as
    // well.
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(arena);
    dev_free_source(text);
    return rc;
}

int dev_layout(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: zirk-dev layout FILE.zirk\n");
        return 2;
    }
    DevSource src;
    char *text;
    AstModule *m;
    if (!dev_open_checked(argv[1], "layout", &src, &text, &m)) return 2;
    // Stays 1 when the source was readable but did not parse or check.
    int rc = 1;
    if (m) rc = zirk_lower_layouts(src.arena, m, stdout) ? 0 : 1;
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    // Plain free matches dev_read_file inside dev_open_checked; text from dev_lower_file goes to
    // dev_free_source instead.
    free(text);
    return rc;
}

int dev_linkcheck(int argc, char **argv) {
    const char *path = nullptr, *dir = nullptr;
    // Fixed to win64, the same target that the link check is given below, so code chosen by target
    // agrees with the libraries examined.
    DevLowerOptions s = {ZIRK_TARGET_WIN64, -1, nullptr, false};
    for (int i = 1; i < argc; i++) {
        // The first two plain arguments are FILE and DIR. A third one or an unknown option clears
        // both and ends the loop, which leads to the usage message.
        if (strcmp(argv[i], "--home") == 0 && i + 1 < argc) s.home = argv[++i];
        else if (!path && argv[i][0] != '-') path = argv[i];
        else if (!dir && argv[i][0] != '-') dir = argv[i];
        else path = dir = nullptr, i = argc;
    }
    if (!path || !dir) {
        fprintf(stderr, "usage: zirk-dev linkcheck FILE.zirk DIR [--home DIR]\n");
        return 2;
    }
    ZirkArena *arena;
    char *text;
    TacModule *m = dev_lower_file(path, &s, "linkcheck", &arena, &text);
    if (!m) return 1;
    // The options that dev_lower_file rendered with were local to it, so the link check gets a
    // fresh set with no default source.
    DiagRenderOptions opts;
    memset(&opts, 0, sizeof opts);
    opts.default_source = -1;
    bool ok = zirk_link_check(m, ZIRK_TARGET_WIN64, dir, static_cast<u32>(strlen(dir)), zirk_diag_render_fn, &opts);
    zirk_arena_destroy(arena);
    dev_free_source(text);
    return ok ? 0 : 1;
}
