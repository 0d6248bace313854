// Completion: keywords and built-ins from the text, the checker's
// candidates through the warm session, import paths, and the fallback for
// text that cannot be repaired; source repair's checked texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lsp_util.h"

namespace {

// Tests completion from the outside in: whole sessions first, then the fallback, the source repair
// and the warm session called directly. In a session test, complete_at opens a text, sends a
// request built here and picks its answer by id, and labels reduces that to a string that is easy
// to compare. The repair tests edit plain buffers in place and compare the resulting text, where
// offsets and line breaks matter. The warm session and the repair memo are shared by the whole
// process, so tests that count runs or repairs drop them first.
std::string request(int id, const char *method, const std::string &uri, int line, int ch, const std::string &extra = "") {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                 "\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(uri) + "},\"position\":{\"line\":" +
                 std::to_string(line) + ",\"character\":" + std::to_string(ch) + "}" + extra + "}}");
}

// The answer to request id in a session's output.
std::string answer_of(const std::string &out, int id) {
    // The comma ends the number, so id 1 does not match id 10.
    std::string key = "\"id\":" + std::to_string(id) + ",";
    for (auto &b : answers(out))
        if (b.find(key) != std::string::npos) return b;
    return "";
}

// Labels of a completion answer, in order, space-separated.
std::string labels(const std::string &answer) {
    std::string s;
    size_t p = 0;
    // The 9 skipped is the length of the searched key, which leaves p on the label's first
    // character; the search then resumes at the closing quote. A space follows the last label too,
    // so expected strings end in one.
    while ((p = answer.find("\"label\":\"", p)) != std::string::npos) {
        p += 9;
        size_t e = answer.find('"', p);
        s += answer.substr(p, e - p) + " ";
        p = e;
    }
    return s;
}

struct Project {
    std::string dir, a, uri;
};

Project project(const char *name, const std::string &a_text) {
    Project p;
    p.dir = test_dir(name);
    p.a = p.dir + "/a.zirk";
    write_file(p.a, a_text);
    write_file(p.dir + "/m.zirk", "// The m module.\npub fn one() -> i32 { return 1; }\npub const LIMIT: i32 = 7;\nfn hidden() {}\n");
    p.uri = file_uri(p.a);
    return p;
}

// Opens a.zirk with text and asks for completion at each (line, character).
std::string complete_at(const Project &p, const std::string &text, int line, int ch, const std::string &extra = "") {
    // Every call runs a session of its own, so nothing carries over between positions. The
    // completion request has id 2 to keep its answer apart from that of the initialize message.
    std::string in = init_msg(1, "{\"textDocument\":{\"completion\":{\"completionItem\":{\"documentationFormat\":[\"markdown\"]}}}}") +
                     open_msg(p.uri, text) + request(2, "textDocument/completion", p.uri, line, ch, extra) + shutdown_exit();
    return answer_of(run_session(in).out, 2);
}

const char kText[] =
    "import m from \"m.zirk\";\n"
    "\n"
    "/// A point.\n"
    "struct P {\n"
    "    /// Across.\n"
    "    x: i32;\n"
    "    y: i32;\n"
    "}\n"
    "\n"
    "fn f(p: P) -> i32 {\n"
    "    return p.x;\n"
    "}\n";

TEST(LspComplete, MembersOfAStructAfterADot) {
    Project p = project("complete-member", kText);
    std::string t = kText;
    // The text no longer parses after this, which is the usual state while typing. The new
    // statement is 4 spaces and 9 characters, so column 13 is just behind the dot.
    t.replace(t.find("return p.x;"), 11, "return p.");
    std::string a = complete_at(p, t, 10, 13);
    EXPECT_EQ(labels(a), "x y ") << a;
    EXPECT_NE(a.find("Across."), std::string::npos) << a;  // the field's doc comment
    EXPECT_NE(a.find("\"detail\":\"x: i32\""), std::string::npos) << a;
    // A typed prefix filters, and the range replaces it.
    t.replace(t.find("return p."), 9, "return p.y");
    a = complete_at(p, t, 10, 14);
    EXPECT_EQ(labels(a), "y ") << a;
    // The range covers the typed "y", from 13 to 14, so accepting the item replaces the prefix
    // instead of adding to it.
    EXPECT_NE(a.find("\"range\":{\"start\":{\"line\":10,\"character\":13},\"end\":{\"line\":10,\"character\":14}}"),
              std::string::npos)
        << a;
}

