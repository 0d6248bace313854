/* A C host that starts the functions of one script many times: every start
 * runs on a machine as fresh as a new one (globals at their initial values,
 * the memory of the runs before given back and no longer counted against the
 * context's limit), also after a trap, a suspended run, another program and
 * a host allocator. Exit code 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zirkvm100.h"

#include "host_check.h"

static const char k_iface[] = "fn game.spawn(kind: i64) -> i64\n";

static void h_spawn(uint64_t *args, uint64_t *result) {
    if ((int64_t)args[0] == 99) {
        result[6] = 1;
        result[7] = (uint64_t)(uintptr_t) "bad id";
        return;
    }
    result[0] = args[0] + 1;
}

/* bump: the global starts at 40 at every start, so each run gives 41.
 * grow: a string of 1 MiB, kept in a global past the end of the run.
 * trap: a host trap. spin: never ends. */
static const char k_script[] =
    "import game from host;\n"
    "var count: i64 = 40;\n"
    "var kept: string = \"\";\n"
    "pub fn bump() -> i32 {\n"
    "    count = game.spawn(count);\n"
    "    return count as i32;\n"
    "}\n"
    "pub fn grow() -> i32 {\n"
    "    var s = \"x\";\n"
    "    var i: i64 = 0;\n"
    "    while (i < 20) {\n"
    "        s = s + s;\n"
    "        i = i + 1;\n"
    "    }\n"
    "    kept = s;\n"
    "    return (kept.len >> 20) as i32;\n"
    "}\n"
    "pub fn trap() -> i32 {\n"
    "    return game.spawn(99) as i32;\n"
    "}\n"
    "pub fn spin() {\n"
    "    var i: i64 = 0;\n"
    "    while (i >= 0) {\n"
    "        i = i + 1;\n"
    "    }\n"
    "}\n";

static const char k_other[] =
    "pub fn other() -> i32 {\n"
    "    return 5;\n"
    "}\n";

static int run(ZirkvmInstance *in, const char *fn, int64_t budget, int64_t *code) {
    if (__zirkvm_instance_start(in, fn, (uint32_t)strlen(fn)) != ZIRKVM_START_READY) return -1;
    int r = __zirkvm_instance_run(in, budget);
    *code = __zirkvm_exit_code(in);
    return r;
}

static int64_t load(ZirkvmInstance *in, const char *src, const char *path) {
    int64_t r = __zirkvm_instance_load(in, src, (int64_t)strlen(src), path, (int64_t)strlen(path));
    for (uint32_t i = 0; r != 0 && i < __zirkvm_diag_count(in); i++) {
        uint64_t n;
        const char *m = __zirkvm_diag(in, i, 0, &n);
        fprintf(stderr, "  diag: %.*s\n", (int)n, m);
    }
    return r;
}

/* A host allocator that counts the bytes it has out. */
static int64_t g_out;
static void *count_alloc(void *user, uint64_t shared, uint64_t size, uint64_t align) {
    (void)user, (void)shared, (void)align;
    g_out += (int64_t)size;
    return malloc(size);
}
static void count_free(void *user, uint64_t shared, void *block, uint64_t size) {
    (void)user, (void)shared;
    g_out -= (int64_t)size;
    free(block);
}

