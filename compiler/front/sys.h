// File and operating-system helpers of the front end.
//
// Every path and text inside the system is UTF-8. The Win32 side converts to
// UTF-16 at the system boundary (sys_win32.cpp); the POSIX side hands the bytes
// to the system as they are (sys_posix.cpp). Portable pieces live in sys.cpp.
// The helpers keep no state and never say why they failed: they return null,
// false or -1. A null path or text is a failure, never a crash.
#pragma once

#include <cstdio>

#include "base.h"

// A UTF-16 code unit on every platform (wchar_t is 16 bits only on Windows).
typedef char16_t ZirkWChar;

// 3 when text is non-null, at least 3 bytes long and starts with EF BB BF; else 0.
u32 zirk_bom_len(const char *text, u64 len);

// Writes a code point as UTF-8; returns the bytes written (1 to 4).
u32 zirk_utf8_put(char *out, u32 cp);

// Strict conversions, the same on every platform and without any fallback: a
// new NUL-terminated text from malloc (caller frees), or null for a null text,
// a failed allocation or invalid input. Invalid UTF-8 is an overlong form, an
// encoded surrogate, a code point above U+10FFFF, a stray continuation byte or
// a truncated sequence; invalid UTF-16 is an unpaired surrogate.
ZirkWChar *zirk_utf8_to_utf16(const char *text);
char *zirk_utf16_to_utf8(const ZirkWChar *text);

// New UTF-16 text from malloc (caller frees); strict UTF-8 first, then the
// system's ANSI code page (Latin-1 on POSIX, which has none); null for a null
// text or a failed conversion.
ZirkWChar *zirk_utf8_to_wide(const char *text);
// New UTF-8 text from malloc; null for a null text or a failed conversion (an
// unpaired surrogate fails on every platform rather than being replaced).
char *zirk_wide_to_utf8(const ZirkWChar *text);

FILE *zirk_fopen(const char *path, const char *mode);
bool zirk_is_file(const char *path);
bool zirk_is_dir(const char *path);
bool zirk_path_exists(const char *path);
// Modification time in seconds since 1970 and, when out_size is given, the size;
// -1 when the path cannot be examined (out_size untouched).
i64 zirk_file_stat(const char *path, u64 *out_size);
i64 zirk_file_mtime(const char *path);
// The modification time at the finest grain the system keeps, in nanoseconds
// since 1970 (100 ns steps on Windows), and the size; -1 as zirk_file_stat.
i64 zirk_file_stat_ns(const char *path, u64 *out_size);
// Deletes a file (never a directory).
bool zirk_remove(const char *path);
// Creates one directory; its parent must exist.
bool zirk_mkdir(const char *path);
// Removes an empty directory.
bool zirk_rmdir(const char *path);

// Buffer fillers: true when the answer (with its NUL) fitted, that is when its
// length in bytes is less than size; the buffer is untouched otherwise.
bool zirk_getcwd(char *buf, u64 size);
bool zirk_exe_path(char *buf, u64 size);
// The temporary-files directory, always ending in the platform's separator.
bool zirk_temp_dir(char *buf, u64 size);

// One call per directory entry ("." and ".." skipped), in the order the system
// enumerates them; the name is freed when the callback returns. A symbolic link
// (or any other reparse point) is flagged as such. False when the directory
// cannot be opened; the callback is then never called.
typedef void (*ListDirFn)(const char *name, bool is_dir, bool is_reparse_point, void *user);
bool zirk_list_dir(const char *dir, ListDirFn fn, void *user);

// Runs a command through the system's command processor and returns its exit
// status; for null, nonzero when a command processor exists. -1 when the
// command cannot be converted or run.
int zirk_system(const char *command);

// The command-line arguments as a new null-terminated array of new UTF-8 texts
// (all from malloc); an argument that cannot be converted is an empty text, so
// the count is the system's. Null on failure, with *out_count 0.
char **zirk_utf8_argv(i32 *out_count);

// The lowest address of the calling thread's stack (its reserved end), or
// null when the system does not say: the recursive walks stop well above it.
const char *zirk_stack_low(void);

// The whole free pages of the C heap go back to the system: for the end of
// a phase whose freed tables would otherwise stay in memory, unused, until
// the heap hands them out again. Nothing where the C library has no such
// call.
void zirk_heap_trim(void);

// Zero-filled pages straight from the system (size rounded up to whole
// pages; null when refused), and giving them back with the same size. Pages
// never touched cost nothing, unlike a heap block the allocator clears.
void *zirk_pages_alloc(u64 size);
// Whether the whole pages of [p, p + size), inside a block of `block_size`
// bytes from zirk_pages_alloc of which nothing from p on was written, are
// still untouched: none is in memory (on large pages, a first touch before
// p brings in more than the page touched).
bool zirk_pages_untouched(u64 block_size, const void *p, u64 size);
void zirk_pages_free(void *p, u64 size);
// Hands the whole pages inside [p, p + size) of a block from zirk_pages_alloc
// back to the system while the block stays mapped and writable: they cost
// nothing until touched, and read as zero again where the system promises
// it, else as zero or as they were, page by page (the arena clears what it
// hands out again below a block's clean mark, and past that mark nothing
// was written). The pages that hold bytes outside the range are kept.
// Nothing where the system has no such call, or refuses it.
void zirk_pages_release(void *p, u64 size);
// The pages inside [p, p + size) of a block from zirk_pages_alloc that are
// not touched yet come as small pages, not large ones: for a range filled
// in many small pieces, of which only some are used (a large page is
// filled whole at its first touch). Nothing where the system has no say.
void zirk_pages_small(void *p, u64 size);
// The whole large pages inside [p, p + size) of any memory (a heap block of
// many megabytes, say) come as large pages where the system gives them on
// advice: a range filled from its start then faults once per large page
// instead of once per page. Nothing below 8 MiB, or where the system has no
// say.
void zirk_pages_large(void *p, u64 size);
