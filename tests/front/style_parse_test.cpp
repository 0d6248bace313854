// The #style region reader: rules, nested rules, state selectors, constants
// and imports, every syntax message at its position, the nesting limit, the
// name clash with #code declarations, and the merge entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/name_index.h"
#include "front/parse.h"
#include "front/style.h"
#include "parse_fixture.h"

namespace {

// Walks the tree's own `next` links, so it serves constants, imports and rules alike. A null list
// counts as 0.
template <typename T>
u32 count(const T *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// A module parsed from #code text, then a style text read into it with a
// scanner of its own starting at line 1 (so positions are those of the
// style text).
struct StyleRead {
    // Both texts are members, so the bytes handed to the scanners stay in place for as long as the
    // tests look at the tree.
    std::string code, style;
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = nullptr;
    bool ok = false;

    // Runs the two reads on one arena and one `diags`, so a message from the #code text shows up
    // beside those of the style text. The body runs after the member initialisers, which is why
    // `arena` and `diags` are ready here.
    StyleRead(const std::string &style_text, const std::string &code_text = "") : code(code_text), style(style_text) {
        ZirkScanner *cs = zirk_scanner_create(arena, code.data(), code.size(), "code.zirk");
        m = zirk_parse(arena, cs, collect, &diags);
        // When the #code text does not parse, `m` stays null and `ok` stays false. A test must
        // therefore assert `ok` or `m` before it follows `r.m`.
        if (!m) return;
        ZirkScanner *ss = zirk_scanner_create(arena, style.data(), style.size(), "style.zirk");
        ok = zirk_parse_style(arena, m, ss, collect, &diags);
    }
    // Ends the life of the module and of everything else allocated from the arena. Pointers taken
    // from `m` must not be used after the StyleRead is gone.
    ~StyleRead() { zirk_arena_destroy(arena); }
};

// A whole source text through the region splitter.
struct Source {
    std::string text;
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = nullptr;

    explicit Source(const std::string &t) : text(t) {
        // Unlike StyleRead, the result is a single pointer: a failure in the #style region also
        // makes it null, as SourceTextPositionsAndFailure shows.
        m = zirk_parse_source(arena, text.data(), text.size(), "m.zirk", collect, &diags);
    }
    ~Source() { zirk_arena_destroy(arena); }
};

// The brackets keep messages apart, so comparing with "[...]" checks the text and also that there
// was exactly one message. An empty list gives an empty string.
std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += "[" + x + "]";
    return s;
}

// A rule as "Name@line:col<parent>{props}".
std::string show_rule(const StyleRule *r) {
    // Only the direct parent is shown. A rule three levels down names the rule around it, not the
    // outermost one.
    std::string s = txt(r->name, r->name_len) + "@" + std::to_string(r->loc.line) + ":" + std::to_string(r->loc.col);
    if (r->parent) s += "<" + txt(r->parent->name, r->parent->name_len);
    s += "{";
    for (const StyleProp *p = r->props; p; p = p->next) {
        s += txt(p->name, p->name_len);
        // A prop from a state selector prints both its joined name and its state: `bg` inside
        // `:hovered` becomes `hovered_bg(hovered)`. A plain prop has a null state and prints its
        // name alone.
        if (p->state) s += "(" + txt(p->state, p->state_len) + ")";
        s += "=" + expr_str(p->value) + "@" + std::to_string(p->loc.line) + ":" + std::to_string(p->loc.col) + ";";
    }
    return s + "}";
}

// The module keeps nested rules in the same flat list as outer ones. Nesting is visible only
// through `parent`, so this one walk reaches them all.
std::vector<std::string> rules_of(const AstModule *m) {
    std::vector<std::string> out;
    for (const StyleRule *r = m->style_rules; r; r = r->next) out.push_back(show_rule(r));
    return out;
}

TEST(StyleParse, RulesNestedRulesAndSelectors) {
    StyleRead r(
        "Button { size: 1 + 2; label: \"x\"; }\n"
        "Panel {\n"
        "  gap: 4;\n"
        "  ui.Card {\n"
        "    Button { size: 2; }\n"
        "  }\n"
        "  :hovered { bg: #112233; border: 1; }\n"
        "  pad: -1;\n"
        "}\n");
    // A selector makes no rule of its own: its props join those of the rule around it in source
    // order, so Panel lists gap, the two hovered props and then pad. The position of a prop is
    // that of its own name, which for `bg` is 7:14 and not the colon of `:hovered` at 7:3.
    ASSERT_TRUE(r.ok) << joined(r.diags);
    EXPECT_TRUE(r.diags.empty());
    EXPECT_TRUE(r.m->has_style);
    // A rule stands before the rules nested in it, in the order of the names.
    EXPECT_EQ(rules_of(r.m), (std::vector<std::string>{
                                 "Button@1:1{size=(1 + 2)@1:10;label=\"x\"@1:23;}",
                                 "Panel@2:1{gap=4@3:3;hovered_bg(hovered)=#112233ff@7:14;"
                                 "hovered_border(hovered)=1@7:27;pad=(-1)@8:3;}",
                                 "ui.Card@4:3<Panel{}",
                                 "Button@5:5<ui.Card{size=2@5:14;}",
                             }));
    // The state's own name is kept with the prop.
    const StyleProp *sel = r.m->style_rules->next->props->next;
    // `style_rules->next` is Panel and its second prop is `hovered_bg`. The state is stored
    // without the underscore that joins it to the prop's name.
    EXPECT_EQ(txt(sel->state, sel->state_len), "hovered");
}

TEST(StyleParse, EmptyRegionAndEmptyRules) {
    StyleRead empty("");
    EXPECT_TRUE(empty.ok);
    // Reading an empty text still sets `has_style`, so the flag means that a region was read, not
    // that it held any rules.
    EXPECT_TRUE(empty.m->has_style);
    EXPECT_EQ(empty.m->style_rules, nullptr);
    StyleRead r("A { } B { :on { } C { } }");
    ASSERT_TRUE(r.ok) << joined(r.diags);
    // The empty selector `:on { }` is accepted and leaves no trace, while the empty rule C after
    // it is still listed, with B as its parent.
    EXPECT_EQ(rules_of(r.m), (std::vector<std::string>{"A@1:1{}", "B@1:7{}", "C@1:19<B{}"}));
}

TEST(StyleParse, ConstantsAndImports) {
    // The three kinds of item are mixed freely here: an import may follow a rule, and a constant
    // may use an earlier one in its value.
    StyleRead r(
        "import theme from \"lib/theme#style\";\n"
        "const A = 1;\n"
        "pub const B: u8 = A + 1;\n"
        "Button { size: B; }\n"
        "import more from \"\"\"x#style\"\"\";\n",
        "import gfx from \"gfx\";\nconst CODE = 1;\n");
    ASSERT_TRUE(r.ok) << joined(r.diags);
    // #code first, then the style constants appended in order.
    const AstConst *code = r.m->consts;
    // The three are CODE from the #code text, then A and B. `style_const` tells the two origins
    // apart once they share the list.
    ASSERT_EQ(count(code), 3u);
    EXPECT_FALSE(code->style_const);
    const AstConst *a = code->next;
    EXPECT_EQ(txt(a->name, a->name_len), "A");
    EXPECT_TRUE(a->style_const);
    EXPECT_FALSE(a->is_pub);
    EXPECT_EQ(a->type, nullptr);
    EXPECT_EQ(a->loc.line, 2u);
    EXPECT_EQ(a->loc.col, 1u);  // its `const`
    EXPECT_EQ(expr_str(a->value), "1");
    const AstConst *b = a->next;
    EXPECT_TRUE(b->style_const);
    EXPECT_TRUE(b->is_pub);
    EXPECT_EQ(type_str(b->type), "u8");
    EXPECT_EQ(expr_str(b->value), "(A + 1)");
    EXPECT_EQ(b->loc.line, 3u);
    // The position is that of `const`, not of `pub`: in `pub const B` the word `const` starts at
    // column 5.
    EXPECT_EQ(b->loc.col, 5u);

    ASSERT_EQ(count(r.m->imports), 3u);
    const AstImport *code_imp = r.m->imports;
    EXPECT_FALSE(code_imp->style_import);
    const AstImport *theme = code_imp->next;
    EXPECT_TRUE(theme->style_import);
    EXPECT_EQ(theme->origin, (u32)AST_IMPORT_SOURCE);
    EXPECT_EQ(txt(theme->alias, theme->alias_len), "theme");
    // The `#style` ending is checked and then cut off, so `path` holds just the module's part.
    // `style_import` is what still marks it as a style import.
    EXPECT_EQ(txt(theme->path, theme->path_len), "lib/theme");
    EXPECT_EQ(theme->loc.line, 1u);  // the keyword
    EXPECT_EQ(theme->loc.col, 1u);
    const AstImport *more = theme->next;
    // A triple-quoted path is read like a plain one. The raw form `r"""..."""` is refused, as a
    // case in SyntaxMessages shows.
    EXPECT_EQ(txt(more->path, more->path_len), "x");
    EXPECT_EQ(more->loc.line, 5u);
    EXPECT_EQ(rules_of(r.m), (std::vector<std::string>{"Button@4:1{size=B@4:10;}"}));
}

// The same style text is read twice and only the `@profile` line in the #code text differs. The
// way `string` is represented in the type therefore follows the module the region is read into.
TEST(StyleParse, ConstantTypesFollowTheProfile) {
    StyleRead t2("const S: string = \"a\";");
    ASSERT_TRUE(t2.ok) << joined(t2.diags);
    EXPECT_EQ(t2.m->consts->type->kind, (u32)TREF_PRIMITIVE);
    StyleRead t0("const S: string = \"a\";", "@profile(t0);\n");
    ASSERT_TRUE(t0.ok) << joined(t0.diags);
    EXPECT_EQ(t0.m->profile, (u32)AST_PROFILE_T0);
    EXPECT_TRUE(t0.m->consts->type->is_string_word);
}

TEST(StyleParse, SyntaxMessages) {
    struct Case {
        const char *text;
        const char *diag;
    };
    // Positions are those of the token at which reading stopped. At the end of the text this is
    // one past the last byte: `A { size: 1;` has 12 bytes, so the missing brace is reported at
    // 1:13.
    const Case cases[] = {
        {"42", "1:1: expected a rule (Name { prop: value; }), a const, or import alias from \"module#style\";"},
        {"{ }", "1:1: expected a rule (Name { prop: value; }), a const, or import alias from \"module#style\";"},
        {"A { } ;", "1:7: expected a rule (Name { prop: value; }), a const, or import alias from \"module#style\";"},
        {"pub A { }", "1:5: only a const is pub in a #style region"},
        {"pub import x from \"a#style\";", "1:5: only a const is pub in a #style region"},
        {"import \"a#style\";", "1:8: a #style region imports another one by name: import alias from \"module#style\";"},
        {"import x \"a#style\";", "1:10: expected 'from'"},
        {"import x from a;", "1:15: expected the module path: \"module#style\""},
        {"import x from r\"\"\"a#style\"\"\";", "1:15: expected the module path: \"module#style\""},
        {"import x from \"a#style\"", "1:24: expected ';'"},
        {"import x from \"a#style\" const", "1:25: expected ';'"},
        {"const = 1;", "1:7: expected the constant's name"},
        {"const A 1;", "1:9: a #style const needs a value: const NAME = value;"},
        {"const A: u8;", "1:12: a #style const needs a value: const NAME = value;"},
        {"const A = 1", "1:12: expected ';'"},
        {"const A = 1 B { }", "1:13: expected ';'"},
        {"A.{ }", "1:3: expected a component name after '.'"},
        {"A size: 1;", "1:3: expected '{' after the component name"},
        {"A.B ;", "1:5: expected '{' after the component name"},
        {"A { 1: 2; }", "1:5: expected a property (name: value;) or a nested rule (Name { ... })"},
        {"A { const X = 1; }", "1:5: expected a property (name: value;) or a nested rule (Name { ... })"},
        {"A { size: 1 }", "1:13: expected ';' after the property's value"},
        {"A { size: 1 gap: 2; }", "1:13: expected ';' after the property's value"},
        {"A { size: 1;", "1:13: expected '}' to close the rule"},
        {"A { B { }", "1:10: expected '}' to close the rule"},
        {"A { : { } }", "1:7: expected a state's name after ':' (:hovered { bg: ...; })"},
        {"A { :on bg: 1; }", "1:9: expected '{' after the state's name"},
        {"A { :on { B { } } }",
         "1:11: a state selector holds properties only (:hovered { bg: ...; }), no rules or other states"},
        {"A { :on { :off { } } }",
         "1:11: a state selector holds properties only (:hovered { bg: ...; }), no rules or other states"},
        {"A { :on { 1 } }",
         "1:11: a state selector holds properties only (:hovered { bg: ...; }), no rules or other states"},
        {"A { :on { bg: 1 } }", "1:17: expected ';' after the property's value"},
        {"A { :on { bg: 1;", "1:17: expected '}' to close the state selector"},
        // Keywords are no property names.
        {"A { color: 1; }", "1:5: expected a property (name: value;) or a nested rule (Name { ... })"},
    };
    for (const Case &c : cases) {
        StyleRead r(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // Comparing the whole joined text also proves that nothing was reported after the first
        // error.
        EXPECT_EQ(joined(r.diags), std::string("[") + c.diag + "]") << c.text;
    }
}

// Messages reported at the `import` keyword or the rule's or constant's name
// rather than at the current token.
TEST(StyleParse, MessagesAtTheirItem) {
    struct Case {
        const char *text;
        const char *diag;
    };
    // One message covers every path that does not fit: no `#style` ending, nothing before it, a
    // longer word, or different case.
    const char *path_msg =
        "a #style region imports other modules' #style regions: \"module#style\" (import a module's code in "
        "#code)";
    const Case cases[] = {
        {"  import x from \"ui\";", path_msg},
        {"  import x from \"#style\";", path_msg},  // six bytes: no module before it
        {"  import x from \"ui#styles\";", path_msg},
        {"  import x from \"ui#Style\";", path_msg},
        {"  import x from \"ui#style\"; import x from \"other#style\";",
         "this import's name is already used by another import"},
    };
    for (const Case &c : cases) {
        StyleRead r(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // `rfind` picks the last import, which in the duplicate case is the one at fault. Columns
        // count from 1, hence the + 1: a keyword after two spaces is at index 2 and column 3, and
        // the second import of the last case is at index 28 and column 29.
        u32 col = std::string(c.text).rfind("import") + 1;
        EXPECT_EQ(joined(r.diags), "[1:" + std::to_string(col) + ": " + c.diag + "]") << c.text;
    }
    // Seven bytes is the shortest path.
    StyleRead shortest("import x from \"a#style\";");
    EXPECT_TRUE(shortest.ok) << joined(shortest.diags);
    EXPECT_EQ(txt(shortest.m->imports->path, shortest.m->imports->path_len), "a");
    // The alias of a #code import is taken too, also a compiler-added one.
    StyleRead code("import gfx from \"g#style\";", "import gfx from \"gfx\";");
    EXPECT_EQ(joined(code.diags), "[1:1: this import's name is already used by another import]");
    StyleRead floats("import ok from \"g#style\";", "fn f() -> string { let x = 1.5; return \"{x}\"; }");
    ASSERT_NE(floats.m, nullptr);
    EXPECT_TRUE(floats.ok) << joined(floats.diags);
}

// Opens `levels` rules inside one another and then closes them all. `rule_chain(2, 0)` gives `R0 {
// R1 { } } `.
std::string rule_chain(int levels, int from) {
    std::string s;
    for (int i = 0; i < levels; i++) s += "R" + std::to_string(from + i) + " { ";
    for (int i = 0; i < levels; i++) s += "} ";
    return s;
}

TEST(StyleParse, RulesNestSixteenDeep) {
    StyleRead ok(rule_chain(16, 0));
    ASSERT_TRUE(ok.ok) << joined(ok.diags);
    ASSERT_EQ(count(ok.m->style_rules), 16u);
    const StyleRule *last = ok.m->style_rules;
    while (last->next) last = last->next;
    // An outer rule is listed before its nested ones, so in a single chain the last entry is the
    // innermost. Following `parent` from it counts the rule itself too, which gives 16 and not 15.
    u32 depth = 0;
    for (const StyleRule *r = last; r; r = r->parent) depth++;
    EXPECT_EQ(depth, 16u);

    // The seventeenth level is refused at its name; the outer ones stay read.
    StyleRead deep(rule_chain(17, 0));
    EXPECT_FALSE(deep.ok);
    u32 col = 0;  // "Rn { " of the 16 levels before it
    // R0 to R9 take 5 bytes each with their brace and spaces, R10 to R15 take 6, so 50 + 36 = 86
    // bytes stand before R16 and the message is at column 87.
    for (int i = 0; i < 16; i++) col += ("R" + std::to_string(i) + " { ").size();
    EXPECT_EQ(joined(deep.diags), "[1:" + std::to_string(col + 1) + ": #style rules nest at most 16 deep]");
    // The refused rule is not added to the list, unlike a rule whose body fails after its name was
    // accepted.
    EXPECT_EQ(count(deep.m->style_rules), 16u);
    // Siblings do not add to the depth.
    std::string wide = "A { ";
    for (int i = 0; i < 40; i++) wide += "B { C { } } ";
    StyleRead siblings(wide + "}");
    EXPECT_TRUE(siblings.ok) << joined(siblings.diags);
    // One A plus 40 pairs of B and C makes 81 rules, though the nesting is never deeper than 3.
    // The depth must go down again when a rule closes.
    EXPECT_EQ(count(siblings.m->style_rules), 81u);
}

TEST(StyleParse, ConstantNamesClashWithCodeDeclarations) {
    struct Case {
        const char *code;
        const char *word;
        u32 line;
    };
    const Case cases[] = {
        {"\nconst X = 1;", "const", 2},
        {"\n\nvar X: i64 = 1;", "var", 3},
        {"let X: i64 = 1;", "let", 1},
        {"fn X() { }", "fn", 1},
        {"\nstruct X { a: i64 }", "struct", 2},
        {"enum X { A }", "enum", 1},
        {"tagged X { A }", "tagged", 1},
        {"type X = i64;", "type", 1},
    };
    for (const Case &c : cases) {
        // The style text starts with a line break and two spaces, so the clash is at 2:9, the
        // constant's name. The message carries two places: this one in front, and the #code
        // declaration's file and line inside the text.
        StyleRead r("\n  const X = 2;", c.code);
        ASSERT_NE(r.m, nullptr) << c.code << joined(r.diags);
        EXPECT_FALSE(r.ok) << c.code;
        EXPECT_EQ(joined(r.diags), "[2:9: #style const 'X' has the name of the " + std::string(c.word) +
                                       " 'X' declared at code.zirk:" + std::to_string(c.line) +
                                       "; rename one of them]")
            << c.code;
    }
    // The lists are searched in order: a constant before a function of the same name.
    StyleRead order("const X = 2;", "fn X() { }\nconst X = 1;");
    ASSERT_NE(order.m, nullptr) << joined(order.diags);
    EXPECT_EQ(joined(order.diags),
              "[1:7: #style const 'X' has the name of the const 'X' declared at code.zirk:2; rename one of them]");
    // An earlier #style constant is one of the module's constants.
    StyleRead twice("const X = 1;\nconst X = 2;");
    // Constants already read from the region count as well. The file in the message comes from the
    // earlier declaration's own position, so it is style.zirk here.
    EXPECT_EQ(joined(twice.diags),
              "[2:7: #style const 'X' has the name of the const 'X' declared at style.zirk:1; rename one of them]");
    // Methods, components and other names are no clash.
    StyleRead fine("const run = 1; const Box = 2; const p = 3;",
                   "struct S { a: i64 }\nfn S.run(self) { }\ncomponent Box { prop p: i64 = 0; }");
    // Method `run`, component `Box` and prop `p` all match a style constant by name, and the read
    // still succeeds.
    EXPECT_TRUE(fine.ok) << joined(fine.diags);
}

TEST(StyleParse, ClashSkipsStubsAndSupportDeclarations) {
    ZirkArena *arena = zirk_arena_create(0);
    std::string code = "fn f() { }\nlet v: i64 = 1;";
    std::vector<std::string> diags;
    AstModule *m = zirk_parse(arena, zirk_scanner_create(arena, code.data(), code.size(), "c.zirk"), collect, &diags);
    ASSERT_NE(m, nullptr);
    // The flags are set by hand after the parse. Without them `f` and `v` would clash with the
    // style constants below, as in the `fn` and `let` cases of the test above.
    m->fns->is_stub = 1;
    m->vars->is_stub = 1;
    std::string style = "const f = 1; const v = 2;";
    EXPECT_TRUE(zirk_parse_style(arena, m, zirk_scanner_create(arena, style.data(), style.size(), "s"), collect, &diags))
        << joined(diags);
    // `let v` is kept in `vars`, so the two entries are the style constants f and v.
    EXPECT_EQ(count(m->consts), 2u);

    // Nor does a compiler-made support function.
    std::string code2 = "fn g() { }";
    AstModule *m2 =
        zirk_parse(arena, zirk_scanner_create(arena, code2.data(), code2.size(), "c.zirk"), collect, &diags);
    ASSERT_NE(m2, nullptr);
    m2->fns->is_support = 1;
    std::string style2 = "const g = 1;";
    EXPECT_TRUE(zirk_parse_style(arena, m2, zirk_scanner_create(arena, style2.data(), style2.size(), "s"), collect,
                                 &diags))
        << joined(diags);

    // A declaration without a file names "?".
    diags.clear();
    // This module is put together by hand, without a parser, because the declaration needs a
    // position that has no file.
    AstModule *bare = zirk_arena_new<AstModule>(arena);
    AstStruct *s = zirk_arena_new<AstStruct>(arena);
    s->name = "T";
    s->name_len = 1;
    s->loc = zirk_loc_in(nullptr, 7, 1);
    bare->structs = s;
    std::string t = "const T = 1;";
    EXPECT_FALSE(zirk_parse_style(arena, bare, zirk_scanner_create(arena, t.data(), t.size(), "s"), collect, &diags));
    EXPECT_EQ(joined(diags), "[1:7: #style const 'T' has the name of the struct 'T' declared at ?:7; rename one of them]");
    zirk_arena_destroy(arena);
}

TEST(StyleParse, AnErrorKeepsWhatWasRead) {
    // A rule is in the list before its body is read.
    StyleRead r("A { x: 1; } const K = 2; B { y: 2; z }");
    EXPECT_FALSE(r.ok);
    // No colon follows `z`, so it is taken as the name of a nested rule and the complaint is about
    // the missing brace at column 38. This is also why `z` appears in the list below as an empty
    // rule inside B.
    EXPECT_EQ(joined(r.diags), "[1:38: expected '{' after the component name]");
    EXPECT_EQ(rules_of(r.m), (std::vector<std::string>{"A@1:1{x=1@1:5;}", "B@1:26{y=2@1:30;}", "z@1:36<B{}"}));
    EXPECT_EQ(count(r.m->consts), 1u);
    // Only the first error is reported.
    StyleRead two("A { 1 } B { 2 }");
    // Both bodies are wrong, but reading stops in A and B is never reached.
    EXPECT_EQ(two.diags.size(), 1u);
}

TEST(StyleParse, ValueExpressionErrorsStopTheRead) {
    StyleRead r("A { x: (1 + ; }");
    EXPECT_FALSE(r.ok);
    // Only the number of messages is checked, not their text. An error inside a value must end the
    // whole read without the rule reader adding a message of its own.
    ASSERT_EQ(r.diags.size(), 1u);
    StyleRead bad("A { x: \"open ; }");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.diags.size(), 1u);
}

TEST(StyleParse, RulesAppendAfterEarlierOnes) {
    StyleRead r("A { }");
    ASSERT_TRUE(r.ok);
    std::string more = "B { }";
    ZirkScanner *s = zirk_scanner_create(r.arena, more.data(), more.size(), "more");
    // A direct call reads into a module that already has a style and appends to it. The merge
    // entry differs: there a second region is ignored. B is at 1:1 because the new scanner counts
    // its lines from 1 again.
    EXPECT_TRUE(zirk_parse_style(r.arena, r.m, s, collect, &r.diags));
    EXPECT_EQ(rules_of(r.m), (std::vector<std::string>{"A@1:1{}", "B@1:1{}"}));
}

TEST(StyleParse, AnExhaustedArenaStopsTheReadWithAMessage) {
    const std::string style = "import t from \"theme#style\";\npub const K: u8 = 3;\n"
                              "a.Box { size: K; :hovered { bg: #112233; } Inner { x: -1; } }\n";
    bool read = false;
    u32 failures = 0;
    // `keep` is the number of bytes left for the read. It grows by 8 with a new arena each time,
    // so the read runs out at one allocation after another until it finally succeeds. The upper
    // bound equals the block size asked for.
    for (u64 keep = 0; keep < 65536 && !read; keep += 8) {
        ZirkArena *arena = zirk_arena_create(1 << 16);
        std::vector<std::string> diags;
        AstModule *m = zirk_arena_new<AstModule>(arena);
        ZirkScanner *s = zirk_scanner_create(arena, style.data(), style.size(), "s");
        // The module and the scanner are allocated before the arena is cut down, so the shortage
        // hits only the read itself.
        ASSERT_TRUE(m && s);
        ArenaBlock *t = arena->tail;
        // Marks the block as used up to `keep` bytes before its end, rounded down to a multiple of
        // 8. With a capacity of 65536 and `keep` 24, `used` becomes 65512. A block with no more
        // than `keep` bytes free is left as it is, so `used` does not move back over the module
        // and scanner.
        if (t->capacity - t->used > keep) t->used = (t->capacity - keep) & ~static_cast<u64>(7);
        arena->last = nullptr;
        arena->next_size = UINT64_MAX - 8;  // a block this size is refused before malloc
        if (zirk_parse_style(arena, m, s, collect, &diags)) {
            read = true;
            EXPECT_TRUE(diags.empty()) << joined(diags);
            EXPECT_EQ(rules_of(m), (std::vector<std::string>{"a.Box@3:1{size=K@3:9;hovered_bg(hovered)=#112233ff@3:29;}",
                                                             "Inner@3:44<a.Box{x=(-1)@3:52;}"}));
        } else {
            failures++;
            // Wherever the memory ran out there must be exactly one message: neither a silent
            // failure nor a syntax error that follows from it.
            ASSERT_EQ(diags.size(), 1u) << keep;
            EXPECT_NE(diags[0].find(zirk_arena_oom_message()), std::string::npos) << diags[0];
        }
        zirk_arena_destroy(arena);
    }
    // Shows that the loop ended by a successful read and not at its bound. The next check shows
    // that some rounds did run out of memory, without which the test would prove nothing.
    EXPECT_TRUE(read);
    EXPECT_GT(failures, 0u);
}

TEST(StyleMerge, Entry) {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    const char *text = "A { x: 1; }";
    SourceRegion region{REGION_STYLE, 10, text, strlen(text)};
    // A null module is a failure, while a null region below is a success that leaves `has_style`
    // false: a source without a region has nothing to merge.
    EXPECT_FALSE(zirk_merge_style_region(arena, nullptr, &region, "p", 0, collect, &diags));
    AstModule *m = zirk_arena_new<AstModule>(arena);
    EXPECT_TRUE(zirk_merge_style_region(arena, m, nullptr, "p", 0, collect, &diags));
    EXPECT_FALSE(m->has_style);
    // The region's first line, less the adjustment.
    EXPECT_TRUE(zirk_merge_style_region(arena, m, &region, "p.zirk", 3, collect, &diags));
    EXPECT_TRUE(m->has_style);
    ASSERT_NE(m->style_rules, nullptr);
    EXPECT_EQ(m->style_rules->loc.line, 7u);
    EXPECT_STREQ(zirk_loc_file(m->style_rules->loc), "p.zirk");
    // A second merge does nothing.
    const char *other = "B { }";
    SourceRegion second{REGION_STYLE, 1, other, strlen(other)};
    // `has_style` is already set by the first merge. The call returns true and the list keeps its
    // single rule.
    EXPECT_TRUE(zirk_merge_style_region(arena, m, &second, "p.zirk", 0, collect, &diags));
    EXPECT_EQ(count(m->style_rules), 1u);
    // Errors make the merge fail.
    AstModule *bad = zirk_arena_new<AstModule>(arena);
    const char *broken = "A {";
    SourceRegion third{REGION_STYLE, 2, broken, strlen(broken)};
    EXPECT_FALSE(zirk_merge_style_region(arena, bad, &third, "q", 0, collect, &diags));
    // `diags` is shared by all the merges above, so a single message here also proves that none of
    // them reported anything, not even the one with a null module.
    EXPECT_EQ(joined(diags), "[2:4: expected '}' to close the rule]");
    // A scanner that cannot be made (a region of 4 GiB) fails the merge.
    AstModule *huge = zirk_arena_new<AstModule>(arena);
    // The length is only claimed, as `text` holds 11 bytes. The test relies on the length being
    // refused before the text is read. The cast comes before the shift because 1 << 32 does not
    // fit in an int.
    SourceRegion big{REGION_STYLE, 1, text, (u64)1 << 32};
    EXPECT_FALSE(zirk_merge_style_region(arena, huge, &big, "q", 0, collect, &diags));
    zirk_arena_destroy(arena);
}

TEST(StyleMerge, SourceTextPositionsAndFailure) {
    Source ok(
        "component Button { prop size: i64 = 0; }\n"  // 1
        "#style\n"                                     // 2
        "\n"                                           // 3
        "Button { size: 2; }\n");                      // 4
    ASSERT_NE(ok.m, nullptr) << joined(ok.diags);
    EXPECT_TRUE(ok.m->has_style);
    EXPECT_FALSE(ok.m->styled);  // the pass runs later
    EXPECT_EQ(rules_of(ok.m), (std::vector<std::string>{"Button@4:1{size=2@4:10;}"}));

    Source bad("fn main() { }\n#style\nButton { size 2; }\n");
    EXPECT_EQ(bad.m, nullptr);
    // `size` without a colon is read as a nested rule's name, so the message asks for a brace at
    // the `2` in column 15.
    EXPECT_EQ(joined(bad.diags), "[3:15: expected '{' after the component name]");

    Source none("fn main() { }\n");
    ASSERT_NE(none.m, nullptr);
    // No region at all leaves the flag false, whereas an empty region sets it.
    EXPECT_FALSE(none.m->has_style);
}

// The region's constants are checked against an index of the module's
// declarations: four times the constants and declarations is about four
// times the work, not sixteen; a clash is still found, with a later one.
TEST(StyleParse, ConstantNameChecksGrowLinearly) {
    auto work = [](int n) {
        std::string code, style;
        for (int i = 0; i < n; i++) {
            code += "fn g" + std::to_string(i) + "() {}\n";
            style += "const S" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        }
        // The work counter keeps running across reads, so only the difference belongs to this one.
        // It covers the #code parse as well as the style read, since the StyleRead constructor
        // does both.
        u64 before = zirk_work_done();
        StyleRead r(style, code);
        u64 done = zirk_work_done() - before;
        EXPECT_TRUE(r.ok) << joined(r.diags);
        EXPECT_EQ(count(r.m->consts), (u32)n);
        return done;
    };
    u64 small = work(1000), large = work(4000);
    // If the counter stood still, both figures would be 0 and the comparison below would pass
    // without testing anything.
    EXPECT_GT(small, 0u);
    // Four times the input should cost about 4 times the work, and comparing every pair would cost
    // about 16 times. The factor 6 leaves room for fixed costs and growth steps while still ruling
    // out the second.
    EXPECT_LE(large, 6 * small) << small << " then " << large;
    StyleRead late("const A = 1;\nconst g9 = 2;\n", "fn g9() {}\n");
    EXPECT_FALSE(late.ok);
    // Each constant must become findable as soon as it is read, or the second A would not be
    // noticed.
    StyleRead twice("const A = 1;\nconst A = 2;\n");
    EXPECT_FALSE(twice.ok);
}

}  // namespace