int main(void) {
    /* 3 MiB: one run's string fits, two runs' would not. */
    ZirkvmLimits lim = {3 << 20, 200, 0, 0, 0};
    ZirkvmContext *c = __zirkvm_context_create("reuse", 5, 0xFFFF & ~0x800u, &lim);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    __zirkvm_context_add_entry(c, g, "spawn", 5, h_spawn);
    CHECK(__zirkvm_context_seal(c, NULL) == 0, "seal");
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(load(in, k_script, "reuse.zirk") == 0, "load");

    int64_t code = -1;
    for (int k = 0; k < 5; k++) {
        int r = run(in, "bump", 0, &code);
        CHECK(r == ZIRKVM_RUN_FINISHED && code == 41, "bump run %d gave %d, exit code %lld", k, r, (long long)code);
    }
    /* Each run keeps 1 MiB in a global: the memory goes, and its count, with
     * the run. */
    for (int k = 0; k < 8; k++) {
        int r = run(in, "grow", 0, &code);
        CHECK(r == ZIRKVM_RUN_FINISHED && code == 1, "grow run %d gave %d, exit code %lld", k, r, (long long)code);
    }
    /* A trap, then a clean run: the error of the trap is gone at the start. */
    CHECK(run(in, "trap", 0, &code) == ZIRKVM_RUN_FAILED, "trap run");
    uint64_t w[4], n;
    __zirkvm_error(in, 2, w);
    CHECK(w[0] == ZIRKVM_ERR_HOST_TRAP, "trap kind %llu", (unsigned long long)w[0]);
    CHECK(run(in, "bump", 0, &code) == ZIRKVM_RUN_FINISHED && code == 41, "bump after a trap: exit code %lld",
          (long long)code);
    const char *m = __zirkvm_error(in, 0, &n);
    CHECK(n == 0 && m && m[0] == 0, "the trap's error outlived the next start: %s", m ? m : "(null)");
    /* A run suspended in its loop is dropped by the next start. */
    CHECK(run(in, "spin", 2000, &code) == ZIRKVM_RUN_SUSPENDED, "spin suspends");
    CHECK(run(in, "bump", 0, &code) == ZIRKVM_RUN_FINISHED && code == 41, "bump after a suspended run: %lld",
          (long long)code);
    /* Another program, then the first again (from the cache). */
    CHECK(load(in, k_other, "other.zirk") == 0, "load other");
    CHECK(run(in, "other", 0, &code) == ZIRKVM_RUN_FINISHED && code == 5, "other: %lld", (long long)code);
    CHECK(__zirkvm_instance_start(in, "bump", 4) == ZIRKVM_START_NO_FUNCTION, "bump is not in the other program");
    CHECK(load(in, k_script, "reuse.zirk") == 0, "load again");
    CHECK(run(in, "bump", 0, &code) == ZIRKVM_RUN_FINISHED && code == 41, "bump on the reloaded program: %lld",
          (long long)code);
    /* Under a host allocator every block of a run is given back when it ends. */
    CHECK(__zirkvm_instance_allocator(in, count_alloc, NULL, count_free, NULL, 7) == 1, "allocator");
    for (int k = 0; k < 3; k++) {
        int r = run(in, "grow", 0, &code);
        CHECK(r == ZIRKVM_RUN_FINISHED && code == 1, "grow under the allocator gave %d", r);
        CHECK(g_out == 0, "the host allocator has %lld bytes out after run %d", (long long)g_out, k);
    }
    CHECK(run(in, "bump", 0, &code) == ZIRKVM_RUN_FINISHED && code == 41, "bump under the allocator: %lld",
          (long long)code);
    /* The allocator taken away while a run of its machine is suspended: that
     * machine goes back to the host whole when the run is dropped. */
    CHECK(run(in, "spin", 2000, &code) == ZIRKVM_RUN_SUSPENDED, "spin suspends under the allocator");
    CHECK(g_out > 0, "the suspended run's machine is the host's");
    __zirkvm_instance_allocator(in, NULL, NULL, NULL, NULL, 0);
    CHECK(run(in, "bump", 0, &code) == ZIRKVM_RUN_FINISHED && code == 41, "bump on the C heap again: %lld",
          (long long)code);
    CHECK(g_out == 0, "the host allocator has %lld bytes out after its machine went", (long long)g_out);
    /* An allocator given while a run on the C heap is suspended: the next run
     * is the host's, and every block of it comes back. */
    CHECK(run(in, "spin", 2000, &code) == ZIRKVM_RUN_SUSPENDED, "spin suspends on the C heap");
    __zirkvm_instance_allocator(in, count_alloc, NULL, count_free, NULL, 7);
    CHECK(g_out == 0, "a machine on the C heap took the host's memory");
    CHECK(run(in, "grow", 0, &code) == ZIRKVM_RUN_FINISHED && code == 1, "grow under the allocator given late");
    CHECK(g_out == 0, "the host allocator has %lld bytes out after the run", (long long)g_out);
    int64_t was = g_out;
    CHECK(__zirkvm_instance_start(in, "grow", 4) == ZIRKVM_START_READY, "start grow");
    CHECK(g_out > was, "the run after the allocator was given is not on the host's memory");
    CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_FINISHED, "grow runs");
    CHECK(g_out == 0, "the host allocator has %lld bytes out at the end", (long long)g_out);
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    else printf("host_reuse: every check held\n");
    return failures ? 1 : 0;
}
