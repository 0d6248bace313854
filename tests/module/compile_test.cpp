// The whole compile over small programs: every module lowered and merged
// into one TAC module that the virtual machine runs, the merge's renaming and
// renumbering, stubs resolved through re-exports, the checks both a single
// file and a split program get, module purity, and work that grows with the
// number of modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "front/arena.h"
#include "check/settings.h"
#include "front/regions.h"
#include "front/sys.h"
#include "module/link.h"
#include "module/module.h"
#include "tac/tac_dce.h"
#include "test_dir.h"
#include "vm/vm.h"

namespace {

// The exit code of a program's main in a machine of its own (-1000 when no
// machine could be made).
i64 run_main(TacModule *t) {
    VmState *vm = zirk_vm_create(t, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    zirk_vm_destroy(vm);
    return r;
}

// One compile of a root file; the arena lives as long as the record.
struct Compile {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    CompileState st;
    std::string errors;
    TacModule *tac = nullptr;
    const char *dirs[1];  // the state keeps the pointer
    bool kept = false;    // the module texts, which the trees' names point into
    explicit Compile(const std::string &root, const char *include_dir = nullptr, bool keep_texts = false) {
        dirs[0] = include_dir;
        if (!module_state_init(&st, arena, root.c_str(), dirs, include_dir ? 1 : 0, collect, &errors)) return;
        kept = keep_texts;
        if (kept) zirk_module_keep_sources(true);
        tac = compile_registry(&st);
        if (kept) zirk_module_keep_sources(false);
    }
    ~Compile() {
        if (kept) free_module_texts(&st);
        zirk_arena_destroy(arena);
    }
    i64 run() { return run_main(tac); }
    i32 fn(const char *name) const {
        for (u32 i = 0; tac && i < tac->fn_count; i++)
            if (tac->fns[i].name_len == strlen(name) && memcmp(tac->fns[i].name, name, tac->fns[i].name_len) == 0) return (i32)i;
        return -1;
    }
};

// The program of the modules (file name and text) with main.zirk as its
// root compiles without a report and its main returns want.
void expect_runs(std::initializer_list<std::pair<const char *, const char *>> modules, const char *main, i64 want) {
    Dir d;
    for (const auto &m : modules) d.write(m.first, m.second);
    std::string root = d.write("main.zirk", main);
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors << main;
    EXPECT_EQ(c.errors, "") << main;
    EXPECT_EQ(c.run(), want) << main;
}

TEST(Compile, ModulesRunMerged) {
    Dir d;
    d.write("c.zirk", "pub struct S { v: i64; }\npub var hits: i64 = 40;\npub fn make(v: i64) -> S { hits += 1; return S { v: v }; }\n"
                      "pub fn S.twice(self) -> i64 { return self.v * 2; }\n");
    // b re-exposes c's struct through functions of its own.
    d.write("b.zirk", "import c from \"c\";\npub fn make() -> c.S { return c.make(3); }\npub fn get(s: c.S) -> i64 { return s.twice(); }\n"
                      "pub fn hits() -> i64 { return c.hits; }\n");
    std::string root = d.write("main.zirk", "import b from \"b\";\nimport { make } from \"c\";\n"
                                            "pub fn main() -> i32 { let s = b.make(); let t = make(10); return (b.get(s) + t.v + b.hits()) as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.errors, "");
    EXPECT_EQ(c.run(), 6 + 10 + 42);
    // The order is c, b, main: the root's functions come last and are its range.
    EXPECT_EQ(c.st.order[2], 0u);
    EXPECT_EQ(c.tac->root_fn_first, c.st.entries[0].fn_base);
    EXPECT_EQ(c.tac->root_fn_count, c.st.entries[0].fn_count);
    EXPECT_EQ(c.tac->module_count, c.st.entry_count);
    // Every call of a stub went to a function with a body.
    for (u32 f = 0; f < c.tac->fn_count; f++)
        for (u32 b = 0; b < c.tac->fns[f].block_count; b++)
            for (u32 i = 0; i < c.tac->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = c.tac->fns[f].blocks[b].instrs[i];
                if (in.op == TAC_CALL && in.a_kind == TAC_OPND_IMM) {
                    EXPECT_FALSE(c.tac->fns[in.a.value].stub) << c.tac->fns[f].name;
                }
            }
}

TEST(Compile, SecondMainTakesTheModulesFileName) {
    Dir d;
    d.write("tool.v2.zirk", "pub fn main() -> i32 { return 9; }\npub fn f() -> i32 { return main() + 1; }\n");
    std::string root = d.write("main.zirk", "import t from \"./tool.v2.zirk\";\npub fn main() -> i32 { return t.f(); }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_GE(c.fn("tool.main"), 0);
    EXPECT_EQ(c.fn("main"), (i32)c.st.entries[0].fn_base);
    EXPECT_EQ(c.run(), 10);
}

// The first module merged keeps its numbers as lowered (its bases are all
// 0); the later ones are renumbered onto theirs. A stub global an importer
// reads through is pointed at the real one and takes no storage of its own;
// the real one keeps its storage and its value.
TEST(Compile, FirstModuleKeepsItsNumbersAndStubGlobalsTakeNoStorage) {
    Dir d;
    d.write("c.zirk", "pub var hits: i64 = 40;\npub var spare: i64 = 2;\npub fn bump() -> i64 { hits += 1; return hits; }\n");
    std::string root = d.write("main.zirk", "import c from \"c\";\n"
                                            "pub fn main() -> i32 { let a = c.bump(); c.hits += c.spare; return (a + c.hits) as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.run(), 41 + 43);
    const ModuleEntry &first = c.st.entries[c.st.order[0]];
    EXPECT_EQ(first.fn_base, 0u);
    EXPECT_EQ(first.global_base, 0u);
    EXPECT_EQ(first.string_base, 0u);
    u32 stubs = 0, real = 0;
    for (u32 g = 0; g < c.tac->global_count; g++) {
        const TacGlobal &G = c.tac->globals[g];
        if (G.stub && !G.has_init) {
            stubs++;
            EXPECT_EQ(G.storage_size, 0u) << std::string(G.name, G.name_len);
        } else if (!G.stub) {
            real++;
        }
    }
    EXPECT_GE(real, 2u);
    // Every global instruction names a global that is not a stub.
    for (u32 f = 0; f < c.tac->fn_count; f++)
        for (u32 b = 0; b < c.tac->fns[f].block_count; b++)
            for (u32 i = 0; i < c.tac->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = c.tac->fns[f].blocks[b].instrs[i];
                bool global_op = in.op == TAC_LOAD_GLOBAL || in.op == TAC_STORE_GLOBAL || in.op == TAC_GLOBAL_ADDR;
                if (!global_op || in.a_kind != TAC_OPND_IMM) continue;
                ASSERT_LT((u64)in.a.value, (u64)c.tac->global_count);
                EXPECT_FALSE(c.tac->globals[in.a.value].stub) << c.tac->fns[f].name;
            }
    EXPECT_GE(stubs, 1u);  // the importer read c's globals through stubs
}

// In a chain of imports an importer stubs the variables its import
// declares, not the stubs that import holds of its own imports: those are
// no names of it (`b.a.hits` names nothing), and copied on, every module of
// a long chain held one for each module before it, under an ever longer
// name, each a global of the program (400 modules of 30 functions took
// 530 MB to build, 1.4 MB of executable). The program runs as written.
TEST(Compile, StubsOfAnImportsImportsAreNotCopiedOn) {
    Dir d;
    d.write("a.zirk", "pub var hits: i64 = 40;\n");
    d.write("b.zirk", "import a from \"a\";\npub var own: i64 = 2;\npub fn bump() -> i64 { a.hits += 1; return a.hits + own; }\n");
    d.write("c.zirk", "import b from \"b\";\npub var more: i64 = 3;\npub fn bump() -> i64 { b.own += 1; return b.bump() + more; }\n");
    std::string root = d.write("main.zirk", "import c from \"c\";\nimport { more } from \"c\";\n"
                                            "pub fn main() -> i32 { return (c.bump() + c.more + more) as i32; }\n");
    Compile c(root, nullptr, true);  // the walk below reads the trees' names
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.run(), (41 + 3) + 3 + 3 + 3);
    for (u32 e = 0; e < c.st.entry_count; e++) {
        const AstModule *m = c.st.entries[e].ast;
        for (const AstVar *v = m ? m->vars : nullptr; v; v = v->next) {
            u32 dots = 0;
            for (u32 k = 0; k < v->name_len; k++) dots += v->name[k] == '.';
            EXPECT_LE(dots, 1u) << std::string(c.st.entries[e].path, c.st.entries[e].path_len) << ": "
                                << std::string(v->name, v->name_len);
        }
    }
    // The merged program's globals: the three variables and the four stubs
    // the modules read them through (b's a.hits, c's b.own, main's c.more
    // and selected more).
    u32 stubs = 0, real = 0;
    for (u32 g = 0; g < c.tac->global_count; g++) {
        const TacGlobal &G = c.tac->globals[g];
        std::string name(G.name, G.name_len);
        EXPECT_LE(std::count(name.begin(), name.end(), '.'), 1) << name;
        if (name != "hits" && name != "own" && name != "more" && name != "a.hits" && name != "b.own" && name != "c.more")
            continue;
        (G.stub ? stubs : real)++;
    }
    EXPECT_EQ(real, 3u);
    EXPECT_EQ(stubs, 4u);
}

// Type stubs along a chain of imports: each module stubs the structs, enums,
// tagged unions and components its import declares, and those of an
// import's import only where a copied type names them (fields two or three
// imports away, whose methods are called there; no copied type names a
// component); a module that names none of them holds none.
TEST(Compile, TypeStubsOfAnImportsImportsAreMadeOnlyWhereNamed) {
    Dir d;
    d.write("a.zirk", "pub struct Inner { v: i64; }\npub struct Unused { u: i64; }\npub enum Spare { One, Two }\n"
                      "pub component Panel { prop size: i64 = 3; }\n"
                      "pub enum Hue { Red, Green }\npub tagged Shape { Dot; Box { w: i64; } }\n"
                      "pub fn Inner.twice(self) -> i64 { return self.v * 2; }\n"
                      "pub fn Hue.code(self) -> i64 { if (self == Hue.Green) { return 5; } return 3; }\n"
                      "pub fn Shape.width(self) -> i64 { match (self) { Shape.Box { w } => { return w; } Shape.Dot => { return 0; } } }\n");
    d.write("b.zirk", "import a from \"a\";\npub struct Mid { inner: a.Inner; w: i64; hue: a.Hue; shape: a.Shape; }\n"
                      "pub fn make(v: i64) -> Mid {\n"
                      "    return Mid { inner: a.Inner { v: v }, w: 1, hue: a.Hue.Green, shape: a.Shape.Box { w: 7 } };\n}\n");
    d.write("c.zirk", "import b from \"b\";\npub struct Outer { mid: b.Mid; }\n"
                      "pub fn make(v: i64) -> Outer { return Outer { mid: b.make(v) }; }\n"
                      "pub fn twice(v: i64) -> i64 { let o = make(v); return o.mid.inner.twice(); }\n");
    d.write("d.zirk", "import c from \"c\";\n"
                      "pub fn go(v: i64) -> i64 {\n    let o = c.make(v);\n"
                      "    return o.mid.inner.twice() + o.mid.w + c.twice(1) + o.mid.hue.code() + o.mid.shape.width();\n}\n");
    d.write("e.zirk", "import d from \"d\";\npub fn go(v: i64) -> i64 { return d.go(v) + 1; }\n");
    std::string root = d.write("main.zirk", "import e from \"e\";\npub fn main() -> i32 { return e.go(20) as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.run(), 40 + 1 + 2 + 5 + 7 + 1);
    // The types each module holds stubs of, in any order.
    struct Want {
        const char *module;
        std::vector<std::string> types;
    };
    const Want wants[] = {
        {"a", {}},
        {"b", {"Hue", "Inner", "Panel", "Shape", "Spare", "Unused"}},
        {"c", {"Hue", "Inner", "Mid", "Shape"}},
        {"d", {"Hue", "Inner", "Mid", "Outer", "Shape"}},
        {"e", {}},
        {"main", {}},
    };
    u32 checked = 0;
    for (u32 e = 0; e < c.st.entry_count; e++) {
        const AstModule *m = c.st.entries[e].ast;
        std::string path(c.st.entries[e].path, c.st.entries[e].path_len);
        std::string stem = path.substr(path.find_last_of("/\\") + 1);
        if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".zirk") == 0) stem.resize(stem.size() - 5);
        for (const Want &w : wants) {
            if (stem != w.module || !m) continue;
            // A stub is named `alias.Name` or hidden `stem.~Name`; its origin's
            // tree may be gone by now.
            std::vector<std::string> got;
            auto add = [&](const char *name, u32 len) {
                std::string n(name, len);
                got.push_back(n.substr(n.find_last_of(".~") + 1));
            };
            for (const AstStruct *s = m->structs; s; s = s->next)
                if (s->stub_origin) add(s->name, s->name_len);
            for (const AstEnum *s = m->enums; s; s = s->next)
                if (s->stub_origin) add(s->name, s->name_len);
            for (const AstTagged *s = m->tagged; s; s = s->next)
                if (s->stub_origin) add(s->name, s->name_len);
            for (const AstComponent *s = m->components; s; s = s->next)
                if (s->stub_origin) add(s->name, s->name_len);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, w.types) << path;
            checked++;
        }
    }
    EXPECT_EQ(checked, 6u);
}

// A pub function whose signature names a component, of its own module or
// of one it imports, gives its importers a stub of that component; one that
// is not pub is a clear error, not a failed stub.
TEST(Compile, ComponentsNamedInPubSignaturesAreStubbed) {
    const char *a = "pub component W { prop size: i64 = 3; }\ncomponent Shut { prop n: i64 = 1; }\n";
    struct Case {
        const char *b;
        const char *c;
        const char *main;
        i64 want;           // the exit code, when error is null
        const char *error;  // a text the diagnostics hold
    };
    const char *via_a = "import a from \"a\";\npub fn size(w: *a.W) -> i64 { return 7; }\npub fn seven() -> i64 { return 7; }\n";
    const char *own = "pub component V { prop n: i64 = 2; }\npub fn size(w: *V) -> *V { return w; }\n"
                      "pub fn seven() -> i64 { return 7; }\n";
    const Case cases[] = {
        {via_a, "", "import b from \"b\";\npub fn main() -> i32 { return b.seven() as i32; }\n", 7, nullptr},
        {via_a, "", "import { seven } from \"b\";\npub fn main() -> i32 { return seven() as i32; }\n", 7, nullptr},
        {via_a, "",
         "import a from \"a\";\nimport b from \"b\";\npub fn f(w: *a.W) -> i64 { return b.size(w); }\n"
         "pub fn main() -> i32 { return b.seven() as i32; }\n",
         7, nullptr},
        {via_a, "import a from \"a\";\nimport b from \"b\";\npub fn size(w: *a.W) -> i64 { return b.size(w) + 1; }\n",
         "import c from \"c\";\nimport b from \"b\";\npub fn main() -> i32 { return b.seven() as i32 + 1; }\n", 8, nullptr},
        {via_a, "import b from \"b\";\npub fn nine() -> i64 { return b.seven() + 2; }\n",
         "import c from \"c\";\npub fn main() -> i32 { return c.nine() as i32; }\n", 9, nullptr},
        {own, "", "import b from \"b\";\npub fn main() -> i32 { return b.seven() as i32; }\n", 7, nullptr},
        {own, "import b from \"b\";\npub fn pass(w: *b.V) -> i64 { return 1; }\n",
         "import c from \"c\";\nimport b from \"b\";\npub fn main() -> i32 { return b.seven() as i32 - 1; }\n", 6, nullptr},
        {"import a from \"a\";\npub fn shut(w: *a.Shut) -> i64 { return 1; }\n", "",
         "import b from \"b\";\npub fn main() -> i32 { return 1; }\n", 0, "'Shut' is not pub in module 'a'"},
        {"component Own { prop n: i64 = 1; }\npub fn own(w: *Own) -> i64 { return 1; }\n", "",
         "import b from \"b\";\npub fn main() -> i32 { return 1; }\n", 0,
         "name the component 'Own', which is not pub: an importer cannot name it; mark it pub"},
    };
    for (const Case &k : cases) {
        Dir d;
        d.write("a.zirk", a);
        d.write("b.zirk", k.b);
        d.write("c.zirk", k.c);
        std::string root = d.write("main.zirk", k.main);
        Compile c(root);
        EXPECT_EQ(c.errors.find("internal error"), std::string::npos) << c.errors << k.b << k.main;
        if (k.error) {
            EXPECT_FALSE(c.tac) << k.b << k.main;
            EXPECT_NE(c.errors.find(k.error), std::string::npos) << c.errors << k.b << k.main;
            continue;
        }
        ASSERT_TRUE(c.tac) << c.errors << k.b << k.main;
        EXPECT_EQ(c.errors, "") << k.b << k.main;
        EXPECT_EQ(c.run(), k.want) << k.b << k.main;
    }
}

// A pointer to a component is the instance itself: its props and vars are
// read and written, and its methods called, through it as through the value,
// in the component's own module and through the import stub of it.
TEST(Compile, ComponentMembersAreReachedThroughAPointer) {
    const char *a = "pub component W { prop size: i64 = 3; var n: i64 = 4; fn twice() -> i64 { return size * 2; } }\n"
                    "pub fn byptr(w: *W) -> i64 { return w.size * 10 + w.n; }\n"
                    "pub fn put(w: *W) { w.n = 9; }\n"
                    "pub fn call(w: *W) -> i64 { return w.twice(); }\n";
    struct Case {
        const char *main;
        i64 want;
    };
    const Case cases[] = {
        {"import a from \"a\";\npub fn main() -> i32 { let w = a.W { size: 5 }; let r = a.byptr(w); @drop(w); return r as i32; }\n",
         54},
        {"import a from \"a\";\npub fn main() -> i32 { let w = a.W { size: 5 }; a.put(w); let r = a.byptr(w); @drop(w); "
         "return r as i32; }\n",
         59},
        {"import a from \"a\";\npub fn main() -> i32 { let w = a.W { size: 6 }; let r = a.call(w); @drop(w); return r as i32; }\n",
         12},
        {"import a from \"a\";\nfn mine(w: *a.W) -> i64 { w.n = 2; return w.size + w.n; }\n"
         "pub fn main() -> i32 { let w = a.W { size: 5 }; let r = mine(w) * 100 + a.byptr(w); @drop(w); return r as i32; }\n",
         752},
    };
    for (const Case &k : cases) expect_runs({{"a.zirk", a}}, k.main, k.want);
}

// The accessors of an enum value call the enum's generated text and value
// functions, in its own module and through stubs of them, also for an enum
// the importer reaches only through another module's struct.
TEST(Compile, EnumAccessorsCallTheGeneratedFunctions) {
    const char *a = "pub enum H { Red, Green: \"the green one\", Blue = 7 }\npub enum P { A, B }\n"
                    "pub fn local() -> i64 {\n"
                    "    let h = H.Green;\n"
                    "    return h.name().len * 1000 + H.name(H.Blue).len * 100 + h.desc().len + P.desc(P.B).len;\n}\n";
    const char *b = "import a from \"a\";\npub struct S { h: a.H; p: a.P; }\n"
                    "pub fn mk() -> S { return S { h: a.H.Blue, p: a.P.B }; }\n";
    struct Case {
        const char *main;
        i64 want;
    };
    const Case cases[] = {
        {"import a from \"a\";\npub fn main() -> i32 { return a.local() as i32; }\n", 5413},
        {"import a from \"a\";\npub fn main() -> i32 { let h = a.H.Green; return (h.name().len * 100 + h.desc().len) as i32; }\n",
         513},
        {"import a from \"a\";\npub fn main() -> i32 { return (a.H.name(a.H.Red).len * 10 + a.H.desc(a.H.Red).len) as i32; }\n",
         30},
        {"import a from \"a\";\npub fn main() -> i32 {\n    let o = a.H.from_value(7);\n    let n = a.H.from_value(3);\n"
         "    if (o != null && n == null) { return o!.name().len as i32; }\n    return 99;\n}\n",
         4},
        {"import b from \"b\";\npub fn main() -> i32 {\n    let s = b.mk();\n"
         "    return (s.h.name().len * 100 + s.h.desc().len * 10 + s.p.name().len) as i32;\n}\n",
         401},
    };
    for (const Case &k : cases) expect_runs({{"a.zirk", a}, {"b.zirk", b}}, k.main, k.want);
}

// An enum's methods beside its accessors: `x.from_value()` on a value calls
// the method while `E.from_value(v)` stays the accessor; a method named
// `name` or `desc`, which no call could reach, is refused where it is declared.
TEST(Compile, EnumMethodsBesideTheAccessors) {
    struct Case {
        const char *src;
        i64 want;           // the exit code, when error is null
        const char *error;  // a text the diagnostics hold
    };
    const Case cases[] = {
        {"enum H { Red, Green }\nfn H.from_value(self) -> i64 { return 42; }\n"
         "pub fn main() -> i32 { let h = H.Green; let o = H.from_value(1); return (h.from_value() + o!.name().len) as i32; }\n",
         47, nullptr},
        {"enum H { Red, Green }\nfn H.name(self) -> i64 { return 42; }\n"
         "pub fn main() -> i32 { let h = H.Green; return h.name() as i32; }\n",
         0, "method `H.name` has the name of the enum's built-in accessor"},
        {"enum H { Red: \"r\" }\nfn H.desc(*const self) -> []const u8 { return \"mine\"; }\n"
         "pub fn main() -> i32 { return H.Red.desc().len as i32; }\n",
         0, "method `H.desc` has the name of the enum's built-in accessor"},
    };
    for (const Case &k : cases) {
        Dir d;
        std::string root = d.write("main.zirk", k.src);
        Compile c(root);
        EXPECT_EQ(c.errors.find("internal error"), std::string::npos) << c.errors << k.src;
        if (k.error) {
            EXPECT_FALSE(c.tac) << k.src;
            EXPECT_NE(c.errors.find(k.error), std::string::npos) << c.errors << k.src;
            continue;
        }
        ASSERT_TRUE(c.tac) << c.errors << k.src;
        EXPECT_EQ(c.errors, "") << k.src;
        EXPECT_EQ(c.run(), k.want) << k.src;
    }
}

// A program of one module is merged without a second array of function
// records: the merged module takes over the module's own, whose records
// name the merged module's arena and module 0 and run as before. A program
// of several keeps each module's records where they were.
TEST(Compile, OneModulesFunctionRecordsAreTakenOverByTheMerge) {
    Dir d;
    std::string root = d.write("main.zirk", "fn twice(v: i64) -> i64 { return v * 2; }\n"
                                            "pub fn main() -> i32 { return twice(21) as i32; }\n");
    Compile one(root);
    ASSERT_TRUE(one.tac) << one.errors;
    ASSERT_EQ(one.st.order_count, 1u);
    EXPECT_EQ(one.tac->fns, one.st.entries[0].tac->fns);
    EXPECT_GE(one.fn("twice"), 0);
    for (u32 f = 0; f < one.tac->fn_count; f++) {
        EXPECT_EQ(one.tac->fns[f].arena, one.tac->arena);
        EXPECT_EQ(one.tac->fns[f].module_index, 0u);
    }
    EXPECT_EQ(one.run(), 42);
    d.write("c.zirk", "pub fn three() -> i64 { return 3; }\n");
    std::string two = d.write("two.zirk", "import c from \"c\";\npub fn main() -> i32 { return (c.three() * 5) as i32; }\n");
    Compile split(two);
    ASSERT_TRUE(split.tac) << split.errors;
    ASSERT_EQ(split.st.order_count, 2u);
    for (u32 p = 0; p < 2; p++) {
        const ModuleEntry &e = split.st.entries[split.st.order[p]];
        for (u32 j = 0; j < e.fn_count; j++)
            EXPECT_EQ(split.tac->fns[e.fn_base + j].module_index, split.st.order[p]) << p << " " << j;
    }
    EXPECT_EQ(split.run(), 15);
}

// Two modules that each take the C address of one function end up with one
// wrapper address: the importer's wrapper, which called its stub, calls the
// same function as the owner's once the stub is resolved.
TEST(Compile, OneCEntryAddressPerFunction) {
    Dir d;
    d.write("b.zirk", "pub fn twice(v: i64) -> i64 { return v * 2; }\n"
                      "pub fn c_twice() -> extern fn(i64) -> i64 { return twice; }\n");
    std::string root = d.write("main.zirk", "import b from \"b\";\nimport { twice } from \"b\";\n"
                                            "pub fn main() -> i32 {\n    let f: extern fn(i64) -> i64 = twice;\n"
                                            "    let g = b.c_twice();\n    return (f(20) + g(1)) as i32;\n}\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    i32 twice = -1;
    for (u32 i = c.st.entries[1].fn_base; i < c.st.entries[1].fn_base + c.st.entries[1].fn_count; i++)
        if (c.tac->fns[i].name_len == 5 && memcmp(c.tac->fns[i].name, "twice", 5) == 0) twice = (i32)i;
    ASSERT_GE(twice, 0);
    u32 wrappers = 0;
    std::vector<i64> taken;
    for (u32 f = 0; f < c.tac->fn_count; f++) {
        wrappers += c.tac->fns[f].c_entry;
        for (u32 b = 0; b < c.tac->fns[f].block_count; b++)
            for (u32 i = 0; i < c.tac->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = c.tac->fns[f].blocks[b].instrs[i];
                if (in.op == TAC_FN_ADDR && c.tac->fns[in.a.value].c_entry) taken.push_back(in.a.value);
            }
    }
    EXPECT_EQ(wrappers, 2u);  // both modules made one
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], taken[1]);
    EXPECT_EQ(c.run(), 42);
}

TEST(Compile, StringsAndGlobalsOfTheThirdModule) {
    Dir d;
    d.write("a.zirk", "pub var n: i64 = 1;\npub fn s() -> string { return \"aa\"; }\n");
    d.write("b.zirk", "pub var n: i64 = 2;\npub fn s() -> string { return \"bbb\"; }\n");
    d.write("c.zirk", "pub var n: i64 = 3;\npub fn s() -> string { return \"cccc\"; }\n");
    std::string root = d.write("main.zirk",
                               "import a from \"a\";\nimport b from \"b\";\nimport c from \"c\";\n"
                               "pub fn main() -> i32 { c.n += 10; let t = a.s() + b.s() + c.s(); return (t.len * 100 + a.n + b.n * 10 + c.n) as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.run(), 9 * 100 + 1 + 20 + 13);
}

// A single file gets the checks a split program gets: here the operator
// purity check of the merged program.
TEST(Compile, OneModuleIsCheckedAsASplitOne) {
    Dir d;
    const char *text = "struct V { x: i64; }\nvar g: i64 = 0;\n"
                       "fn V.op_add(self, o: V) -> V { g += 1; return V { x: self.x + o.x }; }\n"
                       "pub fn main() -> i32 { let v = V { x: 1 } + V { x: 2 }; return v.x as i32; }\n";
    std::string alone = d.write("alone.zirk", text);
    Compile one(alone);
    EXPECT_FALSE(one.tac);
    EXPECT_NE(one.errors.find("operator method V.op_add is not pure"), std::string::npos) << one.errors;
    d.write("lib.zirk", text);
    std::string split = d.write("split.zirk", "import lib from \"lib\";\npub fn main() -> i32 { return 0; }\n");
    Compile two(split);
    EXPECT_FALSE(two.tac);
    EXPECT_NE(two.errors.find("operator method V.op_add is not pure"), std::string::npos) << two.errors;
}

// Purity is decided only where compile-time code could ask for it: a
// program without such code leaves every module undecided; a module with
// some has its own decided before the code runs, and a module whose code
// asks about an import decides that one too.
TEST(Compile, PurityIsDecidedOnlyForCompileTimeCode) {
    Dir d;
    d.write("c.zirk", "pub fn three() -> i64 { return 3; }\n");
    std::string plain = d.write("plain.zirk", "import c from \"c\";\npub fn main() -> i32 { return c.three() as i32; }\n");
    Compile a(plain);
    ASSERT_TRUE(a.tac) << a.errors;
    for (u32 i = 0; i < a.st.entry_count; i++) EXPECT_EQ(a.st.entries[i].purity, 0u) << i;
    std::string ct = d.write("ct.zirk", "import c from \"c\";\n@zirk const K: i64 = c.three() * 2;\n"
                                        "pub fn main() -> i32 { return K as i32; }\n");
    Compile b(ct);
    ASSERT_TRUE(b.tac) << b.errors;
    EXPECT_EQ(b.run(), 6);
    EXPECT_EQ(b.st.entries[0].purity, 1u);
    for (u32 i = 0; i < b.st.entry_count; i++) EXPECT_EQ(b.st.entries[i].purity, 1u) << i;
}

TEST(Compile, PurityOfModules) {
    Dir d;
    d.write("pure.zirk", "pub fn f() -> i64 { return 1; }\n");
    d.write("ext.zirk", "@link(\"m\")\nextern fn cos(x: f64) -> f64;\npub fn f() -> i64 { return 2; }\n");
    d.write("uses.zirk", "import ext from \"ext\";\npub fn g() -> i64 { return ext.f(); }\n");
    // Two modules importing each other, neither impure by itself.
    d.write("ca.zirk", "import cb from \"cb\";\npub fn a() -> i64 { return 1; }\n");
    d.write("cb.zirk", "import ca from \"ca\";\npub fn b() -> i64 { return 2; }\n");
    struct Case {
        const char *root;
        int pure;
        const char *reason;
    } cases[] = {
        {"pure.zirk", 1, nullptr},
        {"ext.zirk", 0, "declares extern fn cos of the library m"},
        {"uses.zirk", 0, "imports ext, a capability module"},
    };
    for (const Case &k : cases) {
        ZirkArena *a = zirk_arena_create(1 << 20);
        std::string errors;
        const char *reason = "unset";
        int r = zirk_module_purity(a, (d.path + "/" + k.root).c_str(), nullptr, 0, &reason, collect, &errors);
        EXPECT_EQ(r, k.pure) << k.root << errors;
        if (k.reason) {
            EXPECT_STREQ(reason, k.reason) << k.root;
        } else {
            EXPECT_EQ(reason, nullptr) << k.root;
        }
        zirk_arena_destroy(a);
    }
    // The cycle is resolved as one program (which the resolver refuses), so
    // its purity is decided on entries set up by hand.
    ZirkArena *a = zirk_arena_create(1 << 20);
    CompileState st;
    ASSERT_TRUE(module_state_init(&st, a, (d.path + "/ca.zirk").c_str(), nullptr, 0, nullptr, nullptr));
    st.entry_count = 2;
    AstModule ma = {}, mb = {};
    AstImport ia = {}, ib = {};
    ia.path = "cb", ia.path_len = 2, ia.alias = "cb", ia.alias_len = 2;
    ib.path = "ca", ib.path_len = 2, ib.alias = "ca", ib.alias_len = 2;
    ma.imports = &ia, mb.imports = &ib;
    st.entries[0].ast = &ma, st.entries[1].ast = &mb;
    imp_hash_put(&st, &ia, 1);
    imp_hash_put(&st, &ib, 0);
    EXPECT_TRUE(zirk_module_is_pure(&st, 0));
    EXPECT_TRUE(zirk_module_is_pure(&st, 1));
    zirk_arena_destroy(a);
}

TEST(Compile, RuntimeBridgeMemoryPrimitivesArePure) {
    EXPECT_TRUE(is_memory_primitive("rt_alloc", 8));
    EXPECT_TRUE(is_memory_primitive("rt_alloc_count", 14));
    EXPECT_FALSE(is_memory_primitive("rt_alloc_", 9));
    EXPECT_FALSE(is_memory_primitive("rt_print", 8));
    ZirkArena *a = zirk_arena_create(1 << 20);
    const char *text = "fn f() { let p = rt.rt_alloc(8); rt.rt_free(p); }\nfn g() { rt.rt_print(\"x\"); }\n";
    AstModule *m = zirk_parse_source(a, text, strlen(text), "m.zirk", nullptr, nullptr);
    ASSERT_TRUE(m);
    u32 len = 0;
    const char *bad = pu_module(m, "rt", 2, &len);
    ASSERT_TRUE(bad);
    EXPECT_EQ(std::string(bad, len), "rt_print");
    EXPECT_EQ(pu_module(m, "other", 5, &len), nullptr);
    zirk_arena_destroy(a);
}

// The work of a whole compile grows with the number of modules: the lowering
// work per module stays the same from 10 to 40 modules of the same shape.
TEST(Compile, WorkIsLinearInModules) {
    u64 per[2] = {};
    u32 counts[2] = {10, 40};
    for (u32 k = 0; k < 2; k++) {
        Dir d;
        std::string root;
        for (u32 i = 0; i < counts[k]; i++) {
            std::string prev = i ? "import m" + std::to_string(i - 1) + " from \"m" + std::to_string(i - 1) + "\";\n" : "";
            std::string call = i ? "m" + std::to_string(i - 1) + ".f(x) + " : "";
            d.write("m" + std::to_string(i) + ".zirk", prev + "pub fn f(x: i64) -> i64 { return " + call + "x; }\n");
        }
        std::string last = "m" + std::to_string(counts[k] - 1);
        std::string path = d.write("main.zirk", "import " + last + " from \"" + last + "\";\npub fn main() -> i32 { return " + last +
                                                    ".f(1) as i32; }\n");
        Compile c(path);
        ASSERT_TRUE(c.tac) << c.errors;
        EXPECT_EQ(c.run(), (i64)counts[k]);
        u64 instrs = 0;
        for (u32 f = 0; f < c.tac->fn_count; f++)
            for (u32 b = 0; b < c.tac->fns[f].block_count; b++) instrs += c.tac->fns[f].blocks[b].instr_count;
        per[k] = instrs / counts[k];
    }
    EXPECT_LE(per[1], per[0] + 2);
}

}  // namespace

namespace {

struct SubCompile {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    TacModule *tac = nullptr;
    SubCompile(const std::string &root, const std::string &module, const std::string &replacement) {
        ModuleSubstitute sub = {module.c_str(), (u32)module.size(), replacement.c_str()};
        tac = zirk_compile_modules_with_subs(arena, nullptr, root.c_str(), nullptr, 0, &sub, 1, collect, &errors);
    }
    ~SubCompile() { zirk_arena_destroy(arena); }
};

TEST(Substitutes, KeepingThePubSurfaceCompilesTheSubstitute) {
    Dir d;
    d.write("real.zirk", "pub struct P { x: i64; }\npub fn f(p: P) -> i64 { return p.x; }\npub const K: i64 = 1;\n");
    std::string fake = d.write("fake.zirk", "pub struct P { x: i64; }\npub fn f(p: P) -> i64 { return p.x + helper(); }\n"
                                            "fn helper() -> i64 { return 100; }\npub fn extra() -> i64 { return 0; }\n"
                                            "pub const K: i64 = 1;\n");
    // Two modules import it: it is checked once.
    d.write("mid.zirk", "import real from \"real\";\npub fn g() -> i64 { return real.f(real.P { x: 1 }); }\n");
    std::string root = d.write("main.zirk", "import real from \"real\";\nimport mid from \"mid\";\n"
                                            "pub fn main() -> i32 { return (real.f(real.P { x: 2 }) + mid.g()) as i32; }\n");
    SubCompile c(root, "real", fake);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 203);
    // The file itself as its own substitute passes without being read twice.
    SubCompile same(root, "real", d.path + "/real.zirk");
    EXPECT_TRUE(same.tac) << same.errors;
}

TEST(Substitutes, AChangedOrMissingDeclarationIsReported) {
    Dir d;
    d.write("real.zirk", "pub struct P { x: i64; }\npub fn f(a: i64) -> i64 { return a; }\npub var n: i64 = 0;\n");
    std::string fake = d.write("fake.zirk", "pub fn f(a: i64, b: i64) -> i64 { return a + b; }\npub let n: i64 = 0;\n");
    std::string root = d.write("main.zirk", "import real from \"real\";\npub fn main() -> i32 { return 0; }\n");
    SubCompile c(root, "real", fake);
    EXPECT_FALSE(c.tac);
    std::string sub = native(fake), real = native(d.path + "/real.zirk");
    std::string want_f = "fake.zirk:1:5: substitute '" + sub + "' for module 'real' declares differently pub fn 'f' (" + real +
                         ":2): a substitute keeps the pub surface of the module it replaces\n";
    std::string want_p = "main.zirk:1:8: substitute '" + sub + "' for module 'real' lacks pub struct 'P' (" + real +
                         ":1): a substitute keeps the pub surface of the module it replaces\n";
    std::string want_n = "fake.zirk:2:5: substitute '" + sub + "' for module 'real' declares differently pub var 'n' (" + real +
                         ":3): a substitute keeps the pub surface of the module it replaces\n";
    EXPECT_NE(c.errors.find(want_f), std::string::npos) << c.errors;
    EXPECT_NE(c.errors.find(want_p), std::string::npos) << c.errors;
    EXPECT_NE(c.errors.find(want_n), std::string::npos) << c.errors;
    // A replaced module that is nowhere.
    SubCompile gone(d.write("main2.zirk", "import nothere from \"nothere\";\npub fn main() -> i32 { return 0; }\n"), "nothere", fake);
    EXPECT_FALSE(gone.tac);
    EXPECT_NE(gone.errors.find("main2.zirk:1:8: substitute '" + sub + "': cannot find module 'nothere', which it replaces"),
              std::string::npos)
        << gone.errors;
}

}  // namespace

