// The scripting glue of host-driven components: the save and load methods
// made from a component's vars (keys, conversions, groups, refusals with
// their texts), the flat-dispatch unpackers made from its dispatches, the
// view recorder made from its view; and the host program's side: dispatch
// entries, view entries and host entry adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/ast_print.h"
#include "front/fold.h"
#include "front/regions.h"

namespace {

// Parses one module and runs the glue over its components right in the constructor, so a test only
// reads the outcome: rc, the collected diagnostics and the changed tree. rc is 0 on success, -1
// when the glue refused a component or marked its state failed, and -2 when no module came out of
// the parser. The tree lives in the arena and goes with it.
struct Glued {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = nullptr;
    std::vector<std::pair<u32, std::string>> diags;
    int rc = 0;
    // Held as a member so that the text handed to the parser lives as long as the tree made from
    // it.
    std::string src;

    // The callback gets its object back through the user pointer. The message is copied into a
    // std::string here, so the tests can read it after the reporting call has returned.
    static void diag(const Diagnostic *d, void *user) {
        static_cast<Glued *>(user)->diags.push_back({d->severity, d->message});
    }
    // `body` goes inside a component named C, whose glue is made as for a
    // host-driven one.
    explicit Glued(const std::string &decls, const std::string &body)
        : src(decls + "component C {\n" + body + "}\n") {
        // Parser and glue share one callback, so errors() mixes the messages of both in the order
        // they were reported. A test that counts errors therefore also notices an unexpected parse
        // error.
        m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        rc = m ? glue(arena, m, diag, this) : -2;
    }
    // Static and free of the fixture's members, so a test can run it on a module and arena of its
    // own and pass a null callback when it does not look at diagnostics.
    static int glue(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
        // One zeroed state serves all components of the module. Only the arena, module and
        // callback are filled in, and whatever else the glue reads from the state starts as zero.
        ComptimeState st;
        memset(&st, 0, sizeof st);
        st.arena = arena;
        st.module = m;
        st.diag = diag;
        st.user = user;
        // The walk ends at the first refusal, so components later in the list are then left
        // without glue. The failed flag is still looked at after a full walk, because a failure
        // may be recorded there while each call returned true.
        for (AstComponent *c = m->components; c; c = c->next)
            if (!ct_component_glue(&st, c)) return -1;
        return st.failed ? -1 : 0;
    }
    ~Glued() { zirk_arena_destroy(arena); }

