// Region merges: #bytecode functions and code blobs, the #resource region's
// @windowed, #view components, #shader stages and their constants, and the
// component entries for text outside a source file. Regions start at a line
// of their own, so every position checked is a position in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/merge.h"
#include "front/parse.h"
#include "front/parser.h"  // TrUse

namespace {

// The callback the parser and merges report through; `user` must point to a vector of strings.
// Line, column and text go into one string, so a single vector comparison checks the position,
// wording, order and number of messages together.
void collect(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::vector<std::string> *>(user);
    out->push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message);
}

// AST names are a pointer plus a length. A null pointer gives "" whatever n holds, so an absent
// name, such as a helper's stage_name, can be compared like a present one.
std::string text(const char *s, u32 n) { return std::string(s ? s : "", s ? n : 0); }

// Works for each AST node type linked through `next`; a null list counts as 0.
template <typename T>
u32 count(const T *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// The index is zero-based, and null comes back when the list is too short. The tests therefore
// assert the count before they dereference a result.
template <typename T>
const T *nth(const T *list, u32 i) {
    while (list && i--) list = list->next;
    return list;
}

// One arena serves a whole test, so modules made earlier in the test stay valid when `code` makes
// another. The helpers that run a parse or a merge clear `diags` first; `region` does not, so
// tests that call the parser directly manage `diags` themselves.
struct Merge : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // The text moves into the arena because callers pass std::string temporaries, which die at the
    // end of the call, while the scanner and the tree are used for longer.
    const char *copy(const std::string &src) { return zirk_arena_strndup(arena, src.data(), src.size()); }

    // The module of a #code text.
    AstModule *code(const std::string &src) {
        // Clearing here means messages of an earlier merge must be checked before the next module
        // is made.
        diags.clear();
        ZirkScanner *s = zirk_scanner_create(arena, copy(src), src.size(), "m.zirk");
        AstModule *m = zirk_parse(arena, s, collect, &diags);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so
        // can't be used in a function that returns one.
        EXPECT_NE(m, nullptr) << src;
        EXPECT_TRUE(diags.empty());
        return m;
    }
    // A scanner over a region's text whose first line is `line`.
    ZirkScanner *region(const std::string &src, u32 line) {
        ZirkScanner *s = zirk_scanner_create(arena, copy(src), src.size(), "m.zirk");
        zirk_scanner_set_line(s, line);
        return s;
    }
    // The resource merge takes the raw region and a file name, where the other three take a
    // scanner that is already positioned.
    SourceRegion resource(const std::string &src, u32 line) {
        return SourceRegion{REGION_RESOURCE, line, copy(src), src.size()};
    }

    // The default of 5 differs from 1 on purpose of the checks: a merge that lost the region's
    // offset would report 1:x where the tests expect 5:x.
    bool bytecode(AstModule *m, const std::string &src, u32 line = 5) {
        diags.clear();
        return zirk_merge_bytecode_region(arena, m, region(src, line), collect, &diags);
    }
    bool res(AstModule *m, const std::string &src, u32 line = 5) {
        diags.clear();
        SourceRegion r = resource(src, line);
        return zirk_merge_resource_region(arena, m, &r, "m.zirk", collect, &diags);
    }
    bool view(AstModule *m, const std::string &src, u32 line = 5) {
        diags.clear();
        return zirk_merge_view_region(arena, m, region(src, line), collect, &diags);
    }
    bool shader(AstModule *m, const std::string &src, u32 line = 5) {
        diags.clear();
        return zirk_merge_shader_region(arena, m, region(src, line), collect, &diags);
    }
};

struct Case {
    const char *src;
    std::vector<std::string> expected;
};

// ---------------------------------------------------------------------------
// #bytecode
// ---------------------------------------------------------------------------

