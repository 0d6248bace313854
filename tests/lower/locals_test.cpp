// Scalar locals whose address is never taken live in registers: their
// functions load and store no local slot, values merged by loops and
// branches stay right, and a local whose address is taken keeps its slot.
#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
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
