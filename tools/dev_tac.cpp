// zirk-dev tac FILE: reads a module in the TAC text form, runs the named
// whole-module passes in order and prints the result (in the text form, or
// as the text dump with --dump); --report prints what the passes report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/target.h"
#include "tac/tac_dump.h"
#include "tac/tac_text.h"
#include "tac/tac_cpu.h"
#include "tac/tac_dce.h"
#include "tac/tac_fmod.h"
#include "tac/tac_frozen.h"
#include "tac/tac_profile.h"
#include "tac/tac_purity.h"
#include "tac/tac_stack_guard.h"
#include "tac/tac_trap.h"

// Reads a TAC text module into an arena, lets the named passes change it in place one after
// another, and prints either the resulting module or the passes' reports. One table of names and
// functions drives the lookup, the running and the usage text, and small wrappers give the passes
// one signature. Pass names are checked before the file is opened, so a misspelt name costs no
// work. Exit code 2 stands for bad usage, an unreadable file or no arena, and 1 for a text that
// does not parse, a failed pass or failed output. A second, independent command prints the host's
// CPU features.
int dev_tac(int argc, char **argv);
int dev_cpu_features(int argc, char **argv);

// This is a printf format: its single %s takes the list of pass names, so a literal percent sign
// in the text has to be doubled, as in %%r2.
static const char k_usage[] =
    "usage: zirk-dev tac FILE [--pass NAME[,NAME...]] [--target T] [--report] [--dump]\n"
    "  Reads a module written in the TAC text form, runs the named whole-module\n"
    "  passes in the order given and prints the module back in the text form\n"
    "  (--dump: as the text dump instead; --report: only what the passes report).\n"
    "  --target  win64, linux, linux-arm64, macos, macos-arm64, vexo or uefi\n"
    "            (default linux), for the passes whose output depends on it\n"
    "  passes    %s\n"
    "The text form: one record per line; '#' starts a comment; blank lines are\n"
    "ignored. Module records come first, then the functions:\n"
    "  module [t0] [profiling] [dead_removed] [root=FIRST,COUNT] [unreachable=N] [lib=\"NAME\"]\n"
    "  modname [I] \"NAME\" \"PATH\"\n"
    "  strings:                      (optional header)\n"
    "  [I] \"TEXT\" [align=N]          string I; escapes \\\\ \\\" \\n \\t \\r \\0 \\xHH\n"
    "  reloc [H]+OFFSET -> [T]       8 bytes of string H hold the address of string T\n"
    "  global [I] NAME kind=K [init=V] [count=N] [size=N] [align=N] [stub]\n"
    "  sig [I] CTYPE (CTYPE, ... [, ...])   C signature I (call_ind names it I+1)\n"
    "  component [I] F0 ... F8 [spawnable]\n"
    "  fn NAME (params=P, locals=L, regs=R):\n"
    "    result K | kinds: rN=K lN=K ... | flags: export pub inline dead ...\n"
    "    link [lib=\"LIB\"] [name=\"SYMBOL\"] | owner TYPE | module N|-1\n"
    "    twin part=N source=N | csig CTYPE (...) | asm win64=HEX sysv=HEX wrel=OFF:FN,.. srel=..\n"
    "    bbN:                        blocks in order from bb0; instructions follow\n"
    "    INSTRUCTION [!dst=N|-] [!a=OPND] [!b=OPND] [!extra=N] [!xreg=N] [at \"FILE\":LINE:COL]\n"
    "  Instructions are written as the text dump writes them (\"%%r2 = add %%r0, %%r1\",\n"
    "  \"call @f, argc=2\", \"branch %%r4, bb1, bb2\", \"jump 3 -> bb3\", \"const_str \\\"hi\\\"\",\n"
    "  \"load_field %%r0, off=8\", \"vec.add.i32x4 [%%r3] <- %%r1, %%r2\"); the ! annotations\n"
    "  set what the dump does not show (widths, cast kinds, signatures of call_ind).\n"
    "  A quoted const_str or trap operand names the first string with those bytes and\n"
    "  adds one when there is none; @NAME names the first function of that name, and\n"
    "  @fn[N], str[N] name them by number. K is a kind name (void bool i8 i16 i32 i64\n"
    "  u8 u16 u32 u64 f32 f64 ptr struct ... vector) or number; CTYPE is K[:SIZE:ALIGN]\n"
    "  [{OFFSET:K,...}]. See docs/tac-text.md.\n";

// A whole-module pass as the probe runs it; false when the pass failed in a
// way the command reports.
struct DevPass {
    const char *name;
    // The report stream is null unless --report was given. Returning false sets exit code 1 and
    // keeps the later passes from running.
    bool (*run)(TacModule *m, TargetId target, FILE *report);
};

