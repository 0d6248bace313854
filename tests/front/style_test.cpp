// The style pass: folding and validating constants and rule values, every
// message at its position, picking values by rule depth and order, writing
// them into view trees, component literals and constants, imported rules and
// values through the import lookup, and the limits of paths, contexts,
// props, folding and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front/name_index.h"
#include "front/parse.h"
#include "front/style.h"
#include "parse_fixture.h"

namespace {

// "file:line:col: message".
void collect_at(const Diagnostic *d, void *user) {
    // `user` must be the address of a `std::vector<std::string>`: the cast can't check it. The
    // message text is copied into a new string here, so the entry doesn't depend on `d` once the
    // callback returns. A location without a file name prints as "-", so a position always has
    // three parts before the message.
    auto *out = static_cast<std::vector<std::string> *>(user);
    out->push_back(std::string(zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "-") + ":" + std::to_string(d->loc.line) + ":" +
                   std::to_string(d->loc.col) + ": " + d->message);
}

// Each entry is bracketed and nothing stands between them, so two messages give "[a][b]" and an
// empty list gives "". Comparing this one string therefore checks the number, the order and the
// full text of the messages at once, and it also serves as the failure text of the assertions.
std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += "[" + x + "]";
    return s;
}

// The import lookup of the tests: import path -> module.
struct Modules {
    // The key is the path without the region suffix: `import t from "theme#style"` and `import
    // code from "theme"` both arrive here as "theme". The modules are borrowed; they live in the
    // arena that the test shares between its `Mod` objects.
    std::map<std::string, AstModule *> by_path;
    // Counts every lookup, those that find nothing included, so a test can check how often the
    // pass asks.
    int calls = 0;
};

// `user` is the `Modules` given to `run()`. The path is built from pointer and length rather than
// read as a C string. Returning null for an unknown path is part of the contract: the pass then
// reports "cannot resolve module path" for a #style import.
AstModule *lookup(void *user, const AstImport *imp) {
    auto *mods = static_cast<Modules *>(user);
    mods->calls++;
    auto it = mods->by_path.find(std::string(imp->path, imp->path_len));
    return it == mods->by_path.end() ? nullptr : it->second;
}

// One module: #code text in file "c" (path) and a #style text in file "s",
// both starting at line 1. The pass runs when run() is called.
struct Mod {
    // Both texts are held as members because the scanners get pointers into them, while the
    // constructor's arguments are often temporaries. They are also declared before `arena` and the
    // rest, so they are initialised first and exist when the constructor body parses them.
    std::string code, style;
    ZirkArena *arena;
    // True only when no arena was passed in. With a shared arena the modules refer to each other's
    // nodes, for example through stubs and imported rule items, so no single `Mod` may destroy it;
    // the test does so after the block that holds them all.
    bool own_arena;
    // Parser and style pass append to the same list. A test that compares the whole list after
    // `run()` therefore also proves that parsing gave no message.
    std::vector<std::string> diags;
    AstModule *m = nullptr;
    bool ok = false;

    // A null `style_file` leaves the #style parse out altogether, which gives a module without a
    // style region; that differs from passing an empty style text. Tests that share an arena pass
    // their own file names so that positions of different modules can be told apart.
    Mod(const std::string &code_text, const std::string &style_text, ZirkArena *shared = nullptr,
        const char *code_file = "c", const char *style_file = "s")
        : code(code_text), style(style_text), arena(shared ? shared : zirk_arena_create(0)), own_arena(!shared) {
        // The parse may give no module. The constructor then stops with `m` null, leaving the
        // messages in `diags` for `run()` or the test to show. The style text can only be parsed
        // afterwards, since its constants and rules are added to the module that the code text
        // produced.
        m = zirk_parse(arena, zirk_scanner_create(arena, code.data(), code.size(), code_file), collect_at, &diags);
        if (!m) return;
        if (style_file)
            zirk_parse_style(arena, m, zirk_scanner_create(arena, style.data(), style.size(), style_file), collect_at,
                             &diags);
    }
    // The arena goes as a whole, and with it the module, its nodes and its stored rules. Pointers
    // taken from `m` are dead after this unless the arena was shared.
    ~Mod() {
        if (own_arena) zirk_arena_destroy(arena);
    }
    // Runs the pass with `collect_at`, so its messages follow those of the parser. The pass does
    // its work once per module: a second call returns true and changes nothing, even after a
    // failure. A test that needs a fresh result needs a fresh `Mod`.
    bool run(StyleImportFn fn = nullptr, void *user = nullptr) {
        if (!m) {
            // The failure is recorded here rather than left to the return value. Many tests expect
            // `run()` to be false, and for them a module that did not parse would otherwise look
            // like the expected refusal.
            ADD_FAILURE() << "the module did not parse: " << joined(diags);
            return false;
        }
        ok = zirk_style_module(arena, m, fn, user, collect_at, &diags);
        return ok;
    }
};

// Returns the first component of that name in list order, or null. Import stubs are in the same
// list under their qualified name, so "t.Button" finds a stub and "Button" does not.
AstComponent *component(const AstModule *m, const char *name) {
    for (AstComponent *k = m->components; k; k = k->next)
        if (txt(k->name, k->name_len) == name) return k;
    return nullptr;
}

// Constants of the #code and the #style text share this one list, so the same helper finds `CODE`
// from the first and `A` or `S` from the second. Null means there is no such constant.
AstConst *constant(const AstModule *m, const char *name) {
    for (AstConst *k = m->consts; k; k = k->next)
        if (txt(k->name, k->name_len) == name) return k;
    return nullptr;
}

// Searches the module's own functions, compile-time ones marked `@zirk` included. Methods of a
// component are not here; tests reach them through the component's `methods`.
AstFn *function(const AstModule *m, const char *name) {
    for (AstFn *f = m->fns; f; f = f->next)
        if (txt(f->name, f->name_len) == name) return f;
    return nullptr;
}

// A view tree as "Name{p=v ...}[children]"; slot fills as "slot s[...]".
std::string views(const AstViewNode *n) {
    // Prints a list of siblings separated by one space and calls itself for nested lists. Props
    // appear in stored order and with their literal form, so an expected string checks which
    // values were written, in which order, and as which kind of negative or float literal.
    std::string s;
    for (; n; n = n->next) {
        if (!s.empty()) s += " ";
        switch (n->kind) {
        case VIEW_INSTANCE: {
            // Children are printed before slot fills whatever their order in the source: `W { slot
            // s { B { } }; B { } }` gives "W{}[B{}] slot s[B{}]" when nothing is styled.
            s += txt(n->name, n->name_len) + "{";
            for (u32 i = 0; i < n->prop_count; i++)
                s += (i ? " " : "") + txt(n->props[i].name, n->props[i].name_len) + "=" + expr_str(n->props[i].value);
            s += "}";
            if (n->children) s += "[" + views(n->children) + "]";
            for (u32 i = 0; i < n->slot_fill_count; i++)
                s += " slot " + txt(n->slot_fills[i].name, n->slot_fills[i].name_len) + "[" +
                     views(n->slot_fills[i].nodes) + "]";
            break;
        }
        // A bare name in a view, such as `B;`, has no braces in the output because it carries no
        // props. That keeps it distinct from an instance without props, which prints as "B{}".
        case VIEW_NAME: s += txt(n->name, n->name_len) + ";"; break;
        case VIEW_FOR: s += "for[" + views(n->body) + "]"; break;
        // The then part is printed even when empty, as "if[]", while an absent else part prints
        // nothing. An `else if` is a further if node in `else_nodes`, so it comes out nested, as
        // "else[if[...]]".
        case VIEW_IF:
            s += "if[" + views(n->then_nodes) + "]";
            if (n->else_nodes) s += "else[" + views(n->else_nodes) + "]";
            break;
        }
    }
    return s;
}

// A null module or an unknown component gives a fixed text instead of a crash, so an expectation
// fails with a readable difference even where the test went on after an earlier failed check.
std::string view_of(const AstModule *m, const char *name) {
    const AstComponent *k = m ? component(m, name) : nullptr;
    return k ? views(k->view) : "<no component>";
}

// The value expression of the first `let`/`var` statement named `var` in fn.
const AstExpr *let_value(const AstModule *m, const char *fn, const char *var) {
    // Looks at the top-level statements of the body alone; a `let` inside a nested block is not
    // found. Null stands for an unknown function, a function without a body, an unknown variable,
    // or a variable without an initialiser.
    const AstFn *f = function(m, fn);
    if (!f || !f->body) return nullptr;
    for (const AstStmt *s = f->body->stmts; s; s = s->next)
        if ((s->kind == STMT_LET || s->kind == STMT_VAR) && txt(s->var_name, s->var_name_len) == var) return s->init;
    return nullptr;
}

// A component with one prop of every kind the pass knows, and friends.
const char k_box[] =
    "enum Align { Left, Center, Right }\n"
    "enum Other { X }\n"
    "type Byte = u8;\n"
    "type Word = Byte;\n"
    "struct Pt { x: i64 }\n"
    "component Box {\n"
    "  prop size: u8 = 0;\n"
    "  prop wide: i64 = 0;\n"
    "  prop small: i8 = 0;\n"
    "  prop mid: i16 = 0;\n"
    "  prop i32v: i32 = 0;\n"
    "  prop u16v: u16 = 0;\n"
    "  prop u32v: u32 = 0;\n"
    "  prop u64v: u64 = 0;\n"
    "  prop ratio: f64 = 0.0;\n"
    "  prop r32: f32 = 0.0;\n"
    "  prop on: bool = false;\n"
    "  prop bg: color = #000000;\n"
    "  prop label: string = \"\";\n"
    "  prop bytes: []const u8 = \"\";\n"
    "  prop raw: []u8;\n"
    "  prop ptr: *i64 = null;\n"
    "  prop cptr: *const i64 = null;\n"
    "  prop opt: ?i64 = null;\n"
    "  prop align: Align = Align.Left;\n"
    "  prop cb: fn();\n"
    "  prop pts: [4]i64;\n"
    "  prop pt: Pt;\n"
    "  prop b: Byte = 0;\n"
    "  prop w: Word = 0;\n"
    "  prop hovered_bg: color = #000000;\n"
    "  var count: i64 = 0;\n"
    "  state hovered: bool = false;\n"
    "  event clicked();\n"
    "  slot body;\n"
    "}\n";

// ---------------------------------------------------------------------------
// Edge cases of the whole pass
// ---------------------------------------------------------------------------

TEST(Style, OnlyConstantsAreFoldedIntoLiterals) {
    // The style text declares one constant for each way a literal can come about. The literal's
    // kind follows the declared type where there is one, and the folded value where there is none.
    Mod t("fn f() { let b = Box { }; }\n" + std::string(k_box),
          "const A = 2 * 3;\n"
          "const F: f64 = A;\n"
          "const C: color = 0x11223344;\n"
          "const S = \"a\" ;\n"
          "const N = -A;\n"
          "pub const T = !false;\n"
          "const I: i64 = #11223344;\n");
    ASSERT_TRUE(t.run()) << joined(t.diags);
    struct Want {
        const char *name;
        u32 kind;
        const char *text;
    };
    // `F` is declared f64, so the integer 6 becomes a float literal. `C` turns an integer into a
    // colour because of its type, and `I` does the reverse: the bits of #11223344 read as an i64
    // are 287454020. `N` has the kind of an operator, since -6 is stored as a minus over the
    // literal 6.
    const Want wants[] = {
        {"A", EXPR_INT, "6"},        {"F", EXPR_FLOAT, "6"},   {"C", EXPR_COLOR, "#11223344"},
        {"S", EXPR_STRING, "\"a\""}, {"N", EXPR_UNARY, "(-6)"}, {"T", EXPR_BOOL, "true"},
        {"I", EXPR_INT, "287454020"},
    };
    for (const Want &w : wants) {
        const AstConst *k = constant(t.m, w.name);
        ASSERT_NE(k, nullptr) << w.name;
        EXPECT_EQ(k->value->kind, w.kind) << w.name;
        EXPECT_EQ(expr_str(k->value), w.text) << w.name;
    }
    EXPECT_EQ(constant(t.m, "T")->value->kind, (u32)EXPR_BOOL);
    // The literal stands where the value was written.
    EXPECT_EQ(constant(t.m, "A")->value->loc.line, 1u);
    // "const A = " takes ten characters, so column 11 is where `2 * 3` began. Later messages about
    // the constant thus point at the written expression.
    EXPECT_EQ(constant(t.m, "A")->value->loc.col, 11u);
    // No rule: nothing else changes.
    EXPECT_EQ(expr_str(let_value(t.m, "f", "b")), "Box {  }");
    // A module with a style region gets a rule set even when it has no rules, with a count of 0. A
    // null set means something else: no style region.
    ASSERT_NE(t.m->style_rule_set, nullptr);
    EXPECT_EQ(t.m->style_rule_set->count, 0u);
    EXPECT_TRUE(t.m->styled);
}

