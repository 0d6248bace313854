/* A C host of the embedding library: host functions, loading, running under
 * a budget, diagnostics, errors and traces, the program cache, loads from
 * several threads, and the import rules of a context's search folder. The
 * first argument is a scratch directory. Exit code 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "zirkvm100.h"

#include "host_check.h"

/* Drives one embedding library through its whole life: contexts are configured and sealed,
   instances load scripts, and runs finish, suspend, park or fail. Most tests get their context
   from make_context, which binds the h_ functions to this interface text, while the rule and
   profile tests build bare ones. k_main is the script shared by the run and thread tests, and its
   results are sums in which each host call leaves a recognizable part. An instance must be loaded
   before it is started and started before it is run. Failed checks are counted, and only the main
   thread counts them. */
static const char k_iface[] =
    "fn game.spawn(kind: i64) -> i64\n"
    "fn game.name(id: i64) -> string\n"
    "fn game.note(text: string) -> i64\n"
    "fn game.stall(n: i64) -> i64\n"
    "fn game.missing(n: i64) -> i64\n"
    "fn game.rest() -> i64\n"
    "fn game.add(a: i64, b: i64 = 5) -> i64\n"
    "struct game.Point { x: i64; y: i64 }\n"
    "enum game.Kind { Orc, Elf }\n"
    "nocomp game.Handle raw {pointer}\n"
    "fn game.selfdestroy() -> i64\n";

/* Per thread: the load threads run h_note at the same time. */
static _Thread_local char g_noted[64];

static void h_spawn(uint64_t *args, uint64_t *result) {
    int64_t kind = (int64_t)args[0];
    if (kind == 99) {
        /* Word 6 raises a trap and word 7 points to its text. The text is a literal, so it
           outlives this call; its final newline doesn't appear in the error message that test_run
           compares. */
        result[6] = 1;
        result[7] = (uint64_t)(uintptr_t) "bad id\n";
        return;
    }
    /* Spawning kind 3 gives 31, the number that then turns up in "orc-31". */
    result[0] = (uint64_t)(kind * 10 + 1);
}

/* The string leaves through the library call while `buf` is still alive; `result` takes no part in
   it. */
static void h_name(uint64_t *args, uint64_t *result) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "orc-%lld", (long long)args[0]);
    __zirkvm_return_string(buf, n);
    (void)result;
}

static void h_note(uint64_t *args, uint64_t *result) {
    const char *p = (const char *)(uintptr_t)args[0];
    uint64_t n = args[1];
    /* Clips to 63 bytes, so that the terminator below always fits. */
    if (n >= sizeof g_noted) n = sizeof g_noted - 1;
    memcpy(g_noted, p, n);
    g_noted[n] = 0;
    /* Answers the full length, not the clipped one. For "orc-31" that is 6, and main returns 31 +
       6 = 37. */
    result[0] = args[1];
}

/* A host function that loops for a while: the budget does not stop it, the
 * run suspends after it returns. */
static void h_stall(uint64_t *args, uint64_t *result) {
    /* volatile keeps the compiler from dropping the loop, which has to take real time. */
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < args[0]; i++) x += i;
    /* For n = 2000000 the sum is 1000000 * 1999999, an even number, so the result is 0. The
       script's counter then grows by its own 1 each round and makes exactly 20 calls. */
    result[0] = x & 1;
}

/* Parks the run: the next run continues after this call. */
static void h_rest(uint64_t *args, uint64_t *result) {
    (void)args;
    /* Both calls give 1 inside a host function, so each rest() is worth 11. The script sees that
       value only once the parked run is continued. */
    result[0] = (uint64_t)__zirkvm_park() + (uint64_t)__zirkvm_in_host_call() * 10;
}

/* An instance cannot be destroyed from inside its own host function. */
static void h_selfdestroy(uint64_t *args, uint64_t *result) {
    (void)args;
    uint64_t has = 0;
    /* The caller's user pointer must be a box whose first word is the instance, as test_run sets
       up. Instances created with NULL there must not run parks(). */
    ZirkvmInstance *in = (ZirkvmInstance *)*(void **)__zirkvm_caller(&has);
    __zirkvm_instance_destroy(in);
    /* Adds 1 to the sum of parks(): 11 + 11 + 1 = 23. Reaching that exit code also shows that the
       destroy above left the instance running. */
    result[0] = has;
}

