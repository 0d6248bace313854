// Symbol facts: the hover texts of every kind of name, their caps and
// declaration places, and the reporting condition (no facts while probing or
// without an observer).
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// Owned copies of the fields the tests compare, so a fact does not depend on how long the checker
// keeps its buffers. Line and col are the place the fact is reported for, decl_line the line where
// the name was declared.
struct Fact {
    u32 kind;
    std::string name, text, container;
    u32 line, col;
    bool has_value;
    long long value;
    std::string desc;
    u32 decl_line;
};

// Called by the checker once per fact; the facts are appended, so the vector keeps the order of
// the reports. FactsKeepTheCheckOrder and the module-before-component test rely on this.
void keep(const SymbolFact *f, void *user) {
    auto *out = static_cast<std::vector<Fact> *>(user);
    Fact x;
    x.kind = f->kind;
    x.name.assign(f->name, f->name_len);
    x.text = f->text;
    // The container and the description may be null. They then stay empty strings, so a test
    // cannot tell a missing one from an empty one.
    if (f->container) x.container.assign(f->container, f->container_len);
    x.line = f->loc.line;
    x.col = f->loc.col;
    x.has_value = f->has_value;
    x.value = f->value;
    if (f->desc) x.desc.assign(f->desc, f->desc_len);
    x.decl_line = f->decl_loc.line;
    out->push_back(x);
}

// Parses and checks a source in its constructor and keeps the results for the test to look at. The
// observer is gone again when the constructor ends, so two of these in a row do not mix their
// facts.
struct Observed {
    std::vector<Fact> facts;
    std::vector<std::string> diags;
    ZirkArena *arena;
    explicit Observed(const std::string &src) {
        arena = zirk_arena_create(0);
        // If the source does not parse, facts stays empty and diags holds the reason; a test then
        // stops at its first ASSERT_NE on a fact.
        AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
        if (m) {
            zirk_typecheck_observe(m, keep, &facts);
            zirk_typecheck(arena, m, collect_diag, &diags);
            zirk_typecheck_observe(nullptr, nullptr, nullptr);
        }
    }
    ~Observed() { zirk_arena_destroy(arena); }
    // Returns the earliest fact with this kind and name, whether it comes from a declaration or
    // from a use. The pointer goes into facts and is valid as long as that vector is not changed.
    const Fact *first(u32 kind, const std::string &name) const {
        for (const Fact &f : facts)
            if (f.kind == kind && f.name == name) return &f;
        return nullptr;
    }
};

// Of the 45 fields g0 to g44 the text shows g0 to g39 and then counts the remaining 5 in a comment
// line. A struct without fields stays on one line.
TEST(CheckFacts, StructTextIsCappedAtFortyFields) {
    std::string src = "struct Big {";
    // The first field gets no comma before it. The source separates the fields with commas, but
    // the hover text ends each with a semicolon, so the text is built anew and not copied from the
    // source.
    for (int i = 0; i < 45; i++) src += (i ? ", g" : " g") + std::to_string(i) + ": i32";
    src += " }\nstruct E {}\nfn f(b: Big, e: E) {}\n";
    Observed o(src);
    const Fact *big = o.first(11, "Big");
    ASSERT_NE(big, nullptr);
    std::string want = "struct Big {\n";
    for (int i = 0; i < 40; i++) want += "    g" + std::to_string(i) + ": i32;\n";
    want += "    // 5 more\n}";
    EXPECT_EQ(big->text, want);
    const Fact *e = o.first(11, "E");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, "struct E {}");
    EXPECT_EQ(e->decl_line, 2u);
}

