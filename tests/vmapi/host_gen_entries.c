/* A C host runs two scripts of one context: a game whose component gets its
 * handlers' dispatches from a generator, and a host program whose typed
 * dispatch entries (`@dispatch_entries gen.moves`) come from running that
 * same generator. The generator's dispatches depend on compile-time values:
 * a loop over a const list with a condition per item, and conditions on two
 * build settings. The program's stand-in `vm` module hands each entry's
 * call to a host function here, which dispatches it to the game's object;
 * the host sees each handler run with the arguments the entry packed, and
 * the handler's result come back through the entry. The first argument is
 * a scratch folder for the scripts' modules. Exit code 0 when every check
 * held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zirkvm100.h"

#include "host_check.h"

static const char k_iface[] =
    "fn game.call(h: i64, name: string, kinds: string, slots: i64, text: string) -> i64\n"
    "fn game.result() -> i64\n"
    "gen game.hosted 53\nfn hosted() {\n    @emit @dispatch fn tick(dt: f64);\n}\n";

/* The generator: "swim" is not in the list and `QUIET` is off, so neither
 * swim nor hush is emitted. */
static const char k_gen[] =
    "pub const MOVES: []string = [\"jump\", \"duck\", \"wave\"];\n"
    "@setting pub const LOUD: bool = true;\n"
    "@setting pub const QUIET: bool = false;\n"
    "pub @zirk fn moves() {\n"
    "    for (k in MOVES) {\n"
    "        if (k == \"jump\") { @emit @dispatch fn jump(n: i64) -> i64; }\n"
    "        if (k == \"duck\") { @emit @dispatch fn duck(n: i64, how: string) -> i64; }\n"
    "        if (k == \"swim\") { @emit @dispatch fn swim() -> i64; }\n"
    "        if (k == \"wave\") { @emit @dispatch fn wave(); }\n"
    "    }\n"
    "    if (LOUD) { @emit @dispatch fn shout(v: f64, on: bool) -> i64; }\n"
    "    if (QUIET) { @emit @dispatch fn hush() -> i64; }\n"
    "}\n";

/* The game: each handler leaves a mark of its own. */
static const char k_game[] =
    "import game from host;\n"
    "import gen from \"gen\";\n"
    "component Player {\n"
    "    @zirk { game.hosted(); }\n"
    "    @zirk { gen.moves(); }\n"
    "    var score: i64 = 0;\n"
    "    var waves: i64 = 0;\n"
    "    fn jump(n: i64) -> i64 { score = score + n; return 1000 + score; }\n"
    "    fn duck(n: i64, how: string) -> i64 { return 2000 + n * 10 + how.len as i64; }\n"
    "    fn wave() { waves = waves + 1; }\n"
    "    fn shout(v: f64, on: bool) -> i64 { if (on) { return 3000 + (v * 2.0) as i64; } return 3999; }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn waved() -> i64;\n"
    "    fn waved() -> i64 { return waves; }\n"
    "}\n"
    "pub fn main() -> i32 { return 0; }\n";

/* The stand-in of the embedding module the entries call: it hands the call
 * to the host and keeps the result. A string argument travels beside the
 * slots (one per call here). */
static const char k_vm[] =
    "import game from host;\n"
    "pub struct Instance { last: i64; }\n"
    "pub type Handle = i64;\n"
    "pub enum DispatchError : i64 { BadHandle = 1; Busy = 2; Failed = 3; Time = 4; NotFound = 5; }\n"
    "var pending: string = \"\";\n"
    "pub fn host_f64_bits(v: f64) -> i64 { var x: f64 = v; return *(&x as *i64); }\n"
    "pub fn host_f32_bits(v: f32) -> i64 { return host_f64_bits(v as f64); }\n"
    "pub fn host_f64_arg(w: i64) -> f64 { var x: i64 = w; return *(&x as *f64); }\n"
    "pub fn host_f32_arg(w: i64) -> f32 { return host_f64_arg(w) as f32; }\n"
    "pub fn dispatch_string_arg(a: *i64, slot: i64, s: string) { pending = s; a[slot] = 0; a[slot + 1] = s.len as i64; }\n"
    "pub fn dispatch_call(inst: *Instance, h: Handle, name: string, kinds: string, a: *i64) -> i64 {\n"
    "    let c: i64 = game.call(h, name, kinds, a as i64, pending);\n"
    "    inst.last = game.result();\n"
    "    return c;\n"
    "}\n"
    "pub fn dispatch_result(inst: *Instance) -> i64 { return inst.last; }\n";

