// zirk-dev run FILE.tac|FILE.zirk [OPTIONS] [ARGS...]: runs a module written
// in the TAC text form, or a source file parsed, checked and lowered as a
// one-module program, in the virtual machine: its initialisers and main (the
// exit code is the run's), one function with --fn, or one test with --test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "codegen/pool.h"
#include "dev.h"
#include "front/target.h"
#include "lower/lower.h"
#include "tac/tac_dce.h"
#include "tac/tac_text.h"
#include "vm/vm.h"

// Turns a source or TAC file into one module, sets up a virtual machine on it and reports the run
// through the exit code. Options are settled first, because some of them, such as --count-allocs,
// have to be in force before lowering. The machine uses the module, the options and the hot reload
// driver by pointer, so these stay alive until it is destroyed. With --hot the machine calls back
// into hot_recompile, which lowers the file again through dev_lower_file with the options of the
// first compile.
int dev_run(int argc, char **argv);

static const char k_run_usage[] =
    "usage: zirk-dev run FILE.tac|FILE.zirk [OPTIONS] [ARGS...]\n"
    "  Runs the module's initialisers and main; the exit code is main's result,\n"
    "  101 after a trap, 255 (-1) after a machine error.\n"
    "  --fn NAME         call NAME with the integer ARGS and print its result\n"
    "  --test            with --fn: run NAME through the test driver (exit 0 passed, 1 failed)\n"
    "  --checked         run the checked loop\n"
    "  --opt             inline and optimise each function before it runs\n"
    "  --fuel N          instruction limit (turns the checked loop on)\n"
    "  --mem-limit BYTES memory limit\n"
    "  --time-limit MS   time budget (turns the checked loop on)\n"
    "  --lib-dir DIR     where C libraries are looked for after the system's search\n"
    "  --threads N       0 forbids worker threads\n"
    "  --target T, --profile t0|t1|t2   how a .zirk file is lowered\n"
    "  --home DIR        a .zirk file takes the standard library from DIR/stdlib\n"
    "  --count-allocs    after main, drop the globals and print \"live allocations: N\" on stderr\n"
    "  --hot             a .zirk file is lowered again when it changes on disk, and the\n"
    "                    program takes the new code at its next hot.poll()\n";

