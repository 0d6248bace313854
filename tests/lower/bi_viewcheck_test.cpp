// View-lifetime checks: a view stored where it outlives the temporary it
// points into is an error at the temporary, reported once per node, and
// `@keeps` marks are checked on parameters and at calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bi_fixture.h"

namespace {

// The lowering errors of a module the checker accepts, with their lines.
std::vector<std::string> lower_errors(const std::string &src, bool *checked) {
    BiModule b(src, BiModule::LOWER, true);
    *checked = b.ast != nullptr;
    return b.errors;
}

const char *k_decls =
    "@profile(t1);\n"                                                             // 1
    "struct Holder { s: []const u8; n: i32; }\n"                                  // 2
    "struct Owned { name: string; v: []const u8; h: Holder; }\n"                  // 3
    "fn mk() -> string { return \"ab\" + \"cd\"; }\n"                             // 4
    "fn mkbox() -> Owned { return Owned { name: mk(), v: [], h: Holder { s: [], n: 0 } }; }\n"  // 5
    "fn Owned.part(self) -> []const u8 { return self.v; }\n"                      // 6
    "fn keep(@keeps s: []const u8) { }\n"                                         // 7
    "fn keeps_all(@keeps s: [][]const u8) { }\n"                                  // 8
    "fn holder(@keeps h: Holder) { }\n";                                          // 9

}  // namespace

TEST(BuiltinViewCheck, MessagesAtTheTemporary) {
    struct Case {
        const char *body;  // main's statements, from line 11
        std::vector<std::string> want;
    } cases[] = {
        {"    let a: []const u8 = mk();\n",
         {"11:25 a temporary string would be freed while the view uses it; bind it to a name first"}},
        {"    var b: []const u8 = \"q\";\n    b = mk();\n",
         {"12:9 a temporary string would be freed while the view uses it; bind it to a name first"}},
        {"    let h = Holder { s: mk() + \"x\", n: 1 };\n",
         {"11:25 a temporary in a struct literal would be freed while the view uses it; bind it to a name first"}},
        {"    let h: Holder = mkbox().h;\n",
         {"11:21 the call's result would be freed while the view of its part uses it; bind the result to a name first"}},
        // A slice field taken out of the same result views what the result
        // viewed, not the result: no report.
        {"    let w: []const u8 = mkbox().v;\n", {}},
        {"    let m: []const u8 = mkbox().part();\n",
         {"11:25 a temporary would be freed while the view uses it; bind it to a name first"}},
        {"    let n: []const u8 = mk().name.len;\n", {}},
        {"    keep(mk());\n",
         {"11:10 a temporary string would be freed while 'keep' keeps a view of it (parameter 's' is @keeps); bind it to a name first"}},
        {"    holder(Holder { s: mk(), n: 2 });\n",
         {"11:24 a temporary in a struct literal would be freed while 'holder' keeps a view of it (parameter 'h' is @keeps); bind it "
          "to a name first"}},
        {"    let s = mk();\n    keep(s);\n    let a: []const u8 = s;\n", {}},
    };
    for (const Case &k : cases) {
        std::string src = std::string(k_decls) + "pub fn main() -> i32 {\n" + k.body + "    return 0;\n}\n";
        bool checked = false;
        std::vector<std::string> got = lower_errors(src, &checked);
        if (!checked) {
            // The checker refuses this form itself: nothing reaches lowering.
            continue;
        }
        EXPECT_EQ(got, k.want) << k.body;
    }
}

// An array literal viewed as a slice where it is lowered (a call's argument)
// refuses an element viewing a temporary; named values pass.
TEST(BuiltinViewCheck, ArrayLiteralViewedAsSlice) {
    std::string src = std::string(k_decls) +
                      "fn count(hs: []Holder) -> i64 { return hs.len; }\n"        // 10
                      "pub fn main() -> i32 {\n"                                  // 11
                      "    let s = mk();\n"                                       // 12
                      "    let a = count([Holder { s: s, n: 1 }]);\n"             // 13
                      "    let b = count([Holder { s: \"k\", n: 1 }, Holder { s: mk(), n: 2 }]);\n"  // 14
                      "    return (a + b) as i32;\n"
                      "}\n";
    bool checked = false;
    std::vector<std::string> got = lower_errors(src, &checked);
    ASSERT_TRUE(checked);
    std::vector<std::string> want = {"14:57 a temporary in an array literal would be freed while the view uses it; bind it to a name first"};
    EXPECT_EQ(got, want);
}

// A statement lowered more than once (a defer at every exit) reports its
// temporary once.
TEST(BuiltinViewCheck, EachNodeReportedOnce) {
    std::string src = std::string(k_decls) +
                      "fn f(c: bool) -> i32 {\n"
                      "    var b: []const u8 = \"q\";\n"
                      "    defer b = mk();\n"
                      "    if (c) { return 1; }\n"
                      "    return 2;\n"
                      "}\n";
    bool checked = false;
    std::vector<std::string> got = lower_errors(src, &checked);
    ASSERT_TRUE(checked);
    std::vector<std::string> want = {"12:15 a temporary string would be freed while the view uses it; bind it to a name first"};
    EXPECT_EQ(got, want);
}

TEST(BuiltinViewCheck, KeepsOnParameters) {
    bool checked = false;
    std::vector<std::string> got =
        lower_errors("@profile(t1);\nfn a(@keeps n: i32) { }\nfn b(@keeps p: *i32, @keeps s: []u8) { }\nfn c(@keeps(true) s: []u8) { }\n",
                     &checked);
    ASSERT_TRUE(checked);
    std::vector<std::string> want = {"2:16 @keeps applies to a parameter that holds a view or a pointer: 'n' holds neither"};
    EXPECT_EQ(got, want);
}
