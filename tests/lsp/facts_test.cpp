// The facts index: recording the checker's facts (deduplication, shorthand
// entries, growth, the repaired copy, reported positions, identifier
// boundaries), keeping sets per URI, and the lookups on real checks:
// definitions, type definitions, `self`, stale sets after edits, reference
// targets and the references of a declaration.
#include <gtest/gtest.h>

#include <algorithm>

#include "check/check.h"
#include "front/arena.h"
#include "front/parse.h"
#include "front/regions.h"
#include "lsp_util.h"

namespace {

void no_diag(const Diagnostic *, void *) {}

SymbolFact fact_at_text(const char *text, u32 offset, u32 length, u32 kind) {
    SymbolFact f;
    memset(&f, 0, sizeof f);
    f.kind = kind;
    f.name = text + offset;
    f.name_len = length;
    f.text = "";
    return f;
}

TEST(LspFacts, FirstReportWinsAndShorthandIsStoredApart) {
    const char *text = "let count = count2 + count;\n";
    u64 len = strlen(text);
    LspFacts *f = lsp_facts_begin("/p/a.zirk", text, len);
    ASSERT_NE(f, nullptr);
    SymbolFact a = fact_at_text(text, 4, 5, 1);
    a.text = "count: i64";
    lsp_facts_observe(&a, f);
    SymbolFact b = fact_at_text(text, 4, 5, 9);
    b.text = "second";
    lsp_facts_observe(&b, f);
    SymbolFact c = fact_at_text(text, 4, 5, 9);
    c.shorthand = 1;
    lsp_facts_observe(&c, f);
    ASSERT_EQ(f->count, 2u);
    EXPECT_STREQ(f->entries[0].text, "count: i64");
    EXPECT_EQ(f->entries[1].shorthand, 1);
    const FactEntry *e = fact_at(f, text, len, 6, 4, 9);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &f->entries[0]);

    // Part of a longer identifier is no occurrence: "count" inside "count2".
    SymbolFact inner = fact_at_text(text, 12, 5, 1);
    lsp_facts_observe(&inner, f);
    EXPECT_EQ(f->count, 2u);
    // Nothing without a name, or with an empty one.
    SymbolFact empty = fact_at_text(text, 21, 0, 1);
    lsp_facts_observe(&empty, f);
    empty.name = nullptr;
    empty.name_len = 5;
    lsp_facts_observe(&empty, f);
    lsp_facts_observe(&a, nullptr);
    EXPECT_EQ(f->count, 2u);
    lsp_facts_discard(f);
}

// Past the first growth every occurrence is still found once: the index is
// rebuilt and keeps deduplicating.
TEST(LspFacts, GrowthKeepsTheIndex) {
    std::string text;
    for (int i = 0; i < 1000; i++) text += "v" + std::to_string(i) + " ";
    LspFacts *f = lsp_facts_begin("/p/a.zirk", text.data(), text.size());
    ASSERT_NE(f, nullptr);
    std::vector<std::pair<u32, u32>> words;
    size_t s = 0;
    while (s < text.size()) {
        size_t e = text.find(' ', s);
        words.push_back({(u32)s, (u32)(e - s)});
        s = e + 1;
    }
    for (int round = 0; round < 2; round++)
        for (auto &w : words) {
            SymbolFact x = fact_at_text(text.data(), w.first, w.second, 5);
            lsp_facts_observe(&x, f);
        }
    EXPECT_EQ(f->count, 1000u);
    EXPECT_GE(f->capacity, 1000u);
    EXPECT_EQ(f->slot_count, f->capacity * 2);
    const FactEntry *e = fact_at(f, text.data(), text.size(), words[777].first + 1, words[777].first,
                                 words[777].first + words[777].second);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "v777");
    lsp_facts_discard(f);
}