/* The host program: a driver object the host dispatches to, which calls the
 * entries; an entry's error comes back negated. */
static const char k_program[] =
    "import game from host;\n"
    "import vm from \"vm\";\n"
    "import gen from \"gen\";\n"
    "@zirk { @emit @dispatch_entries(gen.moves); }\n"
    "component Driver {\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn go(h: i64, k: i64) -> i64;\n"
    "    fn go(h: i64, k: i64) -> i64 {\n"
    "        var inst: vm.Instance = vm.Instance { last: 0 };\n"
    "        if (k == 0) { return jump(&inst, h, 5) or { return -(err as i64); }; }\n"
    "        if (k == 1) { return duck(&inst, h, 3, \"low\") or { return -(err as i64); }; }\n"
    "        if (k == 2) { return shout(&inst, h, 2.5, true) or { return -(err as i64); }; }\n"
    "        if (k == 3) { return shout(&inst, h, 2.5, false) or { return -(err as i64); }; }\n"
    "        if (k == 4) { wave(&inst, h) or { return -(err as i64); }; return 1; }\n"
    "        return -100;\n"
    "    }\n"
    "}\n"
    "pub fn main() -> i32 { return 0; }\n";

static ZirkvmInstance *g_game;
static uint64_t g_result;
/* What the last call handed the host. */
static char g_name[32], g_kinds[16], g_text[32];

/* game.call: the entry's handler name, kinds text, the address of its
 * argument slots and the string argument; dispatched to the game's object. */
static void h_call(uint64_t *a, uint64_t *result) {
    const char *name = (const char *)(uintptr_t)a[1];
    uint64_t nl = a[2];
    const char *kinds = (const char *)(uintptr_t)a[3];
    uint64_t kl = a[4];
    result[0] = 99;
    const uint64_t *slots = (const uint64_t *)(uintptr_t)a[5];
    if (nl >= sizeof g_name || kl >= sizeof g_kinds || kl == 0 || kl > 8 || a[7] >= sizeof g_text) return;
    memcpy(g_name, name, nl);
    g_name[nl] = 0;
    memcpy(g_kinds, kinds, kl);
    g_kinds[kl] = 0;
    /* An empty string may come without bytes. */
    if (a[7]) memcpy(g_text, (const char *)(uintptr_t)a[6], a[7]);
    g_text[a[7]] = 0;
    /* The entry's slots: one word per argument, two for a string, whose
     * bytes the host hands on from the string argument. */
    uint64_t v[16];
    unsigned nv = 0;
    for (uint64_t i = 0; i + 1 < kl; i++) {
        if (kinds[i] == 's') {
            CHECK(slots[nv + 1] == a[7], "the string's slots hold its length");
            v[nv++] = a[6];
            v[nv++] = a[7];
        } else {
            v[nv] = slots[nv];
            nv++;
        }
    }
    int32_t rc = __zirkvm_dispatch(g_game, a[0], name, (uint32_t)nl, g_kinds, kl, v);
    g_result = rc == 0 ? __zirkvm_dispatch_result(g_game) : 0;
    result[0] = (uint64_t)rc;
}

static void h_result(uint64_t *a, uint64_t *result) {
    (void)a;
    result[0] = g_result;
}

static void put_file(const char *dir, const char *name, const char *text) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL, "cannot write %s", path);
    if (!f) return;
    fwrite(text, 1, strlen(text), f);
    fclose(f);
}

static ZirkvmInstance *load(ZirkvmContext *c, const char *dir, const char *file, const char *text) {
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    CHECK(in != NULL, "instance for %s", file);
    if (!in) return NULL;
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, file);
    int64_t r = __zirkvm_instance_load(in, text, (int64_t)strlen(text), path, (int64_t)strlen(path));
    if (r != 0) {
        for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
            uint64_t w[5], n;
            __zirkvm_diag(in, i, 2, w);
            const char *m = __zirkvm_diag(in, i, 0, &n);
            fprintf(stderr, "  %s: diag %llu:%llu %.*s\n", file, (unsigned long long)w[1], (unsigned long long)w[2], (int)n, m);
        }
    }
    CHECK(r == 0, "%s does not load: %lld", file, (long long)r);
    return in;
}

