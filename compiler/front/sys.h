// File and operating-system helpers of the front end.
//
// Every path and text inside the system is UTF-8. The Win32 side converts to
// UTF-16 at the system boundary (sys_win32.cpp); the POSIX side hands the bytes
// to the system as they are (sys_posix.cpp). Portable pieces live in sys.cpp.
// The helpers keep no state and never say why they failed: they return null,
// false or -1.
#pragma once

#include <cstdio>

#include "base.h"

// A UTF-16 code unit on every platform (wchar_t is 16 bits only on Windows).
typedef char16_t ZirkWChar;

// 3 when text is non-null, at least 3 bytes long and starts with EF BB BF; else 0.
u32 zirk_bom_len(const char *text, u64 len);

// New UTF-16 text from malloc (caller frees); strict UTF-8 first, then the
// system's ANSI code page; null for a null text or a failed conversion.
ZirkWChar *zirk_utf8_to_wide(const char *text);
// New UTF-8 text from malloc; null for a null text or a failed conversion.
char *zirk_wide_to_utf8(const ZirkWChar *text);

FILE *zirk_fopen(const char *path, const char *mode);
bool zirk_is_file(const char *path);
bool zirk_is_dir(const char *path);
bool zirk_path_exists(const char *path);
// Modification time in seconds since 1970 and, when out_size is given, the size;
// -1 when the path cannot be examined (out_size untouched).
i64 zirk_file_stat(const char *path, u64 *out_size);
i64 zirk_file_mtime(const char *path);
bool zirk_remove(const char *path);
bool zirk_mkdir(const char *path);
bool zirk_rmdir(const char *path);

// Buffer fillers: true when the answer (with its NUL) fitted; the buffer is
// untouched otherwise.
bool zirk_getcwd(char *buf, u64 size);
bool zirk_exe_path(char *buf, u64 size);
bool zirk_temp_dir(char *buf, u64 size);

// One call per directory entry ("." and ".." skipped); the name is freed when
// the callback returns.
typedef void (*ListDirFn)(const char *name, bool is_dir, bool is_reparse_point, void *user);
bool zirk_list_dir(const char *dir, ListDirFn fn, void *user);

// Runs a command through the system's command processor; for null, whether one exists.
int zirk_system(const char *command);

// The command-line arguments as a new null-terminated array of new UTF-8 texts
// (all from malloc); an argument that cannot be converted is an empty text.
char **zirk_utf8_argv(i32 *out_count);
