// What compile-time code takes of the modules it imports: only the functions
// it reaches (and what they reach, through calls, function values, variable
// initialisers and methods) are lowered and merged into the image, each
// dependency's build is cached for the compile and grows with the names
// asked of it whatever their order, and an unreached part of a dependency
// that cannot be lowered no longer keeps the reached part out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"
#include "module/comptime.h"
#include "module/module.h"
#include "module/session.h"
#include "test_dir.h"
#include "vm/vm.h"

namespace {

i64 run_main(TacModule *t) {
    VmState *vm = zirk_vm_create(t, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    zirk_vm_destroy(vm);
    return r;
}

// The functions of the last image build's merge, sorted; those the lowering
// makes (a module's initialiser, a result wrapper) are left out.
std::vector<std::string> merged_names() {
    std::vector<std::string> out;
    std::istringstream in(zirk_comptime_last_merge());
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("__", 0) != 0 && line.find('$') == std::string::npos) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

struct Compile {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    CompileState st;
    std::string errors;
    TacModule *tac = nullptr;
    explicit Compile(const std::string &root) {
        if (!module_state_init(&st, arena, root.c_str(), nullptr, 0, collect, &errors)) return;
        tac = compile_registry(&st);
    }
    ~Compile() { zirk_arena_destroy(arena); }
    // The dependency cache of the module whose file is `file`.
    const DepTacCache *cache(const char *file) const {
        size_t n = strlen(file);
        for (u32 i = 0; i < st.entry_count; i++) {
            const ModuleEntry *e = &st.entries[i];
            if (e->path && e->path_len >= n && memcmp(e->path + e->path_len - n, file, n) == 0) return &e->dep_tac;
        }
        return nullptr;
    }
};

// Thirty functions nobody calls beside the two compile-time code reaches.
std::string many_functions() {
    std::string s = "pub fn entry() -> i64 { return helper() * 2; }\nfn helper() -> i64 { return 21; }\n";
    for (int i = 0; i < 30; i++)
        s += "pub fn f" + std::to_string(i) + "(x: i64) -> i64 { return x + " + std::to_string(i) + "; }\n";
    return s;
}

TEST(DepReach, TheImageTakesOnlyTheFunctionsCompileTimeCodeReaches) {
    Dir d;
    d.write("lib.zirk", many_functions());
    std::string root = d.write("main.zirk",
                               "import lib from \"lib\";\n@zirk const V: i64 = lib.entry();\n"
                               "pub fn main() -> i32 { return (V + lib.f3(0)) as i32; }\n");
    u64 merged = zirk_comptime_dep_fns_merged();
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 45);  // the value is what the whole module gave
    EXPECT_EQ(merged_names(), (Names{"entry", "helper"}));
    EXPECT_EQ(zirk_comptime_dep_fns_merged() - merged, 2u);
    const DepTacCache *lib = c.cache("lib.zirk");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->builds, 1u);
    EXPECT_EQ(lib->bodies, 2u);  // lowered: entry and helper, not the thirty
    // The program itself is compiled whole: its f3 runs.
    EXPECT_GE(c.tac->fn_count, 32u);
}