    // Names carry a length, so the length is compared first and memcmp then reads exactly that
    // many bytes. A null module gives an empty walk and a null result.
    const AstComponent *comp(const char *name = "C") const {
        for (const AstComponent *c = m ? m->components : nullptr; c; c = c->next)
            if (c->name_len == strlen(name) && memcmp(c->name, name, c->name_len) == 0) return c;
        return nullptr;
    }
    // Keeps the order of the method list. Tests that compare the whole vector therefore check the
    // order and the absence of extra methods along with the names.
    std::vector<std::string> methods(const char *name = "C") const {
        std::vector<std::string> out;
        if (const AstComponent *c = comp(name))
            for (const AstFn *f = c->methods; f; f = f->next) out.emplace_back(f->name, f->name_len);
        return out;
    }
    // Gives the printed form of the first method with that name. A missing one yields a marker
    // such as <no __save>, so a failed search for expected text prints what was absent instead of
    // crashing on a null method.
    std::string dump(const char *method) const {
        const AstComponent *c = comp();
        for (const AstFn *f = c ? c->methods : nullptr; f; f = f->next)
            if (f->name_len == strlen(method) && memcmp(f->name, method, f->name_len) == 0)
                return capture_stream([&](FILE *out) { zirk_ast_dump_fn(f, out, 0); });
        return "<no " + std::string(method) + ">";
    }
    std::string errors() const {
        std::string s;
        for (const auto &d : diags) s += d.second + "\n";
        return s;
    }
    // Adds one for each diagnostic whose severity equals the one asked for; the comparison's bool
    // counts as 0 or 1.
    u32 count(u32 severity) const {
        u32 n = 0;
        for (const auto &d : diags) n += d.first == severity;
        return n;
    }
};

bool has(const std::vector<std::string> &v, const char *name) {
    for (const std::string &s : v)
        if (s == name) return true;
    return false;
}

TEST(SaveGlue, EveryComponentGetsSaveAndLoadAndBecomesSpawnable) {
    Glued none("", "");
    ASSERT_EQ(none.rc, 0) << none.errors();
    EXPECT_EQ(none.methods(), (std::vector<std::string>{"__save", "__load"}));
    EXPECT_TRUE(none.comp()->spawnable);
    // b is a pointer, a type that is refused without the attribute. Success here shows that a
    // skipped var is never held to the rules for saved types, and that no loader is made for it.
    Glued skipped("", "    @serial.skip var a: i64 = 0;\n    @serial.skip var b: *u8;\n");
    ASSERT_EQ(skipped.rc, 0) << skipped.errors();
    EXPECT_EQ(skipped.methods(), (std::vector<std::string>{"__save", "__load"}));
    // The attributes were the glue's: the checker sees none.
    EXPECT_EQ(skipped.comp()->vars[0].attr_count, 0u);
    // The number in a loader's name is the var's position among all vars, not among the saved
    // ones. Here a is 0, s is 1 and skipped, and b is 2, which gives __lv0 and __lv2 with a gap
    // between them.
    Glued two("", "    var a: i64 = 0;\n    @serial.skip var s: i64 = 0;\n    var b: bool = false;\n");
    ASSERT_EQ(two.rc, 0) << two.errors();
    EXPECT_EQ(two.methods(), (std::vector<std::string>{"__save", "__lv0", "__lv2", "__load"}));
}

TEST(SaveGlue, ScalarsTravelAsTheirSlotTypesAndComeBackConverted) {
    // The four vars sit at positions 0 to 3, so __lv0 loads the i64, __lv1 the i32, __lv2 the enum
    // and __lv3 the u8. The i64 needs no conversion, while each of the others must name its own
    // type in its loader.
    Glued g("enum Mark { A, B }\n", "    var a: i64 = 0;\n    var b: i32 = 0;\n    var c: Mark = Mark.A;\n    var d: u8 = 0;\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    std::string save = g.dump("__save");
    EXPECT_NE(save.find("\"a\""), std::string::npos) << save;
    std::string lv0 = g.dump("__lv0"), lv1 = g.dump("__lv1"), lv2 = g.dump("__lv2"), lv3 = g.dump("__lv3");
    EXPECT_EQ(lv0.find(" as "), std::string::npos) << lv0;  // i64 straight from its temporary
    EXPECT_NE(lv1.find("i32"), std::string::npos) << lv1;
    EXPECT_NE(lv2.find("unsigned"), std::string::npos) << lv2;
    EXPECT_NE(lv2.find("Mark"), std::string::npos) << lv2;
    EXPECT_NE(lv3.find("u8"), std::string::npos) << lv3;
}

TEST(SaveGlue, GroupsForStructsArraysAndOptionals) {
    // One var for each kind of group: p a struct, a an array and o an optional of a struct. P also
    // has a field whose name starts with two underscores, which must stay out of the saved form.
    Glued g("struct P { x: i64; __hidden: i64; y: f64; }\n",
            "    var p: P = P { x: 0; __hidden: 0; y: 0.0 };\n    var a: [4]i32;\n    var o: ?P = null;\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    std::string save = g.dump("__save");
    EXPECT_EQ(save.find("__hidden"), std::string::npos) << save;
    // The array of four is keyed by index, so the keys run from 0 to 3 and there is no key 4. The
    // keys some and value belong to the optional. The quotes are part of the search, so a bare
    // digit elsewhere in the dump does not match.
    for (const char *k : {"\"0\"", "\"3\"", "\"some\"", "\"value\""}) EXPECT_NE(save.find(k), std::string::npos) << k;
    EXPECT_EQ(save.find("\"4\""), std::string::npos);
    // A struct is read into a copy and stored back only when every field was read.
    std::string lv0 = g.dump("__lv0");
    EXPECT_NE(lv0.find("__c0"), std::string::npos) << lv0;
}

TEST(SaveGlue, RefusalsNameTheVarAndWhy) {
    struct Case {
        const char *decls, *var, *message;
    };
    // Each row is compiled as a component with a single var. The length rule has two sides: 2000
    // is a literal but above 1024, while N is only 4 but is refused because it is a name and not a
    // literal.
    const Case cases[] = {
        {"", "var p: *u8;", "var 'p' of 'C' cannot be saved: a pointer has no saved form yet; mark it @serial.skip"},
        {"", "var s: []const u8;", "var 's' of 'C' cannot be saved: a slice has no saved form yet; mark it @serial.skip"},
        {"", "var a: [2000]i64;", "a fixed array without a literal length up to 1024"},
        {"const N: i64 = 4;\n", "var a: [N]i64;", "a fixed array without a literal length up to 1024"},
        {"", "var o: ??i64 = null;", "an optional of that type has no saved form"},
        {"", "var o: ?*u8 = null;", "var 'o' of 'C' cannot be saved: a pointer has no saved form"},
        {"tagged T { A { x: i64; } B { y: i64; } }\n", "var t: T;", "a tagged union has no saved form"},
        {"struct Vec { data: *i64; len: i64; cap: i64; }\n", "var v: Vec;", "a Vec has no saved form"},
        {"", "var c: color;", "of a type with no saved form has no saved form"},
        {"", "var f: fn(i64) -> i64;", "a function pointer has no saved form"},
    };
    for (const Case &c : cases) {
        Glued g(c.decls, std::string("    ") + c.var + "\n");
        EXPECT_NE(g.rc, 0) << c.var;
        EXPECT_NE(g.errors().find(c.message), std::string::npos) << c.var << "\n" << g.errors();
        // Exactly one error means the refusal is not repeated for the same var and is not followed
        // by errors that merely result from it.
        EXPECT_EQ(g.count(DIAG_ERROR), 1u) << c.var << "\n" << g.errors();
    }
    // Seventeen levels below the var.
    std::string decls;
    // Builds a chain in which S0 holds S1, S1 holds S2 and so on until S17, which holds the i64.
    // Starting at the var's type S0, seventeen field steps lead to S17.
    for (int i = 0; i < 18; i++)
        decls += "struct S" + std::to_string(i) + " { " + (i == 17 ? std::string("v: i64;") : "n: S" + std::to_string(i + 1) + ";") + " }\n";
    Glued deep(decls, "    var s: S0;\n");
    EXPECT_NE(deep.errors().find("a type nested this deep"), std::string::npos) << deep.errors();
}

TEST(SaveGlue, SerialAttributesOtherThanSkipAndRenameAreRefused) {
    // The attributes cover a rename with a number, a rename with two names, an unknown serial
    // attribute and a skip with an argument. All four get the same message, which spells out the
    // two accepted forms.
    for (const char *attr : {"@serial.rename(1)", "@serial.rename(\"a\", \"b\")", "@serial.keep", "@serial.skip(1)"}) {
        Glued g("", std::string("    ") + attr + " var a: i64 = 0;\n");
        EXPECT_NE(g.rc, 0) << attr;
        EXPECT_NE(g.errors().find("var 'a' of 'C': a component var takes @serial.skip or @serial.rename(\"name\")"), std::string::npos)
            << attr << "\n" << g.errors();
    }
}

// Keys holding quotes, backslashes and braces reach the stream as written and
// never end the generated literal.
TEST(SaveGlue, RenameKeysAreEscapedIntoTheGeneratedLiterals) {
    // Two layers of escapes are at work. After the C++ compiler the module reads a\"b\\c\{d\}
    // between its quotes, and the key this stands for is a"b\c{d}, with plain quote, backslash and
    // braces.
    Glued g("", "    @serial.rename(\"a\\\"b\\\\c\\{d\\}\") var x: i64 = 0;\n    var y: i64 = 0;\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    // The exact list shows that the odd key adds no method and loses none. Loaders are numbered by
    // position, so renaming x does not change the name __lv0 either.
    EXPECT_EQ(g.methods(), (std::vector<std::string>{"__save", "__lv0", "__lv1", "__load"}));
    std::string save = g.dump("__save");
    // The dump writes a string's bytes as they are: the key survived whole.
    EXPECT_NE(save.find("\"a\"b\\c{d}\""), std::string::npos) << save;
    EXPECT_NE(save.find("\"y\""), std::string::npos) << save;
    // The rename changes the key of `has`, not the name given to `retyped`.
    std::string load = g.dump("__load");
    EXPECT_NE(load.find("\"x\""), std::string::npos) << load;
}

TEST(DispatchGlue, UnpackersOnlyWhereSlotsAreNotEnough) {
    // Four dispatches, each for one case: speed passes a plain scalar, place takes a struct,
    // where_ returns an optional, and ghost takes a struct but has no method to call. Only place
    // and where_ may get an unpacker.
    Glued g("struct Pos { x: i64; y: i64; }\n",
            "    @dispatch fn speed(v: f64);\n    @dispatch fn place(p: Pos) -> bool;\n    @dispatch fn where_() -> ?i64;\n"
            "    @dispatch fn ghost(p: Pos);\n"
            "    fn speed(v: f64) {}\n    fn place(p: Pos) -> bool { return p.x > 0; }\n"
            "    fn where_() -> ?i64 { return null; }\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    std::vector<std::string> ms = g.methods();
    EXPECT_TRUE(has(ms, "__dx_place"));
    EXPECT_TRUE(has(ms, "__dxn_place"));  // its row sizes, which the host's flat dispatch checks
    EXPECT_TRUE(has(ms, "__dx_where_"));
    EXPECT_FALSE(has(ms, "__dx_speed"));   // scalars only
    EXPECT_FALSE(has(ms, "__dx_ghost"));   // no method of its name
    bool reader = false, helpers = false;
    // Row readers and float helpers are functions of the module, not methods of the component, so
    // they are looked for in the module's own list. The reader's name holds the component and the
    // dispatch, and rfind from position 0 tests for that prefix.
    for (const AstFn *f = g.m->fns; f; f = f->next) {
        std::string n(f->name, f->name_len);
        reader = reader || n.rfind("__dx_C_place_", 0) == 0;
        helpers = helpers || n == "__dxf_f64_bits";
    }
    EXPECT_TRUE(reader);
    EXPECT_TRUE(helpers);
}

// A dispatch the host cannot reach is said at compile time, not left for
// the host to find missing.
TEST(DispatchGlue, ADispatchThatCannotCrossIsWarned) {
    // A pointer parameter cannot cross. The glue still succeeds with rc 0, so the component stays
    // usable: the outcome is one warning that names the parameter, and no unpacker for poke.
    Glued g("", "    @dispatch fn poke(p: *i64) -> bool;\n    fn poke(p: *i64) -> bool { return true; }\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    EXPECT_EQ(g.count(DIAG_WARNING), 1u) << g.errors();
    EXPECT_NE(g.errors().find("dispatch 'poke' of host-driven component 'C' cannot be called by the host: parameter 'p' does not cross"),
              std::string::npos)
        << g.errors();
    EXPECT_FALSE(has(g.methods(), "__dx_poke"));
}

TEST(DispatchGlue, TwoComponentsShareOneSetOfFloatHelpers) {
    // Both components take a struct with an f64 field, so each of them alone would call for the
    // float helpers.
    std::string src =
        "struct P { x: f64; }\n"
        "component A { @dispatch fn f(p: P);\n fn f(p: P) {} }\n"
        "component B { @dispatch fn g(p: P);\n fn g(p: P) {} }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    // Both components are handled in one call, with one state and one module, so the helpers made
    // for the first are already in the function list when the second is reached.
    EXPECT_EQ(Glued::glue(arena, m, nullptr, nullptr), 0);
    u32 helpers = 0;
    // 14 is the length of __dxf_f64_bits. Comparing it first keeps memcmp within the name and
    // keeps longer names with the same start from being counted.
    for (const AstFn *f = m->fns; f; f = f->next) helpers += f->name_len == 14 && memcmp(f->name, "__dxf_f64_bits", 14) == 0;
    EXPECT_EQ(helpers, 1u);
    zirk_arena_destroy(arena);
}

// Only a statement calling a function of a host import, directly inside a
// block, makes a component host-driven.
TEST(DispatchGlue, OnlyHostImportCallsMakeAComponentHostDriven) {
    struct Case {
        const char *block;
        bool hosted, only;  // only: nothing but host generator calls
    };
    // One direct host call is enough to make the component hosted, and a call into another module
    // beside it clears only the second answer. A call inside an if, a call whose result is bound
    // by let, and a call without a module name do not count.
    const Case cases[] = {
        {"@zirk { game.gen(); }", true, true},
        {"@zirk { game.gen(); game.more(); }", true, true},
        {"@zirk { game.gen(); other.gen(); }", true, false},
        {"@zirk { other.gen(); }", false, false},
        {"@zirk { if (true) { game.gen(); } }", false, false},
        {"@zirk { let x = game.gen(); }", false, false},
        {"@zirk { gen(); }", false, false},
    };
    for (const Case &c : cases) {
        // The unquoted host makes game a host import, while other is an ordinary module named by a
        // quoted path. The questions are asked of the freshly parsed tree, and no glue is run.
        std::string src = std::string("import game from host;\nimport other from \"other\";\ncomponent C { ") + c.block + "\n var a: i64 = 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", nullptr, nullptr);
        ASSERT_NE(m, nullptr) << c.block;
        EXPECT_EQ(ct_component_hosted(m, m->components), c.hosted) << c.block;
        EXPECT_EQ(ct_component_only_host_calls(m, m->components), c.only) << c.block;
        zirk_arena_destroy(arena);
    }
}

// A script (or host program) module t.zirk and the module it imports as
// `hud` (or `game`), linked as the compile driver links them.
struct Linked {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *dep = nullptr, *m = nullptr;
    std::vector<std::pair<u32, std::string>> diags;
    std::string dep_src, src;
    // Kept in the object because tests make several calls on it after construction. Its user
    // pointer is the object itself, so a Linked must stay at its address for as long as those
    // calls can report diagnostics.
    ComptimeState st;

    static void diag(const Diagnostic *d, void *user) {
        static_cast<Linked *>(user)->diags.push_back({d->severity, d->message});
    }
    // Only parses and links; unlike Glued it leaves the glue to the test, which may call another
    // generator instead. An import under the alias hud or game is resolved to the dependency, and
    // an import under any other alias is left as the parser made it.
    Linked(const std::string &dep_text, const std::string &text, const char *dep_path = "hud.zirk")
        : dep_src(dep_text), src(text) {
        dep = zirk_parse_source(arena, dep_src.c_str(), dep_src.size(), dep_path, diag, this);
        m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        for (AstImport *im = m ? m->imports : nullptr; im; im = im->next)
            if ((im->alias_len == 3 && memcmp(im->alias, "hud", 3) == 0) || (im->alias_len == 4 && memcmp(im->alias, "game", 4) == 0))
                im->resolved = dep;
        memset(&st, 0, sizeof st);
        st.arena = arena;
        st.module = m;
        st.diag = diag;
        st.user = this;
    }
    ~Linked() { zirk_arena_destroy(arena); }
    // Runs over the components of the main module only. The dependency is never given glue here,
    // so whatever the main module expects to find in it must be written out in its source.
    int glue() {
        for (AstComponent *c = m->components; c; c = c->next)
            if (!ct_component_glue(&st, c)) return -1;
        return st.failed ? -1 : 0;
    }
    const AstComponent *comp(const char *name = "C") const {
        for (const AstComponent *c = m ? m->components : nullptr; c; c = c->next)
            if (c->name_len == strlen(name) && memcmp(c->name, name, c->name_len) == 0) return c;
        return nullptr;
    }
    static std::string dump(const AstFn *f) {
        return capture_stream([&](FILE *out) { zirk_ast_dump_fn(f, out, 0); });
    }
    std::string method(const char *name, const char *comp_name = "C") const {
        const AstComponent *c = comp(comp_name);
        for (const AstFn *f = c ? c->methods : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return dump(f);
        return "<no " + std::string(name) + ">";
    }
    std::string fn(const char *name) const {
        for (const AstFn *f = m->fns; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return dump(f);
        return "<no " + std::string(name) + ">";
    }
    // Counts every function of that name rather than stopping at the first, which is what lets a
    // test show that a shared function was made once and not once per use.
    u32 fn_count(const char *name) const {
        u32 n = 0;
        for (const AstFn *f = m->fns; f; f = f->next) n += f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0;
        return n;
    }
    std::string errors() const {
        std::string s;
        for (const auto &d : diags) s += d.second + "\n";
        return s;
    }
    u32 count(u32 severity) const {
        u32 n = 0;
        for (const auto &d : diags) n += d.first == severity;
        return n;
    }
};

// Stands for the host module after its own compile. The props with a default, title and on, each
// have a __dv_ function named after component and prop, which the recorder calls when a view
// leaves the prop out. The props n and v have no default, so a view must give them.
const char k_hud[] =
    "pub component Panel { prop title: string = \"hi\"; prop n: i64; event click(); slot children; slot footer; }\n"
    "pub component Cell { prop v: i64; prop on: bool = false; event press(k: i64); }\n"
    "pub fn __dv_Panel_title() -> string { return \"hi\"; }\n"
    "pub fn __dv_Cell_on() -> bool { return false; }\n";

TEST(ViewGlue, AViewIsRecordedNodeByNodeWithItsLoopsAndBindings) {
    // Panel leaves out title and the first Cell leaves out on, so both default functions must be
    // called. The view binds two events: click on the Panel and press on the Cell in the loop. The
    // Cell in the footer slot binds none.
    Linked g(k_hud,
             "import hud from host;\n"
             "component C {\n"
             "    var count: i64 = 3;\n"
             "    fn pressed(k: i64) { count = k; }\n"
             "    fn clicked() {}\n"
             "    view {\n"
             "        hud.Panel { n: count; click: clicked;\n"
             "            for (i in 0..count) { hud.Cell { v: i; key: i; press: pressed; } }\n"
             "            slot footer { hud.Cell { v: 9; on: true; } };\n"
             "        }\n"
             "    }\n"
             "}\n");
    ASSERT_NE(g.m, nullptr) << g.errors();
    ASSERT_EQ(g.glue(), 0) << g.errors();
    EXPECT_TRUE(g.comp()->has_view_code);
    std::string view = g.method("__view");
    // One node call per instance, sites counted from 1 across the view;
    // the props' own expressions put back, a default from the host module.
    for (const char *want : {"__vw_hud_Panel", "hud.__dv_Panel_title", "__serial.vloop", "__serial.vnext", "__serial.vend",
                             "\"children\"", "\"footer\"", "__serial.von", "\"click\"", "\"press\"", "hud.__dv_Cell_on"})
        EXPECT_NE(view.find(want), std::string::npos) << want << "\n" << view;
    // The expressions count and i are ordinary script code, and the finished recorder must hold
    // them directly, with no __vx name left in their place.
    EXPECT_EQ(view.find("__vx"), std::string::npos) << view;
    // The Cell node function is made once for both Cell instances.
    EXPECT_EQ(g.fn_count("__vw_hud_Cell"), 1u);
    EXPECT_EQ(g.fn_count("__vw_hud_Panel"), 1u);
    std::string cell = g.fn("__vw_hud_Cell");
    EXPECT_NE(cell.find("\"hud.Cell\""), std::string::npos) << cell;
    // The bound events became wrappers the host dispatches to.
    EXPECT_NE(g.method("__ve0").find("clicked"), std::string::npos);
    // Wrappers are numbered across the whole view in the order the bindings are met: click of the
    // outer Panel is 0, and press of the Cell inside it is 1.
    EXPECT_NE(g.method("__ve1").find("pressed"), std::string::npos);
    u32 wrappers = 0;
    // The component writes no dispatch of its own, so the entries counted here were added by the
    // glue. Two bindings in the view give two wrappers.
    for (u32 i = 0; i < g.comp()->dispatch_count; i++) wrappers += memcmp(g.comp()->dispatches[i].name, "__ve", 4) == 0;
    EXPECT_EQ(wrappers, 2u);
}

TEST(ViewGlue, ASecondComponentReusesTheNodeFunctions) {
    // A uses Cell once and B uses it twice. The node function is made in the module while A is
    // handled, and B's recorder calls that same function for both of its nodes.
    Linked g(k_hud,
             "import hud from host;\n"
             "component A { view { hud.Cell { v: 1; } } }\n"
             "component B { view { hud.Cell { v: 2; } hud.Cell { v: 3; } } }\n");
    ASSERT_EQ(g.glue(), 0) << g.errors();
    EXPECT_EQ(g.fn_count("__vw_hud_Cell"), 1u);
    std::string b = g.method("__view", "B");
    EXPECT_NE(b.find("__vw_hud_Cell"), std::string::npos) << b;
}

// A view the glue cannot record is an error at the node, never an empty
// view; the other refusals keep their own texts.
TEST(ViewGlue, ViewsThatCannotBeRecordedAreSaidAtTheNode) {
    struct Case {
        const char *view, *message;
    };
    // Each view breaks one rule: a missing prop, an unknown prop, an unknown component, a handler
    // that is not a name, an unknown slot, content in a component without a children slot, and a
    // component of the script itself.
    const Case cases[] = {
        {"hud.Cell { }", "the view of component 'C' cannot be recorded for its host: hud.Cell needs its prop 'v', which has no default"},
        {"hud.Cell { v: 1; size: 2; }", "cannot be recorded for its host: hud.Cell declares no prop or event 'size'"},
        {"hud.Nope { v: 1; }", "cannot be recorded for its host: 'hud.Nope' is not a component it can find"},
        {"hud.Cell { v: 1; press: 3; }", "cannot be recorded for its host: the handler of its event 'press' is not a function name"},
        {"hud.Panel { n: 1; slot header { hud.Cell { v: 1; } }; }", "cannot be recorded for its host: hud.Panel declares no slot 'header'"},
        {"hud.Cell { v: 1; hud.Cell { v: 2; } }", "hud.Cell takes no content: it declares no `slot children;`"},
        {"Own { }", "a script's view holds host widgets only: 'Own' is the script's own component"},
    };
    for (const Case &c : cases) {
        // Own is declared in every case but used only by the last, where the name must resolve to
        // a real component so that the refusal is about whose component it is.
        Linked g(k_hud, std::string("import hud from host;\ncomponent Own { }\ncomponent C {\n    view { ") + c.view + " }\n}\n");
        ASSERT_NE(g.m, nullptr) << c.view << g.errors();
        EXPECT_NE(g.glue(), 0) << c.view;
        EXPECT_NE(g.errors().find(c.message), std::string::npos) << c.view << "\n" << g.errors();
        EXPECT_EQ(g.count(DIAG_ERROR), 1u) << c.view << "\n" << g.errors();
        // A refused view still counts as a view on the component, so a failure cannot be mistaken
        // for a component that has none.
        EXPECT_TRUE(g.comp()->has_view_code) << c.view;
    }
    // The same hud module with the same Cell, but imported by a quoted path instead of from host.
    // The alias still resolves, so the refusal comes from the kind of import and not from a
    // component that was not found.
    Linked other(k_hud, "import hud from \"hud\";\ncomponent C { view { hud.Cell { v: 1; } } }\n");
    EXPECT_NE(other.glue(), 0);
    EXPECT_NE(other.errors().find("'hud.Cell' is another module's component"), std::string::npos) << other.errors();
}

TEST(ViewEntries, TypedNodesAndFireFunctionsOfTheWidgets) {
    // Two components are added that must not become widgets: Hidden is not pub, and Raw is pub but
    // has a pointer prop. Each is passed over without making the call fail, since Panel and Cell
    // remain.
    Linked g(k_hud + std::string("component Hidden { prop x: i64; }\npub component Raw { prop p: *u8; }\n"),
             "import hud from \"hud\";\nfn main() {}\n");
    ASSERT_TRUE(ct_view_entries(&g.st, zirk_loc_in("t.zirk", 1, 1), "hud", 3, g.dep, "vm", 2)) << g.errors();
    std::vector<std::string> structs;
    for (const AstStruct *s = g.m->structs; s; s = s->next) structs.emplace_back(s->name, s->name_len);
    // The order is part of the check: one props struct for each accepted widget as declared, then
    // the node and view types shared by them. The names start with the alias given in the call.
    EXPECT_EQ(structs, (std::vector<std::string>{"hud_PanelProps", "hud_CellProps", "hud_Node", "hud_View"}));
    ASSERT_NE(g.m->tagged, nullptr);
    EXPECT_EQ(std::string(g.m->tagged->name, g.m->tagged->name_len), "hud_Widget");
    std::string view = g.fn("view_hud");
    EXPECT_NE(view.find("\"Panel\nCell\""), std::string::npos) << view;  // the kinds the view knows, not Hidden or Raw
    // A fire function is named after the alias, the widget and the event, so each event of a
    // widget gets a function of its own.
    std::string fire = g.fn("fire_hud_Cell_press");
    for (const char *want : {"view_handler", "\"press\"", "dispatch_call", "__name", "Gone"})
        EXPECT_NE(fire.find(want), std::string::npos) << want << "\n" << fire;
    EXPECT_NE(g.fn("fire_hud_Panel_click"), "<no fire_hud_Panel_click>");
    // With a single component that is not pub there is nothing to make entries for, and the call
    // then fails with a message instead of producing an empty set.
    Linked none("component Hidden { prop x: i64; }\n", "import hud from \"hud\";\nfn main() {}\n");
    EXPECT_FALSE(ct_view_entries(&none.st, zirk_loc_in("t.zirk", 1, 1), "hud", 3, none.dep, "vm", 2));
    EXPECT_NE(none.errors().find("vm.gen_view: 'hud' declares no widget"), std::string::npos) << none.errors();
}

TEST(ViewEntries, TheWidgetTestGivesItsReason) {
    struct Case {
        const char *widget, *reason;
    };
    const Case cases[] = {
        {"pub component W { prop p: *u8; }", "its prop 'p' is a pointer"},
        {"pub component W { prop p: []const u8; }", "its prop 'p' is a slice"},
        {"pub component W { prop n: i64 = count(); }", "the default of its prop 'n' is not a constant a script can compute"},
        {"pub component W { event e(q: *i64); }", "parameter 'q' of its event 'e' is a pointer"},
        {"pub component W { prop n: i64 = 3; event e(k: i64); }", ""},
    };
    for (const Case &c : cases) {
        // The function count is added to each module so that the default count() names something
        // real. Its refusal is then about the default being a call, not about an unknown name.
        Linked g(std::string(c.widget) + "\nfn count() -> i64 { return 1; }\n", "import hud from \"hud\";\n");
        GlueTypeLookup lk;
        memset(&lk, 0, sizeof lk);
        lk.st = &g.st;
        // The lookup works in the widget's own module, because the types in a widget's props and
        // events are written with the names of that module.
        lk.m = g.dep;
        lk.alias = "hud";
        lk.alias_len = 3;
        char why[600] = "";
        bool ok = ct_widget_ok(&lk, g.dep->components, why, sizeof why);
        EXPECT_EQ(ok, c.reason[0] == 0) << c.widget << ": " << why;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.widget << ": " << why;
    }
}

// Generators for the dispatch entries. gen emits four plain signatures, looped emits from a loop
// and a condition, twice repeats a name, nothing emits none, and takes has a parameter, which an
// entry generator may not have.
const char k_game[] =
    "pub struct Pos { x: i64; y: i64; }\n"
    "pub @zirk fn gen() {\n"
    "    @emit @dispatch fn place(p: Pos) -> bool;\n"
    "    @emit @dispatch fn hit(n: i32, who: string) -> bool;\n"
    "    @emit @dispatch fn speed(v: f64);\n"
    "    @emit @dispatch fn corner() -> ?Pos;\n"
    "}\n"
    "pub const FAST: bool = false;\n"
    "pub @zirk fn looped() {\n"
    "    for (n in [1, 2, 3]) {\n"
    "        if (n == 2) { @emit @dispatch fn tick(); }\n"
    "        if (n == 4) { @emit @dispatch fn tock(); }\n"
    "    }\n"
    "    if (FAST) { @emit @dispatch fn fast(); } else { @emit @dispatch fn slow(d: f64) -> i64; }\n"
    "    @emit fn thrown() {}\n"
    "}\n"
    "pub @zirk fn twice() {\n"
    "    comptime for (n in [1, 2]) { @emit @dispatch fn tick(); }\n"
    "}\n"
    "pub @zirk fn nothing() { }\n"
    "pub @zirk fn takes(x: i64) { }\n";

// The entries of `@dispatch_entries game.<gen>` in t.zirk, made by the
// engine's run of the module's block.
struct Entries : Linked {
    // The engine's own result, or -2 when either module failed to parse and the engine was not
    // run.
    int rc;
    // The base class parses and links both modules before this body runs, so the engine starts
    // with the import of game already resolved.
    explicit Entries(const char *gen)
        : Linked(k_game, std::string("import game from \"game\";\n@zirk {\n    @emit @dispatch_entries(game.") + gen + ");\n}\n",
                 "game.zirk") {
        AstModule *deps[1] = {dep};
        // The generator's module as the compile driver prepares it first.
        if (dep) zirk_fold_consts(arena, dep);
        rc = m && dep ? zirk_comptime_exec_with_deps(arena, m, deps, 1, diag, this) : -2;
    }
};

TEST(DispatchEntries, OneTypedEntryPerDispatchTheGeneratorEmits) {
    Entries g("gen");
    ASSERT_EQ(g.rc, 0) << g.errors();
    // Plain: the kinds text and the slots of an i32 and a string.
    std::string hit = g.fn("hit");
    for (const char *want : {"vm.dispatch_call", "\"hit\"", "\"isi\"", "dispatch_string_arg", "dispatch_result"})
        EXPECT_NE(hit.find(want), std::string::npos) << want << "\n" << hit;
    std::string speed = g.fn("speed");
    EXPECT_NE(speed.find("host_f64_bits"), std::string::npos) << speed;
    // The kinds text has one letter per parameter and a last one for the result. hit takes an i32
    // and a string and returns a bool, which gives isi; speed takes an f64 and returns nothing,
    // which gives dv.
    EXPECT_NE(speed.find("\"dv\""), std::string::npos) << speed;
    // Flat: an aggregate argument or result goes through packers.
    std::string place = g.fn("place");
    EXPECT_NE(place.find("vm.dispatch_flat"), std::string::npos) << place;
    EXPECT_NE(place.find("__gd_place_pack"), std::string::npos) << place;
    // Two separate checks: the unpacker for the optional struct exists as a function of the
    // module, and the entry corner calls it.
    EXPECT_NE(g.fn("__gd_corner_unpack"), "<no __gd_corner_unpack>");
    EXPECT_NE(g.fn("corner").find("__gd_corner_unpack"), std::string::npos);
    for (const AstFn *f = g.m->fns; f; f = f->next)
        if (f->name_len == 3 && memcmp(f->name, "hit", 3) == 0) {
            EXPECT_FALSE(f->is_pub);
        }
}

TEST(DispatchEntries, TheGeneratorRunsSoComputedDispatchesGetEntries) {
    Entries g("looped");
    ASSERT_EQ(g.rc, 0) << g.errors();
    // The loop emits tick for its one matching item, the condition slow.
    EXPECT_EQ(g.fn_count("tick"), 1u);
    // None of 1, 2 and 3 equals 4, so tock is never emitted, and FAST is false, so the condition
    // takes its else branch. An entry for either name would mean the body had been read without
    // being run.
    EXPECT_EQ(g.fn_count("tock"), 0u);
    EXPECT_EQ(g.fn_count("fast"), 0u);
    std::string slow = g.fn("slow");
    EXPECT_NE(slow.find("\"slow\""), std::string::npos) << slow;
    EXPECT_NE(slow.find("\"di\""), std::string::npos) << slow;
    // What the run emitted besides dispatches is not kept.
    EXPECT_EQ(g.fn_count("thrown"), 0u);
    EXPECT_EQ(g.fn_count("__scratch"), 0u);
}

TEST(DispatchEntries, RefusalsAreReportedAtCompileTime) {
    struct Case {
        const char *gen, *message;
    };
    // These go through the whole engine run. twice emits tick for each of two items, and the
    // second is refused as a duplicate. A generator with a parameter and one that does not exist
    // get the same opening message.
    const Case cases[] = {
        {"twice", "vm.gen_dispatch: 'game.twice' emits dispatch 'tick' twice"},
        {"nothing", "vm.gen_dispatch: 'game.nothing' emits no dispatch, so there is nothing to call"},
        {"takes", "@dispatch_entries takes a generator of an imported module (a pub @zirk fn without parameters): `m.g`"},
        {"absent", "@dispatch_entries takes a generator of an imported module"},
    };
    for (const Case &c : cases) {
        Entries g(c.gen);
        EXPECT_NE(g.rc, 0) << c.gen;
        EXPECT_NE(g.errors().find(c.message), std::string::npos) << c.gen << "\n" << g.errors();
    }
    struct Sig {
        const char *params, *result, *message;
    };
    // These signatures are given straight to the entry maker, one step below the generators, so
    // each type rule can be tried without a generator that emits it.
    const Sig sigs[] = {
        {"p: *i64", nullptr, "vm.gen_dispatch: parameter 'p' of dispatch 'd' does not cross to a script: "},
        {"", "i64 or Err", "vm.gen_dispatch: dispatch 'd' returns a T or E, which a dispatch can't"},
        {"", "*u8", "vm.gen_dispatch: dispatch 'd' returns a type that does not cross to a script: "},
        {"q: other.Hidden", nullptr, "the game cannot name other.Hidden"},
    };
    for (const Sig &sg : sigs) {
        // The signature is written as a function's, whose types a dispatch takes over.
        std::string decl = std::string("import other from \"other\";\nenum Err { Bad }\nfn d(") + sg.params + ")" +
                           (sg.result ? std::string(" -> ") + sg.result : "") + " {}\n";
        Linked g(decl, "import game from \"game\";\n", "game.zirk");
        ASSERT_NE(g.dep, nullptr) << decl << g.errors();
        // The parser takes an explicit length, and 30 is the size of this text with its newline.
        // The two must be changed together.
        AstModule *other = zirk_parse_source(g.arena, "pub struct Hidden { a: i64; }\n", 30, "other.zirk", nullptr, nullptr);
        // The generator's module can name other.Hidden because it imports other. The module asking
        // for entries imports only game, so it has no name for that type, and that is what the
        // last signature tests.
        for (AstImport *im = g.dep->imports; im; im = im->next) im->resolved = other;
        const AstFn *f = g.dep->fns;
        // A dispatch put together by hand: zeroed, given the name d, and pointed at the parameters
        // and result of the parsed function. Those are borrowed from the tree, so they are valid
        // only while the arena of g lives.
        AstDispatch dd;
        memset(&dd, 0, sizeof dd);
        dd.name = "d";
        dd.name_len = 1;
        dd.params = f->params;
        dd.param_count = f->param_count;
        dd.result = f->result;
        const AstDispatch *d = &dd;
        CtEntryOptions opt;
        memset(&opt, 0, sizeof opt);
        opt.module = g.dep;
        EXPECT_FALSE(ct_dispatch_entry(&g.st, zirk_loc_in("t.zirk", 2, 1), "game", 4, g.dep, d, &opt, "vm", 2)) << sg.params;
        EXPECT_NE(g.errors().find(sg.message), std::string::npos) << sg.params << "\n" << g.errors();
    }
}

const char k_lib[] =
    "pub struct Pos { x: i64; y: i64; }\n"
    "pub enum Err { Bad, Worse }\n"
    "pub fn plain(a: i32, s: string) -> bool { return a > 0; }\n"
    "pub fn maybe(a: i64) -> ?i64 { return null; }\n"
    "pub fn fallible(a: i64) -> i64 or Err { return a; }\n"
    "pub fn shift(p: Pos) -> Pos { return p; }\n"
    "pub fn floats(a: f32, b: f64) {}\n"
    "fn hidden() {}\n"
    "pub extern fn ext();\n"
    "pub @zirk fn gen() {}\n"
    "pub fn Pos.len(*const self) -> i64 { return 0; }\n";

TEST(HostEntry, AdaptersUnpackTheArgumentBlockAndPackTheResult) {
    Linked g(k_lib, "import game from \"game\";\nimport vm from \"vm\";\n", "game.zirk");
    // Looks up a pub function in the library and has its adapter made in the main module. It
    // returns the name of the generated entry, or an empty string when the function was not found
    // or the adapter was refused.
    auto adapt = [&](const char *name) {
        const AstFn *f = ct_pub_fn(g.dep, name, static_cast<u32>(strlen(name)));
        EXPECT_NE(f, nullptr) << name;
        const char *out = nullptr;
        u32 len = 0;
        bool ok = f && ct_host_adapter(&g.st, zirk_loc_in("t.zirk", 3, 1), "game", 4, g.dep, f, &out, &len, "vm", 2);
        EXPECT_TRUE(ok) << name << "\n" << g.errors();
        return ok ? std::string(out, len) : std::string();
    };
    // The name is the alias game, then __host__, the function's name and __entry. The same name
    // without __entry belongs to a second function, which reads the arguments and calls
    // game.plain.
    EXPECT_EQ(adapt("plain"), "game__host__plain__entry");
    std::string plain = g.fn("game__host__plain");
    for (const char *want : {"a[0]", "host_string_arg", "game.plain"}) EXPECT_NE(plain.find(want), std::string::npos) << want << "\n" << plain;
    EXPECT_NE(g.fn("game__host__plain__entry"), "<no game__host__plain__entry>");
    adapt("maybe");
    std::string maybe = g.fn("game__host__maybe");
    EXPECT_NE(maybe.find("null"), std::string::npos) << maybe;
    adapt("fallible");
    std::string fallible = g.fn("game__host__fallible");
    EXPECT_NE(fallible.find("or {"), std::string::npos) << fallible;
    EXPECT_NE(fallible.find("o[1] = r"), std::string::npos) << fallible;  // the value after the status word
    adapt("floats");
    std::string floats = g.fn("game__host__floats");
    EXPECT_NE(floats.find("host_f32_arg"), std::string::npos) << floats;
    EXPECT_NE(floats.find("host_f64_arg"), std::string::npos) << floats;
    adapt("shift");
    bool reader = false;
    for (const AstFn *f = g.m->fns; f; f = f->next) reader = reader || std::string(f->name, f->name_len).rfind("game__host__shift__", 0) == 0;
    EXPECT_TRUE(reader);
    // Asked twice: the same name, nothing made again.
    u32 before = 0, after = 0;
    // Counts the whole function list and not just the adapter's own name, so a helper made a
    // second time would be noticed as well.
    for (const AstFn *f = g.m->fns; f; f = f->next) before++;
    EXPECT_EQ(adapt("plain"), "game__host__plain__entry");
    for (const AstFn *f = g.m->fns; f; f = f->next) after++;
    EXPECT_EQ(before, after);
    // Only pub plain functions of the module have adapters.
    for (const char *name : {"hidden", "ext", "gen", "len", "absent"})
        EXPECT_EQ(ct_pub_fn(g.dep, name, static_cast<u32>(strlen(name))), nullptr) << name;
    EXPECT_EQ(g.count(DIAG_ERROR), 0u) << g.errors();
}

TEST(HostEntry, ATypeTheHostProgramCannotNameIsRefused) {
    Linked g("import other from \"other\";\npub fn uses(h: other.Hidden) {}\npub fn ptr(p: *u8) {}\npub fn back() -> *u8 { return 0 as *u8; }\n",
             "import game from \"game\";\n", "game.zirk");
    AstModule *other = zirk_parse_source(g.arena, "pub struct Hidden { a: i64; }\n", 30, "other.zirk", nullptr, nullptr);
    // The library's import is resolved, so Hidden is a known type there. The main module has no
    // import of other, and without one the adapter would have no way to write the type's name.
    for (AstImport *im = g.dep->imports; im; im = im->next) im->resolved = other;
    struct Case {
        const char *fn, *message;
    };
    const Case cases[] = {
        {"uses", "vm.host: 'game.uses' uses other.Hidden; import other in this module to expose it"},
        {"ptr", "vm.host: parameter 'p' of 'game.ptr' does not cross to a script: "},
        {"back", "vm.host: 'game.back' returns a type that does not cross to a script: "},
    };
    for (const Case &c : cases) {
        // One Linked serves all three cases, so the messages of the previous case are dropped
        // first. Otherwise a message found below could come from an earlier function.
        g.diags.clear();
        const AstFn *f = ct_pub_fn(g.dep, c.fn, static_cast<u32>(strlen(c.fn)));
        ASSERT_NE(f, nullptr) << c.fn;
        const char *out = nullptr;
        u32 len = 0;
        EXPECT_FALSE(ct_host_adapter(&g.st, zirk_loc_in("t.zirk", 2, 1), "game", 4, g.dep, f, &out, &len, "vm", 2)) << c.fn;
        EXPECT_NE(g.errors().find(c.message), std::string::npos) << c.fn << "\n" << g.errors();
    }
}

}  // namespace