// A fact pointing into the repaired copy lands at the same line and column
// of the document, when the document holds the same bytes there.
TEST(LspFacts, RepairedCopyMapsByLineAndColumn) {
    const char *doc = "fn f() {\n    let x = 1;\n    x.\n}\n";
    const char *fixed = "fn f() {\n    let x = 1;\n    x.__zirk_complete__;\n}\n";
    LspFacts *f = lsp_facts_begin("/p/a.zirk", doc, strlen(doc));
    ASSERT_NE(f, nullptr);
    lsp_facts_repaired(f, fixed, strlen(fixed));
    SymbolFact use = fact_at_text(fixed, (u32)(strstr(fixed, "x.") - fixed), 1, 1);
    use.decl_name = strstr(fixed, "x = ");
    lsp_facts_observe(&use, f);
    SymbolFact marker = fact_at_text(fixed, (u32)(strstr(fixed, "__zirk") - fixed), 17, 0);
    lsp_facts_observe(&marker, f);
    ASSERT_EQ(f->count, 1u);
    EXPECT_EQ(f->entries[0].offset, (u32)(strstr(doc, "x.") - doc));
    EXPECT_EQ(f->entries[0].decl_offset, (i64)(strstr(doc, "x = ") - doc));
    lsp_facts_discard(f);
}

// A fact given by position only: its file must be the document's (on Linux
// a name differing in case is another file) and the text must hold it.
TEST(LspFacts, ReportedPositionsAreCheckedAgainstTheText) {
    const char *text = "\xEF\xBB\xBFlet a = 1;\nlet bb = a;\n";
    u64 len = strlen(text);
    std::string other(text);  // the name points into text the set does not know
    struct Case {
        const char *file;
        u32 line, col, length;
        const char *name;
        bool kept;
    } cases[] = {
        {"/p/a.zirk", 1, 5, 1, "a", true},    // line 1 counts from after the byte-order mark
        {"/p/a.zirk", 2, 5, 2, "bb", true},
        {"/p/a.zirk", 2, 5, 2, "cc", false},  // the text holds other bytes there
        {"/p/b.zirk", 2, 5, 2, "bb", false},
        {"/p/a.zirk", 9, 1, 1, "a", false},   // past the last line
        {"/p/a.zirk", 2, 0, 2, "bb", false},
#ifndef _WIN32
        {"/p/A.zirk", 2, 5, 2, "bb", false},
#endif
    };
    for (const Case &c : cases) {
        LspFacts *f = lsp_facts_begin("/p/a.zirk", text, len);
        ASSERT_NE(f, nullptr);
        SymbolFact x;
        memset(&x, 0, sizeof x);
        x.kind = 1;
        x.name = c.name;
        x.name_len = c.length;
        x.loc = zirk_loc_in(c.file, c.line, c.col);
        x.text = "";
        lsp_facts_observe(&x, f);
        EXPECT_EQ(f->count, c.kept ? 1u : 0u) << c.file << ":" << c.line << ":" << c.col << " " << c.name;
        if (c.kept && f->count) {
            EXPECT_EQ(memcmp(text + f->entries[0].offset, c.name, c.length), 0);
        }
        lsp_facts_discard(f);
    }
}

TEST(LspFacts, KeptSetsPerUri) {
    const char *text = "let a = 1;\n";
    u64 len = strlen(text);
    const char *uri = "file:///p/kept.zirk";
    LspFacts *f = lsp_facts_begin("/p/kept.zirk", text, len);
    ASSERT_NE(f, nullptr);
    SymbolFact a = fact_at_text(text, 4, 1, 1);
    lsp_facts_observe(&a, f);
    lsp_facts_keep(uri, f);
    LspFacts *k = lsp_facts_of(uri);
    ASSERT_EQ(k, f);
    EXPECT_EQ(k->text, nullptr);  // a kept set borrows no text
    EXPECT_STREQ(k->name, uri);
    // A check that recorded nothing leaves the last set in place.
    lsp_facts_keep(uri, lsp_facts_begin("/p/kept.zirk", text, len));
    EXPECT_EQ(lsp_facts_of(uri), f);
    // One with facts replaces it.
    LspFacts *g = lsp_facts_begin("/p/kept.zirk", text, len);
    lsp_facts_observe(&a, g);
    lsp_facts_keep(uri, g);
    EXPECT_EQ(lsp_facts_of(uri), g);
    lsp_facts_forget(uri);
    EXPECT_EQ(lsp_facts_of(uri), nullptr);
    EXPECT_EQ(lsp_facts_of("file:///p/never.zirk"), nullptr);
}

// ---- Lookups on real checks ----

