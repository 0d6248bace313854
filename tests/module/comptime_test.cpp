// The compile-time engine's process-wide state as the compile driver keeps
// it: installing a host resets the tables, push and pop save and restore
// host and tables around a nested compile, take and put move the tables in
// and out (a check session keeps them between its runs), statistics survive
// all of it, and a dependency's TAC cache is built only when what is asked
// of it grows. The engine itself is not built, so tables are filled by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "front/regions.h"
#include "module/module.h"
#include "module/session.h"
#include "test_dir.h"

namespace {

// Appends one item to a table of the live block.
void add_item(u32 table, u64 value) {
    CtArray *a = &ct_tables()->tables[table];
    ASSERT_TRUE(ct_grow(a, a->count + 1, sizeof(u64)));
    ((u64 *)a->items)[a->count++] = value;
}

u32 items(u32 table) { return ct_tables()->tables[table].count; }

TEST(ComptimeState, HostsAndTheirTables) {
    ComptimeHost outer = {}, inner = {};
    zirk_comptime_pop_host();  // an empty stack: nothing happens
    EXPECT_FALSE(zirk_comptime_has_host());
    add_item(0, 1);
    zirk_comptime_set_host(&outer);  // installing resets
    EXPECT_EQ(items(0), 0u);
    EXPECT_EQ(zirk_comptime_host(), &outer);
    add_item(0, 7);
    add_item(3, 8);
    ct_tables()->stats[0] = 5;
    ASSERT_TRUE(zirk_comptime_push_host(&inner));
    EXPECT_EQ(zirk_comptime_host(), &inner);
    EXPECT_EQ(items(0), 0u);  // the nested compile starts empty
    EXPECT_EQ(ct_tables()->stats[0], 5u);
    add_item(0, 9);
    ct_tables()->stats[0] = 6;
    zirk_comptime_pop_host();  // the outer state comes back, the statistics stay
    EXPECT_EQ(zirk_comptime_host(), &outer);
    ASSERT_EQ(items(0), 1u);
    EXPECT_EQ(((u64 *)ct_tables()->tables[0].items)[0], 7u);
    EXPECT_EQ(items(3), 1u);
    u64 v, u, m;
    zirk_ct_vm_log_stats(&v, &u, &m);
    EXPECT_EQ(v, 6u);

    // Take twice: the second block holds nothing; put frees what was live.
    ComptimeTables *first = zirk_comptime_tables_take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tables[0].count, 1u);
    EXPECT_EQ(items(0), 0u);
    ComptimeTables *second = zirk_comptime_tables_take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tables[0].count, 0u);
    EXPECT_EQ(second->stats[0], 6u);
    zirk_comptime_tables_free(second);
    add_item(5, 1);
    zirk_comptime_tables_put(nullptr);  // nothing happens
    EXPECT_EQ(items(5), 1u);
    zirk_comptime_tables_put(first);
    EXPECT_EQ(items(5), 0u);
    EXPECT_EQ(items(0), 1u);
    zirk_ct_vm_log_stats_reset();
    zirk_ct_vm_log_stats(&v, &u, &m);
    EXPECT_EQ(v, 0u);
    zirk_comptime_set_host(nullptr);
    EXPECT_FALSE(zirk_comptime_has_host());
    EXPECT_EQ(items(0), 0u);
}

TEST(ComptimeState, ClonePairsStopAtTheShorterList) {
    AstStmt t[3] = {}, c[2] = {};
    t[0].next = &t[1], t[1].next = &t[2];
    c[0].next = &c[1];
    zirk_ct_vm_note_clones(t, c);
    const CtArray &map = ct_tables()->tables[CT_TABLE_CLONE_MAP];
    ASSERT_EQ(map.count, 2u);
    const CtClonePair *p = (const CtClonePair *)map.items;
    EXPECT_EQ(p[1].from, &t[1]);
    EXPECT_EQ(p[1].clone, &c[1]);
    ct_tables_reset();
    EXPECT_EQ(ct_tables()->tables[CT_TABLE_CLONE_MAP].count, 0u);
}

TEST(ComptimeState, DependencyCacheBuildsOnlyForNewNames) {
    AstModule m = {};
    DepTacCache c = {};
    CtName ab[2] = {{"a", 1}, {"b", 1}};
    CtName bc[2] = {{"b", 1}, {"c", 1}};
    zirk_ct_dep_tac(nullptr, &m, &c, ab, 2, false);
    EXPECT_EQ(c.builds, 1u);
    EXPECT_EQ(c.count, 2u);
    zirk_ct_dep_tac(nullptr, &m, &c, ab, 2, false);  // the same names: the cache answers
    EXPECT_EQ(c.builds, 1u);
    zirk_ct_dep_tac(nullptr, &m, &c, bc, 2, false);  // one new name, a wider reach
    EXPECT_EQ(c.builds, 2u);
    EXPECT_EQ(c.count, 3u);
    zirk_ct_dep_tac(nullptr, &m, &c, nullptr, 0, true);
    EXPECT_EQ(c.builds, 3u);
    EXPECT_TRUE(c.everything);
    CtName d[1] = {{"d", 1}};
    zirk_ct_dep_tac(nullptr, &m, &c, d, 1, false);  // everything was built already
    EXPECT_EQ(c.builds, 3u);
    EXPECT_EQ(c.count, 3u);
    zirk_ct_dep_cache_free_names(&c);
}