/* Weights the arguments so that both can be read from the result: add(1) with the default 5 gives
   105, add(2, 3) gives 203. */
static void h_add(uint64_t *args, uint64_t *result) { result[0] = args[0] * 100 + args[1]; }

/* `limits` and `search` may be NULL. game.missing is declared but gets no entry on purpose: the
   seal must still succeed, and the failure comes only when a script calls it. */
static ZirkvmContext *make_context(const ZirkvmLimits *limits, const char *search) {
    ZirkvmContext *c = __zirkvm_context_create("test", 4, 0xFFFF & ~0x800u, limits);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    __zirkvm_context_add_entry(c, g, "spawn", 5, h_spawn);
    __zirkvm_context_add_entry(c, g, "name", 4, h_name);
    __zirkvm_context_add_entry(c, g, "note", 4, h_note);
    __zirkvm_context_add_entry(c, g, "stall", 5, h_stall);
    __zirkvm_context_add_entry(c, g, "rest", 4, h_rest);
    __zirkvm_context_add_entry(c, g, "add", 3, h_add);
    __zirkvm_context_add_entry(c, g, "selfdestroy", 11, h_selfdestroy);
    if (search) __zirkvm_context_add_search(c, search, (int64_t)strlen(search));
    int32_t s = __zirkvm_context_seal(c, NULL);
    uint64_t fl;
    const char *f = __zirkvm_context_fault(c, &fl);
    CHECK(s == 0, "seal gave %d: %.*s", s, (int)fl, f ? f : "");
    return c;
}

static int64_t load(ZirkvmInstance *in, const char *src, const char *path) {
    return __zirkvm_instance_load(in, src, (int64_t)strlen(src), path, (int64_t)strlen(path));
}

static void print_diags(ZirkvmInstance *in) {
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], n;
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &n);
        fprintf(stderr, "  diag stage %llu %llu:%llu %.*s\n", (unsigned long long)w[0], (unsigned long long)w[1],
                (unsigned long long)w[2], (int)n, m);
    }
}

/* Compares the stage as well as the text, so that a refusal has to come from the expected phase of
   the load. */
static int has_diag(ZirkvmInstance *in, const char *text, uint64_t stage) {
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], n;
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &n);
        if (w[0] == stage && strstr(m, text)) return 1;
    }
    return 0;
}

static const char k_main[] =
    "import game from host;\n"
    "pub fn main() -> i32 {\n"
    "    let a = game.spawn(3);\n"
    "    let s = game.name(a);\n"
    "    let k = game.note(s);\n"
    "    return (a + k) as i32;\n"
    "}\n"
    "pub fn spin() {\n"
    "    var i: i64 = 0;\n"
    "    while (i >= 0) {\n"
    "        i = i + 1;\n"
    "    }\n"
    "}\n"
    "pub fn stall() -> i32 {\n"
    "    var i: i64 = 0;\n"
    "    while (i < 20) {\n"
    "        i = i + game.stall(2000000);\n"
    "        i = i + 1;\n"
    "    }\n"
    "    return i as i32;\n"
    "}\n"
    "fn down(n: i64) -> i64 {\n"
    "    return down(n + 1) + 1;\n"
    "}\n"
    "pub fn deep() -> i32 {\n"
    "    return down(0) as i32;\n"
    "}\n"
    "pub fn hungry() -> i32 {\n"
    "    var s = \"x\";\n"
    "    var i: i64 = 0;\n"
    "    while (i >= 0) {\n"
    "        s = s + s;\n"
    "        i = i + 1;\n"
    "    }\n"
    "    return 0;\n"
    "}\n"
    "pub fn hosttrap() -> i32 {\n"
    "    return game.spawn(99) as i32;\n"
    "}\n"
    "pub fn noentry() -> i32 {\n"
    "    return game.missing(1) as i32;\n"
    "}\n"
    "pub fn parks() -> i32 {\n"
    "    let a = game.rest();\n"
    "    let b = game.rest();\n"
    "    return (a + b + game.selfdestroy()) as i32;\n"
    "}\n"
    "pub fn decls() -> i32 {\n"
    "    let p = game.Point { x: 1, y: 2 };\n"
    "    let h: string = game.__noscript_Handle;\n"
    "    return (game.add(p.x) + game.add(p.y, 3) + h.len) as i32;\n"
    "}\n"
    "pub fn takes(x: i64) -> i32 {\n"
    "    return x as i32;\n"
    "}\n";

