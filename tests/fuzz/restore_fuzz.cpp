// libFuzzer target: restoring component objects from streams the host did
// not write. The serial callback answers every operation from the input's
// bytes (present or not, the answer word, a text), so a restore sees cut,
// altered and foreign streams: wrong type names, layouts, missing and
// retyped vars, groups that are not there. A restore must end with a handle
// or one of its codes, never a crash; an object that existed before keeps
// its state, and a refused restore leaves no object behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmapi/zirkvm100.h"

namespace {

const char k_script[] =
    "import game from host;\n"
    "struct Pos { x: i64; y: i64; }\n"
    "enum Mark { Empty, Cross }\n"
    "component Board {\n"
    "    var cells: [4]i64;\n"
    "    var moves: i64 = 0;\n"
    "    var small: i8 = 0;\n"
    "    var title: string = \"board\";\n"
    "    var last: ?Pos = null;\n"
    "    var mark: Mark = Mark.Empty;\n"
    "    var ratio: f32 = 0.5;\n"
    "    var done: bool = false;\n"
    "    var names: ?string = null;\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn hit(n: i64) -> i64;\n"
    "    fn hit(n: i64) -> i64 { moves = moves + n; return moves; }\n"
    "    fn on_reload() { if (moves == 12345) { let z: i64 = moves - 12345; moves = 1 / z; } }\n"
    "}\n"
    "component Plain { var n: i64 = 1; @zirk { game.hosted(); } fn tick(dt: f64) {} }\n"
    "pub fn main() -> i32 { return 0; }\n";

// The game's generator gives each component a dispatch of its own, which
// makes it host-driven.
const char k_iface[] = "gen game.hosted 53\nfn hosted() {\n    @emit @dispatch fn tick(dt: f64);\n}\n";

ZirkvmContext *g_ctx;
ZirkvmInstance *g_in;
uint64_t g_keep;  // an object made before every restore: it must not change

struct Stream {
    const uint8_t *p;
    size_t n;
};

uint8_t take(Stream *s) {
    if (!s->n) return 0;
    s->n--;
    return *s->p++;
}

int64_t answer(void *user, int64_t op, ZirkvmSerialRecord *r) {
    Stream *s = static_cast<Stream *>(user);
    if (op < 10) return 0;
    uint8_t b = take(s);
    if (!(b & 1)) return 0;
    // The two fixed names get the saved type now and then, so the fuzzer
    // reaches past them without having to guess the text.
    if (op == ZIRKVM_SV_READ_TEXT) {
        if (r->name_len == 4 && memcmp(r->name, "type", 4) == 0 && (b & 2)) {
            const char *t = (b & 4) ? "Plain" : "Board";
            __zirkvm_return_string(t, 5);
            return 1;
        }
        uint8_t len = take(s);
        char text[256];
        uint32_t k = 0;
        while (k < len && s->n) text[k++] = static_cast<char>(take(s));
        __zirkvm_return_string(text, k);
        return 1;
    }
    uint64_t w = 0;
    for (int i = 0; i < 8 && (b & 2); i++) w = w << 8 | take(s);
    if (!(b & 2)) w = b >> 2;
    r->answer = w;
    return 1;
}

bool init() {
    ZirkvmLimits lim = {16 << 20, 0, 0, 1000000, 0};
    g_ctx = __zirkvm_context_create("fuzz", 4, 0xFFFF & ~0x800u, &lim);
    int64_t g = __zirkvm_context_add_host(g_ctx, "game", 4, k_iface, static_cast<int64_t>(strlen(k_iface)));
    (void)g;
    if (__zirkvm_context_seal(g_ctx, nullptr) != 0) return false;
    g_in = __zirkvm_instance_create(g_ctx, nullptr, nullptr, nullptr);
    if (!g_in) return false;
    if (__zirkvm_instance_load(g_in, k_script, static_cast<int64_t>(strlen(k_script)), "board.zirk", 10) != 0) return false;
    int64_t h = __zirkvm_spawn(g_in, "Board", 5);
    if (h < 0) return false;
    g_keep = static_cast<uint64_t>(h);
    uint64_t v[1] = {7};
    return __zirkvm_dispatch(g_in, g_keep, "hit", 3, "ii", 2, v) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = init();
    if (!ready) {
        fprintf(stderr, "restore_fuzz: the board script does not load\n");
        abort();
    }
    Stream s = {data, size};
    int64_t h = __zirkvm_restore(g_in, &s, answer);
    if (h >= 0) {
        uint64_t one[1] = {0};
        int32_t rc = __zirkvm_dispatch(g_in, static_cast<uint64_t>(h), "hit", 3, "ii", 2, one);
        if (rc != 0 && rc != ZIRKVM_DISPATCH_NOT_FOUND) abort();
        __zirkvm_despawn(g_in, static_cast<uint64_t>(h));
    } else if (h < -6) {
        abort();
    }
    // The object made before is as it was: hit(0) answers its moves.
    uint64_t zero[1] = {0};
    if (__zirkvm_dispatch(g_in, g_keep, "hit", 3, "ii", 2, zero) != 0 || __zirkvm_dispatch_result(g_in) != 7) abort();
    return 0;
}
