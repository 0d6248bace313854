// The constant-time checker: each report kind with its witness chain, the
// functions it passes, and its limits (one report per kind and place, the
// eight-line chain, the pass limit refused rather than passed).
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

const char *k_head =
    "struct S { @public n: u32, k: u32 }\n"
    "var g: u32 = 0;\n"
    "let fixed: u32 = 3;\n"
    "fn plain(x: u32) -> u32 { return x; }\n"
    "@constant_time fn ctf(@public p: u32, q: u32) -> u32 { return q; }\n"
    "@constant_time fn f(k: u32, s: S, t: string, a: []const u8, o: ?u32, x: f64, @public n: u32) -> u32 {\n";
// Must equal the number of lines in k_head plus one. A line added to the head without a change
// here moves the expected position of each case.
const u32 k_first = 7;  // the body's first line

// The body is placed inside f and followed by a return, so a case needs no return of its own and
// no newline at its end.
std::string program(const char *body) { return std::string(k_head) + body + "\n    return 0;\n}\n"; }

// One body to check and the start of the message it must give. A null prefix marks a case that
// EachReportKind skips.
struct CtCase {
    const char *name;
    const char *body;
    // The column counts from 1 and includes the four spaces of indent: in '    if (k > 1) { }' the
    // condition starts at column 9. For an operator the place is the start of the whole
    // expression, so 'k / 6' in '    let b = k / 6;' is reported at column 13.
    u32 line, col;  // line 1 is the body's first
    const char *prefix;  // the message begins with it
};

const CtCase k_reports[] = {
    {"branch", "    if (k > 1) { }", 1, 9, "branch on a secret in @constant_time fn 'f': the condition reads 'k'"},
    {"while", "    while (k > 1) { }", 1, 12, "branch on a secret in @constant_time fn 'f': the condition reads 'k'"},
    {"if value", "    let v = if (k > 1) { 1 } else { 2 };", 1, 17, "branch on a secret in @constant_time fn 'f': the condition reads 'k'"},
    {"trip count", "    for (i in 0..k) { }", 1, 15, "loop bound depends on a secret in @constant_time fn 'f': the range reads 'k'"},
    {"length", "    var b: [4]u8 = [1, 2, 3, 4];\n    @fill_bytes(&b, 0, k);", 2, 24,
     "secret length in @constant_time fn 'f': the length reads 'k'"},
    {"short-circuit", "    let y = (k > 1) || (n > 1);", 1, 14, "short-circuit '||' on a secret in @constant_time fn 'f': the operand reads 'k'"},
    {"index", "    let v = a[k];", 1, 15, "secret index in @constant_time fn 'f': the index reads 'k'"},
    {"slice bound", "    let w = a[0..k];", 1, 15, "secret slice bound in @constant_time fn 'f': the bound reads 'k'"},
    {"address", "    let p = &a[0];\n    let q = p + k;", 2, 13, "secret address in @constant_time fn 'f': the offset reads 'k'"},
    {"int to pointer", "    let p = (k as u64) as *u8;", 1, 14, "secret integer cast to a pointer in @constant_time fn 'f'"},
    {"division", "    let b = k / 6;", 1, 13, "'/' on a secret in @constant_time fn 'f': the operand reads 'k'"},
    {"division by zero", "    let b = k % 0;", 1, 13, "'%' on a secret in @constant_time fn 'f': the operand reads 'k'"},
    {"division by a variable", "    let b = n / k;", 1, 13, "'/' on a secret in @constant_time fn 'f': the operand reads 'k'"},
    {"float", "    let z = x * 2.0;", 1, 13, "float operation on a secret in @constant_time fn 'f': the operand reads 'x'"},
    {"float conversion", "    let z = k as f64;", 1, 13, "float conversion of a secret in @constant_time fn 'f': the operand reads 'k'"},
    {"unchecked callee", "    let c = plain(k);", 1, 13,
     "secret argument to 'plain', which is not @constant_time in @constant_time fn 'f': the argument reads 'k'"},
    {"interpolation", "    let m = \"v={k}\";", 1, 13, "secret argument to string interpolation in @constant_time fn 'f'"},
    {"public parameter", "    let d = ctf(k, 1);", 1, 17,
     "secret argument to @public parameter 'p' of 'ctf' in @constant_time fn 'f': the argument reads 'k'"},
    {"public field literal", "    let v = S { n: k, k: 1 };", 1, 20, "secret stored into @public field 'n' in @constant_time fn 'f'"},
    {"module var read", "    let e = g;", 1, 13, "module-level var 'g' in @constant_time fn 'f'"},
    {"module var write", "    g = 1;", 1, 5, "module-level var 'g' in @constant_time fn 'f'"},
    {"returned shape", "    var r: ?u32 = o;\n    if (n > 0) { return 1; }", 0, 0, nullptr},
    {"unwrap", "    let u = o!;", 1, 13, "unwrap ('!') of a secret shape in @constant_time fn 'f': the value reads 'o'"},
    {"null check", "    let b = o == null;", 1, 13, "null check of a secret shape in @constant_time fn 'f': the value reads 'o'"},
    {"string", "    let h = t == \"a\";", 1, 13, "string comparison of a secret in @constant_time fn 'f': the operand reads 't'"},
    {"string concatenation", "    let h = t + \"a\";", 1, 13, "string concatenation of a secret in @constant_time fn 'f'"},
};