static void test_run(void) {
    /* The second limit is the call depth, which stops deep() after 200 calls. The first is
       67108864, or 2 to the power 26. */
    ZirkvmLimits lim = {64 << 20, 200, 0, 0, 0};
    ZirkvmContext *c = make_context(&lim, NULL);
    void *self_box[1];
    ZirkvmInstance *in = __zirkvm_instance_create(c, (void *)self_box, NULL, NULL);
    /* Filled in after the creation, because the instance's address isn't known before. The box
       lives on this function's stack, so the instance must not use it after test_run returns. */
    self_box[0] = in;
    CHECK(in != NULL, "instance");
    CHECK(__zirkvm_context_live(c) == 1, "live count");
    int64_t r = load(in, k_main, "game.zirk");
    CHECK(r == 0, "load gave %lld", (long long)r);
    if (r) print_diags(in);

    /* Running without a start is an ordinary answer, not a failure of the instance: main starts
       normally right after it. */
    CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_NOT_RUNNABLE, "run before start");
    CHECK(__zirkvm_instance_start(in, "main", 4) == 0, "start main");
    int32_t st = __zirkvm_instance_run(in, 0);
    CHECK(st == ZIRKVM_RUN_FINISHED, "main run gave %d", st);
    CHECK(__zirkvm_exit_code(in) == 31 + 6, "exit code %lld", (long long)__zirkvm_exit_code(in));
    CHECK(strcmp(g_noted, "orc-31") == 0, "the string argument reached the host: '%s'", g_noted);
    /* A finished run is used up; another start is needed before the instance can run again. */
    CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_NOT_RUNNABLE, "run after finishing");

    /* A name that isn't there and a function with a parameter give different codes. Neither harms
       the loaded program, which is started again below. */
    CHECK(__zirkvm_instance_start(in, "nosuch", 6) == ZIRKVM_START_NO_FUNCTION, "no such function");
    CHECK(__zirkvm_instance_start(in, "takes", 5) == ZIRKVM_START_BAD_SIGNATURE, "a parameter");

    /* An endless loop under a 10 ms budget suspends on every call. */
    CHECK(__zirkvm_instance_start(in, "spin", 4) == 0, "start spin");
    /* Budgets are in microseconds, so 10000 is 10 ms. Each call goes on with the same run, and the
       start of stall afterwards replaces it although it never ended. */
    for (int k = 0; k < 3; k++) {
        st = __zirkvm_instance_run(in, 10000);
        CHECK(st == ZIRKVM_RUN_SUSPENDED, "spin slice %d gave %d", k, st);
    }
    /* A run that stays inside a host function past its budget suspends after it. */
    CHECK(__zirkvm_instance_start(in, "stall", 5) == 0, "start stall");
    /* With a budget of 1 ms the 20 slow host calls may need many slices. The cap makes a run that
       never finishes fail the check instead of hanging the test. */
    int slices = 0;
    do {
        st = __zirkvm_instance_run(in, 1000);
        slices++;
    } while (st == ZIRKVM_RUN_SUSPENDED && slices < 100000);
    CHECK(st == ZIRKVM_RUN_FINISHED, "stall ended with %d", st);

    uint64_t w[4], n;
    CHECK(__zirkvm_instance_start(in, "deep", 4) == 0, "start deep");
    st = __zirkvm_instance_run(in, 0);
    CHECK(st == ZIRKVM_RUN_FAILED, "deep gave %d", st);
    /* Selector 2 fills the words: w[0] is the kind, w[1] the line and w[3] the number of frames in
       the trace. */
    __zirkvm_error(in, 2, w);
    const char *msg = __zirkvm_error(in, 0, &n);
    CHECK(w[0] == ZIRKVM_ERR_CALL_DEPTH, "call depth kind %llu: %s", (unsigned long long)w[0], msg);
    CHECK(w[3] > 0, "a trace");
    const char *fn0 = __zirkvm_frame(in, 0, 0, &n);
    /* Frame 0 is the innermost. The name is compared by its length, without counting on a
       terminator. */
    CHECK(fn0 && n == 4 && memcmp(fn0, "down", 4) == 0, "innermost frame %.*s", (int)n, fn0 ? fn0 : "");

    /* The string doubles each round, so after 26 rounds it would be 64 MiB long. Whether the
       memory limit or the longest allowed string is met first is left open, and both kinds pass. */
    CHECK(__zirkvm_instance_start(in, "hungry", 6) == 0, "start hungry");
    st = __zirkvm_instance_run(in, 0);
    CHECK(st == ZIRKVM_RUN_FAILED, "hungry gave %d", st);
    __zirkvm_error(in, 2, w);
    msg = __zirkvm_error(in, 0, &n);
    CHECK(w[0] == ZIRKVM_ERR_MEMORY || w[0] == ZIRKVM_ERR_STRING_LENGTH, "memory kind %llu: %s",
          (unsigned long long)w[0], msg);

    CHECK(__zirkvm_instance_start(in, "hosttrap", 8) == 0, "start hosttrap");
    st = __zirkvm_instance_run(in, 0);
    CHECK(st == ZIRKVM_RUN_FAILED, "hosttrap gave %d", st);
    __zirkvm_error(in, 2, w);
    msg = __zirkvm_error(in, 0, &n);
    CHECK(w[0] == ZIRKVM_ERR_HOST_TRAP, "host trap kind %llu", (unsigned long long)w[0]);
    /* The library puts the function's name in front of the host's own words. */
    CHECK(strcmp(msg, "host function game.spawn trapped: bad id") == 0, "host trap text '%s'", msg);
    const char *file = __zirkvm_error(in, 1, &n);
    CHECK(strcmp(file, "game.zirk") == 0 && w[1] == 38, "host trap at %s:%llu", file, (unsigned long long)w[1]);

    CHECK(__zirkvm_instance_start(in, "noentry", 7) == 0, "start noentry");
    st = __zirkvm_instance_run(in, 0);
    msg = __zirkvm_error(in, 0, &n);
    /* The status is tested first, so the message is searched only after a failed run. */
    CHECK(st == ZIRKVM_RUN_FAILED && strstr(msg, "a host function has no entry"), "no entry: %d %s", st, msg);

    /* Declarations of the interface text and a parameter's default. */
    CHECK(__zirkvm_instance_start(in, "decls", 5) == 0, "start decls");
    st = __zirkvm_instance_run(in, 0);
    /* add(1) takes the default and gives 105, add(2, 3) gives 203, and 13 is the length of "raw
       {pointer}", the text declared for Handle. */
    CHECK(st == ZIRKVM_RUN_FINISHED && __zirkvm_exit_code(in) == 105 + 203 + 13, "decls: %d, %lld", st,
          (long long)__zirkvm_exit_code(in));

    /* Parking, twice, then a host function that tries to destroy its caller. */
    CHECK(__zirkvm_instance_start(in, "parks", 5) == 0, "start parks");
    /* Each park ends one call of run without ending the run itself, so the two rest() calls need
       three calls of run in all. */
    CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_PARKED, "first park");
    CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_PARKED, "second park");
    st = __zirkvm_instance_run(in, 0);
    CHECK(st == ZIRKVM_RUN_FINISHED && __zirkvm_exit_code(in) == 23, "after parking: %d, %lld", st,
          (long long)__zirkvm_exit_code(in));
    /* The calls meant for host functions answer 0 when no host function is active, so they can be
       tried here without any effect on a run. */
    CHECK(__zirkvm_return_string("x", 1) == 0, "no returned string outside a host call");
    CHECK(__zirkvm_in_host_call() == 0 && __zirkvm_park() == 0, "outside a host call");

    /* The cache: the same script and path compile once. */
    ZirkvmInstance *in2 = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(load(in2, k_main, "game.zirk") == 0, "second load");
    /* Comparing the program addresses shows that it was shared, which equal results alone couldn't
       prove. */
    CHECK(__zirkvm_debug_program(in2) == __zirkvm_debug_program(in), "one cached program");
    ZirkvmInstance *in3 = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(load(in3, k_main, "other.zirk") == 0, "third load");
    /* The path belongs to the cache key: the same text under another name is compiled anew. */
    CHECK(__zirkvm_debug_program(in3) != __zirkvm_debug_program(in), "another path, another program");

    /* Destroying the context while instances live waits for the last one. */
    __zirkvm_context_destroy(c);
    /* Destroying the context only marks the end of its use by the host; the three instances still
       hold it, and in2 can even start a new run. */
    CHECK(__zirkvm_context_live(c) == 3, "context kept while its instances live");
    CHECK(__zirkvm_instance_start(in2, "main", 4) == 0, "start after the context's destroy");
    CHECK(__zirkvm_instance_run(in2, 0) == ZIRKVM_RUN_FINISHED, "run after the context's destroy");
    /* The context goes away with the last of these, so `c` must not be used after them. */
    __zirkvm_instance_destroy(in3);
    __zirkvm_instance_destroy(in2);
    __zirkvm_instance_destroy(in);
}

