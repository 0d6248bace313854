// Checking nested calls is linear in their depth: a call's signature
// resolution probes its receiver or argument, and the call's check then checks
// it again; without the remembered probes each level doubled the work. The
// tests count the expressions the checker walks (never a time).
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"

namespace {

const char *k_prelude =
    "struct S { v: i64 = 0 }\n"
    "fn S.m(*const self) -> S { return S{ v: self.v }; }\n"
    "fn g(x: i64) -> i64 { return x; }\n"
    "fn h(s: S) -> S { return s; }\n";

std::string repeat(const char *piece, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += piece;
    return r;
}

// A function whose body holds one chain of depth n.
std::string nested_calls(int n) {
    return std::string(k_prelude) + "fn f() -> i64 {\n    return " + repeat("g(", n) + "1" + repeat(")", n) + ";\n}\n";
}
std::string pipe_chain(int n) {
    return std::string(k_prelude) + "fn f() -> i64 {\n    return 1" + repeat(" |> g()", n) + ";\n}\n";
}
std::string method_chain(int n) {
    return std::string(k_prelude) + "fn f() -> i64 {\n    let s = S{ v: 1 };\n    return s" + repeat(".m()", n) +
           ".v;\n}\n";
}
std::string struct_calls(int n) {
    return std::string(k_prelude) + "fn f() -> i64 {\n    return " + repeat("h(", n) + "S{ v: 1 }" +
           repeat(")", n) + ".m().v;\n}\n";
}
std::string bad_pipe_chain(int n) {  // an error at the bottom: probes count errors too
    return std::string(k_prelude) + "fn f() -> i64 {\n    return nope" + repeat(" |> g()", n) + ";\n}\n";
}

struct Shape {
    const char *name;
    std::string (*make)(int n);
    bool ok;
    u32 growth;  // the most work four times the depth may take, as a multiple
};

const Shape k_shapes[] = {
    // Linear: four times the work, and a little of the constant part.
    {"nested calls", nested_calls, true, 5},
    {"pipe chain", pipe_chain, true, 5},
    {"struct calls", struct_calls, true, 5},
    {"bad pipe chain", bad_pipe_chain, false, 5},
    // A method call's receiver is resolved again at each level up: quadratic
    // (sixteen times), where the doubling was 2^(3n) times.
    {"method chain", method_chain, true, 24},
};

u64 work_of(const std::string &src, bool want_ok, std::string *why) {
    Checked r(src);
    if (!r.parsed || r.ok != want_ok) *why = r.all().substr(0, 400);
    return zirk_typecheck_last_work();
}

// Deep enough to show the growth, shallow enough (4n levels) for the depth
// guard, which counts several walks per call level.
const int k_n = 30;

TEST(CheckWork, ChainsGrowLinearly) {
    for (const Shape &sh : k_shapes) {
        std::string why;
        u64 base = work_of(sh.make(0), sh.ok, &why);
        u64 a = work_of(sh.make(k_n), sh.ok, &why) - base;
        u64 b = work_of(sh.make(4 * k_n), sh.ok, &why) - base;
        EXPECT_EQ(why, "") << sh.name;
        EXPECT_GE(a, (u64)k_n) << sh.name;
        EXPECT_LE(b, sh.growth * a) << sh.name << ": " << a << " at depth n, " << b << " at depth 4n";
        printf("%s: %llu at depth n, %llu at depth 4n\n", sh.name, (unsigned long long)a, (unsigned long long)b);
    }
}

}  // namespace

namespace {

// The probes are remembered in the constant-time walk and while completion is
// armed too: a chain on a misspelled receiver in a @constant_time function,
// and a chain whose receiver holds the completion place, are checked with
// work linear in their length (it doubled with each link).
std::string ct_chain(int n) {
    return std::string(k_prelude) + "@constant_time\nfn f(s: S) -> i64 {\n    return sx" + repeat(".m()", n) + ".v;\n}\n";
}
std::string marked_chain(int n) {
    return std::string(k_prelude) + "fn f() -> i64 {\n    let s = S{ v: 1 };\n    return __mark__s" + repeat(".m()", n) +
           ".v;\n}\n";
}

void no_candidate(const SymbolFact *, void *) {}

u64 work_armed(const std::string &src, bool complete) {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    if (m) {
        if (complete) zirk_typecheck_complete(m, "__mark__", 8, no_candidate, nullptr);
        zirk_typecheck(arena, m, collect_diag, &diags);
        if (complete) zirk_typecheck_complete_end();
    }
    zirk_arena_destroy(arena);
    return m ? zirk_typecheck_last_work() : 0;
}

TEST(CheckWork, ChainsStayLinearUnderTheConstantTimeWalkAndCompletion) {
    const int n = 2;  // 2^(3n) expressions walked before: 4n links took seconds
    for (int complete = 0; complete < 2; complete++) {
        std::string (*make)(int) = complete ? marked_chain : ct_chain;
        u64 base = work_armed(make(0), complete);
        u64 a = work_armed(make(n), complete) - base;
        u64 b = work_armed(make(4 * n), complete) - base;
        EXPECT_GE(a, (u64)n) << complete;
        // Quadratic at most, as the plain method chain above.
        EXPECT_LE(b, 24 * a) << (complete ? "completion" : "constant time") << ": " << a << " at n, " << b << " at 4n";
    }
}

}  // namespace
