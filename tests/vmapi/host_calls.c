/* A C host of the embedding library: host functions whose values are
 * aggregates (structs, tagged unions, arrays, types of a shared host-types
 * module) cross as 64-bit and string slots; optional and `T or E` results;
 * standard-library modules a context refuses; `@embed` confined to the
 * search folders. The first argument is a scratch directory prepared by
 * run_calls.sh. Exit code 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zirkvm100.h"

#include "host_check.h"

/* Builds contexts that expose one host module, loads small scripts into them and compares each
   exit code or diagnostic with a value worked out by hand. Values cross through the h_ functions,
   which read argument words from `a` and answer in `r` or through a returned string; k_game
   declares the shapes that both sides must agree on. game_context wires declarations, entries,
   folders and modules together and seals the result, after which instances are created from it.
   Failed checks add up in `failures`, so a broken case doesn't hide the later ones. */
static const char k_game[] =
    "struct game.Point { x: i64; y: f64 }\n"
    "enum game.Kind : void { Orc = 0; Elf = 1 }\n"
    "tagged game.Shape { Dot; Box { w: i64; label: string }; Ring { r: f64 } }\n"
    "struct ui.Color { r: i64; g: i64; b: i64 }\n"
    "fn game.hit(p: Point) -> i64\n"
    "fn game.where(id: i64) -> Point\n"
    "fn game.label(p: Point, tag: string) -> string\n"
    "fn game.shape(s: Shape) -> i64\n"
    "fn game.make(n: i64) -> Shape\n"
    "fn game.paint(c: ui.Color, times: i64 = 2) -> i64\n"
    "fn game.tint(n: i64) -> ui.Color\n"
    "fn game.maybe(id: i64) -> ?string\n"
    "fn game.opt(id: i64) -> ?i64\n"
    "fn game.kind(n: i64) -> i64 or Kind\n"
    "fn game.trio(v: [3]i64) -> i64\n"
    "component game.Button { prop label: string = \"ok\"; prop size: i64 = 3; event click(n: i64); }\n"
    "nocomp game.Raw raw {handle}\n"
    "gen game.twice 41\nfn twice(n: i64) -> i64 { return n * 2; }\n";

/* Copies the eight bytes instead of converting the number, because the slot carries the bit
   pattern. memcpy also keeps clear of C's aliasing rules, which a pointer cast would break. */
static double f64_of(uint64_t w) {
    double d;
    memcpy(&d, &w, 8);
    return d;
}
static uint64_t bits_of(double d) {
    uint64_t w;
    memcpy(&w, &d, 8);
    return w;
}

/* Slot mode: a Point is two slots, x and the bits of y. */
static void h_hit(uint64_t *a, uint64_t *r) { r[8] = (uint64_t)((int64_t)a[0] * 10 + (int64_t)f64_of(a[1])); }
/* A struct result starts at word 8, one word per field in declaration order. For id 21 the script
   gets x = 42 and y = 2.5, and 42 + (2.5 * 2.0) makes the expected 47. */
static void h_where(uint64_t *a, uint64_t *r) {
    r[8] = a[0] * 2;
    r[9] = bits_of(2.5);
}
/* Point's two slots, then the string as pointer and length. */
static void h_label(uint64_t *a, uint64_t *r) {
    char buf[64];
    /* The string comes with a length, so the precision bounds the read and no terminator is
       needed. With x = 5 and "tag" the text is "tag@5"; a[1] holds y, which is not used here. */
    int n = snprintf(buf, sizeof buf, "%.*s@%lld", (int)a[3], (const char *)(uintptr_t)a[2], (long long)a[0]);
    __zirkvm_return_string(buf, n);
    (void)r;
}
/* A tagged union: the tag, then the slots of every variant, strings after. */
static void h_shape(uint64_t *a, uint64_t *r) {
    /* Slot layout: a[0] tag, a[1] Box.w, a[2] the bits of Ring.r, a[3] and a[4] the label's
       pointer and length. A Dot carries no payload and gives 0. Adding a field to a variant in
       k_game shifts these indexes. */
    int64_t v = 0;
    /* Box { w: 3, label: "four" } gives 3 * 100 + 4 = 304. */
    if (a[0] == 1) v = (int64_t)a[1] * 100 + (int64_t)a[4];  /* Box: w and the label's length */
    if (a[0] == 2) v = (int64_t)f64_of(a[2]);                  /* Ring */
    r[8] = (uint64_t)v;
}
/* Builds a Box: tag 1 in word 8 and w in word 9, while the label goes through the returned string
   and not through a result slot. For n = 6 the script computes 6 * 10 + 5 = 65, the 5 being the
   length of "boxed". */
