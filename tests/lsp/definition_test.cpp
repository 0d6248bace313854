// Definition and type definition: import lines, the textual look-ups that
// answer on text that does not compile, and the facts of the last check.
#include <gtest/gtest.h>

#include <string>

#include "lsp_util.h"

namespace {

std::string request(int id, const char *method, const std::string &uri, int line, int ch) {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                 "\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(uri) + "},\"position\":{\"line\":" +
                 std::to_string(line) + ",\"character\":" + std::to_string(ch) + "}}}");
}

std::string result_of(const std::string &out, int id) {
    std::string key = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":";
    for (auto &b : answers(out))
        if (b.rfind(key, 0) == 0) return b.substr(key.size(), b.size() - key.size() - 1);
    return "<none>";
}

std::string loc(const std::string &uri, int line, int s, int e) {
    return "{\"uri\":" + json_quote(uri) + ",\"range\":{\"start\":{\"line\":" + std::to_string(line) +
           ",\"character\":" + std::to_string(s) + "},\"end\":{\"line\":" + std::to_string(line) + ",\"character\":" +
           std::to_string(e) + "}}}";
}

struct Ask {
    const char *method;
    int line, ch;
    std::string want;
};

std::vector<std::string> run(const std::string &uri, const std::string &text, const std::vector<Ask> &asks) {
    std::string in = init_msg() + open_msg(uri, text);
    for (size_t i = 0; i < asks.size(); i++) in += request((int)i + 10, asks[i].method, uri, asks[i].line, asks[i].ch);
    in += shutdown_exit();
    std::string out = run_session(in).out;
    std::vector<std::string> got;
    for (size_t i = 0; i < asks.size(); i++) got.push_back(result_of(out, (int)i + 10));
    return got;
}

TEST(LspDefinition, ImportLinesAndTextualLookups) {
    std::string dir = test_dir("definition");
    zirk_mkdir((dir + "/lib").c_str());
    write_file(dir + "/lib/m.zirk", "// m\npub fn one() -> i32 { return 1; }\n\npub fn two() {}\n");
    std::string a = dir + "/a.zirk", uri = file_uri(a), m_uri = file_uri(dir + "/lib/m.zirk");
    std::string text =
        "import m from \"lib/m.zirk\";\n"                 // 0
        "importx\n"                                      // 1
        "struct P { x: i32 }\n"                          // 2
        "fn f(n: i32, p: P) -> i32 {\n"                  // 3
        "    let k = m.two() + m.none() + p.x + p.y;\n"  // 4
        "    return n + f(k, p) + broken(;\n"            // 5
        "}\n"                                            // 6
        "fn g() { n; }\n";                               // 7
    write_file(a, text);
    const char *D = "textDocument/definition";
    std::vector<Ask> asks = {
        {D, 0, 3, loc(m_uri, 0, 0, 0)},    // anywhere on the import line
        {D, 1, 2, "null"},                 // 'importx' is no import
        {D, 4, 15, loc(m_uri, 3, 7, 10)},  // m.two in the module file
        {D, 4, 25, loc(m_uri, 0, 0, 0)},   // m.none: the module file itself
        {D, 4, 35, loc(uri, 2, 11, 12)},   // p.x: the struct's field
        {D, 4, 41, "null"},                // p.y: no such field
        {D, 5, 11, loc(uri, 3, 5, 6)},     // n: the parameter, though the body does not parse
        {D, 5, 16, loc(uri, 3, 3, 4)},     // f: the declaration
        {D, 3, 3, loc(uri, 3, 3, 4)},      // f on its declaration: the facts of the repaired copy name it
        {D, 7, 9, "null"},                 // n outside f
        {D, 4, 13, loc(m_uri, 0, 0, 0)},   // the alias itself
        {"textDocument/typeDefinition", 5, 11, "null"},
    };
    auto got = run(uri, text, asks);
    for (size_t i = 0; i < asks.size(); i++) EXPECT_EQ(got[i], asks[i].want) << "ask " << i;
}

TEST(LspDefinition, FromTheFactsOfTheLastCheck) {
    std::string dir = test_dir("definition-facts");
    zirk_mkdir((dir + "/lib").c_str());
    write_file(dir + "/lib/m.zirk", "// m\npub fn one() -> i32 { return 1; }\n");
    std::string a = dir + "/a.zirk", uri = file_uri(a), m_uri = file_uri(dir + "/lib/m.zirk");
    std::string text =
        "import m from \"lib/m.zirk\";\n"
        "struct P { x: i32 }\n"
        "fn f() -> i32 {\n"
        "    let p = P { x: 1 };\n"
        "    return p.x + m.one();\n"
        "}\n";
    write_file(a, text);
    const char *D = "textDocument/definition", *T = "textDocument/typeDefinition";
    std::vector<Ask> asks = {
        {T, 4, 11, loc(uri, 1, 0, 6)},     // the local's type: the line of struct P
        {D, 4, 11, loc(uri, 3, 8, 9)},     // the local
        {D, 4, 13, loc(uri, 1, 11, 12)},   // the field
        {D, 4, 20, loc(m_uri, 1, 7, 10)},  // m.one in the module file
        {T, 4, 20, "null"},
    };
    auto got = run(uri, text, asks);
    for (size_t i = 0; i < asks.size(); i++) EXPECT_EQ(got[i], asks[i].want) << "ask " << i;
}

}  // namespace
