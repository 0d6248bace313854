// References and rename: occurrences across files from the facts, the
// trial checks that refuse a rename that would change what names mean,
// and the edits of one that is safe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_util.h"

namespace {

std::string request(int id, const char *method, const std::string &uri, int line, int ch, const std::string &extra = "") {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                 "\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(uri) + "},\"position\":{\"line\":" +
                 std::to_string(line) + ",\"character\":" + std::to_string(ch) + "}" + extra + "}}");
}

std::string body_of(const std::string &out, int id) {
    std::string key = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",";
    for (auto &b : answers(out))
        if (b.rfind(key, 0) == 0) return b;
    return "<none>";
}

std::string init_with_root(const std::string &dir) {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"rootUri\":" + json_quote(file_uri(dir)) +
                 ",\"capabilities\":{}}}");
}

// Applies a WorkspaceEdit's edits of one URI to a text (single-line ranges).
std::string apply(const std::string &text, const std::string &answer, const std::string &uri) {
    JsonValue *v = json_parse(answer.data(), answer.size());
    const JsonValue *edits = json_get(json_get(json_get(v, "result"), "changes"), uri.c_str());
    std::vector<std::string> lines;
    size_t p = 0;
    for (;;) {
        size_t e = text.find('\n', p);
        lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    // Later edits first, so earlier columns stay valid.
    for (u64 i = edits ? edits->length : 0; i > 0; i--) {
        const JsonValue *ed = &edits->elements[i - 1];
        const JsonValue *r = json_get(ed, "range");
        int line = (int)json_get(json_get(r, "start"), "line")->number;
        int s = (int)json_get(json_get(r, "start"), "character")->number;
        int e = (int)json_get(json_get(r, "end"), "character")->number;
        lines[line].replace(s, e - s, json_get(ed, "newText")->string);
    }
    json_delete(v);
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return out;
}

TEST(LspReferences, AcrossThreeFiles) {
    std::string dir = test_dir("refs");
    std::string a = dir + "/a.zirk", b = dir + "/b.zirk", c = dir + "/c.zirk";
    write_file(b, "pub fn one() -> i32 { return 1; }\n");
    write_file(a, "import b from \"b.zirk\";\nfn f() -> i32 { return b.one() + b.one(); }\n");
    write_file(c, "import b from \"b.zirk\";\nfn g() -> i32 {\n    return b.one();\n}\n");
    write_file(dir + "/d.zirk", "fn one() -> i32 { return 1; }\nfn h() -> i32 { return one(); }\n");  // another `one`
    std::string in = init_with_root(dir) + open_msg(file_uri(a), read_all(a)) +
                     request(2, "textDocument/references", file_uri(a), 1, 27) +
                     request(3, "textDocument/references", file_uri(a), 1, 27, ",\"context\":{\"includeDeclaration\":true}") +
                     request(4, "textDocument/references", file_uri(a), 1, 2) + shutdown_exit();
    std::string out = run_session(in).out;
    std::string r = body_of(out, 2);
    EXPECT_NE(r.find(json_quote(file_uri(a)) + ",\"range\":{\"start\":{\"line\":1,\"character\":25}"), std::string::npos) << r;
    EXPECT_NE(r.find(json_quote(file_uri(a)) + ",\"range\":{\"start\":{\"line\":1,\"character\":35}"), std::string::npos) << r;
    EXPECT_NE(r.find(json_quote(file_uri(c)) + ",\"range\":{\"start\":{\"line\":2,\"character\":13}"), std::string::npos) << r;
    EXPECT_EQ(r.find(file_uri(dir + "/d.zirk")), std::string::npos) << r;
    EXPECT_EQ(r.find(file_uri(b)), std::string::npos) << r;  // the declaration is left out
    r = body_of(out, 3);
    EXPECT_NE(r.find(json_quote(file_uri(b)) + ",\"range\":{\"start\":{\"line\":0,\"character\":7}"), std::string::npos) << r;
    EXPECT_EQ(body_of(out, 4), "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":[]}");  // a keyword
}

// Files that are not open are checked once for references; later requests
// take the kept results while nothing a check read changed, and the answers
// are those of a fresh server. An edit of the declaring file (a dependency
// of every importer) makes each importer checked again.
TEST(LspReferences, KeptChecksAnswerAsFreshOnesAndFollowTheirImports) {
    std::string dir = test_dir("refs-kept");
    std::string a = dir + "/a.zirk", b = dir + "/b.zirk", c = dir + "/c.zirk", e = dir + "/e.zirk";
    std::string btext = "pub fn one() -> i32 { return 1; }\n";
    std::string bedited = "// edited\npub fn one() -> i32 { return 1; }\n";
    write_file(b, btext);
    write_file(a, "import b from \"b.zirk\";\nfn f() -> i32 { return b.one() + b.one(); }\n");
    write_file(c, "import b from \"b.zirk\";\nfn g() -> i32 {\n    return b.one();\n}\n");
    write_file(e, "import b from \"b.zirk\";\nfn h() -> i32 { return b.one() * 2; }\n");
    write_file(dir + "/x.zirk", "fn unrelated() -> i32 { return 0; }\n");  // never names `one`
    const std::string refs = ",\"context\":{\"includeDeclaration\":true}";
    std::string opened = init_with_root(dir) + open_msg(file_uri(a), read_all(a));
    auto answer = [](const std::string &out, int id) {
        std::string r = body_of(out, id);
        size_t at = r.find("\"result\":");
        return at == std::string::npos ? r : r.substr(at);
    };

    u64 before = lsp_fact_checks();
    Session fresh = run_session(opened + request(2, "textDocument/references", file_uri(a), 1, 27, refs) + shutdown_exit());
    u64 one_request = lsp_fact_checks() - before;
    EXPECT_EQ(one_request, 3u);  // b, c and e: x cannot hold the name
    before = lsp_fact_checks();
    Session kept = run_session(opened + request(2, "textDocument/references", file_uri(a), 1, 27, refs) +
                               request(3, "textDocument/references", file_uri(a), 1, 27, refs) +
                               request(4, "textDocument/references", file_uri(a), 1, 35, refs) + shutdown_exit());
    EXPECT_EQ(lsp_fact_checks() - before, one_request);  // the second and third requests check nothing
    EXPECT_NE(answer(fresh.out, 2).find(file_uri(e)), std::string::npos) << fresh.out;
    EXPECT_EQ(answer(kept.out, 2), answer(fresh.out, 2));
    EXPECT_EQ(answer(kept.out, 3), answer(fresh.out, 2));
    EXPECT_EQ(answer(kept.out, 4), answer(fresh.out, 2));

    // The declaring file open and then edited: c and e read it, so both are
    // checked again, and the answer is the one a fresh server gives.
    std::string with_b = opened + open_msg(file_uri(b), btext);
    before = lsp_fact_checks();
    Session edited = run_session(with_b + request(2, "textDocument/references", file_uri(a), 1, 27, refs) +
                                 change_msg(file_uri(b), bedited, 2) +
                                 request(3, "textDocument/references", file_uri(a), 1, 27, refs) +
                                 request(4, "textDocument/references", file_uri(a), 1, 27, refs) + shutdown_exit());
    EXPECT_EQ(lsp_fact_checks() - before, 4u);  // c and e, twice; b is open, its own check serves
    Session fresh_edited = run_session(opened + open_msg(file_uri(b), bedited) +
                                       request(2, "textDocument/references", file_uri(a), 1, 27, refs) + shutdown_exit());
    EXPECT_NE(answer(edited.out, 3).find("\"line\":1,\"character\":7"), std::string::npos) << edited.out;
    EXPECT_EQ(answer(edited.out, 3), answer(fresh_edited.out, 2));
    EXPECT_EQ(answer(edited.out, 4), answer(fresh_edited.out, 2));
}

// The checks of a first request spread over threads give the answers of
// one thread, made the same number of checks, and fill the kept results the
// same way (the next request checks nothing). Files with compile-time code,
// errors and text that does not parse are among them.
TEST(LspReferences, ThreadedChecksAnswerAsOneThread) {
    std::string dir = test_dir("refs-threads");
    write_file(dir + "/lib.zirk", "pub fn one() -> i32 { return 1; }\npub struct P { x: i32 }\n");
    for (int i = 0; i < 14; i++) {
        std::string n = std::to_string(i);
        std::string t = "import lib from \"lib.zirk\";\n";
        if (i % 4 == 1) t += "@zirk const K" + n + ": i64 = " + n + " * 3;\n";
        if (i % 4 == 2) t += "@zirk { var s: i64 = 0; for (var k: i64 = 0; k < 50; k += 1) { s += k; } }\n";
        if (i == 5) t += "fn bad() -> i32 { return \"text\"; }\n";  // a type error
        if (i == 9) t += "fn broken( { return lib.one(\n";       // does not parse
        t += "fn f" + n + "(p: lib.P) -> i32 {\n    return lib.one() + p.x + " + n + ";\n}\n";
        write_file(dir + "/u" + n + ".zirk", t);
    }
    write_file(dir + "/other.zirk", "fn one() -> i32 { return 2; }\nfn g() -> i32 { return one(); }\n");
    std::string a = dir + "/u0.zirk";
    const std::string refs = ",\"context\":{\"includeDeclaration\":true}";
    std::string in = init_with_root(dir) + open_msg(file_uri(a), read_all(a)) +
                     request(2, "textDocument/references", file_uri(a), 2, 16, refs) +
                     request(3, "textDocument/references", file_uri(a), 2, 16, refs) +
                     request(4, "textDocument/references", file_uri(a), 1, 13, refs) + shutdown_exit();
    auto answer = [](const std::string &out, int id) {
        std::string r = body_of(out, id);
        size_t at = r.find("\"result\":");
        return at == std::string::npos ? r : r.substr(at);
    };
    struct Run {
        std::string out;
        u64 checks, threaded;
    };
    auto run = [&](u32 threads) {
        lsp_set_check_threads(threads);
        u64 checks = lsp_fact_checks(), threaded = lsp_threaded_checks();
        std::string out = run_session(in).out;
        lsp_set_check_threads(0);
        return Run{out, lsp_fact_checks() - checks, lsp_threaded_checks() - threaded};
    };
    Run one = run(1), four = run(4);
    EXPECT_EQ(one.threaded, 0u);
    EXPECT_GT(four.threaded, 0u);
    EXPECT_EQ(four.checks, one.checks);
    EXPECT_GE(one.checks, 14u);  // lib and the importers but the open one, some twice: u9 does not parse
    for (int id = 2; id <= 4; id++) EXPECT_EQ(answer(four.out, id), answer(one.out, id)) << id;
    std::string r = answer(one.out, 2);
    for (int i = 1; i < 14; i++) {
        if (i == 9) continue;
        EXPECT_NE(r.find(file_uri(dir + "/u" + std::to_string(i) + ".zirk")), std::string::npos) << i << r;
    }
    EXPECT_EQ(r.find(file_uri(dir + "/other.zirk")), std::string::npos) << r;
    EXPECT_NE(answer(one.out, 4).find(file_uri(dir + "/u13.zirk")), std::string::npos) << answer(one.out, 4);
    // What the first request kept serves the second: both requests together
    // check as many files as the first alone, on one thread or four.
    std::string first = init_with_root(dir) + open_msg(file_uri(a), read_all(a)) +
                        request(2, "textDocument/references", file_uri(a), 2, 16, refs);
    std::string twice = first + request(3, "textDocument/references", file_uri(a), 2, 16, refs);
    for (u32 threads : {1u, 4u}) {
        lsp_set_check_threads(threads);
        u64 before = lsp_fact_checks();
        run_session(first + shutdown_exit());
        u64 alone = lsp_fact_checks() - before;
        before = lsp_fact_checks();
        Session s2 = run_session(twice + shutdown_exit());
        EXPECT_EQ(lsp_fact_checks() - before, alone) << threads;
        EXPECT_EQ(answer(s2.out, 3), answer(one.out, 2)) << threads;
    }
    lsp_set_check_threads(0);
}

// The kept result of a file is given up when a file its check read changes
// on disk, or when its own text is not the one that was checked.
TEST(LspReferences, KeptCheckOfAFileGoesWhenWhatItReadChanges) {
    std::string dir = test_dir("facts-kept");
    std::string lib = dir + "/lib.zirk", user = dir + "/user.zirk";
    write_file(lib, "pub fn shared(x: i32) -> i32 { return x + 1; }\n");
    std::string text = "import lib from \"lib.zirk\";\nfn use(a: i32) -> i32 { return lib.shared(a); }\n";
    write_file(user, text);
    static LspServer srv;
    lsp_server_init(&srv, -1, -1);
    snprintf(srv.root, sizeof srv.root, "%s", dir.c_str());
    CheckErrors errors;
    bool owned = true;
    u64 before = lsp_fact_checks();
    LspFacts *f = file_facts(&srv, user.c_str(), text.data(), text.size(), &errors, &owned);
    EXPECT_FALSE(owned);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(errors.total, 0u);
    EXPECT_EQ(lsp_file_facts_kept(), 1u);
    EXPECT_EQ(file_facts(&srv, user.c_str(), text.data(), text.size(), &errors, &owned), f);
    EXPECT_EQ(lsp_fact_checks() - before, 1u);
    // The import changes on disk (another size, so any clock sees it).
    write_file(lib, "pub fn shared(x: i32) -> string { return \"no\"; }\n");
    f = file_facts(&srv, user.c_str(), text.data(), text.size(), &errors, &owned);
    EXPECT_EQ(lsp_fact_checks() - before, 2u);
    EXPECT_GT(errors.total, 0u);  // the new import's errors, not the kept ones
    EXPECT_EQ(file_facts(&srv, user.c_str(), text.data(), text.size(), &errors, &owned), f);
    EXPECT_GT(errors.total, 0u);
    EXPECT_EQ(lsp_fact_checks() - before, 2u);
    // Another text of the same file.
    std::string other = text + "fn more() -> i32 { return 2; }\n";
    file_facts(&srv, user.c_str(), other.data(), other.size(), &errors, &owned);
    EXPECT_EQ(lsp_fact_checks() - before, 3u);
    EXPECT_EQ(lsp_file_facts_kept(), 1u);
    // Files appearing or going away: nothing kept is trusted.
    lsp_workspace_stale();
    EXPECT_EQ(lsp_file_facts_kept(), 0u);
    lsp_server_free(&srv);
}

// Whether an import names @embed (a result that depends on it cannot be
// kept) is read once per stamp of the file, not by every check reading it.
TEST(LspReferences, ImportsReadForEmbedOncePerStamp) {
    std::string dir = test_dir("facts-embed");
    std::string lib = dir + "/lib.zirk";
    write_file(lib, "pub fn shared(x: i32) -> i32 { return x + 1; }\n");
    static LspServer srv;
    lsp_server_init(&srv, -1, -1);
    snprintf(srv.root, sizeof srv.root, "%s", dir.c_str());
    std::vector<std::string> users, texts;
    for (int i = 0; i < 3; i++) {
        users.push_back(dir + "/u" + std::to_string(i) + ".zirk");
        texts.push_back("import lib from \"lib.zirk\";\nfn use" + std::to_string(i) +
                        "(a: i32) -> i32 { return lib.shared(a); }\n");
        write_file(users[i], texts[i]);
    }
    CheckErrors errors;
    bool owned = true;
    auto facts_of = [&](int i) {
        LspFacts *f = file_facts(&srv, users[i].c_str(), texts[i].data(), texts[i].size(), &errors, &owned);
        if (owned) lsp_facts_discard(f);
    };
    u64 reads = lsp_embed_reads(), checks = lsp_fact_checks();
    facts_of(0);
    u64 first = lsp_embed_reads() - reads;
    EXPECT_GE(first, 1u);
    facts_of(1);
    facts_of(2);
    EXPECT_EQ(lsp_embed_reads() - reads, first);  // lib was seen at its stamp
    EXPECT_EQ(lsp_fact_checks() - checks, 3u);
    EXPECT_EQ(lsp_file_facts_kept(), 3u);
    // lib now names @embed (another size, so any clock sees it): read again,
    // and what its checks give is not kept.
    write_file(lib, "// loads a table with @embed later\npub fn shared(x: i32) -> i32 { return x + 1; }\n");
    facts_of(0);
    EXPECT_EQ(lsp_embed_reads() - reads, first + 1);
    EXPECT_TRUE(owned);  // the caller's to discard: not kept
    EXPECT_EQ(lsp_file_facts_kept(), 2u);
    facts_of(0);
    EXPECT_EQ(lsp_fact_checks() - checks, 5u);  // checked again: nothing of it was kept
    lsp_server_free(&srv);
}

TEST(LspRename, CapturesRefusedSafeRenamesEdited) {
    std::string dir = test_dir("rename");
    std::string a = dir + "/a.zirk", uri = file_uri(a);
    std::string text =
        "var total: i32 = 0;\n"             // 0
        "fn add(n: i32) -> i32 {\n"         // 1
        "    let sum = total + n;\n"       // 2
        "    return sum * n;\n"             // 3
        "}\n";                              // 4
    write_file(a, text);
    auto rename = [](int id, const std::string &u, int line, int ch, const std::string &name) {
        return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                     ",\"method\":\"textDocument/rename\",\"params\":{\"textDocument\":{\"uri\":" + json_quote(u) +
                     "},\"position\":{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(ch) +
                     "},\"newName\":" + json_quote(name) + "}}");
    };
    std::string in = init_with_root(dir) + open_msg(uri, text) + rename(2, uri, 1, 7, "total") + rename(3, uri, 1, 7, "count") +
                     rename(4, uri, 1, 7, "n") + rename(5, uri, 1, 7, "fn") + rename(6, uri, 1, 7, "2x") +
                     rename(7, uri, 1, 7, "self") + rename(8, uri, 1, 7, std::string(256, 'a')) +
                     request(9, "textDocument/prepareRename", uri, 3, 17) + shutdown_exit();
    std::string out = run_session(in).out;
    std::string r = body_of(out, 2);
    // The global's use on line 3 would name the renamed parameter.
    EXPECT_NE(r.find("\"error\":{\"code\":-32803,\"message\":\"renaming 'n' to 'total' would make the 'total' at "
                     "a.zirk:3 mean the renamed declaration\"}"),
              std::string::npos)
        << r;
    r = body_of(out, 3);
    std::string renamed = apply(text, r, uri);
    EXPECT_EQ(renamed, "var total: i32 = 0;\nfn add(count: i32) -> i32 {\n    let sum = total + count;\n    return sum * count;\n}\n") << r;
    EXPECT_EQ(body_of(out, 4), "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"changes\":{}}}");
    EXPECT_NE(body_of(out, 5).find("'fn' is a keyword or built-in type: a name can't be it"), std::string::npos);
    EXPECT_NE(body_of(out, 6).find("'2x' is not an identifier"), std::string::npos);
    EXPECT_NE(body_of(out, 7).find("'self' is reserved: a name can't be it"), std::string::npos);
    EXPECT_NE(body_of(out, 8).find("\"code\":-32602"), std::string::npos);
    EXPECT_NE(body_of(out, 9).find("\"placeholder\":\"n\""), std::string::npos) << body_of(out, 9);
    // Re-opening the renamed text publishes no problems.
    std::string in2 = init_with_root(dir) + open_msg(uri, renamed) + shutdown_exit();
    std::string out2 = run_session(in2).out;
    EXPECT_NE(out2.find("\"diagnostics\":[]"), std::string::npos) << out2;
}