TEST(Style, ConstantArithmeticAndFit) {
    Mod ok(std::string(k_box) + "component Host { view { Box { } } }",
           "const K = 4 * 2;\nBox { size: K + 1; }");
    // K is 8, so the rule's value is 9 and fits a u8. The second module uses K * 40 = 320, above
    // the limit of 255, which shows that the range check is applied to the folded result and not
    // to its parts.
    ASSERT_TRUE(ok.run()) << joined(ok.diags);
    EXPECT_EQ(view_of(ok.m, "Host"), "Box{size=9}");
    const AstExpr *v = component(ok.m, "Host")->view->props[0].value;
    EXPECT_EQ(v->kind, (u32)EXPR_INT);
    EXPECT_EQ(v->loc.line, 2u);  // the rule's value
    EXPECT_EQ(v->loc.col, 13u);

    Mod big(std::string(k_box) + "component Host { view { Box { } } }",
            "const K = 4 * 2;\nBox { size: K * 40; }");
    EXPECT_FALSE(big.run());
    EXPECT_EQ(joined(big.diags), "[s:2:13: prop 'size' is 'u8': 320 does not fit]");
    EXPECT_EQ(view_of(big.m, "Host"), "Box{}");  // nothing styled after an error
}

TEST(Style, ColourPropsTakeColoursAndTypedConstants) {
    // A plain integer is refused for a colour prop, although the second module gets the same kind
    // of number in by way of a constant declared `color`. The declared type makes the conversion;
    // the prop itself makes none.
    Mod bad(k_box, "Box { bg: 1; }");
    EXPECT_FALSE(bad.run());
    EXPECT_EQ(joined(bad.diags), "[s:1:11: prop 'bg' is 'color', got 'i64']");
    Mod typed(std::string(k_box) + "component Host { view { Box { } } }",
              "const C: color = 0x336699ff;\nBox { bg: C; }");
    ASSERT_TRUE(typed.run()) << joined(typed.diags);
    EXPECT_EQ(view_of(typed.m, "Host"), "Box{bg=#336699ff}");
    EXPECT_EQ(component(typed.m, "Host")->view->props[0].value->kind, (u32)EXPR_COLOR);
}

TEST(Style, NegativeIntegersAndFloats) {
    Mod t(std::string(k_box) + "component Host { view { Box { } } }",
          "Box { i32v: -5; u64v: -1; wide: -9223372036854775807 - 1; ratio: -3; r32: -1.5; small: -0; }");
    ASSERT_TRUE(t.run()) << joined(t.diags);
    const AstViewNode *n = component(t.m, "Host")->view;
    // The values are then gathered by prop name, because the pass writes them in the order in
    // which the component declares its props and not in the order of this rule.
    ASSERT_EQ(n->prop_count, 6u);
    std::map<std::string, const AstExpr *> by;
    for (u32 i = 0; i < n->prop_count; i++) by[txt(n->props[i].name, n->props[i].name_len)] = n->props[i].value;
    // i32: unary minus over the literal of its negation.
    ASSERT_EQ(by["i32v"]->kind, (u32)EXPR_UNARY);
    EXPECT_EQ(by["i32v"]->op, (u32)TOK_MINUS);
    EXPECT_EQ(by["i32v"]->operand->kind, (u32)EXPR_INT);
    EXPECT_EQ(by["i32v"]->operand->int_value, 5);
    // u64: the literal of all 64 bits.
    ASSERT_EQ(by["u64v"]->kind, (u32)EXPR_INT);
    // All 64 bits of -1 are kept, giving 2^64 - 1. This is particular to the 64-bit prop: `u32v:
    // -1` is refused as not fitting, as the fit messages below show.
    EXPECT_EQ((u64)by["u64v"]->int_value, ~0ull);
    // The most negative value is a literal of its own bits.
    ASSERT_EQ(by["wide"]->kind, (u32)EXPR_INT);
    // The usual form for a negative value, a minus over its negation, is impossible here:
    // 9223372036854775808 is one more than an i64 can hold. For the same reason the rule writes
    // the value as -9223372036854775807 - 1.
    EXPECT_EQ(by["wide"]->int_value, INT64_MIN);
    // An integer into a float prop is a float literal of the converted value.
    ASSERT_EQ(by["ratio"]->kind, (u32)EXPR_FLOAT);
    EXPECT_EQ(by["ratio"]->float_value, -3.0);
    // A negative float is unary minus over the literal of its negation.
    ASSERT_EQ(by["r32"]->kind, (u32)EXPR_UNARY);
    ASSERT_EQ(by["r32"]->operand->kind, (u32)EXPR_FLOAT);
    EXPECT_EQ(by["r32"]->operand->float_value, 1.5);
    // Negating integer zero gives plain zero, so no minus node is made around it.
    EXPECT_EQ(by["small"]->kind, (u32)EXPR_INT);
    EXPECT_EQ(by["small"]->int_value, 0);
}

TEST(Style, StateSelectors) {
    Mod ok(std::string(k_box) + "component Host { view { Box { } } }", "Box { :hovered { bg: #112233ff; } }");
    // Inside `:hovered`, the prop name `bg` is joined to the state name, giving the prop
    // `hovered_bg`. Two things must exist for this: the `state hovered` flag and the prop with the
    // joined name. The two modules that follow take away one of them each, and each gets its own
    // message.
    ASSERT_TRUE(ok.run()) << joined(ok.diags);
    EXPECT_EQ(view_of(ok.m, "Host"), "Box{hovered_bg=#112233ff}");

    Mod no_prop("component P { state hovered: bool = false; prop x: i64 = 0; }", "P { :hovered { bg: 1; } }");
    EXPECT_FALSE(no_prop.run());
    EXPECT_EQ(joined(no_prop.diags),
              "[s:1:16: P has no prop 'hovered_bg' for ':hovered { bg }': a component gives the look of a state as "
              "props named <state>_<prop>]");

    Mod no_state("component P { prop hovered_bg: color = #000000; }", "P { :hovered { bg: #ffffff; } }");
    EXPECT_FALSE(no_state.run());
    EXPECT_EQ(joined(no_state.diags),
              "[s:1:16: ':hovered' is not a state of P (a state selector names a `state` flag the component "
              "declares)]");
}

TEST(Style, DeeperRulesWinAndLaterRulesWinTies) {
    const std::string code =
        "component B { prop x: i64 = 0; prop y: i64 = 0; }\n"
        "component A { view { B { } B { x: 7; } } }\n"
        "component Z { view { B { } } }\n";
    Mod t(code, "B { x: 1; y: 5; }\nA { B { x: 2; } }\n");
    // The first B in A matches both rules. Its x is 2 from the two-step path `A { B }`, while y is
    // 5 from the one-step rule, so picking is done for each prop by itself and not for whole
    // rules. The second B keeps its written x: 7 and still receives y.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "A"), "B{x=2 y=5} B{x=7 y=5}");
    EXPECT_EQ(view_of(t.m, "Z"), "B{x=1 y=5}");

    // The deeper rule wins even when it stands first.
    Mod first(code, "A { B { x: 2; } }\nB { x: 1; }\n");
    ASSERT_TRUE(first.run()) << joined(first.diags);
    EXPECT_EQ(view_of(first.m, "A"), "B{x=2} B{x=7}");

    Mod ties(code, "B { x: 1; }\nB { x: 3; }\n");
    // Both rules have depth one, so text order decides and the second one gives 3.
    ASSERT_TRUE(ties.run()) << joined(ties.diags);
    EXPECT_EQ(view_of(ties.m, "Z"), "B{x=3}");
}

TEST(Style, NestedRulesMatchEnclosingInstantiationsInOrder) {
    const std::string code =
        "component B { prop x: i64 = 0; }\n"
        "component C { prop c: i64 = 0; }\n"
        "component A { view { C { B { } } Unknown { B { } } B { C { B { } } } } }\n"
        "component D { view { B { } C { B { } } } }\n";
    // B anywhere inside an A, also through C or a node naming no component;
    // C { B } only where a C encloses the B.
    Mod t(code, "A { B { x: 2; } }\nC { B { x: 3; } }\nC { c: 1; }\n");
    // In A, the first B is matched by `A { B }` and by `C { B }`, both of depth two; the later one
    // gives 3. The B under Unknown has no C around it and gets 2. In D there is no A, so its first
    // B matches nothing, and the one inside C gets 3.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "A"), "C{c=1}[B{x=3}] Unknown{}[B{x=2}] B{x=2}[C{c=1}[B{x=3}]]");
    EXPECT_EQ(view_of(t.m, "D"), "B{} C{c=1}[B{x=3}]");

    // The path's entries must occur in order: A { C { B } } does not apply to
    // a B in a C of another component's view, nor where C encloses A.
    Mod order("component B { prop x: i64 = 0; }\ncomponent C { }\ncomponent A { }\n"
              "component V { view { A { C { B { } } } C { A { B { } } } } }\n",
              "A { C { B { x: 1; } } }\n");
    // A path matches when its names occur in this order among the enclosing instantiations, with
    // others allowed between. For `A { C { B } }`, the chain V, A, C, B matches. The chain V, C,
    // A, B does not, because no C follows the A.
    ASSERT_TRUE(order.run()) << joined(order.diags);
    EXPECT_EQ(view_of(order.m, "V"), "A{}[C{}[B{x=1}]] C{}[A{}[B{}]]");
}

TEST(Style, WalksEveryViewNodeKind) {
    Mod t("component B { prop x: i64 = 0; }\n"
          "component W { slot s; }\n"
          "component A { view {\n"
          "  if (c) { B { } } else if (d) { B { } } else { B { } }\n"
          "  for (i in xs) { B { } }\n"
          "  B;\n"
          "  W { slot s { B { } }; B { } }\n"
          "  if (e) { }\n"
          "} }\n",
          "B { x: 1; }");
    // Names such as `c`, `d`, `e` and `xs` are declared nowhere, and the pass still succeeds: it
    // styles by component name and does not resolve conditions or loop sources. The empty `if (e)
    // { }` covers a node with no children to visit.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "A"),
              "if[B{x=1}]else[if[B{x=1}]else[B{x=1}]] for[B{x=1}] B; W{}[B{x=1}] slot s[B{x=1}] if[]");
}

TEST(Style, ExplicitPropsWinAndKeepTheirPlace) {
    Mod t("component B { prop a: i64 = 0; prop b: i64 = 0; prop c: i64 = 0; event go(); }\n"
          "component A { view { B { c: 9; go: run; } } fn run() { } }\n",
          "B { c: 1; b: 2; a: 3; }");
    // The rule gives c, b and a, but c is already written as 9 and keeps that value and its place.
    // The other two follow in declaration order, a before b. The bound event `go` is no obstacle
    // to styling and stays where it is.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    // Picked values follow the written ones, in the order of the props.
    EXPECT_EQ(view_of(t.m, "A"), "B{c=9 go=run a=3 b=2}");
}