namespace {

TEST(CompileMulti, TextsMatchedByStem) {
    const char *texts[] = {"import util from \"lib/util\";\npub fn main() -> i32 { return util.f() as i32; }\n",
                           "pub fn f() -> i64 { return 5; }\n"};
    const char *paths[] = {"root.zirk", "given/util.zirk"};
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    TacModule *t = zirk_compile_multi(a, texts, paths, 2, nullptr, 0, collect, &errors);
    ASSERT_TRUE(t) << errors;
    EXPECT_EQ(run_main(t), 5);
    // No module, or more than the registry holds: null without a report.
    EXPECT_EQ(zirk_compile_multi(a, texts, paths, 0, nullptr, 0, collect, &errors), nullptr);
    EXPECT_EQ(zirk_compile_multi(a, texts, paths, MAX_MODULES + 1, nullptr, 0, collect, &errors), nullptr);
    EXPECT_EQ(errors, "");
    zirk_arena_destroy(a);
}

}  // namespace

namespace {

const TacFn *named_fn(const TacModule *t, const char *name) {
    for (u32 i = 0; i < t->fn_count; i++)
        if (t->fns[i].name_len == strlen(name) && memcmp(t->fns[i].name, name, t->fns[i].name_len) == 0) return &t->fns[i];
    return nullptr;
}

std::string link_of(const TacFn *f) { return f && f->link_name ? std::string(f->link_name, f->link_name_len) : ""; }

TEST(Libraries, AProgramThatIsALibraryQualifiesItsFunctions) {
    Dir d;
    d.folder("sub");
    d.write("sub/util.zirk", "pub struct V { x: i64; }\npub fn V.get(self) -> i64 { return self.x; }\npub fn twice(x: i64) -> i64 { return 2 * x; }\n");
    std::string root = d.write("kit.zirk", "@library(\"kit1\");\nimport util from \"./sub/util.zirk\";\n"
                                           "pub fn f(x: i64) -> i64 { return util.twice(x); }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(std::string(c.tac->lib_name, c.tac->lib_name_len), "kit1");
    ASSERT_TRUE(c.tac->lib_api);
    EXPECT_NE(std::string(c.tac->lib_api).find("library kit1"), std::string::npos) << c.tac->lib_api;
    EXPECT_EQ(link_of(named_fn(c.tac, "f")), "kit.f");
    EXPECT_EQ(link_of(named_fn(c.tac, "twice")), "sub/util.twice");
    EXPECT_EQ(link_of(named_fn(c.tac, "get")), "sub/util.V.get");
    free(c.tac->lib_api);
}

TEST(Libraries, SharedModeImportsTheLibrarysFunctions) {
    Dir d;
    d.write("shapes.zirk", "@library(\"shapes2\");\npub var made: i64 = 0;\npub fn area(x: i64) -> i64 { made += 1; return x * x; }\n");
    std::string root = d.write("main.zirk", "import shapes from \"shapes\";\npub fn main() -> i32 { return shapes.area(3) as i32; }\n");
    zirk_set_libraries_shared(true);
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    const TacFn *area = named_fn(c.tac, "area");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->block_count, 0u);
    EXPECT_TRUE(area->lib_import);
    EXPECT_EQ(std::string(area->lib_name, area->lib_name_len), "shapes2");
    EXPECT_EQ(link_of(area), "shapes.area");
    EXPECT_TRUE(named_fn(c.tac, "$libinit") || !named_fn(c.tac, "__zirk_init"));
    // Touching the library's variable from the program is refused.
    std::string bad = d.write("bad.zirk", "import shapes from \"shapes\";\npub fn main() -> i32 { shapes.made = 4; return 0; }\n");
    Compile b(bad);
    EXPECT_FALSE(b.tac);
    EXPECT_NE(b.errors.find("bad.zirk:2:"), std::string::npos) << b.errors;
    EXPECT_NE(b.errors.find("'made' is a variable of '" + native(d.path + "/shapes.zirk") + "', which the shared library shapes2 owns"),
              std::string::npos)
        << b.errors;
    zirk_set_libraries_shared(false);
    // Without shared libraries the library's code is part of the program.
    Compile whole(root);
    ASSERT_TRUE(whole.tac) << whole.errors;
    EXPECT_EQ(whole.run(), 9);
}

TEST(Libraries, AModuleWithVariablesReachedByTwoLibraries) {
    Dir d;
    d.write("common.zirk", "pub var n: i64 = 0;\npub fn f() -> i64 { return n; }\n");
    d.write("consts.zirk", "pub let k: i64 = 3;\npub fn g() -> i64 { return k; }\n");
    d.write("a.zirk", "@library(\"liba1\");\nimport common from \"common\";\nimport consts from \"consts\";\npub fn fa() -> i64 { return common.f() + consts.g(); }\n");
    d.write("b.zirk", "@library(\"libb1\");\nimport common from \"common\";\nimport consts from \"consts\";\npub fn fb() -> i64 { return common.f() + consts.g(); }\n");
    std::string root = d.write("main.zirk", "import a from \"a\";\nimport b from \"b\";\npub fn main() -> i32 { return (a.fa() + b.fb()) as i32; }\n");
    Compile c(root);
    EXPECT_FALSE(c.tac);
    std::string want = "common.zirk:1:1: module '" + native(d.path + "/common.zirk") + "' has variables and two shared libraries reach it";
    EXPECT_NE(c.errors.find(want), std::string::npos) << c.errors;
    EXPECT_EQ(c.errors.find("consts.zirk"), std::string::npos) << c.errors;
}

TEST(Libraries, TwoExportsOfOneName) {
    Dir d;
    d.write("one.zirk", "@export\npub fn hook() -> i64 { return 1; }\n");
    std::string root = d.write("two.zirk", "import one from \"one\";\n@export\npub fn hook() -> i64 { return one.hook() + 1; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    std::string errors;
    EXPECT_FALSE(zirk_check_library_exports(c.tac, collect, &errors));
    EXPECT_NE(errors.find("two.zirk:1:1: two @export functions named 'hook', in '" + native(d.path + "/one.zirk") + "' and in '" +
                          native(d.path + "/two.zirk") + "'"),
              std::string::npos)
        << errors;
}

}  // namespace

namespace {

struct Embedder {
    std::string file_path;  // code 2 answers name it
    std::vector<std::string> asked;
    bool veto_root = false;
    u32 parsed_ids = 0;
};

void answer(void *user, u32 importer_id, const char *, const AstImport *im, ImportAnswer *a) {
    Embedder *e = static_cast<Embedder *>(user);
    std::string p(im->path, im->path_len);
    e->asked.push_back(std::to_string(importer_id) + ":" + p);
    if (p == "given") {
        static const char text[] = "pub fn v() -> i64 { return 40; }\n";
        a->code = 1, a->source = text, a->source_len = sizeof text - 1, a->path = "embedded:given", a->module_id = 7;
    } else if (p == "file") {
        a->code = 2, a->path = e->file_path.c_str();
    } else if (p == "nothing") {
        a->code = 3;
    } else if (p == "told") {
        a->code = 4;
    }
}

bool parsed(void *user, u32 id, AstModule *) {
    Embedder *e = static_cast<Embedder *>(user);
    e->parsed_ids += id;
    return !(e->veto_root && id == 0);
}

TEST(Embedded, TheEmbeddersAnswers) {
    Dir d;
    Embedder emb;
    emb.file_path = d.write("somewhere.zirk", "import given from \"given\";\npub fn w() -> i64 { return given.v() + 2; }\n");
    EmbedderOps ops = {answer, parsed, &emb, nullptr, 0};
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    std::string text = "import file from \"file\";\npub fn main() -> i32 { return file.w() as i32; }\n";
    TacModule *t = zirk_compile_embedded(a, text.data(), text.size(), "script.zirk", &ops, collect, &errors);
    ASSERT_TRUE(t) << errors;
    EXPECT_EQ(run_main(t), 42);
    EXPECT_EQ(emb.asked, (std::vector<std::string>{"0:file", "0:given"}));
    EXPECT_EQ(emb.parsed_ids, 7u);
    // Code 3: no such module; code 4: the embedder's own diagnostic stops the compile.
    std::string none = "import nothing from \"nothing\";\npub fn main() -> i32 { return 0; }\n";
    errors.clear();
    EXPECT_FALSE(zirk_compile_embedded(a, none.data(), none.size(), "s.zirk", &ops, collect, &errors));
    EXPECT_EQ(errors, "s.zirk:1:8: cannot resolve module path\n");
    std::string told = "import told from \"told\";\npub fn main() -> i32 { return 0; }\n";
    errors.clear();
    EXPECT_FALSE(zirk_compile_embedded(a, told.data(), told.size(), "s.zirk", &ops, collect, &errors));
    EXPECT_EQ(errors, "");
    // A vetoed root: every import is still resolved and reported.
    emb.veto_root = true;
    emb.asked.clear();
    std::string two = "import given from \"given\";\nimport nothing2 from \"nothing2\";\npub fn main() -> i32 { return 0; }\n";
    errors.clear();
    EXPECT_FALSE(zirk_compile_embedded(a, two.data(), two.size(), "s.zirk", &ops, collect, &errors));
    EXPECT_EQ(emb.asked.size(), 2u);
    EXPECT_NE(errors.find("s.zirk:2:8: cannot resolve module path"), std::string::npos) << errors;
    zirk_arena_destroy(a);
}

struct Relowered {
    std::vector<std::string> paths;
    bool same_counts = true;
};

bool relowered(void *user, const char *path, TacModule *first, TacModule *second) {
    Relowered *r = static_cast<Relowered *>(user);
    std::string p = path;
    r->paths.push_back(p.substr(p.find_last_of("/\\") + 1));
    if (first->fn_count != second->fn_count) r->same_counts = false;
    return true;
}

TEST(Compile, RelowerHandsBothLoweringsOfEveryModule) {
    Dir d;
    d.write("lib.zirk", "pub fn f(x: i64) -> i64 { return x + 1; }\n");
    std::string root = d.write("main.zirk", "import lib from \"lib\";\npub fn main() -> i32 { return lib.f(1) as i32; }\n");
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    Relowered r;
    TacModule *t = zirk_compile_relower(a, root.c_str(), nullptr, 0, relowered, &r, collect, &errors);
    EXPECT_TRUE(t) << errors;
    EXPECT_EQ(r.paths, (std::vector<std::string>{"lib.zirk", "main.zirk"}));
    EXPECT_TRUE(r.same_counts);
    zirk_arena_destroy(a);
}

}  // namespace

namespace {

// A build setting named by the module's file stem reaches the imported
// module before it is checked and lowered.
TEST(Compile, BuildSettingsReachImportedModules) {
    Dir d;
    d.write("cfg.zirk", "@setting const N: u8 = 1;\npub fn n() -> i64 { return N as i64; }\n");
    std::string root = d.write("main.zirk", "import cfg from \"cfg\";\npub fn main() -> i32 { return cfg.n() as i32; }\n");
    char err[200];
    zirk_settings_clear();
    ASSERT_TRUE(zirk_settings_add("cfg.N=9", err, sizeof err)) << err;
    Compile set(root);
    zirk_settings_clear();
    ASSERT_TRUE(set.tac) << set.errors;
    EXPECT_EQ(set.run(), 9);
    Compile plain(root);
    ASSERT_TRUE(plain.tac) << plain.errors;
    EXPECT_EQ(plain.run(), 1);
}

}  // namespace

namespace {

TEST(LinkRuntime, TheRuntimesOwnFunctionsReplaceItsExterns) {
    Dir d;
    std::string rt = d.write("rt.zirk", "pub var base: i64 = 100;\npub fn rt_add(a: i64, b: i64) -> i64 { return a + b + base; }\n"
                                        "pub fn rt_name() -> string { return \"rt\"; }\n");
    std::string ok = d.write("ok.zirk", "@link(\"rtlib\")\nextern fn rt_add(a: i64, b: i64) -> i64;\n@link(\"rtlib\")\n"
                                        "extern fn rt_unused() -> i64;\npub fn main() -> i32 { return rt_add(2, 3) as i32; }\n");
    std::string bad = d.write("bad.zirk", "@link(\"rtlib\")\nextern fn rt_gone() -> i64;\npub fn main() -> i32 { return rt_gone() as i32; }\n");
    Compile runtime(rt), program(ok), missing(bad);
    ASSERT_TRUE(runtime.tac && program.tac && missing.tac) << runtime.errors << program.errors << missing.errors;
    std::string errors;
    EXPECT_TRUE(zirk_link_runtime_static(program.tac, runtime.tac, "rtlib", "zirkrt", collect, &errors)) << errors;
    EXPECT_EQ(program.run(), 105);
    EXPECT_FALSE(zirk_link_runtime_static(missing.tac, runtime.tac, "rtlib", "zirkrt", collect, &errors));
    EXPECT_EQ(errors, "zirkrt:1:1: runtime zirkrt does not define 'rt_gone', which this program calls (build with --runtime "
                      "shared to use the rtlib library instead)\n");
    EXPECT_TRUE(zirk_module_links_lib(missing.tac, "rtlib"));
    EXPECT_FALSE(zirk_module_links_lib(missing.tac, "rt"));
}

}  // namespace

namespace {

TEST(CompileMulti, RootGivenParsedAndSubsets) {
    const char *texts[] = {"", "pub fn f() -> i64 { return 5; }\n", "pub fn g() -> i64 { return 6; }\n"};
    const char *paths[] = {"root.zirk", "a/util.zirk", "b/more.zirk"};
    ZirkArena *a = zirk_arena_create(1 << 20);
    std::string errors;
    const char *root_text = "import util from \"util\";\nimport more from \"more\";\npub fn main() -> i32 { return (util.f() + more.g()) as i32; }\n";
    AstModule *root = zirk_parse_source(a, root_text, strlen(root_text), "root.zirk", collect, &errors);
    ASSERT_TRUE(root);
    TacModule *t = zirk_compile_multi_root(a, root, texts, paths, 3, nullptr, 0, collect, &errors);
    ASSERT_TRUE(t) << errors;
    EXPECT_EQ(run_main(t), 11);
    EXPECT_EQ(zirk_compile_multi_root(a, nullptr, texts, paths, 3, nullptr, 0, collect, &errors), nullptr);
    // Only util's functions are merged.
    const char *texts2[] = {root_text, texts[1], texts[2]};
    const char *want[] = {"util"};
    TacModule *s = zirk_compile_multi_subset(a, texts2, paths, 3, nullptr, 0, want, 1, collect, &errors);
    ASSERT_TRUE(s) << errors;
    bool has_f = false, has_g = false;
    for (u32 i = 0; i < s->fn_count; i++) {
        has_f |= s->fns[i].name_len == 1 && s->fns[i].name[0] == 'f';
        has_g |= s->fns[i].name_len == 1 && s->fns[i].name[0] == 'g';
    }
    EXPECT_TRUE(has_f);
    EXPECT_FALSE(has_g);
    const char *none[] = {"nothing"};
    EXPECT_EQ(zirk_compile_multi_subset(a, texts2, paths, 3, nullptr, 0, none, 1, collect, &errors), nullptr);
    EXPECT_EQ(zirk_compile_multi_subset(a, texts2, paths, 3, nullptr, 0, none, 0, collect, &errors), nullptr);
    EXPECT_EQ(errors, "");
    zirk_arena_destroy(a);
}

}  // namespace

namespace {

// Every interpolated string asks for the optional float formatter; a
// program that formats no float drops it, and the module it alone reached.
TEST(Compile, UnusedFloatFormatImportsLeave) {
    Dir d;
    std::string home = d.folder("std");
    d.write("std/conv.zirk", "pub fn fmt_f64(x: f64) -> string { return \"f\"; }\n");
    std::string root = d.write("main.zirk", "pub fn main() -> i32 { let n = 12; let s = \"n={n}\"; return s.len as i32; }\n");
    Compile c(root, home.c_str());
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(c.run(), 4);
    EXPECT_EQ(c.st.entry_count, 2u);  // conv was resolved
    EXPECT_EQ(c.st.order_count, 1u);  // and left the program
    EXPECT_EQ(c.st.entries[0].ast->imports, nullptr);
}


// A build of an executable lowers the bodies of the include directory's
// modules only where the program reaches them: through calls, a function's
// address, a string result (whose body moves to a form of its own) and one
// library module's code reaching another's. The bodies left out are marked,
// and dead-function elimination finds none of them reachable.
TEST(Compile, IncludeModulesLowerOnlyWhatIsReached) {
    Dir d;
    std::string home = d.folder("std");
    d.write("std/deep.zirk", "pub fn deep_used(x: i64) -> i64 { return x + 1; }\n"
                             "pub fn deep_unused(x: i64) -> i64 { return x - 1; }\n");
    d.write("std/lib.zirk", "import deep from \"deep\";\n"
                            "fn via_addr(x: i64) -> i64 { return deep.deep_used(x) * 2; }\n"
                            "fn label(n: i64) -> string { if (n > 0) { return \"yes\"; } return \"no\"; }\n"
                            "pub fn used(x: i64) -> i64 { let f = via_addr; return f(x) + label(x).len; }\n"
                            "fn only_unused(x: i64) -> i64 { return deep.deep_unused(x); }\n"
                            "pub fn unused(x: i64) -> i64 { return only_unused(x) + label(x).len; }\n");
    std::string root = d.write("main.zirk", "import lib from \"lib\";\npub fn main() -> i32 { return lib.used(4) as i32; }\n");
    static const struct {
        const char *name;
        bool lowered;
    } k_fns[] = {{"used", true},    {"via_addr", true},     {"label", true},      {"deep_used", true},
                 {"unused", false}, {"only_unused", false}, {"deep_unused", false}};
    for (bool reachable : {false, true}) {
        zirk_compile_set_lower_reachable(reachable);
        Compile c(root, home.c_str());
        zirk_compile_set_lower_reachable(false);
        ASSERT_TRUE(c.tac) << c.errors;
        EXPECT_EQ(c.run(), 10 + 3);
        for (const auto &k : k_fns) {
            i32 f = c.fn(k.name);
            ASSERT_GE(f, 0) << k.name;
            bool lowered = !reachable || k.lowered;
            EXPECT_EQ(c.tac->fns[f].block_count > 0, lowered) << k.name << (reachable ? " (reachable only)" : "");
            EXPECT_EQ(c.tac->fns[f].unlowered != 0, !lowered) << k.name;
        }
        ASSERT_TRUE(tac_dce(c.tac, nullptr));
        for (u32 i = 0; i < c.tac->fn_count; i++)
            EXPECT_FALSE(c.tac->fns[i].unlowered && !c.tac->fns[i].dead) << c.tac->fns[i].name;
    }
}

}  // namespace
