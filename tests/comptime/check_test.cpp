// Checking compile-time code without running it: a module's `@zirk fn`
// functions are checked as they compile at compile time (desugared, with the
// prelude), their errors and refusals reported once, nothing of run-time
// code or of the prelude reported on top; in checking mode the checker's
// facts reach the observer for names inside that code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

struct Checked {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string src;
    AstModule *m = nullptr;
    std::vector<std::string> errors;  // "line: message"
    bool ok = false;
    static void diag(const Diagnostic *d, void *user) {
        if (d->severity == DIAG_ERROR)
            static_cast<Checked *>(user)->errors.push_back(std::to_string(d->loc.line) + ": " + d->message);
    }
    explicit Checked(const std::string &text, bool quiet = false) : src(text) {
        m = zirk_parse_source(arena, src.c_str(), src.size(), "c.zirk", diag, this);
        if (m) ok = zirk_typecheck_comptime(arena, m, quiet ? nullptr : diag, this);
    }
    ~Checked() { zirk_arena_destroy(arena); }
    std::string all() const {
        std::string s;
        for (const std::string &e : errors) s += e + "\n";
        return s;
    }
    u32 count(const std::string &part) const {
        u32 n = 0;
        for (const std::string &e : errors) n += e.find(part) != std::string::npos;
        return n;
    }
};