// Compile-time code that calls nothing of an import takes nothing of it.
TEST(DepReach, CodeThatCallsNothingOfAnImportTakesNothing) {
    Dir d;
    d.write("lib.zirk", many_functions());
    std::string root = d.write("main.zirk",
                               "import lib from \"lib\";\nfn local() -> i64 { return 6; }\n@zirk const V: i64 = local() * 7;\n"
                               "pub fn main() -> i32 { return (V + lib.entry() - 42) as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 42);
    EXPECT_EQ(std::string(zirk_comptime_last_merge()), "");
    ASSERT_TRUE(c.cache("lib.zirk"));
    EXPECT_EQ(c.cache("lib.zirk")->builds, 0u);
}

// A function reached only as a value: held by a variable's initialiser, or
// put into a local and called through it; a method reached through a call
// on a value of the dependency's type.
TEST(DepReach, FunctionValuesInitialisersAndMethodsAreReached) {
    Dir d;
    d.write("lib.zirk",
            "fn hidden() -> i64 { return 7; }\n"
            "fn unrelated() -> i64 { return 1; }\n"
            "var op: fn() -> i64 = hidden;\n"
            "pub fn call_op() -> i64 { return op(); }\n"
            "fn twice(x: i64) -> i64 { return x * 2; }\n"
            "pub fn via_local() -> i64 { let f = twice; return f(4); }\n"
            "pub struct P { v: i64; }\n"
            "pub fn P.get(self) -> i64 { return self.v + 1; }\n"
            "pub fn P.unused(self) -> i64 { return self.v; }\n"
            "pub fn mk(v: i64) -> P { return P { v: v }; }\n");
    const struct {
        const char *expr;
        i64 value;
        Names merged;
    } cases[] = {
        // The variable's initialiser is reached with the module: hidden is
        // taken even before anything calls through op.
        {"lib.call_op()", 7, {"call_op", "hidden"}},
        {"lib.via_local()", 8, {"hidden", "twice", "via_local"}},
        {"lib.mk(3).get()", 4, {"get", "hidden", "mk"}},
    };
    for (const auto &k : cases) {
        std::string root = d.write("main.zirk", std::string("import lib from \"lib\";\n@zirk const V: i64 = ") + k.expr +
                                                    ";\npub fn main() -> i32 { return V as i32; }\n");
        Compile c(root);
        ASSERT_TRUE(c.tac) << k.expr << "\n" << c.errors;
        EXPECT_EQ(run_main(c.tac), k.value) << k.expr;
        EXPECT_EQ(merged_names(), k.merged) << k.expr;
    }
}

// A component's glue is generated from all of it: a module with one is not
// narrowed, and compile-time code calling one of its functions takes all.
TEST(DepReach, AModuleThatCannotBeNarrowedGivesEverything) {
    Dir d;
    d.write("lib.zirk",
            "component Counter {\n    var n: i64 = 0;\n    fn bump() -> i64 { n = n + 1; return n; }\n}\n"
            "pub fn plain() -> i64 { return 11; }\npub fn other() -> i64 { return 12; }\n");
    std::string root = d.write("main.zirk", "import lib from \"lib\";\n@zirk const V: i64 = lib.plain();\n"
                                            "pub fn main() -> i32 { return V as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 11);
    Names got = merged_names();
    EXPECT_NE(std::find(got.begin(), got.end(), "other"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "plain"), got.end());
    ASSERT_TRUE(c.cache("lib.zirk"));
    EXPECT_TRUE(c.cache("lib.zirk")->everything);
}

// A chain: main's compile-time code calls b, b calls a; of each only what
// the chain reaches is taken.
TEST(DepReach, WhatADependencyReachesInItsOwnImportsIsTakenToo) {
    Dir d;
    d.write("a.zirk", "pub fn one() -> i64 { return 1; }\npub fn other() -> i64 { return 9; }\n");
    d.write("b.zirk",
            "import a from \"a\";\npub fn two() -> i64 { return a.one() * 2; }\npub fn spare() -> i64 { return a.other(); }\n");
    std::string root = d.write("main.zirk",
                               "import b from \"b\";\n@zirk const C: i64 = b.two() + 1;\n"
                               "pub fn main() -> i32 { return C as i32; }\n");
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 3);
    EXPECT_EQ(merged_names(), (Names{"one", "two"}));
    ASSERT_TRUE(c.cache("a.zirk") && c.cache("b.zirk"));
    EXPECT_EQ(c.cache("a.zirk")->bodies, 1u);
    EXPECT_EQ(c.cache("b.zirk")->bodies, 1u);
}

// Two modules ask different names of one library: its cached build grows to
// hold both, each module's code gets what it needs, and the final build is
// the same whichever module asked first.
TEST(DepReach, TwoModulesAskingDifferentNamesShareOneGrowingBuild) {
    Dir d;
    d.write("lib.zirk", "pub fn x() -> i64 { return 10; }\npub fn y() -> i64 { return 20; }\npub fn z() -> i64 { return 30; }\n");
    d.write("b.zirk", "import lib from \"lib\";\n@zirk const B: i64 = lib.x();\npub fn bv() -> i64 { return B; }\n");
    d.write("c.zirk", "import lib from \"lib\";\n@zirk const C: i64 = lib.y();\npub fn cv() -> i64 { return C; }\n");
    u32 bodies[2] = {0, 0}, builds[2] = {0, 0};
    for (int order = 0; order < 2; order++) {
        std::string root = d.write("main.zirk", order == 0 ? "import b from \"b\";\nimport c from \"c\";\n"
                                                             "pub fn main() -> i32 { return (b.bv() + c.cv()) as i32; }\n"
                                                           : "import c from \"c\";\nimport b from \"b\";\n"
                                                             "pub fn main() -> i32 { return (b.bv() + c.cv()) as i32; }\n");
        Compile c(root);
        ASSERT_TRUE(c.tac) << c.errors;
        EXPECT_EQ(run_main(c.tac), 30) << order;
        const DepTacCache *lib = c.cache("lib.zirk");
        ASSERT_TRUE(lib);
        bodies[order] = lib->bodies;
        builds[order] = lib->builds;
    }
    EXPECT_EQ(bodies[0], 2u);  // x and y, never z
    EXPECT_EQ(bodies[1], bodies[0]);
    EXPECT_EQ(builds[0], 2u);  // the second module's new name reached further
    EXPECT_EQ(builds[1], builds[0]);
}

// lib2's `bad` passes the checker but cannot be lowered; compile-time code
// that reaches only `good` runs in a check, where the program itself is not
// lowered.
const char kBadLib[] =
    "struct S { x: i64; }\nvar g: S = S { x: 1 };\nfn mk() -> *S { return &g; }\n"
    "fn bad() { mk().x += 1; }\npub fn good() -> i64 { return 5; }\n";

void keep_output(void *user, const char *t, u32 n) { static_cast<std::string *>(user)->append(t, n); }

TEST(DepReach, AnUnreachedPartThatCannotBeLoweredKeepsNothingOut) {
    Dir d;
    d.write("lib2.zirk", kBadLib);
    std::string root = d.write("main.zirk",
                               "import lib2 from \"lib2\";\n@zirk const G: i64 = lib2.good();\n"
                               "@zirk { @assert(G == 5); @print(\"good ran\"); }\npub fn main() -> i32 { return G as i32; }\n");
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors, printed;
    zirk_comptime_set_output(keep_output, &printed);
    bool ok = zirk_check_modules(arena, nullptr, root.c_str(), nullptr, 0, collect, &errors);
    zirk_comptime_set_output(nullptr, nullptr);
    EXPECT_TRUE(ok) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(printed, "good ran");
    EXPECT_EQ(merged_names(), (Names{"good"}));
    zirk_arena_destroy(arena);
}

// A check session keeps a dependency's build from one run to the next: a
// later run that reaches other functions of it, as many as before, gets a
// build with those (the build grows over the session's runs).
TEST(DepReach, ACheckSessionRunReachingOtherFunctionsGetsThem) {
    Dir d;
    d.write("lib.zirk", "pub fn x() -> i64 { return 10; }\npub fn y() -> i64 { return 20; }\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    const char *calls[] = {"x", "y", "x"};
    const char *values[] = {"10", "20", "10"};
    const Names merged[] = {{"x"}, {"x", "y"}, {"x", "y"}};
    for (int run = 0; run < 3; run++) {
        std::string text = std::string("import lib from \"lib\";\n@zirk const V: i64 = lib.") + calls[run] +
                           "();\n@zirk { @assert(V == " + values[run] + "); }\npub fn main() -> i32 { return V as i32; }\n";
        AstModule *m = zirk_parse_source(zirk_check_session_arena(s), text.data(), text.size(), root.c_str(), nullptr, nullptr);
        ASSERT_TRUE(m);
        std::string errors;
        EXPECT_TRUE(zirk_check_session_run(s, m, collect, &errors)) << run;
        EXPECT_EQ(errors, "") << run;
        EXPECT_EQ(merged_names(), merged[run]) << run;
    }
    zirk_check_session_destroy(s);
}

// The cache on its own, over a checked module: the same names answer from
// the cache; a new name rebuilds only when it reaches a function not yet
// built; everything is built once; the order of the requests does not
// change what is built in the end.
struct Checked {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string text;  // the tree points into it
    AstModule *m = nullptr;
    std::string errors;
    explicit Checked(const char *source) : text(source) {
        m = zirk_parse_source(arena, text.c_str(), text.size(), "dep.zirk", collect, &errors);
        if (m && !zirk_typecheck(arena, m, collect, &errors)) m = nullptr;
    }
    ~Checked() { zirk_arena_destroy(arena); }
};

const char kDep[] =
    "pub fn a() -> i64 { return b() + 1; }\n"
    "fn b() -> i64 { return 2; }\n"
    "pub fn c() -> i64 { return 3; }\n"
    "pub fn d() -> i64 { return 4; }\n";

TEST(DepReach, TheCacheRebuildsOnlyWhenTheReachGrows) {
    Checked k(kDep);
    ASSERT_TRUE(k.m) << k.errors;
    DepTacCache c = {};
    CtName a[1] = {{"a", 1}}, ab[2] = {{"a", 1}, {"b", 1}}, nothing[1] = {{"zz", 2}}, cd[2] = {{"c", 1}, {"d", 1}};
    TacModule *t = zirk_ct_dep_tac(k.arena, k.m, &c, a, 1, false);
    ASSERT_TRUE(t);
    EXPECT_EQ(c.builds, 1u);
    EXPECT_EQ(c.bodies, 2u);  // a and b
    EXPECT_EQ(zirk_ct_dep_tac(k.arena, k.m, &c, a, 1, false), t);
    // b is new to the list but was reached already; zz declares nothing.
    EXPECT_EQ(zirk_ct_dep_tac(k.arena, k.m, &c, ab, 2, false), t);
    EXPECT_EQ(zirk_ct_dep_tac(k.arena, k.m, &c, nothing, 1, false), t);
    EXPECT_EQ(c.builds, 1u);
    TacModule *wider = zirk_ct_dep_tac(k.arena, k.m, &c, cd, 2, false);
    EXPECT_EQ(c.builds, 2u);
    EXPECT_EQ(c.bodies, 4u);
    ASSERT_TRUE(wider);
    // The module keeps every body for its own lowering.
    for (AstFn *f = k.m->fns; f; f = f->next) EXPECT_NE(f->body, nullptr) << f->name;
    zirk_ct_dep_tac(k.arena, k.m, &c, nullptr, 0, true);
    EXPECT_EQ(c.builds, 3u);
    EXPECT_TRUE(c.everything);
    zirk_ct_dep_tac(k.arena, k.m, &c, a, 1, false);  // everything was built already
    EXPECT_EQ(c.builds, 3u);
    zirk_ct_dep_cache_free_names(&c);

    // Two orders of the same requests end in the same build.
    DepTacCache one = {}, two = {};
    zirk_ct_dep_tac(k.arena, k.m, &one, a, 1, false);
    zirk_ct_dep_tac(k.arena, k.m, &one, cd + 1, 1, false);
    zirk_ct_dep_tac(k.arena, k.m, &two, cd + 1, 1, false);
    zirk_ct_dep_tac(k.arena, k.m, &two, a, 1, false);
    EXPECT_EQ(one.bodies, 3u);
    EXPECT_EQ(two.bodies, one.bodies);
    EXPECT_EQ(two.reach_hash, one.reach_hash);
    zirk_ct_dep_cache_free_names(&one);
    zirk_ct_dep_cache_free_names(&two);
}

// The names asked are copied: the text that asked may be gone or hold
// something else by the next request (a check session parses its root
// again each run), and many names move the copies without losing them.
TEST(DepReach, TheCacheKeepsItsOwnCopyOfTheNames) {
    Checked k(kDep);
    ASSERT_TRUE(k.m) << k.errors;
    DepTacCache c = {};
    char buf[2] = {'a', 0};
    CtName asked[1] = {{buf, 1}};
    zirk_ct_dep_tac(k.arena, k.m, &c, asked, 1, false);
    buf[0] = 'c';  // the asker's text changes under the cache
    CtName a[1] = {{"a", 1}};
    zirk_ct_dep_tac(k.arena, k.m, &c, a, 1, false);
    EXPECT_EQ(c.count, 1u);
    zirk_ct_dep_tac(k.arena, k.m, &c, asked, 1, false);  // now "c": new, and it reaches c
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.bodies, 3u);
    std::vector<std::string> many;
    for (int i = 0; i < 3000; i++) many.push_back("name_" + std::to_string(i));
    std::vector<CtName> list;
    for (const std::string &n : many) list.push_back(CtName{n.c_str(), (u32)n.size()});
    zirk_ct_dep_tac(k.arena, k.m, &c, list.data(), (u32)list.size(), false);
    ASSERT_EQ(c.count, 3002u);
    EXPECT_EQ(std::string(c.names[0].name, c.names[0].len), "a");
    EXPECT_EQ(std::string(c.names[1].name, c.names[1].len), "c");
    EXPECT_EQ(std::string(c.names[3001].name, c.names[3001].len), "name_2999");
    zirk_ct_dep_cache_free_names(&c);
    EXPECT_EQ(c.count, 0u);
}

// The lowering failure of the unreached part: asked for everything the
// module gives no TAC, asked for what is reached it does.
TEST(DepReach, ANarrowedBuildLowersWhatAWholeOneCannot) {
    Checked k(kBadLib);
    ASSERT_TRUE(k.m) << k.errors;
    DepTacCache narrow = {}, whole = {};
    CtName good[1] = {{"good", 4}};
    EXPECT_TRUE(zirk_ct_dep_tac(k.arena, k.m, &narrow, good, 1, false));
    EXPECT_FALSE(zirk_ct_dep_tac(k.arena, k.m, &whole, nullptr, 0, true));
    EXPECT_EQ(whole.builds, 1u);  // a failed build stays built, with no TAC
    EXPECT_FALSE(zirk_ct_dep_tac(k.arena, k.m, &whole, nullptr, 0, true));
    EXPECT_EQ(whole.builds, 1u);
    zirk_ct_dep_cache_free_names(&narrow);
    zirk_ct_dep_cache_free_names(&whole);
}

// A dependency of a few thousand functions calling each other, written so
// that each is declared before the ones that call it: the reach follows the
// chain in time proportional to it (probes of its name and declaration
// indexes counted), the cache finds asked names by its index, and what is
// kept is exactly the chain.
constexpr int kChain = 3000;

std::string chain_source() {
    std::string s = "fn step_0(x: i64) -> i64 { return x; }\n";
    for (int i = 1; i < kChain; i++)
        s += "fn step_" + std::to_string(i) + "(x: i64) -> i64 { return step_" + std::to_string(i - 1) + "(x) + 1; }\n";
    for (int i = 0; i < kChain / 3; i++) s += "fn unused_" + std::to_string(i) + "(x: i64) -> i64 { return x; }\n";
    return s;
}

TEST(DepReach, AReachOfThousandsOfFunctionsTakesLinearWork) {
    std::string src = chain_source();
    Checked k(src.c_str());
    ASSERT_TRUE(k.m) << k.errors;
    const u32 fns = kChain + kChain / 3;
    std::string top = "step_" + std::to_string(kChain - 1);
    CtName want[1] = {{top.c_str(), (u32)top.size()}};
    CtDepReach r;
    ASSERT_TRUE(ct_dep_reach(k.m, want, 1, false, &r));
    EXPECT_FALSE(r.everything);
    ASSERT_EQ(r.fn_count, fns);
    EXPECT_EQ(r.reached, (u32)kChain);
    u32 kept = 0, unreached_kept = 0;
    for (u32 i = 0; i < r.fn_count; i++) {
        kept += r.keep[i];
        if (i >= (u32)kChain) unreached_kept += r.keep[i];
    }
    EXPECT_EQ(kept, (u32)kChain);
    EXPECT_EQ(unreached_kept, 0u);
    // Every f and the parameter name; a scan per name would look at millions.
    EXPECT_EQ(r.name_count, (u32)kChain + 1);
    EXPECT_LT(r.probes, 16ull * (fns + r.name_count));
    ct_dep_reach_free(&r);

    // The cache: every reached name asked (as an image's merge asks them),
    // then all of them again, which is no new work for the lowering.
    std::vector<std::string> names;
    for (int i = kChain - 1; i >= 0; i--) names.push_back("step_" + std::to_string(i));
    names.push_back("x");
    std::vector<CtName> list;
    for (const std::string &n : names) list.push_back(CtName{n.c_str(), (u32)n.size()});
    DepTacCache c = {};
    TacModule *t = zirk_ct_dep_tac(k.arena, k.m, &c, list.data(), (u32)list.size(), false);
    ASSERT_TRUE(t);
    EXPECT_EQ(c.builds, 1u);
    EXPECT_EQ(c.bodies, (u32)kChain);
    EXPECT_EQ(c.count, (u32)list.size());
    u64 first = c.probes;
    EXPECT_LT(first, 8ull * list.size());
    EXPECT_EQ(zirk_ct_dep_tac(k.arena, k.m, &c, list.data(), (u32)list.size(), false), t);
    EXPECT_EQ(c.builds, 1u);
    EXPECT_LT(c.probes - first, 8ull * list.size());
    // Asked in the other order, the same names find the same build.
    std::vector<CtName> reversed(list.rbegin(), list.rend());
    EXPECT_EQ(zirk_ct_dep_tac(k.arena, k.m, &c, reversed.data(), (u32)reversed.size(), false), t);
    EXPECT_EQ(c.builds, 1u);
    EXPECT_EQ(c.count, (u32)list.size());
    // The freed list starts its index afresh.
    zirk_ct_dep_cache_free_names(&c);
    EXPECT_EQ(c.slot_cap, 0u);
    CtName one[1] = {{"step_1", 6}};
    zirk_ct_dep_tac(k.arena, k.m, &c, one, 1, false);
    EXPECT_EQ(c.count, 1u);
    zirk_ct_dep_cache_free_names(&c);
}

// The same chain in a compile: compile-time code calls the top of the chain
// of an imported module; the value is the chain's and the image takes the
// chain and nothing of the rest.
TEST(DepReach, ACompileReachingAThousandsLongChainMergesExactlyIt) {
    Dir d;
    d.write("lib.zirk", chain_source() + "pub fn top() -> i64 { return step_" + std::to_string(kChain - 1) + "(1); }\n");
    std::string root = d.write("main.zirk",
                               "import lib from \"lib\";\n@zirk const V: i64 = lib.top();\n"
                               "pub fn main() -> i32 { return (V - " + std::to_string(kChain) + ") as i32; }\n");
    u64 merged = zirk_comptime_dep_fns_merged();
    Compile c(root);
    ASSERT_TRUE(c.tac) << c.errors;
    EXPECT_EQ(run_main(c.tac), 0);
    EXPECT_EQ(zirk_comptime_dep_fns_merged() - merged, (u64)kChain + 1);
    const DepTacCache *lib = c.cache("lib.zirk");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->builds, 1u);
    EXPECT_EQ(lib->bodies, (u32)kChain + 1);
    // The names asked of it (the chain, its parameter and top), each found
    // or placed in a few probes; the list itself is freed with the compile.
    EXPECT_LT(lib->probes, 8ull * (kChain + 2));
}

}  // namespace
