// Casts with `as` between numbers, addresses, values held in memory, bools,
// colors, optionals and functions: each one the checker lets through is
// lowered and gives its value in the machine; each one that has no value
// is refused by the checker at the cast, never left to lowering.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "lower_fixture.h"

namespace {

const char *const k_decls =
    "struct P { x: i64; y: i64; }\n"
    "tagged Sh { Cir { r: i64; } Sq { s: i64; } }\n"
    "fn twice(n: i64) -> i64 { return n * 2; }\n"
    "fn maybe(n: i64) -> ?i64 { if (n < 0) { return null; } return n; }\n"
    "fn area(sh: Sh) -> i64 {\n"
    "    match (sh) {\n"
    "        Sh.Cir { r } => { return 3 * r * r; }\n"
    "        Sh.Sq { s } => { return s * s; }\n"
    "    }\n"
    "    return 0;\n"
    "}\n";
const int k_decl_lines = 11;

// Every diagnostic of the source as "line:col: message"; *result is main's
// result when it was lowered.
std::string check_lower_run(const std::string &src, i64 *result) {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity != 2) return;
        *static_cast<std::string *>(user) +=
            std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message + "\n";
    };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, &errors);
    TacModule *m = nullptr;
    if (ast && zirk_typecheck(arena, ast, collect, &errors) && errors.empty())
        m = zirk_lower(arena, ast, collect, &errors);
    if (m && errors.empty()) {
        i64 live = 0;
        *result = run_main(m, &live);
        if (live != 0) errors += "live allocations: " + std::to_string(live) + "\n";
    }
    zirk_arena_destroy(arena);
    return errors;
}

struct CastCase {
    const char *body;   // main's body, one line after the declarations
    i64 want;           // main's result when `error` is empty
    const char *error;  // the message at the body's last cast, or ""
};