TEST(CheckConstantTime, EachReportKind) {
    for (const CtCase &c : k_reports) {
        // The case without a prefix returns a shape, which f cannot show because its result is a
        // plain u32. ReturnedShape covers that report with a function of its own.
        if (!c.prefix) continue;
        Checked r(program(c.body));
        EXPECT_FALSE(r.ok) << c.name;
        std::string want = std::to_string(c.line + k_first - 1) + ":" + std::to_string(c.col) + ": " + c.prefix;
        bool found = false;
        // rfind with position 0 matches at the start of the string or not at all, so this is a
        // prefix test. The advice and the witness chain after the prefix are left open, and a body
        // may give further diagnostics.
        for (const std::string &d : r.diags) found = found || d.rfind(want, 0) == 0;
        EXPECT_TRUE(found) << c.name << ": wanted\n  " << want << "\ngot\n" << r.all();
    }
}

// The optional itself is secret, so whether it holds a value is secret too, and returning it would
// show that to the caller. The expected text covers the whole message, with the advice in brackets
// and the chain.
TEST(CheckConstantTime, ReturnedShape) {
    Checked r("@constant_time fn f(o: ?u32) -> ?u32 {\n    return o;\n}\n");
    EXPECT_TRUE(r.has("2:12: returning a secret shape in @constant_time fn 'f': the value reads 'o' (callers rely on the "
                      "shapes a @constant_time function returns being public: decide the shape under a public condition)\n"
                      "  'o' is secret: parameter 'o' (line 1) is not @public"))
        << r.all();
}

TEST(CheckConstantTime, WitnessChainExplainsEachStep) {
    Checked r("@constant_time fn f(k: u32) -> u32 {\n    let x = k + 1;\n    if (x == 3) { return 1; }\n    return 0;\n}\n");
    EXPECT_TRUE(r.has("3:9: branch on a secret in @constant_time fn 'f': the condition reads 'x' (decide under public "
                      "conditions only; choose between values with @select, or @declassify what may be revealed)\n"
                      "  'x' is secret: line 2 assigns it 'k + 1'\n"
                      "  'k' is secret: parameter 'k' (line 1) is not @public"))
        << r.all();
}