// An enum value that is not written follows the one before it, so B after 'A = 1' is 2, and a
// first variant without a value is 0. The integer type is shown where the enum names one, as in
// 'enum K: u8', and left out for D.
TEST(CheckFacts, EnumsVariantsAndValues) {
    Observed o("enum D { A = 1 : \"first one\", B }\nenum K : u8 { X }\nfn f() -> D { let k = K.X; return D.A; }\n");
    const Fact *d = o.first(11, "D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text, "enum D {\n    A = 1,\n    B = 2,\n}");
    const Fact *k = o.first(11, "K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->text, "enum K: u8 {\n    X = 0,\n}");
    const Fact *a = o.first(10, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "D.A = 1");
    EXPECT_TRUE(a->has_value);
    EXPECT_EQ(a->value, 1);
    // The description written after the variant travels in its own field and does not appear in
    // the hover text.
    EXPECT_EQ(a->desc, "first one");
    EXPECT_EQ(a->container, "D");
}

// Covers a method, a function, a field, a local and a parameter in one source. A field's text
// includes its default value, and a local without a written type shows the inferred one, as 'p: P'
// does.
TEST(CheckFacts, FunctionsMethodsAndLocals) {
    Observed o("struct P { x: i32 = 3, s: string = \"q\" }\nfn P.get(*const self) -> i32 { return self.x; }\n"
               "fn add(a: i32, b: i32) -> i32 {\n    var p = P { x: a };\n    let t = \"hi\";\n    return p.get() + t.len;\n}\n");
    const Fact *get = o.first(8, "get");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->text, "fn P.get(*const self) -> i32");
    EXPECT_EQ(get->container, "P");
    const Fact *add = o.first(7, "add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text, "fn add(a: i32, b: i32) -> i32");
    const Fact *x = o.first(9, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->text, "x: i32 = 3");
    EXPECT_EQ(x->container, "P");
    const Fact *p = o.first(1, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "p: P");
    const Fact *a = o.first(2, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "a: i32");
    EXPECT_EQ(a->line, 3u);
    EXPECT_EQ(a->col, 8u);
    // The length of a string is reported like a field, with the built-in type's name as its
    // container.
    const Fact *len = o.first(9, "len");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len->text, "len: i64");
    EXPECT_EQ(len->container, "string");
}

TEST(CheckFacts, UnionsComponentsAndVariadics) {
    // The component has 51 members: 30 props, 20 vars and one state. The hover text stops after
    // 40, which leaves room for all the props and the first 10 vars.
    std::string comp = "component C {\n";
    for (int i = 0; i < 30; i++) comp += "    prop p" + std::to_string(i) + ": i32 = 0;\n";
    for (int i = 0; i < 20; i++) comp += "    var v" + std::to_string(i) + ": i32 = 0;\n";
    comp += "    state on: bool = false;\n}\n";
    Observed o("@profile(t1);\nunion U { a: i32, b: f32 }\n@link(\"c\")\nextern fn vp(...) -> i32;\n" + comp +
               "fn g(u: U) -> i32 { return vp(1); }\n");
    const Fact *u = o.first(11, "U");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->text.rfind("union U {", 0), 0u) << u->text;
    const Fact *vp = o.first(7, "vp");
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->text, "extern fn vp(...) -> i32");
    const Fact *c = o.first(11, "C");
    ASSERT_NE(c, nullptr);
    // Unlike the text of a struct, this one has no line that counts the members left out, and it
    // shows the members without their default values.
    std::string want = "component C {\n";
    for (int i = 0; i < 30; i++) want += "    prop p" + std::to_string(i) + ": i32;\n";
    for (int i = 0; i < 10; i++) want += "    var v" + std::to_string(i) + ": i32;\n";
    want += "}";
    EXPECT_EQ(c->text, want);
}

// The vector's text is worked out from its lanes: 16 lanes of 8 bits make the 128 bits it names.
TEST(CheckFacts, ImportsAndVectors) {
    Observed o("import io from \"std/io\";\nfn f(v: u8x16) { let w: u32x4 = @splat(u32x4, 1); }\n");
    const Fact *io = o.first(12, "io");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->text, "import io from \"std/io\"");
    const Fact *v = o.first(11, "u8x16");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->text, "u8x16: a 128-bit vector of 16 u8 lanes");
}