// A document checked alone with the set observing it; the set is kept
// under the URI the way a document check keeps it.
struct Checked {
    std::string uri, path, text;
    ZirkArena *arena = nullptr;
    Checked(const std::string &name, const std::string &src) : text(src) {
        path = "/facts/" + name;
        uri = "file://" + path;
        arena = zirk_arena_create(0);
        zirk_parse_set_texts_in_source(true);  // as the server sets it: facts map names to offsets
        LspFacts *f = lsp_facts_begin(path.c_str(), text.data(), text.size());
        AstModule *m = zirk_parse_source(arena, text.data(), text.size(), path.c_str(), no_diag, nullptr);
        if (m && f) {
            zirk_typecheck_observe(m, lsp_facts_observe, f);
            zirk_typecheck(arena, m, no_diag, nullptr);
            zirk_typecheck_observe(nullptr, nullptr, nullptr);
        }
        lsp_facts_keep(uri.c_str(), f);
    }
    ~Checked() {
        lsp_facts_forget(uri.c_str());
        zirk_arena_destroy(arena);
    }
    u64 at(const std::string &needle, u32 nth = 0, u32 into = 0) const {
        size_t p = text.find(needle);
        while (nth-- && p != std::string::npos) p = text.find(needle, p + 1);
        return p == std::string::npos ? (u64)-1 : p + into;
    }
    // "line:start-end" of the definition at a cursor, or the lookup's result.
    std::string def(u64 cursor, bool type_definition = false, const std::string *current = nullptr) const {
        const std::string &t = current ? *current : text;
        DefinitionLocation loc;
        memset(&loc, 0, sizeof loc);
        int r = lsp_definition_at(uri.c_str(), path.c_str(), t.data(), t.size(), cursor, type_definition, &loc);
        if (r != 2) return std::to_string(r);
        std::string where = loc.path == path ? "" : std::string(loc.path) + " ";
        return where + std::to_string(loc.line) + ":" + std::to_string(loc.start) + "-" + std::to_string(loc.end);
    }
};

const char *kShapes =
    "struct Point {\n"                              // 0
    "    x: i64 = 0;\n"                             // 1
    "    y: i64 = 0;\n"                             // 2
    "}\n"                                           // 3
    "fn Point.moved(*const self, dx: i64) -> Point {\n"  // 4
    "    return Point { x: self.x + dx, y: 0 };\n"       // 5
    "}\n"                                           // 6
    "fn Point.sum(*const self) -> i64 {\n"          // 7
    "    return self.x + self.y;\n"                 // 8
    "}\n"                                           // 9
    "tagged Shape {\n"                              // 10
    "    Circle { r: f64; }\n"                      // 11
    "    Dot;\n"                                    // 12
    "}\n"                                           // 13
    "fn area(s: Shape) -> f64 {\n"                  // 14
    "    match (s) {\n"                             // 15
    "        Shape.Circle { r } => { return r; }\n"  // 16
    "        Shape.Dot => { return 0.0; }\n"        // 17
    "    }\n"                                       // 18
    "}\n"                                           // 19
    "fn main() -> i64 {\n"                          // 20
    "    var p = Point { x: 1, y: 2 };\n"           // 21
    "    let q = p.moved(3);\n"                     // 22
    "    return q.sum() + p.x;\n"                   // 23
    "}\n";                                          // 24

TEST(LspFacts, DefinitionsOfLocalsMembersAndTypes) {
    Checked c("shapes.zirk", kShapes);
    ASSERT_NE(lsp_facts_of(c.uri.c_str()), nullptr);
    struct Case {
        const char *needle;
        u32 nth, into;
        bool type_definition;
        const char *want;
    } cases[] = {
        {"p.moved", 0, 0, false, "21:8-9"},     // a local to its declaration
        {"q.sum", 0, 0, false, "22:8-9"},
        {"q.sum", 0, 2, false, "7:9-12"},       // a method to its name
        {"p.x;", 0, 2, false, "1:4-5"},         // a field to its line in the struct
        {"q.sum", 0, 0, true, "0:0-6"},         // a local's type: its declaration, from where the checker places it
        {"p.moved(3)", 0, 3, false, "4:9-14"},
        {"+ dx", 0, 2, false, "4:28-30"},       // the parameter
        {"return r", 0, 7, false, "16:23-24"},  // a match binding
        {"Shape.Circle { r }", 0, 7, false, "11:4-10"},
        {"Point {", 1, 0, false, "0:7-12"},     // a type name at a use
        {"main", 0, 1, false, "20:3-7"},        // a declaration is its own definition
    };
    for (const Case &k : cases) {
        u64 cur = c.at(k.needle, k.nth, k.into);
        ASSERT_NE(cur, (u64)-1) << k.needle;
        EXPECT_EQ(c.def(cur, k.type_definition), k.want) << k.needle << " +" << k.into;
    }
    // Nothing in comments, strings, blanks or past the text.
    EXPECT_EQ(c.def(c.at("    return self"), false), "0");
    EXPECT_EQ(c.def(c.text.size() + 1), "0");
    // A field has no type declaration to go to: a fact without a location.
    EXPECT_EQ(c.def(c.at("p.x;", 0, 2), true), "1");
}