static bool pass_trap(TacModule *m, TargetId target, FILE *) {
    if (tac_lower_traps(m, target)) return true;
    fprintf(stderr, "zirk-dev: trap lowering failed: the trap routine cannot be built for %s, or a trap names no message\n",
            zirk_target_name(target));
    return false;
}

static bool pass_stack_guard(TacModule *m, TargetId target, FILE *) {
    if (tac_add_stack_guard(m, target)) return true;
    fprintf(stderr, "zirk-dev: the stack guard cannot be built: %s\n", zirk_arena_oom_message());
    return false;
}

// Has no result to pass on; if memory runs out here, the arena check after each pass in dev_tac
// notices it.
static bool pass_cpu_features(TacModule *m, TargetId target, FILE *) {
    tac_lower_cpu_features(m, target);
    return true;
}

// The allocation question is asked after the checks were added, so the answer describes the
// changed module.
static bool pass_frozen(TacModule *m, TargetId, FILE *report) {
    tac_add_frozen_checks(m);
    if (report) fprintf(report, "needs runtime alloc: %s\n", tac_needs_runtime_alloc(m) ? "yes" : "no");
    return true;
}

static bool pass_fmod(TacModule *m, TargetId, FILE *) {
    tac_expand_float_mod(m);
    return true;
}

// The label's length leaves out its terminating zero (8 for "zirk-dev"). A module that gets no
// profiling is not a failure; the difference shows only in the report.
static bool pass_profile(TacModule *m, TargetId, FILE *report) {
    static const char label[] = "zirk-dev";
    bool added = tac_add_profiling(m, label, sizeof label - 1);
    if (report) fprintf(report, "profiling: %s\n", added ? "added" : "not added");
    return true;
}

// Differs from the dce-library pass only in the first option, 0 here and 1 there. An elimination
// that did not run still counts as success.
static bool pass_dce(TacModule *m, TargetId, FILE *report) {
    TacDceOptions o = {0, nullptr, report};
    bool ran = tac_dce(m, &o);
    if (report) fprintf(report, "dce: %s\n", ran ? "ran" : "did not run");
    return true;
}

static bool pass_dce_library(TacModule *m, TargetId, FILE *report) {
    TacDceOptions o = {1, nullptr, report};
    bool ran = tac_dce(m, &o);
    if (report) fprintf(report, "dce: %s\n", ran ? "ran" : "did not run");
    return true;
}

// Purity diagnostics: "FILE:LINE:COL: error: MESSAGE" and the note, to the
// report stream when there is one, else to standard error.
static void purity_diag(const Diagnostic *d, void *user) {
    // The user pointer is the report stream that pass_purity hands through, null without --report.
    FILE *out = user ? static_cast<FILE *>(user) : stderr;
    if (zirk_loc_file(d->loc))
        fprintf(out, "%s:%u:%u: error: %s\n", zirk_loc_file(d->loc), d->loc.line, d->loc.col, d->message);
    else
        fprintf(out, "error: %s\n", d->message);
    if (d->note) fprintf(out, "  note: %s\n", d->note);
}

static bool pass_purity(TacModule *m, TargetId, FILE *report) {
    bool pure = tac_check_operator_purity(m, purity_diag, report);
    if (report) fprintf(report, "purity: %s\n", pure ? "every operator method is pure" : "impure operator methods");
    // With a report the verdict itself is the wanted output, so impure methods do not fail the
    // command and later passes still run; without one they give exit code 1.
    return pure || report;
}

// The null name ends the loops in find_pass and usage, so it must stay last. The order here
// affects only the usage text; passes run in the order of the command line.
static const DevPass k_passes[] = {
    {"trap", pass_trap},
    {"stack-guard", pass_stack_guard},
    {"cpu-features", pass_cpu_features},
    {"frozen", pass_frozen},
    {"fmod", pass_fmod},
    {"profile", pass_profile},
    {"dce", pass_dce},
    {"dce-library", pass_dce_library},
    {"purity", pass_purity},
    {nullptr, nullptr},
};

// The name is a slice of the comma list without a terminator, hence the explicit length. Comparing
// lengths first keeps "dce" from matching "dce-library" and keeps memcmp inside both strings.
static const DevPass *find_pass(const char *name, u64 len) {
    for (const DevPass *p = k_passes; p->name; p++)
        if (strlen(p->name) == len && memcmp(p->name, name, len) == 0) return p;
    return nullptr;
}

static int usage(void) {
    char names[256] = "";
    for (const DevPass *p = k_passes; p->name; p++) {
        if (names[0]) strncat(names, ", ", sizeof names - strlen(names) - 1);
        // The bound leaves room for the terminator, so a list that outgrows the buffer is cut
        // short instead of written past its end.
        strncat(names, p->name, sizeof names - strlen(names) - 1);
    }
    fprintf(stderr, k_usage, names[0] ? names : "(none)");
    return 2;
}

