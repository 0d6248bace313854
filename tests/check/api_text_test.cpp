// The module API text: lines of each kind, the type and value writers, the
// declarations of other modules reached through imports, the name filter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "check/api_text.h"
#include "check_fixture.h"

namespace {

// The tree points into the source text, which lives as long as the record.
struct Parsed {
    // The parse must read this copy and not the constructor's argument, which is often a temporary
    // that is gone after the declaration.
    std::string src;
    ZirkArena *arena;
    std::vector<std::string> diags;
    AstModule *m = nullptr;
    // This only parses, so the API text in these tests comes from a tree zirk_typecheck has never
    // seen. m is null when the parse fails, which is why tests assert it before use. The path
    // matters too: its file name can become the module's name in the output.
    Parsed(const std::string &text, const char *path) : src(text) {
        arena = zirk_arena_create(0);
        m = zirk_parse_source(arena, src.data(), src.size(), path, collect_diag, &diags);
    }
    ~Parsed() { zirk_arena_destroy(arena); }
};

// The defaults ask for the whole module: no name filter, no qualifier, no component callback. The
// returned buffer belongs to the caller and is released with free. A null result becomes "<null>",
// so a failing comparison prints it instead of crashing.
std::string api(AstModule *m, const char *name, const char *const *names = nullptr, const u32 *lens = nullptr,
                u32 count = 0, ApiQualifyFn q = nullptr, void *qu = nullptr, ApiComponentFn c = nullptr) {
    u64 len = 0;
    char *t = zirk_module_api(m, name, (u32)strlen(name), names, lens, count, q, qu, c, nullptr, &len);
    if (!t) return "<null>";
    std::string s(t, len);
    free(t);
    return s;
}

// A module with nothing pub gives an allocated buffer of length 0, not null, so callers can tell
// "no API" from a failure.
TEST(CheckApiText, EmptyModuleGivesEmptyText) {
    Parsed p("fn private() {}\n", "m.zirk");
    ASSERT_NE(p.m, nullptr);
    // Starting at 99 shows that the call itself writes the 0.
    u64 len = 99;
    char *t = zirk_module_api(p.m, "m", 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &len);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(len, 0u);
    free(t);
}

// The source mixes defaults that can be written out with one that can't, and leaves g without pub,
// so no line for it may appear.
TEST(CheckApiText, LinesOfEachKind) {
    Parsed p("type Meters = f64;\nconst MAX = 4;\nfn g() -> i32 { return 1; }\n"
             "pub struct P { x: i32, y: i32 = 1, d: Meters = 1.0, e: f64 = 1e300, m: i32 = MAX * 2, c: i32 = g() }\n"
             "pub enum Dir { North = 1 : \"up\", South }\n"
             "pub tagged Shape { Dot Box { w: i32, h: i32 } }\n"
             "pub fn open(p: P, n: i32 = 3) -> Dir { return Dir.North; }\npub fn close() { }\n",
             "geo.zirk");
    ASSERT_NE(p.m, nullptr);
    // Aliases and constants are replaced by what they stand for, since a reader of the text can't
    // see them: Meters becomes f64 and MAX * 2 becomes (4 * 2). The call g() has no such form and
    // is written as =expr. 1e300 comes out with 17 significant digits, South counts on from North
    // = 1 to 2, and a missing enum base or return type reads void.
    EXPECT_EQ(api(p.m, "geo"),
              "struct geo.P { x: i32; y: i32 = 1; d: f64 = 1.0; e: f64 = 1.0000000000000001e+300; m: i32 = (4 * 2); c: i32 = =expr }\n"
              "enum geo.Dir : void { North = 1 : \"up\"; South = 2 }\n"
              "tagged geo.Shape { Dot; Box { w: i32; h: i32 } }\n"
              "fn geo.open(p: P, n: i32 = 3) -> Dir\n"
              "fn geo.close() -> void\n");
    // Names and lengths are parallel arrays. The checks look only for the two functions, so they
    // don't settle whether lines for P and Dir, which open's signature mentions, come along.
    const char *names[] = {"open"};
    u32 lens[] = {4};
    std::string only = api(p.m, "geo", names, lens, 1);
    EXPECT_NE(only.find("fn geo.open("), std::string::npos);
    EXPECT_EQ(only.find("fn geo.close("), std::string::npos);
}

TEST(CheckApiText, ValueOkRefusesCalls) {
    Parsed p("const MAX = 4;\nfn g() -> i32 { return 1; }\nconst A = MAX * 2;\nconst B = g();\n", "m.zirk");
    ASSERT_NE(p.m, nullptr);
    AstConst *a = nullptr, *b = nullptr;
    // Names are slices of the source text, so the length is compared as well as the letter;
    // otherwise MAX could not be told from a constant named M.
    for (AstConst *c = p.m->consts; c; c = c->next) {
        if (c->name_len == 1 && c->name[0] == 'A') a = c;
        if (c->name_len == 1 && c->name[0] == 'B') b = c;
    }
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(zirk_module_api_value_ok(p.m, a->value));
    EXPECT_FALSE(zirk_module_api_value_ok(p.m, b->value));
}

// The length goes out separately: 7 for "lib.gfx". The answer is the same for whichever module is
// asked about, yet Pen keeps its draw prefix, because that one comes from the name argument.
const char *qualify_lib(void *, AstModule *, u32 *len) {
    *len = 7;
    return "lib.gfx";
}

TEST(CheckApiText, ReachedTypesOfOtherModulesAreListedOnce) {
    Parsed gfx("pub struct Color { r: u8, g: u8 }\npub enum Mode { Fill }\n", "gfx.zirk");
    Parsed m("import gfx from \"gfx\";\npub struct Pen { a: gfx.Color, b: gfx.Color, mode: gfx.Mode }\n", "draw.zirk");
    ASSERT_TRUE(gfx.m && m.m);
    // Each source is parsed alone, so the import is linked by hand here. The lines for Color and
    // Mode are found through this pointer.
    m.m->imports->resolved = gfx.m;
    // Pen names Color twice, but it gets one line, after the module's own declarations.
    EXPECT_EQ(api(m.m, "draw", nullptr, nullptr, 0, qualify_lib),
              "struct draw.Pen { a: lib.gfx.Color; b: lib.gfx.Color; mode: lib.gfx.Mode }\n"
              "struct lib.gfx.Color { r: u8; g: u8 }\n"
              "enum lib.gfx.Mode : void { Fill = 0 }\n");
    // Without a qualifier the module's file name stands for it.
    EXPECT_EQ(api(m.m, "draw"),
              "struct draw.Pen { a: gfx.Color; b: gfx.Color; mode: gfx.Mode }\n"
              "struct gfx.Color { r: u8; g: u8 }\n"
              "enum gfx.Mode : void { Fill = 0 }\n");
}

// The newline in the reason is deliberate: each API entry is one line, so the writer has to turn
// it into a space.
bool refuse(void *, AstComponent *, char *reason, u32 size) {
    snprintf(reason, size, "it has a slot\nand a view");
    return false;
}
bool accept(void *, AstComponent *, char *, u32) { return true; }

TEST(CheckApiText, Components) {
    Parsed p("pub component Knob {\n    prop value: i32 = 3;\n    event changed(v: i32);\n    slot body;\n}\n", "ui.zirk");
    ASSERT_NE(p.m, nullptr);
    EXPECT_EQ(api(p.m, "ui", nullptr, nullptr, 0, nullptr, nullptr, refuse), "nocomp ui.Knob it has a slot and a view\n");
    EXPECT_EQ(api(p.m, "ui", nullptr, nullptr, 0, nullptr, nullptr, accept),
              "component ui.Knob { prop value: i32 = 3; event changed(v: i32); slot body; }\n");
}

// A zeroed ApiText is a valid empty one, and the writers allocate as they go. The lengths add up
// as 1 for "x", 2 for "42" and 5000 for the long string, so 5003, which forces growth. The text
// stays terminated, and the caller frees it.
TEST(CheckApiText, Writers) {
    ApiText b{nullptr, 0, 0, false};
    ab_puts(&b, "x");
    ab_printf(&b, "%d", 42);
    EXPECT_EQ(std::string(b.text), "x42");
    std::string big(5000, 'a');
    ab_puts(&b, big.c_str());
    EXPECT_EQ(b.length, 5003u);
    EXPECT_GE(b.capacity, 8192u);
    free(b.text);
}

}  // namespace
