// The profile check (refusals per mask bit, one report per bit and line, what
// is skipped) and refactor validation (boundaries, dependencies, cycles, and
// failing rather than passing when its tables or its arena run out).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/parse.h"
#include "front/parse_fixture.h"
#include "front/profile.h"

namespace {

struct Profile : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    AstModule *parse(const std::string &src) {
        diags.clear();
        char *text = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, text, src.size(), "m.zirk");
        AstModule *m = zirk_parse(arena, s, collect, &diags);
        EXPECT_NE(m, nullptr) << src;
        EXPECT_TRUE(diags.empty()) << src << "\n" << (diags.empty() ? "" : diags[0]);
        diags.clear();
        return m;
    }
    u32 check(const AstModule *m, ProfileAllowBits mask) {
        diags.clear();
        return zirk_profile_check(m, mask, collect, &diags);
    }
    bool refactors(const AstModule *m) {
        diags.clear();
        return zirk_validate_refactors(arena, m, collect, &diags);
    }
};

// Severity and text of every diagnostic, to tell warnings from errors.
struct Seen {
    std::vector<u32> severities;
};

void note_severity(const Diagnostic *d, void *user) { static_cast<Seen *>(user)->severities.push_back(d->severity); }

std::string na(const std::string &what) { return what + " not available in this context"; }

// ---------------------------------------------------------------------------
// Profile check

TEST_F(Profile, EachMaskBitRefusesItsConstructs) {
    struct Case {
        u32 bit;
        std::string src;
        std::vector<std::string> want;
    };
    const std::string ct = "compile-time code (@zirk, @emit, @embed) is";
    const std::vector<Case> cases = {
        {PROFILE_ALLOW_AGGREGATES,
         "struct S { x: i32 }\nunion U { a: i32, b: f32 }\ntagged T { A, B }",
         {"1:1: " + na("struct declarations are"), "3:8: " + na("tagged union declarations are"),
          "2:7: " + na("union declarations are")}},
        {PROFILE_ALLOW_ENUMS, "enum E { A, B }", {"1:1: " + na("enum declarations are")}},
        {PROFILE_ALLOW_LOOPS,
         "fn f(xs: []i32) {\n  while (true) { }\n  for (x in xs) { }\n}\n"
         "component C {\n  prop items: []i32;\n  view {\n    for (x in items) { X; }\n  }\n}",
         {"8:5: " + na("loops are"), "2:3: " + na("loops are"), "3:3: " + na("loops are")}},
        {PROFILE_ALLOW_DEFER,
         "fn g() {}\nfn f() {\n  defer g();\n  errdefer g();\n}",
         {"3:3: " + na("defer is"), "4:3: " + na("errdefer is")}},
        {PROFILE_ALLOW_COMPTIME,
         "@zirk {\n}\n@zirk const K: i32 = 1;\n@zirk fn gen() {\n  while (true) { }\n}\n"
         "fn f(xs: []i32) {\n  comptime if (true) { }\n  comptime for (x in xs) { }\n  let e = @embed(\"a.bin\");\n}",
         {"1:2: " + na(ct), "3:7: " + na(ct), "4:7: " + na(ct), "8:3: " + na(ct), "9:3: " + na(ct),
          "10:11: " + na(ct)}},
        {PROFILE_ALLOW_POINTERS,
         "struct S { p: *i32 }\nfn f(p: ?*i32) {\n  let a = *p;\n  let b = &a;\n}",
         {"1:15: " + na("pointers are"), "2:10: " + na("pointers are"), "3:11: " + na("pointers are"),
          "4:11: " + na("taking an address (&) is")}},
        {PROFILE_ALLOW_ASM, "fn f() {\n  @asm(\"nop\");\n}", {"2:3: " + na("inline assembly is")}},
        {PROFILE_ALLOW_THREADS,
         "thread T { fn run() {} }\nfn f(n: i32) {\n  Worker.run(n) { on_done: d };\n}",
         {"1:8: " + na("threads are"), "3:3: " + na("threads are")}},
        {PROFILE_ALLOW_EXTERN,
         "@link(\"k\")\nextern fn g();\nfn f(cb: extern fn(i32)) {}",
         {"1:1: " + na("@link is"), "2:8: " + na("extern functions are"), "3:10: " + na("extern fn types are")}},
    };
    for (const Case &c : cases) {
        AstModule *m = parse(c.src);
        ASSERT_NE(m, nullptr);
        // Only the case's own bit is clear: exactly its constructs are refused.
        EXPECT_EQ(check(m, ~c.bit), c.want.size()) << c.src;
        EXPECT_EQ(diags, c.want) << c.src;
        EXPECT_EQ(check(m, 0xffffffffu), 0u) << c.src;
        EXPECT_TRUE(diags.empty());
        // A null callback counts all the same.
        EXPECT_EQ(zirk_profile_check(m, ~c.bit, nullptr, nullptr), c.want.size());
    }
}