TEST_F(Merge, BytecodeFunctionsAndBlobs) {
    // `main` stands first in the module, so the four region functions are expected behind it, at
    // indexes 1 to 4.
    AstModule *m = code("fn main() {}");
    ASSERT_TRUE(bytecode(m, "@bits(16) @org(0x7C00) fn boot() { nop(); }\n"
                            "pub fn add(a: u64, b: u64) -> u64 { mov(rax, a); add(rax, b); }\n"
                            "@org(-16) @bits(32) fn high() {}\n"
                            "fn plain() {}\n",
                         10))
        << diags[0];
    EXPECT_TRUE(diags.empty());
    ASSERT_EQ(count(m->fns), 5u);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "main");

    // `bits` is 0 when the function has no @bits. `has_org` is separate from `org` because 0 is
    // also a number an address could have. 0x7C00 is the 31744 in the first row.
    struct Want {
        const char *name;
        u32 bits;
        bool has_org;
        i64 org;
        bool is_pub;
        u32 asm_count;
        u32 line;
    };
    const Want want[] = {{"boot", 16, true, 31744, false, 1, 10},
                         {"add", 0, false, 0, true, 2, 11},
                         {"high", 32, true, -16, false, 0, 12},
                         // Attributes hold only for the function right after them.
                         {"plain", 0, false, 0, false, 0, 13}};
    for (u32 i = 0; i < 4; i++) {
        const AstFn *f = nth(m->fns, i + 1);
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(text(f->name, f->name_len), want[i].name);
        EXPECT_TRUE(f->is_bytecode);
        EXPECT_EQ(f->blob_bits, want[i].bits);
        EXPECT_EQ(f->has_org, want[i].has_org);
        EXPECT_EQ(f->org, want[i].org);
        EXPECT_EQ(f->is_pub, want[i].is_pub);
        EXPECT_EQ(f->asm_count, want[i].asm_count);
        EXPECT_EQ(f->loc.line, want[i].line);
        // Instructions are kept apart from an ordinary body: `add` has two of them in `asm_count`,
        // yet its `body` stays null.
        EXPECT_FALSE(f->body);
    }
    // Index 2 is `add`, after `main` and `boot`.
    EXPECT_EQ(nth(m->fns, 2)->param_count, 2u);

    // An empty region (or one of comments) adds nothing.
    EXPECT_TRUE(bytecode(m, "// nothing\n"));
    EXPECT_EQ(count(m->fns), 5u);
}

TEST_F(Merge, BytecodeMessages) {
    const Case cases[] = {
        {"@org(0x7C00) fn f() {}", {"5:1: @org needs @bits: it gives a code blob's run address"}},
        {"@bits(16)\n  @org(1)\nfn f() {}\n@org(2) fn g() {}",
         {"8:1: @org needs @bits: it gives a code blob's run address"}},
        {"@bits(64) fn f() {}",
         {"5:1: @bits is 16 or 32 (a code blob's start mode); bits(64) inside the body switches to 64-bit"}},
        {"  @bits(-16) fn f() {}",
         {"5:3: @bits is 16 or 32 (a code blob's start mode); bits(64) inside the body switches to 64-bit"}},
        {"@align(4) fn f() {}",
         {"5:1: a #bytecode region takes @bits(16|32) and @org(address) before a function"}},
        {"@bits 16", {"5:7: expected '(' after the attribute"}},
        {"@org(x)", {"5:6: expected a number"}},
        {"@org(-)", {"5:7: expected a number"}},
        {"@bits(16 fn", {"5:10: expected ')'"}},
        {"@bits(16)\n@org(7)\n", {"7:1: @bits/@org must be followed by a function"}},
        {"struct S {}", {"5:1: a #bytecode region holds functions: [pub] fn name(params) { instructions }"}},
        {"pub let x = 1;", {"5:5: a #bytecode region holds functions: [pub] fn name(params) { instructions }"}},
        {"@bits(16) pub", {"5:14: a #bytecode region holds functions: [pub] fn name(params) { instructions }"}},
        {"fn f() {}\n\nfn g() { nop() }", {"7:15: expected ';'"}},
    };
    for (const Case &c : cases) {
        AstModule *m = code("");
        EXPECT_FALSE(bytecode(m, c.src)) << c.src;
        // Comparing the whole vector also proves that no follow-up message comes after the first
        // error.
        EXPECT_EQ(diags, c.expected) << c.src;
    }
    // The first error stops the region: nothing after it is read or reported.
    AstModule *m = code("");
    // `a` was merged before the error and stays in the module, so a failed #bytecode merge is not
    // undone. The broken `fn c( {` would add a second message if it were read.
    EXPECT_FALSE(bytecode(m, "fn a() {}\n@bits(8) fn b() {}\nfn c( {"));
    EXPECT_EQ(diags.size(), 1u);
    EXPECT_EQ(count(m->fns), 1u);
}