// b starts as the constant 0 and is never assigned a secret directly. The body of fill is empty,
// so what makes b secret is the form of the call, a writable address next to a secret argument,
// and not what the callee really does.
TEST(CheckConstantTime, CallsThatMayWriteMakeTheirPlaceSecret) {
    Checked r("fn fill(p: *u32, v: u32) { }\n@constant_time fn f(k: u32, @public n: u32) -> u32 {\n    var b: u32 = 0;\n"
              "    fill(&b, k);\n    if (b > n) { return 1; }\n    return 0;\n}\n");
    bool chain = false;
    for (const std::string &d : r.diags)
        chain = chain || (d.rfind("5:9: branch on a secret", 0) == 0 &&
                          d.find("'b' is secret: line 4 passes it to 'fill' with a secret argument, which may write a secret there") !=
                              std::string::npos);
    EXPECT_TRUE(chain) << r.all();
}

// What passes: secrets through the allowed operations only.
const char *k_passing[] = {
    "@constant_time fn f(a: u32, b: u32) -> bool { return a == b; }\n",
    "@constant_time fn f(k: u32) -> u32 { return (k / 8) + (k % 4) + (k >> 3) ^ (k & 0xff); }\n",
    "@constant_time fn f(k: u32, a: u32, b: u32) -> u32 { return @select(k > 1, a, b); }\n",
    "@constant_time fn f(@public n: u32, k: u32) -> u32 { if (n > 2) { return 1; } return k; }\n",
    "@constant_time fn f(k: u32) -> u32 { if (@declassify(k) > 2) { return 1; } return 0; }\n",
    "@constant_time fn f(t: string, a: []const u8) -> i64 { if (t.len > 2) { return a.len; } return 0; }\n",
    "struct S { @public n: u32, k: u32 }\n@constant_time fn f(s: S) -> u32 { if (s.n > 2) { return 1; } return 0; }\n",
    "let fixed: u32 = 3;\n@constant_time fn f(k: u32) -> u32 { return k + fixed; }\n",
    "@constant_time fn g(a: u32) -> u32 { return a + 1; }\n@constant_time fn f(k: u32) -> u32 { return g(k); }\n",
    "@constant_time fn f(a: []const u8, @public n: i64) -> u32 {\n    var acc: u32 = 0;\n"
    "    for (i in 0..n) { acc = acc | (a[i] as u32); }\n    return acc;\n}\n",
};

// The sources include near neighbours of the reported cases. Division by 8 and remainder by 4
// pass, while k_reports has 6, 0 and a variable as divisors that do not. A secret string or slice
// may still have its length read in a condition, and a public index into secret data is fine.
TEST(CheckConstantTime, AllowedOperationsPass) {
    for (const char *src : k_passing) {
        Checked r(src);
        EXPECT_TRUE(r.ok) << src << r.all();
    }
}

// A binding's taint holds for the whole function: a @public parameter copied
// into a var decides branches until a secret is assigned to that var anywhere.
TEST(CheckConstantTime, PublicParameterBecomesSecretThroughAssignment) {
    // Adding 1 to a public value keeps it public, so m may still decide the branch after 'm = m +
    // 1'. The secret k is returned, which is allowed for a plain value.
    Checked r("@constant_time fn f(@public n: u32, k: u32) -> u32 {\n    var m = n;\n    if (m > 2) { }\n    m = m + 1;\n"
              "    return k;\n}\n");
    EXPECT_TRUE(r.ok) << r.all();
    Checked later("@constant_time fn f(@public n: u32, k: u32) -> u32 {\n    var m = n;\n    while (n > 0) {\n"
                  "        if (m > 2) { }\n        m = k;\n    }\n    return 0;\n}\n");
    bool found = false;
    for (const std::string &d : later.diags) found = found || d.rfind("4:13: branch on a secret", 0) == 0;
    EXPECT_TRUE(found) << later.all();
}

// The branch sits inside a loop, whose body may be walked more than once before the taint settles.
// However many walks that takes, the place 2:25 must give a single error.
TEST(CheckConstantTime, OneReportPerKindAndPlace) {
    Checked r("@constant_time fn f(k: u32, @public n: u32) -> u32 {\n    while (n > 0) { if (k > 1) { } }\n    return 0;\n}\n");
    u32 count = 0;
    for (const std::string &d : r.errors) count += d.rfind("2:25: branch on a secret", 0) == 0;
    EXPECT_EQ(count, 1u) << r.all();
}