// A compile installs its host for its length and, started while another is
// installed, pushes its own and gives the outer one back with its tables.
TEST(ComptimeState, ACompileInstallsOrPushesItsHost) {
    Dir d;
    d.write("a.zirk", "pub fn one() -> i64 { return 1; }\n");
    std::string root = d.write("main.zirk", "import a from \"a\";\npub fn main() -> i32 { return a.one() as i32; }\n");
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    ASSERT_TRUE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors)) << errors;
    EXPECT_FALSE(zirk_comptime_has_host());
    ComptimeHost outer = {};
    zirk_comptime_set_host(&outer);
    add_item(2, 42);
    ASSERT_TRUE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors)) << errors;
    EXPECT_EQ(zirk_comptime_host(), &outer);
    EXPECT_EQ(items(2), 1u);
    zirk_comptime_set_host(nullptr);
    zirk_arena_destroy(arena);
}

// What the engine keeps in its tables during a session's run is there again
// in the next run; between runs the engine holds neither host nor tables.
struct RunProbe {
    bool had_host = false;
    u32 seen = 0;
};

void probe_diag(const Diagnostic *, void *user) {
    RunProbe *p = (RunProbe *)user;
    p->had_host = zirk_comptime_has_host();
    p->seen = items(4);
    if (p->seen == 0) add_item(4, 1);
}

TEST(ComptimeState, ACheckSessionKeepsItsTablesBetweenRuns) {
    Dir d;
    d.write("a.zirk", "pub fn one() -> i64 { return 1; }\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    // The root has a type error, so each run calls the diagnostics callback.
    std::string text = "import a from \"a\";\npub fn main() -> i32 { a.one(); return undefined_name; }\n";
    for (int run = 0; run < 3; run++) {
        RunProbe p;
        AstModule *m = zirk_parse_source(zirk_check_session_arena(s), text.data(), text.size(), root.c_str(), nullptr, nullptr);
        ASSERT_TRUE(m);
        ASSERT_TRUE(zirk_check_session_run(s, m, probe_diag, &p));
        EXPECT_TRUE(p.had_host) << run;
        EXPECT_EQ(p.seen, run == 0 ? 0u : 1u) << run;
        EXPECT_FALSE(zirk_comptime_has_host());
        EXPECT_EQ(items(4), 0u);
    }
    zirk_check_session_destroy(s);
}

// The prelude is parsed once for a whole compile: every module whose
// compile-time code runs takes the parse the first one made in the
// compile's arena.
TEST(ComptimeState, ACompileParsesThePreludeOnce) {
    Dir d;
    d.write("a.zirk", "pub fn one() -> i64 { return 1; }\n@zirk const A: i64 = one() + 1;\n@zirk { @assert(A == 2); }\n");
    d.write("b.zirk", "import a from \"a\";\npub fn two() -> i64 { return a.one() * 2; }\n@zirk const B: i64 = two();\n");
    std::string root = d.write("main.zirk",
                               "import a from \"a\";\nimport b from \"b\";\n@zirk const C: i64 = b.two() + 1;\n"
                               "@zirk { @assert(C == 3); }\npub fn main() -> i32 { return (C - 3) as i32; }\n");
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    u64 parses = zirk_comptime_prelude_parses(), builds = zirk_comptime_image_builds();
    ASSERT_TRUE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors)) << errors;
    EXPECT_EQ(zirk_comptime_image_builds() - builds, 3u);  // one image per module
    EXPECT_EQ(zirk_comptime_prelude_parses() - parses, 1u);
    // The next compile has an arena of its own: the parse is not carried over.
    ZirkArena *again = zirk_arena_create(1 << 20);
    parses = zirk_comptime_prelude_parses();
    ASSERT_TRUE(zirk_compile_modules(again, root.c_str(), nullptr, 0, collect, &errors)) << errors;
    EXPECT_EQ(zirk_comptime_prelude_parses() - parses, 1u);
    zirk_arena_destroy(again);
    zirk_arena_destroy(arena);
}