// ---------------------------------------------------------------------------
// #resource
// ---------------------------------------------------------------------------

TEST_F(Merge, ResourceWindowed) {
    // The module's own const makes the order visible: the generated one must come after `A`.
    AstModule *m = code("const A = 1;");
    // The result has three states: 1 and 0 for a known answer, -1 while nothing decides it, which
    // includes a null module.
    EXPECT_EQ(zirk_module_windowed(m), -1);
    EXPECT_EQ(zirk_module_windowed(nullptr), -1);
    // Everything but @windowed is skipped without a report.
    ASSERT_TRUE(res(m, "icon \"app.ico\"; @version(1, 2) # 'x' $ {\n  @windowed;\n", 20)) << diags[0];
    EXPECT_TRUE(m->windowed);
    EXPECT_EQ(m->windowed_loc.line, 21u);
    EXPECT_EQ(m->windowed_loc.col, 3u);
    EXPECT_STREQ(zirk_loc_file(m->windowed_loc), "m.zirk");
    // The merge records its answer twice, as a flag with a location on the module and as a bool
    // const appended to the list. A bare @windowed gives that const the literal true.
    ASSERT_EQ(count(m->consts), 2u);
    const AstConst *c = m->consts->next;
    EXPECT_EQ(text(c->name, c->name_len), "__zirk_windowed");
    EXPECT_EQ(c->loc.line, 21u);
    EXPECT_EQ(c->loc.col, 3u);
    ASSERT_TRUE(c->type);
    EXPECT_EQ(c->type->kind, (u32)TREF_PRIMITIVE);
    EXPECT_EQ(c->type->prim, (u32)TOK_BOOL);
    ASSERT_TRUE(c->value);
    EXPECT_EQ(c->value->kind, (u32)EXPR_BOOL);
    EXPECT_EQ(c->value->bool_value, 1);
    EXPECT_EQ(c->value->loc.line, 21u);
    EXPECT_TRUE(c->is_comptime);
    EXPECT_FALSE(c->is_pub);
    EXPECT_EQ(zirk_module_windowed(m), 1);

    m = code("");
    EXPECT_TRUE(res(m, "@windowed(false)"));
    // An explicit false must give 0, not the -1 of a module that says nothing.
    EXPECT_EQ(zirk_module_windowed(m), 0);

    // A condition the driver still has to compute decides nothing yet.
    m = code("");
    EXPECT_TRUE(res(m, "@windowed(@target == \"win64\")"));
    ASSERT_TRUE(m->consts);
    // The comparison is stored unevaluated as the const's value, and only a literal there lets
    // zirk_module_windowed answer.
    EXPECT_EQ(m->consts->value->kind, (u32)EXPR_BINARY);
    EXPECT_EQ(zirk_module_windowed(m), -1);

    // No region, an empty one, or one without @windowed leave the module alone.
    m = code("");
    EXPECT_TRUE(zirk_merge_resource_region(arena, m, nullptr, "m.zirk", collect, &diags));
    EXPECT_TRUE(res(m, ""));
    // Near misses: the word without its @, a misspelled attribute, a parenthesis after the @, and
    // the attribute's text inside a string. None of them may count.
    EXPECT_TRUE(res(m, "windowed; @windowd; @(windowed) \"@windowed\""));
    EXPECT_FALSE(m->windowed);
    EXPECT_FALSE(m->consts);
}

