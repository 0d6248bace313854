// Checks and diagnostics through whole sessions: the syntax pass before the
// full check, problems of imported files on the import line, client columns,
// the check queue and the re-check of importers.
#include <gtest/gtest.h>

#include "front/ast.h"
#include "lsp_util.h"

namespace {

// Plays scripted client sessions against the language server and checks the diagnostics it
// publishes; two tests call the diagnostic list and the parser directly instead. A session test
// writes its files, joins framed messages into one input string, gives that to run_session and
// filters the output with published. Messages act in the order they are joined, and an index into
// the filtered list is the order of publishing. The number of bodies matters as much as their
// text, since it shows when a check ran.
const char *kHelper =
    "// helper module\n"
    "pub fn one() -> i32 {\n"
    "    return 1;\n"
    "}\n"
    "\n"
    "pub fn two() -> i32 {\n"
    "    return 2;\n"
    "}\n";

const char *kHelperBroken =
    "// helper module\n"
    "pub fn one() -> i32 {\n"
    "    return 1;\n"
    "}\n"
    "\n"
    "pub fn two() -> i32 {\n"
    "    let s: string = 5;\n"
    "    return 2;\n"
    "}\n";

const char *kMain =
    "// the root\n"
    "import b from \"b.zirk\";\n"
    "\n"
    "pub fn main() -> i32 {\n"
    "    return b.one();\n"
    "}\n";

struct Project {
    std::string dir, a, b, a_uri, b_uri;
};

// Puts both files on disk; what a session opens is given separately by open_msg. Tests use that
// split: an open buffer or a saved text may differ from the file written here.
Project project(const char *name, const char *helper) {
    Project p;
    p.dir = test_dir(name);
    p.a = p.dir + "/a.zirk";
    p.b = p.dir + "/b.zirk";
    write_file(p.a, kMain);
    write_file(p.b, helper);
    p.a_uri = file_uri(p.a);
    p.b_uri = file_uri(p.b);
    return p;
}

// Keeps the bodies in output order, so the index tells the first check's result from a later one.
// The quoted URI includes its closing quote, so a longer URI that merely starts the same does not
// count.
std::vector<std::string> published(const Session &s, const std::string &uri) {
    std::vector<std::string> v;
    for (auto &b : bodies(s.out))
        if (b.find("\"textDocument/publishDiagnostics\"") != std::string::npos &&
            b.find("\"uri\":" + json_quote(uri)) != std::string::npos)
            v.push_back(b);
    return v;
}

const std::string kRelated = "{\"textDocument\":{\"publishDiagnostics\":{\"relatedInformation\":true}}}";

TEST(LspCheck, ImportedErrorShowsOnTheImportLine) {
    Project p = project("imported", kHelperBroken);
    Session s = run_session(init_msg(1, kRelated) + open_msg(p.a_uri, kMain) + shutdown_exit());
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 1u);
    // The range covers the whole import statement, from column 0 to 23, not the place in b.zirk.
    // That place appears in the message and, when the client asked for it, in the related
    // information.
    EXPECT_NE(d[0].find("\"range\":{\"start\":{\"line\":1,\"character\":0},\"end\":{\"line\":1,\"character\":23}}"),
              std::string::npos)
        << d[0];
    EXPECT_NE(d[0].find("\"message\":\"in b.zirk:7: "), std::string::npos) << d[0];
    EXPECT_NE(d[0].find("\"relatedInformation\":[{\"location\":{\"uri\":" + json_quote(p.b_uri) +
                        ",\"range\":{\"start\":{\"line\":6,"),
              std::string::npos)
        << d[0];
    // Without the client's word there is no related information.
    s = run_session(init_msg() + open_msg(p.a_uri, kMain) + shutdown_exit());
    d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].find("in b.zirk:7: "), std::string::npos);
    EXPECT_EQ(d[0].find("relatedInformation"), std::string::npos);
}

