// Declarations of imported modules found in text that need not compile:
// import aliases, qualified and plain names, and the text forms of scanned
// declarations (completion items, kind labels, type references).
#include <gtest/gtest.h>

#include "front/arena.h"
#include "front/ast.h"
#include "front/regions.h"
#include "lsp_util.h"

namespace {

// A small workspace with two modules is built on disk, and names are looked up in it from the text
// of a main document. That document has a path but is never written: its text reaches the lookups
// only as an argument. The server gets no usable descriptors, since the lookups are called
// directly without a session. The remaining tests need no workspace and work on a symbol filled in
// by hand or on a parsed module.
struct Imports {
    std::string dir, doc, uri;
    LspServer srv;
    ZirkArena *arena;
    Imports() {
        dir = test_dir("lookup");
        zirk_mkdir((dir + "/mods").c_str());
        zirk_mkdir((dir + "/lib").c_str());
        // `hidden` has no `pub`, so it tells a lookup through the alias, which finds it, from one
        // by its plain name, which does not.
        write_file(dir + "/mods/m2.zirk",
                   "// second module\nfn hidden(a: i64) -> i64 { return a; }\npub struct Shown { x: i64; }\n");
        // private_one and inner are there to be refused: one is not public, the other is local to
        // a function.
        write_file(dir + "/lib/util.zirk",
                   "fn private_one() {}\n"
                   "pub fn outer() {\n    let inner = 1;\n}\n"
                   "// Doubles.\npub fn twice(n: i64) -> i64 { return n * 2; }\n");
        doc = dir + "/main.zirk";
        uri = file_uri(doc);
        lsp_server_init(&srv, -1, -1);
        // root must be the directory that holds lib, because `import util;` names no path.
        snprintf(srv.root, sizeof srv.root, "%s", dir.c_str());
        arena = zirk_arena_create(0);
    }
    ~Imports() {
        zirk_arena_destroy(arena);
        lsp_server_free(&srv);
        // This call takes no server, so what it affects is not tied to srv. The next Imports in
        // this process writes its files under the same directory name.
        lsp_workspace_stale();
    }
    // The result is null when nothing matches. Use it only while the fixture lives, since the
    // destructor destroys the arena passed here.
    const ScannedSymbol *find(const std::string &text, const char *name) {
        return find_symbol_in_imports(&srv, uri.c_str(), text.c_str(), text.size(), name, (u32)strlen(name), arena);
    }
};

const std::string kDoc = "import m from \"mods/m2\";\nimport util;\nfn main() { m.hidden(1); }\n";

TEST(LspLookup, ImportAliasesResolve) {
    Imports w;
    const char *m = resolve_import_alias(&w.srv, w.uri.c_str(), kDoc.c_str(), kDoc.size(), "m", 1, w.arena);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(lsp_same_path(m, (w.dir + "/mods/m2.zirk").c_str())) << m;
    // `import util;` names a module: found in the workspace's lib directory.
    const char *u = resolve_import_alias(&w.srv, w.uri.c_str(), kDoc.c_str(), kDoc.size(), "util", 4, w.arena);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(lsp_same_path(u, (w.dir + "/lib/util.zirk").c_str())) << u;
    // "mm" begins with the alias "m", so this shows that whole names are compared and not
    // prefixes.
    EXPECT_EQ(resolve_import_alias(&w.srv, w.uri.c_str(), kDoc.c_str(), kDoc.size(), "mm", 2, w.arena), nullptr);
}

// Kind 12 is a function and 23 a struct, as in the label table further down. `m.` has an alias but
// no name after it and finds nothing.
TEST(LspLookup, QualifiedAndPlainNames) {
    Imports w;
    struct Case {
        const char *name;
        const char *want;  // the found name, or null
        u32 kind;
    } cases[] = {
        {"m.hidden", "hidden", 12},  // any declaration of the aliased module
        {"m.Shown", "Shown", 23},
        {"twice", "twice", 12},      // a plain name: public top-level ones only
        {"Shown", "Shown", 23},
        {"private_one", nullptr, 0},
        {"inner", nullptr, 0},
        {"hidden", nullptr, 0},
        {"m.", nullptr, 0},
        {"x.twice", nullptr, 0},     // no such alias
        {"", nullptr, 0},
    };
    for (const Case &c : cases) {
        const ScannedSymbol *s = w.find(kDoc, c.name);
        if (!c.want) {
            EXPECT_EQ(s, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_STREQ(s->name, c.want);
        EXPECT_EQ(s->name_len, strlen(c.want));
        EXPECT_EQ(s->kind, c.kind) << c.name;
    }
    const ScannedSymbol *t = w.find(kDoc, "twice");
    ASSERT_NE(t, nullptr);
    // The detail holds the signature without the name, and the doc text comes without its comment
    // marker.
    EXPECT_STREQ(t->detail, "(n: i64) -> i64");
    EXPECT_STREQ(t->doc, "Doubles.");
    // Lines count from one here: five lines stand before `pub fn twice` in util.zirk.
    EXPECT_EQ(t->loc.line, 6u);
    // A text ending with `import` finds nothing, and the walk ends.
    EXPECT_EQ(w.find("fn f() {}\nimport", "twice"), nullptr);
    EXPECT_EQ(w.find("import", "twice"), nullptr);
}

TEST(LspLookup, CompletionItemsAndLabels) {
    ScannedSymbol s;
    memset(&s, 0, sizeof s);
    s.name = "twice";
    s.name_len = 5;
    s.kind = 12;
    snprintf(s.detail, sizeof s.detail, "(n: i64) -> \"i64\"");
    snprintf(s.doc, sizeof s.doc, "Doubles *n*.\nSecond line.");
    StrBuf b;
    strbuf_init(&b, 64);
    bool first = true;
    // The first call clears the flag, and the second, seeing it false, puts a comma before its
    // item. That way the items can be joined inside one array.
    append_completion(&b, &first, &s);
    EXPECT_FALSE(first);
    // An unknown kind falls back to completion kind 6, and an empty detail or doc leaves its field
    // out completely.
    s.kind = 99;
    s.detail[0] = s.doc[0] = 0;
    append_completion(&b, &first, &s);
    std::string got(b.data, b.length);
    strbuf_free(&b);
    EXPECT_EQ(got.find("{\"label\":\"twice\",\"kind\":3,\"detail\":\"(n: i64) -> \\\"i64\\\"\","
                       "\"documentation\":{\"kind\":\"markdown\",\"value\":\"Doubles"),
              0u)
        << got;
    EXPECT_NE(got.find("\"}},{\"label\":\"twice\",\"kind\":6}"), std::string::npos) << got;
    JsonValue *v = json_parse(("[" + got + "]").c_str(), got.size() + 2);
    ASSERT_NE(v, nullptr) << got;
    json_delete(v);

    // Each pair is a symbol kind and the completion kind expected for it, for example 12 to 3 for
    // a function. The two numberings are separate in the protocol, so a symbol kind must not be
    // passed on unchanged.
    const u32 kinds[][2] = {{5, 7}, {7, 10}, {10, 13}, {11, 8}, {12, 3}, {14, 21}, {23, 22}, {24, 23}, {26, 25}, {13, 6}};
    for (auto &k : kinds) {
        s.kind = k[0];
        strbuf_init(&b, 64);
        first = true;
        append_completion(&b, &first, &s);
        // Detail and doc are still empty, so the kind is the last field. The closing brace in the
        // pattern keeps 2 from matching 21.
        EXPECT_NE(std::string(b.data).find("\"kind\":" + std::to_string(k[1]) + "}"), std::string::npos) << k[0];
        strbuf_free(&b);
    }
    const std::pair<u32, const char *> labels[] = {{5, "component"}, {7, "prop"}, {10, "enum"}, {11, "attr"},
                                                   {12, "fn"},       {13, "var"},  {14, "const"}, {23, "struct"},
                                                   {24, "event"},    {26, "type"}, {1, "symbol"}};
    for (auto &l : labels) EXPECT_STREQ(symbol_kind_label(l.first), l.second);
}

TEST(LspLookup, TypeReferenceTexts) {
    std::string src =
        "fn f(a: ?*const u8, b: []Point, c: [4]i32, d: *!volatile i64, e: []const string, g: ?m.T, h: int, i: color) {}\n";
    ZirkArena *arena = zirk_arena_create(0);
    // The callback ignores diagnostics, so a failed parse shows up only through the checks on the
    // module below.
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", [](const Diagnostic *, void *) {}, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->fns, nullptr);
    // The fixed array [4]i32 is printed as "?", and `int` comes out as i64. The other types keep
    // their spelling, including the order of the prefixes.
    const char *want[] = {"?*const u8", "[]Point", "?", "*!volatile i64", "[]const string", "?m.T", "i64", "color"};
    // The counts must agree before the loop, which uses the parameter number as an index into
    // want.
    ASSERT_EQ(m->fns->param_count, sizeof want / sizeof want[0]);
    for (u32 i = 0; i < m->fns->param_count; i++) {
        StrBuf b;
        strbuf_init(&b, 32);
        strbuf_append_type(&b, m->fns->params[i].type);
        EXPECT_EQ(std::string(b.data, b.length), want[i]) << i;
        strbuf_free(&b);
    }
    StrBuf b;
    strbuf_init(&b, 8);
    // A missing type is written as "void".
    strbuf_append_type(&b, nullptr);
    EXPECT_STREQ(b.data, "void");
    strbuf_free(&b);
    zirk_arena_destroy(arena);
}

}  // namespace