static void test_diagnostics(void) {
    ZirkvmContext *c = make_context(NULL, NULL);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    static const char broken[] = "pub fn main() -> i32 {\n    let a = 1;\n    return nosuch + a;\n}\n";
    int64_t r = load(in, broken, "broken.zirk");
    CHECK(r >= 1, "broken load gave %lld", (long long)r);
    CHECK(__zirkvm_diag_count(in) >= 1, "diagnostics stored");
    uint64_t w[5], n;
    __zirkvm_diag(in, 0, 2, w);
    const char *f = __zirkvm_diag(in, 0, 1, &n);
    CHECK(w[1] == 3 && w[2] >= 5 && w[4] == 0, "error at %llu:%llu", (unsigned long long)w[1], (unsigned long long)w[2]);
    CHECK(f && strcmp(f, "broken.zirk") == 0, "file '%s'", f ? f : "");
    /* An index past the end gives NULL, so a caller can probe without asking for the count first. */
    CHECK(__zirkvm_diag(in, 5000, 0, &n) == NULL, "index outside");
    CHECK(__zirkvm_instance_start(in, "main", 4) == ZIRKVM_START_NO_PROGRAM, "no program after a failed load");
    static const char bad_syntax[] = "pub fn main( -> i32 {\n";
    CHECK(load(in, bad_syntax, "syntax.zirk") >= 1, "a parse error");
    /* Index 0 now belongs to the new load: diagnostics of the previous one are replaced, not added
       to. */
    __zirkvm_diag(in, 0, 2, w);
    CHECK(w[0] == ZIRKVM_STAGE_PARSE && w[1] == 1, "parse stage %llu line %llu", (unsigned long long)w[0],
          (unsigned long long)w[1]);
    static const char unknown_host[] = "import nosuch from host;\npub fn main() -> i32 { return 0; }\n";
    CHECK(load(in, unknown_host, "h.zirk") >= 1, "an unknown host module");
    CHECK(has_diag(in, "module \"nosuch\" is not available in this context", ZIRKVM_STAGE_IMPORT), "host refusal");
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

static void test_context_rules(const char *dir) {
    /* Configuration and seal. */
    ZirkvmContext *c = __zirkvm_context_create("c", 1, 0, NULL);
    CHECK(__zirkvm_instance_create(c, NULL, NULL, NULL) == NULL, "no instance of an unsealed context");
    /* Adding the same name twice isn't checked here; the mistake surfaces at the seal, which then
       names the module in its fault. */
    __zirkvm_context_add_host(c, "ui", 2, "", 0);
    __zirkvm_context_add_host(c, "ui", 2, "", 0);
    uint64_t n;
    CHECK(__zirkvm_context_seal(c, NULL) == ZIRKVM_SEAL_DUPLICATE_HOST, "duplicate host");
    const char *f = __zirkvm_context_fault(c, &n);
    CHECK(f && n == 2 && memcmp(f, "ui", 2) == 0, "fault names ui");
    __zirkvm_context_destroy(c);

    /* Two mistakes at once, the thread bit 0x800 and a duplicate host. The seal reports the thread
       bit, which pins the order of its checks. */
    c = __zirkvm_context_create("c", 1, 0x800, NULL);
    __zirkvm_context_add_host(c, "ui", 2, "", 0);
    __zirkvm_context_add_host(c, "ui", 2, "", 0);
    CHECK(__zirkvm_context_seal(c, NULL) == ZIRKVM_SEAL_THREADS, "threads first");
    __zirkvm_context_destroy(c);

    c = __zirkvm_context_create("c", 1, 0, NULL);
    /* The module is allowed, but no library folder has been set to load it from. */
    __zirkvm_context_add_module(c, "collections", 11);
    CHECK(__zirkvm_context_seal(c, NULL) == ZIRKVM_SEAL_NO_STDLIB, "no stdlib");
    __zirkvm_context_destroy(c);

    /* In the second field, the call depth, 0 means no limit. A child with 0 therefore exceeds a
       parent's 100, while an equal 100 is accepted. In the first field the parent sets no limit,
       so a child's 5 is stricter. */
    ZirkvmLimits pl = {0, 100, 0, 0, 0}, cl = {0, 0, 0, 0, 0}, ok = {5, 100, 0, 0, 0};
    ZirkvmContext *parent = __zirkvm_context_create("p", 1, 0xff, &pl);
    CHECK(__zirkvm_context_seal(parent, NULL) == 0, "parent");
    c = __zirkvm_context_create("c", 1, 0, &cl);
    CHECK(__zirkvm_context_seal(c, parent) == ZIRKVM_SEAL_ABOVE_PARENT, "child must limit depth");
    __zirkvm_context_destroy(c);
    c = __zirkvm_context_create("c", 1, 0, &ok);
    CHECK(__zirkvm_context_seal(c, parent) == 0, "child within the parent");
    CHECK(__zirkvm_context_fault(c, &n) == NULL && n == 0, "no fault after a seal");
    /* A sealed context is fixed: the call answers -1 where it would otherwise give the module's
       index. */
    CHECK(__zirkvm_context_add_host(c, "late", 4, "", 0) == -1, "no host module after seal");
    __zirkvm_context_destroy(c);
    __zirkvm_context_destroy(parent);

    /* The number after the name is the length in bytes of the text that follows. Here 500 are
       announced, but only "abc" and its newline, 4 bytes, are left. */
    static const char gen_iface[] = "gen game.g 500\nabc\n";
    c = __zirkvm_context_create("c", 1, 0, NULL);
    __zirkvm_context_add_host(c, "game", 4, gen_iface, (int64_t)strlen(gen_iface));
    CHECK(__zirkvm_context_seal(c, NULL) == ZIRKVM_SEAL_HOST_SOURCES, "generator too long");
    f = __zirkvm_context_fault(c, &n);
    /* The fault holds the module's name, a newline and then the reason. */
    CHECK(f && strstr(f, "game\nthe generator `game.g` is 500 bytes, but 4 are left of the interface text"), "fault %s",
          f ? f : "");
    __zirkvm_context_destroy(c);

    /* The search folder: nothing outside it is reachable. */
    char scripts[1024], buf[1200];
    snprintf(scripts, sizeof scripts, "%s/scripts", dir);
    c = make_context(NULL, scripts);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    /* The positive case comes first: without it, the refusals below could also pass with a search
       folder that doesn't work at all. */
    static const char lib_ok[] = "import util from \"util\";\npub fn main() -> i32 { return util.seven() as i32; }\n";
    int64_t r = load(in, lib_ok, "main.zirk");
    CHECK(r == 0, "import from the search folder gave %lld", (long long)r);
    if (r) print_diags(in);
    if (r == 0) {
        CHECK(__zirkvm_instance_start(in, "main", 4) == 0, "start");
        CHECK(__zirkvm_instance_run(in, 0) == ZIRKVM_RUN_FINISHED && __zirkvm_exit_code(in) == 7, "util ran");
    }
    snprintf(buf, sizeof buf, "%s/secret", dir);
    /* "./util" names a file that exists, yet an import refuses the spelling, while `@embed`
       accepts "./data.txt". The four backslashes are two in the script's text, and the message has
       to show the same two. The last entry is an absolute path. */
    const char *paths[] = {"../secret", "sub/../../secret", "link", "./util", "a\\\\b", "C:x", buf};
    const char *names[] = {"../secret", "sub/../../secret", "link", "./util", "a\\\\b", "C:x", buf};
    for (int k = 0; k < 7; k++) {
        /* Large enough for `buf`, which can hold up to 1199 characters, plus the words around it. */
        char src[1600], want[1400];
        snprintf(src, sizeof src, "import s from \"%s\";\npub fn main() -> i32 { return 0; }\n", paths[k]);
        snprintf(want, sizeof want, "module \"%s\" is not available in this context", names[k]);
        r = load(in, src, "main.zirk");
        CHECK(r >= 1 && has_diag(in, want, ZIRKVM_STAGE_IMPORT), "import of %s gave %lld", names[k], (long long)r);
        if (!(r >= 1 && has_diag(in, want, ZIRKVM_STAGE_IMPORT))) print_diags(in);
    }
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

/* A context's profile: constructs it forbids are refused at load. */
static void test_profile(void) {
    /* With no flag set, even a plain loop is beyond what the context allows. */
    ZirkvmContext *c = __zirkvm_context_create("strict", 6, 0, NULL);
    CHECK(__zirkvm_context_seal(c, NULL) == 0, "strict seal");
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    static const char loop[] = "pub fn main() -> i32 {\n    var i: i64 = 0;\n    while (i < 3) {\n        i = i + 1;\n    }\n"
                               "    return i as i32;\n}\n";
    CHECK(load(in, loop, "loop.zirk") >= 1 && has_diag(in, "loops are not available in this context", ZIRKVM_STAGE_RULES),
          "a loop in a context without loops");
    static const char view[] = "pub fn main() -> i32 { return 0; }\n#view\nx\n";
    /* Expects exactly one diagnostic, so the refused region must not cause follow-up errors. */
    CHECK(load(in, view, "view.zirk") == 1 && has_diag(in, "regions (#view) are not available in this context", ZIRKVM_STAGE_RULES),
          "a view region in a context without regions");
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);

    /* No recursion and no allocation: the compiled program is checked. */
    c = __zirkvm_context_create("norec", 5, 0xFFFF & ~(0x800u | 0x8 | 0x10), NULL);
    CHECK(__zirkvm_context_seal(c, NULL) == 0, "norec seal");
    in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    /* Neither function calls itself directly: f calls g and g calls f. The check therefore has to
       follow calls across functions. */
    static const char rec[] = "fn f(n: i64) -> i64 {\n    if (n > 0) {\n        return g(n - 1);\n    }\n    return 0;\n}\n"
                              "fn g(n: i64) -> i64 {\n    return f(n);\n}\n"
                              "pub fn main() -> i32 {\n    return f(3) as i32;\n}\n";
    CHECK(load(in, rec, "rec.zirk") == 1 && has_diag(in, "recursion is not available in this context", ZIRKVM_STAGE_RULES),
          "mutual recursion refused");
    /* The sum a + a needs memory for a new string, which this context forbids; the literal "x"
       alone would be fine. */
    static const char cat[] = "pub fn main() -> i32 {\n    let a = \"x\";\n    let b = a + a;\n    return b.len as i32;\n}\n";
    CHECK(load(in, cat, "cat.zirk") == 1 &&
              has_diag(in, "building a string (concatenation, interpolation) is not available in this context",
                       ZIRKVM_STAGE_RULES),
          "string building refused");
    static const char plain[] = "pub fn main() -> i32 { return 4; }\n";
    /* Shows that the same instance still loads a script after two refusals, and that the profile
       isn't refusing everything. */
    CHECK(load(in, plain, "plain.zirk") == 0, "a plain script loads");
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

/* Modules the host serves: a changed text makes the next load compile again. */
static int g_version = 1;
/* Called for an import that the host may serve. Returning 0 means the module isn't served; 1 means
   its text was handed over with the returned string. */
static int64_t read_module(void *cb_user, void *inst_user, const char *path, uint32_t len) {
    (void)cb_user, (void)inst_user;
    /* The length is tested before the bytes, so memcmp never reads past a shorter name. */
    if (len != 4 || memcmp(path, "lib1", 4) != 0) return 0;
    char text[64];
    int n = snprintf(text, sizeof text, "pub fn v() -> i64 { return %d; }\n", g_version);
    __zirkvm_return_string(text, n);
    return 1;
}

static void test_read_file(void) {
    ZirkvmContext *c = make_context(NULL, NULL);
    ZirkvmInstance *a = __zirkvm_instance_create(c, NULL, read_module, NULL);
    ZirkvmInstance *b = __zirkvm_instance_create(c, NULL, read_module, NULL);
    static const char src[] = "import lib1 from \"lib1\";\npub fn main() -> i32 { return lib1.v() as i32; }\n";
    /* Both instances use the same script and path, so any difference in programs below comes from
       the imported text alone. */
    CHECK(load(a, src, "r.zirk") == 0, "served import");
    if (__zirkvm_diag_count(a)) print_diags(a);
    CHECK(__zirkvm_instance_start(a, "main", 4) == 0 && __zirkvm_instance_run(a, 0) == ZIRKVM_RUN_FINISHED &&
              __zirkvm_exit_code(a) == 1,
          "first version");
    /* The host is asked again on this load, and equal text leads to the same program. */
    CHECK(load(b, src, "r.zirk") == 0 && __zirkvm_debug_program(b) == __zirkvm_debug_program(a), "unchanged: cached");
    /* The script itself stays as it is. A cache that looked only at its text and path would
       wrongly hand out the first version here. */
    g_version = 2;
    CHECK(load(b, src, "r.zirk") == 0 && __zirkvm_debug_program(b) != __zirkvm_debug_program(a), "changed: compiled again");
    CHECK(__zirkvm_instance_start(b, "main", 4) == 0 && __zirkvm_instance_run(b, 0) == ZIRKVM_RUN_FINISHED &&
              __zirkvm_exit_code(b) == 2,
          "second version");
    /* A reset drops the run but not the loaded program, as the next two checks show. */
    __zirkvm_instance_reset(b);
    CHECK(__zirkvm_instance_run(b, 0) == ZIRKVM_RUN_NOT_RUNNABLE, "nothing to run after a reset");
    CHECK(__zirkvm_instance_start(b, "main", 4) == 0, "the program stays after a reset");
    static const char missing[] = "import nolib from \"nolib\";\npub fn main() -> i32 { return 0; }\n";
    /* The callback answers 0 for this name and the context has no search folder, so nothing is
       left that could supply it. */
    CHECK(load(a, missing, "m.zirk") >= 1 && has_diag(a, "module \"nolib\" is not available in this context", ZIRKVM_STAGE_IMPORT),
          "a module neither served nor in a folder");
    __zirkvm_instance_destroy(a);
    __zirkvm_instance_destroy(b);
    __zirkvm_context_destroy(c);
}

/* Loads from four threads at once, each its own instance. */
static ZirkvmContext *g_shared;
/* Returns the number of failures as a pointer, with NULL meaning none. It doesn't use CHECK,
   because `failures` is a plain int that threads must not change at the same time. */
static void *load_thread(void *arg) {
    int k = (int)(intptr_t)arg;
    ZirkvmInstance *in = __zirkvm_instance_create(g_shared, NULL, NULL, NULL);
    char path[32];
    snprintf(path, sizeof path, "t%d.zirk", k);
    intptr_t bad = 0;
    for (int rep = 0; rep < 3; rep++) {
        /* The first two rounds use the thread's own path, so the second can find its program in
           the cache. In the last round all threads ask for "game.zirk" and may meet on the same
           cache entry. */
        if (load(in, k_main, rep == 2 ? "game.zirk" : path) != 0) bad++;
        if (__zirkvm_instance_start(in, "main", 4) != 0 || __zirkvm_instance_run(in, 0) != ZIRKVM_RUN_FINISHED ||
            __zirkvm_exit_code(in) != 37)
            bad++;
    }
    /* Destroyed before the thread ends, so that test_threads can expect a live count of 0 after
       the joins. */
    __zirkvm_instance_destroy(in);
    return (void *)bad;
}

static void test_threads(void) {
    g_shared = make_context(NULL, NULL);
    pthread_t t[4];
    /* The number travels inside the pointer itself. Passing the address of k would let the threads
       read it while the loop changes it. */
    for (int k = 0; k < 4; k++) pthread_create(&t[k], NULL, load_thread, (void *)(intptr_t)k);
    for (int k = 0; k < 4; k++) {
        void *bad;
        pthread_join(t[k], &bad);
        CHECK(bad == NULL, "thread %d failed %lld times", k, (long long)(intptr_t)bad);
    }
    /* Holds only after all joins; before them a thread could still own its instance. */
    CHECK(__zirkvm_context_live(g_shared) == 0, "all instances gone");
    __zirkvm_context_destroy(g_shared);
}

int main(int argc, char **argv) {
    /* The trap ends the process, so this mode needs a run of its own. An exit code of 0 would mean
       that the call came back. */
    if (argc >= 3 && strcmp(argv[2], "trap") == 0) {
        /* A host trap outside any host function ends the process with 101. */
        __zirkvm_host_trap("stray trap\n", 11);
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: host_embed SCRATCH_DIR\n");
        return 2;
    }
    test_run();
    test_diagnostics();
    test_context_rules(argv[1]);
    test_profile();
    test_read_file();
    test_threads();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks held\n");
    /* Gives 1 for any number of failures, because an exit status keeps only 8 bits on Unix systems
       and 256 failures would read as 0. */
    return failures ? 1 : 0;
}