static void h_make(uint64_t *a, uint64_t *r) {
    r[8] = 1;
    r[9] = a[0];
    __zirkvm_return_string("boxed", 5);
}
/* The nested color takes the first three slots, so `times` lands in a[3]. When the script omits
   it, the declared default 2 arrives there: tint(1) is 1, 2, 3, and painting it gives 6 * 2 = 12. */
static void h_paint(uint64_t *a, uint64_t *r) { r[8] = (a[0] + a[1] + a[2]) * a[3]; }
static void h_tint(uint64_t *a, uint64_t *r) { r[8] = a[0], r[9] = a[0] + 1, r[10] = a[0] + 2; }
/* Direct mode, a pair result: word 0 the tag, word 1 the payload. */
static void h_maybe(uint64_t *a, uint64_t *r) {
    /* Returning with word 0 untouched is how null is reported, so this relies on the result words
       being zero on entry. */
    if ((int64_t)a[0] <= 0) return;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "item-%lld", (long long)a[0]);
    __zirkvm_return_string(buf, n);
    /* Only the tag is set here; the string payload has already been handed over by the call above,
       so word 1 is left alone. */
    r[0] = 1;
}
/* For 4 the result is present and holds 5; for -1 nothing is written and the script falls back to
   50, together 55. */
static void h_opt(uint64_t *a, uint64_t *r) {
    if ((int64_t)a[0] > 0) r[0] = 1, r[1] = a[0] + 1;
}
static void h_kind(uint64_t *a, uint64_t *r) {
    /* In a `T or E` result a nonzero tag means the error, whereas in an optional it means a value
       is present. Here -5 takes the script's fallback 40, and 5 succeeds with 15. */
    if ((int64_t)a[0] < 0) r[0] = 1, r[1] = 1; /* the error Kind.Elf */
    else r[1] = a[0] * 3;
}
/* The array is spread over three slots in index order, so [1, 2, 3] gives 123 and a swapped
   element would show in the digits. */
static void h_trio(uint64_t *a, uint64_t *r) { r[8] = a[0] * 100 + a[1] * 10 + a[2]; }

/* Everything must be added before the seal, since a sealed context takes no more host modules.
   `search` and `stdlib` may be NULL and are then skipped. The caller owns the context returned,
   also when the seal check failed. */
static ZirkvmContext *game_context(uint32_t flags, const char *search, const char *stdlib) {
    ZirkvmContext *c = __zirkvm_context_create("calls", 5, flags, NULL);
    /* The index returned here ties the entries below to this module. */
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_game, (int64_t)strlen(k_game));
    /* Entries are bound by name, so each string has to match a function declared in k_game,
       without the `game.` prefix. */
    struct {
        const char *name;
        ZirkvmNativeFn fn;
    } entries[] = {{"hit", h_hit},     {"where", h_where}, {"label", h_label}, {"shape", h_shape}, {"make", h_make},
                   {"paint", h_paint}, {"maybe", h_maybe}, {"opt", h_opt},     {"kind", h_kind},   {"trio", h_trio},
                   {"tint", h_tint}};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; i++)
        __zirkvm_context_add_entry(c, g, entries[i].name, (int64_t)strlen(entries[i].name), entries[i].fn);
    if (search) __zirkvm_context_add_search(c, search, (int64_t)strlen(search));
    if (stdlib) {
        /* Allowing a module by name and telling where the library's folder lies are separate
           steps. test_stdlib_refusals depends on all three names being allowed, so that a refusal
           can only come from the context's flags. */
        __zirkvm_context_add_module(c, "collections", 11);
        __zirkvm_context_add_module(c, "mem", 3);
        __zirkvm_context_add_module(c, "conv", 4);
        __zirkvm_context_set_stdlib(c, stdlib, (int64_t)strlen(stdlib), 0);
    }
    int32_t s = __zirkvm_context_seal(c, NULL);
    uint64_t fl;
    /* Read after the seal in either case; on success there is no fault text, hence the empty
       string used in the message. */
    const char *f = __zirkvm_context_fault(c, &fl);
    CHECK(s == 0, "seal gave %d: %.*s", s, (int)fl, f ? f : "");
    return c;
}

