// zirk-dev opt FILE.tac [--isa 0|1] [--inline] [--fn NAME] [--run [--call NAME ARGS...]]:
// prints the module after the inliner (with --inline) and the function
// optimiser in the TAC text form, or runs it in the virtual machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev.h"
#include "tac/opt_fn.h"
#include "tac/opt_inline.h"
#include "tac/tac_text.h"
#include "vm/vm.h"

// Reads a TAC module, rewrites its functions through the optional inliner and the optimiser, then
// prints or runs the outcome. The rewritten functions are gathered in a separate vector and put
// back together, so no function is inlined from an already rewritten callee. With --fn only one
// function is rewritten, yet the whole module is still printed or run. The module lives in one
// arena, which is destroyed after the machine that executes it.
int dev_opt(int argc, char **argv);

static const char k_opt_usage[] =
    "usage: zirk-dev opt FILE.tac [--isa 0|1] [--inline] [--fn NAME] [--run [--call NAME ARGS...]]\n"
    "  Prints the module with every function (or only NAME) through the inliner\n"
    "  (--inline) and the function optimiser for the ISA (0 x86-64 and the\n"
    "  virtual machine, 1 ARM64). With --run the optimised module runs in the\n"
    "  virtual machine instead: main (exit code its result) or, with --call,\n"
    "  NAME with the integer ARGS (its result printed).\n";

// Names carry a length, so the lengths are compared before the bytes: "add" does not match "add2".
// The first match wins, and TAC_NONE means that there is none.
static u32 find_fn(const TacModule *m, const char *name) {
    for (u32 k = 0; k < m->fn_count; k++)
        if (m->fns[k].name_len == strlen(name) && memcmp(m->fns[k].name, name, m->fns[k].name_len) == 0) return k;
    return TAC_NONE;
}

int dev_opt(int argc, char **argv) {
    const char *path = nullptr, *only = nullptr, *call = nullptr;
    long isa = 0;
    bool do_inline = false, run = false;
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--inline") == 0) do_inline = true;
        else if (strcmp(a, "--run") == 0) run = true;
        else if ((strcmp(a, "--isa") == 0 || strcmp(a, "--fn") == 0 || strcmp(a, "--call") == 0) && i + 1 < argc) {
            const char *v = argv[++i];
            // The third character is enough to tell --isa, --fn and --call apart, as --inline was
            // matched earlier.
            if (a[2] == 'i') {
                char *end = nullptr;
                isa = strtol(v, &end, 10);
                // A nonzero *end means trailing text, so "1x" is refused.
                if (*end || (isa != 0 && isa != 1)) {
                    fprintf(stderr, "zirk-dev opt: --isa takes 0 or 1, not '%s'\n", v);
                    return 2;
                }
            } else if (a[2] == 'f') {
                only = v;
            } else {
                call = v;
                // Moves past the name to the first call argument. All that follows belongs to the
                // call, so options have to come before --call: in "f.tac --run --call add 2 3" the
                // index ends on "2".
                i++;
                break;  // the call's arguments follow
            }
        } else if (!path && a[0] != '-') path = a;
        else {
            fprintf(stderr, "zirk-dev opt: bad option '%s'\n", a);
            fputs(k_opt_usage, stderr);
            return 2;
        }
    }
    if (!path || (call && !run)) {
        fputs(k_opt_usage, stderr);
        return 2;
    }
    ZirkArena *arena = nullptr;
    TacModule *m = dev_read_tac(path, "opt", &arena);
    if (!m) return 2;
    u32 one = TAC_NONE;
    if (only && (one = find_fn(m, only)) == TAC_NONE) {
        fprintf(stderr, "zirk-dev opt: no function '%s'\n", only);
        zirk_arena_destroy(arena);
        return 2;
    }
    // Every result is made from the unchanged module (the inliner reads the
    // callees as written), then the results replace their functions.
    u8 *rec = do_inline ? tac_recursive_fns(arena, m) : nullptr;
    std::vector<TacFn> out(m->fn_count);
    for (u32 k = 0; k < m->fn_count; k++) {
        TacFn *f = &m->fns[k];
        if (one == TAC_NONE || k == one) {
            // Inlining comes first so that the optimiser sees the callee's body inside its caller.
            if (do_inline) f = tac_inline_fn(arena, m, k, isa == 1 ? TAC_INLINE_ARM64 : TAC_INLINE_X64, rec);
            f = tac_opt_fn_isa(arena, f, static_cast<u32>(isa));
        }
        // A function that was not selected is copied as it stands, so the vector holds a valid
        // entry for each index.
        out[k] = *f;
    }
    for (u32 k = 0; k < m->fn_count; k++) m->fns[k] = out[k];
    int code = 0;
    if (!run) {
        if (!tac_text_write(m, stdout)) code = 1;
    } else {
        VmOptions o;
        memset(&o, 0, sizeof o);
        const char *args[1] = {path};
        o.args = args;
        o.argc = 1;
        VmState *vm = zirk_vm_create(m, &o);
        if (!vm) {
            fprintf(stderr, "vm: cannot create a machine\n");
            zirk_arena_destroy(arena);
            return 255;
        }
        if (call) {
            u32 fn = find_fn(m, call);
            std::vector<u64> words;
            // Base 0 accepts "0x10" as 16 as well as decimal; a negative value is passed as its
            // two's complement bits. Arguments past the 64th are dropped.
            for (; i < argc && words.size() < 64; i++) words.push_back(static_cast<u64>(strtoll(argv[i], nullptr, 0)));
            if (fn == TAC_NONE) {
                fprintf(stderr, "zirk-dev opt: no function '%s'\n", call);
                code = 2;
            } else {
                u64 r = zirk_vm_call(vm, fn, words.data(), static_cast<u32>(words.size()));
                // The result word means something only when no error is set. A trap exits with
                // 101, another machine error with 255.
                if (vm->error) {
                    if (vm->trapped) vm_report_trap(vm, vm->error);
                    else fprintf(stderr, "vm error: %s\n", vm->error);
                    code = vm->trapped ? 101 : 255;
                } else {
                    printf("%lld\n", static_cast<long long>(r));
                }
            }
        } else {
            // Keeps the low eight bits, the range of an exit code: 256 becomes 0 and -1 becomes
            // 255.
            code = static_cast<int>(zirk_vm_main(vm) & 0xFF);
        }
        fflush(stdout);
        zirk_vm_destroy(vm);
    }
    zirk_arena_destroy(arena);
    return code;
}