TEST_F(Merge, ResourceConditions) {
    // The module is empty, so names such as `GUI` and `cfg.gui.on` refer to nothing in it and
    // still pass. The merge checks the form of the condition, not its names or types, which is why
    // 1 and "x" pass too.
    const char *accepted[] = {"true", "1", "\"x\"", "GUI", "cfg.gui.on", "!GUI", "!!GUI", "A == B",
                              "A != 1", "A && !B || C == \"y\"", "(A || B) && C", "@target != \"linux\""};
    for (const char *cond : accepted) {
        AstModule *m = code("");
        EXPECT_TRUE(res(m, std::string("@windowed(") + cond + ");")) << cond;
        EXPECT_TRUE(diags.empty()) << cond;
        EXPECT_TRUE(m->windowed) << cond;
    }
    const std::string msg =
        "@windowed takes a compile-time bool: a literal, a const or @setting, an @target comparison, and !, &&, "
        "||, ==, != of these";
    // Column 11 is the first character after the ten of "@windowed(". The whole condition is
    // blamed, not the bad operand: `A && f()` also reports 11, although the call starts at 16. In
    // the last case the condition begins on the next line, hence 6:3.
    const Case refused[] = {
        {"@windowed(f())", {"5:11: " + msg}},
        {"@windowed(A + 1)", {"5:11: " + msg}},
        {"@windowed(A < B)", {"5:11: " + msg}},
        {"@windowed(-A)", {"5:11: " + msg}},
        {"@windowed(f().x)", {"5:11: " + msg}},
        {"@windowed(A && f())", {"5:11: " + msg}},
        {"@windowed(1.5)", {"5:11: " + msg}},
        {"@windowed(null)", {"5:11: " + msg}},
        {"@windowed(\n  [A])", {"6:3: " + msg}},
    };
    for (const Case &c : refused) {
        AstModule *m = code("");
        EXPECT_FALSE(res(m, c.src)) << c.src;
        EXPECT_EQ(diags, c.expected) << c.src;
        // The soft error lets the region be read on; the condition is kept.
        EXPECT_TRUE(m->windowed) << c.src;
    }
    // A long chain is walked without recursing down its left spine.
    std::string chain = "@windowed(A";
    // || groups to the left, so this gives a tree 20,000 levels deep on its left side. A check
    // that called itself for each level would need as many stack frames.
    for (int i = 0; i < 20000; i++) chain += " || A";
    AstModule *m = code("");
    EXPECT_TRUE(res(m, chain + ")"));
    // The call is the right operand of the outermost ||. Refusing it shows that operands of a long
    // chain are still checked.
    EXPECT_FALSE(res(code(""), chain + " || f())"));
}

TEST_F(Merge, ResourceMessages) {
    AstModule *m = code("");
    EXPECT_FALSE(res(m, "@windowed\n\n  @windowed(false);\n@windowed(f())", 30));
    EXPECT_EQ(diags, (std::vector<std::string>{
                         "32:3: a second @windowed: a program says once whether it has a console window (the "
                         "first is at line 30)",
                         "33:11: @windowed takes a compile-time bool: a literal, a const or @setting, an @target "
                         "comparison, and !, &&, ||, ==, != of these",
                         "33:1: a second @windowed: a program says once whether it has a console window (the "
                         "first is at line 30)"}));
    // The first one stands.
    EXPECT_EQ(count(m->consts), 1u);
    // The first one is bare and means true, so the @windowed(false) after it must not turn this
    // into 0.
    EXPECT_EQ(zirk_module_windowed(m), 1);

    m = code("");
    // The text has 14 characters, so its end is column 15. The second text has a `;` in that
    // column and gives the same message.
    EXPECT_FALSE(res(m, "@windowed(true"));
    EXPECT_EQ(diags, std::vector<std::string>{"5:15: expected ')' after @windowed's condition"});
    EXPECT_FALSE(res(code(""), "@windowed(true;"));
    EXPECT_EQ(diags, std::vector<std::string>{"5:15: expected ')' after @windowed's condition"});
}

// ---------------------------------------------------------------------------
// #view
// ---------------------------------------------------------------------------

