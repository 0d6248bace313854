// libFuzzer target: compile-time programs run by the compile-time engine.
// The first byte chooses: the rest as a whole source file, or a program
// built from the bytes out of compile-time pieces (loops, recursion, string
// growth, consts of several types, every raw-memory intrinsic given wild
// addresses and lengths). Nothing may crash, hang or touch memory outside
// the compile-time machine; a failed run must have reported an error, and
// diagnostics must be well formed. The limits are small so runs stay short.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"
#include "fuzz_diag.h"

namespace {

struct Bytes {
    const uint8_t *p;
    size_t n, at;
    uint8_t next() { return at < n ? p[at++] : 0; }
    bool more() const { return at < n; }
};

// Addresses and lengths compile-time code should never be able to use.
std::string wild(Bytes *b) {
    static const char *const k[] = {"0", "1", "-1", "4096", "0x7fffffffffff", "-9223372036854775807 - 1",
                                    "9223372036854775807", "0x10000", "123456789", "8", "1 << 40", "65536"};
    uint8_t v = b->next();
    if (v < 200) return k[v % (sizeof k / sizeof k[0])];
    return std::to_string(static_cast<int64_t>(v) * 977 - 100000);
}

std::string small(Bytes *b) { return std::to_string(b->next() % 50); }

// The intrinsics of function, module and attribute handles, given wild
// handles, table indexes and addresses, and the builtins that make them.
void handle_piece(Bytes *b, std::string *body) {
    switch (b->next() % 9) {
    case 0: *body += "__ct_fninfo_into(" + wild(b) + ", " + wild(b) + " as *__ct_FnInfo);\n"; break;
    case 1: *body += "__ct_moduleinfo_into(" + wild(b) + " as module, " + wild(b) + " as *__ct_ModuleInfo);\n"; break;
    case 2: *body += "{ var s: string = \"\"; __ct_module_api_raw(" + wild(b) + " as module, " + wild(b) + ", " + wild(b) + ", " + wild(b) + " as *string); }\n"; break;
    case 3: *body += "{ var s: []const u8 = \"\"; __ct_name_of_fn(" + wild(b) + ", " + wild(b) + " as *[]const u8); }\n"; break;
    case 4: *body += "{ let h = __ct_has_attr(" + wild(b) + ", " + wild(b) + " as attr); }\n"; break;
    case 5: *body += "{ let h = __ct_fn_ref(" + small(b) + "); let i = __ct_fninfo(h); }\n"; break;
    case 6: *body += "{ let m = __ct_module_ref(" + small(b) + "); let a = __ct_attr_ref(" + small(b) + "); }\n"; break;
    case 7: *body += "{ let i = @typeof(rec); @print(i.name, i.params.len); }\n"; break;
    default: *body += "{ let t = @typeof(Tagged); @print(t.fields[0].has_attr(mark), t.methods.len); }\n"; break;
    }
}

void piece(Bytes *b, std::string *body, std::string *decls, int *consts) {
    if (b->next() % 8 == 0) return handle_piece(b, body);
    switch (b->next() % 21) {
    case 0: *body += "__ct_print_raw(" + wild(b) + ", " + wild(b) + ");\n"; break;
    case 1: *body += "__ct_compile_error_raw(" + wild(b) + ", " + wild(b) + ");\n"; break;
    case 2: *body += "{ var s: string = \"\"; __ct_embed_raw(" + wild(b) + ", " + wild(b) + ", " + wild(b) + " as *string); }\n"; break;
    case 3: *body += "__ct_result(" + wild(b) + ");\n"; break;
    case 4: *body += "__ct_not_ready(" + wild(b) + ");\n"; break;
    case 5: *body += "__ct_enter(" + small(b) + "); __ct_leave();\n"; break;
    case 6: *body += "@print(\"v{" + small(b) + "}\");\n"; break;
    case 7: *body += "@assert(" + small(b) + " < 45);\n"; break;
    case 8: *body += "{ var i: i64 = 0; while (i < " + std::to_string(b->next() * 100) + ") { i = i + 1; } }\n"; break;
    case 9: *body += "{ let r = rec(" + std::to_string(b->next() * 4) + "); }\n"; break;
    case 10: *body += "{ var s: string = \"ab\"; var i: i64 = 0; while (i < " + small(b) + ") { s = s + s; i = i + 1; } }\n"; break;
    case 11: *decls += "@zirk const C" + std::to_string((*consts)++) + ": i64 = rec(" + small(b) + ");\n"; break;
    case 12: *decls += "@zirk const C" + std::to_string((*consts)++) + ": [3]u8 = arr(" + small(b) + ");\n"; break;
    case 13: *decls += "@zirk const C" + std::to_string((*consts)++) + ": string = word(" + small(b) + ");\n"; break;
    case 14: *body += "{ var a: [4]i64; let v = a[" + small(b) + "]; }\n"; break;
    case 15: *body += "{ var s: []const u8 = \"\"; __ct_type_name_raw(" + wild(b) + " as type, " + wild(b) + " as *[]const u8); }\n"; break;
    case 16: *body += "{ let t = __ct_type_make(" + small(b) + ", " + wild(b) + " as type, true, false, " + wild(b) + "); }\n"; break;
    case 17: *body += "{ let t = __ct_has_field_raw(" + small(b) + " as type, " + wild(b) + ", " + wild(b) + "); }\n"; break;
    case 18: *body += "{ let t = __ct_field_type_raw(" + small(b) + " as type, " + wild(b) + ", " + wild(b) + "); }\n"; break;
    case 19: *body += "__ct_typeof_into(" + small(b) + " as type, " + wild(b) + " as *__ct_TypeInfo);\n"; break;
    default: *body += "@embed(\"" + std::string(b->next() & 1 ? "/etc/hostname" : "../nothing") + "\");\n"; break;
    }
}

const char kHelpers[] =
    "@profile(t1);\n"
    "fn rec(n: i64) -> i64 { if (n <= 0) { return 0; } return rec(n - 1) + 1; }\n"
    "fn arr(n: i64) -> [3]u8 { var a: [3]u8; a[0] = n as u8; a[2] = (n * 7) as u8; return a; }\n"
    "attr mark;\nstruct Tagged { @mark a: u8; }\nfn Tagged.get(*self) -> u8 { return self.a; }\n"
    "fn word(n: i64) -> string { var s: string = \"\"; var i: i64 = 0; while (i < n) { s = s + \"x\"; i = i + 1; } return s; }\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    static bool once = false;
    if (!once) {
        once = true;
        zirk_comptime_set_fuel(200000);
        CtLimits lim = {8 << 20, 200, 1 << 20};
        zirk_comptime_set_limits(&lim);
        zirk_comptime_set_output([](void *, const char *, u32) {}, nullptr);
    }
    std::string src;
    if (data[0] & 1) {
        src.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    } else {
        Bytes b = {data, size, 1};
        std::string body, decls;
        int consts = 0;
        for (int i = 0; i < 24 && b.more(); i++) piece(&b, &body, &decls, &consts);
        src = std::string(kHelpers) + decls + "@zirk {\n" + body + "}\npub fn main() -> i32 { return 0; }\n";
    }
    ZirkArena *arena = zirk_arena_create(1u << 20);
    if (!arena) return 0;
    Seen seen = {0};
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "fuzz.zirk", check_diag, &seen);
    if (m && seen.errors == 0) {
        unsigned before = seen.errors;
        int rc = zirk_comptime_exec(arena, m, check_diag, &seen);
        if (rc != 0 && seen.errors == before && !zirk_arena_out_of_memory(arena)) abort();
    }
    zirk_arena_destroy(arena);
    return 0;
}
