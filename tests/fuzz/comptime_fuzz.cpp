// libFuzzer target: compile-time programs run by the compile-time engine.
// The first byte chooses: the rest as a whole source file, a program built
// from the bytes out of compile-time pieces (loops, recursion, string
// growth, consts of several types, every raw-memory intrinsic given wild
// addresses and lengths), or one built out of `@emit` templates (splices in
// names, types and values, comptime if, for and match, emits into struct
// and component blocks and function bodies, the emit intrinsics given wild
// ids and addresses). Nothing may crash, hang or touch memory outside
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

// A cursor over the input. Past the end next() gives 0, so a piece cut short by the end of the
// input is still completed, with zeros for its remaining choices.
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
    // Values below 200 pick from the table, so 13 gives k[1], "1". The rest give plain numbers
    // from 95400 (200 * 977 - 100000) to 149135.
    uint8_t v = b->next();
    if (v < 200) return k[v % (sizeof k / sizeof k[0])];
    return std::to_string(static_cast<int64_t>(v) * 977 - 100000);
}

// 0 to 49: low enough to hit real ids and indexes at times, high enough to miss them at others.
std::string small(Bytes *b) { return std::to_string(b->next() % 50); }

// The intrinsics of function, module and attribute handles, given wild
// handles, table indexes and addresses, and the builtins that make them.
void handle_piece(Bytes *b, std::string *body) {
    // Cases 5 and 6 use small numbers so that some handles can be real ones. Cases 7 and 8 need
    // rec, Tagged and mark from kHelpers. Pieces that declare a local are wrapped in their own
    // block, so the same piece can appear twice without a name clash.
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

// Appends one statement to body or one const to decls. The first byte sends one value in eight to
// handle_piece; otherwise a second byte picks the case. Bytes 1, 30, 100 give 30 % 21 = 9 and so
// the call rec(400).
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
    // The braces make the number an interpolated expression inside the printed string.
    case 7: *body += "@assert(" + small(b) + " < 45);\n"; break;
    // Fails for 45 to 49, so both outcomes of an assertion are reached.
    case 8: *body += "{ var i: i64 = 0; while (i < " + std::to_string(b->next() * 100) + ") { i = i + 1; } }\n"; break;
    // Up to 25500 rounds, from 255 * 100.
    case 9: *body += "{ let r = rec(" + std::to_string(b->next() * 4) + "); }\n"; break;
    // Up to rec(1020), which nests 1021 calls if nothing stops it.
    case 10: *body += "{ var s: string = \"ab\"; var i: i64 = 0; while (i < " + small(b) + ") { s = s + s; i = i + 1; } }\n"; break;
    // Doubles a two-byte string up to 49 times. That would end at 2^50 bytes, so the larger counts
    // have to be stopped by the engine's limits.
    case 11: *decls += "@zirk const C" + std::to_string((*consts)++) + ": i64 = rec(" + small(b) + ");\n"; break;
    // Consts go to decls because they stand outside the @zirk block. The shared counter keeps the
    // names C0, C1 and so on distinct across the three const cases.
    case 12: *decls += "@zirk const C" + std::to_string((*consts)++) + ": [3]u8 = arr(" + small(b) + ");\n"; break;
    case 13: *decls += "@zirk const C" + std::to_string((*consts)++) + ": string = word(" + small(b) + ");\n"; break;
    // The index goes up to 49 in an array of four, so it is mostly out of bounds.
    case 14: *body += "{ var a: [4]i64; let v = a[" + small(b) + "]; }\n"; break;
    case 15: *body += "{ var s: []const u8 = \"\"; __ct_type_name_raw(" + wild(b) + " as type, " + wild(b) + " as *[]const u8); }\n"; break;
    case 16: *body += "{ let t = __ct_type_make(" + small(b) + ", " + wild(b) + " as type, true, false, " + wild(b) + "); }\n"; break;
    case 17: *body += "{ let t = __ct_has_field_raw(" + small(b) + " as type, " + wild(b) + ", " + wild(b) + "); }\n"; break;
    case 18: *body += "{ let t = __ct_field_type_raw(" + small(b) + " as type, " + wild(b) + ", " + wild(b) + "); }\n"; break;
    case 19: *body += "__ct_typeof_into(" + small(b) + " as type, " + wild(b) + " as *__ct_TypeInfo);\n"; break;
    // One path is absolute and the other climbs to the parent directory.
    default: *body += "@embed(\"" + std::string(b->next() & 1 ? "/etc/hostname" : "../nothing") + "\");\n"; break;
    }
}

// A splice of one of the template program's compile-time values.
std::string splice(Bytes *b) {
    // Names only what the prologue in template_program declares, so the two must change together.
    // Many splices do not fit where they land, such as the 2.5 of w or the empty string inside a
    // name; those must end in a report. xs[0] exists because no list there is empty.
    static const char *const k[] = {"$n", "${s}", "$b", "${n * 3}", "${s}_${n}", "$t", "${w}", "$#0", "${xs[0]}", "${\"\"}"};
    return k[b->next() % (sizeof k / sizeof k[0])];
}

