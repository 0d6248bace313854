/*
 * Maps target numbers to names and back, and decides from its text alone whether a linked library
 * belongs to the system. The names live in one table in listing order, which differs from the
 * numeric order of the ids, so lookup by id goes through a second array of row numbers. The
 * library test runs from the broadest textual signs to an exact match against a fixed list.
 */
#include "target.h"

#include <cstring>

struct TargetRow {
    const char *name;
    TargetId id;
};

// Moving a row here changes the listing order and means updating k_target_row as well.
static const TargetRow k_target_table[] = {
    {"win64", ZIRK_TARGET_WIN64},
    {"linux", ZIRK_TARGET_LINUX},
    {"linux-arm64", ZIRK_TARGET_LINUX_ARM64},
    {"macos", ZIRK_TARGET_MACOS},
    {"macos-arm64", ZIRK_TARGET_MACOS_ARM64},
    {"vexo", ZIRK_TARGET_VEXO},
    {"uefi", ZIRK_TARGET_UEFI},
};

// Row of each TargetId in the table above.
static const u32 k_target_row[] = {5, 0, 1, 3, 4, 2, 6};

// These two checks compare lengths only; the row numbers themselves must be kept in step by hand.
static_assert(ZIRK_COUNTOF(k_target_table) == ZIRK_TARGET_COUNT, "one row per target");
static_assert(ZIRK_COUNTOF(k_target_row) == ZIRK_TARGET_COUNT, "one row per target");

const char *zirk_target_name(TargetId id) {
    if (id >= ZIRK_TARGET_COUNT) return "unknown";
    // Id 5 (linux-arm64) reads row 2, while id 2 (linux) reads row 1.
    return k_target_table[k_target_row[id]].name;
}

i32 zirk_target_from_name(const char *name) {
    if (!name) return -1;
    for (const TargetRow &row : k_target_table)
        if (strcmp(row.name, name) == 0) return static_cast<i32>(row.id);
    return -1;
}

u32 zirk_target_count(void) { return ZIRK_TARGET_COUNT; }

// Takes a table row, not a TargetId: row 2 is linux-arm64, though id 2 is linux.
const char *zirk_target_name_at(u32 row) {
    if (row >= ZIRK_TARGET_COUNT) return "unknown";
    return k_target_table[row].name;
}

// Base names of the system libraries of every target that @link may name.
static const char *const k_system_libraries[] = {
    "kernel32", "user32", "gdi32", "gdiplus", "ole32", "oleaut32", "shell32", "shlwapi",
    "advapi32", "comctl32", "comdlg32", "combase", "ws2_32", "wsock32", "mswsock", "msvcrt",
    "ucrtbase", "vcruntime140", "ntdll", "opengl32", "glu32", "winmm", "dwmapi", "shcore",
    "bcrypt", "ncrypt", "crypt32", "secur32", "iphlpapi", "winhttp", "wininet", "urlmon",
    "d3d9", "d3d11", "d3d12", "dxgi", "d2d1", "dwrite", "dinput8", "xinput1_4", "xinput1_3",
    "xinput9_1_0", "setupapi", "version", "psapi", "dbghelp", "userenv", "uxtheme", "imm32",
    "winspool", "mf", "mfplat", "mfreadwrite", "avrt", "propsys", "runtimeobject", "hid",
    "cfgmgr32", "powrprof", "wtsapi32", "netapi32", "rpcrt4", "dnsapi", "credui", "wlanapi",
    "mpr", "libc", "libm", "libdl", "libpthread", "librt", "libX11", "libGL", "libasound",
    "libSystem", "libobjc", "vexokernel", "vexowm", "vexogfx",
};
static_assert(ZIRK_COUNTOF(k_system_libraries) == 79, "the system library list");

// Shared-library file endings, compared without case.
static const char *const k_library_suffixes[] = {".dll", ".dylib", ".vxo", ".so", ".framework"};

static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both texts must have at least len bytes, as no NUL is looked for.
static bool equal_nocase(const char *a, const char *b, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

static bool holds(const char *name, u32 len, const char *what) {
    u32 wl = static_cast<u32>(strlen(what));
    // Adding wl to i, rather than subtracting it from len, avoids unsigned wraparound when the
    // name is shorter than what is sought.
    for (u32 i = 0; i + wl <= len; i++)
        if (memcmp(name + i, what, wl) == 0) return true;
    return false;
}

bool zirk_link_is_platform_library(const char *name, u32 len) {
    if (!name || len == 0) return false;
    // Must come before the other tests, or "__x.dll" would match by its ending.
    if (len >= 2 && name[0] == '_' && name[1] == '_') return false;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '/' || name[i] == ':' || name[i] == '\\') return true;
    for (const char *suffix : k_library_suffixes) {
        u32 sl = static_cast<u32>(strlen(suffix));
        if (len >= sl && equal_nocase(name + len - sl, suffix, sl)) return true;
    }
    // Catches versioned names such as "libc.so.6", whose ending is ".6" and not ".so"; this test
    // is case-sensitive.
    if (holds(name, len, ".so.")) return true;
    // Equal length is required first, so "KERNEL32" matches but "kernel32x" does not.
    for (const char *lib : k_system_libraries)
        if (strlen(lib) == len && equal_nocase(name, lib, len)) return true;
    return false;
}