// Seventy branches on seventy different lines are seventy places, so none may be merged with
// another. The number lies above 64 to show that the list of reports does not end there.
TEST(CheckConstantTime, SixtyFifthReportIsStillMade) {
    std::string body;
    for (int i = 0; i < 70; i++) body += "    if (k > " + std::to_string(i) + ") { }\n";
    Checked r("@constant_time fn f(k: u32) -> u32 {\n" + body + "    return 0;\n}\n");
    u32 count = 0;
    for (const std::string &d : r.errors) count += d.find("branch on a secret") != std::string::npos;
    EXPECT_EQ(count, 70u);
}

// Ten bindings hand k along: v0 takes k, v1 takes v0, and so on up to v9, which the branch reads.
TEST(CheckConstantTime, ChainOfTenExplainsEight) {
    std::string body = "    let v0 = k;\n";
    for (int i = 1; i < 10; i++) body += "    let v" + std::to_string(i) + " = v" + std::to_string(i - 1) + ";\n";
    Checked r("@constant_time fn f(k: u32) -> u32 {\n" + body + "    if (v9 > 1) { }\n    return 0;\n}\n");
    ASSERT_FALSE(r.errors.empty());
    const std::string &d = r.errors[0];
    // The report's own line has no newline before it, so the newlines count the chain's lines.
    // Eight of them explain v9 down to v2; v1, v0 and k fall outside the limit.
    size_t lines = 0;
    for (char ch : d) lines += ch == '\n';
    EXPECT_EQ(lines, 8u) << d;
    EXPECT_NE(d.find("'v2' is secret"), std::string::npos);
    EXPECT_EQ(d.find("'v1' is secret"), std::string::npos);
}

// The fault this guards: a taint that still grows at the pass limit must
// not let the function through.
TEST(CheckConstantTime, UnsettledAnalysisIsRefused) {
    // The copies are written in reverse order, v69 = v68 first and v0 = k last, so a walk of the
    // loop carries the taint one variable further: the first reaches v0, the second v1. Reaching
    // v69 would take about 70 walks, more than the 64 allowed.
    std::string decls, chain;
    for (int i = 0; i < 70; i++) decls += "    var v" + std::to_string(i) + ": u32 = 0;\n";
    for (int i = 69; i > 0; i--) chain += "        v" + std::to_string(i) + " = v" + std::to_string(i - 1) + ";\n";
    // The branch on v69 is the one that would be reported if the taint got that far. At the limit
    // v69 can still look public, so the missing branch report proves nothing and the function has
    // to be refused.
    std::string src = "@constant_time fn f(k: u32, @public n: u32) -> u32 {\n" + decls + "    while (n > 0) {\n" +
                      "        if (v69 > 1) { }\n" + chain + "        v0 = k;\n    }\n    return 0;\n}\n";
    Checked r(src);
    EXPECT_FALSE(r.ok);
    bool refused = false;
    for (const std::string &d : r.errors) refused = refused || d.find("did not settle in 64 passes") != std::string::npos;
    EXPECT_TRUE(refused) << r.all();
}

// The name is 3000 characters long and the message would quote it more than once. The result must
// stay below 2100 characters and keep its beginning, so that the kind of report can still be read.
TEST(CheckConstantTime, LongNamesAreCutInTheBuffer) {
    std::string name(3000, 'k');
    Checked r("@constant_time fn f(" + name + ": u32) -> u32 {\n    if (" + name + " > 1) { }\n    return 0;\n}\n");
    ASSERT_FALSE(r.errors.empty());
    EXPECT_LT(r.errors[0].size(), 2100u);
    EXPECT_NE(r.errors[0].find("branch on a secret"), std::string::npos);
}

}  // namespace