TEST_F(Profile, BytecodeFunctionsAreInlineAssembly) {
    AstModule *m = parse("fn raw() {}\n");
    m->fns->is_bytecode = 1;  // what the #bytecode merge marks
    EXPECT_EQ(check(m, ~PROFILE_ALLOW_ASM), 1u);
    EXPECT_EQ(diags, std::vector<std::string>{"1:1: " + na("inline assembly (#bytecode) is")});
}

TEST_F(Profile, ExampleModuleUnderMaskZeroAndItsAllowance) {
    AstModule *m = parse("struct S { p: *i32 }\n\nfn f() {\n  while (true) { }\n}");
    EXPECT_EQ(check(m, 0), 3u);
    EXPECT_EQ(diags, (std::vector<std::string>{"1:1: " + na("struct declarations are"),
                                               "1:15: " + na("pointers are"), "4:3: " + na("loops are")}));
    EXPECT_EQ(check(m, 0x205), 0u);
    EXPECT_EQ(zirk_profile_check(nullptr, 0, collect, &diags), 0u);
}

TEST_F(Profile, OneReportPerBitAndLine) {
    struct Case {
        std::string src;
        u32 want;
    };
    const std::vector<Case> cases = {
        {"fn f(xs: []i32) { while (true) { } for (x in xs) { } }", 1},   // two loops, one line
        {"struct S { x: i32 } union U { a: i32, b: f32 }", 1},          // one bit, one line
        {"fn f(p: *i32) { let a = *p; }", 1},                           // pointer type and dereference
        {"struct S { x: *i32 }", 2},                                    // different bits on one line
    };
    for (const Case &c : cases) {
        AstModule *m = parse(c.src);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(check(m, 0), c.want) << c.src;
    }
    // Lines 5, 6, then 5 again (two functions on interleaved lines).
    AstModule *m = parse("fn f() {\n\n\n\n  while (true) { }\n  while (true) { }\n}\n");
    AstStmt copy = *m->fns->body->stmts;  // line 5's loop again, after line 6's
    copy.next = nullptr;
    m->fns->body->stmts->next->next = &copy;
    EXPECT_EQ(check(m, 0), 3u);
}

TEST_F(Profile, ComponentCodeIsWalked) {
    AstModule *m = parse(
        "component C {\n"
        "  prop p: *i32 = null;\n"
        "  var v: i32 = *q;\n"
        "  state s: bool = true;\n"
        "  fn tick(n: *i32) {\n"
        "    defer g();\n"
        "  }\n"
        "  view {\n"
        "    if (true) { for (x in xs) { X; } }\n"
        "  }\n"
        "}");
    EXPECT_EQ(check(m, 0), 5u);
    EXPECT_EQ(diags, (std::vector<std::string>{"9:17: " + na("loops are"), "2:11: " + na("pointers are"),
                                               "3:16: " + na("pointers are"), "5:14: " + na("pointers are"),
                                               "6:5: " + na("defer is")}));
}

