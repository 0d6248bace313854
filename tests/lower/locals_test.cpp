// Scalar locals whose address is never taken live in registers: their
// functions load and store no local slot, values merged by loops and
// branches stay right, and a local whose address is taken keeps its slot.
#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
#include "codegen/pool.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "tac/tac.h"
#include "lower_fixture.h"

namespace {

// What lowering one module gave: the local slot operations of one function
// and the result of main.
struct Outcome {
    bool lowered = false;
    u32 loads = 0, stores = 0, local_addrs = 0;
    i64 result = 0;
    std::string errors;
};

Outcome lower_and_run(const std::string &src, const char *fn) {
    Outcome o;
    o.lowered = lower_visit_run(src, fn, &o.errors, &o.result, [&](const TacInstr &in, u32) {
        o.loads += in.op == TAC_LOAD;
        o.stores += in.op == TAC_STORE;
        o.local_addrs += in.op == TAC_LOCAL_ADDR;
    });
    return o;
}

}  // namespace

// Counters, a sum carried round two nested loops, a value chosen by an if in
// each pass and a copy of a parameter that is assigned: all in registers.
TEST(LowerLocals, ScalarsLiveInRegisters) {
    Outcome o = lower_and_run("@profile(t1);\n"
                 "fn mix(n: i64, k0: i64) -> i64 {\n"
                 "    var k = k0;\n"
                 "    var sum: i64 = 0;\n"
                 "    var i: i64 = 0;\n"
                 "    while (i < n) {\n"
                 "        var j: i64 = 0;\n"
                 "        while (j < i) {\n"
                 "            var v: i64 = 0;\n"
                 "            if ((i + j) % 3 == 0) { v = j * 2; } else { v = 1; }\n"
                 "            sum += v;\n"
                 "            j += 1;\n"
                 "        }\n"
                 "        k = k * 3 % 1000;\n"
                 "        i += 1;\n"
                 "    }\n"
                 "    return sum * 1000 + k;\n"
                 "}\n"
                 "pub fn main() -> i32 { return (mix(40, 7) % 1000000) as i32; }\n",
                 "mix");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(o.loads, 0u);
    EXPECT_EQ(o.stores, 0u);
    // The same sums worked out here.
    i64 sum = 0, k = 7;
    for (i64 i = 0; i < 40; i++) {
        for (i64 j = 0; j < i; j++) sum += (i + j) % 3 == 0 ? j * 2 : 1;
        k = k * 3 % 1000;
    }
    EXPECT_EQ(o.result, (sum * 1000 + k) % 1000000);
}

// A local whose address is taken is changed through the pointer: it stays in
// its slot and every read sees the change.
TEST(LowerLocals, AddressTakenLocalKeepsItsSlot) {
    Outcome o = lower_and_run("@profile(t1);\n"
                 "fn bump(p: *i64) { *p = *p + 5; }\n"
                 "fn run() -> i64 {\n"
                 "    var x: i64 = 1;\n"
                 "    var n: i64 = 0;\n"
                 "    while (n < 4) { bump(&x); x += 1; n += 1; }\n"
                 "    return x * 10 + n;\n"
                 "}\n"
                 "pub fn main() -> i32 { return run() as i32; }\n",
                 "run");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_GT(o.local_addrs, 0u);
    EXPECT_EQ(o.result, 25 * 10 + 4);
}