std::string tname(Bytes *b) {
    // No Q type is declared in the program, so "Q$n" is an unknown name, and "[$n]u8" has a
    // negative length when n is below 0.
    static const char *const k[] = {"i64", "u8", "$t", "string", "bool", "[$n]u8", "P", "Q$n", "f32"};
    return k[b->next() % (sizeof k / sizeof k[0])];
}

// Appends one template to body, or a field to members in case 8. The number x is new for each
// piece, so names from different pieces stay apart even where the letter is the same.
void template_piece(Bytes *b, std::string *body, std::string *members, int *id) {
    std::string x = std::to_string((*id)++);
    switch (b->next() % 20) {
    case 0: *body += "@emit fn f" + x + splice(b) + "() -> " + tname(b) + " { return " + splice(b) + "; }\n"; break;
    case 1: *body += "@emit const K" + x + splice(b) + ": " + tname(b) + " = " + splice(b) + ";\n"; break;
    case 2: *body += "@emit enum E" + x + " { comptime for (v in xs) { " + splice(b) + " } }\n"; break;
    case 3: *body += "@emit struct S" + x + " { a: " + tname(b) + "; comptime for (v, i in xs) { f${i}: " + tname(b) + "; } }\n"; break;
    case 4:
        *body += "@emit fn g" + x + "() -> i64 { var a: i64 = 0; comptime for (v in xs) { let q = $v; a = a + q; } "
                 "comptime if (n > " + small(b) + ") { return a; } else { return " + splice(b) + "; } }\n";
        break;
    // t decides the arm: i64 takes the first, u8 and bool the second, P and string the last.
    case 5: *body += "@emit fn m" + x + "() -> i64 { comptime match (t) { i64 => { return 1; } u8, bool => { return 2; } _ => { return 3; } } }\n"; break;
    case 6: *body += "@emit $b fn v" + x + "() {}\n"; break;
    case 7: *body += "@emit @align(" + std::string(b->next() & 1 ? "$n" : "n") + ") struct A" + x + " { a: u8; }\n"; break;
    case 8: *members += "@emit " + splice(b) + "m" + x + ": " + tname(b) + ";\n"; break;
    case 9: *body += "@emit type T" + x + " = " + tname(b) + ";\n"; break;
    case 10: *body += "@emit tagged G" + x + " { " + splice(b) + " { v: " + tname(b) + "; } Z; }\n"; break;
    case 11: *body += "@emit union U" + x + " { a: " + tname(b) + "; b: u64; }\n"; break;
    case 12: *body += "__ct_emit_begin(" + wild(b) + "); __ct_put_val(" + small(b) + ", " + wild(b) + "); __ct_emit(" + small(b) + ");\n"; break;
    // Begins a template and never calls __ct_emit, with loop calls whose ids need not match.
    case 13: *body += "__ct_emit_begin(0); __ct_loop(" + wild(b) + "); __ct_iter(" + small(b) + "); __ct_loop_end(" + wild(b) + ");\n"; break;
    case 14: *body += "{ let k = __ct_match_arm(" + wild(b) + ", i64); let j = __ct_match_sel(" + small(b) + ", u8); }\n"; break;
    // The second function calls the first, so one emitted declaration has to find another.
    case 15: *body += "@emit fn c" + x + "(v: i64) -> i64 { return v; }\n@emit fn d" + x + "() -> i64 { return c" + x + "(" + splice(b) + "); }\n"; break;
    case 16: *body += "@emit attr at" + x + splice(b) + "(w: " + tname(b) + ");\n"; break;
    // A generator's function parameter called plainly in its template.
    case 17: *body += "wrapf(\"w" + x + "\", " + (b->next() & 1 ? "sq" : "neg") + ");\n"; break;
    // Type values through aliases, a cycle among them.
    case 18: *body += "{ let ta = " + std::string(b->next() & 1 ? "PAA" : (b->next() & 1 ? "R1" : "IA")) +
                      "; @emit fn z" + x + "() -> i64 { return @sizeof($ta); } }\n"; break;
    // Emits one function per element, named after it. The list with "a" twice gives the same name
    // twice, and "x y" gives one that is not an identifier.
    default: *body += "for (v in xs) { @emit fn r" + x + "_$v() -> i64 { return $v; } }\n"; break;
    }
}

