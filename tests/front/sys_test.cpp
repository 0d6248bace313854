/*
 * Runs the system layer against the real operating system: text conversion, stack bounds, files
 * and directories, process paths, the command line and child commands. The converters hand back
 * malloc'd strings, which take16 and take8 copy and free so that expectations compare plain
 * values. File tests build on SysDir: SetUp makes a fresh directory and keeps its name in dir,
 * path() forms names inside it, and TearDown deletes the tree. Listings arrive through the collect
 * callback as Entry records, which list() sorts before a comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "front/sys.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

#ifdef _WIN32
const char SEP = '\\';
u64 process_id() { return GetCurrentProcessId(); }
#else
const char SEP = '/';
u64 process_id() { return static_cast<u64>(getpid()); }
#endif

// Takes ownership of a converter's result: the text is copied before the buffer is freed. A null
// result becomes the text <null>, so a failed conversion shows up as a readable mismatch instead
// of a crash, and free accepts the null.
std::u16string take16(ZirkWChar *w) {
    std::u16string s = w ? std::u16string(w) : u"<null>";
    free(w);
    return s;
}

// The UTF-8 counterpart of take16, with the same ownership rule: the pointer must not be used
// after the call.
std::string take8(char *p) {
    std::string s = p ? std::string(p) : "<null>";
    free(p);
    return s;
}

// What the code-page fallback makes of text that is not UTF-8.
std::u16string fallback16(const char *text) {
#ifdef _WIN32
    // A length of -1 makes the call count the terminating NUL too, so the vector below is already
    // terminated when the string is built from it.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
    // wchar_t is 16 bits wide on Windows, so its units can be read as char16_t; the constructor
    // stops at the NUL.
    return std::u16string(reinterpret_cast<const char16_t *>(w.data()));
#else
    std::u16string s;  // Latin-1
    // The cast through u8 matters where char is signed: the byte E9 must become 0x00E9, while
    // widening it directly would give 0xFFE9.
    for (const char *p = text; *p; p++) s += static_cast<char16_t>(static_cast<u8>(*p));
    return s;
#endif
}

// A mark counts when all three of its bytes lie within the given length. The last row holds a
// complete mark but passes length 2, so the answer is 0 even though the third byte is there.
TEST(Sys, BomLen) {
    struct Case {
        const char *text;
        u64 len;
        u32 want;
    } cases[] = {
        {nullptr, 3, 0},          {"\xEF\xBB", 2, 0},    {"\xEF\xBB\xBF", 3, 3},
        {"\xEF\xBB\xBF" "A", 4, 3}, {"\xEF\xBB\xBE" "A", 4, 0}, {"ABC", 3, 0},
        {"\xEF\xBB\xBF", 2, 0},   // only the given length counts
    };
    for (const Case &c : cases) EXPECT_EQ(zirk_bom_len(c.text, c.len), c.want) << c.len;
}

// The rows sit on the edges of each encoded length and on both sides of the surrogate range.
// Worked pair for U+1F600: subtracting 0x10000 leaves 0xF600, whose upper ten bits 0x3D give D83D
// and whose lower ten bits 0x200 give DE00.
TEST(Sys, Utf16RoundTrips) {
    struct Case {
        const char *utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain ascii", u"plain ascii"},
        {"\xC2\x80 \xDF\xBF", {0x80, 0x20, 0x7FF}},
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF", {0x800, 0x20, 0xD7FF, 0x20, 0xE000, 0x20, 0xFFFF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},   // U+10000
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},   // U+1F600
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},   // U+10FFFF
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}},
    };
    for (const Case &c : cases) {
        // On valid text the strict and the wide converters must agree in both directions, so each
        // row goes through all four.
        EXPECT_EQ(take16(zirk_utf8_to_utf16(c.utf8)), c.utf16) << c.utf8;
        EXPECT_EQ(take16(zirk_utf8_to_wide(c.utf8)), c.utf16) << c.utf8;
        EXPECT_EQ(take8(zirk_utf16_to_utf8(c.utf16.c_str())), c.utf8) << c.utf8;
        EXPECT_EQ(take8(zirk_wide_to_utf8(c.utf16.c_str())), c.utf8) << c.utf8;
    }
}

// The strict converter answers null for malformed input, while the wide one converts the whole
// text by the code page, not just the bad bytes. Outside Windows the truncated E2 82 therefore
// becomes the two characters U+00E2 and U+0082.
TEST(Sys, InvalidUtf8FailsStrictlyAndFallsBackToTheCodePage) {
    const char *cases[] = {
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                                            // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",             // above U+10FFFF
        "\xE2\x82", "\xF0\x9F\x98", "ok\xC3", "\xC3z",                               // truncated
        "\x80", "a\xBF", "\xFF\xFE",                                               // stray bytes
        "caf\xE9",                                                                 // Latin-1 text
    };
    for (const char *c : cases) {
        EXPECT_EQ(zirk_utf8_to_utf16(c), nullptr) << c;
        EXPECT_EQ(take16(zirk_utf8_to_wide(c)), fallback16(c)) << c;
    }
}

// There is no fallback in this direction: both converters return null, so nothing has to be freed.
// In the last row the second and third units form a valid pair, but the lone high surrogate before
// them still fails the whole string.
TEST(Sys, UnpairedSurrogatesFailBothWays) {
    const std::u16string cases[] = {
        {0xD800}, {u'a', 0xD83D, u'b'}, {0xDE00}, {0xDE00, 0xD83D}, {0xD83D, 0xD83D, 0xDE00},
    };
    for (const std::u16string &c : cases) {
        EXPECT_EQ(zirk_utf16_to_utf8(c.c_str()), nullptr);
        EXPECT_EQ(zirk_wide_to_utf8(c.c_str()), nullptr);
    }
}

#if defined(__linux__)
// The main thread's stack end, found without the thread library, is the one
// the thread library reports (to the page); another thread's is its own.
TEST(Sys, StackLowIsTheThreadLibrarysAnswer) {
    // Asks the thread library for the calling thread's stack; addr is its lowest address. It runs
    // on whichever thread calls it, which is why the same lambda serves the second thread below.
    auto library_low = []() -> const char * {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
        void *addr = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        // The attributes filled in by pthread_getattr_np have to be destroyed on success and
        // failure alike, so this comes before rc is looked at.
        pthread_attr_destroy(&attr);
        return rc == 0 ? static_cast<const char *>(addr) : nullptr;
    };
    const char *low = zirk_stack_low(), *want = library_low();
    ASSERT_NE(low, nullptr);
    ASSERT_NE(want, nullptr);
    long page = sysconf(_SC_PAGESIZE);
    // The two answers may differ in either direction, so the larger pointer is put first to keep
    // the distance positive.
    EXPECT_LE(low > want ? low - want : want - low, page) << static_cast<const void *>(low) << " "
                                                           << static_cast<const void *>(want);
    // A local variable lies inside the current stack, so its address must be above the low end.
    char here = 0;
    EXPECT_LT(low, &here);
    const char *other = nullptr, *other_want = nullptr;
    // The thread writes both results through captured references; they are read after join, which
    // orders those writes before the reads.
    std::thread t([&] {
        other = zirk_stack_low();
        other_want = library_low();
    });
    t.join();
    EXPECT_EQ(other, other_want);
    // A different answer on the second thread shows that the result is not one value cached for
    // the whole process.
    EXPECT_NE(other, low);
}
#endif

TEST(Sys, NullArgumentsFailQuietly) {
    EXPECT_EQ(zirk_utf8_to_utf16(nullptr), nullptr);
    EXPECT_EQ(zirk_utf16_to_utf8(nullptr), nullptr);
    EXPECT_EQ(zirk_utf8_to_wide(nullptr), nullptr);
    EXPECT_EQ(zirk_wide_to_utf8(nullptr), nullptr);
    EXPECT_EQ(zirk_fopen(nullptr, "rb"), nullptr);
    EXPECT_FALSE(zirk_is_file(nullptr));
    EXPECT_FALSE(zirk_is_dir(nullptr));
    EXPECT_FALSE(zirk_path_exists(nullptr));
    // 77 is a marker: a failed stat must return -1 and leave the caller's size as it was.
    u64 size = 77;
    EXPECT_EQ(zirk_file_stat(nullptr, &size), -1);
    EXPECT_EQ(size, 77u);
    EXPECT_FALSE(zirk_remove(nullptr));
    EXPECT_FALSE(zirk_mkdir(nullptr));
    EXPECT_FALSE(zirk_rmdir(nullptr));
    EXPECT_FALSE(zirk_getcwd(nullptr, 100));
    EXPECT_FALSE(zirk_list_dir(nullptr, [](const char *, bool, bool, void *) {}, nullptr));
}

// One callback report from a directory listing. Ordering uses the name alone, which is enough
// because names within a directory are distinct, while equality also compares both flags.
struct Entry {
    std::string name;
    bool is_dir, is_reparse;
    bool operator<(const Entry &o) const { return name < o.name; }
    bool operator==(const Entry &o) const {
        return name == o.name && is_dir == o.is_dir && is_reparse == o.is_reparse;
    }
};

// The user pointer must be a vector of Entry. The name is copied into a std::string, so the entry
// does not depend on how long the callback's pointer stays valid.
void collect(const char *name, bool is_dir, bool is_reparse, void *user) {
    static_cast<std::vector<Entry> *>(user)->push_back({name, is_dir, is_reparse});
}

// A fresh directory under the temporary-files directory, removed with its contents.
struct SysDir : ::testing::Test {
    // Empty until SetUp has created the directory. Both the retry loop and TearDown rely on that
    // to tell whether there is something to delete.
    std::string dir;

    void SetUp() override {
        char tmp[1100];
        ASSERT_TRUE(zirk_temp_dir(tmp, sizeof tmp));
        // Static, so it keeps counting across the tests of one process and each attempt gets a new
        // name.
        static u32 serial = 0;
        for (int attempt = 0; attempt < 100 && dir.empty(); attempt++) {
            // zirk_temp_dir leaves a trailing separator, so the name is appended directly. Process
            // id, serial and time keep parallel and repeated runs apart; if the name is taken
            // anyway, mkdir fails and the next serial is tried.
            std::string d = std::string(tmp) + "zirk-sys-test-" + std::to_string(process_id()) + "-" +
                            std::to_string(++serial) + "-" + std::to_string(time(nullptr));
            if (zirk_mkdir(d.c_str())) dir = d;
        }
        ASSERT_FALSE(dir.empty());
    }

    // GoogleTest calls this even after a fatal failure in SetUp, hence the test for an empty dir.
    // The final expectation catches a deletion that left something behind, since remove_tree
    // ignores its own failures.
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
        EXPECT_FALSE(zirk_path_exists(dir.c_str()));
    }

    // Collects the full listing before deleting anything, so the directory does not change while
    // it is being read. Contents go first, because rmdir refuses a directory that is not empty.
    static void remove_tree(const std::string &d) {
        std::vector<Entry> entries;
        zirk_list_dir(d.c_str(), collect, &entries);
        for (const Entry &e : entries) {
            std::string p = d + SEP + e.name;
            // Links are not descended into: removing the tree must delete the link itself and
            // leave whatever it points to alone.
            if (e.is_dir && !e.is_reparse) remove_tree(p);
            else if (!zirk_remove(p.c_str())) zirk_rmdir(p.c_str());  // a link to a directory on Windows
        }
        zirk_rmdir(d.c_str());
    }

    std::string path(const std::string &name) const { return dir + SEP + name; }

    // Sorts by name because the file system may report entries in any order. A failed listing is
    // recorded as a test failure and whatever was collected is still returned.
    std::vector<Entry> list(const std::string &d) const {
        std::vector<Entry> entries;
        EXPECT_TRUE(zirk_list_dir(d.c_str(), collect, &entries));
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Creates or truncates the file and fills it with x; zero bytes gives an empty file. ASSERT_NE
    // leaves this helper only, so the calling test goes on after a failed open.
    static void write_file(const std::string &p, u64 bytes) {
        FILE *f = zirk_fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        std::string data(bytes, 'x');
        EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        fclose(f);
    }
};

TEST_F(SysDir, NonAsciiNamesAreCreatedExaminedListedAndRemoved) {
    struct Case {
        const char *name;
        u64 size;
    } files[] = {
        {"\xC3\xB1" "and\xC3\xBA.txt", 0},                            // ñandú.txt
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.zirk", 5},             // 日本語.zirk
        {"smile-\xF0\x9F\x98\x80.bin", 70000},                         // U+1F600, outside the BMP
    };
    const char *subdir = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";  // Ελλάδα
    // The clock is read before and after the files are made, so each modification time can be
    // bounded from both sides.
    time_t before = time(nullptr);
    for (const Case &c : files) write_file(path(c.name), c.size);
    ASSERT_TRUE(zirk_mkdir(path(subdir).c_str()));
    time_t after = time(nullptr);

    std::vector<Entry> want;
    for (const Case &c : files) {
        std::string p = path(c.name);
        EXPECT_TRUE(zirk_is_file(p.c_str())) << c.name;
        EXPECT_FALSE(zirk_is_dir(p.c_str())) << c.name;
        EXPECT_TRUE(zirk_path_exists(p.c_str())) << c.name;
        // A value that no row uses, so a stat that forgot to fill in the size would be noticed.
        u64 size = 12345;
        i64 mtime = zirk_file_stat(p.c_str(), &size);
        EXPECT_EQ(size, c.size) << c.name;
        // Five seconds of slack, because file timestamps can be coarser than time() or come from a
        // slightly different clock.
        EXPECT_GE(mtime, static_cast<i64>(before) - 5) << c.name;
        EXPECT_LE(mtime, static_cast<i64>(after) + 5) << c.name;
        EXPECT_EQ(zirk_file_mtime(p.c_str()), mtime) << c.name;
        EXPECT_EQ(zirk_file_stat(p.c_str(), nullptr), mtime) << c.name;
        FILE *f = zirk_fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr) << c.name;
        fclose(f);
        want.push_back({c.name, false, false});
    }
    EXPECT_TRUE(zirk_is_dir(path(subdir).c_str()));
    EXPECT_FALSE(zirk_is_file(path(subdir).c_str()));
    want.push_back({subdir, true, false});
    // std::string compares bytes as unsigned, so the ASCII name sorts before the three that start
    // with C3, CE and E6.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list(dir), want);

    for (const Case &c : files) {
        EXPECT_TRUE(zirk_remove(path(c.name).c_str())) << c.name;
        EXPECT_FALSE(zirk_path_exists(path(c.name).c_str())) << c.name;
        u64 size = 999;
        EXPECT_EQ(zirk_file_stat(path(c.name).c_str(), &size), -1) << c.name;
        EXPECT_EQ(size, 999u) << c.name;
    }
    EXPECT_TRUE(zirk_rmdir(path(subdir).c_str()));
    EXPECT_TRUE(list(dir).empty());
}

// A name that is not UTF-8 still reaches the file system: on Windows through
// the ANSI code page (and the listing gives it back as UTF-8), elsewhere as the
// bytes themselves.
TEST_F(SysDir, NameThatIsNotUtf8StillOpens) {
    const char *name = "caf\xE9-\xFC.txt";  // Latin-1 / code page 1252
    std::string p = path(name);
#ifdef _WIN32
    // Under a UTF-8 code page these bytes have no meaning as text, so the case cannot be set up.
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8";
    // The file is created through the system call itself, so the helpers below are checked against
    // a name they did not produce.
    HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "abc", 3, &written, nullptr);
    CloseHandle(h);
    std::string listed = take8(zirk_wide_to_utf8(zirk_utf8_to_wide(name)));
    EXPECT_EQ(listed, "caf\xC3\xA9-\xC3\xBC.txt");
#else
    FILE *w = fopen(p.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    fputs("abc", w);
    fclose(w);
    std::string listed = name;
#endif
    EXPECT_TRUE(zirk_is_file(p.c_str()));
    u64 size = 0;
    EXPECT_GE(zirk_file_stat(p.c_str(), &size), 0);
    EXPECT_EQ(size, 3u);
    FILE *f = zirk_fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Eight zeroed bytes: the three that are read stay NUL-terminated for the string comparison.
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    fclose(f);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(list(dir), (std::vector<Entry>{{listed, false, false}}));
    // Files made through the helpers under such a name are found again the same way.
    write_file(path("n\xE4me"), 2);
    EXPECT_TRUE(zirk_is_file(path("n\xE4me").c_str()));
    EXPECT_TRUE(zirk_remove(path("n\xE4me").c_str()));
    EXPECT_TRUE(zirk_remove(p.c_str()));
    EXPECT_FALSE(zirk_path_exists(p.c_str()));
}

// One counter runs through all the listings. It must still be 0 after the missing, empty-named,
// empty and non-directory cases, and the final 1 shows that the entries for the directory itself
// and its parent are not reported.
TEST_F(SysDir, ListDirMissingEmptyAndFile) {
    int calls = 0;
    auto count = [](const char *, bool, bool, void *user) { ++*static_cast<int *>(user); };
    EXPECT_FALSE(zirk_list_dir(path("missing").c_str(), count, &calls));
    EXPECT_FALSE(zirk_list_dir("", count, &calls));
    EXPECT_TRUE(zirk_list_dir(dir.c_str(), count, &calls));  // empty
    write_file(path("file"), 1);
    EXPECT_FALSE(zirk_list_dir(path("file").c_str(), count, &calls));  // not a directory
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(zirk_list_dir(dir.c_str(), count, &calls));
    EXPECT_EQ(calls, 1);
}

#ifndef _WIN32
TEST_F(SysDir, SymbolicLinksAreReparsePoints) {
    write_file(path("target"), 1);
    ASSERT_TRUE(zirk_mkdir(path("sub").c_str()));
    // The link text is relative to the directory that holds the link, so it resolves inside dir
    // whatever the current directory is.
    ASSERT_EQ(symlink("target", path("to-file").c_str()), 0);
    ASSERT_EQ(symlink("sub", path("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    // A listing describes the link and not its target, so to-dir has is_dir false. The dangling
    // link is listed as well, which lets remove_tree find and delete it.
    EXPECT_EQ(list(dir), (std::vector<Entry>{{"dangling", false, true},
                                              {"sub", true, false},
                                              {"target", false, false},
                                              {"to-dir", false, true},
                                              {"to-file", false, true}}));
    // Questions about a path follow the link.
    EXPECT_TRUE(zirk_is_dir(path("to-dir").c_str()));
    EXPECT_TRUE(zirk_is_file(path("to-file").c_str()));
    EXPECT_FALSE(zirk_path_exists(path("dangling").c_str()));
}
#endif

// The steps depend on their order: the file f must exist while rmdir, mkdir and remove are
// expected to refuse, and must be gone before the directory can be removed.
TEST_F(SysDir, MkdirAndRmdir) {
    std::string d = path("d"), inner = path("d") + SEP + "f";
    EXPECT_TRUE(zirk_mkdir(d.c_str()));
    EXPECT_TRUE(zirk_is_dir(d.c_str()));
    EXPECT_FALSE(zirk_mkdir(d.c_str()));                                          // exists
    EXPECT_FALSE(zirk_mkdir((path("no") + SEP + "parent").c_str()));             // no parents
    write_file(inner, 1);
    EXPECT_FALSE(zirk_mkdir(inner.c_str()));                                      // a file is there
    EXPECT_FALSE(zirk_rmdir(d.c_str()));                                          // not empty
    EXPECT_FALSE(zirk_rmdir(inner.c_str()));                                      // not a directory
    EXPECT_FALSE(zirk_remove(d.c_str()));                                         // remove takes files only
    EXPECT_TRUE(zirk_is_dir(d.c_str()));
    EXPECT_TRUE(zirk_remove(inner.c_str()));
    EXPECT_FALSE(zirk_remove(inner.c_str()));
    EXPECT_TRUE(zirk_rmdir(d.c_str()));
    EXPECT_FALSE(zirk_rmdir(d.c_str()));
    EXPECT_FALSE(zirk_path_exists(d.c_str()));
}

TEST(Sys, BufferFillersCopyOnlyWhatFitsWithItsNul) {
    struct Case {
        const char *what;
        bool (*fn)(char *, u64);
    } cases[] = {{"getcwd", zirk_getcwd}, {"exe_path", zirk_exe_path}, {"temp_dir", zirk_temp_dir}};
    for (const Case &c : cases) {
        char full[8192];
        ASSERT_TRUE(c.fn(full, sizeof full)) << c.what;
        u64 len = strlen(full);
        ASSERT_GT(len, 0u) << c.what;
        // Room for the text, its NUL and one guard byte. For a five-byte path the buffer has 7
        // bytes: sizes 0 and 5 must fail without writing, size 6 must succeed, and the last byte
        // must stay Z.
        std::vector<char> buf(len + 2, 'Z');
        EXPECT_FALSE(c.fn(buf.data(), 0)) << c.what;
        EXPECT_FALSE(c.fn(buf.data(), len)) << c.what;  // no room for the NUL
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(len + 2, 'Z')) << c.what;
        EXPECT_TRUE(c.fn(buf.data(), len + 1)) << c.what;
        EXPECT_STREQ(buf.data(), full) << c.what;
        EXPECT_EQ(buf[len + 1], 'Z') << c.what;
        EXPECT_TRUE(zirk_is_dir(full) || zirk_is_file(full)) << c.what << ": " << full;
    }
}

TEST(Sys, PathsOfTheProcess) {
    char exe[2048], cwd[2048], tmp[2048];
    ASSERT_TRUE(zirk_exe_path(exe, sizeof exe));
    ASSERT_TRUE(zirk_getcwd(cwd, sizeof cwd));
    ASSERT_TRUE(zirk_temp_dir(tmp, sizeof tmp));
    EXPECT_TRUE(zirk_is_file(exe));
    EXPECT_NE(strstr(exe, "front_tests"), nullptr) << exe;
    EXPECT_TRUE(zirk_is_dir(cwd));
    EXPECT_TRUE(zirk_is_dir(tmp));
    // SysDir::SetUp depends on this trailing separator when it appends its directory name.
    EXPECT_EQ(tmp[strlen(tmp) - 1], SEP) << tmp;
#ifdef _WIN32
    EXPECT_EQ(exe[1], ':') << exe;
    EXPECT_EQ(cwd[1], ':') << cwd;
#else
    EXPECT_EQ(exe[0], '/') << exe;
    EXPECT_EQ(cwd[0], '/') << cwd;
#endif
}

#ifndef _WIN32
TEST(Sys, TempDirFromTmpdirGetsItsSeparator) {
    const char *old = getenv("TMPDIR");
    // Copied at once, because setenv and unsetenv may invalidate the text getenv returned. Later
    // old is tested for null but not read through.
    std::string saved = old ? old : "";
    struct Case {
        const char *env, *want;
    } cases[] = {{"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
    // An empty TMPDIR counts the same as an unset one. The loop uses EXPECT rather than ASSERT so
    // that a failure still reaches the restore below.
    for (const Case &c : cases) {
        if (c.env) setenv("TMPDIR", c.env, 1);
        else unsetenv("TMPDIR");
        char buf[64];
        EXPECT_TRUE(zirk_temp_dir(buf, sizeof buf));
        EXPECT_STREQ(buf, c.want);
    }
    // Keeps a variable that was unset apart from one that was set to an empty value.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}
#endif

TEST(Sys, ArgvIsTheProcessCommandLine) {
    i32 count = -1;
    char **argv = zirk_utf8_argv(&count);
    ASSERT_NE(argv, nullptr);
    ASSERT_GE(count, 1);
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_NE(argv[0][0], 0);
    EXPECT_NE(strstr(argv[0], "front_tests"), nullptr) << argv[0];
    // The arguments main received, before GoogleTest took its own flags out.
    const std::vector<std::string> main_args = ::testing::internal::GetArgvs();
    EXPECT_EQ(static_cast<size_t>(count), main_args.size());
    // Bounded by both counts, so a wrong count fails the expectation above without reading past
    // either array.
    for (i32 i = 0; i < count && static_cast<size_t>(i) < main_args.size(); i++)
        EXPECT_EQ(argv[i], main_args[static_cast<size_t>(i)]) << i;
    // Each string is a separate allocation owned by the caller, and so is the array, which has to
    // be freed last.
    for (i32 i = 0; i < count; i++) free(argv[i]);
    free(argv);
}

TEST(Sys, SystemRunsCommandsAndReturnsTheirExitStatus) {
    // A null command asks whether a command processor exists, as with the standard system
    // function; non-zero means yes.
    EXPECT_NE(zirk_system(nullptr), 0);
    struct Case {
        const char *command;
        // The decoded exit code, not a raw wait status: exit 3 must give 3. A shell killed by
        // signal 9 gives 128 + 9 = 137.
        int status;
    } cases[] = {
        {"exit 3", 3},
        {"exit 0", 0},
#ifndef _WIN32
        {"kill -9 $$", 128 + 9},  // killed by a signal
#endif
    };
    for (const Case &c : cases) EXPECT_EQ(zirk_system(c.command), c.status) << c.command;
}

}  // namespace