TEST(CheckFacts, NothingWithoutAnObserver) {
    // The same check without an observer: no fact reaches the last observer.
    std::vector<Fact> facts;
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    const char *src = "struct P { x: i32 }\nfn f(p: P) -> i32 { return p.x; }\n";
    AstModule *m = zirk_parse_source(arena, src, strlen(src), "t.zirk", collect_diag, &diags);
    ASSERT_NE(m, nullptr);
    // The observer is set and withdrawn before the check starts, so a fact in the vector would
    // mean that the checker still held the old registration.
    zirk_typecheck_observe(m, keep, &facts);
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    zirk_typecheck(arena, m, collect_diag, &diags);
    EXPECT_TRUE(facts.empty());
    // An observer of another module sees nothing of this one.
    AstModule *other = zirk_parse_source(arena, src, strlen(src), "u.zirk", collect_diag, &diags);
    // The second module has the same source text, so the check can tell the two apart by the
    // module itself but not by its contents.
    zirk_typecheck_observe(other, keep, &facts);
    zirk_typecheck(arena, m, collect_diag, &diags);
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    EXPECT_TRUE(facts.empty());
    zirk_arena_destroy(arena);
}

// The order follows the check and not the columns: in 'let b = a' the initializer is checked
// first, so the use of a comes before the declaration of b on the same line.
TEST(CheckFacts, FactsKeepTheCheckOrder) {
    Observed o("fn f(a: i32) -> i32 {\n    let b = a;\n    let c = b;\n    return c;\n}\n");
    std::vector<std::string> locals;
    // Kinds up to 4 take in the locals: in these tests 1 is a let or var, 2 a parameter and 4 a
    // name bound by a pattern.
    for (const Fact &f : o.facts)
        if (f.kind <= 4) locals.push_back(f.name + "@" + std::to_string(f.line));
    std::vector<std::string> want = {"a@1", "a@2", "b@2", "b@3", "c@3", "c@4"};
    EXPECT_EQ(locals, want);
}

}  // namespace

namespace {

// `ui.Button { }` in a view tree: the import alias gets its module fact and the
// component its own, both at the node's first character.
TEST(CheckFacts, InstanceThroughImportAliasReportsTheModule) {
    // Built by hand and not through Observed, because the module must be changed between the parse
    // and the check.
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    std::vector<Fact> facts;
    const std::string src = "import ui from \"ui\";\ncomponent Panel {\n    view {\n        ui.Button { }\n    }\n}\n";
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    ASSERT_NE(m, nullptr);
    // The component the compile driver copies in from the imported module.
    AstComponent *origin = zirk_arena_new<AstComponent>(arena);
    origin->name = "Button";
    origin->name_len = 6;
    // The stub carries the dotted name used in the view and points to the component it stands for.
    // It goes to the front of the module's list before the check, so that the lookup of
    // 'ui.Button' finds it.
    AstComponent *stub = zirk_arena_new<AstComponent>(arena);
    stub->name = "ui.Button";
    stub->name_len = 9;
    stub->is_stub = 1;
    stub->stub_origin = origin;
    stub->next = m->components;
    m->components = stub;
    // The import also needs a resolved module; an empty one is enough here. It comes from the same
    // arena as the tree, so it lives until the arena is destroyed.
    m->imports->resolved = zirk_arena_new<AstModule>(arena);
    zirk_typecheck_observe(m, keep, &facts);
    bool ok = zirk_typecheck(arena, m, collect_diag, &diags);
    zirk_typecheck_observe(nullptr, nullptr, nullptr);
    EXPECT_TRUE(ok) << (diags.empty() ? "" : diags[0]);
    const Fact *mod = nullptr, *comp = nullptr;
    for (const Fact &f : facts) {
        if (f.line != 4) continue;
        if (f.kind == 12 && !mod) mod = &f;
        if (f.kind == 11 && !comp) comp = &f;
    }
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->name, "ui");
    EXPECT_EQ(mod->col, 9u);
    EXPECT_EQ(mod->text, "import ui from \"ui\"");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->name, "ui.Button");
    EXPECT_EQ(comp->col, 9u);
    // Both pointers go into the same vector, so comparing the addresses compares the order of the
    // reports.
    EXPECT_TRUE(mod < comp);  // the module first
    zirk_arena_destroy(arena);
}

}  // namespace

