/* A C host calls the host entry adapters a Zirk host program made with
 * `@host_entry m.f`: each takes an argument block and a result block, as a
 * host function of a script's host module does, and is called here through
 * its native address with every kind of argument and result the adapters
 * carry. As the embedding would, it calls them while the program runs: from
 * a host function the program calls, given the adapter's address. The first
 * argument is a scratch folder for the program's modules. Exit code 0 when
 * every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zirkvm100.h"

#include "host_check.h"

typedef void (*Entry)(uint64_t *args, uint64_t *result);

static const char k_iface[] =
    "fn game.invoke(e: i64) -> i64\n"
    "gen game.hosted 53\nfn hosted() {\n    @emit @dispatch fn tick(dt: f64);\n}\n";

/* The block the next call of an adapter gets, and what it wrote. */
static uint64_t g_args[8], g_out[12];

static void h_invoke(uint64_t *args, uint64_t *result) {
    Entry e = (Entry)(uintptr_t)args[0];
    if (e) e(g_args, g_out);
    result[0] = e != NULL;
}

/* The functions the program exposes. */
static const char k_lib[] =
    "pub struct Pos { x: i64; y: i64; }\n"
    "pub enum Err { Bad = 1, Worse = 2 }\n"
    "var seen: i64 = 0;\n"
    "pub fn seen_now() -> i64 { return seen; }\n"
    "pub fn plain(a: i32, s: string, on: bool) -> bool { return a > 0 && s.len == 3 && on; }\n"
    "pub fn floats(a: f32, b: f64) -> f64 { return (a as f64) + b; }\n"
    "pub fn maybe(a: i64) -> ?i64 { if (a < 0) { return null; } return a * 2; }\n"
    "pub fn fallible(a: i64) -> i64 or Err { if (a == 0) { return Err.Worse; } return a + 1; }\n"
    "pub fn check(a: i64) -> void or Err { return Err.Bad; }\n"
    "pub fn shift(p: Pos, d: i64) -> Pos { return Pos { x: p.x + d; y: p.y - d }; }\n"
    "pub fn note(n: u8) { seen = n as i64; }\n"
    "pub fn greet(n: i64) -> string { return \"hi {n}\"; }\n"
    "pub fn boom(i: i64) -> i64 { var z: [2]i64; z[0] = 1; z[1] = 2; return z[i]; }\n"
    "pub fn mark(e: Err, o: ?i64, a: [2]i64) -> i64 { var n: i64 = e as i64 * 1000 + a[0] * 10 + a[1]; if (o != null) { n = n + o! * 100; } return n; }\n";

/* The stand-in of the embedding module the adapters call. */
static const char k_vm[] =
    "var returned: i64 = -1;\n"
    "pub fn returned_len() -> i64 { return returned; }\n"
    "pub fn host_f64_bits(v: f64) -> i64 { var x: f64 = v; return *(&x as *i64); }\n"
    "pub fn host_f32_bits(v: f32) -> i64 { return host_f64_bits(v as f64); }\n"
    "pub fn host_f64_arg(w: i64) -> f64 { var x: i64 = w; return *(&x as *f64); }\n"
    "pub fn host_f32_arg(w: i64) -> f32 { return host_f64_arg(w) as f32; }\n"
    "pub fn host_string_arg(a: *const i64, i: i64) -> string {\n"
    "    var s: string = \"\";\n"
    "    var k: i64 = 0;\n"
    "    while (k < a[i + 1]) { s = \"{s}x\"; k = k + 1; }\n"
    "    return s;\n"
    "}\n"
    "pub fn host_return_string(s: string) { returned = s.len as i64; }\n";

