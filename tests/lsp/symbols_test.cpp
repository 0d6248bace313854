// The document outline: declarations found from tokens alone, their
// nesting, details and ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lsp.h"

namespace {

// Each test passes source text through outline, which calls lsp_outline_json, parses the answer
// and flattens the symbol tree into a list of Flat records, parents before their children. A test
// then compares the whole list as one string made by names, or picks a record with find and checks
// its positions. Lines and characters count from zero, end characters are exclusive, and -1 stands
// for a number that was not there.
struct Flat {
    std::string path;  // "Parent/child"
    int kind;
    std::string detail;
    int range_start_line, range_start_char, range_end_line, range_end_char;
    int sel_line, sel_start, sel_end;
};

// Gives -1 when the value reached is absent or not a number, so a lacking position cannot pass for
// line or column 0.
int num(const JsonValue *v, const char *a, const char *b, const char *c = nullptr) {
    const JsonValue *x = json_get(json_get(v, a), b);
    if (c) x = json_get(x, c);
    return x && x->kind == JSON_NUMBER ? (int)x->number : -1;
}

// A record is pushed before its children are visited, and its path plus a slash becomes their
// prefix: x inside P is stored as P/x. A null arr adds nothing.
void flatten(const JsonValue *arr, const std::string &prefix, std::vector<Flat> *out) {
    for (u64 i = 0; arr && i < arr->length; i++) {
        const JsonValue *s = &arr->elements[i];
        const char *name = json_get_string(s, "name", nullptr, nullptr);
        const char *detail = json_get_string(s, "detail", nullptr, nullptr);
        const JsonValue *kind = json_get(s, "kind");
        Flat f;
        f.path = prefix + (name ? name : "?");
        f.kind = kind ? (int)kind->number : -1;
        f.detail = detail ? detail : "";
        const JsonValue *r = json_get(s, "range");
        f.range_start_line = num(r, "start", "line");
        f.range_start_char = num(r, "start", "character");
        f.range_end_line = num(r, "end", "line");
        f.range_end_char = num(r, "end", "character");
        const JsonValue *sel = json_get(s, "selectionRange");
        f.sel_line = num(sel, "start", "line");
        f.sel_start = num(sel, "start", "character");
        f.sel_end = num(sel, "end", "character");
        out->push_back(f);
        flatten(json_get(s, "children"), f.path + "/", out);
    }
}

// The names and details are copied into the records' own strings before the tree and the JSON text
// are released, so the list outlives both.
std::vector<Flat> outline(const std::string &text) {
    char *json = lsp_outline_json(text.data(), text.size());
    JsonValue *v = json_parse(json, strlen(json));
    std::vector<Flat> out;
    EXPECT_TRUE(v && v->kind == JSON_ARRAY) << json;
    flatten(v, "", &out);
    json_delete(v);
    free(json);
    return out;
}

// A field x of type i32 in P prints as `P/x:8[: i32]`. The brackets appear only for a detail that
// is not empty, and a space follows each record, so expected strings end in one.
std::string names(const std::vector<Flat> &v) {
    std::string s;
    for (auto &f : v) s += f.path + ":" + std::to_string(f.kind) + (f.detail.empty() ? "" : "[" + f.detail + "]") + " ";
    return s;
}

// The result points into v, so the list must outlive it. Of equal paths the first wins.
const Flat *find(const std::vector<Flat> &v, const std::string &path) {
    for (auto &f : v)
        if (f.path == path) return &f;
    return nullptr;
}

TEST(LspOutline, DeclarationsNestWithKindsAndDetails) {
    std::string t =
        "import b from \"b.zirk\";\n"
        "struct P { x: i32; y: i32; }\n"
        "enum E { A = 0; B = 1; }\n"
        "enum F { C, D }\n"
        "tagged Shape { Circle { r: f32 }, Dot }\n"
        "component Counter {\n"
        "    prop start: i32 = 0;\n"
        "    state n: i32;\n"
        "    event changed(v: i32);\n"
        "    slot body;\n"
        "    var hidden = 1;\n"
        "    fn bump(self) { let local = 2; }\n"
        "}\n"
        "pub fn f(a: i32,\n    b: i32) -> i32 {\n"
        "    var inner: i32 = a;\n"
        "    @zirk { fn not_listed() {} @emit fn made() {} }\n"
        "    return inner;\n"
        "}\n"
        "const N: u32 = 4;\n"
        "let plain = 5;\n"
        "type Id = u32;\n"
        "attr Tag {}\n"
        "prop stray: i32;\n"
        "slot stray2;\n";
    auto v = outline(t);
    // The import, the locals `local` and `inner`, the plain function inside @zirk, and the prop
    // and slot outside a component are absent; the function after @emit is a child of f. The
    // detail of f is on one line although its parameters span two.
    EXPECT_EQ(names(v),
              "P:23 P/x:8[: i32] P/y:8[: i32] E:10 E/A:22 E/B:22 F:10 F/C:22 F/D:22 Shape:10 Shape/Circle:22 "
              "Shape/Circle/r:8[: f32] Shape/Dot:22 Counter:5 Counter/start:7[: i32] Counter/n:7[: i32] "
              "Counter/changed:24[(v: i32)] Counter/body:7 Counter/hidden:13 Counter/bump:12[(self)] "
              "f:12[(a: i32, b: i32) -> i32] f/made:12[()] N:14[: u32] plain:13 Id:26 Tag:11 ");
    const Flat *f = find(v, "f");
    ASSERT_TRUE(f);
    // The range covers the whole declaration, `pub` to the closing brace.
    EXPECT_EQ(f->range_start_line, 13);
    EXPECT_EQ(f->range_start_char, 0);
    EXPECT_EQ(f->range_end_line, 18);
    EXPECT_EQ(f->range_end_char, 1);
    EXPECT_EQ(f->sel_line, 13);
    // `pub fn ` fills columns 0 to 6, so the name starts at 7.
    EXPECT_EQ(f->sel_start, 7);
    EXPECT_EQ(f->sel_end, 8);
    const Flat *x = find(v, "P/x");
    ASSERT_TRUE(x);
    // `struct P { ` is 11 characters long, and `x: i32;` fills columns 11 to 17.
    EXPECT_EQ(x->range_start_char, 11);
    EXPECT_EQ(x->range_end_char, 18);  // through the `;`
}

TEST(LspOutline, CommentsAboveStartTheRange) {
    std::string t =
        "// one\n"
        "// two\n"
        "fn a() {}\n"
        "// cut off\n"
        "\n"
        "fn b() {}\n"
        "/* block\n"
        "   more */\n"
        "fn c() {}\n";
    auto v = outline(t);
    // This must stop the test on a wrong count, because the lines below index the list.
    ASSERT_EQ(v.size(), 3u) << names(v);
    EXPECT_EQ(v[0].range_start_line, 0);
    EXPECT_EQ(v[1].range_start_line, 5);
    EXPECT_EQ(v[2].range_start_line, 6);
    EXPECT_EQ(v[2].range_start_char, 0);
}

TEST(LspOutline, MethodsGoUnderTheirTypeOrKeepTheQualifiedName) {
    std::string t =
        "struct Point { x: i32 }\n"
        "fn Point.len(self: Point) -> i32 { return 0; }\n"
        "fn Other.go() {}\n";
    auto v = outline(t);
    EXPECT_EQ(names(v), "Point:23 Point/x:8[: i32] Point/len:12[(self: Point) -> i32] Other.go:12[()] ");
    const Flat *m = find(v, "Other.go");
    ASSERT_TRUE(m);
    // The selection covers the method's own name only.
    EXPECT_EQ(m->sel_start, 9);
    // In `fn Other.go` the dot is column 8, so `go` fills columns 9 and 10.
    EXPECT_EQ(m->sel_end, 11);
}

TEST(LspOutline, BrokenTextTestsAndDeepBraces) {
    // Syntax errors do not stop the outline.
    auto v = outline("fn a() { let x = ;\n}\nstruct S { q: bool, }\nfn b() -> { let = ; }\n");
    EXPECT_NE(find(v, "S/q"), nullptr) << names(v);
    // S and b come after the broken `let`, so finding them shows that the outline went on past it.
    EXPECT_NE(find(v, "b"), nullptr) << names(v);
    // Tests of a #test region are functions named by their text.
    v = outline("fn f() {}\n#test\ntest \"adds\" { @assert(true); }\nsetup { }\n");
    EXPECT_EQ(names(v), "f:12[()] test \"adds\":12 setup:12 ");
    // 300 nested braces are counted; the function after them is top level.
    std::string deep = "fn g() " + std::string(300, '{') + std::string(300, '}') + "\nfn h() {}\n";
    v = outline(deep);
    EXPECT_EQ(names(v), "g:12[()] h:12[()] ");
    // Empty and unclosed texts answer an array.
    EXPECT_TRUE(outline("").empty());
    EXPECT_EQ(names(outline("struct")), "");
    // A is followed by a comma and is listed; B, with nothing after it, is not.
    EXPECT_EQ(names(outline("enum E { A, B")), "E:10 E/A:22 ");
}

TEST(LspOutline, UnicodeColumnsAreClientUnits) {
    lsp_set_position_encoding(POS_UTF16);
    auto v = outline("/* \xF0\x9F\x98\x80 */ fn z() {}\n");
    ASSERT_EQ(v.size(), 1u);
    // Counting the emoji's four UTF-8 bytes would put z at 14, and counting it as one code point
    // at 11.
    EXPECT_EQ(v[0].sel_start, 12);  // the emoji is two UTF-16 units
    lsp_set_position_encoding(POS_UTF16);
}

}  // namespace