namespace {

// A component method's table entry starts with the hidden self: the facts of
// its parameters and its hover text pair each declared parameter with its own
// type.
TEST(CheckFacts, ComponentMethodParametersKeepTheirTypes) {
    // The two declared parameters have different types on purpose: if the pairing were off by one
    // because of self, scale would show the string that belongs to caption.
    Observed o("component Box {\n    prop caption: string = \"\";\n"
               "    fn Box.draw(*self, caption: string, scale: f64) -> i64 { return 1; }\n}\n");
    const Fact *caption = nullptr, *scale = nullptr;
    for (const Fact &f : o.facts) {
        // The prop is called caption too, but it has another kind; asking for kind 2 keeps it from
        // being mistaken for the parameter.
        if (f.kind == 2 && f.name == "caption") caption = &f;
        if (f.kind == 2 && f.name == "scale") scale = &f;
    }
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(caption->text, "caption: string");
    EXPECT_EQ(scale->text, "scale: f64");
    const Fact *draw = o.first(8, "draw");
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->text, "fn Box.draw(*self, caption: string, scale: f64) -> i64");
}

}  // namespace

namespace {

// An expected fact, by kind, name, place and full hover text. The strings are literals, so plain
// pointers are enough.
struct WantFact {
    u32 kind;
    const char *name;
    u32 line, col;
    const char *text;
};

// All five parts must agree in a single fact. Two facts at the same place, such as a field and the
// binding it gives, are told apart by their kind.
bool has_fact(const Observed &o, u32 kind, const std::string &name, u32 line, u32 col, const std::string &text) {
    for (const Fact &f : o.facts)
        if (f.kind == kind && f.name == name && f.line == line && f.col == col && f.text == text) return true;
    return false;
}

// Lists what was really reported, for the message of a failed expectation. A hover text with
// several lines is printed as it is.
std::string all_facts(const Observed &o) {
    std::string s;
    for (const Fact &f : o.facts)
        s += std::to_string(f.line) + ":" + std::to_string(f.col) + " " + std::to_string(f.kind) + " " + f.name + " " +
             f.text + "\n";
    return s;
}

// Goes on after a miss, so one run shows every wanted fact that is absent. Neither the order nor
// additional facts matter here.
void expect_facts(const Observed &o, const WantFact *wants, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const WantFact &w = wants[i];
        EXPECT_TRUE(has_fact(o, w.kind, w.name, w.line, w.col, w.text))
            << w.name << " at " << w.line << ":" << w.col << "\n" << all_facts(o);
    }
}

// Every declaration gets its fact: the members of structs, enums, tagged
// unions and components, the parameters of events and of externs; an
// untyped constant shows its value's type.
TEST(CheckFacts, MembersAndParametersAreDeclared) {
    // Most facts sit on the name itself, but the constant BARE is placed at column 1, where its
    // 'const' begins. The field x shows its default value, whereas the prop caption leaves its own
    // out.
    Observed o("@profile(t1);\n"
               "struct P { x: i64 = 0; y: f64; }\n"
               "enum Color { Red, Green }\n"
               "tagged Shape {\n    Circle { r: f64; }\n    Dot;\n}\n"
               "const BARE = 5;\n"
               "component Box {\n    prop caption: string = \"\";\n    event clicked(n: i64);\n}\n"
               "@link(\"c\")\nextern fn puts(text: *const u8) -> i32;\n");
    const WantFact wants[] = {
        {9, "x", 2, 12, "x: i64 = 0"},
        {9, "y", 2, 24, "y: f64"},
        {10, "Red", 3, 14, "Color.Red = 0"},
        {10, "Green", 3, 19, "Color.Green = 1"},
        {10, "Circle", 5, 5, "Shape.Circle { r: f64; }"},
        {9, "r", 5, 14, "r: f64"},
        {10, "Dot", 6, 5, "Shape.Dot"},
        {6, "BARE", 8, 1, "BARE: i64"},
        {13, "caption", 10, 10, "prop caption: string"},
        {14, "clicked", 11, 11, "event clicked(n: i64)"},
        {2, "n", 11, 19, "n: i64"},
        {2, "text", 14, 16, "text: *const u8"},
    };
    expect_facts(o, wants, sizeof wants / sizeof wants[0]);
}