TEST(Style, ComponentStructLiterals) {
    Mod t("component Box { prop size: i64 = 0; prop name: string = \"\"; }\n"
          "struct Pair { a: i64, b: i64 }\n"
          "tagged Shape { Box { w: i64 } }\n"
          "fn f() {\n"
          "  let plain = Box { size: 3 };\n"
          "  let pair = Pair { a: 1, b: 2 };\n"
          "  let variant = Shape.Box { w: 1 };\n"
          "  let nested = g(Box { });\n"
          "}\n",
          "Box { size: 1; name: \"n\"; }");
    // `plain` writes size itself, so the rule adds just the name, and the literal in `nested` gets
    // both. `pair` names a struct and stays as it was.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    const AstExpr *plain = let_value(t.m, "f", "plain");
    EXPECT_EQ(expr_str(plain), "Box { size: 3, name: \"n\" }");
    EXPECT_EQ(plain->field_count, 2u);
    // Both counts must grow with an added value. One field was written and one was added, so each
    // is 2; a field counted in just one of them would not be treated as given by the author of the
    // literal.
    EXPECT_EQ(plain->written_count, 2u);
    EXPECT_EQ(expr_str(let_value(t.m, "f", "pair")), "Pair { a: 1, b: 2 }");
    // A tagged union's variant is no component, whatever its name.
    EXPECT_EQ(expr_str(let_value(t.m, "f", "variant")), "Shape { Box: <null>, w: 1 }");
    EXPECT_EQ(expr_str(let_value(t.m, "f", "nested")), "g(Box { size: 1, name: \"n\" })");
}

TEST(Style, StructsShadowComponentsOfTheSameName) {
    // A struct named like a component: its literals are the struct's.
    Mod t("component Box { prop size: i64 = 0; }\nstruct Box { size: i64 }\n"
          "fn f() { let b = Box { }; }\n",
          "Box { size: 1; }");
    // The rule itself is valid, since the component Box does exist, so the pass succeeds. But the
    // literal `Box { }` in the function belongs to the struct, and it stays empty.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(expr_str(let_value(t.m, "f", "b")), "Box {  }");
}

TEST(Style, ExpressionsAndStatementsAreWalked) {
    Mod t("component B { prop x: i64 = 0; }\n"
          "struct S { b: i64 }\n"
          "extern fn ext(v: i64);\n"
          "@zirk fn at_compile_time() { let v = B { }; }\n"
          "let g: i64 = h(B { });\n"
          "fn f(c: bool) -> i64 {\n"
          "  let a = [B { }, -B { }];\n"
          "  let b = if (c) { B { } } else { B { } };\n"
          "  let d = S { b: B { } };\n"
          "  var e = obj.m(B { }) + (B { }).x;\n"
          "  e = B { };\n"
          "  if (c) { k(B { }); } else if (c) { k(B { }); } else { k(B { }); }\n"
          "  while (c) { k(B { }); }\n"
          "  for (i in xs) { k(B { }); }\n"
          "  match (c) { true => { k(B { }); } _ => { } }\n"
          "  defer k(B { });\n"
          "  { k(B { }); }\n"
          "  let o = p() or { k(B { }); };\n"
          "  let s = \"{B { }.x}\";\n"
          "  return B { }.x;\n"
          "}\n",
          "B { x: 1; }");
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    // Most names used here, such as `h`, `k`, `p`, `obj` and `xs`, are declared nowhere. The walk
    // must therefore find component literals by the shape of the tree alone, without types or
    // resolved calls.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    std::string body = printed(
        [](const void *n, FILE *f) { zirk_ast_dump_fn(static_cast<const AstFn *>(n), f, 0); }, function(t.m, "f"));
    size_t styled = 0, unstyled = 0;
    // Each search starts one character after the last hit, so no literal is counted twice. The
    // unstyled form has two spaces between its braces, because that is how the printer shows an
    // empty literal.
    for (size_t at = 0; (at = body.find("B { x: 1 }", at)) != std::string::npos; at++) styled++;
    for (size_t at = 0; (at = body.find("B {  }", at)) != std::string::npos; at++) unstyled++;
    // The count follows the source: two in the array, two in the if expression, one in the struct
    // field, two in `e`, one in the assignment, three in the if ladder, then one each for while,
    // for, defer, the block, the interpolated string and the return. The literals in the match arm
    // and the or-block don't show in the print and are checked after this.
    EXPECT_EQ(styled, 17u) << body;
    EXPECT_EQ(unstyled, 0u) << body;
    // The printer abbreviates match arms and or-blocks: look inside them.
    const AstStmt *s = function(t.m, "f")->body->stmts;
    while (s && s->kind != STMT_MATCH) s = s->next;
    ASSERT_NE(s, nullptr);
    // The first arm is the one for `true`, whose body holds a single call statement.
    EXPECT_EQ(expr_str(s->arms[0].body->stmts->expr), "k(B { x: 1 })");
    const AstExpr *o = let_value(t.m, "f", "o");
    ASSERT_EQ(o->kind, (u32)EXPR_OR_BLOCK);
    EXPECT_EQ(expr_str(o->block->stmts->expr), "k(B { x: 1 })");
    // Module variables are styled; compile-time functions are not.
    EXPECT_EQ(expr_str(t.m->vars->init), "h(B { x: 1 })");
    EXPECT_EQ(expr_str(let_value(t.m, "at_compile_time", "v")), "B {  }");
}

TEST(Style, ComponentMethodsSeeTheComponentAlone) {
    Mod t("component B { prop x: i64 = 0; }\n"
          "component A { view { B { } } fn make() { let b = B { }; } }\n",
          "B { x: 1; }\nA { B { x: 2; } }\n");
    // The rule `A { B }` reaches the B in A's view and gives 2. The literal in A's method is not
    // inside any instantiation, so being written within A does not make it match; it gets 1 from
    // the plain rule for B.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "A"), "B{x=2}");
    const AstFn *make = component(t.m, "A")->methods;
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(expr_str(make->body->stmts->init), "B { x: 1 }");
}

TEST(Style, StubsAreNotWalked) {
    Mod t("component B { prop x: i64 = 0; }\n"
          "fn f() { let b = B { }; }\nlet g: i64 = B { };\n",
          "B { x: 1; }");
    ASSERT_NE(t.m, nullptr);
    // The parser does not make these stubs: the flags are set by hand between parsing and the
    // pass. A stub stands for something that belongs to another module, so its body and
    // initialiser must come through unchanged while the pass as a whole still succeeds.
    function(t.m, "f")->is_stub = 1;
    t.m->vars->is_stub = 1;
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(expr_str(let_value(t.m, "f", "b")), "B {  }");
    EXPECT_EQ(expr_str(t.m->vars->init), "B {  }");
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

struct MessageCase {
    // The #style text of the case, written as one line where possible so that columns can be
    // counted off.
    const char *style;
    // The complete expected list in the form of `joined()`, not a part of it, so a further or
    // repeated message also fails the case.
    const char *diags;
};

// Every case is expected to fail the pass. Each gets its own `Mod`, because a second run on one
// module returns true without doing anything. The check for an empty list before `run()` makes
// sure that the expected messages come from the pass and not from the parser. A fatal assertion
// leaves this helper, so the cases after it are then not run.
void expect_messages(const std::string &code, const std::vector<MessageCase> &cases) {
    for (const MessageCase &c : cases) {
        Mod t(code, c.style);
        ASSERT_NE(t.m, nullptr) << joined(t.diags);
        ASSERT_TRUE(t.diags.empty()) << c.style << joined(t.diags);
        EXPECT_FALSE(t.run()) << c.style;
        EXPECT_EQ(joined(t.diags), c.diags) << c.style;
    }
}

TEST(Style, RuleMessages) {
    // Positions point at the item and not at its rule: in `Box { size: 1; size: 2; }` it is the
    // second `size`, at column 16. A plain `hovered_bg` and a `bg` inside `:hovered` count as the
    // same prop, so using both is a double setting. The last case shows that checking goes on
    // after an error, in text order.
    expect_messages(k_box, {
        {"Nope { x: 1; }",
         "[s:1:1: unknown component 'Nope' in #style (a component of this module, or alias.Name of an imported one)]"},
        {"Box { ui.Nope { } }",
         "[s:1:7: unknown component 'ui.Nope' in #style (a component of this module, or alias.Name of an imported "
         "one)]"},
        // A rule under an unknown one is dropped without a word of its own.
        {"Nope { Box { size: 300; } }",
         "[s:1:1: unknown component 'Nope' in #style (a component of this module, or alias.Name of an imported one)]"},
        {"Box { size: 1; size: 2; }", "[s:1:16: prop 'size' is set twice in this rule]"},
        {"Box { hovered_bg: #ffffff; :hovered { bg: #000000; } }", "[s:1:39: prop 'hovered_bg' is set twice in this rule]"},
        {"Box { :pressed { bg: 1; } }",
         "[s:1:18: ':pressed' is not a state of Box (a state selector names a `state` flag the component declares)]"},
        {"Box { :hovered { fg: 1; } }",
         "[s:1:18: Box has no prop 'hovered_fg' for ':hovered { fg }': a component gives the look of a state as props "
         "named <state>_<prop>]"},
        {"Box { cb: 1; }",
         "[s:1:7: prop 'cb' is a function: a style sets data, not behaviour (bind it at the instantiation)]"},
        // A function prop is refused before its value is looked at.
        {"Box { cb: run(); }",
         "[s:1:7: prop 'cb' is a function: a style sets data, not behaviour (bind it at the instantiation)]"},
        {"Box { clicked: 1; }", "[s:1:7: 'clicked' is an event of Box, not a prop: a style sets props]"},
        {"Box { body: 1; }", "[s:1:7: 'body' is a slot of Box, not a prop: a style sets props]"},
        {"Box { hovered: true; }", "[s:1:7: 'hovered' is a state flag of Box, not a prop: a style sets props]"},
        {"Box { count: 1; }", "[s:1:7: 'count' is a var of Box, not a prop: a style sets props]"},
        {"Box { nope: 1; }", "[s:1:7: unknown prop 'nope' in Box]"},
        // Every problem is reported, in order.
        {"Box { nope: 1; size: 999; }\nNope { }\nBox { on: 1; }",
         "[s:1:7: unknown prop 'nope' in Box][s:1:22: prop 'size' is 'u8': 999 does not fit]"
         "[s:2:1: unknown component 'Nope' in #style (a component of this module, or alias.Name of an imported one)]"
         "[s:3:11: prop 'on' is 'bool', got 'i64']"},
    });
}

TEST(Style, ValueFitMessages) {
    // Most cases go one step beyond a limit, such as 256 for u8 or -129 for i8. For `b` and `w`
    // the message names u8 because the aliases are followed to the end, Word to Byte to u8.
    // Pointer and optional props accept null and nothing else, so even 0 is refused. Positions are
    // those of the value, not of the prop name.
    expect_messages(k_box, {
        {"Box { size: 256; }", "[s:1:13: prop 'size' is 'u8': 256 does not fit]"},
        {"Box { size: -1; }", "[s:1:13: prop 'size' is 'u8': -1 does not fit]"},
        {"Box { small: 128; }", "[s:1:14: prop 'small' is 'i8': 128 does not fit]"},
        {"Box { small: -129; }", "[s:1:14: prop 'small' is 'i8': -129 does not fit]"},
        {"Box { mid: 32768; }", "[s:1:12: prop 'mid' is 'i16': 32768 does not fit]"},
        {"Box { i32v: 2147483648; }", "[s:1:13: prop 'i32v' is 'i32': 2147483648 does not fit]"},
        {"Box { u16v: 65536; }", "[s:1:13: prop 'u16v' is 'u16': 65536 does not fit]"},
        {"Box { u32v: 4294967296; }", "[s:1:13: prop 'u32v' is 'u32': 4294967296 does not fit]"},
        {"Box { u32v: -1; }", "[s:1:13: prop 'u32v' is 'u32': -1 does not fit]"},
        {"Box { b: 300; }", "[s:1:10: prop 'b' is 'u8': 300 does not fit]"},
        {"Box { w: 300; }", "[s:1:10: prop 'w' is 'u8': 300 does not fit]"},
        {"Box { size: 1.5; }", "[s:1:13: prop 'size' is 'u8', got 'f64']"},
        {"Box { ratio: true; }", "[s:1:14: prop 'ratio' is 'f64', got 'bool']"},
        {"Box { on: 1; }", "[s:1:11: prop 'on' is 'bool', got 'i64']"},
        {"Box { bg: \"red\"; }", "[s:1:11: prop 'bg' is 'color', got 'string']"},
        {"Box { label: null; }", "[s:1:14: prop 'label' is 'string', got 'null']"},
        {"Box { label: Align.Left; }", "[s:1:14: prop 'label' is 'string', got 'Align']"},
        {"Box { bytes: 1; }", "[s:1:14: prop 'bytes' is '[]const u8', got 'i64']"},
        {"Box { raw: \"x\"; }",
         "[s:1:12: prop 'raw' is '[]u8', which a style can't set (numbers, bool, color, strings, enums and null)]"},
        {"Box { ptr: 1; }", "[s:1:12: prop 'ptr' is '*i64', got 'i64']"},
        {"Box { cptr: #ffffff; }", "[s:1:13: prop 'cptr' is '*const i64', got 'color']"},
        {"Box { opt: 0; }", "[s:1:12: prop 'opt' is '?i64', got 'i64']"},
        {"Box { align: Other.X; }", "[s:1:14: prop 'align' is 'Align', got 'Other']"},
        {"Box { align: 1; }", "[s:1:14: prop 'align' is 'Align', got 'i64']"},
        {"Box { pts: 1; }",
         "[s:1:12: prop 'pts' is 'this type', which a style can't set (numbers, bool, color, strings, enums and "
         "null)]"},
        {"Box { pt: 1; }",
         "[s:1:11: prop 'pt' is 'Pt', which a style can't set (numbers, bool, color, strings, enums and null)]"},
    });
}

TEST(Style, ValuesThatFit) {
    Mod t(std::string(k_box) + "component Host { view { Box { } } }",
          "Box { size: 255; small: -128; mid: -32768; i32v: -2147483648; u16v: 65535; u32v: 4294967295;\n"
          "  wide: 9223372036854775807; ratio: 2; r32: 0.25; on: !false; label: \"a\\tb\"; bytes: \"x\";\n"
          "  ptr: null; opt: null; align: Align.Right; b: 255; w: 0; bg: #aabbcc; }");
    // These are the values at the edge of each range, the counterpart of the refusals above. The
    // output is in the order of the component's props, so `wide` comes second although the rule
    // sets it on its second line. The colour #aabbcc has no alpha part and is stored with ff
    // added.
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "Host"),
              "Box{size=255 wide=9223372036854775807 small=(-128) mid=(-32768) i32v=(-2147483648) u16v=65535 "
              "u32v=4294967295 ratio=2 r32=0.25 on=true bg=#aabbccff label=\"a\tb\" bytes=\"x\" ptr=null opt=null "
              "align=Align.Right b=255 w=0}");
    // The string keeps the bytes as the parser stored them.
    const AstViewNode *n = component(t.m, "Host")->view;
    for (u32 i = 0; i < n->prop_count; i++)
        if (txt(n->props[i].name, n->props[i].name_len) == "label") {
            // The style text contains a backslash and a t, since the C++ literal doubles the
            // backslash. The stored bytes hold a real tab, so the escape was resolved before the
            // pass and the pass must neither resolve it again nor write it back as an escape.
            EXPECT_EQ(txt(n->props[i].value->bytes, n->props[i].value->len), "a\tb");
        }
}

