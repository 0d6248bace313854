// Mutated sources through the parser and the checker: a fixed number of
// deterministic mutations of small programs (bytes dropped, repeated,
// swapped for operators and keywords). Nothing may crash (the sanitizer
// builds watch), a failed check must have reported an error, and a passing
// one none.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "check_fixture.h"

namespace {

const char *const k_seeds[] = {
    "struct P { x: i32, y: i32 = 3 }\nenum C { A B }\ntagged S { K { r: f64 } L }\n"
    "fn f(p: P, c: C, s: S) -> i32 {\n  var t: i32 = p.x + p.y;\n  match (c) { C.A => { t += 1; } _ => {} }\n"
    "  match (s) { S.K { r } => { t = r as i32; } S.L => {} }\n  return t;\n}\n",
    "fn g(xs: []i64, o: ?i64) -> i64 {\n  var s: i64 = 0;\n  for (x in xs) { s += x; }\n  let v = o or { 0 };\n"
    "  if (s > 10 && v != 0) { return s / v; }\n  while (s < 100) { s = s * 2; }\n  return s;\n}\n",
    "enum E { Bad }\nfn h() -> i32 or E { return 1; }\nfn k() -> i32 or E {\n  let v = h() or return;\n"
    "  let a: [3]u8 = [1, 2, 3];\n  let t = \"n {v} {a[0]}\";\n  return v + a[1] as i32;\n}\n",
    "struct V { x: i32 }\nfn V.op_add(self, o: V) -> V { return V { x: self.x + o.x }; }\n"
    "fn V.get(*const self) -> i32 { return self.x; }\nfn m(a: V, b: V) -> i32 { let c = a + b; return c.get(); }\n",
};

const char *const k_bits[] = {"(", ")", "{", "}", "[", "]", ";", ",", ".", "!", "?", "*", "&", "+", "-", "..",
                              " as ", " is ", " or ", "null", "0", "1.5", "\"s\"", "x", "fn ", "let ", "var ",
                              "return ", "match ", "if ", "for ", " in ", "i32", "u8", "string", "?i32", "[]u8", "=", "=="};

TEST(CheckMutations, ParserAndCheckerHoldUp) {
    std::mt19937 rng(7);
    u32 checked = 0;
    for (int round = 0; round < 3000; round++) {
        std::string src = k_seeds[round % (sizeof k_seeds / sizeof k_seeds[0])];
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits && !src.empty(); e++) {
            size_t at = rng() % src.size();
            switch (rng() % 3) {
            case 0: src.erase(at, 1 + rng() % 6); break;
            case 1: src.insert(at, src.substr(rng() % src.size(), rng() % 12)); break;
            default: src.insert(at, k_bits[rng() % (sizeof k_bits / sizeof k_bits[0])]); break;
            }
        }
        Checked r(src);
        if (!r.parsed) continue;
        checked++;
        if (r.ok) EXPECT_TRUE(r.errors.empty()) << src << r.all();
        else EXPECT_FALSE(r.errors.empty()) << src;
    }
    EXPECT_GT(checked, 100u);
}

}  // namespace