TEST_F(Profile, ComponentZirkBlocksOnlyCallingTheHostPass) {
    struct Case {
        std::string block;
        u32 want;
    };
    const std::vector<Case> cases = {
        {"@zirk { H.wire(); H.glue(); }", 0},  // calls through the host import, no arguments
        {"@zirk { H.wire(1); }", 1},             // an argument
        {"@zirk { N.wire(); }", 1},              // not a host import
        {"@zirk { }", 1},                        // empty
        {"@zirk { H.wire(); let x = 1; }", 1},  // another statement
    };
    for (const Case &c : cases) {
        AstModule *m = parse("import H from host;\nimport N from \"n.zirk\";\ncomponent C {\n  " + c.block + "\n}");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(check(m, ~PROFILE_ALLOW_COMPTIME), c.want) << c.block;
        if (c.want) {
            EXPECT_EQ(diags[0].substr(0, 2), "4:") << diags[0];
        }
    }
}

TEST_F(Profile, StubsAndCompilerMadeFunctionsAreSkipped) {
    AstModule *m = parse(
        "struct S { x: i32 }\nenum E { A }\ntagged T { A }\nconst K: *i32 = null;\nvar V: *i32 = null;\n"
        "component C { prop p: *i32 = null; }\nfn a(p: *i32) {}\nfn b(p: *i32) {}\nfn c(p: *i32) {}\n");
    m->structs->stub_origin = m->structs;
    m->enums->stub_origin = m->enums;
    m->tagged->stub_origin = m->tagged;
    m->consts->is_stub = 1;
    m->vars->is_stub = 1;
    m->components->is_stub = 1;
    m->fns->is_stub = 1;
    m->fns->next->is_generated = 1;
    m->fns->next->next->is_support = 1;
    EXPECT_EQ(check(m, 0), 0u);
    EXPECT_TRUE(diags.empty()) << diags[0];
}

// The coroutine and thread rewrites generate structs, variables and
// functions: none of that is refused, while the code the user wrote in a
// coroutine or a thread (bodies, state, events, compile-time blocks) is.
TEST_F(Profile, RewriteOutputIsSkippedWhatTheUserWroteIsNot) {
    struct Case {
        std::string src;
        ProfileAllowBits mask;
        std::vector<std::string> want;
    };
    const std::string ct = na("compile-time code (@zirk, @emit, @embed) is");
    const std::vector<Case> cases = {
        {"co fn f() {\n  while (true) { yield; }\n}\n", 0, {"2:3: " + na("loops are")}},
        {"component C {\n  co fn m() {\n    yield;\n  }\n}\n", 0, {}},
        // A named resume point is no expression to walk.
        {"co fn f() {\n  yield @label(here);\n  yield @label(there);\n}\n", 0, {}},
        {"thread T {\n  var cur: *i32 = null;\n  event done(r: *i32);\n}\n", PROFILE_ALLOW_THREADS,
         {"2:12: " + na("pointers are"), "3:17: " + na("pointers are")}},
        // The state pointer the rewrite gives a thread's function is not the user's pointer.
        {"thread T {\n  fn run() {\n    while (true) { }\n  }\n}\n", PROFILE_ALLOW_THREADS,
         {"3:5: " + na("loops are")}},
        {"thread T {\n  @zirk { }\n  fn run() {}\n}\n", PROFILE_ALLOW_THREADS | PROFILE_ALLOW_POINTERS,
         {"2:11: " + ct}},
        {"struct S {\n  x: i32\n  @zirk { }\n}\n", PROFILE_ALLOW_AGGREGATES, {"3:11: " + ct}},
    };
    for (const Case &c : cases) {
        AstModule *m = parse(c.src);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(check(m, c.mask), c.want.size()) << c.src;
        EXPECT_EQ(diags, c.want) << c.src;
    }
}

// ---------------------------------------------------------------------------
// Refactor validation

const char k_not_included[] =
    "refactor block references 'util' which is not included: not available in virtual module \"a.zirk\"; move "
    "'util' into this refactor block, or extract it to a shared module that both can import";

