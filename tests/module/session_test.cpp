// Check sessions: a cold run reads every dependency, warm runs after edits of
// the root read none and keep the session's memory the same; `fits` sees a
// changed import list, a dependency saved again (even with the same size in
// the same second) and a changed editor buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "front/sys.h"
#include "lower/lower.h"
#include "module/session.h"
#include "test_dir.h"

namespace {

AstModule *parse(ZirkCheckSession *s, const std::string &path, const std::string &text) {
    return zirk_parse_source(zirk_check_session_arena(s), text.data(), text.size(), path.c_str(), nullptr, nullptr);
}

struct Fixture {
    Dir d;
    std::string root;
    Fixture() {
        d.write("a.zirk", "pub struct P { x: i64; }\npub fn make(x: i64) -> P { return P { x: x }; }\n");
        d.write("b.zirk", "import a from \"a\";\npub fn get(p: a.P) -> i64 { return p.x; }\n");
        root = d.write("main.zirk", "");
    }
};

std::string root_text(int n) {
    return "import a from \"a\";\nimport b from \"b\";\npub fn main() -> i32 { let p = a.make(" + std::to_string(n) +
           "); return b.get(p) as i32; }\n";
}

TEST(CheckSession, WarmRunsReadNoDependencyAndStayTheSameSize) {
    Fixture f;
    ZirkCheckSession *s = zirk_check_session_create(f.root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::vector<std::string> texts;
    texts.reserve(1001);
    texts.push_back(root_text(0));
    std::string errors;
    ASSERT_TRUE(zirk_check_session_run(s, parse(s, f.root, texts.back()), collect, &errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(zirk_check_session_files_read(s), 2u);
    u64 bytes_after_warmup = 0;
    for (int i = 1; i <= 1000; i++) {
        // Every other text has a type error: reported, the run still goes through.
        std::string t = i % 2 ? root_text(i) : root_text(i) + "fn bad() -> i32 { return \"x\"; }\n";
        AstModule *m = parse(s, f.root, t);
        ASSERT_TRUE(m);
        ASSERT_TRUE(zirk_check_session_fits(s, m));
        errors.clear();
        ASSERT_TRUE(zirk_check_session_run(s, m, collect, &errors)) << i;
        EXPECT_EQ(errors.empty(), i % 2 == 1) << i << errors;
        if (i == 10) bytes_after_warmup = zirk_check_session_bytes(s);
        // The last run's root stays readable until the next arena is asked for.
        EXPECT_EQ(m->imports->path_len, 1u);
    }
    EXPECT_EQ(zirk_check_session_files_read(s), 2u);
    EXPECT_EQ(zirk_check_session_bytes(s), bytes_after_warmup);
    zirk_check_session_destroy(s);
}

// A warm run larger than the run arena's first block chains more blocks once;
// the arena is then made again as one block of that size, so later runs
// take no new blocks and the session's memory stays put.
TEST(CheckSession, RunArenasAreSizedToTheirLastRun) {
    Fixture f;
    ZirkCheckSession *s = zirk_check_session_create(f.root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::string big = root_text(0);
    for (int i = 0; i < 3000; i++)
        big += "fn h" + std::to_string(i) + "(a: i64, b: i64) -> i64 { let c: i64 = a * " + std::to_string(i % 97) +
               " + b; return c - 1; }\n";
    std::string errors;
    ASSERT_TRUE(zirk_check_session_run(s, parse(s, f.root, big), collect, &errors));
    std::vector<u32> blocks;
    std::vector<u64> bytes;
    std::vector<std::string> texts;
    texts.reserve(8);
    for (int i = 1; i <= 8; i++) {
        texts.push_back(big + "fn extra() -> i64 { return " + std::to_string(i) + "; }\n");
        AstModule *m = parse(s, f.root, texts.back());
        ASSERT_TRUE(m);
        errors.clear();
        ASSERT_TRUE(zirk_check_session_run(s, m, collect, &errors)) << i;
        EXPECT_EQ(errors, "") << i;
        blocks.push_back(zirk_check_session_run_blocks(s));
        bytes.push_back(zirk_check_session_bytes(s));
    }
    EXPECT_GT(blocks[1], 2u);  // the first two warm runs outgrew their arenas' first blocks
    for (int i = 3; i < 8; i++) {
        EXPECT_EQ(blocks[i], 2u) << i;  // one block each from the fourth run on
        EXPECT_EQ(bytes[i], bytes[3]) << i;
    }
    zirk_check_session_destroy(s);
}

TEST(CheckSession, FitsOnlyTheSameImportsAndUnchangedDependencies) {
    Fixture f;
    ZirkCheckSession *s = zirk_check_session_create(f.root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::string t0 = root_text(1);
    ASSERT_TRUE(zirk_check_session_run(s, parse(s, f.root, t0), nullptr, nullptr));
    std::string reordered = "import b from \"b\";\nimport a from \"a\";\npub fn main() -> i32 { return 0; }\n";
    std::string realiased = "import a from \"a\";\nimport c from \"b\";\npub fn main() -> i32 { return 0; }\n";
    std::string fewer = "import a from \"a\";\npub fn main() -> i32 { return 0; }\n";
    std::string same = root_text(2);
    EXPECT_FALSE(zirk_check_session_fits(s, parse(s, f.root, reordered)));
    EXPECT_FALSE(zirk_check_session_fits(s, parse(s, f.root, realiased)));
    EXPECT_FALSE(zirk_check_session_fits(s, parse(s, f.root, fewer)));
    EXPECT_TRUE(zirk_check_session_fits(s, parse(s, f.root, same)));
    // A dependency saved again with the same size at once: its nanosecond
    // time tells it apart where the file system keeps one.
    std::string apath = f.d.path + "/a.zirk";
    i64 before = zirk_file_stat_ns(apath.c_str(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.d.write("a.zirk", "pub struct P { y: i64; }\npub fn make(x: i64) -> P { return P { y: x }; }\n");
    i64 after = zirk_file_stat_ns(apath.c_str(), nullptr);
    if (after != before) {
        EXPECT_FALSE(zirk_check_session_fits(s, parse(s, f.root, same)));
    }
    zirk_check_session_destroy(s);
}

struct Overlay {
    std::string path, text;
    u64 stamp;
};
const char *overlay_fn(void *user, const char *path, u64 *len, u64 *stamp) {
    Overlay *o = static_cast<Overlay *>(user);
    if (o->path != path) return nullptr;
    *len = o->text.size();
    *stamp = o->stamp;
    return o->text.data();
}

TEST(CheckSession, EditorBufferOfADependency) {
    Fixture f;
    Overlay o{native(f.d.path + "/b.zirk"), "import a from \"a\";\npub fn get(p: a.P) -> i64 { return p.x + 1; }\n", 7};
    zirk_module_set_overlay(overlay_fn, &o);
    ZirkCheckSession *s = zirk_check_session_create(f.root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::string t = root_text(1);
    EXPECT_TRUE(zirk_check_session_run(s, parse(s, f.root, t), nullptr, nullptr));
    EXPECT_TRUE(zirk_check_session_fits(s, parse(s, f.root, t)));
    o.stamp = 8;
    EXPECT_FALSE(zirk_check_session_fits(s, parse(s, f.root, t)));
    zirk_module_set_overlay(nullptr, nullptr);
    zirk_check_session_destroy(s);
}

// Keep-going: a dependency that does not parse is reported and dropped, and
// the run goes through.
TEST(CheckSession, ADependencyThatDoesNotParse) {
    Dir d;
    d.write("a.zirk", "pub fn f() -> i64 { return 1 +; }\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::string t = "import a from \"a\";\npub fn main() -> i32 { return 0; }\n";
    std::string errors;
    EXPECT_TRUE(zirk_check_session_run(s, parse(s, root, t), collect, &errors));
    EXPECT_NE(errors.find("expected expression"), std::string::npos) << errors;
    zirk_check_session_destroy(s);
    zirk_check_session_destroy(nullptr);
}

TEST(CheckSession, RootWithoutImports) {
    Dir d;
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::string t = "pub fn main() -> i32 { return 0; }\n", u = "pub fn main() -> i32 { return 1; }\n";
    EXPECT_TRUE(zirk_check_session_run(s, parse(s, root, t), nullptr, nullptr));
    EXPECT_TRUE(zirk_check_session_fits(s, parse(s, root, u)));
    EXPECT_TRUE(zirk_check_session_run(s, parse(s, root, u), nullptr, nullptr));
    EXPECT_EQ(zirk_check_session_files_read(s), 0u);
    zirk_check_session_destroy(s);
}


// Compile-time code first met in a warm run asks for a dependency's code; the
// session keeps it, while each run's own arena is reset two runs later.
TEST(CheckSession, CompileTimeCodeOfWarmRunsKeepsItsDependencyCode) {
    Dir d;
    d.write("a.zirk", "pub fn sq(x: i64) -> i64 { return x * x; }\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    const std::string head = "import a from \"a\";\n";
    const std::string tail = "pub fn main() -> i32 { return a.sq(2) as i32; }\n";
    std::string errors;
    std::vector<std::string> texts;
    texts.reserve(8);
    texts.push_back(head + tail);
    ASSERT_TRUE(zirk_check_session_run(s, parse(s, root, texts.back()), collect, &errors));
    EXPECT_EQ(errors, "");
    for (int i = 1; i <= 6; i++) {
        texts.push_back(head + "@zirk { let v = a.sq(" + std::to_string(i + 3) + "); @compile_error(\"sq {v}\"); }\n" + tail);
        AstModule *m = parse(s, root, texts.back());
        ASSERT_TRUE(m);
        errors.clear();
        zirk_check_session_run(s, m, collect, &errors);
        EXPECT_NE(errors.find("sq " + std::to_string((i + 3) * (i + 3))), std::string::npos) << i << ": " << errors;
    }
    zirk_check_session_destroy(s);
}

struct SeenNames {
    std::vector<std::string> names;
    static void see(const SymbolFact *f, void *user) { static_cast<SeenNames *>(user)->names.emplace_back(f->name, f->name_len); }
};

// Checking mode looks into the root's compile-time functions too, run after
// run: their errors are given once each, and the observer learns the names
// used inside them (hover and completion work there).
TEST(CheckSession, CompileTimeFunctionsAreCheckedAndObserved) {
    Dir d;
    d.write("a.zirk", "pub fn sq(x: i64) -> i64 { return x * x; }\n");
    std::string root = d.write("main.zirk", "");
    ZirkCheckSession *s = zirk_check_session_create(root.c_str(), nullptr, 0);
    ASSERT_TRUE(s);
    std::vector<std::string> texts;
    texts.reserve(4);
    for (int run = 0; run < 3; run++) {
        texts.push_back("import a from \"a\";\n@zirk fn gen(n: i64) -> i64 {\n    let depth_" + std::to_string(run) +
                        ": i64 = a.sq(n);\n    let s: string = n;\n    return depth_" + std::to_string(run) +
                        ";\n}\npub fn main() -> i32 { return 0; }\n");
        AstModule *m = parse(s, root, texts.back());
        ASSERT_TRUE(m);
        SeenNames seen;
        zirk_typecheck_observe(m, SeenNames::see, &seen);
        std::string errors;
        ASSERT_TRUE(zirk_check_session_run(s, m, collect, &errors)) << run;
        zirk_typecheck_observe(nullptr, nullptr, nullptr);
        // One error, at line 4 of the root.
        EXPECT_NE(errors.find(":4:"), std::string::npos) << run << ": " << errors;
        EXPECT_EQ(errors.find(":4:"), errors.rfind(":4:")) << run << ": " << errors;
        bool named = false;
        for (const std::string &n : seen.names) named = named || n == "depth_" + std::to_string(run);
        EXPECT_TRUE(named) << run;
    }
    zirk_check_session_destroy(s);
}

}  // namespace
