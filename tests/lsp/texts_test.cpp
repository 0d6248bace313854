// Source texts: declaration files and their cache.
#include <gtest/gtest.h>

#include "lsp_util.h"

namespace {

// A save that keeps the size, within the same second, is still seen: the
// cache's stamp has the file's nanosecond time.
TEST(LspTexts, SameSizeSaveWithinASecondIsSeen) {
    std::string dir = test_dir("declsrc");
    std::string f = dir + "/d.zirk";
    write_file(f, "pub fn aaa() {}\n");
    u64 n = 0;
    const char *t = decl_source(f.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "pub fn aaa() {}\n");
    u64 size0 = 0;
    i64 before = zirk_file_stat_ns(f.c_str(), &size0);
    std::string text;
    // Rewrite until the system's clock has moved on (its grain may be coarse).
    for (int i = 0; i < 1000; i++) {
        text = "pub fn b" + std::string(1, (char)('a' + i % 26)) + std::string(1, (char)('a' + (i / 26) % 26)) + "() {}\n";
        write_file(f, text);
        u64 size = 0;
        if (zirk_file_stat_ns(f.c_str(), &size) != before) break;
    }
    if (zirk_file_stat_ns(f.c_str(), nullptr) == before) GTEST_SKIP() << "the file system keeps no finer time";
    t = decl_source(f.c_str(), nullptr, nullptr, 0, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), text);
    zirk_remove(f.c_str());
}

TEST(LspTexts, DocumentAndOpenBuffersComeFirst) {
    u64 n = 0;
    EXPECT_STREQ(decl_source("/p/A.zirk", "/p/a.zirk", "doc", 3, &n), "doc");
    EXPECT_EQ(decl_source("/p/none/x.zirk", nullptr, nullptr, 0, &n), nullptr);
}

}  // namespace
