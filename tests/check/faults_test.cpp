// The faults the checker mends: scripts cannot forge descriptors from
// numbers, an exhausted arena fails the check with its message, the reach
// search reports where it stops, a struct literal of an imported module is
// a struct literal, and an error type never lets a module check clean.
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "front/parse.h"

namespace {

// Parses src, lets `prepare` change the module, then checks it.
template <typename F>
std::vector<std::string> check_with(const std::string &src, F prepare, bool *ok = nullptr) {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    EXPECT_NE(m, nullptr) << src;
    if (m) {
        prepare(arena, m);
        bool r = zirk_typecheck(arena, m, collect_diag, &diags);
        if (ok) *ok = r;
    }
    zirk_arena_destroy(arena);
    return diags;
}

bool contains(const std::vector<std::string> &ds, const std::string &want) {
    for (const std::string &d : ds)
        if (d == want) return true;
    return false;
}

std::string joined(const std::vector<std::string> &ds) {
    std::string s;
    for (const std::string &d : ds) s += d + "\n";
    return s;
}

// A source and the one error it must give (empty: the program checks).
struct CheckCase {
    const char *src;
    const char *want;
};

template <size_t N>
void expect_cases(const CheckCase (&cases)[N]) {
    for (const CheckCase &c : cases) {
        Checked r(c.src);
        ASSERT_TRUE(r.parsed) << c.src;
        if (!*c.want) {
            EXPECT_TRUE(r.ok) << c.src << r.all();
            continue;
        }
        EXPECT_FALSE(r.ok) << c.src;
        EXPECT_TRUE(r.has(c.want)) << c.src << "wanted " << c.want << "\ngot\n" << r.all();
        EXPECT_EQ(r.errors.size(), 1u) << c.src << r.all();
    }
}

// A value held in memory is read from the address it is made from: a
// constant (a literal, a module constant, null) names none; a variable's
// value and a pointer are the program's business.
TEST(CheckFaults, NoValueFromAConstantAddress) {
    const char *const tail = " is the address of no value (take one with &: &x as i64)";
    const CheckCase cases[] = {
        {"const Z: i64 = 0;\nfn f() -> i64 { let v = Z as []const u8; return v.len; }\n",
         "2:25: cannot cast 'i64' as '[]const u8': a value held in memory is made only from its address, and 0"},
        {"struct P { x: i64; }\nconst N: u64 = 0;\nfn f() -> i64 { let q = N as ?P; return 0; }\n",
         "3:25: cannot cast 'u64' as '?P': a value held in memory is made only from its address, and 0"},
        {"fn f() -> i64 { let s = -0 as string; return s.len; }\n",
         "1:25: cannot cast 'i64' as 'string': a value held in memory is made only from its address, and 0"},
        // Another constant may be a fixed address of the target's memory.
        {"struct P { x: i64; }\nconst A: u64 = 64;\nfn f() -> i64 { let q = A as ?P; return 0; }\n", ""},
        {"fn f() -> i64 { let s = 753664 as [4]u16; return s[0] as i64; }\n", ""},
        {"const Z: i64 = 0;\nfn f() -> i64 { let Z = 8; let v = Z as []const u8; return v.len; }\n", ""},
        {"fn f(n: i64, p: *u8) -> i64 { let v = n as []const u8; let w = p as []const u8; return v.len + w.len; }\n",
         ""},
    };
    for (const CheckCase &c : cases) {
        Checked r(c.src);
        ASSERT_TRUE(r.parsed) << c.src;
        if (!*c.want) {
            EXPECT_TRUE(r.ok) << c.src << r.all();
            continue;
        }
        EXPECT_FALSE(r.ok) << c.src;
        EXPECT_TRUE(r.has(std::string(c.want) + tail)) << c.src << "wanted " << c.want << tail << "\ngot\n" << r.all();
        EXPECT_EQ(r.errors.size(), 1u) << c.src << r.all();
    }
}

namespace {

const char k_storage_decls[] =
    "enum E: u8 { A, B }\n"
    "struct S { a: i64; }\n"
    "struct B { a: i64; b: i64; c: i64; d: i64; }\n"
    "struct F { e: E; x: u8; }\n"
    "struct G { es: [4]E; x: u8; }\n"
    "struct H { a: [3]u8; p: *i32; s: string; v: []i32; }\n"
    "@packed struct P { a: u8; b: i64; }\n"
    "@align(16) struct Q { a: u8; }\n"
    "struct O { a: u8; o: ?[3]u8; b: ?F; c: ?string; d: ?i32; p: ?*i32; e: ?E; }\n"
    "struct M { m: [2][3]u8; }\n"
    "tagged T { K { a: i64; } }\n"
    "struct W { t: T; }\n";

}  // namespace

// A cast of a value held in memory (or of an optional's payload) to a larger
// held value, view or string would read past the operand's storage: refused
// at the cast, with lowering's words, wherever the checker knows both sizes.
// Tagged unions and what holds one are sized by lowering, which refuses them
// there; addresses and casts within the storage pass.
TEST(CheckFaults, NoCastReadsPastItsOperandsStorage) {
    const char *const tail = "; cast to a type of at most that size";
    const CheckCase cases[] = {
        {"fn f(x: S) -> B { return x as B; }",
         "13:26: cannot cast 'S' as 'B': the cast reads the 32 bytes of a 'B' from the storage of a 'S', which holds 8"},
        {"fn f(x: F) -> H { return x as H; }",
         "13:26: cannot cast 'F' as 'H': the cast reads the 56 bytes of a 'H' from the storage of a 'F', which holds 2"},
        {"fn f(x: F) -> G { return x as G; }",
         "13:26: cannot cast 'F' as 'G': the cast reads the 5 bytes of a 'G' from the storage of a 'F', which holds 2"},
        {"fn f(x: F) -> P { return x as P; }",
         "13:26: cannot cast 'F' as 'P': the cast reads the 9 bytes of a 'P' from the storage of a 'F', which holds 2"},
        {"fn f(x: S) -> Q { return x as Q; }",
         "13:26: cannot cast 'S' as 'Q': the cast reads the 16 bytes of a 'Q' from the storage of a 'S', which holds 8"},
        {"fn f(x: H) -> O { return x as O; }",
         "13:26: cannot cast 'H' as 'O': the cast reads the 112 bytes of a 'O' from the storage of a 'H', which holds "
         "56"},
        {"fn f(x: [3]u8) -> M { return x as M; }",
         "13:30: cannot cast '[3]u8' as 'M': the cast reads the 6 bytes of a 'M' from the storage of a '[3]u8', which "
         "holds 3"},
        {"fn f(x: S) -> [2]S { return x as [2]S; }",
         "13:29: cannot cast 'S' as '[2]S': the cast reads the 16 bytes of a '[2]S' from the storage of a 'S', which "
         "holds 8"},
        {"fn f(x: ?S) -> ?B { return x as ?B; }",
         "13:28: cannot cast '?S' as '?B': the cast reads the 32 bytes of a 'B' from the storage of a 'S', which holds 8"},
        {"fn f(x: S) -> ?B { return x as ?B; }",
         "13:27: cannot cast 'S' as '?B': the cast reads the 32 bytes of a 'B' from the storage of a 'S', which holds 8"},
        {"fn f(x: S) -> string { return x as string; }",
         "13:31: cannot cast 'S' as 'string': the cast reads the 24 bytes of a 'string' from the storage of a 'S', which "
         "holds 8"},
        {"fn f(x: [4]E) -> []const u8 { let s = S { a: 1 }; return s as []const u8; }",
         "13:58: cannot cast 'S' as '[]const u8': the cast reads the 16 bytes of a '[]const u8' from the storage of a "
         "'S', which holds 8"},
        // Within the storage, from an address or an optional address, an
        // array as a view of its elements: read as the cast asks.
        {"fn f(x: B) -> H { let s = x as S; let p = x as [4]i64; return H { a: [1, 2, 3], p: null, s: \"\", v: [] }; }",
         ""},
        {"fn f(x: *S) -> B { return x as B; }", ""},
        {"fn f(x: ?*S) -> B { return x as B; }", ""},
        {"fn f(x: [4]E) -> []const E { return x as []const E; }", ""},
        {"fn f(x: P) -> [9]u8 { return x as [9]u8; }", ""},
        // A tagged union's size is lowering's: left to it.
        {"fn f(x: S) -> T { return x as T; }", ""},
        {"fn f(x: T) -> B { return x as B; }", ""},
        {"fn f(x: S) -> W { return x as W; }", ""},
    };
    for (const CheckCase &c : cases) {
        std::string src = std::string(k_storage_decls) + c.src + "\n";
        Checked r(src);
        ASSERT_TRUE(r.parsed) << c.src;
        if (!*c.want) {
            EXPECT_TRUE(r.ok) << c.src << r.all();
            continue;
        }
        EXPECT_FALSE(r.ok) << c.src;
        EXPECT_TRUE(r.has(std::string(c.want) + tail)) << c.src << "\nwanted " << c.want << tail << "\ngot\n" << r.all();
        EXPECT_EQ(r.errors.size(), 1u) << c.src << r.all();
    }
}

TEST(CheckFaults, ScriptsForgeNoDescriptors) {
    auto no_ptr = [](ZirkArena *, AstModule *m) { m->no_pointers = 1; };
    struct Case {
        const char *src;
        const char *want;
    } cases[] = {
        {"fn f(n: i64) { let s = n as []u8; }\n",
         "1:24: cannot cast 'i64' as '[]u8' in this context: a value made from a number could reach memory the script "
         "does not own"},
        {"fn f(n: i64) { let s = n as string; }\n",
         "1:24: cannot cast 'i64' as 'string' in this context: a value made from a number could reach memory the "
         "script does not own"},
        {"struct D { p: i64, n: i64 }\nfn f(n: i64) { let s = n as D; }\n",
         "2:24: cannot cast 'i64' as 'D' in this context: a value made from a number could reach memory the script "
         "does not own"},
        {"fn f(n: i64) -> u8 { let a = n as [4]u8; return a[0]; }\n",
         "1:30: cannot cast 'i64' as '[4]u8' in this context: a value made from a number could reach memory the "
         "script does not own"},
        {"struct D { p: i64, n: i64 }\nfn f(n: i64) { let s = n as ?D; }\n",
         "2:24: cannot cast 'i64' as '?D' in this context: a value made from a number could reach memory the script "
         "does not own"},
        {"struct D { p: i64, n: i64 }\nfn f(n: i64) { let s = n as ?*D; }\n", "2:24: pointers are not available in this context"},
        {"fn f() { var x: i64 = 1; let p = &x; }\n", "1:34: pointers are not available in this context"},
        {"fn g() {}\nfn f(n: i64) { let h = n as fn(); }\n",
         "2:24: a function made from a number is not available in this context"},
    };
    for (const Case &c : cases) {
        bool ok = true;
        std::vector<std::string> ds = check_with(c.src, no_ptr, &ok);
        EXPECT_FALSE(ok) << c.src;
        EXPECT_TRUE(contains(ds, c.want)) << c.src << joined(ds);
    }
    // Outside a script the same casts are the program's business.
    bool ok = false;
    std::vector<std::string> ds = check_with("fn f(n: i64) { let s = n as []u8; }\n", [](ZirkArena *, AstModule *) {}, &ok);
    EXPECT_TRUE(ok) << joined(ds);
    // A number made an optional number reaches no memory, also in a script.
    for (const char *src : {"fn f(n: i64) -> i64 { let o = n as ?i64; return o!; }\n",
                            "fn f(n: i32) -> f64 { let o = n as ?f64; return o!; }\n"}) {
        ok = false;
        ds = check_with(src, no_ptr, &ok);
        EXPECT_TRUE(ok) << src << joined(ds);
    }
}

TEST(CheckFaults, ExhaustedArenaFailsWithItsMessage) {
    bool ok = true;
    std::vector<std::string> ds = check_with(
        "struct P { x: i32 }\nfn f() -> i32 { return 1; }\n", [](ZirkArena *a, AstModule *) { a->oom = true; }, &ok);
    EXPECT_FALSE(ok);
    bool found = false;
    for (const std::string &d : ds) found = found || d.find(zirk_arena_oom_message()) != std::string::npos;
    EXPECT_TRUE(found) << joined(ds);
}

TEST(CheckFaults, ReachSearchReportsWhereItStops) {
    std::string src = "var g: i64 = 0;\n@any_thread fn root() { h0(); }\n";
    for (int i = 0; i < 4200; i++)
        src += "fn h" + std::to_string(i) + "() { h" + std::to_string(i + 1) + "(); }\n";
    src += "fn h4200() { g = 1; }\n";
    bool ok = true;
    std::vector<std::string> ds = check_with(src, [](ZirkArena *, AstModule *) {}, &ok);
    EXPECT_FALSE(ok);
    bool found = false;
    for (const std::string &d : ds)
        found = found || d.find("reaches more than 4096 functions: the search for the module variables it reaches stops "
                                "there") != std::string::npos;
    EXPECT_TRUE(found) << joined(ds).substr(0, 600);
}

TEST(CheckFaults, ReachAcrossCallsIsReported) {
    bool ok = true;
    std::vector<std::string> ds = check_with(
        "var counter: i64 = 0;\nfn bump() { counter += 1; }\n@any_thread fn cb() { bump(); }\n",
        [](ZirkArena *, AstModule *) {}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(ds,
                         "3:13: @any_thread function 'cb' reaches module variable 'counter' through 'bump': C may call it "
                         "on any thread; reach state through `sync`, a module `let` or a @thread_local var"))
        << joined(ds);
    EXPECT_TRUE(contains(ds, "3:23: note: 'cb' calls 'bump'")) << joined(ds);
    EXPECT_TRUE(contains(ds, "2:13: note: 'bump' uses module variable 'counter'")) << joined(ds);
}

// `geo.Point { x: 1 }` reads as a variant literal of `geo`; with `geo` an
// import alias it is the struct `geo.Point` the compile driver copied in.
TEST(CheckFaults, ModuleStructLiteral) {
    auto add_stub = [](ZirkArena *a, AstModule *m) {
        AstStruct *origin = zirk_arena_new<AstStruct>(a);
        origin->name = "Point";
        origin->name_len = 5;
        AstStruct *stub = zirk_arena_new<AstStruct>(a);
        stub->name = "geo.Point";
        stub->name_len = 9;
        stub->stub_origin = origin;
        AstTypeRef *t = zirk_arena_new<AstTypeRef>(a);
        t->kind = TREF_PRIMITIVE;
        t->prim = TOK_I32;
        AstField *f = zirk_arena_array<AstField>(a, 1);
        f[0].name = "x";
        f[0].name_len = 1;
        f[0].type = t;
        stub->fields = f;
        stub->field_count = 1;
        stub->next = m->structs;
        m->structs = stub;
        m->imports->resolved = zirk_arena_new<AstModule>(a);
    };
    bool ok = false;
    std::vector<std::string> ds = check_with(
        "import geo from \"geo\";\nfn f() -> i32 { let p = geo.Point { x: 1 }; return p.x; }\n", add_stub, &ok);
    EXPECT_TRUE(ok) << joined(ds);
    ds = check_with("import geo from \"geo\";\nfn f() { let p = geo.Point { y: 1 }; }\n", add_stub, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(ds, "2:18: unknown field 'y' in struct literal: 'geo.Point' has no such field")) << joined(ds);
}

TEST(CheckFaults, UnloadedImportIsSaidAndPasses) {
    bool ok = false;
    std::vector<std::string> ds = check_with("import conv from \"conv\";\nfn f() { let s = conv.hex(1); }\n",
                                             [](ZirkArena *, AstModule *) {}, &ok);
    EXPECT_TRUE(ok) << joined(ds);
    EXPECT_TRUE(contains(ds, "2:18: warning: module 'conv' is not loaded in this check: what this module uses of it is "
                             "not checked"))
        << joined(ds);
}

}  // namespace

