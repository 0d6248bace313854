// Module services: name lookups in a parsed module, written-type equality,
// the dispatch registry's hashes and slots, the duplicate declaration
// checks, and build settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/decls.h"
#include "check/modlookup.h"
#include "check/settings.h"
#include "check_fixture.h"

namespace {

// Owns both halves of a parse: the text and the arena that holds the tree. Take what a test needs
// as copied strings before the object goes, since the destructor destroys the arena and m goes
// with it. Keep it a plain local and do not copy it, because each copy would destroy the same
// arena.
struct Parsed {
    std::string src;  // the tree points into it
    ZirkArena *arena;
    AstModule *m;
    std::vector<std::string> diags;
    explicit Parsed(const std::string &text) : src(text) {
        arena = zirk_arena_create(0);
        // The parser is handed the member src, not the parameter text: callers pass string
        // literals, so text is a temporary that dies as soon as the constructor call ends.
        m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    }
    ~Parsed() { zirk_arena_destroy(arena); }
};

TEST(ModuleLookup, OrderAndKinds) {
    Parsed p("const f = 1;\nfn f() {}\nstruct Vec { x: i32 }\nfn Vec.len(*const self) -> i32 { return 1; }\n");
    ASSERT_NE(p.m, nullptr);
    ModuleDeclRef r = zirk_module_lookup(p.m, "f", 1);
    EXPECT_EQ(r.kind, (u32)DECL_CONST);
    SrcLoc at{};
    const char *phrase = zirk_module_decl_named(p.m, "f", 1, &at);
    ASSERT_NE(phrase, nullptr);
    EXPECT_STREQ(phrase, "a fn");
    EXPECT_EQ(at.line, 2u);
    // A method is not reachable by its bare name: `len` alone finds nothing, and the next line
    // finds it once the owner `Vec` is given.
    EXPECT_EQ(zirk_module_lookup(p.m, "len", 3).kind, (u32)DECL_NONE);
    EXPECT_NE(zirk_module_method_named(p.m, "Vec", 3, "len", 3, nullptr), nullptr);
}

TEST(ModuleLookup, OperatorMethodsByOperand) {
    Parsed p("struct Vec { x: f64 }\nfn Vec.op_add(self, o: Vec) -> Vec { return o; }\n"
             "fn Vec.op_add(self, o: f64) -> Vec { return self; }\n");
    ASSERT_NE(p.m, nullptr);
    AstFn *second = p.m->fns->next;
    // params[0] is self, so the right-hand operand's type is params[1]. Both overloads share owner
    // and name, and this type alone picks between them.
    AstFn *found = zirk_module_method_named(p.m, "Vec", 3, "op_add", 6, second->params[1].type);
    EXPECT_EQ(found, second);
    AstTypeRef i32t{};
    i32t.kind = TREF_PRIMITIVE;
    i32t.prim = TOK_I32;
    // No overload takes an i32, and the answer is null: the lookup neither falls back to the first
    // op_add nor widens i32 to f64.
    EXPECT_EQ(zirk_module_method_named(p.m, "Vec", 3, "op_add", 6, &i32t), nullptr);
}

TEST(ModuleLookup, DottedText) {
    AstExpr a{}, f{};
    a.kind = EXPR_IDENT;
    a.name = "a";
    a.name_len = 1;
    f.kind = EXPR_FIELD;
    f.base = &a;
    f.name = "b";
    f.name_len = 1;
    char buf[8];
    u32 n = 0;
    // "a.b" is three characters, yet a buffer of 3 is refused and one of 4 accepted: the room must
    // be one more than the text.
    EXPECT_FALSE(zirk_expr_dotted(&f, buf, 3, &n));
    ASSERT_TRUE(zirk_expr_dotted(&f, buf, 4, &n));
    EXPECT_EQ(std::string(buf, n), "a.b");
}

TEST(ModuleLookup, UnaliasAndResolve) {
    Parsed p("type A = B;\ntype B = S;\nstruct S { x: i32 }\n");
    ASSERT_NE(p.m, nullptr);
    ModuleDeclRef r = zirk_module_lookup(p.m, "A", 1);
    const char *n = nullptr;
    u32 nl = 0;
    // The alias chain is followed to its end, A to B to S, and the name handed back is the last
    // one, not the alias asked for.
    ModuleDeclRef e = zirk_module_unalias(p.m, &r, &n, &nl);
    EXPECT_EQ(e.kind, (u32)DECL_STRUCT);
    EXPECT_EQ(std::string(n, nl), "S");
    u32 matched = 0;
    // A path need not match whole: `S` names the struct, `.x.y` is left over, and matched tells
    // the caller how much was used.
    ModuleDeclRef x = zirk_module_resolve(p.m, "S.x.y", 5, &matched);
    EXPECT_EQ(x.kind, (u32)DECL_STRUCT);
    EXPECT_EQ(matched, 1u);
}

TEST(DispatchRegistry, HashesAndSlots) {
    AstTypeRef i64t{}, f64t{};
    i64t.kind = TREF_PRIMITIVE;
    i64t.prim = TOK_I64;
    f64t.kind = TREF_PRIMITIVE;
    f64t.prim = TOK_F64;
    AstParam p1[1] = {};
    p1[0].name = "x";
    p1[0].name_len = 1;
    p1[0].type = &i64t;
    AstDispatch d{};
    d.name = "on";
    d.name_len = 2;
    d.params = p1;
    d.param_count = 1;
    // The literal pins the exact hash, so a change in how it is computed shows here even when the
    // slots below still come out right.
    EXPECT_EQ(zirk_dispatch_sig_hash(&d), 0xde1b752dbd1f4812ull);
    DispatchRegistry r{};
    registry_add(&r, &d);
    AstParam p2[1] = {p1[0]};
    // Only the parameter's type differs from d, and the hash stays the same, so types play no part
    // in it. The number of parameters does: d3 below, with two, gets a slot of its own.
    p2[0].type = &f64t;
    AstDispatch d2 = d;
    d2.params = p2;
    registry_add(&r, &d2);  // the same hash: not added twice
    EXPECT_EQ(r.count, 1u);
    AstParam p3[2] = {p1[0], p1[0]};
    AstDispatch d3 = d;
    d3.params = p3;
    d3.param_count = 2;
    registry_add(&r, &d3);
    EXPECT_EQ(r.count, 2u);
    // The 65th entry is dropped; the first 64 keep their slots.
    std::vector<std::string> names;
    // All names are built before the first is registered, because x.name points into these strings
    // and a growing vector would move them. Two slots are already taken, so d0 to d61 fill the
    // other 62 and d62 to d69 are dropped.
    for (int i = 0; i < 70; i++) names.push_back("d" + std::to_string(i));
    for (int i = 0; i < 70; i++) {
        AstDispatch x = d;
        x.name = names[i].c_str();
        x.name_len = (u32)names[i].size();
        registry_add(&r, &x);
    }
    EXPECT_EQ(r.count, 64u);
    EXPECT_EQ(std::string(r.entries[0].name, r.entries[0].name_len), "on");
}

std::vector<std::string> decl_errors(const std::string &src) {
    Parsed p(src);
    // An EXPECT with a null check below it, since gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_NE(p.m, nullptr) << src;
    std::vector<std::string> out;
    if (p.m) zirk_check_declarations(p.arena, p.m, collect_diag, &out);
    return out;
}

// Whole lists are compared, so an extra message fails a case as surely as a missing one. The cases
// also fix some finer rules: "as a fn" is added only when the two kinds differ, a third `g` is
// reported against the first and not the second, fields named `_` may repeat, and a repeated
// field, variant or parameter is placed at the declaration that holds it.
TEST(DuplicateDeclarations, Cases) {
    struct Case {
        const char *src;
        std::vector<std::string> want;
    } cases[] = {
        {"fn f() {}\n\n\n\n\n\n\nconst f = 1;\n", {"8:1: `f` is already defined at t.zirk:1, as a fn"}},
        {"fn f() {}\nfn f() {}\n", {"2:1: `f` is already defined at t.zirk:1"}},
        {"struct Vec { x: i32 }\nfn Vec.len(self) -> i32 { return 1; }\nfn len() -> i32 { return 1; }\n", {}},
        {"struct Vec { x: i32 }\nfn Vec.len(self) -> i32 { return 1; }\nfn Vec.len(self) -> i32 { return 2; }\n",
         {"3:1: method `Vec.len` is already defined at t.zirk:2"}},
        {"struct Vec { x: f64 }\nfn Vec.op_add(self, o: Vec) -> Vec { return o; }\nfn Vec.op_add(self, o: f64) -> Vec { return self; }\n"
         "fn Vec.op_add(self, o: Vec) -> Vec { return o; }\n",
         {"4:1: operator method `Vec.op_add` for this right-hand type is already defined at t.zirk:2"}},
        {"fn g() {}\nfn g() {}\nfn g() {}\n",
         {"2:1: `g` is already defined at t.zirk:1", "3:1: `g` is already defined at t.zirk:1"}},
        {"struct P { x: i32, x: i32, _: u8, _: u8 }\n", {"1:1: field `x` is declared twice in struct `P`"}},
        {"enum E { A B A }\n", {"1:1: variant `A` is declared twice in enum `E`"}},
        {"fn f(a: i32, a: i32) {}\n", {"1:1: parameter `a` is declared twice in fn `f`"}},
        {"struct R { x: i32 }\nfn R.one(self, a: i32) {}\nfn R.two(self, a: i32, a: i32) {}\nfn R.three(self, a: i32, b: i32, a: i32) {}\n",
         {"3:1: parameter `a` is declared twice in method `R.two`", "4:1: parameter `a` is declared twice in method `R.three`"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got = decl_errors(c.src);
        EXPECT_EQ(got, c.want) << c.src;
    }
}

// Clashes among many names that are declared once: reported by owner, then
// name (shorter first), whatever the order of the declarations; a method and a
// free fn of one name do not clash, nor methods of two owners.
TEST(DuplicateDeclarations, ClashesAmongUniqueNames) {
    std::string src = "struct A { x: i32 }\nstruct B { x: i32 }\n";
    for (int i = 0; i < 300; i++) src += "fn w" + std::to_string(i) + "() {}\n";
    src += "fn zz() {}\nfn A.m(self) {}\nfn B.m(self) {}\nfn m() {}\nfn B.m(self) {}\nconst zz = 1;\nfn b() {}\n"
           "fn w7() {}\nlet b: i32 = 1;\n";
    // Free names come before the owned `B.m`, and `b` before the longer `w7` and `zz`. The line
    // numbers happen to run backwards, which shows that source order plays no part.
    std::vector<std::string> want = {
        "311:1: `b` is already defined at t.zirk:309, as a fn",
        "310:1: `w7` is already defined at t.zirk:10",
        "308:1: `zz` is already defined at t.zirk:303, as a fn",
        "307:1: method `B.m` is already defined at t.zirk:305",
    };
    EXPECT_EQ(decl_errors(src), want);
}

// Member lists cost about one name comparison per member, however long
// (they were compared pairwise: 40,000 variants took 800 million); a name
// declared again is still found, each time against its first declaration.
TEST(DuplicateDeclarations, MemberListsAreLinear) {
    for (u32 n : {1000u, 40000u}) {
        std::string src = "enum Big {";
        for (u32 i = 0; i < n; i++) src += " V" + std::to_string(i);
        src += " }\ncomponent C {";
        for (u32 i = 0; i < 64; i++) src += " prop p" + std::to_string(i) + ": i64;";
        for (u32 i = 0; i < n / 2; i++) src += " var v" + std::to_string(i) + ": i64;";
        src += " }\n";
        Parsed p(src);
        ASSERT_NE(p.m, nullptr);
        std::vector<std::string> out;
        u64 compares = 0;
        EXPECT_TRUE(zirk_check_declarations_counted(p.arena, p.m, collect_diag, &out, &compares));
        EXPECT_TRUE(out.empty()) << out[0];
        // The source has n variants, 64 props and n/2 vars: 1,564 members against a limit of 2,000
        // for n = 1000, and 60,064 against 80,000 for n = 40000. Comparing pairwise would take
        // about 500,000 for the smaller enum alone.
        EXPECT_LE(compares, (u64)n * 2) << n;
    }
    std::vector<std::string> got =
        decl_errors("enum E { A B A C A }\ntagged T { X Y X }\ncomponent K { prop a: i64; var b: i64; var a: i64; "
                    "state b: bool; }\n");
    // The enum's message comes twice because `A` is repeated twice, and equal messages are not
    // merged. The enum's errors are placed at the start of its declaration, those of the tagged
    // union and the component at their names, hence columns 8 and 11.
    std::vector<std::string> want = {
        "1:1: variant `A` is declared twice in enum `E`",
        "1:1: variant `A` is declared twice in enum `E`",
        "2:8: variant `X` is declared twice in tagged union `T`",
        "3:11: var `a` of component `K` has the name of its prop",
        "3:11: state `b` of component `K` has the name of its var",
    };
    EXPECT_EQ(got, want);
}

TEST(BuildSettings, Arguments) {
    // Settings are global to the process, so each of these tests clears them before it starts and
    // again at its end; otherwise one test's settings would count as duplicates or fill room in
    // another.
    zirk_settings_clear();
    char err[512];
    EXPECT_FALSE(zirk_settings_add("a.b.c=1", err, sizeof err));
    EXPECT_STREQ(err, "--set a.b.c=1: NAME is a setting's name as declared, or module.NAME for another module's");
    EXPECT_FALSE(zirk_settings_add(".x=1", err, sizeof err));
    EXPECT_FALSE(zirk_settings_add("=1", err, sizeof err));
    EXPECT_FALSE(zirk_settings_add("X", err, sizeof err));
    EXPECT_STREQ(err, "--set takes NAME=VALUE (or module.NAME=VALUE), not 'X'");
    EXPECT_TRUE(zirk_settings_add("X=1", err, sizeof err));
    EXPECT_FALSE(zirk_settings_add("X=2", err, sizeof err));
    EXPECT_STREQ(err, "--set X is given twice (1 and 2): one value per setting");
    // `X` and `m.X` are separate settings, so this is no duplicate even though `X` is already
    // given.
    EXPECT_TRUE(zirk_settings_add("m.X=2", err, sizeof err));
    zirk_settings_clear();
    std::vector<std::string> args;
    for (int i = 0; i < 129; i++) args.push_back("S" + std::to_string(i) + "=1");
    // The limit is exact: the 128th setting is accepted and the 129th refused. args holds every
    // string until after the clear, so the pointers passed in stay valid throughout.
    for (int i = 0; i < 128; i++) EXPECT_TRUE(zirk_settings_add(args[i].c_str(), err, sizeof err));
    EXPECT_FALSE(zirk_settings_add(args[128].c_str(), err, sizeof err));
    EXPECT_STREQ(err, "--set: at most 128 settings per build");
    zirk_settings_clear();
}

TEST(BuildSettings, ValuesAgainstTypes) {
    struct Case {
        const char *arg;
        const char *want;  // empty: applies
    } cases[] = {
        {"N=256", "--set N=256: N is a u8: a decimal integer from 0 to 255"},
        {"N=-0", ""},
        {"I=-128", ""},
        {"I=128", "--set I=128: I is an i8: a decimal integer from -128 to 127"},
        {"B=True", "--set B=True: B is a bool: true or false"},
        {"S=", ""},
        {"M=Fast", ""},
        {"M=Mode.Fast", "--set M=Mode.Fast: M has no variant 'Mode.Fast'; its variants are Slow, Fast"},
    };
    for (const Case &c : cases) {
        // Parsed again for each case, so a value applied to one module cannot reach the next case.
        Parsed p("enum Mode { Slow Fast }\n@setting const N: u8 = 1;\n@setting const I: i8 = 1;\n"
                 "@setting const B: bool = false;\n@setting const S: []const u8 = \"x\";\n@setting const M: Mode = Mode.Slow;\n");
        ASSERT_NE(p.m, nullptr) << (p.diags.empty() ? "" : p.diags[0]);
        zirk_settings_clear();
        char err[256];
        // Adding succeeds even for the bad values: types are known only from the module, so
        // `N=256` is accepted here and refused by zirk_settings_apply.
        ASSERT_TRUE(zirk_settings_add(c.arg, err, sizeof err));
        std::vector<std::string> ds;
        AstModule *mods[1] = {p.m};
        const char *names[1] = {"t"};
        u32 lens[1] = {1};
        bool ok = zirk_settings_apply(p.arena, mods, names, lens, 1, collect_diag, &ds);
        if (!*c.want) {
            EXPECT_TRUE(ok) << c.arg;
        } else {
            EXPECT_FALSE(ok) << c.arg;
            ASSERT_EQ(ds.size(), 1u) << c.arg;
            // The place is 0:0 because the fault lies in the command line argument, not at any
            // point in the source.
            EXPECT_EQ(ds[0], std::string("0:0: ") + c.want);
        }
        zirk_settings_clear();
    }
}

TEST(BuildSettings, ArmedReportsUnused) {
    Parsed p("@setting const N: u8 = 1;\n");
    ASSERT_NE(p.m, nullptr);
    zirk_settings_clear();
    char err[256];
    ASSERT_TRUE(zirk_settings_add("m.X=1", err, sizeof err));
    // Arming covers a single apply. The first call below fails because no module `m` is given, and
    // the second, with the same setting still held, passes, so a build that wants the report must
    // arm before the apply that sees its modules.
    zirk_settings_arm();
    std::vector<std::string> ds;
    AstModule *mods[1] = {p.m};
    const char *names[1] = {"t"};
    u32 lens[1] = {1};
    EXPECT_FALSE(zirk_settings_apply(p.arena, mods, names, lens, 1, collect_diag, &ds));
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0], "0:0: --set m.X=1: no module m in this build (a module is named as its file is, the way `import` names it)");
    ds.clear();
    EXPECT_TRUE(zirk_settings_apply(p.arena, mods, names, lens, 1, collect_diag, &ds));  // disarmed now
    zirk_settings_clear();
}

}  // namespace