TEST(LspCheck, SyntaxErrorsComeFirst) {
    Project p = project("syntax", kHelper);
    // Holds two errors at once, a wrong type on its second line and a missing semicolon on its
    // third; typed below keeps just the wrong type. The first publish must show the syntax error
    // without the type error, and the second, once the text parses, must show the type error.
    std::string both = "pub fn main() -> i32 {\n    let s: string = 5;\n    return 0\n}\n";
    std::string typed = "pub fn main() -> i32 {\n    let s: string = 5;\n    return 0;\n}\n";
    Session s = run_session(init_msg() + open_msg(p.a_uri, both) + change_msg(p.a_uri, typed, 2) + shutdown_exit());
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[0].find("\"version\":1,"), std::string::npos);
    // The missing ';' is reported just after "return 0".
    EXPECT_NE(d[0].find("{\"start\":{\"line\":2,\"character\":12}"), std::string::npos) << d[0];
    // "given i64" is part of the type error's message, so its absence shows that the full check's
    // findings were not mixed into the syntax report.
    EXPECT_EQ(d[0].find("given i64"), std::string::npos) << d[0];
    EXPECT_NE(d[1].find("\"version\":2,"), std::string::npos);
    EXPECT_NE(d[1].find("given i64"), std::string::npos) << d[1];
}

TEST(LspCheck, ColumnsAfterAnEmojiAreClientUnits) {
    Project p = project("emoji", kHelper);
    // The error is reported at the "let" after the emoji's string.
    std::string text = "pub fn main() -> i32 {\n    let t = \"\xF0\x9F\x98\x80\"; let s: string = 5;\n    return 0;\n}\n";
    // Up to the emoji there are 13 columns, and after it come a quote, a semicolon and a space.
    // The emoji takes 2 units in UTF-16, 4 in UTF-8 and 1 in UTF-32, which puts the second "let"
    // at 13+2+3 = 18, 13+4+3 = 20 and 13+1+3 = 17. A client that names no encoding gets UTF-16,
    // the protocol's default.
    struct Case {
        const char *caps;
        int col;  // 0-based start of the second "let"
    } cases[] = {{"{}", 18}, {"{\"general\":{\"positionEncodings\":[\"utf-8\"]}}", 20},
                 {"{\"general\":{\"positionEncodings\":[\"utf-32\"]}}", 17}};
    for (const Case &c : cases) {
        Session s = run_session(init_msg(1, c.caps) + open_msg(p.a_uri, text) + shutdown_exit());
        std::vector<std::string> d = published(s, p.a_uri);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_NE(d[0].find("{\"start\":{\"line\":1,\"character\":" + std::to_string(c.col) + "}"), std::string::npos)
            << c.caps << " " << d[0];
    }
}

// Fifty edits that arrive together make one check, of the last text.
TEST(LspCheck, BurstOfEditsMakesOneCheck) {
    Project p = project("burst", kHelper);
    std::string input = init_msg() + open_msg(p.a_uri, kMain);
    // Versions 2 to 51 are the fifty edits, as the open itself is version 1. The trailing comment
    // makes each text differ, so the edits cannot be merged merely for being equal.
    for (int v = 2; v <= 51; v++) input += change_msg(p.a_uri, std::string(kMain) + "// edit " + std::to_string(v), v);
    // The second argument sets this run apart from the tests above, where an open and a change
    // each get a publish of their own. Here not even the opened text is reported, only version 51.
    Session s = run_session(input, true);
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].find("\"version\":51,"), std::string::npos);
    EXPECT_EQ(s.checks, 1u);
}

TEST(LspCheck, ImportersFollowTheirImports) {
    Project p = project("importers", kHelper);
    // The broken text travels in the notification while b.zirk on disk still holds kHelper. The
    // error shown on the importer's import line therefore has to come from the message's text.
    std::string save = frame("{\"method\":\"textDocument/didSave\",\"params\":{\"textDocument\":{\"uri\":" +
                             json_quote(p.b_uri) + "},\"text\":" + json_quote(kHelperBroken) + "}}");
    // The importer is opened after its import and before the save, so it is first checked against
    // the good helper and publishes an empty list. The second publish has no message about a.zirk
    // behind it; saving the import causes it.
    Session s = run_session(init_msg() + open_msg(p.b_uri, kHelper) + open_msg(p.a_uri, kMain) + save + shutdown_exit());
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[0].find("\"diagnostics\":[]"), std::string::npos) << d[0];
    EXPECT_NE(d[1].find("in b.zirk:7: "), std::string::npos) << d[1];
    // An open buffer of the import is what its importer sees.
    s = run_session(init_msg() + open_msg(p.a_uri, kMain) + open_msg(p.b_uri, kHelperBroken) + shutdown_exit());
    d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[1].find("in b.zirk:7: "), std::string::npos) << d[1];
}