/* Gives 0 when the script compiled and a positive number when it was refused. `path` is the name
   the script gets in diagnostics. */
static int64_t load(ZirkvmInstance *in, const char *src, const char *path) {
    return __zirkvm_instance_load(in, src, (int64_t)strlen(src), path, (int64_t)strlen(path));
}

static void print_diags(ZirkvmInstance *in) {
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], n, fn;
        /* The last number selects what is read: 2 fills the words with stage, line and column, 0
           gives the message and 1 the file name. */
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &n);
        const char *f = __zirkvm_diag(in, i, 1, &fn);
        fprintf(stderr, "  diag stage %llu %.*s:%llu:%llu %.*s\n", (unsigned long long)w[0], (int)fn, f, (unsigned long long)w[1],
                (unsigned long long)w[2], (int)n, m);
    }
}

/* Asks for both the text and the stage, so a message raised by the wrong phase of the load doesn't
   pass. Any one matching diagnostic is enough, as a load may report several. */
static int has_diag(ZirkvmInstance *in, const char *text, uint64_t stage) {
    for (uint32_t i = 0; i < __zirkvm_diag_count(in); i++) {
        uint64_t w[5], n;
        __zirkvm_diag(in, i, 2, w);
        const char *m = __zirkvm_diag(in, i, 0, &n);
        if (w[0] == stage && strstr(m, text)) return 1;
    }
    return 0;
}

/* Runs fn to its end; the exit code, or -1000 after a failure (printed). */
static int64_t run(ZirkvmInstance *in, const char *fn) {
    /* A failed start gives -2000, apart from the -1000 of a failed run, so the printed value tells
       the two cases apart. No expected result uses either number. */
    if (__zirkvm_instance_start(in, fn, (uint32_t)strlen(fn)) != 0) return -2000;
    int32_t st = __zirkvm_instance_run(in, 0);
    /* A run that is suspended or parked counts as a failure too: the scripts here are expected to
       finish in one call. */
    if (st != ZIRKVM_RUN_FINISHED) {
        uint64_t n;
        const char *m = __zirkvm_error(in, 0, &n);
        fprintf(stderr, "  %s: run gave %d: %.*s\n", fn, st, (int)n, m ? m : "");
        return -1000;
    }
    return __zirkvm_exit_code(in);
}

/* One script holds a function for each crossing, and the names match the `cases` table of
   test_aggregates. In maybe(), `a` is compared again after two further host calls, which checks
   that a later returned string doesn't disturb an earlier one. */
static const char k_script[] =
    "import game from host;\n"
    "pub fn hit() -> i32 {\n"
    "    return game.hit(game.Point { x: 4, y: 7.9 }) as i32;\n"
    "}\n"
    "pub fn where() -> i32 {\n"
    "    let p = game.where(21);\n"
    "    return (p.x + (p.y * 2.0) as i64) as i32;\n"
    "}\n"
    "pub fn label() -> i32 {\n"
    "    let s = game.label(game.Point { x: 5, y: 0.0 }, \"tag\");\n"
    "    if (s == \"tag@5\") { return 1; }\n"
    "    return 0;\n"
    "}\n"
    "pub fn shapes() -> i32 {\n"
    "    let a = game.shape(game.Shape.Box { w: 3, label: \"four\" });\n"
    "    let b = game.shape(game.Shape.Ring { r: 9.0 });\n"
    "    let c: i64 = 0;\n"
    "    return (a + b + c) as i32;\n"
    "}\n"
    "pub fn make() -> i32 {\n"
    "    let s = game.make(6);\n"
    "    match (s) {\n"
    "        game.Shape.Box { w: w; label: l } => { return (w * 10 + l.len) as i32; }\n"
    "        game.Shape.Ring { r: r } => { return 1; }\n"
    "        game.Shape.Dot => { return 2; }\n"
    "    }\n"
    "    return 3;\n"
    "}\n"
    "pub fn paint() -> i32 {\n"
    "    let c = game.tint(1);\n"
    "    return (game.paint(c) + game.paint(game.tint(0), 10) + c.g) as i32;\n"
    "}\n"
    "pub fn maybe() -> i32 {\n"
    "    let a = game.maybe(7);\n"
    "    let b = game.maybe(0);\n"
    "    let c = game.maybe(12);\n"
    "    var n: i64 = 0;\n"
    "    if (a != null && a! == \"item-7\") { n = n + 1; }\n"
    "    if (b != null) { n = n + 100; }\n"
    "    if (c != null && c! == \"item-12\") { n = n + 10; }\n"
    "    if (a != null && a! == \"item-7\") { n = n + 1000; }\n"
    "    return n as i32;\n"
    "}\n"
    "pub fn opt() -> i32 {\n"
    "    let a = game.opt(4) or { 0 };\n"
    "    let b = game.opt(-1) or { 50 };\n"
    "    return (a + b) as i32;\n"
    "}\n"
    "pub fn kind() -> i32 {\n"
    "    let a = game.kind(5) or { 0 };\n"
    "    let b = game.kind(-5) or { 40 };\n"
    "    return (a + b) as i32;\n"
    "}\n"
    "pub fn defaults() -> i32 {\n"
    "    let s = game.__dv_Button_label();\n"
    "    return (game.__dv_Button_size() * 10 + s.len + game.__noscript_Raw.len * 100) as i32;\n"
    "}\n"
    "pub fn trio() -> i32 {\n"
    "    let v: [3]i64 = [1, 2, 3];\n"
    "    return game.trio(v) as i32;\n"
    "}\n";