// What a check session keeps of a run's tables: prelude builds of its own
// arena only; builds of a run's arena, which a later run empties, and the
// records of the run's trees are dropped.
TEST(ComptimeState, ASessionKeepsOnlyWhatOutlivesTheRun) {
    ZirkArena *own = zirk_arena_create(1 << 16), *run = zirk_arena_create(1 << 16);
    ct_tables_reset();
    ComptimeTables *t = ct_tables();
    t->prelude = (CtPreludeEntry *)calloc(2, sizeof(CtPreludeEntry));
    ASSERT_TRUE(t->prelude);
    t->prelude_capacity = 2;
    t->prelude_count = 2;
    t->prelude[0].arena = run;
    t->prelude[1].arena = own;
    t->prelude[1].in_use = 1;
    for (u32 i = 0; i < 2; i++) ASSERT_TRUE(ct_grow(&t->prelude[i].saved[0], 1, sizeof(void *)));
    ASSERT_TRUE(ct_grow(&t->scan_memo, 3, 16));
    t->scan_memo.count = 3;
    add_item(CT_TABLE_CLONE_MAP, 7);
    add_item(3, 9);
    ComptimeTables *kept = zirk_comptime_tables_take();
    ASSERT_TRUE(kept);
    zirk_comptime_tables_keep(kept, own);
    ASSERT_EQ(kept->prelude_count, 1u);
    EXPECT_EQ(kept->prelude[0].arena, own);
    EXPECT_EQ(kept->prelude[0].in_use, 0);  // free for the next run's builds
    EXPECT_EQ(kept->scan_memo.count, 0u);
    EXPECT_EQ(kept->tables[CT_TABLE_CLONE_MAP].count, 0u);
    EXPECT_EQ(kept->tables[3].count, 1u);  // other tables stay
    zirk_comptime_tables_keep(nullptr, own);  // nothing happens
    zirk_comptime_tables_free(kept);
    zirk_arena_destroy(run);
    zirk_arena_destroy(own);
}

// Warm runs of a session whose root and dependency run compile-time code:
// each run builds its prelude in its own arena (never one of an emptied
// arena), and the results stay right run after run.
TEST(ComptimeState, WarmRunsOfCompileTimeCodeUseNoPreludeOfAnEmptiedArena) {
    Dir d;
    d.write("a.zirk", "pub fn sq(x: i64) -> i64 { return x * x; }\n@zirk const Q: i64 = sq(3);\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::vector<std::string> texts;
    texts.reserve(8);
    for (int i = 0; i < 6; i++) {
        texts.push_back("import a from \"a\";\n@zirk const K: i64 = a.sq(" + std::to_string(i + 2) +
                        ");\n@zirk { @compile_error(\"K {K}\"); }\npub fn main() -> i32 { return 0; }\n");
        AstModule *m = zirk_parse_source(zirk_check_session_arena(s), texts.back().data(), texts.back().size(), root.c_str(),
                                         nullptr, nullptr);
        ASSERT_TRUE(m);
        std::string errors;
        u64 parses = zirk_comptime_prelude_parses();
        ASSERT_TRUE(zirk_check_session_run(s, m, collect, &errors)) << i;
        EXPECT_NE(errors.find("K " + std::to_string((i + 2) * (i + 2))), std::string::npos) << i << ": " << errors;
        // The cold run parses it for the dependency and the root (one arena);
        // a warm run once for the root.
        EXPECT_EQ(zirk_comptime_prelude_parses() - parses, 1u) << i;
    }
    zirk_check_session_destroy(s);
}

void keep_printed(void *user, const char *t, u32 n) { static_cast<std::string *>(user)->append(t, n); }

// A dependency whose initialiser traps stops the compile-time run with the
// trap's message and the call that led there: the code that would have
// read its variables never runs.
TEST(ComptimeState, AFailingDependencyInitialiserStopsTheRun) {
    Dir d;
    d.write("a.zirk", "fn at(i: i64) -> i64 { var a: [2]i64; return a[i]; }\npub let X: i64 = at(5);\n"
                      "pub fn one() -> i64 { return 1; }\n");
    std::string root = d.write("main.zirk", "import a from \"a\";\n@zirk { @print(\"ran {a.one()}\"); }\n"
                                            "pub fn main() -> i32 { return 0; }\n");
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors, printed;
    zirk_comptime_set_output(keep_printed, &printed);
    EXPECT_FALSE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors));
    zirk_comptime_set_output(nullptr, nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_NE(errors.find("a.zirk:1:46: trap at compile time: index out of bounds"), std::string::npos) << errors;
    EXPECT_NE(errors.find("a.zirk:2:18: in at, called here"), std::string::npos) << errors;
    zirk_arena_destroy(arena);
}

// A compile checks every module's compile-time functions as they compile,
// also those nothing called: one with a type error stops the compile with
// that error, given once; a module whose generators check compiles.
TEST(ComptimeState, ACompileChecksCompileTimeFunctionsNothingCalled) {
    Dir d;
    d.write("a.zirk", "@zirk fn gen(n: i64) -> i64 {\n    let s: string = n;\n    return n;\n}\npub fn one() -> i64 { return 1; }\n");
    std::string root = d.write("main.zirk", "import a from \"a\";\npub fn main() -> i32 { return a.one() as i32; }\n");
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    EXPECT_FALSE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors));
    size_t at = errors.find("a.zirk:2:");
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(at, errors.rfind("a.zirk:2:")) << errors;
    d.write("a.zirk", "@zirk fn gen(n: i64) -> i64 {\n    let s: i64 = n;\n    return s;\n}\npub fn one() -> i64 { return 1; }\n");
    errors.clear();
    EXPECT_TRUE(zirk_compile_modules(arena, root.c_str(), nullptr, 0, collect, &errors)) << errors;
    zirk_arena_destroy(arena);
}

}  // namespace
