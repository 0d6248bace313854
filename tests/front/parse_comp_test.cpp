/*
 * Parses components, view trees, threads and compile-time constants and compares what comes back
 * with hand-written listings. ModRun takes a whole module through the public entry, while TextRun
 * holds an open parser for readers that are called alone. The dump functions turn records into
 * text: they call one another down the tree and group members by kind, so order shows only within
 * a kind. Rejected texts go through tables that expect a null module and exactly one message, and
 * the columns of generated texts are worked out from the text itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Compact dumps of the records this reader builds
// ---------------------------------------------------------------------------

std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

// Declared ahead because an array type prints its size, which is an expression.
std::string dump_expr(const AstExpr *e);

std::string dump_type(const AstTypeRef *t) {
    if (!t) return "none";
    // Indexed by the token's distance from TOK_I8, so the words must stay in the order of the
    // token kinds up to TOK_ANY; a kind added between those needs its word at the same place here.
    static const char *const prims[] = {"i8",  "i16", "i32",  "i64",  "u8",     "u16",   "u32", "u64",
                                        "f32", "f64", "bool", "void", "string", "color", "any"};
    switch (t->kind) {
    // The range is checked before the subtraction is used as an index, so a stray kind prints
    // "?prim" instead of reading outside the table.
    case TREF_PRIMITIVE: return t->prim >= TOK_I8 && t->prim <= TOK_ANY ? prims[t->prim - TOK_I8] : "?prim";
    case TREF_POINTER: return std::string("*") + (t->is_const ? "const " : "") + dump_type(t->elem);
    case TREF_SLICE:
        // The leading quote marks a slice that stands for the word `string`, so it can be told
        // from a `[]const u8` spelled out in the source.
        return std::string(t->is_string_word ? "'" : "") + "[]" + (t->is_const ? "const " : "") +
               dump_type(t->elem);
    case TREF_ARRAY: return "[" + dump_expr(t->size) + "]" + dump_type(t->elem);
    case TREF_OPTIONAL: return "?" + dump_type(t->elem);
    case TREF_NAMED: return text(t->name, t->name_len);
    case TREF_ERROR_UNION: return dump_type(t->value) + " or " + dump_type(t->err_type);
    default: return "?type";
    }
}

// Prints just enough to recognise the shape. Operators come out as "op" or "u", so `1 + 2` is "(1
// op 2)", and floats, colors and interpolated strings print only their kind; a test that depends
// on those details has to look at the node itself.
std::string dump_expr(const AstExpr *e) {
    if (!e) return "_";
    switch (e->kind) {
    case EXPR_INT: return std::to_string(e->int_value);
    case EXPR_FLOAT: return "float";
    case EXPR_STRING: return "\"" + text(e->bytes, e->len) + "\"";
    case EXPR_COLOR: return "color";
    case EXPR_BOOL: return e->bool_value ? "true" : "false";
    case EXPR_NULL: return "null";
    case EXPR_IDENT: return text(e->name, e->name_len);
    case EXPR_FIELD: return dump_expr(e->base) + "." + text(e->name, e->name_len);
    case EXPR_BINARY: return "(" + dump_expr(e->lhs) + " op " + dump_expr(e->rhs) + ")";
    case EXPR_UNARY: return "(u " + dump_expr(e->operand) + ")";
    case EXPR_CALL: {
        std::string s = dump_expr(e->callee) + "(";
        for (u32 i = 0; i < e->arg_count; i++) s += (i ? ", " : "") + dump_expr(e->args[i]);
        return s + ")";
    }
    // The fields are left out, so two literals of the same type look alike here.
    case EXPR_STRUCT_LIT: return text(e->name, e->name_len) + "{..}";
    case EXPR_INTERP: return "interp";
    default: return "?expr";
    }
}

// dump_view and dump_views call each other, one for a node and one for a chain of siblings, so one
// of them has to be declared first.
std::string dump_views(const AstViewNode *n);

std::string dump_view(const AstViewNode *n) {
    switch (n->kind) {
    // The semicolon tells a bare name from an instance with an empty body: `A;` prints "A;" and `A
    // { }` prints "A{}".
    case VIEW_NAME: return text(n->name, n->name_len) + ";";
    // Props are printed first, then children, then slot fills, since the record keeps three
    // separate lists. A prop written last in the source therefore still leads the listing.
    case VIEW_INSTANCE: {
        std::string s = text(n->name, n->name_len) + "{";
        // Every part adds itself with a space in front, and the final substr(1) takes the first
        // one off; the empty case is tested before it because substr(1) on an empty string throws.
        std::string inner;
        for (u32 i = 0; i < n->prop_count; i++)
            inner += " " + text(n->props[i].name, n->props[i].name_len) + "=" + dump_expr(n->props[i].value);
        if (n->children) inner += " " + dump_views(n->children);
        for (u32 i = 0; i < n->slot_fill_count; i++)
            inner += " slot " + text(n->slot_fills[i].name, n->slot_fills[i].name_len) + "[" +
                     dump_views(n->slot_fills[i].nodes) + "]";
        return s + (inner.empty() ? "" : inner.substr(1)) + "}";
    }
    case VIEW_IF: {
        std::string s = "if(" + dump_expr(n->cond) + "){" + dump_views(n->then_nodes) + "}";
        // An `else` with an empty body has a null chain and so prints like no `else` at all.
        if (n->else_nodes) s += "else{" + dump_views(n->else_nodes) + "}";
        return s;
    }
    case VIEW_FOR:
        return "for(" + text(n->var_name, n->var_name_len) + " in " + dump_expr(n->iter) + "){" +
               dump_views(n->body) + "}";
    default: return "?view";
    }
}

std::string dump_views(const AstViewNode *n) {
    std::string s;
    for (; n; n = n->next) s += (s.empty() ? "" : " ") + dump_view(n);
    return s;
}

// Lists the members kind by kind, so a prop declared after a var still comes before it. Everything
// optional (a default, an initializer, a result, the view) is printed only when its pointer is
// set, which makes a missing one visible in the expected text.
std::string dump_component(const AstComponent *c) {
    std::string s = std::string(c->is_pub ? "pub " : "") + "component " + text(c->name, c->name_len) + "\n";
    for (u32 i = 0; i < c->prop_count; i++) {
        const AstProp &p = c->props[i];
        s += "  prop " + text(p.name, p.name_len) + ": " + dump_type(p.type);
        if (p.default_) s += " = " + dump_expr(p.default_);
        s += "\n";
    }
    for (u32 i = 0; i < c->var_count; i++) {
        const AstCompVar &v = c->vars[i];
        s += "  var " + text(v.name, v.name_len) + ": " + dump_type(v.type);
        if (v.init) s += " = " + dump_expr(v.init);
        // Prints the namespace without a test for null, as the attributes expected on a
        // component's var are of the form `@serial.x`.
        for (u32 a = 0; a < v.attr_count; a++)
            s += " @" + text(v.attrs[a].ns, v.attrs[a].ns_len) + "." + text(v.attrs[a].name, v.attrs[a].name_len) +
                 "/" + std::to_string(v.attrs[a].arg_count);
        s += "\n";
    }
    for (u32 i = 0; i < c->state_count; i++) {
        // No type is printed for a state, because the parser refuses any but bool.
        s += "  state " + text(c->states[i].name, c->states[i].name_len);
        if (c->states[i].init) s += " = " + dump_expr(c->states[i].init);
        s += "\n";
    }
    for (u32 i = 0; i < c->event_count; i++) {
        const AstEvent &e = c->events[i];
        s += "  event " + text(e.name, e.name_len) + "(";
        for (u32 k = 0; k < e.param_count; k++)
            s += (k ? ", " : "") + text(e.params[k].name, e.params[k].name_len) + ": " + dump_type(e.params[k].type);
        s += ")\n";
    }
    for (u32 i = 0; i < c->slot_count; i++) s += "  slot " + text(c->slots[i].name, c->slots[i].name_len) + "\n";
    for (u32 i = 0; i < c->dispatch_count; i++) {
        const AstDispatch &d = c->dispatches[i];
        s += std::string("  dispatch ") + (d.required ? "required " : "") + text(d.name, d.name_len) + "(";
        for (u32 k = 0; k < d.param_count; k++) {
            s += (k ? ", " : "") + text(d.params[k].name, d.params[k].name_len) + ": " + dump_type(d.params[k].type);
            if (d.params[k].default_) s += " = " + dump_expr(d.params[k].default_);
        }
        s += ")";
        if (d.result) s += " -> " + dump_type(d.result);
        s += "\n";
    }
    // Methods are printed under the names stored in the tree, which for a `co fn` differ from the
    // one in the source.
    for (const AstFn *f = c->methods; f; f = f->next)
        s += std::string("  ") + (f->is_coroutine ? "co " : "") + "fn " + text(f->name, f->name_len) + "\n";
    u32 blocks = 0;
    for (const AstStmt *b = c->comptime_blocks; b; b = b->next) blocks++;
    // Shows the blocks found by walking the chain and the count stored beside it, as in "zirk
    // 2/2", so the two can't drift apart unseen. The line is also printed when just one of them is
    // non-zero.
    if (blocks || c->comptime_block_count)
        s += "  zirk " + std::to_string(blocks) + "/" + std::to_string(c->comptime_block_count) + "\n";
    if (c->view) s += "  view " + dump_views(c->view) + "\n";
    return s;
}

// Nested threads are printed by a call of this function with two more spaces of indent. The `next`
// of the thread passed in is not followed, so a module's second thread needs a call of its own.
std::string dump_thread(const AstThread *t, const std::string &indent = "") {
    std::string s = indent + (t->is_pub ? "pub " : "") + "thread " + text(t->name, t->name_len) + " pool " +
                    std::to_string(t->pool_min) + ".." + std::to_string(t->pool_max) + "\n";
    for (u32 i = 0; i < t->state_count; i++) {
        const AstThreadLocal &v = t->state[i];
        s += indent + "  " + (v.is_mutable ? "var " : "let ") + text(v.name, v.name_len) + ": " + dump_type(v.type);
        if (v.init) s += " = " + dump_expr(v.init);
        s += "\n";
    }
    for (u32 i = 0; i < t->event_count; i++) {
        const AstThreadEvent &e = t->events[i];
        s += indent + "  event " + text(e.name, e.name_len) + "(";
        for (u32 k = 0; k < e.param_count; k++)
            s += (k ? ", " : "") + text(e.params[k].name, e.params[k].name_len) + ": " + dump_type(e.params[k].type);
        s += ")\n";
    }
    for (const AstFn *f = t->fns; f; f = f->next) s += indent + "  fn " + text(f->name, f->name_len) + "\n";
    u32 blocks = 0;
    for (const AstStmt *b = t->comptime_blocks; b; b = b->next) blocks++;
    if (blocks) s += indent + "  zirk " + std::to_string(blocks) + "\n";
    for (const AstThread *n = t->nested; n; n = n->next) s += dump_thread(n, indent + "  ");
    return s;
}

// ---------------------------------------------------------------------------
// Running the parser
// ---------------------------------------------------------------------------

std::string joined(const std::vector<std::string> &v) {
    // Brackets each message so that a whole list can be compared as one string; an empty list
    // reads "none".
    std::string s;
    for (const std::string &d : v) s += "[" + d + "]";
    return s.empty() ? "none" : s;
}

// A whole module through zirk_parse.
struct ModRun {
    ZirkArena *arena;
    AstModule *m = nullptr;
    std::vector<std::string> diags;
    explicit ModRun(const std::string &src) {
        arena = zirk_arena_create(0);
        // The text is copied into the arena because `src` is often a temporary that is gone once
        // the constructor returns, while the tree is read long after.
        char *copy = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, copy, src.size(), "t.zirk");
        m = zirk_parse(arena, s, collect, &diags);
    }
    ~ModRun() { zirk_arena_destroy(arena); }
    // Two records with one arena pointer would destroy it twice.
    ModRun(const ModRun &) = delete;
    ModRun &operator=(const ModRun &) = delete;
};

// A parser over one text, for the readers called on their own.
struct TextRun {
    ZirkArena *arena;
    Parser p;
    std::vector<std::string> diags;
    explicit TextRun(const std::string &src) {
        arena = zirk_arena_create(0);
        char *copy = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, copy, src.size(), "t.zirk");
        zp::parser_init(&p, arena, s, collect, &diags);
        // An empty list's tail points at its own head, so the first append lands there. It is set
        // here since zirk_parse is not the one running this parser.
        p.tr_keys_tail = &p.tr_keys;
    }
    ~TextRun() { zirk_arena_destroy(arena); }
    // Besides the shared arena, a copy's tail pointer would still aim at the head inside the
    // record it was copied from.
    TextRun(const TextRun &) = delete;
    TextRun &operator=(const TextRun &) = delete;
};

// `component NAME { BODY }` read on its own, soft errors and all.
AstComponent *component_of(TextRun &r) { return zp::parse_component_body_in(&r.p, false, r.p.tok.loc); }

struct DiagCase {
    const char *src;
    const char *diag;  // "line:col: message", the only diagnostic delivered
};

// A second message caused by the first error fails the row too. The ASSERT ends this helper and
// with it the rest of the table, not the calling test.
void expect_module_diags(const std::vector<DiagCase> &cases) {
    for (const DiagCase &c : cases) {
        ModRun r(c.src);
        EXPECT_EQ(r.m, nullptr) << c.src;
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << joined(r.diags);
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
    }
}

// `prop p0: i64; prop p1: i64; ...`
std::string numbered(const char *fmt, int n) {
    std::string out;
    // Room for one expanded item: `fmt` takes a single int, and snprintf would cut an item of 128
    // characters or more without a word.
    char b[128];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, fmt, i);
        out += b;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

TEST(ParseComp, ComponentMembersInSourceOrder) {
    ModRun r(
        "pub component Counter {\n"
        "  prop label: string = \"n\";\n"
        "  prop step: i64;\n"
        "  var count: i64 = 0;\n"
        "  var items = make;\n"  // an identifier: no literal (reported below)
        "}\n");
    ASSERT_EQ(r.diags.size(), 1u) << joined(r.diags);
    EXPECT_EQ(r.diags[0], "5:13: a component var needs a type unless its initializer is a literal: "
                          "`var name: T = ...;`");
    EXPECT_EQ(r.m, nullptr);

    ModRun ok(
        "pub component Counter {\n"
        "  prop label: string = \"n\";\n"
        "  var count: i64 = 0;\n"
        "  @serial.skip var cache: i64;\n"
        "  @serial.rename(\"c\") @serial.keep var kept = true;\n"
        "  prop step: i64;\n"
        "  state open: bool = false;\n"
        "  state hover: bool;\n"
        "  event changed(value: i64, note: string,);\n"
        "  event closed();\n"
        "  slot header;\n"
        "  slot footer;\n"
        "  @dispatch fn draw(x: i64, y: i64 = 2) -> bool;\n"
        "  @dispatch(required) fn reset();\n"
        "  fn inc() { }\n"
        "  co fn animate() { }\n"
        "  @zirk { }\n"
        "  @zirk { }\n"
        "  view { Label; }\n"
        "}\n"
        "component Empty { }\n");
    ASSERT_NE(ok.m, nullptr) << joined(ok.diags);
    ASSERT_NE(ok.m->components, nullptr);
    // `prop step` is declared after the vars but listed with the props, while order within each
    // kind is the source's. One `co fn animate` becomes two methods, animate__co and
    // __co_start_animate. `kept` has its type from its literal, and its two attributes stay on it
    // in the order written.
    EXPECT_EQ(dump_component(ok.m->components),
              "pub component Counter\n"
              "  prop label: string = \"n\"\n"
              "  prop step: i64\n"
              "  var count: i64 = 0\n"
              "  var cache: i64 @serial.skip/0\n"
              "  var kept: bool = true @serial.rename/1 @serial.keep/0\n"
              "  state open = false\n"
              "  state hover\n"
              "  event changed(value: i64, note: string)\n"
              "  event closed()\n"
              "  slot header\n"
              "  slot footer\n"
              "  dispatch draw(x: i64, y: i64 = 2) -> bool\n"
              "  dispatch required reset()\n"
              "  fn inc\n"
              "  co fn animate__co\n"
              "  fn __co_start_animate\n"
              "  zirk 2/2\n"
              "  view Label;\n");
    ASSERT_NE(ok.m->components->next, nullptr);
    EXPECT_EQ(dump_component(ok.m->components->next), "component Empty\n");
    EXPECT_EQ(ok.m->components->next->next, nullptr);
}

// Most members are placed at their name. A dispatch is the exception, placed at its "@", and so is
// a `co fn`, placed at `fn`.
TEST(ParseComp, MemberPositions) {
    ModRun r(
        "component C {\n"
        "  prop p: i64;\n"
        "  var v = 1;\n"
        "  state s: bool;\n"
        "  event e(a: i64);\n"
        "  slot t;\n"
        "  @dispatch fn d();\n"
        "  co fn f() { }\n"
        "}\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    const AstComponent *c = r.m->components;
    EXPECT_EQ(c->loc.line, 1u);
    EXPECT_EQ(c->loc.col, 11u);
    EXPECT_EQ(c->props[0].loc.line, 2u);
    EXPECT_EQ(c->props[0].loc.col, 8u);
    EXPECT_EQ(c->vars[0].loc.col, 7u);
    EXPECT_EQ(c->vars[0].type->loc.col, 11u);  // the inferred type sits at the initializer
    EXPECT_EQ(c->states[0].loc.col, 9u);
    EXPECT_EQ(c->events[0].loc.col, 9u);
    EXPECT_EQ(c->slots[0].loc.col, 8u);
    EXPECT_EQ(c->dispatches[0].loc.line, 7u);
    EXPECT_EQ(c->dispatches[0].loc.col, 3u);  // the "@"
    EXPECT_EQ(c->methods->loc.col, 6u);       // `fn` after `co`
}

// Only a literal gives a var its type; a named struct literal gives its own name. `-1` is refused
// although it looks like a number, because it is a unary minus applied to a literal.
TEST(ParseComp, VarTypesFromLiterals) {
    struct Case {
        const char *init;
        const char *type;
    };
    const Case cases[] = {
        {"0", "i64"},
        {"0x10", "i64"},
        {"1.5", "f64"},
        {"\"s\"", "string"},
        {"\"a {x} b\"", "string"},
        {"#ff0000", "color"},
        {"true", "bool"},
        {"false", "bool"},
        {"Point { x: 1, y: 2 }", "Point"},
    };
    for (const Case &c : cases) {
        ModRun r(std::string("component C { var v = ") + c.init + "; }");
        ASSERT_NE(r.m, nullptr) << c.init << " -> " << joined(r.diags);
        EXPECT_EQ(dump_type(r.m->components->vars[0].type), c.type) << c.init;
    }
    // No literal, or a variant literal (`Union.Variant { }`, which is also how
    // `module.Type { }` reads): the message sits at the "=".
    const char *const untyped[] = {"make()", "-1", "x", "null", "Shape.Circle { r: 1.0 }", "geo.Point { x: 1 }", "[1, 2]"};
    for (const char *init : untyped) {
        ModRun r(std::string("component C { var v = ") + init + "; }");
        EXPECT_EQ(r.m, nullptr) << init;
        // "component C { var v " is twenty characters, so the "=" where the message sits is in
        // column 21, whatever comes after it.
        EXPECT_EQ(joined(r.diags), "[1:21: a component var needs a type unless its initializer is a literal: "
                                   "`var name: T = ...;`]")
            << init;
    }
}

// A var may hold a value or an error, written as a result's `T or E`, with
// or without an initializer; the pair sits at the value type.
TEST(ParseComp, VarOfValueOrError) {
    // A var with an error union may go without an initializer, and the plain `n` after the two
    // shows that reading `or Err` doesn't run on into the next member.
    ModRun r("enum Err { Bad }\ncomponent C {\n    var r: i64 or Err = 0;\n    var q: ?string or Err;\n"
             "    var n: i64;\n}\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    const AstComponent *c = r.m->components;
    ASSERT_EQ(c->var_count, 3u);
    EXPECT_EQ(dump_type(c->vars[0].type), "i64 or Err");
    // Four spaces and "var r: " put the value type at column 12, and the pair takes that position
    // instead of the one of `or`.
    EXPECT_EQ(c->vars[0].type->loc.col, 12u);
    EXPECT_NE(c->vars[0].init, nullptr);
    EXPECT_EQ(dump_type(c->vars[1].type), "?string or Err");
    EXPECT_EQ(c->vars[1].init, nullptr);
    EXPECT_EQ(dump_type(c->vars[2].type), "i64");
}

TEST(ParseComp, LiteralTypeInT0IsTheStringWord) {
    TextRun r("\"text\"");
    // Set after the parser has read its first token but before the expression and its type are
    // built. With it a string literal's type is a slice of const u8 marked as the string word,
    // where otherwise it is the primitive `string`.
    r.p.t0_profile = true;
    AstExpr *e = zp::parse_expr(&r.p, 0);
    AstTypeRef *t = zp::comp_var_literal_type(&r.p, e);
    EXPECT_EQ(dump_type(t), "'[]const u8");
    // No initializer, no type: null goes in and null comes out, without a message.
    EXPECT_EQ(zp::comp_var_literal_type(&r.p, nullptr), nullptr);
}

// A soft error sets `failed`, which costs the module its result, but not `stopped`, which would
// end the reading. Members after the error are therefore still read and can be checked.
TEST(ParseComp, SoftErrorsLetTheBodyGoOn) {
    // Eight parameters are kept, the ninth is reported once, the body goes on.
    {
        // Eight parameters of eight characters follow the 18 of "C { event changed(", so the ninth
        // starts at column 83. The tenth has a function type with parentheses of its own, which
        // must not be taken for the end of the list.
        TextRun r("C { event changed(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64, h: i64, i: i64, "
              "j: fn(i64) -> i64); prop after: i64; }");
        AstComponent *c = component_of(r);
        EXPECT_TRUE(r.p.failed);
        EXPECT_FALSE(r.p.stopped);
        EXPECT_EQ(joined(r.diags), "[1:83: an event takes at most 8 parameters: pass a struct for more]");
        ASSERT_EQ(c->event_count, 1u);
        EXPECT_EQ(c->events[0].param_count, 8u);
        ASSERT_EQ(c->prop_count, 1u);
        EXPECT_EQ(text(c->props[0].name, c->props[0].name_len), "after");
    }
    // Each untyped var is reported; the var keeps no type.
    {
        // Both vars stay in the record without a type, so whoever walks such a component has to
        // expect null there.
        TextRun r("C { var a = f(); var b = g(); prop p: i64; }");
        AstComponent *c = component_of(r);
        EXPECT_FALSE(r.p.stopped);
        ASSERT_EQ(r.diags.size(), 2u) << joined(r.diags);
        EXPECT_EQ(r.diags[0].substr(0, 5), "1:11:");
        EXPECT_EQ(r.diags[1].substr(0, 5), "1:24:");
        ASSERT_EQ(c->var_count, 2u);
        EXPECT_EQ(c->vars[0].type, nullptr);
        EXPECT_EQ(c->prop_count, 1u);
    }
    // A later syntax error is still delivered after a soft one.
    {
        // A syntax error after a soft one is real news and must not be swallowed: the missing ":"
        // comes second, at column 35.
        ModRun r("component C { var a = f(); prop p i64; }");
        EXPECT_EQ(r.m, nullptr);
        ASSERT_EQ(r.diags.size(), 2u) << joined(r.diags);
        EXPECT_EQ(r.diags[1], "1:35: expected ':'");
    }
}

// The names compared are the source's, so a `co fn step` clashes with a plain `fn step` even
// though it is stored under another name. The report is at the later of the two.
TEST(ParseComp, DuplicateMethods) {
    ModRun r("component Panel {\n  fn step() { }\n  fn draw() { }\n  co fn step() { }\n}");
    EXPECT_EQ(r.m, nullptr);
    EXPECT_EQ(joined(r.diags), "[4:6: duplicate method 'step' in component 'Panel']");

    // Each method is matched with the first later one of its name.
    ModRun three("component P { fn a() { } fn a() { } fn b() { } fn a() { } }");
    EXPECT_EQ(joined(three.diags),
              "[1:26: duplicate method 'a' in component 'P'][1:48: duplicate method 'a' in component 'P']");

    // Many distinct methods are no duplicates.
    ModRun many("component P { " + numbered("fn m%d() { } ", 3000) + "}");
    EXPECT_NE(many.m, nullptr) << joined(many.diags);

    // After a syntax error nothing more is said.
    ModRun stopped("component P { fn a() { } fn a() { } prop x }");
    EXPECT_EQ(joined(stopped.diags), "[1:44: expected ':']");
}

TEST(ParseComp, LaterViewReplacesEarlier) {
    // The second view takes the place of the first outright; the nodes are not joined, so `A` is
    // gone.
    ModRun r("component C { view { A; } fn f() { } view { B; C { } } }");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    EXPECT_EQ(dump_views(r.m->components->view), "B; C{}");
}

TEST(ParseComp, ComponentErrors) {
    // A missing ";" is reported right behind the last token read, as column 26 after `i64` shows,
    // while a missing ":" or "," is reported at the token found instead. `slot` is a member only
    // when a name follows, so `slot 3;` is blamed at the word itself, and `@serial` without a
    // dotted name counts as an unknown attribute.
    expect_module_diags({
        {"component C prop", "1:13: expected '{'"},
        {"component { }", "1:11: expected component name"},
        {"component C { prop p: i64;", "1:13: '{' is never closed: expected '}' before the end of the file"},
        {"component C { prop p i64; }", "1:22: expected ':'"},
        {"component C { prop p: i64 }", "1:26: expected ';'"},
        {"component C { prop if: i64; }", "1:20: `if` is a keyword: it can't name a prop"},
        {"component C { var x i64; }", "1:21: expected ':'"},
        {"component C { state on: i64; }", "1:25: state fields must be bool"},
        {"component C { state on bool; }", "1:24: expected ':'"},
        {"component C { event e(a i64); }", "1:25: expected ':'"},
        {"component C { event e a; }", "1:23: expected '('"},
        {"component C { event e(a: i64 b: i64); }", "1:30: expected ','"},
        {"component C { slot 3; }", "1:15: unexpected token in component body"},
        {"component C { @dispatch(optional) fn f(); }", "1:25: expected 'required' in @dispatch(...)"},
        {"component C { @dispatch(required fn f(); }", "1:34: expected ')'"},
        {"component C { @dispatch f(); }", "1:25: expected 'fn' after @dispatch"},
        {"component C { @dispatch fn (x: i64); }", "1:28: expected dispatch method name"},
        {"component C { @dispatch fn f(x i64); }", "1:32: expected ':'"},
        {"component C { @dispatch fn f() -> i64 }", "1:38: expected ';'"},
        {"component C { @serial.skip prop p: i64; }", "1:28: an @serial attribute in a component goes before a var"},
        {"component C { @inline var x: i64; }", "1:15: unexpected attribute in component body"},
        {"component C { @serial var x: i64; }", "1:15: unexpected attribute in component body"},
        {"component C { let x = 1; }", "1:15: unexpected token in component body"},
        {"component C { pub fn f() { } }", "1:15: unexpected token in component body"},
        {"component C { co var x: i64; }", "1:15: unexpected token in component body"},
        {"component C { @zirk fn f() { } }", "1:21: expected '{'"},
    });
}

TEST(ParseComp, ComponentLimits) {
    struct Case {
        std::string body;
        const char *diag;
    };
    // Each body holds exactly as many members as the limit allows and then one called "last", a
    // word that appears nowhere else in the source.
    const Case cases[] = {
        {numbered("prop p%d: i64;", 64) + "prop last: i64;",
         "too many props (max 64): group some into a struct prop"},
        {numbered("state s%d: bool;", 16) + "state last: bool;", "too many state fields (max 16)"},
        {numbered("event e%d();", 16) + "event last();", "too many events (max 16)"},
        {numbered("slot s%d;", 16) + "slot last;", "too many slots (max 16)"},
        {numbered("@dispatch fn d%d();", 32) + "@dispatch fn last();", "too many @dispatch declarations (max 32)"},
    };
    for (const Case &c : cases) {
        // One line per source, so the column of "last"'s keyword is the body's
        // length up to it.
        std::string src = "component C {" + c.body + "}";
        // Starts at the space before "last" and walks back to just behind the previous ";". That
        // is where the extra member begins, at its keyword or its "@"; the 1 added later turns the
        // offset into a column.
        size_t at = src.find("last") - 1;
        while (at > 0 && src[at - 1] != ';') at--;
        ModRun r(src);
        EXPECT_EQ(r.m, nullptr);
        EXPECT_EQ(joined(r.diags), "[1:" + std::to_string(at + 1) + ": " + c.diag + "]") << c.diag;
    }
    // At the limits everything is kept.
    ModRun full("component C {" + numbered("prop p%d: i64;", 64) + numbered("state s%d: bool;", 16) +
                numbered("event e%d();", 16) + numbered("slot s%d;", 16) + numbered("@dispatch fn d%d();", 32) +
                numbered("var v%d: i64;", 100) + "}");
    ASSERT_NE(full.m, nullptr) << joined(full.diags);
    const AstComponent *c = full.m->components;
    EXPECT_EQ(c->prop_count, 64u);
    EXPECT_EQ(c->state_count, 16u);
    EXPECT_EQ(c->event_count, 16u);
    EXPECT_EQ(c->slot_count, 16u);
    EXPECT_EQ(c->dispatch_count, 32u);
    ASSERT_EQ(c->var_count, 100u);
    EXPECT_EQ(text(c->vars[99].name, c->vars[99].name_len), "v99");
    EXPECT_EQ(text(c->props[63].name, c->props[63].name_len), "p63");

    // A dispatch reads at most 16 parameters: a 17th leaves its ")" missing.
    std::string sixteen = numbered("a%d: i64, ", 16);
    // `numbered` leaves ", " behind the last parameter, and cutting two characters takes it off.
    ModRun d16("component C { @dispatch fn f(" + sixteen.substr(0, sixteen.size() - 2) + "); }");
    ASSERT_NE(d16.m, nullptr) << joined(d16.diags);
    EXPECT_EQ(d16.m->components->dispatches[0].param_count, 16u);
    std::string src = "component C { @dispatch fn f(" + sixteen + "q: i64); }";
    ModRun d17(src);
    // The find gives the 0-based offset of `q`. The comma is two characters before it, so its
    // 1-based column is that offset minus 1: the reader stops after sixteen parameters and wants
    // ")" where the sixteenth comma stands.
    EXPECT_EQ(joined(d17.diags), "[1:" + std::to_string(src.find("q: i64") - 1) + ": expected ')']");
}

TEST(ParseComp, ComponentParserStopsOnlyItself) {
    // The module's parse goes on after the component but reports nothing more.
    ModRun r("component C { prop x i64; }\nfn f( {\n");
    EXPECT_EQ(r.m, nullptr);
    EXPECT_EQ(joined(r.diags), "[1:22: expected ':']");

    // A report before the component silences the component.
    ModRun before("fn f() { let if = 1; }\ncomponent C { prop x i64; }\n");
    EXPECT_EQ(before.diags.size(), 1u) << joined(before.diags);

    // Declarations around components land where they belong.
    ModRun ok("component A { }\nfn f() { }\npub component B { }\npub { component D { } }\nconst K = 1;\n");
    ASSERT_NE(ok.m, nullptr) << joined(ok.diags);
    std::string names;
    for (const AstComponent *c = ok.m->components; c; c = c->next)
        names += text(c->name, c->name_len) + (c->is_pub ? "+ " : " ");
    EXPECT_EQ(names, "A B+ D+ ");
    ASSERT_NE(ok.m->fns, nullptr);
    EXPECT_EQ(text(ok.m->fns->name, ok.m->fns->name_len), "f");
    ASSERT_NE(ok.m->consts, nullptr);
    EXPECT_EQ(text(ok.m->consts->name, ok.m->consts->name_len), "K");
}

// A piped cancel is cancel(h): pointed at the threads library alike.
TEST(ParseComp, PipedCancelIsPointedAtTheThreadsLibrary) {
    // All four spellings end as calls of the library function with `h` first, and an argument
    // already in the parentheses moves behind it.
    ModRun r("fn f(h: TaskHandle) {\n  cancel(h);\n  h |> cancel();\n  h |> cancel;\n  h |> cancel(1);\n}\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    std::vector<std::string> calls;
    for (const AstStmt *s = r.m->fns->body->stmts; s; s = s->next) calls.push_back(dump_expr(s->expr));
    EXPECT_EQ(calls, (std::vector<std::string>{"__threads.cancel_task(h)", "__threads.cancel_task(h)",
                                               "__threads.cancel_task(h)", "__threads.cancel_task(h, 1)"}));
    // A module's own cancel keeps every call.
    ModRun own("fn cancel(x: i64) {}\nfn f() { 1 |> cancel(); 2 |> cancel; }\n");
    ASSERT_NE(own.m, nullptr) << joined(own.diags);
    const AstStmt *first = own.m->fns->next->body->stmts;
    EXPECT_EQ(dump_expr(first->expr), "cancel(1)");
    EXPECT_EQ(dump_expr(first->next->expr), "cancel(2)");
}

TEST(ParseComp, ComponentHandsItsRecordsToTheModule) {
    // The component needs two things of the module around it: the threads library, for the handle
    // type and the cancel call, and the locale support, for `@t`.
    ModRun r(
        "component C {\n"
        "  var h: TaskHandle;\n"
        "  fn f() { let s = @t(\"hello\"); cancel(h); }\n"
        "}\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    const AstComponent *c = r.m->components;
    // Thread-library names were qualified by the module at its end.
    EXPECT_EQ(dump_type(c->vars[0].type), "__threads.TaskHandle");
    // The first statement is the `let` with the translatable text; the call is the one after it.
    const AstStmt *call = c->methods->body->stmts->next;
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(dump_expr(call->expr), "__threads.cancel_task(h)");
    // The translatable text joined the module's uses, with the import it needs.
    EXPECT_NE(r.m->tr_uses, nullptr);
    std::string aliases;
    // The source has no import of its own, so both aliases found here were added by the parser.
    for (const AstImport *i = r.m->imports; i; i = i->next) aliases += text(i->alias, i->alias_len) + " ";
    EXPECT_NE(aliases.find("zirk-locale"), std::string::npos) << aliases;
    EXPECT_NE(aliases.find("__threads"), std::string::npos) << aliases;
}

// ---------------------------------------------------------------------------
// View trees
// ---------------------------------------------------------------------------

TEST(ParseComp, ViewTrees) {
    struct Case {
        const char *view;
        const char *tree;
    };
    // An `else if` is an `if` nested in the else chain, and an empty `else` leaves nothing behind.
    // `slot` has three readings, seen in the last row: with a name it fills a slot, with a ":" it
    // is a prop, and otherwise it is an ordinary element name.
    const Case cases[] = {
        {"Name;", "Name;"},
        {"Name { }", "Name{}"},
        {"A; B { } C;", "A; B{} C;"},
        {"ui.Button { label: title; }", "ui.Button{label=title}"},
        {"a.b.c { }", "a.b.c{}"},
        {"if (a) { A; } else if (b) { B; } else { C; }", "if(a){A;}else{if(b){B;}else{C;}}"},
        {"if (a) { } else { }", "if(a){}"},
        {"if (a) { A; }", "if(a){A;}"},
        {"for (item in model.items) { Row { text: item.name; } }", "for(item in model.items){Row{text=item.name}}"},
        {"Panel { Icon; Text { value: 1 + 2; } slot header { Title; ui.Sub { } }; ui.Card { } "
         "if (x) { A; } for (i in xs) { B; } gap: 4; }",
         "Panel{gap=4 Icon; Text{value=(1 op 2)} ui.Card{} if(x){A;} for(i in xs){B;} slot header[Title; ui.Sub{}]}"},
        {"List { slot a { }; slot b { X; }; }", "List{slot a[] slot b[X;]}"},
        {"Box { slot; slot { } slot: 1; }", "Box{slot=1 slot; slot{}}"},
    };
    for (const Case &c : cases) {
        // The view is wrapped in a component and not read alone, so each row also checks that the
        // closing braces behind it are left for the component.
        ModRun r(std::string("component V { view { ") + c.view + " } }");
        ASSERT_NE(r.m, nullptr) << c.view << " -> " << joined(r.diags);
        EXPECT_EQ(dump_views(r.m->components->view), c.tree) << c.view;
    }
}

TEST(ParseComp, ViewPositions) {
    ModRun r(
        "component V { view {\n"
        "  for (row in rows) {\n"
        "    Item { slot tail { End; }; }\n"
        "  }\n"
        "  if (x) { A; } else if (y) { B; }\n"
        "} }\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    // A `for` sits at its keyword and records its variable's position separately, so a message
    // about the variable can point at the name.
    const AstViewNode *f = r.m->components->view;
    EXPECT_EQ(f->kind, (u32)VIEW_FOR);
    EXPECT_EQ(f->loc.line, 2u);
    EXPECT_EQ(f->loc.col, 3u);
    EXPECT_EQ(f->var_loc.col, 8u);
    const AstViewNode *item = f->body;
    EXPECT_EQ(item->loc.line, 3u);
    EXPECT_EQ(item->loc.col, 5u);
    ASSERT_EQ(item->slot_fill_count, 1u);
    // A slot fill is placed at the slot's name in column 17, not at the word `slot` in column 12.
    EXPECT_EQ(item->slot_fills[0].loc.col, 17u);
    EXPECT_EQ(item->slot_fills[0].nodes->loc.col, 24u);
    const AstViewNode *i = f->next;
    EXPECT_EQ(i->loc.line, 5u);
    EXPECT_EQ(i->loc.col, 3u);
    ASSERT_NE(i->else_nodes, nullptr);
    EXPECT_EQ(i->else_nodes->kind, (u32)VIEW_IF);
    EXPECT_EQ(i->else_nodes->loc.col, 22u);  // the `if` after `else`
    // The nested `if` stands alone in the else chain; a link to the outer siblings here would make
    // them part of the else.
    EXPECT_EQ(i->else_nodes->next, nullptr);
}

TEST(ParseComp, ViewErrors) {
    // In an instance body a dotted name must open braces, so `a.b;` fails at its ";", although the
    // same text is accepted directly in a view. A name followed by neither a ":" nor a body is
    // blamed at the name in column 30, not at the operator behind it.
    expect_module_diags({
        {"component V { view { 1 } }", "1:22: expected component or control flow in view tree"},
        {"component V { view { Button = } }", "1:29: expected '{' after component name"},
        {"component V { view { ui. { } } }", "1:24: expected '{' after component name"},
        {"component V { view { Panel { a.b; } } }", "1:33: expected '{'"},
        {"component V { view { Panel { x + 1; } } }", "1:30: unexpected token in view tree"},
        {"component V { view { Panel { x = 1; } } }", "1:30: unexpected token in view tree"},
        {"component V { view { Panel { 5; } } }", "1:30: unexpected token in component body"},
        {"component V { view { Panel { label: 1 } } }", "1:38: expected ';'"},
        {"component V { view { Panel { slot s Title; }; } } }", "1:37: expected '{' after slot name"},
        {"component V { view { Panel { slot s { } } } }", "1:40: expected ';'"},
        {"component V { view { for x in xs { } } }", "1:26: expected '('"},
        {"component V { view { for (1 in xs) { } } }", "1:27: expected loop variable"},
        {"component V { view { for (x of xs) { } } }", "1:29: expected 'in'"},
        {"component V { view { for (x in xs) A; } }", "1:36: expected '{'"},
        {"component V { view { if a { } } }", "1:25: expected '('"},
        {"component V { view { if (a) { } else B; } }", "1:38: expected '{'"},
        {"component V { view A; }", "1:20: expected '{'"},
        {"component V { view { A;", "1:20: '{' is never closed: expected '}' before the end of the file"},
    });
}

TEST(ParseComp, ViewLimits) {
    // 64 props and 16 slot fills fit; the 65th prop is reported at its name,
    // the 17th slot fill once it has been read.
    std::string props = numbered("p%d: 1; ", 64);
    std::string fills = numbered("slot s%d { }; ", 16);
    ModRun ok("component V { view { Box { " + props + fills + "} } }");
    ASSERT_NE(ok.m, nullptr) << joined(ok.diags);
    EXPECT_EQ(ok.m->components->view->prop_count, 64u);
    EXPECT_EQ(ok.m->components->view->slot_fill_count, 16u);

    std::string src = "component V { view { Box { " + props + "last: 1; } } }";
    ModRun too_many_props(src);
    EXPECT_EQ(joined(too_many_props.diags),
              "[1:" + std::to_string(src.find("last") + 1) + ": too many view props (max 64)]");

    // `X;` stands right behind the extra fill. Its column is where the parser is once the
    // seventeenth fill has been read with its ";", and that is where the message goes.
    src = "component V { view { Box { " + fills + "slot last { }; X; } } }";
    ModRun too_many_fills(src);
    EXPECT_EQ(joined(too_many_fills.diags),
              "[1:" + std::to_string(src.find("X;") + 1) + ": too many slot fills (max 16)]");
}

TEST(ParseComp, DottedViewNamesHoldAtMost127Characters) {
    // The dots count towards the length: 60 + 1 + 66 makes 127 and fits, while one more `b` makes
    // 128 and doesn't.
    const std::string head = repeat("a", 60);
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {head + "." + repeat("b", 66), true},   // 127
        {head + "." + repeat("b", 67), false},  // 128
        {repeat("c", 127), true},
        {repeat("c", 128), false},
        {head + "." + head + "." + repeat("d", 5), true},    // 126
        {head + "." + head + "." + repeat("d", 300), false},
    };
    for (const Case &c : cases) {
        // Both endings are tried because a bare name and an instance part ways only after the name
        // has been read; the limit has to hold for either.
        for (const char *rest : {";", " { }"}) {
            // The `Box { }` in front makes the long name the second node, at column 30 and reached
            // through `next`.
            std::string src = "component V { view { Box { } " + c.name + rest + " } }";
            ModRun r(src);
            if (c.fits) {
                ASSERT_NE(r.m, nullptr) << c.name.size() << " -> " << joined(r.diags);
                const AstViewNode *n = r.m->components->view->next;
                EXPECT_EQ(text(n->name, n->name_len), c.name);
            } else {
                EXPECT_EQ(r.m, nullptr);
                EXPECT_EQ(joined(r.diags),
                          "[1:30: component name in view tree is too long (max 127 characters)]")
                    << c.name.size();
            }
        }
        // The same inside an instance body.
        std::string src = "component V { view { Box { " + c.name + " { } } } }";
        ModRun r(src);
        if (c.fits) {
            ASSERT_NE(r.m, nullptr) << joined(r.diags);
            const AstViewNode *n = r.m->components->view->children;
            EXPECT_EQ(text(n->name, n->name_len), c.name);
        } else {
            EXPECT_EQ(joined(r.diags), "[1:28: component name in view tree is too long (max 127 characters)]");
        }
    }
}

TEST(ParseComp, SplicedViewNames) {
    TextRun r("$kind { } pre$x; Plain;");
    // Has to be set before the first node is read: the flag decides whether a "$" may be part of a
    // name.
    r.p.splice_names = true;
    // Every call reads one node and leaves the parser at the next, so three calls in a row use up
    // the text.
    AstViewNode *a = zp::parse_view_node(&r.p);
    AstViewNode *b = zp::parse_view_node(&r.p);
    AstViewNode *c = zp::parse_view_node(&r.p);
    ASSERT_TRUE(a && b && c) << joined(r.diags);
    EXPECT_TRUE(r.diags.empty()) << joined(r.diags);
    EXPECT_EQ(dump_view(a), "$kind{}");
    EXPECT_EQ(dump_view(b), "pre$x;");
    EXPECT_EQ(dump_view(c), "Plain;");

    // With the flag at its default the same text starts no node: the reader gives null and reports
    // the "$" at column 1.
    TextRun off("$kind { }");
    EXPECT_EQ(zp::parse_view_node(&off.p), nullptr);
    EXPECT_EQ(joined(off.diags), "[1:1: expected component or control flow in view tree]");
}

TEST(ParseComp, DeepViewTreesAreReportedNotOverflowed) {
    // Far deeper than a recursive reader's stack could be trusted to go, so the depth must be
    // counted and cut off rather than found out by a crash.
    const int n = 100000;
    // Views, conditions, loops and slot fills each nest in their own way, so each gets a text. The
    // last one leaves its braces open, and even so the depth is the only complaint.
    const std::string sources[] = {
        "component V { view { " + repeat("A { ", n) + repeat("} ", n) + "} }",
        "component V { view { " + repeat("if (x) { ", n) + repeat("} ", n) + "} }",
        "component V { view { " + repeat("for (i in xs) { ", n) + repeat("} ", n) + "} }",
        "component V { view { A { " + repeat("slot s { B { ", n) + "} }",
    };
    for (const std::string &src : sources) {
        ModRun r(src);
        EXPECT_EQ(r.m, nullptr);
        // Only the first 200 characters of the messages are printed, to keep a failure readable.
        ASSERT_EQ(r.diags.size(), 1u) << joined(r.diags).substr(0, 200);
        EXPECT_NE(r.diags[0].find("nests too deeply"), std::string::npos) << r.diags[0];
    }
    // A long else-if ladder is no nesting.
    ModRun ladder("component V { view { if (a) { } " + repeat("else if (b) { B; } ", 20000) + "} }");
    ASSERT_NE(ladder.m, nullptr) << joined(ladder.diags);
    u32 depth = 0;
    for (const AstViewNode *i = ladder.m->components->view; i; i = i->else_nodes) depth++;
    EXPECT_EQ(depth, 20001u);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

TEST(ParseComp, ThreadBodies) {
    ModRun r(
        "pub thread Worker {\n"
        "  var count: i64 = 0;\n"
        "  let limit = 10;\n"
        "  var name = \"w\";\n"
        "  let ratio: f64;\n"
        "  event ping(n: i64, note: string);\n"
        "  event stop();\n"
        "  fn run() { }\n"
        "  @zirk { }\n"
        "  @pool(2) thread Inner {\n"
        "    @pool(1, 8) thread Deep { fn go() { } }\n"
        "    thread Plain { }\n"
        "  }\n"
        "  fn after() { }\n"
        "  @zirk { }\n"
        "  thread Last { }\n"
        "}\n"
        "@pool(3, 5) thread Second { }\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    ASSERT_NE(r.m->threads, nullptr);
    // Without `@pool` a thread runs from 1 to 1, one number stands for both ends, as in `@pool(2)`
    // and "2..2", and two give the range. State without a written type takes it from its literal,
    // and functions on both sides of a nested thread stay in one list.
    EXPECT_EQ(dump_thread(r.m->threads),
              "pub thread Worker pool 1..1\n"
              "  var count: i64 = 0\n"
              "  let limit: i64 = 10\n"
              "  var name: string = \"w\"\n"
              "  let ratio: f64\n"
              "  event ping(n: i64, note: string)\n"
              "  event stop()\n"
              "  fn run\n"
              "  fn after\n"
              "  zirk 2\n"
              "  thread Inner pool 2..2\n"
              "    thread Deep pool 1..8\n"
              "      fn go\n"
              "    thread Plain pool 1..1\n"
              "  thread Last pool 1..1\n");
    ASSERT_NE(r.m->threads->next, nullptr);
    EXPECT_EQ(dump_thread(r.m->threads->next), "thread Second pool 3..5\n");
    const AstThread *t = r.m->threads;
    EXPECT_EQ(t->loc.col, 12u);
    EXPECT_EQ(t->state[1].loc.line, 3u);
    EXPECT_EQ(t->state[1].loc.col, 7u);
    EXPECT_EQ(t->events[0].loc.line, 6u);
    // Here an event sits at its keyword in column 3, unlike a component's event, which sits at its
    // name.
    EXPECT_EQ(t->events[0].loc.col, 3u);  // the `event` keyword
}

TEST(ParseComp, ThreadFunctionsAreThreadFunctions) {
    // `fire` and @check_cancel are valid only inside a thread's fn.
    TextRun r("T { fn f() { } }");
    AstThread *t = zp::parse_thread_body(&r.p, false, 1, 1);
    // The depth must be back at 0 after the thread. If it stayed raised, a later function outside
    // any thread could use `@check_cancel`, which the last case here refuses.
    EXPECT_EQ(r.p.thread_fn_depth, 0u);
    ASSERT_NE(t, nullptr);
    ModRun inside("thread T { fn f() { @check_cancel; } }");
    EXPECT_TRUE(inside.diags.empty()) << joined(inside.diags);
    ModRun outside("fn f() { @check_cancel; }");
    EXPECT_FALSE(outside.diags.empty());
}

TEST(ParseComp, ThreadErrors) {
    // Both pool bounds must lie in 1 to 1024, in order, so 0, 1025 and (4, 2) fail alike.
    // 18446744073709551615 is the largest unsigned 64-bit value and must not shrink into the range
    // on its way to a smaller type. Anything but an integer literal is refused at the argument,
    // `-1` included, and a `@pool` with no thread behind it is reported at its "@".
    expect_module_diags({
        {"thread { }", "1:8: expected thread name"},
        {"thread T fn", "1:10: expected '{'"},
        {"thread T { fn T.m(self) { } }", "1:12: a thread's fn has no receiver: its state is the thread's `var`s"},
        {"thread T { var = 1; }", "1:16: expected name"},
        {"thread T { var x = make(); }", "1:18: thread state needs a type unless its initializer is a literal: "
                                         "`var name: T = ...;`"},
        {"thread T { let x; }", "1:17: thread state needs a type unless its initializer is a literal: "
                                "`var name: T = ...;`"},
        {"thread T { var x: i64 }", "1:22: expected ';'"},
        {"thread T { event (a: i64); }", "1:18: expected event name"},
        {"thread T { event e a; }", "1:20: expected '('"},
        {"thread T { event e(a i64); }", "1:22: expected ':'"},
        {"thread T { event e(a: i64 b: i64); }", "1:27: expected ','"},
        {"thread T { event e(a: i64); fn }", "1:32: expected function name"},
        {"thread T { @pool(4, 2) thread W { } }", "1:13: @pool needs 1 <= min <= max (max at most 1024)"},
        {"thread T { @pool(0) thread W { } }", "1:13: @pool needs 1 <= min <= max (max at most 1024)"},
        {"thread T { @pool(1025) thread W { } }", "1:13: @pool needs 1 <= min <= max (max at most 1024)"},
        {"thread T { @pool(1, 18446744073709551615) thread W { } }",
         "1:13: @pool needs 1 <= min <= max (max at most 1024)"},
        {"thread T { @pool(x) thread W { } }", "1:18: @pool takes one or two integer literals"},
        {"thread T { @pool(-1) thread W { } }", "1:18: @pool takes one or two integer literals"},
        {"thread T { @pool(1, ) thread W { } }", "1:21: @pool takes one or two integer literals"},
        {"thread T { @pool(1, 2, 3) thread W { } }", "1:22: expected ')'"},
        {"thread T { @pool 2 thread W { } }", "1:18: expected '(' after @pool"},
        {"thread T { @pool(2) @pool(3) thread W { } }", "1:21: duplicate @pool"},
        {"thread T { @pool(2) }", "1:12: @pool without a following nested thread"},
        {"thread T { @pool(2) fn f() { } }", "1:12: @pool without a following nested thread"},
        {"thread T { @inline fn f() { } }", "1:12: only @pool and @zirk { } go inside a thread body"},
        {"thread T { struct S { } }", "1:12: unexpected token in thread body"},
        {"thread T { co fn f() { } }", "1:12: unexpected token in thread body"},
        {"thread T { thread { } }", "1:19: expected thread name"},
        {"thread T { fn f() { }", "1:10: '{' is never closed: expected '}' before the end of the file"},
    });
}

TEST(ParseComp, ThreadLimits) {
    struct Case {
        std::string body;
        const char *diag;
    };
    // `var` and `let` share the limit of 32: the body has 32 vars and the one too many is a `let`.
    const Case cases[] = {
        {numbered("var v%d: i64; ", 32) + "let last: i64;", "too many thread state declarations (max 32)"},
        {numbered("event e%d(); ", 16) + "event last();", "too many events (max 16)"},
    };
    for (const Case &c : cases) {
        std::string src = "thread T { " + c.body + " }";
        // The character before "last" is the space behind the keyword, so the search backwards
        // starts one further left and finds the space in front of the keyword. Adding 1 gives the
        // keyword's offset.
        size_t at = src.rfind(' ', src.find("last") - 2) + 1;
        ModRun r(src);
        EXPECT_EQ(joined(r.diags), "[1:" + std::to_string(at + 1) + ": " + c.diag + "]") << c.diag;
    }
    ModRun full("thread T { " + numbered("var v%d: i64; ", 32) + numbered("event e%d(); ", 16) + "}");
    ASSERT_NE(full.m, nullptr) << joined(full.diags);
    EXPECT_EQ(full.m->threads->state_count, 32u);
    EXPECT_EQ(full.m->threads->event_count, 16u);

    std::string sixteen = numbered("a%d: i64, ", 16);
    ModRun e16("thread T { event e(" + sixteen.substr(0, sixteen.size() - 2) + "); }");
    ASSERT_NE(e16.m, nullptr) << joined(e16.diags);
    EXPECT_EQ(e16.m->threads->events[0].param_count, 16u);
    std::string src = "thread T { event e(" + sixteen + "q: i64); }";
    // The seventeenth parameter is reported at its own name, so the column is the offset of `q`
    // plus 1. A dispatch with as many parameters fails at the comma before it instead.
    ModRun e17(src);
    EXPECT_EQ(joined(e17.diags),
              "[1:" + std::to_string(src.find("q: i64") + 1) + ": an event takes at most 16 parameters]");
}

TEST(ParseComp, DeepNestedThreadsAreReported) {
    const int n = 100000;
    // Every level is a thread nested in the one before; the reader calls itself for each, so it
    // has to stop by count well before the text ends.
    ModRun r(repeat("thread T { ", n) + repeat("} ", n));
    EXPECT_EQ(r.m, nullptr);
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_NE(r.diags[0].find("nests too deeply"), std::string::npos) << r.diags[0];
}

// ---------------------------------------------------------------------------
// Compile-time constants
// ---------------------------------------------------------------------------

TEST(ParseComp, ZirkConsts) {
    // A constant with a block gets a function made for it, and its value becomes a call of that
    // function: N turns into `__ct_init_N()`. A plain value such as K's is kept as it is, and E
    // shows that both the type and the value may be missing.
    ModRun r(
        "@zirk const N = { return 4; };\n"
        "@zirk pub const M: i64 = { return 1; };\n"
        "@zirk const K: i64 = 3;\n"
        "@zirk const E;\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    const AstConst *n = r.m->consts;
    ASSERT_NE(n, nullptr);
    const AstConst *m = n->next;
    ASSERT_NE(m, nullptr);
    const AstConst *k = m->next;
    ASSERT_NE(k, nullptr);
    const AstConst *e = k->next;
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(text(n->name, n->name_len), "N");
    EXPECT_TRUE(n->is_comptime);
    EXPECT_FALSE(n->is_pub);
    EXPECT_EQ(n->loc.col, 7u);  // its `const`
    EXPECT_EQ(dump_expr(n->value), "__ct_init_N()");
    // The made-up call has no text of its own and is placed at the "@" of the declaration, while
    // the constant itself is placed at `const`.
    EXPECT_EQ(n->value->loc.col, 1u);
    EXPECT_EQ(n->value->callee->loc.col, 1u);
    EXPECT_TRUE(m->is_pub);
    EXPECT_EQ(dump_type(m->type), "i64");
    EXPECT_EQ(dump_expr(m->value), "__ct_init_M()");
    EXPECT_EQ(dump_expr(k->value), "3");
    EXPECT_EQ(e->value, nullptr);
    EXPECT_EQ(e->type, nullptr);

    // The initializer functions follow one another among the module's functions.
    const AstFn *f = r.m->fns;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(f->name, f->name_len), "__ct_init_N");
    EXPECT_TRUE(f->is_comptime);
    EXPECT_EQ(f->param_count, 0u);
    // N has no written type, so its function has no result type either; M's function takes over
    // the `i64`.
    EXPECT_EQ(f->result, nullptr);
    EXPECT_EQ(f->loc.line, 1u);
    EXPECT_EQ(f->loc.col, 1u);
    ASSERT_NE(f->body, nullptr);
    EXPECT_EQ(f->body->kind, (u32)STMT_BLOCK);
    EXPECT_EQ(f->body->stmts->kind, (u32)STMT_RETURN);
    // The call names the function by the very text of its name.
    EXPECT_EQ(n->value->callee->name, f->name);
    ASSERT_NE(f->next, nullptr);
    EXPECT_EQ(text(f->next->name, f->next->name_len), "__ct_init_M");
    EXPECT_EQ(dump_type(f->next->result), "i64");
    EXPECT_EQ(f->next->loc.line, 2u);
    EXPECT_EQ(f->next->next, nullptr);

    // Without a block no function is made.
    TextRun direct("const X = 5;");
    // A value that is no real pointer and is never followed; the reader must overwrite it with
    // null when it makes no function.
    AstFn *made = reinterpret_cast<AstFn *>(1);
    // The text starts at `const`, as `@zirk` is read before this call, and so its position has to
    // be passed in.
    AstConst *x = zp::parse_zirk_const(&direct.p, zirk_loc_in("t.zirk", 1, 1), false, &made);
    EXPECT_EQ(made, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(dump_expr(x->value), "5");
    EXPECT_EQ(direct.p.tok.kind, (u32)TOK_EOF);
}

TEST(ParseComp, ZirkConstErrors) {
    expect_module_diags({
        {"@zirk const = 1;", "1:13: expected constant name"},
        {"@zirk const", "1:12: expected constant name"},
        {"@zirk const N = 1\nfn f() { }", "1:18: expected ';'"},
        {"@zirk const N: = 1;", "1:16: expected type"},
        {"@zirk const N = { return 1; }", "1:30: expected ';'"},
    });
}

// ---------------------------------------------------------------------------
// Helpers of the module parser
// ---------------------------------------------------------------------------

TEST(ParseComp, ShaderStageWords) {
    struct Case {
        const char *src;
        u32 stage;
    };
    // The words are no keywords, so what follows decides. `vertex` and `pixel` must have `fn`
    // right behind them, `task` and `mesh` need parentheses first, and `compute` takes either
    // form. Case counts, and so does the whole word: `vertexx` is no stage.
    const Case cases[] = {
        {"vertex fn", AST_STAGE_VERTEX},   {"vertex(1) fn", AST_STAGE_NONE},
        {"pixel fn", AST_STAGE_PIXEL},     {"pixel x", AST_STAGE_NONE},
        {"compute fn", AST_STAGE_COMPUTE}, {"compute(64) fn", AST_STAGE_COMPUTE},
        {"compute x", AST_STAGE_NONE},     {"task fn", AST_STAGE_NONE},
        {"task(32) fn", AST_STAGE_TASK},   {"mesh(1, 2) fn", AST_STAGE_MESH},
        {"mesh fn", AST_STAGE_NONE},       {"vertexx fn", AST_STAGE_NONE},
        {"fn f", AST_STAGE_NONE},          {"Vertex fn", AST_STAGE_NONE},
    };
    for (const Case &c : cases) {
        TextRun r(c.src);
        // A copy, taken before the call, to show that the question itself consumes nothing.
        Token before = r.p.tok;
        EXPECT_EQ(zp::shader_stage_word(&r.p), c.stage) << c.src;
        // The word stays current; only the scanner looked ahead.
        EXPECT_EQ(r.p.tok.text, before.text) << c.src;
        EXPECT_TRUE(r.diags.empty()) << c.src;
    }
}

TEST(ParseComp, ThreadsCalls) {
    TextRun r("value");
    AstExpr *arg = zp::parse_expr(&r.p, 0);
    // Kept in a writable buffer so the test can overwrite it after the call; "foreign_leave" takes
    // 13 characters and its terminator.
    char name[16];
    strcpy(name, "foreign_leave");
    AstExpr *args[1] = {arg};
    SrcLoc at = zirk_loc_in("t.zirk", 3, 7);
    AstExpr *call = zp::threads_call(&r.p, at, name, args, 1);
    // Overwrites all 13 characters but not the terminator. If the call had kept this pointer, the
    // name would now print as a row of x's.
    memset(name, 'x', 13);  // the call keeps its own copy of the name
    args[0] = nullptr;      // and of the argument array
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, (u32)EXPR_CALL);
    EXPECT_EQ(dump_expr(call), "__threads.foreign_leave(" + dump_expr(arg) + ")");
    // All three nodes made (the call, the field and the `__threads` name under it) take the
    // position passed in, so a message about any of them points at the source that caused the
    // call.
    EXPECT_EQ(call->loc.line, 3u);
    EXPECT_EQ(call->callee->loc.col, 7u);
    EXPECT_EQ(call->callee->base->loc.col, 7u);
    EXPECT_TRUE(r.p.threads_used);
    EXPECT_EQ(r.p.threads_loc.line, 3u);

    // The first use keeps its position.
    AstExpr *none = zp::threads_call(&r.p, zirk_loc_in("t.zirk", 9, 1), "check_cancel", nullptr, 0);
    EXPECT_EQ(dump_expr(none), "__threads.check_cancel()");
    EXPECT_EQ(none->args, nullptr);
    EXPECT_EQ(r.p.threads_loc.line, 3u);
}

TEST(ParseComp, ModuleDeclaresType) {
    ModRun r(
        "struct A { }\nenum B { X }\ntagged C { V }\nunion D { x: i64 }\ntype E = i64;\n"
        "component F { }\nfn G() { }\nconst H = 1;\n");
    ASSERT_NE(r.m, nullptr) << joined(r.diags);
    // Structs, enums, tagged unions, unions, aliases and components all count as types.
    for (const char *yes : {"A", "B", "C", "D", "E", "F"})
        EXPECT_TRUE(zp::module_declares_type(r.m, yes, 1)) << yes;
    // Functions and constants don't count, and "AB" makes sure the whole name is compared and not
    // just as many characters as a declared one has.
    for (const char *no : {"G", "H", "Z", "AB"})
        EXPECT_FALSE(zp::module_declares_type(r.m, no, (u32)strlen(no))) << no;
    // Asking without a module is allowed and answers no.
    EXPECT_FALSE(zp::module_declares_type(nullptr, "A", 1));

    // A module's own TaskHandle keeps its name.
    ModRun own("struct TaskHandle { }\nfn f(h: TaskHandle) { }\n");
    ASSERT_NE(own.m, nullptr) << joined(own.diags);
    EXPECT_EQ(dump_type(own.m->fns->params[0].type), "TaskHandle");
}

}  // namespace
