// What both code generators share: the file names of the system's own C
// libraries.
#include "codegen.h"

const char *codegen_system_library(TargetId target, const char *name, u32 len) {
    // Linux: the versioned names, as the machine finds them (the unversioned
    // ones are development links a user's system may lack).
    static const char *const k_linux[][2] = {{"c", "libc.so.6"}, {"m", "libm.so.6"}, {"pthread", "libpthread.so.0"},
                                             {"dl", "libdl.so.2"}, {"rt", "librt.so.1"}};
    // macOS: the C library, its mathematics and threads are all libSystem.
    static const char *const k_macos[] = {"c", "m", "pthread", "dl", "System"};
    if (target == ZIRK_TARGET_LINUX || target == ZIRK_TARGET_LINUX_ARM64) {
        for (const auto &e : k_linux)
            if (strlen(e[0]) == len && memcmp(e[0], name, len) == 0) return e[1];
    } else if (target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64) {
        for (const char *e : k_macos)
            if (strlen(e) == len && memcmp(e, name, len) == 0) return "libSystem.B.dylib";
    }
    return nullptr;
}
