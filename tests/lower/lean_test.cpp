// What lowering leaves for the machine to run: index checks that the values
// an index can have already cover are gone and the others stay, narrow
// values are not wrapped again where every definition wrapped them, an
// inclusive loop compares once per pass, a loop over a string local reads
// its descriptor without copies, and a constant is made once per call; each
// program still computes what it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "tac/tac.h"
#include "tac/tac_text.h"
#include "lower_fixture.h"

namespace {

struct Outcome {
    bool lowered = false;
    u32 traps = 0, compares = 0, self_casts = 0, loop_casts = 0, ones = 0;
    i64 result = 0;
    std::string errors;
};

// Lowers src, counts in function fn, and runs main.
Outcome lower_and_run(const std::string &src, const char *fn) {
    Outcome o;
    o.lowered = lower_visit_run(src, fn, &o.errors, &o.result, [&](const TacInstr &in, u32 b) {
        o.traps += in.op == TAC_TRAP;
        o.compares += in.op >= TAC_CMP_EQ && in.op <= TAC_CMP_GE;
        o.loop_casts += in.op == TAC_CAST && b > 0;
        u32 from = in.extra & 0xFF;
        o.self_casts += in.op == TAC_CAST && from != RK_PTR && (in.extra >> 8) == from;
        o.ones += in.op == TAC_CONST_INT && in.a_kind == TAC_OPND_IMM && in.a.value == 1;
    });
    return o;
}

struct IndexCase {
    const char *name;
    const char *body;  // the function `f() -> i64`, with the globals it uses
    const char *fn;    // the function whose checks are counted
    bool checked;      // an index check stays in it
    i64 result;
};

// Each case's body with a main returning f(): whether fn keeps a check, and
// what f returns.
template <size_t N>
void run_index_cases(const IndexCase (&cases)[N]) {
    for (const IndexCase &k : cases) {
        SCOPED_TRACE(k.name);
        std::string src = std::string("@profile(t1);\n") + k.body + "pub fn main() -> i32 { return f() as i32; }\n";
        Outcome o = lower_and_run(src, k.fn);
        ASSERT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(o.traps > 0, k.checked);
        EXPECT_EQ(o.result, k.result);
    }
}

}  // namespace

// Indexes whose values are known from loop bounds, constants and `let`s
// (sums, products, masks, remainders of them) need no check; where a value
// may leave the array, or a narrow sum wraps, the check stays.
TEST(LowerLean, IndexChecksFollowTheValuesAnIndexCanHave) {
    static const IndexCase cases[] = {
        {"flat matrix by a let bound",
         "var a: [60]i64;\n"
         "fn f() -> i64 {\n"
         "    let n: i64 = 6;\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..10) { for (j in 0..n) { a[i * n + j] = i + j; } }\n"
         "    for (i in 0..10) { for (j in 0..n) { s += a[i * n + j]; } }\n"
         "    return s;\n"
         "}\n",
         "f", false, 10 * 15 + 6 * 45},
        {"a start from another loop's variable",
         "var b: [5]i64;\n"
         "fn f() -> i64 {\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..5) { for (j in i + 1..5) { b[j] += 1; s += b[j] * i; } }\n"
         "    return s;\n"
         "}\n",
         "f", false, 30},
        {"an inclusive bound, a constant count, a mask and a remainder",
         "const N = 8;\n"
         "var a: [10]i64;\n"
         "fn f() -> i64 {\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..=9) { a[i] = i; }\n"
         "    for (i in N) { s += a[i]; }\n"
         "    for (k in 0..100) { s += a[k & 7] + a[k % 10]; }\n"
         "    return s;\n"
         "}\n",
         "f", false, 28 + 342 + 450},
        {"a let made from a loop variable",
         "var a: [12]i64;\n"
         "fn f() -> i64 {\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..4) { let m = i * 3 + 2; a[m] = m; s += a[m]; }\n"
         "    return s;\n"
         "}\n",
         "f", false, 2 + 5 + 8 + 11},
        {"a bound the function is given",
         "var a: [8]i64;\n"
         "fn g(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { s += a[i]; } return s; }\n"
         "fn f() -> i64 { return g(8); }\n",
         "g", true, 0},
        {"an index one below the loop's start",
         "var a: [10]i64;\n"
         "fn f() -> i64 { var s: i64 = 0; for (i in 1..10) { s += a[i - 1]; } for (i in 0..9) { s += a[i + 1]; } return s; }\n",
         "f", false, 0},
        {"an index that may be one below the array",
         "var a: [10]i64;\n"
         "fn f() -> i64 { var s: i64 = 0; for (i in 0..10) { if (i > 0) { s += a[i - 1]; } } return s; }\n",
         "f", true, 0},
        {"an index one past the end",
         "var a: [10]i64;\n"
         "fn f() -> i64 { var s: i64 = 0; for (i in 0..10) { if (i < 9) { s += a[i + 1]; } } return s; }\n",
         "f", true, 0},
        {"a u8 sum that wraps",
         "var a: [50]i64;\n"
         "fn f() -> i64 {\n"
         "    a[44] = 7;\n"
         "    let x: u8 = 200;\n"
         "    let y: u8 = x + 100;\n"
         "    return a[y as i64];\n"
         "}\n",
         "f", true, 7},
    };
    run_index_cases(cases);
}

// A loop over a string local takes the descriptor's address once (in the
// entry block) and reads its length and bytes at every pass: no copy and no
// cast of the byte in the loop, and a body that makes the string longer is
// still seen by the loop.
TEST(LowerLean, StringLoopReadsTheLocalWithoutCopies) {
    Outcome o = lower_and_run("@profile(t1);\n"
                              "fn count() -> i64 {\n"
                              "    var text = \"a b  c\";\n"
                              "    var n: i64 = 0;\n"
                              "    for (c in text) { if (c == 32) { n += 1; } }\n"
                              "    return n;\n"
                              "}\n"
                              "fn grow() -> i64 {\n"
                              "    var s = \"aa\";\n"
                              "    var n: i64 = 0;\n"
                              "    for (c in s) { n += 1; if (c == 97) { s = s + \"b\"; } }\n"
                              "    return n;\n"
                              "}\n"
                              "pub fn main() -> i32 { return (count() * 10 + grow()) as i32; }\n",
                              "count");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(o.loop_casts, 0u);
    EXPECT_EQ(o.result, 3 * 10 + 4);
}

// An inclusive loop over values whose end + 1 cannot wrap is lowered as the
// exclusive loop to end + 1 is (one compare per pass); at the largest i64
// and u8 values it still stops at its end, and a float range whose steps
// miss its end stops past the last step inside it.
TEST(LowerLean, InclusiveLoopsCompareOncePerPass) {
    const char *src = "@profile(t1);\n"
                      "fn f() -> i64 { var s: i64 = 0; for (i in 1..=100) { s += i; } return s; }\n"
                      "fn g() -> i64 { var s: i64 = 0; for (i in 1..101) { s += i; } return s; }\n"
                      "pub fn main() -> i32 { return ((f() + g()) % 1000) as i32; }\n";
    Outcome o = lower_and_run(src, "f"), x = lower_and_run(src, "g");
    ASSERT_TRUE(o.lowered && x.lowered) << o.errors;
    EXPECT_EQ(o.compares, x.compares);
    EXPECT_EQ(o.result, 10100 % 1000);
    Outcome e = lower_and_run("@profile(t1);\n"
                              "fn f(top: i64, last: u8) -> i64 {\n"
                              "    var s: i64 = 0;\n"
                              "    for (i in top - 2..=top) { s += 1; }\n"
                              "    for (b in 250..=last) { s += 10; }\n"
                              "    let m: u8 = 255;\n"
                              "    for (b in 252..=m) { s += 100; }\n"
                              "    for (z in 0.25..=2.0) { s += 1000; }\n"
                              "    return s;\n"
                              "}\n"
                              "pub fn main() -> i32 { return f(9223372036854775807, 255) as i32; }\n",
                              "f");
    ASSERT_TRUE(e.lowered) << e.errors;
    EXPECT_EQ(e.result, 3 + 60 + 400 + 2000);
}

// Narrow locals that every assignment wraps are read without wrapping them
// again; one written through a pointer is still wrapped where it is read.
TEST(LowerLean, NarrowValuesAreWrappedOnce) {
    Outcome o = lower_and_run("@profile(t1);\n"
                              "fn mix(n: i64) -> i64 {\n"
                              "    var c: u8 = 0;\n"
                              "    var d: i16 = 0;\n"
                              "    var h: i64 = 0;\n"
                              "    for (i in 0..n) { c = c + 37; d = d - 1000; if (c > 128) { h += c as i64; } h += d as i64; }\n"
                              "    return h;\n"
                              "}\n"
                              "fn poke() -> i64 {\n"
                              "    var x: u8 = 5;\n"
                              "    let p = &x;\n"
                              "    *p = 250;\n"
                              "    return x as i64 + 10;\n"
                              "}\n"
                              "pub fn main() -> i32 { return (mix(100) % 100000 + poke() * 100000) as i32; }\n",
                              "mix");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(o.self_casts, 2u);  // the sums' own wraps, none at the reads
    i64 h = 0;
    u8 c = 0;
    i16 d = 0;
    for (int i = 0; i < 100; i++) {
        c = static_cast<u8>(c + 37);
        d = static_cast<i16>(d - 1000);
        if (c > 128) h += c;
        h += d;
    }
    EXPECT_EQ(o.result, ((h % 100000) + 260 * 100000));
}

// A narrow parameter, local or global widened to 64 bits is read without a
// wrap of its own (the widening takes only its width's bits); a widening to
// another narrow kind, and a compare, still read it wrapped.
TEST(LowerLean, ANarrowNameWidenedTo64BitsIsNotWrappedFirst) {
    const char *src = "@profile(t1);\n"
                      "var g: i8 = -3;\n"
                      "fn widen(c: u8, s: i8) -> i64 { return (c as i64) * 1000 + (s as i64) + (g as i64) + (s as u64 >> 60) as i64; }\n"
                      "fn narrow(c: u8, s: i8) -> i64 { let w = c as u16; if (s < 0) { return w as i64 + 1; } return w as i64; }\n"
                      "pub fn main() -> i32 {\n"
                      "    var x: u8 = 250;\n"
                      "    x = x + 10;\n"
                      "    return (widen(x, -5) * 10 + narrow(x, -1)) as i32;\n"
                      "}\n";
    struct Case {
        const char *fn;
        u32 self_casts;
    } cases[] = {{"widen", 0}, {"narrow", 2}};
    for (const Case &k : cases) {
        Outcome o = lower_and_run(src, k.fn);
        ASSERT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(o.self_casts, k.self_casts) << k.fn;
        EXPECT_EQ(o.result, (4 * 1000 - 5 - 3 + 15) * 10 + 5) << k.fn;
    }
}