TEST_F(Merge, ViewComponents) {
    // A component from #code is already present, so a count that stays 1 shows that the list is
    // neither extended nor replaced.
    AstModule *m = code("component Shell { view { Counter; } }");
    // An empty region, or one of comments, succeeds and adds nothing.
    EXPECT_TRUE(view(m, ""));
    EXPECT_TRUE(view(m, "  // later\n/* nothing */"));
    EXPECT_EQ(count(m->components), 1u);

    m = code("fn main() {}");
    ASSERT_FALSE(m->imports);
    ASSERT_TRUE(view(m, "\ncomponent Counter {\n  state on: bool = false;\n  view { Text { value: 1; } }\n}\n"
                        "pub component Panel { view { if (true) { Counter; } } }\n",
                     40))
        << diags[0];
    ASSERT_EQ(count(m->components), 2u);
    const AstComponent *c = m->components;
    EXPECT_EQ(text(c->name, c->name_len), "Counter");
    EXPECT_EQ(c->loc.line, 41u);
    EXPECT_EQ(c->loc.col, 11u);
    EXPECT_FALSE(c->is_pub);
    EXPECT_EQ(c->state_count, 1u);
    ASSERT_TRUE(c->view);
    EXPECT_EQ(c->view->kind, (u32)VIEW_INSTANCE);
    EXPECT_EQ(text(c->view->name, c->view->name_len), "Text");
    EXPECT_EQ(c->view->loc.line, 43u);
    const AstComponent *panel = c->next;
    EXPECT_EQ(text(panel->name, panel->name_len), "Panel");
    EXPECT_TRUE(panel->is_pub);
    ASSERT_TRUE(panel->view);
    EXPECT_EQ(panel->view->kind, (u32)VIEW_IF);

    // The generated conv import, at the first component, once.
    ASSERT_EQ(count(m->imports), 1u);
    EXPECT_TRUE(m->imports->is_float_format);
    EXPECT_EQ(m->imports->origin, (u32)AST_IMPORT_COMPILER);
    EXPECT_EQ(text(m->imports->alias, m->imports->alias_len), "zirk-conv");
    EXPECT_EQ(m->imports->loc.line, 41u);
    EXPECT_EQ(m->imports->loc.col, 11u);
    // There is no @t in the region, so neither a translation use nor a locale import may appear.
    EXPECT_FALSE(m->tr_uses);
    // A second region on the same module adds its component but no second conv import: the import
    // is added once per module, not per region.
    ASSERT_TRUE(view(m, "component Third {}"));
    EXPECT_EQ(count(m->components), 3u);
    EXPECT_EQ(count(m->imports), 1u);
}

TEST_F(Merge, RegionsReadTheModulesProfile) {
    // In a t0 module the word `string` means []const u8 in every region.
    for (bool t0 : {true, false}) {
        // The profile is set in the #code text, while each region is scanned on its own. The merge
        // has to take the setting from the module, or `string` would be read the same way in both
        // rounds.
        AstModule *m = code(t0 ? "@profile(t0);" : "@profile(t1);");
        ASSERT_TRUE(view(m, "component A { prop s: string; }")) << diags[0];
        ASSERT_EQ(m->components->prop_count, 1u);
        EXPECT_EQ(m->components->props[0].type->is_string_word, t0);
        ASSERT_TRUE(bytecode(m, "fn f(s: string) {}")) << diags[0];
        EXPECT_EQ(m->fns->params[0].type->is_string_word, t0);
    }
}

TEST_F(Merge, ViewTranslationUses) {
    AstModule *m = code("fn f() -> string { return @t(\"a\"); }");
    ASSERT_EQ(count(m->tr_uses), 1u);
    // Counted before the merge, so the later check covers just what the view region adds.
    u32 imports = count(m->imports);
    ASSERT_TRUE(view(m, "component A {\n  view { Text { value: @t(\"b\"); } }\n}\ncomponent B { view { Text { "
                        "value: @t(\"c\"); } } }",
                     7))
        << diags[0];
    ASSERT_EQ(count(m->tr_uses), 3u);
    EXPECT_EQ(m->tr_uses->next->text.loc.line, 8u);
    EXPECT_EQ(m->tr_uses->next->next->text.loc.line, 10u);
    // The #code region brought the locale import already; only conv is new.
    EXPECT_EQ(count(m->imports), imports + 1);

    // With nothing from #code, the region has to bring both imports itself, conv first and then
    // locale.
    m = code("");
    ASSERT_TRUE(view(m, "component A {\n  view { Text { value: @t(\"b\"); } }\n}", 7));
    ASSERT_EQ(count(m->tr_uses), 1u);
    ASSERT_EQ(count(m->imports), 2u);
    const AstImport *locale = m->imports->next;
    EXPECT_EQ(text(locale->alias, locale->alias_len), "zirk-locale");
    EXPECT_EQ(locale->loc.line, 8u);
    // The locale import is placed at the @ of the first @t, whereas the conv import is placed at
    // the first component.
    EXPECT_EQ(locale->loc.col, 24u);
}