static void test_aggregates(void) {
    /* The mask clears bit 0x800, because a context with that bit doesn't seal. */
    ZirkvmContext *c = game_context(0xFFFF & ~0x800u, NULL, NULL);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    int64_t r = load(in, k_script, "calls.zirk");
    CHECK(r == 0, "load gave %lld", (long long)r);
    if (r) {
        print_diags(in);
    } else {
        /* The sums show their parts: 304 + 9 is Box plus Ring, and 12 + 30 + 2 is two paints plus
           c.g. In defaults, size 3 * 10 plus the length of "ok" is 32, and the 12 characters of
           "raw {handle}" times 100 give 1200. */
        struct {
            const char *fn;
            int64_t want;
        } cases[] = {{"hit", 47},     {"where", 47},    {"label", 1},   {"shapes", 304 + 9}, {"make", 65},
                     {"paint", 12 + 30 + 2}, {"maybe", 1011}, {"opt", 55}, {"kind", 55},        {"trio", 123},
                     {"defaults", 32 + 1200}};
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            int64_t got = run(in, cases[i].fn);
            CHECK(got == cases[i].want, "%s gave %lld, not %lld", cases[i].fn, (long long)got, (long long)cases[i].want);
        }
    }
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

/* Without allocation a context refuses collections and mem even when it
 * allows them as standard-library modules; with it they load. */
static void test_stdlib_refusals(const char *dir) {
    char stdlib[1024];
    snprintf(stdlib, sizeof stdlib, "%s/stdlib", dir);
    for (int allow = 0; allow < 2; allow++) {
        /* Bit 0x10 is allocation: the first round works with 0xF7EF, the second with 0xF7FF. */
        uint32_t flags = (0xFFFF & ~0x800u) & (allow ? 0xFFFFu : ~0x10u);
        ZirkvmContext *c = game_context(flags, NULL, stdlib);
        ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
        const char *mods[] = {"collections", "mem", "conv"};
        for (int k = 0; k < 3; k++) {
            char src[256], want[128];
            /* The same text serves all modules because each one in the scratch library offers n(),
               which answers 1, 2 or 3 in the order of `mods`. */
            snprintf(src, sizeof src, "import m from \"%s\";\npub fn main() -> i32 { return m.n() as i32; }\n", mods[k]);
            snprintf(want, sizeof want, "module \"%s\" is not available in this context", mods[k]);
            int64_t r = load(in, src, "std.zirk");
            /* conv is the control: it has to load in both rounds, and on an instance that has just
               refused two other imports. */
            int refused = k < 2 && !allow;
            if (refused) {
                CHECK(r >= 1 && has_diag(in, want, ZIRKVM_STAGE_IMPORT), "%s without allocation gave %lld", mods[k], (long long)r);
            } else {
                CHECK(r == 0, "%s (allocation %d) gave %lld", mods[k], allow, (long long)r);
                if (r) print_diags(in);
                else CHECK(run(in, "main") == k + 1, "%s ran", mods[k]);
            }
        }
        __zirkvm_instance_destroy(in);
        __zirkvm_context_destroy(c);
    }
}