// The other capture: a global renamed to the name of a parameter would be
// read as the parameter where the function uses it.
TEST(LspRename, AUseThatWouldMeanAnotherDeclarationIsRefused) {
    std::string dir = test_dir("rename-use");
    std::string a = dir + "/a.zirk", uri = file_uri(a);
    std::string text =
        "var n: i32 = 0;\n"                 // 0
        "fn add(total: i32) -> i32 {\n"     // 1
        "    let sum = total + 1;\n"        // 2
        "    return sum * n;\n"             // 3
        "}\n";                              // 4
    write_file(a, text);
    std::string in = init_with_root(dir) + open_msg(uri, text) +
                     frame("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/rename\",\"params\":{\"textDocument\":{\"uri\":" +
                           json_quote(uri) + "},\"position\":{\"line\":0,\"character\":4},\"newName\":\"total\"}}") +
                     shutdown_exit();
    std::string r = body_of(run_session(in).out, 2);
    EXPECT_EQ(r, "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32803,\"message\":\"renaming 'n' to 'total' would make "
                 "its use at a.zirk:4 mean another 'total' (one in scope there)\"}}");
}

TEST(LspRename, AnImporterThatDeclaresTheNewNameIsChecked) {
    // c.zirk never names `one` but declares `two` and imports b: renaming
    // b's `one` to `two` would clash there.
    std::string dir = test_dir("rename-importer");
    std::string a = dir + "/a.zirk", b = dir + "/b.zirk", c = dir + "/c.zirk";
    write_file(b, "pub fn one() -> i32 { return 1; }\n");
    write_file(a, "import b from \"b.zirk\";\nfn f() -> i32 { return b.one(); }\n");
    write_file(c, "import { one } from \"b.zirk\";\nfn two() -> i32 { return 2; }\nfn g() -> i32 { return two(); }\n");
    std::string in = init_with_root(dir) + open_msg(file_uri(b), read_all(b)) +
                     frame("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/rename\",\"params\":{\"textDocument\":{\"uri\":" +
                           json_quote(file_uri(b)) + "},\"position\":{\"line\":0,\"character\":8},\"newName\":\"two\"}}") +
                     shutdown_exit();
    std::string out = run_session(in).out;
    std::string r = body_of(out, 2);
    EXPECT_NE(r.find("\"code\":-32803"), std::string::npos) << r;
    EXPECT_NE(r.find("renaming 'one' to 'two' would not compile: "), std::string::npos) << r;
    EXPECT_NE(r.find("(c.zirk:"), std::string::npos) << r;
}

}  // namespace