TEST(Style, ConstantMessages) {
    // Constants are held to a narrower set of types than props: null and enum variants may be
    // given to a prop, but neither may be the value of a constant, with a declared type or
    // without. In the last case A fails and B is still checked, while the valid rule after them
    // adds no message of its own.
    expect_messages(k_box, {
        {"const A: u8 = 300;", "[s:1:15: #style const 'A' is 'u8': 300 does not fit]"},
        {"const A: bool = 1;", "[s:1:17: #style const 'A' is 'bool', got 'i64']"},
        {"const A: ?i64 = null;",
         "[s:1:17: #style const 'A' is '?i64', which a style can't set (numbers, bool, color, strings, enums and "
         "null)]"},
        {"const A: *u8 = null;",
         "[s:1:16: #style const 'A' is '*u8', which a style can't set (numbers, bool, color, strings, enums and "
         "null)]"},
        {"const A: Align = Align.Left;",
         "[s:1:18: #style const 'A' is 'Align', which a style can't set (numbers, bool, color, strings, enums and "
         "null)]"},
        {"const A: fn() = 1;",
         "[s:1:17: #style const 'A' is a function: a style sets data, not behaviour (bind it at the instantiation)]"},
        {"const A = null;", "[s:1:11: a #style const is a number, bool, color or string]"},
        {"const A = Align.Left;", "[s:1:11: a #style const is a number, bool, color or string]"},
        // A failed constant keeps the pass going and fails it.
        {"const A = 1 / 0;\nconst B: u8 = 256;\nBox { size: 1; }",
         "[s:1:11: division by zero in a style value][s:2:15: #style const 'B' is 'u8': 256 does not fit]"},
    });
}

TEST(Style, FoldingArithmetic) {
    struct Case {
        // The prop decides how the folded value is written: `wide` is an i64, `ratio` an f64 and
        // `on` a bool.
        const char *prop;
        const char *value;
        // The literal as the printer shows it. Negative values have parentheses because they are a
        // minus over a positive literal; the lowest i64 has none because it is a single literal.
        const char *literal;
    };
    // Integers wrap at 64 bits: 2^62 * 4 is 2^64 and leaves 0. Division cuts toward zero, so -7 /
    // 2 is -3, and a remainder takes the sign of the left side. Shift counts use their low six
    // bits, so 1 << 65 shifts by 1, and right shifts keep the sign. The lowest value divided by -1
    // must give itself, where the machine division could trap. With a float on either side,
    // division by zero gives infinity instead of an error.
    const Case cases[] = {
        {"wide", "7 / 2", "3"},
        {"wide", "-7 / 2", "(-3)"},
        {"wide", "7 % -3", "1"},
        {"wide", "-7 % 3", "(-1)"},
        {"wide", "1 << 65", "2"},
        {"wide", "1 << 63", "-9223372036854775808"},
        {"wide", "-8 >> 1", "(-4)"},
        {"wide", "-1 >> 70", "(-1)"},
        {"wide", "256 >> 4", "16"},
        {"wide", "9223372036854775807 + 1", "-9223372036854775808"},
        {"wide", "(-9223372036854775807 - 1) / -1", "-9223372036854775808"},
        {"wide", "(-9223372036854775807 - 1) % -1", "0"},
        {"wide", "-(-9223372036854775807 - 1)", "-9223372036854775808"},
        {"wide", "~0", "(-1)"},
        {"wide", "6 & 3", "2"},
        {"wide", "6 | 3", "7"},
        {"wide", "6 ^ 3", "5"},
        {"wide", "3 * -2", "(-6)"},
        {"wide", "5 - 7", "(-2)"},
        {"wide", "4611686018427387904 * 4", "0"},
        {"wide", "Align.Right", "Align.Right"},  // an enum variant into an integer prop: no value
        {"ratio", "1 + 0.5", "1.5"},
        {"ratio", "1 / 2.0", "0.5"},
        {"ratio", "0.5 * 4", "2"},
        {"ratio", "1.0 - 3", "(-2)"},
        {"ratio", "-(0.5)", "(-0.5)"},
        {"ratio", "1.0 / 0", "inf"},
        {"ratio", "-1.0 / 0", "(-inf)"},
        {"ratio", "3", "3"},
        {"on", "!true", "false"},
        {"on", "!!false", "false"},
    };
    for (const Case &c : cases) {
        std::string style = std::string("Box { ") + c.prop + ": " + c.value + "; }";
        Mod t(std::string(k_box) + "component Host { view { Box { } } }", style);
        ASSERT_NE(t.m, nullptr);
        // The one row of the table that must fail. Its third column is not used; the variant folds
        // well enough, and it is the check against the prop's type that refuses it.
        if (std::string(c.value) == "Align.Right") {
            // Refused by validation: an enum variant does not fit an integer.
            EXPECT_FALSE(t.run());
            EXPECT_EQ(joined(t.diags), "[s:1:13: prop 'wide' is 'i64', got 'Align']");
            continue;
        }
        ASSERT_TRUE(t.run()) << style << joined(t.diags);
        const AstViewNode *n = component(t.m, "Host")->view;
        // The rule sets one prop, so the instance must have gained exactly one, and index 0 is the
        // value under test.
        ASSERT_EQ(n->prop_count, 1u) << style;
        EXPECT_EQ(expr_str(n->props[0].value), c.literal) << style;
    }
}

TEST(Style, FoldingMessages) {
    const std::string code = std::string(k_box) + "const CODE = 5;\nconst LOOP = LOOP;\n";
    const char *not_const = "a style value is a constant: a literal, a const, an enum variant, or arithmetic on them";
    auto at = [&](const char *pos, const char *msg) { return std::string("[") + pos + ": " + msg + "]"; };
    struct Case {
        const char *value;
        std::string diag;
    };
    // The message stands at the innermost part that can't be folded: in `1 + f()` that is the
    // call, at column 17, while a bad operator such as `1 < 2` is reported at the start of its
    // expression, column 13. Comparisons and the logical operators `&&` and `||` are not folded
    // even when both sides are constant. Paths that could have been constants are named in their
    // message; other expressions get the general text.
    const Case cases[] = {
        {"1 / 0", at("s:1:13", "division by zero in a style value")},
        {"1 % 0", at("s:1:13", "division by zero in a style value")},
        {"1 / (2 - 2)", at("s:1:13", "division by zero in a style value")},
        {"1.5 % 2", at("s:1:13", not_const)},
        {"1 < 2", at("s:1:13", not_const)},
        {"true && false", at("s:1:13", not_const)},
        {"true + 1", at("s:1:13", not_const)},
        {"\"a\" + \"b\"", at("s:1:13", not_const)},
        {"null + 1", at("s:1:13", not_const)},
        {"-true", at("s:1:13", not_const)},
        {"~1.5", at("s:1:13", not_const)},
        {"!1", at("s:1:13", not_const)},
        {"-\"a\"", at("s:1:13", not_const)},
        {"f()", at("s:1:13", not_const)},
        {"[1]", at("s:1:13", not_const)},
        {"x.y()", at("s:1:13", not_const)},
        {"(f()).x", at("s:1:14", not_const)},
        {"1 + f()", at("s:1:17", not_const)},
        {"@sizeof(i64)", at("s:1:13", not_const)},
        {"\"{CODE}\"", at("s:1:13", not_const)},
        {"Nope", at("s:1:13", "'Nope' is not a constant: a style value is a literal, a const, an enum variant, or "
                              "arithmetic on them")},
        {"a.b.c", at("s:1:13", "'a.b.c' is not a constant: a style value is a literal, a const, an enum variant, or "
                               "arithmetic on them")},
        // No import of that name: the path is no constant.
        {"ui.X", at("s:1:13", "'ui.X' is not a constant: a style value is a literal, a const, an enum variant, or "
                              "arithmetic on them")},
        {"Align.Up", at("s:1:13", "enum 'Align' has no variant 'Up'")},
        {"LOOP", at("c:38:14", "constants refer to each other too deeply (a cycle?)")},
    };
    for (const Case &c : cases) {
        std::string style = std::string("Box { wide: ") + c.value + "; }";
        Mod t(code, style);
        ASSERT_NE(t.m, nullptr) << joined(t.diags);
        // The values are all valid syntax, which this check makes sure of; refusing them is left
        // to the pass.
        ASSERT_TRUE(t.diags.empty()) << c.value << joined(t.diags);
        EXPECT_FALSE(t.run()) << c.value;
        EXPECT_EQ(joined(t.diags), c.diag) << c.value;
    }
    // #code constants are folded but stay as written.
    Mod code_const(code + "component Host { view { Box { } } }", "Box { wide: CODE * 2; }");
    ASSERT_TRUE(code_const.run()) << joined(code_const.diags);
    // CODE is 5 and lives in the #code text, so a rule may use constants of its own module's code
    // without an import.
    EXPECT_EQ(view_of(code_const.m, "Host"), "Box{wide=10}");
    EXPECT_EQ(constant(code_const.m, "CODE")->value->kind, (u32)EXPR_INT);
}