TEST_F(Merge, ViewMessages) {
    // An unclosed component is reported at its opening brace, 5:13, not at the end of the text.
    // After `pub` the message points at the token that should have been `component`, hence 6:5.
    const Case cases[] = {
        {"struct S {}", {"5:1: expected 'component' declaration in #view region"}},
        {"component A {}\npub fn f() {}", {"6:5: expected 'component' declaration in #view region"}},
        {"component A { bogus }", {"5:15: unexpected token in component body"}},
        {"component A {\n  view { Text { value: ; } }\n}", {"6:24: expected expression"}},
        {"component A {\n", {"5:13: '{' is never closed: expected '}' before the end of the file"}},
    };
    for (const Case &c : cases) {
        AstModule *m = code("");
        EXPECT_FALSE(view(m, c.src)) << c.src;
        EXPECT_EQ(diags, c.expected) << c.src;
        // A failed region adds no component and no import.
        EXPECT_FALSE(m->components) << c.src;
        // In the second case `A` is complete before the error and is still not added. A #view
        // merge is all or nothing, unlike #bytecode, where the functions before an error stay.
        EXPECT_FALSE(m->imports) << c.src;
    }
}

TEST_F(Merge, ComponentEntries) {
    // zirk_parse_view: the components of a text, no translation uses kept.
    AstComponent *c = zirk_parse_view(arena, region("component A {}\npub component B { view { X; } }", 3), collect,
                                      &diags);
    ASSERT_EQ(count(c), 2u);
    EXPECT_EQ(c->next->loc.line, 4u);
    EXPECT_TRUE(c->next->is_pub);
    // Null is returned both for a text without components and for a failed one. Only the messages
    // tell them apart: none here, one for the nameless component below.
    EXPECT_EQ(zirk_parse_view(arena, region("", 1), collect, &diags), nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(zirk_parse_view(arena, region("component {}", 1), collect, &diags), nullptr);
    EXPECT_EQ(diags.size(), 1u);

    // zirk_parse_one_component: one body; the caller reads on after it.
    diags.clear();
    // The scanner starts at the name: the caller has already consumed `component` and any `pub`,
    // and passes the latter on as the bool argument.
    ZirkScanner *s = region("Card { prop title: string; view { Text; } } after", 9);
    c = zirk_parse_one_component(arena, s, true, collect, &diags);
    ASSERT_TRUE(c) << diags[0];
    EXPECT_EQ(text(c->name, c->name_len), "Card");
    EXPECT_TRUE(c->is_pub);
    EXPECT_EQ(c->loc.line, 9u);
    EXPECT_EQ(c->prop_count, 1u);
    Token t;
    // The parser must stop right behind the closing brace. If it had read one token ahead, `after`
    // would be lost to the caller.
    zirk_scanner_next(&t, s);
    EXPECT_EQ(t.kind, (u32)TOK_IDENT);
    EXPECT_EQ(text(t.text, t.len), "after");

    EXPECT_EQ(zirk_parse_one_component(arena, region("Card { 1 }", 2), false, collect, &diags), nullptr);
    // The successful parse above reported nothing, so `diags` holds this one message without
    // another clear.
    EXPECT_EQ(diags, std::vector<std::string>{"2:8: unexpected token in component body"});
}

// ---------------------------------------------------------------------------
// #shader
// ---------------------------------------------------------------------------

TEST_F(Merge, ShaderStages) {
    // The module brings its own import, const and function, so everything from the region must be
    // appended behind them. The import is what allows the stages.
    AstModule *m = code("import gpu from \"gpu\";\nconst N = 1;\nfn main() {}");
    ASSERT_TRUE(shader(m, "struct V { p: f32 }\nconst K: i32 = 2;\nfn helper(x: f32) -> f32 { return x; }\n"
                          "vertex fn vs() {}\n@early_depth pixel fn ps() {}\ncompute(8, 4) fn cs() {}\n"
                          "type F = f32;\nenum E { A, B }\n",
                       20))
        << diags[0];
    EXPECT_TRUE(diags.empty());
    ASSERT_EQ(count(m->fns), 5u);
    // A stage's function is renamed with the prefix `__shader_` and keeps the written name in
    // `stage_name`, which leaves that name free for the generated const. A plain helper keeps its
    // name and has no stage name.
    struct Want {
        const char *name, *stage_name;
        u8 stage;
        u32 line;
    };
    const Want want[] = {{"helper", "", AST_STAGE_PLAIN, 22},
                         {"__shader_vs", "vs", AST_STAGE_VERTEX, 23},
                         {"__shader_ps", "ps", AST_STAGE_PIXEL, 24},
                         {"__shader_cs", "cs", AST_STAGE_COMPUTE, 25}};
    for (u32 i = 0; i < 4; i++) {
        const AstFn *f = nth(m->fns, i + 1);
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(text(f->name, f->name_len), want[i].name);
        EXPECT_EQ(text(f->stage_name, f->stage_name_len), want[i].stage_name);
        EXPECT_EQ(f->stage, want[i].stage);
        EXPECT_EQ(f->loc.line, want[i].line);
    }
    // Counting `main` as 0, index 3 is `ps` and 4 is `cs`. The second number of compute(8, 4)
    // lands in workgroup[1].
    EXPECT_TRUE(nth(m->fns, 3)->early_depth);
    EXPECT_EQ(nth(m->fns, 4)->workgroup[1], 4u);
    EXPECT_EQ(count(m->structs), 1u);
    EXPECT_EQ(count(m->enums), 1u);
    EXPECT_EQ(count(m->aliases), 1u);

    // The region's consts, then one per stage, in stage order.
    ASSERT_EQ(count(m->consts), 5u);
    const char *const names[] = {"N", "K", "vs", "ps", "cs"};
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(text(nth(m->consts, i)->name, nth(m->consts, i)->name_len), names[i]);
    // `K` is an ordinary const of the region, so it has no shader function; a stage's const points
    // to the function it was made for.
    EXPECT_FALSE(m->consts->next->shader_fn);
    const AstConst *vs = nth(m->consts, 2);
    EXPECT_TRUE(vs->is_pub);
    EXPECT_EQ(vs->shader_fn, nth(m->fns, 2));
    EXPECT_EQ(vs->loc.line, 23u);
    // Column 8 is the `fn` keyword, after the seven characters of "vertex ".
    EXPECT_EQ(vs->loc.col, 8u);
    ASSERT_TRUE(vs->type);
    EXPECT_EQ(vs->type->kind, (u32)TREF_NAMED);
    EXPECT_EQ(text(vs->type->name, vs->type->name_len), "gpu.Shader");
    const AstExpr *lit = vs->value;
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->kind, (u32)EXPR_STRUCT_LIT);
    EXPECT_EQ(text(lit->name, lit->name_len), "gpu");
    // The type has the dotted name "gpu.Shader", but the literal splits it: its own name is `gpu`,
    // and the first field entry holds `Shader` without a value. The four real fields follow, which
    // makes five.
    ASSERT_EQ(lit->field_count, 5u);
    EXPECT_EQ(lit->written_count, 5u);
    EXPECT_EQ(text(lit->fields[0].name, lit->fields[0].name_len), "Shader");
    EXPECT_FALSE(lit->fields[0].value);
    const char *const fields[] = {"glsl", "msl", "layout", "spirv"};
    for (u32 i = 0; i < 4; i++) {
        const AstLitField &f = lit->fields[i + 1];
        EXPECT_EQ(text(f.name, f.name_len), fields[i]);
        ASSERT_TRUE(f.value);
        EXPECT_EQ(f.value->kind, (u32)EXPR_STRING);
        EXPECT_EQ(f.value->len, 0u);
        EXPECT_STREQ(f.value->bytes, "");
        EXPECT_EQ(f.value->source, AST_STRING_LITERAL);
    }
}

