// Lowering of loops, slices and compound assignment: the work grows
// linearly with the number of loops, iterators and places in a module.
#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"

namespace {

u64 lowering_work(const std::string &src, std::string *errors) {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, errors);
    u64 work = 0;
    if (ast && zirk_typecheck(arena, ast, collect, errors) && errors->empty() && zirk_lower(arena, ast, collect, errors))
        work = zirk_lower_last_work();
    zirk_arena_destroy(arena);
    return work;
}

// n iterators with their `next` methods, each function looping over an
// iterator, an array, a slice of it, a string and a proven range, with
// compound assignments to elements and fields.
std::string loops_module(int n) {
    std::string s = "@profile(t1);\n";
    for (int i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        s += "struct It" + k + " { at: i64; xs: [4]i64; }\n";
        s += "fn It" + k + ".next(*self) -> ?*i64 { if (self.at >= 4) { return null; } self.at += 1; return &self.xs[self.at - 1]; }\n";
        s += "fn run" + k + "(v: []i64, t: string) -> i64 {\n    var it: It" + k + ";\n    var s: i64 = 0;\n";
        s += "    for (x, j in it) { s += *x + j; }\n    var a: [8]i64;\n    for (y, j in a) { a[j] += y + " + k + "; }\n";
        s += "    for (z in a[2..6]) { s += z; }\n    for (b in t) { s += b as i64; }\n";
        s += "    for (j in 0..v.len) { s += v[j]; }\n    it.xs[1] *= 3;\n    return s;\n}\n";
    }
    return s;
}

}  // namespace

TEST(FlowWork, LoopsAndIteratorsGrowLinearly) {
    std::string e1, e2;
    u64 w1 = lowering_work(loops_module(300), &e1);
    ASSERT_GT(w1, 0u) << e1;
    u64 w2 = lowering_work(loops_module(600), &e2);
    ASSERT_GT(w2, 0u) << e2;
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.2) << w1 << " then " << w2;
}