TEST(Style, SelfReferenceIsACycle) {
    Mod t(k_box, "const A = A + 1;");
    // A cycle is not detected as such. The references are followed until the depth limit is
    // passed, which is why the message asks whether it is a cycle. Folding stops at the first such
    // failure, so the constant gives a single message.
    EXPECT_FALSE(t.run());
    EXPECT_EQ(joined(t.diags), "[s:1:11: constants refer to each other too deeply (a cycle?)]");
    Mod pair(k_box, "const A = B;\nconst B = A;\nBox { wide: B; }");
    EXPECT_FALSE(pair.run());
    ASSERT_EQ(pair.diags.size(), 3u) << joined(pair.diags);  // A, B, then the rule's use of B
    for (const std::string &d : pair.diags) EXPECT_NE(d.find("constants refer to each other too deeply"), std::string::npos);
}

TEST(Style, ConstantWithoutValue) {
    Mod t(std::string(k_box) + "const EMPTY = 1;\n", "Box { wide: 1 + EMPTY; }");
    ASSERT_NE(t.m, nullptr);
    // The value is taken away by hand after parsing, to reach the case of a constant with nothing
    // to fold. The message stands at the use, column 17 of the rule, since the constant has no
    // value whose position could be given.
    constant(t.m, "EMPTY")->value = nullptr;
    EXPECT_FALSE(t.run());
    EXPECT_EQ(joined(t.diags), "[s:1:17: 'EMPTY' has no value]");
}

// Chains of #code constants C1 = C2, ..., Cn = 1 used by a rule: the value of
// Cn is folded at depth n.
std::string const_chain(int n) {
    // For n = 3 the text is `const C1 = C2;`, `const C2 = C3;`, `const C3 = 1;`. Each constant has
    // a line of its own, so Ck stands on line k of the chain, and tests can compute the position
    // of a message from that. With n = 1 only the last line is produced.
    std::string s;
    for (int i = 1; i < n; i++) s += "const C" + std::to_string(i) + " = C" + std::to_string(i + 1) + ";\n";
    return s + "const C" + std::to_string(n) + " = 1;\n";
}

TEST(Style, FoldingStopsAtThirtyThreeLevels) {
    Mod ok(std::string(k_box) + "component Host { view { Box { } } }\n" + const_chain(32), "Box { wide: C1; }");
    // A rule's value is at depth 0, the value of C1 at depth 1 and that of C32 at depth 32, which
    // is still allowed. One constant more puts the literal of C33 at depth 33, and that is
    // refused.
    ASSERT_TRUE(ok.run()) << joined(ok.diags);
    EXPECT_EQ(view_of(ok.m, "Host"), "Box{wide=1}");
    Mod deep(std::string(k_box) + const_chain(33), "Box { wide: C1; }");
    EXPECT_FALSE(deep.run());
    ASSERT_EQ(deep.diags.size(), 1u);
    EXPECT_EQ(deep.diags[0], "c:69:13: constants refer to each other too deeply (a cycle?)");
}

// Only references to constants count toward that depth: operators nest and
// chain freely (a left-deep chain is followed by a loop), up to a bound on
// the nesting of one value through its constants.
// Styled values join the written props; a view instance holds at most 64, so
// a fill that would pass that is reported and nothing is written.
TEST(Style, StyledValuesStopAtTheViewPropCap) {
    // W has exactly 64 props and the rule sets them all. The ten names written in Host, x0 to x9,
    // are none of W's props, so they take up room without replacing any styled value.
    std::string wide = "component W {\n", rule = "W {";
    for (int i = 0; i < 64; i++) {
        wide += "  prop p" + std::to_string(i) + ": i64 = 0;\n";
        rule += " p" + std::to_string(i) + ": 1;";
    }
    wide += "  view { }\n}\n";
    rule += " }\n";
    std::string written;
    for (int i = 0; i < 10; i++) written += "x" + std::to_string(i) + ": 1; ";
    Mod t(wide + "component Host { view { W { " + written + "} } }\n", rule);
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    EXPECT_FALSE(t.run());
    EXPECT_EQ(joined(t.diags),
              "[c:68:25: with its 64 styled values this 'W' would have 74 props, more than a view instance may "
              "have (64)]");
    const AstComponent *host = component(t.m, "Host");
    ASSERT_NE(host, nullptr);
    // The fill is refused as a whole. The ten written props stay and none of the 64 values is
    // added up to the cap.
    EXPECT_EQ(host->view->prop_count, 10u);
    // Up to the cap they are written.
    Mod fits(wide + "component Host { view { W { } } }\n", rule);
    ASSERT_TRUE(fits.run()) << joined(fits.diags);
    // With no written props the total is exactly 64, so the limit itself is still allowed.
    EXPECT_EQ(component(fits.m, "Host")->view->prop_count, 64u);
}

// Constants and components are looked up by name in an index of each module:
// four times the constants, components and rules is about four times the
// work, not sixteen.
TEST(Style, LookupWorkGrowsLinearly) {
    // Every k adds a code constant, a component, a style constant and a rule, and the rule reaches
    // the code constant through the style constant. Both kinds of name lookup therefore occur n
    // times over lists of length n, which would be quadratic if each one scanned the list.
    auto work = [](int n) {
        std::string code, style;
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            code += "const C" + k + " = " + k + ";\ncomponent K" + k + " { prop p: i64 = 0; view { } }\n";
            style += "const S" + k + " = C" + k + " + 1;\nK" + k + " { p: S" + k + "; }\n";
        }
        Mod t(code + "component Host { view { K" + std::to_string(n - 1) + " { } } }\n", style);
        // The counter keeps running over the whole process, so only differences mean anything. It
        // is read after the constructor, which keeps the parsing out of the measurement.
        u64 before = zirk_work_done();
        EXPECT_TRUE(t.run()) << joined(t.diags);
        // K(n-1) takes S(n-1) = C(n-1) + 1 = n. For n = 500 the text is "K499{p=500}", which shows
        // that the last entries of every list were found.
        EXPECT_EQ(view_of(t.m, "Host"), "K" + std::to_string(n - 1) + "{p=" + std::to_string(n) + "}");
        return zirk_work_done() - before;
    };
    u64 small = work(500), large = work(2000);
    EXPECT_GT(small, 0u);
    // Four times the input gives a factor near 4 if the work is linear and near 16 if it is
    // quadratic. The bound of 6 leaves room for fixed costs and still tells them apart. The check
    // before it makes sure that the counter counted at all, since 0 would satisfy this one.
    EXPECT_LE(large, 6 * small) << small << " then " << large;
}

TEST(Style, OperatorsAreNoConstantLevels) {
    std::string nested = "1";
    // Forty rounds of `1 + (...)` around a 1 give the value 41 and a tree that leans to the right,
    // while the sums below lean to the left. Both exceed 32 operators, so either would fail if
    // operators counted as constant levels.
    for (int i = 0; i < 40; i++) nested = "1 + (" + nested + ")";
    std::string sum34 = "1";
    for (int i = 1; i < 34; i++) sum34 += " + 1";
    std::string long_sum = "1";
    // A hundred thousand ones, so L is 100000 and `L - 1` gives 99999. The tree is as deep as it
    // has operators, which would be a deep recursion if each level were a call.
    for (int i = 1; i < 100000; i++) long_sum += " + 1";
    Mod t(std::string(k_box) + "component Host { view { Box { } } }\nconst L = " + long_sum + ";\n",
          "Box { wide: L - 1; small: " + sum34 + "; mid: " + nested + "; }");
    ASSERT_TRUE(t.run()) << joined(t.diags);
    EXPECT_EQ(view_of(t.m, "Host"), "Box{wide=99999 small=34 mid=41}");
    // Eight constants of 600 nested minus signs each nest 4,800 deep.
    std::string chain;
    // Each constant alone is only 600 deep and the chain has just eight references, well under the
    // limit of 32. It is the sum along the chain that must be refused, so the nesting bound has to
    // be carried over from one constant into the next.
    for (int i = 0; i < 8; i++) {
        chain += "const N" + std::to_string(i) + " = " + std::string(600, '-') +
                 (i == 7 ? std::string("1") : "N" + std::to_string(i + 1)) + ";\n";
    }
    Mod deep(std::string(k_box) + chain, "Box { wide: N0; }");
    EXPECT_FALSE(deep.run());
    ASSERT_EQ(deep.diags.size(), 1u) << joined(deep.diags);
    EXPECT_NE(deep.diags[0].find("this style value nests too deeply (its constants included)"), std::string::npos)
        << deep.diags[0];
}

// A0 = 1 and each Ai the sum of 2^per_level references to A(i-1), written as
// a balanced tree of '+' so that it stays within the folding depth. Folded
// reference by reference, A3 of 9 per level costs 2^27 leaves.
std::string const_tree(int levels, int per_level) {
    // Each round doubles the number of references: for one level with `per_level` 2 the text is
    // `const A1 = ((A0 + A0) + (A0 + A0));`, with the value 4. In general Ai is 2^(per_level * i),
    // while the text grows only by 2^per_level references for each level.
    std::string s = "const A0 = 1;\n";
    for (int i = 1; i <= levels; i++) {
        std::string t = "A" + std::to_string(i - 1);
        for (int j = 0; j < per_level; j++) t = "(" + t + " + " + t + ")";
        s += "const A" + std::to_string(i) + " = " + t + ";\n";
    }
    return s;
}

TEST(Style, ConstantsReachedManyTimesAreFoldedOnce) {
    // #code constants are never replaced, so every rule value that names A3
    // folds the whole tree again unless a constant's value is kept.
    std::string rule = "Box {";
    const char *props[] = {"wide", "u64v", "ratio", "r32"};
    for (const char *p : props) rule += std::string(" ") + p + ": A3;";
    rule += " }\nHost { Box { wide: A3 + A2; } }\nconst S = A2 - A1;\n";
    Mod t(std::string(k_box) + "component Host { view { Box { } } }\n" + const_tree(3, 9), rule);
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    ASSERT_TRUE(t.run()) << joined(t.diags);  // (without kept values this takes minutes)
    // A1, A2 and A3 are 2^9, 2^18 and 2^27. The deeper rule for Host gives wide as 134217728 +
    // 262144 = 134479872, and the other props take plain A3. The floats look rounded because the
    // printer shows six digits.
    EXPECT_EQ(view_of(t.m, "Host"), "Box{wide=134479872 u64v=134217728 ratio=1.34218e+08 r32=1.34218e+08}");
    // The same tree used from a style constant: 262144 - 512.
    EXPECT_EQ(expr_str(constant(t.m, "S")->value), "261632");
}

