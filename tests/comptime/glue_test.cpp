// The scripting glue of host-driven components: the save and load methods
// made from a component's vars (keys, conversions, groups, refusals with
// their texts) and the flat-dispatch unpackers made from its dispatches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/ast_print.h"
#include "front/regions.h"

namespace {

struct Glued {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = nullptr;
    std::vector<std::pair<u32, std::string>> diags;
    int rc = 0;
    std::string src;

    static void diag(const Diagnostic *d, void *user) {
        static_cast<Glued *>(user)->diags.push_back({d->severity, d->message});
    }
    // `body` goes inside a component named C, whose glue is made as for a
    // host-driven one.
    explicit Glued(const std::string &decls, const std::string &body)
        : src(decls + "component C {\n" + body + "}\n") {
        m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        rc = m ? glue(arena, m, diag, this) : -2;
    }
    static int glue(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
        ComptimeState st;
        memset(&st, 0, sizeof st);
        st.arena = arena;
        st.module = m;
        st.diag = diag;
        st.user = user;
        for (AstComponent *c = m->components; c; c = c->next)
            if (!ct_component_glue(&st, c)) return -1;
        return st.failed ? -1 : 0;
    }
    ~Glued() { zirk_arena_destroy(arena); }

    const AstComponent *comp(const char *name = "C") const {
        for (const AstComponent *c = m ? m->components : nullptr; c; c = c->next)
            if (c->name_len == strlen(name) && memcmp(c->name, name, c->name_len) == 0) return c;
        return nullptr;
    }
    std::vector<std::string> methods(const char *name = "C") const {
        std::vector<std::string> out;
        if (const AstComponent *c = comp(name))
            for (const AstFn *f = c->methods; f; f = f->next) out.emplace_back(f->name, f->name_len);
        return out;
    }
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
    Glued skipped("", "    @serial.skip var a: i64 = 0;\n    @serial.skip var b: *u8;\n");
    ASSERT_EQ(skipped.rc, 0) << skipped.errors();
    EXPECT_EQ(skipped.methods(), (std::vector<std::string>{"__save", "__load"}));
    // The attributes were the glue's: the checker sees none.
    EXPECT_EQ(skipped.comp()->vars[0].attr_count, 0u);
    Glued two("", "    var a: i64 = 0;\n    @serial.skip var s: i64 = 0;\n    var b: bool = false;\n");
    ASSERT_EQ(two.rc, 0) << two.errors();
    EXPECT_EQ(two.methods(), (std::vector<std::string>{"__save", "__lv0", "__lv2", "__load"}));
}

TEST(SaveGlue, ScalarsTravelAsTheirSlotTypesAndComeBackConverted) {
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
    Glued g("struct P { x: i64; __hidden: i64; y: f64; }\n",
            "    var p: P = P { x: 0; __hidden: 0; y: 0.0 };\n    var a: [4]i32;\n    var o: ?P = null;\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    std::string save = g.dump("__save");
    EXPECT_EQ(save.find("__hidden"), std::string::npos) << save;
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
        EXPECT_EQ(g.count(DIAG_ERROR), 1u) << c.var << "\n" << g.errors();
    }
    // Seventeen levels below the var.
    std::string decls;
    for (int i = 0; i < 18; i++)
        decls += "struct S" + std::to_string(i) + " { " + (i == 17 ? std::string("v: i64;") : "n: S" + std::to_string(i + 1) + ";") + " }\n";
    Glued deep(decls, "    var s: S0;\n");
    EXPECT_NE(deep.errors().find("a type nested this deep"), std::string::npos) << deep.errors();
}

TEST(SaveGlue, SerialAttributesOtherThanSkipAndRenameAreRefused) {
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
    Glued g("", "    @serial.rename(\"a\\\"b\\\\c\\{d\\}\") var x: i64 = 0;\n    var y: i64 = 0;\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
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
    Glued g("struct Pos { x: i64; y: i64; }\n",
            "    @dispatch fn speed(v: f64);\n    @dispatch fn place(p: Pos) -> bool;\n    @dispatch fn where_() -> ?i64;\n"
            "    @dispatch fn ghost(p: Pos);\n"
            "    fn speed(v: f64) {}\n    fn place(p: Pos) -> bool { return p.x > 0; }\n"
            "    fn where_() -> ?i64 { return null; }\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    std::vector<std::string> ms = g.methods();
    EXPECT_TRUE(has(ms, "__dx_place"));
    EXPECT_TRUE(has(ms, "__dx_where_"));
    EXPECT_FALSE(has(ms, "__dx_speed"));   // scalars only
    EXPECT_FALSE(has(ms, "__dx_ghost"));   // no method of its name
    bool reader = false, helpers = false;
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
    Glued g("", "    @dispatch fn poke(p: *i64) -> bool;\n    fn poke(p: *i64) -> bool { return true; }\n");
    ASSERT_EQ(g.rc, 0) << g.errors();
    EXPECT_EQ(g.count(DIAG_WARNING), 1u) << g.errors();
    EXPECT_NE(g.errors().find("dispatch 'poke' of host-driven component 'C' cannot be called by the host: parameter 'p' does not cross"),
              std::string::npos)
        << g.errors();
    EXPECT_FALSE(has(g.methods(), "__dx_poke"));
}

TEST(DispatchGlue, TwoComponentsShareOneSetOfFloatHelpers) {
    std::string src =
        "struct P { x: f64; }\n"
        "component A { @dispatch fn f(p: P);\n fn f(p: P) {} }\n"
        "component B { @dispatch fn g(p: P);\n fn g(p: P) {} }\n";
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Glued::glue(arena, m, nullptr, nullptr), 0);
    u32 helpers = 0;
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
        std::string src = std::string("import game from host;\nimport other from \"other\";\ncomponent C { ") + c.block + "\n var a: i64 = 0; }\n";
        ZirkArena *arena = zirk_arena_create(1u << 20);
        AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", nullptr, nullptr);
        ASSERT_NE(m, nullptr) << c.block;
        EXPECT_EQ(ct_component_hosted(m, m->components), c.hosted) << c.block;
        EXPECT_EQ(ct_component_only_host_calls(m, m->components), c.only) << c.block;
        zirk_arena_destroy(arena);
    }
}

}  // namespace