// A function that needs the constant 1 in several places makes it once.
TEST(LowerLean, AConstantIsMadeOncePerCall) {
    Outcome o = lower_and_run("@profile(t1);\n"
                              "fn f(a: i64, b: i64) -> i64 { let x = a + 1; let y = b - 1; return x * y + 1; }\n"
                              "pub fn main() -> i32 { return f(4, 6) as i32; }\n",
                              "f");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(o.ones, 1u);
    EXPECT_EQ(o.result, 26);
}

// A constant made in a block, again in an arm of a condition that block
// does not run before, and again in blocks that it does run before is
// made twice: the later ones read the first. Where no block runs before
// another, each keeps its own.
TEST(LowerLean, AConstantIsSharedPastAnArmThatMadeItToo) {
    struct Case {
        const char *fn;
        u32 ones;
        i64 result;  // of f(2, 0) + f(0, 5) + f(1, 1)
    } cases[] = {
        {"fn f(a: i64, b: i64) -> i64 { if (a > 0) { let x = a * 1000 + 1; if (b > 0) { return x; } return x + 1; } "
         "return b + 1; }\n",
         2, 2002 + 6 + 1001},
        {"fn f(a: i64, b: i64) -> i64 { if (a > 0) { let x = a * 1000 + 1; if (b > 0) { return x; } if (b < -5) { return b + 1; } "
         "return x + 1; } return b + 1; }\n",
         2, 2002 + 6 + 1001},
        {"fn f(a: i64, b: i64) -> i64 { if (a > 0) { return a * 1000 + 1; } return b + 1; }\n", 2, 2001 + 6 + 1001},
    };
    for (const Case &k : cases) {
        Outcome o = lower_and_run(std::string("@profile(t1);\n") + k.fn +
                                      "pub fn main() -> i32 { return (f(2, 0) + f(0, 5) + f(1, 1)) as i32; }\n",
                                  "f");
        ASSERT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(o.ones, k.ones) << k.fn;
        EXPECT_EQ(o.result, k.result) << k.fn;
    }
}