// The kept values make folding linear in the text: twice the levels of
// constants (each level twice as large a tree of references as the text it
// takes) is about twice the work, where folding each reference afresh would
// multiply it by 4^levels.
TEST(Style, FoldingWorkGrowsLinearly) {
    // Measures folding steps alone, read as a difference because the counter is not reset between
    // runs. With two doublings for each level, A6 is 4^6 = 4096 and A12 is 4^12, about 16.8
    // million, so folding each reference afresh would show up at once.
    auto work = [](int levels) {
        std::string rule = "Box { wide: A" + std::to_string(levels) + "; }\n";
        Mod t(std::string(k_box) + "component Host { view { Box { } } }\n" + const_tree(levels, 2), rule);
        u64 before = zirk_style_fold_steps();
        EXPECT_TRUE(t.run()) << joined(t.diags);
        return zirk_style_fold_steps() - before;
    };
    u64 small = work(6), large = work(12);
    EXPECT_GT(small, 0u);
    // Twice the levels should cost about twice the steps; a factor of 3 allows for the fixed part.
    EXPECT_LE(large, 3 * small) << small << " then " << large;
}

TEST(Style, AKeptConstantValueStillCountsItsDepth) {
    // C2 folds cleanly from a rule; reached one level deeper through C1, the
    // same chain passes the limit and is refused.
    Mod t(std::string(k_box) + "component Host { view { Box { } } }\n" + const_chain(33),
          "Box { wide: C2; small: C1; mid: C2; }");
    // Reached from C2, the chain ends at depth 32 and its values are kept. Reached from C1 it ends
    // at 33, so a kept value may not simply be returned: the depth it needs below itself must be
    // added to the depth of the new use. The third value, C2 again, must still work after that
    // refusal, hence the single message.
    EXPECT_FALSE(t.run());
    EXPECT_EQ(joined(t.diags), "[c:70:13: constants refer to each other too deeply (a cycle?)]");
    // An operator is no level: C2 under a '+' is as deep as C2 alone.
    Mod beside(std::string(k_box) + const_chain(33), "Box { wide: C2; mid: C3 + C2; }");
    EXPECT_TRUE(beside.run()) << joined(beside.diags);
    Mod ok(std::string(k_box) + "component Host { view { Box { } } }\n" + const_chain(33),
           "Box { wide: C2; mid: C3 + C3; }");
    ASSERT_TRUE(ok.run()) << joined(ok.diags);
    EXPECT_EQ(view_of(ok.m, "Host"), "Box{wide=1 mid=2}");
}

// Leaves at most `keep` bytes in the arena's tail block and no way to grow.
void starve(ZirkArena *a, u64 keep) {
    ArenaBlock *t = a->tail;
    // The used mark is moved up so that the block looks almost full. Rounding down to a multiple
    // of eight keeps the next allocation aligned. The condition leaves a block alone that already
    // has no more than `keep` bytes free, and it also keeps `capacity - keep` from wrapping
    // around.
    if (t->capacity - t->used > keep) t->used = (t->capacity - keep) & ~static_cast<u64>(7);
    a->last = nullptr;
    a->next_size = UINT64_MAX - 8;  // a block this size is refused before malloc
}

TEST(Style, AnExhaustedArenaFailsThePassWithAMessage) {
    // The code has two places to style a view and one struct literal, so the pass has to allocate
    // for constants, rules, the rule set, view props and literal fields. Each of these can then be
    // the allocation that fails.
    const std::string code = std::string(k_box) +
                             "component Host { view { Box { } Box { size: 2; } } }\n"
                             "fn f() { let b = Box { }; }\n";
    const std::string style = "const K: u8 = 3;\nconst F = -1.5;\n"
                              "Box { size: K; ratio: F; align: Align.Center; wide: -2; }\n"
                              "Host { Box { on: true; } }\n";
    bool styled = false;
    u32 failures = 0;
    // The memory left to the pass grows by eight bytes each round, so the point of failure moves
    // through the pass from its first allocation to its last. The loop ends with the first
    // success; the upper bound only keeps it finite if that never comes.
    for (u64 keep = 0; keep < 262144 && !styled; keep += 8) {
        // Each round needs a new arena and a new parse, because a module is styled only once and a
        // starved arena can't be used again.
        ZirkArena *arena = zirk_arena_create(1 << 20);
        {
            Mod t(code, style, arena);
            ASSERT_NE(t.m, nullptr) << joined(t.diags);
            // Done after parsing, so the module is complete and only the pass runs out of memory.
            starve(arena, keep);
            if (t.run()) {
                styled = true;
                // The first run that succeeds must be complete: a pass that lost an allocation and
                // still returned true would show here as a value left out. Both boxes get `on`
                // from the rule for Host, and the second keeps its written size of 2.
                EXPECT_EQ(view_of(t.m, "Host"),
                          "Box{size=3 wide=(-2) ratio=(-1.5) on=true align=Align.Center} "
                          "Box{size=2 wide=(-2) ratio=(-1.5) on=true align=Align.Center}");
                // The function's literal gets everything except `on`, which is bound to an
                // enclosing Host.
                EXPECT_EQ(expr_str(let_value(t.m, "f", "b")),
                          "Box { size: 3, wide: (-2), ratio: (-1.5), align: Align.Center }");
            } else {
                failures++;
                ASSERT_FALSE(t.diags.empty()) << keep;
                // Running out of memory may cause further messages, so the text is searched for in
                // the whole list instead of being compared.
                EXPECT_NE(joined(t.diags).find(zirk_arena_oom_message()), std::string::npos) << joined(t.diags);
            }
        }
        zirk_arena_destroy(arena);
    }
    EXPECT_TRUE(styled);
    // At least one round must have run short, or the loop would have tested nothing.
    EXPECT_GT(failures, 0u);
}

TEST(Style, PathsUpTo511Bytes) {
    // At 511 bytes the message can still name the path. One byte more and the name is no longer
    // taken as a path, so the general text about style values appears in its place. Both are
    // refused; only the wording shows on which side of the limit a name falls.
    std::string name511(511, 'p');
    Mod at(k_box, "Box { wide: " + name511 + "; }");
    EXPECT_FALSE(at.run());
    EXPECT_EQ(joined(at.diags), "[s:1:13: '" + name511 +
                                    "' is not a constant: a style value is a literal, a const, an enum variant, or "
                                    "arithmetic on them]");
    const char *not_const = "a style value is a constant: a literal, a const, an enum variant, or arithmetic on them";
    Mod over(k_box, "Box { wide: " + std::string(512, 'p') + "; }");
    EXPECT_FALSE(over.run());
    EXPECT_EQ(joined(over.diags), std::string("[s:1:13: ") + not_const + "]");
    // A dotted path of 511 bytes, and one byte more.
    std::string dotted = std::string(255, 'a') + "." + std::string(255, 'b');
    // Two parts of 255 bytes and the dot make 511, so the dot counts toward the limit. Adding one
    // letter to the second part crosses it.
    Mod d_at(k_box, "Box { wide: " + dotted + "; }");
    EXPECT_FALSE(d_at.run());
    EXPECT_NE(joined(d_at.diags).find("'" + dotted + "' is not a constant"), std::string::npos);
    Mod d_over(k_box, "Box { wide: " + dotted + "b; }");
    EXPECT_FALSE(d_over.run());
    EXPECT_EQ(joined(d_over.diags), std::string("[s:1:13: ") + not_const + "]");
    // A very long chain is refused without being copied.
    std::string chain = "a";
    // The chain is 10,001 bytes long and 5,001 names deep, far beyond the limit for a path, and it
    // must end in the same general message.
    for (int i = 0; i < 5000; i++) chain += ".b";
    Mod long_chain(k_box, "Box { wide: " + chain + "; }");
    EXPECT_FALSE(long_chain.run());
    EXPECT_EQ(joined(long_chain.diags), std::string("[s:1:13: ") + not_const + "]");
}

TEST(Style, MessagesAreCutAt640Bytes) {
    std::string name(700, 'n');
    Mod t(k_box, "Box { " + name + ": 1; }");
    EXPECT_FALSE(t.run());
    ASSERT_EQ(t.diags.size(), 1u);
    // This part comes from `collect_at`, not from the pass, so it is taken off before the length
    // is measured.
    const std::string prefix = "s:1:7: ";
    ASSERT_EQ(t.diags[0].compare(0, prefix.size(), prefix), 0);
    std::string message = t.diags[0].substr(prefix.size());
    // The limit of 640 includes the terminating zero, which leaves 639 characters: the 14 of
    // "unknown prop '" and 625 of the 700 letters. The closing quote and the component's name are
    // cut off.
    EXPECT_EQ(message.size(), 639u);
    EXPECT_EQ(message, ("unknown prop '" + name).substr(0, 639));
}