// Base 0 takes decimal, "0x" hexadecimal and a leading 0 for octal, so "010" is 8. Empty text and
// trailing characters are refused.
static bool parse_i64(const char *s, i64 *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    long long v = strtoll(s, &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

// --hot: the driver behind the machine's hot reload. Every module it lowers
// stays alive (with its arena and source) until the machine is gone, since
// an applied reload takes the module's records over.
struct HotDriver {
    const char *path;
    const DevLowerOptions *ls;
    // Modification time and size as last seen. Both are compared, so an edit that leaves the
    // timestamp equal is still noticed when the length differs.
    std::filesystem::file_time_type stamp;
    uintmax_t size;
    std::vector<ZirkArena *> arenas;
    std::vector<char *> sources;
};

// Reports a change once and remembers the new state. When the file cannot be examined, for example
// while an editor is replacing it, the answer is false and the old state stays, so a later call
// looks again.
static bool hot_changed(HotDriver *d) {
    std::error_code ec;
    std::filesystem::file_time_type t = std::filesystem::last_write_time(d->path, ec);
    if (ec) return false;
    uintmax_t n = std::filesystem::file_size(d->path, ec);
    if (ec || (t == d->stamp && n == d->size)) return false;
    // Stored before the compile is tried, which is why broken text is not compiled again until the
    // next edit.
    d->stamp = t;
    d->size = n;
    return true;
}

// A module only when the file changed since the last look; a file that no
// longer compiles prints its diagnostics once and offers nothing.
static TacModule *hot_recompile(void *user) {
    HotDriver *d = static_cast<HotDriver *>(user);
    if (!hot_changed(d)) return nullptr;
    ZirkArena *arena = nullptr;
    char *source = nullptr;
    // After a failed compile both pointers are still null, so nothing is added to the lists.
    TacModule *m = dev_lower_file(d->path, d->ls, "run", &arena, &source);
    if (arena) d->arenas.push_back(arena);
    if (source) d->sources.push_back(source);
    return m;
}

// Must run after the machine is destroyed, since functions it took over live in these arenas.
static void hot_free(HotDriver *d) {
    for (ZirkArena *a : d->arenas) zirk_arena_destroy(a);
    for (char *s : d->sources) dev_free_source(s);
}

// Global because the budget hook receives nothing but the machine. It is set before the hook is
// installed.
static std::chrono::steady_clock::time_point g_deadline;
static int budget(VmState *) { return std::chrono::steady_clock::now() > g_deadline ? 2 : 0; }

int dev_run(int argc, char **argv) {
    const char *path = nullptr, *fn_name = nullptr, *lib_dir = nullptr;
    bool checked = false, test = false, opt = false, count_allocs = false, hot = false;
    DevLowerOptions ls = {ZIRK_TARGET_LINUX, -1, nullptr, false};
    i64 fuel = 0, mem = 0, time_ms = 0, threads = 1;
    std::vector<const char *> args;
    int i = 1;
    // The first plain argument is the file; the next plain one, or "--", ends the options. In
    // "a.zirk --fuel 100 x --opt" both "x" and "--opt" go to the program.
    for (; i < argc; i++) {
        const char *a = argv[i];
        i64 *num = nullptr;
        if (!path && a[0] != '-') { path = a; continue; }
        if (path && a[0] != '-') break;  // the program's arguments begin
        if (strcmp(a, "--") == 0) { i++; break; }
        if (strcmp(a, "--checked") == 0) { checked = true; continue; }
        if (strcmp(a, "--opt") == 0) { opt = true; continue; }
        if (strcmp(a, "--test") == 0) { test = true; continue; }
        if (strcmp(a, "--count-allocs") == 0) { count_allocs = true; continue; }
        if (strcmp(a, "--hot") == 0) { hot = true; continue; }
        int used = 0;
        // Options for lowering are tried before the ones below; one with a bad value is not taken
        // here and ends as a bad option.
        if (dev_lower_option(a, i + 1 < argc ? argv[i + 1] : nullptr, &ls, &used)) { i += used; continue; }
        if (strcmp(a, "--fn") == 0 || strcmp(a, "--lib-dir") == 0) {
            if (i + 1 >= argc) { fputs(k_run_usage, stderr); return 2; }
            (a[2] == 'f' ? fn_name : lib_dir) = argv[++i];
            continue;
        }
        if (strcmp(a, "--fuel") == 0) num = &fuel;
        else if (strcmp(a, "--mem-limit") == 0) num = &mem;
        else if (strcmp(a, "--time-limit") == 0) num = &time_ms;
        else if (strcmp(a, "--threads") == 0) num = &threads;
        // An unknown option leaves num null and so shares this message with a missing, malformed
        // or negative value.
        if (!num || i + 1 >= argc || !parse_i64(argv[i + 1], num) || *num < 0) {
            fprintf(stderr, "zirk-dev run: bad option '%s'\n", a);
            fputs(k_run_usage, stderr);
            return 2;
        }
        i++;
    }
    if (!path || (test && !fn_name)) { fputs(k_run_usage, stderr); return 2; }
    size_t pl = strlen(path);
    // The length test keeps the suffix comparison inside the string and refuses a bare ".zirk".
    // Any other ending is read as TAC text.
    bool zirk = pl > 5 && strcmp(path + pl - 5, ".zirk") == 0;
    if (hot && (!zirk || fn_name)) {
        fputs("zirk-dev run: --hot takes a .zirk file and runs its main\n", stderr);
        return 2;
    }
    // Entry 0 is the file itself, as in argv, so the --fn arguments below start at index 1.
    args.push_back(path);
    for (; i < argc; i++) args.push_back(argv[i]);
    ZirkArena *arena = nullptr;
    char *source = nullptr;
    HotDriver hd = {path, &ls, {}, 0, {}, {}};
    // Taken before the compile reads the file: an edit made during the compile then differs from
    // this stamp and is picked up at the next look.
    if (hot) hot_changed(&hd);  // the stamp of the text compiled now
    // Has to come before the lowering, which it configures.
    zirk_set_lower_global_drops(count_allocs);
    // The compile's helper threads (none for a small program) end before
    // the machine starts.
    DevThreads lower_threads;
    if (zirk) dev_threads_begin(&lower_threads, path, false, true);
    TacModule *m = zirk ? dev_lower_file(path, &ls, "run", &arena, &source) : dev_read_tac(path, "run", &arena);
    if (zirk) {
        dev_threads_end(&lower_threads);
        codegen_pool_end();
    }
    // A source file that does not compile exits with 1, a TAC file that gives no module with 2.
    if (!m) return zirk ? 1 : 2;
    // The machine counts live allocations in the global of this name.
    if (count_allocs && tac_module_add_global(m, "__rt_live_allocs", 16, RK_I64) == TAC_NONE) {
        fprintf(stderr, "zirk-dev run: out of memory\n");
        zirk_arena_destroy(arena);
        dev_free_source(source);
        return 2;
    }
    u32 fn = TAC_NONE;
    if (fn_name) {
        for (u32 k = 0; k < m->fn_count && fn == TAC_NONE; k++)
            if (m->fns[k].name_len == strlen(fn_name) && memcmp(m->fns[k].name, fn_name, m->fns[k].name_len) == 0) fn = k;
        if (fn == TAC_NONE) {
            fprintf(stderr, "zirk-dev run: no function '%s'\n", fn_name);
            zirk_arena_destroy(arena);
            dev_free_source(source);
            return 2;
        }
    } else if (!hot) {
        // Unused functions are removed only for a plain run of main. With --fn the named function
        // may be one that main does not reach, and its index in fn has to stay valid.
        tac_dce(m, nullptr);  // a reload may call what the first compile does not
    }
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.lib_dir = lib_dir;
    o.lib_dir_len = lib_dir ? static_cast<u32>(strlen(lib_dir)) : 0;
    o.args = args.data();
    o.argc = static_cast<u32>(args.size());
    o.fuel = fuel;
    o.optimize = opt;
    // Lives on this stack frame together with hd, and the machine is destroyed before either goes
    // out of scope.
    VmHotOps ops = {hot_recompile, &hd, 0, nullptr, nullptr};
    if (hot) o.hot_ops = &ops;
    VmState *vm = zirk_vm_create(m, &o);
    if (!vm) {
        fprintf(stderr, "vm: cannot create a machine\n");
        zirk_arena_destroy(arena);
        dev_free_source(source);
        return 255;
    }
    // These fields are set between creating the machine and the first call into it, so the
    // initialisers run under the same limits.
    if (threads == 0) vm->threads = false;
    vm->mem_limit = mem;
    if (checked) vm->checked = true;
    if (time_ms > 0) {
        // The time budget depends on the checked loop, so it is turned on even without --checked.
        vm->checked = true;
        g_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_ms);
        vm->budget_hook = budget;
    }
    i64 code;
    if (test) {
        // A result of -1 is the failed test; any other value counts as passed.
        i64 r = zirk_vm_test(vm, -1, fn, -1);
        printf("test %s ... %s\n", fn_name, r == -1 ? "FAILED" : "ok");
        code = r == -1 ? 1 : 0;
    } else if (fn_name) {
        // Holds at most 64 words, and the loop ignores arguments beyond that.
        u64 words[64];
        u32 n = 0;
        for (size_t k = 1; k < args.size() && n < 64; k++) {
            i64 v;
            if (!parse_i64(args[k], &v)) {
                // A word that is not an integer stops the command before the function is called,
                // with everything released.
                fprintf(stderr, "zirk-dev run: --fn takes integer arguments, not '%s'\n", args[k]);
                zirk_vm_destroy(vm);
                zirk_arena_destroy(arena);
                dev_free_source(source);
                return 2;
            }
            words[n++] = static_cast<u64>(v);
        }
        u64 r = zirk_vm_call(vm, fn, words, n);
        // A trap also sets the error text, so it is told apart first; a machine error without a
        // trap gives -1, which leaves as 255.
        if (vm->error && vm->trapped) {
            vm_report_trap(vm, vm->error);
            code = 101;
        } else if (vm->error) {
            fprintf(stderr, "vm error: %s\n", vm->error);
            code = -1;
        } else {
            printf("%lld\n", static_cast<long long>(r));
            code = 0;
        }
    } else {
        code = zirk_vm_main(vm);
    }
    // The program's output is flushed before the allocation report goes to stderr, which keeps the
    // two in order on a shared terminal.
    fflush(stdout);
    if (count_allocs) {
        // Runs the functions named "__zirk_fini" that have a body, so that globals are dropped
        // before the count is read; otherwise what they still hold would show up as live.
        for (u32 k = 0; k < m->fn_count; k++)
            if (m->fns[k].block_count && m->fns[k].name_len == 11 && memcmp(m->fns[k].name, "__zirk_fini", 11) == 0)
                zirk_vm_call(vm, k, nullptr, 0);
        // Prints -1 when the machine has no counter.
        fprintf(stderr, "live allocations: %lld\n", vm->live_allocs ? static_cast<long long>(*vm->live_allocs) : -1ll);
    }
    // The machine goes first because it still refers to the modules. The reloaded ones follow,
    // then the first module's arena and source.
    zirk_vm_destroy(vm);
    hot_free(&hd);
    zirk_arena_destroy(arena);
    dev_free_source(source);
    // Only the low eight bits reach the shell: a result of 257 exits as 1.
    return static_cast<int>(code & 0xFF);
}
