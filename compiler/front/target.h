// The compile targets the back ends know, and the test for libraries that a
// target's system supplies.
#pragma once

#include "base.h"

// Target numbers the driver, the code generators and the writers pass.
typedef u32 TargetId;

enum : TargetId {
    ZIRK_TARGET_VEXO = 0,
    ZIRK_TARGET_WIN64 = 1,
    ZIRK_TARGET_LINUX = 2,
    ZIRK_TARGET_MACOS = 3,
    ZIRK_TARGET_MACOS_ARM64 = 4,
    ZIRK_TARGET_LINUX_ARM64 = 5,
    ZIRK_TARGET_UEFI = 6,
    ZIRK_TARGET_COUNT = 7,
};

// The target's name ("win64", "linux-arm64" ...); "unknown" above 6. Never null.
const char *zirk_target_name(TargetId id);
// The TargetId of an exact, case-sensitive name; -1 for any other name or null.
i32 zirk_target_from_name(const char *name);
// 7.
u32 zirk_target_count(void);
// Names in table order: win64, linux, linux-arm64, macos, macos-arm64, vexo,
// uefi; "unknown" above 6.
const char *zirk_target_name_at(u32 row);

// Whether a library named by @link (text and byte length) is one the target
// machine's system supplies (kernel32, libc, a path, a .dll/.so/.dylib ...)
// rather than a Zirk library the compiler builds. Names beginning "__" name
// the compiler's own libraries and never are.
bool zirk_link_is_platform_library(const char *name, u32 len);