TEST(LspComplete, NamesInScopeThenKeywordsThenTypes) {
    Project p = project("complete-scope", kText);
    std::string t = kText;
    // Leaves an open expression after "let q = ", with the cursor at column 4 + 8 = 12. Names in
    // scope, keywords and types can all follow here, so their relative order shows.
    t.replace(t.find("return p.x;"), 11, "let q = ");
    std::string a = complete_at(p, t, 10, 12);
    std::string l = labels(a);
    EXPECT_NE(l.find("p "), std::string::npos) << l;
    EXPECT_NE(l.find("f "), std::string::npos) << l;
    EXPECT_NE(l.find("m "), std::string::npos) << l;
    size_t kw = l.find("while "), ty = l.find("i32 ");
    EXPECT_NE(kw, std::string::npos) << l;
    EXPECT_LT(l.find("p "), kw);
    EXPECT_LT(kw, ty);
}

TEST(LspComplete, PositionsDecidedFromTheText) {
    Project p = project("complete-text", kText);
    // The inexact case needs the wanted labels to come first and lets others follow. An exact case
    // with an empty want demands silence: after "let " or in a parameter list the user is making
    // up a new name, so suggestions would be in the way.
    struct Case {
        std::string text;
        int line, ch;
        std::string want;  // labels, or a label that must appear
        bool exact;
    } cases[] = {
        {"", 0, 0, "fn let var const struct enum tagged union component type import from pub extern thread attr co ", true},
        {"struct S {\n    \n}\n", 1, 4, "fn prop var let state event slot view pub ", true},
        {"fn f() {\n    let \n}\n", 1, 8, "", true},
        {"fn f(\n", 0, 5, "", true},
        {"fn f() { @s }\n", 0, 11, "sizeof assert assert_trap assert_err ", false},
    };
    for (auto &c : cases) {
        std::string a = complete_at(p, c.text, c.line, c.ch);
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        if (c.exact) EXPECT_EQ(labels(a), c.want) << c.text << "\n" << a;
        else EXPECT_EQ(labels(a).rfind(c.want, 0), 0u) << c.text << "\n" << a;
    }
    // @s offers what holds an s as a subsequence, `skip` only in #test.
    std::string a = complete_at(p, "fn f() {}\n#test\ntest \"t\" { @s }\n", 2, 13);
    // error_of has no s in it and is left out, although the site accepts built-ins; skip does
    // contain one, and there it is the region that decides.
    EXPECT_NE(labels(a).find("skip "), std::string::npos) << a;
    EXPECT_EQ(labels(a).find("error_of "), std::string::npos) << a;
    EXPECT_EQ(labels(complete_at(p, "fn f() { @s }\n", 0, 11)).find("skip "), std::string::npos);
}

TEST(LspComplete, ImportPathsListModulesAndFolders) {
    Project p = project("complete-paths", "");
    zirk_mkdir((p.dir + "/sub").c_str());
    zirk_mkdir((p.dir + "/.hidden").c_str());
    write_file(p.dir + "/sub/inner.zirk", "pub fn i() {}\n");
    // The #style region is there for the "styled#" request below, which lists the regions of a
    // module after the hash.
    write_file(p.dir + "/styled.zirk", "fn s() {}\n#style\nbutton { color: #fff; }\n");
    std::string a = complete_at(p, "import x from \"\n", 0, 15);
    std::string l = labels(a);
    EXPECT_NE(l.find("m "), std::string::npos) << l;
    EXPECT_NE(l.find("sub/ "), std::string::npos) << l;
    EXPECT_NE(l.find("conv "), std::string::npos) << l;  // the standard library
    EXPECT_EQ(l.find("a "), std::string::npos) << l;     // never the document itself
    EXPECT_EQ(l.find("hidden"), std::string::npos) << l;
    EXPECT_NE(a.find("\"detail\":\"stdlib\""), std::string::npos) << a;
    EXPECT_NE(a.find("The m module."), std::string::npos) << a;
    a = complete_at(p, "import x from \"sub/\n", 0, 19);
    EXPECT_EQ(labels(a), "inner ") << a;
    // The replaced range starts behind "sub/", at 15 + 4 = 19, so accepting "inner" keeps the
    // folder already typed.
    EXPECT_NE(a.find("\"start\":{\"line\":0,\"character\":19}"), std::string::npos) << a;
    EXPECT_EQ(labels(complete_at(p, "import x from \"styled#\n", 0, 22)), "style ");
    // m.zirk has no such region. The whole body is compared, since labels would give the same
    // empty string for an empty list and for no answer.
    EXPECT_EQ(complete_at(p, "import x from \"m#\n", 0, 17), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":[]}");
}

