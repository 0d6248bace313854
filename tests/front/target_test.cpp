/*
 * Pins down the target table and the rule that decides whether a link name is a platform library.
 * Both tests walk tables of inputs, covering lookups that succeed and the answers for unknown,
 * null or cut-off names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/target.h"

namespace {

// Table position and id are different numbers: position 2 holds linux-arm64, whose id is 5. The
// rows therefore check lookup by position, by id and by name separately.
TEST(Target, TableNamesBothWays) {
    struct Row {
        const char *name;
        TargetId id;
    } rows[] = {
        {"win64", 1}, {"linux", 2}, {"linux-arm64", 5}, {"macos", 3},
        {"macos-arm64", 4}, {"vexo", 0}, {"uefi", 6},
    };
    ASSERT_EQ(zirk_target_count(), 7u);
    for (u32 i = 0; i < 7; i++) {
        EXPECT_STREQ(zirk_target_name_at(i), rows[i].name) << i;
        EXPECT_STREQ(zirk_target_name(rows[i].id), rows[i].name) << i;
        EXPECT_EQ(zirk_target_from_name(rows[i].name), static_cast<i32>(rows[i].id)) << i;
    }
    EXPECT_STREQ(zirk_target_name(5), "linux-arm64");
    EXPECT_EQ(ZIRK_TARGET_LINUX_ARM64, 5u);
    // 7 is the first value past both the positions and the ids.
    for (u32 bad : {7u, 100u, UINT32_MAX}) {
        EXPECT_STREQ(zirk_target_name(bad), "unknown") << bad;
        EXPECT_STREQ(zirk_target_name_at(bad), "unknown") << bad;
    }
    // Matching is exact in case, spacing and punctuation, and the placeholder unknown does not map
    // back to an id.
    for (const char *bad : {"Win64", "WIN64", "win", "win64 ", "linux_arm64", "", "unknown"})
        EXPECT_EQ(zirk_target_from_name(bad), -1) << bad;
    EXPECT_EQ(zirk_target_from_name(nullptr), -1);
}

// A leading double underscore wins over the other signs: __a/b.dll is refused despite its slash
// and ending.
TEST(Target, PlatformLibraries) {
    struct Case {
        const char *name;
        bool want;
    } cases[] = {
        {"KERNEL32", true}, {"kernel32", true}, {"libGL", true}, {"LIBGL", true},
        {"libfoo.so.1", true}, {"mylib.DLL", true}, {"C:/x/y", true}, {"x\\y", true},
        {"dir/mylib", true}, {"a:b", true}, {"lib.so", true}, {"x.dylib", true},
        {"x.VXO", true}, {"Metal.framework", true}, {"libc", true}, {"vexogfx", true},
        {"xinput9_1_0", true}, {"mf", true}, {"libSystem", true},
        {"__host__game", false}, {"__a/b.dll", false}, {"__", false}, {"mylib", false},
        {"", false}, {"libcx", false}, {"kernel", false}, {"_kernel32", false},
        {"libfoo.so", true}, {"libfoo.sox", false}, {"dll", false}, {"x.SO.1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zirk_link_is_platform_library(c.name, static_cast<u32>(strlen(c.name))), c.want)
            << c.name;
    // The length bounds the name: no NUL needed, and bytes after it do not count.
    EXPECT_TRUE(zirk_link_is_platform_library("kernel32.zirk", 8));
    // Five bytes cover just mylib, so the slash after them must not make it a path.
    EXPECT_FALSE(zirk_link_is_platform_library("mylib/x", 5));
    EXPECT_FALSE(zirk_link_is_platform_library(nullptr, 4));
    EXPECT_FALSE(zirk_link_is_platform_library("_", 1));
}

}  // namespace