TEST_F(Merge, ShaderImports) {
    // The region's own imports count; one the module already has is not repeated.
    AstModule *m = code("import util from \"util\";");
    // A repeat means the same alias and the same path. `util` is dropped, while `u2` names the
    // same path under another alias and is kept, so 1 + 2 = 3 imports remain.
    ASSERT_TRUE(shader(m, "import g from \"gpu\";\nimport util from \"util\";\nimport u2 from \"util\";\n"
                          "vertex fn vs() {}"))
        << diags[0];
    ASSERT_EQ(count(m->imports), 3u);
    EXPECT_EQ(text(m->imports->next->alias, m->imports->next->alias_len), "g");
    EXPECT_EQ(text(m->imports->next->next->alias, m->imports->next->next->alias_len), "u2");
    // The gpu import's alias names the type and the literal.
    const AstConst *c = m->consts;
    ASSERT_TRUE(c);
    // The generated names must use the alias `g`, since nothing in this module is called `gpu`.
    EXPECT_EQ(text(c->type->name, c->type->name_len), "g.Shader");
    EXPECT_EQ(text(c->value->name, c->value->name_len), "g");

    // An empty region adds nothing; helpers alone need no gpu import; a stage does.
    m = code("fn main() {}");
    EXPECT_TRUE(shader(m, "// none\n"));
    EXPECT_EQ(count(m->fns), 1u);
    EXPECT_FALSE(m->imports || m->consts || m->structs);
    EXPECT_TRUE(shader(m, "fn helper() {}"));
    // Both stages lack the import, yet only the first is reported. Its `fn` is on the third line,
    // 5 + 2 = 7, after two spaces and "vertex ", hence column 10.
    EXPECT_FALSE(shader(m, "fn h() {}\n\n  vertex fn vs() {}\npixel fn ps() {}"));
    EXPECT_EQ(diags, std::vector<std::string>{
                         "7:10: a shader is a gpu.Shader in the program: the module needs import gpu from "
                         "\"gpu\";"});
}