TEST(LspComplete, UnrepairableTextFallsBackToDeclarationsAndKeywords) {
    Project p = project("complete-fallback", "");
    // A name the checker cannot place: no candidates run, the document's
    // declarations and the 62 words answer.
    std::string t = "fn helper() {}\nfn g() {\n    for hel";
    std::string a = complete_at(p, t, 2, 11);
    std::string l = labels(a);
    // The typed "hel" does not narrow this list: g and the keywords are in it as well.
    // Declarations come first, in the order of the text, then the words.
    EXPECT_EQ(l.rfind("helper g fn let var ", 0), 0u) << a;
    EXPECT_EQ(l.substr(l.size() - 11), "float byte ") << a;
    EXPECT_NE(a.find("{\"label\":\"while\",\"kind\":14,\"sortText\":\"9while\"}"), std::string::npos) << a;
    // The fallback after alias.: the module's public declarations.
    bool first = true;
    StrBuf b;
    strbuf_init(&b, 256);
    std::string doc = "import m from \"m.zirk\";\nfn g() { m. }\n";
    static LspServer srv;
    lsp_server_init(&srv, -1, -1);
    // The offset is that of the byte just after the dot. The call writes the items without the
    // array's brackets, which is why they are added around the text when it is read.
    lsp_complete_fallback(&srv, p.a.c_str(), doc.data(), doc.size(), doc.find("m. ") + 2, &b, &first);
    std::string got(b.data, b.length);
    strbuf_free(&b);
    lsp_server_free(&srv);
    // The private function of m.zirk does not appear; the other two come in the order of the file.
    EXPECT_EQ(labels("[" + got + "]"), "one LIMIT ") << got;
    first = true;
    strbuf_init(&b, 256);
    t = "fn helper() {}\nfn g() {\n    let x = 1;\n}\n";
    lsp_complete_fallback(&srv, p.a.c_str(), t.data(), t.size(), 0, &b, &first);
    got.assign(b.data, b.length);
    strbuf_free(&b);
    EXPECT_EQ(labels("[" + got + "]").rfind("helper g x fn let var ", 0), 0u) << got;
    EXPECT_NE(got.find("{\"label\":\"byte\",\"kind\":14,\"sortText\":\"9byte\"}"), std::string::npos);
}

// The checked text of a site: the document with the marker at the cursor.
std::string assembled(const std::string &text, size_t at, u8 add_value = 0, u8 add_call = 0) {
    // Widens the position to the whole word around it, since the marker replaces that word. With
    // the cursor at the end of "ret" the site covers all three letters; with no word there, start
    // and end are equal and the marker is simply inserted.
    size_t we = at;
    while (we < text.size() && (isalnum((unsigned char)text[we]) || text[we] == '_')) we++;
    size_t ws = at;
    while (ws > 0 && (isalnum((unsigned char)text[ws - 1]) || text[ws - 1] == '_')) ws--;
    CompletionSite site = {ws, we, add_value, add_call, 0};
    u64 n = 0, cut = 0;
    // The result is allocated for the caller, who frees it; n gives its length.
    char *out = repair_assemble(text.data(), text.size(), &site, &n, &cut);
    std::string s(out, n);
    free(out);
    return s;
}

TEST(LspRepair, MarkerClosersAndSkippedRest) {
    std::string t = "fn f() { let x = foo(a, ";
    // Both the open parenthesis and the open brace are closed, innermost first, with a semicolon
    // between them to end the statement.
    EXPECT_EQ(assembled(t, t.size()), "fn f() { let x = foo(a, __zirk_complete__);}");
    t = "fn f() { let x = foo(a, \n\nfn g() {}\n";
    // What follows the cursor in its own function is skipped up to the next declaration. The line
    // breaks stay, so fn g keeps its line.
    EXPECT_EQ(assembled(t, t.find(", \n") + 2), "fn f() { let x = foo(a, __zirk_complete__);}\n\nfn g() {}\n");
    t = "component C { event e(); fn go(self) { fire  } }\n";
    // With add_call set the marker becomes a call, because "fire" needs one after it to parse.
    EXPECT_NE(assembled(t, t.find("fire ") + 5, 0, 1).find("fire __zirk_complete__();"), std::string::npos);
    t = "fn f() { let p = Point { ";
    // With add_value set the marker gets ": 0" and reads as a field of the literal. Only the start
    // of the result is compared.
    std::string s = assembled(t, t.size(), 1);
    EXPECT_EQ(s.rfind("fn f() { let p = Point { __zirk_complete__: 0;}", 0), 0u) << s;
    // An earlier function missing its brace is closed before the next
    // declaration; lines keep their numbers.
    t = "fn a() {\n    let q = 1;\nfn b() {\n    ret\n}\n";
    // The word "ret" gives way to the marker, whose closing brace ends b. The brace the text
    // already had for b is skipped, or there would be one too many.
    s = assembled(t, t.find("ret") + 3);
    EXPECT_EQ(s, "fn a() {\n    let q = 1;}\nfn b() {\n    __zirk_complete__;}\n\n") << s;
}