TEST_F(Profile, RefactorBoundaries) {
    struct Case {
        std::string src;
        bool ok;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        // Nothing to check.
        {"fn util() {}\nfn main() { util(); }", true, {}},
        // A module declaration outside every block.
        {"fn util() {}\nrefactor(\"a.zirk\") {\n  fn f() {\n    util();\n  }\n}", false,
         {std::string("4:5: ") + k_not_included}},
        // Inside an if expression, an or-block, a struct literal value and an argument.
        {"fn util() -> i32 { return 1; }\nstruct P { x: i32 }\nrefactor(\"a.zirk\") {\n  fn f(c: bool) {\n"
         "    let a = if (c) { util() } else { 0 };\n    let p = P { x: util() };\n    g(util);\n  }\n}",
         false,
         {std::string("5:22: ") + k_not_included, std::string("6:20: ") + k_not_included,
          std::string("7:7: ") + k_not_included}},
        // Locals, parameters, loop variables, match bindings and imports come first; types are not code.
        {"import util from \"u.zirk\";\nfn x() {}\nfn n() {}\nstruct P { x: i32 }\nrefactor(\"a.zirk\") {\n"
         "  fn f(x: P, xs: []i32) -> P {\n    let n = 1;\n    for (x, i in xs) { n; i; }\n    util.g(x, n);\n"
         "    return P { x: n };\n  }\n}",
         true,
         {}},
        // A block's own declarations.
        {"refactor(\"a.zirk\") {\n  fn util() {}\n  const K: i32 = 1;\n  fn f() { util(); K; }\n}", true, {}},
        // Component methods see the component's members and methods.
        {"fn util() {}\nrefactor(\"a.zirk\") {\n  component C {\n    prop p: i32 = 0;\n    state s: bool = true;\n"
         "    fn go() { p; s; stop(); }\n    fn stop() { util(); }\n  }\n}",
         false,
         {std::string("7:17: ") + k_not_included}},
        // A one-way dependency is fine.
        {"refactor(\"a.zirk\") {\n  fn fa() { fb(); }\n}\nrefactor(\"b.zirk\") {\n  fn fb() {}\n}", true, {}},
        // Each needs the other: one report, at the first block.
        {"refactor(\"a.zirk\") {\n  fn fa() { fb(); }\n}\nrefactor(\"b.zirk\") {\n  fn fb() { fa(); }\n}", false,
         {"1:1: circular dependency between refactor blocks \"a.zirk\" and \"b.zirk\": each uses the other's "
          "declarations, and modules cannot import each other"}},
        // A three-block cycle is reported once, with the lowest block's first dependency on the cycle.
        {"refactor(\"c.zirk\") {\n  fn fc() { fa(); }\n}\nrefactor(\"a.zirk\") {\n  fn fa() { fb(); }\n}\n"
         "refactor(\"b.zirk\") {\n  fn fb() { fc(); }\n}",
         false,
         {"1:1: circular dependency between refactor blocks \"c.zirk\" and \"a.zirk\": each uses the other's "
          "declarations, and modules cannot import each other"}},
        // Blocks of one path are one block.
        {"refactor(\"a.zirk\") {\n  fn fa() {}\n}\nrefactor(\"a.zirk\") {\n  fn fb() { fa(); }\n}", true, {}},
    };
    for (const Case &c : cases) {
        AstModule *m = parse(c.src);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(refactors(m), c.ok) << c.src;
        EXPECT_EQ(diags, c.want) << c.src;
    }
}

TEST_F(Profile, EmptyRefactorBlockOnlyWarns) {
    AstModule *m = parse("refactor(\"a.zirk\") {\n}\n");
    EXPECT_TRUE(refactors(m));
    EXPECT_EQ(diags, std::vector<std::string>{"1:1: empty refactor block"});
    Seen seen;
    EXPECT_TRUE(zirk_validate_refactors(arena, m, note_severity, &seen));
    EXPECT_EQ(seen.severities, std::vector<u32>{DIAG_WARNING});
    EXPECT_TRUE(zirk_validate_refactors(arena, nullptr, collect, &diags));
}