TEST_F(Merge, ShaderRefusals) {
    const std::string fn_msg =
        "a #shader region's functions are shaders and their helpers: no extern fn, @zirk fn or method here";
    const std::string var_msg =
        "a #shader region has no variables: a shader reads its parameters, consts and literals";
    // Variables give one message per region, at whichever comes first in the source, thread-local
    // or not; unions and tagged unions share one in the same way. Refused functions are reported
    // one by one. Different kinds don't hide each other, so `var v` and `extern fn e` give two
    // messages.
    const Case cases[] = {
        {"fn ok() {}\nvar x: i32 = 1;\nlet y = 2;", {"6:1: " + var_msg}},
        {"@thread_local var t: i32;", {"5:15: " + var_msg}},
        {"let a = 1;\n@thread_local var t: i32;", {"5:1: " + var_msg}},
        {"fn f() {}\n@thread_local var t: i32;\nvar a = 1;", {"6:15: " + var_msg}},
        {"component C {}", {"5:11: components belong in #code or #view, not #shader"}},
        {"thread T { fn run() {} }", {"5:8: threads belong in #code, not #shader"}},
        {"\n@zirk { let x = 1; }", {"6:2: a #shader region has no @zirk blocks: generate in #code"}},
        {"union U { a: i32, b: f32 }\ntagged T { A, B }",
         {"5:7: a #shader region holds structs, enums, consts and functions: a GPU has no unions or tagged "
          "unions"}},
        {"tagged T { A, B }",
         {"5:8: a #shader region holds structs, enums, consts and functions: a GPU has no unions or tagged "
          "unions"}},
        {"extern fn e();\n@zirk fn z() {}\nfn S.m(self) {}\nfn ok() {}", {"5:8: " + fn_msg, "6:7: " + fn_msg,
                                                                            "7:1: " + fn_msg}},
        {"var v = 1;\nextern fn e();", {"5:1: " + var_msg, "6:8: " + fn_msg}},
        // Every refusal is reported, whatever the parser reported before.
        {"@link(\"m\")\nextern fn e();",
         {"5:1: a #shader region links no C library: a shader runs on the GPU", "6:8: " + fn_msg}},
    };
    for (const Case &c : cases) {
        AstModule *m = code("import gpu from \"gpu\";");
        EXPECT_FALSE(shader(m, c.src)) << c.src;
        EXPECT_EQ(diags, c.expected) << c.src;
        // The first and the tenth case also hold a valid `fn ok`. It must not reach the module
        // either, because a refused region adds no functions at all.
        EXPECT_FALSE(m->fns) << c.src;
    }
    // A syntax error of the region ends the merge with the parser's message.
    AstModule *m = code("import gpu from \"gpu\";");
    // The gpu import is present, so the single message can only come from the broken parameter
    // list.
    EXPECT_FALSE(shader(m, "vertex fn vs( {}"));
    EXPECT_EQ(diags.size(), 1u);
}

}  // namespace