TEST(LspRepair, OtherBodiesBlankedForACompletion) {
    std::string t =
        "fn a() -> i32 { let x = 1; return x; }\n"
        "fn b(p: P) -> i32 {\n    return p.;\n}\n"
        "fn c() { @zirk { @print(\"k\"); } }\n"
        "component K { fn m(self) { let y = 2; } }\n";
    std::string buf = t;
    // Works in place and keeps the length, so every offset stays valid. In fn a, 22 characters
    // between the braces become the 16 of " while (true) {}" and 6 spaces. The body with the
    // cursor is left alone, and so are the one that holds compile-time code and the component's
    // method.
    blank_other_bodies(&buf[0], buf.size(), t.find("p.;") + 2);
    // A blanked body ends in an endless loop where one of its lines has room, so
    // that it does not read as a function missing its return.
    EXPECT_EQ(buf,
              "fn a() -> i32 { while (true) {}" + std::string(6, ' ') + "}\n"
              "fn b(p: P) -> i32 {\n    return p.;\n}\n"
              "fn c() { @zirk { @print(\"k\"); } }\n"
              "component K { fn m(self) { let y = 2; } }\n");
    struct Case {
        const char *text, *want;
    };
    // The loop with its leading space needs 16 characters on a single line. "  1" has 3, so that
    // body stays blank; in the second case "  f()" has 5, and the next line has 17, which leaves
    // one space over.
    const Case cases[] = {
        // No line of the body has room: only blanked.
        {"fn s() -> i32 {\n  1\n}\nfn k() { x. }\n", "fn s() -> i32 {\n   \n}\nfn k() { x. }\n"},
        // The first line with room holds it; every line keeps its place.
        {"fn m() -> i32 {\n  f()\n    return 12345;\n}\nfn k() { x. }\n",
         "fn m() -> i32 {\n     \n while (true) {} \n}\nfn k() { x. }\n"},
    };
    for (const Case &c : cases) {
        std::string b = c.text;
        blank_other_bodies(&b[0], b.size(), b.find("x.") + 2);
        EXPECT_EQ(b, c.want);
    }
}

TEST(LspRepair, BlankedBodiesSqueezedToTheirLineBreaks) {
    std::string t =
        "fn a() -> i32 {\n    let x = 1 + 2 + 3;\n    return x;\n}\n"
        "fn b(p: P) -> i32 {\n    return p.;\n}\n"
        "fn c() {\r\n    let y = 2 + 3 + 4;\r\n} fn d() { }\n";
    std::string buf = t + std::string(8, '\0');
    u64 keep = t.find("p.;") + 2;
    BodyRanges blanked = {};
    // Passing a BodyRanges records which bodies were blanked, for squeeze_bodies to shorten. There
    // are three here: a, c and d, but not b, where the cursor is.
    blank_other_bodies(&buf[0], t.size(), keep, &blanked);
    EXPECT_EQ(blanked.count, 3u);
    u64 shift = 0;
    // Unlike blanking, this moves text, so shift reports how many bytes went away before keep.
    // Only fn a lies there: its body goes from 38 bytes to 3 line breaks and the 16 of the loop,
    // 19 in all, so shift is 19. An offset in the old text is carried over by subtracting it.
    u64 n = squeeze_bodies(&buf[0], t.size(), &blanked, keep, &shift);
    free(blanked.items);
    std::string out(buf.data(), n);
    // Carriage returns stay with their line feeds. The body of d was a single space with no room
    // for a loop, so nothing is left of it.
    EXPECT_EQ(out,
              "fn a() -> i32 {\n\n\n while (true) {}}\n"
              "fn b(p: P) -> i32 {\n    return p.;\n}\n"
              "fn c() {\r\n\r\n while (true) {}} fn d() {}\n");
    EXPECT_EQ(out.substr(keep - shift - 2, 3), "p.;");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(t.begin(), t.end(), '\n'));
    // The shortened text is terminated at its new length, so what is left of the old text behind
    // it is not read as source.
    EXPECT_EQ(buf[n], '\0');
    // Nothing blanked: the text as it was.
    std::string plain = "fn k() { x. }\n";
    std::string pb = plain + '\0';
    BodyRanges none = {};
    blank_other_bodies(&pb[0], plain.size(), plain.find("x.") + 2, &none);
    EXPECT_EQ(squeeze_bodies(&pb[0], plain.size(), &none, 3, &shift), plain.size());
    // shift still held the value from the first call, so the zero shows that it is written even
    // when nothing moves.
    EXPECT_EQ(shift, 0u);
    EXPECT_EQ(pb.substr(0, plain.size()), plain);
    free(none.items);
}

