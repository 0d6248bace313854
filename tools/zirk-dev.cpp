// zirk-dev: the developers' probe. One subcommand per compiler stage, each
// printing that stage's view of a file in a fixed, testable format.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "dev.h"
#include "comptime/comptime.h"
#include "front/sys.h"
#include "front/timing.h"

// Runs one compiler stage per invocation, chosen by name from a static table. main takes the
// compile-time limit options out of the arguments, finds the row whose name equals the first
// remaining argument, and hands over to its run function with the arguments shifted by one. The
// value that function returns becomes the exit status. The same table feeds the general help text,
// so a row makes a command both callable and listed. Only the token dump is implemented here; the
// other rows point to functions declared above the table.
struct DevCommand {
    // Compared exactly, case included. A null name marks the end of the table.
    const char *name;
    // Begins with the subcommand's own name, because the help listing prints this field and not
    // name.
    const char *usage;
    int (*run)(int argc, char **argv);  // argv[0] is the subcommand
};

// ---------------------------------------------------------------------------
// Helpers shared by the subcommands

static int command_usage(const char *usage) {
    // Callers pass the text without the program name, which is added here. The 2 is returned so
    // that a command can report bad usage and leave in one statement.
    fprintf(stderr, "usage: zirk-dev %s\n", usage);
    return 2;
}

// ---------------------------------------------------------------------------
// tokens FILE: one line per token up to and including TOK_EOF.