TEST_F(Profile, RefactorErrorsFailWithoutACallback) {
    AstModule *m = parse("fn util() {}\nrefactor(\"a.zirk\") {\n  fn f() { util(); }\n}");
    EXPECT_FALSE(zirk_validate_refactors(arena, m, nullptr, nullptr));
}

// Tables and memory that run out must fail the check, never pass blocks it
// could not check.
TEST_F(Profile, RefactorCheckFailsWhenItsTablesRunOut) {
    // 1,100 names: the one used inside the block found no entry.
    std::string many;
    for (int i = 0; i < 1100; i++) many += "fn d" + std::to_string(i) + "() {}\n";
    AstModule *m = parse("refactor(\"a.zirk\") {\n  fn f() { d1099(); }\n}\n" + many);
    EXPECT_FALSE(refactors(m));
    EXPECT_EQ(diags, std::vector<std::string>{"1:1: refactor blocks were not checked: the module declares more than "
                                              "1024 names, more than the refactor check can tell apart"});

    // 65 paths: the last block found no place in the table.
    std::string blocks;
    for (int i = 0; i < 65; i++)
        blocks += "refactor(\"p" + std::to_string(i) + ".zirk\") {\n  fn g" + std::to_string(i) + "() {}\n}\n";
    m = parse(blocks + "fn util() {}\n");
    EXPECT_FALSE(refactors(m));
    EXPECT_EQ(diags, std::vector<std::string>{
                         "193:1: refactor block \"p64.zirk\" was not checked: a module has at most 64 refactor paths"});

    // 257 locals: a left-out local would be taken for a module declaration.
    std::string body;
    for (int i = 0; i < 257; i++) body += "    let v" + std::to_string(i) + " = 0;\n";
    m = parse("fn v256() {}\nrefactor(\"a.zirk\") {\n  fn f() {\n" + body + "  }\n}\n");
    EXPECT_FALSE(refactors(m));
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0], "3:3: refactor block function 'f' declares more than 256 local names: the refactor check "
                        "cannot follow them; split the function");
}

// An arena whose next block cannot be had: every allocation that does not
// fit the first block fails, without asking malloc.
ZirkArena *starved_arena(u64 first) {
    ZirkArena *a = zirk_arena_create(first);
    if (a) a->next_size = UINT64_MAX - 8;
    return a;
}

TEST_F(Profile, RefactorCheckFailsWhenItsArenaRunsOut) {
    AstModule *m = parse("fn util() {}\nrefactor(\"a.zirk\") {\n  fn f() { util(); }\n}");
    const std::string unchecked =
        "2:1: refactor blocks were not checked: the compiler has no memory left for the check";

    // No state at all.
    ZirkArena *tiny = starved_arena(0);
    ASSERT_NE(tiny, nullptr);
    diags.clear();
    EXPECT_FALSE(zirk_validate_refactors(tiny, m, collect, &diags));
    EXPECT_EQ(diags, std::vector<std::string>{unchecked});
    zirk_arena_destroy(tiny);
    diags.clear();
    EXPECT_FALSE(zirk_validate_refactors(nullptr, m, collect, &diags));
    EXPECT_EQ(diags, std::vector<std::string>{unchecked});

    // Room for the state only: the message copy fails and the fixed text stands in.
    ZirkArena *probe = zirk_arena_create(0);
    ASSERT_NE(probe, nullptr);
    AstModule *clean = parse("refactor(\"a.zirk\") {\n  fn f() {}\n}");
    EXPECT_TRUE(zirk_validate_refactors(probe, clean, nullptr, nullptr));
    u64 state = 0;
    for (ArenaBlock *b = probe->head; b; b = b->next) state = b->used;  // the state took a block of its own
    zirk_arena_destroy(probe);
    ZirkArena *exact = starved_arena(state);
    ASSERT_NE(exact, nullptr);
    diags.clear();
    EXPECT_FALSE(zirk_validate_refactors(exact, m, collect, &diags));
    EXPECT_EQ(diags, std::vector<std::string>{"3:12: refactor block boundary error"});
    zirk_arena_destroy(exact);
}

}  // namespace