int dev_tac(int argc, char **argv) {
    const char *path = nullptr;
    const char *passes = nullptr;
    TargetId target = ZIRK_TARGET_LINUX;
    bool report = false, dump = false;
    for (int i = 1; i < argc; i++) {
        // A --pass or --target that comes last has no value, fails this test and reaches the usage
        // branch below as an unknown option. When --pass is repeated, the last list replaces the
        // earlier ones.
        if (strcmp(argv[i], "--pass") == 0 && i + 1 < argc) {
            passes = argv[++i];
        } else if (strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
            i32 t = zirk_target_from_name(argv[++i]);
            // The result stays signed until this test, because a negative value marks an unknown
            // name.
            if (t < 0) {
                fprintf(stderr, "zirk-dev: unknown target '%s'\n", argv[i]);
                return usage();
            }
            target = static_cast<TargetId>(t);
        } else if (strcmp(argv[i], "--report") == 0) {
            report = true;
        } else if (strcmp(argv[i], "--dump") == 0) {
            dump = true;
        } else if (argv[i][0] == '-' || path) {
            return usage();
        } else {
            path = argv[i];
        }
    }
    if (!path) return usage();
    // Every pass named must exist before anything runs.
    for (const char *p = passes; p && *p;) {
        // For "trap,dce" the first round has n = 4 and steps past the comma; the second finds no
        // comma, has n = 3 and stops at the terminator. A trailing comma is accepted, while
        // "trap,,dce" yields an empty name that no entry matches.
        const char *e = strchr(p, ',');
        u64 n = e ? static_cast<u64>(e - p) : strlen(p);
        if (!find_pass(p, n)) {
            fprintf(stderr, "zirk-dev: unknown pass '%.*s'\n", static_cast<int>(n), p);
            return usage();
        }
        p = e ? e + 1 : p + n;
    }
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) {
        free(text);
        fprintf(stderr, "zirk-dev: out of memory\n");
        return 2;
    }
    TacTextError err;
    TacModule *m = tac_text_read(arena, text, len, &err);
    int rc = 0;
    // Without a module the pass loop and the printing are skipped, yet control still reaches the
    // shared cleanup below.
    if (!m) {
        // A line of 0 means the error has no position to print.
        if (err.line)
            fprintf(stderr, "%s:%u:%u: error: %s\n", path, err.line, err.col, err.message);
        else
            fprintf(stderr, "%s: error: %s\n", path, err.message);
        rc = 1;
    }
    for (const char *p = passes; m && p && *p && rc == 0;) {
        const char *e = strchr(p, ',');
        u64 n = e ? static_cast<u64>(e - p) : strlen(p);
        // Needs no null check: the loop above split the same list the same way and found every
        // name.
        const DevPass *pass = find_pass(p, n);
        if (!pass->run(m, target, report ? stdout : nullptr)) rc = 1;
        // Some wrappers return true whatever happens, so exhausted memory is looked for separately
        // after each pass.
        if (zirk_arena_out_of_memory(arena)) {
            fprintf(stderr, "zirk-dev: %s\n", zirk_arena_oom_message());
            rc = 1;
        }
        p = e ? e + 1 : p + n;
    }
    // The exit code is not consulted, so after a failed pass the module is still printed as the
    // passes left it. With --report neither form is printed, even if --dump is given too.
    if (m && !report) {
        if (dump)
            tac_dump_module(m, stdout);
        else if (!tac_text_write(m, stdout))
            rc = 1;
    }
    zirk_arena_destroy(arena);
    free(text);
    // An earlier write may have failed when the buffer was emptied midway, which a successful last
    // flush would not show; the stream's error flag does.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "zirk-dev: cannot write the output\n");
        rc = 1;
    }
    return rc;
}

// zirk-dev cpu-features: the host's feature word, then one line per bit.
int dev_cpu_features(int argc, char **) {
    // The command's own name is argv[0], so a count of 1 means no arguments.
    if (argc != 1) {
        fprintf(stderr, "usage: zirk-dev cpu-features\n");
        return 2;
    }
    CpuFeatureBits f = tac_host_cpu_features();
    printf("0x%llx\n", static_cast<unsigned long long>(f));
    // Bit i belongs to feature i: a word of 0x5 prints 1 for features 0 and 2 and 0 for the
    // others. Name and value are separated by a tab.
    for (u32 i = 0; i < CPU_FEATURE_COUNT; i++) printf("%s\t%u\n", tac_cpu_feature_name(i), static_cast<u32>((f >> i) & 1));
    return fflush(stdout) == 0 ? 0 : 1;
}