TEST(LspRepair, ErrorsRepairedInPlace) {
    // "expected ';'" inserts one after the token before the error; a site
    // after it moves by one.
    std::string t = "fn f() {\n    let a = 1\n    let b = 2;\n}\n";
    // The zero bytes at the end are room to grow: a repair may insert into the buffer, and it
    // updates len while the string's own size stays the same.
    std::string buf = t + std::string(32, '\0');
    u64 len = t.size();
    CompletionSite site = {t.find("b ="), t.find("b =") + 1, 0, 0, 0};
    FirstError e = {1, 3, 5, "expected ';' after the statement"};
    ASSERT_TRUE(repair_at(&buf[0], &len, &site, site.word_end, &e, 0));
    EXPECT_EQ(std::string(buf.data(), len), "fn f() {\n    let a = 1;\n    let b = 2;\n}\n");
    // Had the site not moved with the text, it would now point at the space before "b".
    EXPECT_EQ(site.word_start, t.find("b =") + 1);
    // Without a site, a statement at the error is blanked (lines kept).
    t = "fn f() {\n    let = 3;\n    return;\n}\n";
    buf = t + std::string(32, '\0');
    len = t.size();
    FirstError e2 = {1, 2, 5, "expected a name"};
    ASSERT_TRUE(repair_at(&buf[0], &len, nullptr, 0, &e2, 0));
    // The 12 characters of the statement's line turn into 12 spaces, so the length and the later
    // positions do not change.
    EXPECT_EQ(std::string(buf.data(), len), "fn f() {\n            \n    return;\n}\n");
    // A statement cut short at its `;`: the `;` is blanked with it.
    t = "fn f() -> i32 {\n    let k = 1;\n    return k +;\n}\n";
    buf = t + std::string(32, '\0');
    len = t.size();
    // Column 15 is the semicolon itself, the last character of the statement, so blanking has to
    // reach back to "return" as well as cover the error.
    FirstError e3 = {1, 3, 15, "expected an expression"};
    ASSERT_TRUE(repair_at(&buf[0], &len, nullptr, 0, &e3, 0));
    EXPECT_EQ(std::string(buf.data(), len), "fn f() -> i32 {\n    let k = 1;\n               \n}\n");
    t = "fn f() {\n    let = 3;\n    return;\n}\n";
    // Escalated without a site: the whole declaration goes.
    buf = t + std::string(32, '\0');
    len = t.size();
    // The same error as e2, but with 24 in place of 0 as the last argument. The repair then takes
    // out the function around the statement too, leaving nothing but spaces and line breaks.
    ASSERT_TRUE(repair_at(&buf[0], &len, nullptr, 0, &e2, 24));
    EXPECT_EQ(std::string(buf.data(), len).find_first_not_of(" \n"), std::string::npos);
}