/* `@embed` reads files of the search folders only, links resolved, as the
 * imports do: a file beside the embedding module or in a search folder
 * loads; `..`, an absolute path and a link leading out are refused. */
static void test_embed(const char *dir) {
    char scripts[1024], abs_secret[1100];
    snprintf(scripts, sizeof scripts, "%s/scripts", dir);
    snprintf(abs_secret, sizeof abs_secret, "%s/secret.txt", dir);
    ZirkvmContext *c = game_context(0xFFFF & ~0x800u, scripts, NULL);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    /* Three spellings that stay inside the folder. Each file has to be 6 bytes long, since the
       script returns the length of the embedded text. */
    const char *ok[] = {"data.txt", "./data.txt", "sub/deep.txt"};
    for (int k = 0; k < 3; k++) {
        char src[512];
        snprintf(src, sizeof src, "@zirk const S: string = @embed(\"%s\");\npub fn main() -> i32 { return S.len as i32; }\n", ok[k]);
        int64_t r = load(in, src, "main.zirk");
        CHECK(r == 0, "@embed(%s) gave %lld", ok[k], (long long)r);
        if (r) print_diags(in);
        else CHECK(run(in, "main") == 6, "@embed(%s) read its file", ok[k]);
    }
    /* A module of the search folder embeds a file beside itself. */
    static const char beside[] = "import m from \"sub/m\";\npub fn main() -> i32 { return m.n() as i32; }\n";
    /* The && keeps main from being run when the load failed. */
    int64_t r = load(in, beside, "main.zirk");
    CHECK(r == 0 && run(in, "main") == 6, "a file beside the embedding module gave %lld", (long long)r);
    if (r) print_diags(in);
    /* The first four point at something outside the folder; the last stays inside but doesn't
       exist, and so has a message of its own. */
    const char *refused[] = {"../secret.txt", "sub/../../secret.txt", "link.txt", abs_secret, "nosuch.txt"};
    for (int k = 0; k < 5; k++) {
        char src[1400];
        snprintf(src, sizeof src, "@zirk const S: string = @embed(\"%s\");\npub fn main() -> i32 { return S.len as i32; }\n",
                 refused[k]);
        r = load(in, src, "main.zirk");
        const char *want = k == 4 ? "no search folder has the file" : "a script of an embedding context reads files of its search folders only";
        /* The refusal is expected at the compile stage, unlike a refused import, which is reported
           at the import stage. */
        CHECK(r >= 1 && has_diag(in, want, ZIRKVM_STAGE_COMPILE), "@embed(%s) gave %lld", refused[k], (long long)r);
        if (!(r >= 1 && has_diag(in, want, ZIRKVM_STAGE_COMPILE))) print_diags(in);
    }
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    /* Without search folders a script embeds nothing. */
    c = game_context(0xFFFF & ~0x800u, NULL, NULL);
    in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    char src[1400];
    /* S is never used here, so the load has to fail on the `@embed` itself and not on a use of its
       value. */
    snprintf(src, sizeof src, "@zirk const S: string = @embed(\"%s\");\npub fn main() -> i32 { return 0; }\n", abs_secret);
    CHECK(load(in, src, "main.zirk") >= 1, "an absolute path without search folders");
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

/* Run from a folder that holds this library and picture100 beside it, a
 * script's `@link("picture100")` is found there. */
static void test_home(void) {
    /* With neither a search folder nor a library folder set, the place of the running library is
       what remains for finding picture100. */
    ZirkvmContext *c = game_context(0xFFFF & ~0x800u, NULL, NULL);
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    static const char src[] = "@link(\"picture100\")\nextern fn image_free(b: *u8) -> i64;\n"
                              "pub fn main() -> i32 { return (image_free(0 as *u8) + 5) as i32; }\n";
    int64_t r = load(in, src, "home.zirk");
    CHECK(r == 0, "load gave %lld", (long long)r);
    if (r) print_diags(in);
    else CHECK(run(in, "main") == 5, "picture100 beside the library was not found");
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: host_calls SCRATCH_DIR\n");
        return 2;
    }
    test_aggregates();
    test_stdlib_refusals(argv[1]);
    test_embed(argv[1]);
    /* Optional, because it needs the special folder layout that the other tests do without. */
    if (argc >= 3 && strcmp(argv[2], "home") == 0) test_home();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks held\n");
    return failures ? 1 : 0;
}