// After clean checks the document is checked in a kept session: errors of
// its own still show, and a change of an import it reads is still seen.
TEST(LspCheck, KeptSessionSeesOwnErrorsAndChangedImports) {
    Project p = project("kept", kHelper);
    std::string typed = std::string(kMain) + "fn bad() {\n    let s: string = 5;\n}\n";
    // Seven messages here should each give one publish for a.zirk: five are its own open and
    // changes, two concern b.zirk. The two plain texts at the start are the clean checks that come
    // before the kept session. The last change brings the document's own error back after the
    // import was broken and mended, so neither kind of result may stick.
    std::string input = init_msg() + open_msg(p.a_uri, kMain) + change_msg(p.a_uri, kMain, 2) +
                        change_msg(p.a_uri, typed, 3) + change_msg(p.a_uri, kMain, 4) + open_msg(p.b_uri, kHelperBroken) +
                        change_msg(p.b_uri, kHelper, 2) + change_msg(p.a_uri, typed, 5) + shutdown_exit();
    Session s = run_session(input);
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 7u);
    const char *want[] = {"[]", "[]", "given i64", "[]", "in b.zirk:7: ", "[]", "given i64"};
    // The size assertion above keeps i inside want, which has seven entries. An empty list is
    // matched as "[]", so that entry also shows that an earlier error went away.
    for (size_t i = 0; i < d.size(); i++) EXPECT_NE(d[i].find(want[i]), std::string::npos) << i << " " << d[i];
}

TEST(LspCheck, ClosingClearsTheMarksWithoutAVersion) {
    // The broken helper gives the document a mark, so that closing has something to clear.
    Project p = project("close", kHelperBroken);
    std::string close =
        frame("{\"method\":\"textDocument/didClose\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(p.a_uri) + "}}}");
    Session s = run_session(init_msg() + open_msg(p.a_uri, kMain, 3) + close + shutdown_exit());
    std::vector<std::string> d = published(s, p.a_uri);
    ASSERT_EQ(d.size(), 2u);
    // Compared as a whole body, because the point is what it lacks: the document was opened as
    // version 3, and no "version" member may appear once it is closed.
    EXPECT_EQ(d[1], "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":" +
                        json_quote(p.a_uri) + ",\"diagnostics\":[]}}");
    // A close before the check runs drops the check.
    s = run_session(init_msg() + open_msg(p.a_uri, kMain) + close + shutdown_exit(), true);
    EXPECT_EQ(s.checks, 0u);
}

// A URI with an encoded NUL would name a shorter path: it is refused and
// never checked.
TEST(LspCheck, UriWithEncodedNulIsRefused) {
    Project p = project("nul", kHelper);
    std::string bad = p.a_uri + "%00.txt";
    // The change after the refused open must not start a check either. The session still runs
    // through to its normal exit code, so a refused URI does not end the server.
    Session s = run_session(init_msg() + open_msg(bad, "pub fn main() -> i32 { return \"x\"; }\n") +
                            change_msg(bad, "x", 2) + shutdown_exit());
    EXPECT_TRUE(published(s, bad).empty());
    EXPECT_EQ(s.checks, 0u);
    EXPECT_NE(s.out.find("names no file"), std::string::npos);
    EXPECT_EQ(s.rc, 0);
}

