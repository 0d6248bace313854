// Hover: the facts of the last check, the fixed texts, the compile-time
// result of a @zirk block and the textual fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_util.h"

namespace {

// The code turns a Zirk document and a list of positions into one whole server session and
// compares the hover texts that come back. expect_hovers takes the table of a test, collects its
// positions and hands them to hovers, which opens the document, sends one hover request per
// position and pairs answers with positions by request id. Results keep the order of the table, so
// entry i of one belongs to entry i of the other. Lines and characters count from zero, matching
// the numbers beside the document strings.
std::string request(int id, const std::string &uri, int line, int ch) {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                 ",\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(uri) +
                 "},\"position\":{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(ch) + "}}}");
}

// The hover values (decoded markdown) of each position, "null" for none.
std::vector<std::string> hovers(const std::string &path, const std::string &text, const std::vector<std::pair<int, int>> &at) {
    std::string uri = file_uri(path);
    write_file(path, text);
    std::string in = init_msg() + open_msg(uri, text);
    // Ids start at 10 to stay clear of the initialize request, which uses 1. The shutdown request
    // uses 99, so a table can hold at most 89 positions before an id repeats.
    for (size_t i = 0; i < at.size(); i++) in += request((int)i + 10, uri, at[i].first, at[i].second);
    in += shutdown_exit();
    std::string out = run_session(in).out;
    std::vector<std::string> got;
    for (size_t i = 0; i < at.size(); i++) {
        // The comma after the id keeps 1 from matching 10. An error answer has "error" where the
        // key wants "result", so it does not match either.
        std::string key = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 10) + ",\"result\":";
        std::string v = "<none>";
        for (auto &b : answers(out)) {
            if (b.rfind(key, 0) != 0) continue;
            JsonValue *j = json_parse(b.data(), b.size());
            const char *s = json_get_string(json_get(j, "result"), "contents", "value", nullptr);
            // The text is copied into v before the tree is deleted. A result without a
            // contents.value string, such as a plain null, becomes "null".
            v = s ? s : "null";
            json_delete(j);
        }
        got.push_back(v);
    }
    return got;
}

struct Want {
    int line, ch;
    const char *starts;    // the value starts so ("null": no hover)
    const char *contains;  // and holds this, or null
};

// The name also selects the directory of the document, so tests with different names do not write
// over each other's a.zirk.
void expect_hovers(const char *name, const std::string &text, const std::vector<Want> &wants) {
    std::string dir = test_dir(name);
    std::vector<std::pair<int, int>> at;
    for (auto &w : wants) at.push_back({w.line, w.ch});
    auto got = hovers(dir + "/a.zirk", text, at);
    for (size_t i = 0; i < wants.size(); i++) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test: 0 on a match, npos otherwise.
        EXPECT_EQ(got[i].rfind(wants[i].starts, 0), 0u) << "hover " << i << ":\n" << got[i];
        if (wants[i].contains) {
            EXPECT_NE(got[i].find(wants[i].contains), std::string::npos) << "hover " << i << ":\n" << got[i];
        }
    }
}

TEST(LspHover, FactsOfTheLastCheck) {
    std::string text =
        "@zirk const N: i32 = 3 * 4;\n"  // 0
        "/// Adds.\n"                    // 1
        "fn add(n: i32) -> i32 {\n"      // 2
        "    var k = n + N;\n"           // 3
        "    return k;\n"                // 4
        "}\n"                            // 5
        "struct P {\n"                   // 6
        "    /// Across.\n"              // 7
        "    x: i64;\n"                  // 8
        "}\n"                            // 9
        "fn g(p: P) -> i64 { while (false) {} return p.x + @sizeof(P); }\n";  // 10
    expect_hovers("hover-facts", text,
                  {
                      {2, 7, "```zirk\n(parameter) n: i32\n```", nullptr},
                      {3, 12, "```zirk\n(parameter) n: i32", nullptr},
                      {3, 8, "```zirk\nvar k", nullptr},
                      {3, 16, "```zirk\nconst N: i32 = 3 * 4\n```", "Compile-time value: `12`"},
                      {2, 4, "Adds.\n\n---\n\n```zirk\nfn add(n: i32) -> i32\n```", nullptr},
                      {10, 46, "Across.", "Field of `P`"},
                      {10, 15, "```zirk\ni64\n```\n\nBuilt-in type: 64-bit signed integer", nullptr},
                      {10, 22, "null", nullptr},
                      {10, 53, "```zirk\n@sizeof(T)\n```\n\nThe size of type", nullptr},
                  });
}

TEST(LspHover, FactsOfARepairedCopyWhileTheTextIsBroken) {
    std::string text =
        "fn add(n: i32) -> i32 {\n"  // 0
        "    let k = n + 1;\n"       // 1
        "    return k +;\n"          // 2: does not parse
        "}\n";
    expect_hovers("hover-repaired", text,
                  {
                      {1, 12, "```zirk\n(parameter) n: i32\n```", nullptr},
                      {1, 8, "```zirk\nlet k", nullptr},
                  });
}

TEST(LspHover, FixedTextsAndTheFallback) {
    std::string text =
        "fn broken() { let = ; }\n"        // 0: the document does not compile
        "/// Helps.\n"                     // 1
        "pub fn helper(a: i32) {}\n"       // 2
        "struct S { fn m(self) {} }\n"     // 3
        "fn q() { helper(1); @nosuch; }\n"  // 4
        "#bytecode\n"                      // 5
        "fn one(a: i64) -> i64 { label(top); mov(rax, a); jnz(top); ret(); }\n";  // 6
    expect_hovers("hover-fixed", text,
                  {
                      {4, 10, "Helps.\n\n---\n\n```zirk\nfn helper(a: i32)\n```", nullptr},
                      {3, 17, "```zirk\nself: S\n```", nullptr},
                      {4, 22, "null", nullptr},
                      {6, 43, "```zirk\nrax (64-bit)\n```\n\nx86-64 register", nullptr},
                      {6, 38, "```zirk\nmov(...)\n```\n\nx86-64 instruction (#bytecode)", nullptr},
                      {6, 54, "```zirk\nlabel(top)\n```\n\nA label of this #bytecode function", nullptr},
                  });
}

TEST(LspHover, CompileTimeResult) {
    std::string text =
        "@zirk { @print(\"first\"); }\n"       // 0
        "fn f() -> i64 { return 1; }\n"        // 1
        "@zirk { @print(\"second\"); }\n"      // 2
        "@zirk { @assert(1 == 2); }\n";        // 3
    expect_hovers("hover-ct", text,
                  {
                      {0, 2, "**@zirk** compile-time result\n\n```zirk\n// output:\nfirst\n```", nullptr},
                      {2, 0, "**@zirk** compile-time result\n\n```zirk\n// output:\nsecond\n```", nullptr},
                      {3, 3, "**@zirk** compile-time result\n\n```zirk\n// execution failed\n// error: ", nullptr},
                  });
    // Nothing is left in the temporary folder under the old fixed name.
    char tmp[1024];
    ASSERT_TRUE(zirk_temp_dir(tmp, sizeof tmp));
    // The name is joined on without a separator, as in test_dir, which relies on the folder's path
    // ending with one.
    EXPECT_FALSE(zirk_is_file((std::string(tmp) + "zirk_ct_out.tmp").c_str()));
}

}  // namespace