TEST(LspFacts, SelfResolvesToAnotherSelfOfItsMethod) {
    Checked c("self.zirk", kShapes);
    const LspFacts *f = lsp_facts_of(c.uri.c_str());
    ASSERT_NE(f, nullptr);
    // A `self` inside the body: with its own fact, or without one, the
    // parameter that follows the cursor answers.
    u64 use = c.at("self.x");
    const FactEntry *e = fact_at(f, c.text.data(), c.text.size(), use + 1, use, use + 4);
    ASSERT_NE(e, nullptr);
    // A `self` where the document held another name: the first `self`
    // parameter fact after the cursor.
    u64 before = c.at("Point.sum") + 2;
    std::string t = c.text;
    t.replace(before - 2, 5, "self ");
    const FactEntry *s = fact_at(f, t.data(), t.size(), before - 1, before - 2, before + 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 2u);
    EXPECT_EQ(s->offset, (u32)t.find("self.x", before));  // the body's, which the checker reports as the parameter
}

// A `self` without a fact of its own finds its own method's receiver, not a
// `self` of the method after it.
TEST(LspFacts, SelfStaysInsideItsMethod) {
    Checked c("self-method.zirk", kShapes);
    const LspFacts *f = lsp_facts_of(c.uri.c_str());
    ASSERT_NE(f, nullptr);
    std::string t = c.text;
    u64 at = t.find(" + dx");
    t.replace(at, 5, "+self");  // same length: every other entry still matches
    const FactEntry *e = fact_at(f, t.data(), t.size(), at + 2, at + 1, at + 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->offset, (u32)t.find("self.x"));  // moved's own, before the cursor
    EXPECT_LT(e->offset, (u32)t.find("fn Point.sum"));
}

// Edits after the check: what moved falls silent, what did not still answers.
TEST(LspFacts, StaleSetAnswersOnlyWhereTheTextHolds) {
    Checked c("stale.zirk", kShapes);
    u64 q = c.at("q.sum");
    u64 x = c.at("x: i64 = 0");
    std::string edited = c.text;
    edited.insert(c.at("    return q.sum"), "    let zz = 1;\n");
    EXPECT_EQ(c.def(q, false, &edited), "0");  // the entry's offset now holds other text
    EXPECT_EQ(c.def(x, false, &edited), "1:4-5");
}

struct Found {
    std::string text;
    u32 mark;
};

void gather(void *user, u64 offset, u32 length, u32 mark) {
    auto *v = static_cast<std::vector<std::pair<u64, u32>> *>(user);
    v->push_back({offset, mark});
    (void)length;
}