namespace {

struct UnitSeen {
    std::vector<std::string> got;
};

// user is the UnitSeen given in the hooks. fn is null for a diagnostic outside any function, shown
// as "-". The name and message are copied into a string, so the list does not depend on the arena
// or on d after the call.
void unit_report(void *user, AstFn *fn, const Diagnostic *d) {
    auto *u = static_cast<UnitSeen *>(user);
    u->got.push_back((fn ? std::string(fn->name, fn->name_len) : std::string("-")) + ": " + d->message);
}

// The compile-time engine's entry: every diagnostic goes to the unit's report
// function with the function being checked; `type` names the handle there.
TEST(UnitCheck, DiagnosticsNameTheirFunction) {
    std::string src = "fn g(t: type) {}\nfn f() -> i32 { return \"a\"; }\nconst K: i32 = \"b\";\n";
    ZirkArena *arena = zirk_arena_create(0);
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    UnitSeen seen;
    CheckUnitHooks hooks{unit_report, &seen, 0};
    EXPECT_FALSE(zirk_typecheck_unit(arena, m, &hooks));
    // The const's error comes first although `K` is declared last, so constants are checked before
    // function bodies. `g` adds nothing, since its `type` parameter is accepted inside a unit.
    std::vector<std::string> want = {"-: 'K' is i32, given string", "f: return type mismatch"};
    EXPECT_EQ(seen.got, want);
    zirk_arena_destroy(arena);
    // Outside a unit, `type` is no type.
    Checked r(src);
    EXPECT_TRUE(r.has("1:9: unknown type 'type'")) << r.all();
}

}  // namespace
