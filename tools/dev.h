// Helpers the zirk-dev subcommands share: reading the input file, writing
// token and name texts on one line, and the arena, scanner and diagnostic
// rendering a subcommand sets up over a file's text.
#pragma once

#include "front/arena.h"
#include "front/diag.h"
#include "front/scanner.h"

// The whole file in a new malloc buffer (NUL-terminated, not counted in
// *out_len); null, after "zirk-dev: cannot read 'PATH'" on stderr, when it
// cannot be opened or read.
char *dev_read_file(const char *path, u64 *out_len);
// The same for a source text that a compile reads (and its diagnostics
// quote) until the caller gives it back with dev_free_source (not free):
// a large one may lie in memory of its own instead of a malloc block.
char *dev_read_source(const char *path, u64 *out_len);
void dev_free_source(char *text);

// True when stderr is a terminal (diagnostics may then be coloured).
bool dev_stderr_is_terminal(void);

// Writes bytes to stdout with backslash, tab, CR and LF escaped, so one item
// stays on one line.
void dev_put_escaped(const char *p, u64 n);

// Errors rendered at most per file; the renderer then says once that the
// rest are suppressed.
enum { DEV_MAX_ERRORS = 100 };

struct TacModule;

// Helper threads sized to the program. Starting and waking helpers costs
// more than a small program's whole compile, so unless the caller chose a
// count (ZIRK_THREADS), a program whose texts together are below
// DEV_THREADS_FROM bytes is compiled on the calling thread alone; a larger
// one gets the threads it would have had. The root's size is known at once,
// the imports' once the driver has read them all (its parsed hook). With
// `pool`, one set of helpers (codegen_pool_begin) serves every stage from
// then on; the caller's codegen_pool_end ends it. The output is the same for
// every count.
// A root of DEV_WIDE_FROM bytes or more, when the caller chose no count,
// gets one thread per processor up to CODEGEN_MAX_THREADS instead of the
// default's CODEGEN_DEFAULT_THREADS: its stages have work enough for them.
enum : u64 { DEV_THREADS_FROM = 16u << 10, DEV_WIDE_FROM = 1u << 20 };
struct DevThreads {
    u32 want;        // the threads a large program gets
    u64 root_bytes;  // the root file's size
    bool pool;
    bool gated;      // on one thread until the driver tells the program's size
};
void dev_threads_begin(DevThreads *t, const char *root_path, bool chosen, bool pool);
// Clears the driver's hook if no compile took it (the root did not parse).
void dev_threads_end(DevThreads *t);

// Reads a TAC text module (docs/tac-text.md) into a new arena, stored in
// *out_arena; null, with nothing left to free, after "PATH:LINE:COL: error:
// ..." or "zirk-dev CMD: out of memory" on stderr (or the read error of
// dev_read_file). The caller destroys *out_arena.
TacModule *dev_read_tac(const char *path, const char *cmd, ZirkArena **out_arena);

// A text opened for a stage: a new arena, a scanner over the text, and plain
// render options whose source manager holds the text, so diagnostics quote
// its lines, and that renders at most DEV_MAX_ERRORS errors.
struct DevSource {
    ZirkArena *arena;
    ZirkScanner *scanner;
    DiagRenderOptions opts;
};

// Fills *out; false, after "zirk-dev: 'PATH' is too large to WHAT" on stderr
// and with nothing left to free, when the arena fails. The caller destroys
// out->arena; path and text must outlive it.
bool dev_source_open(DevSource *out, const char *path, const char *text, u64 len, const char *what);

struct AstModule;

// The options of the commands that lower a source file.
struct DevLowerOptions {
    i32 target;   // TargetId; accepted for the command line's sake (lowering is target-neutral)
    i32 profile;  // -1: the module's own; else 0 t0, 1 t1, 2 t2, lowered in place of the module's
    const char *home;  // --home: the folder whose stdlib/ holds the standard library (null: the repository)
    bool rich;         // diagnostics with the source line and a caret, as `check` renders them
};

// Reads, parses and checks one source file as a one-module program: false,
// with nothing to free, when the file cannot be read; otherwise the caller
// destroys src->arena and frees *out_text, and *out_module is null after
// rendered diagnostics.
bool dev_open_checked(const char *path, const char *cmd, DevSource *src, char **out_text, AstModule **out_module);
// Parses one source file and compiles the whole program it is the root of
// (every import read, checked, lowered and merged); null after the rendered
// diagnostics. The caller destroys *out_arena and gives *out_text back with
// dev_free_source (the source text). With a null out_text the text is given
// back once parsed (the trees hold copies of what they need; a diagnostic
// shows its line by reading the file again).
// With out_root, the root module's tree (in *out_arena) is handed back too;
// with front, the mark of *out_arena where lowering began (empty when none
// was taken), for the caller to drop or release.
TacModule *dev_lower_file(const char *path, const DevLowerOptions *opts, const char *cmd, ZirkArena **out_arena,
                          char **out_text, AstModule **out_root = nullptr, ZirkArenaMark *front = nullptr);
// Writes the GLSL text of every `#shader` stage constant of a compiled root
// to DIR/NAME.glsl; false after a message.
bool dev_write_shaders(const AstModule *root, const char *dir);
// Points lowering at the standard library of --home DIR (DIR/stdlib), or of
// the repository when none was given.
void dev_set_stdlib(const DevLowerOptions *opts);
// Merges the #test region of the file (its tests, helpers, constants,
// variables and fixtures) into m; false after a rendered error (dev_parse.cpp).
bool dev_merge_tests(ZirkArena *arena, AstModule *m, const char *path, const char *text, u64 len,
                     DiagRenderOptions *opts);
// Reads one lowering option (--target T, --profile P, --home DIR) at `a`; *used is the
// count of further arguments it took.
bool dev_lower_option(const char *a, const char *next, DevLowerOptions *o, int *used);
