// The compile-time engine on one module: `@zirk const` values become
// literals of their types, blocks run with their messages, every limit of
// the compile-time machine stops code that would exhaust the compiler with
// its own message and the call chain, raw-memory intrinsics refuse memory
// that is not the machine's, and the image is built once for all the
// pieces of a module.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

// One diagnostic, copied out in the callback so that tests can read it after the run. `where` is
// "line:column", the form the expected positions below are written in.
struct Seen {
    u32 severity;
    std::string where, message;
};

// Parses a program and runs its compile-time code, all in the constructor; a test then only reads
// `rc`, `diags`, `printed` and the changed tree. The object owns the arena the tree was parsed
// into, so tree pointers taken from it are good only while it lives. It must not be copied: both
// copies would destroy the same arena.
struct CtProgram {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = nullptr;
    std::vector<Seen> diags;
    int rc = 0;
    std::string printed;

    // Static so that it fits a plain callback; `user` is the CtProgram that was handed in beside
    // it. Parser and engine share it, so `diags` holds the messages of both in the order they were
    // given.
    static void diag(const Diagnostic *d, void *user) {
        CtProgram *r = static_cast<CtProgram *>(user);
        r->diags.push_back({d->severity, std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col), d->message});
    }
    // Appends, so text that arrives in several calls reads as one string. The length comes with it
    // and no terminator is relied on.
    static void out(void *user, const char *t, u32 n) { static_cast<CtProgram *>(user)->printed.append(t, n); }

    // A copy of the caller's text, which is often a temporary that is gone when the constructor
    // returns. It is filled before the constructor's body parses it and must stay unchanged
    // afterwards.
    std::string src;  // the tree's names point into it

    // The initialiser copies the text first, and only `src` is parsed, not the argument. The
    // output sink is set without naming a module, so it is put in place before the run and taken
    // away right after it.
    explicit CtProgram(const std::string &text, const char *path = "t.zirk") : src(text) {
        zirk_comptime_set_output(out, this);
        m = zirk_parse_source(arena, src.c_str(), src.size(), path, diag, this);
        // -2 marks a parse that gave no module, to keep it apart from the -1 the tests expect of a
        // compile-time run that failed.
        rc = m ? zirk_comptime_exec(arena, m, diag, this) : -2;
        // Without this the engine would keep a pointer to this object, and a later run that sets
        // no sink of its own could print into one already destroyed.
        zirk_comptime_set_output(nullptr, nullptr);
    }
    ~CtProgram() { zirk_arena_destroy(arena); }

    // Finds a constant by name and gives its value as the run left it. The result is null when the
    // parse failed, when no such constant exists, or when it has no value. Names point into the
    // source and have no terminator, so lengths are compared before the bytes.
    const AstExpr *value(const char *name) const {
        for (const AstConst *c = m ? m->consts : nullptr; c; c = c->next)
            if (c->name_len == strlen(name) && memcmp(c->name, name, c->name_len) == 0) return c->value;
        return nullptr;
    }
    // Joins every diagnostic, call chain notes included, into the text shown when an expectation
    // fails; it is empty when nothing was reported.
    std::string errors() const {
        std::string s;
        for (const Seen &d : diags) s += d.where + ": " + d.message + "\n";
        return s;
    }
    // True when some diagnostic contains the text. It ignores position and order, so tests that
    // care about the first message look at `diags[0]` themselves.
    bool said(const std::string &text) const {
        for (const Seen &d : diags)
            if (d.message.find(text) != std::string::npos) return true;
        return false;
    }
};

// Plain recursion whose cost grows as fast as its result. This makes it a value that is easy to
// check, fib(20) = 6765, and also an easy way to use up fuel.
const char kFib[] = "fn fib(n: i64) -> i64 { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n";