static const char k_program[] =
    "import game from host;\n"
    "import vm from \"vm\";\n"
    "import lib from \"lib\";\n"
    "@zirk {\n"
    "    @emit pub fn e_plain() -> i64 { return @host_entry(lib.plain); }\n"
    "    @emit pub fn e_floats() -> i64 { return @host_entry(lib.floats); }\n"
    "    @emit pub fn e_maybe() -> i64 { return @host_entry(lib.maybe); }\n"
    "    @emit pub fn e_fallible() -> i64 { return @host_entry(lib.fallible); }\n"
    "    @emit pub fn e_check() -> i64 { return @host_entry(lib.check); }\n"
    "    @emit pub fn e_shift() -> i64 { return @host_entry(lib.shift); }\n"
    "    @emit pub fn e_note() -> i64 { return @host_entry(lib.note); }\n"
    "    @emit pub fn e_greet() -> i64 { return @host_entry(lib.greet); }\n"
    "    @emit pub fn e_boom() -> i64 { return @host_entry(lib.boom); }\n"
    "    @emit pub fn e_plain_again() -> i64 { return @host_entry(lib.plain); }\n"
    "    @emit pub fn e_mark() -> i64 { return @host_entry(lib.mark); }\n"
    "}\n"
    "component Entries {\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn entry(k: i64) -> i64;\n"
    "    fn entry(k: i64) -> i64 {\n"
    "        if (k == 0) { return e_plain(); }\n"
    "        if (k == 1) { return e_floats(); }\n"
    "        if (k == 2) { return e_maybe(); }\n"
    "        if (k == 3) { return e_fallible(); }\n"
    "        if (k == 4) { return e_check(); }\n"
    "        if (k == 5) { return e_shift(); }\n"
    "        if (k == 6) { return e_note(); }\n"
    "        if (k == 7) { return e_greet(); }\n"
    "        if (k == 8) { return e_boom(); }\n"
    "        if (k == 9) { return e_plain_again(); }\n"
    "        if (k == 10) { return e_mark(); }\n"
    "        return 0;\n"
    "    }\n"
    "    @dispatch fn run(k: i64) -> i64;\n"
    "    fn run(k: i64) -> i64 { return game.invoke(entry(k)); }\n"
    "    @dispatch fn seen() -> i64;\n"
    "    fn seen() -> i64 { return lib.seen_now(); }\n"
    "    @dispatch fn returned() -> i64;\n"
    "    fn returned() -> i64 { return vm.returned_len(); }\n"
    "}\n"
    "pub fn main() -> i32 { return 0; }\n";

static void put_file(const char *dir, const char *name, const char *text) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL, "cannot write %s", path);
    if (!f) return;
    fwrite(text, 1, strlen(text), f);
    fclose(f);
}

static const char *last_error(ZirkvmInstance *in) {
    uint64_t n;
    const char *m = __zirkvm_error(in, 0, &n);
    return m ? m : "";
}

static uint64_t call_i(ZirkvmInstance *in, uint64_t h, const char *name, uint64_t k) {
    uint64_t v[1] = {k};
    int32_t rc = __zirkvm_dispatch(in, h, name, (uint32_t)strlen(name), k == (uint64_t)-1 ? "i" : "ii", k == (uint64_t)-1 ? 1 : 2, v);
    CHECK(rc == 0, "dispatch %s gave %d: %s", name, rc, last_error(in));
    return __zirkvm_dispatch_result(in);
}

