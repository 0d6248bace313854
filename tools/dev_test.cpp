// zirk-dev test FILE.zirk [OPTIONS]: the file's #test region merged into its
// module, checked and lowered, and every test run through the virtual
// machine's test driver, each in a machine of its own, between the region's
// setup and teardown when it has them. The exit code is 0 when every test
// passed, 1 when one failed or the file does not check, 2 on usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "dev.h"
#include "front/regions.h"
#include "front/target.h"
#include "comptime/comptime.h"
#include "lower/lower.h"
#include "vm/vm.h"

int dev_test(int argc, char **argv);

static const char k_test_usage[] =
    "usage: zirk-dev test FILE.zirk [--target T] [--profile t0|t1|t2] [--home DIR] [--checked] [--opt]\n";

static i32 fn_named(const TacModule *m, const char *name) {
    size_t n = strlen(name);
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].name_len == n && memcmp(m->fns[i].name, name, n) == 0 && m->fns[i].block_count) return static_cast<i32>(i);
    return -1;
}

static bool is_test_fn(const TacFn *f) { return f->block_count && f->name_len > 7 && memcmp(f->name, "__test_", 7) == 0; }

int dev_test(int argc, char **argv) {
    const char *path = nullptr;
    bool checked = false, opt = false;
    DevLowerOptions ls = {ZIRK_TARGET_LINUX, -1, nullptr, false};
    for (int i = 1; i < argc; i++) {
        int used = 0;
        if (strcmp(argv[i], "--checked") == 0) checked = true;
        else if (strcmp(argv[i], "--opt") == 0) opt = true;
        else if (dev_lower_option(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, &ls, &used)) i += used;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else {
            fputs(k_test_usage, stderr);
            return 2;
        }
    }
    if (!path) {
        fputs(k_test_usage, stderr);
        return 2;
    }
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "test")) {
        free(text);
        return 2;
    }
    src.opts.error_count = 0;
    AstModule *m = zirk_parse_source(src.arena, text, len, path, zirk_diag_render_fn, &src.opts);
    if (m && (src.opts.error_count || !dev_merge_tests(src.arena, m, path, text, len, &src.opts))) m = nullptr;
    // Compile-time code runs with the tests merged, so the tests it emits are run too.
    if (m && zirk_comptime_exec(src.arena, m, zirk_diag_render_fn, &src.opts) != 0) m = nullptr;
    if (m && (!zirk_typecheck(src.arena, m, zirk_diag_render_fn, &src.opts) || src.opts.error_count)) m = nullptr;
    if (m && ls.profile >= 0) m->profile = static_cast<u32>(ls.profile);
    dev_set_stdlib(&ls);
    TacModule *t = m ? zirk_lower(src.arena, m, zirk_diag_render_fn, &src.opts) : nullptr;
    if (!t) {
        zirk_arena_destroy(src.arena);
        free(text);
        return 1;
    }
    i32 setup = fn_named(t, "__zt_setup"), teardown = fn_named(t, "__zt_teardown");
    u32 passed = 0, failed = 0;
    for (u32 i = 0; i < t->fn_count; i++) {
        if (!is_test_fn(&t->fns[i])) continue;
        printf("test %.*s ... ", static_cast<int>(t->fns[i].name_len - 7), t->fns[i].name + 7);
        fflush(stdout);
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.optimize = opt;
        VmState *vm = zirk_vm_create(t, &o);
        i64 r = -1;
        if (vm) {
            vm->checked = checked;
            r = zirk_vm_test(vm, setup, i, teardown);
            zirk_vm_destroy(vm);
        } else {
            fprintf(stderr, "vm: cannot create a machine\n");
        }
        fflush(stdout);
        if (r == -1) failed++;
        else passed++;
        printf(r == -1 ? "FAILED\n" : "ok\n");
    }
    printf("%u passed, %u failed\n", passed, failed);
    int rc = fflush(stdout) != 0 || failed ? 1 : 0;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}