TEST(LspFacts, ReferenceTargetsAndReferences) {
    Checked c("refs.zirk", kShapes);
    const LspFacts *f = lsp_facts_of(c.uri.c_str());
    ASSERT_NE(f, nullptr);
    ReferenceTarget t;
    u64 ws = 0, we = 0;
    // `moved` of `p.moved`: the method.
    u64 n = c.at("p.moved(3)", 0, 3);
    ASSERT_EQ(lsp_reference_target(c.uri.c_str(), c.path.c_str(), c.text.data(), c.text.size(), n, &t, &ws, &we), 2);
    EXPECT_STREQ(t.name, "moved");
    EXPECT_EQ(t.name_len, 5u);
    EXPECT_EQ(t.local, 0);
    EXPECT_EQ(ws, c.at("p.moved(3)", 0, 2));
    EXPECT_EQ(we, ws + 5);
    EXPECT_EQ(t.decl.line, 4);
    EXPECT_EQ(t.start, ws);

    // The local `p`: its declaration and both uses, in the declaring file.
    u64 p = c.at("p.x;");
    ASSERT_EQ(lsp_reference_target(c.uri.c_str(), c.path.c_str(), c.text.data(), c.text.size(), p, &t, &ws, &we), 2);
    EXPECT_EQ(t.local, 1);
    std::vector<std::pair<u64, u32>> got;
    lsp_facts_references(f, c.path.c_str(), c.text.data(), c.text.size(), &t, gather, &got);
    std::vector<std::pair<u64, u32>> want = {{c.at("p = Point"), 0}, {c.at("p.moved"), 0}, {c.at("p.x;"), 0}};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // Locals are not looked for in another file.
    got.clear();
    lsp_facts_references(f, "/facts/other.zirk", c.text.data(), c.text.size(), &t, gather, &got);
    EXPECT_TRUE(got.empty());

    // The shorthand binding `r`: its declaration marked 2, the field's half 1
    // (found from the field's declaration), the use 0.
    u64 r = c.at("return r", 0, 7);
    ASSERT_EQ(lsp_reference_target(c.uri.c_str(), c.path.c_str(), c.text.data(), c.text.size(), r, &t, &ws, &we), 2);
    got.clear();
    lsp_facts_references(f, c.path.c_str(), c.text.data(), c.text.size(), &t, gather, &got);
    std::sort(got.begin(), got.end());
    want = {{c.at("r }"), 2}, {r, 0}};
    EXPECT_EQ(got, want);
    u64 field = c.at("r: f64");
    ASSERT_EQ(lsp_reference_target(c.uri.c_str(), c.path.c_str(), c.text.data(), c.text.size(), field, &t, &ws, &we),
              2);
    got.clear();
    lsp_facts_references(f, c.path.c_str(), c.text.data(), c.text.size(), &t, gather, &got);
    std::sort(got.begin(), got.end());
    want = {{field, 0}, {c.at("r }"), 1}};
    EXPECT_EQ(got, want);

    // Nothing where no fact is.
    EXPECT_EQ(lsp_reference_target(c.uri.c_str(), c.path.c_str(), c.text.data(), c.text.size(), 0, &t, &ws, &we), 0);
}

// The type part of a qualified entry says nothing about its last part, and
// an entry whose declaration cannot be placed gives no location.
TEST(LspFacts, QualifiedNamesAndUnplaceableMembers) {
    const char *text = "let v = Point.new;\n";
    u64 len = strlen(text);
    const char *uri = "file:///facts/qual.zirk";
    LspFacts *f = lsp_facts_begin("/facts/qual.zirk", text, len);
    ASSERT_NE(f, nullptr);
    SymbolFact q = fact_at_text(text, 8, 9, 8);  // "Point.new"
    q.decl_loc.file_id = zirk_file_id("/facts/qual.zirk");
    q.decl_loc.line = 1;
    q.decl_loc.col = 1;
    lsp_facts_observe(&q, f);
    SymbolFact v = fact_at_text(text, 4, 1, 9);  // a member whose container has no body here
    v.decl_loc.file_id = zirk_file_id("/facts/qual.zirk");
    v.decl_loc.line = 1;
    v.container = "Point";
    v.container_len = 5;
    lsp_facts_observe(&v, f);
    lsp_facts_keep(uri, f);
    ReferenceTarget t;
    u64 ws, we;
    EXPECT_EQ(lsp_reference_target(uri, "/facts/qual.zirk", text, len, 9, &t, &ws, &we), 0);  // on `Point`
    EXPECT_EQ(lsp_reference_target(uri, "/facts/qual.zirk", text, len, 15, &t, &ws, &we), 2);  // on `new`
    EXPECT_STREQ(t.name, "new");
    EXPECT_EQ(ws, 14u);
    DefinitionLocation loc;
    EXPECT_EQ(lsp_definition_at(uri, "/facts/qual.zirk", text, len, 4, false, &loc), 1);
    lsp_facts_forget(uri);
}