namespace {

// The blocks of function fn as lowered, and main's result.
struct Blocks {
    bool lowered = false;
    std::vector<std::vector<TacInstr>> blocks;
    i64 result = 0;
    std::string errors;
};

Blocks lower_blocks(const std::string &src, const char *fn) {
    Blocks o;
    o.lowered = lower_visit_run(src, fn, &o.errors, &o.result, [&](const TacInstr &in, u32 b) {
        if (o.blocks.size() <= b) o.blocks.resize(b + 1);
        o.blocks[b].push_back(in);
    });
    return o;
}

// The instructions of fn's blocks that `is` picks.
template <class Is>
u32 count_where(const Blocks &o, Is is) {
    u32 n = 0;
    for (const auto &b : o.blocks)
        for (const TacInstr &in : b) n += is(in);
    return n;
}

// The instructions of op in fn's blocks.
u32 count_op(const Blocks &o, u32 op) {
    return count_where(o, [op](const TacInstr &in) { return in.op == op; });
}

// The copies of a word from one register to another.
u32 word_copies(const Blocks &o) {
    return count_where(o, [](const TacInstr &in) { return in.op == TAC_CAST && in.extra == (RK_PTR | (RK_PTR << 8)); });
}

struct ArrayCase {
    const char *body;  // statements of f, which sums into t
    bool checked;      // an index check stays in f
    i64 result;
};

// Runs each body in `f` over a 16-element global array holding 0..15, f
// taking n = 7 when `with_n`; checks whether an index check is left (a trap
// instruction) and f's result.
void expect_array_cases(const ArrayCase *cases, size_t count, bool with_n) {
    for (size_t i = 0; i < count; i++) {
        const ArrayCase &k = cases[i];
        std::string src = std::string("@profile(t1);\nvar a: [16]i64;\n") + (with_n ? "fn f(n: i64) -> i64 {\n" : "fn f() -> i64 {\n") +
                          "    for (i in 0..16) { a[i] = i; }\n"
                          "    var t: i64 = 0;\n    " +
                          k.body + "\n    return t;\n}\npub fn main() -> i32 { return f(" + (with_n ? "7" : "") +
                          ") as i32; }\n";
        Blocks x = lower_blocks(src, "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_TRAP) > 0, k.checked) << k.body;
        EXPECT_EQ(x.result, k.result) << k.body;
    }
}

// Jumps and branches into a block that holds only a jump, and jumps into a
// block that holds only a return.
u32 detours(const Blocks &o) {
    auto only = [&](i64 t, u32 op) {
        return t >= 0 && static_cast<size_t>(t) < o.blocks.size() && o.blocks[t].size() == 1 && o.blocks[t][0].op == op &&
               !(op == TAC_JUMP && o.blocks[t][0].a.value == t);
    };
    u32 n = 0;
    for (const auto &b : o.blocks) {
        if (b.empty()) continue;
        const TacInstr &t = b.back();
        if (t.op == TAC_JUMP) n += only(t.a.value, TAC_JUMP) + only(t.a.value, TAC_RET);
        if (t.op == TAC_BRANCH) n += only(t.b.value, TAC_JUMP) + only(t.extra, TAC_JUMP);
    }
    return n;
}

}  // namespace

// The ends of nested ifs inside a loop, of a match's arms and of an or
// returned as a value go straight to the loop's step, the code after them
// or the return, not through blocks that only jump on; a loop of nothing
// but jumps is lowered without hanging. The programs compute what they did.
TEST(LowerLean, ControlGoesStraightToWhereItEnds) {
    const char *src = "@profile(t1);\n"
                      "enum E { A, B, C }\n"
                      "fn spin() { while (true) {} }\n"
                      "fn vowel(c: i64) -> bool { return c == 97 || c == 101 || c == 105; }\n"
                      "fn f(n: i64) -> i64 {\n"
                      "    var s: i64 = 0;\n"
                      "    var e = E.A;\n"
                      "    for (i in 0..n) {\n"
                      "        if (i % 3 == 0) {\n"
                      "            if (i % 2 == 0) { s += 1; } else { s += 2; }\n"
                      "        } else if (i % 3 == 1) {\n"
                      "            if (vowel(i)) { s += 100; } else { s -= 1; }\n"
                      "        } else {\n"
                      "            match (e) { E.A => { e = E.B; } E.B => { e = E.C; s += 7; } E.C => { e = E.A; } }\n"
                      "        }\n"
                      "    }\n"
                      "    var k: i64 = 0;\n"
                      "    while (k < n) {\n"
                      "        k += 1;\n"
                      "        if (k == 5) { continue; }\n"
                      "        if (k > 150) { break; }\n"
                      "    }\n"
                      "    return s * 1000 + k;\n"
                      "}\n"
                      "pub fn main() -> i32 { return (f(200) % 1000000) as i32; }\n";
    i64 s = 0, k = 0;
    int e = 0;
    for (i64 i = 0; i < 200; i++) {
        if (i % 3 == 0) {
            s += i % 2 == 0 ? 1 : 2;
        } else if (i % 3 == 1) {
            s += (i == 97 || i == 101 || i == 105) ? 100 : -1;
        } else {
            if (e == 1) s += 7;
            e = (e + 1) % 3;
        }
    }
    while (k < 200) {
        k += 1;
        if (k > 150) break;
    }
    for (const char *fn : {"f", "vowel", "spin"}) {
        Blocks o = lower_blocks(src, fn);
        ASSERT_TRUE(o.lowered) << fn << ": " << o.errors;
        EXPECT_EQ(detours(o), 0u) << fn;
        EXPECT_EQ(o.result, (s * 1000 + k) % 1000000) << fn;
    }
}

// A call of a function without a result, as a statement, leaves no stand-in
// value behind: no constant in the caller is made and never read.
TEST(LowerLean, ACallWithoutResultLeavesNoValue) {
    Blocks o = lower_blocks("@profile(t1);\n"
                            "fn bump(p: *i64, by: i64) { *p += by; }\n"
                            "fn f(n: i64) -> i64 {\n"
                            "    var x: i64 = 1;\n"
                            "    bump(&x, 2);\n"
                            "    if (n > 3) { bump(&x, n); } else { bump(&x, 100); }\n"
                            "    bump(&x, 1000);\n"
                            "    return x;\n"
                            "}\n"
                            "pub fn main() -> i32 { return (f(5) + f(1) * 10000) as i32; }\n",
                            "f");
    ASSERT_TRUE(o.lowered) << o.errors;
    std::vector<u32> unread;
    for (const auto &b : o.blocks)
        for (const TacInstr &in : b)
            if (in.op == TAC_CONST_INT) unread.push_back(in.dst);
    for (const auto &b : o.blocks)
        for (const TacInstr &in : b)
            for (size_t k = 0; k < unread.size(); k++)
                if ((in.a_kind == TAC_OPND_REG && in.a.value == unread[k]) ||
                    (in.b_kind == TAC_OPND_REG && in.b.value == unread[k]))
                    unread.erase(unread.begin() + static_cast<long>(k--));
    EXPECT_TRUE(unread.empty()) << unread.size() << " constants are never read";
    EXPECT_EQ(o.result, (1 + 2 + 5 + 1000) + (1 + 2 + 100 + 1000) * 10000);
}

// A call whose narrow result a statement drops leaves no wrap of it to its
// width behind; a result that is read is wrapped once.
TEST(LowerLean, ADroppedNarrowResultIsNotWrapped) {
    Blocks o = lower_blocks("@profile(t1);\n"
                            "@link(\"c\")\n"
                            "extern fn abs(v: i32) -> i32;\n"
                            "fn bump(p: *i64, by: i64) -> i16 { *p += by; return (*p) as i16; }\n"
                            "fn f(n: i64) -> i64 {\n"
                            "    var x: i64 = 1;\n"
                            "    bump(&x, 2);\n"
                            "    abs(-3);\n"
                            "    let k = abs(-4) as i64;\n"
                            "    let j = bump(&x, n) as i64;\n"
                            "    return x + k * 100 + j * 10000;\n"
                            "}\n"
                            "pub fn main() -> i32 { return f(5) as i32; }\n",
                            "f");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(count_where(o, [](const TacInstr &in) { return in.op == TAC_CAST && (in.extra & 0xFF) * 0x101 == in.extra; }), 2u);
    EXPECT_EQ(o.result, 8 + 4 * 100 + 8 * 10000);
}

// A loop over a local string that nothing changes while it runs (the
// function may assign it elsewhere) reads its length and bytes once, before
// the loop; where the body assigns the string, or the function
// writes it through its address, each iteration reads them again and the
// loop sees the string as it is then.
TEST(LowerLean, AStringLoopReadsAKeptStringOnce) {
    Blocks o = lower_blocks("@profile(t1);\n"
                            "fn sum(k: i64) -> i64 {\n"
                            "    var t = \"he\";\n"
                            "    t = t + \"llo\";\n"
                            "    var s: i64 = k;\n"
                            "    for (c in t) { s = s * 3 + (c as i64); }\n"
                            "    return s;\n"
                            "}\n"
                            "pub fn main() -> i32 { return (sum(1) % 1000000) as i32; }\n",
                            "sum");
    ASSERT_TRUE(o.lowered) << o.errors;
    u32 in_loop = 0;
    for (size_t b = 1; b < o.blocks.size(); b++)
        for (const TacInstr &in : o.blocks[b]) in_loop += in.op == TAC_LOAD_FIELD;
    EXPECT_EQ(in_loop, 0u);
    i64 s = 1;
    for (char ch : std::string("hello")) s = s * 3 + ch;
    EXPECT_EQ(o.result, s % 1000000);
    struct Case {
        const char *src;
        i64 result;
    } cases[] = {
        {"fn f() -> i64 {\n"
         "    var t = \"a\";\n"
         "    var n: i64 = 0;\n"
         "    for (c in t) { if (n < 3) { t = t + \"b\"; } n += 1; }\n"
         "    return n;\n"
         "}\n",
         4},
        {"fn f() -> i64 {\n"
         "    var t = \"a\";\n"
         "    let p = &t;\n"
         "    var n: i64 = 0;\n"
         "    for (c in t) { if (n < 2) { *p = *p + \"bc\"; } n += 1; }\n"
         "    return n;\n"
         "}\n",
         5},
    };
    for (const Case &k : cases) {
        std::string src = std::string("@profile(t1);\n") + k.src + "pub fn main() -> i32 { return f() as i32; }\n";
        Blocks x = lower_blocks(src, "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(x.result, k.result) << k.src;
    }
}

// A range loop bounded by a local that nothing changes while it runs
// compares against the local itself, with no copy of it made at each start
// of the loop; a bound the body assigns, or writes through its address, is
// still the value it had when the loop began.
TEST(LowerLean, ARangeBoundIsNotCopied) {
    Blocks o = lower_blocks("@profile(t1);\n"
                            "var g: [64]i64;\n"
                            "fn f(n: i64) -> i64 {\n"
                            "    let m = n / 2;\n"
                            "    var s: i64 = 0;\n"
                            "    for (i in 0..n) { for (j in 0..m) { s += i * j; } }\n"
                            "    for (i in n) { s += 1; }\n"
                            "    return s;\n"
                            "}\n"
                            "pub fn main() -> i32 { return f(10) as i32; }\n",
                            "f");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(word_copies(o), 0u);
    EXPECT_EQ(o.result, 45 * 10 + 10);
    struct Case {
        const char *fn;
        i64 result;
    } cases[] = {
        {"fn f(n: i64) -> i64 { var k = n; var c: i64 = 0; for (i in 0..k) { k -= 1; c += 1; } return c * 100 + k; }\n",
         10 * 100 + 0},
        {"fn f(n: i64) -> i64 { var k = n; let p = &k; var c: i64 = 0; for (i in 0..k) { *p -= 2; c += 1; } return c * 100 + k; }\n",
         10 * 100 - 10},
        {"var gk: i64 = 0;\n"
         "fn f(n: i64) -> i64 { gk = n; var c: i64 = 0; for (i in 0..gk) { gk -= 1; c += 1; } return c * 100 + gk; }\n",
         10 * 100 + 0},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\n") + k.fn + "pub fn main() -> i32 { return f(10) as i32; }\n", "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An index checked again on the only way on from its first check, neither
// the index nor the bound written between, is checked once: the swap of two
// elements checks each index once. Where the index changed, or the first
// access fails, the check still traps.
TEST(LowerLean, AnIndexIsCheckedOnceOnItsWay) {
    const char *globals = "@profile(t1);\nvar v: [8]i64;\n";
    std::string swap = std::string(globals) +
                       "fn swap(i: i64, j: i64) { let t = v[i]; v[i] = v[j]; v[j] = t; }\n"
                       "pub fn main() -> i32 {\n"
                       "    for (k in 0..8) { v[k] = k * 10; }\n"
                       "    swap(2, 5);\n"
                       "    swap(5, 7);\n"
                       "    return (v[2] + v[5] * 100 + v[7] * 10000) as i32;\n"
                       "}\n";
    Blocks o = lower_blocks(swap, "swap");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(count_op(o, TAC_CMP_LT), 2u);
    EXPECT_EQ(o.result, 50 + 70 * 100 + 20 * 10000);
    struct Case {
        const char *fn;
        const char *main;
        i64 result;
    } cases[] = {
        // the first access fails
        {"fn f(i: i64) -> i64 { let t = v[i]; v[i] = t + 1; return v[i]; }\n", "return f(8) as i32;", 101},
        {"fn f(i: i64) -> i64 { let t = v[i]; v[i] = t + 1; return v[i]; }\n", "return f(3) as i32;", 1},
        // the index changes between the accesses
        {"fn f(i: i64) -> i64 { var j = i; let a = v[j]; j += 5; return a + v[j]; }\n", "return f(4) as i32;", 101},
        {"fn f(i: i64) -> i64 { var j = i; let a = v[j]; j += 3; return a + v[j]; }\n", "return f(4) as i32;", 0},
        // checked again in a loop entered from two places
        {"fn f(n: i64) -> i64 { var s: i64 = 0; var j: i64 = 0; while (j < n) { s += v[j]; v[j] = 1; j += 1; } return s + v[0]; }\n",
         "return f(9) as i32;", 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string(globals) + k.fn + "pub fn main() -> i32 { " + k.main + " }\n", "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(x.result, k.result) << k.fn << k.main;
    }
}

// The old value of a compound assignment's local and the value a match looks
// at are read from the local's register where they are used, even past the
// index checks of the right side; a right side that changes the local through
// its address still adds to the value from before.
TEST(LowerLean, ACompoundAssignmentAndAMatchReadTheLocal) {
    struct Case {
        const char *fn;
        u32 copies;
        i64 result;
    } cases[] = {
        {"var a: [16]i64;\n"
         "fn f(n: i64) -> i64 {\n"
         "    for (i in 0..16) { a[i] = i * i; }\n"
         "    var s: i64 = 0;\n"
         "    var j = n;\n"
         "    while (j > 0) { s += a[j] - a[j - 1]; j -= 1; }\n"
         "    return s;\n"
         "}\n",
         1, 100},
        {"enum St { A, B, C }\n"
         "fn f(n: i64) -> i64 {\n"
         "    var st = St.A;\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..n) {\n"
         "        match (st) {\n"
         "            St.A => { s += 1; st = St.B; }\n"
         "            St.B => { s += 10; st = St.C; }\n"
         "            St.C => { s += 100; st = St.A; }\n"
         "        }\n"
         "    }\n"
         "    return s;\n"
         "}\n",
         0, 1 + 10 + 100 + 1 + 10 + 100 + 1 + 10 + 100 + 1},
        {"fn bump(p: *i64) -> i64 { *p += 5; return 1; }\n"
         "fn f(n: i64) -> i64 { var s = n; s += bump(&s); return s; }\n",
         0, 11},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\n") + k.fn + "pub fn main() -> i32 { return f(10) as i32; }\n", "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(word_copies(x), k.copies) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A variable assigned a value made from its old value while the old value
// is still read (a pair of recurrences stepped together), a compound
// assignment whose right side is long, and a variable first set from a
// parameter nothing else reads take no copy; where an operand of the value
// changes before the assignment, or the parameter is read again, the copy
// stays (copies -1: not counted), and every result stays what it was.
TEST(LowerLean, AVariableTakesItsNewValueWithoutACopy) {
    struct Case {
        const char *fn;
        i32 copies;
        i64 result;
    } cases[] = {
        {"fn f(n: i64) -> i64 {\n"
         "    var zr: i64 = 3;\n"
         "    var zi: i64 = 5;\n"
         "    for (k in 0..n) {\n"
         "        let t = (zr * 3 - zi + k) & 1023;\n"
         "        zi = (zr + zi * 5) & 1023;\n"
         "        zr = t;\n"
         "    }\n"
         "    return zr * 1024 + zi;\n"
         "}\n",
         0, 185 * 1024 + 608},
        {"fn f(n: i64) -> i64 {\n"
         "    var a = n;\n"
         "    var b = n * 2;\n"
         "    for (k in 0..3) {\n"
         "        let t = a + b;\n"
         "        b = a;\n"
         "        a = t;\n"
         "    }\n"
         "    return a * 1000 + b;\n"
         "}\n",
         -1, 70 * 1000 + 40},
        {"struct P { x: i64; y: i64; w: i64; }\n"
         "var ps: [16]P;\n"
         "fn f(n: i64) -> i64 {\n"
         "    for (i in 0..16) { ps[i] = P { x: i, y: 2 * i, w: 3 }; }\n"
         "    var e: i64 = 0;\n"
         "    for (i in 0..16) { e += ps[i].w * (ps[i].x * ps[i].x + ps[i].y * ps[i].y) - ps[i].x; }\n"
         "    return e + n;\n"
         "}\n",
         0, 18480 + 10},
        {"fn f(n: i64) -> i64 { var m = n; var s: i64 = 0; while (m > 0) { s += m; m -= 1; } return s; }\n", 0, 55},
        {"fn f(n: i64) -> i64 { var m = n; var s: i64 = 0; while (m > 0) { s += m; m -= 1; } return s + n; }\n", -1, 65},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\n") + k.fn + "pub fn main() -> i32 { return f(10) as i32; }\n", "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        if (k.copies >= 0) {
            EXPECT_EQ(word_copies(x), static_cast<u32>(k.copies)) << k.fn;
        }
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A global's address is made once per call: before a loop rather than on
// every pass, and, without a loop, once where it is first needed on the way
// to its later uses; a constant made again after a block that always runs
// before is the one made there. Where two branches each use the address, each
// makes it, and the results stay what they were.
TEST(LowerLean, AGlobalsAddressIsMadeOncePerCall) {
    struct Case {
        const char *fn;
        u32 addrs, sevens;
        i64 result;
    } cases[] = {
        {"fn f(n: i64) -> i64 {\n"
         "    var s: i64 = 0;\n"
         "    for (i in 0..n) { a[i] = i; b[i] = i * 7; }\n"
         "    for (i in 0..n) { s += a[i] + b[i]; }\n"
         "    return s;\n"
         "}\n",
         2, 1, 45 * 8},
        {"fn f(n: i64) -> i64 {\n"
         "    if (n > 3) {\n"
         "        a[1] = n * 7;\n"
         "        if (n > 5) { a[2] = a[1] * 7; }\n"
         "        return a[1] + a[2] + n % 7;\n"
         "    }\n"
         "    return 0;\n"
         "}\n",
         1, 1, 70 + 490 + 3},
        {"fn f(n: i64) -> i64 {\n"
         "    if (n > 3) { a[1] = n * 7; } else { a[1] = n - 7; }\n"
         "    return a[1];\n"
         "}\n",
         3, 2, 70},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar a: [16]i64;\nvar b: [16]i64;\n") + k.fn +
                                    "pub fn main() -> i32 { return f(10) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_GLOBAL_ADDR), k.addrs) << k.fn;
        EXPECT_EQ(count_where(x, [](const TacInstr &in) { return in.op == TAC_CONST_INT && in.a.value == 7; }), k.sevens) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A while loop over a variable that starts at a known value just before the
// loop and only grows by a constant step indexes without a check up to the
// body's first step; an index read after the step, a variable that may also
// shrink, start below zero or change through its address keeps its check,
// and such a check still traps.
TEST(LowerLean, AWhileLoopsStepIsFollowed) {
    const ArrayCase cases[] = {
        {"var s: i64 = 0; while (s <= 15) { t += a[s]; s += 3; }", false, 0 + 3 + 6 + 9 + 12 + 15},
        {"var s: i64 = 1; while (s < 16) { t += a[s]; s += 2; t += 1; s += 2; }", false, 1 + 5 + 9 + 13 + 4},
        {"var s: i64 = 0; t = 1; while (s < 16) { t += a[s]; s += 3; }", true, 1 + 0 + 3 + 6 + 9 + 12 + 15},
        {"var s: i64 = 0; while (s < 16) { s += 3; t += a[s]; }", true, 101},
        {"var s: i64 = 0; while (s < 16) { t += a[s]; s += 3; if (t > 5) { s -= 20; } }", true, 101},
        {"var s: i64 = -3; while (s < 16) { t += a[s]; s += 3; }", true, 101},
        {"var s: i64 = 0; let p = &s; while (s < 16) { t += a[s]; *p -= 5; s += 3; }", true, 101},
        {"var s: i64 = 0; while (s < 17) { t += a[s]; s += 4; }", true, 101},
    };
    expect_array_cases(cases, sizeof cases / sizeof cases[0], false);
}

// The same for a variable that counts down to a bound it stays above: reads
// at it and below it down to the bound need no check; a start past the end,
// a bound below zero, a read after the step, a variable that may also grow
// or change through its address keeps its check, and such a check traps.
TEST(LowerLean, AWhileLoopCountingDownIsFollowed) {
    const ArrayCase cases[] = {
        {"var j: i64 = 15; while (j > 0) { t += a[j] - a[j - 1]; j -= 1; }", false, 15},
        {"var j: i64 = 15; while (j >= 0) { t += a[j]; j -= 1; }", false, 120},
        {"var j: i64 = 15; while (j > 1) { t += a[j - 2]; j -= 3; t += 1; }", false, 13 + 10 + 7 + 4 + 1 + 5},
        {"var j: i64 = 16; while (j > 0) { t += a[j]; j -= 1; }", true, 101},
        {"var j: i64 = 15; while (j >= -1) { t += a[j]; j -= 1; }", true, 101},
        {"var j: i64 = 15; while (j > 0) { t += a[j - 2]; j -= 1; }", true, 101},
        {"var j: i64 = 15; while (j >= 0) { j -= 1; t += a[j]; }", true, 101},
        {"var j: i64 = 15; while (j > 0) { t += a[j]; j -= 1; if (t > 40) { j += 20; } }", true, 101},
        {"var j: i64 = 15; let p = &j; while (j > 0) { t += a[j]; *p += 5; j -= 1; }", true, 101},
        {"var j: i64 = 15; while (j > 0) { t += a[j]; j += 1; }", true, 101},
    };
    expect_array_cases(cases, sizeof cases / sizeof cases[0], false);
}

// A `var` that starts at a known value and is only ever assigned literals or
// masks indexes without a check; a literal past the end, a compound step, a
// sum without a mask, a write through its address or a mask wider than the
// array keeps the check, and such a check traps.
TEST(LowerLean, AMaskedVarIndexesWithoutChecks) {
    // The first case's sum: 20 steps of three around 16 slots from 7 * 31 & 15.
    i64 walk = 0;
    for (i64 i = 0, h = (7 * 31) & 15; i < 20; i++, h = (h + 3) & 15) walk += h;
    const ArrayCase cases[] = {
        {"var h = (n * 31) & 15; for (i in 0..20) { t += a[h]; h = (h + 3) & 15; }", false, walk},
        {"var h: i64 = 2; while (a[h] != 0 && a[h] != 9) { h = (h + 1) & 15; if (t > 100) { h = 0; } t += h; }", false,
         3 + 4 + 5 + 6 + 7 + 8 + 9},
        {"var h: i64 = 3; t += a[h]; h = 16; t += a[h];", true, 101},
        {"var h = n & 15; h += 9; t += a[h];", true, 101},
        {"var h = n & 15; h = h + 9; t += a[h];", true, 101},
        {"var h = n & 15; let p = &h; *p = 99; t += a[h];", true, 101},
        {"var h = (n * 3) & 31; t += a[h];", true, 101},
    };
    expect_array_cases(cases, sizeof cases / sizeof cases[0], true);
}

// Past an index check that a check before it made needless, the rest of the
// statement is the same block: no jump is left where the way in is the only
// one. A join of two ways keeps its jump, and so does the step of a loop
// whose body calls (the machine's optimiser keeps that step apart).
TEST(LowerLean, AJumpIntoABlockEnteredOnceIsItsCode) {
    struct Case {
        const char *fn;
        const char *main;
        bool jumps;
        i64 result;
    } cases[] = {
        {"fn f(p: i64, d: i64) { pegs[p][tops[p]] = d; tops[p] += 1; }\n",
         "f(1, 7); f(1, 9); return (pegs[1][0] * 100 + pegs[1][1] * 10 + tops[1]) as i32;", false, 792},
        {"fn f(p: i64, d: i64) { pegs[p][tops[p]] = d; tops[p] += 1; }\n", "f(3, 7); return 0;", false, 101},
        {"fn f(p: i64, d: i64) { tops[p] = d; pegs[p][tops[p]] = d; }\n", "f(2, 16); return 0;", false, 101},
        {"fn f(p: i64, d: i64) { var s: i64 = 0; if (p > d) { s = tops[p]; } else { s = tops[d]; } tops[0] = s + 1; }\n",
         "tops[2] = 5; f(1, 2); return tops[0] as i32;", true, 6},
        {"fn f(p: i64, d: i64) { if (p > d) { tops[p] = 1; } let s = p * d + p * 4 + 1; tops[d] += s; }\n",
         "f(2, 1); return (tops[2] * 100 + tops[1]) as i32;", true, 100 + 11},
        {"fn g(i: i64) { tops[1] += i; }\nfn f(p: i64, d: i64) { for (i in p..d) { g(i); } }\n", "f(1, 5); return tops[1] as i32;", true,
         1 + 2 + 3 + 4},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar pegs: [3][16]i64;\nvar tops: [3]i64;\n") + k.fn +
                                    "pub fn main() -> i32 { " + k.main + " }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_JUMP) > 0, k.jumps) << k.fn << k.main;
        EXPECT_EQ(x.result, k.result) << k.fn << k.main;
    }
}

// An element's address taken again in the same call, from the same index
// that nothing changed in between (a variable a loop steps, within one
// pass; a parameter, past a join), is the one taken first; an index that changes in between is
// scaled again.
TEST(LowerLean, AnAddressIsComputedOncePerValue) {
    struct Case {
        const char *fn;
        u32 muls;
        i64 result;
    } cases[] = {
        {"fn f(i: i64) -> i64 { v[i] = v[i] + 3; v[i] *= 2; return v[i]; }\n", 2, 2 * (3 + 3)},
        {"fn f(i: i64) -> i64 { let j = i + 1; v[j] = v[i] + 1; return v[j] + v[i]; }\n", 2, 4 + 3},
        {"fn f(i: i64) -> i64 { var s: i64 = v[i]; if (i > 2) { s += 10; } return s + v[i]; }\n", 1, 3 + 10 + 3},
        {"fn f(i: i64) -> i64 { var j = i; let a = v[j]; j += 2; return a + v[j]; }\n", 2, 3 + 5},
        {"fn f(i: i64) -> i64 { var s: i64 = 0; var j = i; while (j < 8) { s += v[j] * 10 + v[j]; j += 1; } return s; }\n",
         2, 11 * (3 + 4 + 5 + 6 + 7)},
        {"fn f(i: i64) -> i64 { var s: i64 = 0; var j = i; while (j < 7) { let a = v[j]; j += 1; s += a * 10 + v[j]; } return s; }\n",
         3, (3 + 4 + 5 + 6) * 10 + 4 + 5 + 6 + 7},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar v: [8]i64;\n") + k.fn +
                                    "pub fn main() -> i32 { for (k in 0..8) { v[k] = k; } return f(3) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_MUL), k.muls) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// The instructions of the blocks reached from the entry that `is` picks.
static u32 reachable_ops(const Blocks &o, bool (*is)(u32 op)) {
    std::vector<bool> seen(o.blocks.size(), false);
    std::vector<size_t> work = {0};
    u32 n = 0;
    while (!work.empty()) {
        size_t b = work.back();
        work.pop_back();
        if (b >= o.blocks.size() || seen[b]) continue;
        seen[b] = true;
        for (const TacInstr &in : o.blocks[b]) {
            n += is(in.op);
            if (in.op == TAC_JUMP) work.push_back(static_cast<size_t>(in.a.value));
            if (in.op == TAC_BRANCH) {
                work.push_back(static_cast<size_t>(in.b.value));
                work.push_back(in.extra);
            }
            if (in.op == TAC_JUMP || in.op == TAC_BRANCH || in.op == TAC_RET) break;
        }
    }
    return n;
}

// Checks that can still run: the traps of the blocks reached from the entry.
static u32 reachable_traps(const Blocks &o) {
    return reachable_ops(o, [](u32 op) { return op == TAC_TRAP; });
}

// An index checked on the way into a condition of several tests is not
// checked again where the condition's body uses it, wherever lowering laid
// the blocks out; an index that changes on the way, or a use past a join of
// two ways, is checked again, and such a check still traps.
TEST(LowerLean, AConditionsIndexIsCheckedOnce) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 checks;
        i64 result;
    } cases[] = {
        {"fn f(c: i64) -> i64 { var n: i64 = 0; for (r in 0..8) { if (!up[r + c] && r != 3) { up[r + c] = true; n += 1; } } return n; }\n",
         0, 1, 7},
        {"fn f(c: i64) -> i64 { var n: i64 = 0; for (r in 0..8) { if (!up[r + c] && r != 3) { up[r + c] = true; n += 1; } } return n; }\n",
         8, 1, 101},
        {"fn f(c: i64) -> i64 { var n: i64 = 0; for (r in 0..7) { var j = r + c; if (!up[j] && r != 3) { j += 1; up[j] = true; n += 1; } } return n; }\n",
         8, 2, 101},
        {"fn f(c: i64) -> i64 { var n: i64 = 0; for (r in 0..8) { if (!up[r + c]) { n += 1; } else { n += 2; } up[r + c] = true; } return n; }\n",
         7, 2, 8},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar up: [15]bool;\n") + k.fn + "pub fn main() -> i32 { return f(" +
                                    std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(reachable_traps(x), k.checks) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A field loaded again with nothing between that may write memory, or
// loaded right after a whole word was stored to it, is the value known; a
// store or a call between loads it again. Functions without locals of
// their own are tidied too.
TEST(LowerLean, ALoadOfAKnownWordIsThatWord) {
    struct Case {
        const char *fn;
        u32 loads;
        i64 result;
    } cases[] = {
        {"fn f(p: *P) -> i64 { return p.a * p.a + p.b; }\n", 2, 3 * 3 + 4},
        {"fn f(p: *P) -> i64 { let x = p.a; p.b = 5; return x + p.a + p.b; }\n", 2, 3 + 3 + 5},
        {"fn f(p: *P) -> i64 { p.a = g + 1; return p.a * 2; }\n", 1, 16},
        {"fn f(p: *P) -> i64 { let x = p.a; bump(p); return x + p.a; }\n", 2, 3 + 4},
        {"fn f(p: *P) -> i64 { let q = &ps[1]; q.a = 9; let x = p.a; q.a = 11; return x * 100 + q.a + p.a; }\n", 2,
         300 + 11 + 3},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nstruct P { a: i64; b: i64; }\nvar ps: [2]P;\nvar g: i64 = 7;\n"
                                            "fn bump(p: *P) { p.a += 1; }\n") +
                                    k.fn + "pub fn main() -> i32 { ps[0].a = 3; ps[0].b = 4; return f(&ps[0]) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_PTR) + count_op(x, TAC_LOAD_FIELD) + count_op(x, TAC_LOAD_GLOBAL), k.loads) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// Along a run of blocks each entered only from the one before, a `let` of
// a field tested just before and a string's length read again are the
// values known (a string's case keeps p.a's load, the three of its copy
// out of the call's result and its first length);
// a variable given its zero first and a field's value where the test went
// one way, read where both ways meet, keeps its load, and so does one read
// ahead of that write in a loop; a call between loads the length again.
TEST(LowerLean, AKnownFieldIsReadFromItsRegisterAlongARun) {
    struct Case {
        const char *fn;
        u32 loads;
        i64 result;
    } cases[] = {
        {"fn f(p: *P) -> i64 { if (p.a == 0) { return 0; } let x = p.a; return x * 10 + p.b; }\n", 2, 34},
        {"fn f(p: *P) -> i64 { if (p.a != 3) { return 0; } let x = p.a; let y = p.a; return x + y; }\n", 1, 6},
        {"fn f(p: *P) -> i64 { var x: i64 = 0; if (p.a > 5) { x = p.a; } return x + p.a; }\n", 3, 3},
        {"fn f(p: *P) -> i64 { var s: i64 = 0; var x: i64 = 0; for (i in 0..3) { s += x; if (p.a > i) { let y = p.a; x = y; } } "
         "return s; }\n",
         2, 6},
        {"fn f(p: *P) -> i64 { let s = name(p.a); return s.len * 10 + s.len; }\n", 5, 33},
        {"fn f(p: *P) -> i64 { let s = name(p.a); let n = s.len; take(p); return n * 10 + s.len; }\n", 6, 33},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nstruct P { a: i64; b: i64; }\nvar ps: [2]P;\n"
                                            "fn name(n: i64) -> string { if (n == 3) { return \"abc\"; } return \"\"; }\n"
                                            "fn take(p: *P) { p.b += 1; }\n") +
                                    k.fn + "pub fn main() -> i32 { ps[0].a = 3; ps[0].b = 4; return f(&ps[0]) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_PTR) + count_op(x, TAC_LOAD_FIELD) + count_op(x, TAC_LOAD_GLOBAL), k.loads) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A while loop's step may be a value rather than a literal when every value
// it can have is positive (a range loop's variable, a `let` of one): reads
// up to the first step need no check. A step that may be zero or below, or
// a variable the body changes, keeps the check, and such a check traps.
TEST(LowerLean, AWhileLoopsVariableStepIsFollowed) {
    const ArrayCase cases[] = {
        {"for (p in 2..5) { var q = p * 2; while (q < 16) { t += a[q]; q += p; } }",
         false, (4 + 6 + 8 + 10 + 12 + 14) + (6 + 9 + 12 + 15) + (8 + 12)},
        {"for (p in 1..4) { let s = p * 3; var q: i64 = 15; while (q >= 0) { t += a[q]; q -= s; } }", false,
         (15 + 12 + 9 + 6 + 3 + 0) + (15 + 9 + 3) + (15 + 6)},
        {"for (p in 1..3) { var q: i64 = 1; while (q < 16) { t += a[q]; q += p - 1; if (t > 200) { break; } } }", true, 202},
        {"for (p in 1..3) { var q: i64 = 14; var s: i64 = 1; while (q < 16) { t += a[q]; q += s; s -= 3; } }", true, 101},
    };
    expect_array_cases(cases, sizeof cases / sizeof cases[0], false);
}

// Instructions of op in the blocks that are part of a loop (that control can
// leave and come back to), and the blocks that are.
static u32 ops_in_loops(const Blocks &o, u32 op) {
    const size_t nb = o.blocks.size();
    auto succs = [&](size_t b, std::vector<size_t> *out) {
        for (const TacInstr &in : o.blocks[b]) {
            if (in.op == TAC_JUMP) out->push_back(static_cast<size_t>(in.a.value));
            if (in.op == TAC_BRANCH) {
                out->push_back(static_cast<size_t>(in.b.value));
                out->push_back(in.extra);
            }
            if (in.op == TAC_JUMP || in.op == TAC_BRANCH || in.op == TAC_RET) return;
        }
        if (b + 1 < nb) out->push_back(b + 1);
    };
    u32 n = 0;
    for (size_t b = 0; b < nb; b++) {
        std::vector<bool> seen(nb, false);
        std::vector<size_t> work;
        succs(b, &work);
        bool back = false;
        while (!work.empty() && !back) {
            size_t s = work.back();
            work.pop_back();
            if (s >= nb || seen[s]) continue;
            seen[s] = true;
            back = s == b;
            succs(s, &work);
        }
        if (!back) continue;
        for (const TacInstr &in : o.blocks[b]) n += in.op == op;
    }
    return n;
}

// An operation of a loop's body on values the loop never changes (a row's
// offset in a loop over a column) is computed once before the loop; one on
// a value the body assigns stays in it, and an operation that can trap
// (a division) is not run where the loop would not have run it.
TEST(LowerLean, ALoopInvariantProductIsMadeBeforeTheLoop) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 muls;  // multiplications left in loops
        i64 result;
    } cases[] = {
        // The scale of the index by the element size stays in the loop; the
        // row offset goes before it.
        {"fn f(n: i64, i: i64) -> i64 { var s: i64 = 0; for (k in 0..n) { s += a[i * n + k]; } return s; }\n", 4, 1,
         8 + 9 + 10 + 11},
        {"fn f(n: i64, i: i64) -> i64 { var s: i64 = 0; for (k in 0..n) { s += a[i * n + k]; g(k); } return s; }\n", 4, 1,
         8 + 9 + 10 + 11},
        {"fn f(n: i64, i: i64) -> i64 { var s: i64 = 0; var m: i64 = 0; for (k in 0..n) { s += a[m * n + k]; m = i; } return s; }\n",
         4, 2, 0 + 9 + 10 + 11},
        {"fn f(n: i64, i: i64) -> i64 { var s: i64 = 0; for (k in 0..n - 4) { s += a[k] * i + 100 / (n - 4); } return s; }\n", 4,
         2, 0},
        {"fn f(n: i64, i: i64) -> i64 { var s: i64 = 0; for (k in 0..n - 4) { s += a[k] * i + 100 / (n - 4); } return s; }\n", 6,
         2, 2 + 2 * 50},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar a: [16]i64;\nvar h: i64;\nfn g(v: i64) { h += v; }\n") + k.fn +
                                    "pub fn main() -> i32 { for (i in 0..16) { a[i] = i; } return f(" + std::to_string(k.arg) +
                                    ", 2) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(ops_in_loops(x, TAC_MUL), k.muls) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An element beside one whose address a loop's body already has (a[j - 1]
// after a[j], a[j + 1] before a[j]) is reached from that address by a
// constant, without a product of its own; where the index changes between
// the two, each keeps its own.
TEST(LowerLean, ANeighbourElementIsReachedFromTheOthersAddress) {
    struct Case {
        const char *fn;
        u32 muls;  // multiplications left in loops (a product of two elements is one)
        i64 result;
    } cases[] = {
        {"fn f() -> i64 { var s: i64 = 0; for (j in 1..16) { s += a[j] - a[j - 1]; } return s; }\n", 1, 15},
        {"fn f() -> i64 { var s: i64 = 0; for (j in 0..15) { s += a[j + 1] * a[j]; } return s; }\n", 2, 1120},
        {"fn f() -> i64 { var s: i64 = 0; for (j in 2..16) { s += a[j - 2] + a[j - 1] * a[j]; } return s; }\n", 2,
         91 + 1120},
        {"fn f() -> i64 { var s: i64 = 0; var j: i64 = 15; while (j > 0) { s += a[j] - a[j - 1]; j -= 1; } return s; }\n", 1,
         15},
        {"fn f() -> i64 { var s: i64 = 0; var j: i64 = 15; while (j > 0) { let x = a[j]; j -= 1; s += x - a[j]; } return s; }\n",
         2, 15},
        {"fn f() -> i64 { var s: i64 = 0; for (j in 1..16) { s += b[j] - a[j - 1]; } return s; }\n", 2, 15 * 101},
        {"fn f() -> i64 { for (j in 1..16) { a[j - 1] = a[j] + 1; } return a[0] + a[14] + a[15]; }\n", 1, 2 + 16 + 15},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar a: [16]i64;\nvar b: [16]i64;\n") + k.fn +
                                    "pub fn main() -> i32 { for (i in 0..16) { a[i] = i; b[i] = i + 100; } return f() as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(ops_in_loops(x, TAC_MUL), k.muls) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An element's address is taken once in a long loop body: the table of
// values known along a run holds it past many other values made between.
TEST(LowerLean, AnAddressIsKeptAcrossALongBody) {
    std::string sum;
    u32 terms = 0;
    for (int m = 2; m <= 27; m++) {
        if (m == 8) continue;  // the element size: the index's own scale
        sum += (sum.empty() ? "j * " : " + j * ") + std::to_string(m);
        terms++;
    }
    std::string fn = "fn f() -> i64 { var s: i64 = 0; for (j in 0..8) { s += v[j]; s += " + sum + "; s += v[j]; } return s; }\n";
    Blocks x = lower_blocks("@profile(t1);\nvar v: [8]i64;\n" + fn +
                                "pub fn main() -> i32 { for (k in 0..8) { v[k] = k; } return (f() % 1000) as i32; }\n",
                            "f");
    ASSERT_TRUE(x.lowered) << x.errors;
    EXPECT_EQ(count_op(x, TAC_MUL), terms + 1) << fn;
    i64 weights = 0;
    for (int m = 2; m <= 27; m++) weights += m == 8 ? 0 : m;
    EXPECT_EQ(x.result, (2 * 28 + weights * 28) % 1000) << fn;
}

// A while loop counting up while its variable's square stays below a bound
// (a sieve's outer loop) keeps the variable below the bound's root, and a
// loop inside stepping from the square by it reads without checks. A start
// below zero, a bound past the array or a variable set otherwise than by a
// step keeps the check, and such a check traps.
TEST(LowerLean, ASquaresBoundIsFollowed) {
    const ArrayCase cases[] = {
        {"var p: i64 = 1; while (p * p <= 15) { t += a[p]; var q = p * p; while (q <= 15) { t += a[q]; q += p; } p += 1; }", false,
         1 + 120 + 2 + 54 + 3 + 36},
        {"var p: i64 = 2; while (p * p < 16) { t += a[p * 5]; p += 1; }", false, 10 + 15},
        {"var p: i64 = 1; while (p * p <= 16) { var q = p * p; while (q <= 16) { t += a[q]; q += p; } p += 1; }", true, 101},
        {"var p: i64 = -2; while (p * p <= 9) { t += a[p]; p += 1; }", true, 101},
        {"var p: i64 = 1; while (p * p <= 15) { t += a[p]; p = p * 5; }", true, 1},
    };
    expect_array_cases(cases, sizeof cases / sizeof cases[0], false);
}

// A global's store leaves what was loaded from another global known; a
// store to the same global, through a pointer, or a call between loads it
// again.
TEST(LowerLean, AGlobalsStoreKeepsOtherGlobalsKnown) {
    struct Case {
        const char *fn;
        u32 loads;
        i64 result;
    } cases[] = {
        {"fn f() -> i64 { let x = g1; g2 = x + 1; return x + g1 + g2; }\n", 2, 3 + 3 + 4},
        {"fn f() -> i64 { let x = g1; g1 = x + 1; return x + g1; }\n", 2, 3 + 4},
        {"fn f() -> i64 { let p = &g1; let x = g1; g2 = 1; *p = 9; return x + g1; }\n", 2, 3 + 9},
        {"fn f() -> i64 { let x = g1; g2 = 1; bump(); return x + g1; }\n", 2, 3 + 4},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar g1: i64 = 3;\nvar g2: i64;\nfn bump() { g1 += 1; }\n") + k.fn +
                                    "pub fn main() -> i32 { return f() as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_GLOBAL), k.loads) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A store into one global's element, or to a global, leaves what was
// loaded from another global's elements (and another global) known; a store
// into the same global at any index, through a pointer that may point into
// it, or a call between loads it again, and an index check between still
// traps.
TEST(LowerLean, AnElementsStoreKeepsOtherGlobalsKnown) {
    struct Case {
        const char *fn;
        u32 loads;
        i64 result;
    } cases[] = {
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; ta[j] = x + 1; return x + tb[i] + ta[j]; }\n", 1, 10 + 10 + 11},
        {"fn f(i: i64, j: i64) -> i64 { let x = g1 + tb[i]; ta[j] = x; return x + g1 + tb[i]; }\n", 2, 13 + 3 + 10},
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; g1 = x; return x + tb[i] + g1; }\n", 2, 10 + 10 + 10},
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; tb[j] = 5; return x + tb[i]; }\n", 2, 10 + 5},
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; tb[j + 1] = 5; return x + tb[i]; }\n", 2, 10 + 10},
        {"fn f(i: i64, j: i64) -> i64 { let p = &tb[j]; let x = tb[i]; ta[j] = 1; *p = 9; return x + tb[i]; }\n", 2, 10 + 9},
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; ta[j] = 1; bump(); return x + tb[i]; }\n", 2, 10 + 11},
        {"fn f(i: i64, j: i64) -> i64 { let x = tb[i]; ta[j + 3] = 1; return x + tb[i]; }\n", 1, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar ta: [4]i64;\nvar tb: [4]i64;\nvar g1: i64 = 3;\n"
                                            "fn bump() { tb[1] += 1; }\n") +
                                    k.fn + "pub fn main() -> i32 { for (k in 0..4) { tb[k] = k * 10; } return f(1, 1) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_PTR) + count_op(x, TAC_LOAD_GLOBAL), k.loads) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A field read or written through a pointer whose value stays the same
// (a parameter the body never writes, or within one block) is one field
// load or store, without the address made first; where the address is
// also passed on, the pointer changes between, or the pointer is null
// (which still traps), the results stay what they were.
TEST(LowerLean, AFieldThroughAPointerIsOneInstruction) {
    struct Case {
        const char *fn;
        const char *arg;
        u32 words;  // word loads and stores through an address left in f
        i64 result;
    } cases[] = {
        {"fn f(p: *P) -> i64 { p.c = p.b + 1; return p.b + p.c; }\n", "&gp[0]", 0, 2 + 3},
        {"fn f(p: *P) -> i64 { if (p.b > 1) { p.c += 10; } return p.c; }\n", "&gp[0]", 0, 13},
        {"fn f(p: *P) -> i64 { var q = p; var s: i64 = 0; for (i in 0..2) { s += q.b; q = &gp[1]; s += q.c * 10; } return s; }\n",
         "&gp[0]", 0, 2 + 60 + 5 + 60},
        {"fn f(p: *P) -> i64 { return take(&p.c) + p.c; }\n", "&gp[0]", 1, 3 + 3},
        {"fn f(p: *P) -> i64 { return p.c; }\n", "null", 0, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nstruct P { a: i64; b: i64; c: i64; }\nvar gp: [2]P;\n"
                                            "fn take(a: *i64) -> i64 { return *a; }\n") +
                                    k.fn + "pub fn main() -> i32 { gp[0] = P { a: 1, b: 2, c: 3 }; gp[1] = P { a: 4, b: 5, c: 6 }; "
                                           "let q: *P = " + k.arg + "; return f(q) as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_PTR) + count_op(x, TAC_STORE_PTR), k.words) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A field of a global array's element read or written within one block is
// one field load or store, without the address made first (the first field
// is read at the element's own address); a field whose address is also
// passed on keeps its add, and an index out of range still traps.
TEST(LowerLean, AFieldOfAGlobalsElementIsOneInstruction) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 fields;  // field loads and stores of one instruction in f
        i64 result;
    } cases[] = {
        {"fn f(i: i64) -> i64 { let dx = gp[i].b - gp[i].a; let dy = gp[i].c * dx; return dx + dy; }\n", 0, 2, 1 + 3},
        {"fn f(i: i64) -> i64 { gp[i].c = gp[i].a + gp[i].b; return gp[i].c * 10; }\n", 1, 2, 90},
        {"fn f(i: i64) -> i64 { var s: i64 = 0; for (j in 0..2) { s += gp[j].b * gp[i].a; } return s; }\n", 1, 1, 28},
        {"fn f(i: i64) -> i64 { return take(&gp[i].c) + gp[i].b; }\n", 0, 1, 3 + 2},
        {"fn f(i: i64) -> i64 { return gp[i].b; }\n", 2, 1, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nstruct P { a: i64; b: i64; c: i64; }\nvar gp: [2]P;\n"
                                            "fn take(a: *i64) -> i64 { return *a; }\n") +
                                    k.fn + "pub fn main() -> i32 { gp[0] = P { a: 1, b: 2, c: 3 }; gp[1] = P { a: 4, b: 5, c: 6 }; "
                                           "return f(" + std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_FIELD) + count_op(x, TAC_STORE_FIELD), k.fields) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// A field read or written through a pointer loaded once, past an early
// return, is one field load or store also in the blocks after the
// pointer's own that only it leads into; a pointer loaded in each pass of a
// loop, one written on two ways (also after a field's address was taken
// from it) or a field whose address is passed on keeps its add, and a null
// pointer still traps.
TEST(LowerLean, AFieldThroughAPointerLoadedOnceIsOneInstructionInLaterBlocks) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 words;  // word loads and stores through an address left in f, with the pointer's own load
        i64 result;
    } cases[] = {
        {"fn f(k: i64) -> i64 { if (k > 5) { return 0; } let q = pp[k & 1]; q.c += 1; if (q.b > 1) { q.c += 10; } "
         "return q.c + q.a; }\n",
         0, 2, 14 + 1},
        {"fn f(k: i64) -> i64 { var s: i64 = 0; for (i in 0..k) { let q = pp[i & 1]; q.c += 1; if (q.b > 1) { q.c += 10; } "
         "s += q.c; } return s; }\n",
         2, 5, 14 + 17},
        {"fn f(k: i64) -> i64 { var q = pp[0]; if (k > 1) { q = pp[1]; } q.c += 1; if (q.b > 4) { q.c += 10; } return q.c; }\n",
         2, 4, 17},
        {"fn f(k: i64) -> i64 { if (k > 5) { return 0; } let q = pp[k & 1]; q.c += 1; if (q.b > 1) { q.c += take(&q.c); } "
         "return q.c; }\n",
         1, 5, 14},
        {"fn f(k: i64) -> i64 { var q = pp[0]; let a = &q.c; if (k > 1) { q = pp[1]; } *a += 1; return gp[0].c * 10 + gp[1].c; }\n",
         2, 3, 40 + 6},
        {"fn f(k: i64) -> i64 { if (k > 5) { return 0; } let q = pp[k]; q.c += 1; if (q.b > 1) { q.c += 10; } return q.c; }\n",
         2, 1, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nstruct P { a: i64; b: i64; c: i64; }\nvar gp: [2]P;\nvar pp: [3]*P;\n"
                                            "fn take(a: *i64) -> i64 { return *a; }\n") +
                                    k.fn + "pub fn main() -> i32 { gp[0] = P { a: 1, b: 2, c: 3 }; gp[1] = P { a: 4, b: 5, c: 6 }; "
                                           "pp[0] = &gp[0]; pp[1] = &gp[1]; return f(" + std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_op(x, TAC_LOAD_PTR) + count_op(x, TAC_STORE_PTR), k.words) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An index that needs no check (also through a pointer to the array)
// leaves no constant of its array's length behind; an index that does (a
// remainder of a value that may be negative, a parameter) keeps the length
// for its check, and the check still traps.
TEST(LowerLean, AnIndexWithoutACheckLeavesNoLength) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 lengths;  // constants of 4093, the arrays' length, in f
        i64 result;
    } cases[] = {
        {"fn f(k: i64) -> i64 { let h = k & 4092; t[h] = k; return t[h] + t[3]; }\n", 9, 0, 9 + 0},
        {"fn f(k: i64) -> i64 { let p = &t; let h = k & 4092; p[h] = 5; g(); return t[h]; }\n", 9, 0, 5},
        {"fn f(k: i64) -> i64 { let h = k % 4091; t[h] = 4; g(); return t[h] + 1; }\n", 9, 1, 5},
        {"fn f(k: i64) -> i64 { t[k] = 4; return t[k] + 1; }\n", 4093, 1, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar t: [4093]i64;\nfn g() -> i32 { return 1; }\n") + k.fn +
                                    "pub fn main() -> i32 { return f(" + std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_where(x, [](const TacInstr &in) { return in.op == TAC_CONST_INT && in.a.value == 4093; }), k.lengths)
            << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An index checked before a condition, both of whose ways join again, is
// not checked again after the join for an array of the same length; one of
// another length, or an index the condition changes, is, and such a check
// still traps.
TEST(LowerLean, AnIndexIsCheckedOncePastAJoin) {
    struct Case {
        const char *fn;
        i64 arg;
        u32 checks;
        i64 result;
    } cases[] = {
        {"fn f(k: i64) -> i64 { let h = pick(k); if (t[h] == 0) { t[h] = k; n += 1; } c[h] += 1; return n * 10 + c[h]; }\n", 3, 1,
         11},
        {"fn f(k: i64) -> i64 { let h = pick(k); if (t[h] == 0) { t[h] = k; n += 1; } d[h] += 1; return n * 10 + d[h]; }\n", 3, 2,
         11},
        {"fn f(k: i64) -> i64 { var h = pick(k); if (t[h] == 0) { h += 8; } c[h] += 1; return c[h]; }\n", 5, 2, 101},
    };
    for (const Case &k : cases) {
        Blocks x = lower_blocks(std::string("@profile(t1);\nvar t: [8]i64;\nvar c: [8]i64;\nvar d: [9]i64;\nvar n: i64;\n"
                                            "fn pick(k: i64) -> i64 { return k; }\n") +
                                    k.fn + "pub fn main() -> i32 { return f(" + std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(reachable_traps(x), k.checks) << k.fn;
        EXPECT_EQ(x.result, k.result) << k.fn;
    }
}

// An index that a call returns needs no check when every `return` of the
// callee gives a value the array holds (masked variables, remainders,
// literals, a recursive call masked); a callee whose result is not known
// that way (a variable reassigned otherwise or through its address, a name
// declared also in an inner block, a narrowing cast, a parameter, a global, a
// recursive call's own value) or an array too short keeps the check, and
// the check still traps.
TEST(LowerLean, AnIndexACallReturnsIsCheckedByWhatTheCalleeReturns) {
    static const IndexCase cases[] = {
        {"a probe's slot",
         "var t: [16]i64;\n"
         "fn slot(k: i64) -> i64 {\n"
         "    var h = (k * 7) & 15;\n"
         "    while (t[h] != 0 && t[h] != k) { h = (h + 1) & 15; }\n"
         "    return h;\n"
         "}\n"
         "fn f() -> i64 {\n"
         "    var s: i64 = 0;\n"
         "    for (k in 1..10) { let h = slot(k); if (t[h] == 0) { t[h] = k; } s += t[h]; }\n"
         "    return s + t[slot(3)];\n"
         "}\n",
         "f", false, 45 + 3},
        {"a remainder, and a literal on another way",
         "var a: [10]i64;\n"
         "fn pick(k: i64) -> i64 {\n"
         "    if (k < 0) { return 9; }\n"
         "    let m = k & 1023;\n"
         "    return m % 10;\n"
         "}\n"
         "fn f() -> i64 { a[pick(-4)] = 5; a[pick(37)] = 6; return a[9] * 10 + a[7]; }\n",
         "f", false, 56},
        {"a recursive call masked",
         "var a: [4]i64;\n"
         "fn g(k: i64) -> i64 { if (k > 0) { return g(k - 1) & 3; } return 2; }\n"
         "fn f() -> i64 { a[g(5)] = 7; return a[g(0)] + a[g(1)]; }\n",
         "f", false, 14},
        {"an array shorter than the mask",
         "var a: [12]i64;\n"
         "fn g(k: i64) -> i64 { return k & 15; }\n"
         "fn f() -> i64 { return a[g(3)] + a[g(13)]; }\n",
         "f", true, 101},
        {"a variable reassigned by a sum",
         "var a: [16]i64;\n"
         "fn g(k: i64) -> i64 { var h = k & 7; h = h + 9; return h; }\n"
         "fn f() -> i64 { return a[g(7)]; }\n",
         "f", true, 101},
        {"a variable stepped by a compound assignment",
         "var a: [16]i64;\n"
         "fn g(k: i64) -> i64 { var h = k & 7; h += 9; return h; }\n"
         "fn f() -> i64 { return a[g(7)]; }\n",
         "f", true, 101},
        {"a variable written through its address",
         "var a: [8]i64;\n"
         "fn g(k: i64) -> i64 { var h = k & 7; let p = &h; *p = 40; return h; }\n"
         "fn f() -> i64 { return a[g(1)]; }\n",
         "f", true, 101},
        {"a name declared also in an inner block",
         "var a: [8]i64;\n"
         "fn g(k: i64) -> i64 { if (k > 100) { let h = k; return h; } var h = k & 7; return h; }\n"
         "fn f() -> i64 { return a[g(3)] + a[g(200)]; }\n",
         "f", true, 101},
        {"a narrowing cast",
         "var a: [256]i64;\n"
         "fn g(k: i64) -> i64 { return ((k & 255) as i8) as i64; }\n"
         "fn f() -> i64 { return a[g(200)]; }\n",
         "f", true, 101},
        {"a parameter",
         "var a: [8]i64;\n"
         "fn g(k: i64) -> i64 { return k; }\n"
         "fn f() -> i64 { return a[g(9)]; }\n",
         "f", true, 101},
        {"a global",
         "var a: [8]i64;\n"
         "var at: i64 = 3;\n"
         "fn g() -> i64 { return at & 7; }\n"
         "fn h() -> i64 { return at; }\n"
         "fn f() -> i64 { at = 8; return a[g()] + a[h()]; }\n",
         "f", true, 101},
        {"a recursive call's own value",
         "var a: [4]i64;\n"
         "fn g(k: i64) -> i64 { if (k > 0) { return g(k - 1) + 1; } return 2; }\n"
         "fn f() -> i64 { return a[g(1)] + a[g(2)]; }\n",
         "f", true, 101},
    };
    run_index_cases(cases);
}

// A range loop whose start is known to lie below its end goes into its body
// without testing; one that may be empty tests on the way in, and runs its
// body no time when it is.
TEST(LowerLean, ARangeKnownNotEmptyIsEnteredWithoutATest) {
    struct Case {
        const char *body;  // the loop of `f(n: i64) -> i64`, adding to `s`
        i64 arg;
        u32 compares;
        i64 result;
    } cases[] = {
        {"for (i in 0..8) { s += i; }", 0, 1, 28},
        {"let m: i64 = 4; for (i in 2..=m) { s += i; }", 0, 1, 9},
        {"for (i in 3..=3) { s += i; }", 0, 1, 3},
        {"for (i in 0..n) { s += i; }", 0, 2, 0},
        {"for (i in 0..n) { s += i; }", 4, 2, 6},
        {"let a: i64 = n & 7; for (i in a..5) { s += i; }", 6, 2, 0},
        {"for (i in 5..5) { s += i; }", 0, 2, 0},
        {"for (i in 5..=4) { s += i; }", 0, 2, 0},
    };
    for (const Case &k : cases) {
        Blocks o = lower_blocks(std::string("@profile(t1);\nfn f(n: i64) -> i64 { var s: i64 = 0; ") + k.body +
                                    " return s; }\npub fn main() -> i32 { return f(" + std::to_string(k.arg) + ") as i32; }\n",
                                "f");
        ASSERT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(reachable_ops(o, [](u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }), k.compares) << k.body;
        EXPECT_EQ(o.result, k.result) << k.body;
    }
}

// The walk along a block's instructions keeps a whole word stored as what a
// load of it gives, held in the register stored. Where that register is
// read before its one write (it reads 0 there), the write makes it hold
// another value: a load after it still gives the word stored. Lowering
// writes such a register before it reads it; the walk must not rely on it.
TEST(LowerLean, AWordStoredFromARegisterWrittenLaterIsLoadedAgain) {
    const char *text =
        "fn main (params=0, locals=0, regs=4):\n"
        "  result i64\n"
        "  kinds: r0=ptr r1=i64 r2=i64 r3=i64\n"
        "  bb0:\n"
        "    %r0 = alloca     8\n"
        "    %r1 = const_int  5\n"
        "    store_ptr  %r0, %r2 !extra=0x8\n"
        "    %r2 = add        %r1, %r1\n"
        "    %r3 = load_ptr   %r0 !extra=0x8\n"
        "    ret        %r3\n";
    i64 results[2] = {-1, -1};
    u32 loads = 0;
    for (u32 pass = 0; pass < 2; pass++) {
        ZirkArena *arena = zirk_arena_create(1 << 16);
        TacTextError err = {};
        TacModule *m = tac_text_read(arena, text, strlen(text), &err);
        ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
        ASSERT_EQ(m->fn_count, 1u);
        if (pass == 1) {
            LowerContext c;
            fill_type_tables(&c, arena, nullptr);
            c.module = m;
            lwr_promote_locals(&c, &m->fns[0]);
            const TacBlock *b = &m->fns[0].blocks[0];
            for (u32 i = 0; i < b->instr_count; i++) loads += b->instrs[i].op == TAC_LOAD_PTR;
        }
        if (VmState *vm = zirk_vm_create(m, nullptr)) {
            results[pass] = zirk_vm_main(vm);
            zirk_vm_destroy(vm);
        }
        zirk_arena_destroy(arena);
    }
    EXPECT_EQ(loads, 1u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], results[0]);
}

// A local written once, with a field's value loaded just before on the way
// in, reads that value instead where every read of it comes after the
// write; where a read is reached on a way that skips the write (it reads 0
// there) the local keeps its own load. Lowering gives such a local its zero
// first; the walk must not rely on it.
TEST(LowerLean, ALocalWrittenOnceReadsAKnownFieldOnlyAfterItsWrite) {
    struct Case {
        const char *rest;  // block 1 past the write, and block 2
        i64 value;         // of the field: above 5 takes block 1
        u32 loads;         // field loads left after the passes
        i64 result;
    } cases[] = {
        // Read where both ways meet: the write is skipped when the field is 3.
        {"    jump       2 -> bb2\n"
         "  bb2:\n    %r5 = load       0\n    %r6 = load_field %r0, off=8 !extra=0x8\n"
         "    %r7 = add        %r5, %r6\n    ret        %r7\n",
         3, 3, 3},
        // Read right after the write, in its block; block 2 is entered only
        // from block 0, whose load it reads.
        {"    %r5 = load       0\n    ret        %r5\n"
         "  bb2:\n    %r6 = load_field %r0, off=8 !extra=0x8\n    ret        %r6\n",
         7, 1, 7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rest);
        std::string text = std::string(
                               "fn main (params=0, locals=1, regs=8):\n"
                               "  result i64\n"
                               "  kinds: r0=ptr r1=i64 r2=i64 r3=bool r4=i64 r5=i64 r6=i64 r7=i64 l0=i64\n"
                               "  bb0:\n"
                               "    %r0 = alloca     16\n"
                               "    %r2 = const_int  ") +
                           std::to_string(k.value) +
                           "\n"
                           "    store_field %r0, %r2, off=8 !extra=0x80000008\n"
                           "    %r1 = load_field %r0, off=8 !extra=0x8\n"
                           "    %r2 = const_int  5\n"
                           "    %r3 = cmp_gt     %r1, %r2\n"
                           "    branch     %r3, bb1, bb2\n"
                           "  bb1:\n"
                           "    %r4 = load_field %r0, off=8 !extra=0x8\n"
                           "    store      0, %r4\n" +
                           k.rest;
        i64 results[2] = {-1, -1};
        u32 loads = 0;
        for (u32 pass = 0; pass < 2; pass++) {
            ZirkArena *arena = zirk_arena_create(1 << 16);
            TacTextError err = {};
            TacModule *m = tac_text_read(arena, text.data(), text.size(), &err);
            ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
            ASSERT_EQ(m->fn_count, 1u);
            if (pass == 1) {
                LowerContext c;
                fill_type_tables(&c, arena, nullptr);
                c.module = m;
                lwr_promote_locals(&c, &m->fns[0]);
                for (u32 bi = 0; bi < m->fns[0].block_count; bi++) {
                    const TacBlock *b = &m->fns[0].blocks[bi];
                    for (u32 i = 0; i < b->instr_count; i++) loads += b->instrs[i].op == TAC_LOAD_FIELD;
                }
            }
            if (VmState *vm = zirk_vm_create(m, nullptr)) {
                results[pass] = zirk_vm_main(vm);
                zirk_vm_destroy(vm);
            }
            zirk_arena_destroy(arena);
        }
        EXPECT_EQ(loads, k.loads);
        EXPECT_EQ(results[0], k.result);
        EXPECT_EQ(results[1], results[0]);
    }
}

// The passes read a block's end from its last instruction: lowering starts
// a new block after an end, and no pass leaves one before a block's last
// instruction. Every function of programs with early returns, breaks,
// checks, matches and inlined calls keeps it.
TEST(LowerLean, ABlocksOnlyEndIsItsLastInstruction) {
    const char *sources[] = {
        "fn f(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { if (i == 7) { break; } if (i % 2 == 0) { continue; } "
        "s += i; } return s; }\npub fn main() -> i32 { return f(20) as i32; }\n",
        "var a: [8]i64;\nfn g(i: i64) -> i64 { if (i < 0) { return 0; } return a[i & 7] + a[i % 8]; }\n"
        "fn h(i: i64) -> i64 { return g(i) + g(i + 1); }\npub fn main() -> i32 { a[3] = 4; return h(3) as i32; }\n",
        "enum E { A, B, C }\nfn k(e: E) -> i64 { match (e) { E.A => { return 1; } E.B => { return 2; } _ => { return 3; } } }\n"
        "pub fn main() -> i32 { var t: i64 = 0; var i: i64 = 0; while (i < 5) { t += k(E.B); i += 1; } return t as i32; }\n",
    };
    for (const char *src : sources) {
        std::string errors, text = std::string("@profile(t1);\n") + src;
        ZirkArena *arena = zirk_arena_create(1 << 20);
        auto collect = [](const Diagnostic *d, void *user) {
            if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
        };
        AstModule *ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, &errors);
        TacModule *m = nullptr;
        if (ast && zirk_typecheck(arena, ast, collect, &errors) && errors.empty()) m = zirk_lower(arena, ast, collect, &errors);
        EXPECT_NE(m, nullptr) << errors << src;
        u32 early = 0, blocks = 0;
        for (u32 i = 0; m && i < m->fn_count; i++)
            for (u32 b = 0; b < m->fns[i].block_count; b++) {
                const TacBlock *blk = &m->fns[i].blocks[b];
                blocks++;
                for (u32 k = 0; k + 1 < blk->instr_count; k++) {
                    u32 op = blk->instrs[k].op;
                    early += op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH;
                }
            }
        EXPECT_GT(blocks, 3u) << src;
        EXPECT_EQ(early, 0u) << src;
        zirk_arena_destroy(arena);
    }
}

// A null and an integer zero are one word: where one is made before the
// other on every way in and either is only compared for equality, the
// function makes one zero; a zero read otherwise by both (handed to a call,
// compared for order) keeps one of each. A stored zero is still known to
// what loads it back, and the programs compute what they did.
TEST(LowerLean, ANullAndAZeroAreMadeOnce) {
    struct Case {
        const char *body;  // of f(n: i64) -> i64, with p the address of pool[1]
        i64 n;
        u32 zeros, loads;
        i64 result;
    } cases[] = {
        // the null compared after the integer zero's compare
        {"if (n == 0) { return 5; }\n"
         "p.next = null;\n"
         "if (p.next == null) { p.v = n; }\n"
         "return p.v + 1;\n",
         10, 1, 1, 11},
        // the null handed to a call and compared: kept beside the zero
        {"if (n == 0) { return 5; }\n"
         "let q = g(null);\n"
         "if (q == null) { return n + 2; }\n"
         "return 0;\n",
         10, 2, 0, 12},
        // the integer zero compared for order after the null's compare: made first
        {"if (p.next != null) { return 5; }\n"
         "if (n < 0) { return 7; }\n"
         "return n + 3;\n",
         -4, 1, 1, 7},
        // the integer zero stored and loaded back, then compared for order
        {"if (p.next != null) { return 5; }\n"
         "p.v = 0;\n"
         "if (n < 0) { return 7; }\n"
         "return p.v + n + 3;\n",
         10, 1, 1, 13},
        {"if (p.next != null) { return 5; }\n"
         "p.v = 0;\n"
         "if (n < 0) { return p.v + 7; }\n"
         "return p.v + n + 3;\n",
         -4, 1, 1, 7},
    };
    for (const Case &k : cases) {
        std::string src = std::string("@profile(t1);\n"
                                      "struct N { next: *N; v: i64; }\n"
                                      "var pool: [4]N;\n"
                                      "fn g(p: *N) -> *N { return p; }\n"
                                      "fn f(n: i64) -> i64 {\n"
                                      "let p = &pool[1];\n") +
                          k.body + "}\npub fn main() -> i32 { return f(" + std::to_string(k.n) + ") as i32; }\n";
        Blocks x = lower_blocks(src, "f");
        ASSERT_TRUE(x.lowered) << x.errors;
        EXPECT_EQ(count_where(x, [](const TacInstr &in) { return in.op == TAC_CONST_INT && in.a.value == 0; }), k.zeros) << k.body;
        EXPECT_EQ(count_where(x, [](const TacInstr &in) { return in.op == TAC_LOAD_PTR || in.op == TAC_LOAD_FIELD; }), k.loads)
            << k.body;
        EXPECT_EQ(x.result, k.result) << k.body;
    }
}