static int64_t go(ZirkvmInstance *prog, uint64_t driver, uint64_t player, uint64_t k) {
    uint64_t v[2] = {player, k};
    g_name[0] = g_kinds[0] = 0;
    int32_t rc = __zirkvm_dispatch(prog, driver, "go", 2, "iii", 3, v);
    uint64_t n;
    const char *e = __zirkvm_error(prog, 0, &n);
    CHECK(rc == 0, "go(%llu) gave %d: %.*s", (unsigned long long)k, rc, e ? (int)n : 0, e ? e : "");
    return rc == 0 ? (int64_t)__zirkvm_dispatch_result(prog) : -1000;
}

static void check_entries(ZirkvmInstance *prog) {
    int64_t ph = __zirkvm_spawn(g_game, "Player", 6);
    int64_t dh = __zirkvm_spawn(prog, "Driver", 6);
    CHECK(ph > 0 && dh > 0, "spawn gave %lld and %lld", (long long)ph, (long long)dh);
    if (ph <= 0 || dh <= 0) return;
    uint64_t p = (uint64_t)ph, d = (uint64_t)dh;
    struct Case {
        uint64_t k;
        int64_t result;
        const char *name, *kinds, *text;
    };
    /* Each entry calls the handler of its name with its kinds: jump keeps
     * its score (5, then 10), duck reads its string, shout its f64 and bool. */
    const struct Case cases[] = {
        {0, 1005, "jump", "ii", ""}, {1, 2033, "duck", "isi", "low"}, {2, 3005, "shout", "dii", "low"},
        {3, 3999, "shout", "dii", "low"}, {0, 1010, "jump", "ii", "low"}, {4, 1, "wave", "v", "low"},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct Case *c = &cases[i];
        int64_t r = go(prog, d, p, c->k);
        CHECK(r == c->result, "case %u: %lld, not %lld", i, (long long)r, (long long)c->result);
        CHECK(strcmp(g_name, c->name) == 0 && strcmp(g_kinds, c->kinds) == 0 && strcmp(g_text, c->text) == 0,
              "case %u called %s \"%s\" (%s), not %s \"%s\" (%s)", i, g_name, g_kinds, g_text, c->name, c->kinds, c->text);
    }
    /* The void handler ran once. */
    uint64_t none[1] = {0};
    CHECK(__zirkvm_dispatch(g_game, p, "waved", 5, "i", 1, none) == 0 && __zirkvm_dispatch_result(g_game) == 1,
          "wave ran %llu times", (unsigned long long)__zirkvm_dispatch_result(g_game));
    /* A despawned object: the embedding's status comes back as the entry's error. */
    __zirkvm_despawn(g_game, p);
    CHECK(go(prog, d, p, 0) == -ZIRKVM_DISPATCH_BAD_HANDLE, "an entry to a despawned object");
    __zirkvm_despawn(prog, d);
}

int main(int argc, char **argv) {
    const char *dir = argc > 1 ? argv[1] : ".";
    put_file(dir, "gen.zirk", k_gen);
    put_file(dir, "vm.zirk", k_vm);
    ZirkvmLimits lim = {64 << 20, 0, 0, 0, 0};
    ZirkvmContext *c = __zirkvm_context_create("gen_entries", 11, 0xFFFF & ~0x800u, &lim);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    __zirkvm_context_add_entry(c, g, "call", 4, h_call);
    __zirkvm_context_add_entry(c, g, "result", 6, h_result);
    __zirkvm_context_add_search(c, dir, (int64_t)strlen(dir));
    int32_t s = __zirkvm_context_seal(c, NULL);
    CHECK(s == 0, "seal gave %d", s);
    g_game = load(c, dir, "game.zirk", k_game);
    ZirkvmInstance *prog = g_game ? load(c, dir, "program.zirk", k_program) : NULL;
    if (g_game && prog && !failures) check_entries(prog);
    __zirkvm_instance_destroy(prog);
    __zirkvm_instance_destroy(g_game);
    __zirkvm_context_destroy(c);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