// The names at their uses: the fields of a struct literal, a variant literal
// and its fields, the fields a match pattern binds (a shorthand field gives
// the binding's fact and the field's), the props given to an instance.
TEST(CheckFacts, LiteralPatternAndInstanceNamesAreUsed) {
    // In the pattern 'Circle { r }' the one r at 8:24 gives two facts, kind 9 for the field and
    // kind 4 for the binding. In 'side: d' they lie apart, at columns 24 and 30. The default 0.0
    // of y is shown as 0.
    Observed o("struct P { x: i64 = 0; y: f64 = 0.0; }\n"
               "tagged Shape {\n    Circle { r: f64; }\n    Square { side: f64; }\n}\n"
               "fn area(s: Shape) -> f64 {\n"
               "    match (s) {\n"
               "        Shape.Circle { r } => { return r; }\n"
               "        Shape.Square { side: d } => { return d; }\n"
               "    }\n"
               "}\n"
               "fn f() -> f64 {\n"
               "    let p = P{ x: 1, y: 2.0 };\n"
               "    let c = Shape.Circle { r: 1.0 };\n"
               "    return p.y;\n"
               "}\n"
               "component Box {\n    prop caption: string = \"\";\n}\n"
               "component App {\n    view {\n        Box { caption: \"hi\"; }\n    }\n}\n");
    const WantFact wants[] = {
        {9, "r", 8, 24, "r: f64"},
        {4, "r", 8, 24, "r: f64"},
        {9, "side", 9, 24, "side: f64"},
        {4, "d", 9, 30, "d: f64"},
        {9, "x", 13, 16, "x: i64 = 0"},
        {9, "y", 13, 22, "y: f64 = 0"},
        {10, "Circle", 14, 19, "Shape.Circle { r: f64; }"},
        {9, "r", 14, 28, "r: f64"},
        {13, "caption", 22, 15, "prop caption: string"},
    };
    expect_facts(o, wants, sizeof wants / sizeof wants[0]);
}

// A dotted match pattern gives its type and its variant their facts, each at
// its own characters, with bindings or without, tagged union or enum.
TEST(CheckFacts, PatternTypesAndVariantsAreUsed) {
    Observed o("tagged Shape {\n    Circle { r: f64; }\n    Square { side: f64; }\n    Dot;\n}\n"
               "enum E { A, B }\n"
               "fn f(s: Shape, e: E) -> f64 {\n"
               "    match (e) { E.A => {} E.B => {} }\n"
               "    match (s) {\n"
               "        Shape.Circle { r } => { return r; }\n"
               "        Shape.Square { side: d } => { return d; }\n"
               "        Shape.Dot => { return 0.0; }\n"
               "    }\n"
               "}\n");
    // Shared by both wanted facts for Shape, since the text of a type is the same wherever it is
    // used.
    const char *shape = "tagged Shape {\n    Circle { r: f64; },\n    Square { side: f64; },\n    Dot,\n}";
    const WantFact wants[] = {
        {11, "E", 8, 17, "enum E {\n    A = 0,\n    B = 1,\n}"},
        {10, "A", 8, 19, "E.A = 0"},
        {10, "B", 8, 29, "E.B = 1"},
        {11, "Shape", 10, 9, shape},
        {10, "Circle", 10, 15, "Shape.Circle { r: f64; }"},
        {11, "Shape", 11, 9, shape},
        {10, "Square", 11, 15, "Shape.Square { side: f64; }"},
        {10, "Dot", 12, 15, "Shape.Dot"},
    };
    expect_facts(o, wants, sizeof wants / sizeof wants[0]);
}

// A constant without a written type: its declaration shows its value's type,
// a use the name alone; a typed one shows its type at both.
TEST(CheckFacts, UntypedConstantAtAUseIsItsName) {
    // Without a written type the use of BARE at 3:24 has just the name as its text, though the
    // declaration worked out i64 from the value 5. The cast after TYPED does not change what is
    // shown for it, which stays i32.
    Observed o("const BARE = 5;\nconst TYPED: i32 = 6;\nfn f() -> i64 { return BARE + TYPED as i64; }\n");
    const WantFact wants[] = {
        {6, "BARE", 1, 1, "BARE: i64"},
        {6, "BARE", 3, 24, "BARE"},
        {6, "TYPED", 2, 1, "TYPED: i32"},
        {6, "TYPED", 3, 31, "TYPED: i32"},
    };
    expect_facts(o, wants, sizeof wants / sizeof wants[0]);
}

}  // namespace