TEST(LspCheck, DiagnosticListKeepsItsBounds) {
    static LspDiagList list;
    // The list is static and would keep its entries if the test were repeated in one process, so
    // it is emptied first.
    memset(&list, 0, sizeof list);
    Diagnostic d = {DIAG_ERROR, zirk_loc_in("f", 1, 1), "m", nullptr};
    // The message is 254 + 2 + 44 = 300 bytes long. Cutting it at 255 bytes would keep half of the
    // two-byte character, so the cut steps back to 254 and the stored text stays valid UTF-8.
    std::string msg(254, 'x');
    msg += "\xC3\xA9";  // a two-byte character across byte 255
    msg += std::string(44, 'y');
    lsp_diag_add(&list, &d, msg.c_str());
    EXPECT_EQ(strlen(list.messages[0]), 254u);
    Diagnostic n = {DIAG_WARNING, zirk_loc_in("f", 1, 1), "m", "n"};
    diag_collect(&n, &list);
    // A diagnostic's note is joined to its message with "; ", so it is not lost in the single
    // stored text.
    EXPECT_STREQ(list.messages[1], "m; n");
    // With the two entries above this makes 302 additions; those past LSP_DIAG_MAX are dropped and
    // the count stays at the limit.
    for (int i = 0; i < 300; i++) lsp_diag_add(&list, &d, "more");
    EXPECT_EQ(list.count, (u32)LSP_DIAG_MAX);
    lsp_diag_clear(&list);
}

// Opening a document runs its compile-time code under the compile-time
// limits: code that never ends is stopped and reported, and the server
// answers on.
TEST(LspCheck, CompileTimeCodeRunsUnderItsLimits) {
    std::string dir = test_dir("ctlimits");
    // The two cases reach different limits: the loop never nests and runs out of fuel, while deep
    // still has an addition to do after its inner call, so every level stays open until the depth
    // limit stops it.
    struct Case {
        const char *name, *text, *want;
    } cases[] = {
        {"loop.zirk", "@zirk { var i: i64 = 0; while (true) { i += 1; } }\npub fn main() -> i32 { return 0; }\n",
         "exceeded its fuel"},
        {"deep.zirk",
         "fn deep(n: i64) -> i64 { return deep(n + 1) + 1; }\n@zirk const D: i64 = deep(0);\n"
         "pub fn main() -> i32 { return 0; }\n",
         "exceeded its call depth"},
    };
    for (const Case &c : cases) {
        std::string path = dir + "/" + c.name;
        write_file(path, c.text);
        std::string uri = file_uri(path);
        Session s = run_session(init_msg() + open_msg(uri, c.text) + shutdown_exit());
        std::vector<std::string> d = published(s, uri);
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_NE(d[0].find(c.want), std::string::npos) << d[0];
        // The reply to shutdown is counted to show that the server still answers after the runaway
        // code was stopped.
        EXPECT_EQ(count_of(answers(s.out), "\"result\":null"), 1u) << c.name;  // shutdown
        EXPECT_EQ(s.rc, 0);
        zirk_remove(path.c_str());
    }
}

// The code region of a text parsed alone: its functions, its syntax errors
// with their lines, nothing for an empty text.
TEST(LspCheck, ParseDocumentReadsTheCodeRegion) {
    static LspDiagList list;
    memset(&list, 0, sizeof list);
    ZirkArena *arena = zirk_arena_create(0);
    // The #test region holds a test that must neither be counted among the functions nor reported
    // as an error.
    std::string ok = "fn a() {}\nfn b() {}\n#test\ntest \"t\" { assert(true); }\n";
    AstModule *m = parse_document("/p/a.zirk", ok.data(), ok.size(), arena, &list);
    ASSERT_NE(m, nullptr);
    u32 fns = 0;
    for (AstFn *f = m->fns; f; f = f->next) fns++;
    EXPECT_EQ(fns, 2u);
    EXPECT_EQ(list.count, 0u);
    std::string bad = "fn a() {}\n\nfn (\n";
    EXPECT_EQ(parse_document("/p/a.zirk", bad.data(), bad.size(), arena, &list), nullptr);
    ASSERT_GE(list.count, 1u);
    EXPECT_EQ(list.diags[0].severity, (u32)DIAG_ERROR);
    EXPECT_EQ(list.diags[0].loc.line, 3u);
    EXPECT_STREQ(zirk_loc_file(list.diags[0].loc), "/p/a.zirk");
    lsp_diag_clear(&list);
    std::string none;
    // Null is also the result for an empty text, so a caller has to look at the list to tell that
    // from a syntax error. The list was cleared just before, which makes the zero count this
    // call's own.
    EXPECT_EQ(parse_document("/p/a.zirk", none.data(), none.size(), arena, &list), nullptr);
    EXPECT_EQ(list.count, 0u) << list.messages[0];
    zirk_arena_destroy(arena);
}

}  // namespace