TEST(ComptimeCheck, ModulesWithoutCompileTimeFunctionsBuildNothing) {
    u64 builds = zirk_comptime_image_builds();
    Checked plain("fn f() -> i64 { return 1; }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_TRUE(plain.ok);
    // Blocks and consts ran (and were checked) when the module was prepared:
    // only compile-time functions are checked here.
    Checked blocks("@zirk const K: i64 = 2;\n@zirk { @print(\"x\"); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_TRUE(blocks.ok);
    EXPECT_EQ(zirk_comptime_image_builds(), builds);
}

TEST(ComptimeCheck, ErrorsOfCompileTimeFunctionsAreReportedOnce) {
    Checked c("fn broken_at_run_time() -> i64 { return \"no\"; }\n"
              "@zirk fn gen(n: i64) -> i64 {\n"
              "    let s: string = n;\n"
              "    return n;\n"
              "}\n"
              "@zirk fn fine(n: i64) -> i64 { return n * 2; }\n"
              "pub fn main() -> i32 { return 0; }\n");
    EXPECT_FALSE(c.ok);
    ASSERT_EQ(c.errors.size(), 1u) << c.all();
    EXPECT_EQ(c.errors[0].substr(0, 3), "3: ") << c.all();
    // The run-time function's error is the module check's to give.
    EXPECT_EQ(c.count("1: "), 0u) << c.all();
    for (const std::string &e : c.errors) EXPECT_EQ(e.find("prelude"), std::string::npos) << e;
    // Without a callback the answer is still false.
    Checked quiet(c.src, true);
    EXPECT_FALSE(quiet.ok);
    EXPECT_TRUE(quiet.errors.empty());
}

TEST(ComptimeCheck, ACompileTimeFunctionThatCannotRunIsRefusedOnce) {
    Checked c("struct P { x: i64; }\n"
              "@zirk fn asks(n: i64) -> bool { let a = @has_field(P); let b = @has_field(P); return a && b; }\n"
              "pub fn main() -> i32 { return 0; }\n");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.count("2: @has_field takes two arguments: @has_field(T, \"name\")"), 1u) << c.all();
    EXPECT_EQ(c.errors.size(), 1u) << c.all();
}

// A type or module query given the wrong number of arguments is reported at
// the query with how it is called, whatever the count.
TEST(ComptimeCheck, AQueryWithTheWrongNumberOfArgumentsSaysHowItIsCalled) {
    static const struct {
        const char *call, *message;
    } k_cases[] = {
        {"@has_field(P)", "@has_field takes two arguments: @has_field(T, \"name\")"},
        {"@has_field()", "@has_field takes two arguments: @has_field(T, \"name\")"},
        {"@has_method(P, \"x\", 1)", "@has_method takes two arguments: @has_method(T, \"name\")"},
        {"@field_type(P)", "@field_type takes two arguments: @field_type(T, \"name\")"},
        {"@inner_type()", "@inner_type takes one argument: @inner_type(T)"},
        {"@inner_type(P, P)", "@inner_type takes one argument: @inner_type(T)"},
        {"@typeof()", "@typeof takes one argument: @typeof(x)"},
        {"@typeof(P, P)", "@typeof takes one argument: @typeof(x)"},
        {"@moduleinfo()", "@moduleinfo takes one argument: @moduleinfo(m)"},
        {"@module_api()", "@module_api takes one or two arguments: @module_api(m) or @module_api(m, names)"},
        {"@module_api(P, P, P)", "@module_api takes one or two arguments: @module_api(m) or @module_api(m, names)"},
    };
    for (const auto &k : k_cases) {
        Checked c(std::string("struct P { x: i64; }\n@zirk fn asks(n: i64) -> i64 {\n    let a = ") + k.call +
                  ";\n    return n;\n}\npub fn main() -> i32 { return 0; }\n");
        EXPECT_FALSE(c.ok) << k.call;
        ASSERT_EQ(c.errors.size(), 1u) << k.call << "\n" << c.all();
        EXPECT_EQ(c.errors[0], std::string("3: ") + k.message) << k.call;
    }
}

// Calls compile-time code cannot make are reported by a check even in
// generators nothing calls, once each, with nothing of the checker on top.
TEST(ComptimeCheck, RefusedCallsAreReportedWhereNothingRunsThem) {
    const std::string inc = "fn inc(x: i64) -> i64 { return x + 1; }\n";
    static const struct {
        const char *code, *message;
    } k_cases[] = {
        {"@zirk fn gen(f: fn(i64) -> i64) {\n    let g = f;\n    let y = g(3);\n}\n",
         "4: 'g' is a runtime function; @zirk code cannot call it (emit the call: `@emit fn ... { g(...); }`)"},
        {"@zirk fn gen(T: type, f: fn(T) -> T) {\n    let y = f(3);\n}\n",
         "3: 'f' cannot be called in @zirk code: its type names 'T', a type parameter, and a @zirk fn is compiled once, not for "
         "each 'T' (emit the call: `@emit fn ... { f(...); }`)"},
        {"@zirk fn other(n: i64, x: i64) { }\n@zirk fn gen(f: fn(i64) -> i64) {\n    other(1, x: f);\n}\n",
         "4: parameter 'x' of 'other' is not a function parameter (declare it as `x: fn(...)`)"},
    };
    for (const auto &k : k_cases) {
        Checked c(inc + k.code + "pub fn main() -> i32 { return 0; }\n");
        EXPECT_FALSE(c.ok) << k.code;
        ASSERT_EQ(c.errors.size(), 1u) << k.code << "\n" << c.all();
        EXPECT_EQ(c.errors[0], k.message) << k.code;
    }
    // A generator that only emits the call of such a function checks.
    Checked fine(inc + "@zirk fn gen(name: []const u8, T: type, f: fn(T) -> T) {\n"
                       "    @emit fn $name(v: $T) -> $T { return $f(v); }\n}\npub fn main() -> i32 { return 0; }\n");
    EXPECT_TRUE(fine.ok) << fine.all();
}

TEST(ComptimeCheck, CompileTimeCodeThatChecksGivesNoError) {
    Checked c("struct P { x: i64; }\nfn rt(v: i64) -> i64 { return v + 1; }\n"
              "@zirk fn gen(n: i64) -> i64 { let t = @typeof(P); @print(\"{t.name}\"); return rt(n) + t.size; }\n"
              "pub fn main() -> i32 { return 0; }\n");
    EXPECT_TRUE(c.ok) << c.all();
}

struct Facts {
    std::vector<std::string> names;
    std::vector<u32> lines;
    static void see(const SymbolFact *f, void *user) {
        Facts *s = static_cast<Facts *>(user);
        s->names.emplace_back(f->name, f->name_len);
        s->lines.push_back(f->loc.line);
    }
};

TEST(ComptimeCheck, TheCheckerGivesFactsInsideCompileTimeCode) {
    std::string src = "pub fn main() -> i32 { return 0; }\n"
                      "@zirk fn gen(n: i64) -> i64 {\n"
                      "    let width: i64 = n * 3;\n"
                      "    return width + 1;\n"
                      "}\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "f.zirk", nullptr, nullptr);
    ASSERT_TRUE(m);
    Facts facts;
    zirk_typecheck_observe(m, Facts::see, &facts);
    EXPECT_TRUE(zirk_typecheck_comptime(arena, m, nullptr, nullptr));
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    bool width_at_4 = false, n_at_3 = false;
    for (size_t i = 0; i < facts.names.size(); i++) {
        width_at_4 = width_at_4 || (facts.names[i] == "width" && facts.lines[i] == 4);
        n_at_3 = n_at_3 || (facts.names[i] == "n" && facts.lines[i] == 3);
    }
    EXPECT_TRUE(width_at_4);
    EXPECT_TRUE(n_at_3);
    zirk_arena_destroy(arena);
}

}  // namespace