TEST(Style, ANullCallbackChangesNothingButSilence) {
    Mod t(k_box, "Box { nope: 1; }");
    ASSERT_NE(t.m, nullptr);
    // Called directly and not through `run()`, which always passes a callback. The error must
    // still make the result false, and the rule set must still be stored.
    EXPECT_FALSE(zirk_style_module(t.arena, t.m, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(t.diags.empty());
    ASSERT_NE(t.m->style_rule_set, nullptr);
}

// ---------------------------------------------------------------------------
// Runs, failures and the stored set
// ---------------------------------------------------------------------------

TEST(Style, ModulesWithoutStyleAndSecondRuns) {
    // With no module there is nothing to style, and that counts as success. Nothing else passed
    // here may be used before that is found out, as all of it is null.
    EXPECT_TRUE(zirk_style_module(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The null file name as the last argument leaves the style region out. The pass then succeeds
    // without storing a rule set.
    Mod plain("component B { prop x: i64 = 0; }\nfn f() { let b = B { }; }", "", nullptr, "c", nullptr);
    ASSERT_NE(plain.m, nullptr);
    EXPECT_FALSE(plain.m->has_style);
    EXPECT_TRUE(plain.run());
    EXPECT_EQ(plain.m->style_rule_set, nullptr);
    EXPECT_EQ(expr_str(let_value(plain.m, "f", "b")), "B {  }");

    Mod twice("component B { prop x: i64 = 0; }\nfn f() { let b = B { }; }", "B { x: 1; }");
    ASSERT_TRUE(twice.run()) << joined(twice.diags);
    EXPECT_EQ(expr_str(let_value(twice.m, "f", "b")), "B { x: 1 }");
    const StyleRuleSet *set = twice.m->style_rule_set;
    EXPECT_TRUE(twice.run());
    // The same pointer shows that the rules were not built again, and the literal below has x once
    // rather than twice.
    EXPECT_EQ(twice.m->style_rule_set, set);
    EXPECT_EQ(expr_str(let_value(twice.m, "f", "b")), "B { x: 1 }");  // not styled again

    // A failed pass is not run again either.
    Mod failed(k_box, "Box { nope: 1; }");
    EXPECT_FALSE(failed.run());
    // The second call returns true although the first failed, and it adds no message. A caller has
    // to keep the result of the first run, since the failure can't be learned by asking again.
    EXPECT_TRUE(failed.run());
    EXPECT_EQ(failed.diags.size(), 1u);
}

TEST(Style, AFailedPassStylesNothingButStoresTheRulesThatPassed) {
    Mod t("component B { prop x: i64 = 0; prop y: i64 = 0; }\ncomponent A { view { B { } } }\n",
          "B { x: 1; }\nA { B { y: 2; nope: 3; } }\nB { y: 4; }\n");
    // One bad item is enough to drop its whole rule: the valid `y: 2` beside `nope` is lost too.
    // It is also enough to keep every other rule out of the view, while these rules are still
    // stored for use as a set.
    EXPECT_FALSE(t.run());
    EXPECT_EQ(joined(t.diags), "[s:2:15: unknown prop 'nope' in B]");
    EXPECT_EQ(view_of(t.m, "A"), "B{}");
    const StyleRuleSet *set = t.m->style_rule_set;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 3u);  // B, A, B: the failed A { B } is dropped
    // Depth is the length of the path, so the plain rule for B has 1.
    EXPECT_EQ(set->entries[0].depth, 1u);
    EXPECT_EQ(txt(set->entries[0].items[0].prop, set->entries[0].items[0].prop_len), "x");
    // An outer rule has an entry of its own even when it holds nothing but nested rules.
    EXPECT_EQ(set->entries[1].depth, 1u);  // A itself, with no items
    EXPECT_EQ(set->entries[1].item_count, 0u);
    EXPECT_EQ(txt(set->entries[2].items[0].prop, set->entries[2].items[0].prop_len), "y");
    EXPECT_EQ(set->entries[2].items[0].value.integer, 4);
    EXPECT_EQ(set->entries[2].items[0].loc.line, 3u);
}

TEST(Style, RuleEntriesHoldTheirPath) {
    Mod t("component B { prop x: i64 = 0; }\ncomponent A { }\ncomponent C { }\n",
          "A { C { B { x: 1; } } }");
    ASSERT_TRUE(t.run()) << joined(t.diags);
    const StyleRuleSet *set = t.m->style_rule_set;
    // One entry for each nesting step, outer before inner: A, then A C, then A C B. The innermost
    // rule, the only one with an item, is therefore the last.
    ASSERT_EQ(set->count, 3u);
    const StyleRuleEntry &e = set->entries[2];
    ASSERT_EQ(e.depth, 3u);
    EXPECT_EQ(txt(e.path[0].name, e.path[0].name_len), "A");
    EXPECT_EQ(txt(e.path[1].name, e.path[1].name_len), "C");
    EXPECT_EQ(txt(e.path[2].name, e.path[2].name_len), "B");
    EXPECT_EQ(e.path[2].loc.line, 1u);  // B's declaration
    EXPECT_EQ(e.path[0].loc.line, 2u);
    ASSERT_EQ(e.item_count, 1u);
    EXPECT_EQ(e.items[0].value.kind, (u32)STYLE_VALUE_INT);
}

// ---------------------------------------------------------------------------
// Limits of contexts and props
// ---------------------------------------------------------------------------

TEST(Style, ContextHoldsSixtyFourInstantiations) {
    // A's view nests B 70 deep; A is the first context entry, so the B at
    // nesting level 63 is the last one styled.
    std::string view;
    for (int i = 0; i < 70; i++) view += "B { ";
    for (int i = 0; i < 70; i++) view += "} ";
    Mod t("component B { prop x: i64 = 0; }\ncomponent A { view { " + view + "} }\n", "B { x: 1; }");
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    ASSERT_TRUE(t.run()) << joined(t.diags);
    int level = 0;
    for (const AstViewNode *n = component(t.m, "A")->view; n; n = n->children, level++) {
        // `level` counts from 0 and A itself takes one of the 64 context places, so levels 0 to 62
        // are styled and the seven below them are not. Passing the limit is no error; the deeper
        // instances simply stay as written.
        if (level < 63) EXPECT_EQ(n->prop_count, 1u) << level;
        else EXPECT_EQ(n->prop_count, 0u) << level;
    }
    // Confirms that the loop saw all 70 instances, so the unstyled ones were really checked.
    EXPECT_EQ(level, 70);
    // A nested rule still finds its component at the bottom of a full stack.
    Mod nested("component B { prop x: i64 = 0; }\ncomponent A { view { " + view + "} }\n", "A { B { x: 2; } }");
    // The path needs A as well as B. A is the first context entry, so it must still be there for
    // the instances further down.
    ASSERT_TRUE(nested.run()) << joined(nested.diags);
    EXPECT_EQ(expr_str(component(nested.m, "A")->view->children->props[0].value), "2");
}

TEST(Style, OnlyTheFirstSixtyFourPropsAreStyled) {
    std::string props;
    for (int i = 0; i < 64; i++) props += "prop p" + std::to_string(i) + ": i64 = 0; ";
    Mod t("component Big { " + props + "}\ncomponent A { view { Big { } } }\n", "");
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    // A 65th prop, as compile-time code could add one.
    AstComponent *big = component(t.m, "Big");
    ASSERT_EQ(big->prop_count, 64u);
    // The props are an array of fixed length, so one more means a new array in the same arena and
    // a change of both pointer and count. The new last prop starts as a copy of the one before it,
    // which gives it a valid type, and then gets its own name.
    AstProp *grown = zirk_arena_array<AstProp>(t.arena, 65);
    memcpy(grown, big->props, 64 * sizeof *grown);
    grown[64] = grown[63];
    grown[64].name = "extra";
    grown[64].name_len = 5;
    big->props = grown;
    big->prop_count = 65;
    std::string style = "Big { p0: 1; p63: 2; extra: 3; }";
    // Added to the module by hand after the component has grown, so that the rule can name the new
    // prop. The `Mod` was built with an empty style text for this reason.
    ASSERT_TRUE(zirk_parse_style(t.arena, t.m, zirk_scanner_create(t.arena, style.data(), style.size(), "s"),
                                 collect_at, &t.diags));
    ASSERT_TRUE(t.run()) << joined(t.diags);
    // The rule for `extra` passes validation without a message, yet its value is not written:
    // index 64 lies beyond the 64 props that are styled. p0 and p63 mark both ends of the range
    // that is.
    EXPECT_EQ(view_of(t.m, "A"), "Big{p0=1 p63=2}");
}

// ---------------------------------------------------------------------------
// Imports and values of other modules
// ---------------------------------------------------------------------------

// A copy of module src's component as the import stub `alias.Name` in m,
// its prop types renamed as the compile driver's translation does when
// `rename` gives a type to rename.
AstComponent *add_component_stub(ZirkArena *a, AstModule *m, const AstComponent *origin, const char *alias,
                                 const char *rename_from = nullptr, const char *rename_to = nullptr) {
    // Starts as a plain copy, so the stub shares the props and other lists of the original until
    // they are replaced. Whatever is to differ must be given new memory first, or the change would
    // reach the other module too.
    AstComponent *stub = zirk_arena_new<AstComponent>(a);
    *stub = *origin;
    std::string name = std::string(alias) + "." + txt(origin->name, origin->name_len);
    // The name is built in a local string, so it needs a copy in the arena to outlive this
    // function.
    stub->name = zirk_arena_strndup(a, name.data(), name.size());
    stub->name_len = (u32)name.size();
    stub->is_stub = 1;
    stub->stub_origin = const_cast<AstComponent *>(origin);
    // View and methods belong to the original and are styled in their own module. `next` must be
    // cleared as well, because the copied pointer would link the rest of the other module's
    // components into this one.
    stub->view = nullptr;
    stub->methods = nullptr;
    stub->next = nullptr;
    if (rename_from) {
        // A private copy of the props, needed because their types are about to change. The type
        // nodes are shared too, so a renamed one is also copied before it is altered.
        AstProp *props = zirk_arena_array<AstProp>(a, origin->prop_count);
        memcpy(props, origin->props, origin->prop_count * sizeof *props);
        for (u32 i = 0; i < origin->prop_count; i++) {
            const AstTypeRef *t = props[i].type;
            if (t && t->kind == TREF_NAMED && txt(t->name, t->name_len) == rename_from) {
                AstTypeRef *nt = zirk_arena_new<AstTypeRef>(a);
                *nt = *t;
                // Only the pointer is stored, so the text must live as long as the module; the
                // caller passes a string literal.
                nt->name = rename_to;
                nt->name_len = (u32)strlen(rename_to);
                props[i].type = nt;
            }
        }
        stub->props = props;
    }
    // Walks the links rather than the nodes, so an empty list needs no special case. Appending
    // keeps the module's own components ahead of its stubs.
    AstComponent **tail = &m->components;
    while (*tail) tail = &(*tail)->next;
    *tail = stub;
    return stub;
}

// Stands in for an enum of another module, under its qualified name, and links back to the
// original through `stub_origin`. It goes to the front of the list. `name` is not copied, so it
// must outlive the module.
AstEnum *add_enum_stub(ZirkArena *a, AstModule *m, AstEnum *origin, const char *name) {
    AstEnum *stub = zirk_arena_new<AstEnum>(a);
    *stub = *origin;
    stub->name = name;
    stub->name_len = (u32)strlen(name);
    stub->stub_origin = origin;
    stub->next = m->enums;
    m->enums = stub;
    return stub;
}

const char k_theme_code[] =
    "enum Tone { Light, Dark }\n"
    "pub const CODE_PAD = 6;\n"
    "component Button { prop size: i64 = 0; prop tone: Tone = Tone.Light; prop pad: i64 = 0; }\n";

TEST(StyleImports, ImportedRulesApplyToStubsAndComeFirst) {
    // One arena for all modules of the test: stubs, rule entries and items point from one module
    // into another. The inner block ends the `Mod` objects before the arena is destroyed.
    ZirkArena *arena = zirk_arena_create(0);
    {
        Mod theme(k_theme_code, "pub const PAD = 4;\nButton { size: 1; tone: Tone.Dark; pad: PAD; }\n", arena, "theme.zirk",
                  "theme-style");
        // A module has to be styled before it can be imported, as the importing module takes over
        // the set stored by this run.
        ASSERT_TRUE(theme.run()) << joined(theme.diags);
        ASSERT_EQ(theme.m->style_rule_set->count, 1u);

        Mod app("component Main { view { t.Button { } t.Button { size: 9; } } }\n"
                "fn f() { let b = t.Button { pad: 1 }; }\n",
                "import t from \"theme#style\";\nt.Button { pad: t.PAD + 1; }\n", arena, "app.zirk", "app-style");
        ASSERT_NE(app.m, nullptr) << joined(app.diags);
        add_enum_stub(arena, app.m, theme.m->enums, "t.Tone");
        // The prop type `Tone` becomes `t.Tone`, the name under which the enum stub is known here.
        // Without it the stub's prop would name an enum that this module doesn't have.
        add_component_stub(arena, app.m, theme.m->components, "t", "Tone", "t.Tone");
        Modules mods;
        mods.by_path["theme"] = theme.m;
        ASSERT_TRUE(app.run(lookup, &mods)) << joined(app.diags);
        // Imported entries first, then the module's own; the later own rule wins.
        ASSERT_EQ(app.m->style_rule_set->count, 2u);
        // The same pointer, not equal contents: imported entries share their items with the
        // original set. The module they came from must therefore not change or free them.
        EXPECT_EQ(app.m->style_rule_set->entries[0].items, theme.m->style_rule_set->entries[0].items);
        // Size and tone come from the theme's rule. Pad is 4 there, but the app's own rule of the
        // same depth comes later in the set and gives 4 + 1 = 5. The written size of 9 wins over
        // both.
        EXPECT_EQ(view_of(app.m, "Main"), "t.Button{size=1 tone=t.Tone.Dark pad=5} t.Button{size=9 tone=t.Tone.Dark pad=5}");
        // The enum is spelled through the importing module's stub: t.Tone.Dark.
        const AstExpr *tone = component(app.m, "Main")->view->props[1].value;
        ASSERT_EQ(tone->kind, (u32)EXPR_FIELD);
        EXPECT_EQ(txt(tone->name, tone->name_len), "Dark");
        ASSERT_EQ(tone->base->kind, (u32)EXPR_FIELD);
        EXPECT_EQ(txt(tone->base->name, tone->base->name_len), "Tone");
        ASSERT_EQ(tone->base->base->kind, (u32)EXPR_IDENT);
        EXPECT_EQ(txt(tone->base->base->name, tone->base->base->name_len), "t");
        // The qualified struct literal form: alias and name, then the fields.
        EXPECT_EQ(expr_str(let_value(app.m, "f", "b")), "t { Button: <null>, pad: 1, size: 1, tone: t.Tone.Dark }");

        // Imports are transitive: a module importing app's style gets both sets.
        Mod outer("component X { view { a.t.Button { } } }\n", "import a from \"app#style\";\n", arena, "outer.zirk",
                  "outer-style");
        // Registered only now, after the app has been styled. The outer module imports nothing but
        // the app and still gets the theme's rule, because the app's stored set already contains
        // it.
        mods.by_path["app"] = app.m;
        ASSERT_TRUE(outer.run(lookup, &mods)) << joined(outer.diags);
        EXPECT_EQ(outer.m->style_rule_set->count, 2u);
    }
    zirk_arena_destroy(arena);
}

TEST(StyleImports, ValuesOfOtherModules) {
    ZirkArena *arena = zirk_arena_create(0);
    {
        // The three constants differ in one respect each: PAD is public in the style text, HIDDEN
        // is in the style text but not public, and CODE_PAD is public but in the code text.
        Mod theme(k_theme_code, "pub const PAD = 4;\nconst HIDDEN = 5;\n", arena, "theme.zirk", "ts");
        ASSERT_TRUE(theme.run()) << joined(theme.diags);
        Modules mods;
        mods.by_path["theme"] = theme.m;
        struct Case {
            const char *imports_code;  // #code imports
            const char *value;
            const char *result;        // the inserted literal, or the message
        };
        // The kind of import decides which constants can be seen: `theme#style` shows those of the
        // style region, and a plain `theme` those of the code, with nothing shared between them.
        // An unknown #code import gives no message about the path here; its use is merely no
        // constant.
        const Case cases[] = {
            {"", "t.PAD * 2", "8"},
            {"", "t.CODE_PAD", "s:2:8: 't.CODE_PAD' is not a pub const of the #style region of 'theme'"},
            {"", "t.HIDDEN", "s:2:8: 't.HIDDEN' is not a pub const of the #style region of 'theme'"},
            {"", "t.NOPE", "s:2:8: 't.NOPE' is not a pub const of the #style region of 'theme'"},
            {"import code from \"theme\";\n", "code.CODE_PAD + 1", "7"},
            {"import code from \"theme\";\n", "code.PAD", "s:2:8: 'code.PAD' is not a pub const of 'theme'"},
            // An import the lookup does not know: the path is no constant.
            {"import gone from \"gone\";\n", "gone.X",
             "s:2:8: 'gone.X' is not a constant: a style value is a literal, a const, an enum variant, or "
             "arithmetic on them"},
        };
        for (const Case &c : cases) {
            Mod app(std::string(c.imports_code) + "component B { prop x: i64 = 0; }\ncomponent V { view { B { } } }\n",
                    std::string("import t from \"theme#style\";\nB { x: ") + c.value + "; }\n", arena, "app.zirk", "s");
            ASSERT_NE(app.m, nullptr) << joined(app.diags);
            // The same column holds the expected literal or the expected message. If a case goes
            // the wrong way, the two texts can't match, so the branch needs no check of its own.
            if (app.run(lookup, &mods)) {
                EXPECT_EQ(expr_str(component(app.m, "V")->view->props[0].value), c.result) << c.value;
            } else {
                EXPECT_EQ(joined(app.diags), std::string("[") + c.result + "]") << c.value;
            }
        }
        // Without a lookup the value cannot be found.
        Mod blind("component B { prop x: i64 = 0; }\n", "import t from \"theme#style\";\nB { x: t.PAD; }\n", arena,
                  "app.zirk", "s");
        EXPECT_FALSE(blind.run());
        EXPECT_EQ(joined(blind.diags),
                  "[s:1:1: cannot resolve module path 'theme']"
                  "[s:2:8: 't.PAD' is not a constant: a style value is a literal, a const, an enum variant, or "
                  "arithmetic on them]");
    }
    zirk_arena_destroy(arena);
}

TEST(StyleImports, ImportMessages) {
    ZirkArena *arena = zirk_arena_create(0);
    {
        Mod bare("component Button { }\n", "", arena, "bare.zirk", nullptr);
        Mod styled("component Button { }\n", "Button { }", arena, "styled.zirk", "x");
        Modules mods;
        mods.by_path["bare"] = bare.m;
        // Its style was parsed but the pass has not run on it, so it has a region and no stored
        // set. Importing it gives no message and adds no rules, unlike `bare`, which has no region
        // at all.
        mods.by_path["styled"] = styled.m;  // not styled yet: no set to copy
        Mod app("", "import a from \"missing#style\";\nimport b from \"bare#style\";\n  import c from \"styled#style\";\n",
                arena, "app.zirk", "s");
        EXPECT_FALSE(app.run(lookup, &mods));
        EXPECT_EQ(joined(app.diags),
                  "[s:1:1: cannot resolve module path 'missing'][s:2:1: module 'bare' has no #style region]");
        // One lookup for each import, in spite of the failures: an import that can't be resolved
        // does not stop the ones after it.
        EXPECT_EQ(mods.calls, 3);
        ASSERT_NE(app.m->style_rule_set, nullptr);
        EXPECT_EQ(app.m->style_rule_set->count, 0u);
    }
    zirk_arena_destroy(arena);
}

TEST(StyleImports, ManyImportedEntriesGrowTheSet) {
    ZirkArena *arena = zirk_arena_create(0);
    {
        std::string rules;
        // Forty rules for the same prop with the sizes 0 to 39, so the winning value also tells
        // which rule came last.
        for (int i = 0; i < 40; i++) rules += "Button { size: " + std::to_string(i) + "; }\n";
        Mod theme(k_theme_code, rules, arena, "theme.zirk", "ts");
        ASSERT_TRUE(theme.run()) << joined(theme.diags);
        Modules mods;
        mods.by_path["theme"] = theme.m;
        Mod app("component Main { view { t.Button { } } }\n", "import t from \"theme#style\";\n" + rules, arena,
                "app.zirk", "s");
        add_component_stub(arena, app.m, theme.m->components, "t");
        // The module's own rules name its own Button, which it lacks.
        EXPECT_FALSE(app.run(lookup, &mods));
        // The stub is called `t.Button`, so the app's own 40 rules name an unknown component and
        // give a message each. The 40 imported entries are in the set all the same, which must
        // grow to take them.
        EXPECT_EQ(app.diags.size(), 40u);
        EXPECT_EQ(app.m->style_rule_set->count, 40u);

        Mod two("component Main { view { t.Button { } } }\n", "import t from \"theme#style\";\nimport u from \"theme#style\";\n",
                arena, "two.zirk", "s");
        add_component_stub(arena, two.m, theme.m->components, "t");
        // Both aliases lead to the same region, so without removal of copies the set would have 80
        // entries.
        ASSERT_TRUE(two.run(lookup, &mods)) << joined(two.diags);
        // One region imported twice: each rule is kept once.
        EXPECT_EQ(two.m->style_rule_set->count, 40u);
        EXPECT_EQ(view_of(two.m, "Main"), "t.Button{size=39}");  // the last rule of equal depth
    }
    zirk_arena_destroy(arena);
}

// Layers of regions that each import the two regions of the layer below, all
// reaching one base: each rule is kept once, in the place of its last copy,
// so the set does not double per layer and the picks stay those of the full
// list.
TEST(StyleImports, RepeatedImportedRulesAreKeptOnce) {
    ZirkArena *arena = zirk_arena_create(0);
    {
        // Two rules for different props, so that each leaves its own trace in the final view and
        // losing either one would show.
        Mod base(k_theme_code, "Button { size: 1; }\nButton { pad: 2; }\n", arena, "base.zirk", "base");
        ASSERT_TRUE(base.run()) << joined(base.diags);
        Modules mods;
        mods.by_path["base"] = base.m;
        // The modules are held by pointer because a growing vector would copy them and destroy the
        // old ones, and the scanners were given pointers into the strings of each `Mod`.
        std::vector<std::unique_ptr<Mod>> layers;
        std::string below_a = "base", below_b = "base";
        const int depth = 24;
        // Without removal of copies, the first layer would hold 2 * 2 = 4 entries and each further
        // layer twice as many: 2^25 in the last one and 2^26, about 67 million, in the top module.
        for (int i = 0; i < depth; i++) {
            for (const char *side : {"a", "b"}) {
                std::string name = "l" + std::to_string(i) + side;
                std::string region = "import x from \"" + below_a + "#style\";\nimport y from \"" + below_b + "#style\";\n";
                std::string file = name + ".zirk";  // positions keep the file names: arena copies
                layers.push_back(std::make_unique<Mod>("fn f() { }\n", region, arena,
                                                       zirk_arena_strndup(arena, file.data(), file.size()),
                                                       zirk_arena_strndup(arena, name.data(), name.size())));
                ASSERT_TRUE(layers.back()->run(lookup, &mods)) << joined(layers.back()->diags);
                mods.by_path[name] = layers.back()->m;
            }
            // Changed only after both sides are built, so that side b imports the layer below and
            // not its own neighbour a.
            below_a = "l" + std::to_string(i) + "a";
            below_b = "l" + std::to_string(i) + "b";
        }
        Mod top("component Main { view { t.Button { } } }\n",
                "import t from \"" + below_a + "#style\";\nimport u from \"" + below_b + "#style\";\n", arena, "top.zirk",
                "top");
        add_component_stub(arena, top.m, base.m->components, "t");
        ASSERT_TRUE(top.run(lookup, &mods)) << joined(top.diags);
        ASSERT_EQ(top.m->style_rule_set->count, 2u);
        // The items are still those of the base, passed on by pointer through all layers. The
        // order of the two rules has been kept as well.
        EXPECT_EQ(top.m->style_rule_set->entries[0].items, base.m->style_rule_set->entries[0].items);
        EXPECT_EQ(view_of(top.m, "Main"), "t.Button{size=1 pad=2}");
    }
    zirk_arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// Long chains are walked without deep recursion
// ---------------------------------------------------------------------------

TEST(Style, LongChainsAndLaddersAreWalked) {
    // A chain of 50,000 additions with the only component literal at its far left end, so the walk
    // has to go all the way down to find it. The ladders below put theirs in the very last else
    // for the same reason.
    std::string sum = "k(B { })";
    for (int i = 0; i < 50000; i++) sum += " + 1";
    std::string ladder = "if (c0) { }";
    for (int i = 1; i < 5000; i++) ladder += " else if (c" + std::to_string(i) + ") { }";
    ladder += " else { B { } }";
    std::string stmt_ladder = "if (c0) { }";
    for (int i = 1; i < 5000; i++) stmt_ladder += " else if (c) { }";
    stmt_ladder += " else { let z = B { }; }";
    Mod t("component B { prop x: i64 = 0; }\ncomponent A { view { " + ladder + " } }\nfn f() { let s = " + sum +
              "; " + stmt_ladder + " }\n",
          "B { x: 1; }");
    ASSERT_NE(t.m, nullptr) << joined(t.diags);
    ASSERT_TRUE(t.run()) << joined(t.diags);
    // Goes down the ladder with a loop and prints only the final else part, since `views()` calls
    // itself for every rung.
    const AstViewNode *rung = component(t.m, "A")->view;
    while (rung->else_nodes && rung->else_nodes->kind == VIEW_IF) rung = rung->else_nodes;
    ASSERT_NE(rung->else_nodes, nullptr);
    EXPECT_EQ(views(rung->else_nodes), "B{x=1}");
    // The left side leads through all the additions to the call, which is the only part that needs
    // to be compared.
    const AstExpr *e = let_value(t.m, "f", "s");
    while (e->kind == EXPR_BINARY) e = e->lhs;
    EXPECT_EQ(expr_str(e), "k(B { x: 1 })");
}

}  // namespace