// Locals resolve to their declaration's line and column on any line, the
// first and a last one without a newline included.
TEST(LspFacts, LocalsOnEveryLine) {
    const char *text = "let a = 1;\nlet b = a;\n\n\nlet c = b + a;\nc";
    u64 len = strlen(text);
    const char *uri = "file:///facts/lines.zirk";
    LspFacts *f = lsp_facts_begin("/facts/lines.zirk", text, len);
    ASSERT_NE(f, nullptr);
    struct Use {
        const char *at;      // the occurrence
        const char *decl;    // its declaration's name, or null for one that declares itself
    } uses[] = {{"a = 1", "a = 1"}, {"a;", "a = 1"}, {"b = a", "b = a"}, {"b +", "b = a"},
                {"a;\nc", "a = 1"}, {"c = b", "c = b"}, {"c", nullptr}};
    for (const Use &u : uses) {
        const char *at = u.decl ? strstr(text, u.at) : text + len - 1;
        SymbolFact x = fact_at_text(text, (u32)(at - text), 1, 1);
        x.decl_name = u.decl ? strstr(text, u.decl) : nullptr;
        x.is_decl = u.decl == nullptr || strcmp(u.at, u.decl) == 0;
        lsp_facts_observe(&x, f);
    }
    lsp_facts_keep(uri, f);
    struct Want {
        u64 cursor;
        int result;
        i32 line, start;
    } wants[] = {
        {4, 2, 0, 4},              // a at its declaration
        {19, 2, 0, 4},             // a in `let b = a;`
        {28, 2, 4, 4},             // c at its declaration, past two blank lines
        {32, 2, 1, 4},             // b in `let c = b + a;`
        {36, 2, 0, 4},             // a there
        {len - 1, 0, 0, 0},        // c declares itself, and only references resolve it so
    };
    for (const Want &w : wants) {
        DefinitionLocation loc;
        memset(&loc, 0, sizeof loc);
        ASSERT_EQ(lsp_definition_at(uri, "/facts/lines.zirk", text, len, w.cursor, false, &loc), w.result) << w.cursor;
        if (w.result != 2) continue;
        EXPECT_EQ(loc.line, w.line) << w.cursor;
        EXPECT_EQ(loc.start, w.start) << w.cursor;
        EXPECT_EQ(loc.end, w.start + 1) << w.cursor;
    }
    // In reference mode the last `c`, its own declaration, is on the last line.
    ReferenceTarget t;
    u64 ws, we;
    ASSERT_EQ(lsp_reference_target(uri, "/facts/lines.zirk", text, len, len - 1, &t, &ws, &we), 2);
    EXPECT_EQ(t.decl.line, 5);
    EXPECT_EQ(t.decl.start, 0);
    lsp_facts_forget(uri);
}

// A document check keeps the facts of the document; closing it forgets them.
TEST(LspFacts, DocumentChecksKeepAndCloseForgets) {
    std::string dir = test_dir("facts-session");
    std::string path = dir + "/main.zirk";
    std::string text = "fn twice(n: i64) -> i64 {\n    return n * 2;\n}\nfn main() -> i64 {\n    return twice(4);\n}\n";
    write_file(path, text);
    std::string uri = file_uri(path);
    Session s = run_session(init_msg() + open_msg(uri, text) + shutdown_exit());
    EXPECT_EQ(s.rc, 0);
    ASSERT_NE(lsp_facts_of(uri.c_str()), nullptr);
    DefinitionLocation loc;
    u64 use = text.find("twice(4)") + 1;
    ASSERT_EQ(lsp_definition_at(uri.c_str(), path.c_str(), text.data(), text.size(), use, false, &loc), 2);
    EXPECT_EQ(loc.line, 0);
    EXPECT_EQ(loc.start, 3);
    EXPECT_EQ(loc.end, 8);
    // A syntax error leaves the last good set answering.
    std::string broken = text + "fn (";
    s = run_session(init_msg() + open_msg(uri, broken) + shutdown_exit());
    ASSERT_NE(lsp_facts_of(uri.c_str()), nullptr);
    std::string close = frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didClose\",\"params\":{\"textDocument\":{\"uri\":" +
                              json_quote(uri) + "}}}");
    s = run_session(init_msg() + open_msg(uri, text) + close + shutdown_exit());
    EXPECT_EQ(lsp_facts_of(uri.c_str()), nullptr);
    zirk_remove(path.c_str());
}

}  // namespace
