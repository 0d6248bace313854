// The language server's operating-system layer: descriptors, the pipe peek
// and the short sleep of the message loop. One POSIX side (sys_posix.cpp)
// and one Win32 side (sys_win32.cpp).
#pragma once

#include "front/base.h"

// Standard input and output in binary mode (no newline translation).
void lsp_sys_binary_mode(int fd);
// Bytes read (0 at the end of input, -1 on an error); retried on interrupts.
i64 lsp_sys_read(int fd, void *buf, u64 n);
// Writes everything; false on an error.
bool lsp_sys_write_all(int fd, const void *buf, u64 n);
// Bytes waiting on a pipe without consuming them; -1 when the descriptor is
// no pipe (a file) or cannot be examined.
i64 lsp_sys_peek(int fd);
void lsp_sys_sleep_ms(u32 ms);
// Waits up to ms milliseconds for bytes on a pipe: their count once some
// are there (0 after the wait, or at once when the writer has closed it),
// -1 when the descriptor is no pipe (a file) or cannot be examined.
i64 lsp_sys_wait_input(int fd, u32 ms);
int lsp_sys_dup(int fd);
bool lsp_sys_dup2(int from, int to);
void lsp_sys_close(int fd);
// The null device open for writing; -1 when it cannot be opened.
int lsp_sys_open_null(void);
// An anonymous temporary file for reading and writing; -1 on failure.
int lsp_sys_open_temp(void);
// The offset of a file's descriptor (shared with its duplicates: for the
// capture file, how much was written into it since it was last emptied); -1
// when it cannot be told.
i64 lsp_sys_file_offset(int fd);
// Reads up to cap bytes of the file from its start, then empties it; the
// bytes read.
u64 lsp_sys_take_file(int fd, char *buf, u64 cap);
// An environment variable as a new UTF-8 text (caller frees); null when unset.
char *lsp_sys_getenv(const char *name);
// Asks the C library to keep freed heap memory for the process rather than
// give it back at once: each request frees and takes again blocks of the
// same sizes, and memory handed back is faulted in anew the next time.
void lsp_sys_keep_heap(void);

// ---- Worker threads ----

// A started thread running fn(user); joined once with lsp_sys_thread_join.
struct LspThread;
typedef void (*LspThreadFn)(void *user);
// Null when no thread could be started (the caller does the work itself).
LspThread *lsp_sys_thread_start(LspThreadFn fn, void *user);
void lsp_sys_thread_join(LspThread *t);
// The processors this process may run on (at least 1).
u32 lsp_sys_cpu_count(void);
// One process-wide lock for work that must not run on two threads at once.
void lsp_sys_lock(void *);
void lsp_sys_unlock(void *);