TEST(LspWarm, OneSessionServesRunsUntilForgotten) {
    std::string dir = test_dir("warm");
    std::string path = dir + "/w.zirk";
    std::string text = "fn f() -> i32 { return 1; }\n";
    write_file(path, text);
    // Drops whatever session an earlier test left behind, so that the count below starts with this
    // one.
    lsp_warm_forget(nullptr);
    ASSERT_TRUE(lsp_session_warm(path.c_str(), nullptr, 0, text.data(), text.size()));
    EXPECT_EQ(lsp_warm_runs(), 1u);
    EXPECT_TRUE(lsp_session_warm(path.c_str(), nullptr, 0, text.data(), text.size()));
    EXPECT_EQ(lsp_warm_runs(), 1u);  // warm already: nothing run
    // An unclosed body still gives a root, in the same session.
    std::string open_body = "fn f() -> i32 {\n    return 1;\n";
    ZirkCheckSession *s = nullptr;
    const char *checked = nullptr;
    u64 checked_len = 0;
    // Gives back the parsed root together with the text that was really parsed, which differs from
    // the input once a repair was needed. checked is not freed here, unlike the result of
    // repair_assemble.
    AstModule *root = session_root(path.c_str(), nullptr, 0, open_body.data(), open_body.size(), nullptr, false, &s,
                                   &checked, &checked_len);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(checked, checked_len), "fn f() -> i32 {\n    return 1;}\n");
    // The caller counts a run itself, as session_root does not. The count of 2 also shows that the
    // session from above is still the same one; a new one would have started over.
    lsp_warm_count_run();
    EXPECT_EQ(lsp_warm_runs(), 2u);
    // A path of its own replaces the session.
    std::string other = dir + "/o.zirk";
    write_file(other, text);
    ASSERT_TRUE(lsp_session_warm(other.c_str(), nullptr, 0, text.data(), text.size()));
    // Back to 1 for the second path: the count belongs to the session and goes with it.
    EXPECT_EQ(lsp_warm_runs(), 1u);
    lsp_warm_forget(path.c_str());  // not its path: kept
    EXPECT_EQ(lsp_warm_runs(), 1u);
    lsp_warm_forget(other.c_str());
    EXPECT_EQ(lsp_warm_runs(), 0u);
}

TEST(LspWarm, RepairOfADocumentVersionIsMadeOnce) {
    std::string dir = test_dir("repair_memo");
    std::string path = dir + "/r.zirk";
    std::string text = "struct P { x: i32; }\nfn h(a: i32) -> i32 {\n    return a + a + a;\n}\nfn g(p: P) -> i32 {\n    return p.\n}\n";
    write_file(path, text);
    lsp_warm_forget(nullptr);
    // Emptying the memo makes the first call below a real repair.
    lsp_repair_memo_free();
    CompletionSite site = {};
    // An empty word just after the dot, where the marker goes in.
    site.word_start = site.word_end = text.find("p.\n") + 2;
    // Returns just whether there was a root, and copies the checked text out so that two calls can
    // be compared. The path and options are the same throughout, so text and site are all that
    // varies.
    auto root_of = [&](const std::string &t, const CompletionSite *at, std::string *checked_text) {
        ZirkCheckSession *s = nullptr;
        const char *checked = nullptr;
        u64 n = 0;
        AstModule *root = session_root(path.c_str(), nullptr, 0, t.data(), t.size(), at, false, &s, &checked, &n);
        if (root && checked_text) *checked_text = std::string(checked, n);
        return root != nullptr;
    };
    // Taken as a base, since other tests in the same process may have made repairs already.
    u64 before = lsp_repairs_made();
    std::string first, again;
    ASSERT_TRUE(root_of(text, &site, &first));
    EXPECT_EQ(lsp_repairs_made(), before + 1);
    EXPECT_NE(first.find("__zirk_complete__"), std::string::npos);
    EXPECT_NE(first.find("while (true) {}"), std::string::npos) << first;  // h body blanked
    // The same text and site: the kept repair is parsed again, to the same text.
    ASSERT_TRUE(root_of(text, &site, &again));
    EXPECT_EQ(lsp_repairs_made(), before + 1);
    EXPECT_EQ(again, first);
    // Another site, no site, or another text: repaired afresh.
    CompletionSite other = {};
    other.word_start = text.find("return a") + 7;
    // The site is the one-letter word "a" behind "return ".
    other.word_end = other.word_start + 1;
    EXPECT_TRUE(root_of(text, &other, nullptr));
    EXPECT_EQ(lsp_repairs_made(), before + 2);
    EXPECT_TRUE(root_of(text, nullptr, nullptr));
    EXPECT_EQ(lsp_repairs_made(), before + 3);
    std::string edited = text;
    // Overwrites one letter, so the text keeps its length; a memo that compared lengths alone
    // would wrongly hand back the earlier repair.
    edited[edited.find("return a")] = ' ';
    EXPECT_TRUE(root_of(edited, nullptr, nullptr));
    EXPECT_EQ(lsp_repairs_made(), before + 4);
    // A repair made without a site is kept in the same way, so asking again adds nothing to the
    // count.
    EXPECT_TRUE(root_of(edited, nullptr, nullptr));
    EXPECT_EQ(lsp_repairs_made(), before + 4);
    lsp_warm_forget(nullptr);
    lsp_repair_memo_free();
}

}  // namespace