static uint64_t bits(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

/* Runs adapter k with the given argument words; its result block is g_out
 * (filled with `fill` first). */
static void run(ZirkvmInstance *in, uint64_t h, uint64_t k, const uint64_t *args, unsigned n, int fill) {
    memset(g_args, 0, sizeof g_args);
    memcpy(g_args, args, n * sizeof(uint64_t));
    memset(g_out, fill, sizeof g_out);
    CHECK(call_i(in, h, "run", k) == 1, "adapter %llu has no address", (unsigned long long)k);
}

static void check_entries(ZirkvmInstance *in) {
    int64_t hh = __zirkvm_spawn(in, "Entries", 7);
    CHECK(hh > 0, "spawn gave %lld: %s", (long long)hh, last_error(in));
    if (hh <= 0) return;
    uint64_t h = (uint64_t)hh;
    /* Plain path: an i32 from slot 0, a string from slots 1 and 2, a bool. */
    const char *abc = "abc";
    uint64_t plain[4] = {5, (uint64_t)(uintptr_t)abc, 3, 1};
    run(in, h, 0, plain, 4, 0);
    CHECK(g_out[0] == 1, "plain gave %llu", (unsigned long long)g_out[0]);
    plain[0] = (uint64_t)-4; /* the i32 keeps its sign */
    run(in, h, 0, plain, 4, 0);
    CHECK(g_out[0] == 0, "plain of -4 gave %llu", (unsigned long long)g_out[0]);
    plain[0] = 5;
    plain[2] = 4;
    run(in, h, 0, plain, 4, 0);
    CHECK(g_out[0] == 0, "plain read the string's length from another slot");
    /* Floats, both ways. */
    uint64_t fl[2] = {bits(1.5), bits(2.25)};
    run(in, h, 1, fl, 2, 0);
    double r;
    memcpy(&r, &g_out[0], 8);
    CHECK(r == 3.75, "floats gave %g", r);
    /* An optional: 1 and the payload, or 0. */
    uint64_t one[1] = {4};
    run(in, h, 2, one, 1, 0xff);
    CHECK(g_out[0] == 1 && g_out[1] == 8, "maybe(4) gave %llu %llu", (unsigned long long)g_out[0], (unsigned long long)g_out[1]);
    one[0] = (uint64_t)-1;
    run(in, h, 2, one, 1, 0xff);
    CHECK(g_out[0] == 0, "maybe(-1) gave %llu", (unsigned long long)g_out[0]);
    /* T or E: 0 and the value, or 1 and the error's value. */
    one[0] = 6;
    run(in, h, 3, one, 1, 0xff);
    CHECK(g_out[0] == 0 && g_out[1] == 7, "fallible(6) gave %llu %llu", (unsigned long long)g_out[0], (unsigned long long)g_out[1]);
    one[0] = 0;
    run(in, h, 3, one, 1, 0xff);
    CHECK(g_out[0] == 1 && g_out[1] == 2, "fallible(0) gave %llu %llu", (unsigned long long)g_out[0], (unsigned long long)g_out[1]);
    /* void or E: its error. */
    run(in, h, 4, one, 1, 0);
    CHECK(g_out[0] == 1 && g_out[1] == 1, "check(0) gave %llu %llu", (unsigned long long)g_out[0], (unsigned long long)g_out[1]);
    /* A struct argument and result go through the slot readers and writers;
     * such a result is written from word 8 on, after the words a trap uses. */
    uint64_t sh[3] = {10, 20, 3};
    run(in, h, 5, sh, 3, 0);
    CHECK(g_out[8] == 13 && g_out[9] == 17 && g_out[0] == 0, "shift gave %llu %llu", (unsigned long long)g_out[8],
          (unsigned long long)g_out[9]);
    /* A u8 is cut from its word; a void result writes nothing. */
    one[0] = 300;
    run(in, h, 6, one, 1, 0);
    CHECK(call_i(in, h, "seen", (uint64_t)-1) == 44, "note(300) saw %llu", (unsigned long long)__zirkvm_dispatch_result(in));
    CHECK(g_out[0] == 0, "a void adapter wrote its result block");
    /* A string result is handed to the embedding's return. */
    one[0] = 42;
    run(in, h, 7, one, 1, 0);
    CHECK(call_i(in, h, "returned", (uint64_t)-1) == 5, "greet returned %llu bytes", (unsigned long long)__zirkvm_dispatch_result(in));
    /* A trap inside the adapter goes to its host through the result block. */
    one[0] = 1;
    run(in, h, 8, one, 1, 0);
    CHECK(g_out[0] == 2 && g_out[6] == 0, "boom(1) gave %llu", (unsigned long long)g_out[0]);
    one[0] = 5;
    run(in, h, 8, one, 1, 0);
    CHECK(g_out[6] == 1 && g_out[7] != 0, "a trapped adapter told nothing: %llu", (unsigned long long)g_out[6]);
    if (g_out[6] == 1 && g_out[7]) CHECK(strstr((const char *)(uintptr_t)g_out[7], "index") != NULL, "the trap says %s", (const char *)(uintptr_t)g_out[7]);
    /* The program goes on after the trapped entry. */
    run(in, h, 3, (uint64_t[]){6}, 1, 0xff);
    CHECK(g_out[0] == 0 && g_out[1] == 7, "after the trap: %llu %llu", (unsigned long long)g_out[0], (unsigned long long)g_out[1]);
    /* An enum, an optional and an array argument: the slot path reads the
     * optional as a flag and its payload, the array element by element, and
     * writes the result from word 8 on. */
    uint64_t mk[5] = {2, 1, 3, 4, 5};
    run(in, h, 10, mk, 5, 0);
    CHECK(g_out[8] == 2345, "mark gave %llu", (unsigned long long)g_out[8]);
    mk[1] = 0;
    run(in, h, 10, mk, 5, 0);
    CHECK(g_out[8] == 2045, "mark without its optional gave %llu", (unsigned long long)g_out[8]);
    /* Asked twice, one adapter. */
    CHECK(call_i(in, h, "entry", 9) == call_i(in, h, "entry", 0), "two adapters of one function");
    __zirkvm_despawn(in, h);
}

int main(int argc, char **argv) {
    const char *dir = argc > 1 ? argv[1] : ".";
    put_file(dir, "lib.zirk", k_lib);
    put_file(dir, "vm.zirk", k_vm);
    ZirkvmLimits lim = {64 << 20, 0, 0, 0, 0};
    ZirkvmContext *c = __zirkvm_context_create("entries", 7, 0xFFFF & ~0x800u, &lim);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    __zirkvm_context_add_entry(c, g, "invoke", 6, h_invoke);
    __zirkvm_context_add_search(c, dir, (int64_t)strlen(dir));
    int32_t s = __zirkvm_context_seal(c, NULL);
    CHECK(s == 0, "seal gave %d", s);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(in != NULL, "instance");
    char path[1024];
    snprintf(path, sizeof path, "%s/program.zirk", dir);
    int64_t r = in ? __zirkvm_instance_load(in, k_program, (int64_t)strlen(k_program), path, (int64_t)strlen(path)) : -1;
    if (r != 0 && in) {
        for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
            uint64_t w[5], n;
            __zirkvm_diag(in, i, 2, w);
            const char *m = __zirkvm_diag(in, i, 0, &n);
            fprintf(stderr, "  diag %llu:%llu %.*s\n", (unsigned long long)w[1], (unsigned long long)w[2], (int)n, m);
        }
    }
    CHECK(r == 0, "the program does not load: %lld", (long long)r);
    if (r == 0) check_entries(in);
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