// "line:col: " of the last cast of a case's body: the first column of its
// operand, a name.
std::string last_cast_at(const std::string &line, const char *body) {
    size_t b = line.find(body);
    size_t as = line.rfind(" as ");
    size_t start = as;
    while (start > b && (isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_')) start--;
    return std::to_string(k_decl_lines + 1) + ":" + std::to_string(start + 1) + ": ";
}

const CastCase k_casts[] = {
    // An integer or an address names the value held there.
    {"let t = \"word\"; let v = t as []const u8; let n = &v as i64; let w = n as []const u8; "
     "return w.len * 100 + w[1] as i64;",
     4 * 100 + 'o', ""},
    {"let t = \"word\"; let n = &t as i64; let s = n as string; let j = s + \"s\"; return j.len;", 5, ""},
    {"let t = \"word\"; let v = t as []const u8; let p = &v; let w = p as []const u8; return w[3] as i64;", 'd', ""},
    {"var pt = P { x: 3, y: 4 }; let n = &pt as i64; let q = n as P; return q.x * 10 + q.y;", 34, ""},
    {"var pt = P { x: 3, y: 4 }; let p = &pt; let q = p as P; return q.y;", 4, ""},
    {"var sh = Sh.Sq { s: 5 }; let n = &sh as u64; return area(n as Sh);", 25, ""},
    {"var b: [4]u8 = [10, 20, 30, 40]; let n = &b as i64; let a = n as [4]u8; return a[3] as i64;", 40, ""},
    {"var pt = P { x: 3, y: 4 }; let n = &pt as i64; let o = n as ?P; return o!.y;", 4, ""},
    {"var pt = P { x: 3, y: 4 }; let o: ?*P = &pt; let q = o as P; return q.x;", 3, ""},
    // An array gives its first element's address; a struct's storage reads
    // as another value of its size.
    {"var b: [4]u8 = [10, 20, 30, 40]; let p = b as *u8; return *p as i64;", 10, ""},
    {"var pt = P { x: 3, y: 4 }; let h = pt as [2]i64; return h[0] * 10 + h[1];", 34, ""},
    // An address, a function or a color is true when it is not zero.
    {"var x: i64 = 1; let p = &x; return p as bool as i64;", 1, ""},
    {"let p = 0 as *P; return p as bool as i64;", 0, ""},
    {"let f: fn(i64) -> i64 = twice; return f as bool as i64;", 1, ""},
    {"let f = 0 as fn(i64) -> i64; return f as bool as i64;", 0, ""},
    {"let c: color = #00000000; let d: color = #00000100; return (c as bool as i64) * 10 + d as bool as i64;", 1, ""},
    // A bool is the address 0 or 1; a color and an address meet in the
    // color's 32-bit word.
    {"let b = true; let p = b as *P; return p as i64;", 1, ""},
    {"let b = false; let f = b as fn(i64) -> i64; return (f == null) as i64;", 1, ""},
    {"let d: color = #01020304; let p = d as *u8; return p as i64;", 0x01020304, ""},
    {"let p = 0x1ffffffff as *u8; return (p as color) as u32 as i64;", 0xffffffff, ""},
    // An optional number converts as its value would; null stays null.
    {"let o: ?i8 = -1; let w = o as ?i64; return w!;", -1, ""},
    {"let o: ?f32 = 1.5; let w = o as ?f64; return (w! * 2.0) as i64;", 3, ""},
    {"let o: ?i64 = 5; let w = o as ?f64; return (w! * 10.0) as i64;", 50, ""},
    {"let o: ?f64 = -2.5; let w = o as ?i64; return w!;", -2, ""},
    {"let o: ?u16 = 300; let w = o as ?u8; return w! as i64;", 44, ""},
    {"let o: ?bool = true; let w = o as ?u32; return w! as i64;", 1, ""},
    {"let w = maybe(-1) as ?f64; return (w == null) as i64;", 1, ""},
    {"let w = maybe(7) as ?f32; return (w! * 2.0) as i64;", 14, ""},
    {"let o: ?P = P { x: 3, y: 4 }; let w = o as ?[2]i64; return w![1];", 4, ""},
    {"let o: ?i64 = 5; let w = o as ?P; return 0;", 0,
     "cannot cast '?i64' as '?P': unwrap the optional first: x! or x or { ... }"},
    {"let o: ?P = P { x: 3, y: 4 }; let w = o as ?bool; return 0;", 0,
     "cannot cast '?P' as '?bool': unwrap the optional first: x! or x or { ... }"},
    {"let o: ?P = P { x: 3, y: 4 }; let w = o as ?i64; return 0;", 0,
     "cannot cast '?P' as '?i64': only numbers, enums, bools and addresses convert to a number"},
    {"let o: ?string = \"ab\"; let w = o as ?P; return 0;", 0,
     "cannot cast '?string' as '?P': a view converts only to another view or to its first byte's address (as *const "
     "u8); its length is '.len'"},
    // A view's descriptor is no value of another kind.
    {"let s = \"abcd\"; let a = s as [4]u8; return 0;", 0,
     "cannot cast 'string' as '[4]u8': a view converts only to another view or to its first byte's address (as "
     "*const u8); its length is '.len'"},
    {"let s = \"abcd\"; let f = s as fn(i64) -> i64; return 0;", 0,
     "cannot cast 'string' as 'fn(i64) -> i64': a view converts only to another view or to its first byte's "
     "address (as *const u8); its length is '.len'"},
    {"let s = \"ab\" as []const u8; let q = s as P; return 0;", 0,
     "cannot cast '[]const u8' as 'P': a view converts only to another view or to its first byte's address (as "
     "*const u8); its length is '.len'"},
    {"let s = \"ab\"; let q = s as ?Sh; return 0;", 0,
     "cannot cast 'string' as '?Sh': a view converts only to another view or to its first byte's address (as "
     "*const u8); its length is '.len'"},
    // A value held in memory gives no bool, color, function or address.
    {"let q = P { x: 1, y: 2 }; let b = q as bool; return 0;", 0,
     "cannot cast 'P' as 'bool': only numbers, bools and addresses convert to a bool"},
    {"let a: [2]i64 = [1, 2]; let c = a as color; return 0;", 0,
     "cannot cast '[2]i64' as 'color': only numbers, bools and addresses convert to a color"},
    {"let sh = Sh.Cir { r: 1 }; let f = sh as fn(i64) -> i64; return 0;", 0,
     "cannot cast 'Sh' as 'fn(i64) -> i64': only functions and numbers convert to a function value"},
    {"var q = P { x: 1, y: 2 }; let p = q as *P; return 0;", 0,
     "cannot cast 'P' as '*P': a struct converts to no address; take its address with & (&x as *P)"},
    {"var sh = Sh.Cir { r: 1 }; let p = sh as ?*P; return 0;", 0,
     "cannot cast 'Sh' as '?*P': a tagged union converts to no address; take its address with & (&x as ?*P)"},
    // ... and is made only from its address.
    {"let b = true; let q = b as P; return 0;", 0,
     "cannot cast 'bool' as 'P': a value held in memory is made only from its address (an integer or a pointer)"},
    {"let x = 2.5; let s = x as string; return 0;", 0,
     "cannot cast 'f64' as 'string': a value held in memory is made only from its address (an integer or a "
     "pointer)"},
    {"let f: fn(i64) -> i64 = twice; let v = f as []const u8; return 0;", 0,
     "cannot cast 'fn(i64) -> i64' as '[]const u8': a value held in memory is made only from its address (an "
     "integer or a pointer)"},
    {"let b = true; let o = b as ?P; return 0;", 0,
     "cannot cast 'bool' as '?P': a value held in memory is made only from its address (an integer or a pointer)"},
    {"let c: color = #01020304; let a = c as [4]u8; return 0;", 0,
     "cannot cast 'color' as '[4]u8': a value held in memory is made only from its address (an integer or a "
     "pointer)"},
    // ... and address 0 or null is the address of no value.
    {"let v = 0 as []const u8; return v.len;", 0,
     "cannot cast 'i64' as '[]const u8': a value held in memory is made only from its address, and 0 is the address "
     "of no value (take one with &: &x as i64)"},
    {"let s = 0 as string; return s.len;", 0,
     "cannot cast 'i64' as 'string': a value held in memory is made only from its address, and 0 is the address of "
     "no value (take one with &: &x as i64)"},
    {"let q = null as P; return q.x;", 0,
     "cannot cast '*void' as 'P': a value held in memory is made only from its address, and null is the address of "
     "no value (take one with &: &x as i64)"},
    {"let o = 0 as ?P; return 0;", 0,
     "cannot cast 'i64' as '?P': a value held in memory is made only from its address, and 0 is the address of no "
     "value (take one with &: &x as i64)"},
    {"let sh = 0 as Sh; return area(sh);", 0,
     "cannot cast 'i64' as 'Sh': a value held in memory is made only from its address, and 0 is the address of no "
     "value (take one with &: &x as i64)"},
    // A number is an address of a pointer, and 0 its null.
    {"let p = 0 as *P; let o = 0 as ?*P; return (p == null) as i64 + (o == null) as i64;", 2, ""},
    // An optional address is one word, not an optional of another value.
    {"var pt = P { x: 3, y: 4 }; let o: ?*P = &pt; let n = o as ?i64; return 0;", 0,
     "cannot cast '?*P' as '?i64': unwrap the optional first: x! or x or { ... }"},
};

TEST(LowerCasts, EachAcceptedCastIsLoweredAndEachRefusedOneIsReportedAtIt) {
    for (const CastCase &k : k_casts) {
        std::string main_line = std::string("fn main() -> i64 { ") + k.body + " }";
        std::string src = std::string(k_decls) + main_line + "\n";
        i64 got = -1;
        std::string errors = check_lower_run(src, &got);
        if (!*k.error) {
            EXPECT_EQ(errors, "") << k.body;
            EXPECT_EQ(got, k.want) << k.body;
        } else {
            EXPECT_EQ(errors, last_cast_at(main_line, k.body) + k.error + "\n") << k.body;
        }
    }
}

}  // namespace

namespace {

const char *const k_comp_decls =
    "component Holder {\n"
    "    prop v: i64 = 7;\n"
    "    var w: i64 = v;\n"
    "    fn get() -> i64 { return w; }\n"
    "    fn add(k: i64) -> i64 { w = w + k; return w; }\n"
    "}\n"
    "fn via(h: *Holder) -> i64 { return h.get(); }\n"
    "type HolderRef = *Holder;\n"
    "fn via_alias(h: HolderRef) -> i64 { return h.v + h.get(); }\n";

struct CompCastCase {
    const char *body;  // sets r, after `let h = Holder { v: 2 }; let n = h as i64;`
    i64 want;
};

// An address cast to a component, or to a pointer to one, names that
// instance: its methods and members are reached through the cast as through
// a parameter of that type.
const CompCastCase k_comp_casts[] = {
    {"let r = via(n as *Holder);", 2},
    {"let r = (n as *Holder).get();", 2},
    {"let r = (n as Holder).get();", 2},
    {"let g = n as *Holder; let r = g.get();", 2},
    {"let g = n as Holder; let r = g.add(5) * 10 + h.get();", 77},
    {"let g = n as *Holder; let r = g.v * 100 + g.w;", 202},
    {"let x = (n as Holder).add(5); let r = x * 10 + (h as *Holder).get();", 77},
    {"let p = &n; let r = (*p as Holder).add(1);", 3},
    // ... also through an alias of a pointer to it.
    {"let r = (n as HolderRef).get();", 2},
    {"let g = n as HolderRef; let r = g.v * 100 + g.w;", 202},
    {"let r = via_alias(n as HolderRef) * 10 + via_alias(n as *Holder);", 44},
};

}  // namespace

TEST(LowerCasts, ComponentReachedThroughACastAnswersItsMethodsAndMembers) {
    for (const CompCastCase &k : k_comp_casts) {
        std::string src = std::string(k_comp_decls) +
                          "fn main() -> i64 { let h = Holder { v: 2 }; let n = h as i64; " + k.body + " @drop(h); return r; }\n";
        i64 got = -1;
        EXPECT_EQ(check_lower_run(src, &got), "") << k.body;
        EXPECT_EQ(got, k.want) << k.body;
    }
}

namespace {

const char *const k_size_decls =
    "struct S { a: i64; }\n"
    "struct P { x: i64; y: i64; }\n"
    "struct B { a: i64; b: i64; c: i64; d: i64; }\n"
    "tagged T { K { a: i64; } }\n"
    "fn mk() -> S { return S { a: 5 }; }\n";

struct SizeCastCase {
    const char *body;  // main's body
    i64 want;          // main's result when `error` is empty
    const char *error; // the one diagnostic, "line:col: message", or ""
};

// A value held in memory (or an optional's payload) reads as another value
// only within its storage: a target of its size or smaller is read from it, a
// larger one is refused at the cast. An address names storage of a size its
// type does not say, and is read as the cast asks.
const SizeCastCase k_size_casts[] = {
    {"var p = P { x: 3, y: 4 }; let h = p as [2]i64; return h[0] * 10 + h[1];", 34, ""},
    {"var p = P { x: 3, y: 4 }; let s = p as S; return s.a;", 3, ""},
    {"var p = P { x: 3, y: 4 }; let q = &p; let s = q as S; return s.a;", 3, ""},
    {"var b: [4]i64 = [1, 2, 3, 4]; let p = b as P; return p.y;", 2, ""},
    {"let o: ?P = P { x: 3, y: 4 }; let w = o as ?S; return w!.a;", 3, ""},
    {"var b: [2]i64 = [1, 2]; let v = b as []i64; return v.len;", 2, ""},
    {"var s = S { a: 1 }; let b = s as B; return b.d;", 0,
     "6:48: cannot cast 'S' as 'B': the cast reads the 32 bytes of a 'B' from the storage of a 'S', which holds 8; "
     "cast to a type of at most that size"},
    {"let b = mk() as [2]i64; return b[1];", 0,
     "6:28: cannot cast 'S' as '[2]i64': the cast reads the 16 bytes of a '[2]i64' from the storage of a 'S', which "
     "holds 8; cast to a type of at most that size"},
    // An address may name the first record of a larger one: read as the larger.
    {"var p = P { x: 3, y: 4 }; let q = &p as *S; let b = q as P; return b.y;", 4, ""},
    {"var p = P { x: 3, y: 4 }; let o: ?*P = &p; let s = o as S; return s.a;", 3, ""},
    {"var p = P { x: 3, y: 4 }; let o: ?*S = &p as *S; let b = o as P; return b.y;", 4, ""},
    {"let o: ?S = S { a: 1 }; let w = o as ?P; return w!.y;", 0,
     "6:52: cannot cast '?S' as '?P': the cast reads the 16 bytes of a 'P' from the storage of a 'S', which holds 8; "
     "cast to a type of at most that size"},
    {"var s = S { a: 1 }; let w = s as ?P; return w!.y;", 0,
     "6:48: cannot cast 'S' as '?P': the cast reads the 16 bytes of a 'P' from the storage of a 'S', which holds 8; "
     "cast to a type of at most that size"},
    {"var s = S { a: 1 }; let v = s as []const u8; return v.len;", 0,
     "6:48: cannot cast 'S' as '[]const u8': the cast reads the 16 bytes of a '[]const u8' from the storage of a "
     "'S', which holds 8; cast to a type of at most that size"},
    {"var p = P { x: 3, y: 4 }; let v = p as string; return v.len;", 0,
     "6:54: cannot cast 'P' as 'string': the cast reads the 24 bytes of a 'string' from the storage of a 'P', which "
     "holds 16; cast to a type of at most that size"},
    {"var a: [2]i32 = [1, 2]; let b = a as P; return b.y;", 0,
     "6:52: cannot cast '[2]i32' as 'P': the cast reads the 16 bytes of a 'P' from the storage of a '[2]i32', which "
     "holds 8; cast to a type of at most that size"},
    {"var t = T.K { a: 1 }; let b = t as [4]i64; return b[3];", 0,
     "6:50: cannot cast 'T' as '[4]i64': the cast reads the 32 bytes of a '[4]i64' from the storage of a 'T', which "
     "holds 16; cast to a type of at most that size"},
};

}  // namespace

TEST(LowerCasts, AValueIsReadAsAnotherOnlyWithinItsStorage) {
    for (const SizeCastCase &k : k_size_casts) {
        std::string src = std::string(k_size_decls) + "fn main() -> i64 { " + k.body + " }\n";
        i64 got = -1;
        std::string errors = check_lower_run(src, &got);
        if (!*k.error) {
            EXPECT_EQ(errors, "") << k.body;
            EXPECT_EQ(got, k.want) << k.body;
        } else {
            EXPECT_EQ(errors, std::string(k.error) + "\n") << k.body;
        }
    }
}
