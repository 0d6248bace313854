// What the compile-time image compiles: a function handed to a generator is
// compiled only when the generator calls it (or may: stores it, hands it to
// a generator that calls it); one only passed along stays a declaration, so
// a run-time function that cannot be compiled at compile time does not make
// the image incomplete, and the image is not rebuilt for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/regions.h"
#include "module/comptime.h"

namespace {

void ignore(const Diagnostic *, void *) {}

AstFn *fn_of(AstModule *m, const char *name) {
    for (AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
    return nullptr;
}

const char kGenerators[] =
    "fn rt() -> i64 { return 1; }\n"
    "@zirk fn calls(f: fn() -> i64) -> i64 { return f(); }\n"
    "@zirk fn stores(f: fn() -> i64) -> i64 { let g = f; return 0; }\n"
    "@zirk fn prints(f: fn() -> i64) -> i64 { @print(\"{f}\"); return 0; }\n"
    "@zirk fn hands_on(f: fn() -> i64) -> i64 { return prints(f); }\n"
    "@zirk fn hands_to_caller(f: fn() -> i64) -> i64 { return calls(f); }\n"
    "@zirk fn names_it(f: fn() -> i64) -> i64 { return calls(f: f); }\n"
    "@zirk fn emits(f: fn() -> i64) { @emit fn wrapped() -> i64 { return ${f}(); } }\n"
    "@zirk fn ping(f: fn() -> i64, n: i64) -> i64 { if (n == 0) { return 0; } return pong(f, n - 1); }\n"
    "@zirk fn pong(f: fn() -> i64, n: i64) -> i64 { if (n == 0) { return 0; } return ping(f, n - 1); }\n"
    "@zirk fn unused(f: fn() -> i64, n: i64) -> i64 { return n; }\n"
    "pub fn main() -> i32 { return 0; }\n";

TEST(ComptimeReach, TheParameterScanTellsWhetherAGeneratorCallsItsFunction) {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string src = kGenerators;
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "gens.zirk", ignore, nullptr);
    ASSERT_NE(m, nullptr);
    ct_tables_reset();
    const struct {
        const char *generator;
        u32 param;
        bool called;
    } cases[] = {
        {"calls", 0, true},
        {"stores", 0, true},             // a local holding it may call it
        {"prints", 0, false},            // printing names it
        {"hands_on", 0, false},          // handed to a generator that does not call it
        {"hands_to_caller", 0, true},    // handed to one that does
        {"names_it", 0, true},           // a named argument is not followed
        {"emits", 0, true},              // spliced into emitted code
        {"ping", 0, false},              // mutual recursion ends: the second visit answers "not called"
        {"unused", 0, false},
        {"unused", 1, true},             // a value parameter the body uses
        {"unused", 7, true},             // no such parameter
    };
    for (const auto &c : cases) {
        AstFn *g = fn_of(m, c.generator);
        ASSERT_NE(g, nullptr) << c.generator;
        EXPECT_EQ(ct_fp_called(m, g, c.param, 0), c.called) << c.generator << " " << c.param;
    }
    // Answers are memoised: asking again gives the same and adds no record.
    u32 records = ct_tables()->scan_memo.count;
    EXPECT_FALSE(ct_fp_called(m, fn_of(m, "ping"), 0, 0));
    EXPECT_TRUE(ct_fp_called(m, fn_of(m, "calls"), 0, 0));
    EXPECT_EQ(ct_tables()->scan_memo.count, records);
    // Beyond the depth bound, or without a body, the scan assumes a call.
    EXPECT_TRUE(ct_fp_called(m, fn_of(m, "prints"), 0, 17));
    EXPECT_TRUE(ct_fp_called(m, fn_of(m, "rt"), 3, 0));
    ct_tables_reset();
    zirk_arena_destroy(arena);
}

struct CtRunOf {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string src, printed, errors;
    AstModule *m = nullptr;
    int rc = 0;
    static void diag(const Diagnostic *d, void *user) {
        static_cast<CtRunOf *>(user)->errors += std::to_string(d->loc.line) + ": " + d->message + "\n";
    }
    static void out(void *user, const char *t, u32 n) { static_cast<CtRunOf *>(user)->printed.append(t, n); }
    explicit CtRunOf(const std::string &text) : src(text) {
        zirk_comptime_set_output(out, this);
        m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        rc = m ? zirk_comptime_exec(arena, m, diag, this) : -2;
        zirk_comptime_set_output(nullptr, nullptr);
    }
    ~CtRunOf() { zirk_arena_destroy(arena); }
};

// `rt` cannot be compiled at compile time (it names what the module lacks);
// a generator that only takes it along leaves it out of the image.
const char kRt[] = "fn rt() -> i64 { return nope; }\n";

TEST(ComptimeReach, AFunctionOnlyPassedAlongIsNotCompiledIntoTheImage) {
    u64 builds = zirk_comptime_image_builds();
    CtRunOf r(std::string(kRt) +
          "@zirk fn keep(f: fn() -> i64, n: i64) -> i64 { return n; }\n"
          "@zirk { @emit fn made() -> i64 { return 2; } }\n"
          "@zirk { @assert(keep(rt, 3) == 3); @print(\"kept\"); }\n"
          "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors;
    EXPECT_EQ(r.printed, "kept");
    // The image was complete at once: the emit of the first block does not
    // make it build again for a function that does not check.
    EXPECT_EQ(zirk_comptime_image_builds() - builds, 1u);
    // The module keeps rt's body.
    AstFn *rt = fn_of(r.m, "rt");
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(rt->body, nullptr);
    EXPECT_NE(rt->body->stmts, nullptr);
}

TEST(ComptimeReach, AFunctionAGeneratorCallsIsCompiledAndItsErrorsShown) {
    CtRunOf r(std::string(kRt) +
          "@zirk fn call(f: fn() -> i64) -> i64 { return f(); }\n"
          "@zirk { @assert(call(rt) == 1); }\n"
          "pub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.errors.find("nope"), std::string::npos) << r.errors;
}

}  // namespace