// Names resolve alike in a function of few locals and in one of many (whose
// lookups go through an index): locals of sibling scopes, of loop bodies and
// of an inlined body that reuses the caller's names.
TEST(LowerLocals, NamesResolveWithFewAndManyLocals) {
    for (int fillers : {0, 30, 300}) {
        std::string fill, sum = "0";
        for (int i = 0; i < fillers; i++) {
            fill += "    let q" + std::to_string(i) + ": i64 = " + std::to_string(i) + ";\n";
            sum += " + q" + std::to_string(i);
        }
        std::string src = "@profile(t1);\n"
                          "@inline\n"
                          "fn twice(v: i64) -> i64 { let acc: i64 = v * 2; let x: i64 = acc; return x; }\n"
                          "fn run(n: i64) -> i64 {\n" +
                          fill +
                          "    let x: i64 = n;\n"
                          "    var acc: i64 = 0;\n"
                          "    { let z: i64 = x + 10; acc += z; }\n"
                          "    { let z: i64 = 1; acc += z; }\n"
                          "    acc += x;\n"
                          "    var i: i64 = 0;\n"
                          "    while (i < 3) { let y: i64 = i * 100; acc += y; i += 1; }\n"
                          "    for (k in 0..2) { let y: i64 = k + 1000; acc += y; }\n"
                          "    acc += twice(x);\n"
                          "    acc += " + sum + ";\n"
                          "    return acc;\n"
                          "}\n"
                          "pub fn main() -> i32 { return (run(5) % 100000) as i32; }\n";
        Outcome o = lower_and_run(src, "run");
        ASSERT_TRUE(o.lowered) << fillers << ": " << o.errors;
        i64 want = 15 + 1 + 5 + 300 + 2001 + 10 + static_cast<i64>(fillers) * (fillers - 1) / 2;
        EXPECT_EQ(o.result, want % 100000) << fillers << " locals before";
    }
}

// A local's lookup costs the same however many locals the function has:
// twice the locals, each reading the first, is about twice the work.
TEST(LowerLocals, LookupWorkGrowsLinearlyWithTheLocals) {
    auto work = [](int n) {
        std::string src = "@profile(t1);\nfn many() -> i64 {\n    let v0: i64 = 1;\n";
        for (int i = 1; i < n; i++)
            src += "    let v" + std::to_string(i) + ": i64 = v" + std::to_string(i - 1) + " + v0;\n";
        src += "    return v" + std::to_string(n - 1) + ";\n}\npub fn main() -> i32 { return many() as i32; }\n";
        Outcome o = lower_and_run(src, "many");
        EXPECT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(o.result, n);
        return zirk_lower_last_work();
    };
    u64 w1 = work(400), w2 = work(800);
    ASSERT_GT(w1, 0u);
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.3) << w1 << " then " << w2;
}

// The passes after the promotion hand back their own tables before the next
// one makes its own, so a long body holds much less at once than they make
// in all, and what they pass on (the dominators a pass with many blocks
// made for the next, the counts and links every pass reads) stays good: the
// program still computes what it should. On one thread, where the counts
// are kept.
TEST(LowerLocals, PassTablesGoBackBetweenPasses) {
    struct Case {
        const char *what;
        u32 n;
        bool branches;  // one block per call, each reusing constants made before
    };
    const Case cases[] = {{"a main of many calls", 3000, false}, {"a body of many branches", 600, true}};
    for (const Case &k : cases) {
        std::string src = "@profile(t1);\n";
        std::string body = "pub fn main() -> i32 {\n    var total: i64 = 0;\n";
        i64 want = 0;
        for (u32 i = 0; i < k.n; i++) {
            std::string id = std::to_string(i);
            src += "fn g" + id + "(n: i64) -> i64 { return n * 3 + " + id + "; }\n";
            if (k.branches) {
                body += "    if (total % 7 != " + std::to_string(i % 7) + ") { total = total + g" + id + "(5) * 2 + 1000; }\n";
                if (want % 7 != static_cast<i64>(i % 7)) want = want + (15 + i) * 2 + 1000;
            } else {
                body += "    total = total ^ g" + id + "(" + std::to_string(i % 5) + ");\n";
                want = want ^ static_cast<i64>((i % 5) * 3 + i);
            }
        }
        src += body + "    return (total % 127) as i32;\n}\n";
        u32 saved = codegen_threads();
        codegen_set_threads(1);
        zirk_lower_count_scratch(true);
        std::string errors;
        i64 result = -1;
        bool lowered = lower_visit_run(src, "main", &errors, &result, [](const TacInstr &, u32) {});
        u64 peak = zirk_lower_scratch_peak(), made = zirk_lower_scratch_made();
        zirk_lower_count_scratch(false);
        codegen_set_threads(saved);
        ASSERT_TRUE(lowered) << k.what << ": " << errors;
        EXPECT_EQ(result, want % 127) << k.what;
        ASSERT_GT(peak, 0u) << k.what;
        // All of them at once, as when each pass's tables stayed, is peak == made.
        EXPECT_LT(peak * 4, made * 3) << k.what << ": " << peak << " held at once of " << made;
    }
}