std::string template_program(Bytes *b) {
    static const char *const k_lists[] = {"[1, 2, 3]", "[\"a\", \"b\", \"a\"]", "[7]", "[\"x y\", \"z\"]", "[-1, 0]"};
    static const char *const k_types[] = {"i64", "u8", "bool", "P", "string"};
    // Gives n the range -4 to 35 and s either a usable name or one with a space. The text is
    // repeated in each @zirk block that needs it, since these are local to their block.
    std::string prologue = "    let xs = " + std::string(k_lists[b->next() % 5]) + ";\n    let n: i64 = " +
                           std::to_string(static_cast<int>(b->next() % 40) - 4) + ";\n    let s = \"" +
                           std::string(b->next() & 1 ? "nm" : "a b") + "\";\n    let b = " + (b->next() & 1 ? "true" : "false") +
                           ";\n    let t = " + k_types[b->next() % 5] + ";\n    let w = 2.5;\n";
    std::string body, members;
    int id = 0;
    for (int i = 0; i < 16 && b->more(); i++) template_piece(b, &body, &members, &id);
    std::string where;
    // The loop above stops after 16 pieces or when the input is used up, and in the second case
    // this byte reads as 0. The struct and component forms therefore need input left over after 16
    // pieces. The first form leaves members out, and the last leaves body out.
    switch (b->next() % 3) {
    case 0: where = "@zirk {\n" + prologue + body + "}\n"; break;
    case 1: where = "struct H { h: i64; @zirk {\n" + prologue + members + "} }\n@zirk {\n" + prologue + body + "}\n"; break;
    default:
        where = "component C { var c: i64 = 0; @zirk {\n" + prologue + members + "@emit prop p: i64 = $n; @emit slot sl; } }\n"
                "fn f() -> i64 { @zirk {\n" + prologue + "@emit let loc: i64 = $n; } return loc; }\n";
        break;
    }
    // R1 and R2 name each other, a cycle that alias resolution has to end. wrapf uses its
    // parameter f both directly and through the local g, so a function emitted with sq gives 9 + 1
    // = 10 for 3.
    return "@profile(t1);\nstruct P { x: i64; }\ntype PA = P;\ntype PAA = PA;\ntype IA = i32;\ntype R1 = R2;\ntype R2 = R1;\n"
           "fn sq(v: i64) -> i64 { return v * v; }\nfn neg(v: i64) -> i64 { return -v; }\n"
           "@zirk fn wrapf(name: []const u8, f: fn(i64) -> i64) { @emit fn $name(v: i64) -> i64 { let g = f; return f(v) + g(1); } }\n" +
           where + "pub fn main() -> i32 { return 0; }\n";
}

// Declares what piece and handle_piece call by name. rec(n) returns n by way of n + 1 nested
// calls, and word(n) builds its string one character at a time. In arr, n * 7 reaches 343 for 49,
// so the cast to u8 has to narrow it.
const char kHelpers[] =
    "@profile(t1);\n"
    "fn rec(n: i64) -> i64 { if (n <= 0) { return 0; } return rec(n - 1) + 1; }\n"
    "fn arr(n: i64) -> [3]u8 { var a: [3]u8; a[0] = n as u8; a[2] = (n * 7) as u8; return a; }\n"
    "attr mark;\nstruct Tagged { @mark a: u8; }\nfn Tagged.get(*self) -> u8 { return self.a; }\n"
    "fn word(n: i64) -> string { var s: string = \"\"; var i: i64 = 0; while (i < n) { s = s + \"x\"; i = i + 1; } return s; }\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The empty input is refused first because data[0] is read below.
    if (size == 0 || size > 8192) return 0;
    static bool once = false;
    // The fuzzer calls this function many times in one process and the settings are global, so
    // they are made once and hold for each run. The output callback discards whatever the programs
    // print.
    if (!once) {
        once = true;
        zirk_comptime_set_fuel(200000);
        CtLimits lim = {8 << 20, 200, 1 << 20};
        zirk_comptime_set_limits(&lim);
        zirk_comptime_set_output([](void *, const char *, u32) {}, nullptr);
    }
    std::string src;
    // Bit 0 is tested first: odd bytes mean raw source, 2 and 6 mean templates, 0 and 4 mean
    // pieces. The generators start at index 1 so this byte is not used twice.
    if (data[0] & 1) {
        src.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    } else if (data[0] & 2) {
        Bytes b = {data, size, 1};
        src = template_program(&b);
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
    // A source with parse errors stops here, as the engine is only given trees that parsed without
    // one.
    if (m && seen.errors == 0) {
        // Checking mode first, on the tree as parsed: a failure is reported.
        unsigned before = seen.errors;
        if (!zirk_typecheck_comptime(arena, m, check_diag, &seen) && seen.errors == before && !zirk_arena_out_of_memory(arena))
            abort();
        // Counted afresh because execution follows even when the check has failed. Errors from the
        // check must not excuse a failed run that reported nothing itself.
        before = seen.errors;
        int rc = zirk_comptime_exec(arena, m, check_diag, &seen);
        if (rc != 0 && seen.errors == before && !zirk_arena_out_of_memory(arena)) abort();
    }
    zirk_arena_destroy(arena);
    return 0;
}
