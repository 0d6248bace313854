// The image library's operating-system layer: the process heap, standard
// error, process exit, the allocator lock and whole-file access by UTF-8 path.
// image_sys_posix.cpp and image_sys_win32.cpp are its two sides.
#pragma once

#include "front/base.h"

// Zero-filled heap bytes, or null when the heap refuses.
void *sys_heap_alloc(u64 size);
// Heap bytes left as the heap hands them out (for buffers written whole
// before any read), or null.
void *sys_heap_alloc_uninit(u64 size);
void sys_heap_free(void *p);

// One write of the bytes to standard error (at most 1 GiB); the result is not looked at.
void sys_write_stderr(const void *bytes, u64 length);
[[noreturn]] void sys_exit(u32 code);

// The allocator's lock.
void sys_lock_alloc(void);
void sys_unlock_alloc(void);

// Opens the file at a NUL-terminated UTF-8 path (invalid UTF-8 opens nothing).
// Reading: only the low 32 bits of the size count; returns false when the file
// cannot be opened. *out_size is the low 32 bits of its size.
struct SysFile;
SysFile *sys_open_read(const char *path, u32 *out_size);
// Creates or truncates the file for writing; null when it cannot be opened.
SysFile *sys_open_write(const char *path);
// One read / write; the number of bytes moved.
u32 sys_read(SysFile *f, void *buffer, u32 length);
u32 sys_write(SysFile *f, const void *bytes, u32 length);
void sys_close(SysFile *f);