// Integer results must wrap at the width of their type: 250 + 10 = 260 leaves 260 - 256 = 4 in a
// u8, and 2147483647 + 1 becomes the lowest i32. C shows that a plain `const` whose value needs a
// call is computed too, and L that a literal needs no written type.
TEST(ComptimeEngine, ConstsBecomeLiteralsOfTheirTypes) {
    CtProgram r(std::string(kFib) +
          "fn wrap8() -> u8 { var x: u8 = 250; x = x + 10; return x; }\n"
          "fn neg() -> i32 { var x: i32 = 2147483647; x = x + 1; return x; }\n"
          "fn third() -> f64 { return 1.0 / 3.0; }\n"
          "fn name(n: i64) -> string { return \"n={n}\"; }\n"
          "@zirk const F: i64 = fib(20);\n"
          "@zirk const W: u8 = wrap8();\n"
          "@zirk const N: i32 = neg();\n"
          "@zirk const T: f64 = third();\n"
          "@zirk const S: string = name(7);\n"
          "@zirk const B: bool = fib(5) == 5;\n"
          "const C = fib(6);\n"
          "@zirk const L = 4;\n"
          "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // The lowest i32 is spelled -2147483647 - 1 because 2147483648 does not fit an int, so
    // negating it would not give an int constant.
    struct {
        const char *name;
        u32 kind;
        i64 value;
    } want[] = {{"F", EXPR_INT, 6765}, {"W", EXPR_INT, 4}, {"N", EXPR_INT, -2147483647 - 1},
                {"B", EXPR_BOOL, 1},   {"C", EXPR_INT, 8}, {"L", EXPR_INT, 4}};
    for (const auto &w : want) {
        const AstExpr *e = r.value(w.name);
        ASSERT_NE(e, nullptr) << w.name;
        ASSERT_EQ(e->kind, w.kind) << w.name;
        // A bool literal keeps its value in `bool_value` and an integer in `int_value`; both are
        // widened to i64 so that one table serves the two kinds.
        EXPECT_EQ(w.kind == EXPR_BOOL ? (i64)e->bool_value : e->int_value, w.value) << w.name;
    }
    const AstExpr *t = r.value("T");
    ASSERT_EQ(t->kind, (u32)EXPR_FLOAT);
    // Compared without a tolerance: the f64 computed by the engine has to be the same double as
    // the host's 1.0 / 3.0.
    EXPECT_EQ(t->float_value, 1.0 / 3.0);
    const AstExpr *s = r.value("S");
    ASSERT_EQ(s->kind, (u32)EXPR_STRING);
    // The bytes are taken with their length, so the test does not depend on a terminator after the
    // string.
    EXPECT_EQ(std::string(s->bytes, s->len), "n=7");
}

TEST(ComptimeEngine, ArraysStructsAndEnumsBecomeLiterals) {
    // Outer's field type is declared after it: its layout follows the field's.
    CtProgram r("struct Outer { tag: u8; inner: Inner; k: Kind; }\n"
          "struct Inner { a: i16; b: i64; }\n"
          "enum Kind : u8 { Red = 1; Blue = 7; }\n"
          "fn mk() -> Outer { return Outer { tag: 9, inner: Inner { a: -5, b: 123456789 }, k: Kind.Blue }; }\n"
          "fn sq() -> [5]i32 { var a: [5]i32; var i: i64 = 0; while (i < 5) { a[i] = (i * i) as i32; i = i + 1; } return a; }\n"
          "@zirk const O: Outer = mk();\n"
          "@zirk const A: [5]i32 = sq();\n"
          "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    const AstExpr *a = r.value("A");
    ASSERT_EQ(a->kind, (u32)EXPR_ARRAY_LIT);
    ASSERT_EQ(a->elem_count, 5u);
    // The loop in `sq` stores i * i, so the five elements are 0, 1, 4, 9 and 16, in index order.
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(a->elems[i]->int_value, (i64)(i * i));
    const AstExpr *o = r.value("O");
    ASSERT_EQ(o->kind, (u32)EXPR_STRUCT_LIT);
    ASSERT_EQ(o->field_count, 3u);
    EXPECT_EQ(o->fields[0].value->int_value, 9);
    // A struct inside a struct comes back as a nested literal, with its fields in declaration
    // order: `a` at index 0, `b` at index 1.
    const AstExpr *in = o->fields[1].value;
    ASSERT_EQ(in->kind, (u32)EXPR_STRUCT_LIT);
    // A negative value in a field narrower than i64 has to be read back with its sign; an i16
    // holding -5 taken as unsigned would give 65531.
    EXPECT_EQ(in->fields[0].value->int_value, -5);
    EXPECT_EQ(in->fields[1].value->int_value, 123456789);
    const AstExpr *k = o->fields[2].value;
    // An enum value becomes an expression that names the variant, `Blue`, and not the number 7 it
    // is stored as.
    ASSERT_EQ(k->kind, (u32)EXPR_FIELD);
    EXPECT_EQ(std::string(k->name, k->name_len), "Blue");
}

TEST(ComptimeEngine, OptionalsAndColoursBecomeLiterals) {
    // `some` returns a value for 7 and null for 0, so one function covers both states of an
    // optional. S holds an optional and a colour as fields, to show that they convert inside a
    // struct as well.
    CtProgram r("struct S { o: ?i64; c: color; }\n"
                "fn some(n: i64) -> ?i32 { if (n > 0) { return n as i32; } return null; }\n"
                "fn tint() -> color { return #ff8000cc; }\n"
                "fn mk() -> S { return S { o: 41, c: #01020304 }; }\n"
                "@zirk const A: ?i32 = some(7);\n"
                "@zirk const B: ?i32 = some(0);\n"
                "@zirk const C: color = tint();\n"
                "@zirk const D: S = mk();\n"
                "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // An optional that holds a value is written as the literal of that value, with no wrapper
    // around it; an empty one becomes a null literal.
    ASSERT_EQ(r.value("A")->kind, (u32)EXPR_INT);
    EXPECT_EQ(r.value("A")->int_value, 7);
    EXPECT_EQ(r.value("B")->kind, (u32)EXPR_NULL);
    ASSERT_EQ(r.value("C")->kind, (u32)EXPR_COLOR);
    // The number keeps the digits in the order they are written in the source, so #ff8000cc is
    // 0xff8000cc. The leading zero of #01020304 below is simply the high digit.
    EXPECT_EQ(r.value("C")->color, 0xff8000ccull);
    const AstExpr *d = r.value("D");
    ASSERT_EQ(d->kind, (u32)EXPR_STRUCT_LIT);
    EXPECT_EQ(d->fields[0].value->int_value, 41);
    EXPECT_EQ(d->fields[1].value->color, 0x01020304ull);
    // An optional pointer would point into compile-time memory.
    CtProgram p("fn none() -> ?*i32 { return null; }\n@zirk const P: ?*i32 = none();\npub fn main() -> i32 { return 0; }\n");
    // The value here is null and points nowhere, yet the constant is refused: the pointer in its
    // type is enough.
    EXPECT_EQ(p.rc, -1);
    EXPECT_TRUE(p.said("it holds a pointer")) << p.errors();
}

TEST(ComptimeEngine, BlocksPrintAssertAndStopWithTheirMessages) {
    CtProgram ok("@zirk const Z: i64 = @sizeof(P);\n"
           "struct P { a: i64; b: u8; }\n"
           "@zirk { @print(\"size \", Z, \" of \", @target); @println(\"!\"); @assert(Z == 16); }\n"
           "pub fn main() -> i32 { @zirk { @print(\"in main\"); } return 0; }\n");
    ASSERT_EQ(ok.rc, 0) << ok.errors();
    // P has 8 bytes for `a` and 1 for `b`, rounded up to its alignment of 8, which gives 16. Z is
    // written above P, so the order of declarations does not matter. The expected text also fixes
    // the order of the blocks: the one at module level prints before the one inside main.
    EXPECT_EQ(ok.printed, std::string("size 16 of ") + zirk_ct_target() + "!\nin main");
    // The block at the top of main left the body once it ran.
    const AstFn *mainfn = ok.m->fns;
    while (mainfn && strncmp(mainfn->name, "main", 4) != 0) mainfn = mainfn->next;
    // Checked before the body is read, since the search ends in null if no function is called
    // main.
    ASSERT_NE(mainfn, nullptr);
    // With the block removed, the `return` that followed it is now the first statement of main.
    EXPECT_EQ(mainfn->body->stmts->kind, (u32)STMT_RETURN);

    // Each source fails in its own way, and `where` is the line and column, counted from 1, of the
    // first diagnostic. In the first case `@zirk { ` takes eight columns, so the `@assert` is at
    // 1:9. For a block inside a struct or a function the position is still that of the statement
    // at fault.
    struct {
        const char *src, *where, *message;
    } cases[] = {
        {"@zirk { @assert(1 == 2); }\n", "1:9", "@assert failed at compile time"},
        {"@zirk { @compile_error(\"not on this target\"); }\n", "1:9", "not on this target"},
        {"fn f() -> i64 { return 1; }\n@zirk { let x: i64 = f(); @compile_error(\"x is {x}\"); }\n", "2:27", "x is 1"},
        {"@zirk const V: *i64 = null;\n", "1:7", "@zirk const 'V': its value has no literal form"},
        {"@zirk { @emit fn g() {} @emit fn g() {} }\n", "1:25", "`g` is already defined at "},
        {"fn f() -> i64 { if (true) { @zirk { @print(\"x\"); } } return 1; }\n", "1:29", "a @zirk block runs only at the top of a function body"},
        {"@zirk { @emit x: i64; }\n", "1:9", "@emit field outside of struct @zirk block"},
        {"struct S { a: i64; @zirk { @compile_error(\"no S\"); } }\n", "1:28", "no S"},
        {"fn g() -> i64 { return nope(); }\n@zirk { let v = g(); }\n", "1:24", "nope"},
        {"@zirk pub const BUILT = { let v = 3; return v; };\n", "1:11", "give the @zirk const a type: its value's type can't be written"},
        {"const X = nope(3);\n", "1:11", "'nope' is not defined"},
    };
    for (const auto &c : cases) {
        // main is added behind the case's text, so it does not move the positions in the table.
        CtProgram r(std::string(c.src) + "pub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.src;
        ASSERT_FALSE(r.diags.empty()) << c.src;
        // The first diagnostic has to be the failure itself; notes may follow it. A part of the
        // message is enough, because one text goes on with a position that the table leaves out.
        EXPECT_NE(r.diags[0].message.find(c.message), std::string::npos) << c.src << "\n" << r.errors();
        if (c.where) {
            EXPECT_EQ(r.diags[0].where, c.where) << c.src << "\n" << r.errors();
        }
    }
}

// A @zirk block anywhere inside a body is the module's compile-time code
// even when it is its only one: the engine is entered and reports it. A body
// without one is marked so by the parser, and a module of such bodies has no
// compile-time code.
TEST(ComptimeEngine, NestedBlockAtAnyDepthIsFoundAndABodyWithoutOneIsMarked) {
    // The block sits in a while body, in a bare block under an else, in an if inside a for, in a
    // method, and in the last of several functions. A walk that skips one of these kinds of
    // statement, or stops after the first function, misses a case.
    const char *nested[] = {
        "fn f(n: i64) -> i64 { while (n > 0) { @zirk { @print(\"x\"); } return n; } return 0; }\n",
        "fn f(n: i64) -> i64 { if (n > 0) { return 1; } else { { @zirk { @print(\"x\"); } } } return 0; }\n",
        "fn f(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { if (i > 1) { @zirk { @print(\"x\"); } } s = s + i; } return s; }\n",
        "struct P { x: i64; }\nfn P.get(self) -> i64 { { @zirk { @print(\"x\"); } } return self.x; }\n",
        "fn a() -> i64 { return 1; }\nfn b() -> i64 { return 2; }\nfn c() -> i64 { { @zirk { @print(\"x\"); } } return 3; }\n",
    };
    for (const char *src : nested) {
        std::string text = std::string(src) + "pub fn main() -> i32 { return 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        // Parsed by hand and not through CtProgram, because the question whether there is code
        // must be asked of the tree before the engine has run on it.
        AstModule *m = zirk_parse_source(arena, text.c_str(), text.size(), "t.zirk", nullptr, nullptr);
        ASSERT_NE(m, nullptr) << src;
        EXPECT_TRUE(zirk_comptime_has_code(m)) << src;
        bool marked_with_block = false;
        for (const AstFn *f = m->fns; f; f = f->next) {
            // main is set apart because it holds no block in any of these sources: it has to carry
            // the mark, while at least one other function must lack it.
            bool is_main = f->name_len == 4 && memcmp(f->name, "main", 4) == 0;
            if (is_main) {
                EXPECT_TRUE(f->no_zirk_stmts) << src;
            }
            if (!f->no_zirk_stmts && !is_main) marked_with_block = true;
        }
        EXPECT_TRUE(marked_with_block) << src;
        zirk_arena_destroy(arena);
        // The same text goes through a full run. Finding the block is not enough: the engine has
        // to be entered and refuse it by its place.
        CtProgram r(text);
        EXPECT_EQ(r.rc, -1) << src;
        EXPECT_TRUE(r.said("a @zirk block runs only at the top of a function body")) << src << r.errors();
    }
    // Uses the same nesting as the sources above, but without a block, so that the mark is shown
    // to depend on `@zirk` and not on the shape of the body.
    const char *plain =
        "struct P { x: i64; }\nfn P.get(self) -> i64 { { let y = self.x; return y; } }\n"
        "fn f(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { if (i > 1) { s = s + i; } } return s; }\n"
        "pub fn main() -> i32 { return f(3) as i32; }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = zirk_parse_source(arena, plain, strlen(plain), "t.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(zirk_comptime_has_code(m));
    for (const AstFn *f = m->fns; f; f = f->next) EXPECT_TRUE(f->no_zirk_stmts) << std::string(f->name, f->name_len);
    // A body put in after the parse is not vouched for: it is walked.
    const char *other = "fn h() -> i64 { { @zirk { @print(\"x\"); } } return 1; }\n";
    // Parsed into the same arena as `m`, so the body borrowed from it lives as long as the tree it
    // is put into.
    AstModule *o = zirk_parse_source(arena, other, strlen(other), "o.zirk", nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    AstFn *g = m->fns;
    // Kept so that the tree can be put back and the answer seen to change to false again.
    AstStmt *plain_body = g->body;
    g->body = o->fns->body;
    // The mark speaks for the body the parser read, so whoever swaps a body has to clear it as
    // well.
    g->no_zirk_stmts = 0;
    EXPECT_TRUE(zirk_comptime_has_code(m));
    g->body = plain_body;
    g->no_zirk_stmts = 1;
    EXPECT_FALSE(zirk_comptime_has_code(m));
    // Nor is a function linked in after the parse between two it read.
    AstFn late = *m->fns->next;
    // The copy takes over the mark of a body without blocks, so only `is_comptime` can give it
    // away. It lives on the stack and is linked in by hand; the arena is destroyed before it goes
    // out of scope and nothing walks the list after that.
    late.is_comptime = 1;
    late.next = m->fns->next->next;
    m->fns->next->next = &late;
    EXPECT_TRUE(zirk_comptime_has_code(m));
    zirk_arena_destroy(arena);
}

// The driver's one walk: constants are folded first, then the module is
// asked whether compile-time code is left; a constant that folds to a
// literal leaves none, every other kind of such code is still found.
TEST(ComptimeEngine, FoldAndScanFoldsConstantsThenFindsWhatIsLeft) {
    // 2 + 3 folds to a literal and leaves nothing to run. `@zirk const K: i64 = 2` counts as code
    // although its value is already a literal, and a plain `const` counts when its value needs a
    // call.
    struct {
        const char *src;
        bool has_code;
    } cases[] = {
        {"const K: i64 = 2 + 3;\nfn f() -> i64 { return K; }\n", false},
        {"struct P { x: i64; }\nfn P.get(self) -> i64 { return self.x; }\n", false},
        {"@zirk const K: i64 = 2;\n", true},
        {"@zirk { @print(\"x\"); }\n", true},
        {"fn f() -> i64 { @zirk { @print(\"x\"); } return 1; }\n", true},
        {"fn g() -> i64 { return 1; }\nconst K: i64 = g();\n", true},
    };
    for (const auto &c : cases) {
        std::string text = std::string(c.src) + "pub fn main() -> i32 { return 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        AstModule *m = zirk_parse_source(arena, text.c_str(), text.size(), "t.zirk", nullptr, nullptr);
        ASSERT_NE(m, nullptr) << c.src;
        // This call changes the tree as well as answering, so the constants are looked at only
        // after it.
        EXPECT_EQ(zirk_comptime_fold_and_scan(arena, m), c.has_code) << c.src;
        // Runs only for the cases without code, where each constant must now be an integer
        // literal. A missing value is turned into a kind that cannot match, so it fails the test
        // and is not read through null.
        for (const AstConst *k = m->consts; k && !c.has_code; k = k->next)
            EXPECT_EQ(k->value ? k->value->kind : (u32)EXPR_BINARY, (u32)EXPR_INT) << c.src;
        zirk_arena_destroy(arena);
    }
    // With no module there is nothing to fold, and the answer is false.
    EXPECT_FALSE(zirk_comptime_fold_and_scan(nullptr, nullptr));
}

TEST(ComptimeEngine, LimitsStopCodeWithTheirMessagesAndCallChain) {
    // Each source runs into one limit before the others. The string doubles from one byte, so 24
    // rounds already bring it to 2^24 = 16777216 bytes, while the fuel is hardly touched. The last
    // case is a trap and not a limit: index 9 in an array of 4.
    struct {
        const char *src, *message;
    } cases[] = {
        {"@zirk { while (true) {} }\n",
         "compile-time execution exceeded its fuel (10000000 operations); raise the budget with --zirk-fuel <n>"},
        {"fn deep(n: i64) -> i64 { return deep(n + 1) + 1; }\n@zirk { let d = deep(0); }\n",
         "compile-time execution exceeded its call depth (10000 calls)"},
        {"fn grow() { var s: string = \"x\"; while (true) { s = s + s; } }\n@zirk { grow(); }\n",
         "compile-time execution made a string longer than its limit (16777216 bytes)"},
        {"fn at(a: [4]i64, i: i64) -> i64 { return a[i]; }\nfn mid() -> i64 { var a: [4]i64; return at(a, 9); }\n"
         "@zirk { let v = mid(); }\n",
         "trap at compile time: index out of bounds"},
    };
    for (const auto &c : cases) {
        // The line put in front moves every position down by one, which is harmless here because
        // this loop compares messages only.
        CtProgram r(std::string("@profile(t1);\n") + c.src + "pub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.src;
        ASSERT_FALSE(r.diags.empty()) << c.src;
        EXPECT_NE(r.diags[0].message.find(c.message), std::string::npos) << c.src << "\n" << r.errors();
    }
    // The trap's chain: where `at` and `mid` were called.
    CtProgram t("fn at(a: [4]i64, i: i64) -> i64 { return a[i]; }\nfn mid() -> i64 { var a: [4]i64; return at(a, 9); }\n"
          "@zirk { let v = mid(); }\npub fn main() -> i32 { return 0; }\n");
    // The trap comes first, then one note for each call that led to it, from the innermost
    // outwards. The size is asserted because the next lines index into the list.
    ASSERT_GE(t.diags.size(), 3u) << t.errors();
    EXPECT_EQ(t.diags[1].message, "in at, called here");
    EXPECT_EQ(t.diags[1].where, "2:41");
    EXPECT_EQ(t.diags[2].message, "in mid, called here");
    EXPECT_EQ(t.diags[2].where, "3:17");

    // Memory: a block that keeps allocating stops at the memory limit, which
    // a user can raise or lower like the fuel.
    CtLimits small = {1 << 20, 0, 0};
    // 1 << 20 is 1048576 bytes, well under the 16777216 a single string may have, so the loop that
    // hit the string limit above now meets the memory limit first.
    zirk_comptime_set_limits(&small);
    CtProgram mem("@profile(t1);\nfn grow() { var s: string = \"x\"; while (true) { s = s + s; } }\n@zirk { grow(); }\n"
            "pub fn main() -> i32 { return 0; }\n");
    // The limits are not tied to one program. Null brings the defaults back, and it is done before
    // the expectations so that later tests run with them whatever happens here.
    zirk_comptime_set_limits(nullptr);
    EXPECT_EQ(mem.rc, -1);
    EXPECT_TRUE(mem.said("compile-time execution exceeded its memory limit (1048576 bytes); raise it with --zirk-memory <n>"))
        << mem.errors();
    // 256 << 20 is 268435456 bytes, the default that must be in force again.
    EXPECT_EQ(zirk_comptime_limits().memory, 256ll << 20);

    // A raised fuel lets the same code finish; the message names the fuel.
    zirk_comptime_set_fuel(1000);
    CtProgram fuel(std::string(kFib) + "@zirk const F: i64 = fib(15);\npub fn main() -> i32 { return 0; }\n");
    // Zero stands for the default and not for no fuel at all, as the last line of this test
    // checks.
    zirk_comptime_set_fuel(0);
    EXPECT_TRUE(fuel.said("exceeded its fuel (1000 operations)")) << fuel.errors();
    EXPECT_EQ(zirk_comptime_fuel(), 10000000u);
}

TEST(ComptimeEngine, RawIntrinsicsRefuseMemoryOutsideTheMachine) {
    // The addresses are a small one, a negative one and large ones that are not the machine's. In
    // the two @embed cases the path is given from the machine's own memory and only the place for
    // the result is wrong, so both pointers need their check. In the last case the start is good
    // and the length of 1 << 40 runs past the end, so the whole range has to be checked.
    struct {
        const char *call, *message;
    } cases[] = {
        {"__ct_print_raw(4096, 16);", "@print was given memory outside the compile-time machine"},
        {"__ct_print_raw(-8, 16);", "@print was given memory outside the compile-time machine"},
        {"__ct_compile_error_raw(123456789, 4);", "@compile_error was given memory outside the compile-time machine"},
        {"var s: string = \"\"; __ct_embed_raw(&s as i64, 1, 64 as *string);", "@embed was given memory outside the compile-time machine"},
        {"let t = \"t.zirk\"; __ct_embed_raw(__ct_vp(t), t.len, 77777 as *string);", "@embed was given memory outside the compile-time machine"},
        {"var a: [2]i64; __ct_print_raw(&a as i64, 1 << 40);", "@print was given memory outside the compile-time machine"},
    };
    for (const auto &c : cases) {
        CtProgram r(std::string("@profile(t1);\n@zirk { ") + c.call + " }\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.call;
        // Searched for in all diagnostics, as this test makes no claim about where the refusal is
        // reported.
        EXPECT_TRUE(r.said(c.message)) << c.call << "\n" << r.errors();
    }
    // The machine's own memory is fine.
    CtProgram ok("@profile(t1);\n@zirk { var a: [2]i64; a[0] = 0x6968; __ct_print_raw(&a as i64, 2); }\n"
           "pub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(ok.rc, 0) << ok.errors();
    // 0x6968 is stored low byte first, so the two bytes printed are 0x68 and 0x69, the letters h
    // and i.
    EXPECT_EQ(ok.printed, "hi");
}

TEST(ComptimeEngine, TheImageIsBuiltOnceForAllPiecesOfAModule) {
    // The counters run on through the whole process, so the test compares differences; other tests
    // in the same binary have already raised them.
    u64 builds = zirk_comptime_image_builds(), vms = zirk_comptime_vm_creates();
    CtProgram r(std::string(kFib) +
          "@zirk const A: i64 = fib(5);\n@zirk const B: i64 = fib(6);\n@zirk const C: i64 = fib(7);\n"
          "@zirk { @assert(fib(8) == 21); }\n@zirk { @print(\"two\"); }\n"
          "pub fn main() -> i32 { @zirk { @print(\"three\"); } return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // Three constants, two blocks at module level and one in main share one image and one machine.
    // Building for each piece would give a difference of 6.
    EXPECT_EQ(zirk_comptime_image_builds() - builds, 1u);
    EXPECT_EQ(zirk_comptime_vm_creates() - vms, 1u);
    EXPECT_EQ(r.value("C")->int_value, 13);
    // A module without compile-time code builds nothing.
    builds = zirk_comptime_image_builds();
    // The counter is read again just before this, since the program above has moved it.
    CtProgram none("fn f() -> i64 { return 1; }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(zirk_comptime_image_builds(), builds);
}

// A rebuild of the image (after an emit, when a function did not check)
// takes the prelude the first build parsed, and so do the records values
// are stored as.
TEST(ComptimeEngine, RebuildsOfTheImageParseThePreludeOnce) {
    u64 builds = zirk_comptime_image_builds(), parses = zirk_comptime_prelude_parses();
    CtProgram r("struct P { x: i64; y: u8; }\nfn rt() -> i64 { return nope; }\n"
                "@zirk { @emit fn made() -> i64 { return 2; } }\n"
                "@zirk { if (false) { @print(\"{rt()}\"); } let t = @typeof(P); @print(\"{t.size}\"); }\n"
                "pub fn main() -> i32 { return 0; }\n");
    // `rt` uses a name that does not exist, and still the run succeeds: the only call to it is in
    // a branch that is not taken, so a function that does not check is no error until it is run.
    ASSERT_EQ(r.rc, 0) << r.errors();
    EXPECT_EQ(r.printed, "16");
    // Two builds but one parse of the prelude: the second build has to reuse the parsed tree.
    EXPECT_EQ(zirk_comptime_image_builds() - builds, 2u);
    EXPECT_EQ(zirk_comptime_prelude_parses() - parses, 1u);
}

TEST(ComptimeEngine, AFailingModuleInitialiserStopsTheRun) {
    CtProgram r("fn at(i: i64) -> i64 { var a: [2]i64; return a[i]; }\nlet X: i64 = at(5);\n"
          "@zirk { @print(\"ran\"); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(r.rc, -1);
    // X reads index 5 of an array of 2, so its initialiser traps. The empty output shows that
    // initialisers run before the blocks, and that no block runs once one of them has failed.
    EXPECT_EQ(r.printed, "");
    EXPECT_TRUE(r.said("trap at compile time: index out of bounds")) << r.errors();
}

TEST(ComptimeEngine, ModuleVariablesAreRefusedAndLetsRead) {
    CtProgram r("var counter: i64 = 3;\nlet base: i64 = 40;\nfn peek() -> i64 { return counter; }\n"
                "fn two() -> i64 { return base + 2; }\n@zirk const B: i64 = two();\n@zirk const C: i64 = peek();\n"
                "pub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(r.rc, -1);
    // B comes before C and reads only a `let`, so it is computed, 40 + 2 = 42, and keeps its
    // literal although the run as a whole fails on C.
    ASSERT_NE(r.value("B"), nullptr);
    EXPECT_EQ(r.value("B")->int_value, 42);
    ASSERT_FALSE(r.diags.empty());
    EXPECT_EQ(r.diags[0].message,
              "compile-time code cannot use the module variable 'counter': @zirk code runs before the program has its "
              "state (a `let` or `const` it can read)");
    EXPECT_EQ(r.diags[0].where, "6:22");
}

TEST(ComptimeEngine, OnlyTheMachinesAllocatorIsCalled) {
    CtProgram r("@profile(t1);\n@link(\"m\")\nextern fn cos(x: f64) -> f64;\n@zirk { let c = cos(0.0); }\n"
                "pub fn main() -> i32 { return 0; }\n");
    // The declaration and its library are fine for the program itself; it is the call from a block
    // that is refused.
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(r.said("compile-time code cannot call extern fn 'cos': no library is called at compile time")) << r.errors();
}

TEST(ComptimeEngine, TypesAreValues) {
    CtProgram r("struct P { a: i64; b: u8; }\nenum E : u16 { A = 1; }\n"
                "@zirk fn size_of(t: type) -> i64 { return @sizeof(t); }\n"
                "@zirk { let T = P; let U = i32; @print(T, \" \", @sizeof(T), \" \", @alignof(T), \" \", U, \" \", @sizeof(E)); }\n"
                "@zirk const S: i64 = size_of(P) + size_of(E) + size_of(string);\n"
                "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // A type prints as its name. P takes 16 bytes with alignment 8, and E takes the 2 bytes of the
    // u16 it is stored as.
    EXPECT_EQ(r.printed, "P 16 8 i32 2");
    // The types are passed as ordinary arguments here, and the sizes are added: 16 for P, 2 for E
    // and 24 for a string, 42 in all.
    EXPECT_EQ(r.value("S")->int_value, 16 + 2 + 24);
    // A number is no type value: the check refuses it before anything runs.
    CtProgram bad("@profile(t1);\n@zirk { let n = __ct_sizeof(99); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(bad.rc, -1);
    EXPECT_TRUE(bad.said("parameter 't' of '__ct_sizeof' needs a type, given i64")) << bad.errors();
}

TEST(ComptimeEngine, TypeQueriesAndConstructedTypesAreInterned) {
    CtProgram r("struct P { a: i64; b: u8; }\nfn P.get(self) -> i64 { return self.a; }\n"
                "@zirk {\n"
                "    let A = *const u8; let B = *const u8;\n"
                "    let C = __ct_type_make(5, P, false, false, 0);\n"
                "    let D = __ct_type_make(8, i32, false, false, 0);\n"
                "    let E = __ct_type_make(6, i32, false, false, 4);\n"
                "    let F = __ct_type_make(4, u8, true, false, 0);\n"
                "    let G = __ct_type_make(4, u8, false, false, 0);\n"
                "    @print(A, \" \", A == B, \" \", A == F, \" \", F == G, \" \", G, \" \", C, \" \", D, \" \", E, \"|\");\n"
                "    @print(@sizeof(C), \" \", @sizeof(D), \" \", @sizeof(E), \" \", @alignof(E), \" \", @inner_type(C), \" \", @inner_type(E), \"|\");\n"
                "    @print(@has_field(P, \"b\"), \" \", @has_field(P, \"c\"), \" \", @has_method(P, \"get\"), \" \", @has_method(P, \"put\"), \" \", @field_type(P, \"b\"), \"|\");\n"
                "    @print(@sizeof(@field_type(P, \"a\")), \" \", @alignof(__ct_type_make(6, u16, false, false, 5)));\n"
                "}\npub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // A == F shows that a type built by the intrinsic is the same value as the one written `*const
    // u8`; F and G differ only in the const flag and are not equal. The array of four i32 has 4 *
    // 4 = 16 bytes but the alignment of its element, 4, and likewise five u16 have alignment 2.
    EXPECT_EQ(r.printed, "cptr_u8 true true false ptr_u8 slice_P opt_i32 arr4_i32|16 16 16 4 P i32|true false true false u8|8 2");
    // The first three ask a type for something it does not have; a type without fields, such as
    // i32, gets the same answer as a struct that lacks the name. The other three try to build a
    // type from a negative length, an inner type that is refused itself, or an unknown kind, and
    // all end in one message.
    struct {
        const char *code, *message;
    } cases[] = {
        {"let t = @inner_type(P);", "@inner_type: type has no inner type"},
        {"let t = @field_type(P, \"zz\");", "@field_type: field not found"},
        {"let t = @field_type(i32, \"a\");", "@field_type: field not found"},
        {"let t = __ct_type_make(6, i32, false, false, -1);", "this type cannot be a type value"},
        {"let t = __ct_type_make(4, __ct_type_make(1, i32, false, false, 0), false, false, 0);", "this type cannot be a type value"},
        {"let t = __ct_inner_type(__ct_type_make(99, i32, false, false, 0));", "this type cannot be a type value"},
    };
    for (const auto &c : cases) {
        CtProgram bad(std::string("struct P { a: i64; }\n@zirk { ") + c.code + " }\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(bad.rc, -1) << c.code;
        EXPECT_TRUE(bad.said(c.message)) << c.code << "\n" << bad.errors();
    }
}

TEST(ComptimeEngine, TypeofFillsTheTypeInfoRecord) {
    CtProgram r("struct P { a: u8; b: i64 = 1; }\nenum Col : u8 { Red = 1; Green = 5; }\n"
                "tagged T {\n    A { x: u8; y: i64; }\n    B;\n}\n"
                "@zirk {\n"
                "    let i = @typeof(P);\n"
                "    @print(i.name, \" \", i.kind, \" \", i.size, \" \", i.align, \" \", i.fields.len, \"|\");\n"
                "    for (f in i.fields) { @print(f.name, \"@\", f.offset, \"/\", f.size, \" \", f.has_default, \" \", f.type == u8, \";\"); }\n"
                "    let e = @typeof(Col);\n"
                "    @print(e.name, \" \", e.kind, \" \", e.size, \" \", e.variants.len, \" \", e.variants[1].name, \"=\", e.variants[1].value, \"|\");\n"
                "    let a = @typeof(__ct_type_make(6, u16, false, false, 3));\n"
                "    @print(a.name, \" \", a.kind, \" \", a.len, \" \", a.size, \" \", a.is_volatile, \"|\");\n"
                "    let p = @typeof(*const u8);\n"
                "    @print(p.name, \" \", p.kind, \" \", p.is_const, \" \", p.fields.len, \"|\");\n"
                "    let t = @typeof(T);\n"
                "    @print(t.kind, \" \", t.variants[0].fields[1].offset, \" \", t.variants[1].value);\n"
                "}\npub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // In P, `b` needs alignment 8, so it sits at offset 8 and the size is 16. In T the offset of
    // `y` is 16 because it counts from the start of the whole value: the tag comes first, the
    // variant's fields start at 8, and `y` needs the next multiple of 8 after `x`. B, the second
    // variant, has the value 1.
    EXPECT_EQ(r.printed, "P Struct 16 8 2|a@0/1 false true;b@8/8 true false;Col Enum 1 2 Green=5|arr3_u16 Array 3 6 false|"
                         "cptr_u8 Pointer true 0|Tagged 16 1");
    // The record is written only where the machine's memory is.
    CtProgram bad("@profile(t1);\n@zirk { __ct_typeof_into(i32, 64 as *__ct_TypeInfo); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(bad.rc, -1);
    // Address 64 is not the machine's, so the record must be refused before a byte of it is
    // written.
    EXPECT_TRUE(bad.said("@typeof was given memory outside the compile-time machine")) << bad.errors();
}

// `v.attr(A)` reads the arguments of v's use of A by A's parameter names,
// in blocks and in generators, each type written as its parameter's.
TEST(ComptimeEngine, AttributeGettersReadTheArgumentsOfAUse) {
    // Field `a` carries `range` with an argument of each type, and `b` carries only the marker.
    // The text is three lines long, which the positions expected below depend on.
    const std::string decls = "attr range(lo: i64, hi: i64, w: f64, on: bool, k: u8, label: string);\nattr marker;\n"
                              "struct P { @range(-3, 9, 2.5, true, 7, \"small\") a: i64; @marker b: i64; }\n";
    CtProgram r(decls +
                "@zirk fn span(t: type) -> i64 { let g = @typeof(t).fields[0].attr(range); return g.hi - g.lo; }\n"
                "@zirk {\n"
                "    let f = @typeof(P).fields[0];\n"
                "    let g = f.attr(range);\n"
                "    @print(g.lo, \" \", g.hi, \" \", g.w > 2.4 && g.w < 2.6, \" \", g.on, \" \", g.k, \" \", g.label, \" \", span(P));\n"
                "}\npub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // `span` reads the same use through a type parameter and gives 9 - (-3) = 12. The float is
    // tested against a window and printed as a bool, so the test does not depend on how floats are
    // printed.
    EXPECT_EQ(r.printed, "-3 9 true true 7 small 12");
    static const struct {
        const char *code, *where, *message;
    } k_bad[] = {
        {"let g = @typeof(P).fields[1].attr(range);", "5:13", "attr(range): there is no @range here; ask has_attr(range) first"},
        {"let g = @typeof(P).fields[1].attr(marker);", "5:13",
         "attr(marker) of a marker attribute: 'marker' has no parameters to read; ask has_attr(marker)"},
    };
    for (const auto &k : k_bad) {
        CtProgram b(decls + "@zirk {\n    " + k.code + "\n}\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(b.rc, -1) << k.code;
        // Exactly one diagnostic: a refused getter must not bring further errors about the value
        // it failed to give.
        ASSERT_EQ(b.diags.size(), 1u) << k.code << "\n" << b.errors();
        EXPECT_EQ(b.diags[0].where + ": " + b.diags[0].message, std::string(k.where) + ": " + k.message) << k.code;
    }
}

// Every intrinsic of the prelude answers: those whose tables only replay and
// generators fill refuse their ids, those that need an `@emit` say so.
TEST(ComptimeEngine, EveryIntrinsicAnswers) {
    // The intrinsics are called directly, outside the generated code that would give them valid
    // ids. Some calls must still be accepted: an `__ct_leave` more than there were enters, and the
    // name of function 0, which comes back empty. That string starts as "x", so the assert on its
    // length shows that it was really written.
    struct {
        const char *code, *message;  // null: runs without an error
    } cases[] = {
        {"__ct_fn_addr(1);", "internal error: a bad id given to the compile-time intrinsic '__ct_fn_addr'"},
        {"__ct_fn_check(0, 0, 1);", "internal error: a bad id given to the compile-time intrinsic '__ct_fn_check'"},
        {"let b = __ct_wants_init(3); __ct_assert(b);", nullptr},
        {"let m = __ct_match_sel(0, i32);", "internal error: a bad id given to the compile-time intrinsic '__ct_match_sel'"},
        {"__ct_fn_refused(0);", "internal error: a bad id given to the compile-time intrinsic '__ct_fn_refused'"},
        {"let b = __ct_put_bool(0, true);", "internal error: a value put outside an @emit"},
        {"__ct_put_type(0, i32);", "internal error: a value put outside an @emit"},
        {"__ct_loop(0);", "internal error: a loop outside an @emit"},
        {"__ct_iter(0);", "internal error: a loop outside an @emit"},
        {"__ct_emit(0);", "internal error: an @emit replayed out of order"},
        {"__ct_emit_begin(0);", nullptr},
        {"var s: []const u8 = \"x\"; __ct_name_of_fn(0, &s); __ct_assert(s.len == 0);", nullptr},
        {"var s: []const u8 = \"x\"; __ct_name_of_module(0 as module, 64 as *[]const u8);",
         "a name was given memory outside the compile-time machine"},
        {"__ct_named(0, 1); __ct_fn_bind_type(64, i32); __ct_fn_bind_type(3, i32);", nullptr},
        {"__ct_enter(0); __ct_enter(1); __ct_leave(); __ct_leave(); __ct_leave();", nullptr},
    };
    for (const auto &c : cases) {
        CtProgram r(std::string("@profile(t1);\n@zirk { ") + c.code + " }\npub fn main() -> i32 { return 0; }\n");
        if (!c.message) {
            // These must finish without failing the run; the table gives them no message, so the
            // search below is skipped.
            EXPECT_EQ(r.rc, 0) << c.code << "\n" << r.errors();
            continue;
        }
        EXPECT_EQ(r.rc, -1) << c.code;
        EXPECT_TRUE(r.said(c.message)) << c.code << "\n" << r.errors();
    }
}

TEST(ComptimeEngine, OutputGoesToTheSinkWhole) {
    // 600 characters in one print. The sink joins what it is given, so the test asks that nothing
    // is lost or cut, not that it comes in one call.
    std::string text(600, 'x');
    CtProgram r("@zirk { @print(\"" + text + "\"); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(r.rc, 0) << r.errors();
    EXPECT_EQ(r.printed, text);
}

TEST(ComptimeEngine, ThePreludeIsTheFixedText) {
    u32 n = 0;
    const char *p = zirk_comptime_prelude(&n);
    // Pins the exact length in bytes, so any edit to the prelude's text, even to its spacing,
    // needs this number changed with it.
    EXPECT_EQ(n, 5566u);
    EXPECT_EQ(strncmp(p, "@profile(t1);\n", 14), 0);
    // Read through the length, which must therefore count the final newline and no terminator.
    EXPECT_EQ(p[n - 1], '\n');
}

}  // namespace

namespace {

// `@embed` reads relative to the embedding file; a script of an embedding
// context (a confined module) reads only inside its own folder, links
// resolved.
TEST(ComptimeEmbed, RelativeToTheFileAndConfinedForScripts) {
    namespace fs = std::filesystem;
    // The seed is part of the name but need not differ between runs, so a folder left by an
    // earlier run is removed first; otherwise its old link would make the creation of the new one
    // fail.
    fs::path root = fs::temp_directory_path() / ("zirk_ct_embed_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(root);
    fs::create_directories(root / "game" / "src");
    fs::create_directories(root / "game" / "assets");
    // Written in binary mode so that the bytes on disk are exactly the text given. The lambda
    // returns nothing, which ASSERT_NE needs, as it leaves only the function it stands in.
    auto put = [](const fs::path &p, const std::string &text) {
        FILE *f = fopen(p.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    };
    put(root / "game" / "assets" / "x.txt", "from assets");
    put(root / "game" / "src" / "near.txt", "near");
    // Lies outside `game`, two folders above the source, as the file a confined module must not
    // reach.
    put(root / "secret.txt", "host file");
    // No such file is written: the source is handed over as text, and its path only gives the
    // folder that @embed starts from.
    std::string main_path = (root / "game" / "src" / "main.zirk").string();
    // Embeds one file and gives back its text, or an empty string, and the first message. It does
    // not use CtProgram because `confined` has to be set on the module after the parse and before
    // the run.
    auto run = [&](const std::string &path_text, bool confined, std::string *value, std::string *error) {
        std::string src = "@zirk const S: string = @embed(\"" + path_text + "\");\npub fn main() -> i32 { return 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        std::vector<std::string> msgs;
        // Captures nothing, so it converts to the plain callback type; the list of messages
        // travels through the user pointer.
        auto diag = [](const Diagnostic *d, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(d->message); };
        AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), main_path.c_str(), diag, &msgs);
        ASSERT_NE(m, nullptr);
        m->confined = confined;
        int rc = zirk_comptime_exec(arena, m, diag, &msgs);
        *value = rc == 0 && m->consts->value->kind == EXPR_STRING ? std::string(m->consts->value->bytes, m->consts->value->len) : "";
        *error = msgs.empty() ? "" : msgs[0];
        // The results are copied into the caller's strings before this, since the literal's bytes
        // may go with the arena.
        zirk_arena_destroy(arena);
    };
    std::string v, e;
    run("../assets/x.txt", false, &v, &e);
    EXPECT_EQ(v, "from assets") << e;
    run("near.txt", false, &v, &e);
    EXPECT_EQ(v, "near") << e;
    // A confined module may still read beside its own source, also with a leading `./`, so the
    // refusals below are not a ban on every embed.
    run("./near.txt", true, &v, &e);
    EXPECT_EQ(v, "near") << e;
    // generic_string writes forward slashes on each platform; backslashes would be taken as
    // escapes inside the quoted path of the source.
    run((root / "secret.txt").generic_string(), false, &v, &e);
    EXPECT_EQ(v, "host file") << e;
    run((root / "secret.txt").generic_string(), true, &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find("a script reads files of its own folder only, not an absolute path"), std::string::npos) << e;
    // From `game/src` this leads to the file in `root`, which does exist. The refusal therefore
    // comes from the folder rule and not from a missing file.
    run("../../secret.txt", true, &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find("a script reads files of its own folder only"), std::string::npos) << e;
#ifndef _WIN32
    // The link lies in the module's own folder and its target outside it, so a check of the path
    // as written would let it through. Left out on Windows, where creating links can need extra
    // rights.
    fs::create_symlink(root / "secret.txt", root / "game" / "src" / "link.txt");
    run("link.txt", true, &v, &e);
    EXPECT_EQ(v, "");
    EXPECT_NE(e.find("a script reads files of its own folder only"), std::string::npos) << e;
    // The same link without confinement gives the target's text, which shows that the link itself
    // works and that the refusal above came from the rule.
    run("link.txt", false, &v, &e);
    EXPECT_EQ(v, "host file") << e;
#endif
    // Removes the link itself and does not follow it, so the order in which the entries go does
    // not matter.
    fs::remove_all(root);
}

}  // namespace