namespace {

// A struct or union that holds itself by value, directly or through other
// structs, arrays and optionals, and constants defined through each other are
// refused; a pointer or a slice to itself is fine.
TEST(CheckFaults, ValuesAndConstantsThatStandOnThemselves) {
    const CheckCase cases[] = {
        {"struct A { a: A; }\n",
         "1:1: struct 'A' holds itself by value (through 'A.a'): a value cannot contain itself; hold it through a "
         "pointer or a slice"},
        {"struct B { c: C; }\nstruct C { b: [2]B; }\n",
         "1:1: struct 'B' holds itself by value (through 'C.b'): a value cannot contain itself; hold it through a "
         "pointer or a slice"},
        {"struct D { d: ?D; }\n",
         "1:1: struct 'D' holds itself by value (through 'D.d'): a value cannot contain itself; hold it through a "
         "pointer or a slice"},
        {"struct E { p: *E; s: []E; }\n", ""},
        {"const X = Y;\nconst Y = X;\nfn f() -> i64 { return X; }\n",
         "1:1: 'X' is defined through itself (through 'Y'): a constant needs a value"},
        {"const P: i64 = Q + 1;\nconst Q: i64 = P;\n", "1:1: 'P' is defined through itself (through 'Q'): a constant needs a value"},
        {"const Z = Z * 2;\n", "1:1: 'Z' is defined through itself (through 'Z'): a constant needs a value"},
        {"const K = 2;\nconst L = K * K;\nconst M = [L, K];\n", ""},
    };
    expect_cases(cases);
}

// A component's dispatch declaration names the types the host's crossing is
// planned from: a name that resolves to nothing is reported at the
// declaration, even where the method itself names a real type.
TEST(CheckFaults, DispatchDeclarationTypesResolve) {
    const CheckCase cases[] = {
        {"struct V { x: i64; }\ncomponent G {\n    @dispatch fn hit(v: Vv) -> i64;\n    fn hit(v: V) -> i64 { return v.x; }\n}\n",
         "3:25: unknown type 'Vv'"},
        {"struct V { x: i64; }\ncomponent G {\n    @dispatch fn get() -> ?Vw;\n    fn get() -> ?V { return null; }\n}\n",
         "3:28: unknown type 'Vw'"},
        {"struct V { x: i64; }\ncomponent G {\n    @dispatch fn put(v: [3]V, s: string) -> ?V;\n"
         "    fn put(v: [3]V, s: string) -> ?V { return null; }\n}\n",
         ""},
    };
    expect_cases(cases);
}

// Long chains of constants, each named by the next (declared in either
// order), and of structs, each held by the next, are walked without the native
// stack: they check, with no cycle and no depth report.
TEST(CheckFaults, LongChainsOfDeclarationsCheck) {
    std::string src = "const C0 = 1;\nstruct S0 { v: i64; }\nconst D19999 = 2;\n";
    for (int i = 1; i < 20000; i++)
        src += "const C" + std::to_string(i) + " = C" + std::to_string(i - 1) + " + 1;\nstruct S" + std::to_string(i) +
               " { s: S" + std::to_string(i - 1) + "; }\nconst D" + std::to_string(19999 - i) + " = D" +
               std::to_string(20000 - i) + ";\n";
    src += "fn f() -> i64 { return C19999 + D0; }\n";
    Checked r(src);
    ASSERT_TRUE(r.parsed);
    EXPECT_TRUE(r.ok) << r.all().substr(0, 400);
}

}  // namespace
