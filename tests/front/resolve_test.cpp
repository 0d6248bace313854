/*
 * Checks path folding, path comparison and hashing, and the lookup of imported modules, the last
 * against real files on disk. The Path tests are mostly tables, with k_windows choosing the
 * expected result where platforms differ. The Resolver fixture builds a small directory tree
 * before each test and takes it down afterwards; at() names places in it, and relative() and
 * module() turn a lookup into a string that can be compared. The resolver lives in the fixture's
 * arena, but it only borrows the names of its search directories, so a test must keep those
 * strings alive while it resolves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "front/resolve.h"
#include "front/sys.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char SEP = '\\';
const bool k_windows = true;
u64 process_id() { return GetCurrentProcessId(); }
int change_dir(const char *d) { return _chdir(d); }
#else
const char SEP = '/';
const bool k_windows = false;
u64 process_id() { return static_cast<u64>(getpid()); }
int change_dir(const char *d) { return chdir(d); }
#endif

// The path is folded in place, which leaves the string's own size unchanged, so the result is cut
// again at the NUL. For "x/./y/../z" the buffer still counts 10 bytes while the text in it is
// "x/z".
std::string normalized(std::string p) {
    std::string buf = p;
    zirk_path_normalize(buf.data());
    return std::string(buf.c_str());
}

TEST(Path, NormalizeFoldsComponents) {
    // The first separator in the input decides the kind written throughout: "a\b/c" takes
    // backslashes, "a/b\c" slashes. A ".." removes the name before it but not a root, a drive or
    // another "..", so "a/../../b" gives "../b" and "C:/a/../.." gives "C:/..".
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"C:\\src\\a/./b.zirk", "C:\\src\\a\\b.zirk"},
        {"a/../../b", "../b"},
        {"/a/..", "/"},
        {"a/..", "."},
        {"C:\\..\\x", "C:\\..\\x"},
        {"C:/a/../..", "C:/.."},
        {"../../x/..", "../.."},
        {"/..", "/.."},
        {"x/./y/../z", "x/z"},
        {"a//b///c/", "a/b/c"},
        {"a\\b/c", "a\\b\\c"},
        {"a/b\\c", "a/b/c"},
        {"./", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"abc", "abc"},
        {"", ""},  // nothing to fold, and no byte for "."
    };
    for (const Case &c : cases) EXPECT_EQ(normalized(c.in), c.want) << c.in;
    // A network path keeps its two leading separators where it means one.
    EXPECT_EQ(normalized("\\\\server\\share\\.\\x"),
              k_windows ? "\\\\server\\share\\x" : "\\server\\share\\x");
    EXPECT_EQ(normalized("//a//b"), k_windows ? "//a/b" : "/a/b");
    zirk_path_normalize(nullptr);  // ignored
}

TEST(Path, NormalizeLeavesOverLongPathsAlone) {
    std::string almost(ZIRK_PATH_MAX - 3, 'a');
    EXPECT_EQ(normalized(almost + "/."), almost);  // 1,023 bytes are folded
    std::string at = almost + "/./";             // 1,024 are not
    EXPECT_EQ(normalized(at), at);

    // The second limit is 256 components. The 257 here take only 514 bytes, so it is the count and
    // not the length that leaves the path as it was.
    std::string c256, c257;
    for (int i = 0; i < 256; i++) c256 += "a/";
    c257 = c256 + "b/";
    EXPECT_EQ(normalized(c256), c256.substr(0, c256.size() - 1));
    EXPECT_EQ(normalized(c257), c257);
    std::string pairs;  // components counted before ".." folds them
    // 129 pairs make 258 components in 645 bytes. Folding would leave almost nothing, yet the path
    // stays whole because the limit applies to the input.
    for (int i = 0; i < 129; i++) pairs += "x/../";
    EXPECT_EQ(normalized(pairs), pairs);
}

TEST(Path, SameIgnoresTrailingSeparatorsAndSeparatorKindAndHashesAlike) {
    struct Case {
        const char *a, *b;
        bool same_posix, same_windows;
    } cases[] = {
        {"src\\A\\", "SRC/a", false, true},
        {"src\\a\\", "src/a", true, true},
        {"C:\\Src", "c:/src//", false, true},
        {"/", "", false, false},
        {"/", "//", true, true},
        {"a", "a/", true, true},
        {"ab", "a", false, false},
        {"a/b", "a/c", false, false},
        {"", "", true, true},
    };
    for (const Case &c : cases) {
        bool want = k_windows ? c.same_windows : c.same_posix;
        EXPECT_EQ(zirk_path_same(c.a, c.b), want) << c.a << " vs " << c.b;
        // Equality must hold in both directions, so each pair is also tried the other way round.
        EXPECT_EQ(zirk_path_same(c.b, c.a), want) << c.b << " vs " << c.a;
        // The registry's path index finds a path under this hash.
        if (want) {
            // Only equal paths are held to equal hashes. Different paths may share one by chance,
            // so nothing is asked of them.
            EXPECT_EQ(zirk_path_hash(c.a), zirk_path_hash(c.b)) << c.a << " vs " << c.b;
        }
    }
    // Null equals null but not the empty string.
    EXPECT_TRUE(zirk_path_same(nullptr, nullptr));
    EXPECT_FALSE(zirk_path_same(nullptr, "a"));
    EXPECT_FALSE(zirk_path_same("", nullptr));
}

struct Resolver : ::testing::Test {
    ZirkArena *arena = nullptr;
    ZirkResolver *r = nullptr;
    std::string root;  // normalised, without a trailing separator

    void SetUp() override {
        arena = zirk_arena_create(0);
        r = zirk_resolver_create(arena);
        ASSERT_NE(r, nullptr);
        char tmp[1100];
        ASSERT_TRUE(zirk_temp_dir(tmp, sizeof tmp));
        // Static, so the number goes on rising from one test to the next in this process, and no
        // two attempts use the same directory name.
        static u32 serial = 0;
        for (int attempt = 0; attempt < 100 && root.empty(); attempt++) {
            std::string d = normalized(std::string(tmp) + "zirk-resolve-test-" +
                                       std::to_string(process_id()) + "-" + std::to_string(++serial) +
                                       "-" + std::to_string(time(nullptr)));
            if (zirk_mkdir(d.c_str())) root = d;
        }
        ASSERT_FALSE(root.empty());
        // Parents come before their contents: "std" must exist before "std/dir.zirk" can be made
        // in it. That last one is a directory with a module's extension, there to be passed over
        // by the lookup.
        for (const char *d : {"sub", "lib", "std", "std/dir.zirk"}) ASSERT_TRUE(zirk_mkdir(at(d).c_str()));
        // "both.zirk" exists in three places, so the path that comes back shows which directory
        // was searched first. TearDown repeats this list; a file added here must be added there
        // too, or its directory cannot be removed.
        for (const char *f : {"main.zirk", "both.zirk", "sub/util.zirk", "lib/shared.zirk",
                              "lib/both.zirk", "std/both.zirk", "std/io.zirk", "std/old.zir.zirk"})
            touch(at(f));
    }

    void TearDown() override {
        for (const char *f : {"main.zirk", "both.zirk", "sub/util.zirk", "lib/shared.zirk",
                              "lib/both.zirk", "std/both.zirk", "std/io.zirk", "std/old.zir.zirk"})
            zirk_remove(at(f).c_str());
        // Removal needs empty directories, hence children first and the root, which at("") names,
        // last.
        for (const char *d : {"std/dir.zirk", "sub", "lib", "std", ""}) zirk_rmdir(at(d).c_str());
        EXPECT_FALSE(zirk_path_exists(root.c_str()));
        zirk_arena_destroy(arena);
    }

    // Path under the root with the platform's separators.
    std::string at(const std::string &rel) const {
        std::string p = root;
        if (!rel.empty()) p += SEP;
        for (char c : rel) p += c == '/' ? SEP : c;
        return p;
    }

    // Returns void because ASSERT_NE needs that. A failure leaves only this helper, but GoogleTest
    // then skips the test body, since it happened during SetUp.
    static void touch(const std::string &p) {
        FILE *f = zirk_fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        fclose(f);
    }

    // Building a std::string from a null pointer is undefined, so a failed lookup becomes a
    // visible word instead.
    static std::string str(const char *p) { return p ? p : "<null>"; }

    // Text and length are passed separately, so a NUL inside the path reaches the resolver.
    std::string relative(const std::string &importer, const std::string &path) {
        return str(zirk_resolve_relative(r, importer.c_str(), path.data(), static_cast<u32>(path.size())));
    }
    std::string module(const std::string &path) {
        return str(zirk_resolve_module(r, path.data(), static_cast<u32>(path.size())));
    }
};

TEST_F(Resolver, SearchDirectoriesAreKeptOnceInOrder) {
    EXPECT_EQ(zirk_resolver_path_count(r), 0u);
    EXPECT_EQ(zirk_resolver_path_count(nullptr), 0u);
    EXPECT_EQ(zirk_resolver_create(nullptr), nullptr);
    zirk_resolver_add_path(nullptr, "x");
    zirk_resolver_add_path(r, nullptr);
    EXPECT_EQ(zirk_resolver_path_count(r), 0u);

    // A fixed array, because the resolver keeps the pointers: in a growing vector the short
    // strings would move and leave them dangling.
    std::string names[40];
    for (int i = 0; i < 40; i++) {
        names[i] = "dir" + std::to_string(i);
        zirk_resolver_add_path(r, names[i].c_str());
    }
    zirk_resolver_add_path(r, "dir3/");
    zirk_resolver_add_path(r, "dir3\\");
    zirk_resolver_add_path(r, "DIR7");  // the same directory only where case does not count
    // Both spellings of "dir3" are dropped as repeats. "DIR7" is one too on Windows, and a 41st
    // entry elsewhere.
    EXPECT_EQ(zirk_resolver_path_count(r), k_windows ? 40u : 41u);
    EXPECT_EQ(r->capacity, 64u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(r->dirs[i], names[i].c_str());  // borrowed, in order
}

TEST_F(Resolver, FailedGrowthLeavesTheResolverUnchanged) {
    std::string names[17];
    for (int i = 0; i < 16; i++) {
        names[i] = "d" + std::to_string(i);
        zirk_resolver_add_path(r, names[i].c_str());
    }
    ASSERT_EQ(r->capacity, 16u);
    const char **before = r->dirs;
    // The next three lines close every way to more room: the current block is full, the array can
    // no longer be extended in place, and a new block would need 2^62 bytes. The 17th directory
    // then needs a larger array and cannot get one.
    arena->tail->used = arena->tail->capacity;
    arena->last = nullptr;  // as if something else had been allocated after the array
    arena->next_size = 1ull << 62;
    zirk_resolver_add_path(r, "d16");
    EXPECT_TRUE(zirk_arena_out_of_memory(arena));
    EXPECT_EQ(zirk_resolver_path_count(r), 16u);
    EXPECT_EQ(r->capacity, 16u);
    // The old array itself must stay in use, with all 16 entries readable.
    EXPECT_EQ(r->dirs, before);
    EXPECT_EQ(r->dirs[15], names[15].c_str());
}

TEST_F(Resolver, RelativeToTheImporterFirstThenSearchDirectories) {
    std::string lib = at("lib"), stdd = at("std");
    zirk_resolver_add_path(r, lib.c_str());
    zirk_resolver_add_path(r, stdd.c_str());
    std::string main = at("main.zirk");
    struct Case {
        const char *import, *want;  // want: under the root, "" for none
    } cases[] = {
        {"sub/util", "sub/util.zirk"},
        {"sub/util.zirk", "sub/util.zirk"},
        {"./sub/util", "sub/util.zirk"},
        {"././.\\sub/util", "sub/util.zirk"},
        {".\\sub\\util", "sub/util.zirk"},
        {"sub/../sub/./util", "sub/util.zirk"},
        {"both", "both.zirk"},            // the importer's directory wins
        {"shared", "lib/shared.zirk"},    // then the search directories in order
        {"io", "std/io.zirk"},
        {"io.zirk", "std/io.zirk"},       // no second extension
        {"old.zir", "std/old.zir.zirk"},  // a near miss gets one
        {"../lib/shared", "lib/shared.zirk"},
        {"dir", ""},                      // a directory is not a module file
        {"missing", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relative(main, c.import), *c.want ? at(c.want) : "<null>") << c.import;

    // From a file in a subdirectory.
    EXPECT_EQ(relative(at("sub/util.zirk"), "../both"), at("both.zirk"));
    // There is no "sub/both.zirk", so the search directories follow, and "lib" was added before
    // "std". The root's own "both.zirk" is not considered.
    EXPECT_EQ(relative(at("sub/util.zirk"), "both"), at("lib/both.zirk"));
    // Through the search directories only.
    EXPECT_EQ(module("both"), at("lib/both.zirk"));
    EXPECT_EQ(module("io"), at("std/io.zirk"));
    EXPECT_EQ(module("sub/util"), "<null>");
}

TEST_F(Resolver, ImporterWithoutDirectoryMeansTheCurrentOne) {
    char cwd[1100];
    ASSERT_TRUE(zirk_getcwd(cwd, sizeof cwd));
    // The current directory belongs to the whole process. Results are collected first and judged
    // only after the return, so that a failed check cannot leave the process inside a tree that
    // TearDown has to remove.
    ASSERT_EQ(change_dir(root.c_str()), 0);
    std::string want = std::string("sub") + SEP + "util.zirk";
    std::string got_name = relative("main.zirk", "sub/util");
    std::string got_empty = relative("", "./sub/util");
    const char *got_null = zirk_resolve_relative(r, nullptr, "sub/util", 8);
    std::string got_null_s = str(got_null);
    ASSERT_EQ(change_dir(cwd), 0);
    EXPECT_EQ(got_name, want);
    EXPECT_EQ(got_empty, want);
    EXPECT_EQ(got_null_s, want);
}

TEST_F(Resolver, BadInputResolvesToNothing) {
    std::string lib = at("lib");
    zirk_resolver_add_path(r, lib.c_str());
    std::string main = at("main.zirk");
    // A NUL inside the text must not cut the name short into an existing file.
    std::string with_nul("sub/util.zirk\0", 14);
    EXPECT_EQ(relative(main, with_nul), "<null>");
    EXPECT_EQ(module(std::string("shared\0x", 8)), "<null>");
    // Only the given length counts.
    EXPECT_EQ(str(zirk_resolve_module(r, "sharedXYZ", 6)), at("lib/shared.zirk"));

    EXPECT_EQ(zirk_resolve_module(nullptr, "shared", 6), nullptr);
    EXPECT_EQ(zirk_resolve_relative(nullptr, main.c_str(), "shared", 6), nullptr);
    EXPECT_EQ(zirk_resolve_module(r, nullptr, 0), nullptr);
    EXPECT_EQ(zirk_resolve_relative(r, main.c_str(), nullptr, 3), nullptr);

    // Candidates of 1,024 bytes or more are not tried; a long importer
    // directory stops the search.
    std::string long_import(2000, 'x');
    EXPECT_EQ(module(long_import), "<null>");
    std::string padded = lib;
    while (padded.size() + 1 + strlen("shared.zirk") < ZIRK_PATH_MAX - 1) padded += SEP;
    // A resolver of its own, since r already holds the plain "lib" and would find the file there.
    // The loop stopped at 1,011 bytes: with one separator and the 11 of "shared.zirk" the
    // candidate has 1,023.
    ZirkResolver *r2 = zirk_resolver_create(arena);
    zirk_resolver_add_path(r2, padded.c_str());
    EXPECT_EQ(str(zirk_resolve_module(r2, "shared", 6)), at("lib/shared.zirk"));  // 1,023 bytes
    padded += SEP;
    ZirkResolver *r3 = zirk_resolver_create(arena);
    zirk_resolver_add_path(r3, padded.c_str());
    EXPECT_EQ(zirk_resolve_module(r3, "shared", 6), nullptr);  // 1,024 bytes
    // "shared" could be found through "lib", so the null result shows that an over-long importer
    // directory ends the lookup instead of moving on to the search directories.
    std::string long_importer = at("sub") + std::string(1100, SEP) + "main.zirk";
    EXPECT_EQ(relative(long_importer, "shared"), "<null>");
}

}  // namespace