static int cmd_tokens(int argc, char **argv) {
    // argc counts the subcommand itself, so exactly one file gives 2.
    if (argc != 2) return command_usage("tokens FILE");
    const char *path = argv[1];
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    // The text buffer stays owned by this function whether or not the open succeeds, so both paths
    // free it.
    if (!dev_source_open(&src, path, text, len, "scan")) {
        free(text);
        return 2;
    }
    Token t;
    // The test comes after the printing, so the end token gets its line too and even a file with
    // no other tokens produces output.
    do {
        zirk_scanner_next(&t, src.scanner);
        printf("%u:%u\t%s\t", t.loc.line, t.loc.col, zirk_token_kind_name(t.kind));
        dev_put_escaped(t.text, t.len);
        putchar('\n');
    } while (t.kind != TOK_EOF);
    zirk_arena_destroy(src.arena);
    free(text);
    // Output is buffered, so a write error may only show at the flush. It gives 1, distinct from
    // the 2 used for bad usage or a file that can't be opened.
    return fflush(stdout) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Dispatcher

int dev_api(int argc, char **argv);   // dev_api.cpp
// These functions share the signature of DevCommand::run, so the table can hold them without
// casts.
int dev_asm(int argc, char **argv);   // dev_asm.cpp
int dev_build(int argc, char **argv);  // dev_build.cpp
int dev_cabi(int argc, char **argv);  // dev_cabi.cpp
int dev_check(int argc, char **argv);  // dev_check.cpp
int dev_complete(int argc, char **argv);  // dev_facts.cpp
int dev_cpu_features(int argc, char **argv);  // dev_tac.cpp
int dev_deflate(int argc, char **argv);  // dev_image.cpp
int dev_facts(int argc, char **argv);  // dev_facts.cpp
int dev_hx(int argc, char **argv);       // dev_hx.cpp
int dev_image(int argc, char **argv);    // dev_image.cpp
int dev_inflate(int argc, char **argv);  // dev_image.cpp
int dev_layout(int argc, char **argv);          // dev_lower.cpp
int dev_lower(int argc, char **argv);           // dev_lower.cpp
int dev_linkcheck(int argc, char **argv);       // dev_lower.cpp
int dev_manifest(int argc, char **argv);        // dev_api.cpp
int dev_manifest_check(int argc, char **argv);  // dev_api.cpp
int dev_parse(int argc, char **argv);  // dev_parse.cpp
int dev_run(int argc, char **argv);    // dev_run.cpp
int dev_opt(int argc, char **argv);    // dev_opt.cpp
int dev_plural_rules(int argc, char **argv);  // dev_loc.cpp
int dev_style(int argc, char **argv);         // dev_style.cpp
int dev_tac(int argc, char **argv);           // dev_tac.cpp
int dev_test(int argc, char **argv);          // dev_test.cpp
int dev_trfile(int argc, char **argv);        // dev_loc.cpp

// Both loops over this table stop at the null name, so a new row must go before the last one.
// Lookup is linear and doesn't depend on the order, but the help text lists rows as they stand
// here, alphabetically.
static const DevCommand k_commands[] = {
    {"api", "api FILE", dev_api},
    {"asm", "asm FILE [--mode 0|1]", dev_asm},
    {"build", "build FILE.zirk|FILE.tac --target win64|linux|linux-arm64|macos|macos-arm64|uefi|vexo [--kind exe|so|dll|obj|dylib] [--windowed] [--icon FILE.ico] [--map] [--opt 0|1] [--home DIR] [--profile P] -o OUT", dev_build},
    {"cabi", "cabi TARGET SIGNATURE", dev_cabi},
    {"check", "check FILE [--plain] [--dump] [--stage-json DIR] [--home DIR]", dev_check},
    {"complete", "complete FILE LINE COL", dev_complete},
    {"cpu-features", "cpu-features", dev_cpu_features},
    {"deflate", "deflate [--level N] [--zlib|--gzip] IN OUT", dev_deflate},
    {"facts", "facts FILE", dev_facts},
    {"hx", "hx --mode 0|1|2 TYPE FILE.zirk", dev_hx},
    {"image", "image decode FILE OUT | image encode TYPE IN WIDTH HEIGHT OUT [--quality Q]", dev_image},
    {"inflate", "inflate [--zlib|--gzip] IN OUT", dev_inflate},
    {"layout", "layout FILE.zirk", dev_layout},
    {"linkcheck", "linkcheck FILE.zirk DIR [--home DIR]", dev_linkcheck},
    {"lower", "lower FILE.zirk [--target T] [--profile t0|t1|t2] [--home DIR] [--dump] [--stats] [--shaders DIR]", dev_lower},
    {"manifest", "manifest FILE", dev_manifest},
    {"manifest-check", "manifest-check OLD NEW", dev_manifest_check},
    {"opt", "opt FILE.tac [--isa 0|1] [--inline] [--fn NAME] [--run [--call NAME ARGS...]]", dev_opt},
    {"parse", "parse FILE [--dump] [--tests] | parse --expr TEXT", dev_parse},
    {"plural-rules", "plural-rules", dev_plural_rules},
    {"run", "run FILE.tac|FILE.zirk [--target T] [--profile P] [--home DIR] [--count-allocs] [--fn NAME] [--test] [--checked] [--opt] [--fuel N] [--mem-limit BYTES] [--time-limit MS] [--lib-dir DIR] [--threads N] [ARGS...]", dev_run},
    {"style", "style FILE", dev_style},
    {"tac", "tac FILE [--pass NAME[,NAME...]] [--target T] [--report] [--dump]", dev_tac},
    {"test", "test FILE.zirk [--target T] [--profile P] [--home DIR] [--checked] [--opt]", dev_test},
    {"tokens", "tokens FILE", cmd_tokens},
    {"trfile", "trfile FILE", dev_trfile},
    {nullptr, nullptr, nullptr},
};

static int usage(void) {
    fprintf(stderr, "usage: zirk-dev COMMAND [ARGS]\ncommands:\n");
    for (const DevCommand *c = k_commands; c->name; c++) fprintf(stderr, "  %s\n", c->usage);
    fprintf(stderr,
            "options of every command that compiles, for the compile-time machine:\n"
            "  --zirk-fuel N  --zirk-memory BYTES  --zirk-depth N  --zirk-string BYTES\n");
    return 2;
}

// The compile-time machine's limits, given to any command that compiles:
// --zirk-fuel N, --zirk-memory BYTES, --zirk-depth N and --zirk-string BYTES.
// They are taken out of the arguments before the command sees them.
static bool take_comptime_options(int *argc, char **argv) {
    // A limit that isn't given on the command line stays 0 and is passed on as 0 if another one is
    // set.
    CtLimits lim = {0, 0, 0};
    bool any = false;
    // Arguments are compacted in place. out never gets ahead of i, so no argument is overwritten
    // before it is read. For "zirk-dev --zirk-depth 50 check a.zirk", argc goes from 5 to 3, and
    // argv[1] and argv[2] become "check" and "a.zirk".
    int out = 1;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        bool fuel = strcmp(a, "--zirk-fuel") == 0, mem = strcmp(a, "--zirk-memory") == 0;
        bool depth = strcmp(a, "--zirk-depth") == 0, str = strcmp(a, "--zirk-string") == 0;
        // The whole line is scanned, so these options work before or after the subcommand, and a
        // program started by run never receives them among its own arguments.
        if (!fuel && !mem && !depth && !str) {
            argv[out++] = argv[i];
            continue;
        }
        char *end = nullptr;
        long long v = i + 1 < *argc ? strtoll(argv[i + 1], &end, 10) : 0;
        // Rejects a missing value, trailing characters as in "12x", and zero or negative numbers.
        // An empty value parses as 0 and is rejected as well.
        if (i + 1 >= *argc || !end || *end || v <= 0) {
            fprintf(stderr, "zirk-dev: %s takes a positive number\n", a);
            return false;
        }
        // Steps over the value, so that it isn't kept as an ordinary argument.
        i++;
        // Fuel has its own setter and takes effect at once, while the other three are gathered in
        // lim. When an option is repeated, the last value wins.
        if (fuel) zirk_comptime_set_fuel(static_cast<u64>(v));
        else if (mem) lim.memory = v;
        else if (depth) lim.depth = v;
        else lim.string_bytes = v;
        any = any || !fuel;
    }
    // Skipped when only fuel or nothing was given, so that zeros aren't passed to the limits
    // setter needlessly.
    if (any) zirk_comptime_set_limits(&lim);
    *argc = out;
    // Keeps the shortened array null-terminated, as argv is by convention.
    argv[out] = nullptr;
    return true;
}

int main(int argc, char **argv) {
    zirk_tm_process_start();
#ifdef _WIN32
    // UTF-8 arguments instead of the ANSI code page's, and output bytes as
    // written on both streams (no CR added before LF).
    i32 wargc = 0;
    char **wargv = zirk_utf8_argv(&wargc);
    // If the conversion yields null, the arguments main received stay in use.
    if (wargv) {
        argc = wargc;
        argv = wargv;
    }
    // Done before anything is printed, so usage and error messages are covered too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2) return usage();
    // Must come before the lookup, since an option placed first would otherwise be taken for the
    // command name.
    if (!take_comptime_options(&argc, argv)) return 2;
    // The shift makes the subcommand argv[0]: "zirk-dev tokens a.zirk" has argc 3 here, and
    // cmd_tokens sees argc 2 with the path in argv[1].
    for (const DevCommand *c = k_commands; c->name; c++)
        if (strcmp(c->name, argv[1]) == 0) return c->run(argc - 1, argv + 1);
    fprintf(stderr, "zirk-dev: unknown command '%s'\n", argv[1]);
    return usage();
}
